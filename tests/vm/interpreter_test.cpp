// The instruction loop over assembled code: constants, branches and the
// message pump, break codes, popz, the end of code, handlers not built yet,
// the stack pool and the native depth bound.
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "code_test_support.h"
#include "gamepack/game_builder.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/error.h"
#include "vm/interpreter.h"
#include "vm/rvalue.h"

using gamepack::Bytes;

namespace {

// What the capture handler saw: the stack between the top and the call
// frame header, top first.
struct Capture {
  int calls = 0;
  std::vector<uint8_t> stack;
};
Capture s_capture;
int s_pumps = 0;

// Stands in for set (index 21; set.s.s has no inline form): records the stack and leaves it alone.
uint8_t* captureHandler(uint32_t, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  ++s_capture.calls;
  s_capture.stack.assign(sp, frame->callFrame);
  return sp;
}

// Stand-ins with the real meaning for the .i.i forms the loops use.
uint8_t* subIntHandler(uint32_t, uint8_t* sp, const uint8_t*, VMFrame*) {
  int32_t right, left;
  std::memcpy(&right, sp, 4);
  std::memcpy(&left, sp + 4, 4);
  left -= right;
  std::memcpy(sp + 4, &left, 4);
  return sp + 4;
}
uint8_t* dupIntHandler(uint32_t, uint8_t* sp, const uint8_t*, VMFrame*) {
  std::memmove(sp - 4, sp, 4);
  return sp - 4;
}

template <typename T>
T at(size_t offset) {
  T v{};
  EXPECT_LE(offset + sizeof(T), s_capture.stack.size());
  if (offset + sizeof(T) <= s_capture.stack.size()) std::memcpy(&v, s_capture.stack.data() + offset, sizeof(T));
  return v;
}

class InterpreterFixture : public CodeFixture {
 protected:
  void SetUp() override {
    CodeFixture::SetUp();
    m_tables = std::make_unique<HandlerTablesScope>();
    VM_Handlers[21] = captureHandler;
    VM_InstallHandlers();
    g_VMPumpMessages = [] { ++s_pumps; };
    s_capture = {};
    s_pumps = 0;
  }
  void TearDown() override {
    for (CCode* c : m_codes) delete c;
    m_tables.reset();
    g_VMPumpMessages = nullptr;
    g_VMExecuteCode = nullptr;
    VM_SetStringTable(nullptr, 0, nullptr, 0);
    CodeFixture::TearDown();
  }
  // Builds a game with one code entry per text and loads its chunks.
  std::vector<CCode*> Load(const std::vector<std::string>& texts) {
    EXPECT_TRUE(BuildAndLoadCode(texts, &m_file)) << console.text;
    std::vector<CCode*> codes;
    for (size_t i = 0; i < texts.size(); ++i) {
      codes.push_back(new CCode(int32_t(i), false));
      m_codes.push_back(codes.back());
    }
    return codes;
  }
  void Run(const std::string& text, RValue* result = nullptr) {
    CCode* code = Load({text})[0];
    VM_ExecuteCode(code, nullptr, nullptr, result, nullptr, 0, nullptr, nullptr, 0);
  }
  Bytes m_file;
  std::vector<CCode*> m_codes;
  std::unique_ptr<HandlerTablesScope> m_tables;
};

TEST_F(InterpreterFixture, ConstantsArePushedWithTheirWidths) {
  Run(" push.d 2.5\n push.f 1.5\n push.i 70000\n push.l 0x10000000001\n push.b true\n push.e -1\n push_i -1\n"
      " push.u\n push.s \"hello\"\n set.s.s eq\n");
  ASSERT_EQ(s_capture.calls, 1);
  ASSERT_EQ(s_capture.stack.size(), 8u + 4 + 4 + 4 + 8 + 4 + 4 + 8);
  auto* text = at<RefString*>(0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text->m_text, "hello");
  EXPECT_EQ(text->m_refCount, 2);  // the pushed value's and the string table's shared record's
  RefString_Release(text);
  EXPECT_EQ(at<int32_t>(8), -1);   // push_i 0xFFFF
  EXPECT_EQ(at<int32_t>(12), -1);  // push.e 0xFFFF
  EXPECT_EQ(at<int32_t>(16), 1);
  EXPECT_EQ(at<int64_t>(20), 0x10000000001LL);
  EXPECT_EQ(at<int32_t>(28), 70000);
  EXPECT_EQ(at<float>(32), 1.5f);
  EXPECT_EQ(at<double>(36), 2.5);
  EXPECT_EQ(VM_StackPoolStats().used, 0);  // the block went back to the pool
}

TEST_F(InterpreterFixture, EmptyStringEntryPushesNull) {
  Run(" push.s \"\"\n set.s.s eq\n");
  ASSERT_EQ(s_capture.calls, 1);
  EXPECT_EQ(at<RefString*>(0), nullptr);
}

TEST_F(InterpreterFixture, PopzDropsByType) {
  // .v releases the string it holds (the leak checker sees it otherwise);
  // .e drops nothing.
  VM_Handlers[6] = [](uint32_t, uint8_t* sp, const uint8_t*, VMFrame*) {
    RValue value;
    RValue_InitUnset(&value);
    RValue_SetString(&value, "dropped");
    sp -= 16;
    std::memcpy(sp, static_cast<const void*>(&value), sizeof value);
    return sp;
  };
  Run(" push_i 3\n dup.v 0\n popz.v\n push.d 1\n popz.d\n popz.e\n set.s.s eq\n");
  ASSERT_EQ(s_capture.calls, 1);
  ASSERT_EQ(s_capture.stack.size(), 4u);
  EXPECT_EQ(at<int32_t>(0), 3);
}

TEST_F(InterpreterFixture, BranchesForwardBackwardAndToTheEnd) {
  VM_Handlers[13] = subIntHandler;
  VM_Handlers[6] = dupIntHandler;
  struct Case {
    const char* code;
    std::vector<int32_t> stack;  // top first; empty: the capture never ran
  } const cases[] = {
      {" push_i 5\n b skip\n push_i 7\nskip: push_i 9\n set.s.s eq\n", {9, 5}},
      {" push_i 0\n bt no\n push_i 1\nno: push_i 0\n bf yes\n push_i 2\nyes: set.s.s eq\n", {1}},
      {" push_i 5\n b 2\n push_i 7\n push_i 9\n set.s.s eq\n", {9, 5}},  // a word offset
      {" push_i 1\n bt end\n set.s.s eq\nend:\n", {}},                  // the end of the code
      {" push_i 4\ntop: push_i 1\n sub.i.i\n dup.i 0\n bt top\n set.s.s eq\n", {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    s_capture = {};
    Run(c.code);
    EXPECT_EQ(s_capture.calls, c.stack.empty() ? 0 : 1);
    ASSERT_EQ(s_capture.stack.size(), 4 * c.stack.size());
    for (size_t i = 0; i < c.stack.size(); ++i) EXPECT_EQ(at<int32_t>(4 * i), c.stack[i]);
  }
  EXPECT_EQ(console.text, "");
}

TEST_F(InterpreterFixture, MessagesArePumpedEvery4096Branches) {
  VM_Handlers[13] = subIntHandler;
  VM_Handlers[6] = dupIntHandler;
  const uint32_t before = VM_BranchCounter;
  Run(" push.i 10000\ntop: push_i 1\n sub.i.i\n dup.i 0\n bt top\n");
  EXPECT_EQ(VM_BranchCounter - before, 10000u);
  EXPECT_EQ(s_pumps, int((before + 10000) / 4096 - before / 4096));
  // The count carries over between runs: the next 4,096 branches pump once.
  s_pumps = 0;
  Run(" push.i 4096\ntop: push_i 1\n sub.i.i\n dup.i 0\n bt top\n");
  EXPECT_EQ(s_pumps, 1);
}

TEST_F(InterpreterFixture, PumpThatEndsTheCodeStopsAnEndlessLoop) {
  // A quiet error raised from the pump (as a stop does while the debugger
  // evaluates a watch) ends the frame: the loop's branch is not taken.
  g_ErrorSettings.watchEvaluating = true;
  g_VMPumpMessages = [] {
    ++s_pumps;
    VMError(VM_CurrentFrame, "stopped");
  };
  for (const char* code : {"top: b top\n", "top: push_i 1\n bt top\n", "top: push_i 0\n bf top\n"}) {
    SCOPED_TRACE(code);
    s_pumps = 0;
    g_ErrorState.runtimeError = false;
    Run(code);
    EXPECT_EQ(s_pumps, 1);
    EXPECT_TRUE(g_ErrorState.runtimeError);
  }
  g_ErrorSettings.watchEvaluating = false;
  g_ErrorState.runtimeError = false;
  EXPECT_EQ(VM_StackPoolStats().used, 0);
}

TEST_F(InterpreterFixture, BadBranchTargetIsAnError) {
  // Offset 8 lies inside push.d's operand.
  Run(" b 2\n push.d 1\n set.s.s eq\n");
  EXPECT_EQ(s_capture.calls, 0);
  EXPECT_NE(console.text.find("Branch to offset 8 is outside the code"), std::string::npos) << console.text;
}

TEST_F(InterpreterFixture, ArrayIndexCheck) {
  struct Case {
    int index;
    const char* error;  // null: passes
  } const cases[] = {{0, nullptr}, {31999, nullptr}, {32000, "Array index must be < 32000"},
                     {-1, "Array index must be positive"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    s_capture = {};
    console.text.clear();
    Error_ClearFatalShown();
    Run(" push.i " + std::to_string(c.index) + "\n break chkindex\n set.s.s eq\n");
    if (c.error == nullptr) {
      EXPECT_EQ(console.text, "");
      ASSERT_EQ(s_capture.calls, 1);
      EXPECT_EQ(at<int32_t>(0), c.index);  // the index stays on the stack
    } else {
      EXPECT_NE(console.text.find(c.error), std::string::npos) << console.text;
      EXPECT_EQ(s_capture.calls, 0);
    }
  }
}

TEST_F(InterpreterFixture, OtherBreakCodesDoNothing) {
  Run(" push_i 2\n break 5\n break 0\n set.s.s eq\n");
  ASSERT_EQ(s_capture.calls, 1);
  EXPECT_EQ(at<int32_t>(0), 2);
}

TEST_F(InterpreterFixture, EndOfCodeLeavesResultOrTakesTheTop) {
  RValue result;
  RValue_SetReal(&result, 42);
  Run("", &result);
  EXPECT_EQ(result.val, 42);
  // A .v entry on top when the code ends becomes the result.
  VM_Handlers[6] = [](uint32_t, uint8_t* sp, const uint8_t*, VMFrame*) {
    RValue value;
    RValue_SetReal(&value, 7.5);
    sp -= 16;
    std::memcpy(sp, static_cast<const void*>(&value), sizeof value);
    return sp;
  };
  Run(" dup.v 0\n", &result);
  EXPECT_EQ(RValue_Kind(&result), uint32_t(VALUE_REAL));
  EXPECT_EQ(result.val, 7.5);
  EXPECT_EQ(VM_CurrentFrame, nullptr);
}

TEST_F(InterpreterFixture, InstructionWithoutHandlerIsARuntimeError) {
  VM_Handlers[9] = nullptr;  // take div's handler away again
  Run(" push_i 1\n push_i 2\n div.i.i\n set.s.s eq\n");
  EXPECT_EQ(s_capture.calls, 0);  // the code ended there
  EXPECT_NE(console.text.find("Unsupported operator instruction 0x09220000 at offset 8 in code0"),
            std::string::npos)
      << console.text;
  EXPECT_EQ(VM_StackPoolStats().used, 0);
}

// Nested entries: a stand-in built-in runs the same code again until the
// native stack nears its end.
int s_depth = 0;
CCode* s_recursive = nullptr;
uint8_t* recurseHandler(uint32_t, uint8_t* sp, const uint8_t*, VMFrame*) {
  ++s_depth;
  VM_ExecuteCode(s_recursive, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0);
  return sp;
}

TEST_F(InterpreterFixture, DeepNativeRecursionEndsInTheRuntimeError) {
  VM_Handlers[21] = recurseHandler;
  s_recursive = Load({" set.s.s eq\n"})[0];
  s_recursive->m_name = "rec";
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1024 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, [](void*) -> void* {
              VM_ExecuteCode(s_recursive, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0);
              return nullptr;
            }, nullptr), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_GT(s_depth, 10);
  EXPECT_NE(console.text.find("Stack overflow detected - rec"), std::string::npos) << console.text;
  EXPECT_EQ(VM_StackPoolStats().used, 0);
  EXPECT_EQ(VM_CurrentFrame, nullptr);
}

// conv.d.v and conv.i.v stand-ins: a number value, or an int32 value.
uint8_t* convToValueHandler(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame*) {
  RValue value;
  if (((word >> 16) & 0xF) == 0) {
    double d;
    std::memcpy(&d, sp, 8);
    sp += 8;
    RValue_SetReal(&value, d);
  } else {
    int32_t i;
    std::memcpy(&i, sp, 4);
    sp += 4;
    value.v64 = i;
    value.flags = 0;
    value.kind = VALUE_INT32;
  }
  sp -= 16;
  std::memcpy(sp, static_cast<const void*>(&value), 16);
  return sp;
}
int s_generic = 0;
uint8_t* genericStandIn(uint32_t, uint8_t* sp, const uint8_t*, VMFrame*) {
  ++s_generic;
  return sp + 16;  // drops the right value; the left stays
}

TEST_F(InterpreterFixture, InlineFormsComputeAsTheGenericOperators) {
  VM_Handlers[7] = convToValueHandler;
  struct Case {
    const char* code;
    std::vector<uint8_t> want;  // the captured stack, top first
  };
  auto i32 = [](std::initializer_list<int32_t> v) {
    std::vector<uint8_t> out;
    for (int32_t x : v) out.insert(out.end(), reinterpret_cast<uint8_t*>(&x), reinterpret_cast<uint8_t*>(&x) + 4);
    return out;
  };
  auto f64 = [](double d) {
    std::vector<uint8_t> out(8);
    std::memcpy(out.data(), &d, 8);
    return out;
  };
  auto value = [](double d) {
    RValue v;
    RValue_SetReal(&v, d);
    std::vector<uint8_t> out(16);
    std::memcpy(out.data(), static_cast<const void*>(&v), 16);
    return out;
  };
  const Case cases[] = {
      {" push.i 2147483647\n push.i 1\n add.i.i\n", i32({INT32_MIN})},
      {" push.i 3\n push.i 5\n sub.i.i\n", i32({-2})},
      {" push.i 65536\n push.i 65536\n mul.i.i\n", i32({0})},
      {" push.d 0.5\n push.d 0.25\n sub.d.d\n", f64(0.25)},
      {" push.d 3\n push.d -1.5\n mul.d.d\n", f64(-4.5)},
      {" push.d 1.5\n conv.d.v\n push.d 2\n conv.d.v\n add.v.v\n", value(3.5)},
      {" push.d 1.5\n conv.d.v\n push.d 2\n conv.d.v\n mul.v.v\n", value(3)},
      {" push.d 0.1\n push.d 0.2\n add.d.d\n push.d 0.3\n set.d.d eq\n", i32({1})},
      {" push.d 1\n push.d 1.00002\n set.d.d eq\n", i32({0})},
      {" push.d nan\n push.d 1\n set.d.d ne\n", i32({0})},
      {" push.d 2\n push.d 1\n set.d.d gt\n", i32({1})},
      {" push.i 2147483647\n push.i -1\n set.i.i lt\n", i32({1})},  // the difference wraps
      {" push.i 4\n push.i 4\n set.i.i le\n", i32({1})},
      {" push.d 2\n conv.d.v\n push.d 2.000001\n conv.d.v\n set.v.v eq\n", i32({1})},
      {" push.i 1\n push.i 2\n dup.i 1\n", i32({2, 1, 2, 1})},
      {" push.i 1\n push.i 2\n push.i 3\n dup.i 32770\n", i32({1, 3, 2, 1})},
      {" push.i 9\n push.i 8\n popz.i\n", i32({9})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    s_capture = {};
    Run(std::string(c.code) + " set.s.s eq\n");
    ASSERT_EQ(s_capture.calls, 1);
    EXPECT_EQ(s_capture.stack, c.want);
  }
  EXPECT_EQ(console.text, "");
}

TEST_F(InterpreterFixture, ValuesOfOtherKindsGoToTheGenericHandler) {
  VM_Handlers[7] = convToValueHandler;
  VM_FastHandlers.convIntToValue = convToValueHandler;
  VM_Handlers[12] = genericStandIn;
  VM_Handlers[21] = genericStandIn;
  // An int32 value with a number: the generic handler, once each.
  s_generic = 0;
  Run(" push.i 5\n conv.i.v\n push.d 1\n conv.d.v\n add.v.v\n");
  EXPECT_EQ(s_generic, 1);
  Run(" push.d 5\n conv.d.v\n push.i 1\n conv.i.v\n set.v.v eq\n");
  EXPECT_EQ(s_generic, 2);
  // Script modes and mixed types have no inline form.
  Run(" push.d 1\n conv.d.v\n push.d 2\n conv.d.v\n add.v.v mode=1\n");
  EXPECT_EQ(s_generic, 3);
}

TEST_F(InterpreterFixture, LoopThatKeepsPushingMeetsTheGuard) {
  Run("top: push_i 1\n b top\n");
  EXPECT_NE(console.text.find("Stack overflow detected - code0"), std::string::npos) << console.text;
  EXPECT_EQ(VM_StackPoolStats().used, 0);
}

TEST_F(InterpreterFixture, DeepCodeGetsRoomAtEntry) {
  // 3,000 pushes of 16 bytes want more than one 32 KB block.
  std::string code;
  for (int i = 0; i < 3000; ++i) code += " push.d 1\n conv.d.v\n";
  VM_Handlers[7] = convToValueHandler;
  CCode* entry = Load({code + " set.s.s eq\n"})[0];
  VM_Prepare(entry->m_code);
  EXPECT_EQ(entry->m_code->m_maxDepth, 3000 * 16);
  VM_ExecuteCode(entry, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0);
  ASSERT_EQ(s_capture.calls, 1);
  EXPECT_EQ(s_capture.stack.size(), 3000u * 16);
  EXPECT_EQ(console.text, "");
}

// A stand-in for the script call of call.v n: enters s_callee within the
// running entry the way the call handlers do, until s_remaining calls are
// made; the last one returns the number 0 like a built-in.
CCode* s_callee = nullptr;
int s_remaining = 0;
int s_grownTo = 0;
int s_badArgs = 0;
uint8_t* scriptCallStandIn(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  const int32_t n = int32_t(word & 0xFFFF);
  if (s_remaining-- <= 0) {
    for (int32_t i = 0; i < n; ++i) {
      RValue v;
      std::memcpy(static_cast<void*>(&v), sp + 16 * i, 16);
      RValue_Free(&v);
    }
    RValue zero;
    RValue_SetReal(&zero, 0);
    sp += 16 * n - 16;
    std::memcpy(sp, static_cast<const void*>(&zero), 16);
    return sp;
  }
  sp = VM_EnsureStackRoom(sp, frame, VM_CallRoom(s_callee->m_code));
  if (frame->stackSize > s_grownTo) s_grownTo = frame->stackSize;
  // The caller's arguments are still where VM_Args says after any move.
  if (VM_ArgCount == 1 && (RValue_Kind(VM_Args) != VALUE_STRING || std::strcmp(VM_Args->pRefString->m_text, "arg") != 0)) {
    ++s_badArgs;
  }
  auto top = [frame](const void* p) {
    return int32_t(frame->stackBlock + frame->stackSize - static_cast<const uint8_t*>(p));
  };
  VMCallFrame header = {};
  header.callerPc = frame->pc;
  header.callerArgCount = VM_ArgCount;
  header.callerHeaderDistance = top(frame->callFrame);
  header.callerHeader = frame->callFrame;
  header.callerSelf = frame->self;
  header.callerOther = frame->other;
  header.callerEntry = frame->entry;
  header.callerLocalsGiven = frame->localsGiven;
  header.callerLocals = frame->locals;
  header.callerArgsDistance = top(VM_Args);
  header.callerArgs = VM_Args;
  uint8_t* at = sp - sizeof(VMCallFrame);
  std::memcpy(at, static_cast<const void*>(&header), sizeof header);
  VM_Args = reinterpret_cast<RValue*>(sp);
  VM_ArgCount = n;
  frame->callFrame = at;
  VMBuffer* b = s_callee->m_code;
  frame->buffer = b;
  frame->entry = s_callee;
  frame->codeLength = b->m_endOffset;
  frame->instrs = b->m_instrs;
  frame->pc = 0;
  frame->nextIndex = 0;
  frame->localsGiven = 1;
  frame->locals = nullptr;
  ++frame->callDepth;
  return at;
}
uint8_t* stringValueHandler(uint32_t, uint8_t* sp, const uint8_t*, VMFrame*) {
  RValue v;
  RValue_InitUnset(&v);
  RValue_SetString(&v, "arg");
  sp -= 16;
  std::memcpy(sp, static_cast<const void*>(&v), 16);
  return sp;
}

TEST_F(InterpreterFixture, DeepCallChainMovesTheStackAndUnwinds) {
  VM_Handlers[25] = scriptCallStandIn;
  VM_Handlers[6] = stringValueHandler;  // dup.v makes the argument
  // Each level passes a string value (released by the end of the call) and
  // leaves the call's result on its stack when it runs off its end.
  s_callee = Load({" dup.v 0\n call.v 1\n"})[0];
  s_remaining = 3000;
  s_grownTo = 0;
  s_badArgs = 0;
  RValue result;
  RValue_SetReal(&result, 99);
  VM_ExecuteCode(s_callee, nullptr, nullptr, &result, nullptr, 0, nullptr, nullptr, 0);
  EXPECT_LT(s_remaining, 0);
  EXPECT_GT(s_grownTo, VM_STACK_BLOCK * 4);  // moved to larger blocks several times
  EXPECT_EQ(s_badArgs, 0);
  // The outermost call's result: the number 0 its callee ran off its end with.
  EXPECT_EQ(RValue_Kind(&result), uint32_t(VALUE_REAL));
  EXPECT_EQ(result.val, 0);
  EXPECT_EQ(VM_ArgCount, 0);
  EXPECT_EQ(VM_StackPoolStats().used, 0);
  EXPECT_TRUE(VM_StackPoolCheck());
  EXPECT_EQ(console.text, "");
}

TEST_F(InterpreterFixture, StackPoolOperations) {
  Run("");
  ASSERT_GT(VM_StackPoolStats().chunks, 0);
  EXPECT_EQ(VM_StackPoolBlockSize(), 32768);
  EXPECT_TRUE(VM_StackPoolCheck());
  alignas(32768) static uint8_t foreign[32768];
  EXPECT_FALSE(VM_StackPoolGiveBack(foreign));  // not in a chunk: the caller frees it
  EXPECT_TRUE(VM_StackPoolCheck());
}

// Entries nested inside a handler, each holding its stack block until the
// ones inside it have ended: what every level saw of its block and the pool.
struct NestedBlocks {
  CCode* code = nullptr;
  int32_t depth = 0, limit = 0;
  int32_t blocksPerChunk = 0;  // what the outermost level saw: (free + used) / chunks
  std::vector<uint8_t*> blocks;
  int32_t badStats = 0, badGuards = 0, badChecks = 0;
} s_nested;

uint8_t* nestingHandler(uint32_t, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  NestedBlocks& n = s_nested;
  n.blocks.push_back(frame->stackBlock);
  const VMStackPoolStats stats = VM_StackPoolStats();
  if (n.depth == 0 && stats.chunks > 0) n.blocksPerChunk = (stats.free + stats.used) / stats.chunks;
  if (stats.used != n.depth + 1 || stats.free + stats.used != stats.chunks * n.blocksPerChunk) ++n.badStats;
  for (int32_t i = int32_t(sizeof(uint8_t*)); i < VM_STACK_GUARD; ++i) {
    if (frame->stackBlock[i] != 0x78) {
      ++n.badGuards;
      break;
    }
  }
  if (!VM_StackPoolCheck()) ++n.badChecks;
  if (++n.depth < n.limit) VM_ExecuteCode(n.code, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0);
  return sp;
}

// Blocks are handed out one at a time from each new chunk: 70 entries held at
// once span several chunks. Every level must get a block of its
// own, aligned to the block size, with its guard filled, while the pool's
// counts (carved blocks still to come count as free) stay consistent; and a
// second round of the same depth must reuse the blocks the first gave back
// instead of making chunks.
TEST_F(InterpreterFixture, NestedEntriesEachGetAFilledBlockOfTheirOwn) {
  ASSERT_TRUE(VM_StackPoolClear());  // every chunk made by this test: the carving starts at a chunk's first block
  VM_Handlers[21] = nestingHandler;
  s_nested = {};
  s_nested.code = Load({" push.s \"a\"\n push.s \"b\"\n set.s.s eq\n"})[0];
  s_nested.limit = 70;
  int32_t chunksAfterFirstRound = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    s_nested.depth = 0;
    s_nested.blocks.clear();
    VM_ExecuteCode(s_nested.code, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0);
    ASSERT_EQ(s_nested.blocks.size(), 70u);
    std::vector<uint8_t*> sorted = s_nested.blocks;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a block handed out twice";
    for (uint8_t* block : sorted) EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % VM_STACK_BLOCK, 0u);
    EXPECT_GT(s_nested.blocksPerChunk, 0);
    EXPECT_LT(s_nested.blocksPerChunk, 70);
    EXPECT_EQ(s_nested.badStats, 0);
    EXPECT_EQ(s_nested.badGuards, 0);
    EXPECT_EQ(s_nested.badChecks, 0);
    EXPECT_EQ(VM_StackPoolStats().used, 0);
    EXPECT_TRUE(VM_StackPoolCheck());
    if (round == 0) chunksAfterFirstRound = VM_StackPoolStats().chunks;
  }
  EXPECT_EQ(VM_StackPoolStats().chunks, chunksAfterFirstRound);
  EXPECT_EQ(console.text, "");
}

// The debugger as the interpreter sees it.
int s_paused = 0, s_stepsEnded = 0;
bool s_stepActive = false;
VMDebuggerHooks DebuggerStandIn() {
  VMDebuggerHooks h = {};
  h.connected = [] { return true; };
  h.pausedLoop = [] { ++s_paused; };
  h.stepRequest = [](VMDebugStep* step) {
    if (!s_stepActive) return false;
    *step = {0, "elsewhere", 1, 1};
    return true;
  };
  h.endStep = [] {
    s_stepActive = false;
    ++s_stepsEnded;
  };
  h.currentLine = [](const VMFrame*) { return 3; };
  h.blobString = [](const VMBuffer*, uint32_t index, const char** text) {
    if (index > 1) return false;
    *text = index == 0 ? "blob text" : "";
    return true;
  };
  return h;
}

TEST_F(InterpreterFixture, DebugLoopStopsOnAStepAndPushesBlobStrings) {
  g_VMDebugger = DebuggerStandIn();
  s_paused = s_stepsEnded = 0;
  s_stepActive = true;
  CCode* code = Load({" push.ds 0\n push.ds 1\n push_i 4\n set.s.s eq\n"})[0];
  code->m_source = "source text";
  VM_ExecuteCode(code, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0);
  // The step stopped at the first instruction, which then ran as usual.
  EXPECT_EQ(s_stepsEnded, 1);
  EXPECT_EQ(s_paused, 1);
  ASSERT_EQ(s_capture.calls, 1);
  ASSERT_EQ(s_capture.stack.size(), 4u + 2 * sizeof(void*));
  EXPECT_EQ(at<int32_t>(0), 4);
  EXPECT_EQ(at<RefString*>(4), nullptr);
  auto* text = at<RefString*>(4 + sizeof(void*));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text->m_text, "blob text");
  RefString_Release(text);
  // An entry the blob does not have is an error.
  s_capture = {};
  Run(" push.ds 7\n set.s.s eq\n");
  EXPECT_NE(console.text.find("Debugger string index 7 out of range"), std::string::npos) << console.text;
  g_VMDebugger = {};
}

}  // namespace
