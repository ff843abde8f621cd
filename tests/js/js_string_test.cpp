// String methods on the runtime's own objects (no game running): both case
// mappings of every code point against the simple mappings of Debian's
// UnicodeData.txt, and the release of a RegExp object's compiled pattern.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "js/js_string_internal.h"
#include "vm/code.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "vm/variables.h"

namespace {

constexpr const char* kUnicodeData = "/usr/share/unicode/UnicodeData.txt";

class JsString : public ::testing::Test {
 protected:
  void SetUp() override {
    m_newForm = g_CodeGame.newForm;
    g_CodeGame.newForm = true;
    Variables_InstallHandlers();
    JS_InstallRuntime();
    JS_InitGlobalObjects();
  }
  void TearDown() override {
    JS_FreeAll();
    g_CodeGame.newForm = m_newForm;
  }
  bool m_newForm = false;
};

void appendUTF8(std::string* out, uint32_t c) {
  if (c <= 0x7F) {
    out->push_back(char(c));
  } else if (c <= 0x7FF) {
    out->push_back(char(0xC0 | (c >> 6)));
    out->push_back(char(0x80 | (c & 0x3F)));
  } else if (c <= 0xFFFF) {
    out->push_back(char(0xE0 | (c >> 12)));
    out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(char(0x80 | (c & 0x3F)));
  } else {
    out->push_back(char(0xF0 | (c >> 18)));
    out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(char(0x80 | (c & 0x3F)));
  }
}

std::vector<uint32_t> decodeUTF8(const std::string& text) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < text.size();) {
    const auto b = uint8_t(text[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; k < n && i + size_t(k) < text.size(); ++k) c = (c << 6) | (uint8_t(text[i + size_t(k)]) & 0x3F);
    out.push_back(c);
    i += size_t(n);
  }
  return out;
}

struct Mapping {
  uint32_t upper;
  uint32_t lower;
};

// Code point -> its simple upper and lower mappings (itself when none).
std::map<uint32_t, Mapping> readUnicodeData() {
  std::map<uint32_t, Mapping> table;
  std::ifstream in(kUnicodeData);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string f; std::getline(row, f, ';');) fields.push_back(f);
    if (fields.size() < 14) continue;
    const auto c = uint32_t(std::stoul(fields[0], nullptr, 16));
    Mapping m{c, c};
    if (!fields[12].empty()) m.upper = uint32_t(std::stoul(fields[12], nullptr, 16));
    if (!fields[13].empty()) m.lower = uint32_t(std::stoul(fields[13], nullptr, 16));
    table[c] = m;
  }
  return table;
}

// this.name(args) on object; the result's value.
RValue callOn(QBObjectBase* object, const char* name, std::vector<RValue> args = {}) {
  RValue fn, result;
  RValue_InitUnset(&fn);
  RValue_InitUnset(&result);
  JS_GetValue(object, &fn, name);
  JS_TryCall(reinterpret_cast<CInstance*>(object), &result, &fn, int(args.size()), args.data());
  RValue_Free(&fn);
  for (RValue& a : args) RValue_Free(&a);
  return result;
}

RValue textValue(const std::string& text) {
  RValue v;
  RValue_InitString(&v, text.c_str());
  return v;
}

RValue numberValue(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}

// this.name(args) on a new String object of text, as a number or a text.
RValue callOnTextValue(const std::string& text, const char* name, std::vector<RValue> args = {}) {
  RValue s, object;
  RValue_InitUnset(&object);
  RValue_InitString(&s, text.c_str());
  EXPECT_EQ(JS_StringToObject(&object, &s), 0);
  RValue result = callOn(object.pObj, name, std::move(args));
  RValue_Free(&s);
  return result;
}

std::string callOnText(const std::string& text, const char* name) {
  RValue result = callOnTextValue(text, name);
  const char* t = RValue_GetText(&result);
  std::string out = t != nullptr ? t : "";
  RValue_Free(&result);
  return out;
}

double indexOf(const std::string& text, const std::string& pattern, const RValue* start) {
  std::vector<RValue> args = {textValue(pattern)};
  if (start != nullptr) args.push_back(*start);
  RValue result = callOnTextValue(text, "indexOf", std::move(args));
  EXPECT_EQ(RValue_Kind(&result), VALUE_REAL);
  return result.val;
}

TEST_F(JsString, CaseMappingsOfEveryCodePointAreUnicodeDataSimpleMappings) {
  std::ifstream probe(kUnicodeData);
  ASSERT_TRUE(probe.good()) << kUnicodeData << " is missing: install the Debian package unicode-data";
  const std::map<uint32_t, Mapping> table = readUnicodeData();
  ASSERT_GT(table.size(), 30000u);
  std::string text;
  std::vector<uint32_t> points;
  for (uint32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    points.push_back(c);
    appendUTF8(&text, c);
  }
  for (const bool upper : {true, false}) {
    SCOPED_TRACE(upper ? "toUpperCase" : "toLowerCase");
    const std::vector<uint32_t> mapped = decodeUTF8(callOnText(text, upper ? "toUpperCase" : "toLowerCase"));
    ASSERT_EQ(mapped.size(), points.size());
    int wrong = 0;
    for (size_t i = 0; i < points.size() && wrong < 20; ++i) {
      const auto found = table.find(points[i]);
      const uint32_t want = found == table.end() ? points[i] : upper ? found->second.upper : found->second.lower;
      if (mapped[i] != want) {
        ++wrong;
        ADD_FAILURE() << std::hex << "U+" << points[i] << " gives U+" << mapped[i] << ", UnicodeData U+" << want;
      }
    }
  }
}

// Texts of ASCII bytes alone are mapped byte for byte, and so is the ASCII
// run that starts a longer text; the rest goes code point by code point.
// Every mixture of pieces maps as its pieces do alone, so each ASCII byte
// maps the same on both ways, wherever a run starts or ends.
TEST_F(JsString, CaseMappingsOfMixedTextsAreThoseOfTheirPieces) {
  std::string everyAscii;
  for (int b = 1; b < 0x80; ++b) everyAscii.push_back(char(b));
  // Pieces that never join their neighbours: ASCII runs, valid sequences
  // (some changing length when mapped) and bytes that stand for themselves.
  const std::vector<std::string> pieces = {
      everyAscii, "a", "Z", "hello World 09 @[`{", "\xC3\xA9", "\xC3\x9F", "\xC2\xB5", "\xC4\xB1", "\xC5\xBF",
      "\xC9\x90", "\xF0\x90\x90\xA8", "\x80", "\xBF", "\xFF", "\xE2\x80\xA8"};
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  std::vector<std::vector<size_t>> mixtures;
  for (size_t i = 0; i < pieces.size(); ++i) mixtures.push_back({i});
  for (int m = 0; m < 300; ++m) {
    std::vector<size_t> mix;
    for (uint32_t k = 0, n = 1 + next(6); k < n; ++k) mix.push_back(next(uint32_t(pieces.size())));
    mixtures.push_back(mix);
  }
  // A non-ASCII byte at every offset of the first 24, before and after the
  // eight-byte steps.
  for (size_t k = 0; k < 24; ++k) mixtures.push_back({size_t(-1) - k});
  for (const bool upper : {true, false}) {
    const char* name = upper ? "toUpperCase" : "toLowerCase";
    SCOPED_TRACE(name);
    for (const auto& mix : mixtures) {
      std::string whole, want;
      if (mix.size() == 1 && mix[0] >= pieces.size()) {
        const size_t k = size_t(-1) - mix[0];
        const std::string head = everyAscii.substr(60, k), tail = "\xC3\xA9xyz" + everyAscii.substr(0, 40);
        whole = head + tail;
        want = callOnText(head, name) + callOnText(tail, name);
      } else {
        for (size_t i : mix) {
          whole += pieces[i];
          want += callOnText(pieces[i], name);
        }
      }
      EXPECT_EQ(callOnText(whole, name), want) << whole;
    }
  }
  EXPECT_EQ(callOnText("", "toUpperCase"), "");
  EXPECT_EQ(callOnText(everyAscii, "toUpperCase").substr(0x5F, 0x1B), "`ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(callOnText(everyAscii, "toLowerCase").substr(0x3F, 0x1B), "@abcdefghijklmnopqrstuvwxyz");
}

// indexOf on ASCII texts searches the bytes; a text with one code point
// past ASCII at its end takes the UTF-16 search, which must agree for
// every ASCII pattern and start that stays within the shorter text.
TEST_F(JsString, IndexOfAsciiTextsAgreesWithTheUnitSearch) {
  const std::vector<std::string> texts = {"", "a", "aaa", "abcabcabd", "the quick brown fox jumps over the lazy dog",
                                          "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxy"};
  const std::vector<std::string> patterns = {"", "a", "ab", "abd", "the", "lazy", "dog", "g", "xy", "xxxxxxxxy", "zzz",
                                             "abcabcabdX"};
  const double starts[] = {-5, -0.0, 0, 1, 2.7, 3, 8, 40, 1e10, -1e10, std::nan("")};
  for (const std::string& t : texts) {
    for (const std::string& p : patterns) {
      for (const double start : starts) {
        // Starts past the text differ only for the empty pattern (the
        // longer text has one more place to give).
        if (p.empty() && start > double(t.size())) continue;
        const RValue s = numberValue(start);
        const double ascii = indexOf(t, p, &s);
        EXPECT_EQ(ascii, indexOf(t + "\xC3\xA9", p, &s)) << t << " / " << p << " from " << start;
        if (start == 0) {
          EXPECT_EQ(ascii, indexOf(t, p, nullptr)) << t << " / " << p;
          const size_t found = t.find(p);
          EXPECT_EQ(ascii, found == std::string::npos ? -1.0 : double(found)) << t << " / " << p;
        }
      }
    }
  }
  // Units and bytes part ways after a code point past ASCII.
  EXPECT_EQ(indexOf("\xC3\xA9" "ab", "ab", nullptr), 1.0);
  EXPECT_EQ(indexOf("\xF0\x9F\x98\x80" "ab", "ab", nullptr), 2.0);
  EXPECT_EQ(indexOf("abc", "\xC3\xA9", nullptr), -1.0);
  const RValue past = numberValue(10);
  EXPECT_EQ(indexOf("abc", "", &past), 3.0);
}

// test answers whether exec finds a match, also for patterns whose groups
// exceed the output vector a test passes (none) and back references.
TEST_F(JsString, RegExpTestAnswersAsExecFinds) {
  const std::vector<std::pair<std::string, std::string>> patterns = {
      {"^\\d+x", ""}, {"a(b)?c", ""}, {"(a)\\1", ""}, {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)(m)\\13", ""},
      {"x*", ""}, {"B", "i"}, {"^b", "m"}, {"b", "g"}};
  const std::vector<std::string> subjects = {"", "12345x", "x", "abc", "ac", "aa", "abcdefghijklmm", "a\nb", "b", "bbb"};
  for (const auto& [pattern, flags] : patterns) {
    RValue args[2] = {textValue(pattern), textValue(flags)};
    RValue rx;
    RValue_InitUnset(&rx);
    JS_RegExpConstruct(&rx, nullptr, nullptr, 2, args);
    RValue_Free(&args[0]);
    RValue_Free(&args[1]);
    ASSERT_EQ(RValue_Kind(&rx), VALUE_OBJECT) << pattern;
    for (const std::string& subject : subjects) {
      RValue tested = callOn(rx.pObj, "test", {textValue(subject)});
      RValue found = callOn(rx.pObj, "exec", {textValue(subject)});
      ASSERT_EQ(RValue_Kind(&tested), VALUE_BOOL);
      EXPECT_EQ(tested.val != 0.0, RValue_Kind(&found) == VALUE_OBJECT) << "/" << pattern << "/" << flags << " on " << subject;
      RValue_Free(&tested);
      RValue_Free(&found);
      // A global expression moves on from lastIndex: both calls start at 0.
      RValue zero = numberValue(0);
      JS_PutValue(rx.pObj, &zero, "lastIndex", false);
    }
    RValue_Free(&rx);
  }
}

TEST_F(JsString, RegExpObjectsReleaseTheirPatternWithTheRecord) {
  // The record's release hook is installed and frees both blocks (the
  // sanitizer build reports a leak otherwise).
  ASSERT_NE(g_ObjectRuntime.patternFree, nullptr);
  RValue pattern, made;
  RValue_InitString(&pattern, "(a+)(b)?");
  RValue_InitUnset(&made);
  JS_RegExpConstruct(&made, nullptr, nullptr, 1, &pattern);
  ASSERT_EQ(RValue_Kind(&made), VALUE_OBJECT);
  EXPECT_NE(ObjectBase_PatternBlock(made.pObj), nullptr);
  ObjectBase_Free(made.pObj);
  RValue_Free(&pattern);
}

}  // namespace
