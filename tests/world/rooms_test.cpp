// The ROOM reader on hand-written bytes (every offset, count and record size
// checked against the chunk), the room editing operations and the legacy
// tile table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../support/capture_console.h"
#include "world/room.h"
#include "world/world_state.h"

namespace {

constexpr uint32_t kPayload = 16;  // the payload's file offset: "FORM", length, "ROOM", length
constexpr uint32_t at(uint32_t word) { return kPayload + 4 * word; }

uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// A ROOM chunk of two slots: 0 empty, 1 a room with a view and an instance.
std::vector<uint32_t> GoodRoomChunk() {
  std::vector<uint32_t> w(55, 0);
  w[0] = 2;
  w[1] = 0;
  w[2] = at(3);
  // The record, 88 bytes (bytecode 6 and up).
  w[3] = at(53);  // name
  w[4] = 0;       // no caption
  w[5] = 320;
  w[6] = 200;
  w[7] = 45;
  w[8] = 1;
  w[9] = 0x112233;
  w[10] = 0;
  w[11] = 0xFFFFFFFF;  // no creation code
  w[12] = 1 | 4;       // views enabled, display not cleared
  w[13] = 0;           // no backgrounds
  w[14] = at(25);
  w[15] = at(41);
  w[16] = 0;
  w[17] = 1;  // physics
  w[22] = bits(0.5f);
  w[23] = bits(9.75f);
  w[24] = bits(0.25f);
  // The view list.
  w[25] = 1;
  w[26] = at(27);
  const uint32_t view[14] = {1, 10, 20, 300, 200, 5, 6, 640, 480, 16, 17, uint32_t(-1), 4, uint32_t(-1)};
  std::memcpy(&w[27], view, sizeof view);
  // The instance list.
  w[41] = 1;
  w[42] = at(43);
  const uint32_t inst[10] = {5, 6, 0, 100007, uint32_t(-1), bits(2.0f), bits(1.0f), 0x80FF0000u, bits(45.0f),
                             uint32_t(-1)};
  std::memcpy(&w[43], inst, sizeof inst);
  std::memcpy(&w[53], "rm_test", 8);
  return w;
}

class RoomReader : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved = g_OutputConsole;
    g_OutputConsole = &output;
    g_WorldSettings.bytecodeVersion = 16;
    g_WorldSettings.layerFormat = false;
  }
  void TearDown() override {
    RoomArray_SetLength(0);
    g_OutputConsole = m_saved;
  }
  // The image: FORM header, ROOM chunk; `length` overrides the payload size.
  bool Load(const std::vector<uint32_t>& words, int64_t length = -1) {
    const uint32_t bytes = uint32_t(words.size() * 4);
    image.assign(kPayload + bytes, 0);
    std::memcpy(image.data(), "FORM", 4);
    std::memcpy(image.data() + 8, "ROOM", 4);
    std::memcpy(image.data() + kPayload, words.data(), bytes);
    return Room_Load(image.data() + kPayload, length < 0 ? bytes : uint32_t(length), image.data(),
                     uint32_t(image.size()));
  }

  CaptureConsole output;
  std::vector<uint8_t> image;

 private:
  tagIConsole* m_saved = nullptr;
};

TEST_F(RoomReader, ReadsTheRecordItsViewAndItsInstance) {
  ASSERT_TRUE(Load(GoodRoomChunk())) << output.lines;
  EXPECT_EQ(Room_Count(), 2);
  EXPECT_FALSE(Room_Exists(0));
  EXPECT_STREQ(Room_GetName(0), "<undefined>");
  ASSERT_TRUE(Room_Exists(1));
  EXPECT_EQ(Room_Find("rm_test"), 1);
  const CRoom* r = Room_Get(1);
  EXPECT_EQ(r->width, 320);
  EXPECT_EQ(r->height, 200);
  EXPECT_EQ(r->speed, 45);
  EXPECT_TRUE(r->persistent);
  EXPECT_EQ(r->colour, 0x112233u);
  EXPECT_FALSE(r->showColour);
  EXPECT_TRUE(r->viewsEnabled);
  EXPECT_FALSE(r->clearDisplay);
  EXPECT_TRUE(r->physicsEnabled);
  EXPECT_EQ(r->gravityX, 0);  // 0.5 kept as a whole number
  EXPECT_EQ(r->gravityY, 9);
  EXPECT_FLOAT_EQ(r->pixelsToMetres, 0.25f);
  EXPECT_EQ(r->creationCode, nullptr);
  const RoomView& v = r->views[0];
  EXPECT_TRUE(v.visible);
  EXPECT_EQ(v.viewWidth, 300.0f);
  EXPECT_EQ(v.portX, 5);
  EXPECT_EQ(v.borderY, 17);
  EXPECT_EQ(v.speedX, -1);
  EXPECT_EQ(v.speedY, 4);
  EXPECT_FALSE(r->views[1].visible);
  EXPECT_EQ(r->backgrounds[0].index, -1);
  ASSERT_EQ(r->instanceRecordCount, 1);
  EXPECT_EQ(r->instanceRecords[0]->id, 100007);
  EXPECT_EQ(r->instanceRecords[0]->colour, 0x80FF0000u);
  EXPECT_EQ(r->tileRecordCount, 0);
}

TEST_F(RoomReader, RefusesOffsetsCountsAndRecordsOutsideTheChunk) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint32_t>&)> patch;
    int64_t length;
    const char* message;
  };
  const Case cases[] = {
      {"chunk too short for its count", nullptr, 2, "too short for its count"},
      {"room count past the chunk", [](auto& w) { w[0] = 1000; }, -1, "counts 1000 rooms"},
      {"room offset past the chunk", [](auto& w) { w[2] = at(55) + 100; }, -1, "room 1 (?): its record"},
      {"room offset before the chunk", [](auto& w) { w[2] = 4; }, -1, "its record at offset 4"},
      {"record cut short by the chunk end", [](auto& w) { w[2] = at(45); }, -1, "its record"},
      {"view count past the chunk", [](auto& w) { w[25] = 100; }, -1, "the view list"},
      {"view record outside", [](auto& w) { w[26] = 0xFFFFFF00u; }, -1, "the view list"},
      {"instance record past the end", [](auto& w) { w[42] = at(50); }, -1, "the instance list"},
      {"tile list outside", [](auto& w) { w[16] = at(54); }, -1, "the tile list"},
      {"background list offset overflowing", [](auto& w) { w[13] = 0xFFFFFFFEu; }, -1, "the background list"},
      {"name outside the image", [](auto& w) { w[3] = 0x7FFFFFFF; }, -1, "a text"},
      // Layer format 2: the record grows to 92 bytes, its last word (word
      // 25, over the view list here) the layer data's offset.
      {"layer data outside the chunk",
       [](auto& w) {
         w[12] |= 2u << 16;
         w[14] = 0;
         w[25] = 0x7FFFFFF0u;
       },
       -1, "its layer data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    output.lines.clear();
    std::vector<uint32_t> w = GoodRoomChunk();
    if (c.patch) c.patch(w);
    EXPECT_FALSE(Load(w, c.length));
    EXPECT_NE(output.lines.find(c.message), std::string::npos) << output.lines;
  }
}

class RoomEditing : public RoomReader {};

TEST_F(RoomEditing, AddDuplicateAndAssignMakeTemplatesWithoutLiveInstances) {
  ASSERT_TRUE(Load(GoodRoomChunk()));
  EXPECT_EQ(Room_Add(), 2);
  EXPECT_EQ(Room_Add(), 3);
  EXPECT_STREQ(Room_GetName(2), "__newroom2");
  EXPECT_STREQ(Room_GetName(3), "__newroom3");
  EXPECT_EQ(Room_Get(3)->speed, 30);
  EXPECT_EQ(Room_Duplicate(0), -1);
  ASSERT_EQ(Room_Duplicate(1), 4);
  EXPECT_EQ(Room_Get(4)->width, 320);
  EXPECT_EQ(Room_Get(4)->instanceRecordCount, 1);

  // The template replaced by room_assign keeps its records for the runtime
  // copies that share them, and the new template holds no instances.
  const CRoom* before = Room_Get(2);
  RoomRecords* shared = Room_Get(1)->records;
  ASSERT_TRUE(Room_Assign(2, 1));
  EXPECT_NE(Room_Get(2), before);
  EXPECT_EQ(Room_Get(2)->active.Count(), 0);
  EXPECT_EQ(Room_Get(2)->instanceRecordCount, 1);
  EXPECT_NE(Room_Get(2)->records, shared);  // a private copy
  EXPECT_STREQ(Room_GetName(2), "__newroom2");
  EXPECT_FALSE(Room_Assign(0, 1));
  EXPECT_FALSE(Room_Assign(1, 9));

  // An edit of a template leaves the table a copy shares intact.
  CRoom copy;
  copy.CopyFrom(Room_Get(1), false);
  ASSERT_EQ(copy.records, shared);
  RoomInstanceRecord added{1, 2, 0, 100100, -1, 1, 1, 0xFFFFFFFF, 0, -1};
  Room_Get(1)->AddInstanceRecord(added);
  EXPECT_EQ(Room_Get(1)->instanceRecordCount, 2);
  EXPECT_EQ(copy.instanceRecordCount, 1);
  EXPECT_EQ(copy.instanceRecords[0]->id, 100007);
}

TEST(RoomTiles, TableOperations) {
  CRoom room;
  Room_SetTileIdBase(500);
  auto tile = [](float x, float depth, float scaleX = 1) {
    RoomTile t;
    t.x = x;
    t.y = 0;
    t.width = t.height = 10;
    t.depth = depth;
    t.scaleX = scaleX;
    return t;
  };
  EXPECT_EQ(room.TileAdd(tile(0, 5)), 0);
  EXPECT_EQ(room.TileAdd(tile(100, 10)), 1);
  EXPECT_EQ(room.TileAdd(tile(50, 5, -1)), 2);  // spans 40 to 50
  EXPECT_EQ(room.TileAdd(tile(200, 10)), 3);
  EXPECT_EQ(room.tiles[0].id, 501);
  EXPECT_EQ(room.TileFind(503), 2);
  EXPECT_EQ(room.TileFind(999), -1);
  // Left and top edges inside, right and bottom outside.
  EXPECT_EQ(room.TileFindAt(5, 0, 0), 0);
  EXPECT_EQ(room.TileFindAt(5, 10, 5), -1);
  EXPECT_EQ(room.TileFindAt(5, 45, 5), 2);
  EXPECT_EQ(room.TileFindAt(10, 45, 5), -1);
  // Descending depth; equal depths keep their order.
  room.TileSortByDepth();
  ASSERT_EQ(room.tileCount, 4);
  EXPECT_EQ(room.tiles[0].id, 502);
  EXPECT_EQ(room.tiles[1].id, 504);
  EXPECT_EQ(room.tiles[2].id, 501);
  EXPECT_EQ(room.tiles[3].id, 503);
  room.TileShift(5, 1, 2);
  EXPECT_EQ(room.tiles[2].x, 1.0f);
  EXPECT_EQ(room.tiles[0].x, 100.0f);
  room.TileDeleteAt(5, 45, 5);
  EXPECT_EQ(room.tileCount, 3);
  room.TileDeleteAtDepth(10);
  ASSERT_EQ(room.tileCount, 1);
  room.TileDelete(0);
  EXPECT_EQ(room.tileCount, 0);
  EXPECT_EQ(room.tiles, nullptr);
}

}  // namespace
