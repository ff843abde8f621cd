// The container walk and the chunk dispatch of the game data file, over
// arbitrary bytes: both passes, with every chunk reader that is installed.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "runner/game_file.h"
#include "runner/game_header.h"
#include "runner/game_options.h"
#include "runner/languages.h"
#include "runner/runner_services.h"

namespace {

class NullConsole final : public tagIConsole {
 public:
  void Output(const char*, ...) override {}
};

NullConsole s_null;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_OutputConsole = &s_null;
  g_SecondOutputConsole = &s_null;
  g_StartupConsole = &s_null;
  Runner_InstallServices();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 24)) return 0;
  auto* image = static_cast<uint8_t*>(MemAlloc(uint32_t(size), __FILE__, __LINE__, false));
  std::memcpy(image, data, size);
  g_GameData.image = image;
  g_GameData.imageSize = uint32_t(size);
  GameOptions_ResetPass();
  if (PrescanGameData(image, uint32_t(size))) LoadGameData();
  if (g_RunnerServices.constantsFree) g_RunnerServices.constantsFree();
  if (g_RunnerServices.functionsFree) g_RunnerServices.functionsFree();
  Language_Free();
  GameOptions_Free();
  GameHeader_Free();
  GameData_Free();
  return 0;
}
