// call.v of a native function with a number routine
// (CScriptRef::m_numberRoutine): the one form of it that the instruction
// loop and the script object runtime's call code share. Only that runtime
// sets number routines, and its function-object call takes such a call
// this way, so the loop may run the routine itself.
#pragma once
#include <cstdint>
#include <cstring>

#include "vm/interpreter.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"

// call.v's stack (the function value on top, then this, then the word's
// argument count of arguments): when the callee is an unbound native
// function with a number routine, this is an object, no exception is
// pending and every argument is a number, the routine reads the arguments
// in place and its number takes the place of the last argument (of this
// without arguments); the new top comes back. This (no reference) and the
// arguments (numbers) need no release, and the routine runs no script,
// raises nothing and keeps no value, so nothing else changes. Null, with
// nothing done, for any other call.
inline uint8_t* VM_CallNumberRoutine(uint32_t word, uint8_t* sp) {
  RValue fnValue, thisValue;
  std::memcpy(static_cast<void*>(&fnValue), sp, 16);
  std::memcpy(static_cast<void*>(&thisValue), sp + 16, 16);
  if (RValue_Kind(&fnValue) != VALUE_OBJECT || fnValue.pObj == nullptr ||
      fnValue.pObj->m_objectKind != OBJECT_KIND_FUNCTION) {
    return nullptr;
  }
  const auto* fn = static_cast<const CScriptRef*>(fnValue.pObj);
  if (fn->m_numberRoutine == nullptr || RValue_Kind(&thisValue) != VALUE_OBJECT || thisValue.pObj == nullptr ||
      RValue_Kind(&fn->m_boundThis) == VALUE_OBJECT || VM_PendingException.flag) {
    return nullptr;
  }
  const int argc = int(word & 0xFFFF);
  const auto* args = reinterpret_cast<const RValue*>(sp + 32);
  for (int i = 0; i < argc; ++i) {
    if (RValue_Kind(&args[i]) != VALUE_REAL) return nullptr;
  }
  const double number = fn->m_numberRoutine(argc, args);
  uint8_t* slot = argc > 0 ? sp + 32 + 16 * (argc - 1) : sp + 16;
  RValue result;
  RValue_SetReal(&result, number);
  std::memcpy(slot, static_cast<const void*>(&result), 16);
  return slot;
}
