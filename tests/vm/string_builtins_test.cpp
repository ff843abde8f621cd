#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/mem_alloc.h"
#include "math_builtins_test_support.h"
#include "vm/utf8_text.h"
#include "../support/oracle.h"

namespace {

using StringBuiltinsTest = MathBuiltinsFixture;

const char* kE = "\xC3\xA9";  // é as two bytes
const std::string kHello = std::string("h") + kE + "llo";

TEST_F(StringBuiltinsTest, LengthsAndCharacters) {
  EXPECT_EQ(CallNum("string_length", {Str(kHello.c_str())}), 5);
  EXPECT_EQ(CallNum("string_byte_length", {Str(kHello.c_str())}), 6);
  EXPECT_EQ(CallNum("string_length", {Num(12.5)}), 5);  // read as the text 12.50
  EXPECT_EQ(CallNum("string_length", {OfKind(VALUE_STRING)}), 0);  // no record
  struct At {
    double index;
    const char* ch;
    double ord;
  } cases[] = {{0, "h", 'h'}, {1, "h", 'h'}, {2, kE, 0xE9}, {5, "o", 'o'}, {6, "", -1}, {-4, "h", 'h'}};
  for (const At& c : cases) {
    EXPECT_EQ(CallText("string_char_at", {Str(kHello.c_str()), Num(c.index)}), c.ch) << c.index;
    EXPECT_EQ(CallNum("string_ord_at", {Str(kHello.c_str()), Num(c.index)}), c.ord) << c.index;
  }
  EXPECT_EQ(CallNum("string_byte_at", {Str(kHello.c_str()), Num(2)}), -61);
  EXPECT_EQ(CallNum("string_byte_at", {Str("abc"), Num(-3)}), 'a');
  EXPECT_EQ(CallNum("string_byte_at", {Str("abc"), Num(99)}), 'c');
  EXPECT_EQ(CallNum("string_byte_at", {Str(""), Num(1)}), 0);
  EXPECT_EQ(CallNum("ord", {Str(kE)}), 233);
  EXPECT_EQ(CallNum("ord", {Str("")}), 0);
}

// string_copy, string_char_at and string_ord_at against the substring
// routine they stand for, on texts of 1-, 2-, 3- and 4-byte characters and
// broken sequences, at every start and at counts around the longest result
// built on the stack; ASCII runs of 7 to 17 bytes (stepped over eight at a
// time) before a wider character, a broken one or the end.
TEST_F(StringBuiltinsTest, CopyAndCharAtAgreeWithTheSubstring) {
  const std::string mixed = std::string("a") + kE + "\xE2\x82\xAC" + "\xF0\x9F\x98\x80" + "z";
  std::string longText;
  for (int i = 0; i < 30; ++i) longText += mixed;
  std::vector<std::string> texts = {"", "abc", mixed, "\x80\xBFx", "ab\xE2\x82", std::string("q") + "\xC3", longText};
  for (int run : {7, 8, 9, 15, 16, 17}) {
    const std::string ascii(size_t(run), 'k');
    for (const std::string& tail : {std::string(), std::string(kE) + ascii, std::string("\xE2\x82"), std::string("\x80") + ascii}) {
      texts.push_back(ascii + tail);
    }
  }
  // Short texts read in overlapping words of 2, 4 and 8 bytes: ASCII ones of
  // every length up to 18, and each with one byte not ASCII at each place.
  for (size_t size = 1; size <= 18; ++size) {
    std::string ascii;
    for (size_t i = 0; i < size; ++i) ascii += char('a' + i);
    texts.push_back(ascii);
    for (size_t at = 0; at < size; ++at) {
      std::string wide = ascii;
      wide[at] = '\xA9';
      texts.push_back(wide);
    }
  }
  const auto substring = [](const std::string& text, int first, int count) {
    char* out = nullptr;
    UTF8_Substring(&out, text.c_str(), first, count);
    std::string r = out != nullptr ? out : "";
    MemFree(out);
    return r;
  };
  for (const std::string& text : texts) {
    const int length = UTF8_Length(text.c_str());
    for (int index = -1; index <= length + 2; ++index) {
      const int first = index <= 0 ? 0 : index - 1;
      SCOPED_TRACE("text of " + std::to_string(text.size()) + " bytes, index " + std::to_string(index));
      EXPECT_EQ(CallText("string_char_at", {Str(text.c_str()), Num(index)}), substring(text, first, 1));
      const char* p = text.c_str();  // the character at first, decoded one by one
      for (int i = 0; i < first && *p; ++i) UTF8_Decode(&p);
      EXPECT_EQ(CallNum("string_ord_at", {Str(text.c_str()), Num(index)}), *p ? UTF8_Decode(&p) : -1);
      for (int count : {-1, 0, 1, 2, 79, 80, 81, 150}) {
        EXPECT_EQ(CallText("string_copy", {Str(text.c_str()), Num(index), Num(count)}),
                  substring(text, first, count < 0 ? 0 : count))
            << "count " << count;
      }
    }
  }
}

// string_length counts a text's leading ASCII bytes in blocks: it must
// agree with UTF8_Length whatever the length of the ASCII run before a
// wider character, a broken sequence or the end, and for a text that is
// not a string argument (a number's text).
TEST_F(StringBuiltinsTest, LengthAgreesWithUtf8LengthAroundAsciiRuns) {
  const std::string tails[] = {"", kE, "\xE2\x82\xAC", "\xE2\x82", "\x80\xBF", std::string(kE) + "abcdefghij"};
  for (int run = 0; run <= 25; ++run) {
    for (const std::string& tail : tails) {
      const std::string text = std::string(size_t(run), 'k') + tail;
      SCOPED_TRACE("ASCII run " + std::to_string(run) + " then " + std::to_string(tail.size()) + " bytes");
      EXPECT_EQ(CallNum("string_length", {Str(text.c_str())}), UTF8_Length(text.c_str()));
    }
  }
  // One byte not ASCII at each place of texts of 1 to 18 bytes: the blocks
  // must not step over it.
  for (size_t size = 1; size <= 18; ++size) {
    for (size_t at = 0; at < size; ++at) {
      std::string text(size, 'k');
      text[at] = '\xC3';
      SCOPED_TRACE("byte " + std::to_string(at) + " of " + std::to_string(size));
      EXPECT_EQ(CallNum("string_length", {Str(text.c_str())}), UTF8_Length(text.c_str()));
    }
  }
  EXPECT_EQ(CallNum("string_length", {Num(123456789)}), 9);
}

// An ASCII (or empty) string_char_at result shares one record with every
// equal result: releasing one result, or building a new string from one,
// must leave the others' texts and lengths as they were, and the shared
// record must agree with a record made for the same text.
TEST_F(StringBuiltinsTest, SharedCharAtResultsStayIntact) {
  struct Case {
    const char* text;
    double index;
    const char* ch;
  } cases[] = {{"abc", 1, "a"}, {"abc", 3, "c"}, {"abc", 9, ""}, {"", 1, ""}, {"\x7F", 1, "\x7F"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("char ") + c.ch);
    RValue first = Call("string_char_at", {Str(c.text), Num(c.index)});
    RValue second = Call("string_char_at", {Str(c.text), Num(c.index)});
    ASSERT_EQ(RValue_Kind(&first), VALUE_STRING);
    ASSERT_EQ(RValue_Kind(&second), VALUE_STRING);
    ASSERT_NE(second.pRefString, nullptr);
    EXPECT_EQ(second.pRefString->m_size, std::strlen(c.ch));
    // A text built from a result is a new one; the result keeps its own.
    RValue copy;
    RValue_Copy(&copy, &first);
    EXPECT_EQ(CallText("string_set_byte_at", {copy, Num(1), Num('X')}), *c.ch != 0 ? "X" : "");
    RValue_Release(&first);
    EXPECT_EQ(TextOf(second), c.ch);
    RValue again;
    RValue_Copy(&again, &second);
    EXPECT_EQ(CallNum("string_length", {again}), *c.ch != 0 ? 1 : 0);
    RValue_Release(&second);
    EXPECT_EQ(CallText("string_char_at", {Str(c.text), Num(c.index)}), c.ch);
  }
}

TEST_F(StringBuiltinsTest, SetByteAt) {
  EXPECT_EQ(CallText("string_set_byte_at", {Str("abc"), Num(2), Num(0x158)}), "aXc");
  EXPECT_EQ(CallText("string_set_byte_at", {Str("abc"), Num(2), Num(0)}), "a");
  EXPECT_TRUE(console.text.empty());
  EXPECT_EQ(CallText("string_set_byte_at", {Str("abc"), Num(0), Num(65)}), "abc");
  EXPECT_NE(console.text.find("string_set_byte_at : index beyond end of string"), std::string::npos);
  EXPECT_TRUE(g_ErrorRecord.exitCodes.empty());
}

TEST_F(StringBuiltinsTest, CopyDeleteInsert) {
  const char* s = kHello.c_str();
  struct Case {
    const char* fn;
    std::vector<double> nums;
    std::string expect;
  } cases[] = {
      {"string_copy", {2, 100}, std::string(kE) + "llo"},
      {"string_copy", {-5, 2}, std::string("h") + kE},
      {"string_copy", {6, 3}, ""},
      {"string_copy", {9, 3}, ""},
      {"string_copy", {2, -1}, ""},
      {"string_delete", {0, 1}, kHello},
      {"string_delete", {1, 0}, kHello},
      {"string_delete", {2, 100}, "h"},
      {"string_delete", {2, 1}, "hllo"},
      {"string_delete", {6, 1}, kHello},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CallText(c.fn, {Str(s), Num(c.nums[0]), Num(c.nums[1])}), c.expect) << c.fn << " " << c.nums[0];
  }
  EXPECT_EQ(CallText("string_insert", {Str("X"), Str(s), Num(0)}), "X" + kHello);
  EXPECT_EQ(CallText("string_insert", {Str("X"), Str(s), Num(1000)}), kHello + "X");
  EXPECT_EQ(CallText("string_insert", {Str(kE), Str("ab"), Num(2)}), std::string("a") + kE + "b");
  EXPECT_EQ(CallText("string_copy", {OfKind(VALUE_STRING), Num(1), Num(2)}), "");
}

// Positions, copies and replacements against python3's str methods on text
// with two- and three-byte characters (python counts characters the same way
// for BMP text).
TEST_F(StringBuiltinsTest, FindReplaceAndCountMatchPython) {
  REQUIRE_PROGRAM("python3", "python3");
  struct Case {
    std::string text, sub, with;
  } cases[] = {
      {"abcb", "b", "X"},
      {"aaaa", "aa", "b"},
      {"h\xC3\xA9llo w\xC3\xA9rld", "\xC3\xA9", "\xE2\x82\xAC"},
      {"\xE2\x82\xAC\xE2\x82\xAC-\xE2\x82\xAC", "\xE2\x82\xAC", "eu"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9", "x"},
      {"mississippi", "issi", "I"},
      {"nothing here", "zz", "y"},
      {"", "a", "b"},
  };
  std::string script = "import sys\nrows = [\n";
  auto lit = [](const std::string& s) {
    std::string out = "b'";
    for (unsigned char ch : s) {
      char h[5];
      std::snprintf(h, sizeof h, "\\x%02x", ch);
      out += h;
    }
    return out + "'.decode()";
  };
  for (const Case& c : cases) script += "(" + lit(c.text) + "," + lit(c.sub) + "," + lit(c.with) + "),\n";
  script +=
      "]\n"
      "def enc(s): return s.encode().hex()\n"
      "for t, s, w in rows:\n"
      "    pos = t.find(s) + 1 if t and s else 0\n"
      "    over = sum(1 for i in range(len(t)) if t.startswith(s, i))\n"
      "    print(pos, over, enc(t.replace(s, w, 1)) or '-', enc(t.replace(s, w)) or '-')\n";
  std::istringstream out(RunPythonScript(script, "string_builtins_reference.py"));
  auto hex = [](const std::string& s) {
    std::string h;
    for (unsigned char ch : s) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", ch);
      h += b;
    }
    return h.empty() ? std::string("-") : h;
  };
  for (const Case& c : cases) {
    double pos, over;
    std::string once, all;
    ASSERT_TRUE(out >> pos >> over >> once >> all) << c.text;
    EXPECT_EQ(CallNum("string_pos", {Str(c.sub.c_str()), Str(c.text.c_str())}), pos) << c.text;
    EXPECT_EQ(CallNum("string_count", {Str(c.sub.c_str()), Str(c.text.c_str())}), over) << c.text;
    EXPECT_EQ(hex(CallText("string_replace", {Str(c.text.c_str()), Str(c.sub.c_str()), Str(c.with.c_str())})), once)
        << c.text;
    EXPECT_EQ(hex(CallText("string_replace_all", {Str(c.text.c_str()), Str(c.sub.c_str()), Str(c.with.c_str())})),
              all)
        << c.text;
  }
}

TEST_F(StringBuiltinsTest, CountAndPosEdges) {
  EXPECT_EQ(CallNum("string_count", {Str("aa"), Str("aaaa")}), 3);
  EXPECT_EQ(CallNum("string_count", {Str("x"), Str("")}), 0);
  EXPECT_EQ(CallNum("string_count", {Str(""), Str("abc")}), 3);
  EXPECT_EQ(CallNum("string_pos", {Str(""), Str("abc")}), 0);
  EXPECT_EQ(CallNum("string_pos", {Str("b"), Str("abcb")}), 2);
  EXPECT_EQ(CallText("string_replace_all", {Str("abc"), Str(""), Str("x")}), "abc");
}

// Regression: every match copied the whole result so far; 320,000
// characters took 16 s. One growing buffer takes well under a second even
// in the sanitizer build.
TEST_F(StringBuiltinsTest, ReplaceAllOfManyMatchesStaysLinear) {
  std::string text, want;
  for (int i = 0; i < 160000; ++i) {
    text += "ab";
    want += "xyb";
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string got = CallText("string_replace_all", {Str(text.c_str()), Str("a"), Str("xy")});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(got, want);
  EXPECT_LT(seconds, 3.0);
}

TEST_F(StringBuiltinsTest, Repeat) {
  EXPECT_EQ(CallText("string_repeat", {Str("ab"), Num(3)}), "ababab");
  EXPECT_EQ(CallText("string_repeat", {Str("ab"), Num(0)}), "");
  EXPECT_EQ(CallText("string_repeat", {Str("ab"), Num(-2)}), "");
  EXPECT_TRUE(g_ErrorRecord.exitCodes.empty());
  // 4 bytes × 2^31 - 1 overflows 32 bits: refused with a run-time error
  // instead of a short block written past its end.
  CallText("string_repeat", {Str("abcd"), Num(2147483647)});
  EXPECT_NE(console.text.find("string_repeat"), std::string::npos) << console.text;
  EXPECT_FALSE(g_ErrorRecord.exitCodes.empty());
}

TEST_F(StringBuiltinsTest, CaseAndFilters) {
  REQUIRE_PROGRAM("python3", "python3");
  // Latin, Greek and Cyrillic letters against python3's simple case mapping.
  std::string text = "Hello W\xC3\xB6rld \xC3\x89t\xC3\xA9 \xCE\x91\xCE\xB2\xCE\x93 \xD0\x96\xD0\xB8 12+#!";
  std::string upper = RunCommand("python3 -c \"import sys; sys.stdout.buffer.write(bytes.fromhex(sys.argv[1]).decode().upper().encode())\" " +
                                 [&] {
                                   std::string h;
                                   for (unsigned char ch : text) {
                                     char b[3];
                                     std::snprintf(b, sizeof b, "%02x", ch);
                                     h += b;
                                   }
                                   return h;
                                 }());
  ASSERT_FALSE(upper.empty());
  EXPECT_EQ(CallText("string_upper", {Str(text.c_str())}), upper);
  EXPECT_EQ(CallText("string_lower", {Str(upper.c_str())}),
            "hello w\xC3\xB6rld \xC3\xA9t\xC3\xA9 \xCE\xB1\xCE\xB2\xCE\xB3 \xD0\xB6\xD0\xB8 12+#!");
  std::string mixed = std::string("a1") + kE + "B2_c";
  EXPECT_EQ(CallText("string_letters", {Str(mixed.c_str())}), "aBc");
  EXPECT_EQ(CallText("string_digits", {Str(mixed.c_str())}), "12");
  EXPECT_EQ(CallText("string_lettersdigits", {Str(mixed.c_str())}), "a1B2c");
  // A continuation byte that looks like a letter belongs to its character.
  EXPECT_EQ(CallText("string_letters", {Str("\xC3" "A" "b")}), "b");
}

TEST_F(StringBuiltinsTest, FormatHashAndCharacters) {
  struct Format {
    double x, total, decimals;
    const char* expect;
  } formats[] = {{3.14159, 5, 2, "   3.14"}, {1234.5678, 2, 1, "1234.6"}, {-2.5, 0, 0, "-2"},
                 {0.125, 3, 2, " 0.12"},     {7, 1, -3, "7 "},             {1e300, 300, 0, nullptr}};
  for (const Format& f : formats) {
    std::string got = CallText("string_format", {Num(f.x), Num(f.total), Num(f.decimals)});
    if (f.expect) {
      EXPECT_EQ(got, f.expect) << f.x;
    } else {
      EXPECT_EQ(got.size(), 247u);  // held to the buffer
    }
  }
  RValue s = Str("keep me");
  RValue r = Call("string_format", {s, Num(9), Num(9)});
  EXPECT_EQ(TextOf(r), "keep me");
  RValue_Release(&r);

  EXPECT_EQ(CallText("string_hash_to_newline", {Str("a#b")}), "a\r\nb");
  EXPECT_EQ(CallText("string_hash_to_newline", {Str("a\\#b")}), "a\\#b");
  EXPECT_EQ(CallText("string_hash_to_newline", {Str("a\\x#b#")}), "a\\x\r\nb\r\n");
  EXPECT_EQ(CallText("string_hash_to_newline", {Str("")}), "");
  EXPECT_EQ(CallText("string_hash_to_newline", {Num(2)}), "2");

  struct Chr {
    double code;
    std::string bytes;
  } chrs[] = {{65, "A"}, {0, ""}, {-1, "\x7F"}, {233, kE}, {0x20AC, "\xE2\x82\xAC"}, {65536 + 65, "\xE0\x81\x81"}};
  for (const Chr& c : chrs) EXPECT_EQ(CallText("chr", {Num(c.code)}), c.bytes) << c.code;
  EXPECT_EQ(CallText("ansi_char", {Num(233)}), "\xE9");
  EXPECT_EQ(CallText("ansi_char", {Num(256)}), "");
  EXPECT_EQ(CallNum("string_length", {Str(CallText("chr", {Num(0x20AC)}).c_str())}), 1);
}

}  // namespace
