// Texts of the value instructions: the number forms of conv (printed and
// read without the process locale), string repetition, and the
// registration of the handlers.
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/mem_alloc.h"
#include "vm/code.h"
#include "vm/vm_ops.h"
#include "vm/vm_ops_internal.h"

namespace {

// Results at or above this size are refused: string sizes are 32-bit and
// MemAlloc takes 32-bit sizes.
constexpr uint64_t kMaxTextBytes = 0x7FFFFFFF;

// White space as the C library's "C" locale classifies it.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool Text_DecimalIsLarge(const char* begin, const char* end) {
  const char* p = begin;
  int64_t order = 0;
  bool seenDigit = false;
  while (p < end && *p == '0') ++p;
  while (p < end && isDigit(*p)) ++p, ++order, seenDigit = true;
  if (p < end && *p == '.') {
    ++p;
    if (!seenDigit) {
      while (p < end && *p == '0') ++p, --order;
    }
    while (p < end && isDigit(*p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    int64_t exponent = 0;
    while (p < end && isDigit(*p)) {
      if (exponent < 100000000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    order += negative ? -exponent : exponent;
  }
  return order > 0;
}

namespace vmops {

int Text_FormatG(double d, char* buffer) {
  auto r = std::to_chars(buffer, buffer + 63, d, std::chars_format::general, 6);
  *r.ptr = '\0';
  return int(r.ptr - buffer);
}

int Text_FormatInt(int64_t v, char* buffer) {
  auto r = std::to_chars(buffer, buffer + 63, v);
  *r.ptr = '\0';
  return int(r.ptr - buffer);
}

double Text_ParseRealPrefix(const char* text) {
  if (text == nullptr) return 0.0;
  const char* p = text;
  while (isBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p == '-') return 0.0;  // one sign only
  const char* end = p + std::strlen(p);
  // from_chars reads no sign of its own here, no "0x" and never looks at the
  // locale; it takes the longest prefix that forms a number.
  double value = 0.0;
  auto r = std::from_chars(p, end, value, std::chars_format::general);
  if (r.ec == std::errc::invalid_argument) return 0.0;
  if (r.ec == std::errc::result_out_of_range) value = Text_DecimalIsLarge(p, r.ptr) ? HUGE_VAL : 0.0;
  return negative ? -value : value;
}

int32_t Text_ParseIntPrefix(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (isBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t magnitude = 0;
  while (isDigit(*p)) {
    if (magnitude <= 0x80000000LL) magnitude = magnitude * 10 + (*p - '0');
    ++p;
  }
  const int64_t v = negative ? -magnitude : magnitude;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

}  // namespace vmops

char* Text_Repeat(const char* text, uint64_t length, int32_t count, uint64_t* total) {
  *total = 0;
  if (count <= 0 || length == 0 || text == nullptr) {
    char* empty = static_cast<char*>(MemAlloc(1, __FILE__, __LINE__, false));
    empty[0] = '\0';
    return empty;
  }
  *total = length * uint64_t(count);  // below 2^32 x 2^31: no overflow in 64 bits
  if (*total >= kMaxTextBytes) return nullptr;
  char* out = static_cast<char*>(MemAlloc(uint32_t(*total + 1), __FILE__, __LINE__, false));
  for (int32_t i = 0; i < count; ++i) std::memcpy(out + length * uint64_t(i), text, length);
  out[*total] = '\0';
  return out;
}

void VM_InstallOperatorHandlers() {
  const VMHandler handlers[] = {DoDup, DoConv, DoMul, DoDiv, DoRem, DoMod, DoAdd, DoSub,
                                DoAnd, DoOr,   DoXor, DoNeg, DoNot, DoShl, DoShr, DoSet};
  for (int i = 0; i < 16; ++i) {
    if (VM_Handlers[6 + i] == nullptr) VM_Handlers[6 + i] = handlers[i];
  }
  if (VM_FastHandlers.convIntToValue == nullptr) VM_FastHandlers.convIntToValue = DoConvIntToValue;
}
