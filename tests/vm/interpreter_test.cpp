// The instruction loop over assembled code: constants, branches and the
// message pump, break codes, popz, the end of code, handlers not built yet,
// the stack pool and the native depth bound.
#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

#include "code_test_support.h"
#include "gamepack/game_builder.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/interpreter.h"
#include "vm/rvalue.h"

using gamepack::Bytes;
using gamepack::GameBuilder;

namespace {

// What the capture handler saw: the stack between the top and the call
// frame header, top first.
struct Capture {
  int calls = 0;
  std::vector<uint8_t> stack;
};
Capture s_capture;
int s_pumps = 0;

// Stands in for set (index 21): records the stack and leaves it alone.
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
    std::memcpy(m_savedHandlers, VM_Handlers, sizeof m_savedHandlers);
    m_savedFast = VM_FastHandlers;
    for (auto& h : VM_Handlers) h = nullptr;
    VM_FastHandlers = {};
    VM_Handlers[21] = captureHandler;
    VM_InstallHandlers();
    g_VMPumpMessages = [] { ++s_pumps; };
    s_capture = {};
    s_pumps = 0;
  }
  void TearDown() override {
    for (CCode* c : m_codes) delete c;
    std::memcpy(VM_Handlers, m_savedHandlers, sizeof m_savedHandlers);
    VM_FastHandlers = m_savedFast;
    g_VMPumpMessages = nullptr;
    g_VMExecuteCode = nullptr;
    VM_SetStringTable(nullptr, 0, nullptr, 0);
    CodeFixture::TearDown();
  }
  // Builds a game with one code entry per text and loads its chunks.
  std::vector<CCode*> Load(const std::vector<std::string>& texts) {
    GameBuilder g;
    g.Header().bytecodeVersion = 16;
    for (size_t i = 0; i < texts.size(); ++i) g.AddCode("code" + std::to_string(i), texts[i]);
    m_file = g.Build();
    EXPECT_TRUE(LoadCodeChunks(m_file, 16)) << console.text;
    uint32_t length = 0;
    const uint32_t strg = ChunkPayload(m_file, "STRG", &length);
    VM_SetStringTable(m_file.data(), uint32_t(m_file.size()), m_file.data() + strg + 4, WordAt(m_file, strg));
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

 private:
  VMHandler m_savedHandlers[32];
  VMFastHandlerTable m_savedFast;
};

TEST_F(InterpreterFixture, ConstantsArePushedWithTheirWidths) {
  Run(" push.d 2.5\n push.f 1.5\n push.i 70000\n push.l 0x10000000001\n push.b true\n push.e -1\n push_i -1\n"
      " push.u\n push.s \"hello\"\n set.d.d eq\n");
  ASSERT_EQ(s_capture.calls, 1);
  ASSERT_EQ(s_capture.stack.size(), 8u + 4 + 4 + 4 + 8 + 4 + 4 + 8);
  auto* text = at<RefString*>(0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text->m_text, "hello");
  EXPECT_EQ(text->m_refCount, 1);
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
  Run(" push.s \"\"\n set.d.d eq\n");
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
  Run(" push_i 3\n dup.v 0\n popz.v\n push.d 1\n popz.d\n popz.e\n set.d.d eq\n");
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
      {" push_i 5\n b skip\n push_i 7\nskip: push_i 9\n set.d.d eq\n", {9, 5}},
      {" push_i 0\n bt no\n push_i 1\nno: push_i 0\n bf yes\n push_i 2\nyes: set.d.d eq\n", {1}},
      {" push_i 5\n b 2\n push_i 7\n push_i 9\n set.d.d eq\n", {9, 5}},  // a word offset
      {" push_i 1\n bt end\n set.d.d eq\nend:\n", {}},                  // the end of the code
      {" push_i 4\ntop: push_i 1\n sub.i.i\n dup.i 0\n bt top\n set.d.d eq\n", {0}},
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

TEST_F(InterpreterFixture, BadBranchTargetIsAnError) {
  // Offset 8 lies inside push.d's operand.
  Run(" b 2\n push.d 1\n set.d.d eq\n");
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
    Run(" push.i " + std::to_string(c.index) + "\n break chkindex\n set.d.d eq\n");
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
  Run(" push_i 2\n break 5\n break 0\n set.d.d eq\n");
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
  VM_Handlers[12] = nullptr;  // take add's handler away again
  Run(" push_i 1\n push_i 2\n add.i.i\n set.d.d eq\n");
  EXPECT_EQ(s_capture.calls, 0);  // the code ended there
  EXPECT_NE(console.text.find("Unsupported operator instruction 0x0C220000 at offset 8 in code0"),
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
  s_recursive = Load({" set.d.d eq\n"})[0];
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

}  // namespace
