// Conversions that involve objects: ToPrimitive and [[DefaultValue]],
// ToBoolean, ToObject of objects, the callable and kind tests, SameValue.
#include <cmath>
#include <cstring>

#include "js/js_internal.h"
#include "js/js_number.h"
#include "js/js_runtime.h"
#include "js/js_string_internal.h"
#include "vm/error.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"

namespace {

bool isNumberKind(uint32_t k) { return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64; }

// The caller tests the kind first, since any kind but the two integer ones is read through val. An
// int64 beyond 2^53 may be rounded.
double numberOf(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_INT32: return double(v->v32);
    case VALUE_INT64: return double(v->v64);
    default: return v->val;
  }
}

// VALUE_UNSET is not in the list, so JS_Object_DefaultValue passes over a method whose result is
// still unset.
bool isPrimitiveKind(uint32_t k) {
  return k == VALUE_REAL || k == VALUE_STRING || k == VALUE_UNDEFINED || k == VALUE_INT32 || k == VALUE_INT64 ||
         k == VALUE_NULL || k == VALUE_BOOL;
}

}  // namespace

bool JS_IsPrimitive(const RValue* value) { return isPrimitiveKind(RValue_Kind(value)); }

// Primitives and unset values are quietly not callable; kinds that are neither these nor objects
// raise a run-time error as well.
bool JS_IsCallable(const RValue* value) {
  const uint32_t k = RValue_Kind(value);
  if (k == VALUE_OBJECT) return JS_IsFunction(value->pObj);
  if (isPrimitiveKind(k) || k == VALUE_UNSET) return false;
  Error_Runtime("unhandled type for JS_IsCallable %d", int(k));
  return false;
}

// Runs no script: an object is true without its valueOf being asked. A text is judged by its first
// byte alone, so "0" is true and "" false.
bool JS_ToBoolean(const RValue* value) {
  const uint32_t k = RValue_Kind(value);
  switch (k) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64: {
      const double d = numberOf(value);
      // NaN differs from 0.0, so without the second test it would count as true.
      return d != 0.0 && !std::isnan(d);
    }
    case VALUE_UNDEFINED:
    case VALUE_NULL: return false;
    case VALUE_STRING: {
      const RefString* s = value->pRefString;
      return s != nullptr && s->m_text != nullptr && s->m_text[0] != '\0';
    }
    case VALUE_BOOL: return value->val != 0.0;
    case VALUE_OBJECT: return true;
    default:
      Error_Runtime("unhandled type (%d) for JS_ToBoolean", int(k));
      return false;
  }
}

// Two bools are never the same value (kinds above 12 are refused), NaN is
// not NaN and +0 is -0: kept as the runtime has always compared them.
bool JS_SameValue(const RValue* a, const RValue* b) {
  const uint32_t ka = RValue_Kind(a);
  // The kinds must match exactly before any value is read, so a real 1 and an int32 1 are not the
  // same value here.
  if (ka != RValue_Kind(b) || ka > VALUE_NULL) return false;
  switch (ka) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64: return numberOf(a) == numberOf(b);
    case VALUE_STRING: {
      // A missing RefString or text compares as the empty text, so strcmp is never given null.
      const char* ta = a->pRefString != nullptr && a->pRefString->m_text != nullptr ? a->pRefString->m_text : "";
      const char* tb = b->pRefString != nullptr && b->pRefString->m_text != nullptr ? b->pRefString->m_text : "";
      return std::strcmp(ta, tb) == 0;
    }
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_OBJECT: return a->pObj == b->pObj;
    default: return false;
  }
}

// Compares kinds, not values: numbers and bools form one group, so a real and a bool do not
// differ, while a real and a string do.
bool JS_KindsDiffer(uint32_t a, uint32_t b) {
  if (a == b) return false;
  auto numeric = [](uint32_t k) { return isNumberKind(k) || k == VALUE_BOOL; };
  return !(numeric(a) && numeric(b));
}

// Tries the two conversion methods in the hint's order and takes the first primitive. result is
// written only with JS_DONE, and overwritten without a release, so it must hold no reference on
// entry. JS_PENDING from a lookup or a call ends the search at once; JS_CANNOT means neither
// method gave a primitive.
int JS_Object_DefaultValue(QBObjectBase* object, RValue* result, int hintKind) {
  bool stringFirst;
  if (hintKind == JS_HINT_KIND_STRING) {
    stringFirst = true;
  } else if (hintKind == JS_HINT_KIND_NUMBER || hintKind == VALUE_INT32 || hintKind == VALUE_INT64) {
    stringFirst = false;
  } else {
    // Any other hint means no preference: a Date then converts as a string, other classes as a
    // number.
    stringFirst = object->m_className != nullptr && std::strcmp(object->m_className, "Date") == 0;
  }
  const char* order[2] = {stringFirst ? "toString" : "valueOf", stringFirst ? "valueOf" : "toString"};
  for (const char* name : order) {
    RValue method;
    RValue_InitUnset(&method);
    if (JS_GetValue(object, &method, name) == JS_PENDING) {
      RValue_Free(&method);
      return JS_PENDING;
    }
    if (RValue_Kind(&method) == VALUE_OBJECT && JS_IsCallable(&method)) {
      RValue out;
      RValue_InitUnset(&out);
      const int rc = JS_Call(reinterpret_cast<CInstance*>(object), &out, static_cast<CScriptRef*>(method.pObj), 0,
                             nullptr);
      // The method value is held until the call has returned, then released on every path,
      // whatever the outcome.
      RValue_Free(&method);
      if (rc == JS_PENDING) {
        RValue_Free(&out);
        return JS_PENDING;
      }
      // The reference in out moves to result, so out is not freed here. An object is released
      // instead and the next name tried: a plain object's valueOf returns the object itself, so
      // toString decides.
      if (JS_IsPrimitive(&out)) {
        *result = out;
        return JS_DONE;
      }
      RValue_Free(&out);
      continue;
    }
    RValue_Free(&method);
  }
  return JS_CANNOT;
}

int F_JS_ToPrimitive(RValue* result, const RValue* value, int hintKind) {
  const uint32_t k = RValue_Kind(value);
  if (isPrimitiveKind(k)) {
    RValue_Copy(result, value);
    return JS_DONE;
  }
  if (k == VALUE_OBJECT) {
    // Tested here because JS_Object_DefaultValue reads the object's class name and has no null
    // test of its own.
    if (value->pObj == nullptr) return JS_CANNOT;
    return JS_Object_DefaultValue(value->pObj, result, hintKind);
  }
  Error_Runtime("unhandled type for F_JS_ToPrimitive (%d)", int(k));
  return JS_CANNOT;
}

// Undefined and null give JS_CANNOT with result untouched and no error raised, leaving that to the
// caller, as containerObject does with its TypeError.
int F_JS_ToObject(RValue* result, const RValue* value) {
  const uint32_t k = RValue_Kind(value);
  switch (k) {
    case VALUE_OBJECT:
      RValue_Copy(result, value);
      return JS_DONE;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return JS_CANNOT;
    case VALUE_STRING: return JS_StringToObject(result, value);
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
      // result is released before value is read, so the two must not be the same RValue. The bool
      // case has the same order.
      RValue_Free(result);
      *result = JS_ObjectValue(JS_NewNumberObject(numberOf(value)));
      return JS_DONE;
    case VALUE_BOOL:
      RValue_Free(result);
      *result = JS_ObjectValue(JS_NewBooleanObject(value->val != 0.0));
      return JS_DONE;
    default:
      Error_Runtime("unhandled type (%d) for F_JS_ToObject", int(k));
      return JS_CANNOT;
  }
}

// Returns string literals, which the caller must not free. As in ECMAScript, null is "object" and
// a callable object "function"; an unset value reads as "undefined".
const char* JS_TypeOfName(const RValue* value) {
  switch (RValue_Kind(value)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64: return "number";
    case VALUE_STRING: return "string";
    case VALUE_UNDEFINED:
    case VALUE_UNSET: return "undefined";
    case VALUE_OBJECT: return JS_IsFunction(value->pObj) ? "function" : "object";
    case VALUE_NULL: return "object";
    case VALUE_BOOL: return "boolean";
    default: return "[[unknown]]";
  }
}
