// The runner's own service table wired to the landed subsystems: the real
// registration functions run in InitBVLFunctions in their family order.
#include <gtest/gtest.h>

#include "runner/runner_services.h"
#include "runner/startup.h"
#include "test_console.h"
#include "vm/builtin_variables.h"
#include "vm/function_table.h"

namespace {

TEST(RunnerWiringTest, BuiltinFamiliesRegisterInTheirOrder) {
  ConsoleCapture console;
  g_RunnerServices = RunnerServices{};
  Runner_InstallServices();
  Function_Clear();
  InitBVLFunctions();
  // Math, File, DS, Buffers and Shaders (vertex formats) come in this order.
  const char* const names[] = {"sqrt", "file_text_open_read", "ds_map_create", "buffer_create", "vertex_format_begin"};
  int previous = -1;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    int id = -1;
    ASSERT_TRUE(Function_Find(name, &id));
    EXPECT_GT(id, previous);
    previous = id;
  }
  Function_Clear();
  GameData_ClearChunkReaders();
  g_RunnerServices = RunnerServices{};
}

// The three row sets the runner wires give the complete table: ids 0..85
// instance rows, the boundary, 86..203 global rows, 204..209 platform rows.
// Each range's own order is checked beside its rows; this checks they meet.
TEST(RunnerWiringTest, BuiltinVariableTableHoldsEveryRowInItsPlace) {
  ConsoleCapture console;
  g_RunnerServices = RunnerServices{};
  Runner_InstallServices();
  g_RunnerServices.variableBuiltInInit();
  EXPECT_EQ(BuiltinVariable_Count(), 210);
  EXPECT_EQ(BuiltinVariable_GlobalBoundary(), BUILTIN_VARIABLE_INSTANCE_ROWS);
  const struct {
    const char* name;
    int32_t id;
  } edges[] = {
      {"x", 0},          {"layer", 85},   {"argument_relative", 86}, {"font_texture_page_size", 203},
      {"os_type", 204},  {"browser_height", 209},
  };
  for (const auto& edge : edges) {
    SCOPED_TRACE(edge.name);
    EXPECT_EQ(BuiltinVariable_Find(edge.name), edge.id);
  }
  for (int32_t id = 0; id < BuiltinVariable_Count(); ++id) {
    SCOPED_TRACE(id);
    const BuiltinVariableEntry* row = BuiltinVariable_Row(id);
    ASSERT_NE(row, nullptr);
    EXPECT_NE(row->getter, nullptr);
    EXPECT_EQ(BuiltinVariable_Find(row->name), id);  // no name registered twice
  }
  BuiltinVariable_Free();
  g_RunnerServices = RunnerServices{};
}

}  // namespace
