// Drawing one frame of a sprite: frame wrapping, view culling, and the hand
// over to the textured quads (bitmap sprites), the vector renderer or the
// skeleton renderer.
#include <cmath>

#include "base/console.h"
#include "graphics/sprite.h"
#include "graphics/sprite_services.h"

namespace {

// Kind and marker numbers handed to ProfilerPush. Both whole-sprite draws share the kind and
// differ only in the marker.
constexpr int kProfilerKind = 6;
constexpr int kProfilerSpriteDraw = 15;
constexpr int kProfilerSpriteDrawSimple = 16;

// A circle of radius r round (x, y) touches the culling rectangle. Written
// as four ">=" so that a NaN anywhere fails the test.
// Degrees to radians as single-precision steps: (angle x pi) / 180.
float toRadians(float degrees) { return degrees * 3.1415927f / 180.0f; }

// Each axis is compared on its own, so this really tests the square around the circle. With
// cull.left = 0 and r = 10, x = -10 still passes (10 >= 0 + 10) and x = -11 fails. A circle just
// beyond a corner can pass without touching the rectangle, which costs at most a needless draw.
bool circleTouchesCullRect(float x, float y, float r, const RectI& cull) {
  return r >= static_cast<float>(cull.top) - y && r >= y - static_cast<float>(cull.bottom) &&
         r >= static_cast<float>(cull.left) - x && r >= x - static_cast<float>(cull.right);
}

// Outside the view: drawn all the same under a 3D camera of layer-format games.
bool drawnWhenOutside(ISpriteGraphics& g) { return g.LayerFormat() && g.ActiveCameraIsNot2D(); }

// The name may be null, and a null pointer must not reach the %s conversion, so an empty text
// takes its place.
void reportFailure(const CSprite& sprite) {
  g_OutputConsole->Output("Error attempting to draw sprite %s\n", sprite.name != nullptr ? sprite.name : "");
}

// Casting to size_t turns a negative frame into a huge number, so the single comparison rejects
// both ends of the range. A frame without a texture gives -1, the same value TextureFromBitmap
// returns when it has no usable image.
int textureOf(const CSprite& sprite, int frame) {
  return static_cast<size_t>(frame) < sprite.textures.size() ? sprite.textures[static_cast<size_t>(frame)] : -1;
}

// Whole frame with origin, scale and rotation (radians) through the quad family.
bool drawBitmapFrame(CSprite& sprite, int f, float xo, float yo, float x, float y, float xscale, float yscale,
                     float angle, int32_t colour, float alpha) {
  // Page entries take precedence over textures. The bool result goes back to the caller, which
  // decides whether to report a failure.
  ISpriteGraphics& g = Sprite_Graphics();
  if (sprite.HasPageEntries()) return g.TPE_Draw(sprite.PageEntry(f), xo, yo, x, y, xscale, yscale, angle, colour, alpha);
  return g.Texture_Draw(textureOf(sprite, f), xo, yo, x, y, xscale, yscale, angle, colour, alpha);
}

// Ties the profiler pop to the end of the scope, so that the early returns after a failed culling
// test still balance the push. Create it after the argument checks and keep it as a named local: a
// temporary would pop at once.
class ProfileScope {
 public:
  explicit ProfileScope(int id) { Sprite_Graphics().ProfilerPush(kProfilerKind, id); }
  ~ProfileScope() { Sprite_Graphics().ProfilerPop(); }
};

}  // namespace

// Takes the angle in degrees. Only the bitmap path converts it to radians; the vector and skeleton
// renderers receive the degrees unchanged. The frame is wrapped once here, so each renderer gets
// the wrapped index.
void SpriteDraw(CSprite* sprite, int frame, float x, float y, float xscale, float yscale, float angle,
                int32_t colour, float alpha) {
  if (sprite == nullptr || sprite->frameCount <= 0) return;
  ProfileScope profile(kProfilerSpriteDraw);
  ISpriteGraphics& g = Sprite_Graphics();
  const int f = sprite->WrapFrame(frame);
  // The culling rectangle is used only when neither 3D mode nor a custom projection is active.
  // Skeleton sprites skip the test and are handed to their renderer wherever they stand.
  if (!g.Is3DMode() && !g.IsCustomProjection() && sprite->kind != kSpriteSkeleton) {
    const float radius = static_cast<float>(sprite->cullRadius);
    // The larger of the two scaled radii is used, so that a sprite stretched along one axis is not
    // culled too early. The absolute values cover mirrored sprites: radius 20 with scales -3 and 1
    // gives r = 60.
    const float r = std::fmax(std::fabs(radius * xscale), std::fabs(radius * yscale));
    if (!circleTouchesCullRect(x, y, r, g.WorldCullingRect()) && !drawnWhenOutside(g)) return;
  }
  switch (sprite->kind) {
    case kSpriteBitmap:
      if (!drawBitmapFrame(*sprite, f, static_cast<float>(sprite->originX), static_cast<float>(sprite->originY), x,
                           y, xscale, yscale, toRadians(angle), colour, alpha)) {
        reportFailure(*sprite);
      }
      break;
    case kSpriteVector:
      Sprite_Kinds().DrawVector(*sprite, f, static_cast<float>(sprite->originX), static_cast<float>(sprite->originY),
                                x, y, xscale, yscale, angle, static_cast<uint32_t>(colour), alpha);
      break;
    case kSpriteSkeleton:
      Sprite_Kinds().DrawSkeleton(*sprite, f, x, y, xscale, yscale, angle, static_cast<uint32_t>(colour), alpha);
      break;
    default:
      break;
  }
}

// The unscaled, unrotated and untinted variant. Since the scale is 1, the stored cull radius goes
// into the test as it is. The bitmap calls take no origin, so it is subtracted from the position
// first; the vector call still gets origin and position separately.
void SpriteDrawSimple(CSprite* sprite, int frame, float x, float y) {
  if (sprite == nullptr || sprite->frameCount <= 0) return;
  ProfileScope profile(kProfilerSpriteDrawSimple);
  ISpriteGraphics& g = Sprite_Graphics();
  const int f = sprite->WrapFrame(frame);
  // 3D mode does not switch this culling off; only a custom projection does.
  if (!g.IsCustomProjection() && sprite->kind != kSpriteSkeleton) {
    if (!circleTouchesCullRect(x, y, static_cast<float>(sprite->cullRadius), g.WorldCullingRect()) &&
        !drawnWhenOutside(g)) {
      return;
    }
  }
  const float ox = static_cast<float>(sprite->originX);
  const float oy = static_cast<float>(sprite->originY);
  switch (sprite->kind) {
    case kSpriteBitmap: {
      const bool drawn = sprite->HasPageEntries() ? g.TPE_DrawSimple(sprite->PageEntry(f), x - ox, y - oy)
                                                  : g.Texture_DrawSimple(textureOf(*sprite, f), x - ox, y - oy);
      if (!drawn) reportFailure(*sprite);
      break;
    }
    case kSpriteVector:
      // Scale 1, angle 0, all colour bits set and alpha 1 are the neutral values standing in for
      // the parameters this variant lacks.
      Sprite_Kinds().DrawVector(*sprite, f, ox, oy, x, y, 1.0f, 1.0f, 0.0f, 0xFFFFFFFFu, 1.0f);
      break;
    case kSpriteSkeleton:
      Sprite_Kinds().DrawSkeleton(*sprite, f, x, y, 1.0f, 1.0f, 0.0f, 0xFFFFFFFFu, 1.0f);
      break;
    default:
      break;
  }
}

// Draws a sub-rectangle of a bitmap frame without rotation. No culling is done here and the origin
// is not applied, so x and y are passed on untouched. Other sprite kinds return without drawing or
// reporting.
void CSprite::DrawPart(int frame, float left, float top, float w, float h, float x, float y, float xscale,
                       float yscale, int32_t colour, float alpha) {
  if (frameCount <= 0 || kind != kSpriteBitmap) return;
  ISpriteGraphics& g = Sprite_Graphics();
  const int f = WrapFrame(frame);
  const bool drawn = HasPageEntries()
                         ? g.TPE_DrawPart(PageEntry(f), left, top, w, h, x, y, xscale, yscale, 0.0f, colour, alpha)
                         : g.Texture_DrawPart(textureOf(*this, f), left, top, w, h, x, y, xscale, yscale, 0.0f,
                                              colour, alpha);
  if (!drawn) reportFailure(*this);
}

// Draws a sub-rectangle with scale, rotation and four separate colours. The angle arrives in
// degrees; it is converted once in double precision for the culling circle and once in single
// precision for the quad call.
void CSprite::DrawGeneral(int frame, float left, float top, float w, float h, float x, float y, float xscale,
                          float yscale, float angle, int32_t c1, int32_t c2, int32_t c3, int32_t c4, float alpha) {
  if (frameCount <= 0 || kind != kSpriteBitmap) return;
  ISpriteGraphics& g = Sprite_Graphics();
  const int f = WrapFrame(frame);
  if (!g.IsCustomProjection()) {
    // The circle round the scaled, rotated part rectangle. Each axis keeps its
    // own signed scale for the centre and the radius takes their sizes, so a
    // mirrored part (negative scales) is culled only when it is truly outside.
    const double a = static_cast<double>(angle) * 3.1415927 / 180.0;
    // Half sizes with their sign kept. For w = 20, h = 10, scale 1 and angle 90, hw is 10 and hh
    // is 5, so the centre lies at about (x + 5, y - 10) and the radius is sqrt(125), about 11.2.
    // Dropping the signs here would put the centre of a mirrored part on the wrong side of (x, y).
    const double hw = w / 2.0 * xscale;
    const double hh = h / 2.0 * yscale;
    const double cx = x + (std::cos(a) * hw + std::sin(a) * hh);
    const double cy = y - (std::sin(a) * hw - std::cos(a) * hh);
    const double r = std::sqrt(hw * hw + hh * hh);
    if (!circleTouchesCullRect(static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(r),
                               g.WorldCullingRect()) &&
        !drawnWhenOutside(g)) {
      return;
    }
  }
  const float radians = toRadians(angle);
  const bool drawn = HasPageEntries() ? g.TPE_DrawGeneral(PageEntry(f), left, top, w, h, x, y, xscale, yscale,
                                                          radians, c1, c2, c3, c4, alpha)
                                      : g.Texture_DrawGeneral(textureOf(*this, f), left, top, w, h, x, y, xscale,
                                                              yscale, radians, c1, c2, c3, c4, alpha);
  if (!drawn) reportFailure(*this);
}

// Places the frame on four free corner points. Only page entries have such a call, so a sprite
// without them returns before anything is drawn or reported.
void CSprite::DrawPos(int frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                      int32_t colour, float alpha) {
  if (frameCount <= 0 || !HasPageEntries()) return;
  if (!Sprite_Graphics().TPE_DrawPos(PageEntry(WrapFrame(frame)), x1, y1, x2, y2, x3, y3, x4, y4, colour, alpha)) {
    reportFailure(*this);
  }
}

// Fits the whole frame into w by h. The origin is passed as zero, so the sprite's own origin has
// no influence on the placement. A frame 32 wide drawn with w = 96 gets xscale 3. The size checks
// come first because width and height are divisors.
void CSprite::DrawStretched(int frame, float x, float y, float w, float h, int32_t colour, float alpha) {
  if (frameCount <= 0 || w <= 0 || h <= 0 || width <= 0 || height <= 0) return;
  const int f = WrapFrame(frame);
  const float xscale = w / static_cast<float>(width);
  const float yscale = h / static_cast<float>(height);
  if (kind == kSpriteVector) {
    Sprite_Kinds().DrawVector(*this, f, 0.0f, 0.0f, x, y, xscale, yscale, 0.0f, static_cast<uint32_t>(colour), alpha);
  } else if (kind == kSpriteBitmap) {
    if (!drawBitmapFrame(*this, f, 0.0f, 0.0f, x, y, xscale, yscale, 0.0f, colour, alpha)) reportFailure(*this);
  }
}

// Bitmap tiling is left to the quad calls, while vector sprites are repeated one draw at a time by
// DrawVectorTiled. The frame is already wrapped when it is passed on.
void CSprite::DrawTiled(int frame, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                        float left, float top, float w, float h, int32_t colour, float alpha) {
  if (frameCount <= 0) return;
  const int f = WrapFrame(frame);
  if (kind == kSpriteVector) {
    DrawVectorTiled(f, x, y, xscale, yscale, htiled, vtiled, left, top, w, h, colour, alpha);
    return;
  }
  if (kind != kSpriteBitmap) return;
  ISpriteGraphics& g = Sprite_Graphics();
  const float ox = static_cast<float>(originX);
  const float oy = static_cast<float>(originY);
  const bool drawn = HasPageEntries() ? g.TPE_DrawTiled(PageEntry(f), ox, oy, x, y, xscale, yscale, htiled, vtiled,
                                                        left, top, w, h, colour, alpha)
                                      : g.Texture_DrawTiled(textureOf(*this, f), ox, oy, x, y, xscale, yscale,
                                                            htiled, vtiled, left, top, w, h, colour, alpha);
  if (!drawn) reportFailure(*this);
}

void CSprite::DrawVectorTiled(int frame, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                              float left, float top, float w, float h, int32_t colour, float alpha) {
  // A zero scale would make the tile size zero, and that size is a divisor below.
  if (xscale == 0.0f || yscale == 0.0f) return;
  const float tw = std::fabs(xscale) * static_cast<float>(width);
  const float th = std::fabs(yscale) * static_cast<float>(height);
  // Distance from the left edge of a tile to its origin. Under a negative scale the tile is
  // mirrored, so the distance is counted from the other side: width 32, originX 8 and xscale -2
  // give tw = 64 and ox = -16 + 64 = 48, which is (32 - 8) * 2.
  float ox = static_cast<float>(originX) * xscale;
  if (ox < 0) ox += tw;
  float oy = static_cast<float>(originY) * yscale;
  if (oy < 0) oy += th;
  if (!htiled) left = 0;
  if (!vtiled) top = 0;
  float dx = x - left - ox;
  if (tw > 0) {
    // Wraps the offset into one tile and then moves it to zero or below, so that the first tile
    // begins at or before the region's edge. With tw = 32 and dx = 10 the wrapped value is 10,
    // which becomes -22.
    dx = (dx / tw - std::floor(dx / tw)) * tw;
    if (dx > 0) dx -= tw;
  }
  float dy = y - top - oy;
  if (th > 0) {
    dy = (dy / th - std::floor(dy / th)) * th;
    if (dy > 0) dy -= th;
  }
  const float startX = ox + left + dx;
  const float startY = oy + top + dy;
  // Counts are bounded so that a tiny tile over a huge region cannot spin for ever.
  constexpr double kMaxTiles = 1 << 20;
  // The extra column makes up for the first tile starting before the edge. For w = 100 and tw = 32
  // there are ceil(3.125) + 1 = 5 columns; starting at -22 they reach 138.
  const double columns = htiled ? std::ceil(w / tw) + 1 : 1;
  const double rows = vtiled ? std::ceil(h / th) + 1 : 1;
  // Written as a negated test so that a NaN count is rejected too. An infinite count, from a tile
  // of size zero, fails the upper bound. Past this line both counts fit an int.
  if (!(columns >= 1 && rows >= 1) || columns * rows > kMaxTiles) return;
  for (int row = 0; row < static_cast<int>(rows); ++row) {
    for (int column = 0; column < static_cast<int>(columns); ++column) {
      Sprite_Kinds().DrawVector(*this, frame, static_cast<float>(originX), static_cast<float>(originY),
                                startX + static_cast<float>(column) * tw, startY + static_cast<float>(row) * th,
                                xscale, yscale, 0.0f, static_cast<uint32_t>(colour), alpha);
    }
  }
}
