/*
 * Turns the loosely typed arguments of a built-in call into C++ values. Each reader switches on
 * the kind of one argument, converts what it accepts and sends the rest to badKind before
 * returning its fallback. Where strings and objects are allowed as numbers, they pass through
 * scriptNumber. Texts made for non-string arguments stay in s_scratch until the caller releases
 * back to its mark.
 */
#include "vm/arg_readers.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/convert.h"
#include "base/mem_alloc.h"
#include "vm/error.h"
#include "vm/js_convert.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"

const char* g_CurrentFunctionName = "<unknown>";
size_t g_ArgScratchCount = 0;

namespace {

// Texts Arg_GetString made for non-string arguments, released by
// ArgScratch_ReleaseTo (main thread only); g_ArgScratchCount is its size.
std::vector<char*> s_scratch;

// The index is zero-based while the message counts from 1, so index 0 is reported as argument 1.
void badKind(const RValue* args, int index, const char* expecting) {
  Error_Runtime("%s argument %d incorrect type (%s) expecting a %s", g_CurrentFunctionName, index + 1,
                RValue_KindName(&args[index]), expecting);
}

// The number of a string or object argument, through the script conversion.
double scriptNumber(const RValue* v) {
  RValue n;
  RValue_InitUnset(&n);
  F_JS_ToNumber(&n, v);
  // A conversion that ends in any kind but a real counts as NaN. The number is taken before n is
  // released.
  double d = RValue_Kind(&n) == VALUE_REAL ? n.val : NAN;
  RValue_Release(&n);
  return d;
}

}  // namespace

double Arg_GetReal(const RValue* args, int index) {
  const RValue* v = &args[index];
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return v->val;
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return static_cast<double>(v->v64);
    case VALUE_STRING:
    case VALUE_OBJECT: return scriptNumber(v);
    default:
      badKind(args, index, "Number (QBGR)");
      return 0.0;
  }
}

float Arg_GetFloat(const RValue* args, int index) {
  const RValue* v = &args[index];
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return static_cast<float>(v->val);
    case VALUE_INT32: return static_cast<float>(v->v32);
    case VALUE_INT64: return static_cast<float>(static_cast<double>(v->v64));
    default:
      badKind(args, index, "Number (QBGF)");
      return 0.0f;
  }
}

// Doubles wrap to their low 32 bits instead of clamping: 4294967297.0 gives 1, and a NaN from
// scriptNumber gives 0.
int32_t Arg_GetInt32Slow(const RValue* args, int index) {
  const RValue* v = &args[index];
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return Double_ToInt32Wrapped(v->val);
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return static_cast<int32_t>(static_cast<uint32_t>(v->v64));
    case VALUE_STRING:
    case VALUE_OBJECT: return Double_ToInt32Wrapped(scriptNumber(v));
    default:
      badKind(args, index, "Number (QBGI32)");
      return 0;
  }
}

uint32_t Arg_GetUInt32(const RValue* args, int index) {
  const RValue* v = &args[index];
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return Double_ToUInt32Wrapped(v->val);
    case VALUE_INT32: return static_cast<uint32_t>(v->v32);
    case VALUE_INT64: return static_cast<uint32_t>(v->v64);
    case VALUE_STRING:
    case VALUE_OBJECT: return Double_ToUInt32Wrapped(scriptNumber(v));
    default:
      badKind(args, index, "Number (QBGU32)");
      return 0;
  }
}

// An int64 is returned without a detour through double, so values beyond 2^53 keep all their bits.
int64_t Arg_GetInt64(const RValue* args, int index) {
  const RValue* v = &args[index];
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return Double_ToInt64Indefinite(v->val);
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return v->v64;
    case VALUE_STRING:
    case VALUE_OBJECT: return Double_ToInt64Indefinite(scriptNumber(v));
    default:
      badKind(args, index, "Number");
      return 0;
  }
}

// The test depends on the kind: a real must exceed 0.5, so 0.5 itself is false, while a bool is
// true for any nonzero value. Negative integers are false, and strings are refused.
bool Arg_GetBool(const RValue* args, int index) {
  const RValue* v = &args[index];
  switch (RValue_Kind(v)) {
    case VALUE_REAL: return v->val > 0.5;
    case VALUE_BOOL: return v->val != 0.0;
    case VALUE_INT32: return v->v32 > 0;
    case VALUE_INT64: return v->v64 > 0;
    default:
      badKind(args, index, "Number (QBGB)");
      return false;
  }
}

void* Arg_GetPtr(const RValue* args, int index) {
  const RValue* v = &args[index];
  if (RValue_Kind(v) == VALUE_PTR) return v->ptr;
  badKind(args, index, "Pointer");
  return nullptr;
}

intptr_t Arg_GetPtrOrInt(const RValue* args, int index) {
  const RValue* v = &args[index];
  switch (RValue_Kind(v)) {
    case VALUE_REAL: return Double_ToInt32Wrapped(v->val);
    case VALUE_INT32: return v->v32;
    // Cut to the low 32 bits and sign extended, so 0xFFFFFFFF gives -1; only VALUE_PTR carries a
    // full address.
    case VALUE_INT64: return static_cast<int32_t>(static_cast<uint32_t>(v->v64));
    case VALUE_PTR: return reinterpret_cast<intptr_t>(v->ptr);
    default:
      badKind(args, index, "Number or Pointer");
      return -1;
  }
}

const char* Arg_GetStringSlow(const RValue* args, int index) {
  const RValue* v = &args[index];
  switch (RValue_Kind(v)) {
    case VALUE_STRING: return RValue_GetText(v);
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_OBJECT: {
      TextBuffer b;
      TextBuffer_Init(&b, 16);
      RValue_AppendText(&b, v);
      // The block now belongs to s_scratch, so b is not freed here. The count must follow, because
      // the inline ArgScratch_ReleaseTo looks only at it.
      s_scratch.push_back(b.data);
      g_ArgScratchCount = s_scratch.size();
      return b.data;
    }
    default:
      badKind(args, index, "String (QBGS)");
      return nullptr;
  }
}

// Frees the newest first down to the mark, so texts of an outer call survive: with 5 held and a
// mark of 2, three go.
void ArgScratch_ReleaseSlow(size_t mark) {
  while (s_scratch.size() > mark) {
    MemFree(s_scratch.back());
    s_scratch.pop_back();
  }
  g_ArgScratchCount = s_scratch.size();
}

