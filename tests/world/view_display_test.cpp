// The views' real display under the offscreen driver: what is drawn into
// the application surface reaches the window letterboxed, and the views'
// update records the mappings that turn window points into room points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../graphics/graphics_core_fixture.h"
#include "base/mem_alloc.h"
#include "graphics/draw_quad.h"
#include "graphics/graphics_start.h"
#include "graphics/surface.h"
#include "graphics/texture_page.h"
#include "graphics/window_mapping.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/vertex_batch.h"
#include "world/view_display.h"
#include "world/views.h"
#include "../support/oracle.h"

namespace {

// Side of the square area drawn to. The 32 x 16 surface fits it at twice its size.
constexpr int kWindow = 64;

// Stands in for the room with views that the tests can edit directly. View returns pointers into
// the array itself, so changes to room_.views are seen by the next Room_UpdateViews.
class OneViewRoom : public IViewRoom {
 public:
  bool HasRoom() override { return true; }
  int32_t Width() override { return 1000; }
  int32_t Height() override { return 1000; }
  bool ViewsEnabled() override { return true; }
  RoomView* View(int index) override { return index >= 0 && index < ROOM_VIEW_COUNT ? &views[index] : nullptr; }
  RoomView views[ROOM_VIEW_COUNT];
};

class ViewDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
    ViewDisplay_Install();
    Views_SetRoom(&room_);
    // Surfaces and window mappings are global, so they are cleared before the application surface
    // is initialised, and again in TearDown.
    GR_Surface_ResetAll();
    GR_WindowMapping_ResetAll();
    GR_AppSurface_Init();
    g_AppSurface.keepAspect = true;
    dir_ = ScratchDir();
  }
  void TearDown() override {
    GR_Surface_FreeAll();
    GR_Surface_ResetAll();
    GR_WindowMapping_ResetAll();
    // room_ dies with the fixture, so the global pointer to it has to be dropped here.
    Views_SetRoom(nullptr);
    Views_SetDisplay(nullptr);
  }
  OneViewRoom room_;
  std::string dir_;
};

TEST_F(ViewDisplayTest, ApplicationSurfaceIsLetterboxedIntoASquareWindow) {
  GR_Window_SetClientSize(32, 16);
  GR_AppSurface_Upkeep();
  const int32_t app = g_AppSurface.id;
  ASSERT_TRUE(GR_Surface_Exists(app));
  ASSERT_EQ(GR_Window_GetWidth(), 32);
  int32_t l, t, r, b;
  GR_AppSurface_GetRect(&l, &t, &r, &b);
  // The scale is the smaller of 64 / 32 = 2 and 64 / 16 = 4. That gives 64 x 32, with (64 - 32) /
  // 2 = 16 rows left above and below.
  EXPECT_EQ((std::vector<int32_t>{l, t, r, b}), (std::vector<int32_t>{0, 16, 64, 48}));

  Start_Frame();
  GR_D3D_SetViewport(0, 0, kWindow, kWindow);
  GR_D3D_SetView(0, 0, kWindow, kWindow, 0);
  // Black goes in first so that the bars, which the surface does not cover, have a known colour.
  GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
  // What the room draws goes into the application surface...
  ASSERT_TRUE(GR_Surface_SetTarget(0, app));
  // Red is in the low byte of the colour, so this clears to red, matching the fill in the expected
  // image.
  GR_D3D_Clear(0xFF0000FFu, 1.0f, 0, 7);
  GR_Texture_DrawStretched(GR_WhiteTexture_Id(), 2, 3, 6, 4, 0x00FF00, 1.0f);
  ASSERT_TRUE(GR_Surface_ResetTarget());
  // ...and the surface reaches the window, keeping its 2:1 aspect.
  Room_DrawApplicationSurface(app, 0, 0, kWindow, kWindow, true, true);
  // The pixels are read before End_Frame closes the frame. The caller owns the returned buffer and
  // releases it with MemFree.
  uint32_t* pixels = GR_D3D_ReadScreen(0, 0, 0, 0, kWindow, kWindow);
  End_Frame(false);
  ASSERT_NE(pixels, nullptr);
  const std::string got = dir_ + "/window.png", want = dir_ + "/want.png";
  WritePixelsPNG(got, kWindow, kWindow, pixels);
  MemFree(pixels);
  // The green quad at (2, 3), 6 x 4 in size, doubles to 12 x 8 at (4, 6) and moves down 16 rows.
  // The corners in the drawing command are inclusive, hence 4,22 to 15,29.
  ASSERT_TRUE(RunCommand("convert -size 64x64 xc:black -fill red -draw 'rectangle 0,16 63,47' -fill lime "
                  "-draw 'rectangle 4,22 15,29' '" + want + "'"));
  EXPECT_EQ(CompareAE(got, want), 0) << got;
  EXPECT_EQ(g_AppSurfacePlacement.right, 64);
}

TEST_F(ViewDisplayTest, ViewUpdateRecordsTheMappingsTheMouseUses) {
  GR_Window_SetClientSize(32, 16);
  GR_AppSurface_Upkeep();
  RoomView& v = room_.views[0];
  v.visible = true;
  // The port covers the whole 32 x 16 surface and shows 64 x 32 of the room, so one surface pixel
  // spans two room pixels.
  v.portX = 0, v.portY = 0, v.portWidth = 32, v.portHeight = 16;
  v.viewX = 100, v.viewY = 200, v.viewWidth = 64, v.viewHeight = 32;
  Room_UpdateViews(false);
  EXPECT_EQ(ViewMappingCount, 1);
  EXPECT_TRUE(g_ViewMappings[0].active);
  // Window (32, 32) lies 16 below the letterbox's top edge: surface pixel
  // (16, 8), which the view doubles.
  int32_t x = 0, y = 0;
  // Doubling surface pixel (16, 8) gives (32, 16), and adding the view's origin (100, 200) gives
  // (132, 216).
  GR_View_DeviceToRoom(32, 32, &x, &y);
  EXPECT_EQ(x, 132);
  EXPECT_EQ(y, 216);
  EXPECT_EQ(GR_View_FindViewAt(32, 32), 0);
  // Hiding the view must also remove its recorded mapping, or the mouse would still find a view
  // that is no longer shown.
  v.visible = false;
  Room_UpdateViews(false);
  EXPECT_EQ(ViewMappingCount, 0);
  EXPECT_EQ(GR_View_FindViewAt(32, 32), -1);
}

}  // namespace
