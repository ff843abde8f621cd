// The stream threads: each pass takes the posted commands, starts, seeks and
// stops streams, and refills the buffers the sources have played.
#include "audio/ogg_stream.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio_main.h"
#include "audio/audio_sound.h"
#include "audio/audio_voice.h"
#include "audio/engine/al.h"
#include "base/console.h"
#include "base/thread.h"
#include "base/timing.h"

// Plays Vorbis sounds as streams, each on one engine source fed by two alternating buffers. The
// game's calls only post a command to a channel under its thread's lock; on its next pass the
// thread takes the posted commands together, opens, seeks or closes streams, and refills buffers
// that have played. Decoding runs outside the lock, so the game does not wait for it. When a
// stream ends the thread clears the channel's active flag, and Tick then releases the voice. Init
// must come first; a thread itself starts with the first command for one of its voices.
COggAudio g_OggAudio;
std::atomic<bool> g_OggSuspended{false};

namespace {

constexpr int kPassMs = 16;

// Ogg_ReadFrames cuts wider streams to a pair, so anything but one channel is stereo here.
ALenum formatOf(const SOggChannel& c) { return c.streamChannels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16; }

ALint sourceState(ALuint source) {
  ALint state = AL_INITIAL;
  alGetSourcei(source, AL_SOURCE_STATE, &state);
  return state;
}

void setActive(COggThread* t, SOggChannel* c, uint8_t active) {
  MutexLock hold(t->lock);
  c->active = active;
}

// Expects a stopped source: OpenAL gives back only processed buffers, and stopping marks all
// queued ones as processed.
void unqueueAll(SOggChannel* c) {
  ALint queued = 0;
  alGetSourcei(c->source, AL_BUFFERS_QUEUED, &queued);
  for (ALint i = 0; i < queued; ++i) {
    ALuint id = 0;
    alSourceUnqueueBuffers(c->source, 1, &id);
  }
}

void setFinished(COggThread* t, SOggChannel* c, int32_t finished) {
  MutexLock hold(t->lock);
  c->buffersFinished = finished;
}

// Closes the stream; a channel in state 0 has none, so repeated calls do nothing. The active flag
// is left to the caller, because a play that replaces this stream must not look like an end.
void release(COggThread* t, SOggChannel* c) {
  if (c->state == 0) return;
  alSourceStop(c->source);
  unqueueAll(c);
  ov_clear(&c->file);
  c->state = 0;
  setFinished(t, c, 0);
}

}  // namespace

// Fills one half of a channel's area, going back to the start as often as needed when looping.
// Returns the bytes read, fewer than a half at the end of the stream, or -1 on a read error, which
// drops what this call had decoded.
int Ogg_ReadBlock(SOggChannel* c, char* out, bool loop, void (*report)(void* owner, const char* line), void* owner) {
  char line[64];
  int got = 0;
  bool rewound = false;
  while (got < kOggHalfBytes) {
    long n = Ogg_ReadFrames(&c->file, c->streamChannels, out + got, kOggHalfBytes - got, &c->scratch);
    if (n == OV_HOLE) continue;  // a gap in the data: the decoder goes on after it
    if (n < 0) {
      std::snprintf(line, sizeof(line), "ov_read error: %ld\n", n);
      report(owner, line);
      return -1;
    }
    if (n == 0) {
      // A second end with no data since the rewind means the stream is empty; without this check a
      // looping one would spin here forever.
      if (!loop || rewound) break;
      int r = ov_raw_seek(&c->file, 0);
      if (r != 0) {
        std::snprintf(line, sizeof(line), "ov_raw_seek error %d\n", r);
        report(owner, line);
        // A failed rewind is not returned as an error: the bytes already decoded still get played.
        break;
      }
      rewound = true;
      continue;
    }
    // Cleared by any data, so a very short loop can wrap several times within one block.
    rewound = false;
    got += int(n);
  }
  return got;
}

// Returns 0 both for the end and for an error, so callers end the stream the same way in either
// case.
int OggChannel_Fill(COggThread* t, SOggChannel* c, uint32_t buffer, bool loop) {
  char* half = c->area + c->nextHalf * kOggHalfBytes;
  auto report = [](void* owner, const char* line) { static_cast<COggThread*>(owner)->AddError("%s", line); };
  int got = Ogg_ReadBlock(c, half, loop, report, t);
  if (got < 0) {
    // The halves alternate even on failure. Buffers come back in the order they were queued, so
    // each keeps to its own half and a refill does not overwrite the one still playing.
    c->nextHalf ^= 1;
    return 0;
  }
  if (got > 0) alBufferData(buffer, formatOf(*c), half, got, ALsizei(c->rate));
  c->nextHalf ^= 1;
  return got;
}

namespace {

// Fills both buffers from the stream's current place and queues them; false
// (after releasing the stream) when the first gets nothing.
bool prime(COggThread* t, SOggChannel* c) {
  // Pairs half 0 with buffers[0] and half 1 with buffers[1], whatever the previous stream left.
  c->nextHalf = 0;
  bool loop = c->state == 2;
  if (OggChannel_Fill(t, c, c->buffers[0], loop) == 0) {
    release(t, c);
    setActive(t, c, 0);
    return false;
  }
  // A sound that fits in one block queues a single buffer.
  int count = OggChannel_Fill(t, c, c->buffers[1], loop) > 0 ? 2 : 1;
  alSourceQueueBuffers(c->source, count, c->buffers);
  return true;
}

void play(SOggChannel* c) {
  // The channel's own mask, set before every play: the context's may have
  // been changed by another voice since this stream started.
  alSetPlayMask(c->playMask);
  alSourcePlay(c->source);
}

// Opens the channel's sound, primes both buffers and plays it, or leaves it paused if a pause came
// meanwhile. Any earlier stream must have been released already. On failure it clears active,
// which lets Tick free the voice.
void start(COggThread* t, SOggChannel* c, bool loop, int32_t startMs) {
  CAudioSound* s = c->sound;
  bool opened = false;
  if (s != nullptr && s->streamed) {
    char error[256];
    opened = Ogg_OpenFile(s->resolvedPath, &c->file, error, sizeof(error));
    if (!opened) t->AddError("%s", error);
  } else if (s != nullptr) {
    c->memory = OggMemorySource{s->oggData, s->oggData != nullptr && s->oggSize > 0 ? s->oggSize : 0, 0};
    int result = Ogg_OpenMemory(&c->file, &c->memory);
    opened = result == 0;
    if (!opened) t->AddError("ov_open_callbacks error %d\n", result);
  }
  vorbis_info* info = opened ? ov_info(&c->file, -1) : nullptr;
  if (opened && (info == nullptr || info->channels <= 0 || info->rate <= 0 || info->rate > 0x7fffffff)) {
    t->AddError("Ogg stream of %s has no usable format\n", s->fileName != nullptr ? s->fileName : "");
    ov_clear(&c->file);
    opened = false;
  }
  if (!opened) {
    setActive(t, c, 0);
    return;
  }
  // States: 0 nothing open, 1 playing once, 2 looping, 3 fully decoded with the last buffers still
  // playing.
  c->state = loop ? 2 : 1;
  c->streamChannels = info->channels;
  c->rate = info->rate;
  setFinished(t, c, 0);
  // OpenAL refuses to queue buffers on a source that holds a plain one, as an ordinary sound may
  // have left it.
  alSourcei(c->source, AL_BUFFER, 0);
  if (ALenum e = alGetError(); e != AL_NO_ERROR) t->AddError("AL Error %x detaching buffer\n", unsigned(e));
  // Looping is done by the decoder's rewind; a looping source would repeat its queue and never
  // report a buffer as processed.
  alSourcei(c->source, AL_LOOPING, 0);
  if (ALenum e = alGetError(); e != AL_NO_ERROR) t->AddError("AL Error %x set looping to false\n", unsigned(e));
  // This decoder's seek takes milliseconds, not seconds.
  if (startMs > 0) ov_time_seek(&c->file, startMs);
  if (!prime(t, c)) return;
  // Decided under the lock that a pause or resume on the game's side takes
  // too: one posted while the stream was being opened and primed is not lost.
  MutexLock hold(t->lock);
  c->starting = false;
  if (c->holdPaused) {
    // Paused before it started: it waits for a resume, which plays it.
    alSetPlayMask(c->playMask);
    alSourcePause(c->source);
    return;
  }
  play(c);
}

void seek(COggThread* t, SOggChannel* c, int32_t ms) {
  if (c->state == 0) return;
  // Read before the stop below, which would hide that the source was paused.
  ALint was = sourceState(c->source);
  alSourceStop(c->source);
  unqueueAll(c);
  // The count of finished buffers restarts because it is measured from the new position.
  setFinished(t, c, 0);
  ov_time_seek(&c->file, ms);
  if (!prime(t, c)) return;
  play(c);
  alSourcef(c->source, AL_SAMPLE_OFFSET, 0);
  if (was == AL_PAUSED) alSourcePause(c->source);
}

// Refills each buffer the source has played and deals with a source that has stopped. Runs once a
// pass for every open stream.
void service(COggThread* t, SOggChannel* c) {
  bool loop = c->state == 2;
  ALint processed = 0;
  alGetSourcei(c->source, AL_BUFFERS_PROCESSED, &processed);
  for (ALint i = 0; i < processed; ++i) {
    ALuint id = 0;
    alSourceUnqueueBuffers(c->source, 1, &id);
    if (id == 0) break;
    {
      MutexLock hold(t->lock);
      ++c->buffersFinished;
    }
    if (OggChannel_Fill(t, c, id, loop) == 0) {
      // The buffer stays out of the queue, but the other may still be playing, so the stream is
      // closed only once the source stops.
      c->state = 3;
    } else {
      alSourceQueueBuffers(c->source, 1, &id);
    }
  }
  if (sourceState(c->source) != AL_STOPPED) return;
  if (c->state == 3) {
    release(t, c);
    setActive(t, c, 0);
  } else {
    play(c);  // ran dry: the thread was late by more than a buffer
  }
}

void runCommands(COggThread* t) {
  for (int i = 0; i < t->channelCount; ++i) {
    SOggChannel* c = &t->channels[i];
    // Each channel has eight bytes in the snapshot and its command is the first of them.
    uint8_t command = t->snapshot[8 * i];
    if (command == 0 && c->state == 0) continue;
    // A play also closes the stream it replaces, but only a plain stop clears active, as the new
    // play still needs the voice.
    if ((command & kOggPlay) != 0 || command == kOggStop) {
      release(t, c);
      if (command == kOggStop) setActive(t, c, 0);
    }
    if ((command & kOggPlay) != 0) {
      start(t, c, (command & kOggLoop) != 0, (command & kOggSetPosition) != 0 ? c->positionMs : 0);
      MutexLock hold(t->lock);
      c->starting = false;  // a stream that did not open or prime does not begin
    } else if ((command & kOggSetPosition) != 0) {
      seek(t, c, c->positionMs);
    }
    if (c->state != 0) service(t, c);
  }
}

// The thread's body: one pass about every 16 ms until a stop is requested, then it closes its
// streams.
int32_t streamThread(Thread* self) {
  auto* t = static_cast<COggThread*>(self->UserData());
  for (;;) {
    int64_t passStart = Timing_Now();
    bool suspended = g_OggSuspended.load();
    // Stored at the top of a pass, when the work of the pass before is done; Suspend waits for it.
    t->suspendedAck.store(suspended);
    if (!suspended) {
      bool stop;
      {
        MutexLock hold(t->lock);
        stop = t->stopRequest;
        for (int i = 0; i < t->channelCount; ++i) {
          SOggChannel* c = &t->channels[i];
          t->snapshot[8 * i] = c->command;
          // The command is cleared just below, so this flag carries on telling Pause and Resume
          // that a play is under way.
          if ((c->command & kOggPlay) != 0) c->starting = true;
          c->sound = c->pendingSound;
          c->command = 0;
          c->positionMs = int32_t(c->positionSeconds * 1000.0f);
        }
      }
      if (stop) break;
      runCommands(t);
    }
    // Timing_Now is divided by 1000 to get milliseconds; a pass that took 5 ms sleeps for 11, and
    // one of 16 or more goes straight on.
    int64_t tookMs = (Timing_Now() - passStart) / 1000;
    if (tookMs < kPassMs) Thread::Sleep(uint32_t(kPassMs - tookMs));
  }
  for (int i = 0; i < t->channelCount; ++i) {
    release(t, &t->channels[i]);
    setActive(t, &t->channels[i], 0);
  }
  t->running.store(false);
  return 0;
}

// Serves both a failed start and the destructor; the pointers are nulled so that a second call
// does nothing.
void freeChannels(COggThread* t) {
  if (t->channels == nullptr) return;  // never started
  for (int i = 0; i < t->channelCount; ++i) {
    SOggChannel* c = &t->channels[i];
    if (c->buffersMade) alDeleteBuffers(2, c->buffers);
    std::free(c->area);
  }
  delete[] t->channels;
  delete[] t->snapshot;
  t->channels = nullptr;
  t->snapshot = nullptr;
}

void printErrors(COggThread* t) {
  MutexLock hold(t->lock);
  if (!t->errorPending) return;
  g_OutputConsole->Output("(%d): %s", t->index, t->errorText);
  t->errorText[0] = '\0';
  t->errorPending = false;
}

}  // namespace

COggThread::COggThread() = default;

COggThread::~COggThread() {
  delete thread;
  freeChannels(this);
}

// Adds to the text already there, cutting what does not fit and keeping the terminator. The text
// must be terminated on entry.
void Ogg_AppendError(char* text, size_t size, const char* format, va_list args) {
  char line[256];
  std::vsnprintf(line, sizeof(line), format, args);
  size_t used = std::strlen(text);
  std::snprintf(text + used, size - used, "%s", line);
}

// Takes the lock itself; the stream code calls it with the lock released. Messages gather until
// printErrors shows them from Tick or Shutdown.
void COggThread::AddError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  MutexLock hold(lock);
  Ogg_AppendError(errorText, sizeof(errorText), format, args);
  errorPending = true;
  va_end(args);
}

void COggAudio::Init(int threadCount, int sourceCount) {
  Shutdown();
  m_threadCount = threadCount > 0 ? threadCount : 1;
  m_sourceCount = sourceCount > 0 ? sourceCount : 0;
  // Rounded down so that all threads get equally many channels: 10 sources on 4 threads give 8
  // stream voices, 2 for each, and voices 8 and 9 cannot stream.
  m_streamChannels = m_sourceCount - m_sourceCount % m_threadCount;
  for (int i = 0; i < m_threadCount; ++i) {
    auto* t = new COggThread();
    t->index = i;
    t->channelCount = m_streamChannels / m_threadCount;
    m_threads.push_back(t);
  }
}

// Voices are dealt out in turn: with 4 threads, voice 6 belongs to thread 2 as its channel 6 / 4 =
// 1.
COggThread* COggAudio::ThreadOf(int32_t voice) {
  if (voice < 0 || voice >= m_streamChannels || m_threadCount <= 0) return nullptr;
  return m_threads[size_t(voice % m_threadCount)];
}

// Creates the channels and the thread on first use; later calls return at once. A null thread
// gives false, so callers can pass ThreadOf's result unchecked.
bool COggAudio::StartThread(COggThread* t) {
  if (t == nullptr) return false;
  if (t->started) return true;
  if (t->channelCount < 1 || t->index + m_threadCount * (t->channelCount - 1) >= m_sourceCount) return false;
  t->channels = new SOggChannel[size_t(t->channelCount)];
  t->snapshot = new uint8_t[size_t(t->channelCount) * 8]();
  for (int i = 0; i < t->channelCount; ++i) {
    SOggChannel* c = &t->channels[i];
    // The inverse of ThreadOf: thread 2, channel 1 of 4 threads is 2 + 1 * 4 = voice 6.
    c->voiceIndex = t->index + i * m_threadCount;
    c->source = size_t(c->voiceIndex) < g_AudioSourceIds.size() ? g_AudioSourceIds[size_t(c->voiceIndex)] : 0;
    Audio_CheckError("SOggChannel before alGenBuffers");
    alGenBuffers(2, c->buffers);
    Audio_CheckError("SOggChannel alGenBuffers");
    c->buffersMade = c->buffers[0] != 0 && c->buffers[1] != 0;
    c->area = static_cast<char*>(std::calloc(2, kOggHalfBytes));
  }
  t->stopRequest = false;
  t->thread = new Thread();
  // Set before the start, so that it cannot overwrite the false a thread stores when it ends.
  t->running.store(true);
  if (!t->thread->Start(streamThread, t, 0)) {
    g_OutputConsole->Output("Error %d creating ogg thread\n", t->thread->LastError());
    t->running.store(false);
    delete t->thread;
    t->thread = nullptr;
    freeChannels(t);
    return false;
  }
  t->started = true;
  return true;
}

namespace {

// Under the lock: a play is posted or the thread is opening and priming it.
// Until it begins, the source may still hold the stream it replaces, so a
// pause or resume is kept for the play rather than applied to the source.
bool playInFlight(const SOggChannel* c) { return (c->command & kOggPlay) != 0 || c->starting; }

}  // namespace

// Unlike the command methods, this does not start a thread, so asking for a position has no side
// effect.
SOggChannel* COggAudio::FindChannel(int32_t voice) {
  COggThread* t = ThreadOf(voice);
  if (t == nullptr || !t->started) return nullptr;
  return &t->channels[voice / m_threadCount];
}

// Posts a play and returns the channel's index within its thread, or -1. The file is opened later
// on the thread, so an open error shows up only as a message and an inactive channel.
int32_t COggAudio::PlaySound(int32_t voice, CAudioSound* sound, bool loop, float startSeconds, int32_t playMask) {
  if (sound == nullptr) return -1;
  if (sound->streamed && sound->resolvedPath == nullptr) {
    g_OutputConsole->Output("COggAudio::PlaySound- could not find audio file for sound %s\n",
                            sound->fileName != nullptr ? sound->fileName : "");
    return -1;
  }
  COggThread* t = ThreadOf(voice);
  if (t == nullptr) return -1;
  int32_t channel = voice / m_threadCount;
  if (!StartThread(t)) return -1;
  SOggChannel* c = &t->channels[channel];
  MutexLock hold(t->lock);
  // Built afresh, so a seek or loop flag left from an earlier command does not carry over to this
  // sound.
  c->command = uint8_t((c->command & kOggStop) | kOggPlay | (loop ? kOggLoop : 0) |
                       (startSeconds > 0 ? kOggSetPosition : 0));
  c->pendingSound = sound;
  c->positionSeconds = startSeconds > 0 ? startSeconds : 0.0f;
  c->holdPaused = false;
  c->playMask = playMask;
  // Set when posting rather than when the stream opens, since Tick releases voices whose channel
  // is inactive.
  c->active = 1;
  return channel;
}

void COggAudio::Pause(int32_t voice) {
  COggThread* t = ThreadOf(voice);
  if (!StartThread(t)) return;
  SOggChannel* c = &t->channels[voice / m_threadCount];
  MutexLock hold(t->lock);
  if (playInFlight(c)) {
    c->holdPaused = true;  // the source still holds the stream the play replaces
    return;
  }
  ALint state = sourceState(c->source);
  if (state == AL_PLAYING) {
    alSourcePause(c->source);
  } else if (state != AL_PAUSED && c->active != 0) {
    c->holdPaused = true;  // a play posted or still starting begins paused
  }
}

void COggAudio::Resume(int32_t voice) {
  COggThread* t = ThreadOf(voice);
  if (!StartThread(t)) return;
  SOggChannel* c = &t->channels[voice / m_threadCount];
  MutexLock hold(t->lock);
  if (playInFlight(c)) {
    c->holdPaused = false;
    return;
  }
  ALint state = sourceState(c->source);
  if (state == AL_PAUSED) {
    play(c);
  } else if (state != AL_PLAYING) {
    c->holdPaused = false;
  }
}

void COggAudio::Stop(int32_t voice) {
  COggThread* t = ThreadOf(voice);
  if (!StartThread(t)) return;
  MutexLock hold(t->lock);
  // Overwrites the whole command, so a play the thread has not taken yet is dropped.
  t->channels[voice / m_threadCount].command = kOggStop;
}

void COggAudio::SetPosition(int32_t voice, float seconds) {
  COggThread* t = ThreadOf(voice);
  if (!StartThread(t)) return;
  SOggChannel* c = &t->channels[voice / m_threadCount];
  MutexLock hold(t->lock);
  // Added to what is posted: together with a waiting play it becomes that play's start position,
  // otherwise the thread seeks in the open stream.
  c->command |= kOggSetPosition;
  c->positionSeconds = seconds;
}

// Run by the game to print the threads' messages and release voices whose stream has ended.
void COggAudio::Tick(std::vector<SAudioVoice*>* voices) {
  TickSyncGroups();
  for (COggThread* t : m_threads) {
    if (!t->started) continue;
    printErrors(t);
    for (int i = 0; i < t->channelCount; ++i) {
      SOggChannel* c = &t->channels[i];
      if (size_t(c->voiceIndex) >= voices->size()) break;
      SAudioVoice* v = (*voices)[size_t(c->voiceIndex)];
      if (v == nullptr || !v->active || !v->oggVoice) continue;
      bool active;
      {
        MutexLock hold(t->lock);
        active = c->active != 0;
      }
      // Called after the lock is given up, so the thread is not held back by the release.
      if (!active) Audio_ReleaseVoice(v);
    }
  }
}

void COggAudio::Shutdown() {
  for (COggThread* t : m_threads) {
    if (t->started) {
      {
        MutexLock hold(t->lock);
        t->stopRequest = true;
      }
      // The join must come before the delete, which frees the channels the thread uses; messages
      // from its last pass are printed in between.
      t->thread->Join();
      printErrors(t);
    }
    delete t;
  }
  m_threads.clear();
  ShutdownSyncGroups();
}

// Returns once every started thread has acknowledged the pause or ended. Sources are not stopped,
// so buffers already queued play on.
void COggAudio::Suspend() {
  g_OggSuspended.store(true);
  for (COggThread* t : m_threads) {
    if (!t->started) continue;
    while (!t->suspendedAck.load() && t->running.load()) Thread::Sleep(1);
    g_OutputConsole->Output("Ogg thread %d suspended\n", t->index);
  }
}

void COggAudio::Unsuspend() { g_OggSuspended.store(false); }

// Connects the audio code's hook table to this module; the hooks stay empty until it is called.
void Ogg_InstallHooks() {
  AudioOggHooks& h = g_AudioOggHooks;
  h.init = [](int threads, int sources) { g_OggAudio.Init(threads, sources); };
  h.shutdown = [] { g_OggAudio.Shutdown(); };
  h.tick = [](std::vector<SAudioVoice*>* voices) { g_OggAudio.Tick(voices); };
  h.playSound = [](int32_t voice, CAudioSound* sound, bool loop, float start, int32_t mask) {
    return g_OggAudio.PlaySound(voice, sound, loop, start, mask);
  };
  h.stop = [](int32_t voice) { g_OggAudio.Stop(voice); };
  h.pause = [](int32_t voice) { g_OggAudio.Pause(voice); };
  h.resume = [](int32_t voice) { g_OggAudio.Resume(voice); };
  h.setPosition = [](int32_t voice, float seconds) { g_OggAudio.SetPosition(voice, seconds); };
  h.streamInfo = Ogg_ReadStreamInfo;
  // Gives the finished buffer count and the start position, read under one lock so that they
  // belong together; false when the voice's thread has not started.
  h.channelPosition = [](int32_t voice, int32_t* finished, float* start) {
    COggThread* t = g_OggAudio.ThreadOf(voice);
    SOggChannel* c = g_OggAudio.FindChannel(voice);
    if (c == nullptr) return false;
    MutexLock hold(t->lock);
    *finished = c->buffersFinished;
    *start = c->positionSeconds;
    return true;
  };
  h.decodeIntoBuffer = DecompressOgg;
}
