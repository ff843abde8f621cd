// Fixed-size block pools. The allocator owns seven registered pools (their
// pages are in its page registry, so MemFree finds a block's pool by address);
// other modules make standalone pools of their own (value nodes, interpreter
// stacks) and free into them directly; those give their pages back when
// destroyed.
//
// A page is one tracked block of (page bytes + block size + 8) bytes: a header
// {next page of the pool, owning pool}, then bytes filled with 0x78, with the
// blocks starting at (page + block size + 8) rounded down to the block size's
// alignment (the size for a power of two, else its largest power-of-two
// factor), so every block is aligned to it; a page holds
// (page bytes / block size) - 1 blocks. Pages stay until the pool is destroyed.
// A new page's blocks are handed out from the highest address down after the
// free list is empty, each given the bytes it would have had on the filled
// page (its free-list link, then 0x78) as it is first handed out, so a page
// is written once rather than filled, linked and then written again.
//
// Registered pools run under the allocator's lock; a standalone pool is not
// locked: its owner serialises Alloc and Free.
//
// A registered pool (or a standalone one that joined the supply) that has
// added two pages keeps growing, as a rule: from then on its next pages (as
// many as it has, up to four) are made ahead on the page supply threads
// (two, and two more once a pool finds none of its pages ready), which have
// the kernel make their system pages present there, so the growth that
// follows costs the pool's thread no page faults. Such a pool's pages come
// from the allocator's reserved range while it lasts (MemMakeReserved), so
// neither the supply nor the pool waits on the C library or the kernel's
// address-space lock for them. The supplied memory is taken in as a tracked
// block only when the pool adds it, so the totals and the tracked set change
// when and as they did without the supply; a pool whose supplied page is not
// ready makes its own.
#pragma once
#include <cstddef>
#include <cstdint>

class CBucketBase {
 public:
  CBucketBase(const CBucketBase&) = delete;
  CBucketBase& operator=(const CBucketBase&) = delete;

  // Empties the page list and the free list; used count 0. Pages are not freed.
  virtual void Reset();
  // Verifies that every free block lies inside one of the pool's pages; a
  // block outside all of them aborts the program. A debugging aid.
  virtual void Check() const;
  virtual uint32_t BlockSize() const { return m_blockSize; }
  // Pushes the block on the free list and returns true. A standalone pool
  // first checks that one of its pages holds the block and returns false,
  // changing nothing, when none does.
  virtual bool Free(void* block);

  // Pops a block (adding a page when the free list is empty); with `zero`
  // the whole block is zero-filled. Null only when a page cannot be made.
  void* Alloc(bool zero);

  // Alloc(false) for a caller that writes every byte of the block before it
  // reads any: a block carved from the newest page is handed out inline, as
  // the page has it, without the link and fill Alloc writes into it.
  void* AllocOverwritten() {
    if (m_freeList == nullptr && m_carveNext != 0) [[likely]] {
      const uintptr_t at = m_carveNext;
      m_carveNext = at > m_carveLow ? at - m_blockSize : 0;
      ++m_usedCount;
      --m_freeCount;
      return reinterpret_cast<void*>(at);
    }
    return Alloc(false);
  }

  int32_t UsedCount() const { return m_usedCount; }
  int32_t FreeCount() const { return m_freeCount; }
  uint32_t PageBytes() const { return m_pageBytes; }
  uint32_t PageAllocationBytes() const { return m_pageBytes + m_blockSize + 8; }
  uint32_t BlocksPerPage() const { return m_pageBytes / m_blockSize - 1; }
  bool Registered() const { return m_registered; }
  // Makes this standalone pool's growth supplied as a registered pool's is
  // (see the page supply above). Only for a pool that lives for the whole
  // process: the supply may hold pages made for it at any time. False,
  // changing nothing, for a registered pool or when the supply's table of
  // standalone pools is full.
  bool JoinSupply();

 protected:
  CBucketBase(uint32_t blockSize, uint32_t pageBytes, bool registered)
      : m_blockSize(blockSize), m_pageBytes(pageBytes), m_registered(registered) {}
  // Gives the pages back. Only standalone pools are ever destroyed: the
  // registered ones live for the whole process.
  ~CBucketBase();

 private:
  friend int Bucket_WaitForSupply(const CBucketBase* pool);
  // The pool's place in the page supply, or -1 when it takes no part.
  int supplyIndex() const;
  bool addPage();
  bool ownsBlock(const void* block) const;

  void* m_pages = nullptr;     // first page; pages chain through their headers
  void* m_freeList = nullptr;  // first free block; its first word is the next
  // The newest page's blocks not yet handed out: from m_carveNext down to
  // m_carveLow (none when m_carveNext is 0). They count as free.
  uintptr_t m_carveNext = 0;
  uintptr_t m_carveLow = 0;
  int32_t m_pageCount = 0;     // pages added since the pool was made
  int8_t m_supplyIndex = -1;   // a standalone pool's place in the supply, once joined
  int32_t m_usedCount = 0;     // blocks handed out
  int32_t m_freeCount = 0;     // blocks on the free list
  const uint32_t m_blockSize;  // a multiple of 8; a registered pool's a power of two
  const uint32_t m_pageBytes;
  const bool m_registered;
};

// kBlockSize must be a multiple of 8 (a free block holds a pointer), and a
// power of two for a registered pool (the allocator's size classes).
template <uint32_t kBlockSize, uint32_t kPageBytes, bool kRegistered>
class CBucket final : public CBucketBase {
  static_assert(kBlockSize >= 8 && kBlockSize % 8 == 0);
  static_assert(!kRegistered || (kBlockSize & (kBlockSize - 1)) == 0);
  static_assert(kPageBytes / kBlockSize >= 2);

 public:
  CBucket() : CBucketBase(kBlockSize, kPageBytes, kRegistered) {}
};

// The registered pool that owns `pointer` (found through the page registry),
// or null. The caller holds the allocator's lock (MemFree and MemRealloc do).
CBucketBase* Bucket_FindPage(const void* pointer);
// Adds a page's address range to the registry (kept sorted by start).
void Bucket_RegisterPage(const void* first, const void* last);
// Waits until no pool's supplied page is still being made and gives how
// many supplied pages wait for `pool` (every pool when null; none for a
// pool outside the supply). For tests: a growing pool's next page is then a
// supplied one when any waits for it.
int Bucket_WaitForSupply(const CBucketBase* pool = nullptr);
// Has the kernel make present (as MemMakePresent) every system page of
// [memory, memory + bytes) soon: on a supply thread while the supply runs
// and none is already waiting to be made present, else here. For memory the
// caller is about to write in order from its start (a growing table's new
// part): the caller's writes may race ahead of the thread's, which change
// nothing but who takes the fault. Freed or remapped before the thread gets
// to it, the range is made present all the same (resident pages, contents
// unchanged) or not at all (unmapped).
void Bucket_MakePresentSoon(void* memory, size_t bytes);
// Index 0..6 of the registered pool serving `size` (8, 16, ..., 256, then
// 16384), or -1 when no pool serves it. Size 0 takes the 8-byte pool.
int Bucket_SizeClass(uint32_t size);
// The pool block for `size` (zero-filled with `zero`), or null when no pool
// serves the size or the pools are off. Builds the pools on first use. The
// caller holds the allocator's lock.
void* Bucket_Alloc(uint32_t size, bool zero);
