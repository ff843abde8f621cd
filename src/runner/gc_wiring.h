// The runner's side of the collector: the object records' hooks, the per-frame
// step, game end's full collection, shutdown, the debug_event switch and the
// roots the world, the data structures and the script runtime hand over.
#pragma once

// Called from Runner_InstallServices.
void Gc_InstallRunnerWiring();
