#include "vm/gc.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/console.h"
#include "base/hash_map.h"
#include "base/mem_alloc.h"
#include "base/timing.h"
#include "vm/gc_worker.h"
#include "vm/globals.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/variable_binding.h"

GCRootServices g_GCRootServices = {};

namespace {

constexpr int32_t kGenerations = 4;
constexpr int32_t kNoLimit = 4;  // "generation being collected" outside a collection
constexpr float kRatioAtStart = 4096.0f;
constexpr int32_t kInstanceKind = 1;  // CInstance records: owned by their rooms

struct GCGeneration {
  int32_t rememberedCount = 0;  // entries of the remembered set
  // No entry of the set lies below this table index (INT_MAX: none was
  // added since the set was emptied), so the walks of the set start there:
  // generation 0's entries are the objects made since the last collection
  // of generation 2, at the top of the packed table.
  int32_t rememberedLowest = INT_MAX;
  GCObjectList roots;
  int32_t listGeneration = 0;
  int32_t lowestIndex = INT_MAX, highestIndex = -1;
  int32_t lastCollection = -1;
  int32_t baselineCount = 0;
  int32_t lastCount = 0;
  int32_t freedCount = 0;
  float freedRatioBaseline = kRatioAtStart;
  int32_t baselineAge = 0;
  int32_t rememberedAge = 0;
  int32_t targetGeneration = 0;
  int64_t durationUs = 0;
  // Counts every change of the remembered set (an entry added or removed,
  // the set emptied or made), so a walk can tell that the set is as it last
  // saw it.
  uint64_t rememberedVersion = 0;
  // The set's entries as marking takes them (forced visits in address
  // order), made at visitsVersion: a set that stays the same over many
  // collections (generation 2's, until a collection of generation 3) is
  // walked and sorted once.
  std::vector<uintptr_t> rememberedVisits;
  uint64_t visitsVersion = UINT64_MAX;
};

struct WorkerLists {
  QBObjectBase* objectHead = nullptr;
  QBObjectBase* objectTail = nullptr;
  RValue* nodeHead = nullptr;
  RValue* nodeTail = nullptr;
  int32_t nodeCount = 0;
};

GCGeneration s_gen[kGenerations];
uint32_t s_pass = 0;
int32_t s_counter = 0;
int32_t s_scheduled = 0;
int32_t s_marked = 0;
int32_t s_collecting = kNoLimit;
bool s_keepFinalized = false;  // marking what a pending "dispose" reaches
std::vector<QBObjectBase*> s_containers;
std::vector<QBObjectBase*> s_pendingDispose;
GCObjectList s_fullRoots;
bool s_workerActive = true;
bool s_workerRequested = true;
GCWorker* s_worker = nullptr;  // made once, kept for the process
WorkerLists s_workerLists;     // the worker's while a batch is out

// The four remembered sets are kept by object-table index: bit g of
// s_rememberedAt[i] is set while the record at table index i is an entry of
// generation g's set. An insert or a removal is a bit set or cleared beside
// the record's own bits (no probe of a pointer-keyed map), the hand-on from
// one set to the next is a walk of the bytes, and the sweep's removals
// clear bits at the indexes it walks. A record is an entry from its insert
// until it leaves the table (which removes it first: GC_ForgetObject) or is
// handed on; compaction moves its bits with it. The array grows with the
// table's capacity as entries are inserted.
std::vector<uint8_t> s_rememberedAt;

// Each record's m_rememberedIn has bit g set exactly while the record is an
// entry of generation g's set: every insert, removal and hand-off below
// keeps the two together, so a test of the bit answers what a look at the
// set would.
constexpr uint8_t rememberedBit(int32_t g) { return uint8_t(1u << g); }
constexpr uint8_t kRememberedBits = 0x0F;

// The set bits of table index i, or null past the array.
inline uint8_t* rememberedAt(int32_t i) {
  return i >= 0 && size_t(i) < s_rememberedAt.size() ? &s_rememberedAt[size_t(i)] : nullptr;
}

[[gnu::noinline]] void growRememberedAt(int32_t index) {
  size_t size = std::max<size_t>(size_t(ObjectSlotTable_Capacity()), size_t(index) + 1);
  s_rememberedAt.resize(size, 0);
}

// The walks of a set read the index bytes eight at a time: the entries of
// generation g's set among table indexes [i, i + 8), as a mask with the
// set's bit in each entry's byte lane (lane n is index i + n).
static_assert(std::endian::native == std::endian::little, "byte lane n of a word is the n-th byte read");
inline uint64_t entriesFrom(size_t i, uint8_t bit) {
  uint64_t word = 0;
  std::memcpy(&word, s_rememberedAt.data() + i, std::min<size_t>(8, s_rememberedAt.size() - i));
  return word & (0x0101010101010101ull * bit);
}
// The lowest lane of a mask of entriesFrom.
inline size_t lowestLane(uint64_t lanes) { return size_t(__builtin_ctzll(lanes)) >> 3; }

// m_rememberedIn's top bit: the record's last scan found no object,
// accessor or array among its properties and slots (a plain record without
// an outer scope). Its next visits then push only its prototype, as a scan
// would, without reading the map, its slots or their values. Every store
// into a record passes the container hooks or the write barrier below,
// which clear the bit, so it holds only while nothing was stored since the
// scan; a recycled record starts without it.
constexpr uint8_t kHoldsNoReferences = GC_HOLDS_NO_REFERENCES;

inline void mayHoldReferences(QBObjectBase* container) {
  if (container != nullptr) container->m_rememberedIn &= uint8_t(~kHoldsNoReferences);
}

// Whether a visit may skip the scan: the bit, and nothing outside the
// properties and slots that a scan would follow.
inline bool holdsNoReferences(const QBObjectBase* o) {
  return (o->m_rememberedIn & kHoldsNoReferences) != 0 && o->m_objectKind == OBJECT_KIND_PLAIN &&
         o->m_secondLink == nullptr;
}

// A record outside the table (none is stored into while it lives) has no
// index to be remembered by and stays out of the sets. Out of line: the
// write barrier's usual early return stays free of its register saves.
[[gnu::noinline]] void rememberIn(int32_t g, QBObjectBase* object) {
  if ((object->m_rememberedIn & rememberedBit(g)) != 0) return;
  const int32_t i = object->m_tableIndex;
  if (i < 0) return;
  if (size_t(i) >= s_rememberedAt.size()) growRememberedAt(i);
  s_rememberedAt[size_t(i)] |= rememberedBit(g);
  if (i < s_gen[g].rememberedLowest) s_gen[g].rememberedLowest = i;
  ++s_gen[g].rememberedCount;
  ++s_gen[g].rememberedVersion;
  object->m_rememberedIn |= rememberedBit(g);
}

void removeFrom(int32_t g, QBObjectBase* object) {
  if ((object->m_rememberedIn & rememberedBit(g)) == 0) return;
  object->m_rememberedIn &= uint8_t(~rememberedBit(g));
  uint8_t* at = rememberedAt(object->m_tableIndex);
  if (at == nullptr || (*at & rememberedBit(g)) == 0) return;
  *at &= uint8_t(~rememberedBit(g));
  --s_gen[g].rememberedCount;
  ++s_gen[g].rememberedVersion;
}

// Where a walk of the set's index bytes starts: its lowest entry's group of
// eight.
inline size_t firstWalked(const GCGeneration& g) {
  return g.rememberedLowest == INT_MAX ? 0 : size_t(g.rememberedLowest) & ~size_t(7);
}

// Moves every entry of generation k's set into generation k + 1's and
// empties k's set. The walk goes over the index bytes eight at a time; each
// entry's record has its bit moved too (fetched ahead: the records lie
// scattered over the heap).
void handOnRemembered(int32_t k) {
  GCGeneration& from = s_gen[k];
  GCGeneration& to = s_gen[k + 1];
  if (from.rememberedCount == 0) return;
  const uint8_t bitFrom = rememberedBit(k), bitTo = rememberedBit(k + 1);
  uint8_t* at = s_rememberedAt.data();
  const size_t size = s_rememberedAt.size();
  constexpr size_t kAhead = 64;  // indexes
  to.rememberedLowest = std::min(to.rememberedLowest, from.rememberedLowest);
  for (size_t i = firstWalked(from); i < size && from.rememberedCount > 0; i += 8) {
    if (const size_t next = i + kAhead; next < size) {
      for (uint64_t m = entriesFrom(next, bitFrom); m != 0; m &= m - 1) {
        if (const QBObjectBase* o = ObjectSlotTable_Get(int32_t(next + lowestLane(m)))) {
          __builtin_prefetch(&o->m_rememberedIn, 1);
        }
      }
    }
    for (uint64_t m = entriesFrom(i, bitFrom); m != 0; m &= m - 1) {
      const size_t index = i + lowestLane(m);
      QBObjectBase* object = ObjectSlotTable_Get(int32_t(index));
      at[index] &= uint8_t(~bitFrom);
      --from.rememberedCount;
      if (object == nullptr) continue;
      object->m_rememberedIn &= uint8_t(~bitFrom);
      if ((at[index] & bitTo) != 0) continue;
      at[index] |= bitTo;
      object->m_rememberedIn |= bitTo;
      ++to.rememberedCount;
      ++to.rememberedVersion;
    }
  }
  from.rememberedLowest = INT_MAX;
  ++from.rememberedVersion;
}

// Every record in the table leaves the remembered sets' bits: the sets are
// emptied or dropped next (game end, shutdown), and a record that outlives
// them (an instance) must not read as remembered.
void clearRememberedBits() {
  const int32_t capacity = ObjectSlotTable_Capacity();
  for (int32_t i = 0; i < capacity; ++i) {
    if (QBObjectBase* o = ObjectSlotTable_Get(i)) o->m_rememberedIn = 0;
  }
}

// Empties every remembered set.
void emptyRememberedSets() {
  std::fill(s_rememberedAt.begin(), s_rememberedAt.end(), uint8_t(0));
  for (GCGeneration& g : s_gen) {
    g.rememberedCount = 0;
    g.rememberedLowest = INT_MAX;
    ++g.rememberedVersion;
  }
}

// --- Marking -------------------------------------------------------------
//
// Marking is bound by memory latency: visiting an object reads its record,
// then its property map, the map's slots and the value nodes they point to,
// each a likely cache miss on a large heap, and each address known only once
// the one before has arrived. Objects therefore pass through a pipeline of
// short rings, each stage prefetching what the next one reads, so that the
// misses of many objects overlap instead of following one another.
//
// The order of visits does not change what is marked: an object is entered
// at most once per pass, and whether a visit enters it depends only on its
// generation and on the force of that visit (an unforced visit of an object
// older than the generation collected neither enters nor marks it), so the
// marked set, the marked count and the bitmap are those of any other order.
// (A depth-first walk with one object at a time was the rejected
// alternative: every object cost four misses in a row.)

// A visit waiting on the mark stack: the object pointer with two flag bits
// (records are at least 8-byte aligned).
constexpr uintptr_t kForced = 1;      // entered whatever its generation
constexpr uintptr_t kRemembered = 2;  // from the remembered set: counts toward its age
constexpr uintptr_t kVisitFlags = kForced | kRemembered;
static_assert(alignof(QBObjectBase) >= 4, "visit flags live in the low pointer bits");

// The mark stack: visits waiting, the last pushed taken first. The vector
// is the storage (its size is the capacity) and depth counts the visits, so
// that a run of the pipeline can hold the three in locals.
struct MarkStack {
  std::vector<uintptr_t> items;
  size_t depth = 0;
};
MarkStack s_markStack;

[[gnu::noinline]] void growMarkStack(size_t needed) {
  s_markStack.items.resize(std::max<size_t>({needed, 2 * s_markStack.items.size(), 256}));
}

inline void pushVisit(QBObjectBase* object, uintptr_t flags) {
  if (object == nullptr) return;
  MarkStack& stack = s_markStack;
  if (stack.depth == stack.items.size()) [[unlikely]] growMarkStack(stack.depth + 1);
  stack.items[stack.depth++] = reinterpret_cast<uintptr_t>(object) | flags;
}

// The largest age (pass - creation pass) of a remembered object of the
// generation collected, raised as the remembered set's visits arrive.
int32_t s_rememberedAge = 0;

// In a collection that compacts (generation 2 or 3), the generation of
// every object entered, by table index, a byte each (kGenerationUnknown
// when it is not 0..3), beside the bitmap: where the collection's own bitmap
// has an object's bit, its entry was written in this pass. Compaction reads
// it instead of the record, which it then touches only to promote or move
// the object. A byte, not four bits, so that marking writes it with one
// store instead of a read, mask and write of a shared word.
constexpr uint8_t kGenerationUnknown = 15;
std::vector<uint32_t> s_bitmap;
std::vector<uint8_t> s_generationAt;
bool s_noteGenerations = false;

// What entering an object reads and counts: the pass, its limits, the
// bitmap and the generation notes. A run of the pipeline holds it in
// locals (see MarkPipeline) and writes the count back at its end.
struct MarkState {
  uint32_t pass;
  int32_t collecting;
  bool keepFinalized;
  uint32_t* bitmap;  // may be null: nothing is noted then
  int32_t bitCount;
  uint8_t* notes;    // the generation notes when this pass writes them, else null
  size_t noteCount;
  int32_t marked;    // s_marked, written back by the state's owner
};

MarkState markState(uint32_t* bitmap, int32_t bitCount) {
  // Only the collection's own bitmap has notes beside it.
  const bool noting = s_noteGenerations && bitmap != nullptr && bitmap == s_bitmap.data();
  return MarkState{s_pass,   s_collecting, s_keepFinalized,
                   bitmap,   bitCount,     noting ? s_generationAt.data() : nullptr,
                   noting ? s_generationAt.size() : 0, s_marked};
}

// Marks the object; false when it is not entered (older than the generation
// collected, or marked already).
[[gnu::always_inline]] inline bool enterWith(MarkState& st, QBObjectBase* object, bool forced) {
  if (object == nullptr) return false;
  if (!forced && object->m_generation > st.collecting) return false;
  if (object->m_markPass >= st.pass) return false;
  object->m_markPass = st.pass;
  ++st.marked;
  if (!st.keepFinalized) object->m_flags &= ~OBJECT_FLAG_FINALIZED;
  const int32_t i = object->m_tableIndex;
  if (st.bitmap == nullptr || i < 0 || i >= st.bitCount) return true;
  st.bitmap[i >> 5] |= 1u << (i & 31);
  if (st.notes != nullptr && size_t(i) < st.noteCount) {
    const int8_t g = object->m_generation;
    st.notes[size_t(i)] = g >= 0 && g < kGenerations ? uint8_t(g) : kGenerationUnknown;
  }
  return true;
}

// The bitmap and the generation notes of this pass, read through pointers
// held in locals: a loop that stores into records and index bytes (which
// may alias anything) would otherwise load the vectors' fields again for
// every entry.
struct EnteredGenerations {
  const uint32_t* bitmap = s_bitmap.data();
  size_t words = s_noteGenerations ? s_bitmap.size() : 0;
  const uint8_t* notes = s_generationAt.data();

  // The generation of the object at table index i when this pass entered
  // it, else -1.
  int32_t at(int32_t i) const {
    const size_t w = size_t(i) >> 5;
    if (i < 0 || w >= words || (bitmap[w] & (1u << (i & 31))) == 0) return -1;
    const uint8_t g = notes[size_t(i)];
    return g == kGenerationUnknown ? -1 : int32_t(g);
  }
};

// enterWith outside a run of the pipeline.
bool enter(QBObjectBase* object, bool forced, uint32_t* bitmap, int32_t bitCount) {
  MarkState st = markState(bitmap, bitCount);
  const bool entered = enterWith(st, object, forced);
  s_marked = st.marked;
  return entered;
}

// The record fields the collector reads: generation, mark pass, flags and
// table index, the links and the property map. They share one cache line
// (see QBObjectBase), from m_slots to m_objectKind; fetching its two ends
// keeps them fetched should a field move out of it.
inline void prefetchRecord(const QBObjectBase* o) {
  __builtin_prefetch(&o->m_slots);
  __builtin_prefetch(&o->m_objectKind);
}

// How many entries ahead the table walks (compaction, sweep) fetch the
// records they read: the table is read in order, the records it points to
// lie scattered, and a walk does little else per record than wait for it.
constexpr int32_t kPrefetchAhead = 32;
// Compaction writes nearly every record it fetches (a moved record's table
// index, a promoted one's generation) and does less work per entry than
// the sweep, so its fetches run further ahead to keep more misses in flight
// (at 32 it waited on them: compaction in a generation-2 step of a heap of
// 200,000 records took 4-15% longer).
constexpr int32_t kCompactAhead = 3 * kPrefetchAhead;

// Arrays are walked once per pass; their objects are pushed as unforced
// visits. Arrays nest (an array of arrays): walked through a stack of their
// own, so no recursion.
// Visits pushed in one batch (a remembered set, a runner array) are put in
// address order before they are taken: neighbouring records then share
// cache lines and memory pages, and the hardware fetches ahead along them.
// A record's slot array is not sorted: it changes between collections, so
// its order would be paid for at each visit, and on a 100,000-element Array
// of records scattered over the heap the sort (about 1 ms) cost more than
// the marking gained from it (the pipeline below overlaps the misses, and
// the page-table entries of such a heap stay cached). A remembered set is
// sorted once for as long as it stays the same (pushRememberedVisits).
// Three radix passes of 11 bits over bits 6..38 of the address (the cache
// line and up): the order within a line does not matter, and addresses that
// differ only above bit 38 (separate heap regions) form interleaved rising runs.
constexpr size_t kSortedBatch = 1024;
std::vector<uintptr_t> s_sortScratch;

void sortByAddress(uintptr_t* visits, size_t n) {
  if (n < kSortedBatch) return;
  s_sortScratch.resize(n);
  uintptr_t* from = visits;
  uintptr_t* to = s_sortScratch.data();
  for (int shift = 6; shift < 39; shift += 11) {
    uint32_t counts[2048] = {};
    for (size_t i = 0; i < n; ++i) ++counts[(from[i] >> shift) & 2047];
    uint32_t at = 0;
    for (uint32_t& c : counts) {
      const uint32_t k = c;
      c = at;
      at += k;
    }
    for (size_t i = 0; i < n; ++i) to[counts[(from[i] >> shift) & 2047]++] = from[i];
    std::swap(from, to);
  }
  // Three passes: the result is in the scratch buffer.
  std::memcpy(visits, from, n * sizeof(uintptr_t));
}

[[gnu::noinline]] void markArray(RefArray* array) {
  const size_t before = s_markStack.depth;
  std::vector<RefArray*> pending{array};
  while (!pending.empty()) {
    RefArray* a = pending.back();
    pending.pop_back();
    if (a->m_markPass == s_pass) continue;
    a->m_markPass = s_pass;
    for (int32_t r = 0; r < a->m_rowCount; ++r) {
      const RefArrayRow& row = a->m_rows[r];
      for (int32_t c = 0; c < row.length; ++c) {
        const RValue* e = &row.elements[c];
        const uint32_t kind = RValue_Kind(e);
        if (kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) {
          pushVisit(e->pObj, 0);
        } else if (kind == VALUE_ARRAY && e->pRefArray != nullptr && e->pRefArray->m_markPass != s_pass) {
          pending.push_back(e->pRefArray);
        }
      }
    }
  }
  sortByAddress(s_markStack.items.data() + before, s_markStack.depth - before);
}

inline bool isReferenceKind(uint32_t kind) {
  return kind == VALUE_OBJECT || kind == VALUE_ACCESSOR || kind == VALUE_ARRAY;
}

// One value held by an entered object: objects become unforced visits,
// arrays are walked.
inline void markValue(const RValue* v) {
  const uint32_t kind = RValue_Kind(v);
  if (kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) {
    pushVisit(v->pObj, 0);
  } else if (kind == VALUE_ARRAY && v->pRefArray != nullptr) {
    markArray(v->pRefArray);
  }
}

// A fixed ring of N (a power of two) items, oldest first.
template <typename T, uint32_t N>
struct Ring {
  static_assert((N & (N - 1)) == 0, "ring size must be a power of two");
  T items[N];
  uint32_t head = 0, tail = 0;
  bool full() const { return tail - head == N; }
  bool empty() const { return tail == head; }
  void push(T v) { items[tail++ & (N - 1)] = v; }
  T pop() { return items[head++ & (N - 1)]; }
};

// Items in flight per stage: enough to cover a miss under load (a few
// hundred ns) with the work of the other stages, few enough that the
// prefetches fit the core's outstanding-miss buffers.
constexpr uint32_t kStageDepth = 8;
// The record stage holds four times as many: a record whose values need no
// scan leaves the pipeline there, so on a heap of such records the record
// fetches alone have to cover the latency. Since such a record costs only a
// push and a pop (see MarkPipeline::Run), 32 in flight paid where 16 did not
// cover a loaded machine's latency (generation-2 marking of gc_churn about
// 5% shorter); 64 gained nothing more.
constexpr uint32_t kRecordStageDepth = 4 * kStageDepth;

// The map's slots in use, up to the last one: the slots past it are not read.
template <typename Each>
inline void eachPropertyValue(const ObjectPropertyMap* map, Each each) {
  int32_t left = map->Count();
  for (uint32_t i = 0; left > 0 && i < map->Capacity(); ++i) {
    const auto& entry = map->SlotAt(int(i));
    if (entry.hash == 0) continue;
    --left;
    each(entry.value);
  }
}

#if defined(__SANITIZE_ADDRESS__)
// The test build checks every skipped scan: a store path that put a
// reference into a record without clearing its bit is reported at once,
// before the object it holds could be freed.
[[gnu::noinline]] void checkHoldsNoReferences(const QBObjectBase* o) {
  bool held = false;
  if (const ObjectPropertyMap* map = o->m_properties) {
    eachPropertyValue(map, [&held](const RValue* v) { held |= isReferenceKind(RValue_Kind(v)); });
  }
  for (int32_t i = 0; o->m_slots != nullptr && i < o->m_slotCount; ++i) held |= isReferenceKind(RValue_Kind(&o->m_slots[i]));
  if (held) {
    std::fprintf(stderr, "collector: record %d holds a reference stored past its store hooks\n", o->m_tableIndex);
    std::abort();
  }
}
#endif

// One run of the pipeline is a local of drain: its rings, the mark stack's
// storage, depth and capacity, the pass state (MarkState), the remembered
// age and the last prototype stay in registers and on drain's own stack
// frame. As globals they had to be loaded again after every store into a
// record or a bitmap word (such stores may alias any global). Every member
// function is inlined into Run, so the run's address never leaves drain;
// the globals are written back before anything out of line that reads them
// (a runner array's walk, the stack's growth) and at the end.
#define QB_MARK_INLINE [[gnu::always_inline]] inline
class MarkPipeline {
 public:
  MarkPipeline(uint32_t* bitmap, int32_t bitCount)
      : m_state(markState(bitmap, bitCount)), m_rememberedAge(s_rememberedAge) {
    loadStack();
  }

  // Visits everything on the mark stack and all it reaches, then returns
  // with the stack and every ring empty, s_marked and s_rememberedAge
  // updated.
  QB_MARK_INLINE void Run() {
    // Every ring has room at the top of the loop: a stage that fills one
    // moves that ring's oldest item on at once (cascade), so a visit whose
    // record needs no scan costs a push and a pop and no look at the later
    // stages.
    for (;;) {
      if (m_depth != 0) {
        const uintptr_t v = m_stack[--m_depth];
        prefetchRecord(reinterpret_cast<QBObjectBase*>(v & ~kVisitFlags));
        m_visits.push(v);
        if (m_visits.full()) visit(m_visits.pop());
      } else if (!m_scan.empty()) {
        // Nothing new to fetch: the furthest stage moves on, which may find more.
        scan(m_scan.pop());
      } else if (!m_nodes.empty()) {
        fetchNodes(m_nodes.pop());
      } else if (!m_slots.empty()) {
        fetchSlots(m_slots.pop());
      } else if (!m_visits.empty()) {
        visit(m_visits.pop());
      } else {
        break;
      }
    }
    saveStack();
    s_marked = m_state.marked;
    s_rememberedAge = m_rememberedAge;
  }

 private:
  QB_MARK_INLINE void loadStack() {
    m_stack = s_markStack.items.data();
    m_depth = s_markStack.depth;
    m_room = s_markStack.items.size();
  }
  QB_MARK_INLINE void saveStack() { s_markStack.depth = m_depth; }

  QB_MARK_INLINE void push(const void* object, uintptr_t flags) {
    if (object == nullptr) return;
    if (m_depth == m_room) [[unlikely]] {
      saveStack();
      growMarkStack(m_depth + 1);
      loadStack();
    }
    m_stack[m_depth++] = reinterpret_cast<uintptr_t>(object) | flags;
  }

  // markValue within the run: objects become unforced visits, arrays are
  // walked (out of line, on the global stack). Returns isReferenceKind of
  // the value's kind.
  QB_MARK_INLINE bool value(const RValue* v) {
    const uint32_t kind = RValue_Kind(v);
    if (kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) {
      push(v->pObj, 0);
      return true;
    }
    if (kind != VALUE_ARRAY) return false;
    if (v->pRefArray != nullptr) {
      saveStack();
      markArray(v->pRefArray);
      loadStack();
    }
    return true;
  }

  // Stage 1, the record: enters the object; then fetches its property map
  // and slot array.
  QB_MARK_INLINE void visit(uintptr_t v) {
    QBObjectBase* o = reinterpret_cast<QBObjectBase*>(v & ~kVisitFlags);
    if ((v & kRemembered) != 0 && o->m_generation == m_state.collecting) {
      const int32_t age = int32_t(m_state.pass - o->m_creationPass);
      if (age > m_rememberedAge) m_rememberedAge = age;
    }
    if (!enterWith(m_state, o, (v & kForced) != 0)) return;
    if (holdsNoReferences(o)) {
#if defined(__SANITIZE_ADDRESS__)
      checkHoldsNoReferences(o);
#endif
      pushPrototype(o);
      return;
    }
    if (o->m_properties != nullptr) __builtin_prefetch(o->m_properties);
    if (o->m_slots != nullptr) __builtin_prefetch(o->m_slots);
    m_slots.push(o);
    if (m_slots.full()) fetchSlots(m_slots.pop());
  }

  // Stage 2, the map: fetches its slots (the first four cache lines).
  QB_MARK_INLINE void fetchSlots(QBObjectBase* o) {
    if (const ObjectPropertyMap* map = o->m_properties; map != nullptr && map->Count() > 0) {
      const char* slots = reinterpret_cast<const char*>(&map->SlotAt(0));
      const size_t bytes = size_t(map->Capacity()) * sizeof(map->SlotAt(0));
      for (size_t at = 0; at < bytes && at < 256; at += 64) __builtin_prefetch(slots + at);
    }
    if (o->m_objectKind == OBJECT_KIND_FUNCTION) {
      const CScriptRef* fn = static_cast<const CScriptRef*>(o);
      __builtin_prefetch(&fn->m_scope);
      __builtin_prefetch(&fn->m_boundThis);
    }
    m_nodes.push(o);
    if (m_nodes.full()) fetchNodes(m_nodes.pop());
  }

  // Stage 3, the map's slots: fetches the value nodes (the first eight).
  QB_MARK_INLINE void fetchNodes(QBObjectBase* o) {
    if (const ObjectPropertyMap* map = o->m_properties) {
      int32_t fetched = 0;
      eachPropertyValue(map, [&fetched](const RValue* node) {
        if (fetched++ < 8) __builtin_prefetch(node);
      });
    }
    m_scan.push(o);
    if (m_scan.full()) scan(m_scan.pop());
  }

  // Stage 4, the values: every object the entered object holds becomes a
  // visit (function values, prototype, outer scope, properties, slots).
  QB_MARK_INLINE void scan(QBObjectBase* o) {
    if (o->m_objectKind == OBJECT_KIND_FUNCTION) {
      CScriptRef* fn = static_cast<CScriptRef*>(o);
      value(&fn->m_scope);
      value(&fn->m_boundThis);
    }
    pushPrototype(o);
    // A scope's outer scope (closures read their enclosing locals through it).
    push(o->m_secondLink, 0);
    bool held = false;
    if (const ObjectPropertyMap* map = o->m_properties) {
      eachPropertyValue(map, [this, &held](const RValue* v) { held |= value(v); });
    }
    if (const RValue* slots = o->m_slots) {
      const int32_t count = o->m_slotCount;
      for (int32_t i = 0; i < count; ++i) held |= value(&slots[i]);
    }
    if (!held && o->m_objectKind == OBJECT_KIND_PLAIN && o->m_secondLink == nullptr) {
      o->m_rememberedIn |= kHoldsNoReferences;
    }
  }

  // Objects made alike share a prototype: an unforced visit of an object
  // already visited unforced in this walk does nothing (it was entered
  // then, or it is too old, and neither changes while marking), so a run
  // of the same prototype costs one visit.
  QB_MARK_INLINE void pushPrototype(const QBObjectBase* o) {
    if (o->m_prototype != m_lastPrototype) {
      m_lastPrototype = o->m_prototype;
      push(o->m_prototype, 0);
    }
  }

  MarkState m_state;
  int32_t m_rememberedAge;
  const QBObjectBase* m_lastPrototype = nullptr;  // the last prototype pushed in this run
  uintptr_t* m_stack = nullptr;  // s_markStack's storage, m_room entries, m_depth in use
  size_t m_depth = 0;
  size_t m_room = 0;
  Ring<uintptr_t, kRecordStageDepth> m_visits;  // records fetched
  Ring<QBObjectBase*, kStageDepth> m_slots;  // entered, map header fetched
  Ring<QBObjectBase*, kStageDepth> m_nodes;  // map slots fetched
  Ring<QBObjectBase*, kStageDepth> m_scan;   // value nodes fetched
};
#undef QB_MARK_INLINE

[[gnu::noinline]] void drain(uint32_t* bitmap, int32_t bitCount) {
  MarkPipeline run(bitmap, bitCount);
  run.Run();
}

// --- Roots -----------------------------------------------------------------

// Objects kept by the interpreter outside any object: the global object and
// the method records of the built-in functions.
void collectRoots(GCObjectList* roots) {
  const GCRootServices& r = g_GCRootServices;
  if (r.instances) r.instances(roots);
  if (r.dataStructures) r.dataStructures(roots);
  if (r.runtimeObjects) r.runtimeObjects(roots);
  if (g_pGlobal != nullptr) GCObjectList_Push(roots, g_pGlobal);
  Globals_CollectMethods(roots);
}

// Pushes the remembered set of generation g onto the (empty) mark stack as
// forced visits in address order. The list is made from the set, sorted
// and kept; while the set's version stays that of the list, the kept list
// is pushed instead: the same visits in the same order. Marking only reads
// the set: nothing is inserted while it is walked.
void pushRememberedVisits(int32_t g) {
  GCGeneration& gen = s_gen[g];
  std::vector<uintptr_t>& visits = gen.rememberedVisits;
  if (gen.visitsVersion != gen.rememberedVersion) {
    visits.clear();
    const size_t size = gen.rememberedCount > 0 ? s_rememberedAt.size() : 0;
    int32_t left = gen.rememberedCount;  // entries not reached yet
    for (size_t i = firstWalked(gen); i < size && left > 0; i += 8) {
      for (uint64_t m = entriesFrom(i, rememberedBit(g)); m != 0; m &= m - 1) {
        --left;
        if (QBObjectBase* o = ObjectSlotTable_Get(int32_t(i + lowestLane(m)))) {
          visits.push_back(reinterpret_cast<uintptr_t>(o) | kForced | kRemembered);
        }
      }
    }
    sortByAddress(visits.data(), visits.size());
    gen.visitsVersion = gen.rememberedVersion;
  }
  MarkStack& stack = s_markStack;
  if (stack.depth + visits.size() > stack.items.size()) growMarkStack(stack.depth + visits.size());
  std::copy(visits.begin(), visits.end(), stack.items.begin() + std::ptrdiff_t(stack.depth));
  stack.depth += visits.size();
}

void sizeBitmap() {
  const size_t words = size_t(ObjectSlotTable_Capacity() + 31) / 32;
  s_bitmap.assign(words, 0u);
  s_generationAt.resize(words * 32);
}

bool bitSet(int32_t i) {
  const size_t w = size_t(i) >> 5;
  return w >= s_bitmap.size() || (s_bitmap[w] & (1u << (i & 31))) != 0;
}

// Unmarked objects with a "dispose" still to run are kept through this
// collection with everything they reach: their "dispose" runs after the
// sweep and may read all of it.
void keepPendingDispose(int32_t lowest, int32_t highest, int32_t maxGeneration) {
  s_pendingDispose.clear();
  // Until the name "dispose" has a slot no object can hold one, and looking
  // the name up without adding it keeps it that way: the search through
  // every unmarked object's prototype chain is skipped then.
  const auto findSlot = g_VariableBinding.findSlot;
  if (findSlot != nullptr && findSlot(nullptr, "dispose") < 0) return;
  for (int32_t i = lowest; i <= highest; ++i) {
    if (bitSet(i)) continue;
    QBObjectBase* o = ObjectSlotTable_Get(i);
    if (o == nullptr || o->m_generation > maxGeneration || o->m_objectKind == kInstanceKind) continue;
    if (o->m_markPass >= s_pass) continue;  // made in this pass: not swept
    RValue dispose;
    ObjectBase_FindDispose(o, &dispose);
    if (RValue_Kind(&dispose) != VALUE_UNSET) s_pendingDispose.push_back(o);
    RValue_Free(&dispose);
  }
  s_keepFinalized = true;
  for (QBObjectBase* o : s_pendingDispose) pushVisit(o, kForced);
  drain(s_bitmap.data(), int32_t(s_bitmap.size() * 32));
  s_keepFinalized = false;
}

void runPendingDispose() {
  std::vector<QBObjectBase*> pending;
  pending.swap(s_pendingDispose);
  for (QBObjectBase* o : pending) {
    RValue dispose;
    ObjectBase_FindDispose(o, &dispose);
    if (RValue_Kind(&dispose) != VALUE_UNSET && g_ObjectRuntime.tryCall != nullptr) {
      o->m_flags |= OBJECT_FLAG_FINALIZED;
      g_ObjectRuntime.tryCall(o, nullptr, &dispose, 0, nullptr);
    }
    RValue_Free(&dispose);
  }
}

// --- The worker --------------------------------------------------------------

void releaseOnWorker(void* item, void* context) {
  WorkerLists* lists = static_cast<WorkerLists*>(context);
  QBObjectBase* o = static_cast<QBObjectBase*>(item);
  ObjectBase_ReleaseSlots(o, &lists->nodeHead, &lists->nodeTail, &lists->nodeCount);
  o->m_secondLink = nullptr;
  o->m_recycledNext = lists->objectHead;
  if (lists->objectHead == nullptr) lists->objectTail = o;
  lists->objectHead = o;
}

void spliceWorkerLists() {
  WorkerLists& w = s_workerLists;
  ObjectBase_RecycleObjects(w.objectHead, w.objectTail);
  ObjectBase_RecycleNodes(w.nodeHead, w.nodeTail, w.nodeCount);
  w = WorkerLists{};
}

void waitAndSplice() {
  if (s_worker != nullptr) s_worker->WaitIdle();
  spliceWorkerLists();
}

// --- Sweep and compaction -------------------------------------------------------

// An unmarked entry the sweep will reach: its record.
void prefetchSweepCandidate(int32_t i) {
  if (bitSet(i)) return;
  const QBObjectBase* o = ObjectSlotTable_Get(i);
  if (o == nullptr) return;
  __builtin_prefetch(&o->m_generation);
  __builtin_prefetch(&o->m_tableIndex);
  // Unregistering a swept record also clears its class name, which lies in
  // the record's other cache line.
  __builtin_prefetch(&o->m_className, 1);
}

// Frees or hands over every unmarked object of generation <= maxGeneration in
// [lowest, highest]; returns how many.
int32_t sweep(int32_t lowest, int32_t highest, int32_t maxGeneration, bool toWorker, int32_t usedAtStart) {
  int32_t freed = 0;
  int32_t live = 0;
  // Every "dispose" still due was found before the sweep (keepPendingDispose):
  // freeing must not look again, since the prototype chain it would walk may
  // be swept already.
  const bool finalizers = g_ObjectFinalizersEnabled;
  g_ObjectFinalizersEnabled = false;
  std::vector<void*>* batch = toWorker && s_worker != nullptr ? &s_worker->Batch() : nullptr;
  if (batch != nullptr) batch->clear();
  int32_t ahead = lowest;
  for (int32_t i = lowest; i <= highest && live + freed < usedAtStart; ++i) {
    if ((i & 31) == 0 && size_t(i >> 5) < s_bitmap.size() && s_bitmap[size_t(i >> 5)] == 0xFFFFFFFFu &&
        i + 31 <= highest) {
      live += 32;
      i += 31;
      continue;
    }
    // The fetch cursor runs kPrefetchAhead entries ahead, over whole live
    // words as the walk does.
    for (; ahead <= highest && ahead < i + kPrefetchAhead; ++ahead) {
      if ((ahead & 31) == 0 && size_t(ahead >> 5) < s_bitmap.size() && s_bitmap[size_t(ahead >> 5)] == 0xFFFFFFFFu) {
        ahead += 31;
      } else {
        prefetchSweepCandidate(ahead);
      }
    }
    QBObjectBase* o = ObjectSlotTable_Get(i);
    if (o == nullptr) continue;
    if (bitSet(i) || o->m_generation > maxGeneration || o->m_objectKind == kInstanceKind ||
        o->m_markPass >= s_pass) {
      ++live;
      continue;
    }
    if (o->m_tableIndex != i && g_OutputConsole != nullptr) {
      g_OutputConsole->Output("Entry in wrong slot - entry = %d, actual = %d\n", i, o->m_tableIndex);
    }
    // Leaving the table takes the object out of the remembered sets of its
    // generation and the younger ones (GC_ForgetObject).
    if (batch == nullptr || o->m_objectKind == OBJECT_KIND_FUNCTION) {
      ObjectBase_Free(o);
    } else {
      ObjectBase_Unregister(o);
      batch->push_back(o);
    }
    ++freed;
  }
  g_ObjectFinalizersEnabled = finalizers;
  return freed;
}

void widen(int32_t generation, int32_t index) {
  if (generation < 0 || generation >= kGenerations) return;
  GCGeneration& g = s_gen[generation];
  if (index < g.lowestIndex) g.lowestIndex = index;
  if (index > g.highestIndex) g.highestIndex = index;
}

// Promotes the objects below generation - 1 and packs the table from its
// start, each generation's range following its objects. A record is read
// only when this pass did not enter it, and written only when it is promoted
// or moves: the objects before the first free slot that stay in their
// generation are passed over from the table and the generations noted while
// marking. A moving record takes its set bits along. The loop works on the
// table, the index bytes and the ranges through locals (see
// EnteredGenerations), and makes the moves as ObjectSlotTable_Move would:
// every slot in [write, read) is empty, and the search hint drops to the
// first slot vacated.
//
// The walk has two parts. Up to the first free slot nothing moves, and the
// notes spare the reads. From there every record moves, so each is fetched
// for its write anyway and its own generation is read (the notes hold the
// same value: nothing changes a generation between marking and here).
// Indexes are written in rising order, so a generation's lowest index is
// its first object's and its highest its last's.
void compact(int32_t generation) {
  const EnteredGenerations entered;
  QBObjectTable& table = g_ObjectTable;
  QBObjectBase** const items = table.items;
  const int32_t capacity = table.capacity;
  uint8_t* const bits = s_rememberedAt.data();
  const int32_t bitsSize = int32_t(std::min<size_t>(s_rememberedAt.size(), size_t(capacity)));
  int32_t lowest[kGenerations], highest[kGenerations];
  std::fill(lowest, lowest + kGenerations, INT_MAX);
  std::fill(highest, highest + kGenerations, -1);
  const auto note = [&lowest, &highest](int32_t g, int32_t at) {
    if (g >= 0 && g < kGenerations) {
      if (lowest[g] == INT_MAX) lowest[g] = at;
      highest[g] = at;
    }
  };
  int32_t read = 0;
  // Up to the first free slot: records are read and written only to be
  // promoted, and fetched ahead only then.
  for (; read < capacity; ++read) {
    if (const int32_t next = read + kCompactAhead; next < capacity) {
      if (const QBObjectBase* ahead = items[next]) {
        const int32_t known = entered.at(next);
        if (known < 0 || known < generation - 1) {
          __builtin_prefetch(&ahead->m_generation, 1);
          __builtin_prefetch(&ahead->m_tableIndex, 1);
        }
      }
    }
    QBObjectBase* o = items[read];
    if (o == nullptr) break;
    int32_t g = entered.at(read);
    if (g < 0) g = o->m_generation;
    if (g < generation - 1) o->m_generation = int8_t(++g);
    note(g, read);
  }
  // From the first free slot on, every record moves down to `write`.
  int32_t write = read;
  int32_t firstVacated = -1;
  for (; read < capacity; ++read) {
    if (const int32_t next = read + kCompactAhead; next < capacity) {
      if (const QBObjectBase* ahead = items[next]) {
        __builtin_prefetch(&ahead->m_generation, 1);
        __builtin_prefetch(&ahead->m_tableIndex, 1);
      }
    }
    QBObjectBase* o = items[read];
    if (o == nullptr) continue;
    int32_t g = o->m_generation;
    if (g < generation - 1) o->m_generation = int8_t(++g);
    items[write] = o;
    items[read] = nullptr;
    o->m_tableIndex = write;
    if (firstVacated < 0) firstVacated = read;
    if (read < bitsSize) {
      bits[write] = bits[read];
      bits[read] = 0;
    }
    note(g, write);
    ++write;
  }
  if (firstVacated >= 0 && firstVacated < table.hint) table.hint = firstVacated;
  for (int32_t g = 0; g < kGenerations; ++g) {
    s_gen[g].lowestIndex = lowest[g];
    s_gen[g].highestIndex = highest[g];
    // Entries moved down with their records.
    if (firstVacated >= 0 && s_gen[g].rememberedCount > 0) s_gen[g].rememberedLowest = 0;
  }
}

void recordStatistics(int32_t G, int32_t counter, int32_t age, int64_t startedUs) {
  GCGeneration& g = s_gen[G];
  if (g.lastCollection == -1) {
    g.baselineCount = s_marked;
    g.targetGeneration = G;
  } else if (counter > g.lastCollection + 1) {
    g.targetGeneration = G;
    for (int32_t k = G + 1; k < kGenerations; ++k) {
      if (s_gen[k].lastCollection <= g.lastCollection) continue;
      g.baselineCount = s_marked;
      g.freedRatioBaseline = s_marked == 0 ? kRatioAtStart : float(g.freedCount) / float(s_marked);
      g.baselineAge = g.rememberedAge;
      g.targetGeneration = k;
    }
  }
  g.rememberedAge = age;
  g.lastCollection = counter;
  g.lastCount = s_marked;
  g.durationUs = Timing_Now() - startedUs;
}

// Starts a collection: the pass, the worker's batch taken back, the mode.
void beginCollection() {
  ++s_pass;
  if (s_workerActive) waitAndSplice();
  s_workerActive = s_workerRequested;
}

}  // namespace

void GCObjectList_Push(GCObjectList* list, QBObjectBase* object) {
  if (list->count == list->capacity) {
    const int32_t grown = list->capacity == 0 ? 1 : list->capacity * 2;
    list->items = static_cast<QBObjectBase**>(
        QB_REALLOC(list->items, uint32_t(grown) * uint32_t(sizeof(QBObjectBase*))));
    list->capacity = grown;
  }
  list->items[list->count++] = object;
}

void GCObjectList_Free(GCObjectList* list) {
  MemFree(list->items);
  *list = GCObjectList{};
}

void GC_InstallObjectHooks() {
  g_ObjectRuntime.currentPass = GC_CurrentPass;
  g_ObjectRuntime.widenGeneration0 = GC_WidenGeneration0;
  g_ObjectRuntime.writeBarrier = GC_WriteBarrier;
  g_ObjectRuntime.setCurrentContainer = GC_SetCurrentContainer;
  g_ObjectCopyBarrier = GC_CopyBarrier;
  g_ArrayCopyBarrier = GC_ArrayCopyBarrier;
}

// Always s_containers' top, null when it is empty.
QBObjectBase* g_GCCurrentContainer = nullptr;

void GC_PushContainer(QBObjectBase* object) {
  mayHoldReferences(object);
  if (!g_ScriptObjectMode) return;
  s_containers.push_back(object);
  g_GCCurrentContainer = object;
}
void GC_PopContainer() {
  if (s_containers.empty()) return;
  s_containers.pop_back();
  g_GCCurrentContainer = s_containers.empty() ? nullptr : s_containers.back();
}

QBObjectBase* GC_SetCurrentContainer(QBObjectBase* object) {
  mayHoldReferences(object);
  if (s_containers.empty()) {
    if (object != nullptr) GC_PushContainer(object);
    return nullptr;
  }
  QBObjectBase* const previous = s_containers.back();
  s_containers.back() = object;
  g_GCCurrentContainer = object;
  return previous;
}

void GC_RecordWritten(QBObjectBase* record) { mayHoldReferences(record); }

void GC_WriteBarrier(QBObjectBase* container, QBObjectBase* object) {
  mayHoldReferences(container);
  if (!g_ScriptObjectMode || container == nullptr || object == nullptr) return;
  const int32_t from = object->m_generation, to = container->m_generation;
  if (to <= from || from < 0 || to >= kGenerations) return;
  // Most stores find both already remembered: the calls are skipped then.
  if ((object->m_rememberedIn & rememberedBit(from)) == 0) rememberIn(from, object);
  const uint8_t between = uint8_t(rememberedBit(to) - rememberedBit(from + 1));  // bits from + 1 .. to - 1
  if ((container->m_rememberedIn & between) == between) return;
  for (int32_t g = from + 1; g < to; ++g) rememberIn(g, container);
}

namespace {
[[gnu::noinline]] void rememberCopy(QBObjectBase* container, QBObjectBase* object) {
  GC_WriteBarrier(container, object);
}
}  // namespace

void GC_CopyBarrier(QBObjectBase* object) {
  // Most copies have no container or one not older than the object: they
  // return here, before the remembered-set code's register saves.
  QBObjectBase* container = GC_CurrentContainer();
  if (container == nullptr) return;
  mayHoldReferences(container);
  if (object == nullptr || container->m_generation <= object->m_generation) return;
  rememberCopy(container, object);
}

void GC_ArrayCopyBarrier(RefArray* array) {
  QBObjectBase* container = GC_CurrentContainer();
  mayHoldReferences(container);
  // Nothing is younger than generation 0.
  if (!g_ScriptObjectMode || container == nullptr || container->m_generation <= 0) return;
  std::vector<RefArray*> pending{array};
  for (size_t n = 0; !pending.empty() && n < 1u << 20; ++n) {
    RefArray* a = pending.back();
    pending.pop_back();
    for (int32_t r = 0; r < a->m_rowCount; ++r) {
      const RefArrayRow& row = a->m_rows[r];
      for (int32_t c = 0; c < row.length; ++c) {
        const RValue* e = &row.elements[c];
        const uint32_t kind = RValue_Kind(e);
        if ((kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && e->pObj != nullptr) {
          GC_WriteBarrier(container, e->pObj);
        } else if (kind == VALUE_ARRAY && e->pRefArray != nullptr && e->pRefArray != a) {
          pending.push_back(e->pRefArray);
        }
      }
    }
  }
}

void GC_ForgetObject(QBObjectBase* object) {
  if (object == nullptr || (object->m_rememberedIn & kRememberedBits) == 0) return;
  const int32_t own = object->m_generation < kGenerations ? object->m_generation : kGenerations - 1;
  for (int32_t g = 0; g <= own; ++g) removeFrom(g, object);
}

void GC_RemoveFromGeneration(int32_t generation, QBObjectBase* object) {
  if (generation >= 0 && generation < kGenerations) removeFrom(generation, object);
}

void GC_WidenGeneration0(int32_t tableIndex) { widen(0, tableIndex); }

uint32_t GC_CurrentPass() { return s_pass; }

void GC_MarkValue(const RValue* value, uint32_t* bitmap, int32_t bitCount) {
  markValue(value);
  drain(bitmap, bitCount);
}

void GC_MarkValueShallow(const RValue* value, uint32_t* bitmap, int32_t bitCount) {
  const uint32_t kind = RValue_Kind(value);
  if (kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) enter(value->pObj, false, bitmap, bitCount);
}

void GC_CollectValueObject(GCObjectList* list, const RValue* value) {
  const uint32_t kind = RValue_Kind(value);
  if ((kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && value->pObj != nullptr) GCObjectList_Push(list, value->pObj);
}

void GC_RegisterGlobalObject(QBObjectBase* global) {
  if (!g_ScriptObjectMode || global == nullptr) return;
  for (int32_t g = 0; g < kGenerations; ++g) s_gen[g].listGeneration = g;
  GC_ForgetObject(global);
  global->m_generation = 3;
  widen(3, global->m_tableIndex);
  rememberIn(3, global);
  GC_StartWorker();
}

void GC_StartWorker() {
  if (s_worker == nullptr) s_worker = new GCWorker();
  s_worker->Start(releaseOnWorker, &s_workerLists);
}

void GC_Collect(int32_t G, int32_t counter, bool withRoots) {
  if (!g_ScriptObjectMode || G < 0 || G >= kGenerations) return;
  beginCollection();
  const bool toWorker = s_workerActive && s_worker != nullptr && s_worker->Running();
  const int64_t startedUs = Timing_Now();
  const int32_t usedAtStart = ObjectSlotTable_Count();
  sizeBitmap();
  s_noteGenerations = G >= 2;
  uint32_t* bitmap = s_bitmap.data();
  const int32_t bitCount = int32_t(s_bitmap.size() * 32);
  GCGeneration& gen = s_gen[G];
  gen.roots.count = 0;
  if (withRoots) collectRoots(&gen.roots);

  s_marked = 0;
  s_collecting = G;
  s_rememberedAge = 0;
  pushRememberedVisits(G);
  for (int32_t i = 0; i < gen.roots.count; ++i) pushVisit(gen.roots.items[i], kForced);
  drain(bitmap, bitCount);
  const int32_t age = s_rememberedAge;

  int32_t lowest = INT_MAX, highest = -1;
  for (int32_t g = 0; g <= G; ++g) {
    if (s_gen[g].lowestIndex < lowest) lowest = s_gen[g].lowestIndex;
    if (s_gen[g].highestIndex > highest) highest = s_gen[g].highestIndex;
  }
  if (highest >= ObjectSlotTable_Capacity()) highest = ObjectSlotTable_Capacity() - 1;
  if (lowest < 0) lowest = 0;
  keepPendingDispose(lowest, highest, G);
  s_collecting = kNoLimit;
  gen.freedCount = sweep(lowest, highest, G, toWorker, usedAtStart);
  if (toWorker) s_worker->Post();

  for (int32_t k = G - 2; k >= 0; --k) handOnRemembered(k);
  if (G >= 2) compact(G);
  s_noteGenerations = false;
  recordStatistics(G, counter, age, startedUs);
  runPendingDispose();
}

void GC_Step() {
  if (!g_ScriptObjectMode) return;
  const int32_t G = s_scheduled;
  GC_Collect(G, s_counter, true);
  GCGeneration& g = s_gen[G];
  int32_t p = 0;
  if (g.baselineCount != 0 && g.lastCount > 200) {
    if (float(g.lastCount) / float(g.baselineCount) > 2.0f) {
      p = 1;
    } else if (g.lastCount > 0 && g.freedRatioBaseline > 0) {
      const float f = float(g.freedCount) / float(g.lastCount);
      if (f < 4.0f && f / g.freedRatioBaseline < 0.5f) p = 1;
      g.freedRatioBaseline *= 1.1f;
    }
    if (p == 0 && G == 1 && s_gen[0].durationUs > 0 &&
        double(s_gen[1].durationUs) / double(s_gen[0].durationUs) > 2.0) {
      p = 1;
    }
    if (p < 2 && G < 2) {
      if (g.rememberedAge > 30) {
        p = 1;
      } else if (g.targetGeneration > G && g.rememberedAge >= g.baselineAge) {
        p = g.targetGeneration - G + 1;
      }
      if (p > 2) p = 2;
    }
  }
  if (p > 0 && G + p <= 3) {
    s_scheduled = G + p;
  } else {
    if (G + p > 3) s_gen[3].baselineCount = s_gen[3].lastCount;
    s_scheduled = 0;
  }
  ++s_counter;
}

bool GC_CollectAll(QBObjectBase* object) {
  if (!g_ScriptObjectMode) return false;
  beginCollection();
  sizeBitmap();
  uint32_t* bitmap = s_bitmap.data();
  const int32_t bitCount = int32_t(s_bitmap.size() * 32);
  s_fullRoots.count = 0;
  collectRoots(&s_fullRoots);
  s_marked = 0;
  s_collecting = kNoLimit;
  for (int32_t i = 0; i < s_fullRoots.count; ++i) pushVisit(s_fullRoots.items[i], kForced);
  drain(bitmap, bitCount);
  if (object != nullptr) return object->m_markPass != s_pass;
  const int32_t highest = ObjectSlotTable_Capacity() - 1;
  keepPendingDispose(0, highest, kNoLimit);
  sweep(0, highest, kNoLimit, false, ObjectSlotTable_Count());
  runPendingDispose();
  return false;
}

void GC_FreeAll() {
  waitAndSplice();
  const bool finalizers = g_ObjectFinalizersEnabled;
  g_ObjectFinalizersEnabled = false;
  for (bool freedOne = true; freedOne;) {
    freedOne = false;
    for (int32_t i = 0; i < ObjectSlotTable_Capacity(); ++i) {
      QBObjectBase* o = ObjectSlotTable_Get(i);
      if (o == nullptr || o->m_objectKind == kInstanceKind) continue;
      if (o == g_pGlobal) {
        Globals_FreeObject();
      } else {
        ObjectBase_Free(o);
      }
      freedOne = true;
    }
  }
  Globals_ForgetMethods();
  if (g_GCRootServices.forgetRuntimeObjects) g_GCRootServices.forgetRuntimeObjects();
  s_pendingDispose.clear();
  s_containers.clear();
  g_GCCurrentContainer = nullptr;
  clearRememberedBits();
  emptyRememberedSets();
  ObjectBase_FreeRecycled();
  g_ObjectFinalizersEnabled = finalizers;
}

void GC_Reset() {
  waitAndSplice();
  s_scheduled = 0;
  s_counter = 0;
  clearRememberedBits();
  s_rememberedAt.clear();
  s_rememberedAt.shrink_to_fit();
  for (int32_t i = 0; i < kGenerations; ++i) {
    GCGeneration& g = s_gen[i];
    GCObjectList_Free(&g.roots);
    g = GCGeneration{};
    g.listGeneration = i;
  }
  GCObjectList_Free(&s_fullRoots);
  s_bitmap.clear();
  s_bitmap.shrink_to_fit();
  s_generationAt.clear();
  s_generationAt.shrink_to_fit();
  s_markStack = MarkStack{};
  s_sortScratch.clear();
  s_sortScratch.shrink_to_fit();
}

void GC_SetWorkerRequested(bool on) { s_workerRequested = on; }

GCGenerationInfo GC_GenerationInfo(int32_t generation) {
  GCGenerationInfo info{};
  if (generation < 0 || generation >= kGenerations) return info;
  const GCGeneration& g = s_gen[generation];
  info.lowestIndex = g.lowestIndex;
  info.highestIndex = g.highestIndex;
  info.lastCollection = g.lastCollection;
  info.baselineCount = g.baselineCount;
  info.lastCount = g.lastCount;
  info.freedCount = g.freedCount;
  info.rememberedCount = g.rememberedCount;
  info.rememberedAge = g.rememberedAge;
  info.targetGeneration = g.targetGeneration;
  info.freedRatioBaseline = g.freedRatioBaseline;
  return info;
}

bool GC_IsRemembered(int32_t generation, const QBObjectBase* object) {
  if (generation < 0 || generation >= kGenerations || object == nullptr) return false;
  const int32_t i = object->m_tableIndex;
  const uint8_t* at = rememberedAt(i);
  return at != nullptr && (*at & rememberedBit(generation)) != 0 && ObjectSlotTable_Get(i) == object;
}

bool GC_HoldsNoReferences(const QBObjectBase* object) { return object != nullptr && holdsNoReferences(object); }

int32_t GC_ScheduledGeneration() { return s_scheduled; }

void GC_WaitForWorker() { waitAndSplice(); }

void GC_StopWorker() {
  if (s_worker == nullptr) return;
  waitAndSplice();
  s_worker->Stop();
}
