/*
 * Sends text through the global consoles and checks what reaches standard output, the two log
 * files and the capture hook. The fixture gives each test a temporary folder, and resets the
 * console settings afterwards because they are global and would carry over into the next test.
 * Tests choose the logs and modes first, then write, then read the files back at once, so a line
 * has to be in its file by the time Output returns.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"

namespace {

// A missing file reads as an empty string, which the cases without a log rely on. Binary mode
// keeps each \r as written.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/console_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_outputLog = m_dir + "/output.log";
    m_debugLog = m_dir + "/debug.log";
  }
  void TearDown() override {
    Console_SetOutputLog(nullptr);
    Console_SetDebugOutputLog(nullptr);
    Console_SetHeadless(false);
    Console_SetNewFormat(false);
    Console_SetDebuggerCapture(false);
    Console_SetCaptureHook(nullptr);
    // A test may not have created a log, in which case unlink just fails. Both files must be gone
    // before rmdir, which removes only empty folders.
    unlink(m_outputLog.c_str());
    unlink(m_debugLog.c_str());
    rmdir(m_dir.c_str());
  }

  std::string m_dir, m_outputLog, m_debugLog;
};

TEST_F(ConsoleTest, LinesReachTheLogsTheirConsoleOwns) {
  struct Case {
    const char* name;
    bool output;       // -output given
    bool debugOutput;  // -debugoutput given
    bool headless;
    const char* stdoutText;
    const char* outputLogText;
    const char* debugLogText;
  };
  // The second console writes to the output log, the other two to the debug log. Startup text
  // appears on standard output only when a debug log is set, and headless silences standard output
  // but neither log.
  const Case cases[] = {
      {"no logs", false, false, false, "out\nsecond\n", "", ""},
      {"-output only", true, false, false, "out\nsecond\n", "second\n", ""},
      {"-debugoutput only", false, true, false, "out\nsecond\nstartup\n", "", "out\nstartup\n"},
      {"both", true, true, false, "out\nsecond\nstartup\n", "second\n", "out\nstartup\n"},
      {"headless", true, true, true, "", "second\n", "out\nstartup\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Console_SetOutputLog(c.output ? m_outputLog.c_str() : nullptr);
    Console_SetDebugOutputLog(c.debugOutput ? m_debugLog.c_str() : nullptr);
    Console_SetHeadless(c.headless);
    testing::internal::CaptureStdout();
    g_OutputConsole->Output("%s\n", "out");
    g_SecondOutputConsole->Output("second\n");
    g_StartupConsole->Output("startup\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.stdoutText);
    EXPECT_EQ(readFile(m_outputLog), c.outputLogText);
    EXPECT_EQ(readFile(m_debugLog), c.debugLogText);
    // Logs are appended to, so without this the next case would also read this one's lines.
    unlink(m_outputLog.c_str());
    unlink(m_debugLog.c_str());
  }
}

TEST_F(ConsoleTest, LogsAreAppendedLineByLine) {
  {
    // The inner scope closes the stream, so its text is in the file before the console appends.
    std::ofstream existing(m_outputLog);
    existing << "earlier run\n";
  }
  Console_SetOutputLog(m_outputLog.c_str());
  Console_SetHeadless(true);
  for (int i = 0; i < 3; ++i) g_SecondOutputConsole->Output("line %d\n", i);
  EXPECT_EQ(readFile(m_outputLog), "earlier run\nline 0\nline 1\nline 2\n");
}

TEST_F(ConsoleTest, NewFormatFoldsLineEndsOnStandardOutputOnly) {
  Console_SetNewFormat(true);
  Console_SetOutputLog(m_outputLog.c_str());
  testing::internal::CaptureStdout();
  // Both "\r\n" and "\n\r" count as one line end and become a single "\n", while the log keeps the
  // original bytes.
  g_SecondOutputConsole->Output("a\r\nb\n\rc\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\nb\nc\n");
  EXPECT_EQ(readFile(m_outputLog), "a\r\nb\n\rc\n");

  Console_SetNewFormat(false);
  testing::internal::CaptureStdout();
  g_SecondOutputConsole->Output("a\r\nb\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\r\nb\n");
}

TEST_F(ConsoleTest, LongLinesAreCutInTheLogs) {
  Console_SetOutputLog(m_outputLog.c_str());
  std::string longLine(5000, 'x');
  testing::internal::CaptureStdout();
  g_SecondOutputConsole->Output("%s", longLine.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), longLine) << "standard output gets the whole line";
  std::string logged = readFile(m_outputLog);
  // The log may keep 4095 or 4096 of the 5000 characters; the last check requires them to be the
  // start of the line.
  EXPECT_GE(logged.size(), 4095u);
  EXPECT_LE(logged.size(), 4096u);
  EXPECT_EQ(logged, longLine.substr(0, logged.size()));
}

// capture has no parameter for a destination, so it reaches the test's vector through this
// pointer, which must be set before capturing is turned on.
std::vector<std::string>* s_captured = nullptr;
void capture(const char* text) { s_captured->push_back(text); }

TEST_F(ConsoleTest, DebuggerCaptureTakesEveryLineWhileOn) {
  std::vector<std::string> captured;
  s_captured = &captured;
  Console_SetCaptureHook(capture);
  Console_SetHeadless(true);
  // Setting the hook is not enough: this line must not be captured, as capturing is still off.
  g_OutputConsole->Output("before %d\n", 1);
  Console_SetDebuggerCapture(true);
  g_OutputConsole->Output("during %d\n", 2);
  g_SecondOutputConsole->Output("second\n");
  Console_SetDebuggerCapture(false);
  g_OutputConsole->Output("after\n");
  EXPECT_EQ(captured, (std::vector<std::string>{"during 2\n", "second\n"}));
}

TEST_F(ConsoleTest, UnopenableLogIsSkipped) {
  Console_SetOutputLog(m_dir.c_str());  // a folder cannot be opened for appending
  testing::internal::CaptureStdout();
  g_SecondOutputConsole->Output("still printed\n");
  // A null text must print nothing and not crash.
  g_SecondOutputConsole->Output(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "still printed\n");
}

TEST_F(ConsoleTest, ThreadsWritingTogetherKeepEveryLineWhole) {
  Console_SetOutputLog(m_outputLog.c_str());
  Console_SetHeadless(true);
  std::thread writers[4];
  for (int t = 0; t < 4; ++t) {
    writers[t] = std::thread([t] {
      for (int i = 0; i < 200; ++i) g_SecondOutputConsole->Output("thread %d line %03d %s\n", t, i, "payload");
    });
  }
  for (auto& writer : writers) writer.join();
  std::istringstream log(readFile(m_outputLog));
  std::string line;
  int counts[4] = {};
  while (std::getline(log, line)) {
    int t = -1, i = -1;
    char word[16] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d %15s", &t, &i, word), 3) << line;
    // Checked before t is used as an index into counts.
    ASSERT_TRUE(t >= 0 && t < 4) << line;
    EXPECT_STREQ(word, "payload") << line;
    ++counts[t];
  }
  // Whole lines alone would not reveal lost ones, so each thread's 200 are counted. The order in
  // which threads interleave is left open.
  for (int count : counts) EXPECT_EQ(count, 200);
}

}  // namespace
