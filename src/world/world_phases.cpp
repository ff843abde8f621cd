#include "world/world_phases.h"

#include <cmath>

#include "graphics/sprite.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/object.h"
#include "world/object_lists.h"
#include "world/room.h"
#include "world/world_phases_walk.h"
#include "world/world_state.h"

WorldPhaseHooks g_WorldPhaseHooks;

namespace {

constexpr int kAnimationEnd = 7;

bool live(const CInstance* i) { return !i->i_marked && !i->i_deactivated; }

void runStep(CInstance* i, void* context) {
  Instance_PerformEvent(i, i, EVENT_STEP, *static_cast<int32_t*>(context));
}

void runAlarm(CInstance* i, void* context) {
  const int32_t number = *static_cast<int32_t*>(context);
  int32_t* alarms = i->AlarmsIfAny();
  if (alarms == nullptr) return;  // no alarm was ever set: every one reads -1
  int32_t& alarm = alarms[number];
  if (alarm >= 0) --alarm;
  // Kept on purpose: an alarm set to 0 becomes -1 here and never fires.
  if (alarm == 0) Instance_PerformEvent(i, i, EVENT_ALARM, number);
}

void runAsync(CInstance* i, void* context) {
  PerformEvent(i, i, i->i_objindex, EVENT_OTHER, *static_cast<int32_t*>(context));
}

// Moment lookups over the ascending step times of a time line.
struct Moments {
  int32_t index, count;
  int32_t Time(int32_t m) const { return g_WorldPhaseHooks.timeLineMomentTime(index, m); }
  // The first moment whose time is at least t, or the count.
  int32_t FirstFrom(double t) const {
    for (int32_t m = 0; m < count; ++m)
      if (double(Time(m)) >= t) return m;
    return count;
  }
  // The last moment whose time is at most t, or -1.
  int32_t LastUpTo(double t) const {
    for (int32_t m = count - 1; m >= 0; --m)
      if (double(Time(m)) <= t) return m;
    return -1;
  }
};

int32_t momentCount(int32_t index) {
  const WorldPhaseHooks& h = g_WorldPhaseHooks;
  if (h.timeLineMomentCount == nullptr || h.timeLineMomentTime == nullptr) return 0;
  return h.timeLineMomentCount(index);
}

void performMoment(CInstance* i, int32_t index, int32_t moment) {
  // A moment may delete moments: an index past the end runs nothing.
  if (moment < 0 || moment >= momentCount(index)) return;
  if (g_WorldPhaseHooks.timeLinePerformMoment != nullptr) g_WorldPhaseHooks.timeLinePerformMoment(i, i, index, moment);
}

void stepTimeLine(CInstance* i) {
  const int32_t index = i->i_timelineindex;
  const Moments moments{index, momentCount(index)};
  const float speed = i->i_timelinespeed, pos = i->i_timelineposition, prev = i->i_timelineprevious;
  if (speed == 0) {
    const int32_t end = moments.FirstFrom(pos);
    for (int32_t m = moments.FirstFrom(prev); m < end; ++m) performMoment(i, index, m);
  } else if (speed > 0) {
    const int32_t end = moments.FirstFrom(double(pos) + double(speed));
    for (int32_t m = moments.FirstFrom(pos); m < end; ++m) performMoment(i, index, m);
  } else {
    // Backwards the moments passed are those in (pos + speed, pos]. Stopping
    // before the first moment at or after pos + speed instead would skip
    // every moment of a time line whose moments lie further apart than the
    // speed, so a reversed time line would never run a moment.
    const int32_t end = moments.LastUpTo(double(pos) + double(speed));
    for (int32_t m = moments.LastUpTo(pos); m > end; --m) performMoment(i, index, m);
  }
  if (i->i_timelineposition == pos) i->i_timelineposition = pos + speed;
  i->i_timelineprevious = pos;
  if (!i->i_timelineloop) return;
  const int32_t count = momentCount(index);
  if (count < 1) return;
  const float last = float(g_WorldPhaseHooks.timeLineMomentTime(index, count - 1));
  if (speed >= 0) {
    if (i->i_timelineposition > last) i->i_timelineposition = 0;
  } else if (i->i_timelineposition < 0) {
    i->i_timelineposition = last;
  }
}

void applyDepthChanges() {
  CInstanceList* active = WorldPhase_ActiveList();
  InstanceQueue& q = g_DepthChangeQueue;
  if (active != nullptr) {
    for (int32_t k = 0; k < q.count; ++k)
      if (!q.items[k]->i_deactivated) active->Remove(q.items[k]);
    for (int32_t k = 0; k < q.count; ++k) {
      CInstance* i = q.items[k];
      // A queue may hold an instance twice: it goes back once.
      const bool linked = i->i_prev != nullptr || active->First() == i;
      if (!i->i_deactivated && !linked) active->AddByDepth(i);
    }
  }
  q.Clear();
}

}  // namespace

CInstanceList* WorldPhase_ActiveList() { return g_WorldRoom != nullptr ? g_WorldRoom->active : nullptr; }

void WorldPhase_ForEach(int type, int number, void (*visit)(CInstance*, void*), void* context) {
  const uint64_t stamp = Instance_CreationStamp();
  Instance_AdvanceCreationStamp();
  // Event code may rebuild the lists (object_set_parent), which can move
  // their arrays: the entry is read afresh each turn.
  const ObjectList& list = ObjectLists_Get(type, number);
  for (int32_t k = 0; k < list.count; ++k) {
    CObject* o = ObjectIndex_Find(list.objects[k]);
    if (o == nullptr) continue;
    for (ObjectInstanceNode* n = o->m_ownInstances.first; n != nullptr;) {
      ObjectInstanceNode* next = n->next;
      CInstance* i = n->instance;
      if (live(i) && i->i_creationStamp <= stamp) visit(i, context);
      n = next;
    }
  }
}

bool WorldPhase_HasShape(CInstance* i) { return Sprite_Exists(i->i_spriteindex) || Sprite_Exists(i->i_maskindex); }

void WorldPhase_RefreshBox(CInstance* i) {
  if (i->i_bboxDirty && g_WorldPhaseHooks.computeBoundingBox != nullptr) g_WorldPhaseHooks.computeBoundingBox(i);
}

void Run_Animate(CInstance* i) {
  CSprite* sprite = Sprite_Exists(i->i_spriteindex) ? Sprite_Data(i->i_spriteindex) : nullptr;
  if (g_WorldSettings.layerFormat && sprite != nullptr) {
    if (sprite->speedType == 1) {
      i->i_imageindex += i->i_imagespeed * sprite->playbackSpeed;
    } else {
      const double rate = g_WorldServices.timerGetFps != nullptr ? g_WorldServices.timerGetFps() : 0.0;
      if (rate != 0) i->i_imageindex += float(double(sprite->playbackSpeed) / rate) * i->i_imagespeed;
    }
  } else {
    i->i_imageindex += i->i_imagespeed;
  }
  // Kept as games know it: without a sprite the count is 0, so Animation End
  // runs every step while the index is not negative.
  const auto frames = float(i->GetImageNumber());
  bool wrapped = false;
  if (std::trunc(i->i_imageindex) >= frames) {
    i->i_imageindex -= frames;
    wrapped = true;
  } else if (i->i_imageindex < 0) {
    i->i_imageindex += frames;
    wrapped = true;
  }
  if (wrapped && !i->i_marked) Instance_PerformEvent(i, i, EVENT_OTHER, kAnimationEnd);
}

void Run_UpdateInstances(bool* anyTimeLine, bool* anyPath) {
  bool timeLine = false, path = false;
  if (CInstanceList* active = WorldPhase_ActiveList()) {
    for (CInstance* i = active->First(); i != nullptr;) {
      CInstance* next = i->i_next;
      i->i_xprevious = i->i_x;
      i->i_yprevious = i->i_y;
      i->i_pathpositionprevious = i->i_pathposition;
      timeLine = timeLine || i->i_timelinerunning != 0;
      path = path || i->i_pathindex >= 0;
      Run_Animate(i);
      i = next;
    }
  }
  if (anyTimeLine != nullptr) *anyTimeLine = timeLine;
  if (anyPath != nullptr) *anyPath = path;
}

void Run_StepEvents(int32_t number) { WorldPhase_ForEach(EVENT_STEP, number, runStep, &number); }

void Run_AlarmEvents() {
  for (int32_t n = 0; n < INSTANCE_ALARM_COUNT; ++n) WorldPhase_ForEach(EVENT_ALARM, n, runAlarm, &n);
}

void Run_PerformOtherEventPhase(int32_t number) { WorldPhase_ForEach(EVENT_OTHER, number, runAsync, &number); }

void Run_TimeLines() {
  const uint64_t stamp = Instance_CreationStamp();
  Instance_AdvanceCreationStamp();
  CInstanceList* active = WorldPhase_ActiveList();
  if (active == nullptr) return;
  for (CInstance* i = active->First(); i != nullptr;) {
    CInstance* next = i->i_next;
    if (live(i) && i->i_creationStamp <= stamp && i->i_timelinerunning && momentCount(i->i_timelineindex) >= 1) {
      stepTimeLine(i);
    }
    i = next;
  }
}

void Run_ScrollBackgrounds() {
  if (g_RunRoom == nullptr) return;
  for (RoomBackground& b : g_RunRoom->backgrounds) {
    b.x += b.speedX;
    b.y += b.speedY;
  }
}

void Run_FlushDeferred() {
  if (g_ActivationChangeQueue.count > 0) {
    if (g_RunRoom != nullptr) g_RunRoom->ApplyActivationChanges();
    g_ActivationChangeQueue.Clear();
  }
  if (g_ObjectChangeQueue.count > 0) Instance_FlushObjectChanges();
  if (g_DepthChangeQueue.count > 0) applyDepthChanges();
}
