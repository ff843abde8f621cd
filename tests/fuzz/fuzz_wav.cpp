// RIFF WAVE images as sounds and buffer sounds load them, into an engine
// buffer on the silent output device.
#include <cstdlib>

#include "audio/audio_sound.h"
#include "audio/engine/al.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_QuietConsoles();
  // No sound card: the engine falls back to its silent device.
  setenv("SDL_AUDIODRIVER", "none", 1);
  ALCdevice* device = alcOpenDevice(nullptr);
  alcMakeContextCurrent(alcCreateContext(device, nullptr));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ALuint buffer = ALuint(Audio_LoadWave(data, size));
  if (buffer != 0) alDeleteBuffers(1, &buffer);
  return 0;
}
