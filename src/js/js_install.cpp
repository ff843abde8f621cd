// Start-up and shutdown of the runtime: the hooks it fills in the
// interpreter and the object records, the first global objects, and the
// emptying of the object table at shutdown.
#include <cstring>
#include <vector>

#include "js/js_array_internal.h"
#include "js/js_internal.h"
#include "js/js_number.h"
#include "js/js_pcre.h"
#include "js/js_string_internal.h"
#include "js/js_runtime.h"
#include "vm/gc.h"
#include "vm/globals.h"
#include "vm/interpreter.h"
#include "vm/js_convert.h"
#include "vm/object_base.h"
#include "vm/object_hooks.h"
#include "vm/rvalue.h"
#include "vm/vm_calls.h"
#include "vm/vm_ops.h"

// Connects the script runtime to the interpreter and manages the lifetime of its shared objects.
// JS_InstallRuntime only fills hook tables, through small adapters where signatures or hint codes
// differ; JS_InitGlobalObjects then builds the prototypes and constructors in dependency order.
// Between builds, the two prototype pointers and the statics behind the JS_Forget functions refer
// to those objects, and JS_CollectRuntimeRoots reports them to the collector. JS_FreeAll empties
// the object table and ends in JS_ForgetRuntimeObjects, so that no pointer outlives its record.
QBObjectBase* g_JSObjectPrototype = nullptr;
QBObjectBase* g_JSFunctionPrototype = nullptr;

namespace {

// The interpreter's hints (0 none, 1 number, 2 string) as kind codes.
int hintKind(int vmHint) {
  // A hint other than number or string, 0 included, falls through to the "none" kind code.
  if (vmHint == JS_HINT_NUMBER) return JS_HINT_KIND_NUMBER;
  if (vmHint == JS_HINT_STRING) return JS_HINT_KIND_STRING;
  return JS_HINT_KIND_NONE;
}

int toPrimitive(RValue* out, const RValue* in, int hint) { return F_JS_ToPrimitive(out, in, hintKind(hint)); }

// Returns false, with out untouched, when the lookup leaves an exception pending or finds nothing
// callable. True means only that toString was called with the object as self; the outcome of that
// call is not checked here.
bool callToString(QBObjectBase* object, RValue* out) {
  RValue method;
  RValue_InitUnset(&method);
  if (JS_GetValue(object, &method, "toString") == JS_PENDING || !JS_IsCallable(&method)) {
    RValue_Free(&method);
    return false;
  }
  JS_Call(reinterpret_cast<CInstance*>(object), out, static_cast<CScriptRef*>(method.pObj), 0, nullptr);
  RValue_Free(&method);
  return true;
}

void getProperty(QBObjectBase* object, RValue* out, const char* name) { JS_GetProperty(object, out, name); }

int tryCall(QBObjectBase* object, RValue* result, const RValue* value, int argc, RValue* args) {
  return JS_TryCall(reinterpret_cast<CInstance*>(object), result, value, argc, args);
}

// Records this runtime made (by their class names); instances, the global
// object and the interpreter's own method records are left to their owners.
bool madeByRuntime(const QBObjectBase* object) {
  static const char* const kClasses[] = {"Object",    "Function",          "Locals",       "Error",
                                         "[[Error]]", "Arguments",         "FunctionPrototype",
                                         "[[Accessor]]", "[[Elements]]", "Array",
                                         "[[Array]]", "[[Object]]", "[[Function]]", "JSON",
                                         "Number", "Boolean", "Math", "Date",
                                         "String", "[[String]]", "RegExp"};
  // A record without a class name can't be compared, so it counts as not ours; JS_FreeAll reaches
  // such accessor functions through their pair instead.
  if (object->m_className == nullptr) return false;
  for (const char* c : kClasses) {
    if (std::strcmp(object->m_className, c) == 0) return true;
  }
  return false;
}

}  // namespace

void JS_InstallRuntime() {
  JS_InstallVariableAccess();
  g_VMCallFunctionObject = JS_CallFunctionObject;
  g_VMFunctionObjectCallee = JS_FunctionObjectCallee;
  g_VMFreeTryRecord = JS_FreeTryRecords;
  g_ObjectRuntime.getProperty = getProperty;
  g_ObjectRuntime.isCallable = JS_IsCallable;
  g_ObjectRuntime.tryCall = tryCall;
  g_ObjectRuntime.patternFree = JS_PatternFree;
  g_ObjectValueHooks.isFunction = [](QBObjectBase* object) { return JS_IsFunction(object); };
  g_ObjectValueHooks.printStamp = [](QBObjectBase* object) { return &object->m_printStamp; };
  g_ObjectValueHooks.callToString = callToString;
  g_ObjectValueHooks.toPrimitive = toPrimitive;
  g_ScriptOperatorServices.toPrimitive = toPrimitive;
  g_ScriptOperatorServices.toBoolean = JS_ToBoolean;
  g_ScriptOperatorServices.toInt32 = F_JS_ToInt32;
  g_ScriptOperatorServices.toUint32 = F_JS_ToUint32;
  g_ScriptOperatorServices.abstractLessThan = JS_AbstractLessThan;
  g_ScriptOperatorServices.abstractEquals = JS_AbstractEquals;
  g_ScriptOperatorServices.strictEquals = JS_StrictEquals;
  g_ScriptOperatorServices.getProperty = getProperty;
  g_ScriptOperatorServices.throwReferenceError = JS_ThrowReferenceError;
  g_ScriptOperatorServices.throwTypeError = JS_ThrowTypeError;
}

void JS_InitGlobalObjects() {
  // Slot ids and instance accessor pairs are kept per game, so both caches are dropped before the
  // builders look names up again.
  JS_ForgetSlotCache();
  JS_ForgetInstanceAccessors();
  g_JSObjectPrototype = nullptr;
  // JS_InitFunction gives its new prototype object the current value of this pointer as parent, so
  // a stale one would chain the new build to the previous one.
  g_JSFunctionPrototype = nullptr;
  // Function and the global object first: every later constructor takes
  // Function.prototype and is stored on the global object.
  JS_InitFunction();
  JS_InitGlobal();
  JS_InitObject();
  JS_InitArray();
  JS_InitString();
  JS_InitMath();
  JS_InitBoolean();
  JS_InitError();
  JS_InitNumber();
  JS_InitDate();
  JS_InitRegExp();
  JS_InitJSON();
}

void JS_FreeAll() {
  JS_ResetExceptions();
  JS_ForgetIterators();
  // Finalizers stay off while records are freed in table order, and the earlier setting is put
  // back afterwards.
  const bool finalizers = g_ObjectFinalizersEnabled;
  g_ObjectFinalizersEnabled = false;
  // Collected first: freeing a function object deletes it, so no record is
  // read after another was freed. Native accessor functions carry no class
  // name and go with their pair.
  std::vector<QBObjectBase*> doomed;
  for (int32_t i = 0; i < ObjectSlotTable_Capacity(); ++i) {
    QBObjectBase* object = ObjectSlotTable_Get(i);
    // The global object survives this pass; JS_ForgetRuntimeObjects later cuts its scope link to
    // the built-ins object.
    if (object == nullptr || object == g_pGlobal || !madeByRuntime(object)) continue;
    doomed.push_back(object);
    if (object->m_objectKind != OBJECT_KIND_ACCESSOR || object->m_slots == nullptr) continue;
    for (int half = 0; half < 2; ++half) {
      RValue* fn = &object->m_slots[half];
      // Only functions without a class name are added here. One named "Function" is found by the
      // table scan itself, and adding it twice would free it twice.
      if (RValue_Kind(fn) == VALUE_ACCESSOR && fn->pObj != nullptr && fn->pObj->m_className == nullptr &&
          JS_IsFunction(fn->pObj)) {
        doomed.push_back(fn->pObj);
      }
      // Both halves are unset, whether or not their function was added, so the pair no longer
      // points at a record this list may free first.
      RValue_InitUnset(fn);
    }
  }
  for (QBObjectBase* object : doomed) ObjectBase_Free(object);
  ObjectBase_FreeRecycled();
  g_ObjectFinalizersEnabled = finalizers;
  // Runs last, since the statics it clears still point at the records just freed.
  JS_ForgetRuntimeObjects();
}

// Clears pointers without freeing the records behind them. A new static that holds a runtime
// object needs its reset here and its root in JS_CollectRuntimeRoots.
void JS_ForgetRuntimeObjects() {
  JS_ResetExceptions();
  JS_ForgetIterators();
  if (g_pGlobal != nullptr) JS_SetOuterScope(g_pGlobal, nullptr);  // the built-ins object is gone
  g_JSObjectPrototype = nullptr;
  g_JSFunctionPrototype = nullptr;
  JS_ForgetFunction();
  JS_ForgetArray();
  JS_ForgetNumberAndBoolean();
  JS_ForgetErrorPrototypes();
  JS_ForgetString();
  JS_ForgetRegExp();
  JS_ForgetDatePrototype();
  JS_ForgetInstanceAccessors();
  JS_ForgetSlotCache();
}

void JS_PushRoot(GCObjectList* roots, QBObjectBase* object) {
  // Skipping null lets the roots be collected before the first build or after everything was
  // forgotten.
  if (object != nullptr) GCObjectList_Push(roots, object);
}

void JS_CollectValueRoot(GCObjectList* roots, const RValue* value) { GC_CollectValueObject(roots, value); }

// Objects held only by C++ statics, such as the shared pair of bound functions, are invisible to a
// walk of script values, so each holder pushes its own.
void JS_CollectRuntimeRoots(GCObjectList* roots) {
  JS_PushRoot(roots, g_JSObjectPrototype);
  JS_PushRoot(roots, g_JSFunctionPrototype);
  JS_CollectFunctionRoots(roots);
  JS_CollectArrayRoots(roots);
  JS_CollectStringRoots(roots);
  JS_CollectNumberRoots(roots);
  JS_CollectDateRoots(roots);
  JS_CollectRegExpRoots(roots);
  JS_CollectErrorRoots(roots);
  JS_CollectInstanceAccessorRoots(roots);
}
