// Variable access by instance designator: all instances (-3), an object
// index (with its descendants and the instances queued this phase), or an
// instance id. The instances come from the game world's interface.
#include <cstdint>
#include <initializer_list>

#include "vm/builtin_variables.h"
#include "vm/error.h"
#include "vm/rvalue.h"
#include "vm/variables.h"
#include "vm/world_interface.h"

// Reads or writes a variable on the instances a designator picks, reaching the world only through
// the callbacks in g_GameWorld. Each callback is tested for null first, so an empty table finds no
// instances. A read settles on one instance, the first match, while a write by object or for all
// visits every live, active match and returns the result of the last one. A failed read only
// raises g_VariableInstanceNotFound; a write that finds no instance calls Error_Runtime, except
// for an unknown negative designator.
GameWorldServices g_GameWorld = {};
// Cleared at the start of each Variable_GetOnTarget, so it describes the latest read;
// Variable_SetOnTarget never touches it.
bool g_VariableInstanceNotFound = false;

namespace {

// Object chains deeper than this are taken as a cycle in the parent links.
constexpr int32_t kMaxParentDepth = 1 << 16;

bool destroyed(CInstance* i) { return g_GameWorld.instanceDestroyed != nullptr && g_GameWorld.instanceDestroyed(i); }
bool deactivated(CInstance* i) {
  return g_GameWorld.instanceDeactivated != nullptr && g_GameWorld.instanceDeactivated(i);
}
// The null test must come first, because the other two hand the pointer straight to the world's
// callbacks.
bool liveAndActive(CInstance* i) { return i != nullptr && !destroyed(i) && !deactivated(i); }

// Without the callback the answer is -1, which matchesObject takes as no object, so nothing
// matches.
int32_t objectIndexOf(CInstance* i) {
  return g_GameWorld.instanceObjectIndex != nullptr ? g_GameWorld.instanceObjectIndex(i) : -1;
}

// True when the instance's object, or one of its ancestors, has the index.
bool matchesObject(CInstance* instance, int32_t objectIndex) {
  int32_t object = objectIndexOf(instance);
  // A negative index ends the chain. With parents 7 -> 4 -> -1, an instance of object 7 matches 4
  // on the second pass, and a search for 9 returns false after it.
  for (int32_t depth = 0; object >= 0 && depth < kMaxParentDepth; ++depth) {
    if (object == objectIndex) return true;
    if (g_GameWorld.objectParent == nullptr) return false;
    object = g_GameWorld.objectParent(object);
  }
  return false;
}

// The visitors here return true to move on to the next instance and false to stop; their state
// travels through user.
void walk(WorldInstanceSet set, int32_t objectIndex, WorldInstanceVisitor visit, void* user) {
  if (g_GameWorld.forEachInstance != nullptr) g_GameWorld.forEachInstance(set, objectIndex, visit, user);
}

CInstance* firstActive() {
  CInstance* found = nullptr;
  walk(WorldInstanceSet::kRoomActive, -1,
       [](CInstance* i, void* user) {
         if (!liveAndActive(i)) return true;
         *static_cast<CInstance**>(user) = i;
         return false;
       },
       &found);
  return found;
}

// Carries the wanted index into the visitor and the instance found back out, as there is just one
// user pointer.
struct QueueMatch {
  int32_t objectIndex;
  CInstance* found;
};

// The first live, active instance of an object: its list, then the two queues.
CInstance* firstOfObject(int32_t objectIndex) {
  CInstance* found = nullptr;
  // An unknown object skips its list, but the queues are still searched.
  if (g_GameWorld.objectExists != nullptr && g_GameWorld.objectExists(objectIndex)) {
    walk(WorldInstanceSet::kObjectInstances, objectIndex,
         [](CInstance* i, void* user) {
           if (!liveAndActive(i)) return true;
           *static_cast<CInstance**>(user) = i;
           return false;
         },
         &found);
  }
  if (found != nullptr) return found;
  for (WorldInstanceSet queue : {WorldInstanceSet::kObjectChangeQueue, WorldInstanceSet::kActivationQueue}) {
    QueueMatch match{objectIndex, nullptr};
    // The queues are walked without an object index, so the visitor has to test the object and its
    // ancestors itself.
    walk(queue, -1,
         [](CInstance* i, void* user) {
           auto* m = static_cast<QueueMatch*>(user);
           if (!liveAndActive(i) || !matchesObject(i, m->objectIndex)) return true;
           m->found = i;
           return false;
         },
         &match);
    if (match.found != nullptr) return match.found;
  }
  return nullptr;
}

// Deactivated instances are accepted here, unlike in liveAndActive: an id reaches them, while the
// all and object designators pass over them.
CInstance* liveInstance(int32_t id) {
  CInstance* i = g_GameWorld.instanceFind != nullptr ? g_GameWorld.instanceFind(id) : nullptr;
  return i != nullptr && !destroyed(i) ? i : nullptr;
}

const char* objectName(int32_t objectIndex) {
  return g_GameWorld.objectName != nullptr ? g_GameWorld.objectName(objectIndex) : "<undefined>";
}

// One write to every instance a walk hands over.
struct WriteAll {
  int32_t id;
  int32_t arrayIndex;
  const RValue* value;
  int32_t objectIndex;  // for the queues: instances must match it
  // Off for the object's own list, which the walk already selects by index; on for the queues.
  bool matchQueue;
  // Counts instances visited by a write, whether or not it succeeded, so 0 means that none was
  // found.
  int32_t written = 0;
  bool last = false;
};

bool writeVisit(CInstance* i, void* user) {
  auto* w = static_cast<WriteAll*>(user);
  if (!liveAndActive(i)) return true;
  if (w->matchQueue && !matchesObject(i, w->objectIndex)) return true;
  w->last = Variable_SetValueDirect(i, w->id, w->arrayIndex, w->value);
  ++w->written;
  return true;
}

}  // namespace

const char* Variable_InstanceObjectName(CInstance* instance) { return objectName(objectIndexOf(instance)); }

bool Variable_GetOnTarget(int32_t designator, int32_t id, int32_t arrayIndex, RValue* result) {
  g_VariableInstanceNotFound = false;
  CInstance* instance = nullptr;
  if (designator == DESIGNATOR_ALL) {
    instance = firstActive();
  } else if (designator >= DESIGNATOR_INSTANCE_BASE) {
    // Ids are tested before object indexes because they would also pass the >= 0 test below.
    instance = liveInstance(designator);
  } else if (designator >= 0) {
    instance = firstOfObject(designator);
  }
  if (instance == nullptr) {
    g_VariableInstanceNotFound = true;
    return false;
  }
  return Variable_GetValueDirect(instance, id, arrayIndex, result);
}

bool Variable_SetOnTarget(int32_t designator, int32_t id, int32_t arrayIndex, const RValue* value) {
  if (designator == DESIGNATOR_ALL) {
    WriteAll w{id, arrayIndex, value, -1, false};
    walk(WorldInstanceSet::kRoomActive, -1, writeVisit, &w);
    if (w.written == 0) {
      Error_Runtime("Unable to find any instance for object index '%d'", designator);
      return false;
    }
    return w.last;
  }
  if (designator < 0) return false;
  if (designator >= DESIGNATOR_INSTANCE_BASE) {
    CInstance* instance = liveInstance(designator);
    if (instance == nullptr) {
      Error_Runtime("Unable to find any instance for object index '%d'", designator);
      return false;
    }
    return Variable_SetValueDirect(instance, id, arrayIndex, value);
  }
  // An instance in both the object's list and a queue is written twice.
  WriteAll w{id, arrayIndex, value, designator, false};
  const bool exists = g_GameWorld.objectExists != nullptr && g_GameWorld.objectExists(designator);
  if (exists) walk(WorldInstanceSet::kObjectInstances, designator, writeVisit, &w);
  // The same record goes through all three walks, so written adds up across them and last comes
  // from the final match.
  w.matchQueue = true;
  walk(WorldInstanceSet::kObjectChangeQueue, -1, writeVisit, &w);
  walk(WorldInstanceSet::kActivationQueue, -1, writeVisit, &w);
  if (w.written == 0) {
    Error_Runtime("Unable to find any instance for object index '%d' name '%s'", designator,
                  exists ? objectName(designator) : "(null)");
    return false;
  }
  return w.last;
}

const char* Variable_TargetObjectName(int32_t designator) {
  if (designator == DESIGNATOR_ALL) {
    CInstance* first = firstActive();
    if (first == nullptr) {
      g_VariableInstanceNotFound = true;
      return "<unknown_object>";
    }
    return Variable_InstanceObjectName(first);
  }
  if (designator >= DESIGNATOR_INSTANCE_BASE) {
    CInstance* instance = liveInstance(designator);
    return instance != nullptr ? Variable_InstanceObjectName(instance) : "<unknown_object>";
  }
  if (designator >= 0) return objectName(designator);
  return "<unknown_object>";
}
