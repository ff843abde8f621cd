// The Object prototype object and the Object constructor with its thirteen
// functions, and the two ToObject forms the constructor and
// defineProperties use.
#include <string>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/hash_map.h"
#include "js/js_array_internal.h"
#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "vm/error.h"
#include "vm/globals.h"
#include "vm/js_convert.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"

namespace {

// Built-in members are configurable and writable but not enumerable, so Object.keys, which filters
// on the enumerable bit, does not list them.
constexpr uint32_t kCW = JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE;
// Upper bound on the prototype walk in protoIsPrototypeOf, so a chain that loops back on itself
// ends with false instead of hanging.
constexpr int kChainLimit = 100000;

// Built-ins receive their this typed as CInstance*; this cast gives the object view the other
// helpers need. It checks nothing, so callers test for null before reading members.
QBObjectBase* selfObject(CInstance* self) { return reinterpret_cast<QBObjectBase*>(self); }

// Gives back the pointer held in the argument without taking a reference; it stays usable only as
// long as args holds it. The result is null for a non-object, and also for an object value whose
// pointer is null.
QBObjectBase* objectArg(int argc, RValue* args, int i) {
  const RValue* v = JS_Arg(argc, args, i);
  return RValue_Kind(v) == VALUE_OBJECT ? v->pObj : nullptr;
}

// The text of a property-name argument; false with the status of ToString.
bool nameArg(int argc, RValue* args, int i, std::string* name, int* status) {
  RValue text;
  RValue_InitUnset(&text);
  *status = F_JS_ToString(&text, JS_Arg(argc, args, i));
  // name is written only on success, so after a failed conversion it keeps what the caller had in
  // it, which is the empty string for the callers here.
  if (*status == JS_DONE) {
    const char* t = RValue_GetText(&text);
    *name = t != nullptr ? t : "";
  }
  // Reached on both outcomes. The characters were copied into name above, so nothing still points
  // into text when it is released.
  RValue_Free(&text);
  return *status == JS_DONE;
}

// The own property of object under name through its get-own-property hook
// (unset when it has none).
void ownProperty(QBObjectBase* object, const std::string& name, RValue* out) {
  // out is overwritten without being released first, so pass a fresh or already freed value. The
  // caller must free it afterwards.
  RValue_InitUnset(out);
  JS_GetOwnPropertySlot(object, out, JS_SlotFor(name.c_str()));
}

void setText(RValue* result, const std::string& text) {
  RValue_Free(result);
  RValue_InitString(result, text.c_str());
}

// --- Object.prototype ---------------------------------------------------------

void protoToString(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  QBObjectBase* object = selfObject(self);
  // The text follows the object's class name: a class of "Number" gives "[object Number]". A
  // missing this or a null class name falls back to "Object".
  const char* name = object != nullptr && object->m_className != nullptr ? object->m_className : "Object";
  setText(result, std::string("[object ") + name + "]");
}

void protoToLocaleString(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  QBObjectBase* object = selfObject(self);
  RValue method;
  RValue_InitUnset(&method);
  // The lookup goes by name from the object itself, so a script's own toString override is the one
  // called. With a null this, method stays unset and the callable test below raises the TypeError.
  if (object != nullptr) JS_GetProperty(object, &method, "toString");
  if (!JS_IsCallable(&method)) {
    RValue_Free(&method);
    JS_ThrowTypeError("NoMessage");
    return;
  }
  // The cast relies on JS_IsCallable having passed. method is released only after the call, so the
  // function value is held while it runs.
  JS_Call(self, result, static_cast<CScriptRef*>(method.pObj), 0, nullptr);
  RValue_Free(&method);
}

// Answers this itself, not a copy of the object, so the caller sees the same identity.
void protoValueOf(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  RValue_Free(result);
  *result = JS_ObjectValue(selfObject(self));
}

void protoHasOwnProperty(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  std::string name;
  int status;
  nameArg(argc, args, 0, &name, &status);  // a failed conversion asks for the empty name, as it always has
  bool has = false;
  if (QBObjectBase* object = selfObject(self)) {
    RValue own;
    ownProperty(object, name, &own);
    has = RValue_Kind(&own) != VALUE_UNSET;  // an own property holding undefined counts
    RValue_Free(&own);
  }
  JS_SetBoolResult(result, has);
}

void protoIsPrototypeOf(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  QBObjectBase* object = objectArg(argc, args, 0);
  bool found = false;
  int steps = 0;
  // The walk starts at the argument's prototype, not at the argument, so an object is not reported
  // as its own prototype. A non-object argument starts at null and gives false.
  for (QBObjectBase* o = object != nullptr ? object->m_prototype : nullptr; o != nullptr && steps < kChainLimit;
       o = o->m_prototype, ++steps) {
    if (o == selfObject(self)) {
      found = true;
      break;
    }
  }
  JS_SetBoolResult(result, found);
}

// Kept as a number, not a bool: games compare the result with 1.
void protoPropertyIsEnumerable(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  std::string name;
  int status;
  // The status is ignored: when conversion fails, name is still empty and the lookup goes ahead
  // with the empty name.
  nameArg(argc, args, 0, &name, &status);
  double answer = 0.0;
  if (QBObjectBase* object = selfObject(self)) {
    RValue own;
    ownProperty(object, name, &own);
    const uint32_t k = RValue_Kind(&own);
    // The attributes travel in the flags of the fetched value, so they have to be read before own
    // is released.
    if (k != VALUE_UNSET && k != VALUE_UNDEFINED) answer = (own.flags & JS_ATTR_ENUMERABLE) ? 1.0 : 0.0;
    RValue_Free(&own);
  }
  RValue_Free(result);
  RValue_SetReal(result, answer);
}

// --- The Object constructor -------------------------------------------------

void objectCall(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const RValue* value = JS_Arg(argc, args, 0);
  const uint32_t k = RValue_Kind(value);
  // Object(), Object(undefined) and Object(null) skip the conversion and end at the new plain
  // object below.
  if (argc > 0 && k != VALUE_UNDEFINED && k != VALUE_NULL) {
    RValue converted;
    RValue_InitUnset(&converted);
    const int status = JS_ToObjectForConstructor(&converted, value);
    if (status == JS_CANNOT) {
      JS_ThrowTypeError("NoMessage");
      return;
    }
    // An unhandled kind is reported by JS_ToObjectForConstructor, which still returns JS_DONE but
    // leaves converted unset. This test keeps that unset value from replacing result.
    if (RValue_Kind(&converted) == VALUE_OBJECT) {
      RValue_Free(result);
      *result = converted;
    }
    return;
  }
  RValue_Free(result);
  *result = JS_ObjectValue(JS_NewPlainObject());
}

// Runs for the construct form, while objectCall serves the plain call. Kinds not listed in the
// switch, such as undefined and null, fall out of it and produce a new plain object.
void objectConstruct(RValue* result, CScriptRef*, CInstance*, int argc, RValue* args) {
  if (argc > 0) {
    const RValue* value = &args[0];
    switch (RValue_Kind(value)) {
      case VALUE_REAL:
      case VALUE_STRING:
      case VALUE_INT32:
      case VALUE_INT64:
      case VALUE_BOOL: {
        RValue converted;
        RValue_InitUnset(&converted);
        if (F_JS_ToObject(&converted, value) != JS_DONE) {
          JS_ThrowTypeError("Could not convert argument to new Object");
          return;
        }
        // The struct assignment below hands converted's hold on the object to result, which is why
        // converted is not freed afterwards.
        RValue_Free(result);
        *result = converted;
        return;
      }
      case VALUE_OBJECT:
        RValue_Free(result);
        // Here the argument keeps its own reference, so a real copy is needed rather than the
        // plain assignment used for converted. new Object(o) therefore yields o itself.
        RValue_Copy(result, value);
        return;
      default:
        break;
    }
  }
  RValue_Free(result);
  *result = JS_ObjectValue(JS_NewPlainObject());
}

// The first argument as an object; null after raising TypeError "NoMessage".
QBObjectBase* requireObject(int argc, RValue* args) {
  // Callers only need to return when this gives null, because the error has already been raised;
  // they leave result as it was.
  QBObjectBase* object = objectArg(argc, args, 0);
  if (object == nullptr) JS_ThrowTypeError("NoMessage");
  return object;
}

void setObjectResult(RValue* result, QBObjectBase* object) {
  RValue_Free(result);
  *result = JS_ObjectValue(object);
}

// An Array of the own property names that pass filter, in map order.
// Names with a slot share one text record per name.
void namesArray(RValue* result, QBObjectBase* object, uint32_t filter) {
  JS_CreateArray(result, nullptr, nullptr, 0, nullptr);
  // The names are written straight into the array's element store, not through the script-level
  // property path.
  QBObjectBase* store = JS_ArrayStore(result->pObj);
  // The map's count is room enough for the names before any element.
  if (object->m_properties != nullptr) JS_ArrayReserve(store, object->m_properties->Count());
  // Start hands over an iterator that the caller must delete, as done after the loop.
  JS_PropertyIterator* it = JS_PropertyIterator::Start(object, filter);
  uint32_t i = 0;
  int32_t slot;
  for (const char* name; it->Next(&name, &slot); ++i) {
    RValue text;
    JS_InitNameString(&text, slot, name);
    // The flags are touched only when the store succeeded, since only then is slot i known to
    // exist. They make each name an ordinary element with the full attribute set.
    if (JS_ArrayStoreSet(store, i, &text)) store->m_slots[i].flags = JS_ATTR_ALL;
    RValue_Free(&text);
  }
  delete it;
}

void fnGetPrototypeOf(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  QBObjectBase* object = requireObject(argc, args);
  if (object == nullptr) return;
  RValue_Free(result);
  // An object without a prototype answers script null, not undefined; the value is written field
  // by field with its payload cleared.
  if (object->m_prototype == nullptr) {
    result->v64 = 0;
    result->flags = 0;
    result->kind = VALUE_NULL;
    return;
  }
  *result = JS_ObjectValue(object->m_prototype);
}

void fnGetOwnPropertyDescriptor(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  QBObjectBase* object = requireObject(argc, args);
  if (object == nullptr) return;
  std::string name;
  int status;
  if (!nameArg(argc, args, 1, &name, &status)) {
    // Only JS_CANNOT raises an error here; any other failing status returns without raising a new
    // one.
    if (status == JS_CANNOT) JS_ThrowTypeError("Could not convert property name to a string");
    return;
  }
  RValue own;
  RValue_InitUnset(&own);
  JS_GetOwnProperty(object, &own, name.c_str());
  RValue descriptor;
  RValue_InitUnset(&descriptor);
  // own is still unset when the object has no such property, and the conversion runs in that case
  // too. The finished descriptor is then moved into result, so only own is freed here.
  JS_FromPropertyDescriptor(&descriptor, &own);
  RValue_Free(&own);
  RValue_Free(result);
  *result = descriptor;
}

void fnGetOwnPropertyNames(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // A filter of 0 demands no attribute, so non-enumerable names are listed as well; fnKeys differs
  // only in asking for the enumerable bit.
  if (QBObjectBase* object = requireObject(argc, args)) namesArray(result, object, 0);
}

void fnKeys(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (QBObjectBase* object = requireObject(argc, args)) namesArray(result, object, JS_ATTR_ENUMERABLE);
}

// Defines every enumerable own property of props (descriptor objects) on
// target: all descriptors are read first, so an invalid one defines
// nothing; a rejected definition stops there with those before it kept.
// False after raising.
bool defineFromMap(QBObjectBase* target, const RValue* props) {
  RValue map;
  RValue_InitUnset(&map);
  // The conversion that does not wrap is used, so a number or string given as the property map
  // raises a TypeError instead of becoming a wrapper object.
  if (JS_ToObjectNoWrap(&map, props) != JS_DONE) {
    JS_ThrowTypeError("NoMessage");
    return false;
  }
  // Owns the descriptors between the reading and the defining pass. RValue is released by hand, so
  // every exit from here on has to call freePairs.
  std::vector<std::pair<int32_t, RValue>> pairs;
  auto freePairs = [&] {
    for (auto& p : pairs) RValue_Free(&p.second);
  };
  // JS_OwnNames returns copied names, so a getter run by JS_GetValue may change the map without
  // upsetting this loop.
  for (const std::string& name : JS_OwnNames(map.pObj, JS_ATTR_ENUMERABLE)) {
    RValue value;
    RValue_InitUnset(&value);
    // Pending means an error is already on its way, so this exit cleans up without raising a
    // second one.
    if (JS_GetValue(map.pObj, &value, name.c_str()) == JS_PENDING) {
      RValue_Free(&value);
      freePairs();
      return false;
    }
    // A name from the snapshot may have gone by the time it is read, for instance when an earlier
    // getter deleted it.
    if (RValue_Kind(&value) == VALUE_UNSET) continue;
    RValue descriptor;
    RValue_InitUnset(&descriptor);
    const int status = JS_ToPropertyDescriptor(&descriptor, &value);
    RValue_Free(&value);
    if (status != JS_DONE) {
      RValue_Free(&descriptor);
      freePairs();
      JS_ThrowTypeError("NoMessage");
      return false;
    }
    // The descriptor's contents pass to pairs here, so the local must not be freed as well.
    pairs.emplace_back(JS_SlotFor(name.c_str()), descriptor);
  }
  bool ok = true;
  // The target is first touched here, after every descriptor has converted. Definitions follow the
  // order in which the names were read.
  for (auto& p : pairs) {
    if (JS_DefineOwnPropertySlot(target, p.first, &p.second, true) == JS_PENDING) {
      JS_ThrowTypeError("NoMessage");
      ok = false;
      break;
    }
  }
  freePairs();
  return ok;
}

void fnCreate(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const RValue* proto = JS_Arg(argc, args, 0);
  const uint32_t k = RValue_Kind(proto);
  // The prototype must be given explicitly as null or an object; any other kind raises before an
  // object is allocated.
  if (k != VALUE_NULL && !(k == VALUE_OBJECT && proto->pObj != nullptr)) {
    JS_ThrowTypeError("NoMessage");
    return;
  }
  QBObjectBase* object = JS_NewPlainObject();
  object->m_prototype = k == VALUE_OBJECT ? proto->pObj : nullptr;
  // defineFromMap has raised its own error when it fails, and the partly filled object is never
  // handed to result.
  if (argc > 1 && !defineFromMap(object, &args[1])) return;
  setObjectResult(result, object);
}

void fnDefineProperty(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  QBObjectBase* object = requireObject(argc, args);
  if (object == nullptr) return;
  std::string name;
  int status;
  if (!nameArg(argc, args, 1, &name, &status)) {
    if (status == JS_CANNOT) JS_ThrowTypeError("NoMessage");
    return;
  }
  RValue descriptor;
  RValue_InitUnset(&descriptor);
  // The object, the name and the descriptor are checked in that order, and each failure returns
  // before the object is changed.
  if (JS_ToPropertyDescriptor(&descriptor, JS_Arg(argc, args, 2)) != JS_DONE) {
    RValue_Free(&descriptor);
    JS_ThrowTypeError("NoMessage");
    return;
  }
  const int rc = JS_DefineOwnProperty(object, name.c_str(), &descriptor, true);
  // Released before rc is looked at, so the accepted and the rejected path both free it.
  RValue_Free(&descriptor);
  if (rc == JS_PENDING) {
    JS_ThrowTypeError("NoMessage");
    return;
  }
  setObjectResult(result, object);
}

void fnDefineProperties(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  QBObjectBase* object = requireObject(argc, args);
  // Whichever step fails has already raised its error; the short circuit keeps defineFromMap from
  // running with a null target.
  if (object == nullptr || !defineFromMap(object, JS_Arg(argc, args, 1))) return;
  setObjectResult(result, object);
}

// Clears `clear` on every own property, then makes the object
// non-extensible. False after raising.
bool restrictAll(QBObjectBase* object, uint32_t clear) {
  // The loop works on a copied list of names because redefining properties while iterating the
  // live map could disturb the iteration.
  for (const std::string& name : JS_OwnNames(object, 0)) {
    RValue own;
    // Each property is read, loses the unwanted bits and is defined again with the same value.
    // When freezing, a data property with all three attributes keeps only enumerable, while an
    // accessor loses just configurable.
    ownProperty(object, name, &own);
    if (RValue_Kind(&own) == VALUE_UNSET) continue;
    // Accessors have no writable bit to clear.
    own.flags &= JS_IsAccessor(&own) ? ~JS_ATTR_CONFIGURABLE : ~clear;
    const int rc = JS_DefaultDefineOwnProperty(object, JS_SlotFor(name.c_str()), &own, true);
    RValue_Free(&own);
    if (rc == JS_PENDING) {
      JS_ThrowTypeError("NoMessage");
      return false;
    }
  }
  // Done last, so a rejected redefinition leaves the object extensible, though the properties
  // handled before it stay restricted.
  object->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
  return true;
}

void fnSeal(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  QBObjectBase* object = requireObject(argc, args);
  // Sealing clears only configurable, so data properties that were writable can still be assigned.
  if (object != nullptr && restrictAll(object, JS_ATTR_CONFIGURABLE)) setObjectResult(result, object);
}

void fnFreeze(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  QBObjectBase* object = requireObject(argc, args);
  // Freezing is shallow: it changes the attributes of this object's own properties and does not
  // descend into objects they hold.
  if (object != nullptr && restrictAll(object, JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE)) {
    setObjectResult(result, object);
  }
}

void fnPreventExtensions(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  QBObjectBase* object = requireObject(argc, args);
  if (object == nullptr) return;
  // Only the object's flag changes; the existing properties keep their attributes.
  object->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
  setObjectResult(result, object);
}

// True when no own property is configurable (nor, with writableToo, a
// writable data property) and the object is not extensible.
bool restricted(QBObjectBase* object, bool writableToo) {
  for (const std::string& name : JS_OwnNames(object, 0)) {
    RValue own;
    ownProperty(object, name, &own);
    // Worked out before own is released, because it reads its flags; the result counts only if the
    // property turns out to be present.
    const bool open = (own.flags & JS_ATTR_CONFIGURABLE) != 0 ||
                      (writableToo && !JS_IsAccessor(&own) && (own.flags & JS_ATTR_WRITABLE) != 0);
    const bool present = RValue_Kind(&own) != VALUE_UNSET;
    RValue_Free(&own);
    if (present && open) return false;
  }
  // With no own properties the answer rests on this flag alone: an empty object is both sealed and
  // frozen once it is non-extensible, and neither before that.
  return !ObjectBase_IsExtensible(object);
}

void fnIsSealed(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (QBObjectBase* object = requireObject(argc, args)) JS_SetBoolResult(result, restricted(object, false));
}

void fnIsFrozen(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (QBObjectBase* object = requireObject(argc, args)) JS_SetBoolResult(result, restricted(object, true));
}

void fnIsExtensible(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (QBObjectBase* object = requireObject(argc, args)) JS_SetBoolResult(result, ObjectBase_IsExtensible(object));
}

// One row of a built-in table; length is the argument count passed on to JS_CreateNativeFunction.
struct Method {
  const char* name;
  BuiltinFunction handler;
  int length;
};

const Method kProtoMethods[] = {
    {"toString", protoToString, 0},         {"toLocaleString", protoToLocaleString, 0},
    {"valueOf", protoValueOf, 0},           {"hasOwnProperty", protoHasOwnProperty, 0},
    {"isPrototypeOf", protoIsPrototypeOf, 0}, {"propertyIsEnumerable", protoPropertyIsEnumerable, 0},
};

const Method kObjectFunctions[] = {
    {"getPrototypeOf", fnGetPrototypeOf, 1},
    {"getOwnPropertyDescriptor", fnGetOwnPropertyDescriptor, 2},
    {"getOwnPropertyNames", fnGetOwnPropertyNames, 1},
    {"create", fnCreate, 2},
    {"defineProperty", fnDefineProperty, 3},
    {"defineProperties", fnDefineProperties, 2},
    {"seal", fnSeal, 1},
    {"freeze", fnFreeze, 1},
    {"preventExtensions", fnPreventExtensions, 1},
    {"isSealed", fnIsSealed, 1},
    {"isFrozen", fnIsFrozen, 1},
    {"isExtensible", fnIsExtensible, 1},
    {"keys", fnKeys, 1},
};

// N is deduced from the table, so a row can be added without a count to keep in step.
template <size_t N>
void addMethods(QBObjectBase* owner, const Method (&methods)[N]) {
  for (const Method& m : methods) JS_SetOwnObject(owner, m.name, JS_CreateNativeFunction(m.handler, m.length, false), kCW);
}

}  // namespace

// Returns copies of the names rather than pointers into the property map, so callers may run
// script or redefine properties while going through the list.
std::vector<std::string> JS_OwnNames(QBObjectBase* object, uint32_t filter) {
  std::vector<std::string> names;
  JS_PropertyIterator* it = JS_PropertyIterator::Start(object, filter);
  for (const char* name; it->Next(&name);) names.emplace_back(name);
  delete it;
  return names;
}

int JS_ToObjectForConstructor(RValue* result, const RValue* value) {
  // The whole kind word: marks in its top byte make it an unhandled kind.
  switch (value->kind) {
    case VALUE_UNDEFINED:
    // result is left untouched here; objectCall never gets this far with undefined or null, as it
    // filters them out first.
    case VALUE_NULL: return JS_CANNOT;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_STRING:
    case VALUE_BOOL:
    case VALUE_OBJECT: return F_JS_ToObject(result, value);
    default:
      Error_Runtime("Calling ToObject on an unhandled type %d", int(value->kind));
      // JS_DONE does not promise an object on this path: result is unchanged, so a caller has to
      // check its kind, as objectCall does.
      return JS_DONE;
  }
}

// Succeeds for objects only, giving result its own copy of the reference. Every other kind leaves
// result untouched and returns JS_CANNOT, which defineFromMap turns into a TypeError.
int JS_ToObjectNoWrap(RValue* result, const RValue* value) {
  switch (RValue_Kind(value)) {
    case VALUE_OBJECT:
      RValue_Copy(result, value);
      return JS_DONE;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
      g_OutputConsole->Output("%s", "should be converting this to a Boolean or Number but they don't exist yet\n");
      return JS_CANNOT;
    case VALUE_STRING:
      g_OutputConsole->Output("%s", "should be converting this to a String but they don't exist yet\n");
      return JS_CANNOT;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return JS_CANNOT;
    default:
      Error_Runtime("unhandled type for F_JS_ToObject");
      return JS_CANNOT;
  }
}

void JS_InitObject() {
  CScriptRef* ctor = JS_CreateNativeFunction(objectCall, 0, false);
  QBObjectBase* proto = ObjectBase_Alloc(0, VALUE_UNSET, false);
  proto->m_className = "[[Object]]";
  // This object ends the prototype chains that lead to it, which is what stops walks such as
  // protoIsPrototypeOf.
  proto->m_prototype = nullptr;
  proto->m_flags |= OBJECT_FLAG_EXTENSIBLE;
  JS_SetOwnObject(proto, "constructor", ctor, kCW);
  addMethods(proto, kProtoMethods);
  JS_SetDefaultHooks(proto);
  g_JSObjectPrototype = proto;
  // Links functions to Object.prototype when the function prototype already exists. If it does
  // not, this link is not made here.
  if (g_JSFunctionPrototype != nullptr) g_JSFunctionPrototype->m_prototype = proto;
  // Attribute flags of 0 make length read-only, hidden from enumeration and not configurable. It
  // is 1 although the function was created with a count of 0.
  JS_SetOwnNumber(ctor, "length", 1, 0);
  addMethods(ctor, kObjectFunctions);
  // The hook is stored as an untyped pointer, so the compiler cannot check it: objectConstruct
  // must keep exactly the signature the construct path calls it with.
  ctor->m_constructHook = reinterpret_cast<void*>(&objectConstruct);
  const RValue protoValue = JS_ObjectValue(proto);
  JS_SetOwn(ctor, JS_PrototypeSlot(), &protoValue, kCW);
  // Publishes the constructor under attribute flags of 0, so scripts cannot reassign or delete the
  // global name. Without a global object the prototype and constructor are still built, just not
  // published.
  if (g_pGlobal != nullptr) JS_SetOwnObject(g_pGlobal, "Object", ctor, 0);
}
