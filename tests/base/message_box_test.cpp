/*
 * Checks fatal messages by swapping the box and the before-dialog hook for recorders that append
 * to one shared list, then comparing that list, or captured standard error when headless, with the
 * expected output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/console.h"
#include "base/message_box.h"

namespace {

std::vector<std::string> s_events;

void recordBox(const char* text, const char* caption) {
  s_events.push_back(std::string("box ") + caption + ": " + text);
}
void recordBeforeDialog() { s_events.push_back("before dialog"); }

class MessageBoxTest : public testing::Test {
 protected:
  void SetUp() override {
    s_events.clear();
    MessageBox_SetBackend(recordBox);
    MessageBox_SetBeforeDialogHook(recordBeforeDialog);
  }
  // These settings outlive the fixture object, so a test that left one changed would affect the
  // next.
  void TearDown() override {
    MessageBox_SetBackend(nullptr);
    MessageBox_SetBeforeDialogHook(nullptr);
    MessageBox_SetCaption("runner");
    Console_SetHeadless(false);
  }
};

TEST_F(MessageBoxTest, FatalMessageUsesTheDisplayNameAsCaption) {
  MessageBox_SetCaption("My Game \xC3\xA9");
  EXPECT_EQ(ShowFatalMessage("Something broke"), 1);
  EXPECT_EQ(s_events, (std::vector<std::string>{"before dialog", "box My Game \xC3\xA9: Something broke"}));
}

TEST_F(MessageBoxTest, HeadlessFatalMessageGoesToStandardError) {
  Console_SetHeadless(true);
  MessageBox_SetCaption("Game");
  testing::internal::CaptureStderr();
  ShowFatalMessage("no display here");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Game: no display here\n");
  // Headless output skips the before-dialog hook as well as the box.
  EXPECT_TRUE(s_events.empty());
}

TEST_F(MessageBoxTest, LongCaptionIsCutOnACharacterBoundary) {
  std::string name;
  while (name.size() < 600) name += "\xE2\x82\xAC";  // three-byte characters
  MessageBox_SetCaption(name.c_str());
  ShowFatalMessage("x");
  ASSERT_EQ(s_events.size(), 2u);
  // Strips "box " (4 bytes) in front and ": x" (3 bytes) behind, so a 517-byte event would give a
  // 510-byte caption.
  std::string caption = s_events[1].substr(4, s_events[1].size() - 4 - 3);
  EXPECT_LT(caption.size(), 512u);
  // A cut inside a three-byte character would leave a remainder of 1 or 2.
  EXPECT_EQ(caption.size() % 3, 0u) << "a UTF-8 sequence was split";
  EXPECT_EQ(caption, name.substr(0, caption.size()));
}

}  // namespace
