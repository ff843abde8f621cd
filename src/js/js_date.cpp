// The Date constructor and Date.prototype: time values from the current
// time, from calendar fields or from text, kept in a Date object's own
// "[[PrimitiveValue]]"; Date.now, Date.UTC, Date.parse and toISOString.
// The prototype's other 43 methods exist and raise ReferenceError
// "unimplemented function", so converting a Date to a primitive (calling
// Date as a function, comparing or adding Dates) raises it too.
#include <ctime>

#include "js/js_date.h"
#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "vm/arg_readers.h"
#include "vm/function_table.h"
#include "vm/globals.h"
#include "vm/js_convert.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/variables.h"

namespace {

constexpr uint32_t kCW = JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE;
constexpr const char* kDateClass = "Date";

QBObjectBase* s_datePrototype = nullptr;
int32_t s_valueSlot = -1;  // "[[PrimitiveValue]]", looked up once per game

void setNumber(RValue* result, double d) {
  RValue_Free(result);
  RValue_SetReal(result, d);
}

// Whole seconds, as the C library's time gives them: always ends in 000.
double currentTime() { return double(std::time(nullptr)) * 1000.0; }

QBObjectBase* newDate(double t) {
  QBObjectBase* date = JS_NewPlainObject();
  date->m_className = kDateClass;
  date->m_prototype = s_datePrototype;
  // Its map holds the time value alone until a script puts a property (a
  // recycled record keeps the map it had).
  RValue* value = ObjectBase_UseOneEntryMap(date, s_valueSlot);
  if (value == nullptr) value = ObjectBase_GetSlot(date, s_valueSlot);
  // Written in place: a number needs none of a store's container or barrier
  // steps, and the fresh record holds no value yet. Attributes none.
  RValue_SetReal(value, t);
  return date;
}

// Up to seven fields as numbers; false when reading one left a script
// exception pending (the later ones are not read).
bool readFields(int argc, RValue* args, double (&fields)[7], int* count) {
  const bool wasUnwinding = JS_Unwinding();
  *count = argc < 7 ? argc : 7;
  for (int i = 0; i < *count; ++i) {
    // A number is read as it is and cannot raise.
    if (RValue_Kind(&args[i]) == VALUE_REAL) {
      fields[i] = args[i].val;
      continue;
    }
    fields[i] = Arg_GetReal(args, i);
    if (!wasUnwinding && JS_Unwinding()) return false;
  }
  return true;
}

// One number is the time value as it stands: no TimeClip (1.5 stays 1.5,
// kept so), so toISOString checks the range before it computes fields.
double constructedTime(int argc, RValue* args) {
  if (argc == 0) return currentTime();
  if (argc == 1) {
    if (RValue_Kind(&args[0]) == VALUE_STRING) return JS_DateParse(Arg_GetString(args, 0));
    return Arg_GetReal(args, 0);
  }
  double fields[7];
  int count = 0;
  if (!readFields(argc, args, fields, &count)) return 0.0;
  return JS_DateFromFields(fields, count);
}

// Called as a function: the text of the Date the same arguments build,
// which raises the ReferenceError of the unimplemented toString.
void callDate(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const bool wasUnwinding = JS_Unwinding();
  RValue date = JS_ObjectValue(newDate(constructedTime(argc, args)));
  if (!wasUnwinding && JS_Unwinding()) return;
  RValue text;
  RValue_InitUnset(&text);
  if (F_JS_ToString(&text, &date) == JS_DONE) {
    RValue_Free(result);
    *result = text;
    return;
  }
  RValue_Free(&text);
}

// now and UTC have number routines for the call path (see
// CScriptRef::m_numberRoutine): what their handlers make of numbers.
double nowOfNumbers(int, const RValue*) { return currentTime(); }
void dateNow(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setNumber(result, nowOfNumbers(argc, args));
}

void dateUTC(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  double fields[7];
  int count = 0;
  if (!readFields(argc, args, fields, &count)) return;
  setNumber(result, JS_DateFromFields(fields, count));
}
double utcOfNumbers(int argc, const RValue* args) { return JS_DateFromNumberArgs(args, argc < 7 ? argc : 7); }

void dateParse(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setNumber(result, JS_DateParse(argc > 0 ? Arg_GetString(args, 0) : ""));
}

// Any object with its own "[[PrimitiveValue]]" qualifies (a Number or
// Boolean object too); the value is read as a number.
void toISOString(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  auto* object = reinterpret_cast<QBObjectBase*>(self);
  const RValue* stored = object != nullptr ? Variable_FindSlotValue(object, s_valueSlot) : nullptr;
  if (stored == nullptr || RValue_Kind(stored) == VALUE_UNSET) {
    JS_ThrowRangeError("NoMessage");
    return;
  }
  double t = stored->val;  // a number, as a Date keeps it, is its own ToNumber
  if (RValue_Kind(stored) != VALUE_REAL) {
    RValue n;
    RValue_InitUnset(&n);
    if (F_JS_ToNumber(&n, stored) == JS_PENDING) {
      RValue_Free(&n);
      return;
    }
    t = RValue_Kind(&n) == VALUE_REAL ? n.val : JS_NaN();
    RValue_Free(&n);
  }
  char text[JS_ISO_TEXT_SIZE];
  if (!JS_DateToISO(t, text)) {
    JS_ThrowRangeError("NoMessage");
    return;
  }
  RValue_Free(result);
  RValue_InitString(result, text);
}

// Date.prototype's methods in their order; null stands for the shared
// unimplemented handler.
const struct {
  const char* name;
  BuiltinFunction handler;
} kPrototypeMethods[] = {
    {"toString", nullptr},           {"toDateString", nullptr},     {"toTimeString", nullptr},
    {"toLocaleString", nullptr},     {"toLocaleDateString", nullptr}, {"toLocaleTimeString", nullptr},
    {"valueOf", nullptr},            {"getTime", nullptr},          {"getFullYear", nullptr},
    {"getUTCFullYear", nullptr},     {"getMonth", nullptr},         {"getUTCMonth", nullptr},
    {"getDate", nullptr},            {"getUTCDate", nullptr},       {"getDay", nullptr},
    {"getUTCDay", nullptr},          {"getHours", nullptr},         {"getUTCHours", nullptr},
    {"getMinutes", nullptr},         {"getUTCMinutes", nullptr},    {"getSeconds", nullptr},
    {"getUTCSeconds", nullptr},      {"getMilliseconds", nullptr},  {"getUTCMilliseconds", nullptr},
    {"getTimezoneOffset", nullptr},  {"setTime", nullptr},          {"setMilliseconds", nullptr},
    {"setUTCMilliseconds", nullptr}, {"setSeconds", nullptr},       {"setUTCSeconds", nullptr},
    {"setMinutes", nullptr},         {"setUTCMinutes", nullptr},    {"setHours", nullptr},
    {"setUTCHours", nullptr},        {"setDate", nullptr},          {"setUTCDate", nullptr},
    {"setMonth", nullptr},           {"setUTCMonth", nullptr},      {"setFullYear", nullptr},
    {"setUTCFullYear", nullptr},     {"toUTCString", nullptr},      {"toISOString", toISOString},
    {"toJSON", nullptr},
};

}  // namespace

void JS_ConstructDate(RValue* result, CScriptRef*, CInstance*, int argc, RValue* args) {
  RValue_Free(result);
  *result = JS_ObjectValue(newDate(constructedTime(argc, args)));
}

bool JS_ConstructDateOfNumbers(RValue* result, int argc, const RValue* args) {
  // Arguments past the seventh are never read, so their kinds do not matter.
  const int count = argc < 7 ? argc : 7;
  for (int i = 0; i < count; ++i) {
    if (RValue_Kind(&args[i]) != VALUE_REAL) return false;
  }
  double t;
  if (count == 0) {
    t = currentTime();
  } else if (count == 1) {
    t = args[0].val;
  } else {
    t = utcOfNumbers(count, args);
  }
  RValue_Free(result);
  *result = JS_ObjectValue(newDate(t));
  return true;
}

void JS_CollectDateRoots(GCObjectList* roots) { JS_PushRoot(roots, s_datePrototype); }
void JS_ForgetDatePrototype() { s_datePrototype = nullptr; }

void JS_InitDate() {
  s_valueSlot = JS_SlotFor("[[PrimitiveValue]]");
  QBObjectBase* proto = JS_NewPlainObject();
  proto->m_className = kDateClass;
  s_datePrototype = proto;
  for (const auto& m : kPrototypeMethods) {
    BuiltinFunction handler = m.handler != nullptr ? m.handler : JS_ThrowUnimplemented;
    JS_SetOwnObject(proto, m.name, JS_CreateNativeFunction(handler, 0, false), kCW);
  }

  CScriptRef* ctor = JS_CreateNativeFunction(callDate, 7, false);
  ctor->m_constructHook = reinterpret_cast<void*>(&JS_ConstructDate);
  CScriptRef* now = JS_CreateNativeFunction(dateNow, 0, false);
  now->m_numberRoutine = nowOfNumbers;
  JS_SetOwnObject(ctor, "now", now, 0);
  CScriptRef* utc = JS_CreateNativeFunction(dateUTC, 7, false);
  utc->m_numberRoutine = utcOfNumbers;
  JS_SetOwnObject(ctor, "UTC", utc, 0);
  JS_SetOwnObject(ctor, "parse", JS_CreateNativeFunction(dateParse, 0, false), 0);
  const RValue protoValue = JS_ObjectValue(proto);
  JS_SetOwn(ctor, JS_PrototypeSlot(), &protoValue, kCW);
  JS_SetOwnObject(proto, "constructor", ctor, 0);
  if (g_pGlobal != nullptr) JS_SetOwnObject(g_pGlobal, "Date", ctor, 0);
}
