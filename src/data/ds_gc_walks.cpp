// The collector's walks: each container hands every value it holds to one of
// the three visitors. Which values count as held is fixed per kind:
//   list, stack   entries 0 to size - 1 (a popped stack slot is not held);
//   queue         every slot of the storage, dequeued and unused ones too;
//   priority      every value slot, then every priority slot, to capacity;
//   grid          every cell, row by row;
//   map           the key and then the value of each entry, in iteration order.
// The queue and priority walks keep dequeued and deleted slots on purpose:
// their objects stay alive until the slot is overwritten or cleared.
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "vm/gc.h"

namespace {

struct Mark {
  uint32_t* bitmap;
  int32_t bitCount;
  void operator()(const RValue* v) const { GC_MarkValue(v, bitmap, bitCount); }
};
struct MarkShallow {
  uint32_t* bitmap;
  int32_t bitCount;
  void operator()(const RValue* v) const { GC_MarkValueShallow(v, bitmap, bitCount); }
};
struct Collect {
  GCObjectList* list;
  void operator()(const RValue* v) const { GC_CollectValueObject(list, v); }
};

template <typename F>
void visitRange(const RValue* values, int32_t count, const F& f) {
  if (values == nullptr) return;
  for (int32_t i = 0; i < count; ++i) f(&values[i]);
}

}  // namespace

// The three walks of a class share one body, which names its visitor `f`.
#define DS_WALKS(Class, body)                                                                                \
  void Class::MarkValues(uint32_t* bitmap, int32_t bitCount) const {                                         \
    const Mark f{bitmap, bitCount};                                                                          \
    body                                                                                                     \
  }                                                                                                          \
  void Class::MarkValuesShallow(uint32_t* bitmap, int32_t bitCount) const {                                  \
    const MarkShallow f{bitmap, bitCount};                                                                   \
    body                                                                                                     \
  }                                                                                                          \
  void Class::CollectObjects(GCObjectList* list) const {                                                     \
    const Collect f{list};                                                                                   \
    body                                                                                                     \
  }

DS_WALKS(CDS_List, visitRange(m_storage, m_size, f);)
DS_WALKS(CDS_Stack, visitRange(m_storage, m_size, f);)
DS_WALKS(CDS_Queue, visitRange(m_storage, m_capacity, f);)
DS_WALKS(CDS_Priority, visitRange(m_values, m_valueCapacity, f); visitRange(m_priorities, m_priorityCapacity, f);)
DS_WALKS(CDS_Grid, visitRange(m_cells, m_width * m_height, f);)
DS_WALKS(CDS_Map, ForEach([&](const DsMapEntry* e) {
  f(&e->key);
  f(&e->value);
});)

void Ds_CollectRoots(GCObjectList* roots) {
  DsMutexLock lock;
  auto each = [&](int kind, auto collect) {
    const DsIdTable* t = Ds_Table(kind);
    for (int32_t id = 0; id < t->count; ++id) {
      if (t->entries[id] != nullptr) collect(t->entries[id]);
    }
  };
  each(DS_KIND_MAP, [&](void* p) { static_cast<CDS_Map*>(p)->CollectObjects(roots); });
  each(DS_KIND_LIST, [&](void* p) { static_cast<CDS_List*>(p)->CollectObjects(roots); });
  each(DS_KIND_STACK, [&](void* p) { static_cast<CDS_Stack*>(p)->CollectObjects(roots); });
  each(DS_KIND_QUEUE, [&](void* p) { static_cast<CDS_Queue*>(p)->CollectObjects(roots); });
  each(DS_KIND_GRID, [&](void* p) { static_cast<CDS_Grid*>(p)->CollectObjects(roots); });
  each(DS_KIND_PRIORITY, [&](void* p) { static_cast<CDS_Priority*>(p)->CollectObjects(roots); });
}
