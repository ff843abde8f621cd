// Per-event object lists: for each (type, number) a phase dispatches by
// list, the indices of the objects that have that event (inherited ones
// included), in index order; and the collision pairs the collision pass
// walks.
#pragma once
#include <cstdint>

class CObject;

struct ObjectList {
  int32_t count = 0;
  int32_t capacity = 0;
  int32_t* objects = nullptr;
};

struct CollisionPair {
  int32_t first, second;
  CObject* firstObject;
  CObject* secondObject;
  uint8_t enabled;
};

constexpr int OBJECT_LIST_NUMBERS = 256;

void ObjectLists_Build();
void ObjectLists_Free();
// Marks the lists stale: the object table, an object's events or a parent
// changed (the table calls it on every such change); the next build makes
// them current again.
void ObjectLists_Invalidate();
// False only when the lists are current and no object has the draw event
// `number` (its own or inherited); true in every other case.
bool ObjectLists_MayHaveDrawEvent(int number);
// The list of (type, number); an empty list for pairs without one.
const ObjectList& ObjectLists_Get(int type, int number);
int32_t CollisionPairs_Count();
const CollisionPair* CollisionPairs_Get();
