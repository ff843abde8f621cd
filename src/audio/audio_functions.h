// The audio family of built-in functions (audio_*, sound_*, cd_*, MCI_command).
#pragma once

// Adds every audio built-in to the built-in function table, whatever the
// command line says; each handler tests the flags itself. Also installs the
// sound-name lookup of the interpreter's constant resolver.
void Audio_RegisterBuiltins();
