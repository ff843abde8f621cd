// Voices: one playing instance of a sound each. The front end owns a fixed
// pool of engine sources (128 by default) and one voice record per source
// (voice i always owns source i). A play takes a free voice, a new one while
// the pool is not full, or steals the lowest-priority one.
//
// An "id" below 400000 is a sound id (the operation acts on every voice of
// that sound); 400000 and above is a voice id. With -noaudio or the new audio
// system off every operation gives its neutral result.
#pragma once
#include <cstdint>
#include <vector>

struct CAudioSound;
struct CAudioEmitter;

struct SAudioVoice {
  uint8_t loop = 0;
  uint8_t active = 0;        // in use; cleared only when released
  int32_t stopCountdown = 0; // 0 not stopping; 1..3 during a soft stop
  uint8_t oggVoice = 0;      // played by the Ogg streamer
  uint8_t hardStopped = 0;
  int32_t source = -1;       // index into the source pool
  int32_t voiceId = 0;
  int32_t soundId = 0;
  float priority = 1.0f;
  float pitch = 1.0f;
  float gain = 1.0f;         // the voice's own gain 0..1
  float gainDelta = 0.0f;
  int32_t fadeFrames = 0;
  int32_t listenerMask = 1;
  CAudioEmitter* emitter = nullptr;
};

extern std::vector<SAudioVoice*> g_AudioVoices;
extern std::vector<uint32_t> g_AudioSourceIds;  // engine source id by pool index
extern int32_t g_AudioSourceCount;
extern int32_t g_AudioVoiceLimit;
extern int32_t g_AudioNextVoiceId;
extern int32_t g_AudioDefaultListenerMask;
// Set while the front end shuts down: released play-queue voices give their
// segments back without posting events.
extern bool g_AudioShuttingDown;

// The engine source of a voice, 0 when it has none.
uint32_t Audio_VoiceSource(const SAudioVoice* voice);

void Audio_CreateSources(int32_t count);
// The most sources audio_channel_num makes (a multiple of 4, so the count's
// rounding keeps it); larger counts are held to it with a console line.
constexpr int32_t AUDIO_MAX_CHANNELS = 1024;
void Audio_SetChannelCount(int32_t count);
// Stops every voice, then deletes the sources and the voice records.
void Audio_FreeSources();

SAudioVoice* Audio_FindVoice(int32_t soundId, float priority);
bool Audio_StartVoice(CAudioSound* sound, SAudioVoice* voice);
// Finds a voice for a play of the sound (Audio_FindVoice) and gives it the
// next voice id, the sound, loop and priority, gain 1 without a fade and the
// default listener mask, linked to no emitter; null when none is free or the
// sound is a play queue that is already running (it is not restarted).
SAudioVoice* Audio_TakeVoice(int32_t soundId, float priority, bool loop);
int32_t Audio_PlaySoundSimple(int32_t soundId, float priority, int32_t loop);
int32_t Audio_PlaySoundAt(int32_t soundId, float x, float y, float z, float falloffReference, float falloffMax,
                          float falloffFactor, int32_t loop, float priority);
SAudioVoice* Audio_FindVoiceById(int32_t voiceId);
SAudioVoice* Audio_FindQueueVoice(int32_t soundId);
// The checks a play begins with. False when the play must not go on, with
// *result set: -1 when audio is off, 0 when there is no such sound (after
// its line), unloadedResult when its group is not loaded (after its line).
bool Audio_CheckPlayable(int32_t soundId, int32_t unloadedResult, int32_t* result);

void Audio_StopVoice(SAudioVoice* voice, bool atOnce);
void Audio_ReleaseVoice(SAudioVoice* voice);
void Audio_StopSound(int32_t id);
void Audio_StopAll(bool atOnce);
void Audio_StopGroup(int32_t group);

void Audio_PauseVoice(SAudioVoice* voice);
void Audio_ResumeVoice(SAudioVoice* voice);
void Audio_PauseSound(int32_t id);
void Audio_ResumeSound(int32_t id);
void Audio_PauseAll();
void Audio_ResumeAll();

bool Audio_VoiceIsPlaying(const SAudioVoice* voice);
bool Audio_VoiceIsPaused(const SAudioVoice* voice);
bool Audio_IsPlaying(int32_t id);
bool Audio_IsPaused(int32_t id);

void Audio_SetSoundGain(int32_t id, float gain, int32_t milliseconds);
void Audio_SetVoiceGain(SAudioVoice* voice, float gain, int32_t milliseconds);
void Audio_ApplyVoiceGain(SAudioVoice* voice);
void Audio_ApplySoundGain(int32_t soundId);
float Audio_GetGain(int32_t id);
void Audio_SetPitch(int32_t id, float pitch);
float Audio_GetPitch(int32_t id);

int32_t Audio_GetSoundListenerMask(int32_t id);
void Audio_SetSoundListenerMask(int32_t id, int32_t mask);

// Keeps the resolved read path of a streamed sound, found once.
void Audio_ResolveStreamPath(CAudioSound* sound);

float Audio_GetTrackPos(int32_t id);
void Audio_SetTrackPos(int32_t id, float seconds);
float Audio_GetLength(int32_t id);
