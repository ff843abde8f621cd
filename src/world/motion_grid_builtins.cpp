// The mp_grid_*, mp_linear_* and mp_potential_* built-ins. Each reads only
// the arguments it was given (a missing one reads as 0); the ones that take
// a path report an unknown path and set no result.
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/builtin_args.h"
#include "world/instance.h"
#include "world/instance_commands_internal.h"
#include "world/motion_grid.h"
#include "world/path.h"

namespace {

// The one signature every built-in body shares: the result r, the calling instances, and argc
// values at a. The (void) casts in the bodies mark the parameters a built-in does not use.
#define MP_BUILTIN(name) void name(RValue* r, CInstance* self, CInstance* other, int argc, RValue* a)

// The readers take argc along with the array, because a call may give fewer values than the
// built-in knows and reading a[n] directly would then run past them.
float f(int argc, RValue* a, int n) { return WorldArg_Float(argc, a, n); }
bool b(int argc, RValue* a, int n) { return WorldArg_Bool(argc, a, n); }
int32_t i(int argc, RValue* a, int n) { return WorldArg_Int(argc, a, n); }
void setBool(RValue* r, bool value) { RValue_SetReal(r, value ? 1 : 0); }

// The grid named by argument 0, or null for an invalid id; each caller tests it before touching a
// cell.
CGrid* gridArg(int argc, RValue* a) { return MotionGrid_Get(i(argc, a, 0)); }

// The path of argument n, or null after the report.
CPath* pathArg(int argc, RValue* a, int n) {
  // The index is tested before Path_Get is asked for it, and both ways of having no path end in
  // the same report below.
  CPath* path = Path_Exists(i(argc, a, n)) ? Path_Get(i(argc, a, n)) : nullptr;
  if (path == nullptr) Error_Report("Trying to assign to a non-existing path.", false);
  return path;
}

MP_BUILTIN(F_GridCreate) {
  (void)self, (void)other;
  // A refused grid hands its -1 on to the script as the result, so the caller can test for it.
  RValue_SetReal(r, MotionGrid_Create(i(argc, a, 0), i(argc, a, 1), i(argc, a, 2), i(argc, a, 3), i(argc, a, 4),
                                      i(argc, a, 5)));
}
MP_BUILTIN(F_GridDestroy) {
  (void)r, (void)self, (void)other;
  MotionGrid_Destroy(i(argc, a, 0));
}
MP_BUILTIN(F_GridClearAll) {
  (void)r, (void)self, (void)other;
  if (CGrid* g = gridArg(argc, a)) g->ClearAll();
}
MP_BUILTIN(F_GridClearCell) {
  (void)r, (void)self, (void)other;
  // Clearing a cell means writing 0, and F_GridAddCell writes -1 in the same way; a cell out of
  // range is ignored by SetCell.
  if (CGrid* g = gridArg(argc, a)) g->SetCell(i(argc, a, 1), i(argc, a, 2), 0);
}
MP_BUILTIN(F_GridAddCell) {
  (void)r, (void)self, (void)other;
  if (CGrid* g = gridArg(argc, a)) g->SetCell(i(argc, a, 1), i(argc, a, 2), -1);
}
MP_BUILTIN(F_GridClearRectangle) {
  (void)r, (void)self, (void)other;
  if (CGrid* g = gridArg(argc, a)) g->ClearRectangle(i(argc, a, 1), i(argc, a, 2), i(argc, a, 3), i(argc, a, 4));
}
MP_BUILTIN(F_GridAddRectangle) {
  (void)r, (void)self, (void)other;
  if (CGrid* g = gridArg(argc, a)) g->AddRectangle(i(argc, a, 1), i(argc, a, 2), i(argc, a, 3), i(argc, a, 4));
}
MP_BUILTIN(F_GridAddInstances) {
  (void)r;
  CGrid* g = gridArg(argc, a);
  if (g == nullptr) return;
  int32_t target = i(argc, a, 1);
  // The targets -1 (self) and -2 (other) are turned into that instance's own id, so the walk below
  // gets a target that does not depend on who called. When self or other is no instance, the grid
  // stays as it was.
  if (target == -1 || target == -2) {
    const CInstance* in = World_AsInstance(target == -1 ? self : other);
    if (in == nullptr) return;
    target = in->i_id;
  }
  const bool precise = b(argc, a, 2);
  World_WalkTarget(target, nullptr, false, [g, precise](CInstance* in) {
    g->AddInstance(in, precise);
    return false;
  });
}
MP_BUILTIN(F_GridGetCell) {
  (void)self, (void)other;
  const CGrid* g = gridArg(argc, a);
  // An invalid grid answers -1, the same value as a blocked or out-of-range cell, so a script
  // cannot tell these apart.
  RValue_SetReal(r, g != nullptr ? g->GetCell(i(argc, a, 1), i(argc, a, 2)) : -1);
}
MP_BUILTIN(F_GridPath) {
  (void)self, (void)other;
  CGrid* g = gridArg(argc, a);
  // The path is tested before the grid: an unknown path reports and leaves r unset even when the
  // grid is invalid too, while a known path with an invalid grid gives false.
  CPath* path = pathArg(argc, a, 1);
  if (path == nullptr) return;
  setBool(r, g != nullptr &&
                 g->FindPath(path, i(argc, a, 2), i(argc, a, 3), i(argc, a, 4), i(argc, a, 5), b(argc, a, 6)));
}
MP_BUILTIN(F_GridDraw) {
  (void)r, (void)self, (void)other;
  if (const CGrid* g = gridArg(argc, a)) g->Draw();
}
// Registered with one argument: a call that gives only the grid has no
// destination, which reads as an invalid one rather than past the arguments.
MP_BUILTIN(F_GridToDsGrid) {
  (void)r, (void)self, (void)other;
  MotionGrid_ToDsGrid(i(argc, a, 0), argc > 1 ? i(argc, a, 1) : -1);
}

// The steppers act on self; a self that is no instance gets false.
template <bool kObject>
void linearStep(RValue* r, CInstance* self, int argc, RValue* a) {
  // The instance is moved by the step, so it must be a real one; World_AsInstance gives null
  // otherwise.
  CInstance* in = World_AsInstance(self);
  if (in == nullptr) return setBool(r, false);
  // Argument 3 has two meanings, chosen at compile time. Without kObject it is the check-all flag
  // and the object is fixed at -3; with kObject it is the object to avoid and the flag is fixed at
  // true. The flag then matters only if the script itself passes -3, which makes every instance an
  // obstacle.
  const int32_t object = kObject ? i(argc, a, 3) : -3;
  const bool all = kObject ? true : b(argc, a, 3);
  setBool(r, MP_LinearStep(in, f(argc, a, 0), f(argc, a, 1), f(argc, a, 2), object, all));
}
// Reads its arguments exactly as linearStep does; only the stepper it calls differs.
template <bool kObject>
void potentialStep(RValue* r, CInstance* self, int argc, RValue* a) {
  CInstance* in = World_AsInstance(self);
  if (in == nullptr) return setBool(r, false);
  const int32_t object = kObject ? i(argc, a, 3) : -3;
  const bool all = kObject ? true : b(argc, a, 3);
  setBool(r, MP_PotentialStep(in, f(argc, a, 0), f(argc, a, 1), f(argc, a, 2), object, all));
}
// The path takes argument 0, so goal, step size and the flag or object each sit one place later
// than in linearStep.
template <bool kObject>
void linearPath(RValue* r, CInstance* self, int argc, RValue* a) {
  CPath* path = pathArg(argc, a, 0);
  // This test comes before the one on self: an unknown path leaves r unset, whereas a self that is
  // no instance sets it to false.
  if (path == nullptr) return;
  CInstance* in = World_AsInstance(self);
  if (in == nullptr) return setBool(r, false);
  const int32_t object = kObject ? i(argc, a, 4) : -3;
  const bool all = kObject ? true : b(argc, a, 4);
  setBool(r, MP_LinearPath(in, path, f(argc, a, 1), f(argc, a, 2), f(argc, a, 3), object, all));
}
// Like linearPath, but argument 4 is the length factor, which pushes the flag or object to
// argument 5.
template <bool kObject>
void potentialPath(RValue* r, CInstance* self, int argc, RValue* a) {
  CPath* path = pathArg(argc, a, 0);
  if (path == nullptr) return;
  CInstance* in = World_AsInstance(self);
  if (in == nullptr) return setBool(r, false);
  const int32_t object = kObject ? i(argc, a, 5) : -3;
  const bool all = kObject ? true : b(argc, a, 5);
  setBool(r, MP_PotentialPath(in, path, f(argc, a, 1), f(argc, a, 2), f(argc, a, 3), f(argc, a, 4), object, all));
}

// Fits a stepper body to the function table's signature by dropping other. The body is a template
// argument, so each use yields a plain function pointer with nothing to capture.
template <void (*kFn)(RValue*, CInstance*, int, RValue*)>
void selfOnly(RValue* r, CInstance* self, CInstance*, int argc, RValue* a) {
  kFn(r, self, argc, a);
}

// Replaces all four settings at once, so a missing argument does not keep its old value: it reads
// as 0, and the numbers are then raised to 1.
MP_BUILTIN(F_PotentialSettings) {
  (void)r, (void)self, (void)other;
  MP_PotentialSettings(f(argc, a, 0), f(argc, a, 1), f(argc, a, 2), b(argc, a, 3));
}

}  // namespace

// The number in each row matches the arguments its body reads, apart from mp_grid_to_ds_grid,
// whose body also takes a second one when given. Changing an argument index in a body means
// checking its row here. The _object rows use the same templates as their plain partners, with
// kObject true.
void MotionGrid_RegisterBuiltins() {
  Function_Add("mp_grid_create", F_GridCreate, 6);
  Function_Add("mp_grid_destroy", F_GridDestroy, 1);
  Function_Add("mp_grid_clear_all", F_GridClearAll, 1);
  Function_Add("mp_grid_clear_cell", F_GridClearCell, 3);
  Function_Add("mp_grid_clear_rectangle", F_GridClearRectangle, 5);
  Function_Add("mp_grid_add_cell", F_GridAddCell, 3);
  Function_Add("mp_grid_add_rectangle", F_GridAddRectangle, 5);
  Function_Add("mp_grid_add_instances", F_GridAddInstances, 3);
  Function_Add("mp_grid_get_cell", F_GridGetCell, 3);
  Function_Add("mp_grid_path", F_GridPath, 7);
  Function_Add("mp_grid_draw", F_GridDraw, 1);
  Function_Add("mp_grid_to_ds_grid", F_GridToDsGrid, 1);
  Function_Add("mp_linear_step", selfOnly<linearStep<false>>, 4);
  Function_Add("mp_linear_step_object", selfOnly<linearStep<true>>, 4);
  Function_Add("mp_linear_path", selfOnly<linearPath<false>>, 5);
  Function_Add("mp_linear_path_object", selfOnly<linearPath<true>>, 5);
  Function_Add("mp_potential_step", selfOnly<potentialStep<false>>, 4);
  Function_Add("mp_potential_step_object", selfOnly<potentialStep<true>>, 4);
  Function_Add("mp_potential_path", selfOnly<potentialPath<false>>, 6);
  Function_Add("mp_potential_path_object", selfOnly<potentialPath<true>>, 6);
  Function_Add("mp_potential_settings", F_PotentialSettings, 4);
}
