/*
 * Checks the table that turns constant names into values: built-in rows chosen by two game flags,
 * asset names, rows added at run time and constants a game declares. The fixture empties the table
 * around each test, so a test first fills it and then looks names up. Table and finders are
 * globals, which is why both are reset.
 */
#include "vm/constants.h"

#include <gtest/gtest.h>

#include <cstring>

#include "vm/rvalue.h"
#include "vm_test_support.h"

namespace {

int FakeSpriteFind(const char* name) { return std::strcmp(name, "c_red") == 0 ? 11 : -1; }

class ConstantsTest : public VmErrorFixture {
 protected:
  void SetUp() override {
    VmErrorFixture::SetUp();
    Constant_Clear();
  }
  void TearDown() override {
    Constant_Clear();
    // The finders are reset apart from the table; a FakeSpriteFind left behind would make c_red 11
    // for later tests.
    for (auto& f : g_ConstantAssetFinders) f = nullptr;
    VmErrorFixture::TearDown();
  }
  // Expects a real number even on a miss, because a failed lookup is expected to leave -1 in the
  // output.
  double Find(const char* name, bool expectFound = true) {
    RValue v;
    EXPECT_EQ(Constant_Find(name, &v), expectFound) << name;
    EXPECT_EQ(RValue_Kind(&v), VALUE_REAL);
    return v.val;
  }
};

TEST_F(ConstantsTest, RowCountsFollowTheCurrentGamesFlags) {
  struct Case {
    bool layerFormat, steam;
    // Of 514 rows, 35 go without the layer format and 1 with it, and steam drops 2 more:
    // false/true leaves 514 - 35 - 2 = 477.
    int rows;
  } cases[] = {{false, false, 514 - 35}, {true, false, 514 - 1}, {false, true, 514 - 35 - 2}, {true, true, 514 - 1 - 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "layer " << c.layerFormat << " steam " << c.steam);
    Constant_Clear();
    Constant_InitBuiltins(c.layerFormat, c.steam);
    EXPECT_EQ(Constant_Count(), c.rows);
    RValue v;
    EXPECT_EQ(Constant_Find("tf_linear", &v), c.layerFormat);
    EXPECT_EQ(Constant_Find("ev_global_gesture_rotate_end", &v), c.layerFormat);
    EXPECT_EQ(Constant_Find("os_psp", &v), !c.layerFormat);
    EXPECT_EQ(Constant_Find("dll_stdcall", &v), !c.steam);
  }
}

TEST_F(ConstantsTest, LooksUpValues) {
  Constant_InitBuiltins(true, false);
  EXPECT_EQ(Find("noone"), -4);
  // The stored pi went through a float, about 3.14159274, so comparing with the plain double would
  // fail.
  EXPECT_EQ(Find("pi"), static_cast<double>(static_cast<float>(3.14159265358979323846)));
  EXPECT_EQ(Find("c_orange"), 4235519);
  EXPECT_EQ(Find("ev_global_gesture_rotate_end"), 76);
  EXPECT_EQ(Find("buffer_seek_end"), 2);
  EXPECT_EQ(Find("Noone", false), -1);
  const RValue* v = Constant_FindNoCase("VK_LEFT");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->val, 37);
  EXPECT_EQ(Constant_FindNoCase("no_such_name"), nullptr);
}

TEST_F(ConstantsTest, AssetsComeFirstAndNewerRowsHideOlder) {
  Constant_InitBuiltins(false, false);
  g_ConstantAssetFinders[CONSTANT_ASSET_SPRITE] = FakeSpriteFind;
  EXPECT_EQ(Find("c_red"), 11);
  Constant_AddReal("c_blue", 5);
  // The built-in c_blue is still in the table; the row added last wins.
  EXPECT_EQ(Find("c_blue"), 5);
  RValue s;
  RValue_InitString(&s, "text");
  Code_Constant_Add("named", &s);
  RValue_Release(&s);
  RValue out;
  ASSERT_TRUE(Constant_Find("named", &out));
  ASSERT_EQ(RValue_Kind(&out), VALUE_STRING);
  EXPECT_STREQ(out.pRefString->m_text, "text");
  RValue_Release(&out);
}

TEST_F(ConstantsTest, GameConstantsAreTrimmedAndChecked) {
  const char* good[] = {"  my_const \t", "_x9"};
  ASSERT_TRUE(Code_Constant_Prepare(good, 2));
  EXPECT_EQ(Find("my_const"), 0);
  EXPECT_EQ(Find("_x9"), 0);
  const char* bad[] = {"fine", "9lives"};
  // "fine" passes, so the message must name the second entry.
  EXPECT_FALSE(Code_Constant_Prepare(bad, 2));
  EXPECT_EQ(g_ErrorRecord.fatalMessage, "Constant name 9lives  is not valid.");
  // Blanks alone trim down to an empty name, which is refused.
  const char* empty[] = {"   "};
  EXPECT_FALSE(Code_Constant_Prepare(empty, 1));
  const char* inner[] = {"a-b"};
  EXPECT_FALSE(Code_Constant_Prepare(inner, 1));
}

}  // namespace
