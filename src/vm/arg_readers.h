// Typed readers of built-in function arguments. Each takes the argument array
// and a zero-based index, converts the kinds it accepts, and for any other
// kind raises "<function> argument <index + 1> incorrect type (<kind>) ..."
// through Error_Runtime and returns its fallback value.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/convert.h"
#include "vm/rvalue.h"

// Name of the built-in being called, for the readers' messages; the
// interpreter sets it around every call.
extern const char* g_CurrentFunctionName;

double Arg_GetReal(const RValue* args, int index);
float Arg_GetFloat(const RValue* args, int index);
// A number or bool inline; the other kinds (and the errors) out of line.
int32_t Arg_GetInt32Slow(const RValue* args, int index);
// Double_ToInt32Wrapped(d) in one instruction where the processor's
// truncating conversion gives the indefinite value itself (x86-64:
// 0x8000000000000000 for NaN and out-of-range input) instead of the two
// range compares of the portable form.
inline int32_t Arg_NumberToInt32(double d) {
#if defined(__x86_64__)
  int64_t whole;
  asm("cvttsd2si %1, %0" : "=r"(whole) : "x"(d));
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(whole)));
#else
  return Double_ToInt32Wrapped(d);
#endif
}
inline int32_t Arg_GetInt32(const RValue* args, int index) {
  const RValue* v = &args[index];
  const uint32_t kind = RValue_Kind(v);
  if (kind == VALUE_REAL || kind == VALUE_BOOL) return Arg_NumberToInt32(v->val);
  return Arg_GetInt32Slow(args, index);
}
uint32_t Arg_GetUInt32(const RValue* args, int index);
int64_t Arg_GetInt64(const RValue* args, int index);
bool Arg_GetBool(const RValue* args, int index);
void* Arg_GetPtr(const RValue* args, int index);
// A number (truncated to 32 bits) or a pointer; -1 after an error.
intptr_t Arg_GetPtrOrInt(const RValue* args, int index);
// The text of a string argument (borrowed, null for a null record), or the
// printable form of a number, bool or object in per-call scratch that stays
// valid until the scratch is released after the handler returns.
const char* Arg_GetStringSlow(const RValue* args, int index);  // every kind but string
inline const char* Arg_GetString(const RValue* args, int index) {
  const RValue* v = &args[index];
  if (RValue_Kind(v) == VALUE_STRING) return v->pRefString != nullptr ? v->pRefString->m_text : nullptr;
  return Arg_GetStringSlow(args, index);
}

// Per-call scratch of Arg_GetString. The caller of a handler takes a mark
// before the call and releases to it afterwards (calls nest). Both are
// inline: every built-in call takes a mark, and almost none leaves scratch
// to release.
extern size_t g_ArgScratchCount;  // texts held in the scratch (main thread only)
void ArgScratch_ReleaseSlow(size_t mark);
inline size_t ArgScratch_Mark() { return g_ArgScratchCount; }
inline void ArgScratch_ReleaseTo(size_t mark) {
  if (g_ArgScratchCount > mark) [[unlikely]] ArgScratch_ReleaseSlow(mark);
}

class ArgScratchScope {
 public:
  ArgScratchScope() : m_mark(ArgScratch_Mark()) {}
  ~ArgScratchScope() { ArgScratch_ReleaseTo(m_mark); }
  ArgScratchScope(const ArgScratchScope&) = delete;
  ArgScratchScope& operator=(const ArgScratchScope&) = delete;

 private:
  size_t m_mark;
};
