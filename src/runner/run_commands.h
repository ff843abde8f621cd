// Commands of the runner that actions and built-ins call: saving the screen
// to a PNG file, wrapping an instance around the room's edges, and the
// release-mode switch. (zip_unzip's extraction is Command_Unzip, with the
// file built-ins.)
#pragma once

class CInstance;

// Reads back the window's current size of the application surface and
// writes it as an RGBA PNG in the save area; an empty or null name reports
// "Trying to save screen to empty image file name." and writes nothing.
void Command_ScreenSave(const char* fileName);
// Moves an instance that has left the room across it: horizontally when it
// moves left past x 0 or right past the room's width, vertically the same
// with y; by the sprite's scaled size (0 without a sprite).
void Command_MoveWrap(CInstance* instance, bool horizontal, bool vertical);
// On: ds_grid_get, ds_grid_set and the vertex writers, vertex_submit and
// vertex_freeze without their argument and range checks; off: the checking
// handlers again (the default).
void Run_SetReleaseMode(bool on);
