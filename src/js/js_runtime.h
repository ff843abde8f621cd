// The script object runtime's core: conversions of objects, the property
// model with attributes and accessors, function objects and their calls,
// the one pending script exception with the Error family, and the
// compiler-facing built-ins. Main thread only.
//
// Properties are addressed by slot id (the interned name, see
// Variable_SlotForName); the name forms look the id up first. Attributes
// are bits of a stored value's flags word.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vm/object_base.h"

class CCode;
class CScript;
struct CInstance;
struct CScriptRef;
struct QBObjectBase;
struct RValue;
struct json_object;

constexpr uint32_t JS_ATTR_ENUMERABLE = 1;
constexpr uint32_t JS_ATTR_CONFIGURABLE = 2;
constexpr uint32_t JS_ATTR_WRITABLE = 4;
constexpr uint32_t JS_ATTR_ALL = 7;

// Conversion status: done, cannot convert, a script exception is pending.
constexpr int JS_DONE = 0;
constexpr int JS_CANNOT = 1;
constexpr int JS_PENDING = 2;

// Hints of ToPrimitive as kind codes: 1 string; 0, 7 and 10 number; else none.
constexpr int JS_HINT_KIND_NUMBER = 0;
constexpr int JS_HINT_KIND_STRING = 1;
constexpr int JS_HINT_KIND_NONE = -1;

// Property hooks, stored in QBObjectBase::m_hooks in this order.
using JS_GetOwnPropertyHook = void (*)(QBObjectBase* object, RValue* result, int32_t slot);
using JS_DeleteHook = void (*)(QBObjectBase* object, RValue* result, int32_t slot, bool strict);
using JS_DefineOwnPropertyHook = int (*)(QBObjectBase* object, int32_t slot, const RValue* descriptor, bool doThrow);
using JS_HasInstanceHook = int (*)(CScriptRef* function, const RValue* value);
using JS_ConstructHook = void (*)(RValue* result, CScriptRef* function, CInstance* other, int argc, RValue* args);

// --- Start-up, shutdown and the global objects ---------------------------
// Installs the interpreter and object hooks this runtime fills. Idempotent.
void JS_InstallRuntime();
// The 26 compiler-facing rows of the built-in function table.
void JS_RegisterBuiltins();
// Builds the global objects in their fixed order: Function, the global
// object with "bv", Object, Array, String, Math, Boolean, the Error family,
// Number, Date, RegExp, JSON.
void JS_InitGlobalObjects();
// The "resource" object on the global object: asset names to indexes.
void JS_CreateResourceObject();
// Frees every object the runtime made and forgets the global objects
// (shutdown, until the collector owns this).
void JS_FreeAll();
// The collector's view of the runtime: the objects it keeps outside any
// object (roots), and forgetting them once the collector freed every object.
struct GCObjectList;
void JS_CollectRuntimeRoots(GCObjectList* roots);
void JS_ForgetRuntimeObjects();
extern QBObjectBase* g_JSObjectPrototype;
extern QBObjectBase* g_JSFunctionPrototype;

// --- Conversions (objects and truth) -------------------------------------
int F_JS_ToPrimitive(RValue* result, const RValue* value, int hintKind);
int JS_Object_DefaultValue(QBObjectBase* object, RValue* result, int hintKind);
bool JS_ToBoolean(const RValue* value);
bool JS_IsPrimitive(const RValue* value);
bool JS_IsCallable(const RValue* value);
// Inline: every call and callable test starts with it.
inline bool JS_IsFunction(const QBObjectBase* object) {
  return object != nullptr && object->m_objectKind == OBJECT_KIND_FUNCTION;
}
bool JS_SameValue(const RValue* a, const RValue* b);
bool JS_KindsDiffer(uint32_t a, uint32_t b);
// 0 converted, 1 undefined or null (result untouched). Numbers and bools
// become new Number and Boolean objects; texts wait for their wrapper
// objects: status 1 for now.
int F_JS_ToObject(RValue* result, const RValue* value);
// As F_JS_ToObject, but int64 and any kind word with marks are unhandled
// (a fatal run-time error, status 0, result untouched).
int JS_ToObjectForConstructor(RValue* result, const RValue* value);
// 0 with a copy when the value is an object, else 1 (no wrapping).
int JS_ToObjectNoWrap(RValue* result, const RValue* value);
// The typeof text of a value.
const char* JS_TypeOfName(const RValue* value);

// --- Comparison ----------------------------------------------------------------
// result (holding no reference) becomes the number 1 (equal) or 0; status
// as the conversions': 1 after raising a TypeError, 2 when a script
// exception is pending (no result then). int32 and int64 count as numbers.
int JS_AbstractEquals(RValue* result, const RValue* x, const RValue* y);
// result becomes 1 (x < y), 0, or undefined when either side is NaN. The
// operands convert to primitives x first when leftFirst, else y first.
int JS_AbstractLessThan(RValue* result, const RValue* x, const RValue* y, bool leftFirst);
bool JS_StrictEquals(const RValue* x, const RValue* y);

// --- Property model -------------------------------------------------------
int32_t JS_SlotFor(const char* name);       // interned, added when new
const char* JS_SlotName(int32_t slot);       // "<unknown variable>" when none
// The slot id of "prototype" (function objects' prototype property).
int32_t JS_PrototypeSlot();
// A new plain object: class "Object", the Object prototype, extensible,
// default hooks.
QBObjectBase* JS_NewPlainObject();
void JS_SetDefaultHooks(QBObjectBase* object);
bool JS_IsAccessor(const RValue* value);
QBObjectBase* JS_NewAccessorPair();

void JS_DefaultGetOwnProperty(QBObjectBase* object, RValue* result, int32_t slot);
void JS_DefaultDelete(QBObjectBase* object, RValue* result, int32_t slot, bool strict);
int JS_DefaultDefineOwnProperty(QBObjectBase* object, int32_t slot, const RValue* descriptor, bool doThrow);
// What JS_NewPlainObject gives its record with the Object prototype: class
// "Object" and the default hooks.
extern const ObjectRecordLook g_JSPlainObjectLook;

void JS_GetOwnPropertySlot(QBObjectBase* object, RValue* result, int32_t slot);
uint32_t JS_GetPropertySlot(QBObjectBase* object, RValue* result, int32_t slot);
// [[Get]] running getters. Returns JS_PENDING when a getter threw.
int JS_GetValueSlot(QBObjectBase* object, RValue* result, int32_t slot);
bool JS_CanPutSlot(QBObjectBase* object, int32_t slot);
bool JS_PutValueSlot(QBObjectBase* object, const RValue* value, int32_t slot, bool doThrow);
int JS_DefineOwnPropertySlot(QBObjectBase* object, int32_t slot, const RValue* descriptor, bool doThrow);
bool JS_DeleteSlot(QBObjectBase* object, int32_t slot, bool strict);

// The name forms of the operations above.
void JS_GetOwnProperty(QBObjectBase* object, RValue* result, const char* name);
uint32_t JS_GetProperty(QBObjectBase* object, RValue* result, const char* name);
int JS_GetValue(QBObjectBase* object, RValue* result, const char* name);
bool JS_CanPut(QBObjectBase* object, const char* name);
bool JS_PutValue(QBObjectBase* object, const RValue* value, const char* name, bool doThrow);
int JS_DefineOwnProperty(QBObjectBase* object, const char* name, const RValue* descriptor, bool doThrow);
bool JS_HasProperty(QBObjectBase* object, const char* name);

bool JS_IsDataDescriptor(const RValue* descriptor);
bool JS_IsAccessorDescriptor(const RValue* descriptor);
bool JS_IsGenericDescriptor(const RValue* descriptor);
int JS_ToPropertyDescriptor(RValue* result, const RValue* object);
void JS_FromPropertyDescriptor(RValue* result, const RValue* descriptor);

// Stores a copy of value with exactly these attributes, no checks (building
// the runtime's own objects).
void JS_SetOwn(QBObjectBase* object, int32_t slot, const RValue* value, uint32_t attributes);
void JS_SetOwnObject(QBObjectBase* object, const char* name, QBObjectBase* value, uint32_t attributes);
void JS_SetOwnString(QBObjectBase* object, const char* name, const char* text, uint32_t attributes);
void JS_SetOwnNumber(QBObjectBase* object, const char* name, double number, uint32_t attributes);

// --- Function objects and calls -------------------------------------------
int JS_Call(CInstance* self, RValue* result, CScriptRef* function, int argc, RValue* args);
int JS_TryCall(CInstance* self, RValue* result, const RValue* value, int argc, RValue* args);
int JS_CallGetter(QBObjectBase* object, RValue* result, const RValue* accessor);
int JS_CallSetter(QBObjectBase* object, const RValue* value, const RValue* accessor);
void JS_CreateArgumentsObject(RValue* result, CScriptRef* function, int argc, RValue* args, bool leaveOutCallee);
void JS_ArgumentsGetOwnProperty(QBObjectBase* object, RValue* result, int32_t slot);
void JS_ArgumentsPut(QBObjectBase* object, const RValue* value, int32_t slot);
int JS_HasInstance(CScriptRef* function, const RValue* value);
void JS_ConstructScriptObject(RValue* result, CScriptRef* function, CInstance* other, int argc, RValue* args);
void JS_ConstructPlainObject(RValue* result, CScriptRef* function, CInstance* other, int argc, RValue* args);
CScriptRef* JS_CreateNativeFunction(void (*handler)(RValue*, CInstance*, CInstance*, int, RValue*), int length,
                                    bool constructible);
using JS_NativeAccessor = bool (*)(CInstance* instance, int32_t arrayIndex, RValue* value);
CScriptRef* JS_CreateNativeAccessorFunction(JS_NativeAccessor routine, int length);
QBObjectBase* JS_CreateNativeAccessor(JS_NativeAccessor getter, JS_NativeAccessor setter);
// A function object for a script (the closure maker's work, scope given).
CScriptRef* JS_MakeScriptFunction(CScript* script, QBObjectBase* scope);
// Entries of getters, valueOf and toString nested on the native stack;
// past JS_CALL_DEPTH_LIMIT a call raises RangeError "NoMessage".
constexpr int JS_CALL_DEPTH_LIMIT = 200;

// Locals objects: the outer-scope link and the mark that a closure holds one.
inline QBObjectBase* JS_OuterScope(QBObjectBase* locals) {
  return locals != nullptr ? static_cast<QBObjectBase*>(locals->m_secondLink) : nullptr;
}
inline void JS_SetOuterScope(QBObjectBase* locals, QBObjectBase* outer) { locals->m_secondLink = outer; }

// --- Array objects ------------------------------------------------------------
// Builds Array.prototype and the Array constructor (JS_InitGlobalObjects).
void JS_InitArray();
extern QBObjectBase* g_JSArrayPrototype;
// Past this many elements a store or a length raises RangeError "NoMessage".
constexpr uint32_t JS_ARRAY_STORE_LIMIT = 1u << 24;
// result becomes a new empty Array with room for capacity elements.
void JS_CreateArray(RValue* result, CInstance* self, CInstance* other, int capacity, RValue* args);
// Class "Array"; its element store (null when it has none).
bool JS_IsArray(const QBObjectBase* object);
QBObjectBase* JS_ArrayStore(QBObjectBase* array);
// out is left untouched for a missing element (a hole copies as unset).
void JS_GetArrayElement(const RValue* array, const RValue* index, RValue* out);
void JS_SetArrayElement(const RValue* array, const RValue* index, const RValue* value);
// false after raising RangeError "NoMessage" (index past the store limit).
bool JS_ArrayStoreSet(QBObjectBase* store, uint32_t index, const RValue* value);
void JS_DefineOwnPropertyFast(QBObjectBase* object, const RValue* value, const char* name);

// --- Property iteration ----------------------------------------------------------
// Walks the names of an object's properties: its property map, then its
// element store, then (walkPrototypes) its prototypes' names not shadowed
// nearer the start. The names are those an object has when the walk reaches
// it; each step looks the property up again, so names deleted meanwhile are
// skipped and a loop body that adds properties or empties the store never
// sends the walk past their ends or keeps it going for ever.
class JS_PropertyIterator {
 public:
  // filter 0 passes every attribute combination, else a shared bit is needed.
  static JS_PropertyIterator* Start(QBObjectBase* object, uint32_t filter, bool walkPrototypes = false,
                                    bool includeInternal = false);
  // True with the next name in *name (valid until the next call); *slot,
  // when given, becomes its slot id, or -1 for an element index.
  bool Next(const char** name, int32_t* slot = nullptr);
  ~JS_PropertyIterator();

 private:
  JS_PropertyIterator() = default;
  bool ownStep(const char** name, const RValue** value, int32_t* slot);
  bool shadowed(const char* name, int32_t known) const;  // known: the name's slot, or -1
  QBObjectBase* m_object = nullptr;
  QBObjectBase* m_start = nullptr;  // the outermost iterator's object (null for it)
  int m_state = 0;                   // 0 property map, 1 element store, 2 prototypes
  int64_t m_position = 0;
  bool m_taken = false;              // the names below were taken
  std::vector<int32_t> m_slots;      // slot ids of the property map, in map order
  uint32_t m_elements = 0;           // element count when the walk reached the object
  uint32_t m_filter = 0;
  bool m_walkPrototypes = false;
  bool m_includeInternal = false;
  JS_PropertyIterator* m_nested = nullptr;
  char m_indexName[16] = {0};
};
// A MemAlloc'd text: one "name = value" line per own property.
char* JS_ObjectToDebugText(QBObjectBase* object);

// --- Exceptions -------------------------------------------------------------
void JS_Throw(const RValue* value);
// Takes the value over (left undefined) instead of copying it.
void JS_ThrowMoved(RValue* value);
void JS_Unwind();
bool JS_ExceptionPending();  // a throw whose catch block has not finished
bool JS_Unwinding();         // control is on its way to a handler
void JS_CreateErrorObject(const char* name, QBObjectBase* prototype, RValue* result, int argc, RValue* args);
void JS_ThrowTypeError(const char* message);
void JS_ThrowRangeError(const char* message);
void JS_ThrowReferenceError(const char* message);
void JS_ThrowSyntaxError(const char* message);
void JS_InitError();
// Forgets the pending value and the handler state (game end).
void JS_ResetExceptions();
void JS_TryHook(int32_t catchOffset, int32_t finallyOffset);
void JS_TryUnhook();
void JS_FreeTryRecords(void* head);

// --- JSON -------------------------------------------------------------------
// result (released first) becomes the script value of a json-c value:
// objects and Arrays made new, null as undefined, true as the number 1.
void JS_ValueFromJSON(json_object* json, RValue* result);
// A new json-c value for an object value: an Array's elements as a JSON
// array (holes null), any other object's enumerable own properties; null
// for an object already being encoded further out or nested too deep.
json_object* JS_ObjectToJSON(const RValue* value);
// JSON.stringify's text of value: what json-c writes for Json_FromValue's
// tree of it, written without building the tree.
std::string JS_StringifyText(const RValue* value);
// JSON.parse of the plain JSON texts json-c reads the same way, into result
// (unset on entry); false where json-c must decide (its extensions, errors,
// deep nesting), result then holding whatever was read so far.
bool JS_ReadPlainJson(const std::string& text, RValue* result);

// --- Global built-in names ---------------------------------------------------
bool JS_IsGlobalBuiltinName(const char* name);

// --- Instances ---------------------------------------------------------------
// Gives a new instance the accessors of the built-in variables that are not
// global (script-object mode).
void JS_AddInstanceAccessors(CInstance* instance);
void JS_ForgetInstanceAccessors();
