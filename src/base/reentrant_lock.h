// The re-entrant lock of the hot paths that every thread may take.
#pragma once
#include <atomic>
#include <cstdint>
#include <type_traits>

// A re-entrant lock, as a Mutex is, but a thread already holding it only
// counts, and taking it free costs one compare-exchange and leaving it one
// exchange, inline: for locks taken on every call of a hot path (the
// allocator's, the data structures'). A thread that finds it held spins
// briefly, then sleeps on the state word (futex) until the holder leaves and
// wakes it.
// Its lock and unlock are lower-case so that std::lock_guard holds it.
// Constant-initialised and trivially destructible: it is usable before main
// and after static destructors have run, when allocations and frees happen.
class ReentrantLock {
 public:
  void lock() {
    const void* self = threadTag();
    if (m_owner.load(std::memory_order_relaxed) == self) {
      ++m_depth;
      return;
    }
    uint32_t expected = kFree;
    if (!m_state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
      lockContended();
    }
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
  }
  void unlock() {
    if (--m_depth != 0) return;
    m_owner.store(nullptr, std::memory_order_relaxed);
    if (m_state.exchange(kFree, std::memory_order_release) == kHeldWaited) wakeOne();
  }

 private:
  // State word: free, held, or held with a thread that may be asleep on it.
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kHeld = 1;
  static constexpr uint32_t kHeldWaited = 2;

  // An address only this thread has: its own thread-local byte.
  static const void* threadTag() {
    static thread_local char tag;
    return &tag;
  }

  // Out of line: the waits of a held lock (spin, then sleep on the futex).
  void lockContended();
  void wakeOne();

  std::atomic<uint32_t> m_state{kFree};
  // The holding thread's tag, written only by the holder: a thread finds
  // its own tag here exactly while it holds the lock.
  std::atomic<const void*> m_owner{nullptr};
  uint32_t m_depth = 0;
};
static_assert(std::is_trivially_destructible_v<ReentrantLock>);
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
