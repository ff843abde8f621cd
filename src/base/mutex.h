// Re-entrant lock: the owning thread may lock again and must unlock as often.
#pragma once
#include <mutex>

class Mutex {
 public:
  explicit Mutex(const char* label) { (void)label; }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  bool Lock() { m_lock.lock(); return true; }
  void Unlock() { m_lock.unlock(); }

 private:
  std::recursive_mutex m_lock;
};

// Holds a Mutex for one scope.
class MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~MutexLock() { m_mutex.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_mutex;
};
