/*
 * Calls built-ins by name and puts the global state of the runtime into a known condition around
 * each test. SetUp saves both console pointers before redirecting them to the fixture's captures,
 * and TearDown puts them back after its own cleanup. DsNum builds on DsCall and adds a check of
 * the result's kind.
 */
#include "ds_test_support.h"

#include <cstdlib>
#include <cstring>

#include "data/ds_builtins.h"
#include "data/ds_compare.h"
#include "data/ds_ids.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/value_text.h"

namespace {
// Lives outside the fixture because gtest builds a new fixture object for each test.
bool g_Registered = false;
void noop() {}
void noopInt(int) {}
}  // namespace

std::string Val::Str() const {
  if (RValue_Kind(&v) == VALUE_STRING) {
    const char* t = RValue_GetText(&v);
    return t ? t : "";
  }
  return "<kind " + std::to_string(v.kind) + ">";
}

Val DsCall(const char* name, std::initializer_list<Val> args) {
  int id = -1;
  // ASSERT_TRUE would not compile in a function that returns a value, so the failure is recorded
  // and the id tested below.
  EXPECT_TRUE(Function_Find(name, &id)) << name;
  Val result;
  if (id < 0) return result;
  const char* fname = nullptr;
  BuiltinFunction handler = nullptr;
  int count = 0;
  Function_GetInfo(id, &fname, &handler, &count);
  std::vector<RValue> argv(args.size());
  size_t i = 0;
  // The handler works on copies, which are released after the scratch scope has closed.
  for (const Val& a : args) RValue_Copy(&argv[i++], &a.v);
  {
    ArgScratchScope scratch;
    handler(&result.v, nullptr, nullptr, static_cast<int>(argv.size()), argv.data());
  }
  for (RValue& a : argv) RValue_Free(&a);
  return result;
}

double DsNum(const char* name, std::initializer_list<Val> args) {
  Val r = DsCall(name, args);
  EXPECT_EQ(RValue_Kind(&r.v), static_cast<uint32_t>(VALUE_REAL)) << name;
  return r.v.val;
}

void DsTest::SetUp() {
  if (!g_Registered) {
    Ds_RegisterBuiltins();
    g_Registered = true;
  }
  m_savedOutput = g_OutputConsole;
  m_savedSecond = g_SecondOutputConsole;
  g_OutputConsole = &output;
  g_SecondOutputConsole = &second;
  g_ErrorSettings.noMessageBoxes = true;
  g_ErrorSettings.dialogsEnabled = false;
  g_ErrorServices.setRoomRequest = noopInt;
  g_ErrorServices.postQuit = noop;
  Error_ClearFatalShown();
  Ds_FreeAll();
  DsGrid_SelectAccessors(true);
  Ds_SetPrecision(1e-8);
  output.text.clear();
  second.text.clear();
}

void DsTest::TearDown() {
  Ds_FreeAll();
  Error_ClearFatalShown();
  Error_Free();
  g_OutputConsole = m_savedOutput;
  g_SecondOutputConsole = m_savedSecond;
}

int DsTest::Errors(const char* text) const {
  std::string needle = text;
  int n = 0;
  // Restarting at p + 1 also counts overlapping matches: "aa" occurs twice in "aaa".
  for (size_t p = output.text.find(needle); p != std::string::npos; p = output.text.find(needle, p + 1)) ++n;
  return n;
}
