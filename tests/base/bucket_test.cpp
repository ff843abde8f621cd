#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/bucket.h"
#include "base/mem_alloc.h"

namespace {

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(Bucket, SizeClasses) {
  struct Case {
    uint32_t size;
    int index;
  };
  const Case cases[] = {{0, 0},   {1, 0},   {8, 0},   {9, 1},   {16, 1},     {17, 2},     {32, 2},
                        {33, 3},  {64, 3},  {65, 4},  {128, 4}, {129, 5},    {256, 5},    {257, -1},
                        {4096, -1}, {16383, -1}, {16384, 6}, {16385, -1}, {0xFFFFFFFFu, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(Bucket_SizeClass(c.size), c.index) << "size " << c.size;
  }
}

TEST(Bucket, StandalonePoolHandsOutBlocksFromTheTopDown) {
  CBucket<8, 131072, false> pool;
  EXPECT_EQ(pool.BlocksPerPage(), 16383u);
  EXPECT_EQ(pool.PageAllocationBytes(), 131088u);
  void* first = pool.Alloc(false);
  void* second = pool.Alloc(false);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(address(second), address(first) - 8) << "blocks must come in descending address order";
  EXPECT_EQ(pool.UsedCount(), 2);
  EXPECT_EQ(pool.FreeCount(), 16381);
  pool.Check();  // every free block lies in a page
}

TEST(Bucket, PageGeometryAlignsEveryBlockToItsSize) {
  CBucket<16384, 262144, false> big;
  EXPECT_EQ(big.BlocksPerPage(), 15u);
  EXPECT_EQ(big.PageAllocationBytes(), 278536u);
  std::vector<void*> blocks;
  for (int i = 0; i < 16; ++i) {  // one more than a page holds
    void* block = big.Alloc(true);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(address(block) % 16384, 0u);
    blocks.push_back(block);
  }
  EXPECT_EQ(big.UsedCount(), 16);
  EXPECT_EQ(big.FreeCount(), 14) << "a second page of 15 blocks was added";

  CBucket<64, 524288, false> mid;
  unsigned char* block = static_cast<unsigned char*>(mid.Alloc(false));
  EXPECT_EQ(address(block) % 64, 0u);
  // Fresh pages are filled with 0x78 behind the free-list link.
  for (int i = 8; i < 64; ++i) ASSERT_EQ(block[i], 0x78) << i;
  unsigned char* zeroed = static_cast<unsigned char*>(mid.Alloc(true));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(zeroed[i], 0) << i;
}

// A standalone pool of a size that is not a power of two (the instance
// records' 448 bytes, and 24 and 72) aligns each block to the size's largest
// power-of-two factor and carves blocks that neither overlap nor leave their
// page: every block of two pages is written whole (the sanitizer build sees
// a write past a page) and still holds its own bytes when all are written.
template <uint32_t kSize>
void checkOddSizedPool(uint32_t alignment) {
  SCOPED_TRACE(kSize);
  CBucket<kSize, 1u << 20, false> pool;
  const uint32_t perPage = pool.BlocksPerPage();
  EXPECT_EQ(perPage, (1u << 20) / kSize - 1);
  std::vector<unsigned char*> blocks;
  for (uint32_t n = 0; n < perPage + 2; ++n) {
    auto* block = static_cast<unsigned char*>(pool.AllocOverwritten());
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(address(block) % alignment, 0u) << "block " << n;
    std::memset(block, int(n % 251), kSize);
    blocks.push_back(block);
  }
  for (size_t n = 0; n < blocks.size(); ++n) {
    for (uint32_t b = 0; b < kSize; ++b) ASSERT_EQ(blocks[n][b], n % 251) << "block " << n << " byte " << b;
  }
  std::vector<uintptr_t> sorted;
  for (unsigned char* block : blocks) sorted.push_back(address(block));
  std::sort(sorted.begin(), sorted.end());
  for (size_t n = 1; n < sorted.size(); ++n) ASSERT_GE(sorted[n] - sorted[n - 1], kSize);
  pool.Check();
}

TEST(Bucket, SizesThatAreNotPowersOfTwoAlignToTheirLargestPowerOfTwoFactor) {
  checkOddSizedPool<448>(64);
  checkOddSizedPool<24>(8);
  checkOddSizedPool<72>(8);
}

// A page's blocks are written as they are first handed out: each reads as
// it would on a page filled and linked whole (its link the block below it,
// the lowest block's null, 0x78 behind), freed blocks come back before the
// page's untouched ones, and the next page starts only when both are used.
TEST(Bucket, FreshBlocksReadAsOnAWholeFilledPage) {
  CBucket<16384, 262144, false> pool;
  const uint32_t perPage = pool.BlocksPerPage();
  std::vector<unsigned char*> page;
  for (uint32_t i = 0; i < perPage; ++i) page.push_back(static_cast<unsigned char*>(pool.Alloc(false)));
  for (uint32_t i = 0; i < perPage; ++i) {
    SCOPED_TRACE(i);
    void* link;
    std::memcpy(&link, page[i], sizeof link);
    EXPECT_EQ(link, i + 1 < perPage ? static_cast<void*>(page[i] - 16384) : nullptr);
    EXPECT_EQ(std::count(page[i] + 8, page[i] + 16384, 0x78), 16384 - 8);
  }
  EXPECT_EQ(pool.FreeCount(), 0);
  EXPECT_TRUE(pool.Free(page[3]));
  EXPECT_TRUE(pool.Free(page[5]));
  EXPECT_EQ(pool.Alloc(true), page[5]);
  EXPECT_EQ(pool.Alloc(false), page[3]);
  auto* next = static_cast<unsigned char*>(pool.Alloc(true));
  EXPECT_EQ(std::find(page.begin(), page.end(), next), page.end()) << "a new page once nothing is free";
  EXPECT_EQ(std::count(next, next + 16384, 0), 16384);
  EXPECT_EQ(pool.FreeCount(), int32_t(perPage) - 1);
  EXPECT_EQ(pool.UsedCount(), int32_t(perPage) + 1);
  pool.Check();
}

// AllocOverwritten hands out the blocks Alloc(false) would, in the same
// order, over frees, reuse and new pages, with the same counts: twin pools
// run one script of takes and frees, and each block the second pool gives
// must stand where its twin stands (the same freed block, or a new one).
TEST(Bucket, AllocOverwrittenTakesTheBlocksAllocWould) {
  CBucket<16, 1024, false> plain;
  CBucket<16, 1024, false> overwritten;
  std::mt19937 rng(1217);
  std::vector<std::pair<void*, void*>> held;
  std::vector<std::pair<void*, void*>> freed;
  for (int step = 0; step < 2000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    if (!held.empty() && rng() % 3 == 0) {
      const size_t at = rng() % held.size();
      EXPECT_TRUE(plain.Free(held[at].first));
      EXPECT_TRUE(overwritten.Free(held[at].second));
      freed.push_back(held[at]);
      held.erase(held.begin() + long(at));
    } else {
      void* a = plain.Alloc(false);
      void* b = overwritten.AllocOverwritten();
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      const auto wasFreed = std::find_if(freed.begin(), freed.end(), [a](const auto& p) { return p.first == a; });
      if (wasFreed != freed.end()) {
        EXPECT_EQ(wasFreed->second, b) << "the twin of a reused block";
        freed.erase(wasFreed);
      } else {
        EXPECT_EQ(std::find_if(freed.begin(), freed.end(), [b](const auto& p) { return p.second == b; }), freed.end())
            << "a freed block taken where its twin took a new one";
      }
      EXPECT_EQ(std::find_if(held.begin(), held.end(), [b](const auto& p) { return p.second == b; }), held.end())
          << "a block handed out twice";
      std::memset(b, 0x33, 16);  // the caller's write of the whole block
      held.emplace_back(a, b);
    }
    ASSERT_EQ(plain.UsedCount(), overwritten.UsedCount());
    ASSERT_EQ(plain.FreeCount(), overwritten.FreeCount());
  }
  overwritten.Check();
}

TEST(Bucket, StandaloneFreeRefusesBlocksOfOtherPools) {
  CBucket<32, 262144, false> pool;
  CBucket<32, 262144, false> other;
  void* mine = pool.Alloc(true);
  void* theirs = other.Alloc(true);
  alignas(32) char outside[32];
  EXPECT_FALSE(pool.Free(theirs));
  EXPECT_FALSE(pool.Free(outside));
  EXPECT_EQ(pool.UsedCount(), 1);
  EXPECT_TRUE(pool.Free(mine));
  EXPECT_EQ(pool.UsedCount(), 0);
  EXPECT_EQ(pool.Alloc(false), mine) << "a freed block is the next one handed out";
  EXPECT_TRUE(other.Free(theirs));
}

// The global allocator with its pools switched on (the test build has them
// off by default so the sanitizers see every block).
class PooledAllocator : public testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_SetPoolsEnabled(true);
    void* probe = MemAllocBlock(8, __FILE__, __LINE__, true);
    MemFree(probe);
    ASSERT_TRUE(MemoryManager_PoolsBuilt());
  }
};

TEST_F(PooledAllocator, BoundariesPickTheRightPoolOrTheTrackedPath) {
  struct Case {
    uint32_t size;
    uint32_t blockSize;  // 0: tracked block
  };
  const Case cases[] = {{1, 8},     {8, 8},     {9, 16},     {17, 32},    {33, 64},
                        {65, 128},  {129, 256}, {256, 256},  {257, 0},    {16383, 0},
                        {16384, 16384}, {16385, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    void* block = MemAlloc(c.size, __FILE__, __LINE__, true);
    ASSERT_NE(block, nullptr);
    if (c.blockSize == 0) {
      EXPECT_TRUE(MemIsAllocated(block));
      EXPECT_EQ(Bucket_FindPage(block), nullptr);
    } else {
      EXPECT_FALSE(MemIsAllocated(block)) << "pool blocks are not tracked blocks";
      CBucketBase* pool = Bucket_FindPage(block);
      ASSERT_NE(pool, nullptr);
      EXPECT_EQ(pool->BlockSize(), c.blockSize);
      EXPECT_EQ(address(block) % c.blockSize, 0u);
      // The whole block is usable: growing to its size keeps it, one more moves it.
      EXPECT_EQ(MemRealloc(block, c.blockSize, __FILE__, __LINE__), block);
    }
    MemFree(block);
  }
}

TEST_F(PooledAllocator, ReallocMovesAcrossPoolsWithCopyAndZeroTail) {
  auto* block = static_cast<unsigned char*>(MemAlloc(10, __FILE__, __LINE__, true));
  for (int i = 0; i < 10; ++i) block[i] = static_cast<unsigned char>(0xA0 + i);
  for (int i = 10; i < 16; ++i) block[i] = 0x11;
  EXPECT_EQ(MemRealloc(block, 16, __FILE__, __LINE__), block);
  // A 32-byte block written all over and freed: the grown block reuses it,
  // so every byte past the copy must be zeroed again.
  auto* dirty = static_cast<unsigned char*>(MemAlloc(20, __FILE__, __LINE__, true));
  std::memset(dirty, 0xEE, 32);
  MemFree(dirty);
  auto* grown = static_cast<unsigned char*>(MemRealloc(block, 17, __FILE__, __LINE__));
  ASSERT_NE(grown, block);
  EXPECT_EQ(grown, dirty) << "the pool hands out its last freed block first";
  ASSERT_NE(Bucket_FindPage(grown), nullptr);
  EXPECT_EQ(Bucket_FindPage(grown)->BlockSize(), 32u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(grown[i], 0xA0 + i);
  for (int i = 10; i < 16; ++i) EXPECT_EQ(grown[i], 0x11) << "the whole old block is copied";
  for (int i = 16; i < 32; ++i) EXPECT_EQ(grown[i], 0) << i;
  MemFree(grown);
}

TEST_F(PooledAllocator, PoolBlocksLeaveTheTrackedTotalsAlone) {
  // Warm the 64-byte pool so no page is added during the measurement.
  void* warm = MemAlloc(64, __FILE__, __LINE__, true);
  void* blocks[100];
  MemTotals before = MemGetTotals();
  for (void*& block : blocks) block = MemAlloc(40, __FILE__, __LINE__, true);
  MemTotals during = MemGetTotals();
  for (void* block : blocks) MemFree(block);
  MemFree(warm);
  EXPECT_EQ(during.bytes, before.bytes);
  EXPECT_EQ(during.blocks, before.blocks);
}

TEST_F(PooledAllocator, PagesAreFoundAgainAfterTheRegistryGrows) {
  // Enough 16 KiB blocks to add dozens of pages (15 blocks each), pushing the
  // registry past its first capacities; every block must still map to its pool.
  std::vector<void*> blocks;
  for (int i = 0; i < 15 * 40; ++i) blocks.push_back(MemAlloc(16384, __FILE__, __LINE__, false));
  for (void* block : blocks) {
    CBucketBase* pool = Bucket_FindPage(block);
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(pool->BlockSize(), 16384u);
    // Interior addresses map to the same pool; the page header does not.
    ASSERT_EQ(Bucket_FindPage(static_cast<char*>(block) + 16383), pool);
  }
  for (void* block : blocks) MemFree(block);
}

// A growing pool's later pages are made ahead on the supply thread. Each
// must count in the tracked totals exactly when the pool adds it, as one
// block of the page allocation (never while it only waits), come from the
// supply whenever one waits, and be the pool's alone: every block of every
// page keeps the byte written into it.
TEST_F(PooledAllocator, SuppliedPagesCountOnlyWhenAddedAndHoldEachBlockOnce) {
  constexpr uint32_t kSize = 256;
  void* first = MemAlloc(kSize, __FILE__, __LINE__, false);
  CBucketBase* pool = Bucket_FindPage(first);
  ASSERT_NE(pool, nullptr);
  MemFree(first);
  const int32_t perPage = int32_t(pool->BlocksPerPage());
  constexpr int kPages = 6;
  struct Added {
    int ready;          // supplied pages waiting just before the page came
    MemTotals waited;   // the totals before and after the wait, and after the page
    MemTotals before;
    MemTotals after;
  };
  std::vector<Added> added;
  added.reserve(kPages * 2);
  std::vector<unsigned char*> blocks;
  blocks.reserve(size_t(perPage) * (kPages + 8));
  // Used up first, then kPages more pages; nothing here allocates but the pool.
  while (added.size() < size_t(kPages)) {
    if (pool->FreeCount() == 0) {
      Added a{};
      a.waited = MemGetTotals();
      a.ready = Bucket_WaitForSupply(pool);
      a.before = MemGetTotals();
      auto* block = static_cast<unsigned char*>(MemAlloc(kSize, __FILE__, __LINE__, false));
      a.after = MemGetTotals();
      blocks.push_back(block);
      added.push_back(a);
    } else {
      blocks.push_back(static_cast<unsigned char*>(MemAlloc(kSize, __FILE__, __LINE__, false)));
    }
    std::memset(blocks.back(), int(blocks.size() % 251), kSize);
  }
  for (size_t i = 0; i < added.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    const Added& a = added[i];
    EXPECT_EQ(a.before.bytes, a.waited.bytes) << "a waiting supplied page must not count";
    EXPECT_EQ(a.before.blocks, a.waited.blocks);
    EXPECT_EQ(a.after.bytes - a.before.bytes, pool->PageAllocationBytes());
    EXPECT_EQ(a.after.blocks - a.before.blocks, 1u);
  }
  // From the third page on the pool has asked for its pages ahead.
  EXPECT_GT(added.back().ready, 0) << "no supplied page was waiting for a pool that keeps growing";
  for (size_t i = 0; i < blocks.size(); ++i) {
    ASSERT_EQ(Bucket_FindPage(blocks[i]), pool);
    ASSERT_EQ(address(blocks[i]) % kSize, 0u);
    for (uint32_t b = 0; b < kSize; ++b) ASSERT_EQ(blocks[i][b], (i + 1) % 251) << "block " << i << " byte " << b;
  }
  for (unsigned char* block : blocks) MemFree(block);
}

// The 64-byte blocks of a joined pool's test, block i filled with
// (i + 1) % 251: none handed out twice, each aligned and intact.
void expectEachBlockOnceAndIntact(const std::vector<unsigned char*>& blocks) {
  std::vector<unsigned char*> sorted = blocks;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a block was handed out twice";
  for (size_t i = 0; i < blocks.size(); ++i) {
    ASSERT_EQ(address(blocks[i]) % 64, 0u);
    for (uint32_t b = 0; b < 64; ++b) ASSERT_EQ(blocks[i][b], (i + 1) % 251) << "block " << i << " byte " << b;
  }
}

// A standalone pool that joined the supply grows as a registered one does:
// from its third page on a supplied page waits for it, each page counts in
// the totals only when the pool adds it, and every block is the pool's
// alone. Joining twice keeps the first place; a registered pool cannot join.
TEST_F(PooledAllocator, AJoinedStandalonePoolGrowsFromSuppliedPages) {
  using Pool = CBucket<64, 1u << 16, false>;
  auto* pool = new Pool();  // joined pools live for the whole process
  ASSERT_TRUE(pool->JoinSupply());
  ASSERT_TRUE(pool->JoinSupply());
  void* probe = MemAlloc(64, __FILE__, __LINE__, false);
  EXPECT_FALSE(Bucket_FindPage(probe)->JoinSupply());
  MemFree(probe);
  constexpr int kPages = 6;
  std::vector<int> ready;
  std::vector<unsigned char*> blocks;
  blocks.reserve(size_t(pool->BlocksPerPage()) * kPages);
  while (ready.size() < size_t(kPages)) {
    const bool addsPage = pool->FreeCount() == 0;
    MemTotals before{};
    if (addsPage) {
      ready.push_back(Bucket_WaitForSupply(pool));
      before = MemGetTotals();
    }
    blocks.push_back(static_cast<unsigned char*>(pool->AllocOverwritten()));
    ASSERT_NE(blocks.back(), nullptr);
    if (addsPage) {
      const MemTotals after = MemGetTotals();
      EXPECT_EQ(after.bytes - before.bytes, pool->PageAllocationBytes()) << "page " << ready.size();
      EXPECT_EQ(after.blocks - before.blocks, 1u);
    }
    std::memset(blocks.back(), int(blocks.size() % 251), 64);
  }
  EXPECT_EQ(ready[0], 0);
  EXPECT_GT(ready.back(), 0) << "no supplied page was waiting for a joined pool that keeps growing";
  expectEachBlockOnceAndIntact(blocks);
  for (unsigned char* block : blocks) pool->Free(block);
}

// A joined pool that takes pages faster than the supply makes them (no
// waits: the supply threads race it and each other for its slots)
// must still get every page once: each addition moves the totals by one
// page allocation, no block is handed out twice, and every block keeps its
// bytes. A slot filled twice loses a page to the leak check; a slot taken
// while it is being made hands out no page at all.
TEST_F(PooledAllocator, APoolOutrunningTheSupplyGetsEachPageOnce) {
  using Pool = CBucket<64, 1u << 14, false>;
  auto* pool = new Pool();  // joined pools live for the whole process
  ASSERT_TRUE(pool->JoinSupply());
  constexpr int kPages = 120;
  const size_t perPage = pool->BlocksPerPage();
  std::vector<unsigned char*> blocks;
  blocks.reserve(perPage * kPages);
  int pages = 0;
  while (pages < kPages) {
    const bool addsPage = pool->FreeCount() == 0;
    const MemTotals before = MemGetTotals();
    blocks.push_back(static_cast<unsigned char*>(pool->AllocOverwritten()));
    ASSERT_NE(blocks.back(), nullptr);
    if (addsPage) {
      ++pages;
      const MemTotals after = MemGetTotals();
      ASSERT_EQ(after.bytes - before.bytes, pool->PageAllocationBytes()) << "page " << pages;
      ASSERT_EQ(after.blocks - before.blocks, 1u) << "page " << pages;
    }
    std::memset(blocks.back(), int(blocks.size() % 251), 64);
  }
  expectEachBlockOnceAndIntact(blocks);
  for (unsigned char* block : blocks) pool->Free(block);
}

// A range handed over to be made present soon must be made present, on a
// supply thread (the first request, once the supply runs) or here (a
// second one while the first waits), with every byte it held: each system
// page holding a byte of a range resident once the supply is idle, and no
// page outside both ranges touched. A lost or widened request shows in the
// pages' residency; a populate that writes, in the bytes.
TEST_F(PooledAllocator, RangesMadePresentSoonAreResidentWithTheirBytes) {
  // The supply runs once a registered pool has added two pages.
  void* probe = MemAlloc(256, __FILE__, __LINE__, false);
  CBucketBase* pool = Bucket_FindPage(probe);
  ASSERT_NE(pool, nullptr);
  MemFree(probe);
  std::vector<void*> blocks;
  const size_t growth = size_t(pool->FreeCount()) + 2 * pool->BlocksPerPage() + 1;
  for (size_t i = 0; i < growth; ++i) blocks.push_back(MemAlloc(256, __FILE__, __LINE__, false));
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  constexpr size_t kPages = 64;
  auto* region = static_cast<unsigned char*>(
      mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(region, MAP_FAILED);
  // Pages one at a time, so that residency is the test's to read.
  madvise(region, kPages * page, MADV_NOHUGEPAGE);
  for (size_t at : {size_t(0), 9 * page + 5, 40 * page + 7}) region[at] = static_cast<unsigned char>(at % 251 + 1);
  // Pages 1-20 (the range starts and ends inside them) and 30-50.
  Bucket_MakePresentSoon(region + page + 100, 19 * page);
  Bucket_MakePresentSoon(region + 30 * page, 21 * page - 1);
  Bucket_WaitForSupply();
  std::vector<unsigned char> resident(kPages);
  ASSERT_EQ(mincore(region, kPages * page, resident.data()), 0);
  for (size_t i = 0; i < kPages; ++i) {
    const bool written = i == 0 || i == 9 || i == 40;
    const bool inRange = (i >= 1 && i <= 20) || (i >= 30 && i <= 50);
    EXPECT_EQ((resident[i] & 1) != 0, written || inRange) << "system page " << i;
  }
  for (size_t at : {size_t(0), 9 * page + 5, 40 * page + 7}) {
    EXPECT_EQ(region[at], at % 251 + 1) << "byte " << at;
  }
  EXPECT_EQ(region[page + 100], 0);
  munmap(region, kPages * page);
  for (void* block : blocks) MemFree(block);
}

// Blocks handed out by each pool (pages added meanwhile change only the
// free counts), read without allocating.
std::array<int32_t, 4> usedCounts(const std::array<CBucketBase*, 4>& pools) {
  std::array<int32_t, 4> counts{};
  for (size_t i = 0; i < pools.size(); ++i) counts[i] = pools[i]->UsedCount();
  return counts;
}

TEST_F(PooledAllocator, FreesInAnyOrderAndFromAnyThreadGoBackToTheirOwnPools) {
  // Blocks of several pools over many pages each, freed in a shuffled order
  // (so successive frees hop between pages and pools), then by four threads
  // at once, re-entering the lock through MemRealloc: a free handed to the
  // wrong pool leaves its counts off, and the next block of that pool
  // misaligned.
  const uint32_t sizes[] = {16, 100, 256, 16384};
  std::array<CBucketBase*, 4> pools{};
  for (size_t i = 0; i < pools.size(); ++i) {
    void* probe = MemAlloc(sizes[i], __FILE__, __LINE__, false);
    pools[i] = Bucket_FindPage(probe);
    ASSERT_NE(pools[i], nullptr);
    MemFree(probe);
  }
  std::vector<void*> blocks;
  blocks.reserve(12000);
  const auto before = usedCounts(pools);
  std::mt19937 random(11);
  for (int i = 0; i < 12000; ++i) blocks.push_back(MemAlloc(sizes[random() % 4], __FILE__, __LINE__, false));
  std::shuffle(blocks.begin(), blocks.end(), random);
  for (void* block : blocks) MemFree(block);
  EXPECT_EQ(usedCounts(pools), before);

  std::thread threads[4];
  for (int t = 0; t < 4; ++t) {
    threads[t] = std::thread([t, &sizes] {
      std::mt19937 own{uint32_t(t)};
      std::vector<void*> held;
      for (int i = 0; i < 3000; ++i) {
        held.push_back(MemAlloc(sizes[own() % 3], __FILE__, __LINE__, false));
        if (i % 4 == 0) held.back() = MemRealloc(held.back(), 16384, __FILE__, __LINE__);
        if (i % 3 == 0) {
          const size_t at = own() % held.size();
          MemFree(held[at]);
          held[at] = held.back();
          held.pop_back();
        }
      }
      for (void* block : held) MemFree(block);
    });
  }
  for (auto& thread : threads) thread.join();
  const auto after = usedCounts(pools);
  for (size_t i = 0; i < pools.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(after[i], before[i]);
    void* block = MemAlloc(sizes[i], __FILE__, __LINE__, false);
    EXPECT_EQ(address(block) % pools[i]->BlockSize(), 0u);
    MemFree(block);
  }
}

}  // namespace
