// Number, Boolean and Math of the script object runtime: their builders
// (called in JS_InitGlobalObjects' order), the wrappers ToObject makes of
// numbers and bools, the radix and printf-style number texts, and the
// Math generator the runner core seeds. Main thread only.
#pragma once
#include <cstdint>
#include <string>

struct CScriptRef;
struct CInstance;
struct QBObjectBase;
struct RValue;

void JS_InitNumber();
void JS_InitBoolean();
void JS_InitMath();
// Forgets the prototypes kept beside the globals (JS_FreeAll).
void JS_ForgetNumberAndBoolean();
void JS_ForgetBooleanPrototype();

// The Number constructor's construct hook: result becomes a new Number
// object holding ToNumber of args[0] (0 without an argument).
void JS_NumberConstruct(RValue* result, CScriptRef* function, CInstance* other, int argc, RValue* args);
// New wrapper objects (class "Number" / "Boolean") as ToObject makes them.
QBObjectBase* JS_NewNumberObject(double value);
QBObjectBase* JS_NewBooleanObject(bool value);
// The read of property slot on a number, as its Number object would answer
// it: result (released first) holds the value, undefined when there is
// none; false when the general path must answer (no number, before
// start-up, the held value's own slot, or an accessor on the prototype
// chain, whose getter needs the object).
bool JS_NumberPrimitiveGet(const RValue* number, int32_t slot, RValue* result);
// The value JS_NumberPrimitiveGet copies for slot when Number.prototype
// holds it as its own data property (read where it is stored; the copy's
// attribute flags are cleared); null when that read takes the general
// lookup (before start-up, the held value's own slot, a replaced hook, an
// accessor, or a property the prototype does not hold itself).
const RValue* JS_NumberOwnMember(int32_t slot);
// A Number object standing for a number while a Number.prototype built-in
// runs with it as this (the built-ins never keep this); null when fn is no
// such built-in or the value no number. Give it back with
// JS_NumberReleaseThis (null is ignored).
QBObjectBase* JS_NumberBorrowThis(const CScriptRef* fn, const RValue* number);
void JS_NumberReleaseThis(QBObjectBase* object);
// What a Number.prototype built-in makes of a number this (self) and
// arguments that are all numbers, without the lent object: result (a
// number or a text on entry, which it replaces and releases) takes the
// text and true comes back; false, with result untouched and nothing
// raised, where the built-in itself must run (a count or radix out of
// range or too large to truncate straight to an int).
using JS_NumberMethodRoutine = bool (*)(double self, int argc, const RValue* args, RValue* result);
// fn's routine when fn is such a built-in and has one; null otherwise.
JS_NumberMethodRoutine JS_NumberMethodRoutineOf(const CScriptRef* fn);

// The digits of a non-negative whole number x in radix (2-36, lower case),
// most significant first, appended to out.
void Number_IntegerDigits(double x, std::string* out, int radix);
// The digits after the point of a fraction 0 <= x < 1 in radix, appended to
// out: they end where the fraction becomes exactly zero, or after
// kNumberFractionDigitLimit digits (a double's binary fraction has at most
// 1,074 digits, so radices 2, 4, 8, 16 and 32 are always exact).
constexpr int kNumberFractionDigitLimit = 1100;
void Number_FractionDigits(double x, std::string* out, int radix);
// The text of toString(radix) for a radix other than 10.
std::string Number_RadixText(double value, int radix);
// The texts of toFixed, toExponential and toPrecision once the digit count
// is known to be in range: the C library's "%.*f", "%.*e" and "%.*g" (the
// last padded as toPrecision pads it), sized from the value.
std::string Number_FixedText(double value, int digits);
std::string Number_ExponentialText(double value, int digits);
std::string Number_PrecisionText(double value, int precision);

// True when the sign bit of d is clear.
bool Number_IsNotNegative(double d);

// The Math generator: a 32-bit LCG of its own (state x 214013 + 2531011),
// giving (state >> 16) & 0x7FFF. Nothing but Math.random draws from it.
void JS_SeedMathRandom(uint32_t seed);
int32_t JS_MathRandomNext();
