// Code entries built from loaded records and their prepared form: handler
// choice, decoded operands and branch targets, shared blocks, damaged code.
#include "code_test_support.h"
#include "gamepack/game_builder.h"
#include "vm/code.h"

using gamepack::Bytes;
using gamepack::GameBuilder;

namespace {

uint8_t* markHandler(uint32_t, uint8_t* sp, const uint8_t*, VMFrame*) { return sp; }
uint8_t* localStoreHandler(uint32_t, uint8_t* sp, const uint8_t*, VMFrame*) { return sp + 1; }
uint8_t* builtinHandler(uint32_t, uint8_t* sp, const uint8_t*, VMFrame*) { return sp + 2; }
uint8_t* scriptHandler(uint32_t, uint8_t* sp, const uint8_t*, VMFrame*) { return sp + 3; }
uint8_t* doCallHandler(uint32_t, uint8_t* sp, const uint8_t*, VMFrame*) { return sp + 4; }
uint8_t* convHandler(uint32_t, uint8_t* sp, const uint8_t*, VMFrame*) { return sp + 5; }

class PrepareFixture : public CodeFixture {
 protected:
  void SetUp() override {
    CodeFixture::SetUp();
    for (auto& h : VM_Handlers) h = markHandler;
    VM_FastHandlers = {localStoreHandler, convHandler, builtinHandler, scriptHandler, doCallHandler};
  }
  void TearDown() override {
    for (auto& h : VM_Handlers) h = nullptr;
    VM_FastHandlers = {};
    CodeFixture::TearDown();
  }
  Bytes Build(GameBuilder& g) {
    file = g.Build();
    EXPECT_TRUE(LoadCodeChunks(file, g.Header().bytecodeVersion)) << console.text;
    return file;
  }
  Bytes file;
};

}  // namespace

TEST_F(PrepareFixture, HandlersFollowTheInstructionAndItsCallTarget) {
  GameBuilder g;
  g.Header().bytecodeVersion = 16;
  g.AddCode("a",
            ".locals t\n push.i 5\n conv.i.v\n pop.v.v local.t\n pop.v.v self.t\n call.i show 1\n"
            " call.i scr_move 0\n call.i ext_zero 0\n call.i script_execute 1\n conv.i.d\n conv.i.v mode=1\n"
            " call.v 0\n add.v.v\n push_i -1");
  Build(g);
  CCode code(0, false);
  ASSERT_NE(code.m_code, nullptr);
  VM_Prepare(code.m_code);
  ASSERT_TRUE(code.m_code->Prepared());
  constexpr int32_t kAny = INT32_MIN;
  struct Want {
    uint8_t op;
    VMHandler handler;
    int32_t arg;
  } const want[] = {
      {VMOP_PUSH_4, markHandler, 5},                        // push.i: the 4-byte operand, inline
      {VMOP_FAST_CONV_I_V, convHandler, 0},                 // conv.i.v
      {VMOP_POP_LOCAL, localStoreHandler, kAny},            // pop.v.v local.t: inline, the fast store behind it
      {VMOP_POP_SELF, markHandler, kAny},                   // pop.v.v self.t: inline, the generic pop behind it
      {VMOP_CALL_BUILTIN, builtinHandler, 0},               // show, row 0
      {VMOP_CALL_SCRIPT, scriptHandler, 100004},            // script 4
      {VMOP_CALL_GENERAL, doCallHandler, 500000},           // extension function 0 is not a script
      {VMOP_CALL_GENERAL, doCallHandler, 499999},           // script_execute
      {VMOP_CONV_I_D, markHandler, 0},                      // conv.i.d: inline, the conversion behind it
      {7, markHandler, 0},                                  // conv with a mode is not the fast form
      {VMOP_CALL_VALUE, markHandler, 0},                    // call.v: its form, the call handler behind it
      {VMOP_ADD_VV, markHandler, 0},                        // add.v.v: inline for numbers
      {VMOP_PUSH_4, markHandler, -1},                       // push.i with 0xFFFF is -1
  };
  ASSERT_EQ(code.m_code->m_instrCount, int32_t(std::size(want)));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const VMInstr& in = code.m_code->m_instrs[i];
    EXPECT_EQ(in.op, want[i].op);
    EXPECT_EQ(in.handler, want[i].handler);
    if (want[i].arg != kAny) {
      EXPECT_EQ(in.arg, want[i].arg);
    }
  }
  EXPECT_EQ(code.m_code->m_instrs[code.m_code->m_instrCount].op, VMOP_END);
}

TEST_F(PrepareFixture, OperandsAndBranchTargetsAreDecodedOnce) {
  GameBuilder g;
  g.Header().bytecodeVersion = 16;
  g.AddCode("a",
            "top:\n push.d 2.5\n push.e -1\n popz.i\n bf top\n b end\n .raw 0xB67FFFFF\n"
            " pushenv end\n popenv top\nend:\n exit.d");
  Build(g);
  CCode code(0, false);
  VM_Prepare(code.m_code);
  const VMBuffer& b = *code.m_code;
  ASSERT_EQ(b.m_instrCount, 9);
  double d;
  std::memcpy(&d, b.m_instrs[0].operand, 8);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(b.m_instrs[0].operandSize, 8);
  EXPECT_EQ(b.m_instrs[1].arg, -1);  // push.e sign-extends its 16 bits
  EXPECT_EQ(b.m_instrs[3].arg, 0);   // bf top
  EXPECT_EQ(b.m_instrs[4].arg, 8);   // b end
  EXPECT_EQ(b.m_instrs[5].arg, 4);   // offset field 0x7FFFFF is one word back: b end's word
  EXPECT_EQ(b.m_instrs[6].arg, 8);
  EXPECT_EQ(b.m_instrs[7].arg, 0);
  // The offset map knows every instruction start and nothing else.
  EXPECT_EQ(b.m_offsetToIndex[0], 0);
  EXPECT_EQ(b.m_offsetToIndex[1], -1);  // inside push.d's operand
  EXPECT_EQ(b.m_offsetToIndex[3], 1);
  EXPECT_EQ(b.m_offsetToIndex[b.m_size / 4], 9);
}

TEST_F(PrepareFixture, BranchesOutsideTheCodeHaveNoTarget) {
  GameBuilder g;
  g.Header().bytecodeVersion = 16;
  g.AddCode("a", " push.d 1\n .raw 0xB6000001\n .raw 0xB6000004\n .raw 0xB6000100\n .raw 0xB67FFFF0\n exit.d");
  Build(g);
  CCode code(0, false);
  VM_Prepare(code.m_code);
  const VMBuffer& b = *code.m_code;
  ASSERT_EQ(b.m_instrCount, 6);
  EXPECT_EQ(b.m_instrs[1].arg, 2);   // the next instruction
  EXPECT_EQ(b.m_instrs[2].arg, 6);   // 12 bytes on: the end of the code
  EXPECT_EQ(b.m_instrs[3].arg, -1);  // far past the end
  EXPECT_EQ(b.m_instrs[4].arg, -1);  // before the start
}

TEST_F(PrepareFixture, TruncatedLastInstructionEndsTheCode) {
  GameBuilder g;
  g.Header().bytecodeVersion = 16;
  g.AddCode("a", " push.i 1\n .raw 0xC0000000");  // push.d without its 8 operand bytes
  Build(g);
  CCode code(0, false);
  VM_Prepare(code.m_code);
  EXPECT_EQ(code.m_code->m_instrCount, 1);
  EXPECT_EQ(code.m_code->m_endOffset, 8);
  EXPECT_EQ(code.m_code->m_instrs[1].op, VMOP_END);
  EXPECT_EQ(code.m_code->m_offsetToIndex[2], 1);
}

TEST_F(PrepareFixture, EntriesOfASharedBlockStartAtTheirOffsetWithTheirOwnBuffer) {
  GameBuilder g;
  g.Header().bytecodeVersion = 16;
  g.AddCode("outer", ".locals t\n push.e 1\n exit.d\n push.e 2\n.entry inner args=2 flags=4\n push_l.v local.t\n ret.v");
  Build(g);
  CCode outer(0, false), inner(1, true);
  ASSERT_NE(inner.m_code, nullptr);
  EXPECT_EQ(inner.m_code->m_code, outer.m_code->m_code);
  EXPECT_NE(inner.m_code, outer.m_code);
  EXPECT_EQ(inner.m_startOffset, 12u);
  EXPECT_EQ(inner.m_argCount, 2u);
  EXPECT_EQ(inner.m_flags, 4u);
  EXPECT_EQ(inner.m_kind, CODE_KIND_BYTECODE_SECOND);
  EXPECT_STREQ(inner.m_name, "inner");
  VM_Prepare(inner.m_code);
  EXPECT_TRUE(inner.m_code->Prepared());
  EXPECT_FALSE(outer.m_code->Prepared());
  EXPECT_EQ(inner.m_code->m_offsetToIndex[12 / 4], 3);
  // Preparing again changes nothing.
  VMInstr* first = inner.m_code->m_instrs;
  VM_Prepare(inner.m_code);
  EXPECT_EQ(inner.m_code->m_instrs, first);
}

// The start index the direct script call enters at: the instruction at
// the start offset, or -1 where none starts (inside an operand, off the
// word grid, at or past the end) and before the code is prepared.
TEST_F(PrepareFixture, StartIndexIsTheInstructionAtTheStartOffset) {
  GameBuilder g;
  g.Header().bytecodeVersion = 16;
  g.AddCode("a", " push.d 1\n push.d 2\n exit.d");  // offsets 0, 12, 24; 28 bytes
  Build(g);
  CCode code(0, false);
  ASSERT_NE(code.m_code, nullptr);
  ASSERT_EQ(code.m_code->m_size, 28);
  const struct {
    uint32_t start;
    int32_t index;
  } cases[] = {{0, 0}, {12, 1}, {24, 2}, {4, -1}, {16, -1}, {2, -1}, {28, -1}, {32, -1}, {4000, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    VMBuffer buffer(code.m_code->m_code, code.m_code->m_size, 0, 0, false);
    buffer.m_startOffset = c.start;
    EXPECT_EQ(buffer.m_startIndex, -1);
    VM_Prepare(&buffer);
    EXPECT_EQ(buffer.m_startIndex, c.index);
  }
}

TEST_F(PrepareFixture, CodeIndexOutOfRangeGivesAnEntryWithoutBytecode) {
  GameBuilder g;
  g.Header().bytecodeVersion = 16;
  g.AddCode("a", "exit.d");
  Build(g);
  int32_t before = Code_ListCount();
  {
    CCode missing(5, false), negative(-1, false);
    EXPECT_EQ(missing.m_code, nullptr);
    EXPECT_EQ(missing.m_name, nullptr);
    EXPECT_STREQ(missing.m_text, "");
    EXPECT_EQ(negative.m_code, nullptr);
    // Only entries with an index of 0 or more are listed.
    EXPECT_EQ(Code_ListCount(), before + 1);
    EXPECT_EQ(Code_ListHead(), &missing);
    VM_Prepare(nullptr);
  }
  EXPECT_EQ(Code_ListCount(), before);
}

TEST_F(PrepareFixture, DebugInformationGivesSourceTextAndLineTable) {
  GameBuilder g;
  g.Header().bytecodeVersion = 16;
  g.AddCode("a", ".source \"x = 1\"\n.line 0\n push.e 1\n.line 4\n popz.i");
  Build(g);
  Bytes debug = g.BuildDebugInfo();
  uint32_t dbgiLength = 0, scptLength = 0;
  uint32_t dbgi = ChunkPayload(debug, "DBGI", &dbgiLength), scpt = ChunkPayload(debug, "SCPT", &scptLength);
  ASSERT_NE(dbgi, 0u);
  Code_SetDebugInfo(debug.data(), uint32_t(debug.size()), debug.data() + dbgi, dbgiLength, debug.data() + scpt,
                    scptLength);
  {
    CCode code(0, false);
    EXPECT_STREQ(code.m_text, "x = 1");
    ASSERT_NE(code.m_lineTable, nullptr);
    ASSERT_EQ(code.m_lineTable->m_size, 16);
    int32_t pairs[4];
    std::memcpy(pairs, code.m_lineTable->m_code, sizeof pairs);
    EXPECT_EQ(pairs[0], 0);
    EXPECT_EQ(pairs[2], 4);
    EXPECT_EQ(pairs[3], 4);
  }
  // A line table whose word count runs past the file is not used.
  SetWordAt(debug, WordAt(debug, dbgi + 4), 0x10000000u);
  CCode damaged(0, false);
  EXPECT_EQ(damaged.m_lineTable, nullptr);
  Code_SetDebugInfo(nullptr, 0, nullptr, 0, nullptr, 0);
}

TEST_F(PrepareFixture, LargestStackDepthOverEveryPath) {
  struct Case {
    const char* code;
    int32_t depth;
    bool unbounded;
  } const cases[] = {
      {" push.d 1\n push.i 2\n push.v self.x\n popz.v\n popz.i\n popz.d\n", 28, false},
      // A balanced loop: the depth where the paths meet is the larger one.
      {" push_i 3\ntop: push_i 1\n sub.i.i\n dup.i 0\n bt top\n", 8, false},
      {" push.i 1\n bt other\n push.d 1\n push.d 2\n b join\nother: push.i 1\njoin: popz.i\n", 16, false},
      // Operators by their result width; a call replaces its arguments.
      {" push.d 1\n push.i 2\n add.i.d\n push.v self.x\n push.v self.y\n call.i show 2\n popz.v\n", 40, false},
      // A with-block record counts as its largest form (the 40-byte list).
      {" push_i -1\n pushenv end\n push.d 1\n popz.d\nend: popenv 0\n", 48, false},
      // Code after an exit starts again from an empty stack (a second entry).
      {" push.d 1\n push.d 1\n exit\n push.i 1\n", 16, false},
      {"top: push_i 1\n b top\n", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    GameBuilder g;
    g.Header().bytecodeVersion = 16;
    g.SetStackKindChecks(false);  // branches on ints are loadable code
    g.AddCode("a", c.code);
    Build(g);
    CCode code(0, false);
    ASSERT_NE(code.m_code, nullptr);
    VM_Prepare(code.m_code);
    if (!c.unbounded) EXPECT_EQ(code.m_code->m_maxDepth, c.depth);
    EXPECT_EQ(code.m_code->m_depthUnbounded, c.unbounded);
  }
}
