// Shadow of the GL state the back end touches. Every setter compares with the
// value last set and calls GL only on a change. GLS_Invalidate makes the next
// set of each piece go through (after a context is made or objects rebuilt).
#include <cstring>

#include "render/render_internal.h"

namespace {

// Sizes the shadow arrays and bounds the unit checks in GLS_BindTexture and GLS_BindSampler, so a
// call for unit 16 or above is dropped without reaching GL.
constexpr int kUnits = 16;  // 0-7 the stages, 15 for uploads

// In the setters a value here counts only while its flag in Known is set; until then the defaults
// are not taken as the state GL is in.
struct Shadow {
  GLuint program = 0, vao = 0, arrayBuffer = 0, drawFbo = 0, readFbo = 0;
  GLuint textures[kUnits] = {};
  GLuint samplers[kUnits] = {};
  GLuint uniformBuffers[4] = {};
  int activeUnit = 0;
  bool scissorOn = false;
  int scissor[4] = {};
  int viewport[4] = {};
  uint32_t colourMask = 0xF;
  bool depthMask = true;
  uint32_t stencilWriteMask = 0xFF;
  bool blendOn = false;
  GLenum blend[4] = {};
  bool depthOn = false;
  GLenum depthFunc = 0;
  bool stencilOn = false;
  GLenum stencilFunc = 0;
  int stencilRef = 0;
  uint32_t stencilReadMask = 0;
  GLenum stencilOps[3] = {};
  bool cullOn = false;
  GLenum cullFace = 0;
  GLenum polygonMode = 0;
};

Shadow s;

// Each piece carries its own "known" bit so one Invalidate resets them all.
struct Known {
  // Blend, depth and stencil each have one flag for several fields, so their setters send every
  // part while the flag is clear. A new field under such a flag needs the same treatment.
  bool program, vao, arrayBuffer, drawFbo, readFbo, textures[kUnits], samplers[kUnits], uniformBuffers[4],
      activeUnit, scissorOn, scissor, viewport, colourMask, depthMask, stencilWriteMask, blend, depth, stencil,
      cull, polygonMode;
};
// Static storage starts zeroed, so the first call of each setter reaches GL even when its argument
// equals the default in Shadow.
Known k;

// glBindTexture acts on the active unit, so GLS_BindTexture selects the unit here first. A direct
// glActiveTexture elsewhere would make this shadow stale and send later binds to the wrong unit.
void activeUnit(int unit) {
  if (k.activeUnit && s.activeUnit == unit) return;
  glActiveTexture(GL_TEXTURE0 + unit);
  s.activeUnit = unit;
  k.activeUnit = true;
}

void setCap(GLenum cap, bool on) {
  if (on) glEnable(cap); else glDisable(cap);
}

}  // namespace

// Only the flags are cleared. The values in s stay, so GLS_GetDrawFramebuffer and GLS_ScissorOn
// still report what was last set.
void GLS_Invalidate() { std::memset(&k, 0, sizeof(k)); }

void GLS_UseProgram(GLuint program) {
  if (k.program && s.program == program) return;
  glUseProgram(program);
  s.program = program;
  k.program = true;
}

void GLS_BindVertexArray(GLuint vao) {
  if (k.vao && s.vao == vao) return;
  glBindVertexArray(vao);
  s.vao = vao;
  k.vao = true;
}

// The array buffer binding is not part of vertex array state in GL, so this shadow stays right
// when GLS_BindVertexArray switches arrays.
void GLS_BindArrayBuffer(GLuint buffer) {
  if (k.arrayBuffer && s.arrayBuffer == buffer) return;
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  s.arrayBuffer = buffer;
  k.arrayBuffer = true;
}

// When the texture is already bound the call returns before selecting the unit, so a caller cannot
// rely on this unit being active afterwards.
void GLS_BindTexture(int unit, GLuint texture) {
  if (unit < 0 || unit >= kUnits) return;
  if (k.textures[unit] && s.textures[unit] == texture) return;
  activeUnit(unit);
  glBindTexture(GL_TEXTURE_2D, texture);
  s.textures[unit] = texture;
  k.textures[unit] = true;
}

// glBindSampler takes the unit as an argument, so the active unit is neither needed nor changed.
void GLS_BindSampler(int unit, GLuint sampler) {
  if (unit < 0 || unit >= kUnits) return;
  if (k.samplers[unit] && s.samplers[unit] == sampler) return;
  glBindSampler(unit, sampler);
  s.samplers[unit] = sampler;
  k.samplers[unit] = true;
}

void GLS_BindUniformBuffer(GLuint binding, GLuint buffer) {
  if (binding >= 4) return;
  if (k.uniformBuffers[binding] && s.uniformBuffers[binding] == buffer) return;
  // This also changes the general GL_UNIFORM_BUFFER binding, which is not shadowed; a skipped call
  // leaves that binding as it was.
  glBindBufferBase(GL_UNIFORM_BUFFER, binding, buffer);
  s.uniformBuffers[binding] = buffer;
  k.uniformBuffers[binding] = true;
}

void GLS_BindDrawFramebuffer(GLuint fbo) {
  if (k.drawFbo && s.drawFbo == fbo) return;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  s.drawFbo = fbo;
  k.drawFbo = true;
}

void GLS_BindReadFramebuffer(GLuint fbo) {
  if (k.readFbo && s.readFbo == fbo) return;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  s.readFbo = fbo;
  k.readFbo = true;
}

// Answers from the shadow without querying GL. GR_D3D_Present uses it to put back the draw target
// after binding the window's framebuffer 0.
GLuint GLS_GetDrawFramebuffer() { return s.drawFbo; }

void GLS_ScissorTest(bool on) {
  if (k.scissorOn && s.scissorOn == on) return;
  setCap(GL_SCISSOR_TEST, on);
  s.scissorOn = on;
  k.scissorOn = true;
}

void GLS_Scissor(int x, int y, int w, int h) {
  const int r[4] = {x, y, w, h};
  if (k.scissor && std::memcmp(r, s.scissor, sizeof(r)) == 0) return;
  // GL rejects negative sizes, so they are sent as 0, while the shadow keeps the caller's numbers.
  // A width of -5 sends 0 and stores -5, so repeating the same call is still skipped.
  glScissor(x, y, w < 0 ? 0 : w, h < 0 ? 0 : h);
  std::memcpy(s.scissor, r, sizeof(r));
  k.scissor = true;
}

void GLS_Viewport(int x, int y, int w, int h) {
  const int r[4] = {x, y, w, h};
  if (k.viewport && std::memcmp(r, s.viewport, sizeof(r)) == 0) return;
  glViewport(x, y, w < 0 ? 0 : w, h < 0 ? 0 : h);
  std::memcpy(s.viewport, r, sizeof(r));
  k.viewport = true;
}

// Bits 0 to 3 are red, green, blue and alpha: 0x7 writes colour but leaves alpha alone. The mask
// also limits clears, which is why GR_D3D_CreateSwapChain opens it with 0xF first.
void GLS_ColourMask(uint32_t mask) {
  mask &= 0xF;
  if (k.colourMask && s.colourMask == mask) return;
  glColorMask(mask & 1, (mask >> 1) & 1, (mask >> 2) & 1, (mask >> 3) & 1);
  s.colourMask = mask;
  k.colourMask = true;
}

void GLS_DepthMask(bool on) {
  if (k.depthMask && s.depthMask == on) return;
  glDepthMask(on ? GL_TRUE : GL_FALSE);
  s.depthMask = on;
  k.depthMask = true;
}

void GLS_StencilWriteMask(uint32_t mask) {
  // Trimmed before the comparison, so masks that differ only above the low eight bits count as
  // equal.
  mask &= 0xFF;
  if (k.stencilWriteMask && s.stencilWriteMask == mask) return;
  glStencilMask(mask);
  s.stencilWriteMask = mask;
  k.stencilWriteMask = true;
}

void GLS_Blend(bool on, GLenum src, GLenum dst, GLenum srcA, GLenum dstA) {
  const GLenum b[4] = {src, dst, srcA, dstA};
  if (k.blend && s.blendOn == on && std::memcmp(b, s.blend, sizeof(b)) == 0) return;
  if (!k.blend || s.blendOn != on) setCap(GL_BLEND, on);
  // The factors are sent even when blending is off, so the shadow matches GL and turning blending
  // on later with the same factors needs only the enable.
  if (!k.blend || std::memcmp(b, s.blend, sizeof(b)) != 0) {
    glBlendFuncSeparate(src, dst, srcA, dstA);
    glBlendEquation(GL_FUNC_ADD);
  }
  s.blendOn = on;
  std::memcpy(s.blend, b, sizeof(b));
  k.blend = true;
}

void GLS_DepthTest(bool on, GLenum func) {
  if (k.depth && s.depthOn == on && s.depthFunc == func) return;
  if (!k.depth || s.depthOn != on) setCap(GL_DEPTH_TEST, on);
  if (!k.depth || s.depthFunc != func) glDepthFunc(func);
  s.depthOn = on;
  s.depthFunc = func;
  k.depth = true;
}

void GLS_Stencil(bool on, GLenum func, int ref, uint32_t readMask, GLenum fail, GLenum zfail, GLenum pass) {
  readMask &= 0xFF;
  const GLenum ops[3] = {fail, zfail, pass};
  if (k.stencil && s.stencilOn == on && s.stencilFunc == func && s.stencilRef == ref &&
      s.stencilReadMask == readMask && std::memcmp(ops, s.stencilOps, sizeof(ops)) == 0)
    return;
  if (!k.stencil || s.stencilOn != on) setCap(GL_STENCIL_TEST, on);
  // Function, reference and read mask share one GL call, so a change to any of them resends all
  // three. A new reference alone leaves the enable and the operations untouched.
  if (!k.stencil || s.stencilFunc != func || s.stencilRef != ref || s.stencilReadMask != readMask)
    glStencilFunc(func, ref, readMask);
  if (!k.stencil || std::memcmp(ops, s.stencilOps, sizeof(ops)) != 0) glStencilOp(fail, zfail, pass);
  s.stencilOn = on;
  s.stencilFunc = func;
  s.stencilRef = ref;
  s.stencilReadMask = readMask;
  std::memcpy(s.stencilOps, ops, sizeof(ops));
  k.stencil = true;
}

void GLS_Cull(bool on, GLenum face) {
  // With culling off the face is neither compared nor stored. After back faces on, then off with
  // front, the shadow still holds back, so turning on front sends glCullFace.
  if (k.cull && s.cullOn == on && (!on || s.cullFace == face)) return;
  if (!k.cull || s.cullOn != on) setCap(GL_CULL_FACE, on);
  if (on && (!k.cull || s.cullFace != face)) glCullFace(face);
  s.cullOn = on;
  if (on) s.cullFace = face;
  k.cull = true;
}

void GLS_PolygonMode(GLenum mode) {
  if (k.polygonMode && s.polygonMode == mode) return;
  glPolygonMode(GL_FRONT_AND_BACK, mode);
  s.polygonMode = mode;
  k.polygonMode = true;
}

void GLS_DeleteTexture(GLuint texture) {
  if (texture == 0) return;
  // GL may hand a deleted name out again. Without forgetting it on each unit, binding a new
  // texture with the same name would be skipped as already bound.
  for (int u = 0; u < kUnits; ++u)
    if (s.textures[u] == texture) k.textures[u] = false;
  glDeleteTextures(1, &texture);
}

void GLS_DeleteBuffer(GLuint buffer) {
  if (buffer == 0) return;
  if (s.arrayBuffer == buffer) k.arrayBuffer = false;
  for (auto& b : s.uniformBuffers)
    if (b == buffer) std::memset(k.uniformBuffers, 0, sizeof(k.uniformBuffers));
  glDeleteBuffers(1, &buffer);
}

// Zero is the window's own framebuffer and also marks one not yet created, so releaseBackBuffer
// can call this before any back buffer exists.
void GLS_DeleteFramebuffer(GLuint fbo) {
  if (fbo == 0) return;
  if (s.drawFbo == fbo) k.drawFbo = false;
  if (s.readFbo == fbo) k.readFbo = false;
  glDeleteFramebuffers(1, &fbo);
}

void GLS_DeleteVertexArray(GLuint vao) {
  if (vao == 0) return;
  if (s.vao == vao) k.vao = false;
  glDeleteVertexArrays(1, &vao);
}

// Lets a caller switch the scissor test off for a full clear or blit, then restore it, without a
// GL query.
bool GLS_ScissorOn() { return s.scissorOn; }
