/*
 * Keeps a room's layers in a doubly linked list sorted by ascending depth, and the elements of a
 * layer in a second list hanging off it. Layers and elements come from shared pools, get their ids
 * from running counters and are entered in the room's id maps, so an add or a removal has to
 * change both list and maps. Removal follows a fixed order: maps and found-element cache first,
 * then the link, then the pool, and last the instance's destruction, whose events may call back
 * into this code. A null room or layer is mostly answered with null, -1 or no action.
 */
#include "world/layer.h"

#include <strings.h>

#include <cstring>

#include "base/mem_alloc.h"
#include "base/text_helpers.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/instance_commands.h"
#include "world/room.h"

uint32_t g_LayerTileMask = 0x7fffffff;
CInstance* g_LayerDummyInstance = nullptr;
bool g_LayerForceDrawDepth = false;
int32_t g_LayerForcedDepth = 0;

namespace {

// A free list of records of one kind, linked through `next`. Get makes
// `chunk` fresh records when the list is empty and doubles the chunk; Put
// resets a record and links it at the front. Records are freed only at
// process exit.
template <typename T>
struct ElementPool {
  T* first = nullptr;
  // Counts the free records waiting in the list, not those handed out.
  int32_t count = 0;
  // Must be above zero before the first Get: with 0 the loop adds nothing and Get would read
  // through a null `first`. Pools::Init sets it.
  int32_t chunk = 0;

  // The returned record holds default values, because it is either fresh or was reset by Put. With
  // a chunk of 32 the first call makes 32 records and leaves 31 free; if none come back, the 33rd
  // call makes 64 more.
  T* Get() {
    if (first == nullptr) {
      for (int32_t i = 0; i < chunk; ++i) push(new T{});
      chunk *= 2;
    }
    T* r = first;
    first = static_cast<T*>(r->next);
    --count;
    r->next = nullptr;
    return r;
  }
  // The reset overwrites the record's pointers without freeing what they point to and also wipes
  // its links. Callers therefore free owned memory and unlink the record beforehand.
  void Put(T* r) {
    *r = T{};
    push(r);
  }
  void FreeAll() {
    while (first != nullptr) {
      T* r = first;
      first = static_cast<T*>(r->next);
      delete r;
    }
    count = 0;
  }

 private:
  void push(T* r) {
    r->next = first;
    first = r;
    ++count;
  }
};

struct Pools {
  bool ready = false;
  ElementPool<CLayer> layers;
  ElementPool<CLayerBackgroundElement> backgrounds;
  ElementPool<CLayerInstanceElement> instances;
  ElementPool<CLayerOldTilemapElement> oldTiles;
  ElementPool<CLayerSpriteElement> sprites;
  ElementPool<CLayerTilemapElement> tilemaps;
  ElementPool<CLayerParticleElement> particles;
  ElementPool<CLayerTileElement> tiles;
  ElementPool<TileBatch> batches;

  void Init() {
    // Init runs on nearly every pool access, so a repeat call must not set the chunks back after
    // Get has doubled them.
    if (ready) return;
    ready = true;
    layers.chunk = 32;
    backgrounds.chunk = 32;
    instances.chunk = 256;
    oldTiles.chunk = 32;
    sprites.chunk = 64;
    tilemaps.chunk = 32;
    particles.chunk = 32;
    tiles.chunk = 1024;
    batches.chunk = 32;
  }
  ~Pools() {
    layers.FreeAll();
    backgrounds.FreeAll();
    instances.FreeAll();
    oldTiles.FreeAll();
    sprites.FreeAll();
    tilemaps.FreeAll();
    particles.FreeAll();
    tiles.FreeAll();
    batches.FreeAll();
  }
} s_pools;

// Highest id reported through Layer_SeeLayerId; Layer_NextLayerId starts above both this and the
// last id it gave out itself.
int32_t s_highestSeenLayerId = 0;
int32_t s_lastGivenLayerId = 0;
int32_t s_nextElementId = 0;
// -1 means no target is set, and Layer_GetTargetRoom then answers with the running room.
int32_t s_targetRoom = -1;

// Case is ignored, and a null name matches nothing, not even another null.
bool sameName(const char* a, const char* b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

// Has to run before an element returns to the pool. The record could otherwise be reused in
// another room under a new id, and a lookup of that id in this room would find it through the
// stale cache.
void forgetFound(CRoom* room, CLayerElementBase* element) {
  if (room->lastFoundElement == element) room->lastFoundElement = nullptr;
}

// Links `layer` right after `after` (at the front for null).
void linkLayerAfter(CRoom* room, CLayer* layer, CLayer* after) {
  layer->prev = after;
  // Reads the old neighbour before `after->next` is overwritten below; the other order would lose
  // the rest of the list.
  layer->next = after != nullptr ? after->next : room->firstLayer;
  if (layer->next != nullptr) layer->next->prev = layer;
  else room->lastLayer = layer;
  if (after != nullptr) after->next = layer;
  else room->firstLayer = layer;
  ++room->layerCount;
}

// Detaches an element's instance: it loses its on-layer flag and layer id.
void detachInstance(CLayerInstanceElement* e) {
  if (e->instance != nullptr) {
    e->instance->i_onLayer = 0;
    e->instance->i_layerId = -1;
  }
  e->instance = nullptr;
}

// Every element of `from` joins `into` at its end (instances take its id);
// `from` goes back to the pool.
void mergeLayers(CRoom* room, CLayer* from, CLayer* into) {
  // Ownership is rewritten while `from` still has its own list; once spliced, the walk would have
  // no separate end. Element ids do not change, so the room's element maps stay valid.
  for (CLayerElementBase* e = from->firstElement; e != nullptr; e = e->next) {
    e->layer = into;
    if (e->type == LAYER_ELEMENT_INSTANCE) {
      auto* ie = static_cast<CLayerInstanceElement*>(e);
      if (ie->instance != nullptr) ie->instance->i_layerId = into->id;
    }
  }
  // Splices the whole chain in one step: A, B in `into` and C, D in `from` give A, B, C, D with a
  // count of 4. An empty `from` is skipped, since it would set the last element of `into` to null.
  if (from->firstElement != nullptr) {
    from->firstElement->prev = into->lastElement;
    if (into->lastElement != nullptr) into->lastElement->next = from->firstElement;
    else into->firstElement = from->firstElement;
    into->lastElement = from->lastElement;
    into->elementCount += from->elementCount;
  }
  from->firstElement = from->lastElement = nullptr;
  from->elementCount = 0;
  // Unlinking and the map removal need the links and id of `from`, which the pool wipes, so they
  // come before it goes back.
  Layer_UnlinkLayer(room, from);
  room->layerIds.Remove(from->id);
  Layer_PutInPool(from);
}

}  // namespace

// ---- Pools, ids and globals ----

void Layer_InitPools() {
  // Any earlier pool use also sets `ready`; the dummy instance and the tile mask then keep their
  // current values.
  if (s_pools.ready) return;
  s_pools.Init();
  delete g_LayerDummyInstance;
  g_LayerDummyInstance = nullptr;
  g_LayerTileMask = 0x7fffffff;
}

CLayer* Layer_GetFromPool() {
  s_pools.Init();
  return s_pools.layers.Get();
}

// The layer must already be unlinked, out of the id map and without elements, because the reset
// forgets its element list. Its name is freed only if the layer owns it.
void Layer_PutInPool(CLayer* layer) {
  if (layer == nullptr) return;
  if (layer->ownsName) MemFree(const_cast<char*>(layer->name));
  s_pools.layers.Put(layer);
}

// The element comes back without an id or a layer; Layer_AddElement supplies both. An unknown type
// gives null. `type` must keep matching the pool used here, since Layer_ReleaseElement picks its
// cast and its pool by it.
CLayerElementBase* Layer_NewElement(uint32_t type) {
  s_pools.Init();
  CLayerElementBase* e = nullptr;
  switch (type) {
    case LAYER_ELEMENT_BACKGROUND: e = s_pools.backgrounds.Get(); break;
    case LAYER_ELEMENT_INSTANCE: e = s_pools.instances.Get(); break;
    case LAYER_ELEMENT_OLD_TILES: e = s_pools.oldTiles.Get(); break;
    case LAYER_ELEMENT_SPRITE: e = s_pools.sprites.Get(); break;
    case LAYER_ELEMENT_TILEMAP: e = s_pools.tilemaps.Get(); break;
    case LAYER_ELEMENT_PARTICLES: e = s_pools.particles.Get(); break;
    case LAYER_ELEMENT_TILE: e = s_pools.tiles.Get(); break;
    default: return nullptr;
  }
  e->type = type;
  return e;
}

CLayerParticleElement* Layer_NewParticleElement() {
  return static_cast<CLayerParticleElement*>(Layer_NewElement(LAYER_ELEMENT_PARTICLES));
}

TileBatch* Layer_GetTileBatch() {
  s_pools.Init();
  return s_pools.batches.Get();
}

void Layer_PutTileBatch(TileBatch* batch) { s_pools.batches.Put(batch); }

void Layer_ReleaseTileBatches(CLayerOldTilemapElement* e) {
  while (TileBatch* b = e->firstBatch) {
    // The successor is saved first, because returning the batch to the pool overwrites its `next`.
    e->firstBatch = b->next;
    Layer_PutTileBatch(b);
  }
  e->lastBatch = nullptr;
  e->batchCount = 0;
}

// Frees what the element owns, then pools it. It touches neither the layer's list nor the room's
// maps, so the element must have left both before.
void Layer_ReleaseElement(CLayerElementBase* e) {
  if (e == nullptr) return;
  if (e->ownsName) MemFree(const_cast<char*>(e->name));
  switch (e->type) {
    case LAYER_ELEMENT_BACKGROUND: {
      auto* b = static_cast<CLayerBackgroundElement*>(e);
      delete b->settings;
      s_pools.backgrounds.Put(b);
      break;
    }
    case LAYER_ELEMENT_INSTANCE: s_pools.instances.Put(static_cast<CLayerInstanceElement*>(e)); break;
    case LAYER_ELEMENT_OLD_TILES: {
      auto* t = static_cast<CLayerOldTilemapElement*>(e);
      MemFree(t->tileList);
      Layer_ReleaseTileBatches(t);
      s_pools.oldTiles.Put(t);
      break;
    }
    case LAYER_ELEMENT_SPRITE: s_pools.sprites.Put(static_cast<CLayerSpriteElement*>(e)); break;
    case LAYER_ELEMENT_TILEMAP: {
      auto* t = static_cast<CLayerTilemapElement*>(e);
      MemFree(t->cells);
      s_pools.tilemaps.Put(t);
      break;
    }
    case LAYER_ELEMENT_PARTICLES: s_pools.particles.Put(static_cast<CLayerParticleElement*>(e)); break;
    case LAYER_ELEMENT_TILE: s_pools.tiles.Put(static_cast<CLayerTileElement*>(e)); break;
    default: break;
  }
}

// Continues from the larger of the two marks: with 5 last given and 100 seen in the data, the next
// ids are 101 and 102.
int32_t Layer_NextLayerId() {
  const int32_t base = s_lastGivenLayerId > s_highestSeenLayerId ? s_lastGivenLayerId : s_highestSeenLayerId;
  // Ids from the game data may reach the top of the range: never wrap into
  // ids already in use, and never hand out 0x7fffffff, which no map stores.
  s_lastGivenLayerId = base < INT32_MAX - 1 ? base + 1 : INT32_MAX - 1;
  return s_lastGivenLayerId;
}

void Layer_SeeLayerId(int32_t id) {
  if (id > s_highestSeenLayerId) s_highestSeenLayerId = id;
}

int32_t Layer_NextElementId() { return s_nextElementId++; }

void Layer_SetTargetRoom(int32_t roomIndex) { s_targetRoom = roomIndex; }
int32_t Layer_TargetRoomIndex() { return s_targetRoom; }

// Falls back to the running room also when Room_Get finds no room for the target index.
CRoom* Layer_GetTargetRoom() {
  if (s_targetRoom != -1) {
    if (CRoom* room = Room_Get(s_targetRoom)) return room;
  }
  return g_RunRoom;
}

// ---- Layers ----

CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name) {
  if (room == nullptr) return nullptr;
  CLayer* layer = Layer_GetFromPool();
  // Id and depth must be set before Layer_InsertByDepth, which sorts by the one and enters the
  // layer in the map under the other.
  layer->id = Layer_NextLayerId();
  layer->depth = depth;
  if (name != nullptr) {
    layer->name = CopyText(name, std::strlen(name));
    layer->ownsName = true;
  }
  Layer_InsertByDepth(room, layer);
  return layer;
}

CLayer* Layer_CreateDynamic(CRoom* room, int32_t depth) {
  CLayer* layer = Layer_Create(room, depth, nullptr);
  if (layer != nullptr) layer->dynamic = true;
  return layer;
}

void Layer_InsertByDepth(CRoom* room, CLayer* layer) {
  if (room == nullptr || layer == nullptr) return;
  CLayer* after = nullptr;
  // The `<=` places a new layer behind those of equal depth: 200 inserted into 100, 200, 300 lands
  // between 200 and 300. If no layer qualifies, `after` stays null and the layer goes to the
  // front.
  for (CLayer* l = room->firstLayer; l != nullptr && l->depth <= layer->depth; l = l->next) after = l;
  linkLayerAfter(room, layer, after);
  room->layerIds.Insert(layer->id, layer);
}

// Leaves the id map alone, so Layer_SetDepth can relink a layer that stays findable; callers that
// discard the layer remove its map entry themselves.
void Layer_UnlinkLayer(CRoom* room, CLayer* layer) {
  if (layer->prev != nullptr) layer->prev->next = layer->next;
  else room->firstLayer = layer->next;
  if (layer->next != nullptr) layer->next->prev = layer->prev;
  else room->lastLayer = layer->prev;
  layer->next = layer->prev = nullptr;
  --room->layerCount;
}

CLayer* Layer_FindById(CRoom* room, int32_t id) {
  return room != nullptr ? static_cast<CLayer*>(room->layerIds.Find(id)) : nullptr;
}

CLayer* Layer_FindByName(CRoom* room, const char* name) {
  if (room == nullptr || name == nullptr) return nullptr;
  for (CLayer* l = room->firstLayer; l != nullptr; l = l->next)
    if (sameName(l->name, name)) return l;
  return nullptr;
}

// Among several layers of the same depth the one nearest the front of the list wins.
CLayer* Layer_FindAtDepth(CRoom* room, int32_t depth, bool dynamicOnly) {
  if (room == nullptr) return nullptr;
  for (CLayer* l = room->firstLayer; l != nullptr; l = l->next)
    if (l->depth == depth && (!dynamicOnly || l->dynamic)) return l;
  return nullptr;
}

// Relinks the layer only if its place in the order changes. With `mergeDynamic`, a dynamic layer
// moved to a greater depth may be merged into another and returned to the pool, so the caller must
// not use its pointer afterwards.
void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool mergeDynamic) {
  if (room == nullptr || layer == nullptr || layer->depth == depth) return;
  const bool lower = depth < layer->depth;
  layer->depth = depth;
  if (lower) {
    // Walks back past layers of equal depth too, so a lowered layer lands in front of them: in
    // 100, 200, 300, moving 300 to 200 puts it directly after 100.
    CLayer* below = layer->prev;
    while (below != nullptr && below->depth >= depth) below = below->prev;
    if (below != nullptr && below->next == layer) return;
    if (below == nullptr && room->firstLayer == layer) return;
    Layer_UnlinkLayer(room, layer);
    linkLayerAfter(room, layer, below);
    return;
  }
  // Stops at the first layer deeper than the new depth, so a raised layer lands behind its equals:
  // in 100, 200, 300, moving 100 to 200 puts it just before 300.
  CLayer* above = layer->next;
  for (; above != nullptr; above = above->next) {
    if (mergeDynamic && above->depth == depth && above->dynamic && layer->dynamic) {
      mergeLayers(room, layer, above);
      return;
    }
    if (above->depth > depth) break;
  }
  if (above != nullptr && above->prev == layer) return;
  if (above == nullptr && room->lastLayer == layer) return;
  Layer_UnlinkLayer(room, layer);
  linkLayerAfter(room, layer, above != nullptr ? above->prev : room->lastLayer);
}

void Layer_Destroy(CRoom* room, int32_t layerId) {
  CLayer* layer = Layer_FindById(room, layerId);
  // Removing elements can run Destroy events that ask for this same layer again. It is still in
  // the id map then, and the flag turns the nested call away.
  if (layer == nullptr || layer->beingDestroyed) return;
  layer->beingDestroyed = true;
  while (layer->firstElement != nullptr) Layer_RemoveElement(room, layer, layer->firstElement, true);
  Layer_UnlinkLayer(room, layer);
  room->layerIds.Remove(layer->id);
  Layer_PutInPool(layer);  // clears being-destroyed with the rest
}

// ---- Elements ----

void Layer_LinkFront(CLayer* layer, CLayerElementBase* e) {
  e->prev = nullptr;
  e->next = layer->firstElement;
  if (layer->firstElement != nullptr) layer->firstElement->prev = e;
  else layer->lastElement = e;
  layer->firstElement = e;
  e->layer = layer;
  ++layer->elementCount;
}

void Layer_LinkBack(CLayer* layer, CLayerElementBase* e) {
  e->next = nullptr;
  e->prev = layer->lastElement;
  if (layer->lastElement != nullptr) layer->lastElement->next = e;
  else layer->firstElement = e;
  layer->lastElement = e;
  e->layer = layer;
  ++layer->elementCount;
}

// The element must be on this layer, or the ends and the count of the list go wrong. `e->layer`
// keeps its old value until the next link.
void Layer_Unlink(CLayer* layer, CLayerElementBase* e) {
  if (e->prev != nullptr) e->prev->next = e->next;
  else layer->firstElement = e->next;
  if (e->next != nullptr) e->next->prev = e->prev;
  else layer->lastElement = e->prev;
  e->next = e->prev = nullptr;
  --layer->elementCount;
}

// Assigns a new id, overwriting one already there, and puts the element at the front. On -1
// nothing was linked and the element remains the caller's to release.
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElementBase* element, bool prepareNow) {
  if (room == nullptr || layer == nullptr || element == nullptr) return -1;
  element->id = Layer_NextElementId();
  Layer_LinkFront(layer, element);
  room->elementIds.Insert(element->id, element);
  if (element->type == LAYER_ELEMENT_INSTANCE)
    room->instanceElementIds.Insert(static_cast<CLayerInstanceElement*>(element)->instanceId, element);
  if (prepareNow) Layer_PrepareElement(room, layer, element);
  return element->id;
}

int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElementBase* element, bool prepareNow,
                                bool dynamicOnly) {
  if (room == nullptr || element == nullptr) return -1;
  CLayer* layer = Layer_FindAtDepth(room, depth, dynamicOnly);
  if (layer == nullptr) {
    // A missing layer is created only for `dynamicOnly` requests; otherwise the element stays
    // unlinked.
    if (!dynamicOnly) return -1;
    layer = Layer_CreateDynamic(room, depth);
  }
  return Layer_AddElement(room, layer, element, prepareNow);
}

// `prepared` makes a repeat call harmless. Instances and old tiles have work to do and go to their
// own functions; the other listed types just get the flag.
void Layer_PrepareElement(CRoom* room, CLayer* layer, CLayerElementBase* element) {
  if (element == nullptr || element->prepared) return;
  switch (element->type) {
    case LAYER_ELEMENT_INSTANCE: Layer_PrepareInstanceElement(room, layer, element); break;
    case LAYER_ELEMENT_OLD_TILES: Layer_PrepareOldTiles(room, layer, element); break;
    case LAYER_ELEMENT_BACKGROUND:
    case LAYER_ELEMENT_SPRITE:
    case LAYER_ELEMENT_TILEMAP:
    case LAYER_ELEMENT_PARTICLES:
    case LAYER_ELEMENT_TILE: element->prepared = true; break;
    default: break;
  }
}

// Tries the last element found before the map; a failed lookup leaves that cache as it was. With a
// null room `layerOut` is not written, so callers initialise it.
CLayerElementBase* Layer_FindElement(CRoom* room, int32_t elementId, CLayer** layerOut) {
  if (room == nullptr) return nullptr;
  CLayerElementBase* e = room->lastFoundElement;
  if (e == nullptr || e->id != elementId) e = static_cast<CLayerElementBase*>(room->elementIds.Find(elementId));
  if (e != nullptr) room->lastFoundElement = e;
  if (layerOut != nullptr) *layerOut = e != nullptr ? e->layer : nullptr;
  return e;
}

CLayerElementBase* Layer_FindElementInLayer(CLayer* layer, int32_t elementId) {
  if (layer == nullptr) return nullptr;
  for (CLayerElementBase* e = layer->firstElement; e != nullptr; e = e->next)
    if (e->id == elementId) return e;
  return nullptr;
}

CLayerElementBase* Layer_FindElementByName(CLayer* layer, const char* name) {
  if (layer == nullptr || name == nullptr) return nullptr;
  for (CLayerElementBase* e = layer->firstElement; e != nullptr; e = e->next)
    if (sameName(e->name, name)) return e;
  return nullptr;
}

void Layer_RemoveElement(CRoom* room, CLayer* layer, CLayerElementBase* element, bool destroyInstance) {
  if (room == nullptr || layer == nullptr || element == nullptr) return;
  room->elementIds.Remove(element->id);
  forgetFound(room, element);
  CInstance* destroy = nullptr;
  if (element->type == LAYER_ELEMENT_INSTANCE) {
    auto* ie = static_cast<CLayerInstanceElement*>(element);
    // Only the map entry that names this element goes: after a room-start
    // reattachment another element may hold the instance id.
    if (room->instanceElementIds.Find(ie->instanceId) == ie) room->instanceElementIds.Remove(ie->instanceId);
    // Kept in a local because detaching clears the element's pointer and the element itself is
    // pooled before the instance is destroyed.
    CInstance* instance = ie->instance;
    detachInstance(ie);
    // An instance that is marked or deactivated, or whose element carries the id -14, is only
    // detached from the layer, even when destruction was asked for.
    if (destroyInstance && instance != nullptr && ie->instanceId != -14 && !instance->i_marked &&
        !instance->i_deactivated) {
      destroy = instance;
    }
  }
  Layer_Unlink(layer, element);
  Layer_ReleaseElement(element);
  // Last: the Destroy and Clean Up events may change this very layer.
  if (destroy != nullptr) Instances_Destroy(destroy->i_id, nullptr, nullptr, true);
}

void Layer_RemoveElementById(CRoom* room, int32_t elementId, bool destroyEmptiedDynamic, bool destroyInstance) {
  CLayer* layer = nullptr;
  CLayerElementBase* e = Layer_FindElement(room, elementId, &layer);
  if (e == nullptr || layer == nullptr) return;
  Layer_RemoveElement(room, layer, e, destroyInstance);
  // The count is tested after the removal, so taking the last element off a dynamic layer removes
  // the layer too, while other layers stay when empty.
  if (destroyEmptiedDynamic && layer->dynamic && layer->elementCount == 0) Layer_Destroy(room, layer->id);
}

// The element keeps its id, and the room's maps need no change because they lead to the element,
// not to its layer. `target` must therefore belong to the same room.
void Layer_MoveElement(CRoom* room, CLayerElementBase* element, CLayer* target) {
  if (room == nullptr || element == nullptr || target == nullptr || element->layer == target) return;
  if (element->layer != nullptr) Layer_Unlink(element->layer, element);
  CInstance* instance = nullptr;
  if (element->type == LAYER_ELEMENT_INSTANCE) {
    instance = static_cast<CLayerInstanceElement*>(element)->instance;
    if (instance != nullptr) {
      instance->i_layerId = target->id;
      instance->i_onLayer = 1;
    }
  }
  Layer_LinkFront(target, element);
  // Comes after the link, so the element already sits on its new layer when the deactivated
  // instance is reported.
  if (instance != nullptr && instance->i_deactivated) Layer_InstanceActivationChanged(room, instance);
}
