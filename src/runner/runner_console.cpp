// Stand-in consoles that honour -output, -debugoutput and -headless until the
// foundation's own consoles take them over (see RunnerServices).
#include <cstdarg>
#include <cstdio>

#include "base/console.h"
#include "runner/runner_services.h"

namespace {

class LogConsole final : public tagIConsole {
 public:
  // debugLog: the console writes to the -debugoutput log, else to -output.
  void Configure(const char* logPath, bool toStdout, bool enabled) {
    m_logPath = logPath;
    m_toStdout = toStdout;
    m_enabled = enabled;
  }
  void Output(const char* format, ...) override {
    if (format == nullptr || !m_enabled) return;
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (m_toStdout) {
      std::fputs(text, stdout);
      std::fflush(stdout);
    }
    // Opened and closed per line, so a crash loses nothing already logged.
    if (m_logPath != nullptr && m_logPath[0] != '\0') {
      if (std::FILE* f = std::fopen(m_logPath, "a+")) {
        std::fputs(text, f);
        std::fclose(f);
      }
    }
  }

 private:
  const char* m_logPath = nullptr;
  bool m_toStdout = true;
  bool m_enabled = true;
};

LogConsole s_output;
LogConsole s_second;
LogConsole s_startup;

}  // namespace

void Console_ConfigureFallback(const char* outputLog, const char* debugLog, bool headless) {
  bool toStdout = !headless;
  bool hasDebugLog = debugLog != nullptr && debugLog[0] != '\0';
  s_output.Configure(debugLog, toStdout, true);
  s_second.Configure(outputLog, toStdout, true);
  // Start-up lines appear only with -debugoutput, then like the output console's.
  s_startup.Configure(debugLog, toStdout, hasDebugLog);
  g_OutputConsole = &s_output;
  g_SecondOutputConsole = &s_second;
  g_StartupConsole = &s_startup;
}
