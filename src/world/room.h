// Rooms: the template read from the ROOM chunk for every room index, the
// runtime copy made when a room is entered, the room tables and the room
// order, and the legacy tile table. The current room is what the built-in
// variables, room drawing, views and the frame phases read.
#pragma once
#include <cstdint>

#include "base/int_hash_map.h"
#include "world/instance.h"
#include "world/views.h"

class CCode;
struct CLayer;
struct CLayerElementBase;
struct YYRoomRecord;  // a room record of the data image (layout in room.cpp)

constexpr int ROOM_BACKGROUND_COUNT = 8;

// One of the room's eight legacy backgrounds.
struct RoomBackground {
  bool visible = false;
  bool foreground = false;
  int32_t index = -1;  // background asset, -1 none
  float x = 0, y = 0;
  bool tileX = true, tileY = true;
  float speedX = 0, speedY = 0;
  float scaleX = 1, scaleY = 1;
  uint32_t blend = 0xFFFFFF;
  float alpha = 1;
};

// One tile of the legacy tile table.
struct RoomTile {
  float x = 0, y = 0;
  int32_t background = -1;
  int32_t left = 0, top = 0, width = 0, height = 0;  // source rectangle
  float depth = 0;
  int32_t id = 0;
  float scaleX = 1, scaleY = 1;
  uint32_t blend = 0xFFFFFF;
  float alpha = 1;
  bool visible = true;
};

// The instance record of a room (40 bytes in the data image).
struct RoomInstanceRecord {
  int32_t x, y;
  int32_t objectIndex;  // negative: no instance
  int32_t id;
  int32_t creationCode;  // code index, -1 none
  float scaleX, scaleY;
  uint32_t colour;  // low 24 bits blend, top byte alpha x 255
  float angle;
  int32_t preCreateCode;
};

// The tile record of a room (48 bytes in the data image).
struct RoomTileRecord {
  int32_t x, y;
  int32_t background;
  int32_t left, top, width, height;
  int32_t depth;
  int32_t id;
  float scaleX, scaleY;
  uint32_t colour;
};

// A tile of the table made from its record: x, y and depth as floats, blend
// and alpha split from the colour, visible.
RoomTile Room_TileFromRecord(const RoomTileRecord& record);

// The template's instance and tile records, shared by a template and the
// runtime copies made from it. Counted: an edit of a template (or its
// replacement by room_assign) makes a new table, and the old one lives on
// while copies still hold it.
struct RoomRecords {
  int32_t refs;
  int32_t instanceCount;
  int32_t tileCount;
  RoomInstanceRecord** instances;  // into this block
  RoomTileRecord** tiles;
};

class CRoom {
 public:
  CRoom();
  ~CRoom();
  CRoom(const CRoom&) = delete;
  CRoom& operator=(const CRoom&) = delete;

  // Back to the defaults of an empty room; deletes the room's instances,
  // tiles and records.
  void Clear();
  // Reads one ROOM record at `offset` of the image. Every offset, count and
  // record size is checked against the ROOM chunk [chunkStart, chunkEnd);
  // false (with a console line naming the room and field) when one does not
  // fit. Texts may lie anywhere in the image.
  bool ReadFromChunk(const uint8_t* image, uint32_t imageSize, uint32_t chunkStart, uint32_t chunkEnd,
                     uint32_t offset, int32_t index);
  // A copy of source's settings, views, backgrounds and records; with
  // createInstances also its template instances and tiles. The source's own
  // live instances (a runtime room) are duplicated as they stand.
  void CopyFrom(const CRoom* source, bool createInstances);
  // A new instance of the object in this room with the next instance id,
  // in the active list by depth, the id hash, its layer and the tree.
  CInstance* CreateInstance(float x, float y, int32_t objectIndex);
  CInstance* CreateInstance(float x, float y, int32_t objectIndex, float depth);
  // A new instance on the given layer, at its depth; null for a null layer.
  CInstance* AddInstanceOnLayer(float x, float y, CLayer* layer, int32_t objectIndex);

  // Removes every instance of the active list marked destroyed (at the
  // start of drawing, room start and room end).
  void RemoveDeletedInstances();
  // Moves instances between the active and the deactivated list by their
  // deactivated flag.
  void ApplyActivationChanges();
  // Layer-format rooms, once a frame: layers move by their speeds and their
  // elements animate (world/layer_scroll.cpp).
  void ScrollLayers();
  // Takes one instance off its layer, the id hash and its list, and deletes it.
  void DeleteInstance(CInstance* instance);

  // Template records: append one (made private first), or drop the tiles.
  int32_t AddInstanceRecord(const RoomInstanceRecord& record);
  int32_t AddTileRecord(const RoomTileRecord& record);
  void ClearTileRecords();

  // The legacy tile table. Indices are positions in `tiles`.
  int32_t TileAdd(const RoomTile& tile);  // gets the next tile id; its index
  void TileDelete(int32_t index);
  void TileDeleteAtDepth(float depth);
  void TileDeleteAt(float depth, float x, float y);
  int32_t TileFind(int32_t id);
  int32_t TileFindAt(float depth, float x, float y);
  void TileChangeDepth(float from, float to);
  void TileShift(float depth, float dx, float dy);
  void TileShow(float depth, bool visible);
  void TileSortByDepth();  // descending, stable

  int32_t tileCache = -1;
  char* caption = nullptr;  // owned, may be null
  int32_t speed = 30;
  int32_t width = 640, height = 480;
  bool persistent = false;
  uint32_t colour = 0xC0C0C0;
  bool showColour = true;
  RoomBackground backgrounds[ROOM_BACKGROUND_COUNT];
  bool viewsEnabled = false;
  bool secondFlag = false;
  bool clearDisplay = false;
  RoomView views[ROOM_VIEW_COUNT];
  char* creationCodeText = nullptr;
  CCode* creationCode = nullptr;  // an entry of the code table (not owned)
  bool physicsEnabled = false;
  int32_t gravityX = 0, gravityY = 0;
  float pixelsToMetres = 0.1f;
  void* physicsWorld = nullptr;  // owned by the physics code when it exists
  CInstanceList active;
  CInstanceList deactivated;
  int32_t* createdIds = nullptr;  // ids made from the template on this visit
  int32_t createdCount = 0;
  int16_t layerFormat = 0;
  RoomTile* tiles = nullptr;
  int32_t tileCount = 0, tileCapacity = 0;
  char* name = nullptr;
  // The template's records (views of `records`).
  RoomInstanceRecord** instanceRecords = nullptr;
  int32_t instanceRecordCount = 0;
  RoomTileRecord** tileRecords = nullptr;
  int32_t tileRecordCount = 0;
  bool ownsRecord = false;  // a private record (room_add, room_duplicate, room_assign)
  uint32_t layerData = 0;   // image offset of the layer list, 0 none
  RoomRecords* records = nullptr;
  // Layers (world/layer.h): the list by ascending depth and the id maps of
  // layers, elements and instance elements (by instance id).
  CLayer* firstLayer = nullptr;
  CLayer* lastLayer = nullptr;
  int32_t layerCount = 0;
  IntHashMap layerIds, elementIds, instanceElementIds;
  CLayerElementBase* lastFoundElement = nullptr;  // one-entry cache of Layer_FindElement

 private:
  void SetRecords(RoomRecords* table);  // takes one reference
  // A new private table: the current records, one added, the tiles dropped.
  void EditRecords(const RoomInstanceRecord* addInstance, const RoomTileRecord* addTile, bool clearTiles);
  void AddCreatedId(int32_t id);
  void DeleteAllInstances();
  // withBody false: the caller gives the body once the instance's scale
  // and angle are set.
  CInstance* BuildInstance(float x, float y, int32_t id, int32_t objectIndex, float depth, bool explicitDepth,
                           CLayer* onLayer = nullptr, bool withBody = true);
};

// Room tables: templates and names by index, the room order, the runtime
// rooms, the current room.
CRoom* Room_Get(int32_t index);  // the template, null when none
bool Room_Exists(int32_t index);
const char* Room_GetName(int32_t index);  // "<undefined>" when absent
int32_t Room_Count();
int32_t Room_Find(const char* name);
int32_t Room_First();
int32_t Room_Last();
int32_t Room_Next(int32_t index);
int32_t Room_Previous(int32_t index);

// The current (runtime) room and its index; null and -1 before the first
// room starts.
extern CRoom* g_RunRoom;
extern int32_t g_RoomIndex;

// The room order from the game header (room indices in play order).
void Room_SetOrder(const uint32_t* indices, uint32_t count);
// Sizes the template and name tables; 0 releases every room.
void RoomArray_SetLength(int32_t length);

// What rooms need of layers, physics, cameras, the collision tree, input
// and the runner, which are built elsewhere; a null entry is skipped (a
// query answers as noted).
struct RoomInstanceHooks {
  void (*removeFromLayer)(CRoom* room, CInstance* instance);
  bool (*treeInUse)();          // the collision tree is kept
  void (*treeDrop)();           // forget the tree before many deletions
  void (*treeRebuild)(CRoom* room);
  void (*treeAdd)(CInstance* instance);
  void (*addToLayer)(CRoom* room, CInstance* instance);  // by its room-data element, else by depth
  void (*layersRoomStart)(CRoom* room);
  void (*layersRoomEnd)(CRoom* room);
  // False fails the ROOM load (the build printed why).
  bool (*buildLayers)(CRoom* room, const uint8_t* image, uint32_t imageSize, uint32_t layerData);
  void (*copyLayers)(CRoom* room, const CRoom* source);
  void (*physicsBody)(CRoom* room, CInstance* instance);  // the instance's body in the room's world
  // The instance's body made again for its new object in the room's world;
  // and its body freed (an instance has one only once the physics code made it).
  void (*physicsBodyRecreate)(CRoom* room, CInstance* instance);
  void (*physicsBodyRelease)(CInstance* instance);
  void* (*physicsWorldMake)(CRoom* room, int32_t rate);
  void* (*physicsWorldCopy)(const void* world);
  void (*physicsWorldFree)(void* world);
  int32_t (*cameraFromView)(const RoomView& view);  // null: -1
  bool (*cameraExists)(int32_t id);                 // null: false
  void (*cameraDestroy)(int32_t id);
  void (*cameraDummyMake)();  // the cameras' dummy instance (layer format)
  void (*cameraDummyFree)();
  void (*inputClear)();
  void (*particlesClear)();
  void (*particlesDetach)();
  void (*particlesAttach)();  // after the room's layers started
  void (*virtualKeysClearAll)();
  void (*setRoomRequest)(int32_t request);
  bool (*backgroundExists)(int32_t index);       // null: false
  int32_t (*backgroundWidth)(int32_t index);     // null: 0
  int32_t (*backgroundHeight)(int32_t index);
  // -headless: ends the process with exit code 0 right after the first
  // room creation code that runs.
  void (*afterRoomCreationCode)();
  bool scriptObjectMode;
  double gameSpeed;  // the header's game speed (layer-format physics worlds)
};
extern RoomInstanceHooks g_RoomInstanceHooks;

// Room start, room end and the runtime rooms.
void Room_Start(int32_t index, bool newGame);
void Room_End(bool endingGame);
// Sizes the runtime-room table to the number of rooms, every slot empty.
void Room_RuntimeReset();
// Deletes every runtime room, sizes the table to 0, clears the current room.
void Room_RuntimeDeleteAll();
CRoom* Room_GetRuntime(int32_t index);
// The size of the runtime-room table (slots by room index).
int32_t Room_RuntimeCount();
// The collector's instance roots: the current room's and every runtime
// room's instances, active and deactivated, and the script dummy instances.
struct GCObjectList;
void World_CollectInstanceRoots(GCObjectList* roots);
// A saved game's rooms: every runtime room (the current one included) is
// deleted without any event, the table becomes `rooms[0..count)` (taken
// over; null slots are empty) and slot `current`, which must hold a room,
// becomes the current room: its instances join the object lists and the id
// hash and are put on their layers. No Room Start or Create events run.
void Room_ReplaceRuntime(CRoom** rooms, int32_t count, int32_t current);
// The current room as the views see it (installed by the runner).
IViewRoom* Room_ViewRoom();
bool Room_Prepare();
// The ROOM chunk: sizes the tables to its count and reads every record.
bool Room_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize);
// The last tile id (from the header); each new tile takes the next one.
void Room_SetTileIdBase(uint32_t lastTileId);
int32_t Room_NextTileId();
int32_t Room_LastTileId();
// Shutdown: the carried-over instances, every runtime and template room,
// the replaced templates and the code entries made for rooms.
void Room_FreeAll();
// The carried-over list (instances kept across a room change).
int32_t Room_CarriedCount();

// The room editing built-ins (resource family).
int32_t Room_Add();
int32_t Room_Duplicate(int32_t index);
bool Room_Assign(int32_t index, int32_t source);
