// Tilemaps: the TileData word, the cell grid of a tilemap element, pixel to
// cell mapping, resizing, the index check against the tile set, and the
// per-frame scrolling of layers with the animation of their elements.
// Main thread only.
#pragma once
#include <cstdint>

struct CLayer;
struct CLayerTilemapElement;
struct ViewRect;

// TileData (32 bits): 0-18 tile index (0 empty), 19-27 and 31 kept as they
// are, 28 mirror, 29 flip, 30 rotate.
constexpr uint32_t TILE_INDEX_MASK = 0x7ffff;
constexpr uint32_t TILE_KEPT_MASK = 0xfff80000;
constexpr int TILE_BIT_MIRROR = 28;
constexpr int TILE_BIT_FLIP = 29;
constexpr int TILE_BIT_ROTATE = 30;

inline uint32_t TileData_Index(uint32_t word) { return word & TILE_INDEX_MASK; }
inline bool TileData_Empty(uint32_t word) { return TileData_Index(word) == 0; }
inline bool TileData_Bit(uint32_t word, int bit) { return ((word >> bit) & 1u) != 0; }
// The new index is not masked: bits above 18 of `index` land in the word.
inline uint32_t TileData_SetIndex(uint32_t word, uint32_t index) { return index | (word & TILE_KEPT_MASK); }
inline uint32_t TileData_SetEmpty(uint32_t word) { return word & TILE_KEPT_MASK; }
inline uint32_t TileData_SetBit(uint32_t word, int bit, bool on) {
  return on ? word | (1u << bit) : word & ~(1u << bit);
}

// The tile-set fields of a background (layer-format data). Sizes in pixels.
struct TileSetInfo {
  int32_t tileWidth = 0, tileHeight = 0;
  int32_t borderX = 0, borderY = 0;
  int32_t columns = 0;
  int32_t framesPerTile = 0;
  int32_t tileCount = 0;
  int64_t frameTimeUs = 0;        // microseconds per animation frame
  const int32_t* frames = nullptr;  // tileCount x framesPerTile cell indices
};

// What tilemaps need of the background table and of layer-element drawing;
// a null member is a part not there (no tile sets: every lookup fails; no
// drawing: nothing is drawn).
struct TilemapServices {
  // The tile set of background `index`; false when there is none.
  bool (*tileSet)(int32_t index, TileSetInfo* out);
  // One tile word of a tile set at (x, y) in animation frame `frame`, at the
  // given depth (a single tile is not culled).
  void (*drawTile)(const ViewRect& view, int32_t tileSet, uint32_t word, int32_t frame, float x, float y,
                   float depth);
  // A whole tilemap at (x, y), its layer's offsets not added, at the depth.
  void (*drawTilemap)(const ViewRect& view, CLayerTilemapElement* tilemap, float x, float y, float depth);
};
extern TilemapServices g_TilemapServices;

// The tile set through g_TilemapServices; false when none.
bool Tilemap_FindTileSet(int32_t index, TileSetInfo* out);

// Tilemap sizes game code may ask for: both non-negative and width x height
// x 4 bytes within TILEMAP_MAX_BYTES (64 MiB).
constexpr uint64_t TILEMAP_MAX_BYTES = uint64_t(64) << 20;
bool Tilemap_SizeAllowed(int64_t width, int64_t height);

// Resizes the grid to max(w, 1) x max(h, 1), keeping the overlapping cells;
// new cells are empty. Nothing when the size is unchanged. False (nothing
// changed) for a size Tilemap_SizeAllowed refuses.
bool Tilemap_Resize(CLayerTilemapElement* tilemap, int32_t width, int32_t height);

// Maps pixel (x, y) to a cell of the tilemap with the tile set's tile size:
// false when outside. Single-precision local position and reciprocal, the
// floor taken in double; *cellX and *cellY are not clamped.
bool Tilemap_PixelToCell(const CLayerTilemapElement* tilemap, const CLayer* layer, int32_t tileWidth,
                         int32_t tileHeight, float x, float y, int32_t* cellX, int32_t* cellY);

// Whether word w may be stored into a tilemap whose tile set has tileCount
// tiles, under the tilemap's mask and the global mask.
bool Tilemap_IndexFits(uint32_t word, uint32_t tilemapMask, int32_t tileCount);

// One frame of a tilemap's animation: frame += 1,000,000 / frameTimeUs /
// rate, modulo framesPerTile. Unchanged for a frame time of 0 or less, no
// frames or a rate of 0.
float Tilemap_NextFrame(float frame, const TileSetInfo& tileSet, double rate);
