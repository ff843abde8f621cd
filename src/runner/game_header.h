// The header chunk (GEN8; GEN7 and GENL carry the same layout): the game's
// identity, names, window size and flags, feature mask, debugger port, room
// order and game speed. Read by the prescan and again by the load pass.
#pragma once
#include <cstdint>

struct GameChunk;

struct GameHeader {
  const uint8_t* payload;
  uint32_t payloadLength;
  uint8_t debuggerDisabled;  // nonzero: no debugger server, no profiler
  uint8_t bytecodeVersion;   // V
  int dataFormat;            // 800 for GEN8, 700 for GEN7 and GENL
  bool bytecode15;           // V >= 15
  char* gameName;            // copies; empty text when absent
  char* configName;
  char* projectName;
  char* displayName;
  uint32_t majorVersion;
  bool layerFormat;          // major version >= 2
  uint32_t windowWidth;
  uint32_t windowHeight;
  uint32_t flags;            // V >= 8
  bool scriptObjectMode;     // flag 0x8000
  bool steamMode;            // flag 0x1000 or -steam
  uint64_t reserved64;       // V >= 11, kept
  uint64_t featureMask;      // V >= 12, else all ones
  uint32_t steamAppId;       // V >= 13
  uint32_t debuggerPort;     // V >= 14, else 6502
  int32_t gameId;
  uint32_t gameIdentifier[4];
  uint32_t lastInstanceId;
  uint32_t lastTileId;
  uint32_t* roomOrder;       // MemAlloc'd room indices
  uint32_t roomOrderCount;
  bool hasGameSpeed;
  double gameSpeed;          // frames per second (V >= 14 with the layer format)
};

extern GameHeader g_GameHeader;

constexpr uint32_t kHeaderFullScreen = 0x1;
constexpr uint32_t kHeaderSteam = 0x1000;
constexpr uint32_t kHeaderAppData = 0x2000;
constexpr uint32_t kHeaderScriptObjects = 0x8000;
constexpr uint32_t kHeaderOwnSplash = 0x10000;

// Prescan part of the reader: what the window, the built-in registration and
// the save folder need. dataFormat is 800 or 700 by the chunk's tag. False
// when the chunk is too short for its fixed fields (message printed).
bool GameHeader_Prescan(const GameChunk& chunk);
// Load pass: identity, id counters, window again, room order, game speed.
bool ReadGameHeader(const GameChunk& chunk);
// Frees the copied names and the room order.
void GameHeader_Free();
