// The collector's releasing worker: the main thread hands it one batch of
// swept records at a time and the worker runs a release routine on each.
//
// Hand-off: two counters, posted (main thread) and done (worker), with
// release/acquire ordering. While done < posted the batch belongs to the
// worker and the main thread touches neither the batch nor what the release
// routine writes; WaitIdle returns once they are equal, after which both are
// the main thread's again. An idle worker sleeps on a condition until the
// next batch or a stop.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class Thread;

class GCWorker {
 public:
  using ReleaseFn = void (*)(void* item, void* context);

  GCWorker() = default;
  ~GCWorker();
  GCWorker(const GCWorker&) = delete;
  GCWorker& operator=(const GCWorker&) = delete;

  // Starts the thread once (normal priority); later calls do nothing and
  // return whether it runs. `release` runs on the worker for every item.
  bool Start(ReleaseFn release, void* context);
  bool Running() const;
  // The batch to fill before Post; main thread, only while idle.
  std::vector<void*>& Batch() { return m_batch; }
  // Hands the batch over (an empty batch too: it still counts as posted).
  void Post();
  // Blocks until every posted batch is done. Main thread.
  void WaitIdle();
  bool Idle() const { return m_done.load(std::memory_order_acquire) == m_posted.load(std::memory_order_acquire); }
  // Finishes the posted batches, then ends and joins the thread.
  void Stop();
  uint64_t Posted() const { return m_posted.load(std::memory_order_acquire); }
  uint64_t Done() const { return m_done.load(std::memory_order_acquire); }

 private:
  static int32_t run(Thread* thread);
  void loop(Thread* thread);
  // The pause after a batch that spreads the releases over the frame:
  // microseconds, from the time left before the next batch is due.
  int64_t pauseAfterBatch(int64_t started);

  Thread* m_thread = nullptr;
  ReleaseFn m_release = nullptr;
  void* m_context = nullptr;
  std::vector<void*> m_batch;
  std::atomic<uint64_t> m_posted{0};
  std::atomic<uint64_t> m_done{0};
  std::mutex m_lock;
  std::condition_variable m_wake;  // a new batch or the stop
  std::condition_variable m_idle;  // a batch finished
  bool m_stop = false;             // under m_lock
  // Worker-only pacing state.
  int64_t m_previousBatchUs = -1;
  double m_sleepEstimateUs = -1;
};
