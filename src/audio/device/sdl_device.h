// The output device over SDL2 audio.
#pragma once
#include <cstdint>

#include "audio/engine/al.h"

// A new, unopened SDL output device.
ALCdevice* SDLAudio_CreateDevice();

// The engine format for an SDL sample format (SDL_AudioFormat) and channel
// count: float, 16-bit signed and 8-bit unsigned samples by channel count
// (other counts give the mono format); any other sample type gives stereo
// float, which the device then asks SDL to convert to.
ALenum SDLAudio_FormatToAL(uint16_t sdlFormat, int channels);

// The SDL device id of an SDL output device; 0 for any other device.
uint32_t SDLAudio_DeviceId(ALCdevice* device);
