// Lists, stacks and queues.
#include <cstdio>
#include <cstring>

#include "base/mem_alloc.h"
#include "base/random.h"
#include "data/ds_compare.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "vm/error.h"

// Implements lists, stacks and queues as growable blocks of RValue slots, resized through
// DsValues_Grow, which checks the byte count in 64 bits before cutting it to 32. Lists shift and
// swap entries as raw bytes, so an array record that names its slot as owner must be told the new
// address. Stacks and queues leave a taken entry in its slot and return a pointer to it, to be
// used before the container changes again. Their Clear therefore releases slots over the whole
// capacity, not just the live ones.
void DsValues_Grow(RValue** storage, int64_t slots) {
  const uint64_t bytes = static_cast<uint64_t>(slots) * sizeof(RValue);
  if (slots < 0 || slots > INT32_MAX || bytes > 0xFFFFFF00u) OutOfMemoryHandler(bytes);
  void* block = *storage;
  MemReallocPtr(&block, static_cast<uint32_t>(bytes), "Files\\Function\\Function_Data_Structures", __LINE__);
  *storage = static_cast<RValue*>(block);
}

namespace {

// Stores a copy of value in a slot that may still hold a reference.
inline void overwrite(RValue* slot, const RValue* value) { RValue_Assign(slot, value); }

// Serves values moved bit for bit: m_owner is the address of the owning slot and would still name
// the old one. A record owned by some other slot is left alone.
inline void fixOwner(RValue* moved, const RValue* from) {
  if (RValue_Kind(moved) == VALUE_ARRAY && moved->pRefArray && moved->pRefArray->m_owner == from)
    moved->pRefArray->m_owner = moved;
}

// Exchanges two slots bit for bit (no reference count changes); an array
// record that named its old slot as owner follows its value.
inline void swapRaw(RValue* a, RValue* b) {
  RValue t = *a;
  *a = *b;
  *b = t;
  // Both tests come before either write. If the two slots share one record whose owner is b,
  // writing a first would make the second test true and hand the record back to b.
  const bool aFromB = RValue_Kind(a) == VALUE_ARRAY && a->pRefArray && a->pRefArray->m_owner == b;
  const bool bFromA = RValue_Kind(b) == VALUE_ARRAY && b->pRefArray && b->pRefArray->m_owner == a;
  if (aFromB) a->pRefArray->m_owner = a;
  if (bFromA) b->pRefArray->m_owner = b;
}

}  // namespace

// ---------------------------------------------------------------- CDS_List

CDS_List::CDS_List() : m_serial(Ds_NextSerial()) {}

CDS_List::~CDS_List() {
  Clear();
  MemFree(m_storage);
}

void CDS_List::growTo(int64_t slots) {
  DsValues_Grow(&m_storage, slots);
  m_capacity = static_cast<int32_t>(slots);
}

// Steps are 16 slots at first, then an eighth of the capacity: a full list of 100 grows to 116,
// one of 800 to 900.
void CDS_List::growForAdd() { growTo(m_capacity < 128 ? m_size + 16 : m_size + m_capacity / 8); }

void CDS_List::Insert(int32_t index, const RValue* value) {
  if (index < 0 || index > m_size) return;
  if (m_size >= m_capacity) growTo(static_cast<int64_t>(m_size) + 16);
  RValue tmp;
  RValue_Copy(&tmp, value);  // before the move: value may live in this list
  std::memmove(static_cast<void*>(&m_storage[index + 1]), &m_storage[index],
               sizeof(RValue) * static_cast<size_t>(m_size - index));
  // Runs from the top down so that a record shared by neighbouring slots changes owner once. Going
  // up, the new owner would match the next slot's test and be passed along.
  for (int32_t i = m_size; i > index; --i) fixOwner(&m_storage[i], &m_storage[i - 1]);
  RValue_Move(&m_storage[index], &tmp);
  ++m_size;
}

void CDS_List::Set(int32_t index, const RValue* value, RValue* out) {
  if (index < 0) return;
  if (index >= DS_LIST_MAX_ENTRIES) {
    char text[128];
    std::snprintf(text, sizeof text, "ds_list_set: position %d is past the largest list size (%lld entries)", index,
                  static_cast<long long>(DS_LIST_MAX_ENTRIES));
    Error_Report(text, false);
    return;
  }
  // Copied before growTo, which may move the storage that value points into.
  RValue tmp;
  RValue_Copy(&tmp, value);
  // Writing past the end extends the list: index 20 in a list of 3 entries makes the size 21 and,
  // from a capacity of 16, grows the storage to 37 slots.
  const int64_t size = index >= m_size ? static_cast<int64_t>(index) + 1 : m_size;
  if (size >= m_capacity) growTo(size + 16);
  m_size = static_cast<int32_t>(size);
  if (out) RValue_Assign(out, &m_storage[index]);
  RValue_Free(&m_storage[index]);
  RValue_Move(&m_storage[index], &tmp);
}

void CDS_List::Replace(int32_t index, const RValue* value) {
  if (index < 0 || index >= m_size) return;
  overwrite(&m_storage[index], value);
}

void CDS_List::Delete(int32_t index) {
  if (index < 0 || index >= m_size) return;
  RValue_Free(&m_storage[index]);
  std::memmove(static_cast<void*>(&m_storage[index]), &m_storage[index + 1],
               sizeof(RValue) * static_cast<size_t>(m_size - index - 1));
  // Runs upward, the reverse of Insert, because entries moved down; again a shared record changes
  // owner once.
  for (int32_t i = index; i < m_size - 1; ++i) fixOwner(&m_storage[i], &m_storage[i + 1]);
  --m_size;
  // The vacated slot holds no reference.
  RValue_SetReal(&m_storage[m_size], 0.0);
}

int32_t CDS_List::FindIndex(const RValue* value) const {
  for (int32_t i = 0; i < m_size; ++i)
    if (CompareValues(&m_storage[i], value, DsPrecision) == 0) return i;
  return -1;
}

void CDS_List::Clear() {
  if (m_clearing) return;  // a nesting that holds this list
  DsMutexLock lock;
  m_clearing = true;
  for (int32_t i = 0; i < m_size; ++i) {
    RValue* v = &m_storage[i];
    // Reads the marks in the kind word, so it has to run before the mask below strips them.
    Ds_DestroyNested(v);
    v->kind &= 0x0000FFFFu;
    RValue_Release(v);
  }
  m_size = 0;
  m_clearing = false;
}

void CDS_List::Assign(const CDS_List* source) {
  if (source == nullptr) {
    Clear();
    return;
  }
  if (source == this) return;
  if (m_capacity < source->m_capacity) DsValues_Grow(&m_storage, source->m_capacity);
  const int32_t slots = source->m_capacity;
  for (int32_t i = 0; i < slots; ++i) overwrite(&m_storage[i], &source->m_storage[i]);
  // Our slots above the source's capacity give up their references.
  for (int32_t i = slots; i < m_capacity; ++i) RValue_Release(&m_storage[i]);
  m_size = source->m_size;
  // This may be less than the block holds; the list then just reallocates sooner.
  m_capacity = slots;
}

void CDS_List::Sort(bool ascending) {
  // Insertion sort: stays in bounds whatever the comparison answers, keeps
  // equal entries in order ascending and reverses them descending.
  for (int32_t i = 1; i < m_size; ++i) {
    for (int32_t j = i; j >= 1; --j) {
      int r = CompareValues(&m_storage[j - 1], &m_storage[j], DsPrecision);
      if (ascending ? (r > 0) : (r <= 0)) {
        // The new entry sinks one place per swap: ascending, 2 3 1 becomes 2 1 3, then 1 2 3.
        swapRaw(&m_storage[j - 1], &m_storage[j]);
      } else {
        break;
      }
    }
  }
}

void CDS_List::Shuffle() {
  // Ten entries make 80 swaps and 160 draws. An empty list makes none, so Random_Int is not asked
  // for a range of 0.
  const int64_t swaps = static_cast<int64_t>(m_size) * 8;
  for (int64_t s = 0; s < swaps; ++s) {
    int64_t a = Random_Int(m_size);
    int64_t b = Random_Int(m_size);
    if (a != b) swapRaw(&m_storage[a], &m_storage[b]);
  }
}

// ---------------------------------------------------------------- CDS_Stack

CDS_Stack::~CDS_Stack() { Clear(); }

void CDS_Stack::Push(const RValue* value) {
  if (m_size >= m_capacity) {
    DsValues_Grow(&m_storage, static_cast<int64_t>(m_size) + 16);
    m_capacity = m_size + 16;
  }
  overwrite(&m_storage[m_size], value);
  ++m_size;
}

RValue* CDS_Stack::Pop() {
  if (m_size == 0) return nullptr;
  --m_size;
  return &m_storage[m_size];
}

RValue* CDS_Stack::Top() { return m_size == 0 ? nullptr : &m_storage[m_size - 1]; }

void CDS_Stack::Clear() {
  for (int32_t i = 0; i < m_capacity; ++i) RValue_Release(&m_storage[i]);
  MemFree(m_storage);
  m_storage = nullptr;
  m_size = 0;
  m_capacity = 0;
}

void CDS_Stack::Assign(const CDS_Stack* source) {
  if (source == nullptr) {
    Clear();
    return;
  }
  if (source == this) return;
  if (m_capacity < source->m_capacity) DsValues_Grow(&m_storage, source->m_capacity);
  for (int32_t i = 0; i < source->m_capacity; ++i) overwrite(&m_storage[i], &source->m_storage[i]);
  for (int32_t i = source->m_capacity; i < m_capacity; ++i) RValue_Release(&m_storage[i]);
  m_size = source->m_size;
  m_capacity = source->m_capacity;
}

// ---------------------------------------------------------------- CDS_Queue

CDS_Queue::~CDS_Queue() {
  Clear();
  MemFree(m_storage);
}

void CDS_Queue::Enqueue(const RValue* value) {
  if (m_tail >= m_capacity) {
    DsValues_Grow(&m_storage, static_cast<int64_t>(m_tail) + 16);
    m_capacity = m_tail + 16;
  }
  overwrite(&m_storage[m_tail], value);
  ++m_tail;
}

RValue* CDS_Queue::Dequeue() {
  if (m_head == m_tail) return nullptr;
  RValue* result = &m_storage[m_head];
  ++m_head;
  // Compacts once more than 16 slots and over half of the used span are spent. With 40 queued, the
  // 21st Dequeue copies the 19 live entries from slots 21..39 to 0..18, while result still points
  // at slot 20.
  if (m_head > 16 && m_head > m_tail / 2) {
    // Move the live entries to the front. The dequeued slot (m_head - 1) is
    // never among the overwritten ones: m_head > m_tail / 2.
    const int32_t live = m_tail - m_head;
    for (int32_t i = 0; i < live; ++i) overwrite(&m_storage[i], &m_storage[m_head + i]);
    m_tail = live;
    m_head = 0;
  }
  return result;
}

RValue* CDS_Queue::Head() { return m_head == m_tail ? nullptr : &m_storage[m_head]; }
RValue* CDS_Queue::Tail() { return m_head == m_tail ? nullptr : &m_storage[m_tail - 1]; }

// With the capacity at 0, the next Enqueue resizes the kept block to 16 slots before writing.
void CDS_Queue::Clear() {
  for (int32_t i = 0; i < m_capacity; ++i) RValue_Release(&m_storage[i]);
  m_head = 0;
  m_tail = 0;
  m_capacity = 0;  // the block stays for reuse
}

void CDS_Queue::Assign(const CDS_Queue* source) {
  if (source == nullptr) {
    Clear();
    return;
  }
  if (source == this) return;
  DsValues_Grow(&m_storage, source->m_capacity);
  for (int32_t i = 0; i < source->m_capacity; ++i) overwrite(&m_storage[i], &source->m_storage[i]);
  for (int32_t i = source->m_capacity; i < m_capacity; ++i) RValue_Release(&m_storage[i]);
  // Entries were copied to the same slot positions, so the source's head and tail apply here
  // unchanged.
  m_tail = source->m_tail;
  m_head = source->m_head;
  m_capacity = source->m_capacity;
}
