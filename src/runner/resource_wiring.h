// The runner's side of the resource built-ins: their registrar with the
// header's data format and layer format, the asset-name lookups the world
// owns, and the function objects script_execute calls.
#pragma once

// Called from Runner_InstallServices.
void Resource_InstallRunnerWiring();
