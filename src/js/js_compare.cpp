// Abstract equality (==), the abstract relational comparison (<, and the
// others from it) and strict equality (===) of script values.
#include <cmath>
#include <cstring>

#include "js/js_runtime.h"
#include "vm/js_convert.h"
#include "vm/rvalue.h"

namespace {

const char* const kRightNumber = "Failed to convert right-hand-side of == to a number.";
const char* const kLeftNumber = "Failed to convert left-hand-side of == to a number.";
const char* const kRightPrimitive = "Failed to convert right-hand-side of == to a primitive.";
const char* const kLeftPrimitive = "Failed to convert left-hand-side of == to a primitive.";
const char* const kComparePrimitive = "Comparison failed to convert left argument to primitive value.";

// int32 and int64 values are numbers here, as ToNumber and === take them.
uint32_t kindOf(const RValue* v) {
  const uint32_t k = RValue_Kind(v);
  return k == VALUE_INT32 || k == VALUE_INT64 ? VALUE_REAL : k;
}

double numberOf(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_INT32: return double(v->v32);
    case VALUE_INT64: return double(v->v64);
    default: return v->val;
  }
}

// The kinds whose ToNumber reads the value itself (a bool holds 0 or 1).
bool isNumeric(uint32_t kind) {
  return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
}

const char* textOf(const RValue* v) {
  return v->pRefString != nullptr && v->pRefString->m_text != nullptr ? v->pRefString->m_text : "";
}

// A conversion's status as the routine's: 1 raises the TypeError.
int failed(int rc, const char* message) {
  if (rc == JS_CANNOT) JS_ThrowTypeError(message);
  return rc;
}

enum class Convert { Number, Primitive };

// Compares x with the converted form of y (or the converted x with y when
// convertLeft), releasing the temporary.
int compareConverted(RValue* result, const RValue* x, const RValue* y, bool convertLeft, Convert how,
                     const char* message) {
  RValue converted;
  RValue_InitUnset(&converted);
  const RValue* source = convertLeft ? x : y;
  int rc = how == Convert::Number ? F_JS_ToNumber(&converted, source)
                                  : F_JS_ToPrimitive(&converted, source, JS_HINT_KIND_NUMBER);
  if (rc == JS_DONE) {
    rc = convertLeft ? JS_AbstractEquals(result, &converted, y) : JS_AbstractEquals(result, x, &converted);
  } else {
    rc = failed(rc, message);
  }
  RValue_Free(&converted);
  return rc;
}

bool sameKindEqual(uint32_t kind, const RValue* x, const RValue* y) {
  switch (kind) {
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_REAL: return numberOf(x) == numberOf(y);  // NaN is unequal, +0 is -0
    case VALUE_BOOL: return x->val == y->val;
    case VALUE_STRING: return std::strcmp(textOf(x), textOf(y)) == 0;
    case VALUE_OBJECT: return x->pObj == y->pObj;
    default: return false;
  }
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Texts compare by code point (not by UTF-16 unit), after the prefix rules.
bool textLess(const char* x, const char* y) {
  if (startsWith(x, y)) return false;
  if (startsWith(y, x)) return true;
  UTF8Cursor a, b;
  a.Init(x);
  b.Init(y);
  for (;;) {
    const uint32_t ca = a.Next(), cb = b.Next();
    if (ca != cb) return ca < cb;
    if (ca == 0) return false;
  }
}

// The number comparison of the relational algorithm; NaN gives undefined.
void numbersLess(RValue* result, double x, double y) {
  if (std::isnan(x) || std::isnan(y)) {
    RValue_SetUndefined(result);
    return;
  }
  bool less;
  if (x == y || x == INFINITY) {
    less = false;
  } else if (y == INFINITY) {
    less = true;
  } else if (y == -INFINITY) {
    less = false;
  } else if (x == -INFINITY) {
    less = true;
  } else {
    less = x < y;
  }
  RValue_SetReal(result, less ? 1.0 : 0.0);
}

}  // namespace

int JS_AbstractEquals(RValue* result, const RValue* x, const RValue* y) {
  const uint32_t kx = kindOf(x), ky = kindOf(y);
  if (kx == ky) {
    RValue_SetReal(result, sameKindEqual(kx, x, y) ? 1.0 : 0.0);
    return JS_DONE;
  }
  if ((kx == VALUE_UNDEFINED && ky == VALUE_NULL) || (kx == VALUE_NULL && ky == VALUE_UNDEFINED)) {
    RValue_SetReal(result, 1.0);
    return JS_DONE;
  }
  if (kx == VALUE_REAL && ky == VALUE_STRING) return compareConverted(result, x, y, false, Convert::Number, kRightNumber);
  if (kx == VALUE_STRING && ky == VALUE_REAL) return compareConverted(result, x, y, true, Convert::Number, kLeftNumber);
  if (kx == VALUE_BOOL) return compareConverted(result, x, y, true, Convert::Number, kLeftNumber);
  if (ky == VALUE_BOOL) return compareConverted(result, x, y, false, Convert::Number, kRightNumber);
  if ((kx == VALUE_STRING || kx == VALUE_REAL) && ky == VALUE_OBJECT) {
    return compareConverted(result, x, y, false, Convert::Primitive, kRightPrimitive);
  }
  if (kx == VALUE_OBJECT && (ky == VALUE_STRING || ky == VALUE_REAL)) {
    return compareConverted(result, x, y, true, Convert::Primitive, kLeftPrimitive);
  }
  RValue_SetReal(result, 0.0);
  return JS_DONE;
}

int JS_AbstractLessThan(RValue* result, const RValue* x, const RValue* y, bool leftFirst) {
  // Numbers and bools are their own primitives and numbers: no conversion
  // can run script or fail, so the order of the two does not matter.
  if (isNumeric(RValue_Kind(x)) && isNumeric(RValue_Kind(y))) {
    numbersLess(result, numberOf(x), numberOf(y));
    return JS_DONE;
  }
  RValue_SetReal(result, 0.0);
  RValue px, py;
  RValue_InitUnset(&px);
  RValue_InitUnset(&py);
  int rc;
  if (leftFirst) {
    rc = F_JS_ToPrimitive(&px, x, JS_HINT_KIND_NUMBER);
    if (rc == JS_DONE) rc = F_JS_ToPrimitive(&py, y, JS_HINT_KIND_NUMBER);
  } else {
    rc = F_JS_ToPrimitive(&py, y, JS_HINT_KIND_NUMBER);
    if (rc == JS_DONE) rc = F_JS_ToPrimitive(&px, x, JS_HINT_KIND_NUMBER);
  }
  if (rc == JS_DONE) {
    if (RValue_Kind(&px) == VALUE_STRING && RValue_Kind(&py) == VALUE_STRING) {
      RValue_SetReal(result, textLess(textOf(&px), textOf(&py)) ? 1.0 : 0.0);
    } else {
      RValue nx, ny;
      RValue_InitUnset(&nx);
      RValue_InitUnset(&ny);
      F_JS_ToNumber(&nx, &px);
      F_JS_ToNumber(&ny, &py);
      const double a = RValue_Kind(&nx) == VALUE_REAL ? nx.val : JS_NaN();
      const double b = RValue_Kind(&ny) == VALUE_REAL ? ny.val : JS_NaN();
      numbersLess(result, a, b);
    }
  } else {
    rc = failed(rc, kComparePrimitive);
  }
  RValue_Free(&px);
  RValue_Free(&py);
  return rc;
}

bool JS_StrictEquals(const RValue* x, const RValue* y) {
  const uint32_t kx = RValue_Kind(x);
  if (JS_KindsDiffer(kx, RValue_Kind(y))) return false;
  switch (kx) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
      // true === 1: bools and numbers are one kind here.
      return numberOf(x) == numberOf(y);
    case VALUE_STRING: return std::strcmp(textOf(x), textOf(y)) == 0;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_OBJECT: return x->pObj == y->pObj;
    default: return false;
  }
}
