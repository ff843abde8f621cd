// The peer of the play-queue benchmark: OpenAL Soft's loopback device
// streaming segments through one source's buffer queue. Kept apart from the
// engine's headers, which define the same names.
#pragma once
#include <cstdint>

// Streams `segments` segments of `frames` mono 16-bit frames at `rate` (the
// i-th from data + i x frames) through one source, `ahead` queued at a
// time: each rendered block of `frames` frames, processed buffers are
// unqueued, filled with the next segment (alBufferData) and queued again.
// Segments per second, or 0 without the loopback device; *played counts
// the segments the source finished.
double PeerQueue_Run(const int16_t* data, int segments, int frames, int rate, int ahead, int* played);
