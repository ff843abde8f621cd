/*
 * Holds number formatting and value conversion to fixed answers. ToText wraps the buffer call so
 * that the tests can compare whole strings. The second test reuses one input value, changing its
 * kind between calls, and then walks a small table of kinds and their texts.
 */
#include "vm/js_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "vm/rvalue.h"
#include "vm_test_support.h"

namespace {

std::string ToText(double d) {
  char b[JS_NUMBER_TEXT_BYTES];
  JS_NumberToText(d, b);
  return b;
}

TEST(JsConvert, NumberTextKnownForms) {
  EXPECT_EQ(ToText(1e21), "1e+21");
  EXPECT_EQ(ToText(123e-20), "1.23e-18");
  EXPECT_EQ(ToText(0.000001), "0.000001");
  EXPECT_EQ(ToText(1e-7), "1e-7");
  EXPECT_EQ(ToText(-0.0), "0");
  EXPECT_EQ(ToText(-1.5), "-1.5");
  EXPECT_EQ(ToText(NAN), "NaN");
  EXPECT_EQ(ToText(-INFINITY), "-Infinity");
  EXPECT_EQ(ToText(1.23e22), "12300000000000000000000");
  EXPECT_EQ(ToText(1.5e21), "1500000000000000000000");
  EXPECT_EQ(ToText(1.5e22), "1.5e+22");
}

TEST(JsConvert, ValueConversionsByKind) {
  RValue in, out;
  RValue_InitString(&in, " 42 ");
  EXPECT_EQ(F_JS_ToNumber(&out, &in), 0);
  EXPECT_EQ(RValue_Kind(&out), VALUE_REAL);
  EXPECT_EQ(out.val, 42);
  RValue_Release(&in);

  RValue_SetUndefined(&in);
  F_JS_ToNumber(&out, &in);
  EXPECT_TRUE(std::isnan(out.val));
  // Only the kind changes; the rest stays as RValue_SetUndefined left it, and the answer must
  // become 0 where undefined gave NaN.
  in.kind = VALUE_NULL;
  F_JS_ToNumber(&out, &in);
  EXPECT_EQ(out.val, 0);

  struct Case {
    RValue value;
    const char* text;
  } cases[4];
  RValue_SetReal(&cases[0].value, 0.1);
  cases[0].text = "0.1";
  RValue_SetReal(&cases[1].value, 1);
  cases[1].value.kind = VALUE_BOOL;
  cases[1].text = "true";
  RValue_SetUndefined(&cases[2].value);
  cases[2].text = "undefined";
  RValue_SetUndefined(&cases[3].value);
  cases[3].value.kind = VALUE_NULL;
  cases[3].text = "null";
  for (Case& c : cases) {
    SCOPED_TRACE(c.text);
    RValue s;
    EXPECT_EQ(F_JS_ToString(&s, &c.value), 0);
    ASSERT_EQ(RValue_Kind(&s), VALUE_STRING);
    EXPECT_STREQ(s.pRefString->m_text, c.text);
    RValue_Release(&s);
  }
  // Objects need the object runtime; without it no primitive is produced.
  RValue obj;
  // The address of obj itself just gives the pointer a non-null value. The conversion must return
  // 1, where the string case returned 0, and leave NaN in out.
  obj.kind = VALUE_OBJECT;
  obj.flags = 0;
  obj.pObj = reinterpret_cast<QBObjectBase*>(&obj);
  EXPECT_EQ(F_JS_ToNumber(&out, &obj), 1);
  EXPECT_TRUE(std::isnan(out.val));
}

}  // namespace
