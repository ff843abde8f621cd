#include "runner/ext_wiring.h"

#include "runner/frame_loop_hooks.h"
#include "runner/game_file.h"
#include "runner/runner_services.h"
#include "services/ext/extensions.h"
#include "vm/function_table.h"
#include "vm/vm_calls.h"

namespace {

bool readExtensions(const GameChunk& c) { return Extension_Load(c.payload, c.length, c.base, c.baseSize); }

// Compiled code's calls of ids from 500000 on; an id no function has leaves
// the result at the number 0.
void callExtension(int index, int argc, RValue* args, RValue* result) {
  Extension_CallFunction(index, argc, args, result);
}

}  // namespace

void Extensions_InstallRunnerWiring() {
  GameData_SetChunkReader("EXTN", readExtensions);
  g_RunnerServices.extensionPrepare = Extension_Prepare;
  g_RunHooks.extensionsRunInit = Extension_RunInit;
  g_RunHooks.extensionsRunFinal = Extension_RunFinal;
  g_FunctionExtensionFind = Extension_FindIdByName;
  g_ExtensionCallFunction = callExtension;
}
