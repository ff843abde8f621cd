// gamepack refuses undeclared variables that carry a built-in variable's
// name, from its own copy of the names: the copy must be the runner's table,
// row for row, or a renamed or added built-in would slip past the check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gamepack/builtin_variables.h"
#include "runner/runner_services.h"
#include "test_console.h"
#include "vm/builtin_variables.h"

namespace {

TEST(BuiltinVariableNamesTest, GamepacksCopyIsTheRunnersTable) {
  ConsoleCapture console;
  g_RunnerServices = RunnerServices{};
  Runner_InstallServices();
  Variable_BuiltIn_Init();
  std::vector<std::string> runner;
  for (int32_t i = 0; i < BuiltinVariable_Count(); ++i) runner.emplace_back(BuiltinVariable_GetName(i));
  BuiltinVariable_Free();
  g_RunnerServices = RunnerServices{};
  const std::vector<std::string> gamepack(gamepack::BuiltinVariableNames().begin(),
                                          gamepack::BuiltinVariableNames().end());
  EXPECT_EQ(gamepack, runner) << "tools/gamepack/gamepack/builtin_variables.cpp lists the names "
                                 "`builtins --variables` prints";
}

}  // namespace
