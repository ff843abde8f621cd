#include "vm/js_convert.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vm/object_hooks.h"
#include "vm/rvalue.h"
#include "vm/vm_ops.h"

namespace {

// Length of the script white space or line terminator at p, 0 when none.
size_t whiteSpaceAt(const unsigned char* p) {
  switch (p[0]) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
      return 1;
    case 0xC2:
      return p[1] == 0xA0 ? 2 : 0;  // no-break space
    case 0xE1:
      return (p[1] == 0x9A && p[2] == 0x80) ? 3 : 0;  // U+1680
    case 0xE2:
      if (p[1] == 0x80 && ((p[2] >= 0x80 && p[2] <= 0x8A) || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF)) return 3;
      return (p[1] == 0x81 && p[2] == 0x9F) ? 3 : 0;  // U+205F
    case 0xE3:
      return (p[1] == 0x80 && p[2] == 0x80) ? 3 : 0;  // U+3000
    case 0xEF:
      return (p[1] == 0xBB && p[2] == 0xBF) ? 3 : 0;  // U+FEFF
    default:
      return 0;
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Parses [begin, end) as a whole decimal literal (sign, digits, fraction,
// exponent, or Infinity); NaN when it is not one.
double parseDecimal(const std::string& s) {
  size_t i = 0, n = s.size();
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (s.compare(i, std::string::npos, "Infinity") == 0) return negative ? -INFINITY : INFINITY;
  size_t intDigits = 0, fracDigits = 0;
  while (i < n && isDigit(s[i])) ++i, ++intDigits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && isDigit(s[i])) ++i, ++fracDigits;
  }
  if (intDigits + fracDigits == 0) return NAN;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < n && isDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return NAN;
  }
  if (i != n) return NAN;
  // The text is a plain decimal literal now; from_chars rounds it correctly
  // and, unlike strtod, never reads the locale's decimal point.
  size_t start = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  double value = 0.0;
  auto r = std::from_chars(s.data() + start, s.data() + n, value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) value = Text_DecimalIsLarge(s.data() + start, s.data() + n) ? INFINITY : 0.0;
  return negative ? -value : value;
}

void setNumber(RValue* out, double d) { RValue_SetReal(out, d); }

}  // namespace

double JS_StringToNumber(const char* text) {
  if (!text) return 0.0;
  const unsigned char* begin = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = begin + std::strlen(text);
  while (begin < end) {
    size_t w = whiteSpaceAt(begin);
    if (w == 0) break;
    begin += w;
  }
  // Trim from the end: step back over white space sequences.
  for (;;) {
    bool trimmed = false;
    for (size_t w = 1; w <= 3 && end - begin >= static_cast<ptrdiff_t>(w); ++w) {
      if (whiteSpaceAt(end - w) == w) {
        end -= w;
        trimmed = true;
        break;
      }
    }
    if (!trimmed) break;
  }
  std::string s(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin));
  if (s.empty()) return 0.0;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    for (size_t i = 2; i < s.size(); ++i) {
      if (!isHexDigit(s[i])) return NAN;
    }
    double value = 0.0;  // hexadecimal, correctly rounded
    auto r = std::from_chars(s.data() + 2, s.data() + s.size(), value, std::chars_format::hex);
    if (r.ec == std::errc::result_out_of_range) value = INFINITY;
    return value;
  }
  return parseDecimal(s);
}

int JS_NumberToText(double d, char* buffer) {
  if (std::isnan(d)) return std::snprintf(buffer, 32, "NaN");
  if (d == 0.0) return std::snprintf(buffer, 32, "0");
  if (std::isinf(d)) return std::snprintf(buffer, 32, d < 0 ? "-Infinity" : "Infinity");
  char* out = buffer;
  if (d < 0) {
    *out++ = '-';
    d = -d;
  }
  // Shortest round-trip digits in the form d.ddde[+-]xx.
  char sci[40];
  auto res = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  *res.ptr = '\0';
  char digits[24];
  int k = 0;
  const char* p = sci;
  for (; *p && *p != 'e'; ++p) {
    if (*p != '.') digits[k++] = *p;
  }
  int n = std::atoi(p + 1) + 1;  // decimal point position
  if (k <= n && n <= 21) {
    std::memcpy(out, digits, static_cast<size_t>(k));
    out += k;
    for (int i = k; i < n; ++i) *out++ = '0';
  } else if (0 < n && n <= 21) {
    std::memcpy(out, digits, static_cast<size_t>(n));
    out += n;
    *out++ = '.';
    std::memcpy(out, digits + n, static_cast<size_t>(k - n));
    out += k - n;
  } else if (-6 < n && n <= 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = 0; i < -n; ++i) *out++ = '0';
    std::memcpy(out, digits, static_cast<size_t>(k));
    out += k;
  } else {
    *out++ = digits[0];
    if (k > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, static_cast<size_t>(k - 1));
      out += k - 1;
    }
    int e = n - 1;
    out += std::snprintf(out, 8, "e%c%d", e < 0 ? '-' : '+', e < 0 ? -e : e);
  }
  *out = '\0';
  return static_cast<int>(out - buffer);
}

int F_JS_ToNumber(RValue* out, const RValue* in) {
  switch (RValue_Kind(in)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      setNumber(out, in->val);
      return 0;
    case VALUE_INT32:
      setNumber(out, in->v32);
      return 0;
    case VALUE_INT64:
      setNumber(out, static_cast<double>(in->v64));
      return 0;
    case VALUE_STRING:
      setNumber(out, JS_StringToNumber(in->pRefString ? in->pRefString->m_text : nullptr));
      return 0;
    case VALUE_NULL:
      setNumber(out, 0.0);
      return 0;
    case VALUE_OBJECT: {
      if (!g_ObjectValueHooks.toPrimitive || !in->pObj) {
        setNumber(out, NAN);
        return 1;
      }
      RValue prim;
      RValue_InitUnset(&prim);
      int rc = g_ObjectValueHooks.toPrimitive(&prim, in, JS_HINT_NUMBER);
      if (rc == 0) rc = RValue_Kind(&prim) == VALUE_OBJECT ? 1 : F_JS_ToNumber(out, &prim);
      if (rc != 0) setNumber(out, NAN);
      RValue_Release(&prim);
      return rc;
    }
    default:
      setNumber(out, NAN);
      return 0;
  }
}

int F_JS_ToString(RValue* out, const RValue* in) {
  char text[40];
  switch (RValue_Kind(in)) {
    case VALUE_REAL:
      JS_NumberToText(in->val, text);
      break;
    case VALUE_INT32:
      std::snprintf(text, sizeof text, "%d", in->v32);
      break;
    case VALUE_INT64:
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(in->v64));
      break;
    case VALUE_BOOL:
      std::snprintf(text, sizeof text, "%s", in->val != 0.0 ? "true" : "false");
      break;
    case VALUE_UNDEFINED:
      std::snprintf(text, sizeof text, "undefined");
      break;
    case VALUE_NULL:
      std::snprintf(text, sizeof text, "null");
      break;
    case VALUE_STRING:
      RValue_InitString(out, in->pRefString ? in->pRefString->m_text : "");
      return 0;
    case VALUE_OBJECT: {
      RValue_SetUndefined(out);
      if (!g_ObjectValueHooks.toPrimitive || !in->pObj) return 1;
      RValue prim;
      RValue_InitUnset(&prim);
      int rc = g_ObjectValueHooks.toPrimitive(&prim, in, JS_HINT_STRING);
      if (rc == 0) rc = RValue_Kind(&prim) == VALUE_OBJECT ? 1 : F_JS_ToString(out, &prim);
      RValue_Release(&prim);
      return rc;
    }
    default:
      RValue_SetUndefined(out);
      return 1;
  }
  RValue_InitString(out, text);
  return 0;
}
