// The renderer's render and sampler states and their translation into GL
// state just before a draw. Where Direct3D would rebuild a whole state object,
// the rebuild here sets the GL pieces of that object through the shadow in
// gl_state.cpp, so GL is called only for what actually differs.
#include "render/state_manager.h"

#include <cfloat>
#include <cstring>
#include <initializer_list>

#include "render/draw_services.h"
#include "render/render_hooks.h"
#include "render/render_internal.h"
#include "render/texture.h"

namespace {

// Starting values are stored as the raw codes the Map functions translate: blend 5/6 becomes
// source alpha and one minus source alpha, depthFunc 4 less-or-equal, stencilFunc 8 always,
// stencil operation 1 keep. Filter 1 means linear and address 1 means clamp.
GR_D3D_RenderStates makeStartRecord() {
  GR_D3D_RenderStates r{};
  r.srcBlend = 5;
  r.destBlend = 6;
  r.srcBlendAlpha = 5;
  r.destBlendAlpha = 6;
  r.colourWriteMask = 15;
  r.blendEnable = 1;
  r.depthTestEnable = 0;
  r.depthFunc = 4;
  r.depthWriteEnable = 0;
  r.lightingEnable = 1;
  r.cullMode = 2;
  r.fillMode = 3;
  for (int i = 0; i < 8; ++i) {
    r.magFilter[i] = r.minFilter[i] = r.mipFilter[i] = 1;
    r.addressU[i] = r.addressV[i] = 1;
    r.minMip[i] = 0.0f;
    r.maxMip[i] = FLT_MAX;
    r.mipBias[i] = 0.0f;
    r.maxAniso[i] = 1;
  }
  r.alphaTestEnable = 0;
  r.alphaRef = 0;
  r.fogEnable = 0;
  r.fogColour = 0xFFFFFFFF;
  r.fogStart = 0.0f;
  r.fogEnd = 1.0f;
  r.stencilEnable = 0;
  r.stencilRef = 0;
  r.stencilReadMask = r.stencilWriteMask = 0xFFFFFFFF;
  r.stencilFunc = 8;
  r.stencilFail = r.stencilDepthFail = r.stencilPass = 1;
  return r;
}

GR_D3D_RenderStates s_states = makeStartRecord();
// Starts as a full record too, so a pop with no push before it restores the starting values
// instead of zeroes.
GR_D3D_RenderStates s_saved = makeStartRecord();

// What is still owed to GL and the GL objects made for it. The dirty mask starts with all bits
// set, so the first StateManager_Apply builds everything; an object name of 0 means not made yet,
// and the code that needs the object then creates it.
struct StateManager {
  uint32_t dirty = 0xFFFFFFFF;
  bool blendMade = false, rasterizerMade = false, depthStencilMade = false;
  GLuint samplers[8] = {};
  GLuint matrixBuffer = 0, lightBuffer = 0, pixelBuffer = 0, fogBuffer = 0;
  GLuint presetSamplers[16] = {};
};
StateManager s_sm;

// Render state values arrive as 32-bit integers, so float states carry their bit pattern:
// 0x3F800000 comes out as 1.0, where a numeric cast would give 1065353216.
float asFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Creates the buffer on first use, with storage of exactly `size` bytes, then overwrites the
// contents in place. Storage is never resized, so a given buffer has to be uploaded with the same
// size each time; the callers ensure this with fixed-size arrays.
void uploadBuffer(GLuint* buffer, GLuint binding, const void* data, GLsizeiptr size) {
  if (*buffer == 0) {
    glGenBuffers(1, buffer);
    glBindBuffer(GL_UNIFORM_BUFFER, *buffer);
    glBufferData(GL_UNIFORM_BUFFER, size, nullptr, GL_DYNAMIC_DRAW);
  }
  glBindBuffer(GL_UNIFORM_BUFFER, *buffer);
  glBufferSubData(GL_UNIFORM_BUFFER, 0, size, data);
  GLS_BindUniformBuffer(binding, *buffer);
}

// Three 16-float matrices back to back, 192 bytes: world, world-view, and the product of
// world-view and projection, which is computed here and so must be uploaded again whenever either
// factor changes.
void uploadMatrices() {
  float data[48];
  std::memcpy(data, RB_Matrix(MATRIX_WORLD), 64);
  std::memcpy(data + 16, RB_Matrix(MATRIX_WORLD_VIEW), 64);
  GR_MatrixMultiply(data + 32, RB_Matrix(MATRIX_WORLD_VIEW), RB_Matrix(MATRIX_PROJECTION));
  uploadBuffer(&s_sm.matrixBuffer, UB_MATRICES, data, sizeof(data));
}

// Packs 16 bytes: lighting flag, fog flag, fog start, and the reciprocal of the fog range. Start
// 100 and end 300 give a scale of 0.005; an empty or reversed range gives 1, which avoids dividing
// by zero. The lighting flag travels here, so changing it dirties the fog constants.
void uploadFog() {
  uint8_t data[16];
  const int32_t lighting = s_states.lightingEnable ? 1 : 0;
  const int32_t fog = s_states.fogEnable ? 1 : 0;
  const float range = s_states.fogEnd - s_states.fogStart;
  const float scale = range > 0.0f ? 1.0f / range : 1.0f;
  std::memcpy(data, &lighting, 4);
  std::memcpy(data + 4, &fog, 4);
  std::memcpy(data + 8, &s_states.fogStart, 4);
  std::memcpy(data + 12, &scale, 4);
  uploadBuffer(&s_sm.fogBuffer, UB_FOG, data, sizeof(data));
}

// Layout in floats: ambient at 0-3, eight directional slots of 8 from 4, eight point slots of 8
// from 68, 132 in all. A light keeps its index in whichever array its type selects, so light 2 of
// type 1 lands at float 84 while directional slot 2 stays neutral.
void uploadLights() {
  float data[132];
  const GR_D3D_LightSet& ls = GR_D3D_GetLights();
  std::memcpy(data, ls.ambient, 16);
  // Unused slots get an upward unit vector, range 1 and a zero colour, so a disabled light leaves
  // no stale data and no zero-length vector or zero range.
  static const float kNeutral[8] = {0, 1, 0, 1, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) {
    float* dir = data + 4 + i * 8;
    float* point = data + 4 + 64 + i * 8;
    std::memcpy(dir, kNeutral, 32);
    std::memcpy(point, kNeutral, 32);
    const GR_D3D_Light& l = ls.lights[i];
    if (!l.enabled) continue;
    float* slot = l.type == 1 ? point : dir;
    slot[0] = l.vector[0];
    slot[1] = l.vector[1];
    slot[2] = l.vector[2];
    slot[3] = l.range;
    std::memcpy(slot + 4, l.colour, 16);
  }
  uploadBuffer(&s_sm.lightBuffer, UB_LIGHTS, data, sizeof(data));
}

// Packs the fog flag at byte 0, the colour at 4, the alpha test flag at 16 and the reference at
// 20; the last 8 bytes stay zero. Red sits in the lowest byte of the colour, so 0x00FF8000 gives
// 0, 0.502, 1. An alpha reference of 128 becomes 0.502.
void uploadPixel() {
  uint8_t data[32] = {};
  const int32_t fog = s_states.fogEnable ? 1 : 0;
  const int32_t alphaTest = s_states.alphaTestEnable ? 1 : 0;
  const float rgb[3] = {float(s_states.fogColour & 0xFF) / 255.0f, float((s_states.fogColour >> 8) & 0xFF) / 255.0f,
                        float((s_states.fogColour >> 16) & 0xFF) / 255.0f};
  const float ref = float(s_states.alphaRef) / 255.0f;
  std::memcpy(data, &fog, 4);
  std::memcpy(data + 4, rgb, 12);
  std::memcpy(data + 16, &alphaTest, 4);
  std::memcpy(data + 20, &ref, 4);
  uploadBuffer(&s_sm.pixelBuffer, UB_PIXEL, data, sizeof(data));
}

void buildBlend() {
  GLS_Blend(s_states.blendEnable != 0, StateManager_MapBlend(s_states.srcBlend), StateManager_MapBlend(s_states.destBlend),
            StateManager_MapAlphaBlend(s_states.srcBlendAlpha), StateManager_MapAlphaBlend(s_states.destBlendAlpha));
  // The write mask belongs to the blend object in Direct3D, which is why changing it marks
  // SM_BLEND and it is set together with the factors.
  GLS_ColourMask(s_states.colourWriteMask & 0xF);
  s_sm.blendMade = true;
}

// Reference and masks are cut to 8 bits, so the starting masks of 0xFFFFFFFF reach GL as 255.
void buildDepthStencil() {
  GLS_DepthTest(s_states.depthTestEnable != 0, StateManager_MapCompare(s_states.depthFunc));
  GLS_DepthMask(s_states.depthWriteEnable != 0);
  GLS_Stencil(s_states.stencilEnable != 0, StateManager_MapCompare(s_states.stencilFunc), int(s_states.stencilRef & 0xFF),
              s_states.stencilReadMask & 0xFF, StateManager_MapStencilOp(s_states.stencilFail),
              StateManager_MapStencilOp(s_states.stencilDepthFail), StateManager_MapStencilOp(s_states.stencilPass));
  GLS_StencilWriteMask(s_states.stencilWriteMask & 0xFF);
  s_sm.depthStencilMade = true;
}

// Fill modes 1 and 2 both draw lines, and other values fill. Cull mode 1 drops front faces, 2
// drops back faces, and others turn culling off. The scissor test is switched on at each rebuild,
// so draws are clipped to whatever scissor rectangle GL holds.
void buildRasterizer() {
  const uint32_t fill = s_states.fillMode;
  GLS_PolygonMode(fill == 1 || fill == 2 ? GL_LINE : GL_FILL);
  const uint32_t cull = s_states.cullMode;
  GLS_Cull(cull == 1 || cull == 2, cull == 1 ? GL_FRONT : GL_BACK);
  GLS_ScissorTest(true);
  s_sm.rasterizerMade = true;
}

void fillSampler(GLuint sampler, int stage) {
  const GR_D3D_RenderStates& r = s_states;
  GLenum minF, magF;
  float aniso = 1.0f;
  // Mip filter 2 selects anisotropic filtering and overrides the separate min and mag settings.
  // The level is held within 1 to 16: a stored 0 becomes 1, a stored 32 becomes 16.
  if (r.mipFilter[stage] == 2) {
    minF = GL_LINEAR_MIPMAP_LINEAR;
    magF = GL_LINEAR;
    aniso = float(r.maxAniso[stage]);
    if (aniso < 1.0f) aniso = 1.0f;
    if (aniso > 16.0f) aniso = 16.0f;
  } else {
    // Each combination picks a mipmapped min filter, so a texture sampled through this needs a
    // complete mip chain within its level range. Min 1 with mip 0, for example, is linear within
    // the nearest level.
    const bool minLinear = r.minFilter[stage] == 1, mipLinear = r.mipFilter[stage] == 1;
    minF = minLinear ? (mipLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                     : (mipLinear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    magF = r.magFilter[stage] == 1 ? GL_LINEAR : GL_NEAREST;
  }
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GLint(minF));
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GLint(magF));
  // Written for the non-anisotropic case as well, because the sampler object is reused: the 1.0
  // undoes a higher level left by an earlier fill.
  if (RB_HasAnisotropy()) glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY, aniso);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, r.addressU[stage] ? GL_CLAMP_TO_EDGE : GL_REPEAT);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, r.addressV[stage] ? GL_CLAMP_TO_EDGE : GL_REPEAT);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, r.mipBias[stage]);
  glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, r.minMip[stage]);
  glSamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, r.maxMip[stage]);
  glSamplerParameteri(sampler, GL_TEXTURE_COMPARE_MODE, GL_NONE);
  const float border[4] = {0, 0, 0, 0};
  glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
}

// Rebuilds the samplers whose bits are set, clearing them; returns the highest
// rebuilt stage + 1.
int buildSamplers() {
  int n = 0;
  for (int stage = 0; stage < 8; ++stage) {
    const uint32_t bit = SM_SAMPLER0 << stage;
    if (!(s_sm.dirty & bit)) continue;
    s_sm.dirty &= ~bit;
    // Refilled in place: deleting and generating could hand back the same
    // name, which GL would have unbound behind the shadow's back.
    if (s_sm.samplers[stage] == 0) glGenSamplers(1, &s_sm.samplers[stage]);
    fillSampler(s_sm.samplers[stage], stage);
    n = stage + 1;
  }
  return n;
}

}  // namespace

// Codes follow Direct3D's blend numbering. Code 1 is zero and comes from the default, as do codes
// with no entry.
uint32_t StateManager_MapBlend(uint32_t code) {
  switch (code) {
    case 2: return GL_ONE;
    case 3: return GL_SRC_COLOR;
    case 4: return GL_ONE_MINUS_SRC_COLOR;
    case 5: return GL_SRC_ALPHA;
    case 6: return GL_ONE_MINUS_SRC_ALPHA;
    case 7: return GL_DST_ALPHA;
    case 8: return GL_ONE_MINUS_DST_ALPHA;
    case 9: return GL_DST_COLOR;
    case 10: return GL_ONE_MINUS_DST_COLOR;
    case 11: return GL_SRC_ALPHA_SATURATE;
    case 14: return GL_CONSTANT_COLOR;
    case 15: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ZERO;
  }
}

// Colour factors are replaced by their alpha counterparts for the alpha channel, such as 9
// (destination colour) by destination alpha; the remaining codes share the colour mapping.
uint32_t StateManager_MapAlphaBlend(uint32_t code) {
  switch (code) {
    case 3: return GL_SRC_ALPHA;
    case 4: return GL_ONE_MINUS_SRC_ALPHA;
    case 9: return GL_DST_ALPHA;
    case 10: return GL_ONE_MINUS_DST_ALPHA;
    default: return StateManager_MapBlend(code);
  }
}

// Codes count from 1, so 4 reads entry 3, less-or-equal. Code 8 and values out of range, 0
// included, give always.
uint32_t StateManager_MapCompare(uint32_t code) {
  static const GLenum kMap[8] = {GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  return code >= 1 && code <= 7 ? kMap[code - 1] : GL_ALWAYS;
}

// Code 1 and values out of range keep the stencil value. Codes 4 and 5 clamp at the limits, while
// 7 and 8 wrap around.
uint32_t StateManager_MapStencilOp(uint32_t code) {
  static const GLenum kMap[7] = {GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
  return code >= 2 && code <= 8 ? kMap[code - 2] : GL_KEEP;
}

// Only records the value and marks the group that must be rebuilt; no GL call happens until
// StateManager_Apply. Codes are stored untranslated, switches are reduced to 0 or 1, and unknown
// ids are ignored. A new state needs the dirty bit of the function that reads it, or its change
// never reaches GL.
void GR_D3D_SetRenderState(uint32_t id, uint32_t value) {
  GR_D3D_RenderStates& r = s_states;
  const uint8_t on = value != 0;
  switch (id) {
    case 1:
      r.depthTestEnable = on;
      // Games of the older format tie depth writes to the depth test.
      if (!g_RenderHooks.layerFormat) r.depthWriteEnable = on;
      s_sm.dirty |= SM_DEPTH_STENCIL;
      break;
    case 2: r.fillMode = value; s_sm.dirty |= SM_RASTERIZER; break;
    case 4: r.depthWriteEnable = on; s_sm.dirty |= SM_DEPTH_STENCIL; break;
    case 5: r.alphaTestEnable = on; s_sm.dirty |= SM_PIXEL_CONSTANTS; break;
    case 6: r.srcBlend = value; s_sm.dirty |= SM_BLEND; break;
    case 7: r.destBlend = value; s_sm.dirty |= SM_BLEND; break;
    case 8: r.cullMode = value; s_sm.dirty |= SM_RASTERIZER; break;
    case 9: r.depthFunc = value; s_sm.dirty |= SM_DEPTH_STENCIL; break;
    case 10: r.alphaRef = value; s_sm.dirty |= SM_PIXEL_CONSTANTS; break;
    case 12: r.blendEnable = on; s_sm.dirty |= SM_BLEND; break;
    // The fog flag is written by both uploadFog and uploadPixel, so both blocks have to be marked
    // or they would disagree.
    case 13: r.fogEnable = on; s_sm.dirty |= SM_PIXEL_CONSTANTS | SM_FOG_CONSTANTS; break;
    case 15: r.fogColour = value; s_sm.dirty |= SM_PIXEL_CONSTANTS; break;
    case 17: r.fogStart = asFloat(value); s_sm.dirty |= SM_FOG_CONSTANTS; break;
    case 18: r.fogEnd = asFloat(value); s_sm.dirty |= SM_FOG_CONSTANTS; break;
    case 21: r.lightingEnable = on; s_sm.dirty |= SM_FOG_CONSTANTS; break;
    case 24: r.colourWriteMask = value; s_sm.dirty |= SM_BLEND; break;
    case 25: r.stencilEnable = on; s_sm.dirty |= SM_DEPTH_STENCIL; break;
    case 26: r.stencilFail = value; s_sm.dirty |= SM_DEPTH_STENCIL; break;
    case 27: r.stencilDepthFail = value; s_sm.dirty |= SM_DEPTH_STENCIL; break;
    case 28: r.stencilPass = value; s_sm.dirty |= SM_DEPTH_STENCIL; break;
    case 29: r.stencilFunc = value; s_sm.dirty |= SM_DEPTH_STENCIL; break;
    case 30: r.stencilRef = value; s_sm.dirty |= SM_DEPTH_STENCIL; break;
    case 31: r.stencilReadMask = value; s_sm.dirty |= SM_DEPTH_STENCIL; break;
    case 32: r.stencilWriteMask = value; s_sm.dirty |= SM_DEPTH_STENCIL; break;
    case 34: r.srcBlendAlpha = value; s_sm.dirty |= SM_BLEND; break;
    case 35: r.destBlendAlpha = value; s_sm.dirty |= SM_BLEND; break;
    default: break;
  }
}

void GR_D3D_SetRenderState2(uint32_t id, uint32_t value) { GR_D3D_SetRenderState(id, value); }

void GR_D3D_SetSamplerState(uint32_t stage, uint32_t state, uint32_t value) {
  // The arguments are unsigned, so a negative stage cast by a caller turns into a huge value and
  // is rejected too. This keeps the per-stage arrays and the bit shift below in range.
  if (stage > 7 || state > 8) return;
  GR_D3D_RenderStates& r = s_states;
  switch (state) {
    case 0: r.magFilter[stage] = value; break;
    case 1: r.minFilter[stage] = value; break;
    case 2: r.addressU[stage] = value; break;
    case 3: r.addressV[stage] = value; break;
    case 4: r.mipFilter[stage] = value; break;
    case 5: r.minMip[stage] = asFloat(value); break;
    case 6: r.maxMip[stage] = asFloat(value); break;
    case 7: r.mipBias[stage] = asFloat(value); break;
    case 8: r.maxAniso[stage] = value; break;
  }
  // With no texture on the stage the value is kept but not marked; it reaches GL once the stage's
  // bit gets set in another way.
  if (GR_D3D_GetStageTexture(int(stage)) != nullptr) s_sm.dirty |= SM_SAMPLER0 << stage;
}

// Resets only the states listed: opaque blending (one, zero) with blending off, depth test on,
// solid fill, no culling. Depth writes and compare, stencil, fog, alpha test and the sampler
// settings keep their values. These defaults differ from those of makeStartRecord.
void GR_D3D_ResetRenderStates() {
  s_sm.dirty |= 0x3FFE;
  GR_D3D_RenderStates& r = s_states;
  r.lightingEnable = 1;
  r.blendEnable = 0;
  r.depthTestEnable = 1;
  r.fillMode = 3;
  r.srcBlend = r.srcBlendAlpha = 2;
  r.destBlend = r.destBlendAlpha = 1;
  r.cullMode = 0;
}

// There is one save slot, not a stack: a second push before the pop overwrites the first, so pairs
// must not nest.
void GR_D3D_PushRenderStates() { s_saved = s_states; }

void GR_D3D_PopRenderStates() {
  // The copy bypasses the setters, so the dirty bits have to be set by hand. Matrices and lights
  // are not part of the record and are not restored.
  s_states = s_saved;
  s_sm.dirty |= 0x3FFE;
}

// Refers to the live record, so later setter calls show through it; copy it to keep a snapshot.
const GR_D3D_RenderStates& GR_D3D_GetRenderStates() { return s_states; }

// Brings GL up to date before a draw. The four constant blocks are uploaded only for the built-in
// shader, whereas blend, depth, rasterizer and sampler state apply to either kind.
void StateManager_Apply(bool builtinShader) {
  if (s_sm.dirty == 0) return;
  if (builtinShader) {
    if (s_sm.dirty & SM_MATRICES) uploadMatrices();
    if (s_sm.dirty & SM_FOG_CONSTANTS) uploadFog();
    if (s_sm.dirty & SM_LIGHTS) uploadLights();
    if (s_sm.dirty & SM_PIXEL_CONSTANTS) uploadPixel();
  }
  if (s_sm.dirty & SM_BLEND) buildBlend();
  if (s_sm.dirty & SM_DEPTH_STENCIL) buildDepthStencil();
  if (s_sm.dirty & SM_RASTERIZER) buildRasterizer();
  if (s_sm.dirty & 0xFF0) {
    const int n = buildSamplers();
    // Binds each stage below the highest rebuilt one, even those left unchanged: with only stage 3
    // dirty, n is 4 and stages 0 to 3 are bound.
    for (int stage = 0; stage < n; ++stage) GLS_BindSampler(stage, s_sm.samplers[stage]);
  }
  // After a built-in draw nothing stays pending, since buildSamplers has already cleared the
  // sampler bits this mask would keep. After another shader, 0x7001 preserves the constant bits
  // that were skipped, so the next built-in draw still uploads them.
  s_sm.dirty &= builtinShader ? 0xFF0u : 0x7001u;
}

// The index spells out the settings: bit 0 linear mag, bit 1 linear min, bit 2 clamp in S, bit 3
// clamp in T. Preset 5 is thus linear mag, nearest min, clamped in S and repeating in T. Calling
// it again refills existing samplers without making new ones.
void StateManager_CreatePresetSamplers() {
  for (int i = 0; i < 16; ++i) {
    GLuint& smp = s_sm.presetSamplers[i];
    if (smp == 0) glGenSamplers(1, &smp);
    glSamplerParameteri(smp, GL_TEXTURE_MAG_FILTER, (i & 1) ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(smp, GL_TEXTURE_MIN_FILTER, (i & 2) ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR);
    glSamplerParameteri(smp, GL_TEXTURE_WRAP_S, (i & 4) ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    glSamplerParameteri(smp, GL_TEXTURE_WRAP_T, (i & 8) ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    glSamplerParameteri(smp, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glSamplerParameterf(smp, GL_TEXTURE_MIN_LOD, 0.0f);
    glSamplerParameterf(smp, GL_TEXTURE_MAX_LOD, FLT_MAX);
  }
}

// Deletes the GL objects but keeps the recorded states. Names go back to 0 so that later use
// creates new objects, yet the dirty bits are left alone: StateManager_MarkAllDirty is what makes
// the next apply rebuild everything. Preset samplers return only through
// StateManager_CreatePresetSamplers.
void StateManager_ReleaseAll() {
  GLS_DeleteBuffer(s_sm.matrixBuffer);
  s_sm.matrixBuffer = 0;
  s_sm.blendMade = s_sm.depthStencilMade = s_sm.rasterizerMade = false;
  for (int i = 0; i < 8; ++i) {
    if (s_sm.samplers[i] != 0) {
      // Unbinding first keeps the shadow from remembering a deleted name, which GL may hand out
      // again and which would then look already bound.
      GLS_BindSampler(i, 0);
      glDeleteSamplers(1, &s_sm.samplers[i]);
      s_sm.samplers[i] = 0;
    }
  }
  for (GLuint* b : {&s_sm.pixelBuffer, &s_sm.fogBuffer, &s_sm.lightBuffer}) {
    GLS_DeleteBuffer(*b);
    *b = 0;
  }
  for (GLuint& smp : s_sm.presetSamplers) {
    if (smp != 0) glDeleteSamplers(1, &smp);
    smp = 0;
  }
}

void StateManager_MarkAllDirty() { s_sm.dirty = 0xFFFFFFFF; }
void StateManager_MarkDirty(uint32_t bits) { s_sm.dirty |= bits; }
// Drops pending work without doing it: the recorded values stay, but GL keeps its old state until
// the bits are set again.
void StateManager_ClearDirty(uint32_t bits) { s_sm.dirty &= ~bits; }
uint32_t StateManager_GetDirty() { return s_sm.dirty; }
