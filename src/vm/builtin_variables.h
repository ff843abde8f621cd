// The built-in variable table: one row per variable the runner itself
// provides (x, room, score ...), each a name with a getter and an optional
// setter. A variable's id is its row index, that is its place in the
// registration order; the per-instance rows come first, then the
// instance/global boundary, then the global rows and last the platform
// rows. Ids 0..9999 are built-in rows, 100000 + slot user variables.
//
// The rows themselves are registered by their owners through the three
// registrars below, which Variable_BuiltIn_Init calls in the fixed order that
// gives every row its id. Main thread only; rows change only at start-up and
// shutdown.
#pragma once
#include <cstdint>

struct CInstance;
struct RValue;

// (instance, array index, value) -> success. The instance may be null (a
// push.b read passes none) or a plain object record (variable_global_get
// passes the global object): accessors of instance rows must check. A getter
// overwrites *value (releasing what it holds first when it makes strings,
// arrays or pointers); a setter only reads it. The array index is a packed
// element number or ARRAY_INDEX_NONE.
using BuiltinVariableAccessor = bool (*)(CInstance* instance, int32_t arrayIndex, RValue* value);

// A row whose getter gives one float field of an instance as a number, and
// whose setter (when the form says so) does no more than store the value
// converted to float, or hand that float to one store routine: the
// interpreter's row forms then read and write the field without the
// accessors' round trip. The owner of the rows describes them; everything
// else keeps going through the accessors.
enum class BuiltinVariableFloatSet : uint8_t {
  kAccessor = 0,  // writes take the setter (it does more than a store)
  kPlain = 1,     // the setter stores float(value) into the field
  kStore = 2,     // the setter hands float(value) to `store`
};
struct BuiltinVariableFloatField {
  // The field of an instance, or null for a record that is not one (the
  // accessors then fail as they do for it). Null: the row has no field form.
  // The field is a member of the record itself, the same member for every
  // record of one type.
  float* (*field)(CInstance* instance) = nullptr;
  // kStore: what the setter does with the float, on an instance `field`
  // accepted.
  void (*store)(CInstance* instance, float value) = nullptr;
  BuiltinVariableFloatSet set = BuiltinVariableFloatSet::kAccessor;
  // Learned by the interpreter's row forms from a call of `field` that gave
  // a field: that record's exact type (its std::type_info) and the field's
  // byte offset in it. A record of that type has the field at that offset,
  // so the loop reads it there without the call; any other record asks
  // `field`. Null until learned, and again whenever the row is described.
  mutable int32_t learnedOffsetBytes = 0;
  mutable const void* learnedType = nullptr;
};

struct BuiltinVariableEntry {
  char* name;                     // the row's own copy
  BuiltinVariableAccessor getter;  // every row has one
  BuiltinVariableAccessor setter;  // null for read-only rows
  uint8_t canSet;                 // 1 when a setter was given
  BuiltinVariableFloatField floatField;  // none unless the owner described one
};
static_assert(sizeof(void*) != 8 || sizeof(BuiltinVariableEntry) == 64,
              "a row is one cache line: the row forms index the table with a shift");

constexpr int32_t BUILTIN_VARIABLE_MAX_ROWS = 500;
constexpr int32_t BUILTIN_VARIABLE_ID_LIMIT = 10000;  // ids below this are rows
// Rows each registrar adds in a complete runner: ids 0..85, 86..203, 204..209.
constexpr int32_t BUILTIN_VARIABLE_INSTANCE_ROWS = 86;
constexpr int32_t BUILTIN_VARIABLE_GLOBAL_ROWS = 118;
constexpr int32_t BUILTIN_VARIABLE_PLATFORM_ROWS = 6;

// Filled by the owners of the rows before the runner starts. Each calls
// BuiltinVariable_Add once per row, in its rows' order; a null entry adds
// nothing (the later rows then take lower ids, so a partial runner is only
// for tests).
struct BuiltinVariableRegistrars {
  void (*instanceRows)();  // Variable_BuiltIn_InitInstance: x, y, ... layer
  void (*globalRows)();    // argument_relative ... font_texture_page_size
  void (*platformRows)();  // os_type ... browser_height
};
extern BuiltinVariableRegistrars g_BuiltinVariableRegistrars;

// Once per start of the runner, before the game file is read: a fresh name
// map, all rows cleared, the instance rows, the boundary, the global rows,
// the platform rows.
void Variable_BuiltIn_Init();
// Adds one row; past 500 rows shows "INTERNAL ERROR: Adding too many
// variables" and adds nothing.
void BuiltinVariable_Add(const char* name, BuiltinVariableAccessor getter, BuiltinVariableAccessor setter);
// Describes the float field behind row `id` (see BuiltinVariableFloatField);
// every BuiltinVariable_Add starts its row without one. A form that writes
// needs a setter; ids outside the rows are ignored.
void BuiltinVariable_SetFloatField(int32_t id, const BuiltinVariableFloatField& field);
// Row index of a name, -1 when it is not a built-in variable.
int32_t BuiltinVariable_Find(const char* name);
// The row's name; "<unknown built-in variable>" outside 0..count-1.
const char* BuiltinVariable_GetName(int32_t id);
// The row, or null outside 0..count-1.
const BuiltinVariableEntry* BuiltinVariable_Row(int32_t id);
int32_t BuiltinVariable_Count();
// The count when the instance rows had been registered: rows from here up
// are global.
int32_t BuiltinVariable_GlobalBoundary();
// At shutdown: releases the names, clears the rows and the declared-globals
// flags.
void BuiltinVariable_Free();

// The one way to read or write a variable id on an object: ids of rows go to
// the row's accessors, ids from 100000 to the object's slot id - 100000.
// Ids that name neither (negative, count..9999, 10000..99999) are refused
// with false, as is a user id on no object.
bool Variable_GetValueDirect(CInstance* instance, int32_t id, int32_t arrayIndex, RValue* result);
bool Variable_SetValueDirect(CInstance* instance, int32_t id, int32_t arrayIndex, const RValue* value);

// The rows and their count as Variable_GetValueDirect and
// Variable_SetValueDirect see them, for the interpreter's row forms, which
// do what those do for a row id (below BUILTIN_VARIABLE_ID_LIMIT) inline.
// Read only outside builtin_variables.cpp.
extern const BuiltinVariableEntry* const g_BuiltinVariableRows;
extern const int32_t& g_BuiltinVariableRowCount;

// Variable_GetValueDirect and Variable_SetValueDirect of row `id`
// (0 <= id < BUILTIN_VARIABLE_ID_LIMIT).
inline bool BuiltinVariable_GetRow(CInstance* instance, int32_t id, int32_t arrayIndex, RValue* result) {
  if (id >= g_BuiltinVariableRowCount) return false;
  return g_BuiltinVariableRows[id].getter(instance, arrayIndex, result);
}
inline bool BuiltinVariable_SetRow(CInstance* instance, int32_t id, int32_t arrayIndex, const RValue* value) {
  if (id >= g_BuiltinVariableRowCount || g_BuiltinVariableRows[id].canSet == 0) return false;
  // Setters only read the value.
  return g_BuiltinVariableRows[id].setter(instance, arrayIndex, const_cast<RValue*>(value));
}
