// The surface_* and draw_surface* built-ins, screen_save and screen_save_part,
// the application_surface_* switches, and the window built-ins over the
// window's drawing-side state (caption, colour, size limits, mouse through
// the views).
#pragma once
#include <cstdint>

// The handlers of the surface and screen-saving rows (Graphics_SetBuiltin).
void Surface_RegisterBuiltins();
// The three application_surface_* rows, registered before the game data.
void AppSurface_RegisterBuiltins();
void WindowMapping_RegisterBuiltins();

// Pixel blocks of 4-byte pixels, columns x rows: every fourth byte 255; the
// first and third byte of every pixel exchanged (RGBA to BGRA and back).
void Pixels_SetOpaque(uint8_t* pixels, int columns, int rows);
void Pixels_SwapRedBlue(uint8_t* pixels, int columns, int rows);
// surface_set_target as a direct call (target index 0).
void Graphics_SetTarget(int32_t id);
