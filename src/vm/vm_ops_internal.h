// Shared pieces of the value instruction handlers: entry types and widths,
// unaligned loads and stores of stack entries, the script-mode plumbing and
// the number texts of conv. Private to the vm_ops*.cpp files.
#pragma once
#include <cstdint>
#include <cstring>

#include "vm/rvalue.h"

struct VMFrame;

namespace vmops {

enum EntryType : uint32_t {
  T_D = 0,  // 8-byte double
  T_F = 1,  // 4-byte float
  T_I = 2,  // 4-byte integer
  T_L = 3,  // 8-byte integer
  T_B = 4,  // 4-byte integer 0 or 1
  T_V = 5,  // 16-byte value
  T_S = 6,  // string record pointer
  T_NONE = 0xFF,
};

// Stack entry bytes of a type as the value instructions see it. String
// entries hold a full pointer on this 64-bit build; every other type,
// .ds included, takes no room here.
inline uint32_t EntryBytes(uint32_t type) {
  switch (type) {
    case T_D:
    case T_L:
      return 8;
    case T_F:
    case T_I:
    case T_B:
      return 4;
    case T_V:
      return 16;
    case T_S:
      return sizeof(RefString*);
    default:
      return 0;
  }
}

inline uint32_t RightType(uint32_t word) { return (word >> 16) & 0xF; }
inline uint32_t LeftType(uint32_t word) { return (word >> 20) & 0xF; }
inline uint32_t Mode(uint32_t word) { return (word >> 8) & 0xF; }

// Entries of mixed widths leave values only 4-byte aligned: every access
// goes through memcpy.
template <typename T>
inline T Load(const uint8_t* p) {
  T v;
  std::memcpy(static_cast<void*>(&v), p, sizeof v);
  return v;
}
template <typename T>
inline void Store(uint8_t* p, const T& v) {
  std::memcpy(p, static_cast<const void*>(&v), sizeof v);
}

// Writes a value (held in an aligned temporary) into a stack entry; an
// array that the temporary owned is owned by the entry afterwards.
inline void StoreValue(uint8_t* p, const RValue& v) {
  std::memcpy(p, static_cast<const void*>(&v), sizeof v);
  if (RValue_Kind(&v) == VALUE_ARRAY && v.pRefArray && v.pRefArray->m_owner == &v) {
    v.pRefArray->m_owner = reinterpret_cast<RValue*>(p);
  }
}
// Reads a value out of a stack entry into an aligned temporary; an array the
// entry owned is owned by the temporary.
inline void LoadValue(const uint8_t* p, RValue* into) {
  std::memcpy(static_cast<void*>(into), p, sizeof *into);
  if (RValue_Kind(into) == VALUE_ARRAY && into->pRefArray &&
      into->pRefArray->m_owner == reinterpret_cast<const RValue*>(p)) {
    into->pRefArray->m_owner = into;
  }
}

// Stops the frame's code after an error that returned (watch evaluation,
// game change pending): the loop ends at the next instruction.
void EndCode(VMFrame* frame);

// True when the script object runtime is installed; otherwise raises the
// run-time error naming the instruction and ends the code.
bool ScriptReady(uint32_t word, VMFrame* frame);

// Script-mode behaviour of each handler (bits 8-11 already tested).
uint8_t* ScriptBinary(uint32_t word, uint8_t* sp, VMFrame* frame, int op);
uint8_t* ScriptUnary(uint32_t word, uint8_t* sp, VMFrame* frame, int op);
uint8_t* ScriptSet(uint32_t word, uint8_t* sp, VMFrame* frame);
uint8_t* ScriptConv(uint32_t word, uint8_t* sp, VMFrame* frame);

// Operator ids of the script paths.
enum ScriptOp : int {
  OP_ADD,
  OP_ADD_NUMERIC,
  OP_SUB,
  OP_MUL,
  OP_DIV,
  OP_MOD,
  OP_AND,
  OP_OR,
  OP_XOR,
  OP_SHL,
  OP_SHR,
  OP_NEG,
  OP_NEG_NUMBER,
  OP_NOT_LOGICAL,
  OP_NOT_BITWISE,
};

// Number texts of conv, independent of the process locale. buffer holds at
// least 64 bytes; the return value is the text's length.
int Text_FormatG(double d, char* buffer);     // "%g": six significant digits
int Text_FormatInt(int64_t v, char* buffer);  // "%d" / "%lld"
// The longest prefix of text that reads as a decimal floating-point number
// (white space, sign, digits, point, exponent, or the infinity and NaN
// words); 0.0 when there is none. Hexadecimal is not read: "0x10" is 0.
double Text_ParseRealPrefix(const char* text);
// The longest prefix of white space, sign and decimal digits, held to the
// 32-bit range; 0 when there is none.
int32_t Text_ParseIntPrefix(const char* text);

}  // namespace vmops
