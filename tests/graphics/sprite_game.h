// Test games holding sprites, written by gamepack: the file, and where its
// SPRT chunk and sprite records lie.
#pragma once
#include <optional>
#include <stdexcept>
#include <vector>

#include "gamepack/form_writer.h"
#include "gamepack/game_builder.h"
#include "gamepack/sprites.h"
#include "graphics/sprite.h"

struct SpriteGame {
  gamepack::Bytes file;
  uint32_t offset = 0;  // SPRT payload
  uint32_t length = 0;
  GameDataView View() const { return {file.data(), file.size()}; }
  // File offset of slot i's record (0 for an empty slot).
  uint32_t Record(size_t slot) const { return gamepack::ByteWriter::LoadU32(file, offset + 4 + 4 * slot); }
  void Patch(size_t at, uint32_t value) { gamepack::StoreU32(file.data() + at, value); }
};

// Slots in order (none: an empty slot); layer format = header major 2.
inline SpriteGame BuildSpriteGame(const std::vector<std::optional<gamepack::SpriteAsset>>& slots, bool layerFormat) {
  gamepack::GameBuilder game;
  game.Header().major = layerFormat ? 2 : 1;
  auto& sprites = game.Extension<gamepack::Sprites>();
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i]) sprites.Add(*slots[i], static_cast<uint32_t>(i));
  }
  SpriteGame out;
  out.file = game.Build();
  for (const gamepack::ChunkInfo& c : gamepack::ListChunks(out.file)) {
    if (c.tag == "SPRT") {
      out.offset = c.Payload();
      out.length = c.length;
    }
  }
  if (out.offset == 0) throw std::runtime_error("no SPRT chunk written");
  return out;
}
