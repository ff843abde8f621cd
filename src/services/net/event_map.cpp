#include "services/net/event_map.h"

#include <cstring>

#include "data/ds_compare.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "vm/rvalue.h"

namespace {

// A key as a string value for lookups only: it borrows the text and is never
// released.
struct BorrowedKey {
  explicit BorrowedKey(const char* text) : record{const_cast<char*>(text), 1, uint32_t(std::strlen(text))} {
    value.v64 = 0;
    value.pRefString = &record;
    value.flags = 0;
    value.kind = VALUE_STRING;
  }
  RefString record;
  RValue value;
};

bool plain(const RValue& v, uint32_t kind) { return v.kind == kind && v.flags == 0; }

// Writes the fields over the entries that hold their keys, when the map holds
// exactly those keys, as plain strings, with plain values of the fields'
// kinds, no two in one bucket. Under those conditions the entries' order is
// the buckets' order, as a fresh fill would make it, and nothing is nested
// for a clear to destroy. False (the map untouched) otherwise.
bool refillInPlace(CDS_Map* map, const EventField* fields, int32_t count) {
  constexpr int32_t kMaxFields = 8;
  if (count > kMaxFields || map->Clearing() || map->Size() != count) return false;
  DsMapEntry* entries[kMaxFields];
  uint32_t buckets[kMaxFields];
  for (int32_t k = 0; k < count; ++k) {
    const BorrowedKey key(fields[k].key);
    buckets[k] = DsMap_HashKey(&key.value) & map->BucketMask();
    for (int32_t j = 0; j < k; ++j)
      if (buckets[j] == buckets[k]) return false;
    DsMapEntry* e = map->Find(&key.value);
    if (e == nullptr || !plain(e->key, VALUE_STRING)) return false;
    if (!plain(e->value, fields[k].text != nullptr ? VALUE_STRING : VALUE_REAL)) return false;
    entries[k] = e;
  }
  for (int32_t k = 0; k < count; ++k) {
    RValue* value = &entries[k]->value;
    const char* text = fields[k].text;
    if (text == nullptr) {
      value->val = fields[k].number;
    } else {
      const RefString* held = value->pRefString;
      if (held == nullptr || held->m_text == nullptr || std::strcmp(held->m_text, text) != 0) {
        RValue_SetString(value, text);
      }
    }
  }
  return true;
}

}  // namespace

void EventMap_Add(int32_t mapId, const EventField* fields, int32_t count) {
  for (int32_t k = 0; k < count; ++k) {
    if (fields[k].text != nullptr) {
      DsMap_AddStringDirect(mapId, fields[k].key, fields[k].text);
    } else {
      DsMap_AddRealDirect(mapId, fields[k].key, fields[k].number);
    }
  }
}

bool EventMap_Refill(int32_t mapId, const EventField* fields, int32_t count) {
  {
    DsMutexLock lock;
    CDS_Map* map = DsMap_Lookup(mapId);
    if (map == nullptr) return false;
    if (refillInPlace(map, fields, count)) return true;
  }
  DsMap_Clear(mapId);
  EventMap_Add(mapId, fields, count);
  return false;
}
