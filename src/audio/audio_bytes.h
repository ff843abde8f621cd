// Little-endian fields and NUL-ended texts of the game data file's audio
// chunks, read out of a whole file image, shared by the chunk readers of
// both sound systems.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint32_t AudioBytes_U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline float AudioBytes_F32(const uint8_t* p) {
  uint32_t bits = AudioBytes_U32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// The NUL-ended text at an offset of the image, or null when the offset is
// past the end or no NUL follows inside the image.
inline const char* AudioBytes_Text(const uint8_t* file, size_t fileSize, uint32_t offset) {
  if (offset >= fileSize || std::memchr(file + offset, 0, fileSize - offset) == nullptr) return nullptr;
  return reinterpret_cast<const char*>(file + offset);
}

// A MemAlloc'd copy of a text (free with MemFree); null for null.
char* AudioBytes_CopyText(const char* text);
