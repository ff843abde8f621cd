#include <gtest/gtest.h>

#include <atomic>

#include "base/timing.h"

namespace {

std::atomic<int> s_pumps{0};
std::atomic<int64_t> s_firstPump{0};
void countPump() {
  if (s_pumps++ == 0) s_firstPump = Timing_Now();
}

class TimingTest : public testing::Test {
 protected:
  void SetUp() override {
    Timing_Init();
    Timing_SetSleepMargin(10);
    Timing_SetMessagePump(countPump);
    s_pumps = 0;
  }
  void TearDown() override {
    Timing_SetMessagePump(nullptr);
    Timing_SetSleepMargin(10);
  }
};

TEST_F(TimingTest, ClockStartsAtInitAndNeverGoesBack) {
  int64_t first = Timing_Now();
  EXPECT_GE(first, 0);
  EXPECT_LT(first, 10 * 1000000) << "the clock counts from Timing_Init";
  int64_t last = first;
  for (int i = 0; i < 10000; ++i) {
    int64_t now = Timing_Now();
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST_F(TimingTest, NothingToSleepReturnsZeroWithoutPumping) {
  for (int64_t request : {int64_t{0}, int64_t{-1}, int64_t{-5000000}, INT64_MIN}) {
    EXPECT_EQ(Timing_Sleep(request), 0) << request;
  }
  EXPECT_EQ(s_pumps, 0);
}

TEST(Timing, CoarseSleepLeavesTheMarginToThePump) {
  struct Case {
    int64_t requestUs;
    int32_t marginMs;
    int64_t coarseMs;
  };
  const Case cases[] = {
      {8000, 10, 0},       {16667, 10, 6},     {1500, 0, 1},      {999, 0, 0},
      {10000, 10, 0},      {10999, 10, 0},     {11000, 10, 1},    {3000000, 10, 2990},
      {2000, -5, 7},       {3000000, -100, 3000}, {1, 1000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Timing_CoarseSleepMs(c.requestUs, c.marginMs), c.coarseMs)
        << "request " << c.requestUs << " us, margin " << c.marginMs << " ms";
  }
}

TEST_F(TimingTest, SleepNeverReturnsBeforeItsTarget) {
  for (int32_t margin : {10, 0, 2}) {
    Timing_SetSleepMargin(margin);
    for (int64_t request : {int64_t{300}, int64_t{1500}, int64_t{8000}, int64_t{16667}, int64_t{25000}}) {
      SCOPED_TRACE(testing::Message() << "margin " << margin << " request " << request);
      s_pumps = 0;
      int64_t before = Timing_Now();
      int64_t returned = Timing_Sleep(request);
      int64_t after = Timing_Now();
      EXPECT_GE(returned - before, request);
      EXPECT_LE(returned, after);
      EXPECT_GE(s_pumps, 1) << "the last stretch pumps messages";
      // Generous: a loaded machine may oversleep, but not by seconds.
      EXPECT_LT(after - before, request + 2000000);
    }
  }
}

TEST_F(TimingTest, FinalStretchPausesBetweenPumpsInsteadOfSpinning) {
  // 20 ms with a 10 ms margin leaves about 10 ms of pumping: a spinning loop
  // pumps tens of thousands of times, one that pauses a quarter of a
  // millisecond between pumps about forty.
  Timing_SetSleepMargin(10);
  int64_t before = Timing_Now();
  Timing_Sleep(20000);
  EXPECT_GE(Timing_Now() - before, 20000);
  // A loaded machine can wake from the coarse sleep past the target, leaving
  // one pump; a final stretch of a millisecond or more must pump again.
  if (s_firstPump < before + 19000) EXPECT_GE(s_pumps, 2);
  EXPECT_LE(s_pumps, 400) << "the final stretch spins";
}

TEST_F(TimingTest, LongRequestsAreCutToThreeSeconds) {
  int64_t before = Timing_Now();
  Timing_Sleep(5000000);
  int64_t slept = Timing_Now() - before;
  EXPECT_GE(slept, 3000000);
  EXPECT_LT(slept, 4900000) << "a 5-second request must sleep 3 seconds";
}

}  // namespace
