#include "base/grow_block.h"

#include <cstring>

#include "base/mem_alloc.h"

GrowBlock::~GrowBlock() { MemFree(m_data); }

bool GrowBlock::reserve(uint64_t capacity) {
  if (capacity <= m_capacity) return true;
  if (capacity > 0xFFFFFFF0u) return false;
  uint64_t grown = m_capacity + m_capacity / 2;
  if (grown < capacity) grown = capacity;
  if (grown < 64) grown = 64;
  if (grown > 0xFFFFFFF0u) grown = 0xFFFFFFF0u;
  // MemRealloc hands back a zero-filled copy, so gaps read as zero.
  m_data = static_cast<uint8_t*>(QB_REALLOC(m_data, static_cast<uint32_t>(grown)));
  m_capacity = static_cast<uint32_t>(grown);
  return true;
}

void GrowBlock::Assign(const void* data, uint32_t length) {
  m_size = 0;
  m_position = 0;
  if (length == 0) return;
  if (!reserve(length)) return;
  std::memcpy(m_data, data, length);
  m_size = length;
}

uint32_t GrowBlock::Read(void* out, uint32_t length) {
  if (m_position >= m_size) return 0;
  uint32_t available = m_size - m_position;
  uint32_t n = length < available ? length : available;
  std::memcpy(out, m_data + m_position, n);
  m_position += n;
  return n;
}

bool GrowBlock::Write(const void* data, uint32_t length) {
  if (length == 0) return true;
  uint64_t end = static_cast<uint64_t>(m_position) + length;
  if (end > 0xFFFFFFF0u || !reserve(end)) return false;
  // A write after a seek past the end leaves a gap; the block may hold stale
  // bytes there from a longer earlier content, so clear it.
  if (m_position > m_size) std::memset(m_data + m_size, 0, m_position - m_size);
  std::memcpy(m_data + m_position, data, length);
  m_position = static_cast<uint32_t>(end);
  if (m_position > m_size) m_size = m_position;
  return true;
}
