// The interpreter's script-object designators: -9 (property of a popped
// object), -10 (container and key popped), -11 (the global scope chain),
// -12 (the locals chain of closures) and -13 (arguments of the running call
// or of an enclosing function), with delete and the scope services.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "js/js_array_internal.h"
#include "js/js_internal.h"
#include "js/js_number.h"
#include "js/js_runtime.h"
#include "js/js_string_internal.h"
#include "vm/builtin_variables.h"
#include "vm/globals.h"
#include "vm/interpreter.h"
#include "vm/js_convert.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "vm/variables.h"
#include "vm/variables_fast_read.h"
#include "vm/vm_calls.h"

namespace {

void unresolved(VMFrame* frame, int32_t designator, int32_t id, int32_t arrayIndex, bool reference) {
  char text[512];
  std::snprintf(text, sizeof text, "Variable %s.%s(%d, %d) cannot be resolved.", Variable_TargetObjectName(designator),
                Variable_GetName(VM_FrameName(frame), designator, id), id, arrayIndex);
  if (reference) {
    JS_ThrowReferenceError(text);
  } else {
    JS_ThrowTypeError(text);
  }
}

// The object a -9 or -10 container stands for, or null after raising the
// matching error (or, with bad references ignored, without one).
QBObjectBase* containerObject(VMFrame* frame, int32_t designator, int32_t id, int32_t arrayIndex,
                              const RValue* container, bool* ignored) {
  *ignored = false;
  switch (RValue_Kind(container)) {
    case VALUE_OBJECT:
      if (container->pObj != nullptr) return container->pObj;
      break;
    case VALUE_PTR:
      return static_cast<QBObjectBase*>(container->ptr);
    case VALUE_UNSET:
      unresolved(frame, designator, id, arrayIndex, true);
      return nullptr;
    case VALUE_UNDEFINED:
      if (VM_IgnoreBadRefs) {
        *ignored = true;
        return nullptr;
      }
      unresolved(frame, designator, id, arrayIndex, false);
      return nullptr;
    default:
      break;
  }
  RValue converted;
  RValue_InitUnset(&converted);
  if (F_JS_ToObject(&converted, container) == JS_DONE && RValue_Kind(&converted) == VALUE_OBJECT) {
    return converted.pObj;
  }
  JS_ThrowTypeError("unable to convert to object");
  return nullptr;
}

// The slot id of a -10 key (its text); -1 after raising.
int32_t keySlot(const RValue* key, const char* failure) {
  if (RValue_Kind(key) == VALUE_STRING) return JS_SlotForText(key->pRefString);  // its own conversion
  RValue text;
  RValue_InitUnset(&text);
  const int rc = F_JS_ToString(&text, key);
  if (rc != 0) {
    RValue_Free(&text);
    if (rc == 1) JS_ThrowTypeError(failure);
    return -1;
  }
  const char* t = RValue_GetText(&text);
  const int32_t slot = JS_SlotFor(t != nullptr ? t : "");
  RValue_Free(&text);
  return slot;
}

int32_t keyIndex(const RValue* key) {
  RValue n;
  RValue_InitUnset(&n);
  F_JS_ToNumber(&n, key);
  const double d = RValue_Kind(&n) == VALUE_REAL ? n.val : 0.0;
  RValue_Free(&n);
  return std::isfinite(d) && std::fabs(d) < 2147483647.0 ? int32_t(d) : -1;
}

// The slot's value in the first locals object along the chain where it is
// set, or null.
[[gnu::always_inline]] inline RValue* chainSlot(VMFrame* frame, int32_t slot, QBObjectBase** scope = nullptr) {
  int steps = 0;
  for (QBObjectBase* s = frame->locals; s != nullptr && steps < VARIABLE_SCOPE_DEPTH_LIMIT;
       s = JS_OuterScope(s), ++steps) {
    RValue* v = Variable_FindSlotValue(s, slot);
    if (v != nullptr && RValue_Kind(v) != VALUE_UNSET) {
      if (scope != nullptr) *scope = s;
      return v;
    }
  }
  return nullptr;
}

// Argument n of the function d scopes out: its Arguments store's slot.
RValue* enclosingArgument(VMFrame* frame, int32_t n, int32_t depth, QBObjectBase** record) {
  QBObjectBase* scope = frame->locals;
  for (int32_t i = 0; i < depth && scope != nullptr; ++i) scope = JS_OuterScope(scope);
  if (scope == nullptr) return nullptr;
  const RValue* args = Variable_FindSlotValue(scope, 0);
  if (args == nullptr || RValue_Kind(args) != VALUE_OBJECT || args->pObj == nullptr) return nullptr;
  const RValue* store = Variable_FindSlotValue(args->pObj, JS_ElementsSlot());
  if (store == nullptr || RValue_Kind(store) != VALUE_OBJECT || store->pObj == nullptr) return nullptr;
  if (n >= store->pObj->m_slotCount || store->pObj->m_slots == nullptr) return nullptr;
  if (record != nullptr) *record = store->pObj;
  return &store->pObj->m_slots[n];
}

// The argument a -13 id names: bits 0-7 the argument, 8-15 how many
// scopes out; null past the arguments.
RValue* argumentSlot(VMFrame* frame, int32_t id, QBObjectBase** record = nullptr) {
  const int32_t n = id & 0xFF;
  const int32_t depth = (id >> 8) & 0xFF;
  return depth == 0 ? VM_ArgumentForWrite(n) : enclosingArgument(frame, n, depth, record);
}

// The property slot a -9 id names: user variables by their slot, built-in
// variable rows by their name (an instance's accessor property).
int32_t propertySlot(int32_t id) {
  if (id >= VARIABLE_ID_BASE) return id - VARIABLE_ID_BASE;
  const char* name = BuiltinVariable_GetName(id);
  return name != nullptr ? JS_SlotFor(name) : -1;
}

bool readVar(VMFrame* frame, int32_t designator, int32_t id, int32_t arrayIndex, RValue* container, RValue* key,
             RValue* result) {
  const int32_t slot = designator == DESIGNATOR_OBJECT_PROPERTY ? propertySlot(id) : id - VARIABLE_ID_BASE;
  switch (designator) {
    case DESIGNATOR_OBJECT_PROPERTY:
    case DESIGNATOR_CONTAINER_KEY: {
      if (designator == DESIGNATOR_CONTAINER_KEY && RValue_Kind(container) == VALUE_ARRAY) {
        return RValue_ReadElement(result, container, keyIndex(key));
      }
      // A text's "length", indexes and String.prototype's members without
      // a String object made for the read.
      if (designator == DESIGNATOR_OBJECT_PROPERTY && arrayIndex == ARRAY_INDEX_NONE && slot >= 0 &&
          RValue_Kind(container) == VALUE_STRING && JS_StringPrimitiveGet(container, slot, result)) {
        return true;
      }
      // Number.prototype's members of a number, without a Number object.
      if (designator == DESIGNATOR_OBJECT_PROPERTY && arrayIndex == ARRAY_INDEX_NONE && slot >= 0 &&
          JS_NumberPrimitiveGet(container, slot, result)) {
        return true;
      }
      bool ignored;
      QBObjectBase* object = containerObject(frame, designator, id, arrayIndex, container, &ignored);
      if (object == nullptr) {
        if (ignored) RValue_SetUndefined(result);
        return true;
      }
      // An Array read by a number key goes straight to its element store.
      if (designator == DESIGNATOR_CONTAINER_KEY && arrayIndex == ARRAY_INDEX_NONE && JS_IsArray(object)) {
        const int64_t index = JS_NumberIndex(key);
        if (index >= 0 && JS_ArrayFastGet(object, uint64_t(index), result)) {
          if (RValue_Kind(result) == VALUE_UNSET) RValue_SetUndefined(result);
          return true;
        }
      }
      const int32_t s = designator == DESIGNATOR_OBJECT_PROPERTY ? slot : keySlot(key, "unable to convert to object");
      if (s < 0) return true;
      RValue value;
      RValue_InitUnset(&value);
      if (JS_GetValueSlot(object, &value, s) == JS_PENDING) {
        RValue_Free(&value);
        return true;
      }
      if (RValue_Kind(&value) == VALUE_UNSET) RValue_SetUndefined(&value);
      RValue_Free(result);
      if (arrayIndex != ARRAY_INDEX_NONE && RValue_Kind(&value) == VALUE_ARRAY) {
        RValue_InitUnset(result);
        const bool ok = RValue_ReadElement(result, &value, arrayIndex);
        RValue_Free(&value);
        return ok;
      }
      *result = value;
      return true;
    }
    case DESIGNATOR_SCOPE_CHAIN:
      Scope_GetVariable(id, arrayIndex, result);
      return true;
    case DESIGNATOR_LOCAL_CHAIN: {
      RValue* held = chainSlot(frame, slot);
      if (held == nullptr) return true;  // unset: script-object mode reads it without an error
      return RValue_ReadElement(result, held, arrayIndex);
    }
    case DESIGNATOR_ARGUMENT: {
      const RValue* arg = argumentSlot(frame, id);
      RValue_Free(result);
      if (arg == nullptr) {
        RValue_SetUndefined(result);  // past the arguments
      } else {
        RValue_Copy(result, arg);
      }
      return true;
    }
    default:
      return false;
  }
}

// Kinds whose copy and release involve no object (so no collector
// barrier is passed on the way).
bool objectFreeKind(uint32_t kind) {
  return kind == VALUE_REAL || kind == VALUE_BOOL || kind == VALUE_STRING || kind == VALUE_NULL;
}

// [[Put]] of an own writable data property of an object whose get-own and
// define-own hooks are the defaults, with neither the value stored nor the
// new one involving an object: what JS_PutValueSlot does then (the value
// kept when it is the same value, else stored with the property's
// attributes). False, with nothing done, for every other case.
[[gnu::always_inline]] inline bool fastPut(QBObjectBase* object, int32_t slot, const RValue* value) {
  if (object->m_hooks[0] != reinterpret_cast<void*>(&JS_DefaultGetOwnProperty) ||
      object->m_hooks[2] != reinterpret_cast<void*>(&JS_DefaultDefineOwnProperty) || !objectFreeKind(RValue_Kind(value))) {
    return false;
  }
  RValue* stored = Variable_FindSlotValue(object, slot);
  if (stored == nullptr || !objectFreeKind(RValue_Kind(stored)) || (stored->flags & JS_ATTR_WRITABLE) == 0) return false;
  // Arguments objects store their index names elsewhere (they have hooks of
  // their own; the class is what [[Put]] tests).
  const char* c = object->m_className;
  if (c != nullptr && c[0] == 'A' && std::strcmp(c, "Arguments") == 0) return false;
  // JS_SameValue, with two numbers compared here.
  const bool numbers = RValue_Kind(stored) == VALUE_REAL && RValue_Kind(value) == VALUE_REAL;
  if (numbers ? stored->val == value->val : JS_SameValue(stored, value)) return true;
  const uint32_t attributes = stored->flags & JS_ATTR_ALL;
  if (numbers) {
    // What JS_StoreInto does for a number over a number.
    stored->v64 = value->v64;
    stored->kind = value->kind;
  } else {
    JS_StoreInto(object, stored, value);
  }
  stored->flags = attributes;
  return true;
}

// The -12 store into the slot the chain found: the value in, the slot's
// attribute flags kept.
void storeChained(RValue* target, const RValue* value, int32_t arrayIndex) {
  const uint32_t flags = target->flags;
  if (arrayIndex != ARRAY_INDEX_NONE || !JS_AssignPlain(target, value)) RValue_WriteElement(target, value, arrayIndex);
  target->flags = flags;
}

// g_ScriptVariableAccess.writePlain: the stores writeVar makes through
// fastPut, and -12 stores of numbers, bools and texts into a slot the chain
// finds (JS_AssignPlain's kinds, so no element write).
bool writePlain(VMFrame* frame, int32_t designator, int32_t id, const RValue* container, const RValue* value) {
  if (designator == DESIGNATOR_OBJECT_PROPERTY) {
    return id >= VARIABLE_ID_BASE && RValue_Kind(container) == VALUE_OBJECT && container->pObj != nullptr &&
           fastPut(container->pObj, id - VARIABLE_ID_BASE, value);
  }
  const uint32_t kind = RValue_Kind(value);
  if (designator != DESIGNATOR_LOCAL_CHAIN || (kind != VALUE_REAL && kind != VALUE_BOOL && kind != VALUE_STRING)) {
    return false;
  }
  RValue* target = chainSlot(frame, id - VARIABLE_ID_BASE);
  if (target == nullptr) return false;
  storeChained(target, value, ARRAY_INDEX_NONE);
  return true;
}

// g_ScriptVariableAccess.chainedAddNumber: the walk of the interpreter's
// inline -12 read (VM_FastVariableRead), which finds the slot chainSlot
// finds for the store after it.
bool chainedAddNumber(VMFrame* frame, int32_t id, double k) {
  if (id < VARIABLE_ID_BASE) return false;
  const int32_t slot = id - VARIABLE_ID_BASE;
  int steps = 0;
  for (QBObjectBase* s = frame->locals; s != nullptr && steps < kVMFastReadChainLimit; s = JS_OuterScope(s), ++steps) {
    RValue* v = Variable_FindSlotValue(s, slot);
    if (v == nullptr || RValue_Kind(v) == VALUE_UNSET) continue;
    if (v->kind != VALUE_REAL) return false;
    v->val = v->val + k;
    return true;
  }
  return false;
}

bool writeVar(VMFrame* frame, int32_t designator, int32_t id, int32_t arrayIndex, RValue* container, RValue* key,
              const RValue* value) {
  const int32_t slot = designator == DESIGNATOR_OBJECT_PROPERTY ? propertySlot(id) : id - VARIABLE_ID_BASE;
  if (designator == DESIGNATOR_OBJECT_PROPERTY && arrayIndex == ARRAY_INDEX_NONE && slot >= 0 &&
      RValue_Kind(container) == VALUE_OBJECT && container->pObj != nullptr && fastPut(container->pObj, slot, value)) {
    return true;
  }
  switch (designator) {
    case DESIGNATOR_OBJECT_PROPERTY:
    case DESIGNATOR_CONTAINER_KEY: {
      if (designator == DESIGNATOR_CONTAINER_KEY && RValue_Kind(container) == VALUE_ARRAY) {
        RValue_WriteElement(container, value, keyIndex(key));
        return true;
      }
      bool ignored;
      QBObjectBase* object = containerObject(frame, designator, id, arrayIndex, container, &ignored);
      if (object == nullptr) return true;
      if (designator == DESIGNATOR_CONTAINER_KEY && arrayIndex == ARRAY_INDEX_NONE && JS_IsArray(object)) {
        const int64_t index = JS_NumberIndex(key);
        if (index >= 0 && JS_ArrayFastPut(object, uint64_t(index), value)) return true;
      }
      const int32_t s = designator == DESIGNATOR_OBJECT_PROPERTY
                            ? slot
                            : keySlot(key, "could not convert array-style access key to a string");
      if (s < 0) return true;
      if (arrayIndex != ARRAY_INDEX_NONE) {
        RValue* target = Variable_SlotValue(object, s);
        if (target == nullptr) return false;
        // The object is the container of the element's value, as for a
        // property put: an older object must remember a young value.
        ContainerScope container(object);
        RValue_WriteElement(target, value, arrayIndex);
        return true;
      }
      JS_PutValueSlot(object, value, s, false);
      return true;
    }
    case DESIGNATOR_SCOPE_CHAIN:
      Scope_SetVariable(id, arrayIndex, value);
      return true;
    case DESIGNATOR_LOCAL_CHAIN: {
      QBObjectBase* scope = nullptr;
      RValue* target = chainSlot(frame, slot, &scope);
      if (target == nullptr) return false;
      // The scope is the container of what is stored: a closure's outer
      // scope is often older than the object it is given, which must be
      // remembered there or a young collection frees it.
      ContainerScope container(scope);
      storeChained(target, value, arrayIndex);
      return true;
    }
    case DESIGNATOR_ARGUMENT: {
      QBObjectBase* record = nullptr;
      RValue* arg = argumentSlot(frame, id, &record);
      if (arg == nullptr) return true;
      if (record == nullptr) {  // the running call's own argument
        RValue_Assign(arg, value);
        return true;
      }
      // An enclosing function's Arguments store is the container of what
      // is stored: like the outer scope holding it, it is often older than
      // the value, which must be remembered there or a young collection
      // frees it.
      ContainerScope container(record);
      RValue_Assign(arg, value);
      return true;
    }
    default:
      return false;
  }
}

bool removeVar(VMFrame* frame, int32_t designator, int32_t id, int32_t arrayIndex, RValue* container, RValue* key,
               bool* deleted) {
  *deleted = false;
  const int32_t slot = designator == DESIGNATOR_OBJECT_PROPERTY ? propertySlot(id) : id - VARIABLE_ID_BASE;
  switch (designator) {
    case DESIGNATOR_OBJECT_PROPERTY:
    case DESIGNATOR_CONTAINER_KEY: {
      if (RValue_Kind(container) == VALUE_UNSET) {
        JS_ThrowReferenceError("Cannot find variable to delete");
        return true;
      }
      bool ignored;
      QBObjectBase* object = containerObject(frame, designator, id, arrayIndex, container, &ignored);
      if (object == nullptr) return true;
      const int32_t s = designator == DESIGNATOR_OBJECT_PROPERTY ? slot : keySlot(key, "unable to convert to object");
      if (s >= 0) *deleted = JS_DeleteSlot(object, s, false);
      return true;
    }
    case DESIGNATOR_SCOPE_CHAIN:
      *deleted = Scope_DeleteVariable(id, arrayIndex);
      return true;
    case DESIGNATOR_LOCAL_CHAIN: {
      if (frame->locals == nullptr) return true;
      RValue* target = chainSlot(frame, slot);
      if (target == nullptr) {
        *deleted = true;  // nothing to delete
        return true;
      }
      if ((target->flags & JS_ATTR_CONFIGURABLE) == 0) return true;
      RValue_Free(target);
      RValue_InitUnset(target);
      *deleted = true;
      return true;
    }
    default:
      return true;  // -13: arguments are never deleted
  }
}

void callGetter(QBObjectBase* scope, RValue* result, QBObjectBase* accessor) {
  const RValue a = JS_ObjectValue(accessor);
  JS_CallGetter(scope, result, &a);
}

void callSetter(QBObjectBase* scope, const RValue* value, QBObjectBase* accessor) {
  const RValue a = JS_ObjectValue(accessor);
  JS_CallSetter(scope, value, &a);
}

}  // namespace

void JS_InstallVariableAccess() {
  g_ScriptVariableAccess.read = readVar;
  g_ScriptVariableAccess.write = writeVar;
  g_ScriptVariableAccess.remove = removeVar;
  g_ScriptVariableAccess.nextScope = JS_OuterScope;
  g_ScriptVariableAccess.callGetter = callGetter;
  g_ScriptVariableAccess.callSetter = callSetter;
  g_ScriptVariableAccess.throwReferenceError = JS_ThrowReferenceError;
  g_ScriptVariableAccess.plainGetOwnProperty = reinterpret_cast<const void*>(&JS_DefaultGetOwnProperty);
  g_ScriptVariableAccess.writePlain = writePlain;
  g_ScriptVariableAccess.selfAsObject = JS_SelfAsObject;
  g_ScriptVariableAccess.numberMember = JS_NumberOwnMember;
  g_ScriptVariableAccess.chainedAddNumber = chainedAddNumber;
}
