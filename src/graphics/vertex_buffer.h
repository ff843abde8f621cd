// Vertex buffers: vertex data game code builds in a vertex format, keeps and
// draws with one call, from its own data or from a device buffer once frozen.
// Ids index one table of their own, separate from every other id space.
#pragma once
#include <cstdint>

struct DeviceVertexBuffer;
struct VertexFormat;

struct VertexBuffer {
  uint8_t* data = nullptr;      // zero-filled MemAlloc block; null once frozen
  uint32_t capacity = 0;        // bytes allocated in data
  uint32_t used = 0;            // bytes of data holding vertices
  int elementCounter = 0;       // elements of the current vertex (unchecked writers)
  int elementsPerVertex = 0;    // of the format being built, or of the content
  uint32_t writtenMask = 0;     // element bits of the current vertex (checked writers)
  int32_t vertexCount = 0;      // complete vertices
  uint8_t frozen = 0;           // 1 once the data lives in the device buffer
  int64_t buildingFormat = -1;  // format id being built, -1 when not building
  int64_t contentFormat = -1;   // format id of the finished content, -1 until the first end
  VertexFormat* buildingRecord = nullptr;
  DeviceVertexBuffer* staticBuffer = nullptr;  // owned; frozen buffers only

  VertexBuffer() = default;
  VertexBuffer(const VertexBuffer&) = delete;
  VertexBuffer& operator=(const VertexBuffer&) = delete;
  ~VertexBuffer();

  // Room for one more vertex of `stride` bytes: grows the data to capacity +
  // capacity / 2 + stride when it lacks it. False (nothing changed) when
  // that growth would not fit in 32 bits.
  bool Reserve(uint32_t stride);
  // Moves the data into a device buffer; a failed device buffer leaves the
  // buffer unfrozen with its data.
  void Freeze();
};

// A new buffer of `capacity` bytes in the lowest free slot; its id.
int32_t VertexBuffer_Create(uint32_t capacity);
// The buffer of an id, null for an id outside the table or a free slot.
VertexBuffer* VertexBuffer_Get(int64_t id);
// Destroys the buffer of a live id; the slot becomes free.
void VertexBuffer_Delete(int32_t id);
// vertex_begin and vertex_end: false after the run-time error.
bool VertexBuffer_Begin(int64_t id, int64_t format);
bool VertexBuffer_End(int64_t id);
// The end of a game: every buffer is destroyed and the table emptied.
void VertexBuffer_DeleteAll();
// Graphics shutdown: every frozen buffer's device buffer is released.
void VertexBuffer_ReleaseAllDeviceBuffers();

// The draw of vertex_submit once its arguments are known good: the kind is
// 1-6 (not 6 for a frozen buffer) and the content format is set.
// `textureValue` is -1, a texture id in use or a page-entry handle; any
// other value draws untextured.
void VertexBuffer_Submit(VertexBuffer* vb, int kind, intptr_t textureValue);

// The vertex_* built-ins, with the checked writers, submit and freeze.
void VertexBuffer_RegisterBuiltins();
// The release-mode switch: checked or unchecked writers, submit and freeze.
void VertexBuffer_SelectWriters(bool checked);
// What the byte-buffer built-ins read of vertex buffers.
void VertexBuffer_InstallBufferServices();
