// The runner's side of the platform operations: it fills the operation
// table (the window's focus, size and DPI need the main window) and
// registers the tile and charm built-ins of the "Quob.." family.
#pragma once

void Platform_InstallRunnerWiring();
