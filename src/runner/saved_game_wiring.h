// Saved games: game_save and game_save_buffer write the whole running state
// (run-wide values, globals, cameras, every runtime room, the virtual keys)
// in the runner's own format, which begins with the s32 851; game_load and
// game_load_buffer queue such a state and the next frame step loads it
// before input is read.
#pragma once
#include <cstdint>

// game_save_buffer: false when the buffer does not exist. The state is
// written at the buffer's position.
bool SaveGameToBuffer(int32_t buffer);
// game_save: the state written to the name in the save area, replacing an
// older file only once every byte went out.
void SaveGameToFile(const char* name);
// game_load: the file (save area first, then the game folder) is read now
// and queued.
void LoadGameFromFile(const char* name);
// game_load_buffer: the buffer id is queued and looked up when the load
// runs, so a buffer deleted meanwhile is reported rather than read.
void QueueGameLoad(int32_t buffer);
// The frame step's load: nothing without a queued state. A state that does
// not read whole changes nothing and prints "WARNING: Game load failed, ".
void LoadQueuedGame();

// Installs the entries above; called from Runner_InstallServices.
void SavedGame_InstallRunnerWiring();
