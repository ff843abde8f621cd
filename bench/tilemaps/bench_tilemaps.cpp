// A full-window tilemap against raw GL on the same context: 1920 x 1080 of
// 16 x 16 tiles (120 x 68 cells, every one filled) drawn through
// Tilemap_Draw and the batch, and the same vertices (six a tile, the same
// texture coordinates) uploaded in one buffer and drawn with one
// glDrawArrays from a texture of the same page. Both end every frame with
// glFinish. Prints each side's frames per second and tilemap / raw.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gamepack/backgrounds.h"
#include "gamepack/game_builder.h"
#include "gamepack/texture_pages.h"
#include "graphics/background.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/texture_page.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/gl_api.h"
#include "render/render_internal.h"
#include "render/state_manager.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "world/layer.h"
#include "world/layer_draw.h"
#include "world/tilemap.h"
#include "world/views.h"
#include "../bench_game.h"
#include "../ratio_reporter.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kTile = 16, kColumns = 4;
constexpr int kPageWidth = kTile * kColumns, kPageHeight = kTile * 2;
constexpr int kCellsX = (kWidth + kTile - 1) / kTile, kCellsY = (kHeight + kTile - 1) / kTile;

std::vector<uint8_t> s_image;  // the built game, kept for the page entries
std::vector<uint8_t> s_pixels;
CLayerTilemapElement* s_map = nullptr;

uint8_t* chunk(const char* tag, uint32_t* length) { return Bench_Chunk(s_image, tag, length); }

// A tile set of eight image tiles (four a row, no borders); tile indexes
// 1 to 7 show image tiles 1 to 7.
bool loadTileSet() {
  gamepack::GameBuilder game;
  s_pixels.assign(size_t(kPageWidth) * kPageHeight * 4, 0);
  for (size_t i = 0; i < s_pixels.size(); ++i) s_pixels[i] = uint8_t(i % 4 == 3 ? 255 : i * 7 % 251);
  game.Extension<gamepack::TexturePages>().AddPngPage(kPageWidth, kPageHeight, s_pixels);
  gamepack::BackgroundAsset b;
  b.name = "bg_bench";
  b.entry = gamepack::PageEntryFields{0, 0, kPageWidth, kPageHeight, 0, 0, kPageWidth, kPageHeight, kPageWidth,
                                      kPageHeight, 0};
  b.tileVersion = 2;
  b.tileWidth = b.tileHeight = kTile;
  b.columns = kColumns;
  b.framesPerTile = 1;
  b.tileCount = 8;
  b.frames = {0, 1, 2, 3, 4, 5, 6, 7};
  game.Extension<gamepack::Backgrounds>().Add(b);
  const gamepack::Bytes bytes = game.Build();
  s_image.assign(bytes.begin(), bytes.end());
  g_GraphicsHooks.layerFormat = true;
  if (!Bench_InstallPages(s_image)) return false;
  uint32_t length = 0;
  uint8_t* bgnd = chunk("BGND", &length);
  if (bgnd == nullptr || !Background_Load(s_image.data(), s_image.size(), uint32_t(bgnd - s_image.data()), length,
                                          true))
    return false;
  Background_InitTextures();
  s_map = static_cast<CLayerTilemapElement*>(Layer_NewElement(LAYER_ELEMENT_TILEMAP));
  s_map->tileSet = 0;
  if (!Tilemap_Resize(s_map, kCellsX, kCellsY)) return false;
  for (int i = 0; i < kCellsX * kCellsY; ++i) s_map->cells[i] = uint32_t(1 + i % 7);
  return Tileset_GetDrawInfo(Background_Data(0)).untrimmed;
}

bool setUp() {
  // Room pixels to clip space (row vectors): x / 960 - 1, 1 - y / 540.
  const float toClip[16] = {2.0f / kWidth, 0, 0, 0, 0, -2.0f / kHeight, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  if (!Bench_OpenWindow(kWidth, kHeight, toClip)) return false;
  Layer_InitPools();
  return loadTileSet();
}

void BM_Tilemap(benchmark::State& state) {
  const ViewRect view{0, 0, kWidth, kHeight};
  for (auto _ : state) {
    GR_D3D_BeginFrame();
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 1);
    Tilemap_Draw(view, nullptr, s_map, 0, 0, 0);
    GR_D3D_EndFrame();
    glFinish();
  }
  state.counters["draws"] = GR_D3D_GetDrawCallCount() / double(state.iterations());
  GR_D3D_ResetDrawCallCount();
}

Bench_TexturedRaw s_raw;
std::vector<Vertex_TexColourPos> s_rawVertices;

// The six corners of every cell, as the batched path writes them.
void buildRawVertices() {
  const float u = float(kTile) / kPageWidth, v = float(kTile) / kPageHeight;
  for (int row = 0; row < kCellsY; ++row) {
    for (int col = 0; col < kCellsX; ++col) {
      const int image = int(s_map->cells[row * kCellsX + col]);
      const float ua = float(image % kColumns) * u, va = float(image / kColumns) * v, ub = ua + u, vb = va + v;
      const float l = float(col * kTile), t = float(row * kTile), r = l + kTile, b = t + kTile;
      const uint32_t c = 0xFFFFFFFF;
      const Vertex_TexColourPos quad[6] = {{ua, va, c, l, t, 0}, {ub, va, c, r, t, 0}, {ua, vb, c, l, b, 0},
                                           {ua, vb, c, l, b, 0}, {ub, va, c, r, t, 0}, {ub, vb, c, r, b, 0}};
      s_rawVertices.insert(s_rawVertices.end(), quad, quad + 6);
    }
  }
}

void setUpRaw() {
  buildRawVertices();
  Bench_SetUpTexturedRaw(&s_raw, kWidth, kHeight, s_pixels.data(), kPageWidth, kPageHeight);
}

void BM_RawGL(benchmark::State& state) { Bench_RunTexturedRaw(state, s_raw, s_rawVertices); }

}  // namespace

int main(int argc, char** argv) {
  if (!setUp()) {
    std::printf("bench_tilemaps: no GL device or tile set (%s); nothing measured\n", SDL_GetError());
    return 0;
  }
  setUpRaw();
  double ours = 0, raw = 0;
  const double ratio = Bench_RunAgainstRaw(&argc, argv, "tilemap_draw", BM_Tilemap, BM_RawGL, &ours, &raw);
  if (ratio > 0) {
    std::printf("tilemap %d x %d tiles: %.1f fps, raw GL %.1f fps, tilemap / raw GL: %.2f\n", kCellsX, kCellsY,
                1e6 / ours, 1e6 / raw, ratio);
  }
  return 0;
}
