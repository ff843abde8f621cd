#include "base/bucket.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "base/mem_alloc.h"
#include "base/mem_pages.h"
#include "base/thread.h"

namespace {

// Header at the start of every page: two pointers (16 bytes). Blocks begin at
// least 16 bytes in, because the page start is 16-aligned and the block start
// is page + block size + 8 rounded down to the block size.
struct PageHeader {
  PageHeader* next;
  CBucketBase* owner;
};

constexpr uint8_t kPageFill = 0x78;

uintptr_t firstBlock(const void* page, uint32_t blockSize) {
  uintptr_t start = reinterpret_cast<uintptr_t>(page) + blockSize + 8;
  // The size itself for a power of two, else its largest power-of-two factor.
  const uintptr_t alignment = blockSize & (0u - blockSize);
  return start & ~(alignment - 1);
}

// The page registry: sorted (first byte, last byte) pairs of every page of the
// registered pools, in C-library memory so that growing it never re-enters the
// allocator.
// Stored flat: first, last, first, last, ... (two words per page).
uintptr_t* s_registry = nullptr;
uint32_t s_registryCount = 0;
uint32_t s_registryCapacity = 0;
// The first and last byte of the pages Bucket_FindPage found last, the
// oldest replaced first (none at first: the range 1..0 holds no address).
struct FoundPage {
  uintptr_t first, last;
};
constexpr uint32_t kFoundPages = 4;
FoundPage s_found[kFoundPages] = {{1, 0}, {1, 0}, {1, 0}, {1, 0}};
uint32_t s_foundNext = 0;

#if QB_POOLS_DEFAULT
constexpr bool kPoolsByDefault = true;
#else
constexpr bool kPoolsByDefault = false;
#endif
// Read under the allocator's lock; atomic so the setters need not take it.
std::atomic<bool> s_poolsEnabled{kPoolsByDefault};
std::atomic<bool> s_poolsBuilt{false};

// The seven registered pools, made in static storage when first needed and
// never destroyed, so frees that run during exit still find them.
using Pool8 = CBucket<8, 131072, true>;
using Pool16 = CBucket<16, 262144, true>;
using Pool32 = CBucket<32, 262144, true>;
using Pool64 = CBucket<64, 524288, true>;
using Pool128 = CBucket<128, 524288, true>;
using Pool256 = CBucket<256, 1048576, true>;
using Pool16k = CBucket<16384, 262144, true>;
alignas(Pool8) unsigned char s_pool8[sizeof(Pool8)];
alignas(Pool16) unsigned char s_pool16[sizeof(Pool16)];
alignas(Pool32) unsigned char s_pool32[sizeof(Pool32)];
alignas(Pool64) unsigned char s_pool64[sizeof(Pool64)];
alignas(Pool128) unsigned char s_pool128[sizeof(Pool128)];
alignas(Pool256) unsigned char s_pool256[sizeof(Pool256)];
alignas(Pool16k) unsigned char s_pool16k[sizeof(Pool16k)];
CBucketBase* s_pools[7] = {};

// The page supply (see bucket.h). Pool i is registered pool i for i < 7,
// else the standalone pool that joined (CBucketBase::JoinSupply) (i - 7)th.
// s_supplied[i] holds pool i's next pages, untracked memory made for its
// page allocation: as many as the pool has pages, up to four
// (s_supplyDepth[i] of the slots are filled), so that a pool in bulk growth
// stays ahead while a thread waits to be run or waits on the kernel, and a
// pool that stops at a few pages has few made for nothing. A slot holds
// null (empty), kMaking (a supply thread claimed it and is making its
// page) or the page; only the pool takes a page out, and only the thread
// that claimed a slot fills it. Bit i of
// s_supplyWanted: pool i asked for pages. s_supplyBusy counts the threads
// between taking up a request and storing its page (a thread counts itself
// in before it clears the request's bit, so Bucket_WaitForSupply never sees
// neither).
constexpr int kRegisteredPools = 7;
constexpr int kSupplyPools = 16;
constexpr int kSuppliedPages = 4;
// Two threads start with the first request, so that a pool whose slots
// all ran empty gets two pages made at once rather than one after the
// other. Two more start the first time a pool that asked finds none of its
// pages ready and makes its own: a pool in bulk growth outruns two (the
// script objects' pool making a million literals takes a 512 KiB page
// about every 0.2 ms, and a thread has the kernel make one in about
// 0.4 ms), while a program whose pools grow slower never starts them.
constexpr int kSupplyThreads = 2;
constexpr int kMoreSupplyThreads = 2;
void* const kMaking = reinterpret_cast<void*>(uintptr_t(1));
std::atomic<void*> s_supplied[kSupplyPools][kSuppliedPages] = {};
// Written by the pool before each request it publishes; never falls.
std::atomic<uint8_t> s_supplyDepth[kSupplyPools] = {};
std::atomic<uint32_t> s_supplyWanted{0};
std::atomic<int32_t> s_supplyBusy{0};
// Each written once, before its pool's first request publishes it. The
// threads are never stopped: every pool they serve lives for the whole process.
CBucketBase* s_joinedPools[kSupplyPools - kRegisteredPools] = {};
std::atomic<int> s_joinedCount{0};

// A range to be made present (Bucket_MakePresentSoon), taken by the first
// supply thread to come to bit kPresentRequest of s_supplyWanted; one at a
// time, under s_presentLock (held only to post or take it). Bytes 0: none.
constexpr int kPresentRequest = kSupplyPools;
std::mutex s_presentLock;
void* s_presentMemory = nullptr;
size_t s_presentBytes = 0;
// Set once a supply thread runs.
std::atomic<bool> s_supplyStarted{false};

// Makes the posted range present, when one is still waiting.
void makeRequestedPresent() {
  void* memory;
  size_t bytes;
  {
    std::lock_guard<std::mutex> hold(s_presentLock);
    memory = s_presentMemory;
    bytes = s_presentBytes;
    s_presentBytes = 0;
  }
  if (bytes != 0) MemMakePresent(memory, bytes);
}

// Claims an empty slot of pool `index` for the calling supply thread, or
// gives null when none is empty; `more` tells whether another was left.
std::atomic<void*>* claimSlot(int index, bool* more) {
  std::atomic<void*>* claimed = nullptr;
  *more = false;
  const int depth = s_supplyDepth[index].load(std::memory_order_acquire);
  for (int at = 0; at < depth; ++at) {
    std::atomic<void*>& slot = s_supplied[index][at];
    void* empty = nullptr;
    if (claimed == nullptr) {
      if (slot.compare_exchange_strong(empty, kMaking, std::memory_order_acq_rel)) claimed = &slot;
    } else if (slot.load(std::memory_order_acquire) == nullptr) {
      *more = true;
    }
  }
  return claimed;
}

// A bare system thread rather than a Thread: making one allocates through
// this allocator, which would change the totals in the middle of a page
// addition. The system's creator is the one Thread uses, so a test that
// refuses threads refuses this one too. Each turn makes one page: for the
// lowest pool that asked, its first empty slot's; a request with another
// empty slot is put back for the other thread.
void* supplyPages(void*) {
  for (;;) {
    const uint32_t wanted = s_supplyWanted.load(std::memory_order_acquire);
    if (wanted == 0) {
      s_supplyWanted.wait(0, std::memory_order_acquire);
      continue;
    }
    const int i = __builtin_ctz(wanted);
    const uint32_t bit = 1u << i;
    s_supplyBusy.fetch_add(1, std::memory_order_acq_rel);
    s_supplyWanted.fetch_and(~bit, std::memory_order_acq_rel);
    if (i == kPresentRequest) {
      makeRequestedPresent();
      s_supplyBusy.fetch_sub(1, std::memory_order_release);
      continue;
    }
    bool more = false;
    if (std::atomic<void*>* slot = claimSlot(i, &more)) {
      if (more) {
        s_supplyWanted.fetch_or(bit, std::memory_order_release);
        s_supplyWanted.notify_one();
      }
      // A pool is in its table before its first request, and its sizes never change.
      const CBucketBase* pool = i < kRegisteredPools ? s_pools[i] : s_joinedPools[i - kRegisteredPools];
      const uint32_t bytes = pool->PageAllocationBytes();
      void* memory = MemMakeUntracked(bytes);
      if (memory != nullptr) MemMakePresent(memory, size_t(bytes) + 16);  // the tracked header, then the page
      slot->store(memory, std::memory_order_release);  // refused: empty again, until the next request
    }
    s_supplyBusy.fetch_sub(1, std::memory_order_release);
  }
}

// Index of a registered pool among the seven, or -1 (another registered
// pool, as a test may make, takes no part in the supply).
int registeredIndex(const CBucketBase* pool) {
  const int index = Bucket_SizeClass(pool->BlockSize());
  return index >= 0 && s_pools[index] == pool ? index : -1;
}

// The pool's supplied page taken in as a tracked block, or null when none
// is ready. Only the pool's own page additions take from its slots, and
// those are serialised (a registered pool's by the allocator's lock, a
// standalone one's by its owner).
void* takeSuppliedPage(int index, uint32_t bytes) {
  for (std::atomic<void*>& slot : s_supplied[index]) {
    void* memory = slot.load(std::memory_order_acquire);
    if (memory == nullptr || memory == kMaking) continue;
    slot.store(nullptr, std::memory_order_relaxed);  // no thread writes a slot that holds a page
    return MemTrackBlock(memory, bytes);
  }
  return nullptr;
}

// Starts up to `count` supply threads; gives how many started.
int startSupplyThreads(int count) {
  int started = 0;
  for (int t = 0; t < count; ++t) {
    pthread_t thread;
    if (Thread_GetCreateFunction()(&thread, nullptr, &supplyPages, nullptr) != 0) break;
    pthread_detach(thread);
    ++started;
  }
  return started;
}

// Starts the supply threads on the first request from any pool, once;
// false when none could start (pools then make their own pages).
bool supplyRunning() {
  static const bool running = [] {
    const bool started = startSupplyThreads(kSupplyThreads) > 0;
    s_supplyStarted.store(started, std::memory_order_relaxed);
    return started;
  }();
  return running;
}

// A pool that asked found none of its pages ready: the more threads start,
// once, while the supply runs.
void supplyFellBehind() {
  static std::atomic<bool> s_moreStarted{false};
  if (s_moreStarted.load(std::memory_order_relaxed) || !s_supplyStarted.load(std::memory_order_relaxed)) return;
  if (!s_moreStarted.exchange(true, std::memory_order_relaxed)) startSupplyThreads(kMoreSupplyThreads);
}

// Asks for the pool's next pages: as many as it has, up to the slots.
void askSupply(int index, int32_t pageCount) {
  if (!supplyRunning()) return;
  const uint8_t depth = uint8_t(pageCount < kSuppliedPages ? pageCount : kSuppliedPages);
  if (s_supplyDepth[index].load(std::memory_order_relaxed) != depth) {
    s_supplyDepth[index].store(depth, std::memory_order_release);
  }
  s_supplyWanted.fetch_or(1u << index, std::memory_order_release);
  s_supplyWanted.notify_one();
}

void buildPools() {
  s_registryCapacity = 16;
  s_registryCount = 0;
  s_registry = static_cast<uintptr_t*>(std::malloc(2 * sizeof(uintptr_t) * s_registryCapacity));
  if (s_registry == nullptr) OutOfMemoryHandler(2 * sizeof(uintptr_t) * s_registryCapacity);
  s_pools[0] = new (s_pool8) Pool8();
  s_pools[1] = new (s_pool16) Pool16();
  s_pools[2] = new (s_pool32) Pool32();
  s_pools[3] = new (s_pool64) Pool64();
  s_pools[4] = new (s_pool128) Pool128();
  s_pools[5] = new (s_pool256) Pool256();
  s_pools[6] = new (s_pool16k) Pool16k();
  s_poolsBuilt = true;
}

}  // namespace

CBucketBase::~CBucketBase() {
  for (auto* page = static_cast<PageHeader*>(m_pages); page != nullptr;) {
    PageHeader* next = page->next;
    MemFree(page);
    page = next;
  }
}

void CBucketBase::Reset() {
  m_pages = nullptr;
  m_freeList = nullptr;
  m_carveNext = m_carveLow = 0;
  m_usedCount = 0;
  m_freeCount = 0;
}

bool CBucketBase::ownsBlock(const void* block) const {
  uintptr_t p = reinterpret_cast<uintptr_t>(block);
  for (auto* page = static_cast<const PageHeader*>(m_pages); page != nullptr; page = page->next) {
    uintptr_t start = reinterpret_cast<uintptr_t>(page);
    if (p >= start + 8 && p < start + m_pageBytes + 8) return true;
  }
  return false;
}

void CBucketBase::Check() const {
  for (void* block = m_freeList; block != nullptr; block = *static_cast<void**>(block)) {
    if (!ownsBlock(block)) std::abort();
  }
}

bool CBucketBase::Free(void* block) {
  if (!m_registered && !ownsBlock(block)) return false;
  *static_cast<void**>(block) = m_freeList;
  m_freeList = block;
  ++m_freeCount;
  --m_usedCount;
  return true;
}

int CBucketBase::supplyIndex() const { return m_registered ? registeredIndex(this) : m_supplyIndex; }

bool CBucketBase::addPage() {
  uint32_t allocation = PageAllocationBytes();
  const int supplyIndex = this->supplyIndex();
  void* page = supplyIndex >= 0 ? takeSuppliedPage(supplyIndex, allocation) : nullptr;
  if (page == nullptr) {
    if (supplyIndex >= 0 && m_pageCount >= 2) supplyFellBehind();
    // Not zeroed: every byte a block is handed out with is written then. A
    // pool's first page becomes resident only as its blocks are carved, so
    // a pool that hands out a few blocks costs a few system pages rather
    // than the whole page (up to 1 MiB). A pool that has used up a page is
    // allocating in bulk: its later pages are made present at once (a
    // supplied page was made present on the supply thread). A supplied
    // pool's own page comes from the reserved range too, as the supply's
    // pages do: no C-library call, so no wait on the address-space lock.
    void* reserved = supplyIndex >= 0 ? MemMakeReserved(allocation) : nullptr;
    page = reserved != nullptr ? MemTrackBlock(reserved, allocation)
                               : MemAllocBlock(allocation, __FILE__, __LINE__, false);
    if (page == nullptr) return false;
    if (m_pages != nullptr) MemMakePresent(page, allocation);
  }
  auto* header = static_cast<PageHeader*>(page);
  header->next = static_cast<PageHeader*>(m_pages);
  header->owner = this;
  m_pages = page;
  if (m_registered) {
    Bucket_RegisterPage(page, static_cast<char*>(page) + allocation - 1);
  }
  // As if pushed on the (empty) free list in address order: the last block
  // is handed out first, and each block's link is the one below it.
  const uint32_t n = BlocksPerPage();
  m_carveLow = firstBlock(page, m_blockSize);
  m_carveNext = m_carveLow + uintptr_t(n - 1) * m_blockSize;
  m_freeCount += int32_t(n);
  if (++m_pageCount >= 2 && supplyIndex >= 0) askSupply(supplyIndex, m_pageCount);
  return true;
}

bool CBucketBase::JoinSupply() {
  if (m_registered) return false;
  if (m_supplyIndex >= 0) return true;
  const int joined = s_joinedCount.fetch_add(1, std::memory_order_relaxed);
  if (joined >= kSupplyPools - kRegisteredPools) return false;
  s_joinedPools[joined] = this;
  m_supplyIndex = int8_t(kRegisteredPools + joined);
  return true;
}

void* CBucketBase::Alloc(bool zero) {
  void* block;
  if (m_freeList != nullptr) {
    block = m_freeList;
    m_freeList = *static_cast<void**>(block);
    if (zero) std::memset(block, 0, m_blockSize);
  } else {
    if (m_carveNext == 0 && !addPage()) return nullptr;
    const uintptr_t at = m_carveNext;
    m_carveNext = at > m_carveLow ? at - m_blockSize : 0;
    block = reinterpret_cast<void*>(at);
    if (zero) {
      std::memset(block, 0, m_blockSize);
    } else {
      // What the filled and linked page held here.
      std::memset(static_cast<char*>(block) + sizeof(void*), kPageFill, m_blockSize - sizeof(void*));
      *static_cast<void**>(block) = at > m_carveLow ? reinterpret_cast<void*>(at - m_blockSize) : nullptr;
    }
  }
  ++m_usedCount;
  --m_freeCount;
  return block;
}

void Bucket_RegisterPage(const void* first, const void* last) {
  if (s_registryCount + 1 >= s_registryCapacity) {
    uint32_t capacity = s_registryCapacity * 3 / 2;
    auto* grown = static_cast<uintptr_t*>(std::realloc(s_registry, 2 * sizeof(uintptr_t) * capacity));
    if (grown == nullptr) OutOfMemoryHandler(2 * sizeof(uintptr_t) * capacity);
    s_registry = grown;
    s_registryCapacity = capacity;
  }
  uintptr_t start = reinterpret_cast<uintptr_t>(first);
  uint32_t at = 0;
  while (at < s_registryCount && s_registry[2 * at] <= start) ++at;
  std::memmove(&s_registry[2 * at + 2], &s_registry[2 * at], 2 * sizeof(uintptr_t) * (s_registryCount - at));
  s_registry[2 * at] = start;
  s_registry[2 * at + 1] = reinterpret_cast<uintptr_t>(last);
  ++s_registryCount;
}

CBucketBase* Bucket_FindPage(const void* pointer) {
  if (s_registryCount == 0 || pointer == nullptr) return nullptr;
  // Frees come in runs from a few pages (a released object's record, map,
  // nodes and texts were made together, each from its pool's newest page):
  // the pages found last are tried first. Registered pages are never given
  // back, so the pairs stay valid.
  const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
  for (const FoundPage& found : s_found) {
    if (address > found.first && address <= found.last) return reinterpret_cast<PageHeader*>(found.first)->owner;
  }
  // Lower bound over the flat sequence first, last, first, last, ...: when the
  // first address not below the pointer is a page's last byte, the pointer
  // lies inside that page.
  uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
  const uintptr_t* flat = s_registry;
  uint32_t lo = 0, hi = s_registryCount * 2;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (flat[mid] < p) lo = mid + 1; else hi = mid;
  }
  if (lo == s_registryCount * 2 || (lo & 1) == 0) return nullptr;
  s_found[s_foundNext] = FoundPage{flat[lo - 1], flat[lo]};
  s_foundNext = (s_foundNext + 1) % kFoundPages;
  return reinterpret_cast<PageHeader*>(flat[lo - 1])->owner;
}

int Bucket_SizeClass(uint32_t size) {
  if (size <= 8) return 0;
  if (size <= 16) return 1;
  if (size <= 32) return 2;
  if (size <= 64) return 3;
  if (size <= 128) return 4;
  if (size <= 256) return 5;
  if (size == 16384) return 6;
  return -1;
}

void* Bucket_Alloc(uint32_t size, bool zero) {
  if (!s_poolsBuilt) {
    if (!s_poolsEnabled) return nullptr;
    buildPools();
  }
  int index = Bucket_SizeClass(size);
  if (index < 0) return nullptr;
  return s_pools[index]->Alloc(zero);
}

int Bucket_WaitForSupply(const CBucketBase* pool) {
  while (s_supplyWanted.load(std::memory_order_acquire) != 0 || s_supplyBusy.load(std::memory_order_acquire) != 0) {
    Thread::Sleep(1);
  }
  const int only = pool == nullptr ? -1 : pool->supplyIndex();
  int ready = 0;
  for (int i = 0; i < kSupplyPools; ++i) {
    if (pool != nullptr && i != only) continue;
    for (const std::atomic<void*>& slot : s_supplied[i]) {
      const void* memory = slot.load(std::memory_order_acquire);
      ready += memory != nullptr && memory != kMaking ? 1 : 0;
    }
  }
  return ready;
}

void Bucket_MakePresentSoon(void* memory, size_t bytes) {
  if (bytes == 0) return;
  bool posted = false;
  if (s_supplyStarted.load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> hold(s_presentLock);
    if (s_presentBytes == 0) {
      s_presentMemory = memory;
      s_presentBytes = bytes;
      posted = true;
    }
  }
  if (!posted) {
    MemMakePresent(memory, bytes);
    return;
  }
  s_supplyWanted.fetch_or(1u << kPresentRequest, std::memory_order_release);
  s_supplyWanted.notify_one();
}

void MemoryManager_EnablePools() { s_poolsEnabled = kPoolsByDefault; }
void MemoryManager_SetPoolsEnabled(bool enabled) { s_poolsEnabled = enabled; }
bool MemoryManager_PoolsBuilt() { return s_poolsBuilt; }
