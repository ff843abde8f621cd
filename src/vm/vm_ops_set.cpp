// The classic comparison (set, kinds 1-6): numbers compare within
// Math_Epsilon, strings byte by byte, and every other pair is only unequal.
#include "base/convert.h"
#include "vm/error.h"
#include "vm/math_epsilon.h"
#include "vm/vm_ops.h"
#include "vm/vm_ops_internal.h"

using namespace vmops;

namespace {

constexpr uint32_t T_UNDEFINED = 0x10;  // an undefined value

enum Comparison { CMP_LT = 1, CMP_LE, CMP_EQ, CMP_NE, CMP_GE, CMP_GT };

struct Operand {
  uint32_t type = T_NONE;
  double d = 0;
  int32_t i = 0;
  int64_t l = 0;
  RefString* s = nullptr;
  RValue value{};
  bool hasValue = false;
  RefString* typed = nullptr;
};

void resolve(Operand* o, uint32_t type, const uint8_t* p, bool right, VMFrame* frame) {
  o->type = type;
  switch (type) {
    case T_D:
      o->d = Load<double>(p);
      return;
    case T_F:
      return;  // read in place, but no pair takes a float
    case T_I:
    case T_B:
      o->i = Load<int32_t>(p);
      return;
    case T_L:
      o->l = Load<int64_t>(p);
      return;
    case T_S:
      o->typed = o->s = Load<RefString*>(p);
      return;
    case T_V:
      break;
    default:
      o->type = T_NONE;
      return;
  }
  LoadValue(p, &o->value);
  o->hasValue = true;
  const RValue& v = o->value;
  switch (v.kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
      o->type = T_D;
      o->d = v.val;
      return;
    case VALUE_STRING:
      o->type = T_S;
      o->s = v.pRefString;
      return;
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_OBJECT:
      // References compare by identity, with the whole 64-bit pointer.
      o->type = T_L;
      o->l = v.v64;
      return;
    case VALUE_INT32:
      o->type = T_I;
      o->i = v.v32;
      return;
    case VALUE_INT64:
      o->type = T_L;
      o->l = v.v64;
      return;
    case VALUE_UNDEFINED:
      o->type = T_UNDEFINED;
      o->i = v.v32;
      return;
    default:
      VMError(frame, right ? "DoSet :1: Malformed variable" : "DoSet :2: Malformed variable");
      o->type = T_NONE;
      return;
  }
}

bool isInt32(uint32_t t) { return t == T_I || t == T_B; }
bool isWide(uint32_t t) { return t == T_I || t == T_L; }

// The difference left - right of a number pair; false for other pairs.
bool difference(const Operand& a, const Operand& b, double* d) {
  if (isInt32(a.type) && isInt32(b.type)) {
    *d = double(int32_t(uint32_t(a.i) - uint32_t(b.i)));
    return true;
  }
  if (isWide(a.type) && isWide(b.type)) {
    const int64_t x = a.type == T_I ? a.i : a.l, y = b.type == T_I ? b.i : b.l;
    *d = double(int64_t(uint64_t(x) - uint64_t(y)));
    return true;
  }
  if (a.type != T_D && b.type != T_D) return false;
  auto asDouble = [](const Operand& o, double* out) {
    switch (o.type) {
      case T_D:
        *out = o.d;
        return true;
      case T_I:
      case T_B:
        *out = o.i;
        return true;
      case T_L:
        *out = double(o.l);
        return true;
      default:
        return false;
    }
  };
  double x, y;
  if (!asDouble(a, &x) || !asDouble(b, &y)) return false;
  *d = x - y;
  // A boolean against a double compares the difference truncated: true == 1.5.
  if (a.type == T_B || b.type == T_B) *d = double(Double_ToInt32Indefinite(*d));
  return true;
}

bool withinEpsilon(int kind, double d) {
  const double e = Math_Epsilon;
  switch (kind) {
    case CMP_LT:
      return d < -e;
    case CMP_LE:
      return d <= e;
    case CMP_EQ:
      return -e <= d && d <= e;
    case CMP_NE:
      return d < -e || d > e;
    case CMP_GE:
      return d >= -e;
    case CMP_GT:
      return d > e;
    default:
      return false;  // kind 0 and kinds the classic form does not know
  }
}

bool ordered(int kind, int c) {
  switch (kind) {
    case CMP_LT:
      return c < 0;
    case CMP_LE:
      return c <= 0;
    case CMP_EQ:
      return c == 0;
    case CMP_NE:
      return c != 0;
    case CMP_GE:
      return c >= 0;
    case CMP_GT:
      return c > 0;
    default:
      return false;
  }
}

const char* textOf(const RefString* s) { return s != nullptr ? s->m_text : nullptr; }

// Unsigned bytes up to the first difference. A missing text equals another
// missing or an empty one, and is above any other.
int compareTexts(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) {
    const char* present = a != nullptr ? a : b;
    return present == nullptr || *present == '\0' ? 0 : 1;
  }
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != 0 && *x == *y) ++x, ++y;
  return int(*x) - int(*y);
}

bool compare(int kind, const Operand& a, const Operand& b) {
  double d;
  if (difference(a, b, &d)) return withinEpsilon(kind, d);
  if (a.type == T_S && b.type == T_S) return ordered(kind, compareTexts(textOf(a.s), textOf(b.s)));
  if ((a.type == T_B && b.type == T_S) || (a.type == T_S && b.type == T_B)) {
    // The string counts 1 when it has a record; its text is not looked at.
    const int32_t x = a.type == T_B ? a.i : (a.s != nullptr), y = b.type == T_B ? b.i : (b.s != nullptr);
    return withinEpsilon(kind, double(int32_t(uint32_t(x) - uint32_t(y))));
  }
  if (a.type == T_UNDEFINED && b.type == T_UNDEFINED) {
    return withinEpsilon(kind, double(int32_t(uint32_t(a.i) - uint32_t(b.i))));
  }
  return kind == CMP_NE;  // a string with a number, undefined with anything else, .f, .l with .b
}

void release(Operand* o) {
  if (o->hasValue) RValue_Free(&o->value);
  RefString_Release(o->typed);
}

}  // namespace

uint8_t* DoSet(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  const int kind = int(Mode(word));
  if (kind >= 7) return ScriptSet(word, sp, frame);
  const uint32_t rightType = RightType(word), leftType = LeftType(word);
  Operand right, left;
  resolve(&right, rightType, sp, true, frame);
  uint8_t* leftAt = sp + EntryBytes(rightType);
  resolve(&left, leftType, leftAt, false, frame);
  const int32_t result = compare(kind, left, right) ? 1 : 0;
  release(&left);
  release(&right);
  uint8_t* at = leftAt + EntryBytes(leftType) - 4;
  Store(at, result);
  return at;
}
