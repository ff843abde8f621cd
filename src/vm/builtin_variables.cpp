// The built-in variable table, its registration and lookups, and the direct
// variable reads and writes every other access goes through.
#include "vm/builtin_variables.h"

#include <cstring>

#include "base/hash_map.h"
#include "base/mem_alloc.h"
#include "base/message_box.h"
#include "vm/gc.h"
#include "vm/globals.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/variables.h"
#include "vm/world_interface.h"

BuiltinVariableRegistrars g_BuiltinVariableRegistrars = {};

namespace {

BuiltinVariableEntry s_rows[BUILTIN_VARIABLE_MAX_ROWS];
int32_t s_count = 0;
// Rows at and above this were never added to, so they are still all zero:
// a reset clears only the rows below, which leaves the table's unused tail
// (about 290 of the 500 rows in a complete runner) untouched and not made
// resident.
int32_t s_rowsUsed = 0;

}  // namespace

const BuiltinVariableEntry* const g_BuiltinVariableRows = s_rows;
const int32_t& g_BuiltinVariableRowCount = s_count;

namespace {

int32_t s_boundary = 0;
// Keys are the rows' own copies (rejected alternative: the caller's text, as
// the table once kept it; a registrar passing a temporary would leave the
// map pointing at freed text).
NameMap<int32_t>* s_names = nullptr;

void resetNameMap() {
  delete s_names;
  s_names = new NameMap<int32_t>(128);
}

}  // namespace

void Variable_BuiltIn_Init() {
  resetNameMap();
  // Names left from an earlier run are released as their rows are reused.
  for (int32_t i = 0; i < s_rowsUsed; ++i) {
    BuiltinVariableEntry& row = s_rows[i];
    row.getter = nullptr;
    row.setter = nullptr;
    row.canSet = 0;
    row.floatField = BuiltinVariableFloatField{};
  }
  s_count = 0;
  if (g_BuiltinVariableRegistrars.instanceRows != nullptr) g_BuiltinVariableRegistrars.instanceRows();
  s_boundary = s_count;
  if (g_BuiltinVariableRegistrars.globalRows != nullptr) g_BuiltinVariableRegistrars.globalRows();
  if (g_BuiltinVariableRegistrars.platformRows != nullptr) g_BuiltinVariableRegistrars.platformRows();
}

void BuiltinVariable_Add(const char* name, BuiltinVariableAccessor getter, BuiltinVariableAccessor setter) {
  if (s_count >= BUILTIN_VARIABLE_MAX_ROWS) {
    ShowFatalMessage("INTERNAL ERROR: Adding too many variables");
    return;
  }
  if (s_names == nullptr) resetNameMap();
  BuiltinVariableEntry& row = s_rows[s_count];
  MemFree(row.name);
  row.name = String_Duplicate(name != nullptr ? name : "");
  row.getter = getter;
  row.setter = setter;
  row.canSet = setter != nullptr ? 1 : 0;
  row.floatField = BuiltinVariableFloatField{};
  NameMap_Insert(s_names, const_cast<const char*>(row.name), s_count);
  ++s_count;
  if (s_count > s_rowsUsed) s_rowsUsed = s_count;
}

void BuiltinVariable_SetFloatField(int32_t id, const BuiltinVariableFloatField& field) {
  if (id < 0 || id >= s_count) return;
  BuiltinVariableFloatField f = field;
  if (f.field == nullptr || s_rows[id].canSet == 0 || (f.set == BuiltinVariableFloatSet::kStore && f.store == nullptr)) {
    f.set = BuiltinVariableFloatSet::kAccessor;
  }
  s_rows[id].floatField = f;
}

int32_t BuiltinVariable_Find(const char* name) {
  if (s_names == nullptr || name == nullptr) return -1;
  const int32_t* found = s_names->FindValue(name);
  return found != nullptr ? *found : -1;
}

const char* BuiltinVariable_GetName(int32_t id) {
  if (id < 0 || id >= s_count) return "<unknown built-in variable>";
  return s_rows[id].name;
}

const BuiltinVariableEntry* BuiltinVariable_Row(int32_t id) {
  return id >= 0 && id < s_count ? &s_rows[id] : nullptr;
}

int32_t BuiltinVariable_Count() { return s_count; }
int32_t BuiltinVariable_GlobalBoundary() { return s_boundary; }

void BuiltinVariable_Free() {
  for (int32_t i = 0; i < s_rowsUsed; ++i) {
    MemFree(s_rows[i].name);
    s_rows[i] = BuiltinVariableEntry{};
  }
  s_rowsUsed = 0;
  s_count = 0;
  s_boundary = 0;
  delete s_names;
  s_names = nullptr;
  Globals_FreeDeclared();
}

bool Variable_GetValueDirect(CInstance* instance, int32_t id, int32_t arrayIndex, RValue* result) {
  if (uint32_t(id) < uint32_t(BUILTIN_VARIABLE_ID_LIMIT)) {
    // Rows from the count up to 9999 have no getter: refused like any id
    // that names nothing.
    return BuiltinVariable_GetRow(instance, id, arrayIndex, result);
  }
  if (id < VARIABLE_ID_BASE) return false;
  QBObjectBase* object = Instance_Object(instance);
  if (object == nullptr) return true;  // no slots: the result is left as it is
  RValue* slot = Variable_FindSlotValue(object, id - VARIABLE_ID_BASE);
  if (slot == nullptr) {
    // Never written: reads as unset without making the slot.
    RValue_Free(result);
    RValue_InitUnset(result);
    return true;
  }
  RValue_Free(result);
  return RValue_ReadElement(result, slot, arrayIndex);
}

bool Variable_SetValueDirect(CInstance* instance, int32_t id, int32_t arrayIndex, const RValue* value) {
  if (id < 0) return false;
  if (id < BUILTIN_VARIABLE_ID_LIMIT) {
    return BuiltinVariable_SetRow(instance, id, arrayIndex, value);
  }
  if (id < VARIABLE_ID_BASE) return false;
  QBObjectBase* object = Instance_Object(instance);
  if (object == nullptr) return true;  // no slots: nothing is stored
  RValue* slot = Variable_SlotValue(object, id - VARIABLE_ID_BASE);
  GC_RecordWritten(object);
  RValue_WriteElement(slot, value, arrayIndex);
  return true;
}
