#include "world/object_lists.h"

#include <algorithm>

#include "base/mem_alloc.h"
#include "world/event.h"
#include "world/object.h"
#include "world/world_state.h"

namespace {

constexpr int kGrowth = 5;
// Header feature bit that asks for the pair list whatever the tree does.
constexpr uint64_t kFeatureCollisionPairs = uint64_t(1) << 57;

ObjectList s_lists[EVENT_TYPE_COUNT][OBJECT_LIST_NUMBERS];
bool s_current = false;
const ObjectList s_empty;
CollisionPair* s_pairs = nullptr;
int32_t s_pairCount = 0;
int32_t s_pairCapacity = 0;

// The highest event number listed for each type; -1: the type has no lists.
constexpr int kListedUpTo[EVENT_TYPE_COUNT] = {0, 0, 12, 16, -1, 128, 128, 128, 0, 128, 128, -1, -1, 128, 0};
// Draw events run by walking the room, not by list: the build only notes
// which of them, up to post-draw (77), some object has.
constexpr int kDrawNumbers = 78;
bool s_drawHas[kDrawNumbers] = {};

void append(ObjectList& list, int32_t index) {
  if (list.count == list.capacity) {
    list.capacity += kGrowth;
    list.objects = static_cast<int32_t*>(QB_REALLOC(list.objects, uint32_t(list.capacity) * 4u));
  }
  list.objects[list.count++] = index;
}

void addPair(int32_t i, int32_t j, CObject* a, CObject* b) {
  const int32_t lo = std::min(i, j), hi = std::max(i, j);
  for (int32_t k = 0; k < s_pairCount; ++k) {
    if (std::min(s_pairs[k].first, s_pairs[k].second) == lo && std::max(s_pairs[k].first, s_pairs[k].second) == hi) {
      return;
    }
  }
  if (s_pairCount == s_pairCapacity) {
    s_pairCapacity += kGrowth;
    s_pairs = static_cast<CollisionPair*>(QB_REALLOC(s_pairs, uint32_t(s_pairCapacity) * uint32_t(sizeof(CollisionPair))));
  }
  s_pairs[s_pairCount++] = CollisionPair{i, j, a, b, 1};
}

}  // namespace

void ObjectLists_Build() {
  const int32_t count = Object_Count();
  for (int t = 0; t < EVENT_TYPE_COUNT; ++t) {
    for (ObjectList& l : s_lists[t]) l.count = 0;
    for (int n = 0; n <= kListedUpTo[t]; ++n) {
      for (int32_t i = 0; i < count; ++i) {
        CObject* o = ObjectIndex_Find(i);
        if (o != nullptr && o->FindEvent(t, n) != nullptr) append(s_lists[t][n], i);
      }
    }
  }
  for (int n = 0; n < kDrawNumbers; ++n) {
    s_drawHas[n] = false;
    for (int32_t i = 0; i < count && !s_drawHas[n]; ++i) {
      CObject* o = ObjectIndex_Find(i);
      s_drawHas[n] = o != nullptr && o->FindEvent(EVENT_DRAW, n) != nullptr;
    }
  }
  MemFree(s_pairs);
  s_pairs = nullptr;
  s_pairCount = s_pairCapacity = 0;
  s_current = true;
  bool allPhysics = true;
  for (int32_t i = 0; i < count && allPhysics; ++i) {
    CObject* o = ObjectIndex_Find(i);
    if (o != nullptr && !o->m_usesPhysics) allPhysics = false;
  }
  const bool buildPairs =
      (g_WorldSettings.featureMask & kFeatureCollisionPairs) != 0 || allPhysics || !g_WorldSettings.collisionTree;
  for (int32_t i = 0; i < count; ++i) {
    CObject* a = ObjectIndex_Find(i);
    if (a == nullptr) continue;
    for (int32_t j = 0; j < count; ++j) {
      if (a->FindEvent(EVENT_COLLISION, j) == nullptr) continue;
      CObject* b = ObjectIndex_Find(j);
      if (buildPairs) addPair(i, j, a, b);
      a->m_flags |= OBJECT_COLLISION_EVENTS;
      if (b != nullptr) b->m_flags |= OBJECT_COLLISION_EVENTS;
    }
  }
}

void ObjectLists_Free() {
  s_current = false;
  for (auto& row : s_lists) {
    for (ObjectList& l : row) {
      MemFree(l.objects);
      l = ObjectList{};
    }
  }
  MemFree(s_pairs);
  s_pairs = nullptr;
  s_pairCount = s_pairCapacity = 0;
}

void ObjectLists_Invalidate() { s_current = false; }

bool ObjectLists_MayHaveDrawEvent(int number) {
  return !s_current || number < 0 || number >= kDrawNumbers || s_drawHas[number];
}

const ObjectList& ObjectLists_Get(int type, int number) {
  if (type < 0 || type >= EVENT_TYPE_COUNT || number < 0 || number > kListedUpTo[type]) return s_empty;
  return s_lists[type][number];
}

int32_t CollisionPairs_Count() { return s_pairCount; }
const CollisionPair* CollisionPairs_Get() { return s_pairs; }
