// The number routines that calls of Math's functions, Date.UTC and
// Date.now take when every argument is a number: each gives, bit for bit,
// what the function's handler makes of the same arguments, for every
// count of arguments and the special values; and the text routines of
// Number.prototype's methods on a number this, also as the instruction
// loop's call form runs them.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "js/js_internal.h"
#include "js/js_number.h"
#include "js/js_runtime.h"
#include "vm/globals.h"
#include "vm/interpreter.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "vm/vm_number_routine_call.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::string bitsOf(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  char text[40];
  std::snprintf(text, sizeof text, "%.17g (%016" PRIx64 ")", d, bits);
  return text;
}

std::string listOf(const std::vector<double>& xs) {
  std::string text = "(";
  for (size_t i = 0; i < xs.size(); ++i) text += (i > 0 ? ", " : "") + bitsOf(xs[i]);
  return text + ")";
}

class NumberRoutines : public ::testing::Test {
 protected:
  void SetUp() override { Globals_CreateObject(0); JS_InitGlobalObjects(); }
  void TearDown() override { JS_FreeAll(); Globals_FreeObject(); }

  // The function object owner[name], or null.
  static CScriptRef* functionOf(QBObjectBase* owner, const char* name) {
    RValue f;
    RValue_InitUnset(&f);
    JS_GetProperty(owner, &f, name);
    if (RValue_Kind(&f) != VALUE_OBJECT || !JS_IsFunction(f.pObj)) return nullptr;
    return static_cast<CScriptRef*>(f.pObj);
  }
  static QBObjectBase* globalObject(const char* name) {
    RValue o;
    RValue_InitUnset(&o);
    JS_GetProperty(g_pGlobal, &o, name);
    return RValue_Kind(&o) == VALUE_OBJECT ? o.pObj : nullptr;
  }

  // Number.prototype, or null.
  static QBObjectBase* numberPrototype() {
    QBObjectBase* number = globalObject("Number");
    if (number == nullptr) return nullptr;
    RValue proto;
    RValue_InitUnset(&proto);
    JS_GetProperty(number, &proto, "prototype");
    return RValue_Kind(&proto) == VALUE_OBJECT ? proto.pObj : nullptr;
  }

  static double viaHandler(const CScriptRef* fn, const std::vector<double>& xs) {
    std::vector<RValue> args(xs.size() + 1);
    for (size_t i = 0; i < xs.size(); ++i) RValue_SetReal(&args[i], xs[i]);
    RValue result;
    RValue_SetReal(&result, -12345.0);
    fn->m_nativeHandler(&result, nullptr, nullptr, int(xs.size()), args.data());
    EXPECT_EQ(RValue_Kind(&result), uint32_t(VALUE_REAL));
    return result.val;
  }
  static double viaRoutine(const CScriptRef* fn, const std::vector<double>& xs) {
    std::vector<RValue> args(xs.size() + 1);
    for (size_t i = 0; i < xs.size(); ++i) RValue_SetReal(&args[i], xs[i]);
    return fn->m_numberRoutine(int(xs.size()), args.data());
  }

  // Argument lists of 0 to 8 numbers: the special values in every place
  // of short lists, then random lists mixing them with whole numbers,
  // fractions and calendar-sized values.
  static std::vector<std::vector<double>> argumentLists() {
    const double special[] = {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.5, -2.5, 1e10, -1e300,
                              5e-324, kInf, -kInf, std::nan(""), 2020.0, 99.0, 13.0, -1.0e5};
    std::vector<std::vector<double>> lists = {{}};
    for (double a : special) {
      lists.push_back({a});
      for (double b : special) lists.push_back({a, b});
    }
    std::mt19937_64 rng(20261217);
    for (int n = 0; n < 4000; ++n) {
      std::vector<double> xs(rng() % 9);
      for (double& x : xs) {
        switch (rng() % 4) {
          case 0: x = special[rng() % (sizeof special / sizeof special[0])]; break;
          case 1: x = double(int64_t(rng() % 4001) - 2000); break;
          case 2: x = std::uniform_real_distribution<double>(-1e4, 1e4)(rng); break;
          default: x = std::ldexp(double(int64_t(rng() % 2001) - 1000), int(rng() % 120) - 60); break;
        }
      }
      lists.push_back(xs);
    }
    return lists;
  }
};

TEST_F(NumberRoutines, GiveWhatTheirHandlersMakeOfNumbers) {
  QBObjectBase* math = globalObject("Math");
  QBObjectBase* date = globalObject("Date");
  ASSERT_NE(math, nullptr);
  ASSERT_NE(date, nullptr);
  struct Named {
    QBObjectBase* owner;
    const char* name;
  };
  const Named functions[] = {
      {math, "abs"},   {math, "acos"},  {math, "asin"}, {math, "atan"}, {math, "atan2"}, {math, "ceil"},
      {math, "cos"},   {math, "exp"},   {math, "floor"}, {math, "log"}, {math, "max"},   {math, "min"},
      {math, "pow"},   {math, "random"}, {math, "round"}, {math, "sin"}, {math, "sqrt"},  {math, "tan"},
      {date, "UTC"},
  };
  const auto lists = argumentLists();
  for (const Named& f : functions) {
    SCOPED_TRACE(f.name);
    const CScriptRef* fn = functionOf(f.owner, f.name);
    ASSERT_NE(fn, nullptr);
    ASSERT_NE(fn->m_numberRoutine, nullptr);
    int differ = 0;
    for (const auto& xs : lists) {
      // random: both from the same state of the generator.
      JS_SeedMathRandom(uint32_t(xs.size() * 7919 + 1));
      const double want = viaHandler(fn, xs);
      JS_SeedMathRandom(uint32_t(xs.size() * 7919 + 1));
      const double got = viaRoutine(fn, xs);
      if (std::memcmp(&got, &want, sizeof got) != 0 && ++differ <= 5) {
        ADD_FAILURE() << f.name << listOf(xs) << ": routine " << bitsOf(got) << ", handler " << bitsOf(want);
      }
    }
    EXPECT_EQ(differ, 0) << f.name << ": argument lists that differ";
  }
}

// The clock may tick between two readings: the routine's reading lies
// between the handler's before and after it.
TEST_F(NumberRoutines, NowReadsTheSameClockAsItsHandler) {
  const CScriptRef* now = functionOf(globalObject("Date"), "now");
  ASSERT_NE(now, nullptr);
  ASSERT_NE(now->m_numberRoutine, nullptr);
  const double before = viaHandler(now, {});
  const double got = viaRoutine(now, {1.5, -2.0});
  const double after = viaHandler(now, {});
  EXPECT_LE(before, got);
  EXPECT_LE(got, after);
  EXPECT_EQ(std::fmod(got, 1000.0), 0.0) << bitsOf(got);
}

// Number.prototype's toString, toFixed and toPrecision on a number this
// with number arguments: the method routine writes the text the built-in
// writes for a Number object holding the same number, and leaves to the
// built-in (writing nothing) every count or radix out of its range or too
// large to truncate straight to an int.
TEST_F(NumberRoutines, NumberMethodsWriteWhatTheirBuiltInsWrite) {
  QBObjectBase* number = globalObject("Number");
  ASSERT_NE(number, nullptr);
  RValue proto;
  RValue_InitUnset(&proto);
  JS_GetProperty(number, &proto, "prototype");
  ASSERT_EQ(RValue_Kind(&proto), uint32_t(VALUE_OBJECT));
  const double values[] = {0.0, -0.0, 1.0, -1.0, 0.5, 1.25, 255.0, -255.0, 0.1, 3.7e-7, 123456.0, 1e21, -1e21,
                           9007199254740992.0, 9007199254740994.0, -1152921504606846976.0, 1e300, 5e-324,
                           kInf, -kInf, std::nan("")};
  struct Case {
    const char* method;
    std::vector<double> args;
    bool takes;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"toString", {}, true},        {"toString", {16}, true},     {"toString", {2}, true},
      {"toString", {36}, true},      {"toString", {10}, true},     {"toString", {7}, true},
      {"toString", {8.9}, true},     {"toString", {16, 0}, true},  {"toString", {1}, false},
      {"toString", {37}, false},     {"toString", {-0.0}, false},  {"toString", {-1}, false},
      {"toString", {nan}, false},    {"toString", {1e10}, false},  {"toFixed", {}, true},
      {"toFixed", {0}, true},        {"toFixed", {2}, true},       {"toFixed", {20}, true},
      {"toFixed", {2.7}, true},      {"toFixed", {-0.5}, true},    {"toFixed", {21}, false},
      {"toFixed", {-1}, false},      {"toFixed", {nan}, false},    {"toFixed", {-3e9}, false},
      {"toPrecision", {}, true},     {"toPrecision", {1}, true},   {"toPrecision", {6}, true},
      {"toPrecision", {20}, true},   {"toPrecision", {3.9}, true}, {"toPrecision", {0}, false},
      {"toPrecision", {21}, false},  {"toPrecision", {kInf}, false},
  };
  const CScriptRef* valueOf = functionOf(proto.pObj, "valueOf");
  ASSERT_NE(valueOf, nullptr);
  EXPECT_EQ(JS_NumberMethodRoutineOf(valueOf), nullptr) << "valueOf has no routine: its handler must run";
  for (const Case& c : cases) {
    const CScriptRef* fn = functionOf(proto.pObj, c.method);
    ASSERT_NE(fn, nullptr) << c.method;
    const JS_NumberMethodRoutine routine = JS_NumberMethodRoutineOf(fn);
    ASSERT_NE(routine, nullptr) << c.method;
    std::vector<RValue> args(c.args.size() + 1);
    for (size_t i = 0; i < c.args.size(); ++i) RValue_SetReal(&args[i], c.args[i]);
    for (double value : values) {
      SCOPED_TRACE(std::string(c.method) + listOf(c.args) + " of " + bitsOf(value));
      RValue got;
      RValue_SetReal(&got, 0.0);
      const bool took = routine(value, int(c.args.size()), args.data(), &got);
      ASSERT_EQ(took, c.takes);
      if (!took) {
        EXPECT_EQ(RValue_Kind(&got), uint32_t(VALUE_REAL)) << "a call left to the built-in writes nothing";
        continue;
      }
      RValue want;
      RValue_SetReal(&want, 0.0);
      fn->m_nativeHandler(&want, reinterpret_cast<CInstance*>(JS_NewNumberObject(value)), nullptr,
                          int(c.args.size()), args.data());
      ASSERT_FALSE(VM_PendingException.flag);
      ASSERT_EQ(RValue_Kind(&got), uint32_t(VALUE_STRING));
      ASSERT_EQ(RValue_Kind(&want), uint32_t(VALUE_STRING));
      EXPECT_STREQ(RValue_GetText(&got), RValue_GetText(&want));
      RValue_Free(&got);
      RValue_Free(&want);
    }
  }
}

// The call form the instruction loop runs (VM_CallNumberRoutine) on
// call.v's stack: a Number.prototype method with a routine, on a number
// this with number arguments, leaves what the general call of the built-in
// on a Number object of that number leaves, in the same place (the last
// argument's, or this's without arguments); every other call it leaves to
// the general path with the stack untouched: another kind of this, an
// argument that is no number, a pending exception, a count the routine
// declines, a method without a routine, a bound copy. Math's number
// routines still want an object this.
TEST_F(NumberRoutines, CallFormRunsMethodRoutinesOnlyWhereTheyAnswer) {
  QBObjectBase* math = globalObject("Math");
  QBObjectBase* proto = numberPrototype();
  ASSERT_NE(math, nullptr);
  ASSERT_NE(proto, nullptr);
  CScriptRef* toString = functionOf(proto, "toString");
  CScriptRef* bind = functionOf(g_JSFunctionPrototype, "bind");
  ASSERT_NE(toString, nullptr);
  ASSERT_NE(bind, nullptr);
  RValue boundValue, five;
  RValue_SetReal(&boundValue, 0.0);
  RValue_SetReal(&five, 5.0);
  bind->m_nativeHandler(&boundValue, reinterpret_cast<CInstance*>(toString), nullptr, 1, &five);
  ASSERT_EQ(RValue_Kind(&boundValue), uint32_t(VALUE_OBJECT));

  enum This { kNumber, kNumberObject, kText, kInt32, kMath };
  struct Case {
    const char* name;
    CScriptRef* fn;
    This self;
    double value;
    std::vector<double> args;
    bool textArgument;  // the first argument as a text instead
    bool pending;
    bool takes;
  };
  const Case cases[] = {
      {"toString(16)", toString, kNumber, 255.0, {16}, false, false, true},
      {"toString()", toString, kNumber, -0.5, {}, false, false, true},
      {"toString(2, 7)", toString, kNumber, 6.0, {2, 7}, false, false, true},
      {"toFixed(1, 9)", functionOf(proto, "toFixed"), kNumber, 1.25, {1, 9}, false, false, true},
      {"toPrecision(2)", functionOf(proto, "toPrecision"), kNumber, 123456.0, {2}, false, false, true},
      {"toString(37) declined", toString, kNumber, 255.0, {37}, false, false, false},
      {"toFixed(21) declined", functionOf(proto, "toFixed"), kNumber, 1.0, {21}, false, false, false},
      {"on a Number object", toString, kNumberObject, 255.0, {16}, false, false, false},
      {"on a text", toString, kText, 0.0, {16}, false, false, false},
      {"on an int32", toString, kInt32, 255.0, {16}, false, false, false},
      {"text radix", toString, kNumber, 255.0, {16}, true, false, false},
      {"exception pending", toString, kNumber, 255.0, {16}, false, true, false},
      {"valueOf has no routine", functionOf(proto, "valueOf"), kNumber, 255.0, {}, false, false, false},
      {"bound copy", static_cast<CScriptRef*>(boundValue.pObj), kNumber, 255.0, {16}, false, false, false},
      {"Math.floor on a number", functionOf(math, "floor"), kNumber, 1.0, {2.5}, false, false, false},
      {"Math.floor on Math", functionOf(math, "floor"), kMath, 0.0, {2.5}, false, false, true},
  };
  // call.v's stack: the function on top, this, then the arguments.
  const auto stackOf = [](const Case& c, This self, RValue (&stack)[5]) {
    stack[0] = JS_ObjectValue(c.fn);
    switch (self) {
      case kNumber: RValue_SetReal(&stack[1], c.value); break;
      case kNumberObject: stack[1] = JS_ObjectValue(JS_NewNumberObject(c.value)); break;
      case kText: RValue_InitString(&stack[1], "ab"); break;
      case kInt32:
        stack[1].v64 = 0;
        stack[1].v32 = int32_t(c.value);
        stack[1].flags = 0;
        stack[1].kind = VALUE_INT32;
        break;
      case kMath: stack[1] = JS_ObjectValue(globalObject("Math")); break;
    }
    for (size_t i = 0; i < 3; ++i) RValue_SetReal(&stack[2 + i], i < c.args.size() ? c.args[i] : -1.0);
    if (c.textArgument) RValue_InitString(&stack[2], "16");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.fn, nullptr);
    const uint32_t word = uint32_t(c.args.size());
    RValue stack[5];
    stackOf(c, c.self, stack);
    RValue before[5];
    std::memcpy(static_cast<void*>(before), stack, sizeof stack);
    VM_PendingException.flag = c.pending;
    uint8_t* const sp = reinterpret_cast<uint8_t*>(stack);
    uint8_t* top = VM_CallNumberRoutine(word, sp);
    VM_PendingException.flag = false;
    if (!c.takes) {
      EXPECT_EQ(top, nullptr);
      EXPECT_EQ(std::memcmp(before, stack, sizeof stack), 0) << "a call left to the general path changes nothing";
      if (RValue_Kind(&stack[1]) == VALUE_STRING) RValue_Free(&stack[1]);
      if (RValue_Kind(&stack[2]) == VALUE_STRING) RValue_Free(&stack[2]);
      continue;
    }
    // The general call of the built-in: a Number object of the same number
    // as this (Math keeps its own).
    RValue general[5];
    stackOf(c, c.self == kNumber ? kNumberObject : c.self, general);
    VMFrame frame{};
    uint8_t* const generalSp = reinterpret_cast<uint8_t*>(general);
    uint8_t* generalTop = JS_CallFunctionObject(word, generalSp, &frame);
    ASSERT_FALSE(VM_PendingException.flag);
    ASSERT_NE(top, nullptr);
    ASSERT_NE(generalTop, nullptr);
    EXPECT_EQ(top - sp, generalTop - generalSp) << "the result's place";
    auto* got = reinterpret_cast<RValue*>(top);
    auto* want = reinterpret_cast<RValue*>(generalTop);
    ASSERT_EQ(RValue_Kind(got), RValue_Kind(want));
    if (RValue_Kind(want) == VALUE_STRING) {
      EXPECT_STREQ(RValue_GetText(got), RValue_GetText(want));
    } else {
      EXPECT_EQ(bitsOf(got->val), bitsOf(want->val));
    }
    EXPECT_EQ(got->flags, want->flags);
    RValue_Free(got);
    RValue_Free(want);
  }
}

// The form of call.v for a method read but not yet pushed (a global's
// method called at once: VM_NumberRoutineOf, then VM_RunNumberRoutineAt on
// the arguments alone) must take exactly the calls the stack form
// (VM_CallNumberRoutine, with the method and Math as this pushed) takes,
// leave the same number bit for bit where the stack form leaves it
// relative to the arguments (the last argument's place, or pushed without
// arguments), and give nothing for every call it must leave: an argument
// that is no number in any place, a pending exception, a bound copy, a
// method with a number method routine only, a value that is no function.
TEST_F(NumberRoutines, UnpushedMethodFormTakesWhatTheStackFormTakes) {
  QBObjectBase* math = globalObject("Math");
  CScriptRef* max = functionOf(math, "max");
  CScriptRef* bind = functionOf(g_JSFunctionPrototype, "bind");
  ASSERT_NE(max, nullptr);
  ASSERT_NE(bind, nullptr);
  RValue bound, receiver;
  RValue_SetReal(&bound, 0.0);
  RValue_SetReal(&receiver, 5.0);
  bind->m_nativeHandler(&bound, reinterpret_cast<CInstance*>(max), nullptr, 1, &receiver);
  ASSERT_EQ(RValue_Kind(&bound), uint32_t(VALUE_OBJECT));
  RValue number, unset;
  RValue_SetReal(&number, 2.0);
  RValue_InitUnset(&unset);
  const auto fnValue = [](CScriptRef* fn) { return JS_ObjectValue(fn); };
  struct Case {
    const char* name;
    RValue method;
    std::vector<double> args;
    int textAt;  // the argument given as a text instead, or -1
    bool pending;
    bool takes;
  };
  const Case cases[] = {
      {"floor(2.5)", fnValue(functionOf(math, "floor")), {-2.5}, -1, false, true},
      {"max()", fnValue(max), {}, -1, false, true},
      {"max(1, nan, 3)", fnValue(max), {1, std::nan(""), 3}, -1, false, true},
      {"min of four", fnValue(functionOf(math, "min")), {3, -0.0, 0.0, 8}, -1, false, true},
      {"atan2 with one", fnValue(functionOf(math, "atan2")), {1}, -1, false, true},
      {"pow(-2, 0.5)", fnValue(functionOf(math, "pow")), {-2, 0.5}, -1, false, true},
      {"random()", fnValue(functionOf(math, "random")), {}, -1, false, true},
      {"Date.UTC", fnValue(functionOf(globalObject("Date"), "UTC")), {2020, 1, 29}, -1, false, true},
      {"a text first", fnValue(max), {1, 2, 3}, 0, false, false},
      {"a text last", fnValue(max), {1, 2, 3}, 2, false, false},
      {"exception pending", fnValue(max), {1, 2}, -1, true, false},
      {"bound copy", bound, {1, 2}, -1, false, false},
      {"a number method", fnValue(functionOf(numberPrototype(), "toFixed")), {2}, -1, false, false},
      {"no routine", fnValue(functionOf(g_JSFunctionPrototype, "call")), {1}, -1, false, false},
      {"Math itself", JS_ObjectValue(math), {1}, -1, false, false},
      {"a number", number, {1}, -1, false, false},
      {"unset", unset, {1}, -1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t word = uint32_t(c.args.size());
    // The stack form's stack (the method, this, the arguments, and an entry
    // below them) and the same arguments alone with room above them.
    RValue stack[7], alone[7];
    stack[0] = c.method;
    stack[1] = JS_ObjectValue(math);
    for (size_t i = 0; i < 5; ++i) {
      RValue_SetReal(&stack[2 + i], i < c.args.size() ? c.args[i] : -7.0);
      if (int(i) == c.textAt) RValue_InitString(&stack[2 + i], "9");
    }
    std::memcpy(static_cast<void*>(alone), stack, sizeof stack);
    RValue before[7];
    std::memcpy(static_cast<void*>(before), alone, sizeof alone);
    uint8_t* const args = reinterpret_cast<uint8_t*>(&alone[2]);
    JS_SeedMathRandom(77);
    VM_PendingException.flag = c.pending;
    const auto routine = VM_NumberRoutineOf(&c.method, word, args);
    VM_PendingException.flag = false;
    if (routine == nullptr) {
      EXPECT_FALSE(c.takes) << "the call must be taken";
      VM_PendingException.flag = c.pending;
      EXPECT_EQ(VM_CallNumberRoutine(word, reinterpret_cast<uint8_t*>(stack)), nullptr) << "the stack form takes it";
      VM_PendingException.flag = false;
      EXPECT_EQ(std::memcmp(before, alone, sizeof alone), 0) << "a call left to the general path changes nothing";
    } else {
      EXPECT_TRUE(c.takes) << "the call must be left";
      uint8_t* top = VM_RunNumberRoutineAt(routine, word, args);
      JS_SeedMathRandom(77);
      uint8_t* stackTop = VM_CallNumberRoutine(word, reinterpret_cast<uint8_t*>(stack));
      ASSERT_NE(stackTop, nullptr) << "the stack form leaves it";
      EXPECT_EQ(top - reinterpret_cast<uint8_t*>(alone), stackTop - reinterpret_cast<uint8_t*>(stack))
          << "the result's place";
      const auto* got = reinterpret_cast<const RValue*>(top);
      const auto* want = reinterpret_cast<const RValue*>(stackTop);
      ASSERT_EQ(RValue_Kind(got), uint32_t(VALUE_REAL));
      EXPECT_EQ(bitsOf(got->val), bitsOf(want->val));
      EXPECT_EQ(got->flags, want->flags);
      const size_t below = 2 + c.args.size();
      EXPECT_EQ(std::memcmp(&alone[below], &before[below], sizeof(RValue) * (7 - below)), 0)
          << "the entries below the arguments are untouched";
    }
    if (c.textAt >= 0) RValue_Free(&stack[2 + c.textAt]);
  }
}

// The call form that stores a method's text straight into a local
// (VM_CallNumberMethodInto, for call.v followed by pop.v.v local.X): it
// must take exactly the calls the stack form takes with a text result,
// over a local holding a number or a text, and leave in the local what
// the stack form's result is, with no flags, the stack popped past the
// arguments. A text the local holds alone may keep its block, on both
// sides of each block size (the sanitizer build reports a block too small
// for what is written); a text another value also holds must stay as it
// was for that holder. Everything else is left untouched.
TEST_F(NumberRoutines, CallIntoALocalLeavesWhatTheCallAndTheStoreLeave) {
  QBObjectBase* math = globalObject("Math");
  QBObjectBase* proto = numberPrototype();
  ASSERT_NE(math, nullptr);
  ASSERT_NE(proto, nullptr);
  CScriptRef* toString = functionOf(proto, "toString");
  ASSERT_NE(toString, nullptr);

  enum This { kNumber, kNumberObject, kText, kMath };
  struct Call {
    const char* name;
    CScriptRef* fn;
    This self;
    double value;
    std::vector<double> args;
    bool textArgument;
    bool pending;
  };
  const double two = 2.0, sixteen = 16.0;
  const Call calls[] = {
      {"1 in radix 2", toString, kNumber, 1.0, {two}, false, false},
      {"2^14 in radix 2", toString, kNumber, std::ldexp(1.0, 14), {two}, false, false},
      {"2^15 in radix 2", toString, kNumber, std::ldexp(1.0, 15), {two}, false, false},
      {"-2^45 in radix 2", toString, kNumber, -std::ldexp(1.0, 45), {two}, false, false},
      {"2^46 in radix 2", toString, kNumber, std::ldexp(1.0, 46), {two}, false, false},
      {"2^47 in radix 2", toString, kNumber, std::ldexp(1.0, 47), {two}, false, false},
      {"-255 in radix 16", toString, kNumber, -255.0, {sixteen}, false, false},
      {"-0 in radix 16", toString, kNumber, -0.0, {sixteen}, false, false},
      {"2^32-1 in radix 16", toString, kNumber, 4294967295.0, {sixteen}, false, false},
      {"2^32 in radix 16", toString, kNumber, 4294967296.0, {sixteen}, false, false},
      {"2^53-1 in radix 16", toString, kNumber, 9007199254740991.0, {sixteen}, false, false},
      {"2^53 in radix 16", toString, kNumber, 9007199254740992.0, {sixteen}, false, false},
      {"0.5 in radix 16", toString, kNumber, 0.5, {sixteen}, false, false},
      {"NaN in radix 16", toString, kNumber, std::nan(""), {sixteen}, false, false},
      {"toString()", toString, kNumber, -1.5, {}, false, false},
      {"toFixed(2)", functionOf(proto, "toFixed"), kNumber, 2.5, {2}, false, false},
      {"toPrecision(6)", functionOf(proto, "toPrecision"), kNumber, 1234.5678, {6}, false, false},
      {"radix 37 declined", toString, kNumber, 255.0, {37}, false, false},
      {"on a Number object", toString, kNumberObject, 255.0, {sixteen}, false, false},
      {"on a text", toString, kText, 0.0, {sixteen}, false, false},
      {"text radix", toString, kNumber, 255.0, {sixteen}, true, false},
      {"exception pending", toString, kNumber, 255.0, {sixteen}, false, true},
      {"valueOf has no routine", functionOf(proto, "valueOf"), kNumber, 255.0, {}, false, false},
      {"Math.floor on Math", functionOf(math, "floor"), kMath, 0.0, {2.5}, false, false},
  };
  enum Held { kReal, kText0, kText1, kText15, kText16, kText47, kText48, kText100, kShared, kUndefined, kObject };
  const Held helds[] = {kReal, kText0, kText1, kText15, kText16, kText47, kText48, kText100, kShared, kUndefined,
                        kObject};
  const auto stackOf = [&](const Call& c, RValue (&stack)[4]) {
    stack[0] = JS_ObjectValue(c.fn);
    switch (c.self) {
      case kNumber: RValue_SetReal(&stack[1], c.value); break;
      case kNumberObject: stack[1] = JS_ObjectValue(JS_NewNumberObject(c.value)); break;
      case kText: RValue_InitString(&stack[1], "ab"); break;
      case kMath: stack[1] = JS_ObjectValue(math); break;
    }
    for (size_t i = 0; i < 2; ++i) RValue_SetReal(&stack[2 + i], i < c.args.size() ? c.args[i] : -1.0);
    if (c.textArgument) RValue_InitString(&stack[2], "16");
  };
  const auto freeTexts = [](RValue* values, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (RValue_Kind(&values[i]) == VALUE_STRING) RValue_Free(&values[i]);
    }
  };
  for (const Call& c : calls) {
    ASSERT_NE(c.fn, nullptr) << c.name;
    const uint32_t word = uint32_t(c.args.size());
    // What the stack form leaves: the text the store would take.
    RValue reference[4];
    stackOf(c, reference);
    VM_PendingException.flag = c.pending;
    const uint8_t* referenceTop = VM_CallNumberRoutine(word, reinterpret_cast<uint8_t*>(reference));
    VM_PendingException.flag = false;
    const RValue* want = referenceTop != nullptr ? reinterpret_cast<const RValue*>(referenceTop) : nullptr;
    const bool textResult = want != nullptr && RValue_Kind(want) == VALUE_STRING;
    for (const Held held : helds) {
      SCOPED_TRACE(std::string(c.name) + ", the local held kind " + std::to_string(int(held)));
      RValue dest, other;
      RValue_SetUndefined(&other);
      switch (held) {
        case kReal: RValue_SetReal(&dest, 3.5); break;
        case kText0: RValue_InitString(&dest, ""); break;
        case kText1: RValue_InitString(&dest, "q"); break;
        case kText15: RValue_InitString(&dest, std::string(15, 'q').c_str()); break;
        case kText16: RValue_InitString(&dest, std::string(16, 'q').c_str()); break;
        case kText47: RValue_InitString(&dest, std::string(47, 'q').c_str()); break;
        case kText48: RValue_InitString(&dest, std::string(48, 'q').c_str()); break;
        case kText100: RValue_InitString(&dest, std::string(100, 'q').c_str()); break;
        case kShared:
          RValue_InitString(&dest, "qq");
          RValue_Copy(&other, &dest);
          break;
        case kUndefined: RValue_SetUndefined(&dest); break;
        case kObject: dest = JS_ObjectValue(JS_NewNumberObject(1.0)); break;
      }
      dest.flags = 3;  // the stored result has none
      const bool takes = textResult && (held != kUndefined && held != kObject);
      RValue stack[4];
      stackOf(c, stack);
      RValue stackBefore[4], destBefore;
      std::memcpy(static_cast<void*>(stackBefore), stack, sizeof stack);
      std::memcpy(static_cast<void*>(&destBefore), &dest, sizeof dest);
      const std::string textBefore = RValue_Kind(&dest) == VALUE_STRING ? RValue_GetText(&dest) : "";
      VM_PendingException.flag = c.pending;
      uint8_t* const sp = reinterpret_cast<uint8_t*>(stack);
      const uint8_t* top = VM_CallNumberMethodInto(word, sp, &dest);
      VM_PendingException.flag = false;
      if (!takes) {
        EXPECT_EQ(top, nullptr);
        EXPECT_EQ(std::memcmp(stackBefore, stack, sizeof stack), 0) << "a call left alone changes no stack entry";
        EXPECT_EQ(std::memcmp(&destBefore, &dest, sizeof dest), 0) << "a call left alone changes no local";
        if (RValue_Kind(&dest) == VALUE_STRING) EXPECT_EQ(RValue_GetText(&dest), textBefore);
      } else {
        EXPECT_EQ(top, sp + 32 + 16 * int(c.args.size())) << "the function, this and the arguments are popped";
        ASSERT_EQ(RValue_Kind(&dest), uint32_t(VALUE_STRING));
        EXPECT_STREQ(RValue_GetText(&dest), RValue_GetText(want));
        EXPECT_EQ(dest.pRefString->m_size, want->pRefString->m_size);
        EXPECT_EQ(dest.pRefString->m_refCount, 1);
        EXPECT_EQ(dest.flags, 0u);
      }
      if (held == kShared) {
        EXPECT_STREQ(RValue_GetText(&other), "qq") << "the other holder's text";
        RValue_Free(&other);
      }
      freeTexts(&dest, 1);
      freeTexts(stack + 1, 2);
    }
    if (want != nullptr) {
      if (textResult) RValue_Free(const_cast<RValue*>(want));
    } else {
      freeTexts(reference + 1, 2);
    }
  }
}

}  // namespace
