// The loop's direct entry of a call.v whose callee the script object runtime
// gave (g_VMFunctionObjectCallee): the call frame VM_CallScript would write,
// written from the loop with the caller's position it holds. Private to
// interpreter.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vm/vm_calls.h"
#include "vm/vm_calls_frame.h"

namespace vmcalls {

// Whether the this of the call.v at sp (the function value, then this) is
// an object value: VM_CallNumberMethodInto takes only a number this.
inline bool ObjectThis(const uint8_t* sp) {
  uint32_t kind;
  std::memcpy(&kind, sp + 16 + offsetof(RValue, kind), 4);
  return (kind & KIND_MASK) == VALUE_OBJECT;
}

// Enters callee's code for the call.v at *sp (the function value, then
// this, then argc arguments) when VM_CallScript, given the arguments at
// *sp + 32 and callee's locals (none at all when null), would enter it
// without growing the stack, moving the arguments, writing a trace line or
// telling the profiler: the code has bytecode, prepared, starting at an
// instruction; the arguments lie on the current call's stack, aligned,
// with the callee's room below them. Then *sp is the callee's empty stack,
// the frame's self is callee.self and `to` is filled (kSwitched);
// otherwise kNone, with nothing changed. callerPc and callerNext: the
// caller's position (enterCode).
[[gnu::always_inline]] inline DirectResult EnterFunctionDirect(const VMFunctionCallee& callee, int argc, uint8_t** sp,
                                                               VMFrame* frame, int32_t callerPc, int32_t callerNext,
                                                               DirectSwitch* to) {
  CCode* const code = callee.code;
  if (!hasBytecode(code) || g_ProfilerActive || VM_TraceScripts) return DirectResult::kNone;
  VMBuffer* const buffer = code->m_code;
  // VM_CallScript seeks the entry's start offset; the buffer's start index
  // is the instruction there when the two offsets agree.
  const int32_t index = buffer->m_startIndex;
  if (!buffer->Prepared() || index < 0 || buffer->m_startOffset != code->m_startOffset) return DirectResult::kNone;
  uint8_t* const args = *sp + 32;
  if (!argumentsFit(args, argc, frame) || reinterpret_cast<uintptr_t>(args) % kAlign != 0) return DirectResult::kNone;
  // VM_EnsureStackRoom's test with VM_CallRoom's bytes.
  const int64_t room = args - (frame->stackBlock + VM_STACK_GUARD + VM_STACK_ROOM);
  if (int64_t(sizeof(VMCallFrame)) + buffer->m_maxDepth + 64 > room) return DirectResult::kNone;
  *sp = enterCode(code, buffer, argc, args, 0, frame, callee.locals, index, callerPc, callerNext, to,
                  callee.locals == nullptr);
  to->next = to->instrs + index;
  frame->self = reinterpret_cast<CInstance*>(callee.self);
  return DirectResult::kSwitched;
}

}  // namespace vmcalls
