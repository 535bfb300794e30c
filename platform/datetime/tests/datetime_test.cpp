/*
 * Checks the day-count conversions, the formats, the parser and the clock reading against known
 * dates. Most expected values are built by At, which itself uses FromFields, so the literal day
 * numbers in the first test are what anchor the others. Values at the edges of the range and just
 * past them are tried on purpose. The clock test changes the time zone of the whole process and
 * leaves it changed, while the other tests work on given values and do not depend on the zone.
 */
#include "platform/datetime/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

using datetime::DateTime;
using datetime::Fields;

// Dereferences without a check, so it must be given only dates and times that FromFields accepts.
DateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return *datetime::FromFields({year, month, day, hour, minute, second, 0});
}

TEST(DateTimeTest, DayCountStartsAt18991230) {
  EXPECT_EQ(At(1899, 12, 30), 0.0);
  EXPECT_EQ(At(1900, 1, 1), 2.0);
  EXPECT_EQ(At(2000, 1, 1), 36526.0);
  EXPECT_DOUBLE_EQ(At(2008, 5, 1, 14, 0, 0), 39569.0 + 14.0 / 24);
  EXPECT_DOUBLE_EQ(At(2008, 5, 1, 14, 0, 0), datetime::Parse("2008-05-01 14:00:00"));
}

TEST(DateTimeTest, FromFieldsRefusesImpossibleDatesAndTimes) {
  // Each row has a single field out of range. 1900 is no leap year, being divisible by 100 but not
  // by 400, and years 0 and 10000 lie just outside the limits.
  const Fields impossible[] = {
      {2008, 13, 1, 10, 0, 0, 0}, {2008, 0, 1, 10, 0, 0, 0},    {2008, 4, 31, 0, 0, 0, 0},
      {2009, 2, 29, 0, 0, 0, 0},  {1900, 2, 29, 0, 0, 0, 0},    {2008, 5, 0, 0, 0, 0, 0},
      {2008, 5, 1, 25, 0, 0, 0},  {2008, 5, 1, 24, 0, 0, 0},    {2008, 5, 1, 10, 60, 0, 0},
      {2008, 5, 1, 10, 0, 60, 0}, {2008, 5, 1, 10, 0, 0, 1000}, {0, 1, 1, 0, 0, 0, 0},
      {10000, 1, 1, 0, 0, 0, 0},  {2008, 5, 1, -1, 0, 0, 0},
  };
  for (const Fields& f : impossible) {
    EXPECT_FALSE(datetime::FromFields(f))
        << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.minute << ":"
        << f.second << "." << f.millisecond;
  }
  EXPECT_TRUE(datetime::FromFields({2008, 2, 29, 23, 59, 59, 999}));
  // 2000 is divisible by 400, so unlike 1900 it has a February 29.
  EXPECT_TRUE(datetime::FromFields({2000, 2, 29, 0, 0, 0, 0}));
}

TEST(DateTimeTest, MinuteShiftReadsAsWholeMinutes) {
  // 14:00 moved back 30 minutes lands a hair off 13:30 in binary; it must still read 13:30.
  DateTime start = datetime::ShiftMinutes(datetime::Parse("2008-05-01 14:00:00"), -30);
  DateTime end = datetime::ShiftMinutes(datetime::Parse("2008-05-03 12:00:00"), 60);
  EXPECT_EQ(datetime::FormatPeriodMinute(start) + datetime::FormatPeriodMinute(end),
            "200805011330200805031300");
  // One minute back from midnight on the first crosses both the day and the month.
  EXPECT_EQ(datetime::FormatStamp(datetime::ShiftMinutes(At(2008, 5, 1), -1)),
            "2008-04-30 23:59:00");
}

TEST(DateTimeTest, ToFieldsRoundsToTheMillisecondAcrossMidnight) {
  // 1e-10 of a day is about 0.009 ms, so the value rounds up to midnight and must carry into May 2
  // instead of showing an hour of 24 on May 1.
  Fields f = datetime::ToFields(At(2008, 5, 2) - 1e-10);
  EXPECT_EQ(datetime::FormatStamp(At(2008, 5, 2) - 1e-10), "2008-05-02 00:00:00");
  EXPECT_EQ(f.millisecond, 0);
  // 0.123 / 86400 is 123 ms as a fraction of a day.
  Fields g = datetime::ToFields(At(2008, 5, 1, 9, 5, 7) + 0.123 / 86400);
  // Packs 09:05:07 into 90507, so one comparison covers three fields.
  EXPECT_EQ(g.hour * 10000 + g.minute * 100 + g.second, 90507);
  EXPECT_EQ(g.millisecond, 123);
}

TEST(DateTimeTest, Formats) {
  DateTime value = At(2008, 5, 1, 9, 5, 7);
  EXPECT_EQ(datetime::FormatCompactDate(value), "20080501");
  EXPECT_EQ(datetime::FormatStamp(value), "2008-05-01 09:05:07");
  EXPECT_EQ(datetime::FormatPeriodMinute(value), "200805010905");
}

TEST(DateTimeTest, ValuesBeforeDayZeroAndOutOfRangeDoNotBreakAnything) {
  // Before day 0 the time of day is a positive fraction of a negative day count.
  EXPECT_EQ(At(1899, 12, 29, 6, 0, 0), -1.25);
  EXPECT_EQ(datetime::FormatStamp(-1.25), "1899-12-29 06:00:00");
  // This value is -693593.5, below the number of the first day itself, yet it still belongs to
  // that day.
  EXPECT_EQ(datetime::FormatStamp(At(1, 1, 1, 12, 0, 0)), "0001-01-01 12:00:00");
  // 0.9 s after the last full second is still inside year 9999, and the stamp cuts the fraction
  // off.
  EXPECT_EQ(datetime::FormatStamp(At(9999, 12, 31, 23, 59, 59) + 0.9 / 86400),
            "9999-12-31 23:59:59");
  // The last two lie just past the limits: noon on the day before 0001-01-01, and midnight at the
  // start of year 10000.
  const double beyond[] = {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           1e300,
                           -1e300,
                           -693594.5,
                           2958466.0};
  for (double value : beyond) {
    EXPECT_EQ(datetime::FormatStamp(value), "1899-12-30 00:00:00") << value;
  }
}

TEST(DateTimeTest, ParseAcceptsTheRequestShapes) {
  struct Case {
    const char* text;
    DateTime expected;
  };
  // Covers optional seconds, one-digit month, day and hour, line ends as blanks, a leap day, and a
  // date whose day count is negative.
  const Case cases[] = {
      {"2008-05-01 14:00:00", At(2008, 5, 1, 14, 0, 0)},
      {"2008-05-01 14:00", At(2008, 5, 1, 14, 0, 0)},
      {"2008-5-1 9:05", At(2008, 5, 1, 9, 5, 0)},
      {"  2008-05-01   23:59:59 ", At(2008, 5, 1, 23, 59, 59)},
      {"\n\t2008-05-01\n 00:00\r\n", At(2008, 5, 1)},
      {"2008-02-29 12:00", At(2008, 2, 29, 12, 0, 0)},
      {"1850-01-01 12:00", At(1850, 1, 1, 12, 0, 0)},
  };
  for (const Case& c : cases) {
    std::optional<DateTime> value = datetime::TryParse(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_DOUBLE_EQ(*value, c.expected) << c.text;
  }
}

TEST(DateTimeTest, ParseRefusesEverythingElse) {
  // The first six have the right shape and are refused by FromFields for their ranges; the others
  // already fail in the scan. The full-width digits of the last text are multi-byte characters,
  // none of which matches '0' to '9'.
  const char* refused[] = {
      "2008-13-01 10:00",
      "2008-05-01 25:00",
      "2009-02-29 10:00",
      "2008-04-31 10:00",
      "2008-05-01 10:60",
      "2008-05-01 10:00:60",
      "2008-05-01 14:00:00x",
      "2008-05-01 14:00 x",
      "2008-05-01",
      "14:00",
      "",
      "   ",
      "08-05-01 14:00",
      "2008-05-01 14:0",
      "2008-05-01 14:00:0",
      "2008/05/01 14:00",
      "2008-05-0114:00",
      "2008-05-01T14:00",
      "2008-05-01 14:00:00.123",
      "2008-005-01 14:00",
      "2008-05-01 014:00",
      "2008-05-01 -1:00",
      "+2008-05-01 14:00",
      "2008-05-01 14:00:",
      "２００８-05-01 14:00",
  };
  for (const char* text : refused) {
    // Both entry points are tried, so the empty result and the exception cannot drift apart.
    EXPECT_FALSE(datetime::TryParse(text)) << text;
    EXPECT_THROW(datetime::Parse(text), datetime::ConversionError) << text;
  }
}

TEST(DateTimeTest, ParseErrorNamesTheText) {
  try {
    datetime::Parse("2008-13-01 10:00");
    // Reached only when nothing was thrown; FAIL records the failure and returns, so the catch
    // below does not swallow it.
    FAIL() << "month 13 parsed";
  } catch (const datetime::ConversionError& error) {
    EXPECT_STREQ(error.what(), "'2008-13-01 10:00' is not a valid date and time");
  }
}

DateTime NowIn(const char* zone) {
  // The zone stays set after the call. tzset makes the change take effect, since localtime_r is
  // not required to read TZ again by itself.
  setenv("TZ", zone, 1);
  tzset();
  return datetime::Now();
}

TEST(DateTimeTest, NowIsLocalTime) {
  time_t before = time(nullptr);
  DateTime utc = NowIn("UTC0");
  // POSIX zone strings count west of Greenwich as positive, so "CST-8" is eight hours ahead of
  // UTC.
  DateTime beijing = NowIn("CST-8");
  time_t after = time(nullptr);

  tm b{}, a{};
  gmtime_r(&before, &b);
  gmtime_r(&after, &a);
  DateTime lower = At(b.tm_year + 1900, b.tm_mon + 1, b.tm_mday, b.tm_hour, b.tm_min, b.tm_sec);
  DateTime upper = At(a.tm_year + 1900, a.tm_mon + 1, a.tm_mday, a.tm_hour, a.tm_min, a.tm_sec);
  EXPECT_GE(utc, lower);
  // time() gives whole seconds while Now keeps milliseconds, so the upper bound needs one more
  // second.
  EXPECT_LT(utc, upper + 1.0 / 86400);
  // Eight hours ahead, give or take the moments between the two readings.
  EXPECT_NEAR(beijing - utc, 8.0 / 24, (upper - lower) + 2.0 / 86400);
}

}  // namespace
