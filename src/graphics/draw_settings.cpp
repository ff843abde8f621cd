// Draw settings as wanted values of the GPU state block.
#include "graphics/draw_settings.h"

#include "graphics/gpu_state.h"
#include "graphics/graphics_start_hooks.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/vertex_batch.h"

namespace {

// The alpha factors are a copy of the colour factors, so a target's alpha channel blends with the
// same pair as its colour.
void setBlend(uint32_t source, uint32_t destination) {
  GPUState::SetRenderState(RS_SRCBLEND, source);
  GPUState::SetRenderState(RS_SRCBLENDALPHA, source);
  GPUState::SetRenderState(RS_DESTBLEND, destination);
  GPUState::SetRenderState(RS_DESTBLENDALPHA, destination);
}

void setStageFilter(int stage, uint32_t filter) {
  GPUState::SetSamplerState(stage, SS_MAGFILTER, filter);
  GPUState::SetSamplerState(stage, SS_MINFILTER, filter);
}

void setStageAddress(int stage, uint32_t address) {
  GPUState::SetSamplerState(stage, SS_ADDRESSU, address);
  GPUState::SetSamplerState(stage, SS_ADDRESSV, address);
}

}  // namespace

// Any mode other than 1, 2 or 3, negatives included, selects normal blending, so no call leaves
// the previous pair in place.
void GR_SetBlendMode(int32_t mode) {
  switch (mode) {
    case 1: setBlend(5, 2); break;  // add: source alpha, one
    case 2: setBlend(5, 4); break;  // max: source alpha, inverse source colour
    case 3: setBlend(1, 4); break;  // subtract: zero, inverse source colour
    default: setBlend(5, 6); break;  // normal and any other value
  }
}

void GR_SetBlendModeExt(uint32_t source, uint32_t destination) { setBlend(source, destination); }

void GR_SetAlphaTestEnable(uint8_t on) {
  // Without a ready device the request is dropped rather than kept for later; the reference and
  // comparison setters below have no such check.
  if (!GR_D3D_IsDeviceReady()) return;
  GPUState::SetRenderState(RS_ALPHATESTENABLE, on);
}

void GR_SetAlphaTestRef(uint32_t reference) { GPUState::SetRenderState(RS_ALPHAREF, reference); }
void GR_SetAlphaTestFunc(uint32_t comparison) { GPUState::SetRenderState(RS_ALPHAFUNC, comparison); }

void GR_SetColourWriteEnable(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
  // One bit per channel, any non-zero byte counting as on: red and alpha alone give 1 | 8 = 9.
  GPUState::SetRenderState(RS_COLORWRITEENABLE,
                           (red != 0 ? 1u : 0u) | (green != 0 ? 2u : 0u) | (blue != 0 ? 4u : 0u) | (alpha != 0 ? 8u : 0u));
}

void GR_3D_SetCulling(uint8_t on) { GPUState::SetRenderState(RS_CULLMODE, on != 0 ? 2 : 0); }
void GR_3D_SetLighting(uint8_t on) { GPUState::SetRenderState(RS_LIGHTING, on); }
void GR_3D_SetShading(uint8_t smooth) { GPUState::SetRenderState(RS_SHADEMODE, smooth != 0 ? 2 : 1); }
void GR_3D_SetPerspective(uint8_t on) { g_DrawSettings.perspective = on; }

void GR_3D_SetHidden(uint8_t on) {
  // The flag keeps what was asked for even outside 3D mode, while the depth test goes on only when
  // 3D mode is active as well.
  g_DrawSettings.hiddenSurface = on;
  GPUState::SetRenderState(RS_ZTESTENABLE, GR_Hook_Is3DMode() && on != 0 ? 1 : 0);
}

void GR_3D_SetFog(uint8_t on, uint32_t colour, int16_t start, int16_t end) {
  g_DrawSettings.fogEnabled = on;
  // The top byte of the given colour is replaced by full alpha: 0x00123456 is stored as
  // 0xFF123456.
  g_DrawSettings.fogColour = 0xFF000000u | (colour & 0xFFFFFF);
  g_DrawSettings.fogStart = float(start);
  g_DrawSettings.fogEnd = float(end);
  // Mode 1 uses the table state, mode 2 the vertex state with range fog. Any other mode falls
  // through to the end, where the flag is cleared too, so fogEnabled then tells that fog is off
  // and not what was asked for.
  const int mode = GR_D3D_GetFogMode();
  if (g_DrawSettings.fogEnabled != 0 && (mode == 1 || mode == 2)) {
    GPUState::SetRenderState(RS_FOGENABLE, 1);
    if (mode == 1) {
      GPUState::SetRenderState(RS_FOGTABLEMODE, 3);
    } else {
      GPUState::SetRenderState(RS_FOGVERTEXMODE, 3);
      GPUState::SetRenderState(RS_RANGEFOGENABLE, 1);
    }
    GPUState::SetRenderState(RS_FOGCOLOR, g_DrawSettings.fogColour);
    GR_3D_ApplyFogRange();
    return;
  }
  g_DrawSettings.fogEnabled = 0;
  GPUState::SetRenderState(RS_FOGENABLE, 0);
}

void GR_3D_ApplyFogRange() {
  GPUState::SetRenderStateFloat(RS_FOGSTART, g_DrawSettings.fogStart);
  GPUState::SetRenderStateFloat(RS_FOGEND, g_DrawSettings.fogEnd);
}

void GR_Texture_SetInterpolation(uint8_t on) {
  for (int stage = 0; stage < GPU_SAMPLER_STAGES; ++stage) {
    g_DrawSettings.interpolation[stage] = on;
    setStageFilter(stage, on != 0 ? 1 : 0);
  }
}

void GR_Texture_SetInterpolationExt(uint32_t stage, uint8_t on) {
  // The stage is unsigned, so a negative number from a caller turns into a huge one and is refused
  // before it can index the array.
  if (stage >= uint32_t(GPU_SAMPLER_STAGES)) return;
  g_DrawSettings.interpolation[stage] = on;
  setStageFilter(int(stage), on != 0 ? 1 : 0);
}

void GR_Texture_SetRepeat(uint8_t on) {
  for (int stage = 0; stage < GPU_SAMPLER_STAGES; ++stage) {
    g_DrawSettings.repeat[stage] = on;
    // The sense is the reverse of the filter's: repeat on writes 0 and off writes 1.
    setStageAddress(stage, on != 0 ? 0 : 1);
  }
}

void GR_Texture_SetRepeatExt(uint32_t stage, uint8_t on) {
  if (stage >= uint32_t(GPU_SAMPLER_STAGES)) return;
  g_DrawSettings.repeat[stage] = on;
  setStageAddress(int(stage), on != 0 ? 0 : 1);
}

// The renderer has no texture blending switch: only the flush remains.
void GR_Texture_SetBlending(int) { FlushBatch(); }
