// The skeleton animation control and drawing built-ins (skeleton_* on the
// calling instance's skeleton, draw_skeleton* on a skeleton sprite).
#pragma once
#include <cstdint>

struct CInstance;

// What the handlers need of the game world above graphics; the runner
// installs them. A null member: image_index is left alone, no instance has
// a sprite.
struct SkeletonBuiltinHooks {
  void (*setImageIndex)(CInstance* instance, float index) = nullptr;
  // The instance's sprite_index.
  int32_t (*spriteIndex)(CInstance* instance) = nullptr;
};
extern SkeletonBuiltinHooks g_SkeletonBuiltinHooks;

// Gives the rows their handlers (the query rows are not among them).
void Skeleton_RegisterBuiltins();
