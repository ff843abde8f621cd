// A vector sprite frame of 300 placed shapes (solid and gradient fills with
// fringes, lines, two clip masks) drawn through Vector_Draw against the same
// triangles, pre-transformed, and the same stencil passes in raw GL on the
// same context (one glDrawArrays per pass). Both end every frame with
// glFinish. Prints ours / raw.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/mem_alloc.h"
#include "gamepack/vector_sprites.h"
#include "graphics/draw_builtins.h"
#include "graphics/gpu_state.h"
#include "graphics/graphics_start.h"
#include "graphics/sprite.h"
#include "graphics/texture_page.h"
#include "graphics/vector_sprite.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/gl_api.h"
#include "render/vertex_batch.h"
#include "../bench_screen.h"

namespace {

constexpr int kSize = 512, kShapes = 300, kPerRow = 20;
constexpr float kTwips = 0.05f;

// Items: 0 a solid square with fringes and a line under it, 1 a gradient
// square with fringes, 2 a mask covering half the screen.
gamepack::VectorSprite frameData() {
  gamepack::VectorSprite v;
  v.version = 6;
  v.bounds = {0, kSize / kTwips, 0, kSize / kTwips};
  auto square = [](gamepack::VectorPartSource& p) {
    p.fill = 0;
    p.vertices = {0, 0, 400, 0, 400, 400, 0, 400};
    p.triangles = {0, 1, 2, 0, 2, 3};
    p.fillFringeEdges = {0, 1, 1, 2, 2, 3, 3, 0};
    p.fillFringeOffsets = {-1, -1, 1, -1, 1, 1, -1, 1};
  };
  {
    auto& item = v.items.emplace_back();
    item.id = 1;
    auto& sub = item.subshapes.emplace_back();
    sub.fills.push_back({.kind = 1, .colour = 0xFF2040E0});
    sub.lines.push_back(0xFF20E040);
    auto& p = sub.parts.emplace_back();
    square(p);
    p.line = 0;
    p.lineVertices = {0, 440, 400, 440, 400, 480, 0, 480};
    p.lineTriangles = {0, 1, 2, 0, 2, 3};
    p.lineFringeEdges = {0, 1, 2, 3};
    p.lineFringeOffsets = {0, -1, 0, -1, 0, 1, 0, 1};
  }
  {
    auto& item = v.items.emplace_back();
    item.id = 2;
    auto& sub = item.subshapes.emplace_back();
    gamepack::VectorFillSource g;
    g.kind = 2;
    g.matrix = {81.92f, 0, -16384, 0, 0, 0};
    g.stops = {{0, 0xFF0000FF}, {255, 0xFFFF0000}};
    sub.fills.push_back(g);
    square(sub.parts.emplace_back());
  }
  {
    auto& item = v.items.emplace_back();
    item.id = 3;
    auto& sub = item.subshapes.emplace_back();
    sub.fills.push_back({.kind = 1, .colour = 0xFFFFFFFF});
    auto& p = sub.parts.emplace_back();
    p.fill = 0;
    const float w = kSize / kTwips, h = kSize / 2 / kTwips;
    p.vertices = {0, 0, w, 0, w, h, 0, h};
    p.triangles = {0, 1, 2, 0, 2, 3};
  }
  auto& frame = v.frames.emplace_back();
  frame.bounds = v.bounds;
  // Two runs of 149 shapes, each under a mask: solids first, then gradients.
  uint32_t depth = 1;
  for (int half = 0; half < 2; ++half) {
    gamepack::VectorEntrySource mask;
    mask.item = 2;
    mask.depth = depth++;
    mask.clipDepth = mask.depth + 149;
    mask.matrix = {1, 0, 0, 0, 1, float(half) * kSize / 2 / kTwips};
    frame.entries.push_back(mask);
    for (int k = 0; k < 149; ++k) {
      const int n = half * 149 + k;
      gamepack::VectorEntrySource e;
      e.item = k < 75 ? 0 : 1;
      e.depth = depth++;
      e.matrix = {1, 0, float(n % kPerRow) * 500, 0, 1, float(n / kPerRow) * 500};
      frame.entries.push_back(e);
    }
  }
  return v;
}

CSprite s_sprite;

void BM_Ours(benchmark::State& state) {
  GR_D3D_ResetDrawCallCount();
  GR_D3D_ResetVertexCounters();
  for (auto _ : state) {
    GR_D3D_BeginFrame();
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 3);
    Vector_Draw(s_sprite, 0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    GR_D3D_EndFrame();
    glFinish();
  }
  const double n = double(state.iterations());
  state.counters["draws"] = GR_D3D_GetDrawCallCount() / n;
  state.counters["vertices"] = GR_D3D_GetReservedVertexCount() / n;
}

// ---- The raw side ----

struct Pass {
  GLenum func, op;
  bool colour;
  GLint reference;
  int first, count;
};

struct Raw {
  Bench_TexturedRaw target;
  GLuint stencil = 0;
  std::vector<Vertex_TexColourPos> vertices;
  std::vector<Pass> passes;
};
Raw s_raw;

// The same geometry in room pixels: the fringes one pixel wide, solid
// colours sampling the page's last (white) texel, gradients its first 256.
void buildRaw() {
  const gamepack::VectorSprite v = frameData();
  auto put = [&](float x, float y, float u, uint32_t colour) { s_raw.vertices.push_back({u, 0.5f, colour, x, y, 0}); };
  auto shape = [&](const gamepack::VectorEntrySource& e, int item) {
    for (const auto& part : v.items[size_t(item)].subshapes[0].parts) {
      const bool gradient = item == 1;
      const uint32_t inner = item == 2 ? 0xFFFFFFFFu : gradient ? 0xFFFFFFFFu : 0xFF1E3EDEu;
      const auto at = [&](const std::vector<float>& p, size_t i, float grow, const std::vector<float>* off) {
        float x = p[2 * i], y = p[2 * i + 1];
        if (off != nullptr) {
          x += (*off)[2 * i] * grow;
          y += (*off)[2 * i + 1] * grow;
        }
        return std::pair<float, float>{(x + e.matrix[2]) * kTwips, (y + e.matrix[5]) * kTwips};
      };
      // Gradient texel k covers x from k to k + 1 of 256 steps; the right
      // edge stays on texel 255, not the white one past it.
      auto u = [&](float x) { return gradient ? std::min(x / 400 * 256, 255.5f) / 257 : 256.5f / 257.0f; };
      // Each fringe edge (A, B): (A, B, A') and (A', B, B'), the outer
      // vertices one pixel (20 twips) out and transparent.
      auto fringe = [&](const std::vector<uint32_t>& edges, const std::vector<float>& verts,
                        const std::vector<float>& offsets, uint32_t colour, bool textured) {
        const uint32_t outer = colour & 0x00FFFFFFu;
        for (size_t k = 0; k + 1 < edges.size(); k += 2) {
          const size_t a = edges[k], b = edges[k + 1];
          const auto A = at(verts, a, 0, nullptr), B = at(verts, b, 0, nullptr);
          const auto A2 = at(verts, a, 20, &offsets), B2 = at(verts, b, 20, &offsets);
          const float ua = textured ? u(verts[2 * a]) : u(0), ub = textured ? u(verts[2 * b]) : u(0);
          put(A.first, A.second, ua, colour);
          put(B.first, B.second, ub, colour);
          put(A2.first, A2.second, ua, outer);
          put(A2.first, A2.second, ua, outer);
          put(B.first, B.second, ub, colour);
          put(B2.first, B2.second, ub, outer);
        }
      };
      fringe(part.fillFringeEdges, part.vertices, part.fillFringeOffsets, inner, true);
      for (uint32_t i : part.triangles) {
        const auto p = at(part.vertices, i, 0, nullptr);
        put(p.first, p.second, u(part.vertices[2 * i]), inner);
      }
      fringe(part.lineFringeEdges, part.lineVertices, part.lineFringeOffsets, 0xFF1EDE3Eu, false);
      for (uint32_t i : part.lineTriangles) {
        const auto p = at(part.lineVertices, i, 0, nullptr);
        put(p.first, p.second, u(0), 0xFF1EDE3Eu);
      }
    }
  };
  const auto& entries = v.frames[0].entries;
  auto pass = [&](GLenum func, GLenum op, bool colour, GLint reference, size_t begin, size_t end) {
    const int first = int(s_raw.vertices.size());
    for (size_t i = begin; i < end; ++i) shape(entries[i], int(entries[i].item));
    s_raw.passes.push_back({func, op, colour, reference, first, int(s_raw.vertices.size()) - first});
  };
  pass(GL_ALWAYS, GL_INCR_WRAP, false, 0, 0, 1);
  pass(GL_EQUAL, GL_KEEP, true, 1, 1, 150);
  pass(GL_ALWAYS, GL_DECR_WRAP, false, 0, 0, 1);
  pass(GL_ALWAYS, GL_INCR_WRAP, false, 0, 150, 151);
  pass(GL_EQUAL, GL_KEEP, true, 1, 151, 300);
  pass(GL_ALWAYS, GL_DECR_WRAP, false, 0, 150, 151);
}

// The raw side's GL state, set whole: nothing the other side left on
// (depth test, scissor, culling, write masks) applies here.
void beginRaw() {
  const Bench_TexturedRaw& raw = s_raw.target;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, raw.fbo);
  glUseProgram(raw.program);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, raw.page);
  glBindSampler(0, 0);
  glUniform1i(glGetUniformLocation(raw.program, "page"), 0);
  glUniform2f(glGetUniformLocation(raw.program, "halfSize"), kSize / 2.0f, kSize / 2.0f);
  glBindVertexArray(raw.vao);
  glBindBuffer(GL_ARRAY_BUFFER, raw.buffer);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_CULL_FACE);
  glStencilMask(0xFF);
  glViewport(0, 0, kSize, kSize);
}

void drawRawFrame() {
  // The last pass leaves colour writes off; a clear obeys the write masks.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0, 0, 0, 1);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(s_raw.vertices.size() * sizeof(Vertex_TexColourPos)),
               s_raw.vertices.data(), GL_STREAM_DRAW);
  for (const Pass& p : s_raw.passes) {
    glStencilFunc(p.func, p.reference, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, p.op);
    const GLboolean c = p.colour ? GL_TRUE : GL_FALSE;
    glColorMask(c, c, c, c);
    glDrawArrays(GL_TRIANGLES, p.first, p.count);
  }
  glFinish();
}

// Hands the context back to the renderer.
void endRaw() {
  glDisable(GL_STENCIL_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  GLS_Invalidate();
  StateManager_MarkAllDirty();
}

void BM_Raw(benchmark::State& state) {
  beginRaw();
  for (auto _ : state) drawRawFrame();
  state.counters["draws"] = double(s_raw.passes.size());
  state.counters["vertices"] = double(s_raw.vertices.size());
  endRaw();
}

// One frame of each side, read back: the count of pixels whose channels
// differ by more than 8 (colours scaled by 255/256 round apart), so a side
// that skips work (a mask, a pass, the fringes) shows before its time is
// believed.
int differingPixels() {
  GR_D3D_BeginFrame();
  GR_D3D_Clear(0xFF000000, 1.0f, 0, 3);
  Vector_Draw(s_sprite, 0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
  GR_D3D_EndFrame();
  uint32_t* ours = GR_D3D_ReadScreen(0, 0, 0, 0, kSize, kSize);
  std::vector<uint32_t> raw(size_t(kSize) * kSize);
  beginRaw();
  drawRawFrame();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw.target.fbo);
  glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  endRaw();
  if (ours == nullptr) return kSize * kSize;
  int differing = 0;
  for (size_t i = 0; i < raw.size(); ++i)
    for (int c = 0; c < 4; ++c)
      if (std::abs(int(ours[i] >> (8 * c) & 0xFF) - int(raw[i] >> (8 * c) & 0xFF)) > 8) {
        ++differing;
        break;
      }
  MemFree(ours);
  return differing;
}

}  // namespace

int main(int argc, char** argv) {
  if (!Bench_OpenScreen(kSize)) {
    std::printf("bench_vectors: no GL device (%s); not measured\n", SDL_GetError());
    return 0;
  }
  // The runner's start-up hands the renderer the GPU state block; without it
  // the stencil states of the masks would never reach GL.
  GPUState::Install();
  GR_WhiteTexture_Create();
  const gamepack::Bytes data = gamepack::VectorData(frameData());
  if (!Vector_Load(s_sprite, data.data(), data.size(), 0, 0)) {
    std::printf("bench_vectors: the frame's data did not load\n");
    return 1;
  }
  g_SwfAntiAlias = true;
  // The room's viewport, which sizes the fringes (one pixel wide, as the raw
  // side draws them).
  GR_D3D_SetViewport(0, 0, kSize, kSize);
  buildRaw();
  // The page: the gradient's 256 texels, then one white texel.
  std::vector<uint32_t> page(257, 0xFFFFFFFFu);
  for (int i = 0; i < 256; ++i) page[size_t(i)] = 0xFF000000u | uint32_t(i) << 16 | uint32_t(255 - i);
  Bench_SetUpTexturedRaw(&s_raw.target, kSize, kSize, reinterpret_cast<const uint8_t*>(page.data()), 257, 1);
  glGenRenderbuffers(1, &s_raw.stencil);
  glBindRenderbuffer(GL_RENDERBUFFER, s_raw.stencil);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kSize, kSize);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_raw.target.fbo);
  glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_raw.stencil);
  GLS_Invalidate();
  // Fringe corners overlap differently on the two sides: a few pixels differ.
  const int differing = differingPixels();
  std::printf("bench_vectors: %d of %d pixels differ between the two sides\n", differing, kSize * kSize);
  if (differing > kSize * kSize / 100) {
    std::printf("bench_vectors: the two sides do not draw the same frame; not measured\n");
    Vector_Free(s_sprite);
    return 1;
  }
  const double ratio = Bench_RunAgainstRaw(&argc, argv, "vector_frame_drawn", BM_Ours, BM_Raw);
  if (ratio > 0)
    std::printf("vector frame of %d shapes with two masks through Vector_Draw / raw GL: %.2f\n", kShapes, ratio);
  Vector_Free(s_sprite);
  return 0;
}
