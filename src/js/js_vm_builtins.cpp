// The built-ins the compiler emits for constructs the bytecode has no
// instruction for: literals, closures, typeof, new, instanceof, delete, the
// receiver and scope values, try/catch/finally/throw and the test hooks.
#include <cstring>

#include "base/console.h"
#include "js/js_array_internal.h"
#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/gc.h"
#include "vm/globals.h"
#include "vm/interpreter.h"
#include "vm/js_convert.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/scripts.h"
#include "vm/value_text.h"

namespace {

void setObject(RValue* result, QBObjectBase* object) {
  RValue_Free(result);
  result->v64 = 0;
  result->pObj = object;
  result->flags = 0;
  result->kind = VALUE_OBJECT;
}

void setBool(RValue* result, bool b) { JS_SetBoolResult(result, b); }

const RValue* argOrUnset(int argc, RValue* args, int i) {
  static RValue unset = {{0}, 0, VALUE_UNSET};
  return i < argc ? &args[i] : &unset;
}

void F_JS_Print(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1) return;
  const char* text = Arg_GetString(args, 0);
  g_OutputConsole->Output("%s", text != nullptr ? text : "");
}

// The text is the message, never a format.
void F_JS_Fail(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  const char* text = argc > 0 ? Arg_GetString(args, 0) : "";
  Error_Runtime("%s", text != nullptr ? text : "");
}

void F_JS_TypeOf(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const char* name = JS_TypeOfName(argOrUnset(argc, args, 0));
  RValue_Free(result);
  RValue_InitString(result, name);
}

// Whether the collector's container switch of a construction would leave
// nothing behind: no hook, or the current container is none (as in a
// prepared built-in call). Then setting the constructor and restoring none
// changes no record's bits (a function's "holds no references" bit is
// never read) and leaves the current container none.
bool containerSwitchIsMoot() {
  return g_ObjectRuntime.setCurrentContainer == nullptr ||
         (g_ObjectRuntime.setCurrentContainer == &GC_SetCurrentContainer && GC_CurrentContainer() == nullptr);
}

void F_JS_New(RValue* result, CInstance*, CInstance* other, int argc, RValue* args) {
  const RValue* ctor = argOrUnset(argc, args, 0);
  if (argc > 0 && RValue_Kind(ctor) == VALUE_OBJECT && ctor->pObj != nullptr) {
    if (!JS_IsFunction(ctor->pObj)) {
      JS_ThrowTypeError("Trying to construct something that isn't a function");
      return;
    }
    auto* fn = static_cast<CScriptRef*>(ctor->pObj);
    if (fn->m_constructHook == nullptr) {
      JS_ThrowTypeError("Trying to construct something that does not have a constructor");
      return;
    }
    // A Date of numbers stores no value the collector follows.
    if (fn->m_constructHook == reinterpret_cast<void*>(&JS_ConstructDate) && containerSwitchIsMoot() &&
        JS_ConstructDateOfNumbers(result, argc - 1, args + 1)) {
      return;
    }
    QBObjectBase* previous = g_ObjectRuntime.setCurrentContainer ? g_ObjectRuntime.setCurrentContainer(fn) : nullptr;
    reinterpret_cast<JS_ConstructHook>(fn->m_constructHook)(result, fn, other, argc - 1, args + 1);
    if (g_ObjectRuntime.setCurrentContainer) g_ObjectRuntime.setCurrentContainer(previous);
    return;
  }
  if (RValue_Kind(ctor) == VALUE_UNSET) {
    JS_ThrowReferenceError("Trying to find a constructor which does not exist");
  } else {
    JS_ThrowTypeError("Trying to construct something which isn't an object");
  }
}

void F_JS_DeleteValue(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc > 0) RValue_Release(&args[0]);
  RValue_Free(result);
  RValue_SetUndefined(result);
}

void F_JS_TryHook(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 2) return;
  JS_TryHook(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1));
}

void F_JS_TryUnhook(RValue*, CInstance*, CInstance*, int, RValue*) { JS_TryUnhook(); }

void F_JS_Throw(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  RValue value;
  if (argc > 0) {
    value = args[0];
    RValue_SetUndefined(&args[0]);  // taken over: the stack's copy is abandoned by the unwinding
  } else {
    RValue_SetUndefined(&value);
  }
  JS_ThrowMoved(&value);
}

void F_JS_FinishCatch(RValue*, CInstance*, CInstance*, int, RValue*) { JS_FinishCatch(); }
void F_JS_FinishFinally(RValue* result, CInstance*, CInstance*, int, RValue*) { JS_FinishFinally(result); }

void F_JS_MakeClosure(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1) return;
  CScript* script = Script_Get(Arg_GetInt32(args, 0) - 100000);
  if (script == nullptr) return;
  QBObjectBase* scope = VM_CurrentFrame != nullptr ? VM_CurrentFrame->locals : nullptr;
  setObject(result, JS_MakeScriptFunction(script, scope));
}

void F_JS_InstanceOf(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const RValue* rhs = argOrUnset(argc, args, 0);
  const RValue* lhs = argOrUnset(argc, args, 1);
  if (RValue_Kind(lhs) == VALUE_UNSET) {
    JS_ThrowReferenceError("lhs of instanceof does not exist");
    return;
  }
  if (RValue_Kind(rhs) == VALUE_UNSET) {
    JS_ThrowReferenceError("rhs of instanceof does not exist");
    return;
  }
  setBool(result, false);
  if (RValue_Kind(rhs) != VALUE_OBJECT) {
    JS_ThrowTypeError("Trying to look for instances of something which isn't an object");
    return;
  }
  if (rhs->pObj == nullptr) return;
  if (!JS_IsFunction(rhs->pObj)) {
    JS_ThrowTypeError("Trying to find instances of something which isn't a function (2)");
    return;
  }
  auto* fn = static_cast<CScriptRef*>(rhs->pObj);
  if (fn->m_hasInstanceHook == nullptr) {
    JS_ThrowTypeError("Trying to find instances of something which isn't a function (1)");
    return;
  }
  const int answer = reinterpret_cast<JS_HasInstanceHook>(fn->m_hasInstanceHook)(fn, lhs);
  if (answer == 2) {
    JS_ThrowTypeError("Left-hand side of instanceof is not an object");
    return;
  }
  setBool(result, answer == 1);
}

void F_JS_Other(RValue* result, CInstance*, CInstance* other, int, RValue*) {
  setObject(result, reinterpret_cast<QBObjectBase*>(other));
}
void F_JS_GlobalScope(RValue* result, CInstance*, CInstance*, int, RValue*) { setObject(result, g_pGlobal); }
void F_JS_Null(RValue* result, CInstance*, CInstance*, int, RValue*) {
  RValue_Free(result);
  result->v64 = 0;
  result->flags = 0;
  result->kind = VALUE_NULL;
}

void F_JS_NewBVLArray(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_Free(result);
  result->v64 = 0;
  result->flags = 0;
  result->kind = VALUE_ARRAY;
  result->pRefArray = RefArray_Create(result);
  QBObjectBase* previous = g_ObjectRuntime.setCurrentContainer ? g_ObjectRuntime.setCurrentContainer(nullptr) : nullptr;
  for (int i = 0; i < argc; ++i) RefArray_SetAt(result, &args[i], i);
  if (g_ObjectRuntime.setCurrentContainer) g_ObjectRuntime.setCurrentContainer(previous);
}

// JS_SetOwn of a literal's property into its new value node: a number,
// bool or text goes in as it is (what JS_StoreInto does for them over an
// unset or earlier plain value).
[[gnu::always_inline]] inline void storeLiteralValue(QBObjectBase* object, RValue* dest, const RValue* value) {
  const uint32_t old = RValue_Kind(dest);
  if (old == VALUE_ARRAY || old == VALUE_PTR || !JS_AssignPlain(dest, value)) JS_StoreInto(object, dest, value);
  dest->flags = JS_ATTR_ALL;
}

// storeLiteralValue into a new node of a plain record's default kind (it
// holds nothing to release and is no argument): a number, bool or text is
// copied in as it is, anything else takes JS_StoreInto.
[[gnu::always_inline]] inline void storeNewLiteralValue(QBObjectBase* object, RValue* dest, const RValue* value) {
  const uint32_t kind = RValue_Kind(value);
  if (kind == VALUE_REAL || kind == VALUE_BOOL || kind == VALUE_STRING) [[likely]] {
    const int64_t bits = value->v64;
    const uint32_t kindWord = value->kind;
    if (kind == VALUE_STRING && value->pRefString != nullptr) RefString_AddRef(value->pRefString);
    dest->v64 = bits;
    dest->kind = kindWord;
  } else {
    JS_StoreInto(object, dest, value);
  }
  dest->flags = JS_ATTR_ALL;
}

// The same for one property of a new plain object without a slot array: the
// slot is its map's node.
void setLiteralProperty(QBObjectBase* object, int32_t slot, const RValue* value) {
  if (slot < 0) return;
  storeLiteralValue(object, ObjectBase_GetSlot(object, slot), value);
}

// A literal of kPairs (2 or 3) text names with slots apart: its record and
// map made in one step with a node for each name (ObjectBase_NewLiteral),
// then the values stored in order. Null, with nothing done but the names'
// slots looked up, where the record must be made on its own and the pairs
// go in one by one.
template <int32_t kPairs>
[[gnu::always_inline]] inline QBObjectBase* newSmallLiteral(const RValue* args) {
  static_assert(kPairs >= 2 && kPairs <= kLiteralMapMostIds, "a literal ObjectBase_NewLiteral serves");
  for (int32_t i = 0; i < kPairs; ++i) {
    if (RValue_Kind(&args[2 * i]) != VALUE_STRING) return nullptr;
  }
  int32_t slots[kPairs];
  for (int32_t i = 0; i < kPairs; ++i) slots[i] = JS_SlotForText(args[2 * i].pRefString);
  RValue* nodes[kPairs];
  QBObjectBase* object = ObjectBase_NewLiteral(g_JSPlainObjectLook, g_JSObjectPrototype, slots, kPairs, nodes);
  if (object == nullptr) return nullptr;
  for (int32_t i = 0; i < kPairs; ++i) storeNewLiteralValue(object, nodes[i], &args[2 * i + 1]);
  return object;
}

// The general literal: a new plain object, then each pair in order.
void newLiteralByPairs(RValue* result, int argc, RValue* args) {
  QBObjectBase* object = JS_NewPlainObject();
  setObject(result, object);
  // A literal of one property needs one map entry: a map of 8 would leave
  // 7 empty slots for the collector and the allocator to pass over.
  if (argc / 2 == 1 && RValue_Kind(&args[0]) == VALUE_STRING) ObjectBase_ReserveOneEntryMap(object);
  for (int k = 0; k + 1 < argc; k += 2) {
    // A text name is its own string conversion: its slot comes from its
    // record.
    if (RValue_Kind(&args[k]) == VALUE_STRING) {
      setLiteralProperty(object, JS_SlotForText(args[k].pRefString), &args[k + 1]);
      continue;
    }
    RValue name;
    RValue_InitUnset(&name);
    if (F_JS_ToString(&name, &args[k]) != 0) {
      RValue_Free(&name);
      return;
    }
    const char* text = RValue_GetText(&name);
    JS_SetOwn(object, JS_SlotFor(text != nullptr ? text : ""), &args[k + 1], JS_ATTR_ALL);
    RValue_Free(&name);
  }
}

// Pairs of (name, value); an odd last argument has no value and is dropped.
void F_JS_NewObject(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const int pairs = argc / 2;
  QBObjectBase* literal = pairs == 2 ? newSmallLiteral<2>(args) : pairs == 3 ? newSmallLiteral<3>(args) : nullptr;
  if (literal != nullptr) {
    setObject(result, literal);
    return;
  }
  newLiteralByPairs(result, argc, args);
}

void F_JS_NewProperty(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  QBObjectBase* pair = JS_NewAccessorPair();
  const RValue* getter = argOrUnset(argc, args, 1);
  const RValue* setter = argOrUnset(argc, args, 0);
  const RValue* halves[2] = {getter, setter};
  for (int half = 0; half < 2; ++half) {
    // A half given as anything but a function object stays absent.
    if (RValue_Kind(halves[half]) != VALUE_OBJECT || !JS_IsFunction(halves[half]->pObj)) continue;
    pair->m_slots[half].v64 = 0;
    pair->m_slots[half].pObj = halves[half]->pObj;
    pair->m_slots[half].flags = 0;
    pair->m_slots[half].kind = VALUE_ACCESSOR;
  }
  setObject(result, pair);
}

}  // namespace

void JS_SelfAsObject(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  setObject(result, reinterpret_cast<QBObjectBase*>(self));
}

void JS_RegisterBuiltins() {
  const struct {
    const char* name;
    BuiltinFunction handler;
    int count;
  } kRows[] = {
      {"$PRINT", F_JS_Print, 1},
      {"$FAIL", F_JS_Fail, 1},
      {"$ERROR", F_JS_Fail, 1},
      {"ERROR", F_JS_Fail, 1},
      {"testFailed", F_JS_Fail, 1},
      {"@@typeof@@", F_JS_TypeOf, 1},
      {"@@new@@", F_JS_New, 1},
      {"@@delete@@", F_JS_DeleteValue, 1},
      {"@@try_hook@@", F_JS_TryHook, 2},
      {"@@try_unhook@@", F_JS_TryUnhook, 0},
      {"@@throw@@", F_JS_Throw, 1},
      {"@@finish_catch@@", F_JS_FinishCatch, 0},
      {"@@finish_finally@@", F_JS_FinishFinally, 0},
      {"@@script_ref@@", F_JS_MakeClosure, 0},
      {"@@instanceof@@", F_JS_InstanceOf, 2},
      {"@@This@@", JS_SelfAsObject, 0},
      {"@@Null@@", F_JS_Null, 0},
      {"@@Other@@", F_JS_Other, 0},
      {"@@GlobalScope@@", F_JS_GlobalScope, 0},
      {"@@NewBVLArray@@", F_JS_NewBVLArray, 0},
      {"@@NewArray@@", F_JS_NewArray, 0},
      {"@@NewObject@@", F_JS_NewObject, 0},
      {"@@NewProperty@@", F_JS_NewProperty, 0},
      {"@@ForInIterator@@", F_JS_ForInStart, 0},
      {"@@ForInIteratorGetNext@@", F_JS_ForInNext, 0},
      {"@@ForInIteratorDelete@@", F_JS_ForInEnd, 0},
  };
  for (const auto& row : kRows) Function_Add(row.name, row.handler, row.count);
}
