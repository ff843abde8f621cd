// The OBJT reader against a hand-written fixture and against gamepack's
// writer, its checks on hostile chunks, parent cycles, the object table and
// the instance lists.
#include <cmath>

#include "gamepack/objects.h"
#include "vm/code.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/object.h"
#include "world_fixture.h"

namespace {

using gamepack::ByteWriter;

// Where the fields of the hand-written fixture lie in its payload.
struct FixtureLayout {
  // Byte positions within the payload, not file offsets, of words that the refusal test
  // overwrites. slotA is the object's entry in the offset table, while nameA is the word in its
  // record that points to the name.
  size_t count, slotA, pointCount, eventTypes, stepListCount, entryNumber, actionSlot, nameA;
};

// A version 9 OBJT payload for file offset 16: slots {A, 0, B}. A has every
// physics field, two points and one step event; B's sprite word is all ones
// and its parent is A; B's event table has no rows.
gamepack::Bytes MakeFixture(FixtureLayout* layout, uint32_t spriteWordA = 0x80000005u) {
  ByteWriter w;
  // Pointers in the chunk are offsets from the start of the file, and the payload begins at 16.
  // The count and three slots take 16 bytes, so the first name lies at file offset 32.
  auto at = [&] { return uint32_t(16 + w.Size()); };
  layout->count = w.Size();
  w.U32(3);
  layout->slotA = w.Size();
  w.U32(0);
  // The middle slot stays 0 and is never patched, which makes object 1 a gap that still counts
  // towards the three.
  w.U32(0);
  const size_t slotB = w.Size();
  w.U32(0);
  const uint32_t nameA = at();
  w.Text("obj_a");
  w.U8(0);
  const uint32_t nameB = at();
  w.Text("obj_b");
  w.U8(0);
  w.AlignTo(4);

  // A slot can be filled in only once the record's position is known, so it is written as 0 first
  // and patched here.
  w.PatchU32(layout->slotA, at());
  layout->nameA = w.Size();
  w.U32(nameA);
  w.U32(spriteWordA);
  w.U32(1);              // visible
  w.U32(0);              // solid
  w.I32(-10);            // depth
  w.U32(7);              // persistent (any non-zero)
  w.I32(-1);             // parent
  w.U32(7);              // mask
  w.U32(1);              // uses physics
  w.U32(0);              // sensor
  w.U32(2);              // shape
  w.F32(0.5f);           // density
  w.F32(0.25f);          // restitution
  w.U32(3);              // group
  w.F32(0.125f);         // linear damping
  w.F32(0.375f);         // angular damping
  // The point count comes before friction, awake and kinematic, but the points themselves follow
  // those three words. A reader has to keep the count until then.
  layout->pointCount = w.Size();
  w.U32(2);
  w.F32(0.75f);          // friction
  w.U32(0);              // awake
  w.U32(1);              // kinematic
  w.F32(1);
  w.F32(2);
  w.F32(3);
  w.F32(4);
  layout->eventTypes = w.Size();
  w.U32(15);
  const size_t rows = w.Size();
  for (int t = 0; t < 15; ++t) w.U32(0);
  // One list with a count of 0 serves every event type at first. Row 3 is then pointed at a list
  // of its own, so the order of the two patches matters.
  const uint32_t empty = at();
  w.U32(0);
  for (int t = 0; t < 15; ++t) w.PatchU32(rows + 4 * t, empty);
  w.PatchU32(rows + 4 * 3, at());
  layout->stepListCount = w.Size();
  w.U32(1);
  const size_t entrySlot = w.Size();
  w.U32(0);
  w.PatchU32(entrySlot, at());
  layout->entryNumber = w.Size();
  w.U32(2);              // end step
  w.U32(1);              // one action
  layout->actionSlot = w.Size();
  // The pointer's own word lies at at(), so the action record it names starts four bytes further
  // on, directly after it.
  w.U32(at() + 4);
  for (int i = 0; i < 14; ++i) w.U32(i == 8 ? 4 : 0);

  w.PatchU32(slotB, at());
  w.U32(nameB);
  w.U32(0xFFFFFFFFu);
  w.U32(0);
  w.U32(1);
  w.U32(5);
  w.U32(0);
  w.U32(0);              // parent: object 0
  w.I32(-1);
  for (int i = 0; i < 9; ++i) w.U32(0);  // physics words up to the point count (0)
  // These three words are friction, awake and kinematic. With a point count of 0 no coordinates
  // follow, so the event type count comes next.
  w.U32(0);
  w.U32(0);
  w.U32(0);
  w.U32(0);              // no event types
  return w.Data();
}

class ObjectsTest : public WorldFixture {};

TEST_F(ObjectsTest, ReadsTheHandWrittenFixture) {
  FixtureLayout l;
  ASSERT_TRUE(LoadRawObjects(MakeFixture(&l), 9)) << output.lines;
  EXPECT_EQ(Object_Count(), 3);
  // Slot 1 held offset 0, so the object is absent although the table counts three entries.
  EXPECT_FALSE(Object_Exists(1));
  CObject* a = ObjectIndex_Find(0);
  CObject* b = ObjectIndex_Find(2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(Object_GetName(0), "obj_a");
  EXPECT_STREQ(Object_GetName(1), "<undefined>");
  // The sprite word 0x80000005 splits in two: the top bit sets the marker and the rest is the
  // index 5.
  EXPECT_EQ(a->m_spriteIndex, 5);
  EXPECT_TRUE(g_ObjectSpriteMarker);
  // Any non-zero persistent word sets the flag, here 7. The collisions flag has no word in the
  // payload, yet both objects carry it after loading.
  EXPECT_EQ(a->m_flags, OBJECT_VISIBLE | OBJECT_PERSISTENT | OBJECT_COLLISIONS_ON);
  EXPECT_EQ(a->m_depth, -10);
  EXPECT_EQ(a->m_maskIndex, 7);
  EXPECT_EQ(a->m_usesPhysics, 1);
  EXPECT_EQ(a->m_shape, 2);
  EXPECT_EQ(a->m_group, 3);
  EXPECT_FLOAT_EQ(a->m_density, 0.5f);
  EXPECT_FLOAT_EQ(a->m_restitution, 0.25f);
  EXPECT_FLOAT_EQ(a->m_linearDamping, 0.125f);
  EXPECT_FLOAT_EQ(a->m_angularDamping, 0.375f);
  EXPECT_FLOAT_EQ(a->m_friction, 0.75f);
  EXPECT_EQ(a->m_awake, 0);
  EXPECT_EQ(a->m_kinematic, 1);
  ASSERT_EQ(a->m_pointCount, 2);
  EXPECT_FLOAT_EQ(a->m_points[1].x, 3);
  EXPECT_FLOAT_EQ(a->m_points[1].y, 4);
  // Without a CODE chunk the event is made but has no code: absent.
  EXPECT_EQ(a->m_events[3].count, 3);
  // The list is indexed by event number, so a single entry numbered 2 makes a count of 3. The
  // event object exists, but GetEvent hides it while it has no code.
  EXPECT_NE(a->m_events[3].events[2], nullptr);
  EXPECT_EQ(a->GetEvent(3, 2), nullptr);
  EXPECT_EQ(b->m_spriteIndex, -1);
  EXPECT_EQ(b->m_flags, OBJECT_SOLID | OBJECT_COLLISIONS_ON);
  // The parent word holds an object index and 0 is a valid one, so it must not be taken for no
  // parent; that is -1.
  EXPECT_EQ(b->m_parentObject, a);
  EXPECT_TRUE(b->IsDescendantOf(0));
  EXPECT_FALSE(a->IsDescendantOf(2));
}

TEST_F(ObjectsTest, AllOnesSpriteWordSetsNoMarker) {
  FixtureLayout l;
  // All ones has the top bit set as well, so the whole word must be compared with -1 before the
  // bit is tested. Otherwise this would set the marker.
  ASSERT_TRUE(LoadRawObjects(MakeFixture(&l, 0xFFFFFFFFu), 9));
  EXPECT_EQ(ObjectIndex_Find(0)->m_spriteIndex, -1);
  EXPECT_FALSE(g_ObjectSpriteMarker);
}

TEST_F(ObjectsTest, EventsBindTheCodeOfTheirFirstAction) {
  gamepack::GameBuilder g;
  g.Header().bytecodeVersion = 16;
  // The codes get indices 0 and 1 in the order they are added, while the events below use them the
  // other way round. An event bound by its position instead of its action would get the wrong
  // code.
  AddNopCode(g, "first");
  AddNopCode(g, "step");
  gamepack::ObjectAsset a = NamedObject("obj_a");
  a.events.push_back({gamepack::kEventStep, 1, "step", {}});
  a.events.push_back({gamepack::kEventOther, 12, "first", {}});
  g.Extension<gamepack::Objects>().AddObject(a);
  ASSERT_TRUE(Load(g)) << output.lines;
  CObject* o = ObjectIndex_Find(0);
  ASSERT_NE(o->GetEvent(3, 1), nullptr);
  EXPECT_EQ(o->GetEvent(3, 1)->m_code->m_index, 1);
  EXPECT_EQ(o->GetEvent(7, 12)->m_code->m_index, 0);
  // Neighbouring numbers in the same type stay empty, so an event is found only under its exact
  // number.
  EXPECT_EQ(o->GetEvent(3, 0), nullptr);
  EXPECT_EQ(o->GetEvent(7, 11), nullptr);
}

// Each version writes and reads only its fields; the defaults fill the rest.
TEST_F(ObjectsTest, RoundTripsEveryVersionsFields) {
  // The fields change at versions 6 and 9, so the list has versions on both sides of each step: 5
  // has no physics, 6 and 8 have it without friction, awake and kinematic, and 9 and 16 have
  // everything.
  for (int version : {5, 6, 8, 9, 16}) {
    SCOPED_TRACE("bytecode version " + std::to_string(version));
    // Empties the table left by the previous version, so the two objects get indices 0 and 1
    // again.
    Object_InitTable();
    gamepack::GameBuilder g;
    g.Header().bytecodeVersion = uint8_t(version);
    gamepack::ObjectAsset a = NamedObject("obj_phys");
    a.sprite = 4;
    a.solid = true;
    a.depth = 20;
    a.mask = 2;
    a.usesPhysics = true;
    a.shape = 1;
    a.density = 2.5f;
    a.friction = 0.9f;
    a.awake = false;
    a.kinematic = true;
    a.points = {{0, 0}, {8, 0}, {8, 8}};
    g.Extension<gamepack::Objects>().AddObject(a);
    g.Extension<gamepack::Objects>().AddObject(NamedObject("obj_child", "obj_phys"));
    ASSERT_TRUE(Load(g)) << output.lines;
    CObject* o = ObjectIndex_Find(0);
    EXPECT_EQ(o->m_spriteIndex, 4);
    EXPECT_EQ(o->m_flags, OBJECT_SOLID | OBJECT_VISIBLE | OBJECT_COLLISIONS_ON);
    EXPECT_EQ(o->m_depth, 20);
    EXPECT_EQ(o->m_maskIndex, 2);
    EXPECT_EQ(ObjectIndex_Find(1)->m_parentObject, o);
    EXPECT_EQ(o->m_usesPhysics, version >= 6);
    EXPECT_EQ(o->m_pointCount, version >= 6 ? 3 : 0);
    EXPECT_FLOAT_EQ(o->m_density, version >= 6 ? 2.5f : 0.0f);
    // Friction is written as 0.9 each time, but versions 6 and 8 do not store it and the reader
    // falls back to 0.2. Version 5 reads no physics at all and leaves 0.
    EXPECT_FLOAT_EQ(o->m_friction, version >= 9 ? 0.9f : (version >= 6 ? 0.2f : 0.0f));
    // The object is built asleep, so the 1 seen for versions 6 and 8 is the reader's default and
    // not the stored value.
    EXPECT_EQ(o->m_awake, version >= 9 ? 0 : (version >= 6 ? 1 : 0));
    EXPECT_EQ(o->m_kinematic, version >= 9 ? 1 : 0);
  }
}

TEST_F(ObjectsTest, RefusesOffsetsAndCountsOutsideTheChunk) {
  struct Case {
    const char* name;
    // Names the word to damage by a pointer to member, since the positions are known only after
    // MakeFixture has filled a layout.
    size_t FixtureLayout::*field;
    uint32_t value;
    bool withCode;
  };
  // Several values aim at overflow. 0x40000000 list entries of four bytes come to 2 to the 32nd,
  // which wraps to 0 in 32 bits, and 0x10000000 points of eight bytes reach 2 to the 31st. Offset
  // 8 lies before the payload, which starts at 16.
  const Case cases[] = {
      {"object count past the chunk", &FixtureLayout::count, 1000, false},
      {"entry offset before the chunk", &FixtureLayout::slotA, 8, false},
      {"entry offset past the file", &FixtureLayout::slotA, 0xFFFFFF00u, false},
      {"negative point count", &FixtureLayout::pointCount, 0xFFFFFFFFu, false},
      {"point count past the chunk", &FixtureLayout::pointCount, 0x10000000u, false},
      {"sixteen event types", &FixtureLayout::eventTypes, 16, false},
      {"event list count past the chunk", &FixtureLayout::stepListCount, 0x40000000u, false},
      {"huge event number", &FixtureLayout::entryNumber, 0xFFFFFFFFu, false},
      {"action record outside the chunk", &FixtureLayout::actionSlot, 4, true},
      {"name offset past the file", &FixtureLayout::nameA, 0x7FFFFFF0u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Object_InitTable();
    output.lines.clear();
    FixtureLayout l;
    gamepack::Bytes payload = MakeFixture(&l);
    const size_t at = l.*(c.field);
    // Overwrites one word, low byte first: 1000 is 0x3E8 and becomes E8 03 00 00.
    for (int i = 0; i < 4; ++i) payload[at + i] = uint8_t(c.value >> (8 * i));
    // Set only for the action record case and cleared right after the load. The check between them
    // is an EXPECT so that a failure still reaches the reset.
    g_CodeGame.hasCode = c.withCode;
    EXPECT_FALSE(LoadRawObjects(payload, 9));
    g_CodeGame.hasCode = false;
    EXPECT_NE(output.lines.find("chunk OBJT"), std::string::npos) << output.lines;
  }
}

TEST_F(ObjectsTest, ParentCyclesAreCutAtLoad) {
  gamepack::GameBuilder g;
  g.Header().bytecodeVersion = 16;
  AddNopCode(g, "step");
  auto& objects = g.Extension<gamepack::Objects>();
  objects.AddObject(NamedObject("obj_a", "obj_b"));
  gamepack::ObjectAsset b = NamedObject("obj_b", "obj_a");
  b.events.push_back({gamepack::kEventStep, 0, "step", {}});
  objects.AddObject(b);
  objects.AddObject(NamedObject("obj_self", "obj_self"));
  // Not part of a cycle itself, but its chain leads into the one between obj_a and obj_b, so a
  // walk up from here ends only if that one was cut.
  objects.AddObject(NamedObject("obj_d", "obj_b"));
  ASSERT_TRUE(Load(g));
  // The cut is made at the lower index: obj_a loses its parent while obj_b keeps obj_a. The chain
  // left is 3, 1, 0 and then -1.
  EXPECT_EQ(ObjectIndex_Find(0)->m_parent, -1);
  EXPECT_EQ(ObjectIndex_Find(1)->m_parent, 0);
  EXPECT_EQ(ObjectIndex_Find(2)->m_parent, -1);
  EXPECT_EQ(ObjectIndex_Find(3)->m_parent, 1);
  EXPECT_NE(output.lines.find("obj_a (0) is its own ancestor"), std::string::npos) << output.lines;
  EXPECT_NE(output.lines.find("obj_self (2) is its own ancestor"), std::string::npos) << output.lines;
  // Walks end: the lookup from the grandchild finds the middle object's step.
  int32_t definer = -1;
  // Object 3 has no step event, so the lookup climbs to object 1 and reports it as the definer.
  EXPECT_NE(Event_FindWithParents(3, 3, 0, &definer), nullptr);
  EXPECT_EQ(definer, 1);
  // Object 0 has neither this event nor a parent, so the result is null. The definer pointer may
  // be null too.
  EXPECT_EQ(Event_FindWithParents(0, 3, 1, nullptr), nullptr);
}

TEST_F(ObjectsTest, AddDeleteAndFindByNameInBucketOrder) {
  for (int i = 0; i < 600; ++i) Object_Add();
  // The name goes to 513 first and to 1 second, and the search returns 1, so the order of naming
  // does not decide between equal names.
  ObjectIndex_Find(513)->SetName("twin");
  ObjectIndex_Find(1)->SetName("twin");
  EXPECT_EQ(Object_FindByName("twin"), 1);
  EXPECT_EQ(Object_FindByName("__newobject599"), 599);
  // Names are compared with regard to case.
  EXPECT_EQ(Object_FindByName("TWIN"), -1);
  Object_Delete(599);
  EXPECT_FALSE(Object_Exists(599));
  // Deleting the last object does not free its index for reuse: the next one is 600, and its
  // default name uses that number.
  EXPECT_EQ(Object_Add(), 600);
  EXPECT_STREQ(Object_GetName(600), "__newobject600");
}

TEST_F(ObjectsTest, GrandchildInstancesJoinEveryAncestorsAllList) {
  gamepack::GameBuilder g;
  auto& objects = g.Extension<gamepack::Objects>();
  objects.AddObject(NamedObject("grand"));
  objects.AddObject(NamedObject("parent", "grand"));
  objects.AddObject(NamedObject("child", "parent"));
  ASSERT_TRUE(Load(g));
  // The instance belongs to the grandchild alone. It enters one own list, that of object 2, and
  // the all lists of objects 2, 1 and 0.
  CInstance* i = Spawn(2);
  for (int o = 0; o < 3; ++o) {
    SCOPED_TRACE(o);
    EXPECT_EQ(ObjectIndex_Find(o)->m_allInstances.count, 1);
    EXPECT_EQ(ObjectIndex_Find(o)->m_ownInstances.count, o == 2 ? 1 : 0);
  }
  // A negative parent clears the pointer and the lists follow.
  ASSERT_TRUE(Object_SetParent(1, -1));
  EXPECT_EQ(ObjectIndex_Find(1)->m_parentObject, nullptr);
  // Cutting the link between 1 and 0 takes the instance out of the grandparent's all list. Object
  // 1 keeps it, because the child still descends from it.
  EXPECT_EQ(ObjectIndex_Find(0)->m_allInstances.count, 0);
  EXPECT_EQ(ObjectIndex_Find(1)->m_allInstances.count, 1);
  // A parent that would close a cycle is refused.
  EXPECT_FALSE(Object_SetParent(1, 2));
  // Destroying the instance takes it out of the lists it joined, so no list is left with a pointer
  // to freed memory.
  delete i;
  EXPECT_EQ(ObjectIndex_Find(1)->m_allInstances.count, 0);
  EXPECT_EQ(ObjectIndex_Find(2)->m_ownInstances.count, 0);
}

TEST_F(ObjectsTest, PreparePrintsEachObject) {
  gamepack::GameBuilder g;
  g.Extension<gamepack::Objects>().AddObject(NamedObject("obj_a"));
  g.Extension<gamepack::Objects>().AddEmptyObject();
  g.Extension<gamepack::Objects>().AddObject(NamedObject("obj_c"));
  ASSERT_TRUE(Load(g));
  EXPECT_TRUE(Object_Prepare());
  // The headline counts the empty slot as well, hence 3, but only existing objects get a line, and
  // they keep their own index.
  EXPECT_EQ(startup.lines, "Preparing 3 objects:\n\tObjects 0: obj_a\n\tObjects 2: obj_c\n");
}

}  // namespace
