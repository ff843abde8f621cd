// The peer of the mixer benchmark: OpenAL Soft rendering offline through its
// loopback device. Kept in its own file: its headers define the same names as
// the engine's as macros.
#pragma once
#include <cstdint>

struct PeerScene;

// A loopback device (stereo float at 48 kHz) playing `sources` looping
// sources of the mono 16-bit data at `rate`, with linear resampling, placed
// on a circle around the listener; none when OpenAL Soft lacks the loopback
// device.
PeerScene* Peer_Create(int sources, float pitch, const int16_t* data, int frames, int rate);

// One source placed in the listener's default frame (at (0, 0, -1), up
// (0, 1, 0)), with its falloff and the context's distance model (an
// AL_*_DISTANCE value).
struct PeerPlacement {
  int distanceModel;
  float position[3];
  float velocity[3];
  float reference, max, rolloff;
};
// The same loopback device playing one looping source of the data placed as
// asked; none when OpenAL Soft lacks the loopback device.
PeerScene* Peer_CreatePlaced(const PeerPlacement& placement, const int16_t* data, int frames, int rate);
void Peer_Render(PeerScene* scene, float* out, int frames);
// Moves source `index` of the scene (alSource3f AL_POSITION).
void Peer_MoveSource(PeerScene* scene, int index, float x, float y, float z);
void Peer_Destroy(PeerScene* scene);
