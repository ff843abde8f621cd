// The variable_* built-ins. A name is a built-in variable row first (rows
// below the table's boundary read instance fields, rows from it up are
// global), else a variable name of the object concerned. None of them
// raises an error of its own: what is missing gives undefined, false or no
// change.
#include "world/variable_builtins.h"

#include "base/hash_map.h"
#include "vm/arg_readers.h"
#include "vm/builtin_variables.h"
#include "vm/function_table.h"
#include "vm/globals.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/variables.h"
#include "vm/world_interface.h"
#include "world/builtin_args.h"
#include "world/instance.h"
#include "world/object.h"

namespace {

bool isGlobalRow(int32_t row) { return row >= BuiltinVariable_GlobalBoundary(); }

void setBool(RValue* result, bool b) {
  // The old value is released before the fields are overwritten, as it may own memory.
  RValue_Free(result);
  result->val = b ? 1.0 : 0.0;
  result->kind = VALUE_BOOL;
}

// A read that found nothing set gives undefined.
void undefinedWhenUnset(RValue* result) {
  if (RValue_Kind(result) == VALUE_UNSET) RValue_SetUndefined(result);
}

// Reads a built-in row or a variable of the object into result (unset on
// entry); false when the object does not know the name.
bool readByName(CInstance* instance, const char* name, RValue* result) {
  // The built-in table is asked first, so a variable sharing a built-in's name can't be reached
  // through here.
  const int32_t row = BuiltinVariable_Find(name);
  if (row >= 0) return Variable_GetValueDirect(instance, row, ARRAY_INDEX_NONE, result);
  const int32_t slot = Variable_FindSlot(Instance_Object(instance), name);
  if (slot < 0) return false;
  // Rows and variables share one id parameter; adding VARIABLE_ID_BASE tells slot 3 from row 3.
  return Variable_GetValueDirect(instance, slot + VARIABLE_ID_BASE, ARRAY_INDEX_NONE, result);
}

void F_VariableGlobalExists(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const char* name = WorldArg_Text(argc, args, 0);
  // Any built-in name counts as existing, even a row below the global boundary, for which
  // variable_global_get gives undefined.
  if (BuiltinVariable_Find(name) >= 0) return setBool(result, true);
  const int32_t slot = g_pGlobal != nullptr ? Variable_FindSlot(g_pGlobal, name) : -1;
  bool set = false;
  if (slot >= 0) {
    RValue v;
    // A slot only shows that the name is known, not that it holds a value. Starting from unset
    // lets the test below tell the two apart.
    RValue_InitUnset(&v);
    set = Global_Get(slot + VARIABLE_ID_BASE, ARRAY_INDEX_NONE, &v) && RValue_Kind(&v) != VALUE_UNSET;
    RValue_Free(&v);
  }
  setBool(result, set);
}

void F_VariableGlobalGet(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const char* name = WorldArg_Text(argc, args, 0);
  RValue_Free(result);
  // Set up front so that every early return below leaves undefined.
  RValue_SetUndefined(result);
  const int32_t row = BuiltinVariable_Find(name);
  if (row >= 0) {
    // A row below the boundary needs an instance to read from, and there is none here, so the
    // result stays undefined.
    if (isGlobalRow(row)) Variable_GetValueDirect(Object_Instance(g_pGlobal), row, ARRAY_INDEX_NONE, result);
    return;
  }
  const int32_t slot = g_pGlobal != nullptr ? Variable_FindSlot(g_pGlobal, name) : -1;
  if (slot < 0) return;
  // Back to unset before the read, so that a variable without a value is recognised and turned
  // into undefined on the last line.
  RValue_InitUnset(result);
  Global_Get(slot + VARIABLE_ID_BASE, ARRAY_INDEX_NONE, result);
  undefinedWhenUnset(result);
}

void F_VariableGlobalSet(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  const char* name = WorldArg_Text(argc, args, 0);
  const RValue* value = WorldArg_OrZero(argc, args, 1);
  const int32_t row = BuiltinVariable_Find(name);
  if (row >= 0) {
    // Writing an instance row through the global functions changes nothing.
    if (isGlobalRow(row)) Variable_SetValueDirect(Object_Instance(g_pGlobal), row, ARRAY_INDEX_NONE, value);
    return;
  }
  if (g_pGlobal == nullptr) return;
  // The slot is used without a test for a negative one, unlike in the readers: this relies on
  // Variable_SlotForName giving a slot for any name.
  const int32_t slot = Variable_SlotForName(g_pGlobal, name);
  Global_Set(slot + VARIABLE_ID_BASE, ARRAY_INDEX_NONE, value);
}

void F_VariableInstanceExists(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args) {
  const int32_t target = WorldArg_Int(argc, args, 0);
  const char* name = WorldArg_Text(argc, args, 1);
  CInstanceIterator it;
  it.Init(target, World_AsInstance(self), World_AsInstance(other), false);
  bool found = false;
  // The target may cover several instances, and one that has the variable set is enough. The value
  // is fresh for each instance, so nothing carries over from the one before.
  for (CInstance* i = it.Current(); i != nullptr && !found; i = it.Next()) {
    // Marked and deactivated instances don't count, even if they hold the variable.
    if (i->i_marked || i->i_deactivated) continue;
    RValue v;
    RValue_InitUnset(&v);
    found = readByName(i, name, &v) && RValue_Kind(&v) != VALUE_UNSET;
    RValue_Free(&v);
  }
  setBool(result, found);
}

void F_VariableInstanceGet(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // Works on the one instance that Instance_Find gives, whereas variable_instance_exists walks
  // through all that match.
  CInstance* instance = Instance_Find(WorldArg_Int(argc, args, 0));
  const char* name = WorldArg_Text(argc, args, 1);
  RValue_Free(result);
  RValue_InitUnset(result);
  // A failed read may have left something in the result, so it is wiped back to unset. A missing
  // instance skips the read, and both cases end as undefined.
  if (instance != nullptr && !readByName(instance, name, result)) {
    RValue_Free(result);
    RValue_InitUnset(result);
  }
  undefinedWhenUnset(result);
}

void F_VariableInstanceSet(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  CInstance* instance = Instance_Find(WorldArg_Int(argc, args, 0));
  const char* name = WorldArg_Text(argc, args, 1);
  const RValue* value = WorldArg_OrZero(argc, args, 2);
  if (instance == nullptr) return;
  const int32_t row = BuiltinVariable_Find(name);
  if (row >= 0) {
    // Both kinds of row are written here, with no boundary test as in variable_global_set, because
    // an instance is at hand.
    Variable_SetValueDirect(instance, row, ARRAY_INDEX_NONE, value);
    return;
  }
  const int32_t slot = Variable_SlotForName(Instance_Object(instance), name);
  Variable_SetValueDirect(instance, slot + VARIABLE_ID_BASE, ARRAY_INDEX_NONE, value);
}

void F_VariableInstanceGetNames(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  CInstance* instance = Instance_Find(WorldArg_Int(argc, args, 0));
  RValue_Free(result);
  // The result becomes an array before the instance is checked, so a missing instance or one
  // without variables gives an empty array, not undefined.
  result->kind = VALUE_ARRAY;
  result->flags = 0;
  result->pRefArray = RefArray_Create(result);
  if (instance == nullptr || instance->m_properties == nullptr) return;
  int position = 0;
  int32_t slot = 0;
  RValue* node = nullptr;
  int32_t next = 0;
  // The position is the walk's cursor and must start at 0 and be left alone between calls. Names
  // come out in the map's own order, so callers can't rely on any sorting.
  while (HashMap_NextEntry(instance->m_properties, &position, &slot, &node)) {
    // Unset entries are left out, in line with variable_instance_exists. Only written names
    // advance the element index, so there are no gaps: if the middle one of three entries is
    // unset, the others land at 0 and 1.
    if (node == nullptr || RValue_Kind(node) == VALUE_UNSET) continue;
    RValue name;
    RValue_InitString(&name, Variable_GetName(nullptr, DESIGNATOR_SELF, slot + VARIABLE_ID_BASE));
    RValue_WriteElement(result, &name, next++);
    RValue_Free(&name);
  }
}

}  // namespace

// The number in each row is the argument count, one more than the highest argument index the
// function reads: variable_instance_set reads 0 to 2 and is added with 3. Keep the two in step
// when changing a function.
void InitVariableFunctions() {
  Function_Add("variable_global_exists", F_VariableGlobalExists, 1);
  Function_Add("variable_global_get", F_VariableGlobalGet, 1);
  Function_Add("variable_global_set", F_VariableGlobalSet, 2);
  Function_Add("variable_instance_exists", F_VariableInstanceExists, 2);
  Function_Add("variable_instance_get", F_VariableInstanceGet, 2);
  Function_Add("variable_instance_set", F_VariableInstanceSet, 3);
  Function_Add("variable_instance_get_names", F_VariableInstanceGetNames, 1);
}
