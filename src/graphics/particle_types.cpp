// The particle type table and the images of the 14 built-in shapes.
#include <cstring>
#include <vector>

#include "base/embedded_images.h"
#include "graphics/particle_system_internal.h"
#include "graphics/particles.h"
#include "graphics/texture_page.h"
#include "render/texture.h"

namespace {

std::vector<ParticleType*> s_types;  // by id; null: an empty slot

constexpr int kShapeCount = 14;
// These textures are made and freed here; the image entries below are only borrowed pointers,
// looked up by name.
Texture* s_shapeTextures[kShapeCount];
TPageEntry* s_shapeImages[kShapeCount];
// The position in this list is the shape number, so the order must not change.
const char* const kShapeNames[kShapeCount] = {
    "pt_shape_pixel", "pt_shape_disk",  "pt_shape_square",    "pt_shape_line",  "pt_shape_star",
    "pt_shape_circle", "pt_shape_ring", "pt_shape_sphere",    "pt_shape_flare", "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke", "pt_shape_snow"};

// Every field but the additive flag and colour parameters 4..6, which a
// clear keeps (games may rely on it).
void setDefaults(ParticleType* t) {
  t->sprite = -1;
  t->animate = true;
  t->stretch = false;
  t->random = false;
  t->shape = 0;
  t->sizeMin = t->sizeMax = 1;
  t->sizeIncr = t->sizeWiggle = 0;
  t->xScale = t->yScale = 1;
  t->lifeMin = t->lifeMax = 100;
  t->deathType = t->deathCount = 0;
  t->stepType = t->stepCount = 0;
  t->speedMin = t->speedMax = t->speedIncr = t->speedWiggle = 0;
  t->dirMin = t->dirMax = t->dirIncr = t->dirWiggle = 0;
  t->gravAmount = 0;
  t->gravDir = 270;
  t->angMin = t->angMax = t->angIncr = t->angWiggle = 0;
  t->angRelative = false;
  t->colourMode = 0;
  t->colourPar[0] = t->colourPar[1] = t->colourPar[2] = 0xFFFFFF;
  t->alpha1 = t->alpha2 = t->alpha3 = 1;
}

}  // namespace

// Particles keep a type id and look it up here on each step, so null is an ordinary answer for a
// type destroyed in the meantime.
ParticleType* ParticleType_Get(int32_t id) {
  return id >= 0 && size_t(id) < s_types.size() ? s_types[size_t(id)] : nullptr;
}

int32_t ParticleType_Count() { return int32_t(s_types.size()); }

int32_t ParticleType_Create() {
  size_t id = 0;
  while (id < s_types.size() && s_types[id] != nullptr) ++id;
  if (id == s_types.size()) s_types.push_back(nullptr);
  auto* t = new ParticleType();
  // Gives the additive flag and the last three colour parameters a start value, as setDefaults
  // leaves them alone.
  std::memset(t, 0, sizeof *t);
  setDefaults(t);
  s_types[id] = t;
  return int32_t(id);
}

// Living particles keep the id. If a new type takes the slot, they follow that one from the next
// update on.
void ParticleType_Destroy(int32_t id) {
  ParticleType* t = ParticleType_Get(id);
  if (t == nullptr) return;
  delete t;
  s_types[size_t(id)] = nullptr;
}

bool ParticleType_Exists(int32_t id) { return ParticleType_Get(id) != nullptr; }

void ParticleType_Clear(int32_t id) {
  if (ParticleType* t = ParticleType_Get(id)) setDefaults(t);
}

void ParticleType_FreeAll() {
  for (ParticleType* t : s_types) delete t;
  s_types.clear();
  s_types.shrink_to_fit();
}

// Declares t in the caller's own scope and returns from the caller when the type is missing, so it
// fits only void functions, once per scope, as a full statement.
#define WITH_TYPE(id)               \
  ParticleType* t = ParticleType_Get(id); \
  if (t == nullptr) return

void ParticleType_Shape(int32_t id, int32_t shape) {
  WITH_TYPE(id);
  t->shape = shape;
  t->sprite = -1;
}

void ParticleType_Sprite(int32_t id, int32_t sprite, bool animate, bool stretch, bool random) {
  WITH_TYPE(id);
  t->sprite = sprite;
  t->animate = animate;
  t->stretch = stretch;
  t->random = random;
}

// The bounds are used once, when a particle is made; incr is added on every update, where animate
// stops the size at 0.
void ParticleType_Size(int32_t id, float min, float max, float incr, float wiggle) {
  WITH_TYPE(id);
  t->sizeMin = min;
  t->sizeMax = max;
  t->sizeIncr = incr;
  t->sizeWiggle = wiggle;
}

void ParticleType_Scale(int32_t id, float xScale, float yScale) {
  WITH_TYPE(id);
  t->xScale = xScale;
  t->yScale = yScale;
}

// Counted in updates. The life is drawn at creation, so a change affects only particles made
// later.
void ParticleType_Life(int32_t id, int32_t min, int32_t max) {
  WITH_TYPE(id);
  t->lifeMin = min;
  t->lifeMax = max;
}

// A count of 0 is off, and -n means one particle with chance 1 in n per update. The type id is not
// checked here: a particle's own type is reported as an error when the spawn comes due.
void ParticleType_Step(int32_t id, int32_t count, int32_t type) {
  WITH_TYPE(id);
  t->stepCount = count;
  t->stepType = type;
}

void ParticleType_Death(int32_t id, int32_t count, int32_t type) {
  WITH_TYPE(id);
  t->deathCount = count;
  t->deathType = type;
}

void ParticleType_Speed(int32_t id, float min, float max, float incr, float wiggle) {
  WITH_TYPE(id);
  t->speedMin = min;
  t->speedMax = max;
  t->speedIncr = incr;
  t->speedWiggle = wiggle;
}

void ParticleType_Direction(int32_t id, float min, float max, float incr, float wiggle) {
  WITH_TYPE(id);
  t->dirMin = min;
  t->dirMax = max;
  t->dirIncr = incr;
  t->dirWiggle = wiggle;
}

void ParticleType_Orientation(int32_t id, float min, float max, float incr, float wiggle, bool relative) {
  WITH_TYPE(id);
  t->angMin = min;
  t->angMax = max;
  t->angIncr = incr;
  t->angWiggle = wiggle;
  t->angRelative = relative;
}

// The amount is added to the velocity as a vector on each update: 0.2 towards 270 raises the
// downward speed by 0.2 each time.
void ParticleType_Gravity(int32_t id, float amount, float direction) {
  WITH_TYPE(id);
  t->gravAmount = amount;
  t->gravDir = direction;
}

// Living particles keep the colour they have, since animate recomputes only modes 1 and 2.
void ParticleType_Colour1(int32_t id, int32_t c1) {
  WITH_TYPE(id);
  t->colourMode = 0;
  t->colourPar[0] = c1;
}

void ParticleType_Colour2(int32_t id, int32_t c1, int32_t c2) {
  WITH_TYPE(id);
  t->colourMode = 1;
  t->colourPar[0] = c1;
  t->colourPar[1] = c2;
}

void ParticleType_Colour3(int32_t id, int32_t c1, int32_t c2, int32_t c3) {
  WITH_TYPE(id);
  t->colourMode = 2;
  t->colourPar[0] = c1;
  t->colourPar[1] = c2;
  t->colourPar[2] = c3;
}

void ParticleType_ColourMix(int32_t id, int32_t c1, int32_t c2) {
  WITH_TYPE(id);
  t->colourMode = 5;
  t->colourPar[0] = c1;
  t->colourPar[1] = c2;
}

namespace {
// The reference to an array of exactly six makes sizeof cover all the values; with a pointer
// parameter it would give the pointer's size and copy too little.
void setSixParameters(ParticleType* t, int32_t mode, const int32_t (&values)[6]) {
  t->colourMode = mode;
  std::memcpy(t->colourPar, values, sizeof values);
}
}  // namespace

void ParticleType_ColourRGB(int32_t id, int32_t rMin, int32_t rMax, int32_t gMin, int32_t gMax, int32_t bMin,
                            int32_t bMax) {
  WITH_TYPE(id);
  setSixParameters(t, 3, {rMin, rMax, gMin, gMax, bMin, bMax});
}

void ParticleType_ColourHSV(int32_t id, int32_t hMin, int32_t hMax, int32_t sMin, int32_t sMax, int32_t vMin,
                            int32_t vMax) {
  WITH_TYPE(id);
  setSixParameters(t, 4, {hMin, hMax, sMin, sMax, vMin, vMax});
}

void ParticleType_SetAlpha1(int32_t id, float alpha) {
  WITH_TYPE(id);
  t->alpha1 = t->alpha2 = t->alpha3 = alpha;
}

void ParticleType_SetAlpha2(int32_t id, float start, float end) {
  WITH_TYPE(id);
  t->alpha1 = start;
  // The mean as the middle value turns the two halves in animate into one straight line: from 1 to
  // 0, a quarter of the life gives 0.75.
  t->alpha2 = (start + end) * 0.5f;
  t->alpha3 = end;
}

void ParticleType_SetAlpha3(int32_t id, float start, float middle, float end) {
  WITH_TYPE(id);
  t->alpha1 = start;
  t->alpha2 = middle;
  t->alpha3 = end;
}

void ParticleType_SetBlend(int32_t id, bool additive) {
  WITH_TYPE(id);
  t->additive = additive;
}

#undef WITH_TYPE

// ---- Shape images ----

void Particle_CreateShapeTextures() {
  Particle_FreeShapeTextures();
  // Relies on the embedded shape images being numbered in the same order as the shapes.
  for (int i = 0; i < kShapeCount; ++i)
    s_shapeTextures[i] = static_cast<Texture*>(EmbeddedImages_CreateTexture(kEmbeddedFirstShape + i));
}

void Particle_InitShapes() {
  for (int i = 0; i < kShapeCount; ++i) {
    // A name that is not found leaves null, which Particle_ShapeImage then hands on.
    const EmbeddedImage* image = EmbeddedImage_Find(kShapeNames[i], true);
    s_shapeImages[i] = image != nullptr ? image->entry : nullptr;
  }
}

Texture* Particle_ShapeTexture(int32_t shape) {
  return shape >= 0 && shape < kShapeCount ? s_shapeTextures[shape] : nullptr;
}

TPageEntry* Particle_ShapeImage(int32_t shape) {
  return shape >= 0 && shape < kShapeCount ? s_shapeImages[shape] : nullptr;
}

void Particle_FreeShapeTextures() {
  for (Texture*& texture : s_shapeTextures) {
    if (texture != nullptr) GR_D3D_FreeTexture(texture);
    // The null lets this function run again without freeing twice, as Particle_CreateShapeTextures
    // calls it first each time.
    texture = nullptr;
  }
}

// Drops the pointers only and frees nothing; Particle_InitShapes has to run again before a shape
// has an image.
void Particle_ForgetShapeImages() {
  for (TPageEntry*& image : s_shapeImages) image = nullptr;
}
