// What byte buffers need of the graphics and renderer libraries, which sit
// above this one: surfaces by id and the pixels of their textures. Graphics
// installs its routines at start-up; until then no surface exists.
#pragma once
#include <cstdint>

struct BufferSurfaceServices {
  bool (*surfaceExists)(int32_t surfaceId);
  int32_t (*surfaceGetWidth)(int32_t surfaceId);
  int32_t (*surfaceGetHeight)(int32_t surfaceId);
  // The renderer's texture of the surface, null when it has none.
  void* (*surfaceTexture)(int32_t surfaceId);
  // A new zero-filled MemAlloc block of width x height x 4 bytes holding the
  // clipped rectangle as RGBA rows (the caller frees it with MemFree); null
  // when the clipped rectangle is empty.
  uint32_t* (*readTexturePixels)(void* texture, int32_t x, int32_t y, int32_t width, int32_t height);
  // Uploads width x height RGBA pixels, rows packed, into the clipped rectangle.
  void (*writeTexturePixels)(const uint32_t* pixels, void* texture, int32_t x, int32_t y, int32_t width,
                             int32_t height);
};

// Installs `services` (copied); null restores the defaults.
void Buffer_InstallSurfaceServices(const BufferSurfaceServices* services);
const BufferSurfaceServices& Buffer_SurfaceServices();

// What the buffer built-ins read of a vertex buffer (the vertex-buffer module
// installs the lookup).
struct BufferVertexSource {
  const uint8_t* bytes;  // the vertex bytes, vertexCount x vertex size of them
  int32_t vertexCount;
  bool frozen;
  bool hasFormat;        // the vertex buffer names a format
  uint32_t formatId;
};

struct BufferVertexServices {
  // Fills out for a live vertex buffer id; false when there is none.
  bool (*lookup)(int32_t vertexBufferId, BufferVertexSource* out);
  // Bytes per vertex of a format, -1 when no format has the id.
  int32_t (*formatVertexSize)(uint32_t formatId);
};

// Installs `services` (copied); null restores the defaults (no vertex buffers).
void Buffer_InstallVertexServices(const BufferVertexServices* services);
const BufferVertexServices& Buffer_VertexServices();
