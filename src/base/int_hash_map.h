// IntHashMap: the integer-keyed map of a room's layer, element and instance
// ids (pointer values), over the shared Robin Hood map. Ids come from the
// game data and may be any value; keys are compared, not only their hashes,
// so k and k + 2^31 never alias. The keys -1 and 0x7fffffff are the two whose
// (key + 1) & 0x7fffffff hash is the empty-slot mark: they are refused (not
// stored, not counted) and never found, so -1 stays "no id" everywhere.
#pragma once
#include <cstdint>

#include "base/hash_map.h"

class IntHashMap {
 public:
  static constexpr uint32_t kDefaultCapacity = 128;

  explicit IntHashMap(uint32_t capacity = kDefaultCapacity) : m_map(capacity) {}

  static bool Storable(int32_t key) { return key != -1 && key != INT32_MAX; }

  // The value stored under key, or null.
  void* Find(int32_t key) const {
    if (!Storable(key)) return nullptr;
    const int slot = m_map.Find(key);
    return slot >= 0 ? m_map.SlotAt(slot).value : nullptr;
  }
  // Adds or replaces; false (nothing stored or counted) for a refused key.
  bool Insert(int32_t key, void* value) {
    if (!Storable(key)) return false;
    m_map.Insert(key, value);
    return true;
  }
  void Remove(int32_t key) {
    if (Storable(key)) m_map.Delete(m_map.Find(key));
  }
  // Empty again with `capacity` slots (the old slot storage freed).
  void Reset(uint32_t capacity) { m_map.Init(capacity); }

  int Count() const { return m_map.Count(); }
  uint32_t Capacity() const { return m_map.Capacity(); }

 private:
  CHashMap<IntMapKeys, void*> m_map;
};
