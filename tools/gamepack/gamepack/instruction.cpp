/*
 * Answers questions about the instruction set by linear search over small constant tables. Names
 * and numbers map both ways for opcodes, type nibbles, instance designators and comparison kinds,
 * and an unknown name gives null, -1 or an empty optional. Old-form opcode bytes have two routes
 * that must agree: FindOpByByte finds their table entry directly, while TranslateOldOpcode
 * computes the matching new-form byte.
 */
#include "gamepack/instruction.h"

#include <cstring>

namespace gamepack {
namespace {

const OpInfo kOps[] = {
    {"popv", 0x05, 0x01, Shape::kPopv},     {"conv", 0x07, 0x03, Shape::kConv},
    {"mul", 0x08, 0x04, Shape::kBinary},    {"div", 0x09, 0x05, Shape::kBinary},
    {"rem", 0x0a, 0x06, Shape::kBinary},    {"mod", 0x0b, 0x07, Shape::kBinary},
    {"add", 0x0c, 0x08, Shape::kBinary},    {"sub", 0x0d, 0x09, Shape::kBinary},
    {"and", 0x0e, 0x0a, Shape::kBinary},    {"or", 0x0f, 0x0b, Shape::kBinary},
    {"xor", 0x10, 0x0c, Shape::kBinary},    {"neg", 0x11, 0x0d, Shape::kUnary},
    {"not", 0x12, 0x0e, Shape::kUnary},     {"shl", 0x13, 0x0f, Shape::kBinary},
    {"shr", 0x14, 0x10, Shape::kBinary},    {"set", 0x15, 0x10, Shape::kSet},  // old: 0x10 + kind
    {"pop", 0x45, 0x41, Shape::kPop},       {"pushv", 0x80, 0x80, Shape::kPushv},
    {"push_i", 0x84, -1, Shape::kPushI},    {"dup", 0x86, 0x82, Shape::kDup},
    {"call", 0xd9, 0xda, Shape::kCall},     {"ret", 0x9c, 0x9d, Shape::kPlain},
    {"exit", 0x9d, 0x9e, Shape::kPlain},    {"popz", 0x9e, 0x9f, Shape::kPlain},
    {"b", 0xb6, 0xb7, Shape::kBranch},      {"bt", 0xb7, 0xb8, Shape::kBranch},
    {"bf", 0xb8, 0xb9, Shape::kBranch},     {"pushenv", 0xba, 0xbb, Shape::kPushEnv},
    {"popenv", 0xbb, 0xbc, Shape::kPopEnv}, {"push", 0xc0, 0xc0, Shape::kPush},
    {"push_l", 0xc1, -1, Shape::kPushVar},  {"push_g", 0xc2, -1, Shape::kPushVar},
    {"push_b", 0xc3, -1, Shape::kPushVar},  {"break", 0xff, 0xff, Shape::kBreak},
};

// Indexed by the old opcode's low five bits: the new low five bits.
const uint8_t kOldToNew[32] = {0x00, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
                               0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x15, 0x15, 0x15, 0x15,
                               0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1F};

const char* const kTypeNames[16] = {"d", "f", "i", "l", "b", "v", "s", "ds",
                                    "~", "u", "t10", "t11", "t12", "t13", "t14", "e"};
const char* const kDesignators[7] = {"self", "other", "all", "noone", "global", "builtin", "local"};
const char* const kComparisons[6] = {"lt", "le", "eq", "ne", "ge", "gt"};

}  // namespace

// The pointer refers to the static table, so callers may keep it and must not free it.
const OpInfo* FindOp(std::string_view mnemonic) {
  for (const OpInfo& op : kOps)
    if (mnemonic == op.mnemonic) return &op;
  return nullptr;
}

const OpInfo* FindOpByByte(uint8_t opcode, CodeForm form) {
  // The old form folds the comparison kind into the opcode as 0x10 + kind, so 0x13 is set with
  // kind 3, eq.
  if (form == CodeForm::kOld && opcode >= 0x11 && opcode <= 0x16) return FindOp("set");
  // The table holds one byte per form for call, so its second opcode, 0x99 here and 0x9a in the
  // old form, is matched by hand.
  if (form == CodeForm::kNew && opcode == 0x99) return FindOp("call");
  if (form == CodeForm::kOld && opcode == 0x9a) return FindOp("call");
  for (const OpInfo& op : kOps) {
    int byte = form == CodeForm::kNew ? op.newOpcode : op.oldOpcode;
    // In the old form the 0x10 of set is only the base for its kinds; the byte 0x10 itself belongs
    // to shr.
    if (op.shape == Shape::kSet && form == CodeForm::kOld) continue;
    // An old opcode of -1 never matches, since `opcode` is unsigned and converts to 0..255.
    if (byte == opcode) return &op;
  }
  return nullptr;
}

std::string TypeName(int nibble) { return kTypeNames[nibble & 0xF]; }

int ParseType(std::string_view name) {
  for (int i = 0; i < 16; ++i)
    if (name == kTypeNames[i]) return i;
  return -1;
}

// d and l take 8 bytes; f, i, b, v, s and ds take 4. The remaining nibbles, e (15) among them, add
// no operand bytes.
int OperandSize(int nibble) {
  switch (nibble) {
    case 0: case 3: return 8;
    case 1: case 2: case 4: case 5: case 6: case 7: return 4;
    default: return 0;
  }
}

std::optional<int> DesignatorByName(std::string_view name) {
  for (int i = 0; i < 7; ++i)
    if (name == kDesignators[i]) return -1 - i;
  // An empty optional is needed here because -1 is a valid result, self.
  return std::nullopt;
}

const char* DesignatorName(int value) {
  return value <= -1 && value >= -7 ? kDesignators[-1 - value] : nullptr;
}

const char* ComparisonName(int kind) { return kind >= 1 && kind <= 6 ? kComparisons[kind - 1] : nullptr; }

int ComparisonByName(std::string_view name) {
  for (int i = 0; i < 6; ++i)
    if (name == kComparisons[i]) return i + 1;
  return -1;
}

uint8_t TranslateOldOpcode(uint8_t oldOpcode) {
  // The top three bits pass through and the table replaces the low five: 0xda keeps 0xc0 and maps
  // 0x1a to 0x19, giving 0xd9, call. Old 0x11 to 0x16 all become 0x15, which loses the comparison
  // kind.
  return uint8_t((oldOpcode & 0xE0) | kOldToNew[oldOpcode & 0x1F]);
}

}  // namespace gamepack
