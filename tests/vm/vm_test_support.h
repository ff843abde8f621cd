// Shared fakes of the vm tests: a console that keeps its output, fake runner
// services that record what the error report asks of them, and an in-memory
// value stream.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/console.h"
#include "vm/error.h"
#include "vm/value_serialise.h"
#include "../support/memory_value_stream.h"

class CaptureConsole : public tagIConsole {
 public:
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    char buf[65536];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    text += buf;
  }
  std::string text;
};

// What the fake services saw.
struct ErrorRecord {
  std::vector<int> exitCodes;
  std::vector<int> roomRequests;
  int endGameCalls = 0;
  int postQuitCalls = 0;
  int clearInputCalls = 0;
  int beforeDialogCalls = 0;
  std::string fatalMessage;
};
extern ErrorRecord g_ErrorRecord;

class FakeDialog : public IErrorDialog {
 public:
  bool Run(const char* text, bool allowIgnore) override {
    texts.push_back(text);
    allowIgnores.push_back(allowIgnore);
    return abortAnswer;
  }
  bool abortAnswer = false;
  std::vector<std::string> texts;
  std::vector<bool> allowIgnores;
};

// Installs the fakes: errors print to a captured console, never open a
// dialog unless a test enables one, and "exit" is recorded instead.
class VmErrorFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  CaptureConsole console;
  FakeDialog dialog;

 private:
  tagIConsole* m_savedConsole = nullptr;
  ErrorServices m_savedServices{};
  ErrorSettings m_savedSettings{};
};


// Runs a command and returns its standard output ("" when it fails).
std::string RunCommand(const std::string& command);
bool HaveTool(const char* name);
