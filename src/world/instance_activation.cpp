// The activation built-ins: instances activated and deactivated by object,
// by region and all at once. A changed instance gets its flag at once and
// goes on the activation-change list; the room moves it between its lists
// after the current phase.
#include <initializer_list>

#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/builtin_args.h"
#include "world/collision.h"
#include "world/instance.h"
#include "world/instance_commands.h"
#include "world/object.h"
#include "world/room.h"

namespace {

float f(int argc, RValue* args, int n) { return WorldArg_Float(argc, args, n); }
bool b(int argc, RValue* args, int n) { return WorldArg_Bool(argc, args, n); }

// An instance already in the wanted state is left alone and not queued. The flag changes at once,
// and AddUnique keeps a single queue entry, so an instance switched off and on again within one
// call is queued once and its flag holds the last state.
void setActive(CInstance* in, bool active) {
  if ((in->i_deactivated == 0) == active) return;
  in->SetDeactivated(!active);
  g_ActivationChangeQueue.AddUnique(in);
}

// The room's live instances, the active list first, then the deactivated
// one; reused from call to call.
InstanceQueue& gather() {
  // Callers share this one list: the returned reference holds the result only until the next
  // gather(), so a loop over it must not call gather() again.
  static InstanceQueue list;
  list.Clear();
  if (g_RunRoom == nullptr) return list;
  // Both lists are walked because a changed instance stays in its old list until the room moves
  // it. For the same reason callers test i_deactivated and do not infer the state from the list.
  for (CInstanceList* l : {&g_RunRoom->active, &g_RunRoom->deactivated}) {
    for (CInstance* in = l->First(); in != nullptr; in = in->i_next) {
      if (!in->i_marked) list.Add(in);
    }
  }
  return list;
}

// A script's left, top, width and height turned into edges: 10, 20, 100, 50 gives right 110 and
// bottom 70. Members are initialised in declaration order, so left and top must stay declared
// before right and bottom, which are computed from them.
struct Region {
  float left, top, right, bottom;
  bool inside;
  Region(int argc, RValue* a)
      : left(f(argc, a, 0)),
        top(f(argc, a, 1)),
        right(left + f(argc, a, 2)),
        bottom(top + f(argc, a, 3)),
        inside(b(argc, a, 4)) {}

  // Touching edges count as inside the region.
  bool Outside(CInstance* in) const {
    // The box is computed lazily; comparing a dirty one would test an outdated place or shape.
    if (in->i_bboxDirty) in->ComputeBoundingBox(true);
    return bottom < float(in->i_bbox.top) || top > float(in->i_bbox.bottom) || right < float(in->i_bbox.left) ||
           left > float(in->i_bbox.right);
  }
  bool OutsideByPosition(const CInstance* in) const {
    return in->i_y > bottom || top > in->i_y || in->i_x > right || in->i_x < left;
  }
  // The region rule: inside true picks the instances meeting it.
  bool Picks(CInstance* in) const { return Outside(in) != inside; }
};

// Called after a deactivating pass, so the caller ends up active even if the pass switched it off.
// A self that is no instance is ignored.
void activateSelf(CInstance* self) {
  CInstance* in = World_AsInstance(self);
  if (in != nullptr && !in->i_marked) setActive(in, true);
}

void F_InstanceActivateAll(RValue*, CInstance*, CInstance*, int, RValue*) {
  InstanceQueue& list = gather();
  for (int32_t k = 0; k < list.count; ++k) setActive(list.items[k], true);
}

void F_InstanceActivateObject(RValue*, CInstance* self, CInstance* other, int argc, RValue* a) {
  const int32_t target = WorldArg_Int(argc, a, 0);
  // -1 is self and -2 is other; both are settled without gathering the room's instances.
  if (target == -1 || target == -2) {
    CInstance* in = World_AsInstance(target == -1 ? self : other);
    if (in != nullptr && !in->i_marked) setActive(in, true);
    return;
  }
  // Values from 100000 up are instance ids, smaller ones object indices.
  if (target >= 100000) {
    CInstance* in = Instance_Find(target);
    if (in != nullptr && !in->i_marked) setActive(in, true);
    return;
  }
  InstanceQueue& list = gather();
  for (int32_t k = 0; k < list.count; ++k) {
    CInstance* in = list.items[k];
    if (!in->i_deactivated) continue;
    // -3 matches every instance; an object index also matches instances of its descendants.
    if (target == -3 || in->i_objindex == target || (in->i_object != nullptr && in->i_object->IsDescendantOf(target))) {
      setActive(in, true);
    }
  }
}

void F_InstanceActivateRegion(RValue*, CInstance*, CInstance*, int argc, RValue* a) {
  const Region region(argc, a);
  InstanceQueue& list = gather();
  for (int32_t k = 0; k < list.count; ++k) {
    CInstance* in = list.items[k];
    if (!in->i_deactivated) continue;
    // Without a sprite or mask the position stands for the box.
    const bool outside = Collision_MaskSprite(in) != nullptr ? region.Outside(in) : region.OutsideByPosition(in);
    // The same rule as Region::Picks, written out because the outside test may have used the
    // position.
    if (outside != region.inside) setActive(in, true);
  }
}

void F_InstanceDeactivateAll(RValue*, CInstance* self, CInstance*, int argc, RValue* a) {
  InstanceQueue& list = gather();
  for (int32_t k = 0; k < list.count; ++k) setActive(list.items[k], false);
  if (b(argc, a, 0)) activateSelf(self);
}

void F_InstanceDeactivateObject(RValue*, CInstance* self, CInstance* other, int argc, RValue* a) {
  CInstanceIterator it;
  it.Init(WorldArg_Int(argc, a, 0), World_AsInstance(self), World_AsInstance(other), false);
  // The walk can go on while instances change, since the move between the room's lists comes
  // later.
  for (CInstance* in = it.Current(); in != nullptr; in = it.Next()) {
    if (!in->i_marked && !in->i_deactivated) setActive(in, false);
  }
}

void F_InstanceDeactivateRegion(RValue*, CInstance* self, CInstance*, int argc, RValue* a) {
  const Region region(argc, a);
  InstanceQueue& list = gather();
  for (int32_t k = 0; k < list.count; ++k) {
    CInstance* in = list.items[k];
    // The state is tested first, so no box is computed for an instance that is already
    // deactivated.
    if (!in->i_deactivated && region.Picks(in)) setActive(in, false);
  }
  if (b(argc, a, 5)) activateSelf(self);
}

// Registered with five arguments and given up to eight: every argument past
// the count passed reads as absent (no array, notme false).
void F_InstanceDeactivateRegionSpecial(RValue*, CInstance* self, CInstance*, int argc, RValue* a) {
  const Region region(argc, a);
  RValue keep, always;
  // Private copies of the two optional arrays, with nullptr standing for an absent one. Both are
  // freed after the loop, so an early return added in between would have to free them too.
  ArrayValue_Copy(&keep, argc > 6 ? &a[6] : nullptr);
  ArrayValue_Copy(&always, argc > 7 ? &a[7] : nullptr);
  InstanceQueue& list = gather();
  for (int32_t k = 0; k < list.count; ++k) {
    CInstance* in = list.items[k];
    // The arrays outrank the region. A deactivated instance is only ever switched on, when `keep`
    // lists it, wherever it stands. For an active one `always` is asked before `keep`, and the
    // region decides only when neither array lists it.
    if (in->i_deactivated) {
      if (Instance_InObjectArray(&keep, in)) setActive(in, true);
    } else if (Instance_InObjectArray(&always, in)) {
      setActive(in, false);
    } else if (!Instance_InObjectArray(&keep, in) && region.Picks(in)) {
      setActive(in, false);
    }
  }
  RValue_Free(&keep);
  RValue_Free(&always);
  if (b(argc, a, 5)) activateSelf(self);
}

}  // namespace

void Instance_RegisterActivationBuiltins() {
  Function_Add("instance_activate_all", F_InstanceActivateAll, 0);
  Function_Add("instance_activate_object", F_InstanceActivateObject, 1);
  Function_Add("instance_activate_region", F_InstanceActivateRegion, 5);
  Function_Add("instance_deactivate_all", F_InstanceDeactivateAll, 1);
  Function_Add("instance_deactivate_object", F_InstanceDeactivateObject, 1);
  Function_Add("instance_deactivate_region", F_InstanceDeactivateRegion, 6);
  Function_Add("instance_deactivate_region_special", F_InstanceDeactivateRegionSpecial, 5);
}
