/*
 * Checks the built-in image table byte by byte: its header and offsets, the raw white shapes whose
 * alpha carries the picture, the debug font sheet and two PNG pictures. Most tests fetch an image
 * by index and read its bytes directly, while the PNG files are also handed to outside programs
 * for a second opinion. The table and the texture maker are installed globally, so the fixture
 * sets the table before each test and the last test removes its maker again.
 */
#include "base/embedded_images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reference_tools.h"

namespace {

// Each byte is widened before shifting, since a byte of 128 or more shifted by 24 would overflow a
// signed int. Assembling bytes also works at any alignment and on any host byte order.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]); }

class EmbeddedImages : public ::testing::Test {
 protected:
  void SetUp() override { EmbeddedImages_Set(EmbeddedImages_BuiltinTable()); }

  // Alpha of pixel (x, y) of raw image `index`.
  static uint8_t alpha(int index, int x, int y) {
    uint32_t size = 0;
    const uint8_t* image = EmbeddedImages_Get(index, &size);
    // Pixels start after a 16-byte header and take four bytes each, alpha last. In a 64-wide
    // image, pixel (30, 30) has its alpha at 16 + (30 * 64 + 30) * 4 + 3 = 7819. Nothing is
    // bounds-checked, so callers must pass a raw image's index and a position inside it.
    return image[16 + (y * le32(image + 4) + x) * 4 + 3];
  }
};

TEST_F(EmbeddedImages, TableHoldsTheListedImages) {
  const uint8_t* table = EmbeddedImages_BuiltinTable();
  ASSERT_EQ(le32(table), 18u);
  uint32_t expectedOffset = 0x100;
  for (int i = 0; i < 18; ++i) {
    SCOPED_TRACE(i);
    uint32_t size = 0;
    const uint8_t* image = EmbeddedImages_Get(i, &size);
    // Entries are 8 bytes apart and begin at byte 8, with the offset first. A 64x64 image takes 16
    // + 64 * 64 * 4 = 16400 bytes, so the second one starts at 256 + 16400 = 16656.
    EXPECT_EQ(le32(table + 8 + 8 * i), expectedOffset) << "images follow one another from 0x100";
    EXPECT_EQ(image, table + expectedOffset);
    expectedOffset += size;
    if (i <= 15) {
      ASSERT_EQ(std::memcmp(image, "RAW ", 4), 0);
      const uint32_t w = le32(image + 4), h = le32(image + 8);
      EXPECT_EQ(w, i == 15 ? 256u : 64u);
      EXPECT_EQ(h, i == 15 ? 128u : 64u);
      EXPECT_EQ(le32(image + 12), 0u);
      EXPECT_EQ(size, 16 + w * h * 4);
      // The AND of the three colour bytes is 255 only if all three are, so transparent pixels must
      // be white as well.
      for (uint32_t p = 0; p < w * h; ++p)
        ASSERT_EQ(image[16 + 4 * p] & image[17 + 4 * p] & image[18 + 4 * p], 255) << "every pixel is white";
    } else {
      ASSERT_EQ(std::memcmp(image, "\x89PNG\r\n\x1A\n", 8), 0);
      // A PNG has its 8-byte signature, then the header chunk's length and type, which puts the
      // width at byte 16 and the height at byte 20, both big-endian.
      EXPECT_EQ(be32(image + 16), i == 16 ? 1024u : 1920u);
      EXPECT_EQ(be32(image + 20), i == 16 ? 1024u : 1080u);
    }
  }
  EXPECT_EQ(EmbeddedImages_Get(18, nullptr), nullptr);
  EXPECT_EQ(EmbeddedImages_Get(-1, nullptr), nullptr);
}

TEST_F(EmbeddedImages, ShapesFollowTheirStatedExtents) {
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      SCOPED_TRACE(::testing::Message() << x << "," << y);
      ASSERT_EQ(alpha(0, x, y), 255);
      // Both bounds are inclusive, so this shape covers 5 x 5 = 25 pixels, just above the minimum
      // of 20 asked of every shape below.
      const bool pixel = x >= 30 && x <= 34 && y >= 30 && y <= 34;
      ASSERT_EQ(alpha(1, x, y), pixel ? 255 : 0);
      const bool square = x >= 3 && x <= 60 && y >= 3 && y <= 60;
      ASSERT_EQ(alpha(3, x, y), square ? 255 : 0);
      const bool line = x >= 4 && x <= 59 && y >= 27 && y <= 37;
      ASSERT_EQ(alpha(4, x, y), line ? 255 : 0);
    }
  // Every other shape is centred: opaque-ish near the middle or on a ring,
  // clear in the corners, and not all alike.
  for (int shape = 1; shape <= 14; ++shape) {
    SCOPED_TRACE(shape);
    EXPECT_EQ(alpha(shape, 0, 0), 0);
    EXPECT_EQ(alpha(shape, 63, 63), 0);
    int covered = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) covered += alpha(shape, x, y) > 0;
    EXPECT_GT(covered, 20);
    for (int other = 1; other < shape; ++other) {
      uint32_t a = 0, b = 0;
      const uint8_t* mine = EmbeddedImages_Get(shape, &a);
      const uint8_t* theirs = EmbeddedImages_Get(other, &b);
      // Equal sizes are asserted first because the comparison reads that many bytes from both
      // images.
      ASSERT_EQ(a, b);
      EXPECT_NE(0, std::memcmp(mine, theirs, a)) << other;
    }
  }
}

TEST_F(EmbeddedImages, DebugFontGlyphsSitInTheirCells) {
  DebugFontGlyph at{};
  ASSERT_TRUE(EmbeddedImages_DebugGlyph('@', &at));
  EXPECT_EQ(at.height + 2, 15) << "line height of the debug font";
  EXPECT_FALSE(EmbeddedImages_DebugGlyph(31, &at));
  EXPECT_FALSE(EmbeddedImages_DebugGlyph(137, &at));
  for (int code = kDebugFontFirst; code <= kDebugFontLast; ++code) {
    SCOPED_TRACE(code);
    DebugFontGlyph g{};
    ASSERT_TRUE(EmbeddedImages_DebugGlyph(code, &g));
    // The right and bottom edges are exclusive, so 256 and 128 are allowed. These must be fatal
    // assertions: the ink loop below would otherwise read outside the font sheet.
    ASSERT_LE(g.x + g.width, 256);
    ASSERT_LE(g.y + g.height, 128);
    int ink = 0;
    for (int y = g.y; y < g.y + g.height; ++y)
      for (int x = g.x; x < g.x + g.width; ++x) ink += alpha(15, x, y) > 0;
    if (code == ' ')
      EXPECT_EQ(ink, 0);
    else
      EXPECT_GT(ink, 0);
  }
}

TEST_F(EmbeddedImages, SplashPicturesDecodeWithImageMagickAndPngcheck) {
  REQUIRE_TOOL("pngcheck", "pngcheck");
  REQUIRE_TOOL("identify", "imagemagick");
  reftools::TempDir dir;
  for (int i : {16, 17}) {
    SCOPED_TRACE(i);
    uint32_t size = 0;
    const uint8_t* image = EmbeddedImages_Get(i, &size);
    const std::string file = dir.File("splash" + std::to_string(i) + ".png");
    reftools::WriteFile(file, image, size);
    // Starting at -1 makes the check fail if the run never reports a status.
    int status = -1;
    reftools::Run("pngcheck -q " + file, &status);
    EXPECT_EQ(status, 0) << "pngcheck rejects " << file;
    EXPECT_EQ(reftools::Run("identify -format '%w %h %[channels]' " + file), i == 16 ? "1024 1024 srgba" : "1920 1080 srgba");
  }
}

TEST_F(EmbeddedImages, ContainsCoversEveryImageByteAndCreateTextureHandsThemOn) {
  const uint8_t* table = EmbeddedImages_BuiltinTable();
  uint32_t lastSize = 0;
  const uint8_t* last = EmbeddedImages_Get(17, &lastSize);
  EXPECT_TRUE(EmbeddedImages_Contains(table));
  EXPECT_TRUE(EmbeddedImages_Contains(EmbeddedImages_Get(5, nullptr) + 100));
  EXPECT_TRUE(EmbeddedImages_Contains(last + lastSize - 1)) << "the tail of the last image belongs to the table";
  EXPECT_FALSE(EmbeddedImages_Contains(last + lastSize));
  EXPECT_FALSE(EmbeddedImages_Contains(table - 1));
  int local = 0;
  EXPECT_FALSE(EmbeddedImages_Contains(&local));

  EXPECT_EQ(EmbeddedImages_CreateTexture(3), nullptr) << "no texture maker installed";
  // The lambda captures nothing, so it can record what it receives only in variables with static
  // storage.
  static const uint8_t* s_seen = nullptr;
  static uint32_t s_seenSize = 0;
  EmbeddedImages_SetTextureMaker([](const uint8_t* image, uint32_t size) -> void* {
    s_seen = image;
    s_seenSize = size;
    // Returning the image pointer as the texture lets the test see that the maker's result reaches
    // the caller unchanged.
    return const_cast<uint8_t*>(image);
  });
  uint32_t size = 0;
  const uint8_t* image = EmbeddedImages_Get(15, &size);
  EXPECT_EQ(EmbeddedImages_CreateTexture(15), image);
  EXPECT_EQ(s_seen, image);
  EXPECT_EQ(s_seenSize, size);
  // Cleared so that a null afterwards proves the maker was not called, rather than showing the
  // image seen before.
  s_seen = nullptr;
  EXPECT_EQ(EmbeddedImages_CreateTexture(18), nullptr);
  EXPECT_EQ(s_seen, nullptr) << "an index beyond the count reaches no texture maker";
  // Removed because the check near the top of this test expects no maker, which would fail if the
  // test were repeated in the same process.
  EmbeddedImages_SetTextureMaker(nullptr);
}

}  // namespace
