// Worker threads with a stop flag and their own "TermMutex", and the
// main-thread marker. Every worker of the program is a Thread.
//
// Owners stop a thread one way: Stop() (under the termination lock set the
// stop flag, wake the worker, join), then delete it. The callback polls
// StopRequested(), or better waits in WaitForStop() so that an idle worker
// sleeps instead of spinning.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>

class Mutex;

class Thread {
 public:
  using Callback = int32_t (*)(Thread* thread);

  Thread();
  // Stops and joins a thread that is still running.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts `callback` on a new thread. priority: 0 below normal, 1 normal,
  // 2 above normal (best effort: raising needs privileges), anything else
  // leaves the thread as created. False when the system refuses: the running
  // flag is clear and LastError() holds the error number. Starts only once.
  bool Start(Callback callback, void* userData, int priority);
  // Waits, without a time-out, for the thread to end. Does nothing when it
  // never started or was joined already.
  void Join();
  // Sets the stop flag under the termination lock and wakes WaitForStop.
  void RequestStop();
  // RequestStop, then Join.
  void Stop();

  bool StopRequested() const { return m_stop.load(std::memory_order_acquire); }
  // Sleeps up to `timeoutMs` or until a stop is requested; true when one is.
  bool WaitForStop(uint32_t timeoutMs);
  // True from Start until the callback has returned.
  bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
  void* UserData() const { return m_userData; }
  int LastError() const { return m_lastError; }
  // The callback's result, once it has returned.
  int32_t ExitCode() const { return m_exitCode.load(std::memory_order_acquire); }
  Mutex* TermMutex() const { return m_termMutex; }

  // Plain sleep of the calling thread.
  static void Sleep(uint32_t milliseconds);

 private:
  static void* entry(void* self);

  pthread_t m_handle{};
  bool m_started = false;  // a system thread exists and is not joined yet
  int m_lastError = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_running{false};
  int m_priority = 1;
  void* m_userData = nullptr;
  Callback m_callback = nullptr;
  std::atomic<int32_t> m_exitCode{0};
  Mutex* m_termMutex;             // "TermMutex", made with new
  pthread_mutex_t m_waitLock;     // with m_wake: the sleep of WaitForStop
  pthread_cond_t m_wake;
};

// Runner start-up marks the main thread; every Thread (and any other thread)
// reads as not main.
void Thread_MarkMainThread();
bool Thread_IsMainThread();

// The system call that creates threads; tests install one that fails. Null
// restores pthread_create.
using ThreadCreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
void Thread_SetCreateFunction(ThreadCreateFn create);
ThreadCreateFn Thread_GetCreateFunction();
