// Ogg Vorbis decoding on the integer decoder: the memory data source a sound's
// compressed bytes are read through, opening a file stream, reading 16-bit
// frames (streams of three or more channels are cut to their front pair),
// decoding a sound whole into an engine buffer, and reading a sound's length.
#pragma once
#include <tremor/ivorbisfile.h>

#include <cstdint>
#include <vector>

struct CAudioSound;

// The compressed bytes a memory stream reads, and its read position.
struct OggMemorySource {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  int64_t position = 0;
};

// The decoder's callbacks over an OggMemorySource. Seek takes the whole
// 64-bit offset; a position below 0 is refused (-1, position unchanged), one
// past the end is clamped to the end and also gives -1.
size_t Ogg_MemRead(void* buffer, size_t size, size_t count, void* source);
int Ogg_MemSeek(void* source, ogg_int64_t offset, int whence);
int Ogg_MemClose(void* source);
long Ogg_MemTell(void* source);

// Opens a decoder over the memory source (read position 0); the decoder's
// result code, 0 on success.
int Ogg_OpenMemory(OggVorbis_File* file, OggMemorySource* source);
// Opens the file at a UTF-8 path; the decoder then owns the FILE. On failure
// the result is false and, when `error` is given, it holds the line to report.
bool Ogg_OpenFile(const char* path, OggVorbis_File* file, char* error, size_t errorSize);

// Channels a stream of `streamChannels` plays with: 1 or 2.
int Ogg_OutputChannels(int streamChannels);
// Reads up to `maxBytes` bytes of 16-bit native-endian frames of the output
// channels (whole frames only). Streams of three or more channels are read
// into `scratch` and cut to their front pair. The decoder's result: the bytes
// written, 0 at the end of the stream, below 0 on an error.
long Ogg_ReadFrames(OggVorbis_File* file, int streamChannels, char* out, int maxBytes, std::vector<char>* scratch);

// Decodes the sound's compressed bytes whole into a new engine buffer whose
// data block is allocated here (the caller marks it owned); 0 on failure,
// after a line on the debug console.
int32_t DecompressOgg(CAudioSound* sound);
// Reads the sound's length, rate, channels and total frames from its stream
// (its file or its memory); false, with the record unchanged, when the stream
// cannot be found or opened.
bool Ogg_ReadStreamInfo(CAudioSound* sound);
