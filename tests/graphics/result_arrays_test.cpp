// The array results of built-ins: one row, reals or texts copied, and an
// empty row (not a missing one) for a count of 0 or less.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/result_arrays.h"
#include "vm/rvalue.h"

namespace {

TEST(ResultArrays, OneRowOfTheValuesInOrder) {
  struct Case {
    const char* name;
    int count;
    int length;
  };
  const double values[] = {1.5, -2, 3};
  for (const Case& c : {Case{"three", 3, 3}, Case{"none", 0, 0}, Case{"negative", -4, 0}}) {
    SCOPED_TRACE(c.name);
    RValue r;
    RValue_SetReal(&r, 0);
    Result_SetRealArray(&r, c.count, values);
    ASSERT_EQ(RValue_Kind(&r), VALUE_ARRAY);
    ASSERT_EQ(r.pRefArray->m_rowCount, 1);
    ASSERT_EQ(r.pRefArray->m_rows[0].length, c.length);
    for (int i = 0; i < c.length; ++i) {
      EXPECT_EQ(RValue_Kind(&r.pRefArray->m_rows[0].elements[i]), VALUE_REAL);
      EXPECT_EQ(r.pRefArray->m_rows[0].elements[i].val, values[i]);
    }
    RValue_Free(&r);
  }
}

TEST(ResultArrays, TextsAreCopiedAndNullTextsGiveReals) {
  char text[] = "left";
  const ResultValue values[] = {{7, nullptr}, {0, text}, {-1, ""}};
  RValue r;
  RValue_SetReal(&r, 0);
  Result_SetValueArray(&r, 3, values);
  text[0] = 'X';  // the array holds its own copy
  ASSERT_EQ(r.pRefArray->m_rows[0].length, 3);
  const RValue* e = r.pRefArray->m_rows[0].elements;
  EXPECT_EQ(RValue_Kind(&e[0]), VALUE_REAL);
  EXPECT_EQ(e[0].val, 7);
  ASSERT_EQ(RValue_Kind(&e[1]), VALUE_STRING);
  EXPECT_STREQ(e[1].pRefString->m_text, "left");
  ASSERT_EQ(RValue_Kind(&e[2]), VALUE_STRING);
  EXPECT_EQ(e[2].pRefString->m_size, 0u);
  RValue_Free(&r);
}

}  // namespace
