// ==, ===, <, <=, > and >= over every pair of a set of operands, against
// the matrix node gives (tests/js/cases), with the calls the objects'
// valueOf and toString saw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_tables.h"
#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"

namespace {

std::vector<std::string> g_calls;
QBObjectBase* g_objectA = nullptr;
QBObjectBase* g_objectB = nullptr;

std::string nameOf(CInstance* self) { return reinterpret_cast<QBObjectBase*>(self) == g_objectA ? "A" : "B"; }

// A's valueOf gives 1 and its toString "a"; B's valueOf gives an object,
// so its toString ("ab") stands.
void valueOf(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  g_calls.push_back(nameOf(self) + ".v");
  if (nameOf(self) == "A") RValue_SetReal(result, 1);
  else *result = JS_ObjectValue(reinterpret_cast<QBObjectBase*>(self));
}
void toString(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  g_calls.push_back(nameOf(self) + ".s");
  RValue_InitString(result, nameOf(self) == "A" ? "a" : "ab");
}

class JsCompare : public ::testing::Test {
 protected:
  void SetUp() override {
    JS_InitGlobalObjects();
    g_objectA = counted();
    g_objectB = counted();
  }
  void TearDown() override {
    for (RValue& v : made) RValue_Free(&v);
    JS_FreeAll();
  }
  static QBObjectBase* counted() {
    QBObjectBase* o = JS_NewPlainObject();
    JS_SetOwnObject(o, "valueOf", JS_CreateNativeFunction(valueOf, 0, false), JS_ATTR_ALL);
    JS_SetOwnObject(o, "toString", JS_CreateNativeFunction(toString, 0, false), JS_ATTR_ALL);
    return o;
  }
  // The operand a table names (see gen_cases.py operands()).
  RValue operand(const std::string& d) {
    RValue v;
    RValue_InitUnset(&v);
    switch (d[0]) {
      case 'u': RValue_SetUndefined(&v); break;
      case 'n': RValue_SetUndefined(&v); v.kind = VALUE_NULL; break;
      case 'b': RValue_SetReal(&v, d == "b1" ? 1 : 0); v.kind = VALUE_BOOL; break;
      case 'd': RValue_SetReal(&v, cases::Double(d.substr(1))); break;
      case 's': RValue_InitString(&v, cases::FromHex(d.substr(1)).c_str()); break;
      case 'i': v.kind = VALUE_INT32; v.v32 = std::stoi(d.substr(1)); break;
      case 'l': v.kind = VALUE_INT64; v.v64 = std::stoll(d.substr(1)); break;
      default: v = JS_ObjectValue(d == "oA" ? g_objectA : g_objectB); break;
    }
    made.push_back(v);
    return v;
  }
  std::vector<RValue> made;
};

// The operator's answer as the interpreter derives it: > swaps the
// operands with the right one converted first, <= and >= negate, and an
// undefined answer is false for all four.
bool apply(const std::string& op, const RValue& x, const RValue& y) {
  RValue r;
  RValue_InitUnset(&r);
  if (op == "==") {
    EXPECT_EQ(JS_AbstractEquals(&r, &x, &y), JS_DONE);
    return r.val != 0.0;
  }
  if (op == "===") return JS_StrictEquals(&x, &y);
  const bool swapped = op == ">" || op == "<=";
  EXPECT_EQ(swapped ? JS_AbstractLessThan(&r, &y, &x, false) : JS_AbstractLessThan(&r, &x, &y, true), JS_DONE);
  if (RValue_Kind(&r) == VALUE_UNDEFINED) return false;
  const bool less = r.val != 0.0;
  return (op == "<" || op == ">") ? less : !less;
}

TEST_F(JsCompare, EveryPairAgreesWithNode) {
  const auto rows = cases::Table("compare");
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    ASSERT_GE(row.size(), 5u);
    const RValue x = operand(row[0]), y = operand(row[1]);
    g_calls.clear();
    const bool got = apply(row[2], x, y);
    std::string calls;
    for (const std::string& c : g_calls) calls += (calls.empty() ? "" : ",") + c;
    if (calls.empty()) calls = "-";
    EXPECT_EQ(got, row[3] == "1") << row[0] << " " << row[2] << " " << row[1];
    EXPECT_EQ(calls, row[4]) << row[0] << " " << row[2] << " " << row[1];
  }
}

}  // namespace
