// Hash: a chained hash table of value pointers under 32-bit keys. Keys are
// not unique (the caller decides). Every node sits on one chain in walk
// order (bucket 0 up, each bucket in append order), so walks, the first and
// last node and draining follow links and never look at empty buckets. A
// table of few nodes (an event's map) has no bucket array at all: lookups
// walk the chain. Past kChainNodes nodes the bucket array is made (each
// bucket the first and last node of its run on the chain) with a bitmap of
// the buckets in use, and lookups walk one bucket's run. Memory from the
// allocator; no lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/mem_alloc.h"

template <typename T>
class Hash {
 public:
  struct Node {
    Node* previous;  // neighbours on the chain in walk order
    Node* next;
    uint32_t key;
    T* value;
  };
  struct Bucket {
    Node* head;  // the bucket's first and last node on the chain, or null
    Node* tail;
  };
  // Up to this many nodes a table has no bucket array. A lookup then walks
  // at most this many nodes, which costs less than making, zeroing and
  // freeing the array (4 KiB for 256 buckets) for a map of a few entries.
  static constexpr int kChainNodes = 16;

  // `bucketCount` must be a power of two (128, 256, 512 and 1024 are used).
  explicit Hash(uint32_t bucketCount) : m_words((bucketCount + 63) / 64), m_mask(bucketCount - 1) {}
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
    return AppendNode(node);
  }
  // Appends a node the caller made from MemAlloc with its key and value set
  // (a caller may keep the value in the same block, after the node).
  Node* AppendNode(Node* node) {
    const uint32_t index = node->key & m_mask;
    if (m_buckets == nullptr && m_count >= kChainNodes) makeBuckets();
    if (m_buckets == nullptr) {
      // The chain is in bucket order: the node goes after the last node of
      // its bucket or of a bucket before it.
      Node* after = m_last;
      while (after != nullptr && (after->key & m_mask) > index) after = after->previous;
      link(node, after);
    } else {
      Bucket& b = m_buckets[index];
      if (b.tail != nullptr) {
        link(node, b.tail);
      } else {
        const int64_t before = index == 0 ? -1 : usedAtOrBefore(index - 1);
        link(node, before < 0 ? nullptr : m_buckets[before].tail);
        b.head = node;
        m_used[index / 64] |= uint64_t(1) << (index % 64);
      }
      b.tail = node;
    }
    ++m_count;
    return node;
  }

  // The first node, in walk order, with the key for which match(node) holds.
  template <typename F>
  Node* FindIf(uint32_t key, F&& match) const {
    if (m_buckets == nullptr) return findOnChain(key, match);
    const Bucket& b = m_buckets[key & m_mask];
    Node* n = b.head;
    if (n == nullptr) return nullptr;
    for (;;) {
      if (n->key == key && match(n)) return n;
      if (n == b.tail) return nullptr;
      n = n->next;
    }
  }
  // The first node of the key's bucket with that key, from the head.
  Node* FindNode(uint32_t key) const {
    return FindIf(key, [](Node*) { return true; });
  }
  T* Find(uint32_t key) const {
    Node* n = FindNode(key);
    return n != nullptr ? n->value : nullptr;
  }

  // Unlinks and frees the node; the value stays the caller's.
  void Delete(Node* node) {
    Unlink(node);
    MemFree(node);
  }
  // Takes the node out of the table without freeing it.
  void Unlink(Node* node) {
    if (m_buckets != nullptr) {
      const uint32_t index = node->key & m_mask;
      Bucket& b = m_buckets[index];
      if (b.head == node && b.tail == node) {
        b.head = b.tail = nullptr;
        m_used[index / 64] &= ~(uint64_t(1) << (index % 64));
      } else if (b.head == node) {
        b.head = node->next;
      } else if (b.tail == node) {
        b.tail = node->previous;
      }
    }
    unlink(node);
    --m_count;
  }
  // Deletes the first node with the key; false when there is none.
  bool Delete(uint32_t key) {
    Node* n = FindNode(key);
    if (n == nullptr) return false;
    Delete(n);
    return true;
  }

  // Empties every bucket, last to first, each from its head. mode 1 deletes
  // each value (virtual destructor), 2 frees it with MemFree, 3 runs its
  // destructor then frees it; other modes leave the values.
  void Clear(int mode) {
    while (m_last != nullptr) {
      const uint32_t index = m_last->key & m_mask;
      Node* head = m_last;
      while (head->previous != nullptr && (head->previous->key & m_mask) == index) head = head->previous;
      Node* before = head->previous;
      for (Node* n = head; n != nullptr;) {
        Node* next = n->next;
        releaseValue(n->value, mode);
        MemFree(n);
        --m_count;
        n = next;
      }
      m_last = before;
      if (before != nullptr) before->next = nullptr;
      if (m_buckets != nullptr) {
        m_buckets[index] = Bucket{nullptr, nullptr};
        m_used[index / 64] &= ~(uint64_t(1) << (index % 64));
      }
    }
    m_first = nullptr;
  }

  // Empties every bucket, last to first and each from its tail: the node is
  // unlinked and freed, then `release(value)` is called.
  template <typename F>
  void Drain(F&& release) {
    while (Node* n = m_last) {
      T* value = n->value;
      Delete(n);
      release(value);
    }
  }

  // Visits buckets in index order, each from head to tail; `visit(node)`.
  // The visitor may delete the node it is given, and no other.
  template <typename F>
  void ForEach(F&& visit) const {
    for (Node* n = m_first; n != nullptr;) {
      Node* next = n->next;  // the visitor may delete n
      visit(n);
      n = next;
    }
  }

  // The first and last node in walk order, or null.
  Node* First() const { return m_first; }
  Node* Last() const { return m_last; }
  // The first and last node of bucket `index`, or null.
  Node* BucketHead(uint32_t index) const {
    index &= m_mask;
    if (m_buckets != nullptr) return m_buckets[index].head;
    for (Node* n = m_first; n != nullptr; n = n->next)
      if ((n->key & m_mask) == index) return n;
    return nullptr;
  }
  Node* BucketTail(uint32_t index) const {
    index &= m_mask;
    if (m_buckets != nullptr) return m_buckets[index].tail;
    for (Node* n = m_last; n != nullptr; n = n->previous)
      if ((n->key & m_mask) == index) return n;
    return nullptr;
  }

  // The first bucket holding nodes at or after `from`, and the last at or
  // before it; -1 when there is none.
  int64_t NextUsedBucket(uint32_t from) const {
    if (m_buckets == nullptr) {
      for (Node* n = m_first; n != nullptr; n = n->next)
        if ((n->key & m_mask) >= from) return n->key & m_mask;
      return -1;
    }
    for (uint32_t i = from / 64; i < m_words; ++i) {
      const uint64_t bits = m_used[i] & (i == from / 64 ? ~((uint64_t(1) << (from % 64)) - 1) : ~uint64_t(0));
      if (bits != 0) return int64_t(i) * 64 + __builtin_ctzll(bits);
    }
    return -1;
  }
  int64_t PreviousUsedBucket(uint32_t from) const {
    if (m_buckets == nullptr) {
      for (Node* n = m_last; n != nullptr; n = n->previous)
        if ((n->key & m_mask) <= from) return n->key & m_mask;
      return -1;
    }
    return usedAtOrBefore(from);
  }

  int Count() const { return m_count; }
  uint32_t Mask() const { return m_mask; }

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

  // FindIf of a table without buckets; out of line, so that the lookup in a
  // bucket keeps few registers to save.
  template <typename F>
  __attribute__((noinline)) Node* findOnChain(uint32_t key, F match) const {
    const uint32_t index = key & m_mask;
    for (Node* n = m_first; n != nullptr && (n->key & m_mask) <= index; n = n->next)
      if (n->key == key && match(n)) return n;
    return nullptr;
  }

  // Puts the node on the chain after `after` (at the front when null).
  void link(Node* node, Node* after) {
    node->previous = after;
    node->next = after != nullptr ? after->next : m_first;
    if (node->next != nullptr) {
      node->next->previous = node;
    } else {
      m_last = node;
    }
    if (after != nullptr) {
      after->next = node;
    } else {
      m_first = node;
    }
  }
  void unlink(Node* node) {
    if (node->previous != nullptr) {
      node->previous->next = node->next;
    } else {
      m_first = node->next;
    }
    if (node->next != nullptr) {
      node->next->previous = node->previous;
    } else {
      m_last = node->previous;
    }
  }

  // The bucket array for the nodes on the chain; kept until the table goes.
  void makeBuckets() {
    const size_t bucketCount = size_t(m_mask) + 1;
    const size_t bytes = bucketCount * sizeof(Bucket) + size_t(m_words) * sizeof(uint64_t);
    m_buckets = static_cast<Bucket*>(MemAlloc(uint32_t(bytes), __FILE__, __LINE__, true));
    m_used = reinterpret_cast<uint64_t*>(m_buckets + bucketCount);
    for (Node* n = m_first; n != nullptr; n = n->next) {
      const uint32_t index = n->key & m_mask;
      Bucket& b = m_buckets[index];
      if (b.head == nullptr) {
        b.head = n;
        m_used[index / 64] |= uint64_t(1) << (index % 64);
      }
      b.tail = n;
    }
  }

  int64_t usedAtOrBefore(uint32_t from) const {
    for (uint32_t i = from / 64 + 1; i-- > 0;) {
      const uint64_t keep = from % 64 == 63 ? ~uint64_t(0) : (uint64_t(2) << (from % 64)) - 1;
      const uint64_t bits = m_used[i] & (i == from / 64 ? keep : ~uint64_t(0));
      if (bits != 0) return int64_t(i) * 64 + 63 - __builtin_clzll(bits);
    }
    return -1;
  }

  Node* m_first = nullptr;
  Node* m_last = nullptr;
  Bucket* m_buckets = nullptr;  // null while the table has few nodes
  uint64_t* m_used = nullptr;   // bit i: bucket i holds nodes
  uint32_t m_words;
  uint32_t m_mask;
  int m_count = 0;
};
