// Captures what the runner writes to its consoles during one test.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/console.h"
#include "../support/capture_console.h"

// Points all three consoles at captures for the scope.
class ConsoleCapture {
 public:
  ConsoleCapture()
      : m_output(g_OutputConsole), m_second(g_SecondOutputConsole), m_startup(g_StartupConsole) {
    g_OutputConsole = &output;
    g_SecondOutputConsole = &output;
    g_StartupConsole = &startup;
  }
  ~ConsoleCapture() {
    g_OutputConsole = m_output;
    g_SecondOutputConsole = m_second;
    g_StartupConsole = m_startup;
  }
  CaptureConsole output;
  CaptureConsole startup;

 private:
  tagIConsole* m_output;
  tagIConsole* m_second;
  tagIConsole* m_startup;
};
