// Which entries a script-function call runs without a locals object: the
// walk from an entry's start must find every instruction that can reach the
// locals, along every branch, and must not be misled by the other entries
// of the same code.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gamepack/assembler.h"
#include "gamepack/form_writer.h"
#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "vm/code.h"
#include "vm/function_table.h"

namespace {

class JsCallLocals : public ::testing::Test {
 protected:
  void SetUp() override {
    Function_Clear();
    JS_RegisterBuiltins();
    Function_Add("show_debug_message", [](RValue*, CInstance*, CInstance*, int, RValue*) {}, 1);
  }
  void TearDown() override { Function_Clear(); }

  // The prepared buffer of the entry `entry` ("" for the code's own start)
  // of the assembled text, with its calls bound to the function table.
  VMBuffer* Entry(const std::string& text, const std::string& entry) {
    gamepack::AsmOptions options;
    options.checkStackKinds = false;
    options.strings = &m_strings;  // the walk reads no text
    gamepack::AssembledCode code = gamepack::Assemble(text, options);
    for (const gamepack::FuncUse& use : code.funcs) {
      int id = -1;
      EXPECT_TRUE(Function_Find(use.name.c_str(), &id)) << use.name;
      const uint32_t operand = uint32_t(id);
      std::memcpy(code.bytes.data() + use.offset + 4, &operand, 4);
    }
    m_bytes.push_back(code.bytes);
    std::vector<uint8_t>& bytes = m_bytes.back();
    auto buffer = std::make_unique<VMBuffer>(bytes.data(), int32_t(bytes.size()), 0, 0, false);
    for (const gamepack::SubEntry& sub : code.entries) {
      if (sub.name == entry) buffer->m_startOffset = sub.startOffset;
    }
    VM_Prepare(buffer.get());
    m_buffers.push_back(std::move(buffer));
    return m_buffers.back().get();
  }

 private:
  gamepack::StringPool m_strings;
  std::vector<std::vector<uint8_t>> m_bytes;
  std::vector<std::unique_ptr<VMBuffer>> m_buffers;
};

struct Case {
  const char* name;
  const char* body;  // the entry fn's code; the code's own start touches its locals
  int use;  // JS_LOCALS_*
};

// Each entry lies after the code's own start, which stores a local, and
// before an entry "later" that stores one too: only fn's own instructions
// may decide.
const Case kCases[] = {
    {"a constant", " push.d 1\n conv.d.v\n ret.v\n", JS_LOCALS_NONE},
    {"an argument and arithmetic", " push.v builtin.argument0\n push.d 2\n mul.d.v\n ret.v\n", JS_LOCALS_NONE},
    {"this and its property", " call.i @@This@@ 0\n push.v -9.x\n ret.v\n", JS_LOCALS_NONE},
    {"a property store and a global", " push.d 1\n conv.d.v\n call.i @@This@@ 0\n pop.v.v -9.x\n push.v -11.g\n ret.v\n",
     JS_LOCALS_NONE},
    {"typeof, a literal, the trailing delete",
     " push.d 1\n conv.d.v\n push.s \"k\"\n conv.s.v\n call.i @@NewObject@@ 2\n call.i @@typeof@@ 1\n popz.v\n"
     " push.d 0\n conv.d.v\n call.i @@delete@@ 1\n ret.v\n",
     JS_LOCALS_NONE},
    {"an ordinary built-in", " push.s \"t\"\n conv.s.v\n call.i show_debug_message 1\n ret.v\n", JS_LOCALS_NONE},
    {"a local", " push.d 1\n pop.v.d local.t\n push.v local.t\n ret.v\n", JS_LOCALS_OWN},
    {"a local past bt", " push.v builtin.argument0\n conv.v.b\n bt yes\n push.d 0\n conv.d.v\n ret.v\nyes:\n"
                        " push.v local.t\n ret.v\n",
     JS_LOCALS_OWN},
    {"a local past bf", " push.v builtin.argument0\n conv.v.b\n bf no\n push.d 0\n conv.d.v\n ret.v\nno:\n"
                        " push.v local.t\n ret.v\n",
     JS_LOCALS_OWN},
    {"a local past b over a ret", " b skip\n push.d 0\n conv.d.v\n ret.v\nskip:\n push.v local.t\n ret.v\n", JS_LOCALS_OWN},
    {"a local after a loop", "top:\n push.v builtin.argument0\n conv.v.b\n bt top\n push.v local.t\n ret.v\n", JS_LOCALS_OWN},
    {"a local inside a with-block",
     " push.i -1\n pushenv wdone\nwbody:\n push.v local.t\n popz.v\nwdone:\n popenv wbody\n push.d 0\n conv.d.v\n"
     " ret.v\n",
     JS_LOCALS_OWN},
    {"a with-block without locals",
     " push.i -1\n pushenv wdone\nwbody:\n push.d 1\n popz.d\nwdone:\n popenv wbody\n push.d 0\n conv.d.v\n ret.v\n",
     JS_LOCALS_NONE},
    {"the locals chain", " push.v -12.n\n push.d 1\n add.d.v\n pop.v.v -12.n\n push.v -12.n\n ret.v\n",
     JS_LOCALS_CHAIN},
    {"the locals chain and a local past bf",
     " push.v -12.n\n conv.v.b\n bf no\n push.d 0\n conv.d.v\n ret.v\nno:\n push.v local.t\n ret.v\n", JS_LOCALS_OWN},
    {"a deleted name of the locals chain", " pop.v.~ -12.n\n popz.v\n push.d 0\n conv.d.v\n ret.v\n",
     JS_LOCALS_CHAIN},
    {"the arguments designator", " push.v -13.a\n ret.v\n", JS_LOCALS_OWN},
    {"a closure", " push.i 100000\n conv.i.v\n call.i @@script_ref@@ 1\n ret.v\n", JS_LOCALS_OWN},
    {"a throw", " push.d 1\n conv.d.v\n call.i @@throw@@ 1\n ret.v\n", JS_LOCALS_OWN},
    {"a function object called", " call.i @@This@@ 0\n call.i @@This@@ 0\n push.v -9.f\n call.v 0\n ret.v\n", JS_LOCALS_OWN},
    {"a local only after the ret", " push.d 1\n conv.d.v\n ret.v\n push.v local.t\n ret.v\n", JS_LOCALS_NONE},
};

TEST_F(JsCallLocals, WalkFindsWhatItsOwnEntryNeedsOnEveryPath) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string text = ".locals t\n push.d 1\n pop.v.d local.t\n exit\n.entry fn args=1\n" + std::string(c.body) +
                             " exit\n.entry later\n push.d 2\n pop.v.d local.t\n exit\n";
    VMBuffer* fn = Entry(text, "fn");
    ASSERT_TRUE(fn->Prepared());
    ASSERT_EQ(fn->m_refusal, nullptr) << fn->m_refusal;
    ASSERT_GE(fn->m_startIndex, 0);
    // The whole code touches its locals: only the walk tells the entries apart.
    EXPECT_TRUE(fn->m_touchesLocals);
    EXPECT_EQ(JS_CodeLocalsUse(fn), c.use) << c.body;
    EXPECT_EQ(fn->m_startLocalsUse, c.use);
    EXPECT_EQ(JS_CodeLocalsUse(fn), c.use) << "asked again";
    EXPECT_EQ(JS_CodeLocalsUse(Entry(text, "")), JS_LOCALS_OWN) << "the code's own start";
  }
}

TEST_F(JsCallLocals, CodeNotPreparedOrWithoutAStartCountsAsReaching) {
  EXPECT_EQ(JS_CodeLocalsUse(nullptr), JS_LOCALS_OWN);
  std::vector<uint8_t> bytes(8, 0);
  VMBuffer unprepared(bytes.data(), int32_t(bytes.size()), 0, 0, false);
  EXPECT_EQ(JS_CodeLocalsUse(&unprepared), JS_LOCALS_OWN);
  EXPECT_EQ(unprepared.m_startLocalsUse, -1) << "asked again once prepared";
  VMBuffer* offInstruction = Entry(" push.d 1\n conv.d.v\n ret.v\n", "");
  offInstruction->m_startLocalsUse = -1;
  offInstruction->m_startIndex = -1;
  EXPECT_EQ(JS_CodeLocalsUse(offInstruction), JS_LOCALS_OWN);
}

}  // namespace
