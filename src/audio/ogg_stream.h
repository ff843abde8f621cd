// The Ogg streamer: four stream threads that decode streamed and compressed
// sounds in 16 KB blocks into two engine buffers per voice, alternating on
// the voice's source. The main thread only posts commands under each thread's
// "OggMutex" and reads back whether a channel is still active; the stream
// thread does all decoding and queueing.
//
// Voice v (an index into the front end's source pool) is served by thread
// v mod 4, channel v div 4. A pool that is not a multiple of 4 leaves its
// last voices without a channel: their plays give -1.
#pragma once
#include <tremor/ivorbisfile.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/ogg_decoder.h"
#include "base/mutex.h"

class Thread;
struct CAudioSound;
struct COggSyncThread;
struct SAudioVoice;

// Command bits posted to a channel.
constexpr uint8_t kOggPlay = 0x01;
constexpr uint8_t kOggLoop = 0x02;
constexpr uint8_t kOggStop = 0x08;  // the whole byte
constexpr uint8_t kOggSetPosition = 0x10;

constexpr int kOggHalfBytes = 16384;

struct SOggChannel {
  OggVorbis_File file{};
  int streamChannels = 0;          // of the open stream
  long rate = 0;
  char* area = nullptr;            // 2 x kOggHalfBytes (C run-time allocator)
  int nextHalf = 0;
  uint32_t buffers[2] = {0, 0};
  uint32_t source = 0;             // engine source id
  int32_t voiceIndex = -1;
  CAudioSound* sound = nullptr;
  OggMemorySource memory;
  int32_t state = 0;               // 0 idle, 1 playing, 2 looping, 3 decoder at end
  bool buffersMade = false;
  uint8_t active = 0;              // under the lock
  uint8_t command = 0;             // under the lock: kOgg* bits
  bool holdPaused = false;         // under the lock: paused before its play began
  bool starting = false;           // under the lock: the thread took a play and has not begun it
  CAudioSound* pendingSound = nullptr;
  int32_t playMask = 1;
  int32_t buffersFinished = 0;     // under the lock
  int32_t positionMs = 0;
  float positionSeconds = 0.0f;    // under the lock
  float lastGain = 1.0f;
  int64_t totalSamples = INT64_MAX;
  std::vector<char> scratch;       // wide frames of 3+ channel streams
};

struct COggThread {
  COggThread();
  ~COggThread();
  COggThread(const COggThread&) = delete;
  COggThread& operator=(const COggThread&) = delete;

  // Appends a line to the error text (under the lock): at most 255
  // characters a message and 2047 in all.
  void AddError(const char* format, ...) __attribute__((format(printf, 2, 3)));

  char errorText[2048] = {};
  bool errorPending = false;
  bool stopRequest = false;        // under the lock
  bool started = false;
  SOggChannel* channels = nullptr;
  int channelCount = 0;
  int index = 0;
  uint8_t* snapshot = nullptr;     // 8 bytes a channel, the first used
  Mutex lock{"OggMutex"};
  Thread* thread = nullptr;
  std::atomic<bool> running{false};
  std::atomic<bool> suspendedAck{false};
};

class COggAudio {
 public:
  // Sets the counts and builds the thread objects; nothing starts yet.
  void Init(int threadCount, int sourceCount);
  // Posts a play on the voice's channel, starting its thread first. The
  // channel number within the thread, or -1 when the sound's file was not
  // found, the voice has no channel or its thread cannot start.
  int32_t PlaySound(int32_t voice, CAudioSound* sound, bool loop, float startSeconds, int32_t playMask);
  void Pause(int32_t voice);
  void Resume(int32_t voice);
  void Stop(int32_t voice);
  void SetPosition(int32_t voice, float seconds);
  // The voice's channel when its thread has started, else null.
  SOggChannel* FindChannel(int32_t voice);
  // Reports the threads' errors and releases the voices of ended streams.
  void Tick(std::vector<SAudioVoice*>* voices);
  // Stops and frees every thread (pool rebuild and audio shutdown).
  void Shutdown();
  void Suspend();
  void Unsuspend();

  int ThreadCount() const { return m_threadCount; }
  int StreamChannelCount() const { return m_streamChannels; }
  COggThread* ThreadAt(int t) { return t >= 0 && t < int(m_threads.size()) ? m_threads[size_t(t)] : nullptr; }
  // The thread of a voice (started or not), null when the voice has no channel.
  COggThread* ThreadOf(int32_t voice);
  // Starts the voice's thread when it is not running; false when it cannot.
  bool StartThread(COggThread* thread);

  // Sync groups (sync_group.cpp). A group id is its slot; an id naming no
  // group does nothing (false, -1).
  int32_t CreateSyncGroup(bool looping);  // -1 when its thread cannot start
  // Adds the sound as the group's next track: the track slot, or -1 for an id
  // naming no group.
  int32_t PlaySound(CAudioSound* sound, int32_t playMask, int32_t syncGroup);
  void StartSyncGroup(int32_t id);
  void StopSyncGroup(int32_t id);
  void PauseSyncGroup(int32_t id);
  void ResumeSyncGroup(int32_t id);
  bool IsSyncGroupPlaying(int32_t id);
  double GetSyncGroupTrackPos(int32_t id);
  void DestroySyncGroup(int32_t id);
  COggSyncThread* SyncGroupAt(int32_t id);
  // One past the highest slot used so far.
  int32_t SyncGroupsUsed() const { return int32_t(m_groups.size()); }
  int32_t debugSyncGroup = -1;

 private:
  void TickSyncGroups();
  void ShutdownSyncGroups();

  std::vector<COggSyncThread*> m_groups;
  std::vector<COggThread*> m_threads;
  int m_threadCount = 0;
  int m_sourceCount = 0;
  int m_streamChannels = 0;
};

// Decodes the channel's next half (c->area, c->nextHalf) into `buffer`: the
// bytes it got; 0 at the end of a stream that does not loop, after an error
// (added to the thread's error text), or when a looping stream gives nothing
// even right after its rewind (which would otherwise rewind for ever). The
// stream threads' fill step, open for the benchmark.
// Reads up to one block of the channel's stream into `out`, rewinding a
// looping stream at its end: the bytes got, short at the end of a stream that
// does not loop, -1 after a read error. Error lines go to `report`.
// Appends one formatted line (at most 255 characters) to an error text of
// `size` bytes; the caller holds the text's lock.
void Ogg_AppendError(char* text, size_t size, const char* format, va_list args);
int Ogg_ReadBlock(SOggChannel* channel, char* out, bool loop, void (*report)(void* owner, const char* line),
                  void* owner);
int OggChannel_Fill(COggThread* thread, SOggChannel* channel, uint32_t buffer, bool loop);

extern COggAudio g_OggAudio;
// Shared by every stream thread; written by the main thread without a lock.
extern std::atomic<bool> g_OggSuspended;

// Fills g_AudioOggHooks with the streamer's and the decoder's operations.
void Ogg_InstallHooks();
