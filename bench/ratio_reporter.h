// Shared by the GL benchmarks that time a back-end path against raw GL on
// the same context: the console reporter that keeps each run's real time,
// and a shader compiler for the raw side; the offscreen device both sides
// draw on and the raw side's colour target.
#pragma once
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "render/device.h"
#include "render/draw_services.h"

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

// A compiled shader of `kind` from `text` (glcorearb must be included first).
inline GLuint Bench_CompileShader(GLenum kind, const char* text) {
  const GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  return s;
}

// A linked program of the two shader texts.
inline GLuint Bench_LinkProgram(const char* vertex, const char* fragment) {
  const GLuint program = glCreateProgram();
  glAttachShader(program, Bench_CompileShader(GL_VERTEX_SHADER, vertex));
  glAttachShader(program, Bench_CompileShader(GL_FRAGMENT_SHADER, fragment));
  glLinkProgram(program);
  return program;
}

// A vertex array over `buffer` holding the renderer's 24-byte textured
// vertices (texture coordinates at 0, colour at 8, position at 12), read as
// location 0 position, 1 colour, 2 texture coordinates.
inline void Bench_TexturedVertexArray(GLuint* vao, GLuint buffer) {
  glGenVertexArrays(1, vao);
  glBindVertexArray(*vao);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(12));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 24, reinterpret_cast<void*>(8));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(0));
}

// An offscreen window and device of size x size (SDL's offscreen driver
// unless SDL_VIDEODRIVER names another): view and world identity, the given
// projection, the whole window as viewport. False when there is no device.
inline bool Bench_OpenDevice(int size, const float* projection) {
  if (std::getenv("SDL_VIDEODRIVER") == nullptr) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  SDL_Window* window = GR_Window_Create("bench", size, size, 0);
  if (window == nullptr || !GR_D3D_InitDisplay(window, size, size, 0)) return false;
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  GR_D3D_SetMatrix(MATRIX_VIEW, identity);
  GR_D3D_SetMatrix(MATRIX_PROJECTION, projection != nullptr ? projection : identity);
  GR_D3D_SetMatrix(MATRIX_WORLD, identity);
  GR_D3D_SetViewportScissor(0, 0, size, size);
  return true;
}

// The raw side's size x size colour target, bound as the draw framebuffer.
inline void Bench_MakeTarget(int size, GLuint* fbo, GLuint* target) {
  glGenTextures(1, target);
  glBindTexture(GL_TEXTURE_2D, *target);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, *fbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *target, 0);
}

// Registers `ours` and "raw_gl", runs them and returns ours / raw by real
// time (0 when either did not run).
inline double Bench_RunAgainstRaw(int* argc, char** argv, const char* ours, void (*oursFn)(benchmark::State&),
                                  void (*rawFn)(benchmark::State&)) {
  benchmark::RegisterBenchmark(ours, oursFn)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("raw_gl", rawFn)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double a = reporter.times[ours], b = reporter.times["raw_gl"];
  return a > 0 && b > 0 ? a / b : 0;
}
