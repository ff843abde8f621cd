// ToObject of numbers and bools: the wrapper objects, their prototypes and
// the value they hold, for each primitive kind that wraps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "js/js_runtime.h"
#include "vm/globals.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/variables.h"

namespace {

// Builds the global object and the JavaScript globals afresh for each test, then converts
// primitives with F_JS_ToObject. A wrapper is judged by its class name, by sharing the very
// prototype object its global constructor holds, and by the value in its internal slot, and is
// then turned back into a primitive. Values that cannot be wrapped must be refused with the output
// left alone.
class JsWrappers : public ::testing::Test {
 protected:
  void SetUp() override {
    Globals_CreateObject(0);
    JS_InitGlobalObjects();
  }
  // Undoes SetUp in reverse order, the JavaScript side before the global object.
  void TearDown() override {
    JS_FreeAll();
    Globals_FreeObject();
  }

  // The "prototype" property of the named global constructor.
  QBObjectBase* prototypeOf(const char* constructor) {
    RValue ctor, proto;
    RValue_InitUnset(&ctor);
    RValue_InitUnset(&proto);
    JS_GetProperty(g_pGlobal, &ctor, constructor);
    if (RValue_Kind(&ctor) != VALUE_OBJECT) return nullptr;
    JS_GetProperty(ctor.pObj, &proto, "prototype");
    return RValue_Kind(&proto) == VALUE_OBJECT ? proto.pObj : nullptr;
  }
};

RValue kindValue(uint32_t kind, double number) {
  RValue v;
  // Cleared first, since the int32 branch writes only v32.
  v.v64 = 0;
  if (kind == VALUE_INT32) {
    v.v32 = int32_t(number);
  } else if (kind == VALUE_INT64) {
    v.v64 = int64_t(number);
  } else {
    // Bools land here too, so true is held as the double 1.
    v.val = number;
  }
  v.flags = 0;
  v.kind = kind;
  return v;
}

TEST_F(JsWrappers, NumbersAndBoolsWrapInObjectsHoldingTheirValue) {
  const struct {
    const char* name;
    RValue value;
    const char* className;
    // Both integer kinds are expected to be held as reals: int32 -7 becomes -7.0, and
    // 1099511627776 (2 to the 40th) is too big for 32 bits yet exact as a double.
    uint32_t heldKind;
    double held;
  } kCases[] = {
      {"number", kindValue(VALUE_REAL, -2.5), "Number", VALUE_REAL, -2.5},
      {"int32", kindValue(VALUE_INT32, -7), "Number", VALUE_REAL, -7},
      {"int64", kindValue(VALUE_INT64, 1099511627776.0), "Number", VALUE_REAL, 1099511627776.0},
      {"true", kindValue(VALUE_BOOL, 1), "Boolean", VALUE_BOOL, 1},
      {"false", kindValue(VALUE_BOOL, 0), "Boolean", VALUE_BOOL, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RValue object;
    RValue_InitUnset(&object);
    ASSERT_EQ(F_JS_ToObject(&object, &c.value), JS_DONE);
    ASSERT_EQ(RValue_Kind(&object), VALUE_OBJECT);
    EXPECT_STREQ(object.pObj->m_className, c.className);
    // Compares pointers, so an equal copy of the prototype would not pass.
    EXPECT_EQ(object.pObj->m_prototype, prototypeOf(c.className));
    const RValue* held = Variable_FindSlotValue(object.pObj, JS_SlotFor("[[PrimitiveValue]]"));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(RValue_Kind(held), c.heldKind);
    EXPECT_EQ(held->val, c.held);
    // The wrapper converts back to its primitive through valueOf.
    RValue back;
    RValue_InitUnset(&back);
    ASSERT_EQ(F_JS_ToPrimitive(&back, &object, JS_HINT_KIND_NUMBER), JS_DONE);
    EXPECT_EQ(back.val, c.held);
    RValue_Free(&back);
  }
}

TEST_F(JsWrappers, UndefinedAndNullStayUnconverted) {
  for (uint32_t kind : {uint32_t(VALUE_UNDEFINED), uint32_t(VALUE_NULL)}) {
    RValue v = kindValue(kind, 0), out;
    // A known number is put in first, so that any write by the refused conversion would show.
    RValue_SetReal(&out, 42);
    EXPECT_EQ(F_JS_ToObject(&out, &v), JS_CANNOT);
    EXPECT_EQ(out.val, 42);  // untouched
  }
}

}  // namespace
