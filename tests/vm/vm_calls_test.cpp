// Calls, returns, script_execute, scripts without bytecode, with-blocks over
// a fake world, the call stack and the global initialisation code, on games
// built by gamepack and run through the interpreter.
//
// Most programs do their arithmetic through small test built-ins, with one
// stand-in conversion of a number value to a boolean for the branches; the
// recursion tests run on the real operators and the argument rows.
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/mem_alloc.h"
#include "code_test_support.h"
#include "gamepack/game_builder.h"
#include "vm/arg_readers.h"
#include "vm/argument_variables.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/function_table.h"
#include "vm/globals.h"
#include "vm/interpreter.h"
#include "vm/line_table.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/scripts.h"
#include "vm/variables.h"
#include "vm/vm_calls.h"
#include "vm/vm_ops.h"
#include "vm/world_interface.h"

using gamepack::Bytes;
using gamepack::GameBuilder;

namespace {

// What the test built-ins saw.
struct Seen {
  std::vector<int> argcs;
  std::vector<std::vector<uint32_t>> kinds;
  std::vector<std::pair<CInstance*, CInstance*>> selfOther;
  std::vector<std::string> texts;
  RValue kept = {};
  size_t stackBytes = 0;
};
Seen s_seen;

CInstance* fakeInstance(int n) { return reinterpret_cast<CInstance*>(uintptr_t(0x1000 + 0x100 * n)); }
int instanceNumber(CInstance* p) { return p == nullptr ? -1 : int((reinterpret_cast<uintptr_t>(p) - 0x1000) / 0x100); }

void biNumber(RValue* result, CInstance*, CInstance*, int argc, RValue*) {
  (void)argc;
  result->val = double(s_seen.argcs.size());  // overwritten by the tests that use it
}
void biArg(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  const int i = Arg_GetInt32(args, 0);
  if (i >= 0 && i < VM_ArgCount) RValue_Copy(result, &VM_Args[i]);
}
void biArgCount(RValue* result, CInstance*, CInstance*, int, RValue*) { result->val = VM_ArgCount; }
void biPlus(RValue* result, CInstance*, CInstance*, int, RValue* args) { result->val = args[0].val + args[1].val; }
void biMinus(RValue* result, CInstance*, CInstance*, int, RValue* args) { result->val = args[1].val - args[0].val; }
void biLess(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  result->val = args[1].val < args[0].val ? 1.0 : 0.0;
}
// Records its arguments' count and kinds and who self and other are.
void biRecord(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args) {
  s_seen.argcs.push_back(argc);
  std::vector<uint32_t> kinds;
  for (int i = 0; i < 3; ++i) kinds.push_back(RValue_Kind(&args[i]));
  s_seen.kinds.push_back(kinds);
  s_seen.selfOther.emplace_back(self, other);
  RValue_InitString(result, "recorded");
}
void biKeep(RValue*, CInstance*, CInstance*, int, RValue* args) {
  RValue_Free(&s_seen.kept);
  RValue_Copy(&s_seen.kept, &args[0]);
}
void biText(RValue* result, CInstance*, CInstance*, int, RValue*) { RValue_InitString(result, "text"); }
// Whether each call that made it had a locals object.
std::vector<bool> s_localsSeen;
void biLocalsSeen(RValue*, CInstance*, CInstance*, int, RValue*) {
  s_localsSeen.push_back(VM_CurrentFrame != nullptr && VM_CurrentFrame->locals != nullptr);
}

// The exception and error-ending programs: `probe` hands out references to
// one string, so its count shows whether every local, argument and stack
// value that held it was released; `note` records what ran.
RValue s_probe = {};
void biProbe(RValue* result, CInstance*, CInstance*, int, RValue*) { RValue_Copy(result, &s_probe); }
void biNote(RValue* result, CInstance*, CInstance*, int, RValue* args) {
  s_seen.texts.push_back(RValue_Kind(&args[0]) == VALUE_STRING ? args[0].pRefString->m_text : "not a string");
  RValue_SetReal(result, 0);
}
int32_t probeReferences() { return s_probe.pRefString->m_refCount; }

// `raise()` throws a probe reference the way the script object runtime
// does: the catching frame and its resume position were chosen by
// `run_inner`, which runs code entry s_inner as a nested entry. The handler
// code is right after the run_inner call, and the thrown value lands where
// its result would.
VMFrame* s_catchFrame = nullptr;
uint8_t* s_catchResume = nullptr;
RValue s_thrown = {};
CCode* s_inner = nullptr;
void biRaise(RValue*, CInstance*, CInstance*, int, RValue*) {
  RValue_Copy(&s_thrown, &s_probe);  // the loop moves it onto the stack
  VM_PendingException = {true, s_catchFrame, s_catchResume, &s_thrown};
}
void biRunInner(RValue* result, CInstance* self, CInstance* other, int, RValue*) {
  s_catchFrame = VM_CurrentFrame;
  s_catchResume = VM_CurrentFrame->callFrame;  // called on an empty stack
  RValue inner;
  RValue_SetReal(&inner, 77);
  VM_ExecuteCode(s_inner, self, other, &inner, nullptr, 0, nullptr, nullptr, 0);
  s_seen.texts.push_back("inner result " + std::to_string(int(inner.val)));
  RValue_Free(&inner);
  RValue_InitString(result, "dropped when an exception is pending");
}
void biFail(RValue*, CInstance*, CInstance*, int, RValue*) { Error_Runtime("fail was called"); }
void biStackText(RValue* result, CInstance*, CInstance*, int, RValue*) {
  char* text = VM_CallStackText();
  RValue_InitString(result, text);
  MemFree(text);
}

// What the running frame and the headers of its nested calls hold, as one
// line of text: the fields every reader of a frame takes (depth, locals
// ownership, the code's copies, the argument count) and each caller's
// entry, position, instances, locals ownership, try record and shift. The
// loop's own call keeps some of them for later; whatever a built-in sees
// must be what the general call writes.
std::string frameText(const VMFrame* f) {
  std::string s = "depth " + std::to_string(f->callDepth) + " given " + std::to_string(f->localsGiven) + " code " +
                  VM_FrameName(f) + " " + std::to_string(f->buffer == f->entry->m_code) +
                  std::to_string(f->instrs == f->buffer->m_instrs) +
                  std::to_string(f->codeLength == f->buffer->m_endOffset) + " args " + std::to_string(VM_ArgCount);
  const uint8_t* at = f->callFrame;
  for (int32_t depth = f->callDepth; depth > 0 && at != nullptr; --depth) {
    const auto* h = reinterpret_cast<const VMCallFrame*>(at);
    s += " | " + std::string(h->callerEntry != nullptr ? h->callerEntry->m_name : "-") + " pc " +
         std::to_string(h->callerPc) + " self " + std::to_string(instanceNumber(h->callerSelf)) + " other " +
         std::to_string(instanceNumber(h->callerOther)) + " given " + std::to_string(h->callerLocalsGiven) +
         " try " + std::to_string(h->tryRecords != nullptr) + " words " + std::to_string(h->callerReserved) + " " +
         std::to_string(h->reserved) + " " + std::to_string(h->callerHeaderDistance) + " " +
         std::to_string(h->callerArgsDistance) + " argc " + std::to_string(h->callerArgCount);
    at = h->callerHeader;
  }
  return s;
}
void biFrameSeen(RValue* result, CInstance* self, CInstance* other, int, RValue*) {
  s_seen.texts.push_back(frameText(VM_CurrentFrame) + " now " + std::to_string(instanceNumber(self)) + " " +
                         std::to_string(instanceNumber(other)));
  RValue_SetReal(result, 0);
}
// A try record in the running call's header, where the script object
// runtime's try hook puts one; the call's close hands it to
// g_VMFreeTryRecord.
int s_tryRecordsFreed = 0;
void biHookTry(RValue* result, CInstance*, CInstance*, int, RValue*) {
  reinterpret_cast<VMCallFrame*>(VM_CurrentFrame->callFrame)->tryRecords = new int(7);
  RValue_SetReal(result, 0);
}
void freeTryRecord(void* record) {
  delete static_cast<int*>(record);
  ++s_tryRecordsFreed;
}

// Stand-in for the two conversions these programs use: conv.d.v makes a
// number value of a double, conv.v.b a 4-byte boolean of a number value.
uint8_t* convStandIn(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame*) {
  if (((word >> 16) & 0xFF) == 0x50) {
    double d;
    std::memcpy(&d, sp, 8);
    RValue v;
    RValue_SetReal(&v, d);
    sp -= 8;
    std::memcpy(sp, static_cast<const void*>(&v), sizeof v);
    return sp;
  }
  RValue v;
  std::memcpy(static_cast<void*>(&v), sp, sizeof v);
  int32_t b = v.val > 0.5 ? 1 : 0;
  RValue_Free(&v);
  sp += 12;
  std::memcpy(sp, &b, 4);
  return sp;
}
// Stand-in for set (index 21): records the stack depth of the current call.
uint8_t* captureDepth(uint32_t, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  s_seen.stackBytes = size_t(frame->callFrame - sp);
  return sp;
}

// The fake world: instances 0..n-1 in the room's list, object 7 owning a
// chosen subset, one instance in the object-change queue.
struct FakeWorld {
  std::vector<CInstance*> room;
  std::vector<CInstance*> object7;
  std::vector<CInstance*> changeQueue;
  std::vector<int> dead;
};
FakeWorld s_world;

bool isDead(CInstance* i) {
  for (int d : s_world.dead) {
    if (d == instanceNumber(i)) return true;
  }
  return false;
}

void walkFake(WorldInstanceSet set, int32_t objectIndex, WorldInstanceVisitor visit, void* user) {
  const std::vector<CInstance*>* list = nullptr;
  if (set == WorldInstanceSet::kRoomActive) list = &s_world.room;
  if (set == WorldInstanceSet::kObjectInstances && objectIndex == 7) list = &s_world.object7;
  if (set == WorldInstanceSet::kObjectChangeQueue) list = &s_world.changeQueue;
  if (list == nullptr) return;
  for (CInstance* i : *list) {
    if (!visit(i, user)) return;
  }
}

void installWorld() {
  g_GameWorld.forEachInstance = walkFake;
  g_GameWorld.instanceDestroyed = [](CInstance* i) { return isDead(i); };
  g_GameWorld.instanceDeactivated = [](CInstance*) { return false; };
  g_GameWorld.instanceObjectIndex = [](CInstance* i) { return instanceNumber(i) >= 10 ? 7 : 0; };
  g_GameWorld.objectExists = [](int32_t index) { return index == 7; };
  g_GameWorld.instanceFind = [](int32_t id) -> CInstance* {
    return id >= 100000 && id < 100016 ? fakeInstance(id - 100000) : nullptr;
  };
}

class CallFixture : public CodeFixture {
 protected:
  void SetUp() override {
    CodeFixture::SetUp();
    std::memcpy(m_savedHandlers, VM_Handlers, sizeof m_savedHandlers);
    m_savedFast = VM_FastHandlers;
    for (auto& h : VM_Handlers) h = nullptr;
    VM_FastHandlers = {};
    VM_Handlers[7] = convStandIn;
    VM_Handlers[21] = captureDepth;
    VM_InstallCallHandlers();
    VM_InstallHandlers();
    VM_InstallCallStackServices();
    g_FunctionScriptFind = [](const char* name) { return int(Script_FindIndex(name)); };
    Function_Clear();
    Function_Add("number", biNumber, 0);
    Function_Add("arg", biArg, 1);
    Function_Add("argc", biArgCount, 0);
    Function_Add("plus", biPlus, 2);
    Function_Add("minus", biMinus, 2);
    Function_Add("less", biLess, 2);
    Function_Add("record", biRecord, 3);
    Function_Add("keep", biKeep, 1);
    Function_Add("text", biText, 0);
    Function_Add("debug_get_callstack", F_DebugGetCallstack, 0);
    Function_Add("probe", biProbe, 0);
    Function_Add("note", biNote, 1);
    Function_Add("raise", biRaise, 0);
    Function_Add("run_inner", biRunInner, 0);
    Function_Add("fail", biFail, 0);
    Function_Add("stack_text", biStackText, 0);
    Function_Add("locals_seen", biLocalsSeen, 0);
    Function_Add("frame_seen", biFrameSeen, 0);
    Function_Add("hook_try", biHookTry, 0);
    s_localsSeen.clear();
    RValue_InitString(&s_probe, "probe");
    s_seen = Seen{};
    s_world = FakeWorld{};
    installWorld();
    // The argument rows are the only built-in variables these games use.
    g_BuiltinVariableRegistrars = {};
    g_BuiltinVariableRegistrars.globalRows = Variable_RegisterArgumentRows;
    Variable_BuiltIn_Init();
  }
  // The real conversion and comparison handlers in place of the stand-ins.
  void UseRealOperators() {
    VM_Handlers[7] = nullptr;
    VM_Handlers[21] = nullptr;
    VM_InstallOperatorHandlers();
  }
  void TearDown() override {
    RValue_Free(&s_probe);
    s_inner = nullptr;
    RValue_Free(&s_seen.kept);
    s_seen = Seen{};
    Scripts_Free();
    Code_SetDebugInfo(nullptr, 0, nullptr, 0, nullptr, 0);
    g_GameWorld = {};
    BuiltinVariable_Free();
    g_BuiltinVariableRegistrars = {};
    Variable_FreeNames();
    std::memcpy(VM_Handlers, m_savedHandlers, sizeof m_savedHandlers);
    VM_FastHandlers = m_savedFast;
    g_VMExecuteCode = nullptr;
    g_ErrorServices.walkStack = nullptr;
    VM_SetStringTable(nullptr, 0, nullptr, 0);
    CodeFixture::TearDown();
  }
  // Builds the game, reads SCPT, CODE and FUNC as the runner does, compiles
  // the scripts and returns the code entry named `main` (when there is one).
  void Load(GameBuilder& g, bool withDebug = false) {
    g.Header().bytecodeVersion = 16;
    m_file = g.Build();
    Code_ResetGame();
    Code_SetGame(m_file.data(), uint32_t(m_file.size()), 16);
    const uint8_t* image = m_file.data();
    const uint32_t size = uint32_t(m_file.size());
    auto chunks = gamepack::ListChunks(m_file);
    for (const auto& c : chunks) {
      if (c.tag == "CODE") {
        ASSERT_TRUE(CODE_SetTable(image + c.Payload(), c.length, image, size));
      }
      if (c.tag == "VARI") {
        ASSERT_TRUE(VARI_Load(image + c.Payload(), c.length, image, size));
      }
    }
    if (withDebug) {
      m_debug = g.BuildDebugInfo();
      uint32_t dbgiLength = 0, scptLength = 0;
      uint32_t dbgi = ChunkPayload(m_debug, "DBGI", &dbgiLength), scpt = ChunkPayload(m_debug, "SCPT", &scptLength);
      Code_SetDebugInfo(m_debug.data(), uint32_t(m_debug.size()), m_debug.data() + dbgi, dbgiLength,
                        m_debug.data() + scpt, scptLength);
    }
    for (const auto& c : chunks) {
      const uint8_t* payload = image + c.Payload();
      if (c.tag == "SCPT") {
        ASSERT_TRUE(SCPT_Load(payload, c.length, image, size));
      }
      if (c.tag == "CODE") {
        ASSERT_TRUE(CODE_Translate(payload, c.length, image, size));
      }
      if (c.tag == "FUNC") {
        ASSERT_TRUE(FUNC_Load(payload, c.length, image, size)) << console.text;
      }
      if (c.tag == "GLOB") m_glob = payload;
    }
    uint32_t strgLength = 0;
    const uint32_t strg = ChunkPayload(m_file, "STRG", &strgLength);
    VM_SetStringTable(m_file.data(), size, m_file.data() + strg + 4, WordAt(m_file, strg));
  }
  bool Prepare(CInstance* global = nullptr) {
    const uint32_t count = m_glob != nullptr ? gamepack::LoadU32(m_glob) : 0;
    return Script_Prepare(m_glob != nullptr ? m_glob + 4 : nullptr, count, global);
  }
  // Runs code entry `index` with self and other; the result is released by
  // the caller.
  void Run(int32_t index, RValue* result, CInstance* self = nullptr, CInstance* other = nullptr) {
    CCode code(index, false);
    VM_ExecuteCode(&code, self, other, result, nullptr, 0, nullptr, nullptr, 0);
  }
  // Runs code entry `index` once in each loop: the fast loop with its own
  // call and return forms, the checked loop (a data watch on the word at
  // `watched`) and the debugger's loop through the handlers; check(result)
  // runs after each with the console text, error record and kept value
  // that run left, and the result is released after it.
  void RunInEveryLoop(int32_t index, const uint8_t* watched, const std::function<void(const RValue&)>& check,
                      CInstance* self = nullptr, CInstance* other = nullptr) {
    enum class Loop { kFast, kChecked, kDebug };
    for (Loop loop : {Loop::kFast, Loop::kChecked, Loop::kDebug}) {
      SCOPED_TRACE(int(loop));
      RValue_Release(&s_seen.kept);
      console.text.clear();
      g_ErrorRecord = ErrorRecord{};
      Error_ClearFatalShown();
      if (loop == Loop::kChecked) VM_DataWatchAdd(reinterpret_cast<uintptr_t>(watched), 0, 0);
      if (loop == Loop::kDebug) g_VMDebugger.connected = [] { return true; };
      RValue result = {};
      Run(index, &result, self, other);
      g_VMDebugger = {};
      if (loop == Loop::kChecked) VM_DataWatchRemove(reinterpret_cast<uintptr_t>(watched));
      check(result);
      RValue_Free(&result);
    }
  }
  Bytes m_file, m_debug;
  const uint8_t* m_glob = nullptr;

 private:
  VMHandler m_savedHandlers[32];
  VMFastHandlerTable m_savedFast;
};

// fib(n) on the real operators and the argument rows: each call reads its
// own argument0, so a recursive call cannot disturb its caller's argument.
const char* kFib =
    ".args 1\n"
    " push.v builtin.argument0\n push.d 2\n set.d.v lt\n bf recurse\n"
    " push.v builtin.argument0\n ret.v\n"
    "recurse:\n"
    " push.v builtin.argument0\n push.d 1\n sub.d.v\n call.i fib 1\n"
    " push.v builtin.argument0\n push.d 2\n sub.d.v\n call.i fib 1\n"
    " add.v.v\n ret.v\n";

TEST_F(CallFixture, RecursiveScriptCallsComputeFib) {
  UseRealOperators();
  GameBuilder g;
  g.AddCode("bvl_Script_fib", kFib);
  g.AddScript("fib", "bvl_Script_fib");
  g.AddCode("main", " push.d 15\n conv.d.v\n call.i fib 1\n");
  Load(g);
  ASSERT_TRUE(Prepare());
  RValue result = {};
  Run(1, &result);
  EXPECT_EQ(RValue_Kind(&result), VALUE_REAL);
  EXPECT_EQ(result.val, 610.0);
  EXPECT_TRUE(console.text.empty()) << console.text;
  EXPECT_EQ(VM_StackPoolStats().used, 0);
  EXPECT_EQ(VM_ArgCount, 0);
}

// A script whose code entry is made again, for another code record or for
// none, is entered at the entry it has now by the next call: the first
// call of main takes the call handler (the new code is not prepared yet),
// the second the loop's own call form, which reads the entry from the
// table beside the scripts (a stale one there is freed memory).
TEST_F(CallFixture, CallsEnterTheCodeEntryTheScriptHasNow) {
  UseRealOperators();
  GameBuilder g;
  g.AddCode("bvl_Script_one", " push.d 1\n conv.d.v\n ret.v\n");
  g.AddCode("bvl_Script_two", " push.d 2\n conv.d.v\n ret.v\n");
  g.AddScript("pick", "bvl_Script_one");
  g.AddCode("main", " call.i pick 0\n call.i pick 0\n add.v.v\n");
  Load(g);
  ASSERT_TRUE(Prepare());
  CScript* pick = Script_Get(0);
  ASSERT_NE(pick, nullptr);
  // Code record 9999 does not exist: the entry has no bytecode and each
  // call gives the number 0.
  const struct {
    int32_t codeIndex;
    double sum;
  } kCases[] = {{0, 2.0}, {1, 4.0}, {9999, 0.0}, {0, 2.0}, {1, 4.0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.codeIndex);
    pick->m_codeIndex = c.codeIndex;
    ASSERT_TRUE(pick->Compile());
    for (int run = 0; run < 2; ++run) {
      RValue result = {};
      Run(2, &result);
      EXPECT_EQ(RValue_Kind(&result), VALUE_REAL);
      EXPECT_EQ(result.val, c.sum) << "run " << run;
    }
  }
  EXPECT_TRUE(console.text.empty()) << console.text;
  EXPECT_EQ(VM_StackPoolStats().used, 0);
}

// A return releases every argument that holds a reference wherever it sits
// among number arguments (the release scans past the numbers first), in the
// loop's own return form (ret.v) and in the general close (the callee runs
// off its end), from main and from a script whose own argument count must
// be back after the returns. Each "s" is a reference to the probe string:
// its count is back at one after every call.
TEST_F(CallFixture, ReturnsReleaseEveryArgumentHoldingAReference) {
  UseRealOperators();
  const char* const patterns[] = {"n", "s", "nnnn", "snnn", "nnns", "nsnn", "nsns", "ssss", "nnnnnns"};
  const char* const endings[] = {" call.i argc 0\n ret.v\n", " call.i argc 0\n popz.v\n"};
  for (const char* ending : endings) {
    for (const char* pattern : patterns) {
      SCOPED_TRACE(std::string(pattern) + (std::strstr(ending, "ret.v") ? " ret.v" : " off the end"));
      const int count = int(std::strlen(pattern));
      std::string call;
      // Argument count - 1 deepest: the pattern's last letter is pushed first.
      for (int i = count - 1; i >= 0; --i) {
        call += pattern[i] == 's' ? " call.i probe 0\n" : " push.d " + std::to_string(i) + "\n conv.d.v\n";
      }
      call += " call.i take " + std::to_string(count) + "\n";
      GameBuilder g;
      g.AddCode("bvl_Script_take", std::string(".args ") + std::to_string(count) + "\n" + ending);
      g.AddScript("take", "bvl_Script_take");
      g.AddCode("bvl_Script_outer", ".args 1\n" + call + " popz.v\n" + call + " popz.v\n call.i argc 0\n ret.v\n");
      g.AddScript("outer", "bvl_Script_outer");
      g.AddCode("main", call + " popz.v\n push.d 0\n conv.d.v\n call.i outer 1\n ret.v\n");
      Load(g);
      ASSERT_TRUE(Prepare());
      RValue result = {};
      Run(2, &result);
      EXPECT_EQ(probeReferences(), 1);
      // outer's own argument count after its calls returned.
      ASSERT_EQ(RValue_Kind(&result), VALUE_REAL);
      EXPECT_EQ(result.val, 1.0);
      EXPECT_TRUE(console.text.empty()) << console.text;
      EXPECT_EQ(VM_StackPoolStats().used, 0);
      EXPECT_EQ(VM_ArgCount, 0);
      RValue_Free(&result);
      Scripts_Free();
    }
  }
}

// `down(n)`: n calls deep, each adding one on the way back; every level also
// makes a call whose argument lies 4 bytes off alignment.
TEST_F(CallFixture, DeepRecursionGrowsTheStackAndReturns) {
  UseRealOperators();
  GameBuilder g;
  g.AddCode("bvl_Script_down",
            ".args 1\n"
            " push.v builtin.argument0\n push.d 1\n set.d.v lt\n"
            " bf deeper\n push.d 0\n conv.d.v\n ret.v\n"
            "deeper:\n"
            " push.v builtin.argument0\n push.d 1\n sub.d.v\n"
            " call.i down 1\n push.d 1\n add.d.v\n"
            // A 4-byte entry under the arguments leaves them 4 bytes off.
            " push.e 9\n push.d 0\n conv.d.v\n call.i down 1\n popz.v\n popz.i\n ret.v\n");
  g.AddScript("down", "bvl_Script_down");
  g.AddCode("main", " push.d 3000\n conv.d.v\n call.i down 1\n");
  Load(g);
  ASSERT_TRUE(Prepare());
  RValue result = {};
  Run(1, &result);
  EXPECT_EQ(result.val, 3000.0);
  EXPECT_TRUE(console.text.empty()) << console.text;
  EXPECT_EQ(VM_StackPoolStats().used, 0);
  EXPECT_EQ(VM_ArgCount, 0);
}

// probe(5, 6) writes inside and outside its two arguments, then returns
// argument[0] * 100 + argument[1] * 10 + argument_count.
TEST_F(CallFixture, ArgumentRowsReachOnlyTheArgumentsReceived) {
  UseRealOperators();
  GameBuilder g;
  g.AddCode("bvl_Script_probe",
            ".args 2\n"
            " push.d 7\n pop.v.d builtin.argument5\n"           // past the count: ignored
            " push.d 3\n pop.v.d builtin.argument1\n"           // argument1 := 3
            " push.d 4\n push_i 20\n pop.v.d builtin.argument[]\n"  // index outside 0..15: argument0
            " push.d 8\n push_i 9\n pop.v.d builtin.argument[]\n"   // past the count: ignored
            " push.v builtin.argument5\n call.i keep 1\n popz.v\n"
            " push_i 0\n push.v builtin.argument[]\n push.d 100\n mul.d.v\n"
            " push_i 1\n push.v builtin.argument[]\n push.d 10\n mul.d.v\n add.v.v\n"
            " push.v builtin.argument_count\n add.v.v\n ret.v\n");
  g.AddScript("probe", "bvl_Script_probe");
  g.AddCode("main", " push.d 6\n conv.d.v\n push.d 5\n conv.d.v\n call.i probe 2\n");
  g.AddCode("bvl_Script_past", ".args 1\n push_i 1\n push.v builtin.argument[]\n ret.v\n");
  g.AddScript("past", "bvl_Script_past");
  g.AddCode("reads_past", " push.d 1\n conv.d.v\n call.i past 1\n");
  Load(g);
  ASSERT_TRUE(Prepare());
  RValue result = {};
  Run(1, &result);
  EXPECT_EQ(result.val, 432.0);
  EXPECT_EQ(RValue_Kind(&s_seen.kept), VALUE_UNDEFINED);
  EXPECT_TRUE(console.text.empty()) << console.text;
  RValue_Free(&result);
  // argument[1] of a call with one argument: the fatal report, undefined.
  RValue past = {};
  Run(3, &past);
  EXPECT_EQ(RValue_Kind(&past), VALUE_UNDEFINED);
  EXPECT_NE(console.text.find("illegal access of argument, argument is not provided to script"), std::string::npos)
      << console.text;
  EXPECT_EQ(VM_StackPoolStats().used, 0);
  EXPECT_EQ(VM_ArgCount, 0);
}

TEST_F(CallFixture, BuiltinResultsReplaceTheArgumentsAndShortCallsArePadded) {
  GameBuilder g;
  // Three arguments: the result takes argument 2's slot, 32 bytes fewer.
  g.AddCode("three", " call.i text 0\n call.i text 0\n call.i text 0\n call.i record 3\n set.v.v eq\n");
  // One argument of a built-in registered with three: the handler reads
  // two undefined values past it and still sees argc 1.
  g.AddCode("short", " call.i text 0\n call.i record 1\n set.v.v eq\n");
  // No argument: a new slot.
  g.AddCode("none", " call.i text 0\n set.v.v eq\n");
  Load(g);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    s_seen.stackBytes = 0;
    RValue r = {};
    Run(i, &r);
    EXPECT_EQ(s_seen.stackBytes, 16u);
    RValue_Free(&r);
  }
  ASSERT_EQ(s_seen.argcs, (std::vector<int>{3, 1}));
  EXPECT_EQ(s_seen.kinds[0], (std::vector<uint32_t>{VALUE_STRING, VALUE_STRING, VALUE_STRING}));
  EXPECT_EQ(s_seen.kinds[1], (std::vector<uint32_t>{VALUE_STRING, VALUE_UNDEFINED, VALUE_UNDEFINED}));
  EXPECT_TRUE(console.text.empty()) << console.text;
}

// The loop runs a prepared built-in call itself; sent to the call handler
// instead (the instruction's dispatch index), every program must leave the
// same result, notes, console, argument counts and kinds, and references
// to the probe string. The cases include those the loop's form hands over
// or must notice after the call: a call with fewer arguments than its row
// reads, a row without a handler, a built-in that ends the code, one that
// reports an error, calls inside a script whose arguments and locals the
// loop reads again after the call, and a call as the code's last
// instruction.
TEST_F(CallFixture, BuiltinCallsFromTheLoopMatchTheCallHandler) {
  UseRealOperators();
  Function_Add("no_handler", nullptr, 0);
  Function_Add("end_code", [](RValue*, CInstance*, CInstance*, int, RValue*) { VM_EndCode(VM_CurrentFrame); }, 0);
  const char* const programs[] = {
      " call.i probe 0\n push.d 1.5\n conv.d.v\n call.i probe 0\n call.i record 3\n call.i note 1\n"
      " popz.v\n call.i probe 0\n ret.v\n",
      " call.i probe 0\n call.i record 1\n call.i keep 1\n popz.v\n call.i probe 0\n call.i note 1\n ret.v\n",
      " call.i probe 0\n call.i no_handler 0\n call.i note 1\n popz.v\n call.i probe 0\n call.i note 1\n ret.v\n",
      " call.i probe 0\n call.i end_code 0\n call.i note 1\n popz.v\n call.i probe 0\n ret.v\n",
      " call.i fail 0\n popz.v\n call.i probe 0\n call.i note 1\n ret.v\n",
      " push.d 7\n conv.d.v\n call.i probe 0\n call.i both 2\n ret.v\n",
      " call.i probe 0\n call.i probe 0\n call.i keep 1\n",
  };
  for (const char* program : programs) {
    SCOPED_TRACE(program);
    GameBuilder g;
    // Reads its arguments and a local around built-in calls of its own.
    g.AddCode("bvl_Script_both", ".args 2\n.locals t\n push.v builtin.argument1\n pop.v.v local.t\n"
                                 " push.d 1\n conv.d.v\n call.i arg 1\n call.i note 1\n popz.v\n"
                                 " call.i argc 0\n call.i keep 1\n popz.v\n"
                                 " push.v builtin.argument0\n push.v local.t\n add.v.v\n ret.v\n");
    g.AddScript("both", "bvl_Script_both");
    g.AddCode("main", program);
    Load(g);
    ASSERT_TRUE(Prepare());
    std::string outcomes[2];
    for (int viaHandler = 0; viaHandler < 2; ++viaHandler) {
      CCode main(1, false);
      VMBuffer* buffers[] = {main.m_code, Script_Get(Script_FindIndex("both"))->m_code->m_code};
      int routed = 0;
      for (VMBuffer* b : buffers) {
        if (!b->Prepared()) VM_Prepare(b);
        for (int32_t i = 0; i < b->m_instrCount; ++i) {
          VMInstr& in = b->m_instrs[i];
          if (in.op != VMOP_CALL_BUILTIN && in.op != ((in.word >> 24) & 0x1F)) continue;
          if (((in.word >> 24) & 0x1F) != 25 || in.arg < 0 || in.arg >= Function_Count()) continue;
          in.op = viaHandler ? uint8_t(25) : uint8_t(VMOP_CALL_BUILTIN);
          ++routed;
        }
      }
      EXPECT_GE(routed, 2);
      RValue_Release(&s_seen.kept);
      s_seen.texts.clear();
      s_seen.argcs.clear();
      s_seen.kinds.clear();
      console.text.clear();
      g_ErrorRecord = ErrorRecord{};
      Error_ClearFatalShown();
      const int32_t referencesBefore = probeReferences();
      RValue result = {};
      VM_ExecuteCode(&main, nullptr, nullptr, &result, nullptr, 0, nullptr, nullptr, 0);
      std::string o = "result kind " + std::to_string(RValue_Kind(&result)) + " flags " +
                      std::to_string(result.flags) + " value " +
                      (RValue_Kind(&result) == VALUE_STRING ? std::string(result.pRefString->m_text)
                                                            : std::to_string(result.val));
      o += " kept kind " + std::to_string(RValue_Kind(&s_seen.kept));
      if (RValue_Kind(&s_seen.kept) == VALUE_REAL) o += " " + std::to_string(s_seen.kept.val);
      for (const std::string& t : s_seen.texts) o += "\nnote " + t;
      for (size_t i = 0; i < s_seen.argcs.size(); ++i) {
        o += "\nrecord " + std::to_string(s_seen.argcs[i]);
        for (uint32_t k : s_seen.kinds[i]) o += " " + std::to_string(k);
      }
      RValue_Free(&result);
      RValue_Release(&s_seen.kept);
      o += "\nprobe references gained " + std::to_string(probeReferences() - referencesBefore) + "\nexit codes " +
           std::to_string(g_ErrorRecord.exitCodes.size()) + "\nconsole " + console.text;
      EXPECT_EQ(VM_StackPoolStats().used, 0);
      EXPECT_EQ(VM_ArgCount, 0);
      EXPECT_EQ(VM_CurrentFrame, nullptr);
      outcomes[viaHandler] = o;
    }
    EXPECT_EQ(outcomes[0], outcomes[1]);
    Scripts_Free();
  }
}

// Values of every kind the argument release tells apart, each handed out
// by a built-in of its own (held0 .. held9): texts and arrays the test
// keeps one reference to, the same with nesting marks in the kind word's
// top bits, a marked number, a bool, undefined, a text value without a
// record, a pointer the value does not own and a 64-bit integer.
constexpr int kHeldKinds = 10;
RValue s_held[kHeldKinds] = {};
struct NotOwned : RValueOwnedObject {};
NotOwned s_notOwned;
template <int K>
void biHeld(RValue* result, CInstance*, CInstance*, int, RValue*) {
  RValue_Copy(result, &s_held[K]);
}
void biSink(RValue* result, CInstance*, CInstance*, int, RValue*) { RValue_SetReal(result, 1); }
template <int... K>
void addHeldBuiltins(std::integer_sequence<int, K...>) {
  (Function_Add(("held" + std::to_string(K)).c_str(), biHeld<K>, 0), ...);
}

// Whatever their kind and marks, the arguments of a built-in call are
// released once each after it: the kept text and array are back to the
// test's own reference, and nothing else was freed (a number, a pointer
// the value does not own or a record-less text taken for something to
// free would fault under the sanitizers). Every run of two to five
// neighbouring kinds, and each kind alone, in the fast loop, the checked
// loop and the debugger's loop: the call's release is laid out for each
// count up to four, so each count must release every argument it has.
TEST_F(CallFixture, BuiltinArgumentsOfEveryKindAreReleasedOnce) {
  constexpr uint32_t kMark = 0x01000000;
  RValue_InitString(&s_held[0], "held text");
  RValue_Copy(&s_held[1], &s_held[0]);
  s_held[1].kind |= kMark;
  s_held[2].kind = VALUE_ARRAY;
  s_held[2].pRefArray = RefArray_Create(&s_held[2]);
  RValue_Copy(&s_held[3], &s_held[2]);
  s_held[3].kind |= 2 * kMark;
  RValue_SetReal(&s_held[4], 3.5);
  s_held[4].kind |= kMark;
  s_held[5].kind = VALUE_BOOL;
  s_held[5].val = 1;
  RValue_SetUndefined(&s_held[6]);
  s_held[7].kind = VALUE_STRING;
  s_held[7].pRefString = nullptr;
  s_held[8].kind = VALUE_PTR;
  s_held[8].ptr = &s_notOwned;
  s_held[9].kind = VALUE_INT64;
  s_held[9].v64 = int64_t(1) << 40;
  addHeldBuiltins(std::make_integer_sequence<int, kHeldKinds>{});
  Function_Add("sink", biSink, 0);
  std::vector<std::string> programs;
  for (int k = 0; k < kHeldKinds; ++k) {
    for (int count = 1; count <= 5; ++count) {
      std::string run;
      for (int n = 0; n < count; ++n) run += " call.i held" + std::to_string((k + n) % kHeldKinds) + " 0\n";
      programs.push_back(run + " call.i sink " + std::to_string(count) + "\n ret.v\n");
    }
  }
  GameBuilder g;
  for (const std::string& program : programs) g.AddCode("p" + std::to_string(&program - programs.data()), program);
  Load(g);
  ASSERT_TRUE(Prepare());
  for (size_t i = 0; i < programs.size(); ++i) {
    SCOPED_TRACE(programs[i]);
    RunInEveryLoop(int32_t(i), m_file.data(), [&](const RValue& result) {
      EXPECT_EQ(RValue_Kind(&result), VALUE_REAL);
      EXPECT_EQ(result.val, 1.0);
      EXPECT_EQ(s_held[0].pRefString->m_refCount, 2);  // held0 and held1 share it
      EXPECT_EQ(s_held[2].pRefArray->m_refCount, 2);   // held2 and held3 share it
      EXPECT_TRUE(console.text.empty()) << console.text;
    });
  }
  for (RValue& v : s_held) {
    v.kind &= KIND_MASK;
    RValue_Release(&v);
  }
}

TEST_F(CallFixture, ScriptExecutePassesTheRestOfTheArguments) {
  GameBuilder g;
  g.AddCode("bvl_Script_count", " call.i argc 0\n ret.v\n");
  g.AddScript("count", "bvl_Script_count");
  // script_execute(0, "text", "text"): script 0 sees two arguments.
  g.AddCode("main", " call.i text 0\n call.i text 0\n push.d 0\n conv.d.v\n call.i script_execute 3\n");
  Load(g);
  ASSERT_TRUE(Prepare());
  RValue result = {};
  Run(1, &result);
  EXPECT_EQ(result.val, 2.0);
  EXPECT_TRUE(console.text.empty()) << console.text;
}

// A script call gets a locals object when its code can reach one: through
// a local designator, a designator on the stack or push_l;
// code that cannot runs without one, unless a debugger is connected (it
// shows a paused call's locals) or the game runs script objects. Every
// script returns what it stored, so a store that found no locals object
// would fail the sum.
TEST_F(CallFixture, ScriptsGetALocalsObjectWhenTheirCodeCanReachOne) {
  UseRealOperators();
  GameBuilder g;
  const char* const scripts[][2] = {
      {"plain", ".args 1\n call.i locals_seen 0\n popz.v\n push.v builtin.argument0\n ret.v\n"},
      {"local",
       ".args 1\n.locals t\n push.v builtin.argument0\n pop.v.v local.t\n call.i locals_seen 0\n popz.v\n"
       " push.v local.t\n ret.v\n"},
      {"pushl",
       ".args 1\n.locals t\n push.v builtin.argument0\n pop.v.v local.t\n call.i locals_seen 0\n popz.v\n"
       " push_l.v local.t\n ret.v\n"},
      {"stack",
       ".args 1\n call.i locals_seen 0\n popz.v\n push.v builtin.argument0\n push.i -7\n pop.v.v stack.t\n"
       " push.i -7\n push.v stack.t\n ret.v\n"},
  };
  std::string main;
  for (const auto& [name, code] : scripts) {
    g.AddCode(std::string("bvl_Script_") + name, code);
    g.AddScript(name, std::string("bvl_Script_") + name);
    main += std::string(" push.d 1\n conv.d.v\n call.i ") + name + " 1\n";
  }
  main += " add.v.v\n add.v.v\n add.v.v\n";
  g.AddCode("main", main);
  Load(g);
  ASSERT_TRUE(Prepare());
  const int32_t mainIndex = int32_t(std::size(scripts));
  for (const bool debugger : {false, true}) {
    SCOPED_TRACE(debugger ? "debugger connected" : "no debugger");
    s_localsSeen.clear();
    const VMDebuggerHooks saved = g_VMDebugger;
    if (debugger) g_VMDebugger.connected = [] { return true; };
    RValue result = {};
    Run(mainIndex, &result);
    g_VMDebugger = saved;
    EXPECT_EQ(RValue_Kind(&result), VALUE_REAL);
    EXPECT_EQ(result.val, 4.0);
    EXPECT_TRUE(console.text.empty()) << console.text;
    EXPECT_EQ(s_localsSeen, (std::vector<bool>{debugger, true, true, true}));
    EXPECT_EQ(VM_StackPoolStats().used, 0);
    RValue_Free(&result);
  }
  const VMBuffer* plain = Script_Get(0)->m_code->m_code;
  EXPECT_FALSE(VM_CodeNeedsLocals(plain));
  g_ScriptObjectMode = true;
  EXPECT_TRUE(VM_CodeNeedsLocals(plain));
  g_ScriptObjectMode = false;
}

TEST_F(CallFixture, ScriptWithoutBytecodeLeavesTheStackBalanced) {
  GameBuilder g;
  g.AddScriptValue("empty", 9999);  // a code index with no record
  // Two string arguments: released, and the number 0 where the last was.
  g.AddCode("main", " call.i text 0\n call.i text 0\n call.i empty 2\n set.v.v eq\n");
  Load(g);
  ASSERT_TRUE(Prepare());
  RValue result = {};
  Run(0, &result);
  EXPECT_EQ(s_seen.stackBytes, 16u);
  EXPECT_EQ(RValue_Kind(&result), VALUE_REAL);
  EXPECT_EQ(result.val, 0.0);
  // Script_Run of it releases its arguments too (the leak checker sees it).
  RValue args[2];
  RValue_InitString(&args[0], "a");
  RValue_InitString(&args[1], "b");
  EXPECT_TRUE(Script_Run(0, nullptr, nullptr, 2, &result, args));
  EXPECT_TRUE(console.text.empty()) << console.text;
}

TEST_F(CallFixture, ExitAndRetAtEachDepth) {
  GameBuilder g;
  // exit at depth 1: the call's result is the number 0.
  g.AddCode("bvl_Script_leave", " exit\n call.i text 0\n ret.v\n");
  g.AddScript("leave", "bvl_Script_leave");
  g.AddCode("main", " call.i leave 0\n");
  // ret at depth 0 ends the entry with its value; what follows never runs.
  g.AddCode("top", " call.i text 0\n ret.v\n call.i record 0\n");
  // A typed return hands back its width; the rest of the slot reads 0.
  g.AddCode("bvl_Script_int", " push.i 7\n ret.i\n");
  g.AddScript("int", "bvl_Script_int");
  g.AddCode("typed", " call.i int 0\n");
  Load(g);
  ASSERT_TRUE(Prepare());
  RValue result = {};
  Run(1, &result);
  EXPECT_EQ(RValue_Kind(&result), VALUE_REAL);
  EXPECT_EQ(result.val, 0.0);
  Run(2, &result);
  ASSERT_EQ(RValue_Kind(&result), VALUE_STRING);
  EXPECT_STREQ(result.pRefString->m_text, "text");
  RValue_Free(&result);
  EXPECT_TRUE(s_seen.argcs.empty());
  Run(4, &result);
  EXPECT_EQ(result.v32, 7);
  EXPECT_EQ(result.kind, 0u);
  EXPECT_TRUE(console.text.empty()) << console.text;
}

TEST_F(CallFixture, MissingScriptIsAnError) {
  GameBuilder g;
  g.AddCode("main", " call.i text 0\n push.d 5\n conv.d.v\n call.i script_execute 2\n");
  Load(g);
  RValue result = {};
  Run(0, &result);
  EXPECT_NE(console.text.find("call to non-existent script"), std::string::npos) << console.text;
  EXPECT_EQ(g_ErrorRecord.exitCodes, (std::vector<int>{1}));
}

// Runs `record` in the body of a with-block over the designator, then once
// after it: the calls show who ran.
std::string withBody(const std::string& enter) {
  return enter + "\n pushenv done\nbody:\n call.i record 0\n popz.v\ndone:\n popenv body\n call.i record 0\n popz.v\n";
}

std::vector<int> selves() {
  std::vector<int> out;
  for (auto& so : s_seen.selfOther) out.push_back(instanceNumber(so.first));
  return out;
}

TEST_F(CallFixture, WithBlocksRunTheirInstancesInOrder) {
  struct Case {
    const char* name;
    std::string enter;
    std::vector<int> selves;  // -1: the outer self (null here is instance -1)
  };
  s_world.room = {fakeInstance(1), fakeInstance(2), fakeInstance(3), fakeInstance(4)};
  s_world.dead = {3};
  s_world.object7 = {fakeInstance(10), fakeInstance(11)};
  const Case cases[] = {
      {"all: three live, last first", " push_i -3", {4, 2, 1, 5}},
      {"object with two: list order", " push_i 7", {10, 11, 5}},
      {"noone skips", " push_i -4", {5}},
      {"absent object skips", " push_i 8", {5}},
      {"absent instance id skips", " push.i 120000", {5}},
      {"instance id", " push.i 100002", {2, 5}},
      {"self", " push_i -1", {5, 5}},
      {"other", " push_i -2", {6, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_seen = Seen{};
    GameBuilder g;
    g.AddCode("main", withBody(c.enter));
    Load(g);
    RValue result = {};
    Run(0, &result, fakeInstance(5), fakeInstance(6));
    EXPECT_EQ(selves(), c.selves);
    // After the block self and other are the outer ones again.
    ASSERT_FALSE(s_seen.selfOther.empty());
    EXPECT_EQ(s_seen.selfOther.back().second, fakeInstance(6));
    EXPECT_TRUE(console.text.empty()) << console.text;
  }
}

// The fast loop runs popenv's next instance itself; the checked loop and the
// debugger's loop take every popenv through its handler. Each block must
// run the same instances in the same order with the same self and other in
// all three, and leave the outer ones behind: lists and pairs, a block
// nested in another's instances, and a break out of a list after its second
// instance (the leave form frees the list).
TEST_F(CallFixture, WithBlocksRunTheSameInstancesInEveryLoop) {
  UseRealOperators();
  s_world.room = {fakeInstance(1), fakeInstance(2), fakeInstance(3), fakeInstance(4), fakeInstance(8)};
  s_world.dead = {3};
  s_world.object7 = {fakeInstance(10), fakeInstance(11)};
  const std::string record = " call.i record 0\n popz.v\n";
  const std::pair<const char*, std::string> cases[] = {
      {"list", withBody(" push_i -3")},
      {"pair", withBody(" push_i 7")},
      {"nested", " push_i 7\n pushenv odone\nobody:\n" + record + " push_i -3\n pushenv idone\nibody:\n" + record +
                     "idone:\n popenv ibody\nodone:\n popenv obody\n" + record},
      {"break after two", ".locals n\n push.d 0\n pop.v.d local.n\n push_i -3\n pushenv done\nbody:\n" + record +
                              " push.v local.n\n push.d 1\n add.d.v\n pop.v.v local.n\n"
                              " push.v local.n\n push.d 2\n set.d.v eq\n bf done\n popenv leave\n b after\n"
                              "done:\n popenv body\nafter:\n" + record},
  };
  for (const auto& [name, code] : cases) {
    SCOPED_TRACE(name);
    GameBuilder g;
    g.AddCode("main", code);
    Load(g);
    ASSERT_TRUE(Prepare());
    CCode main(0, false);
    enum class Loop { kFast, kChecked, kDebug };
    std::vector<std::pair<CInstance*, CInstance*>> fast;
    for (Loop loop : {Loop::kFast, Loop::kChecked, Loop::kDebug}) {
      SCOPED_TRACE(int(loop));
      s_seen = Seen{};
      if (loop == Loop::kChecked) VM_DataWatchAdd(reinterpret_cast<uintptr_t>(main.m_code->m_code), 0, 0);
      if (loop == Loop::kDebug) g_VMDebugger.connected = [] { return true; };
      RValue result = {};
      Run(0, &result, fakeInstance(5), fakeInstance(6));
      g_VMDebugger = {};
      if (loop == Loop::kChecked) VM_DataWatchRemove(reinterpret_cast<uintptr_t>(main.m_code->m_code));
      ASSERT_GE(s_seen.selfOther.size(), 3u);
      EXPECT_EQ(s_seen.selfOther.back(), std::make_pair(fakeInstance(5), fakeInstance(6)));
      if (loop == Loop::kFast) fast = s_seen.selfOther;
      EXPECT_EQ(s_seen.selfOther, fast);
      EXPECT_TRUE(console.text.empty()) << console.text;
      EXPECT_EQ(VM_StackPoolStats().used, 0);
      RValue_Free(&result);
    }
  }
}

TEST_F(CallFixture, WithOverAnObjectTakesItsQueuedInstancesOnce) {
  s_world.object7 = {fakeInstance(10), fakeInstance(11)};
  s_world.changeQueue = {fakeInstance(10), fakeInstance(12), fakeInstance(1)};
  GameBuilder g;
  g.AddCode("main", withBody(" push_i 7"));
  Load(g);
  RValue result = {};
  Run(0, &result, fakeInstance(5), fakeInstance(6));
  // Gathered 11, 10, 12 (10 once, moved to the tail when queued; 1 is
  // another object's): last first.
  EXPECT_EQ(selves(), (std::vector<int>{12, 10, 11, 5}));
  // Inside the block other is the outer self.
  EXPECT_EQ(s_seen.selfOther[0].second, fakeInstance(5));
}

TEST_F(CallFixture, BreakLeavesAListBlockAndRestoresTheOuterInstances) {
  s_world.room = {fakeInstance(1), fakeInstance(2), fakeInstance(3)};
  GameBuilder g;
  // The first run leaves at once (break): the list's array is freed (the
  // leak checker sees it otherwise).
  g.AddCode("main",
            " push_i -3\n pushenv done\nbody:\n call.i record 0\n popz.v\n popenv leave\n b after\n"
            "done:\n popenv body\nafter:\n call.i record 0\n popz.v\n");
  Load(g);
  RValue result = {};
  Run(0, &result, fakeInstance(5), fakeInstance(6));
  EXPECT_EQ(selves(), (std::vector<int>{3, 5}));
  EXPECT_EQ(s_seen.selfOther.back().second, fakeInstance(6));
}

TEST_F(CallFixture, WithBlockErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {" push_i -5\n pushenv d\nd:\n popenv d\n", "Cannot use global in with statement"},
      {" push_i -7\n pushenv d\nd:\n popenv d\n", "Cannot use local in with statement"},
      {" call.i text 0\n pushenv object d\nd:\n popenv d\n", "FOo"},
  };
  for (const auto& [code, message] : cases) {
    SCOPED_TRACE(message);
    console.text.clear();
    Error_ClearFatalShown();
    GameBuilder g;
    g.AddCode("main", code);
    Load(g);
    RValue result = {};
    Run(0, &result);
    EXPECT_NE(console.text.find(message), std::string::npos) << console.text;
    RValue_Free(&result);
  }
}

TEST_F(CallFixture, CallStackNamesScriptFramesAndLines) {
  GameBuilder g;
  g.AddCode("bvl_Script_inner", ".source \"a\\nb\\n  c\"\n.line 0\n push.i 1\n.line 4\n call.i debug_get_callstack 0\n"
                                " call.i keep 1\n ret.v\n");
  g.AddScript("inner", "bvl_Script_inner");
  g.AddCode("bvl_Script_outer", ".source \"x\\ny\"\n.line 0\n push.i 1\n.line 2\n call.i inner 0\n ret.v\n");
  g.AddScript("outer", "bvl_Script_outer");
  g.AddCode("main", " call.i outer 0\n");
  Load(g, true);
  ASSERT_TRUE(Prepare());
  RValue result = {};
  Run(2, &result);
  ASSERT_EQ(RValue_Kind(&s_seen.kept), VALUE_ARRAY);
  const RefArray* a = s_seen.kept.pRefArray;
  ASSERT_EQ(a->m_rowCount, 1);
  ASSERT_EQ(a->m_rows[0].length, 4);
  std::vector<std::string> texts;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(RValue_Kind(&a->m_rows[0].elements[i]), VALUE_STRING);
    texts.push_back(a->m_rows[0].elements[i].pRefString->m_text);
  }
  // main's line table has no pair: line -1.
  EXPECT_EQ(texts, (std::vector<std::string>{"bvl_Script_inner:3", "bvl_Script_outer:2", "main:-1"}));
  EXPECT_EQ(RValue_Kind(&a->m_rows[0].elements[3]), VALUE_REAL);
  RValue_Free(&result);

  // With no code running: one element, the number 0.
  RValue outside = {};
  F_DebugGetCallstack(&outside, nullptr, nullptr, 0, nullptr);
  ASSERT_EQ(outside.pRefArray->m_rows[0].length, 1);
  EXPECT_EQ(RValue_Kind(&outside.pRefArray->m_rows[0].elements[0]), VALUE_REAL);
  RValue_Free(&outside);
}

TEST_F(CallFixture, GlobalInitialisationCodeRunsWithTheGlobalObject) {
  GameBuilder g;
  g.AddCode("init_a", " call.i record 0\n popz.v\n");
  g.AddCode("init_b", " call.i record 0\n popz.v\n");
  g.AddGlobalInit("init_b");
  g.AddGlobalInit("init_a");
  g.AddCode("bvl_Script_s", " ret.v\n");
  g.AddScript("s", "bvl_Script_s");
  Load(g);
  ASSERT_NE(m_glob, nullptr);
  ASSERT_TRUE(Prepare(fakeInstance(9)));
  ASSERT_EQ(s_seen.selfOther.size(), 2u);
  for (auto& so : s_seen.selfOther) {
    EXPECT_EQ(so.first, fakeInstance(9));
    EXPECT_EQ(so.second, fakeInstance(9));
  }
  EXPECT_NE(Script_GetCode(Script_Get(0)), nullptr);
}

TEST_F(CallFixture, ScriptTableLookupsByNameAndIndex) {
  GameBuilder g;
  g.Header().bytecodeVersion = 16;
  g.AddCode("c0", " ret.v\n");
  g.AddCode("c1", " ret.v\n");
  g.AddScript("twin", "c0");
  g.AddScript("twin", "c1");
  g.AddScriptValue("other", 1, 3);
  Bytes file = g.Build();
  Code_ResetGame();
  Code_SetGame(file.data(), uint32_t(file.size()), 16);
  for (const auto& c : gamepack::ListChunks(file)) {
    if (c.tag == "CODE") {
      ASSERT_TRUE(CODE_SetTable(file.data() + c.Payload(), c.length, file.data(), uint32_t(file.size())));
    }
  }
  uint32_t length = 0;
  const uint32_t scpt = ChunkPayload(file, "SCPT", &length);
  ASSERT_TRUE(SCPT_Load(file.data() + scpt, length, file.data(), uint32_t(file.size())));
  EXPECT_EQ(Script_Count(), 4);
  EXPECT_EQ(Script_FindIndex("twin"), 1);  // the last of a duplicate name
  EXPECT_EQ(Script_FindIndex("none"), -1);
  EXPECT_STREQ(Script_GetName(-1), "<undefined>");
  EXPECT_STREQ(Script_GetName(2), "<undefined>");  // an empty index
  EXPECT_STREQ(Script_GetName(3), "other");
  EXPECT_FALSE(Script_Exists(2));
  for (int i = 0; i < 4; ++i) {
    if (CScript* s = Script_Get(i)) s->Compile();
  }
  EXPECT_EQ(Script_FindByCodeIndex(1), Script_Get(1));
  EXPECT_FALSE(Script_Run(2, nullptr, nullptr, 0, nullptr, nullptr));
  // A table that counts more records than it holds is refused.
  std::vector<uint8_t> bad(file.begin() + scpt, file.begin() + scpt + length);
  gamepack::StoreU32(bad.data(), 1000);
  EXPECT_FALSE(SCPT_Load(bad.data(), length, file.data(), uint32_t(file.size())));
}

TEST(ArgumentWriteTest, WritesOutsideTheArgumentsFindNoSlot) {
  RValue args[2] = {};
  RValue* savedArgs = VM_Args;
  const int32_t savedCount = VM_ArgCount;
  VM_Args = args;
  VM_ArgCount = 2;
  EXPECT_EQ(VM_ArgumentForWrite(0), &args[0]);
  EXPECT_EQ(VM_ArgumentForWrite(1), &args[1]);
  EXPECT_EQ(VM_ArgumentForWrite(2), nullptr);
  EXPECT_EQ(VM_ArgumentForWrite(15), nullptr);
  EXPECT_EQ(VM_ArgumentForWrite(-1), nullptr);
  VM_Args = savedArgs;
  VM_ArgCount = savedCount;
}

TEST(LineTableTest, LineNumbersAndSourceLines) {
  struct Case {
    const char* text;
    int32_t position;
    int line;
    const char* name;  // of a #line directive, or null
    const char* lineText;
  };
  const Case cases[] = {
      {"abc\ndef", 1, 1, nullptr, "abc"},
      {"abc\ndef", 5, 2, nullptr, "def"},
      {"abc\ndef", 400, 2, nullptr, "def"},  // past the end: the last character
      {"a\n#line other 40\nb\nc", 19, 41, "other", "c"},
      {"a\n#line other 40\nb\nc", 17, 40, "other", "b"},
      {"\xC3\xA9\nx", 3, 2, nullptr, "x"},  // positions count bytes for lines, characters for texts
      {"", 0, 1, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VMLinePair pair{0, c.position};
    char* name = nullptr;
    EXPECT_EQ(VM_LineNumber(&pair, c.text, &name), c.line);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr);
    } else {
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, c.name);
    }
    MemFree(name);
    if (c.position < 100) {
      EXPECT_STREQ(VM_SourceLineText(&pair, c.text), c.lineText);
    }
  }
  EXPECT_EQ(VM_LineNumber(nullptr, "x"), -1);
  EXPECT_STREQ(VM_SourceLineText(nullptr, "x"), "<unknown source line>");
  // A long line is cut without overrunning the shared buffer.
  std::string longLine(1000, 'z');
  VMLinePair start{0, 0};
  EXPECT_GE(std::strlen(VM_SourceLineText(&start, longLine.c_str())), 255u);
  EXPECT_LE(std::strlen(VM_SourceLineText(&start, longLine.c_str())), 258u);

  // Pairs: the largest offset not above the one asked for.
  int32_t words[] = {0, 10, 8, 20, 16, 30};
  VMBuffer table(reinterpret_cast<uint8_t*>(words), sizeof words, 0, 0, false);
  VMLinePair found{};
  ASSERT_TRUE(VM_FindLinePair(&table, 12, &found));
  EXPECT_EQ(found.position, 20);
  ASSERT_TRUE(VM_FindLinePair(&table, 100, &found));
  EXPECT_EQ(found.position, 30);
  EXPECT_FALSE(VM_FindLinePair(&table, -1, &found));
  EXPECT_FALSE(VM_FindLinePair(nullptr, 0, &found));
}

}  // namespace

// deep(n, s): n nested calls, each holding s in a local and passing it on;
// the innermost raises. Nothing after a raise or a call that unwound runs.
const char* kDeepRaise =
    ".args 2\n"
    " push.v builtin.argument0\n push.d 1\n set.d.v lt\n bf recurse\n"
    " call.i raise 0\n popz.v\n"
    " call.i probe 0\n call.i note 1\n popz.v\n exit\n"
    "recurse:\n"
    " push.v builtin.argument1\n pop.v.v local.p\n"
    " push.v local.p\n push.v builtin.argument0\n push.d 1\n sub.d.v\n call.i deep 2\n popz.v\n"
    " call.i probe 0\n call.i note 1\n popz.v\n exit\n";

// An exception raised by a native three script calls deep inside a nested
// entry and caught by the outer entry: the inner loop leaves, its calls are
// closed with their locals and arguments released, the inner entry gives no
// result, and the outer code resumes at its handler with the thrown value.
// The same through each loop: the fast one, the checked one (a data watch
// is set) and the debugger's.
TEST_F(CallFixture, ExceptionFromANativeUnwindsToTheOuterEntry) {
  UseRealOperators();
  GameBuilder g;
  g.AddCode("bvl_Script_deep", kDeepRaise);
  g.AddScript("deep", "bvl_Script_deep");
  // A number left on the inner entry's stack: not its result when unwound.
  g.AddCode("inner", " push.d 5\n conv.d.v\n call.i probe 0\n push.d 3\n conv.d.v\n call.i deep 2\n popz.v\n"
                     " call.i probe 0\n call.i note 1\n popz.v\n");
  g.AddCode("main", " call.i run_inner 0\n call.i note 1\n popz.v\n call.i probe 0\n pop.v.v local.q\n"
                    " push.v local.q\n call.i note 1\n popz.v\n");
  Load(g);
  ASSERT_TRUE(Prepare());
  CCode inner(1, false);
  s_inner = &inner;
  enum class Loop { kFast, kChecked, kDebug };
  for (Loop loop : {Loop::kFast, Loop::kChecked, Loop::kDebug}) {
    SCOPED_TRACE(int(loop));
    s_seen.texts.clear();
    if (loop == Loop::kChecked) {
      VM_DataWatchAdd(reinterpret_cast<uintptr_t>(inner.m_code->m_code), 0, 0);
      ASSERT_EQ(DataWatch_ArmedCount(), 1);
    }
    if (loop == Loop::kDebug) g_VMDebugger.connected = [] { return true; };
    RValue result;
    RValue_SetReal(&result, 9);
    Run(2, &result);
    g_VMDebugger = {};
    if (loop == Loop::kChecked) {
      // Removing the watch brings the count down: the fast loop again.
      VM_DataWatchRemove(reinterpret_cast<uintptr_t>(inner.m_code->m_code));
      EXPECT_EQ(DataWatch_ArmedCount(), 0);
    }
    EXPECT_EQ(s_seen.texts, (std::vector<std::string>{"inner result 77", "probe", "probe"}));
    EXPECT_FALSE(VM_PendingException.flag);
    EXPECT_EQ(probeReferences(), 1);
    EXPECT_EQ(VM_StackPoolStats().used, 0);
    EXPECT_EQ(VM_ArgCount, 0);
    EXPECT_EQ(VM_CurrentFrame, nullptr);
    EXPECT_TRUE(console.text.empty()) << console.text;
    RValue_Free(&result);
  }
}

// An error whose report returns (a game change is pending, so the game
// ends, not the process) in the innermost of nested script calls and nested
// entries: all running code ends there. Nothing after the error runs, the
// open calls are closed with their locals and arguments released, no entry
// gives a result, and the next code runs normally.
TEST_F(CallFixture, ErrorWhoseReportReturnsEndsAllRunningCode) {
  UseRealOperators();
  struct Case {
    const char* name;
    const char* innermost;  // what the innermost call does
    const char* message;
  };
  const Case cases[] = {
      {"built-in error", " call.i fail 0\n popz.v\n", "fail was called"},
      {"interpreter error", " push.d 999\n conv.d.v\n call.i script_execute 1\n popz.v\n",
       "call to non-existent script"},
      // Calls itself until the stack reaches its limit.
      {"stack overflow", " push.v local.p\n push.d 1\n conv.d.v\n call.i deep 2\n popz.v\n",
       "Stack overflow detected - bvl_Script_deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameBuilder g;
    g.AddCode("bvl_Script_deep", std::string(".args 2\n"
                                             " push.v builtin.argument1\n pop.v.v local.p\n"
                                             " push.v builtin.argument0\n push.d 1\n set.d.v lt\n bf recurse\n") +
                                     c.innermost +
                                     " call.i probe 0\n call.i note 1\n popz.v\n exit\n"
                                     "recurse:\n"
                                     " push.v local.p\n push.v builtin.argument0\n push.d 1\n sub.d.v\n"
                                     " call.i deep 2\n popz.v\n"
                                     " call.i probe 0\n call.i note 1\n popz.v\n exit\n");
    g.AddScript("deep", "bvl_Script_deep");
    g.AddCode("inner", " push.d 5\n conv.d.v\n call.i probe 0\n push.d 3\n conv.d.v\n call.i deep 2\n popz.v\n"
                       " call.i probe 0\n call.i note 1\n popz.v\n");
    g.AddCode("main", " push.d 6\n conv.d.v\n call.i run_inner 0\n call.i note 1\n popz.v\n");
    g.AddCode("after", " call.i probe 0\n");
    Load(g);
    ASSERT_TRUE(Prepare());
    CCode inner(1, false);
    s_inner = &inner;
    s_seen.texts.clear();
    console.text.clear();
    g_ErrorRecord = ErrorRecord{};
    Error_ClearFatalShown();
    g_ErrorSettings.gameChangePending = true;
    RValue result;
    RValue_SetReal(&result, 9);
    Run(2, &result);
    g_ErrorSettings.gameChangePending = false;
    EXPECT_NE(console.text.find(c.message), std::string::npos) << console.text.substr(0, 2000);
    EXPECT_EQ(g_ErrorRecord.endGameCalls, 1);
    EXPECT_TRUE(g_ErrorRecord.exitCodes.empty());
    // Only the native that ran the inner entry goes on, and sees its result untouched.
    EXPECT_EQ(s_seen.texts, std::vector<std::string>{"inner result 77"});
    EXPECT_EQ(RValue_Kind(&result), VALUE_REAL);
    EXPECT_EQ(result.val, 9.0);
    EXPECT_EQ(probeReferences(), 1);
    EXPECT_EQ(VM_StackPoolStats().used, 0);
    EXPECT_EQ(VM_ArgCount, 0);
    EXPECT_EQ(VM_CurrentFrame, nullptr);
    Run(3, &result);
    ASSERT_EQ(RValue_Kind(&result), VALUE_STRING);
    EXPECT_EQ(probeReferences(), 2);
    RValue_Free(&result);
    Scripts_Free();
  }
}

// 202 positions (the innermost call's own, 200 script callers and main):
// the call stack text keeps the innermost 64 and the outermost 16 and
// counts the rest in one line.
TEST_F(CallFixture, CallStackTextOfADeepStackKeepsItsEnds) {
  UseRealOperators();
  GameBuilder g;
  g.AddCode("bvl_Script_down",
            ".args 1\n"
            " push.v builtin.argument0\n push.d 1\n set.d.v lt\n bf deeper\n"
            " call.i stack_text 0\n call.i keep 1\n popz.v\n exit\n"
            "deeper:\n"
            " push.v builtin.argument0\n push.d 1\n sub.d.v\n call.i down 1\n popz.v\n");
  g.AddScript("down", "bvl_Script_down");
  g.AddCode("main", " push.d 200\n conv.d.v\n call.i down 1\n popz.v\n");
  Load(g);
  ASSERT_TRUE(Prepare());
  Run(1, nullptr);
  ASSERT_EQ(RValue_Kind(&s_seen.kept), VALUE_STRING);
  std::vector<std::string> lines;
  for (const char* p = s_seen.kept.pRefString->m_text; *p != '\0';) {
    const char* end = std::strchr(p, '\n');
    ASSERT_NE(end, nullptr);
    lines.emplace_back(p, end);
    p = end + 1;
  }
  ASSERT_EQ(lines.size(), 81u);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == 64) continue;
    EXPECT_EQ(lines[i], i == 80 ? "main:-1" : "bvl_Script_down:-1") << i;
  }
  EXPECT_EQ(lines[64], "... 122 more calls ...");
  EXPECT_TRUE(console.text.empty()) << console.text;
}

// Three script calls deep (main -> a -> b -> c), c reads the call stack
// and then raises an error whose report prints it. Every caller's name and
// line must be the same whichever loop runs the calls: the fast loop with
// its own call and return forms, the checked loop and the debugger's loop
// through the handlers. a's call of b has a 4-byte entry below its
// argument, so that call moves its arguments and takes the general path
// in every loop. The returns after the error hand the argument back up.
TEST_F(CallFixture, CallStackThreeCallsDeepIsTheSameInEveryLoop) {
  UseRealOperators();
  GameBuilder g;
  g.AddCode("bvl_Script_c", ".args 1\n.source \"c1\\nc2\\nc3\"\n.line 0\n push.i 1\n popz.i\n.line 3\n"
                            " call.i stack_text 0\n call.i keep 1\n popz.v\n.line 6\n call.i fail 0\n popz.v\n"
                            " push.v builtin.argument0\n ret.v\n");
  g.AddScript("c", "bvl_Script_c");
  g.AddCode("bvl_Script_b", ".args 1\n.source \"b1\\nb2\"\n.line 0\n push.v builtin.argument0\n push.d 1\n"
                            " add.d.v\n.line 3\n call.i c 1\n ret.v\n");
  g.AddScript("b", "bvl_Script_b");
  g.AddCode("bvl_Script_a", ".args 1\n.source \"a1\\na2\\na3\"\n.line 0\n push.i 7\n push.v builtin.argument0\n"
                            ".line 6\n call.i b 1\n ret.v\n");
  g.AddScript("a", "bvl_Script_a");
  g.AddCode("main", " push.d 40\n conv.d.v\n call.i a 1\n ret.v\n");
  Load(g, true);
  ASSERT_TRUE(Prepare());
  const std::string stack = "bvl_Script_c:2\nbvl_Script_b:2\nbvl_Script_a:3\nmain:-1\n";
  const std::string report =
      "stack frame is\nbvl_Script_c (line 3)\ncalled from - bvl_Script_b (line 2) - b2\n"
      "called from - bvl_Script_a (line 3) - a3\ncalled from - main (line -1) - ";
  const uint8_t* codeWords = Script_Get(Script_FindIndex("c"))->m_code->m_code->m_code;
  RunInEveryLoop(3, codeWords, [&](const RValue& result) {
    ASSERT_EQ(RValue_Kind(&s_seen.kept), VALUE_STRING);
    EXPECT_EQ(std::string(s_seen.kept.pRefString->m_text), stack);
    EXPECT_NE(console.text.find("fail was called"), std::string::npos) << console.text;
    EXPECT_NE(console.text.find(report), std::string::npos) << console.text;
    EXPECT_EQ(g_ErrorRecord.exitCodes, (std::vector<int>{1}));
    ASSERT_EQ(RValue_Kind(&result), VALUE_REAL);
    EXPECT_EQ(result.val, 41.0);
    EXPECT_EQ(VM_StackPoolStats().used, 0);
    EXPECT_EQ(VM_ArgCount, 0);
    EXPECT_EQ(VM_Args, nullptr);
    EXPECT_EQ(VM_CurrentFrame, nullptr);
  });
}

// A return hands the caller its own code back: after b ends with exit and
// a with ret.v, the call stack and an error report name each caller with
// its own line and source text, in every loop. A return that left the
// callee's code entry in place (or the wrong one in a call's header)
// names b or a where a or main is running.
TEST_F(CallFixture, ReturnsGiveTheCallerItsNameLinesAndSourceBack) {
  UseRealOperators();
  GameBuilder g;
  g.AddCode("bvl_Script_b", ".source \"b1\\nb2\"\n.line 3\n push.i 1\n popz.i\n exit\n");
  g.AddScript("b", "bvl_Script_b");
  g.AddCode("bvl_Script_a", ".args 1\n.source \"a1\\na2\"\n.line 0\n call.i b 0\n popz.v\n.line 3\n"
                            " call.i stack_text 0\n call.i keep 1\n popz.v\n push.v builtin.argument0\n ret.v\n");
  g.AddScript("a", "bvl_Script_a");
  g.AddCode("main", ".source \"m1\\nm2\\nm3\"\n.line 0\n push.d 5\n conv.d.v\n call.i a 1\n popz.v\n.line 6\n"
                    " call.i fail 0\n popz.v\n");
  Load(g, true);
  ASSERT_TRUE(Prepare());
  const std::string stack = "bvl_Script_a:2\nmain:1\n";
  const std::string report = "stack frame is\nmain (line 3)\n";
  const uint8_t* codeWords = Script_Get(Script_FindIndex("a"))->m_code->m_code->m_code;
  RunInEveryLoop(2, codeWords, [&](const RValue&) {
    ASSERT_EQ(RValue_Kind(&s_seen.kept), VALUE_STRING);
    EXPECT_EQ(std::string(s_seen.kept.pRefString->m_text), stack);
    EXPECT_NE(console.text.find("fail was called"), std::string::npos) << console.text;
    EXPECT_NE(console.text.find(report), std::string::npos) << console.text;
    EXPECT_EQ(console.text.find("bvl_Script_"), std::string::npos) << console.text;
    EXPECT_EQ(VM_StackPoolStats().used, 0);
    EXPECT_EQ(VM_CurrentFrame, nullptr);
  });
}

// A chain of script calls five deep below a script with a locals object (the
// loop's own calls after the first, which prepares the script), with self
// and other set: in the innermost call a built-in reads the frame and every
// header, the call stack is asked for, a try record is hooked into a call,
// an error is raised, an exception passes to an outer entry, or the calls
// recurse until the stack's limit. Each runs in every loop: the fast loop
// with its own calls and returns, and the checked and debugger's loops
// through the handlers, which must agree on the result, the frame texts
// noted, the call stack, the console text, the try records freed and the
// probe's references (the frame texts between the fast and the checked
// loop only: with the debugger connected every call makes its locals). A
// call form that left a header or the frame short of
// what the general call writes, or a return that skipped a try record, a
// depth or a caller's instances, differs from the handlers.
TEST_F(CallFixture, DirectCallChainsShowWhatTheHandlersShowToEveryReader) {
  UseRealOperators();
  struct Case {
    const char* name;
    const char* innermost;  // what down(0) does before it returns 1
    bool again;             // main calls down(5) itself after the inner entry
  };
  const Case cases[] = {
      {"the frame read", " call.i frame_seen 0\n popz.v\n", true},
      {"the call stack", " call.i stack_text 0\n call.i keep 1\n popz.v\n call.i debug_get_callstack 0\n"
                         " call.i keep 1\n popz.v\n call.i frame_seen 0\n popz.v\n",
       true},
      {"a try record", " call.i hook_try 0\n popz.v\n call.i frame_seen 0\n popz.v\n", true},
      {"an error", " call.i frame_seen 0\n popz.v\n call.i fail 0\n popz.v\n", true},
      // Caught by main's frame, where run_inner returns.
      {"an exception to an outer entry", " call.i raise 0\n popz.v\n", false},
      // Calls itself until the stack reaches its limit.
      {"runaway recursion", " push.d 0\n conv.d.v\n call.i down 1\n popz.v\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameBuilder g;
    g.AddCode("bvl_Script_down", std::string(".args 1\n.source \"d1\\nd2\\nd3\"\n.line 0\n"
                                             " push.v builtin.argument0\n push.d 1\n set.d.v lt\n bf deeper\n"
                                             ".line 3\n") +
                                     c.innermost +
                                     " push.d 1\n conv.d.v\n ret.v\n"
                                     "deeper:\n"
                                     ".line 6\n push.v builtin.argument0\n push.d 1\n sub.d.v\n call.i down 1\n"
                                     " push.v builtin.argument0\n push.d 3\n set.d.v eq\n bf back\n"
                                     " call.i hook_try 0\n popz.v\n call.i frame_seen 0\n popz.v\n"
                                     "back:\n push.v builtin.argument0\n add.v.v\n ret.v\n");
    g.AddScript("down", "bvl_Script_down");
    // top makes its own locals object, so the outermost call of each chain
    // returns to a caller that owns its locals.
    g.AddCode("bvl_Script_top", ".locals t\n push.d 5\n pop.v.d local.t\n push.v local.t\n call.i down 1\n ret.v\n");
    g.AddScript("top", "bvl_Script_top");
    g.AddCode("inner", " call.i top 0\n call.i note 1\n popz.v\n");
    // The first down(5) prepares down and runs through the handler; its calls
    // of itself, down(4) to down(0), are the loop's own, and so is the
    // second chain's down(5).
    g.AddCode("main", std::string(".source \"m1\\nm2\"\n.line 0\n call.i run_inner 0\n call.i keep 1\n popz.v\n"
                                  ".line 3\n call.i frame_seen 0\n popz.v\n") +
                          (c.again ? " call.i top 0\n ret.v\n" : " push.d 2\n conv.d.v\n ret.v\n"));
    Load(g, true);
    ASSERT_TRUE(Prepare());
    CCode inner(2, false);
    s_inner = &inner;
    g_VMFreeTryRecord = freeTryRecord;
    const uint8_t* codeWords = Script_Get(Script_FindIndex("down"))->m_code->m_code->m_code;
    bool first = true;
    std::string firstResult, firstConsole, firstKept;
    std::vector<std::string> firstNotes;
    int firstFreed = 0;
    int loop = 0;
    s_seen.texts.clear();
    s_tryRecordsFreed = 0;
    RunInEveryLoop(3, codeWords, [&](const RValue& result) {
      const std::string shown = std::to_string(RValue_Kind(&result)) + " " + std::to_string(result.val);
      const std::string kept = RValue_Kind(&s_seen.kept) == VALUE_STRING ? s_seen.kept.pRefString->m_text
                               : RValue_Kind(&s_seen.kept) == VALUE_ARRAY
                                   ? "array of " + std::to_string(s_seen.kept.pRefArray->m_rows[0].length)
                                   : "kind " + std::to_string(RValue_Kind(&s_seen.kept));
      // Every reference but the one the caught exception left kept is released.
      const bool keptProbe = RValue_Kind(&s_seen.kept) == VALUE_STRING && s_seen.kept.pRefString == s_probe.pRefString;
      EXPECT_EQ(probeReferences(), keptProbe ? 2 : 1);
      EXPECT_EQ(VM_StackPoolStats().used, 0);
      EXPECT_EQ(VM_ArgCount, 0);
      EXPECT_EQ(VM_CurrentFrame, nullptr);
      if (first) {
        first = false;
        firstResult = shown;
        firstConsole = console.text;
        firstKept = kept;
        firstNotes = s_seen.texts;
        firstFreed = s_tryRecordsFreed;
      } else {
        EXPECT_EQ(shown, firstResult);
        EXPECT_EQ(console.text, firstConsole);
        EXPECT_EQ(kept, firstKept);
        if (loop == 1) EXPECT_EQ(s_seen.texts, firstNotes);
        EXPECT_EQ(s_seen.texts.size(), firstNotes.size());
        EXPECT_EQ(s_tryRecordsFreed, firstFreed);
      }
      ++loop;
      s_seen.texts.clear();
      s_tryRecordsFreed = 0;
    }, fakeInstance(3), fakeInstance(4));
    // The chains ran as the case says (not, say, all cut short by an error).
    EXPECT_NE(firstNotes.size(), 0u);
    g_VMFreeTryRecord = nullptr;
    Scripts_Free();
  }
}

// The loop's own call and return forms take a short way only when the call
// makes no call out (no profiler, no locals object, nothing to release, a
// caller position checked at the call) and hand the rest to the general
// path. Each program runs in every loop, with the profiler off and on: the
// fast loop (its own forms), the checked loop and the debugger's (the
// handlers) must leave the same result, notes, console text and profiler
// trace, every probe reference released. A short way that skipped the
// profiler's push or pop, a release or a locals object differs; a call as
// its caller's last instruction returns to the end entry, which the short
// way leaves to the general return.
std::vector<std::string> s_profilerTrace;

TEST_F(CallFixture, DirectCallsAndReturnsAgreeWithTheHandlers) {
  UseRealOperators();
  struct Case {
    const char* name;
    const char* callee;  // bvl_Script_f
    const char* middle;  // bvl_Script_g, one argument, calls f
    const char* main;
  };
  const Case cases[] = {
      {"numbers", ".args 1\n push.v builtin.argument0\n push.d 1\n add.d.v\n ret.v\n",
       ".args 1\n push.v builtin.argument0\n call.i f 1\n ret.v\n",
       " push.d 4\n conv.d.v\n call.i g 1\n call.i note 1\n popz.v\n push.d 2\n conv.d.v\n call.i f 1\n ret.v\n"},
      {"a text argument", ".args 1\n push.v builtin.argument0\n call.i note 1\n popz.v\n call.i probe 0\n ret.v\n",
       ".args 1\n push.v builtin.argument0\n call.i f 1\n ret.v\n",
       " call.i probe 0\n call.i g 1\n call.i note 1\n popz.v\n call.i probe 0\n call.i f 1\n ret.v\n"},
      {"a locals object", ".args 1\n.locals t\n push.v builtin.argument0\n pop.v.v local.t\n push.v local.t\n ret.v\n",
       ".args 1\n.locals u\n call.i probe 0\n pop.v.v local.u\n push.v builtin.argument0\n call.i f 1\n ret.v\n",
       " push.d 6\n conv.d.v\n call.i g 1\n call.i note 1\n popz.v\n push.d 1\n conv.d.v\n call.i f 1\n ret.v\n"},
      // The return's scan of its arguments: a bool before the text, and the
      // text behind a bool and a number, which the short way must leave to
      // the general return's release.
      {"a text behind other kinds", ".args 3\n push.v builtin.argument1\n ret.v\n",
       ".args 1\n call.i probe 0\n push.v builtin.argument0\n push.b true\n conv.b.v\n call.i f 3\n ret.v\n",
       " push.d 4\n conv.d.v\n call.i g 1\n call.i note 1\n popz.v\n push.d 1\n conv.d.v\n call.i probe 0\n"
       " push.b true\n conv.b.v\n call.i f 3\n ret.v\n"},
      // The argument's own test and arithmetic with constants: numbers on
      // either side of the test, a bool (tested as its number; the
      // arithmetic hands it over) and a text (both hand it over), the
      // numbers' results summed into the result.
      {"an argument with constants",
       ".args 1\n push.v builtin.argument0\n push.d 2\n set.d.v lt\n bf big\n push.v builtin.argument0\n"
       " push.d 1\n sub.d.v\n ret.v\nbig:\n push.v builtin.argument0\n push.d 0.5\n mul.d.v\n"
       " push.v builtin.argument0\n push.d 1\n add.d.v\n add.v.v\n ret.v\n",
       ".args 1\n push.v builtin.argument0\n push.d 1\n set.d.v ne\n bt other\n call.i probe 0\n call.i note 1\n"
       " popz.v\nother:\n push.v builtin.argument0\n call.i f 1\n ret.v\n",
       " push.d 4\n conv.d.v\n call.i g 1\n push.b true\n conv.b.v\n call.i g 1\n add.v.v\n push.d 1\n conv.d.v\n"
       " call.i g 1\n add.v.v\n push.d 1.5\n conv.d.v\n call.i f 1\n add.v.v\n call.i probe 0\n call.i f 1\n"
       " call.i note 1\n popz.v\n ret.v\n"},
      // Two arguments and their operator (not commutative), constants
      // pushed as values, a product returned: numbers and a bool (the
      // operators hand it over).
      {"two arguments", ".args 3\n push.v builtin.argument0\n push.v builtin.argument1\n push.v builtin.argument2\n"
       " sub.v.v\n mul.v.v\n ret.v\n",
       ".args 1\n push.d 0.5\n conv.d.v\n push.v builtin.argument0\n push.v builtin.argument0\n call.i f 3\n ret.v\n",
       " push.d 3\n conv.d.v\n call.i g 1\n push.b true\n conv.b.v\n call.i g 1\n add.v.v\n push.d 2\n conv.d.v\n"
       " push.d 1.25\n conv.d.v\n push.d -1.5\n conv.d.v\n call.i f 3\n add.v.v\n ret.v\n"},
      // Three arguments as B + C * A returned, and an argument tested less
      // than a constant with bt and returned (the return forms that hand a
      // number in hand to the direct return): numbers, a bool (the test
      // compares it, the return and the arithmetic hand it over), -0, and a
      // call with fewer arguments than f reads.
      {"three arguments and a less-than test",
       ".args 3\n push.v builtin.argument1\n push.v builtin.argument2\n push.v builtin.argument0\n mul.v.v\n"
       " add.v.v\n ret.v\n",
       ".args 1\n push.v builtin.argument0\n push.d 2\n set.d.v lt\n bt small\n push.d 0.5\n conv.d.v\n"
       " push.v builtin.argument0\n push.d 3\n conv.d.v\n call.i f 3\n ret.v\nsmall:\n push.v builtin.argument0\n ret.v\n",
       " push.d 4\n conv.d.v\n call.i g 1\n push.d 1.5\n conv.d.v\n call.i g 1\n add.v.v\n push.b true\n conv.b.v\n"
       " call.i g 1\n add.v.v\n push.d -0\n conv.d.v\n call.i g 1\n add.v.v\n push.d 2\n conv.d.v\n push.d -0.5\n"
       " conv.d.v\n push.b true\n conv.b.v\n call.i f 3\n add.v.v\n push.d 2\n conv.d.v\n call.i g 1\n add.v.v\n"
       // two arguments where f reads three: past them lies a number of the
       // caller's stack, which f must not read as argument2
       " push.d 8\n conv.d.v\n push.d 2\n conv.d.v\n push.d 1\n conv.d.v\n call.i f 2\n add.v.v\n add.v.v\n ret.v\n"},
      // An argument returned: a number, a text, a bool (the return form
      // takes the number alone), and one past the count (the push's own
      // handler).
      {"an argument returned", ".args 1\n push.v builtin.argument0\n ret.v\n",
       ".args 1\n push.v builtin.argument0\n call.i f 1\n call.i note 1\n popz.v\n push.v builtin.argument1\n ret.v\n",
       " push.d 4\n conv.d.v\n call.i f 1\n call.i note 1\n popz.v\n call.i probe 0\n call.i f 1\n call.i note 1\n"
       " popz.v\n push.b true\n conv.b.v\n call.i f 1\n call.i note 1\n popz.v\n push.d -0\n conv.d.v\n call.i g 1\n"
       " call.i note 1\n popz.v\n push.d 2.5\n conv.d.v\n call.i f 1\n ret.v\n"},
      {"a call as the last instruction", ".args 1\n push.v builtin.argument0\n call.i note 1\n popz.v\n"
       " push.d 9\n conv.d.v\n ret.v\n",
       ".args 1\n push.v builtin.argument0\n call.i f 1\n",
       " push.d 3\n conv.d.v\n call.i g 1\n call.i note 1\n popz.v\n call.i text 0\n call.i note 1\n popz.v\n"
       " push.d 5\n conv.d.v\n call.i g 1\n"},
      // A call that finds fewer arguments on its stack than it names: code
      // the load-time proof refused (these tests run it anyway), where the
      // loop's direct call, which otherwise trusts the proof, must test the
      // arguments and leave the call to the handler, which reports it (f
      // runs first so that its code is prepared, which the direct call
      // needs).
      {"a call that finds fewer arguments", ".args 3\n push.v builtin.argument0\n ret.v\n",
       ".args 1\n push.v builtin.argument0\n call.i f 3\n ret.v\n",
       " push.d 1\n conv.d.v\n push.d 2\n conv.d.v\n push.d 3\n conv.d.v\n call.i f 3\n call.i note 1\n popz.v\n"
       " push.d 4\n conv.d.v\n call.i g 1\n ret.v\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameBuilder g;
    g.AddCode("bvl_Script_f", c.callee);
    g.AddScript("f", "bvl_Script_f");
    g.AddCode("bvl_Script_g", c.middle);
    g.AddScript("g", "bvl_Script_g");
    g.AddCode("main", c.main);
    Load(g);
    ASSERT_TRUE(Prepare());
    const uint8_t* codeWords = Script_Get(Script_FindIndex("f"))->m_code->m_code->m_code;
    for (const bool profiler : {false, true}) {
      SCOPED_TRACE(profiler ? "profiler on" : "profiler off");
      g_CodeProfiler = {
          [](int kind, int id) { s_profilerTrace.push_back(std::to_string(kind) + ":" + std::to_string(id)); },
          [] { s_profilerTrace.push_back("pop"); }};
      g_ProfilerActive = profiler;
      bool first = true;
      std::string firstResult, firstConsole;
      std::vector<std::string> firstNotes, firstTrace;
      RunInEveryLoop(2, codeWords, [&](const RValue& result) {
        const std::string shown =
            std::to_string(RValue_Kind(&result)) + " " +
            (RValue_Kind(&result) == VALUE_STRING ? std::string(result.pRefString->m_text) : std::to_string(result.val));
        // Every reference but the result's own is released.
        const bool resultIsProbe = RValue_Kind(&result) == VALUE_STRING && result.pRefString == s_probe.pRefString;
        EXPECT_EQ(probeReferences(), resultIsProbe ? 2 : 1);
        EXPECT_EQ(VM_StackPoolStats().used, 0);
        EXPECT_EQ(VM_ArgCount, 0);
        if (first) {
          first = false;
          firstResult = shown;
          firstConsole = console.text;
          firstNotes = s_seen.texts;
          firstTrace = s_profilerTrace;
          EXPECT_EQ(profiler, !s_profilerTrace.empty());
        } else {
          EXPECT_EQ(shown, firstResult);
          EXPECT_EQ(console.text, firstConsole);
          EXPECT_EQ(s_seen.texts, firstNotes);
          EXPECT_EQ(s_profilerTrace, firstTrace);
        }
        s_seen.texts.clear();
        s_profilerTrace.clear();
      });
      g_ProfilerActive = false;
      g_CodeProfiler = {};
    }
    Scripts_Free();
  }
}
