// The runner's side of the script object runtime: its hooks in the
// interpreter, its built-in rows, the global objects made when the header
// turns script-object mode on, and the emptying of its objects at shutdown.
#pragma once

// Called from Runner_InstallServices.
void Js_InstallRunnerWiring();
