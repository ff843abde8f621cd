// Joints and debug views below the runner: the debug flags against the
// operations the library calls, one body's own view, the library checks
// that refuse values, gear joints that go with the joints under them, the
// records of a world that dies, and the springs of 2.4's joints.
#include <box2d/box2d.h>

#include <cmath>
#include <string>
#include <vector>

#include "gamepack/objects.h"
#include "world/instance.h"
#include "world/object.h"
#include "world/physics_world.h"
#include "world/room.h"
#include "world_fixture.h"

namespace {

constexpr float kScale = 0.1f;
constexpr float kPi = 3.14159265358979323846f;

// One call of the draw services.
struct DrawOp {
  std::string kind;  // colour, line, triangle, ellipse, solid_ellipse
  std::vector<float> values;
};
std::vector<DrawOp> s_ops;

class PhysicsJointTest : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    gamepack::GameBuilder g;
    g.Extension<gamepack::Objects>().AddObject(NamedObject("thing"));
    ASSERT_TRUE(Load(g));
    m_saved = g_PhysicsDraw;
    m_savedRoom = g_RoomInstanceHooks;
    InstallBodyHooks();
    s_ops.clear();
    g_PhysicsDraw.setColour = [](int32_t c) { s_ops.push_back({"colour", {float(c)}}); };
    g_PhysicsDraw.line = [](float a, float b, float c, float d) { s_ops.push_back({"line", {a, b, c, d}}); };
    g_PhysicsDraw.triangle = [](float a, float b, float c, float d, float e, float f, bool outline) {
      s_ops.push_back({outline ? "triangle_outline" : "triangle", {a, b, c, d, e, f}});
    };
    g_PhysicsDraw.ellipse = [](float a, float b, float c, float d, bool outline) {
      s_ops.push_back({outline ? "ellipse" : "solid_ellipse", {a, b, c, d}});
    };
  }
  void TearDown() override {
    g_PhysicsDraw = m_saved;
    CPhysicsFixture_DeleteAll();
    WorldFixture::TearDown();
    g_RoomInstanceHooks = m_savedRoom;
  }
  // An instance at (x, y) px with a box of half size (hw, hh) px or, with
  // hh 0, a circle of radius hw.
  CInstance* Body(CPhysicsWorld& w, float x, float y, float hw, float hh, float density) {
    CInstance* i = Spawn(0, x, y);
    CPhysicsFixture* d = CPhysicsFixture_Create();
    if (hh > 0) {
      d->SetBoxShape(hw, hh, w.scale);
    } else {
      d->SetCircleShape(hw, w.scale);
    }
    d->density = density;
    EXPECT_EQ(w.BindFixture(d, i, 0, 0), 0);
    return i;
  }
  static CPhysicsObject* O(CInstance* i) { return Physics_ObjectOf(i); }
  static std::vector<std::string> OpKinds() {
    std::vector<std::string> out;
    for (const DrawOp& op : s_ops) out.push_back(op.kind);
    return out;
  }

 private:
  PhysicsDrawServices m_saved{};
  RoomInstanceHooks m_savedRoom{};
};

using Kinds = std::vector<std::string>;

TEST_F(PhysicsJointTest, DebugFlagsPickTheLibraryViews) {
  CPhysicsWorld w(kScale, 30);
  CInstance* box = Body(w, 100, 100, 10, 10, 0);     // static
  CInstance* ball = Body(w, 200, 100, 10, 0, 1);     // dynamic
  ASSERT_GT(w.CreateDistanceJoint(O(box), O(ball), 100, 100, 200, 100, false), 0);
  const std::string axes[] = {"colour", "line", "colour", "line"};
  Kinds both;
  for (int k = 0; k < 2; ++k) both.insert(both.end(), std::begin(axes), std::end(axes));
  struct Case {
    uint32_t flags;
    Kinds kinds;
  };
  const Case cases[] = {
      {0, {}},
      {16 | 32, {}},  // no library view behind these
      {64, {}},       // 2.4 draws no pair view
      // Solid shapes in body-list order (newest first): the ball filled
      // (its axis is not drawn), the box as two triangles.
      {1, {"colour", "solid_ellipse", "colour", "triangle", "triangle"}},
      {4, both},
      // The bounding boxes as outlines of four lines each.
      {8, {"colour", "line", "line", "line", "line", "colour", "line", "line", "line", "line"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    s_ops.clear();
    w.DrawDebug(c.flags);
    EXPECT_EQ(OpKinds(), c.kinds);
  }
  // The joint view: at least one segment from anchor to anchor, in pixels.
  s_ops.clear();
  w.DrawDebug(2);
  bool segment = false;
  for (const DrawOp& op : s_ops) {
    if (op.kind == "line" && std::fabs(op.values[0] - 100) < 1e-3f && std::fabs(op.values[2] - 200) < 1e-3f) {
      segment = true;
    }
  }
  EXPECT_TRUE(segment);
  // Centres of mass: red along x, then blue along y, 0.4 m = 4 px at s = 0.1.
  s_ops.clear();
  w.DrawDebug(4);
  ASSERT_EQ(s_ops.size(), 8u);
  EXPECT_EQ(s_ops[0].values[0], float(0x0000FF));
  EXPECT_EQ(s_ops[2].values[0], float(0xFF0000));
  const std::vector<float>& red = s_ops[1].values;
  const std::vector<float>& blue = s_ops[3].values;
  const float origin[2] = {red[0], red[1]};
  EXPECT_TRUE((origin[0] == 100.0f || origin[0] == 200.0f) && origin[1] == 100.0f);
  EXPECT_NEAR(red[2] - red[0], 4, 1e-4);
  EXPECT_NEAR(red[3] - red[1], 0, 1e-4);
  EXPECT_NEAR(blue[2] - blue[0], 0, 1e-4);
  EXPECT_NEAR(blue[3] - blue[1], 4, 1e-4);
  // The flags go back to 0 after each view.
  s_ops.clear();
  w.world.DebugDraw();
  EXPECT_TRUE(s_ops.empty());
  // The library's colours become 0xBBGGRR: static bodies (0.5, 0.9, 0.5).
  s_ops.clear();
  w.DrawDebug(1);
  const int32_t g = int32_t(std::round(0.9f * 255.0f));
  EXPECT_EQ(s_ops[2].values[0], float(128 << 16 | g << 8 | 128));
}

TEST_F(PhysicsJointTest, BodyViewDrawsItsShapesAndJointsInPixels) {
  CPhysicsWorld w(kScale, 30);
  CInstance* a = Spawn(0, 100, 100);
  a->i_imageangle = -90;  // body angle pi/2
  CPhysicsFixture* box = CPhysicsFixture_Create();
  box->SetBoxShape(10, 5, kScale);
  box->density = 1;
  ASSERT_EQ(w.BindFixture(box, a, 0, 0), 0);
  CInstance* b = Body(w, 150, 100, 4, 0, 1);
  CInstance* c = Body(w, 100, 160, 4, 0, 1);
  ASSERT_GT(w.CreateRevoluteJoint(O(a), O(b), 120, 100, 0, 0, false, 0, 0, false, false), 0);
  ASSERT_GT(w.CreateDistanceJoint(O(a), O(c), 100, 100, 100, 160, false), 0);
  s_ops.clear();
  O(a)->DrawDebug(1 / kScale);
  // No colour is set; four sides of the turned box, then the joints.
  ASSERT_EQ(OpKinds(), (Kinds{"line", "line", "line", "line", "line", "line", "line"}));
  // The box turned by pi/2: half sizes (10, 5) become (5, 10) on screen.
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
  for (int k = 0; k < 4; ++k) {
    for (int e : {0, 2}) {
      minX = std::min(minX, s_ops[k].values[e]);
      maxX = std::max(maxX, s_ops[k].values[e]);
      minY = std::min(minY, s_ops[k].values[e + 1]);
      maxY = std::max(maxY, s_ops[k].values[e + 1]);
    }
  }
  EXPECT_NEAR(minX, 95, 1e-3);
  EXPECT_NEAR(maxX, 105, 1e-3);
  EXPECT_NEAR(minY, 90, 1e-3);
  EXPECT_NEAR(maxY, 110, 1e-3);
  // Joints: the distance line and the revolute X of two 4-pixel lines
  // through its anchor, in the body's joint-list order.
  std::vector<std::vector<float>> joints;
  for (size_t k = 4; k < s_ops.size(); ++k) joints.push_back(s_ops[k].values);
  const std::vector<std::vector<float>> distance = {{100, 100, 100, 160}};
  const std::vector<std::vector<float>> cross = {{118, 98, 122, 102}, {118, 102, 122, 98}};
  auto near = [](const std::vector<float>& x, const std::vector<float>& y) {
    for (size_t k = 0; k < 4; ++k) {
      if (std::fabs(x[k] - y[k]) > 1e-3f) return false;
    }
    return true;
  };
  const bool distanceFirst = near(joints[0], distance[0]);
  const size_t crossAt = distanceFirst ? 1 : 0;
  EXPECT_TRUE(near(joints[distanceFirst ? 0 : 2], distance[0]));
  EXPECT_TRUE(near(joints[crossAt], cross[0]));
  EXPECT_TRUE(near(joints[crossAt + 1], cross[1]));
  // A circle bound with an offset is drawn around the body's origin.
  CInstance* d = Spawn(0, 300, 100);
  CPhysicsFixture* circle = CPhysicsFixture_Create();
  circle->SetCircleShape(10, kScale);
  ASSERT_EQ(w.BindFixture(circle, d, 20, 0), 0);
  s_ops.clear();
  O(d)->DrawDebug(1 / kScale);
  ASSERT_EQ(s_ops.size(), 1u);
  EXPECT_EQ(s_ops[0].kind, "ellipse");
  EXPECT_NEAR(s_ops[0].values[0], 270, 1e-3);
  EXPECT_NEAR(s_ops[0].values[1], 90, 1e-3);
  EXPECT_NEAR(s_ops[0].values[2], 290, 1e-3);
  EXPECT_NEAR(s_ops[0].values[3], 110, 1e-3);
}

TEST_F(PhysicsJointTest, FailedLibraryChecksAreReportedAndSkipped) {
  Physics_InstallErrorHandler();
  CPhysicsWorld w(kScale, 30);
  CInstance* a = Body(w, 100, 100, 4, 0, 1);
  CInstance* b = Body(w, 140, 100, 4, 0, 1);
  struct Case {
    const char* name;
    int32_t (*make)(CPhysicsWorld&, CPhysicsObject*, CPhysicsObject*);
    const char* report;
  };
  const Case refused[] = {
      {"limits crossed at creation",
       [](CPhysicsWorld& w, CPhysicsObject* x, CPhysicsObject* y) {
         return w.CreateRevoluteJoint(x, y, 120, 100, 1, -1, true, 0, 0, false, false);
       },
       "lowerAngle <= def->upperAngle"},
      {"translations crossed at creation",
       [](CPhysicsWorld& w, CPhysicsObject* x, CPhysicsObject* y) {
         return w.CreatePrismaticJoint(x, y, 120, 100, 1, 0, 10, -10, true, 0, 0, false, false);
       },
       "lowerTranslation <= def->upperTranslation"},
      {"one body twice",
       [](CPhysicsWorld& w, CPhysicsObject* x, CPhysicsObject*) {
         return w.CreateDistanceJoint(x, x, 100, 100, 110, 100, false);
       },
       "bodyA != def->bodyB"},
      {"anchor not finite",
       [](CPhysicsWorld& w, CPhysicsObject* x, CPhysicsObject* y) {
         return w.CreateDistanceJoint(x, y, NAN, 100, 140, 100, false);
       },
       "def->IsValid()"},
      {"motor speed not finite",
       [](CPhysicsWorld& w, CPhysicsObject* x, CPhysicsObject* y) {
         return w.CreateWheelJoint(x, y, 120, 100, 0, 1, true, 1, INFINITY, 0, 0, false);
       },
       "def->IsValid()"},
      {"pulley ratio 0",
       [](CPhysicsWorld& w, CPhysicsObject* x, CPhysicsObject* y) {
         return w.CreatePulleyJoint(x, y, 100, 50, 140, 50, 0, 0, 0, 0, 0, false);
       },
       "ratio > b2_epsilon"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    output.lines.clear();
    const int32_t joints = w.world.GetJointCount();
    EXPECT_EQ(c.make(w, O(a), O(b)), -1);
    EXPECT_EQ(w.world.GetJointCount(), joints);
    EXPECT_NE(output.lines.find(c.report), std::string::npos) << output.lines;
  }
  // Written values that fail the checks leave the joint as it was.
  CPhysicsJoint* rev = CPhysicsJoint_Find(w.CreateRevoluteJoint(O(a), O(b), 120, 100, -kPi / 4, kPi / 4, true, 0, 0,
                                                                false, false));
  CPhysicsJoint* fr = CPhysicsJoint_Find(w.CreateFrictionJoint(O(a), O(b), 120, 100, 3, 4, false));
  ASSERT_NE(rev, nullptr);
  ASSERT_NE(fr, nullptr);
  struct Write {
    CPhysicsJoint* joint;
    int32_t kind;
    float value;
    float kept;
    const char* report;
  };
  const Write writes[] = {{rev, 19, 60, -45, "lower <= upper"},
                          {rev, 20, -60, 45, "lower <= upper"},
                          {fr, 23, -1, 4, "torque >= 0.0f"},
                          {fr, 24, -1, 3, "force >= 0.0f"},
                          {rev, 20, NAN, 45, "b2IsValid(value)"},
                          {fr, 23, INFINITY, 4, "b2IsValid(value)"}};
  for (const Write& c : writes) {
    SCOPED_TRACE(c.kind);
    output.lines.clear();
    c.joint->SetValue(c.kind, c.value);
    EXPECT_NEAR(c.joint->GetValue(c.kind), c.kept, 1e-4);
    EXPECT_NE(output.lines.find(c.report), std::string::npos) << output.lines;
  }
  // Values that pass are taken.
  rev->SetValue(19, -30);
  EXPECT_NEAR(rev->GetValue(19), -30, 1e-4);
  rev->SetValue(21, 0.4f);
  EXPECT_EQ(rev->GetValue(21), 0);
}

TEST_F(PhysicsJointTest, GearsGoWithTheJointsUnderThem) {
  CPhysicsWorld w(kScale, 30);
  CInstance* ground = Body(w, 0, 0, 4, 0, 0);
  CInstance* a = Body(w, 100, 100, 4, 0, 1);
  CInstance* b = Body(w, 200, 100, 4, 0, 1);
  const int32_t r1 = w.CreateRevoluteJoint(O(ground), O(a), 100, 100, 0, 0, false, 0, 0, false, false);
  const int32_t p2 = w.CreatePrismaticJoint(O(ground), O(b), 200, 100, 1, 0, 0, 0, false, 0, 0, false, false);
  const int32_t d3 = w.CreateDistanceJoint(O(a), O(b), 100, 100, 200, 100, false);
  // Only revolute and prismatic joints take a gear.
  EXPECT_EQ(w.CreateGearJoint(O(a), O(b), CPhysicsJoint_Find(r1), CPhysicsJoint_Find(d3), 1), -1);
  const int32_t g1 = w.CreateGearJoint(O(a), O(b), CPhysicsJoint_Find(r1), CPhysicsJoint_Find(p2), 1);
  ASSERT_GT(g1, 0);
  EXPECT_EQ(CPhysicsJoint_Find(g1)->type, kJointGear);
  // Deleting a joint under a gear deletes the gear first.
  EXPECT_TRUE(CPhysicsJoint_Delete(&w, r1));
  EXPECT_EQ(CPhysicsJoint_Find(g1), nullptr);
  EXPECT_NE(CPhysicsJoint_Find(p2), nullptr);
  EXPECT_EQ(w.world.GetJointCount(), 2);
  EXPECT_FALSE(CPhysicsJoint_Delete(&w, r1));
  // Releasing the ground body takes the prismatic joint and a new gear on
  // it; the distance joint between a and b stays.
  const int32_t r4 = w.CreateRevoluteJoint(O(ground), O(a), 100, 100, 0, 0, false, 0, 0, false, false);
  const int32_t g2 = w.CreateGearJoint(O(a), O(b), CPhysicsJoint_Find(r4), CPhysicsJoint_Find(p2), 2);
  ASSERT_GT(g2, 0);
  Instance_ReleasePhysicsBody(ground);
  for (int32_t id : {p2, r4, g2}) EXPECT_EQ(CPhysicsJoint_Find(id), nullptr) << id;
  EXPECT_NE(CPhysicsJoint_Find(d3), nullptr);
  EXPECT_EQ(w.world.GetJointCount(), 1);
  for (int k = 0; k < 10; ++k) w.Step(30, false);
}

TEST_F(PhysicsJointTest, RecordsOfADeletedWorldGoWithIt) {
  auto* w = new CPhysicsWorld(kScale, 30);
  CInstance* a = Body(*w, 100, 100, 4, 0, 1);
  CInstance* b = Body(*w, 140, 100, 4, 0, 1);
  const int32_t id = w->CreateWeldJoint(O(a), O(b), 120, 100, 0, 0, 0, false);
  ASSERT_NE(CPhysicsJoint_Find(id), nullptr);
  delete w;  // not the current room's world: the bodies stay with their holders
  EXPECT_EQ(CPhysicsJoint_Find(id), nullptr);
  CPhysicsWorld other(kScale, 30);
  EXPECT_FALSE(CPhysicsJoint_Delete(&other, id));
}

TEST_F(PhysicsJointTest, SpringsKeepFrequencyAndDampingRatio) {
  CPhysicsWorld w(kScale, 30);
  CInstance* a = Body(w, 100, 100, 4, 0, 1);
  CInstance* b = Body(w, 150, 100, 4, 0, 1);
  CPhysicsJoint* d = CPhysicsJoint_Find(w.CreateDistanceJoint(O(a), O(b), 100, 100, 150, 100, false));
  auto* dj = static_cast<b2DistanceJoint*>(d->joint);
  // Rigid: both limits at the length.
  EXPECT_FLOAT_EQ(dj->GetMinLength(), 5.0f);
  EXPECT_FLOAT_EQ(dj->GetMaxLength(), 5.0f);
  d->SetValue(18, 4);
  d->SetValue(17, 0.5f);
  EXPECT_EQ(d->GetValue(18), 4);
  EXPECT_EQ(d->GetValue(17), 0.5f);
  float stiffness, damping;
  b2LinearStiffness(stiffness, damping, 4, 0.5f, dj->GetBodyA(), dj->GetBodyB());
  EXPECT_FLOAT_EQ(dj->GetStiffness(), stiffness);
  EXPECT_FLOAT_EQ(dj->GetDamping(), damping);
  EXPECT_LT(dj->GetMinLength(), dj->GetMaxLength());
  // Back to rigid at a shorter length: the limits follow it down.
  d->SetValue(18, 0);
  d->SetValue(15, 2);
  EXPECT_FLOAT_EQ(dj->GetMinLength(), 2.0f);
  EXPECT_FLOAT_EQ(dj->GetMaxLength(), 2.0f);
  EXPECT_EQ(dj->GetStiffness(), 0);
  EXPECT_NEAR(d->GetValue(15), 20, 1e-4);

  CPhysicsJoint* weld = CPhysicsJoint_Find(w.CreateWeldJoint(O(a), O(b), 120, 100, 0, 2, 0.3f, false));
  b2AngularStiffness(stiffness, damping, 2, 0.3f, weld->joint->GetBodyA(), weld->joint->GetBodyB());
  EXPECT_FLOAT_EQ(static_cast<b2WeldJoint*>(weld->joint)->GetStiffness(), stiffness);
  EXPECT_FLOAT_EQ(static_cast<b2WeldJoint*>(weld->joint)->GetDamping(), damping);

  // A rope is a distance joint without a lower limit, kept as a rope.
  CPhysicsJoint* rope = CPhysicsJoint_Find(w.CreateRopeJoint(O(a), O(b), 100, 100, 150, 100, 80, false));
  EXPECT_EQ(rope->type, kJointRope);
  EXPECT_EQ(rope->joint->GetType(), e_distanceJoint);
  EXPECT_NEAR(rope->GetValue(22), 80, 1e-4);
  EXPECT_EQ(rope->GetValue(15), 0);
  rope->SetValue(22, 3);
  EXPECT_NEAR(rope->GetValue(22), 30, 1e-4);
  EXPECT_LE(static_cast<b2DistanceJoint*>(rope->joint)->GetMinLength(), b2_linearSlop);
  // Kinds out of range read 0.
  for (int32_t kind : {-1, 25, 1000}) EXPECT_EQ(rope->GetValue(kind), 0) << kind;
}

}  // namespace

namespace {

TEST_F(PhysicsJointTest, ReadsInPixelsAndReactionsAtOneOverTheUpdateSpeed) {
  CPhysicsWorld w(kScale, 30);
  CInstance* top = Body(w, 100, 100, 4, 0, 0);
  CInstance* ball = Body(w, 100, 150, 4, 0, 1);
  CPhysicsJoint* d = CPhysicsJoint_Find(w.CreateDistanceJoint(O(top), O(ball), 100, 100, 100, 150, false));
  for (int f = 0; f < 30; ++f) w.Step(30, false);
  const float anchors[] = {100, 100, 100, 150};
  for (int32_t kind = 0; kind < 4; ++kind) EXPECT_NEAR(d->GetValue(kind), anchors[kind], 1e-3) << kind;
  // The ball hangs still: each step's impulse is m g dt, and games read it
  // through the library's query given 1 / update speed, not the update speed.
  const float m = O(ball)->body->GetMass();
  EXPECT_NEAR(std::fabs(d->GetValue(5)), m * 10 / 30 / 30, m * 10 / 900 * 0.02);
  EXPECT_NEAR(d->GetValue(4), 0, 1e-5);

  CInstance* a = Body(w, 300, 300, 4, 0, 1);
  CInstance* b = Body(w, 400, 300, 4, 0, 1);
  CPhysicsJoint* p = CPhysicsJoint_Find(w.CreatePulleyJoint(O(a), O(b), 300, 200, 400, 250, 0, 0, 0, 0, 1, false));
  EXPECT_NEAR(p->GetValue(15), 100, 1e-3);
  EXPECT_NEAR(p->GetValue(16), 50, 1e-3);

  CInstance* rail = Body(w, 500, 100, 4, 0, 0);
  CInstance* car = Body(w, 500, 100, 4, 0, 1);
  CPhysicsJoint* s = CPhysicsJoint_Find(
      w.CreatePrismaticJoint(O(rail), O(car), 500, 100, 1, 0, 0, 0, false, 0, 0, false, false));
  O(car)->SetPosition(51, 10);
  EXPECT_NEAR(s->GetValue(11), 10, 1e-3);
  // Kinds that do not belong to a joint type read 0 and write nothing.
  EXPECT_EQ(s->GetValue(15), 0);
  s->SetValue(22, 5);
  EXPECT_EQ(s->GetValue(22), 0);
}

}  // namespace
