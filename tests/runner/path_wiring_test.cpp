// The real start-up installs what paths and time lines offer: the chunk
// readers, the table clearing and preparing steps, the phases' hooks, the
// path interface graphics' draw_path reaches, and the three built-ins.
#include <gtest/gtest.h>

#include <vector>

#include "graphics/path_draw_hooks.h"
#include "runner/runner_services.h"
#include "runner/startup.h"
#include "test_console.h"
#include "vm/function_table.h"
#include "world/path.h"
#include "world/timeline.h"
#include "world/world_phases.h"

namespace {

std::vector<std::pair<float, float>> s_vertices;

TEST(PathWiringTest, StartUpInstallsTheTablesHooksAndBuiltins) {
  ConsoleCapture console;
  g_RunnerServices = RunnerServices{};
  g_WorldPhaseHooks = WorldPhaseHooks{};
  g_GraphicsPathHooks = GraphicsPathHooks{};
  Runner_InstallServices();
  const RunnerServices& s = g_RunnerServices;
  ASSERT_NE(s.pathClear, nullptr);
  ASSERT_NE(s.timeLinePrepare, nullptr);
  EXPECT_TRUE(s.timeLinePrepare());
  const WorldPhaseHooks& h = g_WorldPhaseHooks;
  ASSERT_TRUE(h.timeLineMomentCount && h.timeLineMomentTime && h.timeLinePerformMoment && h.pathStep);
  const GraphicsPathHooks& g = g_GraphicsPathHooks;
  ASSERT_TRUE(g.pathExists && g.pathData && g.pathDraw);

  // The hooks reach the tables: a path added here is what draw_path finds
  // and draws, a time line's moments are what the phase counts.
  s.pathClear();
  EXPECT_FALSE(g.pathExists(0));
  const int32_t id = Path_Add();
  Path_Get(id)->AddPoint(0, 0, 100);
  Path_Get(id)->AddPoint(8, 0, 100);
  EXPECT_TRUE(g.pathExists(id));
  EXPECT_EQ(g.pathData(id), Path_Get(id));
  g_PathPrimitives.begin = [](int32_t, int32_t) { s_vertices.clear(); };
  g_PathPrimitives.vertex = [](float x, float y) { s_vertices.emplace_back(x, y); };
  g_PathPrimitives.end = [] {};
  g.pathDraw(g.pathData(id), 10, 20, false);
  // A new path is closed: there and back, 16 pixels in 4 segments.
  EXPECT_EQ(s_vertices, (std::vector<std::pair<float, float>>{{10, 20}, {14, 20}, {18, 20}, {14, 20}, {10, 20}}));
  g_PathPrimitives = {};
  const int32_t t = TimeLine_Add();
  TimeLine_Get(t)->AddMomentScript(7, 0);
  EXPECT_EQ(h.timeLineMomentCount(t), 1);
  EXPECT_EQ(h.timeLineMomentTime(t, 0), 7);

  // The Game family registers motion_add, path_start and path_end.
  Function_Clear();
  InitBVLFunctions();
  for (const char* name : {"motion_add", "path_start", "path_end"}) {
    int index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
  }
  Function_Clear();
  GameData_ClearChunkReaders();
  Path_FreeAll();
  TimeLine_FreeAll();
  g_RunnerServices = RunnerServices{};
}

}  // namespace
