// The surface_* and draw_surface* built-ins, screen_save and screen_save_part,
// the application_surface_* switches, and the window built-ins over the
// window's drawing-side state (caption, colour, size limits, mouse through
// the views).
#pragma once

void Surface_RegisterBuiltins();
void WindowMapping_RegisterBuiltins();
