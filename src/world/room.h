// Rooms: the template read from the ROOM chunk for every room index, the
// runtime copy made when a room is entered, the room tables and the room
// order, and the legacy tile table. The current room is what the built-in
// variables, room drawing, views and the frame phases read.
#pragma once
#include <cstdint>

#include "world/instance.h"
#include "world/views.h"

struct CCode;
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

class CRoom {
 public:
  CRoom();
  ~CRoom();
  CRoom(const CRoom&) = delete;
  CRoom& operator=(const CRoom&) = delete;

  // Removes every instance of the active list marked destroyed (at the
  // start of drawing, room start and room end).
  void RemoveDeletedInstances();
  // Moves instances between the active and the deactivated list by their
  // deactivated flag.
  void ApplyActivationChanges();
  // Takes one instance off its layer, the id hash and its list, and deletes it.
  void DeleteInstance(CInstance* instance);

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
  CCode* creationCode = nullptr;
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
  // The template's records (into the data image, or owned copies).
  RoomInstanceRecord** instanceRecords = nullptr;
  int32_t instanceRecordCount = 0;
  RoomTileRecord** tileRecords = nullptr;
  int32_t tileRecordCount = 0;
  bool ownsRecord = false;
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

// What room instance removal needs of layers and the collision tree, which
// come later; null entries are skipped.
struct RoomInstanceHooks {
  void (*removeFromLayer)(CInstance* instance);
  bool (*treeInUse)();          // the collision tree is kept
  void (*treeDrop)();           // forget the tree before many deletions
  void (*treeRebuild)(CRoom* room);
};
extern RoomInstanceHooks g_RoomInstanceHooks;
