/*
 * Registers the readers that pass the PATH and TMLN chunks to their loaders, and fills the path
 * and time-line services.
 */
#include "runner/path_wiring.h"

#include "runner/game_file.h"
#include "runner/runner_services.h"
#include "world/path.h"
#include "world/path_following.h"
#include "world/timeline.h"

namespace {

// The loader gets the chunk's own bytes and also the base range with its size.
bool readPaths(const GameChunk& c) { return PATH_Load(c.payload, c.length, c.base, c.baseSize); }
bool readTimeLines(const GameChunk& c) { return TimeLine_Load(c.payload, c.length, c.base, c.baseSize); }

}  // namespace

// Paths are freed here, while time lines go through TimeLine_Init instead of the TimeLine_FreeAll
// used at shutdown.
void Paths_ResetTables() {
  Path_FreeAll();
  TimeLine_Init();
}

void Paths_FreeAll() {
  TimeLine_FreeAll();
  Path_FreeAll();
}

void Paths_InstallRunnerWiring() {
  RunnerServices& s = g_RunnerServices;
  GameData_SetChunkReader("PATH", readPaths);
  GameData_SetChunkReader("TMLN", readTimeLines);
  s.pathClear = Path_Init;
  s.timeLinePrepare = TimeLine_Prepare;
  PathsTimeLines_InstallHooks();
}
