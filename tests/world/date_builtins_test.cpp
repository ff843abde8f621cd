// The date built-ins: fields in UTC checked against python3's calendar
// functions, the edge cases of building, shifting and validity, spans,
// comparisons and the time-zone switch.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "world/date_builtins.h"
#include "world_fixture.h"

namespace {

// Runs each test with a function table refilled by InitDateFunctions and the zone switched to UTC,
// then puts the switch back to 0 so the setting does not leak into later tests.
class DateBuiltinsTest : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    Function_Clear();
    InitDateFunctions();
    Number("date_set_timezone", {1});  // UTC: results do not depend on the machine's zone
  }
  void TearDown() override {
    // The switch goes back before Function_Clear, since Number reaches the built-in by its
    // registered name.
    Number("date_set_timezone", {0});
    Function_Clear();
    WorldFixture::TearDown();
  }
  // Calls a built-in and returns its real result. A result of another kind becomes -12345, a
  // number no test expects, so a wrong kind shows up as an ordinary mismatch.
  double Number(const char* name, const std::vector<double>& numbers) {
    RValue r = Call(name, nullptr, numbers);
    const double d = RValue_Kind(&r) == VALUE_REAL ? r.val : -12345;
    RValue_Free(&r);
    return d;
  }
  // Day number for a Unix time: 25569 is 1 January 1970, and a day is 86400 seconds. The added
  // half second keeps rounding in the division from dropping a reader into the previous second; 0
  // becomes about 25569.0000058. The built-ins must add the same half second, because tests
  // compare their results with this exactly.
  static double ValueOf(long long seconds) { return (double(seconds) + 0.5) / 86400 + 25569; }
};

// Python prints one line of eight fields per time, and the getters are checked in that same order.
// The fields are then fed back through date_create_datetime, so reading and building are tested as
// inverses.
TEST_F(DateBuiltinsTest, FieldsAgreeWithPythonsCalendar) {
  // The edges covered include the epoch, the last second of a day, 29 February of 2000 and 2016,
  // and the last second of the year 3000.
  const long long seconds[] = {0, 59, 86399, 951782400, 1456704000, 1517356800, 1700000000, 4102444799, 32535215999};
  std::string command = "python3 -c \"import datetime\nfor s in [";
  for (long long s : seconds) command += std::to_string(s) + ",";
  // isoweekday gives Sunday as 7, so the remainder by 7 makes it 0 and leaves Monday to Saturday
  // as 1 to 6. tm_yday counts from 1.
  command += "]:\n d = datetime.datetime.fromtimestamp(s, datetime.timezone.utc)\n"
             " print(d.year, d.month, d.day, d.hour, d.minute, d.second, d.isoweekday() % 7, "
             "d.timetuple().tm_yday)\"";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  // A non-zero status means python3 failed, so the test stops before parsing partial output.
  ASSERT_EQ(pclose(pipe), 0);
  std::istringstream lines(text);
  const char* const getters[] = {"date_get_year",   "date_get_month",   "date_get_day",    "date_get_hour",
                                 "date_get_minute", "date_get_second",  "date_get_weekday", "date_get_day_of_year"};
  for (long long s : seconds) {
    SCOPED_TRACE(s);
    const double value = ValueOf(s);
    double expected[8];
    for (double& e : expected) lines >> e;
    ASSERT_TRUE(lines);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(Number(getters[k], {value}), expected[k]) << getters[k];
    // The week is the 1-based day of the year divided by 7 and truncated: 29 February 2016 is day
    // 60, giving week 8.
    EXPECT_EQ(Number("date_get_week", {value}), double(int(expected[7]) / 7));
    // Building the same fields gives the same value.
    EXPECT_EQ(Number("date_create_datetime", {expected[0], expected[1], expected[2], expected[3], expected[4],
                                             expected[5]}),
              value);
  }
}

TEST_F(DateBuiltinsTest, EdgeCases) {
  const double jan1 = Number("date_create_date", {2018, 1, 1});
  EXPECT_EQ(Number("date_get_day_of_year", {jan1}), 1);
  EXPECT_EQ(Number("date_get_hour_of_year", {jan1}), 0);
  EXPECT_EQ(Number("date_get_week", {jan1}), 0);
  // Day 7 already gives 7 / 7 = 1, so week 0 has just six days.
  EXPECT_EQ(Number("date_get_week", {Number("date_create_date", {2018, 1, 7})}), 1);
  // Month overflow is carried by the normalisation.
  const double march3 = Number("date_inc_month", {Number("date_create_date", {2018, 1, 31}), 1});
  // 31 January plus one month is 31 February; 2018 has 28 days there, so the surplus three days
  // land on 3 March.
  EXPECT_EQ(Number("date_get_month", {march3}), 3);
  EXPECT_EQ(Number("date_get_day", {march3}), 3);
  const double feb29 = Number("date_inc_day", {Number("date_create_date", {2016, 3, 1}), -1});
  EXPECT_EQ(Number("date_get_month", {feb29}), 2);
  EXPECT_EQ(Number("date_get_day", {feb29}), 29);
  EXPECT_EQ(Number("date_days_in_month", {feb29}), 29);
  EXPECT_EQ(Number("date_days_in_year", {feb29}), 366);
  EXPECT_EQ(Number("date_leap_year", {feb29}), 1);
  struct Valid {
    const char* name;
    std::vector<double> args;
    double expected;
  };
  // Validity is stricter than building: a 60th second is refused here rather than carried into the
  // next minute. 31 December 1969 is a real day but lies before the supported range.
  const Valid valid[] = {
      {"date_valid_date", {1969, 12, 31}, 0}, {"date_valid_date", {2016, 2, 29}, 1},
      {"date_valid_date", {2017, 2, 29}, 0},  {"date_valid_date", {2017, 13, 1}, 0},
      {"date_valid_time", {24, 0, 0}, 0},     {"date_valid_time", {-1, 0, 0}, 0},
      {"date_valid_time", {23, 59, 59}, 1},   {"date_valid_datetime", {2016, 2, 29, 23, 59, 60}, 0},
  };
  for (const Valid& v : valid) EXPECT_EQ(Number(v.name, v.args), v.expected) << v.name << " " << v.args[0];
  // Before 1970 nothing breaks down: each reader's failure result.
  EXPECT_EQ(Number("date_get_year", {100}), -1);
  EXPECT_EQ(Number("date_days_in_year", {100}), 365);
  EXPECT_EQ(Number("date_get_day_of_year", {100}), 0);
  EXPECT_EQ(Number("date_inc_day", {100, 1}), -1);
  // Call is used directly because Number would turn a text result into -12345. The text belongs to
  // the RValue, so it is compared before the free.
  RValue text = Call("date_date_string", nullptr, {100});
  EXPECT_STREQ(RValue_GetText(&text), "invalid time");
  RValue_Free(&text);
  // Spans, comparisons, parts.
  EXPECT_EQ(Number("date_year_span", {10, 375.25}), Number("date_year_span", {375.25, 10}));
  // The whole part of a value is the day and the fraction the time, so half a day is 12 hours.
  // Comparing dates ignores the fraction (2.9 and 2.1 are both day 2), and comparing times ignores
  // the day.
  EXPECT_EQ(Number("date_hour_span", {1, 1.5}), 12);
  EXPECT_EQ(Number("date_compare_date", {2.9, 2.1}), 0);
  EXPECT_EQ(Number("date_compare_time", {2.25, 5.25}), 0);
  EXPECT_EQ(Number("date_compare_datetime", {3, 2}), 1);
  EXPECT_EQ(Number("date_date_of", {2.75}), 2);
  EXPECT_EQ(Number("date_time_of", {2.75}), 0.75);
}

// Shifts against python3's own arithmetic: months carried with divmod,
// everything else by calendar.timegm, which carries surplus days; results
// outside 1970 to 3000 are -1.
TEST_F(DateBuiltinsTest, IncrementsAgreeWithPythonsArithmetic) {
  struct Shift {
    long long seconds;
    const char* unit;
    double amount;
  };
  // Several cases come in pairs around a limit: -1700000000 seconds lands exactly on 0 and is
  // valid, one second more fails; 1030 years reaches 3000, 1031 passes it.
  const Shift shifts[] = {
      {1517356800, "month", 1},         {1456790400, "day", -1},          {1456704000, "year", 1},
      {1517356800, "month", -13},       {1700000000, "week", 3},          {1700000000, "hour", -100000},
      {1700000000, "minute", 12345678}, {1700000000, "second", -1700000000}, {1700000000, "second", -1700000001},
      {0, "year", 1030},                {0, "year", 1031},                {32535215999, "second", 1},
  };
  const char* const units[] = {"year", "month", "week", "day", "hour", "minute", "second"};
  std::vector<Shift> all(std::begin(shifts), std::end(shifts));
  for (const char* unit : units) {
    // Amounts at the ends of the 32-bit range expose overflow in the shift. Most leave the
    // calendar, but 2147483647 seconds gives 3847483647, a valid time too large for a signed
    // 32-bit integer.
    for (double amount : {2147483647.0, -2147483647.0, -2147483648.0}) all.push_back({1700000000, unit, amount});
  }
  // The year is checked before timegm, which raises an error for years Python's dates cannot hold.
  // divmod rounds down, so going back 13 months from January 2018 gives 2016 and month index 11,
  // December.
  std::string command =
      "python3 -c \"import calendar, datetime\n"
      "def inc(s, unit, n):\n"
      " y, mo, d, h, mi, se = datetime.datetime.fromtimestamp(s, datetime.timezone.utc).timetuple()[:6]\n"
      " if unit in ('year', 'month'):\n"
      "  y, mo = divmod(y * 12 + mo - 1 + (12 * n if unit == 'year' else n), 12)\n"
      "  mo += 1\n"
      "  if not 1970 <= y <= 3000: return -1\n"
      "  r = calendar.timegm((y, mo, d, h, mi, se, 0, 0, 0))\n"
      " else:\n"
      "  k = {'week': (7, 0, 0, 0), 'day': (1, 0, 0, 0), 'hour': (0, 1, 0, 0), 'minute': (0, 0, 1, 0), "
      "'second': (0, 0, 0, 1)}[unit]\n"
      "  r = calendar.timegm((y, mo, d + k[0] * n, h + k[1] * n, mi + k[2] * n, se + k[3] * n, 0, 0, 0))\n"
      " return r if 0 <= r <= 32535215999 else -1\n"
      "for s, u, n in [";
  for (const Shift& s : all) {
    // The cast prints a whole number; to_string of the double would write "1.000000" and make
    // Python calculate in floats.
    command += "(" + std::to_string(s.seconds) + ",'" + s.unit + "'," + std::to_string((long long)s.amount) + "),";
  }
  command += "]: print(inc(s, u, n))\"";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  ASSERT_EQ(pclose(pipe), 0) << "python3 (Debian package python3) must run";
  std::istringstream lines(text);
  for (const Shift& s : all) {
    long long expected = -2;
    lines >> expected;
    ASSERT_TRUE(lines) << text;
    const std::string name = std::string("date_inc_") + s.unit;
    // Python's -1 marks a failed shift and is compared as a plain -1, not passed through ValueOf,
    // which would give a day number just below 25569.
    EXPECT_EQ(Number(name.c_str(), {ValueOf(s.seconds), s.amount}), expected == -1 ? -1 : ValueOf(expected))
        << name << " " << s.seconds << " by " << s.amount;
  }
}

TEST_F(DateBuiltinsTest, CreatingBefore1970IsAnErrorAndTheSwitchKeepsTheValue) {
  output.lines.clear();
  Number("date_create_date", {1960, 1, 1});
  EXPECT_NE(output.lines.find("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect"),
            std::string::npos)
      << output.lines;
  const double now = Number("date_current_datetime", {});
  EXPECT_EQ(Number("date_is_today", {now}), 1);
  // A time alone lies on 2 January 1970.
  const double t = Number("date_create_time", {6, 30, 0});
  EXPECT_EQ(Number("date_get_year", {t}), 1970);
  EXPECT_EQ(Number("date_get_day", {t}), 2);
  EXPECT_EQ(Number("date_get_hour", {t}), 6);
  // Fields no calendar can hold fail the conversion instead of overflowing.
  for (double year : {2147483647.0, -2147483648.0}) {
    // Emptied on each round so that the message found below comes from this year and not the
    // previous one.
    output.lines.clear();
    g_ErrorState.fatalShown = false;  // one fatal report per run
    // The failed conversion yields -1 seconds, which still goes through the usual formula: (-1 +
    // 0.5) / 86400 + 25569, about 25568.999994.
    EXPECT_EQ(Number("date_create_datetime", {year, -2147483648.0, 1, 0, 0, 0}), ValueOf(-1));
    EXPECT_NE(output.lines.find("invalid date conversion"), std::string::npos) << year;
  }
  Number("date_set_timezone", {5});  // any non-zero setting is UTC
  // The setting reads back as 1, not as the 5 that was passed.
  EXPECT_EQ(Number("date_get_timezone", {}), 1);
  Number("date_set_timezone", {0});
  EXPECT_EQ(Number("date_get_timezone", {}), 0);
}

}  // namespace
