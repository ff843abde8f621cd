// The vertex batch and the draw call. A flush copies the batch into a ring of
// four GL buffers (appending without synchronisation, discarding a buffer only
// when writing from its start), binds the batch texture and draws once.
#include "render/vertex_batch.h"

#include <cstring>
#include <vector>

#include "render/device.h"
#include "render/render_hooks.h"
#include "render/render_internal.h"
#include "render/shader_program.h"
#include "render/state_manager.h"
#include "render/texture.h"
#include "render/vertex_format.h"

namespace {

constexpr uint32_t kVertexUnit = 36;  // buffer capacities count 36-byte vertices
constexpr uint32_t kCapacity[4] = {49152, 1024, 1024, 1024};

alignas(16) uint8_t s_batchMemory[GR_D3D_MaxBatchBytes];

struct Batch {
  int kind = -1;
  Texture* texture = nullptr;
  uint32_t format = 0;
  uint32_t stride = 0;
  int count = 0;
  bool noJoin = true;
  GLuint buffers[4] = {};
  int current = 0;
  uint32_t offset = 0;
  int drawCalls = 0;
  int copiedDraws = 0;   // of those, quads copied rather than drawn
  bool copies = true;    // whether such quads may be copied
  int reservations = 0;  // AllocVerts calls since the last reset
  int vertices = 0;      // vertices those calls asked room for
};
Batch s_b;

// One vertex array per layout, buffer and base offset. Dynamic-buffer draws
// start at a multiple of the stride, so their base is 0 and the draw's first
// vertex selects the place; only odd offsets into static buffers add entries.
struct VertexArrayEntry {
  uint32_t layout;  // 16, 24, 36 or a custom format id
  uint32_t stride;
  GLuint buffer;
  uint32_t base;
  GLuint vao;
};
std::vector<VertexArrayEntry> s_vertexArrays;
size_t s_lastVertexArray = 0;

uint32_t capacityBytes(int index) { return kCapacity[index] * kVertexUnit; }

// The stride of a format; 0 for an unknown custom format (with the console line).
uint32_t strideOf(uint32_t format) {
  if (format & VF_CUSTOM_BIT) {
    const VertexFormat* vf = VertexFormat_Get(format);
    if (vf == nullptr) {
      RB_ConsoleOutput("Invalid vertex format: 0x%x\n", format);
      return 0;
    }
    return vf->stride;
  }
  return format;
}

void sendGpuStates() {
  if (IGPUStateBlock* block = GR_D3D_GetGPUStateBlock()) block->Apply();
}

void pointer(GLuint location, int components, int kind, uint32_t stride, uintptr_t offset) {
  glEnableVertexAttribArray(location);
  const void* p = reinterpret_cast<const void*>(offset);
  if (kind == 0) glVertexAttribPointer(location, components, GL_FLOAT, GL_FALSE, GLsizei(stride), p);
  else if (kind == 1) glVertexAttribPointer(location, 4, GL_UNSIGNED_BYTE, GL_TRUE, GLsizei(stride), p);
  else glVertexAttribIPointer(location, 4, GL_UNSIGNED_BYTE, GLsizei(stride), p);
}

GLint locationOfUsage(int usage) {
  switch (usage) {
    case 1: return AL_POSITION;
    case 2: return AL_COLOUR;
    case 3: return AL_NORMAL;
    case 4: return AL_TEXCOORD;
    default: return -1;
  }
}

// Describes `layout` in a new vertex array; false when nothing maps.
bool describe(uint32_t layout, uint32_t stride, uint32_t base) {
  switch (layout) {
    case VF_POS_COLOUR:
      pointer(AL_POSITION, 3, 0, stride, base + 0);
      pointer(AL_COLOUR, 4, 1, stride, base + 12);
      return true;
    case VF_TEX_COLOUR_POS:
      pointer(AL_TEXCOORD, 2, 0, stride, base + 0);
      pointer(AL_COLOUR, 4, 1, stride, base + 8);
      pointer(AL_POSITION, 3, 0, stride, base + 12);
      return true;
    case VF_POS_NORMAL_COLOUR_TEX:
      pointer(AL_POSITION, 3, 0, stride, base + 0);
      pointer(AL_NORMAL, 3, 0, stride, base + 12);
      pointer(AL_COLOUR, 4, 1, stride, base + 24);
      pointer(AL_TEXCOORD, 2, 0, stride, base + 28);
      return true;
    default: break;
  }
  const VertexFormat* vf = VertexFormat_Get(layout);
  if (vf == nullptr || vf->inputElements == nullptr) return false;
  bool any = false;
  for (const InputElement& e : *vf->inputElements) {
    const GLint location = locationOfUsage(e.usage);
    if (location < 0 || e.semanticIndex != 0) continue;
    pointer(GLuint(location), e.components, e.kind, stride, base + e.offset);
    any = true;
  }
  return any;
}

// The vertex array for a layout over a buffer, made on first use; 0 when the
// layout cannot be described.
GLuint vertexArrayFor(uint32_t layout, uint32_t stride, GLuint buffer, uint32_t base) {
  if (s_lastVertexArray < s_vertexArrays.size()) {
    const VertexArrayEntry& e = s_vertexArrays[s_lastVertexArray];
    if (e.layout == layout && e.stride == stride && e.buffer == buffer && e.base == base) return e.vao;
  }
  for (size_t i = 0; i < s_vertexArrays.size(); ++i) {
    const VertexArrayEntry& e = s_vertexArrays[i];
    if (e.layout == layout && e.stride == stride && e.buffer == buffer && e.base == base) {
      s_lastVertexArray = i;
      return e.vao;
    }
  }
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);
  GLS_BindVertexArray(vao);
  GLS_BindArrayBuffer(buffer);
  if (!describe(layout, stride, base)) {
    GLS_BindVertexArray(0);
    GLS_DeleteVertexArray(vao);
    return 0;
  }
  s_vertexArrays.push_back({layout, stride, buffer, base, vao});
  s_lastVertexArray = s_vertexArrays.size() - 1;
  return vao;
}

// Workaround (Mesa 22.3 llvmpipe, 2026-12): when any vertex of a draw lies
// outside the viewport, the draw module sends the whole draw through its
// clipping pipeline, whose vertex buffer stage resets the vertex ids of every
// vertex of the draw each time its small buffer (about 85 vertices) fills up:
// time grows with the square of the draw's size, on the thread that submits
// (a third of that thread's time with 10,000 sprites). Long lists are
// therefore drawn in runs of kDrawRunVertices: the same primitives in the same
// order, so the same pixels (each primitive is set up on its own), and only
// the runs with a vertex outside pay for clipping. A run is a whole number of
// quads (6 vertices), of lines and of triangles. Game shaders draw whole: they
// may read gl_PrimitiveID, which each draw counts from 0. To tell whether it
// is still needed, profile the sprite benchmark at N=10,000 with runs off
// (GR_D3D_SetDrawRunVertices(0)): the submitting thread's time in the driver
// should not grow.
constexpr int kDrawRunVertices = 768;
static_assert(kDrawRunVertices % 6 == 0);
int s_drawRunVertices = kDrawRunVertices;

void drawArrays(GLenum mode, GLint first, GLsizei count) {
  const int run = s_drawRunVertices;
  if (run <= 0 || count <= run || (mode != GL_TRIANGLES && mode != GL_LINES && mode != GL_POINTS)) {
    glDrawArrays(mode, first, count);
    return;
  }
  for (GLsizei done = 0; done < count; done += run)
    glDrawArrays(mode, first + done, count - done < run ? count - done : run);
}

GLenum topology(int kind) {
  switch (kind) {
    case PR_LINELIST: return GL_LINES;
    case PR_LINESTRIP: return GL_LINE_STRIP;
    case PR_TRIANGLELIST: return GL_TRIANGLES;
    case PR_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    default: return GL_POINTS;
  }
}

// A batch of one quad that would put its texture's texels unchanged over
// the whole target is copied instead of drawn: the same pixels, without
// shading every one of them. The texture is bound as the draw would bind it.
bool copiedAsTexels(int n) {
  if (!s_b.copies || s_b.kind != PR_TRIANGLELIST || s_b.format != VF_TEX_COLOUR_POS || n != 6 ||
      s_b.texture == nullptr)
    return false;
  const int stage = ShaderProgram_BaseTextureStage();
  if (!RB_BuiltinDrawKeepsTexels(stage)) return false;
  GR_D3D_BindTexture(stage, s_b.texture);
  const auto* v = reinterpret_cast<const Vertex_TexColourPos*>(s_batchMemory);
  Texture* target = RB_QuadCopyTarget(s_b.texture, stage, v, n);
  if (target == nullptr) return false;
  // Every texel is replaced: an owed clear would never be seen.
  target->gpu->colourClearOwed = false;
  RB_SettleOwedCopyBeforeReplacing(target, true);
  if (!RB_OweCopy(s_b.texture, target)) RB_CopyIntoTarget(s_b.texture, target);
  return true;
}

}  // namespace

void* AllocVerts(int kind, Texture* texture, uint32_t format, int count) {
  const IGPUStateBlock* block = GR_D3D_GetGPUStateBlock();
  const bool statesClean = block == nullptr || block->AnyDirty() == 0;
  ++s_b.reservations;
  s_b.vertices += count;
  if (!s_b.noJoin && s_b.kind == kind && s_b.texture == texture && s_b.format == format && statesClean &&
      s_b.count + count <= GR_D3D_MaxBatchVertices &&
      uint64_t(s_b.count + count) * s_b.stride <= GR_D3D_MaxBatchBytes) {
    void* p = s_batchMemory + size_t(s_b.count) * s_b.stride;
    s_b.count += count;
    return p;
  }
  FlushBatch();
  const uint32_t stride = strideOf(format);
  if (stride == 0) {
    // Nothing pends: the caller's vertices land in the batch memory unseen.
    // An unknown format or one without attributes would draw garbage.
    if (format & VF_CUSTOM_BIT && VertexFormat_Get(format) != nullptr)
      RB_ConsoleOutput("Draw refused: vertex format 0x%x has no attributes\n", format);
    return s_batchMemory;
  }
  s_b.kind = kind;
  s_b.texture = texture;
  s_b.format = format;
  s_b.stride = stride;
  s_b.noJoin = kind == PR_LINESTRIP || kind == PR_TRIANGLESTRIP || kind == PR_TRIANGLEFAN;
  s_b.count = count;
  return s_batchMemory;
}

void GR_D3D_GiveBackVertices(int n) {
  if (s_b.kind == -1 || n <= 0) return;
  s_b.count = n > s_b.count ? 0 : s_b.count - n;
}

void FlushBatch() {
  if (s_b.kind == -1) {
    sendGpuStates();
    return;
  }
  const int c = s_b.count;
  int n = c;
  int drawKind = s_b.kind;
  if (s_b.kind == PR_TRIANGLEFAN) {
    drawKind = PR_TRIANGLELIST;
    n = c >= 3 ? 3 * (c - 2) : 0;  // a fan of fewer than 3 vertices draws nothing
  }
  const uint32_t stride = s_b.stride;
  if (n > 0 && RB_HasDevice() && s_b.buffers[0] != 0 && copiedAsTexels(n)) {
    ++s_b.drawCalls;
    ++s_b.copiedDraws;
  } else if (n > 0 && RB_HasDevice() && s_b.buffers[0] != 0) {
    const uint32_t bytes = uint32_t(n) * stride;
    s_b.offset = (s_b.offset + stride - 1) / stride * stride;
    GLbitfield access = GL_MAP_WRITE_BIT;
    bool fits = s_b.offset + bytes <= capacityBytes(s_b.current);
    if (!fits) {
      s_b.offset = 0;
      for (int step = 0; step < 4 && !fits; ++step) {
        s_b.current = (s_b.current + 1) % 4;
        fits = bytes <= capacityBytes(s_b.current);
      }
    }
    access |= s_b.offset == 0 ? GL_MAP_INVALIDATE_BUFFER_BIT : (GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
    GLS_BindArrayBuffer(s_b.buffers[s_b.current]);
    uint8_t* dst = fits ? static_cast<uint8_t*>(glMapBufferRange(GL_ARRAY_BUFFER, s_b.offset, bytes, access)) : nullptr;
    if (dst != nullptr) {
      if (s_b.kind == PR_TRIANGLEFAN) {
        for (int i = 1; i <= c - 2; ++i) {
          std::memcpy(dst, s_batchMemory, stride);
          std::memcpy(dst + stride, s_batchMemory + size_t(i) * stride, 2 * size_t(stride));
          dst += 3 * size_t(stride);
        }
      } else {
        std::memcpy(dst, s_batchMemory, bytes);
      }
      glUnmapBuffer(GL_ARRAY_BUFFER);
      GR_D3D_BindTexture(ShaderProgram_BaseTextureStage(), s_b.texture);
      GR_D3D_Draw(drawKind, n, s_b.offset, s_b.format, s_b.buffers[s_b.current]);
      s_b.offset += bytes;
      ++s_b.drawCalls;
    } else {
      GR_D3D_CheckHResult("glMapBufferRange", __FILE__, __LINE__);
    }
  }
  s_b.kind = -1;
  s_b.noJoin = true;
  s_b.count = 0;
  sendGpuStates();
}

void GR_D3D_ResetBatch() {
  s_b.kind = -1;
  s_b.count = 0;
  s_b.noJoin = true;
}

void GR_D3D_ForgetBatchTexture(Texture* texture) {
  if (texture != nullptr && s_b.texture == texture) s_b.texture = nullptr;
}

void GR_D3D_Draw(int kind, int count, uint32_t byteOffset, uint32_t format, uint32_t buffer) {
  if (!RB_HasDevice() || buffer == 0 || count <= 0) return;
  const uint32_t stride = (format & VF_CUSTOM_BIT) ? (VertexFormat_Get(format) ? VertexFormat_Get(format)->stride : 0)
                                                   : format;
  // The program pair and the layout by format; a current user shader with a
  // program draws with its own layout and uniforms, one without falls back to pair 2.
  const bool lit = GR_D3D_GetRenderStates().lightingEnable != 0;
  int pair = 2;
  uint32_t layout = VF_POS_NORMAL_COLOUR_TEX;
  if (format == VF_POS_COLOUR) {
    layout = format;
  } else if (format == VF_TEX_COLOUR_POS) {
    layout = format;
    pair = 3;
  } else if (format == VF_POS_NORMAL_COLOUR_TEX) {
    pair = lit ? 1 : 0;
  } else if (format & VF_CUSTOM_BIT) {
    const VertexFormat* vf = VertexFormat_Get(format);
    const uint32_t mask = vf ? vf->usageMask : 0;
    if (mask == 6 || mask == 22 || mask == 30) layout = format;
    pair = mask == 6 ? 2 : mask == 22 ? 3 : mask == 30 ? (lit ? 1 : 0) : 2;
  }
  if (stride == 0) {
    RB_ConsoleOutput("Draw refused: vertex format 0x%x has no attributes\n", format);
    return;
  }
  const uint32_t base = byteOffset % stride == 0 ? 0 : byteOffset;
  const GLint first = base == 0 ? GLint(byteOffset / stride) : 0;
  RB_PayDepthClear();
  RB_SettleOwedCopyForTargets();
  RB_PayTargetColourClears();
  if (ShaderProgram_HasCurrent()) {
    if (ShaderProgram_CurrentProgram() >= 0) {
      ShaderProgram_Draw(topology(kind), first, count, format, stride, buffer, base);
      return;
    }
    // A shader without a program draws with pair 2. The format keeps its own
    // layout: the 36-byte one over shorter vertices would read past the buffer.
    pair = 2;
  }
  const GLuint vao = vertexArrayFor(layout, stride, buffer, base);
  if (vao == 0) {
    RB_ConsoleOutput("Draw failed due to invalid input layout\n");
    return;
  }
  GLS_BindVertexArray(vao);
  const GR_D3D_RenderStates& states = GR_D3D_GetRenderStates();
  GLS_UseProgram(RB_BuiltinProgram(pair, states.fogEnable != 0, states.alphaTestEnable != 0));
  StateManager_Apply(true);
  drawArrays(topology(kind), first, count);
}

void GR_D3D_DrawCurrentBuffer(int kind, int count, uint32_t format) {
  GR_D3D_Draw(kind, count, s_b.offset, format, s_b.buffers[s_b.current]);
}

bool GR_D3D_CreateVertexBuffer(DeviceVertexBuffer* vb, uint32_t format, int count, uint32_t flags) {
  if (vb == nullptr) return false;
  uint32_t stride = format;
  if (format & VF_CUSTOM_BIT) {
    const VertexFormat* vf = VertexFormat_Get(format);
    if (vf == nullptr) RB_ConsoleOutput("Invalid vertex format: 0x%x\n", format);
    stride = vf ? vf->stride : 1;
  }
  vb->format = format;
  vb->stride = stride;
  vb->flags = flags;
  vb->count = count;
  if (!RB_HasDevice() || count <= 0 || stride == 0) return false;
  glGenBuffers(1, &vb->buffer);
  GLS_BindArrayBuffer(vb->buffer);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(uint64_t(count) * stride), nullptr, GL_STATIC_DRAW);
  if (GR_D3D_CheckHResult("glBufferData", __FILE__, __LINE__) != 0) {
    GR_D3D_ReleaseVertexBuffer(vb);
    return false;
  }
  return true;
}

void GR_D3D_UploadVertexBuffer(DeviceVertexBuffer* vb, const void* data, int count) {
  if (vb == nullptr || vb->buffer == 0 || data == nullptr || count <= 0) return;
  if (count > vb->count) count = vb->count;
  GLS_BindArrayBuffer(vb->buffer);
  glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(uint64_t(count) * vb->stride), data);
}

void GR_D3D_DrawVertexBuffer(int kind, int count, uint32_t byteOffset, uint32_t format, Texture* texture,
                             DeviceVertexBuffer* vb) {
  if (vb == nullptr) return;
  FlushBatch();
  GR_D3D_BindTexture(ShaderProgram_BaseTextureStage(), texture);
  GR_D3D_Draw(kind, count, byteOffset, format, vb->buffer);
  ++s_b.drawCalls;
}

void GR_D3D_ReleaseVertexBuffer(DeviceVertexBuffer* vb) {
  if (vb == nullptr || vb->buffer == 0) return;
  if (RB_HasDevice()) {
    RB_ForgetVertexArrays(vb->buffer);
    GLS_DeleteBuffer(vb->buffer);
  }
  vb->buffer = 0;
}

void GR_D3D_VertexBufferUnlock(DeviceVertexBuffer* vb) {
  if (vb != nullptr && (vb->flags & 1)) {
    vb->flags &= ~1u;
    vb->mappedData = nullptr;
  }
}

bool GR_D3D_VertexBufferCanDrawPrim(int kind) { return kind != PR_TRIANGLEFAN; }
bool GR_D3D_VertexBuffersSupported() { return true; }
bool GR_D3D_FormatHasPositionColour(uint32_t usageMask) { return (usageMask & 2) && (usageMask & 4); }

void RB_ForgetVertexArrays(GLuint buffer) {
  for (size_t i = 0; i < s_vertexArrays.size();) {
    if (s_vertexArrays[i].buffer == buffer) {
      GLS_DeleteVertexArray(s_vertexArrays[i].vao);
      s_vertexArrays[i] = s_vertexArrays.back();
      s_vertexArrays.pop_back();
    } else {
      ++i;
    }
  }
  s_lastVertexArray = 0;
}

bool GR_D3D_InitVertexBuffers() {
  GR_D3D_ReleaseVertexBuffers();
  s_b.current = 0;
  s_b.offset = 0;
  glGenBuffers(4, s_b.buffers);
  for (int i = 0; i < 4; ++i) {
    GLS_BindArrayBuffer(s_b.buffers[i]);
    glBufferData(GL_ARRAY_BUFFER, capacityBytes(i), nullptr, GL_STREAM_DRAW);
  }
  return GR_D3D_CheckHResult("glBufferData", __FILE__, __LINE__) == 0;
}

void GR_D3D_ReleaseVertexBuffers() {
  for (const VertexArrayEntry& e : s_vertexArrays) GLS_DeleteVertexArray(e.vao);
  s_vertexArrays.clear();
  s_lastVertexArray = 0;
  for (GLuint& b : s_b.buffers) {
    GLS_DeleteBuffer(b);
    b = 0;
  }
  RB_ReleaseBuiltinPrograms();
}

int GR_D3D_GetDrawCallCount() { return s_b.drawCalls; }
void GR_D3D_ResetDrawCallCount() {
  s_b.drawCalls = 0;
  s_b.copiedDraws = 0;
}
int GR_D3D_GetCopiedDrawCount() { return s_b.copiedDraws; }
void GR_D3D_SetTexelCopies(bool on) { s_b.copies = on; }
void GR_D3D_SetDrawRunVertices(int count) { s_drawRunVertices = count > 0 ? count - count % 6 : 0; }
int GR_D3D_GetReservationCount() { return s_b.reservations; }
int GR_D3D_GetReservedVertexCount() { return s_b.vertices; }
void GR_D3D_ResetVertexCounters() {
  s_b.reservations = 0;
  s_b.vertices = 0;
}

BatchRingInfo GR_D3D_GetBatchRingInfo() { return {s_b.current, s_b.offset, s_b.kind, s_b.count}; }
