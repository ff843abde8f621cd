/*
 * Writes the runtime rooms to a value stream and brings them back in two stages. Writing puts the
 * slot count and both id counters ahead of the rooms. Reading fills a SavedRooms block with new
 * rooms and then checks the instance ids across all of them; a failure at any step discards the
 * block and leaves the reason in the caller's buffer. A returned block must go to exactly one of
 * commit or discard, since both free it.
 */
#include "world/saved_game.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "world/layer.h"
#include "world/room.h"
#include "world/room_record.h"
#include "world/saved_stream.h"

// Slot k stands for room k, null where no runtime room was saved. The rooms belong to this block
// until commit hands them over. Both last ids start at the stored values and checkIds can only
// raise them.
struct SavedRooms {
  std::vector<CRoom*> slots;
  int32_t lastInstanceId = 0;
  int32_t lastTileId = 0;
};

namespace {

void releaseStaged(CRoom* room) {
  // The staged views name the saved cameras, not the running ones.
  Room_ForgetViewCameras(room);
  delete room;
}

// False with the reason when an id is negative or appears twice among the
// staged rooms;
// otherwise raises the block's last ids to the largest loaded ones.
bool checkIds(SavedRooms* rooms, char* why, size_t whySize) {
  // One set spans both lists of every staged room, so an id that is active in one room and
  // deactivated in another is caught too.
  std::unordered_set<int32_t> seen;
  for (CRoom* room : rooms->slots) {
    if (room == nullptr) continue;
    for (CInstanceList* list : {&room->active, &room->deactivated}) {
      for (CInstance* i = list->First(); i != nullptr; i = i->i_next) {
        // No instance has a negative id, and the id lookup finds none: such
        // an instance could never leave the lookup once it was added.
        if (i->i_id < 0) {
          std::snprintf(why, whySize, "an instance has the id %d", i->i_id);
          return false;
        }
        if (!seen.insert(i->i_id).second) {
          std::snprintf(why, whySize, "instance id %d appears twice", i->i_id);
          return false;
        }
        // A stored last id of 5 with a loaded instance 9 becomes 9; a stored 12 stays 12.
        rooms->lastInstanceId = std::max(rooms->lastInstanceId, i->i_id);
      }
    }
    for (int32_t k = 0; k < room->tileCount; ++k) rooms->lastTileId = std::max(rooms->lastTileId, room->tiles[k].id);
  }
  return true;
}

}  // namespace

bool SavedRooms_Write(IValueStream* stream) {
  SavedWriter w{stream};
  const int32_t slots = Room_RuntimeCount();
  w.i(slots);
  w.i(Instance_LastId());
  w.i(Room_LastTileId());
  bool whole = true;
  for (int32_t k = 0; k < slots; ++k) {
    CRoom* room = Room_GetRuntime(k);
    w.flag(room != nullptr);
    // A room that fails does not end the loop: the slot count is already written, so the later
    // slots must still follow.
    if (room != nullptr && !Room_WriteSaved(room, stream)) whole = false;
  }
  return whole;
}

bool SavedRooms_UsePhysics() {
  if (g_RunRoom != nullptr && g_RunRoom->physicsWorld != nullptr) return true;
  for (int32_t k = 0; k < Room_RuntimeCount(); ++k) {
    const CRoom* room = Room_GetRuntime(k);
    if (room != nullptr && room->physicsWorld != nullptr) return true;
  }
  return false;
}

SavedRooms* SavedRooms_Read(IValueStream* stream, char* why, size_t whySize) {
  SavedReader r{stream};
  // Each slot takes at least its 4-byte presence flag, so a count of 10 needs 40 bytes left.
  const int32_t slots = r.count(4);
  const int32_t lastInstanceId = r.i();
  const int32_t lastTileId = r.i();
  if (!r.ok) {
    std::snprintf(why, whySize, "the room table's counts are cut short or do not fit the data");
    return nullptr;
  }
  if (slots > Room_Count()) {
    std::snprintf(why, whySize, "it holds %d room slots, the game has %d rooms", slots, Room_Count());
    return nullptr;
  }
  auto* rooms = new SavedRooms;
  rooms->lastInstanceId = lastInstanceId;
  rooms->lastTileId = lastTileId;
  rooms->slots.assign(size_t(slots), nullptr);
  for (int32_t k = 0; k < slots; ++k) {
    // Read as a number, because flag() would take a 7 for present.
    const int32_t present = r.i();
    if (!r.ok || (present != 0 && present != 1)) {
      std::snprintf(why, whySize, "room slot %d has no valid presence flag", k);
      SavedRooms_Discard(rooms);
      return nullptr;
    }
    if (present == 0) continue;
    auto* room = new CRoom();
    // The room enters its slot before its record is read, so a discard after a failed read frees
    // it as well.
    rooms->slots[size_t(k)] = room;
    if (const CRoom* source = Room_Get(k)) {
      room->layerFormat = source->layerFormat;
      room->name = source->name != nullptr ? CopyText(source->name, std::strlen(source->name)) : nullptr;
    }
    char inner[160];
    if (!Room_ReadSaved(room, stream, inner, sizeof inner)) {
      std::snprintf(why, whySize, "room %d: %s", k, inner);
      SavedRooms_Discard(rooms);
      return nullptr;
    }
  }
  if (!checkIds(rooms, why, whySize)) {
    SavedRooms_Discard(rooms);
    return nullptr;
  }
  return rooms;
}

bool SavedRooms_HasRoom(const SavedRooms* rooms, int32_t index) {
  // The sign is tested before the conversion to size_t, which would turn -1 into a huge index.
  return rooms != nullptr && index >= 0 && size_t(index) < rooms->slots.size() && rooms->slots[size_t(index)] != nullptr;
}

void SavedRooms_Commit(SavedRooms* rooms, int32_t current) {
  // Layers made later must not take a loaded layer's id.
  for (CRoom* room : rooms->slots) {
    if (room == nullptr) continue;
    for (const CLayer* l = room->firstLayer; l != nullptr; l = l->next) Layer_SeeLayerId(l->id);
  }
  Room_ReplaceRuntime(rooms->slots.data(), int32_t(rooms->slots.size()), current);
  Instance_SetIdBase(uint32_t(rooms->lastInstanceId));
  Room_SetTileIdBase(uint32_t(rooms->lastTileId));
  // This frees only the block and its vector of pointers; the rooms live on as the runtime rooms.
  delete rooms;
}

void SavedRooms_Discard(SavedRooms* rooms) {
  if (rooms == nullptr) return;
  for (CRoom* room : rooms->slots) releaseStaged(room);
  delete rooms;
}
