// ds_map_* built-ins. Every handler holds DsMutex from before its first
// argument is read until its result is written: maps are shared with the
// asynchronous request list and other threads.
#include "base/convert.h"
#include "data/ds_builtins_internal.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "data/ds_map_find.h"
#include "data/ds_map_secure.h"
#include "vm/error.h"
#include "vm/function_table.h"

// Needs args, argc and a void function around it, because a bad id is reported and then returns
// straight out of the handler with the result as it stood. It expands to a declaration and an if,
// so it cannot be the body of an unbraced if. Take the lock before using it: the pointer it yields
// is only good while no other thread can destroy the map.
#define MAP_OR_RETURN(var, index)                             \
  CDS_Map* var = DsMap_Lookup(Ds_ArgInt(args, argc, index)); \
  if (var == nullptr) {                                       \
    Ds_ReportBadId();                                         \
    return;                                                   \
  }

namespace {

// The nested value ds_map_add_list / ds_map_add_map store: a plain number
// (whole kind word 0) naming a live structure of the kind. False otherwise.
bool plainNestedValue(const RValue* value, uint32_t mark, int32_t targetMapId, RValue* out) {
  // Tests the whole kind word, not RValue_Kind, so an int32, a bool or a number with extra bits in
  // its kind word is refused even when it names a live structure.
  if (value->kind != VALUE_REAL) return false;
  const int32_t id = Double_ToInt32Indefinite(value->val);
  // Only the map branch compares with targetMapId. Lists and maps are looked up separately, so
  // list 3 may go into map 3, but map 3 may not.
  if (mark == DS_LIST_MARK ? DsList_Lookup(id) == nullptr : (DsMap_Lookup(id) == nullptr || id == targetMapId))
    return false;
  *out = *value;
  // Cleared before marking, so that this cannot undo anything the mark sets.
  out->flags = 0;
  Ds_SetNestedMark(out, mark);
  return true;
}

// Shared body of the add_list and add_map handlers; mark decides which lookup and which error text
// are used. The result is written only once Add has run, so both error paths leave it alone.
void addNested(RValue* result, RValue* args, int argc, uint32_t mark) {
  DsMutexLock lock;
  // Read apart from the macro, which yields only the pointer, because the self-nesting test needs
  // the id.
  const int32_t mapId = Ds_ArgInt(args, argc, 0);
  MAP_OR_RETURN(map, 0);
  RValue value;
  if (!plainNestedValue(Ds_Arg(args, argc, 2), mark, mapId, &value)) {
    // A map nested in itself would be destroyed while it is cleared.
    Error_Report(mark == DS_LIST_MARK ? "Invalid list index for value" : "Invalid map index for value", false);
    // The local value needs no RValue_Free on any path: it is filled only with a plain number,
    // which owns nothing.
    return;
  }
  Ds_ResultReal(result, map->Add(Ds_Arg(args, argc, 1), &value) ? 1.0 : 0.0);
}

// Looser than addNested about the third argument: whatever Ds_ArgInt turns into a live id is
// accepted, not just a plain number. The id is used for the tests, while the argument itself is
// what gets stored.
void replaceNested(RValue* result, RValue* args, int argc, uint32_t mark) {
  DsMutexLock lock;
  const int32_t mapId = Ds_ArgInt(args, argc, 0);
  MAP_OR_RETURN(map, 0);
  const int32_t id = Ds_ArgInt(args, argc, 2);
  // Limited to the map mark, since a list may share the target map's number without being the same
  // structure.
  if (mark == DS_MAP_MARK && id == mapId) {
    Error_Report("Unable to use same map for replace", false);
    return;
  }
  if (mark == DS_LIST_MARK ? DsList_Lookup(id) == nullptr : DsMap_Lookup(id) == nullptr) {
    Error_Report(mark == DS_LIST_MARK ? "Invalid list index for value" : "Invalid map index for value", false);
    return;
  }
  RValue value;
  // The argument may be of a kind that holds a reference, so a full copy is made here and released
  // after Replace has stored its own.
  RValue_Copy(&value, Ds_Arg(args, argc, 2));
  // Drops the top four bits of the kind word, for example 0x40000000 becomes 0, so that nothing
  // carried there from an earlier store mixes with the new mark.
  value.kind &= 0x0FFFFFFFu;
  // Other kinds keep the flags that RValue_Copy gave them.
  if (RValue_Kind(&value) == VALUE_REAL) value.flags = 0;
  Ds_SetNestedMark(&value, mark);
  Ds_ResultReal(result, map->Replace(Ds_Arg(args, argc, 1), &value) ? 1.0 : 0.0);
  RValue_Free(&value);
}

}  // namespace

DS_HANDLER(F_DsMapCreate) {
  DsMutexLock lock;
  // The bucket count is taken only when exactly one argument is passed; otherwise it is 256.
  const int32_t buckets = argc == 1 ? Ds_ArgInt(args, argc, 0) : 256;
  // Reserving the slot and filling it happen under one hold of the lock, so no other thread that
  // takes the lock meets the id without its map.
  const int32_t id = DsMap_NewSlot();
  Ds_Table(DS_KIND_MAP)->entries[id] = new CDS_Map(buckets);
  Ds_ResultReal(result, id);
}

DS_HANDLER(F_DsMapDestroy) { DsMap_DestroyId(Ds_ArgInt(args, argc, 0)); }

DS_HANDLER(F_DsMapClear) {
  DsMutexLock lock;
  MAP_OR_RETURN(map, 0);
  map->Clear();
}

DS_HANDLER(F_DsMapAdd) {
  DsMutexLock lock;
  MAP_OR_RETURN(map, 0);
  Ds_ResultReal(result, map->Add(Ds_Arg(args, argc, 1), Ds_Arg(args, argc, 2)) ? 1.0 : 0.0);
}

DS_HANDLER(F_DsMapAddList) { addNested(result, args, argc, DS_LIST_MARK); }

DS_HANDLER(F_DsMapFindValue) {
  DsMutexLock lock;
  MAP_OR_RETURN(map, 0);
  DsMapEntry* e = map->FindInline(Ds_Arg(args, argc, 1));
  // The entry lies inside the map, so the copy has to be made before the lock is released. A
  // missing key is passed on as null.
  Ds_ResultCopyOut(result, e ? &e->value : nullptr);
}

namespace {

DS_HANDLER(F_DsMapCopy) {
  DsMutexLock lock;
  MAP_OR_RETURN(map, 0);
  // Both ids are tested before Assign, so a bad source leaves the target map as it was.
  MAP_OR_RETURN(source, 1);
  map->Assign(source);
}

DS_HANDLER(F_DsMapSize) {
  DsMutexLock lock;
  MAP_OR_RETURN(map, 0);
  Ds_ResultReal(result, map->Size());
}

DS_HANDLER(F_DsMapEmpty) {
  DsMutexLock lock;
  MAP_OR_RETURN(map, 0);
  Ds_ResultReal(result, map->Empty() ? 1.0 : 0.0);
}

DS_HANDLER(F_DsMapSet) {
  DsMutexLock lock;
  MAP_OR_RETURN(map, 0);
  map->SetInline(Ds_Arg(args, argc, 1), Ds_Arg(args, argc, 2));
}

DS_HANDLER(F_DsMapSetPre) {
  DsMutexLock lock;
  // The value is the result even when the id is invalid.
  Ds_ResultCopyOut(result, Ds_Arg(args, argc, 2));
  MAP_OR_RETURN(map, 0);
  map->Set(Ds_Arg(args, argc, 1), Ds_Arg(args, argc, 2), nullptr);
}

DS_HANDLER(F_DsMapSetPost) {
  DsMutexLock lock;
  MAP_OR_RETURN(map, 0);
  map->Set(Ds_Arg(args, argc, 1), Ds_Arg(args, argc, 2), result);
  // Set has put the entry's earlier value into result. tmp takes over those bits, result gets its
  // own copy for the script, and tmp is freed last because the copy is made from it.
  RValue tmp = *result;
  Ds_CopyOut(result, &tmp);
  RValue_Free(&tmp);
}

DS_HANDLER(F_DsMapAddMap) { addNested(result, args, argc, DS_MAP_MARK); }

DS_HANDLER(F_DsMapReplace) {
  DsMutexLock lock;
  MAP_OR_RETURN(map, 0);
  Ds_ResultReal(result, map->Replace(Ds_Arg(args, argc, 1), Ds_Arg(args, argc, 2)) ? 1.0 : 0.0);
}

DS_HANDLER(F_DsMapReplaceList) { replaceNested(result, args, argc, DS_LIST_MARK); }
DS_HANDLER(F_DsMapReplaceMap) { replaceNested(result, args, argc, DS_MAP_MARK); }

DS_HANDLER(F_DsMapDelete) {
  DsMutexLock lock;
  MAP_OR_RETURN(map, 0);
  // The bool from Delete is dropped, so a script cannot tell a missing key from a deleted one by
  // the result.
  map->Delete(Ds_Arg(args, argc, 1));
}

DS_HANDLER(F_DsMapExists) {
  DsMutexLock lock;
  MAP_OR_RETURN(map, 0);
  Ds_ResultReal(result, map->Exists(Ds_Arg(args, argc, 1)) ? 1.0 : 0.0);
}

DS_HANDLER(F_DsMapFindPrevious) {
  DsMutexLock lock;
  MAP_OR_RETURN(map, 0);
  // The key is a pointer into the map's own storage, so it is copied out under the lock, as in the
  // other three key walks.
  Ds_ResultCopyOut(result, map->PreviousKey(Ds_Arg(args, argc, 1)));
}

DS_HANDLER(F_DsMapFindNext) {
  DsMutexLock lock;
  MAP_OR_RETURN(map, 0);
  Ds_ResultCopyOut(result, map->NextKey(Ds_Arg(args, argc, 1)));
}

DS_HANDLER(F_DsMapFindFirst) {
  DsMutexLock lock;
  MAP_OR_RETURN(map, 0);
  Ds_ResultCopyOut(result, map->FirstKey());
}

DS_HANDLER(F_DsMapFindLast) {
  DsMutexLock lock;
  MAP_OR_RETURN(map, 0);
  Ds_ResultCopyOut(result, map->LastKey());
}

DS_HANDLER(F_DsMapWrite) {
  DsMutexLock lock;
  MAP_OR_RETURN(map, 0);
  Ds_ResultText(result, map->WriteText());
}

DS_HANDLER(F_DsMapRead) {
  DsMutexLock lock;
  MAP_OR_RETURN(map, 0);
  // Map texts carry no legacy value layout; the flag is read and not used.
  (void)Ds_LegacyFlag(args, argc);
  map->ReadText(Ds_ArgString(args, argc, 1));
}

}  // namespace

void Ds_RegisterMapBuiltins() {
  Function_Add("ds_map_create", F_DsMapCreate, 0);
  Function_Add("ds_map_destroy", F_DsMapDestroy, 1);
  Function_Add("ds_map_clear", F_DsMapClear, 1);
  Function_Add("ds_map_copy", F_DsMapCopy, 2);
  Function_Add("ds_map_size", F_DsMapSize, 1);
  Function_Add("ds_map_empty", F_DsMapEmpty, 1);
  Function_Add("ds_map_add", F_DsMapAdd, 3);
  Function_Add("ds_map_set", F_DsMapSet, 3);
  Function_Add("ds_map_set_pre", F_DsMapSetPre, 3);
  Function_Add("ds_map_set_post", F_DsMapSetPost, 3);
  Function_Add("ds_map_add_list", F_DsMapAddList, 3);
  Function_Add("ds_map_add_map", F_DsMapAddMap, 3);
  Function_Add("ds_map_replace", F_DsMapReplace, 3);
  Function_Add("ds_map_replace_list", F_DsMapReplaceList, 3);
  Function_Add("ds_map_replace_map", F_DsMapReplaceMap, 3);
  Function_Add("ds_map_delete", F_DsMapDelete, 2);
  Function_Add("ds_map_exists", F_DsMapExists, 2);
  Function_Add("ds_map_find_value", F_DsMapFindValue, 2);
  Function_Add("ds_map_find_previous", F_DsMapFindPrevious, 2);
  Function_Add("ds_map_find_next", F_DsMapFindNext, 2);
  Function_Add("ds_map_find_first", F_DsMapFindFirst, 1);
  Function_Add("ds_map_find_last", F_DsMapFindLast, 1);
  Function_Add("ds_map_write", F_DsMapWrite, 1);
  Function_Add("ds_map_read", F_DsMapRead, 2);
  // The secure map functions are added from here, so one call to Ds_RegisterMapBuiltins registers
  // both groups.
  Ds_RegisterSecureMapBuiltins();
}
