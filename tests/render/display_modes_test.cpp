// Display modes and the multisample choice on the offscreen driver, whose one
// display lists one mode (its desktop mode).
#include <SDL.h>

#include "render/device.h"
#include "render/display_modes.h"
#include "render_fixture.h"

namespace {

TEST(DisplayModes, MultisampleKeepsACountThatSharesABitWithTheSupport) {
  struct Case {
    int samples;
    uint32_t support;
    int kept;
  };
  const Case cases[] = {
      {4, 2 | 4 | 8, 4}, {4, 2, 0}, {6, 4, 6}, {0, 0xFFFF, 0}, {1, 2 | 4 | 8 | 16, 0}, {8, 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "samples " << c.samples << " support " << c.support);
    EXPECT_EQ(GR_MultisampleFor(c.samples, c.support), c.kept);
  }
}

TEST_F(RenderTest, TheCurrentModeIsReadAndOnlyListedModesCanBeSet) {
  SDL_DisplayMode desktop;
  ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0) << SDL_GetError();
  EXPECT_EQ(GR_D3D_GetDisplayWidth(), desktop.w);
  EXPECT_EQ(GR_D3D_GetDisplayHeight(), desktop.h);
  const int bits = GR_D3D_GetDisplayColourDepth();
  EXPECT_TRUE(bits == 16 || bits == 32) << bits;
  EXPECT_EQ(GR_D3D_GetDisplayFrequency(), desktop.refresh_rate > 0 ? desktop.refresh_rate : -1);
  // The mode in force, whole or field by field, can be set and tested.
  EXPECT_TRUE(GR_D3D_TestDisplayMode(desktop.w, desktop.h, -1, bits));
  EXPECT_TRUE(GR_D3D_TestDisplayMode(-1, -1, -1, -1));
  EXPECT_TRUE(GR_D3D_SetDisplaySize(desktop.w, desktop.h));
  EXPECT_TRUE(GR_D3D_SetDisplayColourDepth(bits));
  // Fields no listed mode has are refused, each on its own.
  EXPECT_FALSE(GR_D3D_TestDisplayMode(desktop.w + 17, desktop.h, -1, -1));
  EXPECT_FALSE(GR_D3D_SetDisplaySize(desktop.w, desktop.h + 3));
  EXPECT_FALSE(GR_D3D_SetDisplayColourDepth(bits == 32 ? 8 : 32));
  EXPECT_FALSE(GR_D3D_SetDisplayMode(-1, -1, 997, -1));
  EXPECT_FALSE(GR_D3D_TestDisplayMode(desktop.w, desktop.h, 997, bits));
}

}  // namespace
