// motion_add and following a path: CInstance::AddMotion, StartPath and
// PathStep, the three built-ins over them, and the hooks through which the
// frame phases and graphics reach paths and time lines.
#include "world/path_following.h"

#include <cmath>

#include "graphics/path_draw_hooks.h"
#include "vm/function_table.h"
#include "world/builtin_args.h"
#include "world/instance.h"
#include "world/path.h"
#include "world/timeline.h"
#include "world/world_phases.h"

namespace {

constexpr float kPi = 3.1415927f;

enum PathEndAction : int32_t { kStop = 0, kRestart = 1, kContinue = 2, kReverse = 3 };

// Turns path offsets into room offsets with y growing downward, so a positive orientation turns
// counter-clockwise on screen: at 90 degrees (c 0, s 1, scale 1) the offset (1, 0) becomes (0,
// -1).
struct Rotation {
  float c, s, scale;
  // (dx, dy) rotated by the orientation and scaled like the path.
  float X(float dx, float dy) const { return (c * dx + s * dy) * scale; }
  float Y(float dx, float dy) const { return (c * dy - s * dx) * scale; }
};

Rotation rotationOf(const CInstance* i) {
  const float o = i->i_pathorientation * kPi / 180.0f;
  return {float(std::cos(double(o))), float(std::sin(double(o))), i->i_pathscale};
}

// The end action once the position reached or passed an end.
void applyEndAction(CInstance* i, const CPath* p, const Rotation& r) {
  float& pos = i->i_pathposition;
  switch (i->GetPathEndAction()) {
    case kRestart:
      // Carries the overshoot across the seam: 1.05 becomes 0.05 and -0.05 becomes 0.95.
      pos += pos < 0 ? 1.0f : -1.0f;
      return;
    // Moves the anchor by the rotated and scaled vector from the path's start to its end, so the
    // next lap begins where this one finished.
    case kContinue: {
      const PathPoint a = p->GetPosition(0), b = p->GetPosition(1);
      const float dx = b.x - a.x, dy = b.y - a.y;
      const float rx = r.X(dx, dy), ry = r.Y(dx, dy);
      if (pos < 0) {
        pos += 1;
        i->i_pathxstart -= rx;
        i->i_pathystart -= ry;
      } else {
        pos -= 1;
        i->i_pathxstart += rx;
        i->i_pathystart += ry;
      }
      return;
    }
    case kReverse:
      // Mirrors the overshoot at the end and sets the speed's sign: 1.05 becomes 0.95 with a
      // negative speed, -0.05 becomes 0.05 with a positive one.
      if (pos < 0) {
        pos = -pos;
        i->i_pathspeed = std::fabs(i->i_pathspeed);
      } else {
        pos = 2 - pos;
        i->i_pathspeed = -std::fabs(i->i_pathspeed);
      }
      return;
    case kStop:
      // With speed 0 the instance stays on the path. Otherwise the position snaps to the end it
      // was heading for, and index -1 makes the next PathStep return at once.
      if (i->i_pathspeed == 0) return;
      pos = i->i_pathspeed < 0 ? 0.0f : 1.0f;
      i->i_pathindex = -1;
      return;
    default:
      // Kept as the runner always did: an unknown end action stops at the end.
      if (i->i_pathspeed == 0) return;
      pos = 1;
      i->i_pathindex = -1;
      return;
  }
}

// ---- Built-ins ----

void F_MotionAdd(RValue*, CInstance* self, CInstance*, int argc, RValue* args) {
  CInstance* i = World_AsInstance(self);
  if (i == nullptr) return;
  i->AddMotion(float(WorldArg_Real(argc, args, 0)), float(WorldArg_Real(argc, args, 1)));
}

void F_PathStart(RValue*, CInstance* self, CInstance*, int argc, RValue* args) {
  CInstance* i = World_AsInstance(self);
  if (i == nullptr) return;
  const bool absolute = argc > 3 && Arg_GetBool(args, 3);
  i->StartPath(WorldArg_Int(argc, args, 0), float(WorldArg_Real(argc, args, 1)), 1, 0, !absolute,
               WorldArg_Int(argc, args, 2));
}

void F_PathEnd(RValue*, CInstance* self, CInstance*, int, RValue*) {
  CInstance* i = World_AsInstance(self);
  if (i != nullptr) i->StartPath(-1, 0, 1, 0, false, 0);
}

int32_t momentCount(int32_t index) {
  const CTimeLine* t = TimeLine_Get(index);
  return t != nullptr ? t->GetMomentCount() : 0;
}

int32_t momentTime(int32_t index, int32_t moment) {
  const CTimeLine* t = TimeLine_Get(index);
  return t != nullptr ? t->GetMomentTime(moment) : 0;
}

}  // namespace

// Adds a polar vector to hspeed and vspeed, then refreshes direction and speed from the sum. The
// sine is subtracted because y grows downward: direction 90 with speed 2 adds about (0, -2).
void CInstance::AddMotion(float directionDeg, float speed) {
  const float r = directionDeg * kPi / 180.0f;
  i_hspeed += float(std::cos(double(r))) * speed;
  i_vspeed -= float(std::sin(double(r))) * speed;
  UpdateDirectionAndSpeed();
}

void CInstance::StartPath(int32_t path, float speed, float scale, float orientationDeg, bool relative,
                          int32_t endAction) {
  i_pathindex = path;
  if (path < 0) return;
  const CPath* p = Path_Get(path);
  // The negated test refuses a NaN length too; PathStep divides by the length.
  if (p == nullptr || !(p->GetLength() > 0)) {
    i_pathindex = -1;
    return;
  }
  i_pathspeed = speed;
  const float start = speed < 0 ? 1.0f : 0.0f;
  i_pathposition = start;
  i_pathpositionprevious = start;
  i_pathscale = scale;
  if (scale < 0) {
    i_pathindex = -1;
    return;
  }
  i_pathorientation = orientationDeg;
  SetPathEndAction(endAction);
  if (relative) {
    i_pathxstart = i_x;
    i_pathystart = i_y;
  } else {
    // The instance goes to the end it starts from, but the anchor is position 0 in both
    // directions, because PathStep measures its offsets from there.
    const PathPoint at = p->GetPosition(start);
    SetPosition(at.x, at.y);
    const PathPoint first = p->GetPosition(0);
    i_pathxstart = first.x;
    i_pathystart = first.y;
  }
}

bool CInstance::PathStep() {
  if (i_pathindex < 0) return false;
  const CPath* p = Path_Get(i_pathindex);
  if (p == nullptr || !(p->GetLength() > 0)) return false;
  const Rotation r = rotationOf(this);
  const float pointSpeed = p->GetPosition(i_pathposition).speed;
  // A scale of 0 would divide by zero and put NaN into the position: the
  // position then stays as it is, and staying reaches no end (at position 0
  // it would otherwise count as an end every step).
  const bool advances = i_pathscale != 0;
  // Position is a fraction of the length, and dividing by the scale keeps the pixel speed
  // independent of it. Speed 4, point speed 50, scale 2 and length 200 give 4 * (50 / 200) / 200 =
  // 0.005: one path unit, drawn out to 2 pixels.
  if (advances) i_pathposition += i_pathspeed * (pointSpeed / (100.0f * i_pathscale)) / p->GetLength();
  bool ended = false;
  if (advances && (i_pathposition >= 1 || i_pathposition <= 0)) {
    ended = i_pathspeed != 0;
    applyEndAction(this, p, r);
  }
  // Runs even when the end action has just set the index to -1, so the instance still lands on the
  // end.
  const PathPoint at = p->GetPosition(i_pathposition), first = p->GetPosition(0);
  const float dx = at.x - first.x, dy = at.y - first.y;
  const float tx = i_pathxstart + r.X(dx, dy), ty = i_pathystart + r.Y(dx, dy);
  // The step's displacement passes through hspeed and vspeed so that the direction follows the
  // path; the speed is then cleared, and SetPosition does the moving.
  if (i_hspeed != tx - i_x) {
    i_hspeed = tx - i_x;
    UpdateDirectionAndSpeed();
  }
  if (i_vspeed != ty - i_y) {
    i_vspeed = ty - i_y;
    UpdateDirectionAndSpeed();
  }
  if (i_speed != 0) {
    i_speed = 0;
    UpdateHVSpeed();
  }
  SetPosition(tx, ty);
  return ended;
}

void Motion_RegisterPathBuiltins() {
  Function_Add("motion_add", F_MotionAdd, 2);
  Function_Add("path_start", F_PathStart, 4);
  Function_Add("path_end", F_PathEnd, 0);
}

void PathsTimeLines_InstallHooks() {
  WorldPhaseHooks& h = g_WorldPhaseHooks;
  h.timeLineMomentCount = momentCount;
  h.timeLineMomentTime = momentTime;
  h.timeLinePerformMoment = TimeLine_PerformMoment;
  h.pathStep = [](CInstance* i) { return i->PathStep(); };
  GraphicsPathHooks& g = g_GraphicsPathHooks;
  g.pathExists = Path_Exists;
  // Graphics holds the path as an untyped pointer and hands it back to pathDraw, which casts it to
  // CPath again.
  g.pathData = [](int32_t index) { return static_cast<const void*>(Path_Get(index)); };
  g.pathDraw = [](const void* path, float x, float y, bool absolute) {
    if (path != nullptr) static_cast<const CPath*>(path)->Draw(x, y, absolute);
  };
}
