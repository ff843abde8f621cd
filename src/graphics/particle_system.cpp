// Particle systems: the system table, making particles, the per-step update
// (age and spawn, move, animate, streams) and the emitters. The number and
// order of random draws is part of the behaviour: with the same seed the same
// particles result.
#include <cmath>
#include <cstring>
#include <vector>

#include "base/colour.h"
#include "base/console.h"
#include "base/convert.h"
#include "base/random.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/particle_system_internal.h"
#include "graphics/particles.h"
#include "vm/error.h"

namespace {

// Each record is its own heap object, so a ParticleSystem pointer stays valid while the table
// grows; it ends only when its slot is freed.
std::vector<ParticleSystem*> s_systems;  // by id; null: an empty slot
// Set once the limit's line was printed for the current call or update.
bool s_limitReported = false;

constexpr double kPi = 3.1415927;
constexpr double kDegToRad = kPi / 180.0;

// A value between min and max: one draw when max exceeds min, else min.
float randomBetween(float min, float max) {
  const double range = double(max) - double(min);
  // Written as a negation so that a NaN bound also ends here, without a draw. Otherwise 2 to 6
  // with a draw of 0.25 gives 3.
  if (!(range > 0)) return min;
  return float(double(min) + Random_Real(1) * range);
}

// The same over integers: through float, truncated towards zero.
int64_t randomBetweenInt(double min, double max) {
  const float fMin = float(min), fMax = float(max);
  const double range = double(fMax) - double(fMin);
  if (!(range > 0)) return Double_ToInt64Indefinite(fMin);
  return Double_ToInt64Indefinite(double(fMin) + Random_Real(1) * range);
}

// True with chance 1 in n (n > 0): the integer part of a draw × n is 0.
bool oneIn(int64_t n) { return Double_ToInt64Indefinite(Random_Real(1) * double(n)) == 0; }

// The colour a particle is born with. Modes 3, 4 and 5 pick at random once and the particle keeps
// the result; modes 1 and 2 start from the first colour, and animate recomputes them from the age
// on each update.
int32_t creationColour(const ParticleType* t) {
  const uint32_t* par = reinterpret_cast<const uint32_t*>(t->colourPar);
  switch (t->colourMode) {
    case 0:
    case 1:
    case 2: return t->colourPar[0];
    case 3: {
      const uint32_t r = uint32_t(randomBetweenInt(par[0], par[1])) & 0xFF;
      const uint32_t g = uint32_t(randomBetweenInt(par[2], par[3])) & 0xFF;
      const uint32_t b = uint32_t(randomBetweenInt(par[4], par[5])) & 0xFF;
      return int32_t(r + g * 256 + b * 65536);
    }
    case 4: {
      ColourHSV hsv;
      hsv.h = uint8_t(randomBetweenInt(par[0], par[1]));
      hsv.s = uint8_t(randomBetweenInt(par[2], par[3]));
      hsv.v = uint8_t(randomBetweenInt(par[4], par[5]));
      return int32_t(Colour_FromHSV(&hsv));
    }
    case 5: return int32_t(Colour_Merge(par[0], par[1], float(Random_Real(1))));
    default: return 0;
  }
}

// Fills a zeroed record. The draws run in the order speed, direction, orientation, life, colour,
// size, frame offset, seed; moving a line changes what a given seed produces. The frame offset
// draws only for types with the random flag.
void initParticle(Particle* p, float x, float y, int32_t typeId) {
  const ParticleType* t = ParticleType_Get(typeId);
  if (t == nullptr) return;
  p->alive = 1;
  p->type = typeId;
  p->x = p->xPrev = x;
  p->y = p->yPrev = y;
  p->speed = randomBetween(t->speedMin, t->speedMax);
  p->direction = randomBetween(t->dirMin, t->dirMax);
  p->orientation = randomBetween(t->angMin, t->angMax);
  p->life = int32_t(randomBetweenInt(t->lifeMin, t->lifeMax));
  p->age = 0;
  p->colour = creationColour(t);
  p->alpha = t->alpha1;
  p->size = randomBetween(t->sizeMin, t->sizeMax);
  p->frameOffset = t->random ? int32_t(Random_Int(10000)) : 0;
  p->seed = int32_t(Random_Int(100000));
}

void reportLimit() {
  if (s_limitReported) return;
  s_limitReported = true;
  g_OutputConsole->Output("particle system limit of %d particles reached: no more particles are made\n",
                          kParticleLimit);
}

// Makes up to n particles of a type known to exist; false when the limit
// stopped it.
bool makeParticles(ParticleSystem* s, float x, float y, int32_t type, int64_t n, const int32_t* colour) {
  for (int64_t i = 0; i < n; ++i) {
    if (s->count >= kParticleLimit) {
      reportLimit();
      return false;
    }
    // Live particles fill indices 0 to count - 1. A full block of 200 grows to 300, up to the
    // limit. Growing can move the block, so references into it must not be used afterwards.
    if (size_t(s->count) >= s->particles.size()) {
      const size_t grown = size_t(s->count) + 100;
      s->particles.resize(grown < size_t(kParticleLimit) ? grown : size_t(kParticleLimit));
    }
    Particle* p = &s->particles[size_t(s->count++)];
    std::memset(p, 0, sizeof *p);
    initParticle(p, x, y, type);
    // Set after initParticle, so the type's own colour draws are still used up and the random
    // sequence matches a call without a colour.
    if (colour != nullptr) p->colour = *colour;
  }
  return true;
}

void createParticles(int32_t id, float x, float y, int32_t type, int64_t n, const int32_t* colour) {
  ParticleSystem* s = ParticleSystem_Get(id);
  if (s == nullptr) {
    g_OutputConsole->Output("part_particles_create :: particle system does not exist!");
    return;
  }
  if (!ParticleType_Exists(type)) {
    g_OutputConsole->Output("part_particles_create :: particle type does not exist!");
    return;
  }
  makeParticles(s, x, y, type, n, colour);
}

void spawn(int32_t id, const Particle& p, int32_t type, int64_t n) {
  createParticles(id, p.x, p.y, type, n, nullptr);
}

// The count of a death or step spawn: n, or for -n one with chance 1 in n.
int64_t spawnCount(int32_t n) {
  if (n >= 0) return n;
  // Widened before negating, so the smallest int32 does not overflow. A count of -4 gives one
  // particle in about a quarter of the calls.
  return oneIn(-int64_t(n)) ? 1 : 0;
}

// Ages each particle by one step, spawns from the dying and the living, then closes the gaps. The
// dead keep their places until the loop is over, so they still count towards the limit and no
// index shifts meanwhile.
void ageAndSpawn(int32_t id, ParticleSystem* s) {
  // The count is read again every turn: spawned particles are aged (and may
  // die and spawn) in the same pass. The limit ends self-feeding chains.
  for (int32_t i = 0; i < s->count; ++i) {
    Particle& p = s->particles[size_t(i)];
    const ParticleType* t = ParticleType_Get(p.type);
    p.age += 1;
    if (p.age >= p.life) {
      p.alive = 0;
      // The type may have been destroyed since. The particle then still ages and dies but spawns
      // nothing, and move and animate pass over it.
      if (t == nullptr) continue;
      const Particle dead = p;  // spawning may move the block
      const int64_t n = t->deathCount != 0 ? spawnCount(t->deathCount) : 0;
      if (n > 0) spawn(id, dead, t->deathType, n);
      continue;
    }
    if (t == nullptr || t->stepCount == 0) continue;
    const int64_t n = spawnCount(t->stepCount);
    if (n <= 0) continue;
    if (t->stepType == p.type) {
      // Kept as it is: reported for every such particle on every step.
      Error_Report("Error: a particle cannot spawn another of the same type", false);
      continue;
    }
    const Particle living = p;
    spawn(id, living, t->stepType, n);
  }
  // Stable compaction: with index 1 of 4 dead, particles 2 and 3 move to 1 and 2. Creation order
  // is kept, oldest first.
  int32_t kept = 0;
  for (int32_t i = 0; i < s->count; ++i) {
    if (!s->particles[size_t(i)].alive) continue;
    if (kept != i) s->particles[size_t(kept)] = s->particles[size_t(i)];
    ++kept;
  }
  s->count = kept;
}

// Triangle wave for v from 0 up to 4: 0 gives -1, 1 gives 0, 2 gives 1 and 3 gives 0 again.
float tri(float v) { return (v > 2 ? 4 - v : v) - 1; }

int64_t positiveMod(int64_t a, int64_t m) {
  const int64_t r = a % m;
  return r < 0 ? r + m : r;
}

// Turns a velocity back into direction and speed. Screen y grows downwards while directions run
// counterclockwise, hence the flipped sign: (1, -1) has the angle -45 and becomes 45, and (1, 1)
// becomes 360 - 45 = 315.
void vectorToMotion(Particle* p, double vx, double vy) {
  double direction = p->direction;
  if (vx != 0) {
    const double a = std::atan2(vy, vx) * 180.0 / kPi;
    direction = a <= 0 ? -a : 360 - a;
  } else if (vy > 0) {
    direction = 270;
  } else if (vy < 0) {
    direction = 90;
  }  // vx = vy = 0: the direction is kept and the speed becomes 0.
  direction -= 360 * std::floor(direction / 360);
  p->direction = float(direction);
  p->speed = float(std::sqrt(vx * vx + vy * vy));
}

// Advances each particle one step: increments first, then gravity, then the position. Gravity is
// stored in speed and direction and so builds up; the wiggle is applied only to this step's
// displacement and leaves both fields as they were.
void move(ParticleSystem* s) {
  for (int32_t i = 0; i < s->count; ++i) {
    Particle& p = s->particles[size_t(i)];
    const ParticleType* t = ParticleType_Get(p.type);
    if (t == nullptr) continue;
    p.xPrev = p.x;
    p.yPrev = p.y;
    p.speed += t->speedIncr;
    if (p.speed < 0) p.speed = 0;
    p.direction += t->dirIncr;
    p.orientation += t->angIncr;
    if (t->gravAmount != 0) {
      // Velocity and gravity are added as vectors. With direction 270 the sine is -1, so the minus
      // sign turns the amount into a growing y, which is down on screen.
      const double d = double(p.direction) * kDegToRad, g = double(t->gravDir) * kDegToRad;
      const double vx = std::cos(d) * p.speed + std::cos(g) * t->gravAmount;
      const double vy = -std::sin(d) * p.speed - std::sin(g) * t->gravAmount;
      vectorToMotion(&p, vx, vy);
    }
    // The seed shifts the phase, so that particles of one age do not all swing together. Age 10
    // with seed 1 gives 13 / 6 = 2.17 and dw = 0.83, so a wiggle of 20 turns the path by about 17
    // degrees.
    const float dw = tri(float(positiveMod(int64_t(p.age) + 3 * int64_t(p.seed), 24)) / 6.0f);
    const float sw = tri(float(positiveMod(int64_t(p.age) + 4 * int64_t(p.seed), 20)) / 5.0f);
    const double movingDir = (double(p.direction) + double(t->dirWiggle) * dw) * kDegToRad;
    const double movingSpeed = double(p.speed) + double(t->speedWiggle) * sw;
    p.x = float(p.x + std::cos(movingDir) * movingSpeed);
    p.y = float(p.y - std::sin(movingDir) * movingSpeed);
  }
}

// Size accumulates from step to step, while alpha and the colour of modes 1 and 2 are computed
// afresh from age and life, so a change to the type shows on living particles at the next update.
void animate(ParticleSystem* s) {
  for (int32_t i = 0; i < s->count; ++i) {
    Particle& p = s->particles[size_t(i)];
    const ParticleType* t = ParticleType_Get(p.type);
    if (t == nullptr) continue;
    p.size += t->sizeIncr;
    if (p.size < 0) p.size = 0;
    const float ageOfLife = p.life > 0 ? float(p.age) / float(p.life) : 0.5f;
    const uint32_t* par = reinterpret_cast<const uint32_t*>(t->colourPar);
    if (t->colourMode == 1) {
      p.colour = int32_t(Colour_Merge(par[0], par[1], ageOfLife < 1 ? ageOfLife : 1));
    } else if (t->colourMode == 2) {
      const float m = 2 * ageOfLife < 2 ? 2 * ageOfLife : 2;
      p.colour = int32_t(m < 1 ? Colour_Merge(par[0], par[1], m) : Colour_Merge(par[1], par[2], m - 1));
    }
    const float m = p.life > 0 ? 2 * ageOfLife : 1;
    // Alpha runs in two halves, with alpha2 reached at half the life. Values 1, 0.5, 0 at age 10
    // of 40 give m = 0.5 and an alpha of 0.75.
    p.alpha = m < 1 ? (1 - m) * t->alpha1 + m * t->alpha2 : (2 - m) * t->alpha2 + (m - 1) * t->alpha3;
  }
}

// u or v of an emitter position over 0..1.
float randomInRange(float min, float max, int32_t distribution) {
  const float range = max - min;
  if (!(range > 0)) return min;
  if (distribution == 1 || distribution == 2) {
    // Rejection sampling of a bell curve cut off at -3 and 3: a candidate g is kept with
    // probability exp(-g * g / 2). Each try takes two draws, so the number of draws varies.
    double g;
    do {
      g = (Random_Real(1) - 0.5) * 6;
    } while (!(std::exp(-g * g / 2) > Random_Real(1)));
    // Distribution 1 shifts g to 0..6, with the peak at 3, the middle of the range. Distribution 2
    // wraps the negative half instead: -0.6 becomes 5.4, or 0.9 of the range, and 0.6 gives 0.1.
    if (distribution == 1)
      g += 3;
    else if (g < 0)
      g += 6;  // the peaks move to the edges
    return float(double(min) + g * 0.16666667 * range);
  }
  return float(double(min) + Random_Real(1) * range);
}

// Makes n particles at random places in the emitter's region; streams and single bursts both come
// through here. A negative n gives at most one particle, when the draw is 0.
void burst(int32_t id, ParticleSystem* s, const ParticleEmitter& e, int32_t type, int64_t n) {
  if (n < 0) {
    if (Random_Int(int32_t(n)) != 0) return;
    n = 1;
  }
  if (n <= 0) return;
  if (!ParticleType_Exists(type)) {
    // Once, not once per particle: a burst of millions would print as many lines.
    g_OutputConsole->Output("part_particles_create :: particle type does not exist!");
    return;
  }
  const int64_t wanted = int64_t(s->count) + n;
  const int64_t room = wanted < kParticleLimit ? wanted : kParticleLimit;
  if (int64_t(s->particles.size()) <= room) s->particles.resize(size_t(room));
  for (int64_t i = 0; i < n; ++i) {
    float u, v;
    for (;;) {
      u = randomInRange(0, 1, e.distribution);
      v = randomInRange(0, 1, e.distribution);
      // Both coordinates near an edge would gather particles in the corners. Making one of them
      // uniform spreads them along all four sides.
      if (e.distribution == 2 && e.shape != 3) {
        if (Random_Real(1) < 0.5)
          u = float(Random_Real(1));
        else
          v = float(Random_Real(1));
      }
      // A circle of radius 0.5 in the unit square, which becomes an ellipse in a region that is
      // not square. The point (0.1, 0.1) gives 0.16 + 0.16 = 0.32 and is drawn again.
      if (e.shape == 1 && (u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f) > 0.25f) continue;
      if (e.shape == 2 && std::fabs(u - 0.5f) + std::fabs(v - 0.5f) > 0.5f) continue;
      if (e.shape == 3) v = u;
      break;
    }
    createParticles(id, e.xMin + (e.xMax - e.xMin) * u, e.yMin + (e.yMax - e.yMin) * v, type, 1, nullptr);
    if (s_limitReported) return;
  }
}

ParticleEmitter* emitterOf(int32_t system, int32_t emitter, bool mustBeInUse) {
  ParticleSystem* s = ParticleSystem_Get(system);
  if (s == nullptr || emitter < 0 || size_t(emitter) >= s->emitters.size()) return nullptr;
  ParticleEmitter* e = &s->emitters[size_t(emitter)];
  return mustBeInUse && !e->inUse ? nullptr : e;
}

}  // namespace

// ---- The system table ----

ParticleSystem* ParticleSystem_Get(int32_t id) {
  return id >= 0 && size_t(id) < s_systems.size() ? s_systems[size_t(id)] : nullptr;
}

bool ParticleSystem_Exists(int32_t id) { return ParticleSystem_Get(id) != nullptr; }

int32_t ParticleSystem_Count() { return int32_t(s_systems.size()); }

// The lowest free slot is reused, so an id kept from a destroyed system may later name another
// one.
int32_t ParticleSystem_NewSlot() {
  size_t id = 0;
  while (id < s_systems.size() && s_systems[id] != nullptr) ++id;
  if (id == s_systems.size()) s_systems.push_back(nullptr);
  s_systems[id] = new ParticleSystem();
  return int32_t(id);
}

// Assigning new vectors gives the memory back, which clear() would not. The layer fields must
// survive this call because ParticleSystem_Clear needs the element id afterwards to take the
// element off its layer.
void ParticleSystem_ClearRecord(ParticleSystem* s) {
  s->particles = std::vector<Particle>();
  s->count = 0;
  s->emitters = std::vector<ParticleEmitter>();
  s->oldToNew = true;
  s->depth = 0;
  s->x = s->y = 0;
  s->autoUpdate = s->autoDraw = true;
}

void ParticleSystem_FreeSlot(int32_t id) {
  delete s_systems[size_t(id)];
  s_systems[size_t(id)] = nullptr;
}

void ParticleSystem_Destroy(int32_t id) {
  if (!ParticleSystem_Exists(id)) return;
  ParticleSystem_Clear(id);
  ParticleSystem_FreeSlot(id);
}

void ParticleSystem_DestroyAll() {
  for (size_t id = 0; id < s_systems.size(); ++id) ParticleSystem_Destroy(int32_t(id));
  s_systems.clear();
  s_systems.shrink_to_fit();
}

void ParticleSystem_FreeAll() {
  for (ParticleSystem* s : s_systems) {
    if (s == nullptr) continue;
    s->particles = std::vector<Particle>();
    s->count = 0;
    s->emitters = std::vector<ParticleEmitter>();
  }
  ParticleType_FreeAll();
  ParticleSystem_DestroyAll();
  Particle_FreeShapeTextures();
}

// Unlike ParticleSystem_FreeAll, this leaves the shape textures alone and drops the pointers to
// the shape images.
void Particle_Shutdown() {
  ParticleType_FreeAll();
  ParticleSystem_DestroyAll();
  Particle_ForgetShapeImages();
}

void ParticleSystem_SetDrawOrder(int32_t id, bool oldToNew) {
  if (ParticleSystem* s = ParticleSystem_Get(id)) s->oldToNew = oldToNew;
}

void ParticleSystem_SetPosition(int32_t id, float x, float y) {
  if (ParticleSystem* s = ParticleSystem_Get(id)) {
    s->x = x;
    s->y = y;
  }
}

void ParticleSystem_SetAutomaticUpdate(int32_t id, bool on) {
  if (ParticleSystem* s = ParticleSystem_Get(id)) s->autoUpdate = on;
}

void ParticleSystem_SetAutomaticDraw(int32_t id, bool on) {
  if (ParticleSystem* s = ParticleSystem_Get(id)) s->autoDraw = on;
}

int32_t ParticleSystem_GetLayer(int32_t id) {
  const ParticleSystem* s = ParticleSystem_Get(id);
  return s != nullptr ? s->layerId : -1;
}

// ---- Particles ----

void ParticleSystem_CreateParticles(int32_t id, float x, float y, int32_t type, int32_t n) {
  s_limitReported = false;
  createParticles(id, x, y, type, n, nullptr);
}

void ParticleSystem_CreateParticlesColour(int32_t id, float x, float y, int32_t type, int32_t colour, int32_t n) {
  s_limitReported = false;
  createParticles(id, x, y, type, n, &colour);
}

void ParticleSystem_FreeParticles(int32_t id) {
  ParticleSystem* s = ParticleSystem_Get(id);
  if (s == nullptr) return;
  s->particles = std::vector<Particle>();
  s->count = 0;
}

int32_t ParticleSystem_ParticleCount(int32_t id) {
  const ParticleSystem* s = ParticleSystem_Get(id);
  return s != nullptr ? s->count : 0;
}

void Particle_DirectionToVector(float direction, float length, float* x, float* y) {
  const double d = double(direction) * kDegToRad;
  *x = float(std::cos(d) * length);
  *y = float(-std::sin(d) * length);
}

// ---- The update ----

void ParticleSystem_Update(int32_t id) {
  ParticleSystem* s = ParticleSystem_Get(id);
  if (s == nullptr) return;
  s_limitReported = false;
  // The order matters: particles spawned here are aged, moved and animated in this same update,
  // while those from the streams below come last and stay at age 0 until the next one.
  ageAndSpawn(id, s);
  move(s);
  animate(s);
  for (size_t e = 0; e < s->emitters.size(); ++e) {
    const ParticleEmitter emitter = s->emitters[e];
    if (emitter.inUse && emitter.streamCount != 0) burst(id, s, emitter, emitter.streamType, emitter.streamCount);
  }
}

void ParticleSystem_UpdateAll() {
  const bool profiling = g_GraphicsHooks.profilerPushMarker != nullptr && g_GraphicsHooks.profilerPop != nullptr;
  if (profiling) g_GraphicsHooks.profilerPushMarker(6, 11);
  for (size_t id = 0; id < s_systems.size(); ++id) {
    const ParticleSystem* s = s_systems[id];
    if (s != nullptr && s->autoUpdate) ParticleSystem_Update(int32_t(id));
  }
  if (profiling) g_GraphicsHooks.profilerPop();
}

// ---- Emitters ----

int32_t ParticleEmitter_Create(int32_t system) {
  ParticleSystem* s = ParticleSystem_Get(system);
  if (s == nullptr) return -1;
  size_t id = 0;
  while (id < s->emitters.size() && s->emitters[id].inUse) ++id;
  if (id == s->emitters.size()) s->emitters.emplace_back();
  ParticleEmitter& e = s->emitters[id];
  std::memset(&e, 0, sizeof e);
  e.inUse = 1;
  return int32_t(id);
}

// Only marks the slot, so the ids of other emitters keep their meaning; the update then skips its
// stream.
void ParticleEmitter_Destroy(int32_t system, int32_t emitter) {
  if (ParticleEmitter* e = emitterOf(system, emitter, false)) e->inUse = 0;
}

void ParticleEmitter_DestroyAll(int32_t system) {
  if (ParticleSystem* s = ParticleSystem_Get(system)) s->emitters = std::vector<ParticleEmitter>();
}

bool ParticleEmitter_Exists(int32_t system, int32_t emitter) { return emitterOf(system, emitter, true) != nullptr; }

void ParticleEmitter_Clear(int32_t system, int32_t emitter) {
  ParticleEmitter* e = emitterOf(system, emitter, true);
  if (e == nullptr) return;
  e->streamCount = e->streamType = 0;
  e->xMin = e->xMax = e->yMin = e->yMax = 0;
  e->shape = e->distribution = 0;
}

void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xMin, float xMax, float yMin, float yMax,
                               int32_t shape, int32_t distribution) {
  ParticleEmitter* e = emitterOf(system, emitter, true);
  if (e == nullptr) return;
  e->xMin = xMin;
  e->xMax = xMax;
  e->yMin = yMin;
  e->yMax = yMax;
  e->shape = shape;
  e->distribution = distribution;
}

void ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, int32_t n) {
  const ParticleEmitter* e = emitterOf(system, emitter, true);
  if (e == nullptr) return;
  s_limitReported = false;
  burst(system, ParticleSystem_Get(system), *e, type, n);
}

void ParticleEmitter_Stream(int32_t system, int32_t emitter, int32_t type, int32_t n) {
  ParticleSystem* s = ParticleSystem_Get(system);
  if (s == nullptr) {
    g_OutputConsole->Output("part_emitter_stream :: particle system does not exist!");
    return;
  }
  // A negative id is refused as well as one past the end: it named memory
  // before the emitter array.
  if (emitter < 0 || size_t(emitter) >= s->emitters.size()) {
    g_OutputConsole->Output("part_emitter_stream :: specified emitter does not exist");
    return;
  }
  // The type is not checked here; burst looks it up when it is about to make particles and prints
  // a line if it does not exist. A count of 0 ends the stream.
  s->emitters[size_t(emitter)].streamType = type;
  s->emitters[size_t(emitter)].streamCount = n;
}
