// Texture pages of a test game: the TXTR chunk (PNG or RAW image blocks),
// the TPAG page entries and the EMBI table of named embedded images.
//
//   auto& pages = game.Extension<gamepack::TexturePages>();
//   uint32_t page = pages.AddPngPage(4, 4, rgba);          // 16 RGBA pixels
//   uint32_t entry = pages.AddEntry({0, 0, 4, 4, 0, 0, 4, 4, 4, 4, int16_t(page)});
//   pages.AddEmbedded("pt_shape_disk", entry);
//
// Page records follow the header's major version: 2 and up (the layer
// format) carry the mip limit word between the flags and the data offset.
// One TPAG chunk holds these entries first, then the sprites' frames.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gamepack/game_builder.h"
#include "gamepack/sprites.h"

namespace gamepack {

// One TPAG entry; `texture` is a page index.
using TexturePageEntry = PageEntryFields;

// A PNG file of 8-bit RGBA pixels (rows top to bottom, 4 bytes a pixel),
// zlib-stored without compression, CRCs and Adler-32 computed here.
Bytes EncodePNG(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

class TexturePages : public ChunkExtension {
 public:
  uint32_t AddPngPage(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba, uint32_t mipLimit = 0);
  // kind 1: 16-bit pixels; any other kind: 32-bit RGBA. `pixels` as stored.
  uint32_t AddRawPage(uint32_t width, uint32_t height, uint32_t kind, const Bytes& pixels, uint32_t mipLimit = 0);
  // An image block written as given (broken pages in tests).
  uint32_t AddBlockPage(Bytes block, uint32_t flags = 0, uint32_t mipLimit = 0);
  uint32_t AddEntry(TexturePageEntry entry);
  // Entry index none: the name has no page entry.
  void AddEmbedded(std::optional<std::string> name, std::optional<uint32_t> entry, uint32_t version = 1);
  std::vector<std::string> Write(GameBuilder& game, FormWriter& writer, StringPool& pool) override;
  void Prepare(GameBuilder& game) override;

  // Page entries of another extension (the sprites' frames), written after
  // this one's own entries in the one TPAG chunk. Each build hands them over
  // again while it prepares: a later call by the same owner replaces its
  // entries.
  void ShareEntries(const void* owner, std::vector<TexturePageEntry> entries);
  // The same from an asset kind's Prepare: nothing while the kind has no
  // entries and never shared any (*pages null), else the game's pages are
  // made on first use and remembered in *pages.
  static void ShareFrom(GameBuilder& game, TexturePages** pages, const void* owner,
                        std::vector<TexturePageEntry> entries);
  // The TPAG chunk of the build in progress, made on first use, for offsets
  // into it; and the payload position of entry k of an owner's shared ones.
  Chunk& PageTable(FormWriter& writer);
  uint32_t SharedEntryPosition(const void* owner, size_t k) const;

 private:
  size_t EntryCount() const;
  struct Page {
    Bytes block;
    uint32_t flags = 0;
    uint32_t mipLimit = 0;
  };
  struct Embedded {
    std::optional<std::string> name;
    std::optional<uint32_t> entry;
  };
  std::vector<Page> pages_;
  std::vector<TexturePageEntry> entries_;
  std::vector<std::pair<const void*, std::vector<TexturePageEntry>>> shared_;
  Chunk* table_ = nullptr;  // TPAG of the build in progress
  std::vector<Embedded> embedded_;
  uint32_t embeddedVersion_ = 1;
  bool hasEmbedded_ = false;
};

struct Section;
class SourceContext;
// The [texture_page] section of the text source.
void TexturePageSection(const Section& section, SourceContext& context);

}  // namespace gamepack
