// The texture table, the TXTR/TPAG/EMBI readers (from gamepack and from
// hand-written bytes) and the page-entry handles.
#include <cstring>

#include "gamepack/game_builder.h"
#include "gamepack/texture_pages.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/texture_page.h"
#include "graphics_core_fixture.h"
#include "render/texture.h"
#include "../support/oracle.h"

namespace {

class TexturePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
  }
  static std::vector<uint8_t> Rgba(int w, int h) { return std::vector<uint8_t>(size_t(w) * h * 4, 0xFF); }
};

// Writes the value in the machine's byte order, at any alignment. The caller must leave four bytes
// from at, as nothing is checked here.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

TEST_F(TexturePageTest, FreedSlotsAreReusedAndTheTableNeverShrinks) {
  const uint32_t px[4] = {};
  std::vector<int> ids;
  // 2 x 2 pixels of four bytes are 16 bytes, the exact length that marks the data as raw pixels.
  for (int i = 0; i < 5; ++i) ids.push_back(GR_Texture_CreateFromPixels(2, 2, px, 16));
  const int count = GR_Texture_Count();
  GR_Texture_Free(ids[3]);
  EXPECT_FALSE(GR_Texture_Exists(ids[3]));
  // A freed id still gives a usable width of 1 instead of failing.
  EXPECT_EQ(GR_Texture_GetUVWidth(ids[3]), 1.0f);
  // The hole left by the freed texture is filled first, so the count below stays the same.
  EXPECT_EQ(GR_Texture_CreateFromPixels(2, 2, px, 16), ids[3]);
  EXPECT_EQ(GR_Texture_Count(), count);
  // Raw pixels go to a power-of-two texture: 100 of 128 texels are the image.
  std::vector<uint32_t> wide(100 * 3);
  const int id = GR_Texture_CreateFromPixels(100, 3, wide.data(), uint32_t(wide.size() * 4));
  EXPECT_FLOAT_EQ(GR_Texture_GetUVWidth(id), 0.78125f);
  // Any other length is an encoded block: this one is neither PNG nor RAW.
  EXPECT_EQ(GR_Texture_CreateFromPixels(2, 2, wide.data(), 300), -1);
  // ids[3] is live again after the reuse, so this frees five textures.
  for (int i : ids) GR_Texture_Free(i);
  GR_Texture_Free(id);
}

TEST_F(TexturePageTest, PageEntriesAreBoundToTheIdsOfTheirPages) {
  gamepack::GameBuilder game;
  auto& pages = game.Extension<gamepack::TexturePages>();
  // Only page 1 gets a mip limit, 3, which the last checks compare with page 0.
  for (int i = 0; i < 4; ++i) pages.AddPngPage(4, 4, Rgba(4, 4), i == 1 ? 3 : 0);
  // With four pages, 2 and 0 are good page numbers while -1 and 4 lie outside 0..3.
  for (int16_t t : {2, -1, 4, 0}) pages.AddEntry({0, 0, 4, 4, 0, 0, 4, 4, 4, 4, t});
  LoadedGame loaded;
  BuildGame(game, &loaded);
  // Asked before the load to learn which id the first page will get. The test relies on the pages
  // taking consecutive ids from there.
  const int firstId = GR_Texture_Alloc();
  ConsoleCapture console;
  ASSERT_TRUE(loaded.Load());
  uint32_t length;
  uint8_t* tpag = loaded.Chunk("TPAG", &length);
  // The chunk is a count followed by one file offset for each entry, and the loaded entry is
  // looked up by that offset.
  auto entry = [&](int i) {
    uint32_t at;
    std::memcpy(&at, tpag + 4 + 4 * i, 4);
    return GR_PageEntryAt(at);
  };
  // Page 2 becomes firstId + 2. Entries with a page number out of range keep that number as it
  // was, and each of the two prints one line.
  EXPECT_EQ(entry(0)->texture, firstId + 2);
  EXPECT_EQ(entry(1)->texture, -1);
  EXPECT_EQ(entry(2)->texture, 4);
  EXPECT_EQ(entry(3)->texture, firstId);
  EXPECT_EQ(console.Text(), "what!!!!\nwhat!!!!\n");
  EXPECT_EQ(GR_Texture_Entry(firstId)->width, 4);
  // The layer format's mip limit marks the page.
  EXPECT_TRUE(GR_Texture_Get(firstId + 1)->flags & TEX_MIP_MARKED);
  EXPECT_EQ(GR_Texture_Get(firstId + 1)->mipLimit, 3);
  EXPECT_FALSE(GR_Texture_Get(firstId)->flags & TEX_MIP_MARKED);
}

TEST_F(TexturePageTest, HandlesNameLiveEntriesOnly) {
  TPageEntry a{}, b{};
  const int32_t ha = GR_PageEntry_Handle(&a), hb = GR_PageEntry_Handle(&b);
  EXPECT_TRUE(GR_TextureValue_IsPageHandle(ha));
  EXPECT_NE(ha, hb);
  // Asking again for the same entry returns its first handle, so handles can be compared.
  EXPECT_EQ(GR_PageEntry_Handle(&a), ha);
  EXPECT_EQ(GR_PageEntry_FromHandle(ha), &a);
  // Forgetting one entry must end its handle without disturbing the other's.
  GR_PageEntry_Forget(&a);
  EXPECT_EQ(GR_PageEntry_FromHandle(ha), nullptr);
  EXPECT_EQ(GR_PageEntry_FromHandle(hb), &b);
  // Stray numbers, addresses included, name nothing.
  for (int32_t stray : {-1, 0, 3, 16385, 20000, int32_t(GR_PAGE_HANDLE_BASE - 1), hb + 1000}) {
    SCOPED_TRACE(stray);
    EXPECT_EQ(GR_PageEntry_FromHandle(stray), nullptr);
  }
  EXPECT_FALSE(GR_TextureValue_IsPageHandle(3));
  // Both entries live on the stack, so the table must not keep a pointer to b after the test
  // returns.
  GR_PageEntry_Forget(&b);
}

TEST_F(TexturePageTest, EmbeddedImagesByExactAndPartialName) {
  gamepack::GameBuilder game;
  auto& pages = game.Extension<gamepack::TexturePages>();
  pages.AddPngPage(2, 2, Rgba(2, 2));
  const uint32_t e0 = pages.AddEntry({0, 0, 2, 2, 0, 0, 2, 2, 2, 2, 0});
  // The first name contains the second as a substring. A partial search takes the first match in
  // table order, so it returns this one although an exact match follows.
  pages.AddEmbedded("my_pt_shape_disk_big", e0);
  pages.AddEmbedded("pt_shape_disk", std::nullopt);
  // An image without a name must not trip the searches, which compare names.
  pages.AddEmbedded(std::nullopt, e0);
  LoadedGame loaded;
  BuildGame(game, &loaded);
  ASSERT_TRUE(loaded.Load());
  uint32_t length;
  uint8_t* embi = loaded.Chunk("EMBI", &length);
  ASSERT_TRUE(EMBI_Load(embi, length));
  EXPECT_EQ(EmbeddedImage_Count(), 3);
  const EmbeddedImage* partial = EmbeddedImage_Find("pt_shape_disk", true);
  ASSERT_NE(partial, nullptr);
  EXPECT_STREQ(partial->name, "my_pt_shape_disk_big");
  EXPECT_NE(partial->entry, nullptr);
  const EmbeddedImage* exact = EmbeddedImage_Find("pt_shape_disk", false);
  ASSERT_NE(exact, nullptr);
  EXPECT_STREQ(exact->name, "pt_shape_disk");
  // An image stored without a page entry loads with a null entry, so callers have to check for it.
  EXPECT_EQ(exact->entry, nullptr);
  EXPECT_EQ(EmbeddedImage_Find(nullptr, true), nullptr);
  // Another version leaves the table empty.
  put32(loaded.image, size_t(embi - loaded.image.data()), 2);
  EXPECT_FALSE(EMBI_Load(embi, length));
  EXPECT_EQ(EmbeddedImage_Find("pt_shape_disk", true), nullptr);
}

// Hand-written files: "FORM", then one chunk of the given tag and body.
std::vector<uint8_t> oneChunk(const char* tag, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> file(16 + body.size());
  std::memcpy(&file[0], "FORM", 4);
  // The outer size leaves out its own 8-byte header. The chunk's tag is at 8, its size at 12 and
  // its body at 16.
  put32(file, 4, uint32_t(file.size() - 8));
  std::memcpy(&file[8], tag, 4);
  put32(file, 12, uint32_t(body.size()));
  std::memcpy(&file[16], body.data(), body.size());
  return file;
}

TEST_F(TexturePageTest, BadChunksFailNamingTheChunkAndBadPagesKeepOnePixel) {
  // Two-word records (not the layer format): count 1, record at 24 {flags, data}.
  std::vector<uint8_t> body(16);
  put32(body, 0, 1);
  // Offsets count from the start of the file. The body starts at 16, so the record at 24 is body
  // offset 8 and its data offset is at body offset 12, where the loop writes dataAt.
  put32(body, 4, 24);
  put32(body, 8, 0);
  struct Case {
    const char* name;
    uint32_t count, recordAt, dataAt;
    bool loads;
    const char* console;
  };
  // A broken table of records fails the load, while a broken image block does not. The last case
  // points at 16, the chunk's own count word, which is no image.
  const Case cases[] = {
      {"count past the chunk", 1000, 24, 0, false, "TXTR"},
      {"record past the file", 1, 0xFFFFFF00u, 0, false, "TXTR"},
      {"block past the file", 1, 24, 0x7FFFFFFFu, true, "an error occured"},
      {"block of no known kind", 1, 24, 16, true, "an error occured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put32(body, 0, c.count);
    put32(body, 4, c.recordAt);
    put32(body, 12, c.dataAt);
    std::vector<uint8_t> file = oneChunk("TXTR", body);
    g_GraphicsHooks.layerFormat = false;
    // Set before the load, because the record and block offsets are resolved against this image.
    GR_SetGameDataImage(file.data(), file.size());
    const int next = GR_Texture_Alloc();
    ConsoleCapture console;
    EXPECT_EQ(TXTR_Load(file.data() + 16, uint32_t(body.size())), c.loads);
    EXPECT_NE(console.Text().find(c.console), std::string::npos) << console.Text();
    // A page whose block cannot be read still takes its id, with a single pixel as its image.
    if (c.loads) {
      const TextureEntry* e = GR_Texture_Entry(next);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->width, 1);
      EXPECT_EQ(e->height, 1);
      GR_Texture_Free(next);
    } else {
      EXPECT_FALSE(GR_Texture_Exists(next));
    }
  }
  // A TPAG entry outside the file fails the load naming TPAG.
  std::vector<uint8_t> tpag(8);
  put32(tpag, 0, 1);
  // The file is only 24 bytes long, so this entry offset lies far outside it.
  put32(tpag, 4, 0x10000);
  std::vector<uint8_t> file = oneChunk("TPAG", tpag);
  GR_SetGameDataImage(file.data(), file.size());
  ConsoleCapture console;
  EXPECT_FALSE(TPAG_Remember(file.data() + 16, uint32_t(tpag.size())));
  EXPECT_NE(console.Text().find("TPAG"), std::string::npos);
}

}  // namespace
