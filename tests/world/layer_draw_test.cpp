// Tilemaps, single tiles and tile elements drawn on the real renderer into
// the offscreen window, read back and compared with ImageMagick's own
// mirror, flip and rotation of the tile image; the vertex reservations read
// from the renderer's frame counters; and tile sets that cannot be drawn.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gamepack/source.h"
#include "graphics/background.h"
#include "graphics/gr_3d.h"
#include "graphics/sprite.h"
#include "graphics/sprite_services.h"
#include "graphics/texture_page.h"
#include "graphics_core_fixture.h"
#include "render/vertex_batch.h"
#include "test_util.h"
#include "world/instance.h"
#include "world/layer.h"
#include "world/room.h"
#include "world/layer_draw.h"
#include "world/tilemap.h"
#include "world/views.h"
#include "../support/oracle.h"

namespace {

constexpr uint32_t kMirror = 1u << 28, kFlip = 1u << 29, kRotate = 1u << 30;

// The page holds the tile set image twice (20 x 20 each, magenta borders of
// one pixel around 8 x 8 tiles, two columns): image tile 1 at (11, 1) has
// red, green / blue, white quadrants. Background 0 reads the first copy as
// an untrimmed frame; background 1 the second as a frame trimmed of its
// first column (which only a border pixel lies in), so the general path
// must give the same pixels. Backgrounds 2-4 cannot be drawn: no columns,
// no frames per tile, a page frame of zero bounding size. Sprite 0 is a
// yellow 8 x 8 square for the tile elements.
const char* const kGame = R"(
[header]
bytecode 16
rooms 0

[texture_page]
size 48 20
fill 0xFFFF00FF
rect 11 1 4 4 0xFFFF0000
rect 15 1 4 4 0xFF00FF00
rect 11 5 4 4 0xFF0000FF
rect 15 5 4 4 0xFFFFFFFF
rect 31 1 4 4 0xFFFF0000
rect 35 1 4 4 0xFF00FF00
rect 31 5 4 4 0xFF0000FF
rect 35 5 4 4 0xFFFFFFFF
rect 40 0 8 8 0xFFFFFF00

[background bg_plain]
entry 0 0 20 20 0 0 20 20 20 20 0
tiles 2 8 8 1 1 2 1 2 0
frames 0 1

[background bg_trimmed]
entry 21 0 20 20 1 0 19 20 20 20 0
tiles 2 8 8 1 1 2 1 2 0
frames 0 1

[background bg_no_columns]
entry 0 0 20 20 0 0 20 20 20 20 0
tiles 2 8 8 1 1 0 1 2 0
frames 0 1

[background bg_no_frames]
entry 0 0 20 20 0 0 20 20 20 20 0
tiles 2 8 8 1 1 2 0 2 0
frames 0 1

[background bg_flat]
entry 0 0 20 20 0 0 20 20 0 0 0
tiles 2 8 8 1 1 2 1 2 0
frames 0 1

[sprite spr_square]
size 8 8
frame 40 0 8 8 0 0 8 8 8 8 0
)";

enum : int32_t { kPlain = 0, kTrimmed = 1, kNoColumns = 2, kNoFrames = 3, kFlat = 4 };

const ViewRect kWholeScreen{0, 0, 40, 40};

class LayerDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
    REQUIRE_PROGRAM("convert", "imagemagick");
    Sprite_InstallGraphicsCore();
    game_.image = gamepack::BuildFromSource(kGame).data;
    ASSERT_TRUE(game_.Load());
    uint32_t length = 0;
    const uint8_t* bgnd = game_.Chunk("BGND", &length);
    ASSERT_NE(bgnd, nullptr);
    ASSERT_TRUE(Background_Load(game_.image.data(), game_.image.size(), uint32_t(bgnd - game_.image.data()), length,
                                true));
    Background_InitTextures();
    uint8_t* sprt = game_.Chunk("SPRT", &length);
    ASSERT_NE(sprt, nullptr);
    ASSERT_TRUE(Sprite_Load({game_.image.data(), game_.image.size()}, uint32_t(sprt - game_.image.data()), length,
                            true));
    Sprite_InitTextures();
    g_LayerTileMask = 0x7FFFFFFF;
    writeTileImage();
  }

  void TearDown() override {
    g_LayerTileMask = 0x7FFFFFFF;
    FlushBatch();
    Sprite_FreeAll();
    Background_FreeAll();
  }

  void writeTileImage() {
    std::vector<uint32_t> px(64);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        static const uint32_t quad[2][2] = {{0xFF0000FFu, 0xFF00FF00u}, {0xFFFF0000u, 0xFFFFFFFFu}};
        px[size_t(y * 8 + x)] = quad[y / 4][x / 4];
      }
    WritePixelsPNG(dir_.File("tile.png"), 8, 8, px.data());
  }

  // The 40 x 40 screen of ImageMagick's row of tile images, each after its
  // own operations, from (0, 0) on black.
  std::string reference(const std::string& name, const std::vector<std::string>& tiles) {
    std::string row;
    for (const std::string& ops : tiles) row += " \\( '" + dir_.File("tile.png") + "' " + ops + " \\)";
    const std::string path = dir_.File(name);
    EXPECT_TRUE(RunCommand("convert -size 40x40 xc:black \\(" + row + " +append \\) -geometry +0+0 -composite '" + path +
                           "'"));
    return path;
  }

  std::string drawn(const std::string& name, const std::function<void()>& draw) {
    const std::string path = dir_.File(name);
    EXPECT_TRUE(DrawFrameToPNG(path, 40, draw));
    return path;
  }

  // A map of `words` in one row, or of width x height copies of `fill`.
  CLayerTilemapElement* map(int32_t tileSet, std::vector<uint32_t> words, int32_t width = 0, int32_t height = 1) {
    auto* m = static_cast<CLayerTilemapElement*>(Layer_NewElement(LAYER_ELEMENT_TILEMAP));
    maps_.emplace_back(m);
    m->tileSet = tileSet;
    EXPECT_TRUE(Tilemap_Resize(m, width > 0 ? width : int32_t(words.size()), height));
    for (size_t i = 0; i < size_t(m->width) * size_t(m->height); ++i)
      m->cells[i] = words.size() == 1 ? words[0] : words[i];
    return m;
  }

  struct MapRelease {
    void operator()(CLayerTilemapElement* m) const { Layer_ReleaseElement(m); }
  };
  std::vector<std::unique_ptr<CLayerTilemapElement, MapRelease>> maps_;
  LoadedGame game_;
  gtest_util::TempDir dir_;
};

const std::vector<uint32_t> kTurnedWords = {1, 1 | kMirror, 1 | kFlip, 1 | kRotate, 1 | kRotate | kMirror};
// ImageMagick's forms of the five words: a rotated and mirrored tile is
// mirrored first.
const std::vector<std::string> kTurnedImages = {"", "-flop", "-flip", "-rotate 90", "-flop -rotate 90"};

TEST_F(LayerDrawTest, MirroredFlippedAndRotatedTilesMatchImageMagick) {
  const std::string want = reference("turned.png", kTurnedImages);
  ASSERT_TRUE(Tileset_GetDrawInfo(Background_Data(kPlain)).untrimmed);
  ASSERT_FALSE(Tileset_GetDrawInfo(Background_Data(kTrimmed)).untrimmed) << "the twin must take the general path";
  struct Case {
    const char* name;
    int32_t tileSet;
    bool single;  // through draw_tile's drawer, one call per tile
  };
  for (const Case& c : {Case{"batched tilemap", kPlain, false}, Case{"general tilemap", kTrimmed, false},
                        Case{"batched draw_tile", kPlain, true}, Case{"general draw_tile", kTrimmed, true}}) {
    SCOPED_TRACE(c.name);
    CLayerTilemapElement* m = map(c.tileSet, kTurnedWords);
    const std::string got = drawn(std::string(c.name) + ".png", [&] {
      if (!c.single) return Tilemap_Draw(kWholeScreen, nullptr, m, 0, 0, 0);
      for (size_t i = 0; i < kTurnedWords.size(); ++i)
        Tilemap_DrawTile(kWholeScreen, c.tileSet, kTurnedWords[i], 0, float(8 * i), 0, 0);
    });
    EXPECT_EQ(CompareAE(got, want), 0) << got << " against " << want;
  }
}

TEST_F(LayerDrawTest, GlobalMaskWithoutTheMirrorBitDrawsMirroredTilesUnmirrored) {
  // The mask applies to the word before its flags are read.
  g_LayerTileMask = 0x7FFFFFFF & ~kMirror;
  const std::string want = reference("unmirrored.png", {"", "-flip"});
  const std::vector<uint32_t> words = {1 | kMirror, 1 | kMirror | kFlip};
  CLayerTilemapElement* m = map(kPlain, words);
  EXPECT_EQ(CompareAE(drawn("map.png", [&] { Tilemap_Draw(kWholeScreen, nullptr, m, 0, 0, 0); }), want), 0);
  EXPECT_EQ(CompareAE(drawn("single.png",
                            [&] {
                              Tilemap_DrawTile(kWholeScreen, kPlain, words[0], 0, 0, 0, 0);
                              Tilemap_DrawTile(kWholeScreen, kPlain, words[1], 0, 8, 0, 0);
                            }),
                      want),
            0);
}

TEST_F(LayerDrawTest, FullMapInViewReservesWholeBatchesAndGivesBackTheUnfilledRest) {
  // 200 x 200 cells of 8 pixels, all in view; the last five cells are empty.
  CLayerTilemapElement* m = map(kPlain, {1}, 200, 200);
  for (int i = 1; i <= 5; ++i) m->cells[size_t(200 * 200 - i)] = 0;
  const ViewRect view{0, 0, 1600, 1600};
  FlushBatch();
  GR_D3D_ResetVertexCounters();
  Tilemap_Draw(view, nullptr, m, 0, 0, 0);
  // 14 reservations of 2,730 tiles (16,380 vertices, the most a batch
  // takes) and one for the 1,780 cells left, of which 1,775 are drawn.
  EXPECT_EQ(GR_D3D_GetReservationCount(), 15);
  EXPECT_EQ(GR_D3D_GetReservedVertexCount(), (14 * 2730 + 1780) * 6);
  EXPECT_EQ(GR_D3D_GetBatchRingInfo().pendingCount, 1775 * 6) << "the five empty cells' vertices given back";
  FlushBatch();
}

TEST_F(LayerDrawTest, MapsOutsideTheViewReserveNothing) {
  CLayerTilemapElement* m = map(kPlain, {1}, 10, 10);  // 80 x 80 pixels at its position
  struct Case {
    const char* name;
    float x, y;
    int reservations;
  };
  const ViewRect view{100, 100, 200, 200};
  for (const Case& c : {Case{"wholly left", 0, 120, 0}, Case{"wholly above", 120, 0, 0},
                        Case{"wholly right", 210, 120, 0}, Case{"overlapping", 40, 40, 1}}) {
    SCOPED_TRACE(c.name);
    FlushBatch();
    GR_D3D_ResetVertexCounters();
    Tilemap_Draw(view, nullptr, m, c.x, c.y, 0);
    EXPECT_EQ(GR_D3D_GetReservationCount(), c.reservations);
  }
  // Overlapping from (40, 40): columns and rows 7 to 9 are in view.
  EXPECT_EQ(GR_D3D_GetReservedVertexCount(), 9 * 6);
  FlushBatch();
}

TEST_F(LayerDrawTest, UndrawableTileSetsAndCellsPastTheTileCountDrawNothing) {
  struct Case {
    const char* name;
    int32_t tileSet;
    uint32_t word;
  };
  for (const Case& c : {Case{"no columns", kNoColumns, 1}, Case{"no frames per tile", kNoFrames, 1},
                        Case{"zero bounding size", kFlat, 1}, Case{"index at the tile count", kPlain, 2},
                        Case{"largest index", kPlain, TILE_INDEX_MASK}, Case{"missing tile set", 99, 1}}) {
    SCOPED_TRACE(c.name);
    CLayerTilemapElement* m = map(c.tileSet, {c.word}, 3, 3);
    FlushBatch();
    GR_D3D_ResetVertexCounters();
    Tilemap_Draw(kWholeScreen, nullptr, m, 0, 0, 0);
    Tilemap_DrawTile(kWholeScreen, c.tileSet, c.word, 0, 0, 0, 0);
    EXPECT_EQ(GR_D3D_GetReservationCount(), 0);
  }
  // The same map with a drawable word does draw (the cases above are not
  // empty by accident).
  CLayerTilemapElement* m = map(kPlain, {1}, 3, 3);
  GR_D3D_ResetVertexCounters();
  Tilemap_Draw(kWholeScreen, nullptr, m, 0, 0, 0);
  EXPECT_EQ(GR_D3D_GetReservedVertexCount(), 9 * 6);
  FlushBatch();
}

TEST_F(LayerDrawTest, TilesMovedIntoAndOutOfViewByTheirLayerOffsetAreDrawnAndCulled) {
  CLayerTileElement element;
  element.sprite = 0;
  element.x = 100;
  element.y = 0;
  element.width = element.height = 8;
  TileBatch batch;
  batch.count = 1;
  batch.tiles[0].background = 0;
  batch.tiles[0].x = 100;
  batch.tiles[0].width = batch.tiles[0].height = 8;
  CLayerOldTilemapElement legacy;
  legacy.firstBatch = &batch;
  struct Case {
    const char* name;
    float offsetX;
    bool drawn;
  };
  for (const Case& c : {Case{"outside", 0, false}, Case{"moved in", -90, true}, Case{"touching", -140, true},
                        Case{"moved out past the left", -140.5f, false}}) {
    SCOPED_TRACE(c.name);
    CLayer layer;
    layer.offsetX = c.offsetX;
    const ViewRect view{-32, 0, 40, 40};
    for (int kind = 0; kind < 2; ++kind) {
      FlushBatch();
      GR_D3D_ResetVertexCounters();
      if (kind == 0) Layer_DrawTileElement(view, &layer, &element);
      if (kind == 1) Layer_DrawOldTilesElement(view, &layer, &legacy);
      EXPECT_EQ(GR_D3D_GetReservationCount(), c.drawn ? 1 : 0) << (kind == 0 ? "tile element" : "legacy tile");
    }
  }
  // Drawn where the offset puts it: the yellow square at (10, 0).
  CLayer layer;
  layer.offsetX = -90;
  const std::string got = drawn("element.png", [&] { Layer_DrawTileElement(kWholeScreen, &layer, &element); });
  const std::string want = dir_.File("element_want.png");
  ASSERT_TRUE(RunCommand("convert -size 40x40 xc:black -fill yellow -draw 'rectangle 10,0 17,7' '" + want + "'"));
  EXPECT_EQ(CompareAE(got, want), 0);
}

TEST_F(LayerDrawTest, LayersDrawHighestDepthFirstSkippingHiddenOnesAndEndingAtADeactivatedInstance) {
  CRoom room;
  auto square = [&](CLayer* layer, float x) {
    auto* e = static_cast<CLayerTileElement*>(Layer_NewElement(LAYER_ELEMENT_TILE));
    e->sprite = 0;
    e->x = x;
    e->width = e->height = 8;
    Layer_AddElement(&room, layer, e, false);  // linked at the front
  };
  // Created front to back: the list keeps them by depth, lowest first.
  CLayer* last = Layer_Create(&room, -5, nullptr);
  CLayer* hidden = Layer_Create(&room, 0, nullptr);
  CLayer* tiles = Layer_Create(&room, 5, nullptr);
  CLayer* back = Layer_Create(&room, 10, nullptr);
  square(back, 0);
  auto* m = static_cast<CLayerTilemapElement*>(Layer_NewElement(LAYER_ELEMENT_TILEMAP));
  m->tileSet = kPlain;
  ASSERT_TRUE(Tilemap_Resize(m, 1, 1));
  m->cells[0] = 1;
  Layer_AddElement(&room, tiles, m, false);
  hidden->visible = false;
  square(hidden, 8);
  // The last layer: a square, a deactivated instance, a square it hides.
  square(last, 24);
  CInstance asleep(0, 0, 0, -1, false);
  asleep.i_deactivated = 1;
  auto* ie = static_cast<CLayerInstanceElement*>(Layer_NewElement(LAYER_ELEMENT_INSTANCE));
  Layer_AddElement(&room, last, ie, false);
  ie->instance = &asleep;
  square(last, 16);

  // The tilemap's tile lies over the square behind it.
  const std::string got = drawn("layers.png", [&] { Room_DrawLayers(&room, kWholeScreen); });
  const std::string want = dir_.File("layers_want.png");
  ASSERT_TRUE(RunCommand("convert -size 40x40 xc:black '" + dir_.File("tile.png") +
                         "' -geometry +0+0 -composite -fill yellow -draw 'rectangle 16,0 23,7' '" + want + "'"));
  EXPECT_EQ(CompareAE(got, want), 0) << got;
  EXPECT_EQ(GR_3D_GetDepth(), -5.0f) << "the last layer's depth";

  // A forced draw depth replaces every layer's.
  g_LayerForceDrawDepth = true;
  g_LayerForcedDepth = 77;
  Room_DrawLayers(&room, kWholeScreen);
  g_LayerForceDrawDepth = false;
  EXPECT_EQ(GR_3D_GetDepth(), 77.0f);
  GR_3D_SetDepth(0);
  ie->instance = nullptr;
  Layer_FreeAll(&room);
}

}  // namespace
