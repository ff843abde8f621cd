// Line tables and the call stack: bytecode offsets to source lines, the
// source line texts, and the script call stack that errors, the debugger and
// debug_get_callstack show.
#pragma once
#include <cstdint>

class VMBuffer;
struct CInstance;
struct RValue;

// One line-table pair: bytecode offset and source position.
struct VMLinePair {
  int32_t offset;
  int32_t position;
};

// The pair with the largest bytecode offset not above offset; false when the
// table is null, empty or starts after it.
bool VM_FindLinePair(const VMBuffer* lineTable, int32_t offset, VMLinePair* out);
// The line number of the pair in text (null pair: -1). With outName, a
// "#line NAME N" directive that applies gives a new copy of NAME (MemFree it);
// otherwise *outName is left null.
int VM_LineNumber(const VMLinePair* pair, const char* text, char** outName = nullptr);
// The text of the pair's source line in one buffer shared by all calls;
// "<unknown source line>" for a null pair.
const char* VM_SourceLineText(const VMLinePair* pair, const char* text);

// Built-in debug_get_callstack (registered by the miscellaneous family with
// 0 arguments): an array of "name:line" texts, innermost first, ending in the
// number 0.
void F_DebugGetCallstack(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);

// Installs the call stack walk of the error report.
void VM_InstallCallStackServices();
// For the crash handler: names of the frames and nested calls, innermost
// first; reads memory only.
int VM_CallStackNames(const char** names, int max);
