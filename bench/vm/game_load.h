// What both benchmark processes do before running code: the runner's
// installs for the interpreter and the built-in families the programs call,
// and a built game's chunks read the way the runner reads them.
#pragma once

#include <cstdint>

#include "gamepack/bytes.h"

class CInstance;

namespace benchvm {

// The interpreter's handlers, the instance and global variable rows, the
// world interface and the misc, math and ds_* built-ins.
void InstallWorld();

// Reads a built game's chunks in the runner's order; false when a reader
// refuses one.
bool LoadGame(gamepack::Bytes& file);

// A new active instance of objectIndex with the given id.
CInstance* SpawnInstance(int32_t id, int32_t objectIndex);

}  // namespace benchvm
