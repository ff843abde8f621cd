// The offscreen window and device of the GL benchmarks, with matrices that
// map room pixels of a size x size square onto it.
#pragma once
#include <SDL.h>

#include <cstdlib>

#include "render/device.h"
#include "render/draw_services.h"
#include "render/render_internal.h"

// False when no window or device can be made here (SDL_GetError says why).
inline bool Bench_OpenScreen(int size) {
  if (std::getenv("SDL_VIDEODRIVER") == nullptr) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  SDL_Window* window = GR_Window_Create("bench", size, size, 0);
  if (window == nullptr || !GR_D3D_InitDisplay(window, size, size, 0)) return false;
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Room pixels to clip space (row vectors): x / (size / 2) - 1, 1 - y / (size / 2).
  const float half = float(size) / 2;
  const float toClip[16] = {1.0f / half, 0, 0, 0, 0, -1.0f / half, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  GR_D3D_SetMatrix(MATRIX_VIEW, identity);
  GR_D3D_SetMatrix(MATRIX_PROJECTION, toClip);
  GR_D3D_SetMatrix(MATRIX_WORLD, identity);
  GR_D3D_SetViewportScissor(0, 0, size, size);
  return true;
}
