// Bounding boxes of instances and the collision tests of an instance
// against another instance, a point, a rectangle, a segment and an ellipse
// (the CInstance members are declared in instance.h), and the hooks through
// which the frame phases, rooms and variables reach them.
#pragma once
#include <cstdint>

class CSprite;

struct CInstance;

// The sprite whose mask an instance collides with: its mask index when that
// is >= 0, else its sprite index; null when there is no such sprite.
CSprite* Collision_MaskSprite(const CInstance* instance);

// With cx = (left + right) / 2, hw = (right - left) / 2 and the same in y
// (integer divisions): ((x - cx) / hw)^2 + ((y - cy) / hh)^2 <= 1.
bool Ellipse_ContainsPoint(int32_t left, int32_t top, int32_t right, int32_t bottom, double x, double y);

// The skeleton sprites' tests, which the skeletal animation runtime installs
// (an instance has a skeleton state only once it exists). Each takes the
// instance whose skeleton state it reads and makes it the current skeleton
// instance meanwhile; rectangles and points are in room coordinates.
struct SkeletonCollisionHooks {
  // The posed box of the instance's skeleton; false when it has none.
  bool (*boundingBox)(CInstance* instance, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
  bool (*collidePoint)(CInstance* instance, float x, float y);
  bool (*collideRectangle)(CInstance* instance, float x1, float y1, float x2, float y2);
  bool (*collideLine)(CInstance* instance, float x1, float y1, float x2, float y2);
  // The ellipse inscribed in the integer rectangle, the instance at (x, y).
  bool (*collideEllipse)(CInstance* instance, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t x,
                         int32_t y);
  // Two skeletons, or a skeleton against the other instance's mask.
  bool (*collideSkeleton)(CInstance* instance, CInstance* other);
  bool (*collideSprite)(CInstance* instance, CInstance* other);
};
extern SkeletonCollisionHooks g_SkeletonCollisionHooks;

// Installs the bounding-box, collision and tree entries of the world's hook
// tables (the phases, the rooms, the variables, the setters' notice).
void Collision_InstallHooks();
