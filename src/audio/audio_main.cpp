// Start-up, the per-frame audio step and shutdown of the sound front end.
#include "audio/audio_main.h"

#include <cmath>

#include "audio/audio_emitter.h"
#include "audio/audio_group.h"
#include "audio/audio_sound.h"
#include "audio/audio_voice.h"
#include "audio/engine/al.h"
#include "base/console.h"
#include "base/timing.h"

// Opens the audio engine, advances fades and soft stops once a frame, and takes everything down in
// a fixed order. Sound_Start opens the device and then calls Audio_Init; Sound_Tick runs the
// legacy step and then Audio_Tick; Sound_Quit frees sounds and sources before it closes the
// engine, as deleting them needs a current context. The two flags steer all of this and have to be
// set before Sound_Start.
AudioServices g_AudioServices{};
AudioOggHooks g_AudioOggHooks{};
AudioHooks g_AudioHooks{};

namespace {

bool s_disabled = false;
bool s_newSystem = false;
bool s_engineStarted = false;
ALCcontext* s_context = nullptr;

// What the legacy system calls the sound hardware: started for both systems.
struct SoundHardware {
  bool initialised = false;
  float masterVolume = 1.0f;
};
SoundHardware s_hardware;

float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

void fadeSounds(std::vector<CAudioSound*>& table) {
  for (CAudioSound* s : table) {
    if (s == nullptr || s->fadeFrames <= 0) continue;
    // One step a frame: a fade from 1 to 0 over 4 frames has a delta of -0.25 and passes 0.75,
    // 0.5, 0.25 and 0. The clamp keeps rounding from leaving the range.
    s->gain = clamp01(s->gain + s->gainDelta);
    --s->fadeFrames;
  }
}

void tickVoices() {
  for (SAudioVoice* v : g_AudioVoices) {
    if (!v->active) continue;
    if (v->stopCountdown != 0) {
      // Soft stop: silent since the stop, released on the frame the count reaches 3.
      ++v->stopCountdown;
      if (v->stopCountdown > 3) v->stopCountdown = 0;
      if (v->stopCountdown == 3) Audio_StopVoice(v, true);
      // Skips the gain update below, which would make a voice that is being stopped audible again.
      continue;
    }
    if (v->fadeFrames > 0) {
      v->gain = clamp01(v->gain + v->gainDelta);
      --v->fadeFrames;
    }
    if (ALuint source = Audio_VoiceSource(v)) {
      CAudioSound* s = Audio_GetSound(v->soundId);
      float soundGain = s != nullptr && !s_disabled ? s->gain : 1.0f;
      float emitterGain = v->emitter != nullptr ? v->emitter->gain : 1.0f;
      // The three gains multiply: 0.5 for the voice, 0.8 for the sound and 0.5 for the emitter
      // give 0.2. A missing sound or emitter counts as 1.
      alSourcef(source, AL_GAIN, v->gain * soundGain * emitterGain);
    }
  }
}

}  // namespace

void Audio_SetDisabled(bool disabled) { s_disabled = disabled; }
bool Audio_IsDisabled() { return s_disabled; }
void Audio_SetNewSystem(bool on) { s_newSystem = on; }
int32_t Audio_IsNewSystem() { return s_newSystem ? 1 : 0; }
bool Audio_Active() { return !s_disabled && s_newSystem; }
bool Audio_EngineStarted() { return s_engineStarted; }
float SoundHardware_GetMasterVolume() { return s_hardware.masterVolume; }
void SoundHardware_SetMasterVolume(float volume) { s_hardware.masterVolume = volume; }

void Audio_CheckError(const char* label) {
  ALenum error = alGetError();
  if (error == AL_NO_ERROR) return;
  if (label != nullptr) {
    g_OutputConsole->Output("OpenAL error: %d (%s)\n", int(error), label);
  } else {
    g_OutputConsole->Output("OpenAL error: %d\n", int(error));
  }
}

int32_t Audio_FramesForMs(int32_t milliseconds) {
  double rate = 0;
  if (g_AudioServices.layerFormat != nullptr && g_AudioServices.layerFormat()) {
    rate = g_AudioServices.gameTimerFps != nullptr ? g_AudioServices.gameTimerFps() : 0;
  } else if (g_AudioServices.roomSpeed != nullptr) {
    rate = g_AudioServices.roomSpeed();
  }
  // Written as a negated test so that NaN also falls back to 30, as do zero, negative and infinite
  // rates.
  if (!(rate > 0) || !std::isfinite(rate)) rate = 30;
  // Whole milliseconds a frame, then whole frames: at 60 frames a second a frame counts as 16 ms,
  // so 500 ms gives 31 frames. Above 1000 a second the floor would be 0, so 1 is used to keep the
  // division valid.
  double perFrame = std::floor(1000.0 / rate);
  int32_t msPerFrame = perFrame >= 1 ? int32_t(perFrame) : 1;
  int32_t frames = milliseconds / msPerFrame;
  return frames >= 1 ? frames : 1;
}

bool Audio_StartEngine() {
  if (s_engineStarted) return false;
  ALCdevice* device = alcOpenDevice(nullptr);
  if (device == nullptr) return false;
  ALCcontext* context = alcCreateContext(device, nullptr);
  if (context != nullptr && alcMakeContextCurrent(context)) {
    s_context = context;
    s_engineStarted = true;
    return true;
  }
  // A failed start gives back whatever it opened, so it can be tried again.
  if (context != nullptr) alcDestroyContext(context);
  alcCloseDevice(device);
  return false;
}

bool Audio_StopEngine() {
  if (!s_engineStarted || !alcMakeContextCurrent(nullptr)) return false;
  // The device is read from the context, so this has to happen before the context is destroyed.
  ALCdevice* device = alcGetContextsDevice(s_context);
  alcDestroyContext(s_context);
  s_context = nullptr;
  if (device == nullptr || alcDeviceInUse(device) || !alcCloseDevice(device)) return false;
  s_engineStarted = false;
  return true;
}

void Sound_Start() {
  s_hardware = SoundHardware{};
  if (!s_disabled) {
    s_hardware.initialised = true;
    Audio_StartEngine();
    // Reading the error also clears it, so the check in Audio_Init does not report it a second
    // time.
    ALenum error = alGetError();
    if (error != AL_NO_ERROR) g_OutputConsole->Output("AL Error : %08x(%d)\n", unsigned(error), int(error));
  }
  if (g_AudioHooks.legacyClearWaves != nullptr) g_AudioHooks.legacyClearWaves();
  // Called with audio disabled too, because that is where the new-system flag gets cleared.
  Audio_Init();
}

void Audio_Init() {
  if (s_disabled) {
    // Audio_Tick and Audio_Shutdown test only this flag, so clearing it turns them off as well.
    s_newSystem = false;
    return;
  }
  if (!s_newSystem) return;
  if (g_AudioHooks.createListener != nullptr) g_AudioHooks.createListener();
  Audio_CreateSources(128);
  alDistanceModel(AL_INVERSE_DISTANCE);
  alListener3f(AL_POSITION, 0, 0, 0);
  // The first three values are the facing direction, +z, and the last three are up, +y.
  const ALfloat orientation[6] = {0, 0, 1, 0, 1, 0};
  alListenerfv(AL_ORIENTATION, orientation);
  Audio_CheckError("Audio_Init");
}

void Sound_Tick() {
  if (s_disabled) return;
  // Read once, so that the push and the pop stay paired even if the profiler is switched during
  // the tick.
  bool profiling = g_AudioServices.profilerOn != nullptr && g_AudioServices.profilerOn();
  if (profiling && g_AudioServices.profilerPush != nullptr) g_AudioServices.profilerPush(6, 17);
  if (g_AudioHooks.legacyTick != nullptr) g_AudioHooks.legacyTick();
  Audio_Tick();
  if (profiling && g_AudioServices.profilerPop != nullptr) g_AudioServices.profilerPop();
}

void Audio_Tick() {
  if (!s_newSystem) return;
  // A zero mix time means none is recorded yet; it is seeded with the current time.
  if (ALu_GetLastMixTime() == 0) ALu_SetLastMixTime(Timing_Now());
  ALu_SetPlayTimeStamp(Timing_Now());
  if (g_AudioHooks.groupTick != nullptr) g_AudioHooks.groupTick();
  if (g_AudioHooks.updateListener != nullptr) g_AudioHooks.updateListener();
  Audio_CheckError("Audio_Tick Start");
  if (g_AudioOggHooks.tick != nullptr) g_AudioOggHooks.tick(&g_AudioVoices);
  // Streams are not faded.
  fadeSounds(g_AudioAssets);
  fadeSounds(g_AudioBufferSounds);
  fadeSounds(g_AudioQueues);
  // Runs after the sound fades, so each source gets this frame's sound gain.
  tickVoices();
  if (g_AudioHooks.updateEmitters != nullptr) g_AudioHooks.updateEmitters();
  if (g_AudioHooks.recordersTick != nullptr) g_AudioHooks.recordersTick();
  if (g_AudioHooks.queuesTick != nullptr) g_AudioHooks.queuesTick();
  Audio_CheckError("Audio_Tick End");
}

void Audio_GameEnd() { Audio_StopAll(true); }

void Audio_Shutdown() {
  if (!s_newSystem) return;
  // Raised for the whole teardown and lowered at the end, so a later start finds it clear.
  g_AudioShuttingDown = true;
  if (g_AudioHooks.stopRecorders != nullptr) g_AudioHooks.stopRecorders();
  // Stops every voice at once, shuts the streamer down, empties the emitter
  // lists, then deletes the sources and the voice records.
  Audio_FreeSources();
  // Deleting a group's thread object joins a loader that still runs, so no
  // loader prepares a record after the tables below are gone.
  AudioGroup_Free();
  Audio_FreeEmitterTable();
  Audio_FreeSoundTables();
  // The pool settings go back to their defaults, as scripts may have changed them; 128 matches the
  // count Audio_Init asks for.
  g_AudioSourceCount = 128;
  g_AudioVoiceLimit = 127;
  g_AudioDefaultListenerMask = 1;
  g_AudioShuttingDown = false;
}

void Sound_Quit() {
  // The initialised flag makes a second call do nothing.
  if (s_disabled || !s_hardware.initialised) return;
  Audio_Shutdown();
  Audio_StopEngine();
  if (g_AudioHooks.legacyStopMusic != nullptr) g_AudioHooks.legacyStopMusic();
  s_hardware.initialised = false;
}
