// The interpreter's short ways for script objects: a store of a number,
// bool or text with -9 or -12 (writePlain) must leave exactly what the
// general write leaves, and hand every store it cannot make to it
// untouched; the prepared call of the self-as-object built-in must push
// what the built-in call pushes, and call the row when its handler changed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gamepack/assembler.h"
#include "gamepack/form_writer.h"
#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "vm/code.h"
#include "vm/function_table.h"
#include "vm/interpreter.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "vm/variables.h"
#include "vm/vm_calls.h"

namespace {

RValue number(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
RValue boolean(bool b) {
  RValue v;
  v.v64 = 0;
  v.val = b ? 1.0 : 0.0;
  v.flags = 0;
  v.kind = VALUE_BOOL;
  return v;
}
RValue text(const char* t) {
  RValue v;
  RValue_InitString(&v, t);
  return v;
}
RValue nullValue() {
  RValue v;
  v.v64 = 0;
  v.flags = 0;
  v.kind = VALUE_NULL;
  return v;
}
RValue undefinedValue() {
  RValue v;
  RValue_SetUndefined(&v);
  return v;
}

// A slot's content as a comparable line: kind, attribute flags, payload.
std::string describe(const RValue* v) {
  if (v == nullptr) return "absent";
  std::string s = "kind " + std::to_string(RValue_Kind(v)) + " flags " + std::to_string(v->flags) + " ";
  switch (RValue_Kind(v)) {
    case VALUE_STRING: {
      const char* t = RValue_GetText(v);
      return s + "text " + (t != nullptr ? t : "(null)");
    }
    case VALUE_REAL:
    case VALUE_BOOL:
      return s + "bits " + std::to_string(v->v64);
    case VALUE_OBJECT:
      return s + (v->pObj != nullptr ? "object" : "null object");
    default:
      return s;
  }
}

enum class Holder { Plain, Prototype, Arguments, Accessor, Scope0, Scope2 };

struct StoreCase {
  const char* name;
  Holder holder;
  int kind;  // 0 number, 1 bool, 2 text, 3 null, 4 undefined, 5 object
  uint32_t attributes;
  int value;  // as kind, for the stored value
  bool plain;  // the short way must take it
};

RValue make(int kind, int which, QBObjectBase* object) {
  switch (kind) {
    case 0: {
      const double numbers[] = {1.0, 2.0, 0.0, -0.0, std::nan("")};
      return number(numbers[which]);
    }
    case 1:
      return boolean(which != 0);
    case 2:
      return text(which == 0 ? "s" : "t");
    case 3:
      return nullValue();
    case 4:
      return undefinedValue();
    default:
      return JS_ObjectValue(object);
  }
}

class JsPlainStore : public ::testing::Test {
 protected:
  void SetUp() override {
    Function_Clear();
    Variables_InstallHandlers();
    VM_InstallCallHandlers();
    JS_RegisterBuiltins();
    JS_InstallRuntime();
    JS_InitGlobalObjects();
  }
  void TearDown() override {
    JS_FreeAll();
    Function_Clear();
  }
};

// One side of a comparison: the object or chain holding slot x, the value
// set to the stored kind first.
struct Side {
  QBObjectBase* object = nullptr;  // the -9 container
  VMFrame frame{};                 // -12: frame.locals starts the chain
  RValue* slot = nullptr;
};

Side build(const StoreCase& c, int storedKind, int storedWhich, int32_t slot) {
  Side s;
  RValue stored = make(storedKind, storedWhich, JS_NewPlainObject());
  switch (c.holder) {
    case Holder::Plain:
    case Holder::Prototype:
    case Holder::Accessor: {
      s.object = JS_NewPlainObject();
      QBObjectBase* owner = s.object;
      if (c.holder == Holder::Prototype) {
        owner = JS_NewPlainObject();
        s.object->m_prototype = owner;
      }
      if (c.holder == Holder::Accessor) {
        RValue pair;
        pair.v64 = 0;
        pair.pObj = JS_NewAccessorPair();
        pair.flags = 0;
        pair.kind = VALUE_ACCESSOR;
        JS_SetOwn(owner, slot, &pair, c.attributes);
      } else {
        JS_SetOwn(owner, slot, &stored, c.attributes);
      }
      s.slot = Variable_FindSlotValue(owner, slot);
      break;
    }
    case Holder::Arguments: {
      RValue args[1] = {number(7)};
      RValue made;
      RValue_InitUnset(&made);
      JS_CreateArgumentsObject(&made, nullptr, 1, args, true);
      s.object = made.pObj;
      JS_SetOwn(s.object, slot, &stored, c.attributes);
      s.slot = Variable_FindSlotValue(s.object, slot);
      break;
    }
    case Holder::Scope0:
    case Holder::Scope2: {
      // Three links; the name set in the first or the last.
      QBObjectBase* links[3] = {JS_NewPlainObject(), JS_NewPlainObject(), JS_NewPlainObject()};
      JS_SetOuterScope(links[0], links[1]);
      JS_SetOuterScope(links[1], links[2]);
      JS_SetOuterScope(links[2], nullptr);
      QBObjectBase* owner = links[c.holder == Holder::Scope0 ? 0 : 2];
      JS_SetOwn(owner, slot, &stored, c.attributes);
      s.frame.locals = links[0];
      s.slot = Variable_FindSlotValue(owner, slot);
      break;
    }
  }
  RValue_Free(&stored);
  return s;
}

const StoreCase kStores[] = {
    {"-9 writable number", Holder::Plain, 0, JS_ATTR_ALL, 0, true},
    {"-9 read-only number", Holder::Plain, 0, JS_ATTR_ENUMERABLE, 0, false},
    {"-9 writable text", Holder::Plain, 2, JS_ATTR_WRITABLE, 0, true},
    {"-9 writable bool", Holder::Plain, 1, JS_ATTR_WRITABLE | JS_ATTR_CONFIGURABLE, 1, true},
    {"-9 writable null", Holder::Plain, 3, JS_ATTR_ALL, 0, true},
    {"-9 writable undefined", Holder::Plain, 4, JS_ATTR_ALL, 0, false},
    {"-9 writable object", Holder::Plain, 5, JS_ATTR_ALL, 0, false},
    {"-9 inherited number", Holder::Prototype, 0, JS_ATTR_ALL, 0, false},
    {"-9 accessor", Holder::Accessor, 0, JS_ATTR_ALL, 0, false},
    {"-9 Arguments number", Holder::Arguments, 0, JS_ATTR_ALL, 0, false},
    {"-12 first link number", Holder::Scope0, 0, JS_ATTR_ALL, 1, true},
    {"-12 last link text", Holder::Scope2, 2, JS_ATTR_ENUMERABLE, 0, true},
    {"-12 last link object", Holder::Scope2, 5, JS_ATTR_WRITABLE, 0, true},
};

TEST_F(JsPlainStore, PlainStoresLeaveWhatTheGeneralWriteLeaves) {
  ASSERT_NE(g_ScriptVariableAccess.writePlain, nullptr);
  const int32_t slot = JS_SlotFor("x");
  const int32_t id = slot + VARIABLE_ID_BASE;
  // Each stored value against numbers (+0, -0, NaN, the same and another),
  // bools, texts, null and an object.
  struct Given {
    int kind, which;
  };
  const Given values[] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {5, 0}};
  for (const StoreCase& c : kStores) {
    for (int storedWhich = 0; storedWhich < 5; ++storedWhich) {
      if (storedWhich > 0 && c.kind != 0) break;
      for (const Given& g : values) {
        SCOPED_TRACE(std::string(c.name) + " holding " + std::to_string(storedWhich) + ", given kind " +
                     std::to_string(g.kind) + " " + std::to_string(g.which));
        const bool chain = c.holder == Holder::Scope0 || c.holder == Holder::Scope2;
        const int32_t designator = chain ? DESIGNATOR_LOCAL_CHAIN : DESIGNATOR_OBJECT_PROPERTY;
        Side fast = build(c, c.kind, c.kind == 0 ? storedWhich : c.value, slot);
        Side general = build(c, c.kind, c.kind == 0 ? storedWhich : c.value, slot);
        ASSERT_NE(fast.slot, nullptr);
        const std::string before = describe(fast.slot);
        RValue value = make(g.kind, g.which, JS_NewPlainObject());
        // -12 pops no container: the interpreter passes an unset one.
        RValue fastContainer, generalContainer;
        RValue_InitUnset(&fastContainer);
        RValue_InitUnset(&generalContainer);
        if (!chain) {
          fastContainer = JS_ObjectValue(fast.object);
          generalContainer = JS_ObjectValue(general.object);
        }
        RValue key;
        RValue_InitUnset(&key);
        const bool taken = g_ScriptVariableAccess.writePlain(&fast.frame, designator, id, &fastContainer, &value);
        // What the interpreter hands the short way: numbers, bools, texts.
        const bool handedOver = g.kind == 0 || g.kind == 1 || g.kind == 2;
        if (c.plain && handedOver) {
          EXPECT_TRUE(taken) << "a plain store left to the general write";
        }
        if (!c.plain) {
          EXPECT_FALSE(taken) << "a store the general write must make";
        }
        if (!taken) {
          EXPECT_EQ(describe(fast.slot), before) << "a store handed over changed the slot";
          RValue_Free(&value);
          continue;
        }
        ASSERT_TRUE(
            g_ScriptVariableAccess.write(&general.frame, designator, id, ARRAY_INDEX_NONE, &generalContainer, &key, &value));
        EXPECT_EQ(describe(fast.slot), describe(general.slot));
        RValue_Free(&value);
      }
    }
  }
}

// -12.X += K made at once (chainedAddNumber) against the read, the add and
// the general store: a number (+0, -0, NaN, 1e308, read-only) in the first,
// the last of three or the 64th scope, or past the fast reads' reach, with
// constants 1, -0, NaN and 1e308; and what must stay with the general route,
// left untouched: a bool, a text, null, undefined, an object, X in no scope.
TEST_F(JsPlainStore, ChainedAddLeavesWhatTheReadTheAddAndTheStoreLeave) {
  ASSERT_NE(g_ScriptVariableAccess.chainedAddNumber, nullptr);
  const int32_t slot = JS_SlotFor("x");
  const int32_t id = slot + VARIABLE_ID_BASE;
  struct Case {
    const char* name;
    int depth;  // the scope holding X, -1 none
    int kind, which;  // as make()
    uint32_t attributes;
    bool plain;  // the short way must take it
  };
  const Case cases[] = {
      {"+0 in the first scope", 0, 0, 2, JS_ATTR_ALL, true},
      {"-0 in the last of three", 2, 0, 3, JS_ATTR_WRITABLE, true},
      {"NaN, read-only", 1, 0, 4, JS_ATTR_ENUMERABLE, true},
      {"2 in the 64th scope", 63, 0, 1, JS_ATTR_ALL, true},
      {"2 in the 65th scope", 64, 0, 1, JS_ATTR_ALL, false},
      {"a bool", 0, 1, 1, JS_ATTR_ALL, false},
      {"a text", 2, 2, 0, JS_ATTR_ALL, false},
      {"null", 0, 3, 0, JS_ATTR_ALL, false},
      {"undefined", 1, 4, 0, JS_ATTR_ALL, false},
      {"an object", 0, 5, 0, JS_ATTR_ALL, false},
      {"in no scope", -1, 0, 0, JS_ATTR_ALL, false},
  };
  const double constants[] = {1.0, -0.0, std::nan(""), 1e308};
  // Links of a chain long enough for every case, X set in link `depth`.
  const auto chain = [&](const Case& c, VMFrame* frame) {
    std::vector<QBObjectBase*> links(70);
    for (QBObjectBase*& link : links) link = JS_NewPlainObject();
    for (size_t i = 0; i + 1 < links.size(); ++i) JS_SetOuterScope(links[i], links[i + 1]);
    JS_SetOuterScope(links.back(), nullptr);
    frame->locals = links[0];
    if (c.depth < 0) return static_cast<RValue*>(nullptr);
    RValue stored = make(c.kind, c.which, JS_NewPlainObject());
    JS_SetOwn(links[size_t(c.depth)], slot, &stored, c.attributes);
    RValue_Free(&stored);
    return Variable_FindSlotValue(links[size_t(c.depth)], slot);
  };
  for (const Case& c : cases) {
    for (const double k : constants) {
      SCOPED_TRACE(std::string(c.name) + " plus " + std::to_string(k));
      VMFrame fast{}, general{};
      RValue* fastSlot = chain(c, &fast);
      RValue* generalSlot = chain(c, &general);
      const std::string before = describe(fastSlot);
      const bool taken = g_ScriptVariableAccess.chainedAddNumber(&fast, id, k);
      if (c.plain) {
        EXPECT_TRUE(taken) << "a number left to the general route";
      }
      if (!taken) {
        EXPECT_EQ(describe(fastSlot), before) << "an add handed over changed the slot";
        continue;
      }
      ASSERT_TRUE(c.depth >= 0 && c.kind == 0) << "an add made of something other than a number";
      // push.v -12.x, push.d K, add.d.v (value + K), pop.v.v -12.x.
      RValue container, key, read;
      RValue_InitUnset(&container);
      RValue_InitUnset(&key);
      RValue_InitUnset(&read);
      ASSERT_TRUE(g_ScriptVariableAccess.read(&general, DESIGNATOR_LOCAL_CHAIN, id, ARRAY_INDEX_NONE, &container, &key,
                                              &read));
      ASSERT_EQ(RValue_Kind(&read), uint32_t(VALUE_REAL));
      RValue sum = number(read.val + k);
      ASSERT_TRUE(g_ScriptVariableAccess.write(&general, DESIGNATOR_LOCAL_CHAIN, id, ARRAY_INDEX_NONE, &container, &key,
                                               &sum));
      EXPECT_EQ(describe(fastSlot), describe(generalSlot));
    }
  }
}

// The bytes and stack pointer a prepared call.i leaves, run by its handler.
struct CallResult {
  uint8_t* sp;
  std::vector<uint8_t> top;
};

CallResult runCall(VMHandler handler, const VMInstr& in, VMFrame* frame, uint8_t* sp) {
  uint8_t* after = handler(in.word, sp, in.operand, frame);
  return {after, std::vector<uint8_t>(after, after + sizeof(RValue))};
}

void otherSelf(RValue* result, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(result, 42); }

TEST_F(JsPlainStore, SelfAsObjectCallPushesWhatTheBuiltinCallPushes) {
  gamepack::AsmOptions options;
  options.checkStackKinds = false;
  gamepack::StringPool strings;
  options.strings = &strings;
  gamepack::AssembledCode code = gamepack::Assemble(" call.i @@This@@ 0\n popz.v\n exit\n", options);
  ASSERT_EQ(code.funcs.size(), 1u);
  int id = -1;
  ASSERT_TRUE(Function_Find("@@This@@", &id));
  const uint32_t operand = uint32_t(id);
  std::memcpy(code.bytes.data() + code.funcs[0].offset + 4, &operand, 4);
  VMBuffer buffer(code.bytes.data(), int32_t(code.bytes.size()), 0, 0, false);
  VM_Prepare(&buffer);
  ASSERT_EQ(buffer.m_refusal, nullptr);
  const VMInstr& call = buffer.m_instrs[0];
  ASSERT_NE(call.handler, nullptr);

  QBObjectBase* self = JS_NewPlainObject();
  VMFrame frame{};
  frame.self = reinterpret_cast<CInstance*>(self);
  alignas(16) uint8_t stack[256] = {};
  for (int rowChanged = 0; rowChanged < 2; ++rowChanged) {
    SCOPED_TRACE(rowChanged ? "the row's handler replaced" : "the row as registered");
    if (rowChanged) Function_ReplaceHandler("@@This@@", otherSelf);
    // Aligned and not: the general call copies misaligned arguments.
    for (int misaligned = 0; misaligned < 2; ++misaligned) {
      uint8_t* sp = stack + 128 + 4 * misaligned;
      std::memset(stack, 0xA5, sizeof stack);
      const CallResult prepared = runCall(call.handler, call, &frame, sp);
      std::memset(stack, 0xA5, sizeof stack);
      const CallResult general = runCall(VM_FastHandlers.callBuiltin, call, &frame, sp);
      EXPECT_EQ(prepared.sp, general.sp);
      EXPECT_EQ(prepared.top, general.top);
      RValue pushed;
      std::memcpy(static_cast<void*>(&pushed), general.sp, sizeof pushed);
      if (rowChanged) {
        EXPECT_EQ(RValue_Kind(&pushed), uint32_t(VALUE_REAL));
      } else {
        ASSERT_EQ(RValue_Kind(&pushed), uint32_t(VALUE_OBJECT));
        EXPECT_EQ(pushed.pObj, self);
      }
    }
  }
}

}  // namespace
