// The gesture recogniser below the runner: a fake microsecond clock, pointer
// devices fed directly (left button and window position per step), and the
// events with their event_data maps as the instances see them.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <sstream>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../world/python_oracle.h"
#include "../world/world_fixture.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "gamepack/objects.h"
#include "runner/gesture.h"
#include "runner/input_events.h"
#include "runner/input_state.h"
#include "services/async_requests.h"
#include "vm/rvalue.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/object_lists.h"
#include "world/views.h"
#include "world/world_phases.h"
#include "world/world_state.h"

namespace {

using Map = std::map<std::string, double>;

// One event as an instance saw it. The map is a copy, since the original is gone once the event
// has ended.
struct Seen {
  int number;  // event number; the global ones 64 and up
  int selfId;
  Map map;
};
std::vector<Seen> s_seen;
int64_t s_clock = 0;

// Copies a map by id, keeping only keys that have a text and reading each value as a number. An id
// without a map gives an empty result, so events without event_data need no special case.
Map readMap(int32_t id) {
  Map out;
  CDS_Map* m = DsMap_Get(id);
  if (m == nullptr) return out;
  for (RValue* k = m->FirstKey(); k != nullptr; k = m->NextKey(k)) {
    const DsMapEntry* e = m->Find(k);
    if (e != nullptr && k->pRefString != nullptr) out[k->pRefString->m_text] = e->value.val;
  }
  return out;
}

// LoadObjects installs this as the event recorder. It has to read g_EventData here, while the
// event runs; afterwards the id is -1.
void seeEvent(CInstance* self, CInstance*) {
  CInstance* i = World_AsInstance(self);
  s_seen.push_back({g_EventContext.eventNumber, i != nullptr ? i->i_id : -1, readMap(g_EventData)});
}

// One step of the feed: time passed since the last step, then device 0's
// button and position (and device 1's when given).
struct Step {
  int64_t dt;
  bool down;
  int x, y;
};

// Drives Gesture_Step with a clock and inputs that the test controls. SetUp saves the input event
// services and the phase hooks and puts empty ones in their place, so only the recogniser reacts
// to the fed state; TearDown puts them back before the base fixture cleans up.
class Gestures : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    std::memset(&g_IOState, 0, sizeof g_IOState);
    m_services = g_InputEventServices;
    g_InputEventServices = InputEventServices{};
    m_phases = g_WorldPhaseHooks;
    g_WorldPhaseHooks = WorldPhaseHooks{};
    g_GestureServices = GestureServices{};
    // The recogniser takes the time from this hook, so time passes only when a test moves s_clock.
    g_GestureServices.now = [] { return s_clock; };
    // Gestures run only for games in the layer format; TearDown switches it off again for other
    // tests.
    g_WorldSettings.layerFormat = true;
    s_clock = 1000000;
    s_seen.clear();
    Gesture_Free();
  }
  void TearDown() override {
    Gesture_Free();
    g_GestureServices = GestureServices{};
    g_InputEventServices = m_services;
    g_WorldPhaseHooks = m_phases;
    g_WorldSettings.layerFormat = false;
    std::memset(&g_IOState, 0, sizeof g_IOState);
    WorldFixture::TearDown();
  }
  // obj0 has every instance gesture event, obj1 every global one.
  void LoadObjects() {
    gamepack::GameBuilder g;
    for (int o = 0; o < 2; ++o) {
      gamepack::ObjectAsset a = NamedObject("obj" + std::to_string(o));
      // Gives each object one event per gesture number, 0 to GESTURE_ROTATE_END, with code that
      // does nothing. An event the object lacks would never reach the recorder, so a gap here
      // would look like a gesture that was not recognised.
      for (int n = 0; n <= GESTURE_ROTATE_END; ++n) {
        const int number = o == 0 ? n : GESTURE_GLOBAL_BASE + n;
        gamepack::ObjectEvent e{uint32_t(EVENT_GESTURE), uint32_t(number), a.name + "_" + std::to_string(number), {}};
        AddNopCode(g, e.codeName);
        a.events.push_back(e);
      }
      g.Extension<gamepack::Objects>().AddObject(a);
    }
    ASSERT_TRUE(Load(g));
    RecordEvents(seeEvent);
    ObjectLists_Build();
    m_box = Spawn(0, 40, 40);
    // Set by hand, as the hit test needs a box: 40 to 59 in both directions, which contains the
    // point 45,45 used by most steps.
    m_box->i_bbox = {40, 40, 59, 59};
    Spawn(1);
  }
  // Writes the state that the recogniser reads: the left button and the window position of one
  // pointer device.
  static void Feed(int device, bool down, int x, int y) {
    g_IOState.mouseDown[device][0] = down ? 1 : 0;
    g_IOState.deviceX[device] = x;
    g_IOState.deviceY[device] = y;
  }
  static void Run(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      // The clock moves before the step runs, so dt is the time this step sees since the one
      // before it.
      s_clock += s.dt;
      Feed(0, s.down, s.x, s.y);
      Gesture_Step();
    }
  }
  // The instance events seen (numbers below 64), in order.
  static std::vector<int> InstanceEvents() {
    std::vector<int> out;
    for (const Seen& s : s_seen) {
      if (s.number < GESTURE_GLOBAL_BASE) out.push_back(s.number);
    }
    return out;
  }
  // The first recorded event with this number, or null. The pointer leads into s_seen and is lost
  // when the list grows or is cleared.
  static const Seen* First(int number) {
    for (const Seen& s : s_seen) {
      if (s.number == number) return &s;
    }
    return nullptr;
  }

  CInstance* m_box = nullptr;
  InputEventServices m_services{};
  WorldPhaseHooks m_phases{};
};

constexpr int64_t kFrame = 16000;  // microseconds

// Clicks and drags of one finger on the box (window 45,45; 96 pixels an inch).
TEST_F(Gestures, SingleFingerEdgeCases) {
  struct Case {
    const char* name;
    // When true, each tap is reported at the release, and a second one is followed by the double
    // tap. When false, a tap is held back until the double tap time has passed, and a double tap
    // replaces both taps.
    bool tapCount;
    std::vector<Step> steps;
    std::vector<int> events;  // instance events, in order
  };
  // The cases enclose the limits. A move of 9 pixels is still a tap and one of 11 starts a drag; a
  // still finger starts one between 100 and 170 ms. A held-back tap comes between 50 and 110 ms
  // after the release, and 12 pixels are too far for a double tap. For the flick, the last move of
  // 15 pixels over the 16 ms of the release step is about 9.8 inches a second; with no time in
  // that step there is no speed.
  const Case cases[] = {
      {"a quick click taps at once when counting", true,
       {{0, true, 45, 45}, {kFrame, false, 45, 45}}, {GESTURE_TAP}},
      {"without counting the tap waits for the double tap time", false,
       {{0, true, 45, 45}, {kFrame, false, 45, 45}, {50000, false, 45, 45}}, {}},
      {"... and comes once that time passed", false,
       {{0, true, 45, 45}, {kFrame, false, 45, 45}, {50000, false, 45, 45}, {60000, false, 45, 45}}, {GESTURE_TAP}},
      {"holding still past the drag time starts a drag, release ends it", true,
       {{0, true, 45, 45}, {100000, true, 45, 45}, {70000, true, 45, 45}, {kFrame, false, 45, 45}},
       {GESTURE_DRAG_START, GESTURE_DRAG_END}},
      {"moving more than the drag distance in one step starts a drag", true,
       {{0, true, 45, 45}, {kFrame, true, 56, 45}, {kFrame, true, 57, 45}, {1000000, false, 57, 45}},
       {GESTURE_DRAG_START, GESTURE_DRAGGING, GESTURE_DRAG_END}},
      {"moving less does not", true,
       {{0, true, 45, 45}, {kFrame, true, 54, 45}, {kFrame, false, 54, 45}}, {GESTURE_TAP}},
      {"a second click near the first: taps 1 and 2, then the double tap", true,
       {{0, true, 45, 45}, {kFrame, false, 45, 45}, {kFrame, true, 46, 46}, {kFrame, false, 46, 46}},
       {GESTURE_TAP, GESTURE_TAP, GESTURE_DOUBLE_TAP}},
      {"without counting only the double tap", false,
       {{0, true, 45, 45}, {kFrame, false, 45, 45}, {kFrame, true, 46, 46}, {kFrame, false, 46, 46},
        {200000, false, 46, 46}},
       {GESTURE_DOUBLE_TAP}},
      {"a second click too late is a new tap", true,
       {{0, true, 45, 45}, {kFrame, false, 45, 45}, {120000, false, 45, 45}, {kFrame, true, 45, 45},
        {kFrame, false, 45, 45}},
       {GESTURE_TAP, GESTURE_TAP}},
      {"a second click too far away is a new tap", true,
       {{0, true, 45, 45}, {kFrame, false, 45, 45}, {kFrame, true, 57, 45}, {kFrame, false, 57, 45}},
       {GESTURE_TAP, GESTURE_TAP}},
      {"a release while moving fast is a flick", true,
       {{0, true, 45, 45}, {kFrame, true, 60, 45}, {kFrame, true, 75, 45}, {kFrame, false, 75, 45}},
       {GESTURE_DRAG_START, GESTURE_DRAGGING, GESTURE_DRAG_END, GESTURE_FLICK}},
      {"a release with no time passed has no speed, so no flick", true,
       {{0, true, 45, 45}, {kFrame, true, 60, 45}, {kFrame, true, 75, 45}, {0, false, 75, 45}},
       {GESTURE_DRAG_START, GESTURE_DRAGGING, GESTURE_DRAG_END}},
  };
  LoadObjects();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the clicks of the case before. Otherwise the first press of a case could count as the
    // second click of a double tap.
    Gesture_Free();
    s_seen.clear();
    g_GestureSettings.tapCount = c.tapCount;
    Run(c.steps);
    EXPECT_EQ(InstanceEvents(), c.events);
    // Every instance event is followed by its global form.
    std::vector<int> globals;
    for (const Seen& s : s_seen) {
      // Taking off the base of 64 makes the global numbers comparable with the instance numbers.
      if (s.number >= GESTURE_GLOBAL_BASE) globals.push_back(s.number - GESTURE_GLOBAL_BASE);
    }
    EXPECT_EQ(globals, c.events);
  }
}

TEST_F(Gestures, MapsCarryPositionsDifferencesAndCounts) {
  LoadObjects();
  // Room = window + (100, 200) through the fake views; GUI = window / 2.
  g_GestureServices.windowToRoom = [](int, int x, int y, int32_t* rx, int32_t* ry) {
    *rx = x + 100;
    *ry = y + 200;
  };
  float saved[16];
  // TearDown does not restore this matrix, so the test keeps a copy and writes it back at the end.
  std::memcpy(saved, g_GuiInverseMatrix, sizeof saved);
  const float half[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(g_GuiInverseMatrix, half, sizeof half);
  m_box->i_bbox = {140, 240, 159, 259};  // the box's room position under the finger
  Run({{0, true, 45, 45}, {kFrame, false, 45, 45}});
  const Seen* tap = First(GESTURE_TAP);
  ASSERT_NE(tap, nullptr);
  EXPECT_EQ(tap->selfId, m_box->i_id);
  // The list below names 20 keys; the map holds one more that is not compared here.
  EXPECT_EQ(tap->map.size(), 21u);
  const Map want = {{"touch", 0},        {"posX", 145},        {"posY", 245},        {"rawposX", 45},
                    {"rawposY", 45},      {"guiposX", 22.5},    {"guiposY", 22.5},    {"diffX", 0},
                    {"diffY", 0},         {"rawdiffX", 0},      {"rawdiffY", 0},      {"guidiffX", 0},
                    {"guidiffY", 0},      {"rawstartposX", 45}, {"rawstartposY", 45}, {"guistartposX", 22.5},
                    {"guistartposY", 22.5}, {"viewstartposX", 145}, {"viewstartposY", 245}, {"tapcount", 1}};
  for (const auto& [key, value] : want) EXPECT_EQ(tap->map.at(key), value) << key;

  s_seen.clear();
  // The second before the press keeps it from joining the tap above. The jump to 65,50 starts the
  // drag, the step to 70,52 is the dragging event, and the release follows without moving.
  Run({{1000000, true, 45, 45}, {kFrame, true, 65, 50}, {kFrame, true, 70, 52}, {kFrame, false, 70, 52}});
  const Seen* start = First(GESTURE_DRAG_START);
  const Seen* dragging = First(GESTURE_DRAGGING);
  const Seen* end = First(GESTURE_DRAG_END);
  ASSERT_TRUE(start && dragging && end);
  // The start event carries the point of the press, 45,45, with no difference, although the finger
  // is already at 65,50 when it is sent.
  EXPECT_EQ(start->map.at("rawposX"), 45);
  EXPECT_EQ(start->map.at("rawdiffX"), 0);
  EXPECT_EQ(dragging->map.at("rawposX"), 70);
  // Differences count from the step before, 70 - 65 = 5 here, and not from the start of the drag;
  // in GUI units that is 2.5.
  EXPECT_EQ(dragging->map.at("rawdiffX"), 5);
  EXPECT_EQ(dragging->map.at("diffY"), 2);
  EXPECT_EQ(dragging->map.at("guidiffX"), 2.5);
  EXPECT_EQ(dragging->map.at("viewstartposX"), 145);
  // 5 and 2 pixels in 16 ms: 312 and 125 pixels per second, 3.5 inches per second.
  EXPECT_EQ(end->map.at("isflick"), 1);
  // One gesture id joins the events of a drag, so a game can match an end to its start.
  EXPECT_EQ(start->map.at("gesture"), end->map.at("gesture"));
  // event_data is the map only while an event runs.
  EXPECT_EQ(g_EventData, -1);
  std::memcpy(g_GuiInverseMatrix, saved, sizeof saved);
}

TEST_F(Gestures, TapsOffTheInstanceReachOnlyTheGlobalEvent) {
  LoadObjects();
  // 80,80 lies outside the box, which ends at 59.
  Run({{0, true, 80, 80}, {kFrame, false, 80, 80}});
  ASSERT_EQ(s_seen.size(), 1u);
  EXPECT_EQ(s_seen[0].number, GESTURE_GLOBAL_BASE + GESTURE_TAP);
}

// The game destroys event_data's map in the event and makes its own, which
// takes the same id; the next step must leave it alone.
int32_t s_own = -1;
TEST_F(Gestures, TheGamesMapWithTheEventMapsIdSurvivesTheNextStep) {
  LoadObjects();
  s_own = -1;
  RecordEvents([](CInstance*, CInstance*) {
    // Acts once, in the instance's tap. The global tap that follows has another number, and s_own
    // blocks any later tap.
    if (g_EventContext.eventNumber != GESTURE_TAP || s_own >= 0) return;
    const int32_t old = g_EventData;
    DsMap_DestroyId(old);
    s_own = DsMap_Create();
    DsMap_AddReal(s_own, "k", 7);
    // The test has a point only if the id is reused; with a different id the recogniser could not
    // confuse the two maps.
    EXPECT_EQ(s_own, old);
  });
  // The third step is the one in which the recogniser could still clean up the map of its last
  // event by id.
  Run({{0, true, 45, 45}, {kFrame, false, 45, 45}, {kFrame, false, 45, 45}});
  ASSERT_GE(s_own, 0);
  EXPECT_EQ(readMap(s_own), (Map{{"k", 7}}));
  DsMap_DestroyId(s_own);
}

TEST_F(Gestures, OldFormatGamesHaveNoGestures) {
  LoadObjects();
  g_WorldSettings.layerFormat = false;
  // The long last step gives a held-back tap time to appear, so the empty list covers that case
  // too.
  Run({{0, true, 45, 45}, {kFrame, false, 45, 45}, {200000, false, 45, 45}});
  EXPECT_TRUE(s_seen.empty());
}

TEST_F(Gestures, SettersAndGettersRoundTrip) {
  // The builtins are called by name below, so they must be registered first.
  Gesture_RegisterBuiltins();
  struct Case {
    const char* setter;
    const char* getter;
    double value, readBack;
  };
  const Case cases[] = {
      {"gesture_drag_time", "gesture_get_drag_time", 0.5, 0.5},
      {"gesture_drag_time", "gesture_get_drag_time", 0.1234567, 0.123457},  // whole microseconds
      {"gesture_double_tap_time", "gesture_get_double_tap_time", 0.25, 0.25},
      {"gesture_rotate_time", "gesture_get_rotate_time", 2, 2},
      {"gesture_drag_distance", "gesture_get_drag_distance", 0.25, 0.25},
      {"gesture_flick_speed", "gesture_get_flick_speed", 3.5, 3.5},
      {"gesture_double_tap_distance", "gesture_get_double_tap_distance", 0.5, 0.5},
      {"gesture_pinch_distance", "gesture_get_pinch_distance", 0.75, 0.75},
      {"gesture_pinch_angle_towards", "gesture_get_pinch_angle_towards", 30, 30},
      {"gesture_pinch_angle_away", "gesture_get_pinch_angle_away", 60, 60},
      {"gesture_rotate_angle", "gesture_get_rotate_angle", 12.5, 12.5},
      {"gesture_tap_count", "gesture_get_tap_count", 0, 0},
      {"gesture_tap_count", "gesture_get_tap_count", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setter);
    Call(c.setter, nullptr, {c.value});
    // The tolerance covers the change between seconds and whole microseconds: 0.1234567 s is
    // 123456.7 microseconds, stored as 123457 and read back as 0.123457.
    EXPECT_NEAR(Call(c.getter, nullptr, {}).val, c.readBack, 1e-9);
  }
  // Still the value of the second row, as no later row sets the drag time. It shows that the time
  // is rounded and not cut off.
  EXPECT_EQ(g_GestureSettings.dragTime, 123457);
}

// Two fingers (devices 0 and 1) on paths made by the model below; the model
// decides, from the fed positions alone, when a pinch or a rotate starts and
// which events with which scales and angles follow. Finger 2 lets go after
// the path; finger 1 stays down one step longer.
const char* const kTwoFingerModel = R"PY(
import numpy as np
DT, RT, ROT = 16000, 160000, np.radians(5.0)
T, A, O = np.cos(np.radians(45)), np.cos(np.radians(45)), np.cos(np.radians(45))
F = 57.2957763671875

def inch(p):
    return np.array([float(np.float32(p[0]) / np.float32(96)), float(np.float32(p[1]) / np.float32(96))])

def angle(v, fallback):
    return fallback if np.hypot(*v) == 0 else np.arctan2(v[1], v[0]) % (2 * np.pi)

def wrap(c):
    return (c + np.pi) % (2 * np.pi) - np.pi if abs(c) > np.pi else c

def pinch_rule(s1, s2, p1, p2):
    d1, d2 = inch(p1) - inch(s1), inch(p2) - inch(s2)
    if not (np.hypot(*d1) > 0.1 or np.hypot(*d2) > 0.1):
        return False
    u = inch(p2) - inch(p1)
    if np.hypot(*u) == 0:
        return False
    u = u / np.hypot(*u)
    m1, m2 = np.hypot(*d1) >= 0.001, np.hypot(*d2) >= 0.001
    e1 = d1 / np.hypot(*d1) if m1 else d1
    e2 = d2 / np.hypot(*d2) if m2 else d2
    M, L = e1 @ u, -(e2 @ u)
    beyond = lambda v: v > T or v < -A
    if m1 and not m2: return beyond(M)
    if m2 and not m1: return beyond(L)
    return bool(m1 and m2 and e1 @ e2 < -O and (beyond(M) or beyond(L)))

def rotate_rule(P1, P2, k):
    ang = lambda i, fb: angle(inch(P2[i]) - inch(P1[i]), fb)
    i, prev, s, reached = k, ang(k, 0.0), 0.0, False
    while True:
        if (i - k) * DT <= -RT:
            reached = True
            break
        if i == 0:
            break
        i -= 1
        a = ang(i, prev)
        nxt = s + wrap(prev - a)
        if (s > 0 and nxt < 0) or (s < 0 and nxt > 0):
            break
        s, prev = nxt, a
    return reached and abs(s) > ROT

def simulate(P1, P2):
    n = len(P1)
    pos = lambda P, k: P[min(k, n - 1)]
    gestures, events = [], []
    for k in range(n + 2):
        for g in list(gestures):
            v = inch(pos(P2, k)) - inch(pos(P1, k))
            released = k >= n
            if g["state"] == 0:
                if k > n:
                    gestures.remove(g)
                    continue
                g["state"], g["last"] = 1, (pos(P1, k), pos(P2, k))
                if g["kind"] == "pinch":
                    g["start"] = g["prev"] = np.hypot(*v)
                    events.append((6, 1.0, 1.0))
                else:
                    g["angle"], g["acc"] = angle(v, 0.0), 0.0
                    events.append((10, 0.0, 0.0))
            elif released:
                events.append((9, 1.0, 1.0) if g["kind"] == "pinch" else (12, 0.0, g["acc"] * F))
                gestures.remove(g)
            elif g["kind"] == "pinch":
                now = (pos(P1, k), pos(P2, k))
                if now == g["last"]:
                    continue
                g["last"] = now
                d = np.hypot(*v)
                absolute = d / g["start"] if g["start"] > 0 else 1.0
                rel = d / g["prev"] if g["prev"] > 0 else 1.0
                g["prev"] = d
                if rel != 1:
                    events.append((8 if rel > 1 else 7, rel, absolute))
            else:
                a = angle(v, g["angle"])
                if a == g["angle"]:
                    continue
                change = np.diff(np.unwrap([g["angle"], a]))[0]
                g["acc"] += change
                g["angle"] = a
                events.append((11, change * F, g["acc"] * F))
        if k < n:
            for kind, rule in (("pinch", lambda: pinch_rule(P1[0], P2[0], P1[k], P2[k])),
                               ("rotate", lambda: rotate_rule(P1, P2, k))):
                if not any(g["kind"] == kind for g in gestures) and rule():
                    gestures.append({"kind": kind, "state": 0})
    return events

def emit(name, P1, P2):
    print("S", name, len(P1))
    for a, b in zip(P1, P2):
        print("P", a[0], a[1], b[0], b[1])
    for e in simulate(P1, P2):
        print("E %d %.9f %.9f" % e)

k = np.arange(30)
emit("pinch out and in", [(60, 100)] * 30,
     [(int(100 + np.rint(30 * np.sin(2 * np.pi * i / 29))), 100) for i in k])
t = np.radians(20 + 1.5 * np.arange(40))
c = np.rint(40 * np.stack([np.cos(t), np.sin(t)], 1)).astype(int)
emit("rotate about the midpoint", [(100 + x, 100 + y) for x, y in c], [(100 - x, 100 - y) for x, y in c])
emit("fingers passing through one point", [(100, 100)] * 10, [(140 - 8 * i, 100) for i in range(10)])
)PY";

TEST_F(Gestures, PinchAndRotateFollowTheFingersAsModelled) {
  const std::string python = Python_WithModules("numpy");
  ASSERT_FALSE(python.empty()) << "numpy for python3 is missing: install the Debian package python3-numpy";
  // The output is a series of records: "S", a name and a step count, then one "P" line per step
  // with both positions, then an "E" line per expected event with its number, relative value and
  // absolute value.
  std::istringstream model(Python_RunModel(python, kTwoFingerModel, ""));
  LoadObjects();
  std::string tag;
  while (model >> tag) {
    ASSERT_EQ(tag, "S");
    std::string name, word;
    int count = 0;
    // The name may have several words, so reading goes on until a word starts with a digit, which
    // is the step count. No word of a name may therefore start with a digit.
    for (model >> word; !std::isdigit(static_cast<unsigned char>(word[0])); model >> word) name += word + " ";
    count = std::stoi(word);
    SCOPED_TRACE(name);
    std::vector<std::array<int, 4>> path(count);
    for (auto& p : path) model >> tag >> p[0] >> p[1] >> p[2] >> p[3];
    std::vector<std::array<double, 3>> want;
    // Looks at the next character without taking it, so the "S" of the next record stays in the
    // stream for the outer loop.
    while (model >> std::ws && model.peek() == 'E') {
      std::array<double, 3> e{};
      model >> tag >> e[0] >> e[1] >> e[2];
      want.push_back(e);
    }
    ASSERT_FALSE(want.empty());
    Gesture_Free();
    s_seen.clear();
    // Two steps more than the path has, as in the model. Finger 2 is up in both of them, which
    // ends running gestures, while finger 1 stays down at its last position.
    for (int k = 0; k < count + 2; ++k) {
      const auto& p = path[std::min(k, count - 1)];
      Feed(0, true, p[0], p[1]);
      Feed(1, k < count, p[2], p[3]);
      // Must match DT in the model, which counts the look-back of the rotate rule in steps of this
      // length.
      s_clock += 16000;
      Gesture_Step();
    }
    std::vector<std::array<double, 3>> got;
    for (const Seen& s : s_seen) {
      // The third path makes this check matter. The pinch starts with the fingers 16 pixels apart,
      // and they pass through 8, 0, 8 and 16. At 0 the relative scale is 0; on the next step it
      // would be 8 / 0, where the model takes 1 and so expects no event. The step to 16 then gives
      // a relative scale of 2 and an absolute scale of 1.
      for (const auto& [key, value] : s.map) EXPECT_FALSE(std::isnan(value) || std::isinf(value)) << key;
      const int n = s.number - GESTURE_GLOBAL_BASE;
      // Leaves out the single-finger gestures and the instance events; the latter are negative
      // once the base is taken off.
      if (n < GESTURE_PINCH_START || n > GESTURE_ROTATE_END) continue;
      EXPECT_EQ(s.map.size(), 23u);
      const bool pinch = n <= GESTURE_PINCH_END;
      // Pinches carry scales and rotations carry angles in degrees. Both go into the same two
      // columns that the model prints, and a missing key makes at() throw.
      got.push_back({double(n), s.map.at(pinch ? "relativescale" : "relativeangle"),
                     s.map.at(pinch ? "absolutescale" : "absoluteangle")});
    }
    // Has to stop the test on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i][0], want[i][0]) << "event " << i;
      // The model prints nine decimals, so the tolerance leaves room for that rounding and for
      // small differences in floating point between the two sides.
      EXPECT_NEAR(got[i][1], want[i][1], 1e-6) << "event " << i;
      EXPECT_NEAR(got[i][2], want[i][2], 1e-6) << "event " << i;
    }
  }
}

}  // namespace
