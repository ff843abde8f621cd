// The growable array family: records (cARRAY_STRUCTURE), owned memory
// blocks (cARRAY_MEMORY) and owned objects (cARRAY_CLASS). Growing keeps the
// contents and zero-fills the rest; shrinking keeps the storage. Memory from
// the allocator; no lock.
#pragma once
#include <cstdint>
#include <cstring>

#include "base/mem_alloc.h"

namespace growable_array_detail {

// Reallocates `data` to `count` elements of `width` bytes, zero-filling from
// `oldCount` on. Returns null when the byte size does not fit 32 bits.
inline void* resize(void* data, int oldCount, int count, uint32_t width) {
  const uint64_t bytes = uint64_t(count) * width;
  if (count <= 0 || bytes > 0xFFFFFFFFu) return nullptr;
  auto* block = static_cast<uint8_t*>(MemRealloc(data, static_cast<uint32_t>(bytes), __FILE__, __LINE__));
  if (block != nullptr && count > oldCount)
    std::memset(block + uint64_t(oldCount < 0 ? 0 : oldCount) * width, 0, static_cast<size_t>(uint64_t(count - oldCount) * width));
  return block;
}

}  // namespace growable_array_detail

template <typename T>
struct cARRAY_STRUCTURE {
  int length = 0;
  T* data = nullptr;

  ~cARRAY_STRUCTURE() { MemFree(data); }

  void SetLength(int n) {
    if (n <= 0) {
      MemFree(data);
      data = nullptr;
      length = 0;
      return;
    }
    if (n <= length) {
      length = n;  // the storage stays
      return;
    }
    void* block = growable_array_detail::resize(data, length, n, sizeof(T));
    if (block == nullptr) return;
    data = static_cast<T*>(block);
    length = n;
  }
  T& operator[](int i) { return data[i]; }
  const T& operator[](int i) const { return data[i]; }
};

// Elements are blocks the array owns. Clear frees only the elements that the
// allocator tracks (MemIsAllocated): pool blocks and pointers into other
// memory, such as the game data image, are left alone.
template <typename T>
struct cARRAY_MEMORY {
  int length = 0;
  T** data = nullptr;

  ~cARRAY_MEMORY() { Clear(); }

  void Clear() {
    if (data != nullptr) {
      for (int i = 0; i < length; ++i) {
        if (data[i] != nullptr && MemIsAllocated(data[i])) MemFree(data[i]);
        data[i] = nullptr;
      }
    }
    MemFree(data);
    data = nullptr;
    length = 0;
  }
  void SetLength(int n) {
    if (n <= 0) {
      if (data != nullptr) Clear();
      length = 0;
      return;
    }
    if (n <= length) {
      length = n;
      return;
    }
    void* block = growable_array_detail::resize(data, length, n, sizeof(T*));
    if (block == nullptr) return;
    data = static_cast<T**>(block);
    length = n;
  }
  T*& operator[](int i) { return data[i]; }
};

// Elements are objects the array owns and deletes through their virtual
// destructors. Whoever releases an element elsewhere takes it out first
// (Detach), and whoever releases the storage calls Forget: SetLength(0) then
// deletes nothing twice. `length` is the capacity; `count` the slots in use
// by Add; Add grows by `step` (doubling when the step is 0).
template <typename T>
struct cARRAY_CLASS {
  int length = 0;
  int count = 0;
  int step = 0;
  T** items = nullptr;

  cARRAY_CLASS() = default;
  explicit cARRAY_CLASS(int growthStep) : step(growthStep) {}
  ~cARRAY_CLASS() { SetLength(0); }
  cARRAY_CLASS(const cARRAY_CLASS&) = delete;
  cARRAY_CLASS& operator=(const cARRAY_CLASS&) = delete;

  void SetLength(int n) {
    if (n < 0) n = 0;
    if (n == length) return;
    if (n == 0) {
      if (items != nullptr) {
        for (int i = 0; i < length; ++i) {
          delete items[i];
          items[i] = nullptr;
        }
      }
      MemFree(items);
      items = nullptr;
      length = 0;
      count = 0;
      return;
    }
    if (n < length) {
      length = n;  // shrinking deletes nothing and keeps the storage
      if (count > n) count = n;
      return;
    }
    void* block = growable_array_detail::resize(items, length, n, sizeof(T*));
    if (block == nullptr) return;
    items = static_cast<T**>(block);
    length = n;
  }

  // Reuses the first null slot below count, else appends (growing the
  // storage when full). Returns the index.
  int Add(T* item) {
    for (int i = 0; i < count; ++i) {
      if (items[i] == nullptr) {
        items[i] = item;
        return i;
      }
    }
    if (count == length) {
      const int grown = step > 0 ? length + step : (length > 0 ? length * 2 : 8);
      SetLength(grown);
      if (length != grown) return -1;
    }
    items[count] = item;
    return count++;
  }

  // Takes an element out without deleting it.
  T* Detach(int index) {
    if (index < 0 || index >= length || items == nullptr) return nullptr;
    T* item = items[index];
    items[index] = nullptr;
    return item;
  }
  // Drops the storage after it was released elsewhere: nothing is deleted.
  void Forget() {
    items = nullptr;
    length = 0;
    count = 0;
  }

  T*& operator[](int i) { return items[i]; }
};
