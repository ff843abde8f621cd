// The main window's place among the screens: the part of a rectangle that
// lies on each display, and raising the window above the others.
#pragma once
#include <cstdint>

// Eight doubles per display, in SDL's display order: the part of
// (x1, y1, x2, y2) on that display (left, top, right, bottom; all 0 when the
// rectangle misses it), then the display's desktop bounds. Returns the
// number of displays and a new MemAlloc block in *records (free with
// MemFree; null when there are none).
int32_t Window_GetVisibleRects(double x1, double y1, double x2, double y2, double** records);

// Shows the main window and raises it above the others (nothing without a
// window).
void BringWindowToFront();
