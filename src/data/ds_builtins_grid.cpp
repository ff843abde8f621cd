// ds_grid_* built-ins. Main thread only; no lock.
#include "base/console.h"
#include "data/ds_builtins.h"
#include "data/ds_builtins_internal.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "vm/error.h"
#include "vm/function_table.h"

// Adapts the ds_grid_* script calls to CDS_Grid methods. A handler turns its first argument into a
// grid through GRID_OR_RETURN, which on a bad id reports it and leaves the whole handler with
// result untouched; otherwise it reads the remaining arguments, calls the grid and stores any
// answer in result. Templates stamp out the families of region, disk and search handlers that
// differ only in an operation code or a member function. Single-cell access exists in a checked
// and an unchecked form, and DsGrid_SelectAccessors swaps them in the function table by name.
#define GRID_OR_RETURN(var, index)                           \
  CDS_Grid* var = DsGrid_Lookup(Ds_ArgInt(args, argc, index)); \
  if (var == nullptr) {                                        \
    Ds_ReportBadId();                                          \
    return;                                                    \
  }

namespace {

// Only records the pair last selected. The handlers do not consult it; the switch itself is made
// by replacing function table entries.
bool g_Checked = true;

// These short forms expand to the names args and argc, so they work only in functions whose
// parameters are called that, as DS_HANDLER and gridStore have them. An argument not passed reads
// as 0, 0.0 or undefined.
#define I(n) Ds_ArgInt(args, argc, n)
#define R(n) Ds_ArgReal(args, argc, n)
#define V(n) Ds_Arg(args, argc, n)

DS_HANDLER(F_DsGridCreate) { Ds_ResultReal(result, DsGrid_Create(I(0), I(1))); }

DS_HANDLER(F_DsGridDestroy) {
  const int32_t id = I(0);
  CDS_Grid* grid = DsGrid_Lookup(id);
  if (grid == nullptr) {
    Ds_ReportBadId();
    return;
  }
  grid->Free();
  // The successful lookup has shown that id is a valid index. The slot is emptied before the
  // delete so that the table does not keep a pointer to a dead grid.
  Ds_Table(DS_KIND_GRID)->entries[id] = nullptr;
  delete grid;
}

DS_HANDLER(F_DsGridCopy) {
  GRID_OR_RETURN(grid, 0);
  GRID_OR_RETURN(source, 1);
  grid->Assign(source);
}

DS_HANDLER(F_DsGridResize) {
  GRID_OR_RETURN(grid, 0);
  const int32_t width = I(1);
  const int32_t height = I(2);
  // Tested before Resize, so a refused size leaves the grid as it was. A missing width or height
  // reads as 0 and is refused here too.
  if (width < 1 || height < 1) {
    Error_Report("Error: Can not resize a grid with a dimension of <=0\n", true);
    return;
  }
  grid->Resize(width, height);
}

DS_HANDLER(F_DsGridWidth) {
  GRID_OR_RETURN(grid, 0);
  Ds_ResultReal(result, grid->Width());
}

DS_HANDLER(F_DsGridHeight) {
  GRID_OR_RETURN(grid, 0);
  Ds_ResultReal(result, grid->Height());
}

DS_HANDLER(F_DsGridClear) {
  GRID_OR_RETURN(grid, 0);
  grid->Clear(V(1));
}

DS_HANDLER(F_DsGridShuffle) {
  GRID_OR_RETURN(grid, 0);
  grid->Shuffle();
}

DS_HANDLER(F_DsGridSort) {
  GRID_OR_RETURN(grid, 0);
  // The grid's sort takes its direction as a sign: a true flag gives 1, a false or missing one -1.
  grid->Sort(I(1), Ds_ArgBool(args, argc, 2) ? 1 : -1);
}

DS_HANDLER(F_DsGridWrite) {
  GRID_OR_RETURN(grid, 0);
  Ds_ResultText(result, grid->WriteText());
}

DS_HANDLER(F_DsGridRead) {
  GRID_OR_RETURN(grid, 0);
  grid->ReadText(Ds_ArgString(args, argc, 1), Ds_LegacyFlag(args, argc));
}

// Writes to the console instead of going through Error_Report, as a bad id does. Both callers have
// already found the grid, so its size can be printed beside the rejected cell.
void outOfBounds(const char* verb, int32_t id, int32_t x, int32_t y, const CDS_Grid* grid) {
  g_SecondOutputConsole->Output("Grid %d, index out of bounds %s [%d,%d] - size is [%d,%d]\n", id, verb, x, y,
                                grid->Width(), grid->Height());
}

DS_HANDLER(F_DsGridGet) {
  const int32_t id = I(0);
  GRID_OR_RETURN(grid, 0);
  const int32_t x = I(1), y = I(2);
  if (!grid->Contains(x, y)) {
    outOfBounds("reading", id, x, y, grid);
    RValue_Release(result);
    return;
  }
  Ds_ResultCopy(result, grid->Cell(x, y));
}

// Checked forms of the stores: 0 plain, 1 pre, 2 post.
void gridStore(RValue* result, RValue* args, int argc, int form) {
  const int32_t id = I(0);
  GRID_OR_RETURN(grid, 0);
  const int32_t x = I(1), y = I(2);
  // A store outside the grid changes neither the grid nor result, in all three forms, whereas a
  // read outside it makes result undefined.
  if (!grid->Contains(x, y)) {
    outOfBounds("writing", id, x, y, grid);
    return;
  }
  // The post form must copy the cell before DsGrid_SetCell overwrites it. With 5 in the cell and 8
  // to store, post returns 5 and pre returns 8.
  if (form == 2) Ds_ResultCopy(result, grid->Cell(x, y));
  DsGrid_SetCell(grid, x, y, V(3));
  // Copied from the argument, not read back from the cell.
  if (form == 1) Ds_ResultCopy(result, V(3));
}

DS_HANDLER(F_DsGridSet) { gridStore(result, args, argc, 0); }
DS_HANDLER(F_DsGridSetPre) { gridStore(result, args, argc, 1); }
DS_HANDLER(F_DsGridSetPost) { gridStore(result, args, argc, 2); }

// The release-mode accessors: no messages, but a bad id or cell still
// touches nothing (a bad read gives undefined).
DS_HANDLER(F_DsGridGetUnchecked) {
  CDS_Grid* grid = DsGrid_Lookup(I(0));
  const int32_t x = I(1), y = I(2);
  if (grid == nullptr || !grid->Contains(x, y)) {
    RValue_Release(result);
    return;
  }
  Ds_ResultCopy(result, grid->Cell(x, y));
}

DS_HANDLER(F_DsGridSetUnchecked) {
  CDS_Grid* grid = DsGrid_Lookup(I(0));
  const int32_t x = I(1), y = I(2);
  if (grid == nullptr || !grid->Contains(x, y)) return;
  DsGrid_SetCell(grid, x, y, V(3));
}

DS_HANDLER(F_DsGridAdd) {
  const int32_t id = I(0);
  GRID_OR_RETURN(grid, 0);
  // Operation codes are shared by the cell, region, disk and grid-region calls: 1 sets, 2 adds, 3
  // multiplies.
  grid->OpCell(id, 2, I(1), I(2), V(3));
}

DS_HANDLER(F_DsGridMultiply) {
  const int32_t id = I(0);
  GRID_OR_RETURN(grid, 0);
  grid->OpCell(id, 3, I(1), I(2), V(3));
}

// The handler signature has no room for an operation code, so it is a template argument and each
// code gets its own function to register.
template <int Op>
DS_HANDLER(F_DsGridRegion) {
  GRID_OR_RETURN(grid, 0);
  grid->OpRegion(Op, I(1), I(2), I(3), I(4), V(5));
}

template <int Op>
DS_HANDLER(F_DsGridDisk) {
  GRID_OR_RETURN(grid, 0);
  // Position and size are read as reals here, unlike the integer cells of a region, so 2.5 reaches
  // OpDisk with its fraction.
  grid->OpDisk(Op, R(1), R(2), R(3), V(4));
}

template <int Op>
DS_HANDLER(F_DsGridGridRegion) {
  GRID_OR_RETURN(grid, 0);
  // Both grids are looked up before anything is changed, so a bad source id leaves the target as
  // it was.
  GRID_OR_RETURN(source, 1);
  grid->OpGridRegion(Op, source, I(2), I(3), I(4), I(5), I(6), I(7));
}

using RectStat = void (CDS_Grid::*)(RValue*, int32_t, int32_t, int32_t, int32_t);
using DiskStat = void (CDS_Grid::*)(RValue*, double, double, double);

// The member function writes its answer straight into result, which is not released here first.
template <RectStat Stat>
DS_HANDLER(F_DsGridRectStat) {
  GRID_OR_RETURN(grid, 0);
  (grid->*Stat)(result, I(1), I(2), I(3), I(4));
}

template <DiskStat Stat>
DS_HANDLER(F_DsGridDiskStat) {
  GRID_OR_RETURN(grid, 0);
  (grid->*Stat)(result, R(1), R(2), R(3));
}

using RectSearch = double (CDS_Grid::*)(int32_t, int32_t, int32_t, int32_t, const RValue*);
using DiskSearch = double (CDS_Grid::*)(double, double, double, const RValue*);

// Searches return a plain double instead of filling result, so unlike the statistics they pass
// through Ds_ResultReal.
template <RectSearch Search>
DS_HANDLER(F_DsGridRectSearch) {
  GRID_OR_RETURN(grid, 0);
  Ds_ResultReal(result, (grid->*Search)(I(1), I(2), I(3), I(4), V(5)));
}

template <DiskSearch Search>
DS_HANDLER(F_DsGridDiskSearch) {
  GRID_OR_RETURN(grid, 0);
  Ds_ResultReal(result, (grid->*Search)(R(1), R(2), R(3), V(4)));
}

}  // namespace

bool DsGrid_CheckedAccessors() { return g_Checked; }

void DsGrid_SelectAccessors(bool checked) {
  g_Checked = checked;
  // Replacement goes by name, so select the pair after registration: Ds_RegisterGridBuiltins
  // installs the checked handlers whatever g_Checked says. The _pre and _post stores have no
  // unchecked form and keep their bounds messages in both modes.
  Function_ReplaceHandler("ds_grid_get", checked ? F_DsGridGet : F_DsGridGetUnchecked);
  Function_ReplaceHandler("ds_grid_set", checked ? F_DsGridSet : F_DsGridSetUnchecked);
}

void Ds_RegisterGridBuiltins() {
  Function_Add("ds_grid_create", F_DsGridCreate, 2);
  Function_Add("ds_grid_destroy", F_DsGridDestroy, 1);
  Function_Add("ds_grid_copy", F_DsGridCopy, 2);
  Function_Add("ds_grid_resize", F_DsGridResize, 3);
  Function_Add("ds_grid_width", F_DsGridWidth, 1);
  Function_Add("ds_grid_height", F_DsGridHeight, 1);
  Function_Add("ds_grid_clear", F_DsGridClear, 2);
  Function_Add("ds_grid_shuffle", F_DsGridShuffle, 1);
  Function_Add("ds_grid_sort", F_DsGridSort, 3);
  Function_Add("ds_grid_write", F_DsGridWrite, 1);
  Function_Add("ds_grid_read", F_DsGridRead, 2);
  Function_Add("ds_grid_get", F_DsGridGet, 3);
  Function_Add("ds_grid_set", F_DsGridSet, 4);
  Function_Add("ds_grid_set_pre", F_DsGridSetPre, 4);
  Function_Add("ds_grid_set_post", F_DsGridSetPost, 4);
  Function_Add("ds_grid_add", F_DsGridAdd, 4);
  Function_Add("ds_grid_multiply", F_DsGridMultiply, 4);
  // The number in angle brackets is the operation code and must agree with the name. The count of
  // 6 is the grid id, four cell coordinates and the value.
  Function_Add("ds_grid_set_region", F_DsGridRegion<1>, 6);
  Function_Add("ds_grid_add_region", F_DsGridRegion<2>, 6);
  Function_Add("ds_grid_multiply_region", F_DsGridRegion<3>, 6);
  Function_Add("ds_grid_set_disk", F_DsGridDisk<1>, 5);
  Function_Add("ds_grid_add_disk", F_DsGridDisk<2>, 5);
  Function_Add("ds_grid_multiply_disk", F_DsGridDisk<3>, 5);
  // Eight arguments: two grid ids, then the six integers handed to OpGridRegion.
  Function_Add("ds_grid_set_grid_region", F_DsGridGridRegion<1>, 8);
  Function_Add("ds_grid_add_grid_region", F_DsGridGridRegion<2>, 8);
  Function_Add("ds_grid_multiply_grid_region", F_DsGridGridRegion<3>, 8);
  Function_Add("ds_grid_get_sum", F_DsGridRectStat<&CDS_Grid::GetSum>, 5);
  Function_Add("ds_grid_get_max", F_DsGridRectStat<&CDS_Grid::GetMax>, 5);
  Function_Add("ds_grid_get_min", F_DsGridRectStat<&CDS_Grid::GetMin>, 5);
  Function_Add("ds_grid_get_mean", F_DsGridRectStat<&CDS_Grid::GetMean>, 5);
  Function_Add("ds_grid_get_disk_sum", F_DsGridDiskStat<&CDS_Grid::GetDiskSum>, 4);
  Function_Add("ds_grid_get_disk_max", F_DsGridDiskStat<&CDS_Grid::GetDiskMax>, 4);
  Function_Add("ds_grid_get_disk_min", F_DsGridDiskStat<&CDS_Grid::GetDiskMin>, 4);
  Function_Add("ds_grid_get_disk_mean", F_DsGridDiskStat<&CDS_Grid::GetDiskMean>, 4);
  // The same shape as the region calls, id, four coordinates and value; the disk searches below
  // need one fewer, since three reals replace the four coordinates.
  Function_Add("ds_grid_value_exists", F_DsGridRectSearch<&CDS_Grid::ValueExists>, 6);
  Function_Add("ds_grid_value_x", F_DsGridRectSearch<&CDS_Grid::ValueX>, 6);
  Function_Add("ds_grid_value_y", F_DsGridRectSearch<&CDS_Grid::ValueY>, 6);
  Function_Add("ds_grid_value_disk_exists", F_DsGridDiskSearch<&CDS_Grid::ValueDiskExists>, 5);
  Function_Add("ds_grid_value_disk_x", F_DsGridDiskSearch<&CDS_Grid::ValueDiskX>, 5);
  Function_Add("ds_grid_value_disk_y", F_DsGridDiskSearch<&CDS_Grid::ValueDiskY>, 5);
}
