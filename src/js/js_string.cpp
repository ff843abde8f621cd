// The String constructor, String objects (new String and ToObject of a
// text) and String.prototype's methods that count UTF-16 units or map code
// points; fromCharCode. The methods built on regular expressions live in
// js_string_patterns.cpp.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <utf8proc.h>

#include "base/mem_alloc.h"
#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "js/js_string_internal.h"
#include "js/js_utf16.h"
#include "vm/globals.h"
#include "vm/js_convert.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "vm/variables.h"

namespace {

constexpr const char* kStringClass = "String";
constexpr uint32_t kInternalOwned = RVALUE_FLAG_OWNED;  // attributes 8: owns the pointer

QBObjectBase* s_prototype = nullptr;
CScriptRef* s_toString = nullptr;
int32_t s_primitiveSlot = -1;
int32_t s_utf16Slot = -1;
int32_t s_toStringSlot = -1;
// String objects lent to built-ins as this, free for the next call.
std::vector<QBObjectBase*> s_spareThis;

bool isStringObject(const QBObjectBase* o) {
  return o != nullptr && o->m_className != nullptr &&
         (o->m_className == kStringClass || std::strcmp(o->m_className, kStringClass) == 0);
}

const RValue* primitiveOf(QBObjectBase* o) { return Variable_FindSlotValue(o, s_primitiveSlot); }

void setNumber(RValue* result, double d) {
  RValue_Free(result);
  RValue_SetReal(result, d);
}

void appendUTF8(std::string* out, uint32_t c) {
  char bytes[4];
  out->append(bytes, size_t(UTF8_PutCodePoint(bytes, c) - bytes));
}

// The UTF-16 unit count of a text, as C_UTF16String counts it.
size_t unitCount(const char* text) {
  UTF8Cursor cursor;
  cursor.Init(text);
  size_t n = 0;
  for (uint32_t c; (c = cursor.Next()) != 0;) n += c > 0xFFFF ? 2 : 1;
  return n;
}

// The one-unit string of u (the empty string for 0), as fromCharCode writes
// it: a surrogate unit is written as a code point of its own.
void unitString(RValue* result, uint16_t u) {
  char bytes[4];
  const size_t n = u == 0 ? 0 : size_t(UTF8_PutCodePoint(bytes, u) - bytes);
  JS_SetStringBytes(result, bytes, n);
}

// The index a property name of a String object stands for, -1 when the
// name is not the decimal text of a non-negative 32-bit integer.
int64_t indexOfName(const char* name) {
  if (name == nullptr || *name < '0' || *name > '9') return -1;
  if (name[0] == '0' && name[1] != '\0') return -1;
  int64_t k = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    k = k * 10 + (*p - '0');
    if (k > INT32_MAX) return -1;
  }
  return k;
}

const C_UTF16String* utf16Of(QBObjectBase* o) {
  const RValue* v = Variable_FindSlotValue(o, s_utf16Slot);
  return v != nullptr && RValue_Kind(v) == VALUE_PTR ? static_cast<const C_UTF16String*>(v->ptr) : nullptr;
}

// Steps 2 and 3 of a String object's own-property read: an index name
// gives its character (enumerable only), a larger index undefined.
void indexProperty(QBObjectBase* o, RValue* result, int32_t slot, size_t units, const C_UTF16String* utf16) {
  RValue_Free(result);
  RValue_InitUnset(result);
  const int64_t k = indexOfName(JS_SlotName(slot));
  if (k < 0) return;
  if (size_t(k) >= units) {
    RValue_SetUndefined(result);
    return;
  }
  const uint16_t u = utf16 != nullptr ? utf16->units[k] : UTF8_UnitAt(primitiveOf(o), size_t(k));
  unitString(result, u);
  result->flags = JS_ATTR_ENUMERABLE;
}

void stringGetOwnProperty(QBObjectBase* o, RValue* result, int32_t slot) {
  JS_DefaultGetOwnProperty(o, result, slot);
  const uint32_t k = RValue_Kind(result);
  if (k != VALUE_UNSET && k != VALUE_UNDEFINED) {
    if (k == VALUE_PTR) result->flags &= ~kInternalOwned;  // a copy never owns the UTF-16 text
    return;
  }
  const C_UTF16String* utf16 = utf16Of(o);
  indexProperty(o, result, slot, utf16 != nullptr ? utf16->length : 0, utf16);
}

// A lazy String object holds only "[[PrimitiveValue]]"; "length" and the
// index entries are answered from the text until JS_StringMaterialize.
void lazyGetOwnProperty(QBObjectBase* o, RValue* result, int32_t slot) {
  if (slot == s_primitiveSlot) {
    JS_DefaultGetOwnProperty(o, result, slot);
    return;
  }
  const RValue* text = primitiveOf(o);
  const char* t = text != nullptr ? RValue_GetText(text) : nullptr;
  if (slot == JS_LengthSlot()) {
    setNumber(result, double(unitCount(t)));
    result->flags = 0;
    return;
  }
  if (slot == s_utf16Slot) {
    RValue_Free(result);
    RValue_InitUnset(result);
    return;
  }
  const char* name = JS_SlotName(slot);
  if (name == nullptr || *name < '0' || *name > '9') {  // no index name: not an own property
    RValue_Free(result);
    RValue_InitUnset(result);
    return;
  }
  indexProperty(o, result, slot, unitCount(t), nullptr);
}

void lazyDelete(QBObjectBase* o, RValue* result, int32_t slot, bool strict) {
  JS_StringMaterialize(o);
  JS_DefaultDelete(o, result, slot, strict);
}

int lazyDefine(QBObjectBase* o, int32_t slot, const RValue* descriptor, bool doThrow) {
  JS_StringMaterialize(o);
  return JS_DefaultDefineOwnProperty(o, slot, descriptor, doThrow);
}

QBObjectBase* newStringObject(const RValue* text) {
  QBObjectBase* o = ObjectBase_Alloc(0, VALUE_UNSET, false);
  o->m_className = kStringClass;
  o->m_prototype = s_prototype;
  o->m_flags |= OBJECT_FLAG_EXTENSIBLE;
  o->m_hooks[0] = reinterpret_cast<void*>(&lazyGetOwnProperty);
  o->m_hooks[1] = reinterpret_cast<void*>(&lazyDelete);
  o->m_hooks[2] = reinterpret_cast<void*>(&lazyDefine);
  JS_SetOwn(o, s_primitiveSlot, text, 0);
  return o;
}

// --- the constructor ----------------------------------------------------------

void stringCall(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc == 0 || RValue_Kind(&args[0]) == VALUE_UNSET) {
    JS_SetStringBytes(result, "", 0);
    return;
  }
  RValue s;
  RValue_InitUnset(&s);
  if (!JS_ArgText(&args[0], &s, "NoMessage")) return;
  RValue_Free(result);
  *result = s;
}

void stringConstruct(RValue* result, CScriptRef*, CInstance*, int argc, RValue* args) {
  RValue s;
  RValue_InitUnset(&s);
  if (argc > 0) {
    if (!JS_ArgText(&args[0], &s, "Could not convert argument to a string in new String")) return;
  } else {
    JS_SetStringBytes(&s, "", 0);
  }
  QBObjectBase* o = newStringObject(&s);
  RValue_Free(&s);
  RValue_Free(result);
  *result = JS_ObjectValue(o);
}

// fromCharCode's units as code points, standard UTF-8, cut at a unit 0.
void fromCharCode(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  std::string out;
  int32_t held = -1;  // a high surrogate waiting for its low half
  bool ended = false;
  for (int i = 0; i < argc; ++i) {
    RValue n;
    RValue_InitUnset(&n);
    const int status = F_JS_ToNumber(&n, &args[i]);
    const double x = RValue_Kind(&n) == VALUE_REAL ? n.val : JS_NaN();
    RValue_Free(&n);
    if (status == JS_PENDING) return;
    uint16_t u = 0;
    if (x != 0.0 && !JS_IsNonFinite(x)) {
      double r = std::fmod(std::trunc(x), 65536.0);  // the low 16 bits, two's complement
      if (r < 0) r += 65536.0;
      u = uint16_t(r);
    }
    if (ended) continue;
    uint32_t c;
    if (held >= 0) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        c = ((uint32_t(held) - 0xD800) << 10) + (u - 0xDC00u) + 0x10000;
        held = -1;
      } else if (u >= 0xD800 && u <= 0xDBFF) {
        held = u;  // the first high surrogate is dropped
        if (i == argc - 1) {
          c = u;
          held = -1;
        } else {
          continue;
        }
      } else {
        c = u;
        held = -1;
      }
    } else if (u >= 0xD800 && u <= 0xDBFF && i < argc - 1) {
      held = u;
      continue;
    } else {
      c = u;
    }
    if (c == 0) {
      ended = true;  // the text ends at a unit 0
      continue;
    }
    appendUTF8(&out, c);
  }
  JS_SetStringBytes(result, out.data(), out.size());
}

// --- String.prototype ---------------------------------------------------------------

void toStringMethod(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  QBObjectBase* o = reinterpret_cast<QBObjectBase*>(self);
  if (!isStringObject(o)) {
    JS_ThrowTypeError("NoMessage");
    return;
  }
  const RValue* p = primitiveOf(o);
  const char* t = p != nullptr ? RValue_GetText(p) : nullptr;
  RValue_Free(result);
  RValue_InitString(result, t != nullptr ? t : "");
}

// Texts of this and of an argument as UTF-16, for the unit-counting methods.
struct Texts {
  RValue s;
  RValue p;
  Texts() {
    RValue_InitUnset(&s);
    RValue_InitUnset(&p);
  }
  ~Texts() {
    RValue_Free(&s);
    RValue_Free(&p);
  }
};

const char* textOf(const RValue* v) {
  const char* t = RValue_GetText(v);
  return t != nullptr ? t : "";
}

void charAt(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  Texts t;
  if (!JS_ThisText(self, &t.s)) return;
  const int32_t p = JS_IntegerPosition(JS_Arg(argc, args, 0));
  unitString(result, p < 0 ? 0 : UTF8_UnitAt(&t.s, size_t(p)));
}

void charCodeAt(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  Texts t;
  if (!JS_ThisText(self, &t.s)) return;
  const int32_t p = JS_IntegerPosition(JS_Arg(argc, args, 0));
  setNumber(result, p < 0 ? 0.0 : double(UTF8_UnitAt(&t.s, size_t(p))));
}

void concat(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  Texts t;
  if (!JS_ThisText(self, &t.s)) return;
  size_t n = 0;
  const char* b = JS_StringBytes(&t.s, &n);
  std::string out(b, n);
  for (int i = 0; i < argc; ++i) {
    RValue a;
    RValue_InitUnset(&a);
    if (!JS_ArgText(&args[i], &a, "NoMessage")) return;
    size_t an = 0;
    const char* ab = JS_StringBytes(&a, &an);
    if (out.size() + an > JS_STRING_LIMIT_BYTES) {
      RValue_Free(&a);
      JS_ThrowRangeError("NoMessage");
      return;
    }
    out.append(ab, an);
    RValue_Free(&a);
  }
  JS_SetStringBytes(result, out.data(), out.size());
}

void indexOf(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  Texts t;
  if (!JS_ThisText(self, &t.s) || !JS_ArgText(JS_Arg(argc, args, 0), &t.p, "NoMessage")) return;
  const int64_t start = argc >= 2 ? JS_IntegerPosition(&args[1]) : 0;
  size_t sn = 0, pn = 0;
  const char* sb = JS_StringBytes(&t.s, &sn);
  const char* pb = JS_StringBytes(&t.p, &pn);
  // Texts of ASCII bytes alone are their own UTF-16 units, one a byte: the
  // search runs over the bytes without making the unit copies.
  if (JS_AsciiPrefix(reinterpret_cast<const unsigned char*>(sb), sn) == sn &&
      JS_AsciiPrefix(reinterpret_cast<const unsigned char*>(pb), pn) == pn) {
    const std::string_view text(sb, sn);
    const size_t found = text.find(std::string_view(pb, pn), size_t(std::clamp<int64_t>(start, 0, int64_t(sn))));
    setNumber(result, found == std::string_view::npos ? -1.0 : double(found));
    return;
  }
  const C_UTF16String s(textOf(&t.s)), p(textOf(&t.p));
  const int64_t from = std::clamp<int64_t>(start, 0, int64_t(s.length));
  setNumber(result, double(s.IndexOf(p, size_t(from))));
}

void lastIndexOf(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  Texts t;
  if (!JS_ThisText(self, &t.s) || !JS_ArgText(JS_Arg(argc, args, 0), &t.p, "NoMessage")) return;
  const C_UTF16String s(textOf(&t.s)), p(textOf(&t.p));
  const int64_t n = int64_t(s.length), m = int64_t(p.length);
  const int64_t pos = argc >= 2 ? JS_IntegerPosition(&args[1]) : n;
  const int64_t start = std::min(std::max<int64_t>(pos, 0), n - m);
  int64_t found = -1;
  for (int64_t k = start; k >= 0; --k) {
    if (m == 0 || std::memcmp(s.units + k, p.units, size_t(m) * 2) == 0) {
      found = k;
      break;
    }
  }
  setNumber(result, double(found));
}

void localeCompare(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  Texts t;
  if (!JS_ThisText(self, &t.s) || !JS_ArgText(JS_Arg(argc, args, 0), &t.p, "NoMessage")) return;
  const int c = std::strcmp(textOf(&t.s), textOf(&t.p));
  setNumber(result, c < 0 ? -1.0 : c > 0 ? 1.0 : 0.0);
}

void sliceMethod(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  Texts t;
  if (!JS_ThisText(self, &t.s)) return;
  const C_UTF16String s(textOf(&t.s));
  const int64_t n = int64_t(s.length);
  const int64_t a = JS_IntegerPosition(JS_Arg(argc, args, 0));
  const RValue* endArg = JS_Arg(argc, args, 1);
  const int64_t b = RValue_Kind(endArg) == VALUE_UNDEFINED ? n : JS_IntegerPosition(endArg);
  const int64_t from = a < 0 ? std::max<int64_t>(n + a, 0) : std::min(a, n);
  const int64_t to = b < 0 ? std::max<int64_t>(n + b, 0) : std::min(b, n);
  RValue_Free(result);
  s.ToUTF8(result, size_t(from), size_t(std::max<int64_t>(to - from, 0)));
}

void substringMethod(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  Texts t;
  if (!JS_ThisText(self, &t.s)) return;
  const C_UTF16String s(textOf(&t.s));
  const int64_t n = int64_t(s.length);
  const RValue* endArg = JS_Arg(argc, args, 1);
  const int64_t a = std::clamp<int64_t>(JS_IntegerPosition(JS_Arg(argc, args, 0)), 0, n);
  const int64_t b = std::clamp<int64_t>(RValue_Kind(endArg) == VALUE_UNDEFINED ? n : JS_IntegerPosition(endArg), 0, n);
  RValue_Free(result);
  s.ToUTF8(result, size_t(std::min(a, b)), size_t(std::max(a, b) - std::min(a, b)));
}

// Simple one-to-one case mapping of every code point (no special casing,
// no locale); the text is built on the heap, whatever its length.
void mapCase(RValue* result, CInstance* self, bool upper) {
  Texts t;
  if (!JS_ThisText(self, &t.s)) return;
  size_t n = 0;
  JS_StringBytes(&t.s, &n);
  UTF8Cursor cursor;
  cursor.Init(textOf(&t.s));
  // The leading run of ASCII bytes maps byte for byte; a text that is all
  // ASCII is written straight into its result's block.
  const size_t ascii = JS_AsciiPrefix(cursor.start, cursor.length);
  if (ascii == cursor.length) {
    char* text = static_cast<char*>(MemAlloc(uint32_t(ascii + 1), __FILE__, __LINE__, false));
    JS_MapAsciiCase(cursor.start, ascii, text, upper);
    text[ascii] = '\0';
    JS_AdoptText(result, text);
    return;
  }
  std::string out;
  out.reserve(n);
  out.resize(ascii);
  JS_MapAsciiCase(cursor.start, ascii, out.data(), upper);
  cursor.pos = cursor.start + ascii;
  for (uint32_t c; (c = cursor.Next()) != 0;) {
    // utf8proc upper-cases U+00DF to U+1E9E, a mapping UnicodeData does not
    // give: the sharp s stays.
    if (c <= 0x10FFFF && !(upper && c == 0xDF)) {
      c = uint32_t(upper ? utf8proc_toupper(utf8proc_int32_t(c)) : utf8proc_tolower(utf8proc_int32_t(c)));
    }
    appendUTF8(&out, c);
  }
  JS_SetStringBytes(result, out.data(), out.size());
}

void toLowerCase(RValue* result, CInstance* self, CInstance*, int, RValue*) { mapCase(result, self, false); }
void toUpperCase(RValue* result, CInstance* self, CInstance*, int, RValue*) { mapCase(result, self, true); }

void throwUnimplemented(RValue*, CInstance*, CInstance*, int, RValue*) {
  JS_ThrowReferenceError("unimplemented function");
}

void trim(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  Texts t;
  if (!JS_ThisText(self, &t.s)) return;
  UTF8Cursor cursor;
  cursor.Init(textOf(&t.s));
  std::string out;
  size_t keep = 0;  // the end of the last code point that is not white space
  bool leading = true;
  for (uint32_t c; (c = cursor.Next()) != 0;) {
    const bool space = JS_IsLineWhiteSpace(c);
    if (leading && space) continue;
    leading = false;
    appendUTF8(&out, c);
    if (!space) keep = out.size();
  }
  JS_SetStringBytes(result, out.data(), keep);
}

struct Method {
  const char* name;
  BuiltinFunction handler;
  int length;
};

const Method kMethods[] = {
    {"toString", toStringMethod, 0},     {"valueOf", toStringMethod, 0},
    {"charAt", charAt, 1},               {"charCodeAt", charCodeAt, 1},
    {"concat", concat, 1},               {"indexOf", indexOf, 1},
    {"lastIndexOf", lastIndexOf, 1},     {"localeCompare", localeCompare, 1},
    {"match", JS_String_match, 1},       {"replace", JS_String_replace, 2},
    {"search", JS_String_search, 1},     {"slice", sliceMethod, 2},
    {"split", JS_String_split, 2},       {"substring", substringMethod, 2},
    {"toLowerCase", toLowerCase, 0},     {"toLocaleLowerCase", throwUnimplemented, 0},
    {"toUpperCase", toUpperCase, 0},     {"toLocaleUpperCase", throwUnimplemented, 0},
    {"trim", trim, 0},
};

bool isStringMethod(BuiltinFunction handler) {
  if (handler == nullptr) return false;
  for (const Method& m : kMethods) {
    if (m.handler == handler) return true;
  }
  return false;
}

}  // namespace

void JS_AdoptText(RValue* result, char* text) {
  RValue_Free(result);
  result->v64 = 0;
  result->pRefString = RefString_Adopt(text);
  result->flags = 0;
  result->kind = VALUE_STRING;
}

bool JS_SetStringBytes(RValue* result, const char* bytes, size_t n) {
  if (n > JS_STRING_LIMIT_BYTES) {
    JS_ThrowRangeError("NoMessage");
    return false;
  }
  // Copied before the old content goes: bytes may lie inside it.
  RefString* s = RefString_CreateBytes(bytes, n);
  RValue_Free(result);
  result->v64 = 0;
  result->pRefString = s;
  result->flags = 0;
  result->kind = VALUE_STRING;
  return true;
}

size_t JS_AsciiPrefix(const unsigned char* bytes, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  size_t i = 0;
  // Eight bytes at a time while none has its high bit set or is zero.
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes + i, 8);
    if (((w | ((w - kOnes) & ~w)) & kHigh) != 0) break;
  }
  while (i < n && bytes[i] != 0 && bytes[i] < 0x80) ++i;
  return i;
}

void JS_MapAsciiCase(const unsigned char* in, size_t n, char* out, bool upper) {
  // Two plain loops the compiler can vectorise.
  if (upper) {
    for (size_t i = 0; i < n; ++i) out[i] = char(uint8_t(in[i] - 'a') < 26 ? in[i] - 32 : in[i]);
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = char(uint8_t(in[i] - 'A') < 26 ? in[i] + 32 : in[i]);
  }
}

bool JS_StorePieces(QBObjectBase* store, const char* s, const JS_Pieces& pieces) {
  if (pieces.empty()) return true;
  const uint32_t base = uint32_t(store->m_slotCount);
  // The last element first: the store grows once, to its final size.
  for (size_t k = pieces.size(); k-- > 0;) {
    RValue piece;
    RValue_InitUnset(&piece);
    if (!JS_SetStringBytes(&piece, s + pieces[k].first, pieces[k].second - pieces[k].first)) return false;
    const bool stored = JS_ArrayStoreSet(store, base + uint32_t(k), &piece);
    RValue_Free(&piece);
    if (!stored) return false;
  }
  return true;
}

const char* JS_StringBytes(const RValue* string, size_t* n) {
  if (RValue_Kind(string) != VALUE_STRING || string->pRefString == nullptr || string->pRefString->m_text == nullptr) {
    *n = 0;
    return "";
  }
  *n = string->pRefString->m_size;
  return string->pRefString->m_text;
}

bool JS_ArgText(const RValue* value, RValue* s, const char* failure) {
  const int status = F_JS_ToString(s, value);
  if (status == JS_DONE) return true;
  RValue_Free(s);
  RValue_InitUnset(s);
  if (status == JS_CANNOT) JS_ThrowTypeError(failure);
  return false;
}

bool JS_ThisText(CInstance* self, RValue* s) {
  QBObjectBase* o = reinterpret_cast<QBObjectBase*>(self);
  // A String object whose toString is still String.prototype's gives its
  // primitive without a call (the answer ToString would give).
  if (isStringObject(o) && s_toString != nullptr) {
    RValue fn;
    RValue_InitUnset(&fn);
    // A lazy String object has no own "toString": its chain answers.
    const bool lazy = o->m_hooks[0] == reinterpret_cast<void*>(&lazyGetOwnProperty);
    JS_GetPropertySlot(lazy ? o->m_prototype : o, &fn, s_toStringSlot);
    const bool ours = RValue_Kind(&fn) == VALUE_OBJECT && fn.pObj == s_toString;
    RValue_Free(&fn);
    const RValue* p = primitiveOf(o);
    if (ours && p != nullptr && RValue_Kind(p) == VALUE_STRING) {
      RValue_Copy(s, p);
      s->flags = 0;
      return true;
    }
  }
  RValue v;
  if (o != nullptr) {
    v = JS_ObjectValue(o);
  } else {
    RValue_SetUndefined(&v);
  }
  return JS_ArgText(&v, s, "NoMessage");
}

int32_t JS_IntegerPosition(const RValue* value) {
  const double d = F_JS_ToInteger(value);
  if (!(d >= double(INT32_MIN) && d <= double(INT32_MAX))) return INT32_MIN;
  return int32_t(d);
}

bool JS_StringPrimitiveGet(const RValue* text, int32_t slot, RValue* result) {
  if (s_prototype == nullptr) return false;
  const char* t = RValue_GetText(text);
  if (slot == JS_LengthSlot()) {
    setNumber(result, double(unitCount(t)));
    return true;
  }
  const char* name = JS_SlotName(slot);
  if (name != nullptr && *name >= '0' && *name <= '9') {
    const int64_t k = indexOfName(name);
    if (k >= 0) {
      if (size_t(k) < unitCount(t)) {
        unitString(result, UTF8_UnitAt(text, size_t(k)));
      } else {
        RValue_Free(result);
        RValue_SetUndefined(result);
      }
      return true;
    }
  }
  if (slot == s_primitiveSlot || slot == s_utf16Slot) return false;
  return JS_PrototypeDataGet(s_prototype, slot, result);
}

bool JS_PrototypeDataGet(QBObjectBase* prototype, int32_t slot, RValue* result) {
  RValue found;
  RValue_InitUnset(&found);
  JS_GetPropertySlot(prototype, &found, slot);
  if (JS_IsAccessor(&found)) {
    RValue_Free(&found);
    return false;
  }
  RValue_Free(result);
  if (RValue_Kind(&found) == VALUE_UNSET) RValue_SetUndefined(&found);
  found.flags = 0;
  *result = found;
  return true;
}

QBObjectBase* JS_StringBorrowThis(const CScriptRef* fn, const RValue* text) {
  if (s_prototype == nullptr || fn == nullptr || !isStringMethod(fn->m_nativeHandler)) return nullptr;
  QBObjectBase* o;
  if (!s_spareThis.empty()) {
    o = s_spareThis.back();
    s_spareThis.pop_back();
    // A spare's slot holds undefined (see below): the text is copied in
    // with nothing to release or mark.
    RValue* slot = Variable_FindSlotValue(o, s_primitiveSlot);
    if (slot != nullptr && RValue_Kind(slot) == VALUE_UNDEFINED && RValue_Kind(text) == VALUE_STRING) {
      RValue_Copy(slot, text);
      slot->flags = 0;
    } else {
      JS_SetOwn(o, s_primitiveSlot, text, 0);
    }
  } else {
    o = newStringObject(text);
  }
  return o;
}

void JS_StringReleaseThis(QBObjectBase* o) {
  // Kept for the next call only while nothing made it a full String object.
  if (o == nullptr || o->m_hooks[0] != reinterpret_cast<void*>(&lazyGetOwnProperty) || s_spareThis.size() >= 8) return;
  // The text is let go at once (no new text is made for the spare to hold):
  // nothing reads a spare before the next borrow stores its own text.
  RValue none;
  RValue_SetUndefined(&none);
  JS_SetOwn(o, s_primitiveSlot, &none, 0);
  s_spareThis.push_back(o);
}

int JS_StringToObject(RValue* result, const RValue* value) {
  if (s_prototype == nullptr) return JS_CANNOT;
  QBObjectBase* o = newStringObject(value);
  RValue_Free(result);
  *result = JS_ObjectValue(o);
  return JS_DONE;
}

void JS_StringMaterialize(QBObjectBase* o) {
  if (o == nullptr || o->m_hooks[0] != reinterpret_cast<void*>(&lazyGetOwnProperty)) return;
  const RValue* p = primitiveOf(o);
  auto* utf16 = new C_UTF16String(p != nullptr ? RValue_GetText(p) : nullptr);
  RValue owned;
  owned.v64 = 0;
  owned.ptr = utf16;
  owned.flags = 0;
  owned.kind = VALUE_PTR;
  JS_SetOwn(o, s_utf16Slot, &owned, kInternalOwned);
  RValue undefined;
  RValue_SetUndefined(&undefined);
  char name[24];
  for (size_t i = 0; i < utf16->length; ++i) {
    std::snprintf(name, sizeof name, "%zu", i);
    JS_SetOwn(o, JS_SlotFor(name), &undefined, JS_ATTR_ALL);
  }
  RValue length;
  RValue_SetReal(&length, double(utf16->length));
  JS_SetOwn(o, JS_LengthSlot(), &length, 0);
  o->m_hooks[0] = reinterpret_cast<void*>(&stringGetOwnProperty);
  o->m_hooks[1] = reinterpret_cast<void*>(&JS_DefaultDelete);
  o->m_hooks[2] = reinterpret_cast<void*>(&JS_DefaultDefineOwnProperty);
}

void JS_InitString() {
  s_primitiveSlot = JS_SlotFor("[[PrimitiveValue]]");
  s_utf16Slot = JS_SlotFor("[[PrimitiveValue_UTF16]]");
  s_toStringSlot = JS_SlotFor("toString");
  QBObjectBase* proto = ObjectBase_Alloc(0, VALUE_UNSET, false);
  proto->m_className = "[[String]]";
  proto->m_prototype = g_JSObjectPrototype;
  proto->m_flags |= OBJECT_FLAG_EXTENSIBLE;
  JS_SetDefaultHooks(proto);
  s_prototype = proto;
  for (const Method& m : kMethods) {
    CScriptRef* fn = JS_CreateNativeFunction(m.handler, m.length, false);
    if (m.handler == toStringMethod && s_toString == nullptr) s_toString = fn;
    JS_SetOwnObject(proto, m.name, fn, JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE);
  }
  JS_SetOwnNumber(proto, "length", 0, 0);
  JS_SetOwnString(proto, "[[PrimitiveValue]]", "", 0);

  CScriptRef* ctor = JS_CreateNativeFunction(stringCall, 1, false);
  JS_SetOwnObject(ctor, "fromCharCode", JS_CreateNativeFunction(fromCharCode, 1, false), 0);
  ctor->m_constructHook = reinterpret_cast<void*>(&stringConstruct);
  JS_SetOwnObject(proto, "constructor", ctor, 0);
  const RValue protoValue = JS_ObjectValue(proto);
  JS_SetOwn(ctor, JS_PrototypeSlot(), &protoValue, 0);
  if (g_pGlobal != nullptr) JS_SetOwnObject(g_pGlobal, "String", ctor, 0);
}

void JS_CollectStringRoots(GCObjectList* roots) {
  JS_PushRoot(roots, s_prototype);
  JS_PushRoot(roots, s_toString);
  for (QBObjectBase* spare : s_spareThis) JS_PushRoot(roots, spare);
}

void JS_ForgetString() {
  s_spareThis.clear();  // freed with the other String objects
  s_prototype = nullptr;
  s_toString = nullptr;
}
