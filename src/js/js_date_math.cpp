// The calendar arithmetic of time values, the date-time text reader and the
// ISO text writer (see js_date.h).
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "js/js_date.h"
#include "vm/js_convert.h"
#include "vm/rvalue.h"

namespace {

// First day of each month in a common year, and the bound after December.
constexpr int kMonthStart[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

bool isFinite(double d) { return std::isfinite(d); }

// The remainder of a by b (b > 0) with the sign of b. fmod is exact, so a
// whole a of any size gives a whole result below b.
double floorMod(double a, double b) {
  const double r = std::fmod(a, b);
  return r < 0.0 ? r + b : r;
}

double dayFromYear(double y) {
  return 365.0 * (y - 1970.0) + std::floor((y - 1969.0) / 4.0) - std::floor((y - 1901.0) / 100.0) +
         std::floor((y - 1601.0) / 400.0);
}

double timeFromYear(double y) { return JS_MS_PER_DAY * dayFromYear(std::floor(y)); }

// y whole. In integers where they hold it (fmod is slow), else in doubles.
bool leapYear(double y) {
  if (std::fabs(y) < 1e15) {
    const int64_t n = int64_t(y);
    return n % 4 == 0 && (n % 100 != 0 || n % 400 == 0);
  }
  return std::fmod(y, 4.0) == 0.0 && (std::fmod(y, 100.0) != 0.0 || std::fmod(y, 400.0) == 0.0);
}

double day(double t) { return std::floor(t / JS_MS_PER_DAY); }

// Exactly `count` decimal digits at p into *out; *out untouched otherwise.
bool readDigits(const char* p, int count, double* out) {
  double value = 0.0;
  for (int i = 0; i < count; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    value = value * 10.0 + (p[i] - '0');
  }
  *out = value;
  return true;
}

// A separator and `count` digits at *p: the field's value into *out, *p
// past them. False, nothing moved or written, when they do not fit.
bool readField(const char** p, char separator, int count, double* out) {
  if (**p != separator || !readDigits(*p + 1, count, out)) return false;
  *p += count + 1;
  return true;
}

// Writes value (0 <= value < 10^width) as exactly width digits; the end.
char* putDigits(char* p, int value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) p[i] = char('0' + value % 10);
  return p + width;
}

}  // namespace

double JS_DateMakeTime(double hours, double minutes, double seconds, double ms) {
  if (!isFinite(hours) || !isFinite(minutes) || !isFinite(seconds) || !isFinite(ms)) return JS_NaN();
  return std::floor(hours) * 3600000.0 + std::floor(minutes) * 60000.0 + std::floor(seconds) * 1000.0 +
         std::floor(ms);
}

double JS_DateMakeDay(double year, double month, double date) {
  if (!isFinite(year) || !isFinite(month) || !isFinite(date)) return JS_NaN();
  const double m = std::floor(month);
  // Years and months of these sizes keep every step below exact in
  // doubles (days times the milliseconds of a day stay under 2^53), so
  // the same sums in integers give the same day.
  if (std::fabs(year) < 1e5 && std::fabs(m) < 1e6) {
    const auto floorDiv = [](int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); };
    const int64_t months = int64_t(m);
    const int64_t ym = int64_t(std::floor(year)) + floorDiv(months, 12);
    const int mn = int(months - floorDiv(months, 12) * 12);
    const int64_t days = 365 * (ym - 1970) + floorDiv(ym - 1969, 4) - floorDiv(ym - 1901, 100) +
                         floorDiv(ym - 1601, 400) + kMonthStart[mn] + (mn >= 2 && leapYear(double(ym)) ? 1 : 0);
    return double(days) + std::floor(date) - 1.0;
  }
  const double ym = std::floor(year) + std::floor(m / 12.0);
  const int mn = int(floorMod(m, 12.0));  // 0 to 11: m is whole
  const double firstDay = kMonthStart[mn] + (mn >= 2 && leapYear(ym) ? 1 : 0);
  return day(timeFromYear(ym) + JS_MS_PER_DAY * firstDay) + std::floor(date) - 1.0;
}

double JS_DateMakeDate(double day, double time) {
  if (!isFinite(day) || !isFinite(time)) return JS_NaN();
  return day * JS_MS_PER_DAY + time;
}

double JS_DateTimeClip(double t) {
  if (!isFinite(t) || std::fabs(t) > JS_TIME_LIMIT) return JS_NaN();
  return std::floor(t);
}

// An estimate from the mean year, then corrected: within the clipped range
// the estimate is off by at most one year, so neither loop runs more than
// a step or two (no walk over the years).
double JS_DateYearFromTime(double t) {
  double y = std::floor(t / (JS_MS_PER_DAY * 365.2425)) + 1970.0;
  while (timeFromYear(y) > t) y -= 1.0;
  while (timeFromYear(y + 1.0) <= t) y += 1.0;
  return y;
}

namespace {

// Offsets that make the year and the month count positive, so that their
// floor divisions are plain unsigned ones: whole cycles of 400 years and
// of 12 months, which leave every remainder as it was.
constexpr int64_t kYearOffset = 400 * 1000;
constexpr int64_t kMonthOffset = 12 * 100000;

// Each of the eight values as a whole number from -2^31 to below 2^31 into
// n; false when one is not (a fraction, NaN, an infinity, a larger
// magnitude). Without branches, two at a time where the machine has SSE2:
// a conversion out of range gives -2^31, which converts back to a value
// other than the one converted.
bool wholeFields(const double (&f)[8], int32_t (&n)[8]) {
#if defined(__SSE2__)
  __m128d differ = _mm_setzero_pd();
  __m128i halves[4];
  for (int i = 0; i < 4; ++i) {
    const __m128d pair = _mm_set_pd(f[2 * i + 1], f[2 * i]);
    halves[i] = _mm_cvttpd_epi32(pair);
    differ = _mm_or_pd(differ, _mm_cmpneq_pd(_mm_cvtepi32_pd(halves[i]), pair));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&n[0]), _mm_unpacklo_epi64(halves[0], halves[1]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&n[4]), _mm_unpacklo_epi64(halves[2], halves[3]));
  return _mm_movemask_pd(differ) == 0;
#else
  for (int i = 0; i < 8; ++i) {
    if (!(f[i] >= -2147483648.0 && f[i] < 2147483648.0)) return false;
    n[i] = int32_t(f[i]);
    if (double(n[i]) != f[i]) return false;
  }
  return true;
#endif
}

// The clipped time value of whole fields in integers, where every step of
// the double arithmetic is exact: the year below 10^5 and the month below
// 10^6 in magnitude (MakeDay's integer range), and each other field of
// magnitude at most 2^31, so MakeTime's products and sums stay under 2^53
// (2^31 times 3,661,001 is below it) and the day's
// milliseconds are a multiple of 2^10 below 2^63 (exact as well), which
// makes the one rounding of MakeDate's sum that of the exact sum. False
// when a field falls outside.
[[gnu::always_inline]] inline bool wholeTime(const double (&f)[8], double* out) {
  int32_t n[8];
  if (!wholeFields(f, n)) return false;
  if (n[0] <= -100000 || n[0] >= 100000 || n[1] <= -1000000 || n[1] >= 1000000) return false;
  const auto months = uint32_t(n[1] + kMonthOffset);
  const int mn = int(months % 12);
  // The year plus its offset: at least 400000 - 100000 - 83334.
  const auto y = uint32_t(n[0] + kYearOffset - kMonthOffset / 12 + months / 12);
  const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
  const int64_t days = 365 * (int64_t(y) - kYearOffset - 1970) + int64_t((y - 1969) / 4) - kYearOffset / 4 -
                       int64_t((y - 1901) / 100) + kYearOffset / 100 + int64_t((y - 1601) / 400) -
                       kYearOffset / 400 + kMonthStart[mn] + (mn >= 2 && leap ? 1 : 0) + n[2] - 1;
  const int64_t t = days * 86400000 + int64_t(n[3]) * 3600000 + int64_t(n[4]) * 60000 + int64_t(n[5]) * 1000 + n[6];
  *out = (t > 8640000000000000 || t < -8640000000000000) ? JS_NaN() : double(t);
  return true;
}

// JS_DateFromFields with field i read by field(i).
template <typename Field>
[[gnu::always_inline]] inline double fromFields(Field field, int count) {
  // Seven fields and a whole pad, so that wholeTime checks eight at once.
  // Each chosen by its own index, so that they may stay in registers: a
  // check that read them back as pairs from single stores would wait.
  constexpr double kDefaults[8] = {0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  double f[8];
  for (int i = 0; i < 8; ++i) f[i] = i < 7 && i < count ? field(i) : kDefaults[i];
  if (f[0] >= 0.0 && f[0] <= 99.0) f[0] = 1900.0 + std::floor(f[0]);
  double t = 0.0;
  if (wholeTime(f, &t)) return t;
  return JS_DateTimeClip(JS_DateMakeDate(JS_DateMakeDay(f[0], f[1], f[2]), JS_DateMakeTime(f[3], f[4], f[5], f[6])));
}

}  // namespace

double JS_DateFromFields(const double* fields, int count) {
  return fromFields([fields](int i) { return fields[i]; }, count);
}

double JS_DateFromNumberArgs(const RValue* args, int count) {
  return fromFields([args](int i) { return args[i].val; }, count);
}

// Every character the grammar accepts is ASCII, and no byte of a longer
// UTF-8 sequence is, so reading bytes finds the same end as reading code
// points.
double JS_DateParse(const char* text) {
  if (text == nullptr) return 0.0;
  double year = 1970.0, month = 1.0, date = 1.0, hours = 0.0, minutes = 0.0, seconds = 0.0, ms = 0.0;
  double zone = 0.0;
  if (!readDigits(text, 4, &year)) return 0.0;
  const char* p = text + 4;
  if (readField(&p, '-', 2, &month) && readField(&p, '-', 2, &date) && readField(&p, 'T', 2, &hours) &&
      readField(&p, ':', 2, &minutes) && readField(&p, ':', 2, &seconds) && readField(&p, '.', 3, &ms) &&
      (*p == '+' || *p == '-')) {
    // A zone counts only after the milliseconds; hour digits that do not
    // parse count as zero, and its minutes are optional.
    const double sign = *p == '+' ? -1.0 : 1.0;
    double zoneHours = 0.0, zoneMinutes = 0.0;
    if (readDigits(p + 1, 2, &zoneHours)) {
      const char* q = p + 3;
      readField(&q, ':', 2, &zoneMinutes);
    }
    zone = sign * JS_DateMakeTime(zoneHours, zoneMinutes, 0.0, 0.0);
  }
  return JS_DateMakeDate(JS_DateMakeDay(year, month - 1.0, date), JS_DateMakeTime(hours, minutes, seconds, ms)) +
         zone;
}

bool JS_DateToISO(double t, char (&out)[JS_ISO_TEXT_SIZE]) {
  if (!isFinite(t) || std::fabs(t) > JS_TIME_LIMIT) return false;
  // Floor-based remainders of the whole milliseconds (the same fields as
  // those of t itself): a time before 1970 gets its true calendar date.
  const int64_t whole = int64_t(std::floor(t));
  int64_t days = whole / 86400000;
  if (days * 86400000 > whole) --days;
  const int msOfDay = int(whole - days * 86400000);
  const double year = JS_DateYearFromTime(t);
  const int dayInYear = int(double(days) - dayFromYear(year));
  const int leap = leapYear(year) ? 1 : 0;
  int month = 0;
  while (month < 11 && dayInYear >= kMonthStart[month + 1] + (month + 1 >= 2 ? leap : 0)) ++month;
  const int date = dayInYear - kMonthStart[month] - (month >= 2 ? leap : 0) + 1;
  // Written by hand: snprintf took about a fifth of a call.
  char* p = out;
  const int y = int(year);
  if (y >= 0 && y <= 9999) {
    p = putDigits(p, y, 4);
  } else {
    *p++ = y < 0 ? '-' : '+';
    p = putDigits(p, y < 0 ? -y : y, 6);
  }
  *p++ = '-';
  p = putDigits(p, month + 1, 2);
  *p++ = '-';
  p = putDigits(p, date, 2);
  *p++ = 'T';
  p = putDigits(p, msOfDay / 3600000, 2);
  *p++ = ':';
  p = putDigits(p, msOfDay / 60000 % 60, 2);
  *p++ = ':';
  p = putDigits(p, msOfDay / 1000 % 60, 2);
  *p++ = '.';
  p = putDigits(p, msOfDay % 1000, 3);
  *p++ = 'Z';
  *p = '\0';
  return true;
}
