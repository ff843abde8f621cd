// The script conversions of primitive values (numbers, texts, the integer
// forms) and the character tests they need. Objects go through their
// primitive, see object_hooks.h. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct RValue;

constexpr int JS_HINT_DEFAULT = 0;
constexpr int JS_HINT_NUMBER = 1;
constexpr int JS_HINT_STRING = 2;

// The NaN that ToNumber gives for undefined and for texts that are no
// number (the global NaN's bit pattern).
constexpr uint64_t JS_NAN_BITS = 0x7FFFFFFFFFFFFFFFull;
double JS_NaN();

// Conversions take the result first; it holds no reference on entry and is
// overwritten. They return 0 when done, 1 when an object gives no primitive
// (the caller raises its own error) and 2 when a script exception is
// pending (the caller passes it on).

// Numbers and bools by their payload, int32 and int64 as doubles, null +0,
// undefined NaN, texts parsed (see JS_StringToNumber), objects through
// ToPrimitive with the number hint. Other kinds leave out as it was.
int F_JS_ToNumber(RValue* out, const RValue* in);
// The number a text stands for: white space (JS_IsWhiteSpace) trimmed, then
// 0x hexadecimal digits, Infinity with an optional sign in exact case, or
// what strtod reads in the C locale from a sign, a point or a digit. The
// empty or blank text is +0; anything left over makes it NaN. text may be
// null (the empty text).
double JS_StringToNumber(const char* text);
// ToInteger: NaN +0, infinities and zeros as they are, else truncated.
double F_JS_ToInteger(const RValue* in);
// out becomes a number: the value modulo 2^32 as a signed (ToInt32) or
// unsigned (ToUint32) 32-bit integer, or modulo 2^16 (ToUint16); NaN and
// the infinities give +0.
int F_JS_ToInt32(RValue* out, const RValue* in);
int F_JS_ToUint32(RValue* out, const RValue* in);
void F_JS_ToUint16(RValue* out, const RValue* in);
double JS_NumberToInt32(double d);
double JS_NumberToUint32(double d);
// out becomes a string: texts shared, numbers (int32 and int64 by their
// double) written by JS_NumberToText, "undefined", "null", "true",
// "false", objects through ToPrimitive with the string hint, any other
// kind "[[unknown]]".
int F_JS_ToString(RValue* out, const RValue* in);
// True for NaN and the infinities (all exponent bits set).
bool JS_IsNonFinite(double d);

// Writes the script text of a number into buffer (JS_NUMBER_TEXT_BYTES at
// least): the shortest round-trip digits d1..dn with the value 0.d1..dn x
// 10^k, plain for -6 < k <= n + 20 (so 1.23e22 is 123 and twenty zeros),
// exponential otherwise. Returns the text's length.
constexpr size_t JS_NUMBER_TEXT_BYTES = 64;
int JS_NumberToText(double d, char* buffer);

// White space for ToNumber: the fixed list up to U+00A0, above it the
// categories Mc, Zs, Zl, Zp, Cc, Cf, Cs and Co.
bool JS_IsWhiteSpace(uint32_t c);
// The value of ch as a digit below n (0-9, then a-z or A-Z), -1 when none.
int JS_DigitValue(uint32_t ch, int n);
bool JS_IsDigitChar(uint32_t ch, int n);

// Reads a UTF-8 text one code point at a time: lead bytes below 0x80 are
// one byte, 110xxxxx two, 1110xxxx three, 11110xxx four (any other byte
// stands for itself); continuation bytes give their low six bits unchecked.
// The text ends at its byte length, at a code point 0, or at a sequence
// cut by the end, after which Next keeps giving 0.
struct UTF8Cursor {
  const unsigned char* start = nullptr;
  const unsigned char* pos = nullptr;
  size_t length = 0;  // bytes, without the terminating NUL

  void Init(const char* text);  // null: the empty text
  uint32_t Next();
  void Reset() { pos = start; }
  const char* Position() const { return reinterpret_cast<const char*>(pos); }
};
