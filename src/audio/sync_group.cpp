// The sync-group thread and the streamer's sync-group operations.
#include "audio/sync_group.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio_main.h"
#include "audio/audio_sound.h"
#include "audio/ogg_decoder.h"
#include "base/console.h"
#include "base/thread.h"
#include "base/timing.h"

// Mixes several tracks into one stream on one engine source, which keeps them in step. Each group
// has its own thread: the main thread adds tracks and sets request flags under the group's lock,
// and groupThread takes them once a pass. A start opens the tracks, then mixes and queues two
// halves; later passes refill the halves the source has finished. framesDecoded is the group's
// clock, and a track whose decoder stands elsewhere is moved to it before mixing. A failed start
// ends the thread, after which TickSyncGroups destroys the group.
void (*g_SyncGroupBlockObserver)(const COggSyncThread* g, const int16_t* samples, int bytes) = nullptr;
std::atomic<int64_t> g_SyncGroupDecodeCalls{0};

namespace {

// Well under the length of a half: 16384 bytes of 16-bit stereo are 4096 frames, about 93 ms at
// 44100 Hz, so one half can be refilled while the other plays.
constexpr int kPassMs = 16;
constexpr float kAudible = 0.01f;

ALint sourceState(ALuint source) {
  ALint state = AL_INITIAL;
  alGetSourcei(source, AL_SOURCE_STATE, &state);
  return state;
}

void unqueueAll(ALuint source) {
  ALint queued = 0;
  alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
  for (ALint i = 0; i < queued; ++i) {
    ALuint id = 0;
    alSourceUnqueueBuffers(source, 1, &id);
  }
}

void setActive(COggSyncThread* g, SOggChannel* c, uint8_t active) {
  MutexLock hold(g->lock);
  c->active = active;
}

// A state other than 0 means the decoder is open, so closing a track twice clears it once. Takes
// the group's lock through setActive.
void closeTrack(COggSyncThread* g, SOggChannel* c) {
  if (c->state != 0) ov_clear(&c->file);
  c->state = 0;
  c->buffersFinished = 0;
  setActive(g, c, 0);
}

bool openDecoder(SOggChannel* c) {
  CAudioSound* s = c->sound;
  if (s->streamed) {
    if (s->resolvedPath == nullptr || !Ogg_OpenFile(s->resolvedPath, &c->file, nullptr, 0)) return false;
  } else {
    c->memory = OggMemorySource{s->oggData, s->oggData != nullptr && s->oggSize > 0 ? s->oggSize : 0, 0};
    if (Ogg_OpenMemory(&c->file, &c->memory) != 0) return false;
  }
  vorbis_info* info = ov_info(&c->file, -1);
  if (info == nullptr || info->channels <= 0 || info->rate <= 0) {
    // The track's state is still 0 here, so closeTrack would pass over this decoder; it has to be
    // cleared on the spot.
    ov_clear(&c->file);
    return false;
  }
  c->streamChannels = info->channels;
  c->rate = info->rate;
  return true;
}

// Decodes up to one block of the track into its own first half; the bytes got.
int decodeBlock(COggSyncThread* g, SOggChannel* c) {
  g_SyncGroupDecodeCalls.fetch_add(1);
  auto report = [](void* owner, const char* line) { static_cast<COggSyncThread*>(owner)->AddError("%s", line); };
  return Ogg_ReadBlock(c, c->area, g->looping, report, g);
}

// Adds the track's block into the group's half, ramping from its last gain.
void mixInto(SOggChannel* c, char* half, int bytes) {
  float last = c->lastGain;
  float gain = c->sound->gain;
  auto* dest = reinterpret_cast<int16_t*>(half);
  const auto* src = reinterpret_cast<const int16_t*>(c->area);
  int n = bytes / 2;
  for (int i = 0; i < n; ++i) {
    // The ramp avoids a jump in volume at the block's edge. With last 0, gain 1 and 8192 samples,
    // sample 4096 gets 0.5; the full gain is reached by the first sample of the next block.
    float g = last + (gain - last) * float(i) / float(n);
    float v = float(dest[i]) + g * float(src[i]);
    if (v > 32767.0f) v = 32767.0f;
    if (v < -32767.0f) v = -32767.0f;
    dest[i] = int16_t(v);
  }
  c->lastGain = gain;
}

// Decodes and mixes one block of an open track; a track that yields nothing
// is closed.
void mixTrack(COggSyncThread* g, SOggChannel* c, char* half) {
  int bytes = decodeBlock(g, c);
  if (bytes <= 0) {
    closeTrack(g, c);
    return;
  }
  mixInto(c, half, bytes);
  g->trackTell[size_t(c - g->tracks)].store(ov_pcm_tell(&c->file));
}

void giveBuffer(COggSyncThread* g, ALuint buffer, char* half) {
  if (g_SyncGroupBlockObserver != nullptr)
    g_SyncGroupBlockObserver(g, reinterpret_cast<const int16_t*>(half), kOggHalfBytes);
  // A full half is uploaded even when the tracks gave less; the callers zero it beforehand, so the
  // remainder is silence.
  alBufferData(buffer, g->format, half, kOggHalfBytes, ALsizei(g->rate));
}

void startGroup(COggSyncThread* g) {
  std::memset(g->area, 0, kSyncAreaBytes);
  g->framesBefore = 0;
  g->framesDecoded = 0;
  g->counted = 0;
  // One past the last track with a sound. A track added after this point waits for the next start.
  for (int i = 0; i < g->tracksUsed; ++i)
    if (g->tracks[i].sound != nullptr) g->counted = i + 1;
  g->nextHalf = 0;
  // Opening also mixes the first block into half 0, which is why no SyncGroup_MixBlock call
  // precedes the first giveBuffer.
  if (!SyncGroup_OpenTracks(g)) {
    MutexLock hold(g->lock);
    g->failed = true;
    return;
  }
  int64_t frames = SyncGroup_BlockFrames(g);
  giveBuffer(g, g->buffers[0], g->area);
  g->nextHalf = 1;
  // The clock has to move before the second mix, which takes its position in the tracks from it.
  g->framesDecoded += frames;
  g->framesBefore = g->framesDecoded;
  char* second = g->area + kOggHalfBytes;
  SyncGroup_MixBlock(g, second);
  giveBuffer(g, g->buffers[1], second);
  g->framesDecoded += frames;
  alSourceQueueBuffers(g->source, 2, g->buffers);
  g->framesBefore = g->framesDecoded;
  alSourcePlay(g->source);
  alSourcef(g->source, AL_GAIN, 1.0f);
  g->nextHalf = 0;
}

void refill(COggSyncThread* g) {
  int64_t frames = SyncGroup_BlockFrames(g);
  ALint processed = 0;
  alGetSourcei(g->source, AL_BUFFERS_PROCESSED, &processed);
  for (ALint i = 0; i < processed; ++i) {
    ALuint id = 0;
    alSourceUnqueueBuffers(g->source, 1, &id);
    if (id == 0) break;
    g->framesBefore = g->framesDecoded + frames;
    char* half = g->area + g->nextHalf * kOggHalfBytes;
    std::memset(half, 0, kOggHalfBytes);
    SyncGroup_MixBlock(g, half);
    giveBuffer(g, id, half);
    g->nextHalf ^= 1;
    // Advanced after the mix, which works from the old position: with blocks of 4096 frames the
    // first refill mixes from 8192 and leaves 12288. A track that gives a short block does not
    // slow the clock.
    g->framesDecoded = g->framesBefore;
    alSourceQueueBuffers(g->source, 1, &id);
  }
}

void stopSource(COggSyncThread* g) {
  alSourceStop(g->source);
  unqueueAll(g->source);
}

int32_t groupThread(Thread* self) {
  auto* g = static_cast<COggSyncThread*>(self->UserData());
  for (;;) {
    int64_t passStart = Timing_Now();
    // While suspended the thread just acknowledges it; requests stay posted and are taken
    // afterwards.
    bool suspended = g_OggSuspended.load();
    g->suspendedAck.store(suspended);
    bool again = false;
    if (!suspended) {
      bool stop, failed, stopPlaying, start, pause, resume;
      {
        MutexLock hold(g->lock);
        stop = g->stopRequest;
        failed = g->failed;
        stopPlaying = g->stopPlayingRequest;
        start = g->startRequest;
        pause = g->pauseRequest;
        resume = g->resumeRequest;
        // Read and cleared under one lock, so a request posted later is kept for the next pass,
        // and two equal ones posted before count as one.
        g->stopPlayingRequest = g->startRequest = g->pauseRequest = g->resumeRequest = false;
        for (int i = 0; i < g->capacity; ++i) {
          SOggChannel* c = &g->tracks[i];
          g->snapshot[8 * i] = c->command;
          c->sound = c->pendingSound;
          c->positionMs = int32_t(c->positionSeconds * 1000.0f);
        }
      }
      if (failed || stop) break;
      ALint state = sourceState(g->source);
      if (start) {
        if (state == AL_PLAYING) {
          g->AddError("OggSyncThread already playing, ignoring new play request\n");
          again = true;
        } else {
          startGroup(g);
          state = sourceState(g->source);
        }
      }
      if (!again && !g->failed) {
        if (stopPlaying) {
          stopSource(g);
          SyncGroup_CloseTracks(g);
        } else if (g->tracksOpen && (state == AL_PLAYING || state == AL_STOPPED)) {
          refill(g);
          // The source ran dry before the refill, so it has stopped by itself and must be played
          // again. After a requested stop tracksOpen is false, which keeps this from reviving the
          // group.
          if (state == AL_STOPPED) {
            alSourcePlay(g->source);
            ++g->restarts;
          }
        }
        state = sourceState(g->source);
        // Both tests use one reading of the state: when a pause and a resume arrive together, a
        // playing source pauses and a paused one resumes.
        if (pause && state == AL_PLAYING) alSourcePause(g->source);
        if (resume && state == AL_PAUSED) alSourcePlay(g->source);
      }
    }
    if (again) continue;
    int64_t tookMs = (Timing_Now() - passStart) / 1000;
    if (tookMs < kPassMs) Thread::Sleep(uint32_t(kPassMs - tookMs));
  }
  stopSource(g);
  SyncGroup_CloseTracks(g);
  g->running.store(false);
  return 0;
}

void postRequest(COggSyncThread* g, bool COggSyncThread::*request) {
  if (g == nullptr) return;
  MutexLock hold(g->lock);
  g->*request = true;
}

void printErrors(COggSyncThread* g) {
  MutexLock hold(g->lock);
  if (!g->errorPending) return;
  g_OutputConsole->Output("(sync %d): %s", g->groupIndex, g->errorText);
  g->errorText[0] = '\0';
  g->errorPending = false;
}

}  // namespace

bool SyncGroup_OpenTracks(COggSyncThread* g) {
  char* half = g->area + g->nextHalf * kOggHalfBytes;
  for (int i = 0; i < g->counted; ++i) {
    SOggChannel* c = &g->tracks[i];
    if (c->sound == nullptr) continue;
    c->lastGain = c->sound->gain;
    if (!openDecoder(c)) {
      g->AddError("failed to open stream file!\n");
      SyncGroup_CloseTracks(g);
      return false;
    }
    // Set as soon as the decoder is open, since closeTrack goes by it to free the decoder.
    c->state = 2;
    // The first track decides the group's format and rate; mixInto adds the others sample by
    // sample, with no resampling.
    if (i == 0) {
      g->channels = Ogg_OutputChannels(c->streamChannels);
      g->rate = c->rate;
      g->format = g->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    }
    Ogg_ReadStreamInfo(c->sound);
    c->buffersFinished = 0;
    // Negative when the length cannot be told, while 0 would divide by zero in
    // SyncGroup_MixBlock's modulo; such tracks are closed below.
    c->totalSamples = ov_pcm_total(&c->file, -1);
    g->tracksOpen = true;
    if (c->totalSamples <= 0) {
      // No length to keep the track in step with: it stays silent.
      closeTrack(g, c);
      continue;
    }
    if (c->sound->gain < kAudible) continue;
    mixTrack(g, c, half);
  }
  return true;
}

void SyncGroup_MixBlock(COggSyncThread* g, char* half) {
  for (int i = 0; i < g->counted; ++i) {
    SOggChannel* c = &g->tracks[i];
    if (c->state == 0 || c->sound == nullptr) continue;
    bool active;
    {
      // Held just for the copy: decoding under it would keep the main thread waiting, and
      // closeTrack takes the same lock.
      MutexLock hold(g->lock);
      active = c->active != 0;
    }
    // A track just turned down still gets one block to ramp out: going from 0.8 to 0 it is mixed
    // once more, lastGain becomes 0 and the next block skips it.
    if (!active || (c->lastGain < kAudible && c->sound->gain < kAudible)) continue;
    // A looping track stays at the group position modulo its length; a
    // one-shot track that has played to its end is done (the position would
    // otherwise wrap and start it again).
    int64_t target = g->looping ? g->framesDecoded % c->totalSamples : g->framesDecoded;
    // With a length of 44100 frames and the group at 100000, a looping track goes on at 11800 and
    // a one-shot track is closed.
    if (target >= c->totalSamples) {
      closeTrack(g, c);
      continue;
    }
    ++c->buffersFinished;
    // A track mixed block after block is normally in place; the seek serves one that was silent
    // for a while and fell behind the clock.
    if (ov_pcm_tell(&c->file) != target) ov_pcm_seek(&c->file, target);
    mixTrack(g, c, half);
  }
}

void SyncGroup_CloseTracks(COggSyncThread* g) {
  for (int i = 0; i < g->capacity; ++i) {
    if (g->tracks[i].state != 0) closeTrack(g, &g->tracks[i]);
  }
  g->tracksOpen = false;
}

COggSyncThread::~COggSyncThread() {
  delete thread;
  if (tracks != nullptr) {
    for (int i = 0; i < capacity; ++i) std::free(tracks[i].area);
  }
  delete[] tracks;
  delete[] snapshot;
  std::free(area);
  // The thread emptied the source's queue on its way out; the engine refuses to delete a buffer
  // that is still queued.
  if (buffers[0] != 0) alDeleteBuffers(2, buffers);
  if (source != 0) alDeleteSources(1, &source);
}

void COggSyncThread::AddError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  MutexLock hold(lock);
  Ogg_AppendError(errorText, sizeof(errorText), format, args);
  errorPending = true;
  va_end(args);
}

int32_t COggAudio::CreateSyncGroup(bool looping) {
  auto* g = new COggSyncThread();
  g->looping = looping;
  // The share of one stream thread: 32 channels over 4 threads give 8 tracks. With 0 the arrays
  // below still get one entry, and PlaySound turns down each track.
  g->capacity = m_threadCount > 0 ? m_streamChannels / m_threadCount : 0;
  g->area = static_cast<char*>(std::aligned_alloc(128, kSyncAreaBytes));
  std::memset(g->area, 0, kSyncAreaBytes);
  alGenSources(1, &g->source);
  // Silent until startGroup has queued both halves and sets the gain to 1.
  alSourcef(g->source, AL_GAIN, 0.0f);
  alGenBuffers(2, g->buffers);
  g->tracks = new SOggChannel[size_t(g->capacity > 0 ? g->capacity : 1)];
  g->snapshot = new uint8_t[size_t(g->capacity > 0 ? g->capacity : 1) * 8]();
  g->trackTell = std::make_unique<std::atomic<int64_t>[]>(size_t(g->capacity > 0 ? g->capacity : 1));
  for (int i = 0; i < g->capacity; ++i) {
    g->tracks[i].area = static_cast<char*>(std::calloc(2, kOggHalfBytes));
    g->tracks[i].source = 0;
  }
  size_t slot = 0;
  while (slot < m_groups.size() && m_groups[slot] != nullptr) ++slot;
  g->groupIndex = int32_t(slot);
  g->thread = new Thread();
  // Set before the start, because the thread clears it when it ends and a later store could
  // overwrite that.
  g->running.store(true);
  if (!g->thread->Start(groupThread, g, 0)) {
    g_OutputConsole->Output("Error %d creating ogg thread\n", g->thread->LastError());
    g->running.store(false);
    delete g;
    return -1;
  }
  g->started = true;
  if (slot == m_groups.size()) m_groups.push_back(nullptr);
  m_groups[slot] = g;
  return int32_t(slot);
}

COggSyncThread* COggAudio::SyncGroupAt(int32_t id) {
  if (id < 0 || size_t(id) >= m_groups.size()) return nullptr;
  return m_groups[size_t(id)];
}

int32_t COggAudio::PlaySound(CAudioSound* sound, int32_t playMask, int32_t syncGroup) {
  COggSyncThread* g = SyncGroupAt(syncGroup);
  if (g == nullptr || sound == nullptr) return -1;
  int32_t slot;
  {
    MutexLock hold(g->lock);
    slot = g->tracksUsed;
    if (slot >= g->capacity) {
      slot = g->capacity;
    } else {
      ++g->tracksUsed;
    }
  }
  // A full group gives its capacity and not -1: with room for 8 tracks, the ninth add returns 8.
  if (slot >= g->capacity) {
    g_OutputConsole->Output("Too many sounds added to sync group, not adding this one.\n");
    return slot;
  }
  SOggChannel* c = &g->tracks[slot];
  MutexLock hold(g->lock);
  c->command = uint8_t(kOggPlay | (g->looping ? kOggLoop : 0));
  c->playMask = playMask;
  c->positionSeconds = 0.0f;
  // The thread takes this over as c->sound in its next pass and reads the gain through it, so the
  // sound must stay alive while the track refers to it.
  c->pendingSound = sound;
  c->active = 1;
  c->buffersFinished = 0;
  return slot;
}

void COggAudio::StartSyncGroup(int32_t id) {
  COggSyncThread* g = SyncGroupAt(id);
  if (g == nullptr) return;
  MutexLock hold(g->lock);
  if (g->tracksUsed < 1) return;
  g->startRequest = true;
  // Records what was asked for, not what the source does: true before the thread has begun, and
  // still true during a pause.
  g->playing = true;
}

void COggAudio::StopSyncGroup(int32_t id) {
  COggSyncThread* g = SyncGroupAt(id);
  if (g == nullptr) return;
  MutexLock hold(g->lock);
  g->stopPlayingRequest = true;
  g->playing = false;
}

void COggAudio::PauseSyncGroup(int32_t id) { postRequest(SyncGroupAt(id), &COggSyncThread::pauseRequest); }

void COggAudio::ResumeSyncGroup(int32_t id) { postRequest(SyncGroupAt(id), &COggSyncThread::resumeRequest); }

bool COggAudio::IsSyncGroupPlaying(int32_t id) {
  COggSyncThread* g = SyncGroupAt(id);
  if (g == nullptr) return false;
  MutexLock hold(g->lock);
  return g->playing;
}

double COggAudio::GetSyncGroupTrackPos(int32_t id) {
  COggSyncThread* g = SyncGroupAt(id);
  if (g == nullptr) return -1.0;
  CAudioSound* first;
  {
    MutexLock hold(g->lock);
    first = g->tracksUsed > 0 ? g->tracks[0].pendingSound : nullptr;
  }
  double rate = 44100.0;
  if (first != nullptr) {
    if (first->sampleRate <= 0) Ogg_ReadStreamInfo(first);
    rate = first->sampleRate;
  }
  // A first track whose stream cannot be read has no rate: no position.
  if (rate <= 0) return 0.0;
  ALint offset = 0;
  alGetSourcei(g->source, AL_SAMPLE_OFFSET, &offset);
  // Frames divided by the first track's rate: 44100 before plus an offset of 22050 at 44100 Hz
  // gives 1.5 seconds.
  return (double(offset) + double(g->framesBefore)) / rate;
}

void COggAudio::DestroySyncGroup(int32_t id) {
  COggSyncThread* g = SyncGroupAt(id);
  if (g == nullptr) return;
  {
    MutexLock hold(g->lock);
    g->stopRequest = true;
  }
  // The lock is released first, since the thread needs it to see the request. The join comes
  // before the delete because the thread uses the group up to its end.
  g->thread->Join();
  printErrors(g);
  delete g;
  m_groups[size_t(id)] = nullptr;
}

void COggAudio::TickSyncGroups() {
  for (size_t i = 0; i < m_groups.size(); ++i) {
    COggSyncThread* g = m_groups[i];
    if (g == nullptr) continue;
    printErrors(g);
    bool failed;
    {
      MutexLock hold(g->lock);
      failed = g->failed;
    }
    // Done outside the lock, which DestroySyncGroup takes again and then deletes with the group.
    if (failed) DestroySyncGroup(int32_t(i));
  }
}

void COggAudio::ShutdownSyncGroups() {
  for (size_t i = 0; i < m_groups.size(); ++i) DestroySyncGroup(int32_t(i));
  m_groups.clear();
  debugSyncGroup = -1;
}
