// What the ds_* handler files share: the handler signature, argument access
// that never reads past the arguments given, results, and the handlers other
// subsystems run directly.
#pragma once
#include <cstdint>

#include "data/ds_ids.h"
#include "vm/arg_readers.h"
#include "vm/rvalue.h"

struct CInstance;

#define DS_HANDLER(name)                                                                                \
  void name([[maybe_unused]] RValue* result, [[maybe_unused]] CInstance* self, [[maybe_unused]] CInstance* other, \
            [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

void Ds_ReportBadId();
// The undefined value Ds_Arg hands out for an argument not passed.
extern const RValue kDsUndefinedArg;
// Argument i, or an undefined value when fewer were passed.
inline const RValue* Ds_Arg(RValue* args, int argc, int i) {
  return (i < argc && args != nullptr) ? &args[i] : &kDsUndefinedArg;
}
inline int32_t Ds_ArgInt(RValue* args, int argc, int i) { return i < argc ? Arg_GetInt32(args, i) : 0; }
double Ds_ArgReal(RValue* args, int argc, int i);
bool Ds_ArgBool(RValue* args, int argc, int i);
const char* Ds_ArgString(RValue* args, int argc, int i);
// The legacy flag of the _read built-ins: only with exactly three arguments.
inline bool Ds_LegacyFlag(RValue* args, int argc) { return argc == 3 && Ds_ArgInt(args, argc, 2) > 0; }

// result becomes a new string holding text, which is then freed (null: "").
void Ds_ResultText(RValue* result, char* text);
// result is released and becomes a copy of value (kind word as it is), or
// undefined for a null value.
void Ds_ResultCopy(RValue* result, const RValue* value);
// The same with the marks dropped (values handed out of lists and maps).
inline void Ds_ResultCopyOut(RValue* result, const RValue* value) {
  RValue_Free(result);
  // The copy writes every field that release would have made undefined.
  if (value) {
    Ds_CopyOut(result, value);
  } else {
    RValue_SetUndefined(result);
  }
}
inline void Ds_ResultReal(RValue* result, double d) {
  RValue_Release(result);
  RValue_SetReal(result, d);
}

void Ds_RegisterListBuiltins();
void Ds_RegisterMapBuiltins();
void Ds_RegisterPriorityBuiltins();
void Ds_RegisterGridBuiltins();

// Handlers the operations for other subsystems run.
DS_HANDLER(F_DsMapCreate);
DS_HANDLER(F_DsMapClear);
DS_HANDLER(F_DsMapDestroy);
DS_HANDLER(F_DsMapAdd);
DS_HANDLER(F_DsMapAddList);
DS_HANDLER(F_DsMapFindValue);
DS_HANDLER(F_DsListFindValue);
DS_HANDLER(F_DsListSize);
DS_HANDLER(F_DsListCreate);
DS_HANDLER(F_DsListDestroy);
DS_HANDLER(F_DsListMarkAsMap);
DS_HANDLER(F_DsQueueCreate);
DS_HANDLER(F_DsQueueEnqueue);
DS_HANDLER(F_DsQueueDequeue);
DS_HANDLER(F_DsQueueSize);
DS_HANDLER(F_DsQueueClear);
