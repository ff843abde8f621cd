// The rooms block of a saved game: s32 number of runtime-room slots, s32
// last instance id, s32 last tile id, then per slot an s32 presence flag
// (1 a runtime room, 0 none) and a present room's record (room_record.h).
//
// Loading is staged: SavedRooms_Read builds new rooms beside the running
// ones and checks everything a file can get wrong; only SavedRooms_Commit
// replaces the running rooms, and SavedRooms_Discard drops a staged block
// without touching the game.
#pragma once
#include <cstddef>
#include <cstdint>

class IValueStream;
struct SavedRooms;

// False when an instance variable could not be written whole.
bool SavedRooms_Write(IValueStream* stream);
// True when a runtime room (the current one or a frozen persistent one) has
// a physics world, which a saved game cannot hold.
bool SavedRooms_UsePhysics();

// Null, with the reason in `why`, when the block is cut short, the slot
// count exceeds the game's rooms or the bytes left, a record is malformed or
// two instances share an id.
SavedRooms* SavedRooms_Read(IValueStream* stream, char* why, size_t whySize);
// True when slot `index` of the staged block holds a room.
bool SavedRooms_HasRoom(const SavedRooms* rooms, int32_t index);
// Replaces the running rooms with the staged ones (slot `current`, which
// must hold a room, becomes the current room), sets the next instance id
// above every loaded one and the tile counter likewise, and frees `rooms`.
void SavedRooms_Commit(SavedRooms* rooms, int32_t current);
void SavedRooms_Discard(SavedRooms* rooms);
