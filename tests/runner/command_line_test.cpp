/*
 * Feeds literal command lines to ParseCommandLine and reads the results back from globals: the
 * token table (g_Arguments, g_ArgumentCount), g_Switches and g_GameFilePath. The fixture releases
 * the game path before and after each test, because a path that is already known changes how
 * -debug is taken. The tests go from splitting tokens, through switches and their values, to a
 * full table and a round trip through CommandLine_Join.
 */
#include "runner/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mem_alloc.h"
#include "runner/runner_state.h"

namespace {

std::vector<std::string> Arguments() {
  // Copies each token into a std::string, so comparisons go by content and not by pointer.
  return std::vector<std::string>(g_Arguments, g_Arguments + g_ArgumentCount);
}

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearGame(); }
  void TearDown() override {
    ClearGame();
    CommandLine_Free();
  }
  static void ClearGame() {
    // The path is a block of the runner's allocator, hence MemFree. It is nulled at once because
    // both SetUp and TearDown come through here, and a stale pointer would be freed twice.
    MemFree(g_GameFilePath);
    g_GameFilePath = nullptr;
  }
};

TEST_F(CommandLineTest, SplitsTokensByTheQuoteAndSeparatorRules) {
  struct Case {
    const char* name;
    const char* line;
    std::vector<std::string> tokens;
  };
  // Literals such as "\x01" "a" are split on purpose: a hex escape takes every hex digit that
  // follows, so "\x01a" would be the single byte 0x1a. The blank line comes last and must leave an
  // empty table, not the two tokens of the case before it.
  const Case cases[] = {
      {"blanks and tabs", "  prog\t-a   b  ", {"prog", "-a", "b"}},
      {"quoted blank", "prog \"a b\"", {"prog", "a b"}},
      {"quote inside a token", "prog x\"y z\"", {"prog", "xy z"}},
      {"empty quoted token", "prog \"\" x", {"prog", "", "x"}},
      {"control bytes separate", "prog\x01" "a\x1f" "b", {"prog", "a", "b"}},
      {"UTF-8 is text", "prog caf\xc3\xa9 \xe2\x82\xac" "x", {"prog", "caf\xc3\xa9", "\xe2\x82\xac" "x"}},
      {"unclosed quote runs to the end", "prog \"a b", {"prog", "a b"}},
      {"only blanks", "   ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParseCommandLine(c.line);
    EXPECT_EQ(Arguments(), c.tokens);
  }
}

TEST_F(CommandLineTest, SetsSwitchesAndValues) {
  ParseCommandLine(
      "prog -game \"/tmp/my game/data.win\" -exit back.win -noaudio -inawindow -oldexec -trace -vmtrace "
      "-ext -steam -networkdebug -audiodebug -headless -sleepmargin 4 -multivb -manualvsync "
      "-nodirectinput -output out.log -debugoutput dbg.log -profiledump prof.txt 30 -record rec.bin -unknown");
  EXPECT_STREQ(g_GameFilePath, "/tmp/my game/data.win");
  EXPECT_STREQ(g_Switches.exitFile, "back.win");
  EXPECT_FALSE(g_Switches.audioEnabled);
  EXPECT_TRUE(g_Switches.inAWindow);
  EXPECT_FALSE(g_Switches.newExecution);
  EXPECT_TRUE(g_Switches.traceScripts && g_Switches.traceVm && g_Switches.extensionDebug);
  EXPECT_TRUE(g_Switches.steam && g_Switches.networkDebug && g_Switches.headless);
  EXPECT_EQ(g_Switches.overlayFlags, 0x10u);
  EXPECT_TRUE(g_Switches.sleepMarginSet);
  EXPECT_EQ(g_Switches.sleepMarginMs, 4);
  EXPECT_TRUE(g_Switches.multiVb && g_Switches.manualVsync && g_Switches.noDirectInput);
  EXPECT_STREQ(g_Switches.outputLog, "out.log");
  EXPECT_STREQ(g_Switches.debugOutputLog, "dbg.log");
  EXPECT_STREQ(g_Switches.profileFile, "prof.txt");
  EXPECT_EQ(g_Switches.profileFrames, 30);
  EXPECT_TRUE(g_Switches.recordInput);
  EXPECT_STREQ(g_Switches.recordFile, "rec.bin");
  // Every token, switch values and the unknown one included, is kept.
  EXPECT_EQ(g_ArgumentCount, 30);
  EXPECT_EQ(Arguments().back(), "-unknown");

  // The next parse sees only its own line.
  ParseCommandLine("prog");
  EXPECT_TRUE(g_Switches.audioEnabled);
  EXPECT_TRUE(g_Switches.newExecution);
  EXPECT_FALSE(g_Switches.headless || g_Switches.inAWindow || g_Switches.sleepMarginSet);
  EXPECT_EQ(g_Switches.overlayFlags, 0u);
}

// Order on the line matters: with -game read first, a path is known by the time -debug is reached,
// so neither debugMode nor overlay flag 2 is set.
TEST_F(CommandLineTest, DebugOnlyWhenNoGameFileIsKnownYet) {
  ParseCommandLine("prog -debug");
  EXPECT_TRUE(g_Switches.debugMode);
  EXPECT_EQ(g_Switches.overlayFlags, 2u);
  ClearGame();
  ParseCommandLine("prog -game x.win -debug");
  EXPECT_FALSE(g_Switches.debugMode);
  EXPECT_EQ(g_Switches.overlayFlags, 0u);
}

TEST_F(CommandLineTest, LaunchArgumentsDropTheSchemeAndOneTrailingSlash) {
  struct Case {
    const char* line;
    const char* args;
  };
  // Only one trailing slash goes, so "abc//" keeps one, and with two launch arguments the later
  // one wins.
  const Case cases[] = {
      {"prog zeridede://abc/", "abc"},
      {"prog zeridede:abc", "abc"},
      {"prog zeridede://abc//", "abc/"},
      {"prog zeridede:one zeridede:two", "two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ParseCommandLine(c.line);
    EXPECT_STREQ(g_Switches.launchArgs, c.args);
  }
}

TEST_F(CommandLineTest, ValueSwitchAtTheEndTakesAnEmptyValue) {
  ParseCommandLine("prog -exit");
  ASSERT_NE(g_Switches.exitFile, nullptr);
  EXPECT_STREQ(g_Switches.exitFile, "");
  ParseCommandLine("prog -game");
  EXPECT_STREQ(g_GameFilePath, "");
}

TEST_F(CommandLineTest, KeepsParsingPastTheTableAndLongTokens) {
  // The line holds 154 tokens: prog, t0 to t149, -game, its path and -noaudio. With prog at index
  // 0, index 99 holds t98.
  std::string line = "prog";
  for (int i = 0; i < 150; ++i) line += " t" + std::to_string(i);
  std::string longPath(10000, 'p');
  line += " -game " + longPath + " -noaudio";
  ParseCommandLine(line.c_str());
  EXPECT_EQ(g_ArgumentCount, kMaxArguments);
  EXPECT_EQ(Arguments()[99], "t98");
  // Tokens past the table still act, whatever their length.
  ASSERT_NE(g_GameFilePath, nullptr);
  EXPECT_EQ(std::string(g_GameFilePath), longPath);
  EXPECT_FALSE(g_Switches.audioEnabled);
}

TEST_F(CommandLineTest, JoinedArgumentsParseBackToTheSameTokens) {
  // The empty argument and those with a blank or a tab survive only if the join quotes them, since
  // the parser splits at such bytes.
  const char* argv[] = {"/usr/bin/runner", "-game", "/tmp/a b/data.win", "", "tab\there", "caf\xc3\xa9"};
  char* line = CommandLine_Join(6, argv);
  ParseCommandLine(line);
  // Freed before the tokens are compared, so the parser must have kept its own copies.
  MemFree(line);
  EXPECT_EQ(Arguments(), (std::vector<std::string>{"/usr/bin/runner", "-game", "/tmp/a b/data.win", "",
                                                   "tab\there", "caf\xc3\xa9"}));
  EXPECT_STREQ(g_GameFilePath, "/tmp/a b/data.win");
}

}  // namespace
