// Plain conversions of one value, used by the interpreter and built-in
// variables. An array converts through its element 0 (made to exist as the
// number 0 when missing); wrong kinds raise a run-time error and give the
// fallback (0, null or false).
#pragma once
#include <cstdint>

struct RValue;

double RValue_GetReal(RValue* value);
int32_t RValue_GetInt32(RValue* value);
int64_t RValue_GetInt64(RValue* value);
void* RValue_GetPtr(RValue* value);
bool RValue_GetBool(RValue* value);
