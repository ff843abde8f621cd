/*
 * Times one source as it plays through a short queue of buffers that are refilled in turn. The
 * queue is filled first, then each pass renders a block, takes back the finished buffers and
 * refills them while segments remain. Setup and teardown are outside the measured time.
 */
#include "openal_queue_peer.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <chrono>
#include <vector>

double PeerQueue_Run(const int16_t* data, int segments, int frames, int rate, int ahead, int* played) {
  *played = 0;
  if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) return 0;
  ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                               ALC_FREQUENCY, rate, ALC_HRTF_SOFT, ALC_FALSE, 0};
  ALCcontext* context = device != nullptr ? alcCreateContext(device, attributes) : nullptr;
  if (context == nullptr) {
    if (device != nullptr) alcCloseDevice(device);
    return 0;
  }
  alcMakeContextCurrent(context);
  ALuint source = 0;
  alGenSources(1, &source);
  // A relative source at the default position sits on the listener, so distance plays no part.
  alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
  std::vector<ALuint> buffers(static_cast<size_t>(ahead));
  alGenBuffers(ahead, buffers.data());
  std::vector<float> out(size_t(frames) * 2);
  auto start = std::chrono::steady_clock::now();
  int queued = 0;
  auto queueNext = [&](ALuint buffer) {
    // The offset counts samples, the size bytes: with 512 frames, segment 3 starts at sample 1536
    // and takes 1024 bytes.
    alBufferData(buffer, AL_FORMAT_MONO16, data + size_t(queued) * size_t(frames), frames * 2, rate);
    alSourceQueueBuffers(source, 1, &buffer);
    ++queued;
  };
  // The second test covers a run with fewer segments than `ahead`.
  for (int i = 0; i < ahead && queued < segments; ++i) queueNext(buffers[size_t(i)]);
  alSourcePlay(source);
  while (*played < segments) {
    alcRenderSamplesSOFT(device, out.data(), frames);
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    for (ALint n = 0; n < processed; ++n) {
      ALuint buffer = 0;
      // The buffer must leave the queue before queueNext refills it, since alBufferData fails on a
      // buffer still in use.
      alSourceUnqueueBuffers(source, 1, &buffer);
      ++*played;
      if (queued < segments) queueNext(buffer);
    }
    // A block may finish no buffer while the source still plays, so the state decides. Without
    // this exit a stopped source would keep the loop running forever.
    if (processed == 0 && *played < segments) {
      ALint state = 0;
      alGetSourcei(source, AL_SOURCE_STATE, &state);
      if (state != AL_PLAYING) break;  // ran dry: nothing more will finish
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Deleting the source first frees the buffers still in its queue.
  alDeleteSources(1, &source);
  alDeleteBuffers(ahead, buffers.data());
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
  return segments / seconds;
}
