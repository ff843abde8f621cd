/*
 * Orders tagged values three ways and hashes map keys. CompareValues picks its method from the two
 * kinds: a difference within the precision for numbers and bools, integer comparison for most
 * pairs with an integer, bytes for strings, and identity for arrays. Pairs it has no method for
 * never come out equal. DsPrecision is the only shared state, and CompareValues does not read it,
 * so callers must pass the precision they want.
 */
#include "data/ds_compare.h"

#include <cmath>
#include <cstring>

#include "base/checksums.h"
#include "base/convert.h"
#include "vm/rvalue.h"
#include "vm/value_convert.h"

double DsPrecision = 1e-8;

namespace {

template <typename T>
inline int threeWay(T a, T b) {
  return a == b ? 0 : (a < b ? -1 : 1);
}

// |d| <= p gives 0; otherwise d < 0 gives -1 and anything else (NaN too) 1.
inline int byDifference(double d, double p) {
  // With p = 1e-8, 1.0 against 1.000000001 differs by about 1e-9 and counts as equal.
  if (std::fabs(d) <= p) return 0;
  return d < 0 ? -1 : 1;
}

int compareStrings(const RValue* a, const RValue* b) {
  const RefString* ra = a->pRefString;
  const RefString* rb = b->pRefString;
  // A missing RefString is never equal, not even to another missing one; a RefString whose text is
  // null is handled below.
  if (ra == nullptr || rb == nullptr) return 1;
  const char* ta = ra->m_text;
  const char* tb = rb->m_text;
  if (ta != nullptr && tb != nullptr) {
    int r = std::strcmp(ta, tb);  // compares as unsigned bytes
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  if (ta == nullptr && tb == nullptr) return 0;
  const char* present = ta != nullptr ? ta : tb;
  // Null text equals the empty string; against longer text the answer is 1 whichever side is null.
  return *present == '\0' ? 0 : 1;
}

inline bool isNumberOrBool(uint32_t k) { return k == VALUE_REAL || k == VALUE_BOOL; }

}  // namespace

int CompareValues(const RValue* a, const RValue* b, double precision) {
  const uint32_t ka = RValue_Kind(a);
  const uint32_t kb = RValue_Kind(b);
  if (isNumberOrBool(ka)) {
    if (isNumberOrBool(kb)) return byDifference(a->val - b->val, precision);
    // Compared as integers, so precision plays no part and a fraction in the number is lost before
    // the test.
    if (kb == VALUE_INT64) return threeWay(Double_ToInt64Indefinite(a->val), b->v64);
    if (kb == VALUE_INT32) {
      if (ka == VALUE_REAL) {
        // Works in single precision, so large values merge: int32 16777217 becomes 16777216 as a
        // float and equals the number 16777216.
        float d = static_cast<float>(a->val) - static_cast<float>(b->v32);
        return byDifference(static_cast<double>(d), precision);
      }
      return threeWay(Double_ToInt32Indefinite(a->val), b->v32);
    }
  } else if (ka == VALUE_INT32) {
    switch (kb) {
      case VALUE_REAL: {
        float d = static_cast<float>(a->v32) - static_cast<float>(b->val);
        return byDifference(static_cast<double>(d), precision);
      }
      case VALUE_BOOL: return threeWay(a->v32, Double_ToInt32Indefinite(b->val));
      case VALUE_INT32: return threeWay(a->v32, b->v32);
      case VALUE_INT64: return threeWay(static_cast<int64_t>(a->v32), b->v64);
      default: break;
    }
  } else if (ka == VALUE_INT64) {
    if (isNumberOrBool(kb)) return threeWay(a->v64, Double_ToInt64Indefinite(b->val));
    if (kb == VALUE_INT32) return threeWay(a->v64, static_cast<int64_t>(b->v32));
    if (kb == VALUE_INT64) return threeWay(a->v64, b->v64);
  } else if (ka == kb) {
    switch (ka) {
      case VALUE_STRING: return compareStrings(a, b);
      // Arrays are equal only when both point to the same one; contents are not looked at.
      case VALUE_ARRAY: return (a->pRefArray != nullptr && a->pRefArray == b->pRefArray) ? 0 : 1;
      case VALUE_PTR: {
        // A lower address counts as greater.
        uintptr_t pa = reinterpret_cast<uintptr_t>(a->ptr);
        uintptr_t pb = reinterpret_cast<uintptr_t>(b->ptr);
        return pa == pb ? 0 : (pa < pb ? 1 : -1);
      }
      case VALUE_UNDEFINED: return 0;
      default: break;
    }
  }
  // Reached by pairs with no rule above. A number against a string gives -1 and the reverse gives
  // 1, but a bool against a string gives 1 both ways, so do not count on swapped arguments
  // flipping the sign.
  return ka == VALUE_REAL ? -1 : 1;
}

void Ds_SetPrecision(double precision) { DsPrecision = std::fabs(precision); }

uint32_t DsMap_HashKey(const RValue* value) {
  switch (RValue_Kind(value)) {
    // Hashes the bits of the double, so precision has no effect here, unlike in CompareValues.
    case VALUE_REAL: return Crc32_Bytes8(&value->val);
    case VALUE_STRING: return Crc32_String(value->pRefString ? value->pRefString->m_text : nullptr);
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_OBJECT:
    case VALUE_VEC4:
    case VALUE_VEC44:
    // Hashes the eight bytes of the value itself, not what it refers to, so changing an array's
    // contents does not change its hash.
    case VALUE_ACCESSOR: return Crc32_Bytes8(&value->v64);
    case VALUE_UNDEFINED:
    case VALUE_UNSET: return 0;
    default: {
      // int32 5, int64 5 and the number 5 hash alike; null and iterators
      // raise the reader's run-time error.
      RValue copy = *value;
      double d = RValue_GetReal(&copy);
      return Crc32_Bytes8(&d);
    }
  }
}
