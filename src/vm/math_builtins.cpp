/*
 * Implements the numeric built-ins and enters them by name in the function table. A handler reads
 * its arguments through the Arg_Get readers, computes, and writes its answer to result; a refused
 * argument goes to Error_Report or leaves result as it was. Trigonometry, distances and directions
 * are computed in single precision and widened at the end, while plain arithmetic stays in double,
 * so moving a formula between the two changes its answers. The random handlers share one
 * generator, so the number of draws each takes affects what later calls return. InitMathFunctions
 * also calls the string and array registrations partway through its own rows.
 */
#include "vm/math_builtins.h"

#include <time.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/convert.h"
#include "base/random.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/math_builtins_families.h"
#include "vm/math_epsilon.h"
#include "vm/rvalue.h"

namespace {

// Every degree conversion uses pi rounded to single precision.
constexpr float kPiF = 3.1415927f;
// This is kPiF widened to double, not the double nearest to pi. It is about 8.7e-8 too large, so
// radtodeg of a true pi gives about 179.999995.
constexpr double kPiD = 3.1415927410125732;

// Handler bodies rely on the parameter names result, argc and args. The two instance parameters
// are unnamed because no handler here reads them.
#define MATH_HANDLER(name) void name(RValue* result, CInstance*, CInstance*, int argc, RValue* args)
// Marks a handler that reads a fixed number of arguments without checking argc, relying on the
// count it was registered with.
#define UNUSED_ARGC (void)argc, (void)result

// Trigonometric results below 1e-05 in magnitude (as singles) become 0.
inline float snap(float r) { return std::fabs(r) < 9.9999997e-06f ? 0.0f : r; }
// Widening is exact, so the single's rounding stays visible: 0.1f is stored as about 0.100000001.
inline void setSingle(RValue* result, float r) { RValue_SetReal(result, static_cast<double>(r)); }
inline float singleOf(double d) { return static_cast<float>(d); }

// ---- one double argument -------------------------------------------------

MATH_HANDLER(F_Abs) { UNUSED_ARGC; RValue_SetReal(result, std::fabs(Arg_GetReal(args, 0))); }
MATH_HANDLER(F_Round) { UNUSED_ARGC; RValue_SetReal(result, Double_RoundInt32OrZero(Arg_GetReal(args, 0))); }
MATH_HANDLER(F_Floor) { UNUSED_ARGC; RValue_SetReal(result, std::floor(Arg_GetReal(args, 0))); }
MATH_HANDLER(F_Ceil) { UNUSED_ARGC; RValue_SetReal(result, std::ceil(Arg_GetReal(args, 0))); }
// Truncation goes toward zero, so the fraction keeps the sign of x: -2.75 gives -0.75.
MATH_HANDLER(F_Frac) {
  UNUSED_ARGC;
  double x = Arg_GetReal(args, 0);
  RValue_SetReal(result, x - std::trunc(x));
}
MATH_HANDLER(F_Sign) {
  UNUSED_ARGC;
  double x = Arg_GetReal(args, 0);
  // NaN is tested by name because it fails both comparisons and would otherwise come out as 1.
  RValue_SetReal(result, (x < 0 || std::isnan(x)) ? -1.0 : (x == 0 ? 0.0 : 1.0));
}
MATH_HANDLER(F_Sqrt) {
  UNUSED_ARGC;
  double x = Arg_GetReal(args, 0);
  // NaN fails this test too, so it takes the error path, where result is not written.
  if (x >= 0) {
    RValue_SetReal(result, std::sqrt(x));
  } else {
    Error_Report("Cannot apply sqrt to negative number.", false);
  }
}
MATH_HANDLER(F_Sqr) {
  UNUSED_ARGC;
  double x = Arg_GetReal(args, 0);
  RValue_SetReal(result, x * x);
}
MATH_HANDLER(F_Exp) { UNUSED_ARGC; RValue_SetReal(result, std::exp(Arg_GetReal(args, 0))); }
MATH_HANDLER(F_Ln) { UNUSED_ARGC; RValue_SetReal(result, std::log(Arg_GetReal(args, 0))); }
// A quotient of natural logarithms can differ in the last bits from std::log2, even for exact
// powers of two, so swapping the call would change results.
MATH_HANDLER(F_Log2) { UNUSED_ARGC; RValue_SetReal(result, std::log(Arg_GetReal(args, 0)) / std::log(2.0)); }
MATH_HANDLER(F_Log10) { UNUSED_ARGC; RValue_SetReal(result, std::log10(Arg_GetReal(args, 0))); }
MATH_HANDLER(F_DegToRad) { UNUSED_ARGC; RValue_SetReal(result, Math_DegToRad(Arg_GetReal(args, 0))); }
MATH_HANDLER(F_RadToDeg) { UNUSED_ARGC; RValue_SetReal(result, Arg_GetReal(args, 0) * 180.0 / kPiD); }
MATH_HANDLER(F_Power) { UNUSED_ARGC; RValue_SetReal(result, std::pow(Arg_GetReal(args, 0), Arg_GetReal(args, 1))); }
// The base comes first: logn(2, 8) is log 8 / log 2, about 3. A base of 1 divides by zero and
// gives an infinity or NaN.
MATH_HANDLER(F_Logn) {
  UNUSED_ARGC;
  double base = Arg_GetReal(args, 0);
  RValue_SetReal(result, std::log(Arg_GetReal(args, 1)) / std::log(base));
}

// ---- trigonometry in single precision ------------------------------------

// The function in double on the widened single, rounded to single, snapped.
float trig(double (*fn)(double), float x) { return snap(singleOf(fn(static_cast<double>(x)))); }
// The product is formed before the division. Folding kPiF / 180 into one constant would round
// differently.
inline float toRadiansF(float degrees) { return degrees * kPiF / 180.0f; }
inline float toDegreesF(float radians) { return radians * 180.0f / kPiF; }
// False for NaN, so the arcsine and arccosine handlers report an error for it instead of returning
// it.
inline bool inUnitRange(float x) { return x >= -1.0f && x <= 1.0f; }

MATH_HANDLER(F_Sin) { UNUSED_ARGC; setSingle(result, trig(std::sin, Arg_GetFloat(args, 0))); }
// The snap matters here: the cosine of the single nearest pi / 2 is about -4.4e-8, which becomes
// 0.
MATH_HANDLER(F_Cos) { UNUSED_ARGC; setSingle(result, trig(std::cos, Arg_GetFloat(args, 0))); }
MATH_HANDLER(F_Tan) { UNUSED_ARGC; setSingle(result, trig(std::tan, Arg_GetFloat(args, 0))); }
MATH_HANDLER(F_Arctan) { UNUSED_ARGC; setSingle(result, trig(std::atan, Arg_GetFloat(args, 0))); }
MATH_HANDLER(F_Arcsin) {
  UNUSED_ARGC;
  float x = Arg_GetFloat(args, 0);
  if (!inUnitRange(x)) return Error_Report("Error in function arcsin().", false);
  setSingle(result, trig(std::asin, x));
}
MATH_HANDLER(F_Arccos) {
  UNUSED_ARGC;
  float x = Arg_GetFloat(args, 0);
  if (!inUnitRange(x)) return Error_Report("Error in function arccos().", false);
  setSingle(result, trig(std::acos, x));
}
// Takes y before x and returns radians from -pi to pi. F_Arctan2 and F_DArctan2 share it, so both
// snap in radians.
float arctan2(const RValue* args) {
  float y = Arg_GetFloat(args, 0);
  float x = Arg_GetFloat(args, 1);
  return snap(singleOf(std::atan2(static_cast<double>(y), static_cast<double>(x))));
}
MATH_HANDLER(F_Arctan2) { UNUSED_ARGC; setSingle(result, arctan2(args)); }

// The angle is converted in single precision before the sine is taken, and trig then snaps the
// leftover: dsin(180) is 0 rather than about -8.7e-8.
MATH_HANDLER(F_DSin) { UNUSED_ARGC; setSingle(result, trig(std::sin, toRadiansF(Arg_GetFloat(args, 0)))); }
MATH_HANDLER(F_DCos) { UNUSED_ARGC; setSingle(result, trig(std::cos, toRadiansF(Arg_GetFloat(args, 0)))); }
MATH_HANDLER(F_DTan) { UNUSED_ARGC; setSingle(result, trig(std::tan, toRadiansF(Arg_GetFloat(args, 0)))); }
MATH_HANDLER(F_DArcsin) {
  UNUSED_ARGC;
  float x = Arg_GetFloat(args, 0);
  if (!inUnitRange(x)) return Error_Report("Error in function arcsin().", false);
  // trig snaps in radians before the conversion, so answers below about 0.00057 degrees already
  // come out as 0.
  setSingle(result, snap(toDegreesF(trig(std::asin, x))));
}
MATH_HANDLER(F_DArccos) {
  UNUSED_ARGC;
  float x = Arg_GetFloat(args, 0);
  if (!inUnitRange(x)) return Error_Report("Error in function arccos().", false);
  setSingle(result, snap(toDegreesF(trig(std::acos, x))));
}
MATH_HANDLER(F_DArctan) { UNUSED_ARGC; setSingle(result, snap(toDegreesF(trig(std::atan, Arg_GetFloat(args, 0))))); }
// The range is -180 to 180 with no flip of the y axis, unlike F_PointDirection, which answers from
// 0 up to 360.
MATH_HANDLER(F_DArctan2) { UNUSED_ARGC; setSingle(result, snap(toDegreesF(arctan2(args)))); }

// ---- points and vectors --------------------------------------------------

float lengthOf(float sumOfSquares) { return singleOf(std::sqrt(static_cast<double>(sumOfSquares))); }

// Arguments are x1, y1, x2, y2: (0, 0, 3, 4) gives 5. The squares are singles, so differences
// beyond about 1.8e19 overflow to infinity.
MATH_HANDLER(F_PointDistance) {
  UNUSED_ARGC;
  float dx = Arg_GetFloat(args, 2) - Arg_GetFloat(args, 0);
  float dy = Arg_GetFloat(args, 3) - Arg_GetFloat(args, 1);
  setSingle(result, lengthOf(dx * dx + dy * dy));
}
MATH_HANDLER(F_PointDistance3D) {
  UNUSED_ARGC;
  float dx = Arg_GetFloat(args, 3) - Arg_GetFloat(args, 0);
  float dy = Arg_GetFloat(args, 4) - Arg_GetFloat(args, 1);
  float dz = Arg_GetFloat(args, 5) - Arg_GetFloat(args, 2);
  setSingle(result, lengthOf(dx * dx + dy * dy + dz * dz));
}
// Degrees counter-clockwise from the positive x axis with y pointing down.
MATH_HANDLER(F_PointDirection) {
  UNUSED_ARGC;
  float x1 = Arg_GetFloat(args, 0), y1 = Arg_GetFloat(args, 1);
  float dx = Arg_GetFloat(args, 2) - x1;
  float dy = Arg_GetFloat(args, 3) - y1;
  // Vertical directions are answered exactly, without going through rounded pi, and two equal
  // points give 0.
  if (dx == 0) {
    RValue_SetReal(result, dy > 0 ? 270.0 : (dy < 0 ? 90.0 : 0.0));
    return;
  }
  float a = toDegreesF(singleOf(std::atan2(static_cast<double>(dy), static_cast<double>(dx))));
  // atan2 measures clockwise on screen because y points down, so the angle is negated and brought
  // into 0 to 360. From (0, 0), the point (1, 1) has a = 45 and gives 315; (1, -1) has a = -45 and
  // gives 45.
  setSingle(result, a <= 0 ? -a : 360.0f - a);
}
// A length within 1e-4 of a whole number becomes that whole number.
double nearInteger(float r) {
  double whole;
  // modf splits toward zero and the fraction carries the sign of r, hence the fabs. For 5.00005
  // the fraction is about 0.00005 and the result is 5.
  double fraction = std::modf(static_cast<double>(r), &whole);
  return std::fabs(singleOf(fraction)) < 1e-4f ? whole : static_cast<double>(r);
}
MATH_HANDLER(F_LengthdirX) {
  UNUSED_ARGC;
  float len = Arg_GetFloat(args, 0);
  // The cosine is not snapped; nearInteger removes its residue after scaling, so lengthdir_x(5,
  // 90) comes out as zero.
  float c = singleOf(std::cos(static_cast<double>(toRadiansF(Arg_GetFloat(args, 1)))));
  RValue_SetReal(result, nearInteger(len * c));
}
MATH_HANDLER(F_LengthdirY) {
  UNUSED_ARGC;
  float len = Arg_GetFloat(args, 0);
  float s = singleOf(std::sin(static_cast<double>(toRadiansF(Arg_GetFloat(args, 1)))));
  // Negated because y points down: length 10 at 90 degrees gives -10, which is up on screen.
  RValue_SetReal(result, nearInteger(-(len * s)));
}
// Computed in double, whereas the normalised forms work in singles.
MATH_HANDLER(F_DotProduct) {
  UNUSED_ARGC;
  RValue_SetReal(result, Arg_GetReal(args, 0) * Arg_GetReal(args, 2) + Arg_GetReal(args, 1) * Arg_GetReal(args, 3));
}
MATH_HANDLER(F_DotProduct3D) {
  UNUSED_ARGC;
  RValue_SetReal(result, Arg_GetReal(args, 0) * Arg_GetReal(args, 3) + Arg_GetReal(args, 1) * Arg_GetReal(args, 4) +
                             Arg_GetReal(args, 2) * Arg_GetReal(args, 5));
}
MATH_HANDLER(F_DotProductNormalised) {
  UNUSED_ARGC;
  float x1 = Arg_GetFloat(args, 0), y1 = Arg_GetFloat(args, 1);
  float x2 = Arg_GetFloat(args, 2), y2 = Arg_GetFloat(args, 3);
  float dot = x1 * x2 + y1 * y2;
  // Dividing by both lengths leaves the cosine of the angle between the vectors: (3, 0) and (4, 3)
  // give 12 / (5 * 3) = 0.8. A zero-length vector makes this 0 / 0, which is NaN.
  setSingle(result, dot / (lengthOf(x2 * x2 + y2 * y2) * lengthOf(x1 * x1 + y1 * y1)));
}
MATH_HANDLER(F_DotProduct3DNormalised) {
  UNUSED_ARGC;
  float x1 = Arg_GetFloat(args, 0), y1 = Arg_GetFloat(args, 1), z1 = Arg_GetFloat(args, 2);
  float x2 = Arg_GetFloat(args, 3), y2 = Arg_GetFloat(args, 4), z2 = Arg_GetFloat(args, 5);
  float dot = x1 * x2 + y1 * y2 + z1 * z2;
  setSingle(result, dot / (lengthOf(x2 * x2 + y2 * y2 + z2 * z2) * lengthOf(x1 * x1 + y1 * y1 + z1 * z1)));
}
// The signed smallest turn from b to a, in [-180, 180).
MATH_HANDLER(F_AngleDifference) {
  // Registered for one argument but reads two: a short call reads its
  // missing arguments as undefined, never past what the caller pushed.
  RValue padded[2];
  for (int i = 0; i < 2; ++i) {
    if (i < argc) padded[i] = args[i];
    else RValue_SetUndefined(&padded[i]);
  }
  float d = Arg_GetFloat(padded, 0) - Arg_GetFloat(padded, 1);
  // fmod keeps the sign of d, so m lies between -360 and 360.
  float m = singleOf(std::fmod(static_cast<double>(d), 360.0));
  // Adding 540 makes the value positive before the second fmod, and includes the 180 taken off
  // below. For 10 and 350, m is -340, the sum 200, and the result 20; exactly opposite angles give
  // -180.
  float r = singleOf(std::fmod(static_cast<double>(m + 540.0f), 360.0));
  setSingle(result, r - 180.0f);
}

// ---- aggregates ----------------------------------------------------------

// The earliest argument whose number is the best (greater for max, smaller
// for min); the result keeps that argument's kind.
void pickExtreme(RValue* result, int argc, RValue* args, bool wantMax) {
  // With no arguments result is left untouched, as in the other handlers here that take a variable
  // count.
  if (argc <= 0) return;
  int best = 0;
  double bestValue = Arg_GetReal(args, 0);
  for (int i = 1; i < argc; ++i) {
    double v = Arg_GetReal(args, i);
    // Strict comparison keeps the first of equal values. A NaN in first place is never replaced,
    // and a later NaN is never chosen.
    if (wantMax ? v > bestValue : v < bestValue) {
      best = i;
      bestValue = v;
    }
  }
  RValue_Assign(result, &args[best]);
}
MATH_HANDLER(F_Max) { pickExtreme(result, argc, args, true); }
MATH_HANDLER(F_Min) { pickExtreme(result, argc, args, false); }
MATH_HANDLER(F_Mean) {
  if (argc <= 0) return;
  double sum = 0;
  for (int i = 0; i < argc; ++i) sum += Arg_GetReal(args, i);
  RValue_SetReal(result, sum / argc);
}
MATH_HANDLER(F_Median) {
  if (argc <= 0) return;
  std::vector<double> values(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) values[static_cast<size_t>(i)] = Arg_GetReal(args, i);
  Math_SortNumbers(values.data(), argc);
  // An even count takes the upper of the two middle values without averaging: 1, 2, 3, 4 has index
  // 2 and gives 3.
  RValue_SetReal(result, values[static_cast<size_t>(argc / 2)]);
}
MATH_HANDLER(F_Clamp) {
  UNUSED_ARGC;
  double x = Arg_GetReal(args, 0), lo = Arg_GetReal(args, 1), hi = Arg_GetReal(args, 2);
  // Written so that a NaN x comes through as NaN and a lo above hi gives hi.
  double atLeastLo = lo > x ? lo : x;
  RValue_SetReal(result, atLeastLo > hi ? hi : atLeastLo);
}
MATH_HANDLER(F_Lerp) {
  UNUSED_ARGC;
  double a = Arg_GetReal(args, 0), b = Arg_GetReal(args, 1), t = Arg_GetReal(args, 2);
  // t is not limited to 0..1: lerp(10, 20, 1.5) gives 25.
  RValue_SetReal(result, t * (b - a) + a);
}
MATH_HANDLER(F_Choose) {
  if (argc <= 0) return;
  int64_t i = Random_Int(argc);
  // The draw is used directly as an index, so it must lie in 0 to argc - 1.
  RValue_Assign(result, &args[i]);
}

// ---- random numbers ------------------------------------------------------

MATH_HANDLER(F_Random) { UNUSED_ARGC; RValue_SetReal(result, Random_Real(1.0) * Arg_GetReal(args, 0)); }
MATH_HANDLER(F_RandomRange) {
  UNUSED_ARGC;
  double a = Arg_GetReal(args, 0), b = Arg_GetReal(args, 1);
  // The bounds may come in either order: for 5 and 2 the draw is scaled by 3 and added to 2.
  RValue_SetReal(result, Random_Real(1.0) * std::fabs(b - a) + (a < b ? a : b));
}
// 64-bit sums wrap rather than overflow (irandom of the largest int64).
inline int64_t wrapAdd(int64_t a, int64_t b) {
  // The sum is made in unsigned arithmetic because signed overflow is undefined behaviour.
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
MATH_HANDLER(F_IRandom) {
  UNUSED_ARGC;
  int64_t n = Arg_GetInt64(args, 0);
  // Stepping one away from zero makes n itself reachable: 5 draws with 6 and gives 0 to 5, -5
  // draws with -6 and gives -5 to 0. The double result is exact up to 2^53.
  RValue_SetReal(result, static_cast<double>(Random_Int64(wrapAdd(n, n >= 0 ? 1 : -1))));
}
MATH_HANDLER(F_IRandomRange) {
  UNUSED_ARGC;
  int64_t a = Arg_GetInt64(args, 0), b = Arg_GetInt64(args, 1);
  int64_t lo = a < b ? a : b;
  // Subtracted as unsigned because the distance between two int64 values may not fit in an int64.
  uint64_t span = a < b ? static_cast<uint64_t>(b) - static_cast<uint64_t>(a)
                        : static_cast<uint64_t>(a) - static_cast<uint64_t>(b);
  // The extra 1 includes both ends: for 3 and 7 the span is 4, the draw is 0 to 4, and adding lo
  // gives 3 to 7.
  int64_t draw = Random_Int64(static_cast<int64_t>(span + 1));
  RValue_SetReal(result, static_cast<double>(wrapAdd(draw, lo)));
}
MATH_HANDLER(F_RandomUseOldVersion) { UNUSED_ARGC; Random_UseOldVersion(Arg_GetInt32(args, 0) > 0); }
MATH_HANDLER(F_RandomSetSeed) {
  UNUSED_ARGC;
  Random_Seed(static_cast<int32_t>(Arg_GetUInt32(args, 0)));
}
MATH_HANDLER(F_RandomGetSeed) {
  UNUSED_ARGC;
  (void)args;
  // Going through uint32_t keeps seeds with the top bit set positive, matching the unsigned read
  // in F_RandomSetSeed.
  RValue_SetReal(result, static_cast<double>(static_cast<uint32_t>(Random_GetSeed())));
}
// The seed mixes the clock's absolute microsecond count: Timing_Now is
// relative to the clock's start, so the same count comes from the monotonic
// clock itself.
MATH_HANDLER(F_Randomize) {
  UNUSED_ARGC;
  (void)args;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t t = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
  uint32_t lo = static_cast<uint32_t>(t), hi = static_cast<uint32_t>(t >> 32);
  // Folds the high word in and crosses the two halves of lo, so quickly changing low bits also
  // reach the top. With hi = 0 and lo = 0x00010002 the seed is 0x00030003.
  uint32_t seed = (lo + hi) ^ (lo >> 16) ^ (lo << 16);
  Random_Seed(static_cast<int32_t>(seed));
  // Returns the seed just used, so passing it to random_set_seed later repeats the sequence.
  RValue_SetReal(result, static_cast<double>(seed));
}

// ---- tolerance -----------------------------------------------------------

MATH_HANDLER(F_MathSetEpsilon) {
  UNUSED_ARGC;
  double x = Arg_GetReal(args, 0);
  // Negative values, values of 1 or more and NaN are ignored and the old tolerance stays. Zero is
  // stored as 1e-11, so the tolerance never becomes zero here.
  if (x >= 0 && x < 1) Math_Epsilon = x == 0 ? 1e-11 : x;
}
MATH_HANDLER(F_MathGetEpsilon) {
  UNUSED_ARGC;
  (void)args;
  RValue_SetReal(result, Math_Epsilon);
}

// Equal infinities subtract to NaN and so answer 1 rather than 0. The merge tests just for a
// negative answer, so it then keeps the left element first.
int compareNumbers(double a, double b) {
  double d = a - b;
  return d == 0 ? 0 : (d < 0 ? -1 : 1);
}

}  // namespace

double Math_DegToRad(double x) {
  // Where long double is wider than double, the product and quotient keep extra bits until the one
  // final rounding.
  return static_cast<double>(static_cast<long double>(x) * static_cast<long double>(kPiD) / 180.0L);
}

int64_t Random_Int64(int64_t m) {
  // Both steps come before the test for zero and in separate statements, so the generator advances
  // equally for every m and the order of r1 and r2 is fixed.
  uint32_t r1 = Random_Next();
  uint32_t r2 = Random_Next();
  uint64_t v = (static_cast<uint64_t>(r2 & 0x7FFFFFFFu) << 32) + r1;
  if (m == 0) return 0;
  // Negating as unsigned also handles the smallest int64, whose magnitude 2^63 has no positive
  // int64.
  uint64_t magnitude = m < 0 ? 0 - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
  int64_t r = static_cast<int64_t>(v % magnitude);  // below 2^63
  // The sign of m goes onto the remainder: v = 17 with m = -6 gives 5, then -5.
  return m < 0 ? -r : r;
}

void Math_SortNumbers(double* values, int n) {
  // Also stops a negative n before it is converted to a huge scratch size.
  if (n < 2) return;
  // Bottom-up merge: every index comes from the loop bounds, never from the
  // comparison, so an inconsistent answer can only change the order.
  std::vector<double> scratch(static_cast<size_t>(n));
  double* from = values;
  double* to = scratch.data();
  // Each pass merges neighbouring sorted runs of width into runs twice as long; n = 5 takes three
  // passes, with widths 1, 2 and 4.
  for (int width = 1; width < n; width *= 2) {
    for (int start = 0; start < n; start += 2 * width) {
      // Both bounds are cut to n, so a last run without a partner is simply copied: with n = 5,
      // width 2 and start 4, mid and end are both 5.
      int mid = start + width < n ? start + width : n;
      int end = start + 2 * width < n ? start + 2 * width : n;
      int i = start, j = mid, k = start;
      while (i < mid && j < end) to[k++] = compareNumbers(from[j], from[i]) < 0 ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < end) to[k++] = from[j++];
    }
    double* t = from;
    from = to;
    to = t;
  }
  // After an odd number of passes the sorted data lies in scratch and must be copied back: n = 5
  // needs this, n = 4 does not.
  if (from != values) {
    for (int i = 0; i < n; ++i) values[i] = from[i];
  }
}

void InitMathFunctions() {
  // The calls to the other families stand at set points between the rows, so moving them changes
  // the registration order.
  ArrayBuiltins_RegisterTypesAndArrays();
  Function_Add("random", F_Random, 1);
  Function_Add("random_range", F_RandomRange, 2);
  Function_Add("irandom", F_IRandom, 1);
  Function_Add("irandom_range", F_IRandomRange, 2);
  Function_Add("random_use_old_version", F_RandomUseOldVersion, 1);
  Function_Add("random_set_seed", F_RandomSetSeed, 1);
  Function_Add("random_get_seed", F_RandomGetSeed, 0);
  Function_Add("randomize", F_Randomize, 0);
  Function_Add("randomise", F_Randomize, 0);
  Function_Add("abs", F_Abs, 1);
  Function_Add("round", F_Round, 1);
  Function_Add("floor", F_Floor, 1);
  Function_Add("ceil", F_Ceil, 1);
  Function_Add("sign", F_Sign, 1);
  Function_Add("frac", F_Frac, 1);
  Function_Add("sqrt", F_Sqrt, 1);
  Function_Add("sqr", F_Sqr, 1);
  Function_Add("exp", F_Exp, 1);
  Function_Add("ln", F_Ln, 1);
  Function_Add("log2", F_Log2, 1);
  Function_Add("log10", F_Log10, 1);
  Function_Add("sin", F_Sin, 1);
  Function_Add("cos", F_Cos, 1);
  Function_Add("tan", F_Tan, 1);
  Function_Add("arcsin", F_Arcsin, 1);
  Function_Add("arccos", F_Arccos, 1);
  Function_Add("arctan", F_Arctan, 1);
  Function_Add("arctan2", F_Arctan2, 2);
  Function_Add("dsin", F_DSin, 1);
  Function_Add("dcos", F_DCos, 1);
  Function_Add("dtan", F_DTan, 1);
  Function_Add("darcsin", F_DArcsin, 1);
  Function_Add("darccos", F_DArccos, 1);
  Function_Add("darctan", F_DArctan, 1);
  Function_Add("darctan2", F_DArctan2, 2);
  Function_Add("degtorad", F_DegToRad, 1);
  Function_Add("radtodeg", F_RadToDeg, 1);
  Function_Add("power", F_Power, 2);
  Function_Add("logn", F_Logn, 2);
  // A count of -1 goes with handlers that work from argc; min3 and max3 reuse two of them with a
  // fixed count of 3.
  Function_Add("min", F_Min, -1);
  Function_Add("max", F_Max, -1);
  Function_Add("min3", F_Min, 3);
  Function_Add("max3", F_Max, 3);
  Function_Add("mean", F_Mean, -1);
  Function_Add("median", F_Median, -1);
  Function_Add("choose", F_Choose, -1);
  Function_Add("clamp", F_Clamp, 3);
  Function_Add("lerp", F_Lerp, 3);
  ArrayBuiltins_RegisterConversions();
  StringBuiltins_Register();
  Function_Add("point_distance", F_PointDistance, 4);
  Function_Add("point_direction", F_PointDirection, 4);
  Function_Add("lengthdir_x", F_LengthdirX, 2);
  Function_Add("lengthdir_y", F_LengthdirY, 2);
  Function_Add("point_distance_3d", F_PointDistance3D, 6);
  Function_Add("dot_product", F_DotProduct, 4);
  Function_Add("dot_product_normalised", F_DotProductNormalised, 4);
  Function_Add("dot_product_normalized", F_DotProductNormalised, 4);
  Function_Add("dot_product_3d", F_DotProduct3D, 6);
  Function_Add("dot_product_3d_normalised", F_DotProduct3DNormalised, 6);
  Function_Add("dot_product_3d_normalized", F_DotProduct3DNormalised, 6);
  Function_Add("math_set_epsilon", F_MathSetEpsilon, 1);
  Function_Add("math_get_epsilon", F_MathGetEpsilon, 0);
  Function_Add("angle_difference", F_AngleDifference, 1);  // reads two arguments
}
