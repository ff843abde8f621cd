// The sound_* built-ins of the older sound system.
#pragma once

// Installs their handlers into the built-in table (the rows are registered
// by Audio_RegisterBuiltins).
void LegacySound_InstallBuiltins();
