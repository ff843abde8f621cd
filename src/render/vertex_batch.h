// The one vertex batch: drawing asks AllocVerts for room, consecutive requests
// of the same kind, texture and format are joined, and anything that changes
// what the GPU must do first draws the batch (FlushBatch).
#pragma once
#include <cstdint>

struct Texture;

// Primitive kinds shared with every caller.
enum PrimitiveKind : int {
  PR_POINTLIST = 1,
  PR_LINELIST = 2,
  PR_LINESTRIP = 3,
  PR_TRIANGLELIST = 4,
  PR_TRIANGLESTRIP = 5,
  PR_TRIANGLEFAN = 6,
};

// Built-in vertex format ids are their byte sizes; custom formats have bit 24.
constexpr uint32_t VF_POS_COLOUR = 16;
constexpr uint32_t VF_TEX_COLOUR_POS = 24;
constexpr uint32_t VF_POS_NORMAL_COLOUR_TEX = 36;
constexpr uint32_t VF_CUSTOM_BIT = 0x1000000;

// Colours are u32 with red in the lowest byte and alpha in the highest.
struct Vertex_PosColour {
  float x, y, z;
  uint32_t colour;
};
struct Vertex_TexColourPos {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
struct Vertex_PosNormalColourTex {
  float x, y, z;
  float nx, ny, nz;
  uint32_t colour;
  float u, v;
};
static_assert(sizeof(Vertex_PosColour) == 16);
static_assert(sizeof(Vertex_TexColourPos) == 24);
static_assert(sizeof(Vertex_PosNormalColourTex) == 36);

constexpr int GR_D3D_MaxBatchVertices = 16384;
constexpr uint32_t GR_D3D_MaxBatchBytes = 0x90000;

// A static vertex buffer in GPU memory (frozen vertex buffers, 3D models).
struct DeviceVertexBuffer {
  uint32_t format = 0;
  uint32_t stride = 0;
  int count = 0;
  uint32_t flags = 0;  // bit 0: mapped (see GR_D3D_VertexBufferUnlock)
  void* mappedData = nullptr;
  uint32_t buffer = 0;  // GL buffer name, 0 none
};

// Room for `count` vertices of `format` inside the batch; the caller writes
// exactly that many before the next renderer call. Never more than
// GR_D3D_MaxBatchVertices or GR_D3D_MaxBatchBytes at once.
void* AllocVerts(int kind, Texture* texture, uint32_t format, int count);
void GR_D3D_GiveBackVertices(int n);
void FlushBatch();
void GR_D3D_ResetBatch();
// Draws `count` vertices from GL buffer `buffer` at `byteOffset`.
void GR_D3D_Draw(int kind, int count, uint32_t byteOffset, uint32_t format, uint32_t buffer);
void GR_D3D_DrawCurrentBuffer(int kind, int count, uint32_t format);

bool GR_D3D_CreateVertexBuffer(DeviceVertexBuffer* vb, uint32_t format, int count, uint32_t flags);
void GR_D3D_UploadVertexBuffer(DeviceVertexBuffer* vb, const void* data, int count);
void GR_D3D_DrawVertexBuffer(int kind, int count, uint32_t byteOffset, uint32_t format, Texture* texture,
                             DeviceVertexBuffer* vb);
void GR_D3D_ReleaseVertexBuffer(DeviceVertexBuffer* vb);
void GR_D3D_VertexBufferUnlock(DeviceVertexBuffer* vb);
bool GR_D3D_VertexBufferCanDrawPrim(int kind);
bool GR_D3D_VertexBuffersSupported();
bool GR_D3D_FormatHasPositionColour(uint32_t usageMask);

bool GR_D3D_InitVertexBuffers();
void GR_D3D_ReleaseVertexBuffers();

// The batch texture stops being referenced (the texture is going away).
void GR_D3D_ForgetBatchTexture(Texture* texture);

// Per-frame counters for the debug overlay; the runner core resets them.
int GR_D3D_GetDrawCallCount();
void GR_D3D_ResetDrawCallCount();
// Of those draws, the quads that were copied texel for texel instead of drawn
// (they would have stored exactly their texture's texels over the whole
// target), and whether such copies are made (on by default; off draws them).
int GR_D3D_GetCopiedDrawCount();
void GR_D3D_SetTexelCopies(bool on);
// Point, line and triangle lists longer than `count` vertices (rounded down to
// a multiple of 6) are drawn in runs of that many; 0 draws each list whole.
// The default, 768, suits a software rasteriser's clipping; tests compare.
void GR_D3D_SetDrawRunVertices(int count);
// AllocVerts calls and the vertices they reserved, reset with the draw calls.
int GR_D3D_GetReservationCount();
int GR_D3D_GetReservedVertexCount();
void GR_D3D_ResetVertexCounters();

// Where the next flush will write: for tests and the debug overlay.
struct BatchRingInfo {
  int bufferIndex;
  uint32_t writeOffset;  // bytes into the current dynamic buffer
  int pendingKind;       // -1 none
  int pendingCount;
};
BatchRingInfo GR_D3D_GetBatchRingInfo();
