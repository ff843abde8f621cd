#include "vm/js_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vm/rvalue.h"
#include "vm_test_support.h"
#include "../support/oracle.h"

namespace {

std::string ToText(double d) {
  char b[40];
  JS_NumberToText(d, b);
  return b;
}

uint64_t Bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}

// Doubles across the formatting regimes: integers, fractions, the 1e21 and
// 1e-7 switch points, subnormals, extremes and random bit patterns.
std::vector<double> SampleNumbers() {
  std::vector<double> v = {0.0,     -0.0,   1,       -1,       0.1,      0.5,     1.5e-7,  1e-7,    1e-6,
                           123e-20, 1e21,   1e20,    9.5e20,   123456789012345680000.0, 1.7976931348623157e308,
                           5e-324,  2.2250738585072014e-308, 0.30000000000000004, 100, 1e100, 4294967295.0,
                           -2147483648.0, 9007199254740993.0, 0.000001234, 1.0 / 3, INFINITY, -INFINITY, NAN};
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 300; ++i) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, 8);
    if (!std::isnan(d)) v.push_back(d);
  }
  std::uniform_real_distribution<double> small(-1000, 1000);
  for (int i = 0; i < 100; ++i) v.push_back(std::round(small(rng) * 100) / 100);
  return v;
}

TEST(JsConvert, NumberTextMatchesNode) {
  REQUIRE_PROGRAM("node", "nodejs");
  std::vector<double> numbers = SampleNumbers();
  std::ostringstream script;
  script << "node -e 'const b=Buffer.alloc(8);for(const h of process.argv.slice(1)){"
            "b.writeBigUInt64LE(BigInt(\"0x\"+h));console.log(String(b.readDoubleLE(0)))}'";
  for (double d : numbers) {
    char hex[20];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Bits(d)));
    script << ' ' << hex;
  }
  std::istringstream lines(RunCommand(script.str()));
  std::string expected;
  for (double d : numbers) {
    ASSERT_TRUE(std::getline(lines, expected)) << "node gave too few lines";
    EXPECT_EQ(ToText(d), expected) << "bits " << std::hex << Bits(d);
  }
}

TEST(JsConvert, NumberTextKnownForms) {
  EXPECT_EQ(ToText(1e21), "1e+21");
  EXPECT_EQ(ToText(123e-20), "1.23e-18");
  EXPECT_EQ(ToText(0.000001), "0.000001");
  EXPECT_EQ(ToText(1e-7), "1e-7");
  EXPECT_EQ(ToText(-0.0), "0");
  EXPECT_EQ(ToText(-1.5), "-1.5");
  EXPECT_EQ(ToText(NAN), "NaN");
  EXPECT_EQ(ToText(-INFINITY), "-Infinity");
}

const char* const kNumberTexts[] = {
    "12",     "  12  ",  "\t\n 3.5e2\r",  "",        "   ",     "0x1F",   "0XfF",  "-0x10",    "0x",
    "1e",     "1e+",     ".5",            "5.",      ".",       "+.5e-1", "-0",    "Infinity", "-Infinity",
    "+Infinity", "infinity", "inf",       "NaN",     "12abc",   "1 2",    "1_000", "00017",    "1e400",
    "-1e-400", "\xc2\xa0" "7\xe3\x80\x80", "\xef\xbb\xbf" "8", "\xe2\x80\xa8" "9\xe2\x80\xa9", "0x1fffffffffffff1",
    "123456789012345678901234567890", "4.9e-324", "2.4703282292062328e-324"};

TEST(JsConvert, TextToNumberMatchesNode) {
  REQUIRE_PROGRAM("node", "nodejs");
  // Texts travel as hex bytes so the shell and node read them unchanged.
  std::ostringstream script;
  script << "node -e 'const b=Buffer.alloc(8);for(const h of process.argv.slice(1)){"
            "const s=Buffer.from(h.slice(1),\"hex\").toString(\"utf8\");"
            "b.writeDoubleLE(Number(s));console.log(b.readBigUInt64LE(0).toString(16))}'";
  for (const char* t : kNumberTexts) {
    script << " x";
    for (const char* p = t; *p; ++p) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(*p));
      script << hex;
    }
  }
  std::istringstream lines(RunCommand(script.str()));
  std::string expected;
  for (const char* t : kNumberTexts) {
    ASSERT_TRUE(std::getline(lines, expected)) << "node gave too few lines";
    double d = JS_StringToNumber(t);
    uint64_t want = std::stoull(expected, nullptr, 16);
    double w;
    std::memcpy(&w, &want, 8);
    if (std::isnan(w)) {
      EXPECT_TRUE(std::isnan(d)) << "'" << t << "' gave " << d;
    } else {
      EXPECT_EQ(Bits(d), want) << "'" << t << "' gave " << d << ", node " << w;
    }
  }
}

TEST(JsConvert, ValueConversionsByKind) {
  RValue in, out;
  RValue_InitString(&in, " 42 ");
  EXPECT_EQ(F_JS_ToNumber(&out, &in), 0);
  EXPECT_EQ(RValue_Kind(&out), VALUE_REAL);
  EXPECT_EQ(out.val, 42);
  RValue_Release(&in);

  RValue_SetUndefined(&in);
  F_JS_ToNumber(&out, &in);
  EXPECT_TRUE(std::isnan(out.val));
  in.kind = VALUE_NULL;
  F_JS_ToNumber(&out, &in);
  EXPECT_EQ(out.val, 0);

  struct Case {
    RValue value;
    const char* text;
  } cases[4];
  RValue_SetReal(&cases[0].value, 0.1);
  cases[0].text = "0.1";
  RValue_SetReal(&cases[1].value, 1);
  cases[1].value.kind = VALUE_BOOL;
  cases[1].text = "true";
  RValue_SetUndefined(&cases[2].value);
  cases[2].text = "undefined";
  RValue_SetUndefined(&cases[3].value);
  cases[3].value.kind = VALUE_NULL;
  cases[3].text = "null";
  for (Case& c : cases) {
    SCOPED_TRACE(c.text);
    RValue s;
    EXPECT_EQ(F_JS_ToString(&s, &c.value), 0);
    ASSERT_EQ(RValue_Kind(&s), VALUE_STRING);
    EXPECT_STREQ(s.pRefString->m_text, c.text);
    RValue_Release(&s);
  }
  // Objects need the object runtime; without it no primitive is produced.
  RValue obj;
  obj.kind = VALUE_OBJECT;
  obj.flags = 0;
  obj.pObj = reinterpret_cast<QBObjectBase*>(&obj);
  EXPECT_EQ(F_JS_ToNumber(&out, &obj), 1);
  EXPECT_TRUE(std::isnan(out.val));
}

}  // namespace
