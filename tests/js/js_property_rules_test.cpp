// The property rules of the object runtime against node: each case is a
// list of define, put and delete steps on one object; after every step both
// print accept or reject and the property's descriptor. Where the runtime
// departs from the language on purpose the case gives the runtime's line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "js/js_runtime.h"
#include "../support/oracle.h"
#include "vm/js_convert.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"

namespace {

// Both sides of the comparison are built from steps: nodeScript turns it into JavaScript and
// runRuntime performs it directly, so a new verb or key has to be taught to both.
struct Case {
  const char* name;
  const char* steps;  // one step a line: define N k=v..., put N V, delete N, noext
  // Lines (0-based, counting every printed line) where the runtime's answer
  // differs from node's on purpose, with the runtime's line.
  std::map<int, std::string> departures;
};

const Case kCases[] = {
    {"new data property on an extensible object", "define x value=1 w=1 e=1 c=1\nput x 2\ndelete x", {}},
    {"non-extensible object refuses new names", "noext\ndefine x value=1 w=1 e=1 c=1\nput y 2", {}},
    {"non-configurable data property", "define x value=1 w=0 e=0 c=0\ndefine x value=1 w=0 e=0 c=1\n"
                                       "define x value=2 w=0 e=0 c=0\nput x 3\ndelete x", {}},
    {"writable non-configurable property may become read-only",
     "define x value=1 w=1 e=0 c=0\ndefine x value=5 w=0 e=0 c=0\ndefine x value=5 w=1 e=0 c=0", {}},
    // Kept on purpose: two bools are never the same value, NaN is not NaN
    // and +0 is -0.
    {"same value rules", "define b value=true w=0 e=0 c=0\ndefine b value=true w=0 e=0 c=0\n"
                         "define n value=nan w=0 e=0 c=0\ndefine n value=nan w=0 e=0 c=0\n"
                         "define z value=0 w=0 e=0 c=0\ndefine z value=-0 w=0 e=0 c=0",
     {{2, "reject"}, {6, "reject"}, {10, "accept"}}},
    {"data and accessor swap only while configurable",
     "define x value=1 w=1 e=1 c=1\ndefine x get=A e=1 c=1\nput x 4\ndefine x value=2 w=1 e=1 c=0\n"
     "define x get=A e=0 c=0",
     {}},
    // An accessor over an accessor: ES5 8.12.9 (it used to stop the game).
    {"accessor over accessor", "define x get=A e=0 c=1\ndefine x set=B e=0 c=1\ndefine x get=B e=0 c=0\n"
                               "define x get=B e=0 c=0\ndefine x get=A e=0 c=0\ndefine x set=A e=0 c=0\nput x 1",
     {}},
    {"accessor without a setter refuses a put", "define x get=A e=1 c=1\nput x 1\ndelete x", {}},
    // An own property holding undefined is a property: a read-only one keeps
    // its value (it used to be taken as absent, so sealed objects lost writes).
    {"read-only property holding undefined", "define u value=undefined w=0 e=1 c=0\nput u 5\ndelete u", {}},
};

// The two functions are told apart by address alone, which is how functionName turns a stored
// accessor half back into A or B.
struct Runtime {
  CScriptRef* a = nullptr;
  CScriptRef* b = nullptr;
  QBObjectBase* object = nullptr;
};

// Body of both A and B, matching the empty functions in the node script. It can really be called:
// the last put of the accessor over accessor case reaches the setter B.
void nothing(RValue*, CInstance*, CInstance*, int, RValue*) {}

// Reads the value words of the step language. Numbers go through std::stod, which keeps the sign
// of "-0" and throws on a word that is no number.
RValue parseValue(const std::string& text) {
  RValue v;
  if (text == "true" || text == "false") {
    v.v64 = 0;
    v.val = text == "true" ? 1.0 : 0.0;
    v.flags = 0;
    v.kind = VALUE_BOOL;
  } else if (text == "undefined") {
    RValue_SetUndefined(&v);
  } else if (text == "nan") {
    RValue_SetReal(&v, std::nan(""));
  } else {
    RValue_SetReal(&v, std::stod(text));
  }
  return v;
}

std::string valueText(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_BOOL: return v->val != 0.0 ? "true" : "false";
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_REAL: {
      // Zero's sign is tested before the conversion because JavaScript's number-to-text rule gives
      // "0" for both zeros; the script's fmt does the same with Object.is.
      if (v->val == 0.0 && std::signbit(v->val)) return "-0";
      char buffer[64];
      JS_NumberToText(v->val, buffer);
      return buffer;
    }
    default: return "?";
  }
}

std::string functionName(const Runtime& rt, const RValue* half) {
  // A function held in an accessor pair carries the kind VALUE_ACCESSOR, so another kind here
  // means that half was not given. The "?" below is never printed by the script's nm, so an
  // unknown function fails the comparison.
  if (RValue_Kind(half) != VALUE_ACCESSOR) return "-";
  if (half->pObj == rt.a) return "A";
  if (half->pObj == rt.b) return "B";
  return "?";
}

// The text must equal that of show in the node script character for character, since the lines are
// compared as strings.
std::string describe(const Runtime& rt, const std::string& name) {
  RValue own;
  RValue_InitUnset(&own);
  JS_GetOwnProperty(rt.object, &own, name.c_str());
  std::ostringstream out;
  out << name << ": ";
  const uint32_t f = own.flags;
  auto bit = [&](uint32_t b) { return (f & b) ? 1 : 0; };
  if (RValue_Kind(&own) == VALUE_UNSET) {
    out << "absent";
  } else if (JS_IsAccessor(&own)) {
    // Slot 0 of the pair is the getter and slot 1 the setter. An accessor has no writable
    // attribute, so no w is printed.
    out << "get=" << functionName(rt, &own.pObj->m_slots[0]) << " set=" << functionName(rt, &own.pObj->m_slots[1])
        << " e=" << bit(JS_ATTR_ENUMERABLE) << " c=" << bit(JS_ATTR_CONFIGURABLE);
  } else {
    out << "value=" << valueText(&own) << " w=" << bit(JS_ATTR_WRITABLE) << " e=" << bit(JS_ATTR_ENUMERABLE)
        << " c=" << bit(JS_ATTR_CONFIGURABLE);
  }
  RValue_Free(&own);
  return out.str();
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// std::getline yields no extra empty element after a final newline, so node's output, which ends
// in one, has the same line count as runRuntime's list.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> runRuntime(const Case& c) {
  Runtime rt;
  rt.a = JS_CreateNativeFunction(nothing, 0, false);
  rt.b = JS_CreateNativeFunction(nothing, 0, false);
  rt.object = JS_NewPlainObject();
  std::vector<std::string> out;
  for (const std::string& step : lines(c.steps)) {
    std::vector<std::string> w = words(step);
    if (w[0] == "noext") {
      // Extensibility is cleared straight in the object's flags, and the step gives no verdict,
      // just as the script prints nothing for preventExtensions.
      rt.object->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
      continue;
    }
    // A misspelt verb stays rejected and still adds two lines here, while nodeScript emits nothing
    // for it, so the case fails instead of passing unnoticed.
    bool accepted = false;
    if (w[0] == "define") {
      // The descriptor starts as an ordinary script object holding only the fields the step names.
      // Absent fields must stay absent: after "define x get=A e=0 c=1", the step "define x set=B
      // e=0 c=1" has to leave get=A set=B.
      QBObjectBase* given = JS_NewPlainObject();
      for (size_t i = 2; i < w.size(); ++i) {
        const std::string key = w[i].substr(0, w[i].find('='));
        const std::string val = w[i].substr(w[i].find('=') + 1);
        static const std::map<std::string, std::string> kNames = {
            {"value", "value"}, {"w", "writable"}, {"e", "enumerable"}, {"c", "configurable"}, {"get", "get"},
            {"set", "set"}};
        RValue v;
        if (key == "get" || key == "set") {
          v.v64 = 0;
          v.pObj = val == "A" ? rt.a : rt.b;
          v.flags = 0;
          v.kind = VALUE_OBJECT;
        } else if (key == "value") {
          v = parseValue(val);
        } else {
          // Attributes are given as bools, so w=1 becomes writable: true, the same value the
          // script passes.
          v = parseValue(val == "1" ? "true" : "false");
        }
        JS_SetOwn(given, JS_SlotFor(kNames.at(key).c_str()), &v, JS_ATTR_ALL);
      }
      RValue from;
      from.v64 = 0;
      from.pObj = given;
      from.flags = 0;
      from.kind = VALUE_OBJECT;
      RValue descriptor;
      RValue_InitUnset(&descriptor);
      EXPECT_EQ(JS_ToPropertyDescriptor(&descriptor, &from), 0) << step;
      // Only a return of exactly 1 counts as accepted.
      accepted = JS_DefineOwnProperty(rt.object, w[1].c_str(), &descriptor, false) == 1;
      RValue_Free(&descriptor);
    } else if (w[0] == "put") {
      RValue v = parseValue(w[2]);
      accepted = JS_PutValue(rt.object, &v, w[1].c_str(), false);
    } else if (w[0] == "delete") {
      accepted = JS_DeleteSlot(rt.object, JS_SlotFor(w[1].c_str()), false);
    }
    // The verdict comes first, then the state, also after a rejected step, which shows that a
    // refusal left the property as it was.
    out.push_back(accepted ? "accept" : "reject");
    out.push_back(describe(rt, w[1]));
  }
  return out;
}

std::string jsValue(const std::string& v) { return v == "nan" ? "NaN" : v; }

// The Reflect calls return false for a refusal where Object.defineProperty would throw, so the
// script runs on through every step. The unary plus in show turns the attribute bools into the 0
// and 1 that describe prints.
std::string nodeScript(const Case& c) {
  std::ostringstream js;
  js << "const o = {}; const A = function () {}; const B = function () {};\n"
        "const nm = (f) => f === A ? 'A' : f === B ? 'B' : '-';\n"
        "const fmt = (v) => Object.is(v, -0) ? '-0' : String(v);\n"
        "function show(n) { const d = Object.getOwnPropertyDescriptor(o, n); if (!d) return n + ': absent';\n"
        "  if ('value' in d) return n + ': value=' + fmt(d.value) + ' w=' + (+d.writable) + ' e=' + (+d.enumerable) +"
        " ' c=' + (+d.configurable);\n"
        "  return n + ': get=' + nm(d.get) + ' set=' + nm(d.set) + ' e=' + (+d.enumerable) + ' c=' + "
        "(+d.configurable); }\n"
        "const say = (ok, n) => { console.log(ok ? 'accept' : 'reject'); console.log(show(n)); };\n";
  for (const std::string& step : lines(c.steps)) {
    std::vector<std::string> w = words(step);
    if (w[0] == "noext") {
      js << "Object.preventExtensions(o);\n";
    } else if (w[0] == "define") {
      js << "say(Reflect.defineProperty(o, '" << w[1] << "', {";
      for (size_t i = 2; i < w.size(); ++i) {
        const std::string key = w[i].substr(0, w[i].find('='));
        const std::string val = w[i].substr(w[i].find('=') + 1);
        // For example, "define x get=A e=0 c=1" becomes {get: A, enumerable: false, configurable:
        // true, }, where A is the script's own constant and the trailing comma is legal.
        const std::string jsKey = key == "w" ? "writable" : key == "e" ? "enumerable" : key == "c" ? "configurable" : key;
        const std::string jsVal = key == "w" || key == "e" || key == "c" ? (val == "1" ? "true" : "false") : jsValue(val);
        js << jsKey << ": " << jsVal << ", ";
      }
      js << "}), '" << w[1] << "');\n";
    } else if (w[0] == "put") {
      js << "say(Reflect.set(o, '" << w[1] << "', " << jsValue(w[2]) << "), '" << w[1] << "');\n";
    } else if (w[0] == "delete") {
      js << "say(Reflect.deleteProperty(o, '" << w[1] << "'), '" << w[1] << "');\n";
    }
  }
  return js.str();
}

std::vector<std::string> runNode(const std::string& script) {
  // The process id keeps test processes running at the same time from overwriting each other's
  // script.
  const std::string path = ::testing::TempDir() + "js_property_rules_" + std::to_string(getpid()) + ".js";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(script.c_str(), f);
  // Closing flushes the script to disk, which must happen before node is started on it.
  std::fclose(f);
  FILE* p = popen(("node " + path).c_str(), "r");
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
  // pclose waits for node and returns its exit status; a script that threw ends non-zero and is
  // shown in the failure.
  EXPECT_EQ(pclose(p), 0) << script;
  std::remove(path.c_str());
  return lines(text);
}

class JsPropertyRules : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("node", "nodejs");
    JS_InitGlobalObjects();
  }
  void TearDown() override { JS_FreeAll(); }
};

TEST_F(JsPropertyRules, AgreeWithNodeExceptTheKeptDepartures) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> want = runNode(nodeScript(c));
    for (const auto& [line, text] : c.departures) {
      // Stops the test before an entry beyond node's output is used as an index.
      ASSERT_LT(size_t(line), want.size());
      // An entry must really differ from node's answer, so one that has become needless fails here
      // instead of lingering in the table.
      EXPECT_NE(want[size_t(line)], text) << "line " << line << " is no departure";
      want[size_t(line)] = text;
    }
    // Whole lists are compared, so a missing or extra line fails as well as a differing one.
    EXPECT_EQ(runRuntime(c), want) << c.steps;
  }
}

}  // namespace
