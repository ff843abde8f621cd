// Argument reads of the world's built-in families that never read past the
// count passed: a missing argument reads as the number 0 or the empty text.
#pragma once
#include <cstdint>

#include "vm/arg_readers.h"
#include "vm/rvalue.h"

// Argument n when the call passed it, else a number 0.
inline const RValue* WorldArg_OrZero(int argc, RValue* args, int n) {
  static RValue zero;
  RValue_SetReal(&zero, 0.0);
  return n < argc ? &args[n] : &zero;
}
inline double WorldArg_Real(int argc, RValue* args, int n) { return n < argc ? Arg_GetReal(args, n) : 0.0; }
inline int32_t WorldArg_Int(int argc, RValue* args, int n) { return n < argc ? Arg_GetInt32(args, n) : 0; }
inline const char* WorldArg_Text(int argc, RValue* args, int n) {
  const char* t = n < argc ? Arg_GetString(args, n) : nullptr;
  return t != nullptr ? t : "";
}
inline float WorldArg_Float(int argc, RValue* args, int n) { return n < argc ? Arg_GetFloat(args, n) : 0.0f; }
inline bool WorldArg_Bool(int argc, RValue* args, int n) { return n < argc && Arg_GetBool(args, n); }
