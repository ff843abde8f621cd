// The compressed texture decoders: ETC1 against Mesa's own decoder (ETC2's
// RGB8 format decodes valid ETC1 blocks alike) in the offscreen GL context,
// PVRTC blocks whose colours make the answer plain whatever the modulation,
// the Morton helpers, the legacy header's size, and short inputs refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/mem_alloc.h"
#include "graphics/texture_decode.h"
#include "graphics_core_fixture.h"
#include "render/gl_api.h"
#include "../support/oracle.h"

namespace {

// A small deterministic generator, so failures repeat.
struct Bytes {
  uint32_t state;
  uint8_t next() {
    // The state wraps modulo 2^32. The result comes from the top byte because the low bits of such
    // a generator repeat after very short cycles.
    state = state * 1664525u + 1013904223u;
    return uint8_t(state >> 24);
  }
};

enum class EtcMode { Individual, Differential };

// A valid ETC1 block: differential bases stay inside 0..31, which is also
// what keeps an ETC2 decoder out of its extra modes.
std::vector<uint8_t> etcBlock(Bytes& rng, EtcMode mode, bool flip) {
  std::vector<uint8_t> b(8);
  for (int i = 0; i < 3; ++i) {
    if (mode == EtcMode::Individual) {
      // Individual mode packs two independent 4-bit bases into each byte, so any byte is valid.
      b[size_t(i)] = rng.next();
    } else {
      // The base runs from 4 to 27 and the delta from -4 to 3, so the second base stays within
      // 0..30. At the ends, base 4 with delta bits 100 gives 0, and base 27 with 011 gives 30.
      const int base = 4 + rng.next() % 24, delta = int(rng.next() % 8);  // delta -4..3 as 3 bits
      b[size_t(i)] = uint8_t(base << 3 | delta);
    }
  }
  // Bit 1 selects differential mode and bit 0 the flip. The six bits above them choose the two
  // modifier tables, where any value is valid.
  b[3] = uint8_t((rng.next() & 0xFC) | (mode == EtcMode::Differential ? 2 : 0) | (flip ? 1 : 0));
  // The last four bytes hold two index bits for each of the 16 pixels, so they can be anything.
  for (int i = 4; i < 8; ++i) b[size_t(i)] = rng.next();
  return b;
}

// Mesa's decoding of an ETC data block, as 8-bit RGBA.
std::vector<uint8_t> mesaDecode(const std::vector<uint8_t>& data, int width, int height) {
  // The renderer uses the same GL context, so the active unit and its bound texture are saved here
  // and put back after the readback. Otherwise later draws could sample the wrong texture.
  GLint bound = 0, active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The size given must match the block count exactly, or GL raises an error: 16 x 16 is 16 blocks
  // of 8 bytes, 128 in all.
  glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB8_ETC2, width, height, 0, GLsizei(data.size()),
                         data.data());
  std::vector<uint8_t> out(size_t(width) * size_t(height) * 4);
  GLint pack = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  // With alignment 1 the rows are written without padding, which is what the tightly sized out
  // buffer needs. The old value goes back right after the read.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glPixelStorei(GL_PACK_ALIGNMENT, pack);
  // Checked before the texture is deleted; a refused upload would otherwise show up only as wrong
  // pixels in the caller.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "Mesa could not take the ETC data";
  glBindTexture(GL_TEXTURE_2D, GLuint(bound));
  glActiveTexture(GLenum(active));
  glDeleteTextures(1, &texture);
  return out;
}

TEST(ETC1Decode, MatchesMesaForEveryModeAndFlip) {
  std::string why;
  REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
  struct Case {
    const char* name;
    EtcMode mode;
    bool flip;
  };
  const Case cases[] = {
      {"individual, side by side", EtcMode::Individual, false},
      {"individual, stacked", EtcMode::Individual, true},
      {"differential, side by side", EtcMode::Differential, false},
      {"differential, stacked", EtcMode::Differential, true},
  };
  constexpr int kSide = 16;  // 16 blocks of one kind
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The four cases get the seeds 1, 8, 14 and 21, so each one decodes different blocks and a
    // failure repeats exactly.
    Bytes rng{uint32_t(c.flip) * 7 + uint32_t(c.mode) * 13 + 1};
    std::vector<uint8_t> data;
    for (int i = 0; i < (kSide / 4) * (kSide / 4); ++i) {
      const std::vector<uint8_t> b = etcBlock(rng, c.mode, c.flip);
      data.insert(data.end(), b.begin(), b.end());
    }
    std::vector<uint8_t> ours(size_t(kSide) * kSide * 4);
    // The return value is the number of input bytes used, here all 128.
    EXPECT_EQ(ETC1_Decompress(data.data(), data.size(), kSide, kSide, ours.data(), 0), data.size());
    const std::vector<uint8_t> mesa = mesaDecode(data, kSide, kSide);
    for (size_t i = 0; i < ours.size(); i += 4) {
      // Each pixel is packed into one word, so a mismatch prints all four channels at once.
      const uint32_t a = uint32_t(ours[i]) | uint32_t(ours[i + 1]) << 8 | uint32_t(ours[i + 2]) << 16 | uint32_t(ours[i + 3]) << 24;
      const uint32_t b = uint32_t(mesa[i]) | uint32_t(mesa[i + 1]) << 8 | uint32_t(mesa[i + 2]) << 16 | uint32_t(mesa[i + 3]) << 24;
      ASSERT_EQ(a, b) << "pixel " << (i / 4) % kSide << ", " << (i / 4) / kSide << " (ABGR)";
    }
  }
}

TEST(ETC1Decode, SmallImagesReadOneBlockAndShortInputsNothing) {
  Bytes rng{99};
  const std::vector<uint8_t> block = etcBlock(rng, EtcMode::Differential, true);
  // The corner buffer starts as 0xEE, so pixels the decoder failed to write would not match by
  // chance.
  std::vector<uint8_t> whole(4 * 4 * 4), corner(2 * 2 * 4, 0xEE);
  ASSERT_EQ(ETC1_Decompress(block.data(), block.size(), 4, 4, whole.data(), 0), 8u);
  EXPECT_EQ(ETC1_Decompress(block.data(), block.size(), 2, 2, corner.data(), 0), 8u) << "one whole block is read";
  // The rows of the 2 x 2 image are 8 bytes apart and those of the 4 x 4 image 16, so each
  // comparison covers the first two pixels of a row.
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(std::memcmp(corner.data() + y * 8, whole.data() + y * 16, 8), 0) << "row " << y;
  }
  // The blocks' own order: 32-bit pixels, blue lowest, alpha 255.
  std::vector<uint32_t> pixels(16);
  ASSERT_EQ(ETC1_DecodeBlocks(block.data(), block.size(), 4, 4, pixels.data(), 0), 8u);
  // Pixel 5 is column 1 of row 1, bytes 20 to 23 of the RGBA image. Red is byte 20 and blue byte
  // 22, which is why the bytes are put together in reverse here.
  EXPECT_EQ(pixels[5], uint32_t(whole[22]) | uint32_t(whole[21]) << 8 | uint32_t(whole[20]) << 16 | 0xFF000000u);
  // Short: nothing read, nothing written.
  std::vector<uint8_t> untouched(4 * 4 * 4, 0xEE);
  // One byte less than a block, then one block where 8 x 4 needs two (16 bytes). Both must return
  // 0 before the output is touched.
  EXPECT_EQ(ETC1_Decompress(block.data(), 7, 4, 4, untouched.data(), 0), 0u);
  EXPECT_EQ(ETC1_Decompress(block.data(), 8, 8, 4, untouched.data(), 0), 0u);
  EXPECT_EQ(untouched, std::vector<uint8_t>(untouched.size(), 0xEE));
}

// ---- PVRTC ----

struct PvrColour {
  bool opaque;
  int r, g, b, a;  // the stored bits: 5 or 4 (A's blue 4 or 3), alpha 3
};
// A translucent A's 3-bit blue has a 4-bit twin in B only when its top two
// bits agree (0, 1, 6, 7); the cases keep to those.

// The colour word with A = B = c (B gets A's blue widened the same way).
uint32_t colourWord(const PvrColour& c, bool modeBit) {
  uint32_t a, b;
  if (c.opaque) {
    // Colour A has one blue bit less than B because its bit 0 is taken by the mode bit.
    a = 0x8000u | uint32_t(c.r) << 10 | uint32_t(c.g) << 5 | uint32_t(c.b) << 1;
    // Widening repeats the top bit at the bottom: 13 (1101) becomes 27 (11011).
    const int blue5 = c.b << 1 | c.b >> 3;
    b = 0x8000u | uint32_t(c.r) << 10 | uint32_t(c.g) << 5 | uint32_t(blue5);
  } else {
    a = uint32_t(c.a) << 12 | uint32_t(c.r) << 8 | uint32_t(c.g) << 4 | uint32_t(c.b) << 1;
    // For blue 6 the 5-bit form is 24 | 3 = 27, and its upper four bits are 13. B widens 13 back
    // to 26 | 1 = 27, so both colours agree. Blue 2 would give 9 in A but 8 in B, hence the limit
    // on the cases.
    const int blue4 = ((c.b << 2) | (c.b >> 1)) >> 1;  // A's blue widened to 5 bits, less its low bit
    b = uint32_t(c.a) << 12 | uint32_t(c.r) << 8 | uint32_t(c.g) << 4 | uint32_t(blue4);
  }
  // B fills the upper half. A's lowest bit is cleared first, so only modeBit decides it.
  return (b << 16) | (a & 0xFFFE) | (modeBit ? 1 : 0);
}

// Expected 8-bit channels of the colour.
void expected(const PvrColour& c, uint8_t out[4]) {
  // Bits are repeated downwards so that the full range is reached: 21 becomes 168 | 5 = 173, and
  // 31 becomes 255.
  auto from5 = [](int v) { return uint8_t(v << 3 | v >> 2); };
  auto from4 = [&](int v) { return from5(v << 1 | v >> 3); };
  if (c.opaque) {
    const int blue5 = c.b << 1 | c.b >> 3;
    out[0] = from5(c.r), out[1] = from5(c.g), out[2] = from5(blue5), out[3] = 255;
  } else {
    const int blue5 = (c.b << 2) | (c.b >> 1);
    // The 3-bit alpha gains a zero bit and the 4-bit result is spread over a byte: 5 gives 10 * 17
    // = 170. The highest value, 7, gives 238 and not 255, so this form is never fully opaque.
    out[0] = from4(c.r), out[1] = from4(c.g), out[2] = from5(blue5), out[3] = uint8_t((c.a << 1) * 17);
  }
}

// Each 8-byte block is four random modulation bytes followed by the colour word, lowest byte
// first. All blocks share one colour, so blending with neighbours cannot change it.
std::vector<uint8_t> pvrtcImage(int blocks, uint32_t colour, Bytes& rng) {
  std::vector<uint8_t> data;
  for (int i = 0; i < blocks; ++i) {
    for (int k = 0; k < 4; ++k) data.push_back(rng.next());
    for (int k = 0; k < 4; ++k) data.push_back(uint8_t(colour >> (8 * k)));
  }
  return data;
}

TEST(PVRTCDecode, EqualColoursDecodeToThemWhateverTheModulation) {
  struct Case {
    const char* name;
    PvrColour colour;
    bool twoBpp, modeBit, wrap;
  };
  // The 4 bpp cases keep the mode bit off: with it on, modulation value 2 clears the alpha and the
  // result would depend on the random bytes.
  const Case cases[] = {
      {"4 bpp opaque", {true, 21, 9, 13, 0}, false, false, true},
      {"4 bpp translucent, clamped", {false, 11, 6, 6, 5}, false, false, false},
      {"2 bpp direct", {true, 3, 30, 7, 0}, true, false, true},
      {"2 bpp checkerboard", {false, 15, 0, 7, 3}, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes rng{7};
    const int width = c.twoBpp ? 32 : 16, height = 16;
    // A block covers 8 x 4 pixels at 2 bpp and 4 x 4 at 4 bpp, so both sizes come to 16 blocks.
    const int blocks = (width / (c.twoBpp ? 8 : 4)) * (height / 4);
    const std::vector<uint8_t> data = pvrtcImage(blocks, colourWord(c.colour, c.modeBit), rng);
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    ASSERT_TRUE(PVRTC_Decompress(data.data(), data.size(), c.twoBpp, width, height, c.wrap, rgba.data()));
    uint8_t want[4];
    expected(c.colour, want);
    for (size_t i = 0; i < rgba.size(); i += 4) {
      ASSERT_EQ(std::vector<uint8_t>(rgba.begin() + long(i), rgba.begin() + long(i) + 4),
                std::vector<uint8_t>(want, want + 4)) << "pixel " << i / 4;
    }
  }
}

TEST(PVRTCDecode, PunchThroughMiddleValueIsTransparent) {
  const PvrColour opaque{true, 31, 0, 15, 0};
  // The mode bit turns on punch-through at 4 bpp. The colour is opaque, so a zero alpha can come
  // only from the modulation.
  const uint32_t colour = colourWord(opaque, true);
  // Modulation 0, 1, 2, 3 in turn along every row.
  std::vector<uint8_t> data;
  for (int i = 0; i < 4; ++i) {
    const uint32_t modulation = 0xE4E4E4E4u;  // 0b11100100 per row: values 0, 1, 2, 3
    // The lowest bits belong to the leftmost pixel, so 0xE4 reads as 0, 1, 2, 3 from left to
    // right.
    for (int k = 0; k < 4; ++k) data.push_back(uint8_t(modulation >> (8 * k)));
    for (int k = 0; k < 4; ++k) data.push_back(uint8_t(colour >> (8 * k)));
  }
  std::vector<uint8_t> rgba(8 * 8 * 4);
  ASSERT_TRUE(PVRTC_DecompressWrapped(data.data(), data.size(), false, 8, 8, rgba.data()));
  for (int y = 0; y < 8; ++y) {
    // Value 2 falls on columns 2 and 6; every other pixel keeps alpha 255.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(rgba[size_t(y * 8 + x) * 4 + 3], x % 4 == 2 ? 0 : 255) << x << ", " << y;
  }
}

TEST(PVRTCDecode, SmallImagesAreTwoBlocksAndShortInputsRefused) {
  Bytes rng{3};
  std::vector<uint8_t> data = pvrtcImage(4, 0, rng);
  // Every byte is replaced, the colour words included, so the blocks differ from each other and a
  // block read from the wrong place would show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = rng.next();
  std::vector<uint8_t> big(8 * 8 * 4), small(2 * 4 * 4);
  ASSERT_TRUE(PVRTC_Decompress(data.data(), data.size(), false, 8, 8, true, big.data()));
  ASSERT_TRUE(PVRTC_Decompress(data.data(), data.size(), false, 2, 4, true, small.data()));
  // The small image must equal the top left corner of the 8 x 8 one. Its rows are 8 bytes long,
  // the big one's 32.
  for (int y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(small.data() + y * 8, big.data() + y * 32, 8), 0) << "row " << y;
  // 2 x 2 blocks are needed however small the image.
  std::vector<uint8_t> untouched(2 * 4 * 4, 0xEE);
  // 24 bytes are three blocks and 31 are one byte short of four. The last call has enough data but
  // a width of 0, which is refused as well.
  EXPECT_FALSE(PVRTC_Decompress(data.data(), 24, false, 2, 4, true, untouched.data()));
  EXPECT_FALSE(PVRTC_Decompress(data.data(), 31, true, 8, 4, false, untouched.data()));
  EXPECT_FALSE(PVRTC_Decompress(data.data(), data.size(), false, 0, 4, false, untouched.data()));
  EXPECT_EQ(untouched, std::vector<uint8_t>(untouched.size(), 0xEE));
}

TEST(Morton, JoinSplitAndBlockIndex) {
  struct Case {
    uint16_t x, y;
    uint32_t index;
  };
  // Bits of y take the even places and bits of x the odd ones, so (1, 0) gives 2 and (3, 3) gives
  // 15. An index of 0 in the last case means that only the round trip is checked.
  const Case cases[] = {{1, 0, 2}, {0, 1, 1}, {3, 3, 15}, {0xFFFF, 0, 0xAAAAAAAAu}, {0x1234, 0xABCD, 0}};
  for (const Case& c : cases) {
    uint32_t index = 0;
    Morton_Join(&index, c.x, c.y);
    if (c.index != 0) {
      EXPECT_EQ(index, c.index) << c.x << ", " << c.y;
    }
    uint16_t x = 0, y = 0;
    Morton_Split(&x, &y, index);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
  // Square grids: the Morton index of (column, row); otherwise the longer
  // side's high bits go on top.
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t col = 0; col < 8; ++col) {
      uint32_t index = 0;
      Morton_Join(&index, uint16_t(col), uint16_t(r));
      EXPECT_EQ(PVRTC_BlockIndex(8, 8, r, col), index);
    }
  }
  // The arguments are rows, columns, row, column. With 2 x 8 blocks only one bit of each
  // coordinate is interleaved: row 1 and column 7 give 0b11, and the column's remaining bits (3)
  // go above them, 12 + 3 = 15.
  EXPECT_EQ(PVRTC_BlockIndex(2, 8, 1, 7), 0b1111u);
  EXPECT_EQ(PVRTC_BlockIndex(8, 2, 5, 0), 0b1001u);
  EXPECT_EQ(PVRTC_BlockIndex(1, 4, 0, 3), 3u);
  EXPECT_TRUE(IsPowerOfTwo(64));
  // Zero needs its own check, because the usual test x & (x - 1) == 0 would accept it.
  EXPECT_FALSE(IsPowerOfTwo(0));
  EXPECT_FALSE(IsPowerOfTwo(48));
}

TEST(Morton, CopyTwiddledWrapsAndRefusesOutsideTheSource) {
  const uint8_t source[4] = {10, 11, 12, 13};  // 2 x 2
  uint8_t plain[8];
  // The destination is wider than the source, so each source row repeats: 10, 11, 10, 11.
  EXPECT_TRUE(Texture_CopyTwiddled(plain, 4, 2, source, 4, 2, 2, 1, false));
  EXPECT_EQ(std::vector<uint8_t>(plain, plain + 8), (std::vector<uint8_t>{10, 11, 10, 11, 12, 13, 12, 13}));
  uint8_t twiddled[4];
  EXPECT_TRUE(Texture_CopyTwiddled(twiddled, 2, 2, source, 4, 2, 2, 1, true));
  EXPECT_EQ(std::vector<uint8_t>(twiddled, twiddled + 4), (std::vector<uint8_t>{10, 11, 12, 13}));
  // A 4 x 2 twiddled source is read at Join(3, 1) = 11, past its 8 elements.
  uint8_t wide[16], eight[8] = {};
  EXPECT_FALSE(Texture_CopyTwiddled(wide, 4, 4, eight, 8, 4, 2, 1, true));
}

TEST(PVRHeader, SizesLevelsAndRefusesOverflow) {
  PVRLegacyHeader* h = PVR_CreateHeader(32, 32, 8, 8, 4, true);
  ASSERT_NE(h, nullptr);
  // 32 x 32, 16 x 16, then 8 x 8 four times (8, 4, 2, 1 each at the minimum).
  EXPECT_EQ(h->dataSize, (32u * 32 + 16 * 16 + 4 * 8 * 8) * 4 / 8);
  EXPECT_EQ(h->headerSize, 52u);
  EXPECT_EQ(h->width, 32u);
  EXPECT_EQ(h->height, 32u);
  EXPECT_EQ(h->bitsPerPixel, 4u);
  EXPECT_EQ(h->mipmapCount, 0u);
  EXPECT_EQ(h->surfaceCount, 1u);
  // The header is allocated for the caller, who releases it with MemFree.
  MemFree(h);
  uint32_t bytes = 0;
  ASSERT_TRUE(PVR_DataSize(32, 32, 8, 8, 4, false, &bytes));
  EXPECT_EQ(bytes, 32u * 32 * 4 / 8) << "one level without mipmaps";
  EXPECT_FALSE(PVR_DataSize(0xFFFFFFFFu, 0xFFFFFFFFu, 1, 1, 32, true, &bytes));
  // 65536 x 65536 at one byte per pixel is 2^32 bytes, exactly one more than a 32-bit size can
  // hold.
  EXPECT_FALSE(PVR_DataSize(65536, 65536, 1, 1, 8, false, &bytes));
  EXPECT_EQ(PVR_CreateHeader(65536, 65536, 1, 1, 8, false), nullptr);
}

}  // namespace
