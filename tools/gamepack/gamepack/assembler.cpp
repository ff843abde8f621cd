/*
 * Turns assembly text into code bytes, along with the variable and function uses, locals, entries
 * and line table that go with them. Assemble reads the text line by line and handles labels and
 * directives itself. It passes instructions to EncodeInstruction, which knows neither its own
 * offset nor any label's position and so hands back open requests beside the words. Assemble notes
 * those requests with the instruction's offset, fills in branch distances and label offsets once
 * all the text is read, then settles which variables are locals. Errors from the lower functions
 * carry no position; Assemble adds the file and line.
 */
#include "gamepack/assembler.h"

#include <map>

#include "gamepack/asm_encode.h"
#include "gamepack/form_writer.h"
#include "gamepack/stack_kinds.h"
#include "gamepack/text.h"

namespace gamepack {
namespace {

[[noreturn]] void Fail(const std::string& message) { throw Error(message); }

// Bounds and result are 64-bit so that one range can cover both signed and unsigned 32-bit
// spellings. A quoted token is refused even if its text is a number.
int64_t NeedInt(const Token& t, int64_t lo, int64_t hi, const char* what) {
  auto v = t.quoted ? std::nullopt : ParseInt(t.text);
  if (!v || *v < lo || *v > hi)
    Fail(std::string(what) + " must be a number from " + std::to_string(lo) + " to " +
         std::to_string(hi) + ", not '" + t.text + "'");
  return *v;
}

}  // namespace

// Parses "where.name" with the suffixes [] (index popped) and !nc.
VarRef ParseVarRef(const std::string& text) {
  VarRef r;
  // The split is at the first dot outside parentheses, so a dot within stack(...) does not end the
  // designator. Later dots stay in the name.
  size_t dot = std::string::npos;
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')') --depth;
    if (text[i] == '.' && depth == 0) {
      dot = i;
      break;
    }
  }
  if (dot == std::string::npos || dot == 0)
    Fail("variable reference '" + text + "' must be written designator.name (self.x, global.score)");
  std::string where = text.substr(0, dot);
  std::string rest = text.substr(dot + 1);
  // Any designator starting with "stack" is handled here, so a misspelling such as stackx is
  // reported as a bad stack form rather than an unknown name. Bare stack leaves the designator 0;
  // stack(3) puts 3 there, taken from the text between the parentheses.
  if (where.rfind("stack", 0) == 0) {
    r.inWord = false;
    if (where.size() > 5) {
      if (where[5] != '(' || where.back() != ')')
        Fail("instance on the stack is written stack or stack(N), not '" + where + "'");
      auto v = ParseInt(where.substr(6, where.size() - 7));
      if (!v || *v < -32768 || *v > 65535) Fail("bad number in '" + where + "'");
      r.designator = uint16_t(*v);
    }
  } else if (auto d = DesignatorByName(where)) {
    r.designator = uint16_t(*d);
  } else if (auto v = ParseInt(where)) {
    // 100005 is stored as designator 5 with the plus100000 flag, because the full number does not
    // fit 16 bits. Numbers from 65536 to 99999 and above 132767 have no encoding and fail.
    // Negative values wrap, so -5 and 65531 give the same bits.
    if (*v >= 100000 && *v <= 100000 + 32767) {
      r.plus100000 = true;
      r.designator = uint16_t(*v - 100000);
    } else if (*v >= -32768 && *v <= 65535) {
      r.designator = uint16_t(*v);
    } else {
      Fail("instance designator " + where + " does not fit the instruction");
    }
  } else {
    Fail("unknown instance designator '" + where +
         "' (self, other, all, noone, global, builtin, local, stack or a number)");
  }
  size_t end = rest.find_first_of("[!");
  r.name = rest.substr(0, end);
  if (r.name.empty()) Fail("variable reference '" + text + "' has no name");
  std::string suffix = end == std::string::npos ? "" : rest.substr(end);
  // Suffixes may come in either order: x[]!nc and x!nc[] set the same two flags. Every pass erases
  // what it matched or throws, so the loop ends.
  while (!suffix.empty()) {
    if (suffix.rfind("[]", 0) == 0) {
      r.popIndex = true;
      suffix.erase(0, 2);
    } else if (suffix.rfind("!nc", 0) == 0) {
      r.noConfigurable = true;
      suffix.erase(0, 3);
    } else {
      Fail("unknown suffix '" + suffix + "' in variable reference (use [] or !nc)");
    }
  }
  return r;
}

// Builds the operand word that follows a variable instruction; the bits below 28 are left zero.
// Bit 31 is inverted, being set when no index is popped: self.x gives 0xA0000000 and self.x[]
// gives 0x20000000.
uint32_t VarOperandFlags(const VarRef& r, CodeForm form) {
  if (r.noConfigurable && form == CodeForm::kOld)
    Fail("!nc (bit 28) is part of the chain distance in the old code form");
  return (r.noConfigurable ? 1u << 28 : 0) | (r.inWord ? 1u << 29 : 0) |
         (r.plus100000 ? 1u << 30 : 0) | (r.popIndex ? 0 : 1u << 31);
}

VarScope ScopeFor(const VarRef& r, const std::string& mnemonic) {
  if (mnemonic == "push_l") return VarScope::kLocal;
  if (mnemonic == "push_g") return VarScope::kGlobal;
  if (mnemonic == "push_b") return VarScope::kBuiltin;
  if (!r.inWord) return VarScope::kInstance;
  // The cast brings an unsigned spelling back to its signed value, so 65529 is treated as -7.
  switch (int16_t(r.designator)) {
    case -7: return VarScope::kLocal;
    case -5: return VarScope::kGlobal;
    case -6: return VarScope::kBuiltin;
    case -9: case -10: case -11: case -12: case -13: return VarScope::kProperty;
    default: return VarScope::kInstance;
  }
}

// Designator values whose variables are locals when the entry declares one.
static bool MaybeLocal(const VarRef& r) {
  // Marks a candidate and no more, since a .locals line or a first use may still follow. Assemble
  // makes the decision after the whole text is read.
  int16_t d = int16_t(r.designator);
  return r.inWord && (d == -8 || d == -12);
}

// Returns the instruction word and its operand words. Label distances, label offsets and function
// references are left as zero, and var has offset 0 and no line yet; the caller must complete them
// from label, offsetOf, func and var.
Encoded EncodeInstruction(const std::vector<Token>& toks, size_t at, const EncodeContext& ctx) {
  Encoded e;
  const std::string& head = toks[at].text;
  std::vector<std::string> parts;
  {
    // Splits the mnemonic at its dots: conv.i.v becomes conv, i and v. For the last part the count
    // is huge, and substr cuts it at the end of the string.
    size_t start = 0;
    while (true) {
      size_t dot = head.find('.', start);
      parts.push_back(head.substr(start, dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
  }
  const OpInfo* op = FindOp(parts[0]);
  if (!op) Fail("unknown instruction '" + parts[0] + "'");
  if (parts.size() > 3) Fail("'" + head + "' has more than two type suffixes");
  // A suffix that is not written leaves type 0, which is .d. Variable and named-call forms
  // therefore need their type spelled out to pass the operand size checks below.
  int t1 = 0, t2 = 0;
  for (size_t i = 1; i < parts.size(); ++i) {
    int t = ParseType(parts[i]);
    if (t < 0) Fail("unknown type suffix '." + parts[i] + "' (d f i l b v s ds ~ u e t10-t14)");
    (i == 1 ? t1 : t2) = t;
  }
  std::vector<Token> args(toks.begin() + long(at) + 1, toks.end());
  auto argCount = [&](size_t lo, size_t hi) {
    if (args.size() < lo || args.size() > hi)
      Fail("'" + head + "' takes " + (lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi)) +
           " operand(s), got " + std::to_string(args.size()));
  };
  // A branch keeps its 23-bit target where other instructions keep their types, so there is no
  // room for a suffix.
  bool branchShape = op->shape == Shape::kBranch || op->shape == Shape::kPushEnv || op->shape == Shape::kPopEnv;
  if (branchShape && parts.size() > 1) Fail("'" + parts[0] + "' takes no type suffix");

  int opcode = ctx.form == CodeForm::kNew ? op->newOpcode : op->oldOpcode;
  if (opcode < 0) Fail("'" + parts[0] + "' does not exist in the old code form");
  uint32_t low = 0;  // bits 0-15

  // key=value and flag words shared by the operator shapes.
  auto modeArgs = [&](bool allowUnsigned) {
    // The mode goes to bits 8 to 11, so mode=3 gives 0x0300. The word unsigned sets bit 15 and is
    // accepted for shr alone.
    for (const Token& a : args) {
      if (a.text.rfind("mode=", 0) == 0) {
        Token v{a.text.substr(5), false};
        low |= uint32_t(NeedInt(v, 0, 15, "mode")) << 8;
      } else if (allowUnsigned && a.text == "unsigned") {
        low |= 0x8000;
      } else {
        Fail("unexpected operand '" + a.text + "' for " + parts[0]);
      }
    }
  };

  switch (op->shape) {
    case Shape::kBinary:
      modeArgs(parts[0] == "shr");
      break;
    case Shape::kUnary:
    case Shape::kConv:
      modeArgs(false);
      break;
    case Shape::kSet: {
      int kind = 0;
      argCount(0, 1);
      if (!args.empty()) {
        if (args[0].text.rfind("cmp=", 0) == 0) {
          kind = int(NeedInt(Token{args[0].text.substr(4), false}, 0, 15, "comparison kind"));
        } else {
          kind = ComparisonByName(args[0].text);
          if (kind < 0) Fail("unknown comparison '" + args[0].text + "' (lt le eq ne ge gt or cmp=N)");
        }
      }
      // The old form has no field for the comparison kind and makes it part of the opcode: kind 3
      // becomes opcode 0x13. A set without an operand has kind 0, which the new form encodes and
      // the old form refuses.
      if (ctx.form == CodeForm::kOld) {
        if (kind < 1 || kind > 6) Fail("the old code form has comparison kinds 1 to 6 only");
        opcode = 0x10 + kind;
      } else {
        low |= uint32_t(kind) << 8;
      }
      break;
    }
    case Shape::kPopv:
    case Shape::kPushv: {
      argCount(1, 1);
      auto d = DesignatorByName(args[0].text);
      low = d ? uint16_t(*d) : uint16_t(NeedInt(args[0], -32768, 65535, "instance designator"));
      break;
    }
    case Shape::kPop:
    case Shape::kPushVar: {
      // With type .e, pop names no variable but packs two signed bytes into the low half. The
      // uint8_t casts stop a negative value from spreading into higher bits: 2 and -1 give 0xFF02.
      if (op->shape == Shape::kPop && t1 == 15) {
        argCount(2, 2);
        int k = int(NeedInt(args[0], -128, 127, "rotation distance"));
        int m = int(NeedInt(args[1], -128, 127, "stack adjustment"));
        low = uint8_t(k) | uint32_t(uint8_t(m)) << 8;
        break;
      }
      argCount(1, 1);
      if (OperandSize(t1) != 4)
        Fail("'" + head + "' needs a first type with a 4-byte operand (.v or .i) for a variable");
      VarRef r = ParseVarRef(args[0].text);
      low = r.designator;
      e.operands.push_back(VarOperandFlags(r, ctx.form));
      // Offset 0 is a placeholder that Assemble replaces.
      e.var = VarUse{0, r.name, ScopeFor(r, parts[0])};
      // Only pop is a candidate here; a push of this shape keeps the scope that ScopeFor gave it,
      // even if a local has the same name.
      e.maybeLocal = op->shape == Shape::kPop && MaybeLocal(r);
      break;
    }
    case Shape::kPush: {
      int size = OperandSize(t1);
      // Type .e carries its value in the low 16 bits and adds no operand word. Types of size 0
      // take no operand at all; the rest add one or two words below.
      if (t1 == 15) {
        argCount(1, 1);
        low = uint16_t(NeedInt(args[0], -32768, 65535, "immediate"));
      } else if (size == 0) {
        argCount(0, 0);
      } else {
        argCount(1, 1);
        const Token& a = args[0];
        switch (t1) {
          case 0: {
            auto v = a.quoted ? std::nullopt : ParseDouble(a.text);
            if (!v) Fail("push.d needs a number, not '" + a.text + "'");
            uint64_t u;
            std::memcpy(&u, &*v, 8);
            // The low word comes first: 1.0 has the bits 0x3FF0000000000000 and gives the words 0
            // and 0x3FF00000.
            e.operands = {uint32_t(u), uint32_t(u >> 32)};
            break;
          }
          case 1: {
            auto v = a.quoted ? std::nullopt : ParseFloat(a.text);
            if (!v) Fail("push.f needs a number, not '" + a.text + "'");
            uint32_t u;
            std::memcpy(&u, &*v, 4);
            e.operands = {u};
            break;
          }
          case 2:
            if (!a.quoted && a.text.size() > 1 && a.text[0] == '@' && IsIdentifier(a.text.substr(1))) {
              e.offsetOf = a.text.substr(1);  // push.i @label: the label's byte offset in the code
              e.operands = {0};
            } else {
              // The range joins the signed and unsigned 32-bit ranges, so -1 and 4294967295 both
              // encode as 0xFFFFFFFF.
              e.operands = {uint32_t(NeedInt(a, INT32_MIN, UINT32_MAX, "push.i value"))};
            }
            break;
          case 3: {
            auto v = a.quoted ? std::nullopt : ParseInt(a.text);
            if (!v) Fail("push.l needs a 64-bit integer, not '" + a.text + "'");
            e.operands = {uint32_t(uint64_t(*v)), uint32_t(uint64_t(*v) >> 32)};
            break;
          }
          case 4:
            if (a.text == "true" && !a.quoted) e.operands = {1};
            else if (a.text == "false" && !a.quoted) e.operands = {0};
            else e.operands = {uint32_t(NeedInt(a, INT32_MIN, UINT32_MAX, "push.b value"))};
            break;
          case 5: {
            VarRef r = ParseVarRef(a.text);
            low = r.designator;
            e.operands = {VarOperandFlags(r, ctx.form)};
            e.var = VarUse{0, r.name, ScopeFor(r, parts[0])};
            e.maybeLocal = MaybeLocal(r);
            break;
          }
          case 6:
            // Quoted text goes through the string pool and yields the index it returns. The #12
            // form writes index 12 directly and works without a pool.
            if (a.quoted) {
              if (!ctx.internString) Fail("string operands need a string pool");
              e.operands = {ctx.internString(a.text)};
            } else if (a.text.size() > 1 && a.text[0] == '#') {
              e.operands = {uint32_t(NeedInt(Token{a.text.substr(1), false}, 0, UINT32_MAX, "string index"))};
            } else {
              Fail("push.s needs a quoted text or #index, not '" + a.text + "'");
            }
            break;
          case 7:
            e.operands = {uint32_t(NeedInt(a, 0, UINT32_MAX, "debugger string index"))};
            break;
        }
      }
      break;
    }
    case Shape::kPushI:
    case Shape::kDup:
      argCount(1, 1);
      low = uint16_t(NeedInt(args[0], -32768, 65535, op->shape == Shape::kDup ? "dup count" : "immediate"));
      break;
    case Shape::kCall:
      argCount(1, 2);
      // Two operands are a function name and an argument count, with a zero word kept for the
      // function reference. A single operand is the count for a call on a function object.
      if (args.size() == 2) {
        if (OperandSize(t1) != 4) Fail("call with a function name needs a first type with a 4-byte operand (.i)");
        if (args[0].quoted || args[0].text.empty()) Fail("call needs a function name");
        e.func = args[0].text;
        e.operands = {0};
        low = uint16_t(NeedInt(args[1], 0, 65535, "argument count"));
      } else {
        opcode &= ~0x40;  // the function-object call has no operand word
        low = uint16_t(NeedInt(args[0], 0, 65535, "argument count"));
      }
      break;
    case Shape::kPlain:
      argCount(0, 0);
      break;
    case Shape::kBreak:
      if (parts.size() == 1) t1 = 15;  // break carries no operand: .e unless written
      argCount(1, 1);
      low = args[0].text == "chkindex" ? 0xFFFF : uint16_t(NeedInt(args[0], -32768, 65535, "break code"));
      break;
    case Shape::kBranch:
    case Shape::kPushEnv:
    case Shape::kPopEnv: {
      size_t i = 0;
      uint32_t extra = 0;
      // The words object (for pushenv) and leave (for popenv) are tested before labels. A label
      // called leave therefore cannot be a popenv target, and pushenv object still needs a target
      // after it.
      if (op->shape == Shape::kPushEnv && !args.empty() && args[0].text == "object") {
        extra = 1u << 23;
        i = 1;
      }
      if (op->shape == Shape::kPopEnv && args.size() == 1 && args[0].text == "leave") {
        // The leave form has no target: fixed bits take the place of the distance, and no label is
        // left for Assemble to fill.
        e.words = {uint32_t(opcode) << 24 | 0xF00000u};
        return e;
      }
      if (args.size() != i + 1) Fail("'" + parts[0] + "' needs one branch target (a label or a word offset)");
      const Token& t = args[i];
      if (auto n = t.quoted ? std::nullopt : ParseInt(t.text)) {
        // The number counts words, not bytes, and is kept as 23-bit two's complement: -1 becomes
        // 0x7FFFFF.
        if (*n < -0x400000 || *n > 0x3FFFFF) Fail("branch offset " + t.text + " does not fit 23 bits");
        low = uint32_t(*n) & 0x7FFFFF;
      } else if (IsIdentifier(t.text)) {
        // The target bits stay zero here, because Assemble later ORs the distance into the word.
        e.label = t.text;
      } else {
        Fail("bad branch target '" + t.text + "'");
      }
      // Branches return here because the packing below would cut low to 16 bits and lose the top
      // of the 23-bit target.
      e.words = {uint32_t(opcode) << 24 | extra | low};
      return e;
    }
  }
  // Opcode in bits 24 to 31, second type in 20 to 23, first type in 16 to 19. For conv.i.v, t1 is
  // 2 and t2 is 5, so the low 24 bits are 0x520000.
  uint32_t word = uint32_t(opcode) << 24 | uint32_t(t2) << 20 | uint32_t(t1) << 16 | (low & 0xFFFF);
  e.words.push_back(word);
  e.words.insert(e.words.end(), e.operands.begin(), e.operands.end());
  // The length worked out from the word must equal what is emitted. Otherwise anything stepping
  // through the code by that length would take an operand for an instruction, or the reverse.
  if (InstructionLength(word) != int(4 * e.words.size()))
    Fail("'" + head + "' does not fit its operand: the word's types ask for " +
         std::to_string(InstructionLength(word) - 4) + " operand bytes");
  return e;
}

AssembledCode Assemble(std::string_view text, const AsmOptions& options) {
  AssembledCode out;
  ByteWriter code;
  std::map<std::string, uint32_t> labels;
  struct Patch { uint32_t at; std::string label; int line; };
  std::vector<Patch> patches;
  std::vector<Patch> offsetPatches;  // operand word at `at` + 4 gets the label's offset
  // Runs parallel to out.vars by index: whatever adds a use there must add a flag here, or the
  // locals pass at the end pairs flags with the wrong uses.
  std::vector<bool> maybeLocal;
  EncodeContext ctx;
  ctx.form = options.form;
  // Without a pool internString stays empty, and EncodeInstruction then refuses quoted strings.
  if (options.strings) ctx.internString = [&](const std::string& s) { return options.strings->Intern(s); };

  int lineNo = options.firstLine - 1;
  size_t pos = 0;
  std::vector<std::pair<uint32_t, size_t>> instructionLines;  // code offset, line start in text
  StackKinds kinds;
  auto where = [&](int line) { return options.fileName + ":" + std::to_string(line) + ": "; };
  // The test is <= so that empty text, or text after the last newline, still counts as a line.
  // Setting pos to size + 1 is what ends the loop.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    const size_t lineStart = pos;
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++lineNo;
    try {
      std::vector<Token> toks = Tokenize(line);
      size_t at = 0;
      // Several labels may stand before one instruction on the same line, and all get the same
      // offset.
      while (at < toks.size() && !toks[at].quoted && toks[at].text.size() > 1 && toks[at].text.back() == ':') {
        std::string name = toks[at].text.substr(0, toks[at].text.size() - 1);
        if (!IsIdentifier(name)) Fail("bad label name '" + name + "'");
        if (labels.count(name)) Fail("label '" + name + "' is defined twice");
        labels[name] = uint32_t(code.Size());
        // Control can reach a label from elsewhere, so what the preceding instructions left on the
        // stack no longer tells what is there.
        kinds.Forget();
        ++at;
      }
      if (at >= toks.size()) continue;
      const std::string& head = toks[at].text;
      std::vector<Token> args(toks.begin() + long(at) + 1, toks.end());
      uint32_t here = uint32_t(code.Size());
      if (head[0] == '.' && !toks[at].quoted) {
        auto one = [&](const char* what, int64_t lo, int64_t hi) {
          if (args.size() != 1) Fail(head + " takes one " + what);
          return NeedInt(args[0], lo, hi, what);
        };
        if (head == ".args") {
          out.args = int(one("argument count", 0, 0x1FFF));
        } else if (head == ".flags") {
          out.flags = int(one("flags value", 0, 7));
        } else if (head == ".localcount") {
          out.localCount = int(one("locals count", 0, 0xFFFF));
        } else if (head == ".locals") {
          for (const Token& a : args) {
            if (a.quoted || a.text.empty()) Fail("local names are written bare");
            for (const std::string& l : out.locals)
              if (l == a.text) Fail("local '" + a.text + "' is declared twice");
            out.locals.push_back(a.text);
          }
        } else if (head == ".line") {
          // The position applies from the offset of whatever is emitted next.
          out.lines.push_back(LinePair{here, int32_t(one("source position", INT32_MIN, INT32_MAX))});
        } else if (head == ".source") {
          if (args.size() != 1 || !args[0].quoted) Fail(".source takes one quoted text");
          out.source = args[0].text;
        } else if (head == ".entry") {
          if (args.empty() || args[0].quoted || args[0].text.empty()) Fail(".entry needs a code entry name");
          SubEntry s;
          s.name = args[0].text;
          s.startOffset = here;
          for (size_t i = 1; i < args.size(); ++i) {
            const std::string& a = args[i].text;
            if (a.rfind("args=", 0) == 0) s.args = int(NeedInt(Token{a.substr(5), false}, 0, 0x1FFF, "argument count"));
            else if (a.rfind("flags=", 0) == 0) s.flags = int(NeedInt(Token{a.substr(6), false}, 0, 7, "flags value"));
            else Fail("unknown .entry option '" + a + "' (args=N, flags=N)");
          }
          if (options.form == CodeForm::kOld) Fail("the old code form has no shared code blocks (.entry)");
          out.entries.push_back(s);
        } else if (head == ".byte") {
          if (args.empty()) Fail(".byte needs at least one value");
          // Bytes are not padded, so code after them may start off a 4-byte boundary; the branch
          // pass checks for that.
          for (const Token& a : args) code.U8(uint8_t(NeedInt(a, -128, 255, "byte")));
        } else if (head == ".raw") {
          size_t i = 0;
          // Plain words run up to the word var or func, which adds one last reference word. With a
          // single word before it, that reference sits at here + 4, the same place as in an
          // encoded instruction.
          for (; i < args.size() && args[i].text != "var" && args[i].text != "func"; ++i)
            code.U32(uint32_t(NeedInt(args[i], INT32_MIN, UINT32_MAX, "raw word")));
          if (i == 0) Fail(".raw needs at least one word");
          if (i < args.size()) {
            if (i + 2 != args.size()) Fail(".raw " + args[i].text + " takes one name");
            if (args[i].text == "var") {
              // The designator is used here to find the scope and is not written out, so the raw
              // word must already contain it.
              VarRef r = ParseVarRef(args[i + 1].text);
              out.vars.push_back(VarUse{here, r.name, ScopeFor(r, ""), lineNo});
              maybeLocal.push_back(MaybeLocal(r));
              code.U32(VarOperandFlags(r, options.form));
            } else {
              out.funcs.push_back(FuncUse{here, args[i + 1].text, lineNo});
              code.U32(0);
            }
          }
        } else {
          Fail("unknown directive '" + head + "'");
        }
        // This runs after every directive, .line included, so stack kinds are followed only
        // through instructions with no label or directive between them.
        kinds.Forget();
        continue;
      }
      Encoded e = EncodeInstruction(toks, at, ctx);
      instructionLines.emplace_back(here, lineStart);
      // The check sees the word before any label distance is filled in, so it must not depend on a
      // branch's target bits.
      if (options.checkStackKinds) kinds.Apply(head.substr(0, head.find('.')), e.words[0], e.func.value_or(""));
      if (e.label) patches.push_back(Patch{here, *e.label, lineNo});
      if (e.offsetOf) offsetPatches.push_back(Patch{here, *e.offsetOf, lineNo});
      if (e.var) {
        e.var->offset = here;
        e.var->line = lineNo;
        out.vars.push_back(*e.var);
        maybeLocal.push_back(e.maybeLocal);
      }
      if (e.func) out.funcs.push_back(FuncUse{here, *e.func, lineNo});
      for (uint32_t w : e.words) code.U32(w);
    } catch (const Error& err) {
      throw Error(where(lineNo) + err.what());
    }
  }

  for (const Patch& p : patches) {
    auto it = labels.find(p.label);
    if (it == labels.end()) throw Error(where(p.line) + "unknown label '" + p.label + "'");
    // The distance is measured from the branch word itself. A branch at 8 to a label at 20 is 12
    // bytes, so 3 words; from 20 back to 8 it is -3, stored as 0x7FFFFD.
    int64_t delta = int64_t(it->second) - int64_t(p.at);
    if (delta % 4) throw Error(where(p.line) + "label '" + p.label + "' is not a whole number of words away");
    int64_t words = delta / 4;
    if (words < -0x400000 || words > 0x3FFFFF) throw Error(where(p.line) + "label '" + p.label + "' is too far");
    code.PatchU32(p.at, code.ReadU32(p.at) | (uint32_t(words) & 0x7FFFFF));
  }

  for (const Patch& p : offsetPatches) {
    auto it = labels.find(p.label);
    if (it == labels.end()) throw Error(where(p.line) + "unknown label '" + p.label + "'");
    // Unlike a branch, push.i @label receives the label's byte offset from the start of the code,
    // in the word after the instruction.
    code.PatchU32(p.at + 4, it->second);
  }

  // Locals: designator local (and push_l) declares on first use; -8 and -12
  // reach a local only when the entry has one of that name.
  for (size_t i = 0; i < out.vars.size(); ++i) {
    // Uses are visited in code order, which sets the order of locals declared by use. Names from
    // .locals are known from the start, while a name declared by use is known to the uses after
    // it.
    VarUse& v = out.vars[i];
    bool known = false;
    for (const std::string& l : out.locals) known = known || l == v.name;
    if (v.scope == VarScope::kLocal && !known) out.locals.push_back(v.name);
    if (maybeLocal[i] && known) v.scope = VarScope::kLocal;
  }
  // A line table is made up from the assembly text itself only if the text supplied neither .line
  // nor .source, so the two kinds of positions are not mixed.
  if (options.sourceLines && out.lines.empty() && !out.source) {
    std::string name = options.fileName;
    for (char& c : name)
      if (c == ' ' || c == '\t') c = '_';  // the directive's name ends at a blank
    std::string head = "\n#line " + name + " " + std::to_string(options.firstLine) + "\n";
    for (const auto& [offset, start] : instructionLines)
      out.lines.push_back(LinePair{offset, int32_t(head.size() + start)});
    out.source = head + std::string(text);
  }
  // Moving the buffer out must stay after all patching, which reads and writes it in place.
  out.bytes = std::move(code.Data());
  out.fileName = options.fileName;
  return out;
}

}  // namespace gamepack
