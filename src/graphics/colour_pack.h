// Packing of 32-bit vertex colours: 0xBBGGRR in the low 24 bits (red in the
// lowest byte) and, where present, alpha in the top byte.
#pragma once
#include <cstdint>

// clamp(alpha, 0, 1) x 255 truncated toward zero: 0.5 gives 127. NaN gives 0.
uint32_t GR_AlphaToByte(float alpha);
// (colour & 0xFFFFFF) with `alphaByte` in bits 24-31.
uint32_t GR_ColourWithAlpha(int32_t colour, int32_t alphaByte);
// Per low byte round(c1 x (1 - amount) + c2 x amount) in single precision
// (halves to even), its low 8 bits kept; the top byte 0.
uint32_t GR_MergeColour(int32_t colour1, int32_t colour2, float amount);
// (d << 24) | (a & 0xFF) << 16 | (b & 0xFF) << 8 | (c & 0xFF).
uint32_t GR_PackColour(int32_t a, int32_t b, int32_t c, int32_t d);
