// The display the views reach: the application surface, the surfaces and
// the view mappings of the graphics library, and the room answers that the
// surfaces and the window's view mappings ask of the game world.
#pragma once

// Installs the display (Views_SetDisplay) and the room, camera and port-scale
// hooks of surfaces and window mapping. Called once at start-up.
void ViewDisplay_Install();
