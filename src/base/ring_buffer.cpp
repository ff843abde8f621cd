/*
 * A circular byte buffer whose read and write positions wrap at its size. Public calls take the
 * lock, then work out space through the two unlocked helpers, which need it held. Equal positions
 * mean empty, which is why a full ring keeps one byte free.
 */
#include "base/ring_buffer.h"

#include <cstring>

#include "base/mem_alloc.h"
#include "base/mutex.h"

RingBuffer::RingBuffer(uint32_t sizeBytes)
    : m_lock(new Mutex("QBRingBufferMutex")),
      m_data(static_cast<uint8_t*>(MemAlloc(sizeBytes, __FILE__, __LINE__, true))),
      m_size(m_data != nullptr ? sizeBytes : 0) {}

RingBuffer::~RingBuffer() {
  MemFree(m_data);
  delete m_lock;
}

// A ring of size 0 holds nothing (and must not divide by its size).
uint32_t RingBuffer::freeLocked() const {
  // With size 8, read 2 and write 6 this gives 3 free, beside 4 used. The sum is 64-bit because it
  // can pass 32 bits in a large ring.
  return m_size == 0 ? 0 : static_cast<uint32_t>((uint64_t{m_read} + m_size - m_write - 1) % m_size);
}

uint32_t RingBuffer::usedLocked() const {
  return m_size == 0 ? 0 : static_cast<uint32_t>((uint64_t{m_write} + m_size - m_read) % m_size);
}

uint32_t RingBuffer::FreeSpace() {
  MutexLock hold(*m_lock);
  return freeLocked();
}

uint32_t RingBuffer::UsedSpace() {
  MutexLock hold(*m_lock);
  return usedLocked();
}

uint32_t RingBuffer::Write(const void* source, uint32_t n) {
  MutexLock hold(*m_lock);
  uint32_t room = freeLocked();
  if (n > room) n = room;
  if (n == 0) return 0;
  // The part up to the end of the block goes first, the rest to its start. With size 8, write 6
  // and n 4, two bytes land at 6 and two at 0, and the position becomes 2.
  uint32_t first = m_size - m_write < n ? m_size - m_write : n;
  std::memcpy(m_data + m_write, source, first);
  std::memcpy(m_data, static_cast<const uint8_t*>(source) + first, n - first);
  m_write = static_cast<uint32_t>((uint64_t{m_write} + n) % m_size);
  return n;
}

uint32_t RingBuffer::Read(void* destination, uint32_t n) {
  MutexLock hold(*m_lock);
  uint32_t available = usedLocked();
  if (n > available) n = available;
  if (n == 0) return 0;
  uint32_t first = m_size - m_read < n ? m_size - m_read : n;
  std::memcpy(destination, m_data + m_read, first);
  std::memcpy(static_cast<uint8_t*>(destination) + first, m_data, n - first);
  m_read = static_cast<uint32_t>((uint64_t{m_read} + n) % m_size);
  return n;
}
