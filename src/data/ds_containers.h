// The ds containers: lists, stacks, queues, maps, priority queues and grids.
// Each holds copies of the tagged values it is given and hands values back by
// pointer into its own storage; callers copy them out.
#pragma once
#include <cstdint>

#include "base/hash.h"
#include "vm/rvalue.h"

class ByteStream;
struct GCObjectList;

// Slot growth shared by the sequence containers: *storage grows (zero-filled,
// never shrinks) to `slots` values; past what the allocator can hold the
// program ends as on running out of memory.
void DsValues_Grow(RValue** storage, int64_t slots);

// RValue_Assign(dest, src), with the commonest store into a container, a
// number or bool over a value that holds nothing to release, inline as the
// copy of the three fields RValue_Copy makes, with nothing freed.
inline void DsValue_Assign(RValue* dest, const RValue* src) {
  const uint32_t from = RValue_Kind(src);
  const uint32_t to = RValue_Kind(dest);
  if ((from == VALUE_REAL || from == VALUE_BOOL) && to - VALUE_STRING > uint32_t(VALUE_PTR - VALUE_STRING)) {
    dest->kind = src->kind;
    dest->flags = src->flags;
    dest->val = src->val;
    return;
  }
  RValue_Assign(dest, src);
}

// The values [0, count) of a storage block, for the collector's walks.
template <typename F>
void DsValues_Visit(const RValue* values, int64_t count, const F& f) {
  if (values == nullptr) return;
  for (int64_t i = 0; i < count; ++i) f(&values[i]);
}

class CDS_List {
 public:
  CDS_List();
  virtual ~CDS_List();
  CDS_List(const CDS_List&) = delete;
  CDS_List& operator=(const CDS_List&) = delete;

  // Inline: ds_list_add runs it for every value; the growth is out of line.
  void Add(const RValue* value) {
    if (m_size >= m_capacity) [[unlikely]] growForAdd();
    DsValue_Assign(&m_storage[m_size], value);  // a slot past the size may still hold a reference
    ++m_size;
  }
  void Insert(int32_t index, const RValue* value);
  // out (or null) receives a copy of the entry at index before the store.
  void Set(int32_t index, const RValue* value, RValue* out);
  void Replace(int32_t index, const RValue* value);
  void Delete(int32_t index);
  // The entry at index, or null outside the list.
  RValue* Get(int32_t index) { return index < 0 || index >= m_size ? nullptr : &m_storage[index]; }
  int32_t FindIndex(const RValue* value) const;
  int32_t Size() const { return m_size; }
  bool Empty() const { return m_size == 0; }
  // Destroys the nested structures the entries mark, then empties the list.
  void Clear();
  void Assign(const CDS_List* source);
  void Sort(bool ascending);
  void Shuffle();
  char* WriteText() const;
  bool ReadText(const char* text, bool legacy);

  int32_t Capacity() const { return m_capacity; }
  RValue* Storage() { return m_storage; }
  uint32_t Serial() const { return m_serial; }
  bool Clearing() const { return m_clearing; }

  // Hands every value the collector counts as held to f(const RValue*).
  template <typename F>
  void VisitHeld(const F& f) const {
    DsValues_Visit(m_storage, m_size, f);
  }
  // The collector's walks over every value held (see ds_gc_walks.cpp for
  // which values each kind visits); they change nothing and take no lock.
  void MarkValues(uint32_t* bitmap, int32_t bitCount) const;
  void MarkValuesShallow(uint32_t* bitmap, int32_t bitCount) const;
  void CollectObjects(GCObjectList* list) const;

 private:
  void growTo(int64_t slots);
  [[gnu::noinline]] void growForAdd();

  int32_t m_size = 0;
  int32_t m_capacity = 0;
  RValue* m_storage = nullptr;
  uint32_t m_serial;        // tells this list apart from later owners of its id
  bool m_clearing = false;  // set while Clear walks (a nesting that holds itself)
};

class CDS_Stack {
 public:
  CDS_Stack() = default;
  virtual ~CDS_Stack();
  CDS_Stack(const CDS_Stack&) = delete;
  CDS_Stack& operator=(const CDS_Stack&) = delete;

  void Push(const RValue* value);
  RValue* Pop();
  RValue* Top();
  void Clear();
  void Assign(const CDS_Stack* source);
  int32_t Size() const { return m_size; }
  bool Empty() const { return m_size == 0; }
  char* WriteText() const;
  bool ReadText(const char* text, bool legacy);

  int32_t Capacity() const { return m_capacity; }
  RValue* Storage() { return m_storage; }

  // Hands every value the collector counts as held to f(const RValue*).
  template <typename F>
  void VisitHeld(const F& f) const {
    DsValues_Visit(m_storage, m_size, f);  // popped slots above the size are not held
  }
  // The collector's walks over every value held (see ds_gc_walks.cpp for
  // which values each kind visits); they change nothing and take no lock.
  void MarkValues(uint32_t* bitmap, int32_t bitCount) const;
  void MarkValuesShallow(uint32_t* bitmap, int32_t bitCount) const;
  void CollectObjects(GCObjectList* list) const;

 private:
  int32_t m_size = 0;
  int32_t m_capacity = 0;
  RValue* m_storage = nullptr;
};

class CDS_Queue {
 public:
  CDS_Queue() = default;
  virtual ~CDS_Queue();
  CDS_Queue(const CDS_Queue&) = delete;
  CDS_Queue& operator=(const CDS_Queue&) = delete;

  void Enqueue(const RValue* value);
  RValue* Dequeue();
  RValue* Head();
  RValue* Tail();
  void Clear();
  void Assign(const CDS_Queue* source);
  int32_t Size() const { return m_tail - m_head; }
  bool Empty() const { return m_head == m_tail; }
  char* WriteText() const;
  bool ReadText(const char* text, bool legacy);

  int32_t TailIndex() const { return m_tail; }
  int32_t HeadIndex() const { return m_head; }
  int32_t Capacity() const { return m_capacity; }
  RValue* Storage() { return m_storage; }

  // Hands every value the collector counts as held to f(const RValue*).
  template <typename F>
  void VisitHeld(const F& f) const {
    DsValues_Visit(m_storage, m_capacity, f);  // dequeued and unused slots too
  }
  // The collector's walks over every value held (see ds_gc_walks.cpp for
  // which values each kind visits); they change nothing and take no lock.
  void MarkValues(uint32_t* bitmap, int32_t bitCount) const;
  void MarkValuesShallow(uint32_t* bitmap, int32_t bitCount) const;
  void CollectObjects(GCObjectList* list) const;

 private:
  int32_t m_tail = 0;
  int32_t m_head = 0;
  int32_t m_capacity = 0;
  RValue* m_storage = nullptr;
};

class CDS_Priority {
 public:
  CDS_Priority() = default;
  virtual ~CDS_Priority();
  CDS_Priority(const CDS_Priority&) = delete;
  CDS_Priority& operator=(const CDS_Priority&) = delete;

  void Add(const RValue* value, const RValue* priority);
  void ChangePriority(const RValue* value, const RValue* priority);
  void DeleteValue(const RValue* value);
  // out is overwritten (not released) with the number 0, then the value.
  void DeleteMax(RValue* out);
  void DeleteMin(RValue* out);
  RValue* FindMax();
  RValue* FindMin();
  RValue* FindPriority(const RValue* value);
  void Clear();
  void Assign(const CDS_Priority* source);
  int32_t Size() const { return m_size; }
  bool Empty() const { return m_size == 0; }
  char* WriteText() const;
  bool ReadText(const char* text, bool legacy);

  int32_t Capacity() const { return m_valueCapacity; }
  RValue* Values() { return m_values; }
  RValue* Priorities() { return m_priorities; }

  // Hands every value the collector counts as held to f(const RValue*).
  template <typename F>
  void VisitHeld(const F& f) const {
    DsValues_Visit(m_values, m_valueCapacity, f);
    DsValues_Visit(m_priorities, m_priorityCapacity, f);
  }
  // The collector's walks over every value held (see ds_gc_walks.cpp for
  // which values each kind visits); they change nothing and take no lock.
  void MarkValues(uint32_t* bitmap, int32_t bitCount) const;
  void MarkValuesShallow(uint32_t* bitmap, int32_t bitCount) const;
  void CollectObjects(GCObjectList* list) const;
  int32_t PriorityCapacity() const { return m_priorityCapacity; }

 private:
  int32_t best(int wanted) const;  // 1 highest, -1 lowest; size > 0
  int32_t find(const RValue* value) const;
  void deleteBest(int wanted, RValue* out);

  int32_t m_size = 0;
  int32_t m_valueCapacity = 0;
  RValue* m_values = nullptr;
  int32_t m_priorityCapacity = 0;
  RValue* m_priorities = nullptr;
};

// Largest cell count of a grid and largest position a list may grow to
// (16,777,216 values, 256 MiB): game code asking for more gets an error
// instead of running the process out of memory.
constexpr int64_t DS_GRID_MAX_CELLS = int64_t(1) << 24;
constexpr int64_t DS_LIST_MAX_ENTRIES = int64_t(1) << 24;

class CDS_Grid {
 public:
  CDS_Grid(int32_t width, int32_t height);
  ~CDS_Grid();
  CDS_Grid(const CDS_Grid&) = delete;
  CDS_Grid& operator=(const CDS_Grid&) = delete;

  // Refuses negative sizes and sizes past DS_GRID_MAX_CELLS (a report, no
  // change); otherwise every cell becomes the number 0.
  bool SetSize(int32_t width, int32_t height);
  void Free() { SetSize(0, 0); }
  bool Resize(int32_t width, int32_t height);
  void Clear(const RValue* value);
  void Assign(const CDS_Grid* source);
  void Shuffle();
  void Sort(int32_t column, int direction);

  void OpCell(int32_t gridId, int op, int32_t x, int32_t y, const RValue* value);
  void OpRegion(int op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value);
  void OpDisk(int op, double cx, double cy, double r, const RValue* value);
  void OpGridRegion(int op, CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x, int32_t y);

  void GetMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void GetMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void GetMean(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void GetSum(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void GetDiskMax(RValue* result, double cx, double cy, double r);
  void GetDiskMin(RValue* result, double cx, double cy, double r);
  void GetDiskMean(RValue* result, double cx, double cy, double r);
  void GetDiskSum(RValue* result, double cx, double cy, double r);
  // 1 or 0; column or -1; row or -1.
  double ValueExists(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value);
  double ValueX(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value);
  double ValueY(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value);
  double ValueDiskExists(double cx, double cy, double r, const RValue* value);
  double ValueDiskX(double cx, double cy, double r, const RValue* value);
  double ValueDiskY(double cx, double cy, double r, const RValue* value);

  char* WriteText() const;
  bool ReadText(const char* text, bool legacy);

  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }
  bool Contains(int32_t x, int32_t y) const { return x >= 0 && x < m_width && y >= 0 && y < m_height; }
  RValue* Cell(int32_t x, int32_t y) { return &m_cells[x + static_cast<int64_t>(y) * m_width]; }
  RValue* Cells() { return m_cells; }

  // Hands every value the collector counts as held to f(const RValue*).
  template <typename F>
  void VisitHeld(const F& f) const {
    DsValues_Visit(m_cells, int64_t(m_width) * m_height, f);  // row by row
  }
  // The collector's walks over every value held (see ds_gc_walks.cpp for
  // which values each kind visits); they change nothing and take no lock.
  void MarkValues(uint32_t* bitmap, int32_t bitCount) const;
  void MarkValuesShallow(uint32_t* bitmap, int32_t bitCount) const;
  void CollectObjects(GCObjectList* list) const;

 private:
  RValue* m_cells = nullptr;
  int32_t m_width = 0;
  int32_t m_height = 0;
};

// Sizes a grid may take: not negative, at most DS_GRID_MAX_CELLS cells.
bool DsGrid_SizeAllowed(int64_t width, int64_t height);
// Releases cell (x, y) of the grid and stores a copy of value. No bounds test.
void DsGrid_SetCell(CDS_Grid* grid, int32_t x, int32_t y, const RValue* value);
// op 1 set, 2 add, 3 multiply.
void DsGrid_ApplyOp(int op, RValue* cell, const RValue* value);

struct DsMapEntry {
  RValue key;
  RValue value;
};

class CDS_Map {
 public:
  using Table = Hash<DsMapEntry>;
  CDS_Map() : CDS_Map(256) {}
  explicit CDS_Map(int32_t bucketCount);
  ~CDS_Map();
  CDS_Map(const CDS_Map&) = delete;
  CDS_Map& operator=(const CDS_Map&) = delete;

  DsMapEntry* Find(const RValue* key) const;
  // Find, inline (ds_map_find.h): for the handlers that find one key a call.
  DsMapEntry* FindInline(const RValue* key) const;
  bool Exists(const RValue* key) const { return Find(key) != nullptr; }
  bool Add(const RValue* key, const RValue* value);
  // Add with the key's DsMap_HashKey already known (a caller that keeps it).
  bool AddHashed(const RValue* key, uint32_t hash, const RValue* value);
  bool AddNamed(const char* key, double number, const char* text);
  bool Replace(const RValue* key, const RValue* value);
  void Set(const RValue* key, const RValue* value, RValue* out);
  // Set(key, value, nullptr) with a number key's store over an entry it
  // finds inline (ds_map_find.h); any other key takes Set.
  void SetInline(const RValue* key, const RValue* value);
  bool Delete(const RValue* key);
  // Destroys the nested structures the values mark, then empties the map.
  void Clear();
  void Assign(const CDS_Map* source);
  RValue* FirstKey() const;
  RValue* LastKey() const;
  RValue* NextKey(const RValue* key) const;
  RValue* PreviousKey(const RValue* key) const;
  int32_t Size() const { return m_table.Count(); }
  bool Empty() const { return m_table.Count() == 0; }
  char* WriteText() const;
  bool ReadText(const char* text);

  // Visits entries in iteration order: bucket 0 up, each from head to tail.
  template <typename F>
  void ForEach(F&& visit) const {
    m_table.ForEach([&](Table::Node* n) { visit(n->value); });
  }
  uint32_t BucketMask() const { return m_table.Mask(); }
  uint32_t Serial() const { return m_serial; }
  bool Clearing() const { return m_clearing; }
  // Appends an entry without looking for its key (the old text form).
  void AppendUnchecked(const RValue* key, const RValue* value);

  // Hands every value the collector counts as held to f(const RValue*).
  template <typename F>
  void VisitHeld(const F& f) const {
    ForEach([&](const DsMapEntry* e) {
      f(&e->key);
      f(&e->value);
    });
  }
  // The collector's walks over every value held (see ds_gc_walks.cpp for
  // which values each kind visits); they change nothing and take no lock.
  void MarkValues(uint32_t* bitmap, int32_t bitCount) const;
  void MarkValuesShallow(uint32_t* bitmap, int32_t bitCount) const;
  void CollectObjects(GCObjectList* list) const;

 private:
  Table::Node* findNode(const RValue* key, uint32_t hash) const;
  Table::Node* findNodeInline(const RValue* key, uint32_t hash) const;  // ds_map_find.h
  // Appends a new entry for key, whose DsMap_HashKey is hash.
  [[gnu::noinline]] void appendHashed(const RValue* key, uint32_t hash, const RValue* value);
  DsMapEntry* findHashed(const RValue* key, uint32_t hash) const;
  void freeEntries();

  Table m_table;
  uint32_t m_serial;
  bool m_clearing = false;
};
