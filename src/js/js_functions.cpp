// Function objects: calls of script and native functions from native code,
// getters and setters, the Arguments object, instanceof and new, the native
// function factories, and call.v of compiled code.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "base/mem_alloc.h"
#include "js/js_array_internal.h"
#include "js/js_internal.h"
#include "js/js_number.h"
#include "js/js_runtime.h"
#include "js/js_string_internal.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/error.h"
#include "vm/interpreter.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/scripts.h"
#include "vm/variables.h"
#include "vm/vm_calls.h"
#include "vm/vm_number_routine_call.h"

namespace {

// Past this many elements a store into an Arguments object is refused
// (a name such as "4000000000" must not grow the store to it).
constexpr uint64_t kArgumentsStoreLimit = 65536;

int s_nested = 0;

CCode* codeOf(const CScriptRef* fn) {
  if (fn->m_code != nullptr) return static_cast<CCode*>(fn->m_code);
  const auto* script = static_cast<const CScript*>(fn->m_script);
  return script != nullptr ? script->m_code : nullptr;
}

// The function's "length" read through its get-own-property hook, as a
// count (0 when it is no number).
[[gnu::noinline]] int lengthThroughHook(CScriptRef* fn) {
  RValue v;
  RValue_InitUnset(&v);
  JS_GetOwnPropertySlot(fn, &v, JS_LengthSlot());
  int n = 0;
  if (RValue_Kind(&v) == VALUE_REAL && v.val > 0 && v.val < 65536) n = int(v.val);
  RValue_Free(&v);
  return n;
}

// The value node of the function's own "length" in its property map, kept
// in the record when found (see CScriptRef::m_lengthNode); null when the
// map has none.
[[gnu::noinline]] const RValue* findLengthNode(CScriptRef* fn, int32_t slot) {
  RValue* node = Variable_FindSlotValue(fn, slot);
  if (node != nullptr) {
    fn->m_lengthNode = node;
    fn->m_lengthNodeSlot = slot;
  }
  return node;
}

// The function's "length" as a count (0 when it is no number) into *length
// when its own slot gives it without the get-own-property hook: the slot
// read directly when that copies nothing but a number; without a slot
// array the slot is the map's node, kept in the record. False, *length
// untouched, when only the hook can tell.
inline bool ownLength(CScriptRef* fn, int* length) {
  if (fn->m_hooks[0] != reinterpret_cast<void*>(&JS_DefaultGetOwnProperty)) return false;
  const int32_t slot = JS_LengthSlot();
  const RValue* own;
  if (fn->m_slots != nullptr) {
    own = Variable_FindSlotValue(fn, slot);
  } else {
    own = fn->m_lengthNode;
    if (own == nullptr || fn->m_lengthNodeSlot != slot) [[unlikely]] own = findLengthNode(fn, slot);
  }
  if (own == nullptr || RValue_Kind(own) == VALUE_UNSET) {
    *length = 0;
    return true;
  }
  if (RValue_Kind(own) != VALUE_REAL) return false;
  *length = own->val > 0 && own->val < 65536 ? int(own->val) : 0;
  return true;
}

// The function's "length" as a count (0 when it is no number).
inline int lengthOf(CScriptRef* fn) {
  int length;
  if (ownLength(fn, &length)) return length;
  return lengthThroughHook(fn);
}

QBObjectBase* objectOf(const RValue* v) { return RValue_Kind(v) == VALUE_OBJECT ? v->pObj : nullptr; }

inline void profilerPush(int id) {
  if (g_ProfilerActive && g_CodeProfiler.push != nullptr) g_CodeProfiler.push(1, id);
}
inline void profilerPop() {
  if (g_ProfilerActive && g_CodeProfiler.pop != nullptr) g_CodeProfiler.pop();
}

// A locals record for one call of code: as many slots as its own locals (the
// ids its instructions use), not the game's largest count; a code record
// without a count gets the largest. An id past the slots still works, through
// the record's property map.
QBObjectBase* localsFor(const CCode* code) {
  return Locals_Create(code->m_localsCount != 0 ? int32_t(code->m_localsCount) : g_CodeGame.largestLocals);
}

void freeLocalsUnlessKept(QBObjectBase* locals, const CCode* code, bool argumentsKeep) {
  if (locals == nullptr) return;
  const bool keep = (code->m_flags & CODE_FLAG_KEEP_LOCALS) != 0 || (argumentsKeep && (code->m_flags & 1u) != 0) ||
                    (locals->m_flags & OBJECT_FLAG_CAPTURED) != 0;
  if (!keep) ObjectBase_Free(locals);
}

// Runs a script function on a new interpreter entry with self as self and
// other; result receives its return value (undefined when none).
void runScript(CInstance* self, RValue* result, CScriptRef* fn, int argc, RValue* args, bool withArguments) {
  CCode* code = codeOf(fn);
  if (code == nullptr) return;
  if (!JS_EnterNested()) return;
  QBObjectBase* locals = localsFor(code);
  if (QBObjectBase* scope = objectOf(&fn->m_scope)) JS_SetOuterScope(locals, scope);
  const int length = lengthOf(fn);
  // Padded up to "length" (the values borrowed, not owned).
  JS_ArgumentRoom padded(length > argc ? length : 0);
  if (length > argc) {
    RValue* room = padded.Values();
    for (int i = 0; i < argc; ++i) room[i] = args[i];
    for (int i = argc; i < length; ++i) RValue_SetUndefined(&room[i]);
    args = room;
    argc = length;
  }
  if (withArguments && (code->m_flags & CODE_FLAG_ARGUMENTS_OBJECT)) {
    RValue argumentsObject;
    JS_CreateArgumentsObject(&argumentsObject, fn, argc, args, false);
    JS_SetOwn(locals, 0, &argumentsObject, 5);
  }
  profilerPush(int(code->m_index));
  RValue out;
  RValue_SetUndefined(&out);
  VM_ExecuteCode(code, self, self, &out, locals, argc, args, nullptr, 0);
  profilerPop();
  JS_LeaveNested();
  if (VM_PendingException.flag) {
    // The entry was abandoned: what it left on its stack is not a result.
    RValue_SetUndefined(&out);
  }
  if (result != nullptr) {
    RValue_Free(result);
    *result = out;
  } else {
    RValue_Free(&out);
  }
  freeLocalsUnlessKept(locals, code, true);
}

void runNative(CInstance* self, RValue* result, CScriptRef* fn, int argc, RValue* args) {
  RValue scratch;
  RValue_SetUndefined(&scratch);
  RValue* out = result != nullptr ? result : &scratch;
  QBObjectBase* previous =
      g_ObjectRuntime.setCurrentContainer ? g_ObjectRuntime.setCurrentContainer(reinterpret_cast<QBObjectBase*>(self))
                                          : nullptr;
  fn->m_nativeHandler(out, self, self, argc, args);
  if (g_ObjectRuntime.setCurrentContainer) g_ObjectRuntime.setCurrentContainer(previous);
  RValue_Free(&scratch);
}

// A native accessor function's routine, or null.
JS_NativeAccessor accessorRoutine(CScriptRef* fn) {
  const RValue* v = Variable_FindSlotValue(fn, JS_NativeRoutineSlot());
  if (v == nullptr || RValue_Kind(v) != VALUE_PTR) return nullptr;
  return reinterpret_cast<JS_NativeAccessor>(v->ptr);
}

// An accessor half: the function object or null.
CScriptRef* halfOf(const RValue* accessor, int half) {
  if (!JS_IsAccessor(accessor)) return nullptr;
  const RValue* slot = &accessor->pObj->m_slots[half];
  if (RValue_Kind(slot) != VALUE_ACCESSOR || !JS_IsFunction(slot->pObj)) return nullptr;
  return static_cast<CScriptRef*>(slot->pObj);
}

int pendingStatus() { return VM_PendingException.flag ? JS_PENDING : JS_DONE; }

int64_t indexName(const char* name) { return JS_IndexOfName(name); }

QBObjectBase* elementStore(QBObjectBase* object) {
  RValue* v = Variable_FindSlotValue(object, JS_ElementsSlot());
  return v != nullptr ? objectOf(v) : nullptr;
}

}  // namespace

bool JS_IsArgumentsIndex(int32_t slot) { return indexName(JS_SlotName(slot)) >= 0; }

bool JS_EnterNested() {
  if (s_nested >= JS_CALL_DEPTH_LIMIT) {
    JS_ThrowRangeError("NoMessage");
    return false;
  }
  ++s_nested;
  return true;
}
void JS_LeaveNested() { --s_nested; }

void JS_MarkCaptured(QBObjectBase* locals) {
  if (locals != nullptr) locals->m_flags |= OBJECT_FLAG_CAPTURED;
}

int JS_Call(CInstance* self, RValue* result, CScriptRef* function, int argc, RValue* args) {
  if (function == nullptr) return JS_DONE;
  if (QBObjectBase* bound = objectOf(&function->m_boundThis)) self = reinterpret_cast<CInstance*>(bound);
  // A bound function gets its bound arguments first however it is called
  // (call, apply, a getter, a comparator), not only through call.v.
  std::vector<RValue> joined;
  if (JS_BoundArguments(function, &joined)) [[unlikely]] {
    for (int i = 0; i < argc; ++i) {
      RValue v;
      RValue_Copy(&v, &args[i]);
      joined.push_back(v);
    }
    argc = int(joined.size());
    args = joined.data();
  }
  struct Release {
    std::vector<RValue>* values;
    ~Release() {
      for (RValue& v : *values) RValue_Free(&v);
    }
  } release{&joined};
  if (codeOf(function) != nullptr) {
    runScript(self, result, function, argc, args, true);
  } else if (function->m_nativeHandler != nullptr) {
    runNative(self, result, function, argc, args);
  }
  return pendingStatus();
}

int JS_TryCall(CInstance* self, RValue* result, const RValue* value, int argc, RValue* args) {
  if (RValue_Kind(value) != VALUE_OBJECT || !JS_IsFunction(value->pObj)) return JS_CANNOT;
  return JS_Call(self, result, static_cast<CScriptRef*>(value->pObj), argc, args);
}

int JS_CallGetter(QBObjectBase* object, RValue* result, const RValue* accessor) {
  if (!JS_IsAccessor(accessor)) return JS_DONE;
  CScriptRef* fn = halfOf(accessor, 0);
  auto* self = reinterpret_cast<CInstance*>(object);
  if (fn == nullptr) {
    RValue_Free(result);
    RValue_SetUndefined(result);
  } else if (codeOf(fn) != nullptr) {
    runScript(self, result, fn, 0, nullptr, true);
  } else if (fn->m_nativeHandler != nullptr) {
    runNative(self, result, fn, 0, nullptr);
  } else if (JS_NativeAccessor routine = accessorRoutine(fn)) {
    RValue_Free(result);
    RValue_SetUndefined(result);
    routine(self, 0, result);
  }
  return pendingStatus();
}

int JS_CallSetter(QBObjectBase* object, const RValue* value, const RValue* accessor) {
  CScriptRef* fn = halfOf(accessor, 1);
  if (fn == nullptr) return JS_DONE;
  auto* self = reinterpret_cast<CInstance*>(object);
  RValue arg;
  RValue_Copy(&arg, value);
  if (codeOf(fn) != nullptr) {
    runScript(self, nullptr, fn, 1, &arg, true);
  } else if (fn->m_nativeHandler != nullptr) {
    runNative(self, nullptr, fn, 1, &arg);
  } else if (JS_NativeAccessor routine = accessorRoutine(fn)) {
    routine(self, 0, &arg);
  }
  RValue_Free(&arg);
  return pendingStatus();
}

void JS_CreateArgumentsObject(RValue* result, CScriptRef* function, int argc, RValue* args, bool leaveOutCallee) {
  QBObjectBase* object = JS_NewPlainObject();
  object->m_className = "Arguments";
  object->m_hooks[0] = reinterpret_cast<void*>(&JS_ArgumentsGetOwnProperty);
  JS_SetOwnNumber(object, "length", argc, JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE);
  const int length = function != nullptr ? lengthOf(function) : 0;
  QBObjectBase* store = ObjectBase_Alloc(std::max(length, argc), VALUE_UNDEFINED, true);
  store->m_className = "[[Elements]]";
  RValue storeValue = JS_ObjectValue(store);
  JS_SetOwn(object, JS_ElementsSlot(), &storeValue, 0);
  for (int i = argc - 1; i >= 0; --i) {
    JS_StoreInto(store, &store->m_slots[i], &args[i]);
    store->m_slots[i].flags = JS_ATTR_ALL;
  }
  if (!leaveOutCallee && function != nullptr) {
    RValue callee = JS_ObjectValue(function);
    callee.flags = JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE;
    JS_DefineOwnPropertySlot(object, JS_SlotFor("callee"), &callee, false);
  }
  *result = JS_ObjectValue(object);
}

void JS_ArgumentsGetOwnProperty(QBObjectBase* object, RValue* result, int32_t slot) {
  const int64_t index = indexName(JS_SlotName(slot));
  QBObjectBase* store = index >= 0 ? elementStore(object) : nullptr;
  if (store != nullptr && index < store->m_slotCount) {
    RValue_Free(result);
    RValue_Copy(result, &store->m_slots[index]);
    return;
  }
  JS_DefaultGetOwnProperty(object, result, slot);
}

void JS_ArgumentsPut(QBObjectBase* object, const RValue* value, int32_t slot) {
  const int64_t index = indexName(JS_SlotName(slot));
  QBObjectBase* store = index >= 0 ? elementStore(object) : nullptr;
  if (store == nullptr) {
    JS_DefineOwnPropertySlot(object, slot, value, false);
    return;
  }
  if (uint64_t(index) >= kArgumentsStoreLimit) {
    JS_ThrowRangeError("Arguments index past the largest store (65536 elements)");
    return;
  }
  if (index >= store->m_slotCount) {
    const int32_t count = int32_t(index) + 1;
    store->m_slots = static_cast<RValue*>(QB_REALLOC(store->m_slots, uint32_t(count) * 16u));
    for (int32_t i = store->m_slotCount; i < count; ++i) RValue_SetUndefined(&store->m_slots[i]);
    store->m_slotCount = store->m_slotCapacity = count;
  }
  const uint32_t attributes = value->flags;
  JS_StoreInto(store, &store->m_slots[index], value);
  store->m_slots[index].flags = attributes;
}

int JS_HasInstance(CScriptRef* function, const RValue* value) {
  QBObjectBase* object = objectOf(value);
  if (object == nullptr) return 0;
  const RValue* proto = Variable_FindSlotValue(function, JS_PrototypeSlot());
  if (proto == nullptr || RValue_Kind(proto) != VALUE_OBJECT || proto->pObj == nullptr) return 2;
  int steps = 0;
  for (QBObjectBase* o = object->m_prototype; o != nullptr && steps < 100000; o = o->m_prototype, ++steps) {
    if (o == proto->pObj) return 1;
  }
  return 0;
}

void JS_ConstructPlainObject(RValue* result, CScriptRef*, CInstance*, int, RValue*) {
  RValue_Free(result);
  *result = JS_ObjectValue(JS_NewPlainObject());
}

// Whatever the function returns, new yields the object made here (kept as
// the runtime has always done).
void JS_ConstructScriptObject(RValue* result, CScriptRef* function, CInstance*, int argc, RValue* args) {
  QBObjectBase* object = JS_NewPlainObject();
  RValue_Free(result);
  *result = JS_ObjectValue(object);
  if (function == nullptr || !JS_IsFunction(function)) return;
  const RValue* proto = Variable_FindSlotValue(function, JS_PrototypeSlot());
  object->m_prototype = proto != nullptr && RValue_Kind(proto) == VALUE_OBJECT ? proto->pObj : nullptr;
  if (codeOf(function) == nullptr) return;
  RValue returned;
  RValue_SetUndefined(&returned);
  JS_Call(reinterpret_cast<CInstance*>(object), &returned, function, argc, args);
  RValue_Free(&returned);
}

namespace {
CScriptRef* newFunction() {
  RValue v;
  RValue_NewMethod(&v);
  return static_cast<CScriptRef*>(v.pObj);
}
}  // namespace

CScriptRef* JS_CreateNativeFunction(void (*handler)(RValue*, CInstance*, CInstance*, int, RValue*), int length,
                                    bool constructible) {
  CScriptRef* fn = newFunction();
  fn->m_prototype = g_JSFunctionPrototype;
  fn->m_flags |= OBJECT_FLAG_EXTENSIBLE;
  fn->m_className = "Function";
  JS_SetDefaultHooks(fn);
  fn->m_nativeHandler = handler;
  fn->m_hasInstanceHook = reinterpret_cast<void*>(&JS_HasInstance);
  if (constructible) fn->m_constructHook = reinterpret_cast<void*>(&JS_ConstructPlainObject);
  JS_SetOwnNumber(fn, "length", length, 0);
  return fn;
}

CScriptRef* JS_CreateNativeAccessorFunction(JS_NativeAccessor routine, int length) {
  CScriptRef* fn = newFunction();
  RValue p;
  p.v64 = 0;
  p.ptr = reinterpret_cast<void*>(routine);
  p.flags = 0;
  p.kind = VALUE_PTR;
  JS_SetOwn(fn, JS_NativeRoutineSlot(), &p, 0);
  fn->m_hasInstanceHook = reinterpret_cast<void*>(&JS_HasInstance);
  fn->m_constructHook = reinterpret_cast<void*>(&JS_ConstructPlainObject);
  JS_SetOwnNumber(fn, "length", length, 0);
  return fn;
}

QBObjectBase* JS_CreateNativeAccessor(JS_NativeAccessor getter, JS_NativeAccessor setter) {
  QBObjectBase* pair = JS_NewAccessorPair();
  JS_NativeAccessor routines[2] = {getter, setter};
  for (int half = 0; half < 2; ++half) {
    if (routines[half] == nullptr) continue;
    RValue& slot = pair->m_slots[half];
    slot.v64 = 0;
    slot.pObj = JS_CreateNativeAccessorFunction(routines[half], half);
    slot.flags = 0;
    slot.kind = VALUE_ACCESSOR;
  }
  return pair;
}

CScriptRef* JS_MakeScriptFunction(CScript* script, QBObjectBase* scope) {
  CScriptRef* fn = newFunction();
  fn->m_prototype = g_JSFunctionPrototype;
  fn->m_flags |= OBJECT_FLAG_EXTENSIBLE;
  fn->m_className = "Function";
  JS_SetDefaultHooks(fn);
  fn->m_hasInstanceHook = reinterpret_cast<void*>(&JS_HasInstance);
  fn->m_constructHook = reinterpret_cast<void*>(&JS_ConstructScriptObject);
  if (scope != nullptr) {
    fn->m_scope = JS_ObjectValue(scope);
    JS_MarkCaptured(scope);
  }
  fn->m_script = script;
  fn->m_code = script->m_code;
  JS_SetOwnNumber(fn, "length", script->m_code != nullptr ? double(script->m_code->m_argCount) : 0.0, 0);
  QBObjectBase* proto = ObjectBase_Alloc(0, VALUE_UNSET, false);
  proto->m_prototype = g_JSObjectPrototype;
  proto->m_className = "FunctionPrototype";
  JS_SetDefaultHooks(proto);
  JS_SetOwnObject(proto, "constructor", fn, JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE);
  RValue protoValue = JS_ObjectValue(proto);
  JS_SetOwn(fn, JS_PrototypeSlot(), &protoValue, JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE);
  return fn;
}

namespace {

// The stack after a call that ran on its own entry: the result takes the
// place of the last argument (of this without arguments); nothing is left
// when a script exception is pending.
uint8_t* placeResult(RValue* result, int argc, uint8_t* sp) {
  if (VM_PendingException.flag) {
    RValue_Free(result);
    return sp;
  }
  uint8_t* slot = argc > 0 ? sp + 32 + 16 * (argc - 1) : sp + 16;
  // In two 8-byte halves: handlers store a result's number and its flags
  // and kind apart, and one 16-byte load of them would wait for both
  // stores. The empty asm keeps the compiler from joining the halves.
  uint64_t low, high;
  std::memcpy(&low, result, 8);
  std::memcpy(&high, reinterpret_cast<const uint8_t*>(result) + 8, 8);
  asm("" : "+r"(low), "+r"(high));
  std::memcpy(slot, &low, 8);
  std::memcpy(slot + 8, &high, 8);
  return slot;
}

// call.v of a bound function: the call runs on its own entry like a
// getter's (JS_Call puts the bound arguments first); the stack's arguments
// are released here.
uint8_t* callBound(CScriptRef* fn, QBObjectBase* self, int argc, uint8_t* sp, VMFrame* frame) {
  JS_ArgumentRoom room(argc);
  RValue* args = room.Values();
  if (argc > 0) std::memcpy(static_cast<void*>(args), sp + 32, size_t(argc) * 16);
  RValue result;
  RValue_SetUndefined(&result);
  JS_Call(reinterpret_cast<CInstance*>(self), &result, fn, argc, args);
  VM_CurrentFrame = frame;
  for (int i = 0; i < argc; ++i) RValue_Free(&args[i]);
  return placeResult(&result, argc, sp);
}

// call.v of a callee that is no callable function: the error it raises; the
// callee is taken off.
[[gnu::cold]] uint8_t* invalidCallTarget(RValue* fnValue, bool function, uint8_t* sp) {
  if (RValue_Kind(fnValue) == VALUE_UNSET) {
    JS_ThrowReferenceError("Invalid callv target");
  } else if (function) {
    JS_ThrowTypeError("Invalid callv target #1");
  } else if (!VM_IgnoreBadRefs) {
    JS_ThrowTypeError("Invalid callv target #2");
  }
  RValue_Free(fnValue);
  return sp + 16;
}

// The count values at from into to, each as two 8-byte moves: a call of
// the C library's memcpy costs more than the moves of a few values, and
// a 16-byte load of a value the interpreter has just stored in halves
// would wait for both stores.
inline void copyArguments(RValue* to, const uint8_t* from, int count) {
  auto* out = reinterpret_cast<uint8_t*>(to);
  for (int i = 0; i < 2 * count; ++i) {
    uint64_t half;
    std::memcpy(&half, from + 8 * i, 8);
    asm("" : "+r"(half));  // kept as 8-byte moves, not turned back into a memcpy call
    std::memcpy(out + 8 * i, &half, 8);
  }
}

// call.v of a native function: the arguments in an aligned copy, released
// here; the result takes the place of the last argument (of this without
// arguments). lent and lentNumber are the objects lent for a text or
// number this (given back afterwards), or null.
uint8_t* callNative(CScriptRef* fn, QBObjectBase* self, QBObjectBase* lent, QBObjectBase* lentNumber, int argc,
                    uint8_t* sp, VMFrame* frame) {
  const uint8_t* args = sp + 32;
  JS_ArgumentRoom room(argc);
  RValue* copy = room.Values();
  copyArguments(copy, args, argc);
  RValue result;
  RValue_SetReal(&result, 0.0);
  QBObjectBase* previous = g_ObjectRuntime.setCurrentContainer ? g_ObjectRuntime.setCurrentContainer(nullptr) : nullptr;
  auto* selfInstance = reinterpret_cast<CInstance*>(self);
  fn->m_nativeHandler(&result, selfInstance, frame->other, argc, copy);
  if (lent != nullptr) JS_StringReleaseThis(lent);
  if (lentNumber != nullptr) JS_NumberReleaseThis(lentNumber);
  if (g_ObjectRuntime.setCurrentContainer) g_ObjectRuntime.setCurrentContainer(previous);
  VM_CurrentFrame = frame;
  for (int i = 0; i < argc; ++i) RValue_Free(&copy[i]);
  return placeResult(&result, argc, sp);
}

// call.v of a Number.prototype built-in with a routine (JS_NumberMethodRoutineOf)
// on a number this: with every argument a number and no exception pending,
// the routine's text takes the place of the last argument (of this without
// arguments), with no Number object lent, no argument copy and the
// collector's container left as it is (the routine makes a text only).
// Null when the call must take the general path, nothing done.
uint8_t* callNumberMethod(const CScriptRef* fn, double self, int argc, uint8_t* sp, VMFrame* frame) {
  const JS_NumberMethodRoutine routine = JS_NumberMethodRoutineOf(fn);
  if (routine == nullptr || VM_PendingException.flag) return nullptr;
  const auto* args = reinterpret_cast<const RValue*>(sp + 32);
  for (int i = 0; i < argc; ++i) {
    if (RValue_Kind(&args[i]) != VALUE_REAL) return nullptr;
  }
  RValue result;
  RValue_SetReal(&result, 0.0);
  if (!routine(self, argc, args, &result)) return nullptr;
  VM_CurrentFrame = frame;
  // This and the arguments are numbers: nothing to release.
  return placeResult(&result, argc, sp);
}

uint8_t* callFunctionObject(uint32_t word, uint8_t* sp, VMFrame* frame);

// The this of a call.v is a number value.
inline bool thisIsNumber(const uint8_t* sp) {
  uint32_t kind;
  std::memcpy(&kind, sp + 16 + offsetof(RValue, kind), sizeof kind);
  return (kind & KIND_MASK) == VALUE_REAL;
}

// call.v on a number this: callNumberMethod when the callee is an unbound
// native function with a method routine, else the general path. Out of
// line, so that the entry's other calls pass straight through.
[[gnu::noinline]] uint8_t* callOnNumber(uint32_t word, uint8_t* sp, VMFrame* frame) {
  RValue fnValue;
  std::memcpy(static_cast<void*>(&fnValue), sp, 16);
  const QBObjectBase* fnObject = objectOf(&fnValue);
  if (JS_IsFunction(fnObject)) {
    const auto* fn = static_cast<const CScriptRef*>(fnObject);
    if (fn->m_nativeHandler != nullptr && codeOf(fn) == nullptr && RValue_Kind(&fn->m_boundThis) != VALUE_OBJECT) {
      double self;
      std::memcpy(&self, sp + 16, sizeof self);
      if (uint8_t* top = callNumberMethod(fn, self, int(word & 0xFFFF), sp, frame)) return top;
    }
  }
  return callFunctionObject(word, sp, frame);
}

// The callee of a call.v is a native function with a number routine.
inline bool hasNumberRoutine(const uint8_t* sp) {
  RValue fnValue;
  std::memcpy(static_cast<void*>(&fnValue), sp, 16);
  const QBObjectBase* fnObject = objectOf(&fnValue);
  return JS_IsFunction(fnObject) && static_cast<const CScriptRef*>(fnObject)->m_numberRoutine != nullptr;
}

// call.v of a native function with a number routine (VM_CallNumberRoutine),
// any call it leaves through the general path. Out of line and apart from
// the general path's frame, whose register saves and argument room would
// cost more than such a call.
[[gnu::noinline]] uint8_t* callNumberRoutine(uint32_t word, uint8_t* sp, VMFrame* frame) {
  if (uint8_t* top = VM_CallNumberRoutine(word, sp)) {
    VM_CurrentFrame = frame;
    return top;
  }
  return callFunctionObject(word, sp, frame);
}

// A call whose code can do without a locals object of its own
// (JS_CodeLocalsUse) borrows: code that never reaches the locals runs with
// none, and code that only looks names up along the locals chain runs with
// the function's scope in their place (a new object would hold nothing the
// chain could find and only pass each lookup on) when it has a scope whose
// chain is short enough that no lookup meets the chain walks' depth limit
// a step later than before. Code with an Arguments object or kept locals
// never borrows, nor does any call while a debugger is connected (it shows
// a paused call's locals).
constexpr int kShortScopeChain = 64;
static_assert(kShortScopeChain + 1 < VARIABLE_SCOPE_DEPTH_LIMIT, "a short chain never meets the walks' limit");

struct BorrowedLocals {
  bool borrowed;
  QBObjectBase* locals;  // null: none at all
};

[[gnu::always_inline]] inline BorrowedLocals localsWithoutOwn(const CScriptRef* fn, const CScript* script, CCode* code) {
  VMBuffer* buffer = code->m_code;
  const BorrowedLocals own = {false, nullptr};
  if (buffer == nullptr) return own;
  int use = buffer->m_startLocalsUse;  // known after the first call
  if (use == JS_LOCALS_OWN || script == nullptr || script->m_code != code ||
      (code->m_flags & (CODE_FLAG_ARGUMENTS_OBJECT | CODE_FLAG_KEEP_LOCALS)) != 0) {
    return own;
  }
  if (use < 0) use = JS_CodeLocalsUse(buffer);
  if (use == JS_LOCALS_OWN || (g_VMDebugger.connected != nullptr && g_VMDebugger.connected())) return own;
  if (use == JS_LOCALS_NONE) return {true, nullptr};
  // Without a scope a call keeps its empty object: delete along the chain
  // tells no locals at all from an empty chain.
  QBObjectBase* scope = objectOf(&fn->m_scope);
  if (scope == nullptr) return own;
  int links = 0;
  for (QBObjectBase* s = scope; s != nullptr; s = JS_OuterScope(s)) {
    if (++links > kShortScopeChain) return own;
  }
  return {true, scope};
}

// call.v of a script function: the arguments padded up to "length" in
// place, then a call inside this entry.
uint8_t* callScriptFunction(CScriptRef* fn, CCode* code, QBObjectBase* self, int argc, uint8_t* sp, VMFrame* frame) {
  uint8_t* args = sp + 32;
  int n = argc;
  const int length = lengthOf(fn);
  uint8_t* base = args;
  if (length > n) {
    const int64_t below = int64_t(length - n) * 16 - 32;  // bytes needed beyond the two popped values
    if (below > 0) {
      const std::ptrdiff_t offset = args - sp;
      sp = VM_EnsureStackRoom(sp, frame, int32_t(below) + 64);
      args = sp + offset;
    }
    base = args + 16 * int64_t(n) - 16 * int64_t(length);
    if (n > 0) std::memmove(base, args, size_t(n) * 16);
    for (int i = n; i < length; ++i) {
      RValue undefined;
      RValue_SetUndefined(&undefined);
      std::memcpy(base + 16 * i, static_cast<const void*>(&undefined), 16);
    }
    n = length;
  } else if (n == 0) {
    base = sp + 32;
  }
  auto* script = static_cast<CScript*>(fn->m_script);
  if (const BorrowedLocals lent = localsWithoutOwn(fn, script, code); lent.borrowed) {
    const int32_t depthBefore = frame->callDepth;
    // A lent scope is given, not owned: the return leaves it alone.
    uint8_t* top = lent.locals != nullptr ? VM_CallScript(script, n, base, frame, lent.locals, nullptr)
                                          : VM_CallScriptWithoutLocals(script, n, base, frame);
    if (frame->callDepth != depthBefore) frame->self = reinterpret_cast<CInstance*>(self);
    return top;
  }
  QBObjectBase* locals = nullptr;
  if ((code->m_flags & CODE_FLAG_NO_LOCALS) == 0) {
    locals = localsFor(code);
    if (QBObjectBase* scope = objectOf(&fn->m_scope)) JS_SetOuterScope(locals, scope);
    if (code->m_flags & CODE_FLAG_ARGUMENTS_OBJECT) {
      std::vector<RValue> view(size_t(n > 0 ? n : 1));
      if (n > 0) std::memcpy(static_cast<void*>(view.data()), base, size_t(n) * 16);
      RValue argumentsObject;
      JS_CreateArgumentsObject(&argumentsObject, fn, n, view.data(), false);
      JS_SetOwn(locals, 0, &argumentsObject, 5);
    }
  }
  const int32_t depthBefore = frame->callDepth;
  uint8_t* top = VM_CallScript(script, n, base, frame, locals, nullptr);
  if (frame->callDepth == depthBefore) {  // nothing to run: no call was entered
    if (locals != nullptr) ObjectBase_Free(locals);
    return top;
  }
  if (locals != nullptr && frame->locals == locals && (code->m_flags & CODE_FLAG_KEEP_LOCALS) == 0 &&
      (code->m_flags & CODE_FLAG_ARGUMENTS_OBJECT) == 0) {
    frame->localsGiven = 0;  // the call owns it: released on return unless captured
  }
  frame->self = reinterpret_cast<CInstance*>(self);
  return top;
}

// JS_CallFunctionObject's general path: every callee, this and argument.
[[gnu::noinline]] uint8_t* callFunctionObject(uint32_t word, uint8_t* sp, VMFrame* frame) {
  const int argc = int(word & 0xFFFF);
  RValue fnValue;
  RValue thisValue;
  std::memcpy(static_cast<void*>(&fnValue), sp, 16);
  QBObjectBase* fnObject = objectOf(&fnValue);
  auto* fn = JS_IsFunction(fnObject) ? static_cast<CScriptRef*>(fnObject) : nullptr;
  CCode* code = fn != nullptr ? codeOf(fn) : nullptr;
  if (fn == nullptr || (code == nullptr && fn->m_nativeHandler == nullptr)) [[unlikely]] {
    return invalidCallTarget(&fnValue, fn != nullptr, sp);
  }
  std::memcpy(static_cast<void*>(&thisValue), sp + 16, 16);
  QBObjectBase* self = objectOf(&fn->m_boundThis);
  QBObjectBase* lent = nullptr;  // a String object lent to a String built-in for a text this
  QBObjectBase* lentNumber = nullptr;  // a Number object lent to a Number built-in for a number this
  if (self == nullptr && code == nullptr) {
    // Only a text or a number this is lent an object (the borrows give null
    // for every other kind).
    const uint32_t thisKind = RValue_Kind(&thisValue);
    if (thisKind == VALUE_STRING) {
      self = lent = JS_StringBorrowThis(fn, &thisValue);
    } else if (thisKind == VALUE_REAL || thisKind == VALUE_INT32 || thisKind == VALUE_INT64) {
      self = lentNumber = JS_NumberBorrowThis(fn, &thisValue);
    }
  }
  if (self == nullptr) {
    self = objectOf(&thisValue);
    if (self == nullptr && RValue_Kind(&thisValue) != VALUE_PTR) {
      RValue converted;
      RValue_InitUnset(&converted);
      if (F_JS_ToObject(&converted, &thisValue) != JS_DONE) {
        VMError(frame, "could not convert rvalue of kind=%d to object", int(RValue_Kind(&thisValue)));
        RValue_Free(&thisValue);
        return sp + 16;
      }
      self = converted.pObj;
    }
  }
  RValue_Free(&thisValue);
  if (RValue_Kind(&fn->m_boundThis) == VALUE_OBJECT) [[unlikely]] return callBound(fn, self, argc, sp, frame);
  if (code == nullptr) return callNative(fn, self, lent, lentNumber, argc, sp, frame);
  return callScriptFunction(fn, code, self, argc, sp, frame);
}

// call.v of an unbound script function with an object this (method and
// closure calls): callFunctionObject would lend no object, take this as it
// is and release nothing before callScriptFunction, so such a call goes
// there without the general path's frame and tests for other callees.
// False, with nothing set, for any other call.
struct ScriptOnObject {
  CScriptRef* fn;
  CCode* code;
  QBObjectBase* self;
};
inline bool scriptOnObject(const uint8_t* sp, ScriptOnObject* call) {
  RValue fnValue;
  RValue thisValue;
  std::memcpy(static_cast<void*>(&fnValue), sp, 16);
  std::memcpy(static_cast<void*>(&thisValue), sp + 16, 16);
  QBObjectBase* fnObject = objectOf(&fnValue);
  QBObjectBase* self = objectOf(&thisValue);
  if (!JS_IsFunction(fnObject) || self == nullptr) return false;
  auto* fn = static_cast<CScriptRef*>(fnObject);
  CCode* code = codeOf(fn);
  if (code == nullptr || RValue_Kind(&fn->m_boundThis) == VALUE_OBJECT) return false;
  *call = {fn, code, self};
  return true;
}

}  // namespace

// The calls JS_CallFunctionObject hands to callScriptFunction (no number
// routine, a script function unbound, an object this) that pad no argument
// and borrow their locals: that path would call VM_CallScript or
// VM_CallScriptWithoutLocals with the arguments in place and set self
// after. A "length" only the hook can give is left to that path, which
// reads it once.
bool JS_FunctionObjectCallee(uint32_t word, const uint8_t* sp, VMFunctionCallee* callee) {
  ScriptOnObject call;
  if (hasNumberRoutine(sp) || !scriptOnObject(sp, &call)) return false;
  int length;
  if (!ownLength(call.fn, &length) || length > int(word & 0xFFFF)) return false;
  const BorrowedLocals lent = localsWithoutOwn(call.fn, static_cast<CScript*>(call.fn->m_script), call.code);
  if (!lent.borrowed) return false;
  *callee = {call.code, lent.locals, call.self};
  return true;
}

uint8_t* JS_CallFunctionObject(uint32_t word, uint8_t* sp, VMFrame* frame) {
  if (hasNumberRoutine(sp)) return callNumberRoutine(word, sp, frame);
  if (thisIsNumber(sp)) return callOnNumber(word, sp, frame);
  if (ScriptOnObject call; scriptOnObject(sp, &call)) {
    return callScriptFunction(call.fn, call.code, call.self, int(word & 0xFFFF), sp, frame);
  }
  return callFunctionObject(word, sp, frame);
}
