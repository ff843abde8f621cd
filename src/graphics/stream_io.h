// The little-endian byte stream the legacy image and sprite records are read
// from and written to. The foundation's growable byte stream installs itself
// behind this interface; MemoryStreamIO is the plain in-memory form.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class IStreamIO {
 public:
  virtual ~IStreamIO() = default;
  // int32 at the position; false (and nothing consumed) when fewer than four
  // bytes remain.
  virtual bool ReadInt(int32_t* value) = 0;
  // Copies n bytes from the position; false (nothing consumed) when fewer remain.
  virtual bool ReadBytes(void* destination, size_t n) = 0;
  virtual void WriteInt(int32_t value) = 0;
  virtual void WriteBytes(const void* data, size_t n) = 0;
  virtual size_t Remaining() const = 0;
};

class MemoryStreamIO final : public IStreamIO {
 public:
  MemoryStreamIO() = default;
  explicit MemoryStreamIO(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
  bool ReadInt(int32_t* value) override;
  bool ReadBytes(void* destination, size_t n) override;
  void WriteInt(int32_t value) override;
  void WriteBytes(const void* data, size_t n) override;
  size_t Remaining() const override { return m_bytes.size() - m_position; }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }
  size_t Position() const { return m_position; }

 private:
  std::vector<uint8_t> m_bytes;
  size_t m_position = 0;
};

// int32 length, then that many bytes of zlib data that must inflate to
// exactly `expected` bytes into `out`. False on any bad length or data.
bool Stream_ReadCompressed(IStreamIO& stream, uint8_t* out, size_t expected);
// Inflates a whole zlib block of unknown inflated size (at most 1 GiB).
bool Stream_InflateAll(const uint8_t* packed, size_t size, std::vector<uint8_t>* out);
// zlib-compresses the data at the default level and writes the int32
// compressed length, then the compressed bytes.
void Stream_WriteCompressed(IStreamIO& stream, const void* data, size_t size);
// int32 length, then that many bytes as text; false for a negative length or
// one past the end of the stream.
bool Stream_ReadString(IStreamIO& stream, std::vector<char>* text);
