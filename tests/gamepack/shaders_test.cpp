// The [shader] section: the SHDR entry's words, the texts in STRG, the blob's
// header and input table, an error text in place of a blob, the extended
// words of versions 1 and 2, the dump's description, and bad lines refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bad_source.h"
#include "gamepack/dump.h"
#include "gamepack/form_writer.h"
#include "gamepack/source.h"

namespace gamepack {
namespace {

// sh_a covers texts, an attribute gap, a vertex blob and a pixel error text; sh_b covers the
// extended words. sh_b gives no index and lands in slot 2, right after sh_a.
const char* const kSource = R"(
[header]
bytecode 16
rooms 0

[shader sh_a]
index 1
kind 3
vertex "void main() {}"
fragment none
text 4 "other"
attribute in_Position
no_attribute
vertex_input POSITION 0
vertex_input TEXCOORD 2
pixel_error "pixel text"

[shader sh_b]
extended 2
vertex_none
pixel_blob
extra 2 "xyz"
extra_b "bb"
)";

uint32_t U32(const Bytes& b, size_t at) { return ByteWriter::LoadU32(b, at); }
std::string TextAt(const Bytes& b, uint32_t at) { return std::string(reinterpret_cast<const char*>(&b[at])); }

TEST(ShaderSections, WriteEntriesBlobsErrorTextsAndExtendedWords) {
  const Bytes file = BuildFromSource(kSource).data;
  uint32_t at = 0;
  for (const ChunkInfo& c : ListChunks(file))
    if (c.tag == "SHDR") at = c.Payload();
  ASSERT_NE(at, 0u);
  // Slots 0 to 2: index 1 leaves slot 0 empty, and the count includes it.
  ASSERT_EQ(U32(file, at), 3u);
  EXPECT_EQ(U32(file, at + 4), 0u) << "slot 0 left empty";

  const uint32_t a = U32(file, at + 8);
  EXPECT_EQ(TextAt(file, U32(file, a)), "sh_a");
  EXPECT_EQ(U32(file, a + 4), 3u);
  EXPECT_EQ(TextAt(file, U32(file, a + 8)), "void main() {}");
  EXPECT_EQ(U32(file, a + 12), 0u);
  EXPECT_EQ(U32(file, a + 16), 0u);
  // The six text words start at +8, so text n lies at 8 + 4 × (n - 1): text 4 is at +20. Texts
  // that are none or not given stay 0, as at +12 and +16.
  EXPECT_EQ(TextAt(file, U32(file, a + 20)), "other");
  const uint32_t vertex = U32(file, a + 32);
  // The word that would name the pixel blob names the error text instead.
  EXPECT_EQ(TextAt(file, U32(file, a + 36)), "pixel text");
  // no_attribute still takes a place in the list: the count is 2 and the second name offset is 0.
  ASSERT_EQ(U32(file, a + 40), 2u);
  EXPECT_EQ(TextAt(file, U32(file, a + 44)), "in_Position");
  EXPECT_EQ(U32(file, a + 48), 0u);
  // The blob: two inputs at the table right after the header, names from its start.
  EXPECT_EQ(U32(file, vertex + 20), 2u);
  for (uint32_t k : {4u, 8u, 12u, 16u, 24u, 28u, 32u, 36u, 40u, 48u}) EXPECT_EQ(U32(file, vertex + k), 0u) << k;
  // The header is 52 bytes and the input table follows it at once. Input records are 20 bytes, so
  // the second one's name offset is at 52 + 20 = 72 and its index at 76.
  ASSERT_EQ(U32(file, vertex + 44), 52u);
  // Name offsets inside the blob count from the blob's start, not the file's, so the blob's offset
  // is added before reading.
  EXPECT_EQ(TextAt(file, vertex + U32(file, vertex + 52)), "POSITION");
  EXPECT_EQ(U32(file, vertex + 56), 0u);
  EXPECT_EQ(TextAt(file, vertex + U32(file, vertex + 72)), "TEXCOORD");
  EXPECT_EQ(U32(file, vertex + 76), 2u);

  const uint32_t b = U32(file, at + 12);
  // The low bits hold kind 1, used when the section names no kind; the top bit is set for the
  // extended form.
  EXPECT_EQ(U32(file, b + 4), 0x80000001u);
  EXPECT_EQ(U32(file, b + 32), 0u);
  EXPECT_NE(U32(file, b + 36), 0u);
  // With no attributes the list takes no room, so the version word comes straight after the count,
  // at +44. The offsets below rely on this.
  ASSERT_EQ(U32(file, b + 40), 0u);
  EXPECT_EQ(U32(file, b + 44), 2u) << "version";
  // Four pairs of offset and length start at +48. Only extra 2 was given, so pair 2, at +64 and
  // +68, is the one filled.
  for (uint32_t k : {0u, 1u, 3u}) {
    EXPECT_EQ(U32(file, b + 48 + 8 * k), 0u) << k;
    EXPECT_EQ(U32(file, b + 52 + 8 * k), 0u) << k;
  }
  const uint32_t block = U32(file, b + 64);
  ASSERT_NE(block, 0u);
  EXPECT_EQ(U32(file, b + 68), 3u);
  EXPECT_EQ(std::memcmp(&file[block], "xyz", 3), 0);
  EXPECT_EQ(U32(file, b + 80), 0u) << "offset A";
  ASSERT_NE(U32(file, b + 88), 0u);
  EXPECT_EQ(std::memcmp(&file[U32(file, b + 88)], "bb", 2), 0);

  // The dump describes each shader in a line starting with a semicolon, while the chunk's contents
  // go under [raw SHDR].
  const std::string dump = DumpGameFile(file);
  EXPECT_NE(dump.find("; shader 1 \"sh_a\" kind 3 vertex field"), std::string::npos) << dump;
  EXPECT_NE(dump.find("; shader 2 \"sh_b\" kind 1 extended 2"), std::string::npos) << dump;
  EXPECT_NE(dump.find("[raw SHDR]"), std::string::npos);
}

TEST(ShaderSections, RefuseBadLines) {
  struct Case {
    const char* source;
    const char* message;
  } const kBad[] = {
      {"[shader]\n", "[shader] needs a name"},
      {"[shader s]\nvertex_colour 1\n", "unknown key 'vertex_colour' in [shader]"},
      {"[shader s]\ntext 7 \"x\"\n", "'text' needs a number from 1 to 6"},
      {"[shader s]\nvertex_input POSITION\n", "'vertex_input' takes 2 value(s)"},
      {"[shader s]\nvertex_file \"missing.vert\"\n", "cannot read data file"},
  };
  // The text case asks for number 7, one above the last text word, and the missing file must be
  // refused as the section is built.
  for (const Case& c : kBad) ExpectRefused(c.source, c.message);
}

}  // namespace
}  // namespace gamepack
