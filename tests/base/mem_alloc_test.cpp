#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/bucket.h"
#include "base/console.h"
#include "base/mem_alloc.h"
#include "base/mem_pages.h"

namespace {

bool allZero(const void* block, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(MemAlloc, ZeroSizeGivesNullButTheBlockCoreGivesABlock) {
  EXPECT_EQ(MemAlloc(0, __FILE__, __LINE__, true), nullptr);
  void* block = MemAllocBlock(0, __FILE__, __LINE__, true);
  ASSERT_NE(block, nullptr);
  MemFree(block);
  MemFree(nullptr);  // does nothing
}

TEST(MemAlloc, TrackedTotalsMoveByTheRequestedSize) {
  for (uint32_t size : {257u, 1000u, 16383u, 16385u, 100000u}) {
    SCOPED_TRACE(size);
    MemTotals before = MemGetTotals();
    void* block = MemAlloc(size, __FILE__, __LINE__, true);
    MemTotals during = MemGetTotals();
    EXPECT_EQ(during.bytes - before.bytes, size);
    EXPECT_EQ(during.bytes2 - before.bytes2, size);
    EXPECT_EQ(during.bytes3 - before.bytes3, size);
    EXPECT_EQ(during.blocks - before.blocks, 1u);
    EXPECT_TRUE(MemIsAllocated(block));
    MemFree(block);
    MemTotals after = MemGetTotals();
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_FALSE(MemIsAllocated(block)) << "a freed block still reads as allocated";
  }
}

TEST(MemAlloc, NewMemoryIsZeroFilledEvenWhenReused) {
  for (uint32_t size : {1u, 8u, 24u, 256u, 300u, 16384u, 70000u}) {
    SCOPED_TRACE(size);
    for (int round = 0; round < 3; ++round) {
      auto* block = static_cast<unsigned char*>(MemAlloc(size, __FILE__, __LINE__, true));
      ASSERT_NE(block, nullptr);
      EXPECT_TRUE(allZero(block, size));
      std::memset(block, 0xAB, size);
      MemFree(block);
    }
    for (int round = 0; round < 3; ++round) {
      auto* bytes = new unsigned char[size];
      EXPECT_TRUE(allZero(bytes, size)) << "operator new[] handed out dirty memory";
      std::memset(bytes, 0xCD, size);
      delete[] bytes;
    }
  }
  struct Plain {
    int a;
    double b;
    char text[40];
  };
  for (int round = 0; round < 3; ++round) {
    auto* object = new Plain;
    EXPECT_TRUE(allZero(object, sizeof(Plain)));
    std::memset(object, 0xEE, sizeof(Plain));
    delete object;
  }
}

TEST(MemAlloc, ReallocGrowsWithCopyAndZeroTailAndNeverShrinks) {
  auto* block = static_cast<unsigned char*>(MemAlloc(300, __FILE__, __LINE__, true));
  for (int i = 0; i < 300; ++i) block[i] = static_cast<unsigned char>(i * 7 + 1);
  EXPECT_EQ(MemRealloc(block, 300, __FILE__, __LINE__), block);
  EXPECT_EQ(MemRealloc(block, 10, __FILE__, __LINE__), block) << "a smaller size must keep the block";
  for (int i = 0; i < 300; ++i) ASSERT_EQ(block[i], static_cast<unsigned char>(i * 7 + 1));

  auto* grown = static_cast<unsigned char*>(MemRealloc(block, 5000, __FILE__, __LINE__));
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(grown[i], static_cast<unsigned char>(i * 7 + 1)) << i;
  EXPECT_TRUE(allZero(grown + 300, 5000 - 300));

  void* same = grown;
  MemReallocPtr(&same, 4000, __FILE__, __LINE__);
  EXPECT_EQ(same, grown);
  MemReallocPtr(&same, 9000, __FILE__, __LINE__);
  EXPECT_NE(same, nullptr);
  MemFree(same);

  EXPECT_EQ(MemRealloc(nullptr, 0, __FILE__, __LINE__), nullptr);
  void* fresh = MemRealloc(nullptr, 64, __FILE__, __LINE__);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(allZero(fresh, 64));
  MemFree(fresh);
}

// The allocator must never look in front of memory it did not hand out.
// Growing a block the C library holds (the library may extend it in place
// or move its pages) must give what a new block, a copy and the old block's
// release give: the bytes kept, the rest zero even where the library hands
// back dirty memory, and totals moved by the difference with the block
// count unchanged.
TEST(MemAlloc, ReallocOfTrackedBlocksKeepsBytesZeroesTheRestAndTotalsExact) {
  const uint32_t steps[][2] = {{300, 5000}, {5000, 70000}, {70000, 3u << 20}, {3u << 20, 40u << 20}, {20000, 20008}};
  for (const auto& step : steps) {
    const uint32_t from = step[0], to = step[1];
    SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
    // Dirty memory of the target size, freed first, so that the library
    // may hand it back.
    void* dirty = MemAlloc(to, __FILE__, __LINE__, false);
    std::memset(dirty, 0xAB, to);
    MemFree(dirty);
    auto* block = static_cast<unsigned char*>(MemAlloc(from, __FILE__, __LINE__, true));
    for (uint32_t i = 0; i < from; ++i) block[i] = static_cast<unsigned char>(i * 13 + 5);
    const MemTotals before = MemGetTotals();
    auto* grown = static_cast<unsigned char*>(MemRealloc(block, to, __FILE__, __LINE__));
    const MemTotals after = MemGetTotals();
    ASSERT_NE(grown, nullptr);
    bool kept = true;
    for (uint32_t i = 0; i < from && kept; ++i) kept = grown[i] == static_cast<unsigned char>(i * 13 + 5);
    EXPECT_TRUE(kept);
    EXPECT_TRUE(allZero(grown + from, to - from));
    EXPECT_TRUE(MemIsAllocated(grown));
    if (grown != block) EXPECT_FALSE(MemIsAllocated(block));
    EXPECT_EQ(after.bytes - before.bytes, to - from);
    EXPECT_EQ(after.bytes2 - before.bytes2, to - from);
    EXPECT_EQ(after.bytes3 - before.bytes3, to - from);
    EXPECT_EQ(after.blocks, before.blocks);
    MemFree(grown);
    EXPECT_EQ(MemGetTotals().bytes, before.bytes - from);
  }
}

// Growth to 1 MiB or more moves a block into a mapping of its own, and
// later growth extends or moves the mapping. Every step must give what a
// new block, a copy and the old block's release give, whether the block
// moves, stays inside the mapping's last system page or grows it, and a
// block already in a mapping must keep growing there (and be unmapped when
// freed) after the setting is switched off. The whole block is rewritten
// before each step, so a copy or a move that drops or shifts bytes shows.
TEST(MemAlloc, BlocksGrownInMappingsKeepBytesZeroTheRestAndTotalsExact) {
  struct Step {
    uint32_t to;
    bool mappedGrowth;  // the setting during the step
  };
  const Step steps[] = {{5000, true},           {3u << 20, true},         {(3u << 20) + 100, true},
                        {(3u << 20) + 5000, true}, {(8u << 20) + 1, true}, {40u << 20, false},
                        {(40u << 20) + 3, false}};
  uint32_t size = 300;
  auto* block = static_cast<unsigned char*>(MemAlloc(size, __FILE__, __LINE__, true));
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(size) + " -> " + std::to_string(step.to));
    MemoryManager_SetMappedGrowth(step.mappedGrowth);
    const unsigned char seed = static_cast<unsigned char>(step.to % 251);
    for (uint32_t i = 0; i < size; ++i) block[i] = static_cast<unsigned char>(i * 7 + seed);
    const MemTotals before = MemGetTotals();
    auto* grown = static_cast<unsigned char*>(MemRealloc(block, step.to, __FILE__, __LINE__));
    const MemTotals after = MemGetTotals();
    ASSERT_NE(grown, nullptr);
    uint32_t firstWrong = size;
    for (uint32_t i = 0; i < size && firstWrong == size; ++i) {
      if (grown[i] != static_cast<unsigned char>(i * 7 + seed)) firstWrong = i;
    }
    EXPECT_EQ(firstWrong, size) << "a kept byte changed";
    EXPECT_TRUE(allZero(grown + size, step.to - size));
    EXPECT_TRUE(MemIsAllocated(grown));
    if (grown != block) EXPECT_FALSE(MemIsAllocated(block));
    EXPECT_EQ(after.bytes - before.bytes, step.to - size);
    EXPECT_EQ(after.bytes2 - before.bytes2, step.to - size);
    EXPECT_EQ(after.bytes3 - before.bytes3, step.to - size);
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(MemRealloc(grown, step.to - 1, __FILE__, __LINE__), grown) << "a smaller size must keep the block";
    block = grown;
    size = step.to;
  }
  const MemTotals held = MemGetTotals();
  MemFree(block);
  EXPECT_EQ(held.bytes - MemGetTotals().bytes, size);
  EXPECT_EQ(held.blocks - MemGetTotals().blocks, 1u);
  EXPECT_FALSE(MemIsAllocated(block));
  MemoryManager_SetMappedGrowth(false);
}

// Blocks made for the pools' pages come from the reserved range while it
// lasts. Each must be taken in as a tracked block with exact totals, go
// back to the range when freed or moved by growth (never to the C library,
// which the sanitizer would report) without disturbing its neighbours, and
// be the next block of its own size only: never one of another size, never
// one still held. Past the range's end the C library serves, and a supplied
// pool's pages are cut from the range.
TEST(MemAlloc, ReservedRangeBlocksAreTrackedGivenBackReusedAndFallBackWhenUsedUp) {
  constexpr uint32_t kSize = (1u << 20) + 264;  // a 1 MiB pool page's allocation
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t mapping = (kSize + 16 + page - 1) & ~(page - 1);
  MemoryManager_SetReservedRange(true, 3 * mapping);
  struct Held {
    unsigned char* block;
    uint32_t size;
    unsigned char fill;
  };
  std::vector<Held> held;
  held.reserve(8);
  const MemTotals start = MemGetTotals();
  auto make = [&](uint32_t size) {
    const MemTotals before = MemGetTotals();
    void* untracked = MemMakeUntracked(size);
    EXPECT_EQ(MemGetTotals().bytes, before.bytes) << "untracked memory must not count";
    auto* block = static_cast<unsigned char*>(MemTrackBlock(untracked, size));
    const MemTotals after = MemGetTotals();
    EXPECT_EQ(after.bytes - before.bytes, size);
    EXPECT_EQ(after.bytes2 - before.bytes2, size);
    EXPECT_EQ(after.blocks - before.blocks, 1u);
    EXPECT_TRUE(MemIsAllocated(block));
    const auto fill = static_cast<unsigned char>(held.size() * 37 + 11);
    std::memset(block, fill, size);
    held.push_back({block, size, fill});
    return block;
  };
  auto release = [&](unsigned char* block) {
    const MemTotals before = MemGetTotals();
    for (size_t i = 0; i < held.size(); ++i) {
      if (held[i].block != block) continue;
      MemFree(block);
      EXPECT_EQ(before.bytes - MemGetTotals().bytes, held[i].size);
      EXPECT_EQ(before.blocks - MemGetTotals().blocks, 1u);
      EXPECT_FALSE(MemIsAllocated(block));
      held.erase(held.begin() + ptrdiff_t(i));
      return;
    }
    ADD_FAILURE() << "released a block not held";
  };
  auto expectIntact = [&] {
    for (const Held& h : held) {
      size_t firstWrong = h.size;
      for (size_t b = 0; b < h.size && firstWrong == h.size; ++b) {
        if (h.block[b] != h.fill) firstWrong = b;
      }
      EXPECT_EQ(firstWrong, h.size) << "a held block changed";
    }
  };
  unsigned char* first = make(kSize);
  unsigned char* second = make(kSize);
  unsigned char* third = make(kSize);
  for (unsigned char* block : {first, second, third}) {
    EXPECT_TRUE(MemIsInReservedRange(block));
    EXPECT_EQ((address(block) - 16) % page, 0u) << "a range block's header starts a system page";
  }
  EXPECT_GE(std::min({address(second) - address(first), address(third) - address(second)}), mapping);
  unsigned char* pastEnd = make(kSize);
  EXPECT_FALSE(MemIsInReservedRange(pastEnd)) << "the used-up range must hand over to the C library";
  release(second);
  unsigned char* otherSize = make(kSize / 2);
  EXPECT_FALSE(MemIsInReservedRange(otherSize)) << "a freed range block went to a block of another size";
  EXPECT_EQ(make(kSize), second) << "a freed range block must be the next one of its size";
  expectIntact();
  // Growth moves a range block as a pool block moves: copied, zeros past it,
  // and the old one back in the range for the next block of its size.
  const MemTotals beforeGrowth = MemGetTotals();
  auto* grown = static_cast<unsigned char*>(MemRealloc(first, kSize + 5000, __FILE__, __LINE__));
  EXPECT_EQ(MemGetTotals().bytes - beforeGrowth.bytes, 5000u);
  EXPECT_EQ(MemGetTotals().blocks, beforeGrowth.blocks);
  EXPECT_FALSE(MemIsAllocated(first));
  EXPECT_EQ(grown[0], held[0].fill);
  EXPECT_EQ(grown[kSize - 1], held[0].fill);
  EXPECT_TRUE(allZero(grown + kSize, 5000));
  held[0] = {grown, kSize + 5000, 0};
  std::memset(grown, 0, kSize + 5000);
  EXPECT_EQ(make(kSize), first);
  expectIntact();
  while (!held.empty()) release(held.back().block);
  EXPECT_EQ(MemGetTotals().bytes, start.bytes);
  EXPECT_EQ(MemGetTotals().blocks, start.blocks);

  MemoryManager_SetReservedRange(true, SIZE_MAX);
  using Pool = CBucket<64, 1u << 16, false>;
  auto* pool = new Pool();  // joined pools live for the whole process
  ASSERT_TRUE(pool->JoinSupply());
  std::vector<void*> blocks;
  for (uint32_t i = 0; i < 5 * pool->BlocksPerPage(); ++i) blocks.push_back(pool->AllocOverwritten());
  for (void* block : blocks) {
    ASSERT_TRUE(MemIsInReservedRange(block)) << "a supplied pool's page from outside the range";
    pool->Free(block);
  }
  MemoryManager_SetReservedRange(false, SIZE_MAX);
}

// A growable block (the object table's storage: 8-byte entries, grown by
// half from 128) grows where it is up to its limit. Every step must keep
// every entry, give zeros past them and move the totals as a new block and
// the old one's release would; in place the block must not move, past the
// limit it must move as any tracked block, and with growable blocks off or a
// first size past the limit the caller's ordinary block (MemAlloc) grows as
// before. The entries are rewritten before each step, so a growth that drops,
// shifts or leaves stale bytes shows; freeing one must give its reservation
// back (passing it to the C library is a bad free under the sanitizer).
TEST(MemAlloc, GrowableBlocksGrowInPlaceWithExactTotalsAndMoveWhenOffOrPastTheirLimit) {
  struct Case {
    const char* name;
    bool enabled;
    uint32_t limitEntries;
    bool growable;  // whether MemAllocGrowable gives the block
  };
  const Case cases[] = {{"off", false, 1u << 20, false},
                        {"limit past every step", true, 1u << 20, true},
                        {"limit reached on the second step", true, 288, true},
                        {"limit below the first size", true, 64, false}};
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const bool wasEnabled = MemoryManager_SetGrowableBlocks(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryManager_SetGrowableBlocks(c.enabled);
    const MemTotals start = MemGetTotals();
    uint32_t entries = 128;
    void* made = MemAllocGrowable(entries * 8, c.limitEntries * 8);
    EXPECT_EQ(made != nullptr, c.growable);
    if (made == nullptr) made = MemAlloc(entries * 8, __FILE__, __LINE__, true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(MemGetTotals().bytes - start.bytes, entries * 8);
    EXPECT_EQ(MemGetTotals().blocks - start.blocks, 1u);
    EXPECT_TRUE(MemIsAllocated(made));
    EXPECT_TRUE(allZero(made, entries * 8));
    auto* table = static_cast<uint64_t*>(made);
    bool inPlace = c.growable;
    for (uint64_t step = 1; step <= 12; ++step) {
      const uint32_t grown = entries * 3 / 2;
      // No trace here: its text would be counted in the totals.
      for (uint32_t i = 0; i < entries; ++i) table[i] = (step << 40) ^ (i * 0x9E3779B97F4A7C15ull);
      const MemTotals before = MemGetTotals();
      auto* next = static_cast<uint64_t*>(MemRealloc(table, grown * 8, __FILE__, __LINE__));
      const MemTotals after = MemGetTotals();
      ASSERT_NE(next, nullptr);
      uint32_t firstWrong = entries;
      for (uint32_t i = 0; i < entries && firstWrong == entries; ++i) {
        if (next[i] != ((step << 40) ^ (i * 0x9E3779B97F4A7C15ull))) firstWrong = i;
      }
      EXPECT_EQ(firstWrong, entries) << "a kept entry changed growing from " << entries;
      EXPECT_TRUE(allZero(next + entries, size_t(grown - entries) * 8)) << "growing from " << entries;
      EXPECT_EQ(after.bytes - before.bytes, (grown - entries) * 8) << "growing from " << entries;
      EXPECT_EQ(after.bytes2 - before.bytes2, (grown - entries) * 8);
      EXPECT_EQ(after.bytes3 - before.bytes3, (grown - entries) * 8);
      EXPECT_EQ(after.blocks, before.blocks) << "growing from " << entries;
      EXPECT_TRUE(MemIsAllocated(next));
      if (inPlace && grown <= c.limitEntries) {
        EXPECT_EQ(next, table) << "a growable block moved growing from " << entries;
      } else if (inPlace) {
        EXPECT_NE(next, table) << "a growable block grew past its limit from " << entries;
        EXPECT_FALSE(MemIsAllocated(table));
        inPlace = false;
      }
      table = next;
      entries = grown;
    }
    MemFree(table);
    EXPECT_EQ(MemGetTotals().bytes, start.bytes);
    EXPECT_EQ(MemGetTotals().blocks, start.blocks);
    if (inPlace) {
      const auto reservation = reinterpret_cast<void*>(address(table) & ~(page - 1));
      EXPECT_EQ(msync(reservation, page, MS_ASYNC), -1) << "the reservation was not given back";
    }
  }
  MemoryManager_SetGrowableBlocks(wasEnabled);
}

TEST(MemAlloc, ForeignPointersAreNeverTakenForTrackedBlocks) {
  // A fake header with both check words right in front of a pointer.
  alignas(16) uint32_t fake[8] = {64, 0xDEADC0DE, 0xBAADB00B, 0, 1, 2, 3, 4};
  EXPECT_FALSE(MemIsAllocated(&fake[4]));
  int onStack = 0;
  static int inData = 0;
  EXPECT_FALSE(MemIsAllocated(&onStack));
  EXPECT_FALSE(MemIsAllocated(&inData));
  EXPECT_FALSE(MemIsAllocated(nullptr));

  // Memory from the C library goes back to it untouched (the sanitizer
  // build reports a bad free or a read in front of the block).
  MemTotals before = MemGetTotals();
  void* foreign = std::malloc(40);
  EXPECT_FALSE(MemIsAllocated(foreign));
  MemFree(foreign);
  EXPECT_EQ(MemGetTotals().bytes, before.bytes);
}

TEST(MemAlloc, ReallocOfAForeignBlockStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  alignas(16) char foreign[64] = {};
  EXPECT_DEATH(
      {
        dup2(2, 1);  // the console line goes to standard output
        MemRealloc(foreign + 16, 128, __FILE__, __LINE__);
      },
      "Why are we reallocing a block that we didn't alloc");
}

TEST(MemAlloc, OutOfMemoryEndsWithMinusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Console_SetHeadless(true);  // no box
  EXPECT_EXIT(
      {
        dup2(2, 1);
        OutOfMemoryHandler(123456);
      },
      testing::ExitedWithCode(255), "Out of Memory allocating 123456 bytes");
  Console_SetHeadless(false);
}

TEST(MemAlloc, SizesNearFourGigabytesGiveNull) {
  for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFF0u, 0xFFFFFFEFu}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(MemAllocBlock(size, __FILE__, __LINE__, false), nullptr);
  }
}

TEST(GlobalNew, EveryFormGivesUsableZeroedMemory) {
  // new of zero bytes: a unique non-null pointer.
  void* a = ::operator new(0);
  void* b = ::operator new(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  ::operator delete(a);
  ::operator delete(b, size_t{0});
  int* none = new int[0];
  EXPECT_NE(none, nullptr);
  delete[] none;

  void* quiet = ::operator new(100, std::nothrow);
  ASSERT_NE(quiet, nullptr);
  EXPECT_TRUE(allZero(quiet, 100));
  ::operator delete(quiet, std::nothrow);

  // Sizes the allocator cannot take: the throwing forms throw, the nothrow
  // forms give null; neither ends the program.
  size_t huge = size_t{1} << 40;
  EXPECT_THROW((void)::operator new(huge), std::bad_alloc);
  EXPECT_EQ(::operator new[](huge, std::nothrow), nullptr);
}

TEST(GlobalNew, AlignedFormsKeepTheirAlignment) {
  struct Case {
    size_t size;
    size_t alignment;
  };
  const Case cases[] = {{8, 16}, {1, 16}, {24, 16}, {300, 16}, {64, 32}, {10, 64},
                        {100, 256}, {16384, 4096}, {5, 8192}, {0, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " alignment " << c.alignment);
    for (int round = 0; round < 3; ++round) {
      auto align = static_cast<std::align_val_t>(c.alignment);
      void* p = ::operator new(c.size, align);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(address(p) % c.alignment, 0u);
      EXPECT_TRUE(allZero(p, c.size));
      std::memset(p, 0x5C, c.size);
      ::operator delete(p, c.size, align);
      void* q = ::operator new[](c.size, align, std::nothrow);
      ASSERT_NE(q, nullptr);
      EXPECT_EQ(address(q) % c.alignment, 0u);
      EXPECT_TRUE(allZero(q, c.size));
      ::operator delete[](q, align);
    }
  }
  struct alignas(128) Wide {
    char bytes[200];
  };
  auto* wide = new Wide[3];
  EXPECT_EQ(address(wide) % 128, 0u);
  EXPECT_TRUE(allZero(wide, sizeof(Wide) * 3));
  delete[] wide;
}

TEST(MemAlloc, ThreadsAllocatingTogetherKeepTheTotals) {
  MemTotals before = MemGetTotals();
  std::thread threads[4];
  for (int t = 0; t < 4; ++t) {
    threads[t] = std::thread([t] {
      std::vector<void*> blocks;
      for (int i = 0; i < 2000; ++i) {
        uint32_t size = static_cast<uint32_t>((i * 37 + t * 11) % 600 + 1);
        blocks.push_back(MemAlloc(size, __FILE__, __LINE__, true));
        if (i % 3 == 0) {
          blocks.back() = MemRealloc(blocks.back(), size * 2, __FILE__, __LINE__);
        }
        if (i % 5 == 0) {
          MemFree(blocks.front());
          blocks.erase(blocks.begin());
        }
      }
      for (void* block : blocks) MemFree(block);
    });
  }
  for (auto& thread : threads) thread.join();
  MemTotals after = MemGetTotals();
  // Pool pages made meanwhile stay (they are tracked blocks of their own).
  if (!MemoryManager_PoolsBuilt()) {
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.blocks, before.blocks);
  }
}

TEST(MemAlloc, PairsGiveWhatTwoSingleCallsGive) {
  // Zero sizes give null, as MemAlloc does; the zero flag is per block.
  void* first = reinterpret_cast<void*>(1);
  void* second = reinterpret_cast<void*>(1);
  MemAllocTwo(0, true, &first, 0, true, &second);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  MemFreeTwo(nullptr, nullptr);
  const uint32_t sizes[] = {1, 16, 255, 300, 16384, 70000};
  for (uint32_t a : sizes) {
    for (uint32_t b : sizes) {
      SCOPED_TRACE(testing::Message() << a << " and " << b);
      MemTotals before = MemGetTotals();
      MemAllocTwo(a, false, &first, b, true, &second);
      ASSERT_NE(first, nullptr);
      ASSERT_NE(second, nullptr);
      EXPECT_NE(first, second);
      EXPECT_TRUE(allZero(second, b));
      std::memset(first, 0x3C, a);
      std::memset(second, 0x4D, b);
      EXPECT_EQ(MemRealloc(first, a, __FILE__, __LINE__), first) << "the first block holds its full size";
      MemFreeTwo(first, second);
      MemTotals after = MemGetTotals();
      if (!MemoryManager_PoolsBuilt()) {
        EXPECT_EQ(after.bytes, before.bytes);
        EXPECT_EQ(after.blocks, before.blocks);
      }
    }
  }
  // Either block may be null on free.
  MemAllocTwo(8, true, &first, 0, true, &second);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  MemFreeTwo(first, nullptr);
  MemAllocTwo(0, true, &first, 8, true, &second);
  MemFreeTwo(nullptr, second);
}

// Threads that allocate, grow (a hold of the lock that takes it again inside)
// and free in pairs: every block keeps the bytes its owner wrote, so no two
// threads were ever handed the same block and no free list or tracked-set
// change was lost. The threads outnumber the cores, so holders are also
// preempted and waiters sleep and are woken.
void ChurnFromThreadsWithNestedHolds() {
  constexpr int kThreads = 12;
  std::vector<std::thread> threads;
  std::vector<int> damaged(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &damaged] {
      struct Live {
        unsigned char* block;
        uint32_t size;
        unsigned char mark;
      };
      std::vector<Live> live;
      uint32_t seed = 0x9E3779B9u * static_cast<uint32_t>(t + 1);
      auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
      };
      auto sizeOf = [&next] { return next() % 16 == 0 ? 300 + next() % 5000 : 1 + next() % 256; };
      auto intact = [](const Live& l) {
        for (uint32_t i = 0; i < l.size; ++i) {
          if (l.block[i] != l.mark) return false;
        }
        return true;
      };
      for (int round = 0; round < 6000; ++round) {
        auto mark = static_cast<unsigned char>(t * 16 + round % 16);
        void* a = nullptr;
        void* b = nullptr;
        uint32_t sizeA = sizeOf();
        uint32_t sizeB = sizeOf();
        MemAllocTwo(sizeA, false, &a, sizeB, true, &b);
        std::memset(a, mark, sizeA);
        std::memset(b, mark, sizeB);
        live.push_back({static_cast<unsigned char*>(a), sizeA, mark});
        live.push_back({static_cast<unsigned char*>(b), sizeB, mark});
        if (round % 3 == 0) {
          Live& grow = live[next() % live.size()];
          if (!intact(grow)) ++damaged[t];
          uint32_t grown = grow.size + 1 + next() % 300;
          grow.block = static_cast<unsigned char*>(MemRealloc(grow.block, grown, __FILE__, __LINE__));
          std::memset(grow.block, grow.mark, grown);
          grow.size = grown;
        }
        while (live.size() > 40) {
          size_t i = next() % (live.size() - 1);
          Live one = live[i];
          Live two = live[i + 1];
          if (!intact(one) || !intact(two)) ++damaged[t];
          live.erase(live.begin() + static_cast<std::ptrdiff_t>(i), live.begin() + static_cast<std::ptrdiff_t>(i) + 2);
          MemFreeTwo(one.block, two.block);
        }
      }
      for (const Live& l : live) {
        if (!intact(l)) ++damaged[t];
        MemFree(l.block);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(damaged[t], 0) << "thread " << t;
}

TEST(MemAlloc, ThreadsWithNestedHoldsNeverShareABlock) {
  MemTotals before = MemGetTotals();
  ChurnFromThreadsWithNestedHolds();
  MemTotals after = MemGetTotals();
  if (!MemoryManager_PoolsBuilt()) {
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.blocks, before.blocks);
  }
}

TEST(MemAlloc, PooledThreadsWithNestedHoldsNeverShareABlock) {
  MemoryManager_SetPoolsEnabled(true);
  MemFree(MemAllocBlock(8, __FILE__, __LINE__, true));
  ASSERT_TRUE(MemoryManager_PoolsBuilt());
  ChurnFromThreadsWithNestedHolds();
}

TEST(MemAlloc, DumpTotalWritesTheByteTotalTwice) {
  testing::internal::CaptureStdout();
  MemDumpTotal();
  std::string line = testing::internal::GetCapturedStdout();
  long decimal = -1;
  unsigned long hex = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "Total memory used = %ld(0x%lx) bytes", &decimal, &hex), 2) << line;
  EXPECT_EQ(static_cast<unsigned long>(decimal), hex);
  EXPECT_GT(decimal, 0);
  EXPECT_EQ(line.back(), '\n');
}

TEST(MemAlloc, CaptureStackGivesOneLinePerFrame) {
  char* text = MemCaptureStack();
  ASSERT_NE(text, nullptr);
  std::string stack(text);
  std::free(text);
  ASSERT_FALSE(stack.empty());
  // Frames count down to 0, each line ends with CR LF.
  EXPECT_NE(stack.find("0: "), std::string::npos);
  EXPECT_EQ(stack.substr(stack.size() - 2), "\r\n");
  EXPECT_NE(stack.find(" - 0x"), std::string::npos);
}

}  // namespace
