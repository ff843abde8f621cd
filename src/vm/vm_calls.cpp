// The call instruction (built-ins, scripts, script_execute, extension
// functions, function objects), ret, exit and the close of a nested call.
#include "vm/vm_calls.h"

#include <cstddef>
#include <cstring>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "vm/arg_readers.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/interpreter.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/scripts.h"
#include "vm/vm_calls_builtin.h"
#include "vm/vm_calls_frame.h"

void (*g_ExtensionCallFunction)(int index, int argc, RValue* args, RValue* result) = nullptr;
uint8_t* (*g_VMCallFunctionObject)(uint32_t word, uint8_t* sp, VMFrame* frame) = nullptr;
bool (*g_VMFunctionObjectCallee)(uint32_t word, const uint8_t* sp, VMFunctionCallee* callee) = nullptr;

// The with-block handlers (vm_calls_with.cpp).
uint8_t* VM_PushEnv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);
uint8_t* VM_PopEnv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);

namespace {

constexpr int kTypeInt = 2;
constexpr int kTypeVariable = 5;
constexpr int kTypeImmediate = 15;
// Arguments handed to a handler through a copy on the native stack when the
// stack's own are misaligned or too few; more than this go to the heap.
constexpr int kLocalArgs = 16;
using vmcalls::argumentsFit;
using vmcalls::closeCall;
using vmcalls::enterCode;
using vmcalls::hasBytecode;
using vmcalls::kAlign;
using vmcalls::profilerPop;
using vmcalls::profilerPush;
using vmcalls::releaseArgs;
using vmcalls::returnValue;

void writeZero(uint8_t* slot) {
  RValue zero;
  RValue_SetReal(&zero, 0.0);
  std::memcpy(slot, static_cast<const void*>(&zero), sizeof zero);
}

// The slot the result of a call with argc arguments at args takes: where
// the last argument was, or a new slot below args for no argument.
uint8_t* resultSlot(uint8_t* args, int argc) { return args + 16 * (argc - 1); }

// Fails a call: the arguments are released and the number 0 takes the
// result's place, so the stack stays balanced for whatever runs next.
uint8_t* failCall(uint8_t* sp, int argc, VMFrame* frame) {
  releaseArgs(sp, argc);
  uint8_t* slot = resultSlot(sp, argc);
  writeZero(slot);
  VM_EndCode(frame);
  return slot;
}

// Gives a native callee its arguments: in place when they are aligned and as
// many as it reads, else a copy padded with undefined values up to `want`.
class NativeArgs {
 public:
  NativeArgs(uint8_t* sp, int argc, int want) : m_sp(sp), m_argc(argc) {
    m_count = want > argc ? want : argc;
    if (m_count == argc && reinterpret_cast<uintptr_t>(sp) % kAlign == 0) {
      m_args = reinterpret_cast<RValue*>(sp);
      return;
    }
    m_copied = true;
    m_args = m_count <= kLocalArgs ? m_local
                                   : static_cast<RValue*>(MemAlloc(uint32_t(m_count) * 16, __FILE__, __LINE__, false));
    if (argc > 0) std::memcpy(static_cast<void*>(m_args), sp, size_t(argc) * 16);
    for (int i = argc; i < m_count; ++i) RValue_SetUndefined(&m_args[i]);
  }
  ~NativeArgs() {
    if (m_args != m_local && m_copied) MemFree(m_args);
  }
  NativeArgs(const NativeArgs&) = delete;
  NativeArgs& operator=(const NativeArgs&) = delete;

  RValue* args() { return m_args; }
  // Releases every value the callee saw (the padding too, in case it stored
  // into it) and places the result where the last argument was.
  uint8_t* Finish(const RValue& result) {
    if (m_copied) {
      for (int i = 0; i < m_count; ++i) RValue_Free(&m_args[i]);
    } else {
      releaseArgs(m_sp, m_argc);
    }
    uint8_t* slot = resultSlot(m_sp, m_argc);
    std::memcpy(slot, static_cast<const void*>(&result), sizeof result);
    return slot;
  }
  // A pending script exception: the handler's stack pointer drops the
  // arguments without releasing them, so they are released here (texts
  // passed to a throwing built-in leaked before).
  void Abandon() {
    if (m_copied) {
      for (int i = 0; i < m_count; ++i) RValue_Free(&m_args[i]);
    } else {
      releaseArgs(m_sp, m_argc);
    }
  }

 private:
  uint8_t* m_sp;
  int m_argc;
  int m_count = 0;
  bool m_copied = false;
  RValue* m_args = nullptr;
  RValue m_local[kLocalArgs];
};

}  // namespace

// A built-in whose arguments are misaligned or fewer than its row reads:
// it sees a padded copy (NativeArgs).
uint8_t* vmcalls::CallBuiltinCopied(BuiltinFunction handler, const char* name, int registered, int32_t id, int argc,
                                    uint8_t* sp, VMFrame* frame, bool prepared) {
  RValue result;
  NativeArgs args(sp, argc, registered);
  runBuiltin(handler, name, id, argc, args.args(), frame, prepared, &result);
  if (VM_PendingException.flag) {
    args.Abandon();
    RValue_Free(&result);
    return sp;
  }
  dropResultWhenEnding(&result);
  return args.Finish(result);
}

uint8_t* vmcalls::FailMissingBuiltin(int32_t id, int argc, uint8_t* sp, VMFrame* frame) {
  VMError(frame, "call to non-existent function (id %d)", id);
  return failCall(sp, argc, frame);
}

namespace {

uint8_t* callExtension(int32_t index, int argc, uint8_t* sp, VMFrame* frame) {
  if (g_ExtensionCallFunction == nullptr) {
    VMError(frame, "call to non-existent extension function (index %d)", index);
    return failCall(sp, argc, frame);
  }
  RValue result;
  std::memset(static_cast<void*>(&result), 0, sizeof result);
  NativeArgs args(sp, argc, argc);
  g_ExtensionCallFunction(index, argc, args.args(), &result);
  VM_CurrentFrame = frame;
  return args.Finish(result);
}

uint8_t* callScriptExecute(int argc, uint8_t* sp, VMFrame* frame) {
  if (argc < 1) {
    VMError(frame, "call to non-existent script\n");
    return failCall(sp, argc, frame);
  }
  RValue first;
  std::memcpy(static_cast<void*>(&first), sp, sizeof first);
  const char* savedName = g_CurrentFunctionName;
  g_CurrentFunctionName = "script_execute";
  const int32_t index = Arg_GetInt32(&first, 0);
  g_CurrentFunctionName = savedName;
  RValue_Free(&first);
  return VM_CallScript(Script_Get(index), argc - 1, sp + 16, frame, nullptr, nullptr);
}

// The call's argument count (bits 0-15) after the stack check.
bool readArgCount(uint32_t word, uint8_t* sp, VMFrame* frame, int* argc) {
  *argc = int(word & 0xFFFF);
  if (argumentsFit(sp, *argc, frame)) return true;
  VMError(frame, "call with %d arguments finds fewer on the stack", *argc);
  VM_EndCode(frame);
  return false;
}

int32_t readId(const uint8_t* operand) {
  int32_t id;
  std::memcpy(&id, operand, 4);
  return id;
}

uint8_t* callById(int32_t id, int argc, uint8_t* sp, VMFrame* frame, bool prepared) {
  if (id >= 0 && id < FUNCTION_SCRIPT_BASE) return vmcalls::CallBuiltin(id, argc, sp, frame, prepared);
  if (id == FUNCTION_SCRIPT_EXECUTE) return callScriptExecute(argc, sp, frame);
  if (id >= FUNCTION_SCRIPT_BASE && id < FUNCTION_EXTENSION_BASE) {
    return VM_CallScript(Script_Get(id - FUNCTION_SCRIPT_BASE), argc, sp, frame, nullptr, nullptr);
  }
  if (id >= FUNCTION_EXTENSION_BASE) return callExtension(id - FUNCTION_EXTENSION_BASE, argc, sp, frame);
  VMError(frame, "call to non-existent function (id %d)", id);
  return failCall(sp, argc, frame);
}

uint8_t* doCall(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame) {
  const int type = int((word >> 16) & 0xF);
  if (type == kTypeVariable) {
    if (g_VMCallFunctionObject != nullptr) return g_VMCallFunctionObject(word, sp, frame);
    VMError(frame, "DoCall :: calls of function objects need script-object mode");
    VM_EndCode(frame);
    return sp;
  }
  if (type != kTypeInt || operand == nullptr) {
    VMError(frame, "DoCall :: Execution Engine type error");
    VM_EndCode(frame);
    return sp;
  }
  int argc;
  if (!readArgCount(word, sp, frame, &argc)) return sp;
  return callById(readId(operand), argc, sp, frame, false);
}

uint8_t* fastCallBuiltin(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame) {
  int argc;
  if (!readArgCount(word, sp, frame, &argc)) return sp;
  return vmcalls::CallBuiltin(readId(operand), argc, sp, frame, true);
}

uint8_t* fastCallScript(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame) {
  int argc;
  if (!readArgCount(word, sp, frame, &argc)) return sp;
  return VM_CallScript(Script_Get(readId(operand) - FUNCTION_SCRIPT_BASE), argc, sp, frame, nullptr, nullptr);
}

// Bytes of the value a ret of type t hands back.
uint32_t returnSize(uint32_t type) {
  switch (type) {
    case 0:
    case 3:
      return 8;
    case 5:
      return 16;
    case 1:
    case 2:
    case 4:
    case 6:
      return 4;
    default:
      return 0;
  }
}

uint8_t* doRet(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  if (frame->callDepth <= 0) {
    VM_EndCode(frame);  // the value stays on top for the entry's result
    return sp;
  }
  const uint32_t type = (word >> 16) & 0xFF;
  if (type == kTypeVariable && sp + 16 <= frame->callFrame) return returnValue(sp, frame);
  uint32_t size = returnSize(type);
  if (type == kTypeImmediate) {
    sp -= 16;
    RValue undefined;
    RValue_SetUndefined(&undefined);
    std::memcpy(sp, static_cast<const void*>(&undefined), sizeof undefined);
    size = 16;
  }
  // A value the callee's stack does not hold (damaged bytecode) is none.
  if (sp + size > frame->callFrame) size = 0;
  uint8_t value[16] = {};
  std::memcpy(value, sp, size);
  uint8_t* slot = closeCall(frame) - 16;
  // The slot is a whole value whatever the width: the rest reads as zero
  // rather than as the released argument that was there.
  std::memset(slot, 0, 16);
  std::memcpy(slot, value, size);
  return slot;
}

uint8_t* doExit(uint32_t, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  if (frame->callDepth <= 0) {
    VM_EndCode(frame);
    return sp;
  }
  sp = VM_EndOfCode(sp, frame) - 16;
  writeZero(sp);
  return sp;
}

}  // namespace

uint8_t* VM_EndOfCode(uint8_t* sp, VMFrame* frame) {
  VM_CompleteCalls(frame);
  if (frame->callDepth <= 0 || frame->callFrame == nullptr) return sp;
  return closeCall(frame);
}

namespace {
[[gnu::always_inline]] inline uint8_t* callScript(CScript* script, int argc, uint8_t* sp, VMFrame* frame,
                                                  QBObjectBase* locals, bool withoutLocals) {
  if (script == nullptr) {
    VMError(frame, "call to non-existent script\n");
    return failCall(sp, argc, frame);
  }
  CCode* code = script->m_code;
  if (!hasBytecode(code)) {
    // Like every other call: the arguments go and the result takes the
    // place of the last one.
    releaseArgs(sp, argc);
    uint8_t* slot = resultSlot(sp, argc);
    writeZero(slot);
    return slot;
  }
  if (VM_TraceScripts && g_OutputConsole != nullptr) g_OutputConsole->Output("script call = %s\n", script->m_name);
  uint8_t* room = VM_EnsureStackRoom(sp, frame, VM_CallRoom(code->m_code));
  // The stack cannot grow (the overflow was reported): the call fails.
  if (room == nullptr) return failCall(sp, argc, frame);
  sp = room;

  // Arguments of mixed-width stacks may sit 4 bytes off; the callee reads
  // them as values, so they move down to an aligned address.
  const int32_t shift = int32_t(reinterpret_cast<uintptr_t>(sp) % kAlign);
  if (shift != 0) std::memmove(sp - shift, sp, size_t(argc) * 16);
  return enterCode(code, code->m_code, argc, sp - shift, shift, frame, locals, -1, frame->pc,
                   vmcalls::checkedNext(frame), nullptr, withoutLocals);
}

}  // namespace

uint8_t* VM_CallScript(CScript* script, int argc, uint8_t* sp, VMFrame* frame, QBObjectBase* locals,
                       QBObjectBase* bound) {
  (void)bound;  // script-object mode binds it into local slot 0 (object runtime)
  return callScript(script, argc, sp, frame, locals, false);
}

uint8_t* VM_CallScriptWithoutLocals(CScript* script, int argc, uint8_t* sp, VMFrame* frame) {
  return callScript(script, argc, sp, frame, nullptr, true);
}

// One pass from the innermost header outwards: each pending header takes
// the frame's self and other (its caller's, see VM_CALL_PENDING), no try
// records, and its caller's entry, arguments, argument count and
// localsGiven: those of the pending call below it (its callee entry, the
// arguments above it and their count, and 1), or for the outermost pending
// header the frame's own and VM_Args and VM_ArgCount. The frame then takes
// the innermost call's entry, buffer, depth, localsGiven and arguments.
void VM_CompletePendingCalls(VMFrame* frame) {
  uint8_t* at = frame->callFrame;
  if (at == nullptr || !VM_CallPending(at)) return;
  const CCode* const innermost = reinterpret_cast<VMCallFrame*>(at)->callerEntry;
  const int32_t innermostArgCount = reinterpret_cast<VMCallFrame*>(at)->callerLocalsGiven;
  RValue* const innermostArgs = reinterpret_cast<RValue*>(at + sizeof(VMCallFrame));
  int32_t pending = 0;
  while (at != nullptr && VM_CallPending(at)) {
    auto* h = reinterpret_cast<VMCallFrame*>(at);
    uint8_t* const below = h->callerHeader;
    const auto* const b = reinterpret_cast<VMCallFrame*>(below);
    const bool belowPending = below != nullptr && VM_CallPending(below);
    const VMInstr* next;
    std::memcpy(&next, at + offsetof(VMCallFrame, callerSelf), sizeof next);
    h->callerNextPlusOne = int32_t(next - static_cast<const VMInstr*>(h->pendingInstrs)) + 1;
    h->callerHeaderDistance = -1;
    h->callerArgsDistance = -1;
    h->reserved = 0;
    h->callerSelf = frame->self;
    h->callerOther = frame->other;
    h->callerEntry = belowPending ? b->callerEntry : frame->entry;
    h->callerArgs = belowPending ? reinterpret_cast<RValue*>(below + sizeof(VMCallFrame)) : VM_Args;
    h->callerArgCount = belowPending ? b->callerLocalsGiven : VM_ArgCount;
    h->tryRecords = nullptr;
    h->callerLocalsGiven = belowPending ? 1 : frame->localsGiven;
    h->callerReserved = 0;
    ++pending;
    at = below;
  }
  VM_Args = innermostArgs;
  VM_ArgCount = innermostArgCount;
  frame->entry = innermost;
  frame->callDepth += pending;
  frame->localsGiven = 1;
  vmcalls::usePreparedBuffer(frame, innermost->m_code);
}

uint8_t* vmcalls::EnterCodeOutOfLine(CCode* code, VMBuffer* buffer, int argc, uint8_t* sp, VMFrame* frame,
                                      int32_t startIndex, const VMInstr* ip, const VMInstr* instrs) {
  VM_CompleteCalls(frame);
  frame->currentOffset = int32_t(ip->offset);
  return enterCode(code, buffer, argc, sp, 0, frame, nullptr, startIndex, int32_t(ip[1].offset),
                   int32_t(ip - instrs) + 1);
}

uint8_t* vmcalls::ReturnValueOutOfLine(uint8_t* sp, VMFrame* frame) {
  VM_CompleteCalls(frame);
  return returnValue(sp, frame);
}

uint8_t* VM_EnterScriptDirect(int32_t id, int argc, uint8_t* sp, VMFrame* frame) {
  return vmcalls::EnterScriptDirect(id, argc, sp, frame, frame->pc, vmcalls::checkedNext(frame));
}

uint8_t* VM_ReturnValueDirect(uint8_t* sp, VMFrame* frame) { return vmcalls::ReturnValueDirect(sp, frame); }

const VMHandler VM_RetHandler = doRet;

RValue* VM_ArgumentForWrite(int index) {
  if (VM_Args == nullptr || index < 0 || index >= VM_ArgCount) return nullptr;
  return VM_Args + index;
}

void VM_InstallCallHandlers() {
  VM_Handlers[25] = doCall;
  VM_Handlers[26] = VM_PushEnv;
  VM_Handlers[27] = VM_PopEnv;
  VM_Handlers[28] = doRet;
  VM_Handlers[29] = doExit;
  VM_FastHandlers.callBuiltin = fastCallBuiltin;
  VM_FastHandlers.callScript = fastCallScript;
  VM_FastHandlers.doCall = doCall;
}
