// The skeleton query built-ins: bone data and state through ds maps, the
// bounding boxes of the calling instance's skeleton, and the animation, skin
// and slot lists of a skeleton sprite.
#include <string>
#include <vector>

#include "data/ds_ids.h"
#include "graphics/graphics_builtins.h"
#include "graphics/result_arrays.h"
#include "graphics/skeleton_sprite.h"
#include "graphics/sprite.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/rvalue.h"

namespace {

// Gives the handlers one signature, so that they all fit the registration table at the end. The
// bone and bounds handlers work on the calling instance's skeleton, found through skeletonOf,
// while the list handlers take a sprite index and never look at the instance. Each turns a failure
// into an ordinary result value.
#define SKELETON_BUILTIN(name) \
  void name(RValue* result, [[maybe_unused]] CInstance* self, CInstance*, [[maybe_unused]] int argc, RValue* args)

// Folds every reason for having no skeleton into null: no instance, no hook installed, no state,
// or a state whose skeleton is missing. Callers then need a single check.
CSkeletonInstance* skeletonOf(CInstance* self) {
  if (self == nullptr || g_SkeletonWorldHooks.skeletonOf == nullptr) return nullptr;
  CSkeletonInstance* s = g_SkeletonWorldHooks.skeletonOf(self);
  return s != nullptr && s->GetSkeleton() != nullptr ? s : nullptr;
}

// The Data calls reach the setup bones shared by all instances of the sprite; the State calls
// reach the bones of this instance alone.
enum class BoneCall { DataGet, DataSet, StateGet, StateSet };

// 1 when the call succeeded, 0 when not, -1 without a skeleton.
void boneMap(RValue* result, CInstance* self, RValue* args, BoneCall call) {
  CSkeletonInstance* s = skeletonOf(self);
  if (s == nullptr) {
    RValue_SetReal(result, -1);
    return;
  }
  // The arguments are read only once a skeleton is known to exist.
  const char* bone = Arg_GetString(args, 0);
  const int32_t map = Arg_GetInt32(args, 1);
  bool done = false;
  switch (call) {
    case BoneCall::DataGet: done = s->GetBoneData(bone, map); break;
    case BoneCall::DataSet: done = s->SetBoneData(bone, map); break;
    case BoneCall::StateGet: done = s->GetBoneState(bone, map); break;
    case BoneCall::StateSet: done = s->SetBoneState(bone, map); break;
  }
  // A 0 covers both an unknown bone name and a map id that does not exist.
  RValue_SetReal(result, done ? 1 : 0);
}

SKELETON_BUILTIN(F_SkeletonBoneDataGet) { boneMap(result, self, args, BoneCall::DataGet); }
SKELETON_BUILTIN(F_SkeletonBoneDataSet) { boneMap(result, self, args, BoneCall::DataSet); }
SKELETON_BUILTIN(F_SkeletonBoneStateGet) { boneMap(result, self, args, BoneCall::StateGet); }
SKELETON_BUILTIN(F_SkeletonBoneStateSet) { boneMap(result, self, args, BoneCall::StateSet); }

SKELETON_BUILTIN(F_SkeletonGetMinMax) {
  (void)args;
  // The result is an array of four numbers even on failure, when all are zero, so a script cannot
  // tell a failure from an empty box at the origin.
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  CSkeletonInstance* s = skeletonOf(self);
  double values[4] = {0, 0, 0, 0};
  if (s != nullptr && s->GetMinMax(&minX, &minY, &maxX, &maxY)) {
    values[0] = minX, values[1] = minY, values[2] = maxX, values[3] = maxY;
  }
  Result_SetRealArray(result, 4, values);
}

SKELETON_BUILTIN(F_SkeletonGetNumBounds) {
  (void)args;
  CSkeletonInstance* s = skeletonOf(self);
  // GetNumBounds refreshes the polygons as it counts them. GetBounds and GetMinMax first test the
  // polygons left by the last refresh, so calling this one beforehand can change their answer.
  RValue_SetReal(result, s != nullptr ? s->GetNumBounds() : 0);
}

// Returns a flat array: the point count, the box's name, then x and y of each point. A triangle
// gives 3, its name and six coordinates, eight entries in all.
SKELETON_BUILTIN(F_SkeletonGetBounds) {
  CSkeletonInstance* s = skeletonOf(self);
  const int index = Arg_GetInt32(args, 0);
  const char* name = nullptr;
  int count = 0;
  std::vector<float> points;
  if (s == nullptr || !s->GetBounds(index, &name, &count, &points)) {
    // The failure result keeps the first two entries, so a script can read the count without
    // checking the array's length. An entry with a null text is a number.
    const ResultValue none[2] = {{0, nullptr}, {0, ""}};
    Result_SetValueArray(result, 2, none);
    return;
  }
  std::vector<ResultValue> values;
  values.reserve(2 + points.size());
  values.push_back({double(count), nullptr});
  // The name still belongs to the skeleton's bounding box, so it is used right away and not kept.
  values.push_back({0, name});
  for (float p : points) values.push_back({double(p), nullptr});
  Result_SetValueArray(result, int(values.size()), values.data());
}

enum class NameList { Animations, Skins, Slots };

// The sprite is checked first, then the list; both misuses report without
// stopping the game, and the result stays -1.
void nameList(RValue* result, RValue* args, NameList which, const char* who) {
  // No later step changes this, so a successful call gives -1 too; the output is what gets added
  // to the list.
  RValue_SetReal(result, -1);
  const CSprite* sprite = Sprite_Data(Arg_GetInt32(args, 0));
  // The kind must be checked before the cast below, which would accept any pointer.
  if (sprite == nullptr || sprite->kind != kSpriteSkeleton || sprite->skeleton == nullptr) {
    Error_Report((std::string(who) + ": Sprite is not a Skeleton").c_str(), false);
    return;
  }
  const int32_t list = Arg_GetInt32(args, 1);
  // The List methods look the id up again but return silently when it is missing, so the report
  // has to come from here.
  if (DsList_Lookup(list) == nullptr) {
    Error_Report("Data structure with index does not exist.", false);
    return;
  }
  const auto* skeleton = static_cast<const CSkeletonSprite*>(sprite->skeleton);
  // Entries are appended and the list is not cleared first, so a second call lists everything
  // twice. Slots adds the id of a new ds map per slot, where the other two add names.
  switch (which) {
    case NameList::Animations: skeleton->ListAnimations(list); break;
    case NameList::Skins: skeleton->ListSkins(list); break;
    case NameList::Slots: skeleton->ListSlots(list); break;
  }
}

SKELETON_BUILTIN(F_SkeletonAnimationList) {
  nameList(result, args, NameList::Animations, "skeleton_animation_list");
}
SKELETON_BUILTIN(F_SkeletonSkinList) { nameList(result, args, NameList::Skins, "skeleton_skin_list"); }
// The report says "skeleton_slot_map", the text games have always seen.
SKELETON_BUILTIN(F_SkeletonSlotData) { nameList(result, args, NameList::Slots, "skeleton_slot_map"); }

}  // namespace

void Skeleton_RegisterQueryBuiltins() {
  struct Entry {
    const char* name;
    BuiltinFunction handler;
    int argCount;
  };
  // The handlers read their arguments without looking at argc, so each count must cover the
  // highest index read: boneMap reads 0 and 1, hence 2.
  static const Entry kEntries[] = {
      {"skeleton_bone_data_get", F_SkeletonBoneDataGet, 2},
      {"skeleton_bone_data_set", F_SkeletonBoneDataSet, 2},
      {"skeleton_bone_state_get", F_SkeletonBoneStateGet, 2},
      {"skeleton_bone_state_set", F_SkeletonBoneStateSet, 2},
      {"skeleton_get_minmax", F_SkeletonGetMinMax, 0},
      {"skeleton_get_num_bounds", F_SkeletonGetNumBounds, 0},
      {"skeleton_get_bounds", F_SkeletonGetBounds, 1},
      {"skeleton_animation_list", F_SkeletonAnimationList, 2},
      {"skeleton_skin_list", F_SkeletonSkinList, 2},
      {"skeleton_slot_data", F_SkeletonSlotData, 2},
  };
  for (const Entry& e : kEntries) Graphics_SetBuiltin(e.name, e.handler, e.argCount);
}
