/*
 * Pins down the behaviour of the UTF-8 text functions: decoding, encoding, comparing, searching
 * and editing. Decoding cases use fixed byte strings, while encodings are compared with what
 * python3 produces and then decoded again. Positions and counts are in characters, but the search
 * functions that return pointers are checked by byte offset. Functions that allocate their result
 * hand it over through a char pointer, which Take copies and frees.
 */
#include "vm/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/mem_alloc.h"
#include "vm_test_support.h"
#include "../support/oracle.h"

namespace {

// A null result comes back as "<null>", so a test can tell it from an empty text. The caller's
// pointer dangles afterwards and must be reset before it is passed to a function that frees the
// previous text.
std::string Take(char* text) {
  std::string s = text ? text : "<null>";
  if (text) MemFree(text);
  return s;
}

// The length comes from how far the encoder moved the cursor, not from a terminator, so code 0
// gives a string of one NUL byte instead of an empty one.
std::string Encode(uint32_t code) {
  char buf[4] = {};
  char* w = buf;
  char* start = UTF8_Encode(&w, code);
  EXPECT_EQ(start, buf);
  return std::string(buf, static_cast<size_t>(w - buf));
}

TEST(Utf8Text, DecodeFollowsTheWidthRuleOfTheFirstByte) {
  // The width depends on the lead byte alone. F0 9F 98 80 takes the three-byte path: F0 gives 0 in
  // its low four bits, 9F gives 0x1F << 6 = 0x7C0 and 98 gives 0x18, together 0x07D8. The fourth
  // byte is left for the next call.
  struct Case {
    const char* bytes;
    uint16_t code;
    int width;
  } cases[] = {
      {"A", 0x41, 1},
      {"\xC3\xA9", 0x00E9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x07D8, 3},  // a 4-byte form reads as 3 bytes
      {"\xA0\x80\x80", 0x0000, 3},      // 0xA0: bit 5 set, three bytes
      {"\x9F\xBF", 0x07FF, 2},          // 0x9F: bit 5 clear, two bytes
      {"", 0, 1},                       // the NUL still advances one byte
  };
  for (const Case& c : cases) {
    const char* p = c.bytes;
    EXPECT_EQ(UTF8_Decode(&p), c.code) << c.bytes;
    EXPECT_EQ(p - c.bytes, c.width) << c.bytes;
  }
}

TEST(Utf8Text, TruncatedSequenceStopsAtTheTerminator) {
  const char text[] = "a\xE2\x82";  // a three-byte lead with one continuation, then NUL
  const char* p = text + 1;
  // The cursor must rest on the NUL and not step over it, or a loop over the text would run past
  // its end. The broken sequence still counts as one character in the length but adds nothing to a
  // substring.
  EXPECT_EQ(UTF8_Decode(&p), 0);
  EXPECT_EQ(*p, 0);
  EXPECT_EQ(UTF8_Length(text), 2);
  char* sub = nullptr;
  UTF8_Substring(&sub, text, 0, 10);
  EXPECT_EQ(Take(sub), "a");
}

// Encodings against python3's own UTF-8 codec over a spread of BMP codes.
TEST(Utf8Text, EncodeMatchesPython) {
  REQUIRE_PROGRAM("python3", "python3");
  // The codes sit on both sides of each width change (0x7F and 0x80, 0x7FF and 0x800) and on both
  // sides of the surrogate range.
  const uint32_t codes[] = {0x00, 0x41, 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x20AC, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF};
  std::string list;
  for (uint32_t c : codes) list += std::to_string(c) + ",";
  std::string out = RunCommand("python3 -c \"import sys\nfor c in [" + list +
                               "]: print(chr(c).encode('utf-8', 'surrogatepass').hex())\"");
  ASSERT_FALSE(out.empty());
  size_t pos = 0;
  for (uint32_t c : codes) {
    // The script prints one line of hex per code, in list order, so each pass takes one line and
    // steps over its newline.
    size_t end = out.find('\n', pos);
    std::string expect = out.substr(pos, end - pos);
    pos = end + 1;
    std::string got = Encode(c), hex;
    for (unsigned char b : got) {
      char h[3];
      std::snprintf(h, sizeof h, "%02x", b);
      hex += h;
    }
    EXPECT_EQ(hex, expect) << c;
    const char* p = got.c_str();
    if (c != 0) {
      EXPECT_EQ(UTF8_Decode(&p), c);
    }
  }
  EXPECT_EQ(Encode(0x10041), "A");  // the low 16 bits only
}

TEST(Utf8Text, LengthAndComparisons) {
  EXPECT_EQ(UTF8_Length("h\xC3\xA9llo"), 5);
  EXPECT_EQ(UTF8_Length(""), 0);
  EXPECT_EQ(UTF8_CompareN("abc", "abd", 2), 0);
  EXPECT_EQ(UTF8_CompareN("abc", "abd", 3), -1);
  EXPECT_EQ(UTF8_CompareN("ab", "abc", 3), -'c');  // an ended text counts as code 0
  EXPECT_EQ(UTF8_CompareN("x", "y", 0), 0);
  // The result is the difference of the decoded codes, 233 - 101 = 132. Comparing the first bytes
  // would give 0xC3 - 0x65 = 94.
  EXPECT_EQ(UTF8_CompareN("\xC3\xA9", "e", 1), 0xE9 - 'e');
  EXPECT_EQ(UTF8_CompareNoCase("Hello", "hELLO"), 0);
  // Letters are matched without case, but the returned difference uses the characters as they
  // stand: 99 - 68 = 31.
  EXPECT_EQ(UTF8_CompareNoCase("abc", "ABD"), 'c' - 'D');
  EXPECT_EQ(UTF8_CompareNoCase("ab", "AB c"), -' ');
  EXPECT_NE(UTF8_CompareNoCase("\xC3\xA9", "\xC3\x89"), 0);  // no folding above 127
}

TEST(Utf8Text, FindAndIndexOf) {
  const char* hello = "h\xC3\xA9llo";
  EXPECT_EQ(UTF8_IndexOf("lo", "hello"), 3);
  EXPECT_EQ(UTF8_IndexOf("lo", hello), 3);  // characters, not bytes
  // An empty search text counts as not found, unlike strstr, which would return the start.
  EXPECT_EQ(UTF8_IndexOf("", "hello"), -1);
  EXPECT_EQ(UTF8_IndexOf("x", ""), -1);
  EXPECT_EQ(UTF8_IndexOf(nullptr, "hello"), -1);
  EXPECT_EQ(UTF8_IndexOf("z", "hello"), -1);
  // The match is character 2 but byte 3, because the accented letter takes two bytes.
  EXPECT_EQ(UTF8_Find(hello, "ll"), hello + 3);
  EXPECT_EQ(UTF8_Find(hello, "q"), nullptr);
  const char* path = "a/b\\c";
  EXPECT_EQ(UTF8_FindLastOf(path, '/', '\\'), path + 3);
  const char* accented = "x/\xC3\xA9\xE2\x82\xAC";
  EXPECT_EQ(UTF8_FindLastOf(accented, '/', '/'), accented + 1);
  EXPECT_EQ(UTF8_FindLastOf(accented, 0, 0), accented + 7);  // the NUL itself
  EXPECT_EQ(UTF8_FindLastOf("abc", '/', '\\'), nullptr);
}

TEST(Utf8Text, SubstringDeleteAppend) {
  char* t = nullptr;
  // The start is zero-based here, while UTF8_Delete below counts characters from one.
  UTF8_Substring(&t, "h\xC3\xA9llo", 1, 3);
  EXPECT_EQ(std::string(t), "\xC3\xA9ll");
  UTF8_Substring(&t, "abc", 5, 2);  // frees the previous text
  EXPECT_EQ(Take(t), "");
  t = nullptr;
  // C0 81 decodes to code 1 and is written back as the single byte 01. The literal is split
  // because "b" would otherwise be read as another hex digit of the escape.
  UTF8_Substring(&t, "\xC0\x81" "b", 0, 5);  // an overlong form comes out canonical
  EXPECT_EQ(Take(t), "\x01" "b");

  struct DeleteCase {
    int first, count;
    const char* expect;
  } deletes[] = {{0, 1, "h\xC3\xA9llo"}, {1, 0, "h\xC3\xA9llo"}, {2, 100, "h"},
                 {2, 1, "hllo"},          {5, 1, "h\xC3\xA9ll"},  {6, 1, "h\xC3\xA9llo"}};
  // Deletion works in place, so each case gets a fresh buffer. Positions 0 and 6 lie outside the
  // five characters and change nothing, and a count of 100 stops at the end of the text.
  for (const DeleteCase& c : deletes) {
    char buf[16] = "h\xC3\xA9llo";
    UTF8_Delete(buf, c.first, c.count);
    EXPECT_EQ(std::string(buf), c.expect) << c.first << "," << c.count;
  }
  UTF8_Delete(nullptr, 1, 1);

  char* d = nullptr;
  Text_Append(&d, "ab");
  Text_Append(&d, nullptr);
  Text_Append(&d, "c");
  EXPECT_EQ(Take(d), "abc");
}

TEST(Utf8Text, Replace) {
  struct Case {
    const char* text;
    const char* sub;
    const char* with;
    bool all;
    const char* expect;
  } cases[] = {
      {"aaaa", "aa", "b", true, "bb"},
      {"aaaa", "aa", "b", false, "baa"},
      {"abc", "", "x", true, "abc"},
      {"", "a", "x", true, ""},
      {"h\xC3\xA9llo w\xC3\xA9", "\xC3\xA9", "e", true, "hello we"},
      {"abcabc", "abc", "", true, ""},
      {"xyz", "q", "r", false, "xyz"},
  };
  for (const Case& c : cases) {
    char* out = nullptr;
    UTF8_Replace(&out, c.text, c.sub, c.with, c.all);
    EXPECT_EQ(Take(out), c.expect) << c.text << " / " << c.sub;
  }
  // The starting value is neither null nor a real allocation, so the check shows that the call
  // itself stores null, and does so without freeing what was there.
  char* out = reinterpret_cast<char*>(1);
  UTF8_Replace(&out, nullptr, "a", "b", true);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
