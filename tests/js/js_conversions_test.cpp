// The conversions of primitives and the character tables, row by row
// against the tables of tests/js/cases (node, UnicodeData.txt).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

#include "case_tables.h"
#include "vm/js_convert.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"

namespace {

// The digits go to a local buffer, and the return copies them into a std::string before that
// buffer goes away.
std::string textOf(double d) {
  char buffer[JS_NUMBER_TEXT_BYTES];
  JS_NumberToText(d, buffer);
  return buffer;
}

TEST(JsConversions, TextsToNumbersAsNodeReadsThem) {
  const auto rows = cases::Table("tonumber");
  // An empty table would run no iteration and pass without checking anything, so it fails here.
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    ASSERT_GE(row.size(), 2u);
    const std::string text = cases::FromHex(row[0]);
    const double want = cases::Double(row[1]);
    const double got = JS_StringToNumber(text.c_str());
    // NaN never equals itself and its payload is not part of the table's answer, so any NaN will
    // do here.
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << "text hex " << row[0] << " gave " << got;
    } else {
      // Comparing bits tells -0 from 0, which == on doubles treats as equal.
      EXPECT_EQ(cases::Bits(got), cases::Bits(want)) << "text hex " << row[0] << " gave " << got << ", want " << want;
    }
  }
}

TEST(JsConversions, NumbersToTextsAsNodeWritesThem) {
  const auto rows = cases::Table("tostring");
  ASSERT_FALSE(rows.empty());
  int wrong = 0;
  for (const auto& row : rows) {
    ASSERT_GE(row.size(), 2u);
    const std::string got = textOf(cases::Double(row[0]));
    // Every mismatch is counted, but only the first 20 are printed; the check after the loop fails
    // with the full count.
    if (got != row[1] && ++wrong <= 20) ADD_FAILURE() << "bits " << row[0] << " gave " << got << ", want " << row[1];
  }
  EXPECT_EQ(wrong, 0);
}

TEST(JsConversions, Int32AndUint32AsNodesBitOperators) {
  const auto rows = cases::Table("toint");
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    RValue in, out;
    RValue_SetReal(&in, cases::Double(row[0]));
    RValue_InitUnset(&out);
    // The result is read through out.val, so it has to be a real; its text is then compared with
    // the table's.
    ASSERT_EQ(F_JS_ToInt32(&out, &in), 0);
    EXPECT_EQ(textOf(out.val), row[1]) << "ToInt32 of bits " << row[0];
    ASSERT_EQ(F_JS_ToUint32(&out, &in), 0);
    EXPECT_EQ(textOf(out.val), row[2]) << "ToUint32 of bits " << row[0];
  }
}

TEST(JsConversions, WhiteSpaceFollowsTheUnicodeCategories) {
  const auto rows = cases::Table("whitespace");
  ASSERT_FALSE(rows.empty());
  // The next code point no row has covered yet. Rows must join without gap or overlap from 0 to
  // 0x10FFFF, so the test says something about each code point.
  uint32_t next = 0;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    const uint32_t first = uint32_t(std::stoul(row[0], nullptr, 16)), last = uint32_t(std::stoul(row[1], nullptr, 16));
    ASSERT_EQ(first, next) << "the table has a gap";
    const bool want = row[2] == "1";
    for (uint32_t c = first; c <= last; ++c) ASSERT_EQ(JS_IsWhiteSpace(c), want) << std::hex << "U+" << c;
    next = last + 1;
  }
  EXPECT_EQ(next, 0x110000u);
  EXPECT_FALSE(JS_IsWhiteSpace(0x110000));
  EXPECT_FALSE(JS_IsWhiteSpace(0xFFFFFFFF));
}

TEST(JsConversions, DigitTables) {
  const struct {
    char ch;
    int n;
    // The digit's value, or -1 when it is not below n. The punctuation cases are the ASCII
    // neighbours of the ranges 0-9, A-Z and a-z, where an off-by-one would show.
    int want;
  } kCases[] = {{'F', 16, 15}, {'f', 16, 15}, {'g', 16, -1}, {'z', 36, 35}, {'Z', 36, 35}, {'7', 0, -1},
                {'7', 8, 7},   {'8', 8, -1},  {'0', 1, 0},   {'a', 10, -1}, {'A', 11, 10}, {'/', 36, -1},
                {':', 36, -1}, {'@', 36, -1}, {'[', 36, -1}, {'`', 36, -1}, {'{', 36, -1}, {'5', -3, -1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(1, c.ch) + " below " + std::to_string(c.n));
    EXPECT_EQ(JS_DigitValue(uint8_t(c.ch), c.n), c.want);
    EXPECT_EQ(JS_IsDigitChar(uint8_t(c.ch), c.n), c.want >= 0);
  }
  // Every digit of the 36 is found at its own value, in either case.
  for (int v = 0; v < 36; ++v) {
    const char lower = char(v < 10 ? '0' + v : 'a' + v - 10), upper = char(v < 10 ? '0' + v : 'A' + v - 10);
    EXPECT_EQ(JS_DigitValue(uint8_t(lower), 36), v);
    EXPECT_EQ(JS_DigitValue(uint8_t(upper), 36), v);
    // The limit is exclusive: 'a' has the value 10, so it is no digit below 10 but is one below
    // 11.
    EXPECT_EQ(JS_DigitValue(uint8_t(lower), v), -1);
  }
}

// What only the runner's own rules say: the NaN payload, the kinds
// without a number, the integer kinds through their doubles (so an int64
// past 2^53 is written as its double is).
TEST(JsConversions, KindsAndPayloads) {
  RValue in, out;
  RValue_InitString(&in, "abc");
  RValue_InitUnset(&out);
  ASSERT_EQ(F_JS_ToNumber(&out, &in), 0);
  EXPECT_EQ(cases::Bits(out.val), JS_NAN_BITS);
  RValue_Release(&in);
  RValue_SetUndefined(&in);
  ASSERT_EQ(F_JS_ToNumber(&out, &in), 0);
  EXPECT_EQ(cases::Bits(out.val), JS_NAN_BITS);

  // An array has no number: out stays as the caller made it.
  in.kind = VALUE_ARRAY;
  in.pRefArray = nullptr;
  // Out still holds the NaN of the last call; unset again, it shows whether the next call writes
  // to it.
  RValue_InitUnset(&out);
  EXPECT_EQ(F_JS_ToNumber(&out, &in), 0);
  EXPECT_EQ(RValue_Kind(&out), VALUE_UNSET);
  EXPECT_EQ(F_JS_ToString(&out, &in), 0);
  EXPECT_STREQ(RValue_GetText(&out), "[[unknown]]");
  RValue_Release(&out);

  // Digits beyond what identifies the double are written as zeros: 2^62 is 4611686018427387904 but
  // its text ends in 8000. 2^53 + 1 has no double of its own and rounds to 9007199254740992.
  const struct {
    uint32_t kind;
    int64_t payload;
    const char* text;
    double integer;
  } kInts[] = {{VALUE_INT32, 5, "5", 5},
               {VALUE_INT32, -7, "-7", -7},
               {VALUE_INT64, int64_t(1) << 62, "4611686018427388000", 4611686018427387904.0},
               {VALUE_INT64, (int64_t(1) << 53) + 1, "9007199254740992", 9007199254740992.0},
               {VALUE_INT64, INT64_MIN, "-9223372036854776000", -9223372036854775808.0}};
  for (const auto& c : kInts) {
    SCOPED_TRACE(c.text);
    // Clears the whole payload first, because v32 sets only 32 bits of it.
    in.v64 = 0;
    in.flags = 0;
    in.kind = c.kind;
    if (c.kind == VALUE_INT32) in.v32 = int32_t(c.payload);
    else in.v64 = c.payload;
    ASSERT_EQ(F_JS_ToString(&out, &in), 0);
    EXPECT_STREQ(RValue_GetText(&out), c.text);
    RValue_Release(&out);
    EXPECT_EQ(F_JS_ToInteger(&in), c.integer);
  }

  // The integer drops the fraction toward zero, and uint16 is that modulo 65536: -1.9 gives -1,
  // then 65535; 65536.5 gives 65536, then 0. Minus zero keeps its sign only as an integer.
  const struct {
    double in;
    double integer, uint16;
  } kInteger[] = {{NAN, 0, 0},          {INFINITY, INFINITY, 0}, {-0.0, -0.0, 0},     {-1.9, -1, 65535},
                  {65536.5, 65536, 0},  {-65537.0, -65537, 65535}, {1e300, 1e300, 0}, {3.7, 3, 3}};
  for (const auto& c : kInteger) {
    SCOPED_TRACE(c.in);
    RValue_SetReal(&in, c.in);
    EXPECT_EQ(cases::Bits(F_JS_ToInteger(&in)), cases::Bits(c.integer));
    F_JS_ToUint16(&out, &in);
    EXPECT_EQ(cases::Bits(out.val), cases::Bits(c.uint16));
  }
  // Negating the NaN flips its sign bit, which must not matter. The finite cases below are zero,
  // the largest double and the smallest subnormal.
  for (double d : {double(NAN), double(INFINITY), -double(INFINITY), -JS_NaN()}) EXPECT_TRUE(JS_IsNonFinite(d));
  for (double d : {0.0, 1.7976931348623157e308, 5e-324}) EXPECT_FALSE(JS_IsNonFinite(d));
}

// A text whose last sequence is cut by its end stops there: no byte past
// the text is read (ASan watches the heap copies).
TEST(JsConversions, CutSequencesEndTheText) {
  // E2 opens a three-byte sequence, F0 and F4 four-byte ones and C2 a two-byte one; each text ends
  // before its sequence does. The lone C2 leaves no digits and reads as 0, like an empty text.
  const char* const kCut[] = {"12\xE2", "12\xE2\x80", "12\xF0\x9F\x98", "\xC2", " 7 \xF4"};
  const double kWant[] = {12, 12, 12, 0, 7};
  for (size_t i = 0; i < std::size(kCut); ++i) {
    SCOPED_TRACE(i);
    const std::string heap(kCut[i]);
    // The block holds just the text and its terminator, so reading one byte more leaves it; a
    // std::string's own storage may be larger and hide that.
    char* exact = new char[heap.size() + 1];
    std::memcpy(exact, heap.c_str(), heap.size() + 1);
    EXPECT_EQ(JS_StringToNumber(exact), kWant[i]);
    UTF8Cursor cursor;
    cursor.Init(exact);
    while (cursor.Next() != 0) {
    }
    // Once at the end, the cursor must go on giving 0 and not move past the text.
    EXPECT_EQ(cursor.Next(), 0u);
    EXPECT_LE(cursor.pos, cursor.start + cursor.length);
    delete[] exact;
  }
}

}  // namespace
