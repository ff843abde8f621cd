// Shared by the GL benchmarks that time a back-end path against raw GL on
// the same context: the console reporter that keeps each run's real time,
// and a shader compiler for the raw side; the offscreen device both sides
// draw on and the raw side's colour target.
#pragma once
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "render/device.h"
#include "render/draw_services.h"
#include "render/render_internal.h"
#include "render/state_manager.h"
#include "render/vertex_batch.h"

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

// A linked program of the two shader texts. A program that does not link
// ends the benchmark: the raw side would draw with whatever program the
// renderer left current and its time would mean nothing.
inline GLuint Bench_LinkProgram(const char* vertex, const char* fragment) {
  const GLuint program = glCreateProgram();
  glAttachShader(program, Bench_CompileShader(GL_VERTEX_SHADER, vertex));
  glAttachShader(program, Bench_CompileShader(GL_FRAGMENT_SHADER, fragment));
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    char log[1024] = {};
    glGetProgramInfoLog(program, sizeof(log), nullptr, log);
    std::fprintf(stderr, "bench: the raw side's program did not link: %s\n", log);
    std::exit(1);
  }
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

// An offscreen window and device of width x height (SDL's offscreen driver
// unless SDL_VIDEODRIVER names another): view and world identity, the given
// projection, the whole window as viewport. False when there is no device.
inline bool Bench_OpenWindow(int width, int height, const float* projection) {
  if (std::getenv("SDL_VIDEODRIVER") == nullptr) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  SDL_Window* window = GR_Window_Create("bench", width, height, 0);
  if (window == nullptr || !GR_D3D_InitDisplay(window, width, height, 0)) return false;
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  GR_D3D_SetMatrix(MATRIX_VIEW, identity);
  GR_D3D_SetMatrix(MATRIX_PROJECTION, projection != nullptr ? projection : identity);
  GR_D3D_SetMatrix(MATRIX_WORLD, identity);
  GR_D3D_SetViewportScissor(0, 0, width, height);
  return true;
}

inline bool Bench_OpenDevice(int size, const float* projection) { return Bench_OpenWindow(size, size, projection); }

// The raw side's size x size colour target, bound as the draw framebuffer.
inline void Bench_MakeTarget(int size, GLuint* fbo, GLuint* target) {
  glGenTextures(1, target);
  glBindTexture(GL_TEXTURE_2D, *target);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, *fbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *target, 0);
}

// The raw side of a textured benchmark: 24-byte vertices in room pixels of
// a width x height window, drawn from a copy of one RGBA page with nearest
// filtering and alpha blending into a colour target of the window's size.
struct Bench_TexturedRaw {
  GLuint program = 0, vao = 0, buffer = 0, fbo = 0, target = 0, page = 0;
  int width = 0, height = 0;
};

inline void Bench_SetUpTexturedRaw(Bench_TexturedRaw* raw, int width, int height, const uint8_t* pagePixels,
                                   int pageWidth, int pageHeight) {
  const char* vs = R"(#version 330 core
layout(location = 0) in vec3 p; layout(location = 1) in vec4 c; layout(location = 2) in vec2 uv;
uniform vec2 halfSize; out vec4 vc; out vec2 vuv;
void main() { gl_Position = vec4(p.x / halfSize.x - 1.0, 1.0 - p.y / halfSize.y, 0.0, 1.0); vc = c; vuv = uv; })";
  const char* fs = R"(#version 330 core
uniform sampler2D page; in vec4 vc; in vec2 vuv; out vec4 o; void main() { o = texture(page, vuv) * vc; })";
  raw->width = width;
  raw->height = height;
  raw->program = Bench_LinkProgram(vs, fs);
  glGenBuffers(1, &raw->buffer);
  Bench_TexturedVertexArray(&raw->vao, raw->buffer);
  glGenTextures(1, &raw->page);
  glBindTexture(GL_TEXTURE_2D, raw->page);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, pageWidth, pageHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, pagePixels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glGenTextures(1, &raw->target);
  glBindTexture(GL_TEXTURE_2D, raw->target);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &raw->fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, raw->fbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, raw->target, 0);
  GLS_Invalidate();
}

// Every iteration: clear, upload `vertices` into the one buffer, one
// glDrawArrays, glFinish. The renderer's shadowed GL state is dropped after.
inline void Bench_RunTexturedRaw(benchmark::State& state, const Bench_TexturedRaw& raw,
                                 const std::vector<Vertex_TexColourPos>& vertices) {
  const auto bytes = GLsizeiptr(vertices.size() * sizeof(Vertex_TexColourPos));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, raw.fbo);
  glUseProgram(raw.program);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, raw.page);
  glBindSampler(0, 0);  // the renderer's sampler objects would override the page's filtering
  glUniform1i(glGetUniformLocation(raw.program, "page"), 0);
  glUniform2f(glGetUniformLocation(raw.program, "halfSize"), float(raw.width) / 2, float(raw.height) / 2);
  glBindVertexArray(raw.vao);
  glBindBuffer(GL_ARRAY_BUFFER, raw.buffer);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glViewport(0, 0, raw.width, raw.height);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT);
    glBufferData(GL_ARRAY_BUFFER, bytes, vertices.data(), GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size()));
    glFinish();
  }
  GLS_Invalidate();
  StateManager_MarkAllDirty();
}

// Registers `ours` and "raw_gl", runs them and returns ours / raw by real
// time (0 when either did not run); each side's time per iteration goes to
// *oursTime and *rawTime when given.
inline double Bench_RunAgainstRaw(int* argc, char** argv, const char* ours, void (*oursFn)(benchmark::State&),
                                  void (*rawFn)(benchmark::State&), double* oursTime = nullptr,
                                  double* rawTime = nullptr) {
  benchmark::RegisterBenchmark(ours, oursFn)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("raw_gl", rawFn)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double a = reporter.times[ours], b = reporter.times["raw_gl"];
  if (oursTime != nullptr) *oursTime = a;
  if (rawTime != nullptr) *rawTime = b;
  return a > 0 && b > 0 ? a / b : 0;
}
