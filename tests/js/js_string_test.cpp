// String methods on the runtime's own objects (no game running): both case
// mappings of every code point against the simple mappings of Debian's
// UnicodeData.txt, and the release of a RegExp object's compiled pattern.
#include <gtest/gtest.h>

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

// this.name() on a new String object of text.
std::string callOnText(const std::string& text, const char* name) {
  RValue s, object, fn, result;
  RValue_InitUnset(&object);
  RValue_InitUnset(&fn);
  RValue_InitUnset(&result);
  RValue_InitString(&s, text.c_str());
  EXPECT_EQ(JS_StringToObject(&object, &s), 0);
  JS_GetValue(object.pObj, &fn, name);
  JS_TryCall(reinterpret_cast<CInstance*>(object.pObj), &result, &fn, 0, nullptr);
  const char* t = RValue_GetText(&result);
  std::string out = t != nullptr ? t : "";
  RValue_Free(&s);
  RValue_Free(&fn);
  RValue_Free(&result);
  return out;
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

TEST_F(JsString, RegExpObjectsReleaseTheirPatternWithTheRecord) {
  // The record's release hook is installed and frees both blocks (the
  // sanitizer build reports a leak otherwise).
  ASSERT_NE(g_ObjectRuntime.patternFree, nullptr);
  RValue pattern, made;
  RValue_InitString(&pattern, "(a+)(b)?");
  RValue_InitUnset(&made);
  JS_RegExpConstruct(&made, nullptr, nullptr, 1, &pattern);
  ASSERT_EQ(RValue_Kind(&made), VALUE_OBJECT);
  EXPECT_NE(made.pObj->m_patternBlock, nullptr);
  ObjectBase_Free(made.pObj);
  RValue_Free(&pattern);
}

}  // namespace
