#include "base/timing.h"

#include <cerrno>
#include <ctime>

#include <atomic>

namespace {

constexpr int64_t kMaxSleepUs = 3000000;

int64_t monotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::atomic<int64_t> s_startNs{0};
std::atomic<int32_t> s_marginMs{10};
std::atomic<TimingPump> s_pump{nullptr};

// Pause between two pumps of the final stretch: short enough that the wait
// ends within a fraction of a millisecond of its target.
constexpr int64_t kPumpPauseUs = 250;

// Sleeps until the clock (microseconds since Timing_Init) reads `dueUs`, with
// an absolute wait on the monotonic clock, resuming after signals.
void sleepUntil(int64_t dueUs) {
  int64_t dueNs = s_startNs.load(std::memory_order_relaxed) + dueUs * 1000;
  timespec due;
  due.tv_sec = static_cast<time_t>(dueNs / 1000000000);
  due.tv_nsec = static_cast<long>(dueNs % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
  }
}

}  // namespace

void Timing_DeadlineAfterMs(int64_t ms, timespec* deadline) {
  clock_gettime(CLOCK_MONOTONIC, deadline);
  deadline->tv_sec += static_cast<time_t>(ms / 1000);
  deadline->tv_nsec += static_cast<long>(ms % 1000) * 1000000;
  if (deadline->tv_nsec >= 1000000000) {
    deadline->tv_sec += 1;
    deadline->tv_nsec -= 1000000000;
  }
}

void Timing_Init() { s_startNs.store(monotonicNs(), std::memory_order_relaxed); }

int64_t Timing_Now() { return (monotonicNs() - s_startNs.load(std::memory_order_relaxed)) / 1000; }

int64_t Timing_CoarseSleepMs(int64_t requestUs, int32_t marginMs) {
  int64_t coarse = (requestUs - int64_t{marginMs} * 1000) / 1000;
  // A negative margin lengthens the coarse sleep past the target; it is still
  // held to the 3-second cap so that no margin can stall the frame loop.
  if (coarse > kMaxSleepUs / 1000) return kMaxSleepUs / 1000;
  return coarse < 0 ? 0 : coarse;
}

int64_t Timing_Sleep(int64_t microseconds) {
  if (microseconds <= 0) return 0;
  if (microseconds > kMaxSleepUs) microseconds = kMaxSleepUs;
  int64_t start = Timing_Now();
  int64_t target = start + microseconds;
  int64_t coarse = Timing_CoarseSleepMs(microseconds, s_marginMs.load(std::memory_order_relaxed));
  // One absolute sleep to the target less the margin: a wake-up after a
  // signal resumes toward the same moment instead of starting a new interval.
  if (coarse != 0) sleepUntil(start + coarse * 1000);
  // The last stretch keeps the window answering while it waits for the exact
  // moment, pausing briefly between pumps rather than spinning a core; a
  // clock that reads earlier than the start ends the wait.
  int64_t now;
  for (;;) {
    if (TimingPump pump = s_pump.load(std::memory_order_relaxed)) pump();
    now = Timing_Now();
    if (now < start || now >= target) break;
    int64_t pause = target - now < kPumpPauseUs ? target - now : kPumpPauseUs;
    sleepUntil(now + pause);
  }
  return now;
}

void Timing_Wait(int64_t microseconds) { Timing_Sleep(microseconds); }

void Timing_SetSleepMargin(int32_t marginMs) { s_marginMs.store(marginMs, std::memory_order_relaxed); }
int32_t Timing_GetSleepMargin() { return s_marginMs.load(std::memory_order_relaxed); }
void Timing_SetMessagePump(TimingPump pump) { s_pump.store(pump); }

TimingPump Timing_GetMessagePump() { return s_pump.load(std::memory_order_relaxed); }
