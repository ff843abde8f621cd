// Shared fixture of the data-structure tests: registers the ds_* built-ins
// once, captures the consoles and the error report, and calls built-ins by
// name the way the interpreter does.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "../vm/vm_test_support.h"
#include "base/console.h"
#include "vm/rvalue.h"

// A value the test owns (released when it goes).
struct Val {
  RValue v;
  Val() { RValue_SetReal(&v, 0.0); }
  Val(double d) { RValue_SetReal(&v, d); }  // NOLINT: numbers convert
  Val(const char* s) { RValue_InitString(&v, s); }  // NOLINT
  Val(const Val& o) { RValue_Copy(&v, &o.v); }
  Val& operator=(const Val& o) {
    RValue_Assign(&v, &o.v);
    return *this;
  }
  ~Val() { RValue_Free(&v); }
  static Val Undefined() {
    Val x;
    RValue_SetUndefined(&x.v);
    return x;
  }
  static Val Int32(int32_t i) {
    Val x;
    x.v.kind = VALUE_INT32;
    x.v.v64 = 0;
    x.v.v32 = i;
    return x;
  }
  static Val Int64(int64_t i) {
    Val x;
    x.v.kind = VALUE_INT64;
    x.v.v64 = i;
    return x;
  }
  static Val Bool(bool b) {
    Val x(b ? 1.0 : 0.0);
    x.v.kind = VALUE_BOOL;
    return x;
  }
  const RValue* p() const { return &v; }
  uint32_t Kind() const { return v.kind; }
  double Num() const { return v.val; }
  std::string Str() const;  // the text of a string value, "<kind N>" otherwise
};

// Calls the built-in `name` with the arguments; the result starts as the
// number 0, as the interpreter presets it.
Val DsCall(const char* name, std::initializer_list<Val> args);
double DsNum(const char* name, std::initializer_list<Val> args);

class DsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // How often the output console has shown `text` (error reports included).
  int Errors(const char* text) const;
  CaptureConsole output;  // the output console (error reports, text-form warnings)
  CaptureConsole second;  // the second output console (grid bounds lines)

 private:
  tagIConsole* m_savedOutput = nullptr;
  tagIConsole* m_savedSecond = nullptr;
};
