// Limits every image from outside (files, game data, streams) is held to.
#pragma once
#include <cstdint>

// Largest side of any image the runner makes or decodes: the largest texture
// the renderer can hold. Larger sides are refused before anything is allocated.
constexpr int GR_MaxImageSide = 16384;

// True when both sides are 1 .. GR_MaxImageSide, so width x height x 4 fits
// in 32 bits without overflow.
inline bool GR_ImageSizeOk(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= GR_MaxImageSide && height <= GR_MaxImageSide;
}
