#include "vm/js_convert.h"

#include <locale.h>
#include <utf8proc.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vm/object_hooks.h"
#include "vm/rvalue.h"

namespace {

constexpr double kTwo32 = 4294967296.0;

// strtod in the C locale: a library may have set LC_NUMERIC to one whose
// decimal point is a comma.
double strtodC(const char* text, char** end) {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(text, end, c);
}

bool isHexDigit(unsigned char c) { return JS_DigitValue(c, 16) >= 0; }

// Skips white space from the cursor's position; returns where the first
// other character starts (the cursor stands after it) and that character.
uint32_t skipWhiteSpace(UTF8Cursor* cursor, const char** at) {
  for (;;) {
    *at = cursor->Position();
    const uint32_t c = cursor->Next();
    if (c == 0 || !JS_IsWhiteSpace(c)) return c;
  }
}

// Reads the number at p (its first character is no white space); *end is
// where it stops, p itself when nothing was read.
double readNumber(const char* p, const char** end) {
  *end = p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    const char* digits = p + 2;
    const char* q = digits;
    while (isHexDigit(static_cast<unsigned char>(*q))) ++q;
    if (q == digits) return JS_NaN();
    // from_chars rounds the digits correctly; a run past the double range
    // is out of range and stands for Infinity.
    double value = 0.0;
    const auto r = std::from_chars(digits, q, value, std::chars_format::hex);
    if (r.ec == std::errc::result_out_of_range) value = INFINITY;
    *end = q;
    return value;
  }
  const bool sign = p[0] == '+' || p[0] == '-';
  if (std::strncmp(p + (sign ? 1 : 0), "Infinity", 8) == 0) {
    *end = p + (sign ? 9 : 8);
    return p[0] == '-' ? -INFINITY : INFINITY;
  }
  if (sign || p[0] == '.' || (p[0] >= '0' && p[0] <= '9')) {
    // The C library's further forms after a sign ("-0x10", "+inf") are
    // kept: games may rely on them.
    char* stop = nullptr;
    const double value = strtodC(p, &stop);
    *end = stop;
    return value;
  }
  return 0.0;
}

void setString(RValue* out, const char* text) { RValue_InitString(out, text); }

// ToPrimitive of an object through the installed hook, then conv of the
// primitive; out keeps fallback when the object gives none.
template <typename Conv>
int viaPrimitive(RValue* out, const RValue* in, int hint, Conv conv) {
  if (!g_ObjectValueHooks.toPrimitive || !in->pObj) return 1;
  RValue prim;
  RValue_InitUnset(&prim);
  int rc = g_ObjectValueHooks.toPrimitive(&prim, in, hint);
  if (rc == 0) rc = RValue_Kind(&prim) == VALUE_OBJECT ? 1 : conv(out, &prim);
  RValue_Release(&prim);
  return rc;
}

// The number of a value for the integer conversions; rc is ToNumber's.
double numberFor(const RValue* in, int* rc) {
  RValue n;
  RValue_InitUnset(&n);
  *rc = F_JS_ToNumber(&n, in);
  const double d = RValue_Kind(&n) == VALUE_REAL ? n.val : 0.0;
  RValue_Free(&n);
  return d;
}

// The integer part of d modulo m (a power of two), in [0, m); fmod is exact.
double moduloOf(double d, double m) {
  if (JS_IsNonFinite(d) || d == 0.0) return 0.0;
  double r = std::fmod(std::trunc(d), m);
  if (r < 0) r += m;
  return r == 0.0 ? 0.0 : r;
}

}  // namespace

double JS_NaN() { return std::bit_cast<double>(JS_NAN_BITS); }

bool JS_IsNonFinite(double d) {
  return (std::bit_cast<uint64_t>(d) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

bool JS_IsWhiteSpace(uint32_t c) {
  switch (c) {
    case 0x20: case 0x09: case 0x0A: case 0x0D: case 0x0B: case 0xA0: case 0x0C: case 0x2028:
      return true;
    default:
      break;
  }
  if (c <= 0xA0 || c > 0x10FFFF) return false;
  const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category == UTF8PROC_CATEGORY_MC || (category >= UTF8PROC_CATEGORY_ZS && category <= UTF8PROC_CATEGORY_CO);
}

int JS_DigitValue(uint32_t ch, int n) {
  static const char kLower[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  static const char kUpper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  if (n > 36) n = 36;
  for (int i = 0; i < n; ++i) {
    if (ch == static_cast<unsigned char>(kLower[i]) || ch == static_cast<unsigned char>(kUpper[i])) return i;
  }
  return -1;
}

bool JS_IsDigitChar(uint32_t ch, int n) { return JS_DigitValue(ch, n) >= 0; }

void UTF8Cursor::Init(const char* text) {
  start = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
  pos = start;
  length = std::strlen(reinterpret_cast<const char*>(start));
}

uint32_t UTF8Cursor::Next() {
  const unsigned char* end = start + length;
  if (pos >= end) return 0;
  const unsigned char b = *pos;
  size_t count = 1;
  uint32_t c = b;
  if ((b & 0xE0) == 0xC0) {
    count = 2;
    c = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    count = 3;
    c = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    count = 4;
    c = b & 0x07;
  }
  if (count > static_cast<size_t>(end - pos)) {
    // A sequence cut by the end: its continuation bytes are not there.
    pos = end;
    return 0;
  }
  for (size_t i = 1; i < count; ++i) c = (c << 6) | (pos[i] & 0x3F);
  pos += count;
  if (c == 0) pos = end;
  return c;
}

double JS_StringToNumber(const char* text) {
  UTF8Cursor cursor;
  cursor.Init(text);
  const char* at = nullptr;
  if (skipWhiteSpace(&cursor, &at) == 0) return 0.0;
  const char* end = nullptr;
  const double value = readNumber(at, &end);
  if (end == at) return JS_NaN();
  cursor.pos = reinterpret_cast<const unsigned char*>(end);
  return skipWhiteSpace(&cursor, &at) == 0 ? value : JS_NaN();
}

int F_JS_ToNumber(RValue* out, const RValue* in) {
  switch (RValue_Kind(in)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      RValue_SetReal(out, in->val);
      return 0;
    case VALUE_INT32:
      RValue_SetReal(out, in->v32);
      return 0;
    case VALUE_INT64:
      RValue_SetReal(out, static_cast<double>(in->v64));
      return 0;
    case VALUE_STRING:
      RValue_SetReal(out, JS_StringToNumber(in->pRefString ? in->pRefString->m_text : nullptr));
      return 0;
    case VALUE_NULL:
      RValue_SetReal(out, 0.0);
      return 0;
    case VALUE_UNDEFINED:
      RValue_SetReal(out, JS_NaN());
      return 0;
    case VALUE_OBJECT: {
      const int rc = viaPrimitive(out, in, JS_HINT_NUMBER, F_JS_ToNumber);
      if (rc != 0) RValue_SetReal(out, JS_NaN());
      return rc;
    }
    default:
      return 0;
  }
}

double F_JS_ToInteger(const RValue* in) {
  int rc = 0;
  const double d = numberFor(in, &rc);
  if (std::isnan(d)) return 0.0;
  if (std::isinf(d) || d == 0.0) return d;
  return std::trunc(d);
}

double JS_NumberToUint32(double d) { return moduloOf(d, kTwo32); }

double JS_NumberToInt32(double d) {
  const double u = moduloOf(d, kTwo32);
  return u >= 2147483648.0 ? u - kTwo32 : u;
}

int F_JS_ToInt32(RValue* out, const RValue* in) {
  int rc = 0;
  const double d = numberFor(in, &rc);
  if (rc == 0) RValue_SetReal(out, JS_NumberToInt32(d));
  return rc;
}

int F_JS_ToUint32(RValue* out, const RValue* in) {
  int rc = 0;
  const double d = numberFor(in, &rc);
  if (rc == 0) RValue_SetReal(out, JS_NumberToUint32(d));
  return rc;
}

void F_JS_ToUint16(RValue* out, const RValue* in) {
  int rc = 0;
  const double d = numberFor(in, &rc);
  RValue_SetReal(out, rc == 0 ? moduloOf(d, 65536.0) : 0.0);
}

int JS_NumberToText(double d, char* buffer) {
  if (std::isnan(d)) return std::snprintf(buffer, JS_NUMBER_TEXT_BYTES, "NaN");
  if (d == 0.0) return std::snprintf(buffer, JS_NUMBER_TEXT_BYTES, "0");
  if (std::isinf(d)) return std::snprintf(buffer, JS_NUMBER_TEXT_BYTES, d < 0 ? "-Infinity" : "Infinity");
  char* out = buffer;
  if (d < 0) {
    *out++ = '-';
    d = -d;
  }
  // Shortest round-trip digits in the form d.ddde[+-]xx.
  char sci[40];
  const auto res = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  *res.ptr = '\0';
  char digits[24];
  int n = 0;  // digit count
  const char* p = sci;
  for (; *p && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  const int k = std::atoi(p + 1) + 1;  // the value is 0.d1..dn x 10^k
  if (k <= -6 || k > n + 20) {
    *out++ = digits[0];
    if (n > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, static_cast<size_t>(n - 1));
      out += n - 1;
    }
    const int e = k - 1;
    out += std::snprintf(out, 8, "e%c%d", e < 0 ? '-' : '+', e < 0 ? -e : e);
  } else if (k <= 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = 0; i < -k; ++i) *out++ = '0';
    std::memcpy(out, digits, static_cast<size_t>(n));
    out += n;
  } else if (k < n) {
    std::memcpy(out, digits, static_cast<size_t>(k));
    out += k;
    *out++ = '.';
    std::memcpy(out, digits + k, static_cast<size_t>(n - k));
    out += n - k;
  } else {
    // Up to twenty zeros past the digits stay plain, unlike the language's
    // 21-digit limit: stored texts rely on this layout.
    std::memcpy(out, digits, static_cast<size_t>(n));
    out += n;
    for (int i = n; i < k; ++i) *out++ = '0';
  }
  *out = '\0';
  return static_cast<int>(out - buffer);
}

int F_JS_ToString(RValue* out, const RValue* in) {
  char text[JS_NUMBER_TEXT_BYTES];
  switch (RValue_Kind(in)) {
    case VALUE_REAL:
      JS_NumberToText(in->val, text);
      break;
    case VALUE_INT32:
      JS_NumberToText(in->v32, text);
      break;
    case VALUE_INT64:
      JS_NumberToText(static_cast<double>(in->v64), text);
      break;
    case VALUE_BOOL:
      setString(out, in->val != 0.0 ? "true" : "false");
      return 0;
    case VALUE_UNDEFINED:
      setString(out, "undefined");
      return 0;
    case VALUE_NULL:
      setString(out, "null");
      return 0;
    case VALUE_STRING:
      if (in->pRefString == nullptr) {
        setString(out, "");
      } else {
        RValue_InitUnset(out);
        RValue_Copy(out, in);
      }
      return 0;
    case VALUE_OBJECT:
      RValue_SetUndefined(out);
      return viaPrimitive(out, in, JS_HINT_STRING, F_JS_ToString);
    default:
      setString(out, "[[unknown]]");
      return 0;
  }
  setString(out, text);
  return 0;
}
