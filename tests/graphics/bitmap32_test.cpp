/*
 * Checks 32-bit images against pixel values worked out by hand, without setting up a graphics
 * device. Pixels are row-major words 0xAARRGGBB, while colours go in as 0xBBGGRR, so many expected
 * values have red and blue swapped. The factory calls return objects that the caller owns, held
 * here in Image, and bad input gives an object whose IsValid is false instead of a null pointer.
 * Round trips go through the platform bitmap and the byte stream, and a stream must be rewound
 * between writing and reading.
 */
#include "graphics/bitmap32.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/byte_stream.h"
#include "graphics/platform_bitmap.h"
#include "test_util.h"

namespace {

using Image = std::unique_ptr<CBitmap32>;

uint32_t Alpha(uint32_t pixel) { return pixel >> 24; }

TEST(Bitmap32, SizesBelowOneBecomeOneAndHugeSizesAreRefused) {
  CBitmap32 tiny(0, -4, 0x123456);
  ASSERT_TRUE(tiny.IsValid());
  EXPECT_EQ(tiny.GetWidth(), 1);
  EXPECT_EQ(tiny.GetHeight(), 1);
  // Engine colour 0xBBGGRR becomes the word 0xAARRGGBB.
  EXPECT_EQ(tiny.Pixels()[0], 0xFF563412u);
  // 100000 x 100000 pixels of 4 bytes are 4 x 10^10 bytes, more than a 32-bit size can hold.
  CBitmap32 huge(100000, 100000, 0);
  EXPECT_FALSE(huge.IsValid());
  EXPECT_EQ(huge.GetData().first, 0);
}

TEST(Bitmap32, HorizontalGradientNeverReachesTheSecondColour) {
  // The position is x / width and not x / (width - 1), so the last pixel gets 255 x 3 / 4 and the
  // full second colour is never used.
  Image g(CBitmap32::CreateGradient(4, 1, 0x000000, 0xFFFFFF, 0));
  const uint32_t expected[] = {0, 64, 128, 191};  // 63.75, 127.5 (to even), 191.25
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(g->Pixels()[x], 0xFF000000u | expected[x] * 0x010101u) << x;
  }
}

TEST(Bitmap32, GradientKindsFollowTheirDistanceRule) {
  // 5 x 5, kind 2 (rectangle): t = distance to the nearest edge / 2.5.
  Image r(CBitmap32::CreateGradient(5, 5, 0x000000, 0x0000FF, 2));
  EXPECT_EQ(r->Pixels()[0] >> 16 & 0xFF, 0u);
  // Pixel 6 is column 1 of row 1, at distance 1 from the edge: 1 / 2.5 = 0.4. Pixel 12 is the
  // centre, at distance 2.
  EXPECT_EQ(r->Pixels()[6] >> 16 & 0xFF, 102u);   // 255 x 0.4
  EXPECT_EQ(r->Pixels()[12] >> 16 & 0xFF, 204u);  // 255 x 0.8
  // Kind 5 (double vertical) on 1 x 4: t = min(y, 3 - y) / 2.
  Image v(CBitmap32::CreateGradient(1, 4, 0x000000, 0x00FF00, 5));
  EXPECT_EQ(v->Pixels()[1] >> 8 & 0xFF, 128u);  // 127.5 to even
  EXPECT_EQ(v->Pixels()[3] >> 8 & 0xFF, 0u);
  // Kind 3 (ellipse): corners keep colour 1; the centre (4, 4) lies half a
  // pixel off the true centre 4.5, outside ring 4, so ring 3 paints it last.
  Image e(CBitmap32::CreateGradient(9, 9, 0x0000FF, 0xFF0000, 3));
  EXPECT_EQ(e->Pixels()[0], 0xFFFF0000u);
  // Pixel 40 is column 4 of row 4. Blue is the low byte of a pixel but the high byte of an engine
  // colour, hence the mask on one side and the shift on the other.
  EXPECT_EQ(e->Pixels()[40] & 0xFF, Bitmap_MergeColour(0x0000FF, 0xFF0000, 3 / 4.5) >> 16);
  // An unknown kind gives opaque black, not either of the two white colours passed in.
  Image none(CBitmap32::CreateGradient(2, 2, 0xFFFFFF, 0xFFFFFF, 9));
  EXPECT_EQ(none->Pixels()[3], 0xFF000000u);
}

TEST(Bitmap32, RemoveBackgroundMakesTheKeyTransparentAndBleedsNeighbours) {
  const uint32_t magenta = 0xFF00FF;  // engine colour
  CBitmap32 image(3, 2, magenta);
  image.Pixels()[1] = 0xFF112233u;  // row 0: magenta, opaque, magenta
  image.Pixels()[5] = 0xFF445566u;  // row 1: magenta, magenta, opaque
  // The key is the bottom-left pixel, p[3]. The results also fix the order of neighbours: p[2]
  // takes the left one and not p[5] below it, and p[4] takes the right one and not p[1] above it.
  image.RemoveBackground();
  const uint32_t* p = image.Pixels();
  EXPECT_EQ(p[0], 0x00112233u);  // right neighbour
  EXPECT_EQ(p[2], 0x00112233u);  // left neighbour comes first
  EXPECT_EQ(p[3], 0x00FF00FFu);  // no opaque neighbour: keeps its colour
  EXPECT_EQ(p[4], 0x00445566u);  // left is transparent (changed earlier), right is opaque
  EXPECT_EQ(p[1], 0xFF112233u);
}

TEST(Bitmap32, SmoothingAroundATransparentCentreTakes32FromEachNeighbour) {
  CBitmap32 image(3, 3, 0xFFFFFF);
  image.Pixels()[4] &= 0x00FFFFFFu;
  image.SmoothEdges();
  // All eight outer pixels touch the centre, the corners diagonally, so each loses 32 once: 255 -
  // 32 = 223.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Alpha(image.Pixels()[i]), i == 4 ? 0u : 223u) << i;
}

TEST(Bitmap32, PartsCopiesAndResizes) {
  Image g(CBitmap32::CreateGradient(8, 4, 0, 0xFFFFFF, 0));
  // This part ends exactly at the right and bottom edges, 2 + 6 = 8 and 1 + 3 = 4, and is still
  // allowed.
  Image inside(CBitmap32::FromPart(g.get(), 2, 1, 6, 3));
  ASSERT_TRUE(inside->IsValid());
  EXPECT_EQ(inside->Pixels()[0], g->Pixels()[1 * 8 + 2]);
  // One column too many (3 + 6 = 9), a negative start, and one row too many (2 + 3 = 5). Such
  // parts are refused whole and not clipped.
  for (auto [x, y, w, h] : {std::tuple{3, 0, 6, 1}, std::tuple{-1, 0, 2, 2}, std::tuple{0, 2, 1, 3}}) {
    Image past(CBitmap32::FromPart(g.get(), x, y, w, h));
    EXPECT_FALSE(past->IsValid()) << x << "," << y << " " << w << "x" << h;
  }
  Image copy(CBitmap32::Copy(g.get()));
  copy->Resize(4, 2);
  ASSERT_EQ(copy->GetWidth(), 4);
  EXPECT_EQ(copy->GetData().first, 4 * 2 * 4);
  EXPECT_EQ(copy->Pixels()[1 * 4 + 3], g->Pixels()[2 * 8 + 6]);  // (3 x 8 / 4, 1 x 4 / 2)
}

TEST(Bitmap32, AlphaFromAnotherImageTakesTheSmallerOfAlphaAndGrey) {
  CBitmap32 image(2, 1, 0x000000);
  CBitmap32 mask(1, 1, 0x306090);  // grey (0x90 + 0x60 + 0x30) / 3 = 0x60
  image.SetAlphaFromBitmap(&mask);
  EXPECT_EQ(image.Pixels()[0], 0x60000000u);
  EXPECT_EQ(image.Pixels()[1], 0xFF000000u);  // outside the overlap
}

TEST(Bitmap32, OpaqueBoundsOfAFullyTransparentImageIsInverted) {
  CBitmap32 image(5, 4, 0);
  image.SetAlpha(0);
  const RectI box = image.OpaqueBounds();
  // With no opaque pixel the box keeps its starting extremes, left and top at the last index and
  // right and bottom at 0. Callers can spot it by right being less than left.
  EXPECT_EQ(box.left, 4);
  EXPECT_EQ(box.top, 3);
  EXPECT_EQ(box.right, 0);
  EXPECT_EQ(box.bottom, 0);
  // Alpha 1 is enough to count as opaque here. Right and bottom are inclusive, so a single pixel
  // has left equal to right.
  image.Pixels()[2 * 5 + 1] |= 0x01000000u;
  const RectI one = image.OpaqueBounds();
  EXPECT_EQ(one.left, 1);
  EXPECT_EQ(one.right, 1);
  EXPECT_EQ(one.top, 2);
  EXPECT_EQ(one.bottom, 2);
}

TEST(Bitmap32, PlatformBitmapRoundTrips) {
  Image g(CBitmap32::CreateGradient(3, 2, 0x102030, 0xF0E0D0, 1));
  g->Pixels()[0] = 0x7F010203u;
  std::unique_ptr<TBitmap> b32(g->ToTBitmap());
  Image back(CBitmap32::FromTBitmapAlpha(b32.get(), false, false));
  EXPECT_EQ(back->Pixels()[0], 0x7F010203u);
  std::unique_ptr<TBitmap> b24(g->ToTBitmap24());
  Image opaque(CBitmap32::FromTBitmap(b24.get(), false, false, false));
  // The 24-bit bitmap cannot hold the alpha of 0x7F, so the pixel comes back opaque with its
  // colour intact.
  EXPECT_EQ(opaque->Pixels()[0], 0xFF010203u);
  Image refused(CBitmap32::FromTBitmapAlpha(b24.get(), false, false));
  EXPECT_FALSE(refused->IsValid());  // keeping alpha takes 32-bit bitmaps only
}

TEST(Bitmap32, StreamRecordRoundTripsAndInvalidConsumesOnlyTwoWords) {
  Image g(CBitmap32::CreateGradient(6, 5, 0x102030, 0xF0E0D0, 3));
  ByteStream stream;
  g->WriteToStream(stream);
  gtest_util::Rewind(stream);
  ByteStream& reader = stream;
  bool ok = false;
  Image back(CBitmap32::FromStream(reader, &ok));
  EXPECT_TRUE(ok);
  ASSERT_TRUE(back->IsValid());
  EXPECT_EQ(std::vector<uint32_t>(back->Pixels(), back->Pixels() + 30), std::vector<uint32_t>(g->Pixels(), g->Pixels() + 30));
  // Reading must stop exactly at the end of the record, or whatever follows it in a stream would
  // be misread.
  EXPECT_EQ(reader.GetPosition(), reader.GetSize());

  ByteStream invalid;
  invalid.WriteInt(540);
  invalid.WriteInt(0);
  // This third word belongs to whatever comes next. The position of 8 shows that the reader left
  // it alone after the 0 that says there is no image.
  invalid.WriteInt(77);
  gtest_util::Rewind(invalid);
  ByteStream& invalidReader = invalid;
  Image none(CBitmap32::FromStream(invalidReader, &ok));
  EXPECT_TRUE(ok);
  EXPECT_FALSE(none->IsValid());
  EXPECT_EQ(invalidReader.GetPosition(), 8u);
}

TEST(Bitmap32, BadStreamRecordsGiveInvalidImages) {
  struct Case {
    const char* name;
    std::vector<int32_t> words;
  };
  // The fourth case claims 8 bytes for a raw 1 x 1 image that needs 4, and the fifth promises 1000
  // compressed bytes with none following.
  const Case cases[] = {
      {"cut after version", {540}},
      {"negative size", {800, -3, 2, 24}},
      {"huge size", {800, 70000, 70000, 0}},
      {"length not matching", {800, 1, 1, 8, 0, 0}},
      {"compressed length past the end", {540, 1, 1, 1, 1000}},
      {"not zlib", {540, 1, 1, 1, 4, 0x12345678}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteStream stream;
    for (int32_t w : c.words) stream.WriteInt(w);
    gtest_util::Rewind(stream);
  ByteStream& reader = stream;
    // Starts as true so that the false expected below must have been written by the reader.
    bool ok = true;
    Image image(CBitmap32::FromStream(reader, &ok));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(image->IsValid());
  }
  // Version 800 (raw pixels) reads.
  ByteStream raw;
  for (int32_t w : {800, 1, 1, 4, static_cast<int32_t>(0x11223344)}) raw.WriteInt(w);
  gtest_util::Rewind(raw);
  ByteStream& reader = raw;
  Image image(CBitmap32::FromStream(reader));
  ASSERT_TRUE(image->IsValid());
  EXPECT_EQ(image->Pixels()[0], 0x11223344u);
}

}  // namespace
