// The vertex buffer table, building, freezing and the submit draw.
#include "graphics/vertex_buffer.h"

#include <cstring>
#include <vector>

#include "base/mem_alloc.h"
#include "data/buffer_services.h"
#include "graphics/texture_page.h"
#include "render/render_hooks.h"
#include "render/vertex_batch.h"
#include "render/vertex_format.h"
#include "vm/error.h"

namespace {

// The allocation tag of vertex data (the allocator's file name).
constexpr const char* kDataTag = "files\\buffer\\Buffer_Vertex";

std::vector<VertexBuffer*> s_table;

VertexFormat* formatOf(int64_t id) {
  return id < 0 || id > int64_t(UINT32_MAX) ? nullptr : VertexFormat_Get(uint32_t(id));
}

// The back-end texture a submit's texture value selects; null for -1 and
// for anything that is neither a texture id in use nor a live page-entry
// handle (such a value is never taken for an address).
Texture* submitTexture(intptr_t value) {
  if (value == -1 || value < INT32_MIN || value > INT32_MAX) return nullptr;
  const int32_t v = int32_t(value);
  if (GR_Texture_Exists(v)) return GR_Texture_Get(v);
  if (!GR_TextureValue_IsPageHandle(v)) return nullptr;
  const TPageEntry* entry = GR_PageEntry_FromHandle(v);
  return entry != nullptr ? GR_Texture_Get(entry->texture) : nullptr;
}

// Copies `count` vertices of `stride` bytes into the batch.
void copyIntoBatch(int kind, Texture* texture, uint32_t format, const uint8_t* from, int count, uint32_t stride) {
  void* to = AllocVerts(kind, texture, format, count);
  std::memcpy(to, from, size_t(count) * stride);
}

// The complete vertices the data really holds. The unchecked writers count
// a vertex per elements-per-vertex writes whatever their sizes, so a game
// writing the wrong elements can claim more vertices than its bytes; every
// reader of the data goes by this count instead.
int32_t verticesHeld(const VertexBuffer* vb, uint32_t stride) {
  if (stride == 0 || vb->data == nullptr) return 0;
  const uint32_t held = vb->used / stride;
  return vb->vertexCount < 0 ? 0 : uint32_t(vb->vertexCount) > held ? int32_t(held) : vb->vertexCount;
}

bool lookupForBuffers(int32_t id, BufferVertexSource* out) {
  const VertexBuffer* vb = VertexBuffer_Get(id);
  if (vb == nullptr) return false;
  const VertexFormat* f = formatOf(vb->contentFormat);
  out->bytes = vb->data;
  out->vertexCount = f != nullptr ? verticesHeld(vb, f->stride) : vb->vertexCount;
  out->frozen = vb->frozen != 0;
  out->hasFormat = vb->contentFormat != -1;
  out->formatId = uint32_t(vb->contentFormat);
  return true;
}

int32_t formatVertexSize(uint32_t id) {
  const VertexFormat* f = VertexFormat_Get(id);
  return f != nullptr ? int32_t(f->stride) : -1;
}

void releaseStatic(VertexBuffer* vb) {
  if (vb->staticBuffer == nullptr) return;
  GR_D3D_ReleaseVertexBuffer(vb->staticBuffer);
  delete vb->staticBuffer;
  vb->staticBuffer = nullptr;
}

}  // namespace

VertexBuffer::~VertexBuffer() {
  MemFree(data);
  releaseStatic(this);
}

bool VertexBuffer::Reserve(uint32_t stride) {
  if (uint64_t(used) + stride <= capacity) return true;
  const uint64_t grown = uint64_t(capacity) + capacity / 2 + stride;
  if (grown > UINT32_MAX) return false;
  void* block = MemRealloc(data, uint32_t(grown), kDataTag, __LINE__);
  if (block == nullptr) return false;
  data = static_cast<uint8_t*>(block);
  capacity = uint32_t(grown);
  return true;
}

void VertexBuffer::Freeze() {
  const VertexFormat* f = formatOf(contentFormat);
  if (f != nullptr) vertexCount = verticesHeld(this, f->stride);
  staticBuffer = new DeviceVertexBuffer();
  if (GR_D3D_CreateVertexBuffer(staticBuffer, uint32_t(contentFormat), vertexCount, 0)) {
    GR_D3D_UploadVertexBuffer(staticBuffer, data, vertexCount);
    frozen = 1;
    MemFree(data);
    data = nullptr;
    return;
  }
  releaseStatic(this);
}

int32_t VertexBuffer_Create(uint32_t capacity) {
  auto* vb = new VertexBuffer();
  vb->data = static_cast<uint8_t*>(MemAlloc(capacity, kDataTag, __LINE__, true));
  vb->capacity = vb->data != nullptr ? capacity : 0;
  for (size_t i = 0; i < s_table.size(); ++i) {
    if (s_table[i] == nullptr) {
      s_table[i] = vb;
      return int32_t(i);
    }
  }
  const size_t first = s_table.size();
  s_table.resize(first == 0 ? 32 : first * 2, nullptr);
  s_table[first] = vb;
  return int32_t(first);
}

VertexBuffer* VertexBuffer_Get(int64_t id) {
  return id < 0 || uint64_t(id) >= s_table.size() ? nullptr : s_table[size_t(id)];
}

void VertexBuffer_Delete(int32_t id) {
  VertexBuffer* vb = VertexBuffer_Get(id);
  if (vb == nullptr) return;
  delete vb;
  s_table[size_t(id)] = nullptr;
}

bool VertexBuffer_Begin(int64_t id, int64_t format) {
  VertexBuffer* vb = VertexBuffer_Get(id);
  if (vb == nullptr || vb->frozen) {
    Error_Runtime("Illegal vertex buffer specified");
    return false;
  }
  VertexFormat* f = formatOf(format);
  if (f == nullptr) {
    Error_Runtime("Illegal vertex format specified");
    return false;
  }
  vb->writtenMask = 0;
  vb->buildingFormat = format;
  vb->used = 0;
  vb->vertexCount = 0;
  vb->elementCounter = 0;
  vb->elementsPerVertex = f->count;
  vb->buildingRecord = f;
  return true;
}

bool VertexBuffer_End(int64_t id) {
  VertexBuffer* vb = VertexBuffer_Get(id);
  if (vb == nullptr || vb->frozen) {
    Error_Runtime("Illegal vertex buffer specified.");
    return false;
  }
  if (vb->writtenMask != 0) {
    Error_Runtime("Must finish writing vertex before end.");
    return false;
  }
  vb->contentFormat = vb->buildingFormat;
  vb->buildingFormat = -1;
  vb->buildingRecord = nullptr;
  return true;
}

void VertexBuffer_DeleteAll() {
  for (VertexBuffer*& vb : s_table) {
    delete vb;
    vb = nullptr;
  }
  s_table.clear();
}

void VertexBuffer_ReleaseAllDeviceBuffers() {
  for (VertexBuffer* vb : s_table) {
    if (vb != nullptr) releaseStatic(vb);
  }
}

void VertexBuffer_Submit(VertexBuffer* vb, int kind, intptr_t textureValue) {
  Texture* texture = submitTexture(textureValue);
  const uint32_t format = uint32_t(vb->contentFormat);
  if (vb->frozen) {
    // A device buffer released at shutdown leaves nothing to draw.
    if (kind != PR_TRIANGLEFAN && vb->staticBuffer != nullptr) {
      GR_D3D_DrawVertexBuffer(kind, vb->vertexCount, 0, format, texture, vb->staticBuffer);
    }
    return;
  }
  const VertexFormat* f = formatOf(vb->contentFormat);
  if (f == nullptr) {
    Error_Report("vertex_submit: vertex format invalid", true);
    return;
  }
  const int shader = g_RenderHooks.shaderGetCurrent != nullptr ? g_RenderHooks.shaderGetCurrent() : -1;
  if (shader < 0 && !GR_D3D_FormatHasPositionColour(f->usageMask)) {
    Error_Report(
        "vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need position "
        "and colour)",
        true);
    return;
  }
  const uint32_t stride = f->stride;
  const int count = verticesHeld(vb, stride);
  if (count <= 0) return;
  if (uint64_t(stride) * uint32_t(count) < GR_D3D_MaxBatchBytes && count < GR_D3D_MaxBatchVertices) {
    copyIntoBatch(kind, texture, format, vb->data, count, stride);
    return;
  }
  // Too long for one batch: only lists split cleanly; strips and fans that
  // long are not drawn, without a report, as games have always seen.
  const int group = kind == PR_POINTLIST ? 1 : kind == PR_LINELIST ? 2 : kind == PR_TRIANGLELIST ? 3 : 0;
  if (group == 0) return;
  int piece = int(GR_D3D_MaxBatchBytes / stride);
  if (piece > GR_D3D_MaxBatchVertices) piece = GR_D3D_MaxBatchVertices;
  piece -= piece % group;
  if (piece <= 0) return;
  for (int first = 0; first < count; first += piece) {
    const int n = count - first < piece ? count - first : piece;
    copyIntoBatch(kind, texture, format, vb->data + size_t(first) * stride, n, stride);
  }
}

void VertexBuffer_InstallBufferServices() {
  static const BufferVertexServices kServices = {lookupForBuffers, formatVertexSize};
  Buffer_InstallVertexServices(&kServices);
}
