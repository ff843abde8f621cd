// The display settings of the renderer: the current display mode of the
// window's display (resolution, colour depth, refresh rate), the mouse on the
// screen and the desktop size. A program here cannot change the desktop's
// mode, so the setters pick the listed mode that has every field asked for
// and is closest to the current one in the others, and make it the window's
// fullscreen mode; they fail when the display lists no such mode. Main thread
// only.
#pragma once
#include <cstdint>

// Bits per pixel of the current mode (32 whenever a pixel takes four bytes:
// X reports 24-bit colour for those); -1 when the mode cannot be read.
int GR_D3D_GetDisplayColourDepth();
// The refresh rate in Hz; -1 when it cannot be read or is not known.
int GR_D3D_GetDisplayFrequency();
// Each field applies only when above 0; the others keep the current mode's.
bool GR_D3D_SetDisplayMode(int width, int height, int frequency, int bits);
bool GR_D3D_SetDisplayColourDepth(int bits);
bool GR_D3D_SetDisplayFrequency(int frequency);
bool GR_D3D_SetDisplaySize(int width, int height);
// Whether GR_D3D_SetDisplayMode would succeed; changes nothing.
bool GR_D3D_TestDisplayMode(int width, int height, int frequency, int bits);

int GR_D3D_GetMouseScreenX();
int GR_D3D_GetMouseScreenY();
// Moves the cursor to a screen position while the window is active.
void GR_D3D_SetMouseScreenPos(int x, int y);

// The desktop size of the window's display (640 x 480 until it can be read).
int GR_D3D_GetDisplayWidth();
int GR_D3D_GetDisplayHeight();

// The multisample count GR_D3D_SetMultisample keeps for `samples` on a
// device whose supported counts are the bits of `support`: 0 for 0, else
// samples when it shares a bit with support, else 0.
int GR_MultisampleFor(int samples, uint32_t support);
