/*
 * Turns one value into a double, a 32-bit or 64-bit integer, a pointer or a bool. Each conversion
 * first lets convertible replace an array by what lies at the end of its chain of first elements,
 * then switches on the kind it finds there. Strings go through the C library's number parsers,
 * which read a leading number and ignore what follows it. Reaching element 0 is a write access, so
 * converting an array can change it and the arguments are not const.
 */
#include "vm/value_convert.h"

#include <cstdlib>
#include <unordered_set>

#include "base/convert.h"
#include "vm/error.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"

namespace {

// Runtime-library parses of text, the way the value conversions read strings.
double parseReal(const char* text) { return text ? std::strtod(text, nullptr) : 0.0; }

// Reading stops at the first character that is not a digit, so "12.7" gives 12 and "1e3" gives 1,
// where parseReal gives 12.7 and 1000. Text without a leading number gives 0.
int32_t parseInt32(const char* text) {
  if (!text) return 0;
  // A 32-bit long: out-of-range texts clamp to its limits.
  long long v = std::strtoll(text, nullptr, 10);
  // strtoll saturates at the 64-bit limits, so even longer texts reach these tests with the right
  // sign: "9999999999" gives 2147483647.
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int64_t parseInt64(const char* text) { return text ? std::strtoll(text, nullptr, 10) : 0; }

// The value a conversion reads: an array's element 0, made to exist. An
// array that holds itself (directly or through others) stops at the first
// record seen twice and is converted as an array, which the caller refuses;
// the records are noted before the write, which may copy them.
RValue* convertible(RValue* v) {
  if (RValue_Kind(v) != VALUE_ARRAY) return v;
  std::unordered_set<const RefArray*> seen;
  while (RValue_Kind(v) == VALUE_ARRAY) {
    if (!seen.insert(v->pRefArray).second) break;
    RValue* element = RefArray_GetForWrite(v, 0);
    // Leaving here keeps v on the array, so the caller's switch falls to its default case and
    // raises the error.
    if (!element) break;
    seen.insert(v->pRefArray);  // the copy the write may have made
    v = element;
  }
  return v;
}

}  // namespace

double RValue_GetReal(RValue* value) {
  RValue* v = convertible(value);
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return v->val;
    case VALUE_STRING: return parseReal(RValue_GetText(v));
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return static_cast<double>(v->v64);
    case VALUE_UNDEFINED: return 0.0;
    case VALUE_UNSET:
      Error_Runtime("REAL argument is unset");
      return 0.0;
    default:
      Error_Runtime("REAL argument incorrect type %d", static_cast<int>(RValue_Kind(v)));
      return 0.0;
  }
}

int32_t RValue_GetInt32(RValue* value) {
  RValue* v = convertible(value);
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return Double_ToInt32Indefinite(v->val);
    case VALUE_STRING: return parseInt32(RValue_GetText(v));
    case VALUE_PTR: return static_cast<int32_t>(reinterpret_cast<uintptr_t>(v->ptr));
    case VALUE_INT32: return v->v32;
    // Keeps the low 32 bits, where the string case clamps: 4294967301 gives 5.
    case VALUE_INT64: return static_cast<int32_t>(static_cast<uint32_t>(v->v64));
    case VALUE_UNDEFINED: return 0;
    case VALUE_UNSET:
      Error_Runtime("I32 argument is unset");
      return 0;
    default:
      Error_Runtime("I32 argument incorrect type %d", static_cast<int>(RValue_Kind(v)));
      return 0;
  }
}

int64_t RValue_GetInt64(RValue* value) {
  RValue* v = convertible(value);
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return Double_ToInt64Indefinite(v->val);
    case VALUE_STRING: return parseInt64(RValue_GetText(v));
    case VALUE_PTR: return static_cast<int64_t>(reinterpret_cast<intptr_t>(v->ptr));
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return v->v64;
    case VALUE_UNDEFINED: return 0;
    case VALUE_UNSET:
      Error_Runtime("I64 argument is unset");
      return 0;
    default:
      Error_Runtime("I64 argument incorrect type %d", static_cast<int>(RValue_Kind(v)));
      return 0;
  }
}

void* RValue_GetPtr(RValue* value) {
  RValue* v = convertible(value);
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      // The number is cut to 32 bits and zero-extended, so the result stays at or below
      // 0xFFFFFFFF. The int32 case sign-extends instead, turning -1 into all one bits.
      return reinterpret_cast<void*>(
          static_cast<uintptr_t>(static_cast<uint32_t>(Double_ToInt64Indefinite(v->val))));
    case VALUE_STRING: {
      const char* text = RValue_GetText(v);
      // Strings are read as hexadecimal here, with or without 0x: "10" gives address 16, though
      // the integer conversions read it as 10.
      return reinterpret_cast<void*>(static_cast<uintptr_t>(text ? std::strtoull(text, nullptr, 16) : 0));
    }
    case VALUE_PTR: return v->ptr;
    case VALUE_OBJECT: return v->pObj;
    case VALUE_INT32: return reinterpret_cast<void*>(static_cast<intptr_t>(v->v32));
    case VALUE_INT64: return reinterpret_cast<void*>(static_cast<intptr_t>(v->v64));
    case VALUE_UNDEFINED: return nullptr;
    case VALUE_UNSET:
      Error_Runtime("PTR argument is unset");
      return nullptr;
    default:
      Error_Runtime("PTR argument incorrect type %d", static_cast<int>(RValue_Kind(v)));
      return nullptr;
  }
}

bool RValue_GetBool(RValue* value) {
  RValue* v = convertible(value);
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    // Only numbers above one half are true: 0.6 is, while 0.5 and negative numbers are not.
    case VALUE_BOOL: return v->val > 0.5;
    case VALUE_STRING: {
      const char* text = RValue_GetText(v);
      // Judged as a number, not a word: "1" is true, while "true" parses as 0 and is false.
      return text && parseReal(text) > 0.5;
    }
    case VALUE_PTR: return reinterpret_cast<intptr_t>(v->ptr) >= 1;
    case VALUE_INT32: return v->v32 >= 1;
    case VALUE_INT64: return v->v64 > 0;
    case VALUE_UNDEFINED: return false;
    case VALUE_UNSET:
      Error_Runtime("bool argument is unset");
      return false;
    default:
      Error_Runtime("bool argument incorrect type %d", static_cast<int>(RValue_Kind(v)));
      return false;
  }
}
