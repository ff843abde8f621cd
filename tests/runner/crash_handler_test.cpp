/*
 * Raises fatal signals in a death test's child process and checks both the exit code and the
 * report that the crash handler writes to standard output. The report goes through a temporary
 * file, since EXPECT_EXIT itself matches only standard error.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "runner/run_exit.h"
#include "runner/runner_services.h"
#include "runner/runner_state.h"

namespace {

// Crashes in a child with standard output sent to `path`.
void CrashWithOutputTo(const std::string& path, int signal) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, STDOUT_FILENO);
  // Set in the child only, so the parent's services keep their values.
  g_RunnerServices.callStackNames = [](const char** names, int max) {
    if (max < 2) return 0;
    names[0] = "scr_inner";
    names[1] = "scr_outer";
    return 2;
  };
  g_RunnerServices.currentFunctionName = [] { return "scr_inner"; };
  Runner_InstallCrashHandlers();
  raise(signal);
}

TEST(CrashHandlerDeathTest, HeadlessCrashPrintsTheStackAndExitsWithItsOwnCode) {
  // The expected code is the signal number as eight hex digits: SIGSEGV is 11, so 0000000b.
  const std::pair<int, const char*> cases[] = {{SIGSEGV, "0000000b"}, {SIGFPE, "00000008"}, {SIGABRT, "00000006"}};
  for (auto [signal, code] : cases) {
    SCOPED_TRACE(signal);
    std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qb_crash_" +
                       std::to_string(getpid()) + "_" + std::to_string(signal);
    EXPECT_EXIT(CrashWithOutputTo(path, signal), ::testing::ExitedWithCode(kExitHeadlessCrash), "");
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::remove(path.c_str());
    // Compares the start of the text only, because the address after it varies.
    EXPECT_EQ(text.rfind("\nException detected during headless!\nBVL stack frame is!\nscr_inner\nscr_outer\n"
                         "Failing function is\nscr_inner\nException happened code=" + std::string(code) +
                             " address=0x",
                         0),
              0u)
        << text;
  }
}

}  // namespace
