/*
 * Checks the conversions between C strings and the copies they allocate. TrimToString keeps its
 * result in a holder that is reused from case to case, while WidenBytes and NarrowWide return new
 * memory that the test frees with MemFree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/mem_alloc.h"
#include "base/text_helpers.h"

namespace {

TEST(TrimToString, TrimsBlanksAndControlsButKeepsUtf8) {
  struct Case {
    const char* text;
    const char* trimmed;
  };
  const Case cases[] = {
      {"  x = 1  ", "x = 1"},
      {"\t\r\n value\x01\x1f", "value"},
      {"   ", ""},
      {"", ""},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},          // UTF-8 at both ends stays
      {" \xE2\x82\xAC \x7F", "\xE2\x82\xAC \x7F"},         // 0x7F is above 32
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  char* holder = nullptr;
  for (const Case& c : cases) {
    TrimToString(&holder, c.text);  // also frees the previous copy
    ASSERT_NE(holder, nullptr);
    EXPECT_STREQ(holder, c.trimmed) << "input \"" << c.text << "\"";
    // The result must be a copy even when nothing was trimmed, because the holder's text gets
    // freed later.
    EXPECT_NE(holder, c.text);
  }
  TrimToString(&holder, nullptr);
  EXPECT_EQ(holder, nullptr);
}

TEST(WidenBytes, SignExtendsEachByteAndNarrowTakesTheLowByte) {
  const char text[] = "A\x7F\x80\xE9\xFF";
  char16_t* wide = WidenBytes(text);
  ASSERT_NE(wide, nullptr);
  // Bytes from 0x80 up are negative as signed chars, so 0x80 widens to 0xFF80, while 0x7F stays as
  // it is.
  const char16_t expected[] = {0x41, 0x7F, 0xFF80, 0xFFE9, 0xFFFF, 0};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(wide[i], expected[i]) << i;
  char* narrow = NarrowWide(wide);
  EXPECT_STREQ(narrow, text);
  MemFree(narrow);
  MemFree(wide);

  const char16_t units[] = {0x1234, 0x0041, 0xFF7A, 0};
  narrow = NarrowWide(units);
  EXPECT_EQ(std::string(narrow), "\x34\x41\x7A");
  MemFree(narrow);
  EXPECT_EQ(WidenBytes(nullptr), nullptr);
  EXPECT_EQ(NarrowWide(nullptr), nullptr);
}

}  // namespace
