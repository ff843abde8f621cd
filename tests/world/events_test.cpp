// Event lookup up the parent chain and the collision parent rule, the
// nesting limit, the phase filters, the per-event lists and collision
// pairs, and the texts that name events.
#include "gamepack/objects.h"
#include "vm/error.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/object.h"
#include "world/object_lists.h"
#include "world/world_state.h"
#include "world_fixture.h"

namespace {

class EventsTest : public WorldFixture {
 protected:
  // Adds an object whose events each get a code entry of their own.
  void AddObject(gamepack::GameBuilder& g, const std::string& name, const char* parent,
                 std::vector<gamepack::ObjectEvent> events) {
    gamepack::ObjectAsset a = NamedObject(name, parent);
    for (auto& e : events) {
      e.codeName = name + "_" + std::to_string(e.type) + "_" + std::to_string(e.number) +
                   (e.collideWith ? *e.collideWith : "");
      AddNopCode(g, e.codeName);
      a.events.push_back(e);
    }
    g.Extension<gamepack::Objects>().AddObject(a);
  }
  static gamepack::ObjectEvent Ev(uint32_t type, uint32_t number) { return {type, number, "", {}}; }
  static gamepack::ObjectEvent Collide(const char* with) { return {gamepack::kEventCollision, 0, "", with}; }
};

TEST_F(EventsTest, ParentStepRunsWithTheParentAsEventObject) {
  gamepack::GameBuilder g;
  AddObject(g, "parent", nullptr, {Ev(3, 0), Ev(7, 10)});
  AddObject(g, "child", "parent", {Ev(7, 10)});
  ASSERT_TRUE(Load(g));
  RecordEvents();
  CInstance* c = Spawn(1);
  g_EventContext = EventContext{8, 0, 5, 0, nullptr, 0};
  EXPECT_TRUE(Instance_PerformEvent(c, c, 3, 0));
  EXPECT_TRUE(Instance_PerformEvent(c, c, 7, 10));
  EXPECT_FALSE(Instance_PerformEvent(c, c, 3, 1));
  EXPECT_EQ(s_runs, (std::vector<EventRun>{{0, 3, 0, c->i_id}, {1, 7, 10, c->i_id}}));
  // The enclosing event is back afterwards.
  EXPECT_EQ(g_EventContext.objectIndex, 5);
  EXPECT_EQ(g_EventContext.eventType, 8);
}

TEST_F(EventsTest, CollisionParentRule) {
  // A collides with P and with B; B is a child of P; Q is another child of
  // P; C is a child of A without collision events of its own.
  gamepack::GameBuilder g;
  AddObject(g, "P", nullptr, {});
  AddObject(g, "B", "P", {});
  AddObject(g, "Q", "P", {});
  AddObject(g, "A", nullptr, {Collide("P"), Collide("B")});
  AddObject(g, "C", "A", {});
  AddObject(g, "lone", nullptr, {});
  ASSERT_TRUE(Load(g));
  struct Case {
    int object, with, definer, number;
  };
  const Case cases[] = {
      {3, 2, 3, 0},   // A meets Q: A's collision with P
      {3, 1, 3, 1},   // A meets B: the exact object wins
      {4, 2, 3, 0},   // C inherits A's collision with P
      {4, 1, 3, 1},   // C meets B: A's event with B, found through C's parent first
      {3, 5, -1, -1}, // nothing for an unrelated object
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("object " + std::to_string(c.object) + " with " + std::to_string(c.with));
    CObject* definer = nullptr;
    CEvent* e = ObjectIndex_Find(c.object)->FindEvent(4, c.with, &definer);
    if (c.definer < 0) {
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(definer->m_index, c.definer);
    EXPECT_EQ(e, definer->GetEvent(4, c.number));
  }
}

int s_depth = 0;
int s_deepest = 0;
int s_limit = 0;
void nest(CInstance* self, CInstance* other) {
  ++s_depth;
  if (s_depth > s_deepest) s_deepest = s_depth;
  if (s_depth < s_limit) Instance_PerformEvent(self, other, 7, 10);
  --s_depth;
}

TEST_F(EventsTest, ThirtyTwoNestedRunsSucceedAndTheThirtyThirdFails) {
  gamepack::GameBuilder g;
  AddObject(g, "obj", nullptr, {Ev(7, 10)});
  ASSERT_TRUE(Load(g));
  RecordEvents(nest);
  CInstance* i = Spawn(0);
  for (int limit : {32, 33}) {
    SCOPED_TRACE(limit);
    output.lines.clear();
    Error_ClearFatalShown();
    s_depth = s_deepest = 0;
    s_limit = limit;
    Instance_PerformEvent(i, i, 7, 10);
    EXPECT_EQ(s_deepest, 32);
    EXPECT_EQ(g_EventNesting, 0);
    const bool reported = output.lines.find("PerformEvent recursion depth failure - check for infinite loops, "
                                            "check objects for parenting") != std::string::npos;
    EXPECT_EQ(reported, limit == 33) << output.lines;
    if (limit == 33) {
      EXPECT_NE(output.lines.find("Other Event: User Defined 0"), std::string::npos) << output.lines;
    }
  }
  EXPECT_EQ(roomRequests, std::vector<int>{-400});
}

int32_t s_request = -1;

TEST_F(EventsTest, FiltersWhileARoomChangeIsPendingAndAfterAnError) {
  gamepack::GameBuilder g;
  AddObject(g, "obj", nullptr, {Ev(0, 0), Ev(1, 0), Ev(2, 3), Ev(3, 0), Ev(7, 4), Ev(8, 0), Ev(12, 0), Ev(14, 0)});
  ASSERT_TRUE(Load(g));
  RecordEvents();
  CInstance* i = Spawn(0);
  g_WorldServices.newRoomRequest = [] { return s_request; };
  s_request = 3;
  for (int type : {0, 1, 2, 3, 7, 8, 12, 14}) {
    SCOPED_TRACE(type);
    s_runs.clear();
    const int number = type == 2 ? 3 : (type == 7 ? 4 : 0);
    Instance_PerformEvent(i, i, type, number);
    const bool runs = type != 3 && type != 8;
    EXPECT_EQ(s_runs.size(), runs ? 1u : 0u);
  }
  // Event_PerformAll runs nothing while a change is pending.
  s_runs.clear();
  Event_PerformAll(7, 4);
  EXPECT_TRUE(s_runs.empty());
  s_request = -1;
  Event_PerformAll(7, 4);
  EXPECT_EQ(s_runs.size(), 1u);
  // A clean-up event after a run-time error does not run.
  s_runs.clear();
  g_ErrorState.runtimeError = true;
  EXPECT_FALSE(Instance_PerformEvent(i, i, 12, 0));
  g_ErrorState.runtimeError = false;
  EXPECT_TRUE(Instance_PerformEvent(i, i, 12, 0));
  EXPECT_EQ(s_runs.size(), 1u);
}

TEST_F(EventsTest, InvalidEventArgumentIsFatal) {
  gamepack::GameBuilder g;
  AddObject(g, "obj", nullptr, {});
  ASSERT_TRUE(Load(g));
  EXPECT_EQ(ObjectIndex_Find(0)->GetEvent(3, -1), nullptr);
  EXPECT_NE(output.lines.find("Invalid event argument"), std::string::npos);
  EXPECT_EQ(ObjectIndex_Find(0)->GetEvent(15, 0), nullptr);
}

TEST_F(EventsTest, PerEventListsIncludeInheritedEventsInIndexOrder) {
  gamepack::GameBuilder g;
  AddObject(g, "child", "parent", {});
  AddObject(g, "parent", nullptr, {Ev(3, 0), Ev(8, 1), Ev(2, 12)});
  AddObject(g, "none", nullptr, {});
  AddObject(g, "other", nullptr, {Ev(3, 0)});
  ASSERT_TRUE(Load(g));
  ObjectLists_Build();
  const ObjectList& step = ObjectLists_Get(3, 0);
  EXPECT_EQ(std::vector<int32_t>(step.objects, step.objects + step.count), (std::vector<int32_t>{0, 1, 3}));
  EXPECT_EQ(ObjectLists_Get(2, 12).count, 2);
  EXPECT_EQ(ObjectLists_Get(8, 1).count, 0);  // drawing walks the room, not a list
  EXPECT_EQ(ObjectLists_Get(4, 1).count, 0);
  ObjectLists_Build();  // a rebuild starts the counts again
  EXPECT_EQ(ObjectLists_Get(3, 0).count, 3);
}

TEST_F(EventsTest, CollisionPairsAreUnorderedAndTheTreeRule) {
  gamepack::GameBuilder g;
  AddObject(g, "A", nullptr, {Collide("B")});
  AddObject(g, "B", nullptr, {Collide("A")});
  AddObject(g, "S", nullptr, {Collide("S")});
  AddObject(g, "idle", nullptr, {});
  ASSERT_TRUE(Load(g));
  g_WorldSettings.featureMask = 0;
  g_WorldSettings.collisionTree = false;
  ObjectLists_Build();
  ASSERT_EQ(CollisionPairs_Count(), 2);
  EXPECT_EQ(CollisionPairs_Get()[0].first, 0);
  EXPECT_EQ(CollisionPairs_Get()[0].second, 1);
  EXPECT_EQ(CollisionPairs_Get()[1].first, 2);
  EXPECT_EQ(CollisionPairs_Get()[1].second, 2);
  EXPECT_EQ(ObjectIndex_Find(3)->m_flags & OBJECT_COLLISION_EVENTS, 0);
  // Tree on, feature bit clear: no pairs, only the flags.
  ASSERT_TRUE(Reload());
  g_WorldSettings.collisionTree = true;
  ObjectLists_Build();
  EXPECT_EQ(CollisionPairs_Count(), 0);
  for (int o = 0; o < 3; ++o) EXPECT_NE(ObjectIndex_Find(o)->m_flags & OBJECT_COLLISION_EVENTS, 0) << o;
  g_WorldSettings.featureMask = uint64_t(1) << 57;
  ObjectLists_Build();
  EXPECT_EQ(CollisionPairs_Count(), 2);
}

TEST_F(EventsTest, DescriptionsAndNames) {
  gamepack::GameBuilder g;
  AddObject(g, "obj_wall", nullptr, {});
  ASSERT_TRUE(Load(g));
  struct Case {
    int type, number;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "Create Event"},
      {2, 4, "Alarm Event for alarm 4"},
      {3, 1, " Step Event1"},
      {4, 0, " Step Eventobj_wall"},
      {5, 65, "Keyboard Event for A-key Key"},
      {5, 37, "Keyboard Event for <Left> Key"},
      {9, 113, "Key Press Event for F2 Key"},
      {10, 100, "Key Release Event for Keypad-4 Key"},
      {6, 23, "Mouse Event for Joystick 1 Button 3"},
      {6, 33, "Mouse Event for Joystick 2 Up"},
      {6, 61, "Mouse Event for Mouse Wheel Down"},
      {7, 13, "Other Event: User Defined 3"},
      {7, 45, "Other Event: Outside View 5"},
      {7, 62, "Async Event: HTTP"},
      {7, 64, "Async Event: <unknown>"},
      {14, 0, "PreCreate Event"},
      {12, 0, "<Unknown Event>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(Event_GetDescription(c.type, c.number), c.text);
  }
  EXPECT_STREQ(Event_GetKeyName(200), "<unknown>");
}

}  // namespace
