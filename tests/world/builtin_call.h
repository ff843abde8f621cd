// Calls a registered built-in by name with number arguments, as the
// interpreter would (self and other null, the result preset to 0).
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

// While alive, non-fatal errors only print "ERROR!!! :: text" on the console
// (no dialog, no message box).
class QuietErrors {
 public:
  QuietErrors() : saved_(g_ErrorSettings) {
    g_ErrorSettings.dialogsEnabled = false;
    g_ErrorSettings.noMessageBoxes = true;
  }
  ~QuietErrors() { g_ErrorSettings = saved_; }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  ErrorSettings saved_;
};

inline RValue CallBuiltin(const char* name, const std::vector<double>& numbers) {
  RValue result;
  RValue_SetReal(&result, 0);
  int id = -1;
  EXPECT_TRUE(Function_Find(name, &id)) << name << " is not registered";
  if (id < 0) return result;
  const char* rowName;
  BuiltinFunction handler = nullptr;
  int count;
  Function_GetInfo(id, &rowName, &handler, &count);
  std::vector<RValue> args(numbers.size() + 1);
  for (size_t i = 0; i < numbers.size(); ++i) RValue_SetReal(&args[i], numbers[i]);
  handler(&result, nullptr, nullptr, int(numbers.size()), args.data());
  return result;
}
