// A map's key look-up, inline for the handlers that find one key per call
// (ds_map_find_value and ds_map_set run it on every call): the key hash and
// the key match the map's own operations use, and CDS_Map::FindInline and
// SetInline over them. Private to src/data.
#pragma once
#include <cmath>
#include <cstdint>

#include "base/checksums.h"
#include "data/ds_compare.h"
#include "data/ds_containers.h"

// DsMap_HashKey(key), a number key's (the commonest) hashed inline.
inline uint32_t DsMap_KeyHash(const RValue* key) {
  return RValue_Kind(key) == VALUE_REAL ? Crc32_Bytes8(&key->val) : DsMap_HashKey(key);
}

// CompareValues(stored, key, DsPrecision) == 0, with two plain numbers (the
// commonest keys) compared inline as CompareValues compares them.
inline bool DsMap_SameKey(const RValue* stored, const RValue* key) {
  if (RValue_Kind(stored) == VALUE_REAL && RValue_Kind(key) == VALUE_REAL) {
    return std::fabs(stored->val - key->val) <= DsPrecision;
  }
  return CompareValues(stored, key, DsPrecision) == 0;
}

inline CDS_Map::Table::Node* CDS_Map::findNodeInline(const RValue* key, uint32_t hash) const {
  return m_table.FindIf(hash, [key](Table::Node* n) { return DsMap_SameKey(&n->value->key, key); });
}

inline DsMapEntry* CDS_Map::FindInline(const RValue* key) const {
  Table::Node* n = findNodeInline(key, DsMap_KeyHash(key));
  return n != nullptr ? n->value : nullptr;
}

inline void CDS_Map::SetInline(const RValue* key, const RValue* value) {
  if (RValue_Kind(key) != VALUE_REAL) {
    Set(key, value, nullptr);
    return;
  }
  const uint32_t hash = DsMap_KeyHash(key);
  Table::Node* n = findNodeInline(key, hash);
  if (n == nullptr) {
    appendHashed(key, hash, value);
    return;
  }
  DsMapEntry* e = n->value;
  DsValue_Assign(&e->key, key);
  DsValue_Assign(&e->value, value);
}
