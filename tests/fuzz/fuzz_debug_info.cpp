// The debug-information file beside a game: its container and the DBGI,
// SCPT and INST chunks it hands to the interpreter.
#include "base/mem_alloc.h"
#include "fuzz_support.h"
#include "runner/game_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_QuietConsoles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  auto* image = static_cast<uint8_t*>(MemAlloc(uint32_t(size), __FILE__, __LINE__, false));
  std::memcpy(image, data, size);
  DebugInfo_Parse(image, uint32_t(size));
  GameData_Free();
  return 0;
}
