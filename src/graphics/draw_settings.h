// Draw settings: blend, alpha test, colour mask, texture filtering and
// addressing, and the legacy 3D switches. Each writes wanted values of the
// GPU state block (and a companion flag beside it); the change reaches the
// renderer at the next flush of the vertex batch.
#pragma once
#include <cstdint>

void GR_SetBlendMode(int32_t mode);
void GR_SetBlendModeExt(uint32_t source, uint32_t destination);
void GR_SetAlphaTestEnable(uint8_t on);
void GR_SetAlphaTestRef(uint32_t reference);
void GR_SetAlphaTestFunc(uint32_t comparison);
void GR_SetColourWriteEnable(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
void GR_3D_SetCulling(uint8_t on);
void GR_3D_SetLighting(uint8_t on);
void GR_3D_SetShading(uint8_t smooth);
void GR_3D_SetPerspective(uint8_t on);
void GR_3D_SetHidden(uint8_t on);
// start and end are 16-bit: callers holding larger integers pass the low 16 bits.
void GR_3D_SetFog(uint8_t on, uint32_t colour, int16_t start, int16_t end);
void GR_3D_ApplyFogRange();
void GR_Texture_SetInterpolation(uint8_t on);
void GR_Texture_SetInterpolationExt(uint32_t stage, uint8_t on);
void GR_Texture_SetRepeat(uint8_t on);
void GR_Texture_SetRepeatExt(uint32_t stage, uint8_t on);
void GR_Texture_SetBlending(int unused);
