// The sprites' graphics as the graphics core provides them: game-data page
// entries in place, textures made from frame images, the textured quads,
// the world culling rectangle and the view flags.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/convert.h"
#include "graphics/draw_quad.h"
#include "graphics/graphics_start.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/primitives.h"
#include "graphics/sprite_services.h"
#include "graphics/texture_page.h"
#include "render/draw_services.h"

namespace {

// Forwards the sprite code's drawing requests to the GR_ functions and the graphics hooks. It
// holds no data of its own: page entries, textures and view state belong to the graphics core, and
// the methods mostly adapt argument types or supply a default where a hook is not set. The one
// real conversion is in TextureFromBitmap, which reorders the colour bytes of a frame image. One
// static instance is handed over by Sprite_InstallGraphicsCore.
class CoreSpriteGraphics final : public ISpriteGraphics {
 public:
  TPageEntry* PageEntryAt(uint32_t offset) override { return GR_PageEntryAt(offset); }

  // Frame images keep blue in the lowest byte; textures take red there.
  int TextureFromBitmap(const CBitmap32* image) override {
    // A missing or empty image gives -1, the value textureOf also uses for a frame without a
    // texture. Positive sizes are needed before the casts to size_t below, where a negative one
    // would become huge.
    if (image == nullptr || image->Pixels() == nullptr || image->GetWidth() <= 0 || image->GetHeight() <= 0) return -1;
    const size_t n = size_t(image->GetWidth()) * size_t(image->GetHeight());
    std::vector<uint32_t> rgba(n);
    const uint32_t* p = image->Pixels();
    for (size_t i = 0; i < n; ++i) {
      // Alpha and green stay in place while the lowest and the third byte change places:
      // 0x80112233 becomes 0x80332211. The result goes into a separate buffer, so the sprite's own
      // image keeps its byte order for the later alpha tests.
      rgba[i] = (p[i] & 0xFF00FF00u) | (p[i] & 0xFFu) << 16 | (p[i] >> 16 & 0xFFu);
    }
    return GR_Texture_CreateFromRGBA(image->GetWidth(), image->GetHeight(), rgba.data());
  }
  void TextureFree(int id) override { GR_Texture_Free(id); }
  void TexturePrefetch(int id) override { GR_Texture_Prefetch(id); }
  void ProfilerPush(int kind, int id) override {
    // The profiler hooks are optional. Push and pop each test their own pointer, so both need to
    // be set or cleared together for the markers to stay balanced.
    if (g_GraphicsHooks.profilerPushMarker != nullptr) g_GraphicsHooks.profilerPushMarker(kind, id);
  }
  void ProfilerPop() override {
    if (g_GraphicsHooks.profilerPop != nullptr) g_GraphicsHooks.profilerPop();
  }

  // Colours come as int32 0xBBGGRR; the quads take them as words.
  bool TPE_Draw(TPageEntry* e, float xo, float yo, float x, float y, float xs, float ys, float angle, int32_t colour,
                float alpha) override {
    // The cast to uint32_t keeps the bit pattern, so a negative colour value arrives with the same
    // bytes.
    return GR_TPE_Draw(e, xo, yo, x, y, xs, ys, angle, uint32_t(colour), alpha);
  }
  bool Texture_Draw(int t, float xo, float yo, float x, float y, float xs, float ys, float angle, int32_t colour,
                    float alpha) override {
    return GR_Texture_Draw(t, xo, yo, x, y, xs, ys, angle, uint32_t(colour), alpha);
  }
  bool TPE_DrawSimple(TPageEntry* e, float x, float y) override { return GR_TPE_DrawSimple(e, x, y); }
  bool Texture_DrawSimple(int t, float x, float y) override { return GR_Texture_DrawSimple(t, x, y); }
  bool TPE_DrawPart(TPageEntry* e, float l, float t, float w, float h, float x, float y, float xs, float ys,
                    float angle, int32_t colour, float alpha) override {
    return GR_TPE_DrawPart(e, l, t, w, h, x, y, xs, ys, angle, uint32_t(colour), alpha);
  }
  bool Texture_DrawPart(int tex, float l, float t, float w, float h, float x, float y, float xs, float ys,
                        float angle, int32_t colour, float alpha) override {
    return GR_Texture_DrawPart(tex, l, t, w, h, x, y, xs, ys, angle, uint32_t(colour), alpha);
  }
  bool TPE_DrawGeneral(TPageEntry* e, float l, float t, float w, float h, float x, float y, float xs, float ys,
                       float angle, int32_t c1, int32_t c2, int32_t c3, int32_t c4, float alpha) override {
    // The four corner colours are passed on in the order given, each with its bits unchanged, and
    // share one alpha.
    return GR_TPE_DrawGeneral(e, l, t, w, h, x, y, xs, ys, angle, uint32_t(c1), uint32_t(c2), uint32_t(c3),
                              uint32_t(c4), alpha);
  }
  bool Texture_DrawGeneral(int tex, float l, float t, float w, float h, float x, float y, float xs, float ys,
                           float angle, int32_t c1, int32_t c2, int32_t c3, int32_t c4, float alpha) override {
    return GR_Texture_DrawGeneral(tex, l, t, w, h, x, y, xs, ys, angle, uint32_t(c1), uint32_t(c2), uint32_t(c3),
                                  uint32_t(c4), alpha);
  }
  // This call has no texture counterpart in the class, which is why CSprite::DrawPos asks for page
  // entries first.
  bool TPE_DrawPos(TPageEntry* e, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                   int32_t colour, float alpha) override {
    return GR_TPE_DrawPos(e, x1, y1, x2, y2, x3, y3, x4, y4, uint32_t(colour), alpha);
  }
  // Here h and v are the tiling switches, so the region's height is named hh. Keep the order when
  // editing, because bool and float convert into each other silently.
  bool TPE_DrawTiled(TPageEntry* e, float xo, float yo, float x, float y, float xs, float ys, bool h, bool v,
                     float l, float t, float w, float hh, int32_t colour, float alpha) override {
    return GR_TPE_DrawTiled(e, xo, yo, x, y, xs, ys, h, v, l, t, w, hh, uint32_t(colour), alpha);
  }
  bool Texture_DrawTiled(int tex, float xo, float yo, float x, float y, float xs, float ys, bool h, bool v, float l,
                         float t, float w, float hh, int32_t colour, float alpha) override {
    return GR_Texture_DrawTiled(tex, xo, yo, x, y, xs, ys, h, v, l, t, w, hh, uint32_t(colour), alpha);
  }

  // The view's culling rectangle seen through the inverse of the world matrix.
  RectI WorldCullingRect() override {
    // The update has to come before the read, since the rectangle depends on the current world
    // matrix. It runs on each call, so every culling test sees the matrix in force at that moment.
    GR_UpdateWorldCullingRect();
    const GR_CullRect r = GR_WorldCullingRect();
    return {r.left, r.top, r.right, r.bottom};
  }
  bool Is3DMode() override { return GR_Hook_Is3DMode(); }
  bool IsCustomProjection() override {
    // Without the hook the answer is false, which leaves the culling in the sprite draws switched
    // on.
    return g_GraphicsHooks.customProjection != nullptr && g_GraphicsHooks.customProjection();
  }
  bool LayerFormat() override { return g_GraphicsHooks.layerFormat; }
  bool ActiveCameraIsNot2D() override {
    // A missing hook counts as a 2D camera, so drawnWhenOutside then gives false and sprites
    // outside the view are dropped.
    return g_GraphicsHooks.activeCameraIs3D != nullptr && g_GraphicsHooks.activeCameraIs3D();
  }
};

CoreSpriteGraphics s_core;

}  // namespace

// Passes the address of an object with static storage, so the pointer stays valid while the
// program runs and nobody has to free it.
void Sprite_InstallGraphicsCore() { Sprite_SetGraphics(&s_core); }
