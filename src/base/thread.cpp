/*
 * Runs a callback on a pthread and lets its owner stop it. Start launches entry, which sets the
 * priority, runs the callback and publishes its result. RequestStop raises the flag and wakes a
 * worker sleeping in WaitForStop; Join then waits for the end. The Thread object is shared by both
 * sides, so it must outlive the worker. A separate thread-local marker tells the main thread from
 * the others.
 */
#include "base/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/mutex.h"
#include "base/timing.h"

namespace {

thread_local int t_mainThreadMarker = 0;
std::atomic<ThreadCreateFn> s_create{pthread_create};

// Nice values stand in for the three priorities; lowering always works,
// raising only with privileges, so a refusal is ignored.
void applyPriority(int priority) {
  if (priority != 0 && priority != 2) return;
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  // -1 is a valid nice value, so only errno, cleared beforehand, tells a failure.
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno != 0) return;
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), priority == 0 ? nice + 1 : nice - 1);
}

}  // namespace

Thread::Thread() : m_termMutex(new Mutex("TermMutex")) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Deadlines are measured on the monotonic clock, so setting the system time neither stretches
  // nor cuts a wait.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&m_wake, &attr);
  pthread_condattr_destroy(&attr);
  pthread_mutex_init(&m_waitLock, nullptr);
}

Thread::~Thread() {
  // The worker may still use the mutexes and the condition, so it must have ended before they are
  // destroyed.
  Stop();
  delete m_termMutex;
  pthread_cond_destroy(&m_wake);
  pthread_mutex_destroy(&m_waitLock);
}

bool Thread::Start(Callback callback, void* userData, int priority) {
  if (m_started || callback == nullptr) return false;
  m_callback = callback;
  m_userData = userData;
  m_priority = priority;
  // Set before the thread exists: a quick callback could otherwise clear the flag first and have
  // it set again afterwards, reading as running for good.
  m_running.store(true, std::memory_order_release);
  int error = s_create.load()(&m_handle, nullptr, &Thread::entry, this);
  if (error != 0) {
    m_lastError = error;
    m_running.store(false, std::memory_order_release);
    return false;
  }
  m_started = true;
  return true;
}

void* Thread::entry(void* self) {
  auto* thread = static_cast<Thread*>(self);
  t_mainThreadMarker = 0;
  applyPriority(thread->m_priority);
  int32_t code = thread->m_callback(thread);
  // Stored before the running flag is cleared, so whoever sees IsRunning() false also reads the
  // final code.
  thread->m_exitCode.store(code, std::memory_order_release);
  thread->m_running.store(false, std::memory_order_release);
  return reinterpret_cast<void*>(static_cast<intptr_t>(code));
}

void Thread::Join() {
  if (!m_started) return;
  // Must not be reached from the worker itself, which cannot wait for its own end.
  pthread_join(m_handle, nullptr);
  m_started = false;
}

void Thread::RequestStop() {
  if (m_termMutex != nullptr) {
    MutexLock hold(*m_termMutex);
    m_stop.store(true, std::memory_order_release);
  } else {
    m_stop.store(true, std::memory_order_release);
  }
  pthread_mutex_lock(&m_waitLock);
  pthread_cond_broadcast(&m_wake);
  pthread_mutex_unlock(&m_waitLock);
}

void Thread::Stop() {
  if (!m_started) return;
  RequestStop();
  Join();
}

bool Thread::WaitForStop(uint32_t timeoutMs) {
  timespec due;
  Timing_DeadlineAfterMs(timeoutMs, &due);
  pthread_mutex_lock(&m_waitLock);
  // The flag is read under the wait lock, which RequestStop takes before it
  // wakes sleepers, so a stop cannot slip in between the check and the wait.
  while (!StopRequested()) {
    // The deadline is absolute, so waiting again after a spurious wake does not lengthen the
    // time-out.
    if (pthread_cond_timedwait(&m_wake, &m_waitLock, &due) == ETIMEDOUT) break;
  }
  pthread_mutex_unlock(&m_waitLock);
  // Read again rather than inferred from the wait, so a stop that arrives just at the time-out
  // still counts.
  return StopRequested();
}

void Thread::Sleep(uint32_t milliseconds) {
  timespec delay{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
  // nanosleep writes the remaining time back into delay, so after a signal only the rest is slept.
  while (nanosleep(&delay, &delay) == -1 && errno == EINTR) {
  }
}

void Thread_MarkMainThread() { t_mainThreadMarker = 1; }
bool Thread_IsMainThread() { return t_mainThreadMarker == 1; }

void Thread_SetCreateFunction(ThreadCreateFn create) { s_create.store(create != nullptr ? create : pthread_create); }
ThreadCreateFn Thread_GetCreateFunction() { return s_create.load(); }
