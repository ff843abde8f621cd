// The maths, string, array and type built-ins of game code.
#pragma once
#include <cstdint>

struct RValue;

// Registers the whole family (maths, strings, arrays and types) in its fixed
// order; called once per start of the runner.
void InitMathFunctions();

// x × 3.1415927410125732 / 180 with an extended-precision intermediate, as
// degtorad computes it.
double Math_DegToRad(double x);

// Two generator steps r1, r2 form v = (r2 & 0x7FFFFFFF) × 2^32 + r1; the
// result is sign(m) × (v mod |m|). m = 0 gives 0 (the two steps still taken).
int64_t Random_Int64(int64_t m);

// A MemAlloc'd text: the text form string(value) gives.
char* Value_ToText(const RValue* value);
