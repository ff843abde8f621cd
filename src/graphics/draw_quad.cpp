// The textured-quad family.
#include "graphics/draw_quad.h"

#include <cmath>
#include <cstdint>

#include "graphics/graphics_start.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/page_entry.h"
#include "graphics/texture_page.h"
#include "render/vertex_batch.h"

// Textures and page entries are drawn here as rectangles made of two triangles, written straight
// into vertices obtained from AllocVerts. A drawing function looks up its texture slot, packs
// colour and alpha, works out four corners and texture coordinates, and leaves the writing to
// emitQuad or, for repeated images, emitTiles. The GR_Texture_* functions that take a slot number
// use the whole texture or a part given in pixels, while the GR_TPE_* ones map an entry's source
// rectangle on the page to its target rectangle within the frame. False generally means that there
// was nothing valid to draw from; true does not promise that vertices were written. The flag below
// makes the GR_TPE_* functions and GR_Texture_DrawSimple hide a corner number in the vertex
// colours.
bool g_GR_CornerIds = false;

namespace {

struct Pt {
  float x, y;
};

// Corner ids in bits 0 and 16: top-left 0/0, top-right 1/0, bottom-right 0/1, bottom-left 1/1.
constexpr uint32_t kCornerBits[4] = {0x000000, 0x000001, 0x010000, 0x010001};

// The array must hold top-left, top-right, bottom-right, bottom-left in that order. Bits 0 and 16
// are cleared before the id goes in, so opaque white 0xFFFFFFFF becomes 0xFFFEFFFE at the top left
// and 0xFFFEFFFF at the top right: two channels lose at most one step.
void cornerColours(uint32_t* c, bool ids) {
  if (!ids || !g_GR_CornerIds) return;
  for (int i = 0; i < 4; ++i) c[i] = (c[i] & ~0x010001u) | kCornerBits[i];
}

// The parameter t is the vertical texture coordinate, named so because v is already the vertex.
void put(Vertex_TexColourPos* v, Pt p, float u, float t, uint32_t colour, float z) {
  v->u = u;
  v->v = t;
  v->colour = colour;
  v->x = p.x;
  v->y = p.y;
  v->z = z;
}

// The corner at offset (dx, dy) from (px, py), turned by `angle` when its
// size reaches the threshold.
Pt corner(float px, float py, float dx, float dy, float angle, float threshold, float s, float c) {
  // Tiny angles skip the rotation, so upright images keep their exact offsets without rounding
  // from sine and cosine.
  if (std::fabs(angle) < threshold) return {px + dx, py + dy};
  // The angle is in radians and positive values turn anticlockwise on a screen whose y grows
  // downwards: at a quarter turn the offset (10, 0) ends up at (0, -10), which is straight up.
  return {px + dx * c + dy * s, py - dx * s + dy * c};
}

// Six vertices of a quad: top-left, top-right, bottom-right, bottom-right,
// bottom-left, top-left. p and col in the order TL, TR, BR, BL.
void emitQuad(Texture* texture, const Pt* p, float ul, float vt, float ur, float vb, const uint32_t* col) {
  auto* v = static_cast<Vertex_TexColourPos*>(AllocVerts(PR_TRIANGLELIST, texture, VF_TEX_COLOUR_POS, 6));
  // Without room for vertices the quad is dropped quietly; callers are not told.
  if (v == nullptr) return;
  // Read once, so that all six vertices lie at the same depth.
  const float z = GR_Hook_CurrentDepth();
  // Both triangles run clockwise on screen and share the edge from top-left to bottom-right.
  // Colours that differ between corners are blended along this split, so changing it changes the
  // picture.
  put(v + 0, p[0], ul, vt, col[0], z);
  put(v + 1, p[1], ur, vt, col[1], z);
  put(v + 2, p[2], ur, vb, col[2], z);
  put(v + 3, p[2], ur, vb, col[2], z);
  put(v + 4, p[3], ul, vb, col[3], z);
  put(v + 5, p[0], ul, vt, col[0], z);
}

// The rectangle (left, top)-(right, bottom) relative to (x, y), rotated about it.
void rectCorners(Pt* p, float x, float y, float left, float top, float right, float bottom, float angle,
                 float threshold) {
  // Computed once for the four corners, even when the angle is below the threshold and the values
  // go unused.
  const float s = std::sin(angle), c = std::cos(angle);
  p[0] = corner(x, y, left, top, angle, threshold, s, c);
  p[1] = corner(x, y, right, top, angle, threshold, s, c);
  p[2] = corner(x, y, right, bottom, angle, threshold, s, c);
  p[3] = corner(x, y, left, bottom, angle, threshold, s, c);
}

// The in-use slot of a page entry's texture field, or null.
TextureEntry* pageSlot(const TPageEntry* e) { return e != nullptr ? GR_Texture_Entry(e->texture) : nullptr; }

void fill4(uint32_t* c, uint32_t v) { c[0] = c[1] = c[2] = c[3] = v; }

float truncf0(float v) { return std::trunc(v); }

}  // namespace

// Packs alpha into the top byte and drops whatever the colour had there. The fraction is cut off:
// alpha 0.5 gives 127.5 and is stored as 127, whereas GR_MakeColourAlphaNearest stores 128.
uint32_t GR_MakeColourAlpha(uint32_t colour, float alpha) {
  const float f = alpha * 255.0f;
  uint32_t a;
  // Written as a negated comparison because NaN fails every ordering test; with a plain f < 0 it
  // would reach the integer conversion.
  if (!(f >= 0.0f)) {
    a = 0;  // negative or NaN
  } else if (f >= 256.0f) {
    // Large values are caught before the cast, as converting a float that does not fit the integer
    // type is undefined.
    a = 255;
  } else {
    a = uint32_t(f);
    if (a > 255) a = 255;
  }
  // The shift binds tighter than the or, so colour 0x123456 with alpha 1 gives 0xFF123456.
  return (colour & 0xFFFFFF) | a << 24;
}

// The tiled GR_Texture_DrawTiled and the general page form use this rounding. Swapping it for
// GR_MakeColourAlpha would shift some alpha values by one step.
uint32_t GR_MakeColourAlphaNearest(uint32_t colour, float alpha) {
  float f = alpha * 255.0f;
  // Catches NaN as well as negatives, and must come before the conversion below.
  if (!(f >= 0.0f)) f = 0.0f;
  if (f > 255.0f) f = 255.0f;
  // Under the default rounding mode ties go to the even number, so 127.5 becomes 128.
  return (colour & 0xFFFFFF) | uint32_t(std::nearbyint(f)) << 24;
}

// Draws the whole texture with the point (xo, yo) of the image placed at (x, y), which is also the
// centre of rotation.
bool GR_Texture_Draw(int texture, float xo, float yo, float x, float y, float xscale, float yscale, float angle,
                     uint32_t colour, float alpha) {
  TextureEntry* e = GR_Texture_Entry(texture);
  if (e == nullptr) return false;
  if (e->width == 0 || e->height == 0) {
    // Kept on purpose: the slot is rewritten for good, as games have always seen it.
    e->width = e->height = 8;
    // An eighth is the texel size that belongs to 8 pixels: the right edge below comes out as 8 *
    // 0.125 = 1, the full texture.
    e->texelWidth = e->texelHeight = 0.125f;
  }
  uint32_t col[4];
  fill4(col, GR_MakeColourAlpha(colour, alpha));
  // The origin is scaled along with the image. With xo 16, xscale 2 and a width of 32 the left
  // edge is at -32 and the right at 32, so the origin stays on x.
  const float left = -xo * xscale, top = -yo * yscale;
  Pt p[4];
  rectCorners(p, x, y, left, top, left + float(e->width) * xscale, top + float(e->height) * yscale, angle, 0.001f);
  emitQuad(e->texture, p, 0, 0, float(e->width) * e->texelWidth, float(e->height) * e->texelHeight, col);
  return true;
}

// Like GR_Texture_Draw, but for one frame on a shared page: the target rectangle decides where the
// pixels go and the source rectangle which pixels are read.
bool GR_TPE_Draw(TPageEntry* entry, float xo, float yo, float x, float y, float xscale, float yscale, float angle,
                 uint32_t colour, float alpha) {
  // A null entry and a texture that is not in use both end here, before the entry can be altered
  // below.
  TextureEntry* t = pageSlot(entry);
  if (t == nullptr) return false;
  uint32_t col[4];
  fill4(col, GR_MakeColourAlpha(colour, alpha));
  cornerColours(col, true);
  // Kept on purpose: a zero target size becomes 1 in the entry itself.
  if (entry->targetWidth == 0) entry->targetWidth = 1;
  if (entry->targetHeight == 0) entry->targetHeight = 1;
  // The target offset restores the place of the image inside its frame. With targetX 4, xo 16,
  // xscale 2 and a target width of 20, the left edge is at -24 and the right at 16.
  const float left = (float(entry->targetX) - xo) * xscale, top = (float(entry->targetY) - yo) * yscale;
  Pt p[4];
  rectCorners(p, x, y, left, top, left + float(entry->targetWidth) * xscale, top + float(entry->targetHeight) * yscale,
              angle, 0.001f);
  // Source and target sizes are independent, so a frame kept smaller on the page is stretched to
  // its target size by the texture coordinates alone.
  emitQuad(t->texture, p, float(entry->sourceX) * t->texelWidth, float(entry->sourceY) * t->texelHeight,
           float(entry->sourceX + entry->sourceWidth) * t->texelWidth,
           float(entry->sourceY + entry->sourceHeight) * t->texelHeight, col);
  return true;
}

// The part is given in texture pixels and its own top-left corner lands on (x, y), which is also
// the rotation centre. Nothing is clipped: a part that reaches past the texture yields coordinates
// outside it.
bool GR_Texture_DrawPart(int texture, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, float angle, uint32_t colour, float alpha) {
  TextureEntry* e = GR_Texture_Entry(texture);
  if (e == nullptr) return false;
  uint32_t col[4];
  fill4(col, GR_MakeColourAlpha(colour, alpha));
  Pt p[4];
  rectCorners(p, x, y, 0, 0, width * xscale, height * yscale, angle, 0.001f);
  emitQuad(e->texture, p, left * e->texelWidth, top * e->texelHeight, (left + width) * e->texelWidth,
           (top + height) * e->texelHeight, col);
  return true;
}

namespace {

// Clips a frame rectangle against an entry's crop rectangle (steps shared by
// the part and general members): moves (x, y) by the clipped amount along the
// rotated axes and makes left and top relative to the crop.
void clipToCrop(const TPageEntry* e, float& left, float& top, float& width, float& height, float& x, float& y,
                float xscale, float yscale, float angle) {
  // These match the axes used by corner: moving right by d is (d * c, -d * s) and moving down by d
  // is (d * s, d * c).
  const float s = std::sin(angle), c = std::cos(angle);
  // The part starts left of the stored pixels. With targetX 10, left 4 and width 20, six columns
  // are empty: width becomes 14, left becomes 0 and, unrotated at scale 1, x moves right by 6. A
  // part starting at 12 instead just becomes left 2.
  if (float(e->targetX) > left) {
    const float d = float(e->targetX) - left;
    width -= d;
    // The shift is cut to whole pixels, so a clipped part may sit up to a pixel away from its
    // exact scaled place.
    x += truncf0(d * c * xscale);
    y -= truncf0(d * s * yscale);
    left = 0;
  } else {
    left -= float(e->targetX);
  }
  // The same step for the top edge, moving along the rotated downward axis.
  if (float(e->targetY) > top) {
    const float d = float(e->targetY) - top;
    height -= d;
    x += truncf0(d * s * xscale);
    y += truncf0(d * c * yscale);
    top = 0;
  } else {
    top -= float(e->targetY);
  }
}

}  // namespace

// Draws a part given in frame pixels, where the frame may have been trimmed on the page. The part
// is first cut to the stored area on all four sides, then placed with its remaining top-left
// corner at the adjusted (x, y).
bool GR_TPE_DrawPart(TPageEntry* entry, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float angle, uint32_t colour, float alpha) {
  TextureEntry* t = pageSlot(entry);
  if (t == nullptr) return false;
  uint32_t col[4];
  fill4(col, GR_MakeColourAlpha(colour, alpha));
  cornerColours(col, true);
  clipToCrop(entry, left, top, width, height, x, y, xscale, yscale, angle);
  // By now left is relative to the stored area: with left 2, width 30 and a target width of 20, 18
  // columns remain.
  if (left + width > float(entry->targetWidth)) width = float(entry->targetWidth) - left;
  if (top + height > float(entry->targetHeight)) height = float(entry->targetHeight) - top;
  // A part that lies wholly in the trimmed border shows nothing but still counts as drawn, because
  // the entry itself was valid. The width can be negative here after the clipping above.
  if (width <= 0 || height <= 0) return true;
  Pt p[4];
  rectCorners(p, x, y, 0, 0, width * xscale, height * yscale, angle, 0.001f);
  // Page pixels per frame pixel. A frame 64 wide stored in 32 page pixels gives 0.5, so a left of
  // 10 reads from 5 pixels into the source.
  const float rx = entry->targetWidth != 0 ? float(entry->sourceWidth) / float(entry->targetWidth) : 1.0f;
  const float ry = entry->targetHeight != 0 ? float(entry->sourceHeight) / float(entry->targetHeight) : 1.0f;
  const float ul = (float(entry->sourceX) + rx * left) * t->texelWidth;
  const float ur = (float(entry->sourceX) + rx * (left + width)) * t->texelWidth;
  const float vt = (float(entry->sourceY) + ry * top) * t->texelHeight;
  const float vb = (float(entry->sourceY) + ry * (top + height)) * t->texelHeight;
  // This member's order: top-left, top-right, bottom-left, top-right, bottom-right, bottom-left.
  auto* v = static_cast<Vertex_TexColourPos*>(AllocVerts(PR_TRIANGLELIST, t->texture, VF_TEX_COLOUR_POS, 6));
  if (v == nullptr) return true;
  const float z = GR_Hook_CurrentDepth();
  // The split runs from top-right to bottom-left, the other diagonal from emitQuad, so that
  // function cannot replace these lines without changing how the corner values blend.
  put(v + 0, p[0], ul, vt, col[0], z);
  put(v + 1, p[1], ur, vt, col[1], z);
  put(v + 2, p[3], ul, vb, col[3], z);
  put(v + 3, p[1], ur, vt, col[1], z);
  put(v + 4, p[2], ur, vb, col[2], z);
  put(v + 5, p[3], ul, vb, col[3], z);
  return true;
}

// The four colours go clockwise from the top-left corner and share one alpha. Otherwise it works
// like GR_Texture_DrawPart, without clipping.
bool GR_Texture_DrawGeneral(int texture, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                            uint32_t c4, float alpha) {
  TextureEntry* e = GR_Texture_Entry(texture);
  if (e == nullptr) return false;
  uint32_t col[4] = {GR_MakeColourAlpha(c1, alpha), GR_MakeColourAlpha(c2, alpha), GR_MakeColourAlpha(c3, alpha),
                     GR_MakeColourAlpha(c4, alpha)};
  Pt p[4];
  // The threshold is ten times smaller than in the plain and part forms: an angle of 0.0005 is
  // rotated here but treated as upright there.
  rectCorners(p, x, y, 0, 0, width * xscale, height * yscale, angle, 0.0001f);
  emitQuad(e->texture, p, left * e->texelWidth, top * e->texelHeight, (left + width) * e->texelWidth,
           (top + height) * e->texelHeight, col);
  return true;
}

bool GR_TPE_DrawGeneral(TPageEntry* entry, float left, float top, float width, float height, float x, float y,
                        float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                        float alpha) {
  TextureEntry* t = pageSlot(entry);
  if (t == nullptr) return false;
  // Alpha is rounded to nearest, so 0.5 is stored as 128 here and as 127 in
  // GR_Texture_DrawGeneral.
  uint32_t col[4] = {GR_MakeColourAlphaNearest(c1, alpha), GR_MakeColourAlphaNearest(c2, alpha),
                     GR_MakeColourAlphaNearest(c3, alpha), GR_MakeColourAlphaNearest(c4, alpha)};
  // Runs after the colours are packed and before they are handed on, as GR_Texture_DrawQuad adds
  // no ids itself.
  cornerColours(col, true);
  clipToCrop(entry, left, top, width, height, x, y, xscale, yscale, angle);
  width = std::fmin(float(entry->targetWidth), width);
  height = std::fmin(float(entry->targetHeight), height);
  // Offsets count directly in page pixels, without the source-to-target ratio that GR_TPE_DrawPart
  // applies.
  const float ul = (float(entry->sourceX) + left) * t->texelWidth;
  const float ur = (float(entry->sourceX) + left + width) * t->texelWidth;
  const float vt = (float(entry->sourceY) + top) * t->texelHeight;
  const float vb = (float(entry->sourceY) + top + height) * t->texelHeight;
  Pt p[4];
  rectCorners(p, x, y, 0, 0, width * xscale, height * yscale, angle, 0.0001f);
  return GR_Texture_DrawQuad(t->texture, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y, ul, vt, ur,
                             vb, col[0], col[1], col[2], col[3]);
}

// The corners come ready-made in the order top-left, top-right, bottom-right, bottom-left, and the
// source rectangle is stretched over them. The target offset and size are not used. Because each
// triangle is mapped by itself, a shape that is not a parallelogram shows a bend along the shared
// diagonal.
bool GR_TPE_DrawPos(TPageEntry* entry, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                    float y4, uint32_t colour, float alpha) {
  TextureEntry* t = pageSlot(entry);
  if (t == nullptr) return false;
  uint32_t col[4];
  fill4(col, GR_MakeColourAlpha(colour, alpha));
  cornerColours(col, true);
  const Pt p[4] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
  emitQuad(t->texture, p, float(entry->sourceX) * t->texelWidth, float(entry->sourceY) * t->texelHeight,
           float(entry->sourceX + entry->sourceWidth) * t->texelWidth,
           float(entry->sourceY + entry->sourceHeight) * t->texelHeight, col);
  return true;
}

// Unscaled and unrotated with the top-left corner at (x, y), white and at the current drawing
// alpha, or opaque while no hook is installed.
bool GR_Texture_DrawSimple(int texture, float x, float y) {
  TextureEntry* e = GR_Texture_Entry(texture);
  if (e == nullptr) return false;
  const float alpha = g_GraphicsHooks.drawAlpha != nullptr ? g_GraphicsHooks.drawAlpha() : 1.0f;
  uint32_t col[4];
  fill4(col, GR_MakeColourAlpha(0xFFFFFF, alpha));
  cornerColours(col, true);
  const Pt p[4] = {{x, y}, {x + float(e->width), y}, {x + float(e->width), y + float(e->height)},
                   {x, y + float(e->height)}};
  emitQuad(e->texture, p, 0, 0, float(e->width) * e->texelWidth, float(e->height) * e->texelHeight, col);
  return true;
}

bool GR_TPE_DrawSimple(TPageEntry* entry, float x, float y) {
  const float alpha = g_GraphicsHooks.drawAlpha != nullptr ? g_GraphicsHooks.drawAlpha() : 1.0f;
  // With origin 0, 0 the frame's corner is at (x, y), but the entry's target offset still applies,
  // so a trimmed image starts further in. Any zero target size is rewritten by this call too.
  return GR_TPE_Draw(entry, 0, 0, x, y, 1, 1, 0, 0xFFFFFF, alpha);
}

bool GR_Texture_DrawStretched(int texture, float x, float y, float width, float height, uint32_t colour,
                              float alpha) {
  TextureEntry* e = GR_Texture_Entry(texture);
  if (e == nullptr) return false;
  uint32_t col[4];
  fill4(col, GR_MakeColourAlpha(colour, alpha));
  // The requested size replaces the texture's own, with no origin or rotation. A negative width or
  // height swaps the edges and mirrors the image.
  const Pt p[4] = {{x, y}, {x + width, y}, {x + width, y + height}, {x, y + height}};
  emitQuad(e->texture, p, 0, 0, float(e->width) * e->texelWidth, float(e->height) * e->texelHeight, col);
  return true;
}

namespace {

// A culling rectangle or scale that would ask for more tiles than a frame
// could ever show is not drawn rather than looping for ever or filling memory.
constexpr int64_t kMaxTiles = int64_t(1) << 22;

// cols x rows tiles as triangle lists, in batches of at most
// GR_D3D_MaxBatchVertices vertices; corners(i, j, &topLeft, &bottomRight)
// places tile (i, j). col holds the top-left, top-right, bottom-right and
// bottom-left colours.
template <typename Corners>
void emitTiles(Texture* texture, int cols, int rows, float ul, float vt, float ur, float vb, const uint32_t col[4],
               float z, Corners corners) {
  // Counts the vertices not yet requested; the cast makes the product 64 bits wide.
  int64_t remaining = int64_t(cols) * rows * 6;
  Vertex_TexColourPos* v = nullptr;
  int64_t room = 0;
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < cols; ++i) {
      if (room == 0) {
        int64_t n = remaining < GR_D3D_MaxBatchVertices ? remaining : GR_D3D_MaxBatchVertices;
        // Keeps whole tiles in each batch, so room reaches exactly 0 between tiles. If the limit
        // were 100, a batch would hold 96 vertices, or 16 tiles.
        if (n > 6) n -= n % 6;
        v = static_cast<Vertex_TexColourPos*>(AllocVerts(PR_TRIANGLELIST, texture, VF_TEX_COLOUR_POS, int(n)));
        // A failed request ends the whole pattern; the tiles already written remain in the batch.
        if (v == nullptr) return;
        room = n;
        remaining -= n;
      }
      Pt a, b;
      corners(i, j, &a, &b);
      // Starts at the bottom left and splits each tile from there to the top right. The opposite
      // corners are enough because tiles are never rotated.
      put(v + 0, {a.x, b.y}, ul, vb, col[3], z);
      put(v + 1, {a.x, a.y}, ul, vt, col[0], z);
      put(v + 2, {b.x, a.y}, ur, vt, col[1], z);
      put(v + 3, {b.x, a.y}, ur, vt, col[1], z);
      put(v + 4, {b.x, b.y}, ur, vb, col[2], z);
      put(v + 5, {a.x, b.y}, ul, vb, col[3], z);
      v += 6;
      room -= 6;
    }
  }
}

}  // namespace

// Fills a given region with copies of a whole texture, lined up so that one of them falls on (x,
// y).
bool GR_Texture_DrawTiled(int texture, float xo, float yo, float x, float y, float xscale, float yscale,
                          bool htiled, bool vtiled, float left, float top, float width, float height,
                          uint32_t colour, float alpha) {
  TextureEntry* e = GR_Texture_Entry(texture);
  if (e == nullptr) return false;
  // The step is cut to whole pixels: a 33 pixel texture at half scale repeats every 16 pixels
  // although each copy is 16.5 wide, so neighbours overlap slightly rather than leave gaps.
  const float ftw = truncf0(float(e->width) * xscale), fth = truncf0(float(e->height) * yscale);
  // Refuses zero and negative scales, steps under one pixel and NaN, any of which would break the
  // division by the step.
  if (!(ftw > 0) || !(fth > 0)) return false;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(ftw) || !std::isfinite(fth)) return true;
  const double tw = ftw, th = fth;
  const uint32_t col = GR_MakeColourAlphaNearest(colour, alpha);
  const float u = float(e->width) * e->texelWidth, v = float(e->height) * e->texelHeight;
  // Where tiling starts along one axis: the remainder in (-step, 0], then
  // moved in whole steps to just before the region's start.
  auto start = [](double pos, double step, double regionStart) {
    // With position 70, step 32 and region start 0 the remainder is 6, which moves to -26. For a
    // region starting at 100 it then advances three steps to 70, the last tile start before 100.
    double p = std::fmod(std::nearbyint(pos), step);
    if (p > 0) p -= step;
    if (regionStart > p + step) p += std::ceil((regionStart - p - step) / step) * step;
    return p;
  };
  // A direction that is not tiled keeps one copy at the rounded position, wherever the region
  // lies.
  const double X = htiled ? start(x, tw, left) : std::nearbyint(x);
  const double Y = vtiled ? start(y, th, top) : std::nearbyint(y);
  const double R = double(left) + width, B = double(top) + height;
  if (R <= X || B <= Y) return true;
  // Enough tiles to pass the far edge: from -26 to 640 in steps of 32 is 20.8, so 21 are drawn.
  const double K = htiled ? std::ceil((R - X) / tw) : 1, L = vtiled ? std::ceil((B - Y) / th) : 1;
  // The limit is tested in double before the casts to int, since an oversized count could not be
  // converted.
  if (!(K >= 1) || !(L >= 1) || K * L > double(kMaxTiles)) return true;
  const uint32_t cols[4] = {col, col, col, col};
  emitTiles(e->texture, int(K), int(L), 0, 0, u, v, cols, GR_Hook_CurrentDepth(), [&](int i, int j, Pt* a, Pt* b) {
    // Each position is computed from its index instead of being added up, so rounding errors do
    // not grow across the pattern.
    const float tx = float(X + double(i) * tw), ty = float(Y + double(j) * th);
    *a = {tx - xo * xscale, ty - yo * yscale};
    *b = {tx + (float(e->width) - xo) * xscale, ty + (float(e->height) - yo) * yscale};
  });
  return true;
}

// The four unnamed region values are ignored: the area to fill comes from the current culling
// rectangle.
bool GR_TPE_DrawTiled(TPageEntry* entry, float xo, float yo, float x, float y, float xscale, float yscale,
                      bool htiled, bool vtiled, float, float, float, float, uint32_t colour, float alpha) {
  // Mirrored and nearly zero scales are refused here. NaN passes this test and is caught by the
  // step check further down.
  if (entry == nullptr || xscale < 0.0001f || yscale < 0.0001f) return false;
  TextureEntry* t = pageSlot(entry);
  if (t == nullptr) return false;
  const bool camera3D = g_GraphicsHooks.layerFormat && g_GraphicsHooks.activeCameraIs3D != nullptr &&
                        g_GraphicsHooks.activeCameraIs3D();
  // With a 3D camera, or when neither direction repeats, one ordinary copy is drawn and no culling
  // rectangle is consulted.
  if (camera3D || (!htiled && !vtiled)) {
    GR_TPE_Draw(entry, xo, yo, x, y, xscale, yscale, 0, colour, alpha);
    return true;
  }
  float left, top, right, bottom;
  GR_GetCullingRect(&left, &top, &right, &bottom);
  // The step is the bounding size of the frame, not its trimmed target size, so transparent
  // borders still count as spacing between the copies.
  const float A = float(entry->boundingWidth) * xscale, C = float(entry->boundingHeight) * yscale;
  // A frame with no bounding size has no tile step: nothing to repeat.
  if (!(A > 0) || !(C > 0) || !std::isfinite(A) || !std::isfinite(C) || !std::isfinite(x) || !std::isfinite(y)) {
    return true;
  }
  float X = x, Y = y;
  double K = 1, L = 1;
  if (htiled) {
    // Starts before the left edge whatever the sign of the remainder: with a step of 32 and left
    // 0, x 70 gives -26 and x -10 gives -42.
    X = std::fmod(x - left, A) + left - A;
    // The two extra tiles make up for that early start. A width of 640 with step 32 gives 22
    // tiles, which from -42 reach 662.
    K = std::trunc((((right - left) + A - 1) / A + 2) * A / A);
  }
  if (vtiled) {
    Y = std::fmod(y - top, C) + top - C;
    L = std::trunc((((bottom - top) + C - 1) / C + 2) * C / C);
  }
  if (!(K >= 1) || !(L >= 1) || K * L > double(kMaxTiles)) return true;
  uint32_t col[4];
  fill4(col, GR_MakeColourAlpha(colour, alpha));
  cornerColours(col, true);
  const float ul = float(entry->sourceX) * t->texelWidth, ur = float(entry->sourceX + entry->sourceWidth) * t->texelWidth;
  const float vt = float(entry->sourceY) * t->texelHeight, vb = float(entry->sourceY + entry->sourceHeight) * t->texelHeight;
  emitTiles(t->texture, int(K), int(L), ul, vt, ur, vb, col, GR_Hook_CurrentDepth(), [&](int i, int j, Pt* a, Pt* b) {
    // The trimmed image is placed at its scaled target offset inside each cell, and X and Y
    // already stand for the cell's corner. The origin arguments play no part in this path.
    a->x = X + float(entry->targetX) * xscale + float(i) * A;
    b->x = a->x + float(entry->targetWidth) * xscale;
    a->y = Y + float(entry->targetY) * yscale + float(j) * C;
    b->y = a->y + float(entry->targetHeight) * yscale;
  });
  return true;
}

// Takes the texture itself instead of a slot number, and colours that already contain alpha.
// Corners and colours run clockwise from the top left; texture coordinates are used as given, and
// the result is true even when no vertices could be obtained.
bool GR_Texture_DrawQuad(Texture* texture, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                         float y4, float ul, float vt, float ur, float vb, uint32_t c1, uint32_t c2, uint32_t c3,
                         uint32_t c4) {
  const Pt p[4] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
  const uint32_t col[4] = {c1, c2, c3, c4};
  emitQuad(texture, p, ul, vt, ur, vb, col);
  return true;
}
