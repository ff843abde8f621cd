/*
 * Fills the runner's, the world's and the collector's own tables of function pointers with the
 * collector's entry points and the functions that gather roots, so callers reach them through
 * those tables.
 */
#include "runner/gc_wiring.h"

#include "data/ds_ids.h"
#include "js/js_runtime.h"
#include "runner/frame_loop_hooks.h"
#include "runner/runner_services.h"
#include "vm/gc.h"
#include "vm/object_base.h"
#include "world/room.h"
#include "world/world_state.h"

void Gc_InstallRunnerWiring() {
  GC_InstallObjectHooks();
  g_RunHooks.gcStep = GC_Step;
  g_RunHooks.gcCollectAll = [] { GC_CollectAll(nullptr); };
  RunnerServices& s = g_RunnerServices;
  s.gcReset = GC_Reset;
  // Outside script-object mode the runtime's own objects are freed by it.
  s.gcFreeAll = [] {
    // The mode is read when the hook is called, not when it is installed, so the wiring does not
    // depend on it being settled yet.
    if (g_ScriptObjectMode) {
      GC_FreeAll();
    } else {
      JS_FreeAll();
    }
  };
  g_WorldServices.collectorWorker = GC_SetWorkerRequested;
  g_GCRootServices.instances = World_CollectInstanceRoots;
  g_GCRootServices.dataStructures = Ds_CollectRoots;
  g_GCRootServices.runtimeObjects = JS_CollectRuntimeRoots;
  g_GCRootServices.forgetRuntimeObjects = JS_ForgetRuntimeObjects;
}
