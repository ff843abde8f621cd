// The world's collision tests reach skeleton instances through these hooks:
// each reads the instance's placement (frame, position, scales, angle) and
// hands it to the skeleton state's posed bounding-box tests.
#include <cmath>

#include "graphics/skeleton_sprite.h"
#include "runner/skeleton_wiring.h"
#include "world/collision.h"
#include "world/instance.h"

namespace {

// What a skeleton test needs of an instance besides its state.
struct Placement {
  // Whole frame number, already floored from the instance's fractional image index.
  int frame;
  float x, y, xscale, yscale, angleDeg;
};

// Takes a fresh snapshot for one test, so later changes to the instance are not seen. The floor
// comes before the conversion to int: an image index of 2.7 gives frame 2 and -0.5 gives -1.
// Nothing here wraps the frame into the animation's range.
Placement placementOf(const CInstance* i) {
  return Placement{World_RoundInt(std::floor(double(i->i_imageindex))), i->i_x, i->i_y, i->i_imagescalex,
                   i->i_imagescaley, i->i_imageangle};
}

// Without a skeleton this returns false and leaves the four outputs unwritten, so a caller must
// not read them then.
bool boundingBox(CInstance* instance, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  CSkeletonInstance* s = instance->GetSkeleton();
  if (s == nullptr) return false;
  const Placement p = placementOf(instance);
  return s->GetBoundingBox(left, top, right, bottom, p.frame, p.x, p.y, p.xscale, p.yscale, p.angleDeg);
}

// The skeleton state takes the placement first and the tested point last. All of these are plain
// numbers, so swapped arguments would still compile.
bool collidePoint(CInstance* instance, float x, float y) {
  CSkeletonInstance* s = instance->GetSkeleton();
  if (s == nullptr) return false;
  const Placement p = placementOf(instance);
  return s->CollidePoint(p.frame, p.x, p.y, p.xscale, p.yscale, p.angleDeg, x, y);
}

bool collideRectangle(CInstance* instance, float x1, float y1, float x2, float y2) {
  CSkeletonInstance* s = instance->GetSkeleton();
  if (s == nullptr) return false;
  const Placement p = placementOf(instance);
  return s->CollideRectangle(p.frame, p.x, p.y, p.xscale, p.yscale, p.angleDeg, x1, y1, x2, y2);
}

bool collideLine(CInstance* instance, float x1, float y1, float x2, float y2) {
  CSkeletonInstance* s = instance->GetSkeleton();
  if (s == nullptr) return false;
  const Placement p = placementOf(instance);
  return s->CollideLine(p.frame, p.x, p.y, p.xscale, p.yscale, p.angleDeg, x1, y1, x2, y2);
}

// The world passes the instance's position rounded to whole pixels.
bool collideEllipse(CInstance* instance, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t x,
                    int32_t y) {
  CSkeletonInstance* s = instance->GetSkeleton();
  if (s == nullptr) return false;
  const Placement p = placementOf(instance);
  // The position comes from the x and y arguments instead of the placement, while frame, scales
  // and angle still come from the instance. An instance at x 10.6 that the world rounds to 11 is
  // tested at 11.0.
  return s->CollideEllipse(p.frame, float(x), float(y), p.xscale, p.yscale, p.angleDeg, left, top, right, bottom);
}

bool collideSkeleton(CInstance* instance, CInstance* other) {
  CSkeletonInstance* s = instance->GetSkeleton();
  CSkeletonInstance* o = other->GetSkeleton();
  // Both sides need a skeleton; a pair with one reports no collision here. collideSprite is the
  // test that asks for no skeleton on the other side.
  if (s == nullptr || o == nullptr) return false;
  const Placement p = placementOf(instance), q = placementOf(other);
  return s->CollideSkeleton(p.frame, p.x, p.y, p.xscale, p.yscale, p.angleDeg, o, q.frame, q.x, q.y, q.xscale,
                            q.yscale, q.angleDeg);
}

// The other instance's mask sprite inside its bounding box.
bool collideSprite(CInstance* instance, CInstance* other) {
  CSkeletonInstance* s = instance->GetSkeleton();
  if (s == nullptr) return false;
  const Placement p = placementOf(instance), q = placementOf(other);
  // The other's box is read as stored and not recomputed here, so it must be current before the
  // world calls this test.
  const auto& b = other->i_bbox;
  return s->CollideSprite(p.frame, p.x, p.y, p.xscale, p.yscale, p.angleDeg, Collision_MaskSprite(other), b.left,
                          b.top, b.right, b.bottom, q.frame, q.x, q.y, q.xscale, q.yscale, q.angleDeg);
}

}  // namespace

// Overwrites the seven entries of the world's hook table; until this has run, none of the tests
// above can be reached through it.
void Skeleton_InstallCollisionHooks() {
  SkeletonCollisionHooks& h = g_SkeletonCollisionHooks;
  h.boundingBox = boundingBox;
  h.collidePoint = collidePoint;
  h.collideRectangle = collideRectangle;
  h.collideLine = collideLine;
  h.collideEllipse = collideEllipse;
  h.collideSkeleton = collideSkeleton;
  h.collideSprite = collideSprite;
}
