// The physics world below the runner: fixture definitions and their
// refusals, binding and body types, the partner rule and the category
// table, the contact stack's dispatch and point numbering, and holders
// that outlive their world.
#include <box2d/box2d.h>

#include <cmath>

#include "gamepack/objects.h"
#include "gamepack/sprites.h"
#include "graphics/sprite.h"
#include "world/instance.h"
#include "world/object.h"
#include "world/object_lists.h"
#include "world/physics_world.h"
#include "world/room.h"
#include "world/world_state.h"
#include "world_fixture.h"

namespace {

// Checks the rigid-body side of the physics world, from a fixture definition to the events its
// contacts raise. Tests load a small game through Objects(), spawn instances by object index and
// bind a CPhysicsFixture to them; a successful binding gives the instance a CPhysicsObject that
// holds its Box2D body. Contacts are not simulated here: records are written straight into the
// world's contact array and then dispatched or queried. Refused input is checked through its
// return value, the body left behind and the text collected in output.lines.
constexpr float kScale = 0.1f;

// Shared set-up for the tests below. Definitions made with CPhysicsFixture_Create are deleted
// together in TearDown, so tests don't free them. The room instance hooks are saved before the
// body hooks go in and are put back last, so the base class still tears down with the body hooks
// in place.
class PhysicsTest : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    m_saved = g_RoomInstanceHooks;
    InstallBodyHooks();
  }
  void TearDown() override {
    CPhysicsFixture_DeleteAll();
    WorldFixture::TearDown();
    g_RoomInstanceHooks = m_saved;
  }
  // Objects by name, each with collision events for the named others.
  void Objects(const std::vector<std::pair<std::string, std::vector<std::string>>>& objects,
               const std::vector<std::pair<std::string, std::string>>& parents = {}) {
    gamepack::GameBuilder g;
    for (const auto& [name, collides] : objects) {
      const char* parent = nullptr;
      for (const auto& [child, p] : parents) {
        if (child == name) parent = p.c_str();
      }
      gamepack::ObjectAsset a = NamedObject(name, parent);
      for (const std::string& other : collides) {
        // Each collision event needs a code entry of its own, so the name is built from both
        // objects, for example A_collides_B.
        const std::string code = name + "_collides_" + other;
        AddNopCode(g, code);
        a.events.push_back({gamepack::kEventCollision, 0, code, other});
      }
      g.Extension<gamepack::Objects>().AddObject(a);
    }
    // A failing ASSERT returns from this helper only; the test that called it carries on.
    ASSERT_TRUE(Load(g));
    g_WorldSettings.collisionTree = false;
    ObjectLists_Build();
  }
  static CPhysicsFixture* Box(float density) {
    CPhysicsFixture* d = CPhysicsFixture_Create();
    d->SetBoxShape(8, 8, kScale);
    d->density = density;
    return d;
  }
  // Works only for an instance with a successful binding, since the holder is not checked for
  // null.
  static b2Body* BodyOf(CInstance* i) { return Physics_ObjectOf(i)->body; }

 private:
  RoomInstanceHooks m_saved{};
};

// The turn is tested when a point is added, so a bad order shows at the third point at the
// earliest. For (0,0), (1,0), (1,1) the cross product of the two edges is +1 and passes; for
// (0,0), (1,1), (1,0) it is -1 and is refused; collinear points give 0 and pass.
TEST_F(PhysicsTest, PolygonPointsAreCheckedAsTheyAreAdded) {
  struct Case {
    const char* name;
    std::vector<b2Vec2> points;
    std::vector<bool> accepted;
    bool concave;  // the run-time error was raised
  };
  // Clockwise on screen (y down) passes; collinear points pass the test.
  const Case cases[] = {
      {"clockwise", {{0, 0}, {1, 0}, {1, 1}}, {true, true, true}, false},
      {"anti-clockwise", {{0, 0}, {1, 1}, {1, 0}}, {true, true, false}, true},
      {"collinear", {{0, 0}, {1, 0}, {2, 0}}, {true, true, true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that an error raised by an earlier one cannot satisfy or spoil the
    // search below.
    output.lines.clear();
    CPhysicsFixture* d = CPhysicsFixture_Create();
    d->SetPolygonShape();
    for (size_t k = 0; k < c.points.size(); ++k) {
      EXPECT_EQ(d->AddPoint(c.points[k].x, c.points[k].y), c.accepted[k]) << k;
    }
    EXPECT_EQ(output.lines.find("is concave or ordered anti-clockwise") != std::string::npos, c.concave)
        << output.lines;
  }
}

TEST_F(PhysicsTest, PointArraysOfEachShape) {
  // The ninth polygon point is refused and the first eight stay.
  CPhysicsFixture* polygon = CPhysicsFixture_Create();
  polygon->SetPolygonShape();
  for (int k = 0; k < 8; ++k) {
    // Steps of 45 degrees with a growing angle run clockwise when y points down, so all eight
    // points pass the turn test.
    const float a = float(k) * 2 * b2_pi / 8;
    ASSERT_TRUE(polygon->AddPoint(std::cos(a), std::sin(a))) << k;
  }
  // This point would still turn the right way after the eighth, so it is the limit of eight that
  // refuses it.
  EXPECT_FALSE(polygon->AddPoint(0.5f, 0.5f));
  EXPECT_EQ(polygon->points.size(), 8u);
  // A chain grows by half: 8, then 12 at the ninth point.
  CPhysicsFixture* chain = CPhysicsFixture_Create();
  chain->SetChainShape(false);
  for (int k = 0; k < 9; ++k) EXPECT_TRUE(chain->AddPoint(float(k), 0));
  EXPECT_EQ(chain->points.capacity(), 12u);
  // A box keeps no points and takes none; nor do circles.
  CPhysicsFixture* box = Box(1);
  EXPECT_FALSE(box->AddPoint(1, 1));
  box->SetCircleShape(4, kScale);
  EXPECT_FALSE(box->AddPoint(1, 1));
  // Polygon, chain, polygon again: an empty polygon.
  chain->SetPolygonShape();
  EXPECT_EQ(chain->shapeType, b2Shape::e_polygon);
  EXPECT_TRUE(chain->points.empty());
}

// Density decides first: above zero the body is dynamic even with the kinematic flag set, as in
// the third case. With density 0 the flag chooses between kinematic and static.
TEST_F(PhysicsTest, BindingGivesBodyTypesOffsetAndKeepsTheFirstType) {
  Objects({{"thing", {}}});
  struct Case {
    float density;
    bool kinematic;
    b2BodyType type;
  };
  const Case cases[] = {{0, false, b2_staticBody}, {0, true, b2_kinematicBody}, {0.5f, true, b2_dynamicBody}};
  CPhysicsWorld world(kScale, 30);
  for (const Case& c : cases) {
    CInstance* i = Spawn(0, 100, 100);
    CPhysicsFixture* d = Box(c.density);
    d->kinematic = c.kinematic;
    // The result is the index of the binding on this instance, counted from 0. The offset is
    // subtracted before scaling: (100 - 16) * 0.1 = 8.4.
    EXPECT_EQ(world.BindFixture(d, i, 16, 0), 0);
    EXPECT_EQ(BodyOf(i)->GetType(), c.type);
    // Offset (16, 0) at (100, 100): the body's origin at (8.4, 10.0) m.
    EXPECT_FLOAT_EQ(BodyOf(i)->GetPosition().x, 8.4f);
    EXPECT_FLOAT_EQ(BodyOf(i)->GetPosition().y, 10.0f);
    // A second binding adds index 1 and keeps the type.
    EXPECT_EQ(world.BindFixture(Box(c.density > 0 ? 0 : 2), i, 0, 0), 1);
    EXPECT_EQ(BodyOf(i)->GetType(), c.type);
  }
}

// These definitions can be filled in without complaint and are refused only at binding. Each
// report is the text of a Box2D assertion; the binding has to fail with -1 and leave no body or
// holder on the instance.
TEST_F(PhysicsTest, UnusableShapesAndValuesSkipTheLibraryCall) {
  Objects({{"thing", {}}});
  Physics_InstallErrorHandler();
  CPhysicsWorld world(kScale, 30);
  struct Case {
    const char* name;
    void (*build)(CPhysicsFixture*);
    const char* report;
  };
  const Case cases[] = {
      {"collinear polygon",
       [](CPhysicsFixture* d) {
         d->SetPolygonShape();
         // AddPoint accepts collinear points, but a hull around them has only two corners.
         for (float x : {0.0f, 1.0f, 2.0f}) d->AddPoint(x, 0);
       },
       "3 <= count"},
      {"points too close",
       [](CPhysicsFixture* d) {
         d->SetPolygonShape();
         d->AddPoint(0, 0);
         // The points are at most about 0.0014 m apart. Box2D merges polygon points closer than
         // half its linear slop, 0.0025 m by default, so fewer than three are left.
         d->AddPoint(0.001f, 0);
         d->AddPoint(0.001f, 0.001f);
       },
       "3 <= count"},
      {"one-point chain",
       [](CPhysicsFixture* d) {
         d->SetChainShape(false);
         d->AddPoint(0, 0);
       },
       "count >= 2"},
      {"two-point loop",
       [](CPhysicsFixture* d) {
         d->SetChainShape(true);
         // Two points would do for an open chain; a loop needs a third, as its closing edge would
         // otherwise retrace the first.
         d->AddPoint(0, 0);
         d->AddPoint(1, 0);
       },
       "count >= 3"},
      {"coincident chain points",
       [](CPhysicsFixture* d) {
         d->SetChainShape(false);
         // The last two points coincide, which would make an edge of no length.
         for (float x : {0.0f, 1.0f, 1.0f}) d->AddPoint(x, 0);
       },
       "b2DistanceSquared"},
      {"negative density",
       [](CPhysicsFixture* d) {
         d->SetBoxShape(4, 4, kScale);
         d->density = -1;
       },
       "density >= 0"},
      {"infinite point",
       [](CPhysicsFixture* d) {
         d->SetChainShape(false);
         d->AddPoint(0, 0);
         d->AddPoint(INFINITY, 0);
       },
       "b2IsValid(point)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    output.lines.clear();
    CInstance* i = Spawn(0, 10, 10);
    CPhysicsFixture* d = CPhysicsFixture_Create();
    c.build(d);
    EXPECT_EQ(world.BindFixture(d, i, 0, 0), -1);
    EXPECT_EQ(Physics_ObjectOf(i), nullptr);
    EXPECT_NE(output.lines.find(c.report), std::string::npos) << output.lines;
  }
  // A position that is not finite is refused in the same way.
  CInstance* far = Spawn(0, NAN, 0);
  EXPECT_EQ(world.BindFixture(Box(1), far, 0, 0), -1);
  EXPECT_EQ(Physics_ObjectOf(far), nullptr);
}

// Groups are looked at first: if both are equal and not zero, the sign alone decides, whatever the
// masks say. Otherwise each side's mask must contain the other's category, so 1/2 against 2/1
// collides while 1/2 against 2/0 does not.
TEST_F(PhysicsTest, PartnerRuleTruthTable) {
  struct Case {
    uint32_t categoryA, maskA;
    int16_t groupA;
    uint32_t categoryB, maskB;
    int16_t groupB;
    bool collide;
  };
  const Case cases[] = {
      {1, 2, 0, 2, 1, 0, true},                    // partners
      {1, 2, 0, 2, 0, 0, false},                   // one-sided mask
      {1u << 31, 1, 0, 1, 1u << 31, 0, true},      // the 32nd bit counts
      {0, 0, 0, 1, 0xFFFFFFFF, 0, false},          // no category: nothing
      {1, 2, -1, 2, 1, -1, false},                 // shared negative group
      {0, 0, 2, 0, 0, 2, true},                    // shared positive group
      {1, 2, 2, 2, 1, 3, true},                    // different groups: the masks
      {1, 2, -1, 2, 1, 0, true},                   // one group only: the masks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.categoryA << "/" << c.maskA << "/" << c.groupA << " vs " << c.categoryB
                                      << "/" << c.maskB << "/" << c.groupB);
    EXPECT_EQ(Physics_ShouldCollide(c.categoryA, c.maskA, c.groupA, c.categoryB, c.maskB, c.groupB), c.collide);
    // The same pair with its sides swapped, since the rule must not depend on which fixture comes
    // first.
    EXPECT_EQ(Physics_ShouldCollide(c.categoryB, c.maskB, c.groupB, c.categoryA, c.maskA, c.groupA), c.collide);
  }
}

// The indices are A 0, B 1, lone 2, C 3 and D 4. C has the same number of partner rows as its
// parent A and reuses A's category; D has one more and needs its own.
TEST_F(PhysicsTest, CategoriesLinkPartnersAndShareAlongParents) {
  // Rows (A, B), (C, B), (D, B), (D, lone): C, a child of A, has as many
  // partner rows as A and shares its category; D, another child, has two.
  Objects({{"A", {"B"}}, {"B", {}}, {"lone", {}}, {"C", {"B"}}, {"D", {"B", "lone"}}},
          {{"C", "A"}, {"D", "A"}});
  CPhysicsWorld world(kScale, 30);
  const int32_t a = world.AssignCategory(0);
  const int32_t b = world.AssignCategory(1);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Only A has an event for B, yet the masks are set on both sides. The partner rule needs both,
  // so a one-way link would never collide.
  EXPECT_NE(world.categories[a].mask & world.categories[b].bit, 0u);
  EXPECT_NE(world.categories[b].mask & world.categories[a].bit, 0u);
  EXPECT_EQ(world.AssignCategory(3), a);
  EXPECT_NE(world.AssignCategory(4), a);
  // An object no row names has no partners and no category.
  Objects({{"A", {"B"}}, {"B", {}}, {"idle", {}}});
  CPhysicsWorld other(kScale, 30);
  EXPECT_EQ(other.AssignCategory(2), -1);
}

// Each object collides with itself, which gives it a partner row and so a category of its own.
// Categories are bits of a 32-bit mask: objects 0 to 31 use them up and object 32 gets none.
TEST_F(PhysicsTest, ThirtyThirdCategoryReports) {
  std::vector<std::pair<std::string, std::vector<std::string>>> objects;
  for (int k = 0; k < 33; ++k) objects.push_back({"o" + std::to_string(k), {"o" + std::to_string(k)}});
  Objects(objects);
  CPhysicsWorld world(kScale, 30);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(world.AssignCategory(k), k);
  output.lines.clear();
  EXPECT_EQ(world.AssignCategory(32), -1);
  EXPECT_NE(output.lines.find("Unable to assign a collision category for object o32."), std::string::npos)
      << output.lines;
  // Bodies of the 33rd object collide with nothing.
  CInstance* i = Spawn(32);
  // Running out of categories does not stop the binding. The fixture exists, but with category and
  // mask 0 the partner rule finds no match for it.
  ASSERT_EQ(world.BindFixture(Box(1), i, 0, 0), 0);
  const auto* data = reinterpret_cast<const PhysicsFixtureData*>(BodyOf(i)->GetFixtureList()->GetUserData().pointer);
  EXPECT_EQ(data->category, 0u);
  EXPECT_EQ(data->mask, 0u);
}

// Objects P and Q are 0 and 1, and each has an event for the other. In a record the event of
// fixtureA's instance runs before that of fixtureB's; the records themselves are taken from the
// end, so (p2, q) comes before (p, q).
TEST_F(PhysicsTest, DispatchRunsTheLastRecordFirstAndSkipsForgottenFixtures) {
  Objects({{"P", {"Q"}}, {"Q", {"P"}}});
  RecordEvents();
  CPhysicsWorld world(kScale, 30);
  CInstance* p = Spawn(0);
  CInstance* q = Spawn(1);
  CInstance* p2 = Spawn(0);
  for (CInstance* i : {p, q, p2}) ASSERT_EQ(world.BindFixture(Box(1), i, 0, 0), 0);
  auto fixture = [&](CInstance* i) { return BodyOf(i)->GetFixtureList(); };
  // Records pushed in the order (p, q), (p2, q).
  world.contactCount = 2;
  world.contacts[0] = PhysicsContactRecord();
  world.contacts[0].fixtureA = fixture(p);
  world.contacts[0].fixtureB = fixture(q);
  world.contacts[1] = PhysicsContactRecord();
  world.contacts[1].fixtureA = fixture(p2);
  world.contacts[1].fixtureB = fixture(q);
  world.DispatchContacts();
  const std::vector<EventRun> want = {
      {0, 4, 1, p2->i_id}, {1, 4, 0, q->i_id}, {0, 4, 1, p->i_id}, {1, 4, 0, q->i_id}};
  EXPECT_EQ(s_runs, want);
  // A body destroyed while its records wait: they are not dispatched.
  s_runs.clear();
  world.contactCount = 1;
  world.contacts[0].fixtureA = fixture(p);
  world.contacts[0].fixtureB = fixture(q);
  // Releasing the body clears its fixtures from the waiting records. The count still says 1, but
  // the record no longer points at a fixture and dispatch passes over it.
  Instance_ReleasePhysicsBody(p);
  world.DispatchContacts();
  EXPECT_TRUE(s_runs.empty());
}

// Points are numbered straight through the manifolds: the first has two, numbers 0 and 1, and the
// second has one, number 2. Number 3 and negative numbers are out of range.
TEST_F(PhysicsTest, ContactPointsNumberAcrossManifolds) {
  Objects({{"P", {"Q"}}, {"Q", {}}, {"R", {}}});
  CPhysicsWorld world(kScale, 30);
  CInstance* p = Spawn(0);
  CInstance* q = Spawn(1);
  CInstance* r = Spawn(2);
  for (CInstance* i : {p, q, r}) ASSERT_EQ(world.BindFixture(Box(1), i, 0, 0), 0);
  PhysicsContactRecord record;
  record.fixtureA = BodyOf(p)->GetFixtureList();
  record.fixtureB = BodyOf(q)->GetFixtureList();
  record.manifoldCount = 2;
  record.manifolds[0].pointCount = 2;
  record.manifolds[1].pointCount = 1;
  // The values are the normal, then two points, in metres. In the second entry the point (7, 8) is
  // filler, as that manifold counts one point only.
  record.worldManifolds[0] = {0, 1, 1, 2, 3, 4};
  record.worldManifolds[1] = {1, 0, 5, 6, 7, 8};
  float x = 0, y = 0;
  EXPECT_FALSE(world.GetContactPoint(p, 0, &x, &y));  // no current contact
  world.currentContact = &record;
  EXPECT_EQ(world.GetContactPointCount(p), 3);
  EXPECT_EQ(world.GetContactPointCount(r), 0);  // not part of the pair
  struct Case {
    int32_t k;
    bool ok;
    float x, y, nx, ny;
  };
  const Case cases[] = {{0, true, 1, 2, 0, 1}, {1, true, 3, 4, 0, 1}, {2, true, 5, 6, 1, 0}, {3, false, 0, 0, 0, 0},
                        {-1, false, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    ASSERT_EQ(world.GetContactPoint(q, c.k, &x, &y), c.ok);
    if (!c.ok) continue;
    // Points come back in pixels, so a stored 1 reads as 10; normals are directions and come back
    // unscaled.
    EXPECT_FLOAT_EQ(x, c.x / kScale);
    EXPECT_FLOAT_EQ(y, c.y / kScale);
    ASSERT_TRUE(world.GetContactNormal(q, c.k, &x, &y));
    EXPECT_EQ(x, c.nx);
    EXPECT_EQ(y, c.ny);
  }
  // The record is a local variable, so the world must not keep pointing at it when the test ends.
  world.currentContact = nullptr;
}

// The holder belongs to the instance, not to the world, and can be left pointing into a world that
// is gone. It has to notice this rather than touch the dead body.
TEST_F(PhysicsTest, HolderThatOutlivesItsWorldIsOnlyFreed) {
  Objects({{"thing", {}}});
  CInstance* i = Spawn(0);
  // On the heap, so that it can be deleted in the middle of the test while the instance still has
  // its holder.
  auto* first = new CPhysicsWorld(kScale, 30);
  ASSERT_EQ(first->BindFixture(Box(1), i, 0, 0), 0);
  CPhysicsObject* held = Physics_ObjectOf(i);
  delete first;
  EXPECT_FALSE(held->WorldAlive());
  // A new world (perhaps at the same address) does not take the old body:
  // binding there gives the instance a new body, and releasing that one
  // destroys it in the new world.
  CPhysicsWorld second(kScale, 30);
  // This binding meets the stale holder from the first world and must replace it. After this point
  // held is not used again.
  ASSERT_EQ(second.BindFixture(Box(1), i, 0, 0), 0);
  EXPECT_TRUE(Physics_ObjectOf(i)->BelongsTo(&second));
  EXPECT_EQ(second.world.GetBodyCount(), 1);
  Instance_ReleasePhysicsBody(i);
  EXPECT_EQ(second.world.GetBodyCount(), 0);
}

// Box2D does not wake sleeping bodies when gravity changes, so without this a resting body would
// hang still under the new gravity. Setting it to zero stores the value but leaves sleepers
// asleep.
TEST_F(PhysicsTest, GravityWakesSleepingDynamicBodiesUnlessZero) {
  Objects({{"thing", {}}});
  CPhysicsWorld world(kScale, 30);
  CInstance* i = Spawn(0);
  CPhysicsFixture* d = Box(1);
  d->awake = 0;
  ASSERT_EQ(world.BindFixture(d, i, 0, 0), 0);
  ASSERT_FALSE(BodyOf(i)->IsAwake());
  world.SetGravity(0, 0);
  EXPECT_FALSE(BodyOf(i)->IsAwake());
  EXPECT_EQ(world.world.GetGravity().y, 0);
  world.SetGravity(1, 0);
  EXPECT_TRUE(BodyOf(i)->IsAwake());
}

}  // namespace

namespace {

// Three points give two edges for an open chain and three for a loop, which adds the one from the
// last point back to the first. Each edge is a Box2D fixture of its own, and binding index 0
// stands for the whole list of them.
TEST_F(PhysicsTest, ChainsBecomeTwoSidedEdgesBuiltAfreshAtEachBinding) {
  Objects({{"thing", {}}});
  CPhysicsWorld world(kScale, 30);
  struct Case {
    bool loop;
    int edges;
  };
  for (const Case& c : {Case{false, 2}, Case{true, 3}}) {
    SCOPED_TRACE(c.loop);
    CPhysicsFixture* d = CPhysicsFixture_Create();
    d->SetChainShape(c.loop);
    for (const b2Vec2& p : {b2Vec2(0, 0), b2Vec2(1, 0), b2Vec2(1, 1)}) d->AddPoint(p.x, p.y);
    // The same definition bound twice gives the same edges each time.
    for (int binding = 0; binding < 2; ++binding) {
      CInstance* i = Spawn(0);
      ASSERT_EQ(world.BindFixture(d, i, 0, 0), 0);
      int count = 0;
      for (b2Fixture* f = BodyOf(i)->GetFixtureList(); f != nullptr; f = f->GetNext()) {
        ++count;
        const auto* e = static_cast<const b2EdgeShape*>(f->GetShape());
        EXPECT_EQ(f->GetType(), b2Shape::e_edge);
        // A two-sided edge collides from both sides; Box2D's own chain shape collides from one
        // side only.
        EXPECT_FALSE(e->m_oneSided);
      }
      EXPECT_EQ(count, c.edges);
      EXPECT_EQ(Physics_ObjectOf(i)->fixtures.at(0).size(), size_t(c.edges));
      // Removing the index removes every edge behind it, once.
      EXPECT_TRUE(Physics_ObjectOf(i)->RemoveFixture(0));
      EXPECT_FALSE(Physics_ObjectOf(i)->RemoveFixture(0));
      EXPECT_EQ(BodyOf(i)->GetFixtureList(), nullptr);
    }
  }
}

}  // namespace

namespace {

TEST_F(PhysicsTest, ObjectChangeRebuildsTheBodyAndForgetsItsRecords) {
  // A circle object and a box object, both with physics and a sprite.
  gamepack::GameBuilder g;
  g.Header().bytecodeVersion = 16;
  gamepack::SpriteAsset sprite;
  sprite.name = "spr";
  sprite.width = sprite.height = 16;
  g.Extension<gamepack::Sprites>().Add(sprite);
  gamepack::ObjectAsset circle = NamedObject("circle");
  circle.sprite = 0;
  circle.usesPhysics = true;
  circle.shape = 0;
  // For a circle the x of the second point is the radius: 8 pixels, which becomes the 0.8 m
  // checked below.
  circle.points = {{0, 0}, {8, 0}};
  gamepack::ObjectAsset box = NamedObject("box");
  box.sprite = 0;
  box.usesPhysics = true;
  box.shape = 1;
  box.points = {{0, 0}, {16, 0}, {16, 16}, {0, 16}};
  g.Extension<gamepack::Objects>().AddObject(circle);
  g.Extension<gamepack::Objects>().AddObject(box);
  ASSERT_TRUE(Load(g));
  for (const gamepack::ChunkInfo& c : gamepack::ListChunks(file)) {
    if (c.tag == "SPRT") ASSERT_TRUE(Sprite_Load(GameDataView{file.data(), file.size()}, c.Payload(), c.length, false));
  }
  CPhysicsWorld world(kScale, 30);
  CRoom room;
  room.pixelsToMetres = kScale;
  room.physicsWorld = &world;
  CRoom* saved = g_RunRoom;
  // SetObjectIndex takes no room, so this one is made the running room while the object changes,
  // and the former one is put back at the end.
  g_RunRoom = &room;
  CInstance* i = Spawn(0, 50, 50);
  i->CreatePhysicsBody(&room);
  ASSERT_NE(Physics_ObjectOf(i), nullptr);
  EXPECT_EQ(BodyOf(i)->GetFixtureList()->GetType(), b2Shape::e_circle);
  EXPECT_FLOAT_EQ(BodyOf(i)->GetFixtureList()->GetShape()->m_radius, 0.8f);
  world.contactCount = 1;
  world.contacts[0] = PhysicsContactRecord();
  // Both sides name the same fixture, so the test sees that each side of a record is cleared when
  // the old body goes.
  world.contacts[0].fixtureA = BodyOf(i)->GetFixtureList();
  world.contacts[0].fixtureB = BodyOf(i)->GetFixtureList();
  i->SetObjectIndex(1);
  ASSERT_NE(Physics_ObjectOf(i), nullptr);
  // A count of 1 shows that the circle's body was destroyed and not left beside the box's.
  EXPECT_EQ(world.world.GetBodyCount(), 1);
  EXPECT_EQ(BodyOf(i)->GetFixtureList()->GetType(), b2Shape::e_polygon);
  EXPECT_EQ(world.contacts[0].fixtureA, nullptr);
  EXPECT_EQ(world.contacts[0].fixtureB, nullptr);
  world.contactCount = 0;
  Instance_ReleasePhysicsBody(i);
  g_RunRoom = saved;
  // The world is a local variable of this test, so the room lets go of it before either is
  // destroyed.
  room.physicsWorld = nullptr;
  Sprite_FreeAll();
}

}  // namespace

namespace {

// Each setter is given a NAN or an infinity and has to report the Box2D assertion it would break,
// then leave the body as it was. The whole state is compared after each case, so a write to the
// wrong property would show too.
TEST_F(PhysicsTest, NonFiniteSpeedsPositionsAndAnglesLeaveTheBodyAlone) {
  Objects({{"thing", {}}});
  Physics_InstallErrorHandler();
  CPhysicsWorld world(kScale, 30);
  CInstance* i = Spawn(0, 10, 20);
  ASSERT_EQ(world.BindFixture(Box(1), i, 0, 0), 0);
  CPhysicsObject* o = Physics_ObjectOf(i);
  // A speed other than zero, so that a refused write can be told from one that resets the
  // velocity. It is in metres per second, as the comparison with (1, 2) below shows.
  o->SetLinearVelocity(1, 2);
  struct Case {
    const char* name;
    void (*write)(CPhysicsObject*);
    const char* report;
  };
  const Case cases[] = {
      {"velocity", [](CPhysicsObject* p) { p->SetLinearVelocity(NAN, 0); }, "v.IsValid()"},
      {"angular velocity", [](CPhysicsObject* p) { p->SetAngularVelocityRad(INFINITY); }, "b2IsValid(w)"},
      {"position", [](CPhysicsObject* p) { p->SetPosition(0, -INFINITY); }, "position.IsValid()"},
      {"angle", [](CPhysicsObject* p) { p->SetAngleRad(NAN); }, "b2IsValid(angle)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    output.lines.clear();
    c.write(o);
    EXPECT_NE(output.lines.find(c.report), std::string::npos) << output.lines;
    // The instance was spawned at (10, 20) pixels, which is (1, 2) m at this scale.
    EXPECT_FLOAT_EQ(o->body->GetPosition().x, 1.0f);
    EXPECT_FLOAT_EQ(o->body->GetPosition().y, 2.0f);
    EXPECT_EQ(o->body->GetAngle(), 0.0f);
    EXPECT_EQ(o->body->GetLinearVelocity(), b2Vec2(1, 2));
    EXPECT_EQ(o->body->GetAngularVelocity(), 0.0f);
  }
}

}  // namespace
