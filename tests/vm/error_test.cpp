/*
 * Drives the error reporter through its entry points and checks what reaches the console, the
 * dialog, the debugger and the shutdown services. The fixture's fakes record room requests, quit
 * posts and exit codes instead of ending the process, so a test can go on after a fatal error. A
 * shown fatal error blocks later ones until Error_ClearFatalShown, so the order of calls within a
 * test matters. Only the death test at the end lets the process really exit.
 */
#include "vm/error.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/mem_alloc.h"
#include "vm/rvalue.h"
#include "vm_test_support.h"

namespace {

// Reports are framed by a line of 92 hashes, and the stack part is set off by 92 dashes; the tests
// compare these exactly.
const std::string kHashes(92, '#');
const std::string kDashes(92, '-');

const char* FakeEvent(int type, int number) { return type == 3 && number == 0 ? "Step Event" : "Other Event"; }
const char* FakeObject(int index) { return index == 4 ? "obj_player" : "<undefined>"; }
const char* FakeTimeLine(int index) { return index == 2 ? "tl_intro" : "<undefined>"; }

// Visits four frames, innermost first. The native frame has line -1 and no source text: the fatal
// report prints its name alone, while VM_CallStackText prints native_call:-1.
void ThreeFrames(ErrorStackVisitor visit, void* user) {
  visit({"bvl_Object_obj_player_Step_2", 12, "x = y;", true, false, 0}, user);
  visit({"scr_inner", 3, "a()", true, true, 0}, user);
  visit({"native_call", -1, "", false, true, 0}, user);
  visit({"bvl_Script_outer", 5, "foo();", true, false, 0}, user);
}

bool Connected() { return true; }
std::string g_PausedText;
void Pause(const char* text) { g_PausedText = text; }
void* g_FinishedFrame;
void Finish(void* frame) { g_FinishedFrame = frame; }

class ErrorTest : public VmErrorFixture {
 protected:
  void SetUp() override {
    VmErrorFixture::SetUp();
    g_ErrorServices.eventDescription = FakeEvent;
    g_ErrorServices.objectName = FakeObject;
    g_ErrorServices.timeLineName = FakeTimeLine;
    // Type 3 with number 0 makes FakeEvent answer "Step Event", and index 4 makes FakeObject
    // answer "obj_player". Action counter 0 is printed by Error_Report as action number 1.
    g_EventContext.eventType = 3;
    g_EventContext.eventNumber = 0;
    g_EventContext.objectIndex = 4;
    g_EventContext.actionCounter = 0;
  }
};

TEST_F(ErrorTest, NonFatalReportLinesAndState) {
  Error_Report("something broke", false);
  std::string report = kHashes + "\n" +
                       "ERROR in\naction number 1\nof Step Event\nfor object obj_player:\n\n\nsomething broke\n" +
                       kHashes + "\n";
  // The console gets the report with a prefix and one more newline; lastError keeps the report
  // without either.
  EXPECT_EQ(console.text, "ERROR!!! :: " + report + "\n");
  EXPECT_EQ(g_ErrorState.errorOccurred, 1);
  ASSERT_NE(g_ErrorState.lastError, nullptr);
  EXPECT_EQ(std::string(g_ErrorState.lastError->m_text), report);
  EXPECT_TRUE(g_ErrorRecord.roomRequests.empty());
  EXPECT_FALSE(g_ErrorState.fatalShown);
  EXPECT_EQ(g_ErrorRecord.clearInputCalls, 1);
  // A second non-fatal error is shown too.
  Error_Report("again", false);
  EXPECT_NE(console.text.find("again"), std::string::npos);
}

TEST_F(ErrorTest, FatalRuntimeErrorWithCallStackEndsTheGame) {
  g_ErrorServices.walkStack = ThreeFrames;
  Error_Runtime("bad value %d", 5);
  // The counter is still 0, yet Error_Runtime's report says action number 2 where Error_Report's
  // says 1. The innermost frame appears twice, first with its source text after the message and
  // then without it at the head of the stack part.
  std::string report = kHashes + "\n" +
                       "FATAL ERROR in\naction number 2\nof Step Event\nfor object obj_player:\n\n\nbad value 5\n" +
                       " at bvl_Object_obj_player_Step_2 (line 12) - x = y;\n" + kHashes + "\n" + kDashes + "\n" +
                       "stack frame is\nbvl_Object_obj_player_Step_2 (line 12)\n" +
                       "called from - scr_inner (line 3) - a()\n" + "native_call\n" +
                       "called from - bvl_Script_outer (line 5) - foo();\n";
  EXPECT_EQ(console.text, "ERROR!!! :: " + report + "\n");
  // A fatal error leaves three traces: one room request of -400, one quit post and exit code 1.
  ASSERT_EQ(g_ErrorRecord.roomRequests.size(), 1u);
  EXPECT_EQ(g_ErrorRecord.roomRequests[0], -400);
  EXPECT_EQ(g_ErrorRecord.postQuitCalls, 1);
  ASSERT_EQ(g_ErrorRecord.exitCodes.size(), 1u);
  EXPECT_EQ(g_ErrorRecord.exitCodes[0], 1);

  // Later errors are dropped until the runner restarts.
  console.text.clear();
  Error_Report("second", true);
  Error_Show("third", false);
  EXPECT_EQ(console.text, "");
  EXPECT_EQ(g_ErrorRecord.roomRequests.size(), 1u);
}

TEST_F(ErrorTest, ReportHeadersForTimeLinesAndShaders) {
  // Type 100000 selects the time line header: the event number becomes the step, and index 2 is
  // looked up as a time line instead of an object. Counter 4 prints as action number 5.
  g_EventContext.eventType = 100000;
  g_EventContext.eventNumber = 30;
  g_EventContext.objectIndex = 2;
  g_EventContext.actionCounter = 4;
  Error_Report("oops", false);
  EXPECT_NE(console.text.find("ERROR in\naction number 5\nat time step30\nof time line tl_intro:\n\n\noops\n"),
            std::string::npos)
      << console.text;
  console.text.clear();
  // With type -1 and a shader name the header names the shader stage, 1 being the fragment shader.
  // It reads FATAL ERROR although the call passes false.
  g_EventContext.eventType = -1;
  g_EventContext.shaderName = "sh_glow";
  g_EventContext.shaderStage = 1;
  Error_Report("syntax", false);
  EXPECT_NE(console.text.find(kHashes + "\nFATAL ERROR in Fragment Shader compilation\n\nShaderName: sh_glow\n\n\nsyntax\n\n"),
            std::string::npos)
      << console.text;
}

TEST_F(ErrorTest, DialogIgnoreKeepsRunningAndAbortMakesFatal) {
  g_ErrorSettings.dialogsEnabled = true;
  // A false answer stands for Ignore: the error is logged and the game keeps running.
  dialog.abortAnswer = false;
  Error_Show("first", false);
  ASSERT_EQ(dialog.texts.size(), 1u);
  EXPECT_TRUE(dialog.allowIgnores[0]);
  EXPECT_TRUE(g_ErrorRecord.roomRequests.empty());
  EXPECT_EQ(console.text, "ERROR!!! :: first\n");

  // Abort turns an error passed as non-fatal into a fatal one, with the same -400 request.
  dialog.abortAnswer = true;
  Error_Show("second", false);
  ASSERT_EQ(g_ErrorRecord.roomRequests.size(), 1u);
  EXPECT_EQ(g_ErrorRecord.roomRequests[0], -400);
  EXPECT_TRUE(g_ErrorState.fatalShown);

  // The abort above set fatalShown, which would drop the next error before it reached the dialog.
  Error_ClearFatalShown();
  Error_Show("fatal one", true);
  EXPECT_FALSE(dialog.allowIgnores.back());  // no Ignore for a fatal error
}

TEST_F(ErrorTest, OptionMakesEveryErrorFatal) {
  g_ErrorSettings.allErrorsFatal = true;
  Error_Show("minor", false);
  ASSERT_EQ(g_ErrorRecord.roomRequests.size(), 1u);
  EXPECT_EQ(g_ErrorRecord.roomRequests[0], -400);
}

TEST_F(ErrorTest, NoDialogWithNoErrorsOrHeadless) {
  // Either setting alone must silence the dialog: the first case turns dialogs off, the second
  // leaves them on but forbids message boxes. The console line and lastError are still written in
  // both.
  struct Case {
    const char* name;
    bool dialogsEnabled;
    bool noMessageBoxes;
  } cases[] = {{"-noerrors", false, false}, {"-headless", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console.text.clear();
    g_ErrorSettings.dialogsEnabled = c.dialogsEnabled;
    g_ErrorSettings.noMessageBoxes = c.noMessageBoxes;
    Error_Show("quiet", false);
    EXPECT_TRUE(dialog.texts.empty());
    EXPECT_EQ(console.text, "ERROR!!! :: quiet\n");
    EXPECT_STREQ(g_ErrorState.lastError->m_text, "quiet");
  }
  EXPECT_EQ(g_ErrorRecord.beforeDialogCalls, 1);  // only when boxes may show
}

TEST_F(ErrorTest, DefaultDialogWithoutDisplayLeavesTheConsoleOnly) {
  const char* old = std::getenv("SDL_VIDEODRIVER");
  // Copied because the setenv below may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // Without a dialog of its own the reporter turns to the fallback, here the real one, which
  // cannot open a window on the offscreen driver.
  g_ErrorDialog = nullptr;
  g_ErrorDialogFallback = ErrorDialog_Default;  // as the runner installs it
  g_ErrorSettings.dialogsEnabled = true;
  Error_Show("no screen", false);
  g_ErrorDialogFallback = nullptr;
  EXPECT_EQ(console.text, "ERROR!!! :: no screen\n");
  EXPECT_TRUE(g_ErrorRecord.roomRequests.empty());
  // A variable that was not set is removed again, since setting it to an empty text would not be
  // the same state.
  if (old) {
    setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
  } else {
    unsetenv("SDL_VIDEODRIVER");
  }
}

TEST_F(ErrorTest, DebuggerShowsTheTextInsteadOfTheDialog) {
  g_ErrorSettings.dialogsEnabled = true;
  g_ErrorServices.debuggerConnected = Connected;
  g_ErrorServices.debuggerPause = Pause;
  // If the dialog were asked, this answer would make the error fatal, so the empty room requests
  // below also prove that it was bypassed.
  dialog.abortAnswer = true;
  g_PausedText.clear();
  Error_Show("paused", false);
  EXPECT_TRUE(dialog.texts.empty());
  EXPECT_EQ(g_PausedText, "\r\n" + std::string(43, '_') + "\r\npaused");
  EXPECT_TRUE(g_ErrorRecord.roomRequests.empty());  // never aborts
}

TEST_F(ErrorTest, DialogTextBreaksLinesAndExpandsTabs) {
  char* t = Error_FormatDialogText("a\r\nb\n\nc\td");
  // A run of carriage returns and newlines becomes one line break, so "b\n\nc" loses its blank
  // line, and a tab becomes seven blanks. The heading is a line break, 43 underscores and another
  // break.
  EXPECT_EQ(std::string(t), "\r\n" + std::string(43, '_') + "\r\na\r\nb\r\nc       d");
  // The formatted text belongs to the caller, who releases it with MemFree.
  MemFree(t);
  // Many tabs: each becomes seven blanks, far past twice the text's length.
  std::string tabs(1000, '\t');
  t = Error_FormatDialogText(tabs.c_str());
  // 2 + 43 + 2 for the heading and 1000 * 7 blanks give 7047 characters.
  EXPECT_EQ(std::string(t).size(), 2 + 43 + 2 + 7000u);
  MemFree(t);
  t = Error_FormatDialogText("x\n\ry\r\rz");
  EXPECT_EQ(std::string(t), "\r\n" + std::string(43, '_') + "\r\nx\r\ny\r\nz");
  MemFree(t);
}

TEST_F(ErrorTest, GameChangePendingEndsTheGameInsteadOfTheProcess) {
  g_ErrorSettings.gameChangePending = true;
  Error_Runtime("boom");
  // With a game change pending, a fatal error must end only the current game: the process has to
  // survive to start the next one.
  EXPECT_EQ(g_ErrorRecord.endGameCalls, 1);
  EXPECT_TRUE(g_ErrorRecord.exitCodes.empty());
}

TEST_F(ErrorTest, VMErrorExitsWithOneOrFinishesAWatch) {
  VMError(nullptr, "stack %s", "overflow");
  EXPECT_TRUE(g_ErrorState.runtimeError);
  ASSERT_EQ(g_ErrorRecord.exitCodes.size(), 1u);
  EXPECT_EQ(g_ErrorRecord.exitCodes[0], 1);  // the code of every fatal error
  EXPECT_NE(console.text.find("stack overflow"), std::string::npos);

  // Needed for the second half: the first VMError was fatal, and its flag would otherwise suppress
  // what follows.
  Error_ClearFatalShown();
  console.text.clear();
  // While a watch is evaluated, an error only hands its frame to finishFrame. Nothing is printed,
  // and the exit code count stays at the 1 left by the first call.
  g_ErrorSettings.watchEvaluating = true;
  g_ErrorServices.finishFrame = Finish;
  int frame;
  VMError(&frame, "in watch");
  EXPECT_EQ(g_FinishedFrame, &frame);
  EXPECT_EQ(console.text, "");
  EXPECT_EQ(g_ErrorRecord.exitCodes.size(), 1u);
}

TEST_F(ErrorTest, CallStackText) {
  char* t = VM_CallStackText();
  // Without a stack walker there is a single placeholder with no newline, whereas each real frame
  // ends in one.
  EXPECT_STREQ(t, "allocated_outside_vm:-1");
  MemFree(t);
  g_ErrorServices.walkStack = ThreeFrames;
  t = VM_CallStackText();
  EXPECT_STREQ(t, "bvl_Object_obj_player_Step_2:12\nscr_inner:3\nnative_call:-1\nbvl_Script_outer:5\n");
  MemFree(t);
}

// Death tests match what the child process writes to stderr, so the console output has to go
// there.
class StderrConsole : public tagIConsole {
 public:
  void Output(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
  }
};

// Uses no fixture, so no recording fakes are set up and the exit is real.
TEST(ErrorDeathTest, RuntimeErrorEndsTheProcessWithCodeOne) {
  // This style runs the test binary again for the child instead of continuing after a bare fork,
  // which is safer when threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child only, so its changes to the globals never reach other tests. The
  // console is static because the global pointer to it must stay valid until the process ends.
  EXPECT_EXIT(
      {
        static StderrConsole c;
        g_OutputConsole = &c;
        g_ErrorSettings.dialogsEnabled = false;
        Error_Runtime("%s argument %d incorrect type (%s) expecting a Number (QBGR)", "sqrt", 1, "undefined");
      },
      testing::ExitedWithCode(1), "ERROR!!! :: #+\nFATAL ERROR in\naction number 1\n.*sqrt argument 1 incorrect type");
}

}  // namespace
