// Registration of the ds_* built-ins, ds_exists, ds_set_precision and the
// argument and result helpers every handler file uses.
#include "data/ds_builtins.h"

#include "base/mem_alloc.h"
#include "data/ds_builtins_internal.h"
#include "data/ds_compare.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "vm/arg_readers.h"
#include "vm/compare_values.h"
#include "vm/error.h"
#include "vm/function_table.h"

// Gives the ds_* handlers their shared argument readers and result writers, and enters the
// built-ins in the function table. The readers yield 0, false, null or undefined past argc, so a
// handler need not check the count itself. Ds_RegisterBuiltins installs the comparison hook, then
// runs the list, map, priority and grid registrations.
const RValue kDsUndefinedArg = {{0}, 0, VALUE_UNDEFINED};

namespace {

DS_HANDLER(F_DsSetPrecision) { Ds_SetPrecision(Ds_ArgReal(args, argc, 0)); }

DS_HANDLER(F_DsExists) {
  DsMutexLock lock;
  RValue_SetReal(result, 1.0);
  const int32_t id = Ds_ArgInt(args, argc, 0);
  const int32_t kind = Ds_ArgInt(args, argc, 1);
  DsIdTable* t = Ds_Table(kind);
  // A kind without a table answers 0 just like an id without a live entry; neither is reported as
  // an error.
  if (t == nullptr || DsIdTable_Get(t, id) == nullptr) RValue_SetReal(result, 0.0);
}

}  // namespace

void Ds_ReportBadId() { Error_Report("Data structure with index does not exist.", false); }

double Ds_ArgReal(RValue* args, int argc, int i) { return i < argc ? Arg_GetReal(args, i) : 0.0; }
bool Ds_ArgBool(RValue* args, int argc, int i) { return i < argc ? Arg_GetBool(args, i) : false; }
const char* Ds_ArgString(RValue* args, int argc, int i) { return i < argc ? Arg_GetString(args, i) : nullptr; }

void Ds_ResultText(RValue* result, char* text) {
  RValue_SetString(result, text ? text : "");
  MemFree(text);
}

void Ds_ResultCopy(RValue* result, const RValue* value) {
  // The old value goes before the copy is made, so value must not be result itself or something
  // only result keeps alive.
  RValue_Release(result);
  if (value) RValue_Copy(result, value);
}

void Ds_RegisterBuiltins() {
  // array_equals and the other vm comparisons follow the containers' rules.
  g_CompareValues = CompareValues;
  Function_Add("ds_set_precision", F_DsSetPrecision, 1);
  Function_Add("ds_exists", F_DsExists, 2);
  Ds_RegisterListBuiltins();
  Ds_RegisterMapBuiltins();
  Ds_RegisterPriorityBuiltins();
  Ds_RegisterGridBuiltins();
}
