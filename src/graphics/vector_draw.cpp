// Drawing vector sprites: one frame's display list with its clip masks
// through the stencil states of the GPU state block, each placed shape as
// triangle lists with solid, gradient or bitmap fills, lines and optional
// anti-aliasing fringes; and the routines behind draw_shape and
// collision_shape.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/console.h"
#include "base/matrix.h"
#include "graphics/draw_builtins.h"
#include "graphics/draw_quad.h"
#include "graphics/gpu_state.h"
#include "graphics/graphics_start.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/sprite.h"
#include "graphics/texture_page.h"
#include "graphics/vector_sprite.h"
#include "render/draw_services.h"
#include "render/render_hooks.h"
#include "render/texture.h"
#include "render/vertex_batch.h"

namespace {

// Turns parsed shapes into triangle batches. Vector_Draw walks a frame's entries and
// Vector_DrawShape takes one shape per call; both build an ItemParams and pass it to drawItem,
// which transforms each part into the shared scratch buffers and emits it through an Emitter.
// Masks are drawn twice with the same geometry, once to enter the stencil and once to leave it,
// and the number in force is the stencil reference. Vector_DrawShape keeps its masks and saved
// states in statics between calls, so shape -1 opens a sequence and -2 closes it. The scratch
// buffers and statics are unguarded, so calls must not overlap.
constexpr int kTrianglesPerRequest = GR_D3D_MaxBatchVertices / 3;  // 5461
// Six vertices an edge, rounded down so that a request holds whole edges only.
constexpr int kEdgesPerRequest = GR_D3D_MaxBatchVertices / 6;      // 2730

// The scratch buffers: transformed inner and outer positions of one part.
float s_inner[kVectorMaxPartVertices * 2];
// Both buffers are overwritten by the next part, and Vector_PointInShape reuses the inner one, so
// a part must be emitted before anything else is transformed.
float s_outer[kVectorMaxPartVertices * 2];

// Row vector (x, y, 0, 1) through m; only x and y.
void apply(const float* m, float x, float y, float* ox, float* oy) {
  *ox = x * m[0] + y * m[4] + m[12];
  *oy = x * m[1] + y * m[5] + m[13];
}

// The six floats are two rows: x' = a0 x + a1 y + a2 and y' = a3 x + a4 y + a5. For example {2, 0,
// 5, 0, 3, 7} takes (1, 1) to (7, 10).
void fromAffine(const float* a, float* m) {
  Matrix_SetIdentity(m);
  m[0] = a[0];
  m[4] = a[1];
  m[12] = a[2];
  m[1] = a[3];
  m[5] = a[4];
  m[13] = a[5];
}

void translation(float* m, float x, float y) {
  Matrix_SetIdentity(m);
  m[12] = x;
  m[13] = y;
}

void scaling(float* m, float x, float y) {
  Matrix_SetIdentity(m);
  m[0] = x;
  m[5] = y;
}

// scale (0.05 xscale, 0.05 yscale) × rotation × translation (x, y), after a
// move of the origin (in twips) to 0.
void placement(float* out, float xo, float yo, float x, float y, float xscale, float yscale, float angleDeg) {
  // With a twip of 0.05, xo = 10, xscale = 2, x = 100 and no rotation, a vertex at 400 moves to
  // 200, scales to 20 and lands at 120. The order matters: the origin must be at 0 before scaling
  // and rotating, or the sprite would turn about another point.
  float t[16], s[16], r[16], m[16];
  translation(t, -xo / kVectorTwips, -yo / kVectorTwips);
  scaling(s, kVectorTwips * xscale, kVectorTwips * yscale);
  Matrix_Multiply(m, t, s);
  Matrix_RotationZ(r, angleDeg);
  // The output is also the left operand here, so Matrix_Multiply has to allow that; texturedFill
  // and fringeWidth rely on it too.
  Matrix_Multiply(m, m, r);
  translation(t, x, y);
  Matrix_Multiply(out, m, t);
}

// Gradient space -16384..16384 to texture space 0..1.
void gradientMatrix(float* out) {
  // Scaling comes before the shift: 0 goes to 0.5, and 8192 to 0.25 + 0.5 = 0.75.
  float s[16], t[16];
  scaling(s, 1.0f / 32768.0f, 1.0f / 32768.0f);
  translation(t, 0.5f, 0.5f);
  Matrix_Multiply(out, s, t);
}

int clamp255(int v) { return std::clamp(v, 0, 255); }
// Channel 0 is the lowest byte: channel(0x80402010, 2) is 0x40.
int channel(uint32_t c, int i) { return int((c >> (8 * i)) & 0xFF); }

// One value for each colour byte, lowest first: tint for the inner vertices, fringe for the outer
// ones.
struct Tints {
  int tint[4], fringe[4];
};

Tints tintsOf(uint32_t colour, float alpha) {
  const uint32_t t = GR_MakeColourAlpha(colour, alpha);
  Tints out{};
  for (int i = 0; i < 4; ++i) {
    out.tint[i] = channel(t, i);
    // The fringe keeps the tint's first three channels and zeroes the last, so the edge fades out
    // without changing hue.
    out.fringe[i] = i < 3 ? channel(t, i) : 0;
  }
  return out;
}

// Everything one shape is drawn with.
struct ItemParams {
  // Has no default, so whoever builds the parameters must fill it before drawItem or fringeWidth
  // reads it.
  float matrix[16];
  float fringeWidth = 1.0f;
  bool antiAlias = false;
  bool textured = false;  // a shader is set: solid colours go out textured
  Tints tints{};
  // 256 stands for a factor of one, since fillColours divides the product by 256.
  int32_t multipliers[4] = {};
  int32_t additions[4] = {};
  int32_t fringeAdditions[4] = {};
  Texture* texture = nullptr;  // the fixed texture of textured drawing
  float u = 0, v = 0;
};

// Inner and fringe colours of one fill colour (solid) or of a textured fill.
void fillColours(const ItemParams& p, uint32_t c, bool texturedFill, uint32_t* inner, uint32_t* outer) {
  *inner = *outer = 0;
  // A solid channel of 200 with tint 128 and multiplier 256 gives 200 * 128 >> 8 = 100, then 100 *
  // 256 >> 8 = 100, plus the addition. A textured fill leaves the fill colour out, as the texture
  // supplies it at drawing time. Sums can leave 0..255 in either direction, so they are clamped
  // before packing; otherwise one channel would spill into the next.
  for (int i = 0; i < 4; ++i) {
    int in, out;
    if (texturedFill) {
      in = p.additions[i] + p.tints.tint[i] * p.multipliers[i] / 256;
      out = p.fringeAdditions[i] + p.tints.fringe[i] * p.multipliers[i] / 256;
    } else {
      in = p.additions[i] + ((p.multipliers[i] * ((channel(c, i) * p.tints.tint[i]) >> 8)) >> 8);
      out = p.fringeAdditions[i] + ((p.multipliers[i] * ((channel(c, i) * p.tints.fringe[i]) >> 8)) >> 8);
    }
    *inner |= uint32_t(clamp255(in)) << (8 * i);
    *outer |= uint32_t(clamp255(out)) << (8 * i);
  }
}

// How the vertices of one fill or line go out.
struct Emitter {
  // The pointers are borrowed from the part and from the caller's stack, so an Emitter must not
  // outlive the call that fills it.
  Texture* texture = nullptr;
  bool textured = false;
  const float* uvMatrix = nullptr;  // texture coordinates from the untransformed vertex, else (u, v)
  float u = 0, v = 0;
  uint32_t inner = 0, outer = 0;
  float z = 0;
  const float* source = nullptr;   // untransformed vertices
  const float* offsets = nullptr;  // fringe offsets
  float fringeWidth = 1;
};

// Writes slot k of the batch from vertex i of the scratch buffer given. The layout chosen by the
// textured flag must match the format that request asked for.
void put(const Emitter& e, void* base, int k, const float* pos, size_t i, bool outerVertex) {
  const float x = pos[2 * i], y = pos[2 * i + 1];
  const uint32_t colour = outerVertex ? e.outer : e.inner;
  if (!e.textured) {
    static_cast<Vertex_PosColour*>(base)[k] = {x, y, e.z, colour};
    return;
  }
  float u = e.u, v = e.v;
  if (e.uvMatrix != nullptr) {
    // Fill matrices work in the shape's own units, so the untransformed vertex is used. An outer
    // vertex is moved by the same offset as in transform, which lets the texture run on across the
    // fringe instead of stretching.
    float sx = e.source[2 * i], sy = e.source[2 * i + 1];
    if (outerVertex) {
      sx += e.offsets[2 * i] * e.fringeWidth;
      sy += e.offsets[2 * i + 1] * e.fringeWidth;
    }
    apply(e.uvMatrix, sx, sy, &u, &v);
  }
  static_cast<Vertex_TexColourPos*>(base)[k] = {u, v, colour, x, y, e.z};
}

// The vertex format follows the same flag that put tests; changing one without the other would
// write vertices of the wrong layout.
void* request(const Emitter& e, int count) {
  return AllocVerts(PR_TRIANGLELIST, e.texture, e.textured ? VF_TEX_COLOUR_POS : VF_POS_COLOUR, count);
}

// Each edge (A, B) gives (A, B, A') and (A', B, B').
void emitFringe(const Emitter& e, const uint16_t* edges, size_t count) {
  // Split into requests that fit one batch: 6000 edges go out as 2730, 2730 and 540.
  for (size_t start = 0; start < count; start += kEdgesPerRequest) {
    const int n = int(std::min<size_t>(count - start, kEdgesPerRequest));
    void* v = request(e, n * 6);
    // Without vertex memory the rest of the part is dropped; requests already filled stay.
    if (v == nullptr) return;
    for (int k = 0; k < n; ++k) {
      // Edges are index pairs, so edge number start + k sits at twice that position.
      const size_t a = edges[2 * (start + size_t(k))], b = edges[2 * (start + size_t(k)) + 1];
      put(e, v, 6 * k + 0, s_inner, a, false);
      put(e, v, 6 * k + 1, s_inner, b, false);
      put(e, v, 6 * k + 2, s_outer, a, true);
      put(e, v, 6 * k + 3, s_outer, a, true);
      put(e, v, 6 * k + 4, s_inner, b, false);
      put(e, v, 6 * k + 5, s_outer, b, true);
    }
  }
}

void emitTriangles(const Emitter& e, const uint16_t* tris, size_t count) {
  // Each triangle owns its three vertices, so a list can be cut between any two triangles: 12000
  // go out as 5461, 5461 and 1078.
  for (size_t start = 0; start < count; start += kTrianglesPerRequest) {
    const int n = int(std::min<size_t>(count - start, kTrianglesPerRequest));
    void* v = request(e, n * 3);
    if (v == nullptr) return;
    for (int k = 0; k < n * 3; ++k) put(e, v, k, s_inner, tris[3 * start + size_t(k)], false);
  }
}

// Transforms vertices (and, with fringes, the outer ones) into the scratch
// buffers; false when there are more than they hold.
bool transform(const ItemParams& p, const std::vector<float>& verts, const std::vector<float>& offsets,
               bool fringes, const char* tooMany, const char* tooManyAA) {
  // Vertices are x, y pairs, so the count is half the floats. It is tested before the first write
  // because the scratch buffers have a fixed size.
  const size_t n = verts.size() / 2;
  if (n > kVectorMaxPartVertices) {
    g_OutputConsole->Output("%s\n", tooMany);
    return false;
  }
  for (size_t i = 0; i < n; ++i) apply(p.matrix, verts[2 * i], verts[2 * i + 1], &s_inner[2 * i], &s_inner[2 * i + 1]);
  if (!fringes) return true;
  if (offsets.size() / 2 > kVectorMaxPartVertices) {
    g_OutputConsole->Output("%s\n", tooManyAA);
    return false;
  }
  // Fringe edges index vertices that have both a position and an offset.
  const size_t m = std::min(offsets.size() / 2, n);
  const float* t = p.matrix;
  for (size_t i = 0; i < m; ++i) {
    // An offset is a direction, so it goes through the scale and rotation terms but not the
    // translation. With a fringe width of 2, offset (1, 0) and a horizontal scale of 3, the outer
    // vertex lies 6 to the right of the inner one.
    const float ox = offsets[2 * i] * p.fringeWidth, oy = offsets[2 * i + 1] * p.fringeWidth;
    s_outer[2 * i] = s_inner[2 * i] + ox * t[0] + oy * t[4];
    s_outer[2 * i + 1] = s_inner[2 * i + 1] + ox * t[1] + oy * t[5];
  }
  return true;
}

Texture* whiteTexture() { return GR_Texture_Get(GR_WhiteTexture_Id()); }

// The fallback of 1 keeps the divisions by texture size defined when there is no texture or its
// size is not positive.
float textureWidth(const Texture* t) { return t != nullptr && t->width > 0 ? float(t->width) : 1.0f; }
float textureHeight(const Texture* t) { return t != nullptr && t->height > 0 ? float(t->height) : 1.0f; }

// Changes sampler 0 for whatever is drawn next; Vector_Draw and Vector_DrawShape read both states
// beforehand and put them back.
void setAddressing(uint32_t mode) {
  GPUState::SetSamplerState(0, SS_ADDRESSU, mode);
  GPUState::SetSamplerState(0, SS_ADDRESSV, mode);
}

// The texture and texture matrix of a gradient or bitmap fill; false when
// the fill has nothing to draw with.
bool texturedFill(CSprite& sprite, const VectorData& d, const VectorFill& f, float* uv, Texture** texture) {
  // drawFill calls this for kinds 2 and 3 only, so whatever is not a gradient below is a bitmap.
  // The addressing is set once nothing can fail any more.
  float m[16], g[16], s[16], t[16];
  if (f.kind == 2) {
    fromAffine(f.gradient.matrix, m);
    gradientMatrix(g);
    Matrix_Multiply(uv, m, g);
    // A gradient either has a texture of its own, where 0..1 spans the whole image, or sits in a
    // rectangle of a texture page and needs the mapping below.
    if (f.gradient.pageEntry < 0) {
      *texture = f.gradient.texture >= 0 ? GR_Texture_Get(f.gradient.texture) : nullptr;
    } else {
      const TPageEntry* e = sprite.PageEntry(f.gradient.pageEntry);
      *texture = e != nullptr ? GR_Texture_Get(e->texture) : nullptr;
      // A null page entry also leaves the texture null, so this one test protects the reads of the
      // entry below.
      if (*texture == nullptr) return false;
      const float tw = textureWidth(*texture), th = textureHeight(*texture);
      // Squeezes 0..1 into the entry's rectangle. For a source 256 wide at x = 512 on a page of
      // 1024, 0 maps to 0.5 and 1 to (512 + 255) / 1024, about 0.749; the minus one keeps the end
      // inside the rectangle, off the neighbouring image.
      scaling(s, float(e->sourceWidth - 1) / tw, float(e->sourceHeight - 1) / th);
      translation(t, float(e->sourceX) / tw, float(e->sourceY) / th);
      Matrix_Multiply(uv, uv, s);
      Matrix_Multiply(uv, uv, t);
    }
    if (*texture == nullptr) return false;
    setAddressing(1);
    return true;
  }
  if (f.bitmapItem < 0 || size_t(f.bitmapItem) >= d.items.size()) return false;
  const VectorItem& item = d.items[size_t(f.bitmapItem)];
  fromAffine(f.matrix, m);
  if (item.pageEntry >= 0) {
    const TPageEntry* e = sprite.PageEntry(item.pageEntry);
    *texture = e != nullptr ? GR_Texture_Get(e->texture) : nullptr;
    // The bounding size is a divisor below, so zero is refused.
    if (*texture == nullptr || e->boundingWidth == 0 || e->boundingHeight == 0) return false;
    // The page may hold the bitmap at another size than the one the fill matrix was made for. With
    // 50 source texels for a bounding width of 100, rx is 0.5; a sourceX of 20 is then shifted in
    // as 40, and (x + 40) * 0.5 gives 0.5 x + 20 texels.
    const float rx = float(e->sourceWidth) / float(e->boundingWidth);
    const float ry = float(e->sourceHeight) / float(e->boundingHeight);
    translation(t, float(e->sourceX) / rx, float(e->sourceY) / ry);
    scaling(s, rx / textureWidth(*texture), ry / textureHeight(*texture));
    Matrix_Multiply(uv, m, t);
    Matrix_Multiply(uv, uv, s);
  } else {
    *texture = item.texture >= 0 ? GR_Texture_Get(item.texture) : nullptr;
    // The slot's image size is used rather than that of the back-end texture, so that one full
    // bitmap width maps to exactly 1.
    const TextureEntry* entry = item.texture >= 0 ? GR_Texture_Entry(item.texture) : nullptr;
    if (*texture == nullptr || entry == nullptr || entry->width <= 0 || entry->height <= 0) return false;
    scaling(s, 1.0f / float(entry->width), 1.0f / float(entry->height));
    Matrix_Multiply(uv, m, s);
  }
  setAddressing(f.bitmapFillKind == 0 || f.bitmapFillKind == 2 ? 0 : 1);
  return true;
}

void drawFill(CSprite& sprite, const VectorData& d, const ItemParams& p, const VectorSubshape& sub,
              const VectorPart& part, bool fringes) {
  // Expects the scratch buffers to hold this very part, so transform must have succeeded for it
  // just before.
  const VectorFill& f = sub.fills[size_t(part.fill)];
  Emitter e;
  e.z = GR_Hook_CurrentDepth();
  e.source = part.vertices.data();
  e.offsets = part.fillFringeOffsets.data();
  e.fringeWidth = p.fringeWidth;
  // Declared at this level because the Emitter points at it until the last triangle is out.
  float uv[16];
  if (f.kind == 1) {
    e.textured = p.textured;
    // With a shader set, every vertex of a solid fill carries the same u and v, so the colour
    // comes from the vertex and the texture is sampled at one point.
    e.texture = p.textured ? p.texture : whiteTexture();
    e.u = p.u;
    e.v = p.v;
    fillColours(p, f.colour, false, &e.inner, &e.outer);
  } else if (f.kind == 2 || f.kind == 3) {
    if (!texturedFill(sprite, d, f, uv, &e.texture)) return;
    e.textured = true;
    e.uvMatrix = uv;
    fillColours(p, 0, true, &e.inner, &e.outer);
  } else {
    return;
  }
  // The fringe goes out before the body and shares the inner vertices of its edges, which leaves
  // no gap between the two.
  if (fringes) emitFringe(e, part.fillFringeEdges.data(), part.fillFringeEdges.size() / 2);
  emitTriangles(e, part.triangles.data(), part.triangles.size() / 3);
}

// One shape with its fills, lines and fringes; other kinds draw nothing.
void drawItem(CSprite& sprite, const VectorData& d, const VectorItem& item, const ItemParams& p) {
  if (item.kind != 1) return;
  for (const VectorSubshape& sub : item.subshapes) {
    for (const VectorPart& part : sub.parts) {
      // A part can carry a fill, a line or both; a negative index means it has none.
      const bool hasFill = part.fill >= 0 && !part.triangles.empty();
      const bool hasLine = part.line >= 0 && !part.lineTriangles.empty();
      // Both sets are checked before anything is drawn, so a part too large
      // to transform whole is skipped whole (no index reaches past the buffers).
      const size_t lineVerts = part.lineVertices.size() / 2, lineOffsets = part.lineFringeOffsets.size() / 2;
      if (hasLine && (lineVerts > kVectorMaxPartVertices || (p.antiAlias && lineOffsets > kVectorMaxPartVertices))) {
        g_OutputConsole->Output("%s\n", lineVerts > kVectorMaxPartVertices ? "SWF subshape has too many verts!!"
                                                                            : "SWF subshape has too many aa verts!!");
        continue;
      }
      if (hasFill) {
        const bool fringes = p.antiAlias && !part.fillFringeOffsets.empty();
        // When this fails, the part's line is skipped as well.
        if (!transform(p, part.vertices, part.fillFringeOffsets, fringes, "SWF subshape has too many verts!!",
                       "SWF subshape has too many aa verts!!")) {
          continue;
        }
        drawFill(sprite, d, p, sub, part, fringes);
      }
      if (hasLine) {
        const bool fringes = p.antiAlias && !part.lineFringeOffsets.empty();
        // Cannot fail, because both limits were tested above; that is why the result is ignored
        // and the messages are empty. It overwrites the fill's vertices, so drawFill has to be
        // finished by now.
        transform(p, part.lineVertices, part.lineFringeOffsets, fringes, "", "");
        Emitter e;
        e.z = GR_Hook_CurrentDepth();
        e.textured = p.textured;
        e.texture = p.textured ? p.texture : whiteTexture();
        e.u = p.u;
        e.v = p.v;
        fillColours(p, sub.lines[size_t(part.line)], false, &e.inner, &e.outer);
        if (fringes) emitFringe(e, part.lineFringeEdges.data(), part.lineFringeEdges.size() / 2);
        emitTriangles(e, part.lineTriangles.data(), part.lineTriangles.size() / 3);
      }
    }
  }
}

// The hook may not be installed, which counts as no shader; so does a negative id.
bool shaderSet() { return g_RenderHooks.shaderGetCurrent != nullptr && g_RenderHooks.shaderGetCurrent() >= 0; }

// 1 without anti-aliasing; with it, one screen pixel in the shape's units
// (from the larger of the unit vectors mapped to the viewport) times the level.
float fringeWidth(const float* transformMatrix, bool antiAlias) {
  if (!antiAlias) return 1.0f;
  float world[16], view[16], projection[16], wvp[16];
  GR_D3D_GetMatrix(MATRIX_WORLD, world);
  GR_D3D_GetMatrix(MATRIX_VIEW, view);
  GR_D3D_GetMatrix(MATRIX_PROJECTION, projection);
  Matrix_Multiply(wvp, world, view);
  Matrix_Multiply(wvp, wvp, projection);
  int vx = 0, vy = 0, vw = 0, vh = 0;
  GR_GetViewport(&vx, &vy, &vw, &vh);
  const float z = GR_Hook_CurrentDepth();
  float sx[3], sy[3];
  const float pts[3][2] = {{0, 0}, {1, 0}, {0, 1}};
  for (int i = 0; i < 3; ++i) {
    float x, y;
    // The origin and the two unit vectors are projected, so the differences below measure how far
    // one shape unit reaches on screen.
    apply(transformMatrix, pts[i][0], pts[i][1], &x, &y);
    const float cx = x * wvp[0] + y * wvp[4] + z * wvp[8] + wvp[12];
    const float cy = x * wvp[1] + y * wvp[5] + z * wvp[9] + wvp[13];
    const float cw = x * wvp[3] + y * wvp[7] + z * wvp[11] + wvp[15];
    // A zero w would make the divisions below undefined.
    const float w = cw != 0.0f ? cw : 1.0f;
    sx[i] = cx / w * float(vw);
    sy[i] = cy / w * float(vh);
  }
  const float kx = std::hypot(sx[1] - sx[0], sy[1] - sy[0]);
  const float ky = std::hypot(sx[2] - sx[0], sy[2] - sy[0]);
  const float k = std::max(kx, ky);
  // Clip space is 2 wide across the viewport, so k is twice the length in pixels and is halved
  // again. A unit covering 0.05 pixels gives k = 0.1 and a width of 20 units, times the level. A
  // shape scaled to nothing gives k = 0 and takes 1 instead of dividing by it.
  return (k == 0.0f ? 1.0f : 1.0f / (k * 0.5f)) * g_SwfAntiAliasLevel;
}

// The fixed texture of textured drawing: the sprite's first page entry.
void fixedTexture(CSprite& sprite, ItemParams* p) {
  // Stays false when no shader is set or the sprite has no page texture; solid colours then go out
  // as untextured vertices.
  p->textured = false;
  if (!shaderSet()) return;
  const TPageEntry* e = sprite.PageEntry(0);
  Texture* t = e != nullptr ? GR_Texture_Get(e->texture) : nullptr;
  if (t == nullptr) return;
  p->textured = true;
  p->texture = t;
  // The corner of the entry's rectangle as a fraction of the page: sourceX 512 on a page 1024 wide
  // gives 0.5.
  p->u = float(e->sourceX) / textureWidth(t);
  p->v = float(e->sourceY) / textureHeight(t);
}

// The colour-write and depth-write states the clip passes put back.
struct SavedStates {
  uint32_t colourWrite = 0, depthWrite = 0;
};

// The order is relied on elsewhere: entries 4 and 5 are read as the colour-write and depth-write
// states.
constexpr int kSavedRenderStates[6] = {RS_STENCILREF, RS_STENCILENABLE, RS_STENCILFUNC,
                                       RS_STENCILPASS, RS_COLORWRITEENABLE, RS_ZWRITEENABLE};

// Callers pass 7 to put a mask in and 8 to take it out. Colour and depth writes are off, so the
// mask's shape leaves no mark except in the stencil.
void writeMaskPass(uint32_t passOp) {
  GPUState::SetRenderState(RS_STENCILENABLE, 1);
  GPUState::SetRenderState(RS_STENCILFUNC, 8);
  GPUState::SetRenderState(RS_STENCILPASS, passOp);
  GPUState::SetRenderState(RS_COLORWRITEENABLE, 0);
  GPUState::SetRenderState(RS_ZWRITEENABLE, 0);
}

// The reference is the number of masks in force after the change. The stencil enable is not
// touched, so this has to follow a writeMaskPass, which turns it on.
void clipPass(uint32_t reference, const SavedStates& saved) {
  GPUState::SetRenderState(RS_STENCILREF, reference);
  GPUState::SetRenderState(RS_STENCILFUNC, 3);
  GPUState::SetRenderState(RS_STENCILPASS, 1);
  GPUState::SetRenderState(RS_COLORWRITEENABLE, saved.colourWrite);
  GPUState::SetRenderState(RS_ZWRITEENABLE, saved.depthWrite);
}

ItemParams entryParams(CSprite& sprite, const VectorDisplayEntry& e, const float* place, const Tints& tints,
                       bool antiAlias) {
  ItemParams p;
  float m[16];
  fromAffine(e.matrix, m);
  // Vectors are rows, so the entry's own matrix applies first and the sprite's placement second.
  // The fringe width is measured from the product and must come after it.
  Matrix_Multiply(p.matrix, m, place);
  p.antiAlias = antiAlias;
  p.fringeWidth = fringeWidth(p.matrix, antiAlias);
  p.tints = tints;
  std::copy(e.multipliers, e.multipliers + 4, p.multipliers);
  std::copy(e.additions, e.additions + 4, p.additions);
  std::copy(e.fringeAdditions, e.fringeAdditions + 4, p.fringeAdditions);
  fixedTexture(sprite, &p);
  return p;
}

void drawEntry(CSprite& sprite, const VectorData& d, const VectorDisplayEntry& e, const float* place,
               const Tints& tints, bool antiAlias) {
  // A mask skipped here is still counted by Vector_Draw, and so in the stencil reference.
  if (e.visible == 0 || e.item >= d.items.size()) return;
  drawItem(sprite, d, d.items[e.item], entryParams(sprite, e, place, tints, antiAlias));
}

// The pending draw_shape masks.
struct PendingMask {
  // The data, the sprite and the texture in the parameters are borrowed and stay in use across
  // calls until the mask is taken out.
  const VectorData* data = nullptr;
  CSprite* sprite = nullptr;
  size_t item = 0;
  uint32_t depth = 0, clipDepth = 0;
  ItemParams params;
};
// The first s_pendingCount slots are in use, in the order the masks were put in.
PendingMask s_pending[kVectorMaxPendingMasks];
int s_pendingCount = 0;
uint32_t s_shapeSaved[6] = {};
bool s_shapeSavedSet = false;  // a shape drawn before any -1 restores the states it found

void saveShapeStates() {
  for (int i = 0; i < 6; ++i) s_shapeSaved[i] = GPUState::GetRenderState(kSavedRenderStates[i]);
  s_shapeSavedSet = true;
}

}  // namespace

// Must run before the data is freed, since a later draw_shape would redraw the mask through its
// pointer. The remaining masks close up and keep their order.
void Vector_ForgetPendingMasks(const VectorData* data) {
  int kept = 0;
  for (int i = 0; i < s_pendingCount; ++i)
    if (s_pending[i].data != data) s_pending[kept++] = s_pending[i];
  s_pendingCount = kept;
}

// With duplicate ids the first one wins. The pointer is into the items vector and lasts only as
// long as that stays unchanged.
const VectorItem* Vector_FindItem(const VectorData& d, uint32_t id) {
  for (const VectorItem& item : d.items)
    if (item.id == id) return &item;
  return nullptr;
}

void Vector_Draw(CSprite& sprite, int frame, float xo, float yo, float x, float y, float xscale, float yscale,
                 float angleDeg, uint32_t colour, float alpha) {
  auto* d = static_cast<const VectorData*>(sprite.vectorData);
  if (d == nullptr || d->frames.empty()) return;
  // All states are read before the first one is changed, so the caller gets back exactly what it
  // had.
  const uint32_t samplerU = GPUState::GetSamplerState(0, SS_ADDRESSU);
  const uint32_t samplerV = GPUState::GetSamplerState(0, SS_ADDRESSV);
  uint32_t saved[6];
  for (int i = 0; i < 6; ++i) saved[i] = GPUState::GetRenderState(kSavedRenderStates[i]);
  const SavedStates writes{saved[4], saved[5]};

  const int count = int(d->frames.size());
  // The remainder keeps the sign of the frame: with 10 frames, 23 gives 3, while -1 gives -1 and
  // becomes 9.
  int f = frame % count;
  if (f < 0) f += count;
  const VectorFrame& fr = d->frames[size_t(f)];
  const Tints tints = tintsOf(colour, alpha);
  float place[16];
  placement(place, xo, yo, x, y, xscale, yscale, angleDeg);

  // Masks in force, as pointers into the frame's entries; the frame must not change while it is
  // drawn.
  std::vector<const VectorDisplayEntry*> masks;
  for (const VectorDisplayEntry& e : fr.entries) {
    // Before an entry is drawn, each mask whose clip depth lies below it is taken out. A mask with
    // clip depth 3 still clips entries at depths 2 and 3 and goes when the entry at depth 4
    // arrives.
    while (!masks.empty()) {
      auto it = std::find_if(masks.begin(), masks.end(),
                             [&](const VectorDisplayEntry* m) { return m->clipDepth < e.depth; });
      if (it == masks.end()) break;
      writeMaskPass(8);
      // Drawn without fringes, as it was when put in, so that both passes cover the same triangles
      // and cancel out.
      drawEntry(sprite, *d, **it, place, tints, false);
      masks.erase(it);
      clipPass(uint32_t(masks.size()), writes);
    }
    const bool isMask = e.clipDepth > 0;
    if (isMask) {
      // Added before its own drawing, so the first mask leaves a reference of 1 for what follows.
      masks.push_back(&e);
      writeMaskPass(7);
    } else if (masks.empty()) {
      GPUState::SetRenderState(RS_STENCILENABLE, 0);
    }
    drawEntry(sprite, *d, e, place, tints, g_SwfAntiAlias && !isMask);
    if (isMask) clipPass(uint32_t(masks.size()), writes);
  }
  // Masks that reach past the last entry are still in the stencil; taking them out keeps them from
  // affecting later drawing.
  for (const VectorDisplayEntry* m : masks) {
    writeMaskPass(8);
    drawEntry(sprite, *d, *m, place, tints, false);
  }
  for (int i = 0; i < 6; ++i) GPUState::SetRenderState(kSavedRenderStates[i], saved[i]);
  GPUState::SetSamplerState(0, SS_ADDRESSU, samplerU);
  GPUState::SetSamplerState(0, SS_ADDRESSV, samplerV);
}

void Vector_DrawShape(CSprite& sprite, int shapeId, int depth, int clipDepth, float x, float y, float xscale,
                      float yscale, float angleDeg, uint32_t colour1, uint32_t colour2, float alpha) {
  auto* d = static_cast<const VectorData*>(sprite.vectorData);
  // Shape -1 records the current states and draws nothing. Without it the first shape ever drawn
  // records them, and that record then serves until the next -1, because the flag is not cleared.
  if (shapeId == -1 || !s_shapeSavedSet) saveShapeStates();
  if (shapeId == -1) return;
  const uint32_t samplerU = GPUState::GetSamplerState(0, SS_ADDRESSU);
  const uint32_t samplerV = GPUState::GetSamplerState(0, SS_ADDRESSV);
  const SavedStates writes{s_shapeSaved[4], s_shapeSaved[5]};
  // Ends a sequence: the pending masks are redrawn to leave the stencil and the recorded states
  // return. Each mask carries its own sprite and data, so the sprite passed here need not be a
  // vector sprite.
  if (shapeId == -2) {
    if (s_pendingCount > 0) {
      writeMaskPass(8);
      for (int i = 0; i < s_pendingCount; ++i) {
        const PendingMask& m = s_pending[i];
        drawItem(*m.sprite, *m.data, m.data->items[m.item], m.params);
      }
    }
    s_pendingCount = 0;
    for (int i = 0; i < 6; ++i) GPUState::SetRenderState(kSavedRenderStates[i], s_shapeSaved[i]);
  } else if (d != nullptr) {
    const VectorItem* item = Vector_FindItem(*d, uint32_t(shapeId));
    if (item != nullptr) {
      ItemParams p;
      // No origin is given, so the shape's own zero point lands on (x, y).
      placement(p.matrix, 0, 0, x, y, xscale, yscale, angleDeg);
      p.tints = tintsOf(colour1, alpha);
      const uint32_t add = GR_MakeColourAlpha(colour2, alpha);
      for (int i = 0; i < 4; ++i) {
        // The second colour is added after tinting. A full channel with full tint gives 255 * 255
        // >> 8 = 254, then 254 * 255 >> 8 = 253, and the addition goes on top before clamping.
        p.multipliers[i] = 255;
        p.additions[i] = channel(add, i);
      }
      p.fringeAdditions[0] = channel(add, 0);
      p.fringeAdditions[1] = channel(add, 1);
      p.fringeAdditions[2] = channel(add, 3);
      p.fringeAdditions[3] = 0;
      // Pending masks below the new depth are taken out first.
      for (int i = 0; i < s_pendingCount;) {
        if (s_pending[i].clipDepth >= uint32_t(depth)) {
          ++i;
          continue;
        }
        writeMaskPass(8);
        const PendingMask m = s_pending[i];
        drawItem(*m.sprite, *m.data, m.data->items[m.item], m.params);
        // The later masks move down one slot, so i is not advanced and the next pass tests the
        // mask that slid into it.
        std::copy(s_pending + i + 1, s_pending + s_pendingCount, s_pending + i);
        --s_pendingCount;
        clipPass(uint32_t(s_pendingCount), writes);
      }
      const bool isMask = clipDepth >= 1;
      p.antiAlias = g_SwfAntiAlias && !isMask;
      // Needs the finished matrix and the anti-aliasing choice, so it follows both.
      p.fringeWidth = fringeWidth(p.matrix, p.antiAlias);
      fixedTexture(sprite, &p);
      bool drawn = true;
      if (isMask) {
        if (s_pendingCount >= kVectorMaxPendingMasks) {
          // Written as a mask it could never be taken out again.
          g_OutputConsole->Output("draw_shape: more than %d pending masks, shape %d not used as a mask\n",
                                  kVectorMaxPendingMasks, shapeId);
          drawn = false;
        } else {
          // The full parameters are copied so that the mask can be redrawn at the same place
          // later, whatever the next calls pass.
          PendingMask& m = s_pending[s_pendingCount++];
          m.data = d;
          m.sprite = &sprite;
          // Found by pointer difference, which works because Vector_FindItem returns an element of
          // this same vector.
          m.item = size_t(item - d->items.data());
          m.depth = uint32_t(depth);
          m.clipDepth = uint32_t(clipDepth);
          m.params = p;
          writeMaskPass(7);
        }
      } else if (s_pendingCount == 0) {
        GPUState::SetRenderState(RS_STENCILENABLE, 0);
      }
      if (drawn) drawItem(sprite, *d, *item, p);
      if (isMask && drawn) clipPass(uint32_t(s_pendingCount), writes);
    }
  }
  // Only the sampler goes back here. The stencil and write states stay as they are, so that the
  // next shapes are clipped by the pending masks until -2.
  GPUState::SetSamplerState(0, SS_ADDRESSU, samplerU);
  GPUState::SetSamplerState(0, SS_ADDRESSV, samplerV);
}

bool Vector_PointInTriangle(const float* a, const float* b, const float* c, float px, float py) {
  const float acx = c[0] - a[0], acy = c[1] - a[1];
  const float abx = b[0] - a[0], aby = b[1] - a[1];
  const float apx = px - a[0], apy = py - a[1];
  const float acac = acx * acx + acy * acy, acab = acx * abx + acy * aby, acap = acx * apx + acy * apy;
  const float abab = abx * abx + aby * aby, abap = abx * apx + aby * apy;
  const float den = acac * abab - acab * acab;
  // Solves p = a + u (c - a) + w (b - a). For a = (0, 0), b = (4, 0), c = (0, 4) and p = (1, 1),
  // den is 256 and both u and w are 64 / 256 = 0.25, so p is inside.
  const float u = (abab * acap - acab * abap) / den;
  const float w = (acac * abap - acab * acap) / den;
  // Edges through a count as inside, the edge from b to c does not: (2, 2) in the same triangle
  // gives a sum of 1. A triangle without area makes den 0, and the infinities or NaNs that follow
  // fail these tests.
  return u >= 0.0f && w >= 0.0f && u + w < 1.0f;
}

bool Vector_PointInShape(const CSprite& sprite, int shapeId, float x, float y, float angleDeg, float xscale,
                         float yscale, float px, float py) {
  auto* d = static_cast<const VectorData*>(sprite.vectorData);
  if (d == nullptr) return false;
  const VectorItem* item = Vector_FindItem(*d, uint32_t(shapeId));
  if (item == nullptr || item->kind != 1) return false;
  float place[16];
  // The same placement as in Vector_DrawShape, so the point is compared in the coordinates the
  // shape is drawn with, before any world or view matrix.
  placement(place, 0, 0, x, y, xscale, yscale, angleDeg);
  for (const VectorSubshape& sub : item->subshapes)
    for (const VectorPart& part : sub.parts) {
      // Only filled areas count; a point on a line alone is not inside.
      if (part.fill < 0 || part.triangles.empty()) continue;
      const size_t n = part.vertices.size() / 2;
      if (n > kVectorMaxPartVertices) continue;  // its 16-bit indexes cannot reach every vertex
      for (size_t i = 0; i < n; ++i)
        apply(place, part.vertices[2 * i], part.vertices[2 * i + 1], &s_inner[2 * i], &s_inner[2 * i + 1]);
      // Testing t + 2 leaves out an incomplete triangle at the end of the list.
      for (size_t t = 0; t + 2 < part.triangles.size(); t += 3)
        if (Vector_PointInTriangle(&s_inner[2 * part.triangles[t]], &s_inner[2 * part.triangles[t + 1]],
                                   &s_inner[2 * part.triangles[t + 2]], px, py)) {
          return true;
        }
    }
  return false;
}
