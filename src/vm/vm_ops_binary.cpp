// The classic two-operand operators: add, sub, mul, div, rem, mod, and, or,
// xor, shl and shr on the entry types, with the script modes handed on.
//
// Each handler resolves its two operands (a .v entry to the type its kind
// stands for), computes from copies of them, places the result entry at the
// far end of the space the operands held and releases what the operands
// referenced. Integer arithmetic wraps; no input traps the processor.
#include <cmath>

#include "base/convert.h"
#include "base/mem_alloc.h"
#include "vm/error.h"
#include "vm/vm_ops.h"
#include "vm/vm_ops_internal.h"

using namespace vmops;

namespace {

// Width rules of a handler's result entry, beyond the numeric pairs.
constexpr uint8_t kStrings = 1;    // DoAdd, DoMul: a .v with a .s, and (.s, .s)
constexpr uint8_t kBoolValue = 2;  // DoAnd, DoOr: a .v with a .b
constexpr uint8_t kBoolPair = 4;   // bitwise and shift handlers: (.b, .b)

// A handler's error texts. Tags are the position marks between the name and
// the message; a null string tag means strings are accepted there.
struct Texts {
  const char* name;
  const char* kindRight;  // .v kind errors; null for DoMul's bare messages
  const char* kindLeft;
  const char* typedRight;  // a .s entry
  const char* valueRight;  // a string value
  const char* typedLeft;
  const char* valueLeft;
  const char* pairError;
  uint8_t rules;
};

const Texts kAdd = {"DoAdd", ":1:", ":2:", nullptr, nullptr, nullptr, nullptr, "DoAdd :: Execution Error", kStrings};
const Texts kSub = {"DoSub", ":1:", ":2:", "::", "::", "::", "::", "DoSub:: Execution Error", 0};
const Texts kMul = {"DoMul", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "DoMul :: Execution Error", kStrings};
const Texts kDiv = {"DoDiv", ":1:", ":2:", "::", ":1:", "::", "::", "DoDiv :: Execution Error", 0};
const Texts kRem = {"DoRem", ":1:", ":2:", "::", ":1:", "::", "::", "DoRem :: Execution Error", 0};
const Texts kMod = {"DoMod", ":1:", ":2:", "::", ":1:", "::", "::", "DoMod :: Execution Error", 0};
const Texts kAnd = {"DoAnd", ":1:", ":2:", "::", ":1:", "::", ":2:", "DoAnd :: Execution Error", kBoolValue | kBoolPair};
const Texts kOr = {"DoOr", ":1:", ":2:", "::", ":1:", ":2:", ":2:", "DoOr :: Execution Error", kBoolValue | kBoolPair};
const Texts kXor = {"DoXor", ":1:", ":2:", ":1:", ":1:", ":2:", ":2:", "DoXor :: Execution Error", kBoolPair};
const Texts kShl = {"DoShl", "::", ":2:", "::", "::", ":2:", ":2:", "DoShl :: Execution Error", kBoolPair};
const Texts kShr = {"DoShr", ":1:", ":2:", ":1:", ":1:", ":2:", ":2:", "DoShr :: Execution Error", kBoolPair};

// One operand as resolved: `type` is its effective type (the entry type, or
// for a .v the type its kind stands for; an error leaves .v). What it
// references is released when the handler ends.
struct Operand {
  uint32_t type = T_NONE;
  double d = 0;
  int32_t i = 0;
  int64_t l = 0;
  RefString* s = nullptr;
  RValue value{};          // a .v entry as read
  bool hasValue = false;
  RefString* typed = nullptr;  // the record of a .s entry
};

struct Result {
  uint32_t type = T_NONE;  // T_NONE: no result (an error)
  double d = 0;
  int32_t i = 0;
  int64_t l = 0;
  RefString* s = nullptr;
};

void resolve(Operand* o, uint32_t type, const uint8_t* p, const Texts& t, bool right, VMFrame* frame) {
  o->type = type;
  switch (type) {
    case T_D:
      o->d = Load<double>(p);
      return;
    case T_I:
    case T_B:
      o->i = Load<int32_t>(p);
      return;
    case T_L:
      o->l = Load<int64_t>(p);
      return;
    case T_S:
      o->typed = o->s = Load<RefString*>(p);
      if (const char* tag = right ? t.typedRight : t.typedLeft) {
        VMError(frame, "%s %s Execution Engine - Cannot operate on string type", t.name, tag);
      }
      return;
    case T_V:
      break;
    default:
      return;  // .f and the types without a value: no pair takes them
  }
  LoadValue(p, &o->value);
  o->hasValue = true;
  const RValue& v = o->value;
  const char* what;
  // The whole kind word: marks in its upper bits make the value malformed.
  switch (v.kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
      o->type = T_D;
      o->d = v.val;
      return;
    case VALUE_INT32:
      o->type = T_I;
      o->i = v.v32;
      return;
    case VALUE_INT64:
      o->type = T_L;
      o->l = v.v64;
      return;
    case VALUE_STRING:
      if (const char* tag = right ? t.valueRight : t.valueLeft) {
        VMError(frame, "%s %s Execution Engine - Cannot operate on string type", t.name, tag);
      } else {
        o->type = T_S;
        o->s = v.pRefString;
      }
      return;
    case VALUE_ARRAY:
      what = (t.kindRight == nullptr && !right) ? "Variable is malformed" : "illegal array use";
      break;
    case VALUE_PTR:
      what = "illegal pointer use";
      break;
    case VALUE_UNDEFINED:
      what = "undefined value";
      break;
    default:
      what = t.kindRight == nullptr ? "Variable is malformed" : "Malformed variable";
      break;
  }
  const char* tag = right ? t.kindRight : t.kindLeft;
  if (tag == nullptr) {
    VMError(frame, "%s", what);
  } else {
    VMError(frame, "%s %s %s", t.name, tag, what);
  }
}

bool isNumber(uint32_t t) { return t == T_D || t == T_I || t == T_L; }

// Width of the result entry, chosen from the types as the word gives them.
uint32_t resultWidth(uint32_t left, uint32_t right, uint8_t rules) {
  if (left == T_V || right == T_V) {
    const uint32_t other = left == T_V ? right : left;
    if (isNumber(other) || other == T_V) return 16;
    if ((rules & kStrings) && other == T_S) return 16;
    if ((rules & kBoolValue) && other == T_B) return 16;
    return 0;
  }
  if (left == T_I && right == T_I) return 4;
  if (left == T_B && right == T_B && (rules & kBoolPair)) return 4;
  if (left == T_S && right == T_S && (rules & kStrings)) return EntryBytes(T_S);
  if (isNumber(left) && isNumber(right)) return 8;
  return 0;
}

void releaseOperand(Operand* o) {
  if (o->hasValue) RValue_Free(&o->value);
  RefString_Release(o->typed);
}

// Writes the result at the far end of the operands' space and releases the
// operands; returns the new stack pointer.
uint8_t* finish(uint32_t word, uint8_t* end, Operand* left, Operand* right, Result* r, uint8_t rules) {
  uint32_t width = resultWidth(LeftType(word), RightType(word), rules);
  // Pairs such as (.d, .b) in and/or, or a number times a .s entry, compute
  // a result that the width rule gives no room: it takes the room of its
  // own type instead of landing past the operands.
  if (width == 0 && r->type != T_NONE) width = EntryBytes(r->type);
  releaseOperand(left);
  releaseOperand(right);
  uint8_t* at = end - width;
  if (width == 16) {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    switch (r->type) {
      case T_D:
        v.val = r->d;
        v.kind = VALUE_REAL;
        break;
      case T_I:
        v.v32 = r->i;
        v.kind = VALUE_INT32;
        break;
      case T_L:
        v.v64 = r->l;
        v.kind = VALUE_INT64;
        break;
      case T_S:
        v.pRefString = r->s;
        v.kind = VALUE_STRING;
        break;
      default:
        v.kind = VALUE_UNDEFINED;  // after an error: nothing meaningful, nothing referenced
        break;
    }
    Store(at, v);
    return at;
  }
  if (width == 0) return at;
  std::memset(at, 0, width);
  if (EntryBytes(r->type) != width) {
    RefString_Release(r->s);
    return at;
  }
  switch (r->type) {
    case T_D:
      Store(at, r->d);
      break;
    case T_I:
    case T_B:
      Store(at, r->i);
      break;
    case T_L:
      Store(at, r->l);
      break;
    case T_S:
      Store(at, r->s);
      break;
    default:
      break;
  }
  return at;
}

using Compute = bool (*)(uint32_t word, const Operand& left, const Operand& right, Result* r, VMFrame* frame);

uint8_t* binary(uint32_t word, uint8_t* sp, VMFrame* frame, const Texts& t, Compute compute) {
  const uint32_t rightType = RightType(word), leftType = LeftType(word);
  Operand right, left;
  resolve(&right, rightType, sp, t, true, frame);
  uint8_t* leftAt = sp + EntryBytes(rightType);
  resolve(&left, leftType, leftAt, t, false, frame);
  Result r;
  if (!compute(word, left, right, &r, frame)) VMError(frame, "%s", t.pairError);
  return finish(word, leftAt + EntryBytes(leftType), &left, &right, &r, t.rules);
}

double asDouble(const Operand& o) {
  return o.type == T_D ? o.d : o.type == T_I ? static_cast<double>(o.i) : static_cast<double>(o.l);
}
// .i sign-extended, .l as it is, .d truncated (indefinite on overflow).
int64_t asInt64(const Operand& o) {
  return o.type == T_D ? Double_ToInt64Indefinite(o.d) : o.type == T_I ? int64_t(o.i) : o.l;
}

void setD(Result* r, double d) {
  r->type = T_D;
  r->d = d;
}
void setI(Result* r, int32_t i) {
  r->type = T_I;
  r->i = i;
}
void setL(Result* r, int64_t l) {
  r->type = T_L;
  r->l = l;
}

// ---- add, sub, mul ----

enum ArithOp { ARITH_ADD, ARITH_SUB, ARITH_MUL };

bool arith(ArithOp op, const Operand& a, const Operand& b, Result* r) {
  if (!isNumber(a.type) || !isNumber(b.type)) return false;
  if (a.type == T_D || b.type == T_D) {
    const double x = asDouble(a), y = asDouble(b);
    setD(r, op == ARITH_ADD ? x + y : op == ARITH_SUB ? x - y : x * y);
    return true;
  }
  // Wrapping arithmetic through the unsigned types.
  const uint64_t x = uint64_t(asInt64(a)), y = uint64_t(asInt64(b));
  const uint64_t z = op == ARITH_ADD ? x + y : op == ARITH_SUB ? x - y : x * y;
  if (a.type == T_I && b.type == T_I) {
    setI(r, int32_t(uint32_t(z)));
  } else {
    setL(r, int64_t(z));
  }
  return true;
}

const char* textOf(const RefString* s) { return s != nullptr && s->m_text != nullptr ? s->m_text : ""; }
uint64_t lengthOf(const RefString* s) { return s != nullptr && s->m_text != nullptr ? s->m_size : 0; }

bool computeAdd(uint32_t, const Operand& a, const Operand& b, Result* r, VMFrame* frame) {
  if (a.type == T_S && b.type == T_S) {
    const uint64_t la = lengthOf(a.s), lb = lengthOf(b.s);
    r->type = T_S;
    if (la + lb >= 0x7FFFFFFF) {
      VMError(frame, "DoAdd :: result of %llu bytes is too large", static_cast<unsigned long long>(la + lb));
      return true;
    }
    char* text = static_cast<char*>(MemAlloc(uint32_t(la + lb + 1), __FILE__, __LINE__, false));
    std::memcpy(text, textOf(a.s), la);
    std::memcpy(text + la, textOf(b.s), lb);
    text[la + lb] = '\0';
    r->s = RefString_Adopt(text);
    return true;
  }
  return arith(ARITH_ADD, a, b, r);
}

bool computeSub(uint32_t, const Operand& a, const Operand& b, Result* r, VMFrame*) {
  return arith(ARITH_SUB, a, b, r);
}

bool computeMul(uint32_t, const Operand& a, const Operand& b, Result* r, VMFrame* frame) {
  if (b.type == T_S && (a.type == T_D || a.type == T_I)) {
    const int32_t count = a.type == T_D ? Double_ToInt32Indefinite(a.d) : a.i;
    uint64_t total = 0;
    char* text = Text_Repeat(textOf(b.s), lengthOf(b.s), count, &total);
    r->type = T_S;
    if (text == nullptr) {
      VMError(frame, "DoMul :: result of %llu bytes is too large", static_cast<unsigned long long>(total));
      return true;
    }
    r->s = RefString_Adopt(text);
    return true;
  }
  return arith(ARITH_MUL, a, b, r);
}

// ---- div, rem, mod ----

// Truncated integer quotient and remainder; the one quotient that does not
// fit (the most negative value by -1) wraps to itself, its remainder is 0.
int64_t quotient64(int64_t x, int64_t y) { return y == -1 ? int64_t(0 - uint64_t(x)) : x / y; }
int64_t remainder64(int64_t x, int64_t y) { return y == -1 ? 0 : x % y; }
int32_t quotient32(int32_t x, int32_t y) { return y == -1 ? int32_t(0 - uint32_t(x)) : x / y; }
int32_t remainder32(int32_t x, int32_t y) { return y == -1 ? 0 : x % y; }

// |d| truncated to 32 bits is 0; a NaN divisor passes.
bool failsTestA(double d) { return Double_ToInt32Indefinite(std::fabs(d)) == 0; }
bool failsTestB(double d) { return std::fabs(d) < 1e-10; }

enum DivOp { DIV_DIV, DIV_REM, DIV_MOD };

// Integer pairs of the three handlers.
bool divideIntegers(DivOp op, const Operand& a, const Operand& b, Result* r, VMFrame* frame, const char* zero) {
  const bool narrow = a.type == T_I && b.type == T_I;
  if (asInt64(b) == 0) {
    VMError(frame, "%s", zero);
    if (narrow) setI(r, 0); else setL(r, 0);
    return true;
  }
  if (narrow) {
    setI(r, op == DIV_MOD ? remainder32(a.i, b.i) : quotient32(a.i, b.i));
  } else {
    setL(r, op == DIV_MOD ? remainder64(asInt64(a), asInt64(b)) : quotient64(asInt64(a), asInt64(b)));
  }
  return true;
}

bool divide(DivOp op, const Operand& a, const Operand& b, Result* r, VMFrame* frame, const char* zero) {
  if (!isNumber(a.type) || !isNumber(b.type)) return false;
  if (a.type != T_D && b.type != T_D) return divideIntegers(op, a, b, r, frame, zero);
  if (op == DIV_DIV) {
    setD(r, asDouble(a) / asDouble(b));  // IEEE: x / 0 is an infinity, 0 / 0 NaN
    return true;
  }
  const bool divisorIsDouble = b.type == T_D;
  bool failed;
  if (divisorIsDouble) {
    failed = op == DIV_REM ? failsTestA(b.d) : failsTestB(b.d);
  } else {
    failed = asInt64(b) == 0;
  }
  const bool integerResult = op == DIV_REM && a.type == T_D && b.type == T_L;
  if (failed) {
    VMError(frame, "%s", zero);
    if (integerResult) setL(r, 0); else setD(r, 0);
    return true;
  }
  if (op == DIV_MOD) {
    setD(r, std::fmod(asDouble(a), asDouble(b)));
  } else if (a.type == T_I) {  // (.i, .d): the 32-bit quotient
    setD(r, double(quotient32(a.i, Double_ToInt32Indefinite(b.d))));
  } else if (integerResult) {
    setL(r, quotient64(asInt64(a), b.l));
  } else {
    setD(r, double(quotient64(asInt64(a), asInt64(b))));
  }
  return true;
}

bool computeDiv(uint32_t, const Operand& a, const Operand& b, Result* r, VMFrame* frame) {
  return divide(DIV_DIV, a, b, r, frame, "DoDiv :: Divide by zero");
}
bool computeRem(uint32_t, const Operand& a, const Operand& b, Result* r, VMFrame* frame) {
  return divide(DIV_REM, a, b, r, frame, "DoRem :: Divide by zero");
}
bool computeMod(uint32_t, const Operand& a, const Operand& b, Result* r, VMFrame* frame) {
  return divide(DIV_MOD, a, b, r, frame, "DoMod :: Divide by zero");
}

// ---- and, or, xor ----

enum BitOp { BIT_AND, BIT_OR, BIT_XOR };

int64_t applyBits(BitOp op, int64_t x, int64_t y) { return op == BIT_AND ? (x & y) : op == BIT_OR ? (x | y) : (x ^ y); }

bool bitwise(BitOp op, const Operand& a, const Operand& b, Result* r) {
  if (a.type == T_B || b.type == T_B) {
    if (a.type == T_B && b.type == T_B) {
      const bool x = a.i != 0, y = b.i != 0;
      r->type = T_B;
      r->i = op == BIT_AND ? (x && y) : op == BIT_OR ? (x || y) : (x != y);
      return true;
    }
    const Operand& number = a.type == T_B ? b : a;
    const Operand& flag = a.type == T_B ? a : b;
    if (number.type != T_D || op == BIT_XOR) return false;
    // and takes the boolean's integer as it is; or counts it only when it is 1.
    const int64_t bits = op == BIT_AND ? int64_t(flag.i) : (flag.i == 1 ? 1 : 0);
    setD(r, double(applyBits(op, Double_ToInt64Indefinite(number.d), bits)));
    return true;
  }
  if (!isNumber(a.type) || !isNumber(b.type)) return false;
  const int64_t z = applyBits(op, asInt64(a), asInt64(b));
  if (a.type == T_D || b.type == T_D) {
    setD(r, double(z));
  } else if (a.type == T_I && b.type == T_I) {
    setI(r, int32_t(z));
  } else {
    setL(r, z);
  }
  return true;
}

bool computeAnd(uint32_t, const Operand& a, const Operand& b, Result* r, VMFrame*) { return bitwise(BIT_AND, a, b, r); }
bool computeOr(uint32_t, const Operand& a, const Operand& b, Result* r, VMFrame*) { return bitwise(BIT_OR, a, b, r); }
bool computeXor(uint32_t, const Operand& a, const Operand& b, Result* r, VMFrame*) { return bitwise(BIT_XOR, a, b, r); }

// ---- shl, shr ----

// Counts of 64 or more shift every bit out (the sign fills for shr); the
// unsigned flag clears the result's sign bit after the arithmetic shift.
int64_t shift64(bool left, bool clearSign, int64_t v, uint32_t n) {
  int64_t z;
  if (left) {
    z = n >= 64 ? 0 : int64_t(uint64_t(v) << n);
  } else {
    z = n >= 64 ? (v < 0 ? -1 : 0) : (v >> n);
    if (clearSign) z &= INT64_MAX;
  }
  return z;
}
int32_t shift32(bool left, bool clearSign, int32_t v, uint32_t n) {
  n &= 31;
  if (left) return int32_t(uint32_t(v) << n);
  int32_t z = v >> n;
  return clearSign ? (z & INT32_MAX) : z;
}

bool shift(bool left, uint32_t word, const Operand& a, const Operand& b, Result* r) {
  if (!isNumber(a.type) || !isNumber(b.type)) return false;
  const bool clearSign = !left && (word & 0x8000u) != 0;
  if (a.type == T_I && b.type != T_L) {
    const uint32_t n = b.type == T_I ? uint32_t(b.i) : uint32_t(Double_ToInt64Indefinite(b.d));
    const int32_t z = shift32(left, clearSign, a.i, n);
    if (b.type == T_I) {
      setI(r, z);
    } else {
      setD(r, left ? double(z) : double(uint32_t(z)));  // shr reads the bits as unsigned
    }
    return true;
  }
  const uint32_t n = uint8_t(asInt64(b));  // the low 8 bits of the count
  const int64_t z = shift64(left, clearSign, asInt64(a), n);
  if (a.type == T_D || b.type == T_D) {
    setD(r, left ? double(z) : double(uint64_t(z)));
  } else {
    setL(r, z);
  }
  return true;
}

bool computeShl(uint32_t word, const Operand& a, const Operand& b, Result* r, VMFrame*) {
  return shift(true, word, a, b, r);
}
bool computeShr(uint32_t word, const Operand& a, const Operand& b, Result* r, VMFrame*) {
  return shift(false, word, a, b, r);
}

}  // namespace

uint8_t* DoMul(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  if (Mode(word) == 1) return ScriptBinary(word, sp, frame, OP_MUL);
  return binary(word, sp, frame, kMul, computeMul);
}

uint8_t* DoDiv(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  if (Mode(word) == 1) return ScriptBinary(word, sp, frame, OP_DIV);
  return binary(word, sp, frame, kDiv, computeDiv);
}

uint8_t* DoRem(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  return binary(word, sp, frame, kRem, computeRem);  // rem has no script mode
}

uint8_t* DoMod(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  if (Mode(word) == 1) return ScriptBinary(word, sp, frame, OP_MOD);
  return binary(word, sp, frame, kMod, computeMod);
}

uint8_t* DoAdd(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  const uint32_t mode = Mode(word);
  if (mode == 1) return ScriptBinary(word, sp, frame, OP_ADD);
  if (mode == 2) return ScriptBinary(word, sp, frame, OP_ADD_NUMERIC);
  return binary(word, sp, frame, kAdd, computeAdd);
}

uint8_t* DoSub(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  if (Mode(word) == 1) return ScriptBinary(word, sp, frame, OP_SUB);
  return binary(word, sp, frame, kSub, computeSub);
}

uint8_t* DoAnd(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  if (Mode(word) != 0) return ScriptBinary(word, sp, frame, OP_AND);
  return binary(word, sp, frame, kAnd, computeAnd);
}

uint8_t* DoOr(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  if (Mode(word) != 0) return ScriptBinary(word, sp, frame, OP_OR);
  return binary(word, sp, frame, kOr, computeOr);
}

uint8_t* DoXor(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  if (Mode(word) != 0) return ScriptBinary(word, sp, frame, OP_XOR);
  return binary(word, sp, frame, kXor, computeXor);
}

uint8_t* DoShl(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  if (Mode(word) != 0) return ScriptBinary(word, sp, frame, OP_SHL);
  return binary(word, sp, frame, kShl, computeShl);
}

uint8_t* DoShr(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  if (Mode(word) != 0) return ScriptBinary(word, sp, frame, OP_SHR);
  return binary(word, sp, frame, kShr, computeShr);
}
