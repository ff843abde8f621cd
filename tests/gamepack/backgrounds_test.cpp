// The [background] section: the BGND chunk's slot table and 64-byte records,
// the page entry shared with the sprites' TPAG chunk, the tile-set fields
// and frame words, the dump's description, and the errors of bad lines.
#include <gtest/gtest.h>

#include "bad_source.h"
#include "gamepack/dump.h"
#include "gamepack/form_writer.h"
#include "gamepack/source.h"

namespace gamepack {
namespace {

// Builds a small game from source text and follows the offsets in the finished file by hand, from
// the chunk list to the BGND slot table, on to a record and from there to its page entry. The same
// bytes are then dumped, and the description is searched for the values of the source. A second
// test feeds faulty sections to ExpectRefused, which looks for part of the message only.
const char* const kSource = R"(
[header]
bytecode 16
rooms 0

[sprite spr_a]
size 4 4
frame 0 0 4 4 0 0 4 4 4 4 0

[background bg_tiles]
index 1
transparent on
preload
entry 4 0 8 8 0 0 8 8 8 8 0
tiles 2 4 4 1 2 2 2 3 250000
frames 0 1 2 3 1 0

[background bg_plain]
index 3
)";

uint32_t U32(const Bytes& b, size_t at) { return ByteWriter::LoadU32(b, at); }
// The two bytes are joined low byte first as an int; the cast to int16_t brings back the sign.
int16_t I16(const Bytes& b, size_t at) { return int16_t(b[at] | b[at + 1] << 8); }

TEST(BackgroundSections, WriteRecordsEntriesTileFieldsAndFrames) {
  const Bytes file = BuildFromSource(kSource).data;
  uint32_t at = 0, tpag = 0, tpagLength = 0;
  for (const ChunkInfo& c : ListChunks(file)) {
    if (c.tag == "BGND") at = c.Payload();
    if (c.tag == "TPAG") tpag = c.Payload(), tpagLength = c.length;
  }
  ASSERT_NE(at, 0u);
  // The highest index is 3, so the table has 3 + 1 slots. Slot n lies at 4 + 4 * n: slot 1 at +8,
  // slot 3 at +16.
  ASSERT_EQ(U32(file, at), 4u);
  EXPECT_EQ(U32(file, at + 4), 0u) << "slot 0 left empty";
  EXPECT_EQ(U32(file, at + 12), 0u) << "slot 2 left empty";
  const uint32_t r = U32(file, at + 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[U32(file, r)])), "bg_tiles");
  EXPECT_EQ(U32(file, r + 4), 1u);
  EXPECT_EQ(U32(file, r + 8), 0u);
  EXPECT_EQ(U32(file, r + 12), 1u);
  const uint32_t entry = U32(file, r + 16);
  EXPECT_GT(entry, tpag);
  EXPECT_LT(entry, tpag + tpagLength);
  const int16_t want[11] = {4, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(I16(file, entry + 2 * size_t(i)), want[i]) << i;
  // The first eight numbers of the tiles line fill +20 to +48. The ninth, 250000, comes at +56
  // with a zero word on either side, which is why the list here ends in 0.
  const uint32_t tiles[] = {2, 4, 4, 1, 2, 2, 2, 3, 0};
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(U32(file, r + 20 + 4 * i), tiles[i]) << "word at +" << 20 + 4 * i;
  EXPECT_EQ(U32(file, r + 56), 250000u);
  EXPECT_EQ(U32(file, r + 60), 0u);
  const uint32_t frames[] = {0, 1, 2, 3, 1, 0};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(U32(file, r + 64 + 4 * i), frames[i]);
  // The plain record follows the frame words: no entry, zero tile fields.
  const uint32_t plain = U32(file, at + 16);
  // Six frame words take 24 bytes, and the next record starts right behind them without padding.
  EXPECT_EQ(plain, r + 64 + 24);
  for (uint32_t off = 4; off < 64; off += 4) EXPECT_EQ(U32(file, plain + off), 0u) << off;

  const std::string dump = DumpGameFile(file);
  EXPECT_NE(dump.find("; background 1 \"bg_tiles\" transparent 1 smooth 0 preload 1 entry 4 0 8 8 0 0 8 8 8 8 0"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find(";   tiles 2 4 4 1 2 2 2 3 250000"), std::string::npos) << dump;
  EXPECT_NE(dump.find("; background 3 \"bg_plain\" transparent 0 smooth 0 preload 0 entry none"), std::string::npos);
  // The description lines start with a semicolon and are only comments, so the chunk's data has to
  // appear as a raw section as well.
  EXPECT_NE(dump.find("[raw BGND]"), std::string::npos);
}

TEST(BackgroundSections, BadLinesAreNamed) {
  struct Case {
    const char* source;
    const char* message;
  };
  for (const Case& c : {Case{"[background b]\ntiles 2 4 4\n", "tiles"},
                        Case{"[background b]\nentry 1 2 3\n", "entry"},
                        Case{"[background b]\ncolour 3\n", "unknown key 'colour' in [background]"},
                        Case{"[background]\n", "[background] needs a name"},
                        Case{"[background b]\nindex 0\n[background c]\nindex 0\n", "background slot 0 is taken twice"}}) {
    ExpectRefused(c.source, c.message);
  }
}

}  // namespace
}  // namespace gamepack
