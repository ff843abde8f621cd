/*
 * Builds small GEN8 header chunks in memory and checks what GameHeader_Prescan and ReadGameHeader
 * leave in the global g_GameHeader for them. MakeHeader writes the payload and its text pool,
 * ChunkOf turns the result into a chunk, and a test prescans it, reads it in full, or does both in
 * that order. Damaged inputs come from patching a finished image or shortening the chunk. Since
 * the parsed header is global, the loops over versions call GameHeader_Free after each case, and
 * the fixture calls it once more after the test.
 */
#include "runner/game_header.h"

#include <gtest/gtest.h>

#include "runner/command_line.h"
#include "runner/runner_services.h"
#include "test_bytes.h"
#include "test_console.h"

namespace {

// An image with a header payload of version v at offset 16, laid out field
// by field as the header table gives it, then a text pool.
struct HeaderImage {
  Bytes image;
  size_t payloadAt = 16;
  size_t length = 0;
};

constexpr uint32_t kPool = 1024;  // texts start here

// Writes the longest field list first and then cuts it where the version's room order begins, so a
// field has the same offset in each version that has it: game name 4, project name 40, major 44,
// flags 68, display name 100, feature mask 112. A field added or resized here shifts all later
// ones and breaks the offsets the tests patch.
HeaderImage MakeHeader(uint8_t v, uint32_t major, uint32_t roomCount, bool withSpeed = true) {
  HeaderImage h;
  Bytes& b = h.image;
  b.raw("FORM").u32(0).raw("GEN8").u32(0);
  Bytes p;
  p.u8(0).u8(v).zeros(2);
  p.u32(kPool + 0).u32(kPool + 5);        // game name, configuration
  p.u32(41).u32(42).u32(43);              // last instance id, last tile id, game id
  p.u32(1).u32(2).u32(3).u32(4);          // identifier
  p.u32(kPool + 13).u32(major).zeros(12); // project name, major
  p.u32(800).u32(600).u32(0x8001).zeros(28);  // window and flags (V >= 8)
  p.u32(kPool + 21);                      // display name (V >= 10)
  p.u32(0x11).u32(0x22);                  // reserved u64 (V >= 11)
  p.u32(0x5).u32(0x02000000);             // feature mask (V >= 12)
  p.u32(480);                             // Steam id (V >= 13)
  p.u32(7000);                            // debugger port (V >= 14)
  // Each position from version 8 on is the end of the last field that version has. Version 12
  // keeps the feature mask at 112 to 119 and is cut at 120, which drops the Steam id and the port;
  // from 14 on nothing is cut.
  uint32_t order = v < 8 ? 36 : v <= 9 ? 100 : v == 10 ? 104 : v == 11 ? 112 : v == 12 ? 120 : v == 13 ? 124 : 128;
  p.data.resize(order);
  p.u32(roomCount);
  for (uint32_t i = 0; i < roomCount; ++i) p.u32(10 + i);
  // The speed lies 40 bytes after the last room. 45.5 has an exact float form, so the test can
  // compare it without a tolerance.
  if (withSpeed) p.zeros(40).f32(45.5f);
  h.length = p.size();
  b.append(p);
  b.put32(12, uint32_t(p.size()));
  // Pads the image so that the text offsets written above hold; a header reaching past 1024 would
  // be cut here. The texts take 5, 8 and 8 bytes with their terminators, hence the offsets 0, 5,
  // 13 and 21 from kPool.
  b.data.resize(kPool);
  b.text("Game").text("Default").text("Project").text("Display");
  b.put32(4, uint32_t(b.size() - 8));
  return h;
}

GameChunk ChunkOf(const HeaderImage& h) { return ChunkIn(h.image.data, h.payloadAt, h.length, "GEN8"); }

class GameHeaderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    GameHeader_Free();
    g_RunnerServices = RunnerServices{};
  }
  ConsoleCapture console;
};

TEST_F(GameHeaderTest, VersionSelectsFieldsAndRoomOrderPosition) {
  struct Case {
    uint8_t v;
    const char* display;
    uint64_t featureMask;
    uint32_t steamId;
    uint32_t port;
  };
  const Case cases[] = {
      {7, "", ~uint64_t(0), 0, 6502},    {8, "", ~uint64_t(0), 0, 6502},
      {9, "", ~uint64_t(0), 0, 6502},    {10, "Display", ~uint64_t(0), 0, 6502},
      {11, "Display", ~uint64_t(0), 0, 6502}, {12, "Display", 0x0200000000000005ull, 0, 6502},
      {13, "Display", 0x0200000000000005ull, 480, 6502}, {14, "Display", 0x0200000000000005ull, 480, 7000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.v));
    HeaderImage h = MakeHeader(c.v, 1, 2, false);
    ASSERT_TRUE(GameHeader_Prescan(ChunkOf(h)));
    ASSERT_TRUE(ReadGameHeader(ChunkOf(h)));
    EXPECT_EQ(g_GameHeader.bytecodeVersion, c.v);
    EXPECT_STREQ(g_GameHeader.displayName, c.display);
    EXPECT_EQ(g_GameHeader.featureMask, c.featureMask);
    EXPECT_EQ(g_GameHeader.steamAppId, c.steamId);
    EXPECT_EQ(g_GameHeader.debuggerPort, c.port);
    EXPECT_STREQ(g_GameHeader.configName, "Default");
    EXPECT_EQ(g_GameHeader.gameId, 43);
    if (c.v < 8) {
      // The count overlays the identifier's last word and the rooms the
      // project name's field; the window fields are absent.
      EXPECT_EQ(g_GameHeader.windowWidth, 0u);
    } else {
      EXPECT_STREQ(g_GameHeader.projectName, "Project");
      EXPECT_EQ(g_GameHeader.windowWidth, 800u);
      EXPECT_TRUE(g_GameHeader.scriptObjectMode);
    }
    ASSERT_EQ(g_GameHeader.roomOrderCount, 2u);
    EXPECT_EQ(g_GameHeader.roomOrder[0], 10u);
    EXPECT_EQ(g_GameHeader.roomOrder[1], 11u);
    EXPECT_EQ(g_GameHeader.bytecode15, false);
    GameHeader_Free();
  }
}

double s_fps = -1;
TEST_F(GameHeaderTest, GameSpeedOnlyForLayerFormatVersion14) {
  g_RunnerServices.gameTimerSetFps = [](double fps) { s_fps = fps; };
  struct Case {
    uint8_t v;
    uint32_t major;
    bool speed;
  };
  const Case cases[] = {{14, 2, true}, {14, 1, false}, {13, 2, false}, {15, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.v) * 10 + int(c.major));
    // -1 stands for "service not called", so a case without a game speed also proves that no frame
    // rate was set.
    s_fps = -1;
    HeaderImage h = MakeHeader(c.v, c.major, 1, c.speed);
    ASSERT_TRUE(GameHeader_Prescan(ChunkOf(h)));
    EXPECT_EQ(g_GameHeader.layerFormat, c.major >= 2);
    ASSERT_TRUE(ReadGameHeader(ChunkOf(h)));
    EXPECT_EQ(g_GameHeader.hasGameSpeed, c.speed);
    EXPECT_EQ(s_fps, c.speed ? 45.5 : -1.0);
    GameHeader_Free();
  }
}

TEST_F(GameHeaderTest, RefusesFieldsAndRoomOrdersPastTheChunk) {
  // Version 14 but only 100 bytes: the version's fields do not fit.
  HeaderImage h = MakeHeader(14, 1, 1, false);
  GameChunk c = ChunkOf(h);
  c.length = 100;
  EXPECT_FALSE(GameHeader_Prescan(c));
  EXPECT_NE(console.output.lines.find("chunk GEN8 is 100 bytes"), std::string::npos) << console.output.lines;

  // A room count larger than the chunk holds.
  HeaderImage big = MakeHeader(14, 1, 1, false);
  // 0x40000000 rooms of 4 bytes are 2^32 bytes, which is 0 in 32-bit arithmetic. A size check that
  // multiplied in 32 bits would let this count through.
  big.image.put32(big.payloadAt + 128, 0x40000000);
  EXPECT_FALSE(ReadGameHeader(ChunkOf(big)));
  EXPECT_EQ(g_GameHeader.roomOrderCount, 0u);

  // Layer format with version 14 but the game speed cut off.
  HeaderImage noSpeed = MakeHeader(14, 2, 1, false);
  // The prescan accepts this chunk because the fixed fields are complete. Only the full read goes
  // on past the room order, which ends at 136 here, and misses the speed.
  EXPECT_TRUE(GameHeader_Prescan(ChunkOf(noSpeed)));
  EXPECT_FALSE(ReadGameHeader(ChunkOf(noSpeed)));
}

TEST_F(GameHeaderTest, NameOffsetsOutsideTheImageAreRefused) {
  HeaderImage h = MakeHeader(14, 1, 1, false);
  h.image.put32(h.payloadAt + 40, 0x7FFFFFFF);  // project name
  EXPECT_FALSE(GameHeader_Prescan(ChunkOf(h)));
  EXPECT_STREQ(g_GameHeader.projectName, "");
  HeaderImage none = MakeHeader(14, 1, 1, false);
  none.image.put32(none.payloadAt + 4, 0);  // game name offset 0: no name
  EXPECT_TRUE(GameHeader_Prescan(ChunkOf(none)));
  EXPECT_STREQ(g_GameHeader.gameName, "");
}

TEST_F(GameHeaderTest, InAWindowClearsFullScreenAndSteamSwitchSetsSteamMode) {
  HeaderImage h = MakeHeader(14, 1, 1, false);
  g_Switches.inAWindow = true;
  g_Switches.steam = true;
  EXPECT_TRUE(GameHeader_Prescan(ChunkOf(h)));
  EXPECT_EQ(g_GameHeader.flags & kHeaderFullScreen, 0u);
  EXPECT_TRUE(g_GameHeader.steamMode);
  // The fixture does not restore g_Switches, so the test clears both switches itself. The second
  // prescan finds the full screen flag again because it takes the flags from the image anew.
  g_Switches.inAWindow = false;
  g_Switches.steam = false;
  EXPECT_TRUE(GameHeader_Prescan(ChunkOf(h)));
  EXPECT_EQ(g_GameHeader.flags & kHeaderFullScreen, kHeaderFullScreen);
  EXPECT_FALSE(g_GameHeader.steamMode);
}

TEST_F(GameHeaderTest, PrescanRegistersTheBuiltinFamiliesInOrder) {
  HeaderImage h = MakeHeader(14, 1, 1, false);
  EXPECT_TRUE(GameHeader_Prescan(ChunkOf(h)));
  EXPECT_NE(console.startup.lines.find(
                "InitBVLFunctions\nHighScore..Game..Math..Graphic..Action..File..Resource..Interaction..3D.."
                "Particle..Misc..DS..Sound..Physics..Gamepad..Buffers..Networking..Shaders..Quob..Fini\n"),
            std::string::npos)
      << console.startup.lines;
}

}  // namespace
