// The particle types and systems' entries in the runner core, the step, the
// room start and end and the room drawing, installed at start-up.
#pragma once

void Particles_InstallRunnerWiring();
