// The instance, motion and room built-ins: collision queries, distances,
// creating, copying, changing, finding, counting and destroying instances,
// moving them, free-place tests, saved-game requests and sleeping. Each reads
// only the arguments it was given (a missing one reads as 0) and hands over
// to the instance commands. Instance results are the id or -4 (noone); in
// script-object mode the creating rows and instance_find give the instance
// itself.
#include <cmath>

#include "base/random.h"
#include "base/timing.h"
#include "vm/function_table.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "world/builtin_args.h"
#include "world/collision.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/instance_commands.h"
#include "world/object.h"
#include "world/room.h"
#include "world/rtree.h"
#include "world/world_state.h"

namespace {

constexpr double kNoone = -4;

float f(int argc, RValue* args, int n) { return WorldArg_Float(argc, args, n); }
bool b(int argc, RValue* args, int n) { return WorldArg_Bool(argc, args, n); }
int32_t i(int argc, RValue* args, int n) { return WorldArg_Int(argc, args, n); }

// Gives a number even in script-object mode, unlike setMade.
void setInstance(RValue* result, const CInstance* in) { RValue_SetReal(result, in != nullptr ? in->i_id : kNoone); }

// The creating rows and instance_find: the instance object in script-object
// mode (null when none), else the id or `failure`.
void setMade(RValue* result, CInstance* in, double failure) {
  // In script-object mode `failure` is not used: a missing instance is null whatever number the
  // caller passed.
  if (g_ScriptObjectMode) {
    if (in == nullptr) {
      result->v64 = 0;
      result->flags = 0;
      result->kind = VALUE_NULL;
      return;
    }
    result->v64 = 0;
    result->flags = 0;
    result->kind = VALUE_OBJECT;
    result->pObj = in;
    return;
  }
  RValue_SetReal(result, in != nullptr ? in->i_id : failure);
}

// The answer is a real 1 or 0, not a value of kind VALUE_BOOL; position_meeting is the one
// built-in here that writes that kind itself.
void setBool(RValue* result, bool value) { RValue_SetReal(result, value ? 1 : 0); }

// Null when self is not an instance, so a caller that reads fields through the result has to test
// it first.
CInstance* me(CInstance* self) { return World_AsInstance(self); }

// Must run before i_bbox is read, since a move or change may have left the box dirty.
void refreshBox(CInstance* in) {
  if (in->i_bboxDirty) in->ComputeBoundingBox(true);
}

// Marked and deactivated instances can still turn up in an iteration or a tree search; this is the
// test that drops them.
bool liveActive(const CInstance* in) { return in != nullptr && !in->i_marked && !in->i_deactivated; }

// -1 and -2 name self and other by id (-4 when absent); other values stay.
int32_t resolveSelfOther(int32_t target, CInstance* self, CInstance* other) {
  // Turning self and other into ids lets later code treat them like any instance id. An absent one
  // becomes -4, the same value as noone.
  if (target == -1 || target == -2) {
    const CInstance* in = me(target == -1 ? self : other);
    return in != nullptr ? in->i_id : -4;
  }
  return target;
}

// ---- Collision queries ----

void F_CollisionCircle(RValue* r, CInstance* self, CInstance*, int argc, RValue* a) {
  // A circle is passed on as the square around it, through the same command as the ellipse: centre
  // 100, 50 with radius 10 becomes 90, 40, 110, 60.
  const float x = f(argc, a, 0), y = f(argc, a, 1), rad = f(argc, a, 2);
  setInstance(r, Command_FindCollision(me(self), x - rad, y - rad, x + rad, y + rad, i(argc, a, 3), b(argc, a, 4),
                                       b(argc, a, 5)));
}

void F_CollisionEllipse(RValue* r, CInstance* self, CInstance*, int argc, RValue* a) {
  setInstance(r, Command_FindCollision(me(self), f(argc, a, 0), f(argc, a, 1), f(argc, a, 2), f(argc, a, 3),
                                       i(argc, a, 4), b(argc, a, 5), b(argc, a, 6)));
}

void F_CollisionLine(RValue* r, CInstance* self, CInstance*, int argc, RValue* a) {
  setInstance(r, Command_CollisionLine(me(self), f(argc, a, 0), f(argc, a, 1), f(argc, a, 2), f(argc, a, 3),
                                       i(argc, a, 4), b(argc, a, 5), b(argc, a, 6)));
}

void F_CollisionPoint(RValue* r, CInstance* self, CInstance*, int argc, RValue* a) {
  setInstance(r, Command_CollisionPoint(me(self), f(argc, a, 0), f(argc, a, 1), i(argc, a, 2), b(argc, a, 3),
                                        b(argc, a, 4)));
}

void F_CollisionRectangle(RValue* r, CInstance* self, CInstance*, int argc, RValue* a) {
  setInstance(r, Command_CollisionRectangle(me(self), f(argc, a, 0), f(argc, a, 1), f(argc, a, 2), f(argc, a, 3),
                                            i(argc, a, 4), b(argc, a, 5), b(argc, a, 6)));
}

// ---- Distances between bounding boxes ----

void F_DistanceToPoint(RValue* r, CInstance* self, CInstance*, int argc, RValue* a) {
  CInstance* in = me(self);
  // Without an instance the result is left unwritten.
  if (in == nullptr) return;
  refreshBox(in);
  const double x = WorldArg_Real(argc, a, 0), y = WorldArg_Real(argc, a, 1);
  // Each axis gives the signed distance to the nearer edge, or 0 between the edges. For a box from
  // 10 to 20 on both axes, the point 23, 24 gives 3 and 4, so the distance is 5; a point inside or
  // on the edge gives 0.
  const double dx = x < in->i_bbox.left ? x - in->i_bbox.left : x > in->i_bbox.right ? x - in->i_bbox.right : 0;
  const double dy = y < in->i_bbox.top ? y - in->i_bbox.top : y > in->i_bbox.bottom ? y - in->i_bbox.bottom : 0;
  RValue_SetReal(r, std::sqrt(dx * dx + dy * dy));
}

// The gap between two boxes on one axis.
int64_t gap(int32_t otherLow, int32_t otherHigh, int32_t low, int32_t high) {
  // Signed, as the caller squares it. Against a box from 10 to 20, another from 30 to 40 gives 10,
  // one from 0 to 5 gives -5, and overlapping or touching ones give 0. Widening to 64 bits before
  // subtracting keeps far apart 32-bit edges from overflowing.
  if (otherLow > high) return int64_t(otherLow) - high;
  if (otherHigh < low) return int64_t(otherHigh) - low;
  return 0;
}

void F_DistanceToObject(RValue* r, CInstance* self, CInstance* other, int argc, RValue* a) {
  // Also the answer when there is no self or no other live instance matches, and the upper limit:
  // a larger distance never replaces it.
  double best = 1000000.0;
  CInstance* in = me(self);
  if (in != nullptr) {
    refreshBox(in);
    CInstanceIterator it;
    it.Init(i(argc, a, 0), in, me(other), false);
    for (CInstance* o = it.Current(); o != nullptr; o = it.Next()) {
      // Skipping the caller lets it ask for the distance to its own object and get the nearest
      // other instance instead of 0.
      if (o == in || !liveActive(o)) continue;
      refreshBox(o);
      const int64_t dx = gap(o->i_bbox.left, o->i_bbox.right, in->i_bbox.left, in->i_bbox.right);
      const int64_t dy = gap(o->i_bbox.top, o->i_bbox.bottom, in->i_bbox.top, in->i_bbox.bottom);
      // The sum of squares is narrowed to float before the root, so the distance has single
      // precision although it is stored as a double. Changing the cast could shift results that
      // games compare.
      const double d = std::sqrt(float(dx * dx + dy * dy));
      if (d < best) best = d;
    }
  }
  RValue_SetReal(r, best);
}

// ---- Saved games (through the runner; nothing until they exist) ----

void F_GameLoad(RValue*, CInstance*, CInstance*, int argc, RValue* a) {
  // All four saved-game requests go through g_WorldServices pointers. A null pointer makes the
  // built-in do nothing, and none of them writes a result to the script.
  if (g_WorldServices.loadGameFromFile != nullptr) g_WorldServices.loadGameFromFile(WorldArg_Text(argc, a, 0));
}
void F_GameSave(RValue*, CInstance*, CInstance*, int argc, RValue* a) {
  if (g_WorldServices.saveGameToFile != nullptr) g_WorldServices.saveGameToFile(WorldArg_Text(argc, a, 0));
}
void F_GameLoadBuffer(RValue*, CInstance*, CInstance*, int argc, RValue* a) {
  if (g_WorldServices.loadGameFromBuffer != nullptr) g_WorldServices.loadGameFromBuffer(i(argc, a, 0));
}
void F_GameSaveBuffer(RValue*, CInstance*, CInstance*, int argc, RValue* a) {
  if (g_WorldServices.saveGameToBuffer != nullptr) g_WorldServices.saveGameToBuffer(i(argc, a, 0));
}

// ---- Creating, copying, changing, finding, counting, destroying ----

void F_InstanceChange(RValue*, CInstance* self, CInstance*, int argc, RValue* a) {
  Command_ChangeInstance(me(self), i(argc, a, 0), b(argc, a, 1));
}

void F_InstanceCopy(RValue* r, CInstance* self, CInstance*, int argc, RValue* a) {
  CInstance* source = me(self);
  if (source == nullptr || g_RunRoom == nullptr) return;
  // CreateInstance is used to obtain a new instance with an id of its own; its contents are then
  // replaced by those of the source.
  CInstance* copy = g_RunRoom->CreateInstance(source->i_x, source->i_y, source->i_objindex);
  if (copy == nullptr) return;
  // The id is kept aside because CopyFrom may overwrite it with the source's. It has to be
  // restored before the copy is queued or its events run, or two instances would answer to one id.
  const int32_t id = copy->i_id;
  copy->CopyFrom(source, true);
  copy->i_id = id;
  g_ObjectChangeQueue.AddUnique(copy);
  if (b(argc, a, 0)) {
    // The events run only on request, with the copy as both self and other, pre-create before
    // create. By then the copy already holds the source's values, so the event code can overwrite
    // them.
    Instance_PerformEvent(copy, copy, EVENT_PRECREATE, 0);
    Instance_PerformEvent(copy, copy, EVENT_CREATE, 0);
  }
  // Always the number, in script-object mode too, and taken from the saved id, so the copy is not
  // read again after its events.
  RValue_SetReal(r, id);
}

void F_InstanceCreate(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  // The script passes x, y, object while the command takes the object first. Failure is -1 here
  // and for instance_create_depth, but noone for instance_create_layer.
  setMade(r, Command_CreateInstance(i(argc, a, 2), f(argc, a, 0), f(argc, a, 1)), -1);
}

void F_InstanceCreateDepth(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  // Script order is x, y, depth, object.
  setMade(r, Command_CreateInstanceDepth(i(argc, a, 3), f(argc, a, 0), f(argc, a, 1), i(argc, a, 2)), -1);
}

void F_InstanceCreateLayer(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  const int32_t object = i(argc, a, 3);
  const float x = f(argc, a, 0), y = f(argc, a, 1);
  // The layer may be given by name or by number, so the kind of the argument picks the command.
  // The argc test comes first because a[2] is read directly here, not through a WorldArg helper
  // that copes with a missing argument.
  CInstance* in = argc > 2 && RValue_Kind(&a[2]) == VALUE_STRING
                      ? Command_CreateInstanceLayerName(object, x, y, WorldArg_Text(argc, a, 2))
                      : Command_CreateInstanceLayer(object, x, y, i(argc, a, 2));
  setMade(r, in, kNoone);
}

void F_InstanceDestroy(RValue*, CInstance* self, CInstance* other, int argc, RValue* a) {
  // The defaults are chosen by argc because a missing argument would read as 0: the target would
  // become object 0 instead of self, and the flag false instead of true.
  Instances_Destroy(argc > 0 ? i(argc, a, 0) : -1, self, other, argc > 1 ? b(argc, a, 1) : true);
}

void F_InstanceExists(RValue* r, CInstance* self, CInstance* other, int argc, RValue* a) {
  CInstanceIterator it;
  // One live active instance is enough, so the loop stops at the first. A target whose instances
  // are all deactivated or marked counts as not existing.
  it.Init(i(argc, a, 0), me(self), me(other), false);
  for (CInstance* in = it.Current(); in != nullptr; in = it.Next()) {
    if (liveActive(in)) return setBool(r, true);
  }
  setBool(r, false);
}

// The n-th live active instance from 0. The count starts at -1 before the
// first such instance, so n = -1 is the first of the iteration whatever its
// state (kept as games may rely on it).
void F_InstanceFind(RValue* r, CInstance* self, CInstance* other, int argc, RValue* a) {
  const int32_t n = i(argc, a, 1);
  CInstanceIterator it;
  it.Init(i(argc, a, 0), me(self), me(other), false);
  int32_t count = -1;
  CInstance* found = nullptr;
  for (CInstance* in = it.Current(); in != nullptr; in = it.Next()) {
    if (count == n) {
      found = in;
      break;
    }
    // Only live active instances advance the count. With n = 1 and the sequence marked, A, B, the
    // marked one is passed over, A brings the count to 0 and B to 1, so B is found. An n past the
    // last instance, or below -1, matches nothing and gives noone, or null in script-object mode.
    if (liveActive(in) && ++count == n) {
      found = in;
      break;
    }
  }
  setMade(r, found, kNoone);
}

void F_InstanceFurthest(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  setInstance(r, Command_InstanceFurthest(f(argc, a, 0), f(argc, a, 1), i(argc, a, 2)));
}
void F_InstanceNearest(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  setInstance(r, Command_InstanceNearest(f(argc, a, 0), f(argc, a, 1), i(argc, a, 2)));
}
void F_InstancePlace(RValue* r, CInstance* self, CInstance*, int argc, RValue* a) {
  setInstance(r, Command_InstancePlace(me(self), f(argc, a, 0), f(argc, a, 1), i(argc, a, 2)));
}
void F_InstancePosition(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  setInstance(r, Command_InstancePosition(f(argc, a, 0), f(argc, a, 1), i(argc, a, 2)));
}

void F_InstanceNumber(RValue* r, CInstance* self, CInstance* other, int argc, RValue* a) {
  const int32_t target = i(argc, a, 0);
  // Self and other are single instances, so they are answered here with 1 or 0 and the counting
  // command is not called.
  if (target == -1 || target == -2) return RValue_SetReal(r, liveActive(me(target == -1 ? self : other)) ? 1 : 0);
  RValue_SetReal(r, Command_CountInstances(target));
}

void F_InstanceSprite(RValue*, CInstance* self, CInstance*, int argc, RValue* a) {
  Command_SetSprite(me(self), i(argc, a, 0));
}

// ---- Motion ----

void F_MotionSet(RValue*, CInstance* self, CInstance*, int argc, RValue* a) {
  CInstance* in = me(self);
  if (in == nullptr) return;
  in->SetDirection(f(argc, a, 0));
  in->SetSpeed(f(argc, a, 1));
}

void F_MoveBounceSolid(RValue*, CInstance* self, CInstance*, int argc, RValue* a) {
  // The last argument of Command_Bounce, Command_MoveContact and Command_MoveOutside separates the
  // _all built-ins (true) from the _solid ones (false).
  Command_Bounce(me(self), b(argc, a, 0), false);
}
void F_MoveBounceAll(RValue*, CInstance* self, CInstance*, int argc, RValue* a) {
  Command_Bounce(me(self), b(argc, a, 0), true);
}

void F_MoveContact(RValue*, CInstance* self, CInstance*, int argc, RValue* a) {
  CInstance* in = me(self);
  if (in == nullptr) return;
  // The current place decides the direction of work: if it is free the instance moves up to
  // contact, otherwise it is moved out of what it overlaps. The -1 stands where the two-argument
  // versions pass their second script argument.
  if (Command_PlaceFree(in, in->i_x, in->i_y)) {
    Command_MoveContact(in, f(argc, a, 0), -1, false);
  } else {
    Command_MoveOutside(in, f(argc, a, 0), -1, false);
  }
}

void F_MoveContactAll(RValue*, CInstance* self, CInstance*, int argc, RValue* a) {
  Command_MoveContact(me(self), f(argc, a, 0), f(argc, a, 1), true);
}
void F_MoveContactSolid(RValue*, CInstance* self, CInstance*, int argc, RValue* a) {
  Command_MoveContact(me(self), f(argc, a, 0), f(argc, a, 1), false);
}
void F_MoveOutsideAll(RValue*, CInstance* self, CInstance*, int argc, RValue* a) {
  Command_MoveOutside(me(self), f(argc, a, 0), f(argc, a, 1), true);
}
void F_MoveOutsideSolid(RValue*, CInstance* self, CInstance*, int argc, RValue* a) {
  Command_MoveOutside(me(self), f(argc, a, 0), f(argc, a, 1), false);
}

// Up to 100 random free positions that keep the box inside the room. A box
// exactly as wide (or tall) as the room leaves an empty range: the instance
// stays where it is rather than drawing from nothing.
void F_MoveRandom(RValue*, CInstance* self, CInstance*, int argc, RValue* a) {
  Command_MoveRandom(me(self), i(argc, a, 0), i(argc, a, 1), 100);
}

void F_MoveSnap(RValue*, CInstance* self, CInstance*, int argc, RValue* a) {
  Command_MoveSnap(me(self), f(argc, a, 0), f(argc, a, 1));
}
void F_MoveTowardsPoint(RValue*, CInstance* self, CInstance*, int argc, RValue* a) {
  Command_MoveTowardsPoint(me(self), f(argc, a, 0), f(argc, a, 1), f(argc, a, 2));
}

void F_MoveWrap(RValue*, CInstance* self, CInstance*, int argc, RValue* a) {
  CInstance* in = me(self);
  if (in == nullptr || g_RunRoom == nullptr) return;
  const float margin = f(argc, a, 2);
  // An axis wraps once the position is more than the margin beyond the room, and the shift is the
  // room size plus both margins. With size 640 and margin 10 the shift is 660: -15 becomes 645 and
  // 655 becomes -5, while -10 and 650 stay. A call shifts by one such span, not by as many as it
  // would take.
  auto wrap = [margin](float v, float size) {
    if (v < -margin) v += size + 2 * margin;
    if (v > size + margin) v -= size + 2 * margin;
    return v;
  };
  float x = in->i_x, y = in->i_y;
  // Each axis wraps only if its flag is set, against the room's own width or height; the other
  // coordinate is handed to SetPosition unchanged.
  if (b(argc, a, 0)) x = wrap(x, float(g_RunRoom->width));
  if (b(argc, a, 1)) y = wrap(y, float(g_RunRoom->height));
  in->SetPosition(x, y);
}

// ---- Free-place tests ----

void F_PlaceEmpty(RValue* r, CInstance* self, CInstance*, int argc, RValue* a) {
  setBool(r, Command_PlaceEmpty(me(self), f(argc, a, 0), f(argc, a, 1)));
}
void F_PlaceFree(RValue* r, CInstance* self, CInstance*, int argc, RValue* a) {
  setBool(r, Command_PlaceFree(me(self), f(argc, a, 0), f(argc, a, 1)));
}

void F_PlaceMeeting(RValue* r, CInstance* self, CInstance* other, int argc, RValue* a) {
  const int32_t target = resolveSelfOther(i(argc, a, 2), self, other);
  // Covers both a script passing noone and a self or other that is absent: no query is made.
  if (target == -4) return setBool(r, false);
  setBool(r, Command_PlaceMeeting(me(self), target, f(argc, a, 0), f(argc, a, 1)));
}

void F_PlaceSnapped(RValue* r, CInstance* self, CInstance*, int argc, RValue* a) {
  const CInstance* in = me(self);
  if (in == nullptr) return setBool(r, false);
  auto snapped = [](double v, double snap) {
    // A snap of zero or less puts no condition on that axis, and returning here also avoids
    // dividing by zero.
    if (snap <= 0) return true;
    // The nearest multiple is used, so a value just below one counts as well as one just above.
    // With snap 16, 31.9995 gives k = 2 and is 0.0005 away, so it is snapped; 40 is 8 away from
    // either neighbour and is not.
    const double k = std::nearbyint(v / snap);
    return std::fabs(v - k * snap) < 0.001;
  };
  setBool(r, snapped(in->i_x, WorldArg_Real(argc, a, 0)) && snapped(in->i_y, WorldArg_Real(argc, a, 1)));
}

// ---- Positions ----

void F_PositionChange(RValue*, CInstance*, CInstance*, int argc, RValue* a) {
  Command_ChangeAtPosition(f(argc, a, 0), f(argc, a, 1), i(argc, a, 2), b(argc, a, 3));
}
void F_PositionDestroy(RValue*, CInstance*, CInstance*, int argc, RValue* a) {
  Command_DestroyAtPosition(f(argc, a, 0), f(argc, a, 1));
}
void F_PositionEmpty(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  // -3 asks for any instance at all, so the place is empty when that query meets nothing.
  setBool(r, !Command_PositionMeeting(f(argc, a, 0), f(argc, a, 1), -3));
}

// Carries the query into pointVisit through the search's untyped user pointer and brings the
// answer back in `hit`. It lives on the caller's stack, which is enough because it is read as soon
// as the search returns. The coordinates are whole numbers, as they also form the search
// rectangle.
struct PointQuery {
  int32_t target;
  int32_t x, y;
  bool hit;
};

// Called for the instances the tree search comes upon. True lets the search go on; false ends it,
// since one hit settles the answer.
bool pointVisit(CInstance* in, void* user) {
  auto* q = static_cast<PointQuery*>(user);
  if (!liveActive(in)) return true;
  // -3 takes everything, values from 100000 up one instance by id, and other values an object
  // together with its descendants.
  const bool ofTarget = q->target == -3 || (q->target >= 100000 ? in->i_id == q->target
                                                                 : in->i_objindex == q->target ||
                                                                       (in->i_object != nullptr &&
                                                                        in->i_object->IsDescendantOf(q->target)));
  // Overlapping bounds in the tree make an instance only a candidate, so the point is tested
  // against the instance itself. That test comes last, after the cheaper ones on state and target.
  if (!ofTarget || !in->CollisionPoint(float(q->x), float(q->y), true)) return true;
  q->hit = true;
  return false;
}

void F_PositionMeeting(RValue* r, CInstance* self, CInstance* other, int argc, RValue* a) {
  // Resolved before the strategy is chosen, so that choice sees an id, not -1 or -2.
  const int32_t target = resolveSelfOther(i(argc, a, 2), self, other);
  bool met = false;
  switch (RTree_SearchStrategy(target)) {
    case 1:
      // The comma operator makes the order matter: pending bounds are flushed into the tree first,
      // then the tree is fetched, so the search does not miss instances that have just moved. With
      // no tree the answer stays false.
      if (const RTree* tree = (RTree_FlushDirtyBounds(), RTree_Get())) {
        PointQuery q{target, i(argc, a, 0), i(argc, a, 1), false};
        // The rectangle has no extent, both corners being the queried point.
        tree->Search(RTreeRect{q.x, q.y, q.x, q.y}, pointVisit, &q);
        met = q.hit;
      }
      break;
    // This path passes the coordinates as floats, so fractions are kept, whereas the tree path
    // reads them as integers.
    case 2: met = Command_PositionMeeting(f(argc, a, 0), f(argc, a, 1), target); break;
    default: break;
  }
  r->val = met ? 1 : 0;
  r->flags = 0;
  r->kind = VALUE_BOOL;
}

// ---- Rooms, sleeping, transitions ----

void F_RoomNext(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  const int32_t room = i(argc, a, 0);
  // An unknown room and the last one both give -1, and Room_Next is asked only when a following
  // room exists. F_RoomPrevious mirrors this at the first room.
  RValue_SetReal(r, Room_Exists(room) && room != Room_Last() ? Room_Next(room) : -1);
}
void F_RoomPrevious(RValue* r, CInstance*, CInstance*, int argc, RValue* a) {
  const int32_t room = i(argc, a, 0);
  RValue_SetReal(r, Room_Exists(room) && room != Room_First() ? Room_Previous(room) : -1);
}

void F_Sleep(RValue*, CInstance*, CInstance*, int argc, RValue* a) {
  // Widened before the multiplication: 3000000 times 1000 is 3000000000, which does not fit in 32
  // bits.
  Timing_Sleep(int64_t(i(argc, a, 0)) * 1000);
}

// Transitions are not part of this runner: defined as answering -1.
void F_TransitionNone(RValue* r, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(r, -1); }

}  // namespace

// Adds the names scripts call, each with its handler and argument count, and calls the activation
// and geometry registrations along the way. A handler reads its arguments by position, so its
// count here has to change together with the indices it uses.
void Instance_RegisterBuiltins(bool layerFormat) {
  Function_Add("collision_circle", F_CollisionCircle, 6);
  Function_Add("collision_ellipse", F_CollisionEllipse, 7);
  Function_Add("collision_line", F_CollisionLine, 7);
  Function_Add("collision_point", F_CollisionPoint, 5);
  Function_Add("collision_rectangle", F_CollisionRectangle, 7);
  Function_Add("distance_to_object", F_DistanceToObject, 1);
  Function_Add("distance_to_point", F_DistanceToPoint, 2);
  Function_Add("game_load", F_GameLoad, 1);
  Function_Add("game_save", F_GameSave, 1);
  Function_Add("game_load_buffer", F_GameLoadBuffer, 1);
  Function_Add("game_save_buffer", F_GameSaveBuffer, 1);
  Instance_RegisterActivationBuiltins();
  Function_Add("instance_change", F_InstanceChange, 2);
  Function_Add("instance_copy", F_InstanceCopy, 1);
  // Registered only for games without the layer format.
  if (!layerFormat) Function_Add("instance_create", F_InstanceCreate, 3);
  Function_Add("instance_create_depth", F_InstanceCreateDepth, 4);
  Function_Add("instance_create_layer", F_InstanceCreateLayer, 4);
  // Added with -1 instead of a fixed count: the handler accepts no argument, one or two and tells
  // them apart by argc.
  Function_Add("instance_destroy", F_InstanceDestroy, -1);
  Function_Add("instance_exists", F_InstanceExists, 1);
  Function_Add("instance_find", F_InstanceFind, 2);
  Function_Add("instance_furthest", F_InstanceFurthest, 3);
  Function_Add("instance_nearest", F_InstanceNearest, 3);
  Function_Add("instance_place", F_InstancePlace, 3);
  Function_Add("instance_position", F_InstancePosition, 3);
  Function_Add("instance_number", F_InstanceNumber, 1);
  Function_Add("instance_sprite", F_InstanceSprite, 1);
  Function_Add("motion_set", F_MotionSet, 2);
  // Two names for one handler; the plain name behaves as the solid version.
  Function_Add("move_bounce", F_MoveBounceSolid, 1);
  Function_Add("move_bounce_solid", F_MoveBounceSolid, 1);
  Function_Add("move_bounce_all", F_MoveBounceAll, 1);
  Function_Add("move_contact", F_MoveContact, 1);
  Function_Add("move_contact_all", F_MoveContactAll, 2);
  Function_Add("move_contact_solid", F_MoveContactSolid, 2);
  Function_Add("move_outside_all", F_MoveOutsideAll, 2);
  Function_Add("move_outside_solid", F_MoveOutsideSolid, 2);
  Function_Add("move_random", F_MoveRandom, 2);
  Function_Add("move_snap", F_MoveSnap, 2);
  Function_Add("move_towards_point", F_MoveTowardsPoint, 3);
  Function_Add("move_wrap", F_MoveWrap, 3);
  Function_Add("place_empty", F_PlaceEmpty, 2);
  Function_Add("place_free", F_PlaceFree, 2);
  Function_Add("place_meeting", F_PlaceMeeting, 3);
  Function_Add("place_snapped", F_PlaceSnapped, 2);
  Geometry_RegisterBuiltins();
  Function_Add("position_change", F_PositionChange, 4);
  Function_Add("position_destroy", F_PositionDestroy, 2);
  Function_Add("position_empty", F_PositionEmpty, 2);
  Function_Add("position_meeting", F_PositionMeeting, 3);
  Function_Add("room_next", F_RoomNext, 1);
  Function_Add("room_previous", F_RoomPrevious, 1);
  Function_Add("sleep", F_Sleep, 1);
  // Both transition names share one handler, which ignores its arguments, so the differing counts
  // do not matter to it.
  Function_Add("transition_define", F_TransitionNone, 2);
  Function_Add("transition_exists", F_TransitionNone, 1);
}
