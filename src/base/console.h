// All log output goes through console objects with one printf-style Output.
#pragma once

struct tagIConsole {
  virtual ~tagIConsole() = default;
  virtual bool Unused(int, int) { return true; }
  virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// Writes a line (cut at 4096 characters) to standard output unless headless,
// and appends it to the -debugoutput log (debug-log flag set) or the -output
// log (flag clear) when that log was named. Usable from any thread.
class TConsole final : public tagIConsole {
 public:
  constexpr explicit TConsole(bool debugLog) : m_debugLog(debugLog) {}
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));

 private:
  bool m_debugLog;
};

// Discards every line.
class DummyConsole final : public tagIConsole {
 public:
  constexpr DummyConsole() = default;
  void Output(const char*, ...) override {}
};

// The output console (debug-log flag set: also appended to -debugoutput).
extern tagIConsole* g_OutputConsole;
// The second output console (flag clear: also appended to -output).
extern tagIConsole* g_SecondOutputConsole;
// The start-up console: discards its lines unless -debugoutput was given,
// then writes them as the output console does.
extern tagIConsole* g_StartupConsole;

// Settings the runner core sets from the command line and at start-up. A
// path is copied; null or empty clears it. A path that does not fit the
// 4096-byte limit is refused (the log stays off) with a line on standard error.
void Console_SetOutputLog(const char* path);       // -output
void Console_SetDebugOutputLog(const char* path);  // -debugoutput; also turns the start-up console on
void Console_SetHeadless(bool headless);           // -headless: nothing on standard output
bool Console_IsHeadless();
// Games of layer-format version 2 and up: line ends are folded to "\n".
void Console_SetNewFormat(bool newFormat);
// Set at start-up when the remote debugger interface is active and the game
// is not new-format: every line is handed to the capture hook as well.
void Console_SetDebuggerCapture(bool capture);
// The debugger's capture of console text (its Debug_CaptureOutput); none
// until the debugger installs it. Null removes it.
using ConsoleCaptureHook = void (*)(const char* text);
void Console_SetCaptureHook(ConsoleCaptureHook hook);
ConsoleCaptureHook Console_GetCaptureHook();

// Error callback of the skeletal animation runtime.
void SpineErrorHandler(const char* text);
// Shutdown step of this module; there is nothing to release.
void Base_Shutdown();
