// The Number constructor with its constants, Number objects, and
// Number.prototype: toString in radices 2 to 36, toLocaleString, valueOf,
// and the printf-style toFixed, toExponential and toPrecision.
#include "js/js_number.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/convert.h"
#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "js/js_string_internal.h"
#include "vm/function_table.h"
#include "vm/globals.h"
#include "vm/js_convert.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/variables.h"

namespace {

constexpr uint32_t kCW = JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE;
constexpr const char* kNumberClass = "Number";
constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

QBObjectBase* s_numberPrototype = nullptr;
// JS_PrimitiveValueSlot() while s_numberPrototype is set (taken with it).
int32_t s_primitiveSlot = -1;
// Number objects lent to Number.prototype's built-ins as this, free for the
// next call.
std::vector<QBObjectBase*> s_spareThis;
// The one lent first, with its value's node (which stays where it is while
// the object lives): a loan writes the number there and its return clears
// the flag, with no lookup. Loans made while it is out use the spares.
struct QuickLoan {
  QBObjectBase* object = nullptr;
  RValue* value = nullptr;
  bool out = false;
};
QuickLoan s_quickLoan;

bool isNumberObject(const QBObjectBase* object) {
  return object != nullptr && object->m_className != nullptr &&
         (object->m_className == kNumberClass || std::strcmp(object->m_className, kNumberClass) == 0);
}

// The number a Number object holds (0 when the value is missing or no number).
double heldNumber(QBObjectBase* object) {
  // The quick loan's value node is known: no lookup.
  const RValue* v = object == s_quickLoan.object && s_quickLoan.value != nullptr
                        ? s_quickLoan.value
                        : Variable_FindSlotValue(object, JS_PrimitiveValueSlot());
  return v != nullptr && RValue_Kind(v) == VALUE_REAL ? v->val : 0.0;
}

// ToNumber of value as a double: NaN for the kinds ToNumber leaves alone.
int toNumber(const RValue* value, double* out) {
  RValue n;
  RValue_InitUnset(&n);
  const int status = F_JS_ToNumber(&n, value);
  *out = RValue_Kind(&n) == VALUE_REAL ? n.val : JS_NaN();
  RValue_Free(&n);
  return status;
}

void setNumber(RValue* result, double d) {
  RValue_Free(result);
  RValue_SetReal(result, d);
}

void setText(RValue* result, const std::string& text) { JS_SetStringBytes(result, text.data(), text.size()); }

void setScriptText(RValue* result, double d) {
  char buffer[JS_NUMBER_TEXT_BYTES];
  JS_NumberToText(d, buffer);
  RValue_SetString(result, buffer);
}

using Wide = unsigned __int128;

constexpr int kMaxScale = 22;  // 2^53 * 10^22 < 2^127

struct Powers {
  Wide of[kMaxScale + 1];
  constexpr Powers() : of() {
    Wide p = 1;
    for (int k = 0; k <= kMaxScale; ++k, p *= 10) of[k] = p;
  }
};
constexpr Powers kPow10;

// 10^k as doubles for k from -kMaxPow10Guess to kMaxPow10Guess: exact up
// to 10^22, near enough elsewhere to guess a decimal exponent.
constexpr int kMaxPow10Guess = 30;
struct PowerGuesses {
  double of[2 * kMaxPow10Guess + 1];
  constexpr PowerGuesses() : of() {
    double p = 1.0;
    for (int k = 0; k <= kMaxPow10Guess; ++k, p *= 10.0) of[kMaxPow10Guess + k] = p;
    p = 1.0;
    for (int k = 1; k <= kMaxPow10Guess; ++k) {
      p *= 10.0;
      of[kMaxPow10Guess - k] = 1.0 / p;
    }
  }
};
constexpr PowerGuesses kPow10Guess;

// |value| * 10^k rounded to a whole number (ties to even) and truncated,
// exactly, from the double's own bits: value is m * 2^e with m below 2^53.
// False where the product could pass 128 bits: |value| of 2^53 or more,
// k outside 0 .. kMaxScale, or not finite.
bool scaledExactly(double value, int k, Wide* truncated, Wide* rounded) {
  if (k < 0 || k > kMaxScale) return false;
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = int((bits >> 52) & 0x7FF);
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  int e = -1074;  // subnormal
  if (biased == 0x7FF) return false;
  if (biased != 0) {
    m |= uint64_t{1} << 52;
    e = biased - 1075;
  }
  if (e > 0) return false;
  const Wide n = Wide(m) * kPow10.of[k];
  const int s = -e;
  if (s == 0) {
    *truncated = *rounded = n;
    return true;
  }
  // n < 2^127: past 127 places the fraction is below one half.
  if (s >= 128) {
    *truncated = *rounded = 0;
    return true;
  }
  const Wide q = n >> s, rest = n - (q << s), half = Wide(1) << (s - 1);
  *truncated = q;
  *rounded = q + ((rest > half || (rest == half && (q & 1) != 0)) ? 1 : 0);
  return true;
}

// The decimal digits of x (below 2^127) at p; the end.
char* putWhole(char* p, Wide x) {
  constexpr uint64_t kTen19 = 10000000000000000000ull;
  if (x <= UINT64_MAX) return std::to_chars(p, p + 20, uint64_t(x)).ptr;
  p = std::to_chars(p, p + 20, uint64_t(x / kTen19)).ptr;
  char low[20];
  const char* end = std::to_chars(low, low + 20, uint64_t(x % kTen19)).ptr;
  const size_t n = size_t(end - low);
  std::memset(p, '0', 19 - n);
  std::memcpy(p + 19 - n, low, n);
  return p + 19;
}

// The texts the exact forms write: the longest is a sign, 22 digits of a
// 128-bit product, a point and the zeros before them (under 64), and a run
// of digits is copied kRun bytes at a time past its end, well below this.
constexpr size_t kExactTextBytes = 96;
static_assert(kExactTextBytes >= kPaddedTextBytes);
// Digit buffers: at most 39 digits, read kRun bytes from any of them.
constexpr size_t kDigitBytes = 64;
constexpr size_t kRun = 24;

// Appends to a fixed buffer that the forms below never overrun.
struct TextOut {
  char* p;
  void put(char c) { *p++ = c; }
  // n (at most kRun - 1) digits of a digit buffer: one copy of fixed size,
  // quicker than one of n bytes; what lands past the n is overwritten or
  // past the text's end.
  void digits(const char* s, size_t n) {
    std::memcpy(p, s, kRun);
    p += n;
  }
  void zeros(size_t n) {
    std::memset(p, '0', n);
    p += n;
  }
};

// "%.*f" for |value| below 2^53 with up to kMaxScale places into text
// (kExactTextBytes); the end, or null outside that range.
char* fixedExactly(double value, int places, char* text) {
  Wide truncated, rounded;
  if (!scaledExactly(value, places, &truncated, &rounded)) return nullptr;
  char digits[kDigitBytes] = {};
  const int n = int(putWhole(digits, rounded) - digits);
  TextOut out{text};
  if (std::signbit(value)) out.put('-');  // -0.00 as printf writes it
  if (n <= places) {
    out.put('0');
    out.put('.');
    out.zeros(size_t(places - n));
    out.digits(digits, size_t(n));
  } else {
    out.digits(digits, size_t(n - places));
    if (places > 0) {
      out.put('.');
      out.digits(digits + n - places, size_t(places));
    }
  }
  return out.p;
}

// The eight decimal digits of r (below 10^8, leading zeros kept) as
// characters, the first in the lowest byte: pairs of four, of two and of
// one digit split side by side in the lanes of one word.
[[gnu::always_inline]] inline uint64_t eightDigits(uint64_t r) {
  uint64_t z = (r / 10000) | ((r % 10000) << 32);
  const uint64_t hundreds = ((z * 10486) >> 20) & 0x0000007F0000007Full;  // lane / 100 below 10^4
  z = hundreds | ((z - hundreds * 100) << 16);
  const uint64_t tens = ((z * 103) >> 10) & 0x000F000F000F000Full;  // lane / 10 below 100
  z = tens | ((z - tens * 10) << 8);
  return z + 0x3030303030303030ull;
}

// "%.*g" without an exponent (-4 <= x < precision <= 8) of value, whose
// precision digits are rounded and decimal exponent x, into text; the end.
// The digits come from a few word-wide steps and the text is stored in one
// or two words, in place of a digit loop, a digit buffer and its copies.
char* shortPlain(double value, int precision, int x, uint64_t rounded, char* text) {
  static constexpr uint32_t kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  const uint64_t d = eightDigits(rounded * kScale[8 - precision]);
  // "%g" drops the fraction's trailing zeros: last is the digit count kept.
  const uint64_t nonzero = d ^ 0x3030303030303030ull;  // the first digit is not 0
  const int last = (63 - __builtin_clzll(nonzero)) / 8 + 1;
  char* p = text;
  if (std::signbit(value)) *p++ = '-';
  if (x < 0) {  // "0." and -x - 1 zeros before the digits
    const uint64_t point = 0x3030303030302E30ull;
    std::memcpy(p, &point, sizeof point);
    p += 1 - x;
    std::memcpy(p, &d, sizeof d);
    return p + last;
  }
  // What lies past the end in the stores is not part of the text.
  const int whole = x + 1;
  if (last <= whole) {
    std::memcpy(p, &d, sizeof d);
    return p + whole;
  }
  // Here whole < 8: the point goes after the whole digits, the last digit
  // moves to the ninth byte.
  const uint64_t low = d & ((uint64_t{1} << (8 * whole)) - 1);
  const uint64_t t = low | (uint64_t('.') << (8 * whole)) | ((d & ~low) << 8);
  std::memcpy(p, &t, sizeof t);
  p[8] = char(d >> 56);
  return p + last + 1;
}

// "%.*g" of a non-zero value whose digits fixedExactly's range reaches
// (precision 1 to 20) into text (kExactTextBytes); the end, or null
// outside it.
char* generalExactly(double value, int precision, char* text) {
  if (value == 0.0 || !std::isfinite(value) || precision < 1 || precision > 20) return nullptr;
  // The decimal exponent x of value: 10^(p-1) <= |value| * 10^(p-1-x) <
  // 10^p, which holds exactly when the truncated product lies there. The
  // guess from the binary exponent b (2^b <= |value| < 2^(b+1)) is x or
  // one below it.
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = int((bits >> 52) & 0x7FF);
  int b = biased - 1022;  // frexp's exponent of a normal value
  if (biased == 0) std::frexp(value, &b);
  // floor((b - 1) * log10(2)): 78913 / 2^18 gives it for |b - 1| up to 1,200.
  int x = ((b - 1) * 78913) >> 18;
  // The guess is x or x + 1: the power of ten above settles it (an
  // inexact power only makes a guess, which the loop corrects).
  if (x >= -kMaxPow10Guess && x < kMaxPow10Guess && std::fabs(value) >= kPow10Guess.of[x + 1 + kMaxPow10Guess]) ++x;
  Wide truncated = 0, rounded = 0;
  for (int tries = 0;; ++tries) {
    if (tries == 3 || !scaledExactly(value, precision - 1 - x, &truncated, &rounded)) return nullptr;
    if (truncated < kPow10.of[precision - 1]) {
      --x;
    } else if (truncated >= kPow10.of[precision]) {
      ++x;
    } else {
      break;
    }
  }
  if (rounded == kPow10.of[precision]) {  // 9.99 to two digits is 10
    rounded = kPow10.of[precision - 1];
    ++x;
  }
  if (precision <= 8 && x >= -4 && x < precision) return shortPlain(value, precision, x, uint64_t(rounded), text);
  // precision digits, the first not 0; below 2^64 written from the end.
  char digits[kDigitBytes] = {};
  int n = precision;
  if (rounded <= UINT64_MAX) {
    uint64_t r = uint64_t(rounded);
    for (int i = n - 1; i >= 0; --i, r /= 10) digits[i] = char('0' + r % 10);
  } else {
    n = int(putWhole(digits, rounded) - digits);
  }
  TextOut out{text};
  if (std::signbit(value)) out.put('-');
  // Without the # flag "%g" drops the fraction's trailing zeros (and a
  // point left with nothing after it).
  auto significant = [&](int keep) {
    int last = n;
    while (last > keep && digits[last - 1] == '0') --last;
    return last;
  };
  if (x < -4 || x >= precision) {
    const int last = significant(1);
    out.put(digits[0]);
    if (last > 1) {
      out.put('.');
      out.digits(digits + 1, size_t(last - 1));
    }
    out.put('e');
    out.put(x < 0 ? '-' : '+');
    const int ax = x < 0 ? -x : x;
    if (ax < 10) out.put('0');
    out.p = std::to_chars(out.p, out.p + 8, ax).ptr;
  } else if (x >= 0) {
    const int last = significant(x + 1);
    out.digits(digits, size_t(x + 1));
    if (last > x + 1) {
      out.put('.');
      out.digits(digits + x + 1, size_t(last - x - 1));
    }
  } else {
    out.put('0');
    out.put('.');
    out.zeros(size_t(-x - 1));
    out.digits(digits, size_t(significant(1)));
  }
  return out.p;
}

// "%.*<conversion>" of value with digits, sized from what snprintf needs
// ((-1e300).toFixed(20) is over 300 characters). Values below 2^53 are
// rounded exactly in 128-bit integers; other finite values go through
// std::to_chars, whose precision forms are correctly rounded with ties to
// even as the C library's conversions are, and several times quicker.
std::string printed(char conversion, double value, int digits) {
  char exact[kExactTextBytes];
  const char* end = conversion == 'f'   ? fixedExactly(value, digits, exact)
                    : conversion == 'g' ? generalExactly(value, digits, exact)
                                        : nullptr;
  if (end != nullptr) return std::string(exact, size_t(end - exact));
  if (std::isfinite(value)) {
    char text[400];  // the longest, -DBL_MAX to 20 places, is 331
    const std::chars_format form = conversion == 'f'   ? std::chars_format::fixed
                                   : conversion == 'e' ? std::chars_format::scientific
                                                       : std::chars_format::general;
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, form, digits);
    if (r.ec == std::errc()) return std::string(text, r.ptr);
  }
  const char format[] = {'%', '.', '*', conversion, '\0'};
  char small[128];
  const int n = std::snprintf(small, sizeof small, format, digits, value);
  if (n < 0) return std::string();
  if (size_t(n) < sizeof small) return std::string(small, size_t(n));
  std::string out(size_t(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, digits, value);
  out.resize(size_t(n));
  return out;
}

// The digit count of a number of `bits` binary digits in radix 2^shift
// (shift 1 to 5), bits / shift rounded up: each divisor a constant, so no
// division instruction (a loop of one radix takes the same case each time).
inline int powerOfTwoDigits(int bits, int shift) {
  switch (shift) {
    case 1: return bits;
    case 2: return (bits + 1) / 2;
    case 3: return (bits + 2) / 3;
    case 4: return (bits + 3) / 4;
    default: return (bits + 4) / 5;
  }
}

// The digits of a whole number x >= 0 in radix at out (kIntegerDigitBytes:
// a double below 2^1024 has at most 1,024 binary digits); the end.
constexpr size_t kIntegerDigitBytes = 1032;
char* integerDigits(double x, char* out, int radix) {
  char* p = out + kIntegerDigitBytes;
  // Below 2^53 floor(x / radix) is exact in doubles, so integer division
  // writes the same digits; larger values keep the double steps.
  if (x < 9007199254740992.0) {
    const auto r = uint64_t(radix);
    uint64_t n = uint64_t(x);
    if ((r & (r - 1)) == 0) {  // a power of two: shifts in place of division
      // The digit count follows from the bit length, so the digits are
      // written in place from their end.
      const int shift = __builtin_ctzll(r);
      const int bits = n == 0 ? 1 : 64 - __builtin_clzll(n);
      char* end = out + powerOfTwoDigits(bits, shift);
      p = end;
      do {
        *--p = kDigits[n & (r - 1)];
        n >>= shift;
      } while (n > 0);
      return end;
    } else {
      do {
        *--p = kDigits[n % r];
        n /= r;
      } while (n > 0);
    }
  } else {
    do {
      *--p = kDigits[int(std::fmod(x, radix))];
      x = std::floor(x / radix);
    } while (x > 0.0);
  }
  const size_t n = size_t(out + kIntegerDigitBytes - p);
  std::memmove(out, p, n);
  return out + n;
}

// The digits of a fraction 0 <= x < 1 in radix at out (at most
// kNumberFractionDigitLimit); the end.
char* fractionDigits(double x, char* out, int radix) {
  for (int n = 0; x > 0.0 && n < kNumberFractionDigitLimit; ++n) {
    double whole = 0.0;
    x = std::modf(x * radix, &whole);
    *out++ = kDigits[int(whole)];
  }
  return out;
}

// toString(radix) of a finite value at out (kRadixTextBytes); the end.
constexpr size_t kRadixTextBytes = 1 + kIntegerDigitBytes + 1 + kNumberFractionDigitLimit;
char* radixChars(double value, int radix, char* out) {
  double whole = 0.0;
  const double fraction = std::modf(std::fabs(value), &whole);
  if (value < 0.0) *out++ = '-';
  if (whole == 0.0) {
    *out++ = '0';
  } else {
    out = integerDigits(whole, out, radix);
  }
  if (fraction != 0.0) {
    *out++ = '.';
    out = fractionDigits(fraction, out, radix);
  }
  return out;
}

// The two lower-case hex digits of each byte value, the high one first.
constexpr auto kHexPairs = [] {
  std::array<char, 512> pairs{};
  for (int i = 0; i < 256; ++i) {
    pairs[size_t(2 * i)] = kDigits[i >> 4];
    pairs[size_t(2 * i + 1)] = kDigits[i & 15];
  }
  return pairs;
}();

// The hex digits of n below 2^32 (digits of them, 1 to 8, the first not
// zero unless n is 0) as the 8 bytes to store at the text: the digits,
// then zero bytes. Each nibble is spread into a byte of its own, made a
// digit character in every byte at once, and the bytes put first digit
// first.
inline uint64_t hexWord(uint64_t n, int digits) {
  uint64_t x = (n | (n << 16)) & 0x0000FFFF0000FFFFull;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
  x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;  // byte i: nibble i
  const uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;  // nibbles 10-15
  x += 0x3030303030303030ull + letters * uint64_t('a' - '0' - 10);
  return __builtin_bswap64(x) >> (8 * (8 - digits));
}

// The `digits` hex digits of n (below 2^53) written at text, in text's own
// block: below 2^32 as one 8-byte store whose zero bytes after the digits
// land in the block's room past the text (a short block holds at least 15
// text bytes, and these texts are at most 9 with the sign); larger ones
// two digits a step.
inline void writeHex(uint64_t n, int digits, char* text) {
  if (n >> 32 == 0) {
    const uint64_t word = hexWord(n, digits);
    std::memcpy(text, &word, sizeof word);
    return;
  }
  char* p = text + digits;
  for (; n >= 16; n >>= 8) {
    p -= 2;
    std::memcpy(p, &kHexPairs[2 * (n & 0xFF)], 2);
  }
  if (p > text) *--p = kDigits[n];
}

// toString(16) of a whole value below 2^53 in size, written where the
// result's text stays; false, with result untouched, for other values.
inline bool wholeInHex(double value, RValue* result) {
  const double size = std::fabs(value);
  if (!(size < 9007199254740992.0)) return false;
  const auto n = uint64_t(int64_t(size));  // exact below 2^53, with no test of the sign bit
  if (double(int64_t(n)) != size) return false;
  const int digits = (67 - __builtin_clzll(n | 1)) >> 2;  // (bit length + 3) / 4, 0 having one digit
  const bool negative = value < 0.0;  // -0 is written 0
  RefString* s = RValue_StringRoom(result, size_t(digits) + (negative ? 1 : 0));
  char* text = s->m_text;
  *text = '-';  // the digits overwrite it when there is no sign
  writeHex(n, digits, text + (negative ? 1 : 0));
  return true;
}

// toString(radix) of a whole value below 2^53 in size in a radix that is a
// power of two, written where the result's text stays (the digit count
// follows from the bit length); false, with result untouched, for other
// values and radices. The digits are those radixChars writes. Radix 16 is
// wholeInHex's.
bool wholeInPowerOfTwoRadix(double value, int radix, RValue* result) {
  if (radix == 16) return wholeInHex(value, result);
  const double size = std::fabs(value);
  const auto r = uint64_t(radix);
  if ((r & (r - 1)) != 0 || !(size < 9007199254740992.0)) return false;
  uint64_t n = uint64_t(size);
  if (double(n) != size) return false;
  const int shift = __builtin_ctzll(r);
  const int bits = n == 0 ? 1 : 64 - __builtin_clzll(n);
  const size_t digits = size_t(powerOfTwoDigits(bits, shift));
  const bool negative = value < 0.0;  // -0 is written 0
  RefString* s = RValue_StringRoom(result, digits + (negative ? 1 : 0));
  char* p = s->m_text;
  if (negative) *p++ = '-';
  p += digits;
  do {
    *--p = kDigits[n & (r - 1)];
    n >>= shift;
  } while (n > 0);
  return true;
}

// toPrecision's text of a value that is not NaN (precision 1 to 20) into
// text (kExactTextBytes) where the exact forms reach it; the end, or null.
char* precisionExactly(double value, int precision, char* text) {
  char* end = generalExactly(value, precision, text);
  if (end == nullptr) return nullptr;
  // "%g" drops trailing zeros of whole numbers: 5 to 3 places is 5.00.
  const size_t n = size_t(end - text);
  if (size_t(precision) > n && std::memchr(text, '.', n) == nullptr) return fixedExactly(value, precision - int(n), text);
  return end;
}

// The method's receiver when it is a Number object; otherwise raises
// TypeError with failure and gives null.
QBObjectBase* receiver(CInstance* self, const char* failure) {
  QBObjectBase* object = reinterpret_cast<QBObjectBase*>(self);
  if (isNumberObject(object)) return object;
  JS_ThrowTypeError(failure);
  return nullptr;
}

constexpr const char* kNoMessage = "NoMessage";

// A number of moderate size: ToInteger of it is its truncation to 32 bits
// (its zero's sign, which ToInteger keeps, changes no count or radix).
inline bool truncatesToInt32(const RValue* value) {
  return RValue_Kind(value) == VALUE_REAL && value->val > -2147483648.0 && value->val < 2147483648.0;
}

// ToInteger of a digit count or radix argument, a number of moderate size
// truncated in place.
double integerArg(const RValue* value) {
  if (truncatesToInt32(value)) return double(int32_t(value->val));
  return F_JS_ToInteger(value);
}

// toString(radix)'s text of value into result (radix 10 the script text);
// false, with result untouched, for a radix outside 2 to 36 (the caller
// raises the RangeError or hands over).
bool radixText(double value, int32_t radix, RValue* result) {
  if (radix == 10) {
    setScriptText(result, value);
    return true;
  }
  if (radix < 2 || radix > 36) return false;
  if (!std::isfinite(value)) {
    setText(result, Number_RadixText(value, radix));
  } else if (!wholeInPowerOfTwoRadix(value, radix, result)) {
    char text[kRadixTextBytes];
    JS_SetStringBytes(result, text, size_t(radixChars(value, radix, text) - text));
  }
  return true;
}

void numberToString(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  QBObjectBase* object =
      receiver(self, "Cannot use Number.prototype.toString on an object which is not of type Number.");
  if (object == nullptr) return;
  const double value = heldNumber(object);
  // Only a lone radix argument counts: toString(16, 0) writes decimal.
  int32_t radix = 10;
  if (argc == 1 && RValue_Kind(&args[0]) != VALUE_UNDEFINED) {
    // A number of moderate size truncates straight to the int integerArg
    // and the conversion would give, without the round trip through double.
    const RValue* r = &args[0];
    radix = truncatesToInt32(r) ? int32_t(r->val) : Double_ToInt32Indefinite(integerArg(r));
  }
  if (!radixText(value, radix, result)) {
    JS_ThrowRangeError("Number.prototype.toString radix must be between 2 and 36 inclusive.");
  }
}

void numberToLocaleString(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  QBObjectBase* object = receiver(self, kNoMessage);
  if (object != nullptr) setScriptText(result, heldNumber(object));
}

void numberValueOf(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  QBObjectBase* object = receiver(self, kNoMessage);
  if (object != nullptr) setNumber(result, heldNumber(object));
}

// The digit count of toFixed, toExponential and toPrecision into *d:
// fallback without an argument (or with undefined when undefinedIsFallback),
// else ToInteger of it. false after raising RangeError rangeError for a
// count outside low .. 20.
bool digitCount(int argc, RValue* args, double fallback, bool undefinedIsFallback, double low,
                const char* rangeError, double* d) {
  *d = fallback;
  if (argc > 0 && !(undefinedIsFallback && RValue_Kind(&args[0]) == VALUE_UNDEFINED)) *d = integerArg(&args[0]);
  if (*d >= low && *d <= 20.0) return true;
  JS_ThrowRangeError(rangeError);
  return false;
}

// The text of n bytes (none of them zero) at exact (kExactTextBytes) into
// result, as RefString_CreatePadded would make it, in result's own block
// where RValue_StringRoom keeps it: a short text is moved with one
// fixed-size copy of its block's room.
void setExactText(RValue* result, const char* exact, size_t n) {
  static_assert(kExactTextBytes >= kShortTextBytes[1] + 1);
  RefString* s = RValue_StringRoom(result, n);
  if (n <= kShortTextBytes[0]) {
    std::memcpy(s->m_text, exact, kShortTextBytes[0] + 1);
  } else if (n <= kShortTextBytes[1]) {
    std::memcpy(s->m_text, exact, kShortTextBytes[1] + 1);
  } else {
    std::memcpy(s->m_text, exact, n);
  }
  s->m_text[n] = '\0';
}

// toFixed's text of value with places (0 to 20) digits into result.
void fixedText(double value, int places, RValue* result) {
  if (std::isnan(value)) return RValue_SetString(result, "NaN");
  if (value >= 1e21) return setScriptText(result, value);
  char exact[kExactTextBytes];
  if (const char* end = fixedExactly(value, places, exact)) {
    setExactText(result, exact, size_t(end - exact));
    return;
  }
  setText(result, Number_FixedText(value, places));
}

void numberToFixed(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  QBObjectBase* object = receiver(self, kNoMessage);
  double d = 0.0;
  // The text says 1 although 0 is accepted; games may match on it.
  if (object == nullptr ||
      !digitCount(argc, args, 0.0, false, 0.0, "Number.prototype.toFixed fraction digits should be >= 1 and <= 20", &d)) {
    return;
  }
  fixedText(heldNumber(object), int(d), result);
}

void numberToExponential(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  QBObjectBase* object = receiver(self, kNoMessage);
  double d = 0.0;
  if (object == nullptr || !digitCount(argc, args, 5.0, true, 0.0,
                                       "Number.prototype.toExponential fraction digits should be >= 1 and <= 20", &d)) {
    return;
  }
  const double value = heldNumber(object);
  if (std::isnan(value)) return RValue_SetString(result, "NaN");
  setText(result, Number_ExponentialText(value, int(d)));
}

// toPrecision's text of value with precision (1 to 20) digits into result.
void precisionText(double value, int precision, RValue* result) {
  if (std::isnan(value)) return RValue_SetString(result, "NaN");
  char exact[kExactTextBytes];
  if (const char* end = precisionExactly(value, precision, exact)) {
    setExactText(result, exact, size_t(end - exact));
    return;
  }
  setText(result, Number_PrecisionText(value, precision));
}

void numberToPrecision(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  QBObjectBase* object = receiver(self, kNoMessage);
  if (object == nullptr) return;
  const double value = heldNumber(object);
  if (argc < 1 || RValue_Kind(&args[0]) == VALUE_UNDEFINED) return setScriptText(result, value);
  double p = 0.0;
  if (!digitCount(argc, args, 0.0, false, 1.0, "Number.prototype.toPrecision fraction digits should be > 1 and <= 20",
                  &p)) {
    return;
  }
  precisionText(value, int(p), result);
}

// The method routines of a number this (JS_NumberMethodRoutine): every
// argument is a number. A count or radix outside its range, or one too
// large to truncate straight to an int, leaves the call to the handler
// (with its RangeError and its conversion).
bool toStringOfNumber(double self, int argc, const RValue* args, RValue* result) {
  if (argc == 1 && args[0].val == 16.0 && wholeInHex(self, result)) return true;
  if (argc == 1 && !truncatesToInt32(&args[0])) return false;
  return radixText(self, argc == 1 ? int32_t(args[0].val) : 10, result);
}

// The digit count of a number argument within low .. 20 into *count; false
// where the handler must take it.
bool countOfNumber(const RValue* arg, int low, int* count) {
  if (!truncatesToInt32(arg)) return false;
  *count = int32_t(arg->val);
  return *count >= low && *count <= 20;
}

bool toFixedOfNumber(double self, int argc, const RValue* args, RValue* result) {
  int places = 0;
  if (argc > 0 && !countOfNumber(&args[0], 0, &places)) return false;
  fixedText(self, places, result);
  return true;
}

bool toPrecisionOfNumber(double self, int argc, const RValue* args, RValue* result) {
  if (argc < 1) {
    setScriptText(result, self);
    return true;
  }
  int precision = 0;
  if (!countOfNumber(&args[0], 1, &precision)) return false;
  precisionText(self, precision, result);
  return true;
}

// Number(value) called as a function: a conversion, not an object.
void numberCall(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1) return setNumber(result, 0.0);
  double d = 0.0;
  const int status = toNumber(&args[0], &d);
  if (status == JS_CANNOT) {
    JS_ThrowTypeError("Could not convert to a number");
    return;
  }
  if (status == JS_DONE) setNumber(result, d);
}

struct Method {
  const char* name;
  BuiltinFunction handler;
  int length;
  JS_NumberMethodRoutine numberRoutine;  // null: every call runs the handler
};

const Method kMethods[] = {
    {"toString", numberToString, 0, toStringOfNumber},
    {"toLocaleString", numberToLocaleString, 0, nullptr},
    {"valueOf", numberValueOf, 0, nullptr},
    {"toFixed", numberToFixed, 1, toFixedOfNumber},
    {"toExponential", numberToExponential, 1, nullptr},
    {"toPrecision", numberToPrecision, 1, toPrecisionOfNumber},
};

bool isNumberMethod(BuiltinFunction handler) {
  if (handler == nullptr) return false;
  for (const Method& m : kMethods) {
    if (m.handler == handler) return true;
  }
  return false;
}

bool isNumberKind(const RValue* value) {
  const uint32_t k = RValue_Kind(value);
  return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64;
}

double numberValue(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_INT32: return double(v->v32);
    case VALUE_INT64: return double(v->v64);
    default: return v->val;
  }
}

}  // namespace

const RValue* JS_NumberOwnMember(int32_t slot) {
  if (s_numberPrototype == nullptr || slot == s_primitiveSlot) return nullptr;
  // A data property of the prototype itself (its methods) is read where it
  // is stored, as its own-property hook would read it; everything else
  // (inherited, accessors, a replaced hook) takes the general lookup.
  if (s_numberPrototype->m_hooks[0] != reinterpret_cast<void*>(&JS_DefaultGetOwnProperty)) return nullptr;
  const RValue* stored = Variable_FindSlotValue(s_numberPrototype, slot);
  const uint32_t kind = stored != nullptr ? RValue_Kind(stored) : VALUE_UNSET;
  // JS_IsAccessor's test, inline: every method read meets it.
  const bool accessor = kind == VALUE_OBJECT && stored->pObj != nullptr && stored->pObj->m_objectKind == OBJECT_KIND_ACCESSOR;
  return kind != VALUE_UNSET && !accessor ? stored : nullptr;
}

bool JS_NumberPrimitiveGet(const RValue* number, int32_t slot, RValue* result) {
  if (s_numberPrototype == nullptr || !isNumberKind(number) || slot == JS_PrimitiveValueSlot()) return false;
  if (const RValue* stored = JS_NumberOwnMember(slot)) {
    RValue_Free(result);
    RValue_Copy(result, stored);
    result->flags = 0;
    return true;
  }
  return JS_PrototypeDataGet(s_numberPrototype, slot, result);
}

JS_NumberMethodRoutine JS_NumberMethodRoutineOf(const CScriptRef* fn) {
  if (s_numberPrototype == nullptr || fn == nullptr) return nullptr;
  return fn->m_numberMethodRoutine;
}

QBObjectBase* JS_NumberBorrowThis(const CScriptRef* fn, const RValue* number) {
  if (s_numberPrototype == nullptr || fn == nullptr || !isNumberKind(number) || !isNumberMethod(fn->m_nativeHandler)) {
    return nullptr;
  }
  QuickLoan& quick = s_quickLoan;
  if (!quick.out) {
    if (quick.object == nullptr) {
      quick.object = JS_NewNumberObject(numberValue(number));
      quick.value = Variable_FindSlotValue(quick.object, JS_PrimitiveValueSlot());
      quick.out = true;
      return quick.object;
    }
    if (quick.value != nullptr && RValue_Kind(quick.value) == VALUE_REAL && quick.value->flags == 0) {
      quick.value->val = numberValue(number);
      quick.out = true;
      return quick.object;
    }
  }
  if (s_spareThis.empty()) return JS_NewNumberObject(numberValue(number));
  QBObjectBase* o = s_spareThis.back();
  s_spareThis.pop_back();
  // A spare holds a number already: overwriting it releases and marks
  // nothing, so the slot takes the new one directly.
  RValue* slot = Variable_FindSlotValue(o, JS_PrimitiveValueSlot());
  if (slot != nullptr && RValue_Kind(slot) == VALUE_REAL && slot->flags == 0) {
    slot->val = numberValue(number);
    return o;
  }
  RValue held;
  RValue_SetReal(&held, numberValue(number));
  JS_SetOwn(o, JS_PrimitiveValueSlot(), &held, 0);
  return o;
}

void JS_NumberReleaseThis(QBObjectBase* o) {
  if (o != nullptr && o == s_quickLoan.object) {
    s_quickLoan.out = false;
    return;
  }
  if (o != nullptr && s_spareThis.size() < 8) s_spareThis.push_back(o);
}

void Number_IntegerDigits(double x, std::string* out, int radix) {
  char digits[kIntegerDigitBytes];
  out->append(digits, size_t(integerDigits(x, digits, radix) - digits));
}

void Number_FractionDigits(double x, std::string* out, int radix) {
  char digits[kNumberFractionDigitLimit];
  out->append(digits, size_t(fractionDigits(x, digits, radix) - digits));
}

std::string Number_RadixText(double value, int radix) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char text[kRadixTextBytes];
  return std::string(text, size_t(radixChars(value, radix, text) - text));
}

std::string Number_FixedText(double value, int digits) { return printed('f', value, digits); }

std::string Number_ExponentialText(double value, int digits) { return printed('e', value, digits); }

std::string Number_PrecisionText(double value, int precision) {
  char exact[kExactTextBytes];
  if (const char* end = precisionExactly(value, precision, exact)) return std::string(exact, size_t(end - exact));
  std::string t = printed('g', value, precision);
  // "%g" drops trailing zeros of whole numbers: 5 to 3 places is 5.00.
  if (size_t(precision) > t.size() && t.find('.') == std::string::npos) {
    t = printed('f', value, precision - int(t.size()));
  }
  return t;
}

QBObjectBase* JS_NewNumberObject(double value) {
  QBObjectBase* object = JS_NewPlainObject();
  object->m_className = kNumberClass;
  object->m_prototype = s_numberPrototype;
  RValue held;
  RValue_SetReal(&held, value);
  JS_SetOwn(object, JS_PrimitiveValueSlot(), &held, 0);
  return object;
}

void JS_NumberConstruct(RValue* result, CScriptRef*, CInstance*, int argc, RValue* args) {
  double p = 0.0;
  if (argc > 0) toNumber(&args[0], &p);  // its status is not examined
  RValue_Free(result);
  *result = JS_ObjectValue(JS_NewNumberObject(p));
}

void JS_InitNumber() {
  QBObjectBase* proto = JS_NewPlainObject();
  proto->m_className = kNumberClass;
  s_numberPrototype = proto;
  s_primitiveSlot = JS_PrimitiveValueSlot();
  for (const Method& m : kMethods) {
    CScriptRef* fn = JS_CreateNativeFunction(m.handler, m.length, false);
    // Kept in the record so that a call finds it with one load. JS_FreeAll
    // frees every such record before the prototype is forgotten.
    fn->m_numberMethodRoutine = m.numberRoutine;
    JS_SetOwnObject(proto, m.name, fn, kCW);
  }
  // The prototype counts as a Number object holding 0.
  RValue zero;
  RValue_SetReal(&zero, 0.0);
  JS_SetOwn(proto, JS_PrimitiveValueSlot(), &zero, 0);

  CScriptRef* ctor = JS_CreateNativeFunction(numberCall, 0, false);
  ctor->m_constructHook = reinterpret_cast<void*>(&JS_NumberConstruct);
  JS_SetOwnObject(proto, "constructor", ctor, 0);
  JS_SetOwnNumber(ctor, "MAX_VALUE", std::numeric_limits<double>::max(), 0);
  JS_SetOwnNumber(ctor, "MIN_VALUE", std::numeric_limits<double>::denorm_min(), 0);
  JS_SetOwnNumber(ctor, "NaN", JS_NaN(), 0);
  JS_SetOwnNumber(ctor, "NEGATIVE_INFINITY", -std::numeric_limits<double>::infinity(), 0);
  JS_SetOwnNumber(ctor, "POSITIVE_INFINITY", std::numeric_limits<double>::infinity(), 0);
  // Kept as it is: the constructor's own prototype is Object.prototype, so
  // Function.prototype's methods are not found on it.
  ctor->m_prototype = g_JSObjectPrototype;
  const RValue protoValue = JS_ObjectValue(proto);
  JS_SetOwn(ctor, JS_PrototypeSlot(), &protoValue, kCW);
  if (g_pGlobal != nullptr) JS_SetOwnObject(g_pGlobal, "Number", ctor, 0);
}

void JS_CollectNumberRoots(GCObjectList* roots) {
  JS_PushRoot(roots, s_numberPrototype);
  for (QBObjectBase* spare : s_spareThis) JS_PushRoot(roots, spare);
  JS_PushRoot(roots, s_quickLoan.object);
  JS_CollectBooleanRoots(roots);
}

void JS_ForgetNumberAndBoolean() {
  s_spareThis.clear();  // freed with the other Number objects
  s_quickLoan = QuickLoan();
  s_numberPrototype = nullptr;
  JS_ForgetBooleanPrototype();
}
