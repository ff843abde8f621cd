// The main loop's turn: wait for the next frame, count frames per second, run
// one frame step between the renderer's frame begin and end, present, then
// act on the room-change request. The target rate comes from the game timer
// in layer-format games and from the room speed otherwise.
#pragma once
#include <cstdint>

// The game speed of layer-format games: a fixed rate (SetFPS) or, unset,
// whatever rate the frames really run at.
class GameTimer {
 public:
  void SetFPS(double fps);
  void Reset() { SetFPS(m_fps); }
  // Advances by one frame: a set rate steps by 1,000,000 / rate whole
  // microseconds whatever the real time (the truncation's drift is kept);
  // unset, by the real time since the last update.
  void Update();
  // The set rate; else 1,000,000 / the last delta; else 30.
  double GetFPS() const;
  double Rate() const { return m_fps; }
  int64_t AccumulatedUs() const { return m_accumulated; }
  int64_t LastDeltaUs() const { return m_lastDelta; }
  bool Paused() const { return m_paused != 0; }
  void SetPaused(bool paused) { m_paused = paused ? 1 : 0; }

 private:
  int64_t m_accumulated = 0;
  int64_t m_lastStamp = 0;
  uint8_t m_paused = 0;
  double m_fps = 0;  // 0 or less: not set
  int64_t m_lastDelta = 0;
};

extern GameTimer g_GameTimer;

// Frame-loop values read by built-ins, the debugger and the renderer.
struct FrameLoopState {
  int64_t lastFrameStart;  // Timing_Now when the previous frame's work began
  int64_t windowStart;     // start of the one-second window
  int32_t frameCount;      // frames counted in the current window
  int32_t fps;             // frames counted in the last whole second
  float fpsReal;           // 1,000,000 / the last frame's Total marker (debug overlay)
  int32_t targetRate;      // frames per second used this turn (60 without a room)
  int32_t presentInterval; // vertical blanks the present waits for
  int32_t resizeCountdown; // set to 10 when a window resize ends
  bool frameLimiting;      // on at start; the debugger can switch it
  // The present was asked to wait for vertical blanks but the swaps came
  // back faster: the rest of the pass paces frames by sleeping.
  bool swapsUnpaced;
  int32_t pacedFrames;     // frames measured in vertical-blank mode
  int64_t pacedStart;      // when the measurement began
};

extern FrameLoopState g_FrameLoop;

// Resets the frame clock and counters for a new pass (the step clock too).
void FrameLoop_Reset();

// One turn of the main loop; returns the target rate (60 when the run
// stopped during this turn).
int64_t Run_Frame();

// The wait of one turn in microseconds: 1,000,000 / target in single
// precision less the elapsed time, floored at 0, capped at one second.
int64_t FrameLoop_WaitUs(int32_t targetRate, int64_t elapsedUs);
// The vertical-blank count that paces `targetRate` on a display of
// `refreshHz`, or 0 when the rate does not divide the refresh (within 0.1)
// or needs 5 or more blanks.
int32_t FrameLoop_VBlankInterval(double refreshHz, int32_t targetRate);
