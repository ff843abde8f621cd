// The tool's Ogg Vorbis encoder, installed into the library with
// gamepack::SetOggEncoder.
#pragma once
#include "gamepack/bytes.h"

namespace gamepack {

// An Ogg Vorbis stream of a sine (amplitude 0..1), the same in every channel.
Bytes OggSine(int rate, double seconds, double hz, double amplitude, int channels);

}  // namespace gamepack
