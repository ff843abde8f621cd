// Legacy 3D primitives: vertices gathered one at a time into one fixed
// buffer of 1000 lit vertices and submitted at the primitive's end, to the
// vertex batch or, while a model records, to the current recorder; longer
// primitives are split without losing continuity. The six shapes (block,
// cylinder, cone, ellipsoid, wall, floor) tessellate into such primitives.
//
// Texture values are -1 (none), a texture id in use, or a live page-entry
// handle, whose texture coordinates are mapped into the frame on its page.
// Any other value draws untextured.
#pragma once
#include <cstdint>

constexpr int GR_3D_MaxPrimitiveVertices = 1000;

// Colour of a vertex given its own colour (0xBBGGRR) and alpha: bit 0 of red
// is set so that it never equals a draw-colour vertex (those have it clear).
uint32_t GR_3D_OwnColour(int32_t colour, float alpha);

// A kind outside 1-6 takes no vertices and submits nothing.
void GR_3D_PrimitiveBegin(int32_t kind, int64_t texture);
// Submits the gathered vertices; the count is kept.
void GR_3D_PrimitiveEnd();
void GR_3D_Vertex(float x, float y, float z);
void GR_3D_VertexColour(float x, float y, float z, int32_t colour, float alpha);
void GR_3D_VertexTexture(float x, float y, float z, float u, float v);
void GR_3D_VertexTextureColour(float x, float y, float z, float u, float v, int32_t colour, float alpha);
void GR_3D_VertexNormal(float x, float y, float z, float nx, float ny, float nz);
void GR_3D_VertexNormalColour(float x, float y, float z, float nx, float ny, float nz, int32_t colour, float alpha);
void GR_3D_VertexNormalTexture(float x, float y, float z, float nx, float ny, float nz, float u, float v);
void GR_3D_VertexNormalTextureColour(float x, float y, float z, float nx, float ny, float nz, float u, float v,
                                     int32_t colour, float alpha);
// Submits a full primitive and restarts the buffer with the vertices its
// kind needs to go on (strips and fans keep their continuity and winding).
void GR_3D_PrimitiveSplit();
// A draw-colour vertex with mapped u, v at the cursor, without the split
// (the block's 36 vertices after a begin); dropped once the buffer is full.
void GR_3D_PutVertex(float x, float y, float z, float nx, float ny, float nz, float u, float v);

// Each shape flushes the batch, turns texture repeat on while it draws and
// puts the repeat setting back. Steps are clamped to 3..128.
void GR_3D_DrawBlock(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float hrepeat,
                     float vrepeat);
void GR_3D_DrawCylinder(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture,
                        float hrepeat, float vrepeat, bool closed, int32_t steps);
void GR_3D_DrawCone(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float hrepeat,
                    float vrepeat, bool closed, int32_t steps);
void GR_3D_DrawEllipsoid(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture,
                         float hrepeat, float vrepeat, int32_t steps);
// A wall or floor of length 0 draws nothing.
void GR_3D_DrawWall(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float hrepeat,
                    float vrepeat);
void GR_3D_DrawFloor(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float hrepeat,
                     float vrepeat);

struct Texture;
struct TPageEntry;

// What a texture value names: its back-end texture (none untextured), the
// texture id, the live page entry of a handle, and the slot's generation
// (a freed id taken by another texture gets a new one).
struct GR_3D_TextureRef {
  int id = -1;
  const TPageEntry* entry = nullptr;
  Texture* texture = nullptr;
  uint32_t generation = 0;
};
GR_3D_TextureRef GR_3D_ResolveTexture(int64_t value);
