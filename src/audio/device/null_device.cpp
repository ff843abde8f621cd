// The silent device: a thread that mixes in real time and discards the mix.
#include "audio/device/al_device.h"
#include "base/mem_alloc.h"

namespace {

void silentMixThread(ALCdevice* device) {
  const int frames = device->updateSize;
  const int frameBytes = ALu_FormatSampleBytes(device->format) * ALu_FormatChannels(device->format);
  if (device->mixBuffer == nullptr) {
    device->mixBuffer = MemAlloc(uint32_t(frameBytes * frames), __FILE__, __LINE__, true);
  }
  const int64_t frequency = device->frequency;
  int64_t start = ALu_Now();
  while (!DeviceThread_StopRequested(device)) {
    int64_t due = (ALu_Now() - start) * frequency / 1000000;
    if (due < frames) {
      DeviceThread_WaitForStop(device, 1);
      continue;
    }
    while (due >= frames) {
      ALu_Mix(device, device->mixBuffer, frames);
      ALu_AdvanceSources(device, frames);
      due -= frames;
      // Whole microseconds: the start creeps by the rounding of each block.
      start += int64_t(uint64_t(frames) * 1000000u / uint64_t(frequency));
    }
  }
}

}  // namespace

ALCdevice_null::~ALCdevice_null() { DeviceThread_Join(this); }

void ALCdevice_null::StartThread() { DeviceThread_Start(this, &silentMixThread); }
