// Draws that can be replaced by a framebuffer copy: a textured quad that puts
// every texel of its texture, unchanged, on the pixel of the same place in a
// target of the same size. A software rasteriser shades such a quad at full
// cost for every pixel; the copy moves the same bytes.
#include <cmath>

#include "render/device.h"
#include "render/draw_services.h"
#include "render/render_internal.h"
#include "render/shader_program.h"
#include "render/state_manager.h"
#include "render/texture.h"
#include "render/vertex_batch.h"

namespace {

// A coordinate counts as on a pixel edge within this distance: far below the
// rasteriser's sub-pixel grid, so it snaps to the edge itself.
constexpr double kEdgeSlack = 1.0 / 1024.0;

bool onEdge(double value, double target) { return std::fabs(value - target) <= kEdgeSlack; }

// Which corner of the w x h target a vertex lands on (bit 0 right, bit 1
// bottom), or -1 when it lands elsewhere or does not sample the texel there.
int cornerOf(const Vertex_TexColourPos& v, const float* m, int w, int h) {
  if (v.colour != 0xFFFFFFFFu) return -1;
  // Row vector times the row-major world-view-projection matrix.
  double clip[4];
  for (int c = 0; c < 4; ++c)
    clip[c] = double(v.x) * m[c] + double(v.y) * m[4 + c] + double(v.z) * m[8 + c] + double(m[12 + c]);
  if (!(clip[3] > 0)) return -1;
  const double nx = clip[0] / clip[3], ny = clip[1] / clip[3], nz = clip[2] / clip[3];
  if (!(nz >= 0 && nz <= 1)) return -1;  // the depth range clips the quad
  // Row 0 at the top (the upper-left clip origin), the viewport the whole target.
  const double px = (nx + 1) * 0.5 * w, py = (1 - ny) * 0.5 * h;
  const bool right = onEdge(px, w), bottom = onEdge(py, h);
  if (!right && !onEdge(px, 0)) return -1;
  if (!bottom && !onEdge(py, 0)) return -1;
  if (!onEdge(double(v.u) * w, right ? w : 0) || !onEdge(double(v.v) * h, bottom ? h : 0)) return -1;
  return (right ? 1 : 0) | (bottom ? 2 : 0);
}

// Whether a blit between the two formats keeps every texel's value: the
// same format, or 8-bit RGBA in either byte order (render targets hold BGRA).
bool sameTexels(GLenum a, GLenum b) {
  const auto rgba8 = [](GLenum f) { return f == GL_RGBA8 || f == GL_RGBA; };
  return a == b || (rgba8(a) && rgba8(b));
}

// The corner a triangle of three distinct corners leaves out, or -1.
int missingCorner(const int* corners) {
  if (corners[0] < 0 || corners[1] < 0 || corners[2] < 0) return -1;
  const int seen = (1 << corners[0]) | (1 << corners[1]) | (1 << corners[2]);
  if (__builtin_popcount(unsigned(seen)) != 3) return -1;
  return __builtin_ctz(unsigned(~seen & 0xF));
}

}  // namespace

bool RB_BuiltinDrawKeepsTexels(int stage) {
  if (ShaderProgram_HasCurrent()) return false;
  const GR_D3D_RenderStates& r = GR_D3D_GetRenderStates();
  const bool filled = r.fillMode != 1 && r.fillMode != 2;
  const bool point = r.magFilter[stage] != 1 && r.minFilter[stage] != 1 && r.mipFilter[stage] != 2;
  return filled && point && r.fogEnable == 0;
}

Texture* RB_QuadCopyTarget(const Texture* source, int stage, const Vertex_TexColourPos* v, int count) {
  if (count != 6 || source == nullptr || !RB_HasDevice()) return nullptr;
  if (!RB_BuiltinDrawKeepsTexels(stage)) return nullptr;
  // Nothing between the shaded texel and the stored pixel.
  const GR_D3D_RenderStates& r = GR_D3D_GetRenderStates();
  if (r.blendEnable != 0 || r.alphaTestEnable != 0 || (r.colourWriteMask & 0xF) != 0xF || r.stencilEnable != 0 ||
      r.depthTestEnable != 0 || r.cullMode == 1 || r.cullMode == 2)
    return nullptr;
  // One single-sampled target of the source's size and format.
  const int level = GR_D3D_GetRenderTargetLevel();
  Texture* target = GR_D3D_GetRenderTarget(level, 0);
  for (int i = 1; i < 4; ++i)
    if (GR_D3D_GetRenderTarget(level, i) != nullptr) return nullptr;
  if (target == nullptr || target == source || GR_D3D_GetStageTexture(stage) != source) return nullptr;
  const TextureGPU* from = source->gpu;
  const TextureGPU* to = target->gpu;
  if (from == nullptr || to == nullptr || from->texture == 0 || !to->renderTarget || to->twin != 0) return nullptr;
  if (from->width != to->width || from->height != to->height || !sameTexels(from->internalFormat, to->internalFormat))
    return nullptr;
  int vx, vy, vw, vh;
  GR_D3D_GetViewport(&vx, &vy, &vw, &vh);
  if (vx != 0 || vy != 0 || vw != to->width || vh != to->height) return nullptr;
  // Two triangles on the target's corners that split it along one diagonal.
  const float* m = RB_Matrix(MATRIX_WORLD_VIEW_PROJECTION);
  int corners[6];
  for (int i = 0; i < 6; ++i) corners[i] = cornerOf(v[i], m, to->width, to->height);
  const int a = missingCorner(corners), b = missingCorner(corners + 3);
  if (a < 0 || b < 0 || (a ^ b) != 3) return nullptr;
  return target;
}

RB_OwedCopy g_RB_OwedCopy;

namespace {

// Two render targets whose colour textures can stand in for each other.
bool interchangeable(const TextureGPU* a, const TextureGPU* b) {
  return a != nullptr && b != nullptr && a->texture != 0 && b->texture != 0 && a->renderTarget && b->renderTarget &&
         a->twin == 0 && b->twin == 0 && a->mipLevels == 1 && b->mipLevels == 1 && a->width == b->width &&
         a->height == b->height && a->internalFormat == b->internalFormat;
}

}  // namespace

bool RB_OweCopy(Texture* source, Texture* target) {
  if (target != GR_D3D_GetScreenTarget() || source == target || !interchangeable(source->gpu, target->gpu))
    return false;
  // A stage still holding the target would sample its old texels without
  // the bind that makes the copy.
  for (int stage = 0; stage < 8; ++stage)
    if (GR_D3D_GetStageTexture(stage) == target) return false;
  g_RB_OwedCopy.source = source;
  g_RB_OwedCopy.target = target;
  return true;
}

void RB_MakeOwedCopy() {
  const Texture* source = g_RB_OwedCopy.source;
  const Texture* target = g_RB_OwedCopy.target;
  g_RB_OwedCopy = {};
  if (target == nullptr || !RB_HasDevice() || source->gpu == nullptr || target->gpu == nullptr) return;
  // On the scratch framebuffers, with the scissor open: the current target
  // framebuffer and its attachments stay as they are.
  const int w = target->gpu->width, h = target->gpu->height;
  const GLuint previousDraw = GLS_GetDrawFramebuffer();
  const bool scissor = GLS_ScissorOn();
  GLS_ScissorTest(false);
  GLS_BindReadFramebuffer(RB_ScratchReadFramebuffer());
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source->gpu->texture, 0);
  GLS_BindDrawFramebuffer(RB_ScratchDrawFramebuffer());
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target->gpu->texture, 0);
  glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  GLS_BindDrawFramebuffer(previousDraw);
  GLS_ScissorTest(scissor);
  GR_D3D_CheckHResult("glBlitFramebuffer", __FILE__, __LINE__);
}

void RB_SettleOwedCopyForTargets() {
  if (g_RB_OwedCopy.target == nullptr) return;
  const int level = GR_D3D_GetRenderTargetLevel();
  for (int i = 0; i < 4; ++i) RB_SettleOwedCopy(GR_D3D_GetRenderTarget(level, i));
}

void RB_SettleOwedCopyBeforeReplacing(Texture* t, bool swapAllowed) {
  if (g_RB_OwedCopy.target == nullptr || t == nullptr) return;
  if (t == g_RB_OwedCopy.target) {
    g_RB_OwedCopy = {};
  } else if (t == g_RB_OwedCopy.source) {
    if (swapAllowed && interchangeable(g_RB_OwedCopy.source->gpu, g_RB_OwedCopy.target->gpu)) {
      // The target takes the texture holding the texels it is owed; the
      // source takes the target's, whose texels are replaced next.
      Texture* target = g_RB_OwedCopy.target;
      g_RB_OwedCopy = {};
      RB_SwapColourTextures(t, target);
    } else {
      RB_MakeOwedCopy();
    }
  }
}

GLuint RB_PresentedTexture(const Texture* screen) {
  if (g_RB_OwedCopy.target == screen && screen != nullptr) return g_RB_OwedCopy.source->gpu->texture;
  return screen->gpu->texture;
}

void RB_CopyIntoTarget(const Texture* source, const Texture* target) {
  const int w = target->gpu->width, h = target->gpu->height;
  // The target framebuffer holds the target alone as its one draw buffer;
  // the scissor is the viewport, the whole target.
  GLS_BindDrawFramebuffer(RB_TargetFramebuffer());
  GLS_BindReadFramebuffer(RB_ScratchReadFramebuffer());
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source->gpu->texture, 0);
  glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  GR_D3D_CheckHResult("glBlitFramebuffer", __FILE__, __LINE__);
}
