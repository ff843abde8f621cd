// The skeleton_* built-ins that drive the calling instance's skeleton state
// (animations on tracks, frames, mixing, skins, slot attachments, collision
// drawing) and the draw_skeleton* built-ins on a skeleton sprite. They find
// the state or sprite, read the arguments and shape the results; the work is
// CSkeletonInstance's and CSkeletonSprite's.
#include "graphics/skeleton_builtins.h"

#include <string>

#include "base/console.h"
#include "graphics/graphics_builtins.h"
#include "graphics/skeleton_sprite.h"
#include "graphics/sprite.h"
#include "vm/arg_readers.h"
#include "vm/rvalue.h"
#include "vm/world_interface.h"

// Both members start null, so each use below tests its pointer first. Registration does not touch
// them, so the hooks may be installed before or after it.
SkeletonBuiltinHooks g_SkeletonBuiltinHooks;

namespace {

// One signature for the handlers, so that their addresses fit the table at the end of the file.
// Only F_AnimationGet looks at argc; the others read fixed argument positions.
#define SKELETON_HANDLER(name) \
  void name([[maybe_unused]] RValue* result, [[maybe_unused]] CInstance* self, [[maybe_unused]] CInstance* other, \
            [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// Releases what result holds before overwriting it. Handlers rely on this to store their failure
// answer first and replace it on success, so that an early return already has its result.
void setReal(RValue* result, double value) {
  RValue_Release(result);
  RValue_SetReal(result, value);
}

// A null text becomes the empty string, so a script that asks for a name gets a string even when
// there is none.
void setText(RValue* result, const char* text) { RValue_SetString(result, text != nullptr ? text : ""); }

// Self can be something other than a game instance; a negative object index, or no hook to ask,
// counts as not an instance.
bool isInstance(CInstance* instance) {
  return instance != nullptr && g_GameWorld.instanceObjectIndex != nullptr &&
         g_GameWorld.instanceObjectIndex(instance) >= 0;
}

// The instance's skeleton state (made on first use); null when self is not
// an instance or its sprite is no skeleton sprite.
CSkeletonInstance* skeletonOf(CInstance* instance) {
  // The instance test comes first, so the hook is only called with a real instance.
  if (!isInstance(instance) || g_SkeletonWorldHooks.skeletonOf == nullptr) return nullptr;
  CSkeletonInstance* s = g_SkeletonWorldHooks.skeletonOf(instance);
  // A state without a skeleton counts as no state, which leaves the handlers a single null test to
  // make.
  return s != nullptr && s->GetSkeleton() != nullptr ? s : nullptr;
}

// Called only after skeletonOf(self) has succeeded, so self is a real instance here.
void setImageIndexZero(CInstance* self) {
  if (g_SkeletonBuiltinHooks.setImageIndex != nullptr) g_SkeletonBuiltinHooks.setImageIndex(self, 0);
}

// The skeleton data of a sprite index; null for a missing or other sprite.
CSkeletonSprite* skeletonSprite(int32_t index) {
  // Sprite_Exists guards the lookup, so a script may pass an index that has no sprite and simply
  // ends up with null.
  CSprite* sprite = Sprite_Exists(index) ? Sprite_Data(index) : nullptr;
  // The kind must be tested before the cast below, which checks nothing itself.
  if (sprite == nullptr || sprite->kind != kSpriteSkeleton || sprite->skeleton == nullptr) return nullptr;
  return static_cast<CSkeletonSprite*>(sprite->skeleton);
}

float F(const RValue* args, int i) { return Arg_GetFloat(args, i); }
int I(const RValue* args, int i) { return Arg_GetInt32(args, i); }
// Can be null as far as the handlers are concerned: those that need text turn null into "", the
// rest pass it on to methods such as SetAnimationExt, where null has its own meaning.
const char* S(const RValue* args, int i) { return Arg_GetString(args, i); }

SKELETON_HANDLER(F_AnimationSet) {
  // Failure is 0 here, not the -1 that the other setters answer. The 1 means a skeleton state was
  // found; it does not say that the name was.
  setReal(result, 0);
  CSkeletonInstance* s = skeletonOf(self);
  if (s == nullptr) return;
  s->SetAnimation(S(args, 0));
  setImageIndexZero(self);
  setReal(result, 1);
}

SKELETON_HANDLER(F_AnimationSetExt) {
  setReal(result, -1);
  CSkeletonInstance* s = skeletonOf(self);
  if (s == nullptr) return;
  const char* name = S(args, 0);
  const int track = I(args, 1);
  s->SetAnimationExt(name, track);
  // Only track 0 is tied to the instance's frame, so an animation started on track 1 leaves
  // image_index where it was.
  if (track == 0) setImageIndexZero(self);
  setReal(result, 1);
}

// skeleton_animation_get and _get_ext: the track is argument 0 only when
// there is exactly one argument.
SKELETON_HANDLER(F_AnimationGet) {
  const int track = argc == 1 ? I(args, 0) : 0;
  CSkeletonInstance* s = skeletonOf(self);
  setText(result, s != nullptr ? s->GetTrackAnimation(track) : "");
}

SKELETON_HANDLER(F_AnimationMix) {
  setReal(result, -1);
  CSkeletonInstance* s = skeletonOf(self);
  if (s == nullptr) return;
  const char* from = S(args, 0);
  const char* to = S(args, 1);
  s->SetMix(from, to, F(args, 2));
  setReal(result, 1);
}

SKELETON_HANDLER(F_AnimationClear) {
  // The answer is 0 whether or not there was a state or a track to clear.
  if (CSkeletonInstance* s = skeletonOf(self)) s->ClearTrack(I(args, 0));
  setReal(result, 0);
}

SKELETON_HANDLER(F_AnimationGetDuration) {
  CSkeletonInstance* s = skeletonOf(self);
  // In seconds. Without a skeleton the answer is a silent 0; with one, an unknown name also gives
  // 0 but prints a warning.
  setReal(result, s != nullptr ? double(s->GetAnimationDuration(S(args, 0))) : 0.0);
}

SKELETON_HANDLER(F_AnimationGetFrames) {
  CSkeletonInstance* s = skeletonOf(self);
  setReal(result, s != nullptr ? s->GetAnimationFrames(S(args, 0)) : 0);
}

SKELETON_HANDLER(F_AnimationGetFrame) {
  CSkeletonInstance* s = skeletonOf(self);
  // May be fractional: at 30 frames a second a track time of 0.55 reads as about 16.5.
  setReal(result, s != nullptr ? s->GetTrackFrame(I(args, 0)) : 0.0);
}

SKELETON_HANDLER(F_AnimationSetFrame) {
  // The frame is read as a double because fractions of a frame are kept when it is turned into a
  // time.
  if (CSkeletonInstance* s = skeletonOf(self)) s->SetTrackFrame(I(args, 0), Arg_GetReal(args, 1));
  setReal(result, 0);
}

SKELETON_HANDLER(F_SkinSet) {
  setReal(result, -1);
  CSkeletonInstance* s = skeletonOf(self);
  if (s == nullptr) return;
  s->SetSkin(S(args, 0));
  setReal(result, 1);
}

SKELETON_HANDLER(F_SkinGet) {
  CSkeletonInstance* s = skeletonOf(self);
  setText(result, s != nullptr ? s->GetSkin() : "");
}

SKELETON_HANDLER(F_AttachmentGet) {
  CSkeletonInstance* s = skeletonOf(self);
  // An unknown slot, an empty slot and a missing skeleton all give "", so a script cannot tell
  // them apart.
  setText(result, s != nullptr ? s->GetSlotAttachment(S(args, 0)) : "");
}

// A string names an attachment; anything else is a sprite index, whose
// frame 0 becomes an attachment of the sprite's name the first time.
SKELETON_HANDLER(F_AttachmentSet) {
  setReal(result, -1);
  const std::string slot = S(args, 0) != nullptr ? S(args, 0) : "";
  CSkeletonInstance* s = skeletonOf(self);
  if (s == nullptr) return;
  // The kind of the value decides, not its content: the string "12" is an attachment name, the
  // number 12 a sprite index.
  if (RValue_Kind(&args[1]) == VALUE_STRING) {
    s->SetAttachment(slot.c_str(), S(args, 1), false);
  } else {
    const int32_t index = I(args, 1);
    CSprite* sprite = Sprite_Exists(index) ? Sprite_Data(index) : nullptr;
    if (sprite != nullptr) {
      const char* name = sprite->name != nullptr ? sprite->name : "";
      // The name is looked up first so that setting the same sprite again reuses its attachment
      // instead of adding another. A skin attachment of that name for this slot also counts as
      // found, and then no attachment is made from the sprite.
      if (s->FindAttachment(slot.c_str(), name) == nullptr)
        s->CreateAttachmentFromSprite(name, sprite, 0, float(sprite->originX), float(sprite->originY), 1, 1, 0);
      s->SetAttachment(slot.c_str(), name, false);
    } else {
      // An index without a sprite empties the slot.
      s->SetAttachment(slot.c_str(), nullptr, false);
    }
  }
  setReal(result, 1);
}

SKELETON_HANDLER(F_AttachmentCreate) {
  setReal(result, -1);
  CSkeletonInstance* s = skeletonOf(self);
  if (s == nullptr) return;
  const std::string name = S(args, 0) != nullptr ? S(args, 0) : "";
  const int32_t index = I(args, 1), frame = I(args, 2);
  CSprite* sprite = Sprite_Exists(index) ? Sprite_Data(index) : nullptr;
  // A negative frame is refused here; one past the last frame goes on to the sprite's WrapFrame.
  if (sprite == nullptr || frame < 0) return;
  // This only makes the attachment. It appears once skeleton_attachment_set puts it on a slot by
  // its name.
  s->CreateAttachmentFromSprite(name.c_str(), sprite, frame, F(args, 3), F(args, 4), F(args, 5), F(args, 6),
                                F(args, 7));
  setReal(result, 1);
}

SKELETON_HANDLER(F_CollisionDrawSet) {
  setReal(result, -1);
  CSkeletonInstance* s = skeletonOf(self);
  if (s == nullptr) return;
  s->drawCollision = Arg_GetBool(args, 0);
  setReal(result, 1);
}

// The draw functions answer -1 whatever they draw.
SKELETON_HANDLER(F_DrawSkeleton) {
  setReal(result, -1);
  CSkeletonSprite* sprite = skeletonSprite(I(args, 0));
  if (sprite == nullptr) return;
  const std::string animation = S(args, 1) != nullptr ? S(args, 1) : "";
  const std::string skin = S(args, 2) != nullptr ? S(args, 2) : "";
  // Self's own state is posed only when it is of this sprite's skeleton:
  // another sprite's state would draw the wrong skeleton.
  CSkeletonInstance* own = skeletonOf(self);
  CInstance* instance = own != nullptr && own->Data() == sprite->Data() ? self : nullptr;
  // Argument 3 is a whole frame here, while draw_skeleton_time reads the same position as a float
  // time.
  sprite->Draw(animation.c_str(), skin.c_str(), I(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7),
               F(args, 8), uint32_t(I(args, 9)), F(args, 10), instance);
}

SKELETON_HANDLER(F_DrawSkeletonTime) {
  setReal(result, -1);
  CSkeletonSprite* sprite = skeletonSprite(I(args, 0));
  if (sprite == nullptr) return;
  const std::string animation = S(args, 1) != nullptr ? S(args, 1) : "";
  const std::string skin = S(args, 2) != nullptr ? S(args, 2) : "";
  // No instance is handed over, so self's own state plays no part in this drawing.
  sprite->DrawAtTime(animation.c_str(), skin.c_str(), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7),
                     F(args, 8), uint32_t(I(args, 9)), F(args, 10));
}

// The bounds are drawn in the draw colour: the colour argument is read and
// not used.
SKELETON_HANDLER(F_DrawSkeletonCollision) {
  setReal(result, -1);
  CSkeletonSprite* sprite = skeletonSprite(I(args, 0));
  if (sprite == nullptr) return;
  const std::string animation = S(args, 1) != nullptr ? S(args, 1) : "";
  (void)I(args, 8);
  // There is no skin argument, so the frame is argument 2 and the place, scale and angle sit one
  // position earlier than in draw_skeleton.
  sprite->DrawCollision(animation.c_str(), I(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7));
}

SKELETON_HANDLER(F_DrawSkeletonInstance) {
  setReal(result, -1);
  const int32_t id = I(args, 0);
  // Negative ids are never looked up and end at the message below.
  CInstance* instance = id >= 0 && g_GameWorld.instanceFind != nullptr ? g_GameWorld.instanceFind(id) : nullptr;
  if (instance == nullptr) {
    g_OutputConsole->Output("skeleton_draw_instance: could not find specified instance %d\n", id);
    return;
  }
  CSkeletonInstance* source = skeletonOf(instance);
  if (source == nullptr) {
    g_OutputConsole->Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
    return;
  }
  const int32_t spriteIndex =
      g_SkeletonBuiltinHooks.spriteIndex != nullptr ? g_SkeletonBuiltinHooks.spriteIndex(instance) : -1;
  CSkeletonSprite* sprite = skeletonSprite(spriteIndex);
  // The instance has a state, but its sprite index may still give no skeleton sprite, as when the
  // hook is not installed; nothing is drawn or reported then.
  if (sprite == nullptr) return;
  const std::string animation = S(args, 1) != nullptr ? S(args, 1) : "";
  const std::string skin = S(args, 2) != nullptr ? S(args, 2) : "";
  // DrawInstance poses a copy, so drawing does not advance or repose the source.
  sprite->DrawInstance(*source, animation.c_str(), skin.c_str(), F(args, 3), F(args, 4), F(args, 5), F(args, 6),
                       F(args, 7), F(args, 8), uint32_t(I(args, 9)), F(args, 10));
}

}  // namespace

void Skeleton_RegisterBuiltins() {
  struct Entry {
    const char* name;
    BuiltinFunction handler;
    int argCount;
  };
  // The handlers read args without checking argc, so a count must cover the highest position read:
  // draw_skeleton reads args[10] and needs 11. F_AnimationGet serves two rows and tells them apart
  // by argc.
  static const Entry kEntries[] = {
      {"skeleton_animation_set", F_AnimationSet, 1},
      {"skeleton_animation_set_ext", F_AnimationSetExt, 2},
      {"skeleton_animation_get", F_AnimationGet, 0},
      {"skeleton_animation_get_ext", F_AnimationGet, 1},
      {"skeleton_animation_mix", F_AnimationMix, 3},
      {"skeleton_animation_clear", F_AnimationClear, 1},
      {"skeleton_animation_get_duration", F_AnimationGetDuration, 1},
      {"skeleton_animation_get_frames", F_AnimationGetFrames, 1},
      {"skeleton_animation_get_frame", F_AnimationGetFrame, 1},
      {"skeleton_animation_set_frame", F_AnimationSetFrame, 2},
      {"skeleton_skin_set", F_SkinSet, 2},
      {"skeleton_skin_get", F_SkinGet, 2},
      {"skeleton_attachment_get", F_AttachmentGet, 2},
      {"skeleton_attachment_set", F_AttachmentSet, 2},
      {"skeleton_attachment_create", F_AttachmentCreate, 8},
      {"skeleton_collision_draw_set", F_CollisionDrawSet, 1},
      {"draw_skeleton", F_DrawSkeleton, 11},
      {"draw_skeleton_time", F_DrawSkeletonTime, 11},
      {"draw_skeleton_collision", F_DrawSkeletonCollision, 9},
      {"draw_skeleton_instance", F_DrawSkeletonInstance, 11},
  };
  for (const Entry& e : kEntries) Graphics_SetBuiltin(e.name, e.handler, e.argCount);
}
