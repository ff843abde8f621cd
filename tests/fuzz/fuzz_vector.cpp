// The vector sprite readers: the first byte picks the form of the rest, a
// ".qbs" file as sprite_add reads it (bit 0 clear) or the vector payload of a
// game's sprite record (bit 0 set: a record header of our own, then the
// input as its payload: version word, page entries, vector data). Bit 1 asks
// for precise masks in the record. What loads is used as the runner uses it
// without drawing: every frame's box, the whole box, and the point test of
// each shape item, then the sprite is freed (its textures with it).
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "graphics/skeleton_sprite.h"
#include "graphics/sprite.h"
#include "graphics/sprite_services.h"
#include "graphics/vector_sprite.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_QuietConsoles();
  // The runner's kinds: records hand their vector payload to them and a
  // sprite's Clear frees its vector data through them.
  Sprite_SetKinds(Skeleton_SpriteKinds());
  return 0;
}

namespace {

void putWord(std::vector<uint8_t>* out, uint32_t word) {
  const size_t at = out->size();
  out->resize(at + 4);
  std::memcpy(out->data() + at, &word, 4);
}

// A layer-format sprite record of kind 1 (vector) whose payload is `data`.
std::vector<uint8_t> spriteRecord(const uint8_t* data, size_t size, bool precise) {
  std::vector<uint8_t> record;
  const uint32_t header[15] = {0,  // name offset
                               32, 24, 0, 31, 23, 0,  // size, then box left, right, bottom, top
                               1, 0, 1,               // transparent, smooth, preload
                               0, precise ? 1u : 0u,  // box mode, precise
                               4, 3,                  // origin
                               0xFFFFFFFFu};          // frame count -1: versioned
  for (uint32_t w : header) putWord(&record, w);
  putWord(&record, 2);  // record version
  putWord(&record, 1);  // kind: vector
  float speed = 1.0f;
  uint32_t speedWord = 0;
  std::memcpy(&speedWord, &speed, 4);
  putWord(&record, speedWord);
  putWord(&record, 0);  // speed type
  record.insert(record.end(), data, data + size);
  return record;
}

void use(const CSprite& s) {
  RectI box{};
  for (int frame = -1; frame <= s.frameCount && frame < 64; ++frame) Vector_Bounds(s, frame, &box);
  const auto* d = static_cast<const VectorData*>(s.vectorData);
  if (d == nullptr) return;
  size_t shapes = 0;
  for (const VectorItem& item : d->items) {
    if (item.kind != 1 || ++shapes > 16) continue;
    for (float p : {0.0f, 5.0f, -3.5f})
      Vector_PointInShape(s, int(item.id), 0, 0, 30, 1.5f, 0.5f, p, p * 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  const uint8_t form = data[0];
  ++data;
  --size;
  CSprite s;
  if ((form & 1) == 0) {
    s.readFromGameData = false;
    if (Vector_Load(s, data, size, 2, 1)) use(s);
    return 0;
  }
  const std::vector<uint8_t> record = spriteRecord(data, size, (form & 2) != 0);
  GameDataView view;
  view.base = record.data();
  view.size = record.size();
  if (s.LoadFromData(view, 0, true)) use(s);
  return 0;
}
