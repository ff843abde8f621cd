/*
 * Checks how ids are handed out for the six kinds of data structure and what happens to structures
 * nested in others. A structure's id is its index in the table of its kind, and a value can be
 * marked as naming a nested list or map, which is then destroyed with its holder. Tests here lean
 * on ids being reused from the lowest free one, so the order of creates and destroys decides which
 * numbers they expect. The rest covers the functions offered to other C++ code, the registration
 * and switching of built-ins, the shared lock and the release of everything at once.
 */
#include <cstring>
#include <thread>

#include "data/ds_builtins.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "ds_test_support.h"
#include "data/ds_compare.h"
#include "vm/compare_values.h"
#include "vm/function_table.h"

namespace {

using DsIdsTest = DsTest;

TEST(DsIdTable, ReservesTheLowestFreeIdAndGrowsBySixteen) {
  DsIdTable t{0, nullptr, 0};
  int dummy = 0;
  for (int i = 0; i < 17; ++i) {
    int32_t id = DsIdTable_Reserve(&t);
    EXPECT_EQ(id, i);
    // A null entry is what marks an id as free, so the slot must be filled before the next Reserve
    // for that call to move on.
    t.entries[id] = &dummy;
    // Ids 0 to 15 fit the first 16 slots, and id 16 brings the capacity to 32.
    EXPECT_EQ(t.capacity, i < 16 ? 16 : 32);
  }
  t.entries[5] = nullptr;
  EXPECT_EQ(DsIdTable_Reserve(&t), 5);
  // Reusing a slot leaves count alone: it is the upper bound of ids handed out, not the number in
  // use.
  EXPECT_EQ(t.count, 17);
  EXPECT_EQ(DsIdTable_Get(&t, 5), nullptr);
  EXPECT_EQ(DsIdTable_Get(&t, -1), nullptr);
  EXPECT_EQ(DsIdTable_Get(&t, 17), nullptr);
  // This table was built by hand, so the test has to free the array that Reserve allocated.
  MemFree(t.entries);
}

TEST_F(DsIdsTest, EachKindHasItsOwnIdSpace) {
  const char* creates[] = {"ds_map_create", "ds_list_create", "ds_stack_create", "ds_queue_create",
                           "ds_priority_create"};
  for (const char* c : creates) EXPECT_EQ(DsNum(c, {}), 0) << c;
  EXPECT_EQ(DsNum("ds_grid_create", {1.0, 1.0}), 0);
  EXPECT_EQ(DsNum("ds_list_create", {}), 1);
  DsCall("ds_list_destroy", {0.0});
  EXPECT_EQ(DsNum("ds_list_create", {}), 0);  // the lowest free id again
  EXPECT_EQ(DsNum("ds_map_create", {}), 1);   // other kinds unaffected
  // Kinds are numbered from 1 to 6, with 1 for maps and 2 for lists in the calls below. Each has
  // an id 0 by now.
  for (int kind = 1; kind <= 6; ++kind) EXPECT_EQ(DsNum("ds_exists", {0.0, static_cast<double>(kind)}), 1) << kind;
  EXPECT_EQ(DsNum("ds_exists", {0.0, 7.0}), 0);
  EXPECT_EQ(DsNum("ds_exists", {-1.0, 1.0}), 0);
  EXPECT_EQ(DsNum("ds_exists", {3.0, 2.0}), 0);
  EXPECT_EQ(output.text, "");  // ds_exists never reports
  // The sign is dropped: with a precision of 0.5, the stored 1 matches a search for 1.3, which is
  // only 0.3 away.
  DsCall("ds_set_precision", {-0.5});
  Val a(1.0), b(1.3);
  EXPECT_EQ(DsNum("ds_list_create", {}), 2);
  DsCall("ds_list_add", {2.0, 1.0});
  EXPECT_EQ(DsNum("ds_list_find_index", {2.0, 1.3}), 0);
}

TEST_F(DsIdsTest, ClearingDestroysMarkedStructuresAndDeletingDoesNot) {
  double l = DsNum("ds_list_create", {});
  // Five maps take ids 0 to 4, so the next one gets 5, the number stored in the list just below.
  // Marking position 0 ties that number to map 5.
  for (int i = 0; i < 5; ++i) DsCall("ds_map_create", {});
  DsCall("ds_list_add", {l, 5.0});
  EXPECT_EQ(DsNum("ds_map_create", {}), 5);
  EXPECT_EQ(DsNum("ds_list_mark_as_map", {l, 0.0}), 5);
  Val plain = DsCall("ds_list_find_value", {l, 0.0});
  // The mark stays inside the list; a script reading the entry gets an ordinary number with no
  // flags.
  EXPECT_EQ(plain.Kind(), 0u);
  EXPECT_EQ(plain.v.flags, 0u);
  double inner = DsNum("ds_list_create", {});
  DsCall("ds_list_add", {l, inner});
  DsCall("ds_list_mark_as_list", {l, 1.0});
  // Deleting the entry drops the mark along with it, so the later clear destroys map 5 but no
  // longer knows about inner.
  DsCall("ds_list_delete", {l, 1.0});
  EXPECT_EQ(DsNum("ds_exists", {inner, 2.0}), 1);
  DsCall("ds_list_clear", {l});
  EXPECT_EQ(DsNum("ds_exists", {5.0, 1.0}), 0);
  EXPECT_EQ(DsNum("ds_exists", {inner, 2.0}), 1);
  // A position without an entry marks nothing.
  EXPECT_EQ(DsCall("ds_list_mark_as_map", {l, 3.0}).Kind(), static_cast<uint32_t>(VALUE_UNDEFINED));
}

TEST_F(DsIdsTest, ASharedMarkDestroysOnlyTheStructureItWasMadeFor) {
  // Two lists share a nested map after a copy. The first owner destroys it;
  // a new map takes the freed id; destroying the second owner must leave the
  // new map alone.
  double a = DsNum("ds_list_create", {});
  double nested = DsNum("ds_map_create", {});
  DsCall("ds_list_add", {a, nested});
  DsCall("ds_list_mark_as_map", {a, 0.0});
  double b = DsNum("ds_list_create", {});
  DsCall("ds_list_copy", {b, a});
  DsCall("ds_list_destroy", {a});
  EXPECT_EQ(DsNum("ds_exists", {nested, 1.0}), 0);
  double unrelated = DsNum("ds_map_create", {});
  // The test depends on this reuse: b still holds a marked value with the same number, but it now
  // names a different map.
  EXPECT_EQ(unrelated, nested);
  // An entry in the new map makes an unwanted clear visible, since the size would fall to 0.
  DsCall("ds_map_add", {unrelated, "k", 1.0});
  DsCall("ds_list_destroy", {b});
  EXPECT_EQ(DsNum("ds_exists", {unrelated, 1.0}), 1);
  EXPECT_EQ(DsNum("ds_map_size", {unrelated}), 1);

  // The same through map copies.
  double m1 = DsNum("ds_map_create", {});
  double child = DsNum("ds_list_create", {});
  DsCall("ds_map_add_list", {m1, "c", child});
  double m2 = DsNum("ds_map_create", {});
  DsCall("ds_map_copy", {m2, m1});
  DsCall("ds_map_destroy", {m1});
  EXPECT_EQ(DsNum("ds_exists", {child, 2.0}), 0);
  double newList = DsNum("ds_list_create", {});
  EXPECT_EQ(newList, child);
  // Clearing must respect the mark's original target in the same way as destroying does.
  DsCall("ds_map_clear", {m2});
  EXPECT_EQ(DsNum("ds_exists", {newList, 2.0}), 1);
}

TEST_F(DsIdsTest, AStructureNestedInItselfIsClearedOnce) {
  double l = DsNum("ds_list_create", {});
  // The list holds its own id, so clearing it leads back to itself. The work must end there,
  // leaving the list alive and empty.
  DsCall("ds_list_add", {l, l});
  DsCall("ds_list_mark_as_list", {l, 0.0});
  DsCall("ds_list_clear", {l});
  EXPECT_EQ(DsNum("ds_exists", {l, 2.0}), 1);
  EXPECT_EQ(DsNum("ds_list_size", {l}), 0);
  DsCall("ds_list_add", {l, l});
  DsCall("ds_list_mark_as_list", {l, 0.0});
  DsCall("ds_list_destroy", {l});
  EXPECT_EQ(DsNum("ds_exists", {l, 2.0}), 0);

  // Through each other: a list in a map in the list.
  double outer = DsNum("ds_list_create", {});
  double m = DsNum("ds_map_create", {});
  // Destroying outer reaches m, and m leads back to outer. Both must go, and the walk must not
  // start on outer again.
  DsCall("ds_map_add_list", {m, "back", outer});
  DsCall("ds_list_add", {outer, m});
  DsCall("ds_list_mark_as_map", {outer, 0.0});
  DsCall("ds_list_destroy", {outer});
  EXPECT_EQ(DsNum("ds_exists", {outer, 2.0}), 0);
  EXPECT_EQ(DsNum("ds_exists", {m, 1.0}), 0);
}

TEST_F(DsIdsTest, OperationsForOtherSubsystems) {
  double m = DsMap_Create();
  DsMap_AddReal(m, "r", 1.5);
  DsMap_AddInt(m, "i", 3);
  // 2^40 doesn't fit in 32 bits, and the kind check below confirms that it is stored as a 64-bit
  // integer.
  DsMap_AddInt64(m, "big", INT64_C(1) << 40);
  DsMap_AddString(m, "s", "text");
  double l = DsList_Create();
  DsList_AddInt64(l, 9);
  double inner = DsMap_Create();
  DsList_AddMap(l, inner);
  // These calls mark the nested ids as well, so destroying m takes l with it, and l takes inner.
  DsMap_AddList(m, "list", l);
  EXPECT_TRUE(DsMap_AddStringDirect(m, "d", "direct"));
  // The key is already there, so nothing is added and the result is false.
  EXPECT_FALSE(DsMap_AddRealDirect(m, "d", 2.0));
  EXPECT_EQ(DsNum("ds_map_size", {m}), 6);
  EXPECT_EQ(DsCall("ds_map_find_value", {m, "big"}).Kind(), static_cast<uint32_t>(VALUE_INT64));
  EXPECT_EQ(DsCall("ds_list_find_value", {l, 0.0}).Kind(), static_cast<uint32_t>(VALUE_INT64));
  DsMap_Destroy(m);
  EXPECT_EQ(DsNum("ds_exists", {l, 2.0}), 0);
  EXPECT_EQ(DsNum("ds_exists", {inner, 1.0}), 0);
  // Map and list 99 don't exist; these two calls report that once each.
  DsMap_Clear(99);
  DsList_AddInt64(99, 1);
  EXPECT_EQ(Errors("Data structure with index does not exist."), 2);
  EXPECT_FALSE(DsMap_AddRealDirect(99, "x", 1));
}

TEST_F(DsIdsTest, ReleaseModeSwitchRestoresTheCheckedHandlers) {
  int id = -1;
  ASSERT_TRUE(Function_Find("ds_grid_get", &id));
  const char* name = nullptr;
  BuiltinFunction checkedGet = nullptr, uncheckedGet = nullptr, again = nullptr;
  int count = 0;
  Function_GetInfo(id, &name, &checkedGet, &count);
  // The switch swaps the handler stored under an unchanged function id, so a script call already
  // resolved to that id follows it.
  DsGrid_SelectAccessors(false);
  Function_GetInfo(id, &name, &uncheckedGet, &count);
  EXPECT_NE(checkedGet, uncheckedGet);
  EXPECT_FALSE(DsGrid_CheckedAccessors());
  DsGrid_SelectAccessors(true);
  Function_GetInfo(id, &name, &again, &count);
  EXPECT_EQ(again, checkedGet);
}

TEST_F(DsIdsTest, RegistersEveryBuiltinOnce) {
  const char* names[] = {"ds_set_precision", "ds_exists", "ds_list_set_pre", "ds_stack_read", "ds_queue_tail",
                         "ds_map_find_last", "ds_priority_change_priority", "ds_grid_value_disk_y",
                         "ds_grid_multiply_grid_region", "ds_map_replace_map"};
  for (const char* n : names) {
    int id = -1;
    EXPECT_TRUE(Function_Find(n, &id)) << n;
  }
  int ds = 0;
  // Built-ins are counted by prefix over the whole function table, so adding or removing one with
  // a ds_ name changes the expected total.
  for (int i = 0; i < Function_Count(); ++i) {
    const char* name = nullptr;
    BuiltinFunction h = nullptr;
    int count = 0;
    Function_GetInfo(i, &name, &h, &count);
    if (strncmp(name, "ds_", 3) == 0) ++ds;
  }
  EXPECT_EQ(ds, 130);  // 126 plus the four secure map built-ins registered after ds_map_read
  // The vm's comparisons (array_equals) now follow the containers' rules.
  EXPECT_EQ(g_CompareValues, &CompareValues);
}

TEST_F(DsIdsTest, TheLockIsReentrantAndSharedAcrossThreads) {
  // Locking twice from one thread must not block, and it takes two unlocks before another thread
  // can enter.
  DsMutex_Lock();
  DsMutex_Lock();
  int value = 0;
  std::thread t([&] {
    DsMutexLock lock;
    value = 1;
  });
  DsMutex_Unlock();
  // The other thread can write value only while holding the lock, so this read can't overlap with
  // the write.
  EXPECT_EQ(value, 0);  // still held once by this thread
  DsMutex_Unlock();
  // The lock is free from here on, so the join is what guarantees that the write has happened
  // before value is read again.
  t.join();
  EXPECT_EQ(value, 1);
}

TEST_F(DsIdsTest, FreeAllEmptiesEveryTableAndRunsTheHook) {
  static int hookRuns = 0;
  // A lambda without captures can be stored as a plain function pointer; it reaches hookRuns
  // because that is static.
  g_DsFreeAllHook = [] { ++hookRuns; };
  double m = DsNum("ds_map_create", {});
  double inner = DsNum("ds_map_create", {});
  // The inner map is reachable both from its table and through the mark in m, and must still be
  // freed without any report.
  DsCall("ds_map_add_map", {m, "n", inner});
  DsNum("ds_grid_create", {2.0, 2.0});
  DsNum("ds_priority_create", {});
  Ds_FreeAll();
  // The hook is global, so it is removed before a later release could run it.
  g_DsFreeAllHook = nullptr;
  EXPECT_EQ(hookRuns, 1);
  for (int kind = 1; kind <= 6; ++kind) {
    DsIdTable* t = Ds_Table(kind);
    for (int32_t i = 0; i < t->count; ++i) EXPECT_EQ(t->entries[i], nullptr);
  }
  EXPECT_EQ(output.text, "");
}

}  // namespace
