// The snapshot command: the window's picture as a PNG in the save area.
#pragma once

// Reads back the window's current size of the application surface and
// writes it as an RGBA PNG in the save area; an empty or null name reports
// "Trying to save screen to empty image file name." and writes nothing.
void Command_ScreenSave(const char* fileName);
