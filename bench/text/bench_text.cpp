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
#include "../bench_game.h"
#include "../ratio_reporter.h"

namespace {

constexpr int kSize = 512;
constexpr int kPage = 128;
constexpr int kLines = 100, kColumns = 50;

std::vector<uint8_t> s_image;  // the built game, kept for the page entries
std::vector<uint8_t> s_pixels;
std::vector<std::string> s_lines;

uint8_t* chunk(const char* tag, uint32_t* length) { return Bench_Chunk(s_image, tag, length); }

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
  if (!Bench_InstallPages(s_image)) return false;
  uint32_t length = 0;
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

Bench_TexturedRaw s_raw;
std::vector<Vertex_TexColourPos> s_rawVertices;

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
      s_rawVertices.insert(s_rawVertices.end(), quad, quad + 6);
      x += g->shift;
    }
  }
}

void setUpRaw() {
  buildRawVertices();
  Bench_SetUpTexturedRaw(&s_raw, kSize, kSize, s_pixels.data(), kPage, kPage);
}

void BM_RawGL(benchmark::State& state) { Bench_RunTexturedRaw(state, s_raw, s_rawVertices); }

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
