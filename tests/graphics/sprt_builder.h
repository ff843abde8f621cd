// A small writer of game data images holding an SPRT chunk, for the sprite
// tests: little-endian words appended to one buffer, with offsets patched
// once the records they point at are placed.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/page_entry.h"
#include "graphics/sprite.h"

class ByteImage {
 public:
  size_t Size() const { return m_bytes.size(); }
  size_t U32(uint32_t v) {
    const size_t at = m_bytes.size();
    for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return at;
  }
  size_t I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  size_t F32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return U32(u);
  }
  size_t Bytes(const void* data, size_t n) {
    const size_t at = m_bytes.size();
    const auto* p = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + n);
    return at;
  }
  size_t Text(const std::string& s) { return Bytes(s.c_str(), s.size() + 1); }
  size_t Entry(const TPageEntry& e) { return Bytes(&e, sizeof e); }
  void Patch(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m_bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  std::vector<uint8_t>& Data() { return m_bytes; }
  GameDataView View() const { return {m_bytes.data(), m_bytes.size()}; }

 private:
  std::vector<uint8_t> m_bytes;
};

// One sprite record as the tests describe it.
struct SprtSprite {
  std::string name = "spr";
  int32_t width = 4, height = 3;
  int32_t bboxLeft = 0, bboxRight = 3, bboxBottom = 2, bboxTop = 0;
  uint32_t transparent = 1, smooth = 0, preload = 1;
  int32_t bboxMode = 0;
  uint32_t precise = 1;
  int32_t originX = 0, originY = 0;
  bool versioned = false;  // frame count -1, version, kind (and speed in layer format)
  uint32_t kind = 0;
  float speed = 30.0f;
  uint32_t speedType = 0;
  std::vector<TPageEntry> frames;       // placed in the image; offsets written
  std::vector<uint8_t> packedMasks;     // bytes of all packed masks
  int32_t maskCount = 0;
};

// Lays out FORM, an SPRT chunk with one slot per sprite (nullptr: empty slot),
// the records, their names and their page entries. Returns the chunk body's
// offset and length through the out parameters.
inline ByteImage BuildSprt(const std::vector<const SprtSprite*>& sprites, bool layerFormat, uint32_t* chunkOffset,
                           uint32_t* chunkLength) {
  ByteImage image;
  image.Bytes("FORM", 4);
  const size_t formSize = image.U32(0);
  image.Bytes("SPRT", 4);
  const size_t sprtSize = image.U32(0);
  *chunkOffset = static_cast<uint32_t>(image.Size());
  image.U32(static_cast<uint32_t>(sprites.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < sprites.size(); ++i) slots.push_back(image.U32(0));
  std::vector<size_t> nameFields;
  for (size_t i = 0; i < sprites.size(); ++i) {
    const SprtSprite* s = sprites[i];
    if (s == nullptr) {
      nameFields.push_back(0);
      continue;
    }
    image.Patch(slots[i], static_cast<uint32_t>(image.Size()));
    nameFields.push_back(image.U32(0));
    image.I32(s->width);
    image.I32(s->height);
    image.I32(s->bboxLeft);
    image.I32(s->bboxRight);
    image.I32(s->bboxBottom);
    image.I32(s->bboxTop);
    image.U32(s->transparent);
    image.U32(s->smooth);
    image.U32(s->preload);
    image.I32(s->bboxMode);
    image.U32(s->precise);
    image.I32(s->originX);
    image.I32(s->originY);
    if (s->versioned) {
      image.I32(-1);
      image.U32(1);
      image.U32(s->kind);
      if (layerFormat) {
        image.F32(s->speed);
        image.U32(s->speedType);
      }
      if (layerFormat) image.U32(static_cast<uint32_t>(s->frames.size()));
    } else {
      image.I32(static_cast<int32_t>(s->frames.size()));
    }
    std::vector<size_t> frameFields;
    for (size_t f = 0; f < s->frames.size(); ++f) frameFields.push_back(image.U32(0));
    image.I32(s->maskCount);
    image.Bytes(s->packedMasks.data(), s->packedMasks.size());
    for (size_t f = 0; f < s->frames.size(); ++f) {
      image.Patch(frameFields[f], static_cast<uint32_t>(image.Entry(s->frames[f])));
    }
  }
  for (size_t i = 0; i < sprites.size(); ++i) {
    if (sprites[i] != nullptr) image.Patch(nameFields[i], static_cast<uint32_t>(image.Text(sprites[i]->name)));
  }
  *chunkLength = static_cast<uint32_t>(image.Size() - *chunkOffset);
  image.Patch(sprtSize, *chunkLength);
  image.Patch(formSize, static_cast<uint32_t>(image.Size() - 8));
  return image;
}
