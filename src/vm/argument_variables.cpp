// The argument rows. Reads past the arguments the running code received
// give undefined (argumentN) or a fatal report (argument[i]); writes there
// are ignored: the slots behind the argument block belong to the call frame.
#include "vm/argument_variables.h"

#include <utility>

#include "vm/builtin_variables.h"
#include "vm/error.h"
#include "vm/interpreter.h"
#include "vm/rvalue.h"
#include "vm/vm_calls.h"

namespace {

// Sets both the number of named rows and the write range of argument[i]; kNames in addNamed must
// hold as many entries.
constexpr int kNamedArguments = 16;  // argument0 ... argument15

bool getArgumentArray(CInstance*, int32_t index, RValue* result) {
  RValue_Free(result);
  // Plain argument without an index arrives as ARRAY_INDEX_NONE and is refused too. The result
  // becomes undefined before the report, so it holds a proper value if the report returns.
  if (index == ARRAY_INDEX_NONE || index < 0 || index >= VM_ArgCount || VM_Args == nullptr) {
    RValue_SetUndefined(result);
    Error_Report("illegal access of argument, argument is not provided to script", true);
    return true;
  }
  RValue_InitUnset(result);
  RValue_Copy(result, &VM_Args[index]);
  return true;
}

bool setArgumentArray(CInstance*, int32_t index, RValue* value) {
  // A missing or out-of-range index falls back to argument0, so argument = 5 and argument[20] = 5
  // both write there.
  if (index == ARRAY_INDEX_NONE || index < 0 || index >= kNamedArguments) index = 0;
  RValue* target = VM_ArgumentForWrite(index);
  if (target != nullptr) RValue_WriteElement(target, value, ARRAY_INDEX_NONE);
  return true;
}

// N picks the argument and index an element inside it: argument2[5] has N 2 and index 5. With two
// arguments received, argument2 is undefined because 2 <= 2.
template <int N>
bool getArgument(CInstance*, int32_t index, RValue* result) {
  RValue_Free(result);
  if (VM_ArgCount <= N || VM_Args == nullptr) {
    RValue_SetUndefined(result);
    return true;
  }
  RValue_InitUnset(result);
  // An element outside an array argument reads as 0; still a success.
  RValue_ReadElement(result, &VM_Args[N], index);
  return true;
}

template <int N>
bool setArgument(CInstance*, int32_t index, RValue* value) {
  RValue* target = VM_ArgumentForWrite(N);
  if (target != nullptr) RValue_WriteElement(target, value, index);
  return true;
}

bool getArgumentCount(CInstance*, int32_t, RValue* result) {
  RValue_Free(result);
  RValue_SetReal(result, VM_ArgCount);
  return true;
}

// Each N has its own getter, so the function address identifies the argument. The fold stops at
// the first match and leaves number unchanged when there is none.
template <int... N>
bool isNamedGetter(BuiltinVariableAccessor getter, int32_t* number, std::integer_sequence<int, N...>) {
  return ((getter == getArgument<N> ? (*number = N, true) : false) || ...);
}

// The comma fold runs left to right, which keeps the rows in number order.
template <int... N>
void addNamed(std::integer_sequence<int, N...>) {
  static const char* const kNames[] = {"argument0",  "argument1",  "argument2",  "argument3",
                                       "argument4",  "argument5",  "argument6",  "argument7",
                                       "argument8",  "argument9",  "argument10", "argument11",
                                       "argument12", "argument13", "argument14", "argument15"};
  (BuiltinVariable_Add(kNames[N], getArgument<N>, setArgument<N>), ...);
}

}  // namespace

void Variable_RegisterArgumentRows() {
  BuiltinVariable_Add("argument", getArgumentArray, setArgumentArray);
  addNamed(std::make_integer_sequence<int, kNamedArguments>{});
  // Without a setter, BuiltinVariable_Add leaves canSet at 0 for this row.
  BuiltinVariable_Add("argument_count", getArgumentCount, nullptr);
}

// Goes by the row's getter rather than by id arithmetic, so it holds wherever the rows were
// registered; argument and argument_count give -1.
int32_t Variable_ArgumentNumber(int32_t id) {
  const BuiltinVariableEntry* row = BuiltinVariable_Row(id);
  int32_t number = -1;
  if (row == nullptr || !isNamedGetter(row->getter, &number, std::make_integer_sequence<int, kNamedArguments>{})) {
    return -1;
  }
  return number;
}
