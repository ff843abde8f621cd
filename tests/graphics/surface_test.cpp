// Surfaces on the real renderer under the offscreen driver: the table and
// its ids, drawing into a surface and drawing it back (compared with an
// ImageMagick composition), pixel read-back, resizing, and the target
// stack's limit against the renderer's eight levels.
#include <cstring>
#include <vector>

#include "base/mem_alloc.h"
#include "graphics/graphics_start.h"
#include "graphics/platform_bitmap.h"
#include "graphics/image_decode.h"
#include "graphics/surface.h"
#include "graphics/texture_page.h"
#include "graphics/draw_quad.h"
#include "graphics_core_fixture.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "vm/error.h"
#include "../support/oracle.h"

namespace {

// Side of the square read back from the screen. The convert commands below spell out the same
// 64x64, so the two must change together.
constexpr int kScreen = 64;

// Red follows x, green follows y and blue mixes both, so no two pixels of a 16 x 16 block are
// equal. Pixel (3, 2) has red 56, green 40 and blue (15 + 6) % 16 * 16 = 80, which gives
// 0xFF502838. Both coordinates must stay in 0 to 15, since 16 * 16 + 8 = 264 would spill into the
// next byte.
uint32_t patternPixel(int x, int y) {
  return uint32_t(x * 16 + 8) | uint32_t(y * 16 + 8) << 8 | uint32_t((x * 5 + y * 3) % 16 * 16) << 16 | 0xFF000000u;
}

// Every test begins and ends with an empty target stack and no surfaces. Drawing tests save the
// screen with ScreenToFile and compare that file with a picture ImageMagick builds on its own.
class SurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
    g_ErrorSettings.noMessageBoxes = true;
    while (GR_Surface_StackRecords() > 0) GR_Surface_ResetTarget();
    GR_Surface_FreeAll();
    GR_Surface_ResetAll();
    dir_ = ScratchDir();
  }
  void TearDown() override {
    while (GR_Surface_StackRecords() > 0) GR_Surface_ResetTarget();
    GR_Surface_FreeAll();
    GR_Surface_ResetAll();
  }

  // A surface filled with the 16 x 16 pattern (written straight into its texture).
  int32_t PatternSurface(int w, int h) {
    // The -1 asks for a new id; any other value has to name a surface that exists.
    const int32_t id = GR_Surface_Create(w, h, -1);
    std::vector<uint32_t> px(size_t(w * h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) px[size_t(y * w + x)] = patternPixel(x % 16, y % 16);
    GR_D3D_WriteTexturePixels(px.data(), GR_Texture_Get(GR_Surface_GetTexture(id)), 0, 0, w, h);
    // The same pixels go to pattern.png, so the expected picture is composed from exactly what the
    // surface holds.
    WritePixelsPNG(dir_ + "/pattern.png", w, h, px.data());
    return id;
  }

  // Call this before End_Frame, while the frame is still open. The path comes back even if the
  // read failed, in which case no file was written.
  std::string ScreenToFile(const std::string& name) {
    // Draws still waiting in the batch would be missing from the read-back without this.
    FlushBatch();
    uint32_t* pixels = GR_D3D_ReadScreen(0, 0, 0, 0, kScreen, kScreen);
    const std::string path = dir_ + "/" + name + ".png";
    if (pixels != nullptr) {
      WritePixelsPNG(path, kScreen, kScreen, pixels);
      // The block returned by GR_D3D_ReadScreen is the caller's to free.
      MemFree(pixels);
    }
    return path;
  }

  std::string dir_;
};

TEST_F(SurfaceTest, IdsMoveOnAndTheTableForgetsFreedSurfaces) {
  const int32_t a = GR_Surface_Create(8, 8, -1), b = GR_Surface_Create(4, 2, -1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_TRUE(GR_Surface_Exists(a));
  EXPECT_EQ(GR_Surface_GetWidth(b), 4);
  EXPECT_EQ(GR_Surface_GetHeight(b), 2);
  GR_Surface_Free(a, false);
  EXPECT_FALSE(GR_Surface_Exists(a));
  EXPECT_EQ(GR_Surface_GetWidth(a), -1);
  EXPECT_EQ(GR_Surface_GetTexture(a), -1);
  // The freed id is not handed out again.
  EXPECT_EQ(GR_Surface_Create(8, 8, -1), 2);
  // Ids 128 apart share a bucket: both stay reachable and separate.
  for (int i = 3; i < 131; ++i) ASSERT_EQ(GR_Surface_Create(2, 2, -1), i);
  // Ids 2 and 130 are 128 apart. Freeing 2 must take out that one entry only and leave 130
  // reachable.
  EXPECT_EQ(GR_Surface_GetWidth(130), 2);
  EXPECT_TRUE(GR_Surface_Exists(2));
  GR_Surface_Free(2, false);
  EXPECT_TRUE(GR_Surface_Exists(130));
  // Ids 0 to 130 make 131 surfaces; 0 and 2 were freed, which leaves 129. The refused creations
  // below must not change the count.
  EXPECT_EQ(GR_Surface_Count(), 129);
  // Creating for an id that names no surface fails; so do empty sizes.
  EXPECT_EQ(GR_Surface_Create(4, 4, 999), -1);
  EXPECT_EQ(GR_Surface_Create(0, 4, -1), -1);
  EXPECT_EQ(GR_Surface_Count(), 129);
}

TEST_F(SurfaceTest, ApplicationSurfaceAnswersItsTrackedSizeAndNeedsForceToGo) {
  // Named before it exists: the table was just emptied, so the next surface gets id 0 and becomes
  // the application surface.
  g_AppSurface.id = 0;
  EXPECT_EQ(GR_Surface_GetWidth(0), -1);  // before the surface exists
  ASSERT_EQ(GR_Surface_Create(32, 16, -1), 0);
  EXPECT_EQ(g_AppSurface.width, 32);
  EXPECT_EQ(g_AppSurface.height, 16);
  GR_Surface_Free(0, false);
  EXPECT_TRUE(GR_Surface_Exists(0));
  // Resizing at this level takes effect at once, whereas the surface_resize built-in puts it off
  // for the application surface until the next upkeep.
  ASSERT_TRUE(GR_Surface_Resize(0, 20, 10));
  EXPECT_EQ(GR_Surface_GetWidth(0), 20);
  GR_Surface_Free(0, true);
  EXPECT_FALSE(GR_Surface_Exists(0));
  GR_Surface_Create(8, 8, -1);
  GR_Surface_FreeAll();
  // Freeing everything needs no force and also clears the application surface's id.
  EXPECT_EQ(g_AppSurface.id, APP_SURFACE_NONE);
  EXPECT_EQ(GR_Surface_Count(), 0);
}

TEST_F(SurfaceTest, DrawnIntoThenDrawnBackScaled) {
  const int32_t s = GR_Surface_Create(16, 16, -1);
  ASSERT_GE(s, 0);
  Start_Frame();
  GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
  ASSERT_TRUE(GR_Surface_SetTarget(0, s));
  EXPECT_EQ(GR_Surface_GetCurrentTarget(0), s);
  GR_D3D_Clear(0xFF0000FFu, 1.0f, 0, 7);  // red
  // A green 6 x 4 block at (2, 3) in the surface's own coordinates.
  GR_Texture_DrawStretched(GR_WhiteTexture_Id(), 2, 3, 6, 4, 0x00FF00, 1.0f);
  ASSERT_TRUE(GR_Surface_ResetTarget());
  EXPECT_EQ(GR_Surface_GetCurrentTarget(0), -1);
  // At scale 2 the 16 x 16 surface covers x 10 to 41 and y 5 to 36. The green block begins at 10 +
  // 2 * 2 = 14 and 5 + 3 * 2 = 11 and is 12 x 8, so it ends at 25 and 18.
  GR_Surface_DrawExt(s, 10, 5, 2, 2, 0, 0xFFFFFF, 1.0f);
  const std::string got = ScreenToFile("drawn_back");
  End_Frame(false);
  const std::string want = dir_ + "/want.png";
  // ImageMagick's rectangle includes both corners, hence the last pixel and not the one after it.
  // Its lime is the full 00FF00, while its green is darker.
  ASSERT_TRUE(RunCommand("convert -size 64x64 xc:black -fill red -draw 'rectangle 10,5 41,36' -fill lime "
                         "-draw 'rectangle 14,11 25,18' '" + want + "'"));
  EXPECT_EQ(CompareAE(got, want), 0) << got;
}

TEST_F(SurfaceTest, StretchedAndPartDrawsMatchImageMagick) {
  const int32_t s = PatternSurface(16, 8);
  Start_Frame();
  GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
  // 16 x 8 becomes 32 x 24, twice as wide and three times as high. With whole factors each source
  // pixel fills a 2 x 3 block, so point sampling has one exact answer.
  GR_Surface_DrawStretched(s, 0, 0, 32, 24, 0xFFFFFF, 1.0f);
  EXPECT_TRUE(GR_Surface_DrawPart(s, 4, 2, 8, 4, 40, 40, 1, 1, 0xFFFFFF, 1.0f));
  const std::string got = ScreenToFile("stretched");
  End_Frame(false);
  const std::string p = dir_ + "/pattern.png", want = dir_ + "/want_stretched.png";
  // The ! makes the resize ignore the aspect ratio, and +repage drops the offset that the crop
  // would otherwise carry into the composition.
  ASSERT_TRUE(RunCommand("convert -size 64x64 xc:black \\( '" + p + "' -filter point -resize 32x24! \\) "
                         "-geometry +0+0 -composite \\( '" + p + "' -crop 8x4+4+2 +repage \\) -geometry +40+40 "
                         "-composite '" + want + "'"));
  EXPECT_EQ(CompareAE(got, want), 0) << got;
}

TEST_F(SurfaceTest, PixelsOutsideTheSurfaceReadAsZero) {
  const int32_t s = PatternSurface(8, 8);
  ConsoleCapture console;
  // Columns -2 to 1 and rows 1 to 3 are asked for. Bitmap columns 0 and 1 lie outside and read as
  // zero; column x from 2 on is surface column x - 2, and row y is surface row y + 1.
  TBitmap* bitmap = GR_Surface_GetPixels(s, -2, 1, 4, 3);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_NE(console.Text().find("Trying to grab data from outside surface bounds: x = -2, y = 1, w = 4, h = 3"),
            std::string::npos);
  EXPECT_EQ(bitmap->GetWidth(), 4);
  EXPECT_EQ(bitmap->GetHeight(), 3);
  uint8_t* rows = nullptr;
  int pitch = 0;
  ASSERT_TRUE(bitmap->Lock(0, &rows, &pitch));
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
      uint32_t p;
      // Rows are stepped by the pitch that Lock reports, not by four times the width.
      std::memcpy(&p, rows + y * pitch + x * 4, 4);
      uint32_t want = x < 2 ? 0u : patternPixel(x - 2, y + 1);
      GR_SwapRedBlue(&want, 1);  // the bitmap keeps blue in the lowest byte
      EXPECT_EQ(p, want);
    }
  }
  delete bitmap;
  EXPECT_EQ(GR_Surface_GetPixels(s, 20, 20, 2, 2), nullptr);  // wholly outside
  EXPECT_EQ(GR_Surface_GetPixels(77, 0, 0, 2, 2), nullptr);   // no surface
}

TEST_F(SurfaceTest, ResizingTheCurrentTargetPopsItOnce) {
  const int32_t outer = GR_Surface_Create(8, 8, -1), inner = GR_Surface_Create(8, 8, -1);
  ASSERT_TRUE(GR_Surface_SetTarget(0, outer));
  ASSERT_TRUE(GR_Surface_SetTarget(0, inner));
  // Resizing the bound surface takes its record off the stack, and only that one: outer becomes
  // the current target again.
  ASSERT_TRUE(GR_Surface_Resize(inner, 24, 12));
  EXPECT_EQ(GR_Surface_StackRecords(), 1);
  EXPECT_EQ(GR_Surface_GetCurrentTarget(0), outer);
  EXPECT_EQ(GR_Surface_GetWidth(inner), 24);
  EXPECT_EQ(GR_Surface_GetHeight(inner), 12);
  EXPECT_FALSE(GR_Surface_Resize(55, 4, 4));
  EXPECT_TRUE(GR_Surface_ResetTarget());
  // An empty stack: false, and target 0 is none.
  EXPECT_FALSE(GR_Surface_ResetTarget());
  EXPECT_EQ(GR_Surface_GetCurrentTarget(0), -1);
}

TEST_F(SurfaceTest, ResetRestoresTheOuterViewport) {
  int x, y, w, h;
  // An odd viewport, unlike both the screen's and the surface's, so the reset can only pass by
  // restoring it.
  GR_D3D_SetViewport(3, 4, 50, 40);
  const int32_t s = GR_Surface_Create(16, 8, -1);
  ASSERT_TRUE(GR_Surface_SetTarget(0, s));
  GR_GetViewport(&x, &y, &w, &h);
  EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{0, 0, 16, 8}));
  ASSERT_TRUE(GR_Surface_ResetTarget());
  GR_GetViewport(&x, &y, &w, &h);
  EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{3, 4, 50, 40}));
  // Set back to the whole screen, because the fixture does not do it and later drawing would be
  // confined to the odd area.
  GR_D3D_SetViewport(0, 0, kScreen, kScreen);
}

// Regression: a refused ninth push used to leave its 14 words behind, so
// every later reset restored the state of one level further in.
TEST_F(SurfaceTest, RefusedPushLeavesTheStackInStepWithTheRenderer) {
  std::vector<int32_t> ids;
  for (int i = 0; i < 9; ++i) ids.push_back(GR_Surface_Create(4, 4, -1));
  ConsoleCapture console;
  // Eight pushes fill the stack. The ninth must fail with the message and leave ids[7] current.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(GR_Surface_SetTarget(0, ids[size_t(i)])) << i;
  EXPECT_FALSE(GR_Surface_SetTarget(0, ids[8]));
  EXPECT_NE(console.Text().find("surface stack is full - ensure surface_reset_target() is called for each "
                                "surface_set_target()."),
            std::string::npos);
  EXPECT_EQ(GR_Surface_StackRecords(), 8);
  EXPECT_EQ(GR_Surface_GetCurrentTarget(0), ids[7]);
  // Each reset must uncover the surface pushed just before: the first gives ids[6], the seventh
  // ids[0], and the eighth -1 for the screen.
  for (int i = 7; i >= 0; --i) {
    ASSERT_TRUE(GR_Surface_ResetTarget());
    EXPECT_EQ(GR_Surface_GetCurrentTarget(0), i > 0 ? ids[size_t(i - 1)] : -1) << "after reset " << 8 - i;
    EXPECT_EQ(GR_Surface_StackRecords(), i);
  }
  EXPECT_FALSE(GR_Surface_ResetTarget());
  // The renderer is back at the screen: drawing reaches the screen target.
  Start_Frame();
  GR_D3D_Clear(0xFF00FF00u, 1.0f, 0, 7);
  EXPECT_EQ(GR_ReadScreenPixel(1, 1) & 0xFFFFFFu, 0x00FF00u);
  End_Frame(false);
}

TEST_F(SurfaceTest, TargetsOneToThreeBindWithoutPushing) {
  const int32_t a = GR_Surface_Create(4, 4, -1), b = GR_Surface_Create(4, 4, -1);
  ASSERT_TRUE(GR_Surface_SetTarget(0, a));
  ASSERT_TRUE(GR_Surface_SetTarget(1, b));
  // Slot 1 adds no record of its own, so the one reset below unbinds it together with slot 0.
  EXPECT_EQ(GR_Surface_StackRecords(), 1);
  EXPECT_EQ(GR_Surface_GetCurrentTarget(1), b);
  // Slots run from 0 to 3, and an id that names no surface is refused as well.
  EXPECT_FALSE(GR_Surface_SetTarget(4, b));
  EXPECT_FALSE(GR_Surface_SetTarget(0, 1234));
  ASSERT_TRUE(GR_Surface_ResetTarget());
  EXPECT_EQ(GR_Surface_GetCurrentTarget(1), -1);
}

}  // namespace
