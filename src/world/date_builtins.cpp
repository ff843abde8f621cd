/*
 * Implements the game-code date functions over a date value that counts days as a double, with the
 * time of day in its fraction. A value is turned into whole seconds since 1970, broken down into
 * calendar fields and read, compared with today or printed; building goes the other way, from
 * fields to seconds to a value. One switch, s_localZone, chooses local time or UTC for building,
 * reading and printing, while adding amounts, spans and comparisons do not consult it. The current
 * time comes through the replaceable g_DateClockSeconds. InitDateFunctions registers the handlers
 * under their script names.
 */
#include "world/date_builtins.h"

#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/convert.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "world/builtin_args.h"

namespace {

constexpr double kEpochDays = 25569.0;  // 1 January 1970 as a date value
constexpr double kSecondsPerDay = 86400.0;
// The breakdowns take seconds from 1970 up to the end of the year 3000.
constexpr int64_t kLastSecond = 32535215999LL;
// Calendar fields from game code are held within this bound: far beyond
// any date the conversions accept, and safe to offset without overflow.
constexpr int64_t kFieldLimit = 1 << 30;

// Shared by the script functions and the Date_ accessors. Changing it alters how existing values
// are read, not the values themselves.
bool s_localZone = true;

// The half second keeps a value in the middle of its second, so the truncation in secondsOfValue
// recovers it despite rounding. Second 86400 becomes a little over 25570 and converts back as
// 86400.5, cut to 86400.
double valueOfSeconds(int64_t seconds) { return (double(seconds) + 0.5) / kSecondsPerDay + kEpochDays; }

// Truncated toward zero. Values at the epoch itself convert like any other
// (the half second before and after 1970 gives second 0).
int64_t secondsOfValue(double value) { return Double_ToInt64Indefinite((value - kEpochDays) * kSecondsPerDay); }

// On an out-of-range time *out is left unwritten, so callers must check the answer before reading
// any field.
bool breakDown(int64_t seconds, bool local, std::tm* out) {
  if (seconds < 0 || seconds > kLastSecond) return false;
  const auto t = std::time_t(seconds);
  return (local ? localtime_r(&t, out) : gmtime_r(&t, out)) != nullptr;
}
bool breakDownValue(double value, std::tm* out) { return breakDown(secondsOfValue(value), s_localZone, out); }

// Seconds of the fields (normalised in place); -1 when the result lies
// outside the range the breakdowns take.
int64_t buildSeconds(std::tm* fields, bool local) {
  const std::time_t t = local ? std::mktime(fields) : timegm(fields);
  // The negative test also catches the -1 that mktime and timegm return on failure.
  if (t < 0 || int64_t(t) > kLastSecond) return -1;
  return int64_t(t);
}

int64_t nowSeconds() { return g_DateClockSeconds(); }

bool isLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The range check guards the table lookup; a month outside 1 to 12 has length 0.
int monthLength(int month1, int year) {
  static const int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month1 < 1 || month1 > 12) return 0;
  return month1 == 2 && isLeapYear(year) ? 29 : kLengths[month1 - 1];
}

// Takes a 1-based month and day and counts from 0 at the start of 1 January. For 1 March 2024 the
// loop adds 31 and 29, giving 60 days or 5184000 seconds. The day is not checked against the
// month's length, which fieldOf uses to ask for the day after.
int64_t secondsIntoYear(int year, int month1, int day, int hour, int minute, int second) {
  if (year < 0) return 0;
  int64_t days = day - 1;
  for (int m = 1; m < month1 && m <= 12; ++m) days += monthLength(m, year);
  return second + 60LL * minute + 3600LL * hour + 86400LL * days;
}

bool isValidDate(int day, int month, int year) {
  if (year < 0) return false;
  // The month is tested before its length is asked for. 29 February passes for 2024 and fails for
  // 2023.
  return month >= 1 && month <= 12 && day >= 1 && day <= monthLength(month, year) && year >= 1970;
}
bool isValidTime(int hour, int minute, int second) {
  // The unsigned casts turn negative values into huge ones, so one comparison rejects both ends. A
  // leap second, 60, is not accepted.
  return uint32_t(hour) < 24 && uint32_t(minute) < 60 && uint32_t(second) < 60;
}

void setNumber(RValue* result, double d) {
  // Releases whatever the result held before the number overwrites it.
  RValue_Free(result);
  RValue_SetReal(result, d);
}

// ---- Current date ----

void F_DateCurrent(RValue* result, CInstance*, CInstance*, int, RValue*) {
  // The value counts from the epoch in UTC; the zone switch matters only once its fields are read.
  setNumber(result, valueOfSeconds(nowSeconds()));
}

// ---- Building ----

double create(std::tm fields) {
  // Lets mktime work out whether daylight saving applies to the given local time.
  fields.tm_isdst = -1;
  const int64_t seconds = buildSeconds(&fields, s_localZone);
  // Should Error_Runtime return, the -1 goes on into the value and gives 25569 less half a second,
  // which reads back as second 0.
  if (seconds == -1) Error_Runtime("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
  return valueOfSeconds(seconds);
}

// A field taken from game code: a year, month or day far outside any date
// cannot be held by the calendar fields (nor offset by 1900 or 1 without
// overflowing); it stands in as a value that no conversion accepts.
int heldField(int64_t v) { return int(std::clamp<int64_t>(v, -kFieldLimit, kFieldLimit)); }

void F_DateCreateDatetime(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  std::tm f{};
  // Years before 1900 are raised to 1900. That is still before 1970, so the conversion fails
  // unless large later fields carry the date forward.
  f.tm_year = heldField(std::max<int64_t>(int64_t(WorldArg_Int(argc, args, 0)) - 1900, 0));
  // The calendar fields count months from 0. Out-of-range months, days and times are not rejected
  // but carried over by the conversion: 30 February 2023 becomes 2 March 2023.
  f.tm_mon = heldField(int64_t(WorldArg_Int(argc, args, 1)) - 1);
  f.tm_mday = heldField(WorldArg_Int(argc, args, 2));
  f.tm_hour = heldField(WorldArg_Int(argc, args, 3));
  f.tm_min = heldField(WorldArg_Int(argc, args, 4));
  f.tm_sec = heldField(WorldArg_Int(argc, args, 5));
  setNumber(result, create(f));
}

void F_DateCreateDate(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  std::tm f{};
  // No lower bound at 1900 here, so an earlier year stays negative in the field.
  f.tm_year = heldField(int64_t(WorldArg_Int(argc, args, 0)) - 1900);
  f.tm_mon = heldField(int64_t(WorldArg_Int(argc, args, 1)) - 1);
  f.tm_mday = heldField(WorldArg_Int(argc, args, 2));
  setNumber(result, create(f));
}

// A time alone is taken on 2 January 1970: its local midnight follows the
// epoch in every zone, so the early hours of a zone east of UTC still
// convert (on 1 January they would fall before 1970 and fail).
void F_DateCreateTime(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  std::tm f{};
  // Under UTC, 12:00:00 makes 86400 + 43200 seconds, a value of about 25570.5; the whole part is
  // only a carrier for the time.
  f.tm_year = 70;
  f.tm_mday = 2;
  f.tm_hour = heldField(WorldArg_Int(argc, args, 0));
  f.tm_min = heldField(WorldArg_Int(argc, args, 1));
  f.tm_sec = heldField(WorldArg_Int(argc, args, 2));
  setNumber(result, create(f));
}

// ---- Validity ----

void F_DateValidDatetime(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // Game code passes year, month, day, while isValidDate takes day, month, year, hence the
  // descending indexes.
  const bool ok = isValidDate(WorldArg_Int(argc, args, 2), WorldArg_Int(argc, args, 1), WorldArg_Int(argc, args, 0)) &&
                  isValidTime(WorldArg_Int(argc, args, 3), WorldArg_Int(argc, args, 4), WorldArg_Int(argc, args, 5));
  setNumber(result, ok ? 1 : 0);
}
void F_DateValidDate(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setNumber(result,
            isValidDate(WorldArg_Int(argc, args, 2), WorldArg_Int(argc, args, 1), WorldArg_Int(argc, args, 0)) ? 1 : 0);
}
void F_DateValidTime(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setNumber(result,
            isValidTime(WorldArg_Int(argc, args, 0), WorldArg_Int(argc, args, 1), WorldArg_Int(argc, args, 2)) ? 1 : 0);
}

// ---- Adding amounts (always in UTC) ----

enum Unit { kYear, kMonth, kWeek, kDay, kHour, kMinute, kSecond };

// The amount is added in 64 bits: calendar units by carrying months into
// years and rebuilding (surplus days carry into the next month), fixed
// lengths as seconds. A result outside 1970 to 3000 is a failure.
int64_t shifted(Unit unit, int64_t seconds, std::tm f, int64_t amount) {
  // Indexed by Unit, so the two orders must agree. Years and months have no fixed length; their
  // zeros are not used, because the branch below returns first.
  constexpr int64_t kUnitSeconds[] = {0, 0, 7 * 86400, 86400, 3600, 60, 1};
  if (unit == kYear || unit == kMonth) {
    // Months are counted from January 1900. 31 January 2023 plus one month is 123 * 12 + 0 + 1 =
    // 1477, so year 123 and month 1; the 31st of February then carries to 3 March.
    int64_t months = int64_t(f.tm_year) * 12 + f.tm_mon + (unit == kYear ? 12 * amount : amount);
    // Rounds toward minus infinity, where plain division would round toward zero: -1 gives year -1
    // with month 11, which keeps tm_mon within 0 to 11.
    const int64_t year = months >= 0 ? months / 12 : -((11 - months) / 12);
    // Years 1970 to 3000 as offsets from 1900. The test comes before the cast, so the year fits an
    // int.
    if (year < 70 || year > 1100) return -1;
    f.tm_year = int(year);
    f.tm_mon = int(months - year * 12);
    return buildSeconds(&f, false);
  }
  // An amount is at most 32 bits wide, so even in weeks the product stays near 1.3e15 and cannot
  // overflow.
  const int64_t t = seconds + amount * kUnitSeconds[unit];
  return t < 0 || t > kLastSecond ? -1 : t;
}

template <Unit U>
void F_DateInc(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // Set first, so that both failure paths below leave -1 as the answer.
  setNumber(result, -1);
  const int64_t seconds = secondsOfValue(WorldArg_Real(argc, args, 0));
  std::tm f{};
  // Broken down in UTC to match the UTC rebuild in shifted. A day is therefore 86400 seconds, and
  // the local hour may move by one across a daylight saving change.
  if (!breakDown(seconds, false, &f)) return;
  const int64_t t = shifted(U, seconds, f, WorldArg_Int(argc, args, 1));
  if (t != -1) setNumber(result, valueOfSeconds(t));
}

// ---- Reading fields ----

enum Field {
  kGetYear,
  kGetMonth,
  kGetWeek,
  kGetDay,
  kGetHour,
  kGetMinute,
  kGetSecond,
  // Taken as tm_wday gives it, 0 for Sunday to 6 for Saturday.
  kGetWeekday,
  kGetDayOfYear,
  kGetHourOfYear,
  kGetMinuteOfYear,
  kGetSecondOfYear,
  kDaysInMonth,
  kDaysInYear,
  kLeapYear,
};

// The answers for a value outside 1970 to 3000, when there is no breakdown for fieldOf to read.
double failureOf(Field f) {
  switch (f) {
    case kGetDayOfYear: case kGetHourOfYear: case kGetMinuteOfYear: case kGetSecondOfYear: case kDaysInMonth:
    case kLeapYear:
      return 0;
    case kDaysInYear: return 365;
    default: return -1;
  }
}

// The counts into the year are worked out only for the fields made of them.
double fieldOf(Field f, const std::tm& t) {
  const int year = t.tm_year + 1900;
  const auto intoYear = [&] { return secondsIntoYear(year, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec); };
  // Asking for the following day makes the count start at 1: 1 January gives 1 and 31 December
  // 2024 gives 366.
  const auto dayOfYear = [&] { return secondsIntoYear(year, t.tm_mon + 1, t.tm_mday + 1, 0, 0, 0) / 86400; };
  switch (f) {
    case kGetYear: return year;
    case kGetMonth: return t.tm_mon + 1;
    // Week 0 has only six days, because the day count starts at 1: 6 January is in week 0, 7
    // January opens week 1, and 31 December is in week 52.
    case kGetWeek: return double(dayOfYear() / 7);
    case kGetDay: return t.tm_mday;
    case kGetHour: return t.tm_hour;
    case kGetMinute: return t.tm_min;
    case kGetSecond: return t.tm_sec;
    case kGetWeekday: return t.tm_wday;
    case kGetDayOfYear: return double(dayOfYear());
    // Counts completed hours from 0, unlike the day of the year: 1 January 05:30 gives 5, and 330
    // for the minutes.
    case kGetHourOfYear: return double(intoYear() / 3600);
    case kGetMinuteOfYear: return double(intoYear() / 60);
    case kGetSecondOfYear: return double(intoYear());
    case kDaysInMonth: return monthLength(t.tm_mon + 1, year);
    case kDaysInYear: return isLeapYear(year) ? 366 : 365;
    case kLeapYear: return isLeapYear(year) ? 1 : 0;
  }
  return 0;
}

template <Field F>
void F_DateGet(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // Left uninitialised on purpose of the check below: fieldOf reads it only when the breakdown
  // succeeded.
  std::tm t;
  setNumber(result, breakDownValue(WorldArg_Real(argc, args, 0), &t) ? fieldOf(F, t) : failureOf(F));
}

void F_DateIsToday(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setNumber(result, 0);
  std::tm date{}, now{};
  if (!breakDownValue(WorldArg_Real(argc, args, 0), &date)) return;
  // The same zone as for the date, otherwise the two would change day at different moments.
  if (!breakDown(nowSeconds(), s_localZone, &now)) return;
  const bool same = date.tm_year == now.tm_year && date.tm_mon == now.tm_mon && date.tm_yday == now.tm_yday;
  setNumber(result, same ? 1 : 0);
}

// ---- Spans and comparisons ----

template <int Kind>
void F_DateSpan(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // Units per day, indexed by Kind from years to seconds, with a year of 365.25 days and a month
  // of a twelfth of that. Values 25569 and 25576 are 7 days apart, so the week span is 1 and the
  // hour span 168. Spans are never negative and keep their fraction.
  static const double kScale[7] = {0.0027378507871321013, 0.03285420944558522, 0.14285714285714285, 1, 24, 1440,
                                   86400};
  setNumber(result, std::fabs(WorldArg_Real(argc, args, 0) - WorldArg_Real(argc, args, 1)) * kScale[Kind]);
}

// An exact comparison, so values a fraction of a second apart differ. A NaN on either side gives
// -1.
double compare(double a, double b) { return a == b ? 0 : (a > b ? 1 : -1); }

void F_DateCompareDatetime(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setNumber(result, compare(WorldArg_Real(argc, args, 0), WorldArg_Real(argc, args, 1)));
}
void F_DateCompareDate(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // Compares the integer forms of the values directly, so the zone switch has no say in where a
  // day begins.
  setNumber(result, compare(WorldArg_Int(argc, args, 0), WorldArg_Int(argc, args, 1)));
}
double fractionOf(double v) {
  double whole;
  // The fraction keeps the sign of its value: 25569.75 gives 0.75 (18:00 in UTC) and -1.25 gives
  // -0.25.
  return std::modf(v, &whole);
}
void F_DateCompareTime(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setNumber(result, compare(fractionOf(WorldArg_Real(argc, args, 0)), fractionOf(WorldArg_Real(argc, args, 1))));
}
void F_DateDateOf(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setNumber(result, WorldArg_Int(argc, args, 0));
}
void F_DateTimeOf(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setNumber(result, fractionOf(WorldArg_Real(argc, args, 0)));
}

// ---- Text in the user's locale ----

// The user's locale as a locale object (the process locale stays "C"); the
// C locale when the environment names none that exists.
locale_t userLocale() {
  // Built at the first call and kept for the rest of the run, so later changes to the environment
  // are not noticed.
  static locale_t s_locale = [] {
    locale_t l = newlocale(LC_ALL_MASK, "", locale_t(0));
    return l != locale_t(0) ? l : newlocale(LC_ALL_MASK, "C", locale_t(0));
  }();
  return s_locale;
}

template <char Conversion>
void F_DateString(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  std::tm t{};
  if (!breakDownValue(WorldArg_Real(argc, args, 0), &t)) {
    RValue_SetString(result, "invalid time");
    return;
  }
  // The conversions registered below are c for date and time, x for the date and X for the time,
  // each in the locale's own form.
  const char format[3] = {'%', Conversion, '\0'};
  char text[1024];
  const size_t n = strftime_l(text, sizeof text, format, &t, userLocale());
  // strftime_l returns 0 and leaves the buffer unspecified when the text does not fit; ending it
  // at 0 then gives an empty string.
  text[n < sizeof text ? n : 0] = '\0';
  RValue_SetString(result, text);
}

// ---- The switch ----

void F_DateSetTimezone(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // Zero selects local time and any other number UTC; date_get_timezone reports the same sense, as
  // 0 or 1.
  s_localZone = WorldArg_Int(argc, args, 0) == 0;
  setNumber(result, 0);
}
void F_DateGetTimezone(RValue* result, CInstance*, CInstance*, int, RValue*) { setNumber(result, s_localZone ? 0 : 1); }

}  // namespace

// Each reading of the current time goes through this pointer, so replacing it moves
// date_current_*, date_is_today and Date_CurrentTime together. It is called without a null check.
int64_t (*g_DateClockSeconds)() = [] { return int64_t(std::time(nullptr)); };

// False, with *out unwritten, when the clock is outside 1970 to 3000.
bool Date_CurrentTime(std::tm* out) { return breakDown(nowSeconds(), s_localZone, out); }
bool Date_LocalTimeZone() { return s_localZone; }
// Sets the same switch as date_set_timezone but with the opposite sense: true means local.
void Date_SetLocalTimeZone(bool local) { s_localZone = local; }

void InitDateFunctions() {
  // The three current-date names share one handler, so each returns the full date and time; game
  // code gets the parts through date_date_of and date_time_of.
  Function_Add("date_current_datetime", F_DateCurrent, 0);
  Function_Add("date_current_date", F_DateCurrent, 0);
  Function_Add("date_current_time", F_DateCurrent, 0);
  Function_Add("date_create_datetime", F_DateCreateDatetime, 6);
  Function_Add("date_create_date", F_DateCreateDate, 3);
  Function_Add("date_create_time", F_DateCreateTime, 3);
  Function_Add("date_valid_datetime", F_DateValidDatetime, 6);
  Function_Add("date_valid_date", F_DateValidDate, 3);
  Function_Add("date_valid_time", F_DateValidTime, 3);
  Function_Add("date_inc_year", F_DateInc<kYear>, 2);
  Function_Add("date_inc_month", F_DateInc<kMonth>, 2);
  Function_Add("date_inc_week", F_DateInc<kWeek>, 2);
  Function_Add("date_inc_day", F_DateInc<kDay>, 2);
  Function_Add("date_inc_hour", F_DateInc<kHour>, 2);
  Function_Add("date_inc_minute", F_DateInc<kMinute>, 2);
  Function_Add("date_inc_second", F_DateInc<kSecond>, 2);
  Function_Add("date_get_year", F_DateGet<kGetYear>, 1);
  Function_Add("date_get_month", F_DateGet<kGetMonth>, 1);
  Function_Add("date_get_week", F_DateGet<kGetWeek>, 1);
  Function_Add("date_get_day", F_DateGet<kGetDay>, 1);
  Function_Add("date_get_hour", F_DateGet<kGetHour>, 1);
  Function_Add("date_get_minute", F_DateGet<kGetMinute>, 1);
  Function_Add("date_get_second", F_DateGet<kGetSecond>, 1);
  Function_Add("date_get_weekday", F_DateGet<kGetWeekday>, 1);
  Function_Add("date_get_day_of_year", F_DateGet<kGetDayOfYear>, 1);
  Function_Add("date_get_hour_of_year", F_DateGet<kGetHourOfYear>, 1);
  Function_Add("date_get_minute_of_year", F_DateGet<kGetMinuteOfYear>, 1);
  Function_Add("date_get_second_of_year", F_DateGet<kGetSecondOfYear>, 1);
  // The template number picks the factor in kScale, so these entries must keep its order.
  Function_Add("date_year_span", F_DateSpan<0>, 2);
  Function_Add("date_month_span", F_DateSpan<1>, 2);
  Function_Add("date_week_span", F_DateSpan<2>, 2);
  Function_Add("date_day_span", F_DateSpan<3>, 2);
  Function_Add("date_hour_span", F_DateSpan<4>, 2);
  Function_Add("date_minute_span", F_DateSpan<5>, 2);
  Function_Add("date_second_span", F_DateSpan<6>, 2);
  Function_Add("date_compare_datetime", F_DateCompareDatetime, 2);
  Function_Add("date_compare_date", F_DateCompareDate, 2);
  Function_Add("date_compare_time", F_DateCompareTime, 2);
  Function_Add("date_date_of", F_DateDateOf, 1);
  Function_Add("date_time_of", F_DateTimeOf, 1);
  Function_Add("date_datetime_string", F_DateString<'c'>, 1);
  Function_Add("date_date_string", F_DateString<'x'>, 1);
  Function_Add("date_time_string", F_DateString<'X'>, 1);
  Function_Add("date_days_in_month", F_DateGet<kDaysInMonth>, 1);
  Function_Add("date_days_in_year", F_DateGet<kDaysInYear>, 1);
  Function_Add("date_leap_year", F_DateGet<kLeapYear>, 1);
  Function_Add("date_is_today", F_DateIsToday, 1);
  Function_Add("date_set_timezone", F_DateSetTimezone, 1);
  Function_Add("date_get_timezone", F_DateGetTimezone, 0);
}
