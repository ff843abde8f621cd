// The sprite record, the sprite table and the SPRT chunk reader.
#include "graphics/sprite.h"

#include <gtest/gtest.h>

#include "base/byte_stream.h"
#include "graphics/sprite_services.h"
#include "gamepack/source.h"
#include "sprite_game.h"
#include "test_util.h"

using gtest_util::ConsoleCapture;

namespace {

// Page entries resolve into the test's image; textures are numbered.
class FakeTextures : public ISpriteGraphics {
 public:
  explicit FakeTextures(std::vector<uint8_t>* image = nullptr) : m_image(image) {}
  TPageEntry* PageEntryAt(uint32_t offset) override {
    // An entry must lie wholly inside the image and start at an even offset, since it is made of
    // two-byte fields. Anything else gives null, as does a fake built without an image.
    if (m_image == nullptr || offset + sizeof(TPageEntry) > m_image->size() || offset % 2 != 0) return nullptr;
    // The result points into the vector's own storage, so it holds only while the image is alive
    // and is not resized.
    return reinterpret_cast<TPageEntry*>(m_image->data() + offset);
  }
  int TextureFromBitmap(const CBitmap32* image) override {
    created.push_back(image);
    // The first texture is 100 + 1 - 1 = 100 and the next 101, which keeps ids apart from frame
    // numbers in the expectations.
    return 100 + static_cast<int>(created.size()) - 1;
  }
  void TextureFree(int id) override { freed.push_back(id); }
  void TexturePrefetch(int id) override { prefetched.push_back(id); }
  std::vector<const CBitmap32*> created;
  std::vector<int> freed, prefetched;

 private:
  std::vector<uint8_t>* m_image;
};

// The sprite table and the graphics service are shared by the whole process. Each test therefore
// starts from an empty table, or slot numbers and counts would depend on the tests run before it.
class SpriteTable : public ::testing::Test {
 protected:
  void SetUp() override { Sprite_FreeAll(); }
  void TearDown() override {
    Sprite_FreeAll();
    // The fakes are locals of the test bodies, so the registered pointer must not carry over into
    // the next test.
    Sprite_SetGraphics(nullptr);
  }
};

// The bytes are literal here, so the reader is checked without a writer in between. A layout
// mistake made alike in reader and writer would pass the round-trip tests but not this one.
TEST_F(SpriteTable, HandWrittenChunkReadsAsItsTablesSay) {
  // FORM header, then the SPRT body at offset 16: two slots, the first
  // empty. The record is at 28, its packed mask at 100, its two frame
  // entries at 104 and 126, its name at 148.
  // clang-format off
  std::vector<uint8_t> image = {
      'F','O','R','M', 146,0,0,0, 'S','P','R','T', 138,0,0,0,
      /* 16: count */ 2,0,0,0, /* 20: slot 0 */ 0,0,0,0, /* 24: slot 1 */ 28,0,0,0,
      /* 28: name */ 148,0,0,0, /* width */ 10,0,0,0, /* height */ 2,0,0,0,
      /* 40: left */ 1,0,0,0, /* right */ 8,0,0,0, /* bottom */ 1,0,0,0, /* top */ 0,0,0,0,
      /* 56: transparent */ 1,0,0,0, /* smooth */ 0,0,0,0, /* preload */ 0,0,0,0,
      /* 68: bbox mode */ 2,0,0,0, /* precise */ 1,0,0,0, /* origin */ 3,0,0,0, 1,0,0,0,
      /* 84: frame count */ 2,0,0,0, /* 88: entries */ 104,0,0,0, 126,0,0,0,
      /* 96: mask count */ 1,0,0,0,
      /* 100: packed mask, 2 rows of 2 bytes */ 0xC0,0x80, 0x00,0x40,
      /* 104: entry 0 */ 0,0, 0,0, 10,0, 2,0, 0,0, 0,0, 10,0, 2,0, 10,0, 2,0, 0,0,
      /* 126: entry 1 */ 10,0, 0,0, 10,0, 2,0, 0,0, 0,0, 10,0, 2,0, 10,0, 2,0, 1,0,
      /* 148: name */ 's','p','r','_','a',0,
  };
  // clang-format on
  ASSERT_EQ(image.size(), 154u);
  FakeTextures pages(&image);
  Sprite_SetGraphics(&pages);
  // The body is 154 - 16 = 138 bytes, the same as the size word in the chunk header. The offsets
  // inside the tables count from the start of the image, not from the body.
  ASSERT_TRUE(Sprite_Load({image.data(), image.size()}, 16, static_cast<uint32_t>(image.size() - 16), false));
  EXPECT_EQ(Sprite_Count(), 2);
  // A zero slot offset marks an empty slot. It still takes up an index, so the count is 2 although
  // one sprite was read.
  EXPECT_FALSE(Sprite_Exists(0));
  EXPECT_STREQ(Sprite_GetName(0), "<undefined>");
  // An index past the table gives the same placeholder as an empty slot.
  EXPECT_STREQ(Sprite_GetName(7), "<undefined>");
  EXPECT_EQ(Sprite_Find("spr_a"), 1);
  EXPECT_EQ(Sprite_Find("SPR_A"), -1);
  CSprite* s = Sprite_Data(1);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->name, "spr_a");
  EXPECT_EQ(s->index, 1);
  EXPECT_EQ(s->width, 10);
  EXPECT_EQ(s->height, 2);
  EXPECT_EQ(s->bboxLeft, 1);
  EXPECT_EQ(s->bboxRight, 8);
  EXPECT_EQ(s->bboxBottom, 1);
  EXPECT_EQ(s->bboxTop, 0);
  EXPECT_TRUE(s->transparent);
  EXPECT_FALSE(s->preload);
  EXPECT_EQ(s->bboxMode, 2);
  EXPECT_EQ(s->originX, 3);
  EXPECT_EQ(s->frameCount, 2);
  EXPECT_EQ(s->kind, kSpriteBitmap);
  // One mask for two frames: one mask per frame stays off.
  EXPECT_EQ(s->packedMaskCount, 1);
  EXPECT_FALSE(s->maskPerFrame);
  EXPECT_EQ(s->PageEntry(1)->texture, 1);
  // Frame numbers wrap around the frame count: -1 of 2 frames is frame 1, whose entry lies at 126.
  EXPECT_EQ(s->GetTexture(-1).pageEntryOffset, 126u);
  // Cull radius: corners from origin (3, 1) of 10 x 2: sqrt(49 + 1) -> 8.
  EXPECT_EQ(s->cullRadius, 8);
  // Pixel 8 of row 0 is bit 0x80 of the row's second byte.
  s->UnpackMasks();
  ASSERT_EQ(s->masks.size(), 1u);
  // Rows are padded to whole bytes, high bit first. 0xC0 sets pixels 0 and 1, 0x80 in the second
  // byte sets pixel 8, and 0x40 in the second byte of row 1 sets pixel 9, which is index 10 + 9 =
  // 19.
  const std::vector<uint8_t> expected = {1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(s->masks[0], expected);
}

// The three optional parts of a record shift whatever follows them, so a wrong branch in the
// reader shows up as a wrong mask count or mask, not just as a wrong speed.
TEST_F(SpriteTable, VersionedAndLayerFormatRecords) {
  const gamepack::PageEntryFields entry{0, 0, 4, 3, 0, 0, 4, 3, 4, 3, 0};
  struct Case {
    const char* name;
    bool versioned;
    bool layerFormat;
    int frames;
    float expectSpeed;
    int expectSpeedType;
  };
  const Case cases[] = {
      {"plain record", false, false, 2, 30.0f, 0},
      {"versioned, not layer format: no frame count, 0 frames", true, false, 0, 30.0f, 0},
      {"versioned, layer format: speed, type and frame count", true, true, 3, 12.5f, 1},
      {"plain record, layer format, 0 frames: count word follows", false, true, 0, 30.0f, 0},
      {"plain record, layer format", false, true, 1, 30.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sprite_FreeAll();
    gamepack::SpriteAsset s;
    s.name = "spr";
    s.width = 4;
    s.height = 3;
    s.versioned = c.versioned;
    // Speed and type are set in each case but reach the sprite just from a versioned record in
    // layer format. The other cases must keep 30.0 and 0.
    s.speed = 12.5f;
    s.speedType = 1;
    s.frames.assign(static_cast<size_t>(c.frames), entry);
    s.masks = {{1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1}};
    SpriteGame game = BuildSpriteGame({s}, c.layerFormat);
    // The sprite's page entries resolve into game.file, so the game has to stay in place until the
    // checks of this round are done.
    FakeTextures pages(&game.file);
    Sprite_SetGraphics(&pages);
    ASSERT_TRUE(Sprite_Load(game.View(), game.offset, game.length, c.layerFormat));
    CSprite* sprite = Sprite_Data(0);
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->frameCount, c.frames);
    EXPECT_FLOAT_EQ(sprite->playbackSpeed, c.expectSpeed);
    EXPECT_EQ(sprite->speedType, c.expectSpeedType);
    EXPECT_EQ(sprite->packedMaskCount, 1);
    // One mask per frame is on when the mask count equals the frame count. The single mask gives
    // true for 1 frame and false for 0, 2 or 3.
    EXPECT_EQ(sprite->maskPerFrame, c.frames == 1);
    EXPECT_STREQ(sprite->name, "spr");
    if (c.frames > 0) {
      // Looking at the last frame shows that the whole offset list was read, not just its start.
      ASSERT_NE(sprite->PageEntry(c.frames - 1), nullptr);
      EXPECT_EQ(sprite->PageEntry(c.frames - 1)->sourceWidth, 4);
    }
    sprite->UnpackMasks();
    ASSERT_EQ(sprite->masks.size(), 1u);
    EXPECT_EQ(sprite->masks[0], s.masks[0]);
  }
}

// The radius is measured from the origin to the farthest corner and rounded up. For 32 x 32 at (0,
// 0) that is sqrt(2048) = 45.3, so 46; at the centre it is sqrt(512) = 22.6, so 23. An origin of
// -5 outside a 1 x 1 sprite gives sqrt(36 + 1) = 6.1, so 7.
TEST_F(SpriteTable, CullRadiusIsTheCeilingOfTheFarthestCorner) {
  const struct {
    int w, h, ox, oy, radius;
  } cases[] = {{32, 32, 0, 0, 46}, {32, 32, 16, 16, 23}, {10, 2, 3, 1, 8}, {1, 1, -5, 0, 7}};
  for (const auto& c : cases) {
    CSprite s;
    s.width = c.w;
    s.height = c.h;
    s.originX = c.ox;
    s.originY = c.oy;
    s.ComputeCullRadius();
    EXPECT_EQ(s.cullRadius, c.radius) << c.w << "x" << c.h << " origin " << c.ox << "," << c.oy;
  }
}

// Each case damages one thing in a good image and expects the load to fail with a console line
// that names the cause and the chunk. Matching the text shows that the intended check fired and
// not an earlier one.
TEST_F(SpriteTable, RejectsOffsetsCountsAndLengthsPastTheData) {
  const gamepack::PageEntryFields entry{0, 0, 4, 3, 0, 0, 4, 3, 4, 3, 0};
  gamepack::SpriteAsset good;
  good.name = "spr";
  good.width = 4;
  good.height = 3;
  good.frames = {entry, entry};
  good.masks.assign(2, std::vector<uint8_t>(12, 1));
  const SpriteGame base = BuildSpriteGame({good}, false);
  const uint32_t offset = base.offset;
  const uint32_t length = base.length;
  // Fields are patched relative to the record: name at 0, width at 4, frame count at 56, the two
  // entry offsets at 60 and 64, mask count at 68, mask bytes from 72 on.
  const uint32_t record = base.Record(0);
  struct Case {
    const char* name;
    // Zero can stand for no patch because offset 0 holds the FORM tag, which no case touches.
    size_t at;         // byte offset to patch (0: none)
    uint32_t value;
    size_t cut;        // bytes cut from the end of the image (0: none)
    uint32_t length;   // chunk length to pass (0: the real one)
    const char* log;   // text the console line must hold
  };
  // The large values also probe arithmetic. A frame count of 0x20000000 needs 0x80000000 bytes of
  // offsets, which is negative as a signed 32-bit number, and adding 7 to a width of 0x7FFFFFFF to
  // round a row up to bytes would overflow. Such values must be refused before they are used in a
  // sum.
  const Case cases[] = {
      {"slot count past the chunk", offset, 1000, 0, 0, "slot offsets do not fit"},
      {"record past the end", offset + 4, 0xFFFFFF00u, 0, 0, "name offset"},
      {"name offset past the end", record, 0x7FFFFFFF, 0, 0, "name offset"},
      {"frame count huge", record + 56, 0x20000000, 0, 0, "frame offsets run past"},
      {"frame count negative", record + 56, 0xFFFFFFF0u, 0, 0, "negative frame count"},
      {"page entry outside", record + 60, 0xFFFFFFF0u, 0, 0, "page entry lies outside"},
      {"mask count huge", record + 68, 0x10000000, 0, 0, "packed masks run past"},
      {"masks of a sprite without width", record + 4, 0, 0, 0, "masks of a sprite"},
      {"huge sprite", record + 4, 100000, 0, 0, "size 100000 x 3 is outside 0 .. 16384"},
      {"width at the end of the range", record + 4, 0x7FFFFFFF, 0, 0, "is outside 0 .. 16384"},
      {"chunk longer than the image", 0, 0, 0, 0xFFFF, "does not fit the game data"},
      {"cut inside the masks", 0, 0, 30, 0, "packed masks run past"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sprite_FreeAll();
    // Work on a fresh copy, so the damage of one case does not leak into the next.
    SpriteGame image = base;
    if (c.at != 0) image.Patch(c.at, c.value);
    // Cutting the end removes the name and page entries too: keep the text
    // check out of the way by cutting after moving the name into the chunk.
    if (c.cut != 0) {
      // Frames without entries and the name at the slot table (which holds
      // a 0 byte), then the image cut two bytes into the masks.
      image.Patch(record + 60, 0);
      image.Patch(record + 64, 0);
      // The slot word is a small little-endian offset, so its high bytes are 0 and end the name
      // there. The name check then passes and the load gets as far as the masks.
      image.Patch(record, offset + 4);
      // Two masks of 3 rows at 1 byte each need 6 bytes from record + 72; 2 of them are left.
      image.file.resize(record + 72 + 2);
    }
    ConsoleCapture console;
    // The length is clipped to what is left of the image. With the full length a cut image would
    // already fail the chunk check and never reach the masks.
    const uint32_t usable = std::min<uint32_t>(length, static_cast<uint32_t>(image.file.size() - offset));
    EXPECT_FALSE(Sprite_Load(image.View(), offset, c.length != 0 ? c.length : usable, false));
    EXPECT_NE(console.Text().find(c.log), std::string::npos) << console.Text();
    EXPECT_NE(console.Text().find("SPRT"), std::string::npos);
  }
}

// The loader checks the lengths in a payload and then passes pointers and sizes to the registered
// ISpriteKinds. The fake records what it was given, so the test sees exactly the bounds that were
// handed on.
TEST_F(SpriteTable, SkeletonAndVectorPayloadsAreBoundedAndHandedOn) {
  struct Kinds : ISpriteKinds {
    bool LoadSkeleton(CSprite&, const char* json, uint32_t jsonLength, const char* atlas, uint32_t atlasLength,
                      const uint8_t*, uint32_t pngLength, uint32_t, uint32_t) override {
      // The texts are built from pointer and length, so a wrong length shows up in the joined
      // string.
      texts = std::string(json, jsonLength) + "|" + std::string(atlas, atlasLength) + "|" + std::to_string(pngLength);
      return true;
    }
    bool LoadVector(CSprite& sprite, const uint8_t* data, size_t available) override {
      // The first byte is the low byte of a little-endian word, enough to tell 77. The value -1
      // means too little data, and the initial -2 means the call never came.
      vectorWord = available >= 4 ? data[0] : -1;
      sprite.frameCount = 1;
      return true;
    }
    std::string texts;
    int vectorWord = -2;
  } kinds;
  Sprite_SetKinds(&kinds);
  for (int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    Sprite_FreeAll();
    gamepack::SpriteAsset s;
    s.name = "kind";
    s.versioned = true;
    s.kind = static_cast<uint32_t>(kind);
    gamepack::ByteWriter payload;
    if (kind == 2) {
      // The second, third and fourth words are the lengths of the JSON, the atlas and the PNG
      // data: 3, 2 and 4 bytes, matching the three texts written next.
      for (uint32_t w : {0u, 3u, 2u, 4u, 64u, 32u}) payload.U32(w);
      payload.Text("{a}");
      payload.Text("at");
      // The hex escape ends at P, which is not a hex digit, so this is four bytes.
      payload.Text("\x89PNG");
    } else {
      payload.U32(8);   // vector version 8: page entries follow
      payload.U32(0);   // none
      payload.U32(77);  // first word of the vector data
    }
    s.payload = payload.Data();
    SpriteGame game = BuildSpriteGame({s}, false);
    ASSERT_TRUE(Sprite_Load(game.View(), game.offset, game.length, false));
    CSprite* sprite = Sprite_Data(0);
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->kind, kind);
    if (kind == 2) {
      EXPECT_EQ(kinds.texts, "{a}|at|4");
      // A skeleton sprite reports the largest int as its frame count, so code that loops over
      // frames must not take this number as a count of stored images.
      EXPECT_EQ(sprite->frameCount, 2147483647);
      // The same payload with a text length past the end is refused.
      game.Patch(game.Record(0) + 68 + 4, 0x7FFFFFFF);
      // The word just patched is the JSON length. The payload starts 68 bytes into the record,
      // after 56 bytes of common fields and three words of the versioned form, and its second word
      // is 4 further on.
      Sprite_FreeAll();
      ConsoleCapture console;
      EXPECT_FALSE(Sprite_Load(game.View(), game.offset, game.length, false));
      EXPECT_NE(console.Text().find("skeleton texts run past"), std::string::npos);
    } else {
      EXPECT_EQ(kinds.vectorWord, 77);
      EXPECT_TRUE(sprite->readFromGameData);
    }
  }
  // The fake is a local of this test, so it is unregistered before it goes out of scope.
  Sprite_SetKinds(nullptr);
}

TEST_F(SpriteTable, BoundingBoxModesAndPrecise) {
  CSprite s;
  s.width = 4;
  s.height = 3;
  s.frameCount = 1;
  s.images.push_back(std::make_unique<CBitmap32>(4, 3, 0));
  // With alpha cleared everywhere, the one opaque pixel set next, at column 2 of row 1, is all
  // that the automatic box can find.
  s.images[0]->SetAlpha(0);
  s.images[0]->Pixels()[1 * 4 + 2] = 0xFF000000u;
  // Mode 0 fits the box to the opaque pixels. The edges are inclusive, so a single pixel gives
  // left equal to right and top equal to bottom.
  s.ComputeBoundingBox();
  EXPECT_EQ(s.bboxLeft, 2);
  EXPECT_EQ(s.bboxRight, 2);
  EXPECT_EQ(s.bboxTop, 1);
  EXPECT_EQ(s.bboxBottom, 1);
  s.SetBoundingBoxMode(3);  // not a mode: nothing changes
  EXPECT_EQ(s.bboxMode, 0);
  // Mode 1 takes the full image, so the right edge is 4 - 1 = 3.
  s.SetBoundingBoxMode(1);
  EXPECT_EQ(s.bboxRight, 3);
  s.bboxRight = 9;
  s.SetBoundingBoxMode(1);  // the current mode again: not recomputed
  EXPECT_EQ(s.bboxRight, 9);
  s.SetBoundingBox({5, 5, 5, 5});  // only in manual mode
  EXPECT_EQ(s.bboxLeft, 0);
  // Mode 2 is the manual one, where SetBoundingBox takes effect.
  s.SetBoundingBoxMode(2);
  s.SetBoundingBox({1, 1, 2, 2});
  EXPECT_EQ(s.bboxLeft, 1);
  s.SetPrecise(false);
  EXPECT_FALSE(s.masksBuilt);
  // Turning precise on builds the masks from the images at once, and the opaque pixel is the solid
  // one.
  s.SetPrecise(true);
  ASSERT_TRUE(s.masksBuilt);
  EXPECT_EQ(s.masks[0][1 * 4 + 2], 1);
  EXPECT_EQ(s.masks[0][0], 0);
}

TEST_F(SpriteTable, TexturesAndOwnedPageEntriesOfRunTimeFrames) {
  FakeTextures textures;
  Sprite_SetGraphics(&textures);
  {
    // The sprite lives in an inner scope so that its destructor runs while the fake is still alive
    // and can record the freed ids.
    CSprite s;
    s.width = 5;
    s.height = 2;
    s.frameCount = 2;
    s.images.push_back(std::make_unique<CBitmap32>(5, 2, 0));
    s.images.push_back(std::make_unique<CBitmap32>(5, 2, 0));
    // Textures come first because the page entries store their ids: entry 1 must carry 101.
    s.CreateTextures();
    s.CreatePageEntries();
    EXPECT_EQ(s.textures, (std::vector<int>{100, 101}));
    EXPECT_EQ(textures.prefetched, (std::vector<int>{100, 101}));
    ASSERT_TRUE(s.ownsPageEntries);
    ASSERT_EQ(s.ownedPageEntries.size(), 2u);
    EXPECT_EQ(s.ownedPageEntries[1].texture, 101);
    EXPECT_EQ(s.ownedPageEntries[1].boundingWidth, 5);
    // Frame 3 of 2 wraps to frame 1.
    EXPECT_EQ(s.GetTexture(3).textureId, 101);
    const RectI box = s.GetFrameBoundingBox(1);
    // This box ends at the width, 5, and not at the last column, 4, unlike the inclusive bbox
    // fields.
    EXPECT_EQ(box.right, 5);
    // Here the frame number does not wrap: one past the last gives a box with right edge 0.
    EXPECT_EQ(s.GetFrameBoundingBox(2).right, 0);
  }
  EXPECT_EQ(textures.freed, (std::vector<int>{100, 101}));  // freed with the sprite
}

TEST_F(SpriteTable, LegacyStreamTableRoundTripsImagesAndMasks) {
  // Version 800 table, each slot its own zlib block; sprite version 800 with
  // one shared mask of version 800.
  ByteStream slot;
  slot.WriteInt(1);  // exists
  // Names are stored as a length followed by that many bytes, with no terminator.
  slot.WriteInt(4);
  slot.WriteBytes("blob", 4);
  slot.WriteInt(800);  // sprite version
  slot.WriteInt(1);    // origin
  slot.WriteInt(0);
  slot.WriteInt(2);  // frames
  CBitmap32 frame(3, 2, 0x0000FF);
  frame.WriteToStream(slot);
  frame.WriteToStream(slot);
  slot.WriteInt(0);  // one mask for all frames
  slot.WriteInt(800);
  slot.WriteInt(3);
  slot.WriteInt(2);
  for (int i = 0; i < 4; ++i) slot.WriteInt(0);
  // Each mask pixel takes a whole int in the stream, so a 3 x 2 mask is six words.
  for (int v : {1, 0, 0, 0, 0, 1}) slot.WriteInt(v);
  ByteStream empty;
  // A slot that holds just a 0 is empty but keeps its index.
  empty.WriteInt(0);

  ByteStream table;
  table.WriteInt(800);
  table.WriteInt(2);
  table.WriteCompressed(&slot);
  table.WriteCompressed(&empty);
  // Writing leaves the position at the end, so the stream has to be rewound before it is read.
  gtest_util::Rewind(table);
  ByteStream& reader = table;
  ASSERT_TRUE(Sprite_LoadFromStream(reader));
  EXPECT_EQ(Sprite_Count(), 2);
  EXPECT_FALSE(Sprite_Exists(1));
  EXPECT_EQ(Sprite_Find("blob"), 0);
  CSprite* s = Sprite_Data(0);
  ASSERT_NE(s, nullptr);
  // The slot has no size fields of its own; the sprite gets its size from the data of its frames.
  EXPECT_EQ(s->width, 3);
  EXPECT_EQ(s->height, 2);
  EXPECT_EQ(s->frameCount, 2);
  ASSERT_EQ(s->masks.size(), 1u);
  EXPECT_EQ(s->masks[0], (std::vector<uint8_t>{1, 0, 0, 0, 0, 1}));
  // The colour 0x0000FF has red in its low byte, while pixels hold alpha, red, green and blue from
  // the top down, so opaque red reads back as 0xFFFF0000.
  EXPECT_EQ(s->images[1]->Pixels()[0], 0xFFFF0000u);

  for (int version : {401, 900}) {
    ByteStream bad;
    bad.WriteInt(version);
    bad.WriteInt(0);
    gtest_util::Rewind(bad);
  ByteStream& badReader = bad;
    EXPECT_FALSE(Sprite_LoadFromStream(badReader)) << version;
  }
  // A sprite of an unknown version stops the table there.
  ByteStream unknown;
  // In a version 400 table the slots follow one another directly, without a compressed block for
  // each.
  unknown.WriteInt(400);
  unknown.WriteInt(3);
  unknown.WriteInt(1);
  unknown.WriteInt(1);
  unknown.WriteBytes("x", 1);
  unknown.WriteInt(543);
  gtest_util::Rewind(unknown);
  ByteStream& unknownReader = unknown;
  EXPECT_FALSE(Sprite_LoadFromStream(unknownReader));
  // Three slots were announced but the count is 1: it covers the slots reached so far, including
  // the one that failed.
  EXPECT_EQ(Sprite_Count(), 1);
}

TEST_F(SpriteTable, LegacySpriteVersion542BuildsMasksFromItsImages) {
  ByteStream stream;
  // The words begin with the version and the 2 x 1 size and end with the frame count, 1; the
  // frame's bitmap follows. No mask is stored in this version.
  for (int v : {542, 2, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1}) stream.WriteInt(v);
  CBitmap32 frame(2, 1, 0);
  // The pixel is white but has alpha 0, so the expected mask {1, 0} shows that alpha decides and
  // not colour.
  frame.Pixels()[1] = 0x00FFFFFFu;  // alpha 0
  frame.WriteToStream(stream);
  gtest_util::Rewind(stream);
  ByteStream& reader = stream;
  CSprite s;
  ASSERT_TRUE(s.LoadFromStream(reader));
  ASSERT_TRUE(s.masksBuilt);
  EXPECT_EQ(s.masks[0], (std::vector<uint8_t>{1, 0}));
}

TEST_F(SpriteTable, DamagedChunksLoadOrFailCleanly) {
  // Any chunk that loads must hold only what was checked: masks unpack and
  // every precise test runs inside the game data.
  const gamepack::PageEntryFields entry{0, 0, 9, 5, 0, 0, 9, 5, 9, 5, 0};
  gamepack::SpriteAsset a;
  a.name = "a";
  a.width = 9;
  a.height = 5;
  a.frames = {entry, entry, entry};
  a.masks.assign(3, std::vector<uint8_t>(45, 1));
  gamepack::SpriteAsset b = a;
  b.name = "b";
  b.versioned = true;
  b.masks.resize(1);
  // The base mixes a plain record with three masks, an empty slot and a versioned record with one
  // mask for three frames, so the damage can land in each kind.
  const SpriteGame base = BuildSpriteGame({a, std::nullopt, b}, true);
  const uint32_t offset = base.offset;
  const uint32_t length = base.length;
  ConsoleCapture quiet;
  // The fixed seed gives the same damage on each run, so a failing round can be repeated.
  uint32_t state = 99;
  auto next = [&]() {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so they are dropped before the
    // modulo.
    return state >> 8;
  };
  for (int round = 0; round < 400; ++round) {
    Sprite_FreeAll();
    SpriteGame image = base;
    std::vector<uint8_t>& d = image.file;
    // The bound is drawn anew on each pass. The first byte is certain, a second follows in about
    // two of three rounds, and there are never more than three.
    for (int k = 0; k < 1 + static_cast<int>(next() % 3); ++k) {
      const size_t at = offset + next() % (d.size() - offset);
      d[at] = static_cast<uint8_t>(next());
    }
    // About one round in four also cuts the image, possibly right down to the chunk start, which
    // leaves a usable length of 0.
    if (next() % 4 == 0) d.resize(offset + next() % (d.size() - offset));
    const uint32_t usable = std::min<uint32_t>(length, static_cast<uint32_t>(d.size() - offset));
    if (!Sprite_Load(image.View(), offset, usable, true)) continue;
    for (int i = 0; i < Sprite_Count(); ++i) {
      CSprite* s = Sprite_Data(i);
      if (s == nullptr) continue;
      // The box reaches past the 9 x 5 sprite on each side, so the tests also ask for pixels
      // outside the masks.
      const RectI box{-3, -3, 12, 8};
      // The results are not compared, since damaged masks may answer either way. What counts is
      // that the calls stay inside the data and return.
      s->PrecisePoint(1, box, 0, 0, 1, 1, 0, 2, 2);
      s->PreciseRectangle(-1, box, 0, 0, 2, 1, 30, box);
      s->PreciseCollision(2, box, 0, 0, 1, 1, 0, s, 0, box, 1, 1, 1, 1, 0);
    }
  }
}

}  // namespace

namespace {

TEST_F(SpriteTable, SpriteSectionOfATextSourceReadsBack) {
  const char* source = R"(
[header]
version 2 0 0 0
[sprite spr_b]
index 2
size 10 2
origin 3 1
bbox 1 0 8 1
versioned
speed 15 1
frame 0 0 10 2 0 0 10 2 10 2 0
frame none
mask "##......#." ".........#"
[sprite spr_a]
size 1 1
precise off
)";
  gamepack::BuildResult built = gamepack::BuildFromSource(source, "sprites.gsrc");
  SpriteGame game;
  game.file = built.data;
  // The chunk is found by its tag, and offset and length are taken from the built file, so the
  // test does not depend on where the builder places it.
  for (const gamepack::ChunkInfo& c : gamepack::ListChunks(game.file)) {
    if (c.tag == "SPRT") {
      game.offset = c.Payload();
      game.length = c.length;
    }
  }
  FakeTextures pages(&game.file);
  Sprite_SetGraphics(&pages);
  ASSERT_TRUE(Sprite_Load(game.View(), game.offset, game.length, true));
  // spr_a takes the slot after the highest one used; 0 and 1 stay empty.
  EXPECT_EQ(Sprite_Count(), 4);
  EXPECT_EQ(Sprite_Find("spr_a"), 3);
  EXPECT_FALSE(Sprite_Exists(0));
  EXPECT_FALSE(Sprite_Exists(1));
  CSprite* b = Sprite_Data(Sprite_Find("spr_b"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->index, 2);
  EXPECT_EQ(b->frameCount, 2);
  EXPECT_FLOAT_EQ(b->playbackSpeed, 15.0f);
  EXPECT_EQ(b->speedType, 1);
  EXPECT_EQ(b->bboxLeft, 1);
  EXPECT_EQ(b->bboxRight, 8);
  EXPECT_EQ(b->bboxBottom, 1);
  // A frame written as none keeps its place in the frame count but has no page entry.
  EXPECT_EQ(b->PageEntry(1), nullptr);
  ASSERT_NE(b->PageEntry(0), nullptr);
  EXPECT_EQ(b->PageEntry(0)->boundingWidth, 10);
  EXPECT_FALSE(b->maskPerFrame);
  b->UnpackMasks();
  ASSERT_EQ(b->masks.size(), 1u);
  EXPECT_EQ(b->masks[0], (std::vector<uint8_t>{1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_FALSE(Sprite_Data(3)->precise);

  // A mask row of the wrong width names its line.
  try {
    gamepack::BuildFromSource("[sprite s]\nsize 3 1\nmask \"####\"\n", "bad.gsrc");
    ADD_FAILURE() << "no error";
  } catch (const gamepack::Error& e) {
    EXPECT_NE(std::string(e.what()).find("bad.gsrc:3: mask row 1 has 4 pixels, not 3"), std::string::npos) << e.what();
  }
}

}  // namespace
