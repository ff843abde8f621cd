// Particle types, systems, particles and emitters: the recipes (types), the
// containers of live particles and of the emitters that place new ones
// (systems), the per-step update with spawning, drawing by depth or through a
// room layer element, and the built-in shapes' images. Main thread only.
#pragma once
#include <cstdint>
#include <vector>

struct Texture;
struct TPageEntry;

// The recipe of a particle. Setters store values unchecked; they are handled
// where they are used (a shape outside 0..13 or a missing sprite draws
// nothing, a minimum above the maximum gives the minimum).
struct ParticleType {
  int32_t sprite;  // -1: the shape is drawn
  bool animate, stretch, random;
  int32_t shape;  // pt_shape_* 0..13
  float sizeMin, sizeMax, sizeIncr, sizeWiggle;
  float xScale, yScale;
  int32_t lifeMin, lifeMax;  // steps
  int32_t deathType, deathCount;  // count -n: one with chance 1 in n
  int32_t stepType, stepCount;
  float speedMin, speedMax, speedIncr, speedWiggle;  // pixels per step
  float dirMin, dirMax, dirIncr, dirWiggle;          // degrees
  float gravAmount, gravDir;
  float angMin, angMax, angIncr, angWiggle;
  bool angRelative;
  int32_t colourMode;  // 0 one, 1 two, 2 three colours, 3 rgb, 4 hsv, 5 mix
  int32_t colourPar[6];
  float alpha1, alpha2, alpha3;  // at birth, half life and death
  bool additive;
  // Made by the particle effects: a record game code made in a freed slot
  // is never taken for theirs.
  bool ownedByEffects;
};

// One particle, kept by value in its system's block.
struct Particle {
  uint8_t alive;
  int32_t type;
  int32_t age, life;
  float x, y;  // relative to the system offset
  float xPrev, yPrev;
  float speed, direction, orientation;
  int32_t colour;  // 0xBBGGRR
  float alpha;
  float size;
  int32_t frameOffset;  // 0..9999 for a random-frame sprite type
  int32_t seed;         // 0..99999: the wiggles' phase
};

struct ParticleEmitter {
  uint8_t inUse;
  int32_t streamCount;  // n > 0 every step; -n: one with chance 1 in n
  float xMin, xMax, yMin, yMax;
  int32_t distribution;  // 0 linear, 1 gaussian, 2 inverse gaussian
  int32_t shape;         // 0 rectangle, 1 ellipse, 2 diamond, 3 line
  int32_t streamType;
};

struct ParticleSystem {
  // Slots 0..count-1 hold the live particles, oldest first; the block only
  // grows (capacity == particles.size()), slots past the count are reused.
  std::vector<Particle> particles;
  int32_t count = 0;
  std::vector<ParticleEmitter> emitters;  // by id; capacity == size
  bool oldToNew = true;
  float depth = 0;
  float x = 0, y = 0;  // drawing offset
  bool autoUpdate = true, autoDraw = true;
  int32_t elementId = -1;  // layer element (layer-format data), -1 none
  int32_t layerId = -1;
  bool destroyAtRoomEnd = false;
  bool ownedByEffects = false;  // one of the particle effects' two systems
};

// A system never holds more particles than this; creations past it make
// nothing and print one console line per call or update.
constexpr int32_t kParticleLimit = 1048576;

// ---- Types ----
int32_t ParticleType_Create();
void ParticleType_Destroy(int32_t id);
bool ParticleType_Exists(int32_t id);
void ParticleType_Clear(int32_t id);
// The type of an id, or null.
ParticleType* ParticleType_Get(int32_t id);
int32_t ParticleType_Count();  // slots of the table
void ParticleType_Shape(int32_t id, int32_t shape);
void ParticleType_Sprite(int32_t id, int32_t sprite, bool animate, bool stretch, bool random);
void ParticleType_Size(int32_t id, float min, float max, float incr, float wiggle);
void ParticleType_Scale(int32_t id, float xScale, float yScale);
void ParticleType_Life(int32_t id, int32_t min, int32_t max);
void ParticleType_Step(int32_t id, int32_t count, int32_t type);
void ParticleType_Death(int32_t id, int32_t count, int32_t type);
void ParticleType_Speed(int32_t id, float min, float max, float incr, float wiggle);
void ParticleType_Direction(int32_t id, float min, float max, float incr, float wiggle);
void ParticleType_Orientation(int32_t id, float min, float max, float incr, float wiggle, bool relative);
void ParticleType_Gravity(int32_t id, float amount, float direction);
void ParticleType_Colour1(int32_t id, int32_t c1);
void ParticleType_Colour2(int32_t id, int32_t c1, int32_t c2);
void ParticleType_Colour3(int32_t id, int32_t c1, int32_t c2, int32_t c3);
void ParticleType_ColourMix(int32_t id, int32_t c1, int32_t c2);
void ParticleType_ColourRGB(int32_t id, int32_t rMin, int32_t rMax, int32_t gMin, int32_t gMax, int32_t bMin,
                            int32_t bMax);
void ParticleType_ColourHSV(int32_t id, int32_t hMin, int32_t hMax, int32_t sMin, int32_t sMax, int32_t vMin,
                            int32_t vMax);
void ParticleType_SetAlpha1(int32_t id, float alpha);
void ParticleType_SetAlpha2(int32_t id, float start, float end);
void ParticleType_SetAlpha3(int32_t id, float start, float middle, float end);
void ParticleType_SetBlend(int32_t id, bool additive);
void ParticleType_FreeAll();

// ---- Shape images ----
// Empties the 14 texture slots, then fills slot i from built-in image i + 1.
void Particle_CreateShapeTextures();
// After the EMBI chunk: the first embedded image whose name contains the
// shape constant's name, per shape; null when none matches.
void Particle_InitShapes();
Texture* Particle_ShapeTexture(int32_t shape);
TPageEntry* Particle_ShapeImage(int32_t shape);
void Particle_FreeShapeTextures();

// ---- Systems ----
int32_t ParticleSystem_Create(int32_t layerId, bool persistent);
void ParticleSystem_Destroy(int32_t id);
bool ParticleSystem_Exists(int32_t id);
ParticleSystem* ParticleSystem_Get(int32_t id);
void ParticleSystem_Clear(int32_t id);
void ParticleSystem_SetDrawOrder(int32_t id, bool oldToNew);
void ParticleSystem_SetDepth(int32_t id, float depth);
void ParticleSystem_SetPosition(int32_t id, float x, float y);
void ParticleSystem_SetAutomaticUpdate(int32_t id, bool on);
void ParticleSystem_SetAutomaticDraw(int32_t id, bool on);
int32_t ParticleSystem_GetLayer(int32_t id);
void ParticleSystem_SetLayer(int32_t id, int32_t layerId);
void ParticleSystem_Update(int32_t id);
void ParticleSystem_UpdateAll();
void ParticleSystem_DrawIt(int32_t id);
void ParticleSystem_Draw(ParticleSystem* system, int32_t first, int32_t end, int32_t step);
void ParticleSystem_DrawAtDepth(float depth);
float ParticleSystem_MaxDepth();
float ParticleSystem_NextDepth(float depth);
void ParticleSystem_DrawLayerElement(int32_t id);
void ParticleSystem_AttachToLayers();
void ParticleSystem_DetachFromLayers();
void ParticleSystem_CreateParticles(int32_t id, float x, float y, int32_t type, int32_t n);
void ParticleSystem_CreateParticlesColour(int32_t id, float x, float y, int32_t type, int32_t colour, int32_t n);
void ParticleSystem_FreeParticles(int32_t id);
int32_t ParticleSystem_ParticleCount(int32_t id);
void ParticleSystem_DestroyAll();
// Shutdown: every system's particles and emitters, the types, the systems
// and the shape textures.
void ParticleSystem_FreeAll();
// Start of each pass: the types, then the systems.
void Particle_Shutdown();
void Particle_DirectionToVector(float direction, float length, float* x, float* y);

// ---- Emitters ----
int32_t ParticleEmitter_Create(int32_t system);
void ParticleEmitter_Destroy(int32_t system, int32_t emitter);
void ParticleEmitter_DestroyAll(int32_t system);
bool ParticleEmitter_Exists(int32_t system, int32_t emitter);
void ParticleEmitter_Clear(int32_t system, int32_t emitter);
void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xMin, float xMax, float yMin, float yMax,
                               int32_t shape, int32_t distribution);
void ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, int32_t n);
void ParticleEmitter_Stream(int32_t system, int32_t emitter, int32_t type, int32_t n);

// The "Particle.." family; the three layer rows only for layer-format data.
void InitParticleFunctions(bool layerFormat);
