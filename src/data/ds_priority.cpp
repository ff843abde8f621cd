// Priority queues: unsorted parallel arrays of values and priorities,
// searched linearly. Removing a pair moves the last pair into its slots.
#include "base/mem_alloc.h"
#include "data/ds_compare.h"
#include "data/ds_containers.h"

CDS_Priority::~CDS_Priority() { Clear(); }

// Appends without looking for the value, so the same value may be queued several times. Both
// arrays grow together by 16 slots beyond the size, from 0 to 16 and then to 32, which is why
// testing one capacity is enough.
void CDS_Priority::Add(const RValue* value, const RValue* priority) {
  if (m_size >= m_valueCapacity) {
    const int64_t slots = static_cast<int64_t>(m_size) + 16;
    DsValues_Grow(&m_values, slots);
    DsValues_Grow(&m_priorities, slots);
    m_valueCapacity = m_priorityCapacity = static_cast<int32_t>(slots);
  }
  RValue_Assign(&m_values[m_size], value);
  RValue_Assign(&m_priorities[m_size], priority);
  ++m_size;
}

// With duplicates the earliest slot wins, so ChangePriority and DeleteValue touch only that one
// pair.
int32_t CDS_Priority::find(const RValue* value) const {
  for (int32_t i = 0; i < m_size; ++i)
    if (CompareValues(&m_values[i], value, DsPrecision) == 0) return i;
  return -1;
}

// wanted is the comparison result that makes a candidate better: 1 finds the largest priority, -1
// the smallest. Ties keep the earlier slot: priorities 5, 9, 9 with wanted 1 give slot 1. An empty
// queue would also give 0, so callers test m_size first.
int32_t CDS_Priority::best(int wanted) const {
  int32_t b = 0;
  for (int32_t i = 1; i < m_size; ++i)
    if (CompareValues(&m_priorities[i], &m_priorities[b], DsPrecision) == wanted) b = i;
  return b;
}

void CDS_Priority::ChangePriority(const RValue* value, const RValue* priority) {
  int32_t i = find(value);
  if (i >= 0) RValue_Assign(&m_priorities[i], priority);
}

// Removing slot 1 of 4 puts the pair from slot 3 there, so slot order, which settles ties, is not
// the order of adding.
void CDS_Priority::DeleteValue(const RValue* value) {
  int32_t i = find(value);
  if (i < 0) return;
  RValue_Release(&m_values[i]);
  RValue_Release(&m_priorities[i]);
  // Copies, not moves: the last slots keep their own references until they
  // are reused or cleared.
  RValue_Copy(&m_values[i], &m_values[m_size - 1]);
  RValue_Copy(&m_priorities[i], &m_priorities[m_size - 1]);
  --m_size;
}

// An empty queue leaves the 0 set here in out. The value is copied to out before its slot is
// released.
void CDS_Priority::deleteBest(int wanted, RValue* out) {
  RValue_SetReal(out, 0.0);
  if (m_size == 0) return;
  const int32_t b = best(wanted);
  RValue_Copy(out, &m_values[b]);
  RValue_Release(&m_values[b]);
  RValue_Release(&m_priorities[b]);
  const int32_t last = m_size - 1;
  if (b != last) {
    RValue_Move(&m_values[b], &m_values[last]);
    RValue_Move(&m_priorities[b], &m_priorities[last]);
  }
  // The last slots now hold no reference.
  RValue_SetUndefined(&m_values[last]);
  RValue_SetUndefined(&m_priorities[last]);
  m_size = last;
}

void CDS_Priority::DeleteMax(RValue* out) { deleteBest(1, out); }
void CDS_Priority::DeleteMin(RValue* out) { deleteBest(-1, out); }
// The pointer leads into the queue's own array, so a later Add, delete or Clear may invalidate it.
RValue* CDS_Priority::FindMax() { return m_size == 0 ? nullptr : &m_values[best(1)]; }
RValue* CDS_Priority::FindMin() { return m_size == 0 ? nullptr : &m_values[best(-1)]; }

RValue* CDS_Priority::FindPriority(const RValue* value) {
  int32_t i = find(value);
  return i < 0 ? nullptr : &m_priorities[i];
}

void CDS_Priority::Clear() {
  // Runs over the capacity, not the size, because slots past the end can still hold references
  // after DeleteValue.
  for (int32_t i = 0; i < m_valueCapacity; ++i) RValue_Release(&m_values[i]);
  for (int32_t i = 0; i < m_priorityCapacity; ++i) RValue_Release(&m_priorities[i]);
  MemFree(m_values);
  MemFree(m_priorities);
  m_values = m_priorities = nullptr;
  m_size = m_valueCapacity = m_priorityCapacity = 0;
}

void CDS_Priority::Assign(const CDS_Priority* source) {
  if (source == nullptr) {
    Clear();
    return;
  }
  if (source == this) return;
  const int32_t slots = source->m_valueCapacity;
  if (m_valueCapacity < slots) {
    DsValues_Grow(&m_values, slots);
    DsValues_Grow(&m_priorities, slots);
  }
  for (int32_t i = 0; i < slots; ++i) {
    RValue_Assign(&m_values[i], &source->m_values[i]);
    RValue_Assign(&m_priorities[i], &source->m_priorities[i]);
  }
  // The capacity drops to slots below, after which Clear would not reach these entries, so they
  // are released now.
  for (int32_t i = slots; i < m_valueCapacity; ++i) {
    RValue_Release(&m_values[i]);
    RValue_Release(&m_priorities[i]);
  }
  m_size = source->m_size;
  m_valueCapacity = m_priorityCapacity = slots;
}
