// The debug overlay's place in the frame: the frame's timing markers, the
// renderer's frame start and end, the renderer's initialisation, and
// show_debug_overlay's flag.
#pragma once

// Called from Runner_InstallServices.
void Overlay_InstallRunnerWiring();
