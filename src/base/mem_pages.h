// The allocator's dealings with the kernel's pages, beside mem_alloc.h: for
// the block pools' page supply and for the tests of both.
#pragma once
#include <cstddef>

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
