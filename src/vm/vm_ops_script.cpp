// The script behaviour of the value instructions: the operands come off the
// stack as values, convert through the script object runtime and the result
// is a value (or a .b entry) placed directly below the popped operands.
// Failures are script exceptions: the handler then leaves no result.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "base/convert.h"
#include "base/mem_alloc.h"
#include "vm/code_execute.h"
#include "vm/error.h"
#include "vm/interpreter.h"
#include "vm/js_convert.h"
#include "vm/value_text.h"
#include "vm/vm_ops.h"
#include "vm/vm_ops_internal.h"

// Carries out the value instructions under script rules: binary and unary operators, comparisons
// and the conversion to a number or boolean. ScriptBinary and ScriptSet first try to answer two
// plain numbers straight from the stack bytes; other operands go to their slow forms, which take
// the right operand and then the left, check ScriptReady, convert and store. Conversions and
// exceptions largely go through this shared table, which starts zeroed and must be filled before
// script-mode code can run. Operands count as popped even when an exception is raised, and the
// taken copies are freed on success and failure alike.
ScriptOperatorServices g_ScriptOperatorServices = {};

using namespace vmops;

namespace {

// The missing texts go into a ReferenceError when an operand is unset; the fail texts go into a
// TypeError when its conversion returns 1.
struct Texts {
  const char* missingLeft;
  const char* missingRight;
  const char* failLeft;
  const char* failRight;
};

const Texts kAddTexts = {"could not find variable before '+' operator", "could not find variable after '+' operator",
                         "Could not convert left-hand-side of add operator to a number",
                         "Could not convert right-hand-side of add operator to a number"};
const Texts kAddNumericTexts = {"could not find variable before '+'", "could not find variable after '+'",
                                "Could not convert left-hand-side of add operator to a number # 2",
                                "Could not convert right-hand-side of add operator to a number # 2"};
const Texts kSubTexts = {"could not find variable before '-'", "could not find variable after '-'",
                         "Could not convert left-hand-side of subtraction operator to a number",
                         "Could not convert right-hand-side of subtraction operator to a number"};
const Texts kMulTexts = {"could not find lhs variable on multiply", "could not find lhs variable on multiply",
                         "Could not convert left-hand-side of '*' operator to a number",
                         "Could not convert right-hand-side of '*' operator to a number"};
const Texts kDivTexts = {"could not find lhs variable on div", "could not find lhs variable on div",
                         "Could not convert left-hand-side of '/' operator to a number",
                         "Could not convert right-hand-side of '/' operator to a number"};
const Texts kModTexts = {"could not find lhs variable on mod", "could not find lhs variable on mod",
                         "Could not convert left-hand-side of '%' operator to a number",
                         "Could not convert right-hand-side of '%' operator to a number"};
const Texts kAndTexts = {"could not find variable before '&'", "could not find variable after '&'",
                         "DoAnd - could not convert lhs expr to a number", "DoAnd - could not convert rhs expr to a number"};
const Texts kOrTexts = {"could not find variable before '|'", "could not find variable after '|'",
                        "DoOr - could not convert lhs expr to a number", "DoOr - could not convert rhs expr to a number"};
const Texts kXorTexts = {"could not find variable before '^'", "could not find variable after '^'",
                         "DoXor - could not convert lhs expr to a number", "DoXor - could not convert rhs expr to a number"};
const Texts kShlTexts = {"could not find variable before '<<'", "could not find variable after '<<'",
                         "DoShl - could not convert lhs expr to a number", "DoShl - could not convert rhs expr to a number"};
const Texts kShrUnsignedTexts = {"could not find variable before '>>'", "could not find variable after '>>'",
                                 "DoShr - could not convert lhs expr to a number #1",
                                 "DoShr - could not convert rhs expr to a number #1"};
const Texts kShrSignedTexts = {"could not find variable before '>>'", "could not find variable after '>>'",
                               "DoShr - could not convert lhs expr to a number #2",
                               "DoShr - could not convert rhs expr to a number #2"};

// scriptAdd uses this pair for the step to a primitive and for the later step to a string; its
// numeric branch uses kAddTexts instead.
const char* const kAddPrimitiveLeft = "Could not convert left-hand-side of add operator to a primitive";
const char* const kAddPrimitiveRight = "Could not convert right-hand-side of add operator to a primitive";

// Bit 0x8000 of the instruction word separates the two right shifts, the same bit scriptArith
// tests, so the text matches the shift that was run.
const Texts& textsOf(int op, uint32_t word) {
  switch (op) {
    case OP_ADD: return kAddTexts;
    case OP_ADD_NUMERIC: return kAddNumericTexts;
    case OP_SUB: return kSubTexts;
    case OP_MUL: return kMulTexts;
    case OP_DIV: return kDivTexts;
    case OP_MOD: return kModTexts;
    case OP_AND: return kAndTexts;
    case OP_OR: return kOrTexts;
    case OP_XOR: return kXorTexts;
    case OP_SHL: return kShlTexts;
    default: return (word & 0x8000u) != 0 ? kShrUnsignedTexts : kShrSignedTexts;
  }
}

// Takes one typed entry off the stack as a value (unset when the type holds
// none); an array the entry owned is owned by the value afterwards.
uint8_t* take(RValue* value, uint32_t type, uint8_t* p) {
  // Start from unset, so that a type without a value is later reported as a missing variable.
  RValue_InitUnset(value);
  // The returned address lies just past the entry, which is where the next operand begins. The
  // caller chains two calls this way: right first, since it is on top, then left.
  uint8_t* after = const_cast<uint8_t*>(VM_SlotToValue(value, int(type), p));
  // An array records the address of the value that owns it. The copy now lives in a local while
  // the stack entry may be overwritten by the result, so an owner that pointed at the entry must
  // be moved to the copy. An array owned elsewhere keeps its owner.
  if (type == T_V && RValue_Kind(value) == VALUE_ARRAY && value->pRefArray != nullptr &&
      value->pRefArray->m_owner == reinterpret_cast<RValue*>(p)) {
    value->pRefArray->m_owner = value;
  }
  return after;
}

// Unset is not the same as undefined: an undefined operand passes this test and goes on to the
// conversions.
bool isUnset(const RValue& v) { return RValue_Kind(&v) == VALUE_UNSET; }

// A conversion's return code: 1 raises the TypeError with the text, any
// other non-zero value means an exception is already pending.
bool converted(int rc, const char* failure) {
  if (rc == 0) return true;
  if (rc == 1) g_ScriptOperatorServices.throwTypeError(failure);
  return false;
}

// Callers may use the number only when this returns true; after a failure an exception is pending
// and the output has no meaning.
bool toNumber(const RValue& in, double* out, const char* failure) {
  RValue n;
  RValue_InitUnset(&n);
  const int rc = F_JS_ToNumber(&n, &in);
  *out = n.val;
  // The number has been copied out by now, so the temporary can go whatever the return code was.
  RValue_Free(&n);
  return converted(rc, failure);
}

// The service delivers its answer as a double, which is then wrapped to 32 bits.
bool toInt32(const RValue& in, int32_t* out, const char* failure) {
  RValue n;
  RValue_InitUnset(&n);
  const int rc = g_ScriptOperatorServices.toInt32(&n, &in);
  *out = Double_ToInt32Wrapped(n.val);
  RValue_Free(&n);
  return converted(rc, failure);
}

bool toUint32(const RValue& in, uint32_t* out, const char* failure) {
  RValue n;
  RValue_InitUnset(&n);
  const int rc = g_ScriptOperatorServices.toUint32(&n, &in);
  *out = Double_ToUInt32Wrapped(n.val);
  RValue_Free(&n);
  return converted(rc, failure);
}

// Writes a complete 16-byte value, kind included, so the caller must have made that much room at
// the address.
void putNumber(uint8_t* at, double d) {
  RValue v;
  RValue_SetReal(&v, d);
  Store(at, v);
}

// Script addition: strings concatenate when either primitive is a string.
// Returns false when no result is left (an exception).
bool scriptAdd(const RValue& left, const RValue& right, RValue* result) {
  const ScriptOperatorServices& s = g_ScriptOperatorServices;
  RValue lp, rp;
  RValue_InitUnset(&lp);
  RValue_InitUnset(&rp);
  // The right operand is not converted once the left has failed, so at most one exception is
  // raised. Both must be primitives before the choice between text and number is made.
  bool ok = converted(s.toPrimitive(&lp, &left, 0), kAddPrimitiveLeft) &&
            converted(s.toPrimitive(&rp, &right, 0), kAddPrimitiveRight);
  if (ok && (RValue_Kind(&lp) == VALUE_STRING || RValue_Kind(&rp) == VALUE_STRING)) {
    // One string is enough to make both sides text: 1 + "2" gives "12", not 3.
    RValue ls, rs;
    RValue_InitUnset(&ls);
    RValue_InitUnset(&rs);
    ok = converted(F_JS_ToString(&ls, &lp), kAddPrimitiveLeft) && converted(F_JS_ToString(&rs, &rp), kAddPrimitiveRight);
    if (ok) {
      const char* a = RValue_GetText(&ls);
      const char* b = RValue_GetText(&rs);
      // A null text counts as empty.
      const size_t la = a != nullptr ? std::strlen(a) : 0, lb = b != nullptr ? std::strlen(b) : 0;
      // The largest accepted sum is 0x7FFFFFFE, which with the terminator still fits the 32-bit
      // size given to MemAlloc. The sum is formed in size_t, before any narrowing.
      if (la + lb >= 0x7FFFFFFF) {
        s.throwTypeError("DoAdd :: result is too large");
        ok = false;
      } else {
        char* text = static_cast<char*>(MemAlloc(uint32_t(la + lb + 1), __FILE__, __LINE__, false));
        // Skipping empty sides keeps a null pointer away from memcpy.
        if (la != 0) std::memcpy(text, a, la);
        if (lb != 0) std::memcpy(text + la, b, lb);
        text[la + lb] = '\0';
        // The result holds plain undefined at this point, so its fields can be overwritten without
        // a release. Clearing v64 comes first because the string pointer shares those 8 bytes.
        result->v64 = 0;
        result->flags = 0;
        result->kind = VALUE_STRING;
        // The new string record takes over the buffer, which is why it is not freed here.
        result->pRefString = RefString_Adopt(text);
      }
    }
    // Both were initialised to unset, so this also holds when the second conversion never ran.
    RValue_Free(&ls);
    RValue_Free(&rs);
  } else if (ok) {
    // Works on the primitives, not on the original operands; otherwise an object would go through
    // its conversion twice, and that can run script code with side effects.
    double x, y;
    ok = toNumber(lp, &x, kAddTexts.failLeft) && toNumber(rp, &y, kAddTexts.failRight);
    if (ok) RValue_SetReal(result, x + y);
  }
  RValue_Free(&lp);
  RValue_Free(&rp);
  return ok;
}

// Leaves its value in result and returns true, or returns false with an exception pending and
// result untouched. Operands are converted left before right in each branch, so a failing left
// side is the one reported.
bool scriptArith(int op, uint32_t word, const Texts& t, const RValue& left, const RValue& right, RValue* result) {
  if (op == OP_ADD) return scriptAdd(left, right, result);
  // The range test relies on AND, OR, XOR and SHL having neighbouring codes; a new code placed
  // between them would fall into the shift in the default case.
  if (op >= OP_AND && op <= OP_SHL) {
    int32_t x, y;
    if (!toInt32(left, &x, t.failLeft) || !toInt32(right, &y, t.failRight)) return false;
    int32_t z;
    switch (op) {
      case OP_AND: z = x & y; break;
      case OP_OR: z = x | y; break;
      case OP_XOR: z = x ^ y; break;
      // The shift is done unsigned because a signed one could overflow. Only the low five bits of
      // the count matter: 1 << 33 shifts by 1 and gives 2.
      default: z = int32_t(uint32_t(x) << (uint32_t(y) & 31)); break;
    }
    RValue_SetReal(result, z);
    return true;
  }
  if (op == OP_SHR) {
    uint32_t count;
    // The bit decides whether the sign is shifted in. With -1 and a count of 28, the unsigned form
    // starts from 4294967295 and gives 15, while the signed form gives -1.
    if ((word & 0x8000u) != 0) {
      uint32_t x;
      if (!toUint32(left, &x, t.failLeft) || !toUint32(right, &count, t.failRight)) return false;
      RValue_SetReal(result, double(x >> (count & 31)));
    } else {
      int32_t x;
      if (!toInt32(left, &x, t.failLeft) || !toUint32(right, &count, t.failRight)) return false;
      RValue_SetReal(result, double(x >> (count & 31)));
    }
    return true;
  }
  // The remaining operators work on doubles, so a zero divisor raises no exception: 1 / 0 gives
  // infinity and 0 / 0 gives NaN.
  double x, y;
  if (!toNumber(left, &x, t.failLeft) || !toNumber(right, &y, t.failRight)) return false;
  switch (op) {
    case OP_ADD_NUMERIC: RValue_SetReal(result, x + y); break;
    case OP_SUB: RValue_SetReal(result, x - y); break;
    case OP_MUL: RValue_SetReal(result, x * y); break;
    case OP_DIV: RValue_SetReal(result, x / y); break;
    default: RValue_SetReal(result, ScriptRemainder(x, y)); break;
  }
  return true;
}

// Relational kinds 7-10: false when NaN was involved.
bool lessThan(int kind, const RValue& left, const RValue& right, bool* pending) {
  RValue out;
  RValue_InitUnset(&out);
  // All four relations are built from one "less than". Kind 7 is left < right and kind 8 is right
  // < left, that is left > right. Kind 9 negates the swapped test to get left <= right, and kind
  // 10 negates the plain one to get left >= right. The last argument is true when the left operand
  // is passed first.
  const bool swapped = kind == 8 || kind == 9;
  const int rc = swapped ? g_ScriptOperatorServices.abstractLessThan(&out, &right, &left, false)
                         : g_ScriptOperatorServices.abstractLessThan(&out, &left, &right, true);
  bool r = false;
  *pending = rc != 0;
  // Undefined is the answer for an unordered pair. It has to be caught before the negation below,
  // or NaN <= 1 would come out true.
  if (!*pending && RValue_Kind(&out) != VALUE_UNDEFINED) {
    const bool less = out.val != 0.0;
    r = (kind == 7 || kind == 8) ? less : !less;
  }
  RValue_Free(&out);
  return r;
}

// A value entry of the stack holding a number, and that number.
inline bool numberEntry(uint32_t type, const uint8_t* p, double* out) {
  // Reads the entry in place and takes nothing from it. A real number holds no reference, so the
  // fast paths can drop such entries without freeing them. Booleans and integer kinds are turned
  // down and take the slow path.
  if (type != T_V) return false;
  uint32_t kind;
  std::memcpy(&kind, p + offsetof(RValue, kind), sizeof kind);
  if ((kind & KIND_MASK) != VALUE_REAL) return false;
  std::memcpy(out, p, sizeof *out);
  return true;
}

bool servicesReady() { return ScriptOperatorServicesReady(); }

// ScriptBinary of everything but number op number.
[[gnu::noinline]] uint8_t* scriptBinarySlow(uint32_t word, uint8_t* sp, VMFrame* frame, int op) {
  RValue right, left;
  // From here on the locals hold the operands, and every path must reach the two frees at the end.
  uint8_t* p = take(&right, RightType(word), sp);
  p = take(&left, LeftType(word), p);
  if (ScriptReady(word, frame)) {
    const Texts& t = textsOf(op, word);
    // The left side is tested first, so when both are unset the error names the left one.
    if (isUnset(left)) {
      g_ScriptOperatorServices.throwReferenceError(t.missingLeft);
    } else if (isUnset(right)) {
      g_ScriptOperatorServices.throwReferenceError(t.missingRight);
    } else {
      RValue result;
      RValue_SetUndefined(&result);
      if (scriptArith(op, word, t, left, right, &result)) {
        // p stands past both operands, and the result goes into the 16 bytes just before it. With
        // two value entries at sp, p is sp + 32 and the result lands at sp + 16, as on the fast
        // path. A string result passes to the stack with this store, so result itself is not
        // freed.
        p -= 16;
        Store(p, result);
      }
    }
  }
  RValue_Free(&left);
  RValue_Free(&right);
  return p;
}

// ScriptSet of everything but number against number.
[[gnu::noinline]] uint8_t* scriptSetSlow(uint32_t word, uint8_t* sp, VMFrame* frame) {
  RValue right, left;
  uint8_t* p = take(&right, RightType(word), sp);
  p = take(&left, LeftType(word), p);
  if (ScriptReady(word, frame)) {
    const ScriptOperatorServices& s = g_ScriptOperatorServices;
    const int kind = int(Mode(word));
    const char *missingLeft, *missingRight;
    // The kinds fall into groups: up to 10 relational, 11 the 'in' test, 12 and 13 loose equality,
    // 14 and 15 strict equality. The same limits choose the evaluation below, so both chains must
    // change together.
    if (kind <= 10) {
      missingLeft = missingRight = "could not find lhs variable on assignment";
    } else if (kind == 11) {
      missingLeft = "could not find variable before 'in'";
      missingRight = "could not find variable after 'in'";
    } else if (kind <= 13) {
      missingLeft = "could not find variable before comparison";
      missingRight = "could not find variable after comparison";
    } else {
      missingLeft = "could not find variable before '==='/'!=='";
      missingRight = "could not find variable after '==='/'!=='";
    }
    // While pending is set no result is pushed, because an exception has already been raised.
    bool pending = false, r = false;
    if (isUnset(left)) {
      s.throwReferenceError(missingLeft);
      pending = true;
    } else if (isUnset(right)) {
      s.throwReferenceError(missingRight);
      pending = true;
    } else if (kind <= 10) {
      r = lessThan(kind, left, right, &pending);
    } else if (kind == 11) {
      // The object test comes before the name conversion, so a wrong right side is reported
      // without converting the left.
      if (RValue_Kind(&right) != VALUE_OBJECT) {
        s.throwTypeError("right-hand side of in operator must be an object");
        pending = true;
      } else {
        RValue name;
        RValue_InitUnset(&name);
        pending = !converted(F_JS_ToString(&name, &left), "could not convert left-hand side of in operator to a string");
        if (!pending) {
          RValue found;
          RValue_InitUnset(&found);
          const char* text = RValue_GetText(&name);
          s.getProperty(right.pObj, &found, text != nullptr ? text : "");
          // Only an unset answer means the property is absent; any other kind counts as present.
          r = !isUnset(found);
          RValue_Free(&found);
        }
        RValue_Free(&name);
      }
    } else if (kind <= 13) {
      RValue out;
      RValue_InitUnset(&out);
      pending = s.abstractEquals(&out, &left, &right) != 0;
      // Kind 12 wants equal and kind 13 wants unequal: for unequal operands the left part is
      // false, so 12 yields false and 13 yields true.
      r = (out.val != 0.0) == (kind == 12);
      RValue_Free(&out);
    } else {
      // The same scheme with 14 as the positive kind; this service has no failure to report.
      r = s.strictEquals(&left, &right) == (kind == 14);
    }
    if (!pending) {
      // A comparison leaves a 4-byte boolean entry, not a 16-byte value.
      p -= 4;
      Store(p, int32_t(r ? 1 : 0));
    }
  }
  RValue_Free(&left);
  RValue_Free(&right);
  return p;
}

}  // namespace

namespace vmops {

// Moves both positions of the frame, the byte offset and the instruction index, to the end of the
// code; they must be changed together. Without a buffer the index becomes 0.
void EndCode(VMFrame* frame) {
  frame->pc = frame->codeLength;
  frame->nextIndex = frame->buffer != nullptr ? frame->buffer->m_instrCount : 0;
}

// On false the error has been reported and the frame ended. Callers have taken their operands by
// then and must still free them.
bool ScriptReady(uint32_t word, VMFrame* frame) {
  if (servicesReady()) return true;
  Error_Runtime("Script-mode instruction 0x%08X at offset %d in %s needs the script object runtime, which is not available",
                word, frame->currentOffset, VM_FrameName(frame));
  EndCode(frame);
  return false;
}

uint8_t* ScriptBinary(uint32_t word, uint8_t* sp, VMFrame* frame, int op) {
  // Number op number: what the conversions below give for two numbers,
  // without them.
  if (op <= OP_MOD && op != OP_ADD_NUMERIC) {
    double x, y;
    // The right number lies at sp and the left one 16 bytes further: for 7 - 2, y is 2 and x is 7.
    // The left is looked at only after the right proved to be a 16-byte value, since otherwise sp
    // + 16 would not be its start. If the services are missing, the slow path reports it.
    if (numberEntry(RightType(word), sp, &y) && numberEntry(LeftType(word), sp + 16, &x) && servicesReady()) [[likely]] {
      double z;
      switch (op) {
        case OP_ADD: z = x + y; break;
        case OP_SUB: z = x - y; break;
        case OP_MUL: z = x * y; break;
        case OP_DIV: z = x / y; break;
        default: z = ScriptRemainder(x, y); break;
      }
      // The result takes the place of the left operand, so 32 bytes go and 16 come back.
      uint8_t* p = sp + 16;
      putNumber(p, z);
      return p;
    }
  }
  return scriptBinarySlow(word, sp, frame, op);
}

uint8_t* ScriptUnary(uint32_t word, uint8_t* sp, VMFrame* frame, int op) {
  RValue v;
  uint8_t* p = take(&v, RightType(word), sp);
  if (ScriptReady(word, frame)) {
    const char* missing = op == OP_NEG          ? "could not find lhs variable in unary-"
                          : op == OP_NEG_NUMBER ? "could not find lhs variable in unary - #2"
                          : op == OP_NOT_LOGICAL ? "could not find lhs variable in logical not"
                                                 : "could not find lhs variable in binary not";
    if (isUnset(v)) {
      g_ScriptOperatorServices.throwReferenceError(missing);
    } else if (op == OP_NOT_LOGICAL) {
      p -= 4;
      // The truth value is stored inverted, as a 4-byte boolean; this conversion has no failure
      // path.
      Store(p, int32_t(g_ScriptOperatorServices.toBoolean(&v) ? 0 : 1));
    } else if (op == OP_NOT_BITWISE) {
      int32_t x;
      if (toInt32(v, &x, "Unary ~ could not convert expr to a number")) {
        p -= 16;
        // The complement is taken on the wrapped 32-bit integer and stored as a number: 5 gives
        // -6.
        putNumber(p, double(~x));
      }
    } else {
      // OP_NEG and OP_NEG_NUMBER share this conversion, but the sign changes only for OP_NEG; the
      // other stores the converted number as it is.
      double x;
      if (toNumber(v, &x, "Unary - could not convert expr to a number")) {
        // Negation gives the positive quiet NaN for any NaN.
        if (op == OP_NEG) x = std::isnan(x) ? std::numeric_limits<double>::quiet_NaN() : -x;
        p -= 16;
        putNumber(p, x);
      }
    }
  }
  RValue_Free(&v);
  return p;
}

uint8_t* ScriptSet(uint32_t word, uint8_t* sp, VMFrame* frame) {
  // Number against number: the answers of the comparison services for two
  // numbers (false whenever NaN takes part, except in the two "not equal"
  // kinds), without them.
  const uint32_t kind = Mode(word);
  double x, y;
  // Kind 11 is left out because 'in' needs an object on the right, so two numbers must reach the
  // TypeError in the slow form.
  if (kind >= 7 && kind <= 15 && kind != 11 && numberEntry(RightType(word), sp, &y) &&
      numberEntry(LeftType(word), sp + 16, &x) && servicesReady()) [[likely]] {
    const bool r = ScriptCompareNumbers(kind, x, y);
    // Two 16-byte entries are popped and 4 bytes pushed, so the answer sits at sp + 28, the same
    // place the slow form reaches with p -= 4.
    uint8_t* p = sp + 32 - 4;
    Store(p, int32_t(r ? 1 : 0));
    return p;
  }
  return scriptSetSlow(word, sp, frame);
}

uint8_t* ScriptConv(uint32_t word, uint8_t* sp, VMFrame* frame) {
  RValue v;
  uint8_t* p = take(&v, RightType(word), sp);
  if (ScriptReady(word, frame)) {
    if (isUnset(v)) {
      g_ScriptOperatorServices.throwReferenceError("could not find lhs variable on conv");
    } else if ((Mode(word) & 1) != 0) {
      // The lowest mode bit selects the target: set gives a 4-byte boolean, clear gives a 16-byte
      // number value. The two move the stack pointer by different amounts.
      p -= 4;
      Store(p, int32_t(g_ScriptOperatorServices.toBoolean(&v) ? 1 : 0));
    } else {
      double x;
      if (toNumber(v, &x, "DoConv - could not convert expr to a number")) {
        p -= 16;
        putNumber(p, x);
      }
    }
  }
  RValue_Free(&v);
  return p;
}

}  // namespace vmops
