// The 3D primitive buffer, its split of long primitives, and the six shapes.
#include "graphics/d3d_primitives.h"

#include <algorithm>
#include <cmath>

#include "graphics/d3d_recorder.h"
#include "graphics/gpu_state.h"
#include "graphics/draw_settings.h"
#include "graphics/primitives.h"
#include "graphics/texture_page.h"
#include "render/texture.h"
#include "render/vertex_batch.h"

namespace {

using Vertex = Vertex_PosNormalColourTex;

// The one buffer behind all the primitives here. Begin resets the count and sets the other state,
// the vertex calls fill it and End reads it, so two primitives can't be gathered at once: a Begin
// before the End drops what was gathered.
struct PrimitiveBuffer3D {
  Vertex vertices[GR_3D_MaxPrimitiveVertices];
  int count = 0;
  int kind = 0;
  int capacity = 0;          // 0 for kinds outside 1-6: they take no vertices
  int batchTexture = -1;     // texture id or -1
  const TPageEntry* entry = nullptr;
  // Read only while entry is set; a Begin without a page entry leaves the previous sizes in place.
  float pageWidth = 1, pageHeight = 1;  // texels of the entry's page
};
PrimitiveBuffer3D s_buf;

constexpr float kPi = 3.1415927f;

// A split carries no vertices over for lists, so a full buffer must hold whole primitives: 999 is
// 333 triangles and 1000 is 500 lines. At 1000, a triangle list would lose its last vertex to the
// trim in End and the ones after it would be grouped wrongly.
int capacityOf(int kind) {
  if (kind == PR_TRIANGLELIST) return GR_3D_MaxPrimitiveVertices - 1;  // whole triangles only
  return kind >= PR_POINTLIST && kind <= PR_TRIANGLEFAN ? GR_3D_MaxPrimitiveVertices : 0;
}

// Fewest vertices that make one primitive of the kind.
int minimumOf(int kind) {
  switch (kind) {
    case PR_LINELIST:
    case PR_LINESTRIP: return 2;
    case PR_TRIANGLELIST:
    case PR_TRIANGLESTRIP:
    case PR_TRIANGLEFAN: return 3;
    default: return 1;
  }
}

// Read afresh for each vertex, so a colour set between two vertices affects only the later one.
uint32_t drawColour() { return GR_GetColour() & ~1u; }

// Turns frame coordinates into page coordinates; without a page entry they stay as they are. For a
// frame 32 texels wide at sourceX 64 on a 256-texel page, u = 0.5 becomes (16 + 64) / 256 =
// 0.3125.
void mapUV(float* u, float* v) {
  if (s_buf.entry == nullptr) return;
  *u = (float(s_buf.entry->targetWidth) * *u + float(s_buf.entry->sourceX)) / s_buf.pageWidth;
  *v = (float(s_buf.entry->targetHeight) * *v + float(s_buf.entry->sourceY)) / s_buf.pageHeight;
}

// The slot for the next vertex, or null when the kind takes none.
Vertex* nextVertex() {
  if (s_buf.capacity == 0) return nullptr;
  // The split waits until one more vertex arrives, so a strip of exactly 1000 vertices still goes
  // out whole. It leaves at most three vertices behind, so the slot taken next is free.
  if (s_buf.count >= s_buf.capacity) GR_3D_PrimitiveSplit();
  return &s_buf.vertices[s_buf.count++];
}

void put(float x, float y, float z, float nx, float ny, float nz, uint32_t colour, float u, float v) {
  if (Vertex* out = nextVertex()) *out = {x, y, z, nx, ny, nz, colour, u, v};
}

void putMapped(float x, float y, float z, float nx, float ny, float nz, uint32_t colour, float u, float v) {
  mapUV(&u, &v);
  put(x, y, z, nx, ny, nz, colour, u, v);
}

// Brackets every shape: the batch flushed, texture repeat on while it draws.
class ShapeScope {
 public:
  // The old setting is saved before the body changes it. Vertices already in the batch must be
  // flushed first, or they would be drawn with the shape's repeat setting.
  ShapeScope() : m_repeat(g_DrawSettings.repeat[0]) {
    FlushBatch();
    GR_Texture_SetRepeat(1);
  }
  ~ShapeScope() {
    // The shape's own vertices have to leave the batch while repeat is still on, so the flush
    // comes before the setting is put back.
    FlushBatch();
    GR_Texture_SetRepeat(m_repeat);
  }

 private:
  uint8_t m_repeat;
};

// Points of an ellipse inscribed in the rectangle, shared by the round shapes. The arrays hold 128
// steps plus a closing point. Radii keep their sign, so swapped corners mirror the ring.
struct Ring {
  int steps;
  float cosines[129], sines[129];
  float cx, cy, rx, ry;
  Ring(float x1, float y1, float x2, float y2, int32_t wanted) : steps(std::clamp(wanted, 3, 128)) {
    // The closing point at j = steps repeats the first position: 4 steps give the angles 0, 90,
    // 180, 270 and 360 degrees. The sides need it because the seam has u = 0 at one end and u = h
    // at the other.
    for (int j = 0; j <= steps; ++j) {
      const float a = float(j) * 2.0f * kPi / float(steps);
      cosines[j] = std::cos(a);
      sines[j] = std::sin(a);
    }
    cx = (x1 + x2) / 2;
    cy = (y1 + y2) / 2;
    rx = (x2 - x1) / 2;
    ry = (y2 - y1) / 2;
  }
  float x(int k) const { return cx + cosines[k] * rx; }
  float y(int k) const { return cy + sines[k] * ry; }
};

// A fan closing the ring at z, the centre first, then the ring points from
// k = 0 up (facing +z) or from steps down (facing -z).
void ringCap(const Ring& r, float z, int64_t texture, float nz, float v) {
  GR_3D_PrimitiveBegin(PR_TRIANGLEFAN, texture);
  GR_3D_VertexNormalTexture(r.cx, r.cy, z, 0, 0, nz, 0, v);
  for (int i = 0; i <= r.steps; ++i) {
    // Reversing the order turns the winding round, so that it agrees with the normal on either
    // cap.
    const int k = nz > 0 ? i : r.steps - i;
    GR_3D_VertexNormalTexture(r.x(k), r.y(k), z, 0, 0, nz, 0, v);
  }
  GR_3D_PrimitiveEnd();
}

// One quad of the block as two triangles c0 c1 c2, c2 c3 c0.
struct Corner {
  float x, y, z, u, v;
};
// Needs a triangle list already begun. The two triangles share the diagonal c0-c2 and the caller's
// corner order decides the winding.
void blockFace(const Corner (&c)[4], float nx, float ny, float nz) {
  for (int i : {0, 1, 2, 2, 3, 0}) GR_3D_PutVertex(c[i].x, c[i].y, c[i].z, nx, ny, nz, c[i].u, c[i].v);
}

}  // namespace

GR_3D_TextureRef GR_3D_ResolveTexture(int64_t value) {
  GR_3D_TextureRef ref;
  // The range is checked before narrowing; otherwise 4294967301 would be cut to 5 and could name
  // an unrelated texture.
  if (value == -1 || value < INT32_MIN || value > INT32_MAX) return ref;
  const int32_t v = int32_t(value);
  if (GR_Texture_Exists(v)) {
    ref.id = v;
  } else if (GR_TextureValue_IsPageHandle(v)) {
    ref.entry = GR_PageEntry_FromHandle(v);
    // The entry is already stored in ref here, so a fresh reference is returned to keep a dead
    // handle from leaving a half-filled one.
    if (ref.entry == nullptr || !GR_Texture_Exists(ref.entry->texture)) return GR_3D_TextureRef();
    ref.id = ref.entry->texture;
  } else {
    return ref;
  }
  ref.texture = GR_Texture_Get(ref.id);
  ref.generation = GR_Texture_Entry(ref.id)->generation;
  return ref;
}

// The top byte comes from alpha alone, as the mask drops the colour's own. Alpha 0.5 gives 127
// after truncation, so black at half alpha becomes 0x7F000001.
uint32_t GR_3D_OwnColour(int32_t colour, float alpha) {
  const float a = alpha >= 0.0f ? std::min(alpha, 1.0f) : 0.0f;  // NaN counts as 0
  return uint32_t(a * 255.0f) << 24 | ((uint32_t(colour) | 1u) & 0xFFFFFFu);
}

void GR_3D_PrimitiveBegin(int32_t kind, int64_t texture) {
  s_buf.count = 0;
  s_buf.kind = kind;
  s_buf.capacity = capacityOf(kind);
  const GR_3D_TextureRef ref = GR_3D_ResolveTexture(texture);
  // Kept as an id rather than a pointer, since the texture may be freed before End looks it up.
  s_buf.batchTexture = ref.id;
  s_buf.entry = ref.entry;
  if (ref.entry != nullptr && ref.texture != nullptr) {
    // A size of at least 1 keeps the division in mapUV from being by zero.
    s_buf.pageWidth = float(std::max(ref.texture->width, 1));
    s_buf.pageHeight = float(std::max(ref.texture->height, 1));
  }
}

void GR_3D_PrimitiveEnd() {
  if (s_buf.capacity == 0 || s_buf.count < minimumOf(s_buf.kind)) return;
  // Lists are joined in the batch and the recorder: only whole lines and
  // triangles go, or a stray vertex would shift every one after it.
  int count = s_buf.count;
  // With 7 vertices a line list submits 6, and with 8 a triangle list submits 6; strips and fans
  // can use any count from their minimum up.
  if (s_buf.kind == PR_LINELIST) count -= count % 2;
  if (s_buf.kind == PR_TRIANGLELIST) count -= count % 3;
  // The recorder receives no texture, only the kind and the vertices, whose coordinates are
  // already mapped to the page.
  if (GraphicsRecorder* recorder = GR_3D_GetRecorder()) {
    recorder->AddPrimitive(s_buf.kind, count, s_buf.vertices);
    return;
  }
  // Existence is tested again because the id was resolved at Begin; if it has gone since, the
  // vertices are submitted with a null texture.
  Texture* texture = GR_Texture_Exists(s_buf.batchTexture) ? GR_Texture_Get(s_buf.batchTexture) : nullptr;
  void* out = g_PrimitiveAllocVerts(s_buf.kind, texture, VF_POS_NORMAL_COLOUR_TEX, count);
  if (out != nullptr) std::copy(s_buf.vertices, s_buf.vertices + count, static_cast<Vertex*>(out));
}

// Submits what is gathered and restarts the buffer with the vertices the
// kind needs to continue: the last one of a line strip, the first and last
// of a fan, the last two of a triangle strip (the second-last twice after
// an odd count, so the next triangles keep their winding).
void GR_3D_PrimitiveSplit() {
  Vertex keep[3];
  int kept = 0;
  const int n = s_buf.count;
  if (n < 2) return;  // nothing worth submitting; the strip cases read two back
  const Vertex* v = s_buf.vertices;
  switch (s_buf.kind) {
    case PR_LINESTRIP: keep[kept++] = v[n - 1]; break;
    case PR_TRIANGLEFAN:
      keep[kept++] = v[0];
      keep[kept++] = v[n - 1];
      break;
    case PR_TRIANGLESTRIP:
      keep[kept++] = v[n - 2];
      // After 5 vertices the next triangle is (v3, v4, new) in an odd position. Restarting with
      // v3, v3, v4 makes the first triangle empty and puts that one at position 1, again odd.
      // After an even count two vertices are enough.
      if (n & 1) keep[kept++] = v[n - 2];
      keep[kept++] = v[n - 1];
      break;
    default: break;
  }
  // End reads the buffer from its start, so the kept vertices are written back only after it has
  // submitted.
  GR_3D_PrimitiveEnd();
  std::copy(keep, keep + kept, s_buf.vertices);
  s_buf.count = kept;
}

// Tests the buffer's size and not the kind's capacity, so it relies on the caller having begun a
// valid kind.
void GR_3D_PutVertex(float x, float y, float z, float nx, float ny, float nz, float u, float v) {
  if (s_buf.count >= GR_3D_MaxPrimitiveVertices) return;  // the block's 36 always fit
  mapUV(&u, &v);
  s_buf.vertices[s_buf.count++] = {x, y, z, nx, ny, nz, drawColour(), u, v};
}

// Vertices given no normal or no texture coordinates carry zeros for them, and those zero
// coordinates skip the page mapping.
void GR_3D_Vertex(float x, float y, float z) { put(x, y, z, 0, 0, 0, drawColour(), 0, 0); }
void GR_3D_VertexColour(float x, float y, float z, int32_t colour, float alpha) {
  put(x, y, z, 0, 0, 0, GR_3D_OwnColour(colour, alpha), 0, 0);
}
void GR_3D_VertexTexture(float x, float y, float z, float u, float v) {
  putMapped(x, y, z, 0, 0, 0, drawColour(), u, v);
}
void GR_3D_VertexTextureColour(float x, float y, float z, float u, float v, int32_t colour, float alpha) {
  putMapped(x, y, z, 0, 0, 0, GR_3D_OwnColour(colour, alpha), u, v);
}
void GR_3D_VertexNormal(float x, float y, float z, float nx, float ny, float nz) {
  put(x, y, z, nx, ny, nz, drawColour(), 0, 0);
}
void GR_3D_VertexNormalColour(float x, float y, float z, float nx, float ny, float nz, int32_t colour, float alpha) {
  put(x, y, z, nx, ny, nz, GR_3D_OwnColour(colour, alpha), 0, 0);
}
void GR_3D_VertexNormalTexture(float x, float y, float z, float nx, float ny, float nz, float u, float v) {
  putMapped(x, y, z, nx, ny, nz, drawColour(), u, v);
}
void GR_3D_VertexNormalTextureColour(float x, float y, float z, float nx, float ny, float nz, float u, float v,
                                     int32_t colour, float alpha) {
  putMapped(x, y, z, nx, ny, nz, GR_3D_OwnColour(colour, alpha), u, v);
}

// All six faces go into one triangle list. With x1 < x2, y1 < y2 and z1 < z2, each face's corners
// run counter-clockwise about its outward normal; swapping one pair of bounds reverses the winding
// but not the normals.
void GR_3D_DrawBlock(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float h,
                     float v) {
  ShapeScope scope;
  GR_3D_PrimitiveBegin(PR_TRIANGLELIST, texture);
  blockFace({{x1, y1, z1, 0, 0}, {x1, y2, z1, 0, v}, {x2, y2, z1, h, v}, {x2, y1, z1, h, 0}}, 0, 0, -1);
  blockFace({{x1, y1, z2, 0, 0}, {x2, y1, z2, h, 0}, {x2, y2, z2, h, v}, {x1, y2, z2, 0, v}}, 0, 0, 1);
  blockFace({{x1, y2, z1, 0, 0}, {x1, y2, z2, 0, v}, {x2, y2, z2, h, v}, {x2, y2, z1, h, 0}}, 0, 1, 0);
  blockFace({{x2, y2, z1, 0, 0}, {x2, y2, z2, 0, v}, {x2, y1, z2, h, v}, {x2, y1, z1, h, 0}}, 1, 0, 0);
  blockFace({{x2, y1, z1, 0, 0}, {x2, y1, z2, 0, v}, {x1, y1, z2, h, v}, {x1, y1, z1, h, 0}}, 0, -1, 0);
  blockFace({{x1, y1, z1, 0, 0}, {x1, y1, z2, 0, v}, {x1, y2, z2, h, v}, {x1, y2, z1, h, 0}}, -1, 0, 0);
  GR_3D_PrimitiveEnd();
}

void GR_3D_DrawCylinder(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float h,
                        float v, bool closed, int32_t steps) {
  ShapeScope scope;
  const Ring r(x1, y1, x2, y2, steps);
  if (closed) ringCap(r, z2, texture, 1, v);
  GR_3D_PrimitiveBegin(PR_TRIANGLESTRIP, texture);
  // Two vertices per ring point, at most 258, so the side never splits. The caps reuse the same
  // buffer, which is why each part ends before the next begins.
  for (int k = 0; k <= r.steps; ++k) {
    const float u = float(k) * h / float(r.steps);
    GR_3D_VertexNormalTexture(r.x(k), r.y(k), z2, r.cosines[k], r.sines[k], 0, u, v);
    GR_3D_VertexNormalTexture(r.x(k), r.y(k), z1, r.cosines[k], r.sines[k], 0, u, 0);
  }
  GR_3D_PrimitiveEnd();
  if (closed) ringCap(r, z1, texture, -1, 0);
}

void GR_3D_DrawCone(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float h, float v,
                    bool closed, int32_t steps) {
  ShapeScope scope;
  const Ring r(x1, y1, x2, y2, steps);
  GR_3D_PrimitiveBegin(PR_TRIANGLESTRIP, texture);
  for (int k = 0; k <= r.steps; ++k) {
    const float u = float(k) * h / float(r.steps);
    // The tip is repeated for every ring point so that each has its own u. Half of the strip's
    // triangles therefore have two corners at the tip and cover nothing.
    GR_3D_VertexNormalTexture(r.cx, r.cy, z2, 0, 0, 1, u, v);
    GR_3D_VertexNormalTexture(r.x(k), r.y(k), z1, r.cosines[k], r.sines[k], 0, u, 0);
  }
  GR_3D_PrimitiveEnd();
  if (closed) ringCap(r, z1, texture, -1, 0);
}

void GR_3D_DrawEllipsoid(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float h,
                         float v, int32_t steps) {
  ShapeScope scope;
  const Ring r(x1, y1, x2, y2, steps);
  const float cz = (z1 + z2) / 2, rz = (z2 - z1) / 2;
  // Half as many bands as steps, rounded up: 24 steps give 12 bands, and the minimum of 3 gives 2.
  const int bands = (r.steps + 1) / 2;
  for (int j = 0; j < bands; ++j) {
    // Angles run from the z2 pole to the z1 pole. One band's b is computed exactly as the next
    // band's a, so neighbouring bands meet without gaps.
    const float a = float(j) * kPi / float(bands), b = float(j + 1) * kPi / float(bands);
    const float sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b);
    GR_3D_PrimitiveBegin(PR_TRIANGLESTRIP, texture);
    for (int k = 0; k <= r.steps; ++k) {
      const float u = float(k) * h / float(r.steps);
      const float ck = r.cosines[k], sk = r.sines[k];
      GR_3D_VertexNormalTexture(r.cx + r.rx * sa * ck, r.cy + r.ry * sa * sk, cz + rz * ca, ck * sa, sk * sa, ca, u,
                                float(j) * v / float(bands));
      GR_3D_VertexNormalTexture(r.cx + r.rx * sb * ck, r.cy + r.ry * sb * sk, cz + rz * cb, ck * sb, sk * sb, cb, u,
                                float(j + 1) * v / float(bands));
    }
    GR_3D_PrimitiveEnd();
  }
}

void GR_3D_DrawWall(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float h, float v) {
  const float m = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
  // Leaves before the scope is made, so nothing is flushed; it also prevents a division by zero in
  // the normal.
  if (m == 0) return;
  ShapeScope scope;
  // The wall's direction turned a quarter in the xy plane: from (0, 0) to (3, 4), m is 5 and the
  // normal is (0.8, -0.6).
  const float nx = (y2 - y1) / m, ny = -(x2 - x1) / m;
  GR_3D_PrimitiveBegin(PR_TRIANGLEFAN, texture);
  GR_3D_VertexNormalTexture(x1, y1, z1, nx, ny, 0, 0, 0);
  GR_3D_VertexNormalTexture(x2, y2, z1, nx, ny, 0, h, 0);
  GR_3D_VertexNormalTexture(x2, y2, z2, nx, ny, 0, h, v);
  GR_3D_VertexNormalTexture(x1, y1, z2, nx, ny, 0, 0, v);
  GR_3D_PrimitiveEnd();
}

void GR_3D_DrawFloor(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float h,
                     float v) {
  // The floor may slope along x, so its length is measured in x and z; y plays no part. From x 0
  // to 4 and z 0 to 3 the normal is (-0.6, 0, 0.8).
  const float m = std::sqrt((x2 - x1) * (x2 - x1) + (z2 - z1) * (z2 - z1));
  if (m == 0) return;
  ShapeScope scope;
  const float nx = -(z2 - z1) / m, nz = (x2 - x1) / m;
  GR_3D_PrimitiveBegin(PR_TRIANGLEFAN, texture);
  GR_3D_VertexNormalTexture(x1, y1, z1, nx, 0, nz, 0, 0);
  GR_3D_VertexNormalTexture(x1, y2, z1, nx, 0, nz, 0, v);
  GR_3D_VertexNormalTexture(x2, y2, z2, nx, 0, nz, h, v);
  GR_3D_VertexNormalTexture(x2, y1, z2, nx, 0, nz, h, 0);
  GR_3D_PrimitiveEnd();
}
