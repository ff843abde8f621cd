// The emitter table, plays on emitters, the per-frame emitter pass and the
// listener.
#include "audio/audio_emitter.h"

#include <cmath>

#include "audio/audio_main.h"
#include "audio/audio_sound.h"
#include "audio/audio_voice.h"
#include "audio/engine/al.h"
#include "base/console.h"
#include "data/ds_ids.h"

// Indexed by emitter id. Slots are reused but not moved or removed while the table lives, so an id
// keeps naming the same slot.
std::vector<CAudioEmitter*> g_AudioEmitters;

namespace {

constexpr size_t kEmitterGrowth = 8;
// The text of a number pair of DsMap_CreateFromPairs, typed for the varargs.
const char* const kNoText = nullptr;

// The listener as last set by the game. By default it sits at the origin, looks along +z and has
// +y up.
struct CAudioListener {
  float position[3] = {0, 0, 0};
  float velocity[3] = {0, 0, 0};
  float at[3] = {0, 0, 1};
  float up[3] = {0, 1, 0};
  float gain = 1.0f;
};
CAudioListener* s_listener = nullptr;

// The setters drop NaN and infinite numbers through these, keeping the earlier value.
bool finite(float a) { return std::isfinite(a); }
bool finite(float a, float b, float c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

// The emitter an id names, or null: the id is out of range or its slot is
// one of the null slots a growth leaves.
CAudioEmitter* emitterOf(int32_t id) {
  if (!Audio_Active() || id < 0 || size_t(id) >= g_AudioEmitters.size()) return nullptr;
  // A freed emitter is returned too, as its object stays in the table; callers that care test
  // active themselves.
  return g_AudioEmitters[size_t(id)];
}

// Back at the defaults, active, its voice list kept: voices of its earlier
// use leave the list as they are released.
void resetEmitter(CAudioEmitter* e) {
  for (int i = 0; i < 3; ++i) e->position[i] = e->velocity[i] = 0;
  e->falloffReference = 100.0f;
  e->falloffMax = 100000.0f;
  e->falloffFactor = 1.0f;
  e->gain = 1.0f;
  e->pitch = 1.0f;
  e->listenerMask = g_AudioDefaultListenerMask;
  e->active = 1;
}

// alGetError also clears the error, so a call placed before a block keeps older errors from being
// blamed on it. The format takes one number.
void logEngineError(const char* format) {
  ALenum error = alGetError();
  if (error != AL_NO_ERROR) g_OutputConsole->Output(format, int(error));
}

void logEngineErrorLine(const char* line) {
  if (alGetError() != AL_NO_ERROR) g_OutputConsole->Output("%s", line);
}

// A streamed or compressed sound counts for as long as its voice is active, without asking the
// source. Other sounds must be playing or paused; a voice without a source stays at AL_INITIAL and
// so counts as finished.
bool countsAsPlaying(const SAudioVoice* v) {
  if (!v->active) return false;
  CAudioSound* s = Audio_GetSound(v->soundId);
  if (s != nullptr && (s->streamed || s->compressed)) return true;
  ALint state = AL_INITIAL;
  if (ALuint source = Audio_VoiceSource(v)) alGetSourcei(source, AL_SOURCE_STATE, &state);
  return state == AL_PLAYING || state == AL_PAUSED;
}

// The voice leaves its former emitter first, so two emitters do not both list it. A null slot or
// one with an inactive voice is reused, and the list grows only when there is none: {null,
// playing} takes the voice in slot 0.
void attachVoice(CAudioEmitter* e, SAudioVoice* v) {
  Audio_DetachVoiceFromEmitter(v);
  v->emitter = e;
  v->listenerMask = e->listenerMask;
  for (SAudioVoice*& slot : e->voices) {
    if (slot == nullptr || !slot->active) {
      slot = v;
      return;
    }
  }
  e->voices.push_back(v);
}

void store3(float to[3], float x, float y, float z) {
  to[0] = x;
  to[1] = y;
  to[2] = z;
}

// A null source gives zeros, which is what the getters return for an unknown id.
void copy3(float out[3], const float* from) {
  for (int i = 0; i < 3; ++i) out[i] = from != nullptr ? from[i] : 0.0f;
}

// There is one listener, so every index but 0 gives null.
CAudioListener* listenerOf(int32_t index) { return index == 0 && Audio_Active() ? s_listener : nullptr; }

}  // namespace

void Audio_DetachVoiceFromEmitter(SAudioVoice* voice) {
  if (voice == nullptr || voice->emitter == nullptr) return;
  // Slots are nulled, not erased, so a loop over the same list stays valid when a voice is
  // released inside it.
  for (SAudioVoice*& slot : voice->emitter->voices) {
    if (slot == voice) slot = nullptr;
  }
  voice->emitter = nullptr;
}

void Audio_DetachAllEmitterVoices() {
  for (CAudioEmitter* e : g_AudioEmitters) {
    if (e == nullptr) continue;
    for (SAudioVoice* v : e->voices) {
      // A voice since taken by another emitter keeps its link here; that emitter's own turn clears
      // it.
      if (v != nullptr && v->emitter == e) v->emitter = nullptr;
    }
    e->voices.clear();
  }
}

void Audio_FreeEmitterTable() {
  // Voices are unlinked before the emitters are deleted, or they would be left pointing at freed
  // memory.
  Audio_DetachAllEmitterVoices();
  for (CAudioEmitter*& e : g_AudioEmitters) {
    delete e;
    e = nullptr;
  }
  g_AudioEmitters.clear();
}

// Gives the lowest id that is free, filling null slots as it meets them. When 8 slots are all
// active, the table grows to 16, the new id is 8, and slots 9 to 15 stay null until wanted.
int32_t Audio_CreateEmitter() {
  if (!Audio_Active()) return -1;
  for (size_t i = 0; i < g_AudioEmitters.size(); ++i) {
    CAudioEmitter*& e = g_AudioEmitters[i];
    if (e == nullptr) e = new CAudioEmitter();
    if (!e->active) {
      resetEmitter(e);
      return int32_t(i);
    }
  }
  size_t id = g_AudioEmitters.size();
  g_AudioEmitters.resize(id + kEmitterGrowth, nullptr);
  g_AudioEmitters[id] = new CAudioEmitter();
  resetEmitter(g_AudioEmitters[id]);
  return int32_t(id);
}

// Voices already in a soft stop are left to finish it. The emitter object is kept, inactive, for
// Audio_CreateEmitter to hand out again.
void Audio_FreeEmitter(int32_t id) {
  CAudioEmitter* e = emitterOf(id);
  if (e == nullptr) return;
  // Audio_StopSound's soft stop takes the voice by id and never releases
  // it here, so the list keeps its slots while it is walked.
  for (SAudioVoice* v : e->voices) {
    if (v != nullptr && v->active && v->stopCountdown == 0 && Audio_VoiceSource(v) != 0) Audio_StopSound(v->voiceId);
  }
  e->active = 0;
}

bool Audio_EmitterExists(int32_t id) {
  CAudioEmitter* e = emitterOf(id);
  return e != nullptr && e->active;
}

// Only stored here: playing voices get the position in the next Audio_UpdateEmitters, new ones in
// Audio_PlaySound. Velocity goes the same way.
void Audio_SetEmitterPosition(int32_t id, float x, float y, float z) {
  CAudioEmitter* e = emitterOf(id);
  if (e != nullptr && finite(x, y, z)) store3(e->position, x, y, z);
}

void Audio_SetEmitterVelocity(int32_t id, float vx, float vy, float vz) {
  CAudioEmitter* e = emitterOf(id);
  if (e != nullptr && finite(vx, vy, vz)) store3(e->velocity, vx, vy, vz);
}

void Audio_GetEmitterPosition(int32_t id, float out[3]) {
  CAudioEmitter* e = emitterOf(id);
  copy3(out, e != nullptr ? e->position : nullptr);
}

void Audio_GetEmitterVelocity(int32_t id, float out[3]) {
  CAudioEmitter* e = emitterOf(id);
  copy3(out, e != nullptr ? e->velocity : nullptr);
}

void Audio_SetEmitterFalloff(int32_t id, float reference, float max, float factor) {
  CAudioEmitter* e = emitterOf(id);
  if (e == nullptr || !finite(reference, max, factor)) return;
  e->falloffReference = reference;
  e->falloffMax = max;
  e->falloffFactor = factor;
  // Playing voices are updated at once, because the per-frame pass sends position and velocity but
  // no falloff.
  for (SAudioVoice* v : e->voices) {
    if (v == nullptr || !Audio_VoiceIsPlaying(v)) continue;
    ALuint source = Audio_VoiceSource(v);
    alSourcef(source, AL_MAX_DISTANCE, max);
    alSourcef(source, AL_REFERENCE_DISTANCE, reference);
    alSourcef(source, AL_ROLLOFF_FACTOR, factor);
    logEngineErrorLine("Error updating emitter\n");
  }
}

// Stored for Audio_PlaySound to multiply in; a negative or non-finite gain is ignored.
void Audio_SetEmitterGain(int32_t id, float gain) {
  CAudioEmitter* e = emitterOf(id);
  if (e != nullptr && finite(gain) && gain >= 0) e->gain = gain;
}

float Audio_GetEmitterGain(int32_t id) {
  CAudioEmitter* e = emitterOf(id);
  return e != nullptr ? e->gain : 0.0f;
}

void Audio_SetEmitterPitch(int32_t id, float pitch) {
  CAudioEmitter* e = emitterOf(id);
  if (e == nullptr || !finite(pitch) || pitch < 0) return;
  e->pitch = pitch;
  for (SAudioVoice* v : e->voices) {
    if (v == nullptr || !v->active || v->stopCountdown != 0 || Audio_VoiceSource(v) == 0) continue;
    // The sound's own pitch is multiplied in, not replaced: 1.5 on an emitter at 2 plays at 3.
    if (CAudioSound* s = Audio_GetSound(v->soundId)) alSourcef(Audio_VoiceSource(v), AL_PITCH, s->pitch * pitch);
  }
}

// An unknown emitter reads as 1, the neutral pitch, whereas the gain getter answers 0.
float Audio_GetEmitterPitch(int32_t id) {
  CAudioEmitter* e = emitterOf(id);
  return e != nullptr ? e->pitch : 1.0f;
}

// attachVoice copies the mask into each voice, so this call itself leaves voices already attached
// as they are.
void Audio_SetEmitterListenerMask(int32_t id, int32_t mask) {
  if (CAudioEmitter* e = emitterOf(id)) e->listenerMask = mask;
}

int32_t Audio_GetEmitterListenerMask(int32_t id) {
  CAudioEmitter* e = emitterOf(id);
  return e != nullptr ? e->listenerMask : 1;
}

// Emitter and sound are both checked before a voice is taken, so a refused play does not use one
// up. Returns the new voice's id, -1 without audio, a usable emitter or a free voice, or the
// result Audio_CheckPlayable sets when it refuses.
int32_t Audio_PlaySound(int32_t emitterId, int32_t soundId, int32_t loop, float priority) {
  if (!Audio_Active()) return -1;
  logEngineError("Error prior to playing sample 2 %d\n");
  if (emitterId < 0 || size_t(emitterId) >= g_AudioEmitters.size()) return -1;
  CAudioEmitter* e = g_AudioEmitters[size_t(emitterId)];
  if (e == nullptr || !e->active) {
    g_OutputConsole->Output("Audio_PlaySound Attempting to play sound on inactive emitter %d\n", emitterId);
    return -1;
  }
  int32_t result = 0;
  if (!Audio_CheckPlayable(soundId, 0, &result)) return result;
  CAudioSound* s = Audio_GetSound(soundId);
  SAudioVoice* v = Audio_TakeVoice(soundId, priority, loop > 0);
  if (v == nullptr) return -1;
  attachVoice(e, v);
  logEngineError("Error prior to playing sample %d\n");
  ALuint source = Audio_VoiceSource(v);
  // Zero makes the position below a place in the world, not an offset from the listener.
  alSourcei(source, AL_SOURCE_RELATIVE, 0);
  // Everything is set before Audio_StartVoice, so the sound does not begin with values left on the
  // source by an earlier use. Gains multiply: 0.5 on an emitter at 0.5 plays at 0.25.
  alSourcef(source, AL_MAX_DISTANCE, e->falloffMax);
  alSourcef(source, AL_GAIN, s->gain * e->gain);
  alSourcef(source, AL_PITCH, s->pitch * e->pitch);
  alSourcef(source, AL_REFERENCE_DISTANCE, e->falloffReference);
  alSourcef(source, AL_ROLLOFF_FACTOR, e->falloffFactor);
  alSource3f(source, AL_POSITION, e->position[0], e->position[1], e->position[2]);
  alSource3f(source, AL_VELOCITY, e->velocity[0], e->velocity[1], e->velocity[2]);
  Audio_StartVoice(s, v);
  logEngineError("Error playing sample %d\n");
  return v->voiceId;
}

// Drops finished voices and moves the remaining ones to where their emitter now is. Inactive
// emitters are skipped.
void Audio_UpdateEmitters() {
  if (!Audio_Active()) return;
  for (CAudioEmitter* e : g_AudioEmitters) {
    if (e == nullptr || !e->active) continue;
    // Releasing a voice nulls its slot and never shortens the list.
    for (size_t i = 0; i < e->voices.size(); ++i) {
      SAudioVoice* v = e->voices[i];
      if (v == nullptr) continue;
      if (v->emitter != e) {  // taken by another emitter: not ours to release
        e->voices[i] = nullptr;
        continue;
      }
      if (!countsAsPlaying(v)) {
        // Released properly, not just unlinked: the source lets go of its
        // buffer, which could not be deleted while a voice held it.
        Audio_ReleaseVoice(v);
        e->voices[i] = nullptr;
        continue;
      }
      ALuint source = Audio_VoiceSource(v);
      alSource3f(source, AL_POSITION, e->position[0], e->position[1], e->position[2]);
      alSource3f(source, AL_VELOCITY, e->velocity[0], e->velocity[1], e->velocity[2]);
      logEngineErrorLine("Error updating emitter\n");
    }
  }
}

// A second call keeps the object and puts it back at its defaults.
void Audio_CreateListener() {
  if (s_listener == nullptr) s_listener = new CAudioListener();
  *s_listener = CAudioListener{};
}

// Sends the stored listener to the engine. The error is checked after each call, so the message
// names the value that failed.
void Audio_UpdateListener() {
  if (s_listener == nullptr || alcGetCurrentContext() == nullptr) return;
  const CAudioListener& l = *s_listener;
  alListener3f(AL_POSITION, l.position[0], l.position[1], l.position[2]);
  logEngineError("Error setting listener position %d\n");
  alListener3f(AL_VELOCITY, l.velocity[0], l.velocity[1], l.velocity[2]);
  logEngineError("Error setting listener velocity %d\n");
  // AL_ORIENTATION takes six floats in one array, the looking direction first and then up.
  const ALfloat orientation[6] = {l.at[0], l.at[1], l.at[2], l.up[0], l.up[1], l.up[2]};
  alListenerfv(AL_ORIENTATION, orientation);
  logEngineError("Error setting listener orientation %d\n");
}

void Audio_SetListenerPosition(int32_t index, float x, float y, float z) {
  CAudioListener* l = listenerOf(index);
  if (l != nullptr && finite(x, y, z)) store3(l->position, x, y, z);
}

void Audio_SetListenerVelocity(int32_t index, float vx, float vy, float vz) {
  CAudioListener* l = listenerOf(index);
  if (l != nullptr && finite(vx, vy, vz)) store3(l->velocity, vx, vy, vz);
}

void Audio_SetListenerOrientation(int32_t index, float atX, float atY, float atZ, float upX, float upY, float upZ) {
  CAudioListener* l = listenerOf(index);
  // Both vectors are checked before either is stored, so a bad number cannot leave a new direction
  // with an old up.
  if (l == nullptr || !finite(atX, atY, atZ) || !finite(upX, upY, upZ)) return;
  store3(l->at, atX, atY, atZ);
  store3(l->up, upX, upY, upZ);
}

// Goes to the engine at once, since Audio_UpdateListener does not send the gain. A negative gain
// is taken as 0.
void Audio_SetMasterGain(int32_t index, float gain) {
  CAudioListener* l = listenerOf(index);
  if (l == nullptr || !finite(gain)) return;
  l->gain = gain < 0 ? 0.0f : gain;
  alListenerf(AL_GAIN, l->gain);
}

float Audio_GetMasterGain(int32_t index) {
  CAudioListener* l = listenerOf(index);
  return l != nullptr ? l->gain : 0.0f;
}

int32_t Audio_GetListenerData(int32_t index) {
  CAudioListener* l = listenerOf(index);
  if (l == nullptr) return -1;
  // Each entry is a key, a number and a text, with a null text marking a number. The leading 12
  // must match the entries listed, as a variadic call cannot count them.
  return DsMap_CreateFromPairs(12, "x", double(l->position[0]), kNoText, "y", double(l->position[1]), kNoText, "z",
                               double(l->position[2]), kNoText, "vx", double(l->velocity[0]), kNoText, "vy",
                               double(l->velocity[1]), kNoText, "vz", double(l->velocity[2]), kNoText, "lookat_x",
                               double(l->at[0]), kNoText, "lookat_y", double(l->at[1]), kNoText, "lookat_z",
                               double(l->at[2]), kNoText, "up_x", double(l->up[0]), kNoText, "up_y", double(l->up[1]),
                               kNoText, "up_z", double(l->up[2]), kNoText);
}

// Fixed values, so index 0 is answered even before a listener has been created.
int32_t Audio_GetListenerInfo(int32_t index) {
  if (index != 0) return -1;
  return DsMap_CreateFromPairs(3, "name", 0.0, "default", "mask", 1.0, kNoText, "index", 0.0, kNoText);
}

int32_t Audio_GetListenerCount() { return 1; }

void Audio_SetFalloffModel(int32_t model) {
  if (Audio_IsDisabled()) return;
  // The game's model number is the index here, so the order matters: 3 selects AL_LINEAR_DISTANCE.
  // The range test below must follow the table's size.
  static const ALenum kModels[] = {AL_NONE,
                                   AL_INVERSE_DISTANCE,
                                   AL_INVERSE_DISTANCE_CLAMPED,
                                   AL_LINEAR_DISTANCE,
                                   AL_LINEAR_DISTANCE_CLAMPED,
                                   AL_EXPONENT_DISTANCE,
                                   AL_EXPONENT_DISTANCE_CLAMPED};
  if (model < 0 || model > 6) {
    g_OutputConsole->Output("Attempting to set audio falloff to unknown model\n");
    return;
  }
  alDistanceModel(kModels[model]);
}

// Code that goes through g_AudioHooks reaches the listener and emitter passes once this has run.
void Audio_InstallEmitterHooks() {
  g_AudioHooks.createListener = Audio_CreateListener;
  g_AudioHooks.updateListener = Audio_UpdateListener;
  g_AudioHooks.updateEmitters = Audio_UpdateEmitters;
}
