// JSON.stringify's writer against json-c's text of the encoder's tree of
// the same value, over random nested objects and Arrays: every layout,
// escape and number the writer produces must be json-c's own.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "data/ds_json.h"
#include "js/js_array_internal.h"
#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"

namespace {

// Each test starts with its own global objects and with JS_ObjectToJSON in the g_JsonFromObject
// hook. Both are undone afterwards, so neither carries over into the next test.
class JsJsonText : public ::testing::Test {
 protected:
  void SetUp() override {
    JS_InitGlobalObjects();
    g_JsonFromObject = JS_ObjectToJSON;
  }
  void TearDown() override {
    g_JsonFromObject = nullptr;
    JS_FreeAll();
  }
};

std::string treeText(const RValue* value) {
  json_object* json = Json_FromValue(value);
  // The text belongs to the json-c object, so it is copied into the string before json_object_put
  // releases that object.
  std::string text = json_object_to_json_string(json);
  json_object_put(json);
  return text;
}

RValue kindValue(uint32_t kind, int64_t bits) {
  RValue v;
  v.v64 = bits;
  v.flags = 0;
  v.kind = kind;
  return v;
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : m_rng(seed) {}

  // A value whose ownership passes to the caller.
  RValue Make(int depth) {
    // Picks 9 to 11 make containers, and from depth 4 on Pick(9) can give 0 to 8 at most, so the
    // recursion ends. From Make(0), containers sit at depths 0 to 3 and the deepest scalars at
    // depth 4.
    const int pick = Pick(depth < 4 ? 12 : 9);
    RValue v;
    switch (pick) {
      case 0: RValue_SetReal(&v, Number()); return v;
      case 1: RValue_InitString(&v, Text().c_str()); return v;
      case 2: RValue_SetUndefined(&v); return v;
      case 3:
        v = kindValue(VALUE_BOOL, 0);
        v.val = double(Pick(2));  // a bool holds its truth as a double
        return v;
      case 4: return kindValue(VALUE_INT32, int64_t(int32_t(m_rng())));
      // A 32-bit draw shifted left by 20 stays below 2^52, so these integers are non-negative and
      // exact as doubles.
      case 5: return kindValue(VALUE_INT64, int64_t(m_rng()) << 20);
      case 6: RValue_SetReal(&v, double(Pick(2001)) - 1000); return v;
      case 7: RValue_InitString(&v, ""); return v;
      case 8: v = kindValue(VALUE_NULL, 0); return v;
      case 9:
      case 10: return Object(depth);
      default: return Array(depth);
    }
  }

 private:
  int Pick(int n) { return int(m_rng() % uint32_t(n)); }

  double Number() {
    static const double kSpecial[] = {0.0, -0.0, 1e300, -1e-300, 0.1, 123456789.125, 1e21,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity()};
    if (Pick(3) == 0) return kSpecial[Pick(10)];
    // The draw is centred on zero and then scaled by 2^-50 to 2^29. A draw of 2147483649 gives 1,
    // and with Pick(80) at 40 the result is 2^-10, or 0.0009765625.
    return std::ldexp(double(int64_t(m_rng())) - 2147483648.0, Pick(80) - 50);
  }

  std::string Text() {
    // The pieces mix characters JSON must escape, UTF-8 sequences of two to four bytes, and the
    // byte 0xff, which is not valid UTF-8. No piece holds a NUL, because the texts are passed on
    // through c_str().
    static const char* const kPieces[] = {"a", "Z", "/", "\\", "\"", "\b", "\f", "\n", "\r", "\t", "\x01", "\x1f",
                                          "\x7f", " ", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xff",
                                          "</", "0"};
    std::string s;
    for (int n = Pick(8); n > 0; --n) s += kPieces[Pick(20)];
    return s;
  }

  RValue Object(int depth) {
    QBObjectBase* object = JS_NewPlainObject();
    for (int n = Pick(6); n > 0; --n) {
      RValue member = Make(depth + 1);
      // Some members are not enumerable: both sides must leave them out.
      const uint32_t attributes = Pick(5) == 0 ? JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE : JS_ATTR_ALL;
      // The "k" prefix keeps a random name from being empty or clashing with "self" below. Names
      // can still repeat, since an empty Text() leaves plain "k".
      JS_SetOwn(object, JS_SlotFor(("k" + Text()).c_str()), &member, attributes);
      RValue_Free(&member);
    }
    if (Pick(6) == 0) {  // the object inside itself
      RValue self = JS_ObjectValue(object);
      JS_SetOwn(object, JS_SlotFor("self"), &self, JS_ATTR_ALL);
    }
    return JS_ObjectValue(object);
  }

  RValue Array(int depth) {
    RValue array;
    RValue_InitUnset(&array);
    JS_CreateArray(&array, nullptr, nullptr, 0, nullptr);
    QBObjectBase* store = JS_ArrayStore(array.pObj);
    uint32_t index = 0;
    for (int n = Pick(6); n > 0; --n) {
      RValue element = Make(depth + 1);
      // index is one past the last element written. After elements 0 to 2 it is 3; a step of 2
      // makes it 5, the element goes to 4, and 3 stays a hole.
      index += Pick(4) == 0 ? 2 : 1;  // a hole now and then
      JS_ArrayStoreSet(store, index - 1, &element);
      RValue_Free(&element);
    }
    return array;
  }

  // One stream feeds every choice, so adding or removing a draw changes the values generated after
  // it.
  std::mt19937 m_rng;
};

TEST_F(JsJsonText, WriterGivesJsonCsTextOfTheSameValue) {
  Generator generator(8701);
  for (int i = 0; i < 400; ++i) {
    RValue value = generator.Make(0);
    const std::string expected = treeText(&value);
    EXPECT_EQ(JS_StringifyText(&value), expected) << "value " << i;
    RValue_Free(&value);
  }
}

// These two shapes are beyond the generator, whose containers nest at most four deep and which
// makes a new value for each member.
TEST_F(JsJsonText, DeepChainsAndSharedObjectsMatchTheTree) {
  // A chain past the depth bound ends in null at the same place; an object
  // met twice side by side (not on the path) is written both times.
  QBObjectBase* top = JS_NewPlainObject();
  QBObjectBase* link = top;
  for (int i = 0; i < 700; ++i) {
    QBObjectBase* next = JS_NewPlainObject();
    RValue v = JS_ObjectValue(next);
    JS_SetOwn(link, JS_SlotFor("c"), &v, JS_ATTR_ALL);
    link = next;
  }
  QBObjectBase* shared = JS_NewPlainObject();
  RValue one;
  RValue_SetReal(&one, 1);
  JS_SetOwn(shared, JS_SlotFor("n"), &one, JS_ATTR_ALL);
  QBObjectBase* pair = JS_NewPlainObject();
  RValue s = JS_ObjectValue(shared);
  JS_SetOwn(pair, JS_SlotFor("a"), &s, JS_ATTR_ALL);
  JS_SetOwn(pair, JS_SlotFor("b"), &s, JS_ATTR_ALL);
  for (QBObjectBase* o : {top, pair}) {
    const RValue v = JS_ObjectValue(o);
    EXPECT_EQ(JS_StringifyText(&v), treeText(&v));
  }
  const RValue p = JS_ObjectValue(pair);
  // The literal text pins the layout itself, which a mistake shared by the writer and the tree
  // would otherwise hide.
  EXPECT_EQ(JS_StringifyText(&p), "{ \"a\": { \"n\": 1.000000 }, \"b\": { \"n\": 1.000000 } }");
}

// JSON.parse's json-c path: false where it raises.
bool treeRead(const std::string& text, RValue* out) {
  json_tokener* tokener = json_tokener_new();
  // The length counts the terminating NUL. Without it json-c would wait for more digits after a
  // bare number such as "12" and report that it needs more input.
  json_object* parsed = json_tokener_parse_ex(tokener, text.c_str(), int(text.size()) + 1);
  // Success is read from the error code because json-c returns a null pointer for the valid text
  // "null". The end position rejects trailing text: "1 2" parses its first number without an error
  // but stops short of the end.
  const bool ok = json_tokener_get_error(tokener) == json_tokener_success &&
                  json_tokener_get_parse_end(tokener) >= text.size();
  json_tokener_free(tokener);
  if (ok) JS_ValueFromJSON(parsed, out);
  json_object_put(parsed);
  return ok;
}

// Same kinds, same bits of numbers, same bytes of texts, same own names in
// the same order with equal values, same elements.
std::string difference(const RValue* a, const RValue* b, const std::string& at) {
  // An empty result means equal; otherwise it is the path and reason of the first difference, such
  // as "$.a[1]: kinds differ".
  if (RValue_Kind(a) != RValue_Kind(b)) return at + ": kinds differ";
  switch (RValue_Kind(a)) {
    case VALUE_REAL:
      // Comparing bits tells 0.0 from -0.0, which == calls equal, and lets a NaN match an
      // identical NaN, which == would not.
      if (std::memcmp(&a->val, &b->val, sizeof a->val) != 0) {
        return at + ": " + std::to_string(a->val) + " vs " + std::to_string(b->val);
      }
      return "";
    case VALUE_STRING:
      return std::string(RValue_GetText(a)) == RValue_GetText(b) ? "" : at + ": texts differ";
    case VALUE_OBJECT: {
      if (JS_IsArray(a->pObj) != JS_IsArray(b->pObj)) return at + ": one is an Array";
      if (JS_IsArray(a->pObj)) {
        QBObjectBase* x = JS_ArrayStore(a->pObj);
        QBObjectBase* y = JS_ArrayStore(b->pObj);
        // Equal lengths are settled first, so the loop's index is valid in both stores.
        if (x->m_slotCount != y->m_slotCount) return at + ": lengths differ";
        for (int32_t i = 0; i < x->m_slotCount; ++i) {
          std::string d = difference(&x->m_slots[i], &y->m_slots[i], at + "[" + std::to_string(i) + "]");
          if (!d.empty()) return d;
        }
        return "";
      }
      const std::vector<std::string> names = JS_OwnNames(a->pObj, 0);
      if (names != JS_OwnNames(b->pObj, 0)) return at + ": names differ";
      for (const std::string& name : names) {
        RValue x, y;
        RValue_InitUnset(&x);
        RValue_InitUnset(&y);
        JS_GetOwnProperty(a->pObj, &x, name.c_str());
        JS_GetOwnProperty(b->pObj, &y, name.c_str());
        std::string d = x.flags != y.flags ? at + "." + name + ": attributes differ"
                                           : difference(&x, &y, at + "." + name);
        // Both copies are released before d is looked at, so the early return leaks neither.
        RValue_Free(&x);
        RValue_Free(&y);
        if (!d.empty()) return d;
      }
      return "";
    }
    default:
      return "";
  }
}

std::string randomDocument(std::mt19937& rng, int depth) {
  auto pick = [&rng](int n) { return int(rng() % uint32_t(n)); };
  // Valid scalars are mixed with forms outside JSON, such as 01, .5 and NaN. Some numbers strain
  // the conversion: 1e400 is beyond a double's range, and 9007199254740993 is 2^53 + 1, which no
  // double holds.
  static const char* const kScalars[] = {
      "0", "-0", "12", "-7", "3.25", "-0.0", "1e3", "2E-2", "1.5e+300", "1e400", "123456789012345678",
      "1234567890123456789", "9007199254740993", "0.1", "true", "false", "null", "\"\"", "\"a\\/b\"",
      "\"\\u00e9\\u20ac\\u0041\"", "\"\\ud83d\\ude00\"", "\"\\u0000\"", "\"\\b\\f\\n\\r\\t\\\"\"",
      "\"\xc3\xa9\xff\x7f\"", "\"tab\there\"", "NaN", "'single'", "01", "1.", ".5", "-"};
  // At depth 5 a scalar is the one choice left, which bounds the nesting. Above that, kinds 1 and
  // 3 both make arrays, so arrays are twice as likely as objects.
  const int kinds = depth < 5 ? 4 : 1;
  const int kind = pick(kinds);
  if (kind == 0) return kScalars[pick(int(sizeof kScalars / sizeof *kScalars))];
  const char* space = pick(4) == 0 ? " \n\t" : "";
  std::string out;
  if (kind == 1 || kind == 3) {
    out = "[";
    for (int n = pick(5), i = 0; i < n; ++i) out += (i > 0 ? "," : "") + std::string(space) + randomDocument(rng, depth + 1);
    // A trailing comma is not JSON; with no elements it gives "[,]".
    if (pick(20) == 0) out += ",";
    return out + space + "]";
  }
  // "a" is listed twice to make duplicate names in one object more likely. Empty, escaped and
  // all-digit names are here too.
  static const char* const kNames[] = {"a", "b", "a", "", "\\u00e9", "x y", "0", "12", "\\n"};
  out = "{";
  for (int n = pick(5), i = 0; i < n; ++i) {
    out += (i > 0 ? "," : "") + std::string(space) + "\"" + kNames[pick(9)] + "\"" + space + ":" +
           randomDocument(rng, depth + 1);
  }
  if (pick(20) == 0) out += "/* c */";
  return out + space + "}";
}

TEST_F(JsJsonText, PlainReaderAgreesWithJsonCOrLeavesTheText) {
  std::mt19937 rng(8702);
  // Counts the texts the reader took, so that a reader refusing everything cannot pass the test.
  int read = 0;
  // The first two texts nest 30 and 40 deep, on either side of json-c's default depth limit of 32.
  std::vector<std::string> texts = {"[" + std::string(29, '[') + std::string(30, ']'), std::string(40, '[') + std::string(40, ']'),
                                    "  {\"b\": 1, \"a\": [true, null, \"x\"]}  ", "1 2", "{\"a\":1", "", "[1,]"};
  for (int i = 0; i < 600; ++i) texts.push_back(randomDocument(rng, 0));
  for (const std::string& text : texts) {
    RValue fast, tree;
    RValue_InitUnset(&fast);
    RValue_InitUnset(&tree);
    const bool fastRead = JS_ReadPlainJson(text, &fast);
    const bool treeOk = treeRead(text, &tree);
    // The check runs one way: a text the reader leaves is no failure, but one it takes must be
    // accepted by json-c and give the same value.
    if (fastRead) {
      ++read;
      EXPECT_TRUE(treeOk) << "json-c refuses what the reader took: " << text;
      if (treeOk) EXPECT_EQ(difference(&fast, &tree, "$"), "") << text;
    }
    RValue_Free(&fast);
    RValue_Free(&tree);
  }
  // Most generated texts are plain JSON: the reader must take them itself.
  EXPECT_GT(read, 200);
}

}  // namespace
