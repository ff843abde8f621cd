// Drawing particle systems: each particle as its type's sprite, the game's
// embedded image of its shape or the runner's shape texture; and the depth
// queries through which legacy rooms interleave systems with instances and
// tiles.
#include <cmath>
#include <cstdint>

#include "base/convert.h"
#include "graphics/draw_quad.h"
#include "graphics/draw_settings.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/particle_system_internal.h"
#include "graphics/particles.h"
#include "graphics/sprite.h"
#include "render/vertex_batch.h"

namespace {

constexpr float kNoDepth = -1e9f;
constexpr float kSameDepth = 0.01f;
constexpr float kDegToRad = 0.017453292f;
constexpr int32_t kBlendNormal = 0, kBlendAdd = 1;

float tri(float v) { return (v > 2 ? 4 - v : v) - 1; }

// The wiggle wave of period 16 steps at phase `seedTimes` × seed.
float wave16(const Particle& p, int64_t seedTimes) {
  int64_t phase = (int64_t(p.age) + seedTimes * int64_t(p.seed)) % 16;
  if (phase < 0) phase += 16;
  return tri(float(phase) * 0.25f);
}

// alpha × 255 truncated, 0 below 0 (and for NaN), 255 above 255.
uint32_t alphaByte(float alpha) {
  const float a = alpha * 255.0f;
  if (!(a >= 0)) return 0;
  if (a > 255) return 255;
  return uint32_t(a);
}

int32_t wrapFrame(int64_t frame, int32_t count) {
  int64_t f = frame % count;
  if (f < 0) f += count;
  return int32_t(f);
}

// Six vertices on the shape texture, centred on the truncated position.
void drawShape(Texture* texture, const Particle& p, float px, float py, float sx, float sy, float angle) {
  auto* v = static_cast<Vertex_TexColourPos*>(AllocVerts(PR_TRIANGLELIST, texture, VF_TEX_COLOUR_POS, 6));
  if (v == nullptr) return;
  const float X = float(Double_ToInt32Indefinite(px)), Y = float(Double_ToInt32Indefinite(py));
  const float lx[4] = {-32 * sx, 32 * sx, 32 * sx, -32 * sx};
  const float ly[4] = {-32 * sy, -32 * sy, 32 * sy, 32 * sy};
  float cx[4], cy[4];
  if (std::fabs(angle) < 0.0001f) {
    for (int i = 0; i < 4; ++i) {
      cx[i] = X + lx[i];
      cy[i] = Y + ly[i];
    }
  } else {
    const float r = angle * kDegToRad, c = std::cos(r), s = std::sin(r);
    for (int i = 0; i < 4; ++i) {
      cx[i] = X + lx[i] * c + ly[i] * s;
      cy[i] = Y - lx[i] * s + ly[i] * c;
    }
  }
  const uint32_t colour = (uint32_t(p.colour) & 0xFFFFFFu) | alphaByte(p.alpha) << 24;
  const float z = GR_Hook_CurrentDepth();
  static const int kCorner[6] = {0, 1, 2, 2, 3, 0};
  static const float kU[4] = {0, 1, 1, 0}, kV[4] = {0, 0, 1, 1};
  for (int i = 0; i < 6; ++i) {
    const int k = kCorner[i];
    v[i] = Vertex_TexColourPos{kU[k], kV[k], colour, cx[k], cy[k], z};
  }
}

}  // namespace

void ParticleSystem_Draw(ParticleSystem* s, int32_t first, int32_t end, int32_t step) {
  bool additive = false;
  for (int32_t index = first; index != end; index += step) {
    const Particle& p = s->particles[size_t(index)];
    // Kept as it is: a particle with no life ends the system's drawing here,
    // leaving the blend mode as it is.
    if (p.life <= 0) return;
    const ParticleType* t = ParticleType_Get(p.type);
    if (t == nullptr) continue;
    CSprite* sprite = Sprite_Exists(t->sprite) ? Sprite_Data(t->sprite) : nullptr;
    int32_t frame = 0;
    TPageEntry* image = nullptr;
    Texture* texture = nullptr;
    if (sprite != nullptr) {
      const int32_t frames = sprite->frameCount;
      if (frames <= 0) return;
      int64_t f = p.frameOffset;
      if (t->animate) f += t->stretch ? int64_t(p.age) * frames / p.life : int64_t(p.age);
      frame = wrapFrame(f, frames);
    } else {
      if (t->shape < 0 || t->shape > 13) return;
      image = Particle_ShapeImage(t->shape);
      if (image == nullptr) texture = Particle_ShapeTexture(t->shape);
      if (image == nullptr && texture == nullptr) continue;
    }
    float angle = p.orientation;
    if (t->angRelative) angle += p.direction;
    angle += t->angWiggle * wave16(p, 2);
    const float size = p.size + t->sizeWiggle * wave16(p, 1);
    if (t->additive != additive) {
      additive = t->additive;
      GR_SetBlendMode(additive ? kBlendAdd : kBlendNormal);
    }
    const float x = p.x + s->x, y = p.y + s->y;
    const float sx = t->xScale * size, sy = t->yScale * size;
    if (sprite != nullptr) {
      SpriteDraw(sprite, frame, x, y, sx, sy, angle, p.colour, p.alpha);
    } else if (image != nullptr) {
      GR_TPE_Draw(image, 32, 32, x, y, sx, sy, angle * kDegToRad, uint32_t(p.colour), p.alpha);
    } else {
      drawShape(texture, p, x, y, sx, sy, angle);
    }
  }
  GR_SetBlendMode(kBlendNormal);
}

void ParticleSystem_DrawIt(int32_t id) {
  ParticleSystem* s = ParticleSystem_Get(id);
  if (s == nullptr) return;
  if (s->oldToNew)
    ParticleSystem_Draw(s, 0, s->count, 1);
  else
    ParticleSystem_Draw(s, s->count - 1, -1, -1);
}

void ParticleSystem_DrawAtDepth(float depth) {
  for (int32_t id = 0; id < ParticleSystem_Count(); ++id) {
    const ParticleSystem* s = ParticleSystem_Get(id);
    if (s != nullptr && s->autoDraw && std::fabs(s->depth - depth) < kSameDepth) ParticleSystem_DrawIt(id);
  }
}

float ParticleSystem_MaxDepth() {
  float best = kNoDepth;
  for (int32_t id = 0; id < ParticleSystem_Count(); ++id) {
    const ParticleSystem* s = ParticleSystem_Get(id);
    if (s != nullptr && s->autoDraw && s->depth > best) best = s->depth;
  }
  return best;
}

float ParticleSystem_NextDepth(float depth) {
  // Depths within kSameDepth below were drawn with `depth` already: they
  // are skipped so that no system is drawn twice in one pass.
  float best = kNoDepth;
  for (int32_t id = 0; id < ParticleSystem_Count(); ++id) {
    const ParticleSystem* s = ParticleSystem_Get(id);
    if (s == nullptr || !s->autoDraw) continue;
    if (s->depth < depth && !(std::fabs(s->depth - depth) < kSameDepth) && s->depth > best) best = s->depth;
  }
  return best;
}
