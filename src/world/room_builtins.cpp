// The room editing built-ins of the resource family: new, duplicated and
// reassigned templates, template instances and template tiles. They change
// templates only; a running room or a persistent room's kept copy is not
// touched.
#include <cmath>

#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/resource_builtins_internal.h"
#include "world/room.h"

namespace {

// An argument at or past argc reads as 0 rather than from beyond the end of args, so the handlers
// below need no count checks; a call with no arguments therefore names room 0.
int32_t intArg(int argc, RValue* args, int n) { return n < argc ? Arg_GetInt32(args, n) : 0; }
float floatArg(int argc, RValue* args, int n) { return n < argc ? Arg_GetFloat(args, n) : 0.0f; }

}  // namespace

void F_RoomAdd(RValue* result, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(result, Room_Add()); }

void F_RoomDuplicate(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, Room_Duplicate(intArg(argc, args, 0)));
}

void F_RoomAssign(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (!Room_Assign(intArg(argc, args, 0), intArg(argc, args, 1))) Error_Report("Error assigning a room.", false);
}

void F_RoomInstanceAdd(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // Stored before the lookup so that the early return for an unknown room still hands back -1.
  RValue_SetReal(result, -1);
  CRoom* room = Room_Get(intArg(argc, args, 0));
  if (room == nullptr) return;
  RoomInstanceRecord r{};
  // Fractions are dropped toward zero, not floored: 10.9 gives 10 and -10.9 gives -10.
  r.x = int32_t(std::trunc(floatArg(argc, args, 1)));
  r.y = int32_t(std::trunc(floatArg(argc, args, 2)));
  r.objectIndex = intArg(argc, args, 3);
  // Taken only once the room is known to exist, so a failed call uses up no id.
  r.id = Instance_NextId();
  r.creationCode = -1;
  r.preCreateCode = -1;
  r.scaleX = r.scaleY = 1;
  r.colour = 0xFFFFFFFF;
  r.angle = 0;
  RValue_SetReal(result, room->AddInstanceRecord(r));
}

namespace {

// room_tile_add(room, background, left, top, width, height, x, y, depth
// [, x scale, y scale, alpha]).
void tileAdd(RValue* result, int argc, RValue* args, bool extended) {
  RValue_SetReal(result, -1);
  const int32_t background = intArg(argc, args, 1);
  const RoomInstanceHooks& h = g_RoomInstanceHooks;
  // Checked before the room, so a bad background is reported even if the room is unknown too. An
  // unset hook counts as no background existing.
  if (h.backgroundExists == nullptr || !h.backgroundExists(background)) {
    Error_Report("Background does not exist.", false);
    return;
  }
  CRoom* room = Room_Get(intArg(argc, args, 0));
  // Unlike a missing background, an unknown room reports no error here; the caller sees just the
  // -1.
  if (room == nullptr) return;
  RoomTileRecord t{};
  t.background = background;
  t.left = intArg(argc, args, 2);
  t.top = intArg(argc, args, 3);
  t.width = intArg(argc, args, 4);
  t.height = intArg(argc, args, 5);
  t.x = intArg(argc, args, 6);
  t.y = intArg(argc, args, 7);
  t.depth = intArg(argc, args, 8);
  t.id = Room_NextTileId();
  t.scaleX = t.scaleY = 1;
  t.colour = 0xFFFFFFFF;
  if (extended) {
    t.scaleX = floatArg(argc, args, 9);
    t.scaleY = floatArg(argc, args, 10);
    float alpha = floatArg(argc, args, 11);
    alpha = alpha < 0 ? 0 : (alpha > 1 ? 1 : alpha);
    // Alpha goes in the top byte over white, with the fraction cut off: 0.5 gives 127.5, then 127,
    // so 0x7FFFFFFF. Without the clamp above, an alpha over 1 would overflow that byte.
    t.colour = (uint32_t(alpha * 255.0f) << 24) | 0xFFFFFF;
  }
  RValue_SetReal(result, room->AddTileRecord(t));
}

}  // namespace

void F_RoomTileAdd(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  tileAdd(result, argc, args, false);
}
void F_RoomTileAddExt(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  tileAdd(result, argc, args, true);
}

void F_RoomTileClear(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  // An unknown room is ignored without an error.
  if (CRoom* room = Room_Get(intArg(argc, args, 0))) room->ClearTileRecords();
}

