// The gesture recogniser: touch records with their sample rings, the gesture
// classes and their updates, the event records with their maps, and the
// dispatch of gesture events to the instances under the fingers.
#include "runner/gesture.h"

#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

#include "base/timing.h"
#include "data/ds_ids.h"
#include "runner/input_events.h"
#include "runner/input_state.h"
#include "services/async_requests.h"
#include "services/platform_ops.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/object.h"
#include "world/object_lists.h"
#include "world/views.h"
#include "world/world_state.h"

GestureServices g_GestureServices;
GestureSettings g_GestureSettings;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesPerRadian = 57.2957763671875;
// isPinch subtracts this from a half turn: two moving fingers must head more than 180 - 45 = 135
// degrees apart.
constexpr float kOpposingAngle = 45.0f;
// One slot stays unused because write == oldest means empty, so a ring holds at most 63 samples.
constexpr int kRingSlots = 64;
constexpr float kStill = 0.001f;  // inches: less counts as not moving

int64_t now() { return g_GestureServices.now != nullptr ? g_GestureServices.now() : Timing_Now(); }

// A missing callback or a value of zero or less gives 96, so the divisions by the result never
// divide by zero.
float dpi(int (*get)()) {
  const int value = get != nullptr ? get() : 0;
  return value > 0 ? float(value) : 96.0f;
}
float dpiX() { return dpi(g_PlatformOps.displayGetDpiX); }
float dpiY() { return dpi(g_PlatformOps.displayGetDpiY); }

bool leftDown(int device) { return IO_MouseButtonDown(1, device); }

struct Point {
  int32_t x = 0, y = 0;
};

// The index is not checked here. Devices come from the loops over 0 .. IO_DEVICE_COUNT - 1 and are
// then stored in touches and gestures.
Point devicePosition(int device) { return {g_IOState.deviceX[device], g_IOState.deviceY[device]}; }

// Length in inches of a window-pixel offset.
double inches(double dx, double dy) { return std::hypot(dx / dpiX(), dy / dpiY()); }

// The result starts as the window position, which is what the caller gets when no mapping is
// installed.
Point roomOf(int view, Point p) {
  Point out = p;
  if (g_GestureServices.windowToRoom != nullptr) g_GestureServices.windowToRoom(view, p.x, p.y, &out.x, &out.y);
  return out;
}

// Multiplies the point, taken as (x, y, 0, 1), by a matrix stored column by column: elements 12
// and 13 are the translation, and there is no perspective divide.
void guiOf(Point p, float* gx, float* gy) {
  const float* m = g_GuiInverseMatrix;
  *gx = m[0] * float(p.x) + m[4] * float(p.y) + m[12];
  *gy = m[1] * float(p.x) + m[5] * float(p.y) + m[13];
}

int viewAt(Point p) { return g_GestureServices.viewAt != nullptr ? g_GestureServices.viewAt(p.x, p.y) : -1; }

// ---- Touch records ----

struct Sample {
  int64_t time = 0;
  int32_t x = 0, y = 0;
  float inchX = 0, inchY = 0;
  float velocityX = 0, velocityY = 0;  // inches per second against the previous sample
};

// One press of one device, from button down to button up. stepTouches creates it, adds a sample
// per step while the button is held, marks it released on the step the button is up and erases it
// one step later.
struct TouchRecord {
  int device = 0;
  int32_t id = 0;
  Sample start;
  Sample ring[kRingSlots];
  int write = 0, oldest = 0;  // the ring holds oldest .. write - 1
  bool released = false;
  int64_t releaseTime = 0;

  bool Empty() const { return write == oldest; }
  // Only meaningful when the ring is not empty. Adding kRingSlots before the modulo keeps the
  // index positive: with write 0 it gives slot 63.
  const Sample& Latest() const { return ring[(write + kRingSlots - 1) % kRingSlots]; }
  void Add(int64_t time, Point p) {
    Sample s;
    s.time = time;
    s.x = p.x;
    s.y = p.y;
    s.inchX = float(p.x) / dpiX();
    s.inchY = float(p.y) / dpiY();
    if (!Empty()) {
      const Sample& last = Latest();
      const double seconds = double(time - last.time) / 1e6;
      // Two samples with the same time leave the velocity at zero instead of dividing by zero.
      if (seconds > 0) {
        s.velocityX = float((s.inchX - last.inchX) / seconds);
        s.velocityY = float((s.inchY - last.inchY) / seconds);
      }
    }
    ring[write] = s;
    write = (write + 1) % kRingSlots;
    // When write catches up with oldest, the oldest sample is given up; otherwise a full ring
    // would read as empty. After the 64th Add, write is 0 and oldest moves to 1, leaving slots 1
    // .. 63.
    if (write == oldest) oldest = (oldest + 1) % kRingSlots;
  }
};

// Records are held by pointer, so one found by findTouch stays in place when the vector grows.
// Gestures still keep the id and look it up on each use, because a record can be erased between
// steps.
std::vector<std::unique_ptr<TouchRecord>> s_touches;
int32_t s_nextTouchId = 0;

TouchRecord* findTouch(int32_t id) {
  for (auto& t : s_touches) {
    if (t->id == id) return t.get();
  }
  return nullptr;
}

// ---- Event records ----

using InstanceIds = std::shared_ptr<std::vector<int32_t>>;

// A queued event. The instance list is shared with the gesture that raised it, so a list must not
// be changed once an event holds it.
struct EventRecord {
  int number;
  DsEventMap map;
  InstanceIds instances;
};
std::vector<EventRecord> s_events;

// Only queues the event; Gesture_Step dispatches after the gestures have been updated, so no event
// code runs in the middle of an Update. The map must be complete before this call, and it is
// released by destroyEvents.
void raise(int number, int32_t mapId, const InstanceIds& instances) {
  s_events.push_back({number, DsEventMap_Take(mapId), instances});
}

// A gesture's instance list is collected for several event numbers at once, so dispatch uses this
// to drop instances whose object is not listed for the number being sent.
bool objectListed(int number, const CObject* object) {
  const ObjectList& list = ObjectLists_Get(EVENT_GESTURE, number);
  for (int32_t n = 0; n < list.count; ++n) {
    if (ObjectIndex_Find(list.objects[n]) == object) return true;
  }
  return false;
}

bool live(const CInstance* i) { return !i->i_marked && !i->i_deactivated; }

// Adds to `ids` the instances of the objects listed for (13, number) that
// contain the room position of a window point, skipping ids already there.
void mergeInstancesAt(std::vector<int32_t>& ids, int number, Point window, int view) {
  const Point room = roomOf(view, window);
  const uint64_t pass = Instance_CreationStamp();
  const ObjectList& list = ObjectLists_Get(EVENT_GESTURE, number);
  for (int32_t n = 0; n < list.count; ++n) {
    CObject* object = ObjectIndex_Find(list.objects[n]);
    if (object == nullptr) continue;
    for (ObjectInstanceNode* node = object->m_ownInstances.first; node != nullptr; node = node->next) {
      CInstance* i = node->instance;
      if (i == nullptr || !live(i) || i->i_creationStamp > pass) continue;
      if (!Event_InstanceContainsPoint(i, float(room.x), float(room.y))) continue;
      bool present = false;
      // An object can be listed for several of the merged numbers. Without this check its instance
      // would appear more than once and receive the same event repeatedly.
      for (int32_t id : ids) present = present || id == i->i_id;
      if (!present) ids.push_back(i->i_id);
    }
  }
}

InstanceIds instancesAt(Point window, int view, std::initializer_list<int> numbers) {
  auto ids = std::make_shared<std::vector<int32_t>>();
  for (int number : numbers) mergeInstancesAt(*ids, number, window, view);
  return ids;
}

// Looks each id up again, because code run by an earlier event may have removed or deactivated the
// instance. The stamp is read before it is advanced, and instances with a later stamp are skipped.
// The map is reachable through g_EventData only until this returns.
void dispatch(const EventRecord& record) {
  const uint64_t pass = Instance_CreationStamp();
  Instance_AdvanceCreationStamp();
  g_EventData = record.map.id;
  for (int32_t id : *record.instances) {
    CInstance* i = Instance_Find(id);
    if (i == nullptr || !live(i) || i->i_creationStamp > pass || !objectListed(record.number, i->i_object)) continue;
    Instance_PerformEvent(i, i, EVENT_GESTURE, record.number);
  }
  // The global form is sent once per record, whether or not an instance under the finger took the
  // event: a tap, number 0, goes out again as 64.
  Event_ListedDispatch(EVENT_GESTURE, GESTURE_GLOBAL_BASE + record.number);
  g_EventData = -1;
}

// The maps are destroyed through the records first, since clearing the vector would lose the only
// handles kept here.
void destroyEvents() {
  for (const EventRecord& r : s_events) DsEventMap_Destroy(r.map);
  s_events.clear();
}

// ---- Gestures ----

class CGesture;
std::vector<std::unique_ptr<CGesture>> s_gestures;
int32_t s_nextGestureId = 0;

// Gives a new gesture its id, state 0 and both times, then appends it to s_gestures, which owns
// it. It may be called from another gesture's Update: the vector can reallocate, but the gesture
// objects themselves do not move.
template <typename G, typename... Args>
G* startGesture(int64_t time, Args&&... args) {
  auto g = std::make_unique<G>(std::forward<Args>(args)...);
  g->id = s_nextGestureId++;
  g->state = 0;
  g->startTime = g->lastUpdate = time;
  G* raw = g.get();
  s_gestures.push_back(std::move(g));
  return raw;
}

// Base of the recognised and the undecided gestures. State 0 means started but not yet updated, -1
// means finished, and the positive values belong to the derived class. A finished gesture is no
// longer updated and is erased later in the step.
class CGesture {
 public:
  virtual ~CGesture() = default;
  virtual void Update(int64_t now) = 0;
  virtual bool UsesDevice(int device) const = 0;
  virtual bool UsesTouch(int32_t) const { return false; }
  virtual int FingerCount() const { return 1; }

  int32_t id = 0;
  // Set by the constructors: 0 undecided, 1 tap, 2 double tap, 3 drag, 4 pinch, 5 rotate.
  // pairTaken compares it.
  int kind = 0;
  InstanceIds instances = std::make_shared<std::vector<int32_t>>();
  int state = -2;
  int64_t startTime = 0, lastUpdate = 0;
};

// State shared by the gestures of one device. current and previous are the positions of the last
// two Track calls, and start is where the press counts as having begun. After a release Track is
// not called, so the last held position remains in current.
class CSingleFingerGesture : public CGesture {
 public:
  CSingleFingerGesture(int kindOf, int deviceOf, Point currentAt, Point startAt)
      : device(deviceOf), current(currentAt), previous(currentAt), start(startAt) {
    kind = kindOf;
  }
  bool UsesDevice(int d) const override { return d == device; }

  // Follows the finger while its button is held.
  void Track(int64_t now) {
    previous = current;
    current = devicePosition(device);
    movement = {current.x - previous.x, current.y - previous.y};
    // lastUpdate is set by Gesture_Step after each Update, so a gesture first updated in the step
    // that created it has no elapsed time to divide by.
    if (now > lastUpdate) speed = float(inches(movement.x, movement.y) / (double(now - lastUpdate) / 1e6));
    // The first view found under the finger is kept for the rest of the gesture, even if the
    // finger moves over another one.
    if (view < 0) view = viewAt(current);
  }
  // Measures the movement between the last two Track calls, not the distance from the start.
  bool MovedPastDrag() const { return inches(movement.x, movement.y) > g_GestureSettings.dragDistance; }
  bool HeldPastDrag(int64_t now) const { return now - startTime > g_GestureSettings.dragTime; }

  // The 20 entries of a single-finger event at p, against q and the start s.
  int32_t BuildEventMap(Point p, Point q, Point s) const {
    // All three positions go through the gesture's one view, so the room differences are taken in
    // the same coordinates.
    const Point rp = roomOf(view, p), rq = roomOf(view, q), rs = roomOf(view, s);
    float gpx, gpy, gqx, gqy, gsx, gsy;
    guiOf(p, &gpx, &gpy);
    guiOf(q, &gqx, &gqy);
    guiOf(s, &gsx, &gsy);
    // The count must equal the number of key, number, null groups that follow; change both
    // together.
    return DsMap_CreateFromPairs(20, "gesture", double(id), nullptr, "touch", double(device), nullptr, "posX",
                                 double(rp.x), nullptr, "posY", double(rp.y), nullptr, "rawposX", double(p.x), nullptr,
                                 "rawposY", double(p.y), nullptr, "guiposX", double(gpx), nullptr, "guiposY",
                                 double(gpy), nullptr, "diffX", double(rp.x - rq.x), nullptr, "diffY",
                                 double(rp.y - rq.y), nullptr, "rawdiffX", double(p.x - q.x), nullptr, "rawdiffY",
                                 double(p.y - q.y), nullptr, "guidiffX", double(gpx - gqx), nullptr, "guidiffY",
                                 double(gpy - gqy), nullptr, "rawstartposX", double(s.x), nullptr, "rawstartposY",
                                 double(s.y), nullptr, "guistartposX", double(gsx), nullptr, "guistartposY",
                                 double(gsy), nullptr, "viewstartposX", double(rs.x), nullptr, "viewstartposY",
                                 double(rs.y), nullptr);
  }

  int device;
  int view = -1;
  Point current, previous, start;
  Point movement;
  float speed = 0;
};

void startDrag(int64_t now, int device, Point at);
void startTap(int64_t now, int device, Point current, Point start);
void startDoubleTap(int64_t now, int device, Point at);

void tapEvent(CSingleFingerGesture& g, Point p, Point q, int count) {
  const int32_t map = g.BuildEventMap(p, q, g.start);
  DsMap_AddReal(map, "tapcount", count);
  raise(GESTURE_TAP, map, instancesAt(p, g.view, {GESTURE_TAP}));
}

// A press not yet told apart. Held longer than dragTime or moved past dragDistance, it becomes a
// drag; released before that, it becomes a tap. The successor is appended to s_gestures and gets
// its first Update in the same step.
class CGestureUnknown : public CSingleFingerGesture {
 public:
  CGestureUnknown(int d, Point at) : CSingleFingerGesture(0, d, at, at) {}
  void Update(int64_t now) override {
    if (leftDown(device)) {
      Track(now);
      if (!HeldPastDrag(now) && !MovedPastDrag()) return;
      // The drag is given the press position, so its start event is reported where the finger went
      // down and not where the threshold was passed.
      startDrag(now, device, start);
    } else {
      startTap(now, device, current, start);
    }
    state = -1;
  }
};

// Begins when a short press is released. With tapCount set, each tap raises an event with a
// running count; otherwise the tap is held back until it is clear that no second press follows. It
// claims the device meanwhile, so the next press does not start an undecided gesture of its own.
class CGestureTap : public CSingleFingerGesture {
 public:
  CGestureTap(int d, Point currentAt, Point startAt) : CSingleFingerGesture(1, d, currentAt, startAt) {}
  void Update(int64_t now) override { g_GestureSettings.tapCount ? Counting(now) : Single(now); }

  int tapCount = 0;

 private:
  // With the defaults at 96 dpi the limit is 9.6 pixels: a press 9 pixels from the start (0.094
  // inch) counts as the same place, one 10 pixels away (0.104 inch) does not.
  bool NearStart(Point p) const {
    return inches(p.x - start.x, p.y - start.y) <= g_GestureSettings.doubleTapDistance;
  }
  // State 0 reports the first tap at once, state 1 waits for another press, and state 2 waits for
  // that press to be released. Three quick taps therefore raise tap events with counts 1, 2 and 3.
  void Counting(int64_t now) {
    const bool held = leftDown(device);
    if (state == 0) {
      tapCount = 1;
      tapEvent(*this, current, previous, tapCount);
      startTime = now;
      state = 1;
    } else if (state == 1) {
      if (now - startTime > g_GestureSettings.doubleTapTime) {
        state = -1;
      } else if (held) {
        Track(now);
        if (!NearStart(current)) {
          // Ending here frees the device, so the same step starts a new undecided gesture for this
          // press elsewhere.
          state = -1;
          return;
        }
        // Restarts the clock at the press, so that HeldPastDrag measures how long this press is
        // held and not the time since the last release.
        startTime = now;
        state = 2;
        // The second press also starts a double-tap gesture, which runs beside this one. On
        // release both report: this one a tap with count 2, the other the double tap. Later
        // presses only count.
        if (tapCount == 1) startDoubleTap(now, device, current);
      }
    } else if (state == 2) {
      if (held) {
        Track(now);
        if (HeldPastDrag(now) || MovedPastDrag()) {
          // This press becomes a drag and is not counted as a tap. The double-tap gesture running
          // beside it ends without starting a second drag.
          startDrag(now, device, start);
          state = -1;
        }
        return;
      }
      tapEvent(*this, current, previous, ++tapCount);
      // The wait for the next press runs from this release, so a series can go on as long as each
      // gap stays within doubleTapTime.
      startTime = now;
      state = 1;
    }
  }
  // Without counting: one tap event, or a double tap instead of it.
  void Single(int64_t now) {
    // With the default 100000 microseconds, a press 60 ms after the release is in time and can
    // become a double tap; with no press, the tap is raised on the first update past 100 ms. A
    // press in time but too far away raises the tap at once.
    const bool late = now - startTime > g_GestureSettings.doubleTapTime;
    if (!late && !leftDown(device)) return;
    const Point at = devicePosition(device);
    if (!late && NearStart(at)) {
      startDoubleTap(now, device, at);
    } else {
      tapEvent(*this, current, previous, 1);
    }
    state = -1;
  }
};

// The second press of a double tap. Released in time, it raises the event; held or moved past the
// drag thresholds, it gives up.
class CGestureDoubleTap : public CSingleFingerGesture {
 public:
  CGestureDoubleTap(int d, Point at) : CSingleFingerGesture(2, d, at, at) {}
  void Update(int64_t now) override {
    if (leftDown(device)) {
      Track(now);
      if (!HeldPastDrag(now) && !MovedPastDrag()) return;
      // With counting on, the tap gesture has already reported the first tap and starts the drag
      // itself. With counting off, that tap was held back in favour of this gesture, so it has to
      // be raised here together with the drag.
      if (!g_GestureSettings.tapCount) {
        startDrag(now, device, start);
        const int32_t map = BuildEventMap(start, previous, start);
        DsMap_AddReal(map, "tapcount", 1);
        raise(GESTURE_TAP, map, instancesAt(start, view, {GESTURE_TAP}));
      }
    } else {
      raise(GESTURE_DOUBLE_TAP, BuildEventMap(current, previous, start),
            instancesAt(current, view, {GESTURE_DOUBLE_TAP}));
    }
    state = -1;
  }
};

// Raises the start on its first update, a dragging event on each later held update in which the
// finger moved, and the end once the button is up, followed by a flick if the last movement was
// fast enough.
class CGestureDrag : public CSingleFingerGesture {
 public:
  CGestureDrag(int d, Point at) : CSingleFingerGesture(3, d, at, at) {}
  void Update(int64_t now) override {
    const bool held = leftDown(device);
    if (held) Track(now);
    if (state == 0) {
      if (view < 0) view = viewAt(start);
      // Collected once, at the start position, for all four events, so the instances dragged stay
      // the same even when the finger leaves them.
      instances = instancesAt(start, view, {GESTURE_DRAG_START, GESTURE_DRAGGING, GESTURE_DRAG_END, GESTURE_FLICK});
      raise(GESTURE_DRAG_START, BuildEventMap(start, start, start), instances);
      state = 1;
      // Returning here gives a drag whose button is already up its start event now and its end
      // event on the next update.
      return;
    }
    if (held) {
      if (movement.x != 0 || movement.y != 0) {
        raise(GESTURE_DRAGGING, BuildEventMap(current, previous, start), instances);
      }
      return;
    }
    // The speed of the last movement, in whole pixels per second per axis.
    double flick = 0;
    if (now > lastUpdate) {
      // A last movement of 10 pixels over 16000 microseconds gives 625 pixels per second, which at
      // 96 dpi is about 6.5 inches per second and so above the default flickSpeed of 2.
      const double seconds = double(now - lastUpdate) / 1e6;
      flick = inches(std::trunc(movement.x / seconds), std::trunc(movement.y / seconds));
    }
    const bool isFlick = flick > g_GestureSettings.flickSpeed;
    const int32_t map = BuildEventMap(current, previous, start);
    DsMap_AddReal(map, "isflick", isFlick ? 1 : 0);
    raise(GESTURE_DRAG_END, map, instances);
    if (isFlick) {
      // A copy, because the drag-end event queued just above shares the old list. The flick also
      // reaches instances under the release point, which that event must not gain.
      auto merged = std::make_shared<std::vector<int32_t>>(*instances);
      mergeInstancesAt(*merged, GESTURE_FLICK, current, view);
      instances = merged;
      raise(GESTURE_FLICK, BuildEventMap(current, previous, start), instances);
    }
    state = -1;
  }
};

void startDrag(int64_t now, int device, Point at) { startGesture<CGestureDrag>(now, device, at); }
void startTap(int64_t now, int device, Point current, Point start) {
  startGesture<CGestureTap>(now, device, current, start);
}
void startDoubleTap(int64_t now, int device, Point at) { startGesture<CGestureDoubleTap>(now, device, at); }

// The angle of (x, y) in 0 .. 2 pi; `fallback` for a zero vector.
double angleOf(double x, double y, double fallback) {
  const double length = std::hypot(x, y);
  if (!(length > 0)) return fallback;
  // Rounding can push the ratio slightly outside -1 .. 1, where acos would give NaN. acos covers
  // only 0 .. pi, so a negative y is mirrored: (0, -1) gives pi / 2 and becomes 3 pi / 2.
  const double a = std::acos(std::fmax(-1.0, std::fmin(1.0, x / length)));
  return y < 0 ? 2 * kPi - a : a;
}

// A change of angle brought into -pi .. pi.
double wrapChange(double change) {
  // Two angles in 0 .. 2 pi differ by at most 2 pi, so one correction is enough. Going from 350 to
  // 10 degrees is a change of -340, which becomes +20.
  if (change > kPi) change -= 2 * kPi;
  if (change < -kPi) change += 2 * kPi;
  return change;
}

// Runs the shared life of pinch and rotate: Update looks both touches up by id and calls Begin
// once, Move while both are held and End once. Derived classes only work out their values and
// raise their events.
class CTwoFingerGesture : public CGesture {
 public:
  CTwoFingerGesture(int kindOf, int32_t t1, int32_t t2, std::initializer_list<int> listed)
      : touch1(t1), touch2(t2), listedEvents(listed) {
    kind = kindOf;
  }
  // Start (instances at the midpoint of the fingers), moves, and the end
  // when a finger is released or gone.
  void Update(int64_t) final {
    TouchRecord *a, *b;
    const bool present = Fingers(&a, &b);
    if (state == 0) {
      // A finger released since the detection still starts the gesture (its
      // end comes with the next update); a record already gone does not.
      if (a == nullptr || b == nullptr) {
        state = -1;
        return;
      }
      // Has to come before the instances are collected, since it sets the centre and view they are
      // looked up with. Neither changes afterwards, so the instances and the reported centre stay
      // fixed for the whole gesture.
      StartAtMidpoint(a, b);
      instances = std::make_shared<std::vector<int32_t>>();
      for (int number : listedEvents) mergeInstancesAt(*instances, number, centre, view);
      Begin(a, b);
      state = 1;
    } else if (!present) {
      // Either record may be null here. BuildMap then reports device -1 and the last position
      // taken.
      End(findTouch(touch1), findTouch(touch2));
      state = -1;
    } else {
      Move(a, b);
    }
  }
  bool UsesDevice(int d) const override {
    const TouchRecord* a = findTouch(touch1);
    const TouchRecord* b = findTouch(touch2);
    return (a != nullptr && a->device == d) || (b != nullptr && b->device == d);
  }
  bool UsesTouch(int32_t t) const override { return t == touch1 || t == touch2; }
  int FingerCount() const override { return 2; }

  // Both records, or false when a finger was released or is gone.
  bool Fingers(TouchRecord** a, TouchRecord** b) const {
    *a = findTouch(touch1);
    *b = findTouch(touch2);
    return *a != nullptr && *b != nullptr && !(*a)->released && !(*b)->released && !(*a)->Empty() &&
           !(*b)->Empty();
  }
  // The map shared by pinch and rotate: the fingers, the centre under the
  // keys named prefix, and the two values.
  int32_t BuildMap(const TouchRecord* a, const TouchRecord* b, const char* const centreKeys[6], const char* key1,
                   double value1, const char* key2, double value2) const {
    const int32_t map = DsMap_CreateFromPairs(1, "gesture", double(id), nullptr);
    DsMap_AddReal(map, "touch1", a != nullptr ? a->device : -1);
    DsMap_AddReal(map, "touch2", b != nullptr ? b->device : -1);
    const TouchRecord* fingers[2] = {a, b};
    static const char* const kFingerKeys[2][6] = {
        {"posX1", "posY1", "rawposX1", "rawposY1", "guiposX1", "guiposY1"},
        {"posX2", "posY2", "rawposX2", "rawposY2", "guiposX2", "guiposY2"}};
    for (int f = 0; f < 2; ++f) {
      // A finger whose record has been erased is reported at its last known position, so the map
      // has the same keys in each event.
      const Point p = fingers[f] != nullptr && !fingers[f]->Empty()
                          ? Point{fingers[f]->Latest().x, fingers[f]->Latest().y}
                          : lastPositions[f];
      addPoint(map, kFingerKeys[f], p);
    }
    addPoint(map, centreKeys, centre);
    DsMap_AddReal(map, key1, value1);
    DsMap_AddReal(map, key2, value2);
    return map;
  }

  int32_t touch1, touch2;
  std::vector<int> listedEvents;
  Point centre;
  int view = -1;
  Point lastPositions[2];

 protected:
  virtual void Begin(const TouchRecord* a, const TouchRecord* b) = 0;
  virtual void End(const TouchRecord* a, const TouchRecord* b) = 0;
  virtual void Move(const TouchRecord* a, const TouchRecord* b) = 0;
  void addPoint(int32_t map, const char* const keys[6], Point p) const {
    const Point room = roomOf(view, p);
    float gx, gy;
    guiOf(p, &gx, &gy);
    DsMap_AddReal(map, keys[0], room.x);
    DsMap_AddReal(map, keys[1], room.y);
    DsMap_AddReal(map, keys[2], p.x);
    DsMap_AddReal(map, keys[3], p.y);
    DsMap_AddReal(map, keys[4], gx);
    DsMap_AddReal(map, keys[5], gy);
  }
  // Takes the fingers' latest positions; true when either moved since the
  // last call.
  bool TakePositions(const TouchRecord* a, const TouchRecord* b) {
    const Point now[2] = {{a->Latest().x, a->Latest().y}, {b->Latest().x, b->Latest().y}};
    bool moved = false;
    for (int f = 0; f < 2; ++f) {
      moved = moved || now[f].x != lastPositions[f].x || now[f].y != lastPositions[f].y;
      lastPositions[f] = now[f];
    }
    return moved;
  }
  void StartAtMidpoint(const TouchRecord* a, const TouchRecord* b) {
    // Stores the first positions, so that the next TakePositions compares against them and not
    // against (0, 0).
    TakePositions(a, b);
    centre = {(a->Latest().x + b->Latest().x) / 2, (a->Latest().y + b->Latest().y) / 2};
    view = viewAt(centre);
  }
};

const char* const kMidpointKeys[6] = {"midpointX", "midpointY", "rawmidpointX", "rawmidpointY", "guimidpointX",
                                      "guimidpointY"};
const char* const kPivotKeys[6] = {"pivotX", "pivotY", "rawpivotX", "rawpivotY", "guipivotX", "guipivotY"};

double distanceInches(const TouchRecord* a, const TouchRecord* b) {
  return std::hypot(double(b->Latest().inchX) - a->Latest().inchX, double(b->Latest().inchY) - a->Latest().inchY);
}

double fingerAngle(const TouchRecord* a, const TouchRecord* b, double fallback) {
  return angleOf(double(b->Latest().inchX) - a->Latest().inchX, double(b->Latest().inchY) - a->Latest().inchY,
                 fallback);
}

// Compares the distance between the fingers in inches with the previous one for relativescale and
// with the first one for absolutescale. The start and end events carry 1 for both.
class CGesturePinch : public CTwoFingerGesture {
 public:
  CGesturePinch(int32_t t1, int32_t t2)
      : CTwoFingerGesture(4, t1, t2, {GESTURE_PINCH_IN, GESTURE_PINCH_OUT, GESTURE_PINCH_START, GESTURE_PINCH_END}) {}

  double startDistance = 0, previousDistance = 0;

 private:
  void Begin(const TouchRecord* a, const TouchRecord* b) override {
    startDistance = previousDistance = distanceInches(a, b);
    raise(GESTURE_PINCH_START, Map(a, b, 1, 1), instances);
  }
  void End(const TouchRecord* a, const TouchRecord* b) override {
    raise(GESTURE_PINCH_END, Map(a, b, 1, 1), instances);
  }
  void Move(const TouchRecord* a, const TouchRecord* b) override {
    if (!TakePositions(a, b)) return;
    const double d = distanceInches(a, b);
    // Started 2 inches apart, 2.5 at the last movement and 3 now: absolute is 3 / 2 = 1.5,
    // relative is 3 / 2.5 = 1.2, and a pinch-out is raised.
    const double absolute = startDistance > 0 ? d / startDistance : 1;
    // Fingers that started at one point: no relative scale to give.
    const double relative = previousDistance > 0 ? d / previousDistance : 1;
    previousDistance = d;
    // The fingers moved but kept their distance, as when both slide the same way, so there is
    // nothing to report.
    if (relative == 1) return;
    raise(relative > 1 ? GESTURE_PINCH_OUT : GESTURE_PINCH_IN, Map(a, b, relative, absolute), instances);
  }
  int32_t Map(const TouchRecord* a, const TouchRecord* b, double relative, double absolute) const {
    return BuildMap(a, b, kMidpointKeys, "relativescale", relative, "absolutescale", absolute);
  }
};

// Follows the angle of the line from the first finger to the second. Wrapped changes are summed,
// so absoluteangle can pass 360 degrees over several turns; the end event carries that total with
// a relative angle of 0.
class CGestureRotate : public CTwoFingerGesture {
 public:
  CGestureRotate(int32_t t1, int32_t t2)
      : CTwoFingerGesture(5, t1, t2, {GESTURE_ROTATING, GESTURE_ROTATE_START, GESTURE_ROTATE_END}) {}

  double previousAngle = 0, accumulated = 0;

 private:
  void Begin(const TouchRecord* a, const TouchRecord* b) override {
    previousAngle = fingerAngle(a, b, 0);
    accumulated = 0;
    raise(GESTURE_ROTATE_START, Map(a, b, 0), instances);
  }
  void End(const TouchRecord* a, const TouchRecord* b) override {
    raise(GESTURE_ROTATE_END, Map(a, b, 0), instances);
  }
  void Move(const TouchRecord* a, const TouchRecord* b) override {
    // The result is not needed, as the angle decides below, but the positions must be stored for
    // an end event that finds a record gone.
    TakePositions(a, b);
    // Fingers at one point keep the previous angle.
    const double angle = fingerAngle(a, b, previousAngle);
    if (angle == previousAngle) return;
    const double change = wrapChange(angle - previousAngle);
    accumulated += change;
    previousAngle = angle;
    raise(GESTURE_ROTATING, Map(a, b, change), instances);
  }
  int32_t Map(const TouchRecord* a, const TouchRecord* b, double change) const {
    return BuildMap(a, b, kPivotKeys, "relativeangle", change * kDegreesPerRadian, "absoluteangle",
                    accumulated * kDegreesPerRadian);
  }
};

// ---- Two-finger detection ----

// Whether the pair is left alone: a gesture of kind `kind` uses both touches,
// or a two-finger gesture uses exactly one of them.
bool pairTaken(int kind, int32_t t1, int32_t t2) {
  // With a pinch on touches 1 and 2, the pair 1 and 3 is refused for both kinds, while 1 and 2 may
  // still start a rotate: one pair can pinch and rotate at the same time.
  for (auto& g : s_gestures) {
    if (g->FingerCount() != 2 || g->state == -1) continue;
    const bool u1 = g->UsesTouch(t1), u2 = g->UsesTouch(t2);
    if ((u1 && u2 && g->kind == kind) || u1 != u2) return true;
  }
  return false;
}

struct Direction {
  double x = 0, y = 0;
  bool moving = false;
};

// Unit direction from the touch's first sample to its latest. Below kStill the finger counts as
// not moving and the direction stays zero, which avoids dividing by a tiny length.
Direction displacement(const TouchRecord& t) {
  const double dx = double(t.Latest().inchX) - t.start.inchX, dy = double(t.Latest().inchY) - t.start.inchY;
  const double length = std::hypot(dx, dy);
  Direction d;
  if (length >= kStill) d = {dx / length, dy / length, true};
  return d;
}

double displacementLength(const TouchRecord& t) {
  return std::hypot(double(t.Latest().inchX) - t.start.inchX, double(t.Latest().inchY) - t.start.inchY);
}

// At least one finger must have moved more than pinchDistance since it went down, and the movement
// must run roughly along the line between the fingers. Both records must hold a sample.
bool isPinch(const TouchRecord& first, const TouchRecord& second) {
  const double limit = g_GestureSettings.pinchDistance;
  if (!(displacementLength(first) > limit || displacementLength(second) > limit)) return false;
  const double ux = double(second.Latest().inchX) - first.Latest().inchX;
  const double uy = double(second.Latest().inchY) - first.Latest().inchY;
  const double length = std::hypot(ux, uy);
  if (!(length > 0)) return false;  // fingers at one point: no direction between them
  const Direction d1 = displacement(first), d2 = displacement(second);
  // Cosines of the angle between each finger's movement and the direction to the other finger: 1
  // is straight towards it, -1 straight away, 0 sideways. The second is negated because (ux, uy)
  // points from first to second.
  const double m = (d1.x * ux + d1.y * uy) / length;
  const double l = -(d2.x * ux + d2.y * uy) / length;
  // Angles are compared as cosines, so a smaller angle setting gives a larger limit and a stricter
  // test: 45 degrees gives 0.707, 30 degrees 0.866.
  const double t = std::cos(g_GestureSettings.pinchAngleTowards * kPi / 180);
  const double a = std::cos(g_GestureSettings.pinchAngleAway * kPi / 180);
  const double o = std::cos(kOpposingAngle * kPi / 180);
  auto beyond = [&](double v) { return v > t || v < -a; };
  if (d1.moving && !d2.moving) return beyond(m);
  if (d2.moving && !d1.moving) return beyond(l);
  // With both moving, they must also head in nearly opposite directions. Two fingers sliding the
  // same way have a product near 1 and are no pinch.
  if (d1.moving && d2.moving) return d1.x * d2.x + d1.y * d2.y < -o && (beyond(m) || beyond(l));
  return false;
}

// Walks both histories back from the newest samples, summing the changes of
// the angle between the fingers, for as long as the sum keeps its sign.
bool isRotate(const TouchRecord& first, const TouchRecord& second, int64_t now) {
  const int64_t cutoff = now - g_GestureSettings.rotateTime;
  auto angleAt = [](const Sample& s1, const Sample& s2, double fallback) {
    return angleOf(double(s2.inchX) - s1.inchX, double(s2.inchY) - s1.inchY, fallback);
  };
  int i = (first.write + kRingSlots - 1) % kRingSlots, j = (second.write + kRingSlots - 1) % kRingSlots;
  // If the newest samples lie on one point, the walk starts from angle 0; further back, such a
  // pair keeps the angle before it and adds no change.
  double previous = angleAt(first.ring[i], second.ring[j], 0), sum = 0;
  bool reachedOld = false;
  for (;;) {
    const Sample &s1 = first.ring[i], &s2 = second.ring[j];
    // Only arriving here lets the result be true: both histories must reach back the whole
    // rotateTime without the turn reversing.
    if (s1.time <= cutoff && s2.time <= cutoff) {
      reachedOld = true;
      break;
    }
    // Steps back whichever sample is newer, or both when their times are equal, so the two
    // positions compared stay close in time.
    const bool back1 = s1.time >= s2.time, back2 = s2.time >= s1.time;
    // A history that ends before the cutoff means a touch too young to judge, so no rotate is
    // reported.
    if ((back1 && i == first.oldest) || (back2 && j == second.oldest)) break;
    if (back1) i = (i + kRingSlots - 1) % kRingSlots;
    if (back2) j = (j + kRingSlots - 1) % kRingSlots;
    const double angle = angleAt(first.ring[i], second.ring[j], previous);
    // The walk goes from new to old, so the newer angle minus the older one is the forward change.
    // Angles of 12, 8 and 5 degrees, newest first, sum to 4 + 3 = 7, above the default limit of 5.
    const double next = sum + wrapChange(previous - angle);
    if ((sum > 0 && next < 0) || (sum < 0 && next > 0)) break;
    sum = next;
    previous = angle;
  }
  return reachedOld && std::fabs(sum) > g_GestureSettings.rotateAngle * kPi / 180;
}

// Tests each pair of held touches for pinch first and then for rotate. A gesture started here is
// seen by pairTaken at once, so it already blocks later pairs sharing one of its touches.
void detectTwoFingerGestures(int64_t now) {
  for (int kind : {4, 5}) {
    for (size_t p = 0; p < s_touches.size(); ++p) {
      for (size_t q = p + 1; q < s_touches.size(); ++q) {
        const TouchRecord& first = *s_touches[p];
        const TouchRecord& second = *s_touches[q];
        if (first.released || second.released || first.Empty() || second.Empty()) continue;
        if (pairTaken(kind, first.id, second.id)) continue;
        if (kind == 4 && isPinch(first, second)) startGesture<CGesturePinch>(now, first.id, second.id);
        if (kind == 5 && isRotate(first, second, now)) startGesture<CGestureRotate>(now, first.id, second.id);
      }
    }
  }
}

void stepTouches(int64_t time) {
  // Records released in the previous step go now. Keeping them that one step lets two-finger
  // gestures still read the device and last position for their end event.
  std::erase_if(s_touches, [](const std::unique_ptr<TouchRecord>& t) { return t->released; });
  for (auto& t : s_touches) {
    if (leftDown(t->device)) {
      t->Add(time, devicePosition(t->device));
    } else {
      t->released = true;
      t->releaseTime = time;
    }
  }
  for (int device = 0; device < IO_DEVICE_COUNT; ++device) {
    if (!leftDown(device)) continue;
    bool has = false;
    for (auto& t : s_touches) has = has || t->device == device;
    if (has) continue;
    auto t = std::make_unique<TouchRecord>();
    t->device = device;
    t->id = s_nextTouchId++;
    t->Add(time, devicePosition(device));
    // The start is a copy of the first sample, because the ring overwrites that sample during a
    // long press.
    t->start = t->Latest();
    s_touches.push_back(std::move(t));
  }
}

}  // namespace

// Samples the touches first, then updates the gestures, which queue events, then dispatches those,
// and only then starts new gestures from the buttons still held. Gestures started in that last
// part get their first update in the next step.
void Gesture_Step() {
  if (!g_WorldSettings.layerFormat) return;
  // The maps of the previous step's events live until here, not just until their dispatch ended.
  destroyEvents();
  const int64_t time = now();
  stepTouches(time);
  // Gestures started by an update are appended and updated in this pass too.
  for (size_t n = 0; n < s_gestures.size(); ++n) {
    // This pointer stays good even if Update appends gestures and the vector reallocates, since
    // the vector holds only the owning pointers.
    CGesture* g = s_gestures[n].get();
    if (g->state == -1) continue;
    g->Update(time);
    g->lastUpdate = time;
  }
  // Event code may start more events' maps; dispatch only this step's.
  const size_t count = s_events.size();
  for (size_t n = 0; n < count; ++n) dispatch(s_events[n]);
  // Must come before the search for unclaimed devices: a finished gesture still answers UsesDevice
  // and would keep a held button from starting a new one.
  std::erase_if(s_gestures, [](const std::unique_ptr<CGesture>& g) { return g->state == -1; });
  for (int device = 0; device < IO_DEVICE_COUNT; ++device) {
    if (!leftDown(device)) continue;
    bool used = false;
    for (auto& g : s_gestures) used = used || g->UsesDevice(device);
    // A held button not claimed by a single-finger or a two-finger gesture starts over as
    // undecided, for example after a pinch ends with one finger still down.
    if (!used) startGesture<CGestureUnknown>(time, device, devicePosition(device));
  }
  detectTwoFingerGestures(time);
}

void Gesture_Free() {
  // Goes through destroyEvents because the queued maps need an explicit destroy; the gestures and
  // touches are freed by their owning pointers.
  destroyEvents();
  s_gestures.clear();
  s_touches.clear();
  s_nextGestureId = s_nextTouchId = 0;
  g_GestureSettings = GestureSettings{};
}
