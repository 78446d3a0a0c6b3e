/*
 * Checks date-time values, which are doubles holding days since 1899-12-30 with the time of day as
 * the fraction, and the parsers that produce them. DateDelta, 693594, links these values to day
 * numbers that count 0001-01-01 as 1. Calendar functions are compared with a fixed table and then
 * run over the whole range of day numbers. Parsed texts go through CheckParse, which decodes the
 * value into its parts again, so those tests rely on decoding as well as parsing. The last test
 * covers integer texts in 64 and 32 bits.
 */
#include "core/KxDateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DateParts.h"
#include "core/KxExceptions.h"

namespace kx {
namespace {

// Dates with Python's date.toordinal() (0001-01-01 is 1, as our day numbers)
// and weekday (1 = Sunday .. 7 = Saturday).
struct TCalendarRow {
  int year, month, day;
  int32_t dayNumber;
  int weekDay;
};
const TCalendarRow kCalendar[] = {
    {1, 1, 1, 1, 2},
    {1, 12, 31, 365, 2},
    {4, 2, 29, 1155, 1},
    {100, 3, 1, 36219, 2},
    {1582, 10, 15, 577736, 6},
    {1899, 12, 29, 693593, 6},
    {1899, 12, 30, 693594, 7},
    {1899, 12, 31, 693595, 1},
    {1900, 2, 28, 693654, 4},
    {1900, 3, 1, 693655, 5},
    {1970, 1, 1, 719163, 5},
    {2000, 2, 29, 730179, 3},
    {2000, 12, 31, 730485, 1},
    {2024, 2, 29, 738945, 5},
    {2100, 3, 1, 766704, 2},
    {9999, 12, 31, 3652059, 6},
    {3719, 10, 10, 1358254, 3},
    {1733, 4, 18, 632708, 7},
    {4535, 1, 1, 1656010, 7},
    {7476, 1, 31, 2730218, 2},
    {555, 7, 3, 202528, 5},
    {832, 10, 30, 303820, 7},
    {9432, 3, 14, 3444675, 4},
    {6154, 11, 12, 2247653, 3},
    {1081, 12, 15, 394811, 5},
    {4200, 6, 7, 1533811, 7},
    {6693, 7, 7, 2444391, 6},
    {667, 1, 15, 243266, 3},
    {5828, 3, 13, 2128340, 5},
    {2466, 7, 6, 900510, 3},
};

TEST(DateTime, CalendarAgreesWithPython) {
  for (const TCalendarRow& r : kCalendar) {
    SCOPED_TRACE(testing::Message() << r.year << "-" << r.month << "-" << r.day);
    double date;
    ASSERT_TRUE(TryEncodeDate(r.year, r.month, r.day, date));
    // 1899-12-30 has day number 693594 and so gives 0; earlier dates are negative, down to -693593
    // for 0001-01-01.
    EXPECT_EQ(date, r.dayNumber - DateDelta);
    int y, m, d;
    DayNumberToDate(r.dayNumber, y, m, d);
    EXPECT_EQ(y, r.year);
    EXPECT_EQ(m, r.month);
    EXPECT_EQ(d, r.day);
    EXPECT_EQ(DayOfWeek(date), r.weekDay);
    // Before day 0 the time moves the value away from zero: 1899-12-29 is -1, and at 18:00 it is
    // -1.75. Rounding that down would give -2 and the weekday before.
    EXPECT_EQ(DayOfWeek(ComposeDateTime(date, 0.75)), r.weekDay);
  }
}

TEST(DateTime, EveryDayNumberRoundTrips) {
  for (int32_t n = 1; n <= MaxDayNumber; ++n) {
    int y, m, d;
    DayNumberToDate(n, y, m, d);
    double date;
    // Assertions stop the loop at the first bad day; otherwise one mistake could report millions
    // of failures.
    ASSERT_TRUE(TryEncodeDate(y, m, d, date)) << n;
    ASSERT_EQ(date, n - DateDelta) << n;
  }
  int y, m, d;
  // The variables are not initialised, so the function must write zeros itself for a day number
  // outside the range.
  DayNumberToDate(0, y, m, d);
  EXPECT_EQ(y + m + d, 0);
  DayNumberToDate(MaxDayNumber + 1, y, m, d);
  EXPECT_EQ(y + m + d, 0);
}

TEST(DateTime, SplitTakesNearestMillisecond) {
  struct Row {
    double value;
    int32_t date, time;
  };
  // The whole part gives the day and the size of the fraction gives the time, whatever the sign.
  // So -1.25 is day 693593 at a quarter of 86400000 ms, 21600000, and -0.25 falls on day 693594,
  // the same moment as 0.25.
  const Row rows[] = {
      {0, 693594, 0},
      {-1.25, 693593, 21600000},   // 1899-12-29 06:00
      {-0.25, 693594, 21600000},   // 1899-12-30 06:00
      {1.5, 693595, 43200000},
      {0.4 / MSecsPerDay, 693594, 0},
      {0.5 / MSecsPerDay, 693594, 1},  // halves away from zero
      {-693593.5, 1, 43200000},
  };
  for (const Row& r : rows) {
    TTimeStamp ts = DateTimeToTimeStamp(r.value);
    EXPECT_EQ(ts.Date, r.date) << r.value;
    EXPECT_EQ(ts.Time, r.time) << r.value;
  }
  // Values that are no date give day 0, which lies below the first valid day number, 1, and so
  // marks the failure.
  for (double bad : {std::nan(""), 1e300, -1e300, std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(DateTimeToTimeStamp(bad).Date, 0) << bad;
    EXPECT_EQ(DayOfWeek(bad), 0) << bad;
  }
  int h, n, s, ms;
  // The value is under 9 microseconds short of midnight. Rounding gives a full 86400000 ms, which
  // must not appear as hour 24.
  DecodeTime(0.9999999999, h, n, s, ms);  // rounds up to the next day's 00:00
  EXPECT_EQ(h * 3600000 + n * 60000 + s * 1000 + ms, 0);
}

TEST(DateTime, EncodeErrorsNameTheParts) {
  try {
    EncodeDate(2021, 2, 30);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "2021-2-30 is not a valid date specification");
  }
  try {
    EncodeTime(24, 0, 0, 1000);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    // Parts are printed as given, without padding, so 1000 ms reads as 0.1000.
    EXPECT_STREQ(e.what(), "24:0:0.1000 is not a valid time specification");
  }
}

// The defaults let a refused row give only its text and false.
struct TParseRow {
  const char* text;
  bool ok;
  int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0, msec = 0;
};

void CheckParse(const TParseRow& r, const TFormatSettings& settings, bool withFraction = true) {
  SCOPED_TRACE(r.text);
  // The odd start value shows whether a refused text has written to the result.
  double v = -12345;
  ASSERT_EQ(TryStrToDateTime(r.text, v, settings, withFraction), r.ok);
  if (!r.ok) {
    EXPECT_EQ(v, -12345);
    return;
  }
  EXPECT_EQ(DecodeParts(v), (TDateParts{r.year, r.month, r.day, r.hour, r.min, r.sec, r.msec}));
}

TEST(DateTime, ParsesDatesAndTimesWithTheProcessSettings) {
  // Two-digit years are placed in a century: 21 is 2021 and 75 is 1975. Extra fraction digits are
  // cut, not rounded, so .1239 is 123 ms. A time alone falls on 1899-12-30, day 0. An hour without
  // minutes is accepted only with AM or PM: "5 PM" parses, "2021-03-04 05" does not.
  const TParseRow rows[] = {
      {"2021-03-04", true, 2021, 3, 4, 0, 0, 0, 0},
      {"  2021-03-04 05:06:07  ", true, 2021, 3, 4, 5, 6, 7, 0},
      {"2021-3-4 5:6", true, 2021, 3, 4, 5, 6, 0, 0},
      {"2021-03-04 05:06:07.5", true, 2021, 3, 4, 5, 6, 7, 500},
      {"2021-03-04 05:06:07.1239", true, 2021, 3, 4, 5, 6, 7, 123},
      {"21-03-04", true, 2021, 3, 4, 0, 0, 0, 0},
      {"75-03-04", true, 1975, 3, 4, 0, 0, 0, 0},
      {"0001-01-01 23:59:59.999", true, 1, 1, 1, 23, 59, 59, 999},
      {"1899-12-29 06:00", true, 1899, 12, 29, 6, 0, 0, 0},
      {"05:06:07", true, 1899, 12, 30, 5, 6, 7, 0},
      {"2021-03-04 1:30 PM", true, 2021, 3, 4, 13, 30, 0, 0},
      {"2021-03-04 12:30 am", true, 2021, 3, 4, 0, 30, 0, 0},
      {"5 PM", true, 1899, 12, 30, 17, 0, 0, 0},
      {"2021-02-29", false},
      {"2021-13-01", false},
      {"2021-03-04 24:00", false},
      {"2021-03-04 13:00 PM", false},
      {"2021-03-04 05", false},
      {"2021-03-04 05:06:07 x", false},
      {"2021-03", false},
      {"", false},
      {"abc", false},
      {"2021-03-04 05:06:07.", false},
      {"99999999999-01-01", false},
  };
  for (const TParseRow& r : rows) CheckParse(r, FormatSettings());
  // Without fractions the .5 is still accepted as text, but the milliseconds stay 0.
  CheckParse({"2021-03-04 05:06:07.5", true, 2021, 3, 4, 5, 6, 7, 0}, FormatSettings(), false);
}

TEST(DateTime, ParserFollowsTheGivenSettings) {
  // A copy is changed, so the process settings stay as they are for the other tests.
  TFormatSettings german = FormatSettings();
  german.DateSeparator = '.';
  german.ShortDateFormat = "dd.mm.yyyy";
  german.DecimalSeparator = ',';
  CheckParse({"04.03.2021 05:06:07,25", true, 2021, 3, 4, 5, 6, 7, 250}, german);
  CheckParse({"2021-03-04", false}, german);

  TFormatSettings us = FormatSettings();
  us.DateSeparator = '/';
  us.ShortDateFormat = "m/d/yyyy";
  us.TimeAMString = "vorm";
  // The order in ShortDateFormat decides which number is the month: with m first, 3/4 is 4 March.
  CheckParse({"3/4/2021 11:00 vorm", true, 2021, 3, 4, 11, 0, 0, 0}, us);
}

TEST(DateTime, StrToTimeRaisesForNonTimes) {
  EXPECT_DOUBLE_EQ(StrToTime("05:30"), 5.5 / 24);
  try {
    StrToTime("0530");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'0530' is not a valid time");
  }
  double v;
  EXPECT_FALSE(TryStrToTime("2021-03-04", v));
}

TEST(DateTime, IntegerText) {
  struct Row {
    const char* text;
    bool ok;
    int64_t value;
  };
  // The lowest value has a magnitude one above INT64_MAX, so a parser that builds the positive
  // number first and then negates it would overflow on that row.
  const Row rows[] = {
      {"0", true, 0},
      {"+5", true, 5},
      {"-42", true, -42},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {" 5", false, 0},
      {"5 ", false, 0},
      {"0x10", false, 0},
      {"+-5", false, 0},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", true, int64_t{INT32_MAX} + 1},
      {"-2147483649", true, int64_t{INT32_MIN} - 1},
  };
  for (const Row& r : rows) {
    int64_t v = 0;
    EXPECT_EQ(TryStrToInt64(r.text, v), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(v, r.value) << r.text;
    }
    // The 32-bit form: the same text rules within the narrower range.
    const bool fits32 = r.ok && r.value >= INT32_MIN && r.value <= INT32_MAX;
    // 77 must survive a refusal, including texts such as 2147483648 that are valid numbers but too
    // large for 32 bits.
    int32_t v32 = 77;
    EXPECT_EQ(TryStrToInt(r.text, v32), fits32) << r.text;
    EXPECT_EQ(v32, fits32 ? r.value : 77) << r.text;
  }
}

}  // namespace
}  // namespace kx
