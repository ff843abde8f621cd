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

namespace lists_detail {

// First and last node, count, and the walk that frees every node along the
// `Next` link. The node records are MemAlloc blocks, zero-filled.
template <typename Node, Node* Node::*Next>
class NodeChain {
 public:
  NodeChain() = default;
  ~NodeChain() { Clear(); }
  NodeChain(const NodeChain&) = delete;
  NodeChain& operator=(const NodeChain&) = delete;

  // Frees every node (not what the nodes point at).
  void Clear() {
    for (Node* n = m_first; n != nullptr;) {
      Node* next = n->*Next;
      MemFree(n);
      n = next;
    }
    m_first = m_last = nullptr;
    m_count = 0;
  }
  Node* First() const { return m_first; }
  Node* Last() const { return m_last; }
  int Count() const { return m_count; }

 protected:
  static Node* newNode() { return static_cast<Node*>(MemAlloc(sizeof(Node), __FILE__, __LINE__, true)); }

  Node* m_first = nullptr;
  Node* m_last = nullptr;
  int m_count = 0;
};

template <typename T>
struct LinkedNode {
  LinkedNode* towardFirst;
  LinkedNode* towardLast;
  T* item;
};

struct StringNode {
  StringNode* next;
  const char* text;
};

}  // namespace lists_detail

template <typename T>
class SLinkedList : public lists_detail::NodeChain<lists_detail::LinkedNode<T>, &lists_detail::LinkedNode<T>::towardLast> {
 public:
  using Node = lists_detail::LinkedNode<T>;

  // The new node becomes the first: the list runs newest first.
  Node* Add(T* item) {
    Node* node = this->newNode();
    node->item = item;
    node->towardLast = this->m_first;
    if (this->m_first != nullptr)
      this->m_first->towardFirst = node;
    else
      this->m_last = node;
    this->m_first = node;
    ++this->m_count;
    return node;
  }
};

class TStringList : public lists_detail::NodeChain<lists_detail::StringNode, &lists_detail::StringNode::next> {
 public:
  using Node = lists_detail::StringNode;

  // Appends after the last node; the text stays the caller's.
  Node* Add(const char* text) {
    Node* node = newNode();
    node->text = text;
    if (m_last != nullptr)
      m_last->next = node;
    else
      m_first = node;
    m_last = node;
    ++m_count;
    return node;
  }
};
