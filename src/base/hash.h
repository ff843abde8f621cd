// Hash: a chained hash table of value pointers under 32-bit keys. Keys are
// not unique (the caller decides); buckets keep head and tail so appends are
// constant time. A bitmap of the buckets that hold nodes lets walks skip
// the empty ones, so a small table in many buckets (an event's map) is
// walked and cleared in a few steps. Memory from the allocator; no lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/mem_alloc.h"

template <typename T>
class Hash {
 public:
  struct Node {
    Node* previous;
    Node* next;
    uint32_t key;
    T* value;
  };
  struct Bucket {
    Node* head;
    Node* tail;
  };

  // `bucketCount` must be a power of two (128, 256, 512 and 1024 are used).
  explicit Hash(uint32_t bucketCount) {
    m_words = (bucketCount + 63) / 64;
    const size_t bytes = size_t(bucketCount) * sizeof(Bucket) + size_t(m_words) * sizeof(uint64_t);
    m_buckets = static_cast<Bucket*>(MemAlloc(bytes, __FILE__, __LINE__, true));
    m_used = reinterpret_cast<uint64_t*>(m_buckets + bucketCount);
    m_mask = bucketCount - 1;
  }
  ~Hash() {
    Clear(0);
    MemFree(m_buckets);
  }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;

  Node* Append(uint32_t key, T* value) {
    Node* node = static_cast<Node*>(MemAlloc(sizeof(Node), __FILE__, __LINE__, true));
    node->key = key;
    node->value = value;
    const uint32_t index = key & m_mask;
    Bucket& b = m_buckets[index];
    node->previous = b.tail;
    if (b.tail != nullptr) {
      b.tail->next = node;
    } else {
      b.head = node;
      m_used[index / 64] |= uint64_t(1) << (index % 64);
    }
    b.tail = node;
    ++m_count;
    return node;
  }

  // The first node of the key's bucket with that key, from the head.
  Node* FindNode(uint32_t key) const {
    for (Node* n = m_buckets[key & m_mask].head; n != nullptr; n = n->next)
      if (n->key == key) return n;
    return nullptr;
  }
  T* Find(uint32_t key) const {
    Node* n = FindNode(key);
    return n != nullptr ? n->value : nullptr;
  }

  // Unlinks and frees the node; the value stays the caller's.
  void Delete(Node* node) {
    const uint32_t index = node->key & m_mask;
    Bucket& b = m_buckets[index];
    if (node->previous != nullptr)
      node->previous->next = node->next;
    else
      b.head = node->next;
    if (node->next != nullptr)
      node->next->previous = node->previous;
    else
      b.tail = node->previous;
    if (b.head == nullptr) m_used[index / 64] &= ~(uint64_t(1) << (index % 64));
    MemFree(node);
    --m_count;
  }
  // Deletes the first node with the key; false when there is none.
  bool Delete(uint32_t key) {
    Node* n = FindNode(key);
    if (n == nullptr) return false;
    Delete(n);
    return true;
  }

  // Empties every bucket, last to first. mode 1 deletes each value (virtual
  // destructor), 2 frees it with MemFree, 3 runs its destructor then frees it;
  // other modes leave the values.
  void Clear(int mode) {
    for (uint32_t i = m_words; i-- > 0;) {
      while (m_used[i] != 0) {
        const uint32_t top = 63 - __builtin_clzll(m_used[i]);
        Bucket& b = m_buckets[i * 64 + top];
        while (b.head != nullptr) {
          Node* n = b.head;
          b.head = n->next;
          releaseValue(n->value, mode);
          MemFree(n);
          --m_count;
        }
        b.tail = nullptr;
        m_used[i] &= ~(uint64_t(1) << top);
      }
    }
  }

  // Empties every bucket, last to first and each from its tail: the node is
  // unlinked and freed, then `release(value)` is called.
  template <typename F>
  void Drain(F&& release) {
    for (uint32_t i = m_words; i-- > 0;) {
      while (m_used[i] != 0) {
        const uint32_t index = i * 64 + 63 - __builtin_clzll(m_used[i]);
        while (Node* n = m_buckets[index].tail) {
          T* value = n->value;
          Delete(n);
          release(value);
        }
      }
    }
  }

  // Visits buckets in index order, each from head to tail; `visit(node)`.
  // The visitor may delete the node it is given.
  template <typename F>
  void ForEach(F&& visit) const {
    for (uint32_t i = 0; i < m_words; ++i) {
      for (uint64_t bits = m_used[i]; bits != 0;) {
        const uint32_t bit = __builtin_ctzll(bits);
        for (Node* n = m_buckets[i * 64 + bit].head; n != nullptr;) {
          Node* next = n->next;  // the visitor may delete n
          visit(n);
          n = next;
        }
        // Read again: the visitor may have emptied or filled later buckets.
        bits = m_used[i] & ~((uint64_t(2) << bit) - 1);
      }
    }
  }

  // The first bucket holding nodes at or after `from`, and the last at or
  // before it; -1 when there is none.
  int64_t NextUsedBucket(uint32_t from) const {
    for (uint32_t i = from / 64; i < m_words; ++i) {
      const uint64_t bits = m_used[i] & (i == from / 64 ? ~((uint64_t(1) << (from % 64)) - 1) : ~uint64_t(0));
      if (bits != 0) return int64_t(i) * 64 + __builtin_ctzll(bits);
    }
    return -1;
  }
  int64_t PreviousUsedBucket(uint32_t from) const {
    for (uint32_t i = from / 64 + 1; i-- > 0;) {
      const uint64_t keep = from % 64 == 63 ? ~uint64_t(0) : (uint64_t(2) << (from % 64)) - 1;
      const uint64_t bits = m_used[i] & (i == from / 64 ? keep : ~uint64_t(0));
      if (bits != 0) return int64_t(i) * 64 + 63 - __builtin_clzll(bits);
    }
    return -1;
  }

  int Count() const { return m_count; }
  uint32_t Mask() const { return m_mask; }
  const Bucket& BucketAt(uint32_t index) const { return m_buckets[index & m_mask]; }

 private:
  static void releaseValue(T* value, int mode) {
    if (value == nullptr) return;
    if constexpr (std::is_class_v<T>) {
      if (mode == 1) {
        delete value;
      } else if (mode == 3) {
        value->~T();
        MemFree(value);
      } else if (mode == 2) {
        MemFree(value);
      }
    } else {
      if (mode == 2 || mode == 3) MemFree(value);
    }
  }

  Bucket* m_buckets;
  uint64_t* m_used;  // bit i: bucket i holds nodes
  uint32_t m_words;
  uint32_t m_mask;
  int m_count = 0;
};
