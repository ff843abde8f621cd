// call.v of a native function with a number routine
// (CScriptRef::m_numberRoutine, m_numberMethodRoutine): the one form of it
// that the instruction loop and the script object runtime's call code
// share. Only that runtime sets number routines, and its function-object
// call takes such a call this way, so the loop may run the routine itself.
#pragma once
#include <cstdint>
#include <cstring>

#include "vm/interpreter.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"

namespace vmcalls_detail {
// Whether each of the argc arguments at args is a number.
inline bool allNumbers(int argc, const RValue* args) {
  if (argc == 1) return RValue_Kind(&args[0]) == VALUE_REAL;  // the most common count, without the loop
  for (int i = 0; i < argc; ++i) {
    if (RValue_Kind(&args[i]) != VALUE_REAL) return false;
  }
  return true;
}

// Whether call.v may run fn's number routine (or number method routine)
// on the word's argument count of arguments at args: fn unbound, no
// exception pending, every argument a number.
inline bool routineTakes(const CScriptRef* fn, uint32_t word, const uint8_t* args) {
  return RValue_Kind(&fn->m_boundThis) != VALUE_OBJECT && !VM_PendingException.flag &&
         allNumbers(int(word & 0xFFFF), reinterpret_cast<const RValue*>(args));
}

// Puts result in the place of the last argument (of this without
// arguments) and gives that new top.
inline uint8_t* placeResult(uint8_t* sp, int argc, const RValue& result) {
  uint8_t* slot = argc > 0 ? sp + 32 + 16 * (argc - 1) : sp + 16;
  std::memcpy(slot, static_cast<const void*>(&result), 16);
  return slot;
}

// VM_CallNumberRoutine's form for a number method routine on a number this
// (see there): its own function, so that the number routine's form stays
// as short as it was.
inline uint8_t* callNumberMethodRoutine(const CScriptRef* fn, double self, uint32_t word, uint8_t* sp) {
  if (!routineTakes(fn, word, sp + 32)) return nullptr;
  const int argc = int(word & 0xFFFF);
  const auto* args = reinterpret_cast<const RValue*>(sp + 32);
  RValue result;
  RValue_SetReal(&result, 0.0);
  if (!fn->m_numberMethodRoutine(self, argc, args, &result)) return nullptr;
  return placeResult(sp, argc, result);
}
}  // namespace vmcalls_detail

// call.v's number routine for a method not yet pushed: `method` the value
// that would be pushed as the function, over an object this, with the
// word's argument count of arguments at args. The routine, when
// VM_CallNumberRoutine would run it for that stack (an unbound native
// function with a number routine, no exception pending, every argument a
// number); else null, and the call must be made as it stands.
using VMNumberRoutine = double (*)(int argc, const RValue* args);

inline VMNumberRoutine VM_NumberRoutineOf(const RValue* method, uint32_t word, const uint8_t* args) {
  if (RValue_Kind(method) != VALUE_OBJECT || method->pObj == nullptr ||
      method->pObj->m_objectKind != OBJECT_KIND_FUNCTION) {
    return nullptr;
  }
  const auto* fn = static_cast<const CScriptRef*>(method->pObj);
  if (fn->m_numberRoutine == nullptr || !vmcalls_detail::routineTakes(fn, word, args)) return nullptr;
  return fn->m_numberRoutine;
}

// Runs routine over the word's argument count of arguments at args (no
// function or this above them) and puts its number where call.v leaves
// its result: in the place of the last argument, or pushed without
// arguments. The new top comes back.
inline uint8_t* VM_RunNumberRoutineAt(VMNumberRoutine routine, uint32_t word, uint8_t* args) {
  const int argc = int(word & 0xFFFF);
  RValue result;
  RValue_SetReal(&result, routine(argc, reinterpret_cast<const RValue*>(args)));
  return vmcalls_detail::placeResult(args - 32, argc, result);
}

// call.v followed by a store of its result into a local, when the callee
// is an unbound native function with a number method routine, this a
// number, no exception pending and every argument a number: the routine
// writes its text straight into *dest (a number or a text, which it
// replaces and releases; a text held nowhere else keeps its block), and
// the stack loses the function, this and the arguments, as the call and
// the store would leave it. dest's flags are cleared, as the stored result
// has none. Null, with nothing done and dest untouched, for any other call
// or where the routine declines.
inline uint8_t* VM_CallNumberMethodInto(uint32_t word, uint8_t* sp, RValue* dest) {
  const uint32_t destKind = RValue_Kind(dest);
  if (destKind != VALUE_STRING && destKind != VALUE_REAL) return nullptr;
  RValue fnValue, thisValue;
  std::memcpy(static_cast<void*>(&fnValue), sp, 16);
  std::memcpy(static_cast<void*>(&thisValue), sp + 16, 16);
  if (RValue_Kind(&fnValue) != VALUE_OBJECT || fnValue.pObj == nullptr ||
      fnValue.pObj->m_objectKind != OBJECT_KIND_FUNCTION || RValue_Kind(&thisValue) != VALUE_REAL) {
    return nullptr;
  }
  const auto* fn = static_cast<const CScriptRef*>(fnValue.pObj);
  if (fn->m_numberMethodRoutine == nullptr || fn->m_numberRoutine != nullptr ||
      !vmcalls_detail::routineTakes(fn, word, sp + 32)) {
    return nullptr;
  }
  const int argc = int(word & 0xFFFF);
  const auto* args = reinterpret_cast<const RValue*>(sp + 32);
  if (!fn->m_numberMethodRoutine(thisValue.val, argc, args, dest)) return nullptr;
  dest->flags = 0;
  return sp + 32 + 16 * argc;
}

// call.v's stack (the function value on top, then this, then the word's
// argument count of arguments) when the callee is an unbound native
// function with a number routine, this is an object, no exception is
// pending and every argument is a number: the routine reads the arguments
// in place and its number takes the place of the last argument (of this
// without arguments); the new top comes back. This (no reference) and the
// arguments (numbers) need no release, and the routine runs no script,
// raises nothing and keeps no value, so nothing else changes.
//
// The same for a number method routine (CScriptRef::m_numberMethodRoutine)
// when this is a number: its result (a text) takes that place, and where
// the routine declines nothing is done.
//
// Null, with nothing done, for any other call.
inline uint8_t* VM_CallNumberRoutine(uint32_t word, uint8_t* sp) {
  RValue fnValue, thisValue;
  std::memcpy(static_cast<void*>(&fnValue), sp, 16);
  std::memcpy(static_cast<void*>(&thisValue), sp + 16, 16);
  if (RValue_Kind(&fnValue) != VALUE_OBJECT || fnValue.pObj == nullptr ||
      fnValue.pObj->m_objectKind != OBJECT_KIND_FUNCTION) {
    return nullptr;
  }
  const auto* fn = static_cast<const CScriptRef*>(fnValue.pObj);
  if (fn->m_numberRoutine == nullptr) {
    if (fn->m_numberMethodRoutine == nullptr || RValue_Kind(&thisValue) != VALUE_REAL) return nullptr;
    return vmcalls_detail::callNumberMethodRoutine(fn, thisValue.val, word, sp);
  }
  if (RValue_Kind(&thisValue) != VALUE_OBJECT || thisValue.pObj == nullptr ||
      !vmcalls_detail::routineTakes(fn, word, sp + 32)) {
    return nullptr;
  }
  return VM_RunNumberRoutineAt(fn->m_numberRoutine, word, sp + 32);
}
