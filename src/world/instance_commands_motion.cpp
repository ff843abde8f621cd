// The movement commands: bounce, move to contact, move outside, towards a
// point and snap. Positions are tested with place-empty (against all) or
// place-free (solid instances only).
#include <cmath>

#include "base/random.h"
#include "world/collision.h"
#include "world/instance.h"
#include "world/instance_commands.h"
#include "world/room.h"

namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// Both place tests put the instance back afterwards, so the callers below can probe positions
// freely and move only when they decide to.
bool clearAt(CInstance* in, float x, float y, bool againstAll) {
  return againstAll ? Command_PlaceEmpty(in, x, y) : Command_PlaceFree(in, x, y);
}

// The number of unit steps: the maximum distance rounded (halves to even)
// when it is above 0, else 1000.
int32_t stepCount(float maxDistance) { return maxDistance > 0 ? World_RoundInt(maxDistance) : 1000; }

// Looks for the nearest clear heading on each side and reflects about them. With direction 44, d10
// is 40; if 20 is the first clear angle clockwise and 80 the first counter-clockwise, the new
// direction is 80 + 20 + 180 - 40 = 240.
void advancedBounce(CInstance* in, bool stuck, bool againstAll) {
  const float x = in->i_x, y = in->i_y, speed = in->i_speed;
  const float d10 = float(World_RoundInt(double(in->i_direction) / 10.0) * 10);
  auto passes = [&](float a) {
    const double r = double(a) * kDegToRad;
    // Probes the place one step ahead at the current speed. The sine is subtracted because y grows
    // downwards while angles turn counter-clockwise.
    return clearAt(in, float(x + std::cos(r) * speed), float(y - std::sin(r) * speed), againstAll);
  };
  // Clockwise, then counter-clockwise, from the direction rounded to tens;
  // the last angle tried stands when none passes.
  float minus = d10, plus = d10;
  bool minusFailed = false, plusFailed = false;
  // 35 steps of 10 degrees reach 350, so each side tries every other multiple of ten once.
  for (int k = 0; k < 35; ++k) {
    minus -= 10;
    if (passes(minus)) break;
    minusFailed = true;
  }
  for (int k = 0; k < 35; ++k) {
    plus += 10;
    if (passes(plus)) break;
    plusFailed = true;
  }
  stuck = stuck || minusFailed || plusFailed;
  // When both first probes pass and the instance was not overlapping, there is nothing to bounce
  // off and the direction stays as it is.
  if (!stuck) return;
  in->SetDirection(plus + minus + 180 - d10);
}

}  // namespace

void Command_Bounce(CInstance* in, bool advanced, bool againstAll) {
  if (in == nullptr) return;
  bool stuck = false;
  if (!clearAt(in, in->i_x, in->i_y, againstAll)) {
    // An overlapping instance first goes back to its previous position, and the probes below start
    // from there.
    in->SetPosition(in->i_xprevious, in->i_yprevious);
    stuck = true;
  }
  if (advanced) {
    advancedBounce(in, stuck, againstAll);
    return;
  }
  const float x = in->i_x, y = in->i_y, hs = in->i_hspeed, vs = in->i_vspeed;
  // Each axis is probed alone and then both together, so a wall reverses only the speed that runs
  // into it.
  const bool h = clearAt(in, x + hs, y, againstAll);
  const bool v = clearAt(in, x, y + vs, againstAll);
  const bool d = clearAt(in, x + hs, y + vs, againstAll);
  if (!h) in->SetHSpeed(-hs);
  if (!v) in->SetVSpeed(-in->i_vspeed);
  // Each axis is clear alone but the diagonal is blocked, as when meeting a corner head-on; both
  // speeds are reversed.
  if (h && v && !d) {
    in->SetHSpeed(-hs);
    in->SetVSpeed(-in->i_vspeed);
  }
}

void Command_MoveContact(CInstance* in, float directionDeg, float maxDistance, bool againstAll) {
  if (in == nullptr) return;
  // A distance of 12 allows 12 steps and 0 or less allows 1000, while 0.4 rounds to no steps at
  // all.
  const int32_t n = stepCount(maxDistance);
  const double r = double(directionDeg) * kDegToRad;
  const float dx = float(std::cos(r)), dy = float(-std::sin(r));
  // An instance that already overlaps is left where it is; Command_MoveOutside handles that case.
  if (!clearAt(in, in->i_x, in->i_y, againstAll)) return;
  for (int32_t i = 1; i <= n; ++i) {
    const float nx = in->i_x + dx, ny = in->i_y + dy;
    // The next place is tested before moving, so the instance ends on the last clear step.
    if (!clearAt(in, nx, ny, againstAll)) return;
    in->SetPosition(nx, ny);
  }
}

void Command_MoveOutside(CInstance* in, float directionDeg, float maxDistance, bool againstAll) {
  if (in == nullptr) return;
  const int32_t n = stepCount(maxDistance);
  const double r = double(directionDeg) * kDegToRad;
  const float dx = float(std::cos(r)), dy = float(-std::sin(r));
  if (clearAt(in, in->i_x, in->i_y, againstAll)) return;
  for (int32_t i = 1; i <= n; ++i) {
    // Moves first and tests after, the reverse of Command_MoveContact. If no step is clear, the
    // instance stays at the end of the full distance.
    in->SetPosition(in->i_x + dx, in->i_y + dy);
    if (clearAt(in, in->i_x, in->i_y, againstAll)) return;
  }
}

void Command_MoveTowardsPoint(CInstance* in, float x, float y, float speed) {
  if (in == nullptr) return;
  // The offset to the point serves as a temporary velocity that sets the heading: from (100, 50)
  // to (103, 54) it is 3 and 4. SetSpeed must come last to replace that length with the requested
  // speed.
  in->SetHSpeed(x - in->i_x);
  in->SetVSpeed(y - in->i_y);
  in->SetSpeed(speed);
}

void Command_MoveSnap(CInstance* in, float h, float v) {
  if (in == nullptr) return;
  float x = in->i_x, y = in->i_y;
  // Rounds to the nearest multiple, with halves to even in the default rounding mode: for a snap
  // of 16, both 24 and 40 give 32. A snap of 0 or less leaves the axis alone.
  if (h > 0) x = float(std::nearbyint(double(x) / double(h)) * double(h));
  if (v > 0) y = float(std::nearbyint(double(y) / double(v)) * double(v));
  in->SetPosition(x, y);
}

void Command_MoveRandom(CInstance* in, int32_t hsnap, int32_t vsnap, int tries) {
  if (in == nullptr || g_RunRoom == nullptr) return;
  int32_t xmin = 0, xmax = g_RunRoom->width, ymin = 0, ymax = g_RunRoom->height;
  // Narrows the range so that the box fits the room. With x 100, box 92 to 107 and width 640, x
  // runs from 8 up to 633.
  if (Collision_MaskSprite(in) != nullptr) {
    if (in->i_bboxDirty) in->ComputeBoundingBox(true);
    xmin = World_RoundInt(double(in->i_x) - in->i_bbox.left);
    xmax = World_RoundInt(double(g_RunRoom->width) + in->i_x - in->i_bbox.right);
    ymin = World_RoundInt(double(in->i_y) - in->i_bbox.top);
    ymax = World_RoundInt(double(g_RunRoom->height) + in->i_y - in->i_bbox.bottom);
  }
  // An empty range on either axis leaves no place to draw, so the instance stays put.
  if (xmax == xmin || ymax == ymin) return;
  for (int k = 0; k < tries; ++k) {
    double x = xmin + double(Random_Int(xmax - xmin));
    double y = ymin + double(Random_Int(ymax - ymin));
    // Snapping rounds down to the grid, so 37 with a snap of 16 becomes 32. The place is tested
    // after snapping, since that is where the instance would land.
    if (hsnap > 0) x = std::floor(x / hsnap) * hsnap;
    if (vsnap > 0) y = std::floor(y / vsnap) * vsnap;
    if (Command_PlaceFree(in, float(x), float(y))) {
      in->SetPosition(float(x), float(y));
      return;
    }
  }
}
