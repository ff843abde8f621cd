// The runner's side of the 2D primitives: the draw alpha and the culling
// rectangle for graphics, the draw colour of the game options, the circle
// table at start-up, the primitives paths draw through and the view whose
// mapping draw_getpixel reads.
#pragma once

void Primitives_InstallRunnerWiring();
