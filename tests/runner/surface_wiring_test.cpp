// Start-up wiring of surfaces and the window's drawing side: the views reach
// the real display, the camera step enables the application surface and
// registers the surface and window built-ins, and the game's header gives
// the keep-aspect option and the windowed client size.
#include <gtest/gtest.h>

#include <cstring>

#include "base/mem_alloc.h"
#include "gamepack/game_builder.h"
#include "graphics/surface.h"
#include "graphics/window_mapping.h"
#include "render/device.h"
#include "runner/game_file.h"
#include "runner/game_header.h"
#include "runner/game_options.h"
#include "runner/runner_services.h"
#include "loaded_game.h"
#include "test_console.h"
#include "vm/constants.h"
#include "vm/function_table.h"
#include "world/views.h"

namespace {

class SurfaceWiring : public LoadedGameTest {
 protected:
  void SetUp() override {
    LoadedGameTest::SetUp();
    g_AppSurface = AppSurfaceState();
    GR_WindowMapping_ResetAll();
  }
  void TearDown() override {
    LoadedGameTest::TearDown();
    Views_SetDisplay(nullptr);
    g_AppSurface = AppSurfaceState();
    GR_WindowMapping_ResetAll();
  }
};

TEST_F(SurfaceWiring, ViewsReachTheApplicationSurfaceAndTheMappings) {
  g_AppSurface.width = 77;
  g_AppSurface.height = 33;
  EXPECT_EQ(Views_Display().AppSurfaceWidth(), 77);
  EXPECT_EQ(Views_Display().AppSurfaceHeight(), 33);
  RoomView view;
  view.visible = true;
  Views_Display().SetViewMapping(2, view);
  EXPECT_TRUE(g_ViewMappings[2].active);
  EXPECT_EQ(g_ViewMappings[2].portWidth, 640);
  Views_Display().ClearViewMapping(2);
  EXPECT_EQ(ViewMappingCount, 0);
}

// The camera step (before the game data) enables the application surface,
// whose switches the platform family registers; the surface and window rows
// come with the graphics family.
TEST_F(SurfaceWiring, CameraStepEnablesTheApplicationSurfaceAndTheGraphicsFamilyRegistersSurfaces) {
  ASSERT_NE(g_RunnerServices.initCameraFunctions, nullptr);
  g_RunnerServices.initCameraFunctions();
  EXPECT_TRUE(g_AppSurface.enabled);
  EXPECT_TRUE(g_AppSurface.inUse);
  int id;
  EXPECT_FALSE(Function_Find("application_surface_enable", &id)) << "a row of the platform family";
  ASSERT_NE(g_RunnerServices.registerFamily.platform, nullptr);
  g_RunnerServices.registerFamily.platform();
  EXPECT_TRUE(Function_Find("application_surface_enable", &id));
  EXPECT_FALSE(Function_Find("surface_create", &id)) << "registered before the graphics family";
  ASSERT_NE(g_RunnerServices.registerFamily.graphic, nullptr);
  g_RunnerServices.registerFamily.graphic();
  for (const char* name : {"surface_create", "draw_surface_ext", "surface_getpixel_ext", "window_get_caption",
                           "window_views_mouse_get_x", "display_reset", "draw_self"}) {
    EXPECT_TRUE(Function_Find(name, &id)) << name;
  }
}

TEST_F(SurfaceWiring, HeaderGivesKeepAspectAndTheClientSize) {
  gamepack::GameBuilder g;
  g.Header().roomOrder = {0};
  g.Header().windowWidth = 320;
  g.Header().windowHeight = 200;
  g.Header().flags = DISPLAY_KEEP_ASPECT;
  ASSERT_TRUE(Load(g.Build())) << console.output.lines;
  EXPECT_TRUE(g_AppSurface.keepAspect);
  EXPECT_EQ(GR_Window_GetWidth(), 320);
  EXPECT_EQ(GR_Window_GetHeight(), 200);
}

}  // namespace
