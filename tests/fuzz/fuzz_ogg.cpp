// Ogg Vorbis streams from memory, as compressed sounds are read: opened,
// decoded to the end in small reads, and closed.
#include <vector>

#include "audio/ogg_decoder.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_QuietConsoles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OggMemorySource source;
  source.data = data;
  source.size = int64_t(size);
  OggVorbis_File file;
  if (Ogg_OpenMemory(&file, &source) != 0) return 0;
  vorbis_info* info = ov_info(&file, -1);
  const int channels = info != nullptr ? info->channels : 1;
  std::vector<char> out(4096), scratch;
  // A bound on the reads keeps a stream that claims hours of audio short.
  for (int i = 0; i < 256; ++i) {
    if (Ogg_ReadFrames(&file, channels, out.data(), int(out.size()), &scratch) <= 0) break;
  }
  ov_clear(&file);
  return 0;
}
