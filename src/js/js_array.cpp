// Array objects: the element store behind every Array, the hooks that turn
// index names into store slots, the "length" accessor, the routines other
// parts use to make arrays and reach their elements, and the Array
// constructor with isArray.
//
// An Array keeps its elements in a separate record (class "[[Elements]]")
// held by its "[[Elements]]" property: m_slots is the slot array,
// m_slotCount the used length (the array's "length") and m_slotCapacity the
// slots allocated. Slots from the used length up to the capacity are unset
// and hold no reference; an unset slot below the used length is a hole.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/mem_alloc.h"
#include "js/js_array_internal.h"
#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "vm/arg_readers.h"
#include "vm/globals.h"
#include "vm/js_convert.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "vm/variables.h"

QBObjectBase* g_JSArrayPrototype = nullptr;

namespace {

constexpr const char* kArrayClass = "Array";
constexpr const char* kStoreClass = "[[Elements]]";
// A constructor number only reserves room: past this many slots the store
// grows on demand instead (new Array(4294967295) must not take 64 GiB).
constexpr uint32_t kReserveLimit = 1u << 16;
// A store whose appends ended well short of its room but still hold this
// many elements (256 KiB) keeps its block, whose unwritten pages take no
// memory, rather than have the elements copied to a smaller one.
constexpr uint32_t kKeepUnwrittenSlots = 1u << 14;

// One "length" accessor pair serves every Array: its routines read the
// array they are called on, so a pair per array would only cost memory.
QBObjectBase* s_lengthPair = nullptr;

RValue* storeSlotOf(QBObjectBase* object) { return Variable_FindSlotValue(object, JS_ElementsSlot()); }

// Stores a copy of value in an element slot of store. A number over a value
// that holds no reference is its 16 bytes: no container to name, nothing to
// release, no barrier.
void storeElement(QBObjectBase* store, RValue* slot, const RValue* value) {
  const uint32_t old = RValue_Kind(slot);
  if (RValue_Kind(value) == VALUE_REAL && !(old - VALUE_STRING <= VALUE_PTR - VALUE_STRING)) {
    *slot = *value;
    return;
  }
  JS_StoreInto(store, slot, value);
}

void setSlotsUnset(RValue* slots, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) RValue_InitUnset(&slots[i]);
}

// Resizes the slot array to exactly `capacity` slots (at least one block
// slot is kept so the array pointer stays valid); new slots are unset.
void resizeSlots(QBObjectBase* store, uint32_t capacity) {
  const uint32_t old = uint32_t(store->m_slotCapacity);
  if (capacity > old && store->m_slots != nullptr) {
    // Growth writes every new slot as unset, so the block is taken without
    // zeroing, and only the used slots move (those past them are unset and
    // hold nothing): a large reservation touches its pages once.
    const uint32_t used = std::min<uint32_t>(uint32_t(store->m_slotCount), old);
    auto* grown = static_cast<RValue*>(MemAlloc(capacity * 16u, __FILE__, __LINE__, false));
    if (used > 0) std::memcpy(static_cast<void*>(grown), store->m_slots, size_t(used) * 16u);
    setSlotsUnset(grown, used, capacity);
    MemFree(store->m_slots);
    store->m_slots = grown;
    store->m_slotCapacity = int32_t(capacity);
    return;
  }
  store->m_slots = static_cast<RValue*>(QB_REALLOC(store->m_slots, std::max<uint32_t>(capacity, 1u) * 16u));
  if (capacity > old) setSlotsUnset(store->m_slots, old, capacity);
  store->m_slotCapacity = int32_t(capacity);
}

// The length getter and setter (native accessor routines: instance is the
// object the property was read on).
bool lengthGet(CInstance* instance, int32_t, RValue* value) {
  auto* object = reinterpret_cast<QBObjectBase*>(instance);
  QBObjectBase* store = JS_IsArray(object) ? JS_ArrayStore(object) : nullptr;
  RValue_Free(value);
  RValue_SetReal(value, store != nullptr ? double(uint32_t(store->m_slotCount)) : 0.0);
  return true;
}

bool lengthSet(CInstance* instance, int32_t, RValue* value) {
  auto* object = reinterpret_cast<QBObjectBase*>(instance);
  RValue n;
  RValue_InitUnset(&n);
  const int rc = F_JS_ToUint32(&n, value);
  const double length = RValue_Kind(&n) == VALUE_REAL ? n.val : 0.0;
  RValue_Free(&n);
  if (rc != JS_DONE || !JS_IsArray(object)) return true;
  QBObjectBase* store = JS_ArrayStore(object);
  if (store == nullptr) return true;
  JS_ArraySetLength(store, uint32_t(length));
  return true;
}

void arrayGetOwnProperty(QBObjectBase* object, RValue* result, int32_t slot) {
  const int64_t index = JS_IndexOfName(JS_SlotName(slot));
  if (index < 0) {
    if (slot == JS_PrototypeSlot() && Variable_FindSlotValue(object, slot) == nullptr) JS_ArrayAddPrototypeSlot(object);
    JS_DefaultGetOwnProperty(object, result, slot);
    return;
  }
  RValue_Free(result);
  RValue_InitUnset(result);
  RValue key;
  RValue_SetReal(&key, double(index));
  const RValue array = JS_ObjectValue(object);
  JS_GetArrayElement(&array, &key, result);
}

int arrayDefineOwnProperty(QBObjectBase* object, int32_t slot, const RValue* descriptor, bool doThrow) {
  const int64_t index = JS_IndexOfName(JS_SlotName(slot));
  if (index < 0) return JS_DefaultDefineOwnProperty(object, slot, descriptor, doThrow);
  RValue key;
  RValue_SetReal(&key, double(index));
  const RValue array = JS_ObjectValue(object);
  JS_SetArrayElement(&array, &key, descriptor);
  return 1;
}

}  // namespace

int64_t JS_NumberIndex(const RValue* key) {
  double d;
  switch (RValue_Kind(key)) {
    case VALUE_REAL: d = key->val; break;
    case VALUE_INT32: d = double(key->v32); break;
    case VALUE_INT64: d = double(key->v64); break;
    default: return -1;
  }
  if (!(d >= 0.0 && d <= 4294967294.0) || d != std::floor(d)) return -1;
  return int64_t(d);
}

int32_t JS_ExistingIndexSlot(uint64_t index) {
  char name[24];
  std::snprintf(name, sizeof name, "%llu", static_cast<unsigned long long>(index));
  return Variable_FindSlot(nullptr, name);
}

bool JS_ArrayFastGet(QBObjectBase* array, uint64_t index, RValue* out) {
  QBObjectBase* store = JS_ArrayStore(array);
  if (store == nullptr) return false;
  if (index < uint64_t(uint32_t(store->m_slotCount))) {
    const RValue* v = &store->m_slots[index];
    if (JS_IsAccessor(v)) return false;
    if (RValue_Kind(v) != VALUE_UNSET) {
      RValue_Free(out);
      RValue_Copy(out, v);
      return true;
    }
  }
  if (JS_ExistingIndexSlot(index) >= 0) return false;
  RValue_Free(out);
  RValue_SetUndefined(out);
  return true;
}

bool JS_ArrayLengthFast(QBObjectBase* array, uint32_t* length) {
  if (s_lengthPair == nullptr || array->m_hooks[0] != reinterpret_cast<void*>(&arrayGetOwnProperty)) return false;
  const RValue* own = Variable_FindSlotValue(array, JS_LengthSlot());
  if (own == nullptr || !JS_IsAccessor(own) || own->pObj != s_lengthPair) return false;
  const RValue* half = &s_lengthPair->m_slots[0];
  if (RValue_Kind(half) != VALUE_ACCESSOR || !JS_IsFunction(half->pObj)) return false;
  const auto* getter = static_cast<CScriptRef*>(half->pObj);
  if (getter->m_code != nullptr || getter->m_script != nullptr || getter->m_nativeHandler != nullptr) return false;
  const RValue* routine = Variable_FindSlotValue(half->pObj, JS_NativeRoutineSlot());
  if (routine == nullptr || RValue_Kind(routine) != VALUE_PTR ||
      routine->ptr != reinterpret_cast<void*>(&lengthGet)) {
    return false;
  }
  const QBObjectBase* store = JS_ArrayStore(array);
  *length = store != nullptr ? uint32_t(store->m_slotCount) : 0;
  return true;
}

bool JS_ArrayFastPut(QBObjectBase* array, uint64_t index, const RValue* value) {
  QBObjectBase* store = JS_ArrayStore(array);
  if (store == nullptr || index >= JS_ARRAY_STORE_LIMIT) return false;
  if (index < uint64_t(uint32_t(store->m_slotCount))) {
    const RValue* v = &store->m_slots[index];
    if (RValue_Kind(v) != VALUE_UNSET) {
      if (JS_IsAccessor(v) || (v->flags & JS_ATTR_WRITABLE) == 0) return false;
      JS_ArrayStoreSet(store, uint32_t(index), value);
      return true;
    }
  }
  // Absent: with no property of that name anywhere, the put comes down to
  // the object's extensible flag.
  if (JS_ExistingIndexSlot(index) >= 0) return false;
  if (ObjectBase_IsExtensible(array)) JS_ArrayStoreSet(store, uint32_t(index), value);
  return true;
}

namespace {

// The slot id of a key's text, or -1 after a failed conversion.
int32_t keySlot(const RValue* key) {
  RValue text;
  RValue_InitUnset(&text);
  if (F_JS_ToString(&text, key) != JS_DONE) {
    RValue_Free(&text);
    return -1;
  }
  const char* t = RValue_GetText(&text);
  const int32_t slot = JS_SlotFor(t != nullptr ? t : "");
  RValue_Free(&text);
  return slot;
}

void arrayConstruct(RValue* result, int argc, RValue* args) {
  if (argc == 1) {
    const uint32_t k = RValue_Kind(&args[0]);
    if (k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64) {
      double n;
      if (k == VALUE_REAL) {
        n = args[0].val;
        if (!(n >= 0.0 && n <= 4294967295.0) || n != std::floor(n)) n = -1.0;
      } else {
        const int64_t v = Arg_GetInt64(args, 0);
        n = v >= 0 && v <= 4294967295ll ? double(v) : -1.0;
      }
      // A rejected number leaves an empty array behind its RangeError.
      if (n < 0.0) JS_ThrowRangeError("NoMessage");
      JS_CreateArray(result, nullptr, nullptr, n < 0.0 ? 0 : int(std::min<double>(n, kReserveLimit)), nullptr);
      return;
    }
  }
  if (argc == 1) {
    JS_CreateArray(result, nullptr, nullptr, 1, nullptr);
  } else {
    JS_CreateArray(result, nullptr, nullptr, argc, nullptr);
  }
  QBObjectBase* store = JS_ArrayStore(result->pObj);
  for (int i = 0; i < argc; ++i) {
    storeElement(store, &store->m_slots[i], &args[i]);
    store->m_slots[i].flags = JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE;
  }
  store->m_slotCount = argc;
}

void F_Array(RValue* result, CInstance*, CInstance*, int argc, RValue* args) { arrayConstruct(result, argc, args); }
void constructArray(RValue* result, CScriptRef*, CInstance*, int argc, RValue* args) {
  arrayConstruct(result, argc, args);
}

void F_Array_isArray(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  JS_SetBoolResult(result, argc > 0 && RValue_Kind(&args[0]) == VALUE_OBJECT && JS_IsArray(args[0].pObj));
}

}  // namespace

int64_t JS_IndexOfName(const char* name) {
  if (name == nullptr) return -1;
  if (*name == '\0') return 0;
  uint64_t value = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || p - name >= 10) return -1;
    value = value * 10 + uint64_t(*p - '0');
  }
  return value <= 4294967294ull ? int64_t(value) : -1;
}

bool JS_IsArray(const QBObjectBase* object) {
  const char* c = object != nullptr ? object->m_className : nullptr;
  return c != nullptr && (c == kArrayClass || std::strcmp(c, kArrayClass) == 0);
}

QBObjectBase* JS_ArrayStore(QBObjectBase* array) {
  if (array == nullptr) return nullptr;
  const RValue* v = storeSlotOf(array);
  if (v == nullptr || RValue_Kind(v) != VALUE_OBJECT || v->pObj == nullptr) return nullptr;
  QBObjectBase* store = v->pObj;
  const char* c = store->m_className;
  if (store->m_slots == nullptr || c == nullptr || (c != kStoreClass && std::strcmp(c, kStoreClass) != 0)) return nullptr;
  return store;
}

void JS_ArrayAddPrototypeSlot(QBObjectBase* array) {
  QBObjectBase* proto = ObjectBase_Alloc(0, VALUE_UNSET, false);
  proto->m_className = "Object";
  proto->m_prototype = g_JSObjectPrototype;
  JS_SetDefaultHooks(proto);
  JS_SetOwnObject(proto, "constructor", array, JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE);
  const RValue v = JS_ObjectValue(proto);
  JS_SetOwn(array, JS_PrototypeSlot(), &v, 0);
}

void JS_CreateArray(RValue* result, CInstance*, CInstance*, int capacity, RValue*) {
  QBObjectBase* array = ObjectBase_Alloc(0, VALUE_UNSET, false);
  array->m_className = kArrayClass;
  array->m_prototype = g_JSArrayPrototype;
  array->m_flags |= OBJECT_FLAG_EXTENSIBLE;
  array->m_hooks[0] = reinterpret_cast<void*>(&arrayGetOwnProperty);
  array->m_hooks[1] = reinterpret_cast<void*>(&JS_DefaultDelete);
  array->m_hooks[2] = reinterpret_cast<void*>(&arrayDefineOwnProperty);
  const uint32_t room = std::min<uint32_t>(uint32_t(std::max(capacity, 0)), kReserveLimit);
  QBObjectBase* store = ObjectBase_Alloc(int32_t(room), VALUE_UNSET, true);
  store->m_className = kStoreClass;
  store->m_slotCount = 0;
  // Its map holds the store and "length" until a named property comes.
  ObjectBase_UseSmallMap(array, JS_ElementsSlot(), JS_LengthSlot());
  const RValue storeValue = JS_ObjectValue(store);
  JS_SetOwn(array, JS_ElementsSlot(), &storeValue, 0);
  if (s_lengthPair != nullptr) {
    const RValue pair = JS_ObjectValue(s_lengthPair);
    JS_SetOwn(array, JS_LengthSlot(), &pair, JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE);
  }
  RValue_Free(result);
  *result = JS_ObjectValue(array);
}

bool JS_ArrayStoreSet(QBObjectBase* store, uint32_t index, const RValue* value) {
  if (index >= JS_ARRAY_STORE_LIMIT) [[unlikely]] {
    JS_ThrowRangeError("NoMessage");
    return false;
  }
  const uint32_t capacity = uint32_t(store->m_slotCapacity);
  if (index >= capacity) {
    uint32_t grown = capacity * 3 / 2;
    if (index >= grown) grown = index + 1;
    resizeSlots(store, std::min<uint32_t>(grown, JS_ARRAY_STORE_LIMIT));
  }
  // The gap between the old used length and index stays holes.
  if (index >= uint32_t(store->m_slotCount)) store->m_slotCount = int32_t(index + 1);
  RValue* slot = &store->m_slots[index];
  storeElement(store, slot, value);
  slot->flags = JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE;
  return true;
}

void JS_ArrayReserve(QBObjectBase* store, uint32_t capacity) {
  capacity = std::min<uint32_t>(capacity, JS_ARRAY_STORE_LIMIT);
  if (capacity > uint32_t(store->m_slotCapacity)) resizeSlots(store, capacity);
}

void JS_ArrayTrim(QBObjectBase* store) {
  const uint32_t used = uint32_t(store->m_slotCount);
  const uint32_t capacity = uint32_t(store->m_slotCapacity);
  if (capacity - used <= capacity / 4) return;
  // A smaller reallocation keeps the block it had, so the slots move to one
  // of their own size.
  auto* slots = static_cast<RValue*>(MemAlloc(std::max<uint32_t>(used, 1u) * 16u, __FILE__, __LINE__, false));
  if (used > 0) {
    std::memcpy(static_cast<void*>(slots), store->m_slots, size_t(used) * 16u);
  } else {
    RValue_InitUnset(slots);
  }
  MemFree(store->m_slots);
  store->m_slots = slots;
  store->m_slotCapacity = int32_t(used);
}

void JS_ArrayBeginAppends(QBObjectBase* store, uint32_t capacity) {
  capacity = std::min<uint32_t>(capacity, JS_ARRAY_STORE_LIMIT);
  if (capacity <= uint32_t(store->m_slotCapacity) || store->m_slots == nullptr) {
    JS_ArrayReserve(store, capacity);
    return;
  }
  const uint32_t used = uint32_t(store->m_slotCount);
  auto* grown = static_cast<RValue*>(MemAlloc(capacity * 16u, __FILE__, __LINE__, false));
  if (used > 0) std::memcpy(static_cast<void*>(grown), store->m_slots, size_t(used) * 16u);
  MemFree(store->m_slots);
  store->m_slots = grown;
  store->m_slotCapacity = int32_t(capacity);
}

void JS_ArrayAppend(QBObjectBase* store, const RValue* value) {
  const uint32_t index = uint32_t(store->m_slotCount);
  // Unwritten room holds no value yet: the store must not release it.
  if (index < uint32_t(store->m_slotCapacity)) RValue_InitUnset(&store->m_slots[index]);
  JS_ArrayStoreSet(store, index, value);
}

void JS_ArrayEndAppends(QBObjectBase* store, bool trim) {
  const uint32_t used = uint32_t(store->m_slotCount);
  const uint32_t capacity = uint32_t(store->m_slotCapacity);
  if (trim && capacity - used > capacity / 4) {
    if (used >= kKeepUnwrittenSlots) {
      store->m_slotCapacity = int32_t(used);
    } else {
      JS_ArrayTrim(store);
    }
    return;
  }
  setSlotsUnset(store->m_slots, used, capacity);
}

bool JS_ArraySetLength(QBObjectBase* store, uint32_t length) {
  if (length > JS_ARRAY_STORE_LIMIT) {
    JS_ThrowRangeError("NoMessage");
    return false;
  }
  const uint32_t capacity = uint32_t(store->m_slotCapacity);
  const uint32_t used = uint32_t(store->m_slotCount);
  if (length < capacity) {
    for (uint32_t i = length; i < used; ++i) {
      RValue_Free(&store->m_slots[i]);
      RValue_InitUnset(&store->m_slots[i]);
    }
  }
  if (length != capacity) {
    resizeSlots(store, length);
    for (uint32_t i = capacity; i < length; ++i) RValue_SetUndefined(&store->m_slots[i]);
  }
  store->m_slotCount = int32_t(length);
  return true;
}

void JS_GetArrayElement(const RValue* array, const RValue* index, RValue* out) {
  if (RValue_Kind(array) != VALUE_OBJECT || array->pObj == nullptr) return;
  QBObjectBase* object = array->pObj;
  if (JS_IsArray(object)) {
    const uint32_t k = RValue_Kind(index);
    if (k == VALUE_UNDEFINED) return;
    int32_t i;
    if (k == VALUE_REAL) {
      const double d = std::trunc(index->val);
      i = d >= -2147483648.0 && d <= 2147483647.0 ? int32_t(d) : -1;
    } else {
      i = Arg_GetInt32(index, 0);
    }
    QBObjectBase* store = JS_ArrayStore(object);
    if (store == nullptr || uint32_t(i) >= uint32_t(store->m_slotCount)) return;
    RValue_Free(out);
    RValue_Copy(out, &store->m_slots[uint32_t(i)]);
    return;
  }
  const int32_t slot = keySlot(index);
  if (slot < 0) return;
  RValue own;
  RValue_InitUnset(&own);
  JS_GetOwnPropertySlot(object, &own, slot);
  if (RValue_Kind(&own) != VALUE_UNSET) {
    RValue_Free(out);
    *out = own;
  }
}

void JS_SetArrayElement(const RValue* array, const RValue* index, const RValue* value) {
  if (RValue_Kind(array) != VALUE_OBJECT || array->pObj == nullptr) return;
  QBObjectBase* object = array->pObj;
  if (JS_IsArray(object)) {
    const int64_t i = JS_NumberIndex(index);
    QBObjectBase* store = i >= 0 ? JS_ArrayStore(object) : nullptr;
    if (store != nullptr) {
      JS_ArrayStoreSet(store, uint32_t(i), value);
      return;
    }
  }
  const int32_t slot = keySlot(index);
  if (slot < 0) return;
  RValue copy;
  RValue_Copy(&copy, value);
  copy.flags = value->flags;
  JS_DefaultDefineOwnProperty(object, slot, &copy, false);
  RValue_Free(&copy);
}

void JS_DefineOwnPropertyFast(QBObjectBase* object, const RValue* value, const char* name) {
  bool digits = name != nullptr && *name != '\0';
  for (const char* p = name; digits && *p != '\0'; ++p) digits = *p >= '0' && *p <= '9';
  const int64_t index = digits ? JS_IndexOfName(name) : -1;
  if (index >= 0) {
    RValue key;
    RValue_SetReal(&key, double(index));
    const RValue array = JS_ObjectValue(object);
    JS_SetArrayElement(&array, &key, value);
    return;
  }
  JS_DefineOwnPropertySlot(object, JS_SlotFor(name != nullptr ? name : ""), value, false);
}

void JS_DefineIndexFast(QBObjectBase* object, uint32_t index, const RValue* value) {
  if (QBObjectBase* store = JS_IsArray(object) ? JS_ArrayStore(object) : nullptr) {
    JS_ArrayStoreSet(store, index, value);
    return;
  }
  char name[16];
  std::snprintf(name, sizeof name, "%u", index);
  JS_DefineOwnPropertyFast(object, value, name);
}

void F_JS_NewArray(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  JS_CreateArray(result, nullptr, nullptr, std::max(argc, 8), nullptr);
  QBObjectBase* store = JS_ArrayStore(result->pObj);
  if (uint32_t(argc) > uint32_t(store->m_slotCapacity)) resizeSlots(store, uint32_t(argc));
  for (int i = 0; i < argc; ++i) {
    storeElement(store, &store->m_slots[i], &args[i]);
    store->m_slots[i].flags = JS_ATTR_ALL;
  }
  store->m_slotCount = argc;
}

void JS_InitArray() {
  s_lengthPair = JS_CreateNativeAccessor(lengthGet, lengthSet);
  QBObjectBase* proto = ObjectBase_Alloc(0, VALUE_UNSET, false);
  proto->m_className = "[[Array]]";
  proto->m_prototype = g_JSObjectPrototype;
  proto->m_flags |= OBJECT_FLAG_EXTENSIBLE;
  JS_SetDefaultHooks(proto);
  g_JSArrayPrototype = proto;
  JS_AddArrayMethods(proto);

  CScriptRef* ctor = JS_CreateNativeFunction(F_Array, 0, false);
  ctor->m_constructHook = reinterpret_cast<void*>(&constructArray);
  JS_SetOwnObject(ctor, "isArray", JS_CreateNativeFunction(F_Array_isArray, 0, false), 0);
  const RValue protoValue = JS_ObjectValue(proto);
  JS_SetOwn(ctor, JS_PrototypeSlot(), &protoValue, 0);
  JS_SetOwnObject(proto, "constructor", ctor, 0);
  if (g_pGlobal != nullptr) JS_SetOwnObject(g_pGlobal, "Array", ctor, 0);
}

void JS_CollectArrayRoots(GCObjectList* roots) {
  JS_PushRoot(roots, g_JSArrayPrototype);
  JS_PushRoot(roots, s_lengthPair);
}

void JS_ForgetArray() {
  g_JSArrayPrototype = nullptr;
  s_lengthPair = nullptr;
}
