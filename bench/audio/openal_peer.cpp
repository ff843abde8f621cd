/*
 * Builds a small OpenAL scene that makes sound only when asked, so a caller can time or inspect
 * its output. openScene sets up the device, context, buffer and sources; the two create functions
 * then place the sources and start them, and Peer_Render pulls blocks until Peer_Destroy takes it
 * all down. The al calls act on the current context, which openScene sets and Peer_Destroy clears,
 * so work with one scene at a time.
 */
#include "openal_peer.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <cmath>
#include <cstring>
#include <vector>

// Owns its handles. The null defaults let Peer_Destroy take down a scene that was only partly
// built.
struct PeerScene {
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  ALuint buffer = 0;
  std::vector<ALuint> sources;
};

namespace {

// The index of OpenAL Soft's linear resampler, so both mixers interpolate alike.
ALint linearResampler() {
  // Needs a current context. A result of -1 makes openScene leave the sources on their default
  // resampler.
  if (!alIsExtensionPresent("AL_SOFT_source_resampler")) return -1;
  ALint count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
  for (ALint i = 0; i < count; ++i) {
    const ALchar* name = alGetStringiSOFT(AL_RESAMPLER_NAME_SOFT, i);
    if (name != nullptr && std::strstr(name, "Linear") != nullptr) return i;
  }
  return -1;
}

// A loopback device and context with room for `sources` mono sources and
// the data in one buffer; none without the loopback device.
PeerScene* openScene(int sources, const int16_t* data, int frames, int rate) {
  if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) return nullptr;
  auto* scene = new PeerScene();
  scene->device = alcLoopbackOpenDeviceSOFT(nullptr);
  // The list is pairs ended by a 0. The format and the 48000 Hz match the engine's device in
  // bench_audio.cpp, and HRTF is turned off so that its filtering adds no work or colour. 1024
  // sources ask for 1040 mono voices.
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                               ALC_FREQUENCY, 48000, ALC_MONO_SOURCES, sources + 16, ALC_HRTF_SOFT, ALC_FALSE, 0};
  scene->context = scene->device != nullptr ? alcCreateContext(scene->device, attributes) : nullptr;
  // Also reached when the device did not open, as the context is then null too.
  if (scene->context == nullptr) {
    Peer_Destroy(scene);
    return nullptr;
  }
  // The al calls below need this context to be current.
  alcMakeContextCurrent(scene->context);
  alGenBuffers(1, &scene->buffer);
  // The size is in bytes, two per mono 16-bit frame: 44100 frames are 88200 bytes.
  alBufferData(scene->buffer, AL_FORMAT_MONO16, data, frames * 2, rate);
  scene->sources.resize(size_t(sources));
  alGenSources(sources, scene->sources.data());
  ALint resampler = linearResampler();
  for (ALuint s : scene->sources) {
    alSourcei(s, AL_BUFFER, ALint(scene->buffer));
    alSourcei(s, AL_LOOPING, AL_TRUE);
    if (resampler >= 0) alSourcei(s, AL_SOURCE_RESAMPLER_SOFT, resampler);
  }
  return scene;
}

}  // namespace

PeerScene* Peer_Create(int sources, float pitch, const int16_t* data, int frames, int rate) {
  PeerScene* scene = openScene(sources, data, frames, rate);
  if (scene == nullptr) return nullptr;
  alDistanceModel(AL_INVERSE_DISTANCE);
  for (int i = 0; i < sources; ++i) {
    ALuint s = scene->sources[size_t(i)];
    // The same circle as in BM_Engine, so both mixers see equal distances and directions.
    double angle = 2 * M_PI * i / sources;
    alSource3f(s, AL_POSITION, float(2 * std::sin(angle)), 0, float(-2 * std::cos(angle)));
    alSourcef(s, AL_PITCH, pitch);
    alSourcePlay(s);
  }
  return scene;
}

PeerScene* Peer_CreatePlaced(const PeerPlacement& p, const int16_t* data, int frames, int rate) {
  PeerScene* scene = openScene(1, data, frames, rate);
  if (scene == nullptr) return nullptr;
  alDistanceModel(p.distanceModel);
  ALuint s = scene->sources[0];
  alSource3f(s, AL_POSITION, p.position[0], p.position[1], p.position[2]);
  alSource3f(s, AL_VELOCITY, p.velocity[0], p.velocity[1], p.velocity[2]);
  alSourcef(s, AL_REFERENCE_DISTANCE, p.reference);
  alSourcef(s, AL_MAX_DISTANCE, p.max);
  alSourcef(s, AL_ROLLOFF_FACTOR, p.rolloff);
  alSourcePlay(s);
  return scene;
}

// Writes interleaved stereo, so `out` must hold frames * 2 floats. The call also advances the
// sources, and nothing plays between calls.
void Peer_Render(PeerScene* scene, float* out, int frames) { alcRenderSamplesSOFT(scene->device, out, frames); }

void Peer_MoveSource(PeerScene* scene, int index, float x, float y, float z) {
  alSource3f(scene->sources[size_t(index)], AL_POSITION, x, y, z);
}

void Peer_Destroy(PeerScene* scene) {
  if (scene == nullptr) return;
  if (scene->context != nullptr) {
    // Sources go before the buffer, because OpenAL refuses to delete a buffer still attached to a
    // source.
    alDeleteSources(ALsizei(scene->sources.size()), scene->sources.data());
    alDeleteBuffers(1, &scene->buffer);
    // The context is released before it is destroyed, and the device is closed last, once it has
    // no context left.
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(scene->context);
  }
  if (scene->device != nullptr) alcCloseDevice(scene->device);
  delete scene;
}
