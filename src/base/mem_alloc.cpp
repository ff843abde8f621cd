// Plain stand-in until the pooled allocator lands: every block from the C
// library, zero-filled on request.
#include "base/mem_alloc.h"

#include <cstdlib>
#include <cstring>

void* MemAllocBlock(uint32_t size, const char*, int, bool zero) {
  void* p = std::malloc(size == 0 ? 8 : size);
  if (p != nullptr && zero) std::memset(p, 0, size == 0 ? 8 : size);
  return p;
}

void* MemAlloc(uint32_t size, const char* file, int line, bool zero) {
  return size == 0 ? nullptr : MemAllocBlock(size, file, line, zero);
}

void MemFree(void* block) { std::free(block); }

void* MemRealloc(void* block, uint32_t newSize, const char* file, int line) {
  if (block == nullptr) return newSize == 0 ? nullptr : MemAllocBlock(newSize, file, line, true);
  return std::realloc(block, newSize);
}

void MemReallocPtr(void** block, uint32_t newSize, const char* file, int line) {
  *block = MemRealloc(*block, newSize, file, line);
}

bool MemIsAllocated(const void*) { return false; }
