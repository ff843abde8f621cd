// Typed readers of built-in function arguments. Each takes the argument array
// and a zero-based index, converts the kinds it accepts, and for any other
// kind raises "<function> argument <index + 1> incorrect type (<kind>) ..."
// through Error_Runtime and returns its fallback value.
#pragma once
#include <cstddef>
#include <cstdint>

struct RValue;

// Name of the built-in being called, for the readers' messages; the
// interpreter sets it around every call.
extern const char* g_CurrentFunctionName;

double Arg_GetReal(const RValue* args, int index);
float Arg_GetFloat(const RValue* args, int index);
int32_t Arg_GetInt32(const RValue* args, int index);
uint32_t Arg_GetUInt32(const RValue* args, int index);
int64_t Arg_GetInt64(const RValue* args, int index);
bool Arg_GetBool(const RValue* args, int index);
void* Arg_GetPtr(const RValue* args, int index);
// A number (truncated to 32 bits) or a pointer; -1 after an error.
intptr_t Arg_GetPtrOrInt(const RValue* args, int index);
// The text of a string argument (borrowed, null for a null record), or the
// printable form of a number, bool or object in per-call scratch that stays
// valid until the scratch is released after the handler returns.
const char* Arg_GetString(const RValue* args, int index);

// Per-call scratch of Arg_GetString. The caller of a handler takes a mark
// before the call and releases to it afterwards (calls nest).
size_t ArgScratch_Mark();
void ArgScratch_ReleaseTo(size_t mark);

class ArgScratchScope {
 public:
  ArgScratchScope() : m_mark(ArgScratch_Mark()) {}
  ~ArgScratchScope() { ArgScratch_ReleaseTo(m_mark); }
  ArgScratchScope(const ArgScratchScope&) = delete;
  ArgScratchScope& operator=(const ArgScratchScope&) = delete;

 private:
  size_t m_mark;
};
