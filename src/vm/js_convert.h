// The script conversions of primitive values to numbers and texts (objects
// go through their primitive, see object_hooks.h).
#pragma once

struct RValue;

constexpr int JS_HINT_DEFAULT = 0;
constexpr int JS_HINT_NUMBER = 1;
constexpr int JS_HINT_STRING = 2;

// out (holding no reference) becomes a number: numbers and bools as they are,
// texts parsed as decimal, hexadecimal or Infinity forms after trimming white
// space (NaN when the text is no number), undefined NaN, null 0. Returns 0 on
// success, 1 when no primitive can be produced, other values when a script
// exception is pending.
int F_JS_ToNumber(RValue* out, const RValue* in);
// out (holding no reference) becomes a string: numbers in their shortest
// round-trip form, "undefined", "null", "true", "false". Same return codes.
int F_JS_ToString(RValue* out, const RValue* in);
// The number a script text stands for (NaN when none); text may be null.
double JS_StringToNumber(const char* text);
// Writes the script text of a number into buffer (at least 32 bytes);
// returns its length.
int JS_NumberToText(double d, char* buffer);
