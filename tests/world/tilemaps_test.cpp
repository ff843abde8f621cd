// Tilemaps with tile sets given by the test: pixel to cell against numpy's
// float32 arithmetic, the pixel and cell built-ins, the index check under
// the masks, resizing, and the animation and scrolling of CRoom::ScrollLayers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "../support/oracle.h"
#include "base/mem_alloc.h"
#include "builtin_call.h"
#include "layer_format_fixture.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/instance.h"
#include "world/layer.h"
#include "world/layer_builtins.h"
#include "world/room.h"
#include "world/tilemap.h"
#include "world/world_state.h"

namespace {

// Tile set 1: 16 x 8 tiles, 10 of them, 4 frames of 250000 us. Tile set 2
// has no frames, tile set 3 a frame time of 0.
bool fakeTileSet(int32_t index, TileSetInfo* out) {
  // Indexes outside 1 to 3 fail and leave *out untouched. The missing tile set test relies on this
  // by giving a map tile set 7.
  if (index < 1 || index > 3) return false;
  out->tileWidth = 16;
  out->tileHeight = 8;
  out->tileCount = 10;
  out->framesPerTile = index == 2 ? 0 : 4;
  out->frameTimeUs = index == 3 ? 0 : 250000;
  return true;
}

// Kept at file level because the timerGetFps replacement is a lambda without captures. SetUp puts
// it back to 60, so a test may change it freely.
double s_rate = 60;

// Gives each test a room with one layer and a 4 x 3 map of tile set 1. The base fixture is set up
// first and torn down last, as the members here build on it.
class TilemapTest : public LayerFormatTest {
 protected:
  void SetUp() override {
    LayerFormatTest::SetUp();
    quiet_ = std::make_unique<QuietErrors>();
    // Both service tables are globals. They are saved whole before the fakes go in, so that
    // TearDown can put the same tables back for other tests.
    savedServices_ = g_TilemapServices;
    g_TilemapServices.tileSet = fakeTileSet;
    savedWorld_ = g_WorldServices;
    g_WorldServices.timerGetFps = [] { return s_rate; };
    s_rate = 60;
    Function_Clear();
    InitLayerFunctions();
    g_RunRoom = &room_;
    layer_ = Layer_Create(&room_, 0, "Ground");
    map_ = NewMap(4, 3, 1);
  }
  void TearDown() override {
    // The mask is global and tilemap_set_global_mask changes it, so without this line a mask set
    // in one test would reach the next.
    g_LayerTileMask = 0x7fffffff;
    g_RunRoom = nullptr;
    Function_Clear();
    g_TilemapServices = savedServices_;
    g_WorldServices = savedWorld_;
    quiet_.reset();
    LayerFormatTest::TearDown();
  }

  // Cells are numbered from 1 in row order, so in a map 4 wide, cell (x, y) starts as y * 4 + x +
  // 1 and (3, 2) holds 12. Writing the array directly bypasses the index check, which is how 11
  // and 12 get into a map whose tile set has 10 tiles. layer_ must exist before the call.
  CLayerTilemapElement* NewMap(int32_t w, int32_t h, int32_t tileSet) {
    auto* m = static_cast<CLayerTilemapElement*>(Layer_NewElement(LAYER_ELEMENT_TILEMAP));
    m->tileSet = tileSet;
    m->width = w;
    m->height = h;
    m->cells = static_cast<uint32_t*>(QB_ALLOC(uint32_t(w * h * 4)));
    for (int32_t i = 0; i < w * h; ++i) m->cells[i] = uint32_t(i + 1);
    Layer_AddElement(&room_, layer_, m, true);
    return m;
  }

  // The kind and the number are both read before RValue_Free, since the value must not be used
  // after it. The result is read as a double, so this suits built-ins that return a number or a
  // bool.
  double Call(const char* name, std::vector<double> numbers, uint32_t* kind = nullptr) {
    RValue r = CallBuiltin(name, numbers);
    if (kind != nullptr) *kind = RValue_Kind(&r);
    const double value = r.val;
    RValue_Free(&r);
    return value;
  }
  double Id() const { return double(map_->id); }

  CRoom room_;
  CLayer* layer_ = nullptr;
  CLayerTilemapElement* map_ = nullptr;
  std::unique_ptr<QuietErrors> quiet_;
  TilemapServices savedServices_{};
  WorldServices savedWorld_{};
};

// A float just below or above v.
float below(float v) { return std::nextafter(v, -INFINITY); }
float above(float v) { return std::nextafter(v, INFINITY); }

// The cases go to a text file, a Python script works out each answer in float32, and its output is
// compared line by line with Tilemap_PixelToCell. Output line n belongs to case n, so the script
// has to print exactly one line per case.
TEST_F(TilemapTest, PixelToCellMatchesFloat32Arithmetic) {
  REQUIRE_PYTHON_MODULE("numpy", "python3-numpy");
  struct Case {
    float mapX, mapY, offsetX, offsetY, x, y;
    int32_t tw, th, w, h;
  };
  std::vector<Case> cases;
  // A fixed seed gives the same cases on every run with the same standard library, so a failing
  // case number can be looked up again.
  std::mt19937 rng(43);
  std::uniform_real_distribution<float> pos(-300, 900), off(-50, 50);
  const int32_t sizes[] = {1, 3, 7, 10, 16, 24, 33, 64};
  for (int i = 0; i < 400; ++i) {
    // Braced initialisers are evaluated left to right, so the order of the random draws is fixed.
    // The values must stay in the order of the struct's members.
    Case c{off(rng), off(rng), off(rng), off(rng), pos(rng), pos(rng), sizes[rng() % 8], sizes[rng() % 8],
           int32_t(rng() % 40) + 1, int32_t(rng() % 40) + 1};
    // One case in four is moved onto an edge. When i is a multiple of 8, x lies just below its
    // edge and y just above; for the others it is the reverse. The modulus c.w + 1 lets the edge
    // be any from 0 to c.w, so both outer borders of the map can be hit.
    if (i % 4 == 0) {
      // A float ulp either side of a cell edge.
      const float edgeX = c.mapX + c.offsetX + float(c.tw) * float(rng() % (c.w + 1));
      const float edgeY = c.mapY + c.offsetY + float(c.th) * float(rng() % (c.h + 1));
      c.x = i % 8 == 0 ? below(edgeX) : above(edgeX);
      c.y = i % 8 == 0 ? above(edgeY) : below(edgeY);
    }
    cases.push_back(c);
  }
  std::string input;
  char line[256];
  for (const Case& c : cases) {
    // %a writes the float exactly in hexadecimal and float.fromhex reads it back unchanged. A
    // rounded decimal could lose the single ulp that decides an edge case.
    std::snprintf(line, sizeof line, "%a %a %a %a %a %a %d %d %d %d\n", c.mapX, c.mapY, c.offsetX, c.offsetY, c.x, c.y,
                  c.tw, c.th, c.w, c.h);
    input += line;
  }
  // The process id keeps test processes running at the same time from writing to the same file.
  const std::string path = ::testing::TempDir() + "pixel_cases_" + std::to_string(getpid()) + ".txt";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(input.c_str(), f);
  std::fclose(f);
  // The script is passed to the shell inside double quotes, so it may hold only single quotes and
  // no dollar signs or backticks. The order of the arithmetic matters: map position and layer
  // offset are added first, and the cell comes from multiplying by a rounded reciprocal, which can
  // differ from a division by one ulp and so by one cell.
  const std::string script =
      "import sys, math\n"
      "import numpy as np\n"
      "f = np.float32\n"
      "for line in open(sys.argv[1]):\n"
      "    p = line.split()\n"
      "    mx, my, ox, oy, x, y = (f(float.fromhex(v)) for v in p[:6])\n"
      "    tw, th, w, h = (int(v) for v in p[6:])\n"
      "    lx = x - (mx + ox)\n"
      "    ly = y - (my + oy)\n"
      "    if lx < 0 or lx >= f(tw) * f(w) or ly < 0 or ly >= f(th) * f(h):\n"
      "        print('out')\n"
      "        continue\n"
      "    cx = math.floor(float((f(1) / f(tw)) * lx))\n"
      "    cy = math.floor(float((f(1) / f(th)) * ly))\n"
      "    print(cx, cy)\n";
  FILE* py = popen(("/usr/bin/python3 -c \"" + script + "\" " + path).c_str(), "r");
  ASSERT_NE(py, nullptr) << oracle::Missing("python3", "python3");
  size_t n = 0, inside = 0;
  char out[64];
  // The bound on n keeps surplus output lines from indexing past the end of cases.
  while (std::fgets(out, sizeof out, py) != nullptr && n < cases.size()) {
    const Case& c = cases[n];
    SCOPED_TRACE(testing::Message() << "case " << n << ": x " << c.x << " y " << c.y);
    // The element and the layer are plain locals outside any room, with just the position, size
    // and offsets filled in. No cells are needed to turn a pixel into a cell.
    CLayerTilemapElement m;
    m.x = c.mapX;
    m.y = c.mapY;
    m.width = c.w;
    m.height = c.h;
    CLayer l;
    l.offsetX = c.offsetX;
    l.offsetY = c.offsetY;
    // -9 cannot be the cell of a pixel inside the map, so outputs that were left unwritten show up
    // as a mismatch.
    int32_t cx = -9, cy = -9;
    const bool in = Tilemap_PixelToCell(&m, &l, c.tw, c.th, c.x, c.y, &cx, &cy);
    // fgets keeps the newline, so it is part of the comparison.
    if (std::string(out) == "out\n") {
      EXPECT_FALSE(in);
    } else {
      ++inside;
      int ex, ey;
      ASSERT_EQ(std::sscanf(out, "%d %d", &ex, &ey), 2);
      EXPECT_TRUE(in);
      EXPECT_EQ(cx, ex);
      EXPECT_EQ(cy, ey);
    }
    ++n;
  }
  // The exit status is known only once the output has been read to the end. The file is removed
  // before the assertion, because a failing ASSERT leaves the test at once.
  const int status = pclose(py);
  std::remove(path.c_str());
  ASSERT_EQ(status, 0) << oracle::Missing("a working python3 with numpy", "python3-numpy");
  // A script that stops early would otherwise pass with the remaining cases unchecked.
  EXPECT_EQ(n, cases.size());
  EXPECT_GT(inside, cases.size() / 10) << "too few cases inside a map to mean anything";
}

TEST_F(TilemapTest, PixelEdgesAndLayerOffsets) {
  // 4 x 3 cells of 16 x 8 at (0, 0): 64 x 24 pixels.
  struct Case {
    float x, y, offsetX;
    double cellX;  // -1 outside
  };
  // The left and top edges belong to the map, the right and bottom ones do not. With a layer
  // offset of 32, x = 31 is at -1 and outside, 32 is at 0 in cell 0, and 95.5 is at 63.5, which is
  // cell 3 of 16 pixels.
  const Case kCases[] = {
      {0, 0, 0, 0},        {63.99f, 23.99f, 0, 3}, {64, 0, 0, -1}, {0, 24, 0, -1},
      {-0.01f, 0, 0, -1},  {31, 0, 32, -1},         {32, 0, 32, 0}, {95.5f, 1, 32, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " offset " << c.offsetX);
    layer_->offsetX = c.offsetX;
    EXPECT_EQ(Call("tilemap_get_cell_x_at_pixel", {Id(), c.x, c.y}), c.cellX);
    const double word = Call("tilemap_get_at_pixel", {Id(), c.x, c.y});
    // Outside the map a read gives -1 but a write gives 0, the value for nothing stored.
    if (c.cellX < 0) {
      EXPECT_EQ(word, -1);
      EXPECT_EQ(Call("tilemap_set_at_pixel", {Id(), 1, c.x, c.y}), 0);
    } else {
      const double row = Call("tilemap_get_cell_y_at_pixel", {Id(), c.x, c.y});
      // The pixel read has to agree with a read by cell. For (63.99, 23.99) that is cell (3, 2),
      // which holds 12.
      EXPECT_EQ(word, Call("tilemap_get", {Id(), c.cellX, row}));
    }
  }
  // Missing the map is an ordinary result, so none of these calls may print a message.
  EXPECT_EQ(console_.lines, "");
}

TEST_F(TilemapTest, StoredWordsPassTheIndexCheckUnderBothMasks) {
  uint32_t kind = 0;
  // Index 20 is past the 10 tiles ...
  EXPECT_EQ(Call("tilemap_set", {Id(), 20, 0, 0}, &kind), 0);
  EXPECT_EQ(kind, uint32_t(VALUE_BOOL));
  EXPECT_EQ(console_.lines, "tilemap_set() - tile index outside tile set size\n");
  EXPECT_EQ(map_->cells[0], 1u);
  // ... but with a global mask of 15 it checks as 4 and is stored as 20.
  Call("tilemap_set_global_mask", {15});
  EXPECT_EQ(Call("tilemap_set", {Id(), 20, 0, 0}), 1);
  EXPECT_EQ(Call("tilemap_get", {Id(), 0, 0}), 20);
  // Pixel x = 17 lies in cell 1. The high bit is outside the mask of 15, so the check still sees
  // 4, yet the whole word is stored.
  EXPECT_EQ(Call("tilemap_set_at_pixel", {Id(), 20 | 0x10000000, 17, 0}), 1);
  EXPECT_EQ(map_->cells[1], 20u | 0x10000000u);
  // The tilemap's own mask counts too.
  Call("tilemap_set_global_mask", {4294967295.0});
  Call("tilemap_set_mask", {Id(), 7});
  EXPECT_EQ(Call("tilemap_get_mask", {Id()}), 7);
  console_.lines.clear();
  EXPECT_EQ(Call("tilemap_set_at_pixel", {Id(), 9, 0, 0}), 1);
  Call("tilemap_set_mask", {Id(), 4294967295.0});
  // Under the mask of 7, 11 would have checked as 3 and passed. With all bits back it stays 11 and
  // is refused.
  EXPECT_EQ(Call("tilemap_set_at_pixel", {Id(), 11, 0, 0}), 0);
  EXPECT_EQ(console_.lines, "tilemap_set_at_pixel() - tile index outside tile set count\n");
  // Index 0 always passes.
  EXPECT_EQ(Call("tilemap_set", {Id(), double(0x80000), 3, 2}), 1);
  EXPECT_EQ(Call("tile_get_empty", {Call("tilemap_get", {Id(), 3, 2})}), 1);
}

TEST_F(TilemapTest, MissingTileSetsAndCellsAreReported) {
  CLayerTilemapElement* none = NewMap(2, 2, 7);
  const double id = double(none->id);
  EXPECT_EQ(Call("tilemap_get_tile_width", {id}), -1);
  EXPECT_EQ(Call("tilemap_get_cell_y_at_pixel", {id, 0, 0}), -1);
  // Without a tile set tilemap_set stores unchecked.
  EXPECT_EQ(Call("tilemap_set", {id, 500, 1, 1}), 1);
  MemFree(none->cells);
  // Without the null, the calls below would use freed memory. The width and height stay 2 x 2, so
  // the missing buffer is the one thing wrong with the map.
  none->cells = nullptr;
  EXPECT_EQ(Call("tilemap_get", {id, 0, 0}), -1);
  // A failed set returns 0, while get and clear return -1 for the same damaged map.
  EXPECT_EQ(Call("tilemap_set", {id, 1, 0, 0}), 0);
  EXPECT_EQ(Call("tilemap_clear", {id, 1}), -1);
  EXPECT_EQ(console_.lines,
            "ERROR!!! :: tilemap_get_tile_width() - could not find tileset for this map\n"
            "ERROR!!! :: tilemap_get_cell_y_at_pixel() - could not find tileset for this map\n"
            "ERROR!!! :: tilemap_get() - tilemap element corrupted\n"
            "tilemap_set() - tilemap is 0 by 0, not setting anything\n"
            "ERROR!!! :: tilemap_clear() - tilemap element corrupted\n");
  EXPECT_EQ(Call("tilemap_get_tile_height", {Id()}), 8);
  console_.lines.clear();
  // Valid indexes of the 10 tiles are 0 to 9, so 10 is the first one refused.
  EXPECT_EQ(Call("draw_tile", {1, 10, 0, 0, 0}), -1);
  EXPECT_EQ(console_.lines, "draw_tile() - tile index outside tile set count\n");
}

TEST_F(TilemapTest, ResizeKeepsTheOverlapAndRefusesBadSizes) {
  ASSERT_TRUE(Tilemap_Resize(map_, 2, 5));
  // Going from 4 x 3 to 2 x 5 keeps the first two cells of each old row: 1 2, 5 6 and 9 10. The
  // two added rows are filled with 0.
  const uint32_t kAfter[] = {1, 2, 5, 6, 9, 10, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint32_t>(map_->cells, map_->cells + 10), std::vector<uint32_t>(std::begin(kAfter), std::end(kAfter)));
  struct Bad {
    int32_t w, h;
  };
  // 65536 x 65536 is 2^32, which wraps to 0 in 32 bits, so the product must be checked in a wider
  // type. 4096 x 4097 cells of 4 bytes pass 64 MiB by just 16384 bytes.
  for (const Bad& b : {Bad{-1, 3}, Bad{3, -1}, Bad{65536, 65536}, Bad{4096, 4097}, Bad{INT32_MAX, INT32_MAX}}) {
    SCOPED_TRACE(testing::Message() << b.w << " x " << b.h);
    EXPECT_FALSE(Tilemap_Resize(map_, b.w, b.h));
    EXPECT_EQ(map_->width, 2);
    EXPECT_EQ(map_->height, 5);
    // A refused resize must leave the old cells alone as well as the old size. Cell 4 is the first
    // of the third row, still 9.
    EXPECT_EQ(map_->cells[4], 9u);
  }
  EXPECT_TRUE(Tilemap_SizeAllowed(4096, 4096)) << "64 MiB exactly";
  EXPECT_EQ(Call("layer_tilemap_create", {double(layer_->id), 0, 0, 1, 4096, 4097}), -1);
  EXPECT_EQ(console_.lines, "layer_tilemap_create() - refused tilemap size 4096 x 4097\n");
  // A size of 0 is raised to 1 instead of being refused, so the map becomes 1 x 1 and keeps its
  // first cell.
  ASSERT_TRUE(Tilemap_Resize(map_, 0, 0));
  EXPECT_EQ(map_->width * map_->height, 1);
  EXPECT_EQ(map_->cells[0], 1u);
}

TEST_F(TilemapTest, AnimationFollowsTheClosedFormAndSkipsBadTileSets) {
  CLayerTilemapElement* noFrames = NewMap(1, 1, 2);
  CLayerTilemapElement* noTime = NewMap(1, 1, 3);
  // Starting both at 1.5 shows that their frames are left alone, not merely reset to 0.
  noFrames->animationFrame = noTime->animationFrame = 1.5f;
  layer_->speedX = 1.5f;
  layer_->speedY = -2;
  // 1,000,000 / 250,000 / 60: a fifteenth of a frame per game frame.
  for (int n = 1; n <= 200; ++n) {
    room_.ScrollLayers();
    SCOPED_TRACE(n);
    // Compared round the cycle: either side of a wrap is as near.
    const double gap = std::fabs(map_->animationFrame - std::fmod(n * (1000000.0 / 250000.0 / 60.0), 4.0));
    // A frame of 3.99999 against an expected 0.00001 has a gap of 3.99998, but round the cycle
    // they are 0.00002 apart. The tolerance allows for rounding that builds up over repeated float
    // additions.
    EXPECT_LT(std::min(gap, 4.0 - gap), 1e-4) << map_->animationFrame;
    ASSERT_LT(map_->animationFrame, 4.0f);
    EXPECT_FLOAT_EQ(layer_->offsetX, 1.5f * float(n));
    EXPECT_FLOAT_EQ(layer_->offsetY, -2.0f * float(n));
  }
  EXPECT_FLOAT_EQ(noFrames->animationFrame, 1.5f);
  EXPECT_FLOAT_EQ(noTime->animationFrame, 1.5f);
  const float before = map_->animationFrame;
  // The step is divided by the rate, so a rate of 0 has no finite step and needs its own case.
  s_rate = 0;
  room_.ScrollLayers();
  EXPECT_FLOAT_EQ(map_->animationFrame, before) << "a timer rate of 0 keeps the frame";
  EXPECT_EQ(Call("tilemap_get_frame", {Id()}), double(before));
}

TEST_F(TilemapTest, ScrollingStopsAtTheFirstDeactivatedInstanceOfALayer) {
  auto* instance = new CInstance(0, 0, 100001, -1, false);
  instance->i_deactivated = 1;
  auto* e = static_cast<CLayerInstanceElement*>(Layer_NewElement(LAYER_ELEMENT_INSTANCE));
  e->instanceId = instance->i_id;
  e->instance = instance;
  Layer_AddElement(&room_, layer_, e, false);
  // The order is map_, the instance, then a later tilemap.
  Layer_Unlink(layer_, map_);
  Layer_LinkFront(layer_, map_);
  CLayerTilemapElement* later = NewMap(1, 1, 1);
  Layer_Unlink(layer_, later);
  Layer_LinkBack(layer_, later);
  room_.ScrollLayers();
  EXPECT_GT(map_->animationFrame, 0);
  EXPECT_EQ(later->animationFrame, 0) << "kept as games know it: the walk ends at the deactivated instance";
  // The test owns the instance, and room_ with its layer outlives this body. Clearing the pointer
  // first keeps the element from referring to a deleted instance.
  e->instance = nullptr;
  delete instance;
}

}  // namespace
