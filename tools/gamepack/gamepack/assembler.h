// The assembler: readable text to bytecode words, with the variable and
// function references left symbolic for the game builder to chain.
//
// Syntax, one instruction per line (see tools/gamepack/README.md):
//   label:                    a branch target; may precede an instruction
//   add.i.d  mode=1           mnemonic, then type suffixes t1 (bits 16-19) and t2
//   push.v   self.x[]         variable reference: designator . name, [] pops an index
//   call.i   show_message 1   function by name with the argument count
//   .raw 0xC0A5FFFF var self.x   raw words for malformed or unknown instructions
// Comments start with ';' anywhere, or '#' as the first character of a line.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gamepack/bytes.h"
#include "gamepack/instruction.h"

namespace gamepack {

class StringPool;

// Which table a variable name belongs to, as the instruction that uses it
// decides: push_l or designator local gives kLocal, push_g or global gives
// kGlobal, push_b or builtin gives kBuiltin, anything else kInstance.
// kProperty: a script object's property (designators -9 to -13), recorded
// like an instance variable but named freely.
enum class VarScope { kLocal, kGlobal, kBuiltin, kInstance, kProperty };

struct VarUse {
  uint32_t offset = 0;  // byte offset of the instruction word in the code
  std::string name;
  VarScope scope = VarScope::kInstance;
  int line = 0;  // source line, for messages
};

struct FuncUse {
  uint32_t offset = 0;  // byte offset of the call word
  std::string name;
  int line = 0;  // source line, for messages
};

// A further code record sharing this block (a function inside a script).
struct SubEntry {
  std::string name;
  uint32_t startOffset = 0;
  int args = 0;
  int flags = 0;
};

struct LinePair {
  uint32_t offset = 0;    // bytecode offset
  int32_t position = 0;   // position in the source text
};

struct AssembledCode {
  // The code with every reference operand holding only its flag bits; the
  // chain distances are filled in when the game file is laid out.
  Bytes bytes;
  std::vector<VarUse> vars;
  std::vector<FuncUse> funcs;
  std::vector<std::string> locals;  // slot order: declared, then first use
  int args = 0;
  int flags = 0;
  std::optional<int> localCount;    // overrides locals.size() in the record
  std::vector<SubEntry> entries;
  std::vector<LinePair> lines;
  std::optional<std::string> source;
  std::string fileName;  // the source file, for messages
};

struct AsmOptions {
  CodeForm form = CodeForm::kNew;
  // Texts of `.s` operands are interned here; required when code uses them.
  StringPool* strings = nullptr;
  std::string fileName = "<code>";
  int firstLine = 1;      // line number of the text's first line, for messages
  // Code without .line and .source directives gets a line table of its own:
  // the text itself becomes the source, headed by "#line FILE FIRSTLINE", and
  // every instruction maps to its line, so run-time errors name the file's
  // line.
  bool sourceLines = false;
  // The stack-kind checks refuse what a game's author most likely got
  // wrong; tests that craft unusual but loadable code turn them off.
  bool checkStackKinds = true;
};

// Assembles text; throws Error "file:line: message" on the first fault.
AssembledCode Assemble(std::string_view text, const AsmOptions& options);

// What the disassembler knows about reference operands, by the byte offset
// of the instruction word. Missing names are printed as "?offset".
struct DisasmSymbols {
  std::function<std::optional<std::string>(uint32_t)> varName;
  std::function<std::optional<std::string>(uint32_t)> funcName;
  const std::vector<std::string>* strings = nullptr;  // STRG texts by index
};

struct DisasmInput {
  const uint8_t* code = nullptr;
  size_t length = 0;
  CodeForm form = CodeForm::kNew;
  // Directives printed first, so that the text assembles back to the same
  // record: .args, .flags, .locals, .localcount, .source; .entry and .line
  // are placed at their offsets.
  std::vector<std::string> locals;
  int args = 0;
  int flags = 0;
  std::optional<int> localCount;
  std::vector<SubEntry> entries;
  std::vector<LinePair> lines;
  std::optional<std::string> source;
};

// Prints code in the assembler's syntax. Every instruction that would not
// assemble back to the same word is printed as .raw, so that assembling the
// result gives the same bytes.
std::string Disassemble(const DisasmInput& input, const DisasmSymbols& symbols);

// Quotes a text with the escapes the assembler and the source format read.
std::string QuoteText(std::string_view text);

}  // namespace gamepack
