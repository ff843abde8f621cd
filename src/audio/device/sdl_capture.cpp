// Capture devices over SDL2 audio capture: the endpoint list from SDL's
// capture device names, a device opened by name asking for float mono at
// 16000 Hz, and SDL's capture callback converting each packet into the ring.
#include "audio/device/sdl_capture.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/console.h"
#include "base/ring_buffer.h"

namespace {

constexpr int kTargetRate = 16000;
constexpr int kStepOne = 16384;  // input positions count in 1/16384 of a frame

char s_names[kCaptureListBytes] = {};

int16_t toSample(float value) {
  // A float sample beyond full scale would wrap to the other sign, and one
  // past the int range (or NaN) cannot be converted at all: clamp first.
  if (!(value > -32768.0f)) return value < 0.0f ? int16_t(-32768) : int16_t(0);
  if (value > 32767.0f) return int16_t(32767);
  return int16_t(value);
}

void captureCallback(void* userdata, Uint8* stream, int length) {
  auto* device = static_cast<ALCdevice_capture_sdl*>(userdata);
  int frameBytes = device->bitsPerSample / 8 * device->channelCount;
  if (frameBytes > 0) device->DeliverPacket(stream, length / frameBytes, false);
}

struct SdlCaptureDevice : ALCdevice_capture_sdl {
  std::string name;
};

ALCdevice* makeSdlDevice(const char* name, int) {
  auto* device = new SdlCaptureDevice();
  device->name = name;
  device->endpoint = device->name.c_str();
  if (device->CaptureOpen(kTargetRate, 32000)) return device;
  delete device;
  return nullptr;
}

const char* sdlName(int index) { return SDL_GetAudioDeviceName(index, 1); }

const char* sdlNames() {
  s_names[0] = 0;
  s_names[1] = 0;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    g_OutputConsole->Output("SDL audio capture unavailable: %s\n", SDL_GetError());
    return s_names;
  }
  CaptureNames_Pack(s_names, SDL_GetNumAudioDevices(1), &sdlName);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return s_names;
}

ALCdevice* sdlOpen(const char* name) { return CaptureNames_Open(s_names, name, &makeSdlDevice); }

const ALCcaptureBackend kSdlBackend{&sdlOpen, &sdlNames};

}  // namespace

ALCdevice_capture_sdl::~ALCdevice_capture_sdl() {
  CaptureClose();
  delete ring;
}

void ALCdevice_capture_sdl::MakeRing(int bufferSamples) {
  delete ring;
  ring = new RingBuffer(uint32_t(2 * bufferSamples));
}

bool ALCdevice_capture_sdl::CaptureOpen(int frequency, int bufferSamples) {
  if (endpoint == nullptr) return false;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    g_OutputConsole->Output("SDL audio capture unavailable: %s\n", SDL_GetError());
    return false;
  }
  subsystemUp = true;
  SDL_AudioSpec want{};
  want.freq = frequency;
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = 1024;
  want.callback = &captureCallback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // SDL converts the sample type and the channels; only the rate may differ.
  sdlDevice = SDL_OpenAudioDevice(endpoint, 1, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (sdlDevice == 0) {
    g_OutputConsole->Output("SDL_OpenAudioDevice failed for capture device %s: %s\n", endpoint, SDL_GetError());
    CaptureClose();
    return false;
  }
  captureRate = have.freq;
  channelCount = 1;
  bitsPerSample = 32;
  MakeRing(bufferSamples);
  SDL_PauseAudioDevice(sdlDevice, 0);
  return true;
}

void ALCdevice_capture_sdl::CaptureClose() {
  if (sdlDevice != 0) SDL_CloseAudioDevice(sdlDevice);  // waits for a running callback
  sdlDevice = 0;
  if (subsystemUp) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  subsystemUp = false;
}

void ALCdevice_capture_sdl::CaptureRead(void* destination, int samples) {
  if (ring != nullptr && samples > 0) ring->Read(destination, uint32_t(samples) * 2);
}

int ALCdevice_capture_sdl::CaptureAvailable() { return ring != nullptr ? int(ring->UsedSpace() / 2) : 0; }

void ALCdevice_capture_sdl::DeliverPacket(const void* data, int frames, bool silent) {
  bool handled = (channelCount == 1 && (bitsPerSample == 16 || bitsPerSample == 32)) ||
                 (channelCount == 2 && bitsPerSample == 32);
  if (!handled) {
    g_OutputConsole->Output("Unhandled input format : %d channels, %d bits per sample\n", channelCount,
                            bitsPerSample);
    return;
  }
  if (ring == nullptr || frames <= 0 || captureRate <= 0) return;
  int frameBytes = bitsPerSample / 8 * channelCount;
  int pieceFrames = kCapturePacketBytes / frameBytes;
  int64_t step = std::max<int64_t>(1, int64_t(double(captureRate) / kTargetRate * kStepOne));
  bool quiet = silent || capturing.load(std::memory_order_relaxed) == 0;
  int made = 0;
  auto flush = [&] {
    // Whole samples only: a ring with an odd byte free must not take half of one.
    uint32_t bytes = std::min<uint32_t>(uint32_t(made) * 2, ring->FreeSpace() & ~1u);
    ring->Write(output, bytes);
    made = 0;
  };
  // The packet goes through the packet area in pieces; the input position
  // runs on across the pieces, so the result is that of the whole packet.
  int64_t position = 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (int first = 0; first < frames; first += pieceFrames) {
    int count = std::min(pieceFrames, frames - first);
    if (quiet)
      std::memset(packet, 0, size_t(count) * frameBytes);
    else
      std::memcpy(packet, bytes + size_t(first) * frameBytes, size_t(count) * frameBytes);
    const auto* floats = reinterpret_cast<const float*>(packet);
    const auto* shorts = reinterpret_cast<const int16_t*>(packet);
    int64_t end = int64_t(first + count) * kStepOne;
    for (; position < end; position += step) {
      int frame = int(position / kStepOne) - first;
      if (bitsPerSample == 16)
        output[made] = shorts[frame];
      else if (channelCount == 1)
        output[made] = toSample(floats[frame] * 32767.0f);
      else
        output[made] = toSample((floats[2 * frame] * 32767.0f + floats[2 * frame + 1] * 32767.0f) * 0.5f);
      if (++made == kCaptureOutputSamples) flush();
    }
  }
  flush();
}

void CaptureNames_Pack(char (&list)[kCaptureListBytes], int count, const char* (*nameAt)(int index)) {
  size_t used = 0;
  for (int i = 0; i < count; ++i) {
    const char* name = nameAt(i);
    if (name == nullptr) continue;
    size_t length = std::strlen(name) + 1;
    // The list's closing empty name needs its byte as well.
    if (used + length + 1 > sizeof(list)) {
      g_OutputConsole->Output("out of space for device string %d\n", i);
      break;
    }
    std::memcpy(list + used, name, length);
    used += length;
  }
  list[used] = 0;
}

ALCdevice* CaptureNames_Open(const char* list, const char* name, ALCdevice* (*make)(const char* name, int index)) {
  if (name == nullptr) name = "";
  int index = 0;
  for (const char* entry = list; *entry != 0; entry += std::strlen(entry) + 1, ++index) {
    if (std::strcmp(entry, name) == 0) return make(entry, index);
  }
  g_OutputConsole->Output("could not find device %s\n", name);
  return nullptr;
}

const ALCcaptureBackend* SDLCapture_Backend() { return &kSdlBackend; }
