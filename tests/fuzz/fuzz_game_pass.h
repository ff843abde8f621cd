// One pass of the runner over a game data image, for the harnesses of the
// game file and of the debug-information file beside it: the subsystems
// brought up, both passes of the container walk with every chunk reader (the
// header reader registers the built-ins), texture and sound decoding, the
// prepare steps before the first frame, and the shutdown that frees it all.
// Load failures return; none may end the process.
#pragma once
#include <sanitizer/lsan_interface.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "base/mem_alloc.h"
#include "fuzz_support.h"
#include "runner/game_file.h"
#include "runner/game_header.h"

// A fatal load error (an unknown function or variable name) ends the runner
// after its ordered shutdown. Here it is noted instead, and the load goes on
// as it does for a game started by a game change; the prepare steps are then
// skipped, since the runner would never reach them.
inline bool g_FuzzExitRequested;

inline void Fuzz_SetUpGamePass() {
  Fuzz_QuietConsoles();
  Runner_InstallServices();
  // A run-time error in the game's code ends that code, not the process (the
  // runner would report it and exit; that ending is no fault of the reader).
  g_ErrorSettings.watchEvaluating = true;
  g_ErrorServices.exitProcess = [](int) { g_FuzzExitRequested = true; };
}

// A copy of the bytes in a new MemAlloc block.
inline uint8_t* Fuzz_CopyBlock(const uint8_t* data, size_t size) {
  auto* block = static_cast<uint8_t*>(MemAlloc(uint32_t(size), __FILE__, __LINE__, false));
  std::memcpy(block, data, size);
  return block;
}

// The pass over a copy of the game image; `debugInfo` (may be empty) is the
// debug-information file read before it, as the runner reads it.
inline void Fuzz_RunGamePass(const uint8_t* game, size_t gameSize, const uint8_t* debugInfo, size_t debugSize) {
  InitSubsystems();
  g_FuzzExitRequested = false;
  if (debugSize > 0) DebugInfo_Parse(Fuzz_CopyBlock(debugInfo, debugSize), uint32_t(debugSize));
  uint8_t* image = Fuzz_CopyBlock(game, gameSize);
  g_GameData.image = image;
  g_GameData.imageSize = uint32_t(gameSize);
  if (PrescanGameData(image, uint32_t(gameSize)) && g_GameHeader.payload != nullptr && LoadGameData() &&
      !g_FuzzExitRequested && g_GameHeader.roomOrderCount > 0) {
    // The prepare steps run game code, and code ended by an error leaves its
    // stack entries unreleased (their kinds are not known at run time):
    // blocks made there are not leak-checked; the readers' and the
    // shutdown's are.
    __lsan_disable();
    PrepareGame();
    __lsan_enable();
  }
  StopIOAndSound();
  ShutdownRunner();
  Runner_PerPassReset();
}

// For harnesses that drive a running game: the game `name` of the corpus
// (tests/fuzz/corpus/fuzz_game_data) is loaded, prepared and started (its
// first room entered), and stays so across inputs; it is shut down once at
// exit, so what the runner frees at its end is freed before the leak check.
// Ends the run when the game is missing or does not load.
inline void Fuzz_StartRunningGame(const char* name) {
  Fuzz_SetUpGamePass();
  const std::string path = std::string(QB_FUZZ_CORPUS "/fuzz_game_data/") + name;
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> game((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  InitSubsystems();
  if (!game.empty()) {
    g_GameData.image = Fuzz_CopyBlock(game.data(), game.size());
    g_GameData.imageSize = uint32_t(game.size());
  }
  if (game.empty() || !PrescanGameData(g_GameData.image, g_GameData.imageSize) || !LoadGameData() ||
      g_FuzzExitRequested || !PrepareGame()) {
    std::fprintf(stderr, "fuzz: the game %s is missing or does not load\n", path.c_str());
    std::abort();
  }
  Run_Start();
  std::atexit([] {
    StopIOAndSound();
    ShutdownRunner();
    Runner_PerPassReset();
  });
}
