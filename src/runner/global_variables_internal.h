// The conversions the global rows' setters share and the result helpers of
// their getters.
#pragma once
#include <cstdint>

#include "base/convert.h"
#include "vm/rvalue.h"
#include "vm/value_convert.h"

namespace global_rows {

// The number of an assigned value: a number's payload, else RValue_GetReal
// with its errors (it only reads the value).
inline double Num(RValue* value) { return RValue_Kind(value) == VALUE_REAL ? value->val : RValue_GetReal(value); }
inline float F32(RValue* value) { return float(Num(value)); }
// Nearest, ties to even; NaN, infinities and out-of-range values give 0.
inline int32_t Round(RValue* value) { return Double_RoundInt32OrZero(Num(value)); }
// The flag rule: the rounded number is at least 1 (0.5 false, 0.6 true).
inline bool Flag(RValue* value) { return Round(value) >= 1; }

inline bool SetReal(RValue* result, double d) {
  RValue_Free(result);
  RValue_SetReal(result, d);
  return true;
}
// A new string value holding a copy of text; null gives a string without text.
inline bool SetText(RValue* result, const char* text) {
  RValue_SetString(result, text);
  return true;
}
inline bool IsString(const RValue* value) { return RValue_Kind(value) == VALUE_STRING; }
// The text of a string value ("" for a record without text).
inline const char* TextOf(const RValue* value) {
  return value->pRefString != nullptr && value->pRefString->m_text != nullptr ? value->pRefString->m_text : "";
}

}  // namespace global_rows
