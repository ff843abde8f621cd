// Internal to the assembler and the disassembler: one instruction's encoding.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gamepack/assembler.h"
#include "gamepack/text.h"

namespace gamepack {

struct VarRef {
  uint16_t designator = 0;     // low 16 bits of the word
  bool inWord = true;          // bit 29
  bool plus100000 = false;     // bit 30
  bool popIndex = false;       // bit 31 clear
  bool noConfigurable = false; // bit 28
  std::string name;
};

struct EncodeContext {
  CodeForm form = CodeForm::kNew;
  std::function<uint32_t(const std::string&)> internString;
};

struct Encoded {
  std::vector<uint32_t> words;     // the word, then its operand words
  std::vector<uint32_t> operands;  // scratch while encoding
  std::optional<VarUse> var;       // operand words[1] is a variable reference
  bool maybeLocal = false;
  std::optional<std::string> func; // operand words[1] is a function reference
  std::optional<std::string> label;  // bits 0-22 of words[0] still to fill
  std::optional<std::string> offsetOf;  // words[1] still to fill: the label's byte offset
};

VarRef ParseVarRef(const std::string& text);
uint32_t VarOperandFlags(const VarRef& r, CodeForm form);
// Encodes the instruction whose mnemonic is toks[at]; throws Error.
Encoded EncodeInstruction(const std::vector<Token>& toks, size_t at, const EncodeContext& ctx);

}  // namespace gamepack
