// The 2D primitives. Each shape asks the batch for exactly its vertex count
// and writes the vertices in place, so runs of shapes in the same state share
// one draw call.
//
// Kept on purpose, because games are drawn with these exact pixels: the +1
// offset of most coordinates, the 0.01 added to whole maxima of the colour
// rectangles and rounded rectangles, and the un-emptied primitive buffer
// (draw_primitive_end twice draws the vertices twice).
#include "graphics/primitives.h"

#include <cmath>
#include <cstring>

#include "base/convert.h"
#include "graphics/camera.h"
#include "graphics/colour_pack.h"
#include "graphics/graphics_start.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/page_entry.h"
#include "graphics/texture_page.h"
#include "render/draw_services.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "vm/error.h"

// The vertex requests of the shapes and of the primitive buffer go through this pointer, so
// replacing it redirects them together. A null result makes the caller skip the vertices it was
// about to write.
GR_AllocVertsFn g_PrimitiveAllocVerts = AllocVerts;

namespace {

constexpr float kOffset = 1.0f;  // the primitive offset, the same on both axes
constexpr int kMaxPrimitiveVertices = 1001;
// Bevel colours of the button. Their top byte is 0 because the coloured triangle call puts the
// draw alpha there.
constexpr uint32_t kWhite = 0xFFFFFF, kGrey = 0x808080;

// Red is in the low byte, then green, blue and alpha. The top byte has to stay equal to s_alpha,
// since the plain shapes use this value directly; a setter that changes one must update both.
uint32_t s_colour = 0xFF000000u;
uint32_t s_alpha = 255;

// 0 means the sine and cosine tables are not filled yet. GR_GetCirclePrecision fills them on first
// use.
int32_t s_precision = 0;
// One entry more than the maximum of 64 steps, because the closing point at a full turn is stored
// too.
float s_cos[65] = {}, s_sin[65] = {};

GR_CullRect s_viewCull = {};
GR_CullRect s_worldCull = {};
// Starts true, so the first update computes the rectangle even if the world matrix still equals
// the zeroed copy.
bool s_worldCullStale = true;
float s_worldCullMatrix[16] = {};  // the world matrix the world rectangle was made with

struct PrimitiveBuffer {
  int32_t count = 0;
  int32_t kind = 0;
  int32_t texture = -1;
  // Set only when the texture was given as a page-entry handle. It is borrowed, not copied, so the
  // entry must stay alive until the last textured vertex is stored. The page size below has
  // meaning only while this is set.
  const TPageEntry* entry = nullptr;
  float pageWidth = 0, pageHeight = 0;
  Vertex_TexColourPos vertices[kMaxPrimitiveVertices] = {};
};
// There is a single buffer, so primitives cannot nest: a second begin discards the vertices of the
// first.
PrimitiveBuffer s_prim;

// A given colour with its top byte replaced by the draw alpha.
uint32_t col(uint32_t colour) { return GR_ColourWithAlpha(int32_t(colour), int32_t(s_alpha)); }

Texture* white() { return GR_Texture_Get(GR_WhiteTexture_Id()); }

// The format passed to the allocator must describe the struct the memory is cast to; this and the
// next helper each keep one such pair together.
Vertex_PosColour* alloc16(int kind, int count) {
  return static_cast<Vertex_PosColour*>(g_PrimitiveAllocVerts(kind, white(), VF_POS_COLOUR, count));
}
Vertex_TexColourPos* alloc24(int kind, int count) {
  return static_cast<Vertex_TexColourPos*>(g_PrimitiveAllocVerts(kind, white(), VF_TEX_COLOUR_POS, count));
}

void put16(Vertex_PosColour* v, float x, float y, float z, uint32_t colour) { *v = {x, y, z, colour}; }
// u and v stay as the batch memory holds them (the white texture ignores them).
void put24(Vertex_TexColourPos* v, float x, float y, float z, uint32_t colour) {
  v->colour = colour;
  v->x = x;
  v->y = y;
  v->z = z;
}

void order(float* a, float* b) {
  if (*a > *b) {
    const float t = *a;
    *a = *b;
    *b = t;
  }
}

// A maximum that is a whole number is nudged past it.
float nudge(float max) { return std::floor(max) == max ? max + 0.01f : max; }

}  // namespace

// ---- Colour state ----

void GR_SetColour(int32_t colour) { s_colour = GR_ColourWithAlpha(colour, int32_t(s_alpha)); }

// The draw colour carries its own copy of the alpha, so both are updated. Otherwise plain shapes
// would go on using the old alpha while the coloured ones took the new one.
void GR_SetAlpha(float alpha) {
  s_alpha = GR_AlphaToByte(alpha);
  s_colour = GR_ColourWithAlpha(int32_t(s_colour), int32_t(s_alpha));
}

void GR_SetColourRGB(uint32_t blue, uint32_t green, uint32_t red) {
  s_colour = GR_PackColour(int32_t(blue), int32_t(green), int32_t(red), int32_t(s_alpha));
}

void GR_SetColourRGBA(uint32_t blue, uint32_t green, uint32_t red, float alpha) {
  // The alpha must be stored first, because GR_SetColourRGB packs s_alpha into the colour.
  s_alpha = GR_AlphaToByte(alpha);
  GR_SetColourRGB(blue, green, red);
}

uint32_t GR_GetColour() { return s_colour; }
// Alpha is kept as a byte, so a value comes back in steps of 1/255: a stored 128 returns about
// 0.502.
float GR_GetAlpha() { return float(s_alpha) / 255.0f; }
uint32_t GR_GetColourRed() { return s_colour & 0xFF; }
uint32_t GR_GetColourGreen() { return (s_colour >> 8) & 0xFF; }
uint32_t GR_GetColourBlue() { return (s_colour >> 16) & 0xFF; }

uint32_t GR_MakeColourRGB(uint32_t red, uint32_t green, uint32_t blue) {
  // Each component is cut to 8 bits, so a red of 300 becomes 44 and nothing carries into green,
  // unlike in the script built-in.
  return (blue & 0xFF) << 16 | (green & 0xFF) << 8 | (red & 0xFF);
}

void GR_ResetDrawColour() {
  s_alpha = 255;
  s_colour = 0xFF000000u;
}

// ---- Clearing ----

void GR_Draw_Clear(uint32_t colour) {
  // Shapes still waiting in the batch were drawn before the clear. Without the flush they would be
  // sent after it and show on top.
  FlushBatch();
  GR_D3D_Clear(colour, 1.0f, 0, 7);
}

void GR_Draw_ClearAlpha(uint32_t colour, float alpha) { GR_Draw_Clear(colour | GR_AlphaToByte(alpha) << 24); }

// ---- Circle table ----

void GR_SetCirclePrecision(int32_t n) {
  if (n < 4) n = 4;
  if (n > 64) n = 64;
  // Rounds down to a multiple of 4 so that a quarter turn is a whole number of steps, which the
  // rounded rectangles need. 30 becomes 28. Clamping first keeps the result within 4 to 64.
  n &= ~3;
  s_precision = n;
  // Runs up to and including n. With n = 24, entry 6 is a quarter turn and entry 24 a full one, so
  // outlines close and the last wedge has an end point.
  for (int i = 0; i <= n; ++i) {
    const float angle = float(2 * i) * 3.1415927f / float(n);
    s_cos[i] = float(std::cos(double(angle)));
    s_sin[i] = float(std::sin(double(angle)));
  }
}

void GR_ResetCirclePrecision() { GR_SetCirclePrecision(24); }

int32_t GR_GetCirclePrecision() {
  // Code that reads the tables must get its step count from here first, or it may find them empty.
  if (s_precision == 0) GR_ResetCirclePrecision();
  return s_precision;
}

// ---- Culling ----

void GR_SetCullingRect(float x, float y, float width, float height, float angleDeg) {
  double left, top, right, bottom;
  // An almost unrotated view takes its own edges, widened by 0.999 on each side: x 10 with width
  // 100 gives 9.001 to 110.999 before the conversion to integers.
  if (std::fabs(angleDeg) < 0.001f) {
    left = double(x) - 0.999;
    top = double(y) - 0.999;
    right = double(x + width) + 0.999;
    bottom = double(y + height) + 0.999;
  } else {
    const float a = angleDeg * 0.017453292f;
    const float s = std::fabs(std::sin(a)), c = std::fabs(std::cos(a));
    // Size of the upright box around the rotated view, placed on the same centre. A 200 by 100
    // view at 0, 0 turned by 90 degrees becomes 100 by 200, running from 50 to 150 across and from
    // -50 to 150 down.
    const float w = c * width + s * height, h = s * width + c * height;
    left = x + (width - w) / 2;
    right = x + (width + w) / 2;
    top = y + (height - h) / 2;
    bottom = y + (height + h) / 2;
  }
  // A NaN or out-of-range edge (a singular or huge view) gets the converter's
  // defined value rather than an undefined cast.
  s_viewCull = {Double_ToInt32Indefinite(left), Double_ToInt32Indefinite(top), Double_ToInt32Indefinite(right),
                Double_ToInt32Indefinite(bottom)};
  s_worldCullStale = true;
}

void GR_UpdateWorldCullingRect() {
  // Besides the world-changed flag, a new view rectangle or a world matrix
  // other than the last one used also recomputes it: not every writer of the
  // world matrix raises the flag yet, and a stale rectangle would cull what
  // is on screen.
  float m[16];
  GR_D3D_GetMatrix(2, m);
  // Called before the test rather than inside it, so it runs on each update whatever the other
  // conditions say.
  const bool changed = GR_TakeWorldChanged();
  if (!changed && !s_worldCullStale && std::memcmp(m, s_worldCullMatrix, sizeof m) == 0) return;
  s_worldCullStale = false;
  // Has to come before the inversion, which overwrites m; the comparison above needs the matrix as
  // it was set.
  std::memcpy(s_worldCullMatrix, m, sizeof m);
  Matrix_Invert(m);  // a singular matrix stays as it is
  // Starts inside out, with the largest value as minimum and the smallest as maximum, so the first
  // corner sets all four edges.
  GR_CullRect r = {2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};
  const GR_CullRect& v = s_viewCull;
  const float corners[4][2] = {{float(v.left), float(v.top)},
                               {float(v.right), float(v.top)},
                               {float(v.right), float(v.bottom)},
                               {float(v.left), float(v.bottom)}};
  // All four corners are needed, because under a rotation any of them can be the outermost. A view
  // of 0, 0 to 640, 480 with the world moved by 100, 50 gives -100, -50 to 540, 430.
  for (const auto& p : corners) {
    const int32_t tx = Double_ToInt32Indefinite(double(p[0] * m[0] + p[1] * m[4] + m[12]));
    const int32_t ty = Double_ToInt32Indefinite(double(p[0] * m[1] + p[1] * m[5] + m[13]));
    if (tx < r.left) r.left = tx;
    if (tx > r.right) r.right = tx;
    if (ty < r.top) r.top = ty;
    if (ty > r.bottom) r.bottom = ty;
  }
  s_worldCull = r;
}

GR_CullRect GR_GetViewCullingRect() { return s_viewCull; }

// Puts back a rectangle in already converted form and makes the next update derive the world
// rectangle again.
void GR_SetViewCullingRect(const GR_CullRect& rect) {
  s_viewCull = rect;
  s_worldCullStale = true;
}

// Returns the last computed rectangle without refreshing it. After a change of view or world
// matrix, GR_UpdateWorldCullingRect has to run first.
GR_CullRect GR_WorldCullingRect() { return s_worldCull; }

// ---- Points and lines ----

void GR_Draw_Point(float x, float y) { GR_Draw_PointColour(x, y, s_colour); }

void GR_Draw_PointColour(float x, float y, uint32_t colour) {
  const uint32_t c = col(colour);
  if (Vertex_PosColour* v = alloc16(PR_POINTLIST, 1)) put16(v, x + kOffset, y + kOffset, GR_Hook_CurrentDepth(), c);
}

void GR_Draw_Line(float x1, float y1, float x2, float y2) { GR_Draw_LineColour(x1, y1, x2, y2, s_colour, s_colour); }

void GR_Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2) {
  // With no memory the line is skipped. The two ends may differ in colour, but both get the draw
  // alpha.
  Vertex_PosColour* v = alloc16(PR_LINELIST, 2);
  if (v == nullptr) return;
  const float z = GR_Hook_CurrentDepth();
  put16(v + 0, x1 + kOffset, y1 + kOffset, z, col(colour1));
  put16(v + 1, x2 + kOffset, y2 + kOffset, z, col(colour2));
}

void GR_Draw_LineWidth(float x1, float y1, float x2, float y2, float width) {
  GR_Draw_LineWidthColour(x1, y1, x2, y2, width, s_colour, s_colour);
}

void GR_Draw_LineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t colour1,
                             uint32_t colour2) {
  const float length = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
  // The length is a divisor below, and a line without length has no direction to widen across, so
  // nothing is drawn.
  if (length == 0) return;
  const float h = width / 2;
  // Half the width, turned at right angles to the line. From 0, 0 to 10, 0 with width 4, px is 0
  // and py is 2, so after the offset the band runs from y -1 to y 3.
  const float px = (y2 - y1) * h / length, py = (x2 - x1) * h / length;
  Vertex_PosColour* v = alloc16(PR_TRIANGLEFAN, 4);
  if (v == nullptr) return;
  const float z = GR_Hook_CurrentDepth();
  const float X1 = x1 + kOffset, Y1 = y1 + kOffset, X2 = x2 + kOffset, Y2 = y2 + kOffset;
  const uint32_t c1 = col(colour1), c2 = col(colour2);
  put16(v + 0, X1 - px, Y1 + py, z, c1);
  put16(v + 1, X2 - px, Y2 + py, z, c2);
  put16(v + 2, X2 + px, Y2 - py, z, c2);
  put16(v + 3, X1 + px, Y1 - py, z, c1);
}

void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float size) {
  const float length = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
  if (length == 0) return;
  // The head is never longer than the line itself.
  const float e = length < size ? length : size;
  // Vector along the line with the length of the head. For a line from 0, 0 to 30, 0 and size 12
  // it is 12, 0: the tip is at 31, 1 after the offset, and the base corners are at 19, 5 and 19,
  // -3, a third of the size to each side.
  const float gx = (x2 - x1) * e / length, gy = (y2 - y1) * e / length;
  GR_Draw_Line(x1, y1, x2, y2);
  Vertex_TexColourPos* v = alloc24(PR_TRIANGLELIST, 3);
  if (v == nullptr) return;
  const float z = GR_Hook_CurrentDepth();
  const float X2 = x2 + kOffset, Y2 = y2 + kOffset;
  put24(v + 0, X2 - gx - gy / 3, Y2 - gy + gx / 3, z, s_colour);
  put24(v + 1, X2, Y2, z, s_colour);
  put24(v + 2, X2 - gx + gy / 3, Y2 - gy - gx / 3, z, s_colour);
}

// ---- Rectangles and triangles ----

void GR_Draw_Rectangle(float x1, float y1, float x2, float y2, bool outline) {
  // Sorting comes first because the fill treats the near and far edges differently, so x1 and y1
  // must be the smaller ones.
  order(&x1, &x2);
  order(&y1, &y2);
  const float z = GR_Hook_CurrentDepth();
  const float X1 = x1 + kOffset, Y1 = y1 + kOffset, X2 = x2 + kOffset, Y2 = y2 + kOffset;
  const uint32_t c = s_colour;
  if (outline) {
    if (Vertex_TexColourPos* v = alloc24(PR_LINESTRIP, 5)) {
      put24(v + 0, X1, Y1, z, c);
      put24(v + 1, X2, Y1, z, c);
      put24(v + 2, X2, Y2, z, c);
      put24(v + 3, X1, Y2, z, c);
      put24(v + 4, X1, Y1, z, c);
    }
    // The corners again as points: line rasterisation leaves end pixels out.
    if (Vertex_TexColourPos* v = alloc24(PR_POINTLIST, 4)) {
      put24(v + 0, X1, Y1, z, c);
      put24(v + 1, X2, Y1, z, c);
      put24(v + 2, X2, Y2, z, c);
      put24(v + 3, X1, Y2, z, c);
    }
    return;
  }
  // The near edges are not offset and the far ones are: both end pixels covered.
  Vertex_TexColourPos* v = alloc24(PR_TRIANGLELIST, 6);
  if (v == nullptr) return;
  // Two triangles that share the diagonal. A rectangle from x 10 to 20 is filled from 10 to 21,
  // which is 11 columns.
  put24(v + 0, x1, y1, z, c);
  put24(v + 1, X2, y1, z, c);
  put24(v + 2, X2, Y2, z, c);
  put24(v + 3, X2, Y2, z, c);
  put24(v + 4, x1, Y2, z, c);
  put24(v + 5, x1, y1, z, c);
}

void GR_Draw_RectangleColour(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2,
                             uint32_t colour3, uint32_t colour4, bool outline) {
  // The offset goes to the corner given second, before sorting: 10 and 20 become 10 to 21, while
  // 20 and 10 become 11 to 20.
  x2 += kOffset;
  y2 += kOffset;
  order(&x1, &x2);
  order(&y1, &y2);
  x2 = nudge(x2);
  y2 = nudge(y2);
  // The same five vertices serve both forms: the repeated first corner closes the outline and
  // completes the fan.
  Vertex_TexColourPos* v = alloc24(outline ? PR_LINESTRIP : PR_TRIANGLEFAN, 5);
  if (v == nullptr) return;
  const float z = GR_Hook_CurrentDepth();
  // The colours belong to the sorted rectangle: top left, top right, bottom right, bottom left,
  // whichever corner the caller named first.
  put24(v + 0, x1, y1, z, col(colour1));
  put24(v + 1, x2, y1, z, col(colour2));
  put24(v + 2, x2, y2, z, col(colour3));
  put24(v + 3, x1, y2, z, col(colour4));
  put24(v + 4, x1, y1, z, col(colour1));
}

namespace {

// Expects colours that already carry their alpha; the plain form passes the draw colour and the
// coloured form runs each one through col. The outline needs a fourth vertex to return to the
// start.
void triangle(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2, uint32_t c3,
              bool outline) {
  Vertex_TexColourPos* v = alloc24(outline ? PR_LINESTRIP : PR_TRIANGLELIST, outline ? 4 : 3);
  if (v == nullptr) return;
  const float z = GR_Hook_CurrentDepth();
  put24(v + 0, x1 + kOffset, y1 + kOffset, z, c1);
  put24(v + 1, x2 + kOffset, y2 + kOffset, z, c2);
  put24(v + 2, x3 + kOffset, y3 + kOffset, z, c3);
  if (outline) put24(v + 3, x1 + kOffset, y1 + kOffset, z, c1);
}

}  // namespace

void GR_Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) {
  triangle(x1, y1, x2, y2, x3, y3, s_colour, s_colour, s_colour, outline);
}

void GR_Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t colour1,
                            uint32_t colour2, uint32_t colour3, bool outline) {
  triangle(x1, y1, x2, y2, x3, y3, col(colour1), col(colour2), col(colour3), outline);
}

// ---- Ellipses ----

void GR_Draw_Circle(float x, float y, float r, bool outline) {
  GR_Draw_EllipseInRect(x - r, y - r, x + r, y + r, s_colour, s_colour, outline);
}

void GR_Draw_CircleColour(float x, float y, float r, uint32_t centre, uint32_t edge, bool outline) {
  GR_Draw_EllipseInRect(x - r, y - r, x + r, y + r, col(centre), col(edge), outline);
}

void GR_Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline) {
  GR_Draw_EllipseInRect(x1, y1, x2, y2, s_colour, s_colour, outline);
}

void GR_Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline) {
  GR_Draw_EllipseInRect(x1, y1, x2, y2, col(centre), col(edge), outline);
}

// The colours must already contain their alpha. The corners may come in either order, since the
// centre is an average and the radii are absolute values. The outline uses the edge colour alone.
void GR_Draw_EllipseInRect(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline) {
  const int n = GR_GetCirclePrecision();
  const float cx = (x1 + kOffset + x2 + kOffset) / 2, cy = (y1 + kOffset + y2 + kOffset) / 2;
  const float rx = std::fabs(x1 - x2) / 2, ry = std::fabs(y1 - y2) / 2;
  const float z = GR_Hook_CurrentDepth();
  auto px = [&](int i) { return s_cos[i] * rx + cx; };
  auto py = [&](int i) { return s_sin[i] * ry + cy; };
  if (outline) {
    Vertex_PosColour* v = alloc16(PR_LINESTRIP, n + 1);
    if (v == nullptr) return;
    for (int i = 0; i <= n; ++i) put16(v + i, px(i), py(i), z, edge);
    return;
  }
  // One separate triangle per step, so 24 steps take 72 vertices. The last one reads table entry
  // n, which closes the ellipse.
  Vertex_PosColour* v = alloc16(PR_TRIANGLELIST, 3 * n);
  if (v == nullptr) return;
  for (int i = 0; i < n; ++i) {
    put16(v + 3 * i, cx, cy, z, centre);
    put16(v + 3 * i + 1, px(i), py(i), z, edge);
    put16(v + 3 * i + 2, px(i + 1), py(i + 1), z, edge);
  }
}

// ---- Rounded rectangles ----

void GR_Draw_RoundRect(float x1, float y1, float x2, float y2, float rx, float ry, bool outline) {
  order(&x1, &x2);
  order(&y1, &y2);
  GR_Draw_RoundRectInRect(x1, y1, nudge(x2), nudge(y2), rx, ry, s_colour, s_colour, outline);
}

void GR_Draw_RoundRectColour(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t centre,
                             uint32_t edge, bool outline) {
  order(&x1, &x2);
  order(&y1, &y2);
  GR_Draw_RoundRectInRect(x1, y1, nudge(x2), nudge(y2), rx, ry, col(centre), col(edge), outline);
}

void GR_Draw_RoundRectInRect(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t centre,
                             uint32_t edge, bool outline) {
  const int n = GR_GetCirclePrecision(), q = n / 4;
  const float X1 = x1 + kOffset, Y1 = y1 + kOffset, X2 = x2 + kOffset, Y2 = y2 + kOffset;
  const float w = std::fabs(X2 - X1), h = std::fabs(Y2 - Y1);
  // rx and ry are full widths of the corner ellipses, limited to the size of the rectangle; the
  // arcs below use half of them. With a width of 100 and rx 10, the arc centres lie 45 from the
  // middle and the radius 5 reaches the edge at 50.
  const float ax = w < rx ? w : rx, ay = h < ry ? h : ry;
  const float cx = (X1 + X2) / 2, cy = (Y1 + Y2) / 2;
  const float wx = w / 2 - ax / 2, wy = h / 2 - ay / 2;
  // One centre, four arcs of n / 4 + 1 points each, and one closing point: 1 + n + 4 + 1.
  Vertex_TexColourPos* v = alloc24(outline ? PR_LINESTRIP : PR_TRIANGLEFAN, n + 6);
  if (v == nullptr) return;
  const float z = GR_Hook_CurrentDepth();
  auto at = [&](Vertex_TexColourPos* p, float x, float y, uint32_t c) { *p = {0, 0, c, x, y, z}; };
  at(v, cx, cy, centre);
  // Four corner arcs; each starts at the previous one's last angle, which
  // draws the straight edge between them.
  const float sx[4] = {1, -1, -1, 1}, sy[4] = {1, 1, -1, -1};
  int k = 1;
  for (int arc = 0; arc < 4; ++arc)
    for (int i = arc * q; i <= (arc + 1) * q; ++i)
      at(v + k++, cx + sx[arc] * wx + s_cos[i] * ax / 2, cy + sy[arc] * wy + s_sin[i] * ay / 2, edge);
  v[k] = v[1];
  // An outline has no centre, so the first slot repeats the first edge point. The strip then
  // begins with a segment of no length.
  if (outline) v[0] = v[1];
}

// ---- Button and health bar ----

void GR_Draw_Button(float x1, float y1, float x2, float y2, float up) {
  const uint32_t first = up == 1.0f ? kWhite : kGrey, second = up == 1.0f ? kGrey : kWhite;
  // The two triangles split the button along the diagonal from top right to bottom left, light
  // above and dark below when it is up, and the reverse otherwise. The rectangle drawn over them
  // in the draw colour leaves a thin rim visible.
  GR_Draw_TriangleColour(x1, y1, x2, y1, x1, y2, first, first, first, false);
  GR_Draw_TriangleColour(x1, y2, x2, y1, x2, y2, second, second, second, false);
  GR_Draw_Rectangle(x1 + 2, y1 + 2, x2 - 2, y2 - 2, false);
}

void GR_Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t minColour,
                       uint32_t midColour, uint32_t maxColour, int32_t direction, bool showBack,
                       bool showBorder) {
  if (showBack) {
    GR_Draw_RectangleColour(x1, y1, x2, y2, back, back, back, back, false);
    if (showBorder) GR_Draw_RectangleColour(x1, y1, x2, y2, 0, 0, 0, 0, true);
  }
  if (!(amount > 0)) return;  // 0, below it, or NaN: the back alone
  if (amount > 100) amount = 100;
  const float f = amount / 100;
  // Moves one edge so that the bar covers the fraction f, anchored at the right, top, bottom or,
  // by default, left. From x 0 to 200 with an amount of 25, the default fills 0 to 50 and
  // direction 1 fills 150 to 200.
  switch (direction) {
    case 1: x1 = x2 - f * (x2 - x1); break;
    case 2: y2 = y1 + f * (y2 - y1); break;
    case 3: y1 = y2 - f * (y2 - y1); break;
    default: x2 = x1 + f * (x2 - x1); break;
  }
  // Each half of the range has its own blend: 75 is halfway from the middle to the maximum colour,
  // and 25 halfway from the minimum to the middle. Exactly 50 takes the lower half with a factor
  // of 1.
  const uint32_t c = amount > 50 ? GR_MergeColour(int32_t(midColour), int32_t(maxColour), (amount - 50) / 50)
                                 : GR_MergeColour(int32_t(minColour), int32_t(midColour), amount / 50);
  GR_Draw_RectangleColour(x1, y1, x2, y2, c, c, c, c, false);
  // The coordinates were narrowed above, so this border surrounds the filled part and not the
  // whole bar.
  if (showBorder) GR_Draw_RectangleColour(x1, y1, x2, y2, 0, 0, 0, 0, true);
}

// ---- Primitive buffer ----

void GR_Primitive_Begin(int32_t kind, int32_t texture) {
  PrimitiveBuffer& b = s_prim;
  // The one place where the buffer is emptied. Texture and entry are cleared as well, so a refused
  // texture does not leave the previous one in use.
  b.count = 0;
  b.kind = kind;
  b.texture = -1;
  b.entry = nullptr;
  if (texture == -1) return;
  // A plain texture id is tried first; its vertices keep their texture coordinates as given,
  // because no entry is set.
  if (GR_Texture_Exists(texture)) {
    b.texture = texture;
    return;
  }
  // Only a live page-entry handle names an entry; any other number is
  // refused rather than taken for an address.
  const TPageEntry* entry = GR_TextureValue_IsPageHandle(texture) ? GR_PageEntry_FromHandle(texture) : nullptr;
  const Texture* page = entry != nullptr ? GR_Texture_Get(entry->texture) : nullptr;
  if (page == nullptr) {
    Error_Report("Illegal texture supplied.", true);
    return;
  }
  b.entry = entry;
  b.texture = entry->texture;
  b.pageWidth = float(page->width);
  b.pageHeight = float(page->height);
}

namespace {

// Vertices get no primitive offset, unlike the other shapes. Depth is taken now, so a change of
// depth before GR_Primitive_End does not move vertices already stored.
void store(float x, float y, float u, float v, uint32_t colour) {
  PrimitiveBuffer& b = s_prim;
  if (b.count >= kMaxPrimitiveVertices) return;  // dropped silently
  b.vertices[b.count++] = {u, v, colour, x, y, GR_Hook_CurrentDepth()};
}

// Texture coordinates within a page entry's frame become page coordinates.
void storeTextured(float x, float y, float u, float v, uint32_t colour) {
  const PrimitiveBuffer& b = s_prim;
  if (b.entry != nullptr) {
    // With an entry 32 wide at sourceX 64 on a page 256 wide, u 0.5 becomes (16 + 64) / 256 =
    // 0.3125.
    u = (u * float(b.entry->targetWidth) + float(b.entry->sourceX)) / b.pageWidth;
    v = (v * float(b.entry->targetHeight) + float(b.entry->sourceY)) / b.pageHeight;
  }
  store(x, y, u, v, colour);
}

uint32_t vertexColour(uint32_t colour, float alpha) {
  return GR_ColourWithAlpha(int32_t(colour), int32_t(GR_AlphaToByte(alpha)));
}

}  // namespace

// The draw colour is copied at this moment, so changing it between two vertices gives them
// different colours.
void GR_Primitive_Vertex(float x, float y) { store(x, y, 0, 0, s_colour); }

void GR_Primitive_VertexColour(float x, float y, uint32_t colour, float alpha) {
  store(x, y, 0, 0, vertexColour(colour, alpha));
}

void GR_Primitive_VertexTexture(float x, float y, float u, float v) { storeTextured(x, y, u, v, s_colour); }

void GR_Primitive_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha) {
  storeTextured(x, y, u, v, vertexColour(colour, alpha));
}

void GR_Primitive_End() {
  const PrimitiveBuffer& b = s_prim;
  // Serves only to decide whether there are enough vertices for one primitive; the batch is asked
  // for the full vertex count. A strip or fan with too few vertices comes out at 0 or below, and
  // an unknown kind draws nothing.
  int primitives;
  switch (b.kind) {
    case PR_POINTLIST: primitives = b.count; break;
    case PR_LINELIST: primitives = b.count / 2; break;
    case PR_LINESTRIP: primitives = b.count - 1; break;
    case PR_TRIANGLELIST: primitives = b.count / 3; break;
    case PR_TRIANGLESTRIP:
    case PR_TRIANGLEFAN: primitives = b.count - 2; break;
    default: return;
  }
  if (primitives < 1) return;
  // Looked up again because the texture may have been removed since the begin. If it is gone, or
  // none was given, the batch gets a null texture.
  Texture* texture = GR_Texture_Exists(b.texture) ? GR_Texture_Get(b.texture) : nullptr;
  auto* v = static_cast<Vertex_TexColourPos*>(g_PrimitiveAllocVerts(b.kind, texture, VF_TEX_COLOUR_POS, b.count));
  if (v == nullptr) return;
  for (int i = 0; i < b.count; ++i) v[i] = b.vertices[i];
}
