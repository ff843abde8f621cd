// The one pseudo-random generator (WELL512a) behind game code's random
// built-ins and the engine's own random choices. Main thread only: no lock.
#pragma once
#include <cstdint>

// Fills the state from `seed` with the 214013/2531011 recurrence and resets
// the index; returns the seed, which is kept for the seed built-ins.
int32_t Random_Seed(int32_t seed);
// The seed last given to Random_Seed (0 before any call).
int32_t Random_GetSeed();
// Selects the mixing mask of old games (0xDA442D20) or the current one.
void Random_UseOldVersion(bool oldVersion);
// One raw 32-bit step of the generator.
uint32_t Random_Next();
// Random_Next modulo |n|, in 0 .. |n| - 1. Callers keep n away from 0; a 0
// draws a number and returns 0 rather than dividing by zero.
int64_t Random_Int(int32_t n);
// Random_Next × 2^-32 × x: in [0, x) for positive x.
double Random_Real(double x);
// Copies out the 16 state words and the index (checks and diagnostics).
void Random_GetState(uint32_t words[16], uint32_t* index);
