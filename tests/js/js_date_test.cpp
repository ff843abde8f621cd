// The calendar arithmetic, the text reader and the ISO writer of time
// values against node (TZ=UTC) and python3's datetime, through the tables
// of tests/js/cases/gen_dates.py; the property map of Date objects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "case_tables.h"
#include "base/hash_map.h"
#include "js/js_date.h"
#include "js/js_runtime.h"
#include "vm/code.h"
#include "vm/globals.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/variables.h"

namespace {

// "NaN" or the decimal text of a whole time value.
std::string timeText(double t) {
  if (std::isnan(t)) return "NaN";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.0f", t);
  return buffer;
}

std::string isoText(double t) {
  char text[JS_ISO_TEXT_SIZE];
  return JS_DateToISO(t, text) ? std::string(text) : std::string("RangeError");
}

// Reports the first few rows that differ, then their count.
class Mismatches {
 public:
  explicit Mismatches(const char* what) : m_what(what) {}
  void check(const std::string& input, const std::string& got, const std::string& want, const char* oracle) {
    if (want == "-" || got == want) return;
    if (++m_count <= 10) ADD_FAILURE() << m_what << " of " << input << ": ours " << got << ", " << oracle << " " << want;
  }
  ~Mismatches() { EXPECT_EQ(m_count, 0) << m_what << ": rows that differ"; }

 private:
  const char* m_what;
  int m_count = 0;
};

TEST(JsDate, FieldsGiveTheTimeValuesAndTextsOfNodeAndPython) {
  const auto rows = cases::Table("fields", "gen_dates.py");
  ASSERT_GT(rows.size(), 100000u - 1);
  Mismatches utc("Date.UTC"), text("new Date(fields).toISOString()");
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 5u);
    std::vector<double> fields;
    std::istringstream in(row[0]);
    for (double f; in >> f;) fields.push_back(f);
    const double t = JS_DateFromFields(fields.data(), int(fields.size()));
    utc.check(row[0], timeText(t), row[1], "node");
    utc.check(row[0], timeText(t), row[3], "python3");
    if (fields.size() < 2) continue;
    text.check(row[0], isoText(t), row[2], "node");
    text.check(row[0], isoText(t), row[4], "python3");
  }
}

TEST(JsDate, TimeValuesWriteTheirCalendarTextAndReadBack) {
  const auto rows = cases::Table("times", "gen_dates.py");
  ASSERT_GT(rows.size(), 20000u - 1);
  Mismatches text("toISOString"), back("Date.parse of toISOString");
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    const double t = std::strtod(row[0].c_str(), nullptr);
    const std::string iso = isoText(t);
    text.check(row[0], iso, row[1], "node");
    text.check(row[0], iso, row[2], "python3");
    // Four-digit years read back to the same time value.
    if (iso[0] >= '0' && iso[0] <= '9') back.check(iso, timeText(JS_DateParse(iso.c_str())), row[0], "the value");
  }
}

TEST(JsDate, ParseReadsEveryPrefixAndItsDepartures) {
  const auto rows = cases::Table("parse", "gen_dates.py");
  ASSERT_GT(rows.size(), 30000u);
  Mismatches parse("Date.parse");
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    const std::string text = cases::FromHex(row[0]);
    parse.check("\"" + text + "\" (" + row[2] + ")", timeText(JS_DateParse(text.c_str())), row[1], "node");
  }
}

// No table needed: values no oracle writes, each of which once reached
// undefined behaviour (a NaN or huge double converted to int).
TEST(JsDate, NonFiniteAndHugeValuesNeverReachTheFields) {
  const double nan = std::nan("");
  for (double t : {nan, HUGE_VAL, -HUGE_VAL, 1e300, -1e300, JS_TIME_LIMIT + 1, -JS_TIME_LIMIT - 1}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(isoText(t), "RangeError");
  }
  // Fields that overflow to infinity or NaN on the way give NaN.
  const double huge[][7] = {{2020, 1e300, 1, 0, 0, 0, 0}, {1e308, 0, 1, 0, 0, 0, 0}, {2020, 0, 1e308, 0, 0, 0, 0},
                            {2020, 0, 1, 1e308, 0, 0, 0}, {2020, 0, 1, 0, 0, 0, nan}, {-1e308, -1e308, 1, 0, 0, 0, 0}};
  for (const auto& f : huge) EXPECT_TRUE(std::isnan(JS_DateFromFields(f, 7))) << f[0] << " " << f[1] << " " << f[2];
  // A tiny negative fraction stays in the last millisecond of 1969.
  EXPECT_EQ(isoText(-1e-20), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(isoText(1.5), "1970-01-01T00:00:00.001Z");
}

TEST(JsDate, YearFromTimeAtEveryYearBoundaryOfTheRange) {
  // The first instant of every year and the one before it, across the
  // whole clipped range: the estimate's correction must land on both.
  for (double y = -271820; y <= 275759; y += 1) {
    const double first = JS_DateMakeDate(JS_DateMakeDay(y, 0, 1), 0);
    if (JS_DateYearFromTime(first) != y || JS_DateYearFromTime(first - 1) != y - 1) {
      FAIL() << "year " << y << ": " << JS_DateYearFromTime(first) << " and " << JS_DateYearFromTime(first - 1);
    }
  }
}

// Days of moderate years and months are summed in integers, the others in
// doubles: moving twelve months into the year, or one year into the
// months, gives the same day from either side of that bound, and the
// first days of consecutive years lie 365 or 366 days apart across it.
TEST(JsDate, DaysAgreeOnBothSidesOfTheIntegerRange) {
  const double years[] = {-100001, -100000, -99999, -1, 0, 1969, 99998, 99999, 100000, 100001};
  const double months[] = {-1000001, -1000000, -999999, -999988, -13, -12, -1, 0, 1, 11, 12, 13, 999988, 999999,
                           1000000, 1000001};
  for (const double y : years) {
    for (const double m : months) {
      for (const double d : {-40.0, 0.0, 1.0, 31.5, 400.0}) {
        const double day = JS_DateMakeDay(y, m, d);
        EXPECT_EQ(day, JS_DateMakeDay(y + 1, m - 12, d)) << y << " " << m << " " << d;
        EXPECT_EQ(day, JS_DateMakeDay(y - 1, m + 12, d)) << y << " " << m << " " << d;
        const double whole = std::floor(m / 12);
        EXPECT_EQ(day, JS_DateMakeDay(y + whole, m - 12 * whole, d)) << y << " " << m << " " << d;
      }
    }
  }
  for (double y = 99990; y <= 100010; y += 1) {
    for (const double sign : {1.0, -1.0}) {
      const double gap = JS_DateMakeDay(sign * y + 1, 0, 1) - JS_DateMakeDay(sign * y, 0, 1);
      EXPECT_TRUE(gap == 365 || gap == 366) << sign * y << " gives " << gap;
    }
  }
  EXPECT_EQ(JS_DateMakeDay(2000, 0, 1), 10957);
  EXPECT_EQ(JS_DateMakeDay(1969, 11, 31), -1);
}

// Whole fields are summed in integers where the double steps are exact;
// the same fields through MakeDay, MakeTime, MakeDate and TimeClip must
// give the same bits (NaN, -0 and the clip's edges included) inside that
// range, at its bounds and past them, where the doubles take over.
TEST(JsDate, WholeFieldsInIntegersMatchTheDoubleSteps) {
  const double nan = std::nan("");
  const double edges[] = {0,           -0.0,        1,         -1,         0.5,         -0.5,       99,
                          99.5,        100,         11,        12,         -13,         31,         2147483647,
                          -2147483647, 2147483648,  -2147483648, 2147483646.5, 99999,  100000,     -99999,
                          -100000,     999999,      1000000,   -999999,    -1000000,    1e15,       -1e15,
                          nan,         HUGE_VAL,    -HUGE_VAL, 4294967296, 1e-300,      -1e-300};
  const double base[7] = {2000, 5, 15, 12, 30, 30, 500};
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 7; ++i) {
    for (const double v : edges) {
      std::vector<double> f(base, base + 7);
      f[size_t(i)] = v;
      rows.push_back(f);
    }
  }
  // Every time field at its largest whole magnitude, of both signs, and
  // the first and last days the clip keeps, with a millisecond either way.
  const double big = 2147483647;
  for (const double sign : {1.0, -1.0}) {
    rows.push_back({sign * 99999, sign * 999999, sign * big, sign * big, sign * big, sign * big, sign * big});
    rows.push_back({2000, 0, 1, sign * big, -sign * big, sign * big, -sign * big});
  }
  for (const double ms : {-1.0, 0.0, 1.0}) {
    rows.push_back({275760, 8, 13, 0, 0, 0, ms});
    rows.push_back({275760, 8, 14, 0, 0, 0, ms});
    rows.push_back({-271821, 3, 20, 0, 0, 0, ms});
    rows.push_back({-271821, 3, 19, 0, 0, 0, ms});
    rows.push_back({1970, 0, 1, 0, 0, 0, ms});
    rows.push_back({1970, 0, 1, -0.0, -0.0, -0.0, -0.0 * ms});
  }
  for (const auto& f : rows) {
    double y = f[0];
    if (y >= 0 && y <= 99) y = 1900 + std::floor(y);
    const double want =
        JS_DateTimeClip(JS_DateMakeDate(JS_DateMakeDay(y, f[1], f[2]), JS_DateMakeTime(f[3], f[4], f[5], f[6])));
    const double got = JS_DateFromFields(f.data(), 7);
    std::ostringstream fields;
    for (const double v : f) fields << v << " ";
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << fields.str() << "gives " << got;
    } else {
      EXPECT_EQ(got, want) << fields.str();
      EXPECT_EQ(std::signbit(got), std::signbit(want)) << fields.str();
    }
  }
}

class JsDateObjects : public ::testing::Test {
 protected:
  // Script-object games use the new bytecode form, whose name table gives
  // back the names the runtime interns.
  void SetUp() override {
    m_newForm = g_CodeGame.newForm;
    g_CodeGame.newForm = true;
    Variables_InstallHandlers();
    Globals_CreateObject(0);
    JS_InitGlobalObjects();
  }
  void TearDown() override {
    JS_FreeAll();
    Globals_FreeObject();
    g_CodeGame.newForm = m_newForm;
  }
  bool m_newForm = false;
};

// new Date(fields...) through the constructor's hook.
QBObjectBase* constructDate(const std::vector<double>& fields) {
  RValue ctor;
  RValue_InitUnset(&ctor);
  JS_GetProperty(g_pGlobal, &ctor, "Date");
  auto* fn = static_cast<CScriptRef*>(ctor.pObj);
  std::vector<RValue> args(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) RValue_SetReal(&args[i], fields[i]);
  RValue made;
  RValue_InitUnset(&made);
  reinterpret_cast<JS_ConstructHook>(fn->m_constructHook)(&made, fn, nullptr, int(args.size()), args.data());
  return made.pObj;
}

// The map's slot ids in the order every listing (for-in, keys, debug text)
// takes them.
std::vector<int32_t> listed(const QBObjectBase* object) {
  std::vector<int32_t> keys;
  int position = 0;
  int32_t key;
  RValue* node;
  while (object->m_properties != nullptr && object->m_properties->NextEntry(&position, &key, &node)) {
    keys.push_back(key);
  }
  return keys;
}

// A Date's map starts with one entry, its time value. Named properties put
// on it, the record's next lives as another object, and a map copied into
// it must list their ids as a map that had 8 entries from the start does,
// and the time value must survive the move to the larger map.
TEST_F(JsDateObjects, OneEntryFirstMapListsAsAnEightEntryMapDoes) {
  const int32_t valueSlot = JS_SlotFor("[[PrimitiveValue]]");
  QBObjectBase* date = constructDate({2000, 0});
  ASSERT_EQ(date->m_properties->Capacity(), 1u);
  QBObjectBase* reference = ObjectBase_Alloc(0, VALUE_UNSET, false);
  ObjectBase_GetSlot(reference, valueSlot);
  ASSERT_EQ(reference->m_properties->Capacity(), 8u);
  EXPECT_EQ(listed(date), listed(reference));
  for (int i = 0; i < 40; ++i) {
    const std::string name = "field" + std::to_string(i);
    JS_SetOwnNumber(date, name.c_str(), i, JS_ATTR_ALL);
    ObjectBase_GetSlot(reference, JS_SlotFor(name.c_str()));
    ASSERT_EQ(listed(date), listed(reference)) << "after " << name;
  }
  const RValue* value = Variable_FindSlotValue(date, valueSlot);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(RValue_Kind(value), VALUE_REAL);
  EXPECT_EQ(value->val, 946684800000.0);

  // Records that kept a one-entry map serve a plain object, an Array (its
  // element store and "length") and a copy of another map.
  const std::vector<std::vector<const char*>> lives = {
      {"x", "[[PrimitiveValue]]", "y", "length", "z"}, {"[[Elements]]", "length"}, {"length", "[[Elements]]", "w"}};
  for (const auto& names : lives) {
    ObjectBase_Free(constructDate({2000, 0}));
    QBObjectBase* next = ObjectBase_Alloc(0, VALUE_UNSET, false);
    ASSERT_EQ(next->m_properties->Capacity(), 1u);
    QBObjectBase* nextReference = ObjectBase_Alloc(0, VALUE_UNSET, false);
    for (const char* name : names) {
      ObjectBase_GetSlot(next, JS_SlotFor(name));
      ObjectBase_GetSlot(nextReference, JS_SlotFor(name));
      ASSERT_EQ(listed(next), listed(nextReference)) << "after " << name;
    }
  }
  ObjectBase_Free(constructDate({2000, 0}));
  QBObjectBase* copy = ObjectBase_Alloc(0, VALUE_UNSET, false);
  ObjectBase_CloneProperties(copy, reference);
  EXPECT_EQ(listed(copy), listed(reference));
}

}  // namespace
