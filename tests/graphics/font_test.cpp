// Fonts: the FONT record reader against hand-laid bytes, glyph lookup and
// its fallback, sprite fonts, the font table's sprite characters, stream
// fonts written by python3, the runner's two fonts, and TrueType fonts
// whose glyph cache cells are compared with python3-freetype's rendering.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/file_sandbox.h"
#include "gamepack/fonts.h"
#include "gamepack/game_builder.h"
#include "gamepack/sprites.h"
#include "gamepack/texture_pages.h"
#include "graphics/font.h"
#include "graphics/font_cache.h"
#include "graphics/font_table.h"
#include "graphics/sprite.h"
#include "graphics/sprite_services.h"
#include "graphics/texture_page.h"
#include "graphics_core_fixture.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "test_util.h"

using gtest_util::ReadFile;
using gtest_util::Shell;
using gtest_util::TempDir;

namespace {

// The oracle script is given this same path, so its rendering and the font under test come from
// one set of outlines.
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Fonts are read from the save area or the game folder: the tests' game
// lives beside DejaVu Sans.
const char* const kDejaVuGame = "/usr/share/fonts/truetype/dejavu/game.win";
// A bare name, so the font is found through the game folder that kDejaVuGame sets, not through an
// absolute path.
const char* const kDejaVuName = "DejaVuSans.ttf";

// Low byte first. Negative values go out as two's complement: a kerning amount of -2 becomes FE
// FF, and code 9647 (0x25AF) becomes AF 25.
void put16(std::vector<uint8_t>& b, int v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// One FONT record laid out by the record table, at offset 16 of `image`:
// typeface text at 0, record at 16, then its glyphs (code, x, y, w, h,
// shift, offset, pair count, pairs).
struct RecordImage {
  std::vector<uint8_t> image;
  size_t record = 16;
};
// Builds a whole image in memory. The 11 header words take 44 bytes, so with the record at 16 the
// glyph count lies at 16 + 40 and the glyph offset table starts at 16 + 44 = 60.
// BadRecordsAreRefused patches bytes at these positions, so a change to the header order must be
// carried over there.
RecordImage recordWith(uint32_t range, const std::vector<std::vector<int>>& glyphs) {
  RecordImage r;
  auto& b = r.image;
  // sizeof counts the terminating zero, which the reader needs to end the typeface name. The five
  // bytes are then padded to 16, where the record begins.
  const char face[] = "Face";
  b.assign(face, face + sizeof face);
  b.resize(16, 0);
  put32(b, 0);      // name offset (read by the table)
  put32(b, 0);      // typeface at offset 0
  put32(b, 11);     // size
  put32(b, 5);      // bold: non-zero
  put32(b, 0);      // italic
  put32(b, range);
  put32(b, 90);     // last
  put32(b, 0);      // no page entry
  const float sx = 2, sy = 0.5f;
  uint32_t w;
  // The scales are stored as the bits of a float. Copying through memcpy keeps those bits, where a
  // cast to uint32_t would turn 0.5 into 0.
  std::memcpy(&w, &sx, 4);
  put32(b, w);
  std::memcpy(&w, &sy, 4);
  put32(b, w);
  put32(b, uint32_t(glyphs.size()));
  // Offset of the first glyph, counted from the start of the image: past the header and one 4-byte
  // offset per glyph. With two glyphs that is 60 + 8 = 68.
  size_t at = b.size() + 4 * glyphs.size();
  for (const auto& g : glyphs) {
    put32(b, uint32_t(at));
    // Eight 16-bit fields make 16 bytes, and each kerning pair adds 4. g[7] is the pair count, so
    // every glyph row needs at least eight numbers. A glyph at 68 with one pair puts the next one
    // at 88.
    at += 16 + 4 * size_t(g[7]);
  }
  for (const auto& g : glyphs)
    for (int v : g) put16(b, v);
  return r;
}

// Hands the reader the whole image with the chunk ending at the image's end, so nothing is cut
// off. Returns f itself on success and null on refusal. The reason is passed on when the caller
// gives a place for it.
CFontBV* loadRecord(const RecordImage& r, CFontBV* f, std::string* why = nullptr) {
  std::string w;
  const bool ok = f->LoadFromData({r.image.data(), r.image.size()}, r.record, 0, r.image.size(), &w);
  if (why != nullptr) *why = w;
  return ok ? f : nullptr;
}

TEST(FontRecord, RangeWordSplitsIntoFirstCharsetAndAntialias) {
  struct Case {
    uint32_t range;
    int first, charset, antialias;
  };
  // The low 16 bits are the first character, the next byte the charset and the top byte the
  // antialias setting. In 0x03010020 these are 0x0020 = 32, 1 and 3, and the stored 3 is read as
  // 2. A top byte of 0 stays 0, as the other two cases show.
  for (const Case& c : {Case{65, 65, 0, 0}, Case{0x03010020, 32, 1, 2}, Case{0x00020041, 65, 2, 0}}) {
    SCOPED_TRACE(c.range);
    CFontBV f;
    ASSERT_NE(loadRecord(recordWith(c.range, {{65, 1, 2, 3, 9, 4, 0, 0}}), &f), nullptr);
    EXPECT_EQ(f.first, c.first);
    EXPECT_EQ(f.charset, c.charset);
    EXPECT_EQ(f.antialias, c.antialias);
    EXPECT_EQ(f.last, 90);
    EXPECT_STREQ(f.GetName(), "Face");
    EXPECT_TRUE(f.GetBold());
    EXPECT_FLOAT_EQ(f.scaleX, 2);
    EXPECT_FLOAT_EQ(f.scaleY, 0.5f);
  }
}

TEST(FontRecord, GlyphsAndPairsAreReadAndLookupFallsBackTo9647) {
  CFontBV f;
  // The first row reads as code 65, x 1, y 2, width 3, height 9, shift 4, offset -1 and one pair,
  // which is character 66 with amount -2. The negative numbers check that the 16-bit fields are
  // read signed.
  ASSERT_NE(loadRecord(recordWith(32, {{65, 1, 2, 3, 9, 4, -1, 1, 66, -2}, {66, 5, 6, 7, 12, 8, 2, 0}}), &f),
            nullptr);
  ASSERT_EQ(f.glyphs.size(), 2u);
  // The line height is the tallest glyph's height, here the larger of 9 and 12.
  EXPECT_EQ(f.lineHeight, 12);
  const FontGlyph* a = f.FindGlyph('A');
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->x, 1);
  EXPECT_EQ(a->offset, -1);
  ASSERT_EQ(a->pairs.size(), 1u);
  EXPECT_EQ(a->pairs[0].character, 66);
  EXPECT_EQ(a->pairs[0].amount, -2);
  // No 9647 in the font: a missing character finds nothing, and so does 9647 itself.
  EXPECT_EQ(f.FindGlyph('Z'), nullptr);
  EXPECT_EQ(f.FindGlyph(9647), nullptr);
  // The text is 16-bit and ends at a zero. Z has no glyph and adds nothing, so the width is the
  // shift of A plus the shift of B, 4 + 8 = 12.
  const uint16_t text[] = {'A', 'Z', 'B', 0};
  EXPECT_EQ(f.TextWidth(text), 4 + 8);

  CFontBV g;
  // With 9647 present, a missing character borrows its glyph and therefore its shift of 6.
  ASSERT_NE(loadRecord(recordWith(32, {{65, 0, 0, 3, 9, 4, 0, 0}, {9647, 0, 0, 5, 9, 6, 0, 0}}), &g), nullptr);
  ASSERT_NE(g.FindGlyph('Z'), nullptr);
  EXPECT_EQ(g.FindGlyph('Z')->code, 9647);
  EXPECT_EQ(g.GlyphShift('Z'), 6);
}

// Each case damages one thing in an otherwise readable record and expects the matching reason, so
// a refusal for some other cause fails the test too.
TEST(FontRecord, BadRecordsAreRefused) {
  struct Case {
    const char* name;
    RecordImage image;
    size_t cut;  // bytes dropped from the end (the chunk's end moves in)
    const char* why;
  };
  RecordImage unsorted = recordWith(32, {{66, 0, 0, 1, 1, 1, 0, 0}, {65, 0, 0, 1, 1, 1, 0, 0}});
  RecordImage same = recordWith(32, {{65, 0, 0, 1, 1, 1, 0, 0}, {65, 0, 0, 1, 1, 1, 0, 0}});
  RecordImage pairs = recordWith(32, {{65, 0, 0, 1, 1, 1, 0, 0}});
  // The pair count is the last 16-bit field of a glyph without pairs, so size - 2 is its low byte.
  // 64 pairs would need 256 more bytes.
  pairs.image[pairs.image.size() - 2] = 0x40;  // pair count 64, none written
  RecordImage count = recordWith(32, {{65, 0, 0, 1, 1, 1, 0, 0}});
  // Four bytes per offset would make 0x100000004 bytes, which wraps to 4 in 32 bits and would seem
  // to fit. The size check has to hold for such a count.
  count.image[16 + 40 + 3] = 0x40;             // glyph count 0x40000001
  RecordImage negative = recordWith(32, {});
  negative.image[16 + 40 + 3] = 0x80;          // glyph count below 0
  RecordImage zero = recordWith(32, {{65, 0, 0, 1, 1, 1, 0, 0}});
  // The single entry of the glyph offset table follows the 44 header bytes.
  std::memset(&zero.image[16 + 44], 0, 4);     // a glyph offset of 0
  RecordImage face = recordWith(32, {});
  // The offset becomes 240, while an image without glyphs is 60 bytes long.
  face.image[16 + 4] = 0xF0;                   // typeface offset outside the file
  // The glyph cut moves the end from 80 to 78, inside the last field of the only glyph. The record
  // cut leaves bytes 16 to 30, 14 of the 44 that the header needs.
  for (const Case& c : {Case{"unsorted", unsorted, 0, "does not follow code 66"},
                        Case{"equal codes", same, 0, "does not follow code 65"},
                        Case{"pairs", pairs, 0, "kerning pairs do not fit"},
                        Case{"glyph cut", recordWith(32, {{65, 0, 0, 1, 1, 1, 0, 0}}), 2, "does not fit the chunk"},
                        Case{"count", count, 0, "glyph offsets do not fit"},
                        Case{"negative count", negative, 0, "glyph offsets do not fit"},
                        Case{"zero glyph offset", zero, 0, "glyph 0 at offset 0"},
                        Case{"typeface", face, 0, "typeface name lies outside"},
                        Case{"record cut", recordWith(32, {}), 30, "record does not fit"}}) {
    SCOPED_TRACE(c.name);
    CFontBV f;
    std::string why;
    // The span still covers the whole image and just the chunk's end moves in. The reader must
    // therefore respect the chunk's end and not merely the end of the buffer.
    EXPECT_FALSE(f.LoadFromData({c.image.image.data(), c.image.image.size()}, 16, 0, c.image.image.size() - c.cut,
                                &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

// A 3-frame sprite (frames 3, 5 and 7 pixels wide inside an 8 x 8 frame,
// at target x 1, 0, 2) and optionally a FONT chunk whose character table
// maps entries 32..34 to '(', ')' and '*'.
class SpriteFonts : public ::testing::Test {
 protected:
  // Without a graphics device the whole test is skipped, since the sprites' page has to become a
  // texture. Font_Init gives each test an empty font table, so the indices it expects start from
  // 0.
  void SetUp() override {
    std::string why;
    if (!GraphicsCore_EnsureDevice(&why)) GTEST_SKIP() << why;
    Sprite_InstallGraphicsCore();
    Font_Init();
  }
  // The font table, the sprites and the game image pointer are global, while game_ belongs to the
  // fixture and is destroyed after this. They are cleared here so that nothing global outlives the
  // image it was loaded from.
  void TearDown() override {
    Font_Init();
    Sprite_FreeAll();
    GR_SetGameDataImage(nullptr, 0);
    Sprite_SetGraphics(nullptr);
  }
  // Builds a game in memory, then loads its SPRT chunk and, when asked, its FONT chunk. The sprite
  // gets index 0, and the chunk's font also gets index 0 in its own table.
  void Load(bool withFontChunk) {
    gamepack::GameBuilder game;
    game.Extension<gamepack::TexturePages>().AddPngPage(16, 8, std::vector<uint8_t>(16 * 8 * 4, 255));
    gamepack::SpriteAsset s;
    s.name = "spr";
    s.width = s.height = 8;
    // The fields are the source box on the page, the target box in the frame, the 8 x 8 bounding
    // size and the page. The source boxes start at 0, 3 and 8 and use 15 of the page's 16 columns.
    s.frames.push_back(gamepack::PageEntryFields{0, 0, 3, 8, 1, 0, 3, 8, 8, 8, 0});
    s.frames.push_back(gamepack::PageEntryFields{3, 0, 5, 8, 0, 0, 5, 8, 8, 8, 0});
    s.frames.push_back(gamepack::PageEntryFields{8, 0, 7, 8, 2, 0, 7, 8, 8, 8, 0});
    game.Extension<gamepack::Sprites>().Add(s);
    if (withFontChunk) {
      auto& fonts = game.Extension<gamepack::Fonts>();
      gamepack::FontAsset f;
      f.name = "fnt";
      f.typeface = "Face";
      f.glyphs.push_back({65, 0, 0, 1, 1, 1, 0, {}});
      fonts.Add(f);
      // The entries differ from their own numbers on purpose: codes 40 to 42 can only come from
      // the table, while 32 to 34 would mean it was passed over.
      fonts.SetCharacter(32, '(');
      fonts.SetCharacter(33, ')');
      fonts.SetCharacter(34, '*');
    }
    BuildGame(game, &game_);
    ASSERT_TRUE(game_.Load());
    uint32_t length = 0;
    uint8_t* sprt = game_.Chunk("SPRT", &length);
    // The loaders take the chunk's position as an offset into the image, so the pointer from Chunk
    // is turned back into a distance.
    ASSERT_TRUE(Sprite_Load({game_.image.data(), game_.image.size()}, uint32_t(sprt - game_.image.data()), length,
                            true));
    if (withFontChunk) {
      uint8_t* font = game_.Chunk("FONT", &length);
      ASSERT_NE(font, nullptr);
      ASSERT_TRUE(Font_Load({game_.image.data(), game_.image.size()}, size_t(font - game_.image.data()), length));
    }
  }
  // Gives the glyph codes in table order as text. Each code is narrowed to a char, so this suits
  // codes below 256; the test that reaches 256 compares ints.
  static std::string codes(const CFontBV* f) {
    std::string out;
    for (const FontGlyph& g : f->glyphs) out += char(g.code);
    return out;
  }
  LoadedGame game_;
};

TEST_F(SpriteFonts, ProportionalGlyphsTakeTheFramesBoxesAndTheAddedSpaceTheWidest) {
  Load(false);
  CFontBV f;
  // The third argument asks for proportional glyphs and the fourth is the separation. The text has
  // no space, so one is added, and sorting by code puts it first.
  f.InitFromSprite(0, "ABC", 1, 1);
  ASSERT_EQ(codes(&f), " ABC");
  // shift = right - left + separation, offset = -left (target x and width).
  const int shifts[] = {0, 3 + 1, 5 + 1, 7 + 1}, offsets[] = {0, -1, 0, -2};
  // Starts at 1 because glyph 0 is the added space. In a sprite font the width field holds the
  // frame index, not a width: A is frame 0, B frame 1 and C frame 2.
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(f.glyphs[size_t(i)].shift, shifts[i]) << i;
    EXPECT_EQ(f.glyphs[size_t(i)].offset, offsets[i]) << i;
    EXPECT_EQ(f.glyphs[size_t(i)].width, i - 1) << "frame index";
  }
  EXPECT_EQ(f.glyphs[0].shift, 8) << "the added space takes the widest shift";
  EXPECT_EQ(f.glyphs[0].width, 3) << "the added space is frame n";
  EXPECT_EQ(f.first, 32);
  // last is 32 plus the four glyphs, not the highest code, which is 67 for C.
  EXPECT_EQ(f.last, 32 + 4);
  EXPECT_EQ(f.lineHeight, 8);
  EXPECT_EQ(f.sprite, 0);
}

TEST_F(SpriteFonts, SpaceInTextEmptyTextAndFixedWidth) {
  Load(false);
  CFontBV spaced;
  // The space stands second in the text, so it takes frame 1, which is 5 pixels wide, and no
  // further space is added. It is still sorted to the front.
  spaced.InitFromSprite(0, "A C", 1, 0);
  ASSERT_EQ(codes(&spaced), " AC");
  EXPECT_EQ(spaced.glyphs[0].shift, 5) << "the text's own space keeps frame 1's metrics";
  CFontBV empty;
  empty.InitFromSprite(0, "", 1, 0);
  ASSERT_EQ(codes(&empty), " ");
  // With no glyph to take a widest shift from, the added space is left with -999. Text code has to
  // cope with that value.
  EXPECT_EQ(empty.glyphs[0].shift, -999);
  CFontBV fixed;
  fixed.InitFromSprite(0, "ABCD", 0, 2);  // more codes than frames: three glyphs and a space
  ASSERT_EQ(codes(&fixed), " ABC");
  // Fixed width ignores the frames' boxes: the shift is the sprite's width of 8 plus the
  // separation of 2, and the offset is 0. The added space follows the same rule.
  for (const FontGlyph& g : fixed.glyphs) {
    EXPECT_EQ(g.shift, 8 + 2);
    EXPECT_EQ(g.offset, 0);
  }
  EXPECT_EQ(fixed.last, 32 + 4);
  CFontBV missing;
  // Sprite 5 does not exist, since Load adds one sprite. The font stays empty and does not keep
  // the bad index.
  missing.InitFromSprite(5, "AB", 1, 0);
  EXPECT_TRUE(missing.glyphs.empty());
  EXPECT_EQ(missing.sprite, -1);
}

TEST_F(SpriteFonts, AddSpriteReadsTheCharacterTableReplaceUsesConsecutiveCodes) {
  Load(true);
  ASSERT_EQ(Font_Count(), 1);
  // Slot 0 holds the chunk's font, so the new one is 1. Codes 32 to 34 go through the character
  // table and come out as '(', ')' and '*'.
  const int added = Font_AddSprite(0, 32, 1, 0);
  ASSERT_EQ(added, 1);
  EXPECT_EQ(codes(Font_Data(added)), " ()*");
  // Replacing skips the character table and gives the codes 32, 33 and 34. The first of them is
  // already a space, so none is added and three glyphs remain.
  ASSERT_TRUE(Font_ReplaceSprite(added, 0, 32, 1, 0));
  EXPECT_EQ(codes(Font_Data(added)), " !\"");
  EXPECT_STREQ(Font_GetName(added), "__newfont1");
  // Past entry 255 the codes run on from first.
  const int past = Font_AddSprite(0, 254, 1, 0);
  // The table has 256 entries, so the third frame, at 254 + 2 = 256, lies beyond it. The codes are
  // compared as ints because 256 does not fit a char.
  std::vector<int> got;
  for (const FontGlyph& g : Font_Data(past)->glyphs) got.push_back(g.code);
  EXPECT_EQ(got, (std::vector<int>{32, 254, 255, 256}));
}

TEST_F(SpriteFonts, AddSpriteWithoutFontChunkUsesFirstPlusI) {
  Load(false);
  // With no FONT chunk loaded there is no character table, so the three frames take 65, 66 and 67.
  const int f = Font_AddSprite(0, 65, 1, 0);
  EXPECT_EQ(codes(Font_Data(f)), " ABC");
}

TEST(FontTable, AddsAppendDeletesLeaveSlotsAndFindIsCaseSensitive) {
  Font_Init();
  // Sprite -1 makes fonts without glyphs, which is enough to fill slots and needs neither a device
  // nor a loaded sprite.
  for (int i = 0; i < 3; ++i) Font_AddSpriteExt(-1, "", 1, 0);
  ASSERT_EQ(Font_Count(), 3);
  const int added = Font_AddSpriteExt(-1, "x", 1, 0);
  EXPECT_EQ(added, 3);
  EXPECT_STREQ(Font_GetName(3), "__newfont3");
  EXPECT_EQ(Font_Find("__newfont3"), 3);
  EXPECT_EQ(Font_Find("__NEWFONT3"), -1);
  EXPECT_TRUE(Font_Delete(3));
  EXPECT_FALSE(Font_Exists(3));
  EXPECT_FALSE(Font_Delete(3));
  EXPECT_STREQ(Font_GetName(3), "<undefined>");
  EXPECT_EQ(Font_Find("__newfont3"), -1);
  EXPECT_EQ(Font_Data(3), nullptr);
  // The slot freed at 3 is not reused: a new font goes to the end, so an index held by a game
  // never comes to mean another font through an add.
  EXPECT_EQ(Font_AddSpriteExt(-1, "", 1, 0), 4);
  // The table now has slots 0 to 4. Replacing can refill the hole at 3 but cannot extend the table
  // to 5.
  EXPECT_FALSE(Font_ReplaceSpriteExt(5, -1, "", 1, 0));
  EXPECT_TRUE(Font_ReplaceSpriteExt(3, -1, "", 1, 0)) << "an empty slot inside the table is replaced";
  EXPECT_TRUE(Font_Exists(3));
  EXPECT_FALSE(Font_Exists(-1));
  EXPECT_STREQ(Font_GetName(99), "<undefined>");
  Font_Init();
}

TEST(FontTable, ChunkTooShortForItsCharacterTableIsRefused) {
  // The chunk's data starts at offset 8, after eight bytes of filler. It holds a 4-byte count and
  // then the character table, 256 entries of 2 bytes each.
  std::vector<uint8_t> image(8, 0);
  put32(image, 0);               // count 0
  image.resize(8 + 100, 0);      // a 100-byte chunk: no room for 512 bytes
  EXPECT_FALSE(Font_Load({image.data(), image.size()}, 8, 100));
  image.resize(8 + 4 + 512, 0);  // now it fits
  EXPECT_TRUE(Font_Load({image.data(), image.size()}, 8, 4 + 512));
  EXPECT_EQ(Font_Count(), 0);
  Font_Init();
}

class StreamFonts : public ::testing::Test {
 protected:
  // The script writes its streams into dir_ before each test. A non-zero exit status stops the
  // test here, before any read could fail for want of a file.
  void SetUp() override {
    const std::string script = std::string(QB_SOURCE_DIR) + "/tests/graphics/make_font_stream.py";
    ASSERT_EQ(Shell("/usr/bin/python3 '" + script + "' '" + dir_.Path() + "'"), 0)
        << "python3 (Debian package python3) could not write the streams";
  }
  // The bytes live in a local vector and the stream is marked as borrowing them, so the vector
  // alone frees them. The tests look at the font after this returns, so it must hold its own
  // copies.
  bool Read(const char* name, CFontBV* f) {
    std::vector<uint8_t> bytes = ReadFile(dir_.File(name));
    ByteStream s;
    s.InitOverMemory(bytes.data(), uint32_t(bytes.size()));
    s.borrowed = true;
    return f->LoadFromStream(s);
  }
  TempDir dir_;
};

TEST_F(StreamFonts, Versions540And800ReadAlikeOthersAreRefused) {
  for (const char* name : {"v540.bin", "v800.bin"}) {
    SCOPED_TRACE(name);
    CFontBV f;
    ASSERT_TRUE(Read(name, &f));
    EXPECT_EQ(f.name, "Stream Sans");
    EXPECT_EQ(f.size, 13);
    EXPECT_TRUE(f.GetBold());
    EXPECT_EQ(f.first, 32);
    EXPECT_EQ(f.charset, 1);
    EXPECT_EQ(f.antialias, 2);
    EXPECT_EQ(f.last, 200);
    ASSERT_EQ(f.glyphs.size(), 256u);
    // Glyph 77 is far enough in to show a wrong stride. Its values are x 13, y 4, height 3 + 2 = 5
    // and offset 2.
    const FontGlyph& g = f.glyphs[77];
    EXPECT_EQ(g.code, 77);
    EXPECT_EQ(g.x, 77 % 16);
    EXPECT_EQ(g.y, 77 / 16);
    EXPECT_EQ(g.height, 3 + 77 % 5);
    EXPECT_EQ(g.offset, 77 % 3);
    // Heights run from 3 to 3 + 4, so the tallest glyph gives 7.
    EXPECT_EQ(f.lineHeight, 7);
    EXPECT_EQ(f.mapWidth, 5);
    EXPECT_EQ(f.mapHeight, 3);
    std::vector<uint8_t> want;
    for (int i = 0; i < 15; ++i) want.push_back(uint8_t(10 * i));
    EXPECT_EQ(f.coverageMap, want);
  }
  // A refused stream must leave nothing half read. The good streams carry size 13, so finding 12
  // shows that the font was put back to its defaults.
  for (const char* name : {"v700.bin", "short800.bin", "wrap540.bin"}) {
    SCOPED_TRACE(name);
    CFontBV f;
    EXPECT_FALSE(Read(name, &f));
    EXPECT_TRUE(f.glyphs.empty());
    EXPECT_TRUE(f.coverageMap.empty());
    EXPECT_EQ(f.size, 12) << "the font stays reset";
  }
}

TEST_F(StreamFonts, CoverageMapBecomesWhiteTextureWithCoverageAlpha) {
  CFontBV f;
  ASSERT_TRUE(Read("v800.bin", &f));
  f.RecreateTexture();
  ASSERT_GE(f.texture, 0);
  const Texture* t = GR_Texture_Get(f.texture);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->cpu, nullptr);
  // Rows are stepped by the texture's own width, not by the map's 5. Pixel (2, 1) has coverage 10
  // * 7 = 70 and so must read 0x46FFFFFF.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(t->cpu[size_t(y) * size_t(t->width) + size_t(x)], uint32_t(10 * (y * 5 + x)) << 24 | 0xFFFFFFu);
  EXPECT_EQ(f.GetTexture(), f.texture);
  f.ReleaseTexture();
  EXPECT_EQ(f.texture, -1);
}

TEST(RunnerFonts, DebugAndBuiltinFontsCarryTheirTables) {
  CFontBV debug;
  // The 7 is just a texture number that must turn up in the page entry, so this half runs without
  // a device. Codes 32 to 136 make the 105 glyphs.
  debug.InitDebug(7);
  EXPECT_EQ(debug.name, "debug");
  EXPECT_EQ(debug.glyphs.size(), 105u);
  EXPECT_EQ(debug.first, 32);
  EXPECT_EQ(debug.last, 136);
  EXPECT_EQ(debug.antialias, 3);
  EXPECT_FLOAT_EQ(debug.inset, 0.5f);
  ASSERT_NE(debug.pageEntry, nullptr);
  EXPECT_EQ(debug.pageEntry->sourceWidth, 256);
  EXPECT_EQ(debug.pageEntry->boundingHeight, 128);
  EXPECT_EQ(debug.pageEntry->texture, 7);
  for (const FontGlyph& g : debug.glyphs) EXPECT_EQ(g.shift, g.width);

  std::string why;
  // The skip comes halfway through because the built-in font's image has to become a texture; the
  // checks above have already counted.
  if (!GraphicsCore_EnsureDevice(&why)) GTEST_SKIP() << why;
  CFontBV builtin;
  builtin.InitBuiltin();
  EXPECT_EQ(builtin.name, "Roboto Mono");
  EXPECT_EQ(builtin.size, 11);
  EXPECT_EQ(builtin.glyphs.size(), 96u);
  EXPECT_EQ(builtin.first, 32);
  EXPECT_EQ(builtin.charset, 1);
  EXPECT_EQ(builtin.antialias, 2);
  EXPECT_EQ(builtin.last, 127);
  ASSERT_NE(builtin.pageEntry, nullptr);
  const TextureEntry* e = GR_Texture_Entry(builtin.pageEntry->texture);
  ASSERT_NE(e, nullptr) << "the PNG made a texture";
  EXPECT_EQ(builtin.pageEntry->sourceWidth, e->width);
  EXPECT_EQ(builtin.mapHeight, e->height);
  // Every glyph lies on the image.
  for (const FontGlyph& g : builtin.glyphs) {
    // A glyph box beyond the image would sample outside the font's picture.
    EXPECT_LE(g.x + g.width, e->width) << g.code;
    EXPECT_LE(g.y + g.height, e->height) << g.code;
  }
  EXPECT_EQ(builtin.GetTexture(), GR_PageEntry_Handle(builtin.pageEntry));
}

// ---- TrueType fonts -------------------------------------------------------

struct OracleGlyph {
  // width and height are the metrics expected in the glyph table, while columns and rows are the
  // size of the rendered bitmap. top is the cell row where the bitmap starts and is negative when
  // it begins above the cell. coverage holds columns * rows bytes, row by row.
  int width, height, shift, offset, top, columns, rows;
  std::vector<uint8_t> coverage;
};
struct Oracle {
  int lineHeight = 0, maxAdvance = 0, ascender = 0, above = 0;
  std::map<int, OracleGlyph> glyphs;
};

// python3-freetype's rendering of `codes` at `size` points.
Oracle runOracle(int size, const char* mode, const std::vector<int>& codes) {
  std::string command = "/usr/bin/python3 '" + std::string(QB_SOURCE_DIR) + "/tests/graphics/freetype_oracle.py' '" +
                        kDejaVu + "' " + std::to_string(size) + " " + mode;
  for (int c : codes) command += " " + std::to_string(c);
  std::string out;
  const int status = Shell(command, &out);
  Oracle o;
  if (status != 0) {
    // A function that returns a value cannot use ASSERT, so the failure is recorded and an empty
    // result goes back. Callers find no glyphs in it.
    ADD_FAILURE() << out << "(the oracle needs the Debian packages python3-freetype and fonts-dejavu-core)";
    return o;
  }
  std::istringstream in(out);
  // The first word decides how the rest of the line is read: "face" brings the four face numbers,
  // and any other word a glyph.
  for (std::string kind; in >> kind;) {
    if (kind == "face") {
      in >> o.lineHeight >> o.maxAdvance >> o.ascender >> o.above;
      continue;
    }
    int code;
    OracleGlyph g;
    std::string hex;
    in >> code >> g.width >> g.height >> g.shift >> g.offset >> g.top >> g.columns >> g.rows >> hex;
    // A glyph without a bitmap is written as "-", because an empty field would make the next read
    // take a word from the following line. Otherwise two digits make a byte: "ff80" gives 255 and
    // 128.
    for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
      g.coverage.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    o.glyphs[code] = g;
  }
  return o;
}

// The frame number the cache sees. It lives outside the tests so that the hook lambda can read it
// without a capture.
int64_t s_frame = 1;

class TrueTypeFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!GraphicsCore_EnsureDevice(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(gtest_util::FileExists(kDejaVu)) << "install the Debian package fonts-dejavu-core";
    s_frame = 1;
    g_FontHooks.frameCounter = [] { return s_frame; };
    // With this hook unset the font renders antialiased, which is why the later tests compare with
    // the "gray" oracle.
    g_FontHooks.addAntialias = nullptr;
    g_FontHooks.dynamicTextureSize = nullptr;
    LoadSave_SetGameFilePath(kDejaVuGame);
  }
  void TearDown() override {
    g_FontHooks = FontHooks{};
    LoadSave_SetSavePrefix(nullptr);
    LoadSave_SetGameFilePath("game.win");  // the current directory again
  }

  // The cell of glyph `g` against the oracle: white everywhere, alpha the
  // coverage placed at row `top` and column 0, clipped to the cell, 0 elsewhere.
  void ExpectCell(const CFontBV& f, const FontGlyph& g, const OracleGlyph& o) {
    const FontGlyphCache& c = *f.cache;
    const Texture* t = c.texture;
    int bad = 0;
    for (int y = 0; y < c.cellHeight; ++y)
      for (int x = 0; x < c.cellWidth; ++x) {
        // Row of the bitmap shown at cell row y. With a top of -2, cell row 0 shows bitmap row 2,
        // so the first two rows are lost.
        const int r = y - o.top;
        const uint32_t alpha = r >= 0 && r < o.rows && x < o.columns ? o.coverage[size_t(r * o.columns + x)] : 0;
        const uint32_t got = t->cpu[size_t(g.y + y) * size_t(t->width) + size_t(g.x + x)];
        // bad is counted up on mismatches alone, so each glyph reports at most five pixels.
        if (got != (alpha << 24 | 0xFFFFFFu) && bad++ < 5)
          ADD_FAILURE() << "glyph " << g.code << " cell pixel " << x << "," << y << ": got " << std::hex << got
                        << " want alpha " << std::dec << alpha;
      }
  }
};

// 471 reaches two rows above the ascender: its top rows are clipped.
const std::vector<int> kCodes = {'A', 'g', 'j', '|', 0xC9, 506, 471, '@'};

TEST_F(TrueTypeFonts, GlyphMetricsAndCellsMatchFreeTypesRendering) {
  for (const char* mode : {"gray", "mono"}) {
    SCOPED_TRACE(mode);
    g_FontHooks.addAntialias = std::string(mode) == "gray" ? [] { return true; } : [] { return false; };
    const Oracle o = runOracle(12, mode, kCodes);
    ASSERT_FALSE(o.glyphs.empty());
    CFontBV f;
    // The range 32 to 127 does not limit the glyph table: 0xC9, 506 and 471 are looked up below
    // and must be found. It affects how many cells the cache gets.
    f.InitFreeType(kDejaVuName, 12, false, false, 32, 127);
    ASSERT_FALSE(f.glyphs.empty());
    EXPECT_EQ(f.antialias, std::string(mode) == "gray" ? 3 : 0);
    EXPECT_EQ(f.lineHeight, o.lineHeight);
    ASSERT_TRUE(f.cache);
    // A cell is as wide as the widest advance and as tall as a line, so any glyph can use any
    // cell.
    EXPECT_EQ(f.cache->cellWidth, o.maxAdvance);
    EXPECT_EQ(f.cache->cellHeight, o.lineHeight);
    EXPECT_EQ(f.texture, f.cache->textureId);
    for (int code : kCodes) {
      SCOPED_TRACE(code);
      const OracleGlyph& want = o.glyphs.at(code);
      const FontGlyph* g = f.FindGlyph(code);
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(g->width, want.width);
      EXPECT_EQ(g->height, want.height);
      EXPECT_EQ(g->shift, want.shift);
      EXPECT_EQ(g->offset, want.offset);
      ASSERT_NE(g->x, -1) << "a drawn glyph has a cell";
      ExpectCell(f, *g, want);
    }
  }
}

TEST_F(TrueTypeFonts, GlyphTableHasTwoSpacesAndNoCodesAbove16Bits) {
  const Oracle o = runOracle(12, "gray", {' '});
  ASSERT_GT(o.above, 0) << "DejaVu Sans maps characters above 0xFFFF";
  CFontBV f;
  f.InitFreeType(kDejaVuName, 12, false, false, 0, 0);
  std::multiset<int> seen;
  for (size_t i = 0; i < f.glyphs.size(); ++i) {
    // A multiset keeps duplicates, so the two entries for 32 can be counted and a repeated code
    // elsewhere is caught.
    seen.insert(f.glyphs[i].code);
    if (i > 0) {
      EXPECT_LE(f.glyphs[i - 1].code, f.glyphs[i].code) << "sorted";
    }
  }
  EXPECT_EQ(seen.count(32), 2u) << "the synthetic space and the map's own";
  for (int code : seen) {
    if (code == 32) continue;
    ASSERT_EQ(seen.count(code), 1u) << "code " << code << " collides";
  }
  for (const FontGlyph& g : f.glyphs) {
    if (g.code != 32) continue;
    EXPECT_EQ(g.shift, o.glyphs.at(' ').shift);
  }
  // first 0, last 0: the cache is sized for every glyph.
  const int t = f.lineHeight + 4, u = o.maxAdvance + 4, n = int(f.glyphs.size());
  // The side starts at 1024 and is halved while the texture has room for more than four times the
  // glyphs. With t * u = 400 and n = 96, 1024 gives 2621 and 512 gives 655, both above 384, and
  // 256 gives 163 and stays. The 64-bit casts keep the area from overflowing.
  int side = 1024;
  while (int64_t(side) * side / (t * u) > 4 * int64_t(n)) side /= 2;
  EXPECT_EQ(f.cache->textureWidth, side);
  // Four pixels are kept free per direction and cells are two apart. A side of 64 with cells 16
  // wide and 15 high gives 60 / 17 = 3 rows of 60 / 18 = 3 cells, nine in all.
  const int fit = ((side - 4) / (f.cache->cellHeight + 2)) * ((side - 4) / (f.cache->cellWidth + 2));
  EXPECT_EQ(f.cache->cellCount, std::min(n, fit));
  CFontBV narrow;
  narrow.InitFreeType(kDejaVuName, 12, false, false, 32, 127);
  EXPECT_LE(narrow.cache->cellCount, 96);
}

TEST_F(TrueTypeFonts, FewCellsAreReusedOldestFirstFlushingOnlyForThisFramesCell) {
  // A 64-pixel texture holds few 12-point cells.
  g_FontHooks.dynamicTextureSize = [] { return int32_t(64); };
  CFontBV f;
  f.InitFreeType(kDejaVuName, 12, false, false, 32, 127);
  ASSERT_TRUE(f.cache);
  const int cells = f.cache->cellCount;
  // Two cells are needed so that A and B hold one each. Fewer than 20 keeps the letters from 'A'
  // on clear of 'a', which must not be cached yet.
  ASSERT_GE(cells, 2);
  ASSERT_LT(cells, 20);
  // Frame 1: every cell filled, A first; then A is used again.
  for (int i = 0; i < cells; ++i) ASSERT_NE(f.FindGlyph('A' + i)->x, -1);
  const FontGlyph* a = f.FindGlyph('A');
  // The place is copied because a points into the glyph table, and its x turns to -1 once the cell
  // is taken.
  const int ax = a->x, ay = a->y;
  // Frame 2 with vertices queued: 'a' takes the cell filled longest ago
  // (A's, used a moment ago); that cell was last used in frame 1, so the
  // queued vertices stay.
  s_frame = 2;
  Texture* white = GR_D3D_CreateTexture(1, 1, 1, 0, 6);
  // Three vertices wait in the batch, so the pending count tells whether a flush happened.
  ASSERT_NE(AllocVerts(PR_TRIANGLELIST, white, VF_TEX_COLOUR_POS, 3), nullptr);
  const FontGlyph* fresh = f.FindGlyph('a');
  EXPECT_EQ(fresh->x, ax);
  EXPECT_EQ(fresh->y, ay);
  EXPECT_EQ(a->x, -1) << "A lost its cell";
  EXPECT_EQ(GR_D3D_GetBatchRingInfo().pendingCount, 3) << "no flush for a cell of an earlier frame";
  // B is used in frame 2; its cell is the next to go, so taking it flushes.
  const FontGlyph* b = f.FindGlyph('B');
  ASSERT_NE(b->x, -1);
  // Checks that the reused cell shows 'a' with nothing left of A. The oracle is a temporary that
  // lives until this call ends.
  ExpectCell(f, *fresh, runOracle(12, "gray", {'a'}).glyphs.at('a'));
  f.FindGlyph('b');
  EXPECT_EQ(b->x, -1);
  EXPECT_NE(GR_D3D_GetBatchRingInfo().pendingCount, 3) << "the cell used this frame was flushed first";
  // Drops what is still queued before the texture it was queued with is freed.
  GR_D3D_ResetBatch();
  GR_D3D_FreeTexture(white);
}

TEST_F(TrueTypeFonts, RecreatedTextureIsAFreshEmptyCache) {
  CFontBV f;
  f.InitFreeType(kDejaVuName, 12, false, false, 32, 127);
  ASSERT_NE(f.FindGlyph('A')->x, -1);
  const int old = f.texture;
  f.RecreateTexture();
  ASSERT_GE(f.texture, 0);
  EXPECT_EQ(f.texture, f.cache->textureId);
  EXPECT_NE(GR_Texture_Get(f.texture), nullptr);
  // The new texture may be given the old number again, so the old one existing is wrong only when
  // the numbers differ.
  EXPECT_FALSE(GR_Texture_Exists(old) && old != f.texture) << "the old texture was released";
  EXPECT_EQ(f.glyphs[0].x, 0) << "the synthetic space keeps its place";
  const FontGlyph* a = f.FindGlyph('A');
  ASSERT_NE(a->x, -1) << "rendered again into the new texture";
  ExpectCell(f, *a, runOracle(12, "gray", {'A'}).glyphs.at('A'));
  f.ReleaseTexture();
  EXPECT_EQ(f.texture, -1);
  // The lookup still finds the glyph and its metrics; x stays -1 because there is nowhere to draw
  // it.
  EXPECT_EQ(f.FindGlyph('B')->x, -1) << "without a texture nothing is cached";
}

TEST_F(TrueTypeFonts, CacheWithoutCellsMeasuresButCachesNothing) {
  // A side of 8 leaves 4 pixels after the margin, too few for a single cell, and a side of 0
  // leaves none.
  for (int32_t side : {0, 8}) {
    SCOPED_TRACE(side);
    // Static so that the hook can read it without a capture. It is assigned separately because a
    // static's initialiser would run in the first round alone.
    static int32_t s_side;
    s_side = side;
    g_FontHooks.dynamicTextureSize = [] { return s_side; };
    CFontBV f;
    f.InitFreeType(kDejaVuName, 12, false, false, 32, 127);
    ASSERT_TRUE(f.cache);
    EXPECT_EQ(f.cache->cellCount, 0);
    const FontGlyph* g = f.FindGlyph('A');
    ASSERT_NE(g, nullptr);
    EXPECT_GT(g->shift, 0);
    EXPECT_EQ(g->x, -1);
  }
}

TEST_F(TrueTypeFonts, MissingOrBrokenFilesLeaveAFontWithoutGlyphs) {
  // The save area comes first: its junk.ttf is read, and fails to open.
  TempDir dir;
  LoadSave_SetSavePrefix(dir.Path().c_str());
  gtest_util::WriteFile(dir.File("junk.ttf"), {1, 2, 3, 4});
  struct Case {
    std::string file;
    const char* line;
  };
  for (const Case& c : {Case{"none.ttf", "FreeType :: unable to find font file none.ttf"},
                        Case{"junk.ttf", "Unable to open font file junk.ttf"}}) {
    SCOPED_TRACE(c.file);
    ConsoleCapture console;
    CFontBV f;
    // The range -3 to 400 must come out as 0 to 255 and the name must be kept, even though no face
    // was opened.
    f.InitFreeType(c.file.c_str(), 12, true, false, -3, 400);
    EXPECT_NE(console.Text().find(c.line), std::string::npos) << console.Text();
    EXPECT_TRUE(f.glyphs.empty());
    EXPECT_EQ(f.FindGlyph('A'), nullptr);
    EXPECT_EQ(f.first, 0);
    EXPECT_EQ(f.last, 255);
    EXPECT_EQ(f.name, c.file);
  }
}

TEST_F(TrueTypeFonts, FaceByStyle) {
  const std::vector<uint8_t> file = ReadFile(kDejaVu);
  // The last argument is the style, 0 for regular and 1 for italic. The answer is the face's
  // index, or -1 when no face has that style or the bytes are not a font.
  EXPECT_EQ(Font_FindFaceByStyle(file.data(), file.size(), 0), 0);
  EXPECT_EQ(Font_FindFaceByStyle(file.data(), file.size(), 1), -1) << "no italic face in DejaVu Sans";
  const uint8_t junk[] = {1, 2, 3};
  EXPECT_EQ(Font_FindFaceByStyle(junk, sizeof junk, 0), -1);
}

}  // namespace
