/*
 * Compares the double-to-integer helpers with the processor's own conversion instructions, over
 * edge values and seeded random ones from Samples(). Where an instruction gives the answer, no
 * expected number is written down. The forms that return zero for unrepresentable input have no
 * such instruction, so a fixed table covers them.
 */
#include "base/convert.h"

#include <gtest/gtest.h>
#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// The conversion instructions themselves are the reference: cvttsd2si
// (truncating) and cvtsd2si (current rounding mode, nearest-even by default).
int64_t CpuTrunc64(double d) { return _mm_cvttsd_si64(_mm_set_sd(d)); }
int32_t CpuTrunc32(double d) { return _mm_cvttsd_si32(_mm_set_sd(d)); }
int32_t CpuRound32(double d) { return _mm_cvtsd_si32(_mm_set_sd(d)); }

std::vector<double> Samples() {
  // Several values sit where truncating and rounding part ways: -2147483648.6 truncates to the
  // int32 minimum, but rounds to one below it, which no longer fits.
  std::vector<double> v = {0.0, -0.0, 0.5, -0.5, 1.5, 2.5, -2.5, 2147483647.0, 2147483647.4, 2147483647.5,
                           2147483648.0, -2147483648.0, -2147483648.5, -2147483648.6, -2147483649.0,
                           4294967295.0, 4294967296.0, 9223372036854775807.0, 9223372036854774784.0,
                           -9223372036854775808.0, -9223372036854777856.0, 1e300, -1e300,
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::nan(""), -std::nan(""), 5e-324};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, 8);
    v.push_back(d);
    // Raw bit patterns are mostly far too large or tiny, so this adds 64-bit integers divided by
    // 2^0 to 2^39, many with a fraction. The remainder is cast to int before negation because
    // negating it unsigned would wrap.
    v.push_back(std::ldexp(static_cast<double>(static_cast<int64_t>(rng())), -static_cast<int>(rng() % 40)));
  }
  return v;
}

TEST(Convert, IndefiniteFormsMatchTheCpu) {
  for (double d : Samples()) {
    SCOPED_TRACE(d);
    EXPECT_EQ(Double_ToInt64Indefinite(d), CpuTrunc64(d));
    EXPECT_EQ(Double_ToInt32Indefinite(d), CpuTrunc32(d));
    EXPECT_EQ(Double_RoundInt32Indefinite(d), CpuRound32(d));
    // Wrapping keeps the low 32 bits of the 64-bit truncation: 4294967295.0 becomes -1. Input
    // beyond int64 gives 0x8000000000000000, whose low half is 0.
    EXPECT_EQ(Double_ToInt32Wrapped(d), static_cast<int32_t>(static_cast<uint32_t>(CpuTrunc64(d))));
  }
}

TEST(Convert, OrZeroFormsAndWrapping) {
  struct Case {
    double d;
    int32_t round;
    int64_t trunc;
    uint32_t wrappedU;
  } cases[] = {
      {2.5, 2, 2, 2},
      {3.5, 4, 3, 3},
      {-1.0, -1, -1, 4294967295u},
      {std::nan(""), 0, 0, 0},
      {1e19, 0, 0, 0},
      {-std::numeric_limits<double>::infinity(), 0, 0, 0},
      {2147483648.0, 0, 2147483648, 2147483648u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    // Each form applies its own range: 2147483648.0 is too big for int32 and rounds to 0, yet
    // passes unchanged through the other two.
    EXPECT_EQ(Double_RoundInt32OrZero(c.d), c.round);
    EXPECT_EQ(Double_ToInt64OrZero(c.d), c.trunc);
    EXPECT_EQ(Double_ToUInt32Wrapped(c.d), c.wrappedU);
  }
}

}  // namespace
