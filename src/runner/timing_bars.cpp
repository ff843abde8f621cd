/*
 * Times each frame as a list of nested markers and derives the frame rates from the first one.
 * Opening a frame empties the list and pushes "Total" at index 0; later pushes append to the list
 * and keep their index on a stack, which a pop uses to stamp the end time. The end of the frame
 * reads marker 0 and updates the rates, while the markers stay readable until the next frame
 * opens.
 */
#include "runner/timing_bars.h"

#include <climits>

#include "base/console.h"
#include "base/timing.h"
#include "render/texture.h"
#include "render/vertex_batch.h"

namespace {

struct Markers {
  TimingMarker list[kTimingMarkerMax];
  int count = 0;
  int stack[kTimingMarkerMax];  // indexes into list of the open markers
  int depth = 0;
  bool started = false;
  int64_t frameStartUs = 0;
};
Markers s_markers;

// The start values stand until the 102nd end of frame; a short run prints
// them as they are (kept on purpose: logs of such runs are compared).
constexpr FrameRates kStartRates{0, 0.0, INT_MAX, INT_MIN, 30, 0};
FrameRates s_rates = kStartRates;
constexpr int64_t kFirstCountedFrame = 102;

}  // namespace

int64_t (*g_TimingBarClock)() = Timing_Now;

void TimingBar_BeginFrame() {
  Markers& m = s_markers;
  m.depth = 0;
  m.count = 0;
  // Set before the push below, which would otherwise find no started frame and call back here
  // without end.
  m.started = true;
  m.frameStartUs = g_TimingBarClock();
  GR_D3D_ResetTextureBindCount();
  GR_D3D_ResetDrawCallCount();
  GR_D3D_ResetVertexCounters();
  TimingBar_Push("Total", kTimingTotalColour);
}

bool TimingBar_FrameStarted() { return s_markers.started; }

void TimingBar_Push(const char* name, uint32_t colour) {
  Markers& m = s_markers;
  if (!m.started) TimingBar_BeginFrame();
  if (m.count >= kTimingMarkerMax) return;
  const int64_t now = g_TimingBarClock();
  m.list[m.count] = {now, now, colour, name};
  m.stack[m.depth++] = m.count++;
}

void TimingBar_Pop() {
  Markers& m = s_markers;
  if (m.depth == 0) return;
  m.list[m.stack[--m.depth]].endUs = g_TimingBarClock();
}

void TimingBar_EndFrame(int64_t presentUs) {
  Markers& m = s_markers;
  // Makes sure that index 0 holds a Total marker before its times are read.
  if (!m.started) TimingBar_BeginFrame();
  TimingBar_Pop();
  const int64_t frameUs = m.list[0].endUs - m.list[0].startUs;
  FrameRates& r = s_rates;
  // A frame too short for the clock keeps the previous rates rather than
  // dividing by zero.
  if (frameUs + presentUs > 0) r.shown = int32_t(1000000.0 / double(frameUs + presentUs));
  // The present time is left out here: a frame of 10,000 us with 6,666 us of present gives 60
  // shown but 100 real.
  if (frameUs > 0) r.real = 1000000.0 / double(frameUs);
  if (++r.frames >= kFirstCountedFrame) {
    if (r.shown < r.minimum) r.minimum = r.shown;
    if (r.shown > r.maximum) r.maximum = r.shown;
    // A running mean that favours recent frames: from 30, two frames at 60 give 45, then 52. The
    // sum is taken in 64 bits so that it cannot overflow.
    r.average = int32_t((int64_t(r.shown) + r.average) / 2);
  }
}

void TimingBar_ClearFrame() { s_markers.started = false; }

int TimingBar_MarkerCount() { return s_markers.count; }
const TimingMarker* TimingBar_Markers() { return s_markers.list; }
int64_t TimingBar_FrameStartUs() { return s_markers.frameStartUs; }

const FrameRates& TimingBar_Rates() { return s_rates; }
void TimingBar_ResetRates() { s_rates = kStartRates; }

// In a window 1000 wide, a marker starting 33,333 us into the frame begins at about x = 500.
// Nothing is clamped, so a long frame runs past the right edge.
void TimingBar_Span(int index, float windowWidth, float* x0, float* x1) {
  const TimingMarker& t = s_markers.list[index];
  const int64_t base = s_markers.frameStartUs;
  *x0 = float(double(t.startUs - base) / kTimingBarScaleUs * windowWidth);
  *x1 = float(double(t.endUs - base) / kTimingBarScaleUs * windowWidth);
}

void PrintFPSStats() {
  const FrameRates& r = s_rates;
  g_OutputConsole->Output("---------------------------------------------------------------\n");
  g_OutputConsole->Output("minFPS, maxFPS, avgFPS\n");
  g_OutputConsole->Output("%d, %d, %d\n", r.minimum, r.maximum, r.average);
  g_OutputConsole->Output("---------------------------------------------------------------\n");
}
