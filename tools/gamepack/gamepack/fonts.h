// Fonts: the FONT chunk of a test game. A font's page entry goes into the
// TPAG chunk of the texture pages (gamepack/texture_pages.h), like sprite
// frames; its glyphs are records of their own that the font points at.
//
//   gamepack::FontAsset f;
//   f.name = "fnt_main";
//   f.typeface = "Sans";
//   f.range = 32;  // first 32, charset and antialias words 0
//   f.entry = gamepack::PageEntryFields{0, 0, 64, 16, 0, 0, 64, 16, 64, 16, 0};
//   f.glyphs.push_back({65, 0, 0, 8, 12, 9, 0, {}});
//   game.Extension<gamepack::Fonts>().Add(f);
//
// The chunk ends with the 256-entry character table of sprite fonts
// (entry i is i unless SetCharacter changes it).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gamepack/game_builder.h"
#include "gamepack/sprites.h"

namespace gamepack {

class TexturePages;

struct FontGlyphFields {
  uint16_t code = 0;
  int16_t x = 0, y = 0, width = 0, height = 0, shift = 0, offset = 0;
  std::vector<std::pair<int16_t, int16_t>> pairs;  // kerning: character, amount
};

struct FontAsset {
  std::string name;
  std::string typeface;
  int32_t size = 12;
  int32_t bold = 0, italic = 0;
  uint32_t range = 32;  // bits 0-15 first, 16-23 charset, 24-31 antialias + 1
  int32_t last = 127;
  std::optional<PageEntryFields> entry;  // none: offset 0
  float scaleX = 1, scaleY = 1;
  std::vector<FontGlyphFields> glyphs;  // written in this order
};

class Fonts : public ChunkExtension {
 public:
  // Puts the font in slot `index` (by default the slot after the highest
  // one used); slots left out are empty (offset 0).
  uint32_t Add(FontAsset font, std::optional<uint32_t> index = {});
  void SetCharacter(uint32_t entry, uint16_t code);
  std::vector<std::string> Write(GameBuilder& game, FormWriter& writer, StringPool& pool) override;
  void Prepare(GameBuilder& game) override;

 private:
  std::vector<std::optional<FontAsset>> slots_;
  std::array<uint16_t, 256> characters_ = [] {
    std::array<uint16_t, 256> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = uint16_t(i);
    return t;
  }();
  TexturePages* pages_ = nullptr;
};

struct Section;
class SourceContext;
// The [font NAME] and [font_characters] sections of the text source.
void FontSection(const Section& section, SourceContext& context);
void FontCharactersSection(const Section& section, SourceContext& context);

}  // namespace gamepack
