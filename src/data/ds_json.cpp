// JSON conversions of maps and lists (see ds_json.h).
#include "data/ds_json.h"

#include <json-c/json.h>

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/mem_alloc.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "vm/arg_readers.h"
#include "vm/rvalue.h"

// Turns maps, lists and script arrays into json-c trees and back, and builds json_encode and
// json_decode on that. Encoding starts in Json_EncodeMap and recurses through Json_FromValue,
// where a marked number leads on to the nested map or list it names. Decoding parses the text,
// then fills new containers, with nestedValue recursing for members that are objects or arrays.
// Encoding holds DsMutex throughout because the path of structures being converted is shared. A
// child belongs to its json-c parent once added, so one json_object_put on the root frees the
// tree.
json_object* (*g_JsonFromObject)(const RValue* value) = nullptr;

namespace {

// The maps and lists being converted right now, outermost first: a
// structure met again on this path would recurse forever, so it prints null.
std::vector<const void*>& activePath() {
  // One path serves all threads, so push, scan and pop need DsMutex. A push left without its pop
  // would cut off later conversions of that structure.
  static std::vector<const void*> path;
  return path;
}

bool onPath(const void* structure) {
  for (const void* p : activePath()) {
    if (p == structure) return true;
  }
  return false;
}

// Doubles print with six decimals ("%lf"), whatever the library's default.
json_object* newDouble(double d) {
  // The largest double has 309 digits before the point, so 512 bytes suffice. json-c prints this
  // text in place of its own: 0.1 comes out as 0.100000.
  char text[512];
  std::snprintf(text, sizeof text, "%lf", d);
  return json_object_new_double_s(d, text);
}

// Drops the fraction: 3.9 gives 3 and -0.5 gives 0. The range test comes before the cast, which is
// undefined for a double outside int32; its negated form also sends NaN to -1.
int32_t truncatedId(double d) {
  if (!(d > -2147483649.0 && d < 2147483648.0)) return -1;
  return static_cast<int32_t>(d);
}

json_object* markedStructure(const RValue* value, int kind) {
  DsIdTable* table = Ds_Table(kind);
  int32_t id = truncatedId(value->val);
  if (id < 0 || id >= table->capacity) return nullptr;
  void* structure = DsIdTable_Get(table, id);
  if (structure == nullptr) return nullptr;
  if (kind == DS_KIND_MAP) return Json_FromMap(static_cast<CDS_Map*>(structure));
  return Json_FromList(static_cast<CDS_List*>(structure));
}

// A json-c value as a value a map or list stores: objects and arrays become
// new nested structures carrying their mark; null as `nullValue` gives.
bool nestedValue(json_object* json, RValue* out) {
  // Builds the whole nested structure before storing its id in out. False means a scalar or null
  // was met and out is untouched, so the caller must fill it.
  switch (json_object_get_type(json)) {
    case json_type_object:
      RValue_SetReal(out, Json_DecodeToNewMap(json));
      // The id has to be in out already, since the mark records the serial of the structure that
      // number names.
      Ds_SetNestedMark(out, DS_MAP_MARK);
      return true;
    case json_type_array:
      RValue_SetReal(out, Json_ArrayToNewList(json, nullptr));
      Ds_SetNestedMark(out, DS_LIST_MARK);
      return true;
    default:
      return false;
  }
}

}  // namespace

json_object* Json_FromValue(const RValue* value) {
  DsMutexLock lock;
  // The map mark is tested first and both marks are masked off, so a number carrying both converts
  // as a map.
  if (value->kind & DS_MAP_MARK) {
    if ((value->kind & ~(DS_MAP_MARK | DS_LIST_MARK)) != VALUE_REAL) return nullptr;
    return markedStructure(value, DS_KIND_MAP);
  }
  if (value->kind & DS_LIST_MARK) {
    if ((value->kind & ~DS_LIST_MARK) != VALUE_REAL) return nullptr;
    return markedStructure(value, DS_KIND_LIST);
  }
  switch (value->kind) {
    case VALUE_REAL:
      return newDouble(value->val);
    case VALUE_STRING: {
      const char* text = value->pRefString != nullptr ? value->pRefString->m_text : nullptr;
      return json_object_new_string(text != nullptr ? text : "");
    }
    case VALUE_ARRAY:
      return Json_FromArray(value);
    case VALUE_PTR: {
      char text[32];
      std::snprintf(text, sizeof text, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(value->ptr));
      return json_object_new_string(text);
    }
    case VALUE_UNDEFINED:
      return nullptr;
    case VALUE_OBJECT:
      return g_JsonFromObject != nullptr ? g_JsonFromObject(value) : nullptr;
    case VALUE_INT32:
      return json_object_new_int(value->v32);
    case VALUE_INT64:
      // All 64 bits: a 32-bit integer would cut large values.
      return json_object_new_int64(value->v64);
    case VALUE_BOOL:
      return json_object_new_boolean(value->val != 0.0);
    default:
      return nullptr;
  }
}

json_object* Json_FromMap(CDS_Map* map) {
  DsMutexLock lock;
  if (onPath(map)) return nullptr;
  activePath().push_back(map);
  json_object* object = json_object_new_object();
  map->ForEach([&](const DsMapEntry* e) {
    const DsMapEntry& entry = *e;
    char number[32];
    const char* name = nullptr;
    if (entry.key.kind == VALUE_STRING) {
      name = entry.key.pRefString != nullptr && entry.key.pRefString->m_text != nullptr ? entry.key.pRefString->m_text : "";
    } else if (entry.key.kind == VALUE_REAL) {
      // Number keys lose their fraction: 2.9 becomes the name "2". A key of -0.5 truncates to
      // negative zero, which would print as "-0"; the test on t makes it "0".
      double t = std::trunc(entry.key.val);
      std::snprintf(number, sizeof number, "%.0f", t == 0.0 ? 0.0 : t);
      name = number;
    } else {
      return;
    }
    json_object_object_add(object, name, Json_FromValue(&entry.value));
  });
  activePath().pop_back();
  return object;
}

json_object* Json_FromList(CDS_List* list) {
  DsMutexLock lock;
  if (onPath(list)) return nullptr;
  activePath().push_back(list);
  json_object* array = json_object_new_array();
  for (int32_t i = 0; i < list->Size(); ++i) json_object_array_add(array, Json_FromValue(list->Get(i)));
  activePath().pop_back();
  return array;
}

// Flattens the rows: {1, 2} and {3} give one array of three elements. A record already on the path
// gives an empty array, where a map or list gives null. Callers hold DsMutex, as Json_FromValue
// does, for the shared path.
json_object* Json_FromArray(const RValue* value) {
  json_object* array = json_object_new_array();
  const RefArray* record = value->pRefArray;
  if (record == nullptr) return array;
  if (onPath(record)) return array;
  activePath().push_back(record);
  for (int32_t row = 0; row < record->m_rowCount; ++row) {
    const RefArrayRow& r = record->m_rows[row];
    for (int32_t i = 0; i < r.length; ++i) json_object_array_add(array, Json_FromValue(&r.elements[i]));
  }
  activePath().pop_back();
  return array;
}

void Json_ToValue(json_object* json, RValue* out) {
  switch (json_object_get_type(json)) {
    case json_type_boolean:
      RValue_SetReal(out, json_object_get_boolean(json) ? 1.0 : 0.0);
      return;
    case json_type_double:
      RValue_SetReal(out, json_object_get_double(json));
      return;
    case json_type_int:
      RValue_SetReal(out, static_cast<double>(json_object_get_int64(json)));
      return;
    case json_type_string:
      RValue_InitString(out, json_object_get_string(json));
      return;
    default:
      RValue_SetUndefined(out);
      return;
  }
}

// Fills the map before reserving its id, so inner maps get theirs first: with an empty table,
// {"a":{}} puts the inner map at 0 and the outer at 1. One lock spans reserving and writing the
// slot, because a null entry still counts as free.
int32_t Json_DecodeToNewMap(json_object* object) {
  DsMutexLock lock;
  CDS_Map* map = new CDS_Map();
  Json_ObjectToMap(object, map);
  int32_t id = DsMap_NewSlot();
  Ds_Table(DS_KIND_MAP)->entries[id] = map;
  return id;
}

void Json_ObjectToMap(json_object* object, CDS_Map* map) {
  if (json_object_get_type(object) != json_type_object) return;
  json_object_object_foreach(object, name, member) {
    if (member == nullptr || json_object_get_type(member) == json_type_null) continue;
    RValue key;
    RValue_InitString(&key, name);
    RValue value;
    if (!nestedValue(member, &value)) Json_ToValue(member, &value);
    // Add keeps the value of a key the map already holds, which matters when filling an existing
    // map. It stores its own copies, so the local references are released below.
    map->Add(&key, &value);
    RValue_Release(&key);
    RValue_Release(&value);
  }
}

void Json_ArrayToList(json_object* json, const char* key, CDS_List* list) {
  json_object* array = json;
  if (key != nullptr && !json_object_object_get_ex(json, key, &array)) return;
  if (json_object_get_type(array) != json_type_array) return;
  size_t length = json_object_array_length(array);
  for (size_t i = 0; i < length; ++i) {
    json_object* element = json_object_array_get_idx(array, i);
    RValue value;
    if (element == nullptr || json_object_get_type(element) == json_type_null) {
      // Zero holds the place of a null so that later indexes stay right: [5, null, 7] gives 5, 0,
      // 7. In an object, a null member is skipped instead.
      RValue_SetReal(&value, 0.0);
    } else if (!nestedValue(element, &value)) {
      Json_ToValue(element, &value);
    }
    list->Add(&value);
    RValue_Release(&value);
  }
}

int32_t Json_ArrayToNewList(json_object* json, const char* key) {
  DsMutexLock lock;
  CDS_List* list = new CDS_List();
  Json_ArrayToList(json, key, list);
  int32_t id = DsList_NewSlot();
  Ds_Table(DS_KIND_LIST)->entries[id] = list;
  return id;
}

void Json_EncodeMap(int32_t mapId, char** slot) {
  DsMutexLock lock;
  CDS_Map* map = DsMap_Lookup(mapId);
  if (map == nullptr) return;
  json_object* object = Json_FromMap(map);
  // The printed text belongs to the json-c object, so it is duplicated before json_object_put
  // frees both.
  char* text = String_Duplicate(json_object_to_json_string_ext(object, JSON_C_TO_STRING_SPACED));
  json_object_put(object);
  FreeValueText(*slot);
  *slot = text;
}

int32_t Json_DecodeToMap(const char* text, int32_t mapId) {
  json_object* object = json_tokener_parse(text != nullptr ? text : "");
  if (object == nullptr) return -1;
  int32_t result = -1;
  if (json_object_get_type(object) == json_type_object) {
    if (mapId < 0) {
      result = Json_DecodeToNewMap(object);
    } else {
      DsMutexLock lock;
      CDS_Map* map = DsMap_Lookup(mapId);
      if (map != nullptr) Json_ObjectToMap(object, map);
    }
  }
  json_object_put(object);
  return result;
}

void F_JsonEncode(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_SetString(result, nullptr);
  if (argc < 1) return;
  int32_t id = Arg_GetInt32(args, 0);
  char* text = nullptr;
  Json_EncodeMap(id, &text);
  if (text == nullptr) return;
  RValue_SetString(result, text);
  FreeValueText(text);
}

namespace {

// Puts inner, unescaped and of any length, where the pattern has its %s; the pattern must contain
// one.
std::string formatWrapped(const char* pattern, const std::string& inner) {
  std::string out;
  const char* mark = std::strstr(pattern, "%s");
  out.append(pattern, static_cast<size_t>(mark - pattern));
  out += inner;
  out += mark + 2;
  return out;
}

}  // namespace

// Text that is not an object is wrapped under the key "default": [1,2] gives a map whose entry is
// a list, hello one whose entry is that text. The result stays -1 when no attempt yields an
// object.
void F_JsonDecode(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_Release(result);
  RValue_SetReal(result, -1.0);
  std::string text;
  const RValue* arg = argc >= 1 ? &args[0] : nullptr;
  if (arg != nullptr && RValue_Kind(arg) == VALUE_STRING && arg->pRefString != nullptr &&
      arg->pRefString->m_text != nullptr) {
    text = arg->pRefString->m_text;
  } else {
    char number[400];
    std::snprintf(number, sizeof number, "{ \"default\" : \"%.2f\" }", arg != nullptr ? Arg_GetReal(args, 0) : 0.0);
    text = number;
  }
  size_t first = 0;
  while (first < text.size() && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  size_t last = text.size();
  while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  char a = first < text.size() ? text[first] : '\0';
  // The trimmed bounds serve this test alone; text keeps its spaces. A lone "{" is seen at both
  // ends, fails the test and is wrapped as a string.
  char z = last > first ? text[last - 1] : '\0';
  if (!(a == '{' && z == '}')) {
    if (a == '[' && z == ']') {
      text = formatWrapped("{ \"default\" : %s }", text);
    } else {
      text = formatWrapped("{ \"default\" : \"%s\" }", text);
    }
  }
  json_object* object = json_tokener_parse(text.c_str());
  if (object == nullptr || json_object_get_type(object) != json_type_object) {
    // json_object_put accepts null, so both failures share this path. Text with braces that does
    // not parse, such as {abc}, gets a second try as the string value of "default".
    json_object_put(object);
    object = json_tokener_parse(formatWrapped("{ \"default\" : \"%s\" }", text).c_str());
  }
  if (object == nullptr || json_object_get_type(object) != json_type_object) {
    json_object_put(object);
    return;
  }
  RValue_SetReal(result, Json_DecodeToNewMap(object));
  json_object_put(object);
}
