// The layer records of a layer-format ROOM record: the layer list at +88
// with layers of the four kinds (background, instances, assets with tile and
// sprite records, tiles with a tilemap), and the [room] key lines that
// describe them (see tools/gamepack/README.md).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gamepack/form_writer.h"

namespace gamepack {

class SourceContext;
struct SourceLine;
struct RoomAsset;

enum class LayerKind : int32_t { kBackground = 1, kInstances = 2, kAssets = 3, kTiles = 4 };

struct RoomLayerTileAsset {
  int32_t x = 0, y = 0, sprite = -1;
  int32_t left = 0, top = 0, width = 16, height = 16;
  float scaleX = 1, scaleY = 1;
  uint32_t colour = 0xFFFFFFFF;  // low 24 bits blend, top byte alpha
};

struct RoomLayerSpriteAsset {
  std::optional<std::string> name;
  int32_t sprite = -1;
  int32_t x = 0, y = 0;
  float scaleX = 1, scaleY = 1;
  uint32_t colour = 0xFFFFFFFF;
  float imageSpeed = 1;
  int32_t speedType = 0;
  float imageIndex = 0, angle = 0;
};

struct RoomLayerAsset {
  std::optional<std::string> name;
  int32_t id = 0;
  int32_t kind = 0;  // LayerKind, or any other value (a layer without elements)
  int32_t depth = 0;
  float offsetX = 0, offsetY = 0, speedX = 0, speedY = 0;
  bool visible = true;
  // Background.
  bool backgroundVisible = true, foreground = false, tileX = false, tileY = false, stretch = false;
  int32_t sprite = -1;
  uint32_t colour = 0xFFFFFFFF;
  float imageIndex = 0, imageSpeed = 1;
  int32_t speedType = 0;
  // Instances: these ids, then those of the room's instances that name this
  // layer (`instance ... layer NAME`).
  std::vector<int32_t> instanceIds;
  // Assets.
  std::vector<RoomLayerTileAsset> tiles;
  std::vector<RoomLayerSpriteAsset> sprites;
  // Tiles.
  int32_t tileSet = -1, width = 0, height = 0;
  std::vector<uint32_t> cells;  // width x height, row by row
};

// A list {u32 count, count offsets} at the end of the chunk's payload, the
// slot at `slot` pointed at it, then each record written by one(k) with its
// offset fixed up.
template <typename One>
void WriteOffsetList(Chunk& c, size_t slot, size_t count, One&& one) {
  ByteWriter& p = c.Payload();
  c.FixChunkOffsetAt(uint32_t(slot), c, uint32_t(p.Size()));
  p.U32(uint32_t(count));
  const size_t slots = p.Size();
  for (size_t k = 0; k < count; ++k) p.U32(0);
  for (size_t k = 0; k < count; ++k) {
    c.FixChunkOffsetAt(uint32_t(slots + 4 * k), c, uint32_t(p.Size()));
    one(k);
  }
}

// Writes the layer list of `room` at the end of the ROOM payload and points
// the record's slot at it.
void WriteRoomLayers(Chunk& chunk, StringPool& pool, const RoomAsset& room, size_t slot);

// The layer key lines of a [room] section; false when `key` is none of them.
bool RoomLayerLine(const SourceLine& line, SourceContext& context, RoomAsset& room);

}  // namespace gamepack
