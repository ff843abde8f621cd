/*
 * Validates the count and names of asset chunks against the bounds of the game image before a
 * reader follows them. Failures print a console line and return false, and the outputs point
 * straight into the image, so it must outlive the names.
 */
#include "world/asset_chunk.h"

#include <cstring>

#include "base/console.h"

bool AssetChunk_ReadCount(const char* tag, const uint8_t* payload, uint32_t length, const uint8_t* image,
                          uint32_t imageSize, uint32_t* count) {
  if (payload < image || payload + length > image + imageSize || length < 4) {
    g_OutputConsole->Output("Game data: chunk %s is %u bytes, too short for its count\n", tag, length);
    return false;
  }
  const uint32_t n = AssetChunk_Le32(payload);
  // The product is taken in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and
  // pass.
  if (uint64_t(n) * 4 > length - 4) {
    g_OutputConsole->Output("Game data: chunk %s counts %u records but holds %u bytes\n", tag, n, length);
    return false;
  }
  *count = n;
  return true;
}

bool AssetChunk_ReadName(const char* tag, uint32_t index, uint32_t offset, const uint8_t* image, uint32_t imageSize,
                         const char** name) {
  *name = "";
  if (offset == 0) return true;
  // The search stops at the image's end, so an unterminated name fails instead of being read
  // further.
  const void* nul = offset < imageSize ? std::memchr(image + offset, 0, imageSize - offset) : nullptr;
  if (nul == nullptr) return AssetChunk_Fail(tag, index, "name offset", offset, imageSize);
  *name = reinterpret_cast<const char*>(image + offset);
  return true;
}

bool AssetChunk_Fail(const char* tag, uint32_t index, const char* what, uint32_t value, uint32_t limit) {
  g_OutputConsole->Output("Game data: chunk %s entry %u: %s %u does not fit (limit %u)\n", tag, index, what, value,
                          limit);
  return false;
}
