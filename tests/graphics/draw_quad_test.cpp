// Textured quads drawn through the real renderer and compared pixel for
// pixel with ImageMagick compositions of the same page image (point
// sampling at integer positions).
#include <cmath>
#include <functional>

#include "base/mem_alloc.h"
#include "gamepack/game_builder.h"
#include "gamepack/texture_pages.h"
#include "graphics/draw_quad.h"
#include "graphics/draw_settings.h"
#include "graphics/graphics_start.h"
#include "graphics/texture_page.h"
#include "graphics_core_fixture.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "../support/oracle.h"

namespace {

constexpr int kPage = 16;

uint32_t pagePixel(int x, int y) {
  return uint32_t(x * 16 + 8) | uint32_t(y * 16 + 8) << 8 | uint32_t((x * 7 + y * 3) % 16 * 16) << 16 | 0xFF000000u;
}

class DrawQuadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
    dir_ = ScratchDir();
    std::vector<uint8_t> rgba(kPage * kPage * 4);
    for (int y = 0; y < kPage; ++y)
      for (int x = 0; x < kPage; ++x) {
        const uint32_t p = pagePixel(x, y);
        std::memcpy(&rgba[size_t(y * kPage + x) * 4], &p, 4);
      }
    gamepack::GameBuilder game;
    auto& pages = game.Extension<gamepack::TexturePages>();
    pages.AddPngPage(kPage, kPage, rgba);
    // A cropped frame: page rectangle (2, 3, 6 x 5) at (1, 2) inside a 10 x 10 frame.
    pages.AddEntry({2, 3, 6, 5, 1, 2, 6, 5, 10, 10, 0});
    // The whole page as one frame.
    pages.AddEntry({0, 0, kPage, kPage, 0, 0, kPage, kPage, kPage, kPage, 0});
    BuildGame(game, &game_);
    ASSERT_TRUE(game_.Load());
    uint32_t length;
    uint8_t* tpag = game_.Chunk("TPAG", &length);
    uint32_t first, second;
    std::memcpy(&first, tpag + 4, 4);
    std::memcpy(&second, tpag + 8, 4);
    crop_ = GR_PageEntryAt(first);
    whole_ = GR_PageEntryAt(second);
    ASSERT_NE(crop_, nullptr);
    ASSERT_NE(whole_, nullptr);
    pageFile_ = dir_ + "/page.png";
    std::vector<uint32_t> px(kPage * kPage);
    for (int i = 0; i < kPage * kPage; ++i) px[size_t(i)] = pagePixel(i % kPage, i / kPage);
    WritePixelsPNG(pageFile_, kPage, kPage, px.data());
  }

  // Draws on a black screen, reads it back and writes it as a PNG.
  std::string DrawToFile(const std::string& name, const std::function<void()>& draw) {
    Start_Frame();
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    draw();
    FlushBatch();
    uint32_t* pixels = GR_D3D_ReadScreen(0, 0, 0, 0, 64, 64);
    End_Frame(false);
    const std::string path = dir_ + "/" + name + ".png";
    if (pixels != nullptr) {
      WritePixelsPNG(path, 64, 64, pixels);
      MemFree(pixels);
    }
    return path;
  }

  // The expected image: ImageMagick arguments that make a 64 x 64 picture.
  std::string Expected(const std::string& name, const std::string& args) {
    const std::string path = dir_ + "/" + name + "_expected.png";
    EXPECT_TRUE(RunCommand("convert " + args + " '" + path + "'")) << args;
    return path;
  }

  std::string Over(const std::string& layer, int x, int y) {
    return "-size 64x64 xc:black \\( '" + pageFile_ + "' " + layer + " \\) -geometry +" + std::to_string(x) + "+" +
           std::to_string(y) + " -composite";
  }

  // The page composited at every multiple of its size from (x0, y0) across
  // the screen, in one row only unless `rows`.
  std::string Tiled(int x0, int y0, bool rows) {
    std::string args = "-size 64x64 xc:black";
    for (int y = y0; y < (rows ? 64 : y0 + 1); y += kPage) {
      for (int x = x0; x < 64; x += kPage) {
        char at[32];
        std::snprintf(at, sizeof(at), "%+d%+d", x, y);
        args += " '" + pageFile_ + "' -geometry " + at + " -composite";
      }
    }
    return args;
  }

  std::string dir_, pageFile_;
  LoadedGame game_;
  TPageEntry* crop_ = nullptr;
  TPageEntry* whole_ = nullptr;
};

TEST_F(DrawQuadTest, MembersMatchImageMagickCompositions) {
  const float quarter = float(M_PI / 2);
  struct Case {
    const char* name;
    std::function<void()> draw;
    std::string expected;
  };
  const std::string crop = "-crop 6x5+2+3 +repage";
  const Case cases[] = {
      {"tpe_draw", [&] { GR_TPE_Draw(crop_, 0, 0, 20, 10, 1, 1, 0, 0xFFFFFF, 1); }, Over(crop, 21, 12)},
      {"tpe_draw_origin_scaled", [&] { GR_TPE_Draw(crop_, 3, 1, 20, 10, 2, 3, 0, 0xFFFFFF, 1); },
       Over(crop + " -scale 200%x300%", 20 - 4, 10 + 3)},
      // Counter-clockwise on screen: a page column becomes a screen row, read upwards.
      {"tpe_draw_rotated", [&] { GR_TPE_Draw(crop_, 0, 0, 32, 32, 1, 1, quarter, 0xFFFFFF, 1); },
       Over(crop + " -rotate -90", 34, 25)},
      {"texture_draw_whole_page", [&] { GR_Texture_Draw(crop_->texture, 0, 0, 10, 30, 1, 1, 0, 0xFFFFFF, 1); },
       Over("", 10, 30)},
      // Frame rectangle (3, 3, 4 x 3) is page rectangle (4, 4, 4 x 3).
      {"tpe_draw_part", [&] { GR_TPE_DrawPart(crop_, 3, 3, 4, 3, 5, 40, 1, 1, 0, 0xFFFFFF, 1); },
       Over("-crop 4x3+4+4 +repage", 5, 40)},
      // Clipped on the left and top by the crop offsets: (0, 0, 5 x 4) keeps (1, 2)-(5, 4) of the frame.
      {"tpe_draw_part_clipped", [&] { GR_TPE_DrawPart(crop_, 0, 0, 5, 4, 30, 40, 1, 1, 0, 0xFFFFFF, 1); },
       Over("-crop 4x2+2+3 +repage", 31, 42)},
      {"tpe_draw_general",
       [&] { GR_TPE_DrawGeneral(crop_, 3, 3, 4, 3, 50, 2, 2, 2, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1); },
       Over("-crop 4x3+4+4 +repage -scale 200%", 50, 2)},
      {"texture_draw_part", [&] { GR_Texture_DrawPart(crop_->texture, 8, 1, 5, 7, 40, 20, 1, 1, 0, 0xFFFFFF, 1); },
       Over("-crop 5x7+8+1 +repage", 40, 20)},
      // Tiles start at x - A = -11 and y - C = -13, and cover the view.
      {"tpe_draw_tiled", [&] { GR_TPE_DrawTiled(whole_, 0, 0, 5, 3, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1); },
       Tiled(-11, -13, true)},
      {"texture_draw_tiled_columns",
       [&] { GR_Texture_DrawTiled(whole_->texture, 0, 0, 70, 20, 1, 1, true, false, 0, 0, 64, 64, 0xFFFFFF, 1); },
       Tiled(-10, 20, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = DrawToFile(c.name, c.draw);
    const std::string want = Expected(c.name, c.expected);
    EXPECT_EQ(CompareAE(got, want), 0) << got << " against " << want;
  }
}

TEST_F(DrawQuadTest, UndrawableImagesAndDegenerateTiles) {
  EXPECT_FALSE(GR_TPE_Draw(nullptr, 0, 0, 0, 0, 1, 1, 0, 0, 1));
  EXPECT_FALSE(GR_Texture_Draw(9999, 0, 0, 0, 0, 1, 1, 0, 0, 1));
  TPageEntry stray = *crop_;
  stray.texture = 9999;
  EXPECT_FALSE(GR_TPE_DrawPart(&stray, 0, 0, 4, 4, 0, 0, 1, 1, 0, 0, 1));
  // A frame with no bounding size has no tile step: nothing is drawn.
  TPageEntry flat = *whole_;
  flat.boundingWidth = 0;
  const std::string got = DrawToFile("flat", [&] {
    EXPECT_TRUE(GR_TPE_DrawTiled(&flat, 0, 0, 5, 3, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
  });
  EXPECT_EQ(CompareAE(got, Expected("flat", "-size 64x64 xc:black")), 0);
  // A zero target width is drawn 1 pixel wide and stays 1.
  TPageEntry thin = *crop_;
  thin.targetWidth = 0;
  GR_TPE_Draw(&thin, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
  FlushBatch();
  EXPECT_EQ(thin.targetWidth, 1);
}

TEST_F(DrawQuadTest, PackedAlphaAndCornerIds) {
  EXPECT_EQ(GR_MakeColourAlpha(0x123456, 0.5f) >> 24, 127u);
  EXPECT_EQ(GR_MakeColourAlphaNearest(0x123456, 0.5f) >> 24, 128u);
  EXPECT_EQ(GR_MakeColourAlpha(0xFF123456, 2.0f), 0xFF123456u);
  EXPECT_EQ(GR_MakeColourAlpha(0x123456, -1.0f), 0x00123456u);
  EXPECT_EQ(GR_MakeColourAlpha(0x123456, NAN), 0x00123456u);
  // The top-right vertex of a quad carries bit 0 set and bit 16 clear.
  g_GR_CornerIds = true;
  Start_Frame();
  // The quad's vertices land where a request of the same kind made just before would.
  auto* v = static_cast<Vertex_TexColourPos*>(AllocVerts(PR_TRIANGLELIST, GR_Texture_Get(whole_->texture), 24, 6));
  GR_D3D_GiveBackVertices(6);
  GR_TPE_Draw(whole_, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
  g_GR_CornerIds = false;
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v[0].colour & 0x010001u, 0u);
  EXPECT_EQ(v[1].colour & 0x010001u, 1u);
  EXPECT_EQ(v[2].colour & 0x010001u, 0x010000u);
  EXPECT_EQ(v[4].colour & 0x010001u, 0x010001u);
  End_Frame(false);
}

TEST_F(DrawQuadTest, RawPagesAndTheWhiteTexture) {
  gamepack::GameBuilder game;
  const std::vector<uint32_t> pixels = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x80FFFFFFu};
  gamepack::Bytes bytes(16);
  std::memcpy(bytes.data(), pixels.data(), 16);
  game.Extension<gamepack::TexturePages>().AddRawPage(2, 2, 0, bytes);
  LoadedGame raw;
  BuildGame(game, &raw);
  ASSERT_TRUE(raw.Load());
  const int id = GR_Texture_Count() - 1;
  Texture* t = GR_Texture_Get(id);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GR_Texture_Entry(id)->width, 2);
  uint32_t* got = GR_D3D_ReadTexturePixels(t, 0, 0, 2, 2);
  ASSERT_NE(got, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], pixels[size_t(i)]) << i;
  MemFree(got);
  const int white = GR_WhiteTexture_Id();
  ASSERT_GE(white, 0);
  uint32_t* one = GR_D3D_ReadTexturePixels(GR_Texture_Get(white), 0, 0, 1, 1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one[0], 0xFFFFFFFFu);
  MemFree(one);
}

// Each blend mode's factors, checked by the pixel a half-transparent quad
// leaves on a known background.
TEST_F(DrawQuadTest, BlendModesByThePixelsTheyMake) {
  const int white = GR_WhiteTexture_Id();
  const double S[3] = {200 / 255.0, 100 / 255.0, 50 / 255.0}, D[3] = {40 / 255.0, 120 / 255.0, 220 / 255.0};
  const double a = 127 / 255.0;
  struct Mode {
    int mode;
    std::function<double(double s, double d)> blend;
  };
  const Mode modes[] = {
      {0, [&](double s, double d) { return s * a + d * (1 - a); }},
      {1, [&](double s, double d) { return s * a + d; }},
      {2, [&](double s, double d) { return s * a + d * (1 - s); }},
      {3, [&](double s, double d) { return d * (1 - s); }},
      {7, [&](double s, double d) { return s * a + d * (1 - a); }},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.mode);
    Start_Frame();
    GR_SetBlendMode(0);
    GR_Texture_DrawStretched(white, 0, 0, 8, 8, 40 | 120 << 8 | 220 << 16, 1);
    GR_SetBlendMode(m.mode);
    GR_Texture_DrawStretched(white, 0, 0, 8, 8, 200 | 100 << 8 | 50 << 16, 0.5f);
    FlushBatch();
    const uint32_t pixel = GR_ReadScreenPixel(3, 3);
    GR_SetBlendMode(0);
    End_Frame(false);
    for (int c = 0; c < 3; ++c) {
      double want = m.blend(S[c], D[c]);
      want = std::min(1.0, want) * 255;
      EXPECT_NEAR(double(pixel >> (8 * c) & 0xFF), want, 1.5) << "channel " << c;
    }
  }
}

}  // namespace
