// Calls, returns and with-blocks: the call instruction for built-ins,
// scripts, script_execute, extension functions and function objects; ret,
// exit and the close of a nested script call; pushenv and popenv.
//
// A script call stays inside the running interpreter entry: it writes a
// VMCallFrame below the arguments and switches the frame to the callee's
// code; the return restores the caller from it. Built-ins and extension
// functions are called natively with the arguments in place.
#pragma once
#include <cstdint>

#include "vm/code.h"

class CScript;
struct CInstance;
struct QBObjectBase;
struct RValue;
struct VMFrame;

// Installs the call, pushenv, popenv, ret and exit handlers into
// VM_Handlers and the prepared call forms into VM_FastHandlers.
void VM_InstallCallHandlers();

// Enters the script's code inside the running entry with the argc arguments
// at sp (argument 0 on top); returns the callee's empty stack. locals, when
// given, is the callee's locals object; bound is the script-object mode's
// bound object for local slot 0.
uint8_t* VM_CallScript(CScript* script, int argc, uint8_t* sp, VMFrame* frame, QBObjectBase* locals,
                       QBObjectBase* bound);
// The same with no locals object for the callee, whatever the mode: for a
// caller that knows the callee's code can never reach one.
uint8_t* VM_CallScriptWithoutLocals(CScript* script, int argc, uint8_t* sp, VMFrame* frame);

// The prepared loop's own forms of the two most frequent transfers, each
// doing what the handler does in the common case and returning the new
// stack; null when the case is not the common one (nothing has changed
// then, and the handler takes the instruction). The loop has recorded the
// caller's position (pc, nextIndex, currentOffset) as the handler would.
// A call.i of script id `id` (100000 + index) with argc arguments at sp,
// entered when the script has prepared code, the stack has room without
// growing and the arguments are aligned:
uint8_t* VM_EnterScriptDirect(int32_t id, int argc, uint8_t* sp, VMFrame* frame);
// ret.v of a nested call with the value on the callee's stack:
uint8_t* VM_ReturnValueDirect(uint8_t* sp, VMFrame* frame);
// The ret handler VM_InstallCallHandlers installs: the loop takes its own
// form only where an instruction has it.
extern const VMHandler VM_RetHandler;
// The popenv handler likewise: the loop runs the next instance of a list or
// pair record itself where an instruction has it.
extern const VMHandler VM_PopEnvHandler;

// The argument slot a script may write (argumentN, argument[i]); null when
// the index is outside the running call's arguments, so that such writes are
// ignored instead of landing in the call frame below them.
RValue* VM_ArgumentForWrite(int index);

// Extension functions (installed by the extensions): calls function index
// with the arguments and fills result. Null: no extension is loaded.
extern void (*g_ExtensionCallFunction)(int index, int argc, RValue* args, RValue* result);

// Calls of function objects (call.v) belong to the script object runtime:
// it takes the call word, the stack (function value on top, then the this
// value, then the arguments) and returns the new stack. Null: the call is a
// run-time error.
extern uint8_t* (*g_VMCallFunctionObject)(uint32_t word, uint8_t* sp, VMFrame* frame);

// The call.v calls the loop enters itself: a script function whose call
// would reach VM_CallScript (or VM_CallScriptWithoutLocals) with the
// arguments in place at sp + 32, nothing padded, no locals object of its
// own and `self` as the callee's self. The script object runtime decides
// which calls these are; the loop then checks what VM_CallScript would
// (bytecode, stack room, alignment, tracing, the profiler) and writes the
// same call frame, or hands the call to g_VMCallFunctionObject.
struct VMFunctionCallee {
  CCode* code;           // the function's code entry
  QBObjectBase* locals;  // the callee's locals: a scope lent to it, or null for none at all
  QBObjectBase* self;
};
// True with *callee filled for such a call.v (word: its call word; sp: the
// function value on top, then this, then the arguments); false otherwise,
// with nothing changed. Null: the loop enters no function object itself.
extern bool (*g_VMFunctionObjectCallee)(uint32_t word, const uint8_t* sp, VMFunctionCallee* callee);

// With-blocks walk the game world through g_GameWorld (vm/world_interface.h).
