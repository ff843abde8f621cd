/*
 * Runs the runner's step and frame loop against a fake world whose hooks write a phase name into
 * s_log instead of doing work, so a test can compare the order of calls with an expected list. A
 * phase whose name equals s_requestIn also raises a room request, which lets a test change rooms,
 * restart or end the game at a chosen point. Hooks, header, options and game state are globals, so
 * the fixture sets them up again for its tests. Later tests cover the pacing arithmetic, waits on
 * the real clock, and the command line and save folder of a game change.
 */
#include "runner/frame_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_sandbox.h"
#include "base/mem_alloc.h"
#include "base/timing.h"
#include "js/js_number.h"
#include "runner/command_line.h"
#include "runner/frame_loop_hooks.h"
#include "runner/game_change.h"
#include "runner/game_header.h"
#include "runner/game_options.h"
#include "runner/run_step.h"
#include "runner/runner_state.h"
#include "test_console.h"
#include "vm/error.h"

namespace {

std::vector<std::string> s_log;
// Phase (by log name) in which the fake world asks for a room change, and
// the request it makes.
std::string s_requestIn;
// Either a room index or a negative code: -1 is no request, -100 ends the game, -200 restarts it
// and -400 ends it after an error.
int32_t s_requestValue;
// The room the hooks report as current; the roomStart hook moves it, and a negative value would
// mean there is no room.
int32_t s_room;
// The loop can write this too, through the setRoomSpeed hook.
int32_t s_roomSpeed;
bool s_timeLine;
bool s_physics;
// Deliberately not in numeric order, so that a place in the order cannot pass for a room index.
uint32_t s_roomOrder[3] = {4, 2, 7};

// Appends the name before raising the request, so the phase is already in the log when the loop
// sees it. An empty s_requestIn matches no phase, as none logs an empty name.
void log(const std::string& what) {
  s_log.push_back(what);
  if (what == s_requestIn) g_GameState.newRoomRequest = s_requestValue;
}

// The name is pasted into the lambda as a literal, so nothing is captured.
#define PHASE(name) [] { log(name); }

// Starts from a fresh RunHooks, so a hook that one test replaced does not reach the next.
void InstallFakeWorld() {
  RunHooks& h = g_RunHooks;
  h = RunHooks{};
  h.hasCurrentRoom = [] { return s_room >= 0; };
  h.currentRoomIndex = [] { return s_room; };
  h.roomSpeed = [] { return s_roomSpeed; };
  h.setRoomSpeed = [](int32_t speed) { s_roomSpeed = speed; };
  h.roomExists = [](int32_t index) { return index == 2 || index == 4 || index == 7; };
  // The request is cleared between the two log entries. One raised by "start 7" is therefore
  // wiped, while one raised by "in room 7" survives for the loop to act on.
  h.roomStart = [](int32_t index, bool newGame) {
    log(std::string(newGame ? "start new " : "start ") + std::to_string(index));
    g_GameState.newRoomRequest = -1;
    s_room = index;
    log("in room " + std::to_string(index));
  };
  h.roomEnd = [](bool ending) { log(ending ? "end game" : "end room"); };
  h.runtimeRoomsReset = PHASE("rooms reset");
  h.runtimeRoomsDeleteAll = PHASE("rooms deleted");
  h.buildEventLists = PHASE("event lists");
  // The answer goes back through the pointers; when timeLine is false, the step leaves out the
  // time lines phase.
  h.updateInstances = [](bool* timeLine, bool* path) {
    log("update");
    *timeLine = s_timeLine;
    *path = false;
  };
  h.scrollLayers = PHASE("layers");
  h.stepEvents = [](int32_t n) { log(n == 1 ? "begin step" : n == 0 ? "step" : "end step"); };
  h.networkPoll = PHASE("network");
  h.timeLines = PHASE("time lines");
  h.alarmEvents = PHASE("alarms");
  h.keyboardEvents = PHASE("keyboard");
  h.joystickEvents = PHASE("joystick");
  h.mouseEvents = PHASE("mouse");
  // Returning true says that physics did the moving, and the step then leaves out the collision
  // phase.
  h.motion = [](bool) {
    log("motion");
    return s_physics;
  };
  h.otherEvents = PHASE("other");
  h.collisionEvents = PHASE("collision");
  h.particlesUpdate = PHASE("particles");
  h.removeDestroyed = PHASE("remove destroyed");
  h.drawRoom = PHASE("draw");
  h.scrollBackgrounds = PHASE("backgrounds");
  h.flushDeferred = PHASE("flush");
  h.gcStep = PHASE("gc");
  h.inputUpdate = PHASE("input");
  h.startFrame = [] {
    log("start frame");
    return true;
  };
  // The flag is false when the frame closes because of a switch to another room.
  h.endFrame = [](bool present) {
    log(present ? "end frame present" : "end frame");
    return true;
  };
  h.debugUpdate = PHASE("debug");
  h.gamepadsAnnounce = PHASE("gamepads");
  // Makes the loop do its own waiting from the first frame; the test of paced swaps removes this
  // hook.
  h.swapsKnownUnpaced = [] { return true; };
}

// Gives a test a running game in room 4, the first in the order, with drawing on and no request
// pending.
class FrameLoopTest : public testing::Test {
 protected:
  void SetUp() override {
    Timing_Init();
    InstallFakeWorld();
    s_log.clear();
    s_requestIn.clear();
    s_requestValue = -1;
    s_room = 4;
    s_roomSpeed = 1000;  // the loop's waits stay short
    s_timeLine = false;
    s_physics = false;
    g_GameHeader = GameHeader{};
    // The header borrows the static array, and the count below must match its three entries.
    g_GameHeader.roomOrder = s_roomOrder;
    g_GameHeader.roomOrderCount = 3;
    g_GameOptions = GameOptions{};
    g_GameState = RunGameState{};
    g_GameState.newRoomRequest = -1;
    g_GameState.automaticDraw = true;
    g_GameTimer = GameTimer{};
    g_RunState = 1;
    g_PausedByDebugger = false;
    // Tests of failing commands read the message from the captured console, so no dialog may open.
    g_ErrorSettings.noMessageBoxes = true;
    g_ErrorState.fatalShown = false;
    FrameLoop_Reset();
  }
  void TearDown() override {
    g_RunHooks = RunHooks{};
    g_GameHeader = GameHeader{};
    g_RunState = 0;
    g_ErrorState.fatalShown = false;
    GameChange_Clear();
  }
  // The log from `first` on, without the flushes.
  std::vector<std::string> phases() const {
    // Copies the whole log in order; s_log itself keeps the flushes for the tests that count them.
    std::vector<std::string> out;
    for (const std::string& s : s_log) {
      if (s != "flush") out.push_back(s);
    }
    return out;
  }
  // A member lives from before SetUp until after TearDown, so it spans both.
  ConsoleCapture console;
};

using Log = std::vector<std::string>;

// With a time line running and no physics, 19 phases appear. The layers phase is absent because
// layerFormat is false.
TEST_F(FrameLoopTest, StepRunsThePhasesInOrderWithAFlushAfterEach) {
  s_timeLine = true;
  Run_Step();
  EXPECT_EQ(phases(), (Log{"gc", "input", "update", "begin step", "network", "time lines", "alarms", "keyboard",
                           "joystick", "mouse", "step", "motion", "other", "collision", "end step", "particles",
                           "remove destroyed", "draw", "backgrounds"}));
  // One flush after each checked phase (begin step .. end step: 13), one
  // after drawing and one after scrolling.
  EXPECT_EQ(std::count(s_log.begin(), s_log.end(), "flush"), 15);
  EXPECT_EQ(g_GameState.frameCounter, 1);
}

TEST_F(FrameLoopTest, SkippedPhasesStillFlushAndLayerGamesScrollLayers) {
  // No running time line: the phase is skipped but its flush stays; physics
  // stepping skips the collision pass and its flush; -nodirectinput skips
  // the joysticks.
  s_physics = true;
  g_Switches.noDirectInput = true;
  g_GameHeader.layerFormat = true;
  Run_Step();
  // SetUp does not touch g_Switches, so without this line later tests would miss the joystick
  // phase.
  g_Switches.noDirectInput = false;
  EXPECT_EQ(phases(), (Log{"gc", "input", "update", "layers", "begin step", "network", "alarms", "keyboard", "mouse",
                           "step", "motion", "other", "end step", "particles", "remove destroyed", "draw",
                           "backgrounds"}));
  // The 15 flushes of the step above less the one for collision; those of the skipped time lines
  // and joystick phases remain.
  EXPECT_EQ(std::count(s_log.begin(), s_log.end(), "flush"), 14);
}

TEST_F(FrameLoopTest, ARoomRequestEndsTheStepAfterItsPhase) {
  const char* const kPhases[] = {"begin step", "alarms", "step", "other", "collision", "end step"};
  for (const char* phase : kPhases) {
    SCOPED_TRACE(phase);
    s_log.clear();
    // SetUp runs once for the whole test, so each pass has to clear the request and the counter
    // left by the one before.
    g_GameState.newRoomRequest = -1;
    g_GameState.frameCounter = 0;
    s_requestIn = phase;
    s_requestValue = 2;
    Run_Step();
    ASSERT_FALSE(s_log.empty());
    // The phase completes, its flush runs, and nothing after it.
    EXPECT_EQ(s_log[s_log.size() - 2], phase);
    EXPECT_EQ(s_log.back(), "flush");
    EXPECT_EQ(g_GameState.frameCounter, 0) << "only steps that reach the end count";
  }
}

TEST_F(FrameLoopTest, FreezeWhileInactiveStopsAfterInput) {
  g_GameOptions.freezeWhileInactive = true;
  g_RunHooks.windowActive = [] { return false; };
  Run_Step();
  EXPECT_EQ(phases(), (Log{"gc", "input"}));
  g_RunHooks.windowActive = [] { return true; };
  s_log.clear();
  Run_Step();
  // The 19 phases of a step less the time lines, since s_timeLine is false here.
  EXPECT_EQ(phases().size(), 18u);
}

// Drawing depends on automaticDraw but the removal of destroyed instances does not; otherwise they
// would pile up in a game that draws on its own terms.
TEST_F(FrameLoopTest, AutomaticDrawingOffSkipsDrawButStillRemovesDestroyed) {
  g_GameState.automaticDraw = false;
  Run_Step();
  Log p = phases();
  EXPECT_EQ(std::count(p.begin(), p.end(), "draw"), 0);
  EXPECT_EQ(std::count(p.begin(), p.end(), "remove destroyed"), 1);
}

TEST_F(FrameLoopTest, FrameActsOnTheRequestAfterPresentingOrNot) {
  // A room switch: the frame does not present, then ends the room and
  // starts the requested one.
  s_requestIn = "step";
  s_requestValue = 7;
  // While the run goes on, the frame returns the target rate, here the room speed. Tests in which
  // the run stops expect 60, whatever the room speed is.
  EXPECT_EQ(Run_Frame(), 1000);
  Log p = phases();
  ASSERT_GE(p.size(), 4u);
  EXPECT_EQ(p[0], "start frame");
  // The old room ends only after its frame is closed, and the debugger is serviced once the new
  // room is in place.
  EXPECT_EQ((Log(p.end() - 5, p.end())), (Log{"end frame", "end room", "start 7", "in room 7", "debug"}));
  EXPECT_EQ(g_GameState.newRoomRequest, -1);
  EXPECT_EQ(g_RunState, 1);

  // No request: the frame presents and the debugger is serviced last.
  s_log.clear();
  s_requestIn.clear();
  Run_Frame();
  p = phases();
  EXPECT_EQ((Log(p.end() - 2, p.end())), (Log{"end frame present", "debug"}));
}

TEST_F(FrameLoopTest, GameEndAndErrorEndStopTheRunWithoutTheDebugger) {
  for (int32_t code : {-100, -400}) {
    SCOPED_TRACE(code);
    s_log.clear();
    // The first pass leaves the run state at 0, so it must be set back for the second code.
    g_RunState = 1;
    s_requestIn = "begin step";
    s_requestValue = code;
    EXPECT_EQ(Run_Frame(), 60);
    EXPECT_EQ(g_RunState, 0);
    Log p = phases();
    EXPECT_EQ(std::count(p.begin(), p.end(), "debug"), 0);
    // The request is negative: the frame still presents.
    EXPECT_EQ(p.back(), "end frame present");
  }
}

TEST_F(FrameLoopTest, RestartEndsAndStartsTheGameAgainFromTheFirstRoom) {
  Run_GameStart();
  EXPECT_EQ(phases(), (Log{"event lists", "rooms reset", "start new 4", "in room 4"}));
  s_log.clear();
  // Leaving room 4 first shows that the restart goes to the first room of the order and not to the
  // current one.
  Command_GotoRoom(2);
  Run_Frame();  // the switch
  s_log.clear();
  g_GameState.score = 12;
  // The Math generator moved away from its seed: the restart puts it back,
  // so the next draw is the first of every run.
  JS_SeedMathRandom(1);
  JS_MathRandomNext();
  s_requestIn = "end step";
  s_requestValue = kRequestRestart;
  Run_Frame();
  Log p = phases();
  // These eight entries are the whole restart: the ending, the gamepads, the same four start
  // entries as checked above, and the debugger service, which a restart keeps although a game end
  // drops it.
  Log tail(p.end() - 8, p.end());
  EXPECT_EQ(tail, (Log{"end game", "rooms deleted", "gamepads", "event lists", "rooms reset", "start new 4",
                       "in room 4", "debug"}));
  EXPECT_EQ(g_GameState.score, 0);
  EXPECT_EQ(g_GameState.lives, -1);
  EXPECT_EQ(JS_MathRandomNext(), 15734);  // the LCG's first output from the state 2101988
  // Ends the game while the fake hooks are still installed; TearDown replaces them.
  Run_GameEnd();
}

TEST_F(FrameLoopTest, ARoomChangeDuringTheFirstRoomStartHappensAtOnce) {
  // The request is made after the hook has cleared the old one, so it is still set when the hook
  // returns. Room 7 starts with newGame false and asks for nothing, which ends the chain.
  g_RunHooks.roomStart = [](int32_t index, bool newGame) {
    log(std::string(newGame ? "start new " : "start ") + std::to_string(index));
    g_GameState.newRoomRequest = -1;
    s_room = index;
    if (newGame) Command_GotoRoom(7);  // in the room's creation code
  };
  Run_GameStart();
  // There is no "start frame" in the log: the switch happens inside Run_GameStart, before a frame
  // has run.
  EXPECT_EQ(phases(), (Log{"event lists", "rooms reset", "start new 4", "end room", "start 7"}));
  Run_GameEnd();
}

TEST_F(FrameLoopTest, RoomCommandsAndTheirErrors) {
  // The command is a plain function pointer, so the real commands and the lambdas that pass an
  // argument fit the same field. A null error means that nothing may be printed.
  struct Case {
    const char* name;
    int32_t room;
    void (*command)();
    int32_t request;
    const char* error;
  };
  // Next and previous go by place in the order 4, 2, 7: the room after 4 is 2, and so is the room
  // before 7. A command with no valid target prints a fatal error and leaves the request at -400,
  // so the run ends.
  const Case cases[] = {
      {"goto", 4, [] { Command_GotoRoom(2); }, 2, nullptr},
      {"goto missing", 4, [] { Command_GotoRoom(5); }, -400, "Unexisting room number: 5"},
      {"goto negative", 4, [] { Command_GotoRoom(-3); }, -400, "Unexisting room number: -3"},
      {"next", 4, Command_NextRoom, 2, nullptr},
      {"next after last", 7, Command_NextRoom, -400, "Moving to next room after the last room."},
      {"previous", 7, Command_PreviousRoom, 2, nullptr},
      {"previous before first", 4, Command_PreviousRoom, -400, "Moving to previous room before the first room."},
      {"restart room", 2, Command_RestartRoom, 2, nullptr},
      {"restart game", 2, Command_RestartGame, -200, nullptr},
      {"game end", 2, Run_RequestGameEnd, -100, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console.output.lines.clear();
    g_ErrorState.fatalShown = false;
    g_GameState.newRoomRequest = -1;
    // Anything but 0 will do, since the check after the loop expects the room commands to have put
    // it to 0.
    g_GameState.transitionKind = 5;
    s_room = c.room;
    c.command();
    EXPECT_EQ(g_GameState.newRoomRequest, c.request);
    if (c.error != nullptr) {
      EXPECT_NE(console.output.lines.find(c.error), std::string::npos) << console.output.lines;
      EXPECT_NE(console.output.lines.find("FATAL"), std::string::npos);
    } else {
      EXPECT_EQ(console.output.lines, "");
    }
  }
  // The second of two requests in one event wins.
  g_GameState.newRoomRequest = -1;
  Command_GotoRoom(2);
  Command_GotoRoom(7);
  EXPECT_EQ(g_GameState.newRoomRequest, 7);
  EXPECT_EQ(g_GameState.transitionKind, 0);
}

TEST_F(FrameLoopTest, AQuitDuringTheWaitEndsTheTurnBeforeTheStep) {
  s_roomSpeed = 50;  // 20 ms to wait, the last stretch pumping
  // A frame that has just started leaves the full 20 ms to wait. With an old start time the wait
  // would be zero and the pump might not run.
  g_FrameLoop.lastFrameStart = Timing_Now();
  TimingPump saved = Timing_GetMessagePump();
  // Plays the part of a quit message that arrives while the loop is waiting.
  Timing_SetMessagePump([] { g_RunState = 0; });
  EXPECT_EQ(Run_Frame(), 60);
  // The pump is a global that the fixture does not reset, so the saved one has to go back.
  Timing_SetMessagePump(saved);
  EXPECT_TRUE(phases().empty()) << "no step, no present, no debugger service";
}

// A speed of 0 gives no usable frame length, so the loop writes 1 back through setRoomSpeed and
// goes on with that rate.
TEST_F(FrameLoopTest, RoomSpeedZeroIsCorrectedInTheRoom) {
  s_roomSpeed = 0;
  EXPECT_EQ(Run_Frame(), 1);
  EXPECT_EQ(s_roomSpeed, 1);
}

TEST_F(FrameLoopTest, PausedByTheDebuggerRunsNoStepButKeepsServicing) {
  g_PausedByDebugger = true;
  s_requestIn = "start frame";
  Run_Frame();
  // The pause leaves out the whole frame, even gc and input, and keeps the debugger call; a game
  // end does the reverse.
  EXPECT_EQ(phases(), (Log{"debug"}));
}

TEST(GameTimer, FixedRateStepsByWholeMicroseconds) {
  Timing_Init();
  GameTimer t;
  t.SetFPS(60);
  for (int i = 0; i < 60; ++i) t.Update();
  // 16,666 us a frame, truncated, with the drift kept.
  EXPECT_EQ(t.LastDeltaUs(), 16666);
  // 60 frames of 16,666 add up to 999,960, so a second's worth of frames is 40 microseconds short.
  EXPECT_EQ(t.AccumulatedUs(), 60 * 16666);
  EXPECT_EQ(t.GetFPS(), 60);
  // A paused timer ignores Update, and Reset clears the pause as well as the total.
  t.SetPaused(true);
  t.Update();
  EXPECT_EQ(t.AccumulatedUs(), 60 * 16666);
  t.Reset();
  EXPECT_EQ(t.AccumulatedUs(), 0);
  EXPECT_FALSE(t.Paused());

  GameTimer unset;
  EXPECT_EQ(unset.GetFPS(), 30) << "no rate and no frame yet";
}

TEST_F(FrameLoopTest, FractionalGameSpeedTargetsAtLeastOneFrame) {
  // game_set_speed(0.5): truncated it would be 0, and the wait divides by it.
  g_GameHeader.layerFormat = true;
  // With layerFormat set, the rate comes from g_GameTimer; the room speed is still 1000 and has no
  // say.
  g_GameTimer.SetFPS(0.5);
  // At one frame per second the wait is 1,000,000 microseconds, and a start two seconds back has
  // used it up, so the test does not sleep.
  g_FrameLoop.lastFrameStart = Timing_Now() - 2000000;  // the wait is due
  EXPECT_EQ(Run_Frame(), 1);
  EXPECT_EQ(g_FrameLoop.targetRate, 1);
}

TEST(FrameLoopMaths, WaitAndVerticalBlankCounts) {
  struct WaitCase {
    int32_t target;
    int64_t elapsed;
    int64_t wait;
  };
  // The wait is the truncated frame length less the elapsed time, and not below 0: 1,000,000 / 60
  // gives 16,666, and after 10,000 there are 6,666 left. An elapsed time of -5 lengthens 33,333 to
  // 33,338. A target of a billion truncates to 0, and targets below 1 count as 1.
  const WaitCase waits[] = {
      {60, 0, 16666},  {60, 10000, 6666}, {60, 20000, 0}, {30, -5, 33338},
      {1000000000, 0, 0}, {0, 0, 1000000}, {1, 0, 1000000}, {-7, 0, 1000000},
  };
  for (const WaitCase& c : waits) {
    EXPECT_EQ(FrameLoop_WaitUs(c.target, c.elapsed), c.wait) << c.target << " fps, " << c.elapsed << " us";
  }
  struct BlankCase {
    double refresh;
    int32_t target;
    int32_t interval;
  };
  // The interval is refresh divided by target when that lies close to a whole number: 60 / 30 is
  // 2, and 59.94 / 60 is near enough to 1. A ratio such as 60 / 45 = 1.33 gives 0, which means
  // that presenting cannot pace this rate. 60 / 15 = 4 is accepted but 60 / 12 = 5 is not,
  // although it is whole.
  const BlankCase blanks[] = {
      {60, 30, 2}, {60, 60, 1}, {60, 45, 0}, {60, 1000, 0}, {60, 15, 4}, {60, 12, 0},
      {144, 60, 0}, {120, 48, 0} /* 2.5: the lower, 2, is 0.5 away */, {59.94, 60, 1}, {0, 60, 0},
  };
  for (const BlankCase& c : blanks) {
    EXPECT_EQ(FrameLoop_VBlankInterval(c.refresh, c.target), c.interval) << c.refresh << " Hz, " << c.target;
  }
}

TEST_F(FrameLoopTest, PacedSwapsReplaceTheSleepUntilMeasuredUnpaced) {
  // A 60 Hz display whose swaps do not wait: the loop first lets the present
  // pace 30 frames per second (interval 2, no sleep), then measures that
  // the frames came too fast and sleeps instead.
  static int32_t s_interval;
  // Without this hook the loop has to find out by measuring its frames.
  g_RunHooks.swapsKnownUnpaced = nullptr;
  g_RunHooks.displayRefreshRate = [] { return 60.0f; };
  // s_interval is static so that a lambda without captures can write to it.
  g_RunHooks.setPresentPacing = [](int32_t interval, int32_t) { s_interval = interval; };
  s_roomSpeed = 30;
  Run_Frame();
  EXPECT_EQ(s_interval, 2);
  EXPECT_FALSE(g_FrameLoop.swapsUnpaced);
  // The fake endFrame returns at once, so frames come much faster than 30 per second; the loop
  // gets at most 20 of them to notice.
  for (int i = 0; i < 20 && !g_FrameLoop.swapsUnpaced; ++i) Run_Frame();
  EXPECT_TRUE(g_FrameLoop.swapsUnpaced);
  // One more frame, after which pacing by the present must be switched off.
  Run_Frame();
  EXPECT_EQ(s_interval, 0);
}

TEST_F(FrameLoopTest, FramesPerSecondChangesOnlyAcrossAWholeSecond) {
  // A frame length of one microsecond, so the loop hardly waits and many frames fall within the
  // second.
  s_roomSpeed = 1000000;
  // No real count is negative, so -1 shows that the value has not been written yet.
  g_FrameLoop.fps = -1;
  int64_t start = Timing_Now();
  // Compares whole seconds of the clock, not a span of one second: a start at 3,999,990 leaves the
  // loop at 4,000,000, only 10 microseconds later.
  while (Timing_Now() / 1000000 == start / 1000000) {
    Run_Frame();
    // The clock is read again because the frame itself may cross into the next second, and then a
    // new value is right.
    if (Timing_Now() / 1000000 == start / 1000000) ASSERT_EQ(g_FrameLoop.fps, -1);
  }
  // This frame certainly runs after the boundary, even if the last one in the loop began before
  // it.
  Run_Frame();
  EXPECT_GE(g_FrameLoop.fps, 0);
}

// Pacing by sleeping, measured over a few seconds. Generous bounds: the
// check is that the loop neither runs unpaced nor loses frames wholesale.
TEST_F(FrameLoopTest, SleepingPacesThirtyAndFortyFiveFramesPerSecond) {
  for (int32_t speed : {30, 45}) {
    SCOPED_TRACE(speed);
    s_roomSpeed = speed;
    FrameLoop_Reset();
    // Runs before the clock is read, so the first frame after the reset does not count.
    Run_Frame();
    int64_t start = Timing_Now();
    int frames = 0;
    while (Timing_Now() - start < 2000000) {
      Run_Frame();
      ++frames;
    }
    // Divides by the time really taken, since the last frame can run past the two seconds. The
    // bounds are 18 to 33 for a speed of 30, and 27 to 49.5 for 45.
    double rate = frames / (double(Timing_Now() - start) / 1e6);
    EXPECT_LT(rate, speed * 1.1) << "frames ran faster than the room speed";
    EXPECT_GT(rate, speed * 0.6);
  }
}

// The launched game saves in the folder given with the request, even after
// its own start names its project; the return by -exit forgets it.
TEST_F(FrameLoopTest, GameChangeAppliesTheRequestedSaveFolder) {
  const char* savedData = std::getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the text that getenv returned; afterwards savedData
  // serves only to tell whether the variable was set.
  const std::string oldData = savedData != nullptr ? savedData : "";
  setenv("XDG_DATA_HOME", "/var/qbdata", 1);
  LoadSave_SetProjectName("Launcher");
  ASSERT_EQ(GetSavePrefix(), "/var/qbdata/Launcher/");
  ASSERT_TRUE(GameChange_Request("/g/b.win", "/var/qbdata/Launcher/child", "/g/a.win"));
  PrepareGameChange();
  // The next pass: per-pass reset, then the launched game's header.
  LoadSave_ResetSavePrefix();
  LoadSave_SetProjectName("Child");
  // The requested folder wins over the project name Child, and it gains the closing slash that the
  // request left out.
  EXPECT_EQ(GetSavePrefix(), "/var/qbdata/Launcher/child/");

  // Eight characters and the terminating NUL.
  g_Switches.exitFile = static_cast<char*>(MemAlloc(9, __FILE__, __LINE__, false));
  std::strcpy(g_Switches.exitFile, "/g/a.win");
  PrepareGameChange();
  EXPECT_EQ(GetSavePrefix(), "") << "project name and save folder both forgotten";
  LoadSave_SetProjectName("Launcher");
  EXPECT_EQ(GetSavePrefix(), "/var/qbdata/Launcher/");

  LoadSave_SetProjectName(nullptr);
  // A variable that was not set is removed again, as an empty value is not the same as none.
  if (savedData != nullptr) setenv("XDG_DATA_HOME", oldData.c_str(), 1); else unsetenv("XDG_DATA_HOME");
  MemFree(g_CommandLine);
  g_CommandLine = nullptr;
  g_GameChangePending = false;
  g_RestartRequested = false;
}

TEST_F(FrameLoopTest, GameChangeCommandLines) {
  struct Case {
    const char* name;
    const char* game;
    const char* back;
    const char* exitFile;
    const char* line;  // null: no restart
  };
  // Paths are put in quotes so that one with a space stays a single argument. A quotation mark
  // inside a path would close the argument early and turn the rest into switches, so that request
  // is refused and no restart follows.
  const Case cases[] = {
      {"change with return", "/g/b game.win", "/g/a.win", nullptr, "-game \"/g/b game.win\" -exit \"/g/a.win\""},
      {"change", "/g/b.win", nullptr, nullptr, "-game \"/g/b.win\""},
      {"return by -exit", nullptr, nullptr, "/g/a b.win", "-game \"/g/a b.win\""},
      {"quote refused", "/g/b\" -debug \".win", "/g/a.win", nullptr, nullptr},
      {"nothing", nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemFree(g_CommandLine);
    g_CommandLine = nullptr;
    g_RestartRequested = false;
    g_GameChangePending = false;
    MemFree(g_Switches.exitFile);
    g_Switches.exitFile = nullptr;
    if (c.exitFile != nullptr) {
      g_Switches.exitFile = static_cast<char*>(MemAlloc(uint32_t(std::strlen(c.exitFile) + 1), __FILE__, __LINE__, false));
      std::strcpy(g_Switches.exitFile, c.exitFile);
      // Returning by -exit is done by a game that was itself launched, so the flag is on
      // beforehand; the check further down expects it to be off after the return.
      g_GameChangePending = true;
    }
    if (c.game != nullptr) {
      EXPECT_EQ(GameChange_Request(c.game, "saves", c.back), c.line != nullptr);
      EXPECT_EQ(GameChange_Requested(), c.line != nullptr);
    }
    // A pending change ends the frame with -400.
    if (GameChange_Requested()) {
      g_RunState = 1;
      Run_Frame();
      EXPECT_EQ(g_RunState, 0);
      EXPECT_EQ(g_GameState.newRoomRequest, -400);
      // The frame leaves -400 behind, which would otherwise reach the next case.
      g_GameState.newRoomRequest = -1;
    }
    PrepareGameChange();
    EXPECT_EQ(g_RestartRequested, c.line != nullptr);
    if (c.line != nullptr) {
      ASSERT_NE(g_CommandLine, nullptr);
      EXPECT_STREQ(g_CommandLine, c.line);
      EXPECT_EQ(g_GameChangePending, c.game != nullptr) << "launched-game flag";
    } else {
      EXPECT_EQ(g_CommandLine, nullptr);
    }
    // PrepareGameChange uses the request up, so a second call would not start the same game again.
    EXPECT_FALSE(GameChange_Requested());
  }
  MemFree(g_CommandLine);
  g_CommandLine = nullptr;
  g_GameChangePending = false;
  g_RestartRequested = false;
  MemFree(g_Switches.exitFile);
  g_Switches.exitFile = nullptr;
}

}  // namespace
