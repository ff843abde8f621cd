// JSON text of ds maps and back: json_encode / json_decode, the secure map
// files and the script object runtime share these conversions. Nested maps
// and lists are the numbers in a map or list that carry DS_MAP_MARK or
// DS_LIST_MARK. Parsing and printing use json-c in its spaced layout.
#pragma once
#include <cstdint>

#include "vm/function_table.h"

struct RValue;
struct json_object;
class CDS_Map;
class CDS_List;

// New json-c values (null for "no value"); each takes DsMutex. A map or list
// met again while it is being converted (a structure that holds itself)
// gives null instead of recursing.
json_object* Json_FromValue(const RValue* value);
json_object* Json_FromMap(CDS_Map* map);
json_object* Json_FromList(CDS_List* list);
json_object* Json_FromArray(const RValue* array);
// Writes a json-c scalar (or null) into out (which holds no reference).
void Json_ToValue(json_object* json, RValue* out);
// Under DsMutex: a new map filled from the object, put at the lowest free id.
int32_t Json_DecodeToNewMap(json_object* object);
void Json_ObjectToMap(json_object* object, CDS_Map* map);
// Appends the array (the value itself, or its member `key` when given).
void Json_ArrayToList(json_object* json, const char* key, CDS_List* list);
int32_t Json_ArrayToNewList(json_object* json, const char* key);

// Replaces *slot (freed with FreeValueText) with a new MemAlloc'd copy of the
// map's JSON text; nothing for an id that names no map.
void Json_EncodeMap(int32_t mapId, char** slot);
// Parses text: -1 when it does not parse; a negative mapId builds a new map
// and gives its id; otherwise adds the members to that map and gives -1.
int32_t Json_DecodeToMap(const char* text, int32_t mapId);

// The JSON of a script object; installed by the script object runtime.
extern json_object* (*g_JsonFromObject)(const RValue* value);

void F_JsonEncode(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JsonDecode(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
