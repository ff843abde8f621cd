// Layers of layer-format rooms: the CLayer records of a room's depth-sorted
// list, their elements of seven kinds, the pools both come from, the ids they
// are given and the operations that create, find, move, remove and destroy
// them. Building a room's layers from the game data, copying, saving and
// releasing them live in layer_room.cpp; instances on layers in
// layer_instances.cpp. Main thread only.
//
// Ownership: a room owns its layers, a layer its elements; both go back to
// their pools (never to the allocator while the program runs). A layer or
// element name either points into the game data image or is owned (ownsName).
#pragma once
#include <cstdint>

#include "world/room.h"

class CRoom;
class IValueStream;
struct CInstance;
struct CLayer;

enum LayerElementType : uint32_t {
  LAYER_ELEMENT_BACKGROUND = 1,
  LAYER_ELEMENT_INSTANCE = 2,
  LAYER_ELEMENT_OLD_TILES = 3,
  LAYER_ELEMENT_SPRITE = 4,
  LAYER_ELEMENT_TILEMAP = 5,
  LAYER_ELEMENT_PARTICLES = 6,
  LAYER_ELEMENT_TILE = 7,
};

// The head every element starts with.
struct CLayerElementBase {
  uint32_t type = 0;  // LayerElementType
  int32_t id = -1;    // -1 while in its pool
  bool prepared = false;
  bool ownsName = false;
  const char* name = nullptr;
  CLayer* layer = nullptr;  // the owning layer
  CLayerElementBase* next = nullptr;
  CLayerElementBase* prev = nullptr;
};

struct LayerBackgroundSettings {
  bool visible = true;
  bool foreground = false;
  int32_t sprite = -1;
  bool tileX = false, tileY = false;
  float scaleX = 1, scaleY = 1;
  bool stretch = false;
  uint32_t blend = 0xFFFFFFFF;  // 0xBBGGRR; all bits set is "-1"
  float alpha = 1;              // 0..1
  float imageIndex = 0;
  float imageSpeed = 1;
  int32_t speedType = 0;  // 1 frames per game frame, else per second
};

struct CLayerBackgroundElement : CLayerElementBase {
  LayerBackgroundSettings* settings = nullptr;  // owned; null until made
};

struct CLayerInstanceElement : CLayerElementBase {
  int32_t instanceId = -1;
  CInstance* instance = nullptr;  // null until attached
};

// A legacy-tiles element's list of legacy tile records (the shape of the
// room's tile records): one block holding the count, the pointers, then the
// records.
struct LegacyTileList {
  int32_t count;
  RoomTileRecord** tiles;
};

constexpr int TILE_BATCH_SIZE = 32;
struct TileBatch {
  RoomTile tiles[TILE_BATCH_SIZE];  // prepared tiles; `background` is the sprite drawn
  int32_t count = 0;
  TileBatch* next = nullptr;
  TileBatch* prev = nullptr;
};

struct CLayerOldTilemapElement : CLayerElementBase {
  LegacyTileList* tileList = nullptr;  // owned block
  int32_t tileCount = 0;
  TileBatch* firstBatch = nullptr;
  TileBatch* lastBatch = nullptr;
  int32_t batchCount = 0;
};

struct CLayerSpriteElement : CLayerElementBase {
  int32_t sprite = -1;
  float imageIndex = 0;
  float imageSpeed = 1;
  int32_t speedType = 0;
  float scaleX = 1, scaleY = 1;
  float angle = 0;
  uint32_t blend = 0xFFFFFFFF;
  float alpha = 1;
  float x = 0, y = 0;
};

struct CLayerTilemapElement : CLayerElementBase {
  int32_t tileSet = -1;  // background index
  float x = 0, y = 0;
  int32_t width = 0, height = 0;  // cells
  float animationFrame = 0;
  uint32_t* cells = nullptr;  // width x height TileData words, row by row; owned
  uint32_t mask = 0x7fffffff;
};

struct CLayerParticleElement : CLayerElementBase {
  int32_t systemIndex = -1;
};

struct CLayerTileElement : CLayerElementBase {
  bool visible = true;
  int32_t sprite = -1;
  float x = 0, y = 0;
  int32_t width = 0, height = 0;  // source rectangle
  float scaleX = 1, scaleY = 1;
  float reserved = 0;  // carried by copies and saves, read by nothing
  uint32_t blend = 0xFFFFFFFF;
  float alpha = 1;
  int32_t left = 0, top = 0;  // source left and top
};

struct CLayer {
  int32_t id = -1;
  int32_t depth = 0;
  float offsetX = 0, offsetY = 0;
  float speedX = 0, speedY = 0;
  bool visible = true;
  bool beingDestroyed = false;
  bool dynamic = false;
  bool ownsName = false;
  const char* name = nullptr;
  int32_t beginScript = -1, endScript = -1;
  int32_t shader = -1;
  CLayerElementBase* firstElement = nullptr;
  CLayerElementBase* lastElement = nullptr;
  int32_t elementCount = 0;
  CLayer* next = nullptr;
  CLayer* prev = nullptr;
};

// ---- Pools, ids and globals ----

// Sets up the pools (once), deletes a leftover dummy instance and sets the
// global tile mask to 0x7fffffff.
void Layer_InitPools();
CLayer* Layer_GetFromPool();
void Layer_PutInPool(CLayer* layer);  // frees an owned name
// A fresh element of the kind from its pool; null for a type outside 1..7.
CLayerElementBase* Layer_NewElement(uint32_t type);
// Back to its pool; frees what the element owns (settings, cells, tile
// list, batches, name).
void Layer_ReleaseElement(CLayerElementBase* element);
CLayerParticleElement* Layer_NewParticleElement();
TileBatch* Layer_GetTileBatch();
void Layer_PutTileBatch(TileBatch* batch);
void Layer_ReleaseTileBatches(CLayerOldTilemapElement* element);

// The next id for a layer not from the room data, and the highest id seen in
// room data (raised by the room layer build). Neither is ever reset.
int32_t Layer_NextLayerId();
void Layer_SeeLayerId(int32_t id);
// The next element id (one counter, never reset).
int32_t Layer_NextElementId();

extern uint32_t g_LayerTileMask;       // the global tile mask
extern CInstance* g_LayerDummyInstance;  // runs layer scripts; null when none
// The target room of the layer built-ins (room index, -1 none).
void Layer_SetTargetRoom(int32_t roomIndex);
int32_t Layer_TargetRoomIndex();
// The target room's template when set and it names a room, else the
// current room.
CRoom* Layer_GetTargetRoom();
// layer_force_draw_depth: while forced, room drawing draws every layer at
// the forced depth.
extern bool g_LayerForceDrawDepth;
extern int32_t g_LayerForcedDepth;

// ---- Layers ----

CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name);
CLayer* Layer_CreateDynamic(CRoom* room, int32_t depth);
// Links the layer after every layer of equal or lower depth and enters it
// into the layer-id map.
void Layer_InsertByDepth(CRoom* room, CLayer* layer);
CLayer* Layer_FindById(CRoom* room, int32_t id);
CLayer* Layer_FindByName(CRoom* room, const char* name);  // case ignored
CLayer* Layer_FindAtDepth(CRoom* room, int32_t depth, bool dynamicOnly);
// Moves a layer to a new depth: lowered it goes before layers of equal
// depth, raised after them; raised with mergeDynamic onto another dynamic
// layer of that depth, the two become one (this layer goes back to its pool).
void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool mergeDynamic);
// Removes every element (instances on it destroyed) and the layer.
void Layer_Destroy(CRoom* room, int32_t layerId);

// ---- Elements ----

// Gives the element the next element id, links it at the front of the
// layer, enters the maps; -1 for a null argument.
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElementBase* element, bool prepareNow);
int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElementBase* element, bool prepareNow,
                                bool dynamicOnly);
void Layer_PrepareElement(CRoom* room, CLayer* layer, CLayerElementBase* element);
CLayerElementBase* Layer_FindElement(CRoom* room, int32_t elementId, CLayer** layerOut);
CLayerElementBase* Layer_FindElementInLayer(CLayer* layer, int32_t elementId);
CLayerElementBase* Layer_FindElementByName(CLayer* layer, const char* name);
void Layer_RemoveElement(CRoom* room, CLayer* layer, CLayerElementBase* element, bool destroyInstance);
void Layer_RemoveElementById(CRoom* room, int32_t elementId, bool destroyEmptiedDynamic, bool destroyInstance);
void Layer_MoveElement(CRoom* room, CLayerElementBase* element, CLayer* target);

// List links the room and instance code share.
void Layer_LinkFront(CLayer* layer, CLayerElementBase* element);
void Layer_LinkBack(CLayer* layer, CLayerElementBase* element);
void Layer_Unlink(CLayer* layer, CLayerElementBase* element);
void Layer_UnlinkLayer(CRoom* room, CLayer* layer);

// ---- Room layers (layer_room.cpp) ----

// Builds a template's layers from the layer list at an image offset (0:
// none). Every offset, count and kind-specific size is checked against the
// image first; false, with a console line naming ROOM, builds nothing.
bool Layer_BuildRoomLayers(CRoom* room, const uint8_t* image, uint32_t imageSize, uint32_t listOffset);
void Layer_CopyRoomLayers(CRoom* target, const CRoom* source);
void Layer_RoomStart(CRoom* room);
void Layer_RoomEnd(CRoom* room);
void Layer_FreeAll(CRoom* room);
void Layer_PrepareOldTiles(CRoom* room, CLayer* layer, CLayerElementBase* element);
// One saved layer record (background, tilemap, sprite and tile elements).
void Layer_WriteSaved(const CLayer* layer, IValueStream* stream);
void LayerBackground_WriteSaved(const LayerBackgroundSettings* settings, IValueStream* stream);
// Reads one saved record into the room; false (nothing added) when it is cut
// short or a count or tilemap size does not fit the bytes left.
bool Layer_ReadSaved(CRoom* room, IValueStream* stream);
bool LayerBackground_ReadSaved(LayerBackgroundSettings* settings, IValueStream* stream);

// ---- Instances on layers (layer_instances.cpp) ----

void Layer_AddInstance(CRoom* room, CInstance* instance);
void Layer_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance);
void Layer_InstanceDepthChanged(CRoom* room, CInstance* instance);
void Layer_RemoveInstance(CRoom* room, CInstance* instance);
void Layer_RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* instance);
void Layer_RemoveInstanceIdFromLayer(CRoom* room, CLayer* layer, int32_t instanceId);
void Layer_InstanceActivationChanged(CRoom* room, CInstance* instance);
void Layer_PrepareInstanceElement(CRoom* room, CLayer* layer, CLayerElementBase* element);
void Layer_MoveDeactivatedToEnd(CLayer* layer);
int32_t Layer_GetInstanceLayerId(CRoom* room, int32_t instanceId);
// The instance's place in a room being entered: the layer whose element
// from the room data holds its id, else Layer_AddInstance.
void Layer_PlaceInstance(CRoom* room, CInstance* instance);

// The particle systems' layer operations (graphics/particle_layers.h).
void Layer_InstallParticleOps();
