#include "vm/object_base.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "base/bucket.h"
#include "base/fixed_blocks.h"
#include "base/hash_map.h"
#include "base/mem_alloc.h"
#include "base/mem_pages.h"
#include "base/mutex.h"
#include "vm/error.h"
#include "vm/gc.h"
#include "vm/variable_binding.h"

// Records are the most common blocks of the script object runtime: one
// more word would put each in the allocator's 256-byte pool.
static_assert(sizeof(void*) != 8 || sizeof(QBObjectBase) == 128, "an object record fills a 128-byte block");

ObjectRuntimeHooks g_ObjectRuntime = {};
QBObjectTable g_ObjectTable;
bool g_ScriptObjectMode = false;
bool g_ObjectTraceAllocations = false;
bool g_ObjectFinalizersEnabled = true;
int32_t g_InstanceVariableCount = 0;

namespace {

// Value nodes: 1 MiB pages cut into 65,535 nodes on 16-byte boundaries.
using NodePool = CBucket<16, 1u << 20, false>;
NodePool* s_nodePool = nullptr;
RValue* s_recycledNodes = nullptr;  // linked through the first word
int32_t s_recycledCount = 0;
int32_t s_nodesInUse = 0;

QBObjectBase* s_recycledObjects = nullptr;

// Plain records and small property maps (main thread only, as the records
// are) come from blocks of their sizes.
FixedBlocks<64> s_blocks64;
FixedBlocks<128> s_blocks128;

// Released records that had a slot array and nothing else (a call's
// locals, one per call), kept with their arrays by slot count: the next
// record of that count takes one back whole. Linked through
// m_recycledNext; the arrays' values are released.
constexpr int32_t kSpareRecordSizes = 32;
constexpr int32_t kSpareRecordsPerSize = 64;
struct SpareRecords {
  QBObjectBase* head;
  int32_t count;
};
SpareRecords s_spareRecords[kSpareRecordSizes + 1];

// Storage that released records leave behind for the next ones, so that a
// record's next life allocates nothing (main thread only): emptied property
// maps that a slot-array record does not use, and the slot arrays of freed
// records by their size (a call's locals are one per call).
constexpr size_t kSpareMaps = 4096;
constexpr int32_t kSpareSlotSizes = 32;
constexpr size_t kSpareSlotArrays = 64;
// Plain arrays, never destroyed: what they hold stays reachable to the
// leak check until ObjectBase_FreeRecycled frees it.
struct SpareSlots {
  RValue* arrays[kSpareSlotArrays];
  size_t count;
};
ObjectPropertyMap* s_spareMaps[kSpareMaps];
size_t s_spareMapCount = 0;
SpareSlots s_spareSlots[kSpareSlotSizes + 1];

QBObjectTable& s_table = g_ObjectTable;

Mutex* s_refCountLock = nullptr;

RValue*& nodeLink(RValue* node) { return *reinterpret_cast<RValue**>(node); }

// Under the address sanitizer a recycled record is poisoned but for the
// words it is still read through or that hold storage, and a recycled node
// past its link word, so that code still holding a freed object (a collector
// that swept something reachable) is reported at its first read of the
// prototype, flags, kind, mark pass, generation or counts. Left readable:
// the class's table pointer (the sanitizer's type checks read it on member
// accesses), the recycled-list link, the table index (-1 once freed), the
// outer-scope link, and the pointers to what the record keeps (slot array,
// property map, extension with the trace texts, hooks), which the leak check must still see
// through. The spans come from the fields' addresses, so they hold whatever
// order the fields are in.
#if defined(__SANITIZE_ADDRESS__)
struct ByteSpan {
  char* from;
  char* to;
};

template <typename Field>
ByteSpan bytesOf(Field* field) {
  return {reinterpret_cast<char*>(field), reinterpret_cast<char*>(field + 1)};
}

void poisonRecord(QBObjectBase* object) {
  char* at = reinterpret_cast<char*>(object);
  char* const end = at + sizeof(QBObjectBase);
  ByteSpan kept[] = {{at, at + sizeof(void*)},
                     bytesOf(&object->m_recycledNext),
                     bytesOf(&object->m_tableIndex),
                     bytesOf(&object->m_secondLink),
                     bytesOf(&object->m_slots),
                     bytesOf(&object->m_properties),
                     bytesOf(&object->m_extension),
                     bytesOf(&object->m_hooks)};
  std::sort(std::begin(kept), std::end(kept), [](const ByteSpan& a, const ByteSpan& b) { return a.from < b.from; });
  // A granule the sanitizer cannot split (poisoned bytes before readable
  // ones) is left readable.
  for (const ByteSpan& k : kept) {
    if (k.from > at) ASAN_POISON_MEMORY_REGION(at, size_t(k.from - at));
    if (k.to > at) at = k.to;
  }
  if (end > at) ASAN_POISON_MEMORY_REGION(at, size_t(end - at));
}
void unpoisonRecord(QBObjectBase* object) { ASAN_UNPOISON_MEMORY_REGION(object, sizeof(QBObjectBase)); }
void poisonNode(RValue* node) { ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(node) + 8, 8); }
void unpoisonNode(RValue* node) { ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<char*>(node) + 8, 8); }
#else
void poisonRecord(QBObjectBase*) {}
void unpoisonRecord(QBObjectBase*) {}
void poisonNode(RValue*) {}
void unpoisonNode(RValue*) {}
#endif

RValue* takeNode() {
  RValue* node;
  if (s_recycledNodes != nullptr) {
    node = s_recycledNodes;
    s_recycledNodes = nodeLink(node);
    --s_recycledCount;
    unpoisonNode(node);
  } else {
    if (s_nodePool == nullptr) {
      // Never destroyed, so its growth can be supplied ahead.
      s_nodePool = new NodePool();
      s_nodePool->JoinSupply();
    }
    // Both takers write all 16 bytes of the node (newNode, RValue_Copy).
    node = static_cast<RValue*>(s_nodePool->AllocOverwritten());
    if (node == nullptr) OutOfMemoryHandler(16);
  }
  ++s_nodesInUse;
  return node;
}

void giveNodeBack(RValue* node) {
  poisonNode(node);
  nodeLink(node) = s_recycledNodes;
  s_recycledNodes = node;
  ++s_recycledCount;
  --s_nodesInUse;
}

void releaseValue(RValue* v);

constexpr uint32_t kFullMapCapacity = 8;

// The most entries a map of a small capacity holds before its Insert would
// grow it (its 0.6 load limit, truncated, plus one): 1, 2 and 3.
int32_t smallMapLimit(uint32_t capacity) { return capacity == 4 ? 3 : int32_t(capacity); }

// Whether two ids at home in a map of `capacity` entries sit in home slots
// of their own there, in the order of their home slots in 8 entries (then
// they are apart in 8 entries too).
bool homesKeepOrder(uint32_t hashA, uint32_t hashB, uint32_t capacity) {
  const uint32_t homeA = hashA & (capacity - 1);
  const uint32_t homeB = hashB & (capacity - 1);
  return homeA != homeB && (homeA < homeB) == ((hashA & (kFullMapCapacity - 1)) < (hashB & (kFullMapCapacity - 1)));
}

// The smallest capacity of 2 or 4 entries whose map holds the `count` ids,
// each at home in the order of 8 entries (see takesWithoutWidening); 0 when
// none does (a repeated id never fits).
uint32_t smallCapacityFor(const int32_t* ids, int32_t count) {
  for (uint32_t capacity = 2; capacity < kFullMapCapacity; capacity *= 2) {
    if (count > smallMapLimit(capacity)) continue;
    bool fits = true;
    for (int32_t i = 1; i < count && fits; ++i) {
      for (int32_t j = 0; j < i && fits; ++j) {
        fits = homesKeepOrder(IntMapKeys::HashOf(ids[i]), IntMapKeys::HashOf(ids[j]), capacity);
      }
    }
    if (fits) return capacity;
  }
  return 0;
}

// Records whose map holds two fixed slot ids (an Array's element store and
// "length") start with a small map of the capacity chosen for that pair.
int32_t s_smallKeys[2] = {-1, -1};
uint32_t s_smallCapacity = 0;  // 0: no small maps for the pair

bool s_smallKeysChosen = false;

void chooseSmallMap(int32_t first, int32_t second) {
  const int32_t ids[2] = {first, second};
  s_smallCapacity = smallCapacityFor(ids, 2);
  s_smallKeys[0] = first;
  s_smallKeys[1] = second;
}

// Whether a new id may go into the map as it is. A map of 8 entries or more
// takes any. A smaller map keeps every entry in its home slot, each in the
// order its home slot has in 8 entries, so it lists its entries as an
// 8-entry map of the same ids would, and moving them into one (widenMap)
// puts each at home there too: the layout is that of a map that had 8
// entries from the start. It takes an id that keeps that rule and leaves
// room below its growth limit.
bool takesWithoutWidening(const ObjectPropertyMap* map, int32_t slotId) {
  const uint32_t capacity = map->Capacity();
  if (capacity >= kFullMapCapacity) return true;
  if (map->Count() >= smallMapLimit(capacity)) return false;
  const uint32_t hash = IntMapKeys::HashOf(slotId);
  for (uint32_t i = 0; i < capacity; ++i) {
    const uint32_t resident = map->SlotAt(int(i)).hash;
    if (resident != 0 && !homesKeepOrder(hash, resident, capacity)) return false;
  }
  return true;
}

// The block of a new small map: 64 bytes for 1 and 2 entries, 128 for 4.
// The map keeps its block's size (BlockBytes) also when it widens in place
// (see widenMap).
constexpr uint32_t smallBlockBytes(uint32_t capacity) {
  return ObjectPropertyMap::InlineBlockBytes(capacity) <= 64 ? 64 : 128;
}

// Maps of fewer than 8 entries keep header and slots in one block: 64 bytes
// for 1 and 2 entries, 128 for 4 (see FixedBlocks). Such a map never grows:
// an id past its room moves its entries to an 8-entry map (widenMap), or,
// when some of its nodes lie in its block, moves its slots out of the block.
ObjectPropertyMap* newSmallMap(uint32_t capacity) {
  static_assert(sizeof(ObjectPropertyMap) + 2 * sizeof(ObjectPropertyMap::Slot) <= 64, "a 2-entry map fits 64 bytes");
  static_assert(sizeof(ObjectPropertyMap) + 4 * sizeof(ObjectPropertyMap::Slot) <= 128, "a 4-entry map fits 128");
  // NewInBlock writes the header and zeroes the slots: every byte it uses.
  const uint32_t blockBytes = smallBlockBytes(capacity);
  void* block = blockBytes == 64 ? s_blocks64.take() : s_blocks128.take();
  return ObjectPropertyMap::NewInBlock(block, capacity, blockBytes);
}

// Whether the node lies in the block of its map, past the slots (see
// ObjectBase_UseLiteralMap): such a node lives and dies with the block, so
// it never goes to the node lists, and its map keeps its block when it
// widens.
bool inMapBlock(const ObjectPropertyMap* map, const RValue* node) {
  if (!map->MadeWithInlineSlots()) return false;
  const uintptr_t block = reinterpret_cast<uintptr_t>(map);
  const uintptr_t at = reinterpret_cast<uintptr_t>(node);
  return at - block < map->BlockBytes();
}

bool holdsBlockNodes(const ObjectPropertyMap* map) {
  if (!map->MadeWithInlineSlots()) return false;
  for (uint32_t i = 0; i < map->Capacity(); ++i) {
    const auto& entry = map->SlotAt(int(i));
    if (entry.hash != 0 && inMapBlock(map, entry.value)) return true;
  }
  return false;
}

// Every property map goes through here: a small map's block back to its
// list (main thread only).
void deleteMap(ObjectPropertyMap* map) {
  if (map == nullptr) return;
  if (!map->MadeWithInlineSlots()) {
    delete map;
    return;
  }
  const bool small = map->BlockBytes() == 64;
  map->~ObjectPropertyMap();
  if (small) {
    s_blocks64.give(map);
  } else {
    s_blocks128.give(map);
  }
}

ObjectPropertyMap* takeMap() {
  return s_spareMapCount > 0 ? s_spareMaps[--s_spareMapCount] : new ObjectPropertyMap(kFullMapCapacity);
}

// The record's map as an 8-entry one (its entries moved) when it is small.
void widenMap(QBObjectBase* object) {
  ObjectPropertyMap* small = object->m_properties;
  if (small == nullptr || small->Capacity() >= kFullMapCapacity) return;
  if (holdsBlockNodes(small)) {
    // Its nodes stay where they are (a record's nodes keep their addresses
    // while it lives): the header keeps its block, and the entries move to
    // a slot array of the capacity the map taken instead would have, in
    // the order they would go into it; that map is used up as it would be.
    ObjectPropertyMap* instead = s_spareMapCount > 0 ? s_spareMaps[--s_spareMapCount] : nullptr;
    const uint32_t capacity = instead != nullptr ? instead->Capacity() : kFullMapCapacity;
    deleteMap(instead);
    small->MoveSlotsTo(capacity);
    return;
  }
  ObjectPropertyMap* full = takeMap();
  int pos = 0;
  int32_t key;
  RValue* node;
  while (small->NextEntry(&pos, &key, &node)) full->Insert(key, node);
  deleteMap(small);
  object->m_properties = full;
}

void keepMap(ObjectPropertyMap* map) {
  if (map->Capacity() < kFullMapCapacity) {
    deleteMap(map);  // the spares serve every record
  } else if (s_spareMapCount < kSpareMaps) {
    s_spareMaps[s_spareMapCount++] = map;
  } else {
    deleteMap(map);
  }
}

// A slot array of `count` values (at least one), its kinds not yet set.
RValue* takeSlots(int32_t count) {
  if (count >= 0 && count <= kSpareSlotSizes && s_spareSlots[count].count > 0) {
    SpareSlots& spare = s_spareSlots[count];
    return spare.arrays[--spare.count];
  }
  return static_cast<RValue*>(QB_REALLOC(nullptr, uint32_t(count > 0 ? count : 1) * 16u));
}

// Keeps the slot array of a freed record for the next of its size, its
// values released; false when there is no room for it.
bool keepSlots(QBObjectBase* object) {
  const int32_t count = object->m_slotCount;
  if (object->m_slots == nullptr || count != object->m_slotCapacity || count > kSpareSlotSizes) return false;
  SpareSlots& spare = s_spareSlots[count];
  if (spare.count >= kSpareSlotArrays) return false;
  for (int32_t i = 0; i < count; ++i) releaseValue(&object->m_slots[i]);
  spare.arrays[spare.count++] = object->m_slots;
  object->m_slots = nullptr;
  return true;
}

uint32_t currentPass() { return g_ObjectRuntime.currentPass ? g_ObjectRuntime.currentPass() : 0; }

void setSlotKinds(RValue* slots, int32_t from, int32_t to, uint32_t kind) {
  if (kind == VALUE_UNDEFINED) return;
  for (int32_t i = from; i < to; ++i) slots[i].kind = kind;
}

void releaseValue(RValue* v) {
  // Only a payload with a reference (string, array, owned pointer) needs the
  // lock; numbers and objects are left without taking it.
  const uint32_t k = RValue_Kind(v);
  if (k - VALUE_STRING <= VALUE_PTR - VALUE_STRING) {
    RefCountLock_Enter();
    RValue_Free(v);
    ObjectLock_Leave();
  }
  RValue_SetUndefined(v);
}

// The slot of a name through the variable tables; -1 when unknown.
int32_t slotOf(QBObjectBase* object, const char* name, bool create) {
  if (name == nullptr) return -1;
  auto fn = create ? g_VariableBinding.slotForName : g_VariableBinding.findSlot;
  return fn ? fn(object, name) : -1;
}

// The value a property adder writes: the slot array element or the map node.
RValue* addTarget(QBObjectBase* object, const char* name) {
  if (!ObjectBase_IsExtensible(object)) return nullptr;
  int32_t slot = slotOf(object, name, true);
  if (slot < 0) return nullptr;
  RValue* v;
  if (object->m_slots != nullptr) {
    if (slot >= object->m_slotCount) return nullptr;
    v = &object->m_slots[slot];
  } else {
    v = ObjectBase_GetSlot(object, slot);
  }
  releaseValue(v);
  return v;
}

void barrier(QBObjectBase* owner, const RValue* v) {
  uint32_t k = RValue_Kind(v);
  if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && v->pObj && g_ObjectRuntime.writeBarrier) {
    g_ObjectRuntime.writeBarrier(owner, v->pObj);
  }
}

void copyWithContainer(QBObjectBase* owner, RValue* dest, const RValue* src) {
  QBObjectBase* previous = g_ObjectRuntime.setCurrentContainer ? g_ObjectRuntime.setCurrentContainer(owner) : nullptr;
  RValue_Copy(dest, src);
  if (g_ObjectRuntime.setCurrentContainer) g_ObjectRuntime.setCurrentContainer(previous);
  barrier(owner, dest);
}

void tableRemove(QBObjectBase* object) {
  // Out of the collector's remembered sets first: a record freed by its
  // owner (a call's locals, an instance) must not be marked from there.
  if (g_ScriptObjectMode) GC_ForgetObject(object);
  int32_t i = object->m_tableIndex;
  if (i >= 0 && i < s_table.capacity && s_table.items[i] == object) {
    s_table.items[i] = nullptr;
    --s_table.used;
    if (i < s_table.hint) s_table.hint = i;
  }
  object->m_tableIndex = -1;
}

// A record's property map up to this capacity is emptied and kept when the
// record is released, so that its next life stores properties without
// allocating; larger maps are freed. The record's destructor frees it.
constexpr uint32_t kKeptMapCapacity = 16;

void freeProperties(QBObjectBase* object, RValue** head, RValue** tail, int32_t* count) {
  ObjectPropertyMap* map = object->m_properties;
  if (map == nullptr) return;
  int pos = 0;
  int32_t key;
  RValue* node;
  while (map->NextEntry(&pos, &key, &node)) {
    releaseValue(node);
    if (inMapBlock(map, node)) continue;
    if (head != nullptr) {
      nodeLink(node) = *head;
      if (*head == nullptr && tail != nullptr) *tail = node;
      *head = node;
      if (count != nullptr) ++*count;  // counted back in by ObjectBase_RecycleNodes
    } else {
      giveNodeBack(node);
    }
  }
  // A map in a small block is always kept: its block goes back to its
  // list only on the main thread (see deleteMap), and the collector's
  // worker runs this.
  if (map->Capacity() <= kKeptMapCapacity || map->MadeWithInlineSlots()) {
    map->Clear();
    return;
  }
  deleteMap(map);
  object->m_properties = nullptr;
}

void freePatterns(QBObjectBase* object) {
  QBObjectExtension* extension = object->m_extension;
  if (extension == nullptr) return;
  if (g_ObjectRuntime.patternFree) {
    if (extension->patternBlock) g_ObjectRuntime.patternFree(extension->patternBlock);
    if (extension->patternExtra) g_ObjectRuntime.patternFree(extension->patternExtra);
  }
  extension->patternBlock = nullptr;
  extension->patternExtra = nullptr;
}

// ObjectSlotTable_Add, with its usual cases inline: room in the table and
// the hint's slot free (a record freed before) or the one after it (a
// growing table), which the first two steps of its search take.
int32_t tableAdd(QBObjectBase* object) {
  int32_t i = s_table.hint;
  if (s_table.items != nullptr && s_table.used < s_table.capacity && i < s_table.capacity) {
    if (s_table.items[i] != nullptr && i + 1 < s_table.capacity) ++i;
    if (s_table.items[i] == nullptr) {
      s_table.items[i] = object;
      ++s_table.used;
      s_table.hint = i;
      return i;
    }
  }
  return ObjectSlotTable_Add(object);
}

// A recycled record starts like a new one: extensible and not finalized,
// so a second life still gets its "dispose" call; no links of its last life.
void startRecycled(QBObjectBase* object, uint32_t defaultSlotKind, uint32_t pass) {
  object->m_recycledNext = nullptr;
  object->m_secondLink = nullptr;
  object->m_defaultSlotKind = defaultSlotKind;
  object->m_objectKind = OBJECT_KIND_PLAIN;
  object->m_flags = OBJECT_FLAG_EXTENSIBLE;
  object->m_rememberedIn = 0;
  object->m_printStamp = 0;
  object->m_markPass = pass;
}

// The last step of an allocation for a record just constructed, which
// holds generation 0 and its creation pass: in the table.
[[gnu::always_inline]] inline QBObjectBase* registeredNew(QBObjectBase* object) {
  object->m_tableIndex = tableAdd(object);
  if (g_ScriptObjectMode && g_ObjectRuntime.widenGeneration0) g_ObjectRuntime.widenGeneration0(object->m_tableIndex);
  return object;
}

// The last step of every allocation: generation 0, in the table.
[[gnu::always_inline]] inline QBObjectBase* registered(QBObjectBase* object, uint32_t pass) {
  object->m_generation = 0;
  object->m_creationPass = pass;
  return registeredNew(object);
}

// A record whose release may keep it whole: a plain record with a full
// slot array of a kept size and neither a property map nor an extension.
bool spareable(const QBObjectBase* object) {
  const int32_t count = object->m_slotCount;
  return object->m_objectKind == OBJECT_KIND_PLAIN && object->m_slots != nullptr && object->m_properties == nullptr &&
         object->m_extension == nullptr && count == object->m_slotCapacity && count >= 0 &&
         count <= kSpareRecordSizes && s_spareRecords[count].count < kSpareRecordsPerSize;
}

// ObjectBase_Free's release of a spareable record, out of the table already:
// what it leaves is what ObjectBase_Free leaves (values released, no class,
// prototype or generation), with the slot array kept.
void keepSpareRecord(QBObjectBase* object) {
  for (int32_t i = 0; i < object->m_slotCount; ++i) releaseValue(&object->m_slots[i]);
  object->m_className = nullptr;
  object->m_prototype = nullptr;
  SpareRecords& spare = s_spareRecords[object->m_slotCount];
  object->m_recycledNext = spare.head;
  spare.head = object;
  ++spare.count;
  poisonRecord(object);
}

// ObjectBase_Alloc of a slot-array record from the spares: the same record
// state as a recycled record with a new slot array.
QBObjectBase* reuseSpareRecord(int32_t slotCount, uint32_t defaultSlotKind, uint32_t pass) {
  SpareRecords& spare = s_spareRecords[slotCount];
  QBObjectBase* object = spare.head;
  unpoisonRecord(object);
  spare.head = object->m_recycledNext;
  --spare.count;
  startRecycled(object, defaultSlotKind, pass);
  setSlotKinds(object->m_slots, 0, slotCount, defaultSlotKind);
  return registered(object, pass);
}

}  // namespace

// A plain record's block comes from the 128-byte blocks (FixedBlocks): the
// constructor writes every byte of the record (its fields fill it without
// padding), so it is not zeroed first. A deleted one waits for the next
// record (records are mostly recycled whole, see ObjectBase_Free).
void* QBObjectBase::operator new(size_t sizeBytes) {
  static_assert(sizeof(QBObjectBase) == 128 || sizeof(void*) != 8, "a plain record is one 128-byte block");
  if (sizeBytes == 128 && sizeof(QBObjectBase) == 128) return s_blocks128.take();
  return ::operator new(sizeBytes);
}

void QBObjectBase::operator delete(void* block, size_t sizeBytes) {
  if (sizeBytes == 128 && sizeof(QBObjectBase) == 128) {
    s_blocks128.give(block);
    return;
  }
  ::operator delete(block);
}

QBObjectBase::QBObjectBase(int32_t slotCount, uint32_t defaultSlotKind)
    : QBObjectBase(slotCount, defaultSlotKind, currentPass()) {}

namespace {
bool s_firstRecord = true;

// What the first record's construction does once: the node counters start.
[[gnu::noinline]] void startNodeCounts() {
  s_firstRecord = false;
  s_recycledNodes = nullptr;
  s_recycledCount = 0;
  s_nodesInUse = 0;
}

[[gnu::noinline]] void traceAllocation(QBObjectBase* object) {
  QBObjectExtension* extension = ObjectBase_Extension(object);
  extension->allocTrace = MemCaptureStack();
  extension->scriptTrace = VM_CallStackText();
}
}  // namespace

// Inline where records are made here; the rare steps are out of line.
inline QBObjectBase::QBObjectBase(int32_t slotCount, uint32_t defaultSlotKind, uint32_t pass)
    : m_slotCount(slotCount), m_slotCapacity(slotCount), m_markPass(pass), m_creationPass(pass),
      m_defaultSlotKind(defaultSlotKind) {
  if (s_firstRecord) [[unlikely]] startNodeCounts();
  if (g_ObjectTraceAllocations) [[unlikely]] traceAllocation(this);
}

inline QBObjectBase::QBObjectBase(const ObjectRecordLook& look, QBObjectBase* prototype, uint32_t pass)
    : m_className(look.className), m_hooks{look.hooks[0], look.hooks[1], look.hooks[2]}, m_prototype(prototype),
      m_markPass(pass), m_creationPass(pass), m_defaultSlotKind(VALUE_UNSET) {
  if (s_firstRecord) [[unlikely]] startNodeCounts();
  if (g_ObjectTraceAllocations) [[unlikely]] traceAllocation(this);
}

QBObjectBase::~QBObjectBase() {
  ObjectBase_ReleaseSlots(this);
  deleteMap(m_properties);
  m_properties = nullptr;
  if (m_extension != nullptr) {
    std::free(m_extension->allocTrace);  // MemCaptureStack text
    MemFree(m_extension->scriptTrace);
    delete m_extension;
    m_extension = nullptr;
  }
}

RValue* QBObjectBase::GetSlotRef(int32_t slotId) { return ObjectBase_GetSlot(this, slotId); }

CScriptRef::CScriptRef(int32_t slotCount, uint32_t defaultSlotKind) : QBObjectBase(slotCount, defaultSlotKind) {
  m_objectKind = OBJECT_KIND_FUNCTION;
  RValue_InitUnset(&m_scope);
  RValue_InitUnset(&m_boundThis);
}

CScriptRef::~CScriptRef() {
  releaseValue(&m_scope);
  releaseValue(&m_boundThis);
}

namespace {
// ObjectBase_Alloc's record, before the slot array and the map rules: the
// first recycled record started again, else a new one.
[[gnu::always_inline]] inline QBObjectBase* takeRecord(int32_t slotCount, uint32_t defaultSlotKind, bool withSlotArray,
                                                       uint32_t pass) {
  QBObjectBase* object = s_recycledObjects;
  if (object == nullptr) return new QBObjectBase(slotCount, defaultSlotKind, pass);
  unpoisonRecord(object);
  s_recycledObjects = object->m_recycledNext;
  startRecycled(object, defaultSlotKind, pass);
  if (object->m_slotCapacity < slotCount) {
    if (withSlotArray && object->m_slots != nullptr) {
      object->m_slots = static_cast<RValue*>(QB_REALLOC(object->m_slots, uint32_t(slotCount) * 16u));
    }
    object->m_slotCapacity = slotCount;
  }
  object->m_slotCount = slotCount;
  if (object->m_slots != nullptr) setSlotKinds(object->m_slots, 0, slotCount, defaultSlotKind);
  return object;
}

// A new plain record (none waits to be taken) with the look in its
// construction: each field is written once. Its block is the one
// QBObjectBase::operator new takes, taken here so that the take compiles
// inline.
[[gnu::always_inline]] inline QBObjectBase* newPlainRecord(const ObjectRecordLook& look, QBObjectBase* prototype,
                                                           uint32_t pass) {
  static_assert(sizeof(QBObjectBase) == 128 || sizeof(void*) != 8, "a plain record is one 128-byte block");
  return ::new (s_blocks128.take()) QBObjectBase(look, prototype, pass);
}

// ObjectBase_Alloc(0, VALUE_UNSET, false), which needs none of its slot
// array steps, with the look written in.
[[gnu::always_inline]] inline QBObjectBase* allocPlain(const ObjectRecordLook& look, QBObjectBase* prototype,
                                                       uint32_t pass) {
  // A new record holds generation 0 and its creation pass already.
  if (s_recycledObjects == nullptr) return registeredNew(newPlainRecord(look, prototype, pass));
  QBObjectBase* object = takeRecord(0, VALUE_UNSET, false, pass);
  object->m_className = look.className;
  object->m_prototype = prototype;
  object->m_hooks[0] = look.hooks[0];
  object->m_hooks[1] = look.hooks[1];
  object->m_hooks[2] = look.hooks[2];
  return registered(object, pass);
}
}  // namespace

QBObjectBase* ObjectBase_AllocPlain(const ObjectRecordLook& look, QBObjectBase* prototype) {
  return allocPlain(look, prototype, currentPass());
}

QBObjectBase* ObjectBase_Alloc(int32_t slotCount, uint32_t defaultSlotKind, bool withSlotArray) {
  if (slotCount < 0) slotCount = 0;
  const uint32_t pass = currentPass();
  if (withSlotArray && slotCount <= kSpareRecordSizes && s_spareRecords[slotCount].head != nullptr) {
    return reuseSpareRecord(slotCount, defaultSlotKind, pass);
  }
  QBObjectBase* object = takeRecord(slotCount, defaultSlotKind, withSlotArray, pass);
  if (withSlotArray && object->m_properties != nullptr) {
    // A slot-array object stores nothing in a map: the one a recycled
    // record kept waits for the next record that needs one.
    keepMap(object->m_properties);
    object->m_properties = nullptr;
  }
  if (withSlotArray && object->m_slots == nullptr) {
    object->m_slots = takeSlots(slotCount);
    object->m_slotCapacity = slotCount;
    setSlotKinds(object->m_slots, 0, slotCount, defaultSlotKind);
  }
  return registered(object, pass);
}

void RValue_NewObject(RValue* value) {
  value->kind = VALUE_OBJECT;
  value->flags = 0;
  value->v64 = 0;
  value->pObj = ObjectBase_Alloc(g_InstanceVariableCount, VALUE_UNSET, false);
}

void RValue_NewMethod(RValue* value) {
  value->kind = VALUE_OBJECT;
  value->flags = 0;
  value->v64 = 0;
  CScriptRef* ref = new CScriptRef(g_InstanceVariableCount, VALUE_UNSET);
  ref->m_tableIndex = ObjectSlotTable_Add(ref);
  if (g_ScriptObjectMode && g_ObjectRuntime.widenGeneration0) g_ObjectRuntime.widenGeneration0(ref->m_tableIndex);
  value->pObj = ref;
}

void ObjectBase_Free(QBObjectBase* object) {
  if (object == nullptr) return;
  if (object->m_objectKind == OBJECT_KIND_FUNCTION) {
    tableRemove(object);
    delete object;
    return;
  }
  tableRemove(object);
  object->m_generation = 0;
  // A record with a slot array (a call's locals) holds no "dispose".
  if (g_ObjectFinalizersEnabled && object->m_slots == nullptr) {
    RValue dispose;
    ObjectBase_FindDispose(object, &dispose);
    if (RValue_Kind(&dispose) != VALUE_UNSET && g_ObjectRuntime.tryCall) {
      object->m_flags |= OBJECT_FLAG_FINALIZED;
      g_ObjectRuntime.tryCall(object, nullptr, &dispose, 0, nullptr);
    }
    releaseValue(&dispose);
  }
  if (spareable(object)) {
    keepSpareRecord(object);
    return;
  }
  object->m_className = nullptr;
  object->m_prototype = nullptr;
  keepSlots(object);
  ObjectBase_ReleaseSlots(object);
  object->m_recycledNext = s_recycledObjects;
  s_recycledObjects = object;
  poisonRecord(object);
}

void ObjectBase_ReleaseSlots(QBObjectBase* object, RValue** nodeHead, RValue** nodeTail, int32_t* nodeCount) {
  if (object->m_slots != nullptr) {
    for (int32_t i = 0; i < object->m_slotCount; ++i) releaseValue(&object->m_slots[i]);
    MemFree(object->m_slots);
    object->m_slots = nullptr;
  }
  object->m_slotCapacity = 0;
  object->m_slotCount = 0;
  freeProperties(object, nodeHead, nodeTail, nodeCount);
  freePatterns(object);
  object->m_prototype = nullptr;
}

void ObjectBase_FreeRecycled() {
  while (s_recycledObjects != nullptr) {
    unpoisonRecord(s_recycledObjects);
    QBObjectBase* next = s_recycledObjects->m_recycledNext;
    delete s_recycledObjects;
    s_recycledObjects = next;
  }
  for (SpareRecords& spare : s_spareRecords) {
    while (spare.head != nullptr) {
      unpoisonRecord(spare.head);
      QBObjectBase* next = spare.head->m_recycledNext;
      delete spare.head;
      spare.head = next;
    }
    spare.count = 0;
  }
  while (s_spareMapCount > 0) deleteMap(s_spareMaps[--s_spareMapCount]);
  for (SpareSlots& spare : s_spareSlots) {
    while (spare.count > 0) MemFree(spare.arrays[--spare.count]);
  }
}

void ObjectBase_RecycleNodes(RValue* head, RValue* tail, int32_t count) {
  if (head == nullptr || tail == nullptr) return;
  for (RValue* node = head; node != nullptr; node = node == tail ? nullptr : nodeLink(node)) poisonNode(node);
  nodeLink(tail) = s_recycledNodes;
  s_recycledNodes = head;
  s_recycledCount += count;
  s_nodesInUse -= count;
}

void ObjectBase_RecycleObjects(QBObjectBase* head, QBObjectBase* tail) {
  if (head == nullptr || tail == nullptr) return;
  tail->m_recycledNext = s_recycledObjects;
  s_recycledObjects = head;
  for (QBObjectBase* o = head;; o = o->m_recycledNext) {
    poisonRecord(o);  // the link stays readable
    if (o == tail) break;
  }
}

void ObjectBase_Unregister(QBObjectBase* object) {
  tableRemove(object);
  object->m_generation = 0;
  object->m_className = nullptr;
}

QBObjectExtension* ObjectBase_Extension(QBObjectBase* object) {
  if (object->m_extension == nullptr) object->m_extension = new QBObjectExtension();
  return object->m_extension;
}

void ObjectBase_UseSmallMap(QBObjectBase* object, int32_t first, int32_t second) {
  // The ids are chosen once: maps made for them keep the rule above for
  // the process's life, so other ids get no small maps.
  if (!s_smallKeysChosen) {
    s_smallKeysChosen = true;
    chooseSmallMap(first, second);
  }
  if (object->m_properties != nullptr || s_smallCapacity == 0 || first != s_smallKeys[0] || second != s_smallKeys[1]) {
    return;
  }
  object->m_properties = newSmallMap(s_smallCapacity);
}

namespace {
// A node's value as a new property of a record starts: the record's default
// kind.
RValue* startNodeOfKind(RValue* node, uint32_t kind) {
  node->v64 = 0;
  node->flags = 0;
  node->kind = kind;
  return node;
}
RValue* startNode(const QBObjectBase* object, RValue* node) { return startNodeOfKind(node, object->m_defaultSlotKind); }

// A new value node of the record's default kind.
RValue* newNode(const QBObjectBase* object) { return startNode(object, takeNode()); }

// A new value node in the record's map under slotId. The first entry of a
// small map whose block has room past its slots (a one-entry map's 64
// bytes, a 4-entry map's 128) gets its node there (see inMapBlock).
RValue* addNode(QBObjectBase* object, int32_t slotId) {
  ObjectPropertyMap* map = object->m_properties;
  const uint32_t used = ObjectPropertyMap::InlineBlockBytes(map->Capacity());
  RValue* node;
  if (map->Count() == 0 && map->MadeWithInlineSlots() && map->Capacity() < kFullMapCapacity &&
      used + sizeof(RValue) <= map->BlockBytes()) {
    node = startNode(object, reinterpret_cast<RValue*>(reinterpret_cast<char*>(map) + used));
  } else {
    node = newNode(object);
  }
  map->Insert(slotId, node);
  return node;
}
}  // namespace

RValue* ObjectBase_UseOneEntryMap(QBObjectBase* object, int32_t slotId) {
  if (object->m_properties != nullptr) return nullptr;
  object->m_properties = newSmallMap(1);
  return addNode(object, slotId);
}

namespace {
// The finished small map of one literal id set, made at the set's first
// literal and copied for every later one (one block copy instead of an
// insert per id): the ids, their hashes and home slots as the inserts left
// them, with null values; homes[i] is the slot ids[i] sits in. A literal in
// a loop asks for the same ids each time.
struct LiteralShape {
  int32_t ids[kLiteralMapMostIds] = {-1, -1, -1};
  int32_t count = 0;      // 0: no set kept here yet
  uint32_t capacity = 0;  // 0: no small capacity keeps the set's order
  uint8_t homes[kLiteralMapMostIds] = {};
  alignas(16) unsigned char image[128];  // the map, made by NewInBlock
  const ObjectPropertyMap& map() const { return *reinterpret_cast<const ObjectPropertyMap*>(image); }
};
static_assert(sizeof(ObjectPropertyMap) + 4 * sizeof(ObjectPropertyMap::Slot) <= sizeof(LiteralShape::image),
              "a 4-entry map fits the image");

// A few sets by a hash of their ids, so that literals of different shapes
// made in turn keep theirs.
constexpr uint32_t kLiteralShapes = 8;
LiteralShape s_literalShapes[kLiteralShapes];

// Of a set of kCount ids: the loops unroll.
template <int32_t kCount>
uint32_t literalShapeIndex(const int32_t* slotIds) {
  uint32_t h = uint32_t(kCount);
  for (int32_t i = 0; i < kCount; ++i) h = (h ^ uint32_t(slotIds[i])) * 0x9E3779B1u;
  return (h >> 29) & (kLiteralShapes - 1);
}

// The entry's set replaced by the given one; null when no small map serves
// it (a negative id, kept nowhere; a repeated id or homes out of order).
[[gnu::noinline]] const LiteralShape* remakeLiteralShape(LiteralShape& shape, const int32_t* slotIds, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (slotIds[i] < 0) return nullptr;
  }
  shape.count = count;
  std::copy(slotIds, slotIds + count, shape.ids);
  shape.capacity = smallCapacityFor(slotIds, count);
  if (shape.capacity == 0) return nullptr;
  // Each id has its home slot to itself, below the map's growth limit.
  ObjectPropertyMap* map = ObjectPropertyMap::NewInBlock(shape.image, shape.capacity, smallBlockBytes(shape.capacity));
  for (int32_t i = 0; i < count; ++i) {
    map->InsertAtHome(slotIds[i], nullptr);
    shape.homes[i] = uint8_t(IntMapKeys::HashOf(slotIds[i]) & (shape.capacity - 1));
  }
  return &shape;
}

// The entry the last literal of each id count found: a literal in a loop
// asks for it again, and finds it with a compare of its ids instead of a
// hash. It may have been remade for another set since (its ids then differ)
// or for one no small map serves (capacity 0).
const LiteralShape* s_lastLiteralShapes[kLiteralMapMostIds + 1] = {&s_literalShapes[0], &s_literalShapes[0],
                                                                    &s_literalShapes[0], &s_literalShapes[0]};

template <int32_t kCount>
bool holdsIds(const LiteralShape& shape, const int32_t* slotIds) {
  bool same = kCount == shape.count;
  for (int32_t i = 0; i < kCount; ++i) same &= slotIds[i] == shape.ids[i];
  return same;
}

template <int32_t kCount>
[[gnu::always_inline]] inline const LiteralShape* literalShape(const int32_t* slotIds) {
  const LiteralShape* last = s_lastLiteralShapes[kCount];
  if (holdsIds<kCount>(*last, slotIds)) [[likely]] return last->capacity != 0 ? last : nullptr;
  LiteralShape& shape = s_literalShapes[literalShapeIndex<kCount>(slotIds)];
  s_lastLiteralShapes[kCount] = &shape;
  if (holdsIds<kCount>(shape, slotIds)) return shape.capacity != 0 ? &shape : nullptr;
  return remakeLiteralShape(shape, slotIds, kCount);
}
}  // namespace

namespace {
// Whether a record's kept map (emptied when the record was released) can
// take the shape's map in its place: a small map of the shape's capacity in
// a block of the shape's size (a small map whose slots moved out of its
// block has 8 or more). The ids then go to the slots the map's own inserts
// would give them.
bool keptMapFits(const ObjectPropertyMap& kept, const LiteralShape& shape) {
  return kept.Count() == 0 && kept.MadeWithInlineSlots() && kept.Capacity() == shape.capacity &&
         kept.BlockBytes() == shape.map().BlockBytes();
}

// The shape's map copied as the record's map, into `kept` (see keptMapFits)
// or else a block of its own, with a new node of defaultSlotKind under each
// id (see ObjectBase_UseLiteralMap), for a shape of kCapacity entries: every
// size is known.
template <int32_t kCount, uint32_t kCapacity>
[[gnu::always_inline]] inline void putLiteralMapOf(QBObjectBase* object, const LiteralShape& shape, RValue** nodes,
                                                   uint32_t defaultSlotKind, ObjectPropertyMap* kept) {
  constexpr uint32_t kBlockBytes = smallBlockBytes(kCapacity);
  // A 4-entry map leaves room for two nodes past its slots in its block:
  // the first ids' nodes go there, the rest come from the node pool.
  constexpr int32_t kNodesInBlock =
      int32_t((kBlockBytes - ObjectPropertyMap::InlineBlockBytes(kCapacity)) / sizeof(RValue));
  void* block;
  if (kept != nullptr) {
    kept->~ObjectPropertyMap();  // its slots are in its block: nothing to free
    block = kept;
  } else {
    block = kBlockBytes == 64 ? s_blocks64.take() : s_blocks128.take();
  }
  ObjectPropertyMap* map = ObjectPropertyMap::CopyInBlockOf<kCapacity>(block, shape.map());
  object->m_properties = map;
  ObjectPropertyMap::Slot* const slots = &map->SlotAt(0);
  RValue* const inBlock = reinterpret_cast<RValue*>(slots + kCapacity);
  for (int32_t i = 0; i < kCount; ++i) {
    RValue* node = startNodeOfKind(i < kNodesInBlock ? &inBlock[i] : takeNode(), defaultSlotKind);
    nodes[i] = node;
    slots[shape.homes[i]].value = node;
  }
}

// putLiteralMapOf for the shape's capacity (2 or 4).
template <int32_t kCount>
[[gnu::always_inline]] inline void putLiteralMap(QBObjectBase* object, const LiteralShape& shape, RValue** nodes,
                                                 uint32_t defaultSlotKind, ObjectPropertyMap* kept = nullptr) {
  if (shape.capacity == 4) {
    putLiteralMapOf<kCount, 4>(object, shape, nodes, defaultSlotKind, kept);
  } else {
    putLiteralMapOf<kCount, 2>(object, shape, nodes, defaultSlotKind, kept);
  }
}

template <int32_t kCount>
bool useLiteralMap(QBObjectBase* object, const int32_t* slotIds, RValue** nodes) {
  const LiteralShape* shape = literalShape<kCount>(slotIds);
  if (shape == nullptr) return false;
  putLiteralMap<kCount>(object, *shape, nodes, object->m_defaultSlotKind);
  return true;
}

// ObjectBase_NewLiteral of kCount ids on the record ObjectBase_AllocPlain
// would take, a recycled one: it may keep its map, which must then serve,
// as it would after ObjectBase_AllocPlain.
template <int32_t kCount>
[[gnu::noinline]] QBObjectBase* recycledLiteral(const ObjectRecordLook& look, QBObjectBase* prototype,
                                                const LiteralShape& shape, RValue** nodes) {
  ObjectPropertyMap* const kept = s_recycledObjects->m_properties;
  if (kept != nullptr && !keptMapFits(*kept, shape)) return nullptr;
  QBObjectBase* object = allocPlain(look, prototype, currentPass());
  putLiteralMap<kCount>(object, shape, nodes, VALUE_UNSET, kept);
  return object;
}

// ObjectBase_NewLiteral of kCount ids. Its records are made of the default
// kind VALUE_UNSET.
template <int32_t kCount>
[[gnu::always_inline]] inline QBObjectBase* newLiteral(const ObjectRecordLook& look, QBObjectBase* prototype,
                                                       const int32_t* slotIds, RValue** nodes) {
  const LiteralShape* shape = literalShape<kCount>(slotIds);
  if (shape == nullptr) return nullptr;
  if (s_recycledObjects != nullptr) return recycledLiteral<kCount>(look, prototype, *shape, nodes);
  QBObjectBase* object = newPlainRecord(look, prototype, currentPass());
  // The map before the registration's calls, so that the compiler can drop
  // the construction's store of no map.
  putLiteralMap<kCount>(object, *shape, nodes, VALUE_UNSET);
  return registeredNew(object);
}
static_assert(kLiteralMapMostIds == 3, "ObjectBase_NewLiteral serves 2 and 3 ids");
}  // namespace

bool ObjectBase_UseLiteralMap(QBObjectBase* object, const int32_t* slotIds, int32_t count, RValue** nodes) {
  if (object->m_properties != nullptr) return false;
  if (count == 2) return useLiteralMap<2>(object, slotIds, nodes);
  if (count == 3) return useLiteralMap<3>(object, slotIds, nodes);
  return false;
}

QBObjectBase* ObjectBase_NewLiteral(const ObjectRecordLook& look, QBObjectBase* prototype, const int32_t* slotIds,
                                    int32_t count, RValue** nodes) {
  if (count == 2) return newLiteral<2>(look, prototype, slotIds, nodes);
  if (count == 3) return newLiteral<3>(look, prototype, slotIds, nodes);
  return nullptr;
}

void ObjectBase_ReserveOneEntryMap(QBObjectBase* object) {
  if (object->m_properties != nullptr) return;
  object->m_properties = newSmallMap(1);
}

RValue* ObjectBase_GetSlot(QBObjectBase* object, int32_t slotId) {
  if (object->m_properties == nullptr) object->m_properties = takeMap();
  if (RValue** found = object->m_properties->FindValue(slotId)) return *found;
  if (!takesWithoutWidening(object->m_properties, slotId)) widenMap(object);
  return addNode(object, slotId);
}

namespace {
RValue* slotByName(QBObjectBase* object, const char* name, bool create) {
  int32_t slot = slotOf(object, name, create);
  if (slot < 0) return nullptr;
  if (object->m_slots != nullptr) return slot < object->m_slotCount ? &object->m_slots[slot] : nullptr;
  return ObjectBase_GetSlot(object, slot);
}
}  // namespace

RValue* ObjectBase_GetSlotByName(QBObjectBase* object, const char* name) { return slotByName(object, name, true); }
RValue* ObjectBase_FindSlotByName(QBObjectBase* object, const char* name) { return slotByName(object, name, false); }

bool ObjectBase_HasOwnProperty(QBObjectBase* object, const char* name) {
  if (object->m_properties == nullptr) return false;
  int32_t slot = slotOf(object, name, false);
  if (slot < 0) return false;
  RValue** node = object->m_properties->FindValue(slot);
  return node != nullptr && RValue_Kind(*node) != VALUE_UNSET;
}

void ObjectBase_AddStringProperty(QBObjectBase* object, const char* name, const char* text, uint32_t attributes) {
  if (RValue* v = addTarget(object, name)) {
    RValue_InitString(v, text);
    v->flags = attributes;
  }
}

void ObjectBase_AddValueProperty(QBObjectBase* object, const char* name, const RValue* value, uint32_t attributes) {
  if (RValue* v = addTarget(object, name)) {
    copyWithContainer(object, v, value);
    v->flags = attributes;
  }
}

void ObjectBase_AddIntProperty(QBObjectBase* object, const char* name, int64_t number, uint32_t attributes) {
  ObjectBase_AddRealProperty(object, name, static_cast<double>(number), attributes);
}

void ObjectBase_AddRealProperty(QBObjectBase* object, const char* name, double number, uint32_t attributes) {
  if (RValue* v = addTarget(object, name)) {
    RValue_SetReal(v, number);
    v->flags = attributes;
  }
}

void ObjectBase_AddProperty(QBObjectBase* object, const char* name, QBObjectBase* value, uint32_t attributes) {
  if (RValue* v = addTarget(object, name)) {
    v->v64 = 0;
    v->pObj = value;
    v->kind = VALUE_OBJECT;
    v->flags = attributes;
    if (value && g_ObjectRuntime.writeBarrier) g_ObjectRuntime.writeBarrier(object, value);
  }
}

void ObjectBase_AddPointerProperty(QBObjectBase* object, const char* name, void* pointer, uint32_t attributes) {
  if (RValue* v = addTarget(object, name)) {
    v->v64 = 0;
    v->ptr = pointer;
    v->kind = VALUE_PTR;
    v->flags = attributes;
  }
}

void ObjectBase_AddBoolProperty(QBObjectBase* object, const char* name, bool flag, uint32_t attributes) {
  if (RValue* v = addTarget(object, name)) {
    v->val = flag ? 1.0 : 0.0;
    v->kind = VALUE_BOOL;
    v->flags = attributes;
  }
}

void ObjectBase_CloneProperties(QBObjectBase* object, const QBObjectBase* source) {
  if (source->m_properties == nullptr || object == source) return;
  if (object->m_properties != nullptr) freeProperties(object, nullptr, nullptr, nullptr);
  if (object->m_properties == nullptr) object->m_properties = takeMap();
  widenMap(object);
  const ObjectPropertyMap* from = source->m_properties;
  for (uint32_t i = 0; i < from->Capacity(); ++i) {
    const auto& entry = from->SlotAt(static_cast<int>(i));
    if (entry.hash == 0) continue;
    RValue* node = takeNode();
    copyWithContainer(object, node, entry.value);
    object->m_properties->Insert(entry.key, node);
  }
}

void ObjectBase_FindDispose(QBObjectBase* object, RValue* out) {
  RValue_InitUnset(out);
  if (object->m_objectKind != OBJECT_KIND_PLAIN || object->m_slots != nullptr ||
      (object->m_flags & OBJECT_FLAG_FINALIZED) != 0 || g_ObjectRuntime.getProperty == nullptr) {
    return;
  }
  // Before the name "dispose" has a slot no object holds one; looking it up
  // through the runtime would add the slot, so it is only found here.
  if (g_VariableBinding.findSlot != nullptr && g_VariableBinding.findSlot(nullptr, "dispose") < 0) return;
  g_ObjectRuntime.getProperty(object, out, "dispose");
  if (RValue_Kind(out) != VALUE_UNSET && !(g_ObjectRuntime.isCallable && g_ObjectRuntime.isCallable(out))) {
    releaseValue(out);
    RValue_InitUnset(out);
  }
}

RValue* HashMap_ValueAt(ObjectPropertyMap* map, int entryIndex) {
  if (map == nullptr || entryIndex < 0 || static_cast<uint32_t>(entryIndex) >= map->Capacity()) return nullptr;
  const auto& entry = map->SlotAt(entryIndex);
  return entry.hash != 0 ? entry.value : nullptr;
}

namespace {

// The most bytes the object table comes to: its capacity grows by half from
// 128 while the grown table's bytes are a size the allocator gives.
constexpr uint32_t tableLimitBytes() {
  uint64_t capacity = 128;
  while (capacity * 3 / 2 * sizeof(QBObjectBase*) < 0xFFFFFFFFull - 16) capacity = capacity * 3 / 2;
  return uint32_t(capacity * sizeof(QBObjectBase*));
}

}  // namespace

int32_t ObjectSlotTable_Add(QBObjectBase* object) {
  if (s_table.items == nullptr) {
    s_table.capacity = 128;
    // A growable block sized for the largest table, so that every growth
    // is bookkeeping and the kernel's fresh pages; where growable blocks
    // are off, a tracked block as any.
    constexpr uint32_t kFirstBytes = 128 * sizeof(QBObjectBase*);
    void* items = MemAllocGrowable(kFirstBytes, tableLimitBytes());
    if (items == nullptr) items = MemAlloc(kFirstBytes, __FILE__, __LINE__, true);
    s_table.items = static_cast<QBObjectBase**>(items);
  }
  if (s_table.used >= s_table.capacity) {
    const int32_t grown = s_table.capacity * 3 / 2;
    // The grown part comes zeroed (MemRealloc; no slot holds a record). A
    // growable table grows where it is; any other large table in a mapping
    // of its own, with nothing copied.
    s_table.items = static_cast<QBObjectBase**>(
        QB_REALLOC(s_table.items, uint32_t(grown) * uint32_t(sizeof(QBObjectBase*))));
    s_table.capacity = grown;
  }
  // From the hint round to it; the hint is usually free (the lowest slot a
  // removal left), so the first test finds it.
  int32_t i = s_table.hint < s_table.capacity ? s_table.hint : 0;
  for (int32_t n = 0; n < s_table.capacity; ++n, i = i + 1 < s_table.capacity ? i + 1 : 0) {
    if (s_table.items[i] == nullptr) {
      s_table.items[i] = object;
      ++s_table.used;
      s_table.hint = i;
      return i;
    }
  }
  return -1;  // not reached: the table grew above
}

void ObjectSlotTable_Remove(QBObjectBase* object) { tableRemove(object); }

int32_t ObjectNodes_InUse() { return s_nodesInUse; }
int32_t ObjectNodes_PoolFree() { return s_nodePool ? s_nodePool->FreeCount() : 0; }
int32_t ObjectNodes_Recycled() { return s_recycledCount; }

void MemoryManagerMutex_Create() {
  if (s_refCountLock == nullptr) s_refCountLock = new Mutex("MemoryManagerMutex");
}
void RefCountLock_Enter() {
  if (s_refCountLock) s_refCountLock->Lock();
}
void ObjectLock_Leave() {
  if (s_refCountLock) s_refCountLock->Unlock();
}
