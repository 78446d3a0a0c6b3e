/*
 * Checks tick counters, date arithmetic, HTTP date texts and zone names, mostly by looping over
 * tables of inputs and expected results. Dates are doubles that count days from 1899-12-30, with
 * the time of day as the fraction. The Time and HttpDate tests share one fixture that sets the
 * local zone to UTC. A test that needs another zone creates a TLocalZone in an inner scope, and
 * the fixture's zone applies again once that scope ends. The TimeZone tests use no fixture, since
 * their expected results depend only on the arguments.
 */
#include "core/KxTime.h"

#include <gtest/gtest.h>

#include <cmath>

#include "DateParts.h"
#include "LocalZone.h"
#include "core/KxDateTime.h"
#include "core/KxExceptions.h"

namespace kx {
namespace {

// The expected values are worked out in UTC: each test runs in that zone
// whatever TZ the test program was started with.
class InUtc : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the zone is set before the body runs and
  // released after it. Zones created inside a body are destroyed first, which keeps the nesting in
  // order.
  TLocalZone FZone{"UTC0"};
};
using Time = InUtc;
using HttpDate = InUtc;

TEST_F(Time, TickIntervalsSurviveOneWrap) {
  struct Row {
    uint32_t start, finish, interval;
  };
  // The interval is finish minus start modulo 2^32. From 4294967280, which is 16 below the wrap,
  // to 16 gives 16 + 16 = 32. More than one wrap cannot be told from the two values.
  const Row rows[] = {
      {4294967280u, 16, 32},
      {5, 5, 0},
      {0, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {0xFFFFFFFFu, 0, 1},
      {100, 250, 150},
  };
  for (const Row& r : rows)
    EXPECT_EQ(GetTickInterval(r.start, r.finish), r.interval) << r.start << " -> " << r.finish;
  EXPECT_EQ(GetTickInterval64(UINT64_MAX, 1), 2u);
  EXPECT_EQ(GetTickInterval64(10, 25), 15u);
  // Ticks kept in 32 bits: the interval of the truncated values is the
  // interval of the full ones when it is below 2^32.
  uint64_t start = 0x1FFFFFFF0ull, finish = start + 40;
  // The truncated values are 0xFFFFFFF0 and 0x18, so the subtraction wraps and still gives 0x28,
  // which is 40.
  EXPECT_EQ(GetTickInterval(static_cast<uint32_t>(start), static_cast<uint32_t>(finish)), 40u);
}

TEST_F(Time, TickClockNeverGoesBack) {
  uint64_t previous = GetTickCountMs();
  for (int i = 0; i < 1000; ++i) {
    uint64_t now = GetTickCountMs();
    // Equal readings are allowed because two calls can fall within the same tick. ASSERT ends the
    // test at the first step backwards instead of repeating the failure.
    ASSERT_GE(now, previous);
    previous = now;
  }
}

TEST_F(Time, LocalOffsetIsReadFromTheZone) {
  EXPECT_EQ(GetLocalUtcOffsetSeconds(), 0);
  {
    // A POSIX zone text counts hours west of Greenwich as positive, the reverse of the offset
    // returned: +03:30 becomes -(3.5 * 3600) = -12600 seconds.
    TLocalZone zone("XXX+03:30");  // three and a half hours west
    EXPECT_EQ(GetLocalUtcOffsetSeconds(), -12600);
    EXPECT_EQ(GetLocalUtcOffsetMinutes(), -210);
    EXPECT_NEAR(UtcToLocalDateTime(1.25), 1.25 - 3.5 / 24, kHalfMs);
  }
  {
    TLocalZone zone("XXX-05:45");
    EXPECT_EQ(GetLocalUtcOffsetMinutes(), 345);
  }
  // Both inner zones are gone here, so this checks that the offset follows the restored zone and
  // is not kept from an earlier call.
  EXPECT_EQ(GetLocalUtcOffsetSeconds(), 0);
}

TEST_F(Time, AddDateTimesKeepsTheNegativeRule) {
  struct Row {
    double a, b, sum;
  };
  // In a date before day zero the fraction still counts forward from midnight, so -1.25 is 06:00
  // on day -1 and a later hour gives a lower number. The second argument acts as a signed span:
  // adding -0.25 to 1.1 takes six hours off and gives 0.85.
  const Row rows[] = {
      {-1.25, 0.5, -1.75},  // 1899-12-29 06:00 + 12 h = 1899-12-29 18:00
      {1.75, 0.5, 2.25},
      {1.1, -0.25, 0.85},
      {0.5, -1, -1.5},  // 1899-12-30 12:00 - 1 day = 1899-12-29 12:00
      {-1.75, 0.5, 0.25},  // 1899-12-29 18:00 + 12 h = 1899-12-30 06:00
      {0, 0, 0},
  };
  for (const Row& r : rows) EXPECT_NEAR(AddDateTimes(r.a, r.b), r.sum, 1e-12) << r.a << " + " << r.b;
  // Day -693593 is 0001-01-01. One day before its noon lies outside the calendar, so the sum is
  // held at a fixed lowest value, which is why the comparison is exact.
  EXPECT_EQ(AddDateTimesClamped(-693593.5, -1), -693593.99999999);
  // Noon plus six hours is 18:00 on the same day, and the number moves away from zero because the
  // day is negative.
  EXPECT_NEAR(AddDateTimesClamped(-693593.5, 0.25), -693593.75, 1e-9);
}

TEST_F(Time, NthWeekdayOfMonth) {
  struct Row {
    int year, month, dayOfWeek, week;
    double date;  // Python: the matching date - 1899-12-30, in days
  };
  // Weekdays count from Sunday = 0, and week 5 means the last one even when the month has only
  // four: February 2024 has Fridays on 2, 9, 16 and 23, so the 23rd is expected.
  const Row rows[] = {
      {2024, 3, 0, 2, 45361},   // 2nd Sunday: 2024-03-10
      {2024, 10, 0, 5, 45592},  // last Sunday: 2024-10-27
      {2024, 1, 1, 1, 45292},   // 1st Monday: 2024-01-01
      {2024, 2, 5, 5, 45345},   // last Friday: 2024-02-23
      {2024, 9, 0, 1, 45536},   // 1st Sunday: 2024-09-01
      {2023, 11, 4, 4, 45253},  // 4th Thursday: 2023-11-23
      {1899, 12, 5, 5, -1},     // last Friday: 1899-12-29
  };
  for (const Row& r : rows) {
    // The call asks for 02:00. On a negative day the hours are subtracted, so day -1 becomes about
    // -1.0833; adding them would give a different date.
    double expected = r.date >= 0 ? r.date + 2.0 / 24 : r.date - 2.0 / 24;
    EXPECT_NEAR(NthWeekdayOfMonth(r.year, r.month, r.dayOfWeek, r.week, 2, 0, 0, 0), expected, kHalfMs)
        << r.year << "-" << r.month << " " << r.dayOfWeek << "/" << r.week;
  }
}

// Each row: one instant in the four forms of HTTP dates, from Python
// (email.utils.format_datetime, strftime; every text parses back to the
// same instant with email.utils.parsedate_to_datetime) and the instant as
// days since 1899-12-30.
struct THttpRow {
  const char* rfc1123;
  // The two-digit year needs a century: the rows expect 49 to be 2049 and 70 to be 1970.
  const char* rfc850;
  // A one-digit day is padded with a blank, so two blanks follow the month name.
  const char* asctime;
  const char* noBlankAfterComma;
  double dateTime;
};
const THttpRow kHttpDates[] = {
    {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "Sun,06 Nov 1994 08:49:37 GMT", 34644.367789351854},
    {"Fri, 31 Dec 1999 23:59:59 GMT", "Friday, 31-Dec-99 23:59:59 GMT", "Fri Dec 31 23:59:59 1999", "Fri,31 Dec 1999 23:59:59 GMT", 36525.999988425923},
    {"Sat, 01 Jan 2000 00:00:00 GMT", "Saturday, 01-Jan-00 00:00:00 GMT", "Sat Jan  1 00:00:00 2000", "Sat,01 Jan 2000 00:00:00 GMT", 36526},
    {"Thu, 29 Feb 2024 12:00:01 GMT", "Thursday, 29-Feb-24 12:00:01 GMT", "Thu Feb 29 12:00:01 2024", "Thu,29 Feb 2024 12:00:01 GMT", 45351.500011574077},
    {"Sun, 04 Jul 2049 05:06:07 GMT", "Sunday, 04-Jul-49 05:06:07 GMT", "Sun Jul  4 05:06:07 2049", "Sun,04 Jul 2049 05:06:07 GMT", 54608.212581018517},
    {"Thu, 01 Jan 1970 00:00:00 GMT", "Thursday, 01-Jan-70 00:00:00 GMT", "Thu Jan  1 00:00:00 1970", "Thu,01 Jan 1970 00:00:00 GMT", 25569},
    {"Tue, 19 Jan 2038 03:14:08 GMT", "Tuesday, 19-Jan-38 03:14:08 GMT", "Tue Jan 19 03:14:08 2038", "Tue,19 Jan 2038 03:14:08 GMT", 50424.134814814817},
    {"Mon, 19 Oct 1987 16:30:00 GMT", "Monday, 19-Oct-87 16:30:00 GMT", "Mon Oct 19 16:30:00 1987", "Mon,19 Oct 1987 16:30:00 GMT", 32069.6875},
};

TEST_F(HttpDate, FourFormsAgreeWithPython) {
  for (const THttpRow& r : kHttpDates) {
    SCOPED_TRACE(r.rfc1123);
    EXPECT_EQ(FormatHttpDate(r.dateTime), r.rfc1123);
    for (const char* text : {r.rfc1123, r.rfc850, r.asctime, r.noBlankAfterComma}) {
      EXPECT_NEAR(ParseHttpDate(text), r.dateTime, kHalfMs) << text;
      // This matches the UTC value only because the fixture makes local time equal to UTC.
      EXPECT_NEAR(ParseHttpDateToLocal(text), r.dateTime, kHalfMs) << text;
    }
  }
}

TEST_F(HttpDate, ZonesMoveToLocalTime) {
  // Python: parsedate_to_datetime(text) as UTC, in days since 1899-12-30.
  struct Row {
    const char* text;
    double utc;
  };
  // The offset is subtracted to reach UTC, which can change the day: 23:49:37 MDT is six hours
  // behind, so it becomes 05:49:37 on the 7th.
  const Row rows[] = {
      {"Sun, 06 Nov 1994 08:49:37 +0100", 34644.326122685183},
      {"Sun, 06 Nov 1994 08:49:37 -0530", 34644.596956018519},
      {"Mon, 07 Nov 1994 01:15:00 +1345", 34644.479166666664},
      {"Sun, 06 Nov 1994 08:49:37 PST", 34644.701122685183},
      {"Sun, 06 Nov 1994 23:49:37 MDT", 34645.242789351854},
      {"Sat, 01 Jan 2000 00:30:00 +0100", 36525.979166666664},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 34644.367789351854},
      {"Sun, 06 Nov 1994 08:49:37 UT", 34644.367789351854},
      {"Sun, 06 Nov 1994 08:49:37 -0000", 34644.367789351854},
  };
  for (const Row& r : rows) EXPECT_NEAR(ParseHttpDateToLocal(r.text), r.utc, kHalfMs) << r.text;

  // Declared after the first loop so that only the second one runs at +05:30, where each result is
  // 5.5 hours later.
  TLocalZone zone("XXX-05:30");
  for (const Row& r : rows)
    EXPECT_NEAR(ParseHttpDateToLocal(r.text), r.utc + 5.5 / 24, kHalfMs) << r.text;
}

TEST_F(HttpDate, LocalFormAgreesWithPython) {
  // Python: email.utils.format_datetime of the instant at +05:30.
  struct Row {
    double local;
    const char* text;
  };
  const Row rows[] = {
      {36525.999988425923, "Fri, 31 Dec 1999 23:59:59 +0530"},
      {45351.500011574077, "Thu, 29 Feb 2024 12:00:01 +0530"},
      {50424.134814814817, "Tue, 19 Jan 2038 03:14:08 +0530"},
      {32069.6875, "Mon, 19 Oct 1987 16:30:00 +0530"},
  };
  {
    TLocalZone zone("XXX-05:30");
    for (const Row& r : rows) {
      EXPECT_EQ(FormatLocalHttpDate(false, r.local), r.text);
      // The flag changes the text only when the local offset is zero, so both values give +0530
      // here; the checks after this block show GMT against +0000.
      EXPECT_EQ(FormatLocalHttpDate(true, r.local), r.text);
    }
    // The day keeps no leading zero in the local form.
    EXPECT_EQ(FormatLocalHttpDate(false, 34644.367789351854), "Sun, 6 Nov 1994 08:49:37 +0530");
  }
  EXPECT_EQ(FormatLocalHttpDate(true, 34644.367789351854), "Sun, 6 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatLocalHttpDate(false, 34644.367789351854), "Sun, 6 Nov 1994 08:49:37 +0000");
}

TEST_F(HttpDate, LooserForms) {
  struct Row {
    const char* text;
    int year, month, day, hour, min, sec;
  };
  // ParseHttpDate returns the clock time as written: +0100 and AMST leave the hour alone. 12 AM is
  // hour 0 and 12:30 PM stays 12:30. A three-digit year has 1900 added (994 gives 2894), and an
  // unreadable day before a month and year becomes 1. The accented literal is split because the
  // hex escape would otherwise take in the following c.
  const Row rows[] = {
      {"06 Nov 1994 8:49:37 PM", 1994, 11, 6, 20, 49, 37},
      {"06 Nov 1994 12:00:00 AM", 1994, 11, 6, 0, 0, 0},
      {"06 Nov 1994 12:30 PM", 1994, 11, 6, 12, 30, 0},
      {"  sunday,  06-nov-1994 08:49:37 gmt ", 1994, 11, 6, 8, 49, 37},
      {"6 mai 2021 10:00", 2021, 5, 6, 10, 0, 0},
      {"6 Sept 2021", 2021, 9, 6, 0, 0, 0},
      {"06-Nov-1994", 1994, 11, 6, 0, 0, 0},
      {"06 Nov 1994 08.49.37", 1994, 11, 6, 8, 49, 37},
      {"06 Nov 1994 08.49.37 +0100", 1994, 11, 6, 8, 49, 37},
      {"Nov 6 1994", 1994, 11, 6, 0, 0, 0},
      {"06 Nov 994 08:49", 2894, 11, 6, 8, 49, 0},
      {"x Nov 1994", 1994, 11, 1, 0, 0, 0},
      {"06 d\xC9" "c 1994", 1994, 12, 6, 0, 0, 0},
      {"Sun, 06 Nov 1994 14:00:00 AMST", 1994, 11, 6, 14, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(DecodeParts(ParseHttpDate(r.text)), (TDateParts{r.year, r.month, r.day, r.hour, r.min, r.sec}));
  }
  // A zone whose name holds AM or PM is a zone, not a marker.
  EXPECT_NEAR(ParseHttpDateToLocal("Sun, 06 Nov 1994 14:00:00 AMST"),
              ParseHttpDate("Sun, 06 Nov 1994 17:00:00"), kHalfMs);
}

// More than one blank before the time (or, in asctime's form, before the
// year) keeps the time.  Python's email.utils.parsedate_tz reads each text
// as 1994-11-06 08:49:37.
TEST_F(HttpDate, SeveralBlanksBeforeTheTime) {
  for (const char* text : {"Sun, 06 Nov 1994  08:49:37 GMT", "Sun, 06 Nov 1994   08:49:37   GMT",
                           "Sunday, 06-Nov-94  08:49:37 GMT", "Sun Nov  6 08:49:37  1994",
                           "06 Nov 1994  08.49.37"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(DecodeParts(ParseHttpDate(text)), (TDateParts{1994, 11, 6, 8, 49, 37}));
  }
  // The PM marker must still be found after the extra blank, giving 8 + 12 = 20.
  EXPECT_EQ(DecodeParts(ParseHttpDate("06 Nov 1994  8:49:37 PM")), (TDateParts{1994, 11, 6, 20, 49, 37}));
  // Python: parsedate_to_datetime as UTC, in days since 1899-12-30.
  EXPECT_NEAR(ParseHttpDateToLocal("Sun, 06 Nov 1994  08:49:37  +0100"), 34644.32612268518, kHalfMs);
}

TEST_F(HttpDate, ParseFailuresGiveZero) {
  for (const char* text : {"", "   ", "garbage", "31 Feb 1994", "06 Nov 1994 25:00:00", "06 Nov x",
                           "Sun, Nov", "06 Foo 1994", "06 Nov 99999999999"}) {
    // Zero is also the valid date 1899-12-30 00:00, so only the bool from ParseHttpDateRaw tells a
    // failure from that date.
    EXPECT_EQ(ParseHttpDate(text), 0) << text;
    EXPECT_EQ(ParseHttpDateToLocal(text), 0) << text;
    std::string s = text;
    // Starts away from zero to prove that a failed parse overwrites the output.
    double v = 5;
    EXPECT_FALSE(ParseHttpDateRaw(s, v)) << text;
    EXPECT_EQ(v, 0) << text;
  }
  std::string s = "Sun, 06 Nov 1994 08:49:37   GMT extra";
  double v;
  ASSERT_TRUE(ParseHttpDateRaw(s, v));
  // The raw parser consumes the date, the time and the blanks after them, and leaves the zone and
  // the rest in the string for its caller.
  EXPECT_EQ(s, "GMT extra");
}

TEST_F(HttpDate, FormatRejectsValuesOutsideTheCalendar) {
  for (double bad : {std::nan(""), 1e9, -1e9}) {
    for (bool local : {false, true}) {
      try {
        local ? FormatLocalHttpDate(true, bad) : FormatHttpDate(bad);
        // Reached only if the call returned without throwing.
        ADD_FAILURE() << bad << (local ? " local" : "");
      } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "Assertion failure (KxFunctions)");
      }
    }
  }
  // The year is written without padding to four digits.
  EXPECT_EQ(FormatHttpDate(-693593), "Mon, 01 Jan 1 00:00:00 GMT");
}

TEST(TimeZone, TimeZoneToOffsetForms) {
  struct Row {
    const char* zone;
    double hours;
  };
  // Results are fractions of a day. A malformed or out-of-range offset gives 0, the same as GMT:
  // +5 has too few digits, +2400 too many hours and +0560 too many minutes. Text after a blank, as
  // in the CET row, is ignored.
  const Row rows[] = {
      {"+05:30", 5.5},  {"+0530", 5.5},   {"+05", 5},      {"+5", 0},       {"-0800", -8},
      {"-08:00", -8},   {"EST", 11},      {"est", 11},     {"PST", -8},     {"ChST", 10},
      {"NPT", 5.75},    {"GMT", 0},       {"Z", 0},        {"XYZ", 0},      {"", 0},
      {"   ", 0},       {" +0100 (CET)", 1}, {"+2400", 0},  {"+0560", 0},    {"+05:3x", 0},
      {"+0a30", 0},     {"-05:30:00", 0}, {"MART", -9.5},
  };
  for (const Row& r : rows) EXPECT_NEAR(TimeZoneToOffset(r.zone), r.hours / 24, 1e-12) << "'" << r.zone << "'";
}

TEST(TimeZone, OffsetTexts) {
  EXPECT_EQ(TimeZoneOffsetText("CST"), "+1030");  // the first of five
  EXPECT_EQ(TimeZoneOffsetText("utc"), "+0000");
  // An unknown name gives -0000, which keeps it distinct from the +0000 of UTC.
  EXPECT_EQ(TimeZoneOffsetText("Nowhere"), "-0000");
  struct Row {
    int32_t minutes;
    bool useGMT;
    const char* text;
  };
  // The sign has to come from the whole number of minutes: -59 / 60 is 0 in C++, so the hour part
  // alone would lose the minus of -0059.
  const Row rows[] = {
      {0, true, "GMT"}, {0, false, "+0000"}, {-330, false, "-0530"}, {90, false, "+0130"},
      {90, true, "+0130"}, {-720, true, "-1200"}, {-59, false, "-0059"},
  };
  for (const Row& r : rows) EXPECT_EQ(TimeZoneOffsetToText(r.minutes, r.useGMT), r.text) << r.minutes;
  EXPECT_EQ(TwoDigits(0), "00");
  EXPECT_EQ(TwoDigits(9), "09");
  EXPECT_EQ(TwoDigits(42), "42");
}

TEST(TimeZone, NameIndexes) {
  struct Row {
    const char* text;
    int month;
  };
  // Matching ignores case, including that of accented single-byte letters, and covers
  // abbreviations in several languages. Full names such as January give 0, as does any other text
  // not found here.
  const Row months[] = {
      {"mai", 5},  {"Sept", 9},        {"", 0},      {"JAN", 1},          {"dec", 12},
      {"ENO", 1},  {"f\xE9v", 2},      {"F\xC9VR", 2}, {"ao\xFBt", 8},    {"Okt", 10},
      {"juil", 7}, {"xyz", 0},         {"January", 0}, {"AB", 4},         {"avg", 8},
  };
  for (const Row& r : months) EXPECT_EQ(MonthNameIndex(r.text), r.month) << r.text;
  // Days count from Sunday = 1 to Saturday = 7, unlike NthWeekdayOfMonth, where Sunday is 0.
  EXPECT_EQ(DayNameIndex("sun"), 1);
  EXPECT_EQ(DayNameIndex("SAT"), 7);
  EXPECT_EQ(DayNameIndex("Sunday"), 0);
  EXPECT_EQ(DayNameIndex(""), 0);
}

TEST(TimeZone, TokenHelpers) {
  // The checks below share this string, so their order matters: FetchToken removes the token and
  // its separator, while TextBefore leaves the string as it was.
  std::string s = "a, b, c";
  EXPECT_EQ(FetchToken(s, ", "), "a");
  EXPECT_EQ(s, "b, c");
  EXPECT_EQ(TextBefore(s, ","), "b");
  EXPECT_EQ(s, "b, c");
  // With no separator present, the whole text is the token and the string ends up empty.
  EXPECT_EQ(FetchToken(s, "|"), "b, c");
  EXPECT_EQ(s, "");
  EXPECT_EQ(TextBefore("abc", "|"), "abc");
  EXPECT_TRUE(IsNumeric("-12"));
  // The largest signed 64-bit value is accepted, and one more is refused.
  EXPECT_TRUE(IsNumeric("9223372036854775807"));
  EXPECT_FALSE(IsNumeric("9223372036854775808"));
  EXPECT_FALSE(IsNumeric("1.5"));
  EXPECT_FALSE(IsNumeric(""));
}

}  // namespace
}  // namespace kx
