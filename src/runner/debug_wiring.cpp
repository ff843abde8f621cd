/*
 * Joins the debugger service to the interpreter and the frame loop by filling tables of function
 * pointers. The debugger reads and changes runner state through g_DebuggerServices, while the
 * interpreter and the frame loop reach the debugger through g_VMDebugger and g_RunHooks. The
 * helpers at the top adapt signatures or gather data, such as the instance under the mouse. State
 * stays in the globals, so each call sees the current values, and the installer must run before
 * anything calls through these tables.
 */
#include "runner/debug_wiring.h"

#include <cstring>

#include "base/console.h"
#include "runner/frame_loop.h"
#include "runner/frame_loop_hooks.h"
#include "runner/game_change.h"
#include "runner/game_file.h"
#include "runner/game_header.h"
#include "runner/game_options.h"
#include "runner/global_variables.h"
#include "runner/input_state.h"
#include "runner/runner_services.h"
#include "runner/runner_state.h"
#include "runner/startup.h"
#include "runner/window_screens.h"
#include "services/debug/debug_request.h"
#include "services/debug/debugger.h"
#include "services/debug/profiler.h"
#include "vm/error.h"
#include "vm/interpreter.h"
#include "vm/scripts.h"
#include "world/instance.h"
#include "world/room.h"
#include "world/world_state.h"

namespace {

// Copies the bytes because an offset in the file need not be aligned for a uint32_t; the value is
// taken in the host's byte order.
uint32_t readU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Entry i of the debug-information file's INST table: an offset to the
// name's text offset; every offset is checked against the file.
const char* instanceName(int32_t index) {
  const GameDataState& d = g_GameData;
  if (d.debugInst == nullptr || d.debugImage == nullptr || index < 0 || uint32_t(index) >= d.debugInstCount) {
    return nullptr;
  }
  const uint8_t* end = d.debugImage + d.debugImageSize;
  const uint8_t* slot = d.debugInst + 4 * uint64_t(index);
  if (slot < d.debugImage || slot + 4 > end) return nullptr;
  const uint32_t at = readU32(slot);
  // Adds in 64 bits so that a huge offset cannot wrap: 0xFFFFFFFE + 4 would be 2 in 32 bits and
  // pass the test.
  if (uint64_t(at) + 4 > d.debugImageSize) return nullptr;
  const uint32_t text = readU32(d.debugImage + at);
  if (text == 0 || text >= d.debugImageSize) return nullptr;
  const char* name = reinterpret_cast<const char*>(d.debugImage + text);
  // A name counts only if its terminator lies inside the image, so callers can read it as a C
  // string. The pointer refers into the image and lasts no longer than it.
  return std::memchr(name, 0, d.debugImageSize - text) != nullptr ? name : nullptr;
}

// Returns the id of the first match in the active list's order, skipping marked and deactivated
// instances, or -1 without a room or a hit. Where a room-coordinate hook is not set, the raw mouse
// position stands in for that axis.
int32_t instanceAtMouse() {
  if (g_RunRoom == nullptr) return -1;
  const auto& hooks = g_GlobalVariableHooks;
  const float x = float(hooks.mouseRoomX != nullptr ? hooks.mouseRoomX(0) : g_IOState.mouseX);
  const float y = float(hooks.mouseRoomY != nullptr ? hooks.mouseRoomY(0) : g_IOState.mouseY);
  for (CInstance* i = g_RunRoom->active.First(); i != nullptr; i = i->i_next) {
    if (i->i_marked == 0 && i->i_deactivated == 0 && i->CollisionPoint(x, y, true)) return i->i_id;
  }
  return -1;
}

// A negative kind means that no step is pending, and *step is then left untouched. The endStep
// hook below stores -1 to get back to that state.
bool stepRequest(VMDebugStep* step) {
  const DebugStepRequest& s = Debug_StepState();
  if (s.kind < 0) return false;
  *step = VMDebugStep{s.kind, s.source, s.line, s.depth};
  return true;
}

bool startServer(uint32_t port) {
  const GameOptions& o = g_GameOptions;
  Debug_SetAddresses(o.debugIp, o.debugPingPort);
  g_VMDebugger.conditions = g_GameHeader.layerFormat;
  return Debug_ServerStart(port);
}

// The text goes in as an argument of "%s", so percent signs in it are not read as a format.
void addTag(int32_t kind, const char* text) { Debug_AddTag(uint32_t(kind), "%s", text != nullptr ? text : ""); }

void installServices() {
  DebuggerServices& d = g_DebuggerServices;
  d.layerFormat = [] { return g_GameHeader.layerFormat; };
  d.scriptObjectMode = [] { return g_GameHeader.scriptObjectMode; };
  d.paused = [] { return g_PausedByDebugger; };
  d.setPaused = [](bool paused) { g_PausedByDebugger = paused; };
  d.endWait = Run_EndDebuggerWait;
  d.fpsReal = [] { return double(g_FrameLoop.fpsReal); };
  d.fps = [] { return g_FrameLoop.fps; };
  d.setFrameLimiting = [](bool on) { g_FrameLoop.frameLimiting = on; };
  d.restartGame = Command_RestartGame;
  d.bringWindowToFront = BringWindowToFront;
  d.pumpMessages = PumpMessages;
  d.quitRequested = [] { return g_QuitReceived || g_RunState == 0; };
  d.gameRunning = [] { return g_RunState != 0; };
  d.mouseLeftDown = [] { return g_IOState.mouseDown[0][0] != 0; };
  d.instanceAtMouse = instanceAtMouse;
  d.debugFile = [](uint32_t* size) -> const uint8_t* {
    *size = g_GameData.debugImageSize;
    return g_GameData.debugImage;
  };
  d.debugInstanceName = instanceName;
}

}  // namespace

void Debugger_InstallRunnerWiring() {
  installServices();
  g_RunnerServices.debugServerStart = startServer;
  g_RunHooks.debugUpdate = Debug_Update;
  g_RunHooks.debugAddTag = addTag;
  g_WorldServices.debuggerLog = [](const char* text, int kind) { addTag(kind, text); };
  // Services the link before testing it, so a change made by that update already counts in the
  // answer. The wait goes on only while the start is pending and the server runs.
  g_ScriptDebuggerWaiting = [] {
    Debug_Update();
    return Debug_StartPending() && Debug_ServerRunning();
  };
  Console_SetCaptureHook(Debug_CaptureOutput);
  g_ErrorServices.debuggerConnected = Debug_IsConnected;
  g_ErrorServices.debuggerPause = Debug_ErrorPause;

  VMDebuggerHooks& v = g_VMDebugger;
  v.connected = Debug_IsConnected;
  v.update = Debug_Update;
  v.lastService = Debug_LastServiceTime;
  v.stepRequest = stepRequest;
  v.endStep = [] { Debug_StepState().kind = -1; };
  v.pausedLoop = [] { Debug_PausedLoop(); };
  v.setProfilerSuspended = [](bool suspended) { g_Profiler.SetSuspended(suspended); };
  v.currentLine = Debug_CurrentLine;
  v.readCodeBuffer = Debug_EvaluateStoredBlob;
  v.blobString = Debug_BlobString;
  v.gameRunning = [] { return g_RunState != 0; };
}
