// The runner's own service table wired to the landed subsystems: the real
// registration functions run in InitBVLFunctions in their family order.
#include <gtest/gtest.h>

#include "runner/runner_services.h"
#include "runner/startup.h"
#include "test_console.h"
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

}  // namespace
