// The bytecode instruction set as the assembler and the disassembler see it:
// type nibbles, mnemonics and the opcode byte of each in both code forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gamepack {

// Bytecode version 15 and up uses the new form; below 15 the old form, whose
// opcode numbering differs and whose variable chains use 29 bits.
enum class CodeForm { kNew, kOld };
inline CodeForm FormForBytecodeVersion(int version) {
  return version >= 15 ? CodeForm::kNew : CodeForm::kOld;
}

// How an instruction's fields are written in assembly.
enum class Shape {
  kBinary,   // mul .. xor, shl, shr: two types, operator mode
  kUnary,    // neg, not: one type, operator mode
  kConv,     // conv: two types, operator mode
  kSet,      // set: two types, comparison kind
  kPopv,     // popv: two types, instance designator
  kPushv,    // pushv: one type, instance designator
  kPop,      // pop: variable reference, or the .e stack rotation
  kPush,     // push: constant or variable by type
  kPushI,    // push_i: 16-bit immediate
  kPushVar,  // push_l, push_g, push_b: variable reference
  kDup,      // dup: 16-bit count and form
  kCall,     // call: function by name and argument count, or argument count only
  kPlain,    // ret, exit, popz: types only
  kBranch,   // b, bt, bf: target
  kPushEnv,  // pushenv: [object] target
  kPopEnv,   // popenv: target or leave
  kBreak,    // break: 16-bit code
};

struct OpInfo {
  const char* mnemonic;
  uint8_t newOpcode;  // opcode byte in the new form
  int oldOpcode;      // opcode byte in the old form, -1 when the old form has none
  Shape shape;
};

// The mnemonic table; call appears once (its opcode with operand, 0xd9).
const OpInfo* FindOp(std::string_view mnemonic);
// The entry whose opcode byte in the given form is `opcode`, or null. For the
// old form, `set` is found for every comparison opcode 0x11..0x16.
const OpInfo* FindOpByByte(uint8_t opcode, CodeForm form);

// Type nibble names: d f i l b v s ds ~ u e, and t10..t14 for the codes that
// have no meaning. ParseType returns -1 for an unknown name.
std::string TypeName(int nibble);
int ParseType(std::string_view name);
// Operand bytes that follow a word with bit 30 set, by its first type nibble.
int OperandSize(int nibble);
// Instruction length by the word alone: 4, plus the operand when bit 30 is set.
inline int InstructionLength(uint32_t word) {
  return 4 + ((word & 0x40000000u) ? OperandSize(int(word >> 16) & 0xF) : 0);
}

// Instance designator names: self -1, other -2, all -3, noone -4, global -5,
// builtin -6, local -7. Other values are written as numbers.
std::optional<int> DesignatorByName(std::string_view name);
const char* DesignatorName(int value);  // null when it has none

// Comparison kinds 1..6 of set: lt le eq ne ge gt.
const char* ComparisonName(int kind);   // null outside 1..6
int ComparisonByName(std::string_view name);  // -1 when unknown

// Old-form opcode byte to new-form opcode byte, as the loader translates it
// (for set, the kind in bits 8-15 comes from the old opcode minus 16).
uint8_t TranslateOldOpcode(uint8_t oldOpcode);

}  // namespace gamepack
