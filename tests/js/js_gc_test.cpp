// The collector on the runtime's own objects: reachability against
// networkx on random object graphs, the generation schedule, the write
// barrier, "dispose", the worker switch and the data-structure walks.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "../support/oracle.h"
#include "base/hash_map.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "vm/code.h"
#include "vm/function_table.h"
#include "vm/gc.h"
#include "vm/globals.h"
#include "vm/interpreter.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/variable_binding.h"
#include "vm/variables.h"

namespace {

std::vector<QBObjectBase*> s_roots;  // stands in for the rooms' instances
int s_disposed = 0;

void countDispose(RValue* result, CInstance*, CInstance*, int, RValue*) {
  ++s_disposed;
  RValue_SetUndefined(result);
}

class Collector : public ::testing::Test {
 protected:
  void SetUp() override { start(true); }
  void start(bool withGlobals) {
    m_runtime = g_ObjectRuntime;
    m_copy = g_ObjectCopyBarrier;
    m_roots = g_GCRootServices;
    g_ScriptObjectMode = true;
    JS_InstallRuntime();  // "dispose" is looked up and called through its hooks
    GC_InstallObjectHooks();
    g_GCRootServices = {};
    g_GCRootServices.instances = [](GCObjectList* roots) {
      for (QBObjectBase* o : s_roots) GCObjectList_Push(roots, o);
    };
    g_GCRootServices.dataStructures = Ds_CollectRoots;
    g_GCRootServices.runtimeObjects = JS_CollectRuntimeRoots;
    g_GCRootServices.forgetRuntimeObjects = JS_ForgetRuntimeObjects;
    if (withGlobals) JS_InitGlobalObjects();
    GC_StartWorker();
    GC_SetWorkerRequested(true);
    s_disposed = 0;
  }
  void TearDown() override {
    s_roots.clear();
    Ds_FreeAll();
    GC_FreeAll();
    GC_Reset();
    g_ScriptObjectMode = false;
    g_ObjectRuntime = m_runtime;
    g_ObjectCopyBarrier = m_copy;
    g_ArrayCopyBarrier = nullptr;
    g_GCRootServices = m_roots;
  }

  ObjectRuntimeHooks m_runtime{};
  void (*m_copy)(QBObjectBase*) = nullptr;
  GCRootServices m_roots{};
};

// Without the runtime's globals: only the test's own objects are marked.
class CollectorBare : public Collector {
 protected:
  void SetUp() override { start(false); }
};

bool inTable(const QBObjectBase* object) {
  for (int32_t i = 0; i < ObjectSlotTable_Capacity(); ++i) {
    if (ObjectSlotTable_Get(i) == object) return true;
  }
  return false;
}

void put(QBObjectBase* owner, const char* name, const RValue& value) { JS_PutValue(owner, &value, name, false); }
void put(QBObjectBase* owner, const char* name, QBObjectBase* value) { put(owner, name, JS_ObjectValue(value)); }
RValue number(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}

QBObjectBase* withDispose() {
  QBObjectBase* o = JS_NewPlainObject();
  put(o, "dispose", JS_CreateNativeFunction(countDispose, 0, false));
  return o;
}

// --- Reachability against networkx -------------------------------------------------

// The graph of the test's own objects as the runtime stores it: properties,
// prototypes, bound this and scopes, accessor pairs, arrays held in
// properties, and the data structures and stand-in instances as roots.
struct Model {
  std::vector<QBObjectBase*> objects;  // alive in the table
  std::vector<int32_t> lists, maps;
};

void appendEdges(std::ostringstream& out, const std::set<QBObjectBase*>& known, QBObjectBase* from,
                 const RValue* v, bool* first) {
  auto edge = [&](QBObjectBase* to) {
    if (to == nullptr || !known.count(to)) return;
    out << (*first ? "" : ",") << "[\"" << from << "\",\"" << to << "\"]";
    *first = false;
  };
  const uint32_t k = RValue_Kind(v);
  if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && v->pObj != nullptr) edge(v->pObj);
  if (k == VALUE_ARRAY && v->pRefArray != nullptr) {
    for (int32_t r = 0; r < v->pRefArray->m_rowCount; ++r) {
      const RefArrayRow& row = v->pRefArray->m_rows[r];
      for (int32_t c = 0; c < row.length; ++c) appendEdges(out, known, from, &row.elements[c], first);
    }
  }
}

std::string dumpStep(const Model& m, bool full) {
  std::set<QBObjectBase*> known(m.objects.begin(), m.objects.end());
  std::ostringstream out;
  out << "{\"full\":" << (full ? "true" : "false") << ",\"nodes\":[";
  for (size_t i = 0; i < m.objects.size(); ++i) out << (i ? "," : "") << "\"" << m.objects[i] << "\"";
  out << "],\"edges\":[";
  bool first = true;
  for (QBObjectBase* o : m.objects) {
    RValue proto = JS_ObjectValue(o->m_prototype);
    appendEdges(out, known, o, &proto, &first);
    if (o->m_objectKind == OBJECT_KIND_FUNCTION) {
      appendEdges(out, known, o, &static_cast<CScriptRef*>(o)->m_scope, &first);
      appendEdges(out, known, o, &static_cast<CScriptRef*>(o)->m_boundThis, &first);
    }
    if (o->m_properties != nullptr) {
      for (uint32_t i = 0; i < o->m_properties->Capacity(); ++i) {
        const auto& e = o->m_properties->SlotAt(int(i));
        if (e.hash != 0) appendEdges(out, known, o, e.value, &first);
      }
    }
    for (int32_t i = 0; o->m_slots != nullptr && i < o->m_slotCount; ++i) appendEdges(out, known, o, &o->m_slots[i], &first);
  }
  out << "],\"roots\":[";
  first = true;
  GCObjectList held;
  for (QBObjectBase* o : s_roots) GCObjectList_Push(&held, o);
  Ds_CollectRoots(&held);
  for (int32_t i = 0; i < held.count; ++i) {
    if (!known.count(held.items[i])) continue;
    out << (first ? "" : ",") << "\"" << held.items[i] << "\"";
    first = false;
  }
  GCObjectList_Free(&held);
  out << "]";
  return out.str();
}

// After the collection: which of the model's objects are still in the table.
std::string survivors(Model* m) {
  std::ostringstream out;
  out << ",\"survivors\":[";
  std::vector<QBObjectBase*> alive;
  for (QBObjectBase* o : m->objects) {
    if (!inTable(o)) continue;
    out << (alive.empty() ? "" : ",") << "\"" << o << "\"";
    alive.push_back(o);
  }
  out << "]}";
  m->objects = alive;
  return out.str();
}

constexpr const char* kReachability = R"(
import json, sys
import networkx as nx
bad = []
for n, step in enumerate(json.load(open(sys.argv[1]))):
    g = nx.DiGraph()
    g.add_nodes_from(step["nodes"])
    g.add_edges_from(step["edges"])
    reach = set()
    for r in step["roots"]:
        reach |= {r} | nx.descendants(g, r)
    alive = set(step["survivors"])
    if not reach <= alive:
        bad.append("step %d: %d reachable objects were freed" % (n, len(reach - alive)))
    if step["full"] and alive != reach:
        bad.append("step %d: full collection kept %d unreachable objects" % (n, len(alive - reach)))
print("\n".join(bad) if bad else "ok")
)";

QBObjectBase* pick(std::mt19937& rng, const Model& m) {
  return m.objects[std::uniform_int_distribution<size_t>(0, m.objects.size() - 1)(rng)];
}

void randomStep(std::mt19937& rng, Model* m) {
  static const char* const kNames[] = {"a", "b", "c", "d"};
  const char* name = kNames[rng() % 4];
  const int op = int(rng() % 10);
  if (m->objects.empty() || op < 3) {
    // A new object: plain with a random prototype, a bound function with a
    // scope, or an accessor pair whose getter is bound.
    QBObjectBase* o;
    const int kind = int(rng() % 3);
    if (kind == 0 || m->objects.empty()) {
      o = JS_NewPlainObject();
      if (!m->objects.empty() && rng() % 2) o->m_prototype = pick(rng, *m);
    } else if (kind == 1) {
      CScriptRef* fn = JS_CreateNativeFunction(countDispose, 0, false);
      RValue bound = JS_ObjectValue(pick(rng, *m)), scope = JS_ObjectValue(pick(rng, *m));
      JS_StoreInto(fn, &fn->m_boundThis, &bound);
      JS_StoreInto(fn, &fn->m_scope, &scope);
      o = fn;
    } else {
      o = JS_NewAccessorPair();
      CScriptRef* getter = JS_CreateNativeFunction(countDispose, 0, false);
      RValue bound = JS_ObjectValue(pick(rng, *m)), fn = JS_ObjectValue(getter);
      JS_StoreInto(getter, &getter->m_boundThis, &bound);
      JS_StoreInto(o, &o->m_slots[0], &fn);
      m->objects.push_back(getter);
    }
    m->objects.push_back(o);
    const int where = int(rng() % 4);
    if (where == 0) s_roots.push_back(o);
    if (where == 1) put(pick(rng, *m), name, o);
    if (where == 2 && !m->maps.empty()) {
      RValue key, value = JS_ObjectValue(o);
      RValue_SetReal(&key, double(rng() % 8));
      DsMap_Get(m->maps[rng() % m->maps.size()])->Set(&key, &value, nullptr);
    }
    if (where == 3 && !m->lists.empty()) {
      RValue value = JS_ObjectValue(o);
      DsList_Lookup(m->lists[rng() % m->lists.size()])->Add(&value);
    }
  } else if (op < 6) {
    put(pick(rng, *m), name, pick(rng, *m));
  } else if (op == 6) {
    // An array held by a property, holding objects.
    RValue array, element = JS_ObjectValue(pick(rng, *m));
    RValue_InitUnset(&array);
    RValue_WriteElement(&array, &element, 0);
    element = JS_ObjectValue(pick(rng, *m));
    RValue_WriteElement(&array, &element, 1);
    put(pick(rng, *m), name, array);
    RValue_Free(&array);
  } else if (op == 7) {
    RValue nothing;
    RValue_SetUndefined(&nothing);
    put(pick(rng, *m), name, nothing);
  } else if (op == 8 && !s_roots.empty()) {
    s_roots.erase(s_roots.begin() + long(rng() % s_roots.size()));
  } else if (!m->lists.empty()) {
    DsList_Lookup(m->lists[rng() % m->lists.size()])->Clear();
  }
}

TEST_F(Collector, SurvivorsIncludeEveryReachableObjectAndFullCollectionKeepsExactlyThem) {
  REQUIRE_PYTHON_MODULE("networkx", "python3-networkx");
  std::ostringstream steps;
  steps << "[";
  bool first = true;
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    Model m;
    m.maps = {DsMap_Create(), DsMap_Create()};
    m.lists = {DsList_Create()};
    for (int step = 0; step < 60; ++step) {
      for (int op = 0; op < 12; ++op) randomStep(rng, &m);
      const bool full = step % 15 == 14;
      const std::string graph = dumpStep(m, full);
      if (full) {
        GC_CollectAll(nullptr);
      } else {
        GC_Step();
      }
      steps << (first ? "" : ",") << graph << survivors(&m);
      first = false;
    }
    s_roots.clear();
    Ds_FreeAll();
  }
  steps << "]";
  char path[] = "/tmp/gc_graph_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << steps.str();
  const std::string command = std::string("/usr/bin/python3 -c '") + kReachability + "' " + path;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string verdict;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) verdict += buffer;
  EXPECT_EQ(pclose(pipe), 0);
  std::remove(path);
  EXPECT_EQ(verdict, "ok\n");
}

// --- The schedule and the barrier -------------------------------------------------

TEST_F(CollectorBare, FewMarkedObjectsKeepEveryStepInGenerationZero) {
  for (int i = 0; i < 150; ++i) s_roots.push_back(JS_NewPlainObject());
  for (int step = 0; step < 5; ++step) {
    GC_Step();
    EXPECT_EQ(GC_ScheduledGeneration(), 0) << "step " << step;
  }
  EXPECT_EQ(GC_GenerationInfo(1).lastCollection, -1);
}

TEST_F(CollectorBare, MarkedCountPastTwiceTheBaselineCollectsGenerationOneNext) {
  for (int i = 0; i < 150; ++i) s_roots.push_back(JS_NewPlainObject());
  GC_Step();
  ASSERT_EQ(GC_ScheduledGeneration(), 0);
  for (int i = 0; i < 300; ++i) s_roots.push_back(JS_NewPlainObject());
  GC_Step();
  EXPECT_GT(GC_GenerationInfo(0).lastCount, 2 * GC_GenerationInfo(0).baselineCount);
  EXPECT_EQ(GC_ScheduledGeneration(), 1);
}

TEST_F(CollectorBare, StoreIntoAnOlderObjectIsRememberedAndKeepsTheValueWithoutAPath) {
  QBObjectBase* old = JS_NewPlainObject();
  s_roots.push_back(old);
  GC_Collect(2, 0, true);  // generation 0 moves up to 1
  ASSERT_EQ(old->m_generation, 1);
  s_roots.clear();  // nothing reaches the older object any more
  QBObjectBase* young = JS_NewPlainObject();
  put(old, "child", young);
  EXPECT_TRUE(GC_IsRemembered(0, young));
  GC_Collect(0, 1, true);
  GC_WaitForWorker();
  EXPECT_TRUE(inTable(young));
  EXPECT_TRUE(inTable(old));  // older than the generation collected
  // The full collection finds neither reachable.
  EXPECT_TRUE(GC_CollectAll(young));
  GC_CollectAll(nullptr);
  EXPECT_FALSE(inTable(young));
  EXPECT_FALSE(inTable(old));
}

// The interpreter's read of a global's method copies the global's object
// twice in a row into the stack and calls the collector's copy barrier
// once: repeated at once with the same current container, the barrier must
// change nothing the first call left, for every order of generations.
TEST_F(CollectorBare, ACopyBarrierRepeatedWithTheSameContainerChangesNothing) {
  QBObjectBase* older = JS_NewPlainObject();
  s_roots.push_back(older);
  GC_Collect(3, 0, true);  // as above: twice up, into generation 2
  GC_Collect(3, 1, true);
  QBObjectBase* middle = JS_NewPlainObject();
  s_roots.push_back(middle);
  GC_Collect(2, 0, true);  // into generation 1
  QBObjectBase* young = JS_NewPlainObject();
  s_roots.push_back(young);
  ASSERT_EQ(older->m_generation, 2);
  ASSERT_EQ(middle->m_generation, 1);
  ASSERT_EQ(young->m_generation, 0);
  QBObjectBase* const objects[] = {young, middle, older};
  const auto state = [&] {
    std::string s;
    for (int32_t g = 0; g < 4; ++g) {
      s += " set " + std::to_string(g) + ": " + std::to_string(GC_GenerationInfo(g).rememberedCount);
      for (QBObjectBase* o : objects) s += GC_IsRemembered(g, o) ? " in" : " out";
    }
    return s;
  };
  // The oldest container and the youngest object first: the first call
  // remembers, so the second has something to leave alone.
  QBObjectBase* const containers[] = {older, middle, young, nullptr};
  for (QBObjectBase* container : containers) {
    for (QBObjectBase* object : objects) {
      SCOPED_TRACE("container of generation " + std::to_string(container ? container->m_generation : -1) +
                   ", object of generation " + std::to_string(object->m_generation));
      GC_PushContainer(container);
      const std::string before = state();
      GC_CopyBarrier(object);
      const std::string once = state();
      GC_CopyBarrier(object);
      EXPECT_EQ(state(), once);
      if (container == older && object == young) EXPECT_NE(once, before) << "the first copy was not remembered";
      GC_PopContainer();
    }
  }
}

TEST_F(CollectorBare, RunsOfNeighbouringRecordsEnterAndLeaveTheRememberedSetsOneByOne) {
  // Records made one after another lie side by side and share cache lines
  // of slots in the remembered sets; thousands of them enter (so the sets
  // grow), every third is forgotten or freed, and a collection moves the
  // rest on. Each must be found exactly while it is held, and the counts
  // must follow.
  QBObjectBase* old = JS_NewPlainObject();
  s_roots.push_back(old);
  GC_Collect(3, 0, true);  // generations 0 and 1 move up: twice, and the holder is in 2
  GC_Collect(3, 1, true);
  ASSERT_EQ(old->m_generation, 2);
  std::vector<QBObjectBase*> young;
  for (int i = 0; i < 6000; ++i) {
    young.push_back(JS_NewPlainObject());
    put(old, ("p" + std::to_string(i)).c_str(), young.back());
  }
  ASSERT_EQ(GC_GenerationInfo(0).rememberedCount, 6000);
  EXPECT_TRUE(GC_IsRemembered(1, old));  // the generation between the two
  std::vector<QBObjectBase*> kept;
  for (size_t i = 0; i < young.size(); ++i) {
    if (i % 3 != 0) {
      kept.push_back(young[i]);
    } else if (i % 2 == 0) {
      GC_ForgetObject(young[i]);
    } else {
      RValue number;
      RValue_SetReal(&number, 1);
      put(old, ("p" + std::to_string(i)).c_str(), number);
      ObjectBase_Free(young[i]);
    }
  }
  int wrong = 0;
  for (QBObjectBase* o : kept) wrong += !GC_IsRemembered(0, o);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(GC_GenerationInfo(0).rememberedCount, int32_t(kept.size()));
  // Generation 2's collection hands generation 0's set to generation 1 and
  // moves its objects up with it.
  GC_Collect(2, 2, true);
  GC_WaitForWorker();
  EXPECT_EQ(GC_GenerationInfo(0).rememberedCount, 0);
  EXPECT_EQ(GC_GenerationInfo(1).rememberedCount, int32_t(kept.size()) + 1);
  wrong = 0;
  for (QBObjectBase* o : kept) wrong += !GC_IsRemembered(1, o) || o->m_generation != 1 || !inTable(o);
  EXPECT_EQ(wrong, 0);
}

TEST_F(CollectorBare, UnreachableObjectWithDisposeSurvivesOnceThenGoes) {
  QBObjectBase* o = withDispose();
  QBObjectBase* child = JS_NewPlainObject();
  put(o, "child", child);
  GC_Step();
  EXPECT_EQ(s_disposed, 1);
  EXPECT_TRUE(inTable(o));
  EXPECT_TRUE(inTable(child));  // "dispose" may still read what the object holds
  GC_Step();
  GC_WaitForWorker();
  EXPECT_EQ(s_disposed, 1);
  EXPECT_FALSE(inTable(o));
  EXPECT_FALSE(inTable(child));
}

TEST_F(CollectorBare, FullCollectionCallsDisposeAfterItsSweepAndFreeAllCallsNone) {
  QBObjectBase* o = withDispose();
  GC_CollectAll(nullptr);
  EXPECT_EQ(s_disposed, 1);
  EXPECT_TRUE(inTable(o));
  withDispose();
  GC_FreeAll();
  EXPECT_EQ(s_disposed, 1);
  EXPECT_EQ(ObjectSlotTable_Count(), 0);
}

TEST_F(CollectorBare, WorkerSwitchDecidesWhereSweptValuesAreReleased) {
  // Value nodes of swept objects come back at once on the main thread with
  // the worker off, and only when the next collection takes the worker's
  // lists back with it on.
  for (bool worker : {true, false}) {
    SCOPED_TRACE(worker ? "worker on" : "worker off");
    GC_SetWorkerRequested(worker);
    GC_Step();  // the request takes effect at the start of a collection
    GC_WaitForWorker();
    RValue one;
    RValue_SetReal(&one, 1);
    for (int i = 0; i < 20; ++i) put(JS_NewPlainObject(), "x", one);
    const int32_t inUse = ObjectNodes_InUse();
    GC_Step();
    if (worker) {
      EXPECT_EQ(ObjectNodes_InUse(), inUse);
      GC_WaitForWorker();
    }
    EXPECT_EQ(ObjectNodes_InUse(), inUse - 20);
  }
}

TEST_F(CollectorBare, LongChainIsMarkedWithoutRecursion) {
  QBObjectBase* head = JS_NewPlainObject();
  s_roots.push_back(head);
  QBObjectBase* at = head;
  const int32_t next = JS_SlotFor("next");
  // Deep enough that one native frame per object would overflow the stack.
  constexpr int kLength = 300000;
  for (int i = 0; i < kLength; ++i) {
    QBObjectBase* o = JS_NewPlainObject();
    const RValue v = JS_ObjectValue(o);
    JS_SetOwn(at, next, &v, JS_ATTR_ALL);
    at = o;
  }
  GC_Step();
  EXPECT_TRUE(inTable(at));
  EXPECT_GE(GC_GenerationInfo(0).lastCount, kLength + 1);
}

TEST_F(CollectorBare, ObjectsHeldOnlyByRunnerArraysAreKept) {
  QBObjectBase* holder = JS_NewPlainObject();
  s_roots.push_back(holder);
  QBObjectBase* inner = JS_NewPlainObject();
  RValue outer, nested, element = JS_ObjectValue(inner);
  RValue_InitUnset(&outer);
  RValue_InitUnset(&nested);
  RValue_WriteElement(&nested, &element, 3);
  RValue_WriteElement(&outer, &nested, 0);  // an array of arrays
  put(holder, "arr", outer);
  RValue_Free(&outer);
  RValue_Free(&nested);
  GC_Step();
  GC_CollectAll(nullptr);
  EXPECT_TRUE(inTable(inner));
}

// A property descriptor object whose one field holds the value.
RValue descriptorOf(const char* field, QBObjectBase* value) {
  QBObjectBase* d = JS_NewPlainObject();
  put(d, field, value);
  return JS_ObjectValue(d);
}

// The record adders name their slots through the variable tables, which
// this fixture leaves out: while one lives, names get the runtime's slots.
struct NamedSlots {
  NamedSlots() : m_saved(g_VariableBinding.slotForName) {
    g_VariableBinding.slotForName = [](QBObjectBase*, const char* name) { return JS_SlotFor(name); };
  }
  ~NamedSlots() { g_VariableBinding.slotForName = m_saved; }
  NamedSlots(const NamedSlots&) = delete;
  NamedSlots& operator=(const NamedSlots&) = delete;
  int32_t (*m_saved)(QBObjectBase*, const char*);
};

// Every way a reference gets into a record that marking already scanned
// and found empty of references: after the store the next marking enters the
// record's values again, so what the store put there is kept. A store path
// that passed the container hooks and the write barrier by would leave the
// value unmarked (and the test build reports the record itself).
TEST_F(Collector, EveryStoreIntoAScannedRecordIsMarkedAgain) {
  struct Holder {
    QBObjectBase* root;     // reachable: held as a root
    QBObjectBase* written;  // the record the store writes into
  };
  const auto plainHolder = [] {
    QBObjectBase* o = JS_NewPlainObject();
    put(o, "n", number(1));
    return Holder{o, o};
  };
  const auto arrayHolder = [] {
    RValue a;
    RValue_InitUnset(&a);
    JS_CreateArray(&a, nullptr, nullptr, 4, nullptr);
    for (uint32_t i = 0; i < 3; ++i) {
      const RValue n = number(i);
      JS_ArrayStoreSet(JS_ArrayStore(a.pObj), i, &n);
    }
    return Holder{a.pObj, JS_ArrayStore(a.pObj)};
  };
  struct Case {
    const char* path;
    bool array;
    bool callable;  // the stored object must be a function
    void (*store)(const Holder& h, QBObjectBase* young);
  };
  const Case cases[] = {
      {"JS_PutValue", false, false, [](const Holder& h, QBObjectBase* y) { put(h.written, "child", y); }},
      {"JS_PutValue over the number", false, false, [](const Holder& h, QBObjectBase* y) { put(h.written, "n", y); }},
      {"JS_SetOwn", false, false,
       [](const Holder& h, QBObjectBase* y) {
         const RValue v = JS_ObjectValue(y);
         JS_SetOwn(h.written, JS_SlotFor("own"), &v, JS_ATTR_ALL);
       }},
      {"JS_SetOwnObject", false, false,
       [](const Holder& h, QBObjectBase* y) { JS_SetOwnObject(h.written, "own", y, JS_ATTR_ALL); }},
      {"data descriptor", false, false,
       [](const Holder& h, QBObjectBase* y) {
         const RValue d = descriptorOf("value", y);
         JS_DefineOwnProperty(h.written, "defined", &d, false);
       }},
      {"accessor descriptor", false, true,
       [](const Holder& h, QBObjectBase* y) {
         const RValue d = descriptorOf("get", y);
         JS_DefineOwnProperty(h.written, "got", &d, false);
       }},
      {"ObjectBase_AddProperty", false, false,
       [](const Holder& h, QBObjectBase* y) {
         const NamedSlots names;
         ObjectBase_AddProperty(h.written, "added", y, JS_ATTR_ALL);
       }},
      {"ObjectBase_AddValueProperty", false, false,
       [](const Holder& h, QBObjectBase* y) {
         const NamedSlots names;
         const RValue v = JS_ObjectValue(y);
         ObjectBase_AddValueProperty(h.written, "added", &v, JS_ATTR_ALL);
       }},
      {"ObjectBase_CloneProperties", false, false,
       [](const Holder& h, QBObjectBase* y) {
         QBObjectBase* source = JS_NewPlainObject();
         put(source, "child", y);
         ObjectBase_CloneProperties(h.written, source);
       }},
      {"a runner array of it", false, false,
       [](const Holder& h, QBObjectBase* y) {
         RValue list, e = JS_ObjectValue(y);
         RValue_InitUnset(&list);
         RValue_WriteElement(&list, &e, 2);
         put(h.written, "list", list);
         RValue_Free(&list);
       }},
      {"a copy under the current container", false, false,
       [](const Holder& h, QBObjectBase* y) {
         const RValue v = JS_ObjectValue(y);
         RValue* slot = ObjectBase_GetSlot(h.written, JS_SlotFor("copied"));
         QBObjectBase* previous = GC_SetCurrentContainer(h.written);
         RValue_Copy(slot, &v);
         GC_SetCurrentContainer(previous);
       }},
      {"an outer scope", false, false, [](const Holder& h, QBObjectBase* y) { JS_SetOuterScope(h.written, y); }},
      {"a script element write making a runner array in place", false, false,
       [](const Holder& h, QBObjectBase* y) {
         RValue container = JS_ObjectValue(h.written), key, v = JS_ObjectValue(y);
         RValue_InitUnset(&key);
         g_ScriptVariableAccess.write(nullptr, DESIGNATOR_OBJECT_PROPERTY, VARIABLE_ID_BASE + JS_SlotFor("n"), 2,
                                      &container, &key, &v);
       }},
      {"JS_SetArrayElement", true, false,
       [](const Holder& h, QBObjectBase* y) {
         const RValue a = JS_ObjectValue(h.root), i = number(1), v = JS_ObjectValue(y);
         JS_SetArrayElement(&a, &i, &v);
       }},
      {"JS_ArrayStoreSet past the end", true, false,
       [](const Holder& h, QBObjectBase* y) {
         const RValue v = JS_ObjectValue(y);
         JS_ArrayStoreSet(h.written, 9, &v);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Holder h = c.array ? arrayHolder() : plainHolder();
    s_roots.assign(1, h.root);
    GC_CollectAll(nullptr);
    ASSERT_TRUE(GC_HoldsNoReferences(h.written));  // scanned, nothing in it: its values are passed over
    QBObjectBase* young = c.callable ? JS_CreateNativeFunction(countDispose, 0, false) : JS_NewPlainObject();
    c.store(h, young);
    EXPECT_FALSE(GC_HoldsNoReferences(h.written));
    EXPECT_FALSE(GC_CollectAll(young));
    GC_CollectAll(nullptr);
    GC_WaitForWorker();
    EXPECT_TRUE(inTable(young));
    // Scanned again, the record holds a reference: it is entered every time.
    GC_CollectAll(nullptr);
    EXPECT_FALSE(GC_HoldsNoReferences(h.written));
    EXPECT_TRUE(inTable(young));
    s_roots.clear();
    GC_CollectAll(nullptr);
    EXPECT_FALSE(inTable(young));
  }
}

// A frame whose locals chain is a new inner scope inside `outer`: the
// script's -12 and -13 stores reach `outer` through it.
VMFrame frameInside(QBObjectBase* outer) {
  QBObjectBase* inner = JS_NewPlainObject();
  JS_SetOuterScope(inner, outer);
  VMFrame frame{};
  frame.locals = inner;
  return frame;
}

// The element store of the Arguments object in the scope's slot 0 (a
// function's "_args" local).
QBObjectBase* argumentsStoreOf(QBObjectBase* scope) {
  const RValue* args = Variable_FindSlotValue(scope, 0);
  return Variable_FindSlotValue(args->pObj, JS_ElementsSlot())->pObj;
}

// A young object stored into an older record must be remembered there: a
// young collection marks only what the roots and the remembered sets reach.
TEST_F(Collector, AYoungObjectStoredIntoAnOlderRecordSurvivesAYoungCollection) {
  struct Case {
    const char* path;
    void (*fill)(QBObjectBase* holder);  // before the holder ages
    void (*store)(QBObjectBase* holder, QBObjectBase* young);
  };
  const auto plainFill = [](QBObjectBase* h) { put(h, "n", number(1)); };
  const Case cases[] = {
      {"JS_PutValue", plainFill, [](QBObjectBase* h, QBObjectBase* y) { put(h, "m", y); }},
      {"the script's element write", plainFill,
       [](QBObjectBase* h, QBObjectBase* y) {
         RValue container = JS_ObjectValue(h), key, v = JS_ObjectValue(y);
         RValue_InitUnset(&key);
         g_ScriptVariableAccess.write(nullptr, DESIGNATOR_OBJECT_PROPERTY, VARIABLE_ID_BASE + JS_SlotFor("n"), 2,
                                      &container, &key, &v);
       }},
      {"the chained local store into an outer scope",
       [](QBObjectBase* h) {
         const RValue n = number(1);
         JS_SetOwn(h, JS_SlotFor("held"), &n, JS_ATTR_ALL);
       },
       [](QBObjectBase* h, QBObjectBase* y) {
         VMFrame frame = frameInside(h);
         RValue none, v = JS_ObjectValue(y);
         RValue_InitUnset(&none);
         g_ScriptVariableAccess.write(&frame, DESIGNATOR_LOCAL_CHAIN, VARIABLE_ID_BASE + JS_SlotFor("held"),
                                      ARRAY_INDEX_NONE, &none, &none, &v);
         EXPECT_EQ(Variable_FindSlotValue(h, JS_SlotFor("held"))->pObj, y);
       }},
      // The outer function's Arguments object and its element store have
      // aged with the scope.
      {"the enclosing-argument store one scope out",
       [](QBObjectBase* h) {
         RValue args[2] = {number(7), number(8)}, made;
         RValue_InitUnset(&made);
         JS_CreateArgumentsObject(&made, nullptr, 2, args, true);
         JS_SetOwn(h, 0, &made, JS_ATTR_ALL);
       },
       [](QBObjectBase* h, QBObjectBase* y) {
         ASSERT_EQ(argumentsStoreOf(h)->m_generation, 2);
         VMFrame frame = frameInside(h);
         RValue none, v = JS_ObjectValue(y);
         RValue_InitUnset(&none);
         const int32_t secondArgumentOneScopeOut = (1 << 8) | 1;
         g_ScriptVariableAccess.write(&frame, DESIGNATOR_ARGUMENT, secondArgumentOneScopeOut, ARRAY_INDEX_NONE, &none,
                                      &none, &v);
         EXPECT_EQ(argumentsStoreOf(h)->m_slots[1].pObj, y);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The holder is reached through an older record, not held as a root
    // (a root's own values are visited by every collection).
    QBObjectBase* root = JS_NewPlainObject();
    QBObjectBase* holder = JS_NewPlainObject();
    c.fill(holder);
    put(root, "holder", holder);
    s_roots.assign(1, root);
    GC_Collect(3, 0, true);  // all move up twice: generation 2
    GC_Collect(3, 1, true);
    ASSERT_EQ(holder->m_generation, 2);
    QBObjectBase* young = JS_NewPlainObject();
    c.store(holder, young);
    ASSERT_EQ(young->m_generation, 0);
    GC_Collect(0, 2, true);
    EXPECT_TRUE(inTable(young)) << "freed while its holder keeps it";
  }
}

TEST_F(CollectorBare, EveryPropertyAndElementIsMarkedWhateverItsPlaceInMapsAndLongArrays) {
  // A long runner array of objects (walked with its records, maps and value
  // nodes fetched ahead), each holding a child in a map whose entries were
  // moved by deletes and growth; older records between them are skipped by
  // a generation-0 collection without losing the younger ones they sit
  // between.
  QBObjectBase* holder = JS_NewPlainObject();
  s_roots.push_back(holder);
  std::vector<QBObjectBase*> older;
  for (int i = 0; i < 40; ++i) older.push_back(JS_NewPlainObject());
  for (size_t i = 0; i < older.size(); ++i) put(holder, ("old" + std::to_string(i)).c_str(), older[i]);
  GC_Collect(2, 0, true);  // the holder and the first objects move up to generation 1
  ASSERT_EQ(older[0]->m_generation, 1);

  std::mt19937 random(7);
  RValue list;
  RValue_InitUnset(&list);
  std::vector<QBObjectBase*> children;  // of the new elements: reachable only through the array
  std::vector<QBObjectBase*> held;      // of the older elements, which the holder also holds
  constexpr int kElements = 300;
  for (int i = 0; i < kElements; ++i) {
    QBObjectBase* element = i % 5 == 0 ? older[size_t(i / 5) % older.size()] : JS_NewPlainObject();
    // Up to 40 properties: maps of 8, 16, 32 and 64 entries; then deletes
    // shift later entries back and the child goes in last, anywhere.
    const int count = int(random() % 40);
    std::vector<int32_t> slots;
    for (int k = 0; k < count; ++k) {
      slots.push_back(JS_SlotFor(("p" + std::to_string(k)).c_str()));
      RValue n;
      RValue_SetReal(&n, k);
      JS_SetOwn(element, slots.back(), &n, JS_ATTR_ALL);
    }
    for (int k = 0; k < count; k += 2) JS_DeleteSlot(element, slots[size_t(k)], false);
    QBObjectBase* child = JS_NewPlainObject();
    (i % 5 == 0 ? held : children).push_back(child);
    const RValue c = JS_ObjectValue(child);
    JS_SetOwn(element, JS_SlotFor(("c" + std::to_string(i % 13)).c_str()), &c, JS_ATTR_ALL);
    const RValue e = JS_ObjectValue(element);
    RValue_WriteElement(&list, &e, i);
  }
  put(holder, "list", list);
  RValue_Free(&list);
  for (int generation : {0, 1, 2, 3}) {
    SCOPED_TRACE(generation);
    GC_Collect(generation, generation + 1, true);
    GC_WaitForWorker();
    for (QBObjectBase* child : children) ASSERT_TRUE(inTable(child));
    for (QBObjectBase* child : held) ASSERT_TRUE(inTable(child));
  }
  RValue none;
  RValue_SetUndefined(&none);
  put(holder, "list", none);
  GC_CollectAll(nullptr);
  for (QBObjectBase* child : children) EXPECT_FALSE(inTable(child));
  for (QBObjectBase* child : held) EXPECT_TRUE(inTable(child));
}

// --- Marking against a reference walk ---------------------------------------------

// Everything a record holds that the collector follows: prototype, outer
// scope, a function's bound this and scope, properties and slots, and the
// objects inside arrays (nested ones too).
void eachHeld(QBObjectBase* o, std::vector<QBObjectBase*>* out) {
  std::vector<const RValue*> values;
  RValue proto = JS_ObjectValue(o->m_prototype), outer = JS_ObjectValue(static_cast<QBObjectBase*>(o->m_secondLink));
  values.push_back(&proto);
  values.push_back(&outer);
  if (o->m_objectKind == OBJECT_KIND_FUNCTION) {
    values.push_back(&static_cast<CScriptRef*>(o)->m_scope);
    values.push_back(&static_cast<CScriptRef*>(o)->m_boundThis);
  }
  if (o->m_properties != nullptr) {
    for (uint32_t i = 0; i < o->m_properties->Capacity(); ++i) {
      const auto& e = o->m_properties->SlotAt(int(i));
      if (e.hash != 0) values.push_back(e.value);
    }
  }
  for (int32_t i = 0; o->m_slots != nullptr && i < o->m_slotCount; ++i) values.push_back(&o->m_slots[i]);
  std::set<const RefArray*> seen;
  while (!values.empty()) {
    const RValue* v = values.back();
    values.pop_back();
    const uint32_t k = RValue_Kind(v);
    if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && v->pObj != nullptr) out->push_back(v->pObj);
    if (k == VALUE_ARRAY && v->pRefArray != nullptr && seen.insert(v->pRefArray).second) {
      for (int32_t r = 0; r < v->pRefArray->m_rowCount; ++r) {
        const RefArrayRow& row = v->pRefArray->m_rows[r];
        for (int32_t c = 0; c < row.length; ++c) values.push_back(&row.elements[c]);
      }
    }
  }
}

// What a collection of generation g enters, by the rule itself: every
// object of g's remembered set and every root, whatever its generation,
// then everything they hold, except that a held object older than g is not
// entered (nor what it alone holds).
std::set<QBObjectBase*> referenceMarks(int32_t g) {
  std::vector<std::pair<QBObjectBase*, bool>> pending;  // object, forced
  for (int32_t i = 0; i < ObjectSlotTable_Capacity(); ++i) {
    QBObjectBase* o = ObjectSlotTable_Get(i);
    if (o != nullptr && GC_IsRemembered(g, o)) pending.emplace_back(o, true);
  }
  GCObjectList roots;
  for (QBObjectBase* o : s_roots) GCObjectList_Push(&roots, o);
  Ds_CollectRoots(&roots);
  JS_CollectRuntimeRoots(&roots);
  if (g_pGlobal != nullptr) GCObjectList_Push(&roots, g_pGlobal);
  Globals_CollectMethods(&roots);
  for (int32_t i = 0; i < roots.count; ++i) pending.emplace_back(roots.items[i], true);
  GCObjectList_Free(&roots);
  std::set<QBObjectBase*> entered;
  while (!pending.empty()) {
    auto [o, forced] = pending.back();
    pending.pop_back();
    if (o == nullptr || (!forced && o->m_generation > g) || !entered.insert(o).second) continue;
    std::vector<QBObjectBase*> held;
    eachHeld(o, &held);
    for (QBObjectBase* h : held) pending.emplace_back(h, false);
  }
  return entered;
}

// Records whose own remembered bits disagree with the sets: for each record
// in the table and each generation, the bit must be set exactly while the
// set holds the record (the barrier and the removals trust the bit).
int wrongRememberedBits() {
  int wrong = 0;
  for (int32_t i = 0; i < ObjectSlotTable_Capacity(); ++i) {
    const QBObjectBase* o = ObjectSlotTable_Get(i);
    if (o == nullptr) continue;
    for (int32_t g = 0; g < 4; ++g) wrong += ((o->m_rememberedIn >> g & 1) != 0) != GC_IsRemembered(g, o);
  }
  return wrong;
}

// Collects generation g and checks it against the reference walk: the
// marked count exactly, and of `objects` every entered one kept and every
// other one of generation g or younger freed. Then the table as compaction
// leaves it: every record in the table moved up one generation when it was
// below g - 1 (g 2 and 3 only), the table packed from its start with each
// record's index its slot, and each generation's range spanning exactly its
// records. In every collection that makes no record, the table's search
// hint ends at the lowest of where it was and of the slots records left,
// swept or moved (where ObjectSlotTable_Remove and _Move would put it), so
// the next record takes the slot it would have taken. Returns those still
// alive.
std::vector<QBObjectBase*> collectAgainstReference(int32_t g, int32_t counter, const std::vector<QBObjectBase*>& objects) {
  EXPECT_EQ(wrongRememberedBits(), 0) << "before collecting generation " << g;
  const std::set<QBObjectBase*> entered = referenceMarks(g);
  std::vector<std::pair<QBObjectBase*, bool>> expectAlive;
  for (QBObjectBase* o : objects) expectAlive.emplace_back(o, entered.count(o) != 0 || o->m_generation > g);
  std::map<QBObjectBase*, int32_t> generationBefore, indexBefore;
  for (int32_t i = 0; i < ObjectSlotTable_Capacity(); ++i) {
    if (QBObjectBase* o = ObjectSlotTable_Get(i)) {
      generationBefore[o] = o->m_generation;
      indexBefore[o] = i;
    }
  }
  const int32_t hintBefore = g_ObjectTable.hint;
  GC_Collect(g, counter, true);
  GC_WaitForWorker();
  EXPECT_EQ(GC_GenerationInfo(g).lastCount, int32_t(entered.size())) << "generation " << g;
  {
    int32_t expectedHint = hintBefore;
    for (auto [o, i] : indexBefore) {
      if (i >= ObjectSlotTable_Capacity() || ObjectSlotTable_Get(i) != o) expectedHint = std::min(expectedHint, i);
    }
    bool made = false;
    for (int32_t i = 0; i < ObjectSlotTable_Capacity(); ++i) {
      if (QBObjectBase* o = ObjectSlotTable_Get(i)) made |= indexBefore.count(o) == 0;
    }
    if (!made) EXPECT_EQ(g_ObjectTable.hint, expectedHint) << "search hint after generation " << g;
  }
  if (g >= 2) {
    int32_t lowest[4] = {INT_MAX, INT_MAX, INT_MAX, INT_MAX}, highest[4] = {-1, -1, -1, -1};
    int wrongGeneration = 0, wrongPlace = 0;
    bool hole = false;
    for (int32_t i = 0; i < ObjectSlotTable_Capacity(); ++i) {
      QBObjectBase* o = ObjectSlotTable_Get(i);
      if (o == nullptr) {
        hole = true;
        continue;
      }
      wrongPlace += hole || o->m_tableIndex != i;
      const auto before = generationBefore.find(o);
      if (before != generationBefore.end()) {
        wrongGeneration += o->m_generation != (before->second < g - 1 ? before->second + 1 : before->second);
      }
      if (o->m_generation >= 0 && o->m_generation < 4) {
        lowest[o->m_generation] = std::min(lowest[o->m_generation], i);
        highest[o->m_generation] = std::max(highest[o->m_generation], i);
      }
    }
    EXPECT_EQ(wrongGeneration, 0) << "generation " << g;
    EXPECT_EQ(wrongPlace, 0) << "generation " << g;
    for (int32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(GC_GenerationInfo(k).lowestIndex, lowest[k]) << "range of " << k << " after " << g;
      EXPECT_EQ(GC_GenerationInfo(k).highestIndex, highest[k]) << "range of " << k << " after " << g;
    }
  }
  std::set<QBObjectBase*> table;
  for (int32_t i = 0; i < ObjectSlotTable_Capacity(); ++i) table.insert(ObjectSlotTable_Get(i));
  int wrong = 0;
  std::vector<QBObjectBase*> alive;
  for (auto [o, keep] : expectAlive) {
    wrong += (table.count(o) != 0) != keep;
    if (keep) alive.push_back(o);
  }
  EXPECT_EQ(wrong, 0) << "objects kept or freed against the reference, generation " << g;
  EXPECT_EQ(wrongRememberedBits(), 0) << "after collecting generation " << g;
  return alive;
}

TEST_F(CollectorBare, EachCollectionEntersAndFreesExactlyWhatTheReferenceWalkSays) {
  // Graphs of a few thousand objects across all four generations, with
  // fan-out, chains, shared children, arrays and remembered containers, so
  // that many objects are in flight at once and an older object is often
  // reached unforced before (or after) its forced visit from a remembered
  // set. The marked count must be the reference walk's exactly, the objects
  // it enters must all survive, and every other object of the generations
  // collected must go.
  std::mt19937 rng(11);
  std::vector<QBObjectBase*> made;
  static const char* const kNames[] = {"a", "b", "c", "d", "e", "f"};
  auto pickMade = [&]() { return made[std::uniform_int_distribution<size_t>(0, made.size() - 1)(rng)]; };
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < 300; ++i) {
      QBObjectBase* o;
      if (i % 10 == 9 && !made.empty()) {
        CScriptRef* fn = JS_CreateNativeFunction(countDispose, 0, false);
        RValue bound = JS_ObjectValue(pickMade()), scope = JS_ObjectValue(pickMade());
        JS_StoreInto(fn, &fn->m_boundThis, &bound);
        JS_StoreInto(fn, &fn->m_scope, &scope);
        o = fn;
      } else {
        o = JS_NewPlainObject();
        if (!made.empty() && rng() % 4 == 0) o->m_prototype = pickMade();
      }
      made.push_back(o);
      if (rng() % 40 == 0) s_roots.push_back(o);
    }
    for (int i = 0; i < 700; ++i) {
      QBObjectBase* owner = pickMade();
      if (rng() % 8 == 0) {
        RValue array;
        RValue_InitUnset(&array);
        for (int e = 0; e < 3; ++e) {
          const RValue element = JS_ObjectValue(pickMade());
          RValue_WriteElement(&array, &element, e);
        }
        put(owner, kNames[rng() % 6], array);
        RValue_Free(&array);
      } else {
        put(owner, kNames[rng() % 6], pickMade());
      }
    }
    if (!s_roots.empty() && rng() % 2) s_roots.erase(s_roots.begin() + long(rng() % s_roots.size()));
    const int32_t g = round < 4 ? 3 - round % 4 : int32_t(rng() % 4);
    made = collectAgainstReference(g, round, made);
    if (made.empty()) made.push_back(JS_NewPlainObject());
  }
}

// Collections of one generation reuse the visits of its remembered set
// while the set stays as it was; each change (entries added, forgotten,
// freed, the set handed on to the next generation by a collection of
// generation 2) must reach the very next collection of that generation.
TEST_F(CollectorBare, EachChangeOfARememberedSetReachesTheNextCollectionOfItsGeneration) {
  QBObjectBase* holder = JS_NewPlainObject();
  s_roots.push_back(holder);
  GC_Collect(3, 0, true);  // the holder moves up twice: generation 2
  GC_Collect(3, 1, true);
  ASSERT_EQ(holder->m_generation, 2);
  s_roots.clear();  // from here the sets alone keep the holder's young objects
  int32_t counter = 2;
  std::vector<QBObjectBase*> objects{holder};
  std::vector<QBObjectBase*> young;
  const auto addYoung = [&](int n) {
    for (int i = 0; i < n; ++i) {
      young.push_back(JS_NewPlainObject());
      objects.push_back(young.back());
      put(holder, ("p" + std::to_string(young.size())).c_str(), young.back());
    }
  };
  // Drops the holder's hold on every k-th young object and takes it out of
  // the sets, by forgetting it or freeing it.
  const auto dropEvery = [&](size_t k, bool freeIt) {
    ASSERT_TRUE(inTable(holder));
    RValue number;
    RValue_SetReal(&number, 1);
    for (size_t i = 0; i < young.size(); i += k) {
      if (young[i] == nullptr) continue;
      put(holder, ("p" + std::to_string(i + 1)).c_str(), number);
      if (freeIt) {
        objects.erase(std::find(objects.begin(), objects.end(), young[i]));
        ObjectBase_Free(young[i]);
      } else {
        GC_ForgetObject(young[i]);
      }
      young[i] = nullptr;
    }
  };
  const auto collect = [&](int32_t g) {
    SCOPED_TRACE("collection " + std::to_string(counter) + " of generation " + std::to_string(g));
    objects = collectAgainstReference(g, counter++, objects);
    for (QBObjectBase*& o : young) {
      if (o != nullptr && std::find(objects.begin(), objects.end(), o) == objects.end()) o = nullptr;
    }
  };
  addYoung(1500);
  collect(0);
  collect(0);  // the set as it was
  addYoung(1500);
  collect(0);
  dropEvery(3, false);
  collect(0);
  dropEvery(4, true);
  collect(0);
  collect(1);
  dropEvery(5, true);
  collect(1);
  collect(1);
  // Generation 2's collection hands generation 0's set on to generation 1
  // with its objects (the holder a root again, so they stay): the next
  // collection of generation 0 has no remembered visits.
  addYoung(500);
  s_roots.push_back(holder);
  collect(0);
  collect(2);
  ASSERT_EQ(GC_GenerationInfo(0).rememberedCount, 0);
  collect(0);
  collect(1);
}

TEST_F(CollectorBare, RememberedEntriesThatCompactionMovesDownAreStillWalked) {
  // The walks of a set start at its lowest entry's index. Compaction moves
  // entries down with their records, below that index: a walk of the set
  // once it has changed (and its visits are made again) must still find
  // them, or a collection of the younger generation frees what only the set
  // keeps.
  std::vector<QBObjectBase*> fillers;
  for (int i = 0; i < 100; ++i) fillers.push_back(JS_NewPlainObject());
  QBObjectBase* holder = JS_NewPlainObject();
  s_roots = fillers;
  s_roots.push_back(holder);
  GC_Collect(3, 0, true);  // everything moves up twice: generation 2
  GC_Collect(3, 1, true);
  ASSERT_EQ(holder->m_generation, 2);
  std::vector<QBObjectBase*> young;
  for (int i = 0; i < 200; ++i) {
    young.push_back(JS_NewPlainObject());
    put(holder, ("p" + std::to_string(i)).c_str(), young.back());
  }
  // The fillers go: their slots below the holder and the young objects are
  // free, compaction moves those down, and generation 0's set (the young
  // objects) is handed on to generation 1's.
  s_roots = {holder};
  GC_Collect(2, 2, true);
  GC_WaitForWorker();
  ASSERT_EQ(holder->m_tableIndex, 0);
  ASSERT_EQ(young.front()->m_generation, 1);
  ASSERT_TRUE(GC_IsRemembered(1, young.front()));
  s_roots.clear();
  GC_ForgetObject(young.back());  // the set changes: its visits are made again
  RValue number;
  RValue_SetReal(&number, 1);
  put(holder, "p199", number);
  young.pop_back();
  GC_Collect(1, 3, true);
  GC_WaitForWorker();
  int lost = 0;
  for (const QBObjectBase* o : young) lost += !inTable(o);
  EXPECT_EQ(lost, 0) << "young objects freed while their set held them";
}

TEST_F(CollectorBare, ARecordThatOutlivesTheSetsIsRememberedAgainByTheNextStore) {
  // A room's instance stays in the table when game end empties the sets and
  // when shutdown drops them; what the record says of its sets must go with
  // them, or the next store of a young object into it finds the record
  // "already remembered" between the two generations, and a collection of
  // the younger one frees what only the instance holds.
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "sets dropped (shutdown)" : "sets emptied (game end)");
    QBObjectBase* instance = JS_NewPlainObject();
    instance->m_objectKind = 1;  // never freed by the collector, as an instance
    GC_Collect(3, 0, true);      // moves up twice: generation 2
    GC_Collect(3, 1, true);
    ASSERT_EQ(instance->m_generation, 2);
    put(instance, "young", JS_NewPlainObject());
    ASSERT_TRUE(GC_IsRemembered(1, instance));
    RValue number;
    RValue_SetReal(&number, 1);
    put(instance, "young", number);  // still remembered; holds nothing game end frees
    if (reset) {
      GC_Reset();
    } else {
      GC_FreeAll();
    }
    ASSERT_TRUE(inTable(instance));
    EXPECT_EQ(wrongRememberedBits(), 0);
    QBObjectBase* next = JS_NewPlainObject();
    put(instance, "next", next);
    EXPECT_TRUE(GC_IsRemembered(1, instance));
    GC_Collect(1, 2, true);
    GC_WaitForWorker();
    EXPECT_TRUE(inTable(next));
    EXPECT_EQ(wrongRememberedBits(), 0);
    instance->m_objectKind = OBJECT_KIND_PLAIN;  // freed by the fixture's game end
  }
}

TEST_F(Collector, LongBatchesOfVisitsAreMarkedWhole) {
  // Thousands of visits pushed at once (a remembered set, a script Array's
  // element store, a runner array) are put in address order before they are
  // taken; each must still be visited once with its own force. The holder is
  // older and unreachable, so its young values live only through the
  // remembered set; the Array's and the runner array's elements each hold a
  // child, and half of the remembered objects are no longer held by it.
  QBObjectBase* holder = JS_NewPlainObject();
  s_roots.push_back(holder);
  GC_Collect(2, 0, true);
  ASSERT_EQ(holder->m_generation, 1);
  s_roots.clear();
  std::vector<QBObjectBase*> objects{holder};
  auto withChild = [&objects]() {
    QBObjectBase* o = JS_NewPlainObject();
    QBObjectBase* child = JS_NewPlainObject();
    put(o, "child", child);
    objects.push_back(o);
    objects.push_back(child);
    return o;
  };
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "p" + std::to_string(i % 1500);
    put(holder, name.c_str(), withChild());  // the second 1500 replace the first
  }
  RValue array;
  JS_CreateArray(&array, nullptr, nullptr, 0, nullptr);
  for (int i = 0; i < 2500; ++i) {
    RValue index, element = JS_ObjectValue(withChild());
    RValue_SetReal(&index, i);
    JS_SetArrayElement(&array, &index, &element);
  }
  put(holder, "array", array);
  RValue list;
  RValue_InitUnset(&list);
  for (int i = 0; i < 2000; ++i) {
    const RValue element = JS_ObjectValue(withChild());
    RValue_WriteElement(&list, &element, i);
  }
  QBObjectBase* listHolder = JS_NewPlainObject();
  objects.push_back(listHolder);
  put(listHolder, "list", list);
  RValue_Free(&list);
  put(holder, "lists", listHolder);
  ASSERT_GT(GC_GenerationInfo(0).rememberedCount, 3000);
  // Twice generation 0 (the remembered set keeps them all), then generation
  // 1, which frees the holder and all it reached.
  int32_t counter = 1;
  for (int32_t g : {0, 0, 1}) {
    SCOPED_TRACE(g);
    objects = collectAgainstReference(g, counter++, objects);
  }
  EXPECT_TRUE(objects.empty());
}

TEST_F(CollectorBare, APrototypeSharedByManyObjectsIsMarkedInEveryCollection) {
  // A run of objects with one prototype visits it once per walk; the next
  // collection must visit it again (nothing else holds it), however the
  // walk before ended.
  QBObjectBase* prototype = JS_NewPlainObject();
  QBObjectBase* beyond = JS_NewPlainObject();  // held by the prototype only
  put(prototype, "next", beyond);
  beyond->m_prototype = prototype;  // scanned last, so a walk ends on this prototype
  std::vector<QBObjectBase*> objects{prototype, beyond};
  for (int i = 0; i < 50; ++i) {
    QBObjectBase* o = JS_NewPlainObject();
    o->m_prototype = prototype;
    s_roots.push_back(o);
    objects.push_back(o);
  }
  for (int32_t counter = 0; counter < 3; ++counter) {
    SCOPED_TRACE(counter);
    objects = collectAgainstReference(0, counter, objects);
    EXPECT_TRUE(inTable(prototype));
    EXPECT_TRUE(inTable(beyond));
  }
}

// --- The data-structure walks ---------------------------------------------------------

std::vector<QBObjectBase*> collected(const auto& container) {
  GCObjectList list;
  container.CollectObjects(&list);
  std::vector<QBObjectBase*> out(list.items, list.items + list.count);
  GCObjectList_Free(&list);
  return out;
}

std::vector<QBObjectBase*> visited(const auto& container) {
  std::vector<QBObjectBase*> out;
  container.VisitHeld([&](const RValue* v) { out.push_back(RValue_Kind(v) == VALUE_OBJECT ? v->pObj : nullptr); });
  return out;
}

TEST_F(CollectorBare, EachContainerWalkVisitsExactlyTheValuesItHolds) {
  QBObjectBase* o[6];
  RValue v[6];
  for (int i = 0; i < 6; ++i) v[i] = JS_ObjectValue(o[i] = JS_NewPlainObject());
  using Objects = std::vector<QBObjectBase*>;

  CDS_List list;
  list.Add(&v[0]);
  list.Add(&v[1]);
  CDS_Stack stack;
  stack.Push(&v[0]);
  stack.Push(&v[1]);
  stack.Pop();  // the popped slot is not held
  CDS_Queue queue;
  queue.Enqueue(&v[0]);
  queue.Enqueue(&v[1]);
  queue.Dequeue();  // the dequeued slot still is
  CDS_Grid grid(2, 2);
  grid.OpCell(0, 1, 1, 0, &v[2]);  // (x 1, y 0)
  grid.OpCell(0, 1, 0, 1, &v[3]);  // (x 0, y 1)
  CDS_Priority priority;
  priority.Add(&v[4], &v[5]);
  CDS_Map map;
  map.Add(&v[0], &v[1]);

  const Objects gridCells = visited(grid);
  EXPECT_EQ(gridCells, (Objects{nullptr, o[2], o[3], nullptr}));
  EXPECT_EQ(collected(grid), (Objects{o[2], o[3]}));
  EXPECT_EQ(collected(list), (Objects{o[0], o[1]}));
  EXPECT_EQ(collected(stack), (Objects{o[0]}));
  EXPECT_EQ(collected(map), (Objects{o[0], o[1]}));
  const Objects queueSlots = collected(queue);
  EXPECT_EQ(queueSlots, (Objects{o[0], o[1]}));
  EXPECT_EQ(int32_t(visited(queue).size()), queue.Capacity());
  const Objects prioritySlots = visited(priority);
  EXPECT_EQ(int32_t(prioritySlots.size()), priority.Capacity() + priority.PriorityCapacity());
  EXPECT_EQ(prioritySlots[0], o[4]);
  EXPECT_EQ(prioritySlots[size_t(priority.Capacity())], o[5]);
  EXPECT_EQ(collected(priority), (Objects{o[4], o[5]}));
}

TEST_F(CollectorBare, DataStructuresKeepTheirObjectsAsRootsButNotPoppedStackSlots) {
  QBObjectBase* inMap = JS_NewPlainObject();
  QBObjectBase* popped = JS_NewPlainObject();
  QBObjectBase* dequeued = JS_NewPlainObject();
  RValue key, value = JS_ObjectValue(inMap);
  RValue_SetReal(&key, 1);
  DsMap_Get(DsMap_Create())->Add(&key, &value);
  const int32_t stackId = DsStack_Create();
  value = JS_ObjectValue(popped);
  DsStack_Lookup(stackId)->Push(&value);
  DsStack_Lookup(stackId)->Pop();
  const int32_t queueId = DsQueue_Create();
  value = JS_ObjectValue(dequeued);
  DsQueue_Lookup(queueId)->Enqueue(&value);
  DsQueue_Lookup(queueId)->Dequeue();
  GC_CollectAll(nullptr);
  EXPECT_TRUE(inTable(inMap));
  EXPECT_TRUE(inTable(dequeued));
  EXPECT_FALSE(inTable(popped));
}

}  // namespace

namespace {

// The handler of the new built-in.
BuiltinFunction newHandler() {
  int id = -1;
  if (!Function_Find("@@new@@", &id)) return nullptr;
  const char* rowName;
  BuiltinFunction handler = nullptr;
  int count;
  Function_GetInfo(id, &rowName, &handler, &count);
  return handler;
}

// What a Date shows of itself: class, prototype, the listed ids, and the
// time value's kind, attributes and bits.
std::string dateImage(const QBObjectBase* date) {
  std::ostringstream out;
  out << date->m_className << " proto " << date->m_prototype << " ids";
  int position = 0;
  int32_t key;
  RValue* node;
  while (date->m_properties != nullptr && date->m_properties->NextEntry(&position, &key, &node)) {
    uint64_t bits;
    std::memcpy(&bits, &node->val, sizeof bits);
    out << " " << key << ":" << RValue_Kind(node) << "/" << node->flags << "/" << std::hex << bits << std::dec;
  }
  return out.str();
}

}  // namespace

// new Date of numbers skips the constructor's container switch only where
// the switch leaves nothing behind. For every argument list, with no
// current container and with a scanned one whose "holds no references" bit
// is set, the new built-in must give the Date its construct hook gives
// under the switch, the same current container afterwards, and the bit as
// the switch leaves it (cleared by the restore). Texts, bools, undefined
// and other numeric kinds among the read arguments take the hook itself.
TEST_F(CollectorBare, NewOfDateGivesWhatTheConstructHookGivesUnderTheContainerSwitch) {
  // A global object that keeps named properties, as a script-object game's.
  const bool newForm = g_CodeGame.newForm;
  g_CodeGame.newForm = true;
  Variables_InstallHandlers();
  Globals_CreateObject(0);
  JS_InitGlobalObjects();
  JS_RegisterBuiltins();
  const BuiltinFunction handler = newHandler();
  ASSERT_NE(handler, nullptr);
  RValue ctor;
  RValue_InitUnset(&ctor);
  JS_GetProperty(g_pGlobal, &ctor, "Date");
  ASSERT_EQ(RValue_Kind(&ctor), VALUE_OBJECT);
  auto* fn = static_cast<CScriptRef*>(ctor.pObj);
  const double nan = std::nan(""), inf = HUGE_VAL;
  RValue text, boolean, int64;
  RValue_InitString(&text, "2020-01-02T03:04:05.678Z");
  JS_SetBoolResult(&boolean, true);
  int64.v64 = 2000;
  int64.flags = 0;
  int64.kind = VALUE_INT64;
  const std::vector<std::vector<RValue>> cases = {
      {number(1.5)},
      {number(-0.0)},
      {number(nan)},
      {number(1e300)},
      {number(-inf)},
      {number(2000), number(0)},
      {number(99), number(11), number(31), number(23), number(59), number(59), number(999)},
      {number(2000.5), number(13.7), number(-1), number(25), number(61), number(61), number(1001.5)},
      {number(1e5), number(1e6)},
      {number(-271821), number(3), number(20)},
      {number(275760), number(8), number(13), number(0), number(0), number(0), number(1)},
      {number(2012), number(nan)},
      {number(2012), number(1), number(inf)},
      {number(2001), number(10), number(1), number(0), number(0), number(0), number(0), number(5)},
      {number(2001), number(10), number(1), number(0), number(0), number(0), number(0), text},
      {text},
      {boolean},
      {int64},
      {number(2020), number(1), boolean},
      {number(2020), number(1), number(1), number(1), number(1), number(1), int64},
      {int64, number(1)},
  };
  QBObjectBase* scanned = JS_NewPlainObject();
  s_roots.assign(1, scanned);
  for (bool withContainer : {false, true}) {
    for (size_t c = 0; c < cases.size(); ++c) {
      SCOPED_TRACE(testing::Message() << "case " << c << (withContainer ? " under a scanned container" : " under none"));
      std::vector<RValue> args = cases[c];
      // The reference: the hook under the constructor's container switch.
      QBObjectBase* current = withContainer ? scanned : nullptr;
      GC_SetCurrentContainer(current);
      RValue made;
      RValue_SetReal(&made, 0);
      QBObjectBase* previous = GC_SetCurrentContainer(fn);
      JS_ConstructDate(&made, fn, nullptr, int(args.size()), args.data());
      GC_SetCurrentContainer(previous);
      ASSERT_EQ(RValue_Kind(&made), VALUE_OBJECT);
      const std::string want = dateImage(made.pObj);

      GC_SetCurrentContainer(current);
      if (withContainer) {
        GC_CollectAll(nullptr);
        ASSERT_TRUE(GC_HoldsNoReferences(scanned));
        ASSERT_EQ(GC_CurrentContainer(), scanned);
      }
      std::vector<RValue> withCtor{ctor};
      withCtor.insert(withCtor.end(), cases[c].begin(), cases[c].end());
      RValue result;
      RValue_SetReal(&result, 0);
      handler(&result, nullptr, nullptr, int(withCtor.size()), withCtor.data());
      ASSERT_EQ(RValue_Kind(&result), VALUE_OBJECT);
      EXPECT_EQ(dateImage(result.pObj), want);
      EXPECT_EQ(GC_CurrentContainer(), current);
      if (withContainer) {
        EXPECT_FALSE(GC_HoldsNoReferences(scanned));
      }
    }
  }
  GC_SetCurrentContainer(nullptr);
  RValue_Free(&text);
  Globals_FreeObject();
  g_CodeGame.newForm = newForm;
}
