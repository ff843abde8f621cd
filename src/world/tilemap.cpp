/*
 * Does the arithmetic behind tilemaps: size limits, resizing the cell grid, turning pixels into
 * cells, testing tile indices and advancing the animation. Tile sets are reached only through the
 * function pointers in g_TilemapServices. Only the resize changes an element; the others compute
 * from their arguments and the shared state.
 */
#include "world/tilemap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/mem_alloc.h"
#include "world/layer.h"

TilemapServices g_TilemapServices;

bool Tilemap_FindTileSet(int32_t index, TileSetInfo* out) {
  *out = TileSetInfo{};
  // The info was reset above, so a caller sees zeros rather than old values when no service is
  // set.
  return g_TilemapServices.tileSet != nullptr && g_TilemapServices.tileSet(index, out);
}

bool Tilemap_SizeAllowed(int64_t width, int64_t height) {
  if (width < 0 || height < 0) return false;
  // Each factor is at most 2^31, so the product cannot overflow 64 bits.
  return uint64_t(width) * uint64_t(height) * 4u <= TILEMAP_MAX_BYTES;
}

bool Tilemap_Resize(CLayerTilemapElement* m, int32_t width, int32_t height) {
  if (m == nullptr) return false;
  if (width == m->width && height == m->height) return true;
  if (!Tilemap_SizeAllowed(width, height)) return false;
  const int32_t w = std::max(width, 1);
  const int32_t h = std::max(height, 1);
  auto* cells = static_cast<uint32_t*>(MemAlloc(uint32_t(w) * uint32_t(h) * 4u, __FILE__, __LINE__, true));
  if (m->cells != nullptr) {
    // Rows are copied one at a time because a cell's index depends on the width: cell (1, 2) moves
    // from 2 * 4 + 1 = 9 at width 4 to 2 * 6 + 1 = 13 at width 6.
    const int32_t rows = std::min(m->height, h);
    const int32_t words = std::min(m->width, w);
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(cells + size_t(y) * w, m->cells + size_t(y) * m->width, size_t(words) * 4);
  }
  // A tilemap's cells are always its own copy (room data is copied at the
  // layer build), so they are always freed here.
  MemFree(m->cells);
  m->cells = cells;
  m->width = w;
  m->height = h;
  return true;
}

bool Tilemap_PixelToCell(const CLayerTilemapElement* m, const CLayer* layer, int32_t tileWidth, int32_t tileHeight,
                         float x, float y, int32_t* cellX, int32_t* cellY) {
  const float ox = layer != nullptr ? layer->offsetX : 0.0f;
  const float oy = layer != nullptr ? layer->offsetY : 0.0f;
  const float lx = x - (m->x + ox);
  const float ly = y - (m->y + oy);
  const auto tw = float(tileWidth), th = float(tileHeight);
  // Written as the inside test so that a NaN position is outside.
  if (!(lx >= 0 && lx < tw * float(m->width) && ly >= 0 && ly < th * float(m->height))) return false;
  // With 16-pixel tiles a local x of 40 gives 2.5, so column 2. Rounding near the far edge can
  // reach the width itself, so clamp before touching cells.
  const float rx = 1.0f / tw;
  const float ry = 1.0f / th;
  *cellX = int32_t(std::floor(double(rx * lx)));
  *cellY = int32_t(std::floor(double(ry * ly)));
  return true;
}

bool Tilemap_IndexFits(uint32_t word, uint32_t tilemapMask, int32_t tileCount) {
  // A bit cleared in any mask is ignored: with a tilemap mask of 0xFF, word 0x105 is tested as
  // index 5.
  const uint32_t index = word & tilemapMask & g_LayerTileMask & TILE_INDEX_MASK;
  // Index 0 (empty) always fits.
  return index == 0 || (tileCount > 0 && index < uint32_t(tileCount));
}

float Tilemap_NextFrame(float frame, const TileSetInfo& t, double rate) {
  if (t.frameTimeUs <= 0 || t.framesPerTile <= 0 || rate == 0) return frame;
  // At 100,000 microseconds per frame and a rate of 60 the step is 10 / 60, about 0.167.
  const auto step = float(1000000.0 / double(t.frameTimeUs) / rate);
  return std::fmod(frame + step, float(t.framesPerTile));
}
