// The one allocator of the program. Small requests (up to 256 bytes, and
// exactly 16384 bytes) come from block pools; the rest from the C library with
// a 16-byte header. Global new and delete route here; new memory is zeroed.
#pragma once
#include <cstdint>

void* MemAlloc(uint32_t size, const char* file, int line, bool zero);
void* MemAllocBlock(uint32_t size, const char* file, int line, bool zero);
void MemFree(void* block);
// Grows a block (never shrinks): returns the same block when it is already
// large enough, else a zero-filled copy.
void* MemRealloc(void* block, uint32_t newSize, const char* file, int line);
void MemReallocPtr(void** block, uint32_t newSize, const char* file, int line);
// True only for blocks on the tracked (headered) path.
bool MemIsAllocated(const void* pointer);

#define QB_ALLOC(size) MemAlloc((size), __FILE__, __LINE__, true)
#define QB_REALLOC(block, size) MemRealloc((block), (size), __FILE__, __LINE__)
