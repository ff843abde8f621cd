// The runner's side of layers: the room and instance layer hooks and the
// particle systems' layer operations, installed at start-up.
#pragma once

// Called from Runner_InstallServices.
void Layer_InstallRunnerWiring();
