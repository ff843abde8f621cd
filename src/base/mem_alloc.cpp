#include "base/mem_alloc.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/bucket.h"
#include "base/console.h"
#include "base/mem_pages.h"
#include "base/message_box.h"
#include "base/reentrant_lock.h"

namespace {

// Header in front of every tracked block: four 32-bit words.
struct TrackedHeader {
  uint32_t size;
  uint32_t check1;
  uint32_t check2;
  uint32_t zero;  // 0, or kMappedMark for a block in a mapping of its own
};
static_assert(sizeof(TrackedHeader) == 16);
constexpr uint32_t kCheck1 = 0xDEADC0DE;
constexpr uint32_t kCheck2 = 0xBAADB00B;

// A C-library block that MemRealloc grows to kMappedBytes or more moves into
// a mapping of its own (header first), and grows from then on by having the
// kernel extend or move the mapping: no byte is copied again, and the grown
// part is made present in one call rather than a fault a page. The C
// library would copy the block at every growth that it cannot do in place,
// which for a block in its heap (where large blocks go once the library has
// raised its mapping threshold) is every one: each growth of a large table
// copied all of it into fresh pages. Off with the pools (the sanitizer
// build) unless a test sets it, so that the sanitizer sees every block.
constexpr uint32_t kMappedMark = 0x4D415050;
constexpr uint32_t kMappedBytes = 1u << 20;
#if QB_POOLS_DEFAULT
std::atomic<bool> s_mappedGrowth{true};
#else
std::atomic<bool> s_mappedGrowth{false};
#endif

// The reserved range (mem_pages.h): [s_rangeFirst, s_rangeEnd) once
// reserved, cut up to s_rangeLimit bytes from its start; s_rangeUsed bytes
// are cut. Freed blocks wait on s_rangeFree, each headed by a RangeFree,
// under s_rangeFreeLock (the supply threads take without the allocator's
// lock).
#if QB_POOLS_DEFAULT
std::atomic<bool> s_rangeEnabled{true};
#else
std::atomic<bool> s_rangeEnabled{false};
#endif
constexpr size_t kReservedRangeBytes = size_t(4) << 30;
std::atomic<uintptr_t> s_rangeFirst{0};
std::atomic<uintptr_t> s_rangeEnd{0};
std::atomic<size_t> s_rangeUsed{0};
std::atomic<size_t> s_rangeLimit{kReservedRangeBytes};
struct RangeFree {
  RangeFree* next;
  size_t bytes;  // the mapping bytes of the block it held
};
RangeFree* s_rangeFree = nullptr;
std::mutex s_rangeFreeLock;

size_t systemPageBytes() {
  static const size_t bytes = size_t(sysconf(_SC_PAGESIZE));
  return bytes;
}

// The bytes of the mapping that holds a block of `size` and its header.
size_t mappingBytes(uint32_t size) {
  const size_t page = systemPageBytes();
  return (size_t{size} + sizeof(TrackedHeader) + page - 1) & ~(page - 1);
}

// Reserves the range on first use, once; false when the kernel refused it.
bool rangeReserved() {
  static const bool reserved = [] {
    void* range = mmap(nullptr, kReservedRangeBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) return false;
    s_rangeEnd.store(reinterpret_cast<uintptr_t>(range) + kReservedRangeBytes, std::memory_order_relaxed);
    s_rangeFirst.store(reinterpret_cast<uintptr_t>(range), std::memory_order_release);
    return true;
  }();
  return reserved;
}

bool inRange(const void* pointer) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
  const uintptr_t first = s_rangeFirst.load(std::memory_order_acquire);
  return first != 0 && address >= first && address < s_rangeEnd.load(std::memory_order_relaxed);
}

// A freed block of `bytes` mapping bytes, or null when none waits.
void* takeFreedRange(size_t bytes) {
  std::lock_guard<std::mutex> hold(s_rangeFreeLock);
  for (RangeFree** link = &s_rangeFree; *link != nullptr; link = &(*link)->next) {
    RangeFree* entry = *link;
    if (entry->bytes != bytes) continue;
    *link = entry->next;
    return entry;
  }
  return nullptr;
}

// Cuts `bytes` more from the range, or null when that would pass its limit.
void* cutRange(size_t bytes) {
  const size_t limit = s_rangeLimit.load(std::memory_order_relaxed);
  size_t used = s_rangeUsed.load(std::memory_order_relaxed);
  do {
    if (bytes > limit || used > limit - bytes) return nullptr;
  } while (!s_rangeUsed.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return reinterpret_cast<void*>(s_rangeFirst.load(std::memory_order_acquire) + used);
}

// Gives a freed block's mapping (header first) back to the range: its
// system pages go back to the kernel, and it waits for the next block of
// its size.
void releaseRange(void* mapping, size_t bytes) {
  madvise(mapping, bytes, MADV_DONTNEED);
  auto* entry = static_cast<RangeFree*>(mapping);
  std::lock_guard<std::mutex> hold(s_rangeFreeLock);
  *entry = RangeFree{s_rangeFree, bytes};
  s_rangeFree = entry;
}

// The allocator's lock ("MemoryManagerMutex"): every block made or freed
// takes it.
using AllocatorLock = ReentrantLock;

constinit AllocatorLock s_lock;
AllocatorLock& allocatorLock() { return s_lock; }

MemTotals s_totals = {};

// The set of live tracked blocks. Only a pointer in this set is ever treated
// as having a header, so no pointer from elsewhere (a static, the game data
// image, another allocator) has the bytes in front of it read. Open addressing
// with linear probing, in C-library memory. Entries are stored XORed with a
// mask so that leak checkers scanning this table do not see every block as
// still referenced.
constexpr uintptr_t kEntryMask = 0x5A5A5A5A5A5A5A5Aull;
uintptr_t* s_setSlots = nullptr;
size_t s_setCapacity = 0;  // a power of two, or 0
size_t s_setCount = 0;

size_t slotOf(uintptr_t key, size_t capacity) {
  uint64_t h = (static_cast<uint64_t>(key) >> 4) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 20) & (capacity - 1);
}

void setGrow() {
  size_t capacity = s_setCapacity == 0 ? 1024 : s_setCapacity * 2;
  auto* slots = static_cast<uintptr_t*>(std::calloc(capacity, sizeof(uintptr_t)));
  if (slots == nullptr) OutOfMemoryHandler(capacity * sizeof(uintptr_t));
  for (size_t i = 0; i < s_setCapacity; ++i) {
    if (s_setSlots[i] == 0) continue;
    size_t at = slotOf(s_setSlots[i] ^ kEntryMask, capacity);
    while (slots[at] != 0) at = (at + 1) & (capacity - 1);
    slots[at] = s_setSlots[i];
  }
  std::free(s_setSlots);
  s_setSlots = slots;
  s_setCapacity = capacity;
}

void setInsert(const void* block) {
  if ((s_setCount + 1) * 2 > s_setCapacity) setGrow();
  uintptr_t key = reinterpret_cast<uintptr_t>(block);
  size_t at = slotOf(key, s_setCapacity);
  while (s_setSlots[at] != 0) at = (at + 1) & (s_setCapacity - 1);
  s_setSlots[at] = key ^ kEntryMask;
  ++s_setCount;
}

// Index of the block's slot, or SIZE_MAX.
size_t setFind(const void* block) {
  if (s_setCount == 0) return SIZE_MAX;
  uintptr_t key = reinterpret_cast<uintptr_t>(block);
  for (size_t at = slotOf(key, s_setCapacity);; at = (at + 1) & (s_setCapacity - 1)) {
    if (s_setSlots[at] == 0) return SIZE_MAX;
    if ((s_setSlots[at] ^ kEntryMask) == key) return at;
  }
}

// Removes slot `at`, shifting later members of the probe run back so that
// lookups never stop early at the hole.
void setErase(size_t at) {
  size_t mask = s_setCapacity - 1;
  size_t hole = at;
  for (size_t next = (hole + 1) & mask; s_setSlots[next] != 0; next = (next + 1) & mask) {
    size_t home = slotOf(s_setSlots[next] ^ kEntryMask, s_setCapacity);
    // Move the entry into the hole unless its home lies cyclically in (hole, next].
    bool homeAfterHole = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
    if (!homeAfterHole) {
      s_setSlots[hole] = s_setSlots[next];
      hole = next;
    }
  }
  s_setSlots[hole] = 0;
  --s_setCount;
}

TrackedHeader* headerOf(void* block) { return static_cast<TrackedHeader*>(block) - 1; }

void addTotals(uint32_t size) {
  s_totals.bytes += size;
  s_totals.bytes2 += size;
  s_totals.bytes3 += size;
  s_totals.blocks += 1;
}

void subtractTotals(uint32_t size) {
  s_totals.bytes -= size;
  s_totals.bytes2 -= size;
  s_totals.bytes3 -= size;
  s_totals.blocks -= 1;
}

// The header, the tracked set and the totals of a tracked block whose
// memory (size + 16 bytes from the C library) is at raw.
void* track(void* raw, uint32_t size) {
  auto* header = static_cast<TrackedHeader*>(raw);
  *header = TrackedHeader{size, kCheck1, kCheck2, 0};
  void* block = header + 1;
  setInsert(block);
  addTotals(size);
  return block;
}

// Growable blocks (mem_pages.h): each in a reservation of its own, headed
// by a GrowableHead, then the block's header (its last word kGrowableMark),
// then the block. The reservation's bytes past a block's size have never
// been written (a block only grows, and only its owner writes in it), so
// they are still the kernel's zeros: growth in place zeroes nothing.
constexpr uint32_t kGrowableMark = 0x47524F57;
struct GrowableHead {
  size_t reservedBytes;  // the whole reservation, a whole number of system pages
  size_t limitBytes;     // the largest size the block grows to in place
};
static_assert(sizeof(GrowableHead) == 16);
#if QB_POOLS_DEFAULT
std::atomic<bool> s_growableEnabled{true};
#else
std::atomic<bool> s_growableEnabled{false};
#endif

GrowableHead* growableHeadOf(TrackedHeader* header) { return reinterpret_cast<GrowableHead*>(header) - 1; }

// MemRealloc of the growable block `block` from `current` to `newSize`
// bytes where it is, or false, changing nothing, past its limit. The totals
// move as a new block and the old one's release would move them. The
// caller holds the lock.
bool growInPlace(void* block, uint32_t current, uint32_t newSize) {
  TrackedHeader* header = headerOf(block);
  if (newSize > growableHeadOf(header)->limitBytes) return false;
  // The grown part is made present, as zeroing a copy would, but on a
  // supply thread while the supply runs (a table in bulk growth), ahead of
  // the writes that fill it from its start.
  Bucket_MakePresentSoon(static_cast<uint8_t*>(block) + current, newSize - current);
  header->size = newSize;
  subtractTotals(current);
  addTotals(newSize);
  return true;
}

void* trackedAlloc(uint32_t size, bool zero) {
  if (size >= 0xFFFFFFFFu - 16) return nullptr;  // size + 16 would not fit in 32 bits
  size_t bytes = size_t{size} + sizeof(TrackedHeader);
  void* raw = zero ? std::calloc(1, bytes) : std::malloc(bytes);
  if (raw == nullptr) OutOfMemoryHandler(bytes);
  return track(raw, size);
}

// Size of a block this allocator handed out, or false when it did not.
bool blockSize(void* block, uint32_t* size) {
  if (CBucketBase* pool = Bucket_FindPage(block)) {
    *size = pool->BlockSize();
    return true;
  }
  if (setFind(block) != SIZE_MAX) {
    *size = headerOf(block)->size;
    return true;
  }
  return false;
}

// MemAllocBlock and MemFree without taking the lock: the caller holds it.
void* allocLocked(uint32_t size, bool zero) {
  if (void* block = Bucket_Alloc(size, zero)) return block;
  return trackedAlloc(size, zero);
}

void freeLocked(void* block) {
  if (CBucketBase* pool = Bucket_FindPage(block)) {
    if (pool->Free(block)) return;
  }
  size_t at = setFind(block);
  if (at != SIZE_MAX) {
    TrackedHeader* header = headerOf(block);
    subtractTotals(header->size);
    setErase(at);
    if (header->zero == kGrowableMark) {
      GrowableHead* head = growableHeadOf(header);
      munmap(head, head->reservedBytes);
    } else if (header->zero == kMappedMark) {
      munmap(header, mappingBytes(header->size));
    } else if (inRange(header)) {
      releaseRange(header, mappingBytes(header->size));
    } else {
      std::free(header);
    }
    return;
  }
  std::free(block);
}

// MemRealloc of the tracked C-library block at tracked-set slot `at` from
// `current` to `newSize` bytes in a mapping of its own (see kMappedBytes):
// the same bytes, zeros past them (a fresh mapping's pages and the unused
// end of one are zero), the totals moved as a new block and the old one's
// release move them. The caller holds the lock.
void* growMapped(void* block, size_t at, uint32_t current, uint32_t newSize) {
  TrackedHeader* header = headerOf(block);
  const size_t bytes = mappingBytes(newSize);
  void* mapping;
  // The grown part is made present at once, as zeroing it did before.
  if (header->zero == kMappedMark) {
    mapping = mremap(header, mappingBytes(current), bytes, MREMAP_MAYMOVE);
    if (mapping == MAP_FAILED) OutOfMemoryHandler(bytes);
    MemMakePresent(static_cast<uint8_t*>(mapping) + sizeof(TrackedHeader) + current, newSize - current);
  } else {
    mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) OutOfMemoryHandler(bytes);
    MemMakePresent(mapping, bytes);  // the copy's pages too
    std::memcpy(static_cast<TrackedHeader*>(mapping) + 1, block, current);
    std::free(header);
  }
  setErase(at);
  subtractTotals(current);
  header = static_cast<TrackedHeader*>(mapping);
  *header = TrackedHeader{newSize, kCheck1, kCheck2, kMappedMark};
  void* grown = header + 1;
  setInsert(grown);
  addTotals(newSize);
  return grown;
}

}  // namespace

void* MemAllocBlock(uint32_t size, const char*, int, bool zero) {
  std::lock_guard<AllocatorLock> hold(allocatorLock());
  return allocLocked(size, zero);
}

void* MemAlloc(uint32_t size, const char* file, int line, bool zero) {
  if (size == 0) return nullptr;
  // A zeroed block is zeroed once, by the pool or calloc: a large block's
  // fresh pages are not touched until they are used.
  return MemAllocBlock(size, file, line, zero);
}

void MemFree(void* block) {
  if (block == nullptr) return;
  std::lock_guard<AllocatorLock> hold(allocatorLock());
  freeLocked(block);
}

void MemAllocTwo(uint32_t firstSize, bool firstZero, void** first, uint32_t secondSize, bool secondZero,
                 void** second) {
  std::lock_guard<AllocatorLock> hold(allocatorLock());
  *first = firstSize == 0 ? nullptr : allocLocked(firstSize, firstZero);
  *second = secondSize == 0 ? nullptr : allocLocked(secondSize, secondZero);
}

void MemFreeTwo(void* first, void* second) {
  if (first == nullptr && second == nullptr) return;
  std::lock_guard<AllocatorLock> hold(allocatorLock());
  if (first != nullptr) freeLocked(first);
  if (second != nullptr) freeLocked(second);
}

void* MemMakeUntracked(uint32_t size) {
  if (size >= 0xFFFFFFFFu - 16) return nullptr;
  if (void* reserved = MemMakeReserved(size)) return reserved;
  return std::malloc(size_t{size} + sizeof(TrackedHeader));
}

void* MemMakeReserved(uint32_t size) {
  if (size >= 0xFFFFFFFFu - 16 || !s_rangeEnabled.load(std::memory_order_relaxed) || !rangeReserved()) {
    return nullptr;
  }
  const size_t bytes = mappingBytes(size);
  if (void* freed = takeFreedRange(bytes)) return freed;
  return cutRange(bytes);
}

bool MemIsInReservedRange(const void* pointer) { return inRange(pointer); }

void* MemAllocGrowable(uint32_t size, uint32_t limitBytes) {
  if (size == 0 || size > limitBytes || !s_growableEnabled.load(std::memory_order_relaxed)) return nullptr;
  // Under a limit on the address space a reservation for the largest size
  // could leave too little of it for everything else.
  rlimit addressSpace{};
  if (getrlimit(RLIMIT_AS, &addressSpace) != 0 || addressSpace.rlim_cur != RLIM_INFINITY) return nullptr;
  const size_t page = systemPageBytes();
  const size_t reserved =
      (size_t{limitBytes} + sizeof(GrowableHead) + sizeof(TrackedHeader) + page - 1) & ~(page - 1);
  void* reservation =
      mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reservation == MAP_FAILED) return nullptr;
  auto* head = static_cast<GrowableHead*>(reservation);
  *head = GrowableHead{reserved, limitBytes};
  std::lock_guard<AllocatorLock> hold(allocatorLock());
  void* block = track(head + 1, size);
  headerOf(block)->zero = kGrowableMark;
  return block;
}

bool MemoryManager_SetGrowableBlocks(bool enabled) { return s_growableEnabled.exchange(enabled); }

void MemoryManager_SetReservedRange(bool enabled, size_t moreBytes) {
  s_rangeEnabled = enabled;
  if (!rangeReserved()) return;
  const size_t used = s_rangeUsed.load(std::memory_order_relaxed);
  s_rangeLimit = moreBytes > kReservedRangeBytes - used ? kReservedRangeBytes : used + moreBytes;
}

void* MemTrackBlock(void* untracked, uint32_t size) {
  std::lock_guard<AllocatorLock> hold(allocatorLock());
  return track(untracked, size);
}

void* MemRealloc(void* block, uint32_t newSize, const char* file, int line) {
  if (block == nullptr) return newSize == 0 ? nullptr : MemAllocBlock(newSize, file, line, true);
  std::lock_guard<AllocatorLock> hold(allocatorLock());
  uint32_t current = 0;
  if (!blockSize(block, &current)) {
    if (g_OutputConsole != nullptr) g_OutputConsole->Output("Why are we reallocing a block that we didn't alloc?!\n");
    std::abort();
  }
  if (current >= newSize) return block;
  // A C-library block that stays one (no pool serves either size) grows
  // in its own mapping once large (growMapped), else through realloc: the
  // library extends it in place or has the kernel move its pages, where a
  // new block would mean copying every byte and touching fresh pages for
  // all of them. The totals change as a new block and the old one's release
  // would change them.
  // A block in the reserved range is not the C library's: it moves as a
  // pool block does.
  if (Bucket_SizeClass(newSize) < 0 && newSize < 0xFFFFFFFFu - 16 && Bucket_FindPage(block) == nullptr &&
      !inRange(block)) {
    const size_t at = setFind(block);
    // A growable block grows where it is up to its limit; past it, it moves
    // as a new block (below), its reservation given back.
    if (at != SIZE_MAX && headerOf(block)->zero == kGrowableMark) {
      if (growInPlace(block, current, newSize)) return block;
    } else if (at != SIZE_MAX &&
               (headerOf(block)->zero == kMappedMark || (newSize >= kMappedBytes && s_mappedGrowth))) {
      return growMapped(block, at, current, newSize);
    } else if (at != SIZE_MAX) {
      void* raw = std::realloc(headerOf(block), size_t{newSize} + sizeof(TrackedHeader));
      if (raw == nullptr) OutOfMemoryHandler(size_t{newSize} + sizeof(TrackedHeader));
      setErase(at);
      subtractTotals(current);
      auto* header = static_cast<TrackedHeader*>(raw);
      header->size = newSize;
      void* grown = header + 1;
      setInsert(grown);
      addTotals(newSize);
      std::memset(static_cast<uint8_t*>(grown) + current, 0, newSize - current);
      return grown;
    }
  }
  // The copied bytes are written once: only the part past them is zeroed
  // (the whole rest of a pool block, which may be larger than asked for).
  void* grown = MemAllocBlock(newSize, file, line, false);
  if (grown == nullptr) return nullptr;
  uint32_t held = newSize;
  blockSize(grown, &held);
  std::memcpy(grown, block, current);
  std::memset(static_cast<uint8_t*>(grown) + current, 0, held - current);
  MemFree(block);
  return grown;
}

void MemReallocPtr(void** block, uint32_t newSize, const char* file, int line) {
  *block = MemRealloc(*block, newSize, file, line);
}

bool MemIsAllocated(const void* pointer) {
  if (pointer == nullptr) return false;
  std::lock_guard<AllocatorLock> hold(allocatorLock());
  return setFind(pointer) != SIZE_MAX;
}

MemTotals MemGetTotals() {
  std::lock_guard<AllocatorLock> hold(allocatorLock());
  return s_totals;
}

void MemDumpTotal() {
  uint32_t bytes = MemGetTotals().bytes;
  g_OutputConsole->Output("Total memory used = %d(0x%08lx) bytes\n", static_cast<int>(bytes),
                          static_cast<unsigned long>(bytes));
}

void MemoryManager_SetMappedGrowth(bool enabled) { s_mappedGrowth = enabled; }

void MemMakePresent(void* memory, size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  const uintptr_t page = systemPageBytes();
  const uintptr_t start = reinterpret_cast<uintptr_t>(memory) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + bytes + page - 1) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)memory;
  (void)bytes;
#endif
}

void MemPushLabel(const char*) {}
void MemPopLabel() {}
void MemRecordEvent(const char*, ...) {}

[[noreturn]] void OutOfMemoryHandler(uint64_t requestedBytes) {
  // Nothing here may allocate through this allocator: the box and the line
  // use only what the C library and SDL have to hand.
  if (!Console_IsHeadless()) MessageBox_ShowTopMost("Out of Memory!", "Fatal Memory Error");
  std::printf("Out of Memory allocating %zu bytes\n", static_cast<size_t>(requestedBytes));
  std::fflush(stdout);
  std::_Exit(-1);
}
