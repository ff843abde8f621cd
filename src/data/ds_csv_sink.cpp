/*
 * Gives the CSV reader three callbacks that create a grid, store text in one cell and destroy the
 * grid, each addressing it by id.
 */
#include "data/ds_csv_sink.h"

#include "base/csv_load.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "vm/rvalue.h"

namespace {

int createGrid(int width, int height) { return DsGrid_Create(width, height); }

bool setString(int id, int x, int y, const char* text) {
  CDS_Grid* grid = DsGrid_Lookup(id);
  if (grid == nullptr || !grid->Contains(x, y)) return false;
  RValue_SetString(grid->Cell(x, y), text);
  return true;
}

void destroyGrid(int id) {
  CDS_Grid* grid = DsGrid_Lookup(id);
  if (grid == nullptr) return;
  grid->Free();
  Ds_Table(DS_KIND_GRID)->entries[id] = nullptr;
  delete grid;
}

}  // namespace

void Ds_InstallCsvGridSink() {
  // Static storage keeps the pointer passed below valid after this function returns.
  static const CsvGridSink kSink = {createGrid, setString, destroyGrid};
  CSV_SetGridSink(&kSink);
}
