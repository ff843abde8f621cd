// The texture pages and the sprites share one TPAG chunk: the pages' own
// entries first, then every sprite frame's entry, each offset in SPRT and
// EMBI naming the entry it was written for.
#include <gtest/gtest.h>

#include <cstring>

#include "gamepack/game_builder.h"
#include "gamepack/sprites.h"
#include "gamepack/texture_pages.h"

namespace gamepack {
namespace {

std::vector<ChunkInfo> Chunks(const Bytes& file, const char* tag) {
  std::vector<ChunkInfo> out;
  for (const ChunkInfo& c : ListChunks(file))
    if (c.tag == tag) out.push_back(c);
  return out;
}

// The entry's eleven fields at a file offset.
PageEntryFields EntryAt(const Bytes& b, uint32_t at) {
  int16_t v[11];
  for (int i = 0; i < 11; ++i) v[i] = int16_t(b[at + 2 * i] | b[at + 2 * i + 1] << 8);
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]};
}

bool Same(const PageEntryFields& a, const PageEntryFields& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

const PageEntryFields kOwn[2] = {{1, 2, 3, 4, 0, 0, 3, 4, 3, 4, 0}, {5, 6, 7, 8, 0, 0, 7, 8, 7, 8, 1}};
const PageEntryFields kFrameA0 = {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0};
const PageEntryFields kFrameA1 = {16, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0};
const PageEntryFields kFrameB0 = {32, 0, 8, 8, 1, 1, 6, 6, 8, 8, 1};

SpriteAsset Sprite(const char* name, std::vector<std::optional<PageEntryFields>> frames) {
  SpriteAsset s;
  s.name = name;
  s.width = s.height = 16;
  s.frames = std::move(frames);
  return s;
}

struct Layout {
  Bytes file;
  uint32_t tpag = 0, sprt = 0, embi = 0;  // payload offsets
};

Layout BuildGame(bool spritesFirst) {
  GameBuilder g;
  auto addSprites = [&] {
    auto& sprites = g.Extension<Sprites>();
    sprites.Add(Sprite("spr_a", {kFrameA0, std::nullopt, kFrameA1}));
    sprites.Add(Sprite("spr_b", {kFrameB0}));
  };
  if (spritesFirst) addSprites();
  auto& pages = g.Extension<TexturePages>();
  pages.AddRawPage(1, 1, 0, Bytes(4, 0xFF));
  pages.AddRawPage(1, 1, 0, Bytes(4, 0x80));
  for (const auto& e : kOwn) pages.AddEntry(e);
  pages.AddEmbedded(std::string("pt_shape_disk"), 1);
  if (!spritesFirst) addSprites();
  Layout out;
  out.file = g.Build();
  const auto tpag = Chunks(out.file, "TPAG");
  EXPECT_EQ(tpag.size(), 1u) << "the pages and the sprites write one page-entry table";
  if (!tpag.empty()) out.tpag = tpag[0].Payload();
  out.sprt = Chunks(out.file, "SPRT").at(0).Payload();
  out.embi = Chunks(out.file, "EMBI").at(0).Payload();
  // A second build of the same builder hands the frames over again: the
  // same bytes, not a table that grew.
  EXPECT_EQ(g.Build(), out.file);
  return out;
}

TEST(PageEntries, PagesAndSpritesShareOneTable) {
  for (bool spritesFirst : {false, true}) {
    SCOPED_TRACE(spritesFirst ? "sprites used first" : "pages used first");
    const Layout l = BuildGame(spritesFirst);
    const Bytes& f = l.file;
    ASSERT_EQ(LoadU32(f.data() + l.tpag), 5u);
    const PageEntryFields want[5] = {kOwn[0], kOwn[1], kFrameA0, kFrameA1, kFrameB0};
    for (uint32_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(Same(EntryAt(f, LoadU32(f.data() + l.tpag + 4 + 4 * i)), want[i]));
    }
    // EMBI names the pages' own entry 1.
    EXPECT_EQ(LoadU32(f.data() + l.embi + 12), LoadU32(f.data() + l.tpag + 8));
    // SPRT: slot records, then each record's frame offsets after its 15
    // header words (version-less records: the frame count is word 14).
    const uint32_t recA = LoadU32(f.data() + l.sprt + 4), recB = LoadU32(f.data() + l.sprt + 8);
    ASSERT_EQ(LoadU32(f.data() + recA + 56), 3u);
    EXPECT_TRUE(Same(EntryAt(f, LoadU32(f.data() + recA + 60)), kFrameA0));
    EXPECT_EQ(LoadU32(f.data() + recA + 64), 0u);
    EXPECT_TRUE(Same(EntryAt(f, LoadU32(f.data() + recA + 68)), kFrameA1));
    EXPECT_TRUE(Same(EntryAt(f, LoadU32(f.data() + recB + 60)), kFrameB0));
    EXPECT_EQ(LoadU32(f.data() + recB + 60), LoadU32(f.data() + l.tpag + 4 + 4 * 4));
  }
}

TEST(PageEntries, SpritesAloneStillWriteTheirTable) {
  GameBuilder g;
  g.Extension<Sprites>().Add(Sprite("spr_a", {kFrameA0}));
  const Bytes f = g.Build();
  const auto tpag = Chunks(f, "TPAG");
  ASSERT_EQ(tpag.size(), 1u);
  EXPECT_EQ(LoadU32(f.data() + tpag[0].Payload()), 1u);
  EXPECT_TRUE(Chunks(f, "TXTR").empty());
  // A sprite without frames needs no table at all.
  GameBuilder none;
  none.Extension<Sprites>().Add(Sprite("spr_empty", {}));
  EXPECT_TRUE(Chunks(none.Build(), "TPAG").empty());
}

}  // namespace
}  // namespace gamepack
