// Three-way comparison of two values of any kind (-1, 0, 1; 0 is equal),
// numbers equal within `precision`. The data-structure library owns the full
// rules and installs its routine at start-up; until then (and in the vm's own
// tests) CompareValues_Default answers numbers, bools, the integer kinds,
// strings, arrays, pointers and undefined the same way.
#pragma once

struct RValue;

using CompareValuesHook = int (*)(const RValue* a, const RValue* b, double precision);
extern CompareValuesHook g_CompareValues;

int CompareValues_Default(const RValue* a, const RValue* b, double precision);
