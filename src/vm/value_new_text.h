// Any value as a text of its own, sized to fit.
#pragma once
#include <cstdint>

struct RValue;

// Stores in *out a new MemAlloc'd text of the printable form of `value` (a
// string unchanged, an integral real without decimals, another real with
// two, an array as "{ ... }", undefined as "undefined", a bool as 0 or 1),
// built in a buffer of `startCapacity` bytes that grows as needed and is then
// shrunk to the text's length plus one. The caller frees it.
void Value_ToNewText(const RValue* value, uint32_t startCapacity, char** out);
