// The particle effects: their two systems and 35 types, the time factor and
// the twelve kinds. Every routine applies all the settings of its kind to its
// type again each time it runs (so a change of the time factor shows at
// once), then makes its particles in the given colour. The number and order
// of random draws is part of the behaviour.
#include "graphics/particle_effects.h"

#include "base/convert.h"
#include "base/random.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/particles.h"

ParticleEffectHooks g_ParticleEffectHooks;

namespace {

int32_t s_below = -1, s_above = -1;
int32_t s_types[kEffectTypeCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// Where each kind's types start in s_types (explosion: burst and flash per size).
enum : int32_t {
  kExplosion = 0, kRing = 6, kEllipse = 9, kFirework = 12, kSmoke = 15, kSmokeUp = 18,
  kStar = 21, kSpark = 24, kFlare = 27, kCloud = 30, kRain = 33, kSnow = 34,
};

// pt_shape_* values.
enum : int32_t { kLine = 3, kStarShape = 4, kRingShape = 6, kFlareShape = 8, kSparkShape = 9, kExplosionShape = 10,
                 kSnowShape = 13 };

bool ownSystem(int32_t id) {
  const ParticleSystem* s = ParticleSystem_Get(id);
  return s != nullptr && s->ownedByEffects;
}

bool ownType(int32_t id) {
  const ParticleType* t = ParticleType_Get(id);
  return t != nullptr && t->ownedByEffects;
}

int32_t makeSystem(float depth) {
  const int32_t id = ParticleSystem_Create(-1, true);
  if (ParticleSystem* s = ParticleSystem_Get(id)) s->ownedByEffects = true;
  ParticleSystem_SetDepth(id, depth);
  return id;
}

// Room speed, width and height; 30 and 0 x 0 without a room.
void roomFacts(int32_t* speed, int32_t* width, int32_t* height) {
  const ParticleEffectHooks& h = g_ParticleEffectHooks;
  if (h.currentRoom != nullptr && h.currentRoom(speed, width, height)) return;
  *speed = 30;
  *width = *height = 0;
}

// Small 0, large 2, anything else medium 1.
int sizeIndex(int32_t size) { return size == 0 ? 0 : size == 2 ? 2 : 1; }

// A life L/d: L / d rounded to the nearest integer, halves to even.
int32_t life(double steps, double d) { return Double_RoundInt32Indefinite(steps / d); }

float scaled(double v, double d) { return float(v * d); }

// Three values by size.
struct BySize {
  double v[3];
  double operator[](int i) const { return v[i]; }
};

void setLife(int32_t type, double min, double max, double d) { ParticleType_Life(type, life(min, d), life(max, d)); }

void create(int32_t system, float x, float y, int32_t type, int32_t colour, int32_t n) {
  ParticleSystem_CreateParticlesColour(system, x, y, type, colour, n);
}

void explosion(int32_t system, float x, float y, int i, int32_t colour, double d) {
  static constexpr BySize kSize = {{0.1, 0.3, 0.4}}, kBurstGrow = {{0.05, 0.1, 0.2}}, kFlashGrow = {{0.1, 0.2, 0.4}};
  static constexpr BySize kSpeed = {{2, 4, 7}}, kSpeedIncr = {{-0.1, -0.18, -0.2}};
  static constexpr BySize kBurstLifeMin = {{10, 12, 15}}, kBurstLifeMax = {{15, 17, 20}}, kFlashLife = {{15, 17, 20}};
  const int32_t burst = s_types[kExplosion + 2 * i], flash = s_types[kExplosion + 2 * i + 1];
  const float size = float(kSize[i]);
  ParticleType_Shape(burst, kExplosionShape);
  ParticleType_Size(burst, size, size, scaled(kBurstGrow[i], d), 0);
  ParticleType_Orientation(burst, 0, 360, 0, 0, false);
  ParticleType_Direction(burst, 0, 360, 0, 0);
  ParticleType_Speed(burst, scaled(kSpeed[i], d), scaled(kSpeed[i], d), scaled(kSpeedIncr[i], d), 0);
  ParticleType_SetAlpha2(burst, 0.6f, 0);
  setLife(burst, kBurstLifeMin[i], kBurstLifeMax[i], d);
  create(system, x, y, burst, colour, 20);
  ParticleType_Shape(flash, kExplosionShape);
  ParticleType_Size(flash, size, size, scaled(kFlashGrow[i], d), 0);
  ParticleType_Orientation(flash, 0, 360, 0, 0, false);
  ParticleType_SetAlpha2(flash, 0.8f, 0);
  setLife(flash, kFlashLife[i], kFlashLife[i], d);
  create(system, x, y, flash, 0, 1);
}

// Ring and ellipse: a growing outline that fades.
void ring(int32_t system, float x, float y, int i, int32_t colour, double d, bool ellipse) {
  static constexpr BySize kRingGrow = {{0.15, 0.25, 0.4}}, kEllipseGrow = {{0.2, 0.35, 0.6}};
  static constexpr BySize kLifeMin = {{10, 13, 18}}, kLifeMax = {{12, 15, 20}};
  const int32_t t = s_types[(ellipse ? kEllipse : kRing) + i];
  ParticleType_Shape(t, kRingShape);
  ParticleType_SetAlpha2(t, 1, 0);
  ParticleType_Size(t, 0, 0, scaled(ellipse ? kEllipseGrow[i] : kRingGrow[i], d), 0);
  if (ellipse) ParticleType_Scale(t, 1, 0.5f);
  setLife(t, kLifeMin[i], kLifeMax[i], d);
  create(system, x, y, t, colour, 1);
}

void firework(int32_t system, float x, float y, int i, int32_t colour, double d) {
  static constexpr BySize kSpeedMax = {{3, 6, 8}}, kGravity = {{0.1, 0.15, 0.17}};
  static constexpr BySize kLifeMin = {{15, 20, 30}}, kLifeMax = {{25, 30, 40}};
  static constexpr int32_t kCount[3] = {75, 150, 250};
  // Kept as it is: only the middle of the three firework types is used.
  const int32_t t = s_types[kFirework + 1];
  ParticleType_Shape(t, kFlareShape);
  ParticleType_Size(t, 0.1f, 0.2f, 0, 0);
  ParticleType_Speed(t, scaled(0.5, d), scaled(kSpeedMax[i], d), 0, 0);
  ParticleType_Direction(t, 0, 360, 0, 0);
  ParticleType_SetAlpha2(t, 1, 0.4f);
  setLife(t, kLifeMin[i], kLifeMax[i], d);
  ParticleType_Gravity(t, scaled(kGravity[i], d), 270);
  create(system, x, y, t, colour, kCount[i]);
}

// Smoke, and smoke that rises: particles scattered over a square of side 2h.
void smoke(int32_t system, float x, float y, int i, int32_t colour, double d, bool up) {
  static constexpr BySize kSizeMin = {{0.2, 0.4, 0.4}}, kSizeMax = {{0.4, 0.7, 1.0}}, kLife = {{25, 30, 50}};
  static constexpr BySize kSpeedMin = {{3, 5, 6}}, kSpeedMax = {{4, 6, 7}};
  static constexpr int32_t kCount[3] = {6, 11, 16}, kHalf[3] = {5, 15, 30};
  const int32_t t = s_types[(up ? kSmokeUp : kSmoke) + i];
  ParticleType_Shape(t, kExplosionShape);
  ParticleType_Size(t, float(kSizeMin[i]), float(kSizeMax[i]), scaled(-0.01, d), 0);
  ParticleType_SetAlpha2(t, 0.4f, 0);
  setLife(t, kLife[i], kLife[i], d);
  if (up) {
    ParticleType_Speed(t, scaled(kSpeedMin[i], d), scaled(kSpeedMax[i], d), 0, 0);
    ParticleType_Direction(t, 90, 90, 0, 0);
  }
  const int32_t h = kHalf[i];
  for (int32_t n = 0; n < kCount[i]; ++n) {
    // Kept as it is: the y offset is drawn before the x offset.
    const float py = float(double(y) - h + double(Random_Int(2 * h)));
    const float px = float(double(x) - h + double(Random_Int(2 * h)));
    create(system, px, py, t, colour, 1);
  }
}

// Star, spark and flare: one shrinking, turned shape.
void glint(int32_t system, float x, float y, int i, int32_t colour, double d, int32_t first, int32_t shape) {
  static constexpr BySize kSize = {{0.4, 0.75, 1.2}}, kGrow = {{-0.02, -0.03, -0.04}}, kLife = {{20, 25, 30}};
  const int32_t t = s_types[first + i];
  ParticleType_Shape(t, shape);
  // Kept as it is: the small star's maximum 0.3 lies under its minimum 0.4.
  const float max = shape == kStarShape && i == 0 ? 0.3f : float(kSize[i]);
  ParticleType_Size(t, float(kSize[i]), max, scaled(kGrow[i], d), 0);
  ParticleType_Orientation(t, 0, 360, 0, 0, false);
  setLife(t, kLife[i], kLife[i], d);
  create(system, x, y, t, colour, 1);
}

void cloud(int32_t system, float x, float y, int i, int32_t colour, double d) {
  static constexpr BySize kSize = {{2, 4, 8}};
  const int32_t t = s_types[kCloud + i];
  ParticleType_Shape(t, kExplosionShape);
  ParticleType_Size(t, float(kSize[i]), float(kSize[i]), 0, 0);
  ParticleType_Scale(t, 1, 0.5f);
  ParticleType_SetAlpha3(t, 0, 0.3f, 0);
  setLife(t, 100, 100, d);
  create(system, x, y, t, colour, 1);
}

// Rain and snow fall over the whole room from above it; the position given
// is ignored (kept as it is).
void weather(int32_t system, int i, int32_t colour, double d, bool snow) {
  static constexpr int32_t kRainCount[3] = {2, 5, 9}, kSnowCount[3] = {1, 3, 7};
  int32_t speed, width, height;
  roomFacts(&speed, &width, &height);
  const int32_t t = s_types[snow ? kSnow : kRain];
  if (snow) {
    ParticleType_Shape(t, kSnowShape);
    ParticleType_Size(t, 0.1f, 0.25f, 0, 0);
    ParticleType_SetAlpha1(t, 0.6f);
    ParticleType_Orientation(t, 0, 360, 0, 0, false);
    ParticleType_Speed(t, scaled(2.5, d), scaled(3, d), 0, 0);
    ParticleType_Direction(t, 240, 300, 0, 20);
  } else {
    ParticleType_Shape(t, kLine);
    ParticleType_Size(t, 0.2f, 0.3f, 0, 0);
    ParticleType_Orientation(t, 0, 0, 0, 0, true);
    ParticleType_Speed(t, scaled(7, d), scaled(7, d), 0, 0);
    ParticleType_Direction(t, 260, 260, 0, 0);
    ParticleType_SetAlpha1(t, 0.4f);
  }
  const int32_t steps = life(height * (snow ? 0.5 : 0.2), d);
  ParticleType_Life(t, steps, steps);
  const int32_t count = snow ? kSnowCount[i] : kRainCount[i];
  for (int32_t n = 0; n < count; ++n) {
    const double py = Random_Real(20) - 30;
    const double px = Random_Real(1) * 1.2 * width - (snow ? 60 : 0);
    create(system, float(px), float(py), t, colour, 1);
  }
}

}  // namespace

double Effect_TimeFactor() {
  const ParticleEffectHooks& h = g_ParticleEffectHooks;
  int32_t target;
  if (g_GraphicsHooks.layerFormat) {
    target = Double_ToInt32Indefinite(h.gameSpeed != nullptr ? h.gameSpeed() : 30);
  } else {
    int32_t width, height;
    roomFacts(&target, &width, &height);
  }
  const int32_t measured = h.measuredFps != nullptr ? h.measuredFps() : 0;
  if (target <= 30 || measured <= 30) return 1;
  if (double(target) / double(measured) < 1.2) return 30.0 / target;
  return 30.0 / measured;
}

void ParticleEffects_Init() {
  const bool layers = g_GraphicsHooks.layerFormat;
  if (!ownSystem(s_below)) s_below = makeSystem(layers ? 50 : 100000);
  if (!ownSystem(s_above)) s_above = makeSystem(layers ? -15000 : -100000);
  for (int32_t& id : s_types) {
    if (ownType(id)) continue;
    id = ParticleType_Create();
    if (ParticleType* t = ParticleType_Get(id)) t->ownedByEffects = true;
  }
}

void ParticleEffects_Clear() {
  if (ownSystem(s_below)) ParticleSystem_FreeParticles(s_below);
  if (ownSystem(s_above)) ParticleSystem_FreeParticles(s_above);
}

int32_t ParticleEffects_System(bool below) {
  const int32_t id = below ? s_below : s_above;
  return ownSystem(id) ? id : -1;
}

int32_t ParticleEffects_Type(int32_t index) {
  if (index < 0 || index >= kEffectTypeCount) return -1;
  return ownType(s_types[index]) ? s_types[index] : -1;
}

void Effect_Create(bool below, int32_t kind, float x, float y, int32_t size, int32_t colour) {
  ParticleEffects_Init();
  const int32_t system = below ? s_below : s_above;
  const int i = sizeIndex(size);
  const double d = Effect_TimeFactor();
  switch (kind) {
    case EF_EXPLOSION: explosion(system, x, y, i, colour, d); break;
    case EF_RING: ring(system, x, y, i, colour, d, false); break;
    case EF_ELLIPSE: ring(system, x, y, i, colour, d, true); break;
    case EF_FIREWORK: firework(system, x, y, i, colour, d); break;
    case EF_SMOKE: smoke(system, x, y, i, colour, d, false); break;
    case EF_SMOKEUP: smoke(system, x, y, i, colour, d, true); break;
    case EF_STAR: glint(system, x, y, i, colour, d, kStar, kStarShape); break;
    case EF_SPARK: glint(system, x, y, i, colour, d, kSpark, kSparkShape); break;
    case EF_FLARE: glint(system, x, y, i, colour, d, kFlare, kFlareShape); break;
    case EF_CLOUD: cloud(system, x, y, i, colour, d); break;
    case EF_RAIN: weather(system, i, colour, d, false); break;
    case EF_SNOW: weather(system, i, colour, d, true); break;
    default: break;  // an unknown kind makes nothing; the systems and types are made
  }
}
