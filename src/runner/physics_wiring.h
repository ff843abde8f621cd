// The runner's side of the physics world: the world's hooks, and the
// library check reports switched on by debug mode.
#pragma once

void Physics_InstallRunnerWiring();
