// Shared by the render back end's own sources; not part of its interface.
#pragma once
#include <cstdint>

#include "render/gl_api.h"
#include "render/texture.h"

struct Texture;

struct TextureGPU {
  int width = 0, height = 0;
  int mipLevels = 1;
  GLenum internalFormat = 0;
  GLuint texture = 0;      // the sampled texture (the resolve target of a twin)
  GLuint twin = 0;         // multisampled colour renderbuffer, or 0
  GLuint depth = 0;        // depth-stencil renderbuffer of render targets, or 0
  int samples = 0;
  uint32_t flags = 0;      // 1 twin newer, 2 has twin, 4 mip-capable, 8 mips made
  bool renderTarget = false;
  // The depth-stencil buffer reads as cleared (depth 1, stencil 0) but is not
  // yet written: only a draw that tests depth or stencil can see it, and the
  // first such draw into it writes the clear (RB_PayDepthClear).
  bool depthClearOwed = false;
  // The colour texture reads as filled with owedColour (RGBA, 0 to 1) but is
  // not yet written: a whole-target clear waits for the first use that could
  // see the old texels (RB_PayColourClear), and a copy that replaces every
  // texel drops it. Single-sampled targets only.
  bool colourClearOwed = false;
  float owedColour[4] = {};
  // The renderer's wait count (RB_WaitBeforeTexelRead) when a texture stage
  // last held this texture; equal to the current count while a draw that may
  // still be rasterising can sample it. Goes with the GL name when two
  // textures swap names.
  uint32_t sampledEpoch = 0;
};

// The one place that shadows GL state and skips redundant calls. Everything in
// the back end changes these pieces of GL state only through here.
void GLS_Invalidate();  // after context creation or a rebuild: forget the shadows
void GLS_UseProgram(GLuint program);
void GLS_BindVertexArray(GLuint vao);
void GLS_BindArrayBuffer(GLuint buffer);
void GLS_BindTexture(int unit, GLuint texture);
void GLS_BindSampler(int unit, GLuint sampler);
void GLS_BindUniformBuffer(GLuint binding, GLuint buffer);
void GLS_BindDrawFramebuffer(GLuint fbo);
void GLS_BindReadFramebuffer(GLuint fbo);
void GLS_ScissorTest(bool on);
void GLS_Scissor(int x, int y, int w, int h);
void GLS_Viewport(int x, int y, int w, int h);
void GLS_ColourMask(uint32_t mask);  // bit 0 red .. bit 3 alpha
void GLS_DepthMask(bool on);
void GLS_StencilWriteMask(uint32_t mask);
void GLS_Blend(bool on, GLenum src, GLenum dst, GLenum srcA, GLenum dstA);
void GLS_DepthTest(bool on, GLenum func);
void GLS_Stencil(bool on, GLenum func, int ref, uint32_t readMask, GLenum fail, GLenum zfail, GLenum pass);
void GLS_Cull(bool on, GLenum face);
void GLS_PolygonMode(GLenum mode);
GLuint GLS_GetDrawFramebuffer();
void GLS_DeleteTexture(GLuint texture);   // also forgets every unit's binding of it
void GLS_DeleteBuffer(GLuint buffer);
void GLS_DeleteFramebuffer(GLuint fbo);
void GLS_DeleteVertexArray(GLuint vao);

// Call right before the driver reads texture `t`'s texels back to memory:
// waits for the GPU when a draw that may still be queued could sample `t`
// (a driver workaround, described in texture.cpp).
void RB_WaitBeforeTexelRead(const Texture* t);

// Device.
bool RB_HasDevice();
// Scratch framebuffers for resolves, read-backs and uploads.
GLuint RB_ScratchReadFramebuffer();
GLuint RB_ScratchDrawFramebuffer();
// The framebuffer the render-target stack draws into.
GLuint RB_TargetFramebuffer();
bool RB_HasAnisotropy();
bool RB_HasS3TC();

// Built-in programs (pairs 0-3), each made on its first use: the fogged form
// blends towards the fog colour while fog is on, the other has no blend; the
// alpha-tested form discards by the alpha test while it is on, the other
// discards nothing.
GLuint RB_BuiltinProgram(int pair, bool fogged, bool alphaTested);
void RB_ReleaseBuiltinPrograms();
// Forgets cached vertex arrays that use a buffer.
void RB_ForgetVertexArrays(GLuint buffer);

// Whether the built-in programs' draws with the current states give back the
// texel they sample at `stage` unchanged: no game shader, filled triangles,
// point sampling, no fog.
bool RB_BuiltinDrawKeepsTexels(int stage);
struct Vertex_TexColourPos;
// The current colour target when drawing `count` vertices of a triangle list,
// sampling `source` bound at `stage`, would store in each of its pixels the
// source's texel of the same place and change nothing else: two triangles over
// the whole target, white, texel for pixel, with states that keep texels and
// neither blend, test nor mask. Otherwise null.
Texture* RB_QuadCopyTarget(const Texture* source, int stage, const Vertex_TexColourPos* v, int count);
// Copies the source's texels into that target, as the draw would store them.
void RB_CopyIntoTarget(const Texture* source, const Texture* target);

// A copy that replaces every texel of the screen target may be put off: the
// present then shows the source's texels itself, and the copy is made only
// when something else needs the screen target's texels or changes the
// source's. Both are single-sampled render targets of one size and format.
// Every path that reads or writes a texture's GL texels outside the present
// settles first (RB_SettleOwedCopy); a whole replacement of the target drops
// the copy, and a whole clear of the source swaps the two GL textures instead
// of copying (the source's old texels are not needed after it).
struct RB_OwedCopy {
  Texture* source = nullptr;
  Texture* target = nullptr;  // null: no copy is owed
};
extern RB_OwedCopy g_RB_OwedCopy;
// Puts off the copy of `source` into the screen target `target` when both
// allow it (see above); false when the copy must be made now.
bool RB_OweCopy(Texture* source, Texture* target);
void RB_MakeOwedCopy();
// Before anything reads or writes the texels of `t`: makes the owed copy
// when `t` is its source or its target.
inline void RB_SettleOwedCopy(const Texture* t) {
  if (g_RB_OwedCopy.target != nullptr && t != nullptr && (t == g_RB_OwedCopy.target || t == g_RB_OwedCopy.source))
    RB_MakeOwedCopy();
}
// Before a draw into the current level's colour targets.
void RB_SettleOwedCopyForTargets();
// `t` is about to have every texel replaced (a whole clear or copy): as its
// target, the owed copy is dropped; as its source, the textures are swapped
// (`swapAllowed`) or the copy is made.
void RB_SettleOwedCopyBeforeReplacing(Texture* t, bool swapAllowed);
// The GL texture the present should show for the screen target `screen`.
GLuint RB_PresentedTexture(const Texture* screen);
// Swaps the colour textures of two render targets of one size and format,
// with every cached binding of them (texture.cpp).
void RB_SwapColourTextures(Texture* a, Texture* b);

// The five matrices and lights, for the state manager's constant buffers.
const float* RB_Matrix(int slot);

// Uniform-buffer bindings of the built-in programs.
constexpr GLuint UB_MATRICES = 0;
constexpr GLuint UB_FOG = 1;
constexpr GLuint UB_LIGHTS = 2;
constexpr GLuint UB_PIXEL = 3;

// Attribute locations of the built-in programs.
constexpr GLuint AL_POSITION = 0;
constexpr GLuint AL_COLOUR = 1;
constexpr GLuint AL_TEXCOORD = 2;
constexpr GLuint AL_NORMAL = 3;

// Before a draw with the current states: writes the current depth target's
// owed clear when the draw tests depth or stencil.
void RB_PayDepthClear();
// Writes the owed colour clear of `t`, if any: before anything reads its
// texels or draws into part of it.
void RB_WriteColourClear(Texture* t);
inline void RB_PayColourClear(Texture* t) {
  if (t != nullptr && t->gpu != nullptr && t->gpu->colourClearOwed) RB_WriteColourClear(t);
}
// The same for every colour target of the current level, before a draw.
void RB_PayTargetColourClears();
// Whether the bound draw framebuffer is the target framebuffer with colour
// texture `texture` attached at `slot` and drawn as draw buffer `slot`.
bool RB_TargetSlotHolds(int slot, GLuint texture);

void RB_ConsoleOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The texture unit used for creating and uploading textures, so that the
// eight stages keep their bindings.
constexpr int RB_UPLOAD_UNIT = 15;
bool GLS_ScissorOn();
void RB_ForgetTargetAttachments();
