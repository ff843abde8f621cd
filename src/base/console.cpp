#include "base/console.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/file_sandbox.h"

namespace {

constexpr size_t kMaxLine = 4096;  // characters of one formatted line
constexpr size_t kMaxPath = 4096;  // bytes of a log path, with its NUL

std::atomic<bool> s_headless{false};
std::atomic<bool> s_newFormat{false};
std::atomic<bool> s_capture{false};
std::atomic<ConsoleCaptureHook> s_captureHook{nullptr};

// Paths live in fixed buffers: Output must not allocate, because the
// allocator itself writes through the consoles while holding its lock.
std::mutex s_pathLock;
char s_outputLog[kMaxPath] = "";
char s_debugOutputLog[kMaxPath] = "";

void setPath(char* slot, const char* path, const char* option) {
  std::lock_guard<std::mutex> hold(s_pathLock);
  if (path == nullptr || *path == '\0') {
    slot[0] = '\0';
    return;
  }
  size_t n = std::strlen(path);
  if (n >= kMaxPath) {
    slot[0] = '\0';
    std::fprintf(stderr, "%s: log path too long (%zu bytes), log off\n", option, n);
    return;
  }
  std::memcpy(slot, path, n + 1);
}

// Copies the log path for this console into `out`; false when none is named.
bool logPath(bool debugLog, char* out) {
  std::lock_guard<std::mutex> hold(s_pathLock);
  const char* slot = debugLog ? s_debugOutputLog : s_outputLog;
  if (slot[0] == '\0') return false;
  std::memcpy(out, slot, std::strlen(slot) + 1);
  return true;
}

// Opens a log file for appending. The log paths come from the command line,
// not from game code, so they are used as given (UTF-8), without resolution.
FILE* openLogForAppend(const char* path) { return LoadSave_fopen(path, "a+"); }

// Appends one line; a log that cannot be opened is skipped.
void appendToLog(const char* path, const char* text) {
  FILE* file = openLogForAppend(path);
  if (file == nullptr) return;
  std::fputs(text, file);
  std::fclose(file);
}

// Folds every "\r\n" and every "\n\r" into one "\n", in place.
void foldLineEnds(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    if ((in[0] == '\r' && in[1] == '\n') || (in[0] == '\n' && in[1] == '\r')) {
      *out++ = '\n';
      ++in;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
}

// The consoles are built at compile time and never destroyed, so lines
// written before main or from other objects' destructors at exit still work.
template <class T>
union Lasting {
  T console;
  template <class... Args>
  constexpr explicit Lasting(Args... args) : console(args...) {}
  ~Lasting() {}
};
constinit Lasting<DummyConsole> s_startupDummy;
constinit Lasting<TConsole> s_output(true);
constinit Lasting<TConsole> s_second(false);
constinit Lasting<TConsole> s_startupLogging(true);

}  // namespace

tagIConsole* g_OutputConsole = &s_output.console;
tagIConsole* g_SecondOutputConsole = &s_second.console;
tagIConsole* g_StartupConsole = &s_startupDummy.console;

void TConsole::Output(const char* format, ...) {
  if (format == nullptr) return;
  bool headless = s_headless.load(std::memory_order_relaxed);
  bool newFormat = s_newFormat.load(std::memory_order_relaxed);
  va_list args;
  va_start(args, format);
  if (!newFormat && !headless) {
    va_list direct;
    va_copy(direct, args);
    std::vfprintf(stdout, format, direct);
    va_end(direct);
  }
  // A buffer of this call's own: consoles are used from every thread.
  char text[kMaxLine + 1];
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);

  if (s_capture.load(std::memory_order_relaxed)) {
    if (ConsoleCaptureHook capture = s_captureHook.load(std::memory_order_acquire)) capture(text);
  }
  char path[kMaxPath];
  if (logPath(m_debugLog, path)) appendToLog(path, text);
  if (newFormat && !headless) {
    foldLineEnds(text);
    std::fputs(text, stdout);
  }
  std::fflush(stdout);
}

void Console_SetOutputLog(const char* path) { setPath(s_outputLog, path, "-output"); }

void Console_SetDebugOutputLog(const char* path) {
  setPath(s_debugOutputLog, path, "-debugoutput");
  bool on = path != nullptr && *path != '\0';
  g_StartupConsole = on ? static_cast<tagIConsole*>(&s_startupLogging.console) : &s_startupDummy.console;
}

void Console_SetHeadless(bool headless) { s_headless.store(headless); }
bool Console_IsHeadless() { return s_headless.load(std::memory_order_relaxed); }
void Console_SetNewFormat(bool newFormat) { s_newFormat.store(newFormat); }
void Console_SetDebuggerCapture(bool capture) { s_capture.store(capture); }
void Console_SetCaptureHook(ConsoleCaptureHook hook) { s_captureHook.store(hook, std::memory_order_release); }
ConsoleCaptureHook Console_GetCaptureHook() { return s_captureHook.load(std::memory_order_acquire); }

void SpineErrorHandler(const char* text) { g_OutputConsole->Output("Spine Error:%s\n", text); }

void Base_Shutdown() {}
