// Sprites: the SPRT chunk of a test game. The page entries its frames point
// at go into the TPAG chunk of the texture pages (gamepack/texture_pages.h),
// one chunk for both; a frame's `texture` is a page index there.
//
//   gamepack::SpriteAsset s;
//   s.name = "spr_player";
//   s.width = s.height = 16;
//   s.frames.push_back(gamepack::PageEntryFields{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0});
//   s.masks.push_back(pixels);  // 16 x 16 bytes, 1 = solid
//   game.Extension<gamepack::Sprites>().Add(s);
//
// Records follow the header's major version: 2 and up is the layer format
// (versioned records carry the playback speed, and the frame count word
// follows whenever the count is still 0).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gamepack/game_builder.h"
#include "gamepack/vector_sprites.h"

namespace gamepack {

class TexturePages;

// One TPAG entry: eleven signed 16-bit values.
struct PageEntryFields {
  int16_t sourceX = 0, sourceY = 0, sourceWidth = 0, sourceHeight = 0;
  int16_t targetX = 0, targetY = 0, targetWidth = 0, targetHeight = 0;
  int16_t boundingWidth = 0, boundingHeight = 0;
  int16_t texture = 0;  // index of the page in TXTR
};

struct SpriteAsset {
  std::string name;
  int32_t width = 1, height = 1;
  int32_t bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
  bool transparent = true, smooth = false, preload = true, precise = true;
  int32_t bboxMode = 0;
  int32_t originX = 0, originY = 0;
  // A versioned record: frame count -1, then version and kind (and, in the
  // layer format, playback speed and speed type).
  bool versioned = false;
  uint32_t version = 1;
  uint32_t kind = 0;  // 0 bitmap; other kinds take `payload` as it is
  float speed = 30;
  uint32_t speedType = 0;
  std::vector<std::optional<PageEntryFields>> frames;  // none: offset 0
  // Collision masks, width x height bytes each (non-zero = solid), packed
  // into rows of (width + 7) / 8 bytes, the first pixel in bit 0x80.
  std::vector<std::vector<uint8_t>> masks;
  Bytes payload;  // kinds 1 and 2: everything after the record's header
  // A vector sprite (kind 1): the payload is its version word, for version 8
  // and above the frames' page entries, then the vector data.
  std::optional<VectorSprite> vector;
};

struct SourceLine;
class SourceContext;
// A page entry line of the text source: KEY followed by the eleven fields,
// or KEY none (no entry).
std::optional<PageEntryFields> PageEntryLine(const SourceLine& line, SourceContext& context);

// The payload of a skeleton sprite (kind 2): six words (0, JSON length,
// atlas length, PNG length, page width, page height), then the JSON and
// atlas texts, each scrambled from the seed 0x71 (byte + k, then
// k = k × (k + 1), mod 256), then the page's PNG as it is.
Bytes SkeletonPayload(const std::string& json, const std::string& atlas, const Bytes& png, uint32_t pageWidth,
                      uint32_t pageHeight);

// Packs one mask as the SPRT chunk stores it.
Bytes PackSpriteMask(const std::vector<uint8_t>& pixels, int32_t width, int32_t height);

class Sprites : public ChunkExtension {
 public:
  // Puts the sprite in slot `index` (by default the slot after the highest
  // one used, as scripts do); slots left out are empty. The [sprite] section also registers the name as
  // asset kind "sprite".
  uint32_t Add(SpriteAsset sprite, std::optional<uint32_t> index = {});
  const std::vector<std::optional<SpriteAsset>>& Slots() const { return slots_; }
  std::vector<std::string> Write(GameBuilder& game, FormWriter& writer, StringPool& pool) override;
  void Prepare(GameBuilder& game) override;

 private:
  std::vector<std::optional<SpriteAsset>> slots_;
  TexturePages* pages_ = nullptr;  // holds the frames' entries while building
};

struct Section;
class SourceContext;
// The [sprite NAME] section of the text source.
void SpriteSection(const Section& section, SourceContext& context);

}  // namespace gamepack
