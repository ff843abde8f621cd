// Commands of the runner that actions and built-ins call: wrapping an
// instance around the room's edges and the release-mode switch. (The
// snapshot is Command_ScreenSave with the graphics, zip_unzip's extraction
// Command_Unzip with the file built-ins.)
#pragma once

struct CInstance;

// Moves an instance that has left the room across it: horizontally when it
// moves left past x 0 or right past the room's width, vertically the same
// with y; by the sprite's scaled size (0 without a sprite).
void Command_MoveWrap(CInstance* instance, bool horizontal, bool vertical);
// On: ds_grid_get, ds_grid_set and the vertex writers, vertex_submit and
// vertex_freeze without their argument and range checks; off: the checking
// handlers again (the default).
void Run_SetReleaseMode(bool on);
