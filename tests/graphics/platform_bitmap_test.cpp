// Bitmap files read into the platform bitmap: rows come out top first, 8-bit
// files through their colour table, and every header that does not match its
// data leaves the bitmap empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "graphics/platform_bitmap.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first, the order the file's header fields use. The write is unchecked, so b must
// already hold at + 4 bytes.
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// A bitmap file: headers, `paletteEntries` colour entries (entry i is
// {i, i * 2, i * 3, 0}), then the rows as given (bottom row first).
Bytes BitmapFile(int width, int height, int bits, const Bytes& rows, int paletteEntries = 0) {
  // 14 bytes of file header and 40 of information header make 54, then 4 bytes for each colour
  // entry: four entries put the rows at 70.
  const size_t offset = 54 + size_t(paletteEntries) * 4;
  Bytes b(offset + rows.size(), 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, uint32_t(b.size()));
  put32(b, 10, uint32_t(offset));
  put32(b, 14, 40);
  put32(b, 18, uint32_t(width));
  // A negative height survives the cast as its two's complement pattern, so -2 is stored as
  // 0xFFFFFFFE and reads back as -2.
  put32(b, 22, uint32_t(height));
  put16(b, 26, 1);
  put16(b, 28, uint16_t(bits));
  put32(b, 46, uint32_t(paletteEntries));
  for (int i = 0; i < paletteEntries; ++i) {
    b[54 + i * 4] = uint8_t(i);
    b[55 + i * 4] = uint8_t(i * 2);
    b[56 + i * 4] = uint8_t(i * 3);
  }
  std::memcpy(b.data() + offset, rows.data(), rows.size());
  return b;
}

// Copies exactly pitch bytes, so comparing the result also checks the row's length. The cast is
// there because Lock is called on a non-const bitmap. EXPECT is used since ASSERT cannot return
// from a function that yields a value.
Bytes Row(const TBitmap& constBitmap, int y) {
  auto& bitmap = const_cast<TBitmap&>(constBitmap);
  uint8_t* row = nullptr;
  int pitch = 0;
  EXPECT_TRUE(bitmap.Lock(y, &row, &pitch));
  return Bytes(row, row + pitch);
}

TEST(PlatformBitmap, ThirtyTwoBitFileLoadsWithRowsReversed) {
  const Bytes rows = {1, 2, 3, 4, 5, 6, 7, 8,  // bottom row
                      9, 10, 11, 12, 13, 14, 15, 16};
  TBitmap b;
  const Bytes file = BitmapFile(2, 2, 32, rows);
  ASSERT_TRUE(b.LoadFromStream(file.data(), file.size()));
  EXPECT_EQ(b.GetType(), TBitmap::kType32);
  EXPECT_EQ(b.Stride(), 8);
  EXPECT_EQ(Row(b, 0), Bytes(rows.begin() + 8, rows.end()));
  EXPECT_EQ(Row(b, 1), Bytes(rows.begin(), rows.begin() + 8));
}

TEST(PlatformBitmap, NegativeHeightIsTopFirst) {
  const Bytes rows = {1, 2, 3, 4, 5, 6};
  const Bytes file = BitmapFile(1, -2, 24, rows);
  TBitmap b;
  ASSERT_TRUE(b.LoadFromStream(file.data(), file.size()));
  EXPECT_EQ(b.GetHeight(), 2);
  EXPECT_EQ(Row(b, 0), (Bytes{1, 2, 3}));
}

TEST(PlatformBitmap, EightBitFileExpandsThroughItsPalette) {
  // Index 3 picks entry {3, 6, 9} and index 1 picks {1, 2, 3}. The fourth byte of each entry is 0
  // in the file, yet the expanded pixel must have 255 there.
  const Bytes file = BitmapFile(2, 1, 8, {3, 1}, 4);
  TBitmap b;
  ASSERT_TRUE(b.LoadFromStream(file.data(), file.size()));
  EXPECT_EQ(b.GetType(), TBitmap::kType32);
  EXPECT_EQ(Row(b, 0), (Bytes{3, 6, 9, 255, 1, 2, 3, 255}));
}

TEST(PlatformBitmap, BadHeadersLeaveTheBitmapEmpty) {
  // Each case breaks one valid file of 70 bytes, 54 of headers and 16 of rows, so the edit is what
  // makes the load fail.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  const Case cases[] = {
      {"no BM signature", [](Bytes& b) { b[1] = 'X'; }},
      {"cut inside the header", [](Bytes& b) { b.resize(40); }},
      {"rows cut short", [](Bytes& b) { b.pop_back(); }},
      {"height past the rows", [](Bytes& b) { put32(b, 22, 3); }},
      {"width past the rows", [](Bytes& b) { put32(b, 18, 3); }},
      {"negative width", [](Bytes& b) { put32(b, 18, uint32_t(-2)); }},
      {"zero height", [](Bytes& b) { put32(b, 22, 0); }},
      {"huge width and height whose product wraps", [](Bytes& b) {
         // At 4 bytes a pixel the stride alone is 2^32, which is 0 in 32 bits; a size check done
         // in that width would find that no row data is needed.
         put32(b, 18, 0x40000000);
         put32(b, 22, 0x40000000);
       }},
      {"pixel offset past the file", [](Bytes& b) { put32(b, 10, uint32_t(b.size() + 1)); }},
      {"pixel offset inside the headers", [](Bytes& b) { put32(b, 10, 20); }},
      {"information header too small", [](Bytes& b) { put32(b, 14, 12); }},
      {"compressed", [](Bytes& b) { put32(b, 30, 1); }},
      {"8 bits with an index past the palette", [](Bytes& b) {
         put16(b, 28, 8);
         put32(b, 46, 2);  // two entries, but the rows hold bytes 1..16
       }},
      {"8 bits with a palette running into the rows", [](Bytes& b) {
         // 256 entries need 1024 bytes from position 54, far beyond both the pixel offset and the
         // end of the file.
         put16(b, 28, 8);
         put32(b, 46, 256);
       }},
  };
  const Bytes rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, because the damage is done in place and would otherwise pile up.
    Bytes file = BitmapFile(2, 2, 32, rows);
    c.damage(file);
    TBitmap b;  // holding pixels before the load
    b.SetWidth(5);
    b.SetHeight(1);
    uint8_t* row = nullptr;
    int pitch = 0;
    ASSERT_TRUE(b.Lock(0, &row, &pitch));
    EXPECT_FALSE(b.LoadFromStream(file.data(), file.size()));
    // The earlier 5 x 1 contents must be gone too, so a failed load may not simply return early.
    EXPECT_TRUE(b.Empty());
  }
}

TEST(PlatformBitmap, LoaderHandsOutCopiesOfItsOneImage) {
  const uint32_t pixels[2] = {0x11223344, 0x55667788};
  BitmapLoader* loader = BitmapLoader_Create(pixels, 2, 1);
  ASSERT_EQ(loader->ImageCount(), 1);
  TBitmap* a = loader->Image(0);
  EXPECT_EQ(loader->Image(1), nullptr);
  ASSERT_NE(a, nullptr);
  Bytes row = Row(*a, 0);
  ASSERT_EQ(row.size(), 8u);
  EXPECT_EQ(std::memcmp(row.data(), pixels, 8), 0);
  uint8_t* p = nullptr;
  int pitch = 0;
  ASSERT_TRUE(a->Lock(0, &p, &pitch));
  // Writes into the first copy only; the next Image(0) must still start with 0x44, the low byte of
  // the first pixel in memory.
  p[0] = 0;
  TBitmap* b = loader->Image(0);
  EXPECT_EQ(Row(*b, 0)[0], 0x44);  // the loader's own copy is untouched
  // Each Image call hands over a bitmap that the caller deletes, apart from the loader itself.
  delete a;
  delete b;
  delete loader;
}

TEST(PlatformFont, StyleBitsAndCopy) {
  TFont f;
  f.SetName("Sans");
  f.SetSize(12);
  // The bits of 0x30 are not style bits and must be dropped: bold and underline alone leave 5.
  f.SetStyle(TFont::kBold | TFont::kUnderline | 0x30);
  TFont g;
  g.CopyFrom(f);
  EXPECT_STREQ(g.GetName(), "Sans");
  EXPECT_EQ(g.GetStyle(), 5);
  EXPECT_EQ(g.Weight(), 700);
  // A null name is stored as an empty string. The copy must keep "Sans", so the two fonts may not
  // share the name.
  f.SetName(nullptr);
  EXPECT_STREQ(f.GetName(), "");
  EXPECT_STREQ(g.GetName(), "Sans");
}

}  // namespace
