// The mixer: one block of output from every playing source of the current
// context, then the advance of the sources by the same number of frames.
// Resampling is linear interpolation with a 14-bit fixed-point position;
// samples are summed in a float buffer and converted to the device format.
#include <cmath>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "audio/device/al_device.h"
#include "audio/engine/al_internal.h"
#include "base/console.h"
#include "base/mem_alloc.h"

namespace {

constexpr int kFractionBits = 14;
constexpr uint32_t kFractionMask = (1u << kFractionBits) - 1;
// At most 1024 source frames per output frame: keeps the fixed-point sums in
// range for any pitch and rate.
constexpr int64_t kMaxStep = int64_t(1024) << kFractionBits;
constexpr uint64_t kUnitStep = uint64_t(1) << kFractionBits;

// Engine-wide mix buffer. One device mixes at a time; the lock covers a
// device opening (which reserves it) while another one mixes.
std::mutex s_mixBufferLock;
float* s_mixBuffer = nullptr;
size_t s_mixFloats = 0;

void reserveMixBuffer(size_t floats) {
  if (floats <= s_mixFloats) return;
  MemFree(s_mixBuffer);
  s_mixBuffer = static_cast<float*>(MemAlloc(uint32_t(floats * sizeof(float)), __FILE__, __LINE__, true));
  s_mixFloats = floats;
}

inline float toFloat(uint8_t x) { return (float(x) - 128.0f) / 128.0f; }
inline float toFloat(int16_t x) { return float(x) / 32768.0f; }
inline float toFloat(float x) { return x; }

// Moves a read position that reached the end of its buffer on: around the
// loop, or into the next buffer of the source's queue. False when the source
// has nothing more to play in this block (end of the queue, or a next buffer
// whose layout differs from the one this mixer reads).
bool settle(const ALbuffer*& buffer, uint64_t& pos, const ALsource* s) {
  while (pos >= buffer->frameCount) {
    if (s->looping) {
      uint32_t loop = buffer->loopStart;
      if (buffer->frameCount <= loop) return false;
      pos = loop + (pos - loop) % (buffer->frameCount - loop);
      return true;
    }
    const ALbuffer* next = buffer->queuedOn == s ? buffer->queueNext : nullptr;
    if (next == nullptr || next->frameBytes != buffer->frameBytes || next->format != buffer->format) return false;
    pos -= buffer->frameCount;
    buffer = next;
  }
  return true;
}

// Adds one source's frames into the mix; g holds the gains by output slot.
template <int DevCh, int SrcCh>
inline void addFrame(float* out, const float* smp, const float* g) {
  if constexpr (SrcCh == 1) {
    for (int k = 0; k < DevCh; ++k) out[k] += smp[0] * g[k];
  } else {
    const float l = smp[0], r = smp[1];
    if constexpr (DevCh == 1) {
      out[0] += (l + r) * g[0];  // the sum, not the mean
    } else {
      out[0] += l * g[0];
      out[1] += r * g[1];
      if constexpr (DevCh == 4) {
        out[2] += l * g[2];
        out[3] += r * g[3];
      } else if constexpr (DevCh >= 6) {
        const float m = (l + r) / 2;
        out[2] += m * g[2];
        out[3] += m * g[3];
        out[4] += l * g[4];
        out[5] += r * g[5];
        if constexpr (DevCh == 8) {
          out[6] += l * g[6];
          out[7] += r * g[7];
        }
      }
    }
  }
}

// Reads one interpolated frame: f0 and f1 weighted by the fraction.
template <typename T, int SrcCh>
inline void readFrame(const T* f0, const T* f1, uint32_t frac, float* smp) {
  const float f = float(frac) / 16384.0f;
  for (int c = 0; c < SrcCh; ++c) smp[c] = toFloat(f0[c]) * (1.0f - f) + toFloat(f1[c]) * f;
}

// One member of the mixer family: frames output frames from the source's
// position, without changing the source. Runs of frames whose next frame
// lies inside the buffer go through a loop without end checks; the frame at
// the end of a buffer takes the slow path.
template <int DevCh, typename T, int SrcCh>
void mixSource(float* out, int frames, const ALbuffer* buffer, const ALsource* s, int64_t step) {
  uint64_t pos = s->playPosition;
  uint32_t frac = s->positionFraction;
  float g[DevCh];  // a local copy: the compiler cannot tell it from the output
  for (int k = 0; k < DevCh; ++k) g[k] = s->speakerGains[k];
  const uint64_t ustep = uint64_t(step);
  int i = 0;
  while (i < frames) {
    if (pos >= buffer->frameCount && !settle(buffer, pos, s)) return;
    const T* data = static_cast<const T*>(buffer->data);
    const uint64_t count = buffer->frameCount;
    // Frames k = 0.. of the run read pos + ((frac + k step) >> 14) and the
    // frame after it, both inside the buffer.
    int run = 0;
    if (pos + 1 < count) {
      run = frames - i;
      if (ustep > 0) {
        const uint64_t room = (((count - 1 - pos) << kFractionBits) - frac - 1) / ustep + 1;
        if (room < uint64_t(run)) run = int(room);
      }
    }
    float* o = out + size_t(i) * DevCh;
    if (ustep == kUnitStep) {
      // One source frame per output frame: the fraction stays as it is, so
      // the run reads consecutive frames with one weight, a loop the
      // compiler vectorises. Each sample takes the same operations as in
      // the stepping loop below.
      const T* f0 = data + pos * SrcCh;
      if (!std::is_same_v<T, float> && frac == 0) {
        // x * 1 + y * 0 is x for every integer sample: the frame as it is.
        for (int k = 0; k < run; ++k) {
          float smp[SrcCh];
          for (int c = 0; c < SrcCh; ++c) smp[c] = toFloat(f0[size_t(k) * SrcCh + c]);
          addFrame<DevCh, SrcCh>(o + size_t(k) * DevCh, smp, g);
        }
      } else {
        for (int k = 0; k < run; ++k) {
          float smp[SrcCh];
          readFrame<T, SrcCh>(f0 + size_t(k) * SrcCh, f0 + size_t(k + 1) * SrcCh, frac, smp);
          addFrame<DevCh, SrcCh>(o + size_t(k) * DevCh, smp, g);
        }
      }
      pos += uint64_t(run);
      o += size_t(run) * DevCh;
    } else {
      for (int k = 0; k < run; ++k, o += DevCh) {
        const T* f0 = data + pos * SrcCh;
        float smp[SrcCh];
        readFrame<T, SrcCh>(f0, f0 + SrcCh, frac, smp);
        addFrame<DevCh, SrcCh>(o, smp, g);
        const uint64_t t = uint64_t(frac) + ustep;
        pos += t >> kFractionBits;
        frac = uint32_t(t & kFractionMask);
      }
    }
    i += run;
    if (i >= frames || pos >= count) continue;
    // The last frame of the buffer: a looping source interpolates into its
    // loop start, any other holds the frame (never into the next queued buffer).
    const T* f0 = data + pos * SrcCh;
    const T* f1 = s->looping ? data + size_t(buffer->loopStart) * SrcCh : f0;
    float smp[SrcCh];
    readFrame<T, SrcCh>(f0, f1, frac, smp);
    addFrame<DevCh, SrcCh>(o, smp, g);
    const uint64_t t = uint64_t(frac) + ustep;
    pos += t >> kFractionBits;
    frac = uint32_t(t & kFractionMask);
    ++i;
  }
}

using MixerFn = void (*)(float*, int, const ALbuffer*, const ALsource*, int64_t);

template <int DevCh>
constexpr MixerFn kRow[3][2] = {
    {mixSource<DevCh, uint8_t, 1>, mixSource<DevCh, uint8_t, 2>},
    {mixSource<DevCh, int16_t, 1>, mixSource<DevCh, int16_t, 2>},
    {mixSource<DevCh, float, 1>, mixSource<DevCh, float, 2>},
};

// By device channels 1, 2, 4, 6, 8; then sample bytes 1, 2, 4; then source channels 1, 2.
const MixerFn (*mixerTable(int deviceChannels))[2] {
  switch (deviceChannels) {
    case 1: return kRow<1>;
    case 2: return kRow<2>;
    case 4: return kRow<4>;
    case 6: return kRow<6>;
    case 8: return kRow<8>;
    default: return nullptr;
  }
}

int sampleBytesIndex(int bytes) { return bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : -1; }

// NaN becomes silence; the rest is limited to the format's range.
void convertOutput(const float* mix, void* output, size_t count, int sampleBytes) {
  switch (sampleBytes) {
    case 1: {
      auto* out = static_cast<uint8_t*>(output);
      for (size_t i = 0; i < count; ++i) {
        float v = mix[i] * 128.0f;
        v = v != v ? 0.0f : v < -128.0f ? -128.0f : v > 127.0f ? 127.0f : v;
        out[i] = uint8_t(int(v) + 128);
      }
      break;
    }
    case 2: {
      auto* out = static_cast<int16_t*>(output);
      for (size_t i = 0; i < count; ++i) {
        float v = mix[i] * 32768.0f;
        v = v != v ? 0.0f : v < -32768.0f ? -32768.0f : v > 32767.0f ? 32767.0f : v;
        out[i] = int16_t(v);
      }
      break;
    }
    case 4: {
      auto* out = static_cast<float*>(output);
      for (size_t i = 0; i < count; ++i) out[i] = std::isnan(mix[i]) ? 0.0f : mix[i];
      break;
    }
    default: break;
  }
}

}  // namespace

int64_t ALu_Step(int32_t bufferFrequency, float pitch, int32_t deviceFrequency) {
  if (deviceFrequency <= 0) return 0;
  float step = float(bufferFrequency) * pitch / float(deviceFrequency) * 16384.0f;
  if (!(step > 0)) return 0;
  if (step >= float(kMaxStep)) return kMaxStep;
  return int64_t(step);
}

void ALu_ReserveMixBuffer(int frames, int channels) {
  if (frames <= 0 || channels <= 0) return;
  std::lock_guard<std::mutex> guard(s_mixBufferLock);
  reserveMixBuffer(size_t(frames) * size_t(channels));
}

void ALu_Mix(ALCdevice* device, void* output, int frames) {
  ContextLock lock;
  ALCcontext_struct* context = lock.get();
  if (context == nullptr || device == nullptr || output == nullptr || frames <= 0) return;
  const int deviceChannels = ALu_FormatChannels(device->format);
  const size_t floats = size_t(frames) * size_t(deviceChannels);
  std::lock_guard<std::mutex> mixBufferGuard(s_mixBufferLock);
  reserveMixBuffer(floats);
  if (floats > 0) std::memset(s_mixBuffer, 0, floats * sizeof(float));
  const MixerFn (*table)[2] = mixerTable(deviceChannels);
  if (table == nullptr) {
    g_OutputConsole->Output("No mixing functions for %d destination channels\n", deviceChannels);
    return;
  }
  const int64_t lastMix = ALu_GetLastMixTime();
  int playing = context->playingSources;
  for (ALsource* s = context->sourceHead; s != nullptr && playing > 0; s = s->next) {
    if (s->state != AL_PLAYING) continue;
    --playing;
    const ALbuffer* buffer = s->currentBuffer;
    if (buffer == nullptr || (s->mask & device->mask) == 0) continue;
    // A source played since the last block starts where its play time falls.
    int offset = 0;
    s->framesMixedInBlock = 0;
    if (s->playPosition == 0 && lastMix > 0) {
      int64_t delay = (s->playTimeStamp - lastMix) * device->frequency / 1000000;
      if (delay > 0 && delay < frames) {
        offset = int(delay);
        s->framesMixedInBlock = frames - offset;
      }
    }
    const int channels = ALu_FormatChannels(buffer->format);
    if (channels == 1) {
      ALu_SpatializeSource(s, context, device);
    } else {
      ALu_PanSource(s, context, device);
    }
    s->pitchFresh = true;
    const int bytes = ALu_FormatSampleBytes(buffer->format);
    const int bytesIndex = sampleBytesIndex(bytes);
    if (bytesIndex < 0) {
      g_OutputConsole->Output("no mixing function for %d source bytes\n", bytes);
      continue;
    }
    if (channels != 1 && channels != 2) {
      g_OutputConsole->Output("no mixing function for %d source channels\n", channels);
      continue;
    }
    const int64_t step = ALu_Step(buffer->frequency, s->effectivePitch, device->frequency);
    table[bytesIndex][channels - 1](s_mixBuffer + size_t(offset) * deviceChannels, frames - offset, buffer, s,
                                    step);
  }
  convertOutput(s_mixBuffer, output, floats, ALu_FormatSampleBytes(device->format));
  ALu_SetLastMixTime(ALu_Now());
}

void ALu_AdvanceSources(ALCdevice* device, int frames) {
  ContextLock lock;
  ALCcontext_struct* context = lock.get();
  if (context == nullptr || device == nullptr || frames <= 0) return;
  // Counted before the walk: sources stop on the way.
  int playing = context->playingSources;
  for (ALsource* s = context->sourceHead; s != nullptr && playing > 0; s = s->next) {
    if (s->state != AL_PLAYING) continue;
    --playing;
    if (s->currentBuffer == nullptr) continue;
    const int64_t n = s->framesMixedInBlock > 0 ? s->framesMixedInBlock : frames;
    s->framesMixedInBlock = 0;
    // The same pitch the mixer stepped with; a source the mixer passed over
    // (muted by its mask) gets it computed here.
    float pitch = s->effectivePitch;
    if (!s->pitchFresh) {
      pitch = ALu_FormatChannels(s->currentBuffer->format) == 1 ? ALu_DopplerPitch(s, context) : s->pitch;
    }
    s->pitchFresh = false;
    const ALbuffer* buffer = s->currentBuffer;
    const uint64_t total = uint64_t(n) * uint64_t(ALu_Step(buffer->frequency, pitch, device->frequency)) +
                           s->positionFraction;
    uint64_t pos = uint64_t(s->playPosition) + (total >> kFractionBits);
    s->positionFraction = uint32_t(total & kFractionMask);
    bool stopped = false;
    while (pos >= buffer->frameCount) {
      if (s->looping && buffer->frameCount > buffer->loopStart) {
        uint32_t loop = buffer->loopStart;
        pos = loop + (pos - loop) % (buffer->frameCount - loop);
        break;
      }
      if (buffer->queuedOn != s) {
        // An attached buffer ends the source and stays.
        stopped = true;
        break;
      }
      pos -= buffer->frameCount;
      s->buffersProcessed++;
      buffer = buffer->queueNext;
      s->currentBuffer = const_cast<ALbuffer*>(buffer);
      if (buffer == nullptr) {
        stopped = true;
        break;
      }
    }
    if (stopped) {
      ALu_SetSourceState(context, s, AL_STOPPED);
      s->playPosition = 0;
      s->positionFraction = 0;
    } else {
      s->playPosition = uint32_t(pos);
    }
  }
}
