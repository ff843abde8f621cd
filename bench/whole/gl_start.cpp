// The floor under the runner's start-up: the least a program can do to show
// one frame through the same window system and GL as the runner. It opens the
// runner's window with a GL 3.3 core context, clears it, presents it once and
// quits. bench_whole times it as it times the runner and cat, so the start-up
// ratio can be read against what the window system and the driver alone cost.
//
// Usage: bench_gl_start [width height]
#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdio>
#include <cstdlib>

#include "render/device.h"

int main(int argc, char** argv) {
  const int width = argc > 2 ? std::atoi(argv[1]) : 1024;
  const int height = argc > 2 ? std::atoi(argv[2]) : 768;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "bench_gl_start: %s\n", SDL_GetError());
    return 1;
  }
  // The runner's own window maker: the same GL attributes, hidden until shown.
  SDL_Window* window = GR_Window_Create("gl start", width, height, 0);
  if (window != nullptr) SDL_ShowWindow(window);
  SDL_GLContext context = window != nullptr ? SDL_GL_CreateContext(window) : nullptr;
  if (context == nullptr) {
    std::fprintf(stderr, "bench_gl_start: %s\n", SDL_GetError());
    return 1;
  }
  SDL_GL_SetSwapInterval(0);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  SDL_GL_SwapWindow(window);
  glFinish();
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
