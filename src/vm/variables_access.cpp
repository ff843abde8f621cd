// The variable instructions: push.v and pushv, push.l, push.g, push.b, pop
// and popv (with the stack rotation and delete forms), the fast local store,
// and the check of variable operands when code is prepared.
//
// Stack entries have mixed widths (4, 8 and 16 bytes), so values on the
// stack are only 4-byte aligned: every entry is read and written with
// memcpy.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/globals.h"
#include "vm/interpreter.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/variables.h"
#include "vm/variables_fast_read.h"
#include "vm/world_interface.h"

namespace {

constexpr uint32_t kIdMask = 0x0FFFFFFFu;
constexpr uint32_t kNoConfigurableBit = 0x10000000u;
constexpr uint32_t kDesignatorInWordBit = 0x20000000u;
constexpr uint32_t kInstanceOffsetBit = 0x40000000u;
constexpr uint32_t kNoIndexBit = 0x80000000u;
constexpr uint32_t kConfigurable = 2;
constexpr uint32_t kDispatchCall = 25;

// Type nibbles.
constexpr uint32_t kTypeDouble = 0, kTypeFloat = 1, kTypeInt = 2, kTypeLong = 3, kTypeBool = 4, kTypeVariable = 5,
                   kTypeString = 6, kTypeDelete = 8, kTypeUnset = 9, kTypeImmediate = 15;

uint32_t readU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
int32_t readI32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
RValue readValue(const uint8_t* p) {
  RValue v;
  std::memcpy(static_cast<void*>(&v), p, sizeof v);
  return v;
}
uint8_t* pushValue(uint8_t* sp, const RValue& v) {
  sp -= sizeof(RValue);
  std::memcpy(sp, static_cast<const void*>(&v), sizeof v);
  return sp;
}

// pushValue of a value a getter has just written: moved as two 8-byte
// halves, since a 16-byte read of the getter's narrower stores still in
// flight would wait for them to reach the cache.
uint8_t* pushHalves(uint8_t* sp, const RValue& v) {
  uint64_t payload, tag;
  std::memcpy(&payload, &v, 8);
  std::memcpy(&tag, reinterpret_cast<const uint8_t*>(&v) + 8, 8);
  asm("" : "+r"(payload), "+r"(tag));  // kept as two reads, not merged into one
  sp -= sizeof(RValue);
  std::memcpy(sp, &payload, 8);
  std::memcpy(sp + 8, &tag, 8);
  return sp;
}

// Ends the running code after an error the report returned from.
void stopCode(VMFrame* frame) {
  frame->pc = frame->codeLength;
  frame->nextIndex = frame->buffer != nullptr ? frame->buffer->m_instrCount : 0;
}

const char* codeName(const VMFrame* frame) { return VM_FrameName(frame); }

// One decoded variable reference.
struct VarRef {
  int32_t id = -1;
  int32_t designator = 0;
  int32_t index = ARRAY_INDEX_NONE;
  uint32_t operand = 0;
  RValue container{};  // -9: the object value; -10: the container
  RValue key{};        // -10: the key
  bool reported = false;  // an error was raised already
};

// Pops the array index and the instance the operand calls for (top first),
// then the script-object values of -9 and -10. Without an operand (pushv,
// popv) the id is -1, the designator the word's low 16 bits and there is
// no index.
uint8_t* decodeRef(uint32_t word, const uint8_t* operand, uint8_t* sp, VarRef* ref) {
  RValue_InitUnset(&ref->container);
  RValue_InitUnset(&ref->key);
  if (operand == nullptr) {
    ref->designator = int16_t(word & 0xFFFF);
  } else {
    const uint32_t op = readU32(operand);
    ref->operand = op;
    ref->id = int32_t(op & kIdMask);
    if ((op & kNoIndexBit) == 0) {
      ref->index = readI32(sp);
      sp += 4;
    }
    if (op & kDesignatorInWordBit) {
      ref->designator = int16_t(word & 0xFFFF);
    } else {
      ref->designator = readI32(sp);
      sp += 4;
    }
    if (op & kInstanceOffsetBit) ref->designator += DESIGNATOR_INSTANCE_BASE;
  }
  return sp;
}

uint8_t* popScriptValues(uint8_t* sp, VarRef* ref) {
  if (ref->designator == DESIGNATOR_OBJECT_PROPERTY) {
    ref->container = readValue(sp);
    sp += sizeof(RValue);
  } else if (ref->designator == DESIGNATOR_CONTAINER_KEY) {
    ref->container = readValue(sp);
    ref->key = readValue(sp + sizeof(RValue));
    sp += 2 * sizeof(RValue);
  }
  return sp;
}

void releaseScriptValues(VarRef* ref) {
  RValue_Free(&ref->container);
  RValue_Free(&ref->key);
}

bool isScriptDesignator(int32_t d) { return d <= DESIGNATOR_OBJECT_PROPERTY && d >= DESIGNATOR_ARGUMENT; }

// Script-object designators without the runtime: a clear error, and the
// code stops.
void needRuntime(VMFrame* frame, VarRef* ref, const char* what) {
  VMError(frame, "%s with instance designator %d needs the script object runtime", what, ref->designator);
  stopCode(frame);
  ref->reported = true;
}

void referenceError(VMFrame* frame, const char* text) {
  if (g_ScriptVariableAccess.throwReferenceError != nullptr) {
    g_ScriptVariableAccess.throwReferenceError(text);
    return;
  }
  VMError(frame, "%s", text);
  stopCode(frame);
}

// The local slot of an id, or null without a locals object.
RValue* localSlotForRead(VMFrame* frame, int32_t id) {
  return Variable_FindSlotValue(frame->locals, id - VARIABLE_ID_BASE);
}

bool readLocal(VMFrame* frame, const VarRef& r, RValue* dest) {
  if (frame->locals == nullptr || r.id < VARIABLE_ID_BASE) return false;
  RValue* slot = localSlotForRead(frame, r.id);
  if (slot == nullptr) return true;  // never written: unset
  return RValue_ReadElement(dest, slot, r.index);
}

bool readByDesignator(VMFrame* frame, VarRef& r, RValue* dest) {
  switch (r.designator) {
    case DESIGNATOR_SELF:
      return Variable_GetValueDirect(frame->self, r.id, r.index, dest);
    case DESIGNATOR_OTHER:
      return Variable_GetValueDirect(frame->other, r.id, r.index, dest);
    case DESIGNATOR_ALL:
      return Variable_GetOnTarget(r.designator, r.id, r.index, dest);
    case DESIGNATOR_NOONE:
      g_VariableInstanceNotFound = true;
      return false;
    case DESIGNATOR_GLOBAL:
      return Global_Get(r.id, r.index, dest);
    case DESIGNATOR_BUILTIN:
      if (Globals_IsDeclared(r.id)) return Global_Get(r.id, r.index, dest);
      return Variable_GetValueDirect(frame->self, r.id, r.index, dest);
    case DESIGNATOR_LOCAL:
      return readLocal(frame, r, dest);
    case DESIGNATOR_LOCAL_OR_SELF:
      if (r.id >= VARIABLE_ID_BASE && frame->locals != nullptr && readLocal(frame, r, dest)) return true;
      RValue_Free(dest);
      RValue_InitUnset(dest);
      return Variable_GetValueDirect(frame->self, r.id, r.index, dest);
    case DESIGNATOR_UNSET:
      return true;
    default:
      break;
  }
  if (isScriptDesignator(r.designator)) {
    if (g_ScriptVariableAccess.read == nullptr) {
      needRuntime(frame, &r, "Reading a variable");
      return false;
    }
    return g_ScriptVariableAccess.read(frame, r.designator, r.id, r.index, &r.container, &r.key, dest);
  }
  return Variable_GetOnTarget(r.designator, r.id, r.index, dest);
}

// The designator's object name in messages: for self the object of the self
// instance.
const char* designatorObjectName(VMFrame* frame, int32_t designator) {
  if (designator == DESIGNATOR_SELF) return Variable_InstanceObjectName(frame->self);
  return Variable_TargetObjectName(designator);
}

int32_t designatorNumber(VMFrame* frame, int32_t designator) {
  if (designator != DESIGNATOR_SELF || g_GameWorld.instanceObjectIndex == nullptr) return designator;
  return g_GameWorld.instanceObjectIndex(frame->self);
}

const char* worldObjectName(int32_t objectIndex) {
  return g_GameWorld.objectName != nullptr ? g_GameWorld.objectName(objectIndex) : "<undefined>";
}

// What a read leaves: its errors reported (the code then ends) and the
// value pushed whatever happened.
uint8_t* finishPush(VMFrame* frame, const VarRef& r, bool ok, RValue dest, uint8_t* sp) {
  const bool missingInstance = g_VariableInstanceNotFound;
  if (r.reported) {
    RValue_Free(&dest);
    RValue_SetUndefined(&dest);
  } else if (r.designator >= 0 && missingInstance) {
    VMError(frame, "Unable to find any instance for object index '%d' name '%s'", r.designator,
            worldObjectName(r.designator));
    stopCode(frame);
  } else if (RValue_Kind(&dest) == VALUE_UNSET && !g_ScriptObjectMode) {
    VMError(frame, "Variable %s.%s(%d, %d) not set before reading it.", designatorObjectName(frame, r.designator),
            Variable_GetName(VM_FrameName(frame), r.designator, r.id), r.id, r.index);
    stopCode(frame);
  } else if (!ok) {
    if (g_ArrayRangeError.flag) {
      VMError(frame, "Push :: Execution Error - Variable Index [%d,%d] out of range [%d,%d] - %d.%s(%d,%d)",
              g_ArrayRangeError.row, g_ArrayRangeError.column, g_ArrayRangeError.rowCount, g_ArrayRangeError.length,
              r.designator, Variable_GetName(VM_FrameName(frame), r.designator, r.id), r.id, r.index);
    } else if (missingInstance) {
      VMError(frame, "Unable to find any instance for object index '%d' name '%s'", r.designator,
              worldObjectName(r.designator));
    } else {
      VMError(frame, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", designatorNumber(frame, r.designator),
              Variable_GetName(VM_FrameName(frame), r.designator, r.id), r.id, r.index);
    }
    stopCode(frame);
  }
  return pushValue(sp, dest);
}

// push.v and pushv: every read the fast forms leave.
[[gnu::noinline]] uint8_t* pushVariableSlow(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame) {
  VarRef r;
  sp = decodeRef(word, operand, sp, &r);
  sp = popScriptValues(sp, &r);
  RValue dest;
  RValue_InitUnset(&dest);
  g_VariableInstanceNotFound = false;
  const bool ok = readByDesignator(frame, r, &dest);
  releaseScriptValues(&r);
  return finishPush(frame, r, ok, dest, sp);
}

}  // namespace

// push.v and pushv: the fast forms inline (the generic read's frame kept
// out of them), the rest through pushVariableSlow.
uint8_t* Variables_PushVariable(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame) {
  if (operand != nullptr) {
    const uint32_t op = readU32(operand);
    if ((op & (kNoIndexBit | kDesignatorInWordBit | kInstanceOffsetBit)) == (kNoIndexBit | kDesignatorInWordBit)) {
      uint8_t* after = sp;
      if (const RValue* v = VM_FastVariableRead(int16_t(word & 0xFFFF), int32_t(op & kIdMask), &after, frame)) {
        g_VariableInstanceNotFound = false;
        return VM_PushReadCopy(after, v);
      }
      if (uint8_t* top = VM_PushNumberMember(int16_t(word & 0xFFFF), int32_t(op & kIdMask), sp)) {
        g_VariableInstanceNotFound = false;
        return top;
      }
    }
  }
  return pushVariableSlow(word, sp, operand, frame);
}

namespace {

// The reference a row form's operand names: its id and the designator in
// the word, no index, nothing on the stack.
VarRef rowRef(uint32_t word, const uint8_t* operand) {
  VarRef r;
  RValue_InitUnset(&r.container);
  RValue_InitUnset(&r.key);
  r.operand = readU32(operand);
  r.id = int32_t(r.operand & kIdMask);
  r.designator = int16_t(word & 0xFFFF);
  return r;
}

// The instance a row form reads or writes: other for designator -2, else
// self (-1, and -6: a row's id is never a declared global's).
CInstance* rowInstance(const VMFrame* frame, int32_t designator) {
  return designator == DESIGNATOR_OTHER ? frame->other : frame->self;
}

// push.v of a built-in row through self or other (VMOP_PUSH_ROW): what
// Variables_PushVariable does for that operand.
// A read that gives a value leaves finishPush nothing to report (a row's
// designator is never an object's): it is pushed without building the
// reference the reports quote.
uint8_t* pushRow(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame) {
  const int32_t designator = int16_t(word & 0xFFFF);
  const int32_t id = int32_t(readU32(operand) & kIdMask);
  RValue dest;
  RValue_InitUnset(&dest);
  g_VariableInstanceNotFound = false;
  CInstance* instance = rowInstance(frame, designator);
  const bool ok = uint32_t(id) < uint32_t(BUILTIN_VARIABLE_ID_LIMIT)
                      ? BuiltinVariable_GetRow(instance, id, ARRAY_INDEX_NONE, &dest)
                      : Variable_GetValueDirect(instance, id, ARRAY_INDEX_NONE, &dest);
  if (ok && designator < 0 && RValue_Kind(&dest) != VALUE_UNSET) return pushHalves(sp, dest);
  return finishPush(frame, rowRef(word, operand), ok, dest, sp);
}

// push.l: a copy of a local slot.
uint8_t* pushLocal(uint32_t, uint8_t* sp, const uint8_t* operand, VMFrame* frame) {
  const int32_t id = operand != nullptr ? int32_t(readU32(operand) & kIdMask) : -1;
  RValue dest;
  RValue_InitUnset(&dest);
  RValue* slot = id >= VARIABLE_ID_BASE ? localSlotForRead(frame, id) : nullptr;
  if (slot != nullptr) RValue_Copy(&dest, slot);
  if (RValue_Kind(&dest) == VALUE_UNSET) {
    VMError(frame, "local variable %s(%d, %d) not set before reading it.",
            Variable_GetName(VM_FrameName(frame), DESIGNATOR_LOCAL, id), id, ARRAY_INDEX_NONE);
    stopCode(frame);
  }
  return pushValue(sp, dest);
}

// push.g: a copy of a global slot.
uint8_t* pushGlobal(uint32_t, uint8_t* sp, const uint8_t* operand, VMFrame* frame) {
  const int32_t id = operand != nullptr ? int32_t(readU32(operand) & kIdMask) : -1;
  RValue dest;
  RValue_InitUnset(&dest);
  RValue* slot = id >= VARIABLE_ID_BASE ? Variable_FindSlotValue(g_pGlobal, id - VARIABLE_ID_BASE) : nullptr;
  if (slot != nullptr) RValue_Copy(&dest, slot);
  if (RValue_Kind(&dest) == VALUE_UNSET) {
    VMError(frame, "global variable name '%s' index (%d) not set before reading it.",
            Variable_GetName(VM_FrameName(frame), DESIGNATOR_GLOBAL, id), id);
    stopCode(frame);
  }
  return pushValue(sp, dest);
}

// push.b: the getter of a built-in row, with no instance and no index.
uint8_t* pushBuiltin(uint32_t, uint8_t* sp, const uint8_t* operand, VMFrame* frame) {
  const int32_t id = operand != nullptr ? int32_t(readU32(operand) & kIdMask) : -1;
  RValue dest;
  RValue_SetReal(&dest, 0.0);
  const BuiltinVariableEntry* row = BuiltinVariable_Row(id);
  if (row == nullptr) {
    VMError(frame, "DoPushBuiltin :: variable index is out of range %d max is %d", id, BuiltinVariable_Count());
    stopCode(frame);
  } else {
    row->getter(nullptr, ARRAY_INDEX_NONE, &dest);
  }
  return pushValue(sp, dest);
}

// Stack bytes of a pop's value by its second type; -1 for the types a pop
// cannot store.
int32_t valueSize(uint32_t type) {
  switch (type) {
    case kTypeDouble:
    case kTypeLong:
      return 8;
    case kTypeInt:
    case kTypeBool:
      return 4;
    case kTypeString:
      return int32_t(sizeof(RefString*));
    case kTypeVariable:
      return 16;
    case kTypeDelete:
    case kTypeUnset:
      return 0;
    default:
      return -1;
  }
}

// Reads the value a pop stores; the value takes over what the entry owns.
void readStoredValue(const uint8_t* at, uint32_t type, bool variableFirst, RValue* value) {
  switch (type) {
    case kTypeDouble: {
      double d;
      std::memcpy(&d, at, 8);
      RValue_SetReal(value, d);
      break;
    }
    case kTypeInt:
      RValue_SetReal(value, double(readI32(at)));
      break;
    case kTypeLong: {
      int64_t l;
      std::memcpy(&l, at, 8);
      if (variableFirst) {
        value->v64 = l;
        value->flags = 0;
        value->kind = VALUE_INT64;
      } else {
        RValue_SetReal(value, double(l));
      }
      break;
    }
    case kTypeBool:
      value->val = readI32(at) != 0 ? 1.0 : 0.0;
      value->flags = 0;
      value->kind = VALUE_BOOL;
      break;
    case kTypeString: {
      RefString* record;
      std::memcpy(&record, at, sizeof record);
      value->v64 = 0;
      value->pRefString = record;
      value->flags = 0;
      value->kind = VALUE_STRING;
      break;
    }
    case kTypeVariable:
      *value = readValue(at);
      break;
    default:
      RValue_InitUnset(value);
      break;
  }
}

// Stack rotation (pop.e): the top entry of the second type's size moves k
// bytes down the stack, below the k bytes that were under it; then the
// stack pointer moves by m bytes.
uint8_t* rotate(uint32_t word, uint8_t* sp, VMFrame* frame) {
  const uint32_t type = (word >> 20) & 0xF;
  int32_t size = 0;
  if (type == kTypeVariable) size = 16;
  else if (type == kTypeDouble || type == kTypeLong) size = 8;
  else if (type == kTypeInt || type == kTypeFloat || type == kTypeBool || type == kTypeString) size = 4;
  const int32_t k = int32_t(int8_t(word & 0xFF)) * 4;
  const int32_t m = int32_t(int8_t((word >> 8) & 0xFF)) * 4;
  // Everything touched must lie between the top and the call's header.
  const int64_t room = frame->callFrame - sp;
  const int64_t below = sp - frame->stackBlock;
  if (k < 0 || int64_t(k) + size > room || int64_t(m) > room || -int64_t(m) > below) {
    VMError(frame, "Pop :: Execution Error - Instruction malformed");
    stopCode(frame);
    return sp;
  }
  uint8_t moved[16];
  std::memcpy(moved, sp, size_t(size));
  std::memmove(sp, sp + size, size_t(k));
  std::memcpy(sp + k, moved, size_t(size));
  return sp + m;
}

bool writeLocal(VMFrame* frame, int32_t id, int32_t index, const RValue* value) {
  if (frame->locals == nullptr) return true;  // nothing happens without locals
  RValue* slot = Variable_SlotValue(frame->locals, id - VARIABLE_ID_BASE);
  if (slot == nullptr) return false;
  QBObjectBase* previous = nullptr;
  if (g_ObjectRuntime.setCurrentContainer != nullptr) previous = g_ObjectRuntime.setCurrentContainer(frame->locals);
  RValue_WriteElement(slot, value, index);
  if (g_ObjectRuntime.setCurrentContainer != nullptr) g_ObjectRuntime.setCurrentContainer(previous);
  return true;
}

// Stores by designator; false when the store failed (the caller reports).
bool storeByDesignator(VMFrame* frame, VarRef& r, const RValue* value) {
  switch (r.designator) {
    case DESIGNATOR_SELF:
      return Variable_SetValueDirect(frame->self, r.id, r.index, value);
    case DESIGNATOR_OTHER:
      return Variable_SetValueDirect(frame->other, r.id, r.index, value);
    case DESIGNATOR_ALL:
    case DESIGNATOR_NOONE:
    case DESIGNATOR_UNSET:
      VMError(frame, "Pop :: Execution Error - Variable references invalid object (%d).%s", r.designator,
              Variable_GetName(VM_FrameName(frame), r.designator, r.id));
      stopCode(frame);
      return true;  // reported
    case DESIGNATOR_GLOBAL:
      Global_Set(r.id, r.index, value);
      return true;
    case DESIGNATOR_BUILTIN:
    case DESIGNATOR_LOCAL_OR_SELF:
      if (Globals_IsDeclared(r.id)) {
        Global_Set(r.id, r.index, value);
        return true;
      }
      return Variable_SetValueDirect(frame->self, r.id, r.index, value);
    case DESIGNATOR_LOCAL:
      return r.id >= VARIABLE_ID_BASE && writeLocal(frame, r.id, r.index, value);
    default:
      break;
  }
  if (isScriptDesignator(r.designator)) {
    if (g_ScriptVariableAccess.write == nullptr) {
      needRuntime(frame, &r, "Setting a variable");
      return true;
    }
    return g_ScriptVariableAccess.write(frame, r.designator, r.id, r.index, &r.container, &r.key, value);
  }
  return Variable_SetOnTarget(r.designator, r.id, r.index, value);
}

// pop.v.~: delete (script-object mode); pushes whether it happened.
uint8_t* deleteVariable(VarRef& r, uint8_t* sp, VMFrame* frame) {
  bool deleted = false;
  if (g_ScriptVariableAccess.remove == nullptr) {
    needRuntime(frame, &r, "Deleting a variable");
  } else if (!g_ScriptVariableAccess.remove(frame, r.designator, r.id, r.index, &r.container, &r.key, &deleted)) {
    deleted = false;
  }
  releaseScriptValues(&r);
  RValue result;
  result.val = deleted ? 1.0 : 0.0;
  result.flags = 0;
  result.kind = VALUE_BOOL;
  return pushValue(sp, result);
}

// In script-object mode an unset value is never stored: a reference
// error, and true.
bool refusedUnset(VMFrame* frame, const VarRef& r, const RValue& value) {
  if (!g_ScriptObjectMode || RValue_Kind(&value) != VALUE_UNSET) return false;
  char text[512];
  std::snprintf(text, sizeof text, "Attempting to set variable %s to an invalid value",
                Variable_GetName(VM_FrameName(frame), r.designator, r.id));
  referenceError(frame, text);
  return true;
}

// A store's errors: an index out of range, or a store that failed (the
// code then ends).
void reportStore(VMFrame* frame, const VarRef& r, bool ok) {
  if (g_ArrayRangeError.flag) ok = false;
  if (ok) return;
  if (g_ArrayRangeError.flag) {
    VMError(frame, "Pop :: Execution Error - Variable Index [%d,%d] out of range [%d,%d] - %d.%s(%d,%d)",
            g_ArrayRangeError.row, g_ArrayRangeError.column, g_ArrayRangeError.rowCount, g_ArrayRangeError.length,
            r.designator, Variable_GetName(VM_FrameName(frame), r.designator, r.id), r.id, r.index);
  } else {
    VMError(frame, "Pop :: Execution Error - Variable set failed %s - read only variable?",
            Variable_GetName(VM_FrameName(frame), r.designator, r.id));
  }
  stopCode(frame);
}

// pop.v and popv: every store the fast form leaves.
[[gnu::noinline]] uint8_t* popVariableSlow(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame) {
  const uint32_t first = (word >> 16) & 0xF;
  const uint32_t second = (word >> 20) & 0xF;
  if (first == kTypeImmediate) return rotate(word, sp, frame);
  if (first != kTypeInt && first != kTypeVariable) {
    VMError(frame, "Pop :: Execution Error - Instruction malformed");
    stopCode(frame);
    return sp;
  }
  const bool variableFirst = first == kTypeVariable;
  const int32_t size = valueSize(second);
  if (size < 0 || (!variableFirst && second == kTypeDelete)) {
    VMError(frame, "Pop :: Execution Engine");
    stopCode(frame);
    return sp;
  }
  VarRef r;
  RValue value;
  if (variableFirst) {
    sp = decodeRef(word, operand, sp, &r);
    sp = popScriptValues(sp, &r);
    if (second == kTypeDelete) return deleteVariable(r, sp, frame);
    readStoredValue(sp, second, true, &value);
    sp += size;
  } else {
    readStoredValue(sp, second, false, &value);
    sp += size;
    sp = decodeRef(word, operand, sp, &r);
    sp = popScriptValues(sp, &r);
  }
  if (second == kTypeUnset) {
    if (r.designator == DESIGNATOR_LOCAL_CHAIN) RValue_SetUndefined(&value);
  }
  if (r.operand & kNoConfigurableBit) value.flags &= ~kConfigurable;

  if (refusedUnset(frame, r, value)) {
    releaseScriptValues(&r);
    return sp;
  }
  g_ArrayRangeError.flag = 0;
  reportStore(frame, r, storeByDesignator(frame, r, &value));
  RValue_Free(&value);
  releaseScriptValues(&r);
  return sp;
}

// popVariable's store through the runtime's write, with the reference the
// error reports quote; value is the set value under the container.
[[gnu::noinline]] uint8_t* popScriptStore(uint8_t* sp, VMFrame* frame, int32_t designator, uint32_t reference,
                                          size_t containerBytes, RValue value) {
  VarRef r;
  r.operand = reference;
  r.id = int32_t(reference & kIdMask);
  r.designator = designator;
  RValue_InitUnset(&r.container);
  RValue_InitUnset(&r.key);
  if (containerBytes != 0) r.container = readValue(sp);
  sp += containerBytes + sizeof(RValue);
  if (reference & kNoConfigurableBit) value.flags &= ~kConfigurable;
  g_ArrayRangeError.flag = 0;
  const bool ok = g_ScriptVariableAccess.write(frame, designator, r.id, r.index, &r.container, &r.key, &value);
  if (!ok || g_ArrayRangeError.flag) reportStore(frame, r, ok);
  RValue_Free(&value);
  releaseScriptValues(&r);
  return sp;
}

// pop.v.v of a value that is set to -9 (the object on top, the value under
// it) or -12, with the designator in the word and no index: what
// popVariableSlow does for it, without decoding the general reference.
uint8_t* popVariable(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame) {
  const int32_t designator = int16_t(word & 0xFFFF);
  if (operand == nullptr || ((word >> 16) & 0xFF) != (kTypeVariable << 4 | kTypeVariable) ||
      (designator != DESIGNATOR_OBJECT_PROPERTY && designator != DESIGNATOR_LOCAL_CHAIN) ||
      g_ScriptVariableAccess.write == nullptr) {
    return popVariableSlow(word, sp, operand, frame);
  }
  const uint32_t reference = readU32(operand);
  if ((reference & (kNoIndexBit | kDesignatorInWordBit | kInstanceOffsetBit)) != (kNoIndexBit | kDesignatorInWordBit)) {
    return popVariableSlow(word, sp, operand, frame);
  }
  const size_t containerBytes = designator == DESIGNATOR_OBJECT_PROPERTY ? sizeof(RValue) : 0;
  RValue value = readValue(sp + containerBytes);
  const uint32_t kind = RValue_Kind(&value);
  if (kind == VALUE_UNSET) return popVariableSlow(word, sp, operand, frame);
  // A number, bool or text into a plain slot: stored without the reference
  // the general write is handed. The configurable bit of the operand needs
  // no clearing: both stores keep the slot's own attributes.
  if ((kind == VALUE_REAL || kind == VALUE_BOOL || kind == VALUE_STRING) && g_ScriptVariableAccess.writePlain != nullptr) {
    RValue container;
    RValue_InitUnset(&container);
    if (containerBytes != 0) container = readValue(sp);
    if (g_ScriptVariableAccess.writePlain(frame, designator, int32_t(reference & kIdMask), &container, &value)) {
      g_ArrayRangeError.flag = 0;
      RValue_Free(&value);
      return sp + containerBytes + sizeof(RValue);  // an object container holds no reference
    }
  }
  return popScriptStore(sp, frame, designator, reference, containerBytes, value);
}

// pop.v.v to a built-in row through self or other (VMOP_POP_ROW): what
// popVariable does for that operand.
// The reference the reports quote is built only for one.
uint8_t* popRow(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame) {
  const uint32_t reference = readU32(operand);
  const int32_t designator = int16_t(word & 0xFFFF);
  RValue value = readValue(sp);
  sp += sizeof(RValue);
  if (reference & kNoConfigurableBit) value.flags &= ~kConfigurable;
  if (g_ScriptObjectMode && RValue_Kind(&value) == VALUE_UNSET && refusedUnset(frame, rowRef(word, operand), value)) {
    return sp;
  }
  g_ArrayRangeError.flag = 0;
  CInstance* instance = rowInstance(frame, designator);
  const int32_t id = int32_t(reference & kIdMask);
  const bool ok = uint32_t(id) < uint32_t(BUILTIN_VARIABLE_ID_LIMIT)
                      ? BuiltinVariable_SetRow(instance, id, ARRAY_INDEX_NONE, &value)
                      : Variable_SetValueDirect(instance, id, ARRAY_INDEX_NONE, &value);
  if (!ok || g_ArrayRangeError.flag) reportStore(frame, rowRef(word, operand), ok);
  RValue_Free(&value);
  return sp;
}

// pop.v.v with designator -7 in the word.
uint8_t* fastLocalStore(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame) {
  const uint32_t op = operand != nullptr ? readU32(operand) : 0;
  int32_t index = ARRAY_INDEX_NONE;
  if ((op & kNoIndexBit) == 0) {
    index = readI32(sp);
    sp += 4;
  }
  if ((op & kDesignatorInWordBit) == 0) sp += 4;  // an instance on the stack is ignored
  (void)word;
  RValue value = readValue(sp);
  sp += sizeof(RValue);
  if (op & kNoConfigurableBit) value.flags &= ~kConfigurable;
  const int32_t id = int32_t(op & kIdMask);
  if (frame->locals != nullptr && id >= VARIABLE_ID_BASE) {
    g_ArrayRangeError.flag = 0;
    writeLocal(frame, id, index, &value);
    if (g_ArrayRangeError.flag) {
      VMError(frame, "Pop :: Execution Error - Variable Index [%d,%d] out of range [%d,%d] - %d.%s(%d,%d)",
              g_ArrayRangeError.row, g_ArrayRangeError.column, g_ArrayRangeError.rowCount, g_ArrayRangeError.length,
              DESIGNATOR_LOCAL, Variable_GetName(VM_FrameName(frame), DESIGNATOR_LOCAL, id), id, index);
      stopCode(frame);
    }
  }
  RValue_Free(&value);
  return sp;
}

// An instruction whose variable operand no VARI record bound, or whose id
// names no variable: refused when it runs (the code may never reach it).
uint8_t* refusedOperand(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame) {
  const uint32_t op = operand != nullptr ? readU32(operand) : 0;
  const int32_t id = int32_t(op & kIdMask);
  const uint32_t dispatch = (word >> 24) & 0x1F;
  if (Code_IsBytecodeWord(operand) && !Code_IsBoundVariableOperand(operand)) {
    VMError(frame, "Variable reference 0x%08X at offset %d in %s is not bound to any variable", op,
            frame->currentOffset, codeName(frame));
  } else if (dispatch == 3) {
    VMError(frame, "DoPushBuiltin :: variable index is out of range %d max is %d", id, BuiltinVariable_Count());
  } else if (dispatch == 5) {
    VMError(frame, "Pop :: Execution Error - Variable set failed %s - read only variable?",
            Variable_GetName(VM_FrameName(frame), int16_t(word & 0xFFFF), id));
  } else {
    VMError(frame, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", int32_t(int16_t(word & 0xFFFF)),
            Variable_GetName(VM_FrameName(frame), int16_t(word & 0xFFFF), id), id, ARRAY_INDEX_NONE);
  }
  stopCode(frame);
  return sp;
}

// True when the id of a variable instruction names something it can reach.
bool idValid(uint32_t dispatch, int32_t id) {
  const bool builtin = id >= 0 && id < BuiltinVariable_Count();
  const bool user = id >= VARIABLE_ID_BASE && uint32_t(id) != kIdMask;
  switch (dispatch) {
    case 1:  // push.l
    case 2:  // push.g
      return user;
    case 3:  // push.b
      return builtin;
    default:
      return builtin || user;
  }
}

// A prepared call.i without arguments of the self-as-object built-in: the
// running self pushed as the object value the built-in makes where
// VM_SelfAsObjectInline allows it, else the call itself.
uint8_t* callSelfAsObject(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame) {
  if (!VM_SelfAsObjectInline(readI32(operand), word, sp, frame)) {
    return VM_FastHandlers.callBuiltin(word, sp, operand, frame);
  }
  return VM_PushSelfAsObject(sp, frame);
}

// VM_Prepare's check of one instruction.
void checkPrepared(const VMBuffer* buffer, VMInstr* in) {
  const uint32_t dispatch = (in->word >> 24) & 0x1F;
  if (dispatch == kDispatchCall && in->handler == VM_FastHandlers.callBuiltin && in->handler != nullptr &&
      (in->word & 0xFFFF) == 0 && in->operand != nullptr && VM_SelfAsObjectRow(Function_Row(readI32(in->operand)))) {
    in->handler = Variables_CallSelfAsObject;
    return;
  }
  const bool variableOperand = (dispatch == 0 && in->type1 == kTypeVariable) || (dispatch >= 1 && dispatch <= 3) ||
                               (dispatch == 5 && (in->type1 == kTypeInt || in->type1 == kTypeVariable));
  if (!variableOperand || in->operand == nullptr || in->operandSize != 4) return;
  const int32_t id = int32_t(readU32(in->operand) & kIdMask);
  // Code received from the debugger carries its ids without a VARI chain.
  const bool inImage = !buffer->m_ownsCode && Code_IsBytecodeWord(in->operand);
  if ((inImage && !Code_IsBoundVariableOperand(in->operand)) || !idValid(dispatch, id)) in->handler = refusedOperand;
}

}  // namespace

uint8_t* Variables_PopVariable(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame) {
  return popVariable(word, sp, operand, frame);
}

uint8_t* Variables_CallSelfAsObject(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame) {
  return callSelfAsObject(word, sp, operand, frame);
}

void Variables_InstallHandlers() {
  g_VariableBinding.init = Variable_Init;
  g_VariableBinding.bind = Variable_Bind;
  g_VariableBinding.idForName = Variable_IdForName;
  g_VariableBinding.slotForName = Variable_SlotForName;
  g_VariableBinding.findSlot = Variable_FindSlot;
  g_VMPushVariable = Variables_PushVariable;
  VM_Handlers[1] = pushLocal;
  VM_Handlers[2] = pushGlobal;
  VM_Handlers[3] = pushBuiltin;
  VM_Handlers[5] = Variables_PopVariable;
  VM_FastHandlers.localStore = fastLocalStore;
  VM_FastHandlers.pushRow = pushRow;
  VM_FastHandlers.popRow = popRow;
  g_VMCheckPreparedInstr = checkPrepared;
}
