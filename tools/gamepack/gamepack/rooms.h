// Rooms: the ROOM chunk with backgrounds, views, template instances (with
// creation and pre-create code), legacy tiles, the physics fields (bytecode
// version 6 and up) and, for rooms of layer format 2 and up, the layer list
// (gamepack/layers.h).
//
//   auto& r = builder.Extension<gamepack::Rooms>();
//   gamepack::RoomAsset a{.name = "rm_first"};
//   a.instances.push_back({.x = 10, .y = 20, .objectName = "obj_player"});
//   r.AddRoom(a);
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "gamepack/game_builder.h"
#include "gamepack/layers.h"

namespace gamepack {

struct RoomBackgroundAsset {
  bool visible = false, foreground = false;
  int32_t index = -1;
  int32_t x = 0, y = 0;
  bool tileX = true, tileY = true;
  int32_t speedX = 0, speedY = 0;
  bool stretch = false;
};

struct RoomViewAsset {
  bool visible = false;
  int32_t viewX = 0, viewY = 0, viewWidth = 640, viewHeight = 480;
  int32_t portX = 0, portY = 0, portWidth = 640, portHeight = 480;
  int32_t borderX = 32, borderY = 32;
  int32_t speedX = -1, speedY = -1;
  int32_t object = -1;
  std::optional<std::string> objectName;  // resolved through the "object" assets
};

struct RoomInstanceAsset {
  int32_t x = 0, y = 0;
  int32_t object = -1;
  std::optional<std::string> objectName;
  // Without an id the instance takes the next one after the header's
  // last_instance_id, which then moves past it (Build sets it once).
  std::optional<uint32_t> id;
  std::optional<std::string> creationCode, preCreateCode;  // code entry names
  float scaleX = 1, scaleY = 1;
  uint32_t colour = 0xFFFFFFFF;  // low 24 bits blend, top byte alpha x 255
  float angle = 0;
  std::optional<std::string> layer;  // the instances layer (by name) that lists its id
  // Its entry in the debug file's instance-name table (INST), which names
  // the instances with creation code, room after room.
  std::optional<std::string> name;
};

struct RoomTileAsset {
  int32_t x = 0, y = 0;
  int32_t background = 0;
  int32_t left = 0, top = 0, width = 16, height = 16;
  int32_t depth = 0;
  std::optional<uint32_t> id;  // default: after the header's last_tile_id, as above
  float scaleX = 1, scaleY = 1;
  uint32_t colour = 0xFFFFFFFF;
};

struct RoomAsset {
  std::string name;
  std::optional<std::string> caption = std::string("");
  uint32_t width = 640, height = 480, speed = 30;
  bool persistent = false;
  uint32_t colour = 0xC0C0C0;
  bool showColour = true;
  std::optional<std::string> creationCode;  // code entry name
  bool viewsEnabled = false, secondFlag = false, clearDisplay = true;
  int16_t layerFormat = 0;  // the flags' high 16 bits
  bool physics = false;
  float gravityX = 0, gravityY = 10, pixelsToMetres = 0.1f;
  std::vector<RoomBackgroundAsset> backgrounds;
  std::vector<RoomViewAsset> views;
  std::vector<RoomInstanceAsset> instances;
  std::vector<RoomTileAsset> tiles;
  std::vector<RoomLayerAsset> layers;  // layer format 2 and up
};

class Rooms : public ChunkExtension {
 public:
  // Appends a room (index = its position, or the given index) and returns
  // its index; Write registers it as asset "room".
  uint32_t AddRoom(RoomAsset room, std::optional<uint32_t> index = {});
  // A ROOM slot with offset 0 (no room at that index).
  uint32_t AddEmptyRoom();
  size_t Count() const { return rooms_.size(); }
  void Prepare(GameBuilder& game) override;
  std::vector<std::string> Write(GameBuilder& game, FormWriter& writer, StringPool& pool) override;

 private:
  std::vector<std::optional<RoomAsset>> rooms_;
};

struct Section;
class SourceContext;
// [room NAME]: see tools/gamepack/README.md.
void RoomSection(const Section& section, SourceContext& context);

}  // namespace gamepack
