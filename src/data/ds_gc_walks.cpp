// The collector's walks: each container hands every value it holds
// (VisitHeld) to one of the three visitors. Which values count as held:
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

}  // namespace

#define DS_WALKS(Class)                                                                            \
  void Class::MarkValues(uint32_t* bitmap, int32_t bitCount) const { VisitHeld(Mark{bitmap, bitCount}); } \
  void Class::MarkValuesShallow(uint32_t* bitmap, int32_t bitCount) const {                        \
    VisitHeld(MarkShallow{bitmap, bitCount});                                                      \
  }                                                                                                \
  void Class::CollectObjects(GCObjectList* list) const { VisitHeld(Collect{list}); }

DS_WALKS(CDS_List)
DS_WALKS(CDS_Stack)
DS_WALKS(CDS_Queue)
DS_WALKS(CDS_Priority)
DS_WALKS(CDS_Grid)
DS_WALKS(CDS_Map)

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
