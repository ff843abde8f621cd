// Samples from a capture device through the conversion to 16 kHz mono: the
// first bytes choose the captured format (rate, channels, bits per sample)
// and whether capturing is on; the rest is one packet of frames, delivered
// whole or in two parts, and the ring is read back as a recorder reads it.
#include <cstring>
#include <vector>

#include "audio/device/sdl_capture.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_QuietConsoles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size > (1u << 18)) return 0;
  // The rates SDL devices open at, and one far past them.
  static const int kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 192000, 2147483647};
  static const int kBits[] = {16, 32, 8, 24};
  ALCdevice_capture_sdl device;
  device.captureRate = kRates[data[0] % 10];
  device.channelCount = 1 + data[1] % 3;
  device.bitsPerSample = kBits[data[2] % 4];
  device.MakeRing(256 + 64 * data[3]);
  if (data[4] & 1) device.CaptureStart();
  const bool silent = (data[4] & 2) != 0;
  const uint8_t* frames = data + 5;
  const size_t bytes = size - 5;
  // The packet is copied to aligned storage, as SDL's callback stream is.
  std::vector<float> packet((bytes + 3) / 4);
  if (bytes > 0) std::memcpy(packet.data(), frames, bytes);
  const int frameBytes = device.bitsPerSample / 8 * device.channelCount;
  const int count = int(bytes / size_t(frameBytes));
  const int first = (data[4] & 4) != 0 ? count / 2 : count;
  device.DeliverPacket(packet.data(), first, silent);
  device.DeliverPacket(reinterpret_cast<const uint8_t*>(packet.data()) + size_t(first) * size_t(frameBytes),
                       count - first, silent);
  std::vector<int16_t> out(4096);
  for (int available = device.CaptureAvailable(); available > 0; available = device.CaptureAvailable()) {
    int n = available < 4096 ? available : 4096;
    device.CaptureRead(out.data(), n);
  }
  return 0;
}
