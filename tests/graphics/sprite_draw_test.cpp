// Sprite drawing against a recording stand-in of the quad family: which
// frame, which member and which arguments reach it, and what culling drops.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "graphics/sprite.h"
#include "graphics/sprite_services.h"
#include "test_util.h"

using gtest_util::ConsoleCapture;

namespace {

// Checks which quad calls come out of the sprite draw functions by swapping the drawing backend
// for a recorder. The fixture installs the recorder through Sprite_SetGraphics before each test
// and removes it afterwards; a draw then queries the recorder for view and camera state and,
// unless culled, lands in one of its overrides, which funnel into one list. Tests set the state
// flags, draw, then read that list, clearing it whenever they need to count or index from zero
// again. Vector sprites go through a second interface, ISpriteKinds, with its own small recorder.
struct Call {
  std::string member;
  // Points at the entry the sprite passed, not at a copy, so read it before the sprite's
  // ownedPageEntries are changed or cleared.
  const TPageEntry* entry = nullptr;
  // Stays -1 for draws that go by page entry.
  int texture = -1;
  // Values in the order the override lists them. Colours are stored as floats, which is exact for
  // 24-bit values such as 0xFFFFFF.
  std::vector<float> args;
};

class RecordingQuads : public ISpriteGraphics {
 public:
  bool TPE_Draw(TPageEntry* e, float xo, float yo, float x, float y, float xs, float ys, float angle, int32_t colour,
                float alpha) override {
    return Record("TPE_Draw", e, -1, {xo, yo, x, y, xs, ys, angle, static_cast<float>(colour), alpha});
  }
  bool Texture_Draw(int t, float xo, float yo, float x, float y, float xs, float ys, float angle, int32_t colour,
                    float alpha) override {
    return Record("Texture_Draw", nullptr, t, {xo, yo, x, y, xs, ys, angle, static_cast<float>(colour), alpha});
  }
  bool TPE_DrawSimple(TPageEntry* e, float x, float y) override { return Record("TPE_DrawSimple", e, -1, {x, y}); }
  bool Texture_DrawSimple(int t, float x, float y) override { return Record("Texture_DrawSimple", nullptr, t, {x, y}); }
  bool TPE_DrawPart(TPageEntry* e, float l, float t, float w, float h, float x, float y, float xs, float ys,
                    float angle, int32_t colour, float alpha) override {
    return Record("TPE_DrawPart", e, -1, {l, t, w, h, x, y, xs, ys, angle, static_cast<float>(colour), alpha});
  }
  bool TPE_DrawGeneral(TPageEntry* e, float l, float t, float w, float h, float x, float y, float xs, float ys,
                       float angle, int32_t, int32_t, int32_t, int32_t, float alpha) override {
    // The four corner colours are left out, so alpha follows the angle directly: x is args[4], the
    // angle args[8], alpha args[9].
    return Record("TPE_DrawGeneral", e, -1, {l, t, w, h, x, y, xs, ys, angle, alpha});
  }
  bool TPE_DrawPos(TPageEntry* e, float x1, float y1, float, float, float, float, float, float, int32_t,
                   float) override {
    // Only the first corner is kept; the other three, the colour and alpha are not recorded.
    return Record("TPE_DrawPos", e, -1, {x1, y1});
  }
  bool TPE_DrawTiled(TPageEntry* e, float xo, float yo, float x, float y, float xs, float ys, bool h, bool v, float l,
                     float t, float w, float hh, int32_t, float) override {
    return Record("TPE_DrawTiled", e, -1, {xo, yo, x, y, xs, ys, h ? 1.0f : 0.0f, v ? 1.0f : 0.0f, l, t, w, hh});
  }
  RectI WorldCullingRect() override { return cull; }
  bool Is3DMode() override { return mode3d; }
  bool IsCustomProjection() override { return customProjection; }
  bool LayerFormat() override { return layerFormat; }
  bool ActiveCameraIsNot2D() override { return camera3d; }
  // Folds the pair into one number: kind 6 with id 15 is stored as 615.
  void ProfilerPush(int kind, int id) override { profiled.push_back(kind * 100 + id); }

  // A refused call is recorded too; `accept` only decides what the sprite code is told.
  bool Record(const char* member, const TPageEntry* e, int t, std::vector<float> args) {
    calls.push_back({member, e, t, std::move(args)});
    return accept;
  }

  std::vector<Call> calls;
  std::vector<int> profiled;
  RectI cull{0, 0, 640, 480};
  bool mode3d = false, customProjection = false, layerFormat = false, camera3d = false, accept = true;
};

class SpriteDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    Sprite_SetGraphics(&m_quads);
    m_sprite.name = "spr_player";
    m_sprite.width = 32;
    m_sprite.height = 16;
    m_sprite.originX = 16;
    m_sprite.originY = 8;
    m_sprite.frameCount = 4;
    // The texture number doubles as the frame index, which is how DrawnFrame tells the frames
    // apart.
    for (int16_t i = 0; i < 4; ++i) {
      TPageEntry e{};
      e.texture = i;
      m_sprite.ownedPageEntries.push_back(e);
    }
    m_sprite.ownsPageEntries = true;
    // Set by hand rather than derived from the size; the culling cases below are worked out from
    // this 20.
    m_sprite.cullRadius = 20;
  }
  void TearDown() override { Sprite_SetGraphics(nullptr); }

  // Gives -99 when the call is absent or carried no page entry, so a test fails on the value
  // instead of reading past the list.
  int DrawnFrame(size_t call = 0) const {
    return m_quads.calls.size() > call && m_quads.calls[call].entry != nullptr ? m_quads.calls[call].entry->texture : -99;
  }

  RecordingQuads m_quads;
  CSprite m_sprite;
};

TEST_F(SpriteDrawing, FramesWrapBothWays) {
  // A plain C++ remainder would leave -5 % 4 at -1; the expected frame is 3, so negative frames
  // must be lifted back into 0 .. 3.
  const struct {
    int frame, drawn;
  } cases[] = {{-1, 3}, {9, 1}, {4, 0}, {-4, 0}, {-5, 3}, {2, 2}};
  for (const auto& c : cases) {
    m_quads.calls.clear();
    SpriteDraw(&m_sprite, c.frame, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(DrawnFrame(), c.drawn) << "SpriteDraw frame " << c.frame;
    m_quads.calls.clear();
    m_sprite.DrawStretched(c.frame, 0, 0, 64, 16, 0xFFFFFF, 1);
    EXPECT_EQ(DrawnFrame(), c.drawn) << "DrawStretched frame " << c.frame;
  }
  // With no frames there is nothing to wrap into, and a remainder by 0 is undefined, so both draws
  // have to stop before reaching a quad.
  m_sprite.frameCount = 0;
  m_quads.calls.clear();
  SpriteDraw(&m_sprite, 0, 100, 100, 1, 1, 0, 0, 1);
  SpriteDrawSimple(&m_sprite, 0, 100, 100);
  EXPECT_TRUE(m_quads.calls.empty());
}

TEST_F(SpriteDrawing, FullDrawPassesOriginScaleAndRadians) {
  SpriteDraw(&m_sprite, 0, 100, 50, 2, -1, 90, 0x00FF00, 0.5f);
  ASSERT_EQ(m_quads.calls.size(), 1u);
  const Call& c = m_quads.calls[0];
  EXPECT_EQ(c.member, "TPE_Draw");
  // Compared exactly, so the angle must be converted in float with the same rounding as this
  // expression.
  EXPECT_EQ(c.args, (std::vector<float>{16, 8, 100, 50, 2, -1, 90 * 3.1415927f / 180.0f, 0x00FF00, 0.5f}));
  EXPECT_EQ(m_quads.profiled, (std::vector<int>{615}));
  // Without page entries the frame's texture id is drawn.
  m_sprite.ownsPageEntries = false;
  m_sprite.ownedPageEntries.clear();
  // Ids differ from their indices, so frame -2, wrapped to 2, must give 9 and not 2.
  m_sprite.textures = {7, 8, 9, 10};
  m_quads.calls.clear();
  SpriteDraw(&m_sprite, -2, 100, 50, 1, 1, 0, 0, 1);
  ASSERT_EQ(m_quads.calls.size(), 1u);
  EXPECT_EQ(m_quads.calls[0].member, "Texture_Draw");
  EXPECT_EQ(m_quads.calls[0].texture, 9);
}

TEST_F(SpriteDrawing, CullingUsesTheScaledRadiusInEitherDirection) {
  // The larger scale size multiplies the radius on both axes: at x = -25 a radius of 20 ends at
  // -5, outside, while 40 reaches 15. Below the view, 501 - 20 = 481 misses the edge at 480 and
  // 499 - 20 = 479 does not. Every comparison with NaN is false, so the check must be phrased so
  // that NaN ends up culled.
  const struct {
    float x, y, xscale, yscale;
    bool drawn;
  } cases[] = {
      {-25, 100, 1, 1, false},  // radius 20, 25 left of the rectangle
      {-25, 100, 2, 1, true},   // radius 40
      {-25, 100, -2, 1, true},  // mirrored: the size of the scale counts
      {-25, 100, 1, -2, true},
      {-20, 100, 1, 1, true},   // touching
      {320, 501, 1, 1, false},
      {320, 499, 1, 1, true},
      {std::numeric_limits<float>::quiet_NaN(), 100, 1, 1, false},
  };
  for (const auto& c : cases) {
    m_quads.calls.clear();
    SpriteDraw(&m_sprite, 0, c.x, c.y, c.xscale, c.yscale, 0, 0, 1);
    EXPECT_EQ(m_quads.calls.size(), c.drawn ? 1u : 0u) << c.x << "," << c.y << " scale " << c.xscale << "," << c.yscale;
  }
}

TEST_F(SpriteDrawing, ThreeDModeStopsFullCullingOnlyAndCamerasDrawEverything) {
  m_quads.mode3d = true;
  SpriteDraw(&m_sprite, 0, -1000, -1000, 1, 1, 0, 0, 1);
  EXPECT_EQ(m_quads.calls.size(), 1u);
  SpriteDrawSimple(&m_sprite, 0, -1000, -1000);
  EXPECT_EQ(m_quads.calls.size(), 1u);  // the simple draw still culls in 3D mode
  // Set on top of 3D mode, this is what lifts culling for the simple draw.
  m_quads.customProjection = true;
  SpriteDrawSimple(&m_sprite, 0, -1000, -1000);
  EXPECT_EQ(m_quads.calls.size(), 2u);
  m_quads.mode3d = m_quads.customProjection = false;
  m_quads.calls.clear();
  m_quads.camera3d = true;  // a 3D camera outside the layer format: culled
  SpriteDraw(&m_sprite, 0, -1000, -1000, 1, 1, 0, 0, 1);
  EXPECT_TRUE(m_quads.calls.empty());
  // Both flags are needed: the camera alone was culled just above.
  m_quads.layerFormat = true;  // layer format with a 3D camera: drawn all the same
  SpriteDraw(&m_sprite, 0, -1000, -1000, 1, 1, 0, 0, 1);
  SpriteDrawSimple(&m_sprite, 0, -1000, -1000);
  EXPECT_EQ(m_quads.calls.size(), 2u);
}

TEST_F(SpriteDrawing, SimpleDrawPlacesTheFrameByItsOrigin) {
  SpriteDrawSimple(&m_sprite, 5, 100, 60);
  ASSERT_EQ(m_quads.calls.size(), 1u);
  EXPECT_EQ(m_quads.calls[0].member, "TPE_DrawSimple");
  EXPECT_EQ(DrawnFrame(), 1);
  // The origin is subtracted beforehand, as this call has no origin arguments: 100 - 16 = 84 and
  // 60 - 8 = 52.
  EXPECT_EQ(m_quads.calls[0].args, (std::vector<float>{84, 52}));
  EXPECT_EQ(m_quads.profiled.back(), 616);
}

TEST_F(SpriteDrawing, GeneralDrawCullsTheRotatedPartAndKeepsMirroredPartsVisible) {
  // A 20 x 10 rectangle of the frame drawn at x = -5, mirrored by both
  // scales, covers x -45 .. -5. The view starts at x = -10, so it overlaps
  // the view and must be drawn (the signed scale used to cull it).
  m_quads.cull = {-10, 0, 640, 480};
  m_sprite.DrawGeneral(0, 0, 0, 20, 10, -5, 40, -2, -2, 0, 0, 0, 0, 0, 1);
  EXPECT_EQ(m_quads.calls.size(), 1u);
  m_quads.calls.clear();
  // Wholly left of the view: culled.
  m_sprite.DrawGeneral(0, 0, 0, 20, 10, -60, 40, -2, -2, 0, 0, 0, 0, 0, 1);
  EXPECT_TRUE(m_quads.calls.empty());
  // Turned by 180 degrees the part lies at x - 40 .. x: at x = -15 wholly
  // left of the view, at x = 55 inside it.
  m_sprite.DrawGeneral(0, 0, 0, 20, 10, -15, 40, 2, 2, 180, 0, 0, 0, 0, 1);
  m_sprite.DrawGeneral(0, 0, 0, 20, 10, 55, 40, 2, 2, 180, 0, 0, 0, 0, 1);
  ASSERT_EQ(m_quads.calls.size(), 1u);
  // Shows that the surviving call is the second one, covering 15 .. 55; the first covered -55 ..
  // -15.
  EXPECT_EQ(m_quads.calls[0].args[4], 55);
  EXPECT_FLOAT_EQ(m_quads.calls[0].args[8], 3.1415927f);
}

TEST_F(SpriteDrawing, StretchedPartPosAndTiledHandOverTheirArguments) {
  m_sprite.DrawStretched(1, 10, 20, 64, 8, 0, 1);
  // Leaves no entry in the list, so the DrawPart call below is at index 1.
  m_sprite.DrawStretched(1, 10, 20, 0, 8, 0, 1);  // nothing: width 0
  m_sprite.DrawPart(6, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1);
  m_sprite.DrawPos(3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 1);
  m_sprite.DrawTiled(0, 5, 6, 1, 1, true, false, 0, 0, 100, 50, 0, 1);
  ASSERT_EQ(m_quads.calls.size(), 4u);
  // The size becomes a scale, 64 / 32 = 2 and 8 / 16 = 0.5, and the origin is passed as 0, 0, so
  // the sprite's own origin does not shift the picture.
  EXPECT_EQ(m_quads.calls[0].args, (std::vector<float>{0, 0, 10, 20, 2, 0.5f, 0, 0, 1}));
  EXPECT_EQ(m_quads.calls[1].member, "TPE_DrawPart");
  EXPECT_EQ(DrawnFrame(1), 2);
  EXPECT_EQ(m_quads.calls[1].args[8], 0);  // no rotation
  EXPECT_EQ(m_quads.calls[2].member, "TPE_DrawPos");
  EXPECT_EQ(DrawnFrame(2), 3);
  // The two 1, 0 values after the scales are the horizontal and vertical tiling flags; the last
  // four are the region.
  EXPECT_EQ(m_quads.calls[3].args, (std::vector<float>{16, 8, 5, 6, 1, 1, 1, 0, 0, 0, 100, 50}));
  // A sprite with texture frames only has nothing to draw on four points.
  m_sprite.ownsPageEntries = false;
  m_sprite.ownedPageEntries.clear();
  m_quads.calls.clear();
  m_sprite.DrawPos(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
  EXPECT_TRUE(m_quads.calls.empty());
}

TEST_F(SpriteDrawing, RefusedQuadIsLoggedWithTheSpriteName) {
  m_quads.accept = false;
  ConsoleCapture console;
  SpriteDraw(&m_sprite, 0, 100, 100, 1, 1, 0, 0, 1);
  m_sprite.DrawPart(0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1);
  // One line per refused draw, through the full draw and the part draw alike.
  EXPECT_EQ(console.Text(), "Error attempting to draw sprite spr_player\nError attempting to draw sprite spr_player\n");
}

TEST_F(SpriteDrawing, VectorSpritesTileOverTheRegion) {
  struct Kinds : ISpriteKinds {
    void DrawVector(CSprite&, int frame, float, float, float x, float y, float, float, float angle, uint32_t,
                    float) override {
      tiles.push_back({x, y});
      frames.push_back(frame);
      (void)angle;
    }
    std::vector<std::pair<float, float>> tiles;
    std::vector<int> frames;
  } kinds;
  Sprite_SetKinds(&kinds);
  CSprite v;
  v.kind = kSpriteVector;
  v.width = 30;
  v.height = 20;
  v.frameCount = 2;
  // Region width 100, tile width 30: ceiling(100 / 30) + 1 = 5 columns.
  v.DrawTiled(3, 7, 0, 1, 1, true, false, 0, 0, 100, 100, 0, 1);
  // Vertical tiling is off, so there is a single row: x = -23, 7, 37, 67, 97. The extra column
  // covers the gap left by starting before the region.
  ASSERT_EQ(kinds.tiles.size(), 5u);
  // Frame 3 of 2 wraps to 1 before it reaches the vector drawer.
  EXPECT_EQ(kinds.frames[0], 1);
  EXPECT_FLOAT_EQ(kinds.tiles[0].first, -23);  // 7 reduced into (-30, 0]
  EXPECT_FLOAT_EQ(kinds.tiles[4].first, 97);
  kinds.tiles.clear();
  v.DrawTiled(0, 7, 0, 0, 1, true, true, 0, 0, 100, 100, 0, 1);  // scale 0: nothing
  EXPECT_TRUE(kinds.tiles.empty());
  // The size of the scale sets the tile width, so -1 still counts as 30: ceiling(60 / 30) + 1 = 3
  // columns and ceiling(40 / 20) + 1 = 3 rows.
  v.DrawTiled(0, 7, 5, -1, 1, true, true, 0, 0, 60, 40, 0, 1);  // 3 columns, 3 rows
  EXPECT_EQ(kinds.tiles.size(), 9u);
  Sprite_SetKinds(nullptr);
}

// Negative values come out non-negative, -1 + 4 = 3, where fmod would keep the sign. A range of
// zero or less returns the value unchanged.
TEST(SpriteFloatWrap, ReducesIntoTheRange) {
  EXPECT_FLOAT_EQ(Sprite_FloatWrap(7.5f, 3.0f), 1.5f);
  EXPECT_FLOAT_EQ(Sprite_FloatWrap(-1.0f, 4.0f), 3.0f);
  EXPECT_FLOAT_EQ(Sprite_FloatWrap(5.0f, 0.0f), 5.0f);
  EXPECT_FLOAT_EQ(Sprite_FloatWrap(5.0f, -2.0f), 5.0f);
}

}  // namespace
