// Views, GUI space and the application surface over a fake room, display
// and world.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "graphics/camera.h"
#include "graphics/camera_builtins.h"
#include "graphics/graphics_start.h"
#include "render/draw_services.h"
#include "vm/rvalue.h"
#include "world/views.h"

namespace {

// The view code gets pointers into views, so a test sets a view's fields before a call and reads
// what the call wrote back from the same array. An index outside the array gives null.
class FakeRoom : public IViewRoom {
 public:
  bool HasRoom() override { return true; }
  int32_t Width() override { return width; }
  int32_t Height() override { return height; }
  bool ViewsEnabled() override { return enabled; }
  RoomView* View(int index) override { return index >= 0 && index < ROOM_VIEW_COUNT ? &views[index] : nullptr; }
  RoomView views[ROOM_VIEW_COUNT];
  int32_t width = 1000, height = 800;
  bool enabled = true;
};

struct Draw {
  float x, y, w, h;
};

// Queries answer from plain fields that a test may change, and commands are counted or stored for
// comparison. The lists of draws, states, cleared and mapped views grow until a test clears them,
// while placement, viewport and matrices hold just the last call's values.
class FakeDisplay : public IViewDisplay {
 public:
  int WindowWidth() override { return windowWidth; }
  int WindowHeight() override { return windowHeight; }
  int KeptWidth() override { return keptWidth; }
  int KeptHeight() override { return keptHeight; }
  // The new size becomes the kept size, so the next resize sees it as current. The check that an
  // unchanged size is not set again depends on this.
  void SetSize(int w, int h) override {
    ++setSizeCalls;
    keptWidth = w;
    keptHeight = h;
  }
  void AppSurfaceRect(int* l, int* t, int* r, int* b) override {
    *l = rect[0];
    *t = rect[1];
    *r = rect[2];
    *b = rect[3];
  }
  int AppSurfaceWidth() override { return appWidth; }
  int AppSurfaceHeight() override { return appHeight; }
  bool AppSurfaceHasTexture() override { return hasTexture; }
  bool SurfaceSize(int32_t, int* w, int* h) override {
    *w = surfaceWidth;
    *h = surfaceHeight;
    return true;
  }
  // The colour and alpha checks run on each draw, so a tinted or translucent draw fails whichever
  // test caused it.
  void SurfaceDrawStretched(int32_t, float x, float y, float w, float h, uint32_t colour, float alpha) override {
    draws.push_back({x, y, w, h});
    EXPECT_EQ(colour, 0xFFFFFFu);
    EXPECT_EQ(alpha, 1.0f);
  }
  void RecordAppSurfacePlacement(int l, int t, int r, int h) override { placement = {l, t, r, h}; }
  void ClearViewMapping(int index) override { cleared.push_back(index); }
  void SetViewMapping(int index, const RoomView& view) override {
    mapped.push_back(index);
    (void)view;
  }
  void FlushBatch() override { ++flushes; }
  void SetRenderState(uint32_t state, uint32_t value) override { states.push_back({int(state), int(value)}); }
  void ApplyAllStates() override { ++applyAll; }
  // The sixteen floats are copied because the caller's array need not outlive the call. The slot
  // is not checked and must be below 5, the number of rows in matrices.
  void SetMatrix(int slot, const float* m16) override {
    for (int i = 0; i < 16; ++i) matrices[slot][i] = m16[i];
  }
  void SetViewport(int x, int y, int w, int h) override { viewport = {x, y, w, h}; }
  void MarkWorldChanged() override { ++worldChanged; }

  int windowWidth = 1024, windowHeight = 768;
  int keptWidth = 1024, keptHeight = 768;
  // Left, top, right, bottom in window pixels, so a test that widens the window must also move the
  // right edge to keep the surface filling it.
  int rect[4] = {0, 0, 1024, 768};
  int appWidth = 1280, appHeight = 960;
  bool hasTexture = true;
  int surfaceWidth = 640, surfaceHeight = 480;
  int setSizeCalls = 0, flushes = 0, applyAll = 0, worldChanged = 0;
  std::vector<Draw> draws;
  std::vector<int> placement, viewport, cleared, mapped;
  std::vector<std::vector<int>> states;
  float matrices[5][16] = {};
};

// Passed off as a CInstance by the casts in FakeWorld. This works as long as the code under test
// hands the pointer back to ICameraWorld and does not read CInstance members through it.
struct FakeInstance {
  float x, y;
  int32_t id;
};

class FakeWorld : public ICameraWorld {
 public:
  std::vector<FakeInstance> instances;
  // The result points into the vector, so it goes stale when instances is reassigned or grows. An
  // id without a match gives null.
  CInstance* InstanceFind(int32_t id) override {
    for (auto& i : instances)
      if (i.id == id) return reinterpret_cast<CInstance*>(&i);
    return nullptr;
  }
  bool InstanceIsLive(CInstance*) override { return true; }
  void InstanceFollowPosition(CInstance* i, float* x, float* y) override {
    *x = reinterpret_cast<FakeInstance*>(i)->x;
    *y = reinterpret_cast<FakeInstance*>(i)->y;
  }
  // Fixed at the same 1000 x 800 that FakeRoom starts with. Changing room.width or room.height in
  // a test does not change what this reports.
  bool RoomSize(int32_t* w, int32_t* h) override {
    *w = 1000;
    *h = 800;
    return true;
  }
};

class ViewsTest : public ::testing::Test {
 protected:
  // The camera manager, default camera id, GUI settings and port scales are globals that outlive a
  // test. Without this reset a result would depend on which test ran before.
  void SetUp() override {
    Views_SetRoom(&room);
    Views_SetDisplay(&display);
    Camera_SetWorld(&world);
    CameraManager.Clear();
    DefaultCameraId = -1;
    g_GuiSettings = GuiSettings();
    PortScaleX = PortScaleY = 1;
  }
  // The fakes are members and die with the fixture, so the globals must let go of them first.
  void TearDown() override {
    Views_SetRoom(nullptr);
    Views_SetDisplay(nullptr);
    Camera_SetWorld(nullptr);
    CameraManager.Clear();
  }
  // Row vector (x, y, 0, 1) through m.
  static void map(const float* m, float x, float y, float* ox, float* oy) {
    *ox = x * m[0] + y * m[4] + m[12];
    *oy = x * m[1] + y * m[5] + m[13];
  }
  FakeRoom room;
  FakeDisplay display;
  FakeWorld world;
};

TEST_F(ViewsTest, LegacyViewsFollowAndPortsGiveTheScale) {
  world.instances = {{500, 400, 100001}};
  RoomView& v = room.views[0];
  v.visible = true;
  v.viewWidth = 200;
  v.viewHeight = 150;
  v.object = 100001;
  v.portWidth = 320;
  v.portHeight = 240;
  RoomView& second = room.views[3];
  // The gap between views 0 and 3 is deliberate: the port area has to be gathered over the visible
  // views, not over the first few.
  second.visible = true;
  second.object = -1;
  second.portX = 320;
  second.portY = 240;
  second.portWidth = 320;
  second.portHeight = 240;
  room.views[5].object = 100001;  // invisible: not followed
  room.views[5].viewX = 7;
  Room_UpdateViews(false);
  // The view moves just far enough to hold the object 32 inside its right and bottom edges: 500 +
  // 32 - 200 = 332 and 400 + 32 - 150 = 282. The test sets no border, so the 32 comes from the
  // view's defaults.
  EXPECT_FLOAT_EQ(v.viewX, 332);
  EXPECT_FLOAT_EQ(v.viewY, 282);
  EXPECT_FLOAT_EQ(room.views[5].viewX, 7);
  // All eight mappings are cleared, invisible views included, before the two visible ones are
  // expected to be mapped.
  EXPECT_EQ(display.cleared.size(), 8u);
  EXPECT_EQ(display.mapped, (std::vector<int>{0, 3}));
  // The two ports together reach from (0, 0) to (640, 480), so the 1280 x 960 surface gives a
  // scale of 2 on both axes.
  EXPECT_FLOAT_EQ(PortScaleX, 1280.0f / 640);
  EXPECT_FLOAT_EQ(PortScaleY, 960.0f / 480);

  // Speed 0 never moves horizontally.
  v.speedX = 0;
  // At x 100 the object is left of the view at 332, so a view that could move would have to follow
  // it.
  world.instances[0].x = 100;
  Room_UpdateViews(false);
  EXPECT_FLOAT_EQ(v.viewX, 332);

  // No visible view: nothing spans the ports and the scales stay.
  v.visible = second.visible = false;
  // The value 3 is a marker that no port here would produce, so finding it again shows that the
  // scale was not written.
  PortScaleX = 3;
  Room_UpdateViews(false);
  EXPECT_FLOAT_EQ(PortScaleX, 3);
  EXPECT_TRUE(std::isfinite(PortScaleY));

  // Views off: the mappings are cleared and nothing else happens.
  room.enabled = false;
  // The earlier updates filled both lists, so they are emptied to count this call's entries alone.
  display.cleared.clear();
  display.mapped.clear();
  Room_UpdateViews(false);
  EXPECT_EQ(display.cleared.size(), 8u);
  EXPECT_TRUE(display.mapped.empty());
}

TEST_F(ViewsTest, LayerFormatViewsUpdateTheirCameras) {
  world.instances = {{500, 400, 100001}};
  CCamera* camera = CameraManager.Create();
  camera->SetViewWidth(200);
  camera->SetViewHeight(150);
  camera->SetBorderX(32);
  camera->SetBorderY(32);
  camera->SetSpeedX(-1);
  camera->SetSpeedY(-1);
  // The camera has the same size, border and target as view 0 in the legacy test, so the same 332
  // is expected, this time in the camera.
  camera->SetTarget(100001);
  room.views[1].visible = true;
  room.views[1].cameraId = camera->GetID();
  room.views[1].object = 100001;  // the room record's own follow is not used
  room.views[2].visible = true;
  // An id without a camera must be passed over without disturbing the update of view 1.
  room.views[2].cameraId = 55;  // names no camera
  Room_UpdateViews(true);
  EXPECT_FLOAT_EQ(camera->GetViewX(), 332);
  // Still 0, which shows that the follow went through the camera and did not also move the room's
  // record.
  EXPECT_FLOAT_EQ(room.views[1].viewX, 0);
}

TEST_F(ViewsTest, GuiTransformCases) {
  float gui[16], inverse[16], xs, ys, xo, yo, gx, gy;
  // No GUI size: scale 1, GUI coordinates are window coordinates.
  Room_ComputeGUITransform(gui, inverse, &xs, &ys, &xo, &yo);
  EXPECT_EQ(xs, 1);
  EXPECT_EQ(ys, 1);
  // The offsets are minus half the window: -1024 / 2 and -768 / 2.
  EXPECT_EQ(xo, -512);
  EXPECT_EQ(yo, -384);
  // The inverse takes window coordinates to GUI coordinates, so at scale 1 the point comes back
  // unchanged.
  map(inverse, 100, 50, &gx, &gy);
  EXPECT_FLOAT_EQ(gx, 100);
  EXPECT_FLOAT_EQ(gy, 50);
  // Element 14 is the z translation of a row-vector matrix. The two values cancel, as an inverse
  // requires.
  EXPECT_EQ(gui[14], 1);
  EXPECT_EQ(inverse[14], -1);

  // A 1024 x 768 GUI on a surface shown 2048 wide.
  display.windowWidth = 2048;
  display.windowHeight = 1536;
  display.rect[2] = 2048;
  display.rect[3] = 1536;
  g_GuiSettings.width = 1024;
  g_GuiSettings.height = 768;
  Room_ComputeGUITransform(gui, inverse, &xs, &ys, &xo, &yo);
  // The scale is the shown size over the GUI size: 2048 / 1024 and 1536 / 768.
  EXPECT_EQ(xs, 2);
  EXPECT_EQ(ys, 2);
  map(gui, 512, 384, &gx, &gy);  // the GUI centre lands at the view centre
  EXPECT_FLOAT_EQ(gx, 0);
  EXPECT_FLOAT_EQ(gy, 0);
  map(inverse, 2048, 1536, &gx, &gy);
  EXPECT_FLOAT_EQ(gx, 1024);
  EXPECT_FLOAT_EQ(gy, 768);

  // The inverse undoes the GUI matrix seen from the window's centre.
  map(gui, 300, 200, &gx, &gy);
  float back_x, back_y;
  // GUI results are relative to the window's centre while the inverse expects window coordinates,
  // so half the window is added. The point (300, 200) becomes (-424, -368), then (600, 400) in the
  // window, and halving gives (300, 200) again.
  map(inverse, gx + 1024, gy + 768, &back_x, &back_y);
  EXPECT_FLOAT_EQ(back_x, 300);
  EXPECT_FLOAT_EQ(back_y, 200);

  // Maximised: the window's own centre, offsets only when given.
  g_GuiSettings.maximise = true;
  g_GuiSettings.maximiseXScale = 1.5f;
  g_GuiSettings.maximiseYScale = 0.5f;
  Room_ComputeGUITransform(gui, inverse, &xs, &ys, &xo, &yo);
  // The given scales replace the 2 that the GUI size would still produce.
  EXPECT_EQ(xs, 1.5f);
  EXPECT_EQ(ys, 0.5f);
  EXPECT_EQ(xo, -1024);
  EXPECT_EQ(yo, -768);
  g_GuiSettings.maximiseXOffset = 10;
  Room_ComputeGUITransform(gui, inverse, &xs, &ys, &xo, &yo);
  // The x offset is added to minus half the window, -1024 + 10, while the y offset stays unset and
  // changes nothing.
  EXPECT_EQ(xo, -1014);
  EXPECT_EQ(yo, -768);

  // A GUI size of 0 counts as unset instead of scaling by infinity.
  g_GuiSettings = GuiSettings();
  g_GuiSettings.width = 0;
  Room_ComputeGUITransform(gui, inverse, &xs, &ys, &xo, &yo);
  EXPECT_EQ(xs, 1);
}

TEST_F(ViewsTest, VisibleRegionCoversTheWindowAroundALetterboxedSurface) {
  display.windowWidth = 2048;
  display.windowHeight = 1536;
  display.rect[0] = 256;
  display.rect[2] = 1792;
  display.rect[3] = 1536;
  Room_SetGUIProjection();
  EXPECT_EQ(display.viewport, (std::vector<int>{0, 0, 2048, 1536}));
  // The surface starts at window x 256 and GUI x 0 lies there, so the window's left edge is GUI x
  // -256 and its right edge 2048 - 256 = 1792. The bands at the sides are part of the visible
  // region.
  EXPECT_EQ(g_CurrentViewRect.left, -256);
  EXPECT_EQ(g_CurrentViewRect.right, 1792);
  EXPECT_EQ(g_CurrentViewRect.top, 0);
  EXPECT_EQ(g_CurrentViewRect.bottom, 1536);
  EXPECT_EQ(display.worldChanged, 1);
  float gx, gy;
  map(g_GuiInverseMatrix, 256, 0, &gx, &gy);  // the surface's left edge is GUI x 0
  EXPECT_FLOAT_EQ(gx, 0);
  // The projection: an orthographic 2048 x -1536 view.
  EXPECT_FLOAT_EQ(display.matrices[MATRIX_PROJECTION][0], 2.0f / 2048);
  // The negative sign turns y around, so that GUI y grows downwards on the screen.
  EXPECT_FLOAT_EQ(display.matrices[MATRIX_PROJECTION][5], -2.0f / 1536);
  // GUI x 0 sits at window x 256, which is 256 - 1024 = -768 from the window's centre.
  EXPECT_EQ(display.matrices[MATRIX_VIEW][12], -768);
}

TEST_F(ViewsTest, ApplicationSurfaceLetterbox) {
  struct Case {
    const char* name;
    int windowWidth, windowHeight;
    Draw expected;
  };
  // The surface is 1280 x 960, or 4:3. In a 1000 x 500 window the height limits it: the width is
  // 500 * 4 / 3 = 666.7 and each band (1000 - 666.7) / 2 = 166.7. In a 640 x 800 window the width
  // limits it: the height is 480 and each band 160.
  const Case kCases[] = {
      {"wider window: bands left and right", 1000, 500, {500.0f / 3, 0, 2000.0f / 3, 500}},
      {"taller window: bands top and bottom", 640, 800, {0, 160, 640, 480}},
      {"equal aspect: no bands", 1280, 960, {0, 0, 1280, 960}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The fake's lists carry over between cases, so they are emptied before each draw.
    display.draws.clear();
    display.states.clear();
    display.applyAll = 0;
    display.windowHeight = c.windowHeight;
    Room_DrawApplicationSurface(0, 0, 0, float(c.windowWidth), float(c.windowHeight), true, true);
    ASSERT_EQ(display.draws.size(), 1u);
    EXPECT_NEAR(display.draws[0].x, c.expected.x, 1e-3);
    EXPECT_NEAR(display.draws[0].y, c.expected.y, 1e-3);
    EXPECT_NEAR(display.draws[0].w, c.expected.w, 1e-3);
    EXPECT_NEAR(display.draws[0].h, c.expected.h, 1e-3);
    // Pairs of state and value. The whole list is compared, so the order of the calls is fixed as
    // well as the values.
    const std::vector<std::vector<int>> kOff = {{8, 0}, {1, 0}, {21, 0}, {13, 0}, {12, 0}, {5, 0}, {25, 0}};
    EXPECT_EQ(display.states, kOff);
    EXPECT_EQ(display.applyAll, 1);
    // Edges are cut to whole pixels: the first case records 166 and 833. The recorded top is 0
    // even in the second case, where the surface is drawn at y 160.
    EXPECT_EQ(display.placement, (std::vector<int>{int(c.expected.x), 0, int(c.expected.x + c.expected.w),
                                                   c.windowHeight}));
  }
  // Without keep aspect the surface fills the rectangle; without reset
  // states nothing of the state block is touched.
  display.draws.clear();
  display.states.clear();
  Room_DrawApplicationSurface(0, 10, 20, 1000, 500, false, false);
  ASSERT_EQ(display.draws.size(), 1u);
  EXPECT_EQ(display.draws[0].x, 10);
  // The full 1000 x 500 is used although the surface is 4:3, so the picture is stretched.
  EXPECT_EQ(display.draws[0].w, 1000);
  EXPECT_TRUE(display.states.empty());
  // No texture: only the flush.
  display.hasTexture = false;
  display.draws.clear();
  display.flushes = 0;
  Room_DrawApplicationSurface(0, 0, 0, 100, 100, true, true);
  EXPECT_TRUE(display.draws.empty());
  EXPECT_EQ(display.flushes, 1);
}

TEST_F(ViewsTest, ApplicationSurfaceSizeFollowsPortsOrRoom) {
  room.views[0].visible = true;
  room.views[0].portWidth = 320;
  room.views[0].portHeight = 240;
  room.views[4].visible = true;
  room.views[4].portX = 320;
  room.views[4].portWidth = 200;
  room.views[4].portHeight = 300;
  display.windowWidth = 500;
  Room_ResizeApplicationSurface();
  // The ports reach x 320 + 200 = 520 and y 300. The window is 500 wide and 768 high, so just the
  // width is cut.
  EXPECT_EQ(display.keptWidth, 500) << "limited to the back buffer";
  EXPECT_EQ(display.keptHeight, 300);
  EXPECT_EQ(display.setSizeCalls, 1);
  Room_ResizeApplicationSurface();
  EXPECT_EQ(display.setSizeCalls, 1) << "an unchanged size is not set again";
  room.views[0].visible = room.views[4].visible = false;
  Room_ResizeApplicationSurface();
  // With views on but none visible there is no port area, and the size falls to 8 x 8 instead of
  // 0.
  EXPECT_EQ(display.keptWidth, 8);
  EXPECT_EQ(display.keptHeight, 8);
  room.enabled = false;
  room.width = 300;
  room.height = 200;
  Room_ResizeApplicationSurface();
  // With views off the room's own size counts. It fits inside the window, so neither side is cut.
  EXPECT_EQ(display.keptWidth, 300);
  EXPECT_EQ(display.keptHeight, 200);
}

TEST_F(ViewsTest, DefaultCameraShowsTheGivenArea) {
  Room_SetViewCamera(0, 0, 10, 10, 0);  // no default camera: nothing
  EXPECT_EQ(CameraManager.GetActive(), nullptr);
  Views_ResetForGameLoad(true);
  // An assertion, because the camera found by this id is dereferenced below.
  ASSERT_NE(DefaultCameraId, -1);
  Room_SetViewCamera(40, 30, 320, 240, 0);
  CCamera* camera = CameraManager.Get(DefaultCameraId);
  EXPECT_EQ(CameraManager.GetActive(), camera);
  EXPECT_EQ(camera->GetViewX(), 40);
  EXPECT_EQ(camera->GetViewHeight(), 240);
  float x, y, w, h, a;
  GR_GetViewArea(&x, &y, &w, &h, &a);
  EXPECT_NEAR(x, 40, 0.01f);
  EXPECT_NEAR(w, 320, 0.01f);
  // A 3D default camera gets a perspective view of the area.
  float perspective[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0};
  // Element 11 is 1 and element 15 is 0, so w comes from z. That makes the projection a
  // perspective one.
  camera->SetProjMat(perspective);
  Room_SetViewCamera(0, 0, 200, 100, 0);
  float eye[3];
  camera->GetPosition(eye);
  // The eye stands over the middle of the 200 x 100 area, at (100, 50), and 200 away from it on
  // the negative z side.
  EXPECT_NEAR(eye[0], 100, 0.01f);
  EXPECT_NEAR(eye[1], 50, 0.01f);
  EXPECT_NEAR(eye[2], -200, 0.01f);
  EXPECT_FALSE(camera->IsOrthographic());
  // A load of a legacy game keeps the cameras and resets the GUI settings.
  g_GuiSettings.width = 5;
  Views_ResetForGameLoad(false);
  EXPECT_EQ(g_GuiSettings.width, -1);
  EXPECT_NE(CameraManager.Get(DefaultCameraId), nullptr);
}

TEST_F(ViewsTest, ViewRowsClampTheIndexAndConvertValues) {
  auto set = [](int field, int index, double value) {
    RValue v;
    RValue_SetReal(&v, value);
    Views_SetField(nullptr, field, index, &v);
  };
  auto get = [](int field, int index) {
    RValue v;
    // Starting from -99 lets a test tell a result that was never written from a real 0.
    RValue_SetReal(&v, -99);
    Views_GetField(nullptr, field, index, &v);
    return v.val;
  };
  set(VIEW_FIELD_XPORT, 9, 12.5);
  EXPECT_EQ(room.views[0].portX, 12) << "outside 0..7 is view 0; halves round to even";
  set(VIEW_FIELD_WPORT, 2, 13.5);
  // The two halves work together: 12.5 giving 12 rules out rounding up, and 13.5 giving 14 rules
  // out cutting off the fraction.
  EXPECT_EQ(room.views[2].portWidth, 14);
  set(VIEW_FIELD_HPORT, 2, std::numeric_limits<double>::quiet_NaN());
  // Converting NaN to an integer is undefined in C++, so it needs an answer of its own, which is
  // 0.
  EXPECT_EQ(room.views[2].portHeight, 0);
  set(VIEW_FIELD_VISIBLE, 3, 0.5);
  // The threshold itself counts as false; a value must be above 0.5 to show the view.
  EXPECT_FALSE(room.views[3].visible);
  set(VIEW_FIELD_VISIBLE, 3, 0.6);
  EXPECT_TRUE(room.views[3].visible);
  set(VIEW_FIELD_CAMERA, 7, 4);
  set(VIEW_FIELD_SURFACE_ID, -1, 6);
  EXPECT_EQ(get(VIEW_FIELD_CAMERA, 7), 4);
  EXPECT_EQ(get(VIEW_FIELD_VISIBLE, 3), 1);
  // The write went to index -1 and is read back at index 0, since both mean view 0.
  EXPECT_EQ(get(VIEW_FIELD_SURFACE_ID, 0), 6);
  EXPECT_EQ(get(VIEW_FIELD_YPORT, 100), 0);
  Views_SetRoom(nullptr);
  EXPECT_EQ(get(VIEW_FIELD_CAMERA, 7), -99) << "no room: the result is left alone";
  Views_SetRoom(&room);
}

}  // namespace
