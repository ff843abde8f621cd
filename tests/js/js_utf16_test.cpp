// UTF-16 unit arrays of UTF-8 texts against python3's utf-16-le (lone
// surrogates through surrogatepass): the units, every range back to UTF-8,
// searches, and the unit at an index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_tables.h"
#include "js/js_utf16.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"

namespace {

// Checks the UTF-16 conversions in two ways: rows of a case table made with python3, then fixed
// edge cases worked out by hand. The first column of a table row picks the check, and the units of
// a "short" row stay in force for the "range" rows after it, so row order matters. Texts become
// unit arrays, which are compared as vectors or turned back to UTF-8 through an RValue.
std::vector<uint16_t> unitsOf(const C_UTF16String& s) { return std::vector<uint16_t>(s.units, s.units + s.length); }

// A unit array holding exactly these units (made from a text of no units).
struct Units {
  explicit Units(const std::vector<uint16_t>& units) : s("") {
    // Two bytes a unit plus two spare, so even an empty array asks malloc for a non-zero size.
    s.units = static_cast<uint16_t*>(std::malloc(units.size() * 2 + 2));
    std::copy(units.begin(), units.end(), s.units);
    s.length = units.size();
  }
  ~Units() {
    std::free(s.units);
    // The member s is destroyed after this body, so it must not still point at the freed array.
    s.units = nullptr;
  }
  C_UTF16String s;
};

TEST(JsUtf16, TablesAgreeWithPython) {
  const auto rows = cases::Table("utf16");
  ASSERT_FALSE(rows.empty());
  std::vector<uint16_t> shortUnits;
  for (const auto& row : rows) {
    if (row[0] == "text") {
      ASSERT_EQ(row.size(), 3u);
      const std::string text = cases::FromHex(row[1]);
      const C_UTF16String s(text.c_str());
      const std::vector<uint16_t> want = cases::Units(row[2]);
      EXPECT_EQ(unitsOf(s), want) << "text hex " << row[1];
      RValue v;
      RValue_InitString(&v, text.c_str());
      // Runs past the end on purpose: a text of 2 units is asked for indices 0 to 4, and 2, 3 and
      // 4 must give 0.
      for (size_t i = 0; i <= want.size() + 2; ++i) {
        EXPECT_EQ(UTF8_UnitAt(&v, i), i < want.size() ? want[i] : 0) << "text hex " << row[1] << " index " << i;
      }
      RValue_Free(&v);
    } else if (row[0] == "short") {
      shortUnits = cases::Units(row.size() > 1 ? row[1] : "");
    } else if (row[0] == "range") {
      ASSERT_EQ(row.size(), 4u);
      Units u(shortUnits);
      RValue out;
      RValue_InitUnset(&out);
      u.s.ToUTF8(&out, std::stoul(row[1]), std::stoul(row[2]));
      EXPECT_EQ(RValue_GetText(&out), cases::FromHex(row[3])) << "start " << row[1] << " count " << row[2];
      RValue_Free(&out);
    } else {
      ASSERT_EQ(row[0], "index");
      ASSERT_EQ(row.size(), 5u);
      const C_UTF16String s(cases::FromHex(row[1]).c_str());
      Units pattern(cases::Units(row[2]));
      EXPECT_EQ(s.IndexOf(pattern.s, std::stoul(row[3])), std::stoll(row[4])) << "text hex " << row[1];
    }
  }
}

TEST(JsUtf16, SurrogatesAndEdges) {
  const C_UTF16String smile("\xF0\x9F\x98\x80");
  // U+1F600 less 0x10000 is 0xF600: its top ten bits, 0x3D, give 0xD83D and its low ten, 0x200,
  // give 0xDE00.
  ASSERT_EQ(unitsOf(smile), (std::vector<uint16_t>{0xD83D, 0xDE00}));
  const struct {
    size_t start, count;
    const char* want;
  } kRanges[] = {{0, 2, "\xF0\x9F\x98\x80"}, {0, 1, "\xED\xA0\xBD"}, {1, 1, "\xED\xB8\x80"}, {0, 99, "\xF0\x9F\x98\x80"},
                 {5, 3, ""}};
  // Half a pair comes back as a three-byte lone surrogate, a count of 99 is cut at the end, and a
  // start past the end gives an empty text.
  for (const auto& c : kRanges) {
    RValue out;
    RValue_InitUnset(&out);
    smile.ToUTF8(&out, c.start, c.count);
    EXPECT_STREQ(RValue_GetText(&out), c.want) << c.start << " " << c.count;
    RValue_Free(&out);
  }
  EXPECT_EQ(unitsOf(C_UTF16String("\xD0\x80\xDF\xBF\x7F")), (std::vector<uint16_t>{0x400, 0x7FF, 0x7F}));
  const C_UTF16String abc("abc"), empty(""), longer("abcd");
  // An empty pattern matches at the start index, held to the length: 7 becomes 3.
  EXPECT_EQ(abc.IndexOf(empty, 7), 3);
  EXPECT_EQ(abc.IndexOf(longer, 0), -1);
  EXPECT_EQ(C_UTF16String(nullptr).length, 0u);
  uint16_t a = 0, b = 0;
  EXPECT_EQ(UTF16_FromCodePoint(0xFFFF, &a, &b), 1);
  EXPECT_EQ(a, 0xFFFF);
  // 0x10FFFF less 0x10000 is 0xFFFFF, all twenty bits set, so both halves are the highest of their
  // range.
  EXPECT_EQ(UTF16_FromCodePoint(0x10FFFF, &a, &b), 2);
  EXPECT_EQ(a, 0xDBFF);
  EXPECT_EQ(b, 0xDFFF);
  RValue number;
  RValue_SetReal(&number, 5);
  EXPECT_EQ(UTF8_UnitAt(&number, 0), 0);
}

TEST(JsUtf16, CharBuffersRefuseWhatDoesNotFit) {
  char buffer[6] = "ab";
  EXPECT_TRUE(CharBuffer_AppendString(buffer, sizeof buffer, "cd"));
  EXPECT_TRUE(CharBuffer_AppendChar(buffer, sizeof buffer, 'e'));
  // "abcde" and its terminator fill the six bytes; a refused append must leave the text as it was.
  EXPECT_FALSE(CharBuffer_AppendChar(buffer, sizeof buffer, 'f'));
  EXPECT_FALSE(CharBuffer_AppendString(buffer, sizeof buffer, "x"));
  EXPECT_STREQ(buffer, "abcde");
  for (uint32_t c : {9u, 10u, 12u, 13u, 32u, 160u, 0x2028u, 0x2029u}) EXPECT_TRUE(JS_IsLineWhiteSpace(c)) << c;
  for (uint32_t c : {11u, 0x85u, 0x3000u, 0xFEFFu}) EXPECT_FALSE(JS_IsLineWhiteSpace(c)) << c;
}

}  // namespace
