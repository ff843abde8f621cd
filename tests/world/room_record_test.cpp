// The room record of a saved game: every setting, background, view and
// legacy tile written and read back, the record's size against the layout,
// and records cut short or with impossible counts refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../support/memory_value_stream.h"
#include "base/mem_alloc.h"
#include "world/room.h"
#include "world/room_record.h"

namespace {

char* copy(const char* text) {
  char* out = static_cast<char*>(QB_ALLOC(uint32_t(std::strlen(text) + 1)));
  std::memcpy(out, text, std::strlen(text) + 1);
  return out;
}

// A room whose every saved field differs from the defaults and from its
// neighbours, so a swapped or skipped field shows.
void fill(CRoom* room) {
  room->caption = copy("Cap");
  room->width = 321;
  room->height = 123;
  room->speed = 45;
  room->persistent = true;
  room->colour = 0x123456;
  room->showColour = false;
  room->creationCodeText = copy("code text");
  for (int k = 0; k < ROOM_BACKGROUND_COUNT; ++k) {
    RoomBackground& b = room->backgrounds[k];
    b = {k % 2 == 0, k % 3 == 0, 10 + k, 1.5f + k, 2.5f + k, k % 2 == 1, k % 3 == 1, 3.5f + k, 4.5f + k,
         5.5f + k, 6.5f + k, 0x010203u * uint32_t(k + 1), 0.125f * float(k)};
  }
  room->viewsEnabled = true;
  for (int k = 0; k < ROOM_VIEW_COUNT; ++k) {
    RoomView& v = room->views[k];
    v = {k % 2 == 1, 1.0f + k, 2.0f + k, 300.0f + k, 200.0f + k, 3 + k, 4 + k, 500 + k, 400 + k,
         7.5f * float(k), 20 + k, 30 + k, 40 + k, 50 + k, 100000 + k, 9, 60 + k};
  }
  for (int k = 0; k < 2; ++k) {
    RoomTile t{8.0f + k, 9.0f + k, 3 + k, 1 + k, 2 + k, 16 + k, 17 + k, 1000.0f + k, 0, 1.5f, 2.5f,
               0xABCDEFu - uint32_t(k), 0.5f, k == 0};
    room->TileAdd(t);
  }
}

void expectSame(const CRoom& a, const CRoom& b) {
  EXPECT_STREQ(a.caption, b.caption);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.speed, b.speed);
  EXPECT_EQ(a.persistent, b.persistent);
  EXPECT_EQ(a.colour, b.colour);
  EXPECT_EQ(a.showColour, b.showColour);
  EXPECT_STREQ(a.creationCodeText, b.creationCodeText);
  for (int k = 0; k < ROOM_BACKGROUND_COUNT; ++k) {
    SCOPED_TRACE("background " + std::to_string(k));
    const RoomBackground &x = a.backgrounds[k], &y = b.backgrounds[k];
    EXPECT_EQ(x.visible, y.visible);
    EXPECT_EQ(x.foreground, y.foreground);
    EXPECT_EQ(x.index, y.index);
    EXPECT_EQ(x.x, y.x);
    EXPECT_EQ(x.y, y.y);
    EXPECT_EQ(x.tileX, y.tileX);
    EXPECT_EQ(x.tileY, y.tileY);
    EXPECT_EQ(x.speedX, y.speedX);
    EXPECT_EQ(x.speedY, y.speedY);
    EXPECT_EQ(x.scaleX, y.scaleX);
    EXPECT_EQ(x.scaleY, y.scaleY);
    EXPECT_EQ(x.blend, y.blend);
    EXPECT_EQ(x.alpha, y.alpha);
  }
  EXPECT_EQ(a.viewsEnabled, b.viewsEnabled);
  for (int k = 0; k < ROOM_VIEW_COUNT; ++k) {
    SCOPED_TRACE("view " + std::to_string(k));
    const RoomView &x = a.views[k], &y = b.views[k];
    EXPECT_EQ(x.visible, y.visible);
    EXPECT_EQ(x.viewX, y.viewX);
    EXPECT_EQ(x.viewY, y.viewY);
    EXPECT_EQ(x.viewWidth, y.viewWidth);
    EXPECT_EQ(x.viewHeight, y.viewHeight);
    EXPECT_EQ(x.portX, y.portX);
    EXPECT_EQ(x.portY, y.portY);
    EXPECT_EQ(x.portWidth, y.portWidth);
    EXPECT_EQ(x.portHeight, y.portHeight);
    EXPECT_EQ(x.angle, y.angle);
    EXPECT_EQ(x.borderX, y.borderX);
    EXPECT_EQ(x.borderY, y.borderY);
    EXPECT_EQ(x.speedX, y.speedX);
    EXPECT_EQ(x.speedY, y.speedY);
    EXPECT_EQ(x.object, y.object);
    EXPECT_EQ(x.cameraId, y.cameraId);
    EXPECT_EQ(y.surfaceId, -1);  // not kept across a save
  }
  ASSERT_EQ(a.tileCount, b.tileCount);
  for (int k = 0; k < a.tileCount; ++k) {
    SCOPED_TRACE("tile " + std::to_string(k));
    const RoomTile &x = a.tiles[k], &y = b.tiles[k];
    EXPECT_EQ(x.x, y.x);
    EXPECT_EQ(x.y, y.y);
    EXPECT_EQ(x.background, y.background);
    EXPECT_EQ(x.left, y.left);
    EXPECT_EQ(x.top, y.top);
    EXPECT_EQ(x.width, y.width);
    EXPECT_EQ(x.height, y.height);
    EXPECT_EQ(x.depth, y.depth);
    EXPECT_EQ(x.id, y.id);
    EXPECT_EQ(x.scaleX, y.scaleX);
    EXPECT_EQ(x.scaleY, y.scaleY);
    EXPECT_EQ(x.blend, y.blend);
    EXPECT_EQ(x.alpha, y.alpha);
    EXPECT_EQ(x.visible, y.visible);
  }
}

// Rooms read by the tests keep camera ids of a save; they must not reach
// the cameras when deleted.
struct ReadRoom {
  CRoom room;
  ~ReadRoom() { Room_ForgetViewCameras(&room); }
};

TEST(RoomSavedRecord, EveryFieldComesBackAndTheRecordHasTheLayoutsSize) {
  CRoom source;
  fill(&source);
  MemoryValueStream stream;
  ASSERT_TRUE(Room_WriteSaved(&source, &stream));
  // Texts with their NULs, 6 settings words, 8 x 13 background words, the
  // views flag and 8 x 17 view words, the tile count and 2 x 14 tile words,
  // the layer count and the two instance counts.
  const size_t words = 6 + 8 * 13 + 1 + 8 * 17 + 1 + 2 * 14 + 1 + 2;
  EXPECT_EQ(stream.bytes.size(), std::strlen("Cap") + 1 + std::strlen("code text") + 1 + 4 * words);
  ReadRoom read;
  char why[160] = "";
  ASSERT_TRUE(Room_ReadSaved(&read.room, &stream, why, sizeof why)) << why;
  EXPECT_EQ(stream.BytesLeft(), 0u);
  expectSame(source, read.room);
  Room_ForgetViewCameras(&source);
}

TEST(RoomSavedRecord, RefusesRecordsCutShortAndCountsPastTheData) {
  CRoom source;
  fill(&source);
  MemoryValueStream whole;
  ASSERT_TRUE(Room_WriteSaved(&source, &whole));
  Room_ForgetViewCameras(&source);
  for (size_t cut = 0; cut < whole.bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    MemoryValueStream part;
    part.bytes.assign(whole.bytes.begin(), whole.bytes.begin() + long(cut));
    ReadRoom read;
    char why[160] = "";
    EXPECT_FALSE(Room_ReadSaved(&read.room, &part, why, sizeof why));
    EXPECT_NE(why[0], '\0');
  }
  // The tile count sits after the texts and the 6 + 104 + 1 + 136 words.
  const size_t tileCountAt = std::strlen("Cap") + 1 + std::strlen("code text") + 1 + 4 * (6 + 104 + 1 + 136);
  for (int32_t bad : {-1, 0x7fffffff, 3}) {
    SCOPED_TRACE(bad);
    MemoryValueStream edited = whole;
    std::memcpy(edited.bytes.data() + tileCountAt, &bad, 4);
    ReadRoom read;
    char why[160] = "";
    EXPECT_FALSE(Room_ReadSaved(&read.room, &edited, why, sizeof why));
  }
}

}  // namespace
