// Vertex buffers against raw GL on the same context: a 30,000-vertex
// triangle list submitted every frame from its data (copied into the batch
// in pieces) and from a frozen buffer, against the same vertices uploaded in
// one buffer and drawn once, and drawn from one static buffer. Every frame
// ends with glFinish. Prints data / upload and frozen / static.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/texture_page.h"
#include "graphics/vertex_buffer.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/gl_api.h"
#include "render/render_internal.h"
#include "render/state_manager.h"
#include "render/vertex_batch.h"
#include "render/vertex_format.h"
#include "../bench_screen.h"
#include "../ratio_reporter.h"

namespace {

// The raw vertex shader has half of this size written into it as 128.0, so the two must change
// together.
constexpr int kSize = 256;
// Has to stay a multiple of 3, because the vertices are generated in whole triangles while the
// copies and draws use this count directly.
constexpr int kVertices = 30000;  // 10,000 small triangles

struct Vertex {
  float x, y, z;
  uint32_t colour;
};
// The raw attribute setup reads the colour at byte 12, and whole arrays are copied as bytes, so
// the struct must have no padding: three 4-byte floats, then the 4-byte colour.
static_assert(sizeof(Vertex) == 16);
std::vector<Vertex> s_vertices;
VertexBuffer* s_data = nullptr;
VertexBuffer* s_frozen = nullptr;

// The fixed seed gives the same triangles on every run. The top 24 bits of the state divided by
// 2^24 lie in [0, 1), so each coordinate falls in [0, 256); a corner 4 further on can pass the
// edge and is clipped.
void buildVertices() {
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1 << 24) * kSize;
  };
  for (int i = 0; i < kVertices / 3; ++i) {
    const float x = next(), y = next();
    const uint32_t colour = 0xFF000000u | (seed & 0xFFFFFF);
    s_vertices.push_back({x, y, 0, colour});
    s_vertices.push_back({x + 4, y, 0, colour});
    s_vertices.push_back({x, y + 4, 0, colour});
  }
}

// A finished buffer of the vertices in `format` (position 3D and colour).
VertexBuffer* makeBuffer(uint32_t format) {
  const int32_t id = VertexBuffer_Create(uint32_t(kVertices * sizeof(Vertex)));
  VertexBuffer_Begin(id, format);
  VertexBuffer* vb = VertexBuffer_Get(id);
  // The copy bypasses any per-vertex writing, so the byte and vertex counts are filled in by hand
  // before the buffer is ended: 30,000 x 16 = 480,000 bytes.
  std::memcpy(vb->data, s_vertices.data(), kVertices * sizeof(Vertex));
  vb->used = uint32_t(kVertices * sizeof(Vertex));
  vb->vertexCount = kVertices;
  VertexBuffer_End(id);
  return vb;
}

bool setUp() {
  if (!Bench_OpenScreen(kSize)) return false;
  buildVertices();
  VertexFormat_BuiltinBegin(0);
  // The elements are added in the order of Vertex's members, position then colour, since the
  // struct's bytes are copied in unchanged.
  VertexFormat_BuiltinAdd(VFA_POSITION_3D);
  VertexFormat_BuiltinAdd(VFA_COLOUR);
  const uint32_t format = uint32_t(VertexFormat_BuiltinEnd());
  if (format == 0) return false;
  s_data = makeBuffer(format);
  // A second buffer with the same contents, so that freezing it leaves s_data on the unfrozen
  // path.
  s_frozen = makeBuffer(format);
  s_frozen->Freeze();
  // If the freeze did not take, set-up fails rather than timing an unfrozen buffer under the
  // frozen name.
  return s_frozen->frozen != 0;
}

void frame(VertexBuffer* vb, benchmark::State& state) {
  for (auto _ : state) {
    GR_D3D_BeginFrame();
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 1);
    VertexBuffer_Submit(vb, PR_TRIANGLELIST, -1);
    GR_D3D_EndFrame();
    glFinish();
  }
}
void BM_SubmitData(benchmark::State& state) { frame(s_data, state); }
void BM_SubmitFrozen(benchmark::State& state) { frame(s_frozen, state); }

struct Raw {
  GLuint program = 0, vaoStream = 0, vaoStatic = 0, stream = 0, fixed = 0, fbo = 0, target = 0;
};
Raw s_raw;

void attributes(GLuint vao, GLuint buffer) {
  glBindVertexArray(vao);
  // glVertexAttribPointer records the buffer bound at that moment in the vertex array, so this
  // bind must come before the pointers are set.
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), reinterpret_cast<void*>(12));
}

void setUpRaw() {
  // Maps pixels to clip space with y pointing down: x 0 to -1 and 256 to 1, y 0 to 1 and 256 to
  // -1.
  const char* vs = R"(#version 330 core
layout(location = 0) in vec3 p; layout(location = 1) in vec4 c; out vec4 vc;
void main() { gl_Position = vec4(p.x / 128.0 - 1.0, 1.0 - p.y / 128.0, 0.0, 1.0); vc = c; })";
  const char* fs = R"(#version 330 core
in vec4 vc; out vec4 o; void main() { o = vc; })";
  s_raw.program = Bench_LinkProgram(vs, fs);
  glGenBuffers(1, &s_raw.stream);
  glGenBuffers(1, &s_raw.fixed);
  glBindBuffer(GL_ARRAY_BUFFER, s_raw.fixed);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(kVertices * sizeof(Vertex)), s_vertices.data(), GL_STATIC_DRAW);
  glGenVertexArrays(1, &s_raw.vaoStream);
  glGenVertexArrays(1, &s_raw.vaoStatic);
  attributes(s_raw.vaoStream, s_raw.stream);
  attributes(s_raw.vaoStatic, s_raw.fixed);
  Bench_MakeTarget(kSize, &s_raw.fbo, &s_raw.target);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  GLS_Invalidate();
}

void rawFrames(benchmark::State& state, bool upload) {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_raw.fbo);
  glUseProgram(s_raw.program);
  glDisable(GL_BLEND);
  glViewport(0, 0, kSize, kSize);
  glBindVertexArray(upload ? s_raw.vaoStream : s_raw.vaoStatic);
  // A vertex array does not carry the GL_ARRAY_BUFFER binding, so the upload needs this bind to
  // reach the stream buffer. The static draw is unaffected: its vertex array already refers to the
  // fixed buffer.
  glBindBuffer(GL_ARRAY_BUFFER, s_raw.stream);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT);
    if (upload) {
      glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(kVertices * sizeof(Vertex)), s_vertices.data(), GL_STREAM_DRAW);
    }
    glDrawArrays(GL_TRIANGLES, 0, kVertices);
    glFinish();
  }
  // The renderer's own benchmark runs after a raw one, so the state changed here directly must be
  // marked stale first.
  GLS_Invalidate();
  StateManager_MarkAllDirty();
}
void BM_RawUpload(benchmark::State& state) { rawFrames(state, true); }
void BM_RawStatic(benchmark::State& state) { rawFrames(state, false); }

}  // namespace

int main(int argc, char** argv) {
  if (!setUp()) {
    std::printf("bench_vertex_buffers: no GL device (%s); nothing measured\n", SDL_GetError());
    return 0;
  }
  // Needs the GL context and the vertices that setUp made.
  setUpRaw();
  // These names are also the keys the ratios are looked up by below.
  benchmark::RegisterBenchmark("submit_data", BM_SubmitData)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("raw_gl_upload", BM_RawUpload)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("submit_frozen", BM_SubmitFrozen)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("raw_gl_static", BM_RawStatic)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ratio = [&](const char* ours, const char* raw) {
    const double a = reporter.times[ours], b = reporter.times[raw];
    // A side without a positive time gives 0, which avoids a division by zero and prints as 0.00.
    // Otherwise, above 1 means the renderer took longer than raw GL.
    return a > 0 && b > 0 ? a / b : 0;
  };
  std::printf("submit from data / raw GL upload for %d vertices: %.2f\n", kVertices,
              ratio("submit_data", "raw_gl_upload"));
  std::printf("submit frozen / raw GL static buffer for %d vertices: %.2f\n", kVertices,
              ratio("submit_frozen", "raw_gl_static"));
  return 0;
}
