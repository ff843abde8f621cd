// The property model: own properties in slots (attributes in the stored
// value's flags), the three per-object hooks found up the prototype chain,
// [[Get]], [[CanPut]], [[Put]], [[DefineOwnProperty]], [[Delete]] and the
// descriptor conversions.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "js/js_array_internal.h"
#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "vm/error.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/variables.h"

namespace {

// Prototype chains longer than this are taken as cycles and end there.
constexpr int kChainLimit = 100000;

// Slot ids of the internal property names, where -1 means not looked up yet. JS_ForgetSlotCache
// puts the defaults back, so a new field needs -1 as its default too.
struct SlotCache {
  int32_t prototype = -1;
  int32_t elements = -1;
  int32_t primitiveValue = -1;
  int32_t nativeRoutine = -1;
};
SlotCache s_slots;

// One shared text record per property name handed out as a value (the
// names Object.keys and for-in give), each holding one reference: a name
// given again costs a reference instead of a new text.
std::vector<RefString*> s_nameTexts;

// Gives back the table's own references. Values already handed out hold references of their own
// and keep their texts. Entries of slots that were passed over when the table grew are null and go
// through the release as well.
void forgetNameTexts() {
  for (RefString* text : s_nameTexts) RefString_Release(text);
  s_nameTexts.clear();
}

}  // namespace

JSTextSlot g_JSTextSlots[kJSTextSlots];

namespace {

// Each filled entry owns one reference to its text, dropped here before the entry goes back to
// null text and slot -1.
void forgetTextSlots() {
  for (JSTextSlot& entry : g_JSTextSlots) {
    RefString_Release(entry.text);
    entry = JSTextSlot{nullptr, -1};
  }
}

// Looks the name up on first use and answers from *slot afterwards. The stored id stays valid
// until JS_ForgetSlotCache resets it to -1.
int32_t cached(int32_t* slot, const char* name) {
  if (*slot < 0) *slot = Variable_SlotForName(nullptr, name);
  return *slot;
}

// The first non-null hook on the chain wins, so an object without its own hook uses that of its
// nearest prototype. which is 0 for get-own-property, 1 for delete and 2 for define, and Hook must
// be the signature that belongs to that index, since the cast checks nothing.
template <typename Hook>
Hook findHook(QBObjectBase* object, int which) {
  int steps = 0;
  for (QBObjectBase* o = object; o != nullptr && steps < kChainLimit; o = o->m_prototype, ++steps) {
    if (o->m_hooks[which] != nullptr) return reinterpret_cast<Hook>(o->m_hooks[which]);
  }
  return nullptr;
}

// Null and empty names count as not numeric, so callers may pass the result of JS_SlotName
// straight in. Signs and points fail too: "12" passes, "-1" and "1.5" do not.
bool isDigits(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// Classes whose numeric names live in a separate elements store rather than in the object's own
// slots. The test goes by class name text, so it holds for whatever object carries one of these
// names.
bool isElementClass(const QBObjectBase* object) {
  const char* c = object->m_className;
  return c != nullptr && (std::strcmp(c, "Array") == 0 || std::strcmp(c, "Arguments") == 0);
}

bool isArgumentsClass(const QBObjectBase* object) {
  return object->m_className != nullptr && std::strcmp(object->m_className, "Arguments") == 0;
}

// Cuts the flags down to the attribute bits, so other bits in a value's flags do not enter the
// comparisons and stores below.
uint32_t attributesOf(const RValue* v) { return v->flags & JS_ATTR_ALL; }

// The pair merged from a descriptor's pair and the current one: halves the
// descriptor leaves out keep the current function.
QBObjectBase* mergedPair(QBObjectBase* current, QBObjectBase* given) {
  // A fresh pair is built instead of changing the current one, which other values may still point
  // to. Example: current {get f, set g} and given {set h} make {get f, set h}; a half given as
  // undefined is not unset, so it does replace the current one.
  QBObjectBase* pair = JS_NewAccessorPair();
  for (int half = 0; half < 2; ++half) {
    const RValue* from = RValue_Kind(&given->m_slots[half]) != VALUE_UNSET ? &given->m_slots[half]
                                                                            : &current->m_slots[half];
    pair->m_slots[half] = *from;  // accessor values hold no reference
  }
  return pair;
}

// An unset half matches another unset half and nothing else; two given halves are the same when
// they point to the same function object.
bool sameHalf(const QBObjectBase* a, const QBObjectBase* b, int half) {
  const RValue* x = &a->m_slots[half];
  const RValue* y = &b->m_slots[half];
  if (RValue_Kind(x) == VALUE_UNSET || RValue_Kind(y) == VALUE_UNSET) return RValue_Kind(x) == RValue_Kind(y);
  return x->pObj == y->pObj;
}

}  // namespace

int32_t g_JSLengthSlot = -1;

int32_t JS_SlotFor(const char* name) { return Variable_SlotForName(nullptr, name); }
// The reverse of JS_SlotFor. Slots count from 0 while variable ids start at VARIABLE_ID_BASE,
// hence the addition.
const char* JS_SlotName(int32_t slot) { return Variable_GetName(nullptr, DESIGNATOR_SELF, slot + VARIABLE_ID_BASE); }
int32_t JS_PrototypeSlot() { return cached(&s_slots.prototype, "prototype"); }
int32_t JS_ElementsSlot() { return cached(&s_slots.elements, "[[Elements]]"); }
int32_t JS_LookUpLengthSlot() { return cached(&g_JSLengthSlot, "length"); }
int32_t JS_PrimitiveValueSlot() { return cached(&s_slots.primitiveValue, "[[PrimitiveValue]]"); }
int32_t JS_NativeRoutineSlot() { return cached(&s_slots.nativeRoutine, "[[Call_Cpp_Builtin]]"); }
// Slot ids, name texts and text-to-slot entries are dropped together, because all of them depend
// on the same numbering. Keeping one of them while names are numbered anew would pair a text with
// the wrong slot.
void JS_ForgetSlotCache() {
  s_slots = SlotCache{};
  g_JSLengthSlot = -1;
  forgetNameTexts();
  forgetTextSlots();
}

// Fills the text's place in g_JSTextSlots and returns the slot. The cache compares text records by
// address, not by content, so the entry holds a reference: without it the record could be freed
// and its address reused by another text, which would then get this slot.
int32_t JS_SlotForTextMiss(RefString* text) {
  if (text == nullptr) return JS_SlotFor("");
  JSTextSlot& entry = JS_TextSlotEntry(text);
  if (entry.text == text) return entry.slot;
  const int32_t slot = JS_SlotFor(text->m_text != nullptr ? text->m_text : "");
  // The new text is referenced before the old one is released and the entry overwritten, so the
  // entry's pointer is backed by a reference throughout.
  RefString_AddRef(text);
  RefString_Release(entry.text);
  entry = JSTextSlot{text, slot};
  return slot;
}

// Makes out a string value for a property name. A negative slot has no place in the table and gets
// a text of its own from name; otherwise the text comes from the slot and name is not read. out is
// overwritten without being freed, so it must not own anything on entry.
void JS_InitNameString(RValue* out, int32_t slot, const char* name) {
  if (slot < 0) {
    RValue_InitString(out, name);
    return;
  }
  if (size_t(slot) >= s_nameTexts.size()) s_nameTexts.resize(size_t(slot) + 1, nullptr);
  RefString*& text = s_nameTexts[size_t(slot)];
  if (text == nullptr) text = RefString_Create(JS_SlotName(slot));
  // The table keeps the reference from RefString_Create; this second one belongs to out and goes
  // when out is freed.
  RefString_AddRef(text);
  out->kind = VALUE_STRING;
  out->flags = 0;
  out->v64 = 0;
  out->pRefString = text;
}

// Replaces the value in dest, which must lie in owner's storage: owner is made the current
// container for the duration of the store and is the object the write barrier is told about. Flags
// are left to the caller, see JS_SetOwn.
void JS_StoreInto(QBObjectBase* owner, RValue* dest, const RValue* src) {
  // A number, bool or text over a value whose release touches no object
  // (neither an array nor an owned pointer) passes no barrier and reads no
  // container: stored as it is.
  const uint32_t old = RValue_Kind(dest);
  if (old != VALUE_ARRAY && old != VALUE_PTR && JS_AssignPlain(dest, src)) return;
  QBObjectBase* previous = g_ObjectRuntime.setCurrentContainer ? g_ObjectRuntime.setCurrentContainer(owner) : nullptr;
  if (!JS_AssignPlain(dest, src)) {
    // src is copied before dest is freed, because freeing dest could release the very thing src
    // refers to, for instance when both are the same value.
    RValue copy;
    RValue_Copy(&copy, src);
    RValue_Free(dest);
    RValue_Move(dest, &copy);
  }
  if (g_ObjectRuntime.setCurrentContainer) g_ObjectRuntime.setCurrentContainer(previous);
  // The barrier comes after the store and looks at what dest now holds. Both kinds that point at
  // an object count, plain object values and the accessor halves of a pair.
  const uint32_t k = RValue_Kind(dest);
  if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && dest->pObj != nullptr && g_ObjectRuntime.writeBarrier) {
    g_ObjectRuntime.writeBarrier(owner, dest->pObj);
  }
}

// Writes the slot directly, with no look at hooks, the extensible flag or the present attributes;
// those checks belong to JS_DefineOwnPropertySlot. Does nothing when no storage comes back for the
// slot.
void JS_SetOwn(QBObjectBase* object, int32_t slot, const RValue* value, uint32_t attributes) {
  RValue* dest = Variable_SlotValue(object, slot);
  if (dest == nullptr) return;
  JS_StoreInto(object, dest, value);
  // Set after the store, since the store may bring along the flags of value.
  dest->flags = attributes;
}

void JS_SetOwnObject(QBObjectBase* object, const char* name, QBObjectBase* value, uint32_t attributes) {
  RValue v;
  v.v64 = 0;
  v.pObj = value;
  v.flags = 0;
  v.kind = VALUE_OBJECT;
  JS_SetOwn(object, JS_SlotFor(name), &v, attributes);
}

void JS_SetOwnString(QBObjectBase* object, const char* name, const char* text, uint32_t attributes) {
  RValue v;
  RValue_InitString(&v, text);
  JS_SetOwn(object, JS_SlotFor(name), &v, attributes);
  // The property has its own hold on the text after the store, so the local one is given up.
  RValue_Free(&v);
}

void JS_SetOwnNumber(QBObjectBase* object, const char* name, double number, uint32_t attributes) {
  RValue v;
  RValue_SetReal(&v, number);
  JS_SetOwn(object, JS_SlotFor(name), &v, attributes);
}

// The order of the three hooks is fixed by the indexes that findHook is called with: 0 get, 1
// delete, 2 define.
void JS_SetDefaultHooks(QBObjectBase* object) {
  object->m_hooks[0] = reinterpret_cast<void*>(&JS_DefaultGetOwnProperty);
  object->m_hooks[1] = reinterpret_cast<void*>(&JS_DefaultDelete);
  object->m_hooks[2] = reinterpret_cast<void*>(&JS_DefaultDefineOwnProperty);
}

// The class name and hooks a plain object starts with, in the same hook order as
// JS_SetDefaultHooks. A change to one needs the same change in the other.
const ObjectRecordLook g_JSPlainObjectLook = {
    "Object",
    {reinterpret_cast<void*>(&JS_DefaultGetOwnProperty), reinterpret_cast<void*>(&JS_DefaultDelete),
     reinterpret_cast<void*>(&JS_DefaultDefineOwnProperty)}};

// A new record is extensible already.
QBObjectBase* JS_NewPlainObject() { return ObjectBase_AllocPlain(g_JSPlainObjectLook, g_JSObjectPrototype); }

// Slot 0 is the getter and slot 1 the setter. Both start unset, which means "not given" and
// differs from undefined, which means "given as none"; mergedPair and the define checks depend on
// the difference.
QBObjectBase* JS_NewAccessorPair() {
  QBObjectBase* pair = ObjectBase_Alloc(2, VALUE_UNSET, true);
  pair->m_objectKind = OBJECT_KIND_ACCESSOR;
  pair->m_className = "[[Accessor]]";
  return pair;
}

// An accessor property is stored as an object value that points to a pair, so the kind of the
// object tells it from a property that merely holds an object.
bool JS_IsAccessor(const RValue* value) {
  return RValue_Kind(value) == VALUE_OBJECT && value->pObj != nullptr &&
         value->pObj->m_objectKind == OBJECT_KIND_ACCESSOR;
}

// The copy carries the stored flags along, and callers such as JS_CanPutSlot read the attributes
// from them. An absent property gives an unset result.
void JS_DefaultGetOwnProperty(QBObjectBase* object, RValue* result, int32_t slot) {
  RValue_Free(result);
  RValue_InitUnset(result);
  const RValue* stored = Variable_FindSlotValue(object, slot);
  if (stored != nullptr) RValue_Copy(result, stored);
}

// With no hook on the chain the property is reported absent. Define and delete differ here: they
// fall back to the default functions.
void JS_GetOwnPropertySlot(QBObjectBase* object, RValue* result, int32_t slot) {
  auto hook = findHook<JS_GetOwnPropertyHook>(object, 0);
  if (hook == nullptr) {
    RValue_Free(result);
    RValue_InitUnset(result);
    return;
  }
  hook(object, result, slot);
}

// Asks each object on the chain through its own hook and stops at the first result that is not
// unset. A property holding undefined therefore ends the search and hides one further up.
// Accessors come back as pairs, with no getter run.
uint32_t JS_GetPropertySlot(QBObjectBase* object, RValue* result, int32_t slot) {
  int steps = 0;
  for (QBObjectBase* o = object; o != nullptr && steps < kChainLimit; o = o->m_prototype, ++steps) {
    JS_GetOwnPropertySlot(o, result, slot);
    if (RValue_Kind(result) != VALUE_UNSET) return RValue_Kind(result);
  }
  RValue_Free(result);
  RValue_InitUnset(result);
  return VALUE_UNSET;
}

// Like JS_GetPropertySlot, but an accessor is replaced by what its getter returns. The getter
// receives the object the read began at, not the prototype that holds the accessor.
int JS_GetValueSlot(QBObjectBase* object, RValue* result, int32_t slot) {
  JS_GetPropertySlot(object, result, slot);
  if (!JS_IsAccessor(result)) return JS_DONE;
  const RValue accessor = *result;  // an object value holds no reference
  // The result is undefined before the getter is looked at, so an accessor without one reads as
  // undefined.
  RValue_SetUndefined(result);
  const uint32_t getter = RValue_Kind(&accessor.pObj->m_slots[0]);
  if (getter == VALUE_UNSET || getter == VALUE_UNDEFINED) return JS_DONE;
  return JS_CallGetter(object, result, &accessor);
}

// Tells whether an assignment may go ahead. True is not yet a promise that it succeeds:
// JS_DefaultDefineOwnProperty tests the extensible flag again when the property has to be created.
bool JS_CanPutSlot(QBObjectBase* object, int32_t slot) {
  RValue own;
  RValue_InitUnset(&own);
  JS_GetOwnPropertySlot(object, &own, slot);
  bool answer;
  if (RValue_Kind(&own) == VALUE_UNSET) {
    // Absent: an inherited data property decides by its writable bit, an
    // inherited accessor or nothing by the object's extensible flag.
    answer = ObjectBase_IsExtensible(object);
    if (object->m_prototype != nullptr) {
      RValue found;
      RValue_InitUnset(&found);
      JS_GetPropertySlot(object->m_prototype, &found, slot);
      const uint32_t k = RValue_Kind(&found);
      if (k != VALUE_UNSET && k != VALUE_UNDEFINED && !JS_IsAccessor(&found)) {
        answer = (found.flags & JS_ATTR_WRITABLE) != 0;
      }
      RValue_Free(&found);
    }
  } else if (JS_IsAccessor(&own)) {
    const uint32_t setter = RValue_Kind(&own.pObj->m_slots[1]);
    answer = setter != VALUE_UNSET && setter != VALUE_UNDEFINED;
  } else {
    // An own property holding undefined is still a property: its writable
    // bit decides (taking it as absent let writes through sealed objects).
    answer = (own.flags & JS_ATTR_WRITABLE) != 0;
  }
  RValue_Free(&own);
  return answer;
}

// Assignment: checks permission, then writes an element, calls a setter or defines an own data
// property. Returns true when the write was carried out or handed to a setter. With doThrow a
// refusal raises a TypeError, otherwise it is a silent false.
bool JS_PutValueSlot(QBObjectBase* object, const RValue* value, int32_t slot, bool doThrow) {
  if (!JS_CanPutSlot(object, slot)) {
    if (doThrow) JS_ThrowTypeError("NoMessage");
    return false;
  }
  RValue own;
  RValue_InitUnset(&own);
  JS_GetOwnPropertySlot(object, &own, slot);
  RValue descriptor;
  RValue_Copy(&descriptor, value);
  if (isArgumentsClass(object) && JS_IsArgumentsIndex(slot) && !JS_IsAccessor(&own)) {
    // Index names of an Arguments object are its elements, new or not.
    descriptor.flags = RValue_Kind(&own) == VALUE_UNSET ? JS_ATTR_ALL : attributesOf(&own);
    JS_ArgumentsPut(object, &descriptor, slot);
    RValue_Free(&own);
    RValue_Free(&descriptor);
    return true;
  }
  if (RValue_Kind(&own) == VALUE_UNSET || JS_IsAccessor(&own)) {
    RValue found;
    RValue_InitUnset(&found);
    // The search starts at the object itself, so it finds an own accessor as well as an inherited
    // one.
    JS_GetPropertySlot(object, &found, slot);
    if (JS_IsAccessor(&found)) {
      // The setter gets the original object, so a setter on a prototype acts on the instance.
      // found needs no release, as a pair held in an object value carries no reference.
      JS_CallSetter(object, value, &found);
      RValue_Free(&own);
      RValue_Free(&descriptor);
      return true;
    }
    RValue_Free(&found);
    // A new property gets all three attributes, even when it hides an inherited one. An existing
    // property keeps its own, so assigning does not make a non-enumerable property enumerable.
    descriptor.flags = JS_ATTR_ALL;
  } else {
    descriptor.flags = attributesOf(&own);
  }
  RValue_Free(&own);
  const int rc = JS_DefineOwnPropertySlot(object, slot, &descriptor, doThrow);
  RValue_Free(&descriptor);
  // The define hook reports 2 when it was refused and an exception is wanted; raising it is the
  // caller's part.
  if (rc == 2) JS_ThrowTypeError("NoMessage");
  return rc == 1;
}

// Returns 1 when done, 0 when refused, and 2 when refused with doThrow set. No hook on the chain
// means the default rules.
int JS_DefineOwnPropertySlot(QBObjectBase* object, int32_t slot, const RValue* descriptor, bool doThrow) {
  auto hook = findHook<JS_DefineOwnPropertyHook>(object, 2);
  if (hook == nullptr) hook = JS_DefaultDefineOwnProperty;
  return hook(object, slot, descriptor, doThrow);
}

// Checks the descriptor against the current property and stores it when the change is allowed. The
// descriptor's flags are its attributes. Nothing is written before all checks have passed, so a
// refusal leaves the property as it was.
int JS_DefaultDefineOwnProperty(QBObjectBase* object, int32_t slot, const RValue* descriptor, bool doThrow) {
  const int reject = doThrow ? 2 : 0;
  RValue current;
  RValue_InitUnset(&current);
  JS_GetOwnPropertySlot(object, &current, slot);
  const uint32_t ck = RValue_Kind(&current);
  if (ck == VALUE_UNSET || ck == VALUE_UNDEFINED) {
    RValue_Free(&current);
    if (!ObjectBase_IsExtensible(object)) return reject;
    JS_SetOwn(object, slot, descriptor, attributesOf(descriptor));
    return 1;
  }
  const uint32_t cur = attributesOf(&current);
  const uint32_t given = attributesOf(descriptor);
  // From here on every exit goes through this, so that current is released whichever way the
  // decision falls.
  auto done = [&](int rc) {
    RValue_Free(&current);
    return rc;
  };
  if (JS_IsGenericDescriptor(descriptor) || (JS_SameValue(&current, descriptor) && cur == given)) return done(1);
  const bool configurable = (cur & JS_ATTR_CONFIGURABLE) != 0;
  if (!configurable) {
    if (given & JS_ATTR_CONFIGURABLE) return done(reject);
    if ((given & JS_ATTR_ENUMERABLE) && !(cur & JS_ATTR_ENUMERABLE)) return done(reject);
  }
  uint32_t attributes = given;
  const bool currentData = JS_IsDataDescriptor(&current);
  const bool givenData = JS_IsDataDescriptor(descriptor);
  if (currentData != givenData) {
    if (!configurable) return done(reject);
    // ~cur picks the bits the current property lacks, and those are taken out of the new ones.
    // Example: current configurable but not enumerable, given both: enumerable is cleared and
    // configurable stays.
    attributes &= ~(~cur & (JS_ATTR_ENUMERABLE | JS_ATTR_CONFIGURABLE));
  } else if (currentData) {
    // A property neither configurable nor writable accepts just a repeat of its value without the
    // writable bit. While it is still writable, the value may change and the writable bit may be
    // dropped.
    if (!configurable && !(cur & JS_ATTR_WRITABLE)) {
      if ((given & JS_ATTR_WRITABLE) || !JS_SameValue(&current, descriptor)) return done(reject);
    }
  } else {
    // Both accessors (ES5 8.12.9 step 11): a non-configurable pair keeps its
    // functions; the halves the descriptor gives replace the current ones.
    QBObjectBase* cp = current.pObj;
    QBObjectBase* gp = descriptor->pObj;
    if (!configurable) {
      for (int half = 0; half < 2; ++half) {
        if (RValue_Kind(&gp->m_slots[half]) != VALUE_UNSET && !sameHalf(cp, gp, half)) return done(reject);
      }
    }
    RValue merged;
    merged.v64 = 0;
    merged.pObj = mergedPair(cp, gp);
    merged.flags = 0;
    merged.kind = VALUE_OBJECT;
    JS_SetOwn(object, slot, &merged, attributes);
    return done(1);
  }
  JS_SetOwn(object, slot, descriptor, attributes);
  return done(1);
}

// The answer is a bool in result, set to false up front, so the paths that refuse can simply
// return.
void JS_DefaultDelete(QBObjectBase* object, RValue* result, int32_t slot, bool strict) {
  RValue_Free(result);
  result->v64 = 0;
  result->flags = 0;
  result->kind = VALUE_BOOL;
  result->val = 0.0;
  if (isElementClass(object)) {
    // Digit names past 2^32 - 2 are plain properties.
    const char* name = JS_SlotName(slot);
    const int64_t index = isDigits(name) ? JS_IndexOfName(name) : -1;
    if (index >= 0) {
      RValue* store = Variable_FindSlotValue(object, JS_ElementsSlot());
      if (store != nullptr && RValue_Kind(store) == VALUE_OBJECT && store->pObj != nullptr &&
          store->pObj->m_slots != nullptr && index < int64_t(store->pObj->m_slotCount)) {
        RValue* element = &store->pObj->m_slots[index];
        RValue_Free(element);
        // An Array's deleted element is a hole, so it can be written again
        // (undefined without attributes would refuse every later write).
        if (isArgumentsClass(object)) {
          RValue_SetUndefined(element);
        } else {
          // The element is emptied in place and the store keeps its size, so later indexes do not
          // move: deleting index 1 of three elements leaves 0 and 2 where they are.
          RValue_InitUnset(element);
        }
        result->val = 1.0;
      }
      return;
    }
  }
  RValue* stored = Variable_FindSlotValue(object, slot);
  // An unset slot is an absent property, and deleting what is absent succeeds.
  if (stored == nullptr || RValue_Kind(stored) == VALUE_UNSET) {
    result->val = 1.0;
    return;
  }
  if ((stored->flags & JS_ATTR_CONFIGURABLE) == 0) {
    if (strict) JS_ThrowTypeError("Trying to delete a non-configurable variable in a strict mode script.");
    return;
  }
  RValue_Free(stored);
  // The slot stays in the object as unset, which the lookups above read as absent.
  RValue_InitUnset(stored);
  result->val = 1.0;
}

bool JS_DeleteSlot(QBObjectBase* object, int32_t slot, bool strict) {
  auto hook = findHook<JS_DeleteHook>(object, 1);
  if (hook == nullptr) hook = JS_DefaultDelete;
  RValue result;
  RValue_InitUnset(&result);
  hook(object, &result, slot, strict);
  return RValue_Kind(&result) == VALUE_BOOL && result.val != 0.0;
}

// This and the following name forms turn the name into a slot and pass on to the slot form, with
// the same results. Code that repeats an access saves the name lookup by keeping the slot.
void JS_GetOwnProperty(QBObjectBase* object, RValue* result, const char* name) {
  JS_GetOwnPropertySlot(object, result, JS_SlotFor(name));
}
uint32_t JS_GetProperty(QBObjectBase* object, RValue* result, const char* name) {
  return JS_GetPropertySlot(object, result, JS_SlotFor(name));
}
int JS_GetValue(QBObjectBase* object, RValue* result, const char* name) {
  return JS_GetValueSlot(object, result, JS_SlotFor(name));
}
bool JS_CanPut(QBObjectBase* object, const char* name) { return JS_CanPutSlot(object, JS_SlotFor(name)); }
bool JS_PutValue(QBObjectBase* object, const RValue* value, const char* name, bool doThrow) {
  return JS_PutValueSlot(object, value, JS_SlotFor(name), doThrow);
}
int JS_DefineOwnProperty(QBObjectBase* object, const char* name, const RValue* descriptor, bool doThrow) {
  return JS_DefineOwnPropertySlot(object, JS_SlotFor(name), descriptor, doThrow);
}
// Searches the prototype chain too. A property holding undefined counts as present, and a getter
// is not run.
bool JS_HasProperty(QBObjectBase* object, const char* name) {
  RValue found;
  RValue_InitUnset(&found);
  const bool has = JS_GetProperty(object, &found, name) != VALUE_UNSET;
  RValue_Free(&found);
  return has;
}

// A descriptor is one value of three sorts: unset is generic, an accessor pair is an accessor, and
// anything else, undefined included, is data.
bool JS_IsDataDescriptor(const RValue* d) { return RValue_Kind(d) != VALUE_UNSET && !JS_IsAccessor(d); }
bool JS_IsAccessorDescriptor(const RValue* d) { return JS_IsAccessor(d); }
bool JS_IsGenericDescriptor(const RValue* d) { return RValue_Kind(d) == VALUE_UNSET; }

// Reads a script object into the internal form: the value or an accessor pair, with the attributes
// in the flags. Returns 0 on success and 1 for a non-object or a contradictory descriptor; raising
// the error is left to the caller.
int JS_ToPropertyDescriptor(RValue* result, const RValue* from) {
  if (RValue_Kind(from) != VALUE_OBJECT || from->pObj == nullptr) return 1;
  QBObjectBase* object = from->pObj;
  RValue_SetUndefined(result);
  bool data = false;
  RValue field;
  RValue_InitUnset(&field);
  if (JS_GetProperty(object, &field, "value") != VALUE_UNSET) {
    RValue_Copy(result, &field);
    result->flags = 0;
    data = true;
  }
  RValue_Free(&field);
  uint32_t attributes = 0;
  const struct {
    const char* name;
    uint32_t bit;
  } kBits[] = {{"enumerable", JS_ATTR_ENUMERABLE}, {"configurable", JS_ATTR_CONFIGURABLE}, {"writable", JS_ATTR_WRITABLE}};
  for (const auto& b : kBits) {
    RValue_InitUnset(&field);
    if (JS_GetProperty(object, &field, b.name) != VALUE_UNSET) {
      if (JS_ToBoolean(&field)) attributes |= b.bit;
      // The mere presence of "writable" makes it a data descriptor, even when it is false.
      if (b.bit == JS_ATTR_WRITABLE) data = true;
    }
    RValue_Free(&field);
  }
  QBObjectBase* pair = nullptr;
  const char* halves[2] = {"get", "set"};
  for (int half = 0; half < 2; ++half) {
    RValue_InitUnset(&field);
    if (JS_GetProperty(object, &field, halves[half]) != VALUE_UNSET) {
      const bool callable = RValue_Kind(&field) == VALUE_OBJECT && JS_IsCallable(&field);
      // A half must be callable or undefined, and may not stand beside "value" or "writable".
      // Example: {value: 1, get: f} sets data in the first step and fails here, which is why the
      // data fields are read before the halves.
      if ((!callable && RValue_Kind(&field) != VALUE_UNDEFINED) || data) {
        RValue_Free(&field);
        RValue_Free(result);
        return 1;
      }
      if (pair == nullptr) pair = JS_NewAccessorPair();
      if (callable) {
        pair->m_slots[half].v64 = 0;
        pair->m_slots[half].pObj = field.pObj;
        pair->m_slots[half].flags = 0;
        // Functions inside a pair are marked with the accessor kind; JS_FromPropertyDescriptor
        // turns them back into object values.
        pair->m_slots[half].kind = VALUE_ACCESSOR;
      } else {
        RValue_SetUndefined(&pair->m_slots[half]);
      }
    }
    RValue_Free(&field);
  }
  if (pair != nullptr) {
    RValue_Free(result);
    result->v64 = 0;
    result->pObj = pair;
    result->kind = VALUE_OBJECT;
  }
  // Set last, because both the copied value and the pair replace what was in result. A pair cannot
  // carry the writable bit here, since "writable" together with a half was refused above.
  result->flags = attributes;
  return 0;
}

// The reverse of JS_ToPropertyDescriptor: builds a plain object with value and writable, or get
// and set, plus enumerable and configurable. Its own properties get all attributes, whatever the
// described property had.
void JS_FromPropertyDescriptor(RValue* result, const RValue* descriptor) {
  const uint32_t k = RValue_Kind(descriptor);
  if (k == VALUE_UNSET || k == VALUE_UNDEFINED) {
    RValue_SetUndefined(result);
    return;
  }
  QBObjectBase* object = JS_NewPlainObject();
  RValue v;
  if (JS_IsAccessor(descriptor)) {
    const char* halves[2] = {"get", "set"};
    for (int half = 0; half < 2; ++half) {
      const RValue* fn = &descriptor->pObj->m_slots[half];
      if (RValue_Kind(fn) == VALUE_ACCESSOR) {
        v.v64 = 0;
        v.pObj = fn->pObj;
        v.kind = VALUE_OBJECT;
      } else {
        // A half that is unset or undefined shows up as undefined, so both names are present on
        // the object.
        RValue_SetUndefined(&v);
      }
      v.flags = 0;
      JS_SetOwn(object, JS_SlotFor(halves[half]), &v, JS_ATTR_ALL);
    }
  } else {
    // JS_SetOwn gives the stored copy its own flags; the descriptor's are untouched and still read
    // below.
    JS_SetOwn(object, JS_SlotFor("value"), descriptor, JS_ATTR_ALL);
    v.v64 = 0;
    v.val = (descriptor->flags & JS_ATTR_WRITABLE) ? 1.0 : 0.0;
    v.flags = 0;
    v.kind = VALUE_BOOL;
    JS_SetOwn(object, JS_SlotFor("writable"), &v, JS_ATTR_ALL);
  }
  v.v64 = 0;
  v.flags = 0;
  v.kind = VALUE_BOOL;
  v.val = (descriptor->flags & JS_ATTR_ENUMERABLE) ? 1.0 : 0.0;
  JS_SetOwn(object, JS_SlotFor("enumerable"), &v, JS_ATTR_ALL);
  v.val = (descriptor->flags & JS_ATTR_CONFIGURABLE) ? 1.0 : 0.0;
  JS_SetOwn(object, JS_SlotFor("configurable"), &v, JS_ATTR_ALL);
  // result is overwritten without a release, so it must not own anything on entry.
  result->v64 = 0;
  result->pObj = object;
  result->flags = 0;
  result->kind = VALUE_OBJECT;
}
