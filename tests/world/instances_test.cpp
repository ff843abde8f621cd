// Instances: defaults from the object, the setters' wrap and coupling, the
// room list order, the iterator over a target, and the saved record.
#include <cmath>
#include <cstring>
#include <memory>
#include <limits>
#include <utility>
#include <vector>

#include "gamepack/objects.h"
#include "vm/rvalue.h"
#include "vm/value_serialise.h"
#include "world/instance.h"
#include "world/object.h"
#include "world/room.h"
#include "memory_stream.h"
#include "../support/deep_array.h"
#include "world_fixture.h"

namespace {

class InstancesTest : public WorldFixture {
 protected:
  void LoadTwoObjects() {
    gamepack::GameBuilder g;
    gamepack::ObjectAsset base = NamedObject("base");
    base.solid = true;
    base.visible = false;
    base.persistent = true;
    base.depth = -7;
    base.mask = 3;
    g.Extension<gamepack::Objects>().AddObject(base);
    g.Extension<gamepack::Objects>().AddObject(NamedObject("kid", "base"));
    ASSERT_TRUE(Load(g));
  }
};

TEST_F(InstancesTest, TakesItsDefaultsFromTheObject) {
  LoadTwoObjects();
  Instance_SetIdBase(100500);
  auto* i = new CInstance(10, 20, Instance_NextId(), 0, true);
  EXPECT_EQ(i->i_id, 100501);
  EXPECT_EQ(Instance_NextId(), 100502);
  EXPECT_EQ(i->i_solid, 1);
  EXPECT_EQ(i->i_visible, 0);
  EXPECT_EQ(i->i_persistent, 1);
  EXPECT_EQ(i->i_depth, -7);
  EXPECT_EQ(i->i_maskindex, 3);
  EXPECT_EQ(i->i_xstart, 10);
  EXPECT_EQ(i->i_yprevious, 20);
  EXPECT_EQ(i->i_gravitydir, 270);
  EXPECT_EQ(i->i_imageblend, 0xFFFFFFu);
  EXPECT_EQ(i->i_timelineindex, -1);
  EXPECT_EQ(i->i_pathindex, -1);
  EXPECT_EQ(i->i_layerId, -1);
  EXPECT_EQ(i->i_mouseOver, MOUSE_NOT_OVER);
  EXPECT_EQ(i->GetAlarm(11), -1);
  EXPECT_EQ(i->m_objectKind, 1);
  EXPECT_EQ(ObjectSlotTable_Get(i->m_tableIndex), i);
  const int32_t slot = i->m_tableIndex;
  delete i;
  EXPECT_EQ(ObjectSlotTable_Get(slot), nullptr);
  // Object -1 is stored as 0 and has no object.
  CInstance none(0, 0, 7, -1, true);
  EXPECT_EQ(none.i_objindex, 0);
  EXPECT_EQ(none.i_object, nullptr);
  EXPECT_EQ(ObjectIndex_Find(0)->m_ownInstances.count, 0);
}

TEST_F(InstancesTest, DirectionWrapsAndCouplesWithSpeed) {
  CInstance i(0, 0, 1, -1, false);
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in, stored;
  };
  const Case cases[] = {{-30, 330}, {720, 0}, {360, 0}, {-1000.5f, 79.5f}, {3601, 1},
                        {inf, 0},   {-inf, 0}, {std::nanf(""), 0}, {1e30f, std::fmod(1e30f, 360.0f)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    i.SetDirection(c.in);
    EXPECT_FLOAT_EQ(i.i_direction, c.stored);
  }
  i.SetDirection(90);
  i.SetSpeed(2);
  EXPECT_EQ(i.i_hspeed, 0);  // cos 90 lands within 0.0001 of 0
  EXPECT_EQ(i.i_vspeed, -2);
  i.SetHSpeed(3);
  i.SetVSpeed(4);
  EXPECT_EQ(i.i_speed, 5);
  EXPECT_FLOAT_EQ(i.i_direction, 360.0f - float(std::atan2(4.0, 3.0) * 180 / M_PI));
  i.SetHSpeed(0);
  i.SetVSpeed(0);
  EXPECT_EQ(i.i_direction, 0);
  EXPECT_EQ(i.i_speed, 0);
}

TEST_F(InstancesTest, SettersClampAndIgnore) {
  CInstance i(0, 0, 1, -1, false);
  i.i_bboxDirty = 0;
  i.SetPosition(0, 0);
  EXPECT_EQ(i.i_bboxDirty, 0);  // unchanged: nothing marked
  i.SetPosition(1, 0);
  EXPECT_EQ(i.i_bboxDirty, 1);
  i.SetAlarm(12, 5);
  i.SetAlarm(-1, 5);
  i.SetAlarm(11, 5);
  EXPECT_EQ(i.GetAlarm(11), 5);
  EXPECT_EQ(i.GetAlarm(12), -1);
  i.SetPathPosition(1.5f);
  EXPECT_EQ(i.i_pathposition, 1);
  i.SetPathPositionPrevious(-2);
  EXPECT_EQ(i.i_pathpositionprevious, 0);
  // A sprite that does not exist has no frames: image_index goes back to 0.
  i.i_imageindex = 3.7f;
  i.SetSpriteIndex(99);
  EXPECT_EQ(i.i_imageindex, 0);
  EXPECT_EQ(i.GetImageNumber(), 0);
  EXPECT_EQ(World_RoundInt(2.5), 2);
  EXPECT_EQ(World_RoundInt(3.5), 4);
  EXPECT_EQ(World_RoundInt(-0.5), 0);
  EXPECT_EQ(World_RoundInt(1e12), 0);
  EXPECT_EQ(World_RoundInt(std::nan("")), 0);
}

TEST_F(InstancesTest, ListOrderByDepthPutsEqualDepthsAfter) {
  CInstanceList list;
  std::vector<std::unique_ptr<CInstance>> made;
  for (float depth : {5.0f, -1.0f, 5.0f, 3.0f, -2.0f}) {
    made.push_back(std::make_unique<CInstance>(0, 0, int32_t(made.size()), -1, false));
    made.back()->i_depth = depth;
    list.AddByDepth(made.back().get());
  }
  std::vector<int32_t> ids;
  for (CInstance* i = list.First(); i != nullptr; i = i->i_next) ids.push_back(i->i_id);
  EXPECT_EQ(ids, (std::vector<int32_t>{4, 1, 3, 0, 2}));
  list.Remove(made[3].get());
  list.Remove(made[3].get());  // not in the list any more: nothing happens
  EXPECT_EQ(list.Count(), 4);
  for (auto& i : made) list.Remove(i.get());
  EXPECT_EQ(list.First(), nullptr);
}

TEST_F(InstancesTest, IteratorVisitsDescendantsAndQueues) {
  LoadTwoObjects();
  CInstance* a = Spawn(0);
  CInstance* b = Spawn(1);
  auto visit = [](int32_t target, CInstance* self) {
    std::vector<int32_t> ids;
    CInstanceIterator it;
    it.Init(target, self, nullptr, false);
    for (CInstance* i = it.Current(); i != nullptr; i = it.Next()) ids.push_back(i->i_id);
    return ids;
  };
  EXPECT_EQ(visit(0, nullptr), (std::vector<int32_t>{a->i_id, b->i_id}));
  EXPECT_EQ(visit(1, nullptr), (std::vector<int32_t>{b->i_id}));
  EXPECT_EQ(visit(-1, a), (std::vector<int32_t>{a->i_id}));
  EXPECT_EQ(visit(-3, nullptr).size(), 2u);
  EXPECT_EQ(visit(b->i_id, nullptr), (std::vector<int32_t>{b->i_id}));
  EXPECT_TRUE(visit(5, nullptr).empty());
  EXPECT_TRUE(visit(-4, a).empty());
  // instance_change: the instance is found through the change queue until the flush.
  b->SetObjectIndex(0);
  EXPECT_EQ(visit(0, nullptr), (std::vector<int32_t>{a->i_id, b->i_id, b->i_id}));
  Instance_FlushObjectChanges();
  EXPECT_EQ(visit(1, nullptr), std::vector<int32_t>{});
  EXPECT_EQ(ObjectIndex_Find(0)->m_ownInstances.count, 2);
}

TEST_F(InstancesTest, SavedRecordRoundTripsAndRefusesBadCounts) {
  LoadTwoObjects();
  g_InstanceVariableCount = 2;
  CInstance a(3, 4, 100010, 1, true);
  a.SetAlarm(2, 9);
  a.i_imageblend = 0x123456;
  a.i_layerId = 7;
  RValue_SetReal(ObjectBase_GetSlot(&a, 1), 42.0);
  MemoryStream s;
  ASSERT_TRUE(a.SaveState(&s));
  const size_t countAt = 4u * 64;  // the fixed fields, then the variable count
  ASSERT_GT(s.bytes.size(), countAt + 4);
  int32_t stored = 0;
  std::memcpy(&stored, s.bytes.data() + countAt, 4);
  EXPECT_EQ(stored, 2);
  CInstance b(0, 0, 1, -1, false);
  ASSERT_TRUE(b.LoadState(&s, true));
  EXPECT_EQ(b.i_id, 100010);
  EXPECT_EQ(b.i_object, ObjectIndex_Find(1));
  EXPECT_EQ(b.i_x, 3);
  EXPECT_EQ(b.GetAlarm(2), 9);
  EXPECT_EQ(b.i_imageblend, 0x123456u);
  EXPECT_EQ(b.i_layerId, 7);
  EXPECT_EQ(ObjectBase_GetSlot(&b, 1)->val, 42.0);
  EXPECT_EQ(ObjectIndex_Find(1)->m_ownInstances.count, 2);

  // A count the bytes left cannot hold is refused; a short record too.
  for (uint32_t bad : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(bad);
    MemoryStream t;
    t.bytes = s.bytes;
    std::memcpy(t.bytes.data() + countAt, &bad, 4);
    CInstance c(0, 0, 1, -1, false);
    EXPECT_FALSE(c.LoadState(&t, false));
  }
  MemoryStream shortRecord;
  shortRecord.bytes.assign(s.bytes.begin(), s.bytes.begin() + 100);
  CInstance d(0, 0, 1, -1, false);
  EXPECT_FALSE(d.LoadState(&shortRecord, false));
  // A different count warns and still restores the fields.
  g_InstanceVariableCount = 3;
  CInstance e(0, 0, 1, -1, false);
  s.position = 0;
  output.lines.clear();
  EXPECT_TRUE(e.LoadState(&s, false));
  EXPECT_EQ(e.i_id, 100010);
  EXPECT_NE(output.lines.find("WARNING! game_load variable mismatch - unpredictable results!"), std::string::npos);
  // A variable holding arrays nested deeper than the load reads: the save
  // says it failed, and the record it wrote still loads.
  CInstance deep(3, 4, 100011, 1, true);
  RValue* slot = ObjectBase_GetSlot(&deep, 2);
  RValue_Free(slot);
  *slot = DeepArrayChain(VALUE_SERIALISE_MAX_DEPTH + 1);
  MemoryStream cut;
  EXPECT_FALSE(deep.SaveState(&cut));
  CInstance back(0, 0, 1, -1, false);
  EXPECT_TRUE(back.LoadState(&cut, false));
  EXPECT_EQ(back.i_id, 100011);
  g_InstanceVariableCount = 0;
}

// Alarms and the path's end action live in a record an instance makes on
// its first write of a value other than the default. Over a table of write
// sequences, the instance reads what a plain array of twelve alarms (all -1)
// and an end action (0) would hold, and so do a copy made over an instance
// with other alarms set, and a saved record loaded over one.
TEST_F(InstancesTest, AlarmsAndEndActionReadAsPlainFieldsThroughCopiesAndSavedRecords) {
  LoadTwoObjects();
  struct Write {
    int32_t alarm;  // -2: the end action instead
    int32_t value;
  };
  const struct {
    const char* name;
    std::vector<Write> writes;
  } kCases[] = {
      {"nothing set", {}},
      {"the default only", {{4, -1}, {-2, 0}}},
      {"one alarm", {{2, 9}}},
      {"set then cleared", {{2, 9}, {2, -1}}},
      {"zero and negative", {{0, 0}, {11, -5}}},
      {"outside 0..11", {{12, 5}, {-1, 5}, {INSTANCE_ALARM_COUNT + 100, 1}}},
      {"every alarm", {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}, {10, 11}, {11, 12}}},
      {"end action only", {{-2, 3}}},
      {"end action set back", {{-2, 2}, {-2, 0}, {5, 1}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> alarms(INSTANCE_ALARM_COUNT, -1);
    int32_t endAction = 0;
    CInstance source(1, 2, 100020, 0, false);
    for (const Write& w : c.writes) {
      if (w.alarm == -2) {
        source.SetPathEndAction(w.value);
        endAction = w.value;
        continue;
      }
      source.SetAlarm(w.alarm, w.value);
      if (w.alarm >= 0 && w.alarm < INSTANCE_ALARM_COUNT) alarms[size_t(w.alarm)] = w.value;
    }
    auto reads = [&](const CInstance& i, const char* what) {
      SCOPED_TRACE(what);
      for (int32_t a = 0; a < INSTANCE_ALARM_COUNT; ++a) EXPECT_EQ(i.GetAlarm(a), alarms[size_t(a)]) << "alarm " << a;
      EXPECT_EQ(i.GetAlarm(INSTANCE_ALARM_COUNT), -1);
      EXPECT_EQ(i.GetAlarm(-1), -1);
      EXPECT_EQ(i.GetPathEndAction(), endAction);
    };
    reads(source, "the instance");
    // Targets that already hold other values, which the source must replace.
    auto withOthers = [](CInstance& i) {
      for (int32_t a = 0; a < INSTANCE_ALARM_COUNT; ++a) i.SetAlarm(a, 100 + a);
      i.SetPathEndAction(1);
    };
    CInstance copy(0, 0, 100021, 0, false);
    withOthers(copy);
    copy.CopyFrom(&source, false);
    reads(copy, "a copy");
    MemoryStream saved;
    ASSERT_TRUE(source.SaveState(&saved));
    CInstance loaded(0, 0, 100022, 0, false);
    withOthers(loaded);
    ASSERT_TRUE(loaded.LoadState(&saved, false));
    reads(loaded, "a loaded record");
  }
}

// An instance's variables, set in turn, are listed (ids, order and values)
// as those of a plain record given the same ids in turn, whose first id
// makes a map of 8 entries: whatever map an instance starts with, every
// listing (debugger, saved game, variable names) stays that of a map of 8.
// A copy made over a fresh instance lists what its source lists.
// Each case's instances are deleted before the next case makes its own.
TEST_F(InstancesTest, VariablesAreListedAsAPlainRecordListsThem) {
  LoadTwoObjects();
  g_InstanceVariableCount = 40;
  using Listing = std::vector<std::pair<int32_t, double>>;
  auto listing = [](const QBObjectBase* o) {
    Listing entries;
    int position = 0;
    int32_t key = 0;
    RValue* node = nullptr;
    while (o->m_properties != nullptr && HashMap_NextEntry(o->m_properties, &position, &key, &node)) {
      entries.emplace_back(key, RValue_Kind(node) == VALUE_REAL ? node->val : -1.0);
    }
    return entries;
  };
  const struct {
    const char* name;
    std::vector<int32_t> ids;
  } kCases[] = {
      {"one", {5}},
      {"id 0", {0}},
      {"one set twice", {5, 5}},
      {"two in home order", {0, 1}},
      {"two against home order", {6, 1}},
      {"two with one home in 8", {2, 10}},
      {"three, the first again last", {9, 3, 9}},
      {"past the first growth", {30, 1, 17, 4, 25, 12, 8, 39, 2, 21, 14, 33}},
      {"no variable, in a record an instance had before", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto* instance = new CInstance(0, 0, 100020, 0, true);
    QBObjectBase* plain = ObjectBase_Alloc(0, VALUE_UNSET, false);
    double value = 1;
    for (int32_t id : c.ids) {
      RValue_SetReal(ObjectBase_GetSlot(instance, id), value);
      RValue_SetReal(ObjectBase_GetSlot(plain, id), value);
      value += 1;
    }
    const Listing expected = listing(plain);
    EXPECT_EQ(listing(instance), expected);
    for (int32_t id : c.ids) EXPECT_EQ(ObjectBase_GetSlot(instance, id)->val, ObjectBase_GetSlot(plain, id)->val);
    auto* copy = new CInstance(0, 0, 100021, 0, true);
    copy->CopyFrom(instance, false);
    EXPECT_EQ(listing(copy), expected);
    delete copy;
    delete instance;
    ObjectBase_Free(plain);
  }
  g_InstanceVariableCount = 0;
}

}  // namespace

namespace {

// The removal pass skips its walk when nothing can be marked; an instance
// that reaches the active list marked without a destroy count must still be
// removed by the next pass. Each case starts with the count at 0.
TEST_F(InstancesTest, MarkedInstancesThatWereNotCountedAreStillRemoved) {
  enum class Way { CopyOfMarked, ReadBackMarked, Reactivated, Destroyed };
  const struct {
    const char* name;
    Way way;
  } kCases[] = {{"a copy of a marked instance", Way::CopyOfMarked},
                {"a saved record read back marked", Way::ReadBackMarked},
                {"a marked instance moved back from the deactivated list", Way::Reactivated},
                {"a counted destroy", Way::Destroyed}};
  int32_t id = 100100;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto room = std::make_unique<CRoom>();
    g_PendingDestroyCount = 1;
    room->RemoveDeletedInstances();  // starts from a clean pass
    auto* keep = new CInstance(0, 0, id++, -1, false);
    Instance_AddToIdHash(keep->i_id, keep);
    room->active.AddByDepth(keep);
    auto* gone = new CInstance(0, 0, id++, -1, false);
    CInstance source(0, 0, gone->i_id, -1, false);
    source.i_marked = 1;
    if (c.way == Way::CopyOfMarked) {
      gone->CopyFrom(&source, false);
    } else if (c.way == Way::ReadBackMarked) {
      MemoryStream s;
      ASSERT_TRUE(source.SaveState(&s));
      ASSERT_TRUE(gone->LoadState(&s, false));
    }
    const int32_t goneId = gone->i_id;
    Instance_AddToIdHash(goneId, gone);
    if (c.way == Way::Reactivated) {
      // Destroyed while deactivated: the pass over the active list resets
      // the count and leaves it, still marked, in the deactivated list.
      gone->i_deactivated = 1;
      room->deactivated.AddLast(gone);
      gone->i_marked = 1;
      ++g_PendingDestroyCount;
      room->RemoveDeletedInstances();
      ASSERT_EQ(room->deactivated.First(), gone);
      gone->i_deactivated = 0;
      room->ApplyActivationChanges();
    } else {
      room->active.AddByDepth(gone);
      if (c.way == Way::Destroyed) {
        gone->i_marked = 1;
        ++g_PendingDestroyCount;
      }
    }
    ASSERT_EQ(room->active.Count(), 2);
    ASSERT_EQ(gone->i_marked, 1);
    room->RemoveDeletedInstances();
    EXPECT_EQ(room->active.Count(), 1);
    EXPECT_EQ(room->active.First(), keep);
    EXPECT_EQ(Instance_Find(goneId), nullptr) << "deleted, not only unlinked";
    EXPECT_EQ(g_PendingDestroyCount, 0);
    room->active = CInstanceList{};  // the fixture deletes the rest through the id hash
    room->deactivated = CInstanceList{};
  }
}

}  // namespace
