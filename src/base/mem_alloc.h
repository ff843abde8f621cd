// The one allocator of the program. Small requests (up to 256 bytes, and
// exactly 16384 bytes) come from block pools; the rest from the C library with
// a 16-byte header. Global new and delete route here; new memory is zeroed.
// Running out of memory ends the process ("Out of Memory!", exit code -1).
#pragma once
#include <cstdint>

// size 0 gives null; otherwise MemAllocBlock, zero-filled when `zero` is set.
void* MemAlloc(uint32_t size, const char* file, int line, bool zero);
// The core: a pool block when one fits, else a tracked block. size 0 takes the
// smallest pool block (or an empty tracked block when the pools are off).
// Gives null only for sizes within 16 bytes of 4 GiB.
void* MemAllocBlock(uint32_t size, const char* file, int line, bool zero);
// Null does nothing. A pointer the allocator did not hand out goes to the C
// library's free, without anything in front of it being read.
void MemFree(void* block);
// MemAlloc of the first size, then of the second, under one hold of the lock:
// the same blocks, in the same order, as the two calls would give.
void MemAllocTwo(uint32_t firstSize, bool firstZero, void** first, uint32_t secondSize, bool secondZero,
                 void** second);
// MemFree of the first block, then of the second, under one hold of the lock.
void MemFreeTwo(void* first, void* second);
// A tracked block made in two steps, so that the first can run on any thread
// without the lock: MemMakeUntracked gives memory for a block of `size`
// bytes (the reserved range's while it lasts, see mem_pages.h, else the C
// library's; null when refused), and MemTrackBlock takes it in as the
// block MemAllocBlock(size, not zeroed) would have given on the tracked path
// at that moment (header, tracked set, totals). Until then the memory is
// nobody's: the totals do not count it and MemFree must not see it.
void* MemMakeUntracked(uint32_t size);
void* MemTrackBlock(void* untracked, uint32_t size);
// Grows a block (never shrinks): returns the same block when it is already
// large enough, else a zero-filled copy.
void* MemRealloc(void* block, uint32_t newSize, const char* file, int line);
void MemReallocPtr(void** block, uint32_t newSize, const char* file, int line);
// True only for blocks on the tracked (headered) path; false for null, pool
// blocks and memory from anywhere else (safe to ask about any pointer).
bool MemIsAllocated(const void* pointer);

// Counters of the tracked path: bytes are requested sizes (headers not
// counted); pool blocks count only as the tracked pages that hold them.
// bytes2 and bytes3 move with bytes; the debug overlay shows all three.
struct MemTotals {
  uint32_t bytes;
  uint32_t blocks;
  uint32_t bytes2;
  uint32_t bytes3;
};
MemTotals MemGetTotals();
// Writes "Total memory used = ..." with the tracked byte total to the output console.
void MemDumpTotal();

// Pools are on by default unless the build switched them off (the sanitizer
// build always does). Runner start-up calls MemoryManager_EnablePools, which
// restores the build's default; MemoryManager_SetPoolsEnabled forces the flag
// (for tests). Either only matters before the first pool block is handed out.
void MemoryManager_EnablePools();
void MemoryManager_SetPoolsEnabled(bool enabled);
bool MemoryManager_PoolsBuilt();

// Bracketing and event hooks kept for callers; they do nothing.
void MemPushLabel(const char* label);
void MemPopLabel();
void MemRecordEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A new C-library text (caller frees with free()) of the calling thread's
// stack, one "%i: %s - 0x%lX\r\n" line per frame but the innermost.
char* MemCaptureStack();

// Ends the process after running out of memory: a top-most box unless
// headless, "Out of Memory allocating %zu bytes" on standard output, exit -1.
[[noreturn]] void OutOfMemoryHandler(uint64_t requestedBytes);

#define QB_ALLOC(size) MemAlloc((size), __FILE__, __LINE__, true)
#define QB_REALLOC(block, size) MemRealloc((block), (size), __FILE__, __LINE__)
