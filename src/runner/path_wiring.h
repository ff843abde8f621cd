// The runner's side of paths and time lines: the PATH and TMLN chunk
// readers, the path table's clearing, TimeLine_Prepare and the world's
// hooks.
#pragma once

void Paths_InstallRunnerWiring();
// Empties the path and time-line tables before a load pass reads chunks.
void Paths_ResetTables();
// Frees both tables (shutdown).
void Paths_FreeAll();
