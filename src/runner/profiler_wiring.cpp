#include "runner/profiler_wiring.h"

#include "audio/audio_main.h"
#include "graphics/graphics_start_hooks.h"
#include "runner/frame_loop_hooks.h"
#include "runner/game_header.h"
#include "runner/runner_services.h"
#include "runner/runner_state.h"
#include "services/debug/profiler.h"
#include "vm/code_execute.h"

namespace {

// The frame loop and the graphics core bracket their work whether or not a
// frame is profiled: only a profiled frame reaches the tree.
void push(int32_t kind, int32_t id) {
  if (g_ProfilerActive) g_Profiler.Push(kind, id);
}
void pop() {
  if (g_ProfilerActive) g_Profiler.Pop();
}

}  // namespace

void Profiler_InstallRunnerWiring() {
  g_ProfilerServices.layerFormat = [] { return g_GameHeader.layerFormat; };
  g_ProfilerServices.gameFilePath = [] { return static_cast<const char*>(g_GameFilePath); };
  Profiler_InstallCodeHooks();

  RunnerServices& s = g_RunnerServices;
  s.profilerInit = [](const char* file, int interval) { g_Profiler.Init(file, interval); };
  s.profilerDump = [] { g_Profiler.DumpIfRequested(); };
  s.profilerFree = [] { g_Profiler.Free(); };

  RunHooks& h = g_RunHooks;
  h.profilerBeginFrame = [] { g_Profiler.BeginFrame(); };
  h.profilerEndFrame = [] { g_Profiler.EndFrame(); };
  h.profilerBeginRender = [] {
    if (g_ProfilerActive) g_Profiler.BeginStep();
  };
  h.profilerEndRender = [] {
    if (g_ProfilerActive) g_Profiler.EndStep();
  };
  h.profilerOwnTimeUs = [] { return g_Profiler.PreviousOwnTimeUs(); };
  h.profilerPush = push;
  h.profilerPop = pop;

  g_AudioServices.profilerOn = [] { return g_ProfilerActive; };
  g_AudioServices.profilerPush = [](int kind, int id) { push(kind, id); };
  g_AudioServices.profilerPop = pop;
  g_GraphicsHooks.profilerPush = [](const char* name) {
    // An unknown name still pushes (as an unnamed marker) so its pop pairs.
    int32_t id = Profiler_MarkerId(name);
    push(6, id >= 0 ? id : 0x0FFFFFFF);
  };
  g_GraphicsHooks.profilerPop = pop;
  g_GraphicsHooks.profilerPushMarker = [](int kind, int id) { push(kind, id); };
}
