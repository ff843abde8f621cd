/*
 * Rounds or truncates doubles to integers, testing the range before each cast.
 */
#include "base/convert.h"

#include <cmath>

int32_t Double_RoundInt32Indefinite(double d) {
  double r = std::nearbyint(d);
  // Tested after rounding: 2147483647.5 becomes 2147483648 and is refused; NaN fails both
  // comparisons.
  if (r >= -2147483648.0 && r <= 2147483647.0) return static_cast<int32_t>(r);
  return INT32_MIN;
}

int32_t Double_RoundInt32OrZero(double d) {
  double r = std::nearbyint(d);
  if (r >= -2147483648.0 && r <= 2147483647.0) return static_cast<int32_t>(r);
  return 0;
}

int64_t Double_ToInt64OrZero(double d) {
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return static_cast<int64_t>(d);
  return 0;
}
