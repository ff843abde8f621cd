#include "base/console.h"

#include <cstdarg>
#include <cstdio>

namespace {

class PlainConsole final : public tagIConsole {
 public:
  explicit PlainConsole(bool silent) : m_silent(silent) {}
  void Output(const char* format, ...) override {
    if (format == nullptr || m_silent) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
  }

 private:
  bool m_silent;
};

PlainConsole s_output(false);
PlainConsole s_second(false);
PlainConsole s_startup(true);

}  // namespace

tagIConsole* g_OutputConsole = &s_output;
tagIConsole* g_SecondOutputConsole = &s_second;
tagIConsole* g_StartupConsole = &s_startup;
