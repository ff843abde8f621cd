// Read-back and upload of texture pixels, clears of the current targets, the
// five transform matrices, recorded models drawn from static buffers, and the
// renderer's copy of the lights.
#include "render/draw_services.h"

#include <cstring>
#include <initializer_list>

#include "base/mem_alloc.h"
#include "render/device.h"
#include "render/render_hooks.h"
#include "render/render_internal.h"
#include "render/shader_program.h"
#include "render/state_manager.h"
#include "render/texture.h"
#include "render/vertex_batch.h"

namespace {

float s_matrices[5][16] = {};

GR_D3D_LightSet makeStartLights() {
  GR_D3D_LightSet l{};
  l.ambient[3] = 1.0f;
  l.lights[0].colour[0] = 1.0f;
  return l;
}
GR_D3D_LightSet s_lights = makeStartLights();

// The part of (x, y, width, height) inside a w x h texture: the copy starts at
// (x, y) in the texture and at (sx, sy) in the caller's rectangle.
struct Clip {
  int x, y, sx, sy, cw, ch;
};
bool clip(int w, int h, int x, int y, int width, int height, Clip* c) {
  c->sx = c->sy = 0;
  if (x < 0) {
    c->sx = -x;
    width += x;
    x = 0;
  }
  if (y < 0) {
    c->sy = -y;
    height += y;
    y = 0;
  }
  c->cw = x + width > w ? w - x : width;
  c->ch = y + height > h ? h - y : height;
  c->x = x;
  c->y = y;
  return c->cw > 0 && c->ch > 0;
}

void colourToFloats(uint32_t colour, float* out) {
  out[0] = float(colour & 0xFF) / 255.0f;
  out[1] = float((colour >> 8) & 0xFF) / 255.0f;
  out[2] = float((colour >> 16) & 0xFF) / 255.0f;
  out[3] = 1.0f;
}

void setMarked(int slot, const float* m) {
  GR_D3D_SetMatrix(slot, m);
  if (g_RenderHooks.markWorldChanged) g_RenderHooks.markWorldChanged();
}

struct ClearTarget {
  int slot;  // draw buffer index in the bound framebuffer
  Texture* texture;
};

void drawModelList(GR_ModelList& list, int kind, Texture* texture) {
  if (list.count <= 0 || list.vertices == nullptr) return;
  if (list.buffer == nullptr) {
    auto* vb = new DeviceVertexBuffer();
    if (GR_D3D_CreateVertexBuffer(vb, VF_POS_NORMAL_COLOUR_TEX, list.count, 0)) {
      GR_D3D_UploadVertexBuffer(vb, list.vertices, list.count);
      list.buffer = vb;
    } else {
      GR_D3D_ReleaseVertexBuffer(vb);
      delete vb;
      return;
    }
  }
  GR_D3D_DrawVertexBuffer(kind, list.count, 0, VF_POS_NORMAL_COLOUR_TEX, texture, list.buffer);
}

// Type, vector and colour of light `index`; range and enabled keep their values.
bool setLight(uint32_t index, int32_t type, float x, float y, float z, uint32_t colour) {
  if (index > 7) return false;
  GR_D3D_Light& l = s_lights.lights[index];
  l.type = type;
  l.vector[0] = x;
  l.vector[1] = y;
  l.vector[2] = z;
  colourToFloats(colour, l.colour);
  StateManager_MarkDirty(SM_LIGHTS);
  return true;
}

}  // namespace

const float* RB_Matrix(int slot) { return s_matrices[slot >= 0 && slot < 5 ? slot : 0]; }

void GR_MatrixMultiply(float* out, const float* a, const float* b) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a[r * 4 + k] * b[k * 4 + c];
      out[r * 4 + c] = sum;
    }
  }
}

uint32_t* GR_D3D_ReadTexturePixels(Texture* t, int x, int y, int width, int height) {
  FlushBatch();
  Clip c;
  if (t == nullptr || width <= 0 || height <= 0 || !clip(t->width, t->height, x, y, width, height, &c)) return nullptr;
  const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
  if (bytes > 0xFFFFFFF0u || !RB_HasDevice()) return nullptr;
  GR_D3D_EnsureTextureGPU(t, true, -1);
  if (t->gpu == nullptr) return nullptr;
  auto* out = static_cast<uint32_t*>(QB_ALLOC(uint32_t(bytes)));
  auto* rows = static_cast<uint32_t*>(QB_ALLOC(uint32_t(c.cw) * uint32_t(c.ch) * 4));
  GLS_BindReadFramebuffer(RB_ScratchReadFramebuffer());
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->gpu->texture, 0);
  RB_WaitBeforeTexelRead(t);
  glReadPixels(c.x, c.y, c.cw, c.ch, GL_RGBA, GL_UNSIGNED_BYTE, rows);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  GR_D3D_CheckHResult("glReadPixels", __FILE__, __LINE__);
  for (int r = 0; r < c.ch; ++r)
    std::memcpy(out + size_t(c.sy + r) * width + c.sx, rows + size_t(r) * c.cw, size_t(c.cw) * 4);
  MemFree(rows);
  return out;
}

uint32_t* GR_D3D_ReadSurfacePixels(Texture* t, int x, int y, int width, int height) {
  return GR_D3D_ReadTexturePixels(t, x, y, width, height);
}

void GR_D3D_WriteTexturePixels(const uint32_t* pixels, Texture* t, int x, int y, int width, int height) {
  FlushBatch();
  Clip c;
  if (t == nullptr || pixels == nullptr || width <= 0 || height <= 0 ||
      !clip(t->width, t->height, x, y, width, height, &c) || !RB_HasDevice())
    return;
  GR_D3D_EnsureTextureGPU(t, true, -1);
  if (t->gpu == nullptr) return;
  GLS_BindTexture(RB_UPLOAD_UNIT, t->gpu->texture);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, width);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, c.sx);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, c.sy);
  glTexSubImage2D(GL_TEXTURE_2D, 0, c.x, c.y, c.cw, c.ch, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
}

void GR_D3D_Clear(uint32_t colour, float depth, int, uint32_t flags) {
  if (!RB_HasDevice() || flags == 0) return;
  FlushBatch();
  const int level = GR_D3D_GetRenderTargetLevel();
  ClearTarget list[4];
  int count = 0;
  int tw = 0, th = 0;
  for (int i = 0; i < 4; ++i) {
    Texture* t = GR_D3D_GetRenderTarget(level, i);
    if (t == nullptr) continue;
    GR_D3D_EnsureTextureGPU(t, false, -1);
    if (t->gpu == nullptr || !t->gpu->renderTarget) continue;
    if (count == 0) {
      tw = t->width;
      th = t->height;
    }
    list[count++] = {i, t};
  }
  bool hasDepth = false;
  Texture* d = GR_D3D_GetDepthTarget(level);
  if (d != nullptr) {
    GR_D3D_EnsureTextureGPU(d, false, -1);
    hasDepth = d->gpu != nullptr && d->gpu->depth != 0;
  }
  if (count == 0) {
    list[count++] = {0, nullptr};
    hasDepth = false;
    tw = GR_D3D_GetBackBufferWidth();
    th = GR_D3D_GetBackBufferHeight();
  }
  int vx, vy, vw, vh;
  GR_D3D_GetViewport(&vx, &vy, &vw, &vh);
  if (vx == 0 && vy == 0 && vw == tw && vh == th) {
    if (flags & 1) {
      for (int i = 0; i < count; ++i) {
        Texture* t = list[i].texture;
        if (t != nullptr && t->gpu != nullptr && t->gpu->twin == 0) RB_SettleOwedCopyBeforeReplacing(t, true);
        else RB_SettleOwedCopy(t);
      }
    }
    // GL clears obey the scissor and the write masks; a whole-target clear opens them.
    GR_D3D_PushRenderStates();
    GR_D3D_SetRenderState(24, 15);
    GR_D3D_ApplyRenderTargets();
    const bool scissor = GLS_ScissorOn();
    GLS_ScissorTest(false);
    if (flags & 1) {
      GLS_ColourMask(0xF);
      const GLfloat c[4] = {float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                            float((colour >> 16) & 0xFF) / 255.0f, float(colour >> 24) / 255.0f};
      // A whole colour clear is often covered before anything sees it (the
      // screen target by the application surface's copy, a surface by a
      // background): a single-sampled target owes it until then.
      for (int i = 0; i < count; ++i) {
        TextureGPU* g = list[i].texture != nullptr ? list[i].texture->gpu : nullptr;
        if (g != nullptr && g->twin == 0) {
          g->colourClearOwed = true;
          std::memcpy(g->owedColour, c, sizeof(c));
        } else {
          glClearBufferfv(GL_COLOR, list[i].slot, c);
        }
      }
    }
    // Most frames clear depth and never test it (2D drawing): the clear is
    // written by the first draw that would see it.
    if ((flags & 2) && hasDepth) d->gpu->depthClearOwed = true;
    GLS_ScissorTest(scissor);
    GR_D3D_PopRenderStates();
    GR_D3D_CheckHResult("glClearBuffer", __FILE__, __LINE__);
    return;
  }
  float saved[3][16];
  GR_D3D_GetMatrix(MATRIX_WORLD, saved[0]);
  GR_D3D_GetMatrix(MATRIX_VIEW, saved[1]);
  GR_D3D_GetMatrix(MATRIX_PROJECTION, saved[2]);
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  setMarked(MATRIX_WORLD, kIdentity);
  setMarked(MATRIX_VIEW, kIdentity);
  setMarked(MATRIX_PROJECTION, kIdentity);
  GR_D3D_PushRenderStates();
  GR_D3D_SetRenderState(8, 0);
  GR_D3D_SetRenderState(5, 0);
  GR_D3D_SetRenderState(12, 0);
  GR_D3D_SetRenderState(24, (flags & 1) ? 15 : 0);
  if (flags & 2) {
    GR_D3D_SetRenderState(1, 1);
    GR_D3D_SetRenderState(9, 8);
    GR_D3D_SetRenderState(4, 1);
  } else {
    GR_D3D_SetRenderState(1, 0);
  }
  if (count > 1) GR_D3D_PushRenderTarget();
  const int shader = g_RenderHooks.shaderGetCurrent ? g_RenderHooks.shaderGetCurrent() : -1;
  if (g_RenderHooks.shaderSetCurrent) g_RenderHooks.shaderSetCurrent(-1);
  for (int i = 0; i < count; ++i) {
    if (count > 1) GR_D3D_SetRenderTarget(0, list[i].texture);
    auto* v = static_cast<Vertex_PosColour*>(AllocVerts(PR_TRIANGLESTRIP, nullptr, VF_POS_COLOUR, 4));
    v[0] = {-1, -1, depth, colour};
    v[1] = {-1, 1, depth, colour};
    v[2] = {1, -1, depth, colour};
    v[3] = {1, 1, depth, colour};
    FlushBatch();
  }
  if (count > 1) GR_D3D_PopRenderTarget();
  setMarked(MATRIX_WORLD, saved[0]);
  setMarked(MATRIX_VIEW, saved[1]);
  setMarked(MATRIX_PROJECTION, saved[2]);
  GR_D3D_PopRenderStates();
  if (g_RenderHooks.shaderSetCurrent) g_RenderHooks.shaderSetCurrent(shader);
}

namespace {

// Writes `g`'s owed clear into draw buffer `slot` of the bound draw
// framebuffer, which has g's texture there, with the scissor and the colour
// mask open; the next draw's state rebuild sets the mask back.
void clearOwedInto(TextureGPU* g, GLint slot) {
  g->colourClearOwed = false;
  const bool scissor = GLS_ScissorOn();
  GLS_ScissorTest(false);
  GLS_ColourMask(0xF);
  glClearBufferfv(GL_COLOR, slot, g->owedColour);
  GLS_ScissorTest(scissor);
  StateManager_MarkDirty(SM_BLEND);
  GR_D3D_CheckHResult("glClearBuffer", __FILE__, __LINE__);
}

}  // namespace

void RB_WriteColourClear(Texture* t) {
  TextureGPU* g = t->gpu;
  if (g->texture == 0 || !RB_HasDevice()) {
    g->colourClearOwed = false;
    return;
  }
  // On the scratch framebuffer: the target framebuffer and its attachments stay as they are.
  const GLuint previousDraw = GLS_GetDrawFramebuffer();
  GLS_BindDrawFramebuffer(RB_ScratchDrawFramebuffer());
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g->texture, 0);
  clearOwedInto(g, 0);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  GLS_BindDrawFramebuffer(previousDraw);
}

void RB_PayTargetColourClears() {
  const int level = GR_D3D_GetRenderTargetLevel();
  for (int i = 0; i < 4; ++i) {
    Texture* t = GR_D3D_GetRenderTarget(level, i);
    if (t == nullptr || t->gpu == nullptr || !t->gpu->colourClearOwed) continue;
    // Into the bound target framebuffer when it holds the texture: a software
    // rasteriser then clears each tile as the draw's pass starts on it, where
    // a clear through another framebuffer is a whole pass of its own.
    if (t->gpu->texture != 0 && RB_TargetSlotHolds(i, t->gpu->texture)) clearOwedInto(t->gpu, i);
    else RB_WriteColourClear(t);
  }
}

void RB_PayDepthClear() {
  const GR_D3D_RenderStates& r = GR_D3D_GetRenderStates();
  if (r.depthTestEnable == 0 && r.stencilEnable == 0) return;
  Texture* d = GR_D3D_GetDepthTarget(GR_D3D_GetRenderTargetLevel());
  if (d == nullptr || d->gpu == nullptr || !d->gpu->depthClearOwed) return;
  d->gpu->depthClearOwed = false;
  if (d->gpu->depth == 0) return;
  // The bound framebuffer has this depth buffer attached; the clear opens the
  // masks and the scissor, and the draw's state rebuild sets them back.
  const bool scissor = GLS_ScissorOn();
  GLS_ScissorTest(false);
  GLS_DepthMask(true);
  GLS_StencilWriteMask(0xFF);
  glClearBufferfi(GL_DEPTH_STENCIL, 0, 1.0f, 0);
  GLS_ScissorTest(scissor);
  StateManager_MarkDirty(SM_DEPTH_STENCIL);
}

void GR_D3D_GetMatrix(int slot, float* out16) {
  if (slot < 0 || slot > 4 || out16 == nullptr) return;
  std::memcpy(out16, s_matrices[slot], 64);
}

void GR_D3D_SetMatrix(int slot, const float* m16) {
  if (!RB_HasDevice() || slot < 0 || slot > 4 || m16 == nullptr) return;
  FlushBatch();
  std::memcpy(s_matrices[slot], m16, 64);
  GR_MatrixMultiply(s_matrices[MATRIX_WORLD_VIEW], s_matrices[MATRIX_WORLD], s_matrices[MATRIX_VIEW]);
  GR_MatrixMultiply(s_matrices[MATRIX_WORLD_VIEW_PROJECTION], s_matrices[MATRIX_WORLD_VIEW],
                    s_matrices[MATRIX_PROJECTION]);
  // A current shader without the bv_Matrices uniform refuses the write.
  if (ShaderProgram_HasCurrent())
    ShaderProgram_SetUniformMatrices(ShaderProgram_CurrentMatricesUniform(), 5, &s_matrices[0][0]);
  StateManager_MarkDirty(SM_MATRICES);
}

void GR_D3D_DrawModel(GR_ModelLists* model, float x, float y, float z) {
  if (model == nullptr) return;
  float kept[16];
  GR_D3D_GetMatrix(MATRIX_WORLD, kept);
  float translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
  float world[16];
  GR_MatrixMultiply(world, translate, kept);
  setMarked(MATRIX_WORLD, world);
  const bool repeat = g_RenderHooks.getTextureRepeat ? g_RenderHooks.getTextureRepeat() : false;
  if (g_RenderHooks.setTextureRepeat) g_RenderHooks.setTextureRepeat(true);
  drawModelList(model->triangles, PR_TRIANGLELIST, model->texture);
  drawModelList(model->lines, PR_LINELIST, model->texture);
  drawModelList(model->points, PR_POINTLIST, model->texture);
  if (g_RenderHooks.setTextureRepeat) g_RenderHooks.setTextureRepeat(repeat);
  setMarked(MATRIX_WORLD, kept);
}

void GR_D3D_ReleaseModelBuffers(GR_ModelLists* model) {
  if (model == nullptr) return;
  for (GR_ModelList* list : {&model->triangles, &model->lines, &model->points}) {
    if (list->buffer == nullptr) continue;
    GR_D3D_ReleaseVertexBuffer(list->buffer);
    delete list->buffer;
    list->buffer = nullptr;
  }
}

const GR_D3D_LightSet& GR_D3D_GetLights() { return s_lights; }

void GR_D3D_SetLightDirectional(uint32_t index, float dx, float dy, float dz, uint32_t colour) {
  setLight(index, 0, dx, dy, dz, colour);
}

void GR_D3D_SetLightPoint(uint32_t index, float x, float y, float z, float range, uint32_t colour) {
  if (setLight(index, 1, x, y, z, colour)) s_lights.lights[index].range = range;
}

void GR_D3D_EnableLight(int index, uint8_t enable) {
  if (index < 0 || index > 7) return;  // the caller keeps to 0-7; never index outside
  s_lights.lights[index].enabled = enable;
  StateManager_MarkDirty(SM_LIGHTS);
}

void GR_D3D_SetAmbientColour(uint32_t colour) {
  colourToFloats(colour, s_lights.ambient);
  StateManager_MarkDirty(SM_LIGHTS);
}

int GR_D3D_GetFogMode() { return 1; }
