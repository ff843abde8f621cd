// Function.prototype (toString, apply, call, bind) and the Function
// constructor, which does nothing.
#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "js/js_array_internal.h"
#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "vm/globals.h"
#include "vm/interpreter.h"
#include "vm/js_convert.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/scripts.h"
#include "vm/variables.h"

namespace {

constexpr uint32_t kCW = JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE;
// apply passes at most this many values (an array-like's "length" could
// otherwise ask for gigabytes).
constexpr uint32_t kApplyArgumentLimit = 65536;
constexpr const char* kBoundArgs = "[[BoundArgs]]";
// Arguments of a call of a bound function that fit beside the bound ones
// without growing the joined list.
constexpr int kBoundCallRoom = 8;

// The one accessor pair every bound function's "caller" and "arguments"
// hold: its halves only raise, so a pair per bind would be garbage.
QBObjectBase* s_poisonPair = nullptr;

CScriptRef* functionSelf(CInstance* self) {
  auto* object = reinterpret_cast<QBObjectBase*>(self);
  return object != nullptr && JS_IsFunction(object) ? static_cast<CScriptRef*>(object) : nullptr;
}

// The self that call, apply and bind derive from their first argument:
// objects as they are, other primitives wrapped, else the global object.
QBObjectBase* derivedSelf(int argc, RValue* args) {
  const RValue* v = JS_Arg(argc, args, 0);
  if (RValue_Kind(v) == VALUE_OBJECT && v->pObj != nullptr) return v->pObj;
  if (JS_IsPrimitive(v)) {
    RValue wrapped;
    RValue_InitUnset(&wrapped);
    if (F_JS_ToObject(&wrapped, v) == JS_DONE && RValue_Kind(&wrapped) == VALUE_OBJECT) return wrapped.pObj;
  }
  return g_pGlobal;
}

void leaveUndefined(RValue* result, CInstance*, CInstance*, int, RValue*) {
  RValue_Free(result);
  RValue_SetUndefined(result);
}

void doNothing(RValue*, CInstance*, CInstance*, int, RValue*) {}
void constructNothing(RValue*, CScriptRef*, CInstance*, int, RValue*) {}

void throwNoMessage(RValue*, CInstance*, CInstance*, int, RValue*) { JS_ThrowTypeError("NoMessage"); }

void fnToString(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  CScriptRef* fn = functionSelf(self);
  if (fn == nullptr || fn->m_className == nullptr || std::string_view(fn->m_className) != "Function") {
    JS_ThrowTypeError("NoMessage");
    return;
  }
  char text[1025];
  if (fn->m_script != nullptr) {
    std::snprintf(text, sizeof text, "function %s() {}", static_cast<CScript*>(fn->m_script)->m_name);
  } else {
    std::snprintf(text, sizeof text, "function %p() {}", reinterpret_cast<void*>(fn->m_nativeHandler));
  }
  RValue_Free(result);
  RValue_InitString(result, text);
}

void fnCall(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  CScriptRef* fn = functionSelf(self);
  if (fn == nullptr) {
    JS_ThrowTypeError("Using Function.prototype.call on a non-callable object");
    return;
  }
  QBObjectBase* callSelf = derivedSelf(argc, args);
  JS_Call(reinterpret_cast<CInstance*>(callSelf), result, fn, std::max(argc - 1, 0), argc > 1 ? args + 1 : nullptr);
}

void fnApply(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  CScriptRef* fn = functionSelf(self);
  if (fn == nullptr) {
    JS_ThrowTypeError("Using Function.prototype.apply on a non-callable object");
    return;
  }
  const RValue* list = JS_Arg(argc, args, 1);
  const uint32_t k = RValue_Kind(list);
  auto* callSelf = reinterpret_cast<CInstance*>(derivedSelf(argc, args));
  if (k == VALUE_UNDEFINED || k == VALUE_NULL) {
    JS_Call(callSelf, result, fn, 0, nullptr);
    return;
  }
  if (k != VALUE_OBJECT || list->pObj == nullptr) {
    JS_ThrowTypeError("Second argument to Function.prototype.apply is not an object");
    return;
  }
  QBObjectBase* source = list->pObj;
  // An Array read through the shared "length" accessor needs no getter call
  // (with an exception already pending the general path reports it).
  const bool array = JS_IsArray(source);
  uint32_t count = 0;
  if (!array || VM_PendingException.flag || !JS_ArrayLengthFast(source, &count)) {
    RValue length;
    RValue_InitUnset(&length);
    if (JS_GetValueSlot(source, &length, JS_LengthSlot()) == JS_PENDING) {
      RValue_Free(&length);
      return;
    }
    // ToUint32 and a bound rather than the raw number: a length of 1e12 or
    // -1 must not turn into an allocation of that many values.
    RValue n;
    RValue_InitUnset(&n);
    const int status = F_JS_ToUint32(&n, &length);
    RValue_Free(&length);
    if (status == JS_PENDING) return;
    count = RValue_Kind(&n) == VALUE_REAL ? uint32_t(n.val) : 0;
  }
  if (count > kApplyArgumentLimit) {
    JS_ThrowRangeError("NoMessage");
    return;
  }
  JS_ArgumentRoom room{int(count)};
  RValue* values = room.Values();
  bool ok = true;
  // An Array's elements come from its store without a name per element
  // (the general [[Get]] still serves accessors and names in use). The
  // store is looked up again after a general read, which may run a getter.
  QBObjectBase* store = array ? JS_ArrayStore(source) : nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    RValue_InitUnset(&values[i]);
    if (ok && store != nullptr && i < uint32_t(store->m_slotCount)) {
      const RValue* v = &store->m_slots[i];
      if (RValue_Kind(v) != VALUE_UNSET && !JS_IsAccessor(v)) {
        RValue_Copy(&values[i], v);
        continue;
      }
    }
    if (ok && array && JS_ArrayFastGet(source, i, &values[i])) continue;
    char name[16];
    std::snprintf(name, sizeof name, "%d", int(i));
    if (ok && JS_GetValue(source, &values[i], name) == JS_PENDING) ok = false;
    if (RValue_Kind(&values[i]) == VALUE_UNSET) RValue_SetUndefined(&values[i]);
    store = array ? JS_ArrayStore(source) : nullptr;
  }
  if (ok) JS_Call(callSelf, result, fn, int(count), values);
  for (uint32_t i = 0; i < count; ++i) RValue_Free(&values[i]);
}

// An accessor pair whose getter and setter raise TypeError "NoMessage".
QBObjectBase* poisonPair() {
  QBObjectBase* pair = JS_NewAccessorPair();
  for (int half = 0; half < 2; ++half) {
    RValue& slot = pair->m_slots[half];
    slot.v64 = 0;
    slot.pObj = JS_CreateNativeFunction(throwNoMessage, half, false);
    slot.flags = 0;
    slot.kind = VALUE_ACCESSOR;
  }
  return pair;
}

// The store of fn's "[[BoundArgs]]", null when it has none.
QBObjectBase* boundStore(CScriptRef* fn) {
  const RValue* v = Variable_FindSlotValue(fn, JS_SlotFor(kBoundArgs));
  if (v == nullptr || RValue_Kind(v) != VALUE_OBJECT || v->pObj == nullptr) return nullptr;
  return JS_ArrayStore(v->pObj);
}

void fnBind(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  CScriptRef* target = functionSelf(self);
  if (target == nullptr) {
    JS_ThrowTypeError("Using Function.prototype.bind on a non-callable object");
    return;
  }
  RValue made;
  RValue_NewMethod(&made);
  auto* bound = static_cast<CScriptRef*>(made.pObj);
  bound->m_className = "Function";
  bound->m_prototype = g_JSFunctionPrototype;
  bound->m_flags |= OBJECT_FLAG_EXTENSIBLE;
  JS_SetDefaultHooks(bound);
  bound->m_hasInstanceHook = target->m_hasInstanceHook;
  bound->m_constructHook = target->m_constructHook;
  bound->m_script = target->m_script;
  bound->m_code = target->m_code;
  bound->m_nativeHandler = target->m_nativeHandler;
  RValue_Copy(&bound->m_scope, &target->m_scope);
  JS_PropertyIterator* it = JS_PropertyIterator::Start(target, 0, false, true);
  for (const char* name; it->Next(&name);) {
    const int32_t slot = JS_SlotFor(name);
    const RValue* v = Variable_FindSlotValue(target, slot);
    if (v != nullptr && RValue_Kind(v) != VALUE_UNSET) JS_SetOwn(bound, slot, v, v->flags);
  }
  delete it;
  if (s_poisonPair == nullptr) s_poisonPair = poisonPair();
  const RValue poison = JS_ObjectValue(s_poisonPair);
  JS_SetOwn(bound, JS_SlotFor("caller"), &poison, 0);
  JS_SetOwn(bound, JS_SlotFor("arguments"), &poison, 0);
  const int extra = std::max(argc - 1, 0);
  if (const RValue* length = Variable_FindSlotValue(bound, JS_LengthSlot())) {
    if (RValue_Kind(length) != VALUE_UNSET) {
      const double old = F_JS_ToInteger(length);
      JS_SetOwnNumber(bound, "length", std::max(0.0, old - extra), length->flags);
    }
  }
  // Binding a bound function keeps the first binding's self and puts its
  // arguments first, as calling the target through both bindings would.
  const bool rebinding = RValue_Kind(&target->m_boundThis) == VALUE_OBJECT;
  if (rebinding) {
    RValue_Copy(&bound->m_boundThis, &target->m_boundThis);
  } else {
    bound->m_boundThis = JS_ObjectValue(derivedSelf(argc, args));
  }
  QBObjectBase* earlier = rebinding ? boundStore(target) : nullptr;
  const uint32_t kept = earlier != nullptr ? uint32_t(earlier->m_slotCount) : 0;
  RValue list;
  RValue_InitUnset(&list);
  JS_CreateArray(&list, nullptr, nullptr, int(kept) + extra, nullptr);
  QBObjectBase* store = JS_ArrayStore(list.pObj);
  for (uint32_t i = 0; i < kept; ++i) JS_ArrayStoreSet(store, i, &earlier->m_slots[i]);
  for (int i = 0; i < extra; ++i) JS_ArrayStoreSet(store, kept + uint32_t(i), &args[i + 1]);
  JS_SetOwn(bound, JS_SlotFor(kBoundArgs), &list, 0);
  RValue_Free(result);
  *result = made;
}

}  // namespace

void JS_InitFunction() {
  RValue made;
  RValue_NewMethod(&made);
  auto* proto = static_cast<CScriptRef*>(made.pObj);
  proto->m_className = "[[Function]]";
  proto->m_flags |= OBJECT_FLAG_EXTENSIBLE;
  proto->m_prototype = g_JSFunctionPrototype;  // empty at the first build
  JS_SetDefaultHooks(proto);
  proto->m_nativeHandler = leaveUndefined;
  JS_SetOwnNumber(proto, "length", 0, 0);
  g_JSFunctionPrototype = proto;
  JS_SetOwnObject(proto, "toString", JS_CreateNativeFunction(fnToString, 0, false), kCW);
  JS_SetOwnObject(proto, "apply", JS_CreateNativeFunction(fnApply, 1, false), kCW);
  JS_SetOwnObject(proto, "call", JS_CreateNativeFunction(fnCall, 1, false), kCW);
  JS_SetOwnObject(proto, "bind", JS_CreateNativeFunction(fnBind, 1, false), kCW);
  CScriptRef* ctor = JS_CreateNativeFunction(doNothing, 0, false);
  ctor->m_constructHook = reinterpret_cast<void*>(&constructNothing);
  const RValue protoValue = JS_ObjectValue(proto);
  JS_SetOwn(ctor, JS_PrototypeSlot(), &protoValue, kCW);
  JS_SetOwnObject(proto, "constructor", ctor, 0);
  if (g_pGlobal != nullptr) JS_SetOwnObject(g_pGlobal, "Function", ctor, 0);
  s_poisonPair = poisonPair();
}

void JS_CollectFunctionRoots(GCObjectList* roots) { JS_PushRoot(roots, s_poisonPair); }
void JS_ForgetFunction() { s_poisonPair = nullptr; }

bool JS_BoundArguments(CScriptRef* fn, std::vector<RValue>* out) {
  // Only bind sets a self: every other call skips the name lookup.
  if (RValue_Kind(&fn->m_boundThis) != VALUE_OBJECT) return false;
  QBObjectBase* store = boundStore(fn);
  if (store == nullptr) return false;
  // Room for the call's own arguments after the bound ones: the caller
  // appends them.
  out->reserve(out->size() + size_t(store->m_slotCount) + size_t(kBoundCallRoom));
  for (int32_t i = 0; i < store->m_slotCount; ++i) {
    RValue v;
    RValue_InitUnset(&v);
    RValue_Copy(&v, &store->m_slots[i]);
    if (RValue_Kind(&v) == VALUE_UNSET) RValue_SetUndefined(&v);
    out->push_back(v);
  }
  return true;
}
