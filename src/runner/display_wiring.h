// The runner's side of the display and window built-ins: the main window's
// operations, the display-reset request and the draw-events switch of the
// frame loop, the surfaces' debugger lines, the display mode the game options
// ask for at start-up, and the window sizes and caption of the window's
// drawing side.
#pragma once

// Called from Runner_InstallServices.
void Display_InstallRunnerWiring();
