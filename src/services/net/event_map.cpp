#include "services/net/event_map.h"

#include <cstring>
#include <iterator>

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

constexpr int32_t kMaxFields = 8;

// Where the fields' entries came in iteration order at the last in-place
// refill of one key set: a map laid out so then is found so again by one walk
// over its entries with a text compare each, without hashing a key or
// searching a bucket. Keyed by the fields' key pointers (the callers pass
// literals); the entries are checked every time, so the key only picks the
// order to try.
struct RefillOrder {
  const CDS_Map* map = nullptr;
  uint32_t mask = 0;
  int32_t count = 0;
  const char* keys[kMaxFields] = {};
  uint32_t lengths[kMaxFields] = {};
  int8_t fieldAt[kMaxFields] = {};  // field of the i-th entry visited
};
// The three networking events have three key sets.
RefillOrder s_orders[3];
uint32_t s_nextOrder = 0;

RefillOrder* orderFor(const CDS_Map* map, const EventField* fields, int32_t count) {
  for (RefillOrder& o : s_orders) {
    if (o.map != map || o.count != count) continue;
    bool same = true;
    for (int32_t k = 0; k < count && same; ++k) same = o.keys[k] == fields[k].key;
    if (same) return &o;
  }
  return nullptr;
}

// The entries of the fields as the order says, when the map holds just
// those keys in that order with plain values of the fields' kinds (so, with
// the mask unchanged, in the distinct buckets the order was recorded with).
bool entriesInOrder(CDS_Map* map, const RefillOrder& o, const EventField* fields, DsMapEntry** entries) {
  if (map->BucketMask() != o.mask) return false;
  int32_t at = 0;
  bool ok = true;
  map->ForEach([&](DsMapEntry* e) {
    if (!ok || at >= o.count) {
      ok = false;
      return;
    }
    const int32_t f = o.fieldAt[at++];
    const RefString* key = e->key.pRefString;
    ok = plain(e->key, VALUE_STRING) && key != nullptr && key->m_text != nullptr && key->m_size == o.lengths[f] &&
         std::memcmp(key->m_text, fields[f].key, o.lengths[f]) == 0 &&
         plain(e->value, fields[f].text != nullptr ? VALUE_STRING : VALUE_REAL);
    entries[f] = e;
  });
  return ok && at == o.count;
}

void recordOrder(const CDS_Map* map, const EventField* fields, int32_t count, DsMapEntry* const* entries) {
  RefillOrder& o = s_orders[s_nextOrder++ % std::size(s_orders)];
  o.map = map;
  o.mask = map->BucketMask();
  o.count = count;
  for (int32_t k = 0; k < count; ++k) {
    o.keys[k] = fields[k].key;
    o.lengths[k] = uint32_t(std::strlen(fields[k].key));
  }
  int32_t at = 0;
  map->ForEach([&](const DsMapEntry* e) {
    for (int32_t k = 0; k < count; ++k)
      if (entries[k] == e) o.fieldAt[at] = int8_t(k);
    ++at;
  });
}

void writeValues(DsMapEntry* const* entries, const EventField* fields, int32_t count) {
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
}

// Writes the fields over the entries that hold their keys, when the map holds
// exactly those keys, as plain strings, with plain values of the fields'
// kinds, no two in one bucket. Under those conditions the entries' order is
// the buckets' order, as a fresh fill would make it, and nothing is nested
// for a clear to destroy. False (the map untouched) otherwise.
bool refillInPlace(CDS_Map* map, const EventField* fields, int32_t count) {
  if (count > kMaxFields || map->Clearing() || map->Size() != count) return false;
  DsMapEntry* entries[kMaxFields];
  if (const RefillOrder* o = orderFor(map, fields, count); o != nullptr && entriesInOrder(map, *o, fields, entries)) {
    writeValues(entries, fields, count);
    return true;
  }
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
  recordOrder(map, fields, count, entries);
  writeValues(entries, fields, count);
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
