// g_GameWorld over the instances: the id hash, the current room's active
// list, each object's list of itself and its descendants, and the
// object-change and activation queues.
#include "world/game_world.h"

#include "vm/world_interface.h"
#include "world/instance.h"
#include "world/object.h"
#include "world/world_state.h"

namespace {

void walkQueue(const InstanceQueue& queue, WorldInstanceVisitor visit, void* user) {
  // The visitor may not add or remove instances; the count is read afresh
  // anyway so a queue that shrinks cannot be read past its end.
  for (int32_t n = 0; n < queue.count; ++n) {
    if (!visit(queue.items[n], user)) return;
  }
}

void forEachInstance(WorldInstanceSet set, int32_t objectIndex, WorldInstanceVisitor visit, void* user) {
  switch (set) {
    case WorldInstanceSet::kRoomActive: {
      if (g_WorldRoom == nullptr || g_WorldRoom->active == nullptr) return;
      for (CInstance* i = g_WorldRoom->active->First(); i != nullptr;) {
        CInstance* next = i->i_next;
        if (!visit(i, user)) return;
        i = next;
      }
      return;
    }
    case WorldInstanceSet::kObjectInstances: {
      CObject* o = ObjectIndex_Find(objectIndex);
      if (o == nullptr) return;
      for (ObjectInstanceNode* n = o->m_allInstances.first; n != nullptr;) {
        ObjectInstanceNode* next = n->next;
        if (!visit(n->instance, user)) return;
        n = next;
      }
      return;
    }
    case WorldInstanceSet::kObjectChangeQueue: walkQueue(g_ObjectChangeQueue, visit, user); return;
    case WorldInstanceSet::kActivationQueue: walkQueue(g_ActivationChangeQueue, visit, user); return;
  }
}

int32_t instanceObjectIndex(CInstance* p) {
  CInstance* i = World_AsInstance(p);
  return i != nullptr ? i->i_objindex : -1;
}
bool instanceDestroyed(CInstance* p) {
  CInstance* i = World_AsInstance(p);
  return i != nullptr && i->i_marked != 0;
}
bool instanceDeactivated(CInstance* p) {
  CInstance* i = World_AsInstance(p);
  return i != nullptr && i->i_deactivated != 0;
}
bool instanceLive(CInstance* p) {
  CInstance* i = World_AsInstance(p);
  return i == nullptr || (i->i_marked == 0 && i->i_deactivated == 0);
}

int32_t objectParent(int32_t index) {
  CObject* o = ObjectIndex_Find(index);
  return o != nullptr && Object_Exists(o->m_parent) ? o->m_parent : -1;
}

}  // namespace

void GameWorld_Install() {
  g_GameWorld.instanceFind = Instance_Find;
  g_GameWorld.forEachInstance = forEachInstance;
  g_GameWorld.instanceObjectIndex = instanceObjectIndex;
  g_GameWorld.instanceDestroyed = instanceDestroyed;
  g_GameWorld.instanceDeactivated = instanceDeactivated;
  g_GameWorld.instanceLive = instanceLive;
  g_GameWorld.objectExists = Object_Exists;
  g_GameWorld.objectName = Object_GetName;
  g_GameWorld.objectParent = objectParent;
}
