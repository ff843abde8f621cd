// The graphics chunks of a gamepack-made game reach their readers through
// the runner's own service table: TPAG is remembered before TXTR binds its
// entries, EMBI names embedded images, SPRT fills the sprite table whose
// frames are the bound page entries, and shutdown empties it all.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/mem_alloc.h"
#include "gamepack/game_builder.h"
#include "gamepack/sprites.h"
#include "gamepack/texture_pages.h"
#include "graphics/sprite.h"
#include "graphics/texture_page.h"
#include "runner/game_file.h"
#include "runner/game_header.h"
#include "runner/game_options.h"
#include "runner/runner_services.h"
#include "loaded_game.h"
#include "test_console.h"
#include "vm/constants.h"
#include "vm/function_table.h"

namespace {

gamepack::Bytes BuildGame(uint32_t embeddedVersion = 1) {
  gamepack::GameBuilder g;
  g.Header().roomOrder = {0};
  auto& pages = g.Extension<gamepack::TexturePages>();
  pages.AddRawPage(1, 1, 0, gamepack::Bytes(4, 0xFF));
  pages.AddRawPage(2, 2, 0, gamepack::Bytes(16, 0x80));
  const uint32_t disk = pages.AddEntry({0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0});
  pages.AddEmbedded(std::string("pt_shape_disk"), disk, embeddedVersion);
  gamepack::SpriteAsset s;
  s.name = "spr_ball";
  s.width = s.height = 2;
  s.frames.push_back(gamepack::PageEntryFields{0, 0, 2, 2, 0, 0, 2, 2, 2, 2, 1});
  g.Extension<gamepack::Sprites>().Add(s);
  return g.Build();
}

// File offset of a chunk's payload.
uint32_t PayloadOf(const gamepack::Bytes& file, const char* tag) {
  for (const gamepack::ChunkInfo& c : gamepack::ListChunks(file))
    if (c.tag == tag) return c.Payload();
  ADD_FAILURE() << "no chunk " << tag;
  return 0;
}

class GraphicsWiring : public LoadedGameTest {
 protected:
  bool Load(const gamepack::Bytes& file, bool shutdownFirst = true) { return LoadedGameTest::Load(file, shutdownFirst); }
};

TEST_F(GraphicsWiring, ChunksReachTheirReadersAndFramesAreBound) {
  ASSERT_TRUE(Load(BuildGame())) << console.output.lines;
  ASSERT_EQ(Sprite_Count(), 1);
  CSprite* ball = Sprite_Data(Sprite_Find("spr_ball"));
  ASSERT_NE(ball, nullptr);
  // The frame's entry lies in the loaded image and names page 1's texture.
  TPageEntry* frame = ball->PageEntry(0);
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame > reinterpret_cast<TPageEntry*>(g_GameData.image) &&
              frame < reinterpret_cast<TPageEntry*>(g_GameData.image + g_GameData.imageSize));
  ASSERT_TRUE(GR_Texture_Exists(frame->texture));
  EXPECT_EQ(GR_Texture_Entry(frame->texture)->width, 2);
  const EmbeddedImage* disk = EmbeddedImage_Find("pt_shape_disk", false);
  ASSERT_NE(disk, nullptr);
  ASSERT_NE(disk->entry, nullptr);
  EXPECT_EQ(GR_Texture_Entry(disk->entry->texture)->width, 1);
  // Shutdown's graphics step empties the tables before the image goes.
  g_RunnerServices.graphicsFreeAll();
  EXPECT_EQ(Sprite_Count(), 0);
  EXPECT_EQ(GR_Texture_Count(), 0);
  EXPECT_EQ(GR_PageEntryAt(PayloadOf(BuildGame(), "TPAG")), nullptr);
}

TEST_F(GraphicsWiring, ALaterLoadStartsFromEmptyTables) {
  // Sprites without pages (no textures to free between the loads).
  gamepack::GameBuilder first;
  first.Header().roomOrder = {0};
  gamepack::SpriteAsset s;
  s.name = "spr_ball";
  s.frames.push_back(gamepack::PageEntryFields{0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0});
  first.Extension<gamepack::Sprites>().Add(s);
  ASSERT_TRUE(Load(first.Build())) << console.output.lines;
  ASSERT_EQ(Sprite_Count(), 1);
  // A second game without sprites: nothing of the first one is left.
  gamepack::GameBuilder second;
  second.Header().roomOrder = {0};
  ASSERT_TRUE(Load(second.Build(), false)) << console.output.lines;
  EXPECT_EQ(Sprite_Count(), 0);
  EXPECT_EQ(Sprite_Find("spr_ball"), -1);
}

TEST_F(GraphicsWiring, BadChunksFailTheLoadNamingThem) {
  const gamepack::Bytes good = BuildGame();
  struct Case {
    const char* name;
    const char* tag;
    uint32_t at;     // payload offset to patch
    uint32_t value;
  };
  const Case cases[] = {
      {"page entry past the end", "TPAG", 4, uint32_t(good.size())},
      {"page count past the chunk", "TXTR", 0, 100000},
      {"embedded entry past the end", "EMBI", 12, uint32_t(good.size() + 8)},
      {"sprite record past the end", "SPRT", 4, uint32_t(good.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gamepack::Bytes bad = good;
    gamepack::StoreU32(bad.data() + PayloadOf(bad, c.tag) + c.at, c.value);
    console.output.lines.clear();
    EXPECT_FALSE(Load(bad));
    EXPECT_NE(console.output.lines.find(std::string("chunk ") + c.tag), std::string::npos) << console.output.lines;
  }
}

TEST_F(GraphicsWiring, EmbeddedImagesOfAnotherVersionAreLeftUnread) {
  ASSERT_TRUE(Load(BuildGame(2))) << console.output.lines;
  EXPECT_EQ(EmbeddedImage_Count(), 0);
  EXPECT_EQ(Sprite_Count(), 1);
}

}  // namespace
