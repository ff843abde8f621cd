#include "graphics/colour_pack.h"

#include <cmath>

uint32_t GR_AlphaToByte(float alpha) {
  // NaN falls to 0 with the negatives.
  if (!(alpha > 0.0f)) return 0;
  if (alpha >= 1.0f) return 255;
  return uint32_t(alpha * 255.0f);
}

uint32_t GR_ColourWithAlpha(int32_t colour, int32_t alphaByte) {
  return (uint32_t(colour) & 0xFFFFFFu) | uint32_t(alphaByte) << 24;
}

uint32_t GR_MergeColour(int32_t colour1, int32_t colour2, float amount) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const float c1 = float((uint32_t(colour1) >> shift) & 0xFF), c2 = float((uint32_t(colour2) >> shift) & 0xFF);
    const float mixed = std::nearbyint(c1 * (1.0f - amount) + c2 * amount);
    // A NaN or huge amount keeps its low byte the way the integer store does.
    const int64_t whole = std::isfinite(mixed) && std::fabs(mixed) < 9.2e18f ? int64_t(mixed) : 0;
    out |= (uint32_t(whole) & 0xFF) << shift;
  }
  return out;
}

uint32_t GR_PackColour(int32_t a, int32_t b, int32_t c, int32_t d) {
  return uint32_t(d) << 24 | (uint32_t(a) & 0xFF) << 16 | (uint32_t(b) & 0xFF) << 8 | (uint32_t(c) & 0xFF);
}
