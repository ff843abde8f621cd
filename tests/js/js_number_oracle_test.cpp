// Number texts and Math results over many random doubles, checked by
// programs nobody here wrote: python3's printf conversions and exact
// integer arithmetic, and node's Math and toString(radix).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "js/js_internal.h"
#include "js/js_number.h"
#include "js/js_runtime.h"
#include "vm/globals.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"

namespace {

constexpr int kDoubles = 100000;

std::string oracle(const char* name) { return std::string(QB_SOURCE_DIR) + "/tests/js/oracles/" + name; }

bool have(const char* program) { return std::system((std::string("command -v ") + program + " >/dev/null").c_str()) == 0; }

// Runs command on file and returns what it printed.
std::string run(const std::string& command, const std::string& file) {
  std::string out;
  FILE* pipe = ::popen((command + " '" + file + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  ::pclose(pipe);
  return out;
}

std::string tempFile(const char* stem) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + stem + "-" + std::to_string(::getpid()) + ".txt";
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
}

std::string bitsOf(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  char text[24];
  std::snprintf(text, sizeof text, "%016" PRIx64, bits);
  return text;
}

// Finite doubles of every size: any bit pattern, moderate values, values
// on binary fractions (halfway cases of the printf conversions), powers of
// ten apart, and whole numbers.
double randomDouble(std::mt19937_64& rng) {
  switch (rng() % 5) {
    case 0:
      for (;;) {
        const uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d)) return d;
      }
    case 1: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
    case 2: return double(int64_t(rng() % 2000001) - 1000000) / double(1 << (rng() % 12));
    case 3: return std::uniform_real_distribution<double>(-1, 1)(rng) * std::pow(10.0, int(rng() % 61) - 30);
    default: return double(int64_t(rng() % 2000000000000001ull) - 1000000000000000ll);
  }
}

// The checker prints only "checked N" when every one of the N lines agrees.
void expectAgreement(const std::string& out, int lines) {
  EXPECT_EQ(out, "checked " + std::to_string(lines) + "\n");
}

class NumberTextsAgainstPython : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("python3")) GTEST_FAIL() << "python3 is missing: install the Debian package python3 (scripts/install-deps)";
  }
};

// The printf-style texts in shards of the 10^5 random doubles (each shard a
// test of its own, so they run side by side): every digit count of one
// conversion for each double, checked by python3.
struct TextShard {
  char kind;  // f toFixed, e toExponential, g toPrecision
  int shard;
};

constexpr int kShards = 4;

class PrintfTexts : public ::testing::TestWithParam<TextShard> {};

TEST_P(PrintfTexts, AgreeWithPythonForEveryDigitCount) {
  if (!have("python3")) GTEST_FAIL() << "python3 is missing: install the Debian package python3 (scripts/install-deps)";
  const TextShard p = GetParam();
  std::string (*text)(double, int) = p.kind == 'f'   ? Number_FixedText
                                     : p.kind == 'e' ? Number_ExponentialText
                                                     : Number_PrecisionText;
  const int low = p.kind == 'g' ? 1 : 0;
  std::mt19937_64 rng(uint64_t(p.kind) * 16 + uint64_t(p.shard));
  const std::string path = tempFile("number-texts");
  int lines = 0;
  std::string out;
  for (int i = 0; i < kDoubles / kShards; ++i) {
    const double x = randomDouble(rng);
    const std::string head = bitsOf(x) + ' ' + p.kind + ' ';
    for (int d = low; d <= 20; ++d, ++lines) out += head + std::to_string(d) + ' ' + text(x, d) + '\n';
  }
  writeFile(path, out);
  expectAgreement(run("python3 '" + oracle("number_texts.py") + "'", path), lines);
  std::remove(path.c_str());
}

std::vector<TextShard> allShards() {
  std::vector<TextShard> out;
  for (char kind : {'f', 'e', 'g'}) {
    for (int shard = 0; shard < kShards; ++shard) out.push_back({kind, shard});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Shards, PrintfTexts, ::testing::ValuesIn(allShards()),
                         [](const ::testing::TestParamInfo<TextShard>& info) {
                           return std::string(1, info.param.kind) + std::to_string(info.param.shard);
                         });

TEST(NumberTexts, HugeNegativeFixedTextsAreWhole) {
  // The old 256-byte buffer cut these: (-1e300).toFixed(20) is 323 characters.
  EXPECT_EQ(Number_FixedText(-1e300, 20).size(), 323u);
  EXPECT_EQ(Number_FixedText(-1.7976931348623157e308, 20).size(), 331u);
  EXPECT_EQ(Number_ExponentialText(-1.7976931348623157e308, 20), "-1.79769313486231570815e+308");
}

// toPrecision's text of v to p digits as the C library writes it: "%g",
// with whole numbers padded to p digits.
std::string libraryPrecisionText(double v, int p) {
  char expected[512];
  std::snprintf(expected, sizeof expected, "%.*g", p, v);
  std::string want = expected;
  if (size_t(p) > want.size() && want.find('.') == std::string::npos) {
    std::snprintf(expected, sizeof expected, "%.*f", p - int(want.size()), v);
    want = expected;
  }
  return want;
}

// Values below 2^53 are rounded in 128-bit integers, the rest by the
// library: both against the C library's correctly rounded conversions, on
// the values where rounding is hardest to get right. "%g" is toPrecision's
// text before its padding of whole numbers.
TEST(NumberTexts, ExactlyRoundedFormsAgreeWithTheCLibrary) {
  std::vector<double> values = {0.0,      -0.0,        0.5,       0.125,        0.375,     2.5,      1.005,
                                1.0 / 3,  2.0 / 3,     9.9995,    99999.95,     999999.5,  0.00001,  0.0001,
                                0.000099999, 123456,   1e15,      5e-324,       -5e-324,   2.2250738585072014e-308,
                                1e-300,   -1e-7,       4503599627370495.5, 9007199254740991.0, 9007199254740992.0,
                                9007199254740994.0, 1e21, -1e21, 0.015625,  -0.015625, 1e-5,   9.5,   0.95};
  // Powers of ten and their neighbours, where the exponent's guess is
  // closest to wrong, and halfway cases of every place.
  for (int k = -25; k <= 22; ++k) {
    const double p = std::pow(10.0, k);
    values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, 1e300), -p});
  }
  for (int k = 1; k <= 60; ++k) values.push_back(std::ldexp(double(2 * k + 1), -k));  // (2k+1) / 2^k
  char expected[512];
  for (const double v : values) {
    for (int d = 0; d <= 20; ++d) {
      std::snprintf(expected, sizeof expected, "%.*f", d, v);
      EXPECT_EQ(Number_FixedText(v, d), expected) << std::hexfloat << v << " to " << d << " places";
    }
    for (int p = 1; p <= 20; ++p) {
      EXPECT_EQ(Number_PrecisionText(v, p), libraryPrecisionText(v, p)) << std::hexfloat << v << " to " << p << " digits";
    }
  }
}

// Up to eight digits without an exponent the text is put together in one
// word: every place of the point, the zeros after "0.", trailing zeros
// dropped, carries that add a digit (9.9995 to 4 digits), ties, and the
// edges where the form turns to an exponent (1e-5, 10^p).
TEST(NumberTexts, ShortPrecisionTextsAgreeWithTheCLibrary) {
  std::mt19937_64 rng(12);
  std::vector<double> values;
  for (int k = -7; k <= 9; ++k) {
    const double ten = std::pow(10.0, k);
    for (const double m : {1.0, 1.5, 2.5, 9.5, 9.95, 9.995, 9.9995, 9.99995, 9.999995, 9.9999995, 9.99999995, 1.25,
                           1.0000005, 1.00000005, 3.14159265, 7.0}) {
      values.push_back(m * ten);
      values.push_back(std::nextafter(m * ten, 0.0));
      values.push_back(std::nextafter(m * ten, 1e300));
    }
  }
  for (int i = 0; i < 20000; ++i) {
    values.push_back(double(i) * 0.001);
    values.push_back(double(int64_t(rng() % 2000000001) - 1000000000) / std::pow(10.0, int(rng() % 16)));
    values.push_back(std::ldexp(double(rng() % 4096 + 1), -int(rng() % 24)));  // ties at several places
    values.push_back(std::ldexp(double(rng() >> 11), int(rng() % 80) - 90));
  }
  for (const double v : values) {
    for (int p = 1; p <= 9; ++p) {
      EXPECT_EQ(Number_PrecisionText(v, p), libraryPrecisionText(v, p)) << std::hexfloat << v << " to " << p;
      EXPECT_EQ(Number_PrecisionText(-v, p), libraryPrecisionText(-v, p)) << std::hexfloat << -v << " to " << p;
    }
  }
}

// The decimal exponent is guessed from the binary one: every binary
// exponent, at its power of two and the neighbours on both sides.
TEST(NumberTexts, PrecisionTextsAgreeAtEveryBinaryExponent) {
  for (int b = -1074; b <= 1023; ++b) {
    const double two = std::ldexp(1.0, b);
    for (const double v : {two, std::nextafter(two, 0.0), std::nextafter(two, 1e308 * 10)}) {
      if (!std::isfinite(v)) continue;
      for (const int p : {1, 2, 6, 8, 9, 17, 20}) {
        EXPECT_EQ(Number_PrecisionText(v, p), libraryPrecisionText(v, p)) << std::hexfloat << v << " to " << p;
      }
    }
  }
}

TEST_F(NumberTextsAgainstPython, FractionsInPowerOfTwoRadicesAreExact) {
  std::mt19937_64 rng(4);
  const std::string path = tempFile("radix-fractions");
  int lines = 0;
  {
    std::ofstream out(path);
    for (int i = 0; i < kDoubles / 10; ++i) {
      double x = randomDouble(rng);
      if (std::fabs(x) >= 9007199254740992.0) x = std::ldexp(x, -std::ilogb(x) + int(rng() % 60) - 30);
      for (int radix : {2, 4, 8, 16, 32}) {
        out << bitsOf(x) << " r " << radix << ' ' << Number_RadixText(x, radix) << '\n';
        ++lines;
      }
    }
    // The smallest double has 1,074 binary fraction digits.
    out << bitsOf(5e-324) << " r 2 " << Number_RadixText(5e-324, 2) << '\n';
    ++lines;
  }
  expectAgreement(run("python3 '" + oracle("number_texts.py") + "'", path), lines);
  std::remove(path.c_str());
}

// Whole numbers in power-of-two radices are written in place, their digit
// count taken from the bit length: every bit length at its edges and
// random values, both signs, against digits found by division.
TEST(NumberRadixText, WholeNumbersInPowerOfTwoRadicesMatchDivision) {
  auto byDivision = [](uint64_t n, int radix) {
    std::string digits;
    do {
      digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % uint64_t(radix)]);
      n /= uint64_t(radix);
    } while (n > 0);
    return digits;
  };
  std::mt19937_64 rng(13);
  std::vector<uint64_t> values;
  for (int k = 0; k <= 53; ++k) {
    const uint64_t two = uint64_t{1} << k;
    values.insert(values.end(), {two - 1, two, two + 1});
  }
  for (int i = 0; i < 5000; ++i) values.push_back(rng() >> (11 + rng() % 53));
  for (const int radix : {2, 4, 8, 16, 32}) {
    for (const uint64_t n : values) {
      if (n == 0 || n > (uint64_t{1} << 53)) continue;
      EXPECT_EQ(Number_RadixText(double(n), radix), byDivision(n, radix)) << n << " in radix " << radix;
      EXPECT_EQ(Number_RadixText(-double(n), radix), "-" + byDivision(n, radix)) << -double(n) << " in radix " << radix;
    }
  }
}

TEST(NumberRadixText, FractionsThatNeverEndStopAtTheDigitLimit) {
  // One half in radix 3 is 0.111...: the fraction stays exactly one half.
  const std::string third = Number_RadixText(0.5, 3);
  EXPECT_EQ(third, "0." + std::string(kNumberFractionDigitLimit, '1'));
  EXPECT_EQ(Number_RadixText(-0.25, 6), "-0.13");
}

// Number.prototype.toString writes whole numbers below 2^53 in power-of-two
// radices straight into the result's text; every value, on both sides of
// 2^53, -0, fractions and the other radices included, must come out as the
// general conversion writes it.
TEST(NumberRadixText, ToStringMethodWritesWhatTheGeneralConversionWrites) {
  Globals_CreateObject(0);
  JS_InitGlobalObjects();
  RValue number, prototype, method;
  RValue_InitUnset(&number);
  RValue_InitUnset(&prototype);
  RValue_InitUnset(&method);
  JS_GetProperty(g_pGlobal, &number, "Number");
  ASSERT_EQ(RValue_Kind(&number), VALUE_OBJECT);
  JS_GetProperty(number.pObj, &prototype, "prototype");
  ASSERT_EQ(RValue_Kind(&prototype), VALUE_OBJECT);
  JS_GetProperty(prototype.pObj, &method, "toString");
  ASSERT_TRUE(RValue_Kind(&method) == VALUE_OBJECT && JS_IsFunction(method.pObj));
  const BuiltinFunction toString = static_cast<CScriptRef*>(method.pObj)->m_nativeHandler;

  std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.25, -3.75, 1e300, -1e300, 4503599627370495.5};
  for (int k = 0; k <= 64; ++k) {
    const double two = std::ldexp(1.0, k);
    values.insert(values.end(), {two - 1, two, two + 1, -(two - 1), -two, -(two + 1)});
  }
  std::mt19937_64 rng(17);
  for (int i = 0; i < 2000; ++i) values.push_back(double(int64_t(rng() >> (10 + rng() % 54))) * (rng() % 2 ? -1 : 1));
  QBObjectBase* self = JS_NewNumberObject(0.0);
  for (const int radix : {2, 3, 4, 8, 16, 32, 36}) {
    for (const double x : values) {
      RValue held;
      RValue_SetReal(&held, x);
      JS_SetOwn(self, JS_PrimitiveValueSlot(), &held, 0);
      RValue arg, result;
      RValue_SetReal(&arg, double(radix));
      RValue_SetUndefined(&result);
      toString(&result, reinterpret_cast<CInstance*>(self), nullptr, 1, &arg);
      ASSERT_EQ(RValue_Kind(&result), VALUE_STRING) << x << " in radix " << radix;
      const std::string want = Number_RadixText(x, radix);
      EXPECT_EQ(std::string(result.pRefString->m_text), want) << x << " in radix " << radix;
      EXPECT_EQ(result.pRefString->m_size, want.size()) << x << " in radix " << radix;
      RValue_Free(&result);
    }
  }
  RValue_Free(&method);
  RValue_Free(&prototype);
  RValue_Free(&number);
  JS_FreeAll();
  Globals_FreeObject();
}

class NodeOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("node")) GTEST_FAIL() << "node is missing: install the Debian package nodejs (scripts/install-deps)";
    Globals_CreateObject(0);
    JS_InitGlobalObjects();
  }
  void TearDown() override {
    JS_FreeAll();
    Globals_FreeObject();
  }

  // The native handler of Math[name].
  BuiltinFunction math(const char* name) {
    RValue m, f;
    RValue_InitUnset(&m);
    RValue_InitUnset(&f);
    JS_GetProperty(g_pGlobal, &m, "Math");
    if (RValue_Kind(&m) != VALUE_OBJECT) return nullptr;
    JS_GetProperty(m.pObj, &f, name);
    if (RValue_Kind(&f) != VALUE_OBJECT || !JS_IsFunction(f.pObj)) return nullptr;
    return static_cast<CScriptRef*>(f.pObj)->m_nativeHandler;
  }

  double callMath(BuiltinFunction fn, int argc, const double* xs) {
    RValue args[3];
    for (int i = 0; i < argc; ++i) RValue_SetReal(&args[i], xs[i]);
    RValue result;
    RValue_SetReal(&result, -12345.0);
    fn(&result, nullptr, nullptr, argc, args);
    return result.val;
  }
};

TEST_F(NodeOracle, MathFunctionsAgreeWithNode) {
  struct Row {
    const char* name;
    int argc;
  };
  const Row kRows[] = {{"abs", 1},  {"acos", 1}, {"asin", 1}, {"atan", 1}, {"atan2", 2}, {"ceil", 1},
                       {"cos", 1},  {"exp", 1},  {"floor", 1}, {"log", 1}, {"max", 3},  {"min", 3},
                       {"sin", 1},  {"sqrt", 1}, {"tan", 1}};
  const double kSpecials[] = {0.0, -0.0, INFINITY, -INFINITY, NAN, 1.0, -1.0, 0.5, -0.5, 1e-310, 710.0, -745.0};
  std::mt19937_64 rng(5);
  const std::string path = tempFile("math-results");
  int lines = 0;
  {
    std::ofstream out(path);
    for (const Row& row : kRows) {
      BuiltinFunction fn = math(row.name);
      ASSERT_NE(fn, nullptr) << row.name;
      const int count = kDoubles + int(std::size(kSpecials) * std::size(kSpecials));
      for (int i = 0; i < count; ++i) {
        double xs[3];
        for (int k = 0; k < row.argc; ++k) {
          if (i >= kDoubles) {
            const size_t s = size_t(i - kDoubles);
            xs[k] = kSpecials[(k == 0 ? s / std::size(kSpecials) : s) % std::size(kSpecials)];
          } else if (rng() % 3 == 0) {
            xs[k] = std::uniform_real_distribution<double>(-2, 2)(rng);  // inside acos's and asin's domain too
          } else {
            xs[k] = randomDouble(rng);
          }
        }
        out << row.name;
        for (int k = 0; k < row.argc; ++k) out << ' ' << bitsOf(xs[k]);
        out << ' ' << bitsOf(callMath(fn, row.argc, xs)) << '\n';
        ++lines;
      }
    }
  }
  expectAgreement(run("node '" + oracle("math_results.js") + "'", path), lines);
  std::remove(path.c_str());
}

TEST_F(NodeOracle, WholeNumbersInEveryRadixAgreeWithNode) {
  std::mt19937_64 rng(6);
  const std::string path = tempFile("radix-integers");
  int lines = 0;
  {
    std::ofstream out(path);
    for (int i = 0; i < kDoubles / 10; ++i) {
      // Below 2^53 every whole number is exact, in node's digits and ours.
      const int64_t magnitude = int64_t(rng() >> (11 + rng() % 53));
      const double x = double(rng() % 2 ? -magnitude : magnitude);
      for (int radix = 2; radix <= 36; ++radix, ++lines) {
        out << bitsOf(x) << ' ' << radix << ' ' << Number_RadixText(x, radix) << '\n';
      }
    }
  }
  expectAgreement(run("node '" + oracle("radix_integers.js") + "'", path), lines);
  std::remove(path.c_str());
}

}  // namespace
