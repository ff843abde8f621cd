// The particle store below the built-ins: the group table's growth, joins
// in either order with other groups between, zombie compaction of group
// ranges, the debug view's particle outlines, and particle quads sent to
// the renderer in batches of whole particles.
#include <cmath>
#include <vector>

#include "gamepack/source.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/sprite.h"
#include "graphics/sprite_services.h"
#include "graphics/texture_page.h"
#include "graphics_core_fixture.h"
#include "render/vertex_batch.h"
#include "test_util.h"
#include "world/physics_particle.h"
#include "world/physics_world.h"
#include "../support/oracle.h"

namespace {

// Exercises the particle system at two levels. The first tests drive a bare
// CPhysicsParticleSystem: particles are appended, a group claims the contiguous index range they
// landed in, and a separate slot table gives groups their ids. The later tests go through a
// CPhysicsWorld, whose CreateParticle takes pixels while the particle arrays hold metres, so
// lengths in metres are divided by kScale on the way in (at 0.1 m per pixel, 1 m is 10 pixels).
// The drawing tests replace entries of the global g_PhysicsDraw, so they save it first and put it
// back afterwards.
constexpr float kScale = 0.1f;

// A group of `n` plain particles in a row at height y (metres).
PhysicsParticleGroup* row(CPhysicsParticleSystem& s, int n, float y) {
  // The range is half-open, [first, end), and is contiguous because nothing else is added between
  // the two Count() calls. The group joins s.groups here but gets no table slot; a test that needs
  // one calls TableInsert itself.
  auto* g = new PhysicsParticleGroup();
  g->first = s.Count();
  // Each particle carries its origin in its data: x is its index within the row and the category
  // is the row's y. After a join or a compaction the tests can still tell which row a particle
  // came from.
  for (int i = 0; i < n; ++i) s.Add(0, b2Vec2(float(i), y), b2Vec2(0, 0), {0, 0, 0, 255}, int32_t(y));
  g->end = s.Count();
  s.groups.push_back(g);
  return g;
}

// A full table of n slots grows to (n + 1) * 3 / 2, rounded down: 0 to 1, 1 to 3, 3 to 6, 6 to 10.
// Inserts 1, 2, 4 and 7 therefore grow it, which gives the capacities listed below.
TEST(PhysicsParticleTable, GrowsByHalfAndReusesTheFirstEmptySlot) {
  CPhysicsParticleSystem s;
  std::vector<size_t> capacities;
  std::vector<int32_t> slots;
  for (int i = 0; i < 7; ++i) {
    slots.push_back(s.TableInsert(row(s, 1, float(i))));
    capacities.push_back(s.table.size());
  }
  EXPECT_EQ(slots, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(capacities, (std::vector<size_t>{1, 3, 3, 6, 6, 6, 10}));
  // With two holes open, the next two inserts must fill slot 0 and then slot 4, although slots 7
  // to 9 are empty too.
  s.TableClear(0);
  s.TableClear(4);
  EXPECT_EQ(s.TableAt(0), nullptr);
  EXPECT_EQ(s.TableInsert(row(s, 1, 9)), 0);
  EXPECT_EQ(s.TableInsert(row(s, 1, 9)), 4);
  // Indices outside the table read as null; 10 is one past the last slot, since the table has ten
  // by now.
  EXPECT_EQ(s.TableAt(-1), nullptr);
  EXPECT_EQ(s.TableAt(10), nullptr);
}

// The rows start at [0, 3), [3, 5) and [5, 9), so joining the outer two has to move particles past
// the middle row to make one run of 3 + 4 = 7. The checks leave open at which end the middle row
// lands.
TEST(PhysicsParticleGroups, JoinKeepsRangesContiguousInEitherOrder) {
  for (bool laterIntoEarlier : {true, false}) {
    SCOPED_TRACE(laterIntoEarlier ? "later into earlier" : "earlier into later");
    CPhysicsParticleSystem s;
    PhysicsParticleGroup* first = row(s, 3, 1);
    PhysicsParticleGroup* middle = row(s, 2, 2);
    PhysicsParticleGroup* last = row(s, 4, 3);
    s.TableInsert(first);
    s.TableInsert(middle);
    const int32_t lastSlot = s.TableInsert(last);
    PhysicsParticleGroup* a = laterIntoEarlier ? first : last;
    PhysicsParticleGroup* b = laterIntoEarlier ? last : first;
    // The slot of b is emptied before the join, because b is the group that is absorbed. In the
    // second pass b is the first row, which sits in slot 0.
    s.TableClear(laterIntoEarlier ? lastSlot : 0);
    s.JoinGroups(a, b);
    ASSERT_EQ(s.groups.size(), 2u);
    EXPECT_EQ(a->end - a->first, 7);
    // Every particle of a's range belongs to one of the two rows; the middle
    // group's range still holds its own row.
    for (int32_t i = a->first; i < a->end; ++i) EXPECT_NE(s.category[size_t(i)], 2) << i;
    EXPECT_EQ(middle->end - middle->first, 2);
    for (int32_t i = middle->first; i < middle->end; ++i) EXPECT_EQ(s.category[size_t(i)], 2) << i;
  }
}

// The ranges begin as a [0, 4), b [4, 7) and c [7, 9). Destroying 0, 2 and the whole of b leaves
// old indices 1, 3, 7 and 8, so a shrinks to [0, 2) and c slides down to [2, 4).
TEST(PhysicsParticleGroups, CompactionMovesRangesAndEmptiesTheSlotOfASelfDestroyedGroup) {
  CPhysicsParticleSystem s;
  PhysicsParticleGroup* a = row(s, 4, 1);
  PhysicsParticleGroup* b = row(s, 3, 2);
  PhysicsParticleGroup* c = row(s, 2, 3);
  s.TableInsert(a);
  const int32_t slotB = s.TableInsert(b);
  s.TableInsert(c);
  s.Destroy(0);
  s.Destroy(2);
  // Looping over b's own range while destroying is sound because Destroy only marks particles;
  // indices stay put until RemoveZombies.
  for (int32_t i = b->first; i < b->end; ++i) s.Destroy(i);
  // Both calls are out of range, one below and one just past the end, and must change nothing.
  s.Destroy(-1);
  s.Destroy(s.Count());
  EXPECT_EQ(s.Count(), 9) << "zombies stay until the step";
  s.RemoveZombies();
  EXPECT_EQ(s.Count(), 4);
  EXPECT_EQ(s.TableAt(slotB), nullptr);
  EXPECT_EQ(s.groups.size(), 2u);
  EXPECT_EQ(a->first, 0);
  EXPECT_EQ(a->end, 2);
  EXPECT_EQ(c->first, 2);
  EXPECT_EQ(c->end, 4);
  // Old particle 3 of row a, whose x is 3, is now at index 1. Filling the gap from the back of the
  // array would have put another particle here.
  EXPECT_EQ(s.position[1].x, 3.0f) << "order kept";
}

TEST(PhysicsParticleSolver, NeighboursInEveryDirectionAcrossCellEdgesAreDamped) {
  // Two particles half a diameter apart, closing at 2 m/s: damping 1 at
  // weight 0.5 halves their closing speed, whichever grid cells they lie in.
  const float d = 1.0f;  // the default diameter, metres
  // The starts place the pair inside a cell, by a corner, by one edge and just below zero, where
  // rounding towards zero instead of down would pick the wrong cell.
  const b2Vec2 starts[] = {{0.1f, 0.1f}, {0.99f, 0.99f}, {0.5f, 0.999f}, {-0.01f, 0.3f}};
  for (const b2Vec2& start : starts) {
    for (int k = 0; k < 8; ++k) {
      SCOPED_TRACE(::testing::Message() << "start " << start.x << ", " << start.y << " direction " << k * 45);
      CPhysicsWorld w(kScale, 30);
      w.SetGravity(0, 0);
      const float a = float(k) * b2_pi / 4;
      const b2Vec2 n(std::cos(a), std::sin(a));
      const b2Vec2 other = start + 0.5f * d * n;
      // The particles move along n and -n at 1 m/s each, so they close at 2 m/s and their momenta
      // cancel. Gravity is off, so a change in velocity comes from the contact between them.
      w.CreateParticle(0, start.x / kScale, start.y / kScale, n.x / kScale, n.y / kScale, 0, 1, 0);
      w.CreateParticle(0, other.x / kScale, other.y / kScale, -n.x / kScale, -n.y / kScale, 0, 1, 0);
      w.Step(30, false);
      const CPhysicsParticleSystem& s = *w.particles;
      const float closing = b2Dot(s.velocity[0] - s.velocity[1], n);
      EXPECT_NEAR(closing, 1.0f, 1e-4f);
      EXPECT_NEAR((s.velocity[0] + s.velocity[1]).Length(), 0.0f, 1e-4f) << "momentum kept";
    }
  }
}

// The box's near face starts at x = 4.5 m. At 20 m/s a particle covers 10 m in the 30 steps of
// 1/60 s, enough for the last one, which starts at -4.8 m and has 9.3 m to go.
TEST(PhysicsParticleSolver, ParticlesStopAtFixturesAndPushDynamicBodies) {
  // A stream of particles (more than a diameter apart) at 20 m/s against a
  // dynamic box, and one against a thin static edge it would cross within
  // one step.
  CPhysicsWorld w(kScale, 60);
  w.SetGravity(0, 0);
  b2BodyDef bd;
  bd.type = b2_dynamicBody;
  bd.position.Set(5, 0);
  b2Body* box = w.world.CreateBody(&bd);
  b2PolygonShape square;
  square.SetAsBox(0.5f, 0.5f);
  box->CreateFixture(&square, 1.0f);
  b2BodyDef ground;
  ground.position.Set(0, 5);
  b2EdgeShape edge;
  edge.SetTwoSided(b2Vec2(-2, 0), b2Vec2(2, 0));
  w.world.CreateBody(&ground)->CreateFixture(&edge, 0);
  for (int i = 0; i < 5; ++i) w.CreateParticle(0, float(-12 * i), 0, 200, 0, 0, 1, 0);  // towards the box
  w.CreateParticle(0, 0, 49.9f, 0, 600, 0, 1, 0);  // 1 m a step, 0.01 m above the edge
  for (int f = 0; f < 30; ++f) w.Step(60, false);
  const CPhysicsParticleSystem& s = *w.particles;
  EXPECT_GT(box->GetLinearVelocity().x, 0.1f) << "the particles' impulses move the box";
  // The box has moved by now, so the limit is its current left face, half a metre from its centre.
  for (int i = 0; i < 5; ++i) EXPECT_LT(s.position[size_t(i)].x, box->GetPosition().x - 0.5f) << i;
  // Index 5 is the particle aimed at the edge, the sixth one created; it must not have passed the
  // edge's height of 5 m.
  EXPECT_LE(s.position[5].y, 5.0f) << "the edge stops the fast particle";
}

// Every outline the debug view draws, with the colour set before it.
struct Outline {
  int32_t colour;
  float x1, y1, x2, y2;
  bool outline;
};
// The drawing callbacks below capture nothing, so they record through these two variables. The
// setColour callback stores the colour and the ellipse callback copies it into the outline.
std::vector<Outline> s_outlines;
int32_t s_colour = -1;

TEST(PhysicsParticleDebug, ShapesFlagDrawsEachParticleOutlineInItsColour) {
  // The services are restored before the first ASSERT, since a failing ASSERT leaves the test at
  // once and would skip the restore.
  const PhysicsDrawServices saved = g_PhysicsDraw;
  g_PhysicsDraw = {};
  g_PhysicsDraw.setColour = [](int32_t c) { s_colour = c; };
  g_PhysicsDraw.ellipse = [](float x1, float y1, float x2, float y2, bool outline) {
    s_outlines.push_back({s_colour, x1, y1, x2, y2, outline});
  };
  s_outlines.clear();
  {
    CPhysicsWorld w(kScale, 30);
    w.CreateParticle(0, 100, 50, 0, 0, 0x123456, 1, 0);
    w.CreateParticle(0, 20, 30, 0, 0, 0x0000FF, 0.5, 0);
    w.DrawDebug(2 | 4 | 8 | 16 | 32 | 64);
    EXPECT_TRUE(s_outlines.empty()) << "no particles without the shapes flag";
    w.DrawDebug(1);
  }
  g_PhysicsDraw = saved;
  ASSERT_EQ(s_outlines.size(), 2u);
  // The radius is half the default 1 m diameter, 5 pixels at this scale, so the first outline
  // spans 95 to 105 by 45 to 55.
  const float r = 0.5f / kScale;
  const Outline& o = s_outlines[0];
  EXPECT_EQ(o.colour, 0x123456);
  EXPECT_TRUE(o.outline);
  EXPECT_FLOAT_EQ(o.x1, 100 - r);
  EXPECT_FLOAT_EQ(o.y1, 50 - r);
  EXPECT_FLOAT_EQ(o.x2, 100 + r);
  EXPECT_FLOAT_EQ(o.y2, 50 + r);
  EXPECT_EQ(s_outlines[1].colour, 0x0000FF);
}

const char* const kSpriteGame = R"(
[header]
bytecode 16
rooms 0

[texture_page]
size 8 8
fill 0xFFFFFFFF

[sprite spr_dot]
size 2 2
frame 0 0 2 2 0 0 2 2 2 2 0
)";

// Needs a working GL device. gtest runs TearDown even when SetUp stops early, so the services are
// saved before anything in SetUp can fail.
class PhysicsParticleDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_PhysicsDraw;
    std::string why;
    REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
    Sprite_InstallGraphicsCore();
    // What the runner's physics wiring installs.
    g_PhysicsDraw.textureEntry = GR_Texture_Entry;
    g_PhysicsDraw.currentDepth = GR_Hook_CurrentDepth;
    g_PhysicsDraw.allocVerts = AllocVerts;
    game_.image = gamepack::BuildFromSource(kSpriteGame).data;
    ASSERT_TRUE(game_.Load());
    ASSERT_TRUE(game_.LoadSprites());
    Sprite_InitTextures();
  }
  void TearDown() override {
    // Quads still waiting in the batch use the sprite's texture, so they are flushed before the
    // sprites are freed.
    FlushBatch();
    Sprite_FreeAll();
    g_PhysicsDraw = saved_;
  }
  LoadedGame game_;
  PhysicsDrawServices saved_{};
};

// A batch takes 2730 particles, or 16380 vertices at six each. The 3000 matching ones need two
// reservations, 2730 + 270; category 0 also admits the 40 of category 2, giving 2730 + 310. The 50
// particles with flag 16 share category 1, so the flag test alone keeps them out.
TEST_F(PhysicsParticleDrawTest, MatchingParticlesGoOutInBatchesOfWholeParticles) {
  CPhysicsWorld w(kScale, 30);
  for (int i = 0; i < 3000; ++i) w.CreateParticle(8, float(i % 60), float(i / 60), 0, 0, 0xFFFFFF, 1, 1);
  for (int i = 0; i < 50; ++i) w.CreateParticle(16, 0, 0, 0, 0, 0xFFFFFF, 1, 1);  // no shared flag bit
  for (int i = 0; i < 40; ++i) w.CreateParticle(8, 0, 0, 0, 0, 0xFFFFFF, 1, 2);   // another category
  struct Case {
    const char* name;
    int32_t sprite, frame, category;
    int reservations, vertices;
  };
  const Case cases[] = {
      {"3000 matching", 0, 0, 1, 2, (2730 + 270) * 6},
      {"frame wraps", 0, -7, 1, 2, (2730 + 270) * 6},
      {"category 0 takes every category", 0, 0, 0, 2, (2730 + 310) * 6},
      {"unknown sprite", 5, 0, 1, 0, 0},
      {"no particle matches", 0, 0, 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's vertices go out before the counters are cleared, so each case counts its
    // own reservations.
    FlushBatch();
    GR_D3D_ResetVertexCounters();
    w.DrawParticles(8, c.category, c.sprite, c.frame);
    EXPECT_EQ(GR_D3D_GetReservationCount(), c.reservations);
    EXPECT_EQ(GR_D3D_GetReservedVertexCount(), c.vertices);
  }
  FlushBatch();
}

}  // namespace
