// The bytecode interpreter: the per-entry frame, the value stack and its
// pool of blocks, the instruction loop over prepared code, branches with the
// message-pump hook, break codes and the end of code.
//
// Handlers of other instruction families (operators, variable access,
// calls) plug into VM_Handlers / VM_FastHandlers; an instruction whose
// handler is not installed is a run-time error naming the instruction.
#pragma once
#include <cstdint>

#include "vm/code.h"

class CCode;
struct CInstance;
struct QBObjectBase;
struct RValue;

// Fifteen 32-bit words on the value stack below the arguments of a call.
// Stack positions are kept as distances from the top end of the block so
// that they stay valid when the block moves.
struct VMCallFrame {
  int32_t callerPc;
  int32_t callerReserved;
  int32_t callerArgCount;
  int32_t callerHeader;  // distance from the block's top end, -1 for none
  CInstance* callerSelf;     // the pointer fields fill two words each on
  CInstance* callerOther;    // this 64-bit build
  VMBuffer* callerBuffer;
  VMBuffer* callerLineTable;
  const char* callerSource;
  const char* callerName;
  void* tryRecords;
  int32_t callerLocalsGiven;
  QBObjectBase* callerLocals;
  int32_t reserved;
  int32_t callerArgs;  // distance from the block's top end
};

struct VMFrame {
  VMFrame* callee;
  VMFrame* caller;
  uint8_t* stackBlock;
  int32_t localsGiven;  // 1: supplied or absent; 0: this entry created it
  QBObjectBase* locals;
  CInstance* self;
  CInstance* other;
  RValue* args;
  int32_t argCount;
  const uint8_t* code;
  uint8_t* callFrame;  // header of the current call; the stack is empty at it
  VMBuffer* buffer;
  int32_t reserved;
  const char* name;
  VMBuffer* lineTable;
  const char* source;
  int32_t stackSize;
  int32_t pc;
  int32_t nextIndex;
  int32_t callDepth;
  int32_t codeLength;
  int32_t currentOffset;
  const VMInstr* instrs;
  const int32_t* offsetToIndex;
};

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

// The game file's string table (STRG offsets into the image), used by push.s.
void VM_SetStringTable(const uint8_t* image, uint32_t imageSize, const uint8_t* offsets, uint32_t count);

// Fills the handler table slots this file owns (constants, branches,
// popz/break) and marks every other empty slot as not built; idempotent.
void VM_InstallHandlers();

void VM_ExecuteCode(CCode* code, CInstance* self, CInstance* other, RValue* result, QBObjectBase* locals, int argc,
                    RValue* args, QBObjectBase* bound, int passOn);
void VM_Loop(VMFrame* frame, RValue* result);
uint8_t* VM_GrowStack(uint8_t* sp, VMFrame* frame);
uint8_t* VM_EndOfCode(uint8_t* sp, VMFrame* frame);
QBObjectBase* Locals_Create(int32_t count);

// Pool statistics (tests and diagnostics).
struct VMStackPoolStats {
  int32_t chunks, used, free;
};
VMStackPoolStats VM_StackPoolStats();

constexpr int32_t VM_STACK_BLOCK = 32768;
constexpr int32_t VM_STACK_CHUNK = 1081352;
constexpr int32_t VM_STACK_ROOM = 1024;
constexpr int32_t VM_STACK_GROWTH = 16384;
