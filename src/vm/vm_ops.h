// The value instructions of the interpreter: the arithmetic, bitwise, shift
// and unary operators, the comparison (set), the conversion (conv) and the
// duplication (dup).
//
// Every handler has the interpreter's handler form and works on the typed
// entries at the top of the value stack (right operand on top, its type in
// bits 16-19; left operand below it, type in bits 20-23). The classic
// behaviour works on the entry types and raises VMError for what it cannot
// handle; the script behaviour (selected by the operator mode in bits 8-11)
// takes the operands off as values and converts them through the script
// object runtime, raising script exceptions. These generic handlers are the
// reference for any type-specialised fast path of the instruction loop.
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>

struct QBObjectBase;
struct RValue;
struct VMFrame;

uint8_t* DoMul(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);
uint8_t* DoDiv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);
uint8_t* DoRem(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);
uint8_t* DoMod(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);
uint8_t* DoAdd(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);
uint8_t* DoSub(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);
uint8_t* DoAnd(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);
uint8_t* DoOr(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);
uint8_t* DoXor(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);
uint8_t* DoNeg(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);
uint8_t* DoNot(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);
uint8_t* DoShl(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);
uint8_t* DoShr(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);
uint8_t* DoSet(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);
uint8_t* DoConv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);
uint8_t* DoDup(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);
// The prepared form of conv.i.v in mode 0: the integer becomes a number value.
uint8_t* DoConvIntToValue(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);

// Puts the handlers above into the empty VM_Handlers slots 6-21 and the
// empty prepared conv.i.v slot; slots already filled are kept.
void VM_InstallOperatorHandlers();

// What the script behaviour needs of the script object runtime, installed by
// that runtime. Conversions return 0 on success, 1 when the value cannot be
// converted and any other value when a script exception is already pending;
// `out` holds no reference on entry. While any entry is null, a script-mode
// instruction is a run-time error naming the instruction.
struct ScriptOperatorServices {
  int (*toPrimitive)(RValue* out, const RValue* in, int hint);
  int (*toInt32)(RValue* out, const RValue* in);
  int (*toUint32)(RValue* out, const RValue* in);
  bool (*toBoolean)(const RValue* value);
  // out: undefined when NaN was involved, else a bool value; non-zero:
  // an exception is pending.
  int (*abstractLessThan)(RValue* out, const RValue* x, const RValue* y, bool leftFirst);
  // out: a value whose number is 0.0 for false; non-zero: exception pending.
  int (*abstractEquals)(RValue* out, const RValue* a, const RValue* b);
  bool (*strictEquals)(const RValue* a, const RValue* b);
  // out (preset unset) stays unset when no object of the chain has the name.
  void (*getProperty)(QBObjectBase* object, RValue* out, const char* name);
  // Make a ReferenceError or TypeError the pending script exception.
  void (*throwReferenceError)(const char* message);
  void (*throwTypeError)(const char* message);
};
extern ScriptOperatorServices g_ScriptOperatorServices;

// Whether every script operator service is installed (script-mode
// instructions run only then).
inline bool ScriptOperatorServicesReady() {
  const ScriptOperatorServices& s = g_ScriptOperatorServices;
  return s.toPrimitive != nullptr && s.toInt32 != nullptr && s.toUint32 != nullptr && s.toBoolean != nullptr &&
         s.abstractLessThan != nullptr && s.abstractEquals != nullptr && s.strictEquals != nullptr &&
         s.getProperty != nullptr && s.throwReferenceError != nullptr && s.throwTypeError != nullptr;
}

// A script comparison (kind 7..15 but 11) of two numbers: what the
// comparison services answer for them (false whenever NaN takes part,
// except in the two "not equal" kinds).
inline bool ScriptCompareNumbers(uint32_t kind, double x, double y) {
  switch (kind) {
    case 7: return x < y;
    case 8: return x > y;
    case 9: return x <= y;
    case 10: return x >= y;
    case 12:
    case 14: return x == y;
    default: return x != y;  // 13 and 15
  }
}

// The script remainder: NaN for a NaN operand, an infinite dividend or a
// zero divisor; the dividend for an infinite divisor or a zero dividend.
inline double ScriptRemainder(double x, double y) {
  // Whole operands within 32 bits (the divisor positive) in integers: the
  // remainder is exact either way and takes the dividend's sign, a zero one
  // included. fmod is several times slower.
  if (x >= -2147483648.0 && x < 2147483648.0 && y >= 1.0 && y < 2147483648.0) {
    const auto a = int32_t(x), b = int32_t(y);
    if (double(a) == x && double(b) == y) {
      const int32_t r = a % b;
      return r != 0 ? double(r) : std::copysign(0.0, x);
    }
  }
  if (std::isnan(x) || std::isnan(y) || std::isinf(x) || y == 0) return std::numeric_limits<double>::quiet_NaN();
  if (std::isinf(y) || x == 0) return x;
  return std::fmod(x, y);
}

// The text of `count` copies of the `length` bytes at text, MemAlloc'd and
// NUL-terminated ("" for a count of 0 or less); null when the result would
// not fit a string (2^31 - 1 bytes or more), with its size in *total.
char* Text_Repeat(const char* text, uint64_t length, int32_t count, uint64_t* total);

// For a decimal literal in [begin, end) (digits, point, exponent; no sign)
// whose value a double cannot hold: true when it is too large, false when
// it is too small.
bool Text_DecimalIsLarge(const char* begin, const char* end);
