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

bool s_current = false;
const ObjectList s_empty;
CollisionPair* s_pairs = nullptr;
int32_t s_pairCount = 0;
int32_t s_pairCapacity = 0;

// The highest event number listed for each type; -1: the type has no lists.
constexpr int kListedUpTo[EVENT_TYPE_COUNT] = {0, 0, 12, 16, -1, 128, 128, 128, 0, 128, 128, -1, -1, 128, 0};
// The lists of all types side by side, each type's numbers 0..kListedUpTo in
// a row of its own from kRows.start[type]: about 800 lists where a full
// type-by-number grid would hold 3,840 that no phase asks for (61 KB a
// process, most of it made resident by the build's reset).
struct ListRows {
  int start[EVENT_TYPE_COUNT] = {};
  int total = 0;
};
constexpr ListRows kRows = [] {
  ListRows rows;
  for (int t = 0; t < EVENT_TYPE_COUNT; ++t) {
    rows.start[t] = rows.total;
    rows.total += kListedUpTo[t] + 1;
  }
  return rows;
}();
static_assert([] {
  for (int upTo : kListedUpTo) {
    if (upTo >= OBJECT_LIST_NUMBERS) return false;
  }
  return true;
}(), "every listed event number is below OBJECT_LIST_NUMBERS");
ObjectList s_lists[kRows.total];

// The list of (type, number); number is within 0..kListedUpTo[type].
ObjectList& listOf(int type, int number) { return s_lists[kRows.start[type] + number]; }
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
    for (int n = 0; n <= kListedUpTo[t]; ++n) {
      ObjectList& list = listOf(t, n);
      list.count = 0;
      for (int32_t i = 0; i < count; ++i) {
        CObject* o = ObjectIndex_Find(i);
        if (o != nullptr && o->FindEvent(t, n) != nullptr) append(list, i);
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
  for (ObjectList& l : s_lists) {
    MemFree(l.objects);
    l = ObjectList{};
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
  return listOf(type, number);
}

int32_t CollisionPairs_Count() { return s_pairCount; }
const CollisionPair* CollisionPairs_Get() { return s_pairs; }
