#include "base/embedded_images.h"

#include <cstring>

namespace {

const uint8_t* s_table = nullptr;
const uint8_t* s_end = nullptr;  // end of the last image
EmbeddedImages_TextureMaker s_maker = nullptr;

uint32_t loadLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint32_t imageCount() { return s_table != nullptr ? loadLE32(s_table) : 0; }

}  // namespace

void EmbeddedImages_SetTextureMaker(EmbeddedImages_TextureMaker maker) { s_maker = maker; }
EmbeddedImages_TextureMaker EmbeddedImages_GetTextureMaker() { return s_maker; }

void EmbeddedImages_Set(const uint8_t* table) {
  s_table = table;
  s_end = table;
  const uint32_t count = imageCount();
  // The extent runs to the end of the furthest image. (A start plus the sum
  // of the sizes would stop 0x100 bytes short, leaving the tail of the last
  // image looking like memory the renderer may free.)
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* end = table + loadLE32(table + 8 + 8 * i) + loadLE32(table + 4 + 8 * i);
    if (end > s_end) s_end = end;
  }
}

const uint8_t* EmbeddedImages_Get(int index, uint32_t* sizeBytes) {
  if (sizeBytes != nullptr) *sizeBytes = 0;
  if (index < 0 || static_cast<uint32_t>(index) >= imageCount()) return nullptr;
  if (sizeBytes != nullptr) *sizeBytes = loadLE32(s_table + 4 + 8 * index);
  return s_table + loadLE32(s_table + 8 + 8 * index);
}

void* EmbeddedImages_CreateTexture(int index) {
  uint32_t size = 0;
  const uint8_t* image = EmbeddedImages_Get(index, &size);
  if (image == nullptr || s_maker == nullptr) return nullptr;
  return s_maker(image, size);
}

bool EmbeddedImages_Contains(const void* pointer) {
  const auto* p = static_cast<const uint8_t*>(pointer);
  return s_table != nullptr && p >= s_table && p < s_end;
}

bool EmbeddedImages_DebugGlyph(int code, DebugFontGlyph* glyph) {
  if (code < kDebugFontFirst || code > kDebugFontLast) return false;
  const int cell = code - kDebugFontFirst;
  *glyph = {static_cast<uint8_t>((cell % 32) * 8), static_cast<uint8_t>((cell / 32) * 16), 8, 13};
  return true;
}
