// Backgrounds: the BGND reader against hand-written bytes laid out from the
// record table (and damaged copies of them), then, on the offscreen device,
// run-time backgrounds from image files ImageMagick writes (checked against
// python3-pil's decoding), background removal, the texture-size clamp,
// duplication of game-data backgrounds read back from their page, the table
// operations and URL completions.
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/file_sandbox.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "gamepack/source.h"
#include "graphics/background.h"
#include "graphics/bitmap32.h"
#include "graphics/image_decode.h"
#include "graphics/page_entry.h"
#include "graphics/platform_bitmap.h"
#include "graphics/texture_page.h"
#include "graphics_core_fixture.h"
#include "render/texture.h"
#include "test_util.h"
#include "vm/arg_readers.h"
#include "vm/rvalue.h"
#include "../support/oracle.h"

namespace {

// ---- The BGND reader ----

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
// Copies the bytes in the host's order to any alignment and checks no bounds, so the caller keeps
// at + 2 within the vector.
void put16(std::vector<uint8_t>& b, size_t at, int16_t v) { std::memcpy(&b[at], &v, 2); }

// FORM at 0, BGND at 8 with its payload at 16: three slots (the middle one
// empty), record A (version 2, two tiles of two frames) at 32, record B
// (version 1, tile words set all the same) at 112; the chunk ends at 176.
// Names at 176 and 184, a page entry at 192.
constexpr size_t kPayload = 16, kRecordA = 32, kRecordB = 112, kChunkEnd = 176, kEntry = 192;

// Starts from 216 zero bytes, so whatever is not written below reads as 0: the middle slot at 24
// and the record word at r + 52 stay that way. The last structure, the page entry, takes 11 words
// of 2 bytes from 192 and ends at 214.
std::vector<uint8_t> fixture() {
  std::vector<uint8_t> b(216, 0);
  std::memcpy(&b[0], "FORM", 4);
  // A chunk length leaves out the 8 bytes of tag and length in front of the payload, here 216 - 8
  // = 208.
  put32(b, 4, uint32_t(b.size() - 8));
  std::memcpy(&b[8], "BGND", 4);
  put32(b, 12, uint32_t(kChunkEnd - kPayload));
  put32(b, kPayload, 3);
  put32(b, kPayload + 4, kRecordA);
  // Slot i has its offset at kPayload + 4 + 4 * i, so this is slot 2. Slot 1 is skipped and keeps
  // offset 0, which marks it as empty.
  put32(b, kPayload + 12, kRecordB);
  for (size_t r : {kRecordA, kRecordB}) {
    // Both names lie past the end of the chunk, so the reader has to check them against the whole
    // file and not against the chunk.
    put32(b, r, r == kRecordA ? 176 : 184);
    put32(b, r + 4, r == kRecordA ? 7 : 0);   // transparent: any non-zero is 1
    put32(b, r + 8, r == kRecordA ? 0 : 1);   // smooth
    put32(b, r + 12, r == kRecordA ? 1 : 0);  // preload
    put32(b, r + 16, r == kRecordA ? kEntry : 0);
    put32(b, r + 20, r == kRecordA ? 2 : 1);
    const uint32_t tiles[] = {16, 8, 1, 2, 3, 2, 2};  // width height border x y columns frames count
    // The seven words fill r + 24 to r + 51, which puts frames per tile at r + 44 and the tile
    // count at r + 48. The damaged cases further down write to these same places.
    for (size_t i = 0; i < 7; ++i) put32(b, r + 24 + 4 * i, tiles[i]);
    put32(b, r + 56, 500000);
  }
  // Two tiles of two frames need four words, from 96 up to 112, exactly where record B begins.
  // Record B's own fixed part ends at 112 + 64 = 176, the chunk end, so it has no room for frame
  // words.
  for (uint32_t i = 0; i < 4; ++i) put32(b, kRecordA + 64 + 4 * i, 10 + i);
  std::memcpy(&b[176], "bg_a", 5);
  std::memcpy(&b[184], "bg_b", 5);
  // Source x, y, width, height, then target x, y, width, height, then bounding width and height,
  // then the texture. The bounding size 40 x 30 differs from the 3 x 4 of source and target, so a
  // test can tell which one was read.
  const int16_t entry[11] = {1, 2, 3, 4, 0, 0, 3, 4, 40, 30, 0};
  for (int i = 0; i < 11; ++i) put16(b, kEntry + 2 * size_t(i), entry[i]);
  return b;
}

// Hands over the whole file first, because names and page entries are found by file offset outside
// the chunk. The loaded backgrounds point into this vector, so it must stay alive and unresized
// while they are in use.
bool load(std::vector<uint8_t>& image, bool layerFormat) {
  GR_SetGameDataImage(image.data(), image.size());
  return Background_Load(image.data(), image.size(), kPayload, uint32_t(kChunkEnd - kPayload), layerFormat);
}

class BackgroundChunk : public ::testing::Test {
 protected:
  // The image vector is local to the test body and is already destroyed here, so the table and the
  // global image pointer must both be dropped before another test looks at them.
  void TearDown() override {
    Background_FreeAll();
    GR_SetGameDataImage(nullptr, 0);
  }
};

TEST_F(BackgroundChunk, ReadsNamesFlagsSizesAndTileFieldsOfVersionTwoInLayerData) {
  std::vector<uint8_t> image = fixture();
  ASSERT_TRUE(load(image, true));
  ASSERT_EQ(Background_Count(), 3);
  // An empty slot still counts towards Background_Count, so code that walks the table has to ask
  // Background_Exists for each index.
  EXPECT_FALSE(Background_Exists(1));
  EXPECT_STREQ(Background_GetName(1), "<undefined>");
  EXPECT_STREQ(Background_GetName(0), "bg_a");
  EXPECT_EQ(Background_Find("bg_b"), 2);
  EXPECT_EQ(Background_Find("BG_B"), -1) << "names are case-sensitive";
  const CBackground* a = Background_Data(0);
  // The stored word is 7, so this also covers the reduction of non-zero values to 1.
  EXPECT_TRUE(a->GetTransparent());
  EXPECT_FALSE(a->GetSmooth());
  EXPECT_TRUE(a->GetPreload());
  EXPECT_EQ(a->GetWidth(), 40) << "the page entry's bounding size";
  EXPECT_EQ(a->GetHeight(), 30);
  EXPECT_EQ(a->GetPageEntry(), reinterpret_cast<const TPageEntry*>(image.data() + kEntry)) << "used in place";
  // The entry belongs to the game data image, so freeing the background must leave it alone.
  EXPECT_FALSE(a->OwnsPageEntry());
  EXPECT_EQ(a->GetBitmap(), nullptr);
  const BackgroundTiles& t = a->GetTiles();
  EXPECT_EQ(t.tileWidth, 16);
  EXPECT_EQ(t.tileHeight, 8);
  EXPECT_EQ(t.borderX, 1);
  EXPECT_EQ(t.borderY, 2);
  EXPECT_EQ(t.columns, 3);
  EXPECT_EQ(t.framesPerTile, 2);
  EXPECT_EQ(t.tileCount, 2);
  EXPECT_EQ(t.frameTimeUs, 500000);
  // The frame list is a pointer into the image too, 64 bytes into record A, and not a copy.
  ASSERT_EQ(t.frames, reinterpret_cast<const int32_t*>(image.data() + kRecordA + 64));
  EXPECT_EQ(t.frames[3], 13);
  // Version 1: no tile fields, and no page entry gives size 0 x 0.
  const CBackground* b = Background_Data(2);
  // Record B carries the same tile words as record A, so null and 0 here come from the version
  // check and not from empty data.
  EXPECT_EQ(b->GetTiles().frames, nullptr);
  EXPECT_EQ(b->GetTiles().tileWidth, 0);
  EXPECT_EQ(b->GetWidth(), 0);
  EXPECT_TRUE(b->GetSmooth());
}

// Record A still says version 2 here. Tile fields need both that version and layer-format data,
// and either one missing leaves them at zero.
TEST_F(BackgroundChunk, LegacyDataReadsNoTileFields) {
  std::vector<uint8_t> image = fixture();
  ASSERT_TRUE(load(image, false));
  EXPECT_EQ(Background_Data(0)->GetTiles().frames, nullptr);
  EXPECT_EQ(Background_Data(0)->GetTiles().tileCount, 0);
}

// Each case damages a fresh fixture, so one fault cannot hide another. A failed load must report
// the chunk on the console and leave no background behind, not even the intact record B.
TEST_F(BackgroundChunk, DamagedRecordsFailTheLoadNamingTheChunk) {
  struct Case {
    const char* name;
    size_t at;
    uint32_t value;
  };
  // Several values sit close to a limit. A record at 144 has 32 bytes left before 176, less than
  // its fixed part. A page entry at 210 needs 22 bytes and would end at 232 in a file of 216.
  // Eleven tiles of two frames take 88 bytes from 96 and end at 184, while ten would end exactly
  // at 176.
  const Case cases[] = {
      {"slot count past the chunk", kPayload, 1000},
      {"record offset past the chunk", kPayload + 4, kChunkEnd - 32},
      {"record offset before the chunk", kPayload + 4, 8},
      {"record offset not word-aligned", kPayload + 4, kRecordA + 2},
      {"name offset past the file", kRecordA, 4000},
      {"name offset 0", kRecordB, 0},
      {"page entry offset past the file", kRecordA + 16, 210},
      {"frame words past the chunk", kRecordA + 48, 11},
      {"negative tile count", kRecordA + 48, 0xFFFFFFFF},
      // 0x40000000 x 4 frames is 2^32 words: zero in 32-bit arithmetic.
      {"tile count x frames overflowing 32 bits", kRecordA + 48, 0x40000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = fixture();
    // This case needs a second change: with the fixture's 2 frames per tile the product would be
    // 2^31, which does not wrap to zero, while 4 frames make it 2^32.
    if (std::string(c.name).find("overflowing") != std::string::npos) put32(image, kRecordA + 44, 4);
    put32(image, c.at, c.value);
    ConsoleCapture console;
    EXPECT_FALSE(load(image, true));
    EXPECT_NE(console.Text().find("BGND"), std::string::npos) << console.Text();
    EXPECT_EQ(Background_Count(), 0);
  }
}

// ---- Run-time backgrounds on the device ----

std::vector<uint8_t> readFile(const std::string& path) {
  // A file that cannot be opened gives an empty vector, since the iterator is at its end from the
  // start. Callers notice it by the size.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// RGBA bytes of a file as python3-pil decodes it.
std::vector<uint8_t> pilRGBA(const std::string& path, const std::string& dir) {
  // Every call writes the same pil.raw, so the result is read into memory before returning. An
  // empty vector means that the command failed.
  const std::string out = dir + "/pil.raw";
  const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                              "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" '" +
                              path + "' '" + out + "'";
  if (!RunCommand(command)) return {};
  return readFile(out);
}

// A bitmap word 0xAARRGGBB as RGBA bytes.
void rgba(uint32_t p, uint8_t out[4]) {
  // For example 0x80102030 becomes the bytes 10 20 30 80: red, green and blue move down from their
  // places and alpha goes from first to last.
  out[0] = uint8_t(p >> 16);
  out[1] = uint8_t(p >> 8);
  out[2] = uint8_t(p);
  out[3] = uint8_t(p >> 24);
}

class RuntimeBackgrounds : public ::testing::Test {
 protected:
  // The device must exist before a test makes textures. The table is emptied so that indices start
  // at 0, which some tests rely on, and the save prefix lets Background_Add find files in dir_ by
  // their bare names.
  void SetUp() override {
    std::string why;
    REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
    REQUIRE_PROGRAM("convert", "imagemagick");
    Background_FreeAll();
    LoadSave_SetSavePrefix(dir_.Path().c_str());
  }
  // The table, the save prefix and the texture limit are global and would reach the next test. The
  // limit is refreshed because one test sets it to 4096 by hand. dir_ is a member, so it still
  // exists while this runs.
  void TearDown() override {
    Background_FreeAll();
    LoadSave_SetSavePrefix(nullptr);
    GR_D3D_UpdateMaxTextureSize();
  }
  std::string File(const std::string& name) const { return dir_.File(name); }
  // A failed ASSERT returns from this helper only, so the calling test runs on and the arguments
  // printed here show which conversion went wrong.
  void Convert(const std::string& args) { ASSERT_TRUE(RunCommand("convert " + args)) << args; }

  gtest_util::TempDir dir_;
};

TEST_F(RuntimeBackgrounds, FilesDecodeAsPilDecodesThem) {
  REQUIRE_PYTHON_MODULE("PIL", "python3-pil");
  struct Case {
    const char* file;
    int tolerance;
  };
  // PNG is lossless, and GIF is exact here because a vertical gradient of 7 rows needs no more
  // than 7 palette colours. JPEG decoders may round differently, hence the tolerance of 2 per
  // channel.
  for (const Case& c : {Case{"g.png", 0}, Case{"g.gif", 0}, Case{"g.jpg", 2}}) {
    SCOPED_TRACE(c.file);
    Convert("-size 12x7 'gradient:#FF2000-#0040FF' -alpha off '" + File(c.file) + "'");
    const std::vector<uint8_t> want = pilRGBA(File(c.file), dir_.Path());
    // Also stops the test when PIL failed and returned no bytes, before the loop below indexes
    // into them.
    ASSERT_EQ(want.size(), 12u * 7u * 4u);
    const int32_t index = Background_Add(c.file, false, false, false);
    ASSERT_GE(index, 0);
    const CBackground* b = Background_Data(index);
    ASSERT_NE(b->GetBitmap(), nullptr);
    ASSERT_EQ(b->GetWidth(), 12);
    ASSERT_EQ(b->GetHeight(), 7);
    EXPECT_GE(b->GetTexture(), 0);
    EXPECT_TRUE(b->OwnsPageEntry());
    EXPECT_EQ(b->GetPageEntry()->boundingWidth, 12);
    // Counts the channels that are off instead of expecting each one, so a wrong image gives one
    // failure and not up to 336.
    int bad = 0;
    for (int i = 0; i < 12 * 7; ++i) {
      uint8_t got[4];
      rgba(b->GetBitmap()->Pixels()[i], got);
      for (int k = 0; k < 4; ++k) bad += std::abs(int(got[k]) - int(want[size_t(i) * 4 + size_t(k)])) > c.tolerance;
    }
    EXPECT_EQ(bad, 0);
  }
}

TEST_F(RuntimeBackgrounds, TransparentAddRemovesTheBottomLeftColour) {
  // Two red pixels on green: the one at 0,3 is the bottom-left corner and supplies the key colour,
  // the one at 2,1 shows that a match elsewhere in the image is removed as well.
  Convert("-size 4x4 'xc:#00FF00' -fill '#FF0000' -draw 'point 0,3' -draw 'point 2,1' '" + File("t.png") + "'");
  const int32_t index = Background_Add("t.png", true, false, false);
  ASSERT_GE(index, 0);
  const CBitmap32* image = Background_Data(index)->GetBitmap();
  ASSERT_NE(image, nullptr);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      SCOPED_TRACE(testing::Message() << x << ", " << y);
      const uint32_t p = image->Pixels()[y * 4 + x];
      const bool removed = (x == 0 && y == 3) || (x == 2 && y == 1);
      EXPECT_EQ(p >> 24, removed ? 0u : 255u);
      // The colour matters even at alpha 0, since texture filtering mixes neighbouring texels and
      // would otherwise show a red fringe.
      EXPECT_EQ(p & 0xFFFFFFu, 0x00FF00u) << "removed pixels take an opaque neighbour's colour";
    }
  }
}

TEST_F(RuntimeBackgrounds, BadFilesAndOversizedImages) {
  gtest_util::WriteFile(File("junk.png"), {'h', 'e', 'l', 'l', 'o'});
  {
    ConsoleCapture console;
    const int32_t index = Background_Add("junk.png", false, false, false);
    EXPECT_GE(index, 0) << "the new index, as games expect, for an empty background";
    EXPECT_TRUE(Background_Exists(index));
    EXPECT_EQ(Background_Data(index)->GetWidth(), 0);
    EXPECT_NE(console.Text().find("Failed to decode background data in junk.png"), std::string::npos);
  }
  // A missing file or a null name takes no slot and gives -1, unlike the undecodable file above,
  // which keeps its new index.
  EXPECT_EQ(Background_Add("absent.png", false, false, false), -1);
  EXPECT_EQ(Background_Add(nullptr, false, false, false), -1);

  Convert("-size 5000x100 'xc:#336699' '" + File("wide.png") + "'");
  // The limit has to be in place before the add, which compares the decoded size with it. Only the
  // width of 5000 is too large, so the height stays at 100.
  GR_D3D_SetMaxTextureSize(4096);
  ConsoleCapture console;
  const int32_t index = Background_Add("wide.png", false, false, false);
  const CBackground* b = Background_Data(index);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetWidth(), 4096);
  EXPECT_EQ(b->GetHeight(), 100);
  ASSERT_NE(b->GetBitmap(), nullptr);
  EXPECT_EQ(b->GetBitmap()->GetWidth(), 4096);
  // The pixel at column 100 of row 50. The file was filled with #336699, so red proves that the
  // picture was replaced and not cropped or scaled.
  EXPECT_EQ(b->GetBitmap()->Pixels()[4096 * 50 + 100], 0xFFFF0000u) << "a plain red image";
  EXPECT_NE(console.Text().find("image width or height exceeds maximum texture size of 4096"), std::string::npos);
}

TEST_F(RuntimeBackgrounds, ColoursAndGradientsMakeTheirImageTextureAndEntry) {
  const int32_t c = Background_Create();
  EXPECT_STREQ(Background_GetName(c), ("__newbackground" + std::to_string(c)).c_str());
  CBackground* b = Background_Data(c);
  b->CreateColour(5, 3, 0x2040C0, false);
  ASSERT_NE(b->GetBitmap(), nullptr);
  // Pixel 7 of a 5 wide image is column 2 of row 1. The colour 0x2040C0 holds blue 20, green 40
  // and red C0, which gives the opaque word FFC04020.
  EXPECT_EQ(b->GetBitmap()->Pixels()[7], 0xFFC04020u) << "0xBBGGRR to a pixel word";
  EXPECT_EQ(b->GetPageEntry()->targetWidth, 5);
  EXPECT_EQ(b->GetPageEntry()->texture, b->GetTexture());
  // Every kind through the bitmap's gradient, with the colours in their order.
  for (int kind = 0; kind < 6; ++kind) {
    SCOPED_TRACE(kind);
    // The same background is filled again on each pass, so this also covers replacing an existing
    // image, texture and entry.
    b->CreateGradient(8, 6, 0x0000FF, 0xFF0000, kind, false);
    CBitmap32* want = CBitmap32::CreateGradient(8, 6, 0x0000FF, 0xFF0000, kind);
    ASSERT_NE(b->GetBitmap(), nullptr);
    EXPECT_EQ(std::memcmp(b->GetBitmap()->Pixels(), want->Pixels(), 8 * 6 * 4), 0);
    delete want;
  }
  EXPECT_EQ(b->GetWidth(), 8);
}

TEST_F(RuntimeBackgrounds, AssignReplaceDeleteAndIndices) {
  // SetUp emptied the table, so these are indices 0 and 1, and the Background_Create further down
  // is expected to give 2.
  const int32_t a = Background_Create(), empty = Background_Create();
  Background_Data(a)->CreateColour(6, 4, 0xFF, false);
  // Deleting empties the slot but keeps its index inside the table. That is why assigning into it
  // works later, while index 99 is refused.
  ASSERT_TRUE(Background_Delete(empty));
  EXPECT_FALSE(Background_Delete(empty));
  EXPECT_STREQ(Background_GetName(empty), "<undefined>");
  EXPECT_FALSE(Background_Assign(a, empty)) << "from an empty slot";
  EXPECT_FALSE(Background_Assign(99, a)) << "into an index outside the table";
  EXPECT_EQ(Background_Data(a)->GetWidth(), 6) << "nothing changed";
  ASSERT_TRUE(Background_Assign(empty, a)) << "an empty target gets a new background";
  const CBackground* copy = Background_Data(empty);
  EXPECT_EQ(copy->GetWidth(), 6);
  ASSERT_NE(copy->GetBitmap(), nullptr);
  // Image and page entry are both separate objects, so replacing or deleting one background leaves
  // the other whole.
  EXPECT_NE(copy->GetBitmap(), Background_Data(a)->GetBitmap()) << "a copy of the image";
  EXPECT_NE(copy->GetPageEntry(), Background_Data(a)->GetPageEntry()) << "its own page entry";
  EXPECT_EQ(Background_Create(), 2) << "indices are never reused";
  Convert("-size 3x2 'xc:#123456' '" + File("r.png") + "'");
  EXPECT_FALSE(Background_Replace(50, "r.png", false, false, false));
  EXPECT_FALSE(Background_Replace(a, "none.png", false, false, false));
  // The index stays the same and the content changes from the 6 x 4 colour to the 3 x 2 file. The
  // two refusals above are an index outside the table and a missing file.
  ASSERT_TRUE(Background_Replace(a, "r.png", false, false, false));
  EXPECT_EQ(Background_Data(a)->GetWidth(), 3);
  EXPECT_EQ(Background_Duplicate(77), -1);
  // Alpha from a background without an image in memory: refused, nothing changes.
  const uint32_t before = Background_Data(a)->GetBitmap()->Pixels()[0];
  ConsoleCapture console;
  // A background fresh from Background_Create has no bitmap, so there is no alpha to take. The
  // refusal shows up only on the console and in the unchanged pixel.
  Background_Data(a)->SetAlphaFromBackground(*Background_Data(Background_Create()));
  EXPECT_NE(console.Text().find("Both bitmaps need to be duplicated first"), std::string::npos);
  EXPECT_EQ(Background_Data(a)->GetBitmap()->Pixels()[0], before);
}

TEST_F(RuntimeBackgrounds, PixelsInMemoryAndTheTwentyFourBitCopy) {
  // Blue-first words: 0xAARRGGBB.
  const uint32_t pixels[6] = {0x80102030u, 0xFF405060u, 0xFF708090u, 0x00A0B0C0u, 0xFFD0E0F0u, 0xFF010203u};
  const int32_t index = Background_Create();
  CBackground* b = Background_Data(index);
  EXPECT_EQ(b->ToTBitmap(), nullptr) << "no image yet";
  EXPECT_FALSE(b->CreateFromMemory(nullptr, 3, 2, false, false, false, true));
  ASSERT_TRUE(b->CreateFromMemory(pixels, 3, 2, false, false, false, true));
  ASSERT_NE(b->GetBitmap(), nullptr);
  // The comparison includes the alpha values 0x80 and 0x00, so nothing was forced opaque on the
  // way in.
  EXPECT_EQ(std::memcmp(b->GetBitmap()->Pixels(), pixels, sizeof pixels), 0) << "kept with their alpha";
  EXPECT_EQ(b->GetWidth(), 3);
  EXPECT_GE(b->GetTexture(), 0);
  // The caller owns the bitmap that ToTBitmap returns, a new object apart from the background's
  // own image.
  std::unique_ptr<TBitmap> rgb(b->ToTBitmap());
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(rgb->GetType(), TBitmap::kType24);
  uint8_t* row = nullptr;
  int pitch = 0;
  ASSERT_TRUE(rgb->Lock(1, &row, &pitch));
  // Row 1 starts with pixels[3], 0x00A0B0C0. Its bytes run blue first, and its alpha of 0 is
  // dropped without changing the colour.
  EXPECT_EQ((std::vector<uint8_t>(row, row + 3)), (std::vector<uint8_t>{0xC0, 0xB0, 0xA0})) << "blue, green, red";
  Background_DeleteAll();
  EXPECT_EQ(Background_Count(), 0);
  EXPECT_EQ(Background_Find(("__newbackground" + std::to_string(index)).c_str()), -1);
}

// A page stored at half size: source 8 x 8 drawn as 16 x 16.
const char* const kHalfPage = R"(
[header]
bytecode 16
version 1 0 0 0
rooms 0

[texture_page]
size 16 8
rect 0 0 4 8 0xFFFF0000
rect 4 0 4 4 0xFF00FF00
rect 4 4 4 4 0xFF0000FF
rect 8 0 8 8 0xFFFFFF00

[background bg_half]
entry 0 0 8 8 0 0 16 16 16 16 0

[background bg_larger]
entry 8 0 8 8 0 0 4 4 4 4 0

[background bg_flat]
entry 0 0 0 8 0 0 8 8 8 8 0
)";

// The three backgrounds cover the three ways to size the image read back: stored smaller than
// drawn, stored larger than drawn, and a source with no width.
TEST_F(RuntimeBackgrounds, DuplicationReadsAGameDataPageBack) {
  GR_InstallRendererImageHooks();
  LoadedGame game;
  game.image = gamepack::BuildFromSource(kHalfPage).data;
  ASSERT_TRUE(game.Load(nullptr, false));
  uint32_t length = 0;
  const uint8_t* bgnd = game.Chunk("BGND", &length);
  ASSERT_NE(bgnd, nullptr);
  // The reader wants the payload's offset in the file, so the chunk pointer is turned back into a
  // distance from the start of the image. The table then points into game.image, which must
  // outlive its use.
  ASSERT_TRUE(Background_Load(game.image.data(), game.image.size(), uint32_t(bgnd - game.image.data()), length, false));

  const int32_t half = Background_Duplicate(0);
  const CBackground* b = Background_Data(half);
  ASSERT_NE(b->GetBitmap(), nullptr);
  // Target over source is 16 / 8 = 2, so the image is read back at 16 / 2 = 8 and keeps the stored
  // resolution.
  EXPECT_EQ(b->GetBitmap()->GetWidth(), 8) << "half the bounding size";
  EXPECT_EQ(b->GetBitmap()->Pixels()[0], 0xFFFF0000u);
  // Column 6 of row 5 lies in the blue rectangle that starts at 4,4, so both axes are read the
  // right way round.
  EXPECT_EQ(b->GetBitmap()->Pixels()[8 * 5 + 6], 0xFF0000FFu);
  EXPECT_TRUE(b->OwnsPageEntry());
  EXPECT_EQ(b->GetPageEntry()->targetWidth, 16) << "still drawn at the full size";
  EXPECT_EQ(b->GetPageEntry()->boundingHeight, 16);
  EXPECT_EQ(b->GetWidth(), 16);
  const std::string dir = dir_.Path();
  ASSERT_TRUE(DrawFrameToPNG(dir + "/dup.png", 16, [&] { Background_Data(half)->Draw(0, 0); }));
  // The expected picture is drawn at 8 x 8 and doubled with -sample, which repeats pixels without
  // blending, so the comparison can ask for no differing pixel at all.
  Convert("-size 8x8 'xc:#FF0000' -fill '#00FF00' -draw 'rectangle 4,0 7,3' -fill '#0000FF' -draw 'rectangle 4,4 7,7' "
          "-sample 200% '" + dir + "/dup_want.png'");
  EXPECT_EQ(CompareAE(dir + "/dup.png", dir + "/dup_want.png"), 0);

  // A page stored larger than drawn (target / source truncates to 0) reads
  // back at the bounding size; an empty source side reads back nothing.
  const CBackground* larger = Background_Data(Background_Duplicate(1));
  ASSERT_NE(larger->GetBitmap(), nullptr);
  EXPECT_EQ(larger->GetBitmap()->GetWidth(), 4);
  // For this entry 4 / 8 is 0 in whole numbers, which cannot serve as a divisor, so the image
  // takes the bounding size of 4 x 4. Pixel 5 is column 1 of row 1.
  EXPECT_EQ(larger->GetBitmap()->Pixels()[5], 0xFFFFFF00u);
  const int32_t flat = Background_Duplicate(2);
  // Duplication still hands out an index when nothing could be read back, so callers must check
  // the bitmap as well.
  ASSERT_GE(flat, 0);
  EXPECT_EQ(Background_Data(flat)->GetBitmap(), nullptr);
}

TEST_F(RuntimeBackgrounds, UrlCompletionsFillTheSlotOnlyOnStatus200WithData) {
  Convert("-size 2x3 'xc:#804020' '" + File("u.png") + "'");
  const std::vector<uint8_t> png = readFile(File("u.png"));
  const int32_t index = Background_Create();
  struct Case {
    const char* name;
    int32_t status;
    bool body;
    double wantStatus;
    bool filled;
  };
  // All cases share one slot, so the successful one must come last: the earlier ones expect the
  // slot to be without an image. The status in the map follows the data and not the HTTP code, so
  // 404 with a body gives 0 and 200 without data gives -1.
  for (const Case& c : {Case{"404 with a body", 404, true, 0, false}, Case{"no data", 200, false, -1, false},
                        Case{"200 with a PNG", 200, true, 0, true}}) {
    SCOPED_TRACE(c.name);
    int32_t map = -1;
    // The downloaded bytes are passed in directly, so no request is made and the address is just
    // text that must come back in the map.
    EXPECT_EQ(Background_URLLoaded("http://127.0.0.1/u.png", index, 0, c.status, c.body ? png.data() : nullptr,
                                   c.body ? int32_t(png.size()) : 0, &map),
              60);
    ExpectImageLoadedMap(map, "http://127.0.0.1/u.png", index, c.status, c.wantStatus);
    const CBackground* b = Background_Data(index);
    EXPECT_EQ(b->GetBitmap() != nullptr, c.filled);
    if (c.filled) EXPECT_EQ(b->GetBitmap()->Pixels()[0], 0xFF804020u);
    // The map is created for the caller, so each pass destroys its own.
    DsMap_Destroy(map);
  }
}

}  // namespace
