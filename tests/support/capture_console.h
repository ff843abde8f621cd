// A console that keeps every line it is given, for tests that check what the
// code under test prints. Header-only so every test executable can use it.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/console.h"

class CaptureConsole final : public tagIConsole {
 public:
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    lines += text;
  }
  std::string lines;
};
