// Small list templates: a growable pointer list (List), a doubly linked
// list that runs newest first (SLinkedList) and an appending text list
// (TStringList). Memory from the allocator; no lock; items are not owned.
#pragma once
#include <cstdint>

#include "base/mem_alloc.h"

template <typename T>
class List {
 public:
  List() { m_items = static_cast<T**>(MemAlloc(32 * sizeof(T*), __FILE__, __LINE__, true)); }
  ~List() { MemFree(m_items); }
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  // Doubles the capacity when full.
  void Add(T* item) {
    if (m_count == m_capacity) {
      m_items = static_cast<T**>(MemRealloc(m_items, 2 * m_capacity * sizeof(T*), __FILE__, __LINE__));
      m_capacity *= 2;
    }
    m_items[m_count++] = item;
  }
  // Forgets the items; the storage stays.
  void Clear() { m_count = 0; }

  T* operator[](int index) const { return m_items[index]; }
  int Count() const { return m_count; }
  int Capacity() const { return m_capacity; }

 private:
  T** m_items;
  int m_capacity = 32;
  int m_count = 0;
};

template <typename T>
class SLinkedList {
 public:
  struct Node {
    Node* towardFirst;
    Node* towardLast;
    T* item;
  };

  SLinkedList() = default;
  ~SLinkedList() { Clear(); }
  SLinkedList(const SLinkedList&) = delete;
  SLinkedList& operator=(const SLinkedList&) = delete;

  // The new node becomes the first: the list runs newest first.
  Node* Add(T* item) {
    Node* node = static_cast<Node*>(MemAlloc(sizeof(Node), __FILE__, __LINE__, true));
    node->item = item;
    node->towardLast = m_first;
    if (m_first != nullptr)
      m_first->towardFirst = node;
    else
      m_last = node;
    m_first = node;
    ++m_count;
    return node;
  }
  // Frees every node (not the items).
  void Clear() {
    for (Node* n = m_first; n != nullptr;) {
      Node* next = n->towardLast;
      MemFree(n);
      n = next;
    }
    m_first = m_last = nullptr;
    m_count = 0;
  }

  Node* First() const { return m_first; }
  Node* Last() const { return m_last; }
  int Count() const { return m_count; }

 private:
  Node* m_first = nullptr;
  Node* m_last = nullptr;
  int m_count = 0;
};

class TStringList {
 public:
  struct Node {
    Node* next;
    const char* text;
  };

  TStringList() = default;
  ~TStringList() { Clear(); }
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;

  // Appends after the last node; the text stays the caller's.
  Node* Add(const char* text) {
    Node* node = static_cast<Node*>(MemAlloc(sizeof(Node), __FILE__, __LINE__, true));
    node->text = text;
    if (m_last != nullptr)
      m_last->next = node;
    else
      m_first = node;
    m_last = node;
    ++m_count;
    return node;
  }
  void Clear() {
    for (Node* n = m_first; n != nullptr;) {
      Node* next = n->next;
      MemFree(n);
      n = next;
    }
    m_first = m_last = nullptr;
    m_count = 0;
  }

  Node* First() const { return m_first; }
  Node* Last() const { return m_last; }
  int Count() const { return m_count; }

 private:
  Node* m_first = nullptr;
  Node* m_last = nullptr;
  int m_count = 0;
};
