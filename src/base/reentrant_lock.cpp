#include "base/reentrant_lock.h"

#include <cerrno>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

void ReentrantLock::lockContended() {
  for (int spin = 0; spin < 256; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    uint32_t expected = kFree;
    if (m_state.load(std::memory_order_relaxed) == kFree &&
        m_state.compare_exchange_weak(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
      return;
    }
  }
  // Marking the word "waited" before sleeping makes the holder's unlock
  // wake a sleeper; a thread that takes it this way keeps the mark, so a
  // later unlock may wake one thread more than needed, never one less.
  // The caller's errno survives the system calls, as it does a mutex.
  int callerErrno = errno;
  while (m_state.exchange(kHeldWaited, std::memory_order_acquire) != kFree) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_state), FUTEX_WAIT_PRIVATE, kHeldWaited, nullptr, nullptr, 0);
  }
  errno = callerErrno;
}

void ReentrantLock::wakeOne() {
  int callerErrno = errno;
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  errno = callerErrno;
}
