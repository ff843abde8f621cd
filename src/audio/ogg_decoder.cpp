// Decoding Ogg Vorbis data: memory and file streams, frames of the output
// channels, whole-sound decoding and stream information.
#include "audio/ogg_decoder.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "audio/audio_main.h"
#include "audio/audio_sound.h"
#include "audio/engine/al.h"
#include "base/console.h"
#include "base/mem_alloc.h"

namespace {

// Turns Vorbis data, from a file or from bytes in memory, into 16-bit mono or stereo frames. The
// memory callbacks let the decoder treat an OggMemorySource as a file, and a stream must be opened
// through Ogg_OpenMemory or Ogg_OpenFile before Ogg_ReadFrames can pull frames from it.
// DecompressOgg calls Ogg_ReadFrames in a loop to fill one block and gives that to an engine
// buffer, while Ogg_ReadStreamInfo opens a stream just to measure it. Both close their decoder
// with ov_clear before they return, since the memory source is a local of theirs.
constexpr int64_t kMaxBufferBytes = 0x7fffffff;
// A decoded sound may claim at most this many times its compressed size up
// front; the rest of the block is grown while decoding, so a forged length
// cannot make one huge request.
constexpr int64_t kFirstBlockPerCompressedByte = 64;

// An unnamed sound gives an empty text, because the result goes straight to %s in the log lines.
const char* nameOf(const CAudioSound* s) { return s->fileName != nullptr ? s->fileName : ""; }

// The pair of a stream's channels that plays as left and right: Vorbis puts
// the centre second for three channels and for five to eight.
void frontPair(int streamChannels, int* left, int* right) {
  *left = 0;
  *right = (streamChannels == 3 || (streamChannels >= 5 && streamChannels <= 8)) ? 2 : 1;
}

// The path is built in a local array, so the sound needs a copy of its own, terminator included.
char* copyText(const char* text) {
  size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(QB_ALLOC(uint32_t(n + 1)));
  std::memcpy(copy, text, n + 1);
  return copy;
}

// Opens the sound's stream: its resolved file or its memory. The memory
// source must outlive the decoder. The decoder's result code (0 success).
int openSoundStream(CAudioSound* s, OggVorbis_File* file, OggMemorySource* memory) {
  // Ogg_OpenFile gives just a bool, so every failure to open a file becomes OV_EREAD here.
  if (s->streamed) return Ogg_OpenFile(s->resolvedPath, file, nullptr, 0) ? 0 : OV_EREAD;
  memory->data = s->oggData;
  // Missing data becomes size 0, which makes Ogg_MemRead return before it touches the null
  // pointer.
  memory->size = s->oggData != nullptr && s->oggSize > 0 ? s->oggSize : 0;
  return Ogg_OpenMemory(file, memory);
}

}  // namespace

// Follows fread: whole items only, and the result counts items, not bytes. With 10 bytes left,
// size 4 and count 5, it copies 2 items (8 bytes) and the last 2 bytes stay unread.
size_t Ogg_MemRead(void* buffer, size_t size, size_t count, void* source) {
  auto* m = static_cast<OggMemorySource*>(source);
  if (size == 0 || m->position >= m->size) return 0;
  size_t left = size_t(m->size - m->position);
  size_t items = count < left / size ? count : left / size;
  std::memcpy(buffer, m->data + m->position, items * size);
  m->position += int64_t(items * size);
  return items;
}

int Ogg_MemSeek(void* source, ogg_int64_t offset, int whence) {
  auto* m = static_cast<OggMemorySource*>(source);
  // The target is worked out in a local first, so an unknown whence leaves the read position
  // alone.
  int64_t position;
  switch (whence) {
    case SEEK_SET: position = offset; break;
    case SEEK_CUR: position = m->position + offset; break;
    case SEEK_END: position = m->size - offset; break;
    default: return -1;
  }
  if (position < 0) return -1;
  if (position > m->size) {
    m->position = m->size;
    return -1;
  }
  m->position = position;
  return 0;
}

// Nothing to close: the bytes belong to the sound and the source struct to the caller.
int Ogg_MemClose(void*) { return 0; }

long Ogg_MemTell(void* source) { return long(static_cast<OggMemorySource*>(source)->position); }

int Ogg_OpenMemory(OggVorbis_File* file, OggMemorySource* source) {
  source->position = 0;
  ov_callbacks callbacks{Ogg_MemRead, Ogg_MemSeek, Ogg_MemClose, Ogg_MemTell};
  return ov_open_callbacks(source, file, nullptr, 0, callbacks);
}

bool Ogg_OpenFile(const char* path, OggVorbis_File* file, char* error, size_t errorSize) {
  FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (f == nullptr) {
    if (error != nullptr) std::snprintf(error, errorSize, "Could not open Ogg file %s\n", path != nullptr ? path : "");
    return false;
  }
  int result = ov_open(f, file, nullptr, 0);
  if (result != 0) {
    // The decoder leaves a FILE it could not open to the caller.
    std::fclose(f);
    if (error != nullptr) std::snprintf(error, errorSize, "ov_open error %d\n", result);
    return false;
  }
  return true;
}

int Ogg_OutputChannels(int streamChannels) { return streamChannels == 1 ? 1 : 2; }

long Ogg_ReadFrames(OggVorbis_File* file, int streamChannels, char* out, int maxBytes, std::vector<char>* scratch) {
  int bitstream = 0;
  // One or two channels decode straight into the output. The size is rounded down to whole frames:
  // 10 bytes of stereo ask for 8.
  if (streamChannels <= 2) return ov_read(file, out, maxBytes - maxBytes % (2 * streamChannels), &bitstream);
  // maxBytes measures the stereo output at 4 bytes a frame, and the scratch must hold the same
  // frames at full width: 4096 bytes are 1024 frames, which take 12288 bytes for six channels.
  int frames = maxBytes / 4;
  if (frames == 0) return 0;
  size_t wide = size_t(frames) * size_t(streamChannels) * 2;
  if (scratch->size() < wide) scratch->resize(wide);
  long got = ov_read(file, scratch->data(), int(wide), &bitstream);
  // Passed on unchanged, so that callers can tell OV_HOLE and other errors from the end.
  if (got <= 0) return got;
  int left, right;
  frontPair(streamChannels, &left, &right);
  // Converts wide bytes to frames: 1200 bytes of six channels are 100 frames, returned as 400
  // bytes.
  long count = got / (2 * streamChannels);
  const auto* in = reinterpret_cast<const int16_t*>(scratch->data());
  auto* pair = reinterpret_cast<int16_t*>(out);
  for (long i = 0; i < count; ++i) {
    pair[2 * i] = in[i * streamChannels + left];
    pair[2 * i + 1] = in[i * streamChannels + right];
  }
  return count * 4;
}

int32_t DecompressOgg(CAudioSound* s) {
  if (s == nullptr || s->oggData == nullptr || s->oggSize <= 0) return 0;
  g_OutputConsole->Output("Decoding ogg %s ...\n", nameOf(s));
  OggMemorySource memory{s->oggData, s->oggSize, 0};
  OggVorbis_File file;
  int result = Ogg_OpenMemory(&file, &memory);
  if (result != 0) {
    g_OutputConsole->Output("Error %d opening ogg stream for %s\n", result, nameOf(s));
    return 0;
  }
  vorbis_info* info = ov_info(&file, -1);
  int streamChannels = info != nullptr ? info->channels : 0;
  long rate = info != nullptr ? info->rate : 0;
  int channels = Ogg_OutputChannels(streamChannels);
  // With -1 this is the length of the whole file, all its chained streams together.
  ogg_int64_t total = ov_pcm_total(&file, -1);
  // 2 bytes for mono, 4 for stereo; the stereo limit below is then 0x7fffffff / 4 = 536870911
  // frames.
  int64_t frameBytes = 2 * channels;
  // A negative total (the decoder's error) or one past what a buffer holds is
  // refused before anything is allocated.
  if (streamChannels <= 0 || rate <= 0 || rate > 0x7fffffff || total <= 0 || total > kMaxBufferBytes / frameBytes) {
    g_OutputConsole->Output("Ogg stream of %s has no usable length (%lld frames of %d channels at %ld Hz)\n",
                            nameOf(s), static_cast<long long>(total), streamChannels, rate);
    ov_clear(&file);
    return 0;
  }
  int64_t expected = total * frameBytes;
  // For 1000 compressed bytes the first block is at most 64000. A stereo sound of 50000 bytes gets
  // exactly that; one of 200000 grows from 64000 to 128000 and then to 200000.
  int64_t capacity = int64_t(s->oggSize) * kFirstBlockPerCompressedByte;
  capacity = capacity < expected ? capacity - capacity % frameBytes : expected;
  if (capacity < frameBytes) capacity = frameBytes;
  char* bytes = static_cast<char*>(MemAlloc(uint32_t(capacity), __FILE__, __LINE__, false));
  if (bytes == nullptr) {
    g_OutputConsole->Output("ERROR: failed to allocate buffer of %d bytes for sound %s\n", int(capacity), nameOf(s));
    ov_clear(&file);
    return 0;
  }
  std::vector<char> scratch;
  int64_t decoded = 0;
  while (decoded < expected) {
    // Capacity and decoded both stay multiples of a frame, so a read after growing has room for at
    // least one; with less it would return 0 and look like the end.
    if (decoded == capacity) {
      capacity = capacity * 2 < expected ? capacity * 2 : expected;
      bytes = static_cast<char*>(QB_REALLOC(bytes, uint32_t(capacity)));
    }
    int64_t room = capacity - decoded;
    long got = Ogg_ReadFrames(&file, streamChannels, bytes + decoded, int(room < 0x100000 ? room : 0x100000), &scratch);
    // A gap in the data is skipped, which leaves the result shorter than expected.
    if (got == OV_HOLE) continue;
    if (got < 0) {
      g_OutputConsole->Output("ov_read error: %ld\n", got);
      break;
    }
    if (got == 0) break;
    decoded += got;
  }
  ov_clear(&file);
  // A wrong size is only logged; whatever was decoded still becomes the sound.
  if (decoded != expected) {
    g_OutputConsole->Output("Ogg unexpected decompressed size: %lld (expected: %lld)\n",
                            static_cast<long long>(decoded), static_cast<long long>(expected));
  }
  if (decoded == 0) {
    MemFree(bytes);
    return 0;
  }
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, bytes, ALsizei(decoded), ALsizei(rate));
  Audio_CheckError("DecompressOgg: alBufferData");
  if (buffer == 0 || !alIsBuffer(buffer)) {
    MemFree(bytes);
    return 0;
  }
  // On this path bytes is not freed, because it stays in use as the buffer's data block.
  return int32_t(buffer);
}

bool Ogg_ReadStreamInfo(CAudioSound* s) {
  if (s == nullptr) return false;
  // The path is looked up once and kept; COggAudio::PlaySound refuses a streamed sound that has
  // none.
  if (s->streamed && s->resolvedPath == nullptr) {
    if (s->fileName == nullptr || g_AudioServices.resolveBundlePath == nullptr) return false;
    char path[1024] = {};
    g_AudioServices.resolveBundlePath(path, sizeof(path), s->fileName);
    path[sizeof(path) - 1] = '\0';
    if (g_AudioServices.bundleFileExists == nullptr || !g_AudioServices.bundleFileExists(path)) {
      g_OutputConsole->Output("can't find file for %s at %s\n", s->fileName, path);
      return false;
    }
    s->resolvedPath = copyText(path);
  }
  if (!s->streamed && s->oggData == nullptr) return false;
  OggMemorySource memory;
  OggVorbis_File file;
  if (openSoundStream(s, &file, &memory) != 0) return false;
  vorbis_info* info = ov_info(&file, -1);
  ogg_int64_t total = ov_pcm_total(&file, -1);
  if (info == nullptr || info->rate <= 0 || info->rate > 0x7fffffff) {
    ov_clear(&file);
    return false;
  }
  s->sampleRate = int32_t(info->rate);
  s->channels = Ogg_OutputChannels(info->channels);
  // An unknown total still counts as success, with length 0. Otherwise 88200 frames at 44100 Hz
  // give 2.0 seconds.
  s->totalFrames = total >= 0 ? total : 0;
  s->length = total >= 0 ? float(double(total) / double(info->rate)) : 0.0f;
  ov_clear(&file);
  return true;
}
