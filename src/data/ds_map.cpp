// Maps: a chained hash table of {key, value} entries under the CRC-32 key
// hash. The iteration order (bucket 0 up, each bucket head to tail) is seen
// by games and stored in their save texts.
#include <cstdarg>

#include "base/mem_alloc.h"
#include "data/ds_compare.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"

namespace {

// Bucket counts below 1 have no usable table and take the default; counts
// past 2^24 are cut so the bucket block stays addressable.
uint32_t usableBuckets(int32_t count) {
  if (count < 1) return 256;
  if (count > (1 << 24)) return 1u << 24;
  return static_cast<uint32_t>(count);
}

DsMapEntry* newEntry(const RValue* key, const RValue* value) {
  DsMapEntry* e = new DsMapEntry;
  RValue_Copy(&e->key, key);
  RValue_Copy(&e->value, value);
  return e;
}

void freeEntry(DsMapEntry* e) {
  RValue_Free(&e->key);
  RValue_Free(&e->value);
  delete e;
}

}  // namespace

CDS_Map::CDS_Map(int32_t bucketCount) : m_table(usableBuckets(bucketCount)), m_serial(Ds_NextSerial()) {}

CDS_Map::~CDS_Map() { Clear(); }

DsMapEntry* CDS_Map::findHashed(const RValue* key, uint32_t h) const {
  for (Table::Node* n = m_table.BucketAt(h).head; n != nullptr; n = n->next)
    if (n->key == h && CompareValues(&n->value->key, key, DsPrecision) == 0) return n->value;
  return nullptr;
}

DsMapEntry* CDS_Map::Find(const RValue* key) const { return findHashed(key, DsMap_HashKey(key)); }

bool CDS_Map::Add(const RValue* key, const RValue* value) {
  const uint32_t h = DsMap_HashKey(key);
  if (findHashed(key, h) != nullptr) return false;
  m_table.Append(h, newEntry(key, value));
  return true;
}

void CDS_Map::AppendUnchecked(const RValue* key, const RValue* value) {
  const uint32_t h = DsMap_HashKey(key);
  m_table.Append(h, newEntry(key, value));
}

bool CDS_Map::AddNamed(const char* key, double number, const char* text) {
  // The key and value are made in their entry: no temporaries to copy and release.
  DsMapEntry* e = new DsMapEntry;
  RValue_InitString(&e->key, key);
  const uint32_t h = DsMap_HashKey(&e->key);
  if (findHashed(&e->key, h) != nullptr) {
    RValue_Free(&e->key);
    delete e;
    return false;
  }
  if (text != nullptr) {
    RValue_InitString(&e->value, text);
  } else {
    RValue_SetReal(&e->value, number);
  }
  m_table.Append(h, e);
  return true;
}

bool CDS_Map::Replace(const RValue* key, const RValue* value) {
  DsMapEntry* e = Find(key);
  if (e == nullptr) {
    Add(key, value);
    return false;
  }
  RValue_Assign(&e->value, value);
  return true;
}

void CDS_Map::Set(const RValue* key, const RValue* value, RValue* out) {
  DsMapEntry* e = Find(key);
  if (e == nullptr) {
    if (out) RValue_Assign(out, value);
    AppendUnchecked(key, value);
    return;
  }
  if (out) RValue_Assign(out, &e->value);
  RValue_Assign(&e->key, key);
  RValue_Assign(&e->value, value);
}

bool CDS_Map::Delete(const RValue* key) {
  const uint32_t h = DsMap_HashKey(key);
  for (Table::Node* n = m_table.BucketAt(h).head; n != nullptr; n = n->next) {
    if (n->key == h && CompareValues(&n->value->key, key, DsPrecision) == 0) {
      DsMapEntry* e = n->value;
      m_table.Delete(n);
      freeEntry(e);
      return true;
    }
  }
  return false;
}

void CDS_Map::freeEntries() { m_table.Drain(freeEntry); }

void CDS_Map::Clear() {
  if (m_clearing) return;  // a nesting that holds this map
  DsMutexLock lock;
  m_clearing = true;
  m_table.ForEach([](Table::Node* n) {
    DsMapEntry* e = n->value;
    Ds_DestroyNested(&e->value);
    RValue_Release(&e->key);
    RValue_Release(&e->value);
  });
  freeEntries();
  m_clearing = false;
}

void CDS_Map::Assign(const CDS_Map* source) {
  if (source == this || source == nullptr) return;
  freeEntries();
  source->ForEach([this](const DsMapEntry* e) { AppendUnchecked(&e->key, &e->value); });
}

RValue* CDS_Map::FirstKey() const {
  const int64_t b = m_table.NextUsedBucket(0);
  return b < 0 ? nullptr : &m_table.BucketAt(uint32_t(b)).head->value->key;
}

RValue* CDS_Map::LastKey() const {
  const int64_t b = m_table.PreviousUsedBucket(m_table.Mask());
  return b < 0 ? nullptr : &m_table.BucketAt(uint32_t(b)).tail->value->key;
}

RValue* CDS_Map::NextKey(const RValue* key) const {
  bool found = false;
  RValue* next = nullptr;
  m_table.ForEach([&](Table::Node* n) {
    if (next != nullptr) return;
    if (found) {
      next = &n->value->key;
    } else if (CompareValues(key, &n->value->key, DsPrecision) == 0) {
      found = true;
    }
  });
  return next;
}

RValue* CDS_Map::PreviousKey(const RValue* key) const {
  RValue* previous = nullptr;
  RValue* result = nullptr;
  bool done = false;
  m_table.ForEach([&](Table::Node* n) {
    if (done) return;
    if (CompareValues(key, &n->value->key, DsPrecision) == 0) {
      result = previous;
      done = true;
      return;
    }
    previous = &n->value->key;
  });
  return result;
}

// ------------------------------------------------ operations for other subsystems

namespace {

// Gives a filled map the lowest free id.
int32_t publishMap(CDS_Map* map) {
  DsMutexLock lock;
  const int32_t id = DsMap_NewSlot();
  Ds_Table(DS_KIND_MAP)->entries[id] = map;
  return id;
}

}  // namespace

int32_t DsMap_CreateFromPairs(int count, ...) {
  CDS_Map* map = new CDS_Map(256);
  va_list args;
  va_start(args, count);
  for (int i = 0; i < count; ++i) {
    const char* key = va_arg(args, const char*);
    double number = va_arg(args, double);
    const char* text = va_arg(args, const char*);
    map->AddNamed(key, number, text);
  }
  va_end(args);
  return publishMap(map);
}

int32_t DsMap_CreateFromKeys(int count, const RValue* keys, const double* numbers) {
  CDS_Map* map = new CDS_Map(256);
  for (int i = 0; i < count; ++i) {
    RValue v;
    RValue_SetReal(&v, numbers[i]);
    map->Add(&keys[i], &v);
  }
  return publishMap(map);
}

CDS_Map* DsMap_Get(int32_t id) {
  DsMutexLock lock;
  DsIdTable* t = Ds_Table(DS_KIND_MAP);
  if (id < 0 || id >= t->capacity) return nullptr;
  return static_cast<CDS_Map*>(t->entries[id]);
}

bool DsMap_AddPairs(int32_t id, const char* key, double number) {
  if (key == nullptr) return false;
  CDS_Map* map = DsMap_Get(id);
  if (map == nullptr) return false;
  DsMutexLock lock;
  map->AddNamed(key, number, nullptr);
  return true;
}

bool DsMap_AddStringDirect(int32_t id, const char* key, const char* value) {
  DsMutexLock lock;
  CDS_Map* map = DsMap_Lookup(id);
  // Callers pass a map they have just made; a wrong id adds nothing rather
  // than writing through a free slot.
  if (map == nullptr) return false;
  return map->AddNamed(key, 0.0, value ? value : "");
}

bool DsMap_AddRealDirect(int32_t id, const char* key, double value) {
  DsMutexLock lock;
  CDS_Map* map = DsMap_Lookup(id);
  if (map == nullptr) return false;
  return map->AddNamed(key, value, nullptr);
}
