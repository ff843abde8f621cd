// The Math object: eight constants and eighteen functions over doubles
// computed with the C library, and the Math generator behind random.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "js/js_internal.h"
#include "js/js_number.h"
#include "js/js_runtime.h"
#include "vm/function_table.h"
#include "vm/globals.h"
#include "vm/js_convert.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

uint32_t s_mathState = 2101988;

// NaN results carry the global NaN's bits, whatever the C library made.
double canonical(double d) { return std::isnan(d) ? JS_NaN() : d; }

void setNumber(RValue* result, double d) {
  RValue_Free(result);
  RValue_SetReal(result, canonical(d));
}

// ToNumber of value into *out; false when the function must stop (after
// raising TypeError "NoMessage", or with a script exception pending).
bool numberArg(const RValue* value, double* out) {
  if (RValue_Kind(value) == VALUE_REAL) {  // ToNumber keeps a number as it is
    *out = value->val;
    return true;
  }
  RValue n;
  RValue_InitUnset(&n);
  const int status = F_JS_ToNumber(&n, value);
  *out = RValue_Kind(&n) == VALUE_REAL ? n.val : JS_NaN();
  RValue_Free(&n);
  if (status == JS_CANNOT) JS_ThrowTypeError("NoMessage");
  return status == JS_DONE;
}

// Round to nearest with ties to even, in the double itself: 1e10 stays
// 1e10 and NaN and the infinities stay as they are (a 32-bit integer in
// between would turn them into 0). A zero result is +0, as it was.
double roundHalfEven(double x) {
  if (JS_IsNonFinite(x)) return x;
  const double r = std::nearbyint(x);
  return r == 0.0 ? 0.0 : r;
}

// Each function has a handler and a number routine for the call path (see
// CScriptRef::m_numberRoutine), which sees only number arguments: what the
// handler makes of the same numbers.
template <double (*F)(double)>
void unary(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1) return setNumber(result, JS_NaN());
  double x = 0.0;
  if (numberArg(&args[0], &x)) setNumber(result, F(x));
}
template <double (*F)(double)>
double unaryOfNumbers(int argc, const RValue* args) {
  return argc < 1 ? JS_NaN() : canonical(F(args[0].val));
}

double cAbs(double x) { return std::fabs(x); }
double cAcos(double x) { return std::acos(x); }
double cAsin(double x) { return std::asin(x); }
double cAtan(double x) { return std::atan(x); }
double cCeil(double x) { return std::ceil(x); }
double cCos(double x) { return std::cos(x); }
double cExp(double x) { return std::exp(x); }
double cFloor(double x) { return std::floor(x); }
double cLog(double x) { return std::log(x); }
double cSin(double x) { return std::sin(x); }
double cSqrt(double x) { return std::sqrt(x); }
double cTan(double x) { return std::tan(x); }

void mathAtan2(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 2) return setNumber(result, JS_NaN());
  double y = 0.0, x = 0.0;
  if (!numberArg(&args[0], &y) || !numberArg(&args[1], &x)) return;
  setNumber(result, std::atan2(y, x));
}
double atan2OfNumbers(int argc, const RValue* args) {
  return argc < 2 ? JS_NaN() : canonical(std::atan2(args[0].val, args[1].val));
}

// Largest (more) or smallest argument; a NaN sticks once met.
template <bool more>
double pick(double m, double v) {
  return std::isnan(v) || (more ? v > m : v < m) ? v : m;
}
template <bool more>
void extreme(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  double m = more ? -kInfinity : kInfinity;
  for (int i = 0; i < argc; ++i) {
    double v = 0.0;
    if (!numberArg(&args[i], &v)) return;
    m = pick<more>(m, v);
  }
  setNumber(result, m);
}
template <bool more>
double extremeOfNumbers(int argc, const RValue* args) {
  double m = more ? -kInfinity : kInfinity;
  for (int i = 0; i < argc; ++i) m = pick<more>(m, args[i].val);
  return canonical(m);
}

// An integer as the exponent test counts it: one that a signed 32-bit
// integer holds exactly (so an even 2^31 or more is no integer).
bool isInt32(double y) { return y > -2147483649.0 && y < 2147483648.0 && double(int32_t(y)) == y; }
bool isOddInt32(double y) { return isInt32(y) && (int32_t(y) & 1) != 0; }

double powOf(double x, double y) {
  if (std::isnan(y)) return JS_NaN();
  if (y == 0.0) return 1.0;
  if (std::isnan(x)) return JS_NaN();
  if (std::isinf(y)) {
    const double ax = std::fabs(x);
    if (ax == 1.0) return JS_NaN();
    return (ax > 1.0) == (y > 0.0) ? kInfinity : 0.0;
  }
  if (x == kInfinity) return y > 0.0 ? kInfinity : 0.0;
  if (x == -kInfinity) {
    if (y > 0.0) return isOddInt32(y) ? -kInfinity : kInfinity;
    return isOddInt32(y) ? -0.0 : 0.0;
  }
  if (x == 0.0) {
    if (Number_IsNotNegative(x)) return y > 0.0 ? 0.0 : kInfinity;
    if (!Number_IsNotNegative(y)) return isOddInt32(y) ? -kInfinity : kInfinity;
    return isOddInt32(y) ? -0.0 : 0.0;
  }
  if (x > 0.0 || isInt32(y)) return std::pow(x, y);
  return JS_NaN();
}

void mathPow(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 2) return setNumber(result, JS_NaN());
  double y = 0.0, x = 0.0;
  if (!numberArg(&args[1], &y) || !numberArg(&args[0], &x)) return;
  setNumber(result, powOf(x, y));
}
double powOfNumbers(int argc, const RValue* args) {
  return argc < 2 ? JS_NaN() : canonical(powOf(args[0].val, args[1].val));
}

// r / 32767 with r from 0 to 32767: 1.0 itself can come out.
double randomOfNumbers(int, const RValue*) { return double(JS_MathRandomNext()) / 32767.0; }
void mathRandom(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setNumber(result, randomOfNumbers(argc, args));
}

struct Constant {
  const char* name;
  double value;
};

const Constant kConstants[] = {
    {"E", 2.718281828459045},         {"LN10", 2.302585092994046},   {"LN2", 0.6931471805599453},
    {"LOG2E", 1.4426950408889634},    {"LOG10E", 0.4342944819032518}, {"PI", 3.141592653589793},
    {"SQRT1_2", 0.7071067811865476},  {"SQRT2", 1.4142135623730951},
};

struct Function {
  const char* name;
  BuiltinFunction handler;
  double (*numberRoutine)(int argc, const RValue* args);
};

template <double (*F)(double)>
constexpr Function unaryRow(const char* name) {
  return {name, unary<F>, unaryOfNumbers<F>};
}

const Function kFunctions[] = {
    unaryRow<cAbs>("abs"),     unaryRow<cAcos>("acos"),  unaryRow<cAsin>("asin"),
    unaryRow<cAtan>("atan"),   {"atan2", mathAtan2, atan2OfNumbers}, unaryRow<cCeil>("ceil"),
    unaryRow<cCos>("cos"),     unaryRow<cExp>("exp"),    unaryRow<cFloor>("floor"),
    unaryRow<cLog>("log"),     {"max", extreme<true>, extremeOfNumbers<true>},
    {"min", extreme<false>, extremeOfNumbers<false>},    {"pow", mathPow, powOfNumbers},
    {"random", mathRandom, randomOfNumbers},             unaryRow<roundHalfEven>("round"),
    unaryRow<cSin>("sin"),     unaryRow<cSqrt>("sqrt"),  unaryRow<cTan>("tan"),
};

}  // namespace

bool Number_IsNotNegative(double d) { return !std::signbit(d); }

void JS_SeedMathRandom(uint32_t seed) { s_mathState = seed; }

int32_t JS_MathRandomNext() {
  s_mathState = s_mathState * 214013u + 2531011u;
  return int32_t((s_mathState >> 16) & 0x7FFFu);
}

void JS_InitMath() {
  QBObjectBase* math = JS_NewPlainObject();
  math->m_className = "Math";
  for (const Constant& c : kConstants) JS_SetOwnNumber(math, c.name, c.value, 0);
  for (const Function& f : kFunctions) {
    CScriptRef* fn = JS_CreateNativeFunction(f.handler, 0, false);
    fn->m_numberRoutine = f.numberRoutine;
    JS_SetOwnObject(math, f.name, fn, 0);
  }
  if (g_pGlobal != nullptr) JS_SetOwnObject(g_pGlobal, "Math", math, 0);
}
