// The CODE, FUNC and VARI readers: binding of every reference in both code
// forms, the old opcode translation, the load errors and damaged chunks.
#include <functional>

#include "code_test_support.h"
#include "gamepack/dump.h"
#include "gamepack/game_builder.h"
#include "vm/code.h"
#include "vm/variable_binding.h"

using gamepack::Bytes;
using gamepack::GameBuilder;

namespace {

// Builds small game files in memory, loads their chunks through LoadCodeChunks and compares the
// words of the loaded buffer with what the binding should have written. The load patches the
// buffer in place, so the tests that look at operands take the offsets from ReadGameFile before
// it, and keep a copy where old bits are compared. The fixture's fakes (g_FakeVariables,
// g_ErrorRecord, console) collect what the readers asked for and printed. An unknown name still
// loads, with a fatal error recorded, while a damaged chunk makes the load return false.
constexpr uint32_t kIdMask = 0x0FFFFFFF;

// Works out the id a variable's operand should hold from the first bind recorded under its name. A
// built-in (kind -6) gets its row number, or -1 without such a row; other kinds get their index
// plus VARIABLE_ID_BASE, so index 0 gives 100000. The result -999 means the name was not bound.
int32_t boundId(const std::string& name) {
  for (const auto& [n, kind, index] : g_FakeVariables.binds) {
    if (n != name) continue;
    if (kind == -6) {
      auto it = g_FakeVariables.builtins.find(n);
      return it == g_FakeVariables.builtins.end() ? -1 : it->second;
    }
    return index + VARIABLE_ID_BASE;
  }
  return -999;
}

// Entry a makes calls whose ids come from different ranges (0, 100004, 500000, 499999), and entry
// b repeats hp and show so that these names occur in both entries. Other tests rely on the totals
// here: six calls, one global, two locals.
Bytes buildNewForm() {
  GameBuilder g;
  g.Header().bytecodeVersion = 16;
  g.globalCount = 1;
  g.instanceCount = 0;
  g.AddCode("a",
            "push.v self.hp\n push.i 1\n pop.v.v self.hp[]!nc\n push.v global.score\n push_b.v builtin.room\n"
            " call.i show 1\n call.i scr_move 0\n call.i ext_zero 0\n call.i script_execute 1\n popz.v");
  g.AddCode("b", ".locals i j\n push.v self.hp\n pop.v.v local.j\n call.i show 0\n call.i sum 2\n popz.v");
  return g.Build();
}

}  // namespace

TEST_F(CodeFixture, NewFormPatchesEveryVariableOccurrenceKeepingItsFlagBits) {
  Bytes file = buildNewForm();
  const Bytes original = file;
  gamepack::GameFileInfo info = gamepack::ReadGameFile(original);
  ASSERT_TRUE(LoadCodeChunks(file, 16)) << console.text;
  // An empty map would let the loop below pass without checking anything.
  ASSERT_GE(info.varAt.size(), 5u);
  for (const auto& [offset, name] : info.varAt) {
    SCOPED_TRACE(name + " at " + std::to_string(offset));
    // The operand is the word after the instruction. Its top four bits are flags that must
    // survive; the low 28 hold the distance to the next occurrence before the load and the
    // variable id after it.
    uint32_t before = WordAt(original, offset + 4), after = WordAt(file, offset + 4);
    EXPECT_EQ(after & ~kIdMask, before & ~kIdMask);
    EXPECT_EQ(after & kIdMask, uint32_t(boundId(name)) & kIdMask);
  }
  // The built-in is bound by name (kind -6) and gets its row.
  EXPECT_EQ(boundId("room"), 3);
  EXPECT_EQ(console.text.find("ERROR"), std::string::npos) << console.text;
}

TEST_F(CodeFixture, FunctionReferencesBecomeFunctionIds) {
  Bytes file = buildNewForm();
  const Bytes original = file;
  gamepack::GameFileInfo info = gamepack::ReadGameFile(original);
  ASSERT_TRUE(LoadCodeChunks(file, 16)) << console.text;
  const std::map<std::string, uint32_t> want = {
      {"show", 0}, {"sum", 1}, {"scr_move", 100004}, {"ext_zero", 500000}, {"script_execute", 499999}};
  // Four calls in a and two in b; show is called from both, so six references share five names.
  ASSERT_EQ(info.funcAt.size(), 6u);
  for (const auto& [offset, name] : info.funcAt) {
    SCOPED_TRACE(name);
    EXPECT_EQ(WordAt(file, offset + 4), want.at(name));
    EXPECT_EQ(WordAt(file, offset), WordAt(original, offset));  // the call word itself is kept
  }
}

TEST_F(CodeFixture, VariableHeaderSetsTheTablesAndLogsTheCounts) {
  Bytes file = buildNewForm();
  ASSERT_TRUE(LoadCodeChunks(file, 16));
  // The instance count 0 is read as 2; "arguments" is bound before the records.
  EXPECT_EQ(g_FakeVariables.init, (std::vector<int32_t>{1, 2, 2}));
  // Comes from entry b, whose two locals exceed the none of entry a.
  EXPECT_EQ(g_CodeGame.largestLocals, 2);
  ASSERT_FALSE(g_FakeVariables.binds.empty());
  EXPECT_EQ(g_FakeVariables.binds[0], std::make_tuple(std::string("arguments"), -1, 10000000));
  EXPECT_EQ(startup.text, "got 1 global variables\ngot 2 instance variables\ngot 2 local variables\n");
}

TEST_F(CodeFixture, ArgumentsDeclaredAsBuiltinBindsAsInstanceName) {
  GameBuilder g;
  g.Header().bytecodeVersion = 16;
  g.DeclareBuiltin("arguments");
  g.AddCode("a", "push.v builtin.arguments\n popz.v");
  Bytes file = g.Build();
  gamepack::GameFileInfo info = gamepack::ReadGameFile(file);
  ASSERT_TRUE(LoadCodeChunks(file, 16)) << console.text;
  // The first bind is the one made ahead of the records. The second comes from the file's own
  // record, which declares a built-in but is bound with kind -1 and the same reserved index.
  ASSERT_EQ(g_FakeVariables.binds.size(), 2u);
  EXPECT_EQ(g_FakeVariables.binds[1], std::make_tuple(std::string("arguments"), -1, 10000000));
  ASSERT_EQ(info.varAt.size(), 1u);
  // 10000000 + VARIABLE_ID_BASE (100000) = 10100000, compared without the flag bits.
  EXPECT_EQ(WordAt(file, info.varAt.begin()->first + 4) & kIdMask, 10100000u);
}

// Locals are looked up by the name of their code entry. The order in `.locals i j` decides the
// slots, i in 0 and j in 1, and a name without an entry gives null.
TEST_F(CodeFixture, CodeLocalsTableKeepsNamesBySlot) {
  Bytes file = buildNewForm();
  ASSERT_TRUE(LoadCodeChunks(file, 16));
  const CodeLocals* b = CodeLocals_Find("b");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->count, 2);
  EXPECT_STREQ(b->names[0], "i");
  EXPECT_STREQ(b->names[1], "j");
  EXPECT_EQ(CodeLocals_Find("nope"), nullptr);
}

// The top three bits of the opcode byte stay and the low five are renumbered. An old comparison
// opcode also moves its kind into the second-lowest byte: 0x13520000 becomes opcode 0x15 with kind
// 0x13 - 0x10 = 3 and keeps its type byte 0x52, giving 0x15520300.
TEST(CodeTranslate, OldOpcodesTakeTheNewNumbering) {
  struct Case {
    uint32_t oldWord, newWord;
  } const cases[] = {
      {0x11000000, 0x15000100},  // old comparison opcodes become set with kinds 1..6
      {0x13520000, 0x15520300},
      {0x16000000, 0x15000600},
      {0x9F050000, 0x9F050000},  // popz keeps its byte (dispatched with break)
      {0xDA020003, 0xD9020003},  // call
      {0x9A000001, 0x99000001},
      {0x41550000, 0x45550000},  // pop
      {0x01000000, 0x05000000},  // popv
      {0x03000000, 0x07000000},  // conv
      {0x0D000000, 0x11000000},  // neg
      {0x10000000, 0x14000000},  // shr
      {0x82000001, 0x86000001},  // dup
      {0xB7000002, 0xB6000002},  // b
      {0xB9000002, 0xB8000002},  // bf
      {0xBC000000, 0xBB000000},  // popenv
      {0x9D000000, 0x9C000000},  // ret
      {0xC0000000, 0xC0000000},  // push
      {0xFF00FFFF, 0xFF00FFFF},  // break
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.oldWord);
    EXPECT_EQ(Code_TranslateOldWord(c.oldWord), c.newWord);
  }
}

TEST_F(CodeFixture, OldFormTranslatesBytecodeAndBindsThroughTheSharedList) {
  GameBuilder g;
  g.Header().bytecodeVersion = 14;
  g.AddCode("a",
            "push.d 1\n push.d 2\n set.d.d eq\n popz.b\n push.v self.hp\n pop.v.v self.mp\n"
            " push.v self.hp\n popz.v\n call.i show 0\n popz.v\n b done\ndone:\n exit.d");
  Bytes file = g.Build();
  const Bytes original = file;
  gamepack::GameFileInfo info = gamepack::ReadGameFile(original);
  ASSERT_TRUE(LoadCodeChunks(file, 14)) << console.text;
  // A name's position in this list becomes its id: hp at 0 gives 100000, mp at 1 gives 100001.
  EXPECT_EQ(g_FakeVariables.shared, (std::vector<std::string>{"hp", "mp"}));
  for (const auto& [offset, name] : info.varAt) {
    SCOPED_TRACE(name);
    EXPECT_EQ(WordAt(file, offset + 4) & kIdMask, name == "hp" ? 100000u : 100001u);
    // Only the top three bits are compared here, one fewer than in the new form's test.
    EXPECT_EQ(WordAt(file, offset + 4) & 0xE0000000u, WordAt(original, offset + 4) & 0xE0000000u);
  }
  CCode code(0, false);
  ASSERT_NE(code.m_code, nullptr);
  VM_Prepare(code.m_code);
  std::vector<uint32_t> opcodes;
  for (int i = 0; i < code.m_code->m_instrCount; ++i) opcodes.push_back(code.m_code->m_instrs[i].word >> 24);
  // These are opcode bytes in the new numbering, although the file was written in the old one: pop
  // shows as 0x45, call as 0xD9 and b as 0xB6.
  EXPECT_EQ(opcodes, (std::vector<uint32_t>{0xC0, 0xC0, 0x15, 0x9F, 0xC0, 0x45, 0xC0, 0x9F, 0xD9, 0x9F, 0xB6, 0x9D}));
  EXPECT_EQ((code.m_code->m_instrs[2].word >> 8) & 0xFF, 3u);  // eq is comparison kind 3
  // The old form has no locals, arguments, flags or start offset.
  EXPECT_EQ(code.m_argCount + code.m_localsCount + code.m_flags + code.m_startOffset, 0u);
}

// An unresolved function does not stop the load, which still returns true; the error is visible in
// the console and the error record. Normally it asks for exit code 1, but with a game change
// pending it ends the game once and asks for no exit code.
TEST_F(CodeFixture, UnknownFunctionIsAFatalLoadError) {
  for (bool gameChange : {false, true}) {
    SCOPED_TRACE(gameChange ? "game change pending" : "plain run");
    // Exit codes and end-game calls accumulate, so each pass has to start from an empty record.
    g_ErrorRecord = ErrorRecord{};
    Error_ClearFatalShown();
    console.text.clear();
    g_ErrorSettings.gameChangePending = gameChange;
    GameBuilder g;
    g.Header().bytecodeVersion = 16;
    g.AddCode("a", "call.i nosuch 0\n popz.v");
    Bytes file = g.Build();
    gamepack::GameFileInfo info = gamepack::ReadGameFile(file);
    ASSERT_TRUE(LoadCodeChunks(file, 16));
    EXPECT_NE(console.text.find("ERROR!!! :: Error on load\nUnable to find function nosuch\n"), std::string::npos)
        << console.text;
    EXPECT_EQ(g_ErrorRecord.exitCodes, gameChange ? std::vector<int>{} : std::vector<int>{1});
    EXPECT_EQ(g_ErrorRecord.endGameCalls, gameChange ? 1 : 0);
    // The operand of the unresolved call holds -1, not the chain distance it had in the file.
    EXPECT_EQ(WordAt(file, info.funcAt.begin()->first + 4), 0xFFFFFFFFu);
  }
}

// A declared function that no code calls has no operand to patch, yet its name is still resolved:
// show passes, never_defined records one exit code.
TEST_F(CodeFixture, FunctionRecordWithoutOccurrencesStillChecksItsName) {
  struct Case {
    const char* name;
    bool error;
  } const cases[] = {{"show", false}, {"never_defined", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_ErrorRecord = ErrorRecord{};
    Error_ClearFatalShown();
    GameBuilder g;
    g.Header().bytecodeVersion = 16;
    g.DeclareFunction(c.name);
    g.AddCode("a", "exit.d");
    Bytes file = g.Build();
    ASSERT_TRUE(LoadCodeChunks(file, 16));
    EXPECT_EQ(g_ErrorRecord.exitCodes.size(), c.error ? 1u : 0u);
  }
}

TEST_F(CodeFixture, UnknownVariableIsAFatalLoadErrorInBothForms) {
  for (int version : {16, 14}) {
    SCOPED_TRACE(version);
    g_ErrorRecord = ErrorRecord{};
    Error_ClearFatalShown();
    console.text.clear();
    GameBuilder g;
    g.Header().bytecodeVersion = uint8_t(version);
    // In the new form a self variable takes the slot given in its record, so a built-in is used to
    // make the lookup by name fail. The old form looks up self variables by name as well.
    g.AddCode("a", version >= 15 ? "push_b.v builtin.missing\n popz.v" : "push.v self.missing\n popz.v");
    Bytes file = g.Build();
    ASSERT_TRUE(LoadCodeChunks(file, version));
    EXPECT_NE(console.text.find("Unable to find variable missing"), std::string::npos) << console.text;
    EXPECT_EQ(g_ErrorRecord.exitCodes, std::vector<int>{1});
  }
}

namespace {

// One way to spoil a good file: `apply` edits the bytes in place, and the load must then fail with
// a console line that names `chunk`.
struct Damage {
  const char* name;
  const char* chunk;  // named by the console line
  std::function<void(Bytes&)> apply;
};

// Three header counts (globals, instances, largest locals) take 12 bytes before the records. A
// record is five words: name, kind, slot, occurrence count at +12 and first occurrence at +16.
uint32_t firstVarRecord(const Bytes& f) { return ChunkPayload(f, "VARI") + 12; }
// The function count takes 4 bytes, then come records of 12: name, occurrence count at +4 and
// first occurrence at +8.
uint32_t firstFuncRecord(const Bytes& f) { return ChunkPayload(f, "FUNC") + 4; }
// The chunk holds a count and then file offsets of the records. A record has its name at +0,
// length at +4, position at +12 and start offset at +16. The position is relative to its own
// field, so writing minus the record's offset there makes the code begin at file offset 12, ahead
// of the chunk.
uint32_t firstCodeRecord(const Bytes& f) { return WordAt(f, ChunkPayload(f, "CODE") + 4); }

}  // namespace

TEST_F(CodeFixture, DamagedChunksFailCleanlyNamingTheChunk) {
  const Damage cases[] = {
      {"code count past the chunk", "CODE", [](Bytes& f) { SetWordAt(f, ChunkPayload(f, "CODE"), 1000); }},
      {"code record offset outside the file", "CODE",
       [](Bytes& f) { SetWordAt(f, ChunkPayload(f, "CODE") + 4, 0xFFFFFF00u); }},
      {"code length past the chunk", "CODE", [](Bytes& f) { SetWordAt(f, firstCodeRecord(f) + 4, 0x7FFFFFF0u); }},
      {"code position before the chunk", "CODE",
       [](Bytes& f) { SetWordAt(f, firstCodeRecord(f) + 12, uint32_t(-int32_t(firstCodeRecord(f)))); }},
      {"code start offset past its length", "CODE", [](Bytes& f) { SetWordAt(f, firstCodeRecord(f) + 16, 4096); }},
      {"code name outside the file", "CODE", [](Bytes& f) { SetWordAt(f, firstCodeRecord(f), 0xFFFFFFF0u); }},
      {"variable name outside the file", "VARI", [](Bytes& f) { SetWordAt(f, firstVarRecord(f), uint32_t(f.size())); }},
      {"variable occurrence outside the file", "VARI",
       [](Bytes& f) { SetWordAt(f, firstVarRecord(f) + 16, uint32_t(f.size()) - 4); }},
      {"variable occurrence in the string chunk", "VARI",
       [](Bytes& f) { SetWordAt(f, firstVarRecord(f) + 16, ChunkPayload(f, "STRG")); }},
      {"variable occurrence in the code table", "VARI",
       [](Bytes& f) { SetWordAt(f, firstVarRecord(f) + 16, ChunkPayload(f, "CODE")); }},
      {"variable chain leaves the code", "VARI",
       [](Bytes& f) {
         uint32_t first = WordAt(f, firstVarRecord(f) + 16);
         // Keeps the flag bits and replaces the distance to the next occurrence with 134217712
         // bytes, far past the end of the file.
         SetWordAt(f, first + 4, (WordAt(f, first + 4) & 0xF0000000u) | 0x07FFFFF0u);
       }},
      {"variable chain runs backwards out of the file", "VARI",
       [](Bytes& f) {
         uint32_t first = WordAt(f, firstVarRecord(f) + 16);
         // Bit 27 is the sign of the 28-bit distance, so this value means -134217728: the chain
         // steps backwards instead of forwards.
         SetWordAt(f, first + 4, (WordAt(f, first + 4) & 0xF0000000u) | 0x08000000u);
       }},
      {"variable chain shorter than its count", "VARI",
       [](Bytes& f) { SetWordAt(f, firstVarRecord(f) + 12, WordAt(f, firstVarRecord(f) + 12) + 1); }},
      {"variable occurrence count beyond the code", "VARI",
       [](Bytes& f) { SetWordAt(f, firstVarRecord(f) + 12, 0x7FFFFFFFu); }},
      // Header counts the records cannot back: 2^28 + 1 wrapped the slot
      // array size; 10^8 locals made every event allocate 1.6 GB.
      {"global count of 2^28 + 1", "VARI", [](Bytes& f) { SetWordAt(f, ChunkPayload(f, "VARI"), 0x10000001u); }},
      {"instance count of 10^8", "VARI", [](Bytes& f) { SetWordAt(f, ChunkPayload(f, "VARI") + 4, 100000000u); }},
      {"local count of 10^8", "VARI", [](Bytes& f) { SetWordAt(f, ChunkPayload(f, "VARI") + 8, 100000000u); }},
      {"function count past the chunk", "FUNC", [](Bytes& f) { SetWordAt(f, ChunkPayload(f, "FUNC"), 5000); }},
      {"function name outside the file", "FUNC", [](Bytes& f) { SetWordAt(f, firstFuncRecord(f), 0xFFFFFFFFu); }},
      {"function occurrence outside the file", "FUNC",
       [](Bytes& f) { SetWordAt(f, firstFuncRecord(f) + 8, 0xFFFFFFF8u); }},
      {"function chain leaves the code", "FUNC",
       [](Bytes& f) { SetWordAt(f, WordAt(f, firstFuncRecord(f) + 8) + 4, 0x40000000u); }},
      {"function chain shorter than its count", "FUNC",
       [](Bytes& f) { SetWordAt(f, firstFuncRecord(f) + 4, WordAt(f, firstFuncRecord(f) + 4) + 1); }},
      {"code-locals count past the chunk", "FUNC",
       [](Bytes& f) {
         uint32_t length = 0, p = ChunkPayload(f, "FUNC", &length);
         // The code-locals count follows the function records. With one record it would be at p +
         // 4 + 12 = p + 16.
         SetWordAt(f, p + 4 + 12 * WordAt(f, p), 77);
       }},
      {"code-locals list longer than the chunk", "FUNC",
       [](Bytes& f) {
         uint32_t p = ChunkPayload(f, "FUNC");
         // The word after the code-locals count is the first list's own length.
         SetWordAt(f, p + 8 + 12 * WordAt(f, p), 0x10000000u);
       }},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    // A line left by the previous case could otherwise satisfy the search for the chunk's name.
    console.text.clear();
    // Each case damages a new file, so a failure can come only from its own edit.
    Bytes file = buildNewForm();
    c.apply(file);
    EXPECT_FALSE(LoadCodeChunks(file, 16));
    EXPECT_NE(console.text.find(std::string("Game data: chunk ") + c.chunk + ":"), std::string::npos) << console.text;
  }
}

// Calls the readers directly with a payload length that is too short while the image around it is
// complete, so they must go by the length passed in and not by the bytes that happen to follow.
TEST_F(CodeFixture, TruncatedPayloadsAreRefused) {
  Bytes file = buildNewForm();
  uint32_t length = 0;
  const uint8_t* image = file.data();
  const uint32_t size = uint32_t(file.size());
  uint32_t code = ChunkPayload(file, "CODE", &length);
  // Three bytes cannot hold even the record count.
  EXPECT_FALSE(CODE_SetTable(image + code, 3, image, size));
  EXPECT_FALSE(CODE_SetTable(image + code, 8, image, size));  // two records need 12 bytes of table
  uint32_t vari = ChunkPayload(file, "VARI", &length);
  // Eight bytes end before the third of the header's counts.
  EXPECT_FALSE(VARI_Load(image + vari, 8, image, size));
  uint32_t func = ChunkPayload(file, "FUNC", &length);
  EXPECT_FALSE(FUNC_Load(image + func, 2, image, size));
  EXPECT_FALSE(FUNC_Load(image + func, 4 + 12 * WordAt(file, func), image, size));  // no code-locals count
  // A payload that does not lie in the image it names.
  EXPECT_FALSE(VARI_Load(image + vari, size, image, size));
  EXPECT_NE(console.text.find("Game data: chunk VARI"), std::string::npos);
}

// A game file written byte by byte from the chunk tables, so the readers are
// checked against the layout itself and not only against our own writer.
TEST_F(CodeFixture, HandWrittenFileBindsItsReferences) {
  // Names are referenced by the offset of their text, one word past the length: "hp" has its
  // length at 168 and is named by 172. The chain of hp starts at 24, and the 8 in that operand
  // leads to 32, which makes the two occurrences its record declares.
  const uint32_t words[] = {
      0x4D524F46, 180,                      // 0: "FORM", size - 8
      0x45444F43, 52,                       // 8: "CODE"
      1, 48,                                // 16: one record, at 48
      0xC005FFFF, 0xA0000008,               // 24: push.v self.hp; next occurrence 8 bytes on
      0x4555FFFF, 0xB0000000,               // 32: pop.v.v self.hp (bit 28: no configurable)
      0xD9020001, 0x00000000,               // 40: call.i sum 1
      160, 24, 0x00000000, uint32_t(-36), 0,  // 48: record: name, length, locals/args, position, start
      0x49524156, 32,                       // 68: "VARI"
      0, 1, 0,                              // 76: globals, instances, largest locals
      172, uint32_t(-1), 0, 2, 24,          // 88: hp, instance, slot 0, 2 occurrences from 24
      0x434E5546, 28,                       // 108: "FUNC"
      1, 180, 1, 40,                        // 116: one function, sum, one occurrence at 40
      1, 0, 160,                            // 132: one locals list: none, for code0
      0x47525453, 36,                       // 144: "STRG"
      0,                                    // 152: (no table needed)
      5, 0x65646F63, 0x00000030,            // 156: "code0" at 160
      2, 0x00007068,                        // 168: "hp" at 172
      3, 0x006D7573,                        // 176: "sum" at 180
      0,                                    // 184
  };
  // The words are copied in the machine's own byte order, so the tags read correctly on a
  // little-endian host.
  Bytes file(sizeof words);
  std::memcpy(file.data(), words, sizeof words);
  ASSERT_EQ(file.size(), 188u);
  ASSERT_TRUE(LoadCodeChunks(file, 15)) << console.text;
  // The flag bits 0xA stay, and the distance 8 gives way to the id of slot 0.
  EXPECT_EQ(WordAt(file, 28), 0xA0000000u | 100000u);
  EXPECT_EQ(WordAt(file, 36), 0xB0000000u | 100000u);
  EXPECT_EQ(WordAt(file, 44), 1u);  // row of "sum"
  // An instance count of 1 is passed on as it is, unlike the 0 that is read as 2.
  EXPECT_EQ(g_FakeVariables.init, (std::vector<int32_t>{0, 1, 0}));
  CCode code(0, false);
  EXPECT_STREQ(code.m_name, "code0");
  ASSERT_NE(code.m_code, nullptr);
  // The position field is at 48 + 12 = 60 and holds -36, which gives 24. The buffer is used where
  // it lies in the file, not copied.
  EXPECT_EQ(code.m_code->m_code, file.data() + 24);
  EXPECT_EQ(code.m_code->m_size, 24);
  ASSERT_NE(CodeLocals_Find("code0"), nullptr);
  // An entry without locals is still found, with a count of 0.
  EXPECT_EQ(CodeLocals_Find("code0")->count, 0);
}

// Occurrences are accepted only inside the code, as the damaged cases show, so the bounds of CODE
// must be known before VARI and FUNC are bound, even when the file puts them first.
TEST_F(CodeFixture, VariablesBeforeTheCodeChunkStillBind) {
  GameBuilder g;
  g.Header().bytecodeVersion = 16;
  g.AddCode("a", "push.v self.hp\n pop.v.v self.hp\n call.i sum 0\n popz.v");
  g.SetChunkOrder({"GEN8", "OPTN", "FUNC", "VARI", "STRG", "CODE"});
  Bytes file = g.Build();
  gamepack::GameFileInfo info = gamepack::ReadGameFile(file);
  ASSERT_TRUE(LoadCodeChunks(file, 16)) << console.text;
  ASSERT_EQ(info.varAt.size(), 2u);
  // Both uses of hp get the same id, slot 0 plus 100000.
  for (const auto& [offset, name] : info.varAt) EXPECT_EQ(WordAt(file, offset + 4) & kIdMask, 100000u);
  EXPECT_EQ(WordAt(file, info.funcAt.begin()->first + 4), 1u);
}
