// What the runtime's files share and nothing outside uses.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vm/rvalue.h"

struct CInstance;
struct CScriptRef;
struct QBObjectBase;
struct RValue;
struct RefString;
struct VMFrame;
struct VMFunctionCallee;
class VMBuffer;

struct GCObjectList;

// Room for a call's argument values: up to 8 on the C stack, more in a
// heap vector, so that most calls allocate nothing for them. The values are
// neither set nor released here.
class JS_ArgumentRoom {
 public:
  explicit JS_ArgumentRoom(int count) {
    if (count > kOnStack) {
      m_many.resize(size_t(count));
      m_values = m_many.data();
    }
  }
  JS_ArgumentRoom(const JS_ArgumentRoom&) = delete;
  JS_ArgumentRoom& operator=(const JS_ArgumentRoom&) = delete;
  RValue* Values() { return m_values; }

 private:
  static constexpr int kOnStack = 8;
  RValue m_few[kOnStack];
  std::vector<RValue> m_many;
  RValue* m_values = m_few;
};

// The collector's roots kept by each file beside the globals (prototypes,
// shared accessor pairs, spare wrappers, the pending exception).
void JS_PushRoot(GCObjectList* roots, QBObjectBase* object);  // null is skipped
void JS_CollectValueRoot(GCObjectList* roots, const RValue* value);
void JS_CollectArrayRoots(GCObjectList* roots);
void JS_CollectFunctionRoots(GCObjectList* roots);
void JS_CollectStringRoots(GCObjectList* roots);
void JS_CollectNumberRoots(GCObjectList* roots);  // Number and Boolean
void JS_CollectBooleanRoots(GCObjectList* roots);
void JS_CollectDateRoots(GCObjectList* roots);
// Date's construct hook.
void JS_ConstructDate(RValue* result, CScriptRef* function, CInstance* other, int argc, RValue* args);
// What JS_ConstructDate makes of argc arguments whose first seven are
// numbers (none: the current time), into result (released first); false,
// nothing done, when one of those is not a number. On such arguments it
// runs no script and stores nothing but the time value into the new
// record, so it needs no collector's container.
bool JS_ConstructDateOfNumbers(RValue* result, int argc, const RValue* args);
void JS_ForgetDatePrototype();
void JS_CollectRegExpRoots(GCObjectList* roots);
void JS_CollectErrorRoots(GCObjectList* roots);
void JS_CollectInstanceAccessorRoots(GCObjectList* roots);

// Slot ids looked up once per game (forgotten when the name tables go).
int32_t JS_ElementsSlot();  // "[[Elements]]": the element store of Arguments
// "length" is read on every call of a function object (its arguments are
// padded up to it): the cached id inline, the first lookup out of line.
extern int32_t g_JSLengthSlot;  // -1 until looked up
int32_t JS_LookUpLengthSlot();
inline int32_t JS_LengthSlot() { return g_JSLengthSlot >= 0 ? g_JSLengthSlot : JS_LookUpLengthSlot(); }
int32_t JS_PrimitiveValueSlot();  // "[[PrimitiveValue]]" of the wrapper objects
int32_t JS_NativeRoutineSlot();    // "[[Call_Cpp_Builtin]]" of the native accessor functions
void JS_ForgetSlotCache();
// JS_SlotFor of a text record's text (null: the empty name), remembered by
// record: the interpreter hands out one record per constant text, so the
// names of a literal or a key come back as the same records. The table is
// indexed by the record's address; each entry holds one reference to its
// record, so the address cannot come back as another text while it is
// cached. A hit is read inline; a miss, or a null text, takes
// JS_SlotForTextMiss, which looks the name up and replaces the entry.
struct JSTextSlot {
  RefString* text;
  int32_t slot;
};
constexpr size_t kJSTextSlots = 256;
extern JSTextSlot g_JSTextSlots[kJSTextSlots];
inline JSTextSlot& JS_TextSlotEntry(const RefString* text) {
  return g_JSTextSlots[(reinterpret_cast<uintptr_t>(text) >> 4) % kJSTextSlots];
}
int32_t JS_SlotForTextMiss(RefString* text);
inline int32_t JS_SlotForText(RefString* text) {
  const JSTextSlot& entry = JS_TextSlotEntry(text);
  if (entry.text == text && text != nullptr) [[likely]] return entry.slot;
  return JS_SlotForTextMiss(text);
}
// out (holding no reference) becomes a property name as a string value: the
// name of `slot`, whose texts share one record, or a new text of `name` for
// slot -1 (an element index).
void JS_InitNameString(RValue* out, int32_t slot, const char* name);
// dest (owned by owner) becomes a copy of src, with owner as the
// collector's current container and the write barrier applied.
void JS_StoreInto(QBObjectBase* owner, RValue* dest, const RValue* src);
// RValue_Assign of a number, bool or text (src not dest) with the fields
// held in registers: through a temporary, the move's 16-byte load would
// wait for the copy's narrower stores. False, with nothing done, for the
// other kinds.
inline bool JS_AssignPlain(RValue* dest, const RValue* src) {
  const uint32_t kind = RValue_Kind(src);
  if ((kind != VALUE_REAL && kind != VALUE_BOOL && kind != VALUE_STRING) || dest == src) return false;
  const int64_t bits = src->v64;
  const uint32_t flags = src->flags, kindWord = src->kind;
  if (kind == VALUE_STRING && src->pRefString != nullptr) RefString_AddRef(src->pRefString);
  RValue_Free(dest);
  dest->v64 = bits;
  dest->flags = flags;
  dest->kind = kindWord;
  return true;
}
// @@This@@: the running self as an object value, and nothing else (the
// interpreter's prepared call of it with no arguments pushes that value
// without calling it; see g_ScriptVariableAccess.selfAsObject).
void JS_SelfAsObject(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
// Marks locals captured by a closure, so that the end of the call or entry
// that made them leaves them alone.
void JS_MarkCaptured(QBObjectBase* locals);
// call.v: the function value on top, then this, then the arguments.
uint8_t* JS_CallFunctionObject(uint32_t word, uint8_t* sp, VMFrame* frame);
// The call.v calls the interpreter loop may enter itself
// (g_VMFunctionObjectCallee).
bool JS_FunctionObjectCallee(uint32_t word, const uint8_t* sp, VMFunctionCallee* callee);
// What the instructions reachable from a prepared buffer's start need of
// the running call's locals object: nothing; only the scope the locals
// chain (-12) starts from, an object of the call's own holding nothing
// that chain could find; or an object of its own (every buffer not
// prepared yet). Found by a walk of the flow on first use and kept in the
// buffer (VMBuffer::m_startLocalsUse, which callers may test first).
constexpr int JS_LOCALS_NONE = 0;
constexpr int JS_LOCALS_CHAIN = 1;
constexpr int JS_LOCALS_OWN = 2;
int JS_CodeLocalsUse(VMBuffer* buffer);
// The interpreter's variable services for designators -9 to -13.
void JS_InstallVariableAccess();
// The Error prototype objects the throwers use (kept beside the globals).
QBObjectBase* JS_ErrorPrototype(int index);
void JS_ForgetErrorPrototypes();
// Native-stack nesting of runtime entries (getters, conversions, calls):
// false, with RangeError "NoMessage" raised, past JS_CALL_DEPTH_LIMIT.
bool JS_EnterNested();
void JS_LeaveNested();
// @@finish_catch@@ and @@finish_finally@@.
void JS_FinishCatch();
void JS_FinishFinally(RValue* result);
// The slot's name is an element index of Arguments objects (digits, at most
// 2^32 - 2; the empty name counts as 0).
bool JS_IsArgumentsIndex(int32_t slot);
// result (released first) becomes the bool b.
inline void JS_SetBoolResult(RValue* result, bool b) {
  RValue_Free(result);
  result->v64 = 0;
  result->val = b ? 1.0 : 0.0;
  result->flags = 0;
  result->kind = VALUE_BOOL;
}
// An object value referring to object (object values hold no reference).
inline RValue JS_ObjectValue(QBObjectBase* object) {
  RValue v;
  v.v64 = 0;
  v.pObj = object;
  v.flags = 0;
  v.kind = VALUE_OBJECT;
  return v;
}
// Argument i of a native handler; undefined when it was not passed.
inline const RValue* JS_Arg(int argc, const RValue* args, int i) {
  static const RValue kUndefined = [] {
    RValue v;
    RValue_SetUndefined(&v);
    return v;
  }();
  return i < argc ? &args[i] : &kUndefined;
}
// The own property names of object that pass filter (0 every one), in map
// order, without internal names.
std::vector<std::string> JS_OwnNames(QBObjectBase* object, uint32_t filter);
// The handler of methods that exist but do nothing: ReferenceError
// "unimplemented function".
void JS_ThrowUnimplemented(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
// Builders of the global objects (start-up order in JS_InitGlobalObjects).
void JS_InitFunction();
void JS_ForgetFunction();  // the shared pair of bound functions
void JS_InitGlobal();
void JS_InitObject();
void JS_InitJSON();
void JS_InitDate();
// Appends copies of the "[[BoundArgs]]" elements of a bound function (holes
// as undefined) to out; false when fn has none.
bool JS_BoundArguments(CScriptRef* fn, std::vector<RValue>* out);
