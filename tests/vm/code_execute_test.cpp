// Code execution services: the code entry table, Code_Execute by kind, typed
// stack slots, the with-gather list, data watches.
#include <cstring>
#include <functional>

#include "code_test_support.h"
#include "gamepack/game_builder.h"
#include "vm/code.h"
#include "vm/code_execute.h"

using gamepack::Bytes;
using gamepack::GameBuilder;

namespace {

// Checks which calls of Code_Execute reach the interpreter, using a fake one that writes its
// arguments into s_log. The fixture resets that log, installs the fake and the profiler callbacks,
// and loads a game with three entries: a, b and one without code. TearDown puts the global hooks
// and switches back, because single tests change them. The tests of stack slots, the with list and
// text length need no game and call their functions directly, while the data watch tests use the
// loaded bytecode.
struct ExecuteLog {
  int runs = 0;
  CCode* code = nullptr;
  CInstance* self = nullptr;
  CInstance* other = nullptr;
  RValue* result = nullptr;
  int passOn = -1;
  std::vector<std::pair<int, int>> profiler;  // (kind, id), (-1, -1) for a pop
};
ExecuteLog s_log;

// Runs no bytecode. Besides logging, it checks that an event run passes no locals, arguments or
// bound object.
void fakeExecute(CCode* code, CInstance* self, CInstance* other, RValue* result, QBObjectBase* locals, int argc,
                 RValue* args, QBObjectBase* bound, int passOn) {
  ++s_log.runs;
  s_log.code = code;
  s_log.self = self;
  s_log.other = other;
  s_log.result = result;
  s_log.passOn = passOn;
  EXPECT_EQ(locals, nullptr);
  EXPECT_EQ(argc, 0);
  EXPECT_EQ(args, nullptr);
  EXPECT_EQ(bound, nullptr);
  EXPECT_FALSE(g_ErrorState.runtimeError);  // cleared before the run
}

class ExecuteFixture : public CodeFixture {
 protected:
  void SetUp() override {
    CodeFixture::SetUp();
    s_log = ExecuteLog{};
    g_VMExecuteCode = fakeExecute;
    g_CodeProfiler = {[](int kind, int id) { s_log.profiler.emplace_back(kind, id); },
                      [] { s_log.profiler.emplace_back(-1, -1); }};
    GameBuilder g;
    g.Header().bytecodeVersion = 16;
    g.AddCode("a", "push.e 1\n popz.i");
    g.AddCode("b", "exit.d");
    g.AddCode("empty", "");
    file = g.Build();
    ASSERT_TRUE(LoadCodeChunks(file, 16));
  }
  // Clears the hooks and switches a test may have set, so that the next test does not inherit
  // them. The entries are freed before the base fixture is torn down.
  void TearDown() override {
    Code_FreeEntries();
    g_VMExecuteCode = nullptr;
    g_CodeProfiler = {};
    g_ProfilerActive = false;
    g_CodeExecuteEnabled = true;
    CodeFixture::TearDown();
  }
  // Loaded code points into these bytes, so they have to live as long as the test.
  Bytes file;
};

// Makes distinct addresses (2 gives 0x2000) that are only compared; there is no instance behind
// them to read.
CInstance* fakeInstance(int n) { return reinterpret_cast<CInstance*>(uintptr_t(0x1000 * n)); }

}  // namespace

TEST_F(ExecuteFixture, BytecodeEntryRunsThroughTheInterpreterWithItsProfilerCall) {
  CCode code(1, false);
  RValue result;
  RValue_SetReal(&result, 8);
  // Set on purpose: the fake interpreter expects the flag to be cleared by the time it runs.
  g_ErrorState.runtimeError = true;
  g_ProfilerActive = true;
  EXPECT_TRUE(Code_Execute(fakeInstance(1), fakeInstance(2), &code, &result, 1));
  EXPECT_EQ(s_log.runs, 1);
  EXPECT_EQ(s_log.code, &code);
  EXPECT_EQ(s_log.self, fakeInstance(1));
  EXPECT_EQ(s_log.other, fakeInstance(2));
  EXPECT_EQ(s_log.result, &result);
  EXPECT_EQ(s_log.passOn, 1);
  // The profiler gets kind 1 with the entry's index 1, and one pop to match it.
  EXPECT_EQ(s_log.profiler, (std::vector<std::pair<int, int>>{{1, 1}, {-1, -1}}));
}

TEST_F(ExecuteFixture, EntriesThatRunNothing) {
  // Index 40 lies past the three entries, so that object has no code, while entry 2 has a buffer
  // of size 0. Both runs return true without calling the interpreter or the profiler.
  CCode empty(2, false), missing(40, false);
  ASSERT_NE(empty.m_code, nullptr);
  EXPECT_EQ(empty.m_code->m_size, 0);
  EXPECT_TRUE(Code_Execute(nullptr, nullptr, &empty, nullptr, 0));
  EXPECT_TRUE(Code_Execute(nullptr, nullptr, &missing, nullptr, 0));
  CCode a(0, false);
  g_CodeExecuteEnabled = false;  // -oldexec
  EXPECT_TRUE(Code_Execute(nullptr, nullptr, &a, nullptr, 0));
  EXPECT_EQ(s_log.runs, 0);
  EXPECT_TRUE(s_log.profiler.empty());
}

TEST_F(ExecuteFixture, NativeHandlerRunsInsteadOfTheBytecode) {
  // Static, so that the lambda can write to it without a capture.
  static CInstance* seen[2];
  CCode code(0, false);
  code.m_nativeHandler = [](CInstance* self, CInstance* other) {
    seen[0] = self;
    seen[1] = other;
  };
  Code_Execute(fakeInstance(3), fakeInstance(4), &code, nullptr, 0);
  EXPECT_EQ(s_log.runs, 0);
  EXPECT_EQ(seen[0], fakeInstance(3));
  EXPECT_EQ(seen[1], fakeInstance(4));
}

TEST_F(ExecuteFixture, ConstantEntryGivesASharedCopyAndOtherKindsLeaveTheResult) {
  CCode constant(-1, false);
  constant.m_kind = CODE_KIND_CONSTANT;
  RValue_InitString(&constant.m_constant, "seven");
  RValue result;
  RValue_InitString(&result, "old");
  RefString* old = result.pRefString;
  // The extra reference keeps the old text alive after the result lets go of it, so its count can
  // still be read: 2 before the run, 1 after.
  RefString_AddRef(old);
  Code_Execute(nullptr, nullptr, &constant, &result, 0);
  EXPECT_EQ(result.pRefString, constant.m_constant.pRefString);
  // One reference belongs to the constant and one to the result; the text itself is not copied.
  EXPECT_EQ(result.pRefString->m_refCount, 2);
  EXPECT_EQ(old->m_refCount, 1);  // the result's old text was released
  RefString_Release(old);
  RValue_Release(&result);

  CCode kindZero(-1, false);
  kindZero.m_kind = 0;
  RValue kept;
  RValue_SetReal(&kept, 42);
  Code_Execute(nullptr, nullptr, &kindZero, &kept, 0);
  EXPECT_EQ(kept.val, 42.0);
  EXPECT_EQ(s_log.runs, 0);
}

TEST_F(ExecuteFixture, CodeTableGrowsFromTheDeclaredCount) {
  EXPECT_EQ(Code_Get(0), nullptr);
  EXPECT_EQ(Code_AddEntry(0, 0), 0);
  EXPECT_EQ(Code_AddEntry(-1, 0), 1);  // a null entry
  EXPECT_EQ(Code_AddEntry(1, 1), 2);   // capacity 3 (the code count) is now used up
  EXPECT_EQ(Code_AddEntry(0, 0), 3);   // grows to (3 * 3 + 1) / 2 = 5
  ASSERT_NE(Code_Get(0), nullptr);
  EXPECT_EQ(Code_Get(0)->m_index, 0);
  EXPECT_EQ(Code_Get(1), nullptr);
  EXPECT_EQ(Code_Get(2)->m_kind, CODE_KIND_BYTECODE_SECOND);
  // Index 4 is within the grown capacity of 5 but past the four entries in use.
  EXPECT_EQ(Code_Get(4), nullptr);
  EXPECT_EQ(Code_Get(-1), nullptr);
  EXPECT_EQ(Code_EntryCount(), 4);
}

// After the reset there is no capacity to grow from: (3 * 0 + 1) / 2 is 0. The call still returns
// 0, the same as a first successful add, so only the count tells that nothing was stored.
TEST_F(ExecuteFixture, CodeTableWithoutCodeChunkHasNoRoom) {
  Code_ResetGame();
  EXPECT_EQ(Code_AddEntry(0, 0), 0);
  EXPECT_EQ(Code_EntryCount(), 0);
}

TEST(SlotToValue, EveryOperandTypeBecomesAValue) {
  uint8_t slot[16] = {};
  RefString* text = RefString_Create("t");
  struct Case {
    int type;
    std::function<void(uint8_t*)> fill;
    uint32_t kind;
    double number;
    // Bytes the operand takes from the slot; the returned pointer must have moved by exactly this
    // much.
    int consumed;
  } const cases[] = {
      {0, [](uint8_t* p) { double d = -2.5; std::memcpy(p, &d, 8); }, VALUE_REAL, -2.5, 8},
      {1, [](uint8_t* p) { float f = 0.5f; std::memcpy(p, &f, 4); }, VALUE_REAL, 0.5, 4},
      {2, [](uint8_t* p) { int32_t i = -7; std::memcpy(p, &i, 4); }, VALUE_REAL, -7, 4},
      {3, [](uint8_t* p) { int64_t l = int64_t(1) << 40; std::memcpy(p, &l, 8); }, VALUE_REAL, 1099511627776.0, 8},
      {4, [](uint8_t* p) { int32_t i = 2; std::memcpy(p, &i, 4); }, VALUE_BOOL, 2, 4},
      {9, [](uint8_t*) {}, VALUE_UNDEFINED, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::memset(slot, 0, sizeof slot);
    c.fill(slot);
    RValue v;
    v.flags = 0x55;
    EXPECT_EQ(VM_SlotToValue(&v, c.type, slot), slot + c.consumed);
    EXPECT_EQ(v.kind, c.kind);
    // An undefined value has no number to compare.
    if (c.kind != VALUE_UNDEFINED) {
      EXPECT_EQ(v.val, c.number);
    }
    EXPECT_EQ(v.flags, 0x55u);  // only the variable copy touches the flags
  }
  std::memcpy(slot, &text, sizeof text);
  RValue s;
  EXPECT_EQ(VM_SlotToValue(&s, 6, slot), slot + sizeof(void*));
  EXPECT_EQ(s.pRefString, text);
  EXPECT_EQ(text->m_refCount, 1);  // no reference added
  RValue whole;
  RValue_SetReal(&whole, 3);
  whole.flags = 9;
  std::memcpy(slot, &whole, 16);
  RValue copy;
  EXPECT_EQ(VM_SlotToValue(&copy, 5, slot), slot + 16);
  EXPECT_EQ(std::memcmp(&copy, &whole, 16), 0);
  RValue untouched;
  RValue_SetReal(&untouched, 11);
  // An operand type without a conversion consumes nothing and leaves the value as it was.
  EXPECT_EQ(VM_SlotToValue(&untouched, 12, slot), slot);
  EXPECT_EQ(untouched.val, 11.0);
  // The value `s` borrowed the text without a reference of its own, so one release is enough.
  RefString_Release(text);
}

TEST(WithList, InstancesAreGatheredOnceInOrder) {
  WithListNode nodes[3];
  for (int i = 0; i < 3; ++i) nodes[i].owner = fakeInstance(i + 1);
  WithList_Append(&nodes[0]);
  WithList_Append(&nodes[1]);
  WithList_Append(&nodes[0]);  // moves to the tail, still one node
  EXPECT_EQ(WithList_Count(), 2);
  // True means the node was already listed. The call also moves it to the tail: the order is node
  // 1, node 0 before it and node 0, node 1 after it, which gives the instances 1, 2, 3 below.
  EXPECT_TRUE(WithList_AppendIfNew(&nodes[1]));
  EXPECT_FALSE(WithList_AppendIfNew(&nodes[2]));
  CInstance* out[4] = {};
  CInstance** end = WithList_Drain(out);
  ASSERT_EQ(end - out, 3);
  EXPECT_EQ(out[0], fakeInstance(1));
  EXPECT_EQ(out[1], fakeInstance(2));
  EXPECT_EQ(out[2], fakeInstance(3));
  EXPECT_EQ(WithList_Count(), 0);
  EXPECT_EQ(nodes[0].list, nullptr);
  // A drained node can be gathered again.
  EXPECT_FALSE(WithList_AppendIfNew(&nodes[0]));
  WithList_Remove(&nodes[0]);
  EXPECT_EQ(WithList_Count(), 0);
}

TEST_F(ExecuteFixture, DataWatchesTakeOnlyBytecodeWordsAndAtMost256) {
  // The watch table is global and may still hold entries from an earlier test.
  DataWatch_Clear();
  CCode a(0, false);
  uint8_t* word = a.m_code->m_code;
  uint32_t saved;
  std::memcpy(&saved, word, 4);
  uintptr_t address = reinterpret_cast<uintptr_t>(word);
  VM_DataWatchAdd(address, 5, 6);
  DataWatchEntry* e = DataWatch_Find(address);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->savedWord, saved);
  EXPECT_EQ(e->wordA, 5u);
  EXPECT_EQ(e->wordB, 6u);
  VM_DataWatchAdd(address, 7, 8);  // already watched: nothing changes
  EXPECT_EQ(DataWatch_Find(address)->wordA, 5u);
  // Words outside the bytecode are refused: the address comes from a peer.
  uint32_t elsewhere = 0;
  VM_DataWatchAdd(reinterpret_cast<uintptr_t>(&elsewhere), 0, 0);
  VM_DataWatchAdd(reinterpret_cast<uintptr_t>(file.data()), 0, 0);  // the FORM tag
  EXPECT_EQ(DataWatch_Find(reinterpret_cast<uintptr_t>(file.data())), nullptr);
  DataWatch_ArmAll();
  uint32_t now;
  std::memcpy(&now, word, 4);
  EXPECT_EQ(now, DATA_WATCH_TRAP);
  EXPECT_EQ(elsewhere, 0u);
  // Arming wrote the trap word into the loaded bytecode, so the original word is put back.
  std::memcpy(word, &saved, 4);
}

TEST_F(ExecuteFixture, The257thDataWatchChangesNothing) {
  GameBuilder g;
  g.Header().bytecodeVersion = 16;
  std::string many;
  // 300 instructions of 4 bytes make 1200 bytes, more words than the table has places.
  for (int i = 0; i < 300; ++i) many += " popz.i\n";
  g.AddCode("long", many);
  Bytes big = g.Build();
  ASSERT_TRUE(LoadCodeChunks(big, 16));
  DataWatch_Clear();
  CCode code(0, false);
  ASSERT_EQ(code.m_code->m_size, 1200);
  auto address = [&](int i) { return reinterpret_cast<uintptr_t>(code.m_code->m_code + 4 * i); };
  for (int i = 0; i < DATA_WATCH_COUNT; ++i) VM_DataWatchAdd(address(i), uint32_t(i), 0);
  EXPECT_NE(DataWatch_Find(address(DATA_WATCH_COUNT - 1)), nullptr);
  // This word is at byte 1024 of 1200, still inside the bytecode, so it is refused because the
  // table is full and not because of its address.
  VM_DataWatchAdd(address(DATA_WATCH_COUNT), 1, 1);
  EXPECT_EQ(DataWatch_Find(address(DATA_WATCH_COUNT)), nullptr);
  DataWatch_Clear();
  EXPECT_EQ(DataWatch_Find(address(0)), nullptr);
}

TEST(TextBoundedLength, StopsAtTheFirstNulOrTheLimit) {
  // The nul at index 3 ends the count although the limit of 7 would reach the characters after it.
  EXPECT_EQ(Text_BoundedLength("abc\0def", 7), 3u);
  EXPECT_EQ(Text_BoundedLength("abcdef", 4), 4u);
  EXPECT_EQ(Text_BoundedLength("", 0), 0u);
}
