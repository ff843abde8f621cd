// One frame of the game: the fixed sequence of phases from the collector's
// step and input to drawing and background scrolling. After each event phase
// the deferred instance work is flushed and, when a room change is pending,
// the step ends at once (the frame loop then acts on the request).
#pragma once
#include <cstdint>

void Run_Step();

// Microseconds between the starts of this step and the previous one
// (delta_time).
int64_t Run_DeltaTime();
// Sets the step clock (entering the main loop, every pass).
void Run_StepReset();
