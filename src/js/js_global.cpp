// The global object's own properties: undefined, NaN, Infinity, the global
// functions, "global", the built-ins object "bv" behind the global scope,
// and the "resource" object of asset names.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "audio/audio_sound.h"
#include "audio/legacy_sound.h"
#include "graphics/background.h"
#include "graphics/font_table.h"
#include "graphics/shader.h"
#include "graphics/sprite.h"
#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "vm/builtin_variables.h"
#include "vm/constants.h"
#include "vm/function_table.h"
#include "vm/globals.h"
#include "vm/js_convert.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/scripts.h"
#include "vm/value_text.h"
#include "world/object.h"
#include "world/path.h"
#include "world/room.h"
#include "world/timeline.h"

namespace {

constexpr uint32_t kCW = JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE;

void setNumber(RValue* result, double d) {
  RValue_Free(result);
  RValue_SetReal(result, d);
}

// ToNumber of argument 0; false when a script exception is pending.
bool numberArg(int argc, RValue* args, double* out) {
  RValue n;
  RValue_InitUnset(&n);
  const int status = F_JS_ToNumber(&n, JS_Arg(argc, args, 0));
  *out = RValue_Kind(&n) == VALUE_REAL ? n.val : JS_NaN();
  RValue_Free(&n);
  return status != JS_PENDING;
}

void globalIsNaN(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  double d;
  if (numberArg(argc, args, &d)) JS_SetBoolResult(result, std::isnan(d));
}

void globalIsFinite(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  double d;
  if (numberArg(argc, args, &d)) JS_SetBoolResult(result, !JS_IsNonFinite(d));
}

// ToString of argument 0 into text; false after raising `failure` or with a
// script exception pending.
bool textArg(int argc, RValue* args, const char* failure, std::string* text) {
  RValue s;
  RValue_InitUnset(&s);
  const int status = F_JS_ToString(&s, JS_Arg(argc, args, 0));
  if (status == JS_DONE) {
    const char* t = RValue_GetText(&s);
    *text = t != nullptr ? t : "";
  }
  RValue_Free(&s);
  if (status == JS_CANNOT) JS_ThrowTypeError(failure);
  return status == JS_DONE;
}

// Space, tab, line feed, form feed and carriage return; not vertical tab.
const char* skipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\f' || *p == '\r') ++p;
  return p;
}

void globalParseFloat(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1) {
    setNumber(result, JS_NaN());
    return;
  }
  std::string text;
  if (!textArg(argc, args, "parseFloat expects a string as the first argument", &text)) return;
  const char* start = skipBlanks(text.c_str());
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(start, &end);
  const bool overflow = errno == ERANGE && std::isinf(d);
  setNumber(result, end == start || overflow ? JS_NaN() : d);
}

void globalParseInt(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1) {
    setNumber(result, JS_NaN());
    return;
  }
  std::string text;
  if (!textArg(argc, args, "parseInt expects a string as the first argument", &text)) return;
  const char* p = skipBlanks(text.c_str());
  double sign = 1.0;
  if (*p == '-') sign = -1.0;
  if (*p == '-' || *p == '+') ++p;
  RValue r;
  RValue_InitUnset(&r);
  if (F_JS_ToInt32(&r, JS_Arg(argc, args, 1)) == JS_PENDING) {
    RValue_Free(&r);
    return;
  }
  int radix = RValue_Kind(&r) == VALUE_REAL ? int(r.val) : 0;
  RValue_Free(&r);
  const bool hexPrefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
  if (radix == 0) radix = hexPrefix ? 16 : 10;
  if (radix < 2 || radix > 36) {
    setNumber(result, JS_NaN());
    return;
  }
  if (radix == 16 && hexPrefix) p += 2;
  const char* digits = p;
  while (*p != '\0' && JS_IsDigitChar(uint8_t(*p), radix)) ++p;
  if (p == digits) {
    setNumber(result, JS_NaN());
    return;
  }
  // In a double, not a 32-bit integer: "4294967296" is 4294967296, and
  // decimal digits go through strtod so long numerals round correctly.
  double value = 0.0;
  if (radix == 10) {
    value = std::strtod(std::string(digits, p).c_str(), nullptr);
  } else {
    for (const char* q = digits; q < p; ++q) value = value * radix + JS_DigitValue(uint8_t(*q), radix);
  }
  setNumber(result, sign * value);
}

struct GlobalFunction {
  const char* name;
  BuiltinFunction handler;
};

const GlobalFunction kGlobalFunctions[] = {
    {"isNaN", globalIsNaN},
    {"isFinite", globalIsFinite},
    {"parseInt", globalParseInt},
    {"parseFloat", globalParseFloat},
    {"decodeURI", JS_ThrowUnimplemented},
    {"decodeURIComponent", JS_ThrowUnimplemented},
    {"encodeURI", JS_ThrowUnimplemented},
    {"encodeURIComponent", JS_ThrowUnimplemented},
};

// A snapshot of the built-in function, constant and global variable tables
// as plain properties (the variables as accessors of the live rows).
QBObjectBase* makeBuiltinsObject() {
  QBObjectBase* bv = JS_NewPlainObject();  // no prototype yet: Object is built after it
  for (int i = 0; i < Function_Count(); ++i) {
    const char* name = nullptr;
    BuiltinFunction handler = nullptr;
    int argCount = 0;
    Function_GetInfo(i, &name, &handler, &argCount);
    if (name == nullptr) continue;
    JS_SetOwnObject(bv, name, JS_CreateNativeFunction(handler, argCount, false), JS_ATTR_ENUMERABLE);
  }
  for (int i = 0; i < Constant_Count(); ++i) {
    const char* name = nullptr;
    const RValue* value = nullptr;
    Constant_At(i, &name, &value);
    if (name == nullptr || std::strcmp(name, "global") == 0) continue;
    JS_SetOwn(bv, JS_SlotFor(name), value, JS_ATTR_ENUMERABLE);
  }
  for (int32_t id = 0; id < BuiltinVariable_Count(); ++id) {
    const BuiltinVariableEntry* row = BuiltinVariable_Row(id);
    if (row == nullptr || row->name == nullptr || row->getter == nullptr || !JS_IsGlobalBuiltinName(row->name)) continue;
    JS_SetOwnObject(bv, row->name, JS_CreateNativeAccessor(row->getter, row->setter), JS_ATTR_ENUMERABLE);
  }
  return bv;
}

// Adds name -> index for every existing asset of one kind; a name met
// before (of an earlier kind) is replaced.
template <typename Exists, typename Name>
void addAssets(QBObjectBase* resource, int32_t count, Exists exists, Name name) {
  for (int32_t i = 0; i < count; ++i) {
    if (!exists(i)) continue;
    const char* n = name(i);
    if (n != nullptr) JS_SetOwnNumber(resource, n, i, JS_ATTR_ENUMERABLE);
  }
}

}  // namespace

void JS_ThrowUnimplemented(RValue*, CInstance*, CInstance*, int, RValue*) {
  JS_ThrowReferenceError("unimplemented function");
}

void JS_InitGlobal() {
  QBObjectBase* global = g_pGlobal;
  if (global == nullptr) return;
  global->m_className = "Object";
  global->m_flags |= OBJECT_FLAG_EXTENSIBLE;
  // All three default hooks, not only delete: without them a property read
  // on the global object as a value (global.NaN) finds nothing.
  JS_SetDefaultHooks(global);
  global->m_prototype = g_JSObjectPrototype;
  RValue v;
  RValue_SetUndefined(&v);
  JS_SetOwn(global, JS_SlotFor("undefined"), &v, 0);
  JS_SetOwnNumber(global, "NaN", JS_NaN(), 0);
  JS_SetOwnNumber(global, "Infinity", std::numeric_limits<double>::infinity(), 0);
  for (const GlobalFunction& f : kGlobalFunctions) {
    JS_SetOwnObject(global, f.name, JS_CreateNativeFunction(f.handler, 0, false), kCW);
  }
  QBObjectBase* bv = makeBuiltinsObject();
  JS_SetOwnObject(global, "bv", bv, JS_ATTR_ENUMERABLE);
  JS_SetOwnObject(global, "global", global, JS_ATTR_ENUMERABLE);
  JS_SetOuterScope(global, bv);
  JS_SetOuterScope(bv, nullptr);
}

void JS_CreateResourceObject() {
  QBObjectBase* resource = JS_NewPlainObject();
  addAssets(resource, Object_Count(), Object_Exists, Object_GetName);
  addAssets(resource, Sprite_Count(), Sprite_Exists, Sprite_GetName);
  // The legacy sound table holds the game's sounds only when the new audio
  // system is off, and the audio table only when it is on.
  addAssets(resource, Sound_Count(), Sound_Exists, Sound_GetName);
  addAssets(resource, Audio_SoundCount(), Audio_Exists, Audio_GetName);
  addAssets(resource, Background_Count(), Background_Exists, Background_GetName);
  addAssets(resource, Path_Count(), Path_Exists, Path_Name);
  addAssets(resource, Font_Count(), Font_Exists, Font_GetName);
  addAssets(resource, TimeLine_Count(), TimeLine_Exists, TimeLine_GetName);
  addAssets(resource, Script_Count(), Script_Exists, Script_GetName);
  addAssets(resource, Room_Count(), Room_Exists, Room_GetName);
  addAssets(resource, Shader_Count(), Shader_Exists, [](int32_t i) { return Shader_Get(i)->name; });
  if (g_pGlobal != nullptr) JS_SetOwnObject(g_pGlobal, "resource", resource, JS_ATTR_ENUMERABLE);
}
