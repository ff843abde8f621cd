// The table of built-in functions: one growable row per registered name.
//
// Function ids: 0..99999 a row index, 100000 + n script n, 499999
// "script_execute", 500000 + n extension function n, -1 unknown.
#pragma once
#include <cstdint>

struct RValue;
struct CInstance;

// handler(result preset to the number 0, self, other, argc, args).
using BuiltinFunction = void (*)(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);

constexpr int FUNCTION_NAME_BYTES = 64;  // at most 63 characters and the NUL
constexpr int FUNCTION_SCRIPT_BASE = 100000;
constexpr int FUNCTION_SCRIPT_EXECUTE = 499999;
constexpr int FUNCTION_EXTENSION_BASE = 500000;

struct BuiltinFunctionEntry {
  char name[FUNCTION_NAME_BYTES];
  BuiltinFunction handler;
  int32_t argCount;  // as registered; -1 any
};

// Lookups of the script and extension tables, installed by their owners
// (-1 when the name is not theirs).
extern int (*g_FunctionScriptFind)(const char* name);
extern int (*g_FunctionExtensionFind)(const char* name);

// Appends a row; a longer name is cut to 63 bytes.
void Function_Add(const char* name, BuiltinFunction handler, int argCount);
bool Function_Find(const char* name, int* id);
// The row registered under the name, or -1; unlike Function_Find it gives
// script_execute's row rather than the interpreter's id 499999.
int Function_FindRow(const char* name);
void Function_GetInfo(int index, const char** name, BuiltinFunction* handler, int* argCount);
// The rows and their count as Function_GetInfo reads them, for the
// interpreter's built-in call: written only by function_table.cpp, read
// only elsewhere. Plain variables rather than references to the table's
// own, so that a call reads each with one load.
extern BuiltinFunctionEntry* g_FunctionRows;
extern int g_FunctionRowCount;
// The row of a built-in id, or null outside the table (Function_GetInfo
// then leaves its outputs as they were).
inline const BuiltinFunctionEntry* Function_Row(int index) {
  return index >= 0 && index < g_FunctionRowCount ? &g_FunctionRows[index] : nullptr;
}
void Function_ReplaceHandler(const char* name, BuiltinFunction handler);
void Function_Clear();
// The handler of a row whose feature is not built yet: it raises the run-time
// error "<name>: not available in this runner yet" (the name of the built-in
// being called) rather than answering 0, which a game would take for a valid
// id or a success. The feature's own handler replaces it
// (Function_ReplaceHandler) when it lands.
void Function_NotAvailable(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
int Function_Count();
int Function_Capacity();
