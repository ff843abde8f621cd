// The game data file, loaded as one pass of the runner loads it.
#include "fuzz_game_pass.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_SetUpGamePass();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 24)) return 0;
  Fuzz_RunGamePass(data, size, nullptr, 0);
  return 0;
}
