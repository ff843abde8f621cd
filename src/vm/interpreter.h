// The bytecode interpreter: the per-entry frame, the value stack and its
// pool of blocks, the instruction loop over prepared code (and the loop used
// while the remote debugger is connected), branches with the message-pump
// hook, break codes and the end of code.
//
// Handlers of other instruction families (operators, variable access,
// calls) plug into VM_Handlers / VM_FastHandlers; an instruction whose
// handler is not installed is a run-time error naming the instruction.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vm/code.h"

class CCode;
struct CInstance;
struct QBObjectBase;
struct RValue;

// Twenty-four 32-bit words on the value stack below the arguments of a
// call. The caller's header and arguments are pointers into the frame's
// stack block, which the return reads: when the block moves (growStack),
// the move shifts every header of the frame's chain with it. The two words
// that once held them as distances from the block's top end hold -1: they
// are the kind words of the header's first and last 16 bytes, and -1 is
// no number kind, so code that reads below its empty stack (only code the
// load-time verifier did not see, which refuses every such read) meets
// nothing it would take for a number. The caller's code, line table,
// source and name are its code entry's: one pointer to it.
struct VMCallFrame {
  int32_t callerPc;
  int32_t callerReserved;    // always 0
  int32_t callerArgCount;
  int32_t callerHeaderDistance;  // always -1 (see above)
  CInstance* callerSelf;     // the pointer fields fill two words each on
  CInstance* callerOther;    // this 64-bit build
  const CCode* callerEntry;  // the caller's code entry (VMFrame::entry)
  uint8_t* callerHeader;     // the caller's own call's header; null for none
  // The caller's arguments (VM_Args); null when they did not lie in the
  // frame's stack block.
  RValue* callerArgs;
  // A pending header's caller instructions (VM_CALL_PENDING); not read
  // once the header is complete. It keeps the header at 96 bytes, so that a
  // call's stack room, and the depth at which a runaway recursion is
  // stopped, stay as they were.
  const void* pendingInstrs;
  void* tryRecords;
  int32_t callerLocalsGiven;
  // The caller's next instruction index plus one, checked at the call
  // against the caller's position; 0 when they did not agree, and the
  // return then looks the position up (fills the padding).
  int32_t callerNextPlusOne;
  QBObjectBase* callerLocals;
  int32_t reserved;              // bytes the arguments moved down to align them
  int32_t callerArgsDistance;    // always -1 (see above)
};
static_assert(sizeof(VMCallFrame) == 96, "the header's size is part of every call's stack room");

// callerReserved of a header the prepared loop's plain call left pending:
// it wrote callerPc, callerHeader, callerLocals and pendingInstrs;
// callerEntry holds the callee's entry, callerLocalsGiven the callee's
// argument count (its arguments lie right above the header), callerSelf
// the caller's next instruction (const VMInstr*), and callerArgs and
// callerArgCount the caller's as the loop holds them (a count of 0 for no
// arguments). It switched the frame's callFrame and locals. callerOther,
// tryRecords, callerNextPlusOne, reserved and the two -1 words are not
// written yet (the callee is proven code, which reads nothing below its
// empty stack), and the frame's entry, buffer,
// codeLength, instrs, callDepth and localsGiven and VM_Args and
// VM_ArgCount still hold the values of the innermost call whose header is
// complete (pending calls run with a localsGiven of 1).
// Pending headers are always the innermost ones of the chain: whatever
// completes one completes all. Nothing outside the loop sees one: the loop
// completes them (VM_CompleteCalls) before it runs anything outside
// itself, and the readers of the headers complete them too. While they are
// pending the frame's self and other are their callers' too: only code
// outside the loop changes them, apart from popenv's next instance, which
// needs a with block that the pending call's own code opened.
constexpr int32_t VM_CALL_PENDING = 1;
struct VMFrame;
// Completes every pending header of the frame's chain and the frame
// (VM_CompleteCalls when it has any).
void VM_CompletePendingCalls(VMFrame* frame);

// The running code is the entry's: `buffer` is entry->m_code (prepared;
// codeLength and instrs are copies of its fields the loop reads most);
// the code bytes and offset map are read through the buffer, the name,
// line table and source through the entry (VM_FrameCode and the accessors
// after it). A frame without an entry runs no code.
struct VMFrame {
  VMFrame* callee;
  VMFrame* caller;
  uint8_t* stackBlock;
  int32_t localsGiven;  // 1: supplied or absent; 0: this entry created it
  QBObjectBase* locals;
  CInstance* self;
  CInstance* other;
  // The running call's arguments as they were when this frame handed over
  // to a nested entry (VM_ExecuteCode); the running frame's own are
  // VM_Args and VM_ArgCount, and these are not kept up to date meanwhile.
  RValue* args;
  int32_t argCount;
  uint8_t* callFrame;  // header of the current call; the stack is empty at it
  VMBuffer* buffer;
  const CCode* entry;
  int32_t stackSize;
  int32_t pc;
  int32_t nextIndex;
  int32_t callDepth;
  int32_t codeLength;
  int32_t currentOffset;
  const VMInstr* instrs;  // buffer->m_instrs
};

// Whether the call header at `header` (non-null) is pending.
inline bool VM_CallPending(const uint8_t* header) {
  int32_t reserved;
  __builtin_memcpy(&reserved, header + offsetof(VMCallFrame, callerReserved), 4);
  return reserved == VM_CALL_PENDING;
}
// Makes the frame and its call headers complete: every field as the
// general call path writes it.
inline void VM_CompleteCalls(VMFrame* frame) {
  const uint8_t* const header = frame->callFrame;
  if (header != nullptr && VM_CallPending(header)) [[unlikely]] VM_CompletePendingCalls(frame);
}

// The running code's bytes and offset map (VMBuffer), its name
// ("<unknown>" when the entry has none), line table and source text.
inline const uint8_t* VM_FrameCode(const VMFrame* frame) {
  return frame->buffer != nullptr ? frame->buffer->m_code : nullptr;
}
inline const int32_t* VM_FrameOffsetToIndex(const VMFrame* frame) {
  return frame->buffer != nullptr ? frame->buffer->m_offsetToIndex : nullptr;
}
inline const char* VM_FrameName(const VMFrame* frame) {
  const CCode* entry = frame->entry;
  return entry != nullptr && entry->m_name != nullptr ? entry->m_name : "<unknown>";
}
inline const VMBuffer* VM_FrameLineTable(const VMFrame* frame) {
  return frame->entry != nullptr ? frame->entry->m_lineTable : nullptr;
}
inline const char* VM_FrameSource(const VMFrame* frame) {
  return frame->entry != nullptr ? frame->entry->m_source : nullptr;
}

struct VMPendingExceptionState {
  bool flag;
  VMFrame* frame;       // the frame that catches
  uint8_t* resume;      // the stack position the handler code resumes at
  RValue* thrown;       // the thrown value (16 bytes copied at resume - 16)
};

extern VMFrame* VM_CurrentFrame;
extern int32_t VM_ArgCount;
extern RValue* VM_Args;
extern uint32_t VM_BranchCounter;
extern VMPendingExceptionState VM_PendingException;
extern bool VM_TraceScripts;
extern int VM_IgnoreBadRefs;

// Called on every 4,096th branch; installed by the runner.
extern void (*g_VMPumpMessages)();
// Pushes of variables (push.v, push.l, push.g, push.b) and the variable
// store; installed by the variable access code. Null: run-time error.
extern VMHandler g_VMPushVariable;

// The remote debugger as the interpreter sees it; installed by the debugger
// link. Null entries are skipped (not connected, nothing to serve).
struct VMDebugStep {
  int mode;            // 0 step into, 1 step over, 2 step out
  const char* source;  // where stepping began
  int line;
  int depth;
};
struct VMDebuggerHooks {
  bool (*connected)();
  // The debugger's per-frame service and the time (Timing_Now
  // microseconds) it last ran.
  void (*update)();
  int64_t (*lastService)();
  // The active step request, false when there is none; endStep ends it.
  bool (*stepRequest)(VMDebugStep* step);
  void (*endStep)();
  // Evaluates a breakpoint condition blob; returns its result in result
  // (which the caller releases) and false when the evaluation raised an
  // error.
  bool (*readCodeBuffer)(uint32_t blob, uint32_t length, RValue* result);
  // Runs until the debugger resumes the game.
  void (*pausedLoop)();
  void (*setProfilerSuspended)(bool suspended);
  // Text of entry `index` of the string table of a code blob received from
  // the debugger (push.ds): false when there is no such entry; *text null
  // for an empty one.
  bool (*blobString)(const VMBuffer* blob, uint32_t index, const char** text);
  // Source line of the frame's current instruction (line tables).
  int (*currentLine)(const VMFrame* frame);
  // The runner's game-running flag.
  bool (*gameRunning)();
  // The game header has the newer-format flag: breakpoints may carry a
  // condition.
  bool conditions;
};
extern VMDebuggerHooks g_VMDebugger;

// Deletes the first try record of a call that returns (script object
// runtime); null: the records are not used.
extern void (*g_VMFreeTryRecord)(void* record);

// The game file's string table (STRG offsets into the image), used by push.s.
void VM_SetStringTable(const uint8_t* image, uint32_t imageSize, const uint8_t* offsets, uint32_t count);
// The table as the debugger sends it: its address, its entry count, and an
// entry's bytes (false for an index out of range or an entry that does not
// lie inside the image).
const void* VM_StringTableAddress();
uint32_t VM_StringTableCount();
bool VM_StringTableEntry(uint32_t index, const char** text, uint32_t* length);

// Fills the handler table slots this file owns (constants, branches,
// popz/break) and marks every other empty slot as not built; idempotent.
void VM_InstallHandlers();

void VM_ExecuteCode(CCode* code, CInstance* self, CInstance* other, RValue* result, QBObjectBase* locals, int argc,
                    RValue* args, QBObjectBase* bound, int passOn);
void VM_Loop(VMFrame* frame, RValue* result);
// The loop used while the debugger is connected: live words through
// VM_Handlers, step requests, the debugger's service during long code. The
// frame's locals are released at the end only when releaseLocals is set and
// the frame was given them.
void VM_LoopDebug(VMFrame* frame, RValue* result, bool releaseLocals);

// Makes sure `bytes` bytes are free below sp (above the guard at the bottom
// of the block), moving the whole stack to a larger block when they are
// not; returns the possibly moved stack pointer. The frame's call frame
// header and VM_Args move with it. A script call asks for
// VM_CallRoom(callee buffer) before it writes the callee's call frame
// header; anything that pushes a number of entries the code does not show
// (padding arguments, bound arguments) asks for their bytes first. Null
// when the stack would pass its limit: the overflow has been reported and
// the frame's code ends; the caller fails what it was doing.
inline uint8_t* VM_EnsureStackRoom(uint8_t* sp, VMFrame* frame, int32_t bytes);
// Room a script call into this code needs below its arguments: the call
// frame header and the code's largest depth (prepares the buffer).
inline int32_t VM_CallRoom(VMBuffer* callee);
// Whether a call of the buffer's code from classic code needs a locals
// object: code that may touch locals, script-object mode (scopes and
// closures go through locals) or a connected debugger (it shows and
// evaluates a paused call's locals).
inline bool VM_CodeNeedsLocals(const VMBuffer* buffer);
// Ends the frame's current code: the loop stops after this instruction.
void VM_EndCode(VMFrame* frame);
// True while code ends after an error whose report returned (a game change
// pending): no result of what still finishes is used.
inline bool VM_CodeEnding();
// Moves the frame by the signed word offset in bits 0-22 of `word` from the
// current instruction; a target outside the code is a run-time error whose
// text starts with `what`, and ends the code.
void VM_Jump(uint32_t word, VMFrame* frame, const char* what);
// Before a nested script call: 1,024 bytes at least below sp; null as
// VM_EnsureStackRoom when the stack cannot grow.
uint8_t* VM_GrowStack(uint8_t* sp, VMFrame* frame);
// Closes the innermost nested script call as `ret` does with no value:
// restores the caller's code, position, instances, locals and arguments,
// releases the callee's arguments (and its locals when the call made them)
// and returns the address just above the callee's arguments. `ret` of a
// value copies it aside, calls this and writes it in the 16 bytes below the
// returned address; `exit` and the loop write the number 0 there.
uint8_t* VM_EndOfCode(uint8_t* sp, VMFrame* frame);
QBObjectBase* Locals_Create(int32_t count);
// The first instruction of the code that no handler runs yet ("operator
// instruction 0x0C220000"), or null when every one has a handler.
const char* VM_FirstUnsupported(VMBuffer* buffer);

// Pool statistics (tests and diagnostics).
struct VMStackPoolStats {
  int32_t chunks, used, free;
};
VMStackPoolStats VM_StackPoolStats();
// The pool's operations: forget every chunk (only while no block is in use;
// false otherwise), check that every free block lies in a chunk (a stray
// block is a fatal error; false), the block size, and giving a block back
// (true when it lies in one of the pool's chunks and went on the free
// list).
bool VM_StackPoolClear();
bool VM_StackPoolCheck();
int32_t VM_StackPoolBlockSize();
bool VM_StackPoolGiveBack(uint8_t* block);

constexpr int32_t VM_STACK_BLOCK = 32768;
constexpr int32_t VM_STACK_CHUNK = 1081352;
constexpr int32_t VM_STACK_ROOM = 1024;
constexpr int32_t VM_STACK_GROWTH = 16384;
// Bytes at the bottom of every stack block that code never reaches: kept
// filled with 0x78 and checked when the entry ends.
constexpr int32_t VM_STACK_GUARD = 256;
// The largest value stack of one entry.
constexpr int32_t VM_STACK_LIMIT = 64 * 1024 * 1024;

// VM_EnsureStackRoom when the room is short: the stack grows.
uint8_t* VM_EnsureStackRoomSlow(uint8_t* sp, VMFrame* frame, int32_t bytes);
inline uint8_t* VM_EnsureStackRoom(uint8_t* sp, VMFrame* frame, int32_t bytes) {
  // The room above the guard and the reserve every entry keeps.
  if (int64_t(bytes) <= sp - (frame->stackBlock + VM_STACK_GUARD + VM_STACK_ROOM)) return sp;
  return VM_EnsureStackRoomSlow(sp, frame, bytes);
}

inline int32_t VM_CallRoom(VMBuffer* callee) {
  if (callee == nullptr) return int32_t(sizeof(VMCallFrame)) + 64;
  if (!callee->Prepared()) VM_Prepare(callee);
  return int32_t(sizeof(VMCallFrame)) + callee->m_maxDepth + 64;
}

extern bool g_ScriptObjectMode;  // object_base.h
// The outermost frame whose code is ending (interpreter.cpp), read only.
extern VMFrame* const& VM_EndingFrame;
inline bool VM_CodeEnding() { return VM_EndingFrame != nullptr; }

inline bool VM_CodeNeedsLocals(const VMBuffer* buffer) {
  if (buffer == nullptr || buffer->m_touchesLocals || g_ScriptObjectMode) return true;
  return g_VMDebugger.connected != nullptr && g_VMDebugger.connected();
}
