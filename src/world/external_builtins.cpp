/*
 * Lets scripts bind functions in dynamic libraries and call them. The define built-ins turn script
 * types into argument kinds and meet in define(), which returns an id as a number; the call
 * built-ins hand that id and the remaining arguments to ExternalCall. A script therefore defines
 * first, keeps the id, and passes it to each call. The general forms take a variable argument list
 * and check it themselves, while the numbered forms are templates with the argument count fixed at
 * compile time.
 */
#include "world/external_builtins.h"

#include "vm/dll_calls.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/builtin_args.h"

namespace {

constexpr int kDefineFixed = 5;  // dll, name, call type, result type, count

// A script type of 1 (ty_string) is text; any other value is a number.
int kindOf(int32_t type) { return type == 1 ? DLL_KIND_TEXT : DLL_KIND_NUMBER; }

// The id is stored even when it is -1, so the script sees the failure in the return value as well
// as in the report.
void define(RValue* result, const char* dll, const char* name, int callType, int count, const int* kinds,
            int32_t resultType) {
  const int id = DLL_Define(dll, name, callType, count, kinds, kindOf(resultType));
  RValue_SetReal(result, double(id));
  if (id == -1) Error_Report("Error defining an external function.", false);
}

void F_ExternalDefine(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // Set first, so every early return below hands the script -1 as a failed definition.
  RValue_SetReal(result, -1.0);
  const char* dll = WorldArg_Text(argc, args, 0);
  const char* name = WorldArg_Text(argc, args, 1);
  const int32_t callType = WorldArg_Int(argc, args, 2);
  const int32_t resultType = WorldArg_Int(argc, args, 3);
  const int32_t count = WorldArg_Int(argc, args, 4);
  // Requiring at least five arguments and an exact match also rules out a negative count. The sum
  // is made in 64 bits so that a huge count cannot overflow. A function with two parameters needs
  // 7 arguments.
  if (argc < kDefineFixed || int64_t(argc) != int64_t(count) + kDefineFixed) {
    Error_Report("Wrong number of arguments to external_define()", false);
    return;
  }
  // Must come before the loop, which fills a fixed array of DLL_MAX_ARGUMENTS entries.
  if (count > DLL_MAX_ARGUMENTS) {
    Error_Report("DLL functions can have at most 16 arguments", false);
    return;
  }
  int kinds[DLL_MAX_ARGUMENTS];
  bool allNumbers = true;
  for (int i = 0; i < count; ++i) {
    const int32_t type = Arg_GetInt32(args, kDefineFixed + i);
    // Only type 0 counts as a number for this test, which is narrower than kindOf, where
    // everything but 1 is one.
    allNumbers = allNumbers && type == 0;
    kinds[i] = kindOf(type);
  }
  if (count > DLL_MAX_MIXED_ARGUMENTS && !allNumbers) {
    Error_Report("DLL functions with more than 4 arguments cannot have string arguments", false);
    return;
  }
  define(result, dll, name, callType, count, kinds, resultType);
}

// external_define0 ... external_define4: dll, name, N argument types, result type.
template <int N>
void F_ExternalDefineMixed(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const char* dll = WorldArg_Text(argc, args, 0);
  const char* name = WorldArg_Text(argc, args, 1);
  // An array cannot have length zero, so N = 0 gets one unused element.
  int kinds[N > 0 ? N : 1] = {};
  for (int i = 0; i < N; ++i) kinds[i] = kindOf(WorldArg_Int(argc, args, 2 + i));
  // The result type follows the argument types: with N = 3 they sit at 2 to 4 and the result type
  // at 5, six arguments in all.
  define(result, dll, name, 0, N, kinds, WorldArg_Int(argc, args, 2 + N));
}

// external_define5 ... external_define8: dll, name, result type; numbers only.
template <int N>
void F_ExternalDefineNumbers(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // Zero-filled kinds stand for numbers here, so this depends on DLL_KIND_NUMBER being 0.
  const int kinds[N] = {};
  define(result, WorldArg_Text(argc, args, 0), WorldArg_Text(argc, args, 1), 0, N, kinds,
         WorldArg_Int(argc, args, 2));
}

void F_ExternalCall(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1) return;
  const int32_t id = Arg_GetInt32(args, 0);
  // A failed define returns -1; a script that passes it on gets -1 back and no call is made.
  if (id < 0) {
    RValue_SetReal(result, -1.0);
    return;
  }
  // No definition takes more than 16 arguments: nothing to call.
  if (argc - 1 > DLL_MAX_ARGUMENTS) return;
  ExternalCall(id, argc - 1, args + 1, result);
}

// external_call0 ... external_call8: the id, then N values (later ones are
// ignored). A call given fewer than N values calls nothing: its missing
// values are not there to pass.
template <int N>
void F_ExternalCallN(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1 + N) return;
  ExternalCall(Arg_GetInt32(args, 0), N, args + 1, result);
}

void F_ExternalFree(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // The library is named by its text, not by a function id, and the script gets 0 whatever the
  // outcome.
  DLL_Free(WorldArg_Text(argc, args, 0));
  RValue_SetReal(result, 0.0);
}

}  // namespace

void InitExternalFunctions() {
  // The last value is the argument count; -1 marks the two variable forms, which test argc
  // themselves. The counts must follow the templates: N + 3 for define0 to define4, 3 for define5
  // to define8, and N + 1 for the calls.
  Function_Add("external_define", F_ExternalDefine, -1);
  Function_Add("external_call", F_ExternalCall, -1);
  Function_Add("external_free", F_ExternalFree, 1);
  Function_Add("external_define0", F_ExternalDefineMixed<0>, 3);
  Function_Add("external_define1", F_ExternalDefineMixed<1>, 4);
  Function_Add("external_define2", F_ExternalDefineMixed<2>, 5);
  Function_Add("external_define3", F_ExternalDefineMixed<3>, 6);
  Function_Add("external_define4", F_ExternalDefineMixed<4>, 7);
  Function_Add("external_define5", F_ExternalDefineNumbers<5>, 3);
  Function_Add("external_define6", F_ExternalDefineNumbers<6>, 3);
  Function_Add("external_define7", F_ExternalDefineNumbers<7>, 3);
  Function_Add("external_define8", F_ExternalDefineNumbers<8>, 3);
  Function_Add("external_call0", F_ExternalCallN<0>, 1);
  Function_Add("external_call1", F_ExternalCallN<1>, 2);
  Function_Add("external_call2", F_ExternalCallN<2>, 3);
  Function_Add("external_call3", F_ExternalCallN<3>, 4);
  Function_Add("external_call4", F_ExternalCallN<4>, 5);
  Function_Add("external_call5", F_ExternalCallN<5>, 6);
  Function_Add("external_call6", F_ExternalCallN<6>, 7);
  Function_Add("external_call7", F_ExternalCallN<7>, 8);
  Function_Add("external_call8", F_ExternalCallN<8>, 9);
}
