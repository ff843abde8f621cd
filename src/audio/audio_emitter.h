// Emitters and the listener. An emitter is a positioned source: every voice
// played on it takes its falloff, gain, pitch and listener mask and follows
// its position and velocity each frame. The one listener holds the position,
// velocity, orientation and master gain handed to the engine. Everything
// here runs on the main thread and gives its neutral result when audio is
// off or the new audio system is not in use.
//
// A setter given a value that is not finite changes nothing and the previous
// values stay: one NaN speaker gain would silence the mixed block for every
// voice.
#pragma once
#include <cstdint>
#include <vector>

struct SAudioVoice;

struct CAudioEmitter {
  float position[3] = {0, 0, 0};
  float velocity[3] = {0, 0, 0};
  uint8_t active = 0;
  float falloffReference = 100.0f;
  float falloffMax = 100000.0f;
  float falloffFactor = 1.0f;
  float gain = 1.0f;
  float pitch = 1.0f;
  int32_t listenerMask = 1;
  std::vector<SAudioVoice*> voices;  // voices playing on it; a slot may be null
};

// The emitter id is the index; a slot may be null. An id names an emitter
// only when its slot holds a record: the null slots a growth leaves are
// invalid ids like those past the end.
extern std::vector<CAudioEmitter*> g_AudioEmitters;

// Takes the voice out of its emitter's list and clears its emitter link.
void Audio_DetachVoiceFromEmitter(SAudioVoice* voice);
// Empties every emitter's voice list and clears the links of those voices.
void Audio_DetachAllEmitterVoices();
// Frees every emitter record (audio shutdown).
void Audio_FreeEmitterTable();

// -1 when the new audio system is off.
int32_t Audio_CreateEmitter();
// Soft-stops the emitter's voices and makes it inactive; the voices leave
// its list as they are released, also when the id is reused meanwhile.
void Audio_FreeEmitter(int32_t id);
bool Audio_EmitterExists(int32_t id);
// Position and velocity are applied to the voices by the next tick.
void Audio_SetEmitterPosition(int32_t id, float x, float y, float z);
void Audio_SetEmitterVelocity(int32_t id, float vx, float vy, float vz);
// out receives x, y, z; all 0 for an invalid id.
void Audio_GetEmitterPosition(int32_t id, float out[3]);
void Audio_GetEmitterVelocity(int32_t id, float out[3]);
// Reaches the playing voices at once.
void Audio_SetEmitterFalloff(int32_t id, float reference, float max, float factor);
// Negative gains are ignored; the tick applies the gain.
void Audio_SetEmitterGain(int32_t id, float gain);
float Audio_GetEmitterGain(int32_t id);  // 0 when invalid
// Negative pitches are ignored; reaches the playing voices at once.
void Audio_SetEmitterPitch(int32_t id, float pitch);
float Audio_GetEmitterPitch(int32_t id);  // 1 when invalid
// Reaches only the voices started on the emitter afterwards.
void Audio_SetEmitterListenerMask(int32_t id, int32_t mask);
int32_t Audio_GetEmitterListenerMask(int32_t id);  // 1 when invalid
// audio_play_sound_on: the voice id; 0 for a missing sound or an unloaded
// group, -1 for audio off, an inactive emitter or no free voice.
int32_t Audio_PlaySound(int32_t emitterId, int32_t soundId, int32_t loop, float priority);
// The per-frame pass (from Audio_Tick): playing voices follow their
// emitter; finished ones are released and leave its list.
void Audio_UpdateEmitters();

// Listener: only index 0 acts.
void Audio_CreateListener();
void Audio_UpdateListener();
void Audio_SetListenerPosition(int32_t index, float x, float y, float z);
void Audio_SetListenerVelocity(int32_t index, float vx, float vy, float vz);
void Audio_SetListenerOrientation(int32_t index, float atX, float atY, float atZ, float upX, float upY, float upZ);
// Negative gains become 0; reaches the engine at once.
void Audio_SetMasterGain(int32_t index, float gain);
float Audio_GetMasterGain(int32_t index);  // 0 for any index but 0
// New ds_map ids, or -1.
int32_t Audio_GetListenerData(int32_t index);
int32_t Audio_GetListenerInfo(int32_t index);
int32_t Audio_GetListenerCount();
// 0 none, 1 inverse (the start-up model), 2 inverse clamped, 3 linear,
// 4 linear clamped, 5 exponent, 6 exponent clamped; others are refused.
void Audio_SetFalloffModel(int32_t model);

// Installs the listener and emitter steps of the audio tick (g_AudioHooks).
void Audio_InstallEmitterHooks();
