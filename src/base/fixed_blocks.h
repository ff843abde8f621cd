// Blocks of one size for records that only the main thread makes and
// frees: a given-back block waits on a list for the next taker, so a give
// never searches a pool's pages. Fresh blocks are carved from a pool of
// 1 MiB pages, each block aligned to its size (to the size's largest
// power-of-two factor when it is not a power of two), not zeroed: every
// taker writes what it reads. The pool is never destroyed, so its growth
// can be supplied ahead (CBucketBase::JoinSupply). The sanitizer build
// takes fresh blocks from the allocator instead (its pools are off there
// too), so each keeps its own bounds, and poisons a waiting block past its
// link.
#pragma once
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "base/bucket.h"
#include "base/mem_alloc.h"

template <uint32_t kBytes>
struct FixedBlocks {
  CBucket<kBytes, 1u << 20, false>* pool = nullptr;
  void* waiting = nullptr;  // linked through the first word

  void* take() {
    void* block = waiting;
    if (block != nullptr) {
#if defined(__SANITIZE_ADDRESS__)
      ASAN_UNPOISON_MEMORY_REGION(block, kBytes);
#endif
      waiting = *static_cast<void**>(block);
      return block;
    }
#if defined(__SANITIZE_ADDRESS__)
    return MemAlloc(kBytes, __FILE__, __LINE__, false);
#else
    if (pool == nullptr) {
      pool = new CBucket<kBytes, 1u << 20, false>();
      pool->JoinSupply();
    }
    block = pool->AllocOverwritten();
    if (block == nullptr) OutOfMemoryHandler(kBytes);
    return block;
#endif
  }

  void give(void* block) {
    *static_cast<void**>(block) = waiting;
    waiting = block;
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + sizeof(void*), kBytes - sizeof(void*));
#endif
  }
};
