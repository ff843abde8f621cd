// The letterbox rectangle and the view mappings over fake window sizes,
// rooms and mice: the numbers worked out by hand from the mapping's rules.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "graphics/camera.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/surface.h"
#include "graphics/window_mapping.h"

namespace {

// Checks how window positions, view ports and room positions convert into one another, with the
// engine around the mapping replaced by fakes. The hooks installed by the fixture read window,
// room and mouse values from one global record and write caption and mouse placements back to it.
// A test sets fields of that record, registers views through Map, calls the GR_ functions and
// compares the integers that come out. The mappings, the application surface and the hooks are
// global too, so SetUp has to reset them before each test.
struct Fake {
  int windowW = 640, windowH = 480, backW = 640, backH = 480;
  bool room = true;
  int roomW = 640, roomH = 480;
  bool visible[8] = {true, true, true, true, true, true, true, true};
  int mouseX = 0, mouseY = 0;
  // Stays -1 until the placement hook runs, which lets a test prove that no placement happened.
  int setMouseX = -1, setMouseY = -1;
  // Starts as a non-empty word so that applying an empty caption shows as a change.
  std::string caption = "unset";
};
Fake s_fake;

// Swaps the global hook table for one backed by s_fake and puts the old table back afterwards, so
// other tests in the same program see the hooks they expect.
class WindowMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s_fake = Fake();
    GR_WindowMapping_ResetAll();
    g_AppSurface = AppSurfaceState();
    g_AppSurface.inUse = true;
    // Half the fake window's 640 x 480 in each direction, so by default a window position is
    // halved on its way to the surface: 200 becomes 100.
    g_AppSurface.width = 320;
    g_AppSurface.height = 240;
    g_GraphicsHooks.layerFormat = false;
    WindowMappingHooks& h = g_WindowMappingHooks;
    // The copy has to come before the first assignment below, because h refers to the global table
    // itself.
    saved_ = h;
    // The lambdas capture nothing and read s_fake when called, so a test can change sizes midway
    // and the next query sees them.
    h.windowSize = [](int* w, int* hh) { *w = s_fake.windowW, *hh = s_fake.windowH; };
    h.backBufferSize = [](int* w, int* hh) { *w = s_fake.backW, *hh = s_fake.backH; };
    h.portScale = nullptr;
    h.hasRoom = [] { return s_fake.room; };
    h.roomWidth = [] { return int32_t(s_fake.roomW); };
    h.roomHeight = [] { return int32_t(s_fake.roomH); };
    // The array has eight entries, so a view index that reaches this hook must be 0 to 7.
    h.roomViewVisible = [](int i) { return s_fake.visible[i]; };
    h.mousePosition = [](int, int32_t* x, int32_t* y) { *x = s_fake.mouseX, *y = s_fake.mouseY; };
    h.applyCaption = [](const char* text) { s_fake.caption = text; };
    h.setMousePosition = [](int x, int y) { s_fake.setMouseX = x, s_fake.setMouseY = y; };
  }
  void TearDown() override {
    g_WindowMappingHooks = saved_;
    g_AppSurface = AppSurfaceState();
    GR_WindowMapping_ResetAll();
  }
  // Port rectangle first, then view rectangle. The defaults describe an unturned view drawn to the
  // screen (surface -1) with no camera (-1).
  static void Map(int index, float px, float py, float pw, float ph, float vx, float vy, float vw, float vh,
                  float angle = 0, int32_t surface = -1, int32_t camera = -1) {
    GR_View_SetMapping(index, px, py, pw, ph, vx, vy, vw, vh, angle, surface, camera);
  }
  WindowMappingHooks saved_;
};

// Left, top, right, bottom: the last two are edges, not sizes, so {240, 0, 1680, 1080} is 1440
// wide.
std::vector<int32_t> rect() {
  int32_t l, t, r, b;
  GR_AppSurface_GetRect(&l, &t, &r, &b);
  return {l, t, r, b};
}

TEST_F(WindowMappingTest, LetterboxRectangle) {
  struct Case {
    const char* name;
    bool keepAspect, inUse;
    int aw, ah, bw, bh;
    std::vector<int32_t> want;
  };
  // The surface is scaled to the tighter direction and centred. For 640 x 480 in 1920 x 1080 the
  // width is 1080 * 640 / 480 = 1440, leaving (1920 - 1440) / 2 = 240 on each side. In the odd
  // case (301 - 200) / 2 = 50.5 becomes 50, and the right edge is 50 + 200.
  const Case cases[] = {
      {"keep aspect off: the whole back buffer", false, true, 640, 480, 1920, 1080, {0, 0, 1920, 1080}},
      {"not in use this frame", true, false, 640, 480, 1920, 1080, {0, 0, 1920, 1080}},
      {"4:3 in 16:9: bars left and right", true, true, 640, 480, 1920, 1080, {240, 0, 1680, 1080}},
      {"16:9 in 4:3: bars above and below", true, true, 640, 360, 800, 600, {0, 75, 800, 525}},
      {"same aspect", true, true, 320, 240, 640, 480, {0, 0, 640, 480}},
      {"odd bar width truncates", true, true, 100, 100, 301, 200, {50, 0, 250, 200}},
      {"no size yet: nothing to keep", true, true, -1, -1, 640, 480, {0, 0, 640, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_AppSurface.keepAspect = c.keepAspect;
    g_AppSurface.inUse = c.inUse;
    g_AppSurface.width = c.aw;
    g_AppSurface.height = c.ah;
    s_fake.backW = c.bw;
    s_fake.backH = c.bh;
    EXPECT_EQ(rect(), c.want);
  }
}

TEST_F(WindowMappingTest, WindowToRoomNumbers) {
  struct Case {
    const char* name;
    float port[4], view[4], angle;
    bool keepAspect;
    int window[2], back[2], point[2];
    int32_t want[2];
  };
  // Window to surface, minus the port's corner, times view over port, plus the view's corner.
  // Second row: 400 becomes 200, less 160 is 40, times 320 / 160 is 80. The quarter turn goes
  // about the view's centre (160, 120): the offset (-160, -120) becomes (120, -160), giving (280,
  // -40). In the 0.005 row x is 2.5 and comes out as 3, where the unturned path would give 2.
  const Case cases[] = {
      {"view inside the surface", {0, 0, 320, 240}, {100, 50, 160, 120}, 0, false, {640, 480}, {640, 480},
       {200, 100}, {150, 75}},
      {"port offset and scaled", {160, 120, 160, 120}, {0, 0, 320, 240}, 0, false, {640, 480}, {640, 480},
       {400, 300}, {80, 60}},
      {"halves round to even", {0, 0, 320, 240}, {1.5f, 2.5f, 320, 240}, 0, false, {640, 480}, {640, 480},
       {2, 2}, {2, 4}},
      {"0.005 degrees counts as turned here", {0, 0, 320, 240}, {1.5f, 0, 320, 240}, 0.005f, false, {640, 480},
       {640, 480}, {2, 2}, {3, 1}},
      {"turned a quarter", {0, 0, 320, 240}, {0, 0, 320, 240}, 90, false, {320, 240}, {320, 240}, {0, 0},
       {280, -40}},
      {"letterboxed 4:3 in 16:9", {0, 0, 320, 240}, {0, 0, 320, 240}, 0, true, {1920, 1080}, {1920, 1080},
       {960, 540}, {160, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_AppSurface.keepAspect = c.keepAspect;
    s_fake.windowW = c.window[0], s_fake.windowH = c.window[1];
    s_fake.backW = c.back[0], s_fake.backH = c.back[1];
    Map(0, c.port[0], c.port[1], c.port[2], c.port[3], c.view[0], c.view[1], c.view[2], c.view[3], c.angle);
    // A value no row expects, so an output left unwritten fails the comparison.
    int32_t x = -7, y = -7;
    GR_View_WindowToRoom(0, c.point[0], c.point[1], &x, &y);
    EXPECT_EQ(x, c.want[0]);
    EXPECT_EQ(y, c.want[1]);
  }
}

TEST_F(WindowMappingTest, RoomToPortNumbers) {
  struct Case {
    const char* name;
    float angle, room[2];
    int32_t want[2];
  };
  // View (0, 0, 320 x 240) shown in port (0, 0, 640 x 480).
  const Case cases[] = {
      {"unturned, halves to even", 0, {10.25f, 20.25f}, {20, 40}},
      {"0.005 degrees counts as unturned here", 0.005f, {10.25f, 20.25f}, {20, 40}},
      {"turned a quarter", 90, {0, 0}, {80, 560}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Map(3, 0, 0, 640, 480, 0, 0, 320, 240, c.angle);
    int32_t x, y;
    GR_View_RoomToPort(3, c.room[0], c.room[1], &x, &y);
    EXPECT_EQ(x, c.want[0]);
    EXPECT_EQ(y, c.want[1]);
  }
  // Without a usable mapping the point is only rounded.
  int32_t x, y;
  GR_View_RoomToPort(4, 2.5f, 3.5f, &x, &y);
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 4);
  // The port is fine here, but a view width of 0 alone makes the mapping unusable.
  Map(5, 0, 0, 10, 10, 0, 0, 0, 10);
  GR_View_RoomToPort(5, 7.6f, 1, &x, &y);
  EXPECT_EQ(x, 8);
  GR_View_RoomToPort(40, 7.6f, 1, &x, &y);
  EXPECT_EQ(x, 8);
}

TEST_F(WindowMappingTest, UnusableMappingsLeaveTheOutputs) {
  Map(2, 0, 0, 0, 240, 0, 0, 320, 240);  // port width 0
  int32_t x = 11, y = 12;
  GR_View_WindowToRoom(2, 50, 50, &x, &y);
  GR_View_WindowToRoom(1, 50, 50, &x, &y);   // inactive
  GR_View_WindowToRoom(32, 50, 50, &x, &y);  // past the table
  EXPECT_EQ(x, 11);
  EXPECT_EQ(y, 12);
  // View 2 still counts although its port has no width: the count follows registered mappings, not
  // usable ones.
  EXPECT_EQ(ViewMappingCount, 1);
  GR_View_ClearMapping(2);
  // Clearing an inactive view must not lower the count again, or it would reach -1.
  GR_View_ClearMapping(2);
  EXPECT_EQ(ViewMappingCount, 0);
}

// Regression: a minimised window is 0 wide, and the mapping divided by it.
TEST_F(WindowMappingTest, MinimisedWindowKeepsThePreviousValues) {
  Map(0, 0, 0, 320, 240, 0, 0, 320, 240);
  s_fake.mouseX = 100, s_fake.mouseY = 60;
  EXPECT_EQ(GR_View_MouseRoomX(0), 50);
  EXPECT_EQ(GR_View_MouseRoomY(0), 30);
  s_fake.windowW = s_fake.windowH = s_fake.backW = s_fake.backH = 0;
  s_fake.mouseX = 400, s_fake.mouseY = 400;
  int32_t x = 5, y = 6;
  GR_View_WindowToRoom(0, 10, 10, &x, &y);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 6);
  // These return a value instead of filling an output, so the last good answer has to be
  // remembered: 50 and 30, although the mouse has moved to 400.
  EXPECT_EQ(GR_View_MouseRoomX(0), 50);
  EXPECT_EQ(GR_View_MouseRoomY(0), 30);
  // The room-size fallback (no screen view) divides by the window too.
  GR_View_ClearMapping(0);
  GR_View_DeviceToRoom(10, 10, &x, &y);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 6);
  GR_Window_SetClientSize(640, 480);
  GR_Window_ToGameCoords(10, 10, &x, &y);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 6);
  EXPECT_EQ(GR_View_FindViewAt(10, 10), -1);
}

TEST_F(WindowMappingTest, TopmostScreenViewWins) {
  Map(0, 0, 0, 320, 240, 0, 0, 320, 240);
  // Same port as view 0 but a distant view rectangle, so the room position tells which view
  // answered: 100 halves to 50, plus 1000 is 1050.
  Map(1, 0, 0, 320, 240, 1000, 1000, 320, 240);
  EXPECT_EQ(GR_View_FindViewAt(100, 100), 1);
  int32_t x, y;
  GR_View_DeviceToRoom(100, 100, &x, &y);
  EXPECT_EQ(x, 1050);
  EXPECT_EQ(y, 1050);
  // A view drawn into a surface, or one whose room view is hidden, is no candidate.
  Map(1, 0, 0, 320, 240, 1000, 1000, 320, 240, 0, 7);
  EXPECT_EQ(GR_View_FindViewAt(100, 100), 0);
  s_fake.visible[0] = false;
  EXPECT_EQ(GR_View_FindViewAt(100, 100), -1);
  // No candidate: scaled by the room over the window.
  s_fake.roomW = 1280, s_fake.roomH = 960;
  GR_View_DeviceToRoom(100, 30, &x, &y);
  EXPECT_EQ(x, 200);
  EXPECT_EQ(y, 60);
  // No room: the window position itself.
  s_fake.room = false;
  s_fake.mouseX = 33, s_fake.mouseY = 44;
  EXPECT_EQ(GR_View_MouseRoomX(0), 33);
  EXPECT_EQ(GR_View_MouseRoomY(0), 44);
  // The fake mouse gives 33 whatever the index, so this 0 comes from the query's own handling of
  // index 10.
  EXPECT_EQ(GR_View_MouseRoomX(10), 0);
}

TEST_F(WindowMappingTest, LayerFormatMapsThroughTheViewCamera) {
  g_GraphicsHooks.layerFormat = true;
  CCamera* camera = CameraManager.Create();
  camera->SetViewX(100);
  camera->SetViewY(50);
  camera->SetViewWidth(320);
  camera->SetViewHeight(240);
  // The camera looks at the middle of its view: 100 + 320 / 2 and 50 + 240 / 2.
  camera->Build2DView(260, 170);
  s_fake.windowW = s_fake.backW = 320;
  s_fake.windowH = s_fake.backH = 240;
  Map(0, 0, 0, 320, 240, 100, 50, 320, 240, 0, -1, camera->GetID());
  // The inverse matrix's float noise can sit just below a whole room
  // position, which the truncation then drops by one.
  int32_t x, y;
  GR_View_WindowToRoom(0, 160, 120, &x, &y);
  // For an integer, 259.5 within 0.5 accepts exactly 259 and 260.
  EXPECT_NEAR(x, 259.5, 0.5);
  EXPECT_NEAR(y, 169.5, 0.5);
  GR_View_WindowToRoom(0, 0, 0, &x, &y);
  EXPECT_NEAR(x, 99.5, 0.5);
  EXPECT_NEAR(y, 49.5, 0.5);
  GR_View_WindowToRoom(0, 319, 239, &x, &y);
  EXPECT_NEAR(x, 418.5, 0.5);
  EXPECT_NEAR(y, 288.5, 0.5);
  GR_View_RoomToPort(0, 100, 50, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  GR_View_RoomToPort(0, 260, 170, &x, &y);
  EXPECT_EQ(x, 160);
  EXPECT_EQ(y, 120);
  // A mapping whose camera is gone leaves the port-relative pixel.
  Map(1, 10, 10, 320, 240, 0, 0, 320, 240, 0, -1, 9999);
  GR_View_WindowToRoom(1, 50, 40, &x, &y);
  EXPECT_EQ(x, 40);
  EXPECT_EQ(y, 30);
  CameraManager.Destroy(camera->GetID());
  // TearDown does not restore this flag, so leaving it set would carry layer mapping into tests
  // outside this fixture.
  g_GraphicsHooks.layerFormat = false;
}

TEST_F(WindowMappingTest, MousePlacementThroughAView) {
  // The angle is small enough to count as unturned, and the port is twice the view, so room (10,
  // 20) is placed at (20, 40).
  Map(0, 0, 0, 640, 480, 0, 0, 320, 240, 0.005f);
  GR_View_SetMouseInView(0, 10, 20);
  EXPECT_EQ(s_fake.setMouseX, 20);
  EXPECT_EQ(s_fake.setMouseY, 40);
  s_fake.setMouseX = -1;
  GR_View_SetMouseInView(3, 10, 20);  // inactive
  EXPECT_EQ(s_fake.setMouseX, -1);
  // No view index is given; the screen view 0 takes the point and doubles it.
  GR_View_SetMouseInViews(1, 1);
  EXPECT_EQ(s_fake.setMouseX, 2);
}

TEST_F(WindowMappingTest, CaptionAndColour) {
  EXPECT_EQ(GR_Window_GetCaption(), nullptr);
  // A null caption is stored as empty text, which differs from the null returned before any
  // caption was set.
  GR_Window_SetCaption(nullptr);
  ASSERT_NE(GR_Window_GetCaption(), nullptr);
  EXPECT_STREQ(GR_Window_GetCaption(), "");
  EXPECT_EQ(s_fake.caption, "");
  GR_Window_SetCaption("Level 2");
  EXPECT_STREQ(GR_Window_GetCaption(), "Level 2");
  EXPECT_EQ(s_fake.caption, "Level 2");
  EXPECT_EQ(GR_Window_GetColour(), 0);
  // The top byte 0x12 is replaced by 0xFF in the returned value, while the getter gives the low 24
  // bits alone.
  EXPECT_EQ(GR_Window_SetColour(int32_t(0x12345678)), 0xFF345678u);
  EXPECT_EQ(GR_Window_GetColour(), 0x345678);
  GR_Window_SetMinWidth(100);
  GR_Window_SetMaxHeight(0);
  int32_t a, b, c, d;
  GR_Window_GetLimits(&a, &b, &c, &d);
  // Limits that were not set read -1, and an explicit 0 is kept as 0.
  EXPECT_EQ((std::vector<int32_t>{a, b, c, d}), (std::vector<int32_t>{100, -1, -1, 0}));
}

}  // namespace
