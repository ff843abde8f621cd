// Creation, destruction, object changes and the collision queries of the
// instance commands (movement is in instance_commands_motion.cpp).
#include "world/instance_commands.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "base/console.h"
#include "base/convert.h"
#include "graphics/sprite.h"
#include "vm/error.h"
#include "vm/rvalue.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/layer.h"
#include "world/object.h"
#include "world/room.h"
#include "world/rtree.h"
#include "world/instance_commands_internal.h"

namespace {

// The report is made straight from the static buffer of Message_AppendNumber, before another call
// can overwrite the text.
void reportUnknown(const char* text, int64_t n) { Error_Report(Message_AppendNumber(text, n), false); }

// Runs pre-create before create and passes a null instance through, so callers can wrap the room
// call directly. The pointer comes back even when one of those events destroyed the instance; in
// that case i_marked is already 1.
CInstance* runCreateEvents(CInstance* in) {
  if (in == nullptr) return nullptr;
  Instance_PerformEvent(in, in, EVENT_PRECREATE, 0);
  Instance_PerformEvent(in, in, EVENT_CREATE, 0);
  return in;
}

bool knownObject(int32_t object) {
  if (Object_Exists(object)) return true;
  reportUnknown("Creating instance for non-existing object: ", object);
  return false;
}

// The filter that tree candidates pass before the target match and the exact test. `self` is only
// excluded when `notMe` is set; World_WalkTarget applies the same three conditions for list walks.
bool skipped(const CInstance* i, const CInstance* self, bool notMe) {
  return i->i_marked || i->i_deactivated || (notMe && i == self);
}

bool matchesTarget(const CInstance* i, int32_t target) {
  if (target == -3) return true;
  // Values from 100000 up are instance ids and must match exactly. Below that the value is an
  // object index, which matches the instance's own object first and then its ancestors.
  if (target >= 100000) return i->i_id == target;
  return i->i_objindex == target || (i->i_object != nullptr && i->i_object->IsDescendantOf(target));
}

// Carries one search through the untyped user pointer of the tree callback. `test` points at the
// caller's callable, so the query must not outlive the searchTree call that builds it.
template <typename Test>
struct TreeQuery {
  int32_t target;
  const CInstance* self;
  bool notMe;
  Test* test;
  CInstance* hit = nullptr;
};

template <typename Test>
bool treeVisit(CInstance* i, void* user) {
  // The cast is valid because searchTree passes treeVisit and TreeQuery with the same Test type. A
  // rejected candidate returns true so that the search goes on; a match is stored in `hit` and
  // returns false to end it.
  auto* q = static_cast<TreeQuery<Test>*>(user);
  if (skipped(i, q->self, q->notMe) || !matchesTarget(i, q->target) || !(*q->test)(i)) return true;
  q->hit = i;
  return false;
}

// The first instance of the tree meeting `rect` (or the segment when `line`)
// that passes the target, not-me and the exact test.
template <typename Test>
CInstance* searchTree(const RTreeRect& rect, bool line, int32_t target, const CInstance* self, bool notMe, Test test) {
  const RTree* tree = RTree_Get();
  // Without a tree the result is "nothing found"; there is no fallback to a list walk here, so
  // callers choose the strategy first.
  if (tree == nullptr) return nullptr;
  TreeQuery<Test> q{target, self, notMe, &test};
  if (line) {
    tree->SearchLine(rect.minX, rect.minY, rect.maxX, rect.maxY, treeVisit<Test>, &q);
  } else {
    tree->Search(rect, treeVisit<Test>, &q);
  }
  return q.hit;
}

int32_t truncated(float v) { return Double_ToInt32Indefinite(v); }

// Sorts the corners before truncating them to whole numbers: (10.7, 3.2) and (4.9, 8.6) give 4, 3,
// 10, 8. The rectangle only selects candidates; the exact test keeps the original float corners.
RTreeRect rectOf(float x1, float y1, float x2, float y2) {
  return RTreeRect{truncated(std::min(x1, x2)), truncated(std::min(y1, y2)), truncated(std::max(x1, x2)),
                   truncated(std::max(y1, y2))};
}

// Orders each pair of edges, so a box whose left is greater than its right still gives a rectangle
// with min not above max.
RTreeRect boxRect(const CInstance* in) {
  return RTreeRect{std::min(in->i_bbox.left, in->i_bbox.right), std::min(in->i_bbox.top, in->i_bbox.bottom),
                   std::max(in->i_bbox.left, in->i_bbox.right), std::max(in->i_bbox.top, in->i_bbox.bottom)};
}

// Moves the instance to (x, y) for a test and back afterwards, whatever the
// test does.
struct TrialPosition {
  CInstance* in;
  float x, y;
  TrialPosition(CInstance* instance, float tx, float ty) : in(instance), x(instance->i_x), y(instance->i_y) {
    // The old position was saved by the initialiser list before this move. The destructor runs
    // after a return expression has been evaluated, so a search in a return statement still sees
    // the trial position.
    in->SetPosition(tx, ty);
  }
  ~TrialPosition() { in->SetPosition(x, y); }
};

// Place-empty (every instance) or place-free (solid ones only).
bool placeClear(CInstance* in, float x, float y, bool solidOnly) {
  if (g_RunRoom == nullptr) return true;
  const bool tree = RTree_SearchStrategy(-3) == 1;
  // Pending bounds are brought up to date while the instance still stands at its real position.
  // This has to come before the trial move, or the flush would see the trial position instead.
  if (tree) RTree_FlushDirtyBounds();
  TrialPosition trial(in, x, y);
  // The instance is excluded by id, so it cannot block itself. With `solidOnly`, an instance whose
  // i_solid is 0 is passed over before the costlier collision test.
  auto test = [in, solidOnly](CInstance* other) {
    return other->i_id != in->i_id && (!solidOnly || other->i_solid) && in->Collision(other, true);
  };
  if (tree) {
    if (in->i_bboxDirty) in->ComputeBoundingBox(true);
    return searchTree(boxRect(in), false, -3, in, false, test) == nullptr;
  }
  return World_WalkTarget(-3, in, true, test) == nullptr;
}

}  // namespace

const char* Message_AppendNumber(const char* text, int64_t n) {
  static char buffer[1024];
  // The number is widened to long long to match the format on every platform. Text and number
  // together are cut at 1023 characters, leaving room for the terminator.
  std::snprintf(buffer, sizeof buffer, "%s%lld", text, static_cast<long long>(n));
  return buffer;
}

// ---- Creation and destruction ----

CInstance* Command_CreateInstance(int32_t object, float x, float y) {
  // The object is checked before the room, so an unknown object is reported even when no room is
  // running.
  if (!knownObject(object) || g_RunRoom == nullptr) return nullptr;
  return runCreateEvents(g_RunRoom->CreateInstance(x, y, object));
}

CInstance* Command_CreateInstanceDepth(int32_t object, float x, float y, int32_t depth) {
  if (!knownObject(object) || g_RunRoom == nullptr) return nullptr;
  // The depth becomes a float, which holds whole numbers exactly only up to 16777216; 16777217
  // would arrive as 16777216.
  return runCreateEvents(g_RunRoom->CreateInstance(x, y, object, float(depth)));
}

CInstance* Command_CreateInstanceLayer(int32_t object, float x, float y, int32_t layerId) {
  if (!knownObject(object) || g_RunRoom == nullptr) return nullptr;
  CLayer* layer = Layer_FindById(g_RunRoom, layerId);
  if (layer == nullptr) {
    g_OutputConsole->Output("Specified layer does not exist\n");
    return nullptr;
  }
  return runCreateEvents(g_RunRoom->AddInstanceOnLayer(x, y, layer, object));
}

CInstance* Command_CreateInstanceLayerName(int32_t object, float x, float y, const char* layerName) {
  if (!knownObject(object) || g_RunRoom == nullptr) return nullptr;
  // The layer is looked up before anything is created, so a failed lookup leaves no instance
  // behind and runs no events.
  CLayer* layer = Layer_FindByName(g_RunRoom, layerName);
  if (layer == nullptr) {
    Error_Runtime("instance_create_layer :: specified layer \"%s\" does not exist", layerName);
    return nullptr;
  }
  return runCreateEvents(g_RunRoom->AddInstanceOnLayer(x, y, layer, object));
}

void Command_DestroyInstance(CInstance* in) {
  if (in == nullptr || in->i_destroyDone) return;
  // Set before the events run, so a destroy event that destroys its own instance again returns at
  // the check above instead of recursing.
  in->i_destroyDone = 1;
  Instance_PerformEvent(in, in, EVENT_DESTROY, 0);
  Instance_PerformEvent(in, in, EVENT_CLEANUP, 0);
  // Marked only after both events, so queries made from inside them can still find the instance.
  // From here on the walks and tree searches skip it.
  in->i_marked = 1;
  ++g_PendingDestroyCount;
}

void Command_DestroyAtPosition(float x, float y) {
  if (g_RunRoom == nullptr) return;
  for (CInstance* in = g_RunRoom->active.First(); in != nullptr;) {
    // The successor is read first because the destroy events run below may change the list around
    // this instance.
    CInstance* next = in->i_next;
    if (!in->i_destroyDone && in->CollisionPoint(x, y, true)) Command_DestroyInstance(in);
    in = next;
  }
}

void Instances_Destroy(int32_t target, CInstance* self, CInstance* other, bool runEvents) {
  CInstanceIterator it;
  it.Init(target, World_AsInstance(self), World_AsInstance(other), false);
  for (CInstance* in = it.Current(); in != nullptr; in = it.Next()) {
    // Tested at each step, not once up front: an event run for an earlier instance may have
    // destroyed this one, and it must not be counted as pending twice.
    if (in->i_marked || in->i_deactivated) continue;
    if (runEvents) {
      Command_DestroyInstance(in);
    } else {
      Instance_PerformEvent(in, in, EVENT_CLEANUP, 0);
      in->i_marked = 1;
      ++g_PendingDestroyCount;
    }
  }
}

// The object is checked first, so an unknown one is reported even for a null instance. Changing to
// the object the instance already has does nothing, not even events.
void Command_ChangeInstance(CInstance* in, int32_t object, bool runEvents) {
  if (!Object_Exists(object)) {
    reportUnknown("Asking to change into non-existing object: ", object);
    return;
  }
  if (in == nullptr || in->i_objindex == object) return;
  // Both events run while the instance still has its old object. i_destroyDone is left untouched,
  // so the changed instance can still be destroyed normally later.
  if (runEvents && !in->i_destroyDone) {
    Instance_PerformEvent(in, in, EVENT_DESTROY, 0);
    Instance_PerformEvent(in, in, EVENT_CLEANUP, 0);
  }
  in->SetObjectIndex(object);
  if (runEvents) runCreateEvents(in);
}

void Command_ChangeAtPosition(float x, float y, int32_t object, bool runEvents) {
  // Checked once before the walk, so an unknown object gives one report rather than one for each
  // instance at the point.
  if (!Object_Exists(object)) {
    reportUnknown("Asking to change into non-existing object: ", object);
    return;
  }
  if (g_RunRoom == nullptr) return;
  for (CInstance* in = g_RunRoom->active.First(); in != nullptr;) {
    // Read before the change, since the events it runs may alter the list.
    CInstance* next = in->i_next;
    if (in->CollisionPoint(x, y, true)) Command_ChangeInstance(in, object, runEvents);
    in = next;
  }
}

void Command_SetSprite(CInstance* in, int32_t sprite) {
  if (!Sprite_Exists(sprite)) {
    reportUnknown("Setting instance to non-existing sprite: ", sprite);
    return;
  }
  if (in != nullptr) in->SetSpriteIndex(sprite);
}

// ---- Queries ----

CInstance* Command_FindCollision(CInstance* self, float x1, float y1, float x2, float y2, int32_t target, bool precise,
                                 bool notMe) {
  // The ellipse query. Unlike the line and rectangle queries it does not consult the search
  // strategy and walks the target's list every time.
  return World_WalkTarget(target, self, notMe,
                          [=](CInstance* i) { return i->CollisionEllipse(x1, y1, x2, y2, precise); });
}

CInstance* Command_CollisionPoint(CInstance* self, float x, float y, int32_t target, bool precise, bool notMe) {
  return World_WalkTarget(target, self, notMe, [=](CInstance* i) { return i->CollisionPoint(x, y, precise); });
}

CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int32_t target, bool precise,
                                 bool notMe) {
  auto test = [=](CInstance* i) { return i->CollisionLine(x1, y1, x2, y2, precise); };
  // Strategy 1 searches the tree and 2 walks the list; any other answer means that the target can
  // match nothing. The two routes visit instances in their own order, so with several hits they
  // may return different ones.
  switch (RTree_SearchStrategy(target)) {
    case 1: {
      RTree_FlushDirtyBounds();
      // The segment's end points truncated, ordered by x.
      RTreeRect r{truncated(x1), truncated(y1), truncated(x2), truncated(y2)};
      // Both ends are swapped together to keep the slope: (10, 2)-(4, 8) becomes (4, 8)-(10, 2).
      // As this is a segment and not a box, minY may be greater than maxY.
      if (r.minX > r.maxX) r = RTreeRect{r.maxX, r.maxY, r.minX, r.minY};
      return searchTree(r, true, target, self, notMe, test);
    }
    case 2: return World_WalkTarget(target, self, notMe, test);
    default: return nullptr;
  }
}

CInstance* Command_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                      bool precise, bool notMe) {
  auto test = [=](CInstance* i) { return i->CollisionRectangle(x1, y1, x2, y2, precise); };
  switch (RTree_SearchStrategy(target)) {
    case 1:
      // Instances moved since the last flush would otherwise be looked up at their old bounds.
      RTree_FlushDirtyBounds();
      return searchTree(rectOf(x1, y1, x2, y2), false, target, self, notMe, test);
    case 2: return World_WalkTarget(target, self, notMe, test);
    default: return nullptr;
  }
}

CInstance* Command_InstancePosition(float x, float y, int32_t target) {
  // There is no asking instance here, so `self` is null and nothing is excluded from the match.
  return World_WalkTarget(target, nullptr, false, [=](CInstance* i) { return i->CollisionPoint(x, y, true); });
}

bool Command_PositionMeeting(float x, float y, int32_t target) { return Command_InstancePosition(x, y, target) != nullptr; }

CInstance* Command_InstancePlace(CInstance* in, float x, float y, int32_t target) {
  if (in == nullptr || g_RunRoom == nullptr) return nullptr;
  auto test = [in](CInstance* other) { return in->Collision(other, true); };
  const int32_t strategy = RTree_SearchStrategy(target);
  // Leaves before the trial position is taken, so an unusable target costs no move and no move
  // back.
  if (strategy == -1) return nullptr;
  // Must precede the trial: the flush should record where the instance really stands, not the
  // place being tested.
  if (strategy == 1) RTree_FlushDirtyBounds();
  TrialPosition trial(in, x, y);
  if (strategy == 1) {
    // The trial box without moving the tree entry.
    if (in->i_bboxDirty) in->ComputeBoundingBox(false);
    return searchTree(boxRect(in), false, target, in, false, test);
  }
  return World_WalkTarget(target, in, false, test);
}

// The target comes before the position here but after it in Command_InstancePlace. All are
// numbers, so swapped arguments would compile without an error.
bool Command_PlaceMeeting(CInstance* in, int32_t target, float x, float y) {
  return Command_InstancePlace(in, x, y, target) != nullptr;
}

// A null instance has nothing to collide with and counts as clear, whereas Command_PlaceMeeting
// answers false for it.
bool Command_PlaceEmpty(CInstance* in, float x, float y) { return in == nullptr || placeClear(in, x, y, false); }
bool Command_PlaceFree(CInstance* in, float x, float y) { return in == nullptr || placeClear(in, x, y, true); }

int32_t Command_CountInstances(int32_t target) {
  auto counts = [](const CInstance* i) { return !i->i_marked && !i->i_deactivated; };
  if (target == -3) {
    int32_t n = 0;
    if (g_RunRoom != nullptr) {
      // The boolean adds 0 or 1, so marked and deactivated instances are walked but not counted.
      for (const CInstance* i = g_RunRoom->active.First(); i != nullptr; i = i->i_next) n += counts(i);
    }
    return n;
  }
  if (target >= 100000) {
    const CInstance* i = Instance_Find(target);
    return i != nullptr && counts(i) ? 1 : 0;
  }
  // Negative targets other than -3 never reach the lookup and count as 0.
  const CObject* o = target >= 0 ? ObjectIndex_Find(target) : nullptr;
  if (o == nullptr) return 0;
  int32_t n = 0;
  for (const ObjectInstanceNode* node = o->m_allInstances.first; node != nullptr; node = node->next) {
    n += counts(node->instance);
  }
  // Instances changed into exactly this object this step are not in its
  // lists until the flush.
  for (int32_t k = 0; k < g_ObjectChangeQueue.count; ++k) {
    const CInstance* i = g_ObjectChangeQueue.items[k];
    // With three live instances in the object's list and one changed into it this step, the result
    // is 4. Only an exact object match is added, not a change into a descendant.
    n += i->i_objindex == target && counts(i);
  }
  return n;
}

namespace {

// Nearest (sign 1) or furthest (sign -1): keeps an instance only when
// strictly better, so ties go to the first in list order.
CInstance* extremeDistance(float x, float y, int32_t target, bool nearest) {
  // Instance ids and negative values other than -3 are refused, leaving the whole room or one
  // object.
  if (g_RunRoom == nullptr || target >= 100000 || (target < 0 && target != -3)) return nullptr;
  // Squared distances are never negative, so starting the furthest search at -1 lets an instance
  // exactly on the point, at distance 0, still be chosen.
  float best = nearest ? FLT_MAX : -1.0f;
  CInstance* found = nullptr;
  auto consider = [&](CInstance* i) {
    if (i->i_marked || i->i_deactivated) return;
    const float dx = i->i_x - x, dy = i->i_y - y;
    // The square root is left out because it would not change the order: offsets of 3 and 4
    // compare as 25, offsets of 6 and 8 as 100.
    const float d = dx * dx + dy * dy;
    if (nearest ? d < best : d > best) {
      best = d;
      found = i;
    }
  };
  if (target == -3) {
    for (CInstance* i = g_RunRoom->active.First(); i != nullptr; i = i->i_next) consider(i);
  } else if (const CObject* o = ObjectIndex_Find(target)) {
    for (const ObjectInstanceNode* n = o->m_allInstances.first; n != nullptr; n = n->next) consider(n->instance);
  }
  return found;
}

}  // namespace

CInstance* Command_InstanceNearest(float x, float y, int32_t target) { return extremeDistance(x, y, target, true); }
CInstance* Command_InstanceFurthest(float x, float y, int32_t target) { return extremeDistance(x, y, target, false); }

// ---- Small operations ----

bool Instance_InObjectArray(const RValue* array, const CInstance* in) {
  if (array == nullptr || RValue_Kind(array) != VALUE_ARRAY || array->pRefArray == nullptr || in == nullptr) {
    return false;
  }
  const RefArray* a = array->pRefArray;
  if (a->m_rowCount < 1 || a->m_rows == nullptr) return false;
  // Only the first row is searched; further rows of a two-dimensional array are ignored.
  const RefArrayRow& row = a->m_rows[0];
  for (int32_t k = 0; k < row.length; ++k) {
    const RValue& e = row.elements[k];
    const uint32_t kind = RValue_Kind(&e);
    double d;
    if (kind == VALUE_REAL || kind == VALUE_BOOL) {
      d = e.val;
    } else if (kind == VALUE_INT32) {
      d = e.v32;
    } else if (kind == VALUE_INT64) {
      d = double(e.v64);
    } else {
      // Strings, nested arrays and other kinds are passed over, so one such element does not end
      // the search.
      continue;
    }
    const int32_t n = Double_ToInt32Indefinite(d);
    if (n == in->i_objindex || n == in->i_id) return true;
    // The existence check keeps numbers that are not objects away from the ancestor test.
    if (Object_Exists(n) && in->i_object != nullptr && in->i_object->IsDescendantOf(n)) return true;
  }
  return false;
}

void ArrayValue_Copy(RValue* out, const RValue* value) {
  if (value != nullptr && RValue_Kind(value) == VALUE_ARRAY) {
    RValue_Copy(out, value);
  } else {
    RValue_InitUnset(out);
  }
}
