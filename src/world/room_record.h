// A runtime room's record in a saved game: settings, the eight legacy
// backgrounds and views, the legacy tiles, the layers and both instance
// lists. The reader fills a new room that is not yet current; nothing
// outside that room changes while it reads.
#pragma once
#include <cstddef>
#include <cstdint>

class CRoom;
class IValueStream;

// Writes the record. False when an instance variable could not be written
// whole (the record is complete either way).
bool Room_WriteSaved(CRoom* room, IValueStream* stream);
// Reads a record into `room` (a new, empty room). Instances go into the
// room's lists only, outside the object lists, the id hash and the layers,
// so the caller can discard the room whole. False with the reason in `why`
// when the record is cut short, a count does not fit the bytes left or an
// instance names no object.
bool Room_ReadSaved(CRoom* room, IValueStream* stream, char* why, size_t whySize);
// Before a room read by Room_ReadSaved (or a room being replaced) is deleted:
// its views forget their camera ids, so deleting it leaves the cameras
// manager's cameras alone.
void Room_ForgetViewCameras(CRoom* room);
