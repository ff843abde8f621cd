/*
 * Checks the table that maps function names to ids and handlers. A lookup can be answered by a
 * script, a built-in row or an extension, and the range of the id tells which. The finders for
 * scripts and extensions are global pointers, so the fixture clears them together with the table.
 */
#include "vm/function_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vm/rvalue.h"

namespace {

// The tests compare only the handlers' addresses and never call them.
void HandlerA(RValue* result, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(result, 1); }
void HandlerB(RValue* result, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(result, 2); }

// "abs" is also added as a built-in, which gives the test its name clash.
int FakeScriptFind(const char* name) { return std::strcmp(name, "my_script") == 0 || std::strcmp(name, "abs") == 0 ? 7 : -1; }
int FakeExtensionFind(const char* name) { return std::strcmp(name, "ext_fn") == 0 ? 3 : -1; }

class FunctionTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Function_Clear();
    g_FunctionScriptFind = nullptr;
    g_FunctionExtensionFind = nullptr;
  }
  void TearDown() override {
    Function_Clear();
    g_FunctionScriptFind = nullptr;
    g_FunctionExtensionFind = nullptr;
  }
};

TEST_F(FunctionTableTest, IdSpaces) {
  Function_Add("abs", HandlerA, 1);
  Function_Add("sqrt", HandlerA, 1);
  g_FunctionScriptFind = FakeScriptFind;
  g_FunctionExtensionFind = FakeExtensionFind;
  // Built-ins use their row index, so sqrt is 1. Scripts add 100000 to their index (7 gives
  // 100007) and extensions 500000 (3 gives 500003). script_execute has the fixed id 499999 without
  // being added.
  struct Case {
    const char* name;
    bool found;
    int id;
  } cases[] = {
      {"script_execute", true, 499999},
      {"sqrt", true, 1},
      {"my_script", true, 100007},
      {"abs", true, 100007},  // a script hides the built-in of its name
      {"ext_fn", true, 500003},
      {"SQRT", false, -1},
      {"nothing", false, -1},
      {"", false, -1},
      {nullptr, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    // A start value no case expects, so a miss must really write -1.
    int id = 12345;
    EXPECT_EQ(Function_Find(c.name, &id), c.found);
    EXPECT_EQ(id, c.id);
  }
}

TEST_F(FunctionTableTest, DuplicatesKeepBothRowsAndActOnTheFirst) {
  Function_Add("twice", HandlerA, 0);
  Function_Add("twice", HandlerA, 2);
  EXPECT_EQ(Function_Count(), 2);
  int id;
  ASSERT_TRUE(Function_Find("twice", &id));
  EXPECT_EQ(id, 0);
  // Only the first of the two rows changes, the same one Function_Find returns.
  Function_ReplaceHandler("twice", HandlerB);
  const char* name = nullptr;
  BuiltinFunction h = nullptr;
  int argc = 0;
  Function_GetInfo(0, &name, &h, &argc);
  EXPECT_EQ(h, HandlerB);
  EXPECT_EQ(argc, 0);
  Function_GetInfo(1, &name, &h, &argc);
  EXPECT_EQ(h, HandlerA);
  EXPECT_EQ(argc, 2);
  Function_ReplaceHandler("unknown", HandlerB);  // changes nothing
  // Outside the table the outputs stay untouched.
  name = "kept";
  Function_GetInfo(2, &name, &h, &argc);
  Function_GetInfo(-1, &name, &h, &argc);
  EXPECT_STREQ(name, "kept");
}

TEST_F(FunctionTableTest, GrowsByFiveHundredKeepingRowIndexes) {
  // Fills the first block exactly; the next row forces the growth to 1000.
  for (int i = 0; i < 500; ++i) Function_Add(("f" + std::to_string(i)).c_str(), HandlerA, -1);
  EXPECT_EQ(Function_Capacity(), 500);
  Function_Add("f500", HandlerB, -1);
  EXPECT_EQ(Function_Capacity(), 1000);
  int id;
  ASSERT_TRUE(Function_Find("f250", &id));
  EXPECT_EQ(id, 250);
  ASSERT_TRUE(Function_Find("f500", &id));
  EXPECT_EQ(id, 500);
}

TEST_F(FunctionTableTest, LongNamesAreCutSafely) {
  std::string longName(100, 'x');
  Function_Add(longName.c_str(), HandlerA, 0);
  // A two-byte character straddling the 63-byte limit is dropped whole.
  std::string utf8 = std::string(62, 'y') + "\xc3\xa9" + "tail";
  Function_Add(utf8.c_str(), HandlerA, 0);
  const char* name;
  BuiltinFunction h;
  int argc;
  Function_GetInfo(0, &name, &h, &argc);
  EXPECT_EQ(std::string(name), std::string(63, 'x'));
  Function_GetInfo(1, &name, &h, &argc);
  EXPECT_EQ(std::string(name), std::string(62, 'y'));
  int id;
  // The uncut name of 100 characters still finds the row stored with 63.
  ASSERT_TRUE(Function_Find(longName.c_str(), &id));
  EXPECT_EQ(id, 0);
}

}  // namespace
