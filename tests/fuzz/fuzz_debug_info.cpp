// The debug-information file beside a game: the input is read as that file
// before a fixed game of the suite (one whose code has line tables and
// source texts) is loaded, so the code readers take their lines and texts
// from it.
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_game_pass.h"

namespace {

std::vector<uint8_t> s_game;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_SetUpGamePass();
  std::ifstream in(QB_FUZZ_CORPUS "/fuzz_game_data/runner_globals", std::ios::binary);
  s_game.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (s_game.empty()) {
    std::fprintf(stderr, "fuzz: the game of the debug-information target is missing\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  Fuzz_RunGamePass(s_game.data(), s_game.size(), data, size);
  return 0;
}
