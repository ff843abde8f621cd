// Calls file built-ins by name inside the throw-away world of the sandbox
// tests, with run-time errors printed to the recording console.
#pragma once
#include <initializer_list>
#include <string>

#include "../base/sandbox_env.h"
#include "filefn/file_functions.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

// One argument of a built-in call. The implicit constructors let a braced list mix numbers,
// strings and nullptr.
struct TestArg {
  TestArg(double n) : isString(false), number(n) {}  // NOLINT: implicit on purpose
  // The literal 0 converts equally well to double and to a null const char*, so without an exact
  // int match a call such as {id, 0} would be ambiguous.
  TestArg(int n) : isString(false), number(n) {}     // NOLINT
  TestArg(const char* t) : isString(true), isNull(t == nullptr), text(t != nullptr ? t : "") {}  // NOLINT
  TestArg(const std::string& t) : isString(true), text(t) {}  // NOLINT
  bool isString;
  // Keeps nullptr apart from an empty string, as text is empty for both.
  bool isNull = false;
  double number = 0;
  std::string text;
};

// What a call gave back.
struct TestResult {
  bool isString = false;
  // False for a string value that carries no text, which str shows as "<no text>".
  bool hasText = false;
  double number = 0;
  std::string text;
};

// Gives each test a freshly filled function table and silent error settings, and puts the previous
// settings back afterwards.
class FileFnTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    m_settings = g_ErrorSettings;
    g_ErrorSettings.dialogsEnabled = false;
    g_ErrorSettings.noMessageBoxes = true;
    Error_ClearFatalShown();
    // Clearing before registering leaves no entries from an earlier test in the table.
    Function_Clear();
    InitFileFunctions();
  }
  void TearDown() override {
    FileFunctions_Shutdown();
    Function_Clear();
    Error_ClearFatalShown();
    Error_Free();
    g_ErrorSettings = m_settings;
    SandboxTest::TearDown();
  }

  // Finds the handler by name, builds its argument values, runs it and copies the result out. At
  // most eight arguments fit in values.
  TestResult call(const char* name, std::initializer_list<TestArg> args = {}) {
    int id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    const char* found = nullptr;
    BuiltinFunction handler = nullptr;
    int count = 0;
    Function_GetInfo(id, &found, &handler, &count);
    RValue values[8];
    int n = 0;
    for (const TestArg& a : args) {
      if (!a.isString) {
        RValue_SetReal(&values[n], a.number);
      } else if (a.isNull) {
        // A null string is a value of string kind with no string object behind it, unlike an empty
        // text, which goes through RValue_InitString.
        values[n].pRefString = nullptr;
        values[n].flags = 0;
        values[n].kind = VALUE_STRING;
      } else {
        RValue_InitString(&values[n], a.text.c_str());
      }
      ++n;
    }
    RValue result;
    RValue_SetReal(&result, 0);
    g_CurrentFunctionName = name;
    {
      ArgScratchScope scratch;
      handler(&result, nullptr, nullptr, n, values);
    }
    TestResult out;
    if (RValue_Kind(&result) == VALUE_STRING) {
      out.isString = true;
      out.hasText = result.pRefString != nullptr && result.pRefString->m_text != nullptr;
      // Copied before the release below, so the returned TestResult owns its text.
      if (out.hasText) out.text = result.pRefString->m_text;
    } else {
      out.number = result.val;
    }
    RValue_Release(&result);
    for (int i = 0; i < n; ++i) RValue_Release(&values[i]);
    return out;
  }
  // Does not check the kind: a string result reads as 0 here, whereas str fails the test on a
  // number.
  double num(const char* name, std::initializer_list<TestArg> args = {}) { return call(name, args).number; }
  std::string str(const char* name, std::initializer_list<TestArg> args = {}) {
    TestResult r = call(name, args);
    EXPECT_TRUE(r.isString) << name;
    return r.hasText ? r.text : "<no text>";
  }

 private:
  ErrorSettings m_settings{};
};
