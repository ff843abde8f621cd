// The instruction loop, the entry that runs one code entry, the value stack
// pool, and the handlers of constants, branches, popz and break.
#include "vm/interpreter.h"

#include <pthread.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "base/console.h"
#include "base/convert.h"
#include "base/hash_map.h"
#include "base/mem_alloc.h"
#include "base/timing.h"
#include "vm/builtin_variables.h"
#include "vm/code_execute.h"
#include "vm/error.h"
#include "vm/gc.h"
#include "vm/globals.h"
#include "vm/math_epsilon.h"
#include "vm/object_base.h"
#include "vm/variable_binding.h"
#include "vm/rvalue.h"
#include "vm/value_convert.h"
#include "vm/vm_calls.h"
#include "vm/vm_calls_builtin.h"
#include "vm/vm_calls_frame.h"
#include "vm/vm_calls_function.h"
#include "vm/vm_number_routine_call.h"
#include "vm/vm_ops.h"
#include "vm/variables.h"
#include "vm/variables_fast_read.h"
#include "vm/world_interface.h"

VMFrame* VM_CurrentFrame = nullptr;
int32_t VM_ArgCount = 0;
RValue* VM_Args = nullptr;
uint32_t VM_BranchCounter = 0;
VMPendingExceptionState VM_PendingException = {};
bool VM_TraceScripts = false;
int VM_IgnoreBadRefs = 0;
void (*g_VMPumpMessages)() = nullptr;
VMHandler g_VMPushVariable = nullptr;
VMDebuggerHooks g_VMDebugger = {};
void (*g_VMFreeTryRecord)(void*) = nullptr;

namespace {

constexpr int32_t kBlocksPerChunk = 31;
constexpr uint32_t kPumpEvery = 4096;
constexpr int32_t kArrayIndexLimit = 32000;
constexpr uint32_t kIdMask = 0x0FFFFFFFu;
// Variable operands: the flags above the id.
constexpr uint32_t kDesignatorInWordBit = 0x20000000u;
constexpr uint32_t kInstanceOffsetBit = 0x40000000u;
constexpr uint32_t kNoIndexBit = 0x80000000u;
// Built-in rows (the argumentN rows among them) lie below every user
// variable id, the only ids a global declaration can name.
static_assert(BUILTIN_VARIABLE_ID_LIMIT <= VARIABLE_ID_BASE);
// A variable operand's bit that clears the stored value's configurable flag.
constexpr uint32_t kNoConfigurableBit = 0x10000000u;
constexpr uint32_t kConfigurableFlag = 2;
// Native stack kept free below a new entry: built-ins and events between
// two entries need room of their own.
constexpr uintptr_t kNativeReserve = 256 * 1024;

// The message pump runs on every branch that brings VM_BranchCounter to a
// multiple of kPumpEvery: one counter for both (nothing else writes it).
static_assert((kPumpEvery & (kPumpEvery - 1)) == 0, "the pump period is a mask");
inline bool pumpDue(uint32_t branchCount) { return (branchCount & (kPumpEvery - 1)) == 0; }

// Stack block pool: chunks linked by their first word, free blocks linked by
// their first word. The newest chunk's blocks not yet handed out are carved
// from it in address order, from carveNext up to carveEnd, and count as free:
// a chunk's pages become resident only as its blocks are first used.
struct StackPool {
  uint8_t* chunks = nullptr;
  uint8_t* freeList = nullptr;
  uint8_t* carveNext = nullptr;
  uint8_t* carveEnd = nullptr;
  int32_t chunkCount = 0, used = 0, free = 0;
} s_pool;

struct StringTable {
  const uint8_t* image = nullptr;
  uint32_t imageSize = 0;
  const uint8_t* offsets = nullptr;
  uint32_t count = 0;
  // One text record per entry, made at the entry's first push and shared by
  // every later one, so a pushed constant costs a count increase instead of
  // two allocations and a copy. Sharing cannot be seen: nothing changes a
  // record's text in place. count entries, each null until first pushed.
  RefString** records = nullptr;
  // count when records exist, 0 without them: one compare bounds an index
  // into records.
  uint32_t recordCount = 0;
} s_strings;

uint32_t readU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A new chunk, only while no block is free. Nothing in it is written but its
// link: its blocks are filled as they are carved.
void poolGrow() {
  auto* chunk = static_cast<uint8_t*>(MemAlloc(VM_STACK_CHUNK, __FILE__, __LINE__, false));
  std::memcpy(chunk, &s_pool.chunks, sizeof(uint8_t*));
  s_pool.chunks = chunk;
  ++s_pool.chunkCount;
  const uintptr_t first = (reinterpret_cast<uintptr_t>(chunk) + 32776) & ~uintptr_t(VM_STACK_BLOCK - 1);
  s_pool.carveNext = reinterpret_cast<uint8_t*>(first);
  s_pool.carveEnd = s_pool.carveNext + uintptr_t(kBlocksPerChunk) * VM_STACK_BLOCK;
  s_pool.free += kBlocksPerChunk;
}

// The next never-used block of the newest chunk, written as the chunk filled
// with 0x78 and linked in address order held it: 0x78 throughout and a link
// to the block above (none from the chunk's last block).
uint8_t* poolCarve() {
  uint8_t* block = s_pool.carveNext;
  s_pool.carveNext += VM_STACK_BLOCK;
  if (s_pool.carveNext == s_pool.carveEnd) s_pool.carveNext = s_pool.carveEnd = nullptr;
  std::memset(block, 0x78, VM_STACK_BLOCK);
  std::memcpy(block, &s_pool.carveNext, sizeof(uint8_t*));
  return block;
}

uint8_t* poolTake() {
  uint8_t* block = s_pool.freeList;
  if (block != nullptr) {
    std::memcpy(&s_pool.freeList, block, sizeof(uint8_t*));
  } else {
    if (s_pool.carveNext == nullptr) poolGrow();
    block = poolCarve();
  }
  --s_pool.free;
  ++s_pool.used;
  return block;
}

bool poolOwns(const uint8_t* block) {
  for (uint8_t* chunk = s_pool.chunks; chunk != nullptr;) {
    if (block >= chunk + 8 && block < chunk + 1048584) return true;
    std::memcpy(&chunk, chunk, sizeof(uint8_t*));
  }
  return false;
}

// Gives a block back to the pool, or frees a grown one.
void releaseBlock(uint8_t* block) {
  if (!VM_StackPoolGiveBack(block)) MemFree(block);
}

// Ends the current code of a frame after an error the report returned from
// (a watch evaluation, or a game change pending): the loop stops.
void endCode(VMFrame* frame) {
  frame->pc = frame->codeLength;
  frame->nextIndex = frame->buffer != nullptr ? frame->buffer->m_instrCount : 0;
}

// The outermost frame whose whole code ends after an error the report
// returned from: every frame from the innermost out to it closes its open
// calls (their locals and arguments released) instead of going on in a
// caller, and hands no result back. No new entry runs meanwhile. Null while
// no code is ending.
VMFrame* s_endingTo = nullptr;

bool inChain(const VMFrame* frame) {
  for (const VMFrame* f = VM_CurrentFrame; f != nullptr; f = f->caller) {
    if (f == frame) return true;
  }
  return false;
}

// Ends the code of every frame from the innermost out to `to`. A frame whose
// loop has not started (not linked yet) only has its code ended.
void endFramesTo(VMFrame* to) {
  if (to == nullptr) return;
  if (!inChain(to)) {
    endCode(to);
    return;
  }
  for (VMFrame* f = VM_CurrentFrame; f != nullptr; f = f->caller) {
    endCode(f);
    if (f == to) break;
  }
  // A frame already ending is this one or lies further out.
  if (s_endingTo == nullptr) s_endingTo = to;
}

// The report returned while a game change is pending: all running code ends.
void endAllCode() {
  VMFrame* outermost = VM_CurrentFrame;
  while (outermost != nullptr && outermost->caller != nullptr) outermost = outermost->caller;
  if (outermost == nullptr) return;
  s_endingTo = nullptr;
  endFramesTo(outermost);
}

const char* opcodeName(uint32_t word) {
  switch ((word >> 24) & 0x1F) {
    case 0: return "push";
    case 1: return "push.l";
    case 2: return "push.g";
    case 3: return "push.b";
    case 5: return "pop";
    case 6: return "dup";
    case 7: return "conv";
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16:
    case 17: case 18: case 19: case 20: return "operator";
    case 21: return "set";
    case 25: return "call";
    case 26: return "pushenv";
    case 27: return "popenv";
    case 28: return "ret";
    case 29: return "exit";
    default: return "instruction";
  }
}

uint8_t* notBuilt(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  Error_Runtime("Unsupported %s instruction 0x%08X at offset %d in %s", opcodeName(word), word,
                frame->currentOffset, VM_FrameName(frame));
  endCode(frame);
  return sp;
}

// A string table entry as a new string record: the text after the entry's
// 32-bit length, null for an empty entry. False for an index out of range.
bool tableString(uint32_t index, RefString** out) {
  *out = nullptr;
  if (index >= s_strings.count) return false;
  const uint32_t at = readU32(s_strings.offsets + 4 * uint64_t(index));
  if (uint64_t(at) + 4 > s_strings.imageSize) return false;
  const uint32_t length = readU32(s_strings.image + at);
  if (length > 0 && uint64_t(at) + 4 + length < s_strings.imageSize) {
    // Exactly the recorded length: the text need not end in a NUL inside
    // the entry (nor inside the image).
    auto* text = static_cast<char*>(MemAlloc(length + 1, __FILE__, __LINE__, false));
    std::memcpy(text, s_strings.image + at + 4, length);
    text[length] = '\0';
    *out = RefString_Adopt(text);
  }
  return true;
}

uint8_t* pushString(uint8_t* sp, RefString* text) {
  sp -= sizeof(RefString*);
  std::memcpy(sp, &text, sizeof(RefString*));
  return sp;
}

uint8_t* pushConstant(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame) {
  switch ((word >> 16) & 0xF) {
    case 0:
    case 3:
      sp -= 8;
      std::memcpy(sp, operand, 8);
      return sp;
    case 1:
    case 2:
    case 4:
      sp -= 4;
      std::memcpy(sp, operand, 4);
      return sp;
    case 15: {
      int32_t v = int16_t(word & 0xFFFF);
      sp -= 4;
      std::memcpy(sp, &v, 4);
      return sp;
    }
    case 5:
      if (g_VMPushVariable == nullptr) return notBuilt(word, sp, operand, frame);
      return g_VMPushVariable(word, sp, operand, frame);
    case 6: {
      const uint32_t index = readU32(operand);
      if (index < s_strings.recordCount && s_strings.records[index] != nullptr) [[likely]] {
        RefString_AddRef(s_strings.records[index]);
        return pushString(sp, s_strings.records[index]);
      }
      RefString* text = nullptr;
      if (!tableString(index, &text)) {
        VMError(frame, "String index %u out of range", index);
        endCode(frame);
      } else if (text != nullptr && s_strings.records != nullptr) {
        s_strings.records[index] = text;
        RefString_AddRef(text);
      }
      return pushString(sp, text);
    }
    case 7: {
      // Code received from the debugger has a string table of its own.
      const uint32_t index = readU32(operand);
      const char* chars = nullptr;
      if (g_VMDebugger.blobString == nullptr || !g_VMDebugger.blobString(frame->buffer, index, &chars)) {
        VMError(frame, "Debugger string index %u out of range", index);
        endCode(frame);
        return pushString(sp, nullptr);
      }
      return pushString(sp, chars != nullptr && chars[0] != '\0' ? RefString_Create(chars) : nullptr);
    }
    default:
      return sp;
  }
}

uint8_t* pushImmediate(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame*) {
  int32_t v = int16_t(word & 0xFFFF);
  sp -= 4;
  std::memcpy(sp, &v, 4);
  return sp;
}

uint8_t* pushVariable(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame) {
  if (g_VMPushVariable == nullptr) return notBuilt(word, sp, operand, frame);
  return g_VMPushVariable(word, sp, operand, frame);
}

// When the report returns the frame's code cannot go on: it ends, and the
// loop closes its open calls.
void stackOverflow(VMFrame* frame) {
  Error_Runtime("Stack overflow detected - %s", VM_FrameName(frame));
  endFramesTo(frame);
}

// The slot of a -11 read's variable (its id in arg) in the first scope's
// slot array, as VM_FastVariableRead would find it there; null when the
// scope keeps it elsewhere (its property map), there is no scope or the
// script runtime's reads are not installed.
inline const RValue* firstScopeSlot(int32_t arg) {
  const QBObjectBase* head = ScopeChainHead;
  const uint32_t slot = (uint32_t(arg) & kIdMask) - uint32_t(VARIABLE_ID_BASE);
  if (head == nullptr || head->m_slots == nullptr || slot >= uint32_t(head->m_slotCount) ||
      g_ScriptVariableAccess.read == nullptr) {
    return nullptr;
  }
  return &head->m_slots[slot];
}

// What VM_FastPropertyRead gives for member `slot` of holder, with the
// holder's own lookup inline (the out-of-line lookup costs the loop its
// register saves around the call); a member the holder does not hold is
// read from its prototype on by VM_FastPropertyRead, whose limit of 64
// objects then starts there (past it the generic read, which gives the
// same member, takes over one object later).
[[gnu::always_inline]] inline const RValue* methodRead(QBObjectBase* holder, int32_t slot) {
  const void* plain = g_ScriptVariableAccess.plainGetOwnProperty;
  if (holder->m_hooks[0] != plain || plain == nullptr) return nullptr;
  const RValue* stored = holder->m_slots != nullptr && slot < holder->m_slotCount ? &holder->m_slots[slot]
                                                                                 : Variable_FindMapValue(holder, slot);
  if (stored == nullptr || RValue_Kind(stored) == VALUE_UNSET) return VM_FastPropertyRead(holder->m_prototype, slot);
  return VM_PlainStored(stored) ? stored : nullptr;
}

// The lowest stack pointer code reaches in the frame's block: the guard,
// and below the room every entry and call is given, 1,024 bytes that only a
// loop which keeps pushing reaches (its branches stop it there, before the
// guard).
inline const uint8_t* stackFloor(const VMFrame* frame) {
  return frame->stackBlock + VM_STACK_GUARD + VM_STACK_ROOM;
}

// A loop that keeps pushing (malformed code whose depth has no bound) meets
// the guard here, before it reaches the bottom of the block.
bool stackExhausted(const uint8_t* sp, VMFrame* frame) {
  if (sp >= stackFloor(frame)) return false;
  stackOverflow(frame);
  return true;
}

// Counts a branch and pumps the window's messages on every 4,096th. False
// when the pump ended the running code (a stop that unwinds it): the branch
// is then not taken, or a loop would go on past its end.
inline bool countBranch() {
  if (pumpDue(++VM_BranchCounter)) {
    if (g_VMPumpMessages != nullptr) g_VMPumpMessages();
    return s_endingTo == nullptr;
  }
  return true;
}

void jumpBy(uint32_t word, VMFrame* frame, const char* what) {
  const int64_t target = int64_t(frame->currentOffset) + 4 * int64_t(int32_t(word << 9) >> 9);
  const int32_t size = frame->buffer->m_size;
  int32_t index = -1;
  if (target >= 0 && target <= size && target % 4 == 0) index = frame->buffer->m_offsetToIndex[target / 4];
  if (index < 0) {
    VMError(frame, "%s %lld is outside the code", what, static_cast<long long>(target));
    endCode(frame);
    return;
  }
  frame->nextIndex = index;
  frame->pc = index >= frame->buffer->m_instrCount ? frame->codeLength : int32_t(target);
}

void jump(uint32_t word, VMFrame* frame) { jumpBy(word, frame, "Branch to offset"); }

uint8_t* branchAlways(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  if (!countBranch()) return sp;
  if (stackExhausted(sp, frame)) return sp;
  jump(word, frame);
  return sp;
}

uint8_t* branchTrue(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  if (!countBranch()) return sp;
  if (stackExhausted(sp, frame)) return sp;
  int32_t v;
  std::memcpy(&v, sp, 4);
  if (v != 0) jump(word, frame);
  return sp + 4;
}

uint8_t* branchFalse(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  if (!countBranch()) return sp;
  if (stackExhausted(sp, frame)) return sp;
  int32_t v;
  std::memcpy(&v, sp, 4);
  if (v == 0) jump(word, frame);
  return sp + 4;
}

// Puts every watched word's saved instruction back into the code.
void restoreWatchedWords() {
  for (int i = 0; i < DATA_WATCH_COUNT; ++i) {
    const DataWatchEntry* e = DataWatch_At(i);
    if (e->address != DATA_WATCH_FREE) std::memcpy(reinterpret_cast<void*>(e->address), &e->savedWord, 4);
  }
}

// A breakpoint: stops (when its condition holds), gives the watched words
// their instructions back, waits for the debugger when it is connected,
// runs the instruction at the breakpoint and writes the traps again.
uint8_t* runBreakpoint(uint8_t* sp, VMFrame* frame) {
  const uint8_t* at = VM_FrameCode(frame) + frame->currentOffset;
  bool stop = true;
  if (g_VMDebugger.conditions) {
    DataWatchEntry* watch = DataWatch_Find(reinterpret_cast<uintptr_t>(at));
    if (watch != nullptr && watch->wordA != 0 && watch->wordB != 0 && g_VMDebugger.readCodeBuffer != nullptr) {
      RValue value;
      RValue_InitUnset(&value);
      const bool ok = g_VMDebugger.readCodeBuffer(watch->wordA, watch->wordB, &value);
      stop = !ok || g_ErrorState.runtimeError || RValue_GetReal(&value) > 0.5;
      g_ErrorState.runtimeError = false;
      RValue_Free(&value);
    }
  }
  if (stop && g_VMDebugger.setProfilerSuspended != nullptr) g_VMDebugger.setProfilerSuspended(true);
  frame->pc = frame->currentOffset;
  restoreWatchedWords();
  if (stop && g_VMDebugger.connected != nullptr && g_VMDebugger.connected() && g_VMDebugger.pausedLoop != nullptr) {
    g_VMDebugger.pausedLoop();
  }
  VM_CurrentFrame = frame;
  const uint32_t word = readU32(VM_FrameCode(frame) + frame->pc);
  frame->pc += 4;
  if (word & 0x40000000u) frame->pc += int32_t(VM_OperandSize((word >> 16) & 0xF));
  // A break word written into the code itself has nothing under it.
  if (word >> 24 != 0xFF || (word & 0xFFFF) != 0) {
    VMHandler h = VM_Handlers[(word >> 24) & 0x1F];
    sp = (h != nullptr ? h : notBuilt)(word, sp, at + 4, frame);
  }
  DataWatch_ArmAll();
  return sp;
}

uint8_t* runBreak(uint32_t word, uint8_t* sp, VMFrame* frame) {
  const uint32_t code = word & 0xFFFF;
  if (code == 0xFFFF) {
    int32_t index;
    std::memcpy(&index, sp, 4);
    if (index < 0) {
      VMError(frame, "Array index must be positive");
      endCode(frame);
    } else if (index >= kArrayIndexLimit) {
      VMError(frame, "Array index must be < %d", kArrayIndexLimit);
      endCode(frame);
    }
    return sp;
  }
  if (code == 0) return runBreakpoint(sp, frame);
  return sp;
}

uint8_t* popzOrBreak(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  if ((word >> 24) == 0xFF) return runBreak(word, sp, frame);
  switch ((word >> 16) & 0xF) {
    case 0:
    case 3:
      return sp + 8;
    case 1:
    case 2:
    case 4:
      return sp + 4;
    case 5: {
      // Entries of mixed widths leave values only 4-byte aligned.
      RValue value;
      std::memcpy(static_cast<void*>(&value), sp, sizeof value);
      RValue_Free(&value);
      return sp + 16;
    }
    case 6: {
      RefString* text;
      std::memcpy(&text, sp, sizeof text);
      RefString_Release(text);
      return sp + sizeof(RefString*);
    }
    default:
      return sp;
  }
}

// The handler of one prepared instruction: the prepared one, or the table's
// handler of the live word when the debugger wrote a trap over it.
inline VMHandler handlerOf(const VMInstr* in, uint32_t live) {
  VMHandler h = live == in->word ? in->handler : VM_Handlers[(live >> 24) & 0x1F];
  return h != nullptr ? h : notBuilt;
}

// Native stack left below the caller: the thread's stack bounds, read once.
uintptr_t nativeStackLow() {
  static thread_local uintptr_t low = 0;
  if (low == 0) {
    pthread_attr_t attr;
    void* base = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstack(&attr, &base, &size);
      pthread_attr_destroy(&attr);
    }
    low = reinterpret_cast<uintptr_t>(base) + 1;
  }
  return low - 1;
}

void finishFrame(void* frame) { endFramesTo(static_cast<VMFrame*>(frame)); }

// Stack pointer to distance from the block's top end and back.
inline int32_t distanceOf(const VMFrame* frame, const void* p) {
  return int32_t(frame->stackBlock + frame->stackSize - static_cast<const uint8_t*>(p));
}
inline uint8_t* fromDistance(const VMFrame* frame, int32_t distance) {
  return frame->stackBlock + frame->stackSize - distance;
}

// The classic comparison of a difference with Math_Epsilon. "Less than",
// the usual loop test, is tested before the jump through the kinds.
inline int32_t compareDifference(int32_t kind, double d) {
  const double e = Math_Epsilon;
  if (kind == 1) [[likely]] return d < -e;
  switch (kind) {
    case 1: return d < -e;
    case 2: return d <= e;
    case 3: return -e <= d && d <= e;
    case 4: return d < -e || d > e;
    case 5: return d >= -e;
    default: return d > e;
  }
}

template <typename T>
inline T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Numbers in a value entry: kind number or bool, read as a double by the
// classic operators and comparisons.
inline bool numberKind(const uint8_t* value) {
  const uint32_t kind = load<uint32_t>(value + 12);
  return kind == VALUE_REAL || kind == VALUE_BOOL;
}

// A number result entry as the generic operators write it: the double, flags
// 0, kind number.
// One 16-byte store: the entry is read back whole (a push of the variable,
// a pop of the stack entry), and a whole read of two narrower stores still
// in flight waits for both to reach the cache.
inline void storeReal(uint8_t* at, double d) {
#if defined(__SSE2__)
  // Flags 0 and kind 0 (a number) are the upper half's zeros.
  static_assert(VALUE_REAL == 0, "a number's kind word is zero");
  _mm_storeu_pd(reinterpret_cast<double*>(at), _mm_set_sd(d));
#else
  RValue v;
  v.val = d;
  v.flags = 0;
  v.kind = VALUE_REAL;
  std::memcpy(at, static_cast<const void*>(&v), sizeof v);
#endif
}

// A text value entry as the conversion writes it: the record (its
// reference handed over), flags 0, kind text.
inline void storeText(uint8_t* at, RefString* text) {
  RValue v;
  v.pRefString = text;
  v.flags = 0;
  v.kind = VALUE_STRING;
  std::memcpy(at, static_cast<const void*>(&v), sizeof v);
}

// RefString_AddRef of a record known not to be null, inline.
inline void addTextRef(RefString* text) { __atomic_fetch_add(&text->m_refCount, 1, __ATOMIC_RELAXED); }

// The shared record of push.s's string table entry when it exists and the
// instruction runs push's own handler; null otherwise (the handler makes
// the record at the entry's first push, or reports the index).
inline RefString* sharedText(const VMInstr* in) {
  const uint32_t index = uint32_t(in->arg);
  if (in->handler != pushConstant || index >= s_strings.recordCount) return nullptr;
  return s_strings.records[index];
}

// Double_ToInt32Indefinite in one instruction: the truncating conversion
// gives INT32_MIN (the "integer indefinite" value) for NaN and for every
// double outside the int range, which is what the helper's range test
// returns for them.
inline int32_t toInt32Indefinite(double d) {
#if defined(__SSE2__)
  return _mm_cvttsd_si32(_mm_set_sd(d));
#else
  return Double_ToInt32Indefinite(d);
#endif
}

// Whether pop.v.v of an object value into the local `slot` may be done
// inline: the slot's release has nothing to do (a number, bool, undefined,
// null or object: no record loses a reference), and the store's barrier is
// the collector's own or none at all. The handler's store (the locals made
// the collector's current container, the value copied in, the previous
// container made current again) then leaves on the locals record what
// localObjectBarrier leaves, or nothing without the collector's hooks; any
// other pair of hooks takes the handler.
inline bool objectStoreInline(const RValue* slot) {
  const uint32_t old = RValue_Kind(slot);
  if (old - VALUE_STRING <= uint32_t(VALUE_PTR - VALUE_STRING)) return false;
  const auto barrier = g_ObjectCopyBarrier;
  const auto container = g_ObjectRuntime.setCurrentContainer;
  return barrier == nullptr ? container == nullptr : barrier == GC_CopyBarrier && container == GC_SetCurrentContainer;
}

// The collector's part of an object value stored straight into a slot of
// `locals` (object null for a null object value): the record may hold a
// reference now, and an object younger than the record is remembered in
// it, as the copy's barrier remembers it through GC_WriteBarrier. Mostly
// one compare of generations: the locals of running code are rarely older
// than what it makes. The handler's store also clears that bit on the
// container it makes current again, a record it stores nothing into: left
// set there, the bit still tells the truth (that record's next scan is
// passed over, and finds what a scan would find).
inline void localObjectBarrier(QBObjectBase* locals, QBObjectBase* object) {
  locals->m_rememberedIn &= uint8_t(~GC_HOLDS_NO_REFERENCES);
  if (object != nullptr && locals->m_generation > object->m_generation) [[unlikely]] GC_WriteBarrier(locals, object);
}

// RValue_Free of a slot about to be stored over: a number, the usual old
// content, is told by one compare of its kind word.
inline void releaseOld(RValue* slot) {
  if (load<uint32_t>(reinterpret_cast<const uint8_t*>(slot) + 12) != VALUE_REAL) RValue_Free(slot);
}

// A number stored over a slot that holds something to release: out of line,
// so that the number stays in its register on the usual path instead of
// being kept on the stack across the release's call.
[[gnu::noinline]] void releaseAndStoreReal(RValue* slot, double d) {
  RValue_Free(slot);
  storeReal(reinterpret_cast<uint8_t*>(slot), d);
}

// releaseOld, then storeReal of `d` into the slot.
inline void storeRealOver(RValue* slot, double d) {
  if (load<uint32_t>(reinterpret_cast<const uint8_t*>(slot) + 12) != VALUE_REAL) [[unlikely]] {
    releaseAndStoreReal(slot, d);
    return;
  }
  storeReal(reinterpret_cast<uint8_t*>(slot), d);
}

// Kinds the inline local forms copy: a number, a bool or a string (whose
// record gains or keeps one reference); other kinds take the handler.
inline bool plainKind(uint32_t kind) { return kind == VALUE_REAL || kind == VALUE_BOOL || kind == VALUE_STRING; }

// The slot a user variable operand names in `object` (the frame's locals,
// an instance, the global object): in its slot array or its property map;
// null when there is no object or the variable was never written (the
// generic handler serves those).
inline RValue* objectSlot(QBObjectBase* object, int32_t reference) {
  if (object == nullptr) return nullptr;
  const int32_t slot = int32_t(uint32_t(reference) & kIdMask) - VARIABLE_ID_BASE;
  if (object->m_slots != nullptr && slot < object->m_slotCount) return &object->m_slots[slot];
  // Variable_FindSlotValue's map lookup, inline: an instance's user
  // variables live in its property map.
  if (slot < 0) return nullptr;
  return Variable_FindMapValue(object, slot);  // the key's home slot inline, then the whole probe
}

// The variable reference of a local form (its operand): its arg holds the
// slot's byte offset instead (see VMInstr).
inline int32_t localReferenceOf(const VMInstr* in) { return int32_t(readU32(in->operand)); }

// A slot array's size in bytes, to compare with a local form's offset: no
// local's offset reaches 16 * 0x0FFFFFFF, so a larger array is held at that.
inline uint32_t slotArrayBytes(int32_t count) {
  return (uint32_t(count) < kIdMask ? uint32_t(count) : kIdMask) * uint32_t(sizeof(RValue));
}

// objectSlot for a local past the slot array the loop holds: rare (a
// locals object smaller than the code's locals), so out of line, keeping
// the hash lookup out of every inline local form.
[[gnu::noinline]] RValue* localsObjectSlot(QBObjectBase* locals, int32_t reference) {
  return objectSlot(locals, reference);
}

// The array in `slot` (never null) when the slot owns it (writes go to it
// in place); null otherwise (the generic handlers serve those, with their
// errors and copies).
inline RefArray* ownedArray(RValue* slot) {
  if (RValue_Kind(slot) != VALUE_ARRAY) return nullptr;
  RefArray* a = slot->pRefArray;
  if (a == nullptr || __atomic_load_n(&a->m_owner, __ATOMIC_RELAXED) != slot) return nullptr;
  return a;
}

// A non-negative index split into its row and column. Most indexes lie in
// the first row: the split's division is left to the others, and divides
// unsigned (no sign fix-up).
inline void splitIndex(int32_t index, uint32_t* row, uint32_t* column) {
  *row = 0;
  *column = uint32_t(index);
  if (uint32_t(index) >= uint32_t(ARRAY_ROW_SPAN)) [[unlikely]] {
    *row = uint32_t(index) / ARRAY_ROW_SPAN;
    *column = uint32_t(index) % ARRAY_ROW_SPAN;
  }
}

// The element at `row` and `column` of `a`, when it exists; false
// otherwise.
inline bool elementAt(RefArray* a, uint32_t row, uint32_t column, RValue** element) {
  if (row >= uint32_t(a->m_rowCount) || column >= uint32_t(a->m_rows[row].length)) return false;
  *element = &a->m_rows[row].elements[column];
  return true;
}

// As elementAt, and an element past the row's end but within its block is
// made, the row lengthened up to it with number-0 elements.
inline bool elementForWriteAt(RefArray* a, uint32_t row, uint32_t column, RValue** element) {
  if (row >= uint32_t(a->m_rowCount)) return false;
  RefArrayRow& r = a->m_rows[row];
  if (column >= uint32_t(r.length)) {
    if (column >= uint32_t(r.capacity)) return false;
    std::memset(static_cast<void*>(r.elements + r.length), 0, sizeof(RValue) * size_t(column + 1 - r.length));
    r.length = int32_t(column + 1);
  }
  *element = &r.elements[column];
  return true;
}

// The element `index` of the array `slot` owns, when the index is not
// negative and the element exists (elementAt), or, kForWrite, can be made
// within its row's block (elementForWriteAt); false otherwise.
template <bool kForWrite>
inline bool ownedElement(RValue* slot, int32_t index, RValue** element) {
  RefArray* a = ownedArray(slot);
  if (a == nullptr || index < 0) return false;
  uint32_t row, column;
  splitIndex(index, &row, &column);
  if constexpr (kForWrite) {
    return elementForWriteAt(a, row, column, element);
  } else {
    return elementAt(a, row, column, element);
  }
}

// The variable slots of an instance (self or other), null for none.
inline QBObjectBase* selfObject(CInstance* instance) {
  return instance != nullptr ? Instance_Object(instance) : nullptr;
}

// The instance a built-in row form reads or writes: other for designator
// -2 in the word, else self (-1 and -6).
inline CInstance* rowInstanceOf(uint32_t word, const VMFrame* frame) {
  return int16_t(word & 0xFFFF) == DESIGNATOR_OTHER ? frame->other : frame->self;
}

// A byte offset learned for a row's float field lies within this much of
// the record's start (an instance is a few hundred bytes); a farther one is
// not learned.
constexpr ptrdiff_t kLearnedFieldLimitBytes = 1 << 16;

// The float field of `instance` through the row's field accessor, learning
// the record's type and the field's offset from what it gives.
[[gnu::noinline]] float* learnRowField(const BuiltinVariableFloatField& form, CInstance* instance) {
  float* field = form.field(instance);
  if (field != nullptr && instance != nullptr) {
    const ptrdiff_t offset = reinterpret_cast<uint8_t*>(field) - reinterpret_cast<uint8_t*>(instance);
    if (offset >= 0 && offset + ptrdiff_t(sizeof(float)) <= kLearnedFieldLimitBytes) {
      form.learnedOffsetBytes = int32_t(offset);
      form.learnedType = &typeid(*Instance_Object(instance));
    }
  }
  return field;
}

// The float field a row's form gives for `instance` (null when its accessor
// gives none): in place for a record of the type the accessor last gave a
// field for, whose exact type is one compare of its type_info; any other
// record, a null one included, asks the accessor.
inline float* rowField(const BuiltinVariableFloatField& form, CInstance* instance) {
  if (instance != nullptr && form.learnedType != nullptr &&
      static_cast<const void*>(&typeid(*Instance_Object(instance))) == form.learnedType) {
    return reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(instance) + form.learnedOffsetBytes);
  }
  return learnRowField(form, instance);
}

// Pushes a copy of a number, bool or string value of kind `kind` (a string
// gains a reference). The kind comes from the caller's check: read again
// after the copy's store it would be loaded a second time. It is tested
// before the text pointer: most copies are numbers, whose payload is no
// pointer to test.
inline uint8_t* pushCopy(uint8_t* sp, const RValue* value, uint32_t kind) {
  sp -= sizeof(RValue);
  RefString* const text = value->pRefString;
  std::memcpy(sp, static_cast<const void*>(value), sizeof(RValue));
  if (kind == VALUE_STRING) [[unlikely]] {
    if (text != nullptr) __atomic_fetch_add(&text->m_refCount, 1, __ATOMIC_RELAXED);
  }
  return sp;
}

// Runs the frame's prepared instructions from its program counter until the
// code ends or an exception that another frame catches passes. Inline forms
// keep the position in `ip` only; before any handler call the frame gets
// the current offset, the program counter and the next index, and after it
// the loop continues at the frame's next index (a call or return may have
// changed the code).
// Aligned to a cache line: the hot forms' places relative to cache lines and
// fetch windows then do not move when code placed before the loop changes
// size (a 32-byte shift made loop_arith about 20% slower).
[[gnu::aligned(64)]] uint8_t* runFast(VMFrame* frame, uint8_t* sp) {
  static void* const kLabels[VMOP_COUNT] = {
      // 0..31: dispatch indexes without an inline form, and the prepared calls
      &&handler, &&handler, &&handler, &&handler, &&handler, &&handler, &&handler, &&handler,
      &&handler, &&handler, &&handler, &&handler, &&handler, &&handler, &&handler, &&handler,
      &&handler, &&handler, &&handler, &&handler, &&handler, &&handler, &&handler, &&handler,
      &&handler, &&handler, &&handler, &&popEnv, &&handler,  &&handler, &&handler, &&handler,  // 24..31: popenv 27
      &&handler, &&handler, &&callBuiltin, &&callScript, &&handler,  // 32..36
      &&end,                                                  // VMOP_END
      &&push4, &&push8, &&popz4, &&popz8, &&branch, &&branchTrue, &&branchFalse, &&convDV,
      &&addII, &&subII, &&mulII, &&addDD, &&subDD, &&mulDD, &&addVV, &&subVV, &&mulVV,
      &&setII, &&setDD, &&setVV, &&dupBytes, &&dupPick, &&dupV0,
      &&pushLocal, &&popLocal,
      &&addDV, &&subDV, &&mulDV, &&addVD, &&subVD, &&mulVD,
      &&addIV, &&subIV, &&mulIV, &&addVI, &&subVI, &&mulVI,
      &&setDV, &&setVD, &&setIV, &&setVI,
      &&pushSelf, &&popSelf, &&pushOther, &&popOther, &&pushGlobal, &&popGlobal, &&pushArgument,
      &&localStep, &&localTest, &&convVI, &&convVB,
      &&pushRowField, &&popRowField,  // the row forms: a float field inline, else handlers of their own
      &&convID, &&convDI, &&pushLocalElem, &&popLocalElem, &&chkIndex,
      &&addIK, &&subIK, &&mulIK, &&addDK, &&subDK, &&mulDK, &&addVK, &&subVK, &&mulVK,
      &&addVVLocal, &&subVVLocal, &&mulVVLocal, &&localInt, &&localIndex, &&dupBranch, &&testVK, &&popzV,
      &&pushVar, &&scriptAddVV, &&scriptSubVV, &&scriptMulVV, &&scriptDivVV, &&scriptSetVV, &&callValue,
      &&scriptModVV, &&localStepTest, &&localAddK, &&localSubK, &&localMulK, &&pushScope,
      &&popProperty, &&localIndex2D, &&pushScopeMethod,
      &&localIntPushElem, &&localIntPopElem, &&localIndex2DPushElem, &&localIndex2DPopElem,
      &&localAddIntElem, &&localAddIndex2DElem, &&selfAddK, &&otherAddK, &&localAddLocalK,
      &&dup4, &&dup8, &&dupBranchFalse, &&localAddLocalSubK, &&localAddLocalMulK,
      &&pushText, &&convSV, &&pushTextValue, &&chainAddK, &&pushLocalMethod,
      &&argTestK, &&argAddK, &&argSubK, &&argMulK, &&argArgAdd, &&argArgSub, &&argArgMul, &&pushDV,
      &&addVVRet, &&subVVRet, &&mulVVRet, &&pushScopeMethodCall, &&ret, &&argRet, &&argLtKBt, &&argLtKBf,
      &&argAddArgArgAdd, &&argAddArgArgSub, &&argAddArgArgMul, &&localAddTestLtBt,
  };
  static_assert(VMOP_END == 37 && VMOP_PUSH_4 == 38 && VMOP_CONV_D_V == 45 && VMOP_DUP_V0 == 60 &&
                VMOP_PUSH_LOCAL == 61 && VMOP_SET_VI == 78 && VMOP_PUSH_SELF == 79 && VMOP_PUSH_ARGUMENT == 85 &&
                VMOP_LOCAL_TEST == 87 && VMOP_CONV_V_B == 89 && VMOP_POP_ROW == 91 && VMOP_CONV_D_I == 93 && VMOP_CHKINDEX == 96 && VMOP_MUL_VK == 105 && VMOP_POPZ_V == 113 && VMOP_PUSH_VAR == 114 && VMOP_SCRIPT_SET_VV == 119 && VMOP_CALL_VALUE == 120 && VMOP_SCRIPT_MOD_VV == 121 && VMOP_LOCAL_MUL_K == 125 && VMOP_PUSH_SCOPE == 126 && VMOP_POP_PROPERTY == 127 && VMOP_LOCAL_INDEX_2D == 128 && VMOP_PUSH_SCOPE_METHOD == 129 && VMOP_LOCAL_INDEX_2D_POP_ELEM == 133 && VMOP_LOCAL_ADD_INDEX_2D_ELEM == 135 && VMOP_OTHER_ADD_K == 137 && VMOP_LOCAL_ADD_LOCAL_K == 138 && VMOP_DUP_4 == 139 && VMOP_DUP_BRANCH_FALSE == 141 && VMOP_LOCAL_ADD_LOCAL_MUL_K == 143 && VMOP_PUSH_TEXT_VALUE == 146 && VMOP_PUSH_LOCAL_METHOD == 148 && VMOP_ARG_TEST_K == 149 && VMOP_ARG_MUL_K == 152 && VMOP_PUSH_D_V == 156 && VMOP_MUL_VV_RET == 159 && VMOP_PUSH_SCOPE_METHOD_CALL == 160 && VMOP_RET_V == 161 && VMOP_ARG_RET == 162 && VMOP_ARG_LT_K_BF == 164 && VMOP_ARG_ADD_ARG_ARG_MUL == 167 && VMOP_LOCAL_ADD_TEST_LT_BT == 168 && VMOP_COUNT == 169 &&
                VMOP_CALL_BUILTIN == 34 && VMOP_CALL_SCRIPT == 35);
  const VMInstr* instrs = frame->instrs;
  const VMInstr* ip = instrs + frame->nextIndex;
  const uint8_t* floor = stackFloor(frame);
  // The locals' slot array, read again after every handler (a call or a
  // return changes the locals; nothing inline does): a local in it is one
  // index away, any other goes through objectSlot.
  // The running call's arguments likewise, with argCount 0 when there are
  // none to read (VM_Args null), so that one compare bounds an argument's
  // index.
  RValue* localSlots = nullptr;
  uint32_t localBytes = 0;  // the slot array's size in bytes, against a local form's byte offset
  const RValue* args = nullptr;
  int32_t argCount = 0;
  const auto loadLocals = [&] {
    const QBObjectBase* locals = frame->locals;
    localSlots = locals != nullptr ? locals->m_slots : nullptr;
    localBytes = localSlots != nullptr ? slotArrayBytes(locals->m_slotCount) : 0;
    args = VM_Args;
    argCount = args != nullptr ? VM_ArgCount : 0;
  };
  bool servicesSeen = false;  // see scriptServicesReady below
  const RValue* methodHolder = nullptr;  // the object value methodReadGeneric copies
  RValue* storeSlot = nullptr;           // the local popLocalObject stores into
  double returned = 0;                    // the number an operator hands to retNumber
  // After a direct call or return: the same state from what it switched to.
  // A switch that ran nothing outside the loop leaves servicesSeen as it
  // was (a store on every call and return less).
  const auto useSwitch = [&](const vmcalls::DirectSwitch& to) __attribute__((always_inline)) {
    instrs = to.instrs;
    localSlots = to.locals != nullptr ? to.locals->m_slots : nullptr;
    localBytes = localSlots != nullptr ? slotArrayBytes(to.locals->m_slotCount) : 0;
    args = to.args;
    argCount = to.argCount;  // 0 when to.args is null
  };
  loadLocals();
  // The script operators' services found installed since the last call out
  // of the loop: only code outside it installs or removes them, so the
  // check of every entry runs once after each handler or other call out of
  // the loop, not in every operator.
  const auto scriptServicesReady = [&] {
    if (!servicesSeen) servicesSeen = ScriptOperatorServicesReady();
    return servicesSeen;
  };
  // The slot of the local that the local form `in` names, into var (never
  // null), or a jump to `otherwise` when it has none. The form's arg holds
  // the slot's byte offset, decoded at prepare time, so a local in the slot
  // array is one compare and one add away and needs no null test after it;
  // any other goes through objectSlot with the operand's reference.
#define QB_LOCAL_OR(var, in, otherwise)                                                   \
  RValue* var;                                                                            \
  {                                                                                       \
    const uint32_t offset_ = uint32_t((in)->arg);                                         \
    if (offset_ < localBytes) {                                                           \
      var = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(localSlots) + offset_);  \
    } else {                                                                              \
      var = localsObjectSlot(frame->locals, localReferenceOf(in));                        \
      if (var == nullptr) goto otherwise;                                                 \
    }                                                                                     \
  }
  // Goes to `otherwise` unless the entry at `at` holds a number: one
  // compare of the kind word. A bool, which the classic operators read as
  // its number too, takes the general path (its own handler, or the
  // instruction run as it is), which gives the same result; bools are rare
  // in arithmetic, and the or-ed test of both kinds cost every number two
  // instructions more.
#define QB_NUMBER_OR(at, otherwise) \
  if (load<uint32_t>(reinterpret_cast<const uint8_t*>(at) + 12) != VALUE_REAL) goto otherwise;
#define QB_NEXT() goto* kLabels[(++ip)->op]
// The next instruction after `n` more that the form ran as well, in one
// step (an increment before QB_NEXT made GCC keep both addresses).
#define QB_NEXT_PAST(n) goto* kLabels[(ip += (n) + 1)->op]
#define QB_JUMP(index) goto* kLabels[(ip = instrs + (index))->op]
#define QB_NEXT_AT(at) goto* kLabels[(ip = (at))->op]
// The frame at ip, as a handler called from the loop expects it: its call
// headers complete, the instruction's offset, the pc after its operand and
// the next index.
#define QB_FRAME_AT_IP()                                   \
  VM_CompleteCalls(frame);                                 \
  frame->currentOffset = int32_t(ip->offset);              \
  frame->pc = int32_t(ip->offset + 4 + ip->operandSize);   \
  frame->nextIndex = int32_t(ip - instrs) + 1
  goto* kLabels[ip->op];

handler: {
  QB_FRAME_AT_IP();
  sp = (ip->handler != nullptr ? ip->handler : notBuilt)(ip->word, sp, ip->operand, frame);
handled:
  if (VM_PendingException.flag) {
    if (VM_PendingException.frame != frame) return sp;
    sp = VM_PendingException.resume - 16;
    std::memcpy(sp, static_cast<const void*>(VM_PendingException.thrown), 16);
    VM_PendingException.flag = false;
  }
}
  // After a handler or a transfer to other code: the position, the code
  // and the locals again from the frame.
reload:
  servicesSeen = false;
  if (frame->pc >= frame->codeLength) goto end;
  instrs = frame->instrs;
  floor = stackFloor(frame);
  loadLocals();
  QB_JUMP(frame->nextIndex);
  // A built-in row's push or pop: its getter or setter runs no code of this
  // frame and leaves its code, locals and arguments as they were, so
  // unless it moved the frame (an error ending the code) or raised an
  // exception the loop goes on without reading them again.
rowHandler: {
  if (ip->handler == nullptr) goto handler;
  VM_CompleteCalls(frame);
  frame->currentOffset = int32_t(ip->offset);
  frame->pc = int32_t(ip->offset + 4 + ip->operandSize);
  const int32_t next = int32_t(ip - instrs) + 1;
  frame->nextIndex = next;
  sp = ip->handler(ip->word, sp, ip->operand, frame);
  if (VM_PendingException.flag || frame->nextIndex != next || frame->instrs != instrs) goto handled;
  servicesSeen = false;
  QB_NEXT();
}
  // A built-in row's float field (BuiltinVariableFloatField) read or
  // written in place, as the row's accessors read and write it for an
  // instance, without their round trip. A row without the form, a record
  // that is not an instance and a value other than a number take
  // rowHandler.
pushRowField: {
  const uint32_t id = uint32_t(ip->arg) & kIdMask;
  if (ip->handler == nullptr || id >= uint32_t(g_BuiltinVariableRowCount)) goto rowHandler;
  const BuiltinVariableFloatField& form = g_BuiltinVariableRows[id].floatField;
  if (form.field == nullptr) goto rowHandler;
  const float* value = rowField(form, rowInstanceOf(ip->word, frame));
  if (value == nullptr) goto rowHandler;
  g_VariableInstanceNotFound = false;
  sp -= sizeof(RValue);
  storeReal(sp, double(*value));
  QB_NEXT();
}
popRowField: {
  const uint32_t id = uint32_t(ip->arg) & kIdMask;
  if (ip->handler == nullptr || id >= uint32_t(g_BuiltinVariableRowCount) ||
      (load<uint32_t>(sp + offsetof(RValue, kind)) & KIND_MASK) != VALUE_REAL) {
    goto rowHandler;
  }
  const BuiltinVariableFloatField& form = g_BuiltinVariableRows[id].floatField;
  if (form.set == BuiltinVariableFloatSet::kAccessor) goto rowHandler;
  CInstance* instance = rowInstanceOf(ip->word, frame);
  float* field = rowField(form, instance);
  if (field == nullptr) goto rowHandler;
  const float value = float(load<double>(sp));
  sp += sizeof(RValue);
  g_ArrayRangeError.flag = 0;
  if (form.set == BuiltinVariableFloatSet::kPlain) {
    *field = value;
  } else {
    form.store(instance, value);
  }
  QB_NEXT();
}
  // A call of a script and ret.v: the direct forms of the call code
  // (vm_calls.h), the handler for every case they leave to it. The caller's
  // position is recorded as the handler records it. ret.v has its form
  // only where prepare found the call code's handler behind it
  // (VMOP_RET_V); every other ret takes its handler.
callScript: {
  if (ip->handler == nullptr) goto handler;
  // The caller's pc and next index go to the call's header only (the
  // handler path stores them in the frame too). The pc after the call is
  // the next instruction's offset: decoded instructions follow each other,
  // and the end entry's offset is where the last whole one ends. The
  // instruction's offset goes to the frame only where the call runs
  // something outside the loop (as after every inline form, the frame's
  // current offset is stored again before anything outside the loop reads
  // it).
  vmcalls::DirectSwitch to;
  const vmcalls::DirectResult entered =
      vmcalls::EnterScriptDirect(ip->arg, int(ip->word & 0xFFFF), &sp, frame, ip, instrs, args, argCount, &to);
  if (entered == vmcalls::DirectResult::kNone) goto handler;
  if (entered == vmcalls::DirectResult::kReload) goto reload;
  useSwitch(to);
  QB_NEXT_AT(to.next);
}
  // A call of a built-in with the prepared call's own handler: the call
  // code's built-in call (vm_calls_builtin.h) run from the loop, the
  // position recorded as the handler path records it. A built-in runs no
  // code of this frame unless it moves the frame (a script it calls, an
  // error ending the code), so the loop goes on at the next instruction
  // otherwise, with the locals and arguments read again as after any
  // handler. A call whose arguments are not on the current call's stack
  // takes the handler, which reports it.
callBuiltin: {
  const int argc = int(ip->word & 0xFFFF);
  // Without the call code installed its entry is the "not built" stand-in
  // (or null before the interpreter's install): the handler path reports it.
  if (ip->handler != VM_FastHandlers.callBuiltin || ip->handler == notBuilt || ip->handler == nullptr ||
      !vmcalls::argumentsFit(sp, argc, frame)) {
    if (ip->handler == Variables_CallSelfAsObject) goto selfAsObject;
    goto handler;
  }
  VM_CompleteCalls(frame);
  frame->currentOffset = int32_t(ip->offset);
  frame->pc = int32_t(ip->offset + 4 + ip->operandSize);
  const int32_t next = int32_t(ip - instrs) + 1;
  frame->nextIndex = next;
  sp = vmcalls::CallBuiltin(ip->arg, argc, sp, frame, true);
  if (VM_PendingException.flag || frame->nextIndex != next || frame->instrs != instrs) goto handled;
  servicesSeen = false;
  floor = stackFloor(frame);
  loadLocals();
  QB_NEXT();
}
  // call.v: the call code's handler hands a .v to the function-object
  // call; the loop calls that straight, recording the position as the
  // handler path does.
callValue: {
  const auto call = g_VMCallFunctionObject;
  if (call == nullptr || ip->handler == nullptr || ip->handler != VM_FastHandlers.doCall) goto handler;
  // A number routine, or a number method routine on a number this, runs
  // no code and changes nothing the loop holds: the loop goes on without
  // reading the frame again. A method's text stored straight into a local
  // by the next instruction is written there (popLocal's store, with no
  // entry on the stack and the local's own block reused); the store form
  // is for a number this alone, so a call on an object this skips it.
  if (ip[1].op == VMOP_POP_LOCAL && !vmcalls::ObjectThis(sp)) {
    const uint32_t offset = uint32_t(ip[1].arg);  // the slot's byte offset, as QB_LOCAL_OR reads it
    if (offset < localBytes) {
      RValue* slot = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(localSlots) + offset);
      if (uint8_t* top = VM_CallNumberMethodInto(ip->word, sp, slot)) {
        VM_CurrentFrame = frame;
        g_ArrayRangeError.flag = 0;
        sp = top;
        QB_NEXT_PAST(1);
      }
    }
  }
  if (uint8_t* top = VM_CallNumberRoutine(ip->word, sp)) {
    VM_CurrentFrame = frame;
    sp = top;
    QB_NEXT();
  }
  // A script function the runtime lets the loop enter: the call frame
  // written here, as call.i's direct call writes it.
  if (const auto direct = g_VMFunctionObjectCallee) {
    VM_CompleteCalls(frame);
    VMFunctionCallee callee;
    if (direct(ip->word, sp, &callee)) {
      frame->currentOffset = int32_t(ip->offset);
      vmcalls::DirectSwitch to;
      if (vmcalls::EnterFunctionDirect(callee, int(ip->word & 0xFFFF), &sp, frame,
                                       int32_t(ip->offset + 4 + ip->operandSize), int32_t(ip - instrs) + 1,
                                       &to) == vmcalls::DirectResult::kSwitched) {
        servicesSeen = false;  // the runtime's callee test ran outside the loop
        useSwitch(to);
        QB_NEXT_AT(to.next);
      }
    }
  }
  QB_FRAME_AT_IP();
  sp = call(ip->word, sp, frame);
  goto handled;
}
ret: {
  vmcalls::DirectSwitch to;
  const vmcalls::DirectResult back = vmcalls::ReturnValueDirect(&sp, frame, ip, &to);
  if (back == vmcalls::DirectResult::kNone) goto handler;
  // A return that released something (which may end the code) or looked
  // its position up leaves the frame to be read again.
  if (back == vmcalls::DirectResult::kReload) goto reload;
  useSwitch(to);
  QB_NEXT_AT(to.next);
}
  // add.v.v (sub, mul) of two numbers before ret.v (VMOP_RET_V): the result
  // stored as the operator stores it, then the return's own form with the
  // number in hand; a return that form leaves runs through its handler,
  // which reads the stored value.
#define QB_VV_RET(label, alone, op)                                           \
  label: {                                                                    \
    QB_NUMBER_OR(sp, alone) QB_NUMBER_OR(sp + 16, alone)                      \
    const double result_ = load<double>(sp + 16) op load<double>(sp);         \
    storeReal(sp + 16, result_);                                              \
    sp += 16;                                                                 \
    ++ip;                                                                     \
    returned = result_;                                                       \
    goto retNumber;                                                           \
  }
  QB_VV_RET(addVVRet, addVV, +)
  QB_VV_RET(subVVRet, subVV, -)
  QB_VV_RET(mulVVRet, mulVV, *)
#undef QB_VV_RET
retNumber: {
  vmcalls::DirectSwitch to;
  const vmcalls::DirectResult back = vmcalls::ReturnValueDirect<true>(&sp, frame, ip, &to, returned);
  if (back == vmcalls::DirectResult::kNone) goto handler;
  if (back == vmcalls::DirectResult::kReload) goto reload;
  useSwitch(to);
  QB_NEXT_AT(to.next);
}
  // popenv with another instance to run: self becomes it and the block
  // starts again, as the handler does (the block's start is the prepared
  // target). The leave form, the block's end and a target outside the code
  // take the handler.
popEnv: {
  if (ip->handler != VM_PopEnvHandler || ((ip->word >> 16) & 0xFF) == 0xF0 || ip->arg < 0) goto handler;
  uint8_t* record = vmcalls::nextWithInstance(sp, frame);
  if (record == nullptr) goto handler;
  sp = record;
  QB_JUMP(ip->arg);
}
  // An object value (a literal, a new object) over a slot whose release
  // has nothing to do: stored here, with the barrier the handler's copy
  // passes (see objectStoreInline). Apart from popLocal, whose numbers
  // would otherwise pay for its tests; popLocal hands over the slot it
  // found in storeSlot.
popLocalObject: {
  RValue* slot = storeSlot;
  RValue value;
  std::memcpy(static_cast<void*>(&value), sp, sizeof value);
  if (RValue_Kind(&value) != VALUE_OBJECT || !objectStoreInline(slot)) goto handler;
  sp += sizeof(RValue);
  if (uint32_t(localReferenceOf(ip)) & kNoConfigurableBit) value.flags &= ~kConfigurableFlag;
  g_ArrayRangeError.flag = 0;
  if (g_ObjectCopyBarrier != nullptr) localObjectBarrier(frame->locals, value.pObj);
  std::memcpy(static_cast<void*>(slot), &value, sizeof value);
  QB_NEXT();
}
end:
  VM_CompleteCalls(frame);
  frame->pc = frame->codeLength;
  frame->nextIndex = frame->buffer->m_instrCount;
  return sp;

push4:
  sp -= 4;
  store(sp, ip->arg);
  QB_NEXT();
push8:
  sp -= 8;
  std::memcpy(sp, ip->operand, 8);
  QB_NEXT();
  // push.s of an entry whose shared record exists: what push's handler
  // does for it (one more reference, the record pushed); the entry's first
  // push, which makes the record, and anything else take the handler.
pushText: {
  RefString* text = sharedText(ip);
  if (text == nullptr) goto handler;
  addTextRef(text);
  sp -= sizeof(RefString*);
  store(sp, text);
  QB_NEXT();
}
  // conv.s.v: the record's reference moves into a text value, flags 0, as
  // the conversion writes it (a null record too).
convSV:
  storeText(sp - (sizeof(RValue) - sizeof(RefString*)), load<RefString*>(sp));
  sp -= sizeof(RValue) - sizeof(RefString*);
  QB_NEXT();
  // push.s and conv.s.v: the text value made at once; what pushText hands
  // over runs the push alone (the conversion then runs as convSV).
pushTextValue: {
  RefString* text = sharedText(ip);
  if (text == nullptr) goto handler;
  addTextRef(text);
  sp -= sizeof(RValue);
  storeText(sp, text);
  ++ip;
  QB_NEXT();
}
popz4:
  sp += 4;
  QB_NEXT();
popz8:
  sp += 8;
  QB_NEXT();
  // popz.v: a value whose release has nothing to do is only dropped.
popzV: {
  const uint32_t kind = load<uint32_t>(sp + offsetof(RValue, kind)) & KIND_MASK;
  if (kind - VALUE_STRING <= uint32_t(VALUE_PTR - VALUE_STRING)) goto handler;
  sp += 16;
  QB_NEXT();
}

branch:
branchTrue:
branchFalse: {
  if (pumpDue(++VM_BranchCounter) || sp < floor) goto handlerBranch;
  int32_t taken = 1;
  if (ip->op != VMOP_B) {
    const int32_t v = load<int32_t>(sp);
    sp += 4;
    taken = ip->op == VMOP_BT ? v != 0 : v == 0;
  }
  if (taken) QB_JUMP(ip->arg);
  QB_NEXT();
}
handlerBranch:
  // The pump is due or the stack reached its guard: the handler does both
  // (the branch is counted there again).
  --VM_BranchCounter;
  goto handler;

addII:
  store(sp + 4, int32_t(load<uint32_t>(sp + 4) + load<uint32_t>(sp)));
  sp += 4;
  QB_NEXT();
subII:
  store(sp + 4, int32_t(load<uint32_t>(sp + 4) - load<uint32_t>(sp)));
  sp += 4;
  QB_NEXT();
mulII:
  store(sp + 4, int32_t(load<uint32_t>(sp + 4) * load<uint32_t>(sp)));
  sp += 4;
  QB_NEXT();
addDD:
  store(sp + 8, load<double>(sp + 8) + load<double>(sp));
  sp += 8;
  QB_NEXT();
subDD:
  store(sp + 8, load<double>(sp + 8) - load<double>(sp));
  sp += 8;
  QB_NEXT();
mulDD:
  store(sp + 8, load<double>(sp + 8) * load<double>(sp));
  sp += 8;
  QB_NEXT();

  // Two numbers: the result is a number in the left operand's place (only
  // its kind word and payload are written).
addVV:
  QB_NUMBER_OR(sp, handler) QB_NUMBER_OR(sp + 16, handler)
  storeReal(sp + 16, load<double>(sp + 16) + load<double>(sp));
  sp += 16;
  QB_NEXT();
subVV:
  QB_NUMBER_OR(sp, handler) QB_NUMBER_OR(sp + 16, handler)
  storeReal(sp + 16, load<double>(sp + 16) - load<double>(sp));
  sp += 16;
  QB_NEXT();
mulVV:
  QB_NUMBER_OR(sp, handler) QB_NUMBER_OR(sp + 16, handler)
  storeReal(sp + 16, load<double>(sp + 16) * load<double>(sp));
  sp += 16;
  QB_NEXT();

  // A .v with a .d or .i: with a number in the value the pair is two
  // doubles (the .i converted); the number result takes the last 16 bytes
  // of the operands' space. The right operand is on top.
#define QB_MIXED(label, rightBytes, leftBytes, valueAt, left, right, op) \
  label:                                                                 \
  QB_NUMBER_OR(sp + (valueAt), handler)                                  \
  storeReal(sp + (rightBytes) + (leftBytes)-16, (left)op(right));        \
  sp += (rightBytes) + (leftBytes)-16;                                   \
  QB_NEXT();
  QB_MIXED(addDV, 8, 16, 8, load<double>(sp + 8), load<double>(sp), +)
  QB_MIXED(subDV, 8, 16, 8, load<double>(sp + 8), load<double>(sp), -)
  QB_MIXED(mulDV, 8, 16, 8, load<double>(sp + 8), load<double>(sp), *)
  QB_MIXED(addVD, 16, 8, 0, load<double>(sp + 16), load<double>(sp), +)
  QB_MIXED(subVD, 16, 8, 0, load<double>(sp + 16), load<double>(sp), -)
  QB_MIXED(mulVD, 16, 8, 0, load<double>(sp + 16), load<double>(sp), *)
  QB_MIXED(addIV, 4, 16, 4, load<double>(sp + 4), double(load<int32_t>(sp)), +)
  QB_MIXED(subIV, 4, 16, 4, load<double>(sp + 4), double(load<int32_t>(sp)), -)
  QB_MIXED(mulIV, 4, 16, 4, load<double>(sp + 4), double(load<int32_t>(sp)), *)
  QB_MIXED(addVI, 16, 4, 0, double(load<int32_t>(sp + 16)), load<double>(sp), +)
  QB_MIXED(subVI, 16, 4, 0, double(load<int32_t>(sp + 16)), load<double>(sp), -)
  QB_MIXED(mulVI, 16, 4, 0, double(load<int32_t>(sp + 16)), load<double>(sp), *)
#undef QB_MIXED

  // The comparison of such a pair: the difference left - right of the two
  // doubles against Math_Epsilon, the 4-byte result in the last 4 bytes.
#define QB_MIXED_SET(label, rightBytes, leftBytes, valueAt, left, right)     \
  label: {                                                                   \
    QB_NUMBER_OR(sp + (valueAt), handler)                                    \
    const double d = (left) - (right);                                       \
    sp += (rightBytes) + (leftBytes)-4;                                      \
    store(sp, compareDifference(ip->arg, d));                                \
    QB_NEXT();                                                               \
  }
  QB_MIXED_SET(setDV, 8, 16, 8, load<double>(sp + 8), load<double>(sp))
  QB_MIXED_SET(setVD, 16, 8, 0, load<double>(sp + 16), load<double>(sp))
  QB_MIXED_SET(setIV, 4, 16, 4, load<double>(sp + 4), double(load<int32_t>(sp)))
  QB_MIXED_SET(setVI, 16, 4, 0, double(load<int32_t>(sp + 16)), load<double>(sp))
#undef QB_MIXED_SET

  // push.v of a local, a user variable of self or other, or a global: the
  // slot's copy (a string gains a reference).
#define QB_PUSH_SLOT(label, find)                                              \
  label: {                                                                     \
    const RValue* slot = find;                                                 \
    if (slot == nullptr) goto pushVar;                                         \
    const uint32_t kind = RValue_Kind(slot);                                   \
    if (!plainKind(kind)) goto pushVar;                                        \
    g_VariableInstanceNotFound = false;                                        \
    sp = pushCopy(sp, slot, kind);                                             \
    QB_NEXT();                                                                 \
  }
  // A local in the slot array is never null: the pointer test is left to
  // the other lookups.
pushLocal: {
  const uint32_t offset = uint32_t(ip->arg);
  if (offset >= localBytes) goto pushLocalObject;
  const RValue* slot = reinterpret_cast<const RValue*>(reinterpret_cast<const uint8_t*>(localSlots) + offset);
  const uint32_t kind = RValue_Kind(slot);
  if (!plainKind(kind)) goto pushVar;
  g_VariableInstanceNotFound = false;
  sp = pushCopy(sp, slot, kind);
  QB_NEXT();
}
  QB_PUSH_SLOT(pushLocalObject, localsObjectSlot(frame->locals, localReferenceOf(ip)))
  QB_PUSH_SLOT(pushSelf, objectSlot(selfObject(frame->self), ip->arg))
  QB_PUSH_SLOT(pushOther, objectSlot(selfObject(frame->other), ip->arg))
  QB_PUSH_SLOT(pushGlobal, objectSlot(g_pGlobal, ip->arg))
#undef QB_PUSH_SLOT
  // push.v: what push's handler does for a .v (the variable read), called
  // straight. An operand the prepare check refused keeps its own handler.
  // With the variable access code's own read installed, the reads that
  // run no code (VM_FastVariableRead) are done here, without the handler's
  // bookkeeping.
pushVar: {
  const VMHandler read = g_VMPushVariable;
  if (read == nullptr || ip->handler != pushConstant) goto handler;
  if (read == Variables_PushVariable && ip->operand != nullptr) {
    const uint32_t reference = readU32(ip->operand);
    if ((reference & (kNoIndexBit | kDesignatorInWordBit | kInstanceOffsetBit)) == (kNoIndexBit | kDesignatorInWordBit)) {
      uint8_t* after = sp;
      const RValue* v = VM_FastVariableRead(int16_t(ip->word & 0xFFFF), int32_t(reference & kIdMask), &after, frame);
      if (v != nullptr) {
        g_VariableInstanceNotFound = false;
        sp = VM_PushReadCopy(after, v);
        QB_NEXT();
      }
      if (uint8_t* top = VM_PushNumberMember(int16_t(ip->word & 0xFFFF), int32_t(reference & kIdMask), sp)) {
        g_VariableInstanceNotFound = false;
        sp = top;
        QB_NEXT();
      }
    }
  }
  QB_FRAME_AT_IP();
  sp = read(ip->word, sp, ip->operand, frame);
  goto handled;
}
  // push.v -11.X: what VM_FastVariableRead reads of a variable held in the
  // first scope's slot array, without the operand's decoding; a variable
  // kept in the property map, missing or needing the generic read goes on
  // as pushVar.
pushScope: {
  if (g_VMPushVariable != Variables_PushVariable || ip->handler != pushConstant) goto pushVar;
  const RValue* v = firstScopeSlot(ip->arg);
  if (!VM_PlainStored(v)) goto pushVar;
  g_VariableInstanceNotFound = false;
  sp = VM_PushReadCopy(sp, v);
  QB_NEXT();
}
  // push.v -11.X, push.v -11.X, push.v -9.Y: X as pushScope reads it, Y as
  // pushVar's inline -9 read reads it from X's object; each of the three
  // reads' copies is made in order (the second copy of X, which the -9 read
  // takes off again at once, leaves only its copy barrier, see below). Anything the
  // three reads would not all do inline runs them one by one, the first as
  // pushVar (kept apart from pushScope's own block: a jump into it made the
  // compiler keep more of the loop's state in memory).
  // The two copies of `object` and its member that ip[2]'s -9 read
  // names, as the three reads leave them, or a jump to `alone` (the first
  // read run by itself) when the reads are not these. The second copy's
  // barrier comes right after the first's, with the same current
  // container: the collector's own finds X remembered wherever the first
  // call put it (or needing nothing) and changes nothing, so only another
  // barrier is called again. A member the inline read cannot give (an
  // Array's, one behind a hook) is read by push's own read after the two
  // copies, as pushVar would after trying that inline read again. `read`
  // is the inline read (VM_FastPropertyRead or methodRead), and `found`
  // runs once it gave the member v, before the copies (it may leave the
  // form on its own).
#define QB_PUSH_METHOD_OF(object, alone, found, read)                                                            \
  {                                                                                                              \
    if ((object) == nullptr || RValue_Kind(object) != VALUE_OBJECT || (object)->pObj == nullptr ||               \
        (object)->pObj->m_objectKind == OBJECT_KIND_ACCESSOR) {                                                  \
      goto alone;                                                                                                \
    }                                                                                                            \
    const uint32_t reference = readU32(ip[2].operand);                                                           \
    const int32_t member = int32_t(reference & kIdMask);                                                         \
    if ((reference & (kNoIndexBit | kDesignatorInWordBit | kInstanceOffsetBit)) !=                               \
            (kNoIndexBit | kDesignatorInWordBit) ||                                                              \
        int16_t(ip[2].word & 0xFFFF) != DESIGNATOR_OBJECT_PROPERTY || member < VARIABLE_ID_BASE) {               \
      goto alone;                                                                                                \
    }                                                                                                            \
    const RValue* v = read((object)->pObj, member - VARIABLE_ID_BASE);                                           \
    g_VariableInstanceNotFound = false;                                                                          \
    if (v == nullptr) {                                                                                          \
      methodHolder = object;                                                                                     \
      goto methodReadGeneric;                                                                                    \
    }                                                                                                            \
    found                                                                                                        \
    sp = VM_PushReadCopy(sp, object);                                                                            \
    if (g_ObjectCopyBarrier != nullptr && g_ObjectCopyBarrier != GC_CopyBarrier) g_ObjectCopyBarrier((object)->pObj); \
    sp = VM_PushReadCopy(sp, v);                                                                                 \
    QB_NEXT_PAST(2);                                                                                             \
  }
  // The number routine call of pushScopeMethodCall, after the member read
  // gave v: the routine, as callValue leaves it.
#define QB_SCOPE_NUMBER_ROUTINE_CALL()                                \
  if (const auto routine = VM_NumberRoutineOf(v, ip[3].word, sp)) {   \
    VM_CurrentFrame = frame;                                          \
    sp = VM_RunNumberRoutineAt(routine, ip[3].word, sp);              \
    QB_NEXT_PAST(3);                                                  \
  }
  // The three reads' handlers, with push.v's own handler behind each.
#define QB_METHOD_READS_INLINE()                                                                               \
  (g_VMPushVariable == Variables_PushVariable && ip->handler == pushConstant && ip[1].handler == pushConstant && \
   ip[2].handler == pushConstant && ip[2].operand != nullptr)
pushScopeMethod: {
  if (!QB_METHOD_READS_INLINE()) goto pushVar;
  const RValue* object = firstScopeSlot(ip->arg);
  QB_PUSH_METHOD_OF(object, pushVar, , VM_FastPropertyRead)
}
  // The same three reads with call.v after them: where call.v would run
  // the method's number routine inline (callValue's test, then
  // VM_CallNumberRoutine's), it runs here on the arguments as they lie and
  // the function and its object are never pushed. No copy of either is
  // made, so no copy barrier is called: the barrier stands for a copy that
  // may end up in the collector's current container, and the routine keeps
  // nothing (callValue's path leaves nothing of the pushed copies either;
  // the collector only marks the container and remembers the object for a
  // copy that here is never made). Any other method, or a call.v that
  // callValue would not take, goes on as pushScopeMethod's pushes, then
  // the call.v itself.
pushScopeMethodCall: {
  if (!QB_METHOD_READS_INLINE() || g_VMCallFunctionObject == nullptr || ip[3].handler == nullptr ||
      ip[3].handler != VM_FastHandlers.doCall) {
    goto pushScopeMethod;
  }
  const RValue* object = firstScopeSlot(ip->arg);
  QB_PUSH_METHOD_OF(object, pushVar, QB_SCOPE_NUMBER_ROUTINE_CALL(), methodRead)
}
  // push.v local.X, push.v local.X, push.v -9.Y: X as pushVar's inline -7
  // read finds it (an object value, which pushLocal leaves to pushVar), Y
  // as above; anything else runs the first read as pushLocal. X is looked
  // up as that read looks it up: through the loop's slot array
  // (QB_LOCAL_OR) the method call took 5 instructions less, but the loop's
  // layout cost property_get_put 6 more a step.
pushLocalMethod: {
  if (!QB_METHOD_READS_INLINE() || g_ScriptVariableAccess.read == nullptr) goto pushLocal;
  const RValue* object = Variable_FindSlotValue(frame->locals, int32_t(readU32(ip->operand) & kIdMask) - VARIABLE_ID_BASE);
  QB_PUSH_METHOD_OF(object, pushLocal, , VM_FastPropertyRead)
}
#undef QB_METHOD_READS_INLINE
#undef QB_SCOPE_NUMBER_ROUTINE_CALL
#undef QB_PUSH_METHOD_OF
methodReadGeneric:
  sp = VM_PushReadCopy(VM_PushReadCopy(sp, methodHolder), methodHolder);
  ip += 2;
  QB_FRAME_AT_IP();
  sp = Variables_PushVariable(ip->word, sp, ip->operand, frame);
  goto handled;
  // -12.X += K: the four instructions as one when the runtime's
  // chainedAddNumber takes them (each of the four would have run inline:
  // pushVar's -12 read, the constant's add and popProperty's plain store);
  // anything else runs the push alone, nothing written.
chainAddK: {
  const auto add = g_ScriptVariableAccess.chainedAddNumber;
  if (add == nullptr || g_VMPushVariable != Variables_PushVariable || ip->handler != pushConstant ||
      ip[3].handler != Variables_PopVariable || g_ScriptVariableAccess.read == nullptr ||
      g_ScriptVariableAccess.nextScope == nullptr || g_ScriptVariableAccess.write == nullptr ||
      g_ScriptVariableAccess.writePlain == nullptr ||
      !add(frame, int32_t(uint32_t(ip->arg) & kIdMask), load<double>(ip[1].operand))) {
    goto pushVar;
  }
  g_VariableInstanceNotFound = false;
  g_ArrayRangeError.flag = 0;
  QB_NEXT_PAST(3);
}
  // pop.v.v to a local or a user variable of self or other: the old content
  // released, the value moved in (its reference passes from the stack to
  // the slot). Only numbers, bools and texts take this path, so the
  // collector's write barrier has nothing to see; objects go to the handler.
#define QB_POP_SLOT(label, find)                                               \
  label: {                                                                     \
    RValue* slot = find;                                                       \
    if (slot == nullptr) goto handler;                                         \
    RValue value;                                                              \
    std::memcpy(static_cast<void*>(&value), sp, sizeof value);                 \
    if (!plainKind(RValue_Kind(&value))) goto handler;                         \
    sp += sizeof(RValue);                                                      \
    if (uint32_t(ip->arg) & kNoConfigurableBit) value.flags &= ~kConfigurableFlag; \
    g_ArrayRangeError.flag = 0;                                                \
    releaseOld(slot);                                                          \
    std::memcpy(static_cast<void*>(slot), &value, sizeof value);               \
    QB_NEXT();                                                                 \
  }
popLocal: {
  QB_LOCAL_OR(slot, ip, handler)
  RValue value;
  std::memcpy(static_cast<void*>(&value), sp, sizeof value);
  if (!plainKind(RValue_Kind(&value))) {
    storeSlot = slot;
    goto popLocalObject;
  }
  sp += sizeof(RValue);
  if (uint32_t(localReferenceOf(ip)) & kNoConfigurableBit) value.flags &= ~kConfigurableFlag;
  g_ArrayRangeError.flag = 0;
  releaseOld(slot);
  std::memcpy(static_cast<void*>(slot), &value, sizeof value);
  QB_NEXT();
}
  QB_POP_SLOT(popSelf, objectSlot(selfObject(frame->self), ip->arg))
  QB_POP_SLOT(popOther, objectSlot(selfObject(frame->other), ip->arg))
#undef QB_POP_SLOT
  // self.X += K (other.X): what pushSelf, the add of K and popSelf leave
  // for a number in X, a number with no flags, found once (nothing runs
  // between the read and the store that could move it). Anything else runs
  // the push alone.
#define QB_INSTANCE_ADD_K(label, instance, alone)                                 \
  label: {                                                                        \
    RValue* slot = objectSlot(selfObject(instance), ip->arg);                     \
    if (slot == nullptr) goto alone;                                              \
    QB_NUMBER_OR(slot, alone)                                                     \
    g_VariableInstanceNotFound = false;                                           \
    g_ArrayRangeError.flag = 0;                                                   \
    storeReal(reinterpret_cast<uint8_t*>(slot), slot->val + load<double>(ip[1].operand)); \
    QB_NEXT_PAST(3);                                                              \
  }
  QB_INSTANCE_ADD_K(selfAddK, frame->self, pushSelf)
  QB_INSTANCE_ADD_K(otherAddK, frame->other, pushOther)
#undef QB_INSTANCE_ADD_K
  // pop.v.v to a global: as above, but the slot keeps its attribute flags;
  // a slot never written (whose store sets them) takes the handler.
popGlobal: {
  RValue* slot = objectSlot(g_pGlobal, ip->arg);
  if (slot == nullptr || RValue_Kind(slot) == VALUE_UNSET) goto handler;
  RValue value;
  std::memcpy(static_cast<void*>(&value), sp, sizeof value);
  if (!plainKind(RValue_Kind(&value))) goto handler;
  sp += sizeof(RValue);
  value.flags = slot->flags;
  g_ArrayRangeError.flag = 0;
  releaseOld(slot);
  std::memcpy(static_cast<void*>(slot), &value, sizeof value);
  QB_NEXT();
}
  // call.i @@This@@ 0 with its prepared handler: what that handler does
  // when it need not hand the call over, without the frame's reload.
selfAsObject: {
  if (!VM_SelfAsObjectInline(ip->arg, ip->word, sp, frame)) goto handler;
  sp = VM_PushSelfAsObject(sp, frame);
  QB_NEXT();
}
  // pop.v.v -9.X or -12.X of a number, bool or text: what pop's handler
  // does when the runtime's plain store takes the value (no reference is
  // handed over, so the stack's value is released after it), without the
  // handler's decoding and the frame's reload. The store runs no code and
  // raises nothing; a store it declines leaves everything untouched.
popProperty: {
  const auto writePlain = g_ScriptVariableAccess.writePlain;
  if (ip->handler != Variables_PopVariable || writePlain == nullptr || g_ScriptVariableAccess.write == nullptr) {
    goto handler;
  }
  const size_t containerBytes = int16_t(ip->word & 0xFFFF) == DESIGNATOR_OBJECT_PROPERTY ? sizeof(RValue) : 0;
  RValue value;
  std::memcpy(static_cast<void*>(&value), sp + containerBytes, sizeof value);
  const uint32_t kind = RValue_Kind(&value);
  if (kind != VALUE_REAL && kind != VALUE_BOOL && kind != VALUE_STRING) goto handler;
  RValue container;
  RValue_InitUnset(&container);
  if (containerBytes != 0) std::memcpy(static_cast<void*>(&container), sp, sizeof container);
  if (!writePlain(frame, int16_t(ip->word & 0xFFFF), int32_t(uint32_t(ip->arg) & kIdMask), &container, &value)) {
    goto handler;
  }
  g_ArrayRangeError.flag = 0;
  RValue_Free(&value);
  sp += containerBytes + sizeof(RValue);  // an object container holds no reference
  QB_NEXT();
}
  // The loop test, with ip at the test's push.v: `resultExpr`, the
  // comparison of the number in the tested local with the push.d's
  // constant, then `branch` as the branch instruction takes it. When the
  // pump is due or the stack reached its guard, the branch's handler takes
  // it from there, with the comparison's result on the stack.
#define QB_TEST_THEN(resultExpr, branch)                                                  \
  {                                                                                       \
    const int32_t result = (resultExpr);                                                  \
    ip += 3;                                                                              \
    if (pumpDue(++VM_BranchCounter) || sp - 4 < floor) {                                  \
      sp -= 4;                                                                            \
      store(sp, result);                                                                  \
      goto handlerBranch;                                                                 \
    }                                                                                     \
    branch                                                                                \
    QB_NEXT();                                                                            \
  }
  // ... on `value` with the comparison the set names. Loops close with bt:
  // the test of the result alone is laid out first.
#define QB_TEST_AND_BRANCH(value)                                                         \
  QB_TEST_THEN(compareDifference(ip[2].arg, (value)-load<double>(ip[1].operand)),         \
               if (ip->op == VMOP_BT) [[likely]] {                                        \
                 if (result != 0) QB_JUMP(ip->arg);                                       \
               } else if (result == 0) { QB_JUMP(ip->arg); })
  // QB_TEST_AND_BRANCH for a "less than" before bt, chosen at prepare
  // time: compareDifference's d < -e with d = value - K is tested as K -
  // value > e (a difference negated is exact, so both hold for the same
  // numbers, and neither for a NaN).
#define QB_TEST_LESS_AND_BT(value) \
  QB_TEST_THEN(load<double>(ip[1].operand) - (value) > Math_Epsilon, if (result != 0) QB_JUMP(ip->arg);)
  // local.Y = local.X + K (or - K) in one step: what the four instructions
  // leave, a number with no flags in Y and nothing on the stack. Y is most
  // often X itself (i += 1), whose slot is then found once. With the test
  // of Y after it, the test runs on the number just stored. `addOnly`: the
  // form was chosen for add.d.v alone.
#define QB_LOCAL_STEP(label, addOnly, then)                                     \
  label: {                                                                      \
    QB_LOCAL_OR(x, ip, pushLocal)                                               \
    QB_NUMBER_OR(x, pushLocal)                                                  \
    const double k = load<double>(ip[1].operand);                               \
    double stepped;                                                             \
    if ((addOnly) || ip[2].op == VMOP_ADD_DV) [[likely]] {                      \
      stepped = x->val + k;                                                     \
    } else {                                                                    \
      stepped = x->val - k;                                                     \
    }                                                                           \
    /* X holds a number: stored over, it has nothing to release. */             \
    RValue* y = x;                                                              \
    if (ip[3].arg != ip->arg) [[unlikely]] {                                    \
      QB_LOCAL_OR(to, ip + 3, pushLocal)                                        \
      releaseOld(to);                                                           \
      y = to;                                                                   \
    }                                                                           \
    g_VariableInstanceNotFound = false;                                         \
    g_ArrayRangeError.flag = 0;                                                 \
    storeReal(reinterpret_cast<uint8_t*>(y), stepped);                          \
    then;                                                                       \
  }
  QB_LOCAL_STEP(localStep, false, QB_NEXT_PAST(3))
  QB_LOCAL_STEP(localStepTest, false, ip += 4; QB_TEST_AND_BRANCH(stepped))
  QB_LOCAL_STEP(localAddTestLtBt, true, ip += 4; QB_TEST_LESS_AND_BT(stepped))
#undef QB_LOCAL_STEP
  // if (local.X <cmp> K) branch, or its opposite.
localTest: {
  QB_LOCAL_OR(x, ip, pushLocal)
  QB_NUMBER_OR(x, pushLocal)
  g_VariableInstanceNotFound = false;
  QB_TEST_AND_BRANCH(x->val)
}
#undef QB_TEST_AND_BRANCH
#undef QB_TEST_LESS_AND_BT
#undef QB_TEST_THEN
  // push.v local.X, push.d K and add.d.v (sub, mul): the number in X with
  // K, pushed as the operator writes it.
#define QB_LOCAL_K(label, op)                                                   \
  label: {                                                                      \
    QB_LOCAL_OR(x, ip, pushLocal)                                               \
    QB_NUMBER_OR(x, pushLocal)                                                  \
    g_VariableInstanceNotFound = false;                                         \
    sp -= 16;                                                                   \
    storeReal(sp, x->val op load<double>(ip[1].operand));                       \
    QB_NEXT_PAST(2);                                                            \
  }
  QB_LOCAL_K(localAddK, +)
  QB_LOCAL_K(localSubK, -)
  QB_LOCAL_K(localMulK, *)
#undef QB_LOCAL_K
  // conv.v.i and conv.v.b of a number: as the conversion converts a double.
convVI:
  QB_NUMBER_OR(sp, handler)
  store(sp + 12, toInt32Indefinite(load<double>(sp)));
  sp += 12;
  QB_NEXT();
convVB:
  QB_NUMBER_OR(sp, handler)
  store(sp + 12, int32_t(load<double>(sp) > 0.5));
  sp += 12;
  QB_NEXT();
  // push.v local.a[]: a number, bool or text element of an array the local
  // owns, within its row; the index is on top.
pushLocalElem: {
  QB_LOCAL_OR(slot, ip, handler)
  RValue* element;
  if (!ownedElement<false>(slot, load<int32_t>(sp), &element)) goto handler;
  const uint32_t kind = RValue_Kind(element);
  if (!plainKind(kind)) goto handler;
  g_VariableInstanceNotFound = false;
  sp = pushCopy(sp + 4, element, kind);
  QB_NEXT();
}
  // pop.v.v local.a[]: a number, bool or text into an element of an array
  // the local owns, within its row or the row's block (the elements between
  // read as the number 0, as a grown row's do). The old element is
  // released and the value's reference passes to the element.
popLocalElem: {
  RValue value;
  std::memcpy(static_cast<void*>(&value), sp + 4, sizeof value);
  if (!plainKind(RValue_Kind(&value))) goto handler;
  QB_LOCAL_OR(slot, ip, handler)
  RValue* element;
  if (!ownedElement<true>(slot, load<int32_t>(sp), &element)) goto handler;
  sp += 4 + sizeof(RValue);
  if (uint32_t(localReferenceOf(ip)) & kNoConfigurableBit) value.flags &= ~kConfigurableFlag;
  g_ArrayRangeError.flag = 0;
  releaseOld(element);
  std::memcpy(static_cast<void*>(element), &value, sizeof value);
  QB_NEXT();
}
chkIndex:
  if (load<uint32_t>(sp) >= uint32_t(kArrayIndexLimit)) goto handler;
  QB_NEXT();
convID:
  store(sp - 4, double(load<int32_t>(sp)));
  sp -= 4;
  QB_NEXT();
convDI:
  store(sp + 4, toInt32Indefinite(load<double>(sp)));
  sp += 4;
  QB_NEXT();
  // conv.d.v: the double becomes a number value with no flags, as the
  // conversion writes it.
convDV:
  storeReal(sp - 8, load<double>(sp));
  sp -= 8;
  QB_NEXT();

  // push.v of argumentN: a copy of the argument the running call received.
  // Through builtin (-6) the handler would read a declared global of the
  // row's id instead, but only user variable ids (100000 and up) are ever
  // declared, never a row's.
pushArgument: {
  if (ip->arg >= argCount) goto handler;  // argCount is 0 without arguments
  const RValue* argument = &args[ip->arg];
  const uint32_t kind = RValue_Kind(argument);
  if (!plainKind(kind)) goto handler;
  g_VariableInstanceNotFound = false;
  sp = pushCopy(sp, argument, kind);
  QB_NEXT();
}

setII: {
  const double d = double(int32_t(load<uint32_t>(sp + 4) - load<uint32_t>(sp)));
  sp += 4;
  store(sp, compareDifference(ip->arg, d));
  QB_NEXT();
}
setDD: {
  const double d = load<double>(sp + 8) - load<double>(sp);
  sp += 12;
  store(sp, compareDifference(ip->arg, d));
  QB_NEXT();
}
  // Script-mode operators of two number values: what ScriptBinary and
  // ScriptSet give for them (no conversion, no epsilon). Bools and every
  // other kind, and a runtime without its operator services, take the
  // handler.
#define QB_SCRIPT_ARITH(label, result)                                                        \
  label:                                                                                      \
  if (load<uint32_t>(sp + 12) != VALUE_REAL || load<uint32_t>(sp + 28) != VALUE_REAL ||       \
      !scriptServicesReady()) {                                                               \
    goto handler;                                                                             \
  }                                                                                           \
  {                                                                                           \
    const double x = load<double>(sp + 16), y = load<double>(sp);                             \
    storeReal(sp + 16, result);                                                               \
  }                                                                                           \
  sp += 16;                                                                                   \
  QB_NEXT();
  QB_SCRIPT_ARITH(scriptAddVV, x + y)
  QB_SCRIPT_ARITH(scriptSubVV, x - y)
  QB_SCRIPT_ARITH(scriptMulVV, x * y)
  QB_SCRIPT_ARITH(scriptDivVV, x / y)
  QB_SCRIPT_ARITH(scriptModVV, ScriptRemainder(x, y))
#undef QB_SCRIPT_ARITH
scriptSetVV: {
  if (load<uint32_t>(sp + 12) != VALUE_REAL || load<uint32_t>(sp + 28) != VALUE_REAL ||
      !scriptServicesReady()) {
    goto handler;
  }
  const bool r = ScriptCompareNumbers(uint32_t(ip->arg), load<double>(sp + 16), load<double>(sp));
  sp += 28;
  store(sp, int32_t(r ? 1 : 0));
  QB_NEXT();
}
setVV: {
  QB_NUMBER_OR(sp, handler) QB_NUMBER_OR(sp + 16, handler)
  const double d = load<double>(sp + 16) - load<double>(sp);
  sp += 28;
  store(sp, compareDifference(ip->arg, d));
  QB_NEXT();
}

  // The copies lie below the entries they copy: no overlap. One entry of
  // 4 or 8 bytes, the common case, is a single move.
dupBytes:
  if (ip->arg == 4) {
    store(sp - 4, load<uint32_t>(sp));
  } else if (ip->arg == 8) {
    store(sp - 8, load<uint64_t>(sp));
  } else {
    std::memmove(sp - ip->arg, sp, size_t(ip->arg));
  }
  sp -= ip->arg;
  QB_NEXT();
dup4:
  store(sp - 4, load<uint32_t>(sp));
  sp -= 4;
  QB_NEXT();
dup8:
  store(sp - 8, load<uint64_t>(sp));
  sp -= 8;
  QB_NEXT();
dupPick:
  if (ip->type1 == 0 || ip->type1 == 3) {
    store(sp - 8, load<uint64_t>(sp + ip->arg));
    sp -= 8;
  } else {
    store(sp - 4, load<uint32_t>(sp + ip->arg));
    sp -= 4;
  }
  QB_NEXT();
dupV0:
  QB_NUMBER_OR(sp, handler)
  std::memmove(sp - 16, sp, 16);
  sp -= 16;
  QB_NEXT();

  // push.i K or push.d K and the operator after it: the entry below
  // combined with K in its place, the pair's work without pushing K.
#define QB_TYPED_K(label, type, op)                                  \
  label:                                                             \
  store(sp, type(load<type>(sp) op load<type>(ip->operand)));        \
  QB_NEXT_PAST(1);
addIK:
  store(sp, int32_t(load<uint32_t>(sp) + uint32_t(ip->arg)));
  QB_NEXT_PAST(1);
subIK:
  store(sp, int32_t(load<uint32_t>(sp) - uint32_t(ip->arg)));
  QB_NEXT_PAST(1);
mulIK:
  store(sp, int32_t(load<uint32_t>(sp) * uint32_t(ip->arg)));
  QB_NEXT_PAST(1);
  QB_TYPED_K(addDK, double, +)
  QB_TYPED_K(subDK, double, -)
  QB_TYPED_K(mulDK, double, *)
#undef QB_TYPED_K
  // push.d K and add.d.v (sub, mul): a number value below becomes the
  // number value op K; any other kind runs the push alone.
#define QB_VALUE_K(label, op)                                        \
  label:                                                             \
  QB_NUMBER_OR(sp, push8)                                            \
  storeReal(sp, load<double>(sp) op load<double>(ip->operand));      \
  QB_NEXT_PAST(1);
  QB_VALUE_K(addVK, +)
  QB_VALUE_K(subVK, -)
  QB_VALUE_K(mulVK, *)
#undef QB_VALUE_K
  // add.v.v (sub, mul) of two numbers and pop.v.v to a local: the number
  // result, flags 0, stored as the pop stores it.
#define QB_VV_LOCAL(label, alone, op)                                \
  label: {                                                           \
    QB_NUMBER_OR(sp, alone) QB_NUMBER_OR(sp + 16, alone)             \
    QB_LOCAL_OR(slot, ip + 1, alone)                                 \
    const double d = load<double>(sp + 16) op load<double>(sp);      \
    sp += 32;                                                        \
    g_ArrayRangeError.flag = 0;                                      \
    storeRealOver(slot, d);                                          \
    QB_NEXT_PAST(1);                                                 \
  }
  QB_VV_LOCAL(addVVLocal, addVV, +)
  QB_VV_LOCAL(subVVLocal, subVV, -)
  QB_VV_LOCAL(mulVVLocal, mulVV, *)
#undef QB_VV_LOCAL
  // push.v local.X and conv.v.i (and break chkindex) of a number in X: the
  // int pushed, as the conversion truncates it.
localInt: {
  QB_LOCAL_OR(x, ip, pushLocal)
  QB_NUMBER_OR(x, pushLocal)
  g_VariableInstanceNotFound = false;
  sp -= 4;
  store(sp, toInt32Indefinite(x->val));
  QB_NEXT_PAST(1);
}
localIndex: {
  QB_LOCAL_OR(x, ip, pushLocal)
  QB_NUMBER_OR(x, pushLocal)
  const int32_t index = toInt32Indefinite(x->val);
  if (uint32_t(index) >= uint32_t(kArrayIndexLimit)) goto pushLocal;
  g_VariableInstanceNotFound = false;
  sp -= 4;
  store(sp, index);
  QB_NEXT_PAST(2);
}
  // a[i, j] of two locals: both converted and checked as localIndex does,
  // then the row's index times the push.i constant plus the column, as
  // mul.i.i and add.i.i wrap it. Nothing is written before both pass, so
  // any other case runs the first push as it is (the check reports it).
localIndex2D: {
  QB_LOCAL_OR(x, ip, pushLocal)
  QB_NUMBER_OR(x, pushLocal)
  const int32_t row = toInt32Indefinite(x->val);
  if (uint32_t(row) >= uint32_t(kArrayIndexLimit)) goto pushLocal;
  QB_LOCAL_OR(y, ip + 5, pushLocal)
  QB_NUMBER_OR(y, pushLocal)
  const int32_t column = toInt32Indefinite(y->val);
  if (uint32_t(column) >= uint32_t(kArrayIndexLimit)) goto pushLocal;
  g_VariableInstanceNotFound = false;
  sp -= 4;
  store(sp, int32_t(uint32_t(row) * uint32_t(ip[3].arg) + uint32_t(column)));
  QB_NEXT_PAST(8);
}
  // An index form and the element access of a local array after it (the
  // element's instruction at ip[at]): the element at `row` and `column`
  // (the index the form computed, split) read or written as pushLocalElem
  // and popLocalElem do, without pushing the index. Anything their inline
  // checks would not pass runs the index form alone (`alone`), before
  // anything is written; the element's own form follows.
#define QB_ELEM_PUSH_AT(at, alone)                                 \
  {                                                                \
    QB_LOCAL_OR(slot, ip + (at), alone)                            \
    RefArray* const array = ownedArray(slot);                      \
    RValue* element;                                               \
    if (array == nullptr || !elementAt(array, row, column, &element)) goto alone; \
    const uint32_t kind = RValue_Kind(element);                    \
    if (!plainKind(kind)) goto alone;                              \
    g_VariableInstanceNotFound = false;                            \
    sp = pushCopy(sp, element, kind);                              \
    QB_NEXT_PAST(at);                                              \
  }
#define QB_ELEM_POP_AT(at, alone)                                                 \
  {                                                                               \
    RValue value;                                                                 \
    std::memcpy(static_cast<void*>(&value), sp, sizeof value);                    \
    if (!plainKind(RValue_Kind(&value))) goto alone;                              \
    QB_LOCAL_OR(slot, ip + (at), alone)                                           \
    RefArray* const array = ownedArray(slot);                                     \
    RValue* element;                                                              \
    if (array == nullptr || !elementForWriteAt(array, row, column, &element)) goto alone; \
    sp += sizeof(RValue);                                                         \
    if (uint32_t(localReferenceOf(ip + (at))) & kNoConfigurableBit) value.flags &= ~kConfigurableFlag; \
    g_VariableInstanceNotFound = false;                                           \
    g_ArrayRangeError.flag = 0;                                                   \
    releaseOld(element);                                                          \
    std::memcpy(static_cast<void*>(element), &value, sizeof value);               \
    QB_NEXT_PAST(at);                                                             \
  }
  // push.v local.I, conv.v.i, then local.A[]: the int of the number in I,
  // split as ownedElement splits it.
#define QB_LOCAL_INT_OR(in, alone)                               \
  QB_LOCAL_OR(x, (in), alone)                                    \
  QB_NUMBER_OR(x, alone)                                         \
  const int32_t index = toInt32Indefinite(x->val);               \
  if (index < 0) goto alone;                                     \
  uint32_t row, column;                                          \
  splitIndex(index, &row, &column);
localIntPushElem: {
  QB_LOCAL_INT_OR(ip, localInt)
  QB_ELEM_PUSH_AT(2, localInt)
}
localIntPopElem: {
  QB_LOCAL_INT_OR(ip, localInt)
  QB_ELEM_POP_AT(2, localInt)
}
  // a[i, j] of two locals and local.A[] after it: the index as
  // localIndex2D computes it. With the array's own row span as the
  // constant (what compiled code uses) the checked row and column are the
  // element's, so the index is not split again.
#define QB_INDEX_2D_OR(in, alone)                                                 \
  QB_LOCAL_OR(x, (in), alone)                                                     \
  QB_NUMBER_OR(x, alone)                                                          \
  const int32_t rowIndex = toInt32Indefinite(x->val);                             \
  if (uint32_t(rowIndex) >= uint32_t(kArrayIndexLimit)) goto alone;               \
  QB_LOCAL_OR(y, (in) + 5, alone)                                                 \
  QB_NUMBER_OR(y, alone)                                                          \
  const int32_t columnIndex = toInt32Indefinite(y->val);                          \
  if (uint32_t(columnIndex) >= uint32_t(kArrayIndexLimit)) goto alone;            \
  uint32_t row = uint32_t(rowIndex), column = uint32_t(columnIndex);              \
  if ((in)[3].arg != ARRAY_ROW_SPAN) [[unlikely]] {                               \
    const int32_t index = int32_t(row * uint32_t((in)[3].arg) + column);          \
    if (index < 0) goto alone;                                                    \
    splitIndex(index, &row, &column);                                             \
  }
  static_assert(kArrayIndexLimit <= ARRAY_ROW_SPAN, "a checked column lies within a row");
localIndex2DPushElem: {
  QB_INDEX_2D_OR(ip, localIndex2D)
  QB_ELEM_PUSH_AT(9, localIndex2D)
}
localIndex2DPopElem: {
  QB_INDEX_2D_OR(ip, localIndex2D)
  QB_ELEM_POP_AT(9, localIndex2D)
}
  // local.Y = local.S + an element read at an index form's index (the
  // index form's first instruction at `in`, the element's at in[at], the
  // add and the pop after it): S and the element numbers, as addVVLocal
  // stores their sum. Nothing is written before every check passed;
  // otherwise the push of S runs alone.
#define QB_ADD_ELEM_AT(in, at)                                                    \
  {                                                                               \
    QB_LOCAL_OR(slot, (in) + (at), pushLocal)                                     \
    RefArray* const array = ownedArray(slot);                                     \
    RValue* element;                                                              \
    if (array == nullptr || !elementAt(array, row, column, &element)) goto pushLocal; \
    QB_NUMBER_OR(element, pushLocal)                                              \
    QB_LOCAL_OR(to, (in) + (at) + 2, pushLocal)                                   \
    const double sum = s->val + element->val;                                     \
    g_VariableInstanceNotFound = false;                                           \
    g_ArrayRangeError.flag = 0;                                                   \
    storeRealOver(to, sum);                                                       \
    ip = (in) + (at) + 2;                                                         \
    QB_NEXT();                                                                    \
  }
localAddIntElem: {
  QB_LOCAL_OR(s, ip, pushLocal)
  QB_NUMBER_OR(s, pushLocal)
  QB_LOCAL_INT_OR(ip + 1, pushLocal)
  QB_ADD_ELEM_AT(ip + 1, 2)
}
localAddIndex2DElem: {
  QB_LOCAL_OR(s, ip, pushLocal)
  QB_NUMBER_OR(s, pushLocal)
  QB_INDEX_2D_OR(ip + 1, pushLocal)
  QB_ADD_ELEM_AT(ip + 1, 9)
}
  // local.Y = local.S + (local.X op K): S and X numbers, X with K as the
  // local-with-constant form computes it, their sum as addVVLocal stores
  // it. Nothing is written before every check passed; otherwise the push
  // of S runs alone.
#define QB_LOCAL_ADD_LOCAL_K(label, op)                       \
  label: {                                                    \
    QB_LOCAL_OR(s, ip, pushLocal)                             \
    QB_NUMBER_OR(s, pushLocal)                                \
    QB_LOCAL_OR(x, ip + 1, pushLocal)                         \
    QB_NUMBER_OR(x, pushLocal)                                \
    QB_LOCAL_OR(to, ip + 5, pushLocal)                        \
    const double sum = s->val + (x->val op load<double>(ip[2].operand)); \
    g_VariableInstanceNotFound = false;                       \
    g_ArrayRangeError.flag = 0;                               \
    storeRealOver(to, sum);                                   \
    QB_NEXT_PAST(5);                                          \
  }
  QB_LOCAL_ADD_LOCAL_K(localAddLocalK, +)
  QB_LOCAL_ADD_LOCAL_K(localAddLocalSubK, -)
  QB_LOCAL_ADD_LOCAL_K(localAddLocalMulK, *)
#undef QB_LOCAL_ADD_LOCAL_K
#undef QB_ADD_ELEM_AT
#undef QB_LOCAL_INT_OR
#undef QB_INDEX_2D_OR
#undef QB_ELEM_PUSH_AT
#undef QB_ELEM_POP_AT
  // dup.i 0 and bt (bf): the copy is what the branch pops, so the branch
  // tests the int on top in place. With the pump due or the copy reaching
  // the guard the two run as they are.
#define QB_DUP_BRANCH(label, taken)                          \
  label: {                                                   \
    const uint32_t branches = VM_BranchCounter + 1;          \
    if (pumpDue(branches) || sp < floor + 4) goto dup4;      \
    VM_BranchCounter = branches;                             \
    ++ip;                                                    \
    if (taken) QB_JUMP(ip->arg);                             \
    QB_NEXT();                                               \
  }
  QB_DUP_BRANCH(dupBranch, load<int32_t>(sp) != 0)
  QB_DUP_BRANCH(dupBranchFalse, load<int32_t>(sp) == 0)
#undef QB_DUP_BRANCH
  // push.d K, set.d.v and bt or bf: the comparison's result goes straight
  // to the branch. The branch's checks come first, so that when the pump
  // is due (or the guard reached) all three run as they are.
testVK: {
  if (!numberKind(sp) || pumpDue(VM_BranchCounter + 1) || sp + 12 < floor) goto push8;
  const int32_t result = compareDifference(ip[1].arg, load<double>(sp) - load<double>(ip->operand));
  ++VM_BranchCounter;
  sp += 16;
  ip += 2;
  if ((ip->op == VMOP_BT) == (result != 0)) QB_JUMP(ip->arg);
  QB_NEXT();
}
  // push.v argumentN before testVK's three: the argument compared where it
  // lies, so the value never goes through the stack to be read back. An
  // argument testVK would not compare (the kind word of the copy it would
  // read is the argument's own), and a due pump or the guard, run the push
  // alone; the guard is testVK's for the stack the push would leave.
argTestK: {
  if (ip->arg >= argCount) goto pushArgument;  // argCount is 0 without arguments
  const uint8_t* const argument = reinterpret_cast<const uint8_t*>(&args[ip->arg]);
  // A number passes on one compare; a bool, which is rare, takes the second
  // (kept a branch: the two tests folded into flags cost every number four
  // instructions).
  if (load<uint32_t>(argument + offsetof(RValue, kind)) != VALUE_REAL) [[unlikely]] {
    asm volatile("");
    if (!numberKind(argument)) goto pushArgument;
  }
  if (pumpDue(VM_BranchCounter + 1) || sp - 4 < floor) goto pushArgument;
  const int32_t result = compareDifference(ip[2].arg, load<double>(argument) - load<double>(ip[1].operand));
  g_VariableInstanceNotFound = false;
  ++VM_BranchCounter;
  ip += 3;
  if ((ip->op == VMOP_BT) == (result != 0)) QB_JUMP(ip->arg);
  QB_NEXT();
}
  // argTestK's "less than" before bt (bf): the comparison and the branch's
  // sense fixed at prepare time. A number argument alone is compared here;
  // a bool, which argTestK compares as its number, runs the push and then
  // testVK, which gives the same result. compareDifference's d < -e with d
  // = A - K is tested as K - A > e: a difference negated is exact, so both
  // hold for the same A and K (and neither for a NaN).
#define QB_ARG_LT_K(label, jumpIfLess)                                                        \
  label: {                                                                                    \
    if (ip->arg >= argCount) goto pushArgument;                                               \
    const uint8_t* const argument = reinterpret_cast<const uint8_t*>(&args[ip->arg]);         \
    QB_NUMBER_OR(argument, pushArgument)                                                      \
    if (pumpDue(VM_BranchCounter + 1) || sp - 4 < floor) goto pushArgument;                   \
    const bool less = load<double>(ip[1].operand) - load<double>(argument) > Math_Epsilon;    \
    g_VariableInstanceNotFound = false;                                                       \
    ++VM_BranchCounter;                                                                       \
    if (less == (jumpIfLess)) QB_JUMP(ip[3].arg);                                             \
    QB_NEXT_PAST(3);                                                                          \
  }
  QB_ARG_LT_K(argLtKBt, true)
  QB_ARG_LT_K(argLtKBf, false)
#undef QB_ARG_LT_K
  // push.v argumentN before ret.v (VMOP_RET_V): a number with no flags (the
  // whole tag word zero) goes to the return in hand, as an operator's
  // result does in addVVRet; any other argument runs the push alone.
argRet: {
  if (ip->arg >= argCount) goto pushArgument;
  const uint8_t* const argument = reinterpret_cast<const uint8_t*>(&args[ip->arg]);
  static_assert(VALUE_REAL == 0 && offsetof(RValue, flags) == 8 && offsetof(RValue, kind) == 12);
  if (load<uint64_t>(argument + 8) != 0) goto pushArgument;
  g_VariableInstanceNotFound = false;
  returned = load<double>(argument);
  sp -= sizeof(RValue);
  storeReal(sp, returned);
  ++ip;
  goto retNumber;
}
  // push.v argumentN before addVK's pair (sub, mul): a number argument op K
  // pushed as the pair leaves it; any other runs the push alone.
#define QB_ARG_K(label, op)                                                               \
  label: {                                                                                \
    if (ip->arg >= argCount) goto pushArgument;                                           \
    const uint8_t* const argument = reinterpret_cast<const uint8_t*>(&args[ip->arg]);     \
    QB_NUMBER_OR(argument, pushArgument)                                                  \
    g_VariableInstanceNotFound = false;                                                   \
    sp -= sizeof(RValue);                                                                 \
    storeReal(sp, load<double>(argument) op load<double>(ip[1].operand));                 \
    QB_NEXT_PAST(2);                                                                      \
  }
  QB_ARG_K(argAddK, +)
  QB_ARG_K(argSubK, -)
  QB_ARG_K(argMulK, *)
#undef QB_ARG_K
  // push.v argumentA, push.v argumentB and add.v.v (sub, mul): two number
  // arguments' result pushed as addVV leaves it (A the left operand); any
  // other pair runs the first push alone.
#define QB_ARG_ARG(label, op)                                                             \
  label: {                                                                                \
    const int32_t b_ = ip[1].arg;                                                         \
    if (ip->arg >= argCount || b_ >= argCount) goto pushArgument;                         \
    const uint8_t* const left = reinterpret_cast<const uint8_t*>(&args[ip->arg]);         \
    const uint8_t* const right = reinterpret_cast<const uint8_t*>(&args[b_]);             \
    QB_NUMBER_OR(left, pushArgument) QB_NUMBER_OR(right, pushArgument)                    \
    g_VariableInstanceNotFound = false;                                                   \
    sp -= sizeof(RValue);                                                                 \
    storeReal(sp, load<double>(left) op load<double>(right));                             \
    QB_NEXT_PAST(2);                                                                      \
  }
  QB_ARG_ARG(argArgAdd, +)
  QB_ARG_ARG(argArgSub, -)
  QB_ARG_ARG(argArgMul, *)
#undef QB_ARG_ARG
  // push.v argumentA before argArgAdd's three (sub, mul) and an add.v.v:
  // A + (B op C) of three number arguments, the two operators' results as
  // they round, pushed as the add leaves it; with the add's return form
  // (VMOP_ADD_VV_RET) the sum goes to the return as that form sends it.
  // Any other argument runs the first push alone.
#define QB_ARG_ADD_ARG_ARG(label, inner)                                                      \
  label: {                                                                                    \
    const int32_t b_ = ip[1].arg, c_ = ip[2].arg;                                             \
    if (ip->arg >= argCount || b_ >= argCount || c_ >= argCount) goto pushArgument;           \
    const uint8_t* const a = reinterpret_cast<const uint8_t*>(&args[ip->arg]);                \
    const uint8_t* const b = reinterpret_cast<const uint8_t*>(&args[b_]);                     \
    const uint8_t* const c = reinterpret_cast<const uint8_t*>(&args[c_]);                     \
    QB_NUMBER_OR(a, pushArgument) QB_NUMBER_OR(b, pushArgument) QB_NUMBER_OR(c, pushArgument) \
    g_VariableInstanceNotFound = false;                                                       \
    const double inner_ = load<double>(b) inner load<double>(c);                              \
    const double result_ = load<double>(a) + inner_;                                          \
    sp -= sizeof(RValue);                                                                     \
    storeReal(sp, result_);                                                                   \
    if (ip[4].op == VMOP_ADD_VV_RET) {                                                        \
      ip += 5;                                                                                \
      returned = result_;                                                                     \
      goto retNumber;                                                                         \
    }                                                                                         \
    QB_NEXT_PAST(4);                                                                          \
  }
  QB_ARG_ADD_ARG_ARG(argAddArgArgAdd, +)
  QB_ARG_ADD_ARG_ARG(argAddArgArgSub, -)
  QB_ARG_ADD_ARG_ARG(argAddArgArgMul, *)
#undef QB_ARG_ADD_ARG_ARG
  // push.d K and conv.d.v: the number value, flags 0, in one store.
pushDV:
  sp -= sizeof(RValue);
  storeReal(sp, load<double>(ip->operand));
  QB_NEXT_PAST(1);
#undef QB_NEXT
#undef QB_NEXT_PAST
#undef QB_JUMP
#undef QB_NEXT_AT
#undef QB_FRAME_AT_IP
#undef QB_NUMBER_OR
#undef QB_LOCAL_OR
}

// The same instructions one by one through their handlers, reading each
// live word: used while data-watch traps are written into the code.
uint8_t* runChecked(VMFrame* frame, uint8_t* sp) {
  while (frame->pc < frame->codeLength) {
    const VMInstr* in = &frame->instrs[frame->nextIndex++];
    const uint32_t live = readU32(VM_FrameCode(frame) + in->offset);
    frame->currentOffset = int32_t(in->offset);
    frame->pc = int32_t(in->offset + 4 + in->operandSize);
    sp = handlerOf(in, live)(live, sp, in->operand, frame);
    if (VM_PendingException.flag) {
      if (VM_PendingException.frame != frame) return sp;
      sp = VM_PendingException.resume - 16;
      std::memcpy(sp, static_cast<const void*>(VM_PendingException.thrown), 16);
      VM_PendingException.flag = false;
    }
  }
  return sp;
}

// Sets the next instruction index from the program counter; a position
// that is not the start of an instruction ends the code.
void seekPc(VMFrame* frame) {
  frame->nextIndex =
      frame->pc >= 0 && frame->pc < frame->codeLength ? frame->buffer->m_offsetToIndex[frame->pc / 4] : -1;
  if (frame->nextIndex < 0) endCode(frame);
}

// Releases the locals object an entry made (locals-given flag 0).
void releaseOwnLocals(VMFrame* frame) {
  if (frame->localsGiven == 0 && frame->locals != nullptr && (frame->locals->m_flags & OBJECT_FLAG_CAPTURED) == 0) {
    ObjectBase_Free(frame->locals);
  }
  frame->locals = nullptr;
}

// An exception for an outer frame passes through this one: every nested
// call is closed without running more of its callers' code.
bool exceptionPassing(const VMFrame* frame) {
  return VM_PendingException.flag && VM_PendingException.frame != frame;
}

// What both loops do after the code at depth 0 ended: the result, the
// block back to the pool, the guard checked.
void finishLoop(VMFrame* frame, RValue* result, uint8_t* sp, int32_t savedArgCount) {
  VM_ArgCount = savedArgCount;
  // Code that ended on an error, or that an exception for an outer frame
  // left, gives no result: what is on its stack is whatever the unfinished
  // operation left there.
  const bool ending = s_endingTo != nullptr || exceptionPassing(frame);
  if (result != nullptr && sp < frame->callFrame && !ending) std::memcpy(static_cast<void*>(result), sp, 16);
  if (frame->stackBlock != nullptr) {
    // One memcmp against an untouched copy of the pattern: every script
    // entry ends here, each callback of a built-in among them.
    static const auto kGuard = [] {
      struct Bytes { uint8_t b[VM_STACK_GUARD]; } g;
      std::memset(g.b, 0x78, sizeof g.b);
      return g;
    }();
    uint8_t* guard = frame->stackBlock + sizeof(uint8_t*);
    if (std::memcmp(guard, kGuard.b, VM_STACK_GUARD - sizeof(uint8_t*)) != 0) {
      stackOverflow(frame);
      std::memset(guard, 0x78, VM_STACK_GUARD - sizeof(uint8_t*));
    }
    releaseBlock(frame->stackBlock);
  }
  frame->stackBlock = nullptr;
  if (s_endingTo == frame) s_endingTo = nullptr;
}

// Closes every nested call of the frame, their locals and arguments
// released, without running more of their callers' code.
void unwindCalls(VMFrame* frame, uint8_t** sp) {
  while (frame->callDepth > 0) *sp = VM_EndOfCode(*sp, frame);
}

// After the code of the current call ended: closes nested calls (the code
// of a called script ran off its end, their result the number 0) and tells
// whether the caller's code goes on.
bool closeCall(VMFrame* frame, uint8_t** sp) {
  if (frame->callDepth <= 0) return false;
  if (s_endingTo != nullptr) {
    unwindCalls(frame, sp);
    return false;
  }
  *sp = VM_EndOfCode(*sp, frame);
  if (frame->callDepth < 0) return false;
  RValue zero;
  RValue_SetReal(&zero, 0.0);
  *sp -= 16;
  std::memcpy(*sp, static_cast<const void*>(&zero), sizeof zero);
  return true;
}

// After the frame's stack content moved by `shift` bytes from the block
// that began at oldBlock (oldSize bytes): the pointers into it that every
// header of the nested calls holds move with it. The chain of headers
// starts at the frame's (moved) call frame header, one per nested call.
void shiftCallHeaders(VMFrame* frame, const uint8_t* oldBlock, int32_t oldSize, ptrdiff_t shift) {
  const auto inOld = [&](const void* p) {
    return uintptr_t(p) - uintptr_t(oldBlock) < uintptr_t(oldSize);
  };
  uint8_t* at = frame->callFrame;
  for (int32_t depth = frame->callDepth; depth > 0 && at != nullptr; --depth) {
    auto* h = reinterpret_cast<VMCallFrame*>(at);
    if (h->callerHeader != nullptr && inOld(h->callerHeader)) h->callerHeader += shift;
    if (h->callerArgs != nullptr && inOld(h->callerArgs)) {
      h->callerArgs = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(h->callerArgs) + shift);
    }
    at = h->callerHeader;
  }
}

// Growth of the frame's stack by `growth` bytes (a multiple of 16 KB): the
// whole content moves to the top end of the new block.
uint8_t* growStack(uint8_t* sp, VMFrame* frame, int64_t growth) {
  VM_CompleteCalls(frame);  // shiftCallHeaders walks callDepth headers
  const int32_t oldSize = frame->stackSize;
  if (int64_t(oldSize) + growth > VM_STACK_LIMIT) {
    stackOverflow(frame);
    return nullptr;
  }
  const int32_t newSize = int32_t(oldSize + growth);
  auto* block = static_cast<uint8_t*>(MemAlloc(uint32_t(newSize), "Files\\Code\\VM_Exec.cpp", 2103, false));
  std::memset(block, 0x78, VM_STACK_GUARD);
  std::memcpy(block + growth, frame->stackBlock, size_t(oldSize));
  const ptrdiff_t shift = (block + growth) - frame->stackBlock;
  frame->callFrame += shift;
  shiftCallHeaders(frame, frame->stackBlock, oldSize, shift);
  if (VM_Args != nullptr && reinterpret_cast<uint8_t*>(VM_Args) >= frame->stackBlock &&
      reinterpret_cast<uint8_t*>(VM_Args) < frame->stackBlock + oldSize) {
    VM_Args = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(VM_Args) + shift);
  }
  if (frame->args != nullptr && reinterpret_cast<uint8_t*>(frame->args) >= frame->stackBlock &&
      reinterpret_cast<uint8_t*>(frame->args) < frame->stackBlock + oldSize) {
    frame->args = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(frame->args) + shift);
  }
  releaseBlock(frame->stackBlock);
  frame->stackBlock = block;
  frame->stackSize = newSize;
  return sp + shift;
}

}  // namespace

void VM_EndCode(VMFrame* frame) { endCode(frame); }

VMFrame* const& VM_EndingFrame = s_endingTo;

void VM_Jump(uint32_t word, VMFrame* frame, const char* what) { jumpBy(word, frame, what); }

const void* VM_StringTableAddress() { return s_strings.offsets; }
uint32_t VM_StringTableCount() { return s_strings.offsets != nullptr ? s_strings.count : 0; }

bool VM_StringTableEntry(uint32_t index, const char** text, uint32_t* length) {
  if (index >= VM_StringTableCount()) return false;
  const uint32_t at = readU32(s_strings.offsets + 4 * uint64_t(index));
  if (uint64_t(at) + 4 > s_strings.imageSize) return false;
  const uint32_t n = readU32(s_strings.image + at);
  if (uint64_t(at) + 4 + n > s_strings.imageSize) return false;
  *text = reinterpret_cast<const char*>(s_strings.image + at + 4);
  *length = n;
  return true;
}

void VM_SetStringTable(const uint8_t* image, uint32_t imageSize, const uint8_t* offsets, uint32_t count) {
  if (s_strings.records != nullptr) {
    for (uint32_t i = 0; i < s_strings.count; ++i) RefString_Release(s_strings.records[i]);
    std::free(s_strings.records);
  }
  // Without room for the records every push makes its own, as before.
  RefString** records = nullptr;
  if (offsets != nullptr && count > 0) records = static_cast<RefString**>(std::calloc(count, sizeof(RefString*)));
  s_strings = {image, imageSize, offsets, count, records, records != nullptr ? count : 0};
}

void VM_InstallHandlers() {
  VM_InstallOperatorHandlers();
  Variables_InstallHandlers();
  VM_Handlers[0] = pushConstant;
  VM_Handlers[4] = pushImmediate;
  for (int i = 1; i <= 3; ++i) {
    if (VM_Handlers[i] == nullptr) VM_Handlers[i] = pushVariable;
  }
  VM_Handlers[22] = branchAlways;
  VM_Handlers[23] = branchTrue;
  VM_Handlers[24] = branchFalse;
  VM_Handlers[30] = popzOrBreak;
  VM_Handlers[31] = popzOrBreak;
  for (auto& h : VM_Handlers) {
    if (h == nullptr) h = notBuilt;
  }
  VMHandler* fast[] = {&VM_FastHandlers.localStore, &VM_FastHandlers.convIntToValue, &VM_FastHandlers.callBuiltin,
                       &VM_FastHandlers.callScript, &VM_FastHandlers.doCall};
  for (VMHandler* h : fast) {
    if (*h == nullptr) *h = notBuilt;
  }
  g_VMExecuteCode = VM_ExecuteCode;
  if (g_ErrorServices.finishFrame == nullptr) g_ErrorServices.finishFrame = finishFrame;
  if (g_ErrorServices.endAllCode == nullptr) g_ErrorServices.endAllCode = endAllCode;
}

const char* VM_FirstUnsupported(VMBuffer* buffer) {
  static char text[64];
  VM_Prepare(buffer);
  for (int32_t i = 0; i < buffer->m_instrCount; ++i) {
    const VMInstr& in = buffer->m_instrs[i];
    if (in.op >= VMOP_PUSH_4 || (in.handler != nullptr && in.handler != notBuilt)) continue;
    std::snprintf(text, sizeof text, "%s instruction 0x%08X", opcodeName(in.word), in.word);
    return text;
  }
  return nullptr;
}

VMStackPoolStats VM_StackPoolStats() { return {s_pool.chunkCount, s_pool.used, s_pool.free}; }

bool VM_StackPoolClear() {
  if (s_pool.used != 0) return false;
  while (s_pool.chunks != nullptr) {
    uint8_t* next;
    std::memcpy(&next, s_pool.chunks, sizeof next);
    MemFree(s_pool.chunks);
    s_pool.chunks = next;
  }
  s_pool = StackPool{};
  return true;
}

bool VM_StackPoolCheck() {
  int32_t count = 0;
  for (uint8_t* block = s_pool.freeList; block != nullptr; ++count) {
    if (!poolOwns(block) || reinterpret_cast<uintptr_t>(block) % VM_STACK_BLOCK != 0 || count >= s_pool.free) {
      Error_Runtime("Stack pool: free block %p is not a block of the pool", static_cast<void*>(block));
      return false;
    }
    std::memcpy(&block, block, sizeof block);
  }
  count += int32_t((s_pool.carveEnd - s_pool.carveNext) / VM_STACK_BLOCK);
  if (count != s_pool.free) {
    Error_Runtime("Stack pool: %d free blocks listed, %d counted", count, s_pool.free);
    return false;
  }
  return true;
}

int32_t VM_StackPoolBlockSize() { return VM_STACK_BLOCK; }

bool VM_StackPoolGiveBack(uint8_t* block) {
  if (block == nullptr || !poolOwns(block)) return false;
  std::memcpy(block, &s_pool.freeList, sizeof(uint8_t*));
  s_pool.freeList = block;
  ++s_pool.free;
  --s_pool.used;
  return true;
}

QBObjectBase* Locals_Create(int32_t count) {
  QBObjectBase* locals = ObjectBase_Alloc(count, VALUE_UNSET, true);
  locals->m_className = "Locals";
  return locals;
}

uint8_t* VM_GrowStack(uint8_t* sp, VMFrame* frame) {
  if (sp - frame->stackBlock >= VM_STACK_ROOM) return sp;
  return growStack(sp, frame, VM_STACK_GROWTH);
}

uint8_t* VM_EnsureStackRoomSlow(uint8_t* sp, VMFrame* frame, int32_t bytes) {
  const int64_t room = sp - stackFloor(frame);
  if (bytes <= room) return sp;
  // Whole 16 KB steps, at least half the block at a time: a deep recursion
  // moves its stack a logarithmic number of times.
  int64_t growth = (int64_t(bytes) - room + VM_STACK_GROWTH - 1) / VM_STACK_GROWTH * VM_STACK_GROWTH;
  const int64_t half = int64_t(frame->stackSize) / 2 / VM_STACK_GROWTH * VM_STACK_GROWTH;
  if (growth < half) growth = half;
  return growStack(sp, frame, growth);
}

// VM_EndOfCode closes a nested script call: it lives with the call handlers.

void VM_Loop(VMFrame* frame, RValue* result) {
  const int32_t savedArgCount = VM_ArgCount;
  VM_CurrentFrame = frame;
  uint8_t* sp = frame->callFrame;
  do {
    seekPc(frame);
    if (frame->pc >= frame->codeLength) continue;
    sp = DataWatch_ArmedCount() > 0 ? runChecked(frame, sp) : runFast(frame, sp);
    if (exceptionPassing(frame)) unwindCalls(frame, &sp);
  } while (closeCall(frame, &sp));
  finishLoop(frame, result, sp, savedArgCount);
  releaseOwnLocals(frame);
}

void VM_LoopDebug(VMFrame* frame, RValue* result, bool releaseLocals) {
  static uint32_t s_counted = 0;
  const int32_t savedArgCount = VM_ArgCount;
  VM_CurrentFrame = frame;
  uint8_t* sp = frame->callFrame;
  do {
    if (frame->pc < 0 || frame->pc >= frame->codeLength || VM_FrameCode(frame) == nullptr) continue;
    while (frame->pc < frame->codeLength) {
      frame->currentOffset = frame->pc;
      uint32_t word = readU32(VM_FrameCode(frame) + frame->pc);
      frame->pc += 4;
      if (g_VMDebugger.gameRunning != nullptr && g_VMDebugger.gameRunning() && ++s_counted % 20001 == 0 &&
          g_VMDebugger.update != nullptr && g_VMDebugger.lastService != nullptr &&
          Timing_Now() - g_VMDebugger.lastService() > 500000) {
        g_VMDebugger.update();
      }
      VMDebugStep step;
      const char* const source = VM_FrameSource(frame);
      if (g_VMDebugger.stepRequest != nullptr && g_VMDebugger.stepRequest(&step) && source != nullptr &&
          source[0] != '\0') {
        const int line = g_VMDebugger.currentLine != nullptr ? g_VMDebugger.currentLine(frame) : -1;
        int depth = 0;
        for (const VMFrame* f = VM_CurrentFrame; f != nullptr; f = f->caller) depth += f->callDepth + 1;
        const bool moved = step.source == nullptr || std::strcmp(step.source, source) != 0 || step.line != line;
        const bool otherSource = step.source == nullptr || std::strcmp(step.source, source) != 0;
        bool stop = false;
        if (moved) {
          if (step.mode == 0) stop = true;
          else if (step.mode == 1) stop = depth <= step.depth;
          else if (step.mode == 2) stop = depth <= step.depth && otherSource;
        }
        if (stop) {
          word = 0xFF0F0000u;  // break 0: the stop path
          if (g_VMDebugger.endStep != nullptr) g_VMDebugger.endStep();
        }
      }
      if (word & 0x40000000u) frame->pc += int32_t(VM_OperandSize((word >> 16) & 0xF));
      VMHandler h = VM_Handlers[(word >> 24) & 0x1F];
      sp = (h != nullptr ? h : notBuilt)(word, sp, VM_FrameCode(frame) + frame->currentOffset + 4, frame);
      if (VM_PendingException.flag) {
        if (VM_PendingException.frame != frame) break;
        sp = VM_PendingException.resume - 16;
        std::memcpy(sp, static_cast<const void*>(VM_PendingException.thrown), 16);
        VM_PendingException.flag = false;
      }
    }
    if (exceptionPassing(frame)) unwindCalls(frame, &sp);
  } while (closeCall(frame, &sp));
  finishLoop(frame, result, sp, savedArgCount);
  if (releaseLocals && frame->localsGiven > 0 && frame->locals != nullptr) {
    ObjectBase_Free(frame->locals);
    frame->locals = nullptr;
  }
}

void VM_ExecuteCode(CCode* code, CInstance* self, CInstance* other, RValue* result, QBObjectBase* locals, int argc,
                    RValue* args, QBObjectBase* bound, int /*passOn*/) {
  if (code == nullptr || code->m_code == nullptr) return;
  // Code is ending after an error: nothing new runs until it has.
  if (s_endingTo != nullptr) return;
  const char* name = code->m_name != nullptr ? code->m_name : "<unknown>";
  // Deep recursion through built-ins and events ends here, before the
  // native stack runs out.
  char probe;
  if (reinterpret_cast<uintptr_t>(&probe) < nativeStackLow() + kNativeReserve) {
    Error_Runtime("Stack overflow detected - %s", name);
    return;
  }
  if (argc < 0 || uint64_t(argc) * 16 + 16 + sizeof(VMCallFrame) + VM_STACK_ROOM > uint64_t(VM_STACK_BLOCK)) {
    Error_Runtime("Too many arguments (%d) for %s", argc, name);
    return;
  }
  if (VM_TraceScripts && g_OutputConsole != nullptr) g_OutputConsole->Output("script = %s\n", name);
  VMBuffer* buffer = code->m_code;
  VM_Prepare(buffer);

  VMFrame frame = {};
  frame.stackBlock = poolTake();
  frame.stackSize = VM_STACK_BLOCK;
  auto* copied = reinterpret_cast<RValue*>(frame.stackBlock + VM_STACK_BLOCK - 16 * (argc + 1));
  if (argc > 0) std::memcpy(static_cast<void*>(copied), args, size_t(argc) * 16);
  const int32_t savedArgCount = VM_ArgCount;
  RValue* savedArgs = VM_Args;
  VM_ArgCount = argc;
  VM_Args = copied;
  auto* header = reinterpret_cast<VMCallFrame*>(reinterpret_cast<uint8_t*>(copied) - sizeof(VMCallFrame));
  std::memset(static_cast<void*>(header), 0, sizeof(VMCallFrame));
  header->callerHeaderDistance = -1;
  frame.callFrame = reinterpret_cast<uint8_t*>(header);
  frame.self = self;
  frame.other = other;
  frame.args = copied;
  frame.argCount = argc;
  frame.pc = int32_t(code->m_startOffset);
  frame.buffer = buffer;
  frame.codeLength = buffer->m_endOffset;
  frame.entry = code;
  frame.instrs = buffer->m_instrs;
  // Room for the deepest the code goes (pushes do not test the space).
  if (VM_EnsureStackRoom(frame.callFrame, &frame, buffer->m_maxDepth + 64) == nullptr) {
    releaseBlock(frame.stackBlock);
    VM_ArgCount = savedArgCount;
    VM_Args = savedArgs;
    return;
  }

  VMFrame* caller = VM_CurrentFrame;
  if (caller != nullptr) {
    caller->callee = &frame;
    // What the debugger's call stack and array views read of a frame that
    // waits for a nested entry.
    caller->args = savedArgs;
    caller->argCount = savedArgCount;
  }
  frame.caller = caller;
  VM_CurrentFrame = &frame;

  frame.localsGiven = 1;
  frame.locals = locals;
  if (locals == nullptr && VM_CodeNeedsLocals(buffer)) {
    frame.locals = Locals_Create(g_CodeGame.largestLocals);
    frame.localsGiven = 0;
  }
  (void)bound;  // script-object mode binds it into local slot 0 (object runtime)

  if (g_VMDebugger.connected != nullptr && g_VMDebugger.connected()) {
    VM_LoopDebug(&frame, result, false);
    releaseOwnLocals(&frame);
  } else {
    VM_Loop(&frame, result);
  }

  if (caller != nullptr) caller->callee = nullptr;
  VM_CurrentFrame = caller;
  VM_ArgCount = savedArgCount;
  VM_Args = savedArgs;
}
