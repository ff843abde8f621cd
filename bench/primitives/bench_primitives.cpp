// 2D primitives against raw GL on the same context: a frame of 20,000
// shapes (filled rectangles, outlined circles at precision 24, wide lines)
// drawn through the shape routines and the batch, and the same vertices (as
// the routines wrote them) uploaded in one buffer and drawn with one
// glDrawArrays for the triangles and one glMultiDrawArrays per strip or fan
// kind. Both end every frame with glFinish. Prints routines / raw.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "graphics/primitives.h"
#include "graphics/texture_page.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/gl_api.h"
#include "render/render_internal.h"
#include "render/state_manager.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "../bench_screen.h"
#include "../ratio_reporter.h"

namespace {

constexpr int kSize = 256;
constexpr int kShapes = 20000;

struct Shape {
  int kind;  // 0 filled rectangle, 1 outlined circle, 2 wide line
  float a, b, c, d;
};
std::vector<Shape> s_shapes;

void buildShapes() {
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1 << 24) * kSize;
  };
  // Grouped by kind, as a game drawing a layer of each would.
  for (int i = 0; i < kShapes; ++i) {
    const int kind = i * 3 / kShapes;
    s_shapes.push_back({kind, next(), next(), next() / 16 + 1, next()});
  }
}

void drawShapes() {
  for (const Shape& s : s_shapes) {
    switch (s.kind) {
      case 0: GR_Draw_Rectangle(s.a, s.b, s.a + s.c, s.b + s.c, false); break;
      case 1: GR_Draw_Circle(s.a, s.b, s.c, true); break;
      default: GR_Draw_LineWidth(s.a, s.b, s.d, s.b + s.c, 3); break;
    }
  }
}

// The vertices of one frame as the routines write them, request by request.
struct Recorded {
  std::vector<uint8_t> bytes24, bytes16;
  int triangles24 = 0;                   // vertices of the rectangles' triangle lists
  std::vector<GLint> stripFirst, fanFirst;  // in 16-byte vertices
  std::vector<GLsizei> stripCount, fanCount;
};
Recorded s_rec;
std::vector<uint8_t> s_scratch;

void* record(int kind, Texture*, uint32_t format, int count) {
  s_scratch.assign(size_t(count) * format, 0);
  std::vector<uint8_t>& out = format == VF_TEX_COLOUR_POS ? s_rec.bytes24 : s_rec.bytes16;
  const GLint first = GLint(out.size() / format);
  out.resize(out.size() + size_t(count) * format);
  if (format == VF_TEX_COLOUR_POS) s_rec.triangles24 += count;
  if (kind == PR_LINESTRIP) {
    s_rec.stripFirst.push_back(first);
    s_rec.stripCount.push_back(count);
  } else if (kind == PR_TRIANGLEFAN) {
    s_rec.fanFirst.push_back(first);
    s_rec.fanCount.push_back(count);
  }
  return out.data() + size_t(first) * format;
}

bool setUp() {
  if (!Bench_OpenScreen(kSize)) return false;
  GR_WhiteTexture_Create();
  GR_ResetCirclePrecision();
  buildShapes();
  // Rewrites: a wide line's fan is joined to nothing, a circle's strip is its own.
  g_PrimitiveAllocVerts = record;
  drawShapes();
  g_PrimitiveAllocVerts = AllocVerts;
  return GR_WhiteTexture_Id() >= 0;
}

void BM_Routines(benchmark::State& state) {
  for (auto _ : state) {
    GR_D3D_BeginFrame();
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 1);
    drawShapes();
    GR_D3D_EndFrame();
    glFinish();
  }
  state.counters["draws"] = GR_D3D_GetDrawCallCount() / double(state.iterations());
  GR_D3D_ResetDrawCallCount();
}

struct Raw {
  GLuint program = 0, vao24 = 0, vao16 = 0, buffer = 0, fbo = 0, target = 0;
};
Raw s_raw;

void attributes(GLuint vao, GLsizei stride, size_t base, size_t pos, size_t colour) {
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, s_raw.buffer);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(base + pos));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<void*>(base + colour));
}

void setUpRaw() {
  const char* vs = R"(#version 330 core
layout(location = 0) in vec3 p; layout(location = 1) in vec4 c; out vec4 vc;
void main() { gl_Position = vec4(p.x / 128.0 - 1.0, 1.0 - p.y / 128.0, 0.0, 1.0); vc = c; })";
  const char* fs = R"(#version 330 core
in vec4 vc; out vec4 o; void main() { o = vc; })";
  s_raw.program = Bench_LinkProgram(vs, fs);
  glGenBuffers(1, &s_raw.buffer);
  glGenVertexArrays(1, &s_raw.vao24);
  glGenVertexArrays(1, &s_raw.vao16);
  // One buffer: the 24-byte vertices, then the 16-byte ones.
  attributes(s_raw.vao24, 24, 0, 12, 8);
  attributes(s_raw.vao16, 16, s_rec.bytes24.size(), 0, 12);
  Bench_MakeTarget(kSize, &s_raw.fbo, &s_raw.target);
  GLS_Invalidate();
}

void BM_RawGL(benchmark::State& state) {
  const size_t n24 = s_rec.bytes24.size(), n16 = s_rec.bytes16.size();
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_raw.fbo);
  glUseProgram(s_raw.program);
  glBindBuffer(GL_ARRAY_BUFFER, s_raw.buffer);
  glDisable(GL_BLEND);
  glViewport(0, 0, kSize, kSize);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n24 + n16), nullptr, GL_STREAM_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(n24), s_rec.bytes24.data());
    glBufferSubData(GL_ARRAY_BUFFER, GLintptr(n24), GLsizeiptr(n16), s_rec.bytes16.data());
    glBindVertexArray(s_raw.vao24);
    glDrawArrays(GL_TRIANGLES, 0, s_rec.triangles24);
    glBindVertexArray(s_raw.vao16);
    glMultiDrawArrays(GL_LINE_STRIP, s_rec.stripFirst.data(), s_rec.stripCount.data(),
                      GLsizei(s_rec.stripFirst.size()));
    glMultiDrawArrays(GL_TRIANGLE_FAN, s_rec.fanFirst.data(), s_rec.fanCount.data(), GLsizei(s_rec.fanFirst.size()));
    glFinish();
  }
  GLS_Invalidate();
  StateManager_MarkAllDirty();
}

}  // namespace

int main(int argc, char** argv) {
  if (!setUp()) {
    std::printf("bench_primitives: no GL device (%s); nothing measured\n", SDL_GetError());
    return 0;
  }
  setUpRaw();
  const double ratio = Bench_RunAgainstRaw(&argc, argv, "primitive_routines", BM_Routines, BM_RawGL);
  if (ratio > 0) std::printf("routines / raw GL for %d primitives: %.2f\n", kShapes, ratio);
  return 0;
}
