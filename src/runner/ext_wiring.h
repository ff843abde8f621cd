// The runner's side of extensions: the EXTN chunk reader, the prepare step,
// initialisation and finalisation at game start and end, and the
// interpreter's lookup and call of extension functions.
#pragma once

void Extensions_InstallRunnerWiring();
