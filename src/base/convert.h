// Double-to-integer conversions with defined results for every input.
//
// A C++ cast of a NaN or out-of-range double is undefined; game code relies on
// what the x86 conversion instructions give instead. Every module converts
// through these helpers so the results agree everywhere:
//   - the *Indefinite forms truncate toward zero and give the x86 "integer
//     indefinite" value (INT32_MIN or INT64_MIN) for NaN and out-of-range input,
//     as cvttsd2si does;
//   - the *OrZero forms give 0 for NaN, infinities and out-of-range input.
#pragma once
#include <cstdint>

// Truncates toward zero; NaN and values outside the signed 64-bit range give
// INT64_MIN (0x8000000000000000).
inline int64_t Double_ToInt64Indefinite(double d) {
  // 2^63 is exactly representable; the range test fails for NaN too.
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return static_cast<int64_t>(d);
  return INT64_MIN;
}

// Truncates toward zero; NaN and values outside the signed 32-bit range give
// INT32_MIN (0x80000000).
inline int32_t Double_ToInt32Indefinite(double d) {
  if (d > -2147483649.0 && d < 2147483648.0) return static_cast<int32_t>(d);
  return INT32_MIN;
}

// Truncates to 64 bits (indefinite on overflow) and keeps the low 32 bits, the
// way a 64-bit conversion followed by a narrowing store behaves. NaN gives 0.
inline int32_t Double_ToInt32Wrapped(double d) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Double_ToInt64Indefinite(d))));
}

// Unsigned 32-bit form of Double_ToInt32Wrapped: -1.0 gives 0xFFFFFFFF.
inline uint32_t Double_ToUInt32Wrapped(double d) {
  return static_cast<uint32_t>(static_cast<uint64_t>(Double_ToInt64Indefinite(d)));
}

// Rounds to nearest, ties to even, in the current (default) rounding mode;
// NaN and results outside the signed 32-bit range give INT32_MIN, as cvtsd2si.
int32_t Double_RoundInt32Indefinite(double d);

// Rounds to nearest, ties to even; NaN, infinities and out-of-range values give 0.
int32_t Double_RoundInt32OrZero(double d);

// Truncates toward zero; NaN, infinities and out-of-range values give 0.
int64_t Double_ToInt64OrZero(double d);
