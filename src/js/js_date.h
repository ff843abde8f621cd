// Time values and their calendar arithmetic: milliseconds since
// 1970-01-01 00:00:00 as doubles, NaN for an invalid time, no time zone
// anywhere (every field is read and written as that reference time's).
// Floor stands wherever the language truncates toward zero, so negative
// fractional fields land on the true calendar date.
#pragma once
#include <cstddef>

struct RValue;

constexpr double JS_MS_PER_DAY = 86400000.0;
// The largest magnitude a clipped time value may have.
constexpr double JS_TIME_LIMIT = 8.64e15;

double JS_DateMakeTime(double hours, double minutes, double seconds, double ms);
// Months past 11 or below 0 carry into the year.
double JS_DateMakeDay(double year, double month, double date);
double JS_DateMakeDate(double day, double time);
double JS_DateTimeClip(double t);
// The largest whole year whose first instant is at or before t (t finite).
double JS_DateYearFromTime(double t);
// Date.UTC and the field form of the constructor: the count given fields
// (year, month, date, hours, minutes, seconds, ms) with the rest at their
// defaults (year 0, month 0, date 1, the others 0); a year from 0 to 99
// means 1900 onwards. TimeClip applied.
double JS_DateFromFields(const double* fields, int count);
// The same of the first count arguments, each a number, read where they lie.
double JS_DateFromNumberArgs(const RValue* args, int count);
// The time value of a date-time text "YYYY-MM-DDTHH:mm:ss.sss+hh:mm",
// read up to the first field that does not fit (later fields keep their
// defaults); 0 for a text that does not start with four digits. No TimeClip.
double JS_DateParse(const char* text);
// Writes t as "YYYY-MM-DDTHH:mm:ss.sssZ" (years outside 0 to 9999 as a sign
// and six digits) into out; false, with nothing written, when t is NaN or
// past JS_TIME_LIMIT. The longest text needs JS_ISO_TEXT_SIZE bytes.
constexpr size_t JS_ISO_TEXT_SIZE = 32;
bool JS_DateToISO(double t, char (&out)[JS_ISO_TEXT_SIZE]);
