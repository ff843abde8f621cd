/*
 * Calls the array and type built-ins by name and checks their results, the arrays they change and
 * the messages they raise. Keep holds an array for the length of a test, and Ref makes the second
 * reference that goes in as an argument, so what a setter wrote can be checked through the first.
 * Indexes are flat, row times 32000 plus column, which is how single-index calls reach later rows.
 * The last two tests compare loose values directly and follow the storage of a growing row,
 * including the copy made when a shared array is written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/mem_alloc.h"
#include "vm/compare_values.h"
#include "vm/math_builtins.h"
#include "vm/math_epsilon.h"
#include "math_builtins_test_support.h"

namespace {

using ArrayBuiltinsTest = MathBuiltinsFixture;

// A second reference to an array the fixture keeps, to pass as an argument.
RValue Ref(const RValue& a) {
  RValue v;
  RValue_Copy(&v, &a);
  return v;
}

// Reads a row straight from storage, without the built-ins under test. A missing array or row
// gives an empty list, and -999 stands for an element that is not a plain number, so a wrong kind
// shows as a wrong value.
std::vector<double> Row(const RValue& a, int row = 0) {
  std::vector<double> out;
  if (!a.pRefArray || row >= a.pRefArray->m_rowCount) return out;
  const RefArrayRow& r = a.pRefArray->m_rows[row];
  for (int i = 0; i < r.length; ++i) out.push_back(RValue_Kind(&r.elements[i]) == VALUE_REAL ? r.elements[i].val : -999);
  return out;
}

TEST_F(ArrayBuiltinsTest, TypeTestsCompareTheWholeKindWord) {
  const char* tests[] = {"is_real", "is_string", "is_array", "is_ptr",  "is_vec3", "is_undefined",
                         "is_int32", "is_vec4",  "is_matrix", "is_int64", "is_bool"};
  // Listed in the order of the test names, so 1 is expected only where both indexes agree:
  // is_int32, at index 6, goes with kind 7.
  const uint32_t kinds[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 13};
  for (int t = 0; t < 11; ++t) {
    for (int k = 0; k < 11; ++k) {
      RValue v = OfKind(kinds[k]);
      EXPECT_EQ(CallNum(tests[t], {v}), t == k ? 1.0 : 0.0) << tests[t] << " of kind " << kinds[k];
    }
    // A mark in the upper byte matches none of them.
    EXPECT_EQ(CallNum(tests[t], {OfKind(kinds[t] | 0x40000000u)}), 0.0) << tests[t];
  }
  RValue b = Call("is_bool", {OfKind(VALUE_BOOL)});
  EXPECT_EQ(b.kind, static_cast<uint32_t>(VALUE_REAL));  // a number, not a bool
  EXPECT_EQ(CallText("typeof", {Num(1)}), "number");
  EXPECT_EQ(CallText("typeof", {Str("x")}), "string");
  EXPECT_EQ(CallText("typeof", {OfKind(VALUE_INT64)}), "int64");
  EXPECT_EQ(CallText("typeof", {OfKind(VALUE_UNDEFINED)}), "undefined");
}

TEST_F(ArrayBuiltinsTest, Conversions) {
  EXPECT_EQ(CallNum("real", {Str("12.5")}), 12.5);
  EXPECT_EQ(CallNum("real", {Str("abc")}), 0.0);
  RValue b = Call("bool", {Num(0.7)});
  EXPECT_EQ(b.kind, static_cast<uint32_t>(VALUE_BOOL));
  EXPECT_EQ(b.val, 1.0);
  RValue i = Call("int64", {Num(-7.9)});
  EXPECT_EQ(i.kind, static_cast<uint32_t>(VALUE_INT64));
  EXPECT_EQ(i.v64, -7);
  RValue p = Call("ptr", {Num(0)});
  EXPECT_EQ(p.kind, static_cast<uint32_t>(VALUE_PTR));
  EXPECT_EQ(CallText("string", {Num(12.5)}), "12.50");
  EXPECT_EQ(CallText("string", {Num(3)}), "3");
  EXPECT_EQ(CallText("string", {Str("x")}), "x");
  RValue arr = NumArray({1, 2});
  // The expected text comes from Value_ToText, so this checks only that both give the same text.
  // The buffer belongs to the caller and is freed with MemFree.
  char* text = Value_ToText(&arr);
  EXPECT_EQ(CallText("string", {arr}), text);
  MemFree(text);
}

TEST_F(ArrayBuiltinsTest, CreateLengthAndGet) {
  RValue& three = Keep(Call("array_create", {Num(3)}));
  EXPECT_EQ(Row(three), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(CallNum("array_length_1d", {Ref(three)}), 3);
  for (double n : {0.0, -1.0}) {
    RValue& empty = Keep(Call("array_create", {Num(n)}));
    EXPECT_EQ(empty.kind, static_cast<uint32_t>(VALUE_ARRAY));
    EXPECT_EQ(CallNum("array_length_1d", {Ref(empty)}), 0);
  }
  // A string used as the fill value is not duplicated for each element: both refer to one record.
  RValue& shared = Keep(Call("array_create", {Num(2), Str("s")}));
  ASSERT_EQ(shared.pRefArray->m_rows[0].length, 2);
  EXPECT_EQ(shared.pRefArray->m_rows[0].elements[0].pRefString, shared.pRefArray->m_rows[0].elements[1].pRefString);
  EXPECT_EQ(shared.pRefArray->m_rows[0].elements[0].pRefString->m_refCount, 3);  // two elements and the argument
  RValue& wide = Keep(Call("array_create", {Num(40000)}));
  EXPECT_EQ(CallNum("array_length_1d", {Ref(wide)}), 40000);  // one row, past the 32000 columns
  EXPECT_EQ(CallNum("array_height_2d", {Ref(wide)}), 1);

  // The length functions answer 0 for a value that is no array and for rows that do not exist, -1
  // included, without a message.
  EXPECT_EQ(CallNum("array_length_1d", {Num(4)}), 0);
  EXPECT_EQ(CallNum("array_length_2d", {Ref(three), Num(0)}), 3);
  EXPECT_EQ(CallNum("array_length_2d", {Ref(three), Num(1)}), 0);
  EXPECT_EQ(CallNum("array_length_2d", {Ref(three), Num(-1)}), 0);
  EXPECT_EQ(CallNum("array_height_2d", {Ref(three)}), 1);
  EXPECT_EQ(CallNum("array_height_2d", {Ref(three), Num(0)}), 0);  // two arguments

  RValue& grid = Keep(NumArray({10, 11, 12}));
  RValue seven = Num(7);
  RefArray_SetAt(&grid, &seven, 32000);  // row 1, column 0
  EXPECT_EQ(CallNum("array_get", {Ref(grid), Num(32000)}), 7);
  EXPECT_EQ(CallNum("array_get", {Ref(grid), Num(2)}), 12);
  EXPECT_EQ(CallNum("array_get_2D", {Ref(grid), Num(1), Num(0)}), 7);
  // Out of range, array_get_2D reads as 0 in silence, where array_get raises the message checked
  // in the next test.
  EXPECT_EQ(CallNum("array_get_2D", {Ref(grid), Num(5), Num(5)}), 0);
  EXPECT_TRUE(console.text.empty()) << console.text;
  RValue u = Call("array_get", {Num(3), Num(0)});
  EXPECT_EQ(u.kind, static_cast<uint32_t>(VALUE_UNDEFINED));
}

TEST_F(ArrayBuiltinsTest, GetOutOfRangeRaisesTheRangeMessage) {
  RValue& a = Keep(NumArray({1, 2, 3}));
  // The message gives the row and column asked for, then the row count and that row's length.
  // Index 64001 is 2 * 32000 + 1, so [2,1]; there is no row 2, and its length is given as -1.
  struct Case {
    double index;
    const char* message;
  } cases[] = {{5, "array_get :: Index [0,5] out of range [1,3]"},
               {64001, "array_get :: Index [2,1] out of range [1,-1]"}};
  for (const Case& c : cases) ExpectMessage("array_get", {Ref(a), Num(c.index)}, c.message);
  EXPECT_FALSE(g_ErrorRecord.exitCodes.empty());
}

TEST_F(ArrayBuiltinsTest, Setters) {
  RValue& a = Keep(NumArray({1, 2, 3}));
  // Writing past the end stretches the row to length 11, with zeros at 3 to 9. The write goes in
  // through a second reference and shows in a, so the setter changes the shared array in place.
  EXPECT_EQ(CallNum("array_set", {Ref(a), Num(10), Num(5)}), 0);
  EXPECT_EQ(Row(a), (std::vector<double>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 5}));
  // The pre form returns the value just written, the post form the one it replaced: element 1 held
  // 2 before 8 went in.
  EXPECT_EQ(CallNum("array_set_pre", {Ref(a), Num(0), Num(9)}), 9);
  EXPECT_EQ(CallNum("array_set_post", {Ref(a), Num(1), Num(8)}), 2);
  EXPECT_EQ(Row(a)[0], 9);
  EXPECT_EQ(Row(a)[1], 8);
  EXPECT_EQ(CallNum("array_set_2D", {Ref(a), Num(2), Num(1), Num(4)}), 0);
  EXPECT_EQ(Row(a, 2), (std::vector<double>{0, 4}));
  EXPECT_EQ(CallNum("array_set_2D_post", {Ref(a), Num(2), Num(1), Num(6)}), 4);
  EXPECT_EQ(CallNum("array_set_2D_pre", {Ref(a), Num(2), Num(0), Num(3)}), 3);
  EXPECT_EQ(Row(a, 2), (std::vector<double>{3, 6}));
  EXPECT_TRUE(console.text.empty()) << console.text;

  // The variants report under the base name: array_set_pre and array_set_post both say array_set.
  // A plain number in front with too few arguments gets the array message, not the one about the
  // count.
  struct Misuse {
    const char* fn;
    std::vector<RValue> args;
    const char* message;
  };
  RValue noRecord = OfKind(VALUE_ARRAY);
  std::vector<Misuse> misuses;
  misuses.push_back({"array_set", {Num(1), Num(0), Num(0)}, "array_set :: argument 0 is not an array"});
  misuses.push_back({"array_set", {Ref(a), Num(0)}, "array_set :: takes 3 arguments"});
  misuses.push_back({"array_set_pre", {Num(1), Num(0)}, "array_set :: argument 0 is not an array"});
  misuses.push_back({"array_set_post", {noRecord, Num(0), Num(0)}, "array_set :: takes 3 arguments"});
  misuses.push_back({"array_set_2D", {Num(1), Num(0), Num(0), Num(0)}, "array_set_2d :: argument 0 is not an array"});
  misuses.push_back({"array_set_2D_pre", {Ref(a), Num(0), Num(0)}, "array_set_2d :: takes 4 arguments"});
  for (Misuse& m : misuses) ExpectMessage(m.fn, m.args, m.message);
}

TEST_F(ArrayBuiltinsTest, EqualsWithinEpsilon) {
  RValue& a = Keep(NumArray({1, 2}));
  // 1.000001 is within the epsilon of 1 and 1.1 is not. Arrays of different length differ even
  // when one begins with the other.
  struct Case {
    std::vector<double> other;
    double equal;
  } cases[] = {{{1, 2}, 1}, {{1.000001, 2}, 1}, {{1.1, 2}, 0}, {{1, 2, 3}, 0}, {{}, 0}};
  for (const Case& c : cases) {
    RValue r = Call("array_equals", {Ref(a), NumArray(c.other)});
    EXPECT_EQ(r.kind, static_cast<uint32_t>(VALUE_BOOL));
    EXPECT_EQ(r.val, c.equal) << c.other.size();
  }
  EXPECT_EQ(Call("array_equals", {Ref(a), Ref(a)}).val, 1.0);
  RValue& s1 = Keep(Call("array_create", {Num(2), Str("abc")}));
  RValue& s2 = Keep(Call("array_create", {Num(2), Str("abc")}));
  EXPECT_EQ(Call("array_equals", {Ref(s1), Ref(s2)}).val, 1.0);

  struct Misuse {
    std::vector<RValue> args;
    const char* message;
  };
  // These messages count arguments from 0, unlike those of the argument readers, which count from
  // 1.
  std::vector<Misuse> misuses;
  misuses.push_back({{Ref(a)}, "array_equals :: takes 2 arguments"});
  misuses.push_back({{Ref(a), Num(1)}, "array_equals :: argument 1 is not an array"});
  misuses.push_back({{Num(1), Ref(a)}, "array_equals :: argument 0 is not an array"});
  for (Misuse& m : misuses) ExpectMessage("array_equals", m.args, m.message);
}

TEST_F(ArrayBuiltinsTest, Copy) {
  RValue& d = Keep(NumArray({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  RValue& s = Keep(NumArray({1, 2, 3}));
  // The count of 10 is cut to the three elements the source has, so the rest of d keeps its zeros.
  CallNum("array_copy", {Ref(d), Num(0), Ref(s), Num(0), Num(10)});
  EXPECT_EQ(Row(d), (std::vector<double>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0}));
  // Within one array towards higher indexes: the block moves intact, and the
  // row grows while the source is still being read.
  RValue& m = Keep(NumArray({1, 2, 3, 4}));
  // Four elements copied to index 2 end at length 6. A plain forward loop would read back what it
  // had just written and give 1, 2, 1, 2, 1, 2.
  CallNum("array_copy", {Ref(m), Num(2), Ref(m), Num(0), Num(4)});
  EXPECT_EQ(Row(m), (std::vector<double>{1, 2, 1, 2, 3, 4}));
  CallNum("array_copy", {Ref(m), Num(0), Ref(s), Num(0), Num(-3)});
  EXPECT_EQ(Row(m)[0], 1);
  EXPECT_TRUE(console.text.empty()) << console.text;

  struct Misuse {
    std::vector<RValue> args;
    const char* message;
  };
  std::vector<Misuse> misuses;
  misuses.push_back({{Ref(d), Num(0), Ref(s), Num(0)}, "array_copy :: takes 5 arguments"});
  misuses.push_back({{Ref(d), Num(0), Num(1), Num(0), Num(1)}, "array_copy :: argument 2 is not an array"});
  misuses.push_back({{Num(1), Num(0), Ref(s), Num(0), Num(1)}, "array_copy :: argument 0 is not an array"});
  for (Misuse& mu : misuses) ExpectMessage("array_copy", mu.args, mu.message);
}

TEST(CompareValuesDefault, NumbersStringsAndTheRest) {
  auto num = [](double d) { return Num(d); };
  RValue a = Str("abc"), b = Str("abd"), e = Str(""), none = OfKind(VALUE_STRING);
  RValue nullText = Str(nullptr);
  // Numbers within the epsilon are equal, strings go by their text, and a number comes before a
  // string. NaN gives 1 on either side, so swapping the operands does not always flip the sign.
  // Two undefined values are equal, but two nulls give 1.
  struct Case {
    RValue x, y;
    int expect;
  } cases[] = {
      {num(1), num(1.000001), 0},  {num(1), num(2), -1},     {num(2), num(1), 1},
      {num(NAN), num(1), 1},       {num(1), num(NAN), 1},    {a, b, -1},
      {b, a, 1},                   {a, a, 0},                {none, a, 1},
      {nullText, e, 0},            {nullText, a, 1},         {OfKind(VALUE_UNDEFINED), OfKind(VALUE_UNDEFINED), 0},
      {num(1), a, -1},             {a, num(1), 1},           {OfKind(VALUE_NULL), OfKind(VALUE_NULL), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareValues_Default(&c.x, &c.y, 1e-05), c.expect);
  RValue_Release(&a);
  RValue_Release(&b);
  RValue_Release(&e);
  RValue_Release(&nullText);
}

}  // namespace

namespace {

// Uses RValue_WriteElement, which gives the target its own copy when the array is shared, where
// array_set writes the shared one.
void WriteNumber(RValue* array, int32_t index, double d) {
  RValue n;
  RValue_SetReal(&n, d);
  RValue_WriteElement(array, &n, index);
}

}  // namespace

// Rows written one element at a time keep spare room so that their block
// moves only now and then; nothing of that room may show: the length stays
// exact, reads past it are out of range, copies hold the length only.
TEST_F(ArrayBuiltinsTest, SpareRoomOfAGrowingRowNeverShows) {
  RValue& a = Keep(RValue{});
  RValue_SetUndefined(&a);
  int moves = 0;
  const RValue* block = nullptr;
  for (int i = 0; i < 1000; ++i) {
    WriteNumber(&a, i, i * 2.0);
    if (a.pRefArray->m_rows[0].elements != block) ++moves;
    block = a.pRefArray->m_rows[0].elements;
    ASSERT_EQ(CallNum("array_length_1d", {Ref(a)}), i + 1);
    // Index i + 1 may lie inside the reserved room, but must count as absent.
    ASSERT_EQ(RValue_GetArrayElement(&a, i + 1), nullptr) << "element " << i + 1 << " must not exist yet";
  }
  // Growing by one element at a time could move the block up to 1000 times; growth in proportion
  // to the size needs far fewer.
  EXPECT_LT(moves, 30) << "the row block moved on nearly every write";
  // Cleared so that the length checked below was recorded by this read; it must be the elements in
  // use, not the room reserved.
  g_ArrayRangeError = ArrayRangeError{};
  RValue out;
  EXPECT_FALSE(RValue_ReadElement(&out, &a, 1000));
  EXPECT_EQ(g_ArrayRangeError.length, 1000);

  // A copy made on write holds exactly the length, and grows on its own.
  RValue& b = Keep(Ref(a));
  std::vector<double> doubled;
  for (int i = 0; i < 1000; ++i) doubled.push_back(i * 2.0);
  RValue& same = Keep(NumArray(doubled));
  WriteNumber(&b, 0, 99);
  ASSERT_NE(b.pRefArray, a.pRefArray);
  EXPECT_EQ(b.pRefArray->m_rows[0].capacity, 0);
  EXPECT_EQ(CallNum("array_length_1d", {Ref(b)}), 1000);
  // Index 1000 is one past the end, so the fresh copy has to grow at once and keep its elements:
  // 999 * 2 = 1998 must survive.
  WriteNumber(&b, 1000, 7);
  EXPECT_EQ(CallNum("array_length_1d", {Ref(b)}), 1001);
  EXPECT_EQ(CallNum("array_length_1d", {Ref(a)}), 1000);
  EXPECT_EQ(Row(b)[999], 1998);
  EXPECT_EQ(Row(b)[1000], 7);
  // The array same was built separately from the same numbers, so equality shows that neither
  // write to b reached a.
  EXPECT_EQ(Call("array_equals", {Ref(a), Ref(same)}).val, 1);
  EXPECT_EQ(Call("array_equals", {Ref(a), Ref(b)}).val, 0);

  // A write far past the end takes exactly the room it needs; the elements
  // between read as 0.
  RValue& c = Keep(RValue{});
  RValue_SetUndefined(&c);
  WriteNumber(&c, 0, 1);
  // 31999 is the last column of row 0, so the length becomes 32000 and no room may be reserved
  // beyond it.
  WriteNumber(&c, 31999, 2);
  const RefArrayRow& row = c.pRefArray->m_rows[0];
  EXPECT_EQ(row.length, 32000);
  EXPECT_LE(row.capacity, 32000);
  const std::vector<double> values = Row(c);
  for (int i = 1; i < 31999; ++i) ASSERT_EQ(values[size_t(i)], 0) << i;
  EXPECT_EQ(values[31999], 2);

  // Rows of a two-dimensional array grow each on their own.
  for (int i = 0; i < 50; ++i) WriteNumber(&c, ARRAY_ROW_SPAN + i, i);
  // ARRAY_ROW_SPAN + i lands in row 1, column i, so that row reaches 50 while row 0 keeps its
  // length.
  EXPECT_EQ(CallNum("array_length_2d", {Ref(c), Num(1)}), 50);
  EXPECT_EQ(CallNum("array_length_2d", {Ref(c), Num(0)}), 32000);
  EXPECT_EQ(CallNum("array_height_2d", {Ref(c)}), 2);
  EXPECT_TRUE(console.text.empty()) << console.text;
}
