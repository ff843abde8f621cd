// Sync groups: several streamed Ogg sounds (tracks) played in lockstep. One
// thread per group decodes every audible track block by block, mixes the
// blocks with each track's gain into one 16-bit block and plays the result on
// the group's own engine source through two alternating buffers. Every track
// stays at the group's common position, so a track that was silent (and not
// decoded) comes back in step. The main thread posts requests under the
// group's "OggMutex"; the group thread makes every engine call for its source.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/engine/al.h"
#include "audio/ogg_stream.h"
#include "base/mutex.h"

class Thread;

constexpr int kSyncAreaBytes = 2 * kOggHalfBytes;

struct COggSyncThread {
  COggSyncThread() = default;
  ~COggSyncThread();
  COggSyncThread(const COggSyncThread&) = delete;
  COggSyncThread& operator=(const COggSyncThread&) = delete;

  // Appends a line to the error text (under the lock), as the stream threads do.
  void AddError(const char* format, ...) __attribute__((format(printf, 2, 3)));

  char errorText[2048] = {};
  bool errorPending = false;
  bool failed = false;             // under the lock: opening the tracks failed
  bool stopRequest = false;        // under the lock
  bool started = false;
  SOggChannel* tracks = nullptr;
  int capacity = 0;
  int32_t tracksUsed = 0;          // never above capacity
  int32_t groupIndex = 0;
  std::atomic<int64_t> framesBefore{0};  // group frames before the block now playing (read by the main thread)
  int64_t framesDecoded = 0;
  int32_t restarts = 0;            // times the source ran dry
  uint8_t* snapshot = nullptr;     // 8 bytes a track, the first used
  // Each track's decoder position in frames, written by the group thread for the overlay.
  std::unique_ptr<std::atomic<int64_t>[]> trackTell;
  Mutex lock{"OggMutex"};
  Thread* thread = nullptr;
  std::atomic<bool> running{false};
  std::atomic<bool> suspendedAck{false};
  bool isSyncGroup = true;
  // Requests (under the lock): set by the main thread, taken by the group's.
  bool stopPlayingRequest = false;
  bool startRequest = false;
  bool pauseRequest = false;
  bool resumeRequest = false;
  bool looping = false;
  bool playing = false;            // set by start, cleared by stop
  char* area = nullptr;            // two kOggHalfBytes halves, 128-byte aligned
  ALuint buffers[2] = {0, 0};
  ALuint source = 0;
  int nextHalf = 0;
  // Group thread only: the tracks counted at the start and whether they are open.
  int counted = 0;
  bool tracksOpen = false;
  int channels = 1;
  long rate = 44100;
  ALenum format = AL_FORMAT_MONO16;
};

// Sample frames of one block in the group's format.
inline int64_t SyncGroup_BlockFrames(const COggSyncThread* g) { return kOggHalfBytes / (g->channels * 2); }

// The group thread's steps, open for tests: opens every counted track from its
// beginning and mixes its first block into the half to fill (false after
// "failed to open stream file!"); mixes one block of every track into `half`.
bool SyncGroup_OpenTracks(COggSyncThread* g);
void SyncGroup_MixBlock(COggSyncThread* g, char* half);
void SyncGroup_CloseTracks(COggSyncThread* g);

// Called with every block the group gives the engine (tests); null: none.
extern void (*g_SyncGroupBlockObserver)(const COggSyncThread* g, const int16_t* samples, int bytes);
// Counts the decoder reads of every group (tests).
extern std::atomic<int64_t> g_SyncGroupDecodeCalls;
