// The script call's frame switch: the call frame header written below the
// arguments on entry and read back on return, with the pieces the call
// code and the instruction loop share. Inline so that the loop's direct
// call and return forms compile into the loop itself. Private to
// vm_calls*.cpp and interpreter.cpp.
#pragma once
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/function_table.h"
#include "vm/interpreter.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/scripts.h"

namespace vmcalls {

// Arguments on the value stack are 16-byte values aligned to this.
constexpr size_t kAlign = alignof(RValue);

// What a direct call or return switched the frame to, as the loop keeps it
// between instructions: the loop goes on from these instead of reading
// back the fields just stored in the frame, which would put a chain of
// store-to-load round trips before the callee's first argument read. The
// frame holds the same values.
struct DirectSwitch {
  const VMInstr* instrs;
  const VMInstr* next;    // the next instruction, one of instrs
  QBObjectBase* locals;
  RValue* args;
  int32_t argCount;       // 0 when args is null, as the loop keeps it
};


// Whether the value at `at` holds something to release (a string, an
// array, an owned pointer); the kind word is all it reads.
inline bool holdsSomething(const uint8_t* at) {
  uint32_t kind;
  std::memcpy(&kind, at + offsetof(RValue, kind), 4);
  return (kind & KIND_MASK) - VALUE_STRING <= uint32_t(VALUE_PTR - VALUE_STRING);
}

// Releases each of the argc values at args that holds something: most
// arguments are numbers, and the kind word is all they need read (a number
// is passed over on one test of it, before the range test of what holds
// something). A string
// needs only its record pointer: read alone, it is taken from the store
// that pushed it, where a whole-value copy read back field by field waits
// for the push's stores to reach the cache. The built-in calls use this
// loop, whose arguments are often texts.
inline void releaseArgs(uint8_t* args, int argc) {
  for (int i = 0; i < argc; ++i) {
    uint32_t kind;
    std::memcpy(&kind, args + 16 * i + offsetof(RValue, kind), 4);
    if ((kind & KIND_MASK) == VALUE_REAL) [[likely]] continue;
    if (!holdsSomething(args + 16 * i)) continue;
    if ((kind & KIND_MASK) == VALUE_STRING) {
      RefString* record;
      std::memcpy(&record, args + 16 * i + offsetof(RValue, pRefString), sizeof record);
      // A text another holder shares (a local's, a constant's) loses one
      // count here; the last reference, or a count another thread changed
      // meanwhile, takes RefString_Release.
      if (record != nullptr) {
        int32_t count = __atomic_load_n(&record->m_refCount, __ATOMIC_ACQUIRE);
        if (count > 1 && __atomic_compare_exchange_n(&record->m_refCount, &count, count - 1, false,
                                                     __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
          continue;
        }
      }
      RefString_Release(record);
      continue;
    }
    RValue v;
    std::memcpy(static_cast<void*>(&v), args + 16 * i, sizeof v);
    RValue_Free(&v);
  }
}

[[gnu::noinline]] inline void releaseArgsFrom(uint8_t* args, int argc) { releaseArgs(args, argc); }

// A script's arguments at its return: mostly numbers, so a scan without
// calls finds whether there is anything to release, and the common return
// keeps the registers a release loop with a call in it would save and
// restore.
inline void releaseScriptArgs(uint8_t* args, int argc) {
  uint8_t* const end = args + 16 * int64_t(argc);
  for (uint8_t* at = args; at < end; at += 16) {
    if (holdsSomething(at)) [[unlikely]] {
      releaseArgsFrom(at, int((end - at) / 16));
      return;
    }
  }
}


// With-block records (vm_calls_with.cpp): 8-byte words on the value stack,
// the first on top; a list record starts with this mark, then the cursor.
constexpr size_t kWithWord = 8;
constexpr uint64_t kWithListMark = ~uint64_t(0);

// popenv, other than its leave form, when another instance follows: the
// next entry below a list record's cursor, or a pair record's next
// instance, becomes self. Returns the record's new top (a pair shrinks to
// the single form), or null when the block ends here (a single record, or a
// list at its sentinel), and then nothing has changed.
inline uint8_t* nextWithInstance(uint8_t* sp, VMFrame* frame) {
  uint64_t first;
  std::memcpy(&first, sp, kWithWord);
  if (first == kWithListMark) {
    CInstance** cursor;
    std::memcpy(&cursor, sp + kWithWord, sizeof cursor);
    CInstance* next = cursor[-1];
    if (next == nullptr) return nullptr;
    --cursor;
    std::memcpy(sp + kWithWord, &cursor, sizeof cursor);
    frame->self = next;
    return sp;
  }
  if (first == 0) return nullptr;
  frame->self = reinterpret_cast<CInstance*>(uintptr_t(first));
  return sp + kWithWord;
}


// A call whose arguments are not on the current call's stack comes from
// damaged bytecode.
inline bool argumentsFit(uint8_t* sp, int argc, VMFrame* frame) {
  return frame->callFrame == nullptr || sp + 16 * int64_t(argc) <= frame->callFrame;
}


// Points the frame at the instruction at byte offset pc of its code (the
// end when pc is not the start of an instruction).
inline void seek(VMFrame* frame, int32_t pc) {
  const int32_t size = frame->buffer != nullptr ? frame->buffer->m_size : 0;
  int32_t index = -1;
  if (pc >= 0 && pc <= size && pc % 4 == 0) index = VM_FrameOffsetToIndex(frame)[pc / 4];
  if (index < 0 || index >= frame->buffer->m_instrCount) {
    VM_EndCode(frame);
    return;
  }
  frame->pc = pc;
  frame->nextIndex = index;
}


// Switches the frame to a prepared buffer and the copies of its fields the
// loop reads.
inline void usePreparedBuffer(VMFrame* frame, VMBuffer* buffer) {
  frame->buffer = buffer;
  frame->codeLength = buffer->m_endOffset;
  frame->instrs = buffer->m_instrs;
}
// The same with the buffer's fields read already (before stores the
// compiler cannot tell apart from them).
inline void usePreparedBuffer(VMFrame* frame, VMBuffer* buffer, const VMInstr* instrs, int32_t endOffset) {
  frame->buffer = buffer;
  frame->codeLength = endOffset;
  frame->instrs = instrs;
}

inline bool hasBytecode(const CCode* code) {
  return code != nullptr && code->m_code != nullptr && code->m_code->m_size > 0 && code->m_code->m_code != nullptr;
}


[[gnu::always_inline]] inline void profilerPush(int kind, int id) {
  if (g_ProfilerActive && g_CodeProfiler.push != nullptr) g_CodeProfiler.push(kind, id);
}
inline void profilerPop() {
  if (g_ProfilerActive && g_CodeProfiler.pop != nullptr) g_CodeProfiler.pop();
}

// Closes the innermost nested script call: restores the caller from the
// call frame header, releases the callee's locals (when the call made them)
// and arguments. Returns the address just above the callee's arguments.
// When `to` is given it receives the caller's state (DirectSwitch).
[[gnu::always_inline]] inline uint8_t* closeCall(VMFrame* frame, DirectSwitch* to = nullptr) {
  --frame->callDepth;
  profilerPop();
  // Read field by field where VM_CallScript wrote them: a whole-header
  // copy would read a call made just before in wider pieces than it was
  // written. Nothing below writes to the stack block before the header's
  // last use.
  const VMCallFrame& h = *reinterpret_cast<const VMCallFrame*>(frame->callFrame);
  frame->self = h.callerSelf;
  frame->other = h.callerOther;
  const CCode* const callerEntry = h.callerEntry;
  frame->entry = callerEntry;
  frame->callFrame = h.callerHeader;
  // In script-object mode the collector would first forget the object; it
  // keeps no remembered sets yet.
  if (frame->localsGiven == 0 && frame->locals != nullptr && (frame->locals->m_flags & OBJECT_FLAG_CAPTURED) == 0) {
    ObjectBase_Free(frame->locals);
  }
  QBObjectBase* const callerLocals = h.callerLocals;
  frame->locals = callerLocals;
  frame->localsGiven = h.callerLocalsGiven;
  VMBuffer* const callerBuffer = callerEntry != nullptr ? callerEntry->m_code : nullptr;
  if (to != nullptr) to->instrs = nullptr;
  if (callerBuffer != nullptr) {
    // The caller's code ran before the call: it is prepared.
    usePreparedBuffer(frame, callerBuffer);
    // The index the call recorded when it was checked against the caller's
    // position there (a buffer's instructions never change once prepared),
    // else looked up; so is the end entry's, which ends the code.
    const int32_t next = h.callerNextPlusOne - 1;
    const VMInstr* const instrs = callerBuffer->m_instrs;
    if (uint32_t(next) < uint32_t(callerBuffer->m_instrCount)) [[likely]] {
      frame->pc = h.callerPc;
      frame->nextIndex = next;
      if (to != nullptr) {
        to->instrs = instrs;
        to->next = instrs + next;
        to->locals = callerLocals;
      }
    } else {
      seek(frame, h.callerPc);
    }
  } else {
    frame->pc = frame->codeLength;
  }
  if (h.tryRecords != nullptr && g_VMFreeTryRecord != nullptr) g_VMFreeTryRecord(h.tryRecords);

  uint8_t* args = reinterpret_cast<uint8_t*>(VM_Args);
  const int argc = VM_ArgCount;
  releaseScriptArgs(args, argc);
  RValue* const callerArgs = h.callerArgs;
  const int32_t callerArgCount = h.callerArgCount;
  uint8_t* const above = args + 16 * argc + h.reserved;
  VM_Args = callerArgs;
  VM_ArgCount = callerArgCount;
  if (to != nullptr) {
    to->args = callerArgs;
    to->argCount = callerArgs != nullptr ? callerArgCount : 0;
  }
  return above;
}


// ret.v of a nested call whose value lies on the callee's stack: the whole
// value moves to the result slot.
// The value moves as two 8-byte halves: the operators write a number that
// way (payload, then flags and kind), and a 16-byte read of two such stores
// just made would wait for both to reach the cache.
[[gnu::always_inline]] inline uint8_t* returnValue(uint8_t* sp, VMFrame* frame, DirectSwitch* to = nullptr) {
  uint64_t payload, tag;
  std::memcpy(&payload, sp, 8);
  std::memcpy(&tag, sp + 8, 8);
  asm("" : "+r"(payload), "+r"(tag));  // kept as two reads, not merged into one
  uint8_t* slot = closeCall(frame, to) - 16;
  std::memcpy(slot, &payload, 8);
  std::memcpy(slot + 8, &tag, 8);
  return slot;
}


// The frame's next instruction index when it is the index of the
// instruction at its pc in the running code's buffer, else -1. Every loop
// but the debugger's keeps the two together; the return trusts what the
// call checked here (a buffer's instructions never change once prepared).
inline int32_t checkedNext(const VMFrame* frame) {
  const VMBuffer* const buffer = frame->entry != nullptr ? frame->entry->m_code : nullptr;
  const int32_t next = frame->nextIndex;
  if (buffer == nullptr || !buffer->Prepared() || uint32_t(next) >= uint32_t(buffer->m_instrCount)) return -1;
  return buffer->m_instrs[next].offset == uint32_t(frame->pc) ? next : -1;
}


// Writes the call frame header below the aligned arguments at args and
// switches the frame to the callee's code and its buffer (code->m_code,
// which the caller has at hand; prepared: VM_CallRoom or the start index
// saw to it): at instruction startIndex, or (-1) at the code's
// start offset looked up. The caller's position is callerPc and its next
// instruction index callerNext, which must be the index of the
// instruction at callerPc in the caller's buffer, or -1 (the return then
// looks the position up): the loop's direct call hands over its own, which
// agree, without storing them in the frame, where the callee's replace
// them; the handler path passes the frame's through checkedNext.
// locals, when given, is the callee's locals object; withoutLocals runs the
// callee with none (its caller knows the code cannot reach one). Returns
// the callee's empty stack; `to`, when given, receives the callee's state
// (DirectSwitch) but for its next instruction, and the frame's pc and
// nextIndex are then left to the prepared loop, which goes on from `to`
// (startIndex must be an instruction's index).
// kPlain: the caller has seen that the profiler is off and that the callee
// runs without a locals object (plainEntry), so the entry makes no call.
template <bool kPlain = false>
[[gnu::always_inline]] inline uint8_t* enterCode(CCode* code, VMBuffer* buffer, int argc, uint8_t* args, int32_t shift,
                                                 VMFrame* frame, QBObjectBase* locals, int32_t startIndex,
                                                 int32_t callerPc, int32_t callerNext,
                                                 DirectSwitch* to = nullptr, bool withoutLocals = false) {
  // The entry's fields are read once, before the stores below (which the
  // compiler cannot tell apart from them).
  const int32_t startOffset = int32_t(code->m_startOffset);
  // 0: no locals object, 1: the given one, 2: a new one.
  const int localsKind = kPlain || withoutLocals || (code->m_flags & CODE_FLAG_NO_LOCALS) ||
                                 (locals == nullptr && !VM_CodeNeedsLocals(buffer))
                             ? 0
                             : locals != nullptr ? 1 : 2;
  // Written in place, field by field: a whole-header copy from a local
  // would read back the fields just stored in wider pieces than they were
  // written, which stalls on every call. The block keeps the header 8-byte
  // aligned (the arguments are).
  static_assert(sizeof(VMCallFrame) % alignof(VMCallFrame) == 0 && alignof(VMCallFrame) <= kAlign);
  auto* header = reinterpret_cast<VMCallFrame*>(args - sizeof(VMCallFrame));
  VMCallFrame& h = *header;
  // callerPc and the frame's reserved word, always 0 (only a call's own
  // header carries a shift, `reserved`), in one store.
  static_assert(offsetof(VMCallFrame, callerReserved) == offsetof(VMCallFrame, callerPc) + 4);
  const uint64_t pcAndReserved = uint32_t(callerPc);
  std::memcpy(reinterpret_cast<uint8_t*>(header) + offsetof(VMCallFrame, callerPc), &pcAndReserved, 8);
  h.callerArgCount = VM_ArgCount;
  uint8_t* const callerHeader = frame->callFrame;
  h.callerHeader = callerHeader;
  h.callerHeaderDistance = -1;
  h.callerSelf = frame->self;
  h.callerOther = frame->other;
  h.callerEntry = frame->entry;
  h.tryRecords = nullptr;
  h.callerLocalsGiven = frame->localsGiven;
  h.callerNextPlusOne = callerNext + 1;
  h.callerLocals = frame->locals;
  h.reserved = shift;
  // Null for none or outside the block (the return then leaves VM_Args
  // null): one unsigned comparison covers null and both ends. The loop's
  // plain call skips the test: inside the loop VM_Args is null or the
  // running call's arguments, which lie in the frame's block (VM_ExecuteCode
  // copies an entry's there, every call's lie on its stack, and a move of
  // the block moves them).
  RValue* const callerArgs = VM_Args;
  const uintptr_t argsAboveBlock = reinterpret_cast<uintptr_t>(callerArgs) - uintptr_t(frame->stackBlock);
  const bool argsInBlock = kPlain || argsAboveBlock <= uintptr_t(frame->stackSize);
  h.callerArgs = argsInBlock ? callerArgs : nullptr;
  h.callerArgsDistance = -1;

  usePreparedBuffer(frame, buffer);
  frame->entry = code;
  frame->callFrame = reinterpret_cast<uint8_t*>(header);
  if (to != nullptr) {
    // The prepared loop goes on at startIndex from `to` and stores its
    // position into the frame before anything outside it runs.
    assert(startIndex >= 0);
  } else if (startIndex >= 0) {
    frame->pc = startOffset;
    frame->nextIndex = startIndex;
  } else {
    seek(frame, startOffset);
  }
  VM_ArgCount = argc;
  VM_Args = reinterpret_cast<RValue*>(args);
  QBObjectBase* calleeLocals;
  if (localsKind == 0) {
    calleeLocals = nullptr;
    frame->localsGiven = 1;
  } else if (localsKind == 1) {
    calleeLocals = locals;
    frame->localsGiven = 1;
  } else {
    calleeLocals = Locals_Create(int32_t(code->m_localsCount));
    frame->localsGiven = 0;
  }
  frame->locals = calleeLocals;
  ++frame->callDepth;
  if (!kPlain) profilerPush(1, code->m_index);
  if (to != nullptr) {
    to->instrs = buffer->m_instrs;
    to->locals = calleeLocals;
    to->args = reinterpret_cast<RValue*>(args);
    to->argCount = argc;
  }
  return reinterpret_cast<uint8_t*>(header);
}

// The prepared loop's plain call (plainEntry holds): enterCode<true>'s
// switch with the header left pending (VM_CALL_PENDING), which writes only
// what the loop's pending return and the completion need. The caller's
// locals are the frame's (kept current while headers are pending), its
// instructions, arguments and argument count as the loop holds them
// (DirectSwitch) callerInstrs, callerArgs and callerArgCount, its position
// callerPc and callerNext (the instruction after the call). Only proven code
// is entered so (directCallee), which never reads below its empty stack:
// the two -1 words are left to the completion. Fills `to` but for its next
// instruction and returns the callee's empty stack.
[[gnu::always_inline]] inline uint8_t* enterPending(CCode* code, VMBuffer* buffer, int argc, uint8_t* args,
                                                    VMFrame* frame, const VMInstr* callerInstrs,
                                                    const RValue* callerArgs, int32_t callerArgCount,
                                                    int32_t callerPc, const VMInstr* callerNext, DirectSwitch* to) {
  auto* header = reinterpret_cast<VMCallFrame*>(args - sizeof(VMCallFrame));
  uint8_t* const at = reinterpret_cast<uint8_t*>(header);
  // The position and the mark in one store.
  static_assert(offsetof(VMCallFrame, callerReserved) == offsetof(VMCallFrame, callerPc) + 4);
  const uint64_t pcAndMark = uint32_t(callerPc) | uint64_t(uint32_t(VM_CALL_PENDING)) << 32;
  std::memcpy(at + offsetof(VMCallFrame, callerPc), &pcAndMark, 8);
  header->callerArgCount = callerArgCount;
  header->callerLocalsGiven = argc;  // the callee's count until the header is completed
  std::memcpy(at + offsetof(VMCallFrame, callerSelf), &callerNext, sizeof callerNext);  // likewise
  header->callerHeader = frame->callFrame;
  header->callerEntry = code;  // the callee's until the header is completed
  header->pendingInstrs = callerInstrs;
  header->callerLocals = frame->locals;
  header->callerArgs = const_cast<RValue*>(callerArgs);
  frame->callFrame = at;
  frame->locals = nullptr;
  to->instrs = buffer->m_instrs;
  to->locals = nullptr;
  to->args = reinterpret_cast<RValue*>(args);
  to->argCount = argc;
  return at;
}

// Whether a call of a script without a given locals object may enter it
// through enterCode<true>: the profiler is off (its push is a call) and the
// callee runs without a locals object, told by plain loads (the
// NO_LOCALS flag, or code that never touches its locals outside
// script-object mode with no debugger installed). Any other call takes the
// whole decision, VM_CodeNeedsLocals with its debugger question included.
inline bool plainEntry(const CCode* code, const VMBuffer* buffer) {
  if (g_ProfilerActive) return false;
  if (!buffer->m_touchesLocals && !g_ScriptObjectMode && g_VMDebugger.connected == nullptr) return true;
  return (code->m_flags & CODE_FLAG_NO_LOCALS) != 0;
}

// enterCode for the loop's direct call's other cases, out of line, for the
// call at ip of the running code's instructions `instrs` (the frame's
// current offset becomes its offset): the callee's locals object or the
// profiler's push are calls, and the values they would keep alive cost the
// common call spills.
uint8_t* EnterCodeOutOfLine(CCode* code, VMBuffer* buffer, int argc, uint8_t* sp, VMFrame* frame, int32_t startIndex,
                            const VMInstr* ip, const VMInstr* instrs);

// What a direct form of the loop did: nothing (the handler takes the
// instruction; nothing has changed), switched the frame with `to` filled,
// or switched it in a way that leaves the frame to be read again. Each
// outcome is a constant where it is returned, so the loop's branch on it
// folds into the path that produced it.
enum class DirectResult : uint8_t { kNone, kSwitched, kReload };

// The checks of a direct call.i of script `id` with argc arguments at sp:
// true, with the script's code entry and prepared buffer, when the call may
// enter it without the handler's work; false with nothing changed.
// kLoop: the prepared loop's call, which takes the caller's proof
// (VMBuffer::m_proven) for argumentsFit. With headers pending, frame->buffer
// is the innermost complete call's code, and the pending calls' code is
// proven: only proven code is entered here (m_directCallBytes).
template <bool kLoop = false>
[[gnu::always_inline]] inline bool directCallee(int32_t id, int argc, uint8_t* sp, VMFrame* frame, CCode** code,
                                                VMBuffer** buffer) {
  // The script's code entry and buffer from the table beside the scripts:
  // a missing script or code entry has a buffer whose room figure refuses
  // every call (ScriptCodeRef).
  const uint32_t script = uint32_t(id) - uint32_t(FUNCTION_SCRIPT_BASE);
  if (script >= uint32_t(g_ScriptCount)) return false;
  *code = g_ScriptCodes[script].code;
  VMBuffer* const b = g_ScriptCodes[script].buffer;
  *buffer = b;
  // Prepared code with bytecode whose start offset (the entry's, the same
  // as the buffer's) is an instruction of it, and room for the header and
  // the callee's depth without growing, in one compare: code not prepared
  // yet takes the handler, which prepares it.
  if (sp - frame->stackBlock < b->m_directCallBytes || VM_TraceScripts) return false;
  if (!(kLoop && frame->buffer->m_proven) && !argumentsFit(sp, argc, frame)) return false;
  // Aligned arguments.
  return reinterpret_cast<uintptr_t>(sp) % kAlign == 0;
}

// The direct form of a call.i of a script in the common case (vm_calls.h):
// the callee's empty stack, or null when it is not the common case
// (nothing has changed then, and the handler takes the instruction).
// callerPc and callerNext: the caller's position (enterCode).
inline uint8_t* EnterScriptDirect(int32_t id, int argc, uint8_t* sp, VMFrame* frame, int32_t callerPc,
                                  int32_t callerNext) {
  CCode* code;
  VMBuffer* buffer;
  if (!directCallee(id, argc, sp, frame, &code, &buffer)) return nullptr;
  return enterCode(code, buffer, argc, sp, 0, frame, nullptr, buffer->m_startIndex, callerPc, callerNext);
}

// The same for the prepared loop, for the call instruction at ip of the
// running code's instructions callerInstrs, with the loop's arguments
// callerArgs and callerArgCount (DirectSwitch): *sp becomes the callee's
// empty stack unless the result is kNone; kSwitched fills `to`. The pc
// after the call is the next instruction's offset (decoded instructions
// follow each other, and the end entry's offset is where the last whole one
// ends). The call's offset becomes the frame's current offset only in the
// out-of-line entry: the plain entry runs nothing outside the loop, which
// stores the current offset again before anything outside it runs.
[[gnu::always_inline]] inline DirectResult EnterScriptDirect(int32_t id, int argc, uint8_t** sp, VMFrame* frame,
                                                             const VMInstr* ip, const VMInstr* callerInstrs,
                                                             const RValue* callerArgs, int32_t callerArgCount,
                                                             DirectSwitch* to) {
  CCode* code;
  VMBuffer* buffer;
  if (!directCallee<true>(id, argc, *sp, frame, &code, &buffer)) return DirectResult::kNone;
  const int32_t index = buffer->m_startIndex;
  if (plainEntry(code, buffer)) [[likely]] {
    *sp = enterPending(code, buffer, argc, *sp, frame, callerInstrs, callerArgs, callerArgCount,
                       int32_t(ip[1].offset), ip + 1, to);
    to->next = to->instrs + index;
    return DirectResult::kSwitched;
  }
  *sp = EnterCodeOutOfLine(code, buffer, argc, *sp, frame, index, ip, callerInstrs);
  return DirectResult::kReload;
}

// Whether none of the values from args to end holds anything to release.
// Script arguments are mostly numbers (kind 0): the or of their kind words
// tells that with one test; any other mix takes each value's own test.
inline bool nothingToRelease(const uint8_t* args, const uint8_t* end) {
  if (args >= end) return true;
  // The first value's kind starts the or: most script calls have one or
  // two arguments, so the loop below often runs once or not at all.
  uint32_t kinds;
  std::memcpy(&kinds, args + offsetof(RValue, kind), 4);
  for (const uint8_t* at = args + 16; at < end; at += 16) {
    uint32_t kind;
    std::memcpy(&kind, at + offsetof(RValue, kind), 4);
    kinds |= kind;
    // One value at a time: a call has few arguments, and a vector loop's
    // set-up would cost more than it saves.
    asm("" : "+r"(kinds));
  }
  static_assert(VALUE_REAL == 0);
  if ((kinds & KIND_MASK) == 0) [[likely]] return true;
  for (const uint8_t* at = args; at < end; at += 16) {
    if (holdsSomething(at)) return false;
  }
  return true;
}

// The value a direct return hands back, as two 8-byte halves: the one at
// sp (returnValue's reads), or with kNumber the number `number`, which the
// caller has also stored there.
template <bool kNumber>
[[gnu::always_inline]] inline void returnedHalves(const uint8_t* sp, double number, uint64_t* payload,
                                                  uint64_t* tag) {
  if constexpr (kNumber) {
    static_assert(VALUE_REAL == 0);
    std::memcpy(payload, &number, 8);
    *tag = 0;  // flags 0, kind number
  } else {
    std::memcpy(payload, sp, 8);
    std::memcpy(tag, sp + 8, 8);
    asm("" : "+r"(*payload), "+r"(*tag));  // kept as two reads, as in returnValue
  }
}

// ret.v of a nested call when the return makes no call: the profiler off,
// locals the call did not make, no try records, arguments that hold
// nothing to release and a caller position the call checked. Does what
// returnValue does then and fills `to`; null when a condition does not
// hold, with nothing changed. Its own copy of closeCall's restores: closeCall
// with these conditions made compile-time constants reads the header and the
// caller's buffer again after the frame's stores, 12 instructions more a call.
// For the prepared loop only, which goes on from `to`: the frame's pc and
// nextIndex are left as they are, since the loop keeps its position in its
// instruction pointer and stores it into the frame before anything outside
// the loop runs (the header keeps the caller's pc for the call stacks).
// The value is the one at sp, read as two 8-byte halves (returnValue's
// reads), or, kNumber, the number `number`, which the caller has also
// stored there.
template <bool kNumber = false>
[[gnu::always_inline]] inline uint8_t* plainReturnValue(uint8_t* sp, VMFrame* frame, DirectSwitch* to,
                                                        double number = 0) {
  const VMCallFrame& h = *reinterpret_cast<const VMCallFrame*>(frame->callFrame);
  if (g_ProfilerActive || frame->localsGiven == 0 || h.tryRecords != nullptr) return nullptr;
  const CCode* const callerEntry = h.callerEntry;
  VMBuffer* const callerBuffer = callerEntry != nullptr ? callerEntry->m_code : nullptr;
  if (callerBuffer == nullptr) return nullptr;
  const int32_t next = h.callerNextPlusOne - 1;
  if (uint32_t(next) >= uint32_t(callerBuffer->m_instrCount)) return nullptr;
  // The buffer's fields the frame takes, read before the stores below
  // (which the compiler cannot tell apart from them).
  const VMInstr* const callerInstrs = callerBuffer->m_instrs;
  const int32_t callerEnd = callerBuffer->m_endOffset;
  uint8_t* const args = reinterpret_cast<uint8_t*>(VM_Args);
  uint8_t* const end = args + 16 * int64_t(VM_ArgCount);
  if (!nothingToRelease(args, end)) return nullptr;
  uint64_t payload, tag;
  returnedHalves<kNumber>(sp, number, &payload, &tag);
  --frame->callDepth;
  frame->self = h.callerSelf;
  frame->other = h.callerOther;
  frame->entry = callerEntry;
  frame->callFrame = h.callerHeader;
  QBObjectBase* const callerLocals = h.callerLocals;
  frame->locals = callerLocals;
  frame->localsGiven = h.callerLocalsGiven;
  usePreparedBuffer(frame, callerBuffer, callerInstrs, callerEnd);
  RValue* const callerArgs = h.callerArgs;
  const int32_t callerArgCount = h.callerArgCount;
  uint8_t* const slot = end + h.reserved - 16;
  VM_Args = callerArgs;
  VM_ArgCount = callerArgCount;
  std::memcpy(slot, &payload, 8);
  std::memcpy(slot + 8, &tag, 8);
  *to = DirectSwitch{callerInstrs, callerInstrs + next, callerLocals, callerArgs,
                     callerArgs != nullptr ? callerArgCount : 0};
  return slot;
}

// ret.v of a call whose header is pending (the frame's header): what
// plainReturnValue does, for the fields the pending call switched. No
// profiler, locals object or try record can have come since the call
// (each comes from outside the loop, which completes the header first),
// and the caller's position is an instruction's index of its prepared
// buffer, so the only test left is the arguments' release. Null, with
// nothing changed, when they hold something to release.
template <bool kNumber>
[[gnu::always_inline]] inline uint8_t* pendingReturnValue(uint8_t* sp, VMFrame* frame, DirectSwitch* to,
                                                          double number) {
  const VMCallFrame& h = *reinterpret_cast<const VMCallFrame*>(frame->callFrame);
  // The arguments lie right above the header (reserved 0).
  uint8_t* const args = frame->callFrame + sizeof(VMCallFrame);
  uint8_t* const end = args + 16 * int64_t(h.callerLocalsGiven);  // the callee's count while pending
  if (!nothingToRelease(args, end)) return nullptr;
  uint64_t payload, tag;
  returnedHalves<kNumber>(sp, number, &payload, &tag);
  const auto* const callerInstrs = static_cast<const VMInstr*>(h.pendingInstrs);
  const VMInstr* next;
  std::memcpy(&next, reinterpret_cast<const uint8_t*>(&h) + offsetof(VMCallFrame, callerSelf), sizeof next);
  QBObjectBase* const callerLocals = h.callerLocals;
  RValue* const callerArgs = h.callerArgs;
  const int32_t callerArgCount = h.callerArgCount;
  frame->callFrame = h.callerHeader;
  frame->locals = callerLocals;
  uint8_t* const slot = end - 16;
  std::memcpy(slot, &payload, 8);
  std::memcpy(slot + 8, &tag, 8);
  *to = DirectSwitch{callerInstrs, next, callerLocals, callerArgs, callerArgCount};
  return slot;
}

// returnValue out of line, for the returns plainReturnValue leaves.
uint8_t* ReturnValueOutOfLine(uint8_t* sp, VMFrame* frame);

// Whether ret.v at sp returns from a nested call of this frame whose value
// lies on the callee's stack (a null callFrame fails the address test).
inline bool directReturn(uint8_t* sp, const VMFrame* frame) {
  return frame->callDepth > 0 && reinterpret_cast<uintptr_t>(sp + 16) <= reinterpret_cast<uintptr_t>(frame->callFrame);
}

// The direct form of ret.v of a nested call (vm_calls.h): the caller's
// stack with the value on it, or null when the handler takes it (nothing
// has changed then).
inline uint8_t* ReturnValueDirect(uint8_t* sp, VMFrame* frame) {
  return directReturn(sp, frame) ? returnValue(sp, frame) : nullptr;
}

// The same for the prepared loop: *sp becomes the caller's stack unless the
// result is kNone; kSwitched fills `to`, kReload (the return released
// something, which may end the code, or looked its position up) leaves the
// frame to be read again. With kNumber the value is `number`, which the loop
// has in a register and has stored at *sp as a number value with no flags:
// the short return takes it from there without reading it back, and any
// other return reads it from the stack. The offset of the ret at ip becomes
// the frame's current offset only before the out-of-line return, as in
// the loop's EnterScriptDirect.
template <bool kNumber = false>
[[gnu::always_inline]] inline DirectResult ReturnValueDirect(uint8_t** sp, VMFrame* frame, const VMInstr* ip,
                                                             DirectSwitch* to, double number = 0) {
  uint8_t* const header = frame->callFrame;
  // The address test first: a null header fails it.
  if (reinterpret_cast<uintptr_t>(*sp + 16) > reinterpret_cast<uintptr_t>(header)) return DirectResult::kNone;
  if (VM_CallPending(header)) [[likely]] {
    if (uint8_t* slot = pendingReturnValue<kNumber>(*sp, frame, to, number)) [[likely]] {
      *sp = slot;
      return DirectResult::kSwitched;
    }
  } else {
    if (frame->callDepth <= 0) return DirectResult::kNone;
    if (uint8_t* slot = plainReturnValue<kNumber>(*sp, frame, to, number)) [[likely]] {
      *sp = slot;
      return DirectResult::kSwitched;
    }
  }
  frame->currentOffset = int32_t(ip->offset);
  *sp = ReturnValueOutOfLine(*sp, frame);
  return DirectResult::kReload;
}

}  // namespace vmcalls
