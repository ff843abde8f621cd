// ds_list_*, ds_stack_* and ds_queue_* built-ins. Main thread only; no lock.
#include "data/ds_builtins_internal.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "vm/function_table.h"

// Adapts the ds_list_*, ds_stack_* and ds_queue_* script calls to the container classes. A handler
// looks its container up by id, and the three macros report a bad id and leave the handler with
// result untouched. Values read from lists are copied out without their nested list or map marks,
// while stack and queue values are copied with the kind word as it is. Handlers declared in the
// internal header have external linkage because other subsystems run them; the others stay local
// to this file. One registration function enters all three families.
#define LIST_OR_RETURN(var, index)                           \
  CDS_List* var = DsList_Lookup(Ds_ArgInt(args, argc, index)); \
  if (var == nullptr) {                                        \
    Ds_ReportBadId();                                          \
    return;                                                    \
  }
#define STACK_OR_RETURN(var, index)                            \
  CDS_Stack* var = DsStack_Lookup(Ds_ArgInt(args, argc, index)); \
  if (var == nullptr) {                                          \
    Ds_ReportBadId();                                            \
    return;                                                      \
  }
#define QUEUE_OR_RETURN(var, index)                            \
  CDS_Queue* var = DsQueue_Lookup(Ds_ArgInt(args, argc, index)); \
  if (var == nullptr) {                                          \
    Ds_ReportBadId();                                            \
    return;                                                      \
  }

// ---------------------------------------------------------------- lists

DS_HANDLER(F_DsListCreate) {
  const int32_t id = DsList_NewSlot();
  // The entries array is fetched after the slot is reserved, so the new list goes into the array
  // as it stands then, even if reserving replaced it.
  Ds_Table(DS_KIND_LIST)->entries[id] = new CDS_List();
  Ds_ResultReal(result, id);
}

// Lookup, slot and deletion are all left to DsList_DestroyId, where the stack and queue versions
// do these steps themselves.
DS_HANDLER(F_DsListDestroy) { DsList_DestroyId(Ds_ArgInt(args, argc, 0)); }

DS_HANDLER(F_DsListSize) {
  LIST_OR_RETURN(list, 0);
  Ds_ResultReal(result, list->Size());
}

DS_HANDLER(F_DsListFindValue) {
  LIST_OR_RETURN(list, 0);
  const RValue* entry = list->Get(Ds_ArgInt(args, argc, 1));
  // A null entry means the index names nothing in the list. The script then gets undefined and no
  // error is reported here.
  if (entry) {
    Ds_ResultCopyOut(result, entry);
  } else {
    RValue_Release(result);
  }
}

namespace {

// Common body of the two mark handlers, which differ only in the mark they pass.
void markEntry(RValue* result, RValue* args, int argc, uint32_t mark) {
  LIST_OR_RETURN(list, 0);
  RValue* entry = list->Get(Ds_ArgInt(args, argc, 1));
  if (entry == nullptr) {
    RValue_Release(result);  // no entry: nothing is marked
    return;
  }
  // The mark goes on the entry inside the list. The value handed back is a copy without it, so the
  // caller can go on using it as an ordinary value.
  Ds_SetNestedMark(entry, mark);
  Ds_ResultCopyOut(result, entry);
}

}  // namespace

// Stands outside the unnamed namespace because the internal header declares it for other
// subsystems; its list counterpart below is used only by the registration.
DS_HANDLER(F_DsListMarkAsMap) { markEntry(result, args, argc, DS_MAP_MARK); }

namespace {

DS_HANDLER(F_DsListMarkAsList) { markEntry(result, args, argc, DS_LIST_MARK); }

DS_HANDLER(F_DsListClear) {
  LIST_OR_RETURN(list, 0);
  list->Clear();
}

DS_HANDLER(F_DsListCopy) {
  LIST_OR_RETURN(list, 0);
  // The source is looked up before Assign runs, so a bad source id leaves the target list
  // unchanged.
  LIST_OR_RETURN(source, 1);
  list->Assign(source);
}

DS_HANDLER(F_DsListEmpty) {
  LIST_OR_RETURN(list, 0);
  Ds_ResultReal(result, list->Empty() ? 1.0 : 0.0);
}

DS_HANDLER(F_DsListAdd) {
  // A call with the id alone skips the lookup and is reported as a bad id even when the list
  // exists. ds_stack_push does the same, but ds_queue_enqueue returns quietly.
  CDS_List* list = argc >= 2 ? DsList_Lookup(Ds_ArgInt(args, argc, 0)) : nullptr;
  if (list == nullptr) {
    Ds_ReportBadId();
    return;
  }
  // Values are added from left to right: with arguments (id, 4, 5) argc is 3, and the loop adds 4,
  // then 5.
  for (int i = 1; i < argc; ++i) list->Add(&args[i]);
}

DS_HANDLER(F_DsListInsert) {
  LIST_OR_RETURN(list, 0);
  // A value that was not passed is inserted as undefined, and a missing position reads as 0.
  list->Insert(Ds_ArgInt(args, argc, 1), Ds_Arg(args, argc, 2));
}

DS_HANDLER(F_DsListReplace) {
  LIST_OR_RETURN(list, 0);
  list->Replace(Ds_ArgInt(args, argc, 1), Ds_Arg(args, argc, 2));
}

DS_HANDLER(F_DsListDelete) {
  LIST_OR_RETURN(list, 0);
  list->Delete(Ds_ArgInt(args, argc, 1));
}

DS_HANDLER(F_DsListFindIndex) {
  LIST_OR_RETURN(list, 0);
  Ds_ResultReal(result, list->FindIndex(Ds_Arg(args, argc, 1)));
}

DS_HANDLER(F_DsListSort) {
  LIST_OR_RETURN(list, 0);
  // The direction stays a bool here, while the grid's sort takes 1 or -1. A missing flag counts as
  // false.
  list->Sort(Ds_ArgBool(args, argc, 1));
}

DS_HANDLER(F_DsListShuffle) {
  LIST_OR_RETURN(list, 0);
  list->Shuffle();
}

DS_HANDLER(F_DsListWrite) {
  LIST_OR_RETURN(list, 0);
  Ds_ResultText(result, list->WriteText());
}

DS_HANDLER(F_DsListRead) {
  LIST_OR_RETURN(list, 0);
  list->ReadText(Ds_ArgString(args, argc, 1), Ds_LegacyFlag(args, argc));
}

DS_HANDLER(F_DsListSet) {
  LIST_OR_RETURN(list, 0);
  // The null last argument means the replaced entry is not wanted; ds_list_set_post passes result
  // there instead.
  list->Set(Ds_ArgInt(args, argc, 1), Ds_Arg(args, argc, 2), nullptr);
}

DS_HANDLER(F_DsListSetPost) {
  LIST_OR_RETURN(list, 0);
  // Set hands the replaced entry over in result. With 3 in the list and 9 to store, this handler
  // returns 3 and the pre form returns 9.
  list->Set(Ds_ArgInt(args, argc, 1), Ds_Arg(args, argc, 2), result);
  // The entry leaves the list: no marks.
  RValue tmp = *result;
  // tmp now stands for the value that result held, so result can be overwritten without a release.
  // tmp is freed only after the copy, since freeing it first could destroy the string or array
  // being copied.
  Ds_CopyOut(result, &tmp);
  RValue_Free(&tmp);
}

DS_HANDLER(F_DsListSetPre) {
  LIST_OR_RETURN(list, 0);
  list->Set(Ds_ArgInt(args, argc, 1), Ds_Arg(args, argc, 2), nullptr);
  // Taken from the argument, not read back from the list, so the new value is returned whatever
  // Set did with the index.
  Ds_ResultCopyOut(result, Ds_Arg(args, argc, 2));
}

// ---------------------------------------------------------------- stacks

DS_HANDLER(F_DsStackCreate) { Ds_ResultReal(result, DsStack_Create()); }

DS_HANDLER(F_DsStackDestroy) {
  const int32_t id = Ds_ArgInt(args, argc, 0);
  CDS_Stack* stack = DsStack_Lookup(id);
  if (stack == nullptr) {
    Ds_ReportBadId();
    return;
  }
  // The slot is emptied before the delete, so the table does not keep a pointer to a dead stack.
  // The lookup has already shown that id is a valid index.
  Ds_Table(DS_KIND_STACK)->entries[id] = nullptr;
  delete stack;
}

DS_HANDLER(F_DsStackClear) {
  STACK_OR_RETURN(stack, 0);
  stack->Clear();
}

DS_HANDLER(F_DsStackCopy) {
  STACK_OR_RETURN(stack, 0);
  STACK_OR_RETURN(source, 1);
  stack->Assign(source);
}

DS_HANDLER(F_DsStackSize) {
  STACK_OR_RETURN(stack, 0);
  Ds_ResultReal(result, stack->Size());
}

DS_HANDLER(F_DsStackEmpty) {
  STACK_OR_RETURN(stack, 0);
  Ds_ResultReal(result, stack->Empty() ? 1.0 : 0.0);
}

DS_HANDLER(F_DsStackPush) {
  CDS_Stack* stack = argc >= 2 ? DsStack_Lookup(Ds_ArgInt(args, argc, 0)) : nullptr;
  if (stack == nullptr) {
    Ds_ReportBadId();
    return;
  }
  // Pushes from left to right, so the last argument ends up on top: after pushing 1, 2, 3 the
  // first pop gives 3.
  for (int i = 1; i < argc; ++i) stack->Push(&args[i]);
}

DS_HANDLER(F_DsStackPop) {
  STACK_OR_RETURN(stack, 0);
  // Pop returns a pointer that has to stay readable only until this copy is made. A null pointer
  // leaves result undefined instead of raising an error.
  Ds_ResultCopy(result, stack->Pop());
}

DS_HANDLER(F_DsStackTop) {
  STACK_OR_RETURN(stack, 0);
  Ds_ResultCopy(result, stack->Top());
}

DS_HANDLER(F_DsStackWrite) {
  STACK_OR_RETURN(stack, 0);
  Ds_ResultText(result, stack->WriteText());
}

DS_HANDLER(F_DsStackRead) {
  STACK_OR_RETURN(stack, 0);
  stack->ReadText(Ds_ArgString(args, argc, 1), Ds_LegacyFlag(args, argc));
}

}  // namespace

// ---------------------------------------------------------------- queues

DS_HANDLER(F_DsQueueCreate) {
  DsIdTable* t = Ds_Table(DS_KIND_QUEUE);
  const int32_t id = DsIdTable_Reserve(t);
  // entries is read through t after the reservation, for the same reason as in ds_list_create.
  t->entries[id] = new CDS_Queue();
  Ds_ResultReal(result, id);
}

DS_HANDLER(F_DsQueueEnqueue) {
  if (argc < 2) return;  // the id alone: quietly nothing
  QUEUE_OR_RETURN(queue, 0);
  // Enqueues from left to right, so of several values in one call the first is also the first to
  // be dequeued.
  for (int i = 1; i < argc; ++i) queue->Enqueue(&args[i]);
}

DS_HANDLER(F_DsQueueDequeue) {
  QUEUE_OR_RETURN(queue, 0);
  // Works like ds_stack_pop: the value is copied at once, and null becomes undefined.
  Ds_ResultCopy(result, queue->Dequeue());
}

DS_HANDLER(F_DsQueueSize) {
  QUEUE_OR_RETURN(queue, 0);
  Ds_ResultReal(result, queue->Size());
}

DS_HANDLER(F_DsQueueClear) {
  QUEUE_OR_RETURN(queue, 0);
  queue->Clear();
}

namespace {

DS_HANDLER(F_DsQueueDestroy) {
  const int32_t id = Ds_ArgInt(args, argc, 0);
  CDS_Queue* queue = DsQueue_Lookup(id);
  if (queue == nullptr) {
    Ds_ReportBadId();
    return;
  }
  // Same order as for stacks: the slot is emptied first, then the queue is deleted.
  Ds_Table(DS_KIND_QUEUE)->entries[id] = nullptr;
  delete queue;
}

DS_HANDLER(F_DsQueueCopy) {
  QUEUE_OR_RETURN(queue, 0);
  // As with lists, both ids must be live before the target is touched.
  QUEUE_OR_RETURN(source, 1);
  queue->Assign(source);
}

DS_HANDLER(F_DsQueueEmpty) {
  QUEUE_OR_RETURN(queue, 0);
  Ds_ResultReal(result, queue->Empty() ? 1.0 : 0.0);
}

DS_HANDLER(F_DsQueueHead) {
  QUEUE_OR_RETURN(queue, 0);
  // Unlike a list lookup, this copy keeps any nested mark on the value, as do the tail and dequeue
  // calls.
  Ds_ResultCopy(result, queue->Head());
}

DS_HANDLER(F_DsQueueTail) {
  QUEUE_OR_RETURN(queue, 0);
  Ds_ResultCopy(result, queue->Tail());
}

DS_HANDLER(F_DsQueueWrite) {
  QUEUE_OR_RETURN(queue, 0);
  Ds_ResultText(result, queue->WriteText());
}

DS_HANDLER(F_DsQueueRead) {
  QUEUE_OR_RETURN(queue, 0);
  queue->ReadText(Ds_ArgString(args, argc, 1), Ds_LegacyFlag(args, argc));
}

}  // namespace

void Ds_RegisterListBuiltins() {
  Function_Add("ds_list_create", F_DsListCreate, 0);
  Function_Add("ds_list_destroy", F_DsListDestroy, 1);
  Function_Add("ds_list_clear", F_DsListClear, 1);
  Function_Add("ds_list_copy", F_DsListCopy, 2);
  Function_Add("ds_list_size", F_DsListSize, 1);
  Function_Add("ds_list_empty", F_DsListEmpty, 1);
  // A count of -1 goes with the handlers that loop over argc and so take any number of values;
  // ds_stack_push and ds_queue_enqueue use it too.
  Function_Add("ds_list_add", F_DsListAdd, -1);
  Function_Add("ds_list_insert", F_DsListInsert, 3);
  Function_Add("ds_list_replace", F_DsListReplace, 3);
  Function_Add("ds_list_delete", F_DsListDelete, 2);
  Function_Add("ds_list_find_index", F_DsListFindIndex, 2);
  Function_Add("ds_list_find_value", F_DsListFindValue, 2);
  Function_Add("ds_list_mark_as_list", F_DsListMarkAsList, 2);
  Function_Add("ds_list_mark_as_map", F_DsListMarkAsMap, 2);
  Function_Add("ds_list_sort", F_DsListSort, 2);
  Function_Add("ds_list_shuffle", F_DsListShuffle, 1);
  Function_Add("ds_list_write", F_DsListWrite, 1);
  Function_Add("ds_list_read", F_DsListRead, 2);
  Function_Add("ds_list_set", F_DsListSet, 3);
  Function_Add("ds_list_set_post", F_DsListSetPost, 3);
  Function_Add("ds_list_set_pre", F_DsListSetPre, 3);

  // Stacks and queues have no registration function of their own. Ds_RegisterBuiltins reaches them
  // only through this one, so new built-ins of either family belong here.
  Function_Add("ds_stack_create", F_DsStackCreate, 0);
  Function_Add("ds_stack_destroy", F_DsStackDestroy, 1);
  Function_Add("ds_stack_clear", F_DsStackClear, 1);
  Function_Add("ds_stack_copy", F_DsStackCopy, 2);
  Function_Add("ds_stack_size", F_DsStackSize, 1);
  Function_Add("ds_stack_empty", F_DsStackEmpty, 1);
  Function_Add("ds_stack_push", F_DsStackPush, -1);
  Function_Add("ds_stack_pop", F_DsStackPop, 1);
  Function_Add("ds_stack_top", F_DsStackTop, 1);
  Function_Add("ds_stack_write", F_DsStackWrite, 1);
  Function_Add("ds_stack_read", F_DsStackRead, 2);

  Function_Add("ds_queue_create", F_DsQueueCreate, 0);
  Function_Add("ds_queue_destroy", F_DsQueueDestroy, 1);
  Function_Add("ds_queue_clear", F_DsQueueClear, 1);
  Function_Add("ds_queue_copy", F_DsQueueCopy, 2);
  Function_Add("ds_queue_size", F_DsQueueSize, 1);
  Function_Add("ds_queue_empty", F_DsQueueEmpty, 1);
  Function_Add("ds_queue_enqueue", F_DsQueueEnqueue, -1);
  Function_Add("ds_queue_dequeue", F_DsQueueDequeue, 1);
  Function_Add("ds_queue_head", F_DsQueueHead, 1);
  Function_Add("ds_queue_tail", F_DsQueueTail, 1);
  Function_Add("ds_queue_write", F_DsQueueWrite, 1);
  Function_Add("ds_queue_read", F_DsQueueRead, 2);
}
