// The [font] and [font_characters] sections: the FONT chunk's records, glyph
// records with their kerning pairs, the page entry shared with the sprites'
// TPAG chunk, and the 512-byte character table that closes the chunk.
#include <gtest/gtest.h>

#include "bad_source.h"
#include "gamepack/form_writer.h"
#include "gamepack/source.h"

namespace gamepack {
namespace {

const char* const kSource = R"(
[header]
bytecode 16
rooms 0

[sprite spr_a]
size 4 4
frame 0 0 4 4 0 0 4 4 4 4 0

[font fnt_b]
index 1
typeface "Face B"
size 13
bold on
first 32
charset 1
antialias 2
last 127
entry 4 0 8 8 0 0 8 8 8 8 0
scale 2 0.5
glyph 66 1 2 3 4 5 -1 pairs 65 -2 67 3
glyph 67 9 9 9 9 9 9

[font_characters]
characters 32 40 41 42
)";

// A payload's file offset and length. Offset 0 means not found, since the FORM header stands
// before any payload.
struct Chunk {
  uint32_t at = 0, length = 0;
};

Chunk Find(const Bytes& file, const char* tag) {
  for (const ChunkInfo& c : ListChunks(file))
    if (c.tag == tag) return {c.Payload(), c.length};
  return {};
}

// The bytes are little-endian, and the cast restores the sign: FE FF gives 0xFFFE, which becomes
// -2.
int16_t I16(const Bytes& b, size_t at) { return int16_t(b[at] | b[at + 1] << 8); }

// Text offsets point at the first character, and reading stops at the NUL.
std::string TextAt(const Bytes& b, uint32_t at) { return std::string(reinterpret_cast<const char*>(&b[at])); }

TEST(FontSections, WriteRecordsGlyphsPairsEntryAndCharacterTable) {
  const Bytes file = BuildFromSource(kSource).data;
  const Chunk font = Find(file, "FONT"), tpag = Find(file, "TPAG");
  ASSERT_NE(font.at, 0u);
  ASSERT_NE(tpag.at, 0u);
  // The font asks for index 1, so the chunk counts two slots, and the unused slot 0 is a zero
  // offset.
  ASSERT_EQ(ByteWriter::LoadU32(file, font.at), 2u);
  EXPECT_EQ(ByteWriter::LoadU32(file, font.at + 4), 0u) << "slot 0 left empty";
  const uint32_t r = ByteWriter::LoadU32(file, font.at + 8);
  EXPECT_EQ(TextAt(file, ByteWriter::LoadU32(file, r)), "fnt_b");
  EXPECT_EQ(TextAt(file, ByteWriter::LoadU32(file, r + 4)), "Face B");
  EXPECT_EQ(ByteWriter::LoadU32(file, r + 8), 13u);
  EXPECT_EQ(ByteWriter::LoadU32(file, r + 12), 1u);
  EXPECT_EQ(ByteWriter::LoadU32(file, r + 16), 0u);
  // Three keys share this word: first 32 is 0x0020 in the low half, charset 1 is the third byte,
  // and antialias 2 is stored as 3 in the top byte.
  EXPECT_EQ(ByteWriter::LoadU32(file, r + 20), 0x03010020u) << "antialias stored plus one in the top byte";
  EXPECT_EQ(ByteWriter::LoadU32(file, r + 24), 127u);
  // The page entry lies in TPAG, after the sprite frame's entry.
  const uint32_t entry = ByteWriter::LoadU32(file, r + 28);
  // Strictly greater, because the payload opens with the entry count, so no entry can start at its
  // first byte.
  EXPECT_GT(entry, tpag.at);
  EXPECT_LT(entry, tpag.at + tpag.length);
  const int16_t want[11] = {4, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(I16(file, entry + 2 * size_t(i)), want[i]) << i;
  EXPECT_EQ(ByteWriter::LoadU32(file, r + 32), 0x40000000u);  // 2.0f
  EXPECT_EQ(ByteWriter::LoadU32(file, r + 36), 0x3F000000u);  // 0.5f
  ASSERT_EQ(ByteWriter::LoadU32(file, r + 40), 2u);
  const uint32_t g = ByteWriter::LoadU32(file, r + 44);
  // Seven glyph fields, the pair count 2, then the pairs 65 -2 and 67 3. That is 12 values of two
  // bytes, so the second glyph starts 24 bytes on.
  const int16_t glyph[12] = {66, 1, 2, 3, 4, 5, -1, 2, 65, -2, 67, 3};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(I16(file, g + 2 * size_t(i)), glyph[i]) << i;
  EXPECT_EQ(ByteWriter::LoadU32(file, r + 48), g + 24) << "the next glyph follows the pairs";
  // The chunk's last 512 bytes: entry i is i except the three set.
  const uint32_t table = font.at + font.length - 512;
  for (int i = 0; i < 256; ++i) {
    // In the source line the first number is the starting entry and the rest are consecutive
    // values: 32 40 41 42 sets entries 32, 33 and 34.
    const int expected = i == 32 ? 40 : i == 33 ? 41 : i == 34 ? 42 : i;
    ASSERT_EQ(I16(file, table + 2 * size_t(i)), expected) << i;
  }
}

TEST(FontSections, BadLinesAreNamed) {
  struct Case {
    const char* source;
    const char* message;
  };
  // The characters case starts at 255 with two values, so the second would land on entry 256, one
  // past the end. The last case has two fonts claiming the same slot.
  for (const Case& c : {Case{"[font f]\nglyph 65 0 0 1 1 1 0 pairs 66\n", "kerning follows 'pairs'"},
                        Case{"[font f]\nglyph 65 0 0\n", "'glyph' takes code x y"},
                        Case{"[font f]\ncolour 3\n", "unknown key 'colour' in [font]"},
                        Case{"[font]\n", "[font] needs a name"},
                        Case{"[font_characters]\ncharacters 255 1 2\n", "256 entries"},
                        Case{"[font f]\nindex 0\n[font g]\nindex 0\n", "font slot 0 is taken twice"}}) {
    ExpectRefused(c.source, c.message);
  }
}

}  // namespace
}  // namespace gamepack
