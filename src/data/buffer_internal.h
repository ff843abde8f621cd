// Shared helpers of the buffer sources: the stored bytes of a value by data
// type, and the value of stored bytes.
#pragma once
#include <cstdint>

struct RValue;

struct BufferValueBytes {
  uint8_t small[8];     // fixed-size types, little-endian
  const uint8_t* data;  // small, or the borrowed text of a string
  int64_t length;       // bytes to store
};

// False for buffer_f16, unknown types and a missing text. fillIntegers reads
// the 16- and 32-bit unsigned types with Arg_GetInt32, as Fill does.
bool Buffer_MakeValueBytes(int32_t type, const RValue* value, bool fillIntegers, BufferValueBytes* out);
// Sets result from Buffer_SizeOf(type) bytes at b (real 0 for types without
// a value form).
void Buffer_BytesToValue(int32_t type, const uint8_t* b, RValue* result);
