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
void Peer_Render(PeerScene* scene, float* out, int frames);
void Peer_Destroy(PeerScene* scene);
