// The one three-way comparison of tagged values behind every find, sort,
// maximum and minimum of the data structures, and the hash of map keys.
#pragma once
#include <cstdint>

struct RValue;

// Precision of number equality inside the containers (1e-8 at start).
extern double DsPrecision;

// -1, 0 or 1: where a stands against b; 0 means equal. Numbers are equal
// within `precision`. Changes neither value and takes no lock.
int CompareValues(const RValue* a, const RValue* b, double precision);
// DsPrecision becomes |precision|.
void Ds_SetPrecision(double precision);
// CRC-32 based hash of a map key (see the kinds in the implementation).
uint32_t DsMap_HashKey(const RValue* value);
