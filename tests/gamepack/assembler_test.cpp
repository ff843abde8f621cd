// The assembler against the instruction tables, and the disassembler's
// round trip: assemble -> disassemble -> assemble gives the same bytes.
#include <gtest/gtest.h>

#include <sstream>

#include "gamepack/assembler.h"
#include "gamepack/form_writer.h"

namespace gamepack {
namespace {

// Checks the assembler and the disassembler against fixed tables and against each other. Source
// text goes through Asm, whose result is compared as 32-bit words, as bytes or as the locals and
// variable uses it recorded; Disasm turns such a result back into text, which is assembled again
// and must give the same bytes. Asm names its input t.asm, so error messages can be compared
// whole. The new code form applies unless a test asks for the old one, and the last test covers
// the quoting and splitting of text into tokens.
AssembledCode Asm(std::string_view text, CodeForm form = CodeForm::kNew, StringPool* pool = nullptr) {
  AsmOptions o;
  o.form = form;
  o.strings = pool;
  o.fileName = "t.asm";
  return Assemble(text, o);
}

// Stops at the last whole word, so one to three trailing bytes are left out of the result. Where
// the exact length matters, compare the bytes instead.
std::vector<uint32_t> Words(const AssembledCode& c) {
  std::vector<uint32_t> w;
  for (size_t i = 0; i + 4 <= c.bytes.size(); i += 4) w.push_back(LoadU32(c.bytes.data() + i));
  return w;
}

// Disassembles with the references the assembler recorded.
std::string Disasm(const AssembledCode& c, CodeForm form, const StringPool* pool) {
  DisasmInput in;
  in.code = c.bytes.data();
  in.length = c.bytes.size();
  in.form = form;
  in.locals = c.locals;
  in.args = c.args;
  in.flags = c.flags;
  in.localCount = c.localCount;
  in.entries = c.entries;
  in.lines = c.lines;
  in.source = c.source;
  DisasmSymbols s;
  // Both lookups go by the byte offset of the instruction, not of its operand word, and give
  // nullopt where the assembler recorded no name. They hold c by reference, which works because
  // Disassemble runs before this function returns.
  s.varName = [&](uint32_t off) -> std::optional<std::string> {
    for (const VarUse& v : c.vars)
      if (v.offset == off) return v.name;
    return std::nullopt;
  };
  s.funcName = [&](uint32_t off) -> std::optional<std::string> {
    for (const FuncUse& f : c.funcs)
      if (f.offset == off) return f.name;
    return std::nullopt;
  };
  if (pool) s.strings = &pool->Texts();
  return Disassemble(in, s);
}

// Words fixed by the instruction tables: opcode byte, type nibbles (t1 in
// bits 16-19, t2 in 20-23), low bits, operand words.
struct WordCase {
  const char* line;
  std::vector<uint32_t> words;  // new form
};

const WordCase kWords[] = {
    {"push_i.e -1", {0x840FFFFF}},
    {"push.e -1", {0xC00FFFFF}},
    {"push.i 7", {0xC0020000, 7}},
    {"push.d 1.5", {0xC0000000, 0x00000000, 0x3FF80000}},
    {"push.l -2", {0xC0030000, 0xFFFFFFFE, 0xFFFFFFFF}},
    {"push.f 1", {0xC0010000, 0x3F800000}},
    {"push.b true", {0xC0040000, 1}},
    {"push.ds 3", {0xC0070000, 3}},
    {"push.u", {0xC0090000}},
    // Variable operand: bit 31 no index, bit 29 designator in the word,
    // bit 30 adds 100000, bit 28 clears the configurable attribute.
    {"push.v self.x", {0xC005FFFF, 0xA0000000}},
    {"push.v global.x[]", {0xC005FFFB, 0x20000000}},
    {"push.v stack.x", {0xC0050000, 0x80000000}},
    {"push.v 100005.x", {0xC0050005, 0xE0000000}},
    {"pop.v.i local.x!nc", {0x4525FFF9, 0xB0000000}},
    {"pop.i.v other.x", {0x4552FFFE, 0xA0000000}},
    {"pop.e.v 2 -1", {0x455FFF02}},
    {"push_l.v local.x", {0xC105FFF9, 0xA0000000}},
    {"push_g.v global.x", {0xC205FFFB, 0xA0000000}},
    {"push_b.v builtin.x", {0xC305FFFA, 0xA0000000}},
    {"pushv.v -10", {0x8005FFF6}},
    {"popv.v.v -10", {0x0555FFF6}},
    {"conv.i.v", {0x07520000}},
    {"conv.v.b mode=1", {0x07450100}},
    {"add.v.v mode=2", {0x0C550200}},
    {"mul.d.i", {0x08200000}},
    {"shr.i.i unsigned", {0x14228000}},
    {"neg.i", {0x11020000}},
    {"not.b mode=2", {0x12040200}},
    {"set.d.d eq", {0x15000300}},
    {"set.v.v cmp=9", {0x15550900}},
    {"dup.v 32770", {0x86058002}},
    {"call.i f 2", {0xD9020002, 0}},
    {"call.v 3", {0x99050003}},
    {"ret.v", {0x9C050000}},
    {"exit.i", {0x9D020000}},
    {"popz.v", {0x9E050000}},
    {"b -1", {0xB67FFFFF}},
    {"bt 2", {0xB7000002}},
    {"bf 0", {0xB8000000}},
    {"pushenv object 3", {0xBA800003}},
    {"popenv -2", {0xBB7FFFFE}},
    {"popenv leave", {0xBBF00000}},
    {"break.e chkindex", {0xFF0FFFFF}},
    {"break.e 0", {0xFF0F0000}},
    {"break.e.e 0", {0xFFFF0000}},
};

TEST(Assembler, EncodesWordsOfTheInstructionTables) {
  for (const WordCase& c : kWords) {
    SCOPED_TRACE(c.line);
    // Comparing the whole list makes a missing or extra operand word fail as well as a wrong bit.
    EXPECT_EQ(Words(Asm(c.line)), c.words);
  }
}

// The old form numbers its opcodes differently; the loader translates them.
struct OldCase {
  const char* line;
  uint32_t oldWord;
};

// In the old form a comparison kind is part of the opcode, 0x10 plus the kind: lt is 0x11, eq
// 0x13, gt 0x16. The new form has one opcode and keeps the kind in bits 8-15. Branches sit one
// higher than in the new form (b is 0xB7, not 0xB6), while push, pushv and break keep their
// numbers.
const OldCase kOldWords[] = {
    {"popv.v.v -1", 0x0155FFFF}, {"conv.i.v", 0x03520000}, {"mul.d.d", 0x04000000},
    {"xor.i.i", 0x0C220000},     {"neg.d", 0x0D000000},    {"not.b", 0x0E040000},
    {"shl.i.i", 0x0F220000},     {"shr.i.i", 0x10220000},  {"set.d.d lt", 0x11000000},
    {"set.d.d eq", 0x13000000},  {"set.d.d gt", 0x16000000}, {"dup.v 0", 0x82050000},
    {"call.v 1", 0x9A050001},    {"ret.v", 0x9D050000},    {"exit.i", 0x9E020000},
    {"popz.v", 0x9F050000},      {"b 1", 0xB7000001},      {"bt 1", 0xB8000001},
    {"bf 1", 0xB9000001},        {"pushenv 1", 0xBB000001}, {"popenv 1", 0xBC000001},
    {"push.e 5", 0xC00F0005},    {"pushv.v -10", 0x8005FFF6}, {"break.e 0", 0xFF0F0000},
};

TEST(Assembler, OldFormUsesTheOldOpcodeNumbering) {
  for (const OldCase& c : kOldWords) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Words(Asm(c.line, CodeForm::kOld)), std::vector<uint32_t>{c.oldWord});
  }
  // References: the call's opcode carries the operand bit; a variable's
  // flags sit above a 29-bit chain distance.
  AssembledCode c = Asm("call.i f 1\npop.v.i self.x", CodeForm::kOld);
  // The call is 0x9A + 0x40 = 0xDA and the pop 0x01 + 0x40 = 0x41. Nothing has linked the
  // references yet, so the function word is 0 and the variable word has bits 31 and 29 over a zero
  // distance.
  EXPECT_EQ(Words(c), (std::vector<uint32_t>{0xDA020001, 0, 0x4125FFFF, 0xA0000000}));
}

TEST(Assembler, OldFormRejectsWhatItCannotEncode) {
  // Bit 28 belongs to the 29-bit chain distance in the old form, which leaves no room for !nc, and
  // a comparison kind needs an opcode of its own, so cmp=9 has none.
  const char* bad[] = {"push_l.v local.x", "push_i.e 1", "pop.v.v self.x!nc", "set.d.d cmp=9", ".entry f"};
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    EXPECT_THROW(Asm(line, CodeForm::kOld), Error);
  }
}

// One program with every opcode, every operand type and every designator.
const char kEveryInstruction[] = R"(.args 2
.flags 1
.locals i j
.source "x = 1;\n"
.line 0
    push.d 1.5
    push.d -0
    push.d nan
    push.d -inf
    push.f 0.1
    push.i -7
    push.l 9007199254740993
    push.b true
    push.b 2
    push.v self.x
    push.v other.y[]
    push.v all.z
    push.v noone.w
    push.v global.g
    push.v builtin.argument0
    push.v local.i
    push.v -8.j
    push.v -12.q
    push.v 100005.hp
    push.v 3.speed
    push.v stack.x
    push.v stack(-1).x[]
    push.v self.x!nc
    push.s "hi\n"
    push.s #99
    push.ds 4
    push.~
    push.u
    push.t10
    push.e -1
    push_i.e 32767
    push_l.v local.i
    push_g.v global.g
    push_b.v builtin.room
    pushv.v -10
.line 12
    pop.v.i self.x
    pop.i.v other.y[]
    pop.v.~ self.x
    pop.v.u -12.i
    pop.e.v 2 -1
    popv.v.v -9
    conv.i.v
    conv.v.b mode=1
    mul.d.d
    div.d.i
    rem.i.i
    mod.l.d
    add.s.s
    add.v.v mode=2
    sub.f.d
    and.i.l
    or.b.b
    xor.i.i
    shl.i.i
    shr.l.i unsigned
    neg.i
    not.b mode=1
    set.d.d lt
    set.d.d le
    set.d.d eq
    set.d.d ne
    set.d.d ge
    set.d.d gt
    set.v.v cmp=7
    dup.v 0
    dup.i 32769
    dup.v 257
    call.i show_message 1
    call.v 2
    ret.v
    exit.i
    popz.v
L444:
    b L444
    bt L460
    bf L456
L456:
    pushenv object L460
L460:
    popenv L444
    popenv leave
L468:
    break.e chkindex
    break.e 0
    break.e.e 0
    b L468
    b 100
    .raw 0x47000000 0x00000001 0x00000002
    .raw 0x59050000 0x00000001
    .raw 0x46050000 var 0.x
    .raw 0xD6020001 func show_message
)";

// The text is compared as well as the bytes, so kEveryInstruction must keep the exact layout the
// disassembler prints, with labels named after their byte offset. A one-word instruction inserted
// before L444 would turn that label into L448 and shift the later ones too.
TEST(Disassembler, RoundTripsEveryInstruction) {
  StringPool p1;
  AssembledCode a = Asm(kEveryInstruction, CodeForm::kNew, &p1);
  std::string text = Disasm(a, CodeForm::kNew, &p1);
  EXPECT_EQ(text, kEveryInstruction);
  // The second assembly starts from an empty pool, so equal bytes mean that the printed texts
  // alone lead to the same string numbers.
  StringPool p2;
  AssembledCode b = Asm(text, CodeForm::kNew, &p2);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(a.locals, (std::vector<std::string>{"i", "j"}));
  // Must be an ASSERT: it ends the test before lines[1] is read from a list that is too short.
  ASSERT_EQ(a.lines.size(), 2u);
  EXPECT_EQ(a.lines[1].position, 12);
}

TEST(Disassembler, RoundTripsTheOldForm) {
  const char old[] = R"(.locals n
    push.e 3
    pop.v.e local.n
L12:
    push.v local.n[]
    push.d 0
    set.v.d gt
    bf L56
    call.i step 0
    popz.v
    b L12
L56:
    exit.d
)";
  AssembledCode a = Asm(old, CodeForm::kOld);
  // push.e takes 4 bytes and pop.v.e 8, hence L12; push.v takes 8 and push.d 12, which puts set at
  // 32 and bf at 36. The branch counts from its own word: 56 - 36 = 20 bytes, or 5 words.
  EXPECT_EQ(LoadU32(a.bytes.data() + 32), 0x16050000u);  // set, kind 6 in the opcode
  EXPECT_EQ(LoadU32(a.bytes.data() + 36), 0xB9000005u);  // bf, 5 words on
  std::string text = Disasm(a, CodeForm::kOld, nullptr);
  EXPECT_EQ(text, old);
  EXPECT_EQ(Asm(text, CodeForm::kOld).bytes, a.bytes);
}

TEST(Disassembler, PrintsOddWordsRaw) {
  // Bits that no field explains (t2 of a branch-free one-type instruction is
  // printed, but low bits of ret are not), unknown opcodes, an operand cut
  // off by the end of the code, a length that is not whole words.
  const uint8_t code[] = {0x01, 0x00, 0x05, 0x9C,  // ret.v with low bits 1
                          0x00, 0x00, 0x00, 0x47,  // unknown opcode 0x47
                          0x00, 0x00, 0x02, 0xC0,  // push.i whose operand is missing
                          0xAA, 0xBB};
  DisasmInput in;
  in.code = code;
  in.length = sizeof code;
  std::string text = Disassemble(in, {});
  // Two of the 14 bytes remain after three whole words, too few for the operand of push.i, so its
  // word is printed raw and the rest as .byte 170 187 (0xAA, 0xBB).
  EXPECT_EQ(text, "    .raw 0x9C050001\n    .raw 0x47000000\n    .raw 0xC0020000\n    .byte 170 187\n");
  AssembledCode back = Asm(text);
  EXPECT_EQ(back.bytes, Bytes(code, code + sizeof code));
}

struct ErrorCase {
  const char* text;
  const char* message;
};

// Messages are compared in full, so a change to the lists of suffixes or designators they quote
// has to be made here too. A label defined twice is reported at its second definition. The range
// of push.e takes in both the signed and the unsigned reading of 16 bits.
const ErrorCase kErrors[] = {
    {"    push.i 1\n    frob.i", "t.asm:2: unknown instruction 'frob'"},
    {"add.q.v", "t.asm:1: unknown type suffix '.q' (d f i l b v s ds ~ u e t10-t14)"},
    {"b nowhere", "t.asm:1: unknown label 'nowhere'"},
    {"x:\nx:", "t.asm:2: label 'x' is defined twice"},
    {"push.i", "t.asm:1: 'push.i' takes 1 operand(s), got 0"},
    {"push.v x", "t.asm:1: variable reference 'x' must be written designator.name (self.x, global.score)"},
    {"push.v thing.x", "t.asm:1: unknown instance designator 'thing' (self, other, all, noone, global, builtin, local, stack or a number)"},
    {"push.e 70000", "t.asm:1: immediate must be a number from -32768 to 65535, not '70000'"},
    {"push.s \"open", "t.asm:1: text has no closing quote"},
    {"call.d f 1", "t.asm:1: call with a function name needs a first type with a 4-byte operand (.i)"},
    {"pop.d.v self.x", "t.asm:1: 'pop.d.v' needs a first type with a 4-byte operand (.v or .i) for a variable"},
    {".locals a a", "t.asm:1: local 'a' is declared twice"},
    {".wat", "t.asm:1: unknown directive '.wat'"},
};

TEST(Assembler, ErrorsNameTheLineAndTheFault) {
  for (const ErrorCase& c : kErrors) {
    SCOPED_TRACE(c.text);
    try {
      Asm(c.text);
      // Without this a text that assembles after all would pass. Exceptions other than Error are
      // not caught here and fail the test by themselves.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// Handler offsets of the script-object try hooks: push.i @label is the
// label's byte offset in the code, before or after the push.
TEST(Assembler, PushOfALabelIsItsByteOffset) {
  // Each push.i takes 8 bytes, so later stands at 16 and start at 0. The operand counts bytes from
  // the start of the code, unlike a branch, which counts words from itself. The first push names a
  // label that is defined only further on.
  AssembledCode c = Asm("start: push.i @later\npush.i @start\nlater: popz.i\n");
  ASSERT_EQ(Words(c).size(), 5u);
  EXPECT_EQ(Words(c)[1], 16u);
  EXPECT_EQ(Words(c)[3], 0u);
  try {
    Asm("push.i @nowhere\n");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "t.asm:1: unknown label 'nowhere'");
  }
}

TEST(Assembler, LocalsAreDeclaredOnFirstUseAndMaybeLocalDesignatorsFollowThem) {
  // The designator -8 means a local only if that name is one already: a is declared, b is not and
  // becomes an instance variable without joining the locals. local.c is added by its first use.
  // With 8 bytes per instruction the fourth begins at 24.
  AssembledCode c = Asm(".locals a\n push.v -8.a\n push.v -8.b\n push_l.v local.c\n pop.v.v local.a");
  EXPECT_EQ(c.locals, (std::vector<std::string>{"a", "c"}));
  ASSERT_EQ(c.vars.size(), 4u);
  EXPECT_EQ(c.vars[0].scope, VarScope::kLocal);
  EXPECT_EQ(c.vars[1].scope, VarScope::kInstance);
  EXPECT_EQ(c.vars[2].scope, VarScope::kLocal);
  EXPECT_EQ(c.vars[3].offset, 24u);
}

}  // namespace
}  // namespace gamepack

#include "gamepack/text.h"

namespace gamepack {
namespace {

TEST(Text, QuotedTextsReadBackByteForByte) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += char(c);
  // The NUL goes in through a counted string, since a plain literal would end at it. The letters
  // behind it show that reading neither stops there nor takes them into an escape.
  all += std::string(1, '\0') + "end";
  std::vector<Token> t = Tokenize("push.s " + QuoteText(all) + " ; comment \"not a text\"");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_TRUE(t[1].quoted);
  EXPECT_EQ(t[1].text, all);
  EXPECT_TRUE(Tokenize("  # a comment line").empty());
  // The comma only separates, and the semicolon starts a comment even without a space before it,
  // so a and b remain.
  EXPECT_EQ(Tokenize("a, b;c").size(), 2u);
}

}  // namespace
}  // namespace gamepack
