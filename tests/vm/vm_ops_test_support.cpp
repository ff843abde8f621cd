#include "vm_ops_test_support.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/js_convert.h"
#include "vm/vm_ops.h"
#include "vm/vm_ops_internal.h"

namespace {

// The copy is shallow: an entry made from an RValue or a RefString pointer holds the reference
// itself, and destroying the Entry does not release it.
template <typename T>
Entry raw(uint32_t type, const T& v) {
  Entry e{type, std::vector<uint8_t>(sizeof v)};
  std::memcpy(e.bytes.data(), static_cast<const void*>(&v), sizeof v);
  return e;
}

Entry value(const RValue& v) { return raw(5, v); }

RValue make(uint32_t kind) {
  RValue v;
  // Clearing the full payload first leaves no stray bytes when a caller then sets only v32.
  v.v64 = 0;
  v.flags = 0;
  v.kind = kind;
  return v;
}

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...) {
  char buf[256];
  va_list args;
  va_start(args, f);
  std::vsnprintf(buf, sizeof buf, f, args);
  va_end(args);
  return buf;
}

// Whole numbers in full, so that 2^64 reads as its digits.
std::string number(double d) {
  // 2^64 is below 1e21 and takes this path; 0.5, NaN and the infinities take the next one, where
  // 17 digits keep any two different doubles apart.
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e21) return format("%.0f", d);
  return format("%.17g", d);
}

std::string quoted(const RefString* s) {
  if (s == nullptr) return "null";
  if (s->m_text == nullptr) return "'<no text>'";
  return "'" + std::string(s->m_text) + "'";
}

// A stand-in for the script object runtime's operator services.
tagIConsole* s_thrown = nullptr;

double toNumberOf(const RValue* in) {
  RValue n;
  RValue_InitUnset(&n);
  F_JS_ToNumber(&n, in);
  return n.val;
}
// An object answers 1 and leaves out untouched; any other value counts as primitive already and is
// copied.
int fakePrimitive(RValue* out, const RValue* in, int) {
  if (RValue_Kind(in) == VALUE_OBJECT) return 1;
  RValue_Copy(out, in);
  return 0;
}
double int32Of(double d) {
  if (!std::isfinite(d)) return 0;
  // Wraps modulo 2^32 into the signed range: 4294967295 becomes -1, 2147483648 becomes
  // -2147483648, and -1 is lifted to 4294967295 before it comes back as -1.
  double m = std::fmod(std::trunc(d), 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return m >= 2147483648.0 ? m - 4294967296.0 : m;
}
int fakeInt32(RValue* out, const RValue* in) {
  RValue_SetReal(out, int32Of(toNumberOf(in)));
  return 0;
}
int fakeUint32(RValue* out, const RValue* in) {
  const double d = int32Of(toNumberOf(in));
  RValue_SetReal(out, d < 0 ? d + 4294967296.0 : d);
  return 0;
}
bool fakeBoolean(const RValue* v) {
  // A string is judged by its length alone, so "0" is true. Other kinds go by their number, where
  // d == d makes NaN false.
  if (RValue_Kind(v) == VALUE_STRING) return v->pRefString != nullptr && v->pRefString->m_size > 0;
  const double d = toNumberOf(v);
  return d == d && d != 0;
}
int fakeLess(RValue* out, const RValue* x, const RValue* y, bool) {
  const double a = toNumberOf(x), b = toNumberOf(y);
  // A NaN on either side gives undefined instead of false. In the ordered case the kind is
  // overwritten after RValue_SetReal, so the bool keeps its 0 or 1 in val, where VBool and
  // Describe expect it.
  if (std::isnan(a) || std::isnan(b)) {
    RValue_SetUndefined(out);
  } else {
    RValue_SetReal(out, a < b);
    out->kind = VALUE_BOOL;
  }
  return 0;
}
int fakeEquals(RValue* out, const RValue* a, const RValue* b) {
  RValue_SetReal(out, toNumberOf(a) == toNumberOf(b));
  return 0;
}
bool fakeStrict(const RValue* a, const RValue* b) {
  return RValue_Kind(a) == RValue_Kind(b) && toNumberOf(a) == toNumberOf(b);
}
void fakeGetProperty(QBObjectBase*, RValue*, const char*) {}
void fakeReference(const char* m) { s_thrown->Output("ReferenceError: %s\n", m); }
void fakeType(const char* m) { s_thrown->Output("TypeError: %s\n", m); }

}  // namespace

Entry D(double v) { return raw(0, v); }
Entry F(float v) { return raw(1, v); }
Entry I(int32_t v) { return raw(2, v); }
Entry L(int64_t v) { return raw(3, v); }
Entry B(int32_t v) { return raw(4, v); }
Entry S(const char* text) { return raw(6, text != nullptr ? RefString_Create(text) : static_cast<RefString*>(nullptr)); }
Entry VReal(double d) {
  RValue v = make(VALUE_REAL);
  v.val = d;
  return value(v);
}
Entry VInt(int32_t i) {
  RValue v = make(VALUE_INT32);
  v.v32 = i;
  return value(v);
}
Entry VLong(int64_t l) {
  RValue v = make(VALUE_INT64);
  v.v64 = l;
  return value(v);
}
Entry VBool(double d) {
  RValue v = make(VALUE_BOOL);
  v.val = d;
  return value(v);
}
Entry VStr(const char* text) {
  RValue v = make(VALUE_STRING);
  v.pRefString = RefString_Create(text);
  return value(v);
}
Entry VUndef() { return value(make(VALUE_UNDEFINED)); }
Entry VUnset() { return value(make(VALUE_UNSET)); }
Entry VArray() {
  RValue v = make(VALUE_ARRAY);
  v.pRefArray = RefArray_Create(nullptr);
  RValue one;
  RValue_SetReal(&one, 1);
  RefArray_SetAt(&v, &one, 0);
  v.pRefArray->m_owner = nullptr;  // the entry's address is not known yet
  return value(v);
}
Entry VPtr() {
  RValue v = make(VALUE_PTR);
  v.ptr = reinterpret_cast<void*>(uintptr_t(0x1234));
  return value(v);
}
Entry VKind(uint32_t kindWord) {
  RValue v = make(kindWord);
  v.val = 3;
  return value(v);
}
Entry None(uint32_t type) { return Entry{type, {}}; }

OpsStack::OpsStack() {
  // aligned_alloc wants a size that is a multiple of the alignment; 65536 is 4096 times 16.
  m_block = static_cast<uint8_t*>(std::aligned_alloc(16, 65536));
  std::memset(m_block, 0x78, 65536);
  m_base = m_block + 65536 - 64;  // a guard gap above, like the call frame header
  m_sp = m_base;
  m_frame.stackBlock = m_block;
  m_frame.stackSize = 65536;
  m_frame.callFrame = m_base;
  m_entry.m_name = "ops";
  m_entry.m_source = nullptr;
  m_frame.entry = &m_entry;
  m_frame.codeLength = 100;
  m_frame.pc = 4;
}

OpsStack::~OpsStack() { std::free(m_block); }

void OpsStack::Push(const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    m_sp -= e.bytes.size();
    if (!e.bytes.empty()) std::memcpy(m_sp, e.bytes.data(), e.bytes.size());
  }
}

uint8_t* OpsStack::Run(VMHandler handler, uint32_t word) { return m_sp = handler(word, m_sp, nullptr, &m_frame); }

// The text is built before the reference is released, so an entry can be described only once and
// must not be dropped afterwards.
std::string OpsStack::Describe(uint32_t type, uint8_t* p) {
  switch (type) {
    case 0: {
      double d;
      std::memcpy(&d, p, 8);
      return "d:" + number(d);
    }
    case 1: {
      float f;
      std::memcpy(&f, p, 4);
      return format("f:%.9g", double(f));
    }
    case 2:
    case 4: {
      int32_t i;
      std::memcpy(&i, p, 4);
      return format("%c:%d", type == 2 ? 'i' : 'b', i);
    }
    case 3: {
      int64_t l;
      std::memcpy(&l, p, 8);
      return format("l:%" PRId64, l);
    }
    case 6: {
      RefString* s;
      std::memcpy(&s, p, sizeof s);
      std::string text = "s:" + quoted(s);
      RefString_Release(s);
      return text;
    }
    case 5: {
      RValue v;
      std::memcpy(static_cast<void*>(&v), p, sizeof v);
      std::string text;
      switch (v.kind) {
        case VALUE_REAL: text = "v:real " + number(v.val); break;
        case VALUE_BOOL: text = "v:bool " + number(v.val); break;
        case VALUE_INT32: text = format("v:int32 %d", v.v32); break;
        case VALUE_INT64: text = format("v:int64 %" PRId64, v.v64); break;
        case VALUE_STRING: text = "v:string " + quoted(v.pRefString); break;
        case VALUE_UNDEFINED: text = "v:undefined"; break;
        case VALUE_ARRAY: text = "v:array"; break;
        default: text = format("v:kind 0x%x", v.kind); break;
      }
      if (v.flags != 0) text += format(" flags %u", v.flags);
      RValue_Free(&v);
      return text;
    }
    default:
      return "none";
  }
}

// Each type decides how far p moves, so one wrong type misreads the entries after it. m_sp stays
// where it is; Reset moves it.
void OpsStack::Drop(uint8_t* p, const std::vector<uint32_t>& types) {
  for (uint32_t t : types) {
    if (t == 5) {
      RValue v;
      std::memcpy(static_cast<void*>(&v), p, sizeof v);
      RValue_Free(&v);
    } else if (t == 6) {
      RefString* s;
      std::memcpy(&s, p, sizeof s);
      RefString_Release(s);
    }
    p += vmops::EntryBytes(t);
  }
}

uint32_t OpsWord(uint32_t leftType, uint32_t rightType, uint32_t low) {
  // Left type 5 and right type 2 with low 0 give 0x520000.
  return (leftType << 20) | (rightType << 16) | low;
}

void InstallStandInScriptServices(tagIConsole* thrown) {
  s_thrown = thrown;
  g_ScriptOperatorServices = {fakePrimitive, fakeInt32, fakeUint32, fakeBoolean, fakeLess,
                              fakeEquals,    fakeStrict, fakeGetProperty, fakeReference, fakeType};
}
