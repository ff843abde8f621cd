// A locked byte ring for one writer thread and one reader thread (recorded
// audio from the capture thread to the game thread). One byte always stays
// unused: a ring of n bytes holds at most n - 1.
#pragma once
#include <cstdint>

class Mutex;

class RingBuffer {
 public:
  explicit RingBuffer(uint32_t sizeBytes);
  ~RingBuffer();
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  uint32_t FreeSpace();
  uint32_t UsedSpace();
  // Copies up to `n` bytes in (cut to the free space); returns how many.
  uint32_t Write(const void* source, uint32_t n);
  // Copies up to `n` bytes out (cut to the used space); returns how many.
  uint32_t Read(void* destination, uint32_t n);

 private:
  uint32_t freeLocked() const;
  uint32_t usedLocked() const;

  Mutex* m_lock;       // "QBRingBufferMutex", made with new
  uint8_t* m_data;     // m_size bytes from MemAlloc (null when m_size is 0)
  uint32_t m_size;
  uint32_t m_read = 0;
  uint32_t m_write = 0;
};
