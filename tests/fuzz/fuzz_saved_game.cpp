// Saved games: the input is a saved state handed to game_load_buffer in a
// running game (tests/games/saved_state, its first room entered), and the
// frame step's load reads it: the header, the globals, the cameras, the
// runtime rooms with their instances and the virtual keys. A state the
// reader refuses must leave the game as it was; one it takes replaces the
// rooms, and the next input loads over that.
//
// With QB_FUZZ_WRITE_SEED=FILE set, the harness writes the game's own saved
// state to FILE, loads it back with the runner's console on (a refusal
// prints "WARNING: Game load failed, ..."), and stops: that file is the seed
// kept in the corpus.
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "fuzz_game_pass.h"
#include "runner/saved_game_wiring.h"

namespace {

void loadBuffer(int32_t id) {
  QueueGameLoad(id);
  LoadQueuedGame();
  Buffer_Delete(id);
  g_ErrorState.runtimeError = false;
}

void writeSeed(const char* path) {
  const int32_t id = Buffer_Create(1024, buffer_grow, 1);
  if (!SaveGameToBuffer(id)) std::abort();
  IBuffer* buffer = Buffer_Get(id);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(buffer->m_pData), buffer->m_Position);
  buffer->m_Position = 0;
  loadBuffer(id);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tagIConsole* const console = g_OutputConsole;
  Fuzz_StartRunningGame("saved_state");
  if (const char* seed = std::getenv("QB_FUZZ_WRITE_SEED")) {
    g_OutputConsole = console;
    writeSeed(seed);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  // The load copies the bytes before reading them: the input is not written.
  loadBuffer(Buffer_CreateFromMemory(const_cast<uint8_t*>(data), int32_t(size), false));
  return 0;
}
