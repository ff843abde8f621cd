// The grids behind load_csv: the CSV reader of the file layer stores its
// rows through this sink, so every loaded file becomes a real ds grid.
#pragma once

// Hands the CSV reader the grid sink (the runner calls it at start-up).
void Ds_InstallCsvGridSink();
