// The Boolean constructor, Boolean objects and Boolean.prototype's
// toString and valueOf.
#include <cstring>

#include "js/js_internal.h"
#include "js/js_number.h"
#include "js/js_runtime.h"
#include "vm/globals.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/variables.h"

namespace {

constexpr uint32_t kCW = JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE;
constexpr const char* kBooleanClass = "Boolean";

QBObjectBase* s_booleanPrototype = nullptr;

void setBool(QBObjectBase* object, bool b) {
  RValue v;
  v.v64 = 0;
  v.val = b ? 1.0 : 0.0;
  v.flags = 0;
  v.kind = VALUE_BOOL;
  JS_SetOwn(object, JS_PrimitiveValueSlot(), &v, 0);
}

// The receiver when its class is exactly "Boolean"; otherwise raises
// TypeError with failure and gives null.
// The bool a Boolean object holds; null when it holds none.
const RValue* held(QBObjectBase* object) {
  const RValue* v = Variable_FindSlotValue(object, JS_PrimitiveValueSlot());
  return v != nullptr && RValue_Kind(v) != VALUE_UNSET ? v : nullptr;
}

QBObjectBase* receiver(CInstance* self, const char* failure) {
  QBObjectBase* object = reinterpret_cast<QBObjectBase*>(self);
  if (object != nullptr && object->m_className != nullptr && std::strcmp(object->m_className, kBooleanClass) == 0) {
    return object;
  }
  JS_ThrowTypeError(failure);
  return nullptr;
}

void booleanToString(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  QBObjectBase* object = receiver(self, "Boolean.toString : object is not a Boolean");
  if (object == nullptr) return;
  const RValue* v = held(object);
  if (v == nullptr) return RValue_SetString(result, "unknown-bool");
  RValue_SetString(result, v->val != 0.0 ? "true" : "false");
}

void booleanValueOf(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  QBObjectBase* object = receiver(self, "Boolean.valueOf : object is not a Boolean");
  if (object == nullptr) return;
  const RValue* v = held(object);
  // Without a held value the result stays as the caller prepared it.
  if (v != nullptr) JS_SetBoolResult(result, v->v64 != 0);
}

bool argumentTruth(int argc, RValue* args) { return argc > 0 && JS_ToBoolean(&args[0]); }

void booleanCall(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  JS_SetBoolResult(result, argumentTruth(argc, args));
}

void booleanConstruct(RValue* result, CScriptRef*, CInstance*, int argc, RValue* args) {
  QBObjectBase* object = JS_NewBooleanObject(argumentTruth(argc, args));
  RValue_Free(result);
  *result = JS_ObjectValue(object);
}

}  // namespace

QBObjectBase* JS_NewBooleanObject(bool value) {
  QBObjectBase* object = JS_NewPlainObject();
  object->m_className = kBooleanClass;
  object->m_prototype = s_booleanPrototype;
  setBool(object, value);
  // Each Boolean object carries a "prototype" object of its own whose
  // constructor is the Boolean object, as the wrappers always have.
  QBObjectBase* own = JS_NewPlainObject();
  JS_SetOwnObject(own, "constructor", object, kCW);
  const RValue ownValue = JS_ObjectValue(own);
  JS_SetOwn(object, JS_PrototypeSlot(), &ownValue, kCW);
  return object;
}

void JS_InitBoolean() {
  QBObjectBase* proto = JS_NewPlainObject();
  proto->m_className = kBooleanClass;
  s_booleanPrototype = proto;
  setBool(proto, false);
  JS_SetOwnObject(proto, "toString", JS_CreateNativeFunction(booleanToString, 0, false), 0);
  JS_SetOwnObject(proto, "valueOf", JS_CreateNativeFunction(booleanValueOf, 0, false), 0);
  CScriptRef* ctor = JS_CreateNativeFunction(booleanCall, 0, false);
  ctor->m_constructHook = reinterpret_cast<void*>(&booleanConstruct);
  JS_SetOwnObject(proto, "constructor", ctor, 0);
  const RValue protoValue = JS_ObjectValue(proto);
  JS_SetOwn(ctor, JS_PrototypeSlot(), &protoValue, kCW);
  if (g_pGlobal != nullptr) JS_SetOwnObject(g_pGlobal, "Boolean", ctor, 0);
}

void JS_CollectBooleanRoots(GCObjectList* roots) { JS_PushRoot(roots, s_booleanPrototype); }
void JS_ForgetBooleanPrototype() { s_booleanPrototype = nullptr; }
