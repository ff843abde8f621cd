// A game built by gamepack for a benchmark: its chunks found by tag, and its
// texture pages installed as the game data's (TPAG remembered, TXTR read).
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/texture_page.h"

// The body of the first chunk `tag` of the image and its length; null when
// there is none.
inline uint8_t* Bench_Chunk(std::vector<uint8_t>& image, const char* tag, uint32_t* length) {
  for (size_t at = 8; at + 8 <= image.size();) {
    uint32_t size;
    std::memcpy(&size, image.data() + at + 4, 4);
    if (std::memcmp(image.data() + at, tag, 4) == 0) {
      *length = size;
      return image.data() + at + 8;
    }
    at += 8 + size;
  }
  return nullptr;
}

// Makes `image` the game data image and loads its pages; the image must stay
// alive while its page entries are used.
inline bool Bench_InstallPages(std::vector<uint8_t>& image) {
  GR_SetGameDataImage(image.data(), image.size());
  uint32_t length = 0;
  uint8_t* tpag = Bench_Chunk(image, "TPAG", &length);
  if (tpag == nullptr || !TPAG_Remember(tpag, length)) return false;
  uint8_t* txtr = Bench_Chunk(image, "TXTR", &length);
  return txtr != nullptr && TXTR_Load(txtr, length);
}
