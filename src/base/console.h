// All log output goes through console objects with one printf-style Output.
#pragma once

struct tagIConsole {
  virtual ~tagIConsole() = default;
  virtual bool Unused(int, int) { return true; }
  virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// The output console (debug-log flag set: also appended to -debugoutput).
extern tagIConsole* g_OutputConsole;
// The second output console (flag clear: also appended to -output).
extern tagIConsole* g_SecondOutputConsole;
// The start-up console: discards its lines unless -debugoutput was given.
extern tagIConsole* g_StartupConsole;
