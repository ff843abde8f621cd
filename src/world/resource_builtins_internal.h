// The row groups of the resource registrar, one per file, and what their
// handlers share.
#pragma once
#include <cstdint>

#include "vm/function_table.h"

struct RValue;
struct CInstance;

#define RESOURCE_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args)

// Room editing rows kept from the rooms' own file.
RESOURCE_BUILTIN(F_RoomAdd);
RESOURCE_BUILTIN(F_RoomDuplicate);
RESOURCE_BUILTIN(F_RoomAssign);
RESOURCE_BUILTIN(F_RoomInstanceAdd);
RESOURCE_BUILTIN(F_RoomTileAdd);
RESOURCE_BUILTIN(F_RoomTileAddExt);
RESOURCE_BUILTIN(F_RoomTileClear);

// The groups, in the registrar's order.
void Resource_RegisterSpriteRows(int dataFormat, bool layerFormat);
void Resource_RegisterBackgroundRows(int dataFormat);
void Resource_RegisterSoundRows();
void Resource_RegisterScriptRows();
void Resource_RegisterPathRows();
void Resource_RegisterTimeLineRows();
void Resource_RegisterObjectRows(bool layerFormat);
void Resource_RegisterRoomRows(bool layerFormat);
void Resource_RegisterLookupRows();

// A line on the error console.
void Resource_ErrorLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
