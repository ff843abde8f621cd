// The runner's own service table wired to the landed subsystems: the real
// registration functions run in InitBVLFunctions in their family order.
#include <gtest/gtest.h>

#include <string>

#include "data/ds_ids.h"
#include "runner/command_line.h"
#include "runner/game_header.h"
#include "runner/runner_services.h"
#include "runner/runner_state.h"
#include "runner/startup.h"
#include "test_console.h"
#include "services/async_requests.h"
#include "vm/builtin_variables.h"
#include "vm/dll_calls.h"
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

// Several registrars share a label: they run after it in their order, and
// an empty entry is skipped. The script-object registrar stands in for an
// empty platform registrar; a built platform registrar calls it itself.
TEST(RunnerWiringTest, RegistrarsOfOneLabelRunInTheirOrder) {
#define MARK(name) [] { g_StartupConsole->Output("[" name "]"); }
  const std::string common =
      "HighScore..Game..Math..Graphic..Action..File..Resource..Interaction..3D..[matrices][d3d]Particle..Misc.."
      "DS..Sound..Physics..Gamepad..Buffers..[buffers][vertexBuffers]Networking..Shaders..[shaders]"
      "[vertexFormats][steam][push]Quob..";
  const struct {
    bool platformBuilt;
    const char* quob;
  } cases[] = {
      {false, "[js][win8][layers]Fini\n"},
      {true, "[platform][win8][layers]Fini\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platformBuilt);
    ConsoleCapture console;
    g_RunnerServices = RunnerServices{};
    BuiltinRegistrars& r = g_RunnerServices.registerFamily;
    r.matricesAndLights = MARK("matrices");
    r.d3d = MARK("d3d");
    r.buffers = MARK("buffers");
    r.vertexBuffers = MARK("vertexBuffers");
    r.shaders = MARK("shaders");
    r.vertexFormats = MARK("vertexFormats");
    r.steam = MARK("steam");
    r.push = MARK("push");
    if (c.platformBuilt) r.platform = MARK("platform");
    r.win8 = MARK("win8");
    r.layers = MARK("layers");
    r.js = MARK("js");
    InitBVLFunctions();
    EXPECT_EQ(console.startup.lines, common + c.quob);
  }
#undef MARK
  g_RunnerServices = RunnerServices{};
}

// Steam mode (the header's, or a game launched by another game) leaves the
// external_* built-ins out; -ext on the command line makes every external
// call return 0; a library's RegisterCallbacks gets the real four routines.
TEST(RunnerWiringTest, ExternalCallsFollowSteamModeAndTheExtSwitch) {
  ConsoleCapture console;
  g_RunnerServices = RunnerServices{};
  Runner_InstallServices();
  const struct {
    const char* line;
    bool headerSteam, launched;
    bool registered, disabled;
  } cases[] = {
      {"runner", false, false, true, false},
      {"runner -ext", false, false, true, true},
      {"runner", true, false, false, false},
      {"runner", false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.line << " steam " << c.headerSteam << " launched " << c.launched);
    ParseCommandLine(c.line);
    g_GameHeader.steamMode = c.headerSteam;
    g_GameChangePending = c.launched;
    Function_Clear();
    InitBVLFunctions();
    int id = -1;
    EXPECT_EQ(Function_Find("external_call", &id), c.registered);
    EXPECT_EQ(g_ExternalCallsDisabled, c.disabled);
  }
  EXPECT_EQ(g_DllCallbackHooks.postMapEvent, reinterpret_cast<void*>(&Async_PostMapEvent));
  EXPECT_EQ(g_DllCallbackHooks.mapAddString, reinterpret_cast<void*>(&DsMap_AddStringDirect));
  ParseCommandLine(nullptr);
  CommandLine_Free();
  g_GameHeader.steamMode = false;
  g_GameChangePending = false;
  g_ExternalCallsDisabled = false;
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
