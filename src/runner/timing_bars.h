// Frame timing markers and the frame rates: the frame opens a "Total" marker,
// the frame's phases push nested coloured markers, and the end of the frame
// turns the Total marker's time into the displayed rate, fps_real and the
// minimum, maximum and average printed at shutdown. Main thread only.
#pragma once
#include <cstdint>

constexpr int kTimingMarkerMax = 1024;
constexpr uint32_t kTimingTotalColour = 0xFF000080u;  // ARGB
// Microseconds of frame time that span the whole window width.
constexpr double kTimingBarScaleUs = 66666.664;

struct TimingMarker {
  int64_t startUs, endUs;  // Timing clock; endUs == startUs while still open
  uint32_t colour;         // ARGB
  const char* name;        // static text of the caller
};

struct FrameRates {
  int32_t shown;    // integer part of 1,000,000 / (frame + present time)
  double real;      // 1,000,000 / frame time (fps_real)
  int32_t minimum;  // the three below move from the 102nd frame on
  int32_t maximum;
  int32_t average;
  int64_t frames;  // ends of frame seen
};

// The clock the markers read, in microseconds: Timing_Now unless a test
// puts a fake clock here.
extern int64_t (*g_TimingBarClock)();

// Opens a marker, starting the frame first when it has not started; the
// 1025th marker of a frame is ignored.
void TimingBar_Push(const char* name, uint32_t colour);
// Closes the innermost open marker; nothing when none is open.
void TimingBar_Pop();
// Clears the stack and the markers, takes the frame start time, resets the
// renderer's bind and draw-call counters and opens "Total".
void TimingBar_BeginFrame();
bool TimingBar_FrameStarted();
// The end of the frame's timing: starts the frame if needed, closes one open
// marker (Total when nothing else is open), then updates the rates from the
// first marker's time and `presentUs`. A zero time keeps the previous rates.
// The frame stays started until TimingBar_ClearFrame.
void TimingBar_EndFrame(int64_t presentUs);
void TimingBar_ClearFrame();

int TimingBar_MarkerCount();
const TimingMarker* TimingBar_Markers();
int64_t TimingBar_FrameStartUs();

const FrameRates& TimingBar_Rates();
// Rates back to their start values (start-up, tests).
void TimingBar_ResetRates();

// The window-pixel x range of marker `index` in a window `windowWidth` wide.
void TimingBar_Span(int index, float windowWidth, float* x0, float* x1);

// Logs the minimum, maximum and average rates (shutdown).
void PrintFPSStats();
