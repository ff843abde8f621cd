// Array objects and the property iterator on the runtime's own objects (no
// game running): the store's growth and bounds, the length accessor, index
// names, sort's worst cases and comparators that reshape the array, and
// iteration over objects that change under the iterator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/hash_map.h"
#include "base/mem_alloc.h"
#include "js/js_array_internal.h"
#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "map_order.h"
#include "vm/code.h"
#include "vm/interpreter.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "vm/variables.h"

namespace {

class JsArray : public ::testing::Test {
 protected:
  // Script-object games use the new bytecode form, whose name table gives
  // back the names the runtime interns.
  void SetUp() override {
    m_newForm = g_CodeGame.newForm;
    g_CodeGame.newForm = true;
    Variables_InstallHandlers();
    JS_InitGlobalObjects();
  }
  void TearDown() override {
    JS_FreeAll();
    g_CodeGame.newForm = m_newForm;
  }
  bool m_newForm = false;
};

RValue number(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}

QBObjectBase* newArray(int capacity = 0) {
  RValue a;
  RValue_InitUnset(&a);
  JS_CreateArray(&a, nullptr, nullptr, capacity, nullptr);
  return a.pObj;
}

QBObjectBase* arrayOf(const std::vector<double>& values) {
  QBObjectBase* a = newArray();
  for (size_t i = 0; i < values.size(); ++i) {
    RValue v = number(values[i]);
    JS_ArrayStoreSet(JS_ArrayStore(a), uint32_t(i), &v);
  }
  return a;
}

double lengthOf(QBObjectBase* a) {
  RValue v;
  RValue_InitUnset(&v);
  JS_GetValue(a, &v, "length");
  const double d = RValue_Kind(&v) == VALUE_REAL ? v.val : -1;
  RValue_Free(&v);
  return d;
}

// Calls a method of Array.prototype with self and arguments.
RValue callMethod(QBObjectBase* self, const char* name, std::vector<RValue> args) {
  RValue fn;
  RValue_InitUnset(&fn);
  JS_GetValue(self, &fn, name);
  RValue result;
  RValue_SetReal(&result, 0);
  JS_TryCall(reinterpret_cast<CInstance*>(self), &result, &fn, int(args.size()), args.data());
  for (RValue& a : args) RValue_Free(&a);
  return result;
}

TEST_F(JsArray, StoreGrowsByHalfOrToTheIndex) {
  QBObjectBase* a = newArray();
  QBObjectBase* store = JS_ArrayStore(a);
  std::vector<int> capacities;
  for (uint32_t i = 0; i < 10; ++i) {
    RValue v = number(i);
    ASSERT_TRUE(JS_ArrayStoreSet(store, i, &v));
    capacities.push_back(store->m_slotCapacity);
  }
  EXPECT_EQ(capacities, (std::vector<int>{1, 2, 3, 4, 6, 6, 9, 9, 9, 13}));
  RValue v = number(1);
  JS_ArrayStoreSet(store, 100, &v);
  EXPECT_EQ(store->m_slotCapacity, 101);
  EXPECT_EQ(lengthOf(a), 101);
  // The gap stays holes.
  EXPECT_EQ(RValue_Kind(&store->m_slots[50]), VALUE_UNSET);
}

// A store replaces whatever the slot held, releasing a text's reference,
// and leaves the element configurable and writable whatever the stored
// value's own attributes: numbers over values that hold nothing take a
// shorter path than texts, objects and numbers over texts.
TEST_F(JsArray, StoresReplaceAnyElementAndSetItsAttributes) {
  QBObjectBase* store = JS_ArrayStore(newArray());
  RValue text;
  RValue_InitString(&text, "shared");
  const RValue object = JS_ObjectValue(JS_NewPlainObject());
  RValue undefined, flagged = number(7);
  RValue_SetUndefined(&undefined);
  flagged.flags = JS_ATTR_ALL;
  const RValue* olds[] = {&undefined, &text, &object, &flagged};
  const RValue* news[] = {&flagged, &text, &object, &undefined};
  for (const RValue* old : olds) {
    for (const RValue* value : news) {
      SCOPED_TRACE(std::to_string(RValue_Kind(old)) + " <- " + std::to_string(RValue_Kind(value)));
      ASSERT_TRUE(JS_ArrayStoreSet(store, 0, old));
      ASSERT_TRUE(JS_ArrayStoreSet(store, 0, value));
      const RValue& slot = store->m_slots[0];
      EXPECT_EQ(RValue_Kind(&slot), RValue_Kind(value));
      EXPECT_EQ(slot.flags, uint32_t(JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE));
      if (RValue_Kind(value) == VALUE_REAL) EXPECT_EQ(slot.val, 7);
      if (RValue_Kind(value) == VALUE_OBJECT) EXPECT_EQ(slot.pObj, object.pObj);
      if (RValue_Kind(value) == VALUE_STRING) EXPECT_STREQ(RValue_GetText(&slot), "shared");
    }
  }
  ASSERT_TRUE(JS_ArrayStoreSet(store, 0, &flagged));
  EXPECT_EQ(text.pRefString->m_refCount, 1) << "the texts stored and replaced gave their references back";
  RValue_Free(&text);
}

TEST_F(JsArray, LengthSetterReleasesOrAddsUndefinedSlots) {
  QBObjectBase* a = newArray();
  for (uint32_t i = 0; i < 4; ++i) {
    RValue s;
    RValue_InitString(&s, "text");
    JS_ArrayStoreSet(JS_ArrayStore(a), i, &s);
    RValue_Free(&s);
  }
  RValue n = number(1);
  JS_PutValue(a, &n, "length", false);
  QBObjectBase* store = JS_ArrayStore(a);
  EXPECT_EQ(lengthOf(a), 1);
  EXPECT_EQ(store->m_slotCapacity, 1);
  n = number(6);
  JS_PutValue(a, &n, "length", false);
  EXPECT_EQ(lengthOf(a), 6);
  EXPECT_EQ(RValue_Kind(&store->m_slots[0]), VALUE_STRING);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(RValue_Kind(&store->m_slots[i]), VALUE_UNDEFINED) << i;
  EXPECT_FALSE(VM_PendingException.flag);
}

// (The RangeErrors of the bounds need an interpreter entry to catch them:
// runner_e2e.ScriptArrays drives them.)
TEST_F(JsArray, ConstructorNumberOnlyReservesCappedRoom) {
  RValue ctor;
  RValue_InitUnset(&ctor);
  JS_GetValue(g_JSArrayPrototype, &ctor, "constructor");
  ASSERT_TRUE(JS_IsCallable(&ctor));
  for (double n : {5.0, 4294967295.0}) {
    SCOPED_TRACE(n);
    RValue arg = number(n), made;
    RValue_InitUnset(&made);
    JS_TryCall(nullptr, &made, &ctor, 1, &arg);
    ASSERT_EQ(RValue_Kind(&made), VALUE_OBJECT);
    EXPECT_EQ(lengthOf(made.pObj), 0);
    EXPECT_EQ(JS_ArrayStore(made.pObj)->m_slotCapacity, int(std::min(n, 65536.0)));
    EXPECT_FALSE(VM_PendingException.flag);
  }
}

TEST_F(JsArray, IndexNamesStopBelowTwoToTheThirtyTwoMinusOne) {
  QBObjectBase* a = arrayOf({7});
  RValue got;
  RValue_InitUnset(&got);
  JS_GetValue(a, &got, "");
  EXPECT_EQ(got.val, 7) << "the empty name is element 0";
  RValue v = number(3);
  JS_PutValue(a, &v, "4294967295", false);
  EXPECT_EQ(lengthOf(a), 1) << "2^32 - 1 is a plain property";
  JS_GetOwnProperty(a, &got, "4294967295");
  EXPECT_EQ(got.val, 3);
  JS_PutValue(a, &v, "99999999999999999999", false);
  EXPECT_EQ(lengthOf(a), 1) << "digits past 64 bits must not wrap into an index";
  // Deleting leaves a hole that takes a later write; past the end it fails.
  EXPECT_TRUE(JS_DeleteSlot(a, JS_SlotFor("0"), false));
  EXPECT_EQ(RValue_Kind(&JS_ArrayStore(a)->m_slots[0]), VALUE_UNSET);
  JS_PutValue(a, &v, "0", false);
  JS_GetValue(a, &got, "0");
  EXPECT_EQ(got.val, 3);
  EXPECT_FALSE(JS_DeleteSlot(a, JS_SlotFor("3"), false));
  RValue_Free(&got);
}

// Comparators as native functions: the count of calls, and ones that
// reshape the array they sort.
int s_comparisons = 0;
QBObjectBase* s_sorted = nullptr;
void countingCompare(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  ++s_comparisons;
  RValue_SetReal(result, args[0].val - args[1].val);
}
void pushingCompare(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  RValue v = number(-1);
  JS_ArrayStoreSet(JS_ArrayStore(s_sorted), uint32_t(JS_ArrayStore(s_sorted)->m_slotCount), &v);
  RValue_SetReal(result, args[0].val - args[1].val);
}
void emptyingCompare(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  RValue zero = number(0);
  JS_PutValue(s_sorted, &zero, "length", false);
  RValue_SetReal(result, args[1].val - args[0].val);
}
void poppingCompare(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  RValue popped = callMethod(s_sorted, "pop", {});
  RValue_Free(&popped);
  RValue_SetReal(result, args[0].val - args[1].val);
}

RValue function(void (*handler)(RValue*, CInstance*, CInstance*, int, RValue*)) {
  return JS_ObjectValue(JS_CreateNativeFunction(handler, 2, false));
}

TEST_F(JsArray, SortOfManyEqualKeysStaysNLogN) {
  std::vector<double> values(10000, 5.0);
  for (size_t i = 0; i < values.size(); i += 7) values[i] = double(i % 13);
  std::multiset<double> before(values.begin(), values.end());
  QBObjectBase* a = arrayOf(values);
  s_comparisons = 0;
  RValue r = callMethod(a, "sort", {function(countingCompare)});
  EXPECT_EQ(r.pObj, a);
  EXPECT_LE(s_comparisons, 10000 * 14 * 2) << "comparisons grow faster than n log n";
  std::vector<double> after;
  QBObjectBase* store = JS_ArrayStore(a);
  for (int i = 0; i < store->m_slotCount; ++i) after.push_back(store->m_slots[i].val);
  EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
  EXPECT_EQ(std::multiset<double>(after.begin(), after.end()), before);
}

TEST_F(JsArray, ComparatorsThatReshapeTheArrayNeverReachFreedSlots) {
  const struct {
    const char* name;
    void (*compare)(RValue*, CInstance*, CInstance*, int, RValue*);
  } kCases[] = {{"push", pushingCompare}, {"set length 0", emptyingCompare}, {"pop", poppingCompare}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<double> values;
    for (int i = 0; i < 300; ++i) values.push_back(double((i * 7919) % 300));
    s_sorted = arrayOf(values);
    RValue r = callMethod(s_sorted, "sort", {function(c.compare)});
    EXPECT_EQ(r.pObj, s_sorted);
    // The sorted copy is written back over whatever the comparator left.
    QBObjectBase* store = JS_ArrayStore(s_sorted);
    ASSERT_GE(store->m_slotCount, 300);
    std::multiset<double> head;
    for (int i = 0; i < 300; ++i) head.insert(store->m_slots[i].val);
    EXPECT_EQ(head, std::multiset<double>(values.begin(), values.end()));
  }
}

void lengthZero(RValue* result, CInstance*, CInstance*, int, RValue*) {
  RValue zero = number(0);
  JS_PutValue(s_sorted, &zero, "length", false);
  RValue_SetReal(result, 1);
}
void pushAndDouble(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  RValue v = number(1);
  JS_ArrayStoreSet(JS_ArrayStore(s_sorted), uint32_t(JS_ArrayStore(s_sorted)->m_slotCount), &v);
  RValue_SetReal(result, RValue_Kind(&args[0]) == VALUE_REAL ? args[0].val * 2 : -1);
}

TEST_F(JsArray, CallbacksThatReshapeTheArrayAreSeenAtEachStep) {
  for (const char* method : {"map", "forEach", "every", "some", "filter", "reduce", "reduceRight"}) {
    SCOPED_TRACE(method);
    s_sorted = arrayOf({1, 2, 3, 4});
    RValue r = callMethod(s_sorted, method, {function(lengthZero)});
    EXPECT_EQ(lengthOf(s_sorted), 0);
    EXPECT_FALSE(VM_PendingException.flag);
    RValue_Free(&r);
    s_sorted = arrayOf({1, 2, 3, 4});
    r = callMethod(s_sorted, method, {function(pushAndDouble)});
    EXPECT_FALSE(VM_PendingException.flag);
    // Elements appended by the callback are not visited.
    if (std::strcmp(method, "map") == 0) {
      ASSERT_EQ(RValue_Kind(&r), VALUE_OBJECT);
      EXPECT_EQ(lengthOf(r.pObj), 4);
    }
    RValue_Free(&r);
  }
}

void keepOdd(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  JS_SetBoolResult(result, std::fmod(args[0].val, 2.0) != 0.0);
}
void keepNone(RValue* result, CInstance*, CInstance*, int, RValue*) { JS_SetBoolResult(result, false); }
void timesThree(RValue* result, CInstance*, CInstance*, int, RValue* args) { RValue_SetReal(result, args[0].val * 3); }

// The element kinds and numbers of an Array's store, holes as NaN.
std::vector<double> elements(QBObjectBase* a) {
  std::vector<double> out;
  QBObjectBase* store = JS_ArrayStore(a);
  for (int32_t i = 0; i < store->m_slotCount; ++i) {
    const RValue* v = &store->m_slots[i];
    out.push_back(RValue_Kind(v) == VALUE_REAL ? v->val : NAN);
  }
  return out;
}

TEST_F(JsArray, FilterAndMapResultsHoldTheirElementsInOrderAndTakeNewOnes) {
  // Big enough for the results to outgrow any first reservation, with holes.
  std::vector<double> values;
  for (int i = 0; i < 70000; ++i) values.push_back(i);
  QBObjectBase* a = arrayOf(values);
  RValue hole;
  RValue_InitUnset(&hole);
  for (uint32_t i : {1u, 2u, 69999u}) JS_ArrayStoreSet(JS_ArrayStore(a), i, &hole);
  std::vector<double> odd, tripled;
  for (int i = 0; i < 70000; ++i) {
    const bool holed = i == 1 || i == 2 || i == 69999;
    if (!holed && i % 2 != 0) odd.push_back(i);
    tripled.push_back(holed ? NAN : 3.0 * i);
  }
  struct Case {
    const char* method;
    void (*callback)(RValue*, CInstance*, CInstance*, int, RValue*);
    std::vector<double> want;
  };
  const Case kCases[] = {{"filter", keepOdd, odd}, {"filter", keepNone, {}}, {"map", timesThree, tripled}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.method);
    RValue r = callMethod(a, c.method, {function(c.callback)});
    ASSERT_EQ(RValue_Kind(&r), VALUE_OBJECT);
    std::vector<double> got = elements(r.pObj);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      if (std::isnan(c.want[i]) != std::isnan(got[i]) || (!std::isnan(got[i]) && got[i] != c.want[i])) {
        ADD_FAILURE() << "element " << i << ": " << got[i] << ", want " << c.want[i];
        break;
      }
    }
    // No more than a quarter of the store is left over, and it still grows.
    QBObjectBase* store = JS_ArrayStore(r.pObj);
    EXPECT_LE(store->m_slotCapacity - store->m_slotCount, store->m_slotCapacity / 4);
    RValue pushed = callMethod(r.pObj, "push", {number(-5)});
    RValue_Free(&pushed);
    EXPECT_EQ(lengthOf(r.pObj), double(c.want.size() + 1));
    RValue last;
    RValue_InitUnset(&last);
    JS_GetValue(r.pObj, &last, std::to_string(c.want.size()).c_str());
    EXPECT_EQ(last.val, -5);
    RValue_Free(&r);
  }
}

double s_keepBelow = 0;
void keepBelow(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  JS_SetBoolResult(result, args[0].val < s_keepBelow);
}

// What a result's room is shows when its "length" is set back to the
// source's: room past the used length reads as holes, growth past the room
// as undefined. filter gives back its room only when over a quarter is left
// (a result of many elements keeping its block), and map fills its room.
TEST_F(JsArray, FilterAndMapLeaveTheRoomTheirLengthSetterSees) {
  struct Case {
    const char* method;
    void (*callback)(RValue*, CInstance*, CInstance*, int, RValue*);
    int source;
    double keepBelow;
    uint32_t used;
    bool tailHoles;  // else undefined
  };
  const Case kCases[] = {{"filter", keepBelow, 10, 9, 9, true},          {"filter", keepBelow, 10, 5, 5, false},
                         {"filter", keepBelow, 30000, 29000, 29000, true}, {"filter", keepBelow, 30000, 20000, 20000, false},
                         {"filter", keepBelow, 10, 0, 0, false},          {"map", timesThree, 10, 0, 10, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.source) + " " + std::to_string(c.keepBelow));
    std::vector<double> values;
    for (int i = 0; i < c.source; ++i) values.push_back(i);
    QBObjectBase* a = arrayOf(values);
    s_keepBelow = c.keepBelow;
    RValue r = callMethod(a, c.method, {function(c.callback)});
    ASSERT_EQ(RValue_Kind(&r), VALUE_OBJECT);
    QBObjectBase* store = JS_ArrayStore(r.pObj);
    ASSERT_EQ(uint32_t(store->m_slotCount), c.used);
    const double scale = c.callback == timesThree ? 3 : 1;
    for (uint32_t i = 0; i < c.used; ++i) ASSERT_EQ(store->m_slots[i].val, scale * i) << i;
    RValue n = number(c.source);
    JS_PutValue(r.pObj, &n, "length", false);
    ASSERT_EQ(store->m_slotCount, c.source);
    for (int i = int(c.used); i < c.source; ++i) {
      ASSERT_EQ(RValue_Kind(&store->m_slots[i]), c.tailHoles ? VALUE_UNSET : VALUE_UNDEFINED) << i;
    }
    RValue_Free(&r);
  }
  EXPECT_FALSE(VM_PendingException.flag);
}

std::vector<std::string> names(QBObjectBase* object, uint32_t filter, bool prototypes) {
  std::vector<std::string> out;
  JS_PropertyIterator* it = JS_PropertyIterator::Start(object, filter, prototypes);
  for (const char* n; it->Next(&n);) out.push_back(n);
  delete it;
  return out;
}

TEST_F(JsArray, IteratorListsShadowedNamesOnceAndNoHiddenOnes) {
  QBObjectBase* proto = JS_NewPlainObject();
  JS_SetOwnNumber(proto, "a", 1, JS_ATTR_ALL);
  JS_SetOwnNumber(proto, "b", 2, JS_ATTR_ALL);
  JS_SetOwnNumber(proto, "hidden", 2, JS_ATTR_WRITABLE);
  QBObjectBase* o = JS_NewPlainObject();
  o->m_prototype = proto;
  // The same value as the inherited one: still a shadow.
  JS_SetOwnNumber(o, "a", 1, JS_ATTR_ALL);
  JS_SetOwnNumber(o, "c", 3, JS_ATTR_ALL);
  JS_SetOwnNumber(o, "b", 9, JS_ATTR_WRITABLE);  // not enumerable, hides proto's b
  std::vector<std::string> got = names(o, JS_ATTR_ENUMERABLE, true);
  std::multiset<std::string> set(got.begin(), got.end());
  EXPECT_EQ(set, (std::multiset<std::string>{"a", "c"}));
  // Arrays: literal-like elements (enumerable) listed, internal names never.
  QBObjectBase* a = newArray();
  RValue v = number(1);
  JS_ArrayStoreSet(JS_ArrayStore(a), 0, &v);
  JS_ArrayStore(a)->m_slots[0].flags = JS_ATTR_ALL;
  JS_ArrayStoreSet(JS_ArrayStore(a), 2, &v);  // not enumerable, like push
  EXPECT_EQ(names(a, JS_ATTR_ENUMERABLE, true), (std::vector<std::string>{"0"}));
  for (const std::string& n : names(a, 0, false)) EXPECT_NE(n.rfind("[[", 0), 0u) << n;
}

TEST_F(JsArray, IteratorSurvivesObjectsChangingUnderIt) {
  QBObjectBase* o = JS_NewPlainObject();
  for (int i = 0; i < 4; ++i) JS_SetOwnNumber(o, ("p" + std::to_string(i)).c_str(), i, JS_ATTR_ALL);
  JS_PropertyIterator* it = JS_PropertyIterator::Start(o, JS_ATTR_ENUMERABLE, true);
  std::vector<std::string> seen;
  for (const char* n; it->Next(&n) && seen.size() < 100;) {
    seen.push_back(n);
    // Grow the map past several doublings, delete what was listed and one
    // name not reached yet.
    for (int k = 0; k < 20; ++k) {
      JS_SetOwnNumber(o, ("q" + std::to_string(seen.size() * 20 + k)).c_str(), k, JS_ATTR_ALL);
    }
    JS_DeleteSlot(o, JS_SlotFor(n), false);
    if (seen.size() == 1) JS_DeleteSlot(o, JS_SlotFor(seen[0] == "p3" ? "p2" : "p3"), false);
  }
  delete it;
  // The names present when the walk began, less the one deleted before its turn.
  EXPECT_EQ(seen.size(), 3u);
  for (const std::string& n : seen) EXPECT_EQ(n[0], 'p') << n;
  // An array emptied under the iterator ends it at the new length.
  QBObjectBase* a = arrayOf({1, 2, 3, 4, 5});
  for (int i = 0; i < 5; ++i) JS_ArrayStore(a)->m_slots[i].flags = JS_ATTR_ALL;
  it = JS_PropertyIterator::Start(a, JS_ATTR_ENUMERABLE, false);
  seen.clear();
  for (const char* n; it->Next(&n);) {
    seen.push_back(n);
    RValue one = number(1);
    JS_PutValue(a, &one, "length", false);
  }
  delete it;
  EXPECT_EQ(seen, (std::vector<std::string>{"0"}));
}

TEST_F(JsArray, DebugTextListsEveryOwnPropertyWithInternalNames) {
  QBObjectBase* a = arrayOf({4});
  JS_SetOwnString(a, "tag", "t", JS_ATTR_ALL);
  char* text = JS_ObjectToDebugText(a);
  const std::string t = text;
  MemFree(text);
  EXPECT_NE(t.find("tag = t\n"), std::string::npos) << t;
  EXPECT_NE(t.find("0 = 4\n"), std::string::npos) << t;
  EXPECT_NE(t.find("[[Elements]] = "), std::string::npos) << t;
  EXPECT_NE(t.find("length = "), std::string::npos) << t;
}

}  // namespace

namespace {

std::vector<std::string> texts(QBObjectBase* a) {
  std::vector<std::string> out;
  QBObjectBase* store = JS_ArrayStore(a);
  for (int32_t i = 0; i < store->m_slotCount; ++i) {
    const char* t = RValue_Kind(&store->m_slots[i]) == VALUE_STRING ? RValue_GetText(&store->m_slots[i]) : nullptr;
    out.push_back(t != nullptr ? t : "<not a text>");
  }
  return out;
}

// A member of a built-in object, reached from the prototype records.
RValue memberOf(QBObjectBase* object, const char* name) {
  RValue member;
  RValue_InitUnset(&member);
  JS_GetValue(object, &member, name);
  return member;
}

std::vector<RValue> s_applied;
void recordArguments(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  for (int i = 0; i < argc; ++i) {
    RValue copy;
    RValue_Copy(&copy, &args[i]);
    s_applied.push_back(copy);
  }
  RValue_SetUndefined(result);
}
void fortyTwo(RValue* result, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(result, 42); }
void two(RValue* result, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(result, 2); }

}  // namespace

// Object.keys and for-in hand out names as texts that share a record per
// name: each text must stay whole after the property, the object's other
// texts and the runtime's name records are gone.
TEST_F(JsArray, KeysAndForInNamesStayValidTextsAfterTheirSources) {
  QBObjectBase* proto = JS_NewPlainObject();
  JS_SetOwnNumber(proto, "inherited", 1, JS_ATTR_ALL);
  QBObjectBase* o = JS_NewPlainObject();
  o->m_prototype = proto;
  for (const char* n : {"alpha", "beta", "gamma"}) JS_SetOwnNumber(o, n, 1, JS_ATTR_ALL);
  JS_SetOwnNumber(o, "hidden", 1, JS_ATTR_WRITABLE);
  RValue object = memberOf(g_JSObjectPrototype, "constructor");
  ASSERT_EQ(RValue_Kind(&object), VALUE_OBJECT);
  RValue keys = memberOf(object.pObj, "keys");
  RValue_Free(&object);
  ASSERT_TRUE(JS_IsCallable(&keys));
  RValue arg = JS_ObjectValue(o), first, second;
  RValue_InitUnset(&first);
  RValue_InitUnset(&second);
  JS_TryCall(nullptr, &first, &keys, 1, &arg);
  JS_TryCall(nullptr, &second, &keys, 1, &arg);
  ASSERT_EQ(RValue_Kind(&first), VALUE_OBJECT);
  ASSERT_EQ(RValue_Kind(&second), VALUE_OBJECT);
  const std::vector<std::string> listed = texts(first.pObj);
  EXPECT_EQ(std::multiset<std::string>(listed.begin(), listed.end()),
            (std::multiset<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(texts(second.pObj), listed);
  // for-in: own names, the prototype's and an Array's indexes, as texts.
  QBObjectBase* a = arrayOf({5, 6});
  for (int i = 0; i < 2; ++i) JS_ArrayStore(a)->m_slots[i].flags = JS_ATTR_ALL;
  std::vector<RValue> walked;
  for (QBObjectBase* target : {o, a}) {
    RValue start = JS_ObjectValue(target), it, name;
    RValue_InitUnset(&it);
    RValue_InitUnset(&name);
    F_JS_ForInStart(&it, nullptr, nullptr, 1, &start);
    for (int guard = 0; guard < 20; ++guard) {
      F_JS_ForInNext(&name, nullptr, nullptr, 1, &it);
      if (RValue_Kind(&name) != VALUE_STRING) break;
      RValue copy;
      RValue_Copy(&copy, &name);
      walked.push_back(copy);
    }
    RValue_Free(&name);
    F_JS_ForInEnd(nullptr, nullptr, nullptr, 1, &it);
  }
  // The sources go: a property, the second list, the name records.
  JS_DeleteSlot(o, JS_SlotFor("alpha"), false);
  RValue_Free(&second);
  JS_ForgetSlotCache();
  EXPECT_EQ(texts(first.pObj), listed);
  std::multiset<std::string> got;
  for (RValue& v : walked) {
    got.insert(RValue_GetText(&v));
    RValue_Free(&v);
  }
  EXPECT_EQ(got, (std::multiset<std::string>{"alpha", "beta", "gamma", "inherited", "0", "1"}));
  RValue_Free(&first);
  RValue_Free(&keys);
}

// An array literal and the Array constructor copy each argument in order,
// numbers, texts and objects alike, with the attributes of each path.
TEST_F(JsArray, LiteralAndConstructorCopyEveryKindOfArgument) {
  RValue args[4];
  args[0] = number(1.5);
  RValue_InitString(&args[1], "text");
  args[2] = JS_ObjectValue(JS_NewPlainObject());
  RValue_SetUndefined(&args[3]);
  args[0].flags = 0;
  RValue arrayCtor = memberOf(g_JSArrayPrototype, "constructor");
  ASSERT_TRUE(JS_IsCallable(&arrayCtor));
  for (bool literal : {true, false}) {
    SCOPED_TRACE(literal ? "literal" : "constructor");
    RValue made;
    RValue_InitUnset(&made);
    if (literal) {
      F_JS_NewArray(&made, nullptr, nullptr, 4, args);
    } else {
      JS_TryCall(nullptr, &made, &arrayCtor, 4, args);
    }
    ASSERT_EQ(RValue_Kind(&made), VALUE_OBJECT);
    QBObjectBase* store = JS_ArrayStore(made.pObj);
    ASSERT_EQ(store->m_slotCount, 4);
    const uint32_t attributes = literal ? uint32_t(JS_ATTR_ALL) : uint32_t(JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(RValue_Kind(&store->m_slots[i]), RValue_Kind(&args[i])) << i;
      EXPECT_EQ(store->m_slots[i].flags, attributes) << i;
    }
    EXPECT_EQ(store->m_slots[0].val, 1.5);
    EXPECT_STREQ(RValue_GetText(&store->m_slots[1]), "text");
    EXPECT_EQ(store->m_slots[2].pObj, args[2].pObj);
  }
  EXPECT_EQ(args[1].pRefString->m_refCount, 3) << "each array holds the text once";
  RValue_Free(&args[1]);
  RValue_Free(&arrayCtor);
}

// apply reads an Array's elements from its store; holes still find what the
// prototype chain has under the index, and accessor elements run.
TEST_F(JsArray, ApplyOfAnArrayPassesElementsHolesAndAccessorsAsTheyRead) {
  RValue applyFn = memberOf(g_JSFunctionPrototype, "apply");
  ASSERT_TRUE(JS_IsCallable(&applyFn));
  RValue target = function(recordArguments);
  QBObjectBase* a = arrayOf({1, 2, 3, 4});
  RValue hole;
  RValue_InitUnset(&hole);
  JS_ArrayStoreSet(JS_ArrayStore(a), 1, &hole);
  JS_ArrayStoreSet(JS_ArrayStore(a), 3, &hole);
  // Element 2 becomes an accessor whose getter gives 42.
  QBObjectBase* pair = JS_NewAccessorPair();
  pair->m_slots[0].pObj = JS_CreateNativeFunction(fortyTwo, 0, false);
  pair->m_slots[0].kind = VALUE_ACCESSOR;
  const RValue accessor = JS_ObjectValue(pair);
  JS_ArrayStoreSet(JS_ArrayStore(a), 2, &accessor);
  RValue inherited = number(7);
  JS_PutValue(g_JSArrayPrototype, &inherited, "3", false);
  RValue args[2];
  RValue_SetUndefined(&args[0]);
  args[1] = JS_ObjectValue(a);
  for (bool withInherited : {true, false}) {
    SCOPED_TRACE(withInherited);
    if (!withInherited) JS_DeleteSlot(g_JSArrayPrototype, JS_SlotFor("3"), false);
    s_applied.clear();
    RValue result;
    RValue_SetReal(&result, 0);
    JS_TryCall(reinterpret_cast<CInstance*>(target.pObj), &result, &applyFn, 2, args);
    RValue_Free(&result);
    ASSERT_EQ(s_applied.size(), 4u);
    EXPECT_EQ(s_applied[0].val, 1);
    EXPECT_EQ(RValue_Kind(&s_applied[1]), VALUE_UNDEFINED);
    EXPECT_EQ(s_applied[2].val, 42) << "the accessor element's getter";
    if (withInherited) {
      EXPECT_EQ(s_applied[3].val, 7) << "a hole reads the prototype's element";
    } else {
      EXPECT_EQ(RValue_Kind(&s_applied[3]), VALUE_UNDEFINED);
    }
    for (RValue& v : s_applied) RValue_Free(&v);
  }
  s_applied.clear();
  EXPECT_FALSE(VM_PendingException.flag);
  RValue_Free(&applyFn);
}

// apply takes an Array's "length" from its store only while the read would
// reach the shared accessor's own getter: an own data "length", an own
// accessor, a deleted "length" and a shared pair whose getter was replaced
// each give what the general [[Get]] reads.
TEST_F(JsArray, ApplyCountsWhatReadingLengthGives) {
  RValue applyFn = memberOf(g_JSFunctionPrototype, "apply");
  ASSERT_TRUE(JS_IsCallable(&applyFn));
  RValue target = function(recordArguments);
  const RValue twoValue = number(2);
  QBObjectBase* twoGetter = JS_NewAccessorPair();
  twoGetter->m_slots[0].pObj = JS_CreateNativeFunction(two, 0, false);
  twoGetter->m_slots[0].kind = VALUE_ACCESSOR;
  const RValue twoAccessor = JS_ObjectValue(twoGetter);
  enum class Length { Shared, OwnNumber, OwnAccessor, Deleted, SharedGetterReplaced };
  const struct {
    Length length;
    size_t passed;
  } cases[] = {{Length::Shared, 3}, {Length::OwnNumber, 2}, {Length::OwnAccessor, 2}, {Length::Deleted, 0},
               {Length::SharedGetterReplaced, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.length));
    QBObjectBase* a = arrayOf({1, 2, 3});
    QBObjectBase* shared = Variable_FindSlotValue(a, JS_LengthSlot())->pObj;
    const RValue sharedGetter = shared->m_slots[0];
    switch (c.length) {
      case Length::Shared: break;
      case Length::OwnNumber: JS_SetOwn(a, JS_LengthSlot(), &twoValue, JS_ATTR_ALL); break;
      case Length::OwnAccessor: JS_SetOwn(a, JS_LengthSlot(), &twoAccessor, JS_ATTR_ALL); break;
      case Length::Deleted: JS_DeleteSlot(a, JS_LengthSlot(), false); break;
      case Length::SharedGetterReplaced: shared->m_slots[0] = twoGetter->m_slots[0]; break;
    }
    RValue args[2];
    RValue_SetUndefined(&args[0]);
    args[1] = JS_ObjectValue(a);
    s_applied.clear();
    RValue result;
    RValue_SetReal(&result, 0);
    JS_TryCall(reinterpret_cast<CInstance*>(target.pObj), &result, &applyFn, 2, args);
    RValue_Free(&result);
    shared->m_slots[0] = sharedGetter;
    ASSERT_EQ(s_applied.size(), c.passed);
    for (size_t i = 0; i < c.passed; ++i) EXPECT_EQ(s_applied[i].val, double(i + 1));
    for (RValue& v : s_applied) RValue_Free(&v);
  }
  s_applied.clear();
  EXPECT_FALSE(VM_PendingException.flag);
  RValue_Free(&applyFn);
}

// Growth past the capacity keeps every used element (references and all)
// and leaves the new room unset, the room past the used length included.
TEST_F(JsArray, ReservedRoomKeepsElementsAndHolesAndAddsUnsetSlots) {
  QBObjectBase* a = newArray();
  QBObjectBase* store = JS_ArrayStore(a);
  for (uint32_t i = 0; i < 5; ++i) {
    RValue s;
    RValue_InitString(&s, ("text " + std::to_string(i)).c_str());
    if (i != 2) JS_ArrayStoreSet(store, i, &s);
    RValue_Free(&s);
  }
  const int32_t used = store->m_slotCount;
  JS_ArrayReserve(store, 100000);
  EXPECT_EQ(store->m_slotCapacity, 100000);
  EXPECT_EQ(store->m_slotCount, used);
  for (uint32_t i = 0; i < 5; ++i) {
    if (i == 2) {
      EXPECT_EQ(RValue_Kind(&store->m_slots[i]), VALUE_UNSET);
    } else {
      EXPECT_STREQ(RValue_GetText(&store->m_slots[i]), ("text " + std::to_string(i)).c_str());
    }
  }
  for (int32_t i = used; i < 100000; i += 997) ASSERT_EQ(RValue_Kind(&store->m_slots[i]), VALUE_UNSET) << i;
  EXPECT_EQ(RValue_Kind(&store->m_slots[99999]), VALUE_UNSET);
  RValue v = number(9);
  JS_ArrayStoreSet(store, 100001, &v);  // past the room: grows again
  EXPECT_EQ(store->m_slots[100001].val, 9);
  EXPECT_STREQ(RValue_GetText(&store->m_slots[4]), "text 4");
  EXPECT_EQ(RValue_Kind(&store->m_slots[100000]), VALUE_UNSET);
}

namespace {

// A record whose map starts with 8 entries, given the ids an Array holds.
QBObjectBase* eightEntryArrayShape() {
  QBObjectBase* r = ObjectBase_Alloc(0, VALUE_UNSET, false);
  ObjectBase_GetSlot(r, JS_ElementsSlot());
  ObjectBase_GetSlot(r, JS_LengthSlot());
  EXPECT_EQ(r->m_properties->Capacity(), 8u);
  return r;
}

}  // namespace

// An Array's map starts smaller than 8 entries; as named properties come
// (and in the next lives of its record, and when a map is copied into it)
// the order its entries are listed in is always that of a map that began
// with 8 entries and took the same ids.
TEST_F(JsArray, SmallFirstMapListsEntriesAsAnEightEntryMapDoes) {
  QBObjectBase* a = newArray();
  ASSERT_LT(a->m_properties->Capacity(), 8u) << "no small map: ids " << JS_ElementsSlot() << ", " << JS_LengthSlot();
  QBObjectBase* reference = eightEntryArrayShape();
  EXPECT_EQ(MapOrder(a), MapOrder(reference));
  for (int i = 0; i < 40; ++i) {
    const std::string name = "named" + std::to_string(i);
    JS_SetOwnString(a, name.c_str(), "t", JS_ATTR_ALL);
    ObjectBase_GetSlot(reference, JS_SlotFor(name.c_str()));
    ASSERT_EQ(MapOrder(a), MapOrder(reference)) << "after " << name;
  }
  // for-in lists the names in the map's order, then the elements.
  RValue one = number(1);
  JS_ArrayStoreSet(JS_ArrayStore(a), 0, &one);
  JS_ArrayStore(a)->m_slots[0].flags = JS_ATTR_ALL;
  std::vector<std::string> expected;
  for (int32_t id : MapOrder(reference)) {
    if (id != JS_ElementsSlot() && id != JS_LengthSlot()) expected.push_back(JS_SlotName(id));
  }
  expected.push_back("0");
  EXPECT_EQ(names(a, JS_ATTR_ENUMERABLE, true), expected);

  // A record that kept a small map serves any object in its next life.
  QBObjectBase* b = newArray();
  ObjectBase_Free(b);
  QBObjectBase* plain = ObjectBase_Alloc(0, VALUE_UNSET, false);
  ASSERT_EQ(plain, b);
  QBObjectBase* plainReference = ObjectBase_Alloc(0, VALUE_UNSET, false);
  for (const char* name : {"x", "length", "y", "[[Elements]]", "z"}) {
    ObjectBase_GetSlot(plain, JS_SlotFor(name));
    ObjectBase_GetSlot(plainReference, JS_SlotFor(name));
    ASSERT_EQ(MapOrder(plain), MapOrder(plainReference)) << "after " << name;
  }
  QBObjectBase* c = newArray();
  ObjectBase_Free(c);
  QBObjectBase* copy = ObjectBase_Alloc(0, VALUE_UNSET, false);
  ASSERT_EQ(copy, c);
  ObjectBase_CloneProperties(copy, reference);
  EXPECT_EQ(MapOrder(copy), MapOrder(reference));
}
