// The game world's phases of a frame step: previous positions and
// animation, the step events, time lines, alarms, motion, the events that
// watch the room and view borders, the collision events, the legacy
// background scrolling and the flush of deferred instance work after every
// phase. Each walks the current room (g_WorldRoom's lists, g_RunRoom's
// fields) and runs events through the dispatcher.
//
// Event phases take the creation stamp first and skip instances made after
// it, so an instance created during a phase first takes part in the next
// one. Main thread only.
#pragma once
#include <cstdint>

class CRoom;
struct CInstance;

// What the phases need of subsystems that arrive later (time lines, paths,
// the physics world, bounding boxes and collision tests). A null entry is
// "not there": no time line exists, no path is followed, no physics world
// steps, boxes stay as stored and no two instances collide.
struct WorldPhaseHooks {
  // Moments of time line `index` (below 1: no such time line or no moment),
  // the step time of moment `moment` (ascending), and running one moment
  // with self and other.
  int32_t (*timeLineMomentCount)(int32_t index);
  int32_t (*timeLineMomentTime)(int32_t index, int32_t moment);
  void (*timeLinePerformMoment)(CInstance* self, CInstance* other, int32_t index, int32_t moment);
  // One path step; true when an end was reached with a non-zero path speed.
  bool (*pathStep)(CInstance* instance);
  // Steps the room's physics world at `rate` steps per second.
  void (*physicsStep)(CRoom* room, int32_t rate, bool anyPath);
  // Recomputes a dirty bounding box (with the collision tree's update).
  void (*computeBoundingBox)(CInstance* instance);
  // Whether two instances meet, precise collision asked for.
  bool (*instanceCollision)(CInstance* a, CInstance* b);
  // The collision-event pass over the collision tree (tree option on).
  void (*treeCollisionPass)();
};
extern WorldPhaseHooks g_WorldPhaseHooks;

// Step 7 of the frame step: for every instance of the active list, previous
// position and path position, then the animation. Reports whether any
// instance has a running time line and whether any is on a path.
void Run_UpdateInstances(bool* anyTimeLine, bool* anyPath);
// Advances one instance's image index and runs Animation End on a wrap.
void Run_Animate(CInstance* instance);
// number: 1 begin step, 0 step, 2 end step.
void Run_StepEvents(int32_t number);
void Run_TimeLines();
void Run_AlarmEvents();
// True when the room's physics world stepped instead of instance motion.
bool Run_Motion(bool anyPath);
void Run_OtherEvents();
void Run_CollisionEvents();
// Two instances known to meet: unless either is deactivated, their two
// collision events (mover first), with the solid response around them so
// that solid instances stop at contact.
void Run_CollisionResponse(CInstance* mover, CInstance* other);
// The room's eight legacy backgrounds move by their speeds.
void Run_ScrollBackgrounds();
// Applies the queued activation, object and depth changes, in that order,
// each only when its queue is not empty.
void Run_FlushDeferred();
// The event phase pattern for other event `number` (asynchronous events):
// events run through PerformEvent, without the room-change filter.
void Run_PerformOtherEventPhase(int32_t number);
