// Sprite batching against raw GL on the same context: a frame of many small
// textured quads (runs of 100 per texture, four textures) drawn through
// AllocVerts and the batch, and the same vertices drawn with one buffer
// upload and one glDrawArrays per texture run. Both end every frame with
// glFinish so GPU time counts on both sides. Prints renderer / raw.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "render/device.h"
#include "render/draw_services.h"
#include "render/gl_api.h"
#include "render/render_internal.h"
#include "render/state_manager.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "../ratio_reporter.h"

namespace {

// Times one frame of sprite quads along two paths that share their input: setUp opens the device,
// makes the textures and fills s_vertices, and both benchmarks read those. setUpRaw adds the
// program, buffer and target of the raw path, so it has to run after setUp has opened the context.
// The raw path binds its state directly in GL and then resets the renderer's state tracking,
// because both paths use one context.
constexpr int kSize = 256;
constexpr int kQuads = 4000;
constexpr int kRun = 100;
constexpr int kTextures = 4;

std::vector<Vertex_TexColourPos> s_vertices;  // kQuads x 6
Texture* s_textures[kTextures];

// The fixed seed gives the same quads on every run, so timings of different runs stay comparable.
void buildVertices() {
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits divided by 2^24 fit a float exactly, so the result lies in [0, 1) and never
    // rounds up to 1.
    return float(seed >> 8) / float(1 << 24);
  };
  s_vertices.resize(size_t(kQuads) * 6);
  for (int q = 0; q < kQuads; ++q) {
    // Positions are clip-space values in [-1, 0.9). The side s is 16 / 256 = 0.0625, which is 8
    // pixels because clip space spans 2 units over 256 pixels.
    const float x = next() * 1.9f - 1.0f, y = next() * 1.9f - 1.0f, s = 16.0f / kSize;
    Vertex_TexColourPos* v = &s_vertices[size_t(q) * 6];
    v[0] = {0, 0, 0xFFFFFFFF, x, y, 0};
    v[1] = {1, 0, 0xFFFFFFFF, x + s, y, 0};
    v[2] = {0, 1, 0xFFFFFFFF, x, y - s, 0};
    v[3] = {1, 0, 0xFFFFFFFF, x + s, y, 0};
    v[4] = {1, 1, 0xFFFFFFFF, x + s, y - s, 0};
    v[5] = {0, 1, 0xFFFFFFFF, x, y - s, 0};
  }
}

bool setUp() {
  if (!Bench_OpenDevice(kSize, nullptr)) return false;
  for (int i = 0; i < kTextures; ++i) {
    // Textures 0 and 3 get the same colour (i % 3 is 0 for both) but stay separate objects, so
    // going from one to the other is still a texture change.
    std::vector<uint32_t> pixels(16 * 16, 0xFF000000u | (0x3Fu << (8 * (i % 3))));
    s_textures[i] = GR_D3D_CreateTextureFromPixels(pixels.data(), 16, 16, nullptr);
    GR_D3D_PrefetchTexture(s_textures[i]);
  }
  buildVertices();
  return true;
}

void BM_Renderer(benchmark::State& state) {
  for (auto _ : state) {
    GR_D3D_BeginFrame();
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 1);
    for (int q = 0; q < kQuads; ++q) {
      // Quads 0 to 99 use texture 0, 100 to 199 texture 1, and quad 400 returns to texture 0,
      // which makes 40 runs a frame.
      void* dst = AllocVerts(PR_TRIANGLELIST, s_textures[(q / kRun) % kTextures], VF_TEX_COLOUR_POS, 6);
      std::memcpy(dst, &s_vertices[size_t(q) * 6], 6 * sizeof(Vertex_TexColourPos));
    }
    GR_D3D_EndFrame();
    glFinish();
  }
  // The count covers all iterations, hence the division; the reset below keeps it out of the next
  // call of this function.
  state.counters["draws"] = GR_D3D_GetDrawCallCount() / double(state.iterations());
  GR_D3D_ResetDrawCallCount();
}

struct Raw {
  GLuint program = 0, vao = 0, buffer = 0, fbo = 0, target = 0;
};
Raw s_raw;

void setUpRaw() {
  const char* vs = R"(#version 330 core
layout(location = 0) in vec3 p; layout(location = 1) in vec4 c; layout(location = 2) in vec2 t;
out vec4 vc; out vec2 vt;
void main() { gl_Position = vec4(p, 1.0); vc = c; vt = t; })";
  const char* fs = R"(#version 330 core
uniform sampler2D tex; in vec4 vc; in vec2 vt; out vec4 o;
void main() { o = texture(tex, vt) * vc; })";
  s_raw.program = Bench_LinkProgram(vs, fs);
  glGenBuffers(1, &s_raw.buffer);
  static_assert(sizeof(Vertex_TexColourPos) == 24);
  Bench_TexturedVertexArray(&s_raw.vao, s_raw.buffer);
  Bench_MakeTarget(kSize, &s_raw.fbo, &s_raw.target);
  GLS_Invalidate();
}

void BM_RawGL(benchmark::State& state) {
  const GLsizeiptr bytes = GLsizeiptr(s_vertices.size() * sizeof(Vertex_TexColourPos));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_raw.fbo);
  glUseProgram(s_raw.program);
  glBindVertexArray(s_raw.vao);
  glBindBuffer(GL_ARRAY_BUFFER, s_raw.buffer);
  glActiveTexture(GL_TEXTURE0);
  // A bound sampler object would override the texture's own filter and wrap settings.
  glBindSampler(0, 0);
  glDisable(GL_BLEND);
  glViewport(0, 0, kSize, kSize);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT);
    // Passing null gives the buffer fresh storage, so the upload need not wait for draws still
    // reading the old contents.
    glBufferData(GL_ARRAY_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, s_vertices.data());
    for (int run = 0; run * kRun < kQuads; ++run) {
      glBindTexture(GL_TEXTURE_2D, GR_D3D_GetTextureGPUInfo(s_textures[run % kTextures]).glTexture);
      // Run 39, the last, starts at vertex 23400 and draws 600, ending exactly at the 24000
      // stored.
      glDrawArrays(GL_TRIANGLES, run * kRun * 6, kRun * 6);
    }
    glFinish();
  }
  GLS_Invalidate();
  StateManager_MarkAllDirty();
}

}  // namespace

int main(int argc, char** argv) {
  if (!setUp()) {
    std::printf("bench_render: no GL device (%s); nothing measured\n", SDL_GetError());
    return 0;
  }
  setUpRaw();
  const double ratio = Bench_RunAgainstRaw(&argc, argv, "renderer_batch", BM_Renderer, BM_RawGL);
  if (ratio > 0) std::printf("renderer / raw GL for %d quads in runs of %d: %.2f\n", kQuads, kRun, ratio);
  return 0;
}
