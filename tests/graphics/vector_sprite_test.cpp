// Vector sprite data: python3 struct fixtures of versions 4, 5, 6 and 8
// loaded with their frames, size, box, precise flag, cull radius and masks
// (against python3's own expansion of the runs); every truncation and every
// count, length or index past its limit failing the load whole; gradient
// images against numpy; SPRT records keeping their box unless precise;
// ".qbs" files from the save area first; the triangle test's edge rule.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_sandbox.h"
#include "graphics/draw_builtins.h"
#include "graphics/gpu_state.h"
#include "render/vertex_batch.h"
#include "graphics/sprite.h"
#include "graphics/sprite_services.h"
#include "graphics/skeleton_sprite.h"
#include "graphics/texture_page.h"
#include "graphics/vector_sprite.h"
#include "graphics_core_fixture.h"
#include "sprite_game.h"
#include "test_util.h"
#include "../support/oracle.h"
#include "../world/python_oracle.h"

namespace {

// One way to spoil a fixture: a 32-bit value to write at a byte offset, and the words that name
// the case in a failure.
struct BadValue {
  size_t offset;
  uint32_t value;
  std::string name;
};

// One version's data as written by the Python script, with the spoiled values and the mask that
// belong to it.
struct Fixture {
  int version;
  std::vector<uint8_t> data;
  std::vector<BadValue> bad;
  std::vector<uint8_t> mask;  // expanded by python3; empty without masks
};

class VectorSprites : public ::testing::Test {
 protected:
  // Runs the Python script once for each test; it writes three files per version (data, bad
  // values, mask) into the temporary folder, and they are read from there.
  void SetUp() override {
    std::string why;
    REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
    // The runner's kinds: a sprite's Clear frees its vector data through them.
    Sprite_SetKinds(Skeleton_SpriteKinds());
    const std::string python = Python_WithModules("numpy");
    ASSERT_FALSE(python.empty()) << oracle::Missing("python3 module numpy", "python3-numpy");
    const std::string script = std::string(QB_SOURCE_DIR) + "/tests/graphics/vector_fixtures.py";
    ASSERT_EQ(gtest_util::Shell(python + " '" + script + "' '" + dir_.File("") + "'"), 0);
    // The order matters: fixtures_[2] is taken as version 6 by the fringe test.
    for (int v : {4, 5, 6, 8}) {
      Fixture f{v, gtest_util::ReadFile(dir_.File("v" + std::to_string(v) + ".bin")), {}, {}};
      f.mask = gtest_util::ReadFile(dir_.File("v" + std::to_string(v) + ".mask"));
      std::ifstream bad(dir_.File("v" + std::to_string(v) + ".bad"));
      // Each line holds an offset, a value and then free text. The rest of the line is the name,
      // so it may contain spaces.
      BadValue b;
      while (bad >> b.offset >> b.value && std::getline(bad, b.name)) f.bad.push_back(b);
      // Without this check an unreadable or empty list would let the limit test pass with nothing
      // tested.
      ASSERT_GT(f.bad.size(), 10u);
      fixtures_.push_back(std::move(f));
    }
  }
  // Sprite kinds, save prefix and game path are globals, so they go back to plain values for the
  // tests that follow.
  void TearDown() override {
    Sprite_SetKinds(nullptr);
    LoadSave_SetSavePrefix(nullptr);
    LoadSave_SetGameFilePath("game.win");
  }
  gtest_util::TempDir dir_;
  std::vector<Fixture> fixtures_;
};

TEST_F(VectorSprites, EveryVersionLoadsItsItemsFramesSizeBoxAndCullRadius) {
  for (const Fixture& f : fixtures_) {
    SCOPED_TRACE("version " + std::to_string(f.version));
    // A new sprite for every version, so nothing of the previous load can stand in for a missing
    // field.
    CSprite s;
    ASSERT_TRUE(Vector_Load(s, f.data.data(), f.data.size(), 0, 0));
    const auto* d = static_cast<const VectorData*>(s.vectorData);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(s.kind, kSpriteVector);
    EXPECT_EQ(d->version, uint32_t(f.version));
    EXPECT_EQ(s.frameCount, 2);
    ASSERT_EQ(d->items.size(), 3u);
    // The bitmap item: a page entry from version 8, else two decoded pixels
    // (words d3·2^24 + d0·2^16 + d1·2^8 + d2 of the bytes 1..8).
    const VectorItem& bitmap = d->items[0];
    if (f.version >= 8) {
      EXPECT_EQ(bitmap.pageEntry, 0);
      EXPECT_EQ(bitmap.texture, -1);
    } else {
      EXPECT_EQ(bitmap.pageEntry, -1);
      ASSERT_GE(bitmap.texture, 0);
      EXPECT_EQ(bitmap.textureWidth, 2);
      EXPECT_EQ(bitmap.textureHeight, 1);
    }
    // Item 2 is the shape. Its three fills are a plain colour, a radial gradient and a bitmap that
    // refers to item 0.
    const VectorItem& shape = d->items[2];
    EXPECT_EQ(shape.shapeWords[3], 4u);
    ASSERT_EQ(shape.subshapes.size(), 1u);
    const VectorSubshape& sub = shape.subshapes[0];
    ASSERT_EQ(sub.fills.size(), 3u);
    EXPECT_EQ(sub.fills[0].colour, 0xFF0000FFu);
    EXPECT_EQ(sub.fills[1].gradient.kind, 1u);
    EXPECT_EQ(sub.fills[1].gradient.pageEntry, -1);
    EXPECT_GE(sub.fills[1].gradient.texture, 0);
    EXPECT_FLOAT_EQ(sub.fills[1].gradient.matrix[5], -8.0f);
    EXPECT_EQ(sub.fills[2].bitmapItem, 0) << "the bitmap fill finds item 0 by its id";
    const VectorPart& part = sub.parts[0];
    EXPECT_EQ(part.triangles, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
    // Fill fringes came into the format with version 5 and line fringes with version 6, so older
    // data must load with these lists empty.
    EXPECT_EQ(part.fillFringeEdges.size(), f.version >= 5 ? 4u : 0u);
    EXPECT_EQ(part.lineFringeOffsets.size(), f.version >= 6 ? 6u : 0u);
    // Entry colour words are stored channel 2, 1, 0, alpha; fringe additions drop channel 0.
    const VectorDisplayEntry& e = d->frames[0].entries[1];
    EXPECT_EQ(e.clipDepth, 3u);
    EXPECT_EQ(std::vector<int32_t>(e.multipliers, e.multipliers + 4), (std::vector<int32_t>{256, 128, 64, 255}));
    EXPECT_EQ(std::vector<int32_t>(e.additions, e.additions + 4), (std::vector<int32_t>{10, -20, 30, 0}));
    EXPECT_EQ(std::vector<int32_t>(e.fringeAdditions, e.fringeAdditions + 4), (std::vector<int32_t>{0, -20, 30, 0}));
    EXPECT_EQ(d->frames[1].entries[0].visible, 0u);
    EXPECT_FLOAT_EQ(d->frames[0].maxX, 50.0f);
    // Box 0..100 x 0..50 from the table; the origin (0, 0) is 111.8 from
    // the far corner, truncated.
    EXPECT_EQ(s.bboxLeft, 0);
    EXPECT_EQ(s.bboxTop, 0);
    EXPECT_EQ(s.bboxRight, 100);
    EXPECT_EQ(s.bboxBottom, 50);
    EXPECT_EQ(s.cullRadius, 111);
    // When the data carries masks, the sprite's size is that of the mask, 5 x 3, and it becomes
    // precise. The box checked above stays 0..100 by 0..50 in either case.
    if (f.mask.empty()) {
      EXPECT_EQ(s.width, 100);
      EXPECT_EQ(s.height, 50);
      EXPECT_FALSE(s.precise);
      EXPECT_TRUE(s.masks.empty());
    } else {
      EXPECT_EQ(s.width, 5);
      EXPECT_EQ(s.height, 3);
      EXPECT_TRUE(s.precise);
      ASSERT_EQ(s.masks.size(), 1u);
      EXPECT_EQ(s.masks[0], f.mask);
    }
    // The id is copied before Clear, because Clear frees the vector data that sub and d point
    // into.
    const int gradient = sub.fills[1].gradient.texture;
    s.Clear();
    EXPECT_EQ(s.vectorData, nullptr);
    EXPECT_FALSE(GR_Texture_Exists(gradient)) << "the gradient texture outlived its sprite";
  }
}

TEST_F(VectorSprites, EveryTruncationAndEveryValuePastItsLimitFailsTheWholeLoad) {
  for (const Fixture& f : fixtures_) {
    SCOPED_TRACE("version " + std::to_string(f.version));
    // Covers every proper prefix, from no bytes at all up to all but the last one. The whole data
    // is left out, since it loads.
    for (size_t n = 0; n < f.data.size(); ++n) {
      // A copy of exactly n bytes, so ASan sees any read past them.
      std::vector<uint8_t> cut(f.data.begin(), f.data.begin() + std::ptrdiff_t(n));
      CSprite s;
      ASSERT_FALSE(Vector_Load(s, cut.data(), cut.size(), 0, 0)) << "cut to " << n << " bytes";
      // A failed load must leave no half-built data on the sprite.
      ASSERT_EQ(s.vectorData, nullptr);
    }
    for (const BadValue& b : f.bad) {
      SCOPED_TRACE(b.name);
      // Each case starts from intact data, so exactly one word is wrong at a time.
      std::vector<uint8_t> bad = f.data;
      std::memcpy(bad.data() + b.offset, &b.value, 4);
      CSprite s;
      EXPECT_FALSE(Vector_Load(s, bad.data(), bad.size(), 0, 0)) << "value " << b.value << " at " << b.offset;
      EXPECT_EQ(s.vectorData, nullptr);
    }
  }
}

TEST_F(VectorSprites, GradientImagesMatchNumpyAndTheStopRule) {
  VectorGradient g;
  g.ratios = {0, 128, 255};
  g.colours = {0xFF000000u, 0xFF204080u, 0x40FFFFFFu};
  for (uint32_t kind : {0u, 1u}) {
    SCOPED_TRACE(kind == 0 ? "linear" : "radial");
    g.kind = kind;
    int w = 0, h = 0;
    // The linear image has one pixel for each ratio from 0 to 255; the radial one is 64 x 64.
    const std::vector<uint32_t> px = Vector_GradientPixels(g, &w, &h);
    const std::vector<uint8_t> want = gtest_util::ReadFile(dir_.File(kind == 0 ? "linear.rgba" : "radial.rgba"));
    ASSERT_EQ(px.size() * 4, want.size());
    EXPECT_EQ(w, kind == 0 ? 256 : 64);
    EXPECT_EQ(std::memcmp(px.data(), want.data(), want.size()), 0);
    if (kind == 1) {
      // The corners lie past ratio 255: the last stop's colour.
      for (size_t corner : {size_t(0), size_t(63), size_t(64 * 63), size_t(64 * 64 - 1)}) EXPECT_EQ(px[corner], 0x40FFFFFFu);
    }
  }
  g.kind = 2;
  int w = 0, h = 0;
  EXPECT_TRUE(Vector_GradientPixels(g, &w, &h).empty()) << "kinds other than 0 and 1 make no image";
  VectorGradient two;
  two.ratios = {0, 255};
  two.colours = {0xFF000000u, 0xFFFFFFFFu};
  // Each stop's share is cut down separately, 127 + 127 = 254, so the alpha is 0xFE although both
  // stops are opaque.
  EXPECT_EQ(Vector_GradientColour(two, 128), 0xFE7F7F7Fu) << "t = 128: 128 x 255 >> 8 = 127, alpha 127 + 127";
  // Past the last ratio the last stop's colour is held.
  EXPECT_EQ(Vector_GradientColour(two, 300), 0xFFFFFFFFu);
  // A gradient without stops gives 0 and must not read an empty list.
  EXPECT_EQ(Vector_GradientColour(VectorGradient{}, 10), 0u);
}

// The smallest useful sprite: one shape with one fill and one triangle, shown by one frame.
// Coordinates are 20 to the pixel, so bounds of 2000 by 1000 load as 100 x 50 pixels.
gamepack::VectorSprite triangleSprite() {
  gamepack::VectorSprite v;
  v.bounds = {0, 2000, 0, 1000};
  gamepack::VectorItemSource& item = v.items.emplace_back();
  item.id = 1;
  auto& sub = item.subshapes.emplace_back();
  sub.fills.push_back({});
  auto& part = sub.parts.emplace_back();
  part.fill = 0;
  // Vertices are x, y pairs, so these six numbers are three corners and the triangle below may use
  // indexes 0 to 2.
  part.vertices = {0, 0, 2000, 0, 0, 1000};
  part.triangles = {0, 1, 2};
  v.frames.push_back({{0, 2000, 0, 1000}, {{}}});
  return v;
}

TEST_F(VectorSprites, GameDataSpritesKeepTheirRecordBoxUnlessPrecise) {
  for (bool precise : {false, true}) {
    SCOPED_TRACE(precise ? "precise" : "not precise");
    // Clears the table so that index 0 is the sprite built in this pass.
    Sprite_FreeAll();
    gamepack::SpriteAsset a;
    a.name = "spr_vec";
    a.width = 40;
    a.height = 30;
    // This box and the 40 x 30 size differ from the vector data's 100 x 50 on purpose, so the
    // checks show which source each field came from.
    a.bboxLeft = 1, a.bboxTop = 2, a.bboxRight = 30, a.bboxBottom = 20;
    a.originX = 3, a.originY = 4;
    a.precise = precise;
    a.vector = triangleSprite();
    a.versioned = true;
    a.kind = 1;
    SpriteGame game = BuildSpriteGame({a}, false);
    ASSERT_TRUE(Sprite_Load(game.View(), game.offset, game.length, false));
    const CSprite* s = Sprite_Data(0);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->vectorData, nullptr);
    EXPECT_EQ(s->frameCount, 1);
    EXPECT_EQ(s->precise, precise);
    // The size comes from the vector data in both passes, the origin from the record. Only the box
    // depends on the precise flag.
    EXPECT_EQ(s->width, 100);
    EXPECT_EQ(s->originX, 3);
    EXPECT_EQ(s->bboxLeft, precise ? 0 : 1);
    EXPECT_EQ(s->bboxRight, precise ? 100 : 30);
    EXPECT_EQ(s->bboxBottom, precise ? 50 : 20);
  }
  Sprite_FreeAll();
}

TEST_F(VectorSprites, FilesComeFromTheSaveAreaFirstAndBadFilesFail) {
  const std::string save = dir_.File("save"), bundle = dir_.File("bundle");
  ASSERT_EQ(gtest_util::Shell("mkdir -p '" + save + "' '" + bundle + "'"), 0);
  gamepack::VectorSprite small = triangleSprite(), large = triangleSprite();
  // 4000 units load as 200 pixels against 100 for the small sprite, so the width alone tells which
  // folder a file came from.
  large.bounds = {0, 4000, 0, 2000};
  gtest_util::WriteFile(save + "/a.qbs", gamepack::VectorData(small));
  gtest_util::WriteFile(bundle + "/a.qbs", gamepack::VectorData(large));
  gtest_util::WriteFile(bundle + "/b.qbs", gamepack::VectorData(large));
  gamepack::Bytes cut = gamepack::VectorData(small);
  // Dropping the last four bytes leaves a file that is well formed up to its final word.
  cut.resize(cut.size() - 4);
  gtest_util::WriteFile(bundle + "/cut.qbs", cut);
  // a.qbs is in both folders, b.qbs and cut.qbs only in the bundle. A good load of b.qbs therefore
  // shows that the search goes on after the save area.
  LoadSave_SetSavePrefix(save.c_str());
  LoadSave_SetGameFilePath((bundle + "/game.win").c_str());
  // A sprite for each file, so the failed loads start with no vector data.
  CSprite a, b, c, missing;
  ASSERT_TRUE(Vector_LoadFile(a, "a.qbs", 5, 6));
  EXPECT_EQ(a.width, 100) << "the save area's file comes first";
  EXPECT_EQ(a.originX, 5);
  EXPECT_EQ(a.bboxMode, 0);
  ASSERT_TRUE(Vector_LoadFile(b, "b.qbs", 0, 0));
  EXPECT_EQ(b.width, 200);
  EXPECT_FALSE(Vector_LoadFile(c, "cut.qbs", 0, 0));
  EXPECT_EQ(c.vectorData, nullptr);
  EXPECT_FALSE(Vector_LoadFile(missing, "none.qbs", 0, 0));
}

// Version 6, frame 0: the shape (2 triangles, 1 line triangle; 2 fill and
// 1 line fringe edges), then the shape as a mask, drawn again to take it out.
TEST_F(VectorSprites, FringesGoOutOnlyWithTheSwitchOnAndStatesComeBackAfterEachDraw) {
  const Fixture& f = fixtures_[2];
  ASSERT_EQ(f.version, 6);
  CSprite s;
  ASSERT_TRUE(Vector_Load(s, f.data.data(), f.data.size(), 0, 0));
  const int renderStates[6] = {RS_STENCILREF, RS_STENCILENABLE, RS_STENCILFUNC, RS_STENCILPASS, RS_COLORWRITEENABLE,
                               RS_ZWRITEENABLE};
  // Takes a snapshot of the stencil, colour-write, depth-write and sampler states that a draw may
  // touch, so one comparison covers them all.
  auto states = [&] {
    std::vector<uint32_t> v;
    for (int id : renderStates) v.push_back(GPUState::GetRenderState(id));
    v.push_back(GPUState::GetSamplerState(0, SS_ADDRESSU));
    v.push_back(GPUState::GetSamplerState(0, SS_ADDRESSV));
    return v;
  };
  // Values other than the usual ones are set first. A draw that put back defaults instead of the
  // previous states would otherwise go unnoticed.
  GPUState::SetRenderState(RS_STENCILREF, 9);
  GPUState::SetSamplerState(0, SS_ADDRESSU, 1);
  const std::vector<uint32_t> before = states();
  // One shape is 6 fill vertices and 3 line vertices in two reservations. It is drawn three times
  // (shown, as a mask, taken out), which gives 27 in 6. Fringes add 2 x 6 and 1 x 6 vertices in
  // two more reservations, once only, so the mask draws carry none.
  const struct {
    bool antiAlias;
    int reservations, vertices;
  } cases[] = {{false, 6, 27}, {true, 8, 27 + 12 + 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.antiAlias ? "anti-aliasing on" : "anti-aliasing off");
    g_SwfAntiAlias = c.antiAlias;
    // Empties the batch before the counters are cleared, so that they count this draw alone.
    FlushBatch();
    GR_D3D_ResetVertexCounters();
    Vector_Draw(s, 0, 0, 0, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(GR_D3D_GetReservationCount(), c.reservations);
    EXPECT_EQ(GR_D3D_GetReservedVertexCount(), c.vertices);
    EXPECT_EQ(states(), before);
    FlushBatch();
  }
  // The switch is global and would add fringes to later tests.
  g_SwfAntiAlias = false;
  GPUState::Reset();
}

TEST(VectorBitmaps, KindsDecodeAsPilAndZlibDoAndShortBlocksGiveNoImage) {
  const std::string python = Python_WithModules("PIL zlib");
  ASSERT_FALSE(python.empty()) << oracle::Missing("python3 module PIL", "python3-pil");
  gtest_util::TempDir dir;
  const std::string script = std::string(QB_SOURCE_DIR) + "/tests/graphics/vector_bitmaps.py";
  ASSERT_EQ(gtest_util::Shell(python + " '" + script + "' '" + dir.File("") + "'"), 0);
  const std::vector<uint8_t> tables = gtest_util::ReadFile(dir.File("tables.bin"));
  // Reads one file of the script's output, named by the kind followed by the suffix. The three
  // blocks go into the decoder and the .rgba file is the expected image.
  auto block = [&](int kind, const char* which) { return gtest_util::ReadFile(dir.File(std::to_string(kind) + which)); };
  auto decode = [&](uint32_t kind, uint32_t w, uint32_t h, const std::vector<uint8_t>& b1,
                    const std::vector<uint8_t>& b2, const std::vector<uint8_t>& b3, int* dw, int* dh) {
    return Vector_BitmapPixels(kind, w, h, b1.data(), b1.size(), b2.data(), b2.size(), b3.data(), b3.size(),
                               tables.data(), tables.size(), dw, dh);
  };
  // One size, 5 x 3, serves all kinds. The odd width makes a mistake in row padding visible.
  for (int kind = 0; kind <= 6; ++kind) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    int w = 0, h = 0;
    const std::vector<uint32_t> px = decode(uint32_t(kind), 5, 3, block(kind, ".b1"), block(kind, ".b2"),
                                            block(kind, ".b3"), &w, &h);
    const std::vector<uint8_t> want = block(kind, ".rgba");
    ASSERT_EQ(px.size() * 4, want.size());
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(std::memcmp(px.data(), want.data(), want.size()), 0);
  }
  // Blocks short of their pixels, indexes past the palette, an alpha plane
  // short of the pixels, sizes outside 1..16384 and unknown kinds: no image.
  std::vector<uint8_t> shortRows = block(5, ".b1"), shortDirect = block(6, ".b1"), badIndex = block(5, ".b1");
  // One byte less is enough to count as short.
  shortRows.pop_back();
  shortDirect.pop_back();
  // Only the first pixel's index is spoiled; a single index past the palette refuses the whole
  // image.
  badIndex[0] = 8;
  std::vector<uint8_t> shortAlpha;
  // The 14 zero bytes inflate without error, but 5 x 3 pixels need 15 alpha values. This tests the
  // length check and not the inflating.
  ASSERT_EQ(gtest_util::Shell(python + " -c \"import sys, zlib; sys.stdout.buffer.write(zlib.compress(bytes(14)))\" > '" +
                              dir.File("short.z") + "'"),
            0);
  shortAlpha = gtest_util::ReadFile(dir.File("short.z"));
  // Except for its one fault each case is complete. The block for height 16385 holds all of its
  // 16385 x 4 bytes, so only the size limit can refuse it.
  const struct {
    const char* name;
    uint32_t kind, w, h;
    std::vector<uint8_t> b1, b2, b3;
  } bad[] = {
      {"palette rows cut short", 5, 5, 3, shortRows, {}, block(5, ".b3")},
      {"palette index past the palette", 5, 5, 3, badIndex, {}, block(5, ".b3")},
      {"direct pixels cut short", 6, 5, 3, shortDirect, {}, {}},
      {"alpha plane short of the pixels", 2, 5, 3, block(2, ".b1"), shortAlpha, {}},
      {"alpha plane that does not inflate", 2, 5, 3, block(2, ".b1"), block(1, ".b1"), {}},
      {"width 0", 6, 0, 3, block(6, ".b1"), {}, {}},
      {"height 16385", 9, 1, 16385, std::vector<uint8_t>(16385 * 4), {}, {}},
      {"kind 10", 10, 5, 3, block(6, ".b1"), {}, {}},
      {"a PNG that is not one", 3, 5, 3, block(6, ".b1"), {}, {}},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    // Starting from -1 shows that a failed decode really sets the width to 0.
    int w = -1, h = -1;
    EXPECT_TRUE(decode(c.kind, c.w, c.h, c.b1, c.b2, c.b3, &w, &h).empty());
    EXPECT_EQ(w, 0);
  }
}

// A part with more vertices or fringe offsets than the scratch buffers hold
// is skipped whole (fill and line, with a console line) and the next part
// is drawn, so no 16-bit index reaches the vertices left untransformed.
TEST_F(VectorSprites, PartsTooLargeToTransformAreSkippedWholeWithAConsoleLine) {
  // One past the limit is the smallest count that must be skipped.
  const size_t tooMany = kVectorMaxPartVertices + 1;
  // Each grow function enlarges a single list to n pairs, hence the 2 * n numbers. The added
  // values are zeros and the triangles still use indexes 0 to 2, so nothing but the count is out
  // of bounds. The fringe cases need anti-aliasing on, since the offsets are used only then.
  const struct {
    const char* name;
    bool antiAlias;
    void (*grow)(gamepack::VectorPartSource& part, size_t n);
    const char* line;
  } cases[] = {
      {"fill vertices", false, [](gamepack::VectorPartSource& p, size_t n) { p.vertices.resize(2 * n); },
       "SWF subshape has too many verts!!"},
      {"line vertices", false, [](gamepack::VectorPartSource& p, size_t n) { p.lineVertices.resize(2 * n); },
       "SWF subshape has too many verts!!"},
      {"fill fringe offsets", true,
       [](gamepack::VectorPartSource& p, size_t n) { p.fillFringeOffsets.resize(2 * n); },
       "SWF subshape has too many aa verts!!"},
      {"line fringe offsets", true,
       [](gamepack::VectorPartSource& p, size_t n) { p.lineFringeOffsets.resize(2 * n); },
       "SWF subshape has too many aa verts!!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gamepack::VectorSprite v = triangleSprite();
    // Fringes for lines exist only from version 6.
    v.version = 6;
    auto& sub = v.items[0].subshapes[0];
    sub.lines.push_back(0xFF00FF00);
    // A copy taken before the insert below, which may move the existing parts in memory.
    gamepack::VectorPartSource big = sub.parts[0];
    big.line = 0;
    big.lineVertices = {0, 0, 10, 0, 0, 10};
    big.lineTriangles = {0, 1, 2};
    c.grow(big, tooMany);
    // The large part goes first, so the small one is drawn only if the loop carries on after
    // skipping it.
    sub.parts.insert(sub.parts.begin(), big);
    const gamepack::Bytes data = gamepack::VectorData(v);
    CSprite s;
    // The load accepts the large part; the limit applies when it is drawn.
    ASSERT_TRUE(Vector_Load(s, data.data(), data.size(), 0, 0));
    g_SwfAntiAlias = c.antiAlias;
    FlushBatch();
    GR_D3D_ResetVertexCounters();
    ConsoleCapture console;
    Vector_Draw(s, 0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(GR_D3D_GetReservedVertexCount(), 3) << "only the small part's triangle";
    EXPECT_NE(console.Text().find(c.line), std::string::npos) << console.Text();
    FlushBatch();
  }
  g_SwfAntiAlias = false;
}

// draw_shape's pending list holds 256 masks: the 257th is not written as a
// mask; ending the sequence takes the 256 out and puts the states back.
TEST_F(VectorSprites, The257thPendingMaskIsNotWrittenAndTheSequenceEndRestoresStatesAndForgetsFreedSprites) {
  const gamepack::Bytes data = gamepack::VectorData(triangleSprite());
  CSprite s;
  ASSERT_TRUE(Vector_Load(s, data.data(), data.size(), 0, 0));
  GPUState::Reset();
  // A reference value of 4 lets the end of the sequence show that it restores the caller's value
  // and not 0.
  GPUState::SetRenderState(RS_STENCILREF, 4);
  const uint32_t colourWrites = GPUState::GetRenderState(RS_COLORWRITEENABLE);
  // Index -1 starts a sequence and -2 ends it; between the two, shapes are drawn one by one.
  Vector_DrawShape(s, -1, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 0, 1);
  FlushBatch();
  GR_D3D_ResetVertexCounters();
  {
    ConsoleCapture console;
    // Asks for 257 masks of one triangle each. Only 256 are written, so 3 x 256 = 768 vertices are
    // reserved.
    for (int i = 0; i < kVectorMaxPendingMasks + 1; ++i) Vector_DrawShape(s, 1, 1, 3, 0, 0, 1, 1, 0, 0xFFFFFF, 0, 1);
    EXPECT_EQ(GR_D3D_GetReservedVertexCount(), 3 * kVectorMaxPendingMasks);
    EXPECT_NE(console.Text().find("more than 256 pending masks"), std::string::npos) << console.Text();
  }
  // The stencil reference goes up by one for each mask written, counting from 0 at the start of
  // the sequence and not from the caller's 4.
  EXPECT_EQ(GPUState::GetRenderState(RS_STENCILREF), uint32_t(kVectorMaxPendingMasks));
  // The counters restart here, so the next count holds only what the end of the sequence draws.
  FlushBatch();
  GR_D3D_ResetVertexCounters();
  Vector_DrawShape(s, -2, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 0, 1);
  EXPECT_EQ(GR_D3D_GetReservedVertexCount(), 3 * kVectorMaxPendingMasks) << "each pending mask taken out once";
  EXPECT_EQ(GPUState::GetRenderState(RS_STENCILREF), 4u);
  EXPECT_EQ(GPUState::GetRenderState(RS_STENCILENABLE), 0u);
  EXPECT_EQ(GPUState::GetRenderState(RS_COLORWRITEENABLE), colourWrites);
  // A sprite freed in the middle of a sequence takes its pending masks with
  // it: the end of the sequence draws nothing from the freed data.
  Vector_DrawShape(s, -1, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 0, 1);
  // Leaves one mask pending, so the end of the sequence would have something to take out if the
  // sprite were still there.
  Vector_DrawShape(s, 1, 1, 3, 0, 0, 1, 1, 0, 0xFFFFFF, 0, 1);
  Vector_Free(s);
  FlushBatch();
  // The mask's own three vertices are cleared from the count, so the 0 below speaks for the end of
  // the sequence alone.
  GR_D3D_ResetVertexCounters();
  Vector_DrawShape(s, -2, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 0, 1);
  EXPECT_EQ(GR_D3D_GetReservedVertexCount(), 0);
  FlushBatch();
  GPUState::Reset();
}

TEST(VectorShapes, PointsOnTheEdgeFromBToCAreOutsideAndOnEdgesThroughAInside) {
  const float a[2] = {0, 0}, b[2] = {4, 0}, c[2] = {0, 4};
  // With these corners the two weights are x / 4 and y / 4. A point is inside when neither is
  // negative and their sum is below 1: (1, 1) gives 0.5, while (2, 2) gives exactly 1 and is out.
  const struct {
    const char* name;
    float x, y;
    bool inside;
  } cases[] = {
      {"inside", 1, 1, true},         {"on B-C (u + w = 1)", 2, 2, false}, {"on A-B (u = 0)", 2, 0, true},
      {"on A-C (w = 0)", 0, 2, true}, {"at A", 0, 0, true},                 {"outside", 3, 3, false},
      {"behind A", -1, 1, false},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(Vector_PointInTriangle(a, b, c, t.x, t.y), t.inside);
  }
  // B and C are the same point, so the triangle has no area. Even (1, 1), which lies on the line
  // from A to that point, must be outside.
  const float d[2] = {2, 2};
  EXPECT_FALSE(Vector_PointInTriangle(a, d, d, 1, 1)) << "a degenerate triangle holds nothing";
}

}  // namespace
