// The steam_* built-in functions. Registering them starts Steam first, so
// the family is registered after the game header has been read.
#pragma once

void Steam_RegisterFunctions();
