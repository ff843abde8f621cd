// The argument rows of the built-in variable table: argument (an array of
// the running call's arguments), argument0 ... argument15 and
// argument_count, all over VM_Args and VM_ArgCount.
#pragma once
#include <cstdint>

// Adds the 18 rows in that order (the global rows' registrar calls it right
// after argument_relative).
void Variable_RegisterArgumentRows();

// N when built-in row `id` is argumentN's (0..15), else -1.
int32_t Variable_ArgumentNumber(int32_t id);
