// The list walk the instance commands share: the instances a target names,
// from the current room's lists.
#pragma once
#include <cstdint>

#include "world/instance.h"
#include "world/object.h"
#include "world/room.h"

// The first instance of the target that is neither marked nor deactivated
// (nor `self` with `notMe`) and passes `test`: -3 walks the active list, an
// id is that instance, an object index walks the object's all-instances
// list. Each walk takes the next entry before testing.
template <typename Test>
CInstance* World_WalkTarget(int32_t target, const CInstance* self, bool notMe, Test test) {
  if (g_RunRoom == nullptr) return nullptr;
  auto passes = [&](CInstance* i) { return !i->i_marked && !i->i_deactivated && !(notMe && i == self) && test(i); };
  if (target == -3) {
    for (CInstance* i = g_RunRoom->active.First(); i != nullptr;) {
      CInstance* next = i->i_next;
      if (passes(i)) return i;
      i = next;
    }
  } else if (target >= 100000) {
    CInstance* i = Instance_Find(target);
    return i != nullptr && passes(i) ? i : nullptr;
  } else if (const CObject* o = target >= 0 ? ObjectIndex_Find(target) : nullptr) {
    for (const ObjectInstanceNode* n = o->m_allInstances.first; n != nullptr;) {
      const ObjectInstanceNode* next = n->next;
      if (passes(n->instance)) return n->instance;
      n = next;
    }
  }
  return nullptr;
}
