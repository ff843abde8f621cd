// Conversions of objects, the Error family and instanceof's test, on the
// runtime's own objects (no game running).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "map_order.h"
#include "vm/function_table.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "vm/variables.h"

namespace {

class JsCore : public ::testing::Test {
 protected:
  void SetUp() override { JS_InitGlobalObjects(); }
  void TearDown() override { JS_FreeAll(); }
};

RValue number(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}

RValue kindValue(uint32_t kind, int64_t bits) {
  RValue v;
  v.v64 = bits;
  v.flags = 0;
  v.kind = kind;
  return v;
}

std::string text(const RValue* v) {
  const char* t = RValue_Kind(v) == VALUE_STRING ? RValue_GetText(v) : nullptr;
  return t != nullptr ? t : "<no text>";
}

void returnsFive(RValue* result, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(result, 5); }
void returnsText(RValue* result, CInstance*, CInstance*, int, RValue*) { RValue_InitString(result, "s"); }
void returnsObject(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  *result = JS_ObjectValue(reinterpret_cast<QBObjectBase*>(self));
}

TEST_F(JsCore, ToBooleanOfEachKind) {
  RValue empty, word;
  RValue_InitString(&empty, "");
  RValue_InitString(&word, "a");
  const struct {
    const char* name;
    RValue value;
    bool want;
  } kCases[] = {
      {"zero", number(0), false},          {"minus zero", number(-0.0), false}, {"NaN", number(std::nan("")), false},
      {"one", number(1), true},            {"int32 0", kindValue(VALUE_INT32, 0), false},
      {"int32 5", kindValue(VALUE_INT32, 5), true}, {"int64 big", kindValue(VALUE_INT64, int64_t(1) << 40), true},
      {"undefined", kindValue(VALUE_UNDEFINED, 0), false}, {"null", kindValue(VALUE_NULL, 0), false},
      {"empty text", empty, false},        {"text", word, true},
      {"object", JS_ObjectValue(JS_NewPlainObject()), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JS_ToBoolean(&c.value), c.want);
  }
  RValue_Free(&empty);
  RValue_Free(&word);
}

TEST_F(JsCore, KindsDifferOnlyOutsideTheNumericKinds) {
  EXPECT_FALSE(JS_KindsDiffer(VALUE_REAL, VALUE_INT64));
  EXPECT_FALSE(JS_KindsDiffer(VALUE_BOOL, VALUE_INT32));
  EXPECT_FALSE(JS_KindsDiffer(VALUE_STRING, VALUE_STRING));
  EXPECT_TRUE(JS_KindsDiffer(VALUE_STRING, VALUE_REAL));
  EXPECT_TRUE(JS_KindsDiffer(VALUE_NULL, VALUE_UNDEFINED));
}

// [[DefaultValue]]: the hint picks the order; without one a Date asks
// toString first and every other object valueOf.
TEST_F(JsCore, DefaultValueFollowsTheHintAndTheDateClass) {
  const struct {
    const char* className;
    int hint;
    const char* want;
  } kCases[] = {
      {"Object", JS_HINT_KIND_NONE, "5"},   {"Date", JS_HINT_KIND_NONE, "s"},
      {"Object", JS_HINT_KIND_STRING, "s"}, {"Date", JS_HINT_KIND_NUMBER, "5"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.className) + " " + std::to_string(c.hint));
    QBObjectBase* o = JS_NewPlainObject();
    o->m_className = c.className;
    JS_SetOwnObject(o, "valueOf", JS_CreateNativeFunction(returnsFive, 0, false), JS_ATTR_ALL);
    JS_SetOwnObject(o, "toString", JS_CreateNativeFunction(returnsText, 0, false), JS_ATTR_ALL);
    RValue out;
    RValue_InitUnset(&out);
    ASSERT_EQ(JS_Object_DefaultValue(o, &out, c.hint), JS_DONE);
    EXPECT_EQ(RValue_Kind(&out) == VALUE_STRING ? text(&out) : std::to_string(int(out.val)), c.want);
    RValue_Free(&out);
  }
  QBObjectBase* stubborn = JS_NewPlainObject();
  JS_SetOwnObject(stubborn, "valueOf", JS_CreateNativeFunction(returnsObject, 0, false), JS_ATTR_ALL);
  JS_SetOwnObject(stubborn, "toString", JS_CreateNativeFunction(returnsObject, 0, false), JS_ATTR_ALL);
  RValue out;
  RValue_InitUnset(&out);
  EXPECT_EQ(JS_Object_DefaultValue(stubborn, &out, JS_HINT_KIND_NONE), JS_CANNOT);
}

std::string errorText(const char* name, const char* message) {
  RValue arg;
  RValue_InitString(&arg, message);
  RValue error;
  RValue_InitUnset(&error);
  JS_CreateErrorObject("TypeError", JS_ErrorPrototype(5), &error, 1, &arg);
  RValue_Free(&arg);
  JS_SetOwnString(error.pObj, "name", name, 0);
  RValue method;
  RValue_InitUnset(&method);
  JS_GetValue(error.pObj, &method, "toString");
  RValue out;
  RValue_InitUnset(&out);
  EXPECT_EQ(JS_TryCall(reinterpret_cast<CInstance*>(error.pObj), &out, &method, 0, nullptr), JS_DONE);
  std::string t = text(&out);
  RValue_Free(&out);
  return t;
}

TEST_F(JsCore, ErrorToStringJoinsNameAndMessage) {
  EXPECT_EQ(errorText("TypeError", "oops"), "TypeError: oops");
  EXPECT_EQ(errorText("TypeError", ""), "TypeError");
  EXPECT_EQ(errorText("", "oops"), "oops");
}

TEST_F(JsCore, ErrorObjectsAndPrototypes) {
  RValue error;
  RValue_InitUnset(&error);
  JS_CreateErrorObject("RangeError", JS_ErrorPrototype(2), &error, 0, nullptr);
  RValue field;
  RValue_InitUnset(&field);
  JS_GetValue(error.pObj, &field, "message");
  EXPECT_EQ(text(&field), "");
  RValue_Free(&field);
  RValue_InitUnset(&field);
  JS_GetValue(error.pObj, &field, "name");
  EXPECT_EQ(text(&field), "RangeError");
  RValue_Free(&field);
  EXPECT_STREQ(error.pObj->m_className, "Error");
  EXPECT_EQ(error.pObj->m_prototype, JS_ErrorPrototype(2));
  // Every prototype has its own toString; the six others chain to Error's.
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    RValue own;
    RValue_InitUnset(&own);
    JS_GetOwnProperty(JS_ErrorPrototype(i), &own, "toString");
    EXPECT_TRUE(JS_IsCallable(&own));
    EXPECT_EQ(JS_ErrorPrototype(i)->m_prototype, i == 0 ? g_JSObjectPrototype : JS_ErrorPrototype(0));
  }
}

TEST_F(JsCore, HasInstanceOfNonObjectsAndNonObjectPrototypes) {
  CScriptRef* f = JS_CreateNativeFunction(returnsFive, 0, true);
  QBObjectBase* proto = JS_NewPlainObject();
  RValue protoValue = JS_ObjectValue(proto);
  JS_SetOwn(f, JS_PrototypeSlot(), &protoValue, JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE);
  QBObjectBase* child = JS_NewPlainObject();
  child->m_prototype = proto;
  const RValue childValue = JS_ObjectValue(child);
  const RValue five = number(5);
  EXPECT_EQ(JS_HasInstance(f, &childValue), 1);
  EXPECT_EQ(JS_HasInstance(f, &five), 0);
  const RValue protoItself = JS_ObjectValue(proto);
  EXPECT_EQ(JS_HasInstance(f, &protoItself), 0);  // the chain starts at the value's prototype
  RValue three = number(3);
  JS_SetOwn(f, JS_PrototypeSlot(), &three, JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE);
  EXPECT_EQ(JS_HasInstance(f, &childValue), 2);
}

// A function's "length" as its calls read it (the Arguments store's size is
// max(length, argument count)) follows every write of the property: after
// calls, through native stores, a deletion and a new value, a property map
// grown past several capacities, and a get-own-property hook of its own.
// The expected size comes from the general read of the property. Fails when
// the count is cached apart from the property's value node, or the node is
// kept across a change of its map that moves it.
TEST_F(JsCore, ArgumentsStoreFollowsEveryWriteOfTheFunctionsLength) {
  CScriptRef* f = JS_CreateNativeFunction(returnsFive, 3, false);
  RValue one = number(1);
  const auto storeSize = [&one](CScriptRef* fn) {
    RValue arguments;
    JS_CreateArgumentsObject(&arguments, fn, 1, &one, true);
    const RValue* store = Variable_FindSlotValue(arguments.pObj, JS_ElementsSlot());
    return store != nullptr && RValue_Kind(store) == VALUE_OBJECT ? store->pObj->m_slotCount : -1;
  };
  const auto expected = [](CScriptRef* fn) {
    RValue v;
    RValue_InitUnset(&v);
    JS_GetOwnPropertySlot(fn, &v, JS_LengthSlot());
    const int length = RValue_Kind(&v) == VALUE_REAL && v.val > 0 && v.val < 65536 ? int(v.val) : 0;
    RValue_Free(&v);
    return std::max(length, 1);
  };
  struct Step {
    const char* what;
    void (*change)(CScriptRef*);
  };
  const Step steps[] = {
      {"as made", [](CScriptRef*) {}},
      {"a native store", [](CScriptRef* fn) { JS_SetOwnNumber(fn, "length", 6, JS_ATTR_CONFIGURABLE); }},
      {"deleted", [](CScriptRef* fn) { JS_DeleteSlot(fn, JS_LengthSlot(), false); }},
      {"stored again", [](CScriptRef* fn) { JS_SetOwnNumber(fn, "length", 4, JS_ATTR_CONFIGURABLE); }},
      {"a text", [](CScriptRef* fn) {
         RValue t;
         RValue_InitString(&t, "9");
         JS_SetOwn(fn, JS_LengthSlot(), &t, JS_ATTR_CONFIGURABLE);
         RValue_Free(&t);
       }},
      {"a number again", [](CScriptRef* fn) { JS_SetOwnNumber(fn, "length", 2, JS_ATTR_CONFIGURABLE); }},
      {"the map grown", [](CScriptRef* fn) {
         for (int i = 0; i < 40; ++i) JS_SetOwnNumber(fn, ("p" + std::to_string(i)).c_str(), i, JS_ATTR_ALL);
         JS_SetOwnNumber(fn, "length", 7, JS_ATTR_CONFIGURABLE);
       }},
      {"zero", [](CScriptRef* fn) { JS_SetOwnNumber(fn, "length", 0, JS_ATTR_CONFIGURABLE); }},
      {"past the count limit", [](CScriptRef* fn) { JS_SetOwnNumber(fn, "length", 70000, JS_ATTR_CONFIGURABLE); }},
      {"its own hook", [](CScriptRef* fn) {
         JS_SetOwnNumber(fn, "length", 5, JS_ATTR_CONFIGURABLE);
         fn->m_hooks[0] = reinterpret_cast<void*>(&JS_ArgumentsGetOwnProperty);
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(f);
    // Twice: the first read may look the property up, the second must agree.
    EXPECT_EQ(storeSize(f), expected(f));
    EXPECT_EQ(storeSize(f), expected(f));
  }
  // A second function beside the first: each reads its own property.
  CScriptRef* g = JS_CreateNativeFunction(returnsFive, 8, false);
  EXPECT_EQ(storeSize(g), 8);
  EXPECT_EQ(storeSize(f), expected(f));
}

// The handler of the object literal built-in, null when it is not registered.
BuiltinFunction newObjectHandler() {
  int id = -1;
  if (!Function_Find("@@NewObject@@", &id)) return nullptr;
  const char* rowName;
  BuiltinFunction handler = nullptr;
  int count;
  Function_GetInfo(id, &rowName, &handler, &count);
  return handler;
}

// Object literals: a text name is read in place, any other name through its
// string conversion, and a name given twice keeps the last value; each
// property has attributes 7.
TEST_F(JsCore, ObjectLiteralNamesOfEachKind) {
  JS_RegisterBuiltins();
  const BuiltinFunction handler = newObjectHandler();
  ASSERT_NE(handler, nullptr);
  RValue args[10];
  RValue_InitString(&args[0], "a");
  args[1] = number(1);
  args[2] = number(2);  // the name "2"
  RValue_InitString(&args[3], "two");
  args[4] = kindValue(VALUE_BOOL, 0);
  args[4].val = 1.0;  // the name "true"
  args[5] = number(4);
  RValue_InitString(&args[6], "a");
  args[7] = number(3);
  RValue_InitString(&args[8], "");
  args[9] = number(5);
  RValue result;
  RValue_SetUndefined(&result);
  handler(&result, nullptr, nullptr, 10, args);
  ASSERT_EQ(RValue_Kind(&result), VALUE_OBJECT);
  const struct {
    const char* name;
    double number;
    const char* text;
  } expected[] = {{"a", 3, nullptr}, {"2", 0, "two"}, {"true", 4, nullptr}, {"", 5, nullptr}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    RValue own;
    RValue_InitUnset(&own);
    JS_GetOwnProperty(result.pObj, &own, e.name);
    EXPECT_EQ(own.flags & JS_ATTR_ALL, JS_ATTR_ALL);
    if (e.text != nullptr) {
      EXPECT_EQ(text(&own), e.text);
    } else {
      ASSERT_EQ(RValue_Kind(&own), VALUE_REAL);
      EXPECT_EQ(own.val, e.number);
    }
    RValue_Free(&own);
  }
  EXPECT_EQ(JS_OwnNames(result.pObj, 0).size(), 4u);
  for (RValue& a : args) RValue_Free(&a);
  Function_Clear();
}

// A literal of one property starts with a one-entry map. Whatever it is
// given later (more names, a delete and a new name, another life of its
// record as a literal of several names), it lists its properties as an
// object whose map began with 8 entries and took the same names does.
TEST_F(JsCore, OneNameLiteralListsPropertiesAsAnEightEntryMapDoes) {
  JS_RegisterBuiltins();
  const BuiltinFunction handler = newObjectHandler();
  ASSERT_NE(handler, nullptr);
  const auto literal = [handler](const std::vector<std::string>& names) {
    std::vector<RValue> args;
    for (const std::string& name : names) {
      RValue key;
      RValue_InitString(&key, name.c_str());
      args.push_back(key);
      args.push_back(number(double(args.size())));
    }
    RValue result;
    RValue_SetUndefined(&result);
    handler(&result, nullptr, nullptr, int(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
    return result.pObj;
  };
  const auto reference = [](const std::vector<std::string>& names) {
    QBObjectBase* r = JS_NewPlainObject();
    for (size_t i = 0; i < names.size(); ++i) JS_SetOwnNumber(r, names[i].c_str(), double(2 * i + 2), JS_ATTR_ALL);
    EXPECT_EQ(r->m_properties->Capacity(), 8u);
    return r;
  };
  // First names over every home slot of 8 and 16 entries.
  std::vector<std::string> firsts = {"v", "a", "length", "prototype", ""};
  for (int i = 0; i < 16; ++i) firsts.push_back("first" + std::to_string(i));
  for (const std::string& first : firsts) {
    SCOPED_TRACE("first name \"" + first + "\"");
    QBObjectBase* one = literal({first});
    ASSERT_EQ(one->m_properties->Capacity(), 1u);
    QBObjectBase* ref = reference({first});
    EXPECT_EQ(MapOrder(one), MapOrder(ref));
    for (int i = 0; i < 12; ++i) {
      const std::string name = "more" + std::to_string(i);
      JS_SetOwnNumber(one, name.c_str(), i, JS_ATTR_ALL);
      JS_SetOwnNumber(ref, name.c_str(), i, JS_ATTR_ALL);
      ASSERT_EQ(MapOrder(one), MapOrder(ref)) << "after " << name;
    }
    EXPECT_EQ(JS_OwnNames(one, 0), JS_OwnNames(ref, 0));

    // The only name deleted, then a new one.
    QBObjectBase* single = literal({first});
    QBObjectBase* singleRef = reference({first});
    EXPECT_TRUE(JS_DeleteSlot(single, JS_SlotFor(first.c_str()), false));
    EXPECT_TRUE(JS_DeleteSlot(singleRef, JS_SlotFor(first.c_str()), false));
    EXPECT_EQ(MapOrder(single), MapOrder(singleRef));
    for (const char* name : {"w", "x", first.c_str()}) {
      JS_SetOwnNumber(single, name, 1, JS_ATTR_ALL);
      JS_SetOwnNumber(singleRef, name, 1, JS_ATTR_ALL);
      ASSERT_EQ(MapOrder(single), MapOrder(singleRef)) << "after " << name;
    }

    // The record's next life, with the one-entry map it kept.
    QBObjectBase* freed = literal({first});
    ObjectBase_Free(freed);
    QBObjectBase* again = literal({"p", first, "q"});
    ASSERT_EQ(again, freed);
    EXPECT_EQ(MapOrder(again), MapOrder(reference({"p", first, "q"})));
    EXPECT_EQ(JS_OwnNames(again, 0), JS_OwnNames(reference({"p", first, "q"}), 0));
  }
  Function_Clear();
}

// Literals of two and three names, some of which start with a map of 2 or
// 4 entries: for every set of names (over the home slots of 8 entries,
// repeated names among them) the literal holds what a plain object given the
// same names in turn holds, and lists it in the same order, also as more
// names come and in the next life of its record.
TEST_F(JsCore, SmallLiteralsListPropertiesAsAnEightEntryMapDoes) {
  JS_RegisterBuiltins();
  const BuiltinFunction handler = newObjectHandler();
  ASSERT_NE(handler, nullptr);
  // Texts and numbers alternate as values: a text goes into its node as it is.
  const auto value = [](size_t i) {
    RValue v = number(double(i) + 0.5);
    if (i % 2 == 1) RValue_InitString(&v, ("t" + std::to_string(i)).c_str());
    return v;
  };
  const auto literal = [&](const std::vector<std::string>& names) {
    std::vector<RValue> args;
    for (size_t i = 0; i < names.size(); ++i) {
      RValue key;
      RValue_InitString(&key, names[i].c_str());
      args.push_back(key);
      args.push_back(value(i));
    }
    RValue result;
    RValue_SetUndefined(&result);
    handler(&result, nullptr, nullptr, int(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
    return result.pObj;
  };
  const auto reference = [&](const std::vector<std::string>& names) {
    QBObjectBase* r = JS_NewPlainObject();
    for (size_t i = 0; i < names.size(); ++i) {
      RValue v = value(i);
      JS_SetOwn(r, JS_SlotFor(names[i].c_str()), &v, JS_ATTR_ALL);
      RValue_Free(&v);
    }
    return r;
  };
  const auto ownTexts = [](QBObjectBase* o) {
    std::vector<std::string> out;
    for (const std::string& name : JS_OwnNames(o, 0)) {
      RValue own;
      RValue_InitUnset(&own);
      JS_GetOwnProperty(o, &own, name.c_str());
      out.push_back(name + "=" + (RValue_Kind(&own) == VALUE_REAL ? std::to_string(own.val) : text(&own)) + "/" +
                    std::to_string(own.flags & JS_ATTR_ALL));
      RValue_Free(&own);
    }
    return out;
  };
  std::vector<std::string> pool = {"a", "b", "length", "prototype", ""};
  for (int i = 0; i < 16; ++i) pool.push_back("n" + std::to_string(i));
  std::vector<std::vector<std::string>> sets = {{"a", "a"}, {"a", "b", "a"}, {"b", "a", "b"}, {"length", "prototype"}};
  for (size_t i = 0; i < pool.size(); ++i) {
    const auto at = [&](size_t k) { return pool[(i + k) % pool.size()]; };
    sets.push_back({at(0), at(1)});
    sets.push_back({at(3), at(0)});
    sets.push_back({at(0), at(7)});
    sets.push_back({at(0), at(1), at(2)});
    sets.push_back({at(5), at(0), at(2)});
    sets.push_back({at(2), at(9), at(4)});
  }
  int small = 0;
  for (const auto& names : sets) {
    std::string label;
    for (const std::string& n : names) label += "\"" + n + "\" ";
    SCOPED_TRACE(label);
    QBObjectBase* lit = literal(names);
    QBObjectBase* ref = reference(names);
    small += lit->m_properties->Capacity() < 8u ? 1 : 0;
    EXPECT_EQ(MapOrder(lit), MapOrder(ref));
    EXPECT_EQ(ownTexts(lit), ownTexts(ref));
    for (int k = 0; k < 8; ++k) {
      const std::string name = k % 2 == 0 ? "more" + std::to_string(k) : pool[(k * 5) % pool.size()];
      JS_SetOwnNumber(lit, name.c_str(), k, JS_ATTR_ALL);
      JS_SetOwnNumber(ref, name.c_str(), k, JS_ATTR_ALL);
      ASSERT_EQ(MapOrder(lit), MapOrder(ref)) << "after " << name;
    }
    EXPECT_EQ(ownTexts(lit), ownTexts(ref));
    // The record's next life, with the map it kept, as a literal of these names.
    QBObjectBase* freed = literal(names);
    ObjectBase_Free(freed);
    QBObjectBase* again = literal(names);
    ASSERT_EQ(again, freed);
    EXPECT_EQ(MapOrder(again), MapOrder(ref = reference(names)));
    EXPECT_EQ(ownTexts(again), ownTexts(ref));
  }
  EXPECT_GT(small, 0) << "no literal started with a small map";
  Function_Clear();
}

// A literal's value nodes (of one, two and three names) keep their place
// for the record's life, whatever it is given (more names, so its map
// widens; more literals made around it), and once the record is released
// (freed on the main thread, released through the collector's worker lists,
// or given another object's properties) none of them serves another record
// while its memory goes to other records: objects made from the released
// nodes keep their values as the released record's storage is taken by
// records and maps of its own.
TEST_F(JsCore, LiteralNodesStayTheirsAndServeNoOtherRecord) {
  JS_RegisterBuiltins();
  const BuiltinFunction handler = newObjectHandler();
  ASSERT_NE(handler, nullptr);
  const auto literal = [handler](const std::vector<std::string>& names, double base) {
    std::vector<RValue> args;
    for (size_t i = 0; i < names.size(); ++i) {
      RValue key;
      RValue_InitString(&key, names[i].c_str());
      args.push_back(key);
      args.push_back(number(base + double(i)));
    }
    RValue result;
    RValue_SetUndefined(&result);
    handler(&result, nullptr, nullptr, int(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
    return result.pObj;
  };
  const auto nodeOf = [](QBObjectBase* o, const std::string& name) -> RValue* {
    RValue** node = o->m_properties != nullptr ? o->m_properties->FindValue(JS_SlotFor(name.c_str())) : nullptr;
    return node != nullptr ? *node : nullptr;
  };
  const auto valueOf = [&](QBObjectBase* o, const std::string& name) {
    const RValue* node = nodeOf(o, name);
    return node != nullptr && RValue_Kind(node) == VALUE_REAL ? node->val : -1.0;
  };
  std::vector<std::string> pool = {"a", "b", "length", "prototype", ""};
  for (int i = 0; i < 12; ++i) pool.push_back("n" + std::to_string(i));
  enum Release { kFree, kWorker, kClone };
  int inSmallMaps = 0;
  for (size_t first = 0; first < pool.size(); ++first) {
    for (size_t width : {1u, 2u, 3u}) {
      for (Release release : {kFree, kWorker, kClone}) {
        std::vector<std::string> names;
        for (size_t k = 0; k < width; ++k) names.push_back(pool[(first + 3 * k) % pool.size()]);
        SCOPED_TRACE("names from \"" + names[0] + "\", " + std::to_string(width) + " names, release " +
                     std::to_string(int(release)));
        QBObjectBase* lit = literal(names, 10);
        inSmallMaps += lit->m_properties->Capacity() < 8u ? 1 : 0;
        std::vector<RValue*> nodes;
        for (const std::string& n : names) nodes.push_back(nodeOf(lit, n));
        for (int k = 0; k < 10; ++k) {
          JS_SetOwnNumber(lit, ("more" + std::to_string(k)).c_str(), 100 + k, JS_ATTR_ALL);
          literal(names, 50 + k);
          for (size_t i = 0; i < names.size(); ++i) {
            ASSERT_EQ(nodeOf(lit, names[i]), nodes[i]) << names[i] << " after " << k + 1 << " more names";
            ASSERT_EQ(valueOf(lit, names[i]), 10.0 + double(i)) << names[i] << " after " << k + 1 << " more names";
          }
        }

        // A literal released as it was made, then its record taken by a
        // record with a slot array (which gives the map's block back; the
        // count is past the kept spares of such records), objects made from
        // the nodes given back, and new literals on the storage let go.
        QBObjectBase* source = literal({"s", "t"}, 70);
        QBObjectBase* gone = literal(names, 20);
        switch (release) {
          case kFree:
            ObjectBase_Free(gone);
            break;
          case kWorker: {
            RValue *head = nullptr, *tail = nullptr;
            int32_t count = 0;
            ObjectBase_Unregister(gone);
            ObjectBase_ReleaseSlots(gone, &head, &tail, &count);
            ObjectBase_RecycleNodes(head, tail, count);
            ObjectBase_RecycleObjects(gone, gone);
            break;
          }
          case kClone:
            ObjectBase_CloneProperties(gone, source);
            break;
        }
        if (release != kClone) {
          EXPECT_EQ(ObjectBase_Alloc(40, VALUE_UNSET, true), gone);
        }
        std::vector<QBObjectBase*> takers;
        for (int t = 0; t < 8; ++t) {
          QBObjectBase* o = JS_NewPlainObject();
          for (int k = 0; k < 4; ++k) JS_SetOwnNumber(o, ("p" + std::to_string(k)).c_str(), 1000 * t + k, JS_ATTR_ALL);
          takers.push_back(o);
        }
        std::vector<QBObjectBase*> later;
        for (int t = 0; t < 6; ++t) later.push_back(literal(names, 500 + 10 * t));
        for (size_t t = 0; t < takers.size(); ++t) {
          for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(valueOf(takers[t], "p" + std::to_string(k)), 1000.0 * double(t) + k) << "taker " << t;
          }
        }
        for (size_t t = 0; t < later.size(); ++t) {
          for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(valueOf(later[t], names[i]), 500.0 + 10 * t + i);
        }
        if (release == kClone) {
          EXPECT_EQ(valueOf(gone, "s"), 70.0);
          EXPECT_EQ(valueOf(gone, "t"), 71.0);
        }
        // Everything else stays until the fixture's end: a freed record
        // that kept its map would make the next literal take the general
        // path.
      }
    }
  }
  EXPECT_GT(inSmallMaps, 0) << "no literal started with a small map";
  Function_Clear();
}

// Slots by text record: each record gives its own text's slot, also when
// records come and go (an address freed and taken by another text) and when
// a record is looked up again; the record stays held while remembered.
TEST_F(JsCore, SlotsOfTextRecordsFollowTheirTexts) {
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 2000; ++i) {
      const std::string name = "name" + std::to_string((i * 7 + round) % 900);
      RefString* text = RefString_Create(name.c_str());
      EXPECT_EQ(JS_SlotForText(text), JS_SlotFor(name.c_str())) << name;
      EXPECT_EQ(JS_SlotForText(text), JS_SlotFor(name.c_str())) << name;
      RefString_Release(text);
    }
  }
  RefString* held = RefString_Create("held");
  const int32_t before = held->m_refCount;
  JS_SlotForText(held);
  EXPECT_EQ(held->m_refCount, before + 1);
  JS_ForgetSlotCache();
  EXPECT_EQ(held->m_refCount, before);
  RefString* empty = RefString_Create(nullptr);
  EXPECT_EQ(JS_SlotForText(empty), JS_SlotFor(""));
  EXPECT_EQ(JS_SlotForText(nullptr), JS_SlotFor(""));
  RefString_Release(empty);
  RefString_Release(held);
}

TEST_F(JsCore, GlobalBuiltinNamesAreExactBytes) {
  EXPECT_TRUE(JS_IsGlobalBuiltinName("room"));
  EXPECT_TRUE(JS_IsGlobalBuiltinName("view_yview"));
  EXPECT_FALSE(JS_IsGlobalBuiltinName("x"));
  EXPECT_FALSE(JS_IsGlobalBuiltinName("Room"));
  EXPECT_FALSE(JS_IsGlobalBuiltinName(nullptr));
}

}  // namespace
