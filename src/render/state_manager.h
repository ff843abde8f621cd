// The renderer's copy of the render and sampler states, turned into GL state
// just before each draw (StateManager_Apply), only for what changed.
#pragma once
#include <cstdint>

// Dirty bits of the state manager.
constexpr uint32_t SM_MATRICES = 0x1;
constexpr uint32_t SM_BLEND = 0x2;
constexpr uint32_t SM_DEPTH_STENCIL = 0x4;
constexpr uint32_t SM_RASTERIZER = 0x8;
constexpr uint32_t SM_SAMPLER0 = 0x10;  // shifted left by the stage
constexpr uint32_t SM_PIXEL_CONSTANTS = 0x1000;
constexpr uint32_t SM_FOG_CONSTANTS = 0x2000;
constexpr uint32_t SM_LIGHTS = 0x4000;

struct GR_D3D_RenderStates {
  uint32_t srcBlend, destBlend, srcBlendAlpha, destBlendAlpha;
  uint32_t colourWriteMask;
  uint8_t blendEnable, depthTestEnable;
  uint32_t depthFunc;
  uint8_t depthWriteEnable, lightingEnable;
  uint32_t cullMode;
  uint32_t fillMode;
  uint32_t magFilter[8], minFilter[8], mipFilter[8], addressU[8], addressV[8];
  float minMip[8], maxMip[8], mipBias[8];
  uint32_t maxAniso[8];
  uint8_t alphaTestEnable;
  uint32_t alphaRef;
  uint8_t fogEnable;
  uint32_t fogColour;
  float fogStart, fogEnd;
  uint8_t stencilEnable;
  uint32_t stencilRef, stencilReadMask, stencilWriteMask, stencilFunc;
  uint32_t stencilFail, stencilDepthFail, stencilPass;
};

void GR_D3D_SetRenderState(uint32_t id, uint32_t value);
void GR_D3D_SetRenderState2(uint32_t id, uint32_t value);
void GR_D3D_SetSamplerState(uint32_t stage, uint32_t state, uint32_t value);
void GR_D3D_ResetRenderStates();
void GR_D3D_PushRenderStates();
void GR_D3D_PopRenderStates();
const GR_D3D_RenderStates& GR_D3D_GetRenderStates();

void StateManager_Apply(bool builtinShader);
void StateManager_ReleaseAll();
void StateManager_CreatePresetSamplers();
void StateManager_MarkAllDirty();
void StateManager_MarkDirty(uint32_t bits);
void StateManager_ClearDirty(uint32_t bits);
uint32_t StateManager_GetDirty();

// Code maps to GL enums.
uint32_t StateManager_MapBlend(uint32_t code);
uint32_t StateManager_MapAlphaBlend(uint32_t code);
uint32_t StateManager_MapCompare(uint32_t code);
uint32_t StateManager_MapStencilOp(uint32_t code);
