/*
 * Runs one frame as a fixed chain of hook calls: housekeeping and input, then the update phases,
 * then drawing and scrolling. The update phases share g_GameState.newRoomRequest, which is tested
 * after the deferred instance work is flushed and cuts the frame short when set. Run_StepReset
 * must come before the first Run_Step, since the step time is measured from the stored start of
 * the previous one.
 */
#include "runner/run_step.h"

#include "base/timing.h"
#include "runner/async_events.h"
#include "runner/command_line.h"
#include "runner/frame_loop_hooks.h"
#include "runner/game_header.h"
#include "runner/game_options.h"
#include "runner/runner_state.h"

namespace {

int64_t s_previousStepStart;
int64_t s_deltaTime;

template <typename Fn, typename... Args>
void call(Fn fn, Args... args) {
  // A hook that was not installed is skipped, so its phase simply does nothing.
  if (fn != nullptr) fn(args...);
}

// Applies the deferred instance work; true when a room change is pending
// and the step must stop here.
bool stopAfterPhase() {
  call(g_RunHooks.flushDeferred);
  return g_GameState.newRoomRequest != -1;
}

void markerPush(const char* name, uint32_t colour) { call(g_RunHooks.timingBarPush, name, colour); }
void markerPop() { call(g_RunHooks.timingBarPop); }

// Steps 9-22 of the step, between the "Update" marker's push and pop; false
// when a room change ended the step.
bool updatePhases(bool anyTimeLine, bool anyPath) {
  // stepEvents runs three times in one step, with 1 here, 0 after the input events and 2 after the
  // collisions; the numbers are selectors, not an order.
  call(g_RunHooks.stepEvents, 1);
  if (stopAfterPhase()) return false;
  call(g_RunHooks.networkPoll);
  call(g_RunHooks.steamCallbacks);
  if (stopAfterPhase()) return false;
  if (anyTimeLine) call(g_RunHooks.timeLines);
  if (stopAfterPhase()) return false;
  call(g_RunHooks.alarmEvents);
  if (stopAfterPhase()) return false;
  call(g_RunHooks.keyboardEvents);
  if (stopAfterPhase()) return false;
  if (!g_Switches.noDirectInput) call(g_RunHooks.joystickEvents);
  if (stopAfterPhase()) return false;
  call(g_RunHooks.mouseEvents);
  if (stopAfterPhase()) return false;
  call(g_RunHooks.stepEvents, 0);
  if (stopAfterPhase()) return false;
  // True from motion means that the separate collision phase below is skipped. A missing motion
  // hook counts as false, so collisionEvents still runs.
  bool physics = g_RunHooks.motion != nullptr && g_RunHooks.motion(anyPath);
  if (stopAfterPhase()) return false;
  call(g_RunHooks.otherEvents);
  if (stopAfterPhase()) return false;
  ProcessAsyncRequests();
  if (stopAfterPhase()) return false;
  if (!physics) {
    call(g_RunHooks.collisionEvents);
    if (stopAfterPhase()) return false;
  }
  call(g_RunHooks.stepEvents, 2);
  if (stopAfterPhase()) return false;
  call(g_RunHooks.particlesUpdate);
  return true;
}

}  // namespace

int64_t Run_DeltaTime() { return s_deltaTime; }

void Run_StepReset() {
  s_previousStepStart = Timing_Now();
  s_deltaTime = 0;
}

void Run_Step() {
  int64_t now = Timing_Now();
  // Steps starting at 1000000 and 1016667 give 16667. This is done before the inactive return, so
  // time spent frozen does not pile up into one huge delta on resuming.
  s_deltaTime = now - s_previousStepStart;
  s_previousStepStart = now;

  markerPush("Garbage Collector", 0xff808080u);
  call(g_RunHooks.gcStep);
  markerPop();
  call(g_RunHooks.gpuStateApplyAll);
  call(g_RunHooks.savedGameWork);

  markerPush("IO&Quob", 0xff00ff00u);
  call(g_RunHooks.inputUpdate);
  call(g_RunHooks.platformEvents);
  markerPop();

  if (g_GameOptions.freezeWhileInactive && g_RunHooks.windowActive != nullptr && !g_RunHooks.windowActive()) return;

  markerPush("Update", 0xff0000ffu);
  bool anyTimeLine = false, anyPath = false;
  // The flags keep their false start value if the hook is missing; timelines are then skipped and
  // motion is told there are no paths.
  call(g_RunHooks.updateInstances, &anyTimeLine, &anyPath);
  if (g_GameHeader.layerFormat) call(g_RunHooks.scrollLayers);
  bool completed = updatePhases(anyTimeLine, anyPath);
  markerPop();
  // The marker is popped before this return so that pushes and pops stay paired. An ended step is
  // neither drawn nor counted in frameCounter.
  if (!completed) return;

  markerPush("Draw", 0xff00ffffu);
  call(g_RunHooks.removeDestroyed);
  if (g_GameState.automaticDraw) {
    call(g_RunHooks.drawRoom);
    // Flushes work deferred while drawing. No room request is tested from here on, so one made now
    // lets the frame finish.
    call(g_RunHooks.flushDeferred);
  }
  markerPop();

  markerPush("Scroll", 0xff008080u);
  call(g_RunHooks.scrollBackgrounds);
  call(g_RunHooks.flushDeferred);
  markerPop();
  ++g_GameState.frameCounter;
}
