/*
 * Reads and writes length-prefixed records over a byte stream, with zlib packing the payloads. The
 * memory stream keeps one growing buffer: reads move a position through it and writes append at
 * its end, so what is written can be read back in order. The free functions work through the
 * stream interface, apart from the whole-block inflate, which takes a plain buffer.
 */
#include "graphics/stream_io.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

bool MemoryStreamIO::ReadInt(int32_t* value) {
  uint8_t b[4];
  if (!ReadBytes(b, 4)) return false;
  *value = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
  return true;
}

bool MemoryStreamIO::ReadBytes(void* destination, size_t n) {
  if (n > Remaining()) return false;
  // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
  if (n > 0) std::memcpy(destination, m_bytes.data() + m_position, n);
  m_position += n;
  return true;
}

// Least significant byte first on any machine: 0x01020304 goes out as 04 03 02 01.
void MemoryStreamIO::WriteInt(int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  WriteBytes(b, 4);
}

void MemoryStreamIO::WriteBytes(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  m_bytes.insert(m_bytes.end(), p, p + n);
}

bool Stream_ReadCompressed(IStreamIO& stream, uint8_t* out, size_t expected) {
  int32_t length = 0;
  if (!stream.ReadInt(&length) || length < 0 || static_cast<size_t>(length) > stream.Remaining()) return false;
  std::vector<uint8_t> packed(static_cast<size_t>(length));
  if (!stream.ReadBytes(packed.data(), packed.size())) return false;
  // Goes in as the room in out and comes back as the bytes made, so a block that inflates to too
  // little passes zlib but fails the last test.
  uLongf produced = static_cast<uLongf>(expected);
  if (uncompress(out, &produced, packed.data(), static_cast<uLong>(packed.size())) != Z_OK) return false;
  return produced == expected;
}

void Stream_WriteCompressed(IStreamIO& stream, const void* data, size_t size) {
  uLongf capacity = compressBound(static_cast<uLong>(size));
  std::vector<uint8_t> packed(capacity);
  if (compress(packed.data(), &capacity, static_cast<const Bytef*>(data), static_cast<uLong>(size)) != Z_OK) {
    // A failed compression is written as length 0 with no bytes after it.
    capacity = 0;
  }
  stream.WriteInt(static_cast<int32_t>(capacity));
  stream.WriteBytes(packed.data(), capacity);
}

bool Stream_ReadString(IStreamIO& stream, std::vector<char>* text) {
  int32_t length = 0;
  if (!stream.ReadInt(&length) || length < 0 || static_cast<size_t>(length) > stream.Remaining()) return false;
  // One extra byte keeps the text terminated: length 3 gives four chars, length 0 a lone
  // terminator.
  text->assign(static_cast<size_t>(length) + 1, '\0');
  return stream.ReadBytes(text->data(), static_cast<size_t>(length));
}

bool Stream_InflateAll(const uint8_t* packed, size_t size, std::vector<uint8_t>* out) {
  constexpr size_t kMaxInflated = size_t{1} << 30;
  out->clear();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(packed);
  z.avail_in = static_cast<uInt>(size);
  std::vector<uint8_t> chunk(65536);
  int status = Z_OK;
  while (status == Z_OK && out->size() < kMaxInflated) {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    status = inflate(&z, Z_NO_FLUSH);
    const size_t produced = chunk.size() - z.avail_out;
    out->insert(out->end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(produced));
    // No more input and no output means the block is cut short; looping on would never end.
    if (status == Z_BUF_ERROR || (status == Z_OK && produced == 0 && z.avail_in == 0)) break;
  }
  inflateEnd(&z);
  return status == Z_STREAM_END;
}
