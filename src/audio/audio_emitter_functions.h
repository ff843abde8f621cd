// The emitter and listener built-ins.
#pragma once

// Puts the emitter and listener handlers in place of the rows that
// Audio_RegisterBuiltins registers for them.
void Audio_InstallEmitterBuiltins();
