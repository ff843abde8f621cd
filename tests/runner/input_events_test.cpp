// The frame's keyboard and mouse events: which events run, in which order,
// on which instances, from the current input state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../world/world_fixture.h"
#include "gamepack/objects.h"
#include "runner/input_events.h"
#include "runner/input_state.h"
#include "world/instance.h"
#include "world/object_lists.h"
#include "world/world_phases.h"
#include "world/world_state.h"

namespace {

using Runs = std::vector<EventRun>;

class InputEvents : public WorldFixture {
 public:
  CInstance* SpawnOf(int object) { return Spawn(object); }

 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    std::memset(&g_IOState, 0, sizeof g_IOState);
    g_InputEventServices = InputEventServices{};
    // The instances here carry hand-set boxes: no box recomputation, even
    // after a test of the start-up installed it.
    m_phases = g_WorldPhaseHooks;
    g_WorldPhaseHooks = WorldPhaseHooks{};
  }
  void TearDown() override {
    g_WorldPhaseHooks = m_phases;
    g_InputEventServices = InputEventServices{};
    std::memset(&g_IOState, 0, sizeof g_IOState);
    WorldFixture::TearDown();
  }
  WorldPhaseHooks m_phases{};
  // One object per entry, each with the given events (type, number).
  void LoadObjects(const std::vector<std::vector<std::pair<int, int>>>& objects) {
    gamepack::GameBuilder g;
    for (size_t o = 0; o < objects.size(); ++o) {
      gamepack::ObjectAsset a = NamedObject("obj" + std::to_string(o));
      for (auto [type, number] : objects[o]) {
        gamepack::ObjectEvent e{uint32_t(type), uint32_t(number), a.name + "_" + std::to_string(type) + "_" +
                                                                      std::to_string(number), {}};
        AddNopCode(g, e.codeName);
        a.events.push_back(e);
      }
      g.Extension<gamepack::Objects>().AddObject(a);
    }
    ASSERT_TRUE(Load(g));
    RecordEvents();
    ObjectLists_Build();
  }
  // An instance whose box spans (x, y) .. (x + 9, y + 9).
  CInstance* SpawnBox(int object, int x, int y) {
    CInstance* i = Spawn(object, float(x), float(y));
    i->i_bbox = {x, y, x + 9, y + 9};
    return i;
  }
  static void Frame(std::initializer_list<int> down, std::initializer_list<int> pressed,
                    std::initializer_list<int> released) {
    std::memset(g_IOState.keyDown, 0, IO_KEY_COUNT * 3);
    for (int k : down) g_IOState.keyDown[k] = 1;
    for (int k : pressed) g_IOState.keyPressed[k] = 1;
    for (int k : released) g_IOState.keyReleased[k] = 1;
  }
  static void Mouse(int x, int y, int down, int pressed, int released) {
    std::memset(g_IOState.mouseDown, 0, sizeof g_IOState.mouseDown * 3);
    if (down) g_IOState.mouseDown[0][down - 1] = 1;
    if (pressed) g_IOState.mousePressed[0][pressed - 1] = 1;
    if (released) g_IOState.mouseReleased[0][released - 1] = 1;
    g_IOState.deviceX[0] = x;
    g_IOState.deviceY[0] = y;
  }
  // The (type, number) pairs run since the last call.
  static std::vector<std::pair<int, int>> Taken() {
    std::vector<std::pair<int, int>> out;
    for (const EventRun& r : s_runs) out.emplace_back(r.type, r.number);
    s_runs.clear();
    return out;
  }
};

using Pairs = std::vector<std::pair<int, int>>;

TEST_F(InputEvents, HoldingSpaceForThreeFramesThenReleasing) {
  LoadObjects({{{5, 32}, {5, 1}, {5, 0}, {9, 32}, {9, 1}, {9, 0}, {10, 32}, {10, 1}, {10, 0}, {5, 7}}});
  Spawn(0);
  g_IOState.keyDown[7] = 1;  // codes below 8 never raise events of their own
  Frame({32}, {32}, {});
  Event_KeyboardPhase();
  EXPECT_EQ(Taken(), (Pairs{{5, 32}, {9, 32}, {5, 1}, {9, 1}, {10, 0}}));
  Frame({32}, {}, {});
  Event_KeyboardPhase();
  EXPECT_EQ(Taken(), (Pairs{{5, 32}, {5, 1}, {9, 0}, {10, 0}}));
  Frame({}, {}, {32});
  Event_KeyboardPhase();
  EXPECT_EQ(Taken(), (Pairs{{10, 32}, {5, 0}, {9, 0}, {10, 1}}));
}

// The keyboard event spawns another instance of its object; the new one is
// not run by the pass that made it, only by the next.
CInstance* s_spawned = nullptr;
InputEvents* s_test = nullptr;

TEST_F(InputEvents, InstanceMadeDuringAPassWaitsForTheNextPass) {
  LoadObjects({{{5, 65}}});
  Spawn(0);
  s_spawned = nullptr;
  s_test = this;
  RecordEvents([](CInstance* self, CInstance*) {
    s_runs.push_back({0, 5, 65, World_AsInstance(self)->i_id});
    if (s_spawned == nullptr) s_spawned = s_test->SpawnOf(0);
  });
  Frame({65}, {}, {});
  Event_KeyboardDispatch(65);
  ASSERT_NE(s_spawned, nullptr);
  EXPECT_EQ(s_runs.size(), 1u);
  s_runs.clear();
  Event_KeyboardDispatch(65);
  EXPECT_EQ(s_runs.size(), 2u);
}

TEST_F(InputEvents, LeftPressOrderFollowsTheLayerFormat) {
  // Left button (0), left press (4), global press (12), global left press
  // (53), global left button (50), no button (3).
  const Pairs all = {{6, 0}, {6, 4}, {6, 12}, {6, 53}, {6, 50}, {6, 3}};
  struct Case {
    bool layerFormat;
    Pairs want;
  };
  for (const Case& c : {Case{true, {{6, 4}, {6, 12}, {6, 53}, {6, 0}, {6, 50}}},
                        Case{false, {{6, 0}, {6, 50}, {6, 4}, {6, 12}, {6, 53}}}}) {
    SCOPED_TRACE(c.layerFormat);
    TearDown();
    SetUp();
    LoadObjects({all});
    SpawnBox(0, 100, 100);
    g_WorldSettings.layerFormat = c.layerFormat;
    Mouse(105, 105, 0, 1, 0);  // pressed only: held events still run
    Event_MousePhase();
    Pairs got = Taken();
    std::erase_if(got, [](auto p) { return p.second == 10 || p.second == 11; });
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(InputEvents, PointerEventsReachOnlyInstancesUnderTheMouse) {
  LoadObjects({{{6, 3}, {6, 7}, {6, 13}}});
  CInstance* under = SpawnBox(0, 0, 0);
  CInstance* away = SpawnBox(0, 50, 50);
  Mouse(9, 9, 0, 0, 0);  // the box's far corner is inside
  Event_MousePhase();
  EXPECT_EQ(s_runs, (Runs{{0, 6, 3, under->i_id}}));
  s_runs.clear();
  Mouse(55, 55, 0, 0, 1);  // a left release: the pointer event at the mouse, the global one everywhere
  Event_MousePhase();
  // ev_no_button (old format: held-button events first), then the release
  // events: the pointer one at the mouse, the global one everywhere.
  EXPECT_EQ(s_runs, (Runs{{0, 6, 3, away->i_id}, {0, 6, 7, away->i_id}, {0, 6, 13, under->i_id},
                          {0, 6, 13, away->i_id}}));
}

TEST_F(InputEvents, EnterAndLeaveOncePerCrossing) {
  // The instance's object is on both the enter and the leave list: it is
  // tested once per phase all the same.
  LoadObjects({{{6, 10}}, {{6, 10}, {6, 11}}});
  CInstance* a = SpawnBox(1, 0, 0);
  struct Step {
    int x, y;
    Pairs want;
  };
  const Step steps[] = {
      {5, 5, {{6, 10}}},  // a new instance under the resting mouse: enter
      {6, 6, {}},         // still over it
      {40, 40, {{6, 11}}},
      {41, 41, {}},
      {0, 0, {{6, 10}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.x);
    Mouse(s.x, s.y, 0, 0, 0);
    Event_MousePhase();
    EXPECT_EQ(Taken(), s.want);
  }
  EXPECT_EQ(a->i_mouseOver & 3, MOUSE_OVER);
}

TEST_F(InputEvents, WheelAndRoomPositionThroughTheViews) {
  LoadObjects({{{6, 60}, {6, 61}, {6, 0}}});
  SpawnBox(0, 200, 200);
  g_InputEventServices.mouseRoomPosition = [](int device, int32_t* x, int32_t* y) {
    *x = device == 0 ? 205 : -1;
    *y = 205;
  };
  Mouse(0, 0, 1, 0, 0);
  g_IOState.wheelDown[0] = 1;
  Event_MousePhase();
  EXPECT_EQ(Taken(), (Pairs{{6, 0}, {6, 61}}));
  int32_t x = 0, y = 0;
  Event_MouseRoomPosition(&x, &y);
  EXPECT_EQ(x, 205);
  EXPECT_EQ(y, 205);
}

}  // namespace
