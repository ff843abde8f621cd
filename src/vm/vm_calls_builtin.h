// The call of a built-in function from game code: the handler run on the
// arguments where they lie on the value stack, its result put in the last
// argument's place. Inline so that the instruction loop's built-in call
// form compiles it into the loop itself, as the prepared call's handler
// does. Private to vm_calls*.cpp and interpreter.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vm/arg_readers.h"
#include "vm/function_table.h"
#include "vm/gc.h"
#include "vm/interpreter.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/vm_calls_frame.h"

namespace vmcalls {

// Runs a built-in's handler on args as a call does: the result starts as
// the number 0, the profiler and the current function name bracket the
// handler, and the prepared call makes the collector's current container
// null meanwhile. The result is left in *result.
[[gnu::always_inline]] inline void runBuiltin(BuiltinFunction handler, const char* name, int32_t id, int argc,
                                              RValue* args, VMFrame* frame, bool prepared, RValue* result) {
  std::memset(static_cast<void*>(result), 0, sizeof *result);
  profilerPush(0, id);
  const char* savedName = g_CurrentFunctionName;
  g_CurrentFunctionName = name;
  QBObjectBase* savedContainer = nullptr;
  bool nullContainer = prepared && g_ScriptObjectMode && g_ObjectRuntime.setCurrentContainer != nullptr;
  // The collector's switch to no container and back changes nothing when
  // there is none already (the usual case: code runs outside any store),
  // so one look replaces the two switches. Every switch the handler makes
  // is undone before it returns, so none is left to undo.
  if (nullContainer && g_ObjectRuntime.setCurrentContainer == GC_SetCurrentContainer) {
    nullContainer = GC_CurrentContainer() != nullptr;
  }
  if (nullContainer) savedContainer = g_ObjectRuntime.setCurrentContainer(nullptr);
  {
    ArgScratchScope scratch;
    handler(result, frame->self, frame->other, argc, args);
  }
  if (nullContainer) g_ObjectRuntime.setCurrentContainer(savedContainer);
  g_CurrentFunctionName = savedName;
  VM_CurrentFrame = frame;
  profilerPop();
}

// The code ends after an error: the result is left unused, so a number
// takes its place rather than a value nobody releases.
inline void dropResultWhenEnding(RValue* result) {
  if (VM_CodeEnding()) [[unlikely]] {
    RValue_Free(result);
    RValue_SetReal(result, 0);
  }
}

// The rare ends of CallBuiltin, out of line (vm_calls.cpp): a built-in
// whose arguments are misaligned or fewer than its row reads sees a padded
// copy; an id without a handler is an error, the result the number 0.
[[gnu::noinline]] uint8_t* CallBuiltinCopied(BuiltinFunction handler, const char* name, int registered, int32_t id,
                                             int argc, uint8_t* sp, VMFrame* frame, bool prepared);
[[gnu::noinline]] uint8_t* FailMissingBuiltin(int32_t id, int argc, uint8_t* sp, VMFrame* frame);

// Calls built-in `id` with the argc arguments at sp (already checked to
// lie on the current call's stack) and returns the stack pointer after the
// call: the result where the last argument was, or sp itself when an
// exception is pending. `prepared`: the call comes from the prepared call
// form, which makes the collector's current container null meanwhile.
[[gnu::always_inline]] inline uint8_t* CallBuiltin(int32_t id, int argc, uint8_t* sp, VMFrame* frame, bool prepared) {
  // Function_Row's range test as one unsigned compare: the table's rows
  // are never null while it counts any.
  if (uint32_t(id) >= uint32_t(g_FunctionRowCount)) [[unlikely]] return FailMissingBuiltin(id, argc, sp, frame);
  const BuiltinFunctionEntry* row = &g_FunctionRows[id];
  const char* name = row->name;
  const BuiltinFunction handler = row->handler;
  const int registered = row->argCount;
  if (handler == nullptr) [[unlikely]] return FailMissingBuiltin(id, argc, sp, frame);
  // The common call: the handler reads the arguments where they are, as
  // NativeArgs would hand them over (aligned, and no fewer than it reads).
  if (registered > argc || reinterpret_cast<uintptr_t>(sp) % kAlign != 0) [[unlikely]] {
    return CallBuiltinCopied(handler, name, registered, id, argc, sp, frame, prepared);
  }
  RValue result;
  runBuiltin(handler, name, id, argc, reinterpret_cast<RValue*>(sp), frame, prepared, &result);
  // The usual counts with the loop laid out: a number argument is then one
  // test of its kind word.
  switch (argc) {
    case 1:
      releaseArgs(sp, 1);
      break;
    case 2:
      releaseArgs(sp, 2);
      break;
    case 3:
      releaseArgs(sp, 3);
      break;
    case 4:
      releaseArgs(sp, 4);
      break;
    default:
      releaseArgs(sp, argc);
      break;
  }
  if (VM_PendingException.flag) [[unlikely]] {
    RValue_Free(&result);
    return sp;
  }
  dropResultWhenEnding(&result);
  // The result moves field by field (payload, flags, kind): the handler has
  // just written it in such pieces (a copied value's flags and kind as two
  // 4-byte stores), and a wider read of stores still in flight would wait
  // for them to reach the cache.
  uint64_t payload;
  uint32_t flags, kind;
  std::memcpy(&payload, &result, 8);
  std::memcpy(&flags, reinterpret_cast<const uint8_t*>(&result) + offsetof(RValue, flags), 4);
  std::memcpy(&kind, reinterpret_cast<const uint8_t*>(&result) + offsetof(RValue, kind), 4);
  asm("" : "+r"(payload), "+r"(flags), "+r"(kind));  // kept as three reads, not merged
  uint8_t* slot = sp + 16 * (argc - 1);               // where the last argument was
  std::memcpy(slot, &payload, 8);
  std::memcpy(slot + offsetof(RValue, flags), &flags, 4);
  std::memcpy(slot + offsetof(RValue, kind), &kind, 4);
  return slot;
}

}  // namespace vmcalls
