// The display reset's window side: switching the main window between
// windowed and fullscreen or to a new size, with the swap chain and the
// screen target made again at the new size. The graphics library calls these
// through its hooks (onWindowResize from GR_D3D_Reset at the end of the
// display-reset countdown, restoreWindowSize on each frame of it). Main
// thread only.
#pragma once

// Applies the fullscreen setting and the pending (or the game's windowed)
// size to the window, remakes the swap chain and the screen target at that
// size, sets the screen drawing size to the back buffer's and clears it.
// Centres a windowed window unless the user or the game placed it since the
// last reset. Afterwards no size is pending and the user-placed flag is clear.
void GR_D3D_ResizeWindow();

// One frame of the countdown: gives the window the pending size (its top-left
// corner kept) and the screen drawing size; 0 when nothing is pending, the
// window is fullscreen or absent, else 1.
int GR_D3D_RestoreWindowSize();

// A move of the window reported by the window system: one the runner did not
// make itself marks the window as placed by the user.
void MainWindow_Moved(int x, int y);
