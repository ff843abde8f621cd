// Maps: a chained hash table of {key, value} entries under the CRC-32 key
// hash. The iteration order (bucket 0 up, each bucket head to tail) is seen
// by games and stored in their save texts.
#include <cmath>
#include <cstdarg>

#include "base/checksums.h"
#include "base/mem_alloc.h"
#include "data/ds_compare.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "data/ds_map_find.h"

namespace {

// Bucket counts below 1 have no usable table and take the default; counts
// past 2^24 are cut so the bucket block stays addressable.
uint32_t usableBuckets(int32_t count) {
  if (count < 1) return 256;
  if (count > (1 << 24)) return 1u << 24;
  return static_cast<uint32_t>(count);
}

// An entry lives in its node's block, after the node: one allocation per
// entry rather than two. The block is zero-filled, as the entry's values
// start out.
struct EntryNode {
  CDS_Map::Table::Node node;
  DsMapEntry entry;
};

CDS_Map::Table::Node* newNode(uint32_t hash) {
  auto* block = static_cast<EntryNode*>(MemAlloc(sizeof(EntryNode), __FILE__, __LINE__, true));
  block->node.key = hash;
  block->node.value = &block->entry;
  return &block->node;
}

CDS_Map::Table::Node* newEntry(uint32_t hash, const RValue* key, const RValue* value) {
  CDS_Map::Table::Node* n = newNode(hash);
  RValue_Copy(&n->value->key, key);
  RValue_Copy(&n->value->value, value);
  return n;
}

// Releases the entry's key and value and frees its block (the node is out
// of the table).
void freeEntry(CDS_Map::Table::Node* n) {
  RValue_Free(&n->value->key);
  RValue_Free(&n->value->value);
  MemFree(n);
}

}  // namespace

CDS_Map::CDS_Map(int32_t bucketCount) : m_table(usableBuckets(bucketCount)), m_serial(Ds_NextSerial()) {}

CDS_Map::~CDS_Map() { Clear(); }

CDS_Map::Table::Node* CDS_Map::findNode(const RValue* key, uint32_t h) const { return findNodeInline(key, h); }

DsMapEntry* CDS_Map::findHashed(const RValue* key, uint32_t h) const {
  Table::Node* n = findNode(key, h);
  return n != nullptr ? n->value : nullptr;
}

DsMapEntry* CDS_Map::Find(const RValue* key) const { return FindInline(key); }

bool CDS_Map::Add(const RValue* key, const RValue* value) { return AddHashed(key, DsMap_KeyHash(key), value); }

bool CDS_Map::AddHashed(const RValue* key, uint32_t h, const RValue* value) {
  if (findHashed(key, h) != nullptr) return false;
  m_table.AppendNode(newEntry(h, key, value));
  return true;
}

void CDS_Map::appendHashed(const RValue* key, uint32_t hash, const RValue* value) {
  m_table.AppendNode(newEntry(hash, key, value));
}

void CDS_Map::AppendUnchecked(const RValue* key, const RValue* value) {
  m_table.AppendNode(newEntry(DsMap_KeyHash(key), key, value));
}

bool CDS_Map::AddNamed(const char* key, double number, const char* text) {
  // The key and value are made in their entry: no temporaries to copy and release.
  RValue k;
  RValue_InitString(&k, key);
  const uint32_t h = DsMap_HashKey(&k);
  if (findHashed(&k, h) != nullptr) {
    RValue_Free(&k);
    return false;
  }
  Table::Node* n = newNode(h);
  n->value->key = k;  // the entry takes the key's reference
  if (text != nullptr) {
    RValue_InitString(&n->value->value, text);
  } else {
    RValue_SetReal(&n->value->value, number);
  }
  m_table.AppendNode(n);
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
  // A number or text key is hashed once for the find and the new entry;
  // any other kind is hashed for each, as a reader error its hash raises
  // is reported each time.
  const uint32_t kind = RValue_Kind(key);
  const bool hashOnce = kind == VALUE_REAL || kind == VALUE_STRING;
  const uint32_t h = DsMap_KeyHash(key);
  Table::Node* n = findNode(key, h);
  if (n == nullptr) {
    if (out) RValue_Assign(out, value);
    m_table.AppendNode(newEntry(hashOnce ? h : DsMap_HashKey(key), key, value));
    return;
  }
  DsMapEntry* e = n->value;
  if (out) RValue_Assign(out, &e->value);
  DsValue_Assign(&e->key, key);
  DsValue_Assign(&e->value, value);
}

bool CDS_Map::Delete(const RValue* key) {
  Table::Node* n = findNode(key, DsMap_KeyHash(key));
  if (n == nullptr) return false;
  m_table.Unlink(n);
  freeEntry(n);
  return true;
}

// Last bucket to first, each from its tail.
void CDS_Map::freeEntries() {
  while (Table::Node* n = m_table.Last()) {
    m_table.Unlink(n);
    freeEntry(n);
  }
}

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
  const Table::Node* n = m_table.First();
  return n == nullptr ? nullptr : &n->value->key;
}

RValue* CDS_Map::LastKey() const {
  const Table::Node* n = m_table.Last();
  return n == nullptr ? nullptr : &n->value->key;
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
