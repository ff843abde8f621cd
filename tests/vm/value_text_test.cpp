/*
 * Checks how script values become text: the display form from RValue_ToText, the debug form from
 * RValue_Dump, the kind names, and the growing buffer that text is appended to. Text and Dump turn
 * each result into a std::string, so the tests compare exact spelling, spaces and trailing commas
 * included. The two forms differ in number format, array spacing and how they mark a cut. Arrays
 * that contain themselves or nest very deeply must still end in finite text.
 */
#include "vm/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/mem_alloc.h"
#include "vm/rvalue.h"
#include "vm_test_support.h"

namespace {

class ValueTextTest : public VmErrorFixture {};

// The returned text belongs to the caller and is freed after copying. It must not be null, since
// std::string cannot be built from a null pointer.
std::string Text(const RValue& v) {
  char* t = RValue_ToText(&v);
  std::string s = t;
  MemFree(t);
  return s;
}

RValue Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}

// Puts all values in row 0. The caller owns the array and releases it, while the numbers
// themselves need no release.
RValue Row(std::initializer_list<double> values) {
  RValue a;
  RValue_SetUndefined(&a);
  int c = 0;
  for (double d : values) {
    RValue n = Num(d);
    RValue_WriteElement(&a, &n, c++);
  }
  return a;
}

TEST_F(ValueTextTest, NumbersAndScalars) {
  // Whole numbers that fit in 64 bits print without decimals, and other finite ones get two, so
  // 0.0025 becomes "0.00". 1e20 is whole but too large for 64 bits and therefore prints with
  // ".00", while -2^63 is the lowest value that still fits.
  struct Case {
    RValue value;
    const char* text;
  } cases[] = {
      {Num(3.0), "3"},
      {Num(3.25), "3.25"},
      {Num(0.0025), "0.00"},
      {Num(0.5), "0.50"},
      {Num(-0.0), "0"},
      {Num(-7.0), "-7"},
      {Num(1e20), "100000000000000000000.00"},
      {Num(-9223372036854775808.0), "-9223372036854775808"},
      {Num(std::nan("")), "NaN"},
      {Num(INFINITY), "inf"},
      {Num(-INFINITY), "-inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Text(c.value), c.text);
  }
  RValue b = Num(2.0);
  // The payload stays 2.0, but a boolean prints as "1" for a value that counts as true, not as its
  // number.
  b.kind = VALUE_BOOL;
  EXPECT_EQ(Text(b), "1");
  b.val = 0;
  EXPECT_EQ(Text(b), "0");
  RValue i;
  i.kind = VALUE_INT32;
  i.flags = 0;
  i.v64 = 0;
  i.v32 = -12;
  EXPECT_EQ(Text(i), "-12");
  i.kind = VALUE_INT64;
  // This value shows that 64-bit integers are not printed by way of a double, which would round it
  // up to 9223372036854775808.
  i.v64 = INT64_MAX;
  EXPECT_EQ(Text(i), "9223372036854775807");
  RValue u;
  RValue_SetUndefined(&u);
  EXPECT_EQ(Text(u), "undefined");
  u.kind = VALUE_NULL;
  EXPECT_EQ(Text(u), "");
  u.kind = VALUE_OBJECT;
  EXPECT_EQ(Text(u), "null");  // null object
  RValue s;
  RValue_InitString(&s, "abc");
  EXPECT_EQ(Text(s), "abc");
  RValue_Release(&s);
}

TEST_F(ValueTextTest, ArraysPrintRowsInBraces) {
  RValue a = Row({1, 2, 3});
  EXPECT_EQ(Text(a), "{ { 1,2,3 },  }");
  RValue empty;
  empty.kind = VALUE_ARRAY;
  empty.flags = 0;
  empty.pRefArray = nullptr;
  EXPECT_EQ(Text(empty), "{  }");
  // Two rows, the second of them empty at first.
  RValue n = Num(0.5);
  // Writing to row 2 extends the table to three rows, and row 1, which was skipped, prints as "{
  // }".
  RValue_WriteElement(&a, &n, 2 * ARRAY_ROW_SPAN);
  EXPECT_EQ(Text(a), "{ { 1,2,3 }, {  }, { 0.50 },  }");
  RValue_Release(&a);
}

TEST_F(ValueTextTest, SharedSiblingsPrintInFullAndCyclesStop) {
  RValue inner = Row({7});
  RValue outer;
  RValue_SetUndefined(&outer);
  RValue_WriteElement(&outer, &inner, 0);
  RValue_WriteElement(&outer, &inner, 1);
  // Both elements share one record and both print in full. The guard against cycles may only stop
  // at arrays still being printed, not at every array already seen.
  EXPECT_EQ(Text(outer), "{ { { { 7 },  },{ { 7 },  } },  }");
  // The record holds itself (written through its owner, so in place).
  RValue_WriteElement(&inner, &inner, 1);
  EXPECT_EQ(Text(inner), "{ { 7,{  } },  }");
  // Break the cycle so the record can be freed.
  RValue n = Num(0);
  RValue_WriteElement(&inner, &n, 1);
  RValue_Release(&inner);
  RValue_Release(&outer);
}

TEST_F(ValueTextTest, UnsetRaisesItsMessage) {
  RValue u;
  RValue_InitUnset(&u);
  // The unset value yields an empty text, and the error message goes to the console instead of
  // into the result.
  EXPECT_EQ(Text(u), "");
  EXPECT_NE(console.text.find("STRING argument is unset"), std::string::npos);
}

TEST_F(ValueTextTest, KindNames) {
  // The position in this list is the kind number, so the order matters.
  const char* names[] = {"number", "string", "array", "ptr",   "vec3",     "undefined", "object", "int32",
                         "vec4",   "vec44",  "int64", "accessor", "null", "bool",      "iterator"};
  for (uint32_t k = 0; k <= 14; ++k) {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = k | 0x80000000u;  // marks do not change the kind
    EXPECT_STREQ(RValue_KindName(&v), names[k]) << k;
  }
  RValue v;
  RValue_InitUnset(&v);
  EXPECT_STREQ(RValue_KindName(&v), "unknown");
}

TEST_F(ValueTextTest, TextBufferGrowsAndKeepsItsText) {
  TextBuffer b{nullptr, 0, 0};
  TextBuffer_AppendText(&b, nullptr);
  std::string expected;
  // Adds 600 characters in small pieces, so text from earlier appends has to survive whenever the
  // buffer grows.
  for (int i = 0; i < 200; ++i) {
    TextBuffer_AppendText(&b, "abc");
    expected += "abc";
  }
  RValue n = Num(12.5);
  TextBuffer_AppendValue(&b, &n);
  expected += "12.50";
  EXPECT_EQ(std::string(b.data), expected);
  EXPECT_EQ(b.length, expected.size());
  // The capacity must exceed the length, because the terminating NUL needs a byte that the length
  // does not count.
  EXPECT_GT(b.capacity, b.length);
  TextBuffer_Free(&b);
}

// Uses its own console, so each dump starts empty and does not mix with messages collected
// elsewhere in the test.
std::string Dump(const RValue& v) {
  CaptureConsole c;
  RValue_Dump(&c, &v);
  return c.text;
}

TEST_F(ValueTextTest, DebugDump) {
  EXPECT_EQ(Dump(Num(3)), "3");
  EXPECT_EQ(Dump(Num(3.5)), "3.500000");
  EXPECT_EQ(Dump(Num(-0.0)), "0");
  // A whole number prints without decimals in the other cases here, but 3e9 is above 2147483647,
  // the largest 32-bit integer, and prints with six.
  EXPECT_EQ(Dump(Num(3e9)), "3000000000.000000");
  RValue s;
  RValue_InitString(&s, "ab");
  EXPECT_EQ(Dump(s), "\"ab\"");
  RValue_Release(&s);
  RValue v;
  v.v64 = 0;
  v.flags = 0;
  v.kind = VALUE_BOOL;
  EXPECT_EQ(Dump(v), "false");
  v.kind = VALUE_ITERATOR;
  EXPECT_EQ(Dump(v), "iterator");
  // The dump compares the whole kind word, so a mark bit makes even a number unknown to it.
  v.kind = VALUE_REAL | 0x40000000u;
  EXPECT_EQ(Dump(v), "UNKNOWN TYPE!!!");
  v.kind = VALUE_VEC3;
  EXPECT_EQ(Dump(v), "UNKNOWN TYPE!!!");
  RValue_InitUnset(&v);
  EXPECT_EQ(Dump(v), "unset");
  v.kind = VALUE_ARRAY;
  EXPECT_EQ(Dump(v), "{  }");

  RValue a = Row({1, 2});
  EXPECT_EQ(Dump(a), "{ { 1 ,2},   }");
  RValue_Release(&a);
}

TEST_F(ValueTextTest, DumpCutsRowsAndColumnsAtThirty) {
  RValue a;
  RValue_SetUndefined(&a);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 40; ++c) {
      RValue n = Num(c);
      RValue_WriteElement(&a, &n, r * ARRAY_ROW_SPAN + c);
    }
  }
  // Builds the expected row with columns 0 to 29. The other ten of the 40 columns are replaced by
  // " ... ".
  std::string row = "{ 0";
  for (int c = 1; c < 30; ++c) row += " ," + std::to_string(c);
  row += " ... },  ";
  EXPECT_EQ(Dump(a), "{ " + row + row + " }");
  // Adds rows 2 to 30, making 31 in total, one more than the dump prints. The dump must then end
  // in the cut mark, whose text with the closing brace is the seven characters compared below.
  for (int r = 2; r < 31; ++r) {
    RValue n = Num(1);
    RValue_WriteElement(&a, &n, r * ARRAY_ROW_SPAN);
  }
  std::string d = Dump(a);
  EXPECT_EQ(d.substr(d.size() - 7), " ...  }");
  RValue_Release(&a);
}

TEST_F(ValueTextTest, DeepNestingIsCutInTextAndDump) {
  // 200,000 one-element arrays, each holding the one before: both walks stop
  // 1024 arrays in (the text as at a cycle, the dump with its " ... "), and
  // the innermost 7 never prints.
  RValue chain = Num(7);
  for (int i = 0; i < 200000; ++i) {
    RValue next;
    RValue_SetUndefined(&next);
    RValue_WriteElement(&next, &chain, 0);
    RValue_Release(&chain);
    chain = next;
  }
  std::string open, text, dump;
  // Each array opens two braces, one for itself and one for its row, and both closings have to be
  // appended for each of the 1024 levels.
  for (int i = 0; i < 1024; ++i) open += "{ { ";
  text = open + "{  }";
  dump = open + "{  ...  }";
  for (int i = 0; i < 1024; ++i) {
    text += " },  }";
    dump += "},   }";
  }
  EXPECT_EQ(Text(chain), text);
  EXPECT_EQ(Dump(chain), dump);
  RValue_Release(&chain);
}

TEST_F(ValueTextTest, GetTextBorrowsOnlyStringText) {
  RValue s;
  RValue_InitString(&s, "x");
  // Compares the pointers, not the characters: the text still belongs to the string's record, so
  // it must not be freed and is valid only as long as that record.
  EXPECT_EQ(RValue_GetText(&s), s.pRefString->m_text);
  RValue_Release(&s);
  s.kind = VALUE_STRING;
  // A string kind without a record gives null, the same answer as a value that is not a string.
  s.pRefString = nullptr;
  EXPECT_EQ(RValue_GetText(&s), nullptr);
  RValue n = Num(1);
  EXPECT_EQ(RValue_GetText(&n), nullptr);
}

}  // namespace
