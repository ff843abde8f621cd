// The runner's side of 3D mode, the depth, the custom projection and the
// matrices and lights: the graphics, renderer, surface and room-drawing
// hooks they answer, and the "3D.." family's matrices-and-lights entry.
#pragma once

void GR3D_InstallRunnerWiring();
