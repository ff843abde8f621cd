// The output device over SDL2 audio. It asks for 32-bit float stereo at
// 48 kHz and takes the format SDL offers when the mixer can write it; the mix
// runs in SDL's callback, which never allocates (the engine's mix buffer is
// reserved when the device opens). When the callbacks stop (the device was
// lost or stalls), a watch thread keeps the sources' timing on the clock, as
// the silent device would, so that voices still end.
#include "audio/device/sdl_device.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "audio/device/al_device.h"
#include "base/console.h"
#include "base/mem_alloc.h"

namespace {

// Callbacks silent for this long count as a lost device.
constexpr int64_t kLostAfterUs = 500000;

struct ALCdevice_sdl : ALCdevice_struct {
  ~ALCdevice_sdl() override;
  bool Open(const char* name) override;
  void Close() override;
  void Start() override;
  void StartThread() override;

  SDL_AudioDeviceID deviceId = 0;
  bool subsystemUp = false;
  int frameBytes = 0;
  int blockFrames = 0;  // frames per callback
  uint8_t silence = 0;
  std::mutex mixLock;   // one of the callback and the watch thread mixes at a time
  std::atomic<int64_t> lastCallbackUs{0};
  bool lost = false;      // under mixLock: the clock drives the mix
  int64_t clockStart = 0; // under mixLock: time of the first frame not yet mixed on the clock
};

void SDLCALL audioCallback(void* userData, Uint8* stream, int len) {
  auto* device = static_cast<ALCdevice_sdl*>(userData);
  std::memset(stream, device->silence, size_t(len));
  const int frames = len / device->frameBytes;
  std::lock_guard<std::mutex> guard(device->mixLock);
  device->lastCallbackUs.store(ALu_Now());
  device->lost = false;  // callbacks are back: the device drives the mix again
  ALu_Mix(device, stream, frames);
  ALu_AdvanceSources(device, frames);
}

void watchThread(ALCdevice* base) {
  auto* device = static_cast<ALCdevice_sdl*>(base);
  const int64_t frequency = device->frequency;
  const int frames = device->blockFrames;
  while (!DeviceThread_WaitForStop(device, 10)) {
    std::lock_guard<std::mutex> guard(device->mixLock);
    const int64_t now = ALu_Now();
    if (!device->lost) {
      const int64_t last = device->lastCallbackUs.load();
      if (now - last <= kLostAfterUs) continue;
      device->lost = true;
      device->clockStart = last;
    }
    int64_t due = (now - device->clockStart) * frequency / 1000000;
    while (due >= frames) {
      ALu_Mix(device, device->mixBuffer, frames);
      ALu_AdvanceSources(device, frames);
      due -= frames;
      device->clockStart += int64_t(uint64_t(frames) * 1000000u / uint64_t(frequency));
    }
  }
}

bool mixerCanWrite(ALenum format, const SDL_AudioSpec& have) {
  const int bytes = ALu_FormatSampleBytes(format);
  const int channels = ALu_FormatChannels(format);
  const bool hasMixer = channels == 1 || channels == 2 || channels == 4 || channels == 6 || channels == 8;
  return hasMixer && channels == have.channels && bytes * 8 == int(SDL_AUDIO_BITSIZE(have.format)) &&
         (have.format == AUDIO_F32SYS || have.format == AUDIO_S16SYS || have.format == AUDIO_U8);
}

ALCdevice_sdl::~ALCdevice_sdl() {
  DeviceThread_Join(this);
  if (deviceId != 0) SDL_CloseAudioDevice(deviceId);  // waits for a running callback
  if (subsystemUp) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool ALCdevice_sdl::Open(const char*) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    g_OutputConsole->Output("SDL audio unavailable: %s; the game goes on without sound\n", SDL_GetError());
    return false;
  }
  subsystemUp = true;
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 512;
  want.callback = &audioCallback;
  want.userdata = this;
  SDL_AudioSpec have{};
  deviceId = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_ANY_CHANGE);
  ALenum mapped = deviceId != 0 ? SDLAudio_FormatToAL(have.format, have.channels) : 0;
  if (deviceId != 0 && !mixerCanWrite(mapped, have)) {
    // A sample type or layout the mixer has no writer for: let SDL convert
    // from float stereo instead of writing the wrong bytes.
    SDL_CloseAudioDevice(deviceId);
    deviceId = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                   SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    mapped = AL_FORMAT_STEREO_FLOAT32;
  }
  if (deviceId == 0) {
    // alcOpenDevice falls back to the silent device, which mixes and drops.
    g_OutputConsole->Output("SDL audio device did not open: %s; the game goes on without sound\n", SDL_GetError());
    return false;
  }
  format = mapped;
  frequency = have.freq;
  numUpdates = 1;
  frameBytes = ALu_FormatSampleBytes(format) * ALu_FormatChannels(format);
  blockFrames = have.samples > 0 ? have.samples : 512;
  silence = have.silence;
  ALu_ReserveMixBuffer(blockFrames, ALu_FormatChannels(format));
  mixBuffer = MemAlloc(uint32_t(blockFrames * frameBytes), __FILE__, __LINE__, true);
  return true;
}

void ALCdevice_sdl::Close() {
  if (deviceId != 0) SDL_PauseAudioDevice(deviceId, 1);
}

void ALCdevice_sdl::Start() {
  if (deviceId == 0) return;
  lastCallbackUs.store(ALu_Now());
  SDL_PauseAudioDevice(deviceId, 0);
}

void ALCdevice_sdl::StartThread() {
  if (deviceId != 0) DeviceThread_Start(this, &watchThread);
}

}  // namespace

ALCdevice* SDLAudio_CreateDevice() { return new ALCdevice_sdl(); }

uint32_t SDLAudio_DeviceId(ALCdevice* device) {
  auto* sdl = dynamic_cast<ALCdevice_sdl*>(device);
  return sdl != nullptr ? sdl->deviceId : 0;
}

ALenum SDLAudio_FormatToAL(uint16_t sdlFormat, int channels) {
  static constexpr ALenum kFloat[] = {AL_FORMAT_MONO_FLOAT32, AL_FORMAT_STEREO_FLOAT32, AL_FORMAT_QUAD32,
                                      AL_FORMAT_51CHN32,      AL_FORMAT_61CHN32,        AL_FORMAT_71CHN32};
  static constexpr ALenum kInt16[] = {AL_FORMAT_MONO16,  AL_FORMAT_STEREO16, AL_FORMAT_QUAD16,
                                      AL_FORMAT_51CHN16, AL_FORMAT_61CHN16,  AL_FORMAT_71CHN16};
  static constexpr ALenum kInt8[] = {AL_FORMAT_MONO8,  AL_FORMAT_STEREO8, AL_FORMAT_QUAD8,
                                     AL_FORMAT_51CHN8, AL_FORMAT_61CHN8,  AL_FORMAT_71CHN8};
  const ALenum* family = sdlFormat == AUDIO_F32SYS   ? kFloat
                         : sdlFormat == AUDIO_S16SYS ? kInt16
                         : sdlFormat == AUDIO_U8     ? kInt8
                                                     : nullptr;
  if (family == nullptr) return AL_FORMAT_STEREO_FLOAT32;
  switch (channels) {
    case 2: return family[1];
    case 4: return family[2];
    case 6: return family[3];
    case 7: return family[4];
    case 8: return family[5];
    default: return family[0];
  }
}
