// Text against raw GL on the same context: a frame of 5,000 glyphs (100
// draw_text lines of 50 characters in a FONT-chunk font built by gamepack)
// drawn through the text layout and the batch, and the same quads with the
// same texture coordinates uploaded in one buffer and drawn with one
// glDrawArrays from a texture of the same page. Both end every frame with
// glFinish. Prints text / raw.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gamepack/fonts.h"
#include "gamepack/game_builder.h"
#include "gamepack/texture_pages.h"
#include "graphics/font.h"
#include "graphics/font_table.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/primitives.h"
#include "graphics/text.h"
#include "graphics/texture_page.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/gl_api.h"
#include "render/render_internal.h"
#include "render/state_manager.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "../ratio_reporter.h"

namespace {

constexpr int kSize = 512;
constexpr int kPage = 128;
constexpr int kLines = 100, kColumns = 50;

std::vector<uint8_t> s_image;  // the built game, kept for the page entries
std::vector<uint8_t> s_pixels;
std::vector<std::string> s_lines;

uint8_t* chunk(const char* tag, uint32_t* length) {
  for (size_t at = 8; at + 8 <= s_image.size();) {
    uint32_t size;
    std::memcpy(&size, s_image.data() + at + 4, 4);
    if (std::memcmp(s_image.data() + at, tag, 4) == 0) {
      *length = size;
      return s_image.data() + at + 8;
    }
    at += 8 + size;
  }
  return nullptr;
}

// Glyphs 32..126 in 8 x 10 cells, each 6 x 9 with shift 5 (so lines overlap
// a little, as proportional text does), on an opaque grey page.
bool loadFont() {
  gamepack::GameBuilder game;
  s_pixels.assign(size_t(kPage) * kPage * 4, 0);
  for (size_t i = 0; i < s_pixels.size(); ++i) s_pixels[i] = uint8_t(i % 4 == 3 ? 255 : i * 7 % 251);
  game.Extension<gamepack::TexturePages>().AddPngPage(kPage, kPage, s_pixels);
  gamepack::FontAsset f;
  f.name = "fnt_bench";
  f.typeface = "Bench";
  f.entry = gamepack::PageEntryFields{0, 0, kPage, kPage, 0, 0, kPage, kPage, kPage, kPage, 0};
  for (int code = 32; code < 127; ++code) {
    const int cell = code - 32;
    f.glyphs.push_back({uint16_t(code), int16_t(cell % 16 * 8), int16_t(cell / 16 * 10), 6, 9, 5, 0, {}});
  }
  game.Extension<gamepack::Fonts>().Add(f);
  const gamepack::Bytes bytes = game.Build();
  s_image.assign(bytes.begin(), bytes.end());
  g_GraphicsHooks.layerFormat = true;
  GR_SetGameDataImage(s_image.data(), s_image.size());
  uint32_t length = 0;
  uint8_t* tpag = chunk("TPAG", &length);
  if (tpag == nullptr || !TPAG_Remember(tpag, length)) return false;
  uint8_t* txtr = chunk("TXTR", &length);
  if (txtr == nullptr || !TXTR_Load(txtr, length)) return false;
  uint8_t* font = chunk("FONT", &length);
  Font_Init();
  if (font == nullptr || !Font_Load({s_image.data(), s_image.size()}, size_t(font - s_image.data()), length))
    return false;
  Font_InitTextures();
  GR_Text_SetFont(0);
  return Font_Exists(0);
}

void buildLines() {
  uint32_t seed = 12345;
  for (int i = 0; i < kLines; ++i) {
    std::string line;
    for (int c = 0; c < kColumns; ++c) {
      seed = seed * 1664525u + 1013904223u;
      char ch = char(33 + (seed >> 8) % 94);
      if (ch == '#') ch = '+';
      line += ch;
    }
    s_lines.push_back(line);
  }
}

void drawLines() {
  for (int i = 0; i < kLines; ++i) GR_Text_Draw(2, float(i * 5), s_lines[size_t(i)].c_str(), -1, -1);
}

bool setUp() {
  if (std::getenv("SDL_VIDEODRIVER") == nullptr) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  SDL_Window* window = GR_Window_Create("bench", kSize, kSize, 0);
  if (window == nullptr || !GR_D3D_InitDisplay(window, kSize, kSize, 0)) return false;
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Room pixels to clip space (row vectors): x / 256 - 1, 1 - y / 256.
  const float toClip[16] = {1.0f / 256, 0, 0, 0, 0, -1.0f / 256, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  GR_D3D_SetMatrix(MATRIX_VIEW, identity);
  GR_D3D_SetMatrix(MATRIX_PROJECTION, toClip);
  GR_D3D_SetMatrix(MATRIX_WORLD, identity);
  GR_D3D_SetViewportScissor(0, 0, kSize, kSize);
  GR_SetColour(0xFFFFFF);
  buildLines();
  return loadFont();
}

void BM_Text(benchmark::State& state) {
  for (auto _ : state) {
    GR_D3D_BeginFrame();
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 1);
    drawLines();
    GR_D3D_EndFrame();
    glFinish();
  }
  state.counters["draws"] = GR_D3D_GetDrawCallCount() / double(state.iterations());
  GR_D3D_ResetDrawCallCount();
}

struct Raw {
  GLuint program = 0, vao = 0, buffer = 0, fbo = 0, target = 0, page = 0;
  std::vector<Vertex_TexColourPos> vertices;
};
Raw s_raw;

// The quads the text layout makes for the lines: six corners a glyph, the
// page's texture coordinates, the draw colour at alpha 1.
void buildRawVertices() {
  CFontBV* font = Font_Data(0);
  const float texel = 1.0f / kPage;
  for (int i = 0; i < kLines; ++i) {
    float x = 2;
    const float y = float(i * 5);
    for (char ch : s_lines[size_t(i)]) {
      const FontGlyph* g = font->FindGlyph(ch);
      const float l = x + g->offset, r = l + g->width, t = y, b = y + g->height;
      const float ul = g->x * texel, ur = (g->x + g->width) * texel, vt = g->y * texel,
                  vb = (g->y + g->height) * texel;
      const uint32_t c = 0xFFFFFFFF;
      const Vertex_TexColourPos quad[6] = {{ul, vt, c, l, t, 0}, {ur, vt, c, r, t, 0}, {ur, vb, c, r, b, 0},
                                           {ur, vb, c, r, b, 0}, {ul, vb, c, l, b, 0}, {ul, vt, c, l, t, 0}};
      s_raw.vertices.insert(s_raw.vertices.end(), quad, quad + 6);
      x += g->shift;
    }
  }
}

void setUpRaw() {
  buildRawVertices();
  const char* vs = R"(#version 330 core
layout(location = 0) in vec3 p; layout(location = 1) in vec4 c; layout(location = 2) in vec2 uv;
out vec4 vc; out vec2 vuv;
void main() { gl_Position = vec4(p.x / 256.0 - 1.0, 1.0 - p.y / 256.0, 0.0, 1.0); vc = c; vuv = uv; })";
  const char* fs = R"(#version 330 core
uniform sampler2D page; in vec4 vc; in vec2 vuv; out vec4 o; void main() { o = texture(page, vuv) * vc; })";
  s_raw.program = Bench_LinkProgram(vs, fs);
  glGenBuffers(1, &s_raw.buffer);
  Bench_TexturedVertexArray(&s_raw.vao, s_raw.buffer);
  glGenTextures(1, &s_raw.page);
  glBindTexture(GL_TEXTURE_2D, s_raw.page);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kPage, kPage, 0, GL_RGBA, GL_UNSIGNED_BYTE, s_pixels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glGenTextures(1, &s_raw.target);
  glBindTexture(GL_TEXTURE_2D, s_raw.target);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &s_raw.fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_raw.fbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_raw.target, 0);
  GLS_Invalidate();
}

void BM_RawGL(benchmark::State& state) {
  const auto bytes = GLsizeiptr(s_raw.vertices.size() * sizeof(Vertex_TexColourPos));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_raw.fbo);
  glUseProgram(s_raw.program);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_raw.page);
  glUniform1i(glGetUniformLocation(s_raw.program, "page"), 0);
  glBindVertexArray(s_raw.vao);
  glBindBuffer(GL_ARRAY_BUFFER, s_raw.buffer);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glViewport(0, 0, kSize, kSize);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT);
    glBufferData(GL_ARRAY_BUFFER, bytes, s_raw.vertices.data(), GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(s_raw.vertices.size()));
    glFinish();
  }
  GLS_Invalidate();
  StateManager_MarkAllDirty();
}

}  // namespace

int main(int argc, char** argv) {
  if (!setUp()) {
    std::printf("bench_text: no GL device or font (%s); nothing measured\n", SDL_GetError());
    return 0;
  }
  setUpRaw();
  const double ratio = Bench_RunAgainstRaw(&argc, argv, "text_draw", BM_Text, BM_RawGL);
  if (ratio > 0) std::printf("text / raw GL for %d glyphs: %.2f\n", kLines * kColumns, ratio);
  return 0;
}
