// push.v -9.name on a number reads Number.prototype's own data properties
// in place (VM_PushNumberMember, used by push.v's handler and the
// instruction loop): what it pushes must be what the general read gives
// for the same number and slot, and every read it cannot make (other
// kinds of container, accessors, inherited or missing names, the held
// value's own slot, a replaced property hook) must be left to the general
// read with nothing touched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "vm/code_execute.h"
#include "vm/function_table.h"
#include "vm/globals.h"
#include "vm/interpreter.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "vm/variables.h"
#include "vm/variables_fast_read.h"
#include "vm/vm_calls.h"

namespace {

// push.v's operand bits: the designator in the word, no index.
constexpr uint32_t kDesignatorInWord = 0x20000000u;
constexpr uint32_t kNoIndex = 0x80000000u;

std::string describe(const RValue* v) {
  std::string s = "kind " + std::to_string(RValue_Kind(v)) + " flags " + std::to_string(v->flags) + " ";
  switch (RValue_Kind(v)) {
    case VALUE_STRING: {
      const char* t = RValue_GetText(v);
      return s + "text " + (t != nullptr ? t : "(null)") + " refs " + std::to_string(v->pRefString->m_refCount);
    }
    case VALUE_OBJECT:
      return s + "object " + std::to_string(reinterpret_cast<uintptr_t>(v->pObj));
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
      return s;
    default:
      return s + "bits " + std::to_string(v->v64);
  }
}

RValue numberOfKind(int which) {
  RValue v;
  switch (which) {
    case 0: RValue_SetReal(&v, 5.5); break;
    case 1: RValue_SetReal(&v, -0.0); break;
    case 2: RValue_SetReal(&v, std::nan("")); break;
    case 3: v.v64 = 0; v.v32 = 7; v.flags = 0; v.kind = VALUE_INT32; break;
    default: v.v64 = int64_t(1) << 40; v.flags = 0; v.kind = VALUE_INT64; break;
  }
  return v;
}

void replacedHook(QBObjectBase* object, RValue* result, int32_t slot) { JS_DefaultGetOwnProperty(object, result, slot); }

class NumberMember : public ::testing::Test {
 protected:
  void SetUp() override {
    Function_Clear();
    Variables_InstallHandlers();
    VM_InstallCallHandlers();
    JS_RegisterBuiltins();
    JS_InstallRuntime();
    Globals_CreateObject(0);
    JS_InitGlobalObjects();
    RValue ctor, proto;
    RValue_InitUnset(&ctor);
    RValue_InitUnset(&proto);
    JS_GetProperty(g_pGlobal, &ctor, "Number");
    ASSERT_EQ(RValue_Kind(&ctor), uint32_t(VALUE_OBJECT));
    JS_GetProperty(ctor.pObj, &proto, "prototype");
    ASSERT_EQ(RValue_Kind(&proto), uint32_t(VALUE_OBJECT));
    prototype = proto.pObj;
  }
  void TearDown() override {
    JS_FreeAll();
    Globals_FreeObject();
    Function_Clear();
  }

  // The general read of number.name, as push.v's slow path makes it.
  static std::string generalRead(const RValue& number, int32_t slot) {
    RValue container = number, key, result;
    RValue_InitUnset(&key);
    RValue_InitUnset(&result);
    VMFrame frame{};
    EXPECT_TRUE(g_ScriptVariableAccess.read(&frame, DESIGNATOR_OBJECT_PROPERTY, slot + VARIABLE_ID_BASE,
                                            ARRAY_INDEX_NONE, &container, &key, &result));
    const std::string seen = describe(&result);
    RValue_Free(&result);
    return seen;
  }

  QBObjectBase* prototype = nullptr;
};

struct MemberCase {
  const char* name;
  int stored;   // -1 as start-up left it, 0 number, 1 text, 2 object, 3 accessor pair
  uint32_t attributes;
  bool inPlace;  // the short read must take it
};

TEST_F(NumberMember, ReadsOfNumbersPushWhatTheGeneralReadGives) {
  ASSERT_NE(g_ScriptVariableAccess.numberMember, nullptr);
  const MemberCase cases[] = {
      {"toString", -1, 0, true},
      {"toFixed", -1, 0, true},
      {"constructor", -1, 0, true},
      {"hasOwnProperty", -1, 0, false},  // Object.prototype's
      {"noSuchMember", -1, 0, false},
      {"[[PrimitiveValue]]", -1, 0, false},
      {"plainNumber", 0, JS_ATTR_ALL, true},  // the pushed copy loses the flags
      {"plainText", 1, JS_ATTR_ENUMERABLE, true},
      {"plainObject", 2, JS_ATTR_WRITABLE, true},
      {"getterPair", 3, JS_ATTR_ALL, false},
  };
  for (const MemberCase& c : cases) {
    const int32_t slot = JS_SlotFor(c.name);
    if (c.stored >= 0) {
      RValue v;
      switch (c.stored) {
        case 0: RValue_SetReal(&v, 2.25); break;
        case 1: RValue_InitString(&v, "member text"); break;
        case 2: v = JS_ObjectValue(JS_NewPlainObject()); break;
        default: v = JS_ObjectValue(JS_NewAccessorPair()); break;  // as defineProperty stores a pair
      }
      JS_SetOwn(prototype, slot, &v, c.attributes);
      RValue_Free(&v);
    }
    for (int hook = 0; hook < 2; ++hook) {
      void* const plain = prototype->m_hooks[0];
      if (hook == 1) prototype->m_hooks[0] = reinterpret_cast<void*>(&replacedHook);
      for (int which = 0; which < 5; ++which) {
        SCOPED_TRACE(std::string(c.name) + (hook ? " with a replaced hook" : "") + ", number " + std::to_string(which));
        const RValue number = numberOfKind(which);
        const std::string general = generalRead(number, slot);
        alignas(16) uint8_t stack[64];
        std::memset(stack, 0xA5, sizeof stack);
        uint8_t* sp = stack + 32;
        std::memcpy(sp, static_cast<const void*>(&number), sizeof number);
        const std::vector<uint8_t> before(stack, stack + sizeof stack);
        uint8_t* top = VM_PushNumberMember(DESIGNATOR_OBJECT_PROPERTY, slot + VARIABLE_ID_BASE, sp);
        if (!c.inPlace || hook == 1) {
          EXPECT_EQ(top, nullptr) << "a read the general path must make";
          EXPECT_EQ(std::vector<uint8_t>(stack, stack + sizeof stack), before) << "a read handed over changed the stack";
          continue;
        }
        ASSERT_EQ(top, sp) << "the member takes the number's place";
        RValue pushed;
        std::memcpy(static_cast<void*>(&pushed), top, sizeof pushed);
        // Both reads hold one reference of a text: describe after both.
        EXPECT_EQ(describe(&pushed), general);
        RValue_Free(&pushed);

        // push.v's handler through its operand gives the same.
        std::memcpy(sp, static_cast<const void*>(&number), sizeof number);
        const uint32_t operand = uint32_t(slot + VARIABLE_ID_BASE) | kDesignatorInWord | kNoIndex;
        uint8_t bytes[4];
        std::memcpy(bytes, &operand, sizeof bytes);
        const uint32_t word = 0xC0000000u | (uint32_t(VM_SLOT_VARIABLE) << 16) | uint16_t(DESIGNATOR_OBJECT_PROPERTY);
        VMFrame frame{};
        uint8_t* handled = g_VMPushVariable(word, sp, bytes, &frame);
        ASSERT_EQ(handled, sp);
        std::memcpy(static_cast<void*>(&pushed), handled, sizeof pushed);
        EXPECT_EQ(describe(&pushed), general);
        RValue_Free(&pushed);
      }
      prototype->m_hooks[0] = plain;
    }
  }
  // Containers that are no number are never read here.
  const int32_t slot = JS_SlotFor("toString");
  RValue others[4];
  RValue_SetUndefined(&others[0]);
  RValue_InitString(&others[1], "5");
  others[2] = JS_ObjectValue(prototype);
  others[3].v64 = 0;
  others[3].val = 1.0;
  others[3].flags = 0;
  others[3].kind = VALUE_BOOL;
  for (RValue& other : others) {
    alignas(16) uint8_t stack[16];
    std::memcpy(stack, static_cast<const void*>(&other), sizeof other);
    EXPECT_EQ(VM_PushNumberMember(DESIGNATOR_OBJECT_PROPERTY, slot + VARIABLE_ID_BASE, stack), nullptr)
        << "kind " << RValue_Kind(&other);
  }
  RValue_Free(&others[1]);
  // Nor any other designator.
  alignas(16) uint8_t stack[16];
  const RValue number = numberOfKind(0);
  std::memcpy(stack, static_cast<const void*>(&number), sizeof number);
  for (int32_t designator : {DESIGNATOR_SCOPE_CHAIN, DESIGNATOR_CONTAINER_KEY, DESIGNATOR_SELF}) {
    EXPECT_EQ(VM_PushNumberMember(designator, slot + VARIABLE_ID_BASE, stack), nullptr) << designator;
  }
}

}  // namespace
