// The tile_* and tile_layer_* built-ins over the legacy tiles of the current
// room: tiles are found by id, their fields read and written directly, and
// the whole-depth operations are the room's. A missing tile id is reported
// ("Tile does not exist.", not fatal); getters then give 0 and setters
// change nothing.
#include <vector>

#include "graphics/background.h"
#include "graphics/graphics_builtins.h"
#include "graphics/result_arrays.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/rvalue.h"
#include "world/room.h"
#include "world/tile_builtins_legacy.h"

namespace {

// The shared signature lets every handler stand in kRows. Handlers take their input from args by
// position and answer through result.
#define TILE_HANDLER(name) void name(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args)
#define UNUSED (void)self, (void)other, (void)argc

// The index of the tile of id argument 0 in the current room; -1 after the report.
int32_t findTileIndex(const RValue* args) {
  // Having no current room counts as a missing tile and gives the same report.
  const int32_t index = g_RunRoom != nullptr ? g_RunRoom->TileFind(Arg_GetInt32(args, 0)) : -1;
  if (index < 0) Error_Report("Tile does not exist.", false);
  return index;
}

RoomTile* findTile(const RValue* args) {
  const int32_t index = findTileIndex(args);
  // The pointer leads into the room's own tile array, so a setter that writes through it changes
  // the room directly.
  return index >= 0 ? &g_RunRoom->tiles[index] : nullptr;
}

TILE_HANDLER(F_TileAdd) {
  UNUSED;
  // This -1 is the answer for a missing background and for no current room; it is replaced only
  // once the tile has been added.
  RValue_SetReal(result, -1);
  if (!Background_Exists(Arg_GetInt32(args, 0))) {
    Error_Report("Background does not exist.", false);
    return;
  }
  CRoom* room = g_RunRoom;
  if (room == nullptr) return;
  // The eight arguments fill only these fields. Visibility, scale, blend and alpha keep what
  // RoomTile starts with.
  RoomTile t;
  t.background = Arg_GetInt32(args, 0);
  t.left = Arg_GetInt32(args, 1);
  t.top = Arg_GetInt32(args, 2);
  t.width = Arg_GetInt32(args, 3);
  t.height = Arg_GetInt32(args, 4);
  t.x = Arg_GetFloat(args, 5);
  t.y = Arg_GetFloat(args, 6);
  t.depth = Arg_GetFloat(args, 7);
  const int32_t index = room->TileAdd(t);
  room->tileCache = index;
  // The id is taken from the room's stored tile, not from the local t.
  RValue_SetReal(result, room->tiles[index].id);
}

TILE_HANDLER(F_TileDelete) {
  UNUSED, (void)result;
  const int32_t index = findTileIndex(args);
  // A missing tile has already been reported by findTileIndex, so nothing is left to do for a
  // negative index.
  if (index >= 0) g_RunRoom->TileDelete(index);
}

TILE_HANDLER(F_TileExists) {
  UNUSED;
  // This asks TileFind directly instead of going through findTileIndex, so a missing tile gives 0
  // without the report.
  RValue_SetReal(result, g_RunRoom != nullptr && g_RunRoom->TileFind(Arg_GetInt32(args, 0)) >= 0 ? 1 : 0);
}

TILE_HANDLER(F_TileGetCount) {
  UNUSED, (void)args;
  RValue_SetReal(result, g_RunRoom != nullptr ? g_RunRoom->tileCount : 0);
}

TILE_HANDLER(F_TileGetId) {
  UNUSED;
  const int32_t index = Arg_GetInt32(args, 0);
  // Positions run from 0 to tileCount - 1: with 3 tiles, 2 gives the last tile's id and 3 gives
  // -1, without a report.
  const bool inside = g_RunRoom != nullptr && index >= 0 && index < g_RunRoom->tileCount;
  RValue_SetReal(result, inside ? g_RunRoom->tiles[index].id : -1);
}

// No tiles: the result stays the real 0 (not an array), as games expect.
TILE_HANDLER(F_TileGetIds) {
  (void)self, (void)other, (void)args;
  CRoom* room = g_RunRoom;
  if (room == nullptr || room->tileCount == 0) return;
  // This test comes after the one for an empty room, so a wrong count is reported only when the
  // room has tiles.
  if (argc != 0) {
    Error_Report("Incorrect argument count", false);
    return;
  }
  std::vector<double> ids(size_t(room->tileCount));
  // Results are reals, and a double holds every 32-bit id exactly.
  for (int32_t i = 0; i < room->tileCount; ++i) ids[size_t(i)] = room->tiles[i].id;
  Result_SetRealArray(result, int(ids.size()), ids.data());
}

// With tiles but none at the depth the result is an array holding one 0.
TILE_HANDLER(F_TileGetIdsAtDepth) {
  UNUSED;
  CRoom* room = g_RunRoom;
  if (room == nullptr || room->tileCount == 0) return;
  // The depth is read in single precision, as tile_add and tile_set_depth store it. An argument of
  // 0.1 therefore equals a depth set as 0.1, which a comparison in double precision would miss.
  const float depth = Arg_GetFloat(args, 0);
  std::vector<double> ids;
  for (int32_t i = 0; i < room->tileCount; ++i)
    if (room->tiles[i].depth == depth) ids.push_back(room->tiles[i].id);
  if (ids.empty()) ids.push_back(0);
  Result_SetRealArray(result, int(ids.size()), ids.data());
}

// The expression is written in terms of t and is evaluated only when the tile was found. The cast
// to double gives integer, float and flag fields one common type.
#define TILE_GETTER(name, expr)                    \
  TILE_HANDLER(name) {                             \
    UNUSED;                                        \
    const RoomTile* t = findTile(args);            \
    RValue_SetReal(result, t != nullptr ? double(expr) : 0.0); \
  }

// Two fields are converted on the way out: visible is given as 1 or 0, and blend passes through
// int32_t, so a stored 0xFFFFFFFF reads as -1.
TILE_GETTER(F_TileGetX, t->x)
TILE_GETTER(F_TileGetY, t->y)
TILE_GETTER(F_TileGetLeft, t->left)
TILE_GETTER(F_TileGetTop, t->top)
TILE_GETTER(F_TileGetWidth, t->width)
TILE_GETTER(F_TileGetHeight, t->height)
TILE_GETTER(F_TileGetDepth, t->depth)
TILE_GETTER(F_TileGetVisible, t->visible ? 1 : 0)
TILE_GETTER(F_TileGetXscale, t->scaleX)
TILE_GETTER(F_TileGetYscale, t->scaleY)
TILE_GETTER(F_TileGetBlend, int32_t(t->blend))
TILE_GETTER(F_TileGetAlpha, t->alpha)
TILE_GETTER(F_TileGetBackground, t->background)

// The tile is found before the new values are read.
#define TILE_SETTER(name, body)        \
  TILE_HANDLER(name) {                 \
    UNUSED, (void)result;              \
    RoomTile* t = findTile(args);      \
    if (t == nullptr) return;          \
    body;                              \
  }

TILE_SETTER(F_TileSetPosition, (t->x = Arg_GetFloat(args, 1), t->y = Arg_GetFloat(args, 2)))
TILE_SETTER(F_TileSetRegion, (t->left = Arg_GetInt32(args, 1), t->top = Arg_GetInt32(args, 2),
                              t->width = Arg_GetInt32(args, 3), t->height = Arg_GetInt32(args, 4)))
// Stored as given: the index is not checked.
TILE_SETTER(F_TileSetBackground, t->background = Arg_GetInt32(args, 1))
TILE_SETTER(F_TileSetDepth, t->depth = Arg_GetFloat(args, 1))
TILE_SETTER(F_TileSetScale, (t->scaleX = Arg_GetFloat(args, 1), t->scaleY = Arg_GetFloat(args, 2)))
TILE_SETTER(F_TileSetBlend, t->blend = uint32_t(Arg_GetInt32(args, 1)))
// Not clamped: an alpha of 2 is stored as 2.
TILE_SETTER(F_TileSetAlpha, t->alpha = Arg_GetFloat(args, 1))
TILE_SETTER(F_TileSetVisible, t->visible = Arg_GetBool(args, 1))

TILE_HANDLER(F_TileLayerHide) {
  UNUSED, (void)result;
  // The whole-depth handlers need only a current room. Without one they do nothing and report
  // nothing, unlike the handlers that look up a tile id. Hide and show share TileShow and differ
  // in the flag.
  if (g_RunRoom != nullptr) g_RunRoom->TileShow(Arg_GetFloat(args, 0), false);
}

TILE_HANDLER(F_TileLayerShow) {
  UNUSED, (void)result;
  if (g_RunRoom != nullptr) g_RunRoom->TileShow(Arg_GetFloat(args, 0), true);
}

TILE_HANDLER(F_TileLayerDelete) {
  UNUSED, (void)result;
  if (g_RunRoom != nullptr) g_RunRoom->TileDeleteAtDepth(Arg_GetFloat(args, 0));
}

TILE_HANDLER(F_TileLayerShift) {
  UNUSED, (void)result;
  if (g_RunRoom != nullptr) g_RunRoom->TileShift(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2));
}

TILE_HANDLER(F_TileLayerDepth) {
  UNUSED, (void)result;
  if (g_RunRoom != nullptr) g_RunRoom->TileChangeDepth(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1));
}

TILE_HANDLER(F_TileLayerFind) {
  UNUSED;
  CRoom* room = g_RunRoom;
  // The search yields a position in the tile array, but game code knows tiles by id, so the result
  // is translated below. The index stays -1 without a room, so room is not null whenever the index
  // is 0 or more.
  const int32_t index =
      room != nullptr ? room->TileFindAt(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2)) : -1;
  RValue_SetReal(result, index >= 0 ? room->tiles[index].id : -1);
}

TILE_HANDLER(F_TileLayerDeleteAt) {
  UNUSED, (void)result;
  // The three values are read in the same order as in tile_layer_find.
  if (g_RunRoom != nullptr) g_RunRoom->TileDeleteAt(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2));
}

// One built-in: the name game code calls, the function that runs and the number of arguments it
// takes.
struct Row {
  const char* name;
  BuiltinFunction handler;
  int argCount;
};

// Apart from F_TileGetIds the handlers ignore argc and read fixed positions, so each count must be
// one above the highest position its handler reads. F_TileSetRegion reads 0 to 4 and has 5;
// F_TileAdd reads 0 to 7 and has 8. A handler that gains an argument needs its count raised here.
const Row kRows[] = {
    {"tile_add", F_TileAdd, 8},
    {"tile_delete", F_TileDelete, 1},
    {"tile_exists", F_TileExists, 1},
    {"tile_get_count", F_TileGetCount, 0},
    {"tile_get_id", F_TileGetId, 1},
    {"tile_get_ids", F_TileGetIds, 0},
    {"tile_get_ids_at_depth", F_TileGetIdsAtDepth, 1},
    {"tile_get_x", F_TileGetX, 1},
    {"tile_get_y", F_TileGetY, 1},
    {"tile_get_left", F_TileGetLeft, 1},
    {"tile_get_top", F_TileGetTop, 1},
    {"tile_get_width", F_TileGetWidth, 1},
    {"tile_get_height", F_TileGetHeight, 1},
    {"tile_get_depth", F_TileGetDepth, 1},
    {"tile_get_visible", F_TileGetVisible, 1},
    {"tile_get_xscale", F_TileGetXscale, 1},
    {"tile_get_yscale", F_TileGetYscale, 1},
    {"tile_get_blend", F_TileGetBlend, 1},
    {"tile_get_alpha", F_TileGetAlpha, 1},
    {"tile_get_background", F_TileGetBackground, 1},
    {"tile_set_position", F_TileSetPosition, 3},
    {"tile_set_region", F_TileSetRegion, 5},
    {"tile_set_background", F_TileSetBackground, 2},
    {"tile_set_depth", F_TileSetDepth, 2},
    {"tile_set_scale", F_TileSetScale, 3},
    {"tile_set_blend", F_TileSetBlend, 2},
    {"tile_set_alpha", F_TileSetAlpha, 2},
    {"tile_set_visible", F_TileSetVisible, 2},
    {"tile_layer_hide", F_TileLayerHide, 1},
    {"tile_layer_show", F_TileLayerShow, 1},
    {"tile_layer_delete", F_TileLayerDelete, 1},
    {"tile_layer_shift", F_TileLayerShift, 3},
    {"tile_layer_depth", F_TileLayerDepth, 2},
    {"tile_layer_find", F_TileLayerFind, 3},
    {"tile_layer_delete_at", F_TileLayerDeleteAt, 3},
};

}  // namespace

void InitLegacyTileFunctions() {
  for (const Row& r : kRows) Graphics_SetBuiltin(r.name, r.handler, r.argCount);
}
