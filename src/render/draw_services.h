// Read-back and upload of texture pixels, clears, the five transform matrices,
// model drawing from static buffers, and the renderer's lights.
#pragma once
#include <cstdint>

struct Texture;
struct DeviceVertexBuffer;

enum MatrixSlot { MATRIX_VIEW = 0, MATRIX_PROJECTION = 1, MATRIX_WORLD = 2, MATRIX_WORLD_VIEW = 3,
                  MATRIX_WORLD_VIEW_PROJECTION = 4 };

// New memory of width x height pixels (MemAlloc; free with MemFree), zero
// outside the texture; none when the rectangle misses the texture.
uint32_t* GR_D3D_ReadTexturePixels(Texture* texture, int x, int y, int width, int height);
uint32_t* GR_D3D_ReadSurfacePixels(Texture* texture, int x, int y, int width, int height);
void GR_D3D_WriteTexturePixels(const uint32_t* pixels, Texture* texture, int x, int y, int width, int height);
// Flags: bit 0 colour, bit 1 depth and stencil.
void GR_D3D_Clear(uint32_t colour, float depth, int stencil, uint32_t flags);

void GR_D3D_GetMatrix(int slot, float* out16);
void GR_D3D_SetMatrix(int slot, const float* m16);
// Row-vector product out = a x b (out may alias neither).
void GR_MatrixMultiply(float* out16, const float* a16, const float* b16);

// The three lists of a recorded model; the recorder owns the buffers.
struct GR_ModelList {
  const void* vertices = nullptr;  // Vertex_PosNormalColourTex
  int count = 0;
  DeviceVertexBuffer* buffer = nullptr;
};
struct GR_ModelLists {
  GR_ModelList triangles, lines, points;
  Texture* texture = nullptr;
};
void GR_D3D_DrawModel(GR_ModelLists* model, float x, float y, float z);
void GR_D3D_ReleaseModelBuffers(GR_ModelLists* model);

struct GR_D3D_Light {
  float colour[4];
  float vector[3];
  float range;
  int32_t type;  // 0 directional, 1 point
  uint8_t enabled;
};
struct GR_D3D_LightSet {
  float ambient[4];
  GR_D3D_Light lights[8];
};
const GR_D3D_LightSet& GR_D3D_GetLights();
void GR_D3D_SetLightDirectional(uint32_t index, float dx, float dy, float dz, uint32_t colour);
void GR_D3D_SetLightPoint(uint32_t index, float x, float y, float z, float range, uint32_t colour);
void GR_D3D_EnableLight(int index, uint8_t enable);
void GR_D3D_SetAmbientColour(uint32_t colour);
int GR_D3D_GetFogMode();
