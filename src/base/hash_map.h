// CHashMap: open addressing with Robin Hood displacement and a 0.6 load
// limit. Each slot keeps the key's 31-bit hash so most probes compare one
// word; a stored hash of 0 marks an empty slot. Text-keyed maps (name maps)
// hold the text pointer, integer-keyed maps (property maps) the integer.
// Memory from the allocator; no lock.
#pragma once
#include <cstdint>
#include <cstring>
#include <new>

#include "base/checksums.h"
#include "base/mem_alloc.h"

// Hash 0 is the empty-slot mark: a key whose hash comes out 0 (the empty
// text, for one) is stored under this value instead.
constexpr uint32_t kHashMapZeroHash = 0x2A5F3C71u;

inline uint32_t HashMap_FixHash(uint32_t h) {
  h &= 0x7FFFFFFFu;
  return h != 0 ? h : kHashMapZeroHash;
}

// Text keys: the map stores the pointer; Insert replaces only for the same
// pointer, Find matches equal texts (hash and String_Equal).
struct NameMapKeys {
  using Key = const char*;
  static uint32_t HashOf(Key key) { return HashMap_FixHash(String_Hash(key)); }
  static bool Same(Key a, Key b) { return a == b; }
  static bool Match(Key a, Key b) { return String_Equal(a, b) != 0; }
};

// Integer keys: hash (key + 1) with the top bit cleared.
struct IntMapKeys {
  using Key = int32_t;
  static uint32_t HashOf(Key key) { return HashMap_FixHash(static_cast<uint32_t>(key) + 1u); }
  static bool Same(Key a, Key b) { return a == b; }
  static bool Match(Key a, Key b) { return a == b; }
};

template <typename Keys, typename V>
class CHashMap {
 public:
  using Key = typename Keys::Key;
  // The hash beside the key: with an integer key and a pointer value a slot
  // is 16 bytes (8 of them fill a 128-byte block) instead of 24 with padding.
  struct Slot {
    Key key;
    uint32_t hash;  // 0: empty
    V value;
  };

  CHashMap() = default;
  explicit CHashMap(uint32_t capacity) { Init(capacity); }
  ~CHashMap() { freeSlots(m_slots); }
  CHashMap(const CHashMap&) = delete;
  CHashMap& operator=(const CHashMap&) = delete;

  // A map whose `capacity` zeroed slots (a power of two) follow the header
  // in `block`, at least InlineBlockBytes(capacity) bytes from the caller's
  // own pool: one block instead of two for a small map. The caller destroys
  // the map (~CHashMap) and gives the block back; a map that grows moves its
  // slots to a block of their own and leaves the trailing ones unused.
  // blockBytes (0: just the header and slots) is kept for the owner
  // (BlockBytes), which may keep more of its own in the block past the slots.
  static CHashMap* NewInBlock(void* block, uint32_t capacity, uint32_t blockBytes = 0) {
    static_assert(sizeof(CHashMap) % alignof(Slot) == 0, "the inline slots start aligned");
    auto* map = new (block) CHashMap();
    map->m_blockBytes = uint16_t(blockBytes != 0 ? blockBytes : InlineBlockBytes(capacity));
    map->m_capacity = capacity;
    map->m_mask = capacity - 1;
    map->m_threshold = thresholdFor(capacity);
    map->m_slots = map->inlineSlots();
    map->m_slotsInline = true;
    std::memset(static_cast<void*>(map->m_slots), 0, capacity * sizeof(Slot));
    return map;
  }
  static constexpr uint32_t InlineBlockBytes(uint32_t capacity) {
    return uint32_t(sizeof(CHashMap) + capacity * sizeof(Slot));
  }
  // NewInBlock of model's capacity with model's count and slots (keys,
  // hashes and values as they are), for a model made by NewInBlock: one
  // copy in place of the inserts that filled the model.
  static CHashMap* CopyInBlock(void* block, const CHashMap& model) {
    // The usual small capacities as fixed-size copies, which compile
    // inline.
    if (model.m_capacity == 2) return CopyInBlockOf<2>(block, model);
    if (model.m_capacity == 4) return CopyInBlockOf<4>(block, model);
    auto* map = new (block) CHashMap();
    std::memcpy(static_cast<void*>(map), &model, InlineBlockBytes(model.m_capacity));
    map->m_slots = map->inlineSlots();
    return map;
  }
  // CopyInBlock of a model of kCapacity entries: header and slots in one
  // copy, then the slots pointer made the copy's own.
  template <uint32_t kCapacity>
  static CHashMap* CopyInBlockOf(void* block, const CHashMap& model) {
    auto* map = new (block) CHashMap();
    std::memcpy(static_cast<void*>(map), &model, InlineBlockBytes(kCapacity));
    map->m_slots = map->inlineSlots();
    return map;
  }
  // Whether the map was made by NewInBlock, and the size of its block then
  // (0 for other maps); both stay for the map's life.
  bool MadeWithInlineSlots() const { return m_slotsInline; }
  uint32_t BlockBytes() const { return m_blockBytes; }

  // A zeroed array of `capacity` slots (rounded up to a power of two).
  void Init(uint32_t capacity) {
    freeSlots(m_slots);
    uint32_t c = 1;
    while (c < capacity) c <<= 1;
    m_capacity = c;
    m_count = 0;
    m_mask = c - 1;
    m_threshold = thresholdFor(c);
    m_slots = static_cast<Slot*>(MemAlloc(c * sizeof(Slot), __FILE__, __LINE__, true));
  }

  // Grows first when the count exceeds the threshold. Replaces the value of
  // the same key (same pointer for texts) and then leaves the count; returns
  // true when a new entry was added.
  bool Insert(Key key, V value) {
    if (m_slots == nullptr) Init(8);
    if (m_count > m_threshold) grow();
    ++m_count;
    if (!place(key, value, Keys::HashOf(key))) {
      --m_count;
      return false;
    }
    return true;
  }

  // Insert of a key whose home slot is empty, in a map below its growth
  // limit: the slot it would take, without the probe.
  void InsertAtHome(Key key, V value) {
    const uint32_t hash = Keys::HashOf(key);
    Slot& s = m_slots[hash & m_mask];
    s.key = key;
    s.value = value;
    s.hash = hash;
    ++m_count;
  }

  // Slot index of the key, or -1.
  int Find(Key key) const {
    if (m_slots == nullptr) return -1;
    const uint32_t h = Keys::HashOf(key);
    uint32_t slot = h & m_mask;
    for (uint32_t distance = 0;; ++distance) {
      const Slot& s = m_slots[slot];
      if (s.hash == 0) return -1;
      if (s.hash == h && Keys::Match(s.key, key)) return static_cast<int>(slot);
      if (distanceOf(slot, s.hash) < distance) return -1;
      slot = (slot + 1) & m_mask;
    }
  }
  V* FindValue(Key key) {
    const int slot = Find(key);
    return slot >= 0 ? &m_slots[slot].value : nullptr;
  }

  // Moves the entries into a zeroed slot array of their own of `capacity`
  // slots (a power of two above the count, at most 0.6 of it), placing them
  // in slot order as Insert of each in that order into an empty map of that
  // capacity would. A map made by NewInBlock keeps its header in its block.
  void MoveSlotsTo(uint32_t capacity) {
    Slot* old = m_slots;
    const uint32_t oldCapacity = m_capacity;
    m_capacity = capacity;
    m_mask = m_capacity - 1;
    m_threshold = thresholdFor(m_capacity);
    m_slots = static_cast<Slot*>(MemAlloc(m_capacity * sizeof(Slot), __FILE__, __LINE__, true));
    for (uint32_t i = 0; i < oldCapacity; ++i)
      if (old[i].hash != 0) place(old[i].key, old[i].value, old[i].hash);
    freeSlots(old);
  }

  // Empties the map and keeps its storage.
  void Clear() {
    if (m_slots != nullptr) std::memset(static_cast<void*>(m_slots), 0, m_capacity * sizeof(Slot));
    m_count = 0;
  }

  // Backward-shift deletion of an occupied slot.
  void Delete(int slotIndex) {
    if (slotIndex < 0 || static_cast<uint32_t>(slotIndex) >= m_capacity || m_slots[slotIndex].hash == 0) return;
    uint32_t slot = static_cast<uint32_t>(slotIndex);
    for (;;) {
      const uint32_t next = (slot + 1) & m_mask;
      const Slot& n = m_slots[next];
      if (n.hash == 0 || distanceOf(next, n.hash) == 0) break;
      m_slots[slot] = n;
      slot = next;
    }
    m_slots[slot] = Slot{};
    --m_count;
  }

  // Advances *position past empty slots to the next occupied one, hands out
  // its key and value and moves past it; false beyond the capacity.
  bool NextEntry(int* position, Key* key, V* value) const {
    for (uint32_t i = static_cast<uint32_t>(*position < 0 ? 0 : *position); i < m_capacity; ++i) {
      if (m_slots[i].hash != 0) {
        if (key != nullptr) *key = m_slots[i].key;
        if (value != nullptr) *value = m_slots[i].value;
        *position = static_cast<int>(i + 1);
        return true;
      }
    }
    *position = static_cast<int>(m_capacity);
    return false;
  }

  // Key and value of the n-th occupied slot in slot order; false when n is
  // not below the count.
  bool GetNth(int n, Key* key, V* value) const {
    if (n < 0 || n >= m_count) return false;
    for (uint32_t i = 0; i < m_capacity; ++i) {
      if (m_slots[i].hash != 0 && n-- == 0) {
        if (key != nullptr) *key = m_slots[i].key;
        if (value != nullptr) *value = m_slots[i].value;
        return true;
      }
    }
    return false;
  }

  int Count() const { return m_count; }
  uint32_t Capacity() const { return m_capacity; }
  const Slot& SlotAt(int index) const { return m_slots[index]; }
  Slot& SlotAt(int index) { return m_slots[index]; }

 private:
  // The 0.6 limit in single precision, truncated.
  static int thresholdFor(uint32_t capacity) { return static_cast<int>(static_cast<float>(capacity) * 0.6f); }

  uint32_t distanceOf(uint32_t slot, uint32_t hash) const { return (m_capacity + slot - (hash & m_mask)) & m_mask; }

  // Where NewInBlock puts the slots: right past the header.
  Slot* inlineSlots() { return reinterpret_cast<Slot*>(this + 1); }
  // The inline slots are freed with the header; the flag, not the address,
  // tells them apart (a map inside another record may be followed by its
  // own slot block).
  void freeSlots(Slot* slots) {
    if (m_slotsInline && slots == inlineSlots()) return;
    MemFree(slots);
  }

  // Robin Hood probe from the key's home slot. Returns false when the key
  // was already there and only the value changed.
  bool place(Key key, V value, uint32_t hash) {
    uint32_t slot = hash & m_mask;
    uint32_t distance = 0;
    for (;;) {
      Slot& s = m_slots[slot];
      if (s.hash == 0) {
        s.key = key;
        s.value = value;
        s.hash = hash;
        return true;
      }
      const uint32_t residentDistance = distanceOf(slot, s.hash);
      if (residentDistance < distance) {
        Slot carried = s;
        s.key = key;
        s.value = value;
        s.hash = hash;
        key = carried.key;
        value = carried.value;
        hash = carried.hash;
        distance = residentDistance;
      } else if (residentDistance == distance && s.hash == hash && Keys::Same(s.key, key)) {
        s.value = value;
        return false;
      }
      slot = (slot + 1) & m_mask;
      ++distance;
    }
  }

  void grow() { MoveSlotsTo(m_capacity * 2); }

  uint32_t m_capacity = 0;
  int m_count = 0;
  uint32_t m_mask = 0;
  int m_threshold = 0;
  Slot* m_slots = nullptr;
  bool m_slotsInline = false;  // the header's block also holds the first slot array
  uint16_t m_blockBytes = 0;   // size of that block (NewInBlock), else 0
};

// The text-keyed and integer-keyed instances and their operations.
template <typename V>
using NameMap = CHashMap<NameMapKeys, V>;
template <typename V>
using PropertyMap = CHashMap<IntMapKeys, V>;

template <typename V>
inline void NameMap_Init(NameMap<V>* map, uint32_t capacity) { map->Init(capacity); }
template <typename V>
inline bool NameMap_Insert(NameMap<V>* map, const char* key, V value) { return map->Insert(key, value); }
template <typename V>
inline int NameMap_Find(const NameMap<V>* map, const char* key) { return map->Find(key); }
template <typename V>
inline void PropertyMap_Init(PropertyMap<V>* map, uint32_t capacity) { map->Init(capacity); }
template <typename V>
inline bool PropertyMap_Insert(PropertyMap<V>* map, int32_t key, V value) { return map->Insert(key, value); }
template <typename Keys, typename V>
inline bool HashMap_NextEntry(const CHashMap<Keys, V>* map, int* position, typename Keys::Key* key, V* value) {
  return map->NextEntry(position, key, value);
}
