// VM_Prepare: decodes a code buffer once into prepared instructions, choosing
// one handler per instruction, resolving branch targets to instruction
// indexes and reading call targets, picks the forms the instruction loop runs
// inline, and measures the largest value-stack depth of the code.
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/mem_alloc.h"
#include "vm/argument_variables.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/code_verify.h"
#include "vm/error.h"
#include "vm/interpreter.h"
#include "vm/function_table.h"
#include "vm/variable_binding.h"
#include "vm/vm_calls.h"

VMHandler VM_Handlers[32] = {};
bool VM_VerifyEnforced = true;
VMFastHandlerTable VM_FastHandlers = {};
void (*g_VMCheckPreparedInstr)(const VMBuffer* buffer, VMInstr* instr) = nullptr;

namespace {

constexpr uint32_t kDispatchPop = 5;
constexpr uint32_t kDispatchConv = 7;
constexpr uint32_t kDispatchBranch = 22;   // b; bt 23, bf 24
constexpr uint32_t kDispatchCall = 25;
constexpr uint32_t kDispatchPushEnv = 26;  // popenv 27
constexpr uint32_t kDispatchRet = 28;
constexpr uint32_t kTypeDouble = 0;
constexpr uint32_t kTypeFloat = 1;
constexpr uint32_t kTypeInt = 2;
constexpr uint32_t kTypeLong = 3;
constexpr uint32_t kTypeBool = 4;
constexpr uint32_t kTypeVariable = 5;
constexpr uint32_t kTypeString = 6;
constexpr uint32_t kTypeDebugString = 7;
constexpr uint32_t kTypeImmediate = 15;
constexpr int32_t kStackCap = 16 * 1024 * 1024;
constexpr int64_t kWithRecordBytes = 40;  // the list form; single 24, pair 32
// Variable operands: the id and the flags above it.
constexpr uint32_t kIdMask = 0x0FFFFFFFu;
constexpr uint32_t kDesignatorInWordBit = 0x20000000u;
constexpr uint32_t kInstanceOffsetBit = 0x40000000u;
constexpr uint32_t kNoIndexBit = 0x80000000u;
constexpr int32_t kDesignatorSelf = -1;
constexpr int32_t kDesignatorOther = -2;
constexpr int32_t kDesignatorGlobal = -5;
constexpr int32_t kDesignatorBuiltin = -6;
constexpr int32_t kDesignatorLocal = -7;
constexpr int32_t kDesignatorObjectProperty = -9;
constexpr int32_t kDesignatorScopeChain = -11;
constexpr int32_t kDesignatorLocalChain = -12;

uint32_t readU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

int32_t signExtend23(uint32_t word) { return int32_t(word << 9) >> 9; }

// The call form for a function id. Ids of 500000 and up are extension
// functions and go to the general call, like 499999 (script_execute); so
// do ids that name no row of the function table.
uint8_t callForm(int32_t id) {
  if (id >= 0 && id < FUNCTION_SCRIPT_BASE) {
    return id < Function_Count() ? uint8_t(VMOP_CALL_BUILTIN) : uint8_t(VMOP_CALL_GENERAL);
  }
  if (id >= FUNCTION_SCRIPT_BASE && id < FUNCTION_EXTENSION_BASE && id != FUNCTION_SCRIPT_EXECUTE) {
    return VMOP_CALL_SCRIPT;
  }
  return VMOP_CALL_GENERAL;
}

VMHandler handlerFor(uint8_t op) {
  if (op < 32) return VM_Handlers[op];
  switch (op) {
    case VMOP_FAST_LOCAL_STORE:
      return VM_FastHandlers.localStore;
    case VMOP_FAST_CONV_I_V:
      return VM_FastHandlers.convIntToValue;
    case VMOP_CALL_BUILTIN:
      return VM_FastHandlers.callBuiltin;
    case VMOP_CALL_SCRIPT:
      return VM_FastHandlers.callScript;
    case VMOP_CALL_GENERAL:
      return VM_FastHandlers.doCall;
    case VMOP_PUSH_ROW:
      return VM_FastHandlers.pushRow;
    case VMOP_POP_ROW:
      return VM_FastHandlers.popRow;
    default:
      return nullptr;
  }
}

uint32_t mode(uint32_t word) { return (word >> 8) & 0xF; }

// Classic (not script) behaviour of an operator by its mode bits.
bool classicOperator(uint32_t dispatch, uint32_t word) {
  const uint32_t m = mode(word);
  switch (dispatch) {
    case 12:  // add
      return m != 1 && m != 2;
    case 13:  // sub
    case 8:   // mul
    case 9:   // div
    case 11:  // mod
      return m != 1;
    case 10:  // rem
      return true;
    case 17:  // neg
    case 18:  // not
      return m != 1 && m != 2;
    default:  // and, or, xor, shl, shr
      return m == 0;
  }
}

// A variable operand with its designator in the word, without an index or
// an instance offset.
bool plainReference(const VMInstr& in) {
  if (in.operandSize != 4) return false;
  const uint32_t reference = readU32(in.operand);
  return (reference & kNoIndexBit) != 0 && (reference & kDesignatorInWordBit) != 0 &&
         (reference & kInstanceOffsetBit) == 0;
}

// A variable operand naming a user variable or property with `designator`
// in the word, without an index or an instance offset.
bool plainUserReference(const VMInstr& in, int32_t designator) {
  if (!plainReference(in) || int16_t(in.word & 0xFFFF) != designator) return false;
  const uint32_t id = readU32(in.operand) & kIdMask;
  return id >= uint32_t(VARIABLE_ID_BASE) && id != kIdMask;
}

// A variable operand naming a user variable of the running frame's locals
// (designator -7 in the word), without an index or an instance offset.
bool localReference(const VMInstr& in) { return plainUserReference(in, kDesignatorLocal); }

// A variable operand naming an element of a user variable of the running
// frame's locals: designator -7 in the word, the index on the stack, no
// instance offset.
bool localElementReference(const VMInstr& in) {
  if (in.operandSize != 4 || int16_t(in.word & 0xFFFF) != kDesignatorLocal) return false;
  const uint32_t reference = readU32(in.operand);
  if ((reference & kNoIndexBit) != 0 || (reference & kDesignatorInWordBit) == 0 ||
      (reference & kInstanceOffsetBit) != 0) {
    return false;
  }
  const uint32_t id = reference & kIdMask;
  return id >= uint32_t(VARIABLE_ID_BASE) && id != kIdMask;
}

// The inline form of a push.v or pop.v.v of a user variable of self, other
// or global, or of push.v of an argumentN row; `dispatch` when none.
uint8_t variableForm(const VMInstr& in, uint32_t dispatch) {
  if (!plainReference(in)) return uint8_t(dispatch);
  const bool pop = dispatch == kDispatchPop;
  const uint32_t id = readU32(in.operand) & kIdMask;
  const int32_t designator = int16_t(in.word & 0xFFFF);
  if (id >= uint32_t(VARIABLE_ID_BASE) && id != kIdMask) {
    switch (designator) {
      case kDesignatorSelf:
        return pop ? VMOP_POP_SELF : VMOP_PUSH_SELF;
      case kDesignatorOther:
        return pop ? VMOP_POP_OTHER : VMOP_PUSH_OTHER;
      case kDesignatorGlobal:
        return pop ? VMOP_POP_GLOBAL : VMOP_PUSH_GLOBAL;
      default:
        return uint8_t(dispatch);
    }
  }
  const bool argumentDesignator = designator == kDesignatorSelf || designator == kDesignatorBuiltin;
  if (!pop && argumentDesignator && Variable_ArgumentNumber(int32_t(id)) >= 0) return VMOP_PUSH_ARGUMENT;
  return uint8_t(dispatch);
}

// A variable operand naming a user variable through the scope chain
// (designator -11 in the word), without an index or an instance offset.
bool scopeReference(const VMInstr& in) { return plainUserReference(in, kDesignatorScopeChain); }

// A variable operand naming a property of the object on the stack (-9) or
// a variable along the locals chain (-12) with the designator in the word,
// without an index or an instance offset.
bool propertyStoreReference(const VMInstr& in) {
  const int32_t designator = int16_t(in.word & 0xFFFF);
  if (!plainReference(in) || (designator != kDesignatorObjectProperty && designator != kDesignatorLocalChain)) {
    return false;
  }
  const uint32_t id = readU32(in.operand) & kIdMask;
  return id >= uint32_t(VARIABLE_ID_BASE) && id != kIdMask;
}

// A variable operand naming a user variable along the locals chain
// (designator -12 in the word), without an index or an instance offset.
bool chainReference(const VMInstr& in) { return plainUserReference(in, kDesignatorLocalChain); }

// A variable operand naming a user property of the object value on the
// stack (designator -9 in the word), without an index or an instance
// offset.
bool memberReference(const VMInstr& in) { return plainUserReference(in, kDesignatorObjectProperty); }

// The row form of a push.v or pop.v.v of a built-in row through self or
// other, or `dispatch` when the access is not one (or the forms are not
// installed). argumentN pushes take their inline form instead.
uint8_t rowForm(const VMInstr& in, uint32_t dispatch) {
  const bool pop = dispatch == kDispatchPop;
  const bool push = dispatch == 0 && (in.word >> 24) == 0xC0;
  if ((!push && !pop) || in.type1 != kTypeVariable || (pop && in.type2 != kTypeVariable) || !plainReference(in)) {
    return uint8_t(dispatch);
  }
  const uint32_t id = readU32(in.operand) & kIdMask;
  const int32_t designator = int16_t(in.word & 0xFFFF);
  const bool through = designator == kDesignatorSelf || designator == kDesignatorBuiltin || designator == kDesignatorOther;
  if (!through || id >= uint32_t(BUILTIN_VARIABLE_ID_LIMIT) || VM_Handlers[dispatch] == nullptr) return uint8_t(dispatch);
  if (pop) return VM_FastHandlers.popRow != nullptr ? uint8_t(VMOP_POP_ROW) : uint8_t(dispatch);
  if (designator != kDesignatorOther && Variable_ArgumentNumber(int32_t(id)) >= 0) return uint8_t(dispatch);
  const bool installed = VM_FastHandlers.pushRow != nullptr && g_VMPushVariable != nullptr;
  return installed ? uint8_t(VMOP_PUSH_ROW) : uint8_t(dispatch);
}

// The inline form of an instruction, or its dispatch index when it has none.
uint8_t inlineForm(const VMInstr& in, uint32_t dispatch) {
  const uint32_t word = in.word;
  const uint32_t opcode = word >> 24;
  const uint32_t t1 = in.type1, t2 = in.type2;
  switch (dispatch) {
    case 0:
      if (opcode != 0xC0) break;
      if (t1 == kTypeVariable) {
        if (localReference(in)) return VMOP_PUSH_LOCAL;
        if (localElementReference(in)) return VMOP_PUSH_LOCAL_ELEM;
        const uint8_t form = variableForm(in, dispatch);
        if (form != dispatch) return form;
        return scopeReference(in) ? uint8_t(VMOP_PUSH_SCOPE) : uint8_t(VMOP_PUSH_VAR);
      }
      if (t1 == kTypeFloat || t1 == kTypeInt || t1 == kTypeBool) return in.operandSize == 4 ? VMOP_PUSH_4 : 0;
      if (t1 == kTypeImmediate) return VMOP_PUSH_4;
      if (t1 == kTypeDouble || t1 == kTypeLong) return in.operandSize == 8 ? VMOP_PUSH_8 : 0;
      if (t1 == kTypeString && in.operandSize == 4) return VMOP_PUSH_TEXT;
      break;
    case 4:
      return VMOP_PUSH_4;
    case kDispatchPop:
      if (t1 == kTypeVariable && t2 == kTypeVariable) {
        const uint8_t form = variableForm(in, dispatch);
        if (form != dispatch) return form;
        return propertyStoreReference(in) ? uint8_t(VMOP_POP_PROPERTY) : form;
      }
      break;
    case kDispatchConv:
      if (mode(word) == 0 && t1 == kTypeDouble && t2 == kTypeVariable) return VMOP_CONV_D_V;
      if (mode(word) == 0 && t1 == kTypeInt && t2 == kTypeDouble) return VMOP_CONV_I_D;
      if (mode(word) == 0 && t1 == kTypeDouble && t2 == kTypeInt) return VMOP_CONV_D_I;
      if (mode(word) == 0 && t1 == kTypeString && t2 == kTypeVariable) return VMOP_CONV_S_V;
      if (mode(word) != 0 || t1 != kTypeVariable) break;
      if (t2 == kTypeInt) return VMOP_CONV_V_I;
      if (t2 == kTypeBool) return VMOP_CONV_V_B;
      break;
    case 6: {
      const uint32_t typeByte = (word >> 16) & 0xFF;
      // Bits 8-14 select the swap form; bit 15 alone is the pick form.
      if ((word & 0x7F00) != 0) break;
      if (typeByte == kTypeVariable && (word & 0xFFFF) == 0) return VMOP_DUP_V0;
      if (typeByte <= kTypeBool) return (word & 0x8000) ? VMOP_DUP_PICK : VMOP_DUP_BYTES;
      break;
    }
    case 9:
      if (mode(word) == 1 && t1 == kTypeVariable && t2 == kTypeVariable) return VMOP_SCRIPT_DIV_VV;
      break;
    case 11:
      if (mode(word) == 1 && t1 == kTypeVariable && t2 == kTypeVariable) return VMOP_SCRIPT_MOD_VV;
      break;
    case 8:
    case 12:
    case 13: {
      if (mode(word) == 1 && t1 == kTypeVariable && t2 == kTypeVariable) {
        return uint8_t(dispatch == 12 ? VMOP_SCRIPT_ADD_VV : dispatch == 13 ? VMOP_SCRIPT_SUB_VV : VMOP_SCRIPT_MUL_VV);
      }
      if (!classicOperator(dispatch, word)) break;
      const uint8_t base = dispatch == 12 ? 0 : dispatch == 13 ? 1 : 2;
      if (t1 == kTypeInt && t2 == kTypeInt) return uint8_t(VMOP_ADD_II + base);
      if (t1 == kTypeDouble && t2 == kTypeDouble) return uint8_t(VMOP_ADD_DD + base);
      if (t1 == kTypeVariable && t2 == kTypeVariable) return uint8_t(VMOP_ADD_VV + base);
      if (t1 == kTypeDouble && t2 == kTypeVariable) return uint8_t(VMOP_ADD_DV + base);
      if (t1 == kTypeVariable && t2 == kTypeDouble) return uint8_t(VMOP_ADD_VD + base);
      if (t1 == kTypeInt && t2 == kTypeVariable) return uint8_t(VMOP_ADD_IV + base);
      if (t1 == kTypeVariable && t2 == kTypeInt) return uint8_t(VMOP_ADD_VI + base);
      break;
    }
    case 21:
      if (mode(word) >= 7 && mode(word) != 11 && t1 == kTypeVariable && t2 == kTypeVariable) {
        return VMOP_SCRIPT_SET_VV;
      }
      if (mode(word) < 1 || mode(word) > 6) break;
      if (t1 == kTypeInt && t2 == kTypeInt) return VMOP_SET_II;
      if (t1 == kTypeDouble && t2 == kTypeDouble) return VMOP_SET_DD;
      if (t1 == kTypeVariable && t2 == kTypeVariable) return VMOP_SET_VV;
      if (t1 == kTypeDouble && t2 == kTypeVariable) return VMOP_SET_DV;
      if (t1 == kTypeVariable && t2 == kTypeDouble) return VMOP_SET_VD;
      if (t1 == kTypeInt && t2 == kTypeVariable) return VMOP_SET_IV;
      if (t1 == kTypeVariable && t2 == kTypeInt) return VMOP_SET_VI;
      break;
    case kDispatchCall:
      if (t1 == kTypeVariable) return VMOP_CALL_VALUE;
      break;
    case 22:
    case 23:
    case 24:
      if (in.arg >= 0) return uint8_t(VMOP_B + (dispatch - kDispatchBranch));
      break;
    case 30:
    case 31:
      if (opcode == 0xFF) return (word & 0xFFFF) == 0xFFFF ? uint8_t(VMOP_CHKINDEX) : uint8_t(dispatch);
      if (t1 == kTypeFloat || t1 == kTypeInt || t1 == kTypeBool) return VMOP_POPZ_4;
      if (t1 == kTypeDouble || t1 == kTypeLong) return VMOP_POPZ_8;
      if (t1 == kTypeVariable) return VMOP_POPZ_V;
      break;
    default:
      break;
  }
  return uint8_t(dispatch);
}

// Width of the result entry of a classic two-operand operator by the types
// the word gives (left, right), 0 when the pair has none.
uint32_t resultBytes(uint32_t dispatch, uint32_t left, uint32_t right) {
  auto number = [](uint32_t t) { return t == kTypeDouble || t == kTypeInt || t == kTypeLong; };
  const bool addMul = dispatch == 12 || dispatch == 8;
  const bool andOr = dispatch == 14 || dispatch == 15;
  const bool bitwise = andOr || dispatch == 16 || dispatch == 19 || dispatch == 20;
  if ((left == kTypeVariable && (number(right) || right == kTypeVariable)) ||
      (right == kTypeVariable && number(left))) {
    return 16;
  }
  if (addMul && ((left == kTypeVariable && right == kTypeString) || (left == kTypeString && right == kTypeVariable))) {
    return 16;
  }
  if (andOr && ((left == kTypeVariable && right == kTypeBool) || (left == kTypeBool && right == kTypeVariable))) {
    return 16;
  }
  if (left == kTypeInt && right == kTypeInt) return 4;
  if (bitwise && left == kTypeBool && right == kTypeBool) return 4;
  if (addMul && left == kTypeString && right == kTypeString) return sizeof(void*);
  if (number(left) && number(right)) return 8;
  return 0;
}

// Bytes a variable reference takes off the stack before the value: the
// array index and instance when they are on the stack, the object or the
// container and key of designators -9 and -10.
uint32_t referenceBytes(uint32_t word, uint32_t reference, bool hasOperand) {
  uint32_t bytes = 0;
  int32_t designator = int16_t(word & 0xFFFF);
  if (hasOperand) {
    if ((reference & 0x80000000u) == 0) bytes += 4;
    if ((reference & 0x20000000u) == 0) {
      bytes += 4;
      designator = 0;
    }
  }
  if (designator == -9) bytes += 16;
  if (designator == -10) bytes += 32;
  return bytes;
}

enum class Flow { Next, Branch, Jump, End };

// What one instruction does to the stack depth: bytes popped, bytes pushed
// (the peak is the larger of the depth before and after), and where control
// goes. With-block records count as their largest form (40 bytes).
Flow stackEffect(const VMInstr& in, int64_t* pops, int64_t* pushes) {
  const uint32_t word = in.word;
  const uint32_t dispatch = (word >> 24) & 0x1F;
  const uint32_t t1 = in.type1, t2 = in.type2;
  *pops = 0;
  *pushes = 0;
  switch (dispatch) {
    case 0:
      if (t1 == kTypeVariable || (word >> 24) == 0x80) {
        *pops = referenceBytes(word, uint32_t(in.arg), in.operandSize == 4);
        *pushes = 16;
      } else {
        *pushes = VM_EntryBytes(t1);
      }
      return Flow::Next;
    case 1:
    case 2:
    case 3:
      *pushes = 16;
      return Flow::Next;
    case 4:
      *pushes = 4;
      return Flow::Next;
    case 5:
      if (t1 == kTypeImmediate) {
        const int64_t m = int64_t(int8_t((word >> 8) & 0xFF)) * 4;
        if (m >= 0) *pops = m;
        else *pushes = -m;
      } else if (t1 == kTypeInt || t1 == kTypeVariable) {
        *pops = referenceBytes(word, uint32_t(in.arg), in.operandSize == 4);
        if (t2 == 8) *pushes = 16;  // delete: a bool result
        else *pops += VM_EntryBytes(t2);
      }
      return Flow::Next;
    case 6: {
      const uint32_t typeByte = (word >> 16) & 0xFF;
      const uint32_t width = typeByte < 16 ? VM_EntryBytes(typeByte) : 0;
      if ((word & 0x7F00) == 0) *pushes = (word & 0x8000) ? width : int64_t(width) * ((word & 0x7FFF) + 1);
      return Flow::Next;
    }
    case 7: {
      const uint32_t m = mode(word);
      *pops = VM_EntryBytes(t1);
      *pushes = (m & 1) ? 4 : (m & 3) == 2 ? 16 : VM_EntryBytes(t2);
      return Flow::Next;
    }
    case 17:
    case 18:
      if (!classicOperator(dispatch, word)) {
        *pops = VM_EntryBytes(t1);
        *pushes = dispatch == 18 && mode(word) == 1 ? 4 : 16;
      }
      return Flow::Next;
    case 21:
      *pops = VM_EntryBytes(t1) + VM_EntryBytes(t2);
      *pushes = 4;
      return Flow::Next;
    case 22:
      return Flow::Jump;
    case 23:
    case 24:
      *pops = 4;
      return Flow::Branch;
    case 25:
      *pops = 16 * int64_t(word & 0xFFFF) + (t1 == kTypeVariable ? 32 : 0);
      *pushes = 16;
      return Flow::Next;
    case 26:
      *pops = (word & 0x800000u) ? 16 : 4;
      *pushes = kWithRecordBytes;
      return Flow::Branch;
    case 27:
      return Flow::Branch;  // falling through pops the record (see measureDepth)
    case 28:
    case 29:
      return Flow::End;
    case 30:
    case 31:
      if ((word >> 24) != 0xFF) *pops = t1 == kTypeDebugString ? 0 : VM_EntryBytes(t1);
      return Flow::Next;
    default:  // the two-operand operators
      *pops = VM_EntryBytes(t1) + VM_EntryBytes(t2);
      *pushes = classicOperator(dispatch, word) ? resultBytes(dispatch, t2, t1) : 16;
      return Flow::Next;
  }
}

// Largest depth over every path, walked from the first instruction and from
// every instruction no earlier path reaches (code records sharing the buffer
// start there). Where paths meet the larger depth is kept; an instruction
// whose depth keeps rising is a loop that grows the stack without bound.
void measureDepth(VMBuffer* buffer) {
  const int32_t count = buffer->m_instrCount;
  const VMInstr* instrs = buffer->m_instrs;
  std::vector<int64_t> depth(size_t(count), -1);
  std::vector<uint8_t> raised(size_t(count), 0);
  std::vector<int32_t> work;
  int64_t largest = 0;
  bool unbounded = false;
  auto reach = [&](int32_t index, int64_t d) {
    if (index < 0 || index >= count) return;
    if (d <= depth[size_t(index)]) return;
    if (depth[size_t(index)] >= 0) {
      if (raised[size_t(index)] >= 8) {
        unbounded = true;
        return;
      }
      ++raised[size_t(index)];
    }
    depth[size_t(index)] = d;
    work.push_back(index);
  };
  for (int32_t start = 0; start < count; ++start) {
    if (depth[size_t(start)] >= 0) continue;
    reach(start, 0);
    while (!work.empty()) {
      const int32_t i = work.back();
      work.pop_back();
      const VMInstr& in = instrs[i];
      int64_t pops, pushes;
      const Flow flow = stackEffect(in, &pops, &pushes);
      const int64_t before = depth[size_t(i)];
      int64_t after = before - pops + pushes;
      if (after > kStackCap) {
        unbounded = true;
        after = kStackCap;
      }
      if (after > largest) largest = after;
      if (before > largest) largest = before;
      const uint32_t dispatch = (in.word >> 24) & 0x1F;
      if (dispatch == kDispatchPushEnv + 1) {
        reach(in.arg, after);       // the next instance runs the body again
        reach(i + 1, after - kWithRecordBytes);  // the record is dropped
        continue;
      }
      if (flow == Flow::Next || flow == Flow::Branch) reach(i + 1, after);
      if (flow == Flow::Branch || flow == Flow::Jump) reach(in.arg, after);
    }
  }
  buffer->m_maxDepth = int32_t(largest > kStackCap ? kStackCap : largest);
  buffer->m_depthUnbounded = unbounded;
}

// A variable operand whose designator is in the word and names self, other,
// all, noone, global, a built-in row or an object: none of these reads the
// call's locals.
bool designatorWithoutLocals(const VMInstr& in) {
  if (in.operandSize != 4) return false;
  if ((readU32(in.operand) & kDesignatorInWordBit) == 0) return false;
  const int32_t designator = int16_t(in.word & 0xFFFF);
  return designator >= 0 || (designator <= kDesignatorSelf && designator >= kDesignatorBuiltin);
}

// Every instruction of refused code: the verifier's reason, and the end.
uint8_t* refusedCode(uint32_t, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  const VMBuffer* buffer = frame->buffer;
  VMError(frame, "%s", buffer != nullptr && buffer->m_refusal != nullptr ? buffer->m_refusal : "Code refused");
  VM_EndCode(frame);
  return sp;
}

}  // namespace

bool VM_InstrTouchesLocals(const VMInstr& in) {
  const uint32_t opcode = in.word >> 24;
  const uint32_t dispatch = opcode & 0x1F;
  switch (dispatch) {
    case 0:
      // Constants; a variable push names its instance.
      if (opcode == 0xC0 && in.type1 != kTypeVariable) return false;
      return !designatorWithoutLocals(in);
    case 4:
    case 6:
    case 7:
    case 22:
    case 23:
    case 24:
    case 26:
    case 27:
    case 28:
    case 29:
      return false;
    case kDispatchPop:
      // pop.e moves stack entries; every other pop stores a variable.
      if (in.type1 == kTypeImmediate) return false;
      return !designatorWithoutLocals(in);
    case kDispatchCall: {
      if (in.type1 != kTypeInt || in.operandSize != 4) return true;
      if (in.arg < 0 || in.arg >= FUNCTION_SCRIPT_BASE) return false;
      // Internal built-ins (closures, exceptions) work on the caller's scope.
      const char* name = nullptr;
      BuiltinFunction handler = nullptr;
      int count = 0;
      Function_GetInfo(in.arg, &name, &handler, &count);
      return name != nullptr && name[0] == '@' && name[1] == '@';
    }
    case 30:
    case 31:
      if (opcode != 0xFF) return false;
      return (in.word & 0xFFFF) != 0xFFFF && (in.word & 0xFFFF) != 0;
    default:
      // The operators (8 to 21) work on the stack alone.
      return dispatch < 8 || dispatch > 21;
  }
}

uint32_t VM_EntryBytes(uint32_t type) {
  switch (type & 0xF) {
    case 0:
    case 3:
      return 8;
    case 1:
    case 2:
    case 4:
    case kTypeImmediate:
      return 4;
    case 5:
      return 16;
    case 6:
    case 7:
      return sizeof(void*);
    default:
      return 0;
  }
}

void VM_Decode(const uint8_t* code, uint32_t size, VMInstr** instrsOut, int32_t** mapOut, int32_t* countOut,
               int32_t* endOut) {
  if (code == nullptr) size = 0;
  // Count the whole instructions; one whose word or operand runs past the
  // end is where the code ends.
  uint32_t count = 0, end = 0;
  while (uint64_t(end) + 4 <= size) {
    uint32_t word = readU32(code + end);
    uint32_t length = 4 + ((word & 0x40000000u) ? VM_OperandSize((word >> 16) & 0xF) : 0);
    if (uint64_t(end) + length > size) break;
    end += length;
    ++count;
  }

  const uint64_t instrBytes = (uint64_t(count) + 1) * sizeof(VMInstr);
  const uint64_t mapBytes = (uint64_t(size) / 4 + 1) * sizeof(int32_t);
  if (instrBytes > 0xFFFF0000u || mapBytes > 0xFFFF0000u) OutOfMemoryHandler(instrBytes + mapBytes);
  auto* instrs = static_cast<VMInstr*>(MemAlloc(uint32_t(instrBytes), __FILE__, __LINE__, true));
  auto* map = static_cast<int32_t*>(MemAlloc(uint32_t(mapBytes), __FILE__, __LINE__, false));
  std::memset(map, 0xFF, size_t(mapBytes));  // -1: not the start of an instruction

  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    map[offset / 4] = int32_t(i);
    uint32_t word = readU32(code + offset);
    VMInstr& in = instrs[i];
    in.word = word;
    in.offset = offset;
    in.type1 = uint8_t((word >> 16) & 0xF);
    in.type2 = uint8_t((word >> 20) & 0xF);
    in.operandSize = uint8_t((word & 0x40000000u) ? VM_OperandSize(in.type1) : 0);
    in.operand = in.operandSize ? code + offset + 4 : nullptr;
    offset += 4 + in.operandSize;
  }
  map[end / 4] = int32_t(count);
  map[size / 4] = int32_t(count);
  instrs[count].offset = end;
  instrs[count].op = VMOP_END;

  for (uint32_t i = 0; i < count; ++i) {
    VMInstr& in = instrs[i];
    const uint32_t dispatch = (in.word >> 24) & 0x1F;
    in.arg = in.operandSize == 4 ? int32_t(readU32(in.operand)) : 0;
    if ((dispatch >= kDispatchBranch && dispatch <= kDispatchBranch + 2) ||
        dispatch == kDispatchPushEnv || dispatch == kDispatchPushEnv + 1) {
      int64_t target = int64_t(in.offset) + 4 * int64_t(signExtend23(in.word));
      in.arg = -1;
      if (target >= 0 && target <= int64_t(size) && target % 4 == 0) in.arg = map[target / 4];
    } else if (dispatch == 4 || (dispatch == 0 && in.type1 == 0xF)) {
      in.arg = int16_t(in.word & 0xFFFF);  // push.i, push.e
    }
  }
  *instrsOut = instrs;
  *mapOut = map;
  *countOut = int32_t(count);
  *endOut = int32_t(end);
}

// The debugger's breakpoint traps in code that is prepared while they are
// armed: the words they replaced are put back for the decoding, then the
// traps again, so the prepared form never holds a trap.
static std::vector<uint8_t*> hideTraps(uint8_t* code, uint32_t size) {
  std::vector<uint8_t*> hidden;
  if (code == nullptr || DataWatch_ArmedCount() == 0) return hidden;
  const uintptr_t low = reinterpret_cast<uintptr_t>(code);
  for (int i = 0; i < DATA_WATCH_COUNT; ++i) {
    const DataWatchEntry* e = DataWatch_At(i);
    if (e->address == DATA_WATCH_FREE || e->address < low || e->address + 4 > low + size) continue;
    auto* word = reinterpret_cast<uint8_t*>(e->address);
    if (std::memcmp(word, &DATA_WATCH_TRAP, 4) != 0) continue;
    std::memcpy(word, &e->savedWord, 4);
    hidden.push_back(word);
  }
  return hidden;
}

// The loop step forms: an instruction whose form is push.v of a local,
// followed by push.d and either add.d.v or sub.d.v and a pop.v.v to a
// local (with the test of that local after it, the step and test as one),
// or set.d.v and bt or bf, or another operator with the constant. Then the
// pairs and triples that run as one (see VMOP_ADD_IK and after), matched
// on the forms the instructions have alone; only the first instruction's
// form changes.
void fuseSequences(VMInstr* instrs, int32_t count) {
  std::vector<uint8_t> alone(size_t(count) + 1);
  for (int32_t i = 0; i <= count; ++i) alone[size_t(i)] = instrs[i].op;
  // The operator's place (0 add, 1 sub, 2 mul) among three forms in a row
  // starting at `first`, or -1.
  const auto place = [](uint8_t op, uint8_t first) { return op >= first && op < first + 3 ? op - first : -1; };
  // push.v local, push.d K, set.d.v and bt or bf from `at` on: the caller
  // knows the four exist.
  const auto localTestAt = [](const VMInstr* in, const uint8_t* op, int32_t at) {
    return op[at] == VMOP_PUSH_LOCAL && op[at + 1] == VMOP_PUSH_8 && in[at + 1].type1 == kTypeDouble &&
           op[at + 2] == VMOP_SET_DV && (op[at + 3] == VMOP_BT || op[at + 3] == VMOP_BF);
  };
  // push.v local, conv.v.i and break chkindex from `at` on: the caller
  // knows the three exist.
  const auto localIndexAt = [](const uint8_t* op, int32_t at) {
    return op[at] == VMOP_PUSH_LOCAL && op[at + 1] == VMOP_CONV_V_I && op[at + 2] == VMOP_CHKINDEX;
  };
  // 0 for push.v local.A[] at `at`, 1 for pop.v.v local.A[], else -1.
  const auto elementAt = [](const uint8_t* op, int32_t at) {
    return op[at] == VMOP_PUSH_LOCAL_ELEM ? 0 : op[at] == VMOP_POP_LOCAL_ELEM ? 1 : -1;
  };
  static_assert(VMOP_LOCAL_INT_POP_ELEM == VMOP_LOCAL_INT_PUSH_ELEM + 1 &&
                VMOP_LOCAL_INDEX_2D_POP_ELEM == VMOP_LOCAL_INDEX_2D_PUSH_ELEM + 1);
  for (int32_t i = 0; i + 1 < count; ++i) {
    VMInstr* in = instrs + i;
    const uint8_t* op = alone.data() + i;
    int k;
    if (i + 3 < count && localTestAt(in, op, 0)) {
      in[0].op = VMOP_LOCAL_TEST;
      continue;
    }
    if (i + 2 < count && op[0] == VMOP_PUSH_LOCAL && op[1] == VMOP_PUSH_8 && in[1].type1 == kTypeDouble) {
      if (i + 3 < count && (op[2] == VMOP_ADD_DV || op[2] == VMOP_SUB_DV) && op[3] == VMOP_POP_LOCAL) {
        // The test must read the local the step stored.
        const bool test = i + 7 < count && localTestAt(in, op, 4) && in[4].arg == in[3].arg;
        // A counted loop's close (an add, "less than", bt) has a form of its
        // own; the set's arg holds its comparison kind (1: less than).
        const bool addLessBt = test && op[2] == VMOP_ADD_DV && in[6].arg == 1 && op[7] == VMOP_BT;
        in[0].op = addLessBt ? uint8_t(VMOP_LOCAL_ADD_TEST_LT_BT)
                   : test    ? uint8_t(VMOP_LOCAL_STEP_TEST)
                             : uint8_t(VMOP_LOCAL_STEP);
        continue;
      }
      if ((k = place(op[2], VMOP_ADD_DV)) >= 0) {
        in[0].op = uint8_t(VMOP_LOCAL_ADD_K + k);
        continue;
      }
    }
    // self.X += K (other.X): the pop names the variable the push read.
    const bool selfPush = op[0] == VMOP_PUSH_SELF;
    if (i + 3 < count && (selfPush || op[0] == VMOP_PUSH_OTHER) && op[1] == VMOP_PUSH_8 &&
        in[1].type1 == kTypeDouble && op[2] == VMOP_ADD_DV && op[3] == (selfPush ? VMOP_POP_SELF : VMOP_POP_OTHER) &&
        in[3].arg == in[0].arg) {
      in[0].op = selfPush ? uint8_t(VMOP_SELF_ADD_K) : uint8_t(VMOP_OTHER_ADD_K);
      continue;
    }
    if (i + 2 < count && op[0] == VMOP_PUSH_SCOPE && op[1] == VMOP_PUSH_SCOPE && op[2] == VMOP_PUSH_VAR &&
        readU32(in[1].operand) == readU32(in[0].operand) && memberReference(in[2])) {
      in[0].op = i + 3 < count && op[3] == VMOP_CALL_VALUE ? uint8_t(VMOP_PUSH_SCOPE_METHOD_CALL)
                                                          : uint8_t(VMOP_PUSH_SCOPE_METHOD);
      continue;
    }
    // -12.X += K: the store names the variable the push read.
    if (i + 3 < count && op[0] == VMOP_PUSH_VAR && chainReference(in[0]) && op[1] == VMOP_PUSH_8 &&
        in[1].type1 == kTypeDouble && op[2] == VMOP_ADD_DV && op[3] == VMOP_POP_PROPERTY &&
        int16_t(in[3].word & 0xFFFF) == kDesignatorLocalChain && readU32(in[3].operand) == readU32(in[0].operand)) {
      in[0].op = VMOP_CHAIN_ADD_K;
      continue;
    }
    if (i + 2 < count && op[0] == VMOP_PUSH_LOCAL && op[1] == VMOP_PUSH_LOCAL && op[2] == VMOP_PUSH_VAR &&
        readU32(in[1].operand) == readU32(in[0].operand) && memberReference(in[2])) {
      in[0].op = VMOP_PUSH_LOCAL_METHOD;
      continue;
    }
    if (op[0] == VMOP_PUSH_TEXT && op[1] == VMOP_CONV_S_V) {
      in[0].op = VMOP_PUSH_TEXT_VALUE;
      continue;
    }
    // An argument tested against a double constant, or with one added
    // (sub, mul); the constant's own forms come next in this pass.
    if (i + 2 < count && op[0] == VMOP_PUSH_ARGUMENT && op[1] == VMOP_PUSH_8 && in[1].type1 == kTypeDouble) {
      if (i + 3 < count && op[2] == VMOP_SET_DV && (op[3] == VMOP_BT || op[3] == VMOP_BF)) {
        // The set's arg holds its comparison kind (1: less than).
        const bool bt = op[3] == VMOP_BT;
        in[0].op = in[2].arg != 1 ? uint8_t(VMOP_ARG_TEST_K) : bt ? uint8_t(VMOP_ARG_LT_K_BT) : uint8_t(VMOP_ARG_LT_K_BF);
        continue;
      }
      if ((k = place(op[2], VMOP_ADD_DV)) >= 0) {
        in[0].op = uint8_t(VMOP_ARG_ADD_K + k);
        continue;
      }
    }
    // A + (B op C) of three arguments: the forms after the first keep
    // theirs (B's pair with C, the operator, the add in any form).
    if (i + 4 < count && op[0] == VMOP_PUSH_ARGUMENT && op[1] == VMOP_PUSH_ARGUMENT && op[2] == VMOP_PUSH_ARGUMENT &&
        (k = place(op[3], VMOP_ADD_VV)) >= 0 && op[4] == VMOP_ADD_VV) {
      in[0].op = uint8_t(VMOP_ARG_ADD_ARG_ARG_ADD + k);
      continue;
    }
    if (op[0] == VMOP_PUSH_ARGUMENT && op[1] == VMOP_RET_V) {
      in[0].op = VMOP_ARG_RET;
      continue;
    }
    if (i + 2 < count && op[0] == VMOP_PUSH_ARGUMENT && op[1] == VMOP_PUSH_ARGUMENT &&
        (k = place(op[2], VMOP_ADD_VV)) >= 0) {
      in[0].op = uint8_t(VMOP_ARG_ARG_ADD + k);
      continue;
    }
    if (op[0] == VMOP_PUSH_8 && in[0].type1 == kTypeDouble && op[1] == VMOP_CONV_D_V) {
      in[0].op = VMOP_PUSH_D_V;
      continue;
    }
    if (i + 2 < count && op[0] == VMOP_PUSH_8 && op[1] == VMOP_SET_DV && (op[2] == VMOP_BT || op[2] == VMOP_BF)) {
      in[0].op = VMOP_TEST_VK;
      continue;
    }
    if (op[0] == VMOP_PUSH_4 && (k = place(op[1], VMOP_ADD_II)) >= 0) {
      in[0].op = uint8_t(VMOP_ADD_IK + k);
    } else if (op[0] == VMOP_PUSH_8 && (k = place(op[1], VMOP_ADD_DD)) >= 0) {
      in[0].op = uint8_t(VMOP_ADD_DK + k);
    } else if (op[0] == VMOP_PUSH_8 && (k = place(op[1], VMOP_ADD_DV)) >= 0) {
      in[0].op = uint8_t(VMOP_ADD_VK + k);
    } else if ((k = place(op[0], VMOP_ADD_VV)) >= 0 && op[1] == VMOP_POP_LOCAL) {
      in[0].op = uint8_t(VMOP_ADD_VV_LOCAL + k);
    } else if ((k = place(op[0], VMOP_ADD_VV)) >= 0 && op[1] == VMOP_RET_V) {
      in[0].op = uint8_t(VMOP_ADD_VV_RET + k);
    } else if (op[0] == VMOP_DUP_4 && (op[1] == VMOP_BT || op[1] == VMOP_BF)) {
      in[0].op = op[1] == VMOP_BT ? uint8_t(VMOP_DUP_BRANCH) : uint8_t(VMOP_DUP_BRANCH_FALSE);
    } else if (i + 8 < count && localIndexAt(op, 0) && op[3] == VMOP_PUSH_4 && op[4] == VMOP_MUL_II &&
               localIndexAt(op, 5) && op[8] == VMOP_ADD_II) {
      // With an element access of a local after it, the element too.
      const int elem = i + 9 < count ? elementAt(op, 9) : -1;
      in[0].op = elem >= 0 ? uint8_t(VMOP_LOCAL_INDEX_2D_PUSH_ELEM + elem) : uint8_t(VMOP_LOCAL_INDEX_2D);
    } else if (op[0] == VMOP_PUSH_LOCAL && op[1] == VMOP_CONV_V_I) {
      const int elem = i + 2 < count ? elementAt(op, 2) : -1;
      in[0].op = i + 2 < count && op[2] == VMOP_CHKINDEX ? uint8_t(VMOP_LOCAL_INDEX)
                 : elem >= 0                             ? uint8_t(VMOP_LOCAL_INT_PUSH_ELEM + elem)
                                                         : uint8_t(VMOP_LOCAL_INT);
    }
  }
  // A local pushed before an element read of those forms and added to it
  // into a local (local.Y = local.S + local.A[...]), matched on the forms
  // the pass above gave.
  for (int32_t i = 0; i + 1 < count; ++i) {
    VMInstr* in = instrs + i;
    if (in[0].op != VMOP_PUSH_LOCAL) continue;
    if (in[1].op == VMOP_LOCAL_INT_PUSH_ELEM && i + 5 < count && in[4].op == VMOP_ADD_VV_LOCAL) {
      in[0].op = VMOP_LOCAL_ADD_INT_ELEM;
    } else if (in[1].op == VMOP_LOCAL_INDEX_2D_PUSH_ELEM && i + 12 < count && in[11].op == VMOP_ADD_VV_LOCAL) {
      in[0].op = VMOP_LOCAL_ADD_INDEX_2D_ELEM;
    } else if (in[1].op >= VMOP_LOCAL_ADD_K && in[1].op <= VMOP_LOCAL_MUL_K && i + 5 < count &&
               in[4].op == VMOP_ADD_VV_LOCAL) {
      // local.Y = local.S + local.X op K, a form for each operator
      in[0].op = in[1].op == VMOP_LOCAL_ADD_K   ? uint8_t(VMOP_LOCAL_ADD_LOCAL_K)
                 : in[1].op == VMOP_LOCAL_SUB_K ? uint8_t(VMOP_LOCAL_ADD_LOCAL_SUB_K)
                                                : uint8_t(VMOP_LOCAL_ADD_LOCAL_MUL_K);
    }
  }
}

void VM_Prepare(VMBuffer* buffer) {
  if (buffer == nullptr || buffer->Prepared()) return;
  const uint32_t size = buffer->m_size > 0 && buffer->m_code != nullptr ? uint32_t(buffer->m_size) : 0;
  VMInstr* instrs;
  int32_t* map;
  int32_t count, end;
  const std::vector<uint8_t*> hidden = hideTraps(buffer->m_code, size);
  VM_Decode(buffer->m_code, size, &instrs, &map, &count, &end);
  const VMVerifyResult proof = VM_Verify(instrs, count, map, size, buffer->m_startOffset);
  for (uint8_t* word : hidden) std::memcpy(word, &DATA_WATCH_TRAP, 4);
  buffer->m_offsetToIndex = map;
  buffer->m_instrCount = count;
  buffer->m_endOffset = end;
  buffer->m_instrs = instrs;
  const uint32_t start = buffer->m_startOffset;
  const int32_t startIndex = start % 4 == 0 && start <= size ? map[start / 4] : -1;
  buffer->m_startIndex = startIndex >= 0 && startIndex < count ? startIndex : -1;
  // The plain measure walks every instruction, reached or not, and keeps
  // the larger depth where paths meet: never less than the proof's.
  measureDepth(buffer);
  if (proof.maxDepth > buffer->m_maxDepth) buffer->m_maxDepth = proof.maxDepth;
  buffer->m_depthUnbounded = buffer->m_depthUnbounded || proof.unbounded;
  buffer->m_proven = proof.ok;
  buffer->m_directCallBytes = buffer->m_startIndex >= 0 && proof.ok ? int64_t(VM_STACK_GUARD) + VM_STACK_ROOM +
                                                              int64_t(sizeof(VMCallFrame)) + buffer->m_maxDepth + 64
                                                        : INT64_MAX;
  if (!proof.ok && VM_VerifyEnforced) {
    char text[256];
    std::snprintf(text, sizeof text, "Code refused: %s at offset %u", proof.message, proof.offset);
    buffer->m_refusal = String_Duplicate(text);
    for (int32_t i = 0; i < count; ++i) {
      instrs[i].op = 0;
      instrs[i].handler = refusedCode;
    }
    return;
  }

  bool touches = false;
  for (int32_t i = 0; i < count && !touches; ++i) touches = VM_InstrTouchesLocals(instrs[i]);
  buffer->m_touchesLocals = touches;
  for (int32_t i = 0; i < count; ++i) {
    VMInstr& in = instrs[i];
    const uint32_t dispatch = (in.word >> 24) & 0x1F;
    uint8_t op = uint8_t(dispatch);
    if (dispatch == kDispatchPop && in.type1 == kTypeVariable && in.type2 == kTypeVariable &&
               in.operandSize == 4 && int16_t(in.word & 0xFFFF) == -7) {
      op = VMOP_FAST_LOCAL_STORE;
    } else if (dispatch == kDispatchConv && ((in.word >> 8) & 0xF) == 0 && ((in.word >> 16) & 0xFF) == 0x52) {
      op = VMOP_FAST_CONV_I_V;
    } else if (dispatch == kDispatchCall && in.type1 == kTypeInt) {
      op = in.operandSize == 4 ? callForm(in.arg) : uint8_t(VMOP_CALL_GENERAL);
    } else {
      op = rowForm(in, dispatch);
    }
    in.handler = handlerFor(op);
    in.op = op < 32 ? inlineForm(in, dispatch) : op;
    if (op == VMOP_FAST_LOCAL_STORE && localReference(in)) in.op = VMOP_POP_LOCAL;
    if (op == VMOP_FAST_LOCAL_STORE && localElementReference(in)) in.op = VMOP_POP_LOCAL_ELEM;
    if ((in.op >= VMOP_SET_II && in.op <= VMOP_SET_VV) || (in.op >= VMOP_SET_DV && in.op <= VMOP_SET_VI) ||
        in.op == VMOP_SCRIPT_SET_VV) {
      in.arg = int32_t(mode(in.word));
    }
    if (in.op == VMOP_DUP_BYTES) {
      in.arg = int32_t(VM_EntryBytes(in.type1) * ((in.word & 0x7FFF) + 1));
      if (in.arg == 4) in.op = VMOP_DUP_4;
      if (in.arg == 8) in.op = VMOP_DUP_8;
    }
    if (in.op == VMOP_DUP_PICK) in.arg = int32_t(VM_EntryBytes(in.type1) * (in.word & 0x7FFF));
    const VMHandler chosen = in.handler;
    if (g_VMCheckPreparedInstr != nullptr) g_VMCheckPreparedInstr(buffer, &in);
    // An operand the check refused runs its refusing handler, not an
    // inline form.
    const bool variableInline = in.op == VMOP_PUSH_LOCAL || in.op == VMOP_POP_LOCAL ||
                                (in.op >= VMOP_PUSH_SELF && in.op <= VMOP_PUSH_ARGUMENT) ||
                                in.op == VMOP_PUSH_LOCAL_ELEM || in.op == VMOP_POP_LOCAL_ELEM;
    if (variableInline && (in.handler != chosen || chosen == nullptr)) in.op = op;
    // A local form finds its slot by its byte offset in the slot array,
    // decoded here once (the forms hold ids of user variables only).
    if (in.op == VMOP_PUSH_LOCAL || in.op == VMOP_POP_LOCAL || in.op == VMOP_PUSH_LOCAL_ELEM ||
        in.op == VMOP_POP_LOCAL_ELEM) {
      in.arg = int32_t(((readU32(in.operand) & kIdMask) - uint32_t(VARIABLE_ID_BASE)) * uint32_t(sizeof(RValue)));
    }
    if (in.op == VMOP_PUSH_ARGUMENT) in.arg = Variable_ArgumentNumber(int32_t(readU32(in.operand) & kIdMask));
    // ret.v with the call code's handler: the loop's own return form. Its
    // handler is fixed here, so the test needs making once.
    if (in.op == kDispatchRet && in.handler == VM_RetHandler && ((in.word >> 16) & 0xFF) == uint32_t(VM_SLOT_VARIABLE)) {
      in.op = VMOP_RET_V;
    }
  }
  fuseSequences(instrs, count);
}
