// Particle effects through their operations: every kind's type records and
// particle counts at several time factors (lives against python3's rounding
// of the same quotient), the time factor's cases, the positions smoke, rain
// and snow draw (predicted in python3 from the generator's words), the
// systems' depths, clearing, effects without a room, and records of the
// game's own that land in slots the effects once used.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/random.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/particle_effects.h"
#include "graphics/particles.h"
#include "../world/python_oracle.h"

namespace {

// What the effect hooks answer during a test. The defaults, 30 wanted and 30 measured, give a time
// factor of 1, so a test that leaves them alone sees unscaled values.
struct FakeRunner {
  bool room = true;
  int32_t speed = 30, width = 640, height = 470;
  double gameSpeed = 30;
  int32_t fps = 30;
};
FakeRunner g_fake;

// The hooks read g_fake when they are called, not when they are installed, so a test can change a
// field at any moment and the next effect sees it.
void installFakes() {
  g_ParticleEffectHooks.gameSpeed = [] { return g_fake.gameSpeed; };
  g_ParticleEffectHooks.measuredFps = [] { return g_fake.fps; };
  g_ParticleEffectHooks.currentRoom = [](int32_t* speed, int32_t* width, int32_t* height) {
    // Reports no room and leaves the three outputs untouched, so the caller has to bring its own
    // fallback values.
    if (!g_fake.room) return false;
    *speed = g_fake.speed;
    *width = g_fake.width;
    *height = g_fake.height;
    return true;
  };
}

class ParticleEffects : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from empty tables: ids are compared with exact numbers in some tests, and systems
    // left by an earlier test would shift them.
    Particle_Shutdown();
    g_GraphicsHooks.layerFormat = false;
    g_fake = FakeRunner();
    installFakes();
  }
  void TearDown() override {
    Particle_Shutdown();
    // Default hooks are the state with nothing installed, so later tests do not call into g_fake.
    g_ParticleEffectHooks = ParticleEffectHooks();
  }

  // Dereferences without a check, so an effect must have been created since the last shutdown;
  // before that the id is -1. An effect of an unknown kind is enough, as it still makes both
  // systems.
  static ParticleSystem& Below() { return *ParticleSystem_Get(ParticleEffects_System(true)); }
  // The particles of one type in the below system.
  static std::vector<Particle> OfType(int32_t type) {
    std::vector<Particle> out;
    const ParticleSystem& s = Below();
    // Walks up to count, the number of live particles, and returns copies that stay valid when the
    // system changes.
    for (int32_t i = 0; i < s.count; ++i)
      if (s.particles[size_t(i)].type == type) out.push_back(s.particles[size_t(i)]);
    return out;
  }
};

// One type as an effect leaves it. Values marked "× d" are multiplied by the
// time factor; lives are numerator × scale / d, rounded.
struct TypeRow {
  // The index is the slot to pass to ParticleEffects_Type. Kinds 3, 10 and 11 use one slot for all
  // three sizes, so creating another size overwrites the record. Kind 0 has two rows for each
  // size, because one call makes 20 coloured particles of one type and a single black one of
  // another.
  int32_t kind, size, index, shape;
  float sizeMin, sizeMax;
  double sizeIncr;                       // × d
  double speedMin, speedMax, speedIncr;  // × d
  float dirMin, dirMax, dirWiggle;
  float angMin, angMax;
  bool angRelative;
  double gravity;  // × d, towards 270
  float yScale;
  float alpha1, alpha2, alpha3;
  // With heightScaled, 0.2 stands for 0.2 * 470 = 94 steps at factor 1, and 376 at factor 0.25.
  double lifeMin, lifeMax;  // numerators; × room height where heightScaled
  bool heightScaled;
  int32_t count;
  bool black;  // made in colour 0 whatever colour is given
};

// clang-format off
const TypeRow kTypeRows[] = {
  // kind size idx shape  size        incr    speed min max incr   dir w     ang    rel  grav  ys  alpha            life          h  n   black
  {0, 0, 0, 10, 0.1f, 0.1f,  0.05, 2, 2, -0.1,     0, 360, 0, 0, 360, false, 0, 1, 0.6f, 0.3f, 0,  10, 15, false, 20, false},
  {0, 0, 1, 10, 0.1f, 0.1f,  0.1,  0, 0, 0,        0, 0, 0,   0, 360, false, 0, 1, 0.8f, 0.4f, 0,  15, 15, false, 1, true},
  {0, 1, 2, 10, 0.3f, 0.3f,  0.1,  4, 4, -0.18,    0, 360, 0, 0, 360, false, 0, 1, 0.6f, 0.3f, 0,  12, 17, false, 20, false},
  {0, 1, 3, 10, 0.3f, 0.3f,  0.2,  0, 0, 0,        0, 0, 0,   0, 360, false, 0, 1, 0.8f, 0.4f, 0,  17, 17, false, 1, true},
  {0, 2, 4, 10, 0.4f, 0.4f,  0.2,  7, 7, -0.2,     0, 360, 0, 0, 360, false, 0, 1, 0.6f, 0.3f, 0,  15, 20, false, 20, false},
  {0, 2, 5, 10, 0.4f, 0.4f,  0.4,  0, 0, 0,        0, 0, 0,   0, 360, false, 0, 1, 0.8f, 0.4f, 0,  20, 20, false, 1, true},
  {1, 0, 6, 6,  0, 0,        0.15, 0, 0, 0,        0, 0, 0,   0, 0, false,   0, 1, 1, 0.5f, 0,     10, 12, false, 1, false},
  {1, 1, 7, 6,  0, 0,        0.25, 0, 0, 0,        0, 0, 0,   0, 0, false,   0, 1, 1, 0.5f, 0,     13, 15, false, 1, false},
  {1, 2, 8, 6,  0, 0,        0.4,  0, 0, 0,        0, 0, 0,   0, 0, false,   0, 1, 1, 0.5f, 0,     18, 20, false, 1, false},
  {2, 0, 9, 6,  0, 0,        0.2,  0, 0, 0,        0, 0, 0,   0, 0, false,   0, 0.5f, 1, 0.5f, 0,  10, 12, false, 1, false},
  {2, 1, 10, 6, 0, 0,        0.35, 0, 0, 0,        0, 0, 0,   0, 0, false,   0, 0.5f, 1, 0.5f, 0,  13, 15, false, 1, false},
  {2, 2, 11, 6, 0, 0,        0.6,  0, 0, 0,        0, 0, 0,   0, 0, false,   0, 0.5f, 1, 0.5f, 0,  18, 20, false, 1, false},
  {3, 0, 13, 8, 0.1f, 0.2f,  0,    0.5, 3, 0,      0, 360, 0, 0, 0, false,   0.1, 1, 1, 0.7f, 0.4f, 15, 25, false, 75, false},
  {3, 1, 13, 8, 0.1f, 0.2f,  0,    0.5, 6, 0,      0, 360, 0, 0, 0, false,   0.15, 1, 1, 0.7f, 0.4f, 20, 30, false, 150, false},
  {3, 2, 13, 8, 0.1f, 0.2f,  0,    0.5, 8, 0,      0, 360, 0, 0, 0, false,   0.17, 1, 1, 0.7f, 0.4f, 30, 40, false, 250, false},
  {4, 0, 15, 10, 0.2f, 0.4f, -0.01, 0, 0, 0,       0, 0, 0,   0, 0, false,   0, 1, 0.4f, 0.2f, 0,  25, 25, false, 6, false},
  {4, 1, 16, 10, 0.4f, 0.7f, -0.01, 0, 0, 0,       0, 0, 0,   0, 0, false,   0, 1, 0.4f, 0.2f, 0,  30, 30, false, 11, false},
  {4, 2, 17, 10, 0.4f, 1.0f, -0.01, 0, 0, 0,       0, 0, 0,   0, 0, false,   0, 1, 0.4f, 0.2f, 0,  50, 50, false, 16, false},
  {5, 0, 18, 10, 0.2f, 0.4f, -0.01, 3, 4, 0,       90, 90, 0, 0, 0, false,   0, 1, 0.4f, 0.2f, 0,  25, 25, false, 6, false},
  {5, 1, 19, 10, 0.4f, 0.7f, -0.01, 5, 6, 0,       90, 90, 0, 0, 0, false,   0, 1, 0.4f, 0.2f, 0,  30, 30, false, 11, false},
  {5, 2, 20, 10, 0.4f, 1.0f, -0.01, 6, 7, 0,       90, 90, 0, 0, 0, false,   0, 1, 0.4f, 0.2f, 0,  50, 50, false, 16, false},
  {6, 0, 21, 4, 0.4f, 0.3f,  -0.02, 0, 0, 0,       0, 0, 0,   0, 360, false, 0, 1, 1, 1, 1,        20, 20, false, 1, false},
  {6, 1, 22, 4, 0.75f, 0.75f, -0.03, 0, 0, 0,      0, 0, 0,   0, 360, false, 0, 1, 1, 1, 1,        25, 25, false, 1, false},
  {6, 2, 23, 4, 1.2f, 1.2f,  -0.04, 0, 0, 0,       0, 0, 0,   0, 360, false, 0, 1, 1, 1, 1,        30, 30, false, 1, false},
  {7, 0, 24, 9, 0.4f, 0.4f,  -0.02, 0, 0, 0,       0, 0, 0,   0, 360, false, 0, 1, 1, 1, 1,        20, 20, false, 1, false},
  {7, 1, 25, 9, 0.75f, 0.75f, -0.03, 0, 0, 0,      0, 0, 0,   0, 360, false, 0, 1, 1, 1, 1,        25, 25, false, 1, false},
  {7, 2, 26, 9, 1.2f, 1.2f,  -0.04, 0, 0, 0,       0, 0, 0,   0, 360, false, 0, 1, 1, 1, 1,        30, 30, false, 1, false},
  {8, 0, 27, 8, 0.4f, 0.4f,  -0.02, 0, 0, 0,       0, 0, 0,   0, 360, false, 0, 1, 1, 1, 1,        20, 20, false, 1, false},
  {8, 1, 28, 8, 0.75f, 0.75f, -0.03, 0, 0, 0,      0, 0, 0,   0, 360, false, 0, 1, 1, 1, 1,        25, 25, false, 1, false},
  {8, 2, 29, 8, 1.2f, 1.2f,  -0.04, 0, 0, 0,       0, 0, 0,   0, 360, false, 0, 1, 1, 1, 1,        30, 30, false, 1, false},
  {9, 0, 30, 10, 2, 2,       0,    0, 0, 0,        0, 0, 0,   0, 0, false,   0, 0.5f, 0, 0.3f, 0,  100, 100, false, 1, false},
  {9, 1, 31, 10, 4, 4,       0,    0, 0, 0,        0, 0, 0,   0, 0, false,   0, 0.5f, 0, 0.3f, 0,  100, 100, false, 1, false},
  {9, 2, 32, 10, 8, 8,       0,    0, 0, 0,        0, 0, 0,   0, 0, false,   0, 0.5f, 0, 0.3f, 0,  100, 100, false, 1, false},
  {10, 0, 33, 3, 0.2f, 0.3f, 0,    7, 7, 0,        260, 260, 0, 0, 0, true,  0, 1, 0.4f, 0.4f, 0.4f, 0.2, 0.2, true, 2, false},
  {10, 1, 33, 3, 0.2f, 0.3f, 0,    7, 7, 0,        260, 260, 0, 0, 0, true,  0, 1, 0.4f, 0.4f, 0.4f, 0.2, 0.2, true, 5, false},
  {10, 2, 33, 3, 0.2f, 0.3f, 0,    7, 7, 0,        260, 260, 0, 0, 0, true,  0, 1, 0.4f, 0.4f, 0.4f, 0.2, 0.2, true, 9, false},
  {11, 0, 34, 13, 0.1f, 0.25f, 0,  2.5, 3, 0,      240, 300, 20, 0, 360, false, 0, 1, 0.6f, 0.6f, 0.6f, 0.5, 0.5, true, 1, false},
  {11, 1, 34, 13, 0.1f, 0.25f, 0,  2.5, 3, 0,      240, 300, 20, 0, 360, false, 0, 1, 0.6f, 0.6f, 0.6f, 0.5, 0.5, true, 3, false},
  {11, 2, 34, 13, 0.1f, 0.25f, 0,  2.5, 3, 0,      240, 300, 20, 0, 360, false, 0, 1, 0.6f, 0.6f, 0.6f, 0.5, 0.5, true, 7, false},
};
// clang-format on

// python3's round (halves to even) of numerator × scale / d, one per line.
const char* const kRoundModel = R"(
import sys
for line in sys.stdin:
    n, scale, d = (float(v) for v in line.split())
    print(round(n * scale / d))
)";

// One pair of target and measured rates with the time factor they must give.
struct Factor {
  const char* name;
  int32_t speed, fps;
  double d;
};

TEST_F(ParticleEffects, EveryKindAndSizeSetsItsTypeAndMakesItsParticles) {
  const std::string python = Python_WithModules("sys");
  ASSERT_FALSE(python.empty()) << "python3 is missing: install the Debian package python3 (scripts/install-deps)";
  const Factor kFactors[] = {
      {"30 at 30", 30, 30, 1}, {"60 at 60", 60, 60, 0.5}, {"120 at 120", 120, 120, 0.25},
      {"60 at 45", 60, 45, 30.0 / 45}};
  // The lives python3 expects, for every factor and row: minimum then maximum.
  std::ostringstream input;
  // Enough digits for a double to survive the trip as text. With the default six, 30.0 / 45 would
  // arrive as 0.666667, and a life of 17 would become 25.49999 and round to 25, where the true
  // quotient 25.5 rounds to 26.
  input.precision(17);
  for (const Factor& f : kFactors)
    for (const TypeRow& r : kTypeRows) {
      const double scale = r.heightScaled ? g_fake.height : 1;
      input << r.lifeMin << ' ' << scale << ' ' << f.d << '\n' << r.lifeMax << ' ' << scale << ' ' << f.d << '\n';
    }
  // The answers come back in the order they were written, two for each factor and row, so the
  // loops below must run in the same order as the loops above.
  std::istringstream lives(Python_RunModel(python, kRoundModel, input.str()));
  for (const Factor& f : kFactors) {
    SCOPED_TRACE(f.name);
    g_fake.speed = f.speed;
    g_fake.fps = f.fps;
    // Exact equality is meant: both sides are the same division. It ends the test on a mismatch,
    // since each scaled expectation below is multiplied by this factor.
    ASSERT_EQ(Effect_TimeFactor(), f.d);
    const double d = f.d;
    for (const TypeRow& r : kTypeRows) {
      SCOPED_TRACE("kind " + std::to_string(r.kind) + " size " + std::to_string(r.size));
      int32_t lifeMin = -1, lifeMax = -1;
      lives >> lifeMin >> lifeMax;
      // Clearing removes the particles but keeps the type records. A record made at the previous
      // factor is therefore still there, and the checks pass only if creation sets its values
      // anew.
      ParticleEffects_Clear();
      // The colour is not 0, so the black rows can be told from those that take the given colour.
      Effect_Create(true, r.kind, 100, 120, r.size, 0x0000FF);
      const int32_t id = ParticleEffects_Type(r.index);
      const ParticleType* t = ParticleType_Get(id);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->sprite, -1);
      EXPECT_EQ(t->shape, r.shape);
      EXPECT_FLOAT_EQ(t->sizeMin, r.sizeMin);
      EXPECT_FLOAT_EQ(t->sizeMax, r.sizeMax);
      // The product is formed in double and then narrowed; the comparison allows a few units in
      // the last place, so the order of the rounding does not matter.
      EXPECT_FLOAT_EQ(t->sizeIncr, float(r.sizeIncr * d));
      EXPECT_EQ(t->sizeWiggle, 0);
      EXPECT_FLOAT_EQ(t->speedMin, float(r.speedMin * d));
      EXPECT_FLOAT_EQ(t->speedMax, float(r.speedMax * d));
      EXPECT_FLOAT_EQ(t->speedIncr, float(r.speedIncr * d));
      EXPECT_EQ(t->speedWiggle, 0);
      // Directions and angles are not scaled by time, so they must match the table exactly at
      // every factor.
      EXPECT_EQ(t->dirMin, r.dirMin);
      EXPECT_EQ(t->dirMax, r.dirMax);
      EXPECT_EQ(t->dirIncr, 0);
      EXPECT_EQ(t->dirWiggle, r.dirWiggle);
      EXPECT_EQ(t->angMin, r.angMin);
      EXPECT_EQ(t->angMax, r.angMax);
      EXPECT_EQ(t->angIncr, 0);
      EXPECT_EQ(t->angWiggle, 0);
      EXPECT_EQ(t->angRelative, r.angRelative);
      EXPECT_FLOAT_EQ(t->gravAmount, float(r.gravity * d));
      EXPECT_EQ(t->gravDir, 270);
      EXPECT_EQ(t->xScale, 1);
      EXPECT_EQ(t->yScale, r.yScale);
      EXPECT_FLOAT_EQ(t->alpha1, r.alpha1);
      EXPECT_FLOAT_EQ(t->alpha2, r.alpha2);
      EXPECT_FLOAT_EQ(t->alpha3, r.alpha3);
      EXPECT_EQ(t->lifeMin, lifeMin);
      EXPECT_EQ(t->lifeMax, lifeMax);
      // Counting by type keeps the two halves of a kind 0 effect apart: 20 for one row and 1 for
      // the other, though the system holds 21.
      const std::vector<Particle> made = OfType(id);
      EXPECT_EQ(int32_t(made.size()), r.count);
      for (const Particle& p : made) EXPECT_EQ(p.colour, r.black ? 0 : 0x0000FF);
    }
  }
  // A missing or unreadable number leaves the stream failed, so one check after the loops covers
  // all the reads.
  ASSERT_FALSE(lives.fail()) << "python3 gave fewer lives than rows";
}

TEST_F(ParticleEffects, TimeFactorFollowsTargetAndMeasuredRates) {
  struct Case {
    const char* name;
    bool layerFormat;
    int32_t roomSpeed;
    double gameSpeed;
    int32_t fps;
    double d;
  };
  // The factor is 30 divided by the rate and never above 1 in these cases. A measured 55 against a
  // target of 60 still counts as 60, while 45 is taken as it is. The game speed of 999 is a decoy
  // that would give a tiny factor if it were read without the layer format.
  const Case kCases[] = {
      {"30 at 30", false, 30, 999, 30, 1},
      {"60 at 60", false, 60, 999, 60, 0.5},
      {"60 at 45: the measured rate", false, 60, 999, 45, 30.0 / 45},
      {"60 at 55: the target rate", false, 60, 999, 55, 0.5},
      {"60 at 25", false, 60, 999, 25, 1},
      {"slow target", false, 25, 999, 120, 1},
      {"layer format: the game speed, truncated", true, 30, 60.9, 60, 0.5},
      {"layer format: game speed 30", true, 120, 30, 120, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    g_GraphicsHooks.layerFormat = c.layerFormat;
    g_fake.speed = c.roomSpeed;
    g_fake.gameSpeed = c.gameSpeed;
    g_fake.fps = c.fps;
    EXPECT_EQ(Effect_TimeFactor(), c.d);
  }
  // No room while the global initialisation code runs: the speed counts as 30.
  g_GraphicsHooks.layerFormat = false;
  g_fake.room = false;
  // A fast measured rate shows that it does not raise the assumed speed of 30; otherwise the
  // result would be 0.25.
  g_fake.fps = 120;
  EXPECT_EQ(Effect_TimeFactor(), 1);
  g_ParticleEffectHooks = ParticleEffectHooks();
  EXPECT_EQ(Effect_TimeFactor(), 1);
}

TEST_F(ParticleEffects, SystemsSitBelowAndAboveAndEveryOtherSizeIsMedium) {
  // Size 7 is neither 0 nor 2, so it must fall back to medium. The call asks for the upper system,
  // yet both systems have to exist afterwards.
  Effect_Create(false, EF_SPARK, 5, 6, 7, 0x00FF00);
  const int32_t below = ParticleEffects_System(true), above = ParticleEffects_System(false);
  ASSERT_NE(below, -1);
  ASSERT_NE(above, -1);
  EXPECT_NE(below, above);
  EXPECT_EQ(ParticleSystem_Get(below)->depth, 100000);
  EXPECT_EQ(ParticleSystem_Get(above)->depth, -100000);
  EXPECT_EQ(ParticleSystem_ParticleCount(below), 0);
  ASSERT_EQ(ParticleSystem_ParticleCount(above), 1);
  const Particle& p = ParticleSystem_Get(above)->particles[0];
  EXPECT_EQ(p.type, ParticleEffects_Type(25));  // the medium spark
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 6);
  // The medium spark's shortest and longest life are both 25, and the factor is 1, so no random
  // draw can change this.
  EXPECT_EQ(p.life, 25);
  // Firework sizes: -1 and 9 are medium.
  for (int32_t size : {-1, 9}) {
    ParticleEffects_Clear();
    Effect_Create(false, EF_FIREWORK, 0, 0, size, 0);
    // 150 is the medium count; small would make 75 and large 250.
    EXPECT_EQ(ParticleSystem_ParticleCount(above), 150) << size;
  }
  // Clearing empties both systems and keeps them and the types.
  Effect_Create(true, EF_RING, 0, 0, 0, 0);
  ParticleEffects_Clear();
  EXPECT_EQ(ParticleSystem_ParticleCount(below), 0);
  EXPECT_EQ(ParticleSystem_ParticleCount(above), 0);
  EXPECT_EQ(ParticleEffects_System(true), below);
  EXPECT_NE(ParticleEffects_Type(6), -1);

  // Layer-format data: depths 50 and -15000.
  Particle_Shutdown();
  g_GraphicsHooks.layerFormat = true;
  g_fake.gameSpeed = 30;
  Effect_Create(true, EF_STAR, 0, 0, 0, 0);
  EXPECT_EQ(ParticleSystem_Get(ParticleEffects_System(true))->depth, 50);
  EXPECT_EQ(ParticleSystem_Get(ParticleEffects_System(false))->depth, -15000);
}

TEST_F(ParticleEffects, UnknownKindMakesNothingButTheSystemsAndTypes) {
  // 12 is the first number past the known kinds 0 to 11; the others lie below the range and far
  // above it.
  for (int32_t kind : {12, -1, 1000}) {
    SCOPED_TRACE(kind);
    // Each kind starts from an empty table, as the ids below are expected to count from 0 again.
    Particle_Shutdown();
    Effect_Create(true, kind, 10, 10, 1, 0xFFFFFF);
    ASSERT_NE(ParticleEffects_System(true), -1);
    ASSERT_NE(ParticleEffects_System(false), -1);
    EXPECT_EQ(ParticleSystem_ParticleCount(ParticleEffects_System(true)), 0);
    EXPECT_EQ(ParticleSystem_ParticleCount(ParticleEffects_System(false)), 0);
    // Made in one go in their order: the 35 ids of a fresh table are 0..34.
    for (int32_t i = 0; i < kEffectTypeCount; ++i) EXPECT_EQ(ParticleEffects_Type(i), i);
    // Together with the ids above this shows that no further type was made.
    EXPECT_EQ(ParticleType_Count(), kEffectTypeCount);
  }
}

// The generator's words predict where smoke, rain and snow particles start;
// python3 turns the words into positions on its own.
// The generator's words predict where smoke, rain and snow particles start;
// python3 turns the words into positions on its own. Input: per case a line
// "kind size x y width" and a line of words; output: per case one line of
// x y pairs.
const char* const kPlacesModel = R"(
import sys
lines = sys.stdin.read().split("\n")
for c in range(0, len(lines) - 1, 2):
    kind, size, x, y, width = lines[c].split()
    size, width, x, y = int(size), int(width), float(x), float(y)
    words = [int(w) for w in lines[c + 1].split()]
    u = lambda w: w * 2.0 ** -32
    i = 0 if size == 0 else 2 if size == 2 else 1
    out = []
    if kind in ("smoke", "smokeup"):
        h = (5, 15, 30)[i]
        # Per particle: the y offset, the x offset, then the particle's own
        # draws: speed (rising smoke only), size and the wiggle seed.
        per = 5 if kind == "smokeup" else 4
        for n in range((6, 11, 16)[i]):
            w = words[n * per:]
            out.append((x - h + w[1] % (2 * h), y - h + w[0] % (2 * h)))
    else:
        # Rain draws size and seed per particle; snow speed, direction,
        # orientation, size and seed.
        per = 4 if kind == "rain" else 7
        count = (2, 5, 9)[i] if kind == "rain" else (1, 3, 7)[i]
        shift = 0 if kind == "rain" else 60
        for n in range(count):
            w = words[n * per:]
            out.append((u(w[1]) * 1.2 * width - shift, u(w[0]) * 20 - 30))
    print(" ".join("%r %r" % p for p in out))
)";

TEST_F(ParticleEffects, SmokeRainAndSnowStartWhereTheDrawsPutThem) {
  const std::string python = Python_WithModules("sys");
  ASSERT_FALSE(python.empty()) << "python3 is missing: install the Debian package python3 (scripts/install-deps)";
  struct Case {
    const char* kind;
    int32_t effect, size;
  };
  // Rising smoke is here because its random speed takes a fifth word per particle, which shifts
  // the words of all later particles. A wrong number of draws would show from the second particle
  // on.
  const Case kCases[] = {{"smoke", EF_SMOKE, 0}, {"smoke", EF_SMOKE, 1}, {"smoke", EF_SMOKE, 2},
                         {"smokeup", EF_SMOKEUP, 2}, {"rain", EF_RAIN, 0}, {"rain", EF_RAIN, 2},
                         {"snow", EF_SNOW, 1}, {"snow", EF_SNOW, 2}};
  // Both values are exact in binary and short in decimal, so they reach python unchanged without
  // raising the stream's precision.
  const float x = 200.5f, y = 100.25f;
  std::ostringstream input;
  for (const Case& c : kCases) {
    Random_Seed(4321 + c.size);
    input << c.kind << ' ' << c.size << ' ' << x << ' ' << y << ' ' << g_fake.width << '\n';
    // The longest case, large rising smoke, uses 16 * 5 = 80 words, so 120 leaves some over.
    for (int i = 0; i < 120; ++i) input << Random_Next() << ' ';
    input << '\n';
  }
  std::istringstream places(Python_RunModel(python, kPlacesModel, input.str()));
  Effect_Create(true, -1, 0, 0, 0, 0);  // the systems and types first
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.kind) + " size " + std::to_string(c.size));
    ParticleEffects_Clear();
    // The same seed as when the words were written down, so the effect draws exactly those words
    // from the first one on.
    Random_Seed(4321 + c.size);
    Effect_Create(true, c.effect, x, y, c.size, 0);
    std::string line;
    ASSERT_TRUE(std::getline(places, line));
    std::istringstream want(line);
    const ParticleSystem& s = Below();
    int32_t n = 0;
    for (double wx, wy; want >> wx >> wy; ++n) {
      // Ends the test before the index can run past the live particles when python predicts more
      // than were made.
      ASSERT_LT(n, s.count);
      // Python works in double and the particle stores a float, so the prediction is narrowed
      // before the exact comparison.
      EXPECT_EQ(s.particles[size_t(n)].x, float(wx)) << "particle " << n;
      EXPECT_EQ(s.particles[size_t(n)].y, float(wy)) << "particle " << n;
    }
    // An empty answer line would skip the loop; this keeps such a case from passing.
    EXPECT_GT(n, 0);
    EXPECT_EQ(n, s.count);
  }
}

TEST_F(ParticleEffects, WithoutARoomWeatherMakesLifelessParticlesAtZero) {
  g_fake.room = false;
  Effect_Create(true, EF_RAIN, 300, 300, 0, 0);
  Effect_Create(true, EF_SNOW, 300, 300, 0, 0);
  const ParticleSystem& s = Below();
  // Small rain makes 2 particles and small snow 1, in that order.
  ASSERT_EQ(s.count, 3);
  // Lives scale with the room's height and x with its width, and both count as 0 without a room.
  EXPECT_EQ(s.particles[0].life, 0);
  EXPECT_EQ(s.particles[0].x, 0);
  EXPECT_EQ(s.particles[1].x, 0);
  EXPECT_EQ(s.particles[2].life, 0);
  // Snow is shifted 60 to the left after scaling, so 0 * 1.2 - 60 remains.
  EXPECT_EQ(s.particles[2].x, -60);
  // Nothing installed at all answers the same.
  g_ParticleEffectHooks = ParticleEffectHooks();
  Effect_Create(true, EF_RAIN, 300, 300, 0, 0);
  // The three from before plus two more drops; index 4 is the last of them.
  EXPECT_EQ(Below().count, 5);
  EXPECT_EQ(Below().particles[4].x, 0);
}

TEST_F(ParticleEffects, RecordsOfTheGameInFreedSlotsAreNeverAdopted) {
  Effect_Create(true, EF_RING, 0, 0, 0, 0);
  const int32_t below = ParticleEffects_System(true);
  const int32_t ring = ParticleEffects_Type(6);
  // The game destroys the below system and the small ring type, then makes
  // its own, which take the freed slots.
  ParticleSystem_Destroy(below);
  ParticleType_Destroy(ring);
  const int32_t mine = ParticleSystem_Create(-1, true);
  const int32_t myType = ParticleType_Create();
  // The rest of the test means nothing unless the game's records really took over the effects' old
  // ids.
  ASSERT_EQ(mine, below);
  ASSERT_EQ(myType, ring);
  ParticleType_Life(myType, 7, 7);
  ParticleSystem_CreateParticles(mine, 0, 0, myType, 3);
  // The slots are occupied again, so a lookup that just asked whether the id exists would answer
  // with the game's records. The effects must notice the change of owner and answer -1.
  EXPECT_EQ(ParticleEffects_System(true), -1);
  EXPECT_EQ(ParticleEffects_Type(6), -1);

  ParticleEffects_Clear();
  EXPECT_EQ(ParticleSystem_ParticleCount(mine), 3);
  // This call has to make a new system and a new ring type in other slots, leaving the game's
  // three particles and its records as they are.
  Effect_Create(true, EF_RING, 0, 0, 0, 0);
  EXPECT_EQ(ParticleSystem_ParticleCount(mine), 3);
  // Still the depth it was created with; an adopted system would have been moved to 100000.
  EXPECT_EQ(ParticleSystem_Get(mine)->depth, 0);
  EXPECT_EQ(ParticleType_Get(myType)->shape, 0);
  // An adopted type would carry the ring's longest life of 12.
  EXPECT_EQ(ParticleType_Get(myType)->lifeMax, 7);
  const int32_t fresh = ParticleEffects_System(true);
  ASSERT_NE(fresh, -1);
  EXPECT_NE(fresh, mine);
  EXPECT_NE(ParticleEffects_Type(6), myType);
  EXPECT_EQ(ParticleSystem_ParticleCount(fresh), 1);
  EXPECT_EQ(ParticleSystem_Get(fresh)->depth, 100000);
  ParticleEffects_Clear();
  EXPECT_EQ(ParticleSystem_ParticleCount(fresh), 0);
  EXPECT_EQ(ParticleSystem_ParticleCount(mine), 3);

  // Game code clearing an effect type keeps it the effects': it is set again.
  ParticleType_Clear(ParticleEffects_Type(7));
  Effect_Create(true, EF_RING, 0, 0, 1, 0);
  EXPECT_EQ(ParticleType_Get(ParticleEffects_Type(7))->shape, 6);
}

}  // namespace
