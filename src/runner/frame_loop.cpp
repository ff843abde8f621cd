/*
 * Runs and paces the main loop one turn at a time. Run_Frame gets a target rate from the game
 * timer or the room speed, subtracts the time already spent, and either sleeps off the rest or has
 * the present wait for vertical blanks. It then runs the step inside the renderer's frame and acts
 * on the room-change request the step left. The pacing and counting state is in g_FrameLoop, where
 * FrameLoop_Reset turns frame limiting on; a zeroed state would not wait.
 */
#include "runner/frame_loop.h"

#include <cmath>

#include "audio/audio_main.h"
#include "base/timing.h"
#include "runner/frame_loop_hooks.h"
#include "runner/game_change.h"
#include "runner/game_header.h"
#include "runner/run_step.h"
#include "runner/runner_state.h"

GameTimer g_GameTimer;
FrameLoopState g_FrameLoop;
RunHooks g_RunHooks;

namespace {

constexpr int32_t kDefaultRate = 60;
constexpr int64_t kMaxWaitUs = 1000000;
// Frames measured before deciding whether the swaps really wait for the
// vertical blank, and the share of the expected time below which they do not.
constexpr int32_t kPacingProbeFrames = 16;
// With interval 1 at 60 Hz, 16 frames should take about 266,667 us; under 200,000 us counts as
// unpaced.
constexpr double kUnpacedShare = 0.75;

template <typename Fn, typename... Args>
void call(Fn fn, Args... args) {
  if (fn != nullptr) fn(args...);
}

// The rate the frame runs at; the game timer's rate is truncated, and a rate
// below 1 (game_set_speed(0.5)) is held at 1 so that nothing divides by 0.
int32_t targetRate(bool* limited) {
  *limited = true;
  if (g_GameHeader.layerFormat) {
    g_GameTimer.Update();
    if (g_GameTimer.Rate() > 0) {
      // Rates beyond int32_t are clamped before the cast, which would be undefined for them.
      double fps = g_GameTimer.GetFPS();
      int32_t rate = fps >= 2147483647.0 ? 2147483647 : int32_t(fps);
      return rate < 1 ? 1 : rate;
    }
    *limited = false;
    return kDefaultRate;
  }
  if (g_RunHooks.hasCurrentRoom != nullptr && g_RunHooks.hasCurrentRoom() && g_RunHooks.roomSpeed != nullptr) {
    int32_t speed = g_RunHooks.roomSpeed();
    if (speed <= 0) {
      speed = 1;
      // The corrected speed is written back, so the room and the loop agree on 1.
      call(g_RunHooks.setRoomSpeed, speed);
    }
    return speed;
  }
  return kDefaultRate;
}

// Checks, over the first frames that the present paces, whether the swaps
// really waited: a frame that took clearly less than its blanks means they
// did not (Xvfb, llvmpipe, the offscreen driver), and then the loop sleeps.
void measurePacing(int64_t now, int32_t interval, double refreshHz) {
  FrameLoopState& f = g_FrameLoop;
  // Once set, the flag holds until FrameLoop_Reset.
  if (f.swapsUnpaced) return;
  if (interval <= 0) {
    // A turn that sleeps restarts the probe, so the frames measured are consecutive blank-paced
    // ones.
    f.pacedFrames = 0;
    return;
  }
  if (f.pacedFrames == 0) f.pacedStart = now;
  // The first call stamps the start and the 17th compares, so exactly 16 whole frames lie between
  // them. A probe that passes starts over with the next frame.
  if (++f.pacedFrames <= kPacingProbeFrames) return;
  double expected = double(kPacingProbeFrames) * interval * 1000000.0 / refreshHz;
  if (double(now - f.pacedStart) < expected * kUnpacedShare) f.swapsUnpaced = true;
  f.pacedFrames = 0;
}

void countFrame(int64_t now) {
  FrameLoopState& f = g_FrameLoop;
  if (now < f.windowStart) f.windowStart = now;
  // Windows follow whole seconds of the clock, not elapsed time: from 1,950,000 to 2,010,000 the
  // window closes after 60 ms. The frame that crosses is counted in the new window.
  if (now / 1000000 > f.windowStart / 1000000) {
    f.fps = f.frameCount;
    f.frameCount = 0;
    f.windowStart = now;
  }
  ++f.frameCount;
}

// Acts on the room-change request after the step; false when the run ends
// this turn.
bool actOnRequest() {
  RunGameState& s = g_GameState;
  // A pending game change overrides whatever the step requested and ends the run.
  if (GameChange_Requested()) s.newRoomRequest = -400;
  int32_t request = s.newRoomRequest;
  switch (request) {
    case -1:
      return true;
    case -100:
    case -400:
      g_RunState = 0;
      return false;
    case -200:
      Run_RestartGame();
      return true;
    case -300:
      // Cleared before the hooks run, so a request they make survives to a later turn.
      s.newRoomRequest = -1;
      call(g_RunHooks.inputClear);
      call(g_RunHooks.loadQueuedGame);
      return true;
    default:
      if (request >= 0) Run_SwitchRoom(request);
      return true;
  }
}

}  // namespace

void GameTimer::SetFPS(double fps) {
  m_accumulated = 0;
  m_fps = fps;
  m_lastStamp = fps > 0 ? Timing_Now() : 0;
  m_lastDelta = 0;
  m_paused = 0;
}

void GameTimer::Update() {
  int64_t stamp;
  if (m_fps > 0) {
    double step = 1000000.0 / m_fps;
    // A rate of 60 steps 16,666 us, so 60 updates add 999,960. A tiny rate would give a step too
    // large for int64_t, hence the substitute.
    stamp = m_lastStamp + (step >= 9.2e18 ? INT64_MAX / 2 : int64_t(step));
  } else {
    stamp = Timing_Now();
  }
  m_lastDelta = stamp - m_lastStamp;
  // Pausing holds back only the total; the stamp still moves, so time spent paused is not added on
  // resuming.
  if (m_paused == 0) m_accumulated += m_lastDelta;
  m_lastStamp = stamp;
}

double GameTimer::GetFPS() const {
  if (m_fps > 0) return m_fps;
  if (m_lastDelta > 0) return 1000000.0 / double(m_lastDelta);
  return 30;
}

void FrameLoop_Reset() {
  FrameLoopState& f = g_FrameLoop;
  f = FrameLoopState{};
  f.targetRate = kDefaultRate;
  f.frameLimiting = true;
  f.lastFrameStart = Timing_Now();
  f.windowStart = f.lastFrameStart;
  Run_StepReset();
}

int64_t FrameLoop_WaitUs(int32_t target, int64_t elapsedUs) {
  if (target < 1) target = 1;
  float period = 1000000.0f / float(target);
  float wait = period - float(elapsedUs);
  if (!(wait > 0)) return 0;
  int64_t us = int64_t(wait);
  // The cap matters when elapsedUs is negative, which subtracting the profiler's time can cause.
  // Normally 60 with 10,000 us spent gives 6,666.
  return us > kMaxWaitUs ? kMaxWaitUs : us;
}

int32_t FrameLoop_VBlankInterval(double refreshHz, int32_t target) {
  if (target < 1 || !(refreshHz > 0)) return 0;
  double r = refreshHz / double(target);
  // The nearest whole number, the lower one at exactly one half.
  double n = std::ceil(r - 0.5);
  // 59.94 Hz at 60 gives 1 and 60 Hz at 30 gives 2; 144 Hz at 60 is 2.4, too far from 2, and gives
  // 0.
  if (std::fabs(r - n) < 0.1 && n < 5) return int32_t(n);
  return 0;
}

int64_t Run_Frame() {
  FrameLoopState& f = g_FrameLoop;
  call(g_RunHooks.profilerBeginFrame);
  int64_t now = Timing_Now();
  if (now < f.lastFrameStart) f.lastFrameStart = now;

  bool limited;
  int32_t target = targetRate(&limited);
  f.targetRate = target;

  int64_t elapsed = now - f.lastFrameStart;
  if (g_RunHooks.profilerOwnTimeUs != nullptr) elapsed -= g_RunHooks.profilerOwnTimeUs();
  int64_t wait = (g_GameHeader.layerFormat && !(g_GameTimer.Rate() > 0)) ? 0 : FrameLoop_WaitUs(target, elapsed);

  if (f.frameLimiting) {
    double refresh = g_RunHooks.displayRefreshRate != nullptr ? g_RunHooks.displayRefreshRate() : 60.0;
    if (!(refresh > 0)) refresh = 60.0;
    bool countBlanks = g_RunHooks.timingMethod == nullptr || g_RunHooks.timingMethod() != 0;
    if (g_RunHooks.swapsKnownUnpaced != nullptr && g_RunHooks.swapsKnownUnpaced()) f.swapsUnpaced = true;
    int32_t paced = 0;
    if (countBlanks) {
      f.presentInterval = (g_RunHooks.vsyncEnabled != nullptr && g_RunHooks.vsyncEnabled()) ? 1 : 0;
      if (limited && !f.swapsUnpaced) {
        int32_t n = FrameLoop_VBlankInterval(refresh, target);
        if (n > 0) {
          f.presentInterval = n;
          // The present does the waiting now; sleeping as well would delay the frame twice.
          wait = 0;
          paced = n;
        }
      }
    }
    measurePacing(now, paced, refresh);
    call(g_RunHooks.setPresentPacing, f.presentInterval, target);
    call(g_RunHooks.timingBarPush, "TimingWait", 0xff804040u);
    call(g_RunHooks.profilerPush, 6, 20);
    Timing_Wait(wait);
    call(g_RunHooks.profilerPop);
    call(g_RunHooks.timingBarPop);
    // A quit that arrived during the wait.
    if (g_RunState == 0) {
      call(g_RunHooks.profilerEndFrame);
      return kDefaultRate;
    }
  } else {
    call(g_RunHooks.setPresentPacing, 0, target);
  }

  // Stamped after the wait, so the next turn's elapsed time covers this frame's work and present
  // but not its sleep.
  f.lastFrameStart = Timing_Now();
  countFrame(f.lastFrameStart);
  Sound_Tick();

  if (!g_PausedByDebugger) {
    // From 10, nine turns apply the pending size and the tenth resets the device.
    if (f.resizeCountdown > 1) {
      call(g_RunHooks.applyPendingWindowSize);
      --f.resizeCountdown;
    } else if (f.resizeCountdown == 1) {
      call(g_RunHooks.resetDevice);
      f.resizeCountdown = 0;
    }
    if (g_RunHooks.startFrame != nullptr) g_RunHooks.startFrame();
    call(g_RunHooks.profilerBeginRender);
    Run_Step();
    call(g_RunHooks.profilerEndRender);
    call(g_RunHooks.virtualKeysDrawAll);
    // A frame that asked for a room index is not presented; the negative codes do not hold it
    // back.
    bool present = g_GameState.newRoomRequest < 0 && g_GameState.automaticDraw;
    if (g_RunHooks.endFrame != nullptr) g_RunHooks.endFrame(present);
    if (!actOnRequest()) return kDefaultRate;
  }

  call(g_RunHooks.profilerEndFrame);
  call(g_RunHooks.debugUpdate);

  if (g_GameHeader.layerFormat) return g_GameTimer.Rate() > 0 ? target : kDefaultRate;
  return target;
}
