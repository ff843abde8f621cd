// Backgrounds: the BGND chunk of a test game. A background's page entry goes
// into the TPAG chunk of the texture pages (gamepack/texture_pages.h), like
// sprite frames and fonts; records of tile-data version 2 and up carry the
// tile-set fields and frame words that layer-format data reads.
//
//   gamepack::BackgroundAsset b;
//   b.name = "bg_grass";
//   b.entry = gamepack::PageEntryFields{0, 0, 32, 32, 0, 0, 32, 32, 32, 32, 0};
//   game.Extension<gamepack::Backgrounds>().Add(b);
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gamepack/game_builder.h"
#include "gamepack/sprites.h"

namespace gamepack {

class TexturePages;

struct BackgroundAsset {
  std::string name;
  int32_t transparent = 0, smooth = 0, preload = 0;
  std::optional<PageEntryFields> entry;  // none: offset 0
  int32_t tileVersion = 0;               // the record's tile data version word
  int32_t tileWidth = 0, tileHeight = 0, borderX = 0, borderY = 0, columns = 0;
  int32_t framesPerTile = 0, tileCount = 0;
  int64_t frameTimeUs = 0;
  std::vector<int32_t> frames;  // written after the record as given
};

class Backgrounds : public ChunkExtension {
 public:
  // Puts the background in slot `index` (by default the slot after the
  // highest one used); slots left out are empty (offset 0).
  uint32_t Add(BackgroundAsset background, std::optional<uint32_t> index = {});
  std::vector<std::string> Write(GameBuilder& game, FormWriter& writer, StringPool& pool) override;
  void Prepare(GameBuilder& game) override;

 private:
  std::vector<std::optional<BackgroundAsset>> slots_;
  TexturePages* pages_ = nullptr;
};

struct Section;
class SourceContext;
class FileView;
struct ChunkInfo;
// Comment lines naming each BGND record's fields (the dump then gives the
// chunk's bytes as a raw chunk, so the dump still rebuilds the same file).
std::string DumpBackgroundChunk(const FileView& file, const ChunkInfo& chunk);
// The [background NAME] section of the text source.
void BackgroundSection(const Section& section, SourceContext& context);

}  // namespace gamepack
