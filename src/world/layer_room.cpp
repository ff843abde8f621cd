// A room's layers through their life: built for every template from the
// ROOM chunk's layer records, copied into each runtime room, prepared at
// room start, detached at room end, released with the room, and written to
// and read from a saved room.
#include <cstring>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "base/text_helpers.h"
#include "vm/value_serialise.h"
#include "world/instance.h"
#include "world/layer.h"
#include "world/room.h"
#include "world/saved_stream.h"
#include "world/world_state.h"

namespace {

// Byte sizes of the records' fixed parts. The head is nine 4-byte fields, the last one the visible
// flag at offset 32, so a layer's own part starts at 36; the background part fills offsets 36 to
// 75. A new field read in buildElements needs its size raised here, because checkLayer tests
// against these and the reads are not tested again.
constexpr uint32_t kLayerHead = 36;
constexpr uint32_t kBackgroundPart = 40;
constexpr uint32_t kTileRecord = 48;
constexpr uint32_t kSpriteRecord = 44;

// Put together byte by byte, so a record need not be aligned and the host's byte order does not
// matter: 2C 01 00 00 gives 300.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int32_t les32(const uint8_t* p) { return int32_t(le32(p)); }
float lef(const uint8_t* p) {
  const uint32_t bits = le32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// ---- The layer records of the ROOM chunk ----

// Checks every offset, count and record size of one room's layer list
// against the image before anything is built.
struct LayerImage {
  const uint8_t* image;
  uint32_t size;
  const char* room;

  // Offset 0 stands for absent, so it does not fit. The sum is 64-bit: in 32 bits 0xFFFFFFF0 plus
  // 36 would wrap to 20 and pass.
  bool fits(uint32_t at, uint64_t bytes) const { return at != 0 && uint64_t(at) + bytes <= size; }
  bool fail(const char* what, uint32_t at) const {
    g_OutputConsole->Output("ROOM: room %s: %s at offset %u does not fit in the game data (%u bytes)\n",
                            room != nullptr ? room : "?", what, at, size);
    return false;
  }
  bool text(uint32_t at) const {
    // A name may be absent, but one that is present must have its terminator inside the image, or
    // reading it as a string would run past the end.
    return at == 0 || (at < size && std::memchr(image + at, 0, size - at) != nullptr);
  }
  // Gives a pointer into the image, not a copy. shareName hands the same pointer on to the runtime
  // rooms, so the image has to outlive templates and copies alike.
  const char* textAt(uint32_t at) const {
    return at != 0 ? reinterpret_cast<const char*>(image + at) : nullptr;
  }
  // {u32 count, count offsets} whose records are `bytes` long; 0 is empty.
  bool list(uint32_t at, uint64_t bytes, const char* what, std::vector<uint32_t>* out) const {
    if (at == 0) return true;
    if (!fits(at, 4)) return fail(what, at);
    const uint32_t count = le32(image + at);
    // The offset table is checked before it is read. Three records listed at offset 1000 need 4 +
    // 12 bytes, so the table ends at 1016, and each of its offsets is then tested for a whole
    // record. After a failure `out` may hold the records that passed so far.
    if (!fits(at, 4 + uint64_t(count) * 4)) return fail(what, at);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t rec = le32(image + at + 4 + 4 * i);
      if (!fits(rec, bytes)) return fail(what, rec);
      if (out != nullptr) out->push_back(rec);
    }
    return true;
  }

  bool checkLayer(uint32_t at) const {
    if (!fits(at, kLayerHead)) return fail("a layer record", at);
    const uint8_t* p = image + at;
    if (!text(le32(p))) return fail("a layer name", le32(p));
    // The type decides what follows the head: 1 a background, 2 instance ids, 3 tiles and sprites,
    // 4 a tilemap. Another type passes with just its head checked, and buildElements adds no
    // elements for it.
    switch (les32(p + 8)) {
      case 1:
        if (!fits(at, kLayerHead + kBackgroundPart)) return fail("a background layer", at);
        return true;
      case 2: {
        if (!fits(at, kLayerHead + 4)) return fail("an instance layer", at);
        const int32_t count = les32(p + 36);
        // A negative count is refused before the cast to unsigned would turn it into a huge one.
        // Five ids need 36 + 4 + 20 = 60 bytes.
        if (count < 0 || !fits(at, kLayerHead + 4 + uint64_t(count) * 4)) return fail("its instance ids", at);
        return true;
      }
      case 3: {
        if (!fits(at, kLayerHead + 8)) return fail("an asset layer", at);
        std::vector<uint32_t> sprites;
        if (!list(le32(p + 36), kTileRecord, "its tile list", nullptr) ||
            !list(le32(p + 40), kSpriteRecord, "its sprite list", &sprites)) {
          return false;
        }
        for (uint32_t s : sprites)
          if (!text(le32(image + s))) return fail("a sprite name", le32(image + s));
        return true;
      }
      case 4: {
        if (!fits(at, kLayerHead + 12)) return fail("a tile layer", at);
        // With both sizes non-negative the 64-bit test cannot wrap: even w = h = 2147483647 gives
        // 2^64 - 2^34 + 4 bytes of cells, which stays below 2^64 after the 48 fixed bytes and the
        // offset are added.
        const int32_t w = les32(p + 40), h = les32(p + 44);
        if (w < 0 || h < 0 || !fits(at, kLayerHead + 12 + uint64_t(w) * uint64_t(h) * 4))
          return fail("its tilemap cells", at);
        return true;
      }
      default: return true;
    }
  }
};

// The top byte is the alpha and the low three are the colour: 0x80FFFFFF gives blend 0xFFFFFF and
// alpha 128 / 255, about 0.502.
uint32_t blendOf(uint32_t colour) { return colour & 0xFFFFFF; }
float alphaOf(uint32_t colour) { return float(colour >> 24) / 255.0f; }

// Reads without bounds tests, so checkLayer must have passed the record first. Elements are added
// unprepared; that step is left to Layer_RoomStart.
void buildElements(CRoom* room, CLayer* layer, const LayerImage& img, const uint8_t* p) {
  auto add = [&](CLayerElementBase* e) { Layer_AddElement(room, layer, e, false); };
  switch (les32(p + 8)) {
    case 1: {
      auto* e = static_cast<CLayerBackgroundElement*>(Layer_NewElement(LAYER_ELEMENT_BACKGROUND));
      auto* s = new LayerBackgroundSettings;
      s->visible = les32(p + 36) != 0;
      s->foreground = les32(p + 40) != 0;
      s->sprite = les32(p + 44);
      s->tileX = les32(p + 48) != 0;
      s->tileY = les32(p + 52) != 0;
      s->stretch = les32(p + 56) != 0;
      s->blend = blendOf(le32(p + 60));
      s->alpha = alphaOf(le32(p + 60));
      s->imageIndex = lef(p + 64);
      s->imageSpeed = lef(p + 68);
      s->speedType = les32(p + 72);
      e->settings = s;
      // layer_background_get_id searches under the layer's name, so the element has to carry it.
      e->name = layer->name;
      add(e);
      break;
    }
    case 2: {
      const int32_t count = les32(p + 36);
      for (int32_t i = 0; i < count; ++i) {
        auto* e = static_cast<CLayerInstanceElement*>(Layer_NewElement(LAYER_ELEMENT_INSTANCE));
        e->instanceId = les32(p + 40 + 4 * uint32_t(i));
        add(e);
      }
      break;
    }
    case 3: {
      std::vector<uint32_t> tiles, sprites;
      // A second walk over the lists, now to collect the offsets. It cannot fail, because
      // checkLayer passed the same lists, so the results are not looked at.
      img.list(le32(p + 36), kTileRecord, "", &tiles);
      img.list(le32(p + 40), kSpriteRecord, "", &sprites);
      for (uint32_t at : tiles) {
        const uint8_t* t = img.image + at;
        auto* e = static_cast<CLayerTileElement*>(Layer_NewElement(LAYER_ELEMENT_TILE));
        e->x = float(les32(t));
        e->y = float(les32(t + 4));
        e->sprite = les32(t + 8);
        e->left = les32(t + 12);
        e->top = les32(t + 16);
        e->width = les32(t + 20);
        e->height = les32(t + 24);
        e->scaleX = lef(t + 36);
        e->scaleY = lef(t + 40);
        e->blend = blendOf(le32(t + 44));
        e->alpha = alphaOf(le32(t + 44));
        add(e);
      }
      for (uint32_t at : sprites) {
        const uint8_t* s = img.image + at;
        auto* e = static_cast<CLayerSpriteElement*>(Layer_NewElement(LAYER_ELEMENT_SPRITE));
        e->name = img.textAt(le32(s));
        e->sprite = les32(s + 4);
        e->x = float(les32(s + 8));
        e->y = float(les32(s + 12));
        e->scaleX = lef(s + 16);
        e->scaleY = lef(s + 20);
        e->blend = blendOf(le32(s + 24));
        e->alpha = alphaOf(le32(s + 24));
        e->imageSpeed = lef(s + 28);
        e->speedType = les32(s + 32);
        e->imageIndex = lef(s + 36);
        e->angle = lef(s + 40);
        add(e);
      }
      break;
    }
    case 4: {
      auto* e = static_cast<CLayerTilemapElement*>(Layer_NewElement(LAYER_ELEMENT_TILEMAP));
      e->tileSet = les32(p + 36);
      e->width = les32(p + 40);
      e->height = les32(p + 44);
      // The image is read-only and its words need not be aligned: the
      // template keeps its own copy of the cells.
      const size_t n = size_t(e->width) * size_t(e->height);
      // checkLayer kept the cells within the image, whose size is 32-bit, so n * 4 fits the cast.
      // A zero width or height allocates nothing.
      if (n > 0) {
        e->cells = static_cast<uint32_t*>(MemAlloc(uint32_t(n * 4), __FILE__, __LINE__, false));
        for (size_t i = 0; i < n; ++i) e->cells[i] = le32(p + 48 + 4 * i);
      }
      e->name = layer->name;
      add(e);
      break;
    }
    default: break;
  }
}

// ---- Copies ----

const char* shareName(const char* name, bool owned, bool* ownsOut) {
  *ownsOut = owned && name != nullptr;
  // An owned name is duplicated, so that each record has its own text to release; a borrowed one,
  // such as a name in the game data, is passed along. A null name is not marked as owned.
  return *ownsOut ? CopyText(name, std::strlen(name)) : name;
}

// Null tells Layer_CopyRoomLayers to skip the element: a background without settings, old tiles
// with neither list nor batches, or an unknown type. Ids are kept, so an element id from the
// source names the matching element in the copy.
CLayerElementBase* copyElement(const CLayerElementBase* from) {
  CLayerElementBase* to = nullptr;
  switch (from->type) {
    case LAYER_ELEMENT_BACKGROUND: {
      const auto* s = static_cast<const CLayerBackgroundElement*>(from);
      if (s->settings == nullptr) return nullptr;
      auto* e = static_cast<CLayerBackgroundElement*>(Layer_NewElement(from->type));
      e->settings = new LayerBackgroundSettings(*s->settings);
      to = e;
      break;
    }
    case LAYER_ELEMENT_INSTANCE: {
      auto* e = static_cast<CLayerInstanceElement*>(Layer_NewElement(from->type));
      e->instanceId = static_cast<const CLayerInstanceElement*>(from)->instanceId;
      to = e;
      break;
    }
    case LAYER_ELEMENT_OLD_TILES: {
      const auto* s = static_cast<const CLayerOldTilemapElement*>(from);
      if (s->tileList == nullptr && s->firstBatch == nullptr) return nullptr;
      auto* e = static_cast<CLayerOldTilemapElement*>(Layer_NewElement(from->type));
      if (s->tileList != nullptr) {
        const int32_t n = s->tileList->count;
        // Header, pointer table and records share one block, in that order, and each pointer is
        // aimed at the new record, not the source's. With three tiles the records start after the
        // header and three pointers.
        const size_t bytes = sizeof(LegacyTileList) + size_t(n) * (sizeof(void*) + sizeof(RoomTileRecord));
        auto* block = static_cast<uint8_t*>(MemAlloc(uint32_t(bytes), __FILE__, __LINE__, false));
        auto* list = reinterpret_cast<LegacyTileList*>(block);
        list->count = n;
        list->tiles = reinterpret_cast<RoomTileRecord**>(block + sizeof(LegacyTileList));
        auto* records = reinterpret_cast<RoomTileRecord*>(block + sizeof(LegacyTileList) + size_t(n) * sizeof(void*));
        for (int32_t i = 0; i < n; ++i) {
          records[i] = *s->tileList->tiles[i];
          list->tiles[i] = &records[i];
        }
        e->tileList = list;
      }
      e->tileCount = s->tileCount;
      for (const TileBatch* b = s->firstBatch; b != nullptr; b = b->next) {
        TileBatch* c = Layer_GetTileBatch();
        std::memcpy(c->tiles, b->tiles, sizeof c->tiles);
        c->count = b->count;
        c->prev = e->lastBatch;
        if (e->lastBatch != nullptr) e->lastBatch->next = c;
        else e->firstBatch = c;
        e->lastBatch = c;
        ++e->batchCount;
      }
      // Copied batches are ready to use, so the element counts as prepared, and the reset below
      // leaves this flag alone. Running Layer_PrepareOldTiles on it would append the list's tiles
      // a second time.
      e->prepared = e->batchCount > 0;
      to = e;
      break;
    }
    case LAYER_ELEMENT_SPRITE: {
      auto* e = static_cast<CLayerSpriteElement*>(Layer_NewElement(from->type));
      *e = *static_cast<const CLayerSpriteElement*>(from);
      to = e;
      break;
    }
    case LAYER_ELEMENT_TILEMAP: {
      const auto* s = static_cast<const CLayerTilemapElement*>(from);
      auto* e = static_cast<CLayerTilemapElement*>(Layer_NewElement(from->type));
      e->tileSet = s->tileSet;
      e->x = s->x;
      e->y = s->y;
      e->width = s->width;
      e->height = s->height;
      e->animationFrame = s->animationFrame;
      // The mask is not carried: a copy starts with 0x7fffffff.
      if (s->cells != nullptr) {
        const size_t bytes = size_t(s->width) * size_t(s->height) * 4;
        e->cells = static_cast<uint32_t*>(MemAlloc(uint32_t(bytes), __FILE__, __LINE__, false));
        std::memcpy(e->cells, s->cells, bytes);
      }
      to = e;
      break;
    }
    case LAYER_ELEMENT_PARTICLES: {
      auto* e = static_cast<CLayerParticleElement*>(Layer_NewElement(from->type));
      e->systemIndex = static_cast<const CLayerParticleElement*>(from)->systemIndex;
      to = e;
      break;
    }
    case LAYER_ELEMENT_TILE: {
      auto* e = static_cast<CLayerTileElement*>(Layer_NewElement(from->type));
      *e = *static_cast<const CLayerTileElement*>(from);
      to = e;
      break;
    }
    default: return nullptr;
  }
  // Whole-record copies carried the source's links and state: reset them.
  to->type = from->type;
  to->id = from->id;
  to->next = to->prev = nullptr;
  to->layer = nullptr;
  if (from->type != LAYER_ELEMENT_OLD_TILES) to->prepared = false;
  // Replaces the name pointer that a whole-record copy brought over, which would otherwise leave
  // two owners of one text.
  to->name = shareName(from->name, from->ownsName, &to->ownsName);
  return to;
}

// ---- Saved records ----

template <typename T>
std::vector<const T*> elementsOf(const CLayer* layer, uint32_t type) {
  std::vector<const T*> out;
  for (const CLayerElementBase* e = layer->firstElement; e != nullptr; e = e->next)
    if (e->type == type) out.push_back(static_cast<const T*>(e));
  return out;
}

// Elements read for one saved layer, added only once all of it has read.
void releaseAll(std::vector<CLayerElementBase*>* elements) {
  for (CLayerElementBase* e : *elements) Layer_ReleaseElement(e);
  elements->clear();
}

}  // namespace

bool Layer_BuildRoomLayers(CRoom* room, const uint8_t* image, uint32_t imageSize, uint32_t listOffset) {
  // A room without a layer list is not an error.
  if (room == nullptr || image == nullptr || listOffset == 0) return true;
  Layer_InitPools();
  const LayerImage img{image, imageSize, room->name};
  std::vector<uint32_t> records;
  if (!img.list(listOffset, kLayerHead, "its layer list", &records)) return false;
  // All records are checked before the first layer is built, so a bad one gives false and leaves
  // the room without a half-built set of layers.
  for (uint32_t at : records)
    if (!img.checkLayer(at)) return false;
  for (uint32_t at : records) {
    const uint8_t* p = image + at;
    CLayer* layer = Layer_GetFromPool();
    layer->name = img.textAt(le32(p));
    layer->id = les32(p + 4);
    layer->depth = les32(p + 12);
    layer->offsetX = lef(p + 16);
    layer->offsetY = lef(p + 20);
    layer->speedX = lef(p + 24);
    layer->speedY = lef(p + 28);
    layer->visible = les32(p + 32) != 0;
    buildElements(room, layer, img, p);
    Layer_InsertByDepth(room, layer);
    Layer_SeeLayerId(layer->id);
  }
  return true;
}

void Layer_CopyRoomLayers(CRoom* target, const CRoom* source) {
  if (target == nullptr || source == nullptr) return;
  // The old layers go first, which is why target and source must be different rooms. The maps are
  // then emptied at their present capacity, or they could still hold pointers to released records.
  Layer_FreeAll(target);
  target->layerIds.Reset(target->layerIds.Capacity());
  target->elementIds.Reset(target->elementIds.Capacity());
  target->instanceElementIds.Reset(target->instanceElementIds.Capacity());
  for (const CLayer* s = source->firstLayer; s != nullptr; s = s->next) {
    CLayer* layer = Layer_GetFromPool();
    layer->id = s->id;
    layer->depth = s->depth;
    layer->offsetX = s->offsetX;
    layer->offsetY = s->offsetY;
    layer->speedX = s->speedX;
    layer->speedY = s->speedY;
    layer->visible = s->visible;
    layer->dynamic = s->dynamic;
    layer->beginScript = s->beginScript;
    layer->endScript = s->endScript;
    layer->shader = s->shader;
    layer->name = shareName(s->name, s->ownsName, &layer->ownsName);
    // The source is sorted already: append.
    layer->prev = target->lastLayer;
    if (target->lastLayer != nullptr) target->lastLayer->next = layer;
    else target->firstLayer = layer;
    target->lastLayer = layer;
    ++target->layerCount;
    target->layerIds.Insert(layer->id, layer);
    for (const CLayerElementBase* from = s->firstElement; from != nullptr; from = from->next) {
      CLayerElementBase* e = copyElement(from);
      if (e == nullptr) continue;
      // Linking each one at the front turns the order round: A, B, C on the source becomes C, B, A
      // on the copy.
      Layer_LinkFront(layer, e);
      target->elementIds.Insert(e->id, e);
      if (e->type == LAYER_ELEMENT_INSTANCE)
        target->instanceElementIds.Insert(static_cast<CLayerInstanceElement*>(e)->instanceId, e);
    }
  }
}

void Layer_RoomStart(CRoom* room) {
  if (room == nullptr || !g_WorldSettings.layerFormat) return;
  // Preparation goes first: an instance bound to its element from the room data is marked as on a
  // layer, and Layer_AddInstance below passes it over. Just the instances left without a place
  // then get a layer, by layer id or by depth.
  for (CLayer* l = room->firstLayer; l != nullptr; l = l->next) {
    for (CLayerElementBase* e = l->firstElement; e != nullptr;) {
      CLayerElementBase* next = e->next;  // preparing may free another element, never this one
      Layer_PrepareElement(room, l, e);
      e = next;
    }
  }
  // The instances of the id hash are the room's own.
  for (CInstanceList* list : {&room->active, &room->deactivated}) {
    for (CInstance* i = list->First(); i != nullptr; i = i->i_next)
      if (Instance_Find(i->i_id) == i) Layer_AddInstance(room, i);
  }
  if (g_LayerDummyInstance == nullptr) g_LayerDummyInstance = new CInstance(0, 0, 0, -1, false);
  // Done last, when the instances have their elements: binding does not look at activation, so
  // deactivated ones may still stand among active ones. Room_DrawLayers ends a layer's walk at the
  // first deactivated instance element, and an active one behind it would not be drawn.
  for (CLayer* l = room->firstLayer; l != nullptr; l = l->next) Layer_MoveDeactivatedToEnd(l);
}

void Layer_RoomEnd(CRoom* room) {
  if (room != nullptr) {
    for (CLayer* l = room->firstLayer; l != nullptr; l = l->next) {
      for (CLayerElementBase* e = l->firstElement; e != nullptr; e = e->next) {
        if (e->type == LAYER_ELEMENT_INSTANCE) {
          auto* ie = static_cast<CLayerInstanceElement*>(e);
          // Clearing the marks lets the next room take the instance, since Layer_AddInstance
          // refuses one still marked as on a layer. The element stays with its instance id, so
          // Layer_PlaceInstance can fill it again.
          if (ie->instance != nullptr) {
            ie->instance->i_onLayer = 0;
            ie->instance->i_layerId = -1;
          }
          ie->instance = nullptr;
        } else if (e->type == LAYER_ELEMENT_OLD_TILES) {
          // The batches go together with the prepared flag: Layer_PrepareOldTiles appends, and
          // would double the tiles at the next start if the old batches stayed.
          Layer_ReleaseTileBatches(static_cast<CLayerOldTilemapElement*>(e));
        }
        e->prepared = false;
      }
    }
  }
  // Runs for a null room too. Layer_RoomStart makes a new dummy when it finds the pointer null, so
  // it must be cleared along with the delete.
  delete g_LayerDummyInstance;
  g_LayerDummyInstance = nullptr;
}

void Layer_FreeAll(CRoom* room) {
  if (room == nullptr) return;
  while (CLayer* layer = room->firstLayer) {
    while (layer->firstElement != nullptr) Layer_RemoveElement(room, layer, layer->firstElement, false);
    Layer_UnlinkLayer(room, layer);
    Layer_PutInPool(layer);
  }
  // The cached pointer would otherwise name a released element.
  room->lastFoundElement = nullptr;
  room->layerIds.Reset(IntHashMap::kDefaultCapacity);
}

void Layer_PrepareOldTiles(CRoom*, CLayer*, CLayerElementBase* element) {
  if (element == nullptr || element->type != LAYER_ELEMENT_OLD_TILES) return;
  auto* e = static_cast<CLayerOldTilemapElement*>(element);
  const int32_t n = e->tileList != nullptr ? e->tileList->count : 0;
  e->tileCount = n;
  TileBatch* batch = nullptr;
  for (int32_t i = 0; i < n; ++i) {
    // A new batch starts at each multiple of TILE_BATCH_SIZE: one tile more than that size gives
    // two batches, the second with a single tile. An empty list gives no batch, and the element is
    // still marked prepared.
    if (i % TILE_BATCH_SIZE == 0) {
      batch = Layer_GetTileBatch();
      batch->prev = e->lastBatch;
      if (e->lastBatch != nullptr) e->lastBatch->next = batch;
      else e->firstBatch = batch;
      e->lastBatch = batch;
      ++e->batchCount;
    }
    batch->tiles[batch->count++] = Room_TileFromRecord(*e->tileList->tiles[i]);
  }
  e->prepared = true;
}

// ---- Saved records ----

void LayerBackground_WriteSaved(const LayerBackgroundSettings* b, IValueStream* stream) {
  // Thirteen fields, in the order LayerBackground_ReadSaved takes them. The stream carries no
  // field names, so a change here needs the same change there and in the 13 * 4 of
  // Layer_ReadSaved.
  SavedWriter w{stream};
  w.i(b->visible);
  w.i(b->foreground);
  w.i(b->sprite);
  w.i(b->tileX);
  w.i(b->tileY);
  w.f(b->scaleX);
  w.f(b->scaleY);
  w.i(b->stretch);
  w.i(int32_t(b->blend));
  w.f(b->alpha);
  w.f(b->imageIndex);
  w.f(b->imageSpeed);
  w.i(b->speedType);
}

bool LayerBackground_ReadSaved(LayerBackgroundSettings* b, IValueStream* stream) {
  // The outcome is reported once, after the last field, so on false the record may be partly
  // filled and the caller has to discard it.
  SavedReader r{stream};
  b->visible = r.i() != 0;
  b->foreground = r.i() != 0;
  b->sprite = r.i();
  b->tileX = r.i() != 0;
  b->tileY = r.i() != 0;
  b->scaleX = r.f();
  b->scaleY = r.f();
  b->stretch = r.i() != 0;
  b->blend = r.u();
  b->alpha = r.f();
  b->imageIndex = r.f();
  b->imageSpeed = r.f();
  b->speedType = r.i();
  return r.ok;
}

void Layer_WriteSaved(const CLayer* layer, IValueStream* stream) {
  // The layer's own fields come first, then four groups, each led by its count: backgrounds,
  // tilemaps, sprites, tiles. Instance, old-tile and particle elements are not written. Order is
  // kept within a group but not across groups: a sprite standing before a background comes after
  // it in the stream.
  SavedWriter w{stream};
  w.i(layer->id);
  w.t(layer->name);
  w.i(layer->depth);
  w.f(layer->offsetX);
  w.f(layer->offsetY);
  w.f(layer->speedX);
  w.f(layer->speedY);
  w.i(layer->visible);
  w.i(layer->dynamic);
  w.i(layer->beginScript);
  w.i(layer->endScript);
  w.i(layer->shader);
  const auto backgrounds = elementsOf<CLayerBackgroundElement>(layer, LAYER_ELEMENT_BACKGROUND);
  // The count has to match the records that follow, so backgrounds without settings are dropped
  // before it is written.
  std::vector<const CLayerBackgroundElement*> withSettings;
  for (const auto* b : backgrounds)
    if (b->settings != nullptr) withSettings.push_back(b);
  w.i(int32_t(withSettings.size()));
  for (const auto* b : withSettings) LayerBackground_WriteSaved(b->settings, stream);
  const auto tilemaps = elementsOf<CLayerTilemapElement>(layer, LAYER_ELEMENT_TILEMAP);
  w.i(int32_t(tilemaps.size()));
  for (const auto* m : tilemaps) {
    w.i(m->tileSet);
    w.t(m->name);
    w.f(m->x);
    w.f(m->y);
    // Without cells both sizes are written as 0, so the reader expects no cell bytes. A 5 by 4 map
    // writes 20 cells, 80 bytes.
    const bool cells = m->cells != nullptr;
    w.i(cells ? m->width : 0);
    w.i(cells ? m->height : 0);
    w.f(m->animationFrame);
    if (cells) stream->WriteBytes(m->cells, uint32_t(size_t(m->width) * size_t(m->height) * 4));
    w.u(m->mask);
  }
  const auto sprites = elementsOf<CLayerSpriteElement>(layer, LAYER_ELEMENT_SPRITE);
  w.i(int32_t(sprites.size()));
  for (const auto* s : sprites) {
    w.i(s->sprite);
    w.f(s->imageSpeed);
    w.i(s->speedType);
    w.f(s->scaleX);
    w.f(s->scaleY);
    w.f(s->angle);
    w.u(s->blend);
    w.f(s->alpha);
    w.f(s->x);
    w.f(s->y);
  }
  const auto tiles = elementsOf<CLayerTileElement>(layer, LAYER_ELEMENT_TILE);
  w.i(int32_t(tiles.size()));
  for (const auto* t : tiles) {
    w.i(t->visible);
    w.i(t->sprite);
    w.f(t->x);
    w.f(t->y);
    w.i(t->width);
    w.i(t->height);
    w.f(t->scaleX);
    w.f(t->scaleY);
    w.f(t->reserved);
    w.u(t->blend);
    w.f(t->alpha);
    w.i(t->left);
    w.i(t->top);
  }
}

bool Layer_ReadSaved(CRoom* room, IValueStream* stream) {
  if (room == nullptr || stream == nullptr) return false;
  SavedReader r{stream};
  CLayer* layer = Layer_GetFromPool();
  layer->id = r.i();
  layer->name = r.t();
  layer->ownsName = layer->name != nullptr;
  layer->depth = r.i();
  layer->offsetX = r.f();
  layer->offsetY = r.f();
  layer->speedX = r.f();
  layer->speedY = r.f();
  // Just values above zero count as true for these two flags, while the element flags below take
  // any non-zero value.
  layer->visible = r.i() > 0;
  layer->dynamic = r.i() > 0;
  layer->beginScript = r.i();
  layer->endScript = r.i();
  layer->shader = r.i();
  std::vector<CLayerElementBase*> read;  // in reading order
  // The argument is the size of one record's fixed fields, 4 bytes each: 13 fields, 52 bytes, for
  // a background. A tilemap has 8 besides its cells, a sprite 10 and a tile 13. These follow the
  // field lists in Layer_WriteSaved.
  const int32_t backgrounds = r.count(13 * 4);
  for (int32_t k = 0; k < backgrounds && r.ok; ++k) {
    auto* e = static_cast<CLayerBackgroundElement*>(Layer_NewElement(LAYER_ELEMENT_BACKGROUND));
    e->settings = new LayerBackgroundSettings;
    // Listed before its fields are read, so a failure halfway still releases it.
    read.push_back(e);
    // The settings are read through a reader of their own, so its outcome must be carried into r,
    // or a cut-off record would pass.
    r.ok = LayerBackground_ReadSaved(e->settings, stream);
  }
  const int32_t tilemaps = r.count(8 * 4);
  for (int32_t k = 0; k < tilemaps && r.ok; ++k) {
    auto* e = static_cast<CLayerTilemapElement*>(Layer_NewElement(LAYER_ELEMENT_TILEMAP));
    read.push_back(e);
    e->tileSet = r.i();
    e->name = r.t();
    e->ownsName = e->name != nullptr;
    e->x = r.f();
    e->y = r.f();
    const int32_t w = r.i(), h = r.i();
    e->animationFrame = r.f();
    // The sizes come from a file: both non-negative and the cells within
    // the bytes left, or the record is refused.
    if (!r.ok || w < 0 || h < 0 || uint64_t(w) * uint64_t(h) * 4 > stream->BytesLeft()) {
      r.ok = false;
      break;
    }
    e->width = w;
    e->height = h;
    const size_t n = size_t(w) * size_t(h);
    if (n > 0) {
      e->cells = static_cast<uint32_t*>(MemAlloc(uint32_t(n * 4), __FILE__, __LINE__, true));
      if (!stream->ReadBytes(e->cells, uint32_t(n * 4))) r.ok = false;
    }
    e->mask = r.u();
  }
  const int32_t sprites = r.count(10 * 4);
  for (int32_t k = 0; k < sprites && r.ok; ++k) {
    auto* e = static_cast<CLayerSpriteElement*>(Layer_NewElement(LAYER_ELEMENT_SPRITE));
    read.push_back(e);
    e->sprite = r.i();
    e->imageSpeed = r.f();
    e->speedType = r.i();
    e->scaleX = r.f();
    e->scaleY = r.f();
    e->angle = r.f();
    e->blend = r.u();
    e->alpha = r.f();
    e->x = r.f();
    e->y = r.f();
  }
  const int32_t tiles = r.count(13 * 4);
  for (int32_t k = 0; k < tiles && r.ok; ++k) {
    auto* e = static_cast<CLayerTileElement*>(Layer_NewElement(LAYER_ELEMENT_TILE));
    read.push_back(e);
    e->visible = r.i() != 0;
    e->sprite = r.i();
    e->x = r.f();
    e->y = r.f();
    e->width = r.i();
    e->height = r.i();
    e->scaleX = r.f();
    e->scaleY = r.f();
    e->reserved = r.f();
    e->blend = r.u();
    e->alpha = r.f();
    e->left = r.i();
    e->top = r.i();
  }
  // Nothing has reached the room yet: the elements are on no layer and the layer is not in the
  // room's list. A failed read therefore leaves the room's layers as they were.
  if (!r.ok) {
    releaseAll(&read);
    Layer_PutInPool(layer);
    return false;
  }
  Layer_InsertByDepth(room, layer);
  // Elements for the running room are prepared as they are added; those of another room wait for
  // Layer_RoomStart.
  const bool prepare = room == g_RunRoom;
  for (CLayerElementBase* e : read) Layer_AddElement(room, layer, e, prepare);
  return true;
}
