// The world's phases installed into the frame step: one Run_Step over a
// room moves, animates and scrolls as the phases say.
#include <gtest/gtest.h>

#include "runner/frame_loop_hooks.h"
#include "runner/run_step.h"
#include "runner/runner_services.h"
#include "runner/runner_state.h"
#include "runner/startup.h"
#include "test_console.h"
#include "vm/function_table.h"
#include "world/instance.h"
#include "world/room.h"
#include "world/world_phases.h"
#include "world/world_state.h"

namespace {

// The hooks are compared with the real phase functions first, then a single step is run on a small
// room whose expected numbers can be worked out by hand.
TEST(WorldPhasesWiringTest, FrameStepRunsTheInstalledWorldPhases) {
  ConsoleCapture console;
  const RunHooks saved = g_RunHooks;
  g_RunnerServices = RunnerServices{};
  Runner_InstallServices();
  // This copy is taken before g_RunHooks is blanked, because the entries used for the step are put
  // back from it one at a time.
  const RunHooks installed = g_RunHooks;
  EXPECT_EQ(installed.updateInstances, &Run_UpdateInstances);
  EXPECT_EQ(installed.stepEvents, &Run_StepEvents);
  EXPECT_EQ(installed.timeLines, &Run_TimeLines);
  EXPECT_EQ(installed.alarmEvents, &Run_AlarmEvents);
  EXPECT_EQ(installed.motion, &Run_Motion);
  EXPECT_EQ(installed.otherEvents, &Run_OtherEvents);
  EXPECT_EQ(installed.collisionEvents, &Run_CollisionEvents);
  EXPECT_EQ(installed.scrollBackgrounds, &Run_ScrollBackgrounds);
  EXPECT_EQ(installed.flushDeferred, &Run_FlushDeferred);
  EXPECT_EQ(installed.performOtherEventPhase, &Run_PerformOtherEventPhase);
  EXPECT_NE(g_WorldServices.timerGetFps, nullptr);

  // Only the world's entries: no window, input or device here.
  g_RunHooks = RunHooks{};
  // The timeLines and performOtherEventPhase entries were compared above but stay empty here, so
  // the step runs without them.
  g_RunHooks.updateInstances = installed.updateInstances;
  g_RunHooks.stepEvents = installed.stepEvents;
  g_RunHooks.alarmEvents = installed.alarmEvents;
  g_RunHooks.motion = installed.motion;
  g_RunHooks.otherEvents = installed.otherEvents;
  g_RunHooks.collisionEvents = installed.collisionEvents;
  g_RunHooks.scrollBackgrounds = installed.scrollBackgrounds;
  g_RunHooks.flushDeferred = installed.flushDeferred;

  CRoom room;
  // The wrapper points into the room's own lists, so g_RunRoom and g_WorldRoom show the step the
  // same instances.
  WorldRoom lists{&room.active, &room.deactivated, false};
  g_RunRoom = &room;
  g_WorldRoom = &lists;
  room.backgrounds[2].speedX = -1.5f;
  auto* mover = new CInstance(10, 20, 100001, -1, false);
  room.active.AddByDepth(mover);
  mover->SetHSpeed(3);
  mover->i_imagespeed = 0.25f;
  auto* later = new CInstance(0, 0, 100002, -1, false);
  // The depth is set directly and the instance appended, so it starts behind mover. Only the
  // queued depth change, handled by flushDeferred, can bring it to the front.
  later->i_depth = -1;
  room.active.AddLast(later);
  g_DepthChangeQueue.Add(later);
  g_GameState.newRoomRequest = -1;
  const int32_t frames = g_GameState.frameCounter;
  Run_StepReset();
  Run_Step();
  // The previous position keeps the 10 from before the move, and one step at speed 3 gives 10 + 3
  // = 13.
  EXPECT_FLOAT_EQ(mover->i_xprevious, 10);
  EXPECT_FLOAT_EQ(mover->i_x, 13);
  EXPECT_FLOAT_EQ(mover->i_imageindex, 0.25f);
  EXPECT_FLOAT_EQ(room.backgrounds[2].x, -1.5f);
  EXPECT_EQ(room.active.First(), later) << "the depth change was flushed";
  EXPECT_EQ(g_GameState.frameCounter, frames + 1);

  // The list is emptied before its instances are deleted, so the room holds no pointers to freed
  // instances when it is destroyed.
  room.active = CInstanceList{};
  delete mover;
  delete later;
  // Both globals point at locals of this test and must be cleared before those go out of scope.
  g_RunRoom = nullptr;
  g_WorldRoom = nullptr;
  g_RunHooks = saved;
  Function_Clear();
  GameData_ClearChunkReaders();
  g_RunnerServices = RunnerServices{};
}

}  // namespace
