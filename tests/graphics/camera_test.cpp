// Cameras: matrices against GLM (row-major row vectors here, so GLM's
// column-major storage of the column-vector matrix compares element for
// element), following, the view area, the camera list and saved games.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "data/buffer.h"
#include "graphics/camera.h"
#include "graphics/graphics_start.h"
#include "graphics_core_fixture.h"
#include "render/draw_services.h"
#include "../support/oracle.h"

namespace {

// The tolerance is absolute up to magnitude 1 and relative beyond it. An element of -16000 checked
// with 1e-5 may be off by 0.16, while an element of 0 may be off by only 0.00001.
void expectMatrixNear(const float* ours, const glm::mat4& reference, float tolerance, const char* what) {
  const float* ref = glm::value_ptr(reference);
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(ours[i], ref[i], tolerance * std::max(1.0f, std::fabs(ref[i])))
        << what << " element [" << i / 4 << "][" << i % 4 << "]";
  }
}

// Copies the 16 floats in memory order, so GLM sees the transpose. That does no harm when
// inverting, because the inverse of a transpose is the transpose of the inverse.
glm::mat4 toGlm(const float* m) { return glm::make_mat4(m); }

// Instances are plain records of the fake world; CInstance is opaque here.
struct FakeInstance {
  // The tests fill this struct positionally as {x, y, live, id, object}, so reordering the fields
  // would silently change every fixture.
  float x, y;
  bool live;
  int32_t id;
  int32_t object;
  // Counts position requests, which lets a test check that one update asks for the target exactly
  // once.
  int boundsUpdates = 0;
};

// Stands in for the game behind the camera code: instances, room size and script calls are plain
// public fields that a test sets before an update and reads afterwards.
class FakeWorld : public ICameraWorld {
 public:
  std::vector<FakeInstance> instances;
  bool hasRoom = true;
  int32_t roomWidth = 1000, roomHeight = 800;
  std::vector<int32_t> scriptsRun;
  std::vector<int32_t> eventObjectDuringScript;
  void (*onScript)(int32_t script) = nullptr;

  // The camera code only passes these pointers back, so the casts need only survive the round
  // trip. They point into the vector or at the dummy, and replacing the vector's contents
  // invalidates the former.
  CInstance* as(FakeInstance* i) { return reinterpret_cast<CInstance*>(i); }
  FakeInstance* of(CInstance* i) { return reinterpret_cast<FakeInstance*>(i); }

  // Returns dead instances too. Filtering them is left to the caller through InstanceIsLive, and
  // the destroyed-target test relies on that.
  CInstance* InstanceFind(int32_t id) override {
    for (auto& i : instances)
      if (i.id == id) return as(&i);
    return nullptr;
  }
  // Indices 0 to 9 count as objects, so a target such as 2 can name an object while 100001 can
  // only be an instance id.
  bool ObjectExists(int32_t index) override { return index >= 0 && index < 10; }
  // Pass null to start, then the last result to continue. The index comes from pointer
  // subtraction, so the previous instance must be an element of the vector and not the dummy. Dead
  // instances are returned as well.
  CInstance* ObjectInstanceAfter(int32_t object, CInstance* previous) override {
    size_t start = previous == nullptr ? 0 : size_t(of(previous) - instances.data()) + 1;
    for (size_t k = start; k < instances.size(); ++k)
      if (instances[k].object == object) return as(&instances[k]);
    return nullptr;
  }
  bool InstanceIsLive(CInstance* i) override { return of(i)->live; }
  void InstanceFollowPosition(CInstance* i, float* x, float* y) override {
    ++of(i)->boundsUpdates;
    *x = of(i)->x;
    *y = of(i)->y;
  }
  // The size is written even when there is no room, so a caller that ignored the return value
  // would see 1000x800 and fail the roomless check.
  bool RoomSize(int32_t* w, int32_t* h) override {
    *w = roomWidth;
    *h = roomHeight;
    return hasRoom;
  }
  void RunScript(int32_t script, CInstance* self) override {
    (void)self;
    scriptsRun.push_back(script);
    // Sampled while the script is running, since the event object is expected to be back at its
    // old value once the call returns.
    eventObjectDuringScript.push_back(GetEventObject());
    // The hook runs after the recording, so a script that destroys its own camera still shows up
    // in scriptsRun.
    if (onScript != nullptr) onScript(script);
  }
  // The dummy is a member outside the instance list, so searches cannot find it and deleting it is
  // merely counted.
  CInstance* CreateDummyInstance() override { return as(&dummy); }
  void DeleteInstance(CInstance* i) override { (void)i; ++dummyDeletes; }
  FakeInstance dummy{0, 0, true, 0, -1};
  int dummyDeletes = 0;
};

class CameraTest : public ::testing::Test {
 protected:
  // The manager, the default camera id and the world pointer are globals shared by all tests.
  // Clearing the manager also restarts ids at 0, which the id tests depend on.
  void SetUp() override {
    CameraManager.Clear();
    DefaultCameraId = -1;
    Camera_SetWorld(&world);
  }
  // The dummy goes first, while the world is still set, because it is deleted through the world.
  // The pointer is then reset, as this fixture's world dies with the test.
  void TearDown() override {
    CameraManager.FreeDummyInstance();
    CameraManager.Clear();
    Camera_SetWorld(nullptr);
  }
  FakeWorld world;
};

// Top-left corner, size and angle in degrees of a view rectangle.
struct ViewCase {
  float x, y, w, h, angle;
};
constexpr ViewCase kViews[] = {
    {0, 0, 640, 480, 0}, {100, 50, 320, 240, 30}, {-20, 300, 1024, 768, -75}, {5, 5, 33, 1000, 180},
};

TEST_F(CameraTest, TwoDimensionalMatricesMatchGlm) {
  for (const ViewCase& c : kViews) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h << " angle " << c.angle);
    CCamera camera;
    camera.SetViewWidth(c.w);
    camera.SetViewHeight(c.h);
    camera.SetViewAngle(c.angle);
    // The build functions take the centre, not the corner: the second case gives 100 + 160 = 260
    // and 50 + 120 = 170.
    const float cx = c.x + c.w / 2, cy = c.y + c.h / 2;
    camera.Build2DView(cx, cy);
    // Degrees to radians with the sign flipped. An angle of 30 gives about -0.5236, hence an up
    // vector of (-0.5, 0.866, 0).
    const float a = c.angle * -0.017453292f;
    // The eye sits 16000 units in front of the z = 0 plane, about midway through the 1 to 32000
    // depth range used below.
    const glm::mat4 view = glm::lookAtLH(glm::vec3(cx, cy, -16000), glm::vec3(cx, cy, 0),
                                         glm::vec3(std::sin(a), std::cos(a), 0));
    const glm::mat4 proj = glm::orthoLH_ZO(-c.w / 2, c.w / 2, -c.h / 2, c.h / 2, 1.0f, 32000.0f);
    float m[16];
    camera.GetViewMat(m);
    expectMatrixNear(m, view, 1e-5f, "view");
    camera.GetProjMat(m);
    expectMatrixNear(m, proj, 1e-6f, "projection");
    camera.GetViewProjMat(m);
    // GLM multiplies column vectors, so the view is applied first although it stands on the right.
    expectMatrixNear(m, proj * view, 1e-5f, "view-projection");
    camera.GetInverseViewMat(m);
    // The inverses get a looser bound than the forward matrices because inversion adds rounding
    // error of its own.
    expectMatrixNear(m, glm::inverse(view), 1e-3f, "inverse view");
    camera.GetInverseProjMat(m);
    expectMatrixNear(m, glm::inverse(proj), 1e-3f, "inverse projection");
    camera.GetInverseViewProj(m);
    expectMatrixNear(m, glm::inverse(proj * view), 1e-3f, "inverse view-projection");
    EXPECT_TRUE(camera.Is2D());
    float eye[3];
    camera.GetPosition(eye);
    EXPECT_NEAR(eye[0], cx, 0.05f);
    EXPECT_NEAR(eye[1], cy, 0.05f);
    EXPECT_NEAR(eye[2], -16000, 0.5f);
  }
}

TEST_F(CameraTest, PerspectiveMatricesMatchGlm) {
  for (const ViewCase& c : kViews) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " angle " << c.angle);
    CCamera camera;
    camera.SetViewWidth(c.w);
    camera.SetViewHeight(c.h);
    camera.SetViewAngle(c.angle);
    const float cx = c.x + c.w / 2, cy = c.y + c.h / 2;
    camera.BuildPerspectiveView(cx, cy);
    const float a = c.angle * -0.017453292f;
    // The eye stands back by exactly the view width. With a near plane 1 wide at distance 1, a
    // 320x240 view therefore shows 320 x 240 units at z = 0, the same area as the 2D camera.
    const glm::mat4 view = glm::lookAtLH(glm::vec3(cx, cy, -c.w), glm::vec3(cx, cy, 0),
                                         glm::vec3(std::sin(a), std::cos(a), 0));
    // Width 1 and height -(h / w) at the near plane: y points down.
    const float height = -(c.h / c.w);
    // For 320x240 the height is -0.75, so bottom is 0.375 and top -0.375. The swapped bounds are
    // what flips y.
    const glm::mat4 proj = glm::frustumLH_ZO(-0.5f, 0.5f, -height / 2, height / 2, 1.0f, 32000.0f);
    float m[16];
    camera.GetViewMat(m);
    expectMatrixNear(m, view, 1e-5f, "view");
    camera.GetProjMat(m);
    expectMatrixNear(m, proj, 1e-6f, "projection");
    camera.GetInverseViewProj(m);
    expectMatrixNear(m, glm::inverse(proj * view), 2e-3f, "inverse view-projection");
    EXPECT_FALSE(camera.IsOrthographic());
    EXPECT_FALSE(camera.Is2D());
  }
}

TEST_F(CameraTest, InvertMatchesGlmAndLeavesSingularMatricesAlone) {
  float m[16] = {2, 1, 0, 0, 0, 3, 1, 0, 1, 0, 4, 0, 5, -6, 7, 1};
  // Taken before the call below, which overwrites m with its inverse.
  const glm::mat4 reference = glm::inverse(toGlm(m));
  ASSERT_TRUE(Matrix_Invert(m));
  expectMatrixNear(m, reference, 1e-5f, "inverse");
  // The second row is twice the first, so the determinant is 0 and there is no inverse.
  float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
  float copy[16];
  std::copy(singular, singular + 16, copy);
  EXPECT_FALSE(Matrix_Invert(singular));
  // Compared exactly: a failed inversion must not leave half-reduced rows behind.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(singular[i], copy[i]);
  // A singular projection keeps itself in its inverse slot.
  CCamera camera;
  camera.SetProjMat(copy);
  float inverse[16];
  camera.GetInverseProjMat(inverse);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(inverse[i], copy[i]);
}

TEST_F(CameraTest, TwoDimensionalFlagFollowsTheMatrices) {
  CCamera camera;
  // A new camera counts as 2D before any matrix has been set.
  EXPECT_TRUE(camera.Is2D());
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  m[2] = 0.5f;  // view [0][2]: tilted about y
  camera.SetViewMat(m);
  EXPECT_FALSE(camera.Is2D());
  m[2] = 0;
  m[1] = 0.5f;  // view [0][1]: a turn about z is still 2D
  camera.SetViewMat(m);
  EXPECT_TRUE(camera.Is2D());
  float p[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};  // [2][3] = 1: perspective
  camera.SetProjMat(p);
  // The view still holds the z turn that passed above, so only the projection can have cleared the
  // flag.
  EXPECT_FALSE(camera.Is2D());
}

// One horizontal update: the starting view, the instance position, the follow settings and the
// view x expected afterwards.
struct FollowCase {
  const char* name;
  float viewX, instanceX;
  float border, width;
  // The most the view may move in one update; 0 holds it still and -1 removes the limit.
  float speed;
  int32_t roomWidth;
  float expected;
};
// With view 100, width 320 and border 32, the instance may roam from 132 to 388. At 131 the view
// becomes 131 - 32 = 99, at 389 it becomes 389 + 32 - 320 = 101. For the right clamp, 990 + 32 -
// 320 = 702 is cut to 1000 - 320 = 680. In a 200 wide room the right edge wins over the left,
// giving 200 - 320 = -120.
constexpr FollowCase kFollow[] = {
    {"border at least half the view centres the floored position", 0, 300.7f, 160, 320, -1, 1000, 140},
    {"exactly border from the left edge does not move", 100, 132, 32, 320, -1, 1000, 100},
    {"one pixel closer moves left", 100, 131, 32, 320, -1, 1000, 99},
    {"exactly border from the right edge does not move", 100, 388, 32, 320, -1, 1000, 100},
    {"one pixel closer to the right moves right", 100, 389, 32, 320, -1, 1000, 101},
    {"clamped at the left edge of the room", 10, 5, 32, 320, -1, 1000, 0},
    {"clamped at the right edge of the room", 600, 990, 32, 320, -1, 1000, 680},
    {"a view wider than the room ends negative", 0, 100, 32, 320, -1, 200, -120},
    {"speed 0 freezes", 100, 900, 32, 320, 0, 1000, 100},
    {"speed 5 moves five", 100, 900, 32, 320, 5, 1000, 105},
    {"speed -1 jumps", 100, 900, 32, 320, -1, 1000, 612},
    {"speed limit after the room clamp", 100, 2000, 32, 320, 50, 1000, 150},
};

TEST_F(CameraTest, FollowingKeepsBorderClampsToRoomAndLimitsSpeed) {
  for (const FollowCase& c : kFollow) {
    SCOPED_TRACE(c.name);
    // Rebuilding the list also resets boundsUpdates to 0 for each case. The y of 10 lies inside
    // the 100 high view with no border, so vertical following stays out of the way.
    world.instances = {{c.instanceX, 10, true, 100001, 3}};
    world.roomWidth = c.roomWidth;
    CCamera* camera = CameraManager.Create();
    camera->SetViewX(c.viewX);
    camera->SetViewWidth(c.width);
    camera->SetViewHeight(100);
    camera->SetBorderX(c.border);
    camera->SetBorderY(0);
    camera->SetSpeedX(c.speed);
    camera->SetSpeedY(-1);
    camera->SetTarget(100001);
    camera->Update();
    EXPECT_FLOAT_EQ(camera->GetViewX(), c.expected);
    // The matrices follow the new rectangle.
    float eye[3];
    camera->GetPosition(eye);
    EXPECT_NEAR(eye[0], c.expected + c.width / 2, 0.01f);
    EXPECT_EQ(world.instances[0].boundsUpdates, 1);
    // The pointer must not be used after this; the next case creates a new camera.
    CameraManager.Destroy(camera->GetID());
  }
}

TEST_F(CameraTest, ObjectTargetTakesTheFirstLiveInstance) {
  // Object 2 has a dead instance first and a live one last, with a live instance of object 7
  // between them. Taking the first match, or the first live instance of whatever object, would
  // give a wrong position.
  world.instances = {{50, 50, false, 100001, 2}, {400, 300, true, 100002, 7}, {600, 500, true, 100003, 2}};
  CCamera* camera = CameraManager.Create();
  camera->SetViewWidth(100);
  camera->SetViewHeight(100);
  camera->SetBorderX(50);
  camera->SetBorderY(50);
  camera->SetSpeedX(-1);
  camera->SetSpeedY(-1);
  camera->SetTarget(2);
  camera->Update();
  // A border of 50 is half of the 100 wide view, so the view centres on the live instance: 600 -
  // 50 = 550, and 500 - 50 = 450 vertically.
  EXPECT_FLOAT_EQ(camera->GetViewX(), 550);
  EXPECT_FLOAT_EQ(camera->GetViewY(), 450);
  // No live instance left: neither position nor matrices change.
  world.instances[2].live = false;
  float before[16], after[16];
  // Setting the position does not rebuild the matrices by itself. Moving the view to 0 makes any
  // following visible, as that would bring it back towards 550.
  camera->SetViewX(0);
  camera->GetViewMat(before);
  camera->Update();
  camera->GetViewMat(after);
  EXPECT_FLOAT_EQ(camera->GetViewX(), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(before[i], after[i]);
  // A destroyed instance target is not followed either.
  camera->SetTarget(100003);
  camera->Update();
  EXPECT_FLOAT_EQ(camera->GetViewX(), 0);
}

TEST_F(CameraTest, UpdateScriptReplacesFollowingAndViewDrivenCamerasRebuild) {
  world.instances = {{500, 500, true, 100001, 1}};
  // Scripts run only while the dummy instance exists, so without this line the update script would
  // be skipped.
  CameraManager.CreateDummyInstance();
  CCamera* camera = CameraManager.Create();
  camera->SetViewWidth(100);
  camera->SetViewHeight(100);
  camera->SetTarget(100001);
  camera->SetUpdateScript(7);
  camera->Update();
  EXPECT_EQ(world.scriptsRun, std::vector<int32_t>{7});
  // The instance at 500 lies outside the 100 wide view, so following it would have moved the view
  // away from 0.
  EXPECT_FLOAT_EQ(camera->GetViewX(), 0);

  // Untargeted and never set: keeps whatever matrices it was given.
  CCamera* plain = CameraManager.Create();
  plain->SetViewX(300);
  plain->SetViewWidth(100);
  plain->SetViewHeight(100);
  plain->Update();
  float m[16];
  plain->GetViewMat(m);
  // Element 12 holds the view's x translation. A rebuild at the centre, 300 + 50, would have made
  // it -350.
  EXPECT_EQ(m[12], 0.0f);
  // Marked view-driven: rebuilt at the rectangle's centre every update.
  plain->MarkViewCamera();
  plain->Update();
  float eye[3];
  plain->GetPosition(eye);
  // The rectangle starts at 300 and is 100 wide, so its centre is 350.
  EXPECT_NEAR(eye[0], 350, 0.01f);
}

TEST_F(CameraTest, ScriptsSeeTheCameraAsEventObjectAndNeedTheDummyInstance) {
  // Two earlier cameras give the third an id of 2, so a mix-up with the first camera would be
  // noticed.
  CCamera* camera = CameraManager.Create();
  CameraManager.Create();
  CCamera* third = CameraManager.Create();
  third->SetBeginScript(4);
  // An arbitrary value that must be back in place once the script has finished.
  world.SetEventObject(12);
  third->RunBeginScript();
  EXPECT_TRUE(world.scriptsRun.empty()) << "no dummy instance: the script must not run";
  CameraManager.CreateDummyInstance();
  third->RunBeginScript();
  ASSERT_EQ(world.scriptsRun.size(), 1u);
  EXPECT_EQ(world.eventObjectDuringScript[0], third->GetID());
  EXPECT_EQ(world.GetEventObject(), 12);
  // Index -1 means no script, so the count stays at 1 even though the dummy now exists.
  camera->RunScript(-1);
  EXPECT_EQ(world.scriptsRun.size(), 1u);
  CameraManager.FreeDummyInstance();
  EXPECT_EQ(world.dummyDeletes, 1);
  EXPECT_EQ(CameraManager.GetDummyInstance(), nullptr);
}

TEST_F(CameraTest, BeginScriptThatDestroysItsCameraStopsTheView) {
  CameraManager.CreateDummyInstance();
  CCamera* camera = CameraManager.Create();
  camera->SetViewWidth(100);
  camera->SetViewHeight(100);
  camera->Build2DView(50, 50);
  camera->SetBeginScript(1);
  camera->SetEndScript(2);
  // Kept because the begin script frees the camera, after which the pointer may not be used, not
  // even to ask for the id.
  const int32_t id = camera->GetID();
  // The hook is a plain function pointer, and only a lambda without captures converts to one. The
  // id therefore has to reach it through a static.
  static int32_t s_victim;
  s_victim = id;
  world.onScript = [](int32_t script) {
    if (script == 1) CameraManager.Destroy(s_victim);
  };
  // A view area no camera here would produce, so any apply shows up as a change.
  GR_SetViewArea(-7, -7, 3, 3, 0);
  // Running the script can invalidate the camera, so the view must look it up again by id before
  // applying it. False reports that it is gone.
  EXPECT_FALSE(Camera_BeginView(id));
  EXPECT_EQ(CameraManager.GetActive(), nullptr);
  float x, y, w, h, a;
  GR_GetViewArea(&x, &y, &w, &h, &a);
  EXPECT_EQ(x, -7) << "a destroyed camera must not be applied";
  Camera_EndView(id);
  EXPECT_EQ(world.scriptsRun, std::vector<int32_t>{1}) << "no end script of a destroyed camera";
}

TEST_F(CameraTest, ApplyGivesTheViewAreaOfRotatedAndPerspectiveCameras) {
  CCamera camera;
  camera.SetViewX(100);
  camera.SetViewY(50);
  camera.SetViewWidth(320);
  camera.SetViewHeight(240);
  // The centre of the rectangle set above: 100 + 160 and 50 + 120.
  camera.Build2DView(260, 170);
  camera.Apply();
  float x, y, w, h, a;
  GR_GetViewArea(&x, &y, &w, &h, &a);
  EXPECT_NEAR(x, 100, 0.01f);
  EXPECT_NEAR(y, 50, 0.01f);
  EXPECT_NEAR(w, 320, 0.01f);
  EXPECT_NEAR(h, 240, 0.01f);
  EXPECT_NEAR(a, 0, 0.01f);

  // A turned view keeps its size; the angle runs the other way round.
  camera.SetViewAngle(30);
  camera.Build2DView(260, 170);
  camera.Apply();
  GR_GetViewArea(&x, &y, &w, &h, &a);
  EXPECT_NEAR(w, 320, 0.01f);
  EXPECT_NEAR(h, 240, 0.01f);
  // The reported corner is that of the unturned rectangle around the same centre, so x remains 100
  // although the view is rotated.
  EXPECT_NEAR(x, 100, 0.01f);
  // A view angle of 30 is reported as 360 - 30 = 330.
  EXPECT_NEAR(a, 330, 0.01f);

  // Every angle gives a number in range (rounding can carry the cosine past 1).
  for (int tenth = -3600; tenth <= 3600; tenth += 7) {
    camera.SetViewAngle(tenth / 10.0f);
    camera.Build2DView(260.3f, 170.9f);
    camera.Apply();
    GR_GetViewArea(&x, &y, &w, &h, &a);
    // Without a clamp, a cosine slightly above 1 would make acos return NaN, which isfinite
    // catches. Both 0 and 360 are accepted.
    ASSERT_TRUE(std::isfinite(a) && a >= 0 && a <= 360) << "angle " << tenth / 10.0f << " gave " << a;
  }

  // No height: angle 0, no division by zero.
  float flat[16] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  CCamera squashed;
  squashed.SetProjMat(flat);
  squashed.Apply();
  GR_GetViewArea(&x, &y, &w, &h, &a);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(a, 0);

  CCamera perspective;
  perspective.SetViewWidth(320);
  perspective.SetViewHeight(240);
  perspective.BuildPerspectiveView(100, 100);
  perspective.Apply();
  GR_GetViewArea(&x, &y, &w, &h, &a);
  // A perspective camera has no single rectangle on the room plane, so the whole room is reported
  // instead, here 1000x800 from the origin.
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 800);
  EXPECT_EQ(a, 0);
  world.hasRoom = false;
  perspective.Apply();
  GR_GetViewArea(&x, &y, &w, &h, &a);
  // With no room the size falls back to 1x1 rather than the figures RoomSize still writes.
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
}

TEST_F(CameraTest, ApplySendsViewAndFlippedProjection) {
  std::string why;
  REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
  CCamera camera;
  camera.SetViewWidth(200);
  camera.SetViewHeight(100);
  camera.SetViewAngle(15);
  camera.Build2DView(40, 60);
  camera.Apply();
  float sent[16], mine[16];
  GR_D3D_GetMatrix(MATRIX_VIEW, sent);
  camera.GetViewMat(mine);
  // Exact equality holds because the view matrix is passed on unchanged.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(sent[i], mine[i]) << i;
  GR_D3D_GetMatrix(MATRIX_PROJECTION, sent);
  camera.GetProjMat(mine);
  // With row vectors, elements 1, 5, 9 and 13 produce the output y, so negating that column flips
  // the picture vertically. Adding 0.0f merely turns negative zero into zero.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(sent[i], i % 4 == 1 ? -mine[i] + 0.0f : mine[i]) << i;
}

TEST_F(CameraTest, IdsGrowAndLookupSurvivesDestroy) {
  std::vector<int32_t> ids;
  for (int i = 0; i < 9; ++i) ids.push_back(CameraManager.Create()->GetID());
  for (int i = 0; i < 9; ++i) EXPECT_EQ(ids[i], i);
  CameraManager.Destroy(3);
  CameraManager.Destroy(0);
  // An unknown id is ignored, so the count is 9 - 2 = 7.
  CameraManager.Destroy(42);
  EXPECT_EQ(CameraManager.Count(), 7);
  for (int32_t id : {1, 2, 4, 5, 6, 7, 8}) {
    ASSERT_NE(CameraManager.Get(id), nullptr) << id;
    EXPECT_EQ(CameraManager.Get(id)->GetID(), id);
  }
  EXPECT_EQ(CameraManager.Get(3), nullptr);
  // Freed ids 0 and 3 are not handed out again, so a stale id cannot come to mean another camera.
  EXPECT_EQ(CameraManager.Create()->GetID(), 9);

  CameraManager.SetActive(5);
  EXPECT_EQ(CameraManager.GetActive()->GetID(), 5);
  CameraManager.SetActive(77);
  EXPECT_EQ(CameraManager.GetActive()->GetID(), 5) << "an unknown id keeps the active camera";
  CameraManager.Destroy(5);
  // Destroying the active camera must also clear the active pointer, or it would dangle.
  EXPECT_EQ(CameraManager.GetActive(), nullptr);
}

TEST_F(CameraTest, CloneAndRoomViewCopyWhatTheyShould) {
  // Filled by position: after the first value come view x, y, width and height, four more values,
  // then both borders, both speeds and the target.
  RoomViewData data{1, 10, 20, 300, 200, 0, 0, 300, 200, 40, 30, 4, -1, 5};
  CCamera* fromRoom = CameraManager.CreateFromRoomView(&data);
  EXPECT_EQ(CameraManager.CreateFromRoomView(nullptr), nullptr);
  EXPECT_EQ(fromRoom->GetViewX(), 10);
  EXPECT_EQ(fromRoom->GetViewHeight(), 200);
  EXPECT_EQ(fromRoom->GetBorderX(), 40);
  EXPECT_EQ(fromRoom->GetSpeedX(), 4);
  EXPECT_EQ(fromRoom->GetSpeedY(), -1);
  EXPECT_EQ(fromRoom->GetTarget(), 5);
  float eye[3];
  fromRoom->GetPosition(eye);
  // The matrices are ready straight after creation, centred at 10 + 150 = 160 and 20 + 100 = 120,
  // with no update needed.
  EXPECT_NEAR(eye[0], 160, 0.01f);
  EXPECT_NEAR(eye[1], 120, 0.01f);
  fromRoom->MarkViewCamera();
  fromRoom->SetEndScript(9);
  CCamera* copy = CameraManager.Clone(fromRoom->GetID());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->GetID(), fromRoom->GetID());
  EXPECT_EQ(copy->GetEndScript(), 9);
  EXPECT_EQ(copy->GetTarget(), 5);
  // The view-driven mark, set on the source above, is deliberately expected to stay behind, unlike
  // scripts, target and matrices.
  EXPECT_FALSE(copy->IsViewCamera());
  float a[16], b[16];
  fromRoom->GetInverseViewProj(a);
  copy->GetInverseViewProj(b);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a[i], b[i]);
  EXPECT_EQ(CameraManager.Clone(99), nullptr);
}

TEST_F(CameraTest, SavedCamerasReplaceTheRunningOnesAndIdsStayUnique) {
  for (int i = 0; i < 3; ++i) CameraManager.Create();
  CameraManager.Destroy(0);
  CCamera* saved = CameraManager.Get(2);
  saved->SetViewX(12.5f);
  saved->SetTarget(100004);
  saved->SetUpdateScript(3);
  saved->MarkViewCamera();
  // Starts far smaller than the saved block, so serialising also relies on the buffer growing.
  Buffer_Standard buffer(64, buffer_grow, 1);
  CameraManager.Serialise(&buffer);
  const int32_t written = buffer.m_UsedSize;
  // A 4 byte count, then 452 bytes per camera, 908 in total. The 96 floats are six 4x4 matrices.
  // Changing this layout breaks existing saved games.
  EXPECT_EQ(written, 4 + 2 * (4 + 4 + 96 * 4 + 9 * 4 + 4 * 4 + 2 * 4));

  // Loaded into a game with five cameras and a next id already past them.
  CameraManager.Clear();
  for (int i = 0; i < 5; ++i) CameraManager.Create();
  CameraManager.SetActive(4);
  // Writing left the position at the end, so it has to be rewound before reading.
  buffer.Seek(buffer_seek_start, 0);
  ASSERT_TRUE(CameraManager.Deserialise(&buffer));
  EXPECT_EQ(CameraManager.Count(), 2);
  // Camera 4 was active and has been replaced, so nothing may still point to it.
  EXPECT_EQ(CameraManager.GetActive(), nullptr);
  ASSERT_NE(CameraManager.Get(1), nullptr);
  ASSERT_NE(CameraManager.Get(2), nullptr);
  EXPECT_EQ(CameraManager.Get(2)->GetViewX(), 12.5f);
  EXPECT_EQ(CameraManager.Get(2)->GetTarget(), 100004);
  EXPECT_EQ(CameraManager.Get(2)->GetUpdateScript(), 3);
  EXPECT_TRUE(CameraManager.Get(2)->IsViewCamera());
  // The next id never goes down: the running value 5 beats the highest loaded id plus one, 2 + 1 =
  // 3.
  EXPECT_EQ(CameraManager.Create()->GetID(), 5);

  // A fresh game (next id 0) loading the same block must not hand out a
  // loaded id again.
  CameraManager.Clear();
  buffer.Seek(buffer_seek_start, 0);
  ASSERT_TRUE(CameraManager.Deserialise(&buffer));
  const int32_t fresh = CameraManager.Create()->GetID();
  // Here the loaded ids win: the counter restarted at 0 and must rise to 2 + 1 = 3.
  EXPECT_EQ(fresh, 3);
  for (int32_t id : {1, 2, 3}) EXPECT_NE(CameraManager.Get(id), nullptr) << id;

  // Truncated: refused, the running cameras unchanged.
  Buffer_Standard cut(written - 10, buffer_fixed, 1);
  buffer.Copy(0, written - 10, &cut, 0);
  EXPECT_FALSE(CameraManager.Deserialise(&cut));
  // The three are cameras 1 and 2 from the last good load plus the fresh one.
  EXPECT_EQ(CameraManager.Count(), 3);
  // A count that cannot fit in the block is refused before anything is read.
  Buffer_Standard huge(16, buffer_fixed, 1);
  RValue v;
  // Fits a signed 32-bit field, but at 452 bytes per camera the size needed no longer fits in 32
  // bits, so the check must not multiply in that width.
  RValue_SetReal(&v, 1e9);
  huge.Write(buffer_s32, &v);
  huge.Seek(buffer_seek_start, 0);
  EXPECT_FALSE(CameraManager.Deserialise(&huge));
  EXPECT_EQ(CameraManager.Count(), 3);
}

}  // namespace
