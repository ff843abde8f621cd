// Data-structure ids: one table per kind, lowest free id first, and DsMutex,
// the lock of the maps, the map table and the asynchronous request list.
//
// Nested-structure marks: a number stored in a list or map whose kind word
// carries DS_MAP_MARK or DS_LIST_MARK names a nested structure that the outer
// one owns. The mark also keeps the nested structure's serial in the value's
// flags word, so that a mark shared by two owners after a copy destroys only
// the structure it was made for, never a later structure that reused its id.
#pragma once
#include <cstdint>

#include "base/reentrant_lock.h"
#include "vm/rvalue.h"

class CDS_List;
class CDS_Map;
class CDS_Stack;
class CDS_Queue;
class CDS_Grid;
class CDS_Priority;

constexpr uint32_t DS_MAP_MARK = 0x80000000u;
constexpr uint32_t DS_LIST_MARK = 0x40000000u;

enum DsKind { DS_KIND_MAP = 1, DS_KIND_LIST = 2, DS_KIND_STACK = 3, DS_KIND_QUEUE = 4, DS_KIND_GRID = 5, DS_KIND_PRIORITY = 6 };

struct DsIdTable {
  int32_t capacity;  // entry slots allocated
  void** entries;    // container of each id; null marks a free id
  int32_t count;     // one more than the highest id ever handed out
};

// Reserves the lowest free id of a table (growing it by 16 slots).
int32_t DsIdTable_Reserve(DsIdTable* table);
// The tables of kinds 1..6, in that order (every ds_* call looks its id up
// here, so the lookups are inline).
extern DsIdTable g_DsIdTables[6];
// The table of a kind (1..6), or null.
inline DsIdTable* Ds_Table(int kind) { return (kind >= 1 && kind <= 6) ? &g_DsIdTables[kind - 1] : nullptr; }
// The container of an id, or null for an id outside the table or free.
inline void* DsIdTable_Get(const DsIdTable* table, int32_t id) {
  if (id < 0 || id >= table->count) return nullptr;
  return table->entries[id];
}

inline CDS_List* DsList_Lookup(int32_t id) { return static_cast<CDS_List*>(DsIdTable_Get(Ds_Table(DS_KIND_LIST), id)); }
inline CDS_Map* DsMap_Lookup(int32_t id) { return static_cast<CDS_Map*>(DsIdTable_Get(Ds_Table(DS_KIND_MAP), id)); }
inline CDS_Stack* DsStack_Lookup(int32_t id) { return static_cast<CDS_Stack*>(DsIdTable_Get(Ds_Table(DS_KIND_STACK), id)); }
inline CDS_Queue* DsQueue_Lookup(int32_t id) { return static_cast<CDS_Queue*>(DsIdTable_Get(Ds_Table(DS_KIND_QUEUE), id)); }
inline CDS_Grid* DsGrid_Lookup(int32_t id) { return static_cast<CDS_Grid*>(DsIdTable_Get(Ds_Table(DS_KIND_GRID), id)); }
inline CDS_Priority* DsPriority_Lookup(int32_t id) { return static_cast<CDS_Priority*>(DsIdTable_Get(Ds_Table(DS_KIND_PRIORITY), id)); }

// Re-entrant; usable from any thread. The lock is a static object, taken
// inline: every ds_map call holds it.
extern ReentrantLock g_DsMutex;
inline void DsMutex_Lock() { g_DsMutex.lock(); }
inline void DsMutex_Unlock() { g_DsMutex.unlock(); }
class DsMutexLock {
 public:
  DsMutexLock() { DsMutex_Lock(); }
  ~DsMutexLock() { DsMutex_Unlock(); }
  DsMutexLock(const DsMutexLock&) = delete;
  DsMutexLock& operator=(const DsMutexLock&) = delete;
};

int32_t DsList_NewSlot();
int32_t DsMap_NewSlot();  // under DsMutex
int32_t DsGrid_Create(int32_t width, int32_t height);
int32_t DsStack_Create();
void** DsGrid_Table(int32_t* count);
void** DsPriority_Table(int32_t* count);
void** DsQueue_Table(int32_t* count);
void** DsStack_Table(int32_t* count);

// A new serial for a list or map (never 0).
uint32_t Ds_NextSerial();
// Sets `mark` (DS_MAP_MARK or DS_LIST_MARK) on value's kind word and records
// the serial of the structure its number names, when there is one.
void Ds_SetNestedMark(RValue* value, uint32_t mark);
// When value carries a mark, destroys the structure it names (unless that
// structure is being cleared already, or is a later owner of the id) and
// empties its table slot. Callers hold DsMutex.
void Ds_DestroyNested(const RValue* value);
// Copies value into dest (which holds no reference) the way built-ins hand
// values out of lists and maps: the marks and their serial are dropped.
// Inline: ds_list_find_value and ds_map_find_value hand out one per call.
inline void Ds_CopyOut(RValue* dest, const RValue* value) {
  RValue_Copy(dest, value);
  if (dest->kind & 0xFF000000u) {
    dest->kind &= 0x00FFFFFFu;
    if (RValue_Kind(dest) == VALUE_REAL) dest->flags = 0;
  }
}

// Destroys a list or map by id: an id outside the table reports, a free id
// below count is ignored.
void DsList_DestroyId(int32_t id);
void DsMap_DestroyId(int32_t id);

// The map built for one event (async_load, event_data): its id and serial,
// taken before the event code runs. Event code may destroy that map and make
// another that takes the same id; DsEventMap_Destroy then leaves the new map
// alone. Gestures, skeleton events, networking and the asynchronous pump all
// drop their event maps this way.
struct DsEventMap {
  int32_t id;       // -1: no map
  uint32_t serial;  // the serial the map had when the event began
};
DsEventMap DsEventMap_Take(int32_t id);
// Destroys the map when its id still holds the map taken; under DsMutex.
void DsEventMap_Destroy(const DsEventMap& map);

// The map and list operations that other subsystems use to build event data.
int32_t DsMap_Create();
void DsMap_Clear(int32_t id);
void DsMap_AddReal(int32_t id, const char* key, double value);
void DsMap_AddInt(int32_t id, const char* key, int32_t value);
void DsMap_AddInt64(int32_t id, const char* key, int64_t value);
void DsMap_AddString(int32_t id, const char* key, const char* value);
void DsMap_AddList(int32_t id, const char* key, int32_t listId);
bool DsMap_AddStringDirect(int32_t id, const char* key, const char* value);
bool DsMap_AddRealDirect(int32_t id, const char* key, double value);
// count, then count triples {const char* key, double number, const char* text
// or null}: the text when given, else the number; a repeated key keeps its
// first value. Returns the new map id.
int32_t DsMap_CreateFromPairs(int count, ...);
// The same for a map made again and again with the same keys (an event's):
// count string values the caller made once and keeps, and count numbers.
// The entries share the keys' strings instead of copying their texts.
int32_t DsMap_CreateFromKeys(int count, const RValue* keys, const double* numbers);
bool DsMap_AddPairs(int32_t id, const char* key, double number);
CDS_Map* DsMap_Get(int32_t id);
void DsMap_Destroy(int32_t id);
int32_t DsList_Create();
void DsList_AddInt64(int32_t id, int64_t value);
void DsList_AddMap(int32_t listId, int32_t mapId);
void DsList_Clear(int32_t id);
void DsList_Destroy(int32_t id);
int32_t DsQueue_Create();
// count, then count pairs {double number, void* pointer or null}.
void DsQueue_Enqueue(int32_t id, int count, ...);
// count, then count pairs {double number, const char* text or null}.
void DsQueue_EnqueueValues(int32_t id, int count, ...);
void DsQueue_Dequeue(int32_t id, RValue* out);
int32_t DsQueue_Size(int32_t id);
void DsQueue_Clear(int32_t id);

// Destroys every data structure (shutdown), then runs the hook the runner
// core installs to reset async_load and its reusable network event map id.
void Ds_FreeAll();
// The collector's roots: every object held by every existing structure, each
// kind's walk in turn, under DsMutex.
struct GCObjectList;
void Ds_CollectRoots(GCObjectList* roots);
extern void (*g_DsFreeAllHook)();
