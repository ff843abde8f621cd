// A growable byte block with a position: what a file handle of the sandbox
// layer keeps its whole file in. Bytes between the old size and a write past
// it read as zero.
#pragma once
#include <cstdint>

class GrowBlock {
 public:
  GrowBlock() = default;
  ~GrowBlock();
  GrowBlock(const GrowBlock&) = delete;
  GrowBlock& operator=(const GrowBlock&) = delete;

  // Replaces the content with a copy of `length` bytes; position 0.
  void Assign(const void* data, uint32_t length);
  // Copies up to `length` bytes from the position and advances it; returns
  // the bytes copied (0 at or past the end).
  uint32_t Read(void* out, uint32_t length);
  // Writes at the position, growing the block; false only when the size
  // would pass 32 bits (nothing is written then).
  bool Write(const void* data, uint32_t length);

  const uint8_t* Data() const { return m_data; }
  uint32_t Size() const { return m_size; }  // highest extent loaded or written
  uint32_t Position() const { return m_position; }
  void SetPosition(uint32_t position) { m_position = position; }

 private:
  bool reserve(uint64_t capacity);

  uint8_t* m_data = nullptr;  // MemAlloc block, m_capacity bytes
  uint32_t m_capacity = 0;
  uint32_t m_size = 0;
  uint32_t m_position = 0;  // may lie beyond m_size
};
