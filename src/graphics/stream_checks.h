// Checked reads over the foundation's ByteStream for the legacy image and
// sprite records: a record cut short or a length past the end is a failed
// read, not zeros.
#pragma once
#include <cstdint>

#include "base/byte_stream.h"

inline uint64_t Stream_Remaining(const ByteStream& stream) {
  return stream.position >= 0 && stream.position < stream.size ? static_cast<uint64_t>(stream.size - stream.position)
                                                                : 0;
}

inline bool Stream_ReadInt(ByteStream& stream, int32_t* value) {
  if (Stream_Remaining(stream) < 4) return false;
  *value = stream.ReadInt();
  return true;
}

// The int32 length at the position, left unread; false when it is negative
// or runs past the end.
inline bool Stream_PeekLength(const ByteStream& stream, int32_t* length) {
  if (Stream_Remaining(stream) < 4) return false;
  const uint8_t* p = stream.data + stream.position;
  *length = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
  return *length >= 0 && static_cast<uint64_t>(*length) <= Stream_Remaining(stream) - 4;
}

// An int32 length and a zlib block of that many bytes, inflated into a new
// stream (caller deletes); null for a bad length or data. An empty block is
// refused too: the foundation reads length 0 as "the rest of the stream".
inline ByteStream* Stream_ReadCompressed(ByteStream& stream) {
  int32_t length = 0;
  if (!Stream_PeekLength(stream, &length) || length == 0) return nullptr;
  return stream.ZDecompressStream();
}
