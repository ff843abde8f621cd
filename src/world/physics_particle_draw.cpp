// Particles drawn with a sprite frame: one textured quad per matching
// particle, sent to the vertex batch in batches of whole particles. The
// texture table, the draw depth and the batch are reached through
// g_PhysicsDraw, which the runner installs.
#include <algorithm>
#include <cmath>

#include "graphics/page_entry.h"
#include "graphics/sprite.h"
#include "graphics/texture_page.h"
#include "render/vertex_batch.h"
#include "world/physics_particle.h"
#include "world/physics_world.h"

namespace {

constexpr int kVertsPerParticle = 6;

struct QuadStyle {
  float xscale = 1, yscale = 1, angle = 0;
  bool ownColour = true;  // each particle's colour, else `colour`
  uint32_t colour = 0;    // 0xAABBGGRR
};

// Flags 0 match every mask; category 0 matches every particle.
bool matches(const CPhysicsParticleSystem& s, size_t i, uint32_t mask, int32_t category) {
  return (s.flags[i] == 0 || (s.flags[i] & mask) != 0) && (category == 0 || s.category[i] == category);
}

uint32_t clampByte(float v) { return v <= 0 ? 0u : v >= 255 ? 255u : uint32_t(v); }

void drawQuads(const CPhysicsWorld& world, uint32_t mask, int32_t category, int32_t spriteIndex, int32_t frame,
               const QuadStyle& style) {
  const PhysicsDrawServices& draw = g_PhysicsDraw;
  if (draw.textureEntry == nullptr || draw.currentDepth == nullptr || draw.allocVerts == nullptr) return;
  if (!Sprite_Exists(spriteIndex)) return;
  CSprite* sprite = Sprite_Data(spriteIndex);
  if (sprite == nullptr || sprite->frameCount <= 0 || !sprite->HasPageEntries()) return;
  TPageEntry* e = sprite->PageEntry(sprite->WrapFrame(frame));
  TextureEntry* t = e != nullptr ? draw.textureEntry(e->texture) : nullptr;
  if (t == nullptr) return;
  // Kept as drawing has it: a zero target size becomes 1 in the entry.
  if (e->targetWidth == 0) e->targetWidth = 1;
  if (e->targetHeight == 0) e->targetHeight = 1;

  const CPhysicsParticleSystem& s = *world.particles;
  const size_t n = s.position.size();
  int remaining = 0;
  for (size_t i = 0; i < n; ++i) remaining += matches(s, i, mask, category) ? 1 : 0;
  if (remaining == 0) return;

  // Corner offsets from the particle: top-left, top-right, bottom-right,
  // bottom-left, scaled, then turned when the angle counts.
  const float left = (float(e->targetX) - float(sprite->originX)) * style.xscale;
  const float top = (float(e->targetY) - float(sprite->originY)) * style.yscale;
  const float right = left + float(e->targetWidth) * style.xscale;
  const float bottom = top + float(e->targetHeight) * style.yscale;
  b2Vec2 corner[4] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
  if (std::fabs(style.angle) >= 0.001f) {
    const float c = std::cos(style.angle), sn = std::sin(style.angle);
    for (b2Vec2& k : corner) k = b2Vec2(k.x * c + k.y * sn, -k.x * sn + k.y * c);
  }
  const float ul = float(e->sourceX) * t->texelWidth, vt = float(e->sourceY) * t->texelHeight;
  const float ur = float(e->sourceX + e->sourceWidth) * t->texelWidth;
  const float vb = float(e->sourceY + e->sourceHeight) * t->texelHeight;
  const float u[4] = {ul, ur, ur, ul}, v[4] = {vt, vt, vb, vb};
  constexpr int kOrder[kVertsPerParticle] = {0, 1, 2, 2, 3, 0};
  const float z = draw.currentDepth();
  const float inverse = 1.0f / world.scale;

  size_t next = 0;
  const int perBatch = GR_D3D_MaxBatchVertices / kVertsPerParticle;
  while (remaining > 0) {
    const int batch = std::min(remaining, perBatch);
    auto* out = static_cast<Vertex_TexColourPos*>(
        draw.allocVerts(PR_TRIANGLELIST, t->texture, VF_TEX_COLOUR_POS, batch * kVertsPerParticle));
    if (out == nullptr) return;
    for (int k = 0; k < batch; ++k, ++next) {
      while (!matches(s, next, mask, category)) ++next;
      const b2Vec2 p = inverse * s.position[next];
      uint32_t colour = style.colour;
      if (style.ownColour) {
        const PhysicsParticleColour c = s.colour[next];
        colour = uint32_t(c.a) << 24 | uint32_t(c.b) << 16 | uint32_t(c.g) << 8 | c.r;
      }
      for (int j = 0; j < kVertsPerParticle; ++j) {
        const int q = kOrder[j];
        *out++ = {u[q], v[q], colour, p.x + corner[q].x, p.y + corner[q].y, z};
      }
    }
    remaining -= batch;
  }
}

}  // namespace

void CPhysicsWorld::DrawParticles(uint32_t mask, int32_t category, int32_t sprite, int32_t frame) {
  drawQuads(*this, mask, category, sprite, frame, QuadStyle{});
}

void CPhysicsWorld::DrawParticlesExt(uint32_t mask, int32_t category, int32_t sprite, int32_t frame, float xscale,
                                     float yscale, float angle, uint32_t colour, float alpha) {
  QuadStyle style;
  style.xscale = xscale;
  style.yscale = yscale;
  style.angle = angle;
  style.ownColour = false;
  const uint32_t rgb = colour & 0xFFFFFF;
  const uint32_t a = std::isfinite(alpha) ? clampByte(std::trunc(alpha * 255.0f)) : 0u;
  // 0xBBGGRR is already red in the low byte.
  style.colour = a << 24 | rgb;
  drawQuads(*this, mask, category, sprite, frame, style);
}
