#include "runner/run_exit.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

volatile sig_atomic_t s_stopRequested = 0;

void onStopSignal(int) { s_stopRequested = 1; }

// Installed while the program is still being initialised, long before
// main: the libraries and the static tables of a sanitizer build take a
// good part of a second to come up, and a signal in that time must not be
// lost either. Runner_Main installs them again (a no-op by then).
__attribute__((constructor(101))) void installEarly() { Runner_InstallStopSignals(); }

}  // namespace

void Runner_InstallStopSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onStopSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool Runner_StopRequested() { return s_stopRequested != 0; }

void Runner_ExplainMissingGame(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    std::fprintf(stderr,
                 "runner: no game to play. Usage: runner -game FILE [-headless] [-noaudio] [-output LOG] "
                 "[-debugoutput LOG] ... (or a data.win beside the runner); see \"Running a game\" in "
                 "README.md\n");
    std::fflush(stderr);
    return;
  }
  const char* why = nullptr;
  struct stat st;
  if (stat(path, &st) != 0) {
    why = errno == ENOENT ? "no such file" : std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    why = "is a folder";
  } else if (!S_ISREG(st.st_mode)) {
    why = "is not a regular file";
  } else if (st.st_size == 0) {
    why = "is empty";
  } else if (access(path, R_OK) != 0) {
    why = "cannot be read";
  } else {
    why = "cannot be loaded";
  }
  std::fprintf(stderr, "runner: cannot play %s: %s\n", path, why);
  std::fflush(stderr);
}
