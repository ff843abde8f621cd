// The instruction loop, the entry that runs one code entry, the value stack
// pool, and the handlers of constants, branches, popz and break.
#include "vm/interpreter.h"

#include <pthread.h>

#include <cstddef>
#include <cstring>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "vm/code_execute.h"
#include "vm/error.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"

VMFrame* VM_CurrentFrame = nullptr;
int32_t VM_ArgCount = 0;
RValue* VM_Args = nullptr;
uint32_t VM_BranchCounter = 0;
VMPendingExceptionState VM_PendingException = {};
bool VM_TraceScripts = false;
int VM_IgnoreBadRefs = 0;
void (*g_VMPumpMessages)() = nullptr;
VMHandler g_VMPushVariable = nullptr;

namespace {

constexpr int32_t kBlocksPerChunk = 31;
constexpr uint32_t kPumpEvery = 4096;
constexpr int32_t kArrayIndexLimit = 32000;
// Native stack kept free below a new entry: built-ins and events between
// two entries need room of their own.
constexpr uintptr_t kNativeReserve = 256 * 1024;

// Branches left until the next message pump; counts down so that the
// branch handlers test against zero.
uint32_t s_branchesToPump = kPumpEvery;

// Stack block pool: chunks linked by their first word, free blocks linked by
// their first word.
struct StackPool {
  uint8_t* chunks = nullptr;
  uint8_t* freeList = nullptr;
  int32_t chunkCount = 0, used = 0, free = 0;
} s_pool;

struct StringTable {
  const uint8_t* image = nullptr;
  uint32_t imageSize = 0;
  const uint8_t* offsets = nullptr;
  uint32_t count = 0;
} s_strings;

uint32_t readU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void poolGrow() {
  auto* chunk = static_cast<uint8_t*>(MemAlloc(VM_STACK_CHUNK, __FILE__, __LINE__, false));
  std::memset(chunk, 0x78, VM_STACK_CHUNK);
  std::memcpy(chunk, &s_pool.chunks, sizeof(uint8_t*));
  s_pool.chunks = chunk;
  ++s_pool.chunkCount;
  uintptr_t first = (reinterpret_cast<uintptr_t>(chunk) + 32776) & ~uintptr_t(VM_STACK_BLOCK - 1);
  for (int32_t i = kBlocksPerChunk - 1; i >= 0; --i) {
    uint8_t* block = reinterpret_cast<uint8_t*>(first + uintptr_t(i) * VM_STACK_BLOCK);
    std::memcpy(block, &s_pool.freeList, sizeof(uint8_t*));
    s_pool.freeList = block;
  }
  s_pool.free += kBlocksPerChunk;
}

uint8_t* poolTake() {
  if (s_pool.freeList == nullptr) poolGrow();
  uint8_t* block = s_pool.freeList;
  std::memcpy(&s_pool.freeList, block, sizeof(uint8_t*));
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
  if (poolOwns(block)) {
    std::memcpy(block, &s_pool.freeList, sizeof(uint8_t*));
    s_pool.freeList = block;
    ++s_pool.free;
    --s_pool.used;
  } else {
    MemFree(block);
  }
}

// Ends the current code of a frame after an error the report returned from
// (a watch evaluation, or a game change pending): the loop stops.
void endCode(VMFrame* frame) {
  frame->pc = frame->codeLength;
  frame->nextIndex = frame->buffer != nullptr ? frame->buffer->m_instrCount : 0;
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
                frame->currentOffset, frame->name != nullptr ? frame->name : "<unknown>");
  endCode(frame);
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
      RefString* text = nullptr;
      if (index >= s_strings.count) {
        VMError(frame, "String index %u out of range", index);
        endCode(frame);
      } else {
        const uint32_t at = readU32(s_strings.offsets + 4 * uint64_t(index));
        if (uint64_t(at) + 4 > s_strings.imageSize) {
          VMError(frame, "String index %u out of range", index);
          endCode(frame);
        } else {
          const uint32_t length = readU32(s_strings.image + at);
          if (length > 0 && uint64_t(at) + 4 + length < s_strings.imageSize) {
            text = RefString_Create(reinterpret_cast<const char*>(s_strings.image + at + 4));
          }
        }
      }
      sp -= sizeof(RefString*);
      std::memcpy(sp, &text, sizeof(RefString*));
      return sp;
    }
    case 7:
      return notBuilt(word, sp, operand, frame);  // strings of debugger code blobs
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

// Counts a branch and pumps the window's messages on every 4,096th.
inline void countBranch() {
  ++VM_BranchCounter;
  if (--s_branchesToPump == 0) {
    s_branchesToPump = kPumpEvery;
    if (g_VMPumpMessages != nullptr) g_VMPumpMessages();
  }
}

void jump(uint32_t word, VMFrame* frame) {
  const int64_t target = int64_t(frame->currentOffset) + 4 * int64_t(int32_t(word << 9) >> 9);
  const int32_t size = frame->buffer->m_size;
  int32_t index = -1;
  if (target >= 0 && target <= size && target % 4 == 0) index = frame->offsetToIndex[target / 4];
  if (index < 0) {
    VMError(frame, "Branch to offset %lld is outside the code", static_cast<long long>(target));
    endCode(frame);
    return;
  }
  frame->nextIndex = index;
  frame->pc = index >= frame->buffer->m_instrCount ? frame->codeLength : int32_t(target);
}

uint8_t* branchAlways(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  countBranch();
  jump(word, frame);
  return sp;
}

uint8_t* branchTrue(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  countBranch();
  int32_t v;
  std::memcpy(&v, sp, 4);
  if (v != 0) jump(word, frame);
  return sp + 4;
}

uint8_t* branchFalse(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  countBranch();
  int32_t v;
  std::memcpy(&v, sp, 4);
  if (v == 0) jump(word, frame);
  return sp + 4;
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
  if (code != 0) return sp;
  // A breakpoint or a data-watch trap: run the instruction the trap replaced.
  const uint8_t* at = frame->code + frame->currentOffset;
  DataWatchEntry* watch = DataWatch_Find(reinterpret_cast<uintptr_t>(at));
  if (watch == nullptr) return sp;
  const uint32_t saved = watch->savedWord;
  if ((saved >> 24) == 0xFF) return sp;
  if (saved & 0x40000000u) frame->pc += int32_t(VM_OperandSize((saved >> 16) & 0xF));
  VMHandler h = VM_Handlers[(saved >> 24) & 0x1F];
  if (h == nullptr) return notBuilt(saved, sp, at + 4, frame);
  return h(saved, sp, at + 4, frame);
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

}  // namespace

void VM_SetStringTable(const uint8_t* image, uint32_t imageSize, const uint8_t* offsets, uint32_t count) {
  s_strings = {image, imageSize, offsets, count};
}

void VM_InstallHandlers() {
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
}

VMStackPoolStats VM_StackPoolStats() { return {s_pool.chunkCount, s_pool.used, s_pool.free}; }

QBObjectBase* Locals_Create(int32_t count) {
  QBObjectBase* locals = ObjectBase_Alloc(count, VALUE_UNSET, true);
  locals->m_className = "Locals";
  return locals;
}

uint8_t* VM_GrowStack(uint8_t* sp, VMFrame* frame) {
  if (sp - frame->stackBlock >= VM_STACK_ROOM) return sp;
  const int32_t oldSize = frame->stackSize;
  const int32_t newSize = oldSize + VM_STACK_GROWTH;
  auto* block = static_cast<uint8_t*>(MemAlloc(uint32_t(newSize), "Files\\Code\\VM_Exec.cpp", 2103, false));
  std::memcpy(block + VM_STACK_GROWTH, frame->stackBlock, size_t(oldSize));
  const ptrdiff_t shift = (block + VM_STACK_GROWTH) - frame->stackBlock;
  frame->callFrame += shift;
  if (VM_Args != nullptr && reinterpret_cast<uint8_t*>(VM_Args) >= frame->stackBlock &&
      reinterpret_cast<uint8_t*>(VM_Args) < frame->stackBlock + oldSize) {
    VM_Args = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(VM_Args) + shift);
    frame->args = VM_Args;
  }
  releaseBlock(frame->stackBlock);
  frame->stackBlock = block;
  frame->stackSize = newSize;
  return sp + shift;
}

// VM_EndOfCode closes a nested script call: it lives with the call handlers.

void VM_Loop(VMFrame* frame, RValue* result) {
  const int32_t savedArgCount = VM_ArgCount;
  VM_CurrentFrame = frame;
  uint8_t* sp = frame->callFrame;
  for (;;) {
    const VMInstr* instrs = frame->instrs;
    frame->nextIndex = frame->pc < frame->codeLength ? frame->offsetToIndex[frame->pc / 4] : -1;
    if (frame->nextIndex < 0) frame->pc = frame->codeLength;  // a start offset inside an instruction
    while (frame->pc < frame->codeLength) {
      const VMInstr* in = &instrs[frame->nextIndex++];
      const uint32_t live = readU32(frame->code + in->offset);
      frame->currentOffset = int32_t(in->offset);
      frame->pc = int32_t(in->offset + 4 + in->operandSize);
      sp = handlerOf(in, live)(live, sp, in->operand, frame);
      if (VM_PendingException.flag) {
        if (VM_PendingException.frame != frame) break;
        sp = VM_PendingException.resume - 16;
        std::memcpy(sp, VM_PendingException.thrown, 16);
        VM_PendingException.flag = false;
      }
      instrs = frame->instrs;  // a call or return may have changed the code
    }
    if (frame->callDepth <= 0) break;
    sp = VM_EndOfCode(sp, frame);
    if (frame->callDepth < 0) break;
    RValue zero;
    RValue_SetReal(&zero, 0.0);
    sp -= 16;
    std::memcpy(sp, static_cast<const void*>(&zero), sizeof zero);
  }
  VM_ArgCount = savedArgCount;
  if (result != nullptr && sp < frame->callFrame) std::memcpy(static_cast<void*>(result), sp, 16);
  if (frame->stackBlock != nullptr) releaseBlock(frame->stackBlock);
  frame->stackBlock = nullptr;
  if (frame->localsGiven == 0 && frame->locals != nullptr) ObjectBase_Free(frame->locals);
  frame->locals = nullptr;
}

void VM_ExecuteCode(CCode* code, CInstance* self, CInstance* other, RValue* result, QBObjectBase* locals, int argc,
                    RValue* args, QBObjectBase* bound, int /*passOn*/) {
  if (code == nullptr || code->m_code == nullptr) return;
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
  header->callerHeader = -1;
  frame.callFrame = reinterpret_cast<uint8_t*>(header);
  frame.self = self;
  frame.other = other;
  frame.args = copied;
  frame.argCount = argc;
  frame.pc = int32_t(code->m_startOffset);
  frame.buffer = buffer;
  frame.code = buffer->m_code;
  frame.codeLength = buffer->m_endOffset;
  frame.name = name;
  frame.lineTable = code->m_lineTable;
  frame.source = code->m_source;
  frame.instrs = buffer->m_instrs;
  frame.offsetToIndex = buffer->m_offsetToIndex;

  VMFrame* caller = VM_CurrentFrame;
  if (caller != nullptr) caller->callee = &frame;
  frame.caller = caller;
  VM_CurrentFrame = &frame;

  frame.localsGiven = 1;
  frame.locals = locals;
  if (locals == nullptr) {
    frame.locals = Locals_Create(g_CodeGame.largestLocals);
    frame.localsGiven = 0;
  }
  (void)bound;  // script-object mode binds it into local slot 0 (object runtime)

  VM_Loop(&frame, result);

  if (caller != nullptr) caller->callee = nullptr;
  VM_CurrentFrame = caller;
  VM_ArgCount = savedArgCount;
  VM_Args = savedArgs;
}
