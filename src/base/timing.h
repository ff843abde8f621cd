// The program's clock: microseconds since Timing_Init, from CLOCK_MONOTONIC,
// and the precise sleep of the frame loop.
#pragma once
#include <cstdint>

struct timespec;

// Records the start of the clock; the runner core calls it at every start of
// its restart loop, before the game data file is read.
void Timing_Init();
// Microseconds since Timing_Init. Any thread; never overflows in practice
// (64-bit microseconds cover about 292,000 years).
int64_t Timing_Now();
// Sleeps `microseconds` (cut to 3 seconds): a coarse sleep of the whole
// milliseconds less the sleep margin, then pumping messages until the exact
// time. Returns the clock at return, or 0 at once (no pumping) for a request
// of 0 or less. Meant for the main thread.
int64_t Timing_Sleep(int64_t microseconds);
// The frame loop's wait: Timing_Sleep.
void Timing_Wait(int64_t microseconds);

// Milliseconds that the coarse sleep stops short of the target (default 10).
void Timing_SetSleepMargin(int32_t marginMs);
int32_t Timing_GetSleepMargin();
// The whole milliseconds of the coarse sleep for a request: truncated toward
// zero, never negative and never above the 3-second cap.
int64_t Timing_CoarseSleepMs(int64_t requestUs, int32_t marginMs);

// Drains the window's messages without blocking; installed by the runner core
// (none until then: the final wait only reads the clock).
using TimingPump = void (*)();
void Timing_SetMessagePump(TimingPump pump);
TimingPump Timing_GetMessagePump();

// The CLOCK_MONOTONIC time `ms` milliseconds from now, for absolute waits.
void Timing_DeadlineAfterMs(int64_t ms, timespec* deadline);
