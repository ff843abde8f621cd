// Buffer sounds over byte buffers and play queues of them.
#include "audio/buffer_sound.h"

#include "audio/audio_main.h"
#include "audio/audio_sound.h"
#include "audio/audio_voice.h"
#include "audio/engine/al.h"
#include "base/console.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "data/ds_ids.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Turns ranges of byte buffers into engine sounds held in g_AudioBufferSounds, and chains such
// sounds as segments on one voice for each play queue in g_AudioQueues. An id is a table's base
// plus a slot, and a freed entry is nulled rather than erased, so other ids stay valid. Queueing
// makes a segment, takes a voice if the queue has none and adds the segment to that voice's
// source. The tick, a voice release or freeing the queue then unqueues what has played, frees it
// and may post an event. On a queue queueVoice is its voice; on a segment it marks that a source
// still holds it.
constexpr int32_t kAudioPlaybackEvent = 74;
constexpr float kQueuePriority = 10.0f;

bool formatKnown(int32_t format) { return format == buffer_u8 || format == buffer_s16; }
// These are the game's layout numbers, not channel counts: 1 gives two engine channels, 0 and 2
// give one.
bool channelsKnown(int32_t channels) { return channels >= 0 && channels <= 2; }

// The first empty slot of a table, or a new one; the table grows 16 slots at a time.
size_t takeSlot(std::vector<CAudioSound*>& table) {
  // Nulled slots are used first, so the id of a freed entry can be given out again. The slot stays
  // null until the caller fills it; a second call before that would return the same one.
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i] == nullptr) return i;
  }
  if (table.size() == table.capacity()) table.reserve(table.size() + 16);
  table.push_back(nullptr);
  return table.size() - 1;
}

CAudioSound* queueAt(int32_t queueId) {
  // Widened before the subtraction so that a very negative id cannot overflow; it gives a negative
  // slot and so null. With the base at 200000, id 200003 is slot 3.
  int64_t slot = int64_t(queueId) - kAudioQueueBase;
  if (slot < 0 || size_t(slot) >= g_AudioQueues.size()) return nullptr;
  return g_AudioQueues[size_t(slot)];
}

// The queue's voice while it still plays the queue (a voice whose queue ran
// dry may have been taken for another sound since).
SAudioVoice* queueVoice(CAudioSound* queue, int32_t queueId) {
  SAudioVoice* v = queue->queueVoice;
  return v != nullptr && v->soundId == queueId ? v : nullptr;
}

void notEnoughData(int64_t offset, int64_t length) {
  g_OutputConsole->Output("audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d",
                          int(offset), int(length));
}

// The keys of every playback event's map, made once: a queue posts an event
// per segment.
const RValue* playbackEventKeys() {
  static const RValue* keys = [] {
    static RValue made[3];
    // The order must match the values array in postPlayed, which is paired with these keys by
    // index.
    const char* names[3] = {"queue_id", "buffer_id", "queue_shutdown"};
    for (int i = 0; i < 3; ++i) RValue_InitString(&made[i], names[i]);
    return made;
  }();
  return keys;
}

void postPlayed(int32_t queueId, int32_t bufferId, bool shutdown) {
  // Tested before the map is made, so that no map is left without a receiver.
  if (g_AudioServices.postMapBufferEvent == nullptr) return;
  const double values[3] = {double(queueId), double(bufferId), shutdown ? 1.0 : 0.0};
  int32_t map = DsMap_CreateFromKeys(3, playbackEventKeys(), values);
  g_AudioServices.postMapBufferEvent(map, -1, kAudioPlaybackEvent);
}

bool isQueueId(int32_t id) { return id >= kAudioQueueBase && id < kAudioStreamBase; }

// A released queue voice gives back its segments; while the front end shuts
// down nobody is left to hear about them. Other voices play their buffer
// whole and keep it: a buffer sound lives until the game frees it.
void finishOnRelease(SAudioVoice* voice, int32_t soundId, bool shuttingDown) {
  // The segments are reported as a queue shutdown, since the voice that would have played on is
  // going away.
  if (isQueueId(soundId)) Audio_FinishQueueBuffers(voice, soundId, true, !shuttingDown);
}

#define AUDIO_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int argc, RValue* args)

AUDIO_BUILTIN(audio_create_buffer_sound) {
  (void)argc;
  // With audio disabled the result is left as the caller set it.
  if (Audio_IsDisabled()) return;
  RValue_SetReal(result, Audio_CreateBufferSound(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2),
                                                 Arg_GetInt32(args, 3), Arg_GetInt32(args, 4),
                                                 Arg_GetInt32(args, 5)));
}

AUDIO_BUILTIN(audio_free_buffer_sound) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  RValue_SetReal(result, Audio_FreeBufferSound(Arg_GetInt32(args, 0)));
}

AUDIO_BUILTIN(audio_create_play_queue) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  RValue_SetReal(result, Audio_CreatePlayQueue(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2)));
}

// Registered with no arguments; it reads its one all the same.
AUDIO_BUILTIN(audio_free_play_queue) {
  if (Audio_IsDisabled()) return;
  RValue_SetReal(result, argc >= 1 ? Audio_FreePlayQueue(Arg_GetInt32(args, 0)) : 0);
}

AUDIO_BUILTIN(audio_queue_sound) {
  (void)argc;
  if (Audio_IsDisabled()) return;
  RValue_SetReal(result, Audio_QueueSound(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2),
                                          Arg_GetInt32(args, 3)));
}

}  // namespace

int32_t Audio_CreateBufferSound(int32_t bufferId, int32_t format, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels) {
  if (!formatKnown(format)) {
    Error_Show("audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)", false);
    return -1;
  }
  IBuffer* buffer = Buffer_Get(bufferId);
  if (buffer == nullptr) {
    g_OutputConsole->Output("audio_create_buffer_sound: Invalid buffer id: %d\n", bufferId);
    return -1;
  }
  if (buffer->m_UsedSize <= 0) {
    g_OutputConsole->Output("audio_create_buffer_sound: not queueing data, buffer %d is empty\n", bufferId);
    return -1;
  }
  rate = rate < 1000 ? 1000 : (rate > 48000 ? 48000 : rate);
  if (!channelsKnown(channels)) {
    Error_Show("audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d", false);
    return -1;
  }
  // Summed in 64 bits: a length near the int32 limit must not wrap past the check.
  int64_t start = offset < 0 ? 0 : offset;
  int64_t bytes = length;
  // A zero length passes here as long as the offset is within the used bytes. An offset of 90 with
  // a length of 20 in 100 used bytes sums to 110 and is refused.
  if (bytes < 0 || start + bytes > buffer->m_UsedSize) {
    notEnoughData(start, bytes);
    return -1;
  }
  // Zero means everything from the offset to the end of the used bytes.
  if (bytes == 0) bytes = buffer->m_UsedSize - start;
  int32_t soundChannels = channels == 1 ? 2 : 1;
  // Together with the channel count this gives the frame size: 16-bit stereo has 4-byte frames, so
  // 10 bytes are cut to 8, which is 2 frames.
  int32_t sampleBytes = format == buffer_s16 ? 2 : 1;
  // The engine takes whole frames only.
  bytes -= bytes % (soundChannels * sampleBytes);
  // Reached when the offset is exactly at the end, or when less than one frame is left.
  if (bytes == 0) {
    notEnoughData(start, length);
    return -1;
  }
  // Taken only after every check has passed, so a refused call does not grow the table.
  size_t slot = takeSlot(g_AudioBufferSounds);
  ALuint engineBuffer = 0;
  alGenBuffers(1, &engineBuffer);
  Audio_CheckError("Audio_CreateBufferSound(1)");
  ALenum alFormat = format == buffer_s16 ? (soundChannels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16)
                                         : (soundChannels == 2 ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8);
  alBufferData(engineBuffer, alFormat, buffer->m_pData + start, ALsizei(bytes), rate);
  Audio_CheckError("Audio_CreateBufferSound(2)");
  auto* s = new CAudioSound();
  s->engineBuffer = int32_t(engineBuffer);
  s->channels = soundChannels;
  s->byteBuffer = bufferId;
  s->sampleRate = rate;
  // Seconds: 176400 bytes at 44100 Hz in 16-bit stereo are 176400 / (44100 * 2 * 2) = 1.0.
  s->length = float(double(bytes) / (double(rate) * soundChannels * sampleBytes));
  s->totalFrames = bytes / (soundChannels * sampleBytes);
  g_AudioBufferSounds[slot] = s;
  // One use for each sound, given back in Audio_FreeBufferSound; two sounds over the same byte
  // buffer hold two uses.
  buffer->AddUse();
  return kAudioBufferSoundBase + int32_t(slot);
}

int32_t Audio_FreeBufferSound(int32_t soundId) {
  int64_t slot = int64_t(soundId) - kAudioBufferSoundBase;
  if (slot < 0 || size_t(slot) >= g_AudioBufferSounds.size() || g_AudioBufferSounds[size_t(slot)] == nullptr) return 0;
  CAudioSound* s = g_AudioBufferSounds[size_t(slot)];
  // A segment still queued on a play queue's source is played from: it goes
  // once it has played or its queue is freed.
  if (s->queueVoice != nullptr) return 0;
  // The voices must stop before the use is released below, because the engine reads the bytes in
  // place and the byte buffer could otherwise be resized or deleted while it plays.
  for (SAudioVoice* v : g_AudioVoices) {
    if (v->active && v->soundId == soundId) Audio_StopVoice(v, true);
  }
  if (IBuffer* buffer = Buffer_Get(s->byteBuffer)) buffer->ReleaseUse();
  g_AudioBufferSounds[size_t(slot)] = nullptr;
  delete s;
  return 1;
}

int32_t Audio_CreatePlayQueue(int32_t format, int32_t rate, int32_t channels) {
  if (!channelsKnown(channels)) {
    Error_Show("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d", false);
    return -1;
  }
  // The lower limit is applied here and the upper one where the rate is stored.
  // Audio_CreateBufferSound has the same limits, so a segment keeps the queue's rate unchanged.
  if (rate < 1000) rate = 1000;
  if (!formatKnown(format)) {
    Error_Show("audio_create_play_queue: unsupported format (use buffer_u8,buffer_s16)", false);
    return -1;
  }
  size_t slot = takeSlot(g_AudioQueues);
  auto* q = new CAudioSound();
  q->engineBuffer = -1;
  q->channels = 1;
  q->length = 0.0f;
  q->sampleRate = rate > 48000 ? 48000 : rate;
  q->queueFormat = format;
  // Kept as the game's 0..2 value, because Audio_CreateBufferSound converts it for each segment.
  // Storing the engine's count instead would turn stereo (2) into the one-channel layout 2.
  q->queueChannels = channels;
  q->isQueue = 1;
  g_AudioQueues[slot] = q;
  int32_t id = kAudioQueueBase + int32_t(slot);
  g_OutputConsole->Output("create queue %d\n", id);
  return id;
}

int32_t Audio_QueueSound(int32_t queueId, int32_t bufferId, int32_t offset, int32_t length) {
  if (!Audio_Active()) return -1;
  CAudioSound* q = queueAt(queueId);
  if (q == nullptr) {
    g_OutputConsole->Output("audio_queue_buffer_sound : Invalid queue id: %d\n", queueId);
    return -1;
  }
  // Each segment is a full buffer sound with its own slot and its own use of the byte buffer, so
  // from here on a failure has to free it again.
  int32_t b = Audio_CreateBufferSound(bufferId, q->queueFormat, q->sampleRate, offset, length, q->queueChannels);
  CAudioSound* segment = Audio_GetSound(b);
  if (b < 0 || segment == nullptr) {
    g_OutputConsole->Output("audio_queue_buffer_sound : Invalid buffer sound id: %d\n", b);
    return -1;
  }
  SAudioVoice* v = queueVoice(q, queueId);
  if (v == nullptr) {
    v = Audio_FindVoice(queueId, kQueuePriority);
    if (v == nullptr) {
      // Every voice is busy at a higher priority: the segment has nowhere to
      // play, and its byte buffer must not stay in use for ever.
      Audio_FreeBufferSound(b);
      return -1;
    }
    // Only a newly taken voice gets a new id; further segments on a running queue return the same
    // voice id.
    v->voiceId = g_AudioNextVoiceId++;
    v->soundId = queueId;
    v->gain = 1.0f;
    v->fadeFrames = 0;
    v->listenerMask = g_AudioDefaultListenerMask;
    v->loop = 0;
    v->priority = kQueuePriority;
    ALuint source = Audio_VoiceSource(v);
    alSourcef(source, AL_MAX_DISTANCE, 100000.0f);
    // The source may still carry the settings of the sound it played before, so gain, pitch and
    // placement are all set again.
    alSourcef(source, AL_GAIN, q->gain);
    alSourcef(source, AL_PITCH, q->pitch);
    // Relative to the listener at distance zero, so the queue is heard without panning or distance
    // loss.
    alSourcei(source, AL_SOURCE_RELATIVE, 1);
    alSource3f(source, AL_POSITION, 0, 0, 0);
    alSource3f(source, AL_VELOCITY, 0, 0, 0);
    q->queueVoice = v;
  }
  ALuint source = Audio_VoiceSource(v);
  if (segment->engineBuffer > 0) {
    ALuint id = ALuint(segment->engineBuffer);
    alSourceQueueBuffers(source, 1, &id);
    // Reading the error also clears it, so the check further down reports only what happens after
    // this one.
    if (alGetError() != AL_NO_ERROR) {
      g_OutputConsole->Output("audio_queue_buffer_sound : OpenAL Error queueing buffer\n");
    } else {
      // From here Audio_FreeBufferSound refuses this segment until Audio_FinishQueueBuffers clears
      // the mark.
      segment->queueVoice = v;
    }
    // A looping source does not count its queued buffers as processed, so the segments would never
    // be unqueued and reported.
    alSourcei(source, AL_LOOPING, 0);
  }
  if (alGetError() != AL_NO_ERROR) g_OutputConsole->Output("audio_queue_buffer_sound : OpenAL Error playing queued sound\n");
  return v->voiceId;
}

void Audio_FinishQueueBuffers(SAudioVoice* voice, int32_t queueId, bool shutdown, bool post) {
  if (voice == nullptr) return;
  ALuint source = Audio_VoiceSource(voice);
  if (source == 0) return;
  ALint processed = 0;
  // Read once: a segment that finishes during the loop waits for the next call.
  alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
  bool playsQueue = isQueueId(voice->soundId);
  for (ALint n = 0; n < processed; ++n) {
    ALuint engineBuffer = 0;
    alSourceUnqueueBuffers(source, 1, &engineBuffer);
    int32_t bufferId = -1;
    // The engine hands back only its own buffer id, so the owning sound is searched for by it.
    // When none matches, the event carries buffer_id -1.
    for (size_t i = 0; i < g_AudioBufferSounds.size(); ++i) {
      CAudioSound* s = g_AudioBufferSounds[i];
      if (s == nullptr || s->engineBuffer != int32_t(engineBuffer)) continue;
      // Copied out first, since the sound is deleted two steps below.
      bufferId = s->byteBuffer;
      // Must be cleared before the call below, which returns 0 and frees nothing while the mark is
      // set.
      s->queueVoice = nullptr;
      Audio_FreeBufferSound(kAudioBufferSoundBase + int32_t(i));
      break;
    }
    // Posted after the free, so this segment's use of the byte buffer is already released when the
    // game hears that it can be refilled.
    if (playsQueue && post) postPlayed(queueId, bufferId, shutdown);
  }
}

void Audio_TickQueues() {
  for (size_t i = 0; i < g_AudioQueues.size(); ++i) {
    if (g_AudioQueues[i] == nullptr) continue;
    int32_t id = kAudioQueueBase + int32_t(i);
    for (SAudioVoice* v : g_AudioVoices) {
      // Voices in a soft stop are passed over; their segments are left to the voice's release.
      if (v->stopCountdown == 0 && v->soundId == id) {
        Audio_FinishQueueBuffers(v, id, false);
        break;
      }
    }
  }
}

int32_t Audio_FreePlayQueue(int32_t queueId) {
  CAudioSound* q = queueAt(queueId);
  if (q == nullptr) return 0;
  if (SAudioVoice* v = queueVoice(q, queueId)) {
    ALuint source = Audio_VoiceSource(v);
    // Played and stopped at once, every queued segment counts as processed.
    alSourcePlay(source);
    alSourceStop(source);
    // Unqueued before the voice stops, so a release hook that runs during the stop finds no
    // segment left to report twice.
    Audio_FinishQueueBuffers(v, queueId, true);
    Audio_StopVoice(v, true);
  }
  // The slot is cleared and the queue deleted last, because the steps above still need the queue's
  // id and voice.
  g_AudioQueues[size_t(queueId - kAudioQueueBase)] = nullptr;
  delete q;
  return 1;
}

void Audio_InstallBufferSoundHooks() {
  // The audio tick and the voice release reach this code only through these two hooks, so without
  // them played segments would stay queued until their queue is freed.
  g_AudioHooks.queuesTick = Audio_TickQueues;
  g_AudioHooks.finishQueueBuffers = finishOnRelease;
}

void Audio_InstallBufferSoundBuiltins() {
  Function_ReplaceHandler("audio_create_buffer_sound", audio_create_buffer_sound);
  Function_ReplaceHandler("audio_free_buffer_sound", audio_free_buffer_sound);
  Function_ReplaceHandler("audio_create_play_queue", audio_create_play_queue);
  Function_ReplaceHandler("audio_free_play_queue", audio_free_play_queue);
  Function_ReplaceHandler("audio_queue_sound", audio_queue_sound);
}
