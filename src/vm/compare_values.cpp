/*
 * Orders two values as -1, 0 or 1 by testing their kinds pair by pair, ending in a fallback for
 * pairs with no rule of their own. The tolerance counts only between reals and bools or between a
 * real and an int32; the other pairs ignore it.
 */
#include "vm/compare_values.h"

#include <cmath>
#include <cstdint>

#include "base/convert.h"
#include "vm/rvalue.h"

CompareValuesHook g_CompareValues = CompareValues_Default;

namespace {

template <typename T>
int threeWay(T a, T b) {
  return a == b ? 0 : (a < b ? -1 : 1);
}

int compareTexts(const RValue* a, const RValue* b) {
  if (!a->pRefString || !b->pRefString) return 1;
  // Unsigned bytes make UTF-8 bytes from 0x80 up sort after ASCII whatever the sign of plain char.
  const unsigned char* ta = reinterpret_cast<const unsigned char*>(a->pRefString->m_text);
  const unsigned char* tb = reinterpret_cast<const unsigned char*>(b->pRefString->m_text);
  if (ta && tb) {
    while (*ta && *ta == *tb) ++ta, ++tb;
    // The loop stops at the first difference or the shared terminator, so "ab" against "abc"
    // compares 0 with 'c' and gives -1.
    return threeWay<int>(*ta, *tb);
  }
  // An absent text equals another absent one or an empty text.
  if (!ta && !tb) return 0;
  const unsigned char* present = ta ? ta : tb;
  // This 1 means only unequal: it is the same whichever side lacks the text.
  return *present == 0 ? 0 : 1;
}

}  // namespace

int CompareValues_Default(const RValue* a, const RValue* b, double precision) {
  uint32_t ka = RValue_Kind(a), kb = RValue_Kind(b);
  bool numberA = ka == VALUE_REAL || ka == VALUE_BOOL;
  bool numberB = kb == VALUE_REAL || kb == VALUE_BOOL;
  if (numberA && numberB) {
    double d = a->val - b->val;
    if (std::fabs(d) <= precision) return 0;
    return d < 0 ? -1 : 1;
  }
  if ((ka == VALUE_REAL && kb == VALUE_INT32) || (ka == VALUE_INT32 && kb == VALUE_REAL)) {
    // Float rounding can merge neighbours: int32 16777217 becomes 16777216 and equals that real
    // even at precision 0.
    float fa = ka == VALUE_REAL ? static_cast<float>(a->val) : static_cast<float>(a->v32);
    float fb = kb == VALUE_REAL ? static_cast<float>(b->val) : static_cast<float>(b->v32);
    float d = fa - fb;
    if (std::fabs(static_cast<double>(d)) <= precision) return 0;
    return d < 0 ? -1 : 1;
  }
  if (numberA && kb == VALUE_INT64) return threeWay(Double_ToInt64Indefinite(a->val), b->v64);
  if (ka == VALUE_INT64 && numberB) return threeWay(a->v64, Double_ToInt64Indefinite(b->val));
  bool intA = ka == VALUE_INT32 || ka == VALUE_INT64;
  bool intB = kb == VALUE_INT32 || kb == VALUE_INT64;
  if (intA && intB) {
    int64_t ia = ka == VALUE_INT32 ? a->v32 : a->v64;
    int64_t ib = kb == VALUE_INT32 ? b->v32 : b->v64;
    return threeWay(ia, ib);
  }
  if (ka == VALUE_INT32 && kb == VALUE_BOOL) return threeWay(a->v32, Double_ToInt32Indefinite(b->val));
  if (ka == VALUE_BOOL && kb == VALUE_INT32) return threeWay(Double_ToInt32Indefinite(a->val), b->v32);
  if (ka == VALUE_STRING && kb == VALUE_STRING) return compareTexts(a, b);
  // Arrays match by identity, not contents, and two null references are unequal.
  if (ka == VALUE_ARRAY && kb == VALUE_ARRAY) return (a->pRefArray && a->pRefArray == b->pRefArray) ? 0 : 1;
  if (ka == VALUE_PTR && kb == VALUE_PTR) {
    uintptr_t pa = reinterpret_cast<uintptr_t>(a->ptr), pb = reinterpret_cast<uintptr_t>(b->ptr);
    // Pointers order from the highest address down.
    return pa == pb ? 0 : (pa < pb ? 1 : -1);
  }
  if (ka == VALUE_UNDEFINED && kb == VALUE_UNDEFINED) return 0;
  // Mismatched kinds are never equal; only the left kind picks the sign.
  return ka == VALUE_REAL ? -1 : 1;
}
