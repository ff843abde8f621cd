/*
 * Keeps the built-in functions in one growing array and turns names into function ids. A row's
 * index is its id, so rows are only appended, or all dropped by Function_Clear. Names are stored
 * and searched through the same cut, and lookup is linear with the first match winning. Growing
 * may move the array, so row and name pointers do not outlast a Function_Add.
 */
#include "vm/function_table.h"

#include <cstdint>
#include <cstring>

#include "base/mem_alloc.h"
#include "vm/arg_readers.h"
#include "vm/error.h"

int (*g_FunctionScriptFind)(const char* name) = nullptr;
int (*g_FunctionExtensionFind)(const char* name) = nullptr;

BuiltinFunctionEntry* g_FunctionRows = nullptr;
int g_FunctionRowCount = 0;

namespace {

int s_capacity = 0;

constexpr int kGrowRows = 500;

// Copies name into a row's field, cut to 63 bytes without leaving half a
// UTF-8 character at the cut.
void cutName(const char* name, char (&out)[FUNCTION_NAME_BYTES]) {
  std::memset(out, 0, sizeof out);
  size_t n = strnlen(name, FUNCTION_NAME_BYTES - 1);
  // Steps back over continuation bytes: with 62 ASCII bytes and then a two-byte character, n goes
  // from 63 to 62 and the whole character is left out. The zeroed field supplies the NUL.
  if (name[n] != '\0') {
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, name, n);
}

// Names are compared as they were stored, so a long name finds its cut row.
int findRow(const char* name) {
  char key[FUNCTION_NAME_BYTES];
  cutName(name, key);
  for (int i = 0; i < g_FunctionRowCount; ++i) {
    if (std::strcmp(g_FunctionRows[i].name, key) == 0) return i;
  }
  return -1;
}

}  // namespace

void Function_Add(const char* name, BuiltinFunction handler, int argCount) {
  // Count and capacity both start at 0, so the first call allocates 500 rows and the 501st grows
  // the array to 1000.
  if (g_FunctionRowCount == s_capacity) {
    s_capacity += kGrowRows;
    g_FunctionRows = static_cast<BuiltinFunctionEntry*>(
        QB_REALLOC(g_FunctionRows, static_cast<uint32_t>(sizeof(BuiltinFunctionEntry) * static_cast<size_t>(s_capacity))));
  }
  BuiltinFunctionEntry& row = g_FunctionRows[g_FunctionRowCount++];
  cutName(name ? name : "", row.name);
  row.handler = handler;
  row.argCount = argCount;
}

bool Function_Find(const char* name, int* id) {
  *id = -1;
  if (!name || !*name) return false;
  if (g_FunctionScriptFind) {
    // Scripts are asked first and so hide extensions and built-ins of the same name. Script 7
    // becomes id 100007.
    int script = g_FunctionScriptFind(name);
    if (script >= 0) {
      *id = FUNCTION_SCRIPT_BASE + script;
      return true;
    }
  }
  if (g_FunctionExtensionFind) {
    int ext = g_FunctionExtensionFind(name);
    // An id too large for 500000 + id has no function id; the name is
    // looked up further as if no extension had it.
    if (ext >= 0 && ext <= INT32_MAX - FUNCTION_EXTENSION_BASE) {
      *id = FUNCTION_EXTENSION_BASE + ext;
      return true;
    }
  }
  if (std::strcmp(name, "script_execute") == 0) {
    *id = FUNCTION_SCRIPT_EXECUTE;
    return true;
  }
  int row = findRow(name);
  if (row < 0) return false;
  *id = row;
  return true;
}

int Function_FindRow(const char* name) { return name != nullptr ? findRow(name) : -1; }

void Function_GetInfo(int index, const char** name, BuiltinFunction* handler, int* argCount) {
  if (index < 0 || index >= g_FunctionRowCount) return;
  *name = g_FunctionRows[index].name;
  *handler = g_FunctionRows[index].handler;
  *argCount = g_FunctionRows[index].argCount;
}

// Changes only the handler, so the row's id and argument count stay; an unknown name changes
// nothing.
void Function_ReplaceHandler(const char* name, BuiltinFunction handler) {
  if (!name) return;
  int row = findRow(name);
  if (row >= 0) g_FunctionRows[row].handler = handler;
}

void Function_NotAvailable(RValue*, CInstance*, CInstance*, int, RValue*) {
  Error_Runtime("%s: not available in this runner yet", g_CurrentFunctionName);
}

void Function_Clear() {
  MemFree(g_FunctionRows);
  g_FunctionRows = nullptr;
  g_FunctionRowCount = 0;
  // Must return to 0 with the count, or the next Function_Add would skip the allocation and write
  // through the null row pointer.
  s_capacity = 0;
}

int Function_Count() { return g_FunctionRowCount; }
int Function_Capacity() { return s_capacity; }
