// The straight-line and potential-field steppers: one step of an instance
// toward a goal, and the path variants that simulate the stepping from the
// instance's position, record each position and put the instance back.
#include <cmath>

#include "world/instance.h"
#include "world/instance_commands.h"
#include "world/motion_grid.h"
#include "world/path.h"

namespace {

constexpr float kPi = 3.1415927f;

// Global and kept across rooms and restarts.
PotentialSettings s_settings = {30, 10, 3, true};

// The obstacle test behind every step. With -3, checkAll picks between any instance and solid ones
// only; with any other object, checkAll is ignored and a place is free when the instance would not
// meet that object there.
bool isFree(CInstance* in, float x, float y, int32_t object, bool checkAll) {
  if (object == -3) return checkAll ? Command_PlaceEmpty(in, x, y) : Command_PlaceFree(in, x, y);
  return !Command_PlaceMeeting(in, object, x, y);
}

float distanceTo(const CInstance* in, float x, float y) {
  const float dx = x - in->i_x, dy = y - in->i_y;
  return std::sqrt(dx * dx + dy * dy);
}

// fmod keeps the sign of its input, so a negative rest is lifted by a full turn: 450 becomes 90,
// and -90 becomes 270.
float wrap360(float d) {
  d = std::fmod(d, 360.0f);
  return d < 0 ? d + 360.0f : d;
}

// Moves the instance one step along dir only when the turn, the look-ahead point and the landing
// point all pass; on false the instance is unchanged.
bool tryDirection(CInstance* in, float dir, float stepSize, int32_t object, bool checkAll) {
  float d = std::fabs(wrap360(dir) - wrap360(in->i_direction));
  // Takes the shorter way round: directions 350 and 10 differ by 340, which becomes a turn of 20.
  if (d > 180) d = 360 - d;
  if (d > s_settings.maxRotation) return false;
  const float c = std::cos(dir * kPi / 180.0f), s = std::sin(dir * kPi / 180.0f);
  // Only two points are tested, not the way between them. With ahead 3 and a step of 4 they lie 12
  // and 4 away. The sine is subtracted because y grows downward.
  const float ahead = s_settings.ahead * stepSize;
  if (!isFree(in, in->i_x + c * ahead, in->i_y - s * ahead, object, checkAll)) return false;
  const float x = in->i_x + c * stepSize, y = in->i_y - s * stepSize;
  if (!isFree(in, x, y, object, checkAll)) return false;
  in->SetDirection(dir);
  in->SetPosition(x, y);
  return true;
}

// Remembers position and direction and puts them back when it ends.
class SavedPlace {
 public:
  explicit SavedPlace(CInstance* in) : m_in(in), m_x(in->i_x), m_y(in->i_y), m_direction(in->i_direction) {}
  ~SavedPlace() {
    // Runs on every return of the path functions, including the failing ones, so the simulated
    // steps never remain on the instance.
    m_in->SetPosition(m_x, m_y);
    m_in->SetDirection(m_direction);
  }
  SavedPlace(const SavedPlace&) = delete;
  SavedPlace& operator=(const SavedPlace&) = delete;

 private:
  CInstance* m_in;
  float m_x, m_y, m_direction;
};

// The first point is the instance's current position, so this must run before the first simulated
// step.
void startPath(CPath* path, const CInstance* in) {
  path->Clear();
  path->SetKind(0);
  path->SetClosed(false);
  path->AddPoint(in->i_x, in->i_y, 100);
}

}  // namespace

float MP_PointDirection(float x1, float y1, float x2, float y2) {
  const float dx = x2 - x1, dy = y2 - y1;
  // Straight down is 270, straight up is 90, and two equal points give 0.
  if (dx == 0) return dy > 0 ? 270.0f : dy < 0 ? 90.0f : 0.0f;
  const float a = std::atan2(dy, dx) * 180.0f / kPi;
  // With y growing downward atan2 counts clockwise, so the sign is turned: an offset of (1, 1)
  // gives 45 and returns 315, while (1, -1) gives -45 and returns 45.
  return a <= 0 ? -a : 360.0f - a;
}

bool MP_LinearStep(CInstance* in, float xgoal, float ygoal, float stepSize, int32_t object, bool checkAll) {
  if (in->i_x == xgoal && in->i_y == ygoal) return true;
  const float dist = distanceTo(in, xgoal, ygoal);
  float tx = xgoal, ty = ygoal;
  const bool reached = stepSize >= dist;
  if (!reached) {
    // Scales the offset to the step length: from (0, 0) to (6, 8) the distance is 10, so a step of
    // 4 lands on (2.4, 3.2).
    tx = in->i_x + (xgoal - in->i_x) * stepSize / dist;
    ty = in->i_y + (ygoal - in->i_y) * stepSize / dist;
  }
  // The result does not depend on this test: a blocked goal within one step
  // still answers true.
  if (isFree(in, tx, ty, object, checkAll)) {
    // The direction is worked out from the old position, so it must be set before the move.
    in->SetDirection(MP_PointDirection(in->i_x, in->i_y, tx, ty));
    in->SetPosition(tx, ty);
  }
  return reached;
}

bool MP_LinearPath(CInstance* in, CPath* path, float xgoal, float ygoal, float stepSize, int32_t object,
                   bool checkAll) {
  // A negative step would walk away from the goal without end. This returns before the path is
  // cleared.
  if (stepSize <= 0) return false;
  SavedPlace saved(in);
  startPath(path, in);
  for (;;) {
    const float x = in->i_x, y = in->i_y;
    if (MP_LinearStep(in, xgoal, ygoal, stepSize, object, checkAll)) break;
    // An unmoved instance would fail the same step again, so the route is given up; the path keeps
    // the points recorded so far.
    if (in->i_x == x && in->i_y == y) return false;
    path->AddPoint(in->i_x, in->i_y, 100);
  }
  path->AddPoint(xgoal, ygoal, 100);
  return true;
}

bool MP_PotentialStep(CInstance* in, float xgoal, float ygoal, float stepSize, int32_t object, bool checkAll) {
  if (in->i_x == xgoal && in->i_y == ygoal) return true;
  if (stepSize >= distanceTo(in, xgoal, ygoal)) {
    if (isFree(in, xgoal, ygoal, object, checkAll)) {
      in->SetDirection(MP_PointDirection(in->i_x, in->i_y, xgoal, ygoal));
      in->SetPosition(xgoal, ygoal);
    }
    return true;
  }
  const float goal = MP_PointDirection(in->i_x, in->i_y, xgoal, ygoal);
  // Tries headings in growing distance from the goal direction, the lower angle first. With a goal
  // at 90 and a rotation step of 10 the order is 90, 80, 100, 70, 110 and so on; the first that
  // passes is taken.
  for (float k = 0; k < 180; k += s_settings.rotationStep) {
    if (tryDirection(in, goal - k, stepSize, object, checkAll)) return false;
    if (tryDirection(in, goal + k, stepSize, object, checkAll)) return false;
  }
  // No heading worked. Turning in place changes which headings lie within maxRotation, so the next
  // call can try others.
  if (s_settings.onSpot) in->SetDirection(in->i_direction + s_settings.maxRotation);
  return false;
}

bool MP_PotentialPath(CInstance* in, CPath* path, float xgoal, float ygoal, float stepSize, float factor,
                      int32_t object, bool checkAll) {
  if (factor < 1 || stepSize <= 0) return false;
  // Measured before the stepping moves the instance: a goal 200 away with factor 2 gives up once
  // the path is longer than 400. A factor below 1 is refused since even the straight line would
  // exceed it.
  const float limit = distanceTo(in, xgoal, ygoal) * factor;
  SavedPlace saved(in);
  startPath(path, in);
  float previousLength = path->GetLength();
  int32_t unchanged = 0;
  while (!MP_PotentialStep(in, xgoal, ygoal, stepSize, object, checkAll)) {
    path->AddPoint(in->i_x, in->i_y, 100);
    const float length = path->GetLength();
    if (length > limit) return false;
    if (length == previousLength) {
      // A step that only turns on the spot adds no length, so the limit above cannot stop it; the
      // 101st such step in a row does.
      if (++unchanged > 100) return false;
    } else {
      unchanged = 0;
    }
    previousLength = length;
  }
  path->AddPoint(xgoal, ygoal, 100);
  return true;
}

void MP_PotentialSettings(float maxRotation, float rotationStep, float ahead, bool onSpot) {
  // The floor of 1 keeps the loop in MP_PotentialStep finite, since a rotation step of 0 would
  // never advance k. It also keeps the look-ahead point from lying nearer than the step itself.
  s_settings = {std::fmax(1.0f, maxRotation), std::fmax(1.0f, rotationStep), std::fmax(1.0f, ahead), onSpot};
}

PotentialSettings MP_GetPotentialSettings() { return s_settings; }
