// The main window's size rules, cursor table and display refresh countdown,
// without a window (client size 0 x 0).
#include <gtest/gtest.h>

#include "runner/frame_loop.h"
#include "runner/main_window.h"

namespace {

TEST(MainWindow, HeaderSizeFitsTheScreen) {
  struct Case {
    int width, height;
    bool keepAspect;
    int wantWidth, wantHeight;
  };
  // A 1000 x 800 screen with a 30-pixel frame: 770 rows are available.
  const Case cases[] = {
      {640, 480, true, 640, 480},
      {2000, 400, false, 1000, 400},  // only the oversized side changes
      {2000, 400, true, 1000, 200},
      {1500, 1000, true, 1000, 666},  // 1000 / 1500 x 1000, truncated
      {640, 1540, true, 320, 770},
      {640, 1540, false, 640, 770},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " keep " << c.keepAspect);
    int w = c.width, h = c.height;
    Window_FitToScreen(1000, 800, 30, c.keepAspect, &w, &h);
    EXPECT_EQ(w, c.wantWidth);
    EXPECT_EQ(h, c.wantHeight);
  }
}

TEST(MainWindow, CursorConstantsShareTableEntries) {
  const int pairs[][2] = {{0, 0},   {-2, 0},   {-1, 1},   {-5, 1},  {-3, 2},   {-4, 3},  {-6, 4},
                          {-9, 7},  {-11, 9},  {-12, 10}, {-21, 10}, {-13, 11}, {-18, 11}, {-19, 12},
                          {-20, 13}, {-22, 14}, {1, -1},  {-23, -1}};
  for (const auto& p : pairs) EXPECT_EQ(Window_CursorIndex(p[0]), p[1]) << p[0];
  Window_SetCursor(-20);
  EXPECT_EQ(Window_GetCursor(), -20);
  Window_SetCursor(5);  // out of the table: stored only
  EXPECT_EQ(Window_GetCursor(), 5);
}

TEST(MainWindow, SizeRequestsAndFullscreenSetTheCountdown) {
  g_MainWindow = MainWindowState{};
  struct Case {
    int before, after;
  };
  for (const Case& c : {Case{0, 10}, Case{5, 10}, Case{10, 10}, Case{1, 1}, Case{15, 15}}) {
    g_FrameLoop.resizeCountdown = c.before;
    Window_SetSize(300, 200);
    EXPECT_EQ(g_FrameLoop.resizeCountdown, c.after) << c.before;
  }
  EXPECT_EQ(g_MainWindow.pendingWidth, 300);
  g_FrameLoop.resizeCountdown = 0;
  Window_SetSize(0, 200);  // ignored
  EXPECT_EQ(g_FrameLoop.resizeCountdown, 0);
  Window_SetFullscreen(true);
  EXPECT_TRUE(Window_GetFullscreen());
  EXPECT_EQ(g_FrameLoop.resizeCountdown, 1);
  g_FrameLoop.resizeCountdown = 0;
  Window_SetSize(320, 240);  // fullscreen: kept as pending, no countdown
  EXPECT_EQ(g_FrameLoop.resizeCountdown, 0);
  EXPECT_EQ(g_MainWindow.pendingWidth, 320);
  Window_SetFullscreen(true);  // no change
  EXPECT_EQ(g_FrameLoop.resizeCountdown, 0);
  g_MainWindow = MainWindowState{};
}

}  // namespace
