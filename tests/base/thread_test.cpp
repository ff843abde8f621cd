/*
 * Tests the re-entrant mutex, the worker thread class and the byte ring that passes data between
 * threads. Worker functions receive their shared data through UserData, so that data is declared
 * before the Thread and outlives it. Stopping is cooperative: a worker sleeps in WaitForStop, and
 * a stop request wakes it. The last ring test joins these parts, with a producer thread writing
 * while the test's own thread reads.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/ring_buffer.h"
#include "base/thread.h"

namespace {

TEST(Mutex, OwnerMayLockAgainAndOthersWaitUntilTheLastUnlock) {
  Mutex lock("test");
  ASSERT_TRUE(lock.Lock());
  ASSERT_TRUE(lock.Lock());  // re-entrant: does not deadlock
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    lock.Lock();
    acquired = true;
    lock.Unlock();
  });
  // Two locks less one unlock leaves one level held, so the other thread must still wait.
  lock.Unlock();
  // The pause gives the other thread time to reach Lock. A slow machine cannot make the check
  // below fail wrongly, since the flag would merely stay false.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired) << "another thread got in while the owner still held one level";
  lock.Unlock();
  other.join();
  EXPECT_TRUE(acquired);
}

// The counter is a plain long, so the mutex alone keeps the increments from being lost. Taking the
// lock twice per round also exercises nested release under contention.
int32_t countUnderLock(Thread* thread) {
  auto* shared = static_cast<std::pair<Mutex*, long>*>(thread->UserData());
  for (int i = 0; i < 20000; ++i) {
    MutexLock hold(*shared->first);
    MutexLock again(*shared->first);
    ++shared->second;
  }
  return 0;
}

TEST(Mutex, SerialisesThreads) {
  Mutex lock("counter");
  std::pair<Mutex*, long> shared{&lock, 0};
  Thread workers[4];
  for (Thread& worker : workers) ASSERT_TRUE(worker.Start(countUnderLock, &shared, 1));
  for (Thread& worker : workers) worker.Join();
  // Four workers with 20000 rounds each must give 80000; one lost update would make it less.
  EXPECT_EQ(shared.second, 4 * 20000);
}

// sawMainMarker starts out true, so reading false later proves that the worker ran and stored its
// own answer. rounds counts waits that timed out without a stop.
struct Probe {
  std::atomic<bool> sawMainMarker{true};
  std::atomic<int> rounds{0};
};

// Waits for the stop flag the way every worker should: asleep, not spinning.
int32_t waitForStop(Thread* thread) {
  auto* probe = static_cast<Probe*>(thread->UserData());
  probe->sawMainMarker = Thread_IsMainThread();
  while (!thread->WaitForStop(60000)) ++probe->rounds;
  return 42;
}

TEST(Thread, StartsStopsAndJoins) {
  // Marks the calling thread as the main one, which the checks here and in the worker depend on.
  Thread_MarkMainThread();
  EXPECT_TRUE(Thread_IsMainThread());
  Probe probe;
  auto* thread = new Thread;
  ASSERT_NE(thread->TermMutex(), nullptr);
  EXPECT_FALSE(thread->IsRunning());
  ASSERT_TRUE(thread->Start(waitForStop, &probe, 1));
  EXPECT_TRUE(thread->IsRunning());
  EXPECT_FALSE(thread->Start(waitForStop, &probe, 1)) << "a thread starts only once";
  auto begun = std::chrono::steady_clock::now();
  thread->Stop();
  // The worker was asleep for up to a minute; the stop must wake it.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));
  EXPECT_FALSE(thread->IsRunning());
  EXPECT_EQ(thread->ExitCode(), 42);
  EXPECT_EQ(probe.rounds, 0) << "the wait woke without a stop";
  EXPECT_FALSE(probe.sawMainMarker) << "a worker must not read as the main thread";
  EXPECT_TRUE(Thread_IsMainThread());
  delete thread;
}

int32_t returnAtOnce(Thread*) { return 7; }

TEST(Thread, EveryPriorityStarts) {
  for (int priority : {0, 1, 2, 5, -1}) {
    SCOPED_TRACE(priority);
    Thread thread;
    ASSERT_TRUE(thread.Start(returnAtOnce, nullptr, priority));
    thread.Join();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.ExitCode(), 7);
    thread.Join();  // a second join does nothing
  }
}

TEST(Thread, DestroyingARunningThreadStopsIt) {
  // The probe lives outside the inner block because the worker still writes to it until the Thread
  // destructor has stopped it.
  Probe probe;
  {
    Thread thread;
    ASSERT_TRUE(thread.Start(waitForStop, &probe, 1));
  }
  EXPECT_EQ(probe.rounds, 0);
}

// Has the signature of pthread_create but reports EAGAIN without creating anything.
int failingCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST(Thread, FailedCreationLeavesTheErrorAndNoRunningFlag) {
  Thread_SetCreateFunction(failingCreate);
  Thread thread;
  bool started = thread.Start(returnAtOnce, nullptr, 1);
  // Taken out before the checks, so a failure there cannot leave the failing function installed
  // for later tests.
  Thread_SetCreateFunction(nullptr);
  EXPECT_FALSE(started);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.LastError(), EAGAIN);
  thread.Join();  // nothing to wait for
}

TEST(Thread, WaitForStopTimesOutWithoutAStop) {
  Thread thread;
  EXPECT_FALSE(thread.WaitForStop(5));
  thread.RequestStop();
  EXPECT_TRUE(thread.StopRequested());
  // The request was made before this wait began, yet the wait returns true: a stop is remembered,
  // not just signalled to current sleepers.
  EXPECT_TRUE(thread.WaitForStop(60000));
}

TEST(RingBuffer, KeepsOneByteFree) {
  RingBuffer ring(8);
  EXPECT_EQ(ring.FreeSpace(), 7u);
  EXPECT_EQ(ring.UsedSpace(), 0u);
  const char bytes[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // A write takes what fits and returns that count: of ten bytes offered to an empty ring of 8,
  // seven go in.
  EXPECT_EQ(ring.Write(bytes, 10), 7u);
  EXPECT_EQ(ring.FreeSpace(), 0u);
  EXPECT_EQ(ring.UsedSpace(), 7u);
  EXPECT_EQ(ring.Write(bytes, 1), 0u);
  char out[10] = {};
  EXPECT_EQ(ring.Read(out, 10), 7u);
  EXPECT_EQ(std::string(out, 7), "0123456");
  EXPECT_EQ(ring.Read(out, 1), 0u);
}

TEST(RingBuffer, WrapsAroundInOrder) {
  RingBuffer ring(8);
  char out[8] = {};
  ASSERT_EQ(ring.Write("abcde", 5), 5u);
  ASSERT_EQ(ring.Read(out, 3), 3u);  // read index 3, write index 5
  ASSERT_EQ(ring.Write("fghij", 5), 5u);  // runs past the end and on at the start
  // The write index went from 5 to (5 + 5) mod 8 = 2. With the read index at 3, the used space is
  // (2 - 3) mod 8 = 7.
  EXPECT_EQ(ring.UsedSpace(), 7u);
  ASSERT_EQ(ring.Read(out, 8), 7u);
  EXPECT_EQ(std::string(out, 7), "defghij");
}

// One byte always stays free, so sizes 0 and 1 leave no room for data.
TEST(RingBuffer, EmptyRingHoldsNothing) {
  for (uint32_t size : {0u, 1u}) {
    SCOPED_TRACE(size);
    RingBuffer ring(size);
    char byte = 'x';
    EXPECT_EQ(ring.FreeSpace(), 0u);
    EXPECT_EQ(ring.UsedSpace(), 0u);
    EXPECT_EQ(ring.Write(&byte, 1), 0u);
    EXPECT_EQ(ring.Read(&byte, 1), 0u);
  }
}

struct Transfer {
  RingBuffer ring{1000};
  std::vector<uint8_t> sent;
};

int32_t produce(Thread* thread) {
  auto* transfer = static_cast<Transfer*>(thread->UserData());
  size_t at = 0;
  while (at < transfer->sent.size()) {
    uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(333, transfer->sent.size() - at));
    uint32_t wrote = transfer->ring.Write(transfer->sent.data() + at, chunk);
    // Advances by what the ring accepted, not by the chunk offered, so a partial write resumes at
    // the right byte. Zero means the ring is full.
    at += wrote;
    if (wrote == 0) std::this_thread::yield();
  }
  return 0;
}

TEST(RingBuffer, CarriesBytesIntactFromOneThreadToAnother) {
  Transfer transfer;
  // The low byte of i * 131 repeats every 256 steps; mixing in i >> 8 makes neighbouring blocks
  // differ. For example i = 0 gives 0 and i = 256 gives 1, so a lost or doubled block shows.
  for (int i = 0; i < 200000; ++i) transfer.sent.push_back(static_cast<uint8_t>((i * 131) ^ (i >> 8)));
  Thread producer;
  ASSERT_TRUE(producer.Start(produce, &transfer, 1));
  std::vector<uint8_t> received;
  // Neither 257 nor the producer's 333 divides the ring size of 1000, so the wrap falls at
  // changing places within the chunks.
  uint8_t chunk[257];
  while (received.size() < transfer.sent.size()) {
    uint32_t got = transfer.ring.Read(chunk, sizeof chunk);
    received.insert(received.end(), chunk, chunk + got);
    if (got == 0) std::this_thread::yield();
  }
  producer.Join();
  EXPECT_EQ(received, transfer.sent);
}

}  // namespace
