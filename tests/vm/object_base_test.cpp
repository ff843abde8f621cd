// Object records: property maps and slot arrays, the object table, recycling
// and the "dispose" finalizer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "base/hash_map.h"
#include "vm/object_base.h"
#include "vm/variable_binding.h"

namespace {

// Names get slots in order of first use.
std::map<std::string, int32_t> s_slots;
int32_t slotFor(QBObjectBase*, const char* name) {
  auto it = s_slots.find(name);
  if (it != s_slots.end()) return it->second;
  int32_t slot = int32_t(s_slots.size());
  s_slots[name] = slot;
  return slot;
}
int32_t findSlot(QBObjectBase*, const char* name) {
  auto it = s_slots.find(name);
  return it == s_slots.end() ? -1 : it->second;
}

// A fake runtime: "dispose" is a pointer value marked callable; a call
// records the object and how many of its properties were still set.
struct DisposeLog {
  int calls = 0;
  int propertiesAtCall = -1;
  QBObjectBase* self = nullptr;
};
DisposeLog s_dispose;

void getProperty(QBObjectBase* object, RValue* out, const char* name) {
  if (RValue* v = ObjectBase_FindSlotByName(object, name)) {
    if (RValue_Kind(v) != VALUE_UNSET) *out = *v;
  }
}
bool isCallable(const RValue* v) { return RValue_Kind(v) == VALUE_PTR && v->ptr != nullptr; }
int tryCall(QBObjectBase* object, RValue*, const RValue*, int, RValue*) {
  ++s_dispose.calls;
  s_dispose.self = object;
  s_dispose.propertiesAtCall = object->m_properties ? object->m_properties->Count() : -1;
  return 0;
}

class ObjectFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    s_slots.clear();
    s_dispose = DisposeLog{};
    g_VariableBinding = VariableBinding{nullptr, nullptr, nullptr, slotFor, findSlot};
    g_ObjectRuntime = ObjectRuntimeHooks{};
    g_ObjectRuntime.getProperty = getProperty;
    g_ObjectRuntime.isCallable = isCallable;
    g_ObjectRuntime.tryCall = tryCall;
  }
  void TearDown() override {
    g_VariableBinding = VariableBinding{};
    g_ObjectRuntime = ObjectRuntimeHooks{};
  }
};

}  // namespace

TEST_F(ObjectFixture, PropertyMapHoldsFiveEntriesThenDoublesBeforeTheSixth) {
  QBObjectBase* o = ObjectBase_Alloc(0, VALUE_UNSET, false);
  for (int32_t id = 0; id < 5; ++id) RValue_SetReal(ObjectBase_GetSlot(o, id * 37), id);
  ASSERT_NE(o->m_properties, nullptr);
  EXPECT_EQ(o->m_properties->Capacity(), 8u);
  EXPECT_EQ(o->m_properties->Count(), 5);
  ObjectBase_GetSlot(o, 999);
  EXPECT_EQ(o->m_properties->Capacity(), 16u);
  for (int32_t id = 0; id < 5; ++id) EXPECT_EQ(ObjectBase_GetSlot(o, id * 37)->val, id);
  ObjectBase_Free(o);
}

TEST_F(ObjectFixture, MissingPropertyIsCreatedWithTheDefaultKind) {
  for (uint32_t kind : {uint32_t(VALUE_UNSET), uint32_t(VALUE_UNDEFINED)}) {
    QBObjectBase* o = ObjectBase_Alloc(4, kind, false);
    int32_t inUse = ObjectNodes_InUse();
    RValue* v = ObjectBase_GetSlotByName(o, "speed");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, kind);
    EXPECT_EQ(ObjectNodes_InUse(), inUse + 1);
    EXPECT_EQ(ObjectBase_GetSlotByName(o, "speed"), v);  // found, not made again
    EXPECT_EQ(ObjectBase_HasOwnProperty(o, "speed"), kind != VALUE_UNSET);  // unset does not count
    EXPECT_EQ(ObjectBase_FindSlotByName(o, "never_named"), nullptr);
    ObjectBase_Free(o);
  }
}

TEST_F(ObjectFixture, AddersStoreTheirKindsAndAttributes) {
  QBObjectBase* o = ObjectBase_Alloc(0, VALUE_UNSET, false);
  QBObjectBase* other = ObjectBase_Alloc(0, VALUE_UNSET, false);
  int marker = 0;
  ObjectBase_AddStringProperty(o, "s", "text", 7);
  ObjectBase_AddIntProperty(o, "i", -3, 1);
  ObjectBase_AddRealProperty(o, "r", 0.25, 2);
  ObjectBase_AddBoolProperty(o, "b", true, 3);
  ObjectBase_AddPointerProperty(o, "p", &marker, 4);
  ObjectBase_AddProperty(o, "o", other, 5);
  ObjectBase_AddStringProperty(o, "s", "replaced", 6);  // the old string is released
  RValue* s = ObjectBase_FindSlotByName(o, "s");
  EXPECT_STREQ(s->pRefString->m_text, "replaced");
  EXPECT_EQ(s->flags, 6u);
  EXPECT_EQ(ObjectBase_FindSlotByName(o, "i")->val, -3.0);
  EXPECT_EQ(ObjectBase_FindSlotByName(o, "r")->flags, 2u);
  EXPECT_EQ(RValue_Kind(ObjectBase_FindSlotByName(o, "b")), VALUE_BOOL);
  EXPECT_EQ(ObjectBase_FindSlotByName(o, "p")->ptr, &marker);
  EXPECT_EQ(ObjectBase_FindSlotByName(o, "o")->pObj, other);
  EXPECT_TRUE(ObjectBase_HasOwnProperty(o, "o"));
  ObjectBase_Free(o);
  ObjectBase_Free(other);
}

TEST_F(ObjectFixture, NonExtensibleObjectIgnoresEveryAdder) {
  QBObjectBase* o = ObjectBase_Alloc(0, VALUE_UNSET, false);
  ObjectBase_AddRealProperty(o, "kept", 1, 0);
  o->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
  ObjectBase_AddRealProperty(o, "kept", 2, 0);
  ObjectBase_AddStringProperty(o, "fresh", "x", 0);
  RValue v;
  v.val = 4;
  v.flags = 0;
  v.kind = VALUE_REAL;
  ObjectBase_AddValueProperty(o, "fresh", &v, 0);
  EXPECT_EQ(ObjectBase_FindSlotByName(o, "kept")->val, 1.0);
  EXPECT_EQ(o->m_properties->Count(), 1);
  ObjectBase_Free(o);
}

TEST_F(ObjectFixture, SlotArrayObjectsUseTheArrayNotTheMap) {
  QBObjectBase* o = ObjectBase_Alloc(3, VALUE_UNSET, true);
  ASSERT_NE(o->m_slots, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(o->m_slots[i].kind, VALUE_UNSET);
  ObjectBase_AddRealProperty(o, "a", 9, 0);
  EXPECT_EQ(o->m_slots[0].val, 9.0);
  EXPECT_EQ(o->m_properties, nullptr);
  // A slot beyond the array is refused rather than written past it.
  ObjectBase_GetSlotByName(o, "b");
  ObjectBase_GetSlotByName(o, "c");
  EXPECT_EQ(ObjectBase_GetSlotByName(o, "d"), nullptr);
  ObjectBase_Free(o);
}

TEST_F(ObjectFixture, ObjectTableGrowsByHalfAndReusesFreedSlots) {
  std::vector<QBObjectBase*> made;
  // Fill the table to its capacity, then one more registration grows it.
  int32_t capacity = ObjectSlotTable_Capacity();
  if (capacity == 0) {
    made.push_back(ObjectBase_Alloc(0, VALUE_UNSET, false));
    capacity = ObjectSlotTable_Capacity();
    EXPECT_EQ(capacity, 128);
  }
  while (ObjectSlotTable_Count() < capacity) made.push_back(ObjectBase_Alloc(0, VALUE_UNSET, false));
  EXPECT_EQ(ObjectSlotTable_Capacity(), capacity);
  made.push_back(ObjectBase_Alloc(0, VALUE_UNSET, false));
  EXPECT_EQ(ObjectSlotTable_Capacity(), capacity * 3 / 2);
  // A freed record's slot is taken by the next allocation.
  QBObjectBase* victim = made[made.size() / 2];
  int32_t slot = victim->m_tableIndex;
  ObjectBase_Free(victim);
  EXPECT_EQ(ObjectSlotTable_Get(slot), nullptr);
  EXPECT_EQ(victim->m_tableIndex, -1);
  QBObjectBase* next = ObjectBase_Alloc(0, VALUE_UNSET, false);
  EXPECT_EQ(next->m_tableIndex, slot);
  EXPECT_EQ(next, victim);  // and the record itself came off the recycled list
  made[made.size() / 2] = next;
  for (QBObjectBase* o : made) ObjectBase_Free(o);
}

TEST_F(ObjectFixture, RecycledRecordStartsFresh) {
  QBObjectBase* o = ObjectBase_Alloc(2, VALUE_UNSET, true);
  ObjectBase_AddStringProperty(o, "a", "held", 0);
  o->m_flags = OBJECT_FLAG_FINALIZED;  // neither extensible nor finalizable any more
  o->m_objectKind = OBJECT_KIND_ACCESSOR;
  ObjectBase_Free(o);
  QBObjectBase* again = ObjectBase_Alloc(6, VALUE_UNDEFINED, true);
  ASSERT_EQ(again, o);
  EXPECT_EQ(again->m_flags, OBJECT_FLAG_EXTENSIBLE);
  EXPECT_EQ(again->m_objectKind, OBJECT_KIND_PLAIN);
  EXPECT_EQ(again->m_slotCount, 6);
  EXPECT_EQ(again->m_generation, 0);
  ASSERT_NE(again->m_slots, nullptr);
  RValue_SetReal(&again->m_slots[5], 1);  // the array holds all six slots
  ObjectBase_Free(again);
}

// A record with nothing but a full slot array (a call's locals) comes back
// whole for the next record of its slot count: in the freed record's table
// slot, its values released and unset, and nothing of its last life left
// (class, prototype, outer scope, flags, generation). A record that also
// had a property map is released the usual way.
TEST_F(ObjectFixture, SlotArrayRecordComesBackWholeAndFresh) {
  for (uint32_t kind : {uint32_t(VALUE_UNSET), uint32_t(VALUE_UNDEFINED)}) {
    SCOPED_TRACE(kind);
    QBObjectBase* o = ObjectBase_Alloc(3, VALUE_UNSET, true);
    const int32_t slot = o->m_tableIndex;
    RValue_InitString(&o->m_slots[0], "held");
    RefString* text = o->m_slots[0].pRefString;
    RefString_AddRef(text);
    RValue_SetReal(&o->m_slots[2], 7);
    o->m_slots[2].flags = 5;
    o->m_className = "Locals";
    o->m_prototype = o;
    o->m_secondLink = o;
    o->m_flags = OBJECT_FLAG_CAPTURED;
    o->m_generation = 2;
    RValue* array = o->m_slots;
    ObjectBase_Free(o);
    EXPECT_EQ(ObjectSlotTable_Get(slot), nullptr);
    EXPECT_EQ(o->m_tableIndex, -1);
    EXPECT_EQ(text->m_refCount, 1);  // the record's reference was given back
    RefString_Release(text);
    QBObjectBase* again = ObjectBase_Alloc(3, kind, true);
    ASSERT_EQ(again, o);
    EXPECT_EQ(again->m_slots, array);
    EXPECT_EQ(again->m_tableIndex, slot);
    EXPECT_EQ(ObjectSlotTable_Get(slot), again);
    EXPECT_EQ(again->m_slotCount, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(RValue_Kind(&again->m_slots[i]), kind) << i;
    EXPECT_EQ(again->m_className, nullptr);
    EXPECT_EQ(again->m_prototype, nullptr);
    EXPECT_EQ(again->m_secondLink, nullptr);
    EXPECT_EQ(again->m_properties, nullptr);
    EXPECT_EQ(again->m_flags, OBJECT_FLAG_EXTENSIBLE);
    EXPECT_EQ(again->m_generation, 0);
    EXPECT_EQ(again->m_objectKind, OBJECT_KIND_PLAIN);
    ObjectBase_Free(again);
  }
  QBObjectBase* mapped = ObjectBase_Alloc(2, VALUE_UNSET, true);
  RValue_SetReal(ObjectBase_GetSlot(mapped, 40), 1);  // past the array: in a map
  ASSERT_NE(mapped->m_properties, nullptr);
  ObjectBase_Free(mapped);
  QBObjectBase* next = ObjectBase_Alloc(2, VALUE_UNSET, true);
  EXPECT_EQ(next->m_properties, nullptr);
  EXPECT_EQ(ObjectBase_FindSlotByName(next, "anything"), nullptr);
  ObjectBase_Free(next);
}

#if defined(__SANITIZE_ADDRESS__)
// A freed record is poisoned in every field the collector reads, wherever
// the field lies in the record, so a collector that kept a swept object is
// reported at its first read; the recycled-list link, the table index and
// the property map it keeps (seen by the leak check) stay readable, and a
// record taken back is readable whole.
TEST_F(ObjectFixture, FreedRecordIsPoisonedWhereverTheCollectorReads) {
  QBObjectBase* o = ObjectBase_Alloc(0, VALUE_UNSET, false);
  ObjectBase_Free(o);
  const struct {
    const char* name;
    const void* at;
  } collectorReads[] = {{"mark pass", &o->m_markPass},     {"generation", &o->m_generation},
                        {"flags", &o->m_flags},            {"kind", &o->m_objectKind},
                        {"prototype", &o->m_prototype},    {"slot count", &o->m_slotCount}};
  for (const auto& field : collectorReads) EXPECT_TRUE(__asan_address_is_poisoned(field.at)) << field.name;
  EXPECT_EQ(__asan_region_is_poisoned(&o->m_recycledNext, sizeof o->m_recycledNext), nullptr);
  EXPECT_EQ(__asan_region_is_poisoned(&o->m_tableIndex, sizeof o->m_tableIndex), nullptr);
  EXPECT_EQ(__asan_region_is_poisoned(&o->m_properties, sizeof o->m_properties), nullptr);
  QBObjectBase* again = ObjectBase_Alloc(0, VALUE_UNSET, false);
  ASSERT_EQ(again, o);
  EXPECT_EQ(__asan_region_is_poisoned(again, sizeof *again), nullptr);
  ObjectBase_Free(again);
}
#endif

// Released records keep their emptied property map, and freed slot arrays
// wait for the next record of their size: a record built on that storage
// reads like a new one, on the main thread's free and the worker's release.
TEST_F(ObjectFixture, StorageLeftByReleasedRecordsReadsAsNew) {
  for (bool onWorker : {false, true}) {
    SCOPED_TRACE(onWorker ? "released by the worker's path" : "freed on the main thread");
    QBObjectBase* o = ObjectBase_Alloc(0, VALUE_UNSET, false);
    ObjectBase_AddStringProperty(o, "a", "x", 0);
    ObjectBase_AddRealProperty(o, "b", 1, 0);
    if (onWorker) {
      RValue *head = nullptr, *tail = nullptr;
      int32_t count = 0;
      ObjectBase_Unregister(o);
      ObjectBase_ReleaseSlots(o, &head, &tail, &count);
      EXPECT_EQ(count, 2);
      ObjectBase_RecycleNodes(head, tail, count);
      ObjectBase_RecycleObjects(o, o);
    } else {
      ObjectBase_Free(o);
    }
    QBObjectBase* again = ObjectBase_Alloc(0, VALUE_UNSET, false);
    ASSERT_EQ(again, o);
    EXPECT_FALSE(ObjectBase_HasOwnProperty(again, "a"));
    EXPECT_FALSE(ObjectBase_HasOwnProperty(again, "b"));
    EXPECT_EQ(again->m_propertyCount, 0);
    int position = 0;
    int32_t key;
    RValue* node;
    EXPECT_TRUE(again->m_properties == nullptr || !HashMap_NextEntry(again->m_properties, &position, &key, &node));
    ObjectBase_AddRealProperty(again, "b", 7, 0);
    EXPECT_EQ(ObjectBase_FindSlotByName(again, "b")->val, 7.0);
    EXPECT_EQ(again->m_properties->Count(), 1);
    ObjectBase_Free(again);
  }

  // A slot-array record on a record that kept a map has no map; the next
  // plain record gets that map empty.
  QBObjectBase* plain = ObjectBase_Alloc(0, VALUE_UNSET, false);
  ObjectBase_AddRealProperty(plain, "a", 1, 0);
  ObjectBase_Free(plain);
  QBObjectBase* locals = ObjectBase_Alloc(3, VALUE_UNSET, true);
  EXPECT_EQ(locals->m_properties, nullptr);
  QBObjectBase* next = ObjectBase_Alloc(0, VALUE_UNSET, false);
  EXPECT_FALSE(ObjectBase_HasOwnProperty(next, "a"));
  ObjectBase_AddRealProperty(next, "c", 2, 0);
  EXPECT_EQ(next->m_properties->Count(), 1);

  // A freed slot array comes back with its values released and reset.
  RValue_InitString(&locals->m_slots[0], "held");
  RefString* text = locals->m_slots[0].pRefString;
  RefString_AddRef(text);
  RValue_SetReal(&locals->m_slots[2], 5);
  ObjectBase_Free(locals);
  EXPECT_EQ(text->m_refCount, 1) << "the slot's reference was kept";
  RefString_Release(text);
  QBObjectBase* reused = ObjectBase_Alloc(3, VALUE_UNSET, true);
  ASSERT_NE(reused->m_slots, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(RValue_Kind(&reused->m_slots[i]), VALUE_UNSET) << i;
  ObjectBase_Free(reused);
  ObjectBase_Free(next);
}

TEST_F(ObjectFixture, ReleasedPropertiesGiveTheirNodesBack) {
  QBObjectBase* o = ObjectBase_Alloc(0, VALUE_UNSET, false);
  int32_t inUse = ObjectNodes_InUse();
  ObjectBase_AddStringProperty(o, "a", "x", 0);
  ObjectBase_AddRealProperty(o, "b", 1, 0);
  EXPECT_EQ(ObjectNodes_InUse(), inUse + 2);
  int32_t recycled = ObjectNodes_Recycled();
  RefString* text = ObjectBase_FindSlotByName(o, "a")->pRefString;
  RefString_AddRef(text);
  ObjectBase_Free(o);
  EXPECT_EQ(ObjectNodes_InUse(), inUse);
  EXPECT_EQ(ObjectNodes_Recycled(), recycled + 2);
  EXPECT_EQ(text->m_refCount, 1);  // the property's reference was dropped
  RefString_Release(text);
  // The collector's worker collects nodes on its own list instead.
  QBObjectBase* p = ObjectBase_Alloc(0, VALUE_UNSET, false);
  ObjectBase_AddRealProperty(p, "a", 1, 0);
  ObjectBase_AddRealProperty(p, "b", 2, 0);
  ObjectBase_AddRealProperty(p, "c", 3, 0);
  RValue *head = nullptr, *tail = nullptr;
  int32_t count = 0;
  int32_t before = ObjectNodes_Recycled();
  ObjectBase_ReleaseSlots(p, &head, &tail, &count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(ObjectNodes_Recycled(), before);
  ObjectBase_RecycleNodes(head, tail, count);
  EXPECT_EQ(ObjectNodes_Recycled(), before + 3);
  ObjectBase_Free(p);
}

TEST_F(ObjectFixture, DisposeRunsOnceBeforeTheSlotsAreReleased) {
  static int callable;
  QBObjectBase* o = ObjectBase_Alloc(0, VALUE_UNSET, false);
  ObjectBase_AddPointerProperty(o, "dispose", &callable, 0);
  ObjectBase_AddRealProperty(o, "hp", 3, 0);
  RValue found;
  ObjectBase_FindDispose(o, &found);
  EXPECT_EQ(found.ptr, &callable);
  ObjectBase_Free(o);
  EXPECT_EQ(s_dispose.calls, 1);
  EXPECT_EQ(s_dispose.self, o);
  EXPECT_EQ(s_dispose.propertiesAtCall, 2);
  // Not for objects with a slot array, function objects, or while the
  // collector has finalizers off.
  QBObjectBase* withSlots = ObjectBase_Alloc(2, VALUE_UNSET, true);
  ObjectBase_AddPointerProperty(withSlots, "dispose", &callable, 0);
  ObjectBase_Free(withSlots);
  g_ObjectFinalizersEnabled = false;
  QBObjectBase* off = ObjectBase_Alloc(0, VALUE_UNSET, false);
  ObjectBase_AddPointerProperty(off, "dispose", &callable, 0);
  ObjectBase_Free(off);
  g_ObjectFinalizersEnabled = true;
  RValue method;
  RValue_NewMethod(&method);
  ObjectBase_AddPointerProperty(method.pObj, "dispose", &callable, 0);
  EXPECT_EQ(method.pObj->m_objectKind, OBJECT_KIND_FUNCTION);
  ObjectBase_Free(method.pObj);
  EXPECT_EQ(s_dispose.calls, 1);
}

TEST_F(ObjectFixture, CloneCopiesEveryPropertyByTheCopyRule) {
  QBObjectBase* a = ObjectBase_Alloc(0, VALUE_UNSET, false);
  ObjectBase_AddStringProperty(a, "name", "shared", 0);
  ObjectBase_AddRealProperty(a, "n", 2, 1);
  QBObjectBase* b = ObjectBase_Alloc(0, VALUE_UNSET, false);
  ObjectBase_CloneProperties(b, a);
  RValue* from = ObjectBase_FindSlotByName(a, "name");
  RValue* to = ObjectBase_FindSlotByName(b, "name");
  ASSERT_NE(to, from);
  EXPECT_EQ(to->pRefString, from->pRefString);
  EXPECT_EQ(from->pRefString->m_refCount, 2);
  EXPECT_EQ(ObjectBase_FindSlotByName(b, "n")->flags, 1u);
  ObjectBase_Free(a);
  EXPECT_EQ(to->pRefString->m_refCount, 1);
  ObjectBase_Free(b);
}

TEST_F(ObjectFixture, ValueAtReadsAnEntryFoundInTheMap) {
  QBObjectBase* o = ObjectBase_Alloc(0, VALUE_UNSET, false);
  RValue* node = ObjectBase_GetSlot(o, 41);
  int entry = o->m_properties->Find(41);
  EXPECT_EQ(HashMap_ValueAt(o->m_properties, entry), node);
  EXPECT_EQ(HashMap_ValueAt(o->m_properties, -1), nullptr);
  EXPECT_EQ(HashMap_ValueAt(o->m_properties, 1 << 20), nullptr);
  ObjectBase_Free(o);
}

TEST_F(ObjectFixture, TraceSwitchRecordsBothStacksAtCreation) {
  g_ObjectTraceAllocations = true;
  QBObjectBase* traced = new QBObjectBase(0, VALUE_UNSET);
  g_ObjectTraceAllocations = false;
  QBObjectBase* plain = new QBObjectBase(0, VALUE_UNSET);
  ASSERT_NE(ObjectBase_AllocTrace(traced), nullptr);
  EXPECT_NE(std::string(ObjectBase_AllocTrace(traced)).find(": "), std::string::npos);
  ASSERT_NE(ObjectBase_ScriptTrace(traced), nullptr);
  EXPECT_STREQ(ObjectBase_ScriptTrace(traced), "allocated_outside_vm:-1");  // no code running
  EXPECT_EQ(ObjectBase_AllocTrace(plain), nullptr);
  EXPECT_EQ(plain->m_tableIndex, -1);  // constructed records are not registered
  delete traced;
  delete plain;
}

namespace {
uint32_t passSeven() { return 7; }
void hookA(QBObjectBase*) {}
void hookB(QBObjectBase*) {}

// What a new record holds, but its address and table index; with
// `placement`, where each value node lies (in the map's block or pooled).
std::string recordState(const QBObjectBase* o, bool placement = true) {
  std::string s = "class " + std::string(o->m_className != nullptr ? o->m_className : "-");
  s += " proto " + std::to_string(reinterpret_cast<uintptr_t>(o->m_prototype));
  for (void* hook : o->m_hooks) s += " hook " + std::to_string(reinterpret_cast<uintptr_t>(hook));
  s += " flags " + std::to_string(o->m_flags) + " kind " + std::to_string(o->m_objectKind);
  s += " default " + std::to_string(o->m_defaultSlotKind) + " gen " + std::to_string(o->m_generation);
  s += " remembered " + std::to_string(o->m_rememberedIn) + " stamp " + std::to_string(o->m_printStamp);
  s += " slots " + std::to_string(o->m_slots != nullptr) + "/" + std::to_string(o->m_slotCount) + "/" +
       std::to_string(o->m_slotCapacity);
  s += " passes " + std::to_string(o->m_markPass) + "/" + std::to_string(o->m_creationPass);
  s += " links " + std::to_string(o->m_recycledNext != nullptr) + std::to_string(o->m_secondLink != nullptr);
  s += " extension " + std::to_string(o->m_extension != nullptr) + " count " + std::to_string(o->m_propertyCount);
  s += " registered " + std::to_string(ObjectSlotTable_Get(o->m_tableIndex) == o);
  const ObjectPropertyMap* map = o->m_properties;
  if (map == nullptr) return s + " no map";
  s += " map " + std::to_string(map->Capacity()) + "/" + std::to_string(map->Count()) + "/" +
       std::to_string(map->BlockBytes()) + "/" + std::to_string(map->MadeWithInlineSlots());
  for (uint32_t i = 0; i < map->Capacity(); ++i) {
    const auto& slot = map->SlotAt(int(i));
    s += " [" + std::to_string(slot.key) + " " + std::to_string(slot.hash);
    if (slot.value != nullptr) {
      const uintptr_t at = reinterpret_cast<uintptr_t>(slot.value) - reinterpret_cast<uintptr_t>(map);
      if (placement) s += at < map->BlockBytes() ? " in block +" + std::to_string(at) : " pooled";
      s += " " + std::to_string(slot.value->v64) + "/" + std::to_string(slot.value->flags) + "/" +
           std::to_string(slot.value->kind);
    }
    s += "]";
  }
  return s;
}
}  // namespace

// A literal's record and map made in one step equal the record
// ObjectBase_AllocPlain makes with the map ObjectBase_UseLiteralMap then
// gives it, from the same state (no record waiting, a bare one waiting, with
// the trace switch on), for id sets of 2 and 3 over small maps of 2 and 4
// entries; AllocPlain equals ObjectBase_Alloc with the look written in. A
// waiting record that kept the small map of a literal of the same ids gets
// the map the ids' inserts into it give, in that map. Where the one step
// must hand over (a waiting record that kept another map, ids no small map
// serves, 1 or 4 ids) it makes and changes nothing: the table and the
// waiting record stay, and the nodes are not written.
TEST_F(ObjectFixture, LiteralRecordsMadeInOneStepEqualThoseMadeInTwo) {
  g_ObjectRuntime.currentPass = passSeven;
  const ObjectRecordLook look = {
      "Thing", {reinterpret_cast<void*>(&hookA), reinterpret_cast<void*>(&hookB), reinterpret_cast<void*>(&passSeven)}};
  QBObjectBase* const prototype = reinterpret_cast<QBObjectBase*>(uintptr_t(0x1230));
  // What the record waiting to be taken holds: nothing, the map of a
  // record given id 2, a one-entry map, the literal's own small map, or
  // that map widened so that its slots moved out.
  enum State { kNoneWaiting, kBareWaiting, kTraced, kMapWaiting, kOneEntryWaiting, kLiteralWaiting, kWidenedWaiting };
  const struct {
    const char* name;
    std::vector<int32_t> ids;
    bool served;
  } kSets[] = {
      {"two in 2", {1, 2}, true},          {"two in 2, high id first", {9, 2}, true},
      {"two in 4 only", {3489, 0}, true},  {"two in 4, low ids", {0, 1}, true},
      {"three in 4", {1, 0, 6}, true},     {"three in 4, another order", {0, 2, 1}, true},
      {"repeated", {4, 4}, false},         {"negative", {-1, 3}, false},
      {"homes out of order", {2, 5}, false}, {"three out of order", {5, 0, 2}, false},
      {"one", {3}, false},                 {"four", {1, 2, 9, 17}, false},
  };
  for (State state :
       {kNoneWaiting, kBareWaiting, kTraced, kMapWaiting, kOneEntryWaiting, kLiteralWaiting, kWidenedWaiting}) {
    for (const auto& set : kSets) {
      // The state made again before each path; the record left waiting, if any.
      const auto prepare = [&](State state) -> QBObjectBase* {
        ObjectBase_FreeRecycled();
        g_ObjectTraceAllocations = state == kTraced;
        if (state == kNoneWaiting || state == kTraced) return nullptr;
        QBObjectBase* waiting = ObjectBase_Alloc(3, VALUE_UNDEFINED, false);
        if (state == kMapWaiting) ObjectBase_GetSlot(waiting, 2);
        const bool literal = state == kLiteralWaiting || state == kWidenedWaiting;
        RValue* nodes[4] = {};
        if (literal && set.ids.size() <= size_t(kLiteralMapMostIds) &&
            ObjectBase_UseLiteralMap(waiting, set.ids.data(), int32_t(set.ids.size()), nodes)) {
          for (size_t i = 0; i < set.ids.size(); ++i) RValue_SetReal(nodes[i], 4);
          for (int32_t more = 100; state == kWidenedWaiting && more < 104; ++more) ObjectBase_GetSlot(waiting, more);
        } else if (literal) {
          ObjectBase_GetSlot(waiting, 2);
        }
        if (state == kOneEntryWaiting) ObjectBase_UseOneEntryMap(waiting, 3);
        ObjectBase_Free(waiting);
        return waiting;
      };
      SCOPED_TRACE(std::string(set.name) + ", state " + std::to_string(int(state)));
      const int32_t count = int32_t(set.ids.size());
      QBObjectBase* waiting = prepare(state);
      QBObjectBase* plain = ObjectBase_Alloc(0, VALUE_UNSET, false);
      plain->m_className = look.className;
      plain->m_prototype = prototype;
      for (int h = 0; h < 3; ++h) plain->m_hooks[h] = look.hooks[h];
      const std::string plainState = recordState(plain);
      ObjectBase_Free(plain);

      waiting = prepare(state);
      QBObjectBase* twoSteps = ObjectBase_AllocPlain(look, prototype);
      EXPECT_EQ(recordState(twoSteps), plainState);
      if (waiting != nullptr) {
        EXPECT_EQ(twoSteps, waiting);
      }
      RValue* nodesTwo[4] = {};
      bool mapped = count <= kLiteralMapMostIds && ObjectBase_UseLiteralMap(twoSteps, set.ids.data(), count, nodesTwo);
      EXPECT_EQ(mapped, set.served && (state == kNoneWaiting || state == kBareWaiting || state == kTraced));
      ObjectPropertyMap* const kept = twoSteps->m_properties;
      if (state == kLiteralWaiting && set.served) {
        // The ids' inserts into the kept map, where the waiting record may
        // put its nodes elsewhere.
        for (int32_t id : set.ids) ObjectBase_GetSlot(twoSteps, id);
        mapped = twoSteps->m_properties == kept && kept->Capacity() < 8u;
        EXPECT_TRUE(mapped) << "the kept map was not the literal's small map";
      }
      const bool placement = state != kLiteralWaiting;
      const std::string want = recordState(twoSteps, placement);
      ObjectBase_Free(twoSteps);

      waiting = prepare(state);
      const int32_t used = ObjectSlotTable_Count();
      RValue sentinel;
      RValue* nodesOne[4] = {&sentinel, &sentinel, &sentinel, &sentinel};
      QBObjectBase* oneStep = ObjectBase_NewLiteral(look, prototype, set.ids.data(), count, nodesOne);
      g_ObjectTraceAllocations = false;
      ASSERT_EQ(oneStep != nullptr, mapped);
      if (oneStep == nullptr) {
        EXPECT_EQ(ObjectSlotTable_Count(), used);
        for (RValue* node : nodesOne) EXPECT_EQ(node, &sentinel);
        if (waiting != nullptr) {
          EXPECT_EQ(ObjectBase_AllocPlain(look, prototype), waiting) << "the waiting record was taken";
        }
        continue;
      }
      EXPECT_EQ(recordState(oneStep, placement), want);
      if (waiting != nullptr) {
        EXPECT_EQ(oneStep, waiting);
      }
      if (state == kLiteralWaiting) {
        EXPECT_EQ(oneStep->m_properties, kept) << "the kept map was not used";
      }
      for (int32_t i = 0; i < count; ++i) {
        RValue** found = oneStep->m_properties->FindValue(set.ids[size_t(i)]);
        ASSERT_NE(found, nullptr) << "id " << set.ids[size_t(i)];
        EXPECT_EQ(*found, nodesOne[i]) << "id " << set.ids[size_t(i)];
      }
      ObjectBase_Free(oneStep);
    }
  }
  ObjectBase_FreeRecycled();
}

// Literals of many id sets made in turn, more sets than the cache of
// finished maps has entries, many of 3 ids that start with the ids of a set
// of 2: each set right after itself, after a set of 2 and after a set of 3
// ids. Every literal's map holds exactly its own ids, each under the node
// given for it, listed as an 8-entry map given the ids in turn lists them; a
// set no small map serves is refused every time. A cached map served to a
// set it was not made for (another set of the same cache entry or of
// another id count) fails it.
TEST_F(ObjectFixture, LiteralMapsServeEachIdSetWhateverSetCameBefore) {
  const ObjectRecordLook look = {"Thing", {nullptr, nullptr, nullptr}};
  struct Set {
    std::vector<int32_t> ids;
    bool served;
  };
  std::vector<Set> kSets = {{{1, 0}, true},    {{1, 0, 6}, true}, {{1, 2}, true},  {{9, 2}, true},  {{3489, 0}, true},
                            {{0, 1}, true},    {{0, 2, 1}, true}, {{4, 4}, false}, {{2, 5}, false}, {{5, 0, 2}, false},
                            {{-1, 3}, false}};
  // 1, 0 and a third id at home in the fourth slot of 4: a 4-entry map
  // serves each.
  for (int32_t third = 2; third < 64; third += 4) kSets.push_back({{1, 0, third}, true});
  const size_t setCount = kSets.size();
  // The listing an 8-entry map gives the ids put in one by one.
  const auto listingOf = [](const ObjectPropertyMap* map) {
    std::vector<int32_t> keys;
    int pos = 0;
    int32_t key;
    RValue* node;
    while (map->NextEntry(&pos, &key, &node)) keys.push_back(key);
    return keys;
  };
  std::vector<QBObjectBase*> made;
  for (int round = 0; round < 2; ++round) {
    for (size_t n = 0; n < setCount; ++n) {
      // The set, the first set of 2, the set again, the first set of 3.
      for (size_t which : {n, size_t(0), n, size_t(1)}) {
        const auto& set = kSets[which];
        const std::vector<int32_t>& ids = set.ids;
        std::string name = "round " + std::to_string(round) + " ids";
        for (int32_t id : ids) name += " " + std::to_string(id);
        SCOPED_TRACE(name);
        // Every record stays until the end, so none waits to be taken with
        // a kept map.
        RValue* nodes[kLiteralMapMostIds] = {};
        QBObjectBase* o = ObjectBase_NewLiteral(look, nullptr, ids.data(), int32_t(ids.size()), nodes);
        ASSERT_EQ(o != nullptr, set.served);
        if (o == nullptr) continue;
        made.push_back(o);
        QBObjectBase* model = ObjectBase_Alloc(0, VALUE_UNSET, false);
        made.push_back(model);
        for (int32_t id : ids) ObjectBase_GetSlot(model, id);
        const std::vector<int32_t> want = listingOf(model->m_properties);
        ASSERT_LT(o->m_properties->Capacity(), 8u);
        EXPECT_EQ(o->m_properties->Count(), int(ids.size()));
        EXPECT_EQ(listingOf(o->m_properties), want);
        for (size_t i = 0; i < ids.size(); ++i) {
          RValue** found = o->m_properties->FindValue(ids[i]);
          ASSERT_NE(found, nullptr) << "id " << ids[i];
          EXPECT_EQ(*found, nodes[i]) << "id " << ids[i];
          EXPECT_EQ(RValue_Kind(nodes[i]), uint32_t(VALUE_UNSET));
        }
      }
    }
  }
  for (QBObjectBase* o : made) ObjectBase_Free(o);
  ObjectBase_FreeRecycled();
}
