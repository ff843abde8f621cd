// The load-time proof: crafted code the loader refuses, naming the entry,
// the rule and the offset; and the compiled forms it must keep accepting.
#include <string>

#include "code_test_support.h"
#include "gamepack/game_builder.h"
#include "vm/code.h"
#include "vm/code_verify.h"

using gamepack::Bytes;
using gamepack::GameBuilder;

namespace {

class VerifyFixture : public CodeFixture {
 protected:
  void SetUp() override {
    CodeFixture::SetUp();
    VM_VerifyEnforced = true;
  }
  void TearDown() override {
    VM_VerifyEnforced = false;
    CodeFixture::TearDown();
  }
  // Loads one entry "a"; the console text of the refusal, or "" when loaded.
  std::string Load(const std::string& code) {
    GameBuilder g;
    g.Header().bytecodeVersion = 16;
    g.SetStackKindChecks(false);  // the crafted code must reach the verifier
    g.AddCode("a", code);
    file = g.Build();
    console.text.clear();
    if (LoadCodeChunks(file, 16)) return "";
    return console.text.empty() ? "refused without a message" : console.text;
  }
  Bytes file;
};

}  // namespace

TEST_F(VerifyFixture, RefusesEachBrokenRuleNamingEntryRuleAndOffset) {
  struct Case {
    const char* code;
    const char* message;  // what the console line must hold
  } const cases[] = {
      // Popping past the base: six popz.v past an empty stack reach the call
      // header and the caller's entries.
      {" popz.v\n popz.v\n popz.v\n popz.v\n popz.v\n popz.v\n", "popz reads below the stack's base at offset 0"},
      // A number read as a value: the released "pointer" is the code's.
      {" push.l 0x4141414141\n push.l 0x4141414141\n popz.v\n", "popz meets an entry of another kind or width at offset 24"},
      // popenv over words pushed by hand instead of its pushenv's record.
      {" push_i -1\n push_i -1\n push_i -1\n push_i -1\n push_i -1\n push_i -1\nl: popenv l\n",
       "popenv reads below the stack's base at offset 24"},
      // A path that leaves a number where the entry's result is read.
      {" push.i 1\n bt skip\n push.i 7\nskip: exit\n", "exit leaves something other than a value"},
      {".raw 0x7A000000 0 0\n", "unknown opcode 0x7A at offset 0"},
      {".raw 0x80000000\n", "pushv of type .d at offset 0"},
      {".raw 0x81050000\n", "unknown opcode 0x81 at offset 0"},
      {".raw 0xC10F0000\n", "variable push without its operand at offset 0"},
      {".raw 0x99020000\n", "call.i without its function at offset 0"},
      {" push.d 1\n push.i 2\n add.i.d\n popz.i\n", "popz meets an entry of another kind or width at offset 24"},
      {" push.s \"x\"\n push.s \"y\"\n conv.v.i\n", "conv meets an entry of another kind or width at offset 16"},
      {" push.v self.x\n dup.v 1\n", "dup reads below the stack's base"},
      {" push.i 1\n bt 400\n", "a branch leaves the code"},
      {" b 2\n push.i 3\n", "a branch leaves the code"},
      {" push_i -1\n pushenv end\n popz.v\nend: popenv end\n", "popz meets an entry of another kind"},
      {" push_i -1\n pushenv end\n push.v self.x\n dup.v 2\nend: popenv end\n", "dup reaches under a with-block record"},
      {" push.i 1\n exit\n", "exit leaves something other than a value on top of the stack at offset 8"},
      {" push.d 1\n push.d 1\n ret.v\n", "ret meets an entry of another kind or width at offset 24"},
      {"top: push_i 1\n b top\n", "the stack grows without bound in a loop"},
      {" push.s \"a\"\n push.d 1\n add.d.s\n", "operator of types .d.s has no result"},
      {" push.i 0\n push.i 0\n pop.e.v 1 0\n", "pop.e reads below the stack's base"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string text = Load(c.code);
    EXPECT_NE(text.find("chunk CODE: code entry a: "), std::string::npos) << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
}

TEST_F(VerifyFixture, AcceptsCompiledForms) {
  const char* const cases[] = {
      // A switch: the value stays on the stack over the cases, one path
      // leaves it for the end's popz, another pops it before an exit.
      " push.v self.x\n dup.v 0\n push.i 1\n set.i.v eq\n bt one\n b end\n"
      "one: push.d 2\n pop.v.d self.y\n b end\n popz.v\n exit\nend: popz.v\n",
      // A with-block over an object, its body, and a break out of it.
      " push_i 0\n pushenv end\nbody: push.d 1\n pop.v.d self.x\n push.v self.x\n push.d 3\n set.d.v gt\n"
      " bf end\n popenv leave\n b out\nend: popenv body\nout: exit\n",
      // One path leaves a value behind that nothing reads.
      " push.i 1\n bt skip\n push.v self.z\nskip: push.v self.x\n pop.v.v self.y\n",
      // Arrays, calls, conversions, dup pick and rotation.
      " push.i 3\n conv.i.v\n push_i 0\n pop.v.v self.a[]\n push.v self.x\n push.v self.y\n"
      " call.i show 2\n pop.e.v 0 4\n push.d 1\n push.d 2\n dup.d 32768\n popz.d\n popz.d\n popz.d\n"
      " push.i 1\n conv.i.b\n bf e\ne: push.v self.x\n ret.v\n",
  };
  for (const char* code : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(Load(code), "");
  }
}

TEST_F(VerifyFixture, RefusedCodeRunsNothingAndReportsTheRefusal) {
  // Code received later (not through the loader) is proved when prepared.
  GameBuilder g;
  g.Header().bytecodeVersion = 16;
  g.AddCode("a", " push.d 1\n popz.v\n");
  VM_VerifyEnforced = false;
  file = g.Build();
  ASSERT_TRUE(LoadCodeChunks(file, 16)) << console.text;
  VM_VerifyEnforced = true;
  CCode code(0, false);
  ASSERT_NE(code.m_code, nullptr);
  VM_Prepare(code.m_code);
  ASSERT_NE(code.m_code->m_refusal, nullptr);
  EXPECT_STREQ(code.m_code->m_refusal, "Code refused: popz reads below the stack's base at offset 12");
  for (int32_t i = 0; i < code.m_code->m_instrCount; ++i) EXPECT_EQ(code.m_code->m_instrs[i].op, 0);
}
