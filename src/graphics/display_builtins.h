// The display_* and window_* built-ins over the display back end and the
// main window, and draw_enable_drawevent.
#pragma once

// Installs the handlers of the display and window rows that this family
// owns (Graphics_SetBuiltin).
void Display_RegisterBuiltins();
