// The variable reads that need no conversion, getter, error or method
// lookup, shared by push.v's handler and the instruction loop's push form:
// they read slots and property maps only and run no code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vm/code_execute.h"
#include "vm/function_table.h"
#include "vm/globals.h"
#include "vm/interpreter.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/variables.h"

// A stored value that a read may hand out as a plain copy: set, and neither
// an array (a read settles its row owner) nor an accessor pair (a read runs
// its getter).
inline bool VM_PlainStored(const RValue* stored) {
  if (stored == nullptr) return false;
  const uint32_t kind = RValue_Kind(stored);
  if (kind == VALUE_UNSET || kind == VALUE_ARRAY) return false;
  return kind != VALUE_OBJECT || stored->pObj == nullptr || stored->pObj->m_objectKind != OBJECT_KIND_ACCESSOR;
}

// Past this many prototypes or scopes the generic read takes over (it has
// its own, higher limits for cycles).
inline constexpr int kVMFastReadChainLimit = 64;
static_assert(kVMFastReadChainLimit <= VARIABLE_SCOPE_DEPTH_LIMIT, "a chain the generic read walks is walked whole here");

inline const RValue kFastReadUndefined = {{0.0}, 0, VALUE_UNDEFINED};

// -9 of an object: its prototype chain walked as [[Get]] walks it, while
// every object on it keeps its properties with the plain get-own-property
// hook (any other hook, or none, leaves the read to the generic path). What
// no object holds reads as undefined. Null for the generic path.
[[gnu::always_inline]] inline const RValue* VM_FastPropertyRead(QBObjectBase* object, int32_t slot) {
  const void* plain = g_ScriptVariableAccess.plainGetOwnProperty;
  int steps = 0;
  for (QBObjectBase* o = object; o != nullptr; o = o->m_prototype) {
    if (o->m_hooks[0] != plain || plain == nullptr || ++steps > kVMFastReadChainLimit) return nullptr;
    const RValue* stored = Variable_FindSlotValue(o, slot);
    if (stored == nullptr || RValue_Kind(stored) == VALUE_UNSET) continue;
    return VM_PlainStored(stored) ? stored : nullptr;
  }
  return &kFastReadUndefined;
}

// Reads with the designator in the word and no index that need no
// conversion, getter, error or method lookup: -7 of a set local, and in
// script-object mode -9 of an object value, -11 found in the first scope
// and -12 found along the locals chain. Returns the value to copy, with *sp
// moved past the read's operands (the -9 object is taken off), or null to
// leave the read, untouched, to the generic path.
[[gnu::always_inline]] inline const RValue* VM_FastVariableRead(int32_t designator, int32_t id, uint8_t** sp,
                                                                VMFrame* frame) {
  if (id < VARIABLE_ID_BASE) return nullptr;
  const int32_t slot = id - VARIABLE_ID_BASE;
  switch (designator) {
    case DESIGNATOR_LOCAL: {
      // Numbers, bools and texts take the interpreter's inline form; the
      // other kinds (objects above all) come here. A local is copied as it
      // is, accessor or not.
      const RValue* v = Variable_FindSlotValue(frame->locals, slot);
      if (v == nullptr || RValue_Kind(v) == VALUE_UNSET || RValue_Kind(v) == VALUE_ARRAY) return nullptr;
      return v;
    }
    case DESIGNATOR_OBJECT_PROPERTY: {
      uint32_t kind;
      std::memcpy(&kind, *sp + offsetof(RValue, kind), sizeof kind);
      if ((kind & KIND_MASK) != VALUE_OBJECT || g_ScriptVariableAccess.read == nullptr) return nullptr;
      QBObjectBase* object;
      std::memcpy(static_cast<void*>(&object), *sp, sizeof object);
      const RValue* v = object != nullptr ? VM_FastPropertyRead(object, slot) : nullptr;
      // An object value holds no reference: taking it off releases nothing.
      if (v != nullptr) *sp += sizeof(RValue);
      return v;
    }
    case DESIGNATOR_SCOPE_CHAIN: {
      if (ScopeChainHead == nullptr || g_ScriptVariableAccess.read == nullptr) return nullptr;
      const RValue* v = Variable_FindSlotValue(ScopeChainHead, slot);
      return VM_PlainStored(v) ? v : nullptr;
    }
    case DESIGNATOR_LOCAL_CHAIN: {
      if (g_ScriptVariableAccess.read == nullptr || g_ScriptVariableAccess.nextScope == nullptr) return nullptr;
      int steps = 0;
      for (QBObjectBase* s = frame->locals; s != nullptr && steps < kVMFastReadChainLimit;
           s = g_ScriptVariableAccess.nextScope(s), ++steps) {
        const RValue* v = Variable_FindSlotValue(s, slot);
        if (v != nullptr && RValue_Kind(v) != VALUE_UNSET) return RValue_Kind(v) != VALUE_ARRAY ? v : nullptr;
      }
      return nullptr;
    }
    default:
      return nullptr;
  }
}

// Pushes the copy RValue_Copy makes of v, written straight into the stack
// entry: built in a temporary, the entry's 16-byte load would wait on the
// temporary's narrower stores.
[[gnu::always_inline]] inline uint8_t* VM_PushReadCopy(uint8_t* sp, const RValue* v) {
  sp -= sizeof(RValue);
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      std::memcpy(sp, static_cast<const void*>(v), sizeof(RValue));
      return sp;
    case VALUE_STRING:
      std::memcpy(sp, static_cast<const void*>(v), sizeof(RValue));
      RefString_AddRef(v->pRefString);
      return sp;
    case VALUE_OBJECT:
      std::memcpy(sp, static_cast<const void*>(v), sizeof(RValue));
      if (v->pObj != nullptr && g_ObjectCopyBarrier != nullptr) g_ObjectCopyBarrier(v->pObj);
      return sp;
    default: {
      RValue copy;
      RValue_Copy(&copy, v);
      std::memcpy(sp, static_cast<const void*>(&copy), sizeof copy);
      return sp;
    }
  }
}

// -9 of a number, with the designator in the word and no index: the
// member of Number.prototype that g_ScriptVariableAccess.numberMember
// finds, copied over the number (which holds no reference, so taking it
// off releases nothing) with its attribute flags cleared, as the generic
// read leaves it. Returns the new top, or null, with nothing done, for the
// generic read.
inline uint8_t* VM_PushNumberMember(int32_t designator, int32_t id, uint8_t* sp) {
  if (designator != DESIGNATOR_OBJECT_PROPERTY || id < VARIABLE_ID_BASE) return nullptr;
  uint32_t kind;
  std::memcpy(&kind, sp + offsetof(RValue, kind), sizeof kind);
  kind &= KIND_MASK;
  if (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64) return nullptr;
  const auto member = g_ScriptVariableAccess.numberMember;
  if (member == nullptr || g_ScriptVariableAccess.read == nullptr) return nullptr;
  const RValue* v = member(id - VARIABLE_ID_BASE);
  // The hook gives no unset value and no accessor pair: of VM_PlainStored's
  // tests only the array's is left.
  if (v == nullptr || RValue_Kind(v) == VALUE_ARRAY) return nullptr;
  sp = VM_PushReadCopy(sp + sizeof(RValue), v);
  const uint32_t noFlags = 0;
  std::memcpy(sp + offsetof(RValue, flags), &noFlags, sizeof noFlags);
  return sp;
}

// push.v's handler (g_VMPushVariable): the reads above, the rest through
// the generic read.
uint8_t* Variables_PushVariable(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);
// pop's handler (VM_Handlers[5]), which the loop's -9 and -12 store form
// stands for.
uint8_t* Variables_PopVariable(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);

// The prepared handler of a call.i without arguments of the self-as-object
// built-in (@@This@@), which the loop runs inline while
// VM_SelfAsObjectInline holds.
uint8_t* Variables_CallSelfAsObject(uint32_t word, uint8_t* sp, const uint8_t* operand, VMFrame* frame);

// The row of the self-as-object built-in, with its own handler.
inline bool VM_SelfAsObjectRow(const BuiltinFunctionEntry* row) {
  return row != nullptr && row->handler != nullptr &&
         row->handler == BuiltinFunction(g_ScriptVariableAccess.selfAsObject);
}

// Whether such a call of function `id` may push the running self as the
// object value the built-in makes, without the call's name, container and
// profiler brackets (it reads and changes nothing they guard): not when the
// profiler records calls, the code is ending (the call's result is then
// 0), the row has another handler now, or the stack reaches into the call
// frame (the call's error).
inline bool VM_SelfAsObjectInline(int32_t id, uint32_t word, const uint8_t* sp, const VMFrame* frame) {
  return VM_SelfAsObjectRow(Function_Row(id)) && (word & 0xFFFF) == 0 && !g_ProfilerActive && !VM_CodeEnding() &&
         (frame->callFrame == nullptr || sp <= frame->callFrame);
}

// Pushes self as that object value.
inline uint8_t* VM_PushSelfAsObject(uint8_t* sp, VMFrame* frame) {
  RValue self;
  self.v64 = 0;
  self.pObj = reinterpret_cast<QBObjectBase*>(frame->self);
  self.flags = 0;
  self.kind = VALUE_OBJECT;
  VM_CurrentFrame = frame;
  sp -= sizeof(RValue);
  std::memcpy(sp, static_cast<const void*>(&self), sizeof self);
  return sp;
}
