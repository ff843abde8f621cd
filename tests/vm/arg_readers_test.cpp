/*
 * Checks how a VM value becomes a C number, pointer or text. The Arg_Get readers take an argument
 * array and an index and name the running function in their messages; the RValue_Get conversions
 * take one value and name only the wanted type. Both meet a kind they cannot use with a message
 * and a fallback, so the tests look at the console as well as the result. They differ on overflow:
 * the readers wrap to the low 32 bits, while the conversions give INT32_MIN or, for text, the
 * nearest limit.
 */
#include "vm/arg_readers.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "vm/rvalue.h"
#include "vm/value_convert.h"
#include "vm_test_support.h"

namespace {

class ArgReaderTest : public VmErrorFixture {
 protected:
  void SetUp() override {
    VmErrorFixture::SetUp();
    // The readers start their message with this name, so the expected texts below begin with
    // my_func.
    g_CurrentFunctionName = "my_func";
  }
};

int g_PointerTarget;

// One argument of each kind, in the order of the expectation tables below.
std::vector<RValue> MakeArgs() {
  // Fifteen must match kKindNames, Reader::results and the loop in the test, since only the index
  // ties a value to its expectation.
  std::vector<RValue> a(15);
  auto set = [&](int i, uint32_t kind, int64_t bits) {
    a[i].v64 = bits;
    a[i].flags = 0;
    a[i].kind = kind;
  };
  RValue_SetReal(&a[0], 2.7);
  RValue_SetReal(&a[1], 1.0);
  // A bool keeps its value in the same double field as a number, so switching the kind leaves 1.0
  // in place.
  a[1].kind = VALUE_BOOL;
  set(2, VALUE_INT32, 0);
  a[2].v32 = -5;
  set(3, VALUE_INT64, (int64_t{1} << 40) + 7);
  RValue_InitString(&a[4], "12");
  RValue_InitString(&a[5], "abc");
  set(6, VALUE_UNDEFINED, 0);
  set(7, VALUE_UNSET, 0);
  set(8, VALUE_NULL, 0);
  set(9, VALUE_ARRAY, 0);
  set(10, VALUE_PTR, 0);
  a[10].ptr = &g_PointerTarget;
  set(11, VALUE_VEC3, 0);
  set(12, VALUE_OBJECT, 0);
  set(13, VALUE_ACCESSOR, 0);
  set(14, VALUE_ITERATOR, 0);
  return a;
}
const char* kKindNames[15] = {"number", "bool", "int32", "int64", "string", "string", "undefined", "unknown",
                              "null",   "array", "ptr",  "vec3",  "object", "accessor", "iterator"};

std::string Real(double d) {
  if (std::isnan(d)) return "nan";
  char b[64];
  // Seventeen significant digits tell any two doubles apart, which is why 2.7 appears as
  // 2.7000000000000002 in the table.
  std::snprintf(b, sizeof b, "%.17g", d);
  return b;
}
std::string Int(long long v) { return std::to_string(v); }

struct Reader {
  const char* name;
  const char* expecting;
  std::string (*read)(const RValue* args, int i);
  // Per kind: the result, or "!" for the message followed by the fallback.
  const char* results[15];
  const char* fallback;
};

// The int64 argument, 2^40 + 7, shows the width of each result: Arg_GetReal keeps 1099511627783,
// Arg_GetFloat rounds to 2^40 = 1099511627776 because a float has 24 significant bits, and the
// 32-bit readers keep the low half, 7. Likewise -5 read as unsigned is 2^32 - 5 = 4294967291.
const Reader kReaders[] = {
    {"Arg_GetReal", "Number (QBGR)", [](const RValue* a, int i) { return Real(Arg_GetReal(a, i)); },
     {"2.7000000000000002", "1", "-5", "1099511627783", "12", "nan", "!", "!", "!", "!", "!", "!", "nan", "!", "!"},
     "0"},
    {"Arg_GetFloat", "Number (QBGF)", [](const RValue* a, int i) { return Real(Arg_GetFloat(a, i)); },
     {"2.7000000476837158", "1", "-5", "1099511627776", "!", "!", "!", "!", "!", "!", "!", "!", "!", "!", "!"},
     "0"},
    {"Arg_GetInt32", "Number (QBGI32)", [](const RValue* a, int i) { return Int(Arg_GetInt32(a, i)); },
     {"2", "1", "-5", "7", "12", "0", "!", "!", "!", "!", "!", "!", "0", "!", "!"},
     "0"},
    {"Arg_GetUInt32", "Number (QBGU32)", [](const RValue* a, int i) { return Int(Arg_GetUInt32(a, i)); },
     {"2", "1", "4294967291", "7", "12", "0", "!", "!", "!", "!", "!", "!", "0", "!", "!"},
     "0"},
    {"Arg_GetInt64", "Number", [](const RValue* a, int i) { return Int(Arg_GetInt64(a, i)); },
     {"2", "1", "-5", "1099511627783", "12", "-9223372036854775808", "!", "!", "!", "!", "!", "!",
      "-9223372036854775808", "!", "!"},
     "0"},
    {"Arg_GetBool", "Number (QBGB)", [](const RValue* a, int i) { return std::string(Arg_GetBool(a, i) ? "true" : "false"); },
     {"true", "true", "false", "true", "!", "!", "!", "!", "!", "!", "!", "!", "!", "!", "!"},
     "false"},
    {"Arg_GetPtr", "Pointer",
     [](const RValue* a, int i) {
       void* p = Arg_GetPtr(a, i);
       return std::string(p == &g_PointerTarget ? "target" : p ? "other" : "null");
     },
     {"!", "!", "!", "!", "!", "!", "!", "!", "!", "!", "target", "!", "!", "!", "!"},
     "null"},
    {"Arg_GetPtrOrInt", "Number or Pointer",
     [](const RValue* a, int i) {
       intptr_t p = Arg_GetPtrOrInt(a, i);
       return p == reinterpret_cast<intptr_t>(&g_PointerTarget) ? std::string("target") : Int(p);
     },
     {"2", "!", "-5", "7", "!", "!", "!", "!", "!", "!", "target", "!", "!", "!", "!"},
     "-1"},
    {"Arg_GetString", "String (QBGS)",
     [](const RValue* a, int i) {
       // The quotes keep a null pointer apart from the text 'null' that an object gives. The copy
       // is needed because the caller releases the scratch texts once this returns.
       const char* t = Arg_GetString(a, i);
       return t ? "'" + std::string(t) + "'" : std::string("null");
     },
     {"'2.70'", "'1'", "'-5'", "'1099511627783'", "'12'", "'abc'", "!", "!", "!", "!", "!", "!", "'null'", "!", "!"},
     "null"},
};

TEST_F(ArgReaderTest, EveryReaderAgainstEveryKind) {
  std::vector<RValue> args = MakeArgs();
  for (const Reader& r : kReaders) {
    for (int i = 0; i < 15; ++i) {
      SCOPED_TRACE(std::string(r.name) + " on " + kKindNames[i] + " (argument " + std::to_string(i) + ")");
      console.text.clear();
      Error_ClearFatalShown();
      size_t mark = ArgScratch_Mark();
      std::string got = r.read(args.data(), i);
      ArgScratch_ReleaseTo(mark);
      std::string expected = r.results[i];
      if (expected == "!") {
        // Messages count arguments from 1 and the code from 0: index 6 is reported as my_func
        // argument 7 incorrect type (undefined).
        std::string message = "my_func argument " + std::to_string(i + 1) + " incorrect type (" + kKindNames[i] +
                              ") expecting a " + r.expecting + "\n";
        EXPECT_NE(console.text.find(message), std::string::npos) << "console: " << console.text;
        EXPECT_EQ(got, r.fallback);
      } else {
        EXPECT_EQ(console.text, "");
        EXPECT_EQ(got, expected);
      }
    }
  }
  for (RValue& v : args) RValue_Release(&v);
}

TEST_F(ArgReaderTest, Int64BeyondDoublePrecisionGivesNearestDouble) {
  RValue v;
  v.kind = VALUE_INT64;
  v.flags = 0;
  // 2^53 + 1 = 9007199254740993 lies halfway between two doubles, and the tie goes to the even
  // one, 9007199254740992.
  v.v64 = (int64_t{1} << 53) + 1;
  EXPECT_EQ(Arg_GetReal(&v, 0), 9007199254740992.0);
}

TEST_F(ArgReaderTest, NumberToIntegerEdges) {
  // Fractions are cut towards zero, and a number too large for 32 bits keeps the low half of its
  // 64-bit integer: 4294967301 is 2^32 + 5, so 5 remains. NaN, infinities and 1e300 give
  // INT64_MIN, whose low half is 0; hence the zeros for 32 bits.
  struct Case {
    double d;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
  } cases[] = {
      {-2.9, -2, 4294967294u, -2},
      {4294967296.0 + 5, 5, 5, 4294967301},
      {1e300, 0, 0, INT64_MIN},
      {-INFINITY, 0, 0, INT64_MIN},
      {NAN, 0, 0, INT64_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    RValue v;
    RValue_SetReal(&v, c.d);
    EXPECT_EQ(Arg_GetInt32(&v, 0), c.i32);
    EXPECT_EQ(Arg_GetUInt32(&v, 0), c.u32);
    EXPECT_EQ(Arg_GetInt64(&v, 0), c.i64);
  }
}

// The inline number read gives the portable conversion's value at every
// edge: the range ends of 32 and 64 bits, NaN (any payload), infinities,
// -0, the smallest values, halves and fractions on both sides of zero.
TEST_F(ArgReaderTest, InlineNumberReadGivesTheWrappedConversion) {
  std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 0.999999, -0.999999, 1.0, -1.0, 2.9, -2.9,
                                2147483647.0, 2147483647.5, 2147483648.0, -2147483648.0, -2147483648.5,
                                -2147483649.0, 4294967295.0, 4294967296.0 + 5, -4294967301.0,
                                9223372036854774784.0, 9223372036854775808.0, -9223372036854775808.0,
                                -9223372036854777856.0, 1e300, -1e300, INFINITY, -INFINITY, NAN, -NAN,
                                std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min()};
  // All exponent bits set and a nonzero fraction with its top bit clear make a signalling NaN;
  // memcpy carries the bits over unchanged.
  uint64_t payloadNan = 0x7FF0000000000123ull;
  double nanWithPayload;
  std::memcpy(&nanWithPayload, &payloadNan, 8);
  values.push_back(nanWithPayload);
  // Sweeps both signs from 1 to about 5.6e18, which crosses the 32-bit range and stays inside the
  // 64-bit one.
  for (double d = 1; d < 1e19; d *= 3.7) {
    values.push_back(d);
    values.push_back(-d);
  }
  for (const double d : values) {
    SCOPED_TRACE(d);
    EXPECT_EQ(Arg_NumberToInt32(d), Double_ToInt32Wrapped(d));
    for (const uint32_t kind : {uint32_t(VALUE_REAL), uint32_t(VALUE_BOOL)}) {
      RValue v;
      RValue_SetReal(&v, d);
      v.kind = kind;
      EXPECT_EQ(Arg_GetInt32(&v, 0), Double_ToInt32Wrapped(d));
    }
  }
}

TEST_F(ArgReaderTest, ScratchTextsLiveUntilReleasedAndNest) {
  RValue n;
  RValue_SetReal(&n, 1.5);
  // The mark rises by one for each text held. With a made after it, the store stands at outer + 1,
  // and the nested scope must return to exactly that, dropping its own text but not a.
  size_t outer = ArgScratch_Mark();
  const char* a = Arg_GetString(&n, 0);
  {
    ArgScratchScope inner;  // a nested built-in call
    EXPECT_STREQ(Arg_GetString(&n, 0), "1.50");
  }
  EXPECT_EQ(ArgScratch_Mark(), outer + 1);
  EXPECT_STREQ(a, "1.50");  // still valid: ASan would catch a use after free
  ArgScratch_ReleaseTo(outer);
  EXPECT_EQ(ArgScratch_Mark(), outer);
}

// While a watch is evaluated, a bad argument still gives the fallback but prints nothing:
// runtimeError is set and no exit code is recorded.
TEST_F(ArgReaderTest, WatchEvaluationSilencesReadersAndFlagsTheError) {
  g_ErrorSettings.watchEvaluating = true;
  RValue u;
  RValue_SetUndefined(&u);
  EXPECT_EQ(Arg_GetInt32(&u, 0), 0);
  EXPECT_EQ(console.text, "");
  EXPECT_TRUE(g_ErrorState.runtimeError);
  EXPECT_TRUE(g_ErrorRecord.exitCodes.empty());
}

class ValueConvertTest : public VmErrorFixture {};

TEST_F(ValueConvertTest, StringsParseLikeTheRuntimeLibrary) {
  // Leading blanks are skipped and trailing letters ignored. Integers are parsed from the text
  // itself, so 1e3 is 1000 as a real but 1 as an integer, and one too large for 32 bits stops at
  // the nearest limit. Truth follows the real value: 0.6 is true although its integer is 0.
  struct Case {
    const char* text;
    double real;
    int32_t i32;
    int64_t i64;
    bool b;
  } cases[] = {
      {"12", 12, 12, 12, true},
      {"  -3.75xyz", -3.75, -3, -3, false},
      {"1e3", 1000, 1, 1, true},
      {"0.6", 0.6, 0, 0, true},
      {"abc", 0, 0, 0, false},
      {"99999999999", 99999999999.0, INT32_MAX, 99999999999, true},
      {"-99999999999", -99999999999.0, INT32_MIN, -99999999999, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RValue s;
    RValue_InitString(&s, c.text);
    EXPECT_EQ(RValue_GetReal(&s), c.real);
    EXPECT_EQ(RValue_GetInt32(&s), c.i32);
    EXPECT_EQ(RValue_GetInt64(&s), c.i64);
    EXPECT_EQ(RValue_GetBool(&s), c.b);
    RValue_Release(&s);
  }
  RValue hex;
  // Text becomes a pointer by being read as hexadecimal, with no prefix needed.
  RValue_InitString(&hex, "ff");
  EXPECT_EQ(RValue_GetPtr(&hex), reinterpret_cast<void*>(0xff));
  RValue_Release(&hex);
}

TEST_F(ValueConvertTest, NumbersTruncateWithIndefiniteOnOverflow) {
  RValue v;
  // 3e9 does not fit in 32 bits and gives INT32_MIN, where Arg_GetInt32 would wrap; as int64 it is
  // exact.
  RValue_SetReal(&v, 3e9);
  EXPECT_EQ(RValue_GetInt32(&v), INT32_MIN);
  EXPECT_EQ(RValue_GetInt64(&v), 3000000000);
  RValue_SetReal(&v, -2.5);
  EXPECT_EQ(RValue_GetInt32(&v), -2);
  EXPECT_FALSE(RValue_GetBool(&v));
  // 0.51 cuts to the integer 0 yet is true, and -2.5 cuts to -2 yet is false, so truth does not
  // come from the integer conversion.
  RValue_SetReal(&v, 0.51);
  EXPECT_TRUE(RValue_GetBool(&v));
  RValue_SetUndefined(&v);
  EXPECT_EQ(RValue_GetReal(&v), 0.0);
  EXPECT_EQ(RValue_GetPtr(&v), nullptr);
  EXPECT_EQ(console.text, "");
}

// An array converts through its element 0. With no storage yet, the read itself creates one row
// holding a single real 0, so the conversion changes its argument and the caller has to release
// what was made.
TEST_F(ValueConvertTest, EmptyArrayConvertsThroughANewElementZero) {
  RValue a;
  a.kind = VALUE_ARRAY;
  a.flags = 0;
  a.pRefArray = nullptr;
  EXPECT_EQ(RValue_GetReal(&a), 0.0);
  ASSERT_NE(a.pRefArray, nullptr);
  ASSERT_EQ(a.pRefArray->m_rowCount, 1);
  ASSERT_EQ(a.pRefArray->m_rows[0].length, 1);
  EXPECT_EQ(RValue_Kind(&a.pRefArray->m_rows[0].elements[0]), VALUE_REAL);
  RValue seven;
  RValue_SetReal(&seven, 7.9);
  RValue_WriteElement(&a, &seven, 0);
  EXPECT_EQ(RValue_GetInt32(&a), 7);
  RValue_Release(&a);
}

TEST_F(ValueConvertTest, WrongKindsRaiseTheirMessages) {
  // The number ending a message is the value's kind, such as 3 for VALUE_PTR or 12 for VALUE_NULL.
  // An unset value gets its own wording without a number.
  struct Case {
    uint32_t kind;
    const char* message;
    std::string (*convert)(RValue* v);
  } cases[] = {
      {VALUE_UNSET, "REAL argument is unset", [](RValue* v) { return Real(RValue_GetReal(v)); }},
      {VALUE_PTR, "REAL argument incorrect type 3", [](RValue* v) { return Real(RValue_GetReal(v)); }},
      {VALUE_UNSET, "I32 argument is unset", [](RValue* v) { return Int(RValue_GetInt32(v)); }},
      {VALUE_NULL, "I32 argument incorrect type 12", [](RValue* v) { return Int(RValue_GetInt32(v)); }},
      {VALUE_UNSET, "I64 argument is unset", [](RValue* v) { return Int(RValue_GetInt64(v)); }},
      {VALUE_OBJECT, "I64 argument incorrect type 6", [](RValue* v) { return Int(RValue_GetInt64(v)); }},
      {VALUE_UNSET, "PTR argument is unset", [](RValue* v) { return std::string(RValue_GetPtr(v) ? "p" : "0"); }},
      {VALUE_VEC4, "PTR argument incorrect type 8", [](RValue* v) { return std::string(RValue_GetPtr(v) ? "p" : "0"); }},
      {VALUE_UNSET, "bool argument is unset", [](RValue* v) { return std::string(RValue_GetBool(v) ? "1" : "0"); }},
      {VALUE_ACCESSOR, "bool argument incorrect type 11", [](RValue* v) { return std::string(RValue_GetBool(v) ? "1" : "0"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    console.text.clear();
    Error_ClearFatalShown();
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = c.kind;
    EXPECT_EQ(c.convert(&v), "0");
    EXPECT_NE(console.text.find(std::string(c.message) + "\n"), std::string::npos) << console.text;
  }
}

}  // namespace
