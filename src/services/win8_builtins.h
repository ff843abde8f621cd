// The tile, app bar, share, settings charm, search and secondary tile
// built-ins of another platform: registered so that games calling them
// run, each logging that it is not supported here.
#pragma once

void Win8_RegisterBuiltins();
