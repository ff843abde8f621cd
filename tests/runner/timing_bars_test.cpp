// The frame's timing markers and rates under a fake clock, the bar spans
// against python3's arithmetic, and the debug font's advance rules.
#include "runner/timing_bars.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "runner/debug_overlay.h"

namespace {

// The fake clock's time in microseconds. Tests move it by hand, so every duration is exact.
int64_t s_now = 0;

// Swaps the global clock for the fake one and puts the saved one back afterwards. Markers and
// rates are global too and are cleared on both sides of each test.
class TimingBars : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_TimingBarClock;
    g_TimingBarClock = [] { return s_now; };
    s_now = 0;
    TimingBar_ResetRates();
    TimingBar_ClearFrame();
  }
  void TearDown() override {
    TimingBar_ClearFrame();
    TimingBar_ResetRates();
    g_TimingBarClock = saved_;
  }
  // One frame of `frameUs` from the frame start to its end.
  void frame(int64_t frameUs, int64_t presentUs = 0) {
    // Clearing at the end removes the markers but not the rates, so successive calls build up the
    // statistics.
    TimingBar_BeginFrame();
    s_now += frameUs;
    TimingBar_EndFrame(presentUs);
    TimingBar_ClearFrame();
  }
  int64_t (*saved_)() = nullptr;
};

TEST_F(TimingBars, MarkerPastTheLimitIsDroppedAndThePopClosesTheOneBefore) {
  TimingBar_Push("first", 0xFF00FF00u);  // starts the frame: Total, then this one
  ASSERT_TRUE(TimingBar_FrameStarted());
  ASSERT_EQ(TimingBar_MarkerCount(), 2);
  EXPECT_STREQ(TimingBar_Markers()[0].name, "Total");
  // Two markers are already stored, so starting at 2 fills the list exactly to its limit.
  for (int i = 2; i < kTimingMarkerMax; ++i) {
    s_now = i;
    TimingBar_Push("inner", 0xFF0000FFu);
  }
  ASSERT_EQ(TimingBar_MarkerCount(), kTimingMarkerMax);
  s_now = 5000;
  TimingBar_Push("dropped", 0xFFFF0000u);
  EXPECT_EQ(TimingBar_MarkerCount(), kTimingMarkerMax);
  s_now = 6000;
  // The dropped push left nothing to close, so this pop ends the last stored marker. A marker that
  // is still open has an end equal to its start, which the final check relies on.
  TimingBar_Pop();
  const TimingMarker* m = TimingBar_Markers();
  EXPECT_EQ(m[kTimingMarkerMax - 1].endUs, 6000);
  EXPECT_STREQ(m[kTimingMarkerMax - 1].name, "inner");
  EXPECT_EQ(m[kTimingMarkerMax - 2].endUs, m[kTimingMarkerMax - 2].startUs) << "the one below stays open";
}

TEST_F(TimingBars, FrameWithOnlyTotalHasOneBarAcrossItsTime) {
  s_now = 500;
  TimingBar_BeginFrame();
  // The full width stands for 66666.664 microseconds, so 33333 covers half of it: 320 of 640.
  s_now = 500 + 33333;
  TimingBar_EndFrame(0);
  ASSERT_EQ(TimingBar_MarkerCount(), 1);
  float x0 = -1, x1 = -1;
  TimingBar_Span(0, 640, &x0, &x1);
  EXPECT_FLOAT_EQ(x0, 0);
  EXPECT_NEAR(x1, 320, 0.01) << "half the scale is half the width";
}

TEST_F(TimingBars, PopWithNothingOpenChangesNothing) {
  TimingBar_BeginFrame();
  s_now = 100;
  TimingBar_Pop();  // Total
  s_now = 200;
  TimingBar_Pop();
  EXPECT_EQ(TimingBar_Markers()[0].endUs, 100);
}

TEST_F(TimingBars, RatesFromTheTotalMarkerAndThePresentTime) {
  struct Case {
    const char* name;
    int64_t frameUs, presentUs;
    int32_t shown;
    // The cases run in order without a reset, so "keeps" means the previous row's values. The
    // shown rate is 1000000 / (frame + present) cut to a whole number: 16667 gives 59, and 10000 +
    // 10000 gives 50. The real rate leaves out the present time and stays at 100 in that second
    // row.
    double real;
  } const cases[] = {
      {"60 Hz frame, no present", 16667, 0, 59, 59.998},
      {"present time counts in the shown rate only", 10000, 10000, 50, 100.0},
      {"nothing measured keeps both", 0, 0, 50, 100.0},
      {"no frame time keeps fps_real", 0, 4000, 250, 100.0},
      {"one microsecond", 1, 0, 1000000, 1000000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame(c.frameUs, c.presentUs);
    EXPECT_EQ(TimingBar_Rates().shown, c.shown);
    EXPECT_NEAR(TimingBar_Rates().real, c.real, 0.001);  // 1e6 / 16667 = 59.9988
  }
}

TEST_F(TimingBars, EndOfFrameClosesTheInnermostMarkerNotTotal) {
  // Sets the rate to 100 first, so the check at the end can see that it was kept.
  frame(10000);  // 100
  TimingBar_BeginFrame();
  TimingBar_Push("left open", 0xFF00FFFFu);
  s_now += 5000;
  TimingBar_EndFrame(0);
  EXPECT_EQ(TimingBar_Markers()[1].endUs, s_now);
  EXPECT_EQ(TimingBar_Rates().shown, 100) << "Total still open: no time, the rates stay";
}

TEST_F(TimingBars, StatisticsKeepTheirStartValuesUntilFrame102) {
  // The average starts at 30 and each counted frame halves its distance to the new rate. Frame 102
  // gives (30 + 100) / 2 = 65; then 50 gives 57 in whole numbers, and 200 gives 128.
  for (int i = 0; i < 101; ++i) frame(10000);
  EXPECT_EQ(TimingBar_Rates().minimum, INT_MAX);
  EXPECT_EQ(TimingBar_Rates().maximum, INT_MIN);
  EXPECT_EQ(TimingBar_Rates().average, 30);
  frame(10000);  // 100
  EXPECT_EQ(TimingBar_Rates().minimum, 100);
  EXPECT_EQ(TimingBar_Rates().maximum, 100);
  EXPECT_EQ(TimingBar_Rates().average, 65);
  frame(20000);  // 50
  frame(5000);   // 200
  EXPECT_EQ(TimingBar_Rates().minimum, 50);
  EXPECT_EQ(TimingBar_Rates().maximum, 200);
  EXPECT_EQ(TimingBar_Rates().average, ((65 + 50) / 2 + 200) / 2);
}

// The x spans of nested markers against the same formula in python3.
TEST_F(TimingBars, BarSpansMatchTheScaleFormula) {
  s_now = 1000000;
  TimingBar_BeginFrame();
  const int64_t at[][2] = {{1004000, 1030000}, {1010000, 1020000}, {1012345, 1070000}};
  for (const auto& t : at) {
    s_now = t[0];
    TimingBar_Push("m", 0xFF808080u);
  }
  // Pops close the innermost marker first, so the third ends at 1070000, the second at 1020000 and
  // the first at 1030000. The fake clock steps back here, which a real one would not.
  for (int i = 2; i >= 0; --i) {
    s_now = at[i][1];
    TimingBar_Pop();
  }
  s_now = 1080000;
  TimingBar_Pop();  // Total
  const float width = 640;
  std::ostringstream script;
  script << "w=640\nfor s,e in [(1000000,1080000)";
  for (const auto& t : at) script << ",(" << t[0] << "," << t[1] << ")";
  // The script is passed inside double quotes, so it uses only single quotes. Spans are not cut at
  // the width: the Total marker's 80000 microseconds end at 768, beyond 640.
  script << "]:\n print('%.3f %.3f' % ((s-1000000)/66666.664*w, (e-1000000)/66666.664*w))\n";
  FILE* p = popen(("python3 -c \"" + script.str() + "\"").c_str(), "r");
  ASSERT_NE(p, nullptr) << "python3 (Debian package python3) is needed";
  std::vector<double> want;
  double a = 0, b = 0;
  while (fscanf(p, "%lf %lf", &a, &b) == 2) {
    want.push_back(a);
    want.push_back(b);
  }
  ASSERT_EQ(pclose(p), 0) << "python3 (Debian package python3) is needed";
  // Four markers with two edges each; a short output would otherwise be indexed past its end
  // below.
  ASSERT_EQ(want.size(), 8u);
  ASSERT_EQ(TimingBar_MarkerCount(), 4);
  for (int i = 0; i < 4; ++i) {
    float x0 = 0, x1 = 0;
    TimingBar_Span(i, width, &x0, &x1);
    SCOPED_TRACE(i);
    EXPECT_NEAR(x0, want[2 * i], 0.01);
    EXPECT_NEAR(x1, want[2 * i + 1], 0.01);
  }
}

TEST(DebugOverlayText, AdvanceRules) {
  struct Case {
    float x;
    int code;
    float next;
  } const cases[] = {
      {65, '\t', 128}, {0, '\t', 64}, {64, '\t', 128}, {10, ' ', 18}, {10, 'A', 18}, {10, 137, 10}, {10, 200, 10},
      {10, '\n', 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(DebugOverlay_Advance(c.x, static_cast<unsigned char>(c.code)), c.next);
  }
  // "ab" reaches 16, the tab moves to 64 and 'c' adds 8, which makes 72.
  EXPECT_EQ(DebugOverlay_TextWidth("ab\tc", 4), 72);
  EXPECT_EQ(DebugOverlay_TextWidth("ab\tc", 2), 16) << "only `length` bytes";
}

}  // namespace
