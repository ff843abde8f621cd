// The voice pool: finding, starting, stopping, pausing and shaping voices.
#include "audio/audio_voice.h"

#include <cmath>
#include <cstring>

#include "audio/audio_emitter.h"
#include "audio/audio_group.h"
#include "audio/audio_main.h"
#include "audio/audio_sound.h"
#include "audio/engine/al.h"
#include "base/console.h"
#include "base/mem_alloc.h"

// A voice's source field is its own index in this list and also the index of its engine source in
// g_AudioSourceIds. Voices are appended on demand and no single record is taken out here;
// Audio_FreeSources empties both lists together, which keeps the two in step.
std::vector<SAudioVoice*> g_AudioVoices;
std::vector<uint32_t> g_AudioSourceIds;
int32_t g_AudioSourceCount = 128;
int32_t g_AudioVoiceLimit = 127;
// Goes up by one for each voice taken, so a reused record gets a fresh id and a game holding the
// old id no longer reaches it.
int32_t g_AudioNextVoiceId = kAudioVoiceBase + 1;
int32_t g_AudioDefaultListenerMask = 1;
bool g_AudioShuttingDown = false;

namespace {

constexpr float kMinPitch = 0.0039f;
constexpr float kMaxPitch = 256.0f;
// Given to a voice that is being stopped softly, so that the victim search in Audio_FindVoice
// prefers it to voices of ordinary priority.
constexpr float kStolenFirst = -1000000000.0f;

bool isVoiceId(int32_t id) { return id >= kAudioVoiceBase; }
bool isQueueId(int32_t id) { return id >= kAudioQueueBase && id < kAudioStreamBase; }
bool isOggSound(const CAudioSound* s) { return s != nullptr && (s->streamed || s->compressed); }

ALint sourceState(const SAudioVoice* v) {
  // A voice without a source reads as AL_INITIAL, which Audio_FindVoice treats as free.
  ALint state = AL_INITIAL;
  if (ALuint id = Audio_VoiceSource(v)) alGetSourcei(id, AL_SOURCE_STATE, &state);
  return state;
}

float emitterGain(const SAudioVoice* v) { return v->emitter != nullptr ? v->emitter->gain : 1.0f; }

// Logs a pending engine error with a message that takes the error code.
void logEngineError(const char* format) {
  // alGetError also clears the error, so logging one here keeps it from being blamed on the next
  // engine call.
  ALenum error = alGetError();
  if (error != AL_NO_ERROR) g_OutputConsole->Output(format, int(error));
}


// Makes sure an Ogg sound's stream information is known; false when it is not.
bool oggStreamInfo(CAudioSound* s) {
  // Both values are needed: a new stream starts with length 0, which passes the first test, but
  // its sample rate is still 0, so the streamer is asked.
  if (s->length >= 0 && s->sampleRate > 0) return true;
  Audio_ResolveStreamPath(s);
  return g_AudioOggHooks.streamInfo != nullptr && g_AudioOggHooks.streamInfo(s);
}

// A sound's or a voice's gain towards target: a fade over the frames of
// milliseconds, or at once (ms 0) when anything changes; true when the new
// gain must reach the sources now.
bool setGainOrFade(float target, int32_t milliseconds, float* gain, float* delta, int32_t* fadeFrames) {
  // The gain itself stays as it is here; just the step and the frame count are stored. From 1.0 to
  // 0.25 over 30 frames the step is -0.025.
  if (milliseconds != 0) {
    int32_t frames = Audio_FramesForMs(milliseconds);
    *delta = (target - *gain) / float(frames);
    *fadeFrames = frames;
    return false;
  }
  // A target equal to the present gain still counts as a change while a fade runs, because the
  // fade has to be cancelled.
  if (target == *gain && *fadeFrames <= 0) return false;
  *gain = target;
  *fadeFrames = 0;
  return true;
}

// Visits the active voices of one sound. The callback must not add voices, since growing the list
// would break the running loop.
template <typename Fn>
void forVoicesOfSound(int32_t soundId, Fn fn) {
  for (SAudioVoice* v : g_AudioVoices) {
    if (v->active && v->soundId == soundId) fn(v);
  }
}

}  // namespace

// Returns 0 for a null voice or an index outside the source table; callers test for 0 where they
// must not touch the engine.
uint32_t Audio_VoiceSource(const SAudioVoice* voice) {
  if (voice == nullptr || voice->source < 0 || size_t(voice->source) >= g_AudioSourceIds.size()) return 0;
  return g_AudioSourceIds[size_t(voice->source)];
}

void Audio_CreateSources(int32_t count) {
  if (count < 1) count = 1;
  g_AudioSourceCount = count;
  g_AudioVoiceLimit = count - 1;
  // Overwrites the old ids without deleting their sources, so Audio_FreeSources has to run first,
  // as it does in Audio_SetChannelCount.
  g_AudioSourceIds.assign(size_t(count), 0);
  alGenSources(count, g_AudioSourceIds.data());
  ALenum error = alGetError();
  if (error != AL_NO_ERROR) g_OutputConsole->Output("Error creating audio sources %d\n", int(error));
  if (g_AudioOggHooks.init != nullptr) g_AudioOggHooks.init(4, count);
  g_AudioVoiceLimit = count;
  Audio_CheckError("Audio_CreateSources");
}

// The order matters: voices stop while their records and sources still exist, the streamer shuts
// down before the sources it plays on are deleted, and the records go last. Pointers to voices are
// invalid afterwards.
void Audio_FreeSources() {
  Audio_StopAll(true);
  if (g_AudioOggHooks.shutdown != nullptr) g_AudioOggHooks.shutdown();
  // Voices of Ogg sounds are not released by a stop at once (the streamer
  // does that later), so emitters may still list them: empty the lists
  // before the records go.
  Audio_DetachAllEmitterVoices();
  for (uint32_t id : g_AudioSourceIds) {
    if (id != 0) alSourcei(id, AL_BUFFER, 0);
  }
  if (!g_AudioSourceIds.empty()) alDeleteSources(ALsizei(g_AudioSourceIds.size()), g_AudioSourceIds.data());
  g_AudioSourceIds.clear();
  for (SAudioVoice*& v : g_AudioVoices) {
    delete v;
    v = nullptr;
  }
  g_AudioVoices.clear();
}

void Audio_SetChannelCount(int32_t count) {
  if (!Audio_Active()) return;
  // Every source costs an engine source, a voice record and a share of the
  // stream threads' channels, all made at once: a count past the most the
  // mixer takes is held to it rather than allocated (4 million asked for
  // over a gigabyte and minutes of shutdown).
  if (count > AUDIO_MAX_CHANNELS) {
    g_OutputConsole->Output("audio_channel_num: %d channels asked, at most %d are made\n", count, AUDIO_MAX_CHANNELS);
    count = AUDIO_MAX_CHANNELS;
  }
  // At least 2 channels are made, and the remainder by 4 is added: 7 becomes 10, while 128 stays
  // 128.
  int32_t m = count > 2 ? count : 2;
  m = m + m % 4;  // kept: 3 gives 6 and 5 gives 6, as games have always seen it
  // An unchanged count returns early, since the rebuild below stops and deletes every voice.
  if (m == g_AudioSourceCount) return;
  g_OutputConsole->Output("Audio setting channel count to %d\n", m);
  Audio_FreeSources();
  Audio_CreateSources(m);
}

// Looks in four steps: the voice a queue already has, an idle or finished voice, a new record
// while the limit allows, and last a voice of lower priority to steal. The voice comes back with
// its old ids and settings; Audio_TakeVoice fills in the new ones.
SAudioVoice* Audio_FindVoice(int32_t soundId, float priority) {
  if (Audio_IsDisabled()) return nullptr;
  CAudioSound* s = Audio_GetSound(soundId);
  bool ogg = isOggSound(s);
  if (s != nullptr && s->isQueue) {
    if (SAudioVoice* v = Audio_FindQueueVoice(soundId)) return v;
  }
  for (SAudioVoice* v : g_AudioVoices) {
    if (isQueueId(v->soundId)) {
      ALint queued = 0;
      if (ALuint id = Audio_VoiceSource(v)) alGetSourcei(id, AL_BUFFERS_QUEUED, &queued);
      // A queue voice whose source still holds buffers is passed over even when it is not active,
      // because reusing it would lose the queued sound.
      if (queued > 0) continue;
    }
    if (!v->active) return v;
    if (!v->oggVoice) {
      ALint state = sourceState(v);
      // A source that has run out does not clear the voice's active flag by itself, so the engine
      // state is asked and the voice is released before it is reused.
      if (state == AL_STOPPED || state == AL_INITIAL) {
        Audio_ReleaseVoice(v);
        return v;
      }
    } else if (v->hardStopped && v->stopCountdown == 0 && ogg) {
      // An Ogg voice that was stopped at once but is still active is handed over early, and just
      // to another Ogg sound. It may still be linked to its emitter, so the link is cut here.
      Audio_DetachVoiceFromEmitter(v);
      return v;
    }
  }
  if (int32_t(g_AudioVoices.size()) < g_AudioVoiceLimit) {
    auto* v = new SAudioVoice();
    // The index is taken before the push, so it equals the position the record is about to get.
    v->source = int32_t(g_AudioVoices.size());
    v->listenerMask = g_AudioDefaultListenerMask;
    g_AudioVoices.push_back(v);
    return v;
  }
  SAudioVoice* victim = nullptr;
  // The bar drops with each candidate and the test is strict. For priority 10 against voices of 5,
  // 3 and 3, the first 3 is taken; against voices of 10 or more nothing is stolen and the result
  // is null.
  float bar = priority;
  for (SAudioVoice* v : g_AudioVoices) {
    // The streamer releases an Ogg voice later, not within the stop, so its source is not given to
    // a sound that plays straight from an engine buffer.
    if (v->oggVoice && !ogg) continue;
    if (v->priority < bar) {
      victim = v;
      bar = v->priority;
    }
  }
  if (victim == nullptr) return nullptr;
  Audio_StopVoice(victim, true);
  return victim;
}

// Picks the way to start by the kind of sound: a queue plays what its source already holds, an Ogg
// sound goes to the streamer, and the rest plays from its engine buffer. The voice's flags change
// only when something started.
bool Audio_StartVoice(CAudioSound* sound, SAudioVoice* voice) {
  if (sound == nullptr || voice == nullptr) return false;
  ALuint source = Audio_VoiceSource(voice);
  bool started = false;
  if (sound->isQueue) {
    alSourcePlay(source);
    started = true;
  } else if (isOggSound(sound)) {
    Audio_ResolveStreamPath(sound);
    if (g_AudioOggHooks.playSound == nullptr) {
      g_OutputConsole->Output("Audio: sound %s is Ogg Vorbis, which this build cannot play\n",
                              sound->fileName != nullptr ? sound->fileName : "");
    } else {
      // The streamer answers -1 when it could not start the sound; the voice is then not marked
      // active by this call.
      started = g_AudioOggHooks.playSound(voice->source, sound, voice->loop != 0, sound->startOffset,
                                          voice->listenerMask) != -1;
    }
  } else if (sound->engineBuffer > 0) {
    alSourcei(source, AL_BUFFER, sound->engineBuffer);
    alBufferSetName(ALuint(sound->engineBuffer), sound->fileName);
    if (alGetError() != AL_NO_ERROR) g_OutputConsole->Output("Error setting sample buffer\n");
    alSourcei(source, AL_LOOPING, voice->loop);
    alSetPlayMask(voice->listenerMask);
    alSourcePlay(source);
    // The offset goes after the play: starting a source rewinds it, so an
    // offset set before would be lost and the sound would start at 0.
    if (sound->startOffset > 0) {
      alSourcef(source, AL_SEC_OFFSET, sound->startOffset);
      Audio_CheckError("set track position offset failed");
    }
    started = true;
  }
  if (started) {
    // A stolen Ogg voice may still carry this mark. Left set, it would make Audio_StopSound skip
    // the new play and let Audio_FindVoice hand the voice out again.
    voice->hardStopped = 0;
    voice->oggVoice = isOggSound(sound);
    voice->active = 1;
  }
  return started;
}

SAudioVoice* Audio_TakeVoice(int32_t soundId, float priority, bool loop) {
  SAudioVoice* v = Audio_FindVoice(soundId, priority);
  if (v == nullptr) return nullptr;
  CAudioSound* s = Audio_GetSound(soundId);
  // The null result makes the play functions return -1 and leaves the running voice's id and
  // settings untouched.
  if (s != nullptr && s->isQueue && sourceState(v) == AL_PLAYING) return nullptr;  // a running queue is not restarted
  // A stolen voice of an Ogg sound is released by the streamer later, so it
  // may still be linked: a new play never follows (or takes the gain of) an
  // emitter it was not started on.
  Audio_DetachVoiceFromEmitter(v);
  v->voiceId = g_AudioNextVoiceId++;
  v->soundId = soundId;
  v->loop = loop;
  v->priority = priority;
  // Gain and fade are reset so that a new play does not inherit the fade of the sound that had
  // this voice before.
  v->gain = 1.0f;
  v->fadeFrames = 0;
  v->listenerMask = g_AudioDefaultListenerMask;
  return v;
}

// Writes the result only when it returns false: -1 when audio is not active, 0 for an unknown
// sound, and the caller's own value for an unloaded group, which is -1 for Audio_PlaySoundSimple
// and 0 for Audio_PlaySoundAt.
bool Audio_CheckPlayable(int32_t soundId, int32_t unloadedResult, int32_t* result) {
  if (!Audio_Active()) {
    *result = -1;
    return false;
  }
  CAudioSound* s = Audio_GetSound(soundId);
  if (s == nullptr) {
    g_OutputConsole->Output("Error: no sound exists for soundid %d\n", soundId);
    *result = 0;
    return false;
  }
  if (!AudioGroup_IsLoaded(s->group)) {
    g_OutputConsole->Output("%s: Audio Group %d is not loaded\n", Audio_GetName(soundId), s->group);
    *result = unloadedResult;
    return false;
  }
  return true;
}

int32_t Audio_PlaySoundSimple(int32_t soundId, float priority, int32_t loop) {
  int32_t result = 0;
  if (!Audio_CheckPlayable(soundId, -1, &result)) return result;
  CAudioSound* s = Audio_GetSound(soundId);
  SAudioVoice* v = Audio_TakeVoice(soundId, priority, loop >= 1);
  if (v == nullptr) return -1;
  logEngineError("Error before playing sample %d\n");
  ALuint source = Audio_VoiceSource(v);
  alSourcef(source, AL_MAX_DISTANCE, 100000.0f);
  alSourcef(source, AL_GAIN, s->gain);
  alSourcef(source, AL_PITCH, s->pitch);
  // Relative to the listener at position 0 means no direction or distance. It must be set on each
  // play, because the source may keep a place in the world from an earlier Audio_PlaySoundAt.
  alSourcei(source, AL_SOURCE_RELATIVE, 1);
  alSource3f(source, AL_POSITION, 0, 0, 0);
  alSource3f(source, AL_VELOCITY, 0, 0, 0);
  Audio_StartVoice(s, v);
  logEngineError("Error playing simple sound %d\n");
  // Kept: the id is returned even when nothing started, as games expect.
  return v->voiceId;
}

int32_t Audio_PlaySoundAt(int32_t soundId, float x, float y, float z, float falloffReference, float falloffMax,
                          float falloffFactor, int32_t loop, float priority) {
  int32_t result = 0;
  if (!Audio_CheckPlayable(soundId, 0, &result)) return result;
  CAudioSound* s = Audio_GetSound(soundId);
  SAudioVoice* v = Audio_TakeVoice(soundId, priority, loop > 0);
  if (v == nullptr) return -1;
  ALuint source = Audio_VoiceSource(v);
  if (alGetError() != AL_NO_ERROR) g_OutputConsole->Output("Error prior to playing sample\n");
  // Back to world coordinates, as the source may have been left listener-relative by
  // Audio_PlaySoundSimple.
  alSourcei(source, AL_SOURCE_RELATIVE, 0);
  alSourcef(source, AL_GAIN, s->gain);
  alSourcef(source, AL_PITCH, s->pitch);
  if (alGetError() != AL_NO_ERROR) g_OutputConsole->Output("Error setting sample buffer\n");
  alSourcef(source, AL_MAX_DISTANCE, falloffMax);
  if (alGetError() != AL_NO_ERROR) g_OutputConsole->Output("Error playing sample\n");
  alSourcef(source, AL_REFERENCE_DISTANCE, falloffReference);
  alSourcef(source, AL_ROLLOFF_FACTOR, falloffFactor);
  alSource3f(source, AL_POSITION, x, y, z);
  alSource3f(source, AL_VELOCITY, 0, 0, 0);
  if (alGetError() != AL_NO_ERROR) g_OutputConsole->Output("Error updating sample position\n");
  Audio_StartVoice(s, v);
  return v->voiceId;
}

SAudioVoice* Audio_FindVoiceById(int32_t voiceId) {
  for (SAudioVoice* v : g_AudioVoices) {
    // A voice in a soft stop is not found, so calls by its id can no longer change it while it
    // runs out.
    if (v->active && v->stopCountdown == 0 && v->voiceId == voiceId) return v;
  }
  return nullptr;
}

// Unlike the search by voice id this does not ask for an active voice, so a queue finds the voice
// it last used even when that one is idle.
SAudioVoice* Audio_FindQueueVoice(int32_t soundId) {
  for (SAudioVoice* v : g_AudioVoices) {
    if (v->stopCountdown == 0 && v->soundId == soundId) return v;
  }
  return nullptr;
}

void Audio_StopVoice(SAudioVoice* voice, bool atOnce) {
  if (Audio_IsDisabled() || voice == nullptr) return;
  // An idle voice has nothing to stop, but an idle queue voice may still hold buffers on its
  // source and goes on.
  if (!voice->active && !isQueueId(voice->soundId)) return;
  if (atOnce) {
    voice->hardStopped = 1;
    // The voice's own flag is tested too, because the sound's record may be gone by now and
    // Audio_GetSound would give null.
    if (isOggSound(Audio_GetSound(voice->soundId)) || voice->oggVoice) {
      // The streamer's tick releases the voice once its stream has ended.
      if (g_AudioOggHooks.stop != nullptr) {
        g_AudioOggHooks.stop(voice->source);
        return;
      }
      // Without a streamer nothing plays on the source: release it here.
      Audio_ReleaseVoice(voice);
      return;
    }
    alSourceStop(Audio_VoiceSource(voice));
    ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
      g_OutputConsole->Output("Error stopping sound %d error code %d\n", voice->soundId, int(error));
    }
    Audio_ReleaseVoice(voice);
    return;
  }
  // The soft stop mutes and marks the voice but leaves the source running. The countdown hides it
  // from Audio_FindVoiceById and keeps gain changes from making it audible again. A second soft
  // stop changes nothing.
  if (voice->stopCountdown != 0) return;
  voice->stopCountdown = 1;
  voice->gain = 0.0f;
  voice->priority = kStolenFirst;
  alSourcef(Audio_VoiceSource(voice), AL_GAIN, 0.0f);
}

// Makes the voice free for reuse. The source must have stopped by now, as OpenAL refuses to change
// the buffer of a playing source. The sound id stays in the record, and the queue hook needs it to
// know whose buffers are finished.
void Audio_ReleaseVoice(SAudioVoice* voice) {
  if (voice == nullptr) return;
  voice->active = 0;
  voice->stopCountdown = 0;
  voice->hardStopped = 0;
  Audio_DetachVoiceFromEmitter(voice);
  if (g_AudioHooks.finishQueueBuffers != nullptr) {
    g_AudioHooks.finishQueueBuffers(voice, voice->soundId, g_AudioShuttingDown);
  }
  // Buffer 0 detaches whatever the source held, so the engine buffer can be deleted later; OpenAL
  // does not delete one that is still attached.
  if (ALuint id = Audio_VoiceSource(voice)) alSourcei(id, AL_BUFFER, 0);
}

void Audio_StopSound(int32_t id) {
  if (!Audio_Active()) return;
  // Ids from 400000 up name one voice; a lower id stands for every voice playing that sound. The
  // other calls that take an id split it the same way.
  if (isVoiceId(id)) {
    Audio_StopVoice(Audio_FindVoiceById(id), false);
    return;
  }
  for (SAudioVoice* v : g_AudioVoices) {
    // A voice stopped at once is already ending under the streamer, so it is left alone.
    if (v->soundId == id && !v->hardStopped) Audio_StopVoice(v, false);
  }
}

void Audio_StopAll(bool atOnce) {
  if (Audio_IsDisabled()) return;
  for (SAudioVoice* v : g_AudioVoices) Audio_StopVoice(v, atOnce);
}

void Audio_StopGroup(int32_t group) {
  if (!Audio_Active()) return;
  for (SAudioVoice* v : g_AudioVoices) {
    if (!v->active) continue;
    // The group is known only through the sound's record, so a voice whose sound no longer
    // resolves is not stopped here.
    CAudioSound* s = Audio_GetSound(v->soundId);
    if (s != nullptr && s->group == group) Audio_StopVoice(v, false);
  }
}

void Audio_PauseVoice(SAudioVoice* voice) {
  if (!Audio_Active() || voice == nullptr || !voice->active) return;
  CAudioSound* s = Audio_GetSound(voice->soundId);
  if (s == nullptr) return;
  ALuint source = Audio_VoiceSource(voice);
  // An Ogg voice is paused through the streamer, which feeds its source; without the hook nothing
  // happens.
  if (voice->oggVoice) {
    if (g_AudioOggHooks.pause != nullptr) g_AudioOggHooks.pause(voice->source);
    return;
  }
  if (sourceState(voice) != AL_PLAYING) return;
  alSourcePause(source);
  ALenum error = alGetError();
  if (error != AL_NO_ERROR) g_OutputConsole->Output("Error pausing sound %d error code %d\n", voice->soundId, int(error));
}

void Audio_ResumeVoice(SAudioVoice* voice) {
  if (!Audio_Active() || voice == nullptr || !voice->active) return;
  ALuint source = Audio_VoiceSource(voice);
  if (voice->oggVoice) {
    if (g_AudioOggHooks.resume != nullptr) g_AudioOggHooks.resume(voice->source);
    return;
  }
  // Playing is limited to a paused source, because alSourcePlay would rewind one that is playing
  // and start a finished one again.
  if (sourceState(voice) != AL_PAUSED) return;
  alSetPlayMask(voice->listenerMask);
  alSourcePlay(source);
  ALenum error = alGetError();
  if (error != AL_NO_ERROR) {
    g_OutputConsole->Output("Error resuming sound %d error code %d\n", voice->soundId, int(error));
  }
}

void Audio_PauseSound(int32_t id) {
  if (!Audio_Active()) return;
  if (isVoiceId(id)) {
    Audio_PauseVoice(Audio_FindVoiceById(id));
    return;
  }
  forVoicesOfSound(id, Audio_PauseVoice);
}

void Audio_ResumeSound(int32_t id) {
  if (!Audio_Active()) return;
  if (isVoiceId(id)) {
    Audio_ResumeVoice(Audio_FindVoiceById(id));
    return;
  }
  forVoicesOfSound(id, Audio_ResumeVoice);
}

void Audio_PauseAll() {
  for (SAudioVoice* v : g_AudioVoices) {
    // Audio_PauseVoice repeats this test and also checks that audio is active, so this loop needs
    // no check of its own.
    if (v->active) Audio_PauseVoice(v);
  }
}

void Audio_ResumeAll() {
  for (SAudioVoice* v : g_AudioVoices) {
    if (v->active) Audio_ResumeVoice(v);
  }
}

bool Audio_VoiceIsPlaying(const SAudioVoice* voice) {
  if (voice == nullptr || !voice->active) return false;
  CAudioSound* s = Audio_GetSound(voice->soundId);
  // An active Ogg voice counts as playing whatever its source says. When the sound's record is
  // gone, the flag kept in the voice decides instead.
  if (s != nullptr ? isOggSound(s) : voice->oggVoice) return true;
  ALint state = sourceState(voice);
  // Paused counts as playing too, so Audio_IsPlaying and Audio_IsPaused can both be true for one
  // voice.
  return state == AL_PLAYING || state == AL_PAUSED;
}

bool Audio_VoiceIsPaused(const SAudioVoice* voice) {
  return voice != nullptr && voice->active && sourceState(voice) == AL_PAUSED;
}

bool Audio_IsPlaying(int32_t id) {
  if (!Audio_Active()) return false;
  if (isVoiceId(id)) return Audio_VoiceIsPlaying(Audio_FindVoiceById(id));
  for (SAudioVoice* v : g_AudioVoices) {
    if (v->soundId == id && Audio_VoiceIsPlaying(v)) return true;
  }
  return false;
}

bool Audio_IsPaused(int32_t id) {
  if (!Audio_Active()) return false;
  if (isVoiceId(id)) return Audio_VoiceIsPaused(Audio_FindVoiceById(id));
  for (SAudioVoice* v : g_AudioVoices) {
    if (v->soundId == id && Audio_VoiceIsPaused(v)) return true;
  }
  return false;
}

void Audio_SetSoundGain(int32_t id, float gain, int32_t milliseconds) {
  // NaN has to be refused here, since it would pass the test below zero and end up in the gain.
  if (!Audio_Active() || std::isnan(gain)) return;
  if (gain < 0) gain = 0;
  if (isVoiceId(id)) {
    Audio_SetVoiceGain(Audio_FindVoiceById(id), gain, milliseconds);
    return;
  }
  CAudioSound* s = Audio_GetSound(id);
  // A voice id changes one voice above, while a sound id changes the record's gain, which scales
  // all its voices. Nothing is sent to the sources now when a fade was set up or nothing changed.
  if (s != nullptr && setGainOrFade(gain, milliseconds, &s->gain, &s->gainDelta, &s->fadeFrames)) {
    Audio_ApplySoundGain(id);
  }
}

void Audio_SetVoiceGain(SAudioVoice* voice, float gain, int32_t milliseconds) {
  if (!Audio_Active() || voice == nullptr || std::isnan(gain)) return;
  if (gain < 0) gain = 0;
  if (setGainOrFade(gain, milliseconds, &voice->gain, &voice->gainDelta, &voice->fadeFrames)) {
    Audio_ApplyVoiceGain(voice);
  }
}

void Audio_ApplyVoiceGain(SAudioVoice* voice) {
  // A voice in a soft stop keeps its gain of 0 on the source; writing the product here would bring
  // the sound back.
  if (voice == nullptr || !voice->active || voice->stopCountdown != 0) return;
  ALuint source = Audio_VoiceSource(voice);
  if (source == 0) return;
  CAudioSound* s = Audio_GetSound(voice->soundId);
  float soundGain = s != nullptr ? s->gain : 1.0f;
  // The three gains multiply: a sound at 0.5, a voice at 0.8 and an emitter at 0.5 give 0.2. A
  // missing sound or emitter counts as 1.
  alSourcef(source, AL_GAIN, soundGain * voice->gain * emitterGain(voice));
}

void Audio_ApplySoundGain(int32_t soundId) {
  forVoicesOfSound(soundId, [](SAudioVoice* v) { Audio_ApplyVoiceGain(v); });
}

// Gives the stored gain of the voice or the sound alone, not the product sent to the source. While
// a fade is pending this is not yet its target.
float Audio_GetGain(int32_t id) {
  if (!Audio_Active()) return 0.0f;
  if (isVoiceId(id)) {
    SAudioVoice* v = Audio_FindVoiceById(id);
    return v != nullptr ? v->gain : 0.0f;
  }
  CAudioSound* s = Audio_GetSound(id);
  return s != nullptr ? s->gain : 0.0f;
}

void Audio_SetPitch(int32_t id, float pitch) {
  if (!Audio_Active() || std::isnan(pitch)) return;
  // OpenAL takes only pitches above zero, so 0 or a negative value becomes 0.0039.
  pitch = pitch < kMinPitch ? kMinPitch : (pitch > kMaxPitch ? kMaxPitch : pitch);
  if (isVoiceId(id)) {
    SAudioVoice* v = Audio_FindVoiceById(id);
    if (v == nullptr) return;
    v->pitch = pitch;
    if (ALuint source = Audio_VoiceSource(v)) alSourcef(source, AL_PITCH, pitch);
    return;
  }
  if (CAudioSound* s = Audio_GetSound(id)) s->pitch = pitch;
  for (SAudioVoice* v : g_AudioVoices) {
    if (!v->active || v->stopCountdown != 0 || v->soundId != id) continue;
    ALuint source = Audio_VoiceSource(v);
    // Running voices take the sound's new pitch times that of their emitter: 2.0 on an emitter of
    // 0.5 plays at 1.0. The pitch stored in the voice is not changed.
    if (source != 0) alSourcef(source, AL_PITCH, pitch * (v->emitter != nullptr ? v->emitter->pitch : 1.0f));
  }
}

float Audio_GetPitch(int32_t id) {
  if (!Audio_Active()) return 1.0f;
  if (isVoiceId(id)) {
    SAudioVoice* v = Audio_FindVoiceById(id);
    return v != nullptr ? v->pitch : 1.0f;
  }
  CAudioSound* s = Audio_GetSound(id);
  return s != nullptr ? s->pitch : 1.0f;
}

int32_t Audio_GetSoundListenerMask(int32_t id) {
  if (Audio_Active() && isVoiceId(id)) {
    if (SAudioVoice* v = Audio_FindVoiceById(id)) return v->listenerMask;
  }
  // Sound ids, unknown voices and inactive audio all answer 1.
  return 1;
}

void Audio_SetSoundListenerMask(int32_t id, int32_t mask) {
  if (!Audio_Active() || !isVoiceId(id)) return;
  SAudioVoice* v = Audio_FindVoiceById(id);
  if (v == nullptr) return;
  v->listenerMask = mask;
  if (ALuint source = Audio_VoiceSource(v)) alSourceSetMask(source, mask);
}

float Audio_GetLength(int32_t id) {
  if (!Audio_Active()) return -1.0f;
  if (isVoiceId(id)) {
    SAudioVoice* v = Audio_FindVoiceById(id);
    if (v == nullptr) return -1.0f;
    // A voice has no length of its own, so the question moves on to its sound.
    id = v->soundId;
  }
  CAudioSound* s = Audio_GetSound(id);
  if (s == nullptr) return -1.0f;
  if (s->length >= 0) return s->length;
  if (isOggSound(s)) return oggStreamInfo(s) ? s->length : -1.0f;
  if (s->engineBuffer == -1) return s->length;
  ALint size = 0, bits = 0, channels = 0, frequency = 0;
  ALuint buffer = ALuint(s->engineBuffer);
  alGetBufferi(buffer, AL_SIZE, &size);
  alGetBufferi(buffer, AL_BITS, &bits);
  alGetBufferi(buffer, AL_CHANNELS, &channels);
  alGetBufferi(buffer, AL_FREQUENCY, &frequency);
  // These tests also guard the divisions below: fewer than 8 bits would make bits / 8 zero.
  if (alGetError() != AL_NO_ERROR || channels <= 0 || bits < 8 || frequency <= 0) return -1.0f;
  // For 176400 bytes of 16-bit stereo this gives 176400 / 2 / 2 = 44100 frames, which is 1 second
  // at 44100 Hz. The result is kept in the record, so the buffer is asked once.
  int64_t frames = int64_t(size) / channels / (bits / 8);
  s->length = float(double(frames) / double(frequency));
  return s->length;
}

float Audio_GetTrackPos(int32_t id) {
  if (!Audio_Active()) return 0.0f;
  SAudioVoice* v = nullptr;
  if (isVoiceId(id)) {
    v = Audio_FindVoiceById(id);
  } else if (isQueueId(id)) {
    v = Audio_FindQueueVoice(id);
  } else if (id >= 0) {
    CAudioSound* s = Audio_GetSound(id);
    // A sound id has no single playing position, so the answer is the offset at which its next
    // play begins.
    return s != nullptr ? s->startOffset : 0.0f;
  }
  if (v == nullptr) return 0.0f;
  CAudioSound* s = Audio_GetSound(v->soundId);
  if (s == nullptr) return 0.0f;
  ALuint source = Audio_VoiceSource(v);
  if (!isOggSound(s)) {
    float seconds = 0.0f;
    alGetSourcef(source, AL_SEC_OFFSET, &seconds);
    return seconds;
  }
  if (v->hardStopped || !oggStreamInfo(s)) return 0.0f;
  ALint sampleOffset = 0;
  alGetSourcei(source, AL_SAMPLE_OFFSET, &sampleOffset);
  Audio_CheckError("Audio_GetTrackPos");
  int32_t finished = 0;
  float channelStart = 0.0f;
  if (g_AudioOggHooks.channelPosition == nullptr ||
      !g_AudioOggHooks.channelPosition(v->source, &finished, &channelStart) || s->sampleRate <= 0) {
    return 0.0f;
  }
  // Stereo gives 16384 / 4 = 4096 frames a buffer. With 21 buffers finished and 2184 samples into
  // the next, that is 86016 + 2184 = 88200 frames, or 2 seconds at 44100 Hz, to which the
  // channel's start is added.
  int32_t framesPerBuffer = 16384 / ((s->channels > 0 ? s->channels : 1) * 2);
  float position = float(double(int64_t(framesPerBuffer) * finished + sampleOffset) / s->sampleRate) + channelStart;
  // The buffers are counted on across loops, so 65 seconds into a looping sound of 60 reads as 5;
  // without a loop it is held at 60.
  if (s->length > 0 && position > s->length) position = v->loop ? std::fmod(position, s->length) : s->length;
  return position;
}

void Audio_SetTrackPos(int32_t id, float seconds) {
  if (!Audio_Active() || std::isnan(seconds)) return;
  if (seconds < 0) seconds = 0;
  if (isQueueId(id)) {
    g_OutputConsole->Output("Error: audio_sound_set_track_position not supported on sound queues.\n");
    return;
  }
  if (!isVoiceId(id)) {
    CAudioSound* s = Audio_GetSound(id);
    // Sets where later plays begin and leaves running voices alone. The offset must lie before the
    // end, and an unknown length of -1 accepts none.
    if (s != nullptr && seconds < Audio_GetLength(id)) s->startOffset = seconds;
    return;
  }
  SAudioVoice* v = Audio_FindVoiceById(id);
  if (v == nullptr) return;
  if (v->oggVoice) {
    if (g_AudioOggHooks.setPosition != nullptr) g_AudioOggHooks.setPosition(v->source, seconds);
    return;
  }
  // The offset is set only on a source that is playing or paused.
  if (!Audio_VoiceIsPlaying(v)) return;
  alSourcef(Audio_VoiceSource(v), AL_SEC_OFFSET, seconds);
  Audio_CheckError("Set track position failed");
}

// Keeps the resolved read path of a streamed sound, found once.
void Audio_ResolveStreamPath(CAudioSound* s) {
  // A stream made at run time arrives with its path set and returns here, as does a sound that was
  // resolved before.
  if (!s->streamed || s->resolvedPath != nullptr || s->fileName == nullptr) return;
  if (g_AudioServices.resolveBundlePath == nullptr) return;
  char path[1024] = {};
  g_AudioServices.resolveBundlePath(path, sizeof(path), s->fileName);
  // Closes the text whatever the service wrote, since strlen below relies on it.
  path[sizeof(path) - 1] = '\0';
  // For a missing file the path stays null, so the next play looks for it again.
  if (g_AudioServices.bundleFileExists != nullptr && !g_AudioServices.bundleFileExists(path)) return;
  size_t n = std::strlen(path);
  // The path sits in a local array, so the record gets a copy of its own.
  s->resolvedPath = static_cast<char*>(QB_ALLOC(uint32_t(n + 1)));
  std::memcpy(s->resolvedPath, path, n + 1);
}
