// Emitters against OpenAL Soft: 32 emitters moving every frame with 4
// looping voices each, 600 ticks of the front end's audio step plus one
// block of 800 frames mixed per tick, against OpenAL Soft's loopback device
// with 128 sources moved by alSource3f and rendering the same blocks.
// Prints ticks per second for both and their ratio (ours over theirs: above
// 1 is faster).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "audio/audio_emitter.h"
#include "audio/audio_main.h"
#include "audio/audio_sound.h"
#include "audio/audio_voice.h"
#include "audio/device/al_device.h"
#include "audio/engine/al.h"
#include "bench_noise.h"
#include "openal_peer.h"

namespace {

constexpr int kEmitters = 32;
constexpr int kVoicesPerEmitter = 4;
constexpr int kTicks = 600;
constexpr int kBlock = 800;
constexpr int kRate = kNoiseRate;

// Where emitter (or source group) i is at tick t: circling the listener.
struct Spot {
  float x, z;
};
Spot Place(int i, int t) {
  double angle = 2 * M_PI * i / kEmitters + t * 0.01;
  double radius = 50 + 10 * i;
  return {float(radius * std::sin(angle)), float(radius * std::cos(angle))};
}

// A stereo float device that mixes only when asked.
ALCdevice* FloatDevice() {
  auto* d = new ALCdevice_struct();
  d->format = AL_FORMAT_STEREO_FLOAT32;
  return d;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double RunFrontEnd() {
  ALc_SetOutputDeviceFactory(&FloatDevice);
  Audio_SetNewSystem(true);
  Audio_InstallEmitterHooks();
  Sound_Start();
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, AL_FORMAT_MONO16, Noise().data(), ALsizei(Noise().size() * 2), kRate);
  auto* sound = new CAudioSound();
  sound->engineBuffer = int32_t(buffer);
  g_AudioAssets.push_back(sound);
  g_AudioAssetNames.push_back(nullptr);
  int32_t emitters[kEmitters];
  for (int i = 0; i < kEmitters; ++i) {
    emitters[i] = Audio_CreateEmitter();
    Audio_SetEmitterPosition(emitters[i], Place(i, 0).x, 0, Place(i, 0).z);
    for (int v = 0; v < kVoicesPerEmitter; ++v) Audio_PlaySound(emitters[i], 0, 1, 1);
  }
  ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
  std::vector<float> out(size_t(kBlock) * 2);
  auto start = std::chrono::steady_clock::now();
  for (int t = 1; t <= kTicks; ++t) {
    for (int i = 0; i < kEmitters; ++i) {
      Spot p = Place(i, t);
      Audio_SetEmitterPosition(emitters[i], p.x, 0, p.z);
      Audio_SetEmitterVelocity(emitters[i], p.z * 0.01f, 0, -p.x * 0.01f);
    }
    Audio_Tick();
    ALu_Mix(device, out.data(), kBlock);
    ALu_AdvanceSources(device, kBlock);
  }
  double seconds = SecondsSince(start);
  int playing = 0;
  for (SAudioVoice* v : g_AudioVoices) playing += Audio_VoiceIsPlaying(v);
  if (playing != kEmitters * kVoicesPerEmitter) std::printf("front end: only %d voices played\n", playing);
  Sound_Quit();
  ALc_SetOutputDeviceFactory(nullptr);
  return kTicks / seconds;
}

double RunPeer() {
  PeerScene* scene = Peer_Create(kEmitters * kVoicesPerEmitter, 1.0f, Noise().data(), kRate, kRate);
  if (scene == nullptr) return 0;
  std::vector<float> out(size_t(kBlock) * 2);
  auto start = std::chrono::steady_clock::now();
  for (int t = 1; t <= kTicks; ++t) {
    for (int i = 0; i < kEmitters * kVoicesPerEmitter; ++i) {
      Spot p = Place(i / kVoicesPerEmitter, t);  // the listener looks down -z here
      Peer_MoveSource(scene, i, p.x, 0, -p.z);
    }
    Peer_Render(scene, out.data(), kBlock);
  }
  double seconds = SecondsSince(start);
  Peer_Destroy(scene);
  return kTicks / seconds;
}

}  // namespace

int main() {
  double ours = RunFrontEnd();
  double peer = RunPeer();
  std::printf("%d emitters x %d voices, %d ticks of %d frames\n", kEmitters, kVoicesPerEmitter, kTicks, kBlock);
  std::printf("front end:   %10.0f ticks/s\n", ours);
  if (peer <= 0) {
    std::printf("OpenAL Soft: no loopback device\n");
    return 1;
  }
  std::printf("OpenAL Soft: %10.0f ticks/s\n", peer);
  std::printf("ratio:       %10.2f\n", ours / peer);
  return 0;
}
