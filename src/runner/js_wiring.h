// The runner's side of the script object runtime: its hooks in the
// interpreter, its built-in rows, the global objects made when the header
// turns script-object mode on, and the emptying of its objects at shutdown.
#pragma once

// Called from Runner_InstallServices.
void Js_InstallRunnerWiring();
// Sets the Math generator's state to 2101988: a start-up step just before
// the game data loads, and a step of every game restart, so Math.random
// gives the same sequence in every run and after every restart.
void Runner_SeedMathRandom();
