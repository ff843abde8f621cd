// Game options: the OPTN chunk (two layouts) and options.ini beside the game.
#pragma once
#include <cstdint>

struct GameChunk;
class IOptionsIni;

struct NamedConstant {
  const char* name;   // texts inside the data image
  const char* value;
};

struct GameOptions {
  bool fullScreen;
  bool bit1;
  bool newAudio;
  bool bit3;
  bool showCursor;
  uint32_t valueA;
  bool bit5, bit6;
  uint32_t windowColour;  // 0xBBGGRR
  bool changeDisplayMode;
  uint32_t colourDepthIndex, resolutionIndex, frequencyIndex;
  bool bit8;
  uint32_t valueB, valueC;
  bool fullScreenKey;
  bool bits10to14[5];
  bool freezeWhileInactive;
  bool bit16;
  uint32_t optionText;  // image offset, 0 none
  bool bit17;
  uint32_t valueD;      // 0 or 1 once read
  bool bit18;
  bool showErrorDialog;
  bool bit20;
  bool everyErrorFatal;
  bool unsetVariablesAreErrors;
  bool bit23;
  bool bit24, bit25;
  bool collisionTree;
  bool integerBoxes;
  NamedConstant* constants;  // MemAlloc'd, file order, the "@@" entries removed
  uint32_t constantCount;
  int versionMajor, versionMinor;
  bool versionSet;
  int sleepMarginMs;
  uint32_t drawColour;
  bool drawColourSet;
  // options.ini
  int vertexBufferMethod;
  bool manualVsync;
  bool debugMode;
  bool traceScripts;
  bool newDebugger;
  char* debugIp;  // MemAlloc'd, or null
  int debugPingPort;
};

extern GameOptions g_GameOptions;

// Defaults of the OPTN values at the start of the load pass (also sets the
// error dialog on). The options.ini values and the sleep margin are left.
void GameOptions_Reset();
// Defaults of the options.ini values and the sleep margin (10 ms), once per
// pass before options.ini is read.
void GameOptions_ResetPass();
// The OPTN chunk; false only on a payload that cannot hold what it claims.
bool GameOptions_Load(const GameChunk& chunk, uint8_t bytecodeVersion, bool layerFormat);
// The [Windows] and then the [DEFAULT] keys of options.ini.
void GameOptions_ReadIni(IOptionsIni& ini);
// Reads and parses options.ini at `path` (the game folder's file, used as
// given); null when it cannot be read. The caller deletes it.
IOptionsIni* OptionsIni_Open(const char* path);
void GameOptions_Free();
