// A play queue against OpenAL Soft: 2,000 segments of 512 frames of one
// byte buffer, kept 4 ahead, each frame queued (audio_queue_sound), mixed
// on a threadless device, finished and reported (event 74) by the audio
// tick, against OpenAL Soft's loopback device doing alBufferData,
// alSourceQueueBuffers and alSourceUnqueueBuffers on the same segments.
// Prints segments per second for both (the best of 10 runs of each) and
// their ratio (ours over theirs: above 1 is faster).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/audio_main.h"
#include "audio/audio_voice.h"
#include "audio/buffer_sound.h"
#include "audio/device/al_device.h"
#include "audio/engine/al.h"
#include "bench_noise.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "data/ds_ids.h"
#include "openal_queue_peer.h"

namespace {

constexpr int kSegments = 2000;
constexpr int kFrames = 512;
constexpr int kAhead = 4;
constexpr int kRate = 48000;
constexpr int kRuns = 10;  // the best run of each side counts

int s_events = 0;

// Noise repeated to fill every segment.
std::vector<int16_t> Samples() {
  std::vector<int16_t> d(size_t(kSegments) * kFrames);
  for (size_t i = 0; i < d.size(); ++i) d[i] = Noise()[i % Noise().size()];
  return d;
}

ALCdevice* FloatDevice() {
  auto* d = new ALCdevice_struct();
  d->format = AL_FORMAT_STEREO_FLOAT32;
  d->frequency = kRate;
  return d;
}

double RunFrontEnd(const std::vector<int16_t>& samples, int* played) {
  ALc_SetOutputDeviceFactory(&FloatDevice);
  Audio_SetNewSystem(true);
  Audio_InstallBufferSoundHooks();
  // The events' maps go as soon as they are counted.
  g_AudioServices.postMapBufferEvent = [](int32_t map, int32_t, int32_t subtype) {
    if (subtype == 74) ++s_events;
    DsMap_Destroy(map);
  };
  Sound_Start();
  int32_t bufferId = Buffer_Create(int32_t(samples.size() * 2), buffer_fixed, 1);
  std::memcpy(Buffer_Get(bufferId)->m_pData, samples.data(), samples.size() * 2);
  ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
  std::vector<float> out(size_t(kFrames) * 2);
  double best = 0;
  for (int run = 0; run < kRuns; ++run) {
    s_events = 0;
    int32_t queue = Audio_CreatePlayQueue(buffer_s16, kRate, 0);
    auto start = std::chrono::steady_clock::now();
    int queued = 0;
    auto queueNext = [&] {
      Audio_QueueSound(queue, bufferId, queued * kFrames * 2, kFrames * 2);
      ++queued;
    };
    for (int i = 0; i < kAhead; ++i) queueNext();
    Audio_PlaySoundSimple(queue, 1, 0);
    int ticks = 0;
    while (s_events < kSegments && ticks < 4 * kSegments) {
      ALu_Mix(device, out.data(), kFrames);
      ALu_AdvanceSources(device, kFrames);
      int before = s_events;
      Audio_Tick();
      for (int n = before; n < s_events && queued < kSegments; ++n) queueNext();
      ++ticks;
    }
    double rate = kSegments / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rate > best) best = rate;
    *played = s_events;
    Audio_FreePlayQueue(queue);
  }
  Sound_Quit();
  Buffer_Delete(bufferId);
  ALc_SetOutputDeviceFactory(nullptr);
  return best;
}

}  // namespace

int main() {
  std::vector<int16_t> samples = Samples();
  int oursPlayed = 0, peerPlayed = 0;
  double ours = RunFrontEnd(samples, &oursPlayed);
  double peer = 0;
  for (int run = 0; run < kRuns; ++run) {
    double rate = PeerQueue_Run(samples.data(), kSegments, kFrames, kRate, kAhead, &peerPlayed);
    if (rate > peer) peer = rate;
  }
  std::printf("%d segments of %d frames, %d queued ahead\n", kSegments, kFrames, kAhead);
  std::printf("front end:   %10.0f segments/s (%d reported)\n", ours, oursPlayed);
  if (peer <= 0) {
    std::printf("OpenAL Soft: no loopback device\n");
    return 1;
  }
  std::printf("OpenAL Soft: %10.0f segments/s (%d played)\n", peer, peerPlayed);
  std::printf("ratio:       %10.2f\n", ours / peer);
  return oursPlayed == kSegments && peerPlayed == kSegments ? 0 : 1;
}
