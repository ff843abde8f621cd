// The methods of Array.prototype. Generic methods (join, pop, push, reverse,
// shift, slice, splice, toLocaleString) reach elements as properties named
// by the index and work on any object with a "length"; store methods go to
// an Array's element store. Every step that may run script (a getter, a
// setter, a conversion, a callback) is followed by a fresh look at the
// store, since the script may have grown, moved or emptied it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/mem_alloc.h"
#include "js/js_array_internal.h"
#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "vm/interpreter.h"
#include "vm/js_convert.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "vm/variables.h"

namespace {

// Texts made by join and concat stop here (the string length limit).
constexpr size_t kTextLimit = 0x7FFFFFFF;

using Handler = void (*)(RValue*, CInstance*, CInstance*, int, RValue*);

// Methods receive this object as a CInstance pointer, so the cast is done here and the element and
// store helpers can work on QBObjectBase.
QBObjectBase* selfObject(CInstance* self) { return reinterpret_cast<QBObjectBase*>(self); }
// The exception state is one shared flag. Helpers below report a raised error by returning false,
// and a caller then has to return or break without running more script, after freeing the values
// it holds.
bool pending() { return VM_PendingException.flag != 0; }

// The old content of result is released before the new value is written, because the setters
// overwrite the slot and the reference it held would otherwise be lost. The same holds for the
// setters below.
void setNumber(RValue* result, double d) {
  RValue_Free(result);
  RValue_SetReal(result, d);
}
void setBool(RValue* result, bool b) { JS_SetBoolResult(result, b); }
void setUndefined(RValue* result) {
  RValue_Free(result);
  RValue_SetUndefined(result);
}
void setObject(RValue* result, QBObjectBase* object) {
  RValue_Free(result);
  *result = JS_ObjectValue(object);
}
void setText(RValue* result, const std::string& text) {
  RValue_Free(result);
  RValue_InitString(result, text.c_str());
}

// The kind is tested first because pObj means something only in an object value; the order of the
// two tests must stay.
bool isFunctionValue(const RValue* v) { return RValue_Kind(v) == VALUE_OBJECT && JS_IsFunction(v->pObj); }

// A numeric argument as a 32-bit integer, saturating (so a huge start counts
// as the largest one, as the language clamps it); false when its conversion
// left an exception pending.
bool argInt(const RValue* arg, int32_t* out) {
  // The conversion may run script when the argument is an object, so a caller that looked at a
  // store earlier has to fetch it again afterwards. Clamping happens before the cast because
  // casting an out-of-range double to an integer is undefined: 1e10 becomes 2147483647.
  const double d = F_JS_ToInteger(arg);
  if (pending()) return false;
  *out = d <= -2147483648.0 ? INT32_MIN : d >= 2147483647.0 ? INT32_MAX : int32_t(d);
  return true;
}

// The start of slice and splice: counted from the end when negative, then
// clamped to 0..len.
uint32_t relativeIndex(int32_t i, uint32_t len) {
  // With len 5, -2 gives 3 and -9 gives 0; on the other side 9 is cut to 5. The sum is made in 64
  // bits since len may be larger than INT32_MAX.
  if (i < 0) {
    const int64_t from = int64_t(len) + i;
    return from < 0 ? 0 : uint32_t(from);
  }
  return std::min<uint32_t>(uint32_t(i), len);
}

// Elements as properties named by the index, with a shortcut into the
// store of a real Array. A name that was never interned names no property
// of any object, so its element needs no lookup.
struct Elements {
  // Nothing but the object is kept. The store is looked up again on each access, so an Elements
  // stays usable after a getter or setter has moved or emptied the store.
  QBObjectBase* object;

  // Null means that elements are reached by property name: the object is no Array, or its store is
  // null.
  QBObjectBase* store() const { return JS_IsArray(object) ? JS_ArrayStore(object) : nullptr; }

  static int32_t existingSlot(uint64_t i) { return JS_ExistingIndexSlot(i); }
  // Interns the index as a property name, creating the slot id if there was none, which a write
  // needs. Reads use existingSlot instead so that probing a sparse object does not fill the name
  // table. The longest 64-bit index has 20 digits, so 24 bytes hold it with its terminator.
  static int32_t slotFor(uint64_t i) {
    char name[24];
    std::snprintf(name, sizeof name, "%llu", static_cast<unsigned long long>(i));
    return JS_SlotFor(name);
  }
  const RValue* present(uint64_t i) const {
    QBObjectBase* s = store();
    // The signed count goes through uint32_t before it is widened, so it cannot be sign-extended
    // into a huge bound.
    if (s == nullptr || i >= uint64_t(uint32_t(s->m_slotCount))) return nullptr;
    const RValue* v = &s->m_slots[i];
    // Holes and accessors both answer null, for different reasons: a hole may still be filled by a
    // property of that name found through the general lookup, and an accessor needs its getter
    // run. The pointer is into the store and must be copied before anything can run script.
    return RValue_Kind(v) == VALUE_UNSET || JS_IsAccessor(v) ? nullptr : v;
  }

  // [[Get]]: out is unset when nothing has the name; false when a getter threw.
  bool get(uint64_t i, RValue* out) const {
    RValue_Free(out);
    RValue_InitUnset(out);
    if (const RValue* v = present(i)) {
      RValue_Copy(out, v);
      return true;
    }
    const int32_t slot = existingSlot(i);
    if (slot < 0) return true;
    // A getter may run here, so the caller must treat the store and the length it read earlier as
    // out of date.
    return JS_GetValueSlot(object, out, slot) != JS_PENDING;
  }
  // [[Get]] without getters, for the presence tests.
  void has(uint64_t i, RValue* out) const {
    // out is emptied first, so it can be reused from one call to the next and a missing element is
    // told by its unset kind.
    RValue_Free(out);
    RValue_InitUnset(out);
    if (const RValue* v = present(i)) {
      RValue_Copy(out, v);
      return;
    }
    const int32_t slot = existingSlot(i);
    if (slot >= 0) JS_GetPropertySlot(object, out, slot);
  }
  bool exists(uint64_t i) const {
    // The value is fetched into a temporary just to look at its kind. Callers follow with get,
    // which does run getters, so the two calls together give the test and then the read.
    RValue v;
    RValue_InitUnset(&v);
    has(i, &v);
    const bool found = RValue_Kind(&v) != VALUE_UNSET;
    RValue_Free(&v);
    return found;
  }
  // [[Put]] without throwing; false when an exception is pending after it.
  bool put(uint64_t i, const RValue* value) const {
    // The fast store write is tried first; when there is no store or it declines, the value goes
    // through the general put, which interns the name. That path can run a setter, so success is
    // judged by the pending flag and not by a return value.
    if (store() == nullptr || !JS_ArrayFastPut(object, i, value)) JS_PutValueSlot(object, value, slotFor(i), false);
    return !pending();
  }
  // Strict delete; false when it raised. An Array's element is removed in
  // its store (as the default delete does with its name): it becomes a hole.
  bool remove(uint64_t i) const {
    if (QBObjectBase* s = store()) {
      // Indexes past the used length have nothing to remove. For those inside it the used length
      // stays as it is, so a method that shortens the array must call setLength after remove.
      if (i < uint64_t(uint32_t(s->m_slotCount))) {
        RValue_Free(&s->m_slots[i]);
        RValue_InitUnset(&s->m_slots[i]);
      }
      return true;
    }
    const int32_t slot = existingSlot(i);
    // No object has a property with a name that was never interned, so the delete has already
    // succeeded.
    if (slot < 0) return true;
    RValue result;
    RValue_InitUnset(&result);
    JS_DefaultDelete(object, &result, slot, true);
    return !pending();
  }
};

// ToUint32 of this object's "length"; false when reading it raised.
bool lengthOf(QBObjectBase* object, uint32_t* len) {
  // Reading "length" may run a getter and converting it may run valueOf, so this comes before any
  // look at the elements in the generic methods.
  RValue v;
  RValue_InitUnset(&v);
  if (JS_GetValueSlot(object, &v, JS_LengthSlot()) == JS_PENDING) {
    RValue_Free(&v);
    return false;
  }
  RValue n;
  RValue_InitUnset(&n);
  // Just JS_PENDING counts as a failure. When the conversion yields no number without raising, the
  // length is taken as 0 and the method goes on as for an empty object.
  const int rc = F_JS_ToUint32(&n, &v);
  RValue_Free(&v);
  *len = RValue_Kind(&n) == VALUE_REAL ? uint32_t(n.val) : 0;
  RValue_Free(&n);
  return rc != JS_PENDING;
}

// The length is a double so that len plus a count of new items, which can exceed 2^32 - 1, arrives
// here without wrapping. The put is told not to throw, yet a setter may still raise, hence the
// check of the flag.
bool setLength(QBObjectBase* object, double length) {
  RValue v;
  RValue_SetReal(&v, length);
  JS_PutValueSlot(object, &v, JS_LengthSlot(), false);
  return !pending();
}

// Appends the text of a value; 1 when it gave no text, 2 when it raised.
int appendText(std::string* out, const RValue* value) {
  // The converted text is held in a temporary and freed on each outcome; out changes only when the
  // conversion is done, so a failed element adds nothing.
  RValue text;
  RValue_InitUnset(&text);
  const int rc = F_JS_ToString(&text, value);
  if (rc == JS_DONE) {
    const char* t = RValue_GetText(&text);
    if (t != nullptr) out->append(t);
  }
  RValue_Free(&text);
  return rc;
}

// Called after an append, so a text can pass the limit by one element before the RangeError is
// raised. The caller must then stop without using it.
bool textTooLong(const std::string& text) {
  if (text.size() <= kTextLimit) return false;
  JS_ThrowRangeError("NoMessage");
  return true;
}

// Null comes back with TypeError already raised, so callers simply return.
QBObjectBase* requireObject(CInstance* self) {
  QBObjectBase* object = selfObject(self);
  if (object == nullptr) JS_ThrowTypeError("NoMessage");
  return object;
}

// Store methods need an Array; anything else raises TypeError.
QBObjectBase* requireStore(CInstance* self) {
  // Unlike requireObject, this hands back the store and not the object. The pointer is good until
  // script runs; after that the methods fetch it again from self.
  QBObjectBase* object = selfObject(self);
  QBObjectBase* store = JS_IsArray(object) ? JS_ArrayStore(object) : nullptr;
  if (store == nullptr) JS_ThrowTypeError("NoMessage");
  return store;
}

// Leaves in result a new Array built without initial elements; capacity is a request for room.
void newArray(RValue* result, int capacity) {
  RValue_Free(result);
  RValue_InitUnset(result);
  JS_CreateArray(result, nullptr, nullptr, capacity, nullptr);
}

// --- Generic methods ------------------------------------------------------

void joinWith(RValue* result, QBObjectBase* object, const std::string& separator, bool locale) {
  uint32_t len;
  if (!lengthOf(object, &len)) return;
  const Elements e{object};
  std::string out;
  bool previousUnset = false;
  RValue element;
  RValue_InitUnset(&element);
  for (uint32_t i = 0; i < len; ++i) {
    // A hole also drops the separator that would follow it, while undefined and null do not: 1,
    // hole, 3 joined with a comma gives "1,3", but 1, undefined, 3 gives "1,,3".
    if (i > 0 && !previousUnset) out += separator;
    if (!e.get(i, &element)) break;
    const uint32_t k = RValue_Kind(&element);
    previousUnset = k == VALUE_UNSET;
    if (k == VALUE_UNSET || k == VALUE_UNDEFINED || k == VALUE_NULL) continue;
    if (locale) {
      RValue boxed;
      RValue_InitUnset(&boxed);
      // A primitive has to be boxed so that toLocaleString can be looked up on an object and
      // called with that object as self.
      if (F_JS_ToObject(&boxed, &element) != JS_DONE) {
        RValue_Free(&boxed);
        JS_ThrowTypeError("Array.toLocaleString : toString on element caused exception");
        break;
      }
      RValue method;
      RValue_InitUnset(&method);
      const bool ok = JS_GetValue(boxed.pObj, &method, "toLocaleString") != JS_PENDING;
      // When toLocaleString is no function the element adds no text, and the loop goes on with the
      // next one.
      if (ok && isFunctionValue(&method)) {
        RValue text;
        RValue_SetUndefined(&text);
        JS_Call(reinterpret_cast<CInstance*>(boxed.pObj), &text, static_cast<CScriptRef*>(method.pObj), 0, nullptr);
        if (!pending()) appendText(&out, &text);
        RValue_Free(&text);
      }
      RValue_Free(&method);
      RValue_Free(&boxed);
      if (pending()) break;
    } else {
      const int rc = appendText(&out, &element);
      if (rc == JS_CANNOT) JS_ThrowTypeError("Array.join : toString on element caused exception");
      // appendText leaves no exception behind for JS_CANNOT, so the TypeError is raised above
      // first; for JS_PENDING the script's own exception stands. Both end the loop.
      if (rc != JS_DONE) break;
    }
    if (textTooLong(out)) break;
  }
  RValue_Free(&element);
  // All the breaks in the loop come with an exception pending, so this one test keeps a partial
  // text out of result.
  if (pending()) return;
  if (len > 0 && !previousUnset && textTooLong(out)) return;
  setText(result, out);
}

void F_Array_join(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  QBObjectBase* object = requireObject(self);
  if (object == nullptr) return;
  std::string separator = ",";
  if (argc > 0) {
    separator.clear();
    // The separator is converted before the length is read, so script in its toString runs first
    // and joinWith sees the object as it is afterwards.
    const int rc = appendText(&separator, &args[0]);
    if (rc == JS_CANNOT) JS_ThrowTypeError("Array.join : toString on seperator caused exception");
    if (rc != JS_DONE) return;
  }
  joinWith(result, object, separator, false);
}

void F_Array_toLocaleString(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  if (QBObjectBase* object = requireObject(self)) joinWith(result, object, ",", true);
}

void F_Array_toString(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  QBObjectBase* object = requireObject(self);
  if (object == nullptr) return;
  RValue join;
  RValue_InitUnset(&join);
  // join is looked up on the object at each call, so a replaced or own join decides the text.
  // Without a callable one the class text is given, for example for an object that merely borrowed
  // this method.
  if (JS_GetValue(object, &join, "join") == JS_PENDING) {
    RValue_Free(&join);
    return;
  }
  if (isFunctionValue(&join)) {
    JS_Call(self, result, static_cast<CScriptRef*>(join.pObj), 0, nullptr);
  } else {
    JS_ObjectClassText(result, object);
  }
  RValue_Free(&join);
}

void F_Array_pop(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  QBObjectBase* object = requireObject(self);
  if (object == nullptr) return;
  uint32_t len;
  if (!lengthOf(object, &len)) return;
  // Undefined is put in place before the empty test, so an empty object answers undefined; its
  // length is not written.
  setUndefined(result);
  if (len == 0) return;
  const Elements e{object};
  if (!e.get(len - 1, result)) return;
  if (RValue_Kind(result) == VALUE_UNSET) RValue_SetUndefined(result);
  // The element is removed before the length is lowered, and when the removal raises the length
  // stays as it was.
  if (e.remove(len - 1)) setLength(object, len - 1);
}

void F_Array_push(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  QBObjectBase* object = requireObject(self);
  if (object == nullptr) return;
  // The common one-value push on an Array goes straight to the store at its used length, with no
  // read or write of the "length" property. If the store refuses the element, result is left
  // alone.
  if (argc == 1 && JS_IsArray(object)) {
    if (QBObjectBase* store = JS_ArrayStore(object)) {
      if (JS_ArrayStoreSet(store, uint32_t(store->m_slotCount), &args[0])) setNumber(result, store->m_slotCount);
      return;
    }
  }
  uint32_t len;
  if (!lengthOf(object, &len)) return;
  const Elements e{object};
  for (int k = 0; k < argc; ++k) {
    // The index is summed in 64 bits: with len 4294967295 the second value goes to 4294967296, a
    // plain property name, and does not wrap round to element 0.
    if (!e.put(uint64_t(len) + uint64_t(k), &args[k])) return;
  }
  const double count = double(len) + double(argc);
  if (setLength(object, count)) setNumber(result, count);
}

// Pairs are swapped from both ends towards the middle, so holes move with the elements: a side
// that is missing makes the other side missing after the move. With len 5 the pairs are 0-4 and
// 1-3, and element 2 is not touched.
void F_Array_reverse(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  QBObjectBase* object = requireObject(self);
  if (object == nullptr) return;
  uint32_t len;
  if (!lengthOf(object, &len)) return;
  const Elements e{object};
  RValue lower, upper;
  RValue_InitUnset(&lower);
  RValue_InitUnset(&upper);
  for (uint32_t lo = 0; lo < len / 2; ++lo) {
    const uint32_t hi = len - 1 - lo;
    // Both presence tests come before either read, because a getter run by get could add or remove
    // the other element.
    const bool hasLower = e.exists(lo);
    const bool hasUpper = e.exists(hi);
    bool ok = true;
    if (hasLower) ok = e.get(lo, &lower);
    if (ok && hasUpper) ok = e.get(hi, &upper);
    // Both values were copied out above, so the first put cannot destroy the value the second one
    // needs.
    if (ok && hasLower && hasUpper) {
      ok = e.put(lo, &upper) && e.put(hi, &lower);
    } else if (ok && hasLower) {
      ok = e.put(hi, &lower) && e.remove(lo);
    } else if (ok && hasUpper) {
      ok = e.put(lo, &upper) && e.remove(hi);
    }
    if (!ok) break;
  }
  RValue_Free(&lower);
  RValue_Free(&upper);
  if (!pending()) setObject(result, object);
}

// The language gives undefined for an empty array; the caller's prepared
// value (a number 0 from the call instruction) would be a wrong answer.
void F_Array_shift(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  QBObjectBase* object = requireObject(self);
  if (object == nullptr) return;
  uint32_t len;
  if (!lengthOf(object, &len)) return;
  setUndefined(result);
  if (len == 0) {
    setLength(object, 0);
    return;
  }
  const Elements e{object};
  if (!e.get(0, result)) return;
  if (RValue_Kind(result) == VALUE_UNSET) RValue_SetUndefined(result);
  RValue v;
  RValue_InitUnset(&v);
  bool ok = true;
  for (uint32_t i = 1; i < len && ok; ++i) {
    // Going upwards, element i is read before the next step overwrites it. A missing element is
    // carried down as a removal, so 1, hole, 3 becomes hole, 3 and not 1, 3.
    ok = e.exists(i) ? e.get(i, &v) && e.put(i - 1, &v) : e.remove(i - 1);
  }
  RValue_Free(&v);
  // After the move the last element stands twice, at len - 2 and len - 1; the upper one goes
  // before the length is lowered.
  if (ok && e.remove(len - 1)) setLength(object, len - 1);
}

// What slice and splice read first: this object, its length and the two
// numeric arguments (0 when not given); false after an error.
bool rangeArgs(CInstance* self, int argc, RValue* args, QBObjectBase** object, uint32_t* len, int32_t* first,
               int32_t* second) {
  *object = requireObject(self);
  *first = *second = 0;
  // The order of the tests is the order in which script may run: the length first, then each
  // argument. The chain stops at the first one that raises, so a later conversion does not run
  // after an exception.
  return *object != nullptr && lengthOf(*object, len) && (argc < 1 || argInt(&args[0], first)) &&
         (argc < 2 || argInt(&args[1], second));
}

void F_Array_slice(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  QBObjectBase* object;
  uint32_t len;
  int32_t s, t;
  if (!rangeArgs(self, argc, args, &object, &len, &s, &t)) return;
  const uint32_t start = argc > 0 ? relativeIndex(s, len) : 0;
  // A missing end means the whole length, which is why argc is tested and not the 0 that rangeArgs
  // leaves. With len 5, slice(-2) covers 3 and 4; when start is not below end the loop does not
  // run and the new array stays empty.
  const uint32_t end = argc > 1 ? relativeIndex(t, len) : len;
  RValue a;
  RValue_InitUnset(&a);
  newArray(&a, 0);
  const Elements e{object};
  RValue v;
  RValue_InitUnset(&v);
  for (uint32_t k = start; k < end; ++k) {
    // Missing elements are not defined in the new array, and since the target index is k - start
    // those after them keep their distance.
    if (!e.exists(k)) continue;
    if (!e.get(k, &v)) break;
    JS_DefineIndexFast(a.pObj, k - start, &v);
    if (pending()) break;
  }
  RValue_Free(&v);
  setObject(result, a.pObj);
}

void F_Array_splice(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  QBObjectBase* object;
  uint32_t len;
  int32_t s, c;
  if (!rangeArgs(self, argc, args, &object, &len, &s, &c)) return;
  // The count is limited to what lies behind start: with len 5, splice(3, 10) removes min(10, 2) =
  // 2 elements, and a negative count removes none.
  const uint32_t start = relativeIndex(s, len);
  // splice(start) removes everything from start on; splice() nothing.
  const uint32_t count = argc == 0 ? 0 : argc == 1 ? len - start : std::min<uint32_t>(uint32_t(std::max(c, 0)), len - start);
  const uint32_t items = argc > 2 ? uint32_t(argc - 2) : 0;
  RValue a;
  RValue_InitUnset(&a);
  newArray(&a, 0);
  // result holds the array of removed elements before any element is read, so it is filled in
  // place and needs no further step at the end.
  setObject(result, a.pObj);
  const Elements e{object};
  RValue v;
  RValue_InitUnset(&v);
  bool ok = true;
  for (uint32_t j = 0; j < count && ok; ++j) {
    if (!e.exists(start + j)) continue;
    ok = e.get(start + j, &v);
    if (ok) JS_DefineIndexFast(a.pObj, j, &v);
    ok = ok && !pending();
  }
  // Carries one element, or its absence, from one index to another. v is shared by the calls and
  // by the loop above; get releases its old content each time.
  auto move = [&](uint64_t from, uint64_t to) { return e.exists(from) ? e.get(from, &v) && e.put(to, &v) : e.remove(to); };
  if (items < count) {
    // A shrinking splice moves the tail down and so goes upwards, reading each element before it
    // is overwritten. With len 5, start 1, count 2 and one new item, 3 goes to 2 and 4 goes to 3.
    for (uint64_t k = uint64_t(start) + count; k < len && ok; ++k) ok = move(k, k - count + items);
    // The places the tail has left are then deleted from the top: in the example with len 5 that
    // is index 4, and the length becomes 4.
    for (uint64_t k = len; k > uint64_t(len) - count + items && ok; --k) ok = e.remove(k - 1);
  } else if (items > count) {
    // A growing splice moves the tail up, so it starts at the end to keep from overwriting
    // elements not yet moved. With len 4, start 1, count 1 and three items, 3 goes to 5 and then 2
    // goes to 4. k is signed so that the loop can end at -1 when start is 0.
    for (int64_t k = int64_t(len) - count - 1; k >= int64_t(start) && ok; --k) ok = move(uint64_t(k) + count, uint64_t(k) + items);
  }
  // The new items are written last, once the gap of exactly that many places is open.
  for (uint32_t j = 0; j < items && ok; ++j) ok = e.put(uint64_t(start) + j, &args[2 + j]);
  RValue_Free(&v);
  if (ok) setLength(object, double(len) - count + items);
}

void F_Array_concat(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  QBObjectBase* object = requireObject(self);
  if (object == nullptr) return;
  RValue a;
  RValue_InitUnset(&a);
  newArray(&a, 0);
  setObject(result, a.pObj);
  QBObjectBase* target = JS_ArrayStore(a.pObj);
  uint32_t n = 0;
  const RValue selfValue = JS_ObjectValue(object);
  // Item -1 stands for this object itself, which is treated by the same rules as the arguments
  // that follow it.
  for (int item = -1; item < argc; ++item) {
    const RValue* value = item < 0 ? &selfValue : &args[item];
    QBObjectBase* store =
        RValue_Kind(value) == VALUE_OBJECT && JS_IsArray(value->pObj) ? JS_ArrayStore(value->pObj) : nullptr;
    if (store != nullptr) {
      for (uint32_t i = 0; i < uint32_t(store->m_slotCount); ++i) {
        // A hole is passed over without advancing n, so the elements after it close up: 1, hole, 3
        // adds two elements.
        if (RValue_Kind(&store->m_slots[i]) == VALUE_UNSET) continue;
        RValue copy;
        RValue_Copy(&copy, &store->m_slots[i]);  // the target may be this very store
        const bool stored = JS_ArrayStoreSet(target, n++, &copy);
        RValue_Free(&copy);
        if (!stored) return;
      }
      continue;
    }
    RValue text;
    RValue_InitUnset(&text);
    // Anything that is not an Array, this object included, is added as a single element holding
    // its text.
    const int rc = F_JS_ToString(&text, value);
    if (rc == JS_DONE) JS_ArrayStoreSet(target, n++, &text);
    RValue_Free(&text);
    if (rc == JS_CANNOT) JS_ThrowTypeError("Array.concat : toString on element caused exception");
    if (rc != JS_DONE || pending()) return;
  }
}

// --- Store methods ----------------------------------------------------------

void F_Array_indexOf(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  QBObjectBase* store = requireStore(self);
  if (store == nullptr) return;
  RValue undefined;
  RValue_SetUndefined(&undefined);
  const RValue* wanted = argc > 0 ? &args[0] : &undefined;
  int32_t from = 0;
  if (argc > 1 && !argInt(&args[1], &from)) return;
  setNumber(result, -1);
  // Converting the start may have run script that replaced or shortened the store, so the pointer
  // from requireStore is not used past this point.
  store = JS_ArrayStore(selfObject(self));
  if (store == nullptr || from < 0) return;
  for (uint32_t i = uint32_t(from); i < uint32_t(store->m_slotCount); ++i) {
    if (JS_StrictEquals(&store->m_slots[i], wanted)) {
      setNumber(result, i);
      return;
    }
  }
}

void F_Array_lastIndexOf(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  QBObjectBase* store = requireStore(self);
  if (store == nullptr) return;
  RValue undefined;
  RValue_SetUndefined(&undefined);
  const RValue* wanted = argc > 0 ? &args[0] : &undefined;
  // The default start is the last element; for an empty array that is -1, which ends the search
  // below with the -1 already in result.
  int32_t from = store->m_slotCount - 1;
  if (argc > 1 && !argInt(&args[1], &from)) return;
  setNumber(result, -1);
  store = JS_ArrayStore(selfObject(self));
  if (store == nullptr || from < 0) return;
  // Cuts a start past the end, and also covers an array that the conversion of the argument has
  // shortened. i is 64-bit and signed so that the loop stops after index 0.
  const int64_t last = std::min<int64_t>(from, int64_t(store->m_slotCount) - 1);
  for (int64_t i = last; i >= 0; --i) {
    if (JS_StrictEquals(&store->m_slots[i], wanted)) {
      setNumber(result, double(i));
      return;
    }
  }
}

void F_Array_unshift(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  QBObjectBase* store = requireStore(self);
  if (store == nullptr) return;
  const uint64_t used = uint32_t(store->m_slotCount);
  const uint64_t count = used + uint64_t(std::max(argc, 0));
  // With nothing to add the store is left untouched and the current length is the answer.
  if (argc <= 0) {
    setNumber(result, double(count));
    return;
  }
  // Checked before the store is resized, so a RangeError leaves the array as it was.
  if (count > JS_ARRAY_STORE_LIMIT) {
    JS_ThrowRangeError("NoMessage");
    return;
  }
  // One resize to the exact length and one block move of the old elements
  // (their references move with them).
  store->m_slots = static_cast<RValue*>(QB_REALLOC(store->m_slots, uint32_t(count) * 16u));
  // The ranges may overlap, so memmove is required. With 3 elements and 2 arguments, slots 0 to 2
  // go to 2 to 4 and slots 0 and 1 take the arguments.
  std::memmove(static_cast<void*>(store->m_slots + argc), store->m_slots, size_t(used) * 16);
  for (int i = 0; i < argc; ++i) {
    // These slots still hold the bits of elements whose references now belong to the moved copies.
    // They are marked unset without being freed; a free would release references the moved
    // elements still use.
    RValue_InitUnset(&store->m_slots[i]);
    JS_StoreInto(store, &store->m_slots[i], &args[i]);
    store->m_slots[i].flags = JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE;
  }
  store->m_slotCount = store->m_slotCapacity = int32_t(count);
  setNumber(result, double(count));
}

enum class Walk { Every, Some, ForEach, Map, Filter };

// The self of a callback's calls: an object argument, a primitive made an
// object, or none.
CInstance* callbackSelf(int argc, RValue* args) {
  if (argc < 2) return nullptr;
  RValue boxed;
  RValue_InitUnset(&boxed);
  CInstance* self = nullptr;
  if (F_JS_ToObject(&boxed, &args[1]) == JS_DONE && RValue_Kind(&boxed) == VALUE_OBJECT) {
    self = reinterpret_cast<CInstance*>(boxed.pObj);
  }
  RValue_Free(&boxed);
  return self;
}

// The shared body of every, some, forEach, map and filter: walk picks the starting result, what is
// kept of each callback answer and whether the loop may end early. The store is fetched anew for
// each element because the callback may change the array.
void callbackMethod(Walk walk, const char* name, RValue* result, CInstance* self, int argc, RValue* args) {
  QBObjectBase* store = requireStore(self);
  if (store == nullptr) return;
  if (argc < 1 || !isFunctionValue(&args[0])) {
    JS_ThrowTypeError((std::string("Could not call comparison function from Array.prototype.") + name).c_str());
    return;
  }
  auto* fn = static_cast<CScriptRef*>(args[0].pObj);
  CInstance* thisArg = callbackSelf(argc, args);
  QBObjectBase* array = selfObject(self);
  QBObjectBase* made = nullptr;
  // The result's store: no script holds the result before the method
  // returns, so its store record stays the one made here.
  QBObjectBase* madeStore = nullptr;
  if (walk == Walk::Map || walk == Walk::Filter) {
    RValue a;
    RValue_InitUnset(&a);
    newArray(&a, 0);
    made = a.pObj;
    // This store is held for the whole walk and filled through JS_ArrayAppend. After
    // JS_ArrayBeginAppends nothing else may reach it until JS_ArrayEndAppends closes the room it
    // reserved.
    madeStore = JS_ArrayStore(made);
    // Room for every element at once: the result never has more.
    JS_ArrayBeginAppends(madeStore, uint32_t(store->m_slotCount));
  }
  // The starting value is also the answer when no callback runs: an empty array gives true for
  // every and false for some.
  switch (walk) {
    case Walk::Every: setBool(result, true); break;
    case Walk::Some: setBool(result, false); break;
    case Walk::ForEach: setUndefined(result); break;
    default: setObject(result, made); break;
  }
  // The number of steps is fixed before the first call, so elements pushed by the callback are not
  // visited. It equals the reserved capacity, and as a step appends at most one element the room
  // suffices.
  const uint32_t len = uint32_t(store->m_slotCount);
  RValue hole;
  RValue_InitUnset(&hole);
  for (uint32_t i = 0; i < len; ++i) {
    store = JS_ArrayStore(array);
    if (store == nullptr || i >= uint32_t(store->m_slotCount) || RValue_Kind(&store->m_slots[i]) == VALUE_UNSET) {
      // Without this the later results would slide down: for 1, hole, 3 the answer for index 2 has
      // to land at index 2 of the new array.
      if (walk == Walk::Map) JS_ArrayAppend(madeStore, &hole);  // at i: map appends every index
      continue;
    }
    RValue argv[3];
    // The element is copied because the callback may overwrite or remove it from the array; filter
    // then keeps this copy, the value the callback was given.
    RValue_Copy(&argv[0], &store->m_slots[i]);
    RValue_SetReal(&argv[1], i);
    argv[2] = JS_ObjectValue(store);
    RValue r;
    RValue_SetUndefined(&r);
    JS_Call(thisArg, &r, fn, 3, argv);
    // The answer is turned into a truth value only when the call did not raise, as r means nothing
    // after an exception.
    const bool truth = !pending() && JS_ToBoolean(&r);
    if (!pending()) {
      if (walk == Walk::Map) {
        JS_ArrayAppend(madeStore, &r);
      } else if (walk == Walk::Filter && truth) {
        JS_ArrayAppend(madeStore, &argv[0]);
      }
    }
    RValue_Free(&argv[0]);
    RValue_Free(&r);
    if (pending()) break;
    if (walk == Walk::Every && !truth) {
      setBool(result, false);
      // Leaving early is fine for every and some because they have no store with appends open; map
      // and filter must reach the end of the function.
      return;
    }
    if (walk == Walk::Some && truth) {
      setBool(result, true);
      return;
    }
  }
  // Also reached when a callback raised, since the loop breaks and does not return. filter may
  // have kept few elements, so it gives spare room back; map added one for each index and does not
  // trim.
  if (madeStore != nullptr) JS_ArrayEndAppends(madeStore, walk == Walk::Filter);
}

void F_Array_every(RValue* r, CInstance* s, CInstance*, int n, RValue* a) { callbackMethod(Walk::Every, "every", r, s, n, a); }
void F_Array_some(RValue* r, CInstance* s, CInstance*, int n, RValue* a) { callbackMethod(Walk::Some, "some", r, s, n, a); }
void F_Array_forEach(RValue* r, CInstance* s, CInstance*, int n, RValue* a) {
  callbackMethod(Walk::ForEach, "forEach", r, s, n, a);
}
void F_Array_map(RValue* r, CInstance* s, CInstance*, int n, RValue* a) { callbackMethod(Walk::Map, "map", r, s, n, a); }
void F_Array_filter(RValue* r, CInstance* s, CInstance*, int n, RValue* a) {
  callbackMethod(Walk::Filter, "filter", r, s, n, a);
}

void reduceMethod(bool right, RValue* result, CInstance* self, int argc, RValue* args) {
  QBObjectBase* store = requireStore(self);
  if (store == nullptr) return;
  if (argc < 1 || !isFunctionValue(&args[0])) {
    JS_ThrowTypeError(right ? "Could not call comparison function from Array.prototype.reduceRight"
                            : "Could not call comparison function from Array.prototype.reduce");
    return;
  }
  auto* fn = static_cast<CScriptRef*>(args[0].pObj);
  QBObjectBase* array = selfObject(self);
  // Held in 64 signed bits so that the walk from the right can step below 0 and the comparison
  // ends it.
  const int64_t len = uint32_t(store->m_slotCount);
  RValue acc;
  int64_t i;
  if (argc >= 2) {
    RValue_Copy(&acc, &args[1]);
    // With a starting value the walk covers all elements, and on an empty array that value is the
    // result with no call made.
    i = right ? len - 1 : 0;
  } else {
    if (len == 0) {
      JS_ThrowTypeError("NoMessage");
      return;
    }
    // Without a starting value the first element in walking order becomes the accumulator and the
    // walk begins at its neighbour: for 1, 2, 3 from the right, acc is 3 and the calls are for
    // indexes 1 and 0.
    RValue_Copy(&acc, &store->m_slots[right ? len - 1 : 0]);
    i = right ? len - 2 : 1;
  }
  for (; right ? i >= 0 : i < len; i += right ? -1 : 1) {
    store = JS_ArrayStore(array);
    if (store == nullptr || i >= int64_t(uint32_t(store->m_slotCount)) ||
        RValue_Kind(&store->m_slots[i]) == VALUE_UNSET) {
      continue;
    }
    RValue argv[3];
    argv[0] = acc;  // handed over: the call's result replaces it
    RValue_Copy(&argv[1], &store->m_slots[i]);
    RValue_SetReal(&argv[2], double(i));
    RValue r;
    RValue_SetUndefined(&r);
    JS_Call(nullptr, &r, fn, 3, argv);
    RValue_Free(&argv[0]);
    RValue_Free(&argv[1]);
    // r's reference passes to acc, so r is not freed here. The old accumulator was released
    // through argv[0] and must not be freed a second time.
    acc = r;
    if (pending()) break;
  }
  // acc is moved into result, reference included, and for that reason is not freed afterwards.
  RValue_Free(result);
  *result = acc;
}

void F_Array_reduce(RValue* r, CInstance* s, CInstance*, int n, RValue* a) { reduceMethod(false, r, s, n, a); }
void F_Array_reduceRight(RValue* r, CInstance* s, CInstance*, int n, RValue* a) { reduceMethod(true, r, s, n, a); }

// --- sort ---------------------------------------------------------------------

// Sorts a copy of the elements with a merge sort: at most n log n
// comparisons whatever the comparison answers, no recursion deeper than
// log n, and a comparison that pushes, pops or empties the array cannot
// reach a freed slot. The copy is written back only when the whole sort
// finished; a failed comparison leaves the array as it was.
class Sorter {
 public:
  // Both pointers are borrowed and must outlive the sorter. A null compare selects ordering by
  // text, and the texts are then prepared before the first comparison.
  Sorter(std::vector<RValue>* values, const RValue* compare) : m_values(values), m_compare(compare) {
    if (m_compare == nullptr) prepareTexts();
  }
  ~Sorter() {
    for (RValue& t : m_texts) RValue_Free(&t);
  }

  // False when a comparison failed (its exception or TypeError raised).
  bool Sort(std::vector<uint32_t>* order) {
    // order is a permutation of indexes into the values and the sort rearranges just that, so the
    // values stay in place and an index also finds its prepared text. After a failure order may
    // hold an index twice and must not be used.
    std::vector<uint32_t> scratch(order->size());
    return sortRange(order->data(), scratch.data(), 0, order->size());
  }

 private:
  std::vector<RValue>* m_values;
  const RValue* m_compare;
  std::vector<RValue> m_texts;  // texts of primitives, unset for objects

  // Primitives convert without side effects, so their texts are made once.
  void prepareTexts() {
    m_texts.resize(m_values->size());
    for (size_t i = 0; i < m_values->size(); ++i) {
      RValue_InitUnset(&m_texts[i]);
      const RValue* v = &(*m_values)[i];
      // Objects stay unset because their toString may run script and is called when they are
      // compared. undefined needs no text, as compare places it without one.
      if (RValue_Kind(v) != VALUE_OBJECT && RValue_Kind(v) != VALUE_UNDEFINED) F_JS_ToString(&m_texts[i], v);
    }
  }

  // *order < 0 when a sorts before b; false when the comparison failed.
  bool compare(uint32_t a, uint32_t b, int* order) {
    const RValue* x = &(*m_values)[a];
    const RValue* y = &(*m_values)[b];
    if (m_compare != nullptr) {
      RValue argv[2];
      // The callback gets its own references to both values, released right after the call.
      RValue_Copy(&argv[0], x);
      RValue_Copy(&argv[1], y);
      RValue r;
      RValue_SetUndefined(&r);
      JS_Call(nullptr, &r, static_cast<CScriptRef*>(m_compare->pObj), 2, argv);
      RValue_Free(&argv[0]);
      RValue_Free(&argv[1]);
      RValue n;
      RValue_InitUnset(&n);
      // After an exception the answer is not converted, since that could run more script while the
      // exception is pending.
      const int rc = pending() ? JS_PENDING : F_JS_ToNumber(&n, &r);
      RValue_Free(&r);
      const double d = RValue_Kind(&n) == VALUE_REAL ? std::trunc(n.val) : 0.0;
      RValue_Free(&n);
      if (rc != JS_DONE || pending()) {
        if (rc == JS_CANNOT) JS_ThrowTypeError("NoMessage");
        return false;
      }
      *order = d < 0.0 ? -1 : d > 0.0 ? 1 : 0;  // NaN and (-1, 1) are equal
      return true;
    }
    // undefined goes behind all other values in the order by text. Two of them also give 1, which
    // the sort treats like a tie, so they keep their places.
    if (RValue_Kind(x) == VALUE_UNDEFINED) {
      *order = 1;
      return true;
    }
    if (RValue_Kind(y) == VALUE_UNDEFINED) {
      *order = -1;
      return true;
    }
    RValue tx, ty;
    RValue_InitUnset(&tx);
    RValue_InitUnset(&ty);
    bool ok = textOf(a, &tx) && textOf(b, &ty);
    if (ok) {
      const char* s = RValue_GetText(&tx);
      const char* t = RValue_GetText(&ty);
      // The order is that of the bytes of the texts, not of numbers: "10" comes before "9". A null
      // text counts as empty.
      const int c = std::strcmp(s != nullptr ? s : "", t != nullptr ? t : "");
      *order = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    RValue_Free(&tx);
    RValue_Free(&ty);
    return ok;
  }

  bool textOf(uint32_t i, RValue* out) {
    // Everything without a prepared string is converted at each comparison, objects in particular,
    // and may raise.
    if (RValue_Kind(&m_texts[i]) == VALUE_STRING) {
      RValue_Copy(out, &m_texts[i]);
      return true;
    }
    const int rc = F_JS_ToString(out, &(*m_values)[i]);
    if (rc == JS_CANNOT) JS_ThrowTypeError("Could not convert array entry to string in call to Array.prototype.sort.");
    return rc == JS_DONE;
  }

  bool sortRange(uint32_t* order, uint32_t* scratch, size_t lo, size_t hi) {
    int c = 0;
    // lo is included and hi is not. Ranges of up to 8 are sorted by insertion, which also ends the
    // recursion and covers empty and single-element ranges; 9 elements split into 4 and 5.
    if (hi - lo <= 8) {
      for (size_t i = lo + 1; i < hi; ++i) {
        const uint32_t x = order[i];
        size_t j = i;
        for (; j > lo; --j) {
          if (!compare(x, order[j - 1], &c)) return false;
          // Stopping at equality leaves equal elements in the order they came in.
          if (c >= 0) break;
          order[j] = order[j - 1];
        }
        order[j] = x;
      }
      return true;
    }
    const size_t mid = lo + (hi - lo) / 2;
    if (!sortRange(order, scratch, lo, mid) || !sortRange(order, scratch, mid, hi)) return false;
    // One comparison across the seam shows whether the sorted halves already follow each other,
    // which spares the merge for input that is in order.
    if (!compare(order[mid], order[mid - 1], &c)) return false;
    if (c >= 0) return true;  // already in order
    size_t i = lo, j = mid, k = lo;
    while (i < mid && j < hi) {
      if (!compare(order[j], order[i], &c)) return false;
      // The right half goes first only when strictly smaller. Taking the left one on a tie keeps
      // the sort stable.
      scratch[k++] = c < 0 ? order[j++] : order[i++];
    }
    while (i < mid) scratch[k++] = order[i++];
    while (j < hi) scratch[k++] = order[j++];
    std::copy(scratch + lo, scratch + hi, order + lo);
    return true;
  }
};

void F_Array_sort(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  QBObjectBase* store = requireStore(self);
  if (store == nullptr) return;
  if (argc > 0 && !isFunctionValue(&args[0])) {
    JS_ThrowTypeError("Could not call comparison function from Array.prototype.sort");
    return;
  }
  QBObjectBase* array = selfObject(self);
  const uint32_t n = uint32_t(store->m_slotCount);
  std::vector<RValue> values(n);
  for (uint32_t i = 0; i < n; ++i) {
    RValue_Copy(&values[i], &store->m_slots[i]);
    // The attribute flags are copied with the value, so they follow an element to its new place
    // when it is written back.
    values[i].flags = store->m_slots[i].flags;
  }
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  bool sorted;
  {
    Sorter sorter(&values, argc > 0 ? &args[0] : nullptr);
    sorted = sorter.Sort(&order);
  }
  // A comparison may have replaced the store, so it is fetched again before writing.
  store = JS_ArrayStore(array);
  if (sorted && store != nullptr) {
    // Exactly the n elements copied at the start are written. If a comparison emptied the array
    // they come back, and elements it pushed beyond n stay behind them.
    for (uint32_t k = 0; k < n; ++k) {
      const RValue* v = &values[order[k]];
      if (!JS_ArrayStoreSet(store, k, v)) break;
      store->m_slots[k].flags = RValue_Kind(v) == VALUE_UNSET ? 0 : v->flags;
    }
  }
  for (RValue& v : values) RValue_Free(&v);
  if (!pending()) setObject(result, array);
}

}  // namespace

void JS_ObjectClassText(RValue* result, QBObjectBase* object) {
  RValue method;
  RValue_InitUnset(&method);
  // toString is read from Object.prototype itself and not through the object, because an Array
  // would find its own toString there, which comes back here when join is not callable and would
  // loop without end.
  if (g_JSObjectPrototype != nullptr) JS_GetOwnProperty(g_JSObjectPrototype, &method, "toString");
  if (isFunctionValue(&method)) {
    JS_Call(reinterpret_cast<CInstance*>(object), result, static_cast<CScriptRef*>(method.pObj), 0, nullptr);
  } else {
    setText(result, std::string("[object ") + (object->m_className != nullptr ? object->m_className : "Object") + "]");
  }
  RValue_Free(&method);
}

void JS_AddArrayMethods(QBObjectBase* proto) {
  const struct {
    const char* name;
    Handler handler;
    int length;
  } kMethods[] = {
      {"toString", F_Array_toString, 0}, {"toLocaleString", F_Array_toLocaleString, 0},
      {"concat", F_Array_concat, 1},     {"join", F_Array_join, 0},
      {"pop", F_Array_pop, 0},           {"push", F_Array_push, 1},
      {"reverse", F_Array_reverse, 0},   {"shift", F_Array_shift, 0},
      {"slice", F_Array_slice, 2},       {"sort", F_Array_sort, 1},
      {"splice", F_Array_splice, 2},     {"unshift", F_Array_unshift, 1},
      {"indexOf", F_Array_indexOf, 1},   {"lastIndexOf", F_Array_lastIndexOf, 1},
      {"every", F_Array_every, 1},       {"some", F_Array_some, 1},
      {"forEach", F_Array_forEach, 1},   {"map", F_Array_map, 1},
      {"filter", F_Array_filter, 1},     {"reduce", F_Array_reduce, 1},
      {"reduceRight", F_Array_reduceRight, 1},
  };
  for (const auto& m : kMethods) {
    // The attributes leave the methods open to replacement and removal by script; F_Array_toString
    // relies on that by looking join up anew on each call.
    JS_SetOwnObject(proto, m.name, JS_CreateNativeFunction(m.handler, m.length, false),
                    JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE);
  }
}
