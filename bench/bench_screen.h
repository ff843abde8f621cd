// The offscreen window and device of the GL benchmarks, with matrices that
// map room pixels of a size x size square onto it.
#pragma once
#include "ratio_reporter.h"

// False when no window or device can be made here (SDL_GetError says why).
inline bool Bench_OpenScreen(int size) {
  // Room pixels to clip space (row vectors): x / (size / 2) - 1, 1 - y / (size / 2).
  const float half = float(size) / 2;
  const float toClip[16] = {1.0f / half, 0, 0, 0, 0, -1.0f / half, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  return Bench_OpenDevice(size, toClip);
}
