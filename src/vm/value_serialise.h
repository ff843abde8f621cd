// The binary form of a value, used by saved games, global-variable saving and
// byte buffers (little-endian, no padding):
//   s32 kind word, then by kind: number and bool f64; string its text and a
//   NUL; array s32 row count, per row s32 length and that many values; pointer
//   u64; int32 s32; int64 u64; other kinds nothing.
#pragma once
#include <cstdint>

struct RValue;
class ByteStream;

// The byte stream the binary form goes through; byte buffers and saved-game
// streams provide one.
class IValueStream {
 public:
  virtual ~IValueStream() = default;
  virtual void WriteBytes(const void* data, uint32_t count) = 0;
  // Reads exactly count bytes; false, reading nothing, when fewer remain.
  virtual bool ReadBytes(void* data, uint32_t count) = 0;
  virtual uint64_t BytesLeft() const = 0;
};

// Deepest array nesting the binary form reads.
constexpr int VALUE_SERIALISE_MAX_DEPTH = 128;

// Writes value; an array met again inside itself is written as an empty
// array, one nested VALUE_SERIALISE_MAX_DEPTH deep as undefined, and the
// result is false.
bool RValue_Serialise(const RValue* value, IValueStream* stream);
// Replaces value (released first) with the value read. Counts that the bytes
// left cannot hold, nesting past VALUE_SERIALISE_MAX_DEPTH or data that ends
// early leave value undefined and give false.
bool RValue_Deserialise(RValue* value, IValueStream* stream);

// The same over a ByteStream: writes at its position; reads from its position
// up to its size.
bool RValue_Serialise(const RValue* value, ByteStream* stream);
bool RValue_Deserialise(RValue* value, ByteStream* stream);
