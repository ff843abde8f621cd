// Checks shared by the readers of the asset chunks that hold a count and a
// table of record offsets (PATH, TMLN): each fails with a console line
// naming the chunk.
#pragma once
#include <cstdint>

// The count of a {u32 count, u32 offsets[count]} payload that lies inside
// the image; false when the payload or its table does not fit.
bool AssetChunk_ReadCount(const char* tag, const uint8_t* payload, uint32_t length, const uint8_t* image,
                          uint32_t imageSize, uint32_t* count);
// The name of record `index`: "" for offset 0 (a record without a name), the
// NUL-terminated text at the offset, or false when it runs outside the image.
bool AssetChunk_ReadName(const char* tag, uint32_t index, uint32_t offset, const uint8_t* image, uint32_t imageSize,
                         const char** name);
// Prints that a value of record `index` does not fit below `limit`; false.
bool AssetChunk_Fail(const char* tag, uint32_t index, const char* what, uint32_t value, uint32_t limit);
// A little-endian word.
inline uint32_t AssetChunk_Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
