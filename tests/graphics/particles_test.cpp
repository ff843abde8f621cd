// Particle types, systems and emitters through their operations: the random
// draws of creation in their order, colours and alpha over the life, motion
// against a vector-form integration, emitter regions and distributions
// against their densities, the limits and refused ids, the built-in rows, and
// the shape path's vertices as they reach the batch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/colour.h"
#include "base/embedded_images.h"
#include "base/random.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/particles.h"
#include "graphics_core_fixture.h"
#include "render/render_hooks.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "../support/oracle.h"
#include "vm/function_table.h"

namespace {

class Particles : public ::testing::Test {
 protected:
  void SetUp() override {
    Particle_Shutdown();
    g_GraphicsHooks.layerFormat = false;
    system_ = ParticleSystem_Create(-1, true);
    ParticleSystem_SetAutomaticUpdate(system_, false);
  }
  void TearDown() override { Particle_Shutdown(); }

  ParticleSystem& S() { return *ParticleSystem_Get(system_); }
  Particle& P(int i) { return S().particles[size_t(i)]; }
  void Update(int n = 1) {
    for (int i = 0; i < n; ++i) ParticleSystem_Update(system_);
  }

  int32_t system_ = -1;
};

// The generator's next raw words after seeding, as Random_Real(1) values.
std::vector<double> drawsAfterSeed(int32_t seed, int n) {
  Random_Seed(seed);
  std::vector<double> u;
  for (int i = 0; i < n; ++i) u.push_back(Random_Real(1));
  Random_Seed(seed);
  return u;
}

// A merge per channel, rounded to nearest even, as an independent reference.
uint32_t mergeRef(uint32_t a, uint32_t b, float t) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const float ca = float(a >> shift & 0xFF), cb = float(b >> shift & 0xFF);
    out |= uint32_t(std::nearbyint(ca * (1 - t) + cb * t)) << shift;
  }
  return out;
}

TEST_F(Particles, CreationDrawsInTheirOrder) {
  const int32_t t = ParticleType_Create();
  ParticleType_Speed(t, 1, 3, 0, 0);
  ParticleType_Direction(t, 10, 20, 0, 0);
  ParticleType_Orientation(t, 30, 40, 0, 0, false);
  ParticleType_Life(t, 5, 50);
  ParticleType_ColourRGB(t, 10, 200, 20, 30, 0, 255);
  ParticleType_SetAlpha1(t, 0.7f);
  ParticleType_Size(t, 0.5f, 1.5f, 0, 0);
  ParticleType_Sprite(t, -1, true, false, true);
  Random_Seed(1234);
  std::vector<uint32_t> raw;
  for (int i = 0; i < 12; ++i) raw.push_back(Random_Next());
  const std::vector<double> u = drawsAfterSeed(1234, 12);
  ParticleSystem_CreateParticles(system_, 5, 6, t, 1);
  const Particle& p = P(0);
  EXPECT_EQ(p.speed, float(1 + u[0] * 2));
  EXPECT_EQ(p.direction, float(10 + u[1] * 10));
  EXPECT_EQ(p.orientation, float(30 + u[2] * 10));
  EXPECT_EQ(p.life, int32_t(5 + u[3] * 45));
  const uint32_t r = uint32_t(10 + u[4] * 190), g = uint32_t(20 + u[5] * 10), b = uint32_t(u[6] * 255);
  EXPECT_EQ(uint32_t(p.colour), r + g * 256 + b * 65536);
  EXPECT_EQ(p.alpha, 0.7f);
  EXPECT_EQ(p.size, float(0.5 + u[7]));
  EXPECT_EQ(p.frameOffset, int32_t(raw[8] % 10000));
  EXPECT_EQ(p.seed, int32_t(raw[9] % 100000));
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.yPrev, 6);
  // The next particle starts where this one's draws ended.
  EXPECT_EQ(Random_Real(1), u[10]);
}

TEST_F(Particles, CreationColourOfEachMode) {
  const int32_t hsv = ParticleType_Create(), mix = ParticleType_Create(), fixed = ParticleType_Create();
  ParticleType_ColourHSV(hsv, 10, 20, 100, 200, 50, 250);
  ParticleType_ColourMix(mix, 0x0000FF, 0xFF8000);
  ParticleType_Colour1(fixed, 0x123456);
  // Range types draw nothing for equal bounds: only the colour draws count.
  std::vector<double> u = drawsAfterSeed(77, 8);
  ParticleSystem_CreateParticles(system_, 0, 0, hsv, 1);
  ColourHSV want{uint8_t(10 + u[0] * 10), uint8_t(100 + u[1] * 100), uint8_t(50 + u[2] * 200)};
  EXPECT_EQ(uint32_t(P(0).colour), Colour_FromHSV(&want));
  u = drawsAfterSeed(78, 8);
  ParticleSystem_CreateParticles(system_, 0, 0, mix, 1);
  EXPECT_EQ(uint32_t(P(1).colour), mergeRef(0x0000FF, 0xFF8000, float(u[0])));
  ParticleSystem_CreateParticles(system_, 0, 0, fixed, 1);
  EXPECT_EQ(P(2).colour, 0x123456);
}

TEST_F(Particles, ColourAndAlphaOverTheLife) {
  const int32_t two = ParticleType_Create(), three = ParticleType_Create(), one = ParticleType_Create();
  for (int32_t t : {two, three, one}) ParticleType_Life(t, 4, 4);
  ParticleType_Colour2(two, 0x0000FF, 0x00FF00);
  ParticleType_Colour3(three, 0x0000FF, 0x00FF00, 0xFF0000);
  ParticleType_SetAlpha2(one, 1, 0);
  // A colour given at creation survives mode 0 and is replaced for 1 and 2.
  for (int32_t t : {two, three, one}) ParticleSystem_CreateParticlesColour(system_, 0, 0, t, 0x777777, 1);
  EXPECT_EQ(P(0).colour, 0x777777);
  EXPECT_EQ(P(2).alpha, 1.0f);
  Update();
  EXPECT_EQ(uint32_t(P(0).colour), mergeRef(0x0000FF, 0x00FF00, 0.25f));
  EXPECT_EQ(uint32_t(P(1).colour), mergeRef(0x0000FF, 0x00FF00, 0.5f));
  EXPECT_EQ(P(2).colour, 0x777777);
  Update();
  EXPECT_EQ(P(2).alpha, 0.5f);  // half life
  Update();
  EXPECT_EQ(uint32_t(P(0).colour), mergeRef(0x0000FF, 0x00FF00, 0.75f));
  EXPECT_EQ(uint32_t(P(1).colour), mergeRef(0x00FF00, 0xFF0000, 0.5f));
  EXPECT_FLOAT_EQ(P(2).alpha, 0.25f);
}

TEST_F(Particles, TypeSettersAndClear) {
  const int32_t t = ParticleType_Create();
  ParticleType_SetBlend(t, true);
  ParticleType_ColourRGB(t, 1, 2, 3, 4, 5, 6);
  ParticleType_Sprite(t, 7, false, true, true);
  ParticleType_Clear(t);
  const ParticleType* type = ParticleType_Get(t);
  // Kept on purpose: the additive flag and colour parameters 4..6.
  EXPECT_TRUE(type->additive);
  EXPECT_EQ(type->colourPar[3], 4);
  EXPECT_EQ(type->colourPar[5], 6);
  EXPECT_EQ(type->colourPar[0], 0xFFFFFF);
  EXPECT_EQ(type->sprite, -1);
  EXPECT_EQ(type->lifeMin, 100);
  EXPECT_EQ(type->gravDir, 270);
  ParticleType_Sprite(t, 3, true, false, false);
  ParticleType_Shape(t, 5);
  EXPECT_EQ(type->sprite, -1);
  EXPECT_EQ(type->shape, 5);
  // Ids outside the table or of empty slots change nothing.
  for (int32_t bad : {-1, 99, INT32_MIN}) {
    ParticleType_Life(bad, 1, 1);
    ParticleType_Destroy(bad);
    EXPECT_FALSE(ParticleType_Exists(bad));
  }
  ParticleType_Destroy(t);
  EXPECT_FALSE(ParticleType_Exists(t));
  EXPECT_EQ(ParticleType_Create(), t);
}

// The motion as velocity vectors: each step the unwiggled velocity plus the
// gravity vector is the step taken.
struct MotionCase {
  const char* name;
  float speed, speedIncr, dir, dirIncr, grav, gravDir;
};

TEST_F(Particles, MotionFollowsTheVelocityVectors) {
  const MotionCase kCases[] = {
      {"first quadrant, pulled right", 1.5f, 0.02f, 45, 1, 0.05f, 0},
      {"second quadrant, pulled up", 1.2f, -0.01f, 135, -1.5f, 0.08f, 90},
      {"third quadrant, pulled left-down", 1, 0.03f, 225, 2, 0.06f, 200},
      {"fourth quadrant, pulled down-right", 1.4f, 0, 315, -0.5f, 0.1f, 300},
      {"from rest straight up: vx nearly 0", 0, 0, 0, 0, 2, 90},
      {"from rest straight down", 0, 0, 0, 0, 2, 270},
      {"slowing to a stop, no gravity", 1, -0.3f, 60, 0, 0, 0},
  };
  constexpr double kDeg = 3.1415927 / 180;
  for (const MotionCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ParticleSystem_FreeParticles(system_);
    const int32_t t = ParticleType_Create();
    ParticleType_Life(t, 1000, 1000);
    ParticleType_Speed(t, c.speed, c.speed, c.speedIncr, 0);
    ParticleType_Direction(t, c.dir, c.dir, c.dirIncr, 0);
    ParticleType_Gravity(t, c.grav, c.gravDir);
    ParticleSystem_CreateParticles(system_, 100, 100, t, 1);
    double x = 100, y = 100, speed = c.speed, dir = c.dir;
    const double gx = std::cos(c.gravDir * kDeg) * c.grav, gy = -std::sin(c.gravDir * kDeg) * c.grav;
    for (int step = 1; step <= 30; ++step) {
      speed = std::max(0.0, speed + c.speedIncr);
      dir += c.dirIncr;
      const double vx = std::cos(dir * kDeg) * speed + (c.grav != 0 ? gx : 0);
      const double vy = -std::sin(dir * kDeg) * speed + (c.grav != 0 ? gy : 0);
      if (c.grav != 0) {
        speed = std::hypot(vx, vy);
        dir = std::fmod(std::atan2(-vy, vx) / kDeg + 360, 360);
      }
      x += vx;
      y += vy;
      Update();
      ASSERT_NEAR(P(0).x, x, 1e-3) << "step " << step;
      ASSERT_NEAR(P(0).y, y, 1e-3) << "step " << step;
      ASSERT_GE(P(0).speed, 0);
      ASSERT_GE(P(0).direction, 0);
      ASSERT_LT(P(0).direction, 360);
    }
    ParticleType_Destroy(t);
  }
}

TEST_F(Particles, SpeedWiggleFollowsItsPhaseAndCancelsOverAPeriod) {
  const int32_t t = ParticleType_Create();
  ParticleType_Life(t, 1000, 1000);
  ParticleType_Speed(t, 2, 2, 0, 0.5f);
  ParticleSystem_CreateParticles(system_, 0, 0, t, 1);
  const int64_t seed = P(0).seed;
  auto tri = [](double v) { return (v > 2 ? 4 - v : v) - 1; };
  double x = 0;
  for (int age = 1; age <= 20; ++age) {
    x += 2 + 0.5 * tri(double((age + 4 * seed) % 20) / 5);
    Update();
    ASSERT_NEAR(P(0).x, x, 1e-4) << "age " << age;
  }
  // The triangle wave sums to 0 over its 20 steps.
  EXPECT_NEAR(P(0).x, 40, 1e-4);
  EXPECT_EQ(P(0).speed, 2);  // the stored speed stays unwiggled
}

// Emitter placement: 10,000 points per shape and distribution in the region
// (0..100) x (0..50), inside the shape, and the rectangle's and line's
// marginals against the distribution's density.
double gaussianDensity(double u) { return std::exp(-std::pow(6 * u - 3, 2) / 2); }
double inverseDensity(double u) { return u < 0.5 ? std::exp(-std::pow(6 * u, 2) / 2) : std::exp(-std::pow(6 * u - 6, 2) / 2); }

// Half inverse gaussian, half uniform: the rectangle's marginals under the
// inverse gaussian. The inverse density integrates to sqrt(pi / 2) erf(3 /
// sqrt 2) / 3 over 0..1.
double halfInverse(double u) {
  const double mass = std::sqrt(3.14159265358979 / 2) * std::erf(3 / std::sqrt(2.0)) / 3;
  return 0.5 * inverseDensity(u) / mass + 0.5;
}

// Pearson's chi-square of the counts in `bins` equal bins of 0..1 against a
// density (integrated numerically).
double chiSquare(const std::vector<double>& samples, int bins, double (*density)(double)) {
  std::vector<double> want(size_t(bins), 0), got(size_t(bins), 0);
  double total = 0;
  for (int i = 0; i < bins * 1000; ++i) {
    const double u = (i + 0.5) / (bins * 1000.0);
    want[size_t(i / 1000)] += density(u);
    total += density(u);
  }
  for (double s : samples) got[size_t(std::min(bins - 1, int(s * bins)))] += 1;
  double chi = 0;
  for (int b = 0; b < bins; ++b) {
    const double e = want[size_t(b)] / total * double(samples.size());
    chi += (got[size_t(b)] - e) * (got[size_t(b)] - e) / e;
  }
  return chi;
}

TEST_F(Particles, EmitterShapesAndDistributions) {
  const int32_t t = ParticleType_Create();
  const int32_t e = ParticleEmitter_Create(system_);
  Random_Seed(5);
  double (*const kDensity[])(double) = {[](double) { return 1.0; }, gaussianDensity, inverseDensity};
  for (int shape = 0; shape < 4; ++shape) {
    for (int distribution = 0; distribution < 3; ++distribution) {
      SCOPED_TRACE("shape " + std::to_string(shape) + ", distribution " + std::to_string(distribution));
      ParticleSystem_FreeParticles(system_);
      ParticleEmitter_SetRegion(system_, e, 0, 100, 0, 50, shape, distribution);
      ParticleEmitter_Burst(system_, e, t, 10000);
      ASSERT_EQ(S().count, 10000);
      std::vector<double> us, vs;
      for (int i = 0; i < S().count; ++i) {
        const double u = P(i).x / 100.0, v = P(i).y / 50.0;
        us.push_back(u);
        vs.push_back(v);
        ASSERT_TRUE(u >= 0 && u <= 1 && v >= 0 && v <= 1) << u << ", " << v;
        if (shape == 1) {
          ASSERT_LE((u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5), 0.25 + 1e-6);
        } else if (shape == 2) {
          ASSERT_LE(std::fabs(u - 0.5) + std::fabs(v - 0.5), 0.5 + 1e-6);
        } else if (shape == 3) {
          ASSERT_NEAR(v, u, 1e-5);
        }
      }
      // The line draws u alone (never re-drawn); the rectangle keeps both
      // draws, except that the inverse gaussian replaces one of the two by a
      // uniform draw half of the time.
      if (shape == 3 || (shape == 0 && distribution != 2)) {
        EXPECT_LT(chiSquare(us, 20, kDensity[distribution]), 50);
      } else if (shape == 0) {
        EXPECT_LT(chiSquare(us, 20, halfInverse), 50);
        EXPECT_LT(chiSquare(vs, 20, halfInverse), 50);
      }
    }
  }
  // A region given backwards still places particles between its bounds.
  ParticleSystem_FreeParticles(system_);
  ParticleEmitter_SetRegion(system_, e, 100, 0, 50, 0, 0, 0);
  ParticleEmitter_Burst(system_, e, t, 1000);
  for (int i = 0; i < S().count; ++i) ASSERT_TRUE(P(i).x >= 0 && P(i).x <= 100 && P(i).y >= 0 && P(i).y <= 50);
}

TEST_F(Particles, RefusedIdsAndTheLimit) {
  const int32_t t = ParticleType_Create();
  const int32_t e = ParticleEmitter_Create(system_);
  ParticleEmitter_Stream(system_, e, t, 2);
  {
    ConsoleCapture console;
    // A negative emitter id named memory before the emitter array.
    ParticleEmitter_Stream(system_, -1, t, 9);
    ParticleEmitter_Stream(system_, 1, t, 9);
    EXPECT_EQ(console.Text(), "part_emitter_stream :: specified emitter does not exist"
                              "part_emitter_stream :: specified emitter does not exist");
  }
  EXPECT_EQ(S().emitters[0].streamCount, 2);
  EXPECT_EQ(S().emitters.size(), 1u);
  // Creations and bursts past the limit make nothing, with one line a call.
  for (bool burst : {false, true}) {
    SCOPED_TRACE(burst ? "burst" : "create");
    ParticleSystem_FreeParticles(system_);
    ConsoleCapture console;
    if (burst)
      ParticleEmitter_Burst(system_, e, t, INT32_MAX);
    else
      ParticleSystem_CreateParticles(system_, 0, 0, t, INT32_MAX);
    EXPECT_EQ(S().count, kParticleLimit);
    EXPECT_LE(S().particles.size(), size_t(kParticleLimit));
    const std::string text = console.Text();
    EXPECT_EQ(text.find("particle system limit"), text.rfind("particle system limit")) << text;
    EXPECT_NE(text.find("particle system limit"), std::string::npos);
  }
  ParticleSystem_FreeParticles(system_);
  EXPECT_EQ(S().count, 0);
  EXPECT_TRUE(S().particles.empty());
  EXPECT_EQ(ParticleEmitter_Create(999), -1);
}

// Spawned particles are visited in the pass that spawns them, so these
// chains never ended the pass: the limit ends them, with one line.
TEST_F(Particles, TheLimitEndsSpawnChains) {
  const int32_t self = ParticleType_Create(), p = ParticleType_Create(), q = ParticleType_Create();
  ParticleType_Life(self, 1, 1);
  ParticleType_Death(self, 1, self);
  ParticleType_Step(p, 1, q);
  ParticleType_Step(q, 1, p);
  const struct {
    const char* name;
    int32_t type;
    int32_t countAfter;  // the self-spawned die in the pass that made them
  } kChains[] = {{"a type spawning itself at death, life 1", self, 0},
                 {"two step types naming each other", p, kParticleLimit}};
  for (const auto& c : kChains) {
    SCOPED_TRACE(c.name);
    ParticleSystem_FreeParticles(system_);
    ParticleSystem_CreateParticles(system_, 0, 0, c.type, 1);
    ConsoleCapture console;
    Update();
    EXPECT_EQ(S().count, c.countAfter);
    const std::string text = console.Text();
    EXPECT_NE(text.find("particle system limit"), std::string::npos);
    EXPECT_EQ(text.find("particle system limit"), text.rfind("particle system limit")) << text;
  }
  EXPECT_EQ(ParticleSystem_ParticleCount(-5), 0);
}

TEST_F(Particles, DepthQueriesDrawEachSystemOnce) {
  ParticleSystem_SetDepth(system_, 10);
  const int32_t near = ParticleSystem_Create(-1, true), low = ParticleSystem_Create(-1, true),
                hidden = ParticleSystem_Create(-1, true);
  ParticleSystem_SetDepth(near, 9.995f);
  ParticleSystem_SetDepth(low, -3);
  ParticleSystem_SetDepth(hidden, 50);
  ParticleSystem_SetAutomaticDraw(hidden, false);
  EXPECT_EQ(ParticleSystem_MaxDepth(), 10);
  // 9.995 is drawn with 10 (within 0.01), so the next depth skips it.
  EXPECT_EQ(ParticleSystem_NextDepth(10), -3);
  EXPECT_EQ(ParticleSystem_NextDepth(-3), -1e9f);
  Particle_Shutdown();
  EXPECT_EQ(ParticleSystem_MaxDepth(), -1e9f);
}

TEST(ParticleBuiltins, RowsOfBothFormats) {
  for (bool layerFormat : {false, true}) {
    SCOPED_TRACE(layerFormat ? "layer format" : "legacy");
    Function_Clear();
    InitParticleFunctions(layerFormat);
    EXPECT_EQ(Function_Count(), layerFormat ? 64 : 61);
    // The three effect rows come last, with their argument counts.
    const struct {
      const char* name;
      int args;
    } kEffects[] = {{"effect_create_below", 5}, {"effect_create_above", 5}, {"effect_clear", 0}};
    for (int i = 0; i < 3; ++i) {
      const char* name = nullptr;
      BuiltinFunction handler;
      int args = -1;
      Function_GetInfo(Function_Count() - 3 + i, &name, &handler, &args);
      EXPECT_STREQ(name, kEffects[i].name);
      EXPECT_EQ(args, kEffects[i].args) << kEffects[i].name;
    }
    int id;
    EXPECT_EQ(Function_Find("part_system_create_layer", &id), layerFormat);
    EXPECT_EQ(Function_Find("part_system_layer", &id), layerFormat);
    EXPECT_EQ(Function_Find("part_system_get_layer", &id), layerFormat);
    // Both spellings, and the short forms, share one handler.
    const char* const kSame[][2] = {{"part_type_color_mix", "part_type_colour_mix"},
                                    {"part_type_color", "part_type_colour3"},
                                    {"part_type_alpha", "part_type_alpha3"},
                                    {"part_particles_create_color", "part_particles_create_colour"}};
    for (const auto& pair : kSame) {
      int a, b;
      ASSERT_TRUE(Function_Find(pair[0], &a) && Function_Find(pair[1], &b)) << pair[0];
      const char* name;
      BuiltinFunction ha, hb;
      int argsA, argsB;
      Function_GetInfo(a, &name, &ha, &argsA);
      Function_GetInfo(b, &name, &hb, &argsB);
      EXPECT_EQ(ha, hb) << pair[0];
      EXPECT_EQ(argsA, argsB) << pair[0];
    }
  }
  Function_Clear();
}

// The shape path writes six vertices on the shape's texture: truncated
// position, corners at ±32 × the scaled size, and the alpha byte clamped.
TEST_F(Particles, ShapeVerticesInTheBatch) {
  std::string why;
  REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
  EmbeddedImages_Set(EmbeddedImages_BuiltinTable());
  // As at start-up: the renderer keeps its hands off the table's pixels.
  g_RenderHooks.embeddedImagesContains = EmbeddedImages_Contains;
  const EmbeddedImages_TextureMaker saved = EmbeddedImages_GetTextureMaker();
  EmbeddedImages_SetTextureMaker([](const uint8_t* image, uint32_t size) -> void* {
    return GR_D3D_CreateTextureFromImage(image, size, nullptr);
  });
  Particle_CreateShapeTextures();
  EmbeddedImages_SetTextureMaker(saved);
  Texture* square = Particle_ShapeTexture(2);
  ASSERT_NE(square, nullptr);
  const int32_t t = ParticleType_Create();
  ParticleType_Shape(t, 2);
  ParticleType_Life(t, 10, 10);
  ParticleType_Scale(t, 0.5f, 0.25f);
  ParticleType_Colour1(t, 0x123456);
  struct Case {
    float x, y, angle, alpha;
    uint32_t alphaByte;
  };
  const Case kCases[] = {{10.7f, -3.6f, 0, -0.5f, 0}, {20.2f, 30.9f, 90, 0.2f, 51}, {-5.5f, 7.99f, 0, 1.7f, 255}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.x);
    ParticleSystem_FreeParticles(system_);
    ParticleType_Orientation(t, c.angle, c.angle, 0, 0, false);
    ParticleSystem_CreateParticles(system_, c.x, c.y, t, 1);
    P(0).alpha = c.alpha;
    FlushBatch();
    // Where the particle's six vertices land: the batch hands out the same
    // room again once it is given back.
    auto* v = static_cast<Vertex_TexColourPos*>(AllocVerts(PR_TRIANGLELIST, square, VF_TEX_COLOUR_POS, 6));
    ASSERT_NE(v, nullptr);
    GR_D3D_GiveBackVertices(6);
    ParticleSystem_DrawIt(system_);
    const float X = std::trunc(c.x), Y = std::trunc(c.y);
    const float lx = 32 * 0.5f, ly = 32 * 0.25f;
    // Top-left, top-right, bottom-right, bottom-right, bottom-left, top-left;
    // turned by 90 degrees (x, y) -> (y, -x) about the position.
    float want[4][2] = {{-lx, -ly}, {lx, -ly}, {lx, ly}, {-lx, ly}};
    const int kCorner[6] = {0, 1, 2, 2, 3, 0};
    const float kU[4] = {0, 1, 1, 0}, kV[4] = {0, 0, 1, 1};
    for (int i = 0; i < 6; ++i) {
      const int k = kCorner[i];
      float ex = X + want[k][0], ey = Y + want[k][1];
      if (c.angle != 0) {
        ex = X + want[k][1];
        ey = Y - want[k][0];
      }
      EXPECT_NEAR(v[i].x, ex, 1e-4) << i;
      EXPECT_NEAR(v[i].y, ey, 1e-4) << i;
      EXPECT_EQ(v[i].u, kU[k]);
      EXPECT_EQ(v[i].v, kV[k]);
      EXPECT_EQ(v[i].colour, 0x123456u | c.alphaByte << 24);
    }
    FlushBatch();
  }
  // Positions that are NaN or far outside the integers draw without fault.
  ParticleSystem_FreeParticles(system_);
  ParticleSystem_CreateParticles(system_, NAN, 1e30f, t, 1);
  ParticleSystem_DrawIt(system_);
  FlushBatch();
  Particle_FreeShapeTextures();
  EXPECT_EQ(Particle_ShapeTexture(2), nullptr);
}

}  // namespace
