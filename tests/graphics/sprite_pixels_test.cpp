// Sprites drawn through the graphics core onto the real renderer, read back
// and compared pixel for pixel with ImageMagick compositions of the same
// frames: frame wrapping, scale and mirroring, stretching, tiling,
// rotation, frames made at run time from images, and culling through the
// world matrix.
#include <cstring>
#include <functional>

#include "base/mem_alloc.h"
#include "gamepack/game_builder.h"
#include "gamepack/sprites.h"
#include "gamepack/texture_pages.h"
#include "graphics/graphics_start.h"
#include "graphics/sprite.h"
#include "graphics/sprite_services.h"
#include "graphics/texture_page.h"
#include "graphics_core_fixture.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/vertex_batch.h"
#include "test_util.h"
#include "../support/oracle.h"

namespace {

constexpr int kScreen = 64;
constexpr int kFrame = 8;
constexpr int kFrames = 4;

// Page pixels, red in the lowest byte, every one opaque and different.
uint32_t pagePixel(int x, int y) {
  return uint32_t(x * 8 + 4) | uint32_t(y * 24 + 12) << 8 | uint32_t((x * 5 + y * 11) % 16 * 16) << 16 |
         0xFF000000u;
}

// Frame 3 holds only the page rectangle (26, 1, 5 x 6), at (2, 1) in its
// 8 x 8 frame. Pixels outside it are 0 (transparent black), so a composite
// equals the draw whether or not blending is on.
const gamepack::PageEntryFields kEntries[kFrames] = {
    {0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0},
    {8, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0},
    {16, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0},
    {26, 1, 5, 6, 2, 1, 5, 6, 8, 8, 0},
};

std::vector<uint32_t> framePixels(int frame) {
  const gamepack::PageEntryFields& e = kEntries[frame];
  std::vector<uint32_t> px(kFrame * kFrame, 0);
  for (int y = 0; y < e.sourceHeight; ++y)
    for (int x = 0; x < e.sourceWidth; ++x)
      px[size_t((e.targetY + y) * kFrame + e.targetX + x)] = pagePixel(e.sourceX + x, e.sourceY + y);
  return px;
}

class SpritePixels : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
    Sprite_InstallGraphicsCore();
    gamepack::GameBuilder game;
    std::vector<uint8_t> rgba(kFrame * kFrames * kFrame * 4);
    for (int y = 0; y < kFrame; ++y)
      for (int x = 0; x < kFrame * kFrames; ++x) {
        const uint32_t p = pagePixel(x, y);
        std::memcpy(&rgba[size_t(y * kFrame * kFrames + x) * 4], &p, 4);
      }
    auto& pages = game.Extension<gamepack::TexturePages>();
    pages.AddPngPage(kFrame * kFrames, kFrame, rgba);
    // An entry of the pages' own before the sprite's frames: the frames'
    // entries follow it in the same TPAG chunk.
    pages.AddEntry({0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0});
    gamepack::SpriteAsset s;
    s.name = "spr_strip";
    s.width = s.height = kFrame;
    s.originX = 2;
    s.originY = 3;
    for (const auto& e : kEntries) s.frames.push_back(e);
    game.Extension<gamepack::Sprites>().Add(s);
    BuildGame(game, &game_);
    ASSERT_TRUE(game_.Load());
    ASSERT_TRUE(game_.LoadSprites());
    sprite_ = Sprite_Data(0);
    ASSERT_NE(sprite_, nullptr);
    ASSERT_EQ(sprite_->frameCount, kFrames);
    for (int f = 0; f < kFrames; ++f) {
      frameFile_[f] = dir_.File("frame" + std::to_string(f) + ".png");
      WritePixelsPNG(frameFile_[f], kFrame, kFrame, framePixels(f).data());
    }
  }

  void TearDown() override {
    Sprite_FreeAll();
    Sprite_SetGraphics(nullptr);
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    GR_D3D_SetMatrix(MATRIX_WORLD, identity);
  }

  // Draws on a black screen, reads it back and writes it as a PNG.
  std::string DrawToFile(const std::string& name, const std::function<void()>& draw) {
    const std::string path = dir_.File(name + ".png");
    DrawFrameToPNG(path, kScreen, draw);
    return path;
  }

  std::string Expected(const std::string& name, const std::string& args) {
    const std::string path = dir_.File(name + "_expected.png");
    EXPECT_TRUE(RunCommand("convert -size 64x64 xc:black " + args + " '" + path + "'")) << args;
    return path;
  }

  // Frame f, changed by the ImageMagick operators `ops`, at (x, y).
  std::string Frame(int f, const std::string& ops, int x, int y) const {
    char at[32];
    std::snprintf(at, sizeof(at), "%+d%+d", x, y);
    return "\\( '" + frameFile_[f] + "' " + ops + " \\) -geometry " + at + " -composite ";
  }

  // Frame f at every multiple of (w, h) from (x0, y0) over the screen.
  std::string Tiles(int f, const std::string& ops, int x0, int y0, int w, int h) const {
    std::string args;
    for (int y = y0; y < kScreen; y += h)
      for (int x = x0; x < kScreen; x += w) args += Frame(f, ops, x, y);
    return args;
  }

  void ExpectDrawn(const std::string& name, const std::function<void()>& draw, const std::string& expected) {
    SCOPED_TRACE(name);
    const std::string got = DrawToFile(name, draw);
    const std::string want = Expected(name, expected);
    EXPECT_EQ(CompareAE(got, want), 0) << got << " against " << want;
  }

  gtest_util::TempDir dir_;
  LoadedGame game_;
  CSprite* sprite_ = nullptr;
  std::string frameFile_[kFrames];
};

constexpr int32_t kWhite = 0xFFFFFF;

TEST_F(SpritePixels, FrameIndexesWrapIntoTheStrip) {
  ExpectDrawn("wrap_minus_one", [&] { SpriteDraw(sprite_, -1, 20, 20, 1, 1, 0, kWhite, 1); }, Frame(3, "", 18, 17));
  ExpectDrawn("wrap_nine", [&] { SpriteDraw(sprite_, 9, 20, 20, 1, 1, 0, kWhite, 1); }, Frame(1, "", 18, 17));
  ExpectDrawn("wrap_simple", [&] { SpriteDrawSimple(sprite_, 6, 40, 10); }, Frame(2, "", 38, 7));
  ExpectDrawn("wrap_stretched", [&] { sprite_->DrawStretched(-3, 4, 4, 8, 8, kWhite, 1); }, Frame(1, "", 4, 4));
  // Three frames side by side, each at its own position.
  ExpectDrawn("strip",
              [&] {
                for (int f = 0; f < 3; ++f) SpriteDraw(sprite_, f, 10 + 12 * f, 40, 1, 1, 0, kWhite, 1);
              },
              Frame(0, "", 8, 37) + Frame(1, "", 20, 37) + Frame(2, "", 32, 37));
}

TEST_F(SpritePixels, ScaledAndMirroredAboutTheOrigin) {
  // The origin (2, 3) stays at (30, 30): the frame spans 2 x and 3 x its size.
  ExpectDrawn("scale", [&] { SpriteDraw(sprite_, 0, 30, 30, 2, 3, 0, kWhite, 1); },
              Frame(0, "-scale 200%x300%", 26, 21));
  // A negative x scale mirrors the frame: its left edge lands at 30 - 2 x 6.
  ExpectDrawn("mirror", [&] { SpriteDraw(sprite_, 0, 30, 30, -2, 1, 0, kWhite, 1); },
              Frame(0, "-flop -scale 200%x100%", 18, 27));
  ExpectDrawn("flip_cropped", [&] { SpriteDraw(sprite_, 3, 30, 30, 1, -1, 0, kWhite, 1); },
              Frame(3, "-flip", 28, 25));
}

TEST_F(SpritePixels, StretchedToARectangle) {
  // 16 x 24 from an 8 x 8 sprite: x scale 2, y scale 3, origin not used.
  ExpectDrawn("stretch", [&] { sprite_->DrawStretched(1, 5, 30, 16, 24, kWhite, 1); },
              Frame(1, "-scale 200%x300%", 5, 30));
  ExpectDrawn("stretch_cropped", [&] { sprite_->DrawStretched(3, 40, 8, 16, 16, kWhite, 1); },
              Frame(3, "-scale 200%", 40, 8));
  ExpectDrawn("stretch_empty", [&] { sprite_->DrawStretched(1, 5, 30, 0, 24, kWhite, 1); }, "");
}

TEST_F(SpritePixels, TiledOverTheView) {
  // Page-entry tiles step by the bounding size along a grid through (x, y)
  // itself (the origin is not used) and cover the view's culling rectangle.
  ExpectDrawn("tiled", [&] { sprite_->DrawTiled(0, 5, 4, 1, 1, true, true, 0, 0, 64, 64, kWhite, 1); },
              Tiles(0, "", -3, -4, 8, 8));
  ExpectDrawn("tiled_scaled", [&] { sprite_->DrawTiled(1, 20, 20, 2, 2, true, true, 0, 0, 64, 64, kWhite, 1); },
              Tiles(1, "-scale 200%", -12, -12, 16, 16));
  // Only along x: one row at y.
  ExpectDrawn("tiled_row", [&] { sprite_->DrawTiled(2, 9, 30, 1, 1, true, false, 0, 0, 64, 64, kWhite, 1); },
              [&] {
                std::string args;
                for (int x = -7; x < kScreen; x += kFrame) args += Frame(2, "", x, 30);
                return args;
              }());
  // The cropped frame keeps its place inside each tile.
  ExpectDrawn("tiled_cropped", [&] { sprite_->DrawTiled(3, 0, 0, 1, 1, true, true, 0, 0, 64, 64, kWhite, 1); },
              Tiles(3, "", -8, -8, 8, 8));
}

TEST_F(SpritePixels, RotatedCounterClockwiseAboutTheOrigin) {
  // The frame spans (-2, -3)-(6, 5) round the origin; a quarter turn
  // counter-clockwise on screen takes (dx, dy) to (dy, -dx).
  ExpectDrawn("rotate_90", [&] { SpriteDraw(sprite_, 0, 32, 32, 1, 1, 90, kWhite, 1); },
              Frame(0, "-rotate -90", 29, 26));
  ExpectDrawn("rotate_270", [&] { SpriteDraw(sprite_, 0, 32, 32, 1, 1, 270, kWhite, 1); },
              Frame(0, "-rotate 90", 27, 30));
  ExpectDrawn("rotate_180_scaled", [&] { SpriteDraw(sprite_, 1, 32, 32, 2, 2, 180, kWhite, 1); },
              Frame(1, "-rotate 180 -scale 200%", 20, 22));
}

TEST_F(SpritePixels, RunTimeFramesDrawFromTheirOwnTextures) {
  // Frame images keep blue in the lowest byte; the texture made from them
  // must show the same colours as the page.
  CSprite made;
  made.name = "spr_made";
  made.width = made.height = kFrame;
  made.frameCount = 2;
  for (int f = 0; f < 2; ++f) {
    auto image = std::make_unique<CBitmap32>(kFrame, kFrame, 0);
    const std::vector<uint32_t> px = framePixels(f == 0 ? 2 : 3);
    for (size_t i = 0; i < px.size(); ++i) {
      const uint32_t p = px[i];
      image->Pixels()[i] = (p & 0xFF00FF00u) | (p & 0xFF) << 16 | (p >> 16 & 0xFF);
    }
    made.images.push_back(std::move(image));
  }
  made.ComputeCullRadius();
  made.CreateTextures();
  made.CreatePageEntries();
  ASSERT_GE(made.textures[0], 0);
  ExpectDrawn("made", [&] { SpriteDraw(&made, 3, 12, 12, 1, 1, 0, kWhite, 1); }, Frame(3, "", 12, 12));
  ExpectDrawn("made_pos", [&] { made.DrawPos(0, 30, 30, 38, 30, 38, 38, 30, 38, kWhite, 1); },
              Frame(2, "", 30, 30));
  made.FreeTextures();
}

TEST_F(SpritePixels, CullingFollowsTheWorldMatrix) {
  // At x = -20 the frame (cull radius 8) is outside the view and skipped.
  ExpectDrawn("culled", [&] { SpriteDraw(sprite_, 0, -20, 20, 1, 1, 0, kWhite, 1); }, "");
  // With the world moved 40 to the right the same room position is on screen
  // at x = 20, and the culling rectangle moves with it.
  float shifted[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 40, 0, 0, 1};
  GR_D3D_SetMatrix(MATRIX_WORLD, shifted);
  ExpectDrawn("shifted", [&] { SpriteDraw(sprite_, 0, -20, 20, 1, 1, 0, kWhite, 1); }, Frame(0, "", 18, 17));
  ExpectDrawn("shifted_culled", [&] { SpriteDraw(sprite_, 0, 40, 20, 1, 1, 0, kWhite, 1); }, "");
}

}  // namespace
