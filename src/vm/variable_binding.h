// The variable name tables the code loader and the object records use. The
// tables themselves belong to the variable-access module, which installs
// these entries at start-up; until then every entry is null and the callers
// treat a missing entry as "no such variable".
#pragma once
#include <cstdint>

struct QBObjectBase;

constexpr int32_t VARIABLE_ID_BASE = 100000;        // user variables: 100000 + slot
constexpr int32_t VARIABLE_ARGUMENTS_INDEX = 10000000;  // "arguments" as an instance name

struct VariableBinding {
  // Empties and sizes the global and instance name tables.
  void (*init)(int32_t globalCount, int32_t instanceCount, int32_t localCount);
  // The id of a name declared with (kind, index); negative when unknown.
  int32_t (*bind)(const char* name, int32_t kind, int32_t index);
  // Old code form: a built-in row, or 100000 + the name's position in the
  // shared list (added when new).
  int32_t (*idForName)(const char* name);
  // The slot of a property or variable name on an object, added when new.
  int32_t (*slotForName)(QBObjectBase* object, const char* name);
  // As slotForName without adding; -1 when absent.
  int32_t (*findSlot)(QBObjectBase* object, const char* name);
};
extern VariableBinding g_VariableBinding;
