// The allocator's dealings with the kernel's pages, beside mem_alloc.h: for
// the block pools' page supply and for the tests of both.
#pragma once
#include <cstddef>
#include <cstdint>

// Has the kernel make present (writable, contents unchanged) every system
// page holding a byte of [memory, memory + bytes), in one call rather than
// a fault each. The memory must be mapped; nothing changes but the time,
// and on a kernel without the call nothing changes at all.
void MemMakePresent(void* memory, size_t bytes);

// Whether MemRealloc grows a tracked block to 1 MiB or more in a mapping of
// its own (no copy at each growth; see mem_alloc.cpp). On in builds with
// pools by default, off in the sanitizer build, so that the sanitizer sees
// every block; tests may set it at any time. Blocks already in mappings
// stay there either way.
void MemoryManager_SetMappedGrowth(bool enabled);

// The reserved range: one large address-space reservation (no memory behind
// it until written), reserved on first use, that the pools' pages are cut
// from by an atomic bump, page-aligned, so making a page takes no C-library
// call and no mapping of its own. MemMakeReserved gives untracked memory
// for a block of `size` bytes from it (see MemMakeUntracked, which tries it
// first), or null when the range is off or used up; any thread may call it
// without the lock. A tracked block in the range is given back to it when
// freed (its pages returned to the kernel; the next block of that size
// takes it first), never to the C library. On in builds with pools by
// default, off in the sanitizer build (its leak check does not look inside
// the range); blocks already in the range stay there either way.
void* MemMakeReserved(uint32_t size);
// Whether `pointer` lies inside the reserved range.
bool MemIsInReservedRange(const void* pointer);
// For tests: turns the reserved range on or off and leaves at most
// `moreBytes` more of it to be cut (freed blocks are still taken back).
void MemoryManager_SetReservedRange(bool enabled, size_t moreBytes);

// A growable block: a tracked block at the start of an address-space
// reservation of its own (no memory behind it until written), so that
// MemRealloc grows it where it is: only its header and the totals change,
// nothing is copied and no C-library or mapping call is made; the kernel
// gives the grown part's pages. MemAllocGrowable gives a zero-filled one
// of `size` bytes that grows in place up to `limitBytes` (tracked set and
// totals as MemAlloc(size, zeroed) would change them), or null when
// growable blocks are off, `size` is 0 or past the limit, the process has
// a limit on its address space or the kernel refuses the reservation: the
// caller then takes MemAlloc. Growth past the
// limit, or to a size a pool serves, moves it as any tracked block moves;
// MemFree gives the reservation back. On in builds with pools by default,
// off in the sanitizer build (its leak check does not look inside the
// reservation); blocks already made stay growable either way.
void* MemAllocGrowable(uint32_t size, uint32_t limitBytes);
// For tests: turns growable blocks on or off; gives the setting before.
bool MemoryManager_SetGrowableBlocks(bool enabled);
