// Bounding boxes and the collision tests of instances. Every test compares
// the integer boxes first and asks the mask sprite for a pixel answer only
// when precise collision is asked for and the mask is precise.
#include "world/collision.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "graphics/sprite.h"
#include "graphics/sprite_services.h"
#include "world/instance.h"
#include "world/instance_variables.h"
#include "world/room.h"
#include "world/rtree.h"
#include "world/world_phases.h"
#include "world/world_state.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// The profiler's internal marker "Compute_BoundingBox".
constexpr int kProfilerKind = 6;
constexpr int kProfilerComputeBox = 2;

// Box edges: nearest with halves to even, unless the tree is on without the
// integer-box option, then toward zero. Positions and scales may be huge or
// not finite: the helper turns what does not fit into 0 instead of the
// undefined raw cast.
int32_t edge(double v) {
  // An edge at -3.7 becomes -3 on this path and -4 on the rounding one.
  if (g_WorldSettings.collisionTree && !g_WorldSettings.integerBoxes) return World_RoundInt(std::trunc(v));
  return World_RoundInt(v);
}

// One less, saturating: the inclusive right and bottom edges.
int32_t less1(int32_t v) { return v == INT32_MIN ? v : v - 1; }

// Unlike edge and instancePosition this ignores the tree settings, so the point, rectangle, line
// and ellipse tests round even while the tree is on.
int32_t nearest(double v) { return World_RoundInt(v); }

// The position the pixel tests of two instances get: as it is with the tree
// (the mask walk takes whole pixels, so toward zero), else rounded.
int32_t instancePosition(float v) {
  return g_WorldSettings.collisionTree ? World_RoundInt(std::trunc(double(v))) : World_RoundInt(double(v));
}

// Floor keeps 2.9 on frame 2 and turns -0.5 into -1; the index is not wrapped into the sprite's
// frame count here.
int32_t frameOf(const CInstance* i) { return World_RoundInt(std::floor(double(i->i_imageindex))); }

RectI boxOf(const CInstance* i) { return RectI{i->i_bbox.left, i->i_bbox.top, i->i_bbox.right, i->i_bbox.bottom}; }

// The box is recomputed lazily, so each test calls this before it reads i_bbox. Passing true lets
// the tree follow the new box.
void refresh(CInstance* i) {
  if (i->i_bboxDirty) i->ComputeBoundingBox(true);
}

// Inclusive boxes overlap; touching edge to edge is not overlapping.
bool boxesOverlap(const CInstance* a, const CInstance* b) {
  // The sum is made in 64 bits because a right edge of INT32_MAX plus one would overflow. Boxes
  // 0..9 and 10..19 do not overlap, while 0..9 and 9..19 share column 9 and do.
  return b->i_bbox.left < int64_t(a->i_bbox.right) + 1 && b->i_bbox.right >= a->i_bbox.left &&
         b->i_bbox.top < int64_t(a->i_bbox.bottom) + 1 && b->i_bbox.bottom >= a->i_bbox.top;
}

// The box rejection of the rectangle and ellipse tests (a destroyed
// instance is missed too).
bool missesBox(const CInstance* i, double minX, double minY, double maxX, double maxY) {
  // The box covers whole pixels, so it ends one past its inclusive edge: with right = 9 a shape
  // starting at 9.5 still meets it and one starting at 10 does not.
  return minX >= double(i->i_bbox.right) + 1 || maxX < i->i_bbox.left || minY >= double(i->i_bbox.bottom) + 1 ||
         maxY < i->i_bbox.top || i->i_marked;
}

// An instance with a skeleton state takes its posed box, when it has one,
// before a point, rectangle, line, ellipse or skeleton test.
void refreshSkeleton(CInstance* i) {
  // Callers run refresh first; a mask-based recomputation after this step would overwrite the
  // posed box.
  if (i->i_skeleton == nullptr || g_SkeletonCollisionHooks.boundingBox == nullptr) return;
  int32_t l, t, r, b;
  if (!g_SkeletonCollisionHooks.boundingBox(i, &l, &t, &r, &b)) return;
  i->i_bbox = {l, t, r, b};
  i->i_bboxDirty = 0;
  // Lets the rectangle, line and ellipse tests go past their box-only answer and reach the
  // skeleton hooks.
  i->i_precise = 1;
}

bool hasSkeleton(const CInstance* i) { return i->i_skeleton != nullptr; }

// A sprite record without frames has no mask to test, so it is treated like a missing one.
bool usable(const CSprite* s) { return s != nullptr && s->frameCount > 0; }

}  // namespace

// Null entries until the skeletal runtime installs its own; a pixel test that needs an absent
// entry answers false.
SkeletonCollisionHooks g_SkeletonCollisionHooks;

CSprite* Collision_MaskSprite(const CInstance* instance) {
  const int32_t index = instance->i_maskindex >= 0 ? instance->i_maskindex : instance->i_spriteindex;
  return Sprite_Data(index);
}

// The integer halves make the ellipse slightly lopsided: for 0..9 the centre is 4 and the
// half-width 4, so on the centre row x = 8 is inside and x = 9 (1.25 squared) is outside. A
// half-axis of 0 divides to infinity or NaN, neither of which is <= 1, so the answer is false.
bool Ellipse_ContainsPoint(int32_t left, int32_t top, int32_t right, int32_t bottom, double x, double y) {
  // Sums and differences in 64 bits: int32 edges near the limits overflow.
  const int64_t cx = (int64_t(left) + right) / 2, hw = (int64_t(right) - left) / 2;
  const int64_t cy = (int64_t(top) + bottom) / 2, hh = (int64_t(bottom) - top) / 2;
  const double dx = (x - double(cx)) / double(hw);
  const double dy = (y - double(cy)) / double(hh);
  return dx * dx + dy * dy <= 1.0;
}

// Derives the inclusive room-space box from the mask sprite, position, scale and angle. The
// previous box is saved first, because the tree update at the end needs it after the fields have
// been overwritten.
void CInstance::ComputeBoundingBox(bool updateTree) {
  Sprite_Graphics().ProfilerPush(kProfilerKind, kProfilerComputeBox);
  const RTreeRect old{std::min(i_bbox.left, i_bbox.right), std::min(i_bbox.top, i_bbox.bottom),
                      std::max(i_bbox.left, i_bbox.right), std::max(i_bbox.top, i_bbox.bottom)};
  const CSprite* s = Collision_MaskSprite(this);
  // Without a mask sprite the instance is a single pixel at its position, truncated whatever the
  // tree settings are.
  if (s == nullptr) {
    i_precise = 0;
    i_bbox.left = i_bbox.right = World_RoundInt(std::trunc(double(i_x)));
    i_bbox.top = i_bbox.bottom = World_RoundInt(std::trunc(double(i_y)));
  } else if (i_imageangle == 0.0f) {
    // Single-precision steps, as the position and scales are stored.
    const int32_t w = s->bboxRight - s->bboxLeft + 1, h = s->bboxBottom - s->bboxTop + 1;
    // The right edge is measured from the already rounded left one. A 0..15 mask with origin 8 at
    // x = 100 gives 92 and 108, stored as 92..107; at scale -1 the two come out as 108 and 92, and
    // the swap restores the same box.
    int32_t left = edge(float(s->bboxLeft - s->originX) * i_imagescalex + i_x);
    int32_t right = edge(float(w) * i_imagescalex + float(left));
    if (right < left) std::swap(left, right);
    int32_t top = edge(float(s->bboxTop - s->originY) * i_imagescaley + i_y);
    int32_t bottom = edge(float(h) * i_imagescaley + float(top));
    if (bottom < top) std::swap(top, bottom);
    // Right and bottom are exclusive up to here; taking one off before the swap would shift
    // mirrored boxes by a pixel.
    i_bbox = {left, top, less1(right), less1(bottom)};
  } else {
    // Extents relative to the origin, put in order in case the sprite's own box is stored
    // reversed.
    const double l = std::min(s->bboxLeft, s->bboxRight) - s->originX;
    const double r = std::max(s->bboxLeft, s->bboxRight) - s->originX;
    const double t = std::min(s->bboxTop, s->bboxBottom) - s->originY;
    const double u = std::max(s->bboxTop, s->bboxBottom) - s->originY;
    // The + 1 makes the far edges exclusive before scaling. A negative scale can leave a above b
    // or c above d, which is why the sums below take the minimum and maximum of each pair.
    const double a = l * i_imagescalex, b = (r + 1) * i_imagescalex;
    const double c = t * i_imagescaley, d = (u + 1) * i_imagescaley;
    const double theta = double(i_imageangle) * kPi / 180.0;
    const double C = std::cos(theta), S = std::sin(theta);
    const double x = i_x, y = i_y;
    // A corner (px, py) lands at x + C*px + S*py and y + C*py - S*px, so the extremes of the two
    // terms can be found separately without visiting four corners. A 16 by 4 mask with origin 0 at
    // (100, 100), turned by 90 degrees, covers 100..103 across and 84..99 down.
    i_bbox.left = edge(x + std::min(C * a, C * b) + std::min(S * c, S * d));
    i_bbox.right = edge(x + std::max(C * a, C * b) + std::max(S * c, S * d));
    i_bbox.right = less1(i_bbox.right);
    i_bbox.top = edge(y + std::min(C * c, C * d) - std::max(S * a, S * b));
    i_bbox.bottom = edge(y + std::max(C * c, C * d) - std::min(S * a, S * b));
    i_bbox.bottom = less1(i_bbox.bottom);
  }
  if (s != nullptr) i_precise = s->precise ? 1 : 0;
  i_bboxDirty = 0;
  Sprite_Graphics().ProfilerPop();
  // Runs last, so the tree sees the finished box together with the old one.
  if (updateTree) RTree_UpdateInstance(this, old);
}

// Goes from cheap to costly: identity and destroyed marks, skeleton dispatch, boxes, then pixels.
bool CInstance::Collision(CInstance* other, bool precise) {
  if (other == this || other == nullptr || i_marked || other->i_marked) return false;
  if (hasSkeleton(this)) return CollisionSkeleton(other, precise);
  // The roles are swapped so that the instance with the skeleton is the one whose state the hooks
  // read.
  if (hasSkeleton(other)) return other->CollisionSkeleton(this, precise);
  refresh(this);
  refresh(other);
  if (!boxesOverlap(this, other)) return false;
  CSprite* mine = Collision_MaskSprite(this);
  CSprite* theirs = Collision_MaskSprite(other);
  // Overlapping boxes are not enough: both sides need a mask with frames, even for an imprecise
  // test.
  if (!usable(mine) || !usable(theirs)) return false;
  // One precise mask is enough to require the pixel test; the boxes decide only when neither is.
  if (!precise || (!mine->precise && !theirs->precise)) return true;
  return mine->PreciseCollision(frameOf(this), boxOf(this), instancePosition(i_x), instancePosition(i_y),
                                i_imagescalex, i_imagescaley, i_imageangle, theirs, frameOf(other), boxOf(other),
                                instancePosition(other->i_x), instancePosition(other->i_y), other->i_imagescalex,
                                other->i_imagescaley, other->i_imageangle);
}

// Does not repeat the checks for null, self and destroyed instances, which Collision makes before
// coming here.
bool CInstance::CollisionSkeleton(CInstance* other, bool precise) {
  for (CInstance* i : {this, other}) {
    refresh(i);
    refreshSkeleton(i);
  }
  if (!boxesOverlap(this, other)) return false;
  // Only the other side needs a usable mask. This instance is judged by its sprite index, not its
  // mask index, and may have no sprite record, which counts as not precise.
  const CSprite* theirs = Collision_MaskSprite(other);
  if (!usable(theirs)) return false;
  const CSprite* mine = Sprite_Data(i_spriteindex);
  if (!precise || ((mine == nullptr || !mine->precise) && !theirs->precise)) return true;
  const SkeletonCollisionHooks& h = g_SkeletonCollisionHooks;
  if (hasSkeleton(other)) return h.collideSkeleton != nullptr && h.collideSkeleton(this, other);
  return h.collideSprite != nullptr && h.collideSprite(this, other);
}

bool CInstance::CollisionPoint(float x, float y, bool precise) {
  refresh(this);
  refreshSkeleton(this);
  const double px = x, py = y;
  // With right = 9 a point at 9.99 is inside and one at 10 is outside.
  if (px >= double(i_bbox.right) + 1 || px < i_bbox.left || py >= double(i_bbox.bottom) + 1 || py < i_bbox.top ||
      i_marked) {
    return false;
  }
  CSprite* s = Collision_MaskSprite(this);
  // Checked before the imprecise answer, so an instance without a sprite is never hit by a point,
  // unlike in the rectangle, line and ellipse tests.
  if (!usable(s)) return false;
  if (!precise || !s->precise) return true;
  if (hasSkeleton(this)) {
    return g_SkeletonCollisionHooks.collidePoint != nullptr && g_SkeletonCollisionHooks.collidePoint(this, x, y);
  }
  return s->PrecisePoint(frameOf(this), boxOf(this), nearest(i_x), nearest(i_y), i_imagescalex, i_imagescaley,
                         i_imageangle, nearest(px), nearest(py));
}

bool CInstance::CollisionRectangle(float x1, float y1, float x2, float y2, bool precise) {
  refresh(this);
  refreshSkeleton(this);
  // The corners may come in either order.
  const double minX = std::min(x1, x2), maxX = std::max(x1, x2);
  const double minY = std::min(y1, y2), maxY = std::max(y1, y2);
  if (missesBox(this, minX, minY, maxX, maxY)) return false;
  // An instance without a sprite has i_precise 0 and is hit here through its one-pixel box.
  if (!precise || !i_precise) return true;
  CSprite* s = Collision_MaskSprite(this);
  if (!usable(s)) return false;
  // The hook gets the caller's corners, neither sorted nor rounded; the mask test below takes the
  // sorted whole-pixel ones.
  if (hasSkeleton(this)) {
    return g_SkeletonCollisionHooks.collideRectangle != nullptr &&
           g_SkeletonCollisionHooks.collideRectangle(this, x1, y1, x2, y2);
  }
  const RectI rect{nearest(minX), nearest(minY), nearest(maxX), nearest(maxY)};
  return s->PreciseRectangle(frameOf(this), boxOf(this), nearest(i_x), nearest(i_y), i_imagescalex, i_imagescaley,
                             i_imageangle, rect);
}

bool CInstance::CollisionLine(float x1, float y1, float x2, float y2, bool precise) {
  refresh(this);
  refreshSkeleton(this);
  double ax = x1, ay = y1, bx = x2, by = y2;
  // Both coordinates are swapped, so the segment keeps its slope and runs left to right, as the
  // clipping needs.
  if (bx < ax) {
    std::swap(ax, bx);
    std::swap(ay, by);
  }
  const double left = i_bbox.left, right1 = double(i_bbox.right) + 1;
  const double top = i_bbox.top, bottom1 = double(i_bbox.bottom) + 1;
  if (ax >= right1 || bx < left || std::min(ay, by) >= bottom1 || std::max(ay, by) < top || i_marked) return false;
  // Clip to the box's columns; ax < left implies bx >= left > ax, so no
  // division by zero.
  if (ax < left) {
    // Uses the unclipped ax, so it must come before ax is moved.
    ay += (left - ax) * (by - ay) / (bx - ax);
    ax = left;
  }
  // Here bx > right1 > ax, so the divisor is positive; by is worked out before bx is moved, for
  // the same reason as above.
  if (bx > right1) {
    by = ay + (right1 - ax) * (by - ay) / (bx - ax);
    bx = right1;
  }
  // Catches segments that pass a corner. For a box 10..19 by 0..9, the segment (0,-30) to (40,10)
  // survives the first rejection, but clipped to the columns it runs from y = -20 to -10, wholly
  // above the box.
  if ((ay < top && by < top) || (ay >= bottom1 && by >= bottom1)) return false;
  if (!precise || !i_precise) return true;
  CSprite* s = Collision_MaskSprite(this);
  if (!usable(s)) return false;
  // The skeleton hook and the mask walk both receive the clipped segment, not the caller's.
  if (hasSkeleton(this)) {
    return g_SkeletonCollisionHooks.collideLine != nullptr &&
           g_SkeletonCollisionHooks.collideLine(this, float(ax), float(ay), float(bx), float(by));
  }
  return s->PreciseLine(frameOf(this), boxOf(this), nearest(i_x), nearest(i_y), i_imagescalex, i_imagescaley,
                        i_imageangle, nearest(ax), nearest(ay), nearest(bx), nearest(by));
}

bool CInstance::CollisionEllipse(float x1, float y1, float x2, float y2, bool precise) {
  refresh(this);
  refreshSkeleton(this);
  const double minX = std::min(x1, x2), maxX = std::max(x1, x2);
  const double minY = std::min(y1, y2), maxY = std::max(y1, y2);
  if (missesBox(this, minX, minY, maxX, maxY)) return false;
  const RectI e{nearest(minX), nearest(minY), nearest(maxX), nearest(maxY)};
  // An ellipse flattened by rounding would have a half-axis of 0 and contain no point, so it is
  // tested as a rectangle.
  if (e.left == e.right || e.top == e.bottom) return CollisionRectangle(x1, y1, x2, y2, precise);
  const int64_t centreX = (int64_t(e.left) + e.right) / 2, centreY = (int64_t(e.top) + e.bottom) / 2;
  // A box spanning the centre column or row needs no corner check. Otherwise, for an ellipse in
  // 0..100, a box 0..9 both ways misses, as its nearest corner gives 2 * 0.82^2 = 1.34, while a
  // box 0..20 hits with 2 * 0.6^2 = 0.72.
  const bool crossesCentre = (centreX >= i_bbox.left && centreX <= i_bbox.right) ||
                             (centreY >= i_bbox.top && centreY <= i_bbox.bottom);
  if (!crossesCentre) {
    // The box lies in a corner region of the ellipse's rectangle: it meets
    // the ellipse only through one of its corners.
    const auto inside = [&](int32_t x, int32_t y) {
      return Ellipse_ContainsPoint(e.left, e.top, e.right, e.bottom, x, y);
    };
    if (!inside(i_bbox.left, i_bbox.top) && !inside(i_bbox.left, i_bbox.bottom) &&
        !inside(i_bbox.right, i_bbox.top) && !inside(i_bbox.right, i_bbox.bottom)) {
      return false;
    }
  }
  if (!precise || !i_precise) return true;
  CSprite* s = Collision_MaskSprite(this);
  if (!usable(s)) return false;
  if (hasSkeleton(this)) {
    return g_SkeletonCollisionHooks.collideEllipse != nullptr &&
           g_SkeletonCollisionHooks.collideEllipse(this, e.left, e.top, e.right, e.bottom, nearest(i_x), nearest(i_y));
  }
  return s->PreciseEllipse(frameOf(this), boxOf(this), nearest(i_x), nearest(i_y), i_imagescalex, i_imagescaley,
                           i_imageangle, e);
}

// Must run before the phases, rooms or variables rely on these entries.
void Collision_InstallHooks() {
  const auto compute = [](CInstance* i) { i->ComputeBoundingBox(true); };
  g_WorldPhaseHooks.computeBoundingBox = compute;
  // The frame phases always ask for the precise test; masks that are not precise still settle for
  // their boxes.
  g_WorldPhaseHooks.instanceCollision = [](CInstance* a, CInstance* b) { return a->Collision(b, true); };
  g_WorldPhaseHooks.treeCollisionPass = RTree_CollisionPass;
  g_InstanceVariableHooks.computeBoundingBox = compute;
  g_RTreeMarkDirty = RTree_MarkDirty;
  // Reads the setting at each call, so a later change of it takes effect without installing the
  // hooks again.
  g_RoomInstanceHooks.treeInUse = [] { return g_WorldSettings.collisionTree; };
  g_RoomInstanceHooks.treeDrop = RTree_Drop;
  g_RoomInstanceHooks.treeRebuild = RTree_Rebuild;
  g_RoomInstanceHooks.treeAdd = RTree_AddInstance;
}
