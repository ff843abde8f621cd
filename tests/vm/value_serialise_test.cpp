/*
 * Checks the binary form of script values: the exact bytes written, the values rebuilt from them,
 * and the input that must be refused. Most tests write to a MemoryValueStream and read the same
 * stream back, and the last one repeats this with ByteStream. Composite supplies a shared sample
 * array that mixes scalar kinds, a nested array and an empty row. Values holding strings or arrays
 * are counted, so the tests release what they build, and cycles have to be broken first.
 */
#include "vm/value_serialise.h"

#include "base/byte_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "base/mem_alloc.h"
#include "vm_test_support.h"
#include "../support/oracle.h"

namespace {

class ValueSerialiseTest : public VmErrorFixture {};

std::string Hex(const std::vector<unsigned char>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Row and column are packed into one index, row * ARRAY_ROW_SPAN + column. The array keeps its own
// share of the value, so the caller still releases a string or array it passed in.
void Put(RValue* array, int row, int column, const RValue& v) {
  RValue_WriteElement(array, &v, row * ARRAY_ROW_SPAN + column);
}

// Sets the payload as raw bits with no flags, so the value can carry a pointer or a null record
// without owning anything.
RValue Make(uint32_t kind, int64_t bits) {
  RValue v;
  v.v64 = bits;
  v.flags = 0;
  v.kind = kind;
  return v;
}

// An array of two rows: every payload kind in row 0 (with a nested array),
// row 1 empty; and a second row-count case of the 1-and-0 shape.
RValue Composite() {
  RValue a;
  // The value must be initialised before the first write, which turns it into an array.
  RValue_SetUndefined(&a);
  RValue n;
  RValue_SetReal(&n, 1.5);
  Put(&a, 0, 0, n);
  RValue s;
  RValue_InitString(&s, "hi");
  Put(&a, 0, 1, s);
  RValue_Release(&s);
  RValue i32 = Make(VALUE_INT32, 0);
  i32.v32 = -3;
  Put(&a, 0, 2, i32);
  Put(&a, 0, 3, Make(VALUE_INT64, int64_t{1} << 40));
  RValue b;
  RValue_SetReal(&b, 1.0);
  // A boolean keeps its payload as a double, so only the kind of the real 1.0 is changed.
  b.kind = VALUE_BOOL;
  Put(&a, 0, 4, b);
  Put(&a, 0, 5, Make(VALUE_UNDEFINED, 0));
  Put(&a, 0, 6, Make(VALUE_PTR, 0x12345678));
  RValue inner;
  RValue_SetUndefined(&inner);
  RValue seven;
  RValue_SetReal(&seven, 7);
  Put(&inner, 0, 0, seven);
  RValue_WriteElement(&inner, &seven, 1 * ARRAY_ROW_SPAN);  // a row of length 1 after one of length 1
  Put(&a, 0, 7, inner);
  RValue_Release(&inner);
  // Row 1 exists but is empty: grow the row table only.
  a.pRefArray->m_rows = static_cast<RefArrayRow*>(QB_REALLOC(a.pRefArray->m_rows, 2 * sizeof(RefArrayRow)));
  // The reallocation leaves the new row's contents undefined, so it is filled in before the row
  // count makes it visible.
  a.pRefArray->m_rows[1] = RefArrayRow{0, nullptr};
  a.pRefArray->m_rowCount = 2;
  return a;
}

TEST_F(ValueSerialiseTest, BytesMatchPythonStruct) {
  REQUIRE_PROGRAM("python3", "python3");
  RValue a = Composite();
  MemoryValueStream out;
  ASSERT_TRUE(RValue_Serialise(&a, &out));
  // An array is kind word 2, the row count, then for each row its length and elements. Each
  // element is a kind word and its payload: 8 bytes for a double, a NUL-terminated text for a
  // string, nothing for undefined. The "<" in the struct format means little-endian without
  // padding, so a kind word and a double take 12 bytes, not 16.
  const char* script =
      "python3 -c 'import struct\n"
      "p = lambda f, *v: struct.pack(\"<\" + f, *v)\n"
      "inner = p(\"ii\", 2, 2) + p(\"i\", 1) + p(\"id\", 0, 7.0) + p(\"i\", 1) + p(\"id\", 0, 7.0)\n"
      "row0 = p(\"id\", 0, 1.5) + p(\"i\", 1) + b\"hi\\0\" + p(\"ii\", 7, -3) + p(\"iQ\", 10, 1 << 40)"
      " + p(\"id\", 13, 1.0) + p(\"i\", 5) + p(\"iQ\", 3, 0x12345678) + inner\n"
      "print((p(\"ii\", 2, 2) + p(\"i\", 8) + row0 + p(\"i\", 0)).hex())'";
  std::string expected = RunCommand(script);
  ASSERT_FALSE(expected.empty());
  expected.erase(expected.find_last_not_of('\n') + 1);
  EXPECT_EQ(Hex(out.bytes), expected);
  RValue_Release(&a);
}

TEST_F(ValueSerialiseTest, RoundTripRebuildsOwnedArrays) {
  RValue a = Composite();
  MemoryValueStream s;
  ASSERT_TRUE(RValue_Serialise(&a, &s));
  RValue back;
  // The target starts as a string, so reading also has to replace a value that already holds a
  // record.
  RValue_InitString(&back, "replaced");
  ASSERT_TRUE(RValue_Deserialise(&back, &s));
  EXPECT_EQ(s.BytesLeft(), 0u);
  char* t1 = RValue_ToText(&a);
  char* t2 = RValue_ToText(&back);
  // Pointer text differs by nothing: the pointer came back whole.
  EXPECT_STREQ(t1, t2);
  MemFree(t1);
  MemFree(t2);
  ASSERT_EQ(RValue_Kind(&back), VALUE_ARRAY);
  // The owner is the address of the value holding the array, and writes through the owner happen
  // in place. A rebuilt array must therefore name its new holder, and the nested one below names
  // its own element, not the outer value.
  EXPECT_EQ(back.pRefArray->m_owner, &back);
  EXPECT_EQ(back.pRefArray->m_refCount, 1);
  EXPECT_EQ(back.pRefArray->m_rows[1].length, 0);
  RValue* nested = &back.pRefArray->m_rows[0].elements[7];
  EXPECT_EQ(nested->pRefArray->m_owner, nested);
  EXPECT_EQ(back.pRefArray->m_rows[0].elements[6].flags, 0u);  // a read pointer owns nothing
  RValue_Release(&a);
  RValue_Release(&back);
}

TEST_F(ValueSerialiseTest, KindWordAboveThirteenEndsTheValue) {
  MemoryValueStream s;
  // None of these words has a payload, so the three lie back to back. If the reader took payload
  // bytes after one of them, the next kind would come out wrong.
  int32_t words[] = {static_cast<int32_t>(VALUE_UNSET), 0x40000000, 12345};
  for (int32_t w : words) s.WriteBytes(&w, 4);
  for (int32_t w : words) {
    SCOPED_TRACE(w);
    RValue v;
    RValue_SetUndefined(&v);
    ASSERT_TRUE(RValue_Deserialise(&v, &s));
    EXPECT_EQ(v.kind, static_cast<uint32_t>(w));
    EXPECT_EQ(v.v64, 0);
  }
}

TEST_F(ValueSerialiseTest, RejectsCountsPastTheDataAndDeepNesting) {
  // Word 2 opens an array and the next word is its row count. In "element missing", a row of two
  // elements holds one number, kind 0 plus 8 bytes, and then the data ends. In "number cut short",
  // only 4 of the 8 payload bytes are there.
  struct Case {
    const char* name;
    std::vector<int32_t> words;
  } cases[] = {
      {"row count past the end", {2, 1000000000}},
      {"negative row count", {2, -1}},
      {"row length past the end", {2, 1, 0x7fffffff}},
      {"negative row length", {2, 1, -5}},
      {"element missing", {2, 1, 2, 0, 0, 0}},
      {"number cut short", {0, 0}},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryValueStream s;
    for (int32_t w : c.words) s.WriteBytes(&w, 4);
    RValue v;
    // Starting from a string shows that a failed read leaves undefined, not the old value or a
    // partly built array.
    RValue_InitString(&v, "old");
    EXPECT_FALSE(RValue_Deserialise(&v, &s));
    EXPECT_EQ(RValue_Kind(&v), VALUE_UNDEFINED);
  }
  // Arrays nested deeper than the bound.
  MemoryValueStream deep;
  // Each group of three words opens an array of one row with one element. The zeros after the loop
  // are a complete number, so the nesting depth is the only reason to refuse this stream.
  for (int i = 0; i < VALUE_SERIALISE_MAX_DEPTH + 1; ++i) {
    int32_t w[] = {2, 1, 1};
    deep.WriteBytes(w, sizeof w);
  }
  int32_t zero[] = {0, 0, 0};
  deep.WriteBytes(zero, sizeof zero);
  RValue v;
  RValue_SetUndefined(&v);
  EXPECT_FALSE(RValue_Deserialise(&v, &deep));
  EXPECT_EQ(RValue_Kind(&v), VALUE_UNDEFINED);
}

TEST_F(ValueSerialiseTest, ArrayHoldingItselfIsCutNotRecursedForever) {
  RValue a;
  RValue_SetUndefined(&a);
  RValue one;
  RValue_SetReal(&one, 1);
  Put(&a, 0, 0, one);
  Put(&a, 0, 1, a);  // in place: a owns its record
  ASSERT_EQ(a.pRefArray->m_rows[0].elements[1].pRefArray, a.pRefArray);
  MemoryValueStream s;
  // The false result reports the cut, yet the bytes written still form a complete value. The inner
  // reference to the array itself reads back as an empty array, not as undefined.
  EXPECT_FALSE(RValue_Serialise(&a, &s));
  RValue back;
  RValue_SetUndefined(&back);
  ASSERT_TRUE(RValue_Deserialise(&back, &s));
  char* t = RValue_ToText(&back);
  EXPECT_STREQ(t, "{ { 1,{  } },  }");
  MemFree(t);
  Put(&a, 0, 1, one);  // break the cycle so the record is freed
  RValue_Release(&a);
  RValue_Release(&back);
}

TEST_F(ValueSerialiseTest, NestingTheReaderRefusesIsCutByTheWriter) {
  // 200,000 one-element arrays, each holding the one before: the writer
  // stops where the reader would, reports it, and what it wrote reads back
  // with undefined in place of the arrays past the bound.
  RValue chain;
  RValue_SetReal(&chain, 7);
  // Each pass wraps the previous value and then drops its own share of it, leaving the new array
  // as the only holder. The final release of the outermost array can then free the whole chain.
  for (int i = 0; i < 200000; ++i) {
    RValue next;
    RValue_SetUndefined(&next);
    Put(&next, 0, 0, chain);
    RValue_Release(&chain);
    chain = next;
  }
  MemoryValueStream s;
  EXPECT_FALSE(RValue_Serialise(&chain, &s));
  RValue back;
  RValue_SetUndefined(&back);
  ASSERT_TRUE(RValue_Deserialise(&back, &s));
  int arrays = 0;
  const RValue* v = &back;
  while (RValue_Kind(v) == VALUE_ARRAY) {
    ++arrays;
    v = &v->pRefArray->m_rows[0].elements[0];
  }
  // The bound is inclusive: exactly this many arrays survive, and writing that result again
  // succeeds without a cut.
  EXPECT_EQ(arrays, VALUE_SERIALISE_MAX_DEPTH);
  EXPECT_EQ(RValue_Kind(v), VALUE_UNDEFINED);
  // What was read back is exactly as deep as the bound: written again whole.
  MemoryValueStream t;
  EXPECT_TRUE(RValue_Serialise(&back, &t));
  RValue_Release(&back);
  RValue_Release(&chain);
}

TEST_F(ValueSerialiseTest, ArrayWithoutRecordAndNullStringStayReadable) {
  RValue a = Make(VALUE_ARRAY, 0);
  RValue s = Make(VALUE_STRING, 0);
  MemoryValueStream st;
  RValue_Serialise(&a, &st);
  RValue_Serialise(&s, &st);
  // The number acts as a marker. If the array without a record or the null string wrote too few or
  // too many bytes, the last read would not give 9.
  RValue n;
  RValue_SetReal(&n, 9);
  RValue_Serialise(&n, &st);
  RValue v;
  RValue_SetUndefined(&v);
  ASSERT_TRUE(RValue_Deserialise(&v, &st));
  EXPECT_EQ(RValue_Kind(&v), VALUE_ARRAY);
  ASSERT_TRUE(RValue_Deserialise(&v, &st));
  // A null string comes back as an empty text, so the difference between the two is lost in the
  // saved form.
  EXPECT_STREQ(RValue_GetText(&v), "");
  ASSERT_TRUE(RValue_Deserialise(&v, &st));
  EXPECT_EQ(v.val, 9);
}

}  // namespace

namespace {

TEST_F(ValueSerialiseTest, ByteStreamCarriesTheSameBytes) {
  RValue a = Composite();
  MemoryValueStream reference;
  RValue_Serialise(&a, &reference);
  ByteStream stream;
  ASSERT_TRUE(RValue_Serialise(&a, &stream));
  ASSERT_EQ(stream.GetPosition(), reference.bytes.size());
  EXPECT_EQ(std::vector<unsigned char>(stream.GetData(), stream.GetData() + stream.GetPosition()), reference.bytes);

  // Read back only up to what was written: the stream's size is its capacity.
  ByteStream view;
  // The view reads directly from the stream's memory, so it is marked as borrowed and the stream
  // has to outlive it.
  view.borrowed = true;
  view.InitOverMemory(stream.GetData(), stream.GetPosition());
  RValue back;
  RValue_SetUndefined(&back);
  ASSERT_TRUE(RValue_Deserialise(&back, &view));
  EXPECT_EQ(view.GetPosition(), view.GetSize());
  char* t1 = RValue_ToText(&a);
  char* t2 = RValue_ToText(&back);
  EXPECT_STREQ(t1, t2);
  MemFree(t1);
  MemFree(t2);
  // Cut short by one byte: refused, nothing half built is left.
  view.InitOverMemory(stream.GetData(), stream.GetPosition() - 1);
  // The missing byte belongs to the length of the empty last row, so the failure comes after all
  // of row 0 has been read. The target also held a full array from the read above. It ends as
  // undefined, which is why only the first value is released below.
  EXPECT_FALSE(RValue_Deserialise(&back, &view));
  EXPECT_EQ(RValue_Kind(&back), VALUE_UNDEFINED);
  RValue_Release(&a);
}

}  // namespace
