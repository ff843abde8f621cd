// Process entry and the restart loop: every pass parses the command line,
// starts the subsystems, runs the main loop and shuts everything down again.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "base/timing.h"
#include "runner/command_line.h"
#include "runner/game_file.h"
#include "runner/game_options.h"
#include "runner/run_exit.h"
#include "runner/runner_services.h"
#include "runner/runner_state.h"
#include "runner/startup.h"
#include "vm/error.h"

char* g_CommandLine;
char* g_GameFilePath;
uint8_t g_RunState;
bool g_RestartRequested;
bool g_FirstPass = true;
bool g_QuitReceived;
bool g_WindowDestroyed;
bool g_GameChangePending;
char* g_ReturnGameFile;
bool g_PausedByDebugger;
bool g_StartupFailed;
RunGameState g_GameState;

namespace {

pthread_t s_mainThread;
bool s_mainThreadSet;

// --- Headless crash handling: only async-signal-safe calls below. ---

void writeText(const char* text) {
  size_t n = std::strlen(text);
  while (n > 0) {
    ssize_t w = write(STDOUT_FILENO, text, n);
    if (w <= 0) return;
    text += w;
    n -= size_t(w);
  }
}

void writeHex(uintptr_t value, int minDigits) {
  char digits[2 + 16 + 1];
  int n = 0;
  char reversed[16];
  do {
    reversed[n++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0 && n < 16);
  while (n < minDigits) reversed[n++] = '0';
  int o = 0;
  while (n > 0) digits[o++] = reversed[--n];
  digits[o] = '\0';
  writeText(digits);
}

void headlessCrash(int signal, siginfo_t* info, void*) {
  writeText("\n");
  writeText("Exception detected during headless!\n");
  writeText("BVL stack frame is!\n");
  if (g_RunnerServices.callStackNames != nullptr) {
    const char* names[64];
    int n = g_RunnerServices.callStackNames(names, 64);
    for (int i = 0; i < n && i < 64; ++i) {
      writeText(names[i] != nullptr ? names[i] : "");
      writeText("\n");
    }
  }
  if (g_RunnerServices.currentFunctionName != nullptr) {
    if (const char* current = g_RunnerServices.currentFunctionName()) {
      writeText("Failing function is\n");
      writeText(current);
      writeText("\n");
    }
  }
  // The exception code becomes the signal number, the address the fault's.
  writeText("Exception happened code=");
  writeHex(uintptr_t(unsigned(signal)), 8);
  writeText(" address=0x");
  writeHex(reinterpret_cast<uintptr_t>(info != nullptr ? info->si_addr : nullptr), 1);
  writeText("\n");
  _exit(kExitHeadlessCrash);
}

}  // namespace

void Runner_InstallCrashHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = headlessCrash;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  static const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
  for (int s : kSignals) sigaction(s, &action, nullptr);
}

namespace {

// "data.win" beside the executable becomes the game file when it opens.
void chooseBesideExecutable() {
  const char* exe = GetExecutablePath();
  const char* slash = std::strrchr(exe, '/');
  if (slash == nullptr) return;
  size_t folder = size_t(slash - exe) + 1;
  auto* path = static_cast<char*>(MemAlloc(uint32_t(folder + 9), __FILE__, __LINE__, false));
  std::memcpy(path, exe, folder);
  std::memcpy(path + folder, "data.win", 9);
  if (access(path, R_OK) == 0) {
    MemFree(g_GameFilePath);
    g_GameFilePath = path;
  } else {
    MemFree(path);
  }
}

// The absolute form of the game file path (the file need not exist).
void makeGamePathAbsolute() {
  if (g_GameFilePath == nullptr || g_GameFilePath[0] == '/' || g_GameFilePath[0] == '\0') return;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return;
  size_t n = std::strlen(cwd) + std::strlen(g_GameFilePath) + 2;
  auto* path = static_cast<char*>(MemAlloc(uint32_t(n), __FILE__, __LINE__, false));
  std::snprintf(path, n, "%s/%s", cwd, g_GameFilePath);
  MemFree(g_GameFilePath);
  g_GameFilePath = path;
}

void configureConsoles() {
  Console_SetOutputLog(g_Switches.outputLog);
  Console_SetDebugOutputLog(g_Switches.debugOutputLog);
  Console_SetHeadless(g_Switches.headless);
  Console_SetNewFormat(false);
}

// One pass of the restart loop; false when it must end the process with
// exit code 1: start-up failed, or a fatal game error ended the run.
bool runPass() {
  g_RestartRequested = false;
  g_StartupFailed = false;
  Error_ClearFatalShown();
  chooseBesideExecutable();
  ParseCommandLine(g_CommandLine);
  configureConsoles();
  g_GameOptions.showErrorDialog = true;
  Runner_ApplyErrorSettings();
  Runner_ApplyVmSwitches();
  if (g_Switches.headless) Runner_InstallCrashHandlers();
  makeGamePathAbsolute();
  InitSubsystems();
  RunnerStartup();
  // A stop signal received during start-up (or at any time) ends the run.
  while (g_RunState == 1 && !Runner_StopRequested()) {
    if (g_RunnerServices.runFrame == nullptr) {
      // No frame loop is built: the run ends after start-up.
      g_RunState = 0;
      break;
    }
    if (g_RunnerServices.pointerInputCopyToPrevious) g_RunnerServices.pointerInputCopyToPrevious();
    g_RunnerServices.runFrame();
    PumpMessages();
  }
  if (g_RunnerServices.gameEnd != nullptr) g_RunnerServices.gameEnd();
  // A fatal error the report did not end the process for (a room command,
  // the dialog's Abort) still ends it with the fatal errors' code.
  bool fatalError = g_ErrorState.fatalShown && !g_ErrorSettings.gameChangePending;
  StopIOAndSound();
  ShutdownRunner();
  if (g_RunnerServices.prepareGameChange != nullptr) g_RunnerServices.prepareGameChange();
  Runner_PerPassReset();
  g_FirstPass = false;
  if (fatalError) return false;
  return !(g_StartupFailed && !g_GameChangePending);
}

}  // namespace

void Runner_SetMainThread() {
  s_mainThread = pthread_self();
  s_mainThreadSet = true;
}

bool IsMainThread() { return s_mainThreadSet && pthread_equal(s_mainThread, pthread_self()) != 0; }

void PumpMessages() {
  if (!IsMainThread() || g_RunnerServices.pumpEvents == nullptr) return;
  if (g_RunnerServices.pumpEvents() || Runner_StopRequested()) {
    g_RunState = 0;
    g_QuitReceived = true;
  }
}

namespace {

void freeProcessState() {
  GameData_FreeOptionsIni();
  CommandLine_Free();
  MemFree(g_CommandLine);
  g_CommandLine = nullptr;
  MemFree(g_ReturnGameFile);
  g_ReturnGameFile = nullptr;
}

// A run-time error ends the process from inside the running code: the same
// ordered shutdown as the end of a pass runs first (no game end events),
// then the process exits with `code`. An error during that shutdown exits
// at once.
[[noreturn]] void exitAfterShutdown(int code) {
  static bool s_exiting = false;
  if (!s_exiting) {
    s_exiting = true;
    StopIOAndSound();
    ShutdownRunner();
    Runner_PerPassReset();
    freeProcessState();
  }
  std::fflush(nullptr);
  std::exit(code);
}

}  // namespace

void Runner_PumpFromCode() {
  PumpMessages();
  // Game code that never returns (an endless loop) cannot reach the main
  // loop's test: a stop signal ends the run from here, through the ordered
  // shutdown.
  if (Runner_StopRequested()) g_ErrorServices.exitProcess(kExitGameEnded);
}

int Runner_Main(int argc, char** argv) {
  Runner_InstallStopSignals();
  Runner_SetMainThread();
  Runner_InstallServices();
  g_ErrorServices.exitProcess = exitAfterShutdown;
  Timing_SetMessagePump(PumpMessages);
  MemFree(g_CommandLine);
  g_CommandLine = CommandLine_Join(argc, argv);
  g_FirstPass = true;
  int exitCode = 0;
  do {
    if (!runPass()) {
      exitCode = kExitGameFailed;
      break;
    }
  } while (g_RestartRequested);
  freeProcessState();
  return exitCode;
}
