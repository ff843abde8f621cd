// Lists every built-in function the runner registers, one a line: the name,
// its argument count ("any" for a variable count) and, for a built-in whose
// work is not built yet, "(not available yet)". The table is made by the
// runner's own start-up steps, so the list is what a game may call. With
// --variables it lists the built-in variables instead, one name a line.
#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "runner/runner_services.h"
#include "runner/startup.h"
#include "vm/builtin_variables.h"
#include "vm/function_table.h"

namespace {

// The registrars print their family labels on the start-up console.
class SilentConsole : public tagIConsole {
 public:
  void Output(const char*, ...) override __attribute__((format(printf, 2, 3))) {}
};

}  // namespace

int main(int argc, char** argv) {
  const bool variables = argc == 2 && std::strcmp(argv[1], "--variables") == 0;
  if (argc > 2 || (argc == 2 && !variables)) {
    std::fprintf(stderr,
                 "usage: %s [--variables]\nlists the built-in functions a game may call and their argument counts,\n"
                 "or with --variables the built-in variables\n",
                 argv[0]);
    return 2;
  }
  static SilentConsole silent;
  g_StartupConsole = &silent;
  g_OutputConsole = &silent;
  Runner_InstallServices();
  if (variables) {
    Variable_BuiltIn_Init();
    for (int32_t i = 0; i < BuiltinVariable_Count(); ++i) std::printf("%s\n", BuiltinVariable_GetName(i));
    BuiltinVariable_Free();
    return 0;
  }
  Function_Clear();
  InitBVLFunctions();
  // The camera, surface and window families come with the load pass.
  if (g_RunnerServices.initCameraFunctions != nullptr) g_RunnerServices.initCameraFunctions();
  for (int i = 0; i < Function_Count(); ++i) {
    const char* name = nullptr;
    BuiltinFunction handler = nullptr;
    int args = 0;
    Function_GetInfo(i, &name, &handler, &args);
    if (name == nullptr || name[0] == '\0') continue;
    if (args < 0) {
      std::printf("%s any", name);
    } else {
      std::printf("%s %d", name, args);
    }
    std::printf("%s\n", handler == Function_NotAvailable ? " (not available yet)" : "");
  }
  Function_Clear();
  GameData_ClearChunkReaders();
  return 0;
}
