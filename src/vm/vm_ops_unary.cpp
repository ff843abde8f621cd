// The classic unary operators neg and not: the top entry is changed in
// place and the stack pointer stays where it is.
#include <cstddef>

#include "base/convert.h"
#include "vm/error.h"
#include "vm/vm_ops.h"
#include "vm/vm_ops_internal.h"

using namespace vmops;

namespace {

// Negates or inverts the top stack entry according to its type. DoNeg and DoNot pass modes 1 and 2
// to ScriptUnary, which pops the operand and returns its own stack pointer; in other modes they
// rewrite the entry's bytes. Value entries go on to negateValue and invertValue, which choose by
// the stored kind. A kind or type that is refused raises an error through VMError and the entry is
// not rewritten.
constexpr size_t kKindAt = offsetof(RValue, kind);

// Subtracting unsigned avoids signed overflow: the smallest integer, -2147483648, comes back
// unchanged.
int32_t negate32(int32_t v) { return int32_t(0 - uint32_t(v)); }
int64_t negate64(int64_t v) { return int64_t(0 - uint64_t(v)); }
uint64_t flipSign(uint64_t bits) { return bits ^ 0x8000000000000000ull; }
// The complement is taken on a 64-bit integer and turned back into a double: 5.0 gives -6.0.
double invertReal(double d) { return double(~Double_ToInt64Indefinite(d)); }

void negateValue(uint8_t* sp, VMFrame* frame) {
  // The word is compared without KIND_MASK, so extra bits beside the kind lead to the malformed
  // case.
  switch (Load<uint32_t>(sp + kKindAt)) {  // the whole kind word
    case VALUE_REAL:
    case VALUE_BOOL:
      Store(sp, flipSign(Load<uint64_t>(sp)));  // the kind stays: a bool true becomes the bool -1
      return;
    case VALUE_INT32:
      // Writes just the low 4 bytes; the kind word is untouched.
      Store(sp, negate32(Load<int32_t>(sp)));
      return;
    case VALUE_INT64:
      Store(sp, negate64(Load<int64_t>(sp)));
      return;
    case VALUE_STRING:
      VMError(frame, "DoNeg :1: Execution Engine - Cannot operate on string type");
      return;
    case VALUE_ARRAY:
      VMError(frame, "DoNeg :1: illegal array use");
      return;
    case VALUE_PTR:
      VMError(frame, "DoNeg :1: illegal pointer use");
      return;
    case VALUE_UNDEFINED:
      VMError(frame, "DoNeg :1: undefined value");
      return;
    default:
      VMError(frame, "DoNeg :1: Malformed variable");
      return;
  }
}

void invertValue(uint8_t* sp, VMFrame* frame) {
  switch (Load<uint32_t>(sp + kKindAt)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      Store(sp, invertReal(Load<double>(sp)));  // the kind stays: a bool true becomes the bool -2
      return;
    case VALUE_INT32:
      Store(sp, ~Load<int32_t>(sp));
      return;
    case VALUE_INT64:
      Store(sp, ~Load<int64_t>(sp));
      return;
    case VALUE_STRING:
      VMError(frame, "DoNot :: Execution Engine - Cannot operate on string type");
      return;
    case VALUE_ARRAY:
      VMError(frame, "DoNot :: illegal array use");
      return;
    // Pointers and undefined values also end here; unlike negateValue, there is no separate text
    // for them.
    default:
      VMError(frame, "DoNot :: Malformed variable");
      return;
  }
}

}  // namespace

uint8_t* DoNeg(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  const uint32_t mode = Mode(word);
  if (mode == 1) return ScriptUnary(word, sp, frame, OP_NEG);
  if (mode == 2) return ScriptUnary(word, sp, frame, OP_NEG_NUMBER);
  // A unary instruction keeps its operand type in the right-hand field.
  switch (RightType(word)) {
    case T_D:
      Store(sp, flipSign(Load<uint64_t>(sp)));  // 0 becomes -0; a NaN keeps its payload
      break;
    case T_F:
      Store(sp, Load<uint32_t>(sp) ^ 0x80000000u);
      break;
    case T_I:
    case T_B:
      // A boolean entry is negated as an integer, so 1 becomes -1.
      Store(sp, negate32(Load<int32_t>(sp)));
      break;
    case T_L:
      Store(sp, negate64(Load<int64_t>(sp)));
      break;
    case T_V:
      negateValue(sp, frame);
      break;
    case T_S:
      VMError(frame, "DoNeg :: Execution Engine - Cannot operate on string type");
      break;
    default:
      break;
  }
  return sp;
}

uint8_t* DoNot(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  const uint32_t mode = Mode(word);
  if (mode == 1) return ScriptUnary(word, sp, frame, OP_NOT_LOGICAL);
  if (mode == 2) return ScriptUnary(word, sp, frame, OP_NOT_BITWISE);
  switch (RightType(word)) {
    case T_D:
      Store(sp, invertReal(Load<double>(sp)));
      break;
    case T_F:
      // Floats go through a 32-bit integer, where doubles use 64 bits: 2.0f gives -3.0f.
      Store(sp, float(~Double_ToInt32Indefinite(double(Load<float>(sp)))));
      break;
    case T_I:
      Store(sp, ~Load<int32_t>(sp));
      break;
    case T_L:
      Store(sp, ~Load<int64_t>(sp));
      break;
    case T_B:
      // A plain boolean entry is inverted logically, to 0 or 1, while a boolean inside a value
      // gets the bitwise form in invertValue.
      Store(sp, int32_t(Load<int32_t>(sp) == 0 ? 1 : 0));
      break;
    case T_V:
      invertValue(sp, frame);
      break;
    case T_S:
      VMError(frame, "DoNot :: Execution Engine - Cannot operate on string type");
      break;
    // Other types are left as they are, without an error.
    default:
      break;
  }
  return sp;
}
