// Text layout: the line splitter's lines for each break and wrap rule, the
// hash rule of both data formats, the corner ids of glyph quads, the default
// font of each format and the state reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/embedded_images.h"
#include "base/file_system.h"
#include "gamepack/fonts.h"
#include "gamepack/game_builder.h"
#include "gamepack/texture_pages.h"
#include "graphics/draw_quad.h"
#include "graphics/font.h"
#include "graphics/font_table.h"
#include "graphics/graphics_start.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/primitives.h"
#include "graphics/text.h"
#include "graphics/texture_page.h"
#include "graphics_core_fixture.h"
#include "render/render_hooks.h"
#include "render/vertex_batch.h"
#include "../support/oracle.h"

namespace {

// Glyphs A-E, '#' and the space: shift = 2 + code % 5 (A 2, B 3, C 4, D 5,
// E 6, '#' 2, space 4), each 3 x 5 on a white page.
class TextTest : public ::testing::Test {
 protected:
  // Builds a one-font game in memory, loads it whole, then hands the FONT chunk to Font_Load by
  // its offset inside the image, so every test starts with font 0 as the current font.
  void SetUp() override {
    std::string why;
    REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
    Font_Init();
    gamepack::GameBuilder game;
    game.Extension<gamepack::TexturePages>().AddPngPage(32, 8, std::vector<uint8_t>(32 * 8 * 4, 255));
    gamepack::FontAsset f;
    f.name = "fnt";
    f.typeface = "Face";
    f.entry = gamepack::PageEntryFields{0, 0, 32, 8, 0, 0, 32, 8, 32, 8, 0};
    // A glyph's x on the page is (code % 8) * 4, so 'A' (65) sits at 4 and 'E' (69) at 20. '#' and
    // 'C' both land on 12, which does no harm because every texel of the page is white.
    for (int code : {' ', '#', 'A', 'B', 'C', 'D', 'E'})
      f.glyphs.push_back({uint16_t(code), int16_t((code % 8) * 4), 0, 3, 5, int16_t(2 + code % 5), 0, {}});
    game.Extension<gamepack::Fonts>().Add(f);
    BuildGame(game, &game_);
    ASSERT_TRUE(game_.Load());
    uint32_t length = 0;
    uint8_t* font = game_.Chunk("FONT", &length);
    ASSERT_NE(font, nullptr);
    ASSERT_TRUE(Font_Load({game_.image.data(), game_.image.size()}, size_t(font - game_.image.data()), length));
    GR_Text_SetFont(0);
  }
  // The layer-format flags, the corner-id switch and the image hook are globals, so a value left
  // on would change the next test. The game data image is dropped last because its bytes belong to
  // game_, which dies with the fixture.
  void TearDown() override {
    Text_SetLayerFormat(false);
    g_GraphicsHooks.layerFormat = false;
    g_GR_CornerIds = false;
    GR_Text_Reset();
    g_RenderHooks.embeddedImagesContains = nullptr;
    Font_Init();
    GR_SetGameDataImage(nullptr, 0);
  }
  // Splits text with the current font and returns the lines as plain strings. GR_Text_CurrentFont
  // is called for its effect on the current font; its result is not used.
  static std::vector<std::string> Lines(const char* text, int wrap) {
    GR_Text_CurrentFont();
    TextLineList list;
    GR_Text_SplitLines(text, wrap, &list);
    std::vector<std::string> out;
    for (const uint16_t* line : list.lines) {
      std::string s;
      // Lines are 16-bit codes ended by a zero. Narrowing to char loses nothing here, as the cases
      // use ASCII only.
      for (; *line != 0; ++line) s += char(*line);
      out.push_back(s);
    }
    return out;
  }
  LoadedGame game_;
};

TEST_F(TextTest, SplitterBreaksAndWraps) {
  struct Case {
    const char* name;
    const char* text;
    int wrap;
    bool layerFormat;
    std::vector<std::string> lines;
  };
  // A wrap of -1 means no width. With the fixture's shifts "AB C" measures 2 + 3 + 4 + 4 = 13, so
  // it fits a width of 13 and splits at 12. "  AB" fits 5 because only A and B are counted, 2 + 3.
  const Case cases[] = {
      {"CR LF is one break", "A\r\nB", -1, true, {"A", "B"}},
      {"LF CR is one break", "A\n\rB", -1, true, {"A", "B"}},
      {"two line feeds give an empty line", "A\n\nB", -1, true, {"A", "", "B"}},
      {"a carriage return breaks without a width", "A\rB", -1, true, {"A", "B"}},
      {"and is a character with one", "A\rB", 100, true, {"A\rB"}},
      {"a line feed still breaks when wrapping", "AB\nC", 100, true, {"AB", "C"}},
      {"two words wider than the width split at the space", "AB CD", 10, true, {"AB", "CD"}},
      {"spaces before the break are cut, those after it start the next line", "AB   CD", 10, true, {"AB", " CD"}},
      {"an exact fit keeps the character", "AB C", 13, true, {"AB C"}},
      {"one pixel less moves it on", "AB C", 12, true, {"AB", "C"}},
      {"one word wider than the width stays whole", "ABCD E", 6, true, {"ABCD", "E"}},
      {"a width below the first glyph gives no lines", "AB", 1, true, {}},
      {"nor from the first line whose first glyph does not fit", "A D A", 3, true, {"A"}},
      {"leading spaces stay but are not measured", "  AB", 5, true, {"  AB"}},
      {"an empty text has no lines", "", -1, true, {}},
      {"a hash is a character in the layer format", "A#B", -1, true, {"A#B"}},
      {"and a line break in legacy data", "A#B", -1, false, {"A", "B"}},
      {"where a backslash keeps it", "A\\#B", -1, false, {"A#B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Text_SetLayerFormat(c.layerFormat);
    EXPECT_EQ(Lines(c.text, c.wrap), c.lines);
  }
}

// A value out of range is not ignored: it sets 0. That is why a valid nonzero alignment goes in
// first, or a setter that kept the old value would pass too.
TEST_F(TextTest, SettersAcceptOnlyTheirRangesAndResetRestoresTheStart) {
  for (int bad : {-1, 3, 1000}) {
    GR_Text_SetHAlign(2);
    GR_Text_SetHAlign(bad);
    EXPECT_EQ(GR_Text_GetHAlign(), 0) << bad;
    GR_Text_SetVAlign(1);
    GR_Text_SetVAlign(bad);
    EXPECT_EQ(GR_Text_GetVAlign(), 0) << bad;
  }
  // Only font 0 is loaded, so 7 names nothing and the current font becomes -1.
  GR_Text_SetFont(7);
  EXPECT_EQ(GR_Text_GetFont(), -1);
  GR_Text_SetFont(0);
  GR_Text_SetHAlign(1);
  GR_SetColour(0x123456);
  GR_SetAlpha(0.25f);
  GR_Text_ResetState();
  EXPECT_EQ(GR_Text_GetFont(), -1);
  EXPECT_EQ(GR_Text_GetHAlign(), 0);
  // The mask leaves the top byte out of the comparison; alpha is checked on its own below.
  EXPECT_EQ(GR_GetColour() & 0xFFFFFF, 0u);
  EXPECT_EQ(GR_GetAlpha(), 1.0f);
}

TEST_F(TextTest, DefaultFontIsTheBuiltinOneInLayerDataAndTheDebugFontOtherwise) {
  // As the runner does: the debug image's pixels belong to the image table.
  EmbeddedImages_Set(EmbeddedImages_BuiltinTable());
  g_RenderHooks.embeddedImagesContains = EmbeddedImages_Contains;
  // With font 0 gone, GR_Text_CurrentFont has to fall back to a default font.
  Font_Delete(0);
  g_GraphicsHooks.layerFormat = false;
  CFontBV* debug = GR_Text_CurrentFont();
  EXPECT_STREQ(debug->GetName(), "debug");
  ASSERT_NE(debug->pageEntry, nullptr);
  // The id is copied now because the font and its page entry may not be read after the reset.
  const int texture = debug->pageEntry->texture;
  EXPECT_TRUE(GR_Texture_Exists(texture));
  // The debug font takes 8 pixels for each of these characters; the fixture's font would give 2 +
  // 3 = 5.
  EXPECT_EQ(GR_Text_Width("AB", 0, -1), 16);
  // Drops the default font, so that the next request chooses again under the changed format flag.
  GR_Text_Reset();
  EXPECT_FALSE(GR_Texture_Exists(texture)) << "the debug image's texture outlives the default font";
  g_GraphicsHooks.layerFormat = true;
  EXPECT_STRNE(GR_Text_CurrentFont()->GetName(), "debug");
}

TEST_F(TextTest, GlyphQuadsCarryCornerIds) {
  g_GR_CornerIds = true;
  Start_Frame();
  const int id = Font_Data(0)->pageEntry->texture;
  for (bool transformed : {false, true}) {
    SCOPED_TRACE(transformed ? "transformed" : "plain");
    // The glyph's vertices land where a request of the same kind made just before would.
    auto* v = static_cast<Vertex_TexColourPos*>(AllocVerts(PR_TRIANGLELIST, GR_Texture_Get(id), VF_TEX_COLOUR_POS, 6));
    GR_D3D_GiveBackVertices(6);
    if (transformed) {
      GR_Text_DrawTransformed(4, 4, "A", -1, -1, 1, 1, 30);
    } else {
      GR_Text_Draw(4, 4, "A", -1, -1);
    }
    ASSERT_NE(v, nullptr);
    // Bits 0 and 16 of the colour tell the four corners apart. The quad is two triangles, so the
    // corners 0 and 0x010000 each appear twice.
    const uint32_t want[6] = {0, 1, 0x010000, 0x010000, 0x010001, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i].colour & 0x010001u, want[i]) << "vertex " << i;
    EXPECT_EQ(v[0].colour >> 24, 255u);
  }
  // The vertices are read before the frame ends, while v still points at this batch's data.
  End_Frame(false);
}

}  // namespace
