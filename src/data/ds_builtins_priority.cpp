// ds_priority_* built-ins. Main thread only; no lock.
#include "data/ds_builtins_internal.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "vm/function_table.h"

// Returns from the enclosing handler on a bad id, after reporting it and before the result is
// touched. It declares var in the handler's own scope, so a second use there needs another name,
// as F_DsPriorityCopy does.
#define PRIORITY_OR_RETURN(var, index)                               \
  CDS_Priority* var = DsPriority_Lookup(Ds_ArgInt(args, argc, index)); \
  if (var == nullptr) {                                                \
    Ds_ReportBadId();                                                  \
    return;                                                            \
  }

namespace {

DS_HANDLER(F_DsPriorityCreate) {
  DsIdTable* t = Ds_Table(DS_KIND_PRIORITY);
  const int32_t id = DsIdTable_Reserve(t);
  // The entries pointer is read only after the reservation, so it is right even if reserving moved
  // the array.
  t->entries[id] = new CDS_Priority();
  Ds_ResultReal(result, id);
}

DS_HANDLER(F_DsPriorityDestroy) {
  // Looks the queue up by hand instead of using the macro, because the id is needed again to empty
  // the slot.
  const int32_t id = Ds_ArgInt(args, argc, 0);
  CDS_Priority* p = DsPriority_Lookup(id);
  if (p == nullptr) {
    Ds_ReportBadId();
    return;
  }
  // The slot is emptied before the delete, so the table never points at a queue that is already
  // gone.
  Ds_Table(DS_KIND_PRIORITY)->entries[id] = nullptr;
  delete p;
}

DS_HANDLER(F_DsPriorityClear) {
  PRIORITY_OR_RETURN(p, 0);
  p->Clear();
}

DS_HANDLER(F_DsPriorityCopy) {
  PRIORITY_OR_RETURN(p, 0);
  // The source is tested before Assign runs, so a bad second id leaves the first queue unchanged.
  PRIORITY_OR_RETURN(source, 1);
  p->Assign(source);
}

DS_HANDLER(F_DsPrioritySize) {
  PRIORITY_OR_RETURN(p, 0);
  Ds_ResultReal(result, p->Size());
}

DS_HANDLER(F_DsPriorityEmpty) {
  PRIORITY_OR_RETURN(p, 0);
  Ds_ResultReal(result, p->Empty() ? 1.0 : 0.0);
}

DS_HANDLER(F_DsPriorityAdd) {
  PRIORITY_OR_RETURN(p, 0);
  // The value comes first and its priority second, the same order as in
  // F_DsPriorityChangePriority.
  p->Add(Ds_Arg(args, argc, 1), Ds_Arg(args, argc, 2));
}

DS_HANDLER(F_DsPriorityChangePriority) {
  PRIORITY_OR_RETURN(p, 0);
  p->ChangePriority(Ds_Arg(args, argc, 1), Ds_Arg(args, argc, 2));
}

DS_HANDLER(F_DsPriorityFindPriority) {
  PRIORITY_OR_RETURN(p, 0);
  // FindPriority hands back a pointer rather than a value of its own, so the script is given a
  // copy.
  Ds_ResultCopy(result, p->FindPriority(Ds_Arg(args, argc, 1)));
}

DS_HANDLER(F_DsPriorityDeleteValue) {
  PRIORITY_OR_RETURN(p, 0);
  p->DeleteValue(Ds_Arg(args, argc, 1));
}

DS_HANDLER(F_DsPriorityDeleteMin) {
  PRIORITY_OR_RETURN(p, 0);
  // DeleteMin overwrites its out value without releasing it, so whatever result held must be
  // released here or its reference would leak. This stands after the id test, so a bad id leaves
  // result intact.
  RValue_Release(result);
  p->DeleteMin(result);
}

DS_HANDLER(F_DsPriorityDeleteMax) {
  PRIORITY_OR_RETURN(p, 0);
  // Released first for the same reason as in F_DsPriorityDeleteMin.
  RValue_Release(result);
  p->DeleteMax(result);
}

DS_HANDLER(F_DsPriorityFindMin) {
  PRIORITY_OR_RETURN(p, 0);
  // The entry stays in the queue. The pointer leads into the queue's storage, which a later change
  // may reuse, hence the copy.
  Ds_ResultCopy(result, p->FindMin());
}

DS_HANDLER(F_DsPriorityFindMax) {
  PRIORITY_OR_RETURN(p, 0);
  Ds_ResultCopy(result, p->FindMax());
}

DS_HANDLER(F_DsPriorityWrite) {
  PRIORITY_OR_RETURN(p, 0);
  Ds_ResultText(result, p->WriteText());
}

DS_HANDLER(F_DsPriorityRead) {
  PRIORITY_OR_RETURN(p, 0);
  // Unlike the other readers the flag is a bool here: 0.7 counts as true.
  const bool legacy = argc == 3 && Ds_ArgBool(args, argc, 2);
  p->ReadText(Ds_ArgString(args, argc, 1), legacy);
}

}  // namespace

void Ds_RegisterPriorityBuiltins() {
  Function_Add("ds_priority_create", F_DsPriorityCreate, 0);
  Function_Add("ds_priority_destroy", F_DsPriorityDestroy, 1);
  Function_Add("ds_priority_clear", F_DsPriorityClear, 1);
  Function_Add("ds_priority_copy", F_DsPriorityCopy, 2);
  Function_Add("ds_priority_size", F_DsPrioritySize, 1);
  Function_Add("ds_priority_empty", F_DsPriorityEmpty, 1);
  Function_Add("ds_priority_add", F_DsPriorityAdd, 3);
  Function_Add("ds_priority_change_priority", F_DsPriorityChangePriority, 3);
  Function_Add("ds_priority_find_priority", F_DsPriorityFindPriority, 2);
  Function_Add("ds_priority_delete_value", F_DsPriorityDeleteValue, 2);
  Function_Add("ds_priority_delete_min", F_DsPriorityDeleteMin, 1);
  Function_Add("ds_priority_find_min", F_DsPriorityFindMin, 1);
  Function_Add("ds_priority_delete_max", F_DsPriorityDeleteMax, 1);
  Function_Add("ds_priority_find_max", F_DsPriorityFindMax, 1);
  Function_Add("ds_priority_write", F_DsPriorityWrite, 1);
  // Entered with 2, the id and the text; the handler looks for the legacy flag as an optional
  // third argument.
  Function_Add("ds_priority_read", F_DsPriorityRead, 2);
}
