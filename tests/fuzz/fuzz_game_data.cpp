// The game data file, loaded as one pass of the runner loads it: the
// subsystems brought up, both passes of the container walk with every chunk
// reader (the header reader registers the built-ins), texture and sound
// decoding, the prepare steps before the first frame, and the shutdown that
// frees it all. Load failures return; none may end the process.
#include <sanitizer/lsan_interface.h>

#include "base/mem_alloc.h"
#include "fuzz_support.h"
#include "runner/game_file.h"
#include "runner/game_header.h"

namespace {

// A fatal load error (an unknown function or variable name) ends the runner
// after its ordered shutdown. Here it is noted instead, and the load goes on
// as it does for a game started by a game change; the prepare steps are then
// skipped, since the runner would never reach them.
bool s_exitRequested;

void noteExit(int) { s_exitRequested = true; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_QuietConsoles();
  Runner_InstallServices();
  // A run-time error in the game's code ends that code, not the process (the
  // runner would report it and exit; that ending is no fault of the reader).
  g_ErrorSettings.watchEvaluating = true;
  g_ErrorServices.exitProcess = noteExit;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 24)) return 0;
  InitSubsystems();
  s_exitRequested = false;
  auto* image = static_cast<uint8_t*>(MemAlloc(uint32_t(size), __FILE__, __LINE__, false));
  std::memcpy(image, data, size);
  g_GameData.image = image;
  g_GameData.imageSize = uint32_t(size);
  if (PrescanGameData(image, uint32_t(size)) && g_GameHeader.payload != nullptr && LoadGameData() &&
      !s_exitRequested && g_GameHeader.roomOrderCount > 0) {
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
  return 0;
}
