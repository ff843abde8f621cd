// The global operator new and delete in every form, routed to the allocator:
// every object made with new starts zero-filled.
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/mem_alloc.h"

// Named by a linker option on qb_base so that this member of the archive is
// always linked (nothing else refers to it by name).
extern "C" {
int qb_global_new_anchor = 0;
}

namespace {

// The largest request the allocator takes (its sizes are 32-bit, with room
// for the 16-byte header).
constexpr size_t kMaxRequest = 0xFFFFFFFFu - 17;

// Null only when the size is beyond what the allocator takes; running out of
// memory ends the process inside the allocator. Size 0 still gets a block of
// its own: C++ requires a unique non-null pointer.
void* allocate(size_t size) {
  if (size > kMaxRequest) return nullptr;
  return MemAllocBlock(static_cast<uint32_t>(size), __FILE__, __LINE__, true);
}

// Pool blocks are aligned to their own size and tracked blocks to 16 bytes:
// up to 16, padding the request to the alignment is enough (a pool block of
// that size or more, or a tracked block). Anything stricter comes from the C
// library, which MemFree hands back to it.
void* allocateAligned(size_t size, size_t alignment) {
  if (alignment <= 16) return allocate(size < alignment ? alignment : size);
  size_t rounded = (size + alignment - 1) / alignment * alignment;
  if (rounded < size) return nullptr;
  if (rounded == 0) rounded = alignment;
  void* block = std::aligned_alloc(alignment, rounded);
  if (block == nullptr) OutOfMemoryHandler(rounded);
  std::memset(block, 0, rounded);
  return block;
}

void* allocateOrThrow(size_t size) {
  void* block = allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* allocateAlignedOrThrow(size_t size, std::align_val_t alignment) {
  void* block = allocateAligned(size, static_cast<size_t>(alignment));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(size_t size) { return allocateOrThrow(size); }
void* operator new[](size_t size) { return allocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(size_t size, std::align_val_t a) { return allocateAlignedOrThrow(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return allocateAlignedOrThrow(size, a); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocateAligned(size, static_cast<size_t>(a));
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocateAligned(size, static_cast<size_t>(a));
}

void operator delete(void* p) noexcept { MemFree(p); }
void operator delete[](void* p) noexcept { MemFree(p); }
void operator delete(void* p, size_t) noexcept { MemFree(p); }
void operator delete[](void* p, size_t) noexcept { MemFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { MemFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { MemFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { MemFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { MemFree(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { MemFree(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { MemFree(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemFree(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemFree(p); }
