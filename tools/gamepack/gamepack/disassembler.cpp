/*
 * Turns one block of bytecode into assembly text that can be assembled back to the same
 * instruction words. A first pass finds where instructions start and which branch targets need a
 * label. A second pass decodes each instruction, assembles the result again and compares the
 * words; where they differ, or decoding gives up, a .raw line is printed instead. Variable and
 * function names come from the caller's lookups, asked by the byte offset of the instruction word.
 * Directives tied to an offset are gathered beforehand and printed when the walk reaches it.
 */
#include <map>
#include <set>

#include "gamepack/asm_encode.h"
#include "gamepack/assembler.h"
#include "gamepack/bytes.h"
#include "gamepack/text.h"

namespace gamepack {
namespace {

std::string Signed16(uint32_t low) { return std::to_string(int16_t(uint16_t(low))); }

std::string DesignatorText(uint32_t low) {
  const char* n = DesignatorName(int16_t(uint16_t(low)));
  return n ? n : Signed16(low);
}

// The variable reference as written: designator from the word, flags from
// the operand's top bits.
std::string VarRefText(uint32_t word, uint32_t operand, const std::string& name, CodeForm form) {
  // Bit 29 clear means a stack reference, whatever bit 30 says. With both set, the low half is a
  // signed number printed above 100000, so 5 becomes "100005.name". Bit 31 clear adds "[]".
  uint32_t low = word & 0xFFFF;
  std::string where;
  if (!(operand & (1u << 29))) {
    where = low ? "stack(" + Signed16(low) + ")" : "stack";
  } else if (operand & (1u << 30)) {
    where = std::to_string(100000 + int(int16_t(uint16_t(low))));
  } else {
    where = DesignatorText(low);
  }
  std::string text = where + "." + name;
  if (!(operand & (1u << 31))) text += "[]";
  // In the old form bit 28 belongs to the distance to the next reference, so it must not be read
  // as a flag there.
  if (form == CodeForm::kNew && (operand & (1u << 28))) text += "!nc";
  return text;
}

// The two texts differ only for a branch to a labelled offset. The has flags tell the check which
// operand bits cannot be compared.
struct Line {
  std::string text;      // as printed (labels for branch targets)
  std::string check;     // as assembled for the check (numeric offsets)
  bool hasVar = false;
  bool hasFunc = false;
};

}  // namespace

std::string Disassemble(const DisasmInput& in, const DisasmSymbols& sym) {
  const uint8_t* code = in.code;
  const size_t n = in.length;
  // Selects the flag bits of a variable operand: four in the new form, three in the old. The bits
  // below hold a link to the next use, which assembling one line cannot reproduce.
  const uint32_t varMask = in.form == CodeForm::kNew ? 0xF0000000u : 0xE0000000u;

  // Instruction boundaries, then branch targets that land on one.
  std::vector<uint32_t> starts;
  for (size_t off = 0; off + 4 <= n;) {
    starts.push_back(uint32_t(off));
    size_t len = size_t(InstructionLength(LoadU32(code + off)));
    // A cut-off instruction still counts as a start, but the words after it do not, so a branch to
    // one of them keeps its number.
    if (off + len > n) break;
    off += len;
  }
  std::set<uint32_t> boundaries(starts.begin(), starts.end());
  // The end of the block counts as a boundary, so a branch just past the last instruction gets a
  // label too.
  boundaries.insert(uint32_t(n));
  std::set<uint32_t> targets;
  auto branchTarget = [&](uint32_t off, uint32_t word) -> int64_t {
    // Sign-extends the low 23 bits, which count words from the branch itself. A field of 0x7FFFFE
    // is -2, so at offset 20 the target is 12.
    int32_t field = int32_t(word << 9) >> 9;
    return int64_t(off) + 4 * int64_t(field);
  };
  for (uint32_t off : starts) {
    uint32_t w = LoadU32(code + off);
    const OpInfo* op = FindOpByByte(uint8_t(w >> 24), in.form);
    if (!op) continue;
    // This popenv pattern is printed as "leave" and has no target, so its low bits must not create
    // a label.
    bool leave = op->shape == Shape::kPopEnv && (w & 0xFF0000) == 0xF00000;
    if ((op->shape == Shape::kBranch || op->shape == Shape::kPushEnv || op->shape == Shape::kPopEnv) && !leave) {
      int64_t t = branchTarget(off, w);
      if (t >= 0 && boundaries.count(uint32_t(t))) targets.insert(uint32_t(t));
    }
  }

  std::function<int64_t(const std::string&)> stringIndex = [&](const std::string& s) -> int64_t {
    // Returns the first index that holds the text, or -1. The string case in decode depends on
    // this when the table has duplicates.
    if (!sym.strings) return -1;
    for (size_t i = 0; i < sym.strings->size(); ++i)
      if ((*sym.strings)[i] == s) return int64_t(i);
    return -1;
  };

  std::string out;
  if (in.args) out += ".args " + std::to_string(in.args) + "\n";
  if (in.flags) out += ".flags " + std::to_string(in.flags) + "\n";
  if (!in.locals.empty()) {
    out += ".locals";
    for (const std::string& l : in.locals) out += " " + l;
    out += "\n";
  }
  if (in.localCount) out += ".localcount " + std::to_string(*in.localCount) + "\n";
  if (in.source) out += ".source " + QuoteText(*in.source) + "\n";

  auto rawLine = [&](uint32_t off, size_t len) {
    std::string s = "    .raw";
    for (size_t i = 0; i < len; i += 4) s += " " + Hex32(LoadU32(code + off + i));
    return s;
  };

  // Returns nothing for an unknown opcode or a reference without a name. It reads operand words
  // unchecked, so the caller must first make sure that the whole instruction fits in the block.
  auto decode = [&](uint32_t off, uint32_t w, size_t len) -> std::optional<Line> {
    const OpInfo* op = FindOpByByte(uint8_t(w >> 24), in.form);
    if (!op) return std::nullopt;
    int t1 = int(w >> 16) & 0xF, t2 = int(w >> 20) & 0xF;
    uint32_t low = w & 0xFFFF;
    uint32_t operand = len >= 8 ? LoadU32(code + off + 4) : 0;
    Line line;
    std::string m = op->mnemonic;
    bool twoTypes = op->shape == Shape::kBinary || op->shape == Shape::kConv || op->shape == Shape::kSet ||
                    op->shape == Shape::kPopv || op->shape == Shape::kPop;
    bool branch = op->shape == Shape::kBranch || op->shape == Shape::kPushEnv || op->shape == Shape::kPopEnv;
    // Branches use bits 16 to 22 for their distance, so they have no type nibbles to print.
    if (!branch) {
      m += '.';
      m += TypeName(t1);
      // Other shapes show the second type only when it is nonzero, so that those bits are not lost
      // from the text.
      if (twoTypes || t2) {
        m += '.';
        m += TypeName(t2);
      }
    }
    std::string args;
    auto varArg = [&]() -> bool {
      auto name = sym.varName ? sym.varName(off) : std::nullopt;
      if (!name) return false;
      args = ' ';
      args += VarRefText(w, operand, *name, in.form);
      line.hasVar = true;
      return true;
    };
    switch (op->shape) {
      case Shape::kBinary:
      case Shape::kUnary:
      case Shape::kConv:
        if ((low >> 8) & 0xF) args += " mode=" + std::to_string((low >> 8) & 0xF);
        if (op->newOpcode == 0x14 && (low & 0x8000)) args += " unsigned";
        break;
      case Shape::kSet: {
        // The old form has one opcode per comparison, so 0x13 gives 3; the new form keeps the kind
        // in bits 8 to 11, so a low half of 0x0300 also gives 3.
        int kind = in.form == CodeForm::kOld ? int(w >> 24) - 0x10 : int(low >> 8) & 0xF;
        if (const char* c = ComparisonName(kind)) args = std::string(" ") + c;
        else if (kind) args = " cmp=" + std::to_string(kind);
        break;
      }
      case Shape::kPopv:
      case Shape::kPushv:
        args = " " + DesignatorText(low);
        break;
      case Shape::kPop:
      case Shape::kPushVar:
        // With type 15 there is no variable: the low half is two signed bytes, so 0xFF05 prints as
        // "5 -1".
        if (op->shape == Shape::kPop && t1 == 15) {
          args = " " + std::to_string(int8_t(low & 0xFF)) + " " + std::to_string(int8_t(low >> 8));
        } else if (!varArg()) {
          return std::nullopt;
        }
        break;
      case Shape::kPush:
        switch (t1) {
          case 0: {
            uint64_t u = uint64_t(operand) | uint64_t(LoadU32(code + off + 8)) << 32;
            double d;
            std::memcpy(&d, &u, 8);
            args = " " + FormatDouble(d);
            break;
          }
          case 1: {
            float f;
            std::memcpy(&f, &operand, 4);
            args = " " + FormatFloat(f);
            break;
          }
          case 2: args = " " + std::to_string(int32_t(operand)); break;
          case 3: {
            uint64_t u = uint64_t(operand) | uint64_t(LoadU32(code + off + 8)) << 32;
            args = " " + std::to_string(int64_t(u));
            break;
          }
          case 4:
            args = operand == 1 ? " true" : operand == 0 ? " false" : " " + std::to_string(int32_t(operand));
            break;
          case 5:
            if (!varArg()) return std::nullopt;
            break;
          case 6:
            // Text is printed only if looking it up gives this same index. With the table a, b, a,
            // operand 0 prints as "a" but operand 2 as #2, since the text would assemble to 0.
            if (sym.strings && operand < sym.strings->size() && stringIndex((*sym.strings)[operand]) == int64_t(operand))
              args = " " + QuoteText((*sym.strings)[operand]);
            else
              args = " #" + std::to_string(operand);
            break;
          case 7: args = " " + std::to_string(operand); break;
          case 15: args = " " + Signed16(low); break;
          default: break;
        }
        break;
      case Shape::kPushI:
        args = " " + Signed16(low);
        break;
      case Shape::kDup:
        args = " " + std::to_string(low);
        break;
      case Shape::kCall:
        if (w & 0x40000000u) {
          auto name = sym.funcName ? sym.funcName(off) : std::nullopt;
          if (!name) return std::nullopt;
          args = " " + *name + " " + std::to_string(low);
          line.hasFunc = true;
        } else {
          args = " " + std::to_string(low);
        }
        break;
      case Shape::kPlain:
        break;
      case Shape::kBreak:
        args = low == 0xFFFF ? " chkindex" : " " + std::to_string(low);
        break;
      case Shape::kBranch:
      case Shape::kPushEnv:
      case Shape::kPopEnv: {
        if (op->shape == Shape::kPopEnv && (w & 0xFF0000) == 0xF00000) {
          line.text = line.check = m + " leave";
          return line;
        }
        std::string prefix = op->shape == Shape::kPushEnv && (w & 0x800000) ? " object" : "";
        int32_t field = int32_t(w << 9) >> 9;
        // The check text keeps the numeric distance because the instruction is assembled alone,
        // where no label is defined.
        line.check = m + prefix + " " + std::to_string(field);
        int64_t t = branchTarget(off, w);
        line.text = t >= 0 && targets.count(uint32_t(t)) ? m + prefix + " L" + std::to_string(t) : line.check;
        return line;
      }
    }
    line.text = line.check = m + args;
    return line;
  };

  // The line is kept only when it assembles back to the same word and
  // operands (reference operands compare by their flag bits only).
  auto verified = [&](uint32_t off, const Line& line, size_t len) {
    try {
      EncodeContext ctx;
      ctx.form = in.form;
      // Looks strings up without adding them, so checking a line leaves the table unchanged.
      ctx.internString = [&](const std::string& s) { return uint32_t(stringIndex(s)); };
      Encoded e = EncodeInstruction(Tokenize(line.check), 0, ctx);
      if (e.words.size() * 4 != len) return false;
      for (size_t i = 0; i < e.words.size(); ++i) {
        uint32_t orig = LoadU32(code + off + 4 * i);
        uint32_t mask = 0xFFFFFFFFu;
        // Word 1 is the operand. A function operand is ignored entirely because all 32 of its bits
        // hold the link.
        if (i == 1 && line.hasVar) mask = varMask;
        if (i == 1 && line.hasFunc) mask = 0;
        if ((orig & mask) != (e.words[i] & mask)) return false;
      }
      return true;
    } catch (const Error&) {
      // Text the assembler rejects is treated like a mismatch, so one odd instruction becomes a
      // .raw line and does not stop the listing.
      return false;
    }
  };

  std::map<uint32_t, std::vector<std::string>> before;  // directives at offsets
  for (const SubEntry& s : in.entries) {
    std::string d = ".entry " + s.name;
    if (s.args) d += " args=" + std::to_string(s.args);
    if (s.flags) d += " flags=" + std::to_string(s.flags);
    before[s.startOffset].push_back(d);
  }
  for (const LinePair& l : in.lines) before[l.offset].push_back(".line " + std::to_string(l.position));

  auto emitAt = [&](uint32_t off) {
    // The label comes before the directives of the same offset. Printed directives are erased, so
    // whatever remains after the walk sits at no printed offset.
    if (targets.count(off)) out += 'L' + std::to_string(off) + ":\n";
    auto it = before.find(off);
    if (it != before.end()) {
      for (const std::string& d : it->second) out += d + "\n";
      before.erase(it);
    }
  };

  size_t off = 0;
  while (off < n) {
    emitAt(uint32_t(off));
    // One to three trailing bytes cannot form a word, so they are written singly and end the walk.
    if (n - off < 4) {
      out += "    .byte";
      for (; off < n; ++off) out += " " + std::to_string(code[off]);
      out += "\n";
      break;
    }
    uint32_t w = LoadU32(code + off);
    size_t len = size_t(InstructionLength(w));
    if (off + len > n) {
      // A word whose operand runs past the end: each word on its own.
      out += rawLine(uint32_t(off), 4) + "\n";
      off += 4;
      continue;
    }
    std::optional<Line> line = decode(uint32_t(off), w, len);
    if (line && verified(uint32_t(off), *line, len)) {
      out += "    " + line->text + "\n";
    } else {
      // Keep the reference symbolic when there is one, so the chain survives.
      std::string s = "    .raw " + Hex32(w);
      // Only an instruction of exactly two words has a single operand that can be replaced by a
      // name; others print all their words.
      auto vname = sym.varName && len == 8 ? sym.varName(uint32_t(off)) : std::nullopt;
      auto fname = sym.funcName && len == 8 ? sym.funcName(uint32_t(off)) : std::nullopt;
      uint32_t operand = len >= 8 ? LoadU32(code + off + 4) : 0;
      if (vname) {
        s += " var " + VarRefText(w, operand, *vname, in.form);
      } else if (fname) {
        s += " func " + *fname;
      } else {
        for (size_t i = 4; i < len; i += 4) s += " " + Hex32(LoadU32(code + off + i));
      }
      out += s + "\n";
    }
    off += len;
  }
  // Offset n is never visited by the loop, so a label or directive at the end is printed here.
  emitAt(uint32_t(n));
  for (auto& [o, ds] : before)
    for (const std::string& d : ds) out += "; " + d + " at offset " + std::to_string(o) + " (not an instruction boundary)\n";
  return out;
}

}  // namespace gamepack
