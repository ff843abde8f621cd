// Hash: a chained hash table of value pointers under 32-bit keys. Keys are
// not unique (the caller decides); buckets keep head and tail so appends are
// constant time. Memory from the allocator; no lock.
#pragma once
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
    m_buckets = static_cast<Bucket*>(MemAlloc(bucketCount * sizeof(Bucket), __FILE__, __LINE__, true));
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
    Bucket& b = m_buckets[key & m_mask];
    node->previous = b.tail;
    if (b.tail != nullptr)
      b.tail->next = node;
    else
      b.head = node;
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
    Bucket& b = m_buckets[node->key & m_mask];
    if (node->previous != nullptr)
      node->previous->next = node->next;
    else
      b.head = node->next;
    if (node->next != nullptr)
      node->next->previous = node->previous;
    else
      b.tail = node->previous;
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
    for (uint32_t i = m_mask + 1; i-- > 0;) {
      Bucket& b = m_buckets[i];
      while (b.head != nullptr) {
        Node* n = b.head;
        b.head = n->next;
        releaseValue(n->value, mode);
        MemFree(n);
        --m_count;
      }
      b.tail = nullptr;
    }
  }

  // Visits buckets in index order, each from head to tail; `visit(node)`.
  template <typename F>
  void ForEach(F&& visit) const {
    for (uint32_t i = 0; i <= m_mask; ++i)
      for (Node* n = m_buckets[i].head; n != nullptr;) {
        Node* next = n->next;  // the visitor may delete n
        visit(n);
        n = next;
      }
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
  uint32_t m_mask;
  int m_count = 0;
};
