/*
 * Runs a release routine over batches of records on a thread of its own and sleeps after a batch
 * to spread the work out. Start comes first; the owner then fills the batch, calls Post, and calls
 * WaitIdle before touching the batch again. Both counters change under m_lock, so neither side can
 * test its condition and then sleep through the notification.
 */
#include "vm/gc_worker.h"

#include <chrono>

#include "base/thread.h"
#include "base/timing.h"

namespace {
// The longest pause the worker takes after a batch.
constexpr int64_t kMaxPauseUs = 40000;
}  // namespace

GCWorker::~GCWorker() { Stop(); }

bool GCWorker::Start(ReleaseFn release, void* context) {
  if (m_thread != nullptr) return m_thread->IsRunning();
  m_release = release;
  m_context = context;
  m_stop = false;
  m_thread = new Thread();
  if (!m_thread->Start(run, this, 1)) {
    delete m_thread;
    m_thread = nullptr;
    return false;
  }
  return true;
}

bool GCWorker::Running() const { return m_thread != nullptr && m_thread->IsRunning(); }

void GCWorker::Post() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_posted.fetch_add(1, std::memory_order_release);
  }
  m_wake.notify_one();
}

void GCWorker::WaitIdle() {
  std::unique_lock<std::mutex> hold(m_lock);
  m_idle.wait(hold, [this] { return Idle(); });
}

void GCWorker::Stop() {
  if (m_thread == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stop = true;
  }
  m_wake.notify_all();
  m_thread->Stop();
  delete m_thread;
  m_thread = nullptr;
}

int32_t GCWorker::run(Thread* thread) {
  static_cast<GCWorker*>(thread->UserData())->loop(thread);
  return 0;
}

void GCWorker::loop(Thread* thread) {
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(m_lock);
      m_wake.wait(hold, [this] { return m_stop || !Idle(); });
      // A stop still lets the posted batches finish: the main thread may be
      // waiting for them.
      if (Idle()) return;
    }
    (void)thread;
    const int64_t started = Timing_Now();
    // Runs without the lock, as the batch is the worker's until m_done catches up. Items stay in
    // the vector, so it must be cleared before refilling or they are released again.
    for (void* item : m_batch) m_release(item, m_context);
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_done.fetch_add(1, std::memory_order_release);
    }
    m_idle.notify_all();
    const int64_t pauseUs = pauseAfterBatch(started);
    if (pauseUs > 0) {
      std::unique_lock<std::mutex> hold(m_lock);
      // Only a stop cuts this pause short; a batch posted meanwhile starts when the pause ends.
      m_wake.wait_for(hold, std::chrono::microseconds(pauseUs), [this] { return m_stop; });
    }
  }
}

// Creeps towards the time left by 2% per batch but never above 90% of it. With batches 16000 us
// apart and 1000 us of work, 15000 remain, so the pauses go 300, 594 and so on; if only 500
// remain, 594 drops to 450. An overrun gives 0, as does the first batch, which has no interval
// yet.
int64_t GCWorker::pauseAfterBatch(int64_t started) {
  const bool hasDeadline = m_previousBatchUs >= 0;
  int64_t interval = started - m_previousBatchUs;
  if (interval > kMaxPauseUs) interval = kMaxPauseUs;
  m_previousBatchUs = started;
  if (!hasDeadline) return 0;
  const double remaining = double(started + interval - Timing_Now());
  double estimate = m_sleepEstimateUs < 0 ? 0 : m_sleepEstimateUs;
  if (estimate > remaining * 0.9) {
    estimate = remaining * 0.9;
  } else {
    estimate += (remaining - estimate) * 0.02;
  }
  if (estimate < 0) estimate = 0;
  m_sleepEstimateUs = estimate;
  return int64_t(estimate);
}
