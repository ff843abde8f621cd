// Image data told apart by its first bytes and decoded into the platform
// bitmap's byte order, shared by the run-time sprites and backgrounds.
#include <cstring>

#include "graphics/image_decode.h"

ImageSignature GR_ImageSignature(const uint8_t* data, size_t length) {
  static const uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF}, kGif[] = {'G', 'I', 'F', '8'}, kPng[] = {0x89, 'P', 'N', 'G'};
  auto starts = [&](const uint8_t* magic, size_t n) {
    return data != nullptr && length >= n && std::memcmp(data, magic, n) == 0;
  };
  if (starts(kJpeg, 3)) return ImageSignature::kJpeg;
  if (starts(kGif, 4)) return ImageSignature::kGif;
  if (starts(kPng, 4)) return ImageSignature::kPng;
  return ImageSignature::kNone;
}

void GR_SwapRedBlue(uint32_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = pixels[i];
    pixels[i] = (p & 0xFF00FF00u) | (p & 0xFFu) << 16 | (p >> 16 & 0xFFu);
  }
}

// PNG and JPEG decode red first, GIF blue first.
uint32_t* GR_DecodeImageBGRA(ImageSignature kind, const uint8_t* data, size_t length, int* width, int* height) {
  *width = *height = 0;
  uint8_t* pixels = nullptr;
  switch (kind) {
    case ImageSignature::kJpeg: pixels = GR_DecodeJPEG(data, length, width, height); break;
    case ImageSignature::kGif: pixels = GR_DecodeGIF(data, length, width, height); break;
    case ImageSignature::kPng: pixels = GR_DecodePNG(data, length, width, height, false); break;
    case ImageSignature::kNone: break;
  }
  if (pixels == nullptr || *width <= 0 || *height <= 0) {
    GR_DecodePNG_Free(pixels);
    return nullptr;
  }
  auto* words = reinterpret_cast<uint32_t*>(pixels);
  if (kind != ImageSignature::kGif) GR_SwapRedBlue(words, size_t(*width) * size_t(*height));
  return words;
}
