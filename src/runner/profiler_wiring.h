// The runner's side of the profiler: the frame loop's frame and step
// brackets and markers, the audio and graphics markers, the interpreter's
// code and built-in brackets, and start-up, game-end dump and shutdown.
#pragma once

// Called from Runner_InstallServices.
void Profiler_InstallRunnerWiring();
