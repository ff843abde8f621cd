/*
 * Gives containers their integer ids, which index one pointer table per kind, and takes the
 * containers down again. A freed slot is reused, so an id alone can come to mean a different
 * container; maps and lists therefore carry a serial number, which nested marks and event-map
 * handles keep beside the id and compare before deleting. Each deletion empties the slot first, so
 * a lookup made during destruction finds nothing under that id. The lock must be reentrant, as
 * Ds_FreeAll holds it while DsMap_DestroyId takes it again.
 */
#include "data/ds_ids.h"

#include <new>

#include "base/convert.h"
#include "base/mem_alloc.h"
#include "data/ds_containers.h"
#include "vm/error.h"
#include "vm/rvalue.h"

void (*g_DsFreeAllHook)() = nullptr;
// Constant-initialised and never destroyed: worker threads may still take
// the lock while the process exits.
constinit ReentrantLock g_DsMutex;
DsIdTable g_DsIdTables[6];  // map, list, stack, queue, grid, priority

namespace {

uint32_t g_NextSerial = 0;

void reportBadId() { Error_Report("Data structure with index does not exist.", false); }

// The id a marked number names (truncated toward zero).
int32_t markedId(const RValue* v) { return Double_ToInt32Indefinite(v->val); }

}  // namespace

// Returns the lowest empty slot: with 0 and 2 in use, that is 1. The caller must store its pointer
// before the next reservation, or a reused slot, still null, is handed out twice.
int32_t DsIdTable_Reserve(DsIdTable* table) {
  for (int32_t i = 0; i < table->count; ++i)
    if (table->entries[i] == nullptr) return i;
  if (table->count >= table->capacity) {
    // Grows by 16 slots; 64-bit sizes let the limit test see the full value before the cast.
    int64_t slots = static_cast<int64_t>(table->count) + 16;
    uint64_t bytes = static_cast<uint64_t>(slots) * sizeof(void*);
    if (slots > INT32_MAX || bytes > 0xFFFFFF00u) OutOfMemoryHandler(bytes);
    table->entries = static_cast<void**>(
        MemRealloc(table->entries, static_cast<uint32_t>(bytes), "Files\\Function\\Function_Data_Structures", __LINE__));
    table->capacity = static_cast<int32_t>(slots);
  }
  return table->count++;
}


int32_t DsList_NewSlot() { return DsIdTable_Reserve(Ds_Table(DS_KIND_LIST)); }

int32_t DsMap_NewSlot() {
  DsMutexLock lock;
  return DsIdTable_Reserve(Ds_Table(DS_KIND_MAP));
}

// A size the constructor refuses is reported there, and the id is still returned.
int32_t DsGrid_Create(int32_t width, int32_t height) {
  DsIdTable* t = Ds_Table(DS_KIND_GRID);
  int32_t id = DsIdTable_Reserve(t);
  t->entries[id] = new CDS_Grid(width, height);
  return id;
}

int32_t DsStack_Create() {
  DsIdTable* t = Ds_Table(DS_KIND_STACK);
  int32_t id = DsIdTable_Reserve(t);
  t->entries[id] = new CDS_Stack();
  return id;
}

namespace {
// The pointer goes stale once DsIdTable_Reserve grows the table.
void** tableOf(int kind, int32_t* count) {
  DsIdTable* t = Ds_Table(kind);
  if (count) *count = t->count;
  return t->entries;
}
}  // namespace

void** DsGrid_Table(int32_t* count) { return tableOf(DS_KIND_GRID, count); }
void** DsPriority_Table(int32_t* count) { return tableOf(DS_KIND_PRIORITY, count); }
void** DsQueue_Table(int32_t* count) { return tableOf(DS_KIND_QUEUE, count); }
void** DsStack_Table(int32_t* count) { return tableOf(DS_KIND_STACK, count); }

uint32_t Ds_NextSerial() {
  // Maps are made on other threads too (extension callbacks).
  uint32_t serial = __atomic_add_fetch(&g_NextSerial, 1, __ATOMIC_RELAXED);
  // 0 is kept for marks without a serial, so after 4294967295 the counter skips to 1.
  return serial != 0 ? serial : __atomic_add_fetch(&g_NextSerial, 1, __ATOMIC_RELAXED);
}

// The low 16 bits of kind still give the type after the mark is added. For a number, flags holds
// the serial, or 0 when the id names nothing.
void Ds_SetNestedMark(RValue* value, uint32_t mark) {
  value->kind |= mark;
  if ((value->kind & 0xFFFF) != VALUE_REAL) return;
  int32_t id = markedId(value);
  if (mark == DS_MAP_MARK) {
    CDS_Map* m = DsMap_Lookup(id);
    value->flags = m ? m->Serial() : 0;
  } else {
    CDS_List* l = DsList_Lookup(id);
    value->flags = l ? l->Serial() : 0;
  }
}

void Ds_DestroyNested(const RValue* value) {
  const uint32_t kind = value->kind;
  if ((kind & 0xFFFF) != VALUE_REAL || (kind & (DS_MAP_MARK | DS_LIST_MARK)) == 0) return;
  const int32_t id = markedId(value);
  // A serial of 0 comes from a mark made without one (no structure at the
  // time); such marks name whatever holds the id, as they always did.
  const uint32_t serial = value->flags;
  if (kind & DS_MAP_MARK) {
    DsIdTable* t = Ds_Table(DS_KIND_MAP);
    CDS_Map* m = static_cast<CDS_Map*>(DsIdTable_Get(t, id));
    // A mark made for map 3 with serial 7 leaves alone a later map 3 with serial 12. A map that
    // reports Clearing() is not deleted here either.
    if (m == nullptr || m->Clearing() || (serial != 0 && m->Serial() != serial)) return;
    t->entries[id] = nullptr;
    delete m;
    return;
  }
  DsIdTable* t = Ds_Table(DS_KIND_LIST);
  CDS_List* l = static_cast<CDS_List*>(DsIdTable_Get(t, id));
  if (l == nullptr || l->Clearing() || (serial != 0 && l->Serial() != serial)) return;
  t->entries[id] = nullptr;
  delete l;
}

void DsList_DestroyId(int32_t id) {
  DsIdTable* t = Ds_Table(DS_KIND_LIST);
  if (id < 0 || id >= t->count) {
    reportBadId();
    return;
  }
  CDS_List* l = static_cast<CDS_List*>(t->entries[id]);
  // Only an id outside the table is reported; an empty slot is passed over, which lets Ds_FreeAll
  // call this for each id.
  if (l == nullptr) return;
  t->entries[id] = nullptr;
  delete l;
}

void DsMap_DestroyId(int32_t id) {
  DsMutexLock lock;
  DsIdTable* t = Ds_Table(DS_KIND_MAP);
  if (id < 0 || id >= t->count) {
    reportBadId();
    return;
  }
  CDS_Map* m = static_cast<CDS_Map*>(t->entries[id]);
  if (m == nullptr) return;
  t->entries[id] = nullptr;
  delete m;
}

DsEventMap DsEventMap_Take(int32_t id) {
  DsMutexLock lock;
  CDS_Map* m = DsMap_Lookup(id);
  return m != nullptr ? DsEventMap{id, m->Serial()} : DsEventMap{-1, 0};
}

void DsEventMap_Destroy(const DsEventMap& map) {
  DsMutexLock lock;
  CDS_Map* m = DsMap_Lookup(map.id);
  // The map may be gone and its id reused since DsEventMap_Take, so only the one with the recorded
  // serial is deleted.
  if (m == nullptr || m->Serial() != map.serial || m->Clearing()) return;
  Ds_Table(DS_KIND_MAP)->entries[map.id] = nullptr;
  delete m;
}

void Ds_FreeAll() {
  DsMutexLock lock;
  for (int32_t id = 0; id < Ds_Table(DS_KIND_MAP)->count; ++id) DsMap_DestroyId(id);
  for (int32_t id = 0; id < Ds_Table(DS_KIND_LIST)->count; ++id) DsList_DestroyId(id);
  for (int kind : {DS_KIND_STACK, DS_KIND_QUEUE, DS_KIND_GRID, DS_KIND_PRIORITY}) {
    DsIdTable* t = Ds_Table(kind);
    for (int32_t id = 0; id < t->count; ++id) {
      void* p = t->entries[id];
      if (p == nullptr) continue;
      t->entries[id] = nullptr;
      switch (kind) {
        case DS_KIND_STACK: delete static_cast<CDS_Stack*>(p); break;
        case DS_KIND_QUEUE: delete static_cast<CDS_Queue*>(p); break;
        case DS_KIND_GRID: {
          CDS_Grid* g = static_cast<CDS_Grid*>(p);
          g->SetSize(0, 0);
          delete g;
          break;
        }
        default: delete static_cast<CDS_Priority*>(p); break;
      }
    }
  }
  // The hook runs with the lock still held.
  if (g_DsFreeAllHook) g_DsFreeAllHook();
}
