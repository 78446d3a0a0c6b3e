/*
 * Checks date-time values from calendar arithmetic up to local-zone offsets, against tables from
 * the included headers and rows written out here. Most value tests send fields through Construct
 * or RawValue into the stored bytes, then read them back twice: Raw gives the stored fields, which
 * are UTC for zone types, and Local gives the wall-clock time. Show turns both into text, so a
 * mismatch prints readable dates. Tests that depend on the process's own zone hold a
 * TScopedTimeZone while they ask for offsets. The calendar and byte tests come first because the
 * shift and zone tests build on the same rules.
 */
#include "oracle/call/OraDateTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "DateTimeCases.h"
#include "DateTimeTestUtil.h"
#include "ScopedTimeZone.h"
#include "TestHex.h"
#include "ZoneChangeCases.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"

namespace kx {
namespace {

using test::Local;
using test::MessageOf;
using test::Raw;
using test::RawValue;
using test::Show;
using test::TScopedTimeZone;

// Only EConvertError and types derived from it count as true. Another exception leaves the helper
// and fails the test, so a wrong error type is not mistaken for the expected one.
template <class F>
bool RaisesConvertError(F f) {
  try {
    f();
  } catch (const EConvertError&) {
    return true;
  }
  return false;
}

// ---- calendar ----

TEST(OraCalendar, DatesAgreeWithPythonFromYearMinus4712To9999) {
  for (const auto& c : test::kCalendarCases) {
    SCOPED_TRACE(Format("%d-%d-%d", {c.Year, c.Month, c.Day}));
    // Validity and month length are compared for invalid dates too; the checks after the skip need
    // a day that exists.
    EXPECT_EQ(IsValidDate(c.Year, c.Month, c.Day), c.Valid);
    EXPECT_EQ(DaysInMonth(c.Year, c.Month), c.DaysInMonth);
    if (!c.Valid) continue;
    int64_t dayNumber = DayNumberOf(c.Year, c.Month, c.Day);
    EXPECT_EQ(DayOfWeekOf(dayNumber), c.DayOfWeek);
    // The ISO year is a separate output because days near New Year can belong to a week of the
    // neighbouring year.
    int isoYear = 0;
    EXPECT_EQ(IsoWeekOf(dayNumber, isoYear), c.IsoWeek);
    EXPECT_EQ(isoYear, c.IsoYear);
    EXPECT_EQ(JulianDayOf(dayNumber), c.JulianDay);
    int y, m, d;
    DateOfDayNumber(dayNumber, y, m, d);
    EXPECT_EQ(std::make_tuple(y, m, d), std::make_tuple(c.Year, c.Month, c.Day));
    // The floating date-time of the same day, at noon.
    double dateTime = static_cast<double>(dayNumber + 25569);
    // In a negative floating date-time the fraction counts away from zero, so noon of day -10 is
    // -10.5. Adding 0.5 would give -9.5, which is noon of day -9.
    dateTime += dateTime >= 0 ? 0.5 : -0.5;
    EXPECT_EQ(DayOfYear(dateTime), c.DayOfYear);
    EXPECT_EQ(WeekOfYear(dateTime), c.IsoWeek);
    EXPECT_EQ(SecondOfDay(dateTime), 43200);
    EXPECT_EQ(DayOfYear(StartOfYear(dateTime)), 1);
  }
}

// Before Christ the Gregorian rule applies to the astronomical year, the
// year + 1: 1 BC (-1), 5 BC, 401 BC are leap years, 4 BC and 101 BC are not.
TEST(OraCalendar, LeapYearsAreGregorian) {
  const struct {
    int Year, Days;
  } rows[] = {{1900, 365}, {2000, 366}, {2023, 365}, {2024, 366}, {2100, 365}, {1, 365},  {4, 366},
              {-1, 366},   {-2, 365},   {-4, 365},   {-5, 366},   {-101, 365}, {-401, 366}, {-4712, 365},
              {-4713, 366}};
  for (const auto& r : rows) {
    EXPECT_EQ(DaysInYear(r.Year), r.Days) << r.Year;
    // 29 February exists exactly in the 366-day years. The row for -4713 passes here although
    // Check flags that year as too low: the lower limit of -4712 belongs to Check, not to
    // IsValidDate.
    EXPECT_EQ(IsValidDate(r.Year, 2, 29), r.Days == 366) << r.Year;
  }
}

// Oracle's calendar has no year 0: the day before 1 January 1 is 31
// December 1 BC (-1).  Julian day 1721426 is 1 January 1 of the proleptic
// Gregorian calendar.
TEST(OraCalendar, OneBeforeChristFollowsOneAnnoDomini) {
  int64_t first = DayNumberOf(1, 1, 1);
  EXPECT_EQ(JulianDayOf(first), 1721426);
  EXPECT_EQ(DayNumberOf(-1, 12, 31), first - 1);
  // 1 BC is a leap year, so its 1 January lies 366 days before 1 January 1; 2 BC adds 365 more.
  EXPECT_EQ(DayNumberOf(-1, 1, 1), first - 366);
  EXPECT_EQ(DayNumberOf(-2, 1, 1), first - 366 - 365);
  int y, m, d;
  DateOfDayNumber(first - 1, y, m, d);
  EXPECT_EQ(std::make_tuple(y, m, d), std::make_tuple(-1, 12, 31));
  DateOfDayNumber(first - 366, y, m, d);
  EXPECT_EQ(std::make_tuple(y, m, d), std::make_tuple(-1, 1, 1));
  for (int month = 1; month <= 12; ++month) EXPECT_FALSE(IsValidDate(0, month, 1)) << month;
  int isoYear = 0;
  // 1 January 1 was a Monday: ISO week 1 of year 1, whose Thursday is 4 January.
  EXPECT_EQ(IsoWeekOf(first, isoYear), 1);
  EXPECT_EQ(isoYear, 1);
  // 31 December 1 BC, a Sunday, ends the last ISO week of 1 BC.
  EXPECT_EQ(DayOfWeekOf(first - 1), 1);
  EXPECT_EQ(IsoWeekOf(first - 1, isoYear), 52);
  // The ISO year skips 0 just as the calendar year does: the week before year 1 belongs to -1.
  EXPECT_EQ(isoYear, -1);
}

TEST(OraCalendar, CheckFlagsDaysThatDoNotExist) {
  for (const auto& c : test::kCalendarCases) {
    SCOPED_TRACE(Format("%d-%d-%d", {c.Year, c.Month, c.Day}));
    uint32_t flags = RawValue(OCI_DTYPE_TIMESTAMP, {c.Year, c.Month, c.Day, 12, 0, 0, 0}).Check();
    EXPECT_EQ((flags & dtcInvalidDay) != 0, !c.Valid);
    // With the day flag masked out, nothing may remain but the year-zero flag, so a bad day must
    // not set month or time flags as well.
    EXPECT_EQ(flags & ~dtcInvalidDay, c.Year == 0 ? dtcYearZero : 0u);
  }
}

TEST(OraCalendar, CheckFlagsEachInvalidField) {
  // Too low a value sets two flags, the invalid one and the below-valid one, while too high a
  // value sets only the first. Month 13 does not also flag the day, and 1 January of year 0 gives
  // only the year-zero flag. The flags are compared as a whole, so an extra one fails the row.
  const struct {
    TOCIDateTimeParts Parts;
    uint32_t Flags;
  } rows[] = {
      {{1900, 2, 29, 0, 0, 0, 0}, dtcInvalidDay},
      {{2024, 2, 29, 23, 59, 59, 0}, 0},
      {{2024, 4, 0, 0, 0, 0, 0}, dtcInvalidDay | dtcDayBelowValid},
      {{2024, 13, 1, 0, 0, 0, 0}, dtcInvalidMonth},
      {{2024, 0, 1, 0, 0, 0, 0}, dtcInvalidMonth | dtcMonthBelowValid},
      {{-4713, 1, 1, 0, 0, 0, 0}, dtcInvalidYear | dtcYearBelowValid},
      {{-4712, 1, 1, 0, 0, 0, 0}, 0},
      {{0, 1, 1, 0, 0, 0, 0}, dtcYearZero},
      {{2024, 1, 1, 24, 0, 0, 0}, dtcInvalidHour},
      {{2024, 1, 1, 0, 60, 0, 0}, dtcInvalidMinute},
      {{2024, 1, 1, 0, 0, 60, 0}, dtcInvalidSecond},
  };
  for (const auto& r : rows)
    EXPECT_EQ(RawValue(OCI_DTYPE_TIMESTAMP, r.Parts).Check(), r.Flags) << Show(r.Parts);
  // A new value reads as year, month and day 0, which sets both flags for day and month plus the
  // year-zero flag. Its time fields add none.
  EXPECT_EQ(TOCIDateTime(OCI_DTYPE_TIMESTAMP).Check(),
            dtcInvalidDay | dtcDayBelowValid | dtcInvalidMonth | dtcMonthBelowValid | dtcYearZero);
}

TEST(OraCalendar, CheckFlagsZonesOutOfRange) {
  // Offsets run from -12 to +14 hours, with minutes below 60 either way. Hour and minute must not
  // have opposite signs, so 5 with -30 fails, while 0 with -59 passes because hour 0 has no sign.
  const struct {
    int Hour, Minute;
    bool Valid;
  } rows[] = {{14, 0, true}, {15, 0, false}, {-12, 0, true}, {-13, 0, false}, {5, -30, false},
              {-5, 30, false}, {0, -59, true}, {0, 60, false}};
  for (const auto& r : rows) {
    TOCIDateTime v = RawValue(OCI_DTYPE_TIMESTAMP_TZ, {2024, 1, 1, 0, 0, 0, 0});
    // SetTimeZone takes pairs that are out of range without raising; it is Check that reports
    // them.
    v.SetTimeZone(r.Hour, r.Minute);
    EXPECT_EQ(v.Check() == 0, r.Valid) << r.Hour << ":" << r.Minute;
  }
  // A region the zone table does not know.
  TOCIDateTime v = RawValue(OCI_DTYPE_TIMESTAMP_TZ, {2024, 1, 1, 0, 0, 0, 0});
  // A full zone value has 13 bytes: 7 for date and time, 4 for the fraction and 2 for the zone, at
  // indexes 11 and 12.
  uint8_t bytes[13];
  std::copy(v.Bytes().begin(), v.Bytes().end(), bytes);
  // The top bit of the first zone byte marks a region instead of an offset. The rest of 0x99 is
  // 25, and 0x94 shifted right by 2 is 37, so the region is 25 * 64 + 37 = 1637.
  bytes[11] = 0x99;  // CST, region 1637: left out of the table
  bytes[12] = 0x94;
  v.SetBytes(bytes);
  EXPECT_EQ(v.Check(), dtcInvalidTimeZone);
}

TEST(OraCalendar, ReadNumberTakesUpToItsDigits) {
  size_t pos = 1;
  // The position moves past the digits that were read, so the next call goes on from there. Limits
  // of 0 and 0 switch the range check off: 12 is accepted although it is not between them.
  EXPECT_EQ(ReadNumber("x1234", pos, 2, 0, 0, nullptr), 12);
  EXPECT_EQ(pos, 3u);
  // Five digits are allowed but only two are left, so reading stops at the end of the text. The
  // call after it finds no digit at all and raises.
  EXPECT_EQ(ReadNumber("x1234", pos, 5, 0, 0, nullptr), 34);
  EXPECT_EQ(pos, 5u);
  EXPECT_EQ(MessageOf([&] { ReadNumber("x1234", pos, 2, 0, 0, nullptr); }), SOra01858);
  pos = 0;
  // A sign is not part of the number; callers must take it off first.
  EXPECT_EQ(MessageOf([&] { ReadNumber("-5", pos, 2, 0, 0, nullptr); }), SOra01858);
  pos = 0;
  // With real limits, a number outside them raises the message passed in: 14 is above 13.
  EXPECT_EQ(MessageOf([&] { ReadNumber("14", pos, 2, -12, 13, SOra01874); }), SOra01874);
  pos = 0;
  EXPECT_EQ(ReadNumber("7:", pos, 2, 1, 12, "x"), 7);
}

// ---- bytes ----

TEST(OraDateTimeBytes, FieldsAndBytesAgreeWithTheServerForm) {
  for (const auto& c : test::kByteCases) {
    TOCIDateTimeParts p{c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, c.Nanoseconds};
    SCOPED_TRACE(Show(p));
    uint8_t bytes[11] = {};
    SetDateBytes(bytes, p.Year, p.Month, p.Day);
    // The array's length decides whether the fraction is written: 11 bytes have room for it, the
    // 7-byte DATE array further down does not.
    SetTimeBytes(bytes, p.Hour, p.Minute, p.Second, p.Nanoseconds);
    EXPECT_EQ(test::ToHex(bytes), c.Bytes);
    TBytes wire = test::FromHex(c.Bytes);
    EXPECT_EQ(Show(GetDateTimeBytes(wire)), Show(p));
    // A DATE has no fraction bytes.
    uint8_t date[7] = {};
    SetDateBytes(date, p.Year, p.Month, p.Day);
    SetTimeBytes(date, p.Hour, p.Minute, p.Second, p.Nanoseconds);
    // 14 hex digits are the first 7 bytes, so a DATE must equal the start of the longer form.
    EXPECT_EQ(test::ToHex(date), std::string(c.Bytes).substr(0, 14));
    EXPECT_EQ(GetDateTimeBytes(date).Nanoseconds, 0u);
  }
}

TEST(OraDateTimeBytes, YearsThatCannotBeStoredAreRefused) {
  uint8_t bytes[7] = {};
  EXPECT_EQ(MessageOf([&] { SetDateBytes(bytes, 10000, 1, 1); }), SOra01841);
  EXPECT_EQ(MessageOf([&] { SetDateBytes(bytes, -10000, 1, 1); }), SOra01841);
  // Storage reaches back to -9999, further than the -4712 that Check accepts. Storing a year
  // therefore does not prove it valid.
  SetDateBytes(bytes, -9999, 1, 1);
  EXPECT_EQ(GetDateTimeBytes(bytes).Year, -9999);
}

TEST(OraDateTimeBytes, SizeFollowsTheContent) {
  TOCIDateTime ts(OCI_DTYPE_TIMESTAMP);
  EXPECT_TRUE(ts.IsEmpty());
  ts.SetDateRaw(2024, 1, 5);
  EXPECT_EQ(ts.Bytes().size(), 7u);
  // Setting the time picks the size afresh: a fraction needs 11 bytes, and a zero fraction drops
  // back to 7.
  ts.SetTimeRaw(1, 2, 3, 500);
  EXPECT_EQ(ts.Bytes().size(), 11u);
  ts.SetTimeRaw(1, 2, 3, 0);
  EXPECT_EQ(ts.Bytes().size(), 7u);
  // Century and year are stored plus 100, and hour, minute and second plus 1. 2024 gives 120 and
  // 124 (78 7c), and 1:02:03 gives 02 03 04.
  EXPECT_EQ(test::ToHex(ts.Bytes()), "787c0105020304");

  TOCIDateTime tz(OCI_DTYPE_TIMESTAMP_TZ);
  // The zone bytes sit behind the fraction, so a zone value keeps its four fraction bytes even
  // when they are zero. +00:00 is stored as 20 and 60 (14 3c).
  tz.Construct(2024, 1, 5, 1, 2, 3, 0, "+00:00");
  EXPECT_EQ(tz.Bytes().size(), 13u);
  EXPECT_EQ(test::ToHex(tz.Bytes()), "787c010502030400000000143c");

  // Trailing zero parts are cut off: a zero zone first, then a zero fraction. Type 69, the
  // timestamp with time zone, keeps all 13 bytes even if the zone is zero, and a nonzero zone byte
  // keeps them for types 68 and 70 too.
  const struct {
    const char* Hex;
    int32_t Type;
    size_t Size;
  } rows[] = {{"787c0105020304", 68, 7},
              {"787c0105020304 00000000", 68, 7},
              {"787c0105020304 00000001", 68, 11},
              {"787c0105020304 00000000 0000", 68, 7},
              {"787c0105020304 00000000 0000", 69, 13},
              {"787c0105020304 00000000 1400", 68, 13},
              {"787c0105020304 00000000 003c", 70, 13}};
  for (const auto& r : rows) EXPECT_EQ(DateTimeDataSize(test::FromHex(r.Hex), r.Type), r.Size) << r.Hex;

  // 13 bytes is the longest form, so 14 are refused.
  EXPECT_TRUE(RaisesConvertError([&] { ts.SetBytes(TBytes(14)); }));
}

// ---- ShiftDateTime ----

TEST(OraDateTimeShift, MovesAcrossDaysMonthsAndYearsAsPythonDoes) {
  for (const auto& c : test::kShiftCases) {
    SCOPED_TRACE(Format("%d-%d-%d %d:%d by %d", {c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Minutes}));
    int y = c.Year, m = c.Month, d = c.Day, h = c.Hour, mi = c.Minute;
    ShiftDateTime(y, m, d, h, mi, c.Minutes, true);
    EXPECT_EQ(std::make_tuple(y, m, d, h, mi),
              std::make_tuple(c.EndYear, c.EndMonth, c.EndDay, c.EndHour, c.EndMinute));
    // With false the same number of minutes is taken away, so the second call must undo the first,
    // including where the shift crossed a month or year end.
    ShiftDateTime(y, m, d, h, mi, c.Minutes, false);
    EXPECT_EQ(std::make_tuple(y, m, d, h, mi), std::make_tuple(c.Year, c.Month, c.Day, c.Hour, c.Minute));
  }
}

TEST(OraDateTimeShift, DatesThatDoNotExistRaise) {
  const TOCIDateTimeParts rows[] = {{1900, 2, 29, 0, 0, 0, 0}, {2024, 13, 1, 0, 0, 0, 0},
                                    {2024, 4, 31, 0, 0, 0, 0}, {2024, 1, 0, 0, 0, 0, 0},
                                    {2024, 1, 1, 24, 0, 0, 0}, {2024, 1, 1, 0, 60, 0, 0}};
  // The fields are checked before the shift. Without that, 29 February 1900 plus an hour would
  // silently become some other date.
  for (const auto& p : rows) {
    int y = p.Year, m = p.Month, d = p.Day, h = p.Hour, mi = p.Minute;
    EXPECT_TRUE(RaisesConvertError([&] { ShiftDateTime(y, m, d, h, mi, 60, true); })) << Show(p);
  }
  // Month and day 0 stand for the day before January 1, both ways.
  int y = 2024, m = 0, d = 0, h = 23, mi = 0;
  // 31 December 2023 23:00 plus 120 minutes is 1 January 01:00; further down, 01:00 on that same
  // day minus 120 minutes is 30 December 23:00. Only month and day 0 together have this meaning:
  // 2024-1-0 is among the rows that raise.
  ShiftDateTime(y, m, d, h, mi, 120, true);
  EXPECT_EQ(std::make_tuple(y, m, d, h, mi), std::make_tuple(2024, 1, 1, 1, 0));
  y = 2024, m = 0, d = 0, h = 1, mi = 0;
  ShiftDateTime(y, m, d, h, mi, 120, false);
  EXPECT_EQ(std::make_tuple(y, m, d, h, mi), std::make_tuple(2023, 12, 30, 23, 0));
}

// ---- values with zones ----

TEST(OraDateTimeZone, ConstructStoresUtcAndTheZone) {
  TOCIDateTime v(OCI_DTYPE_TIMESTAMP_TZ);
  v.Construct(2024, 3, 10, 10, 0, 0, 0, "+02:00");
  EXPECT_EQ(Show(Raw(v)), "2024-3-10 8:0:0.0");
  // Zone bytes hold the hour plus 20 and the minute plus 60, which keeps negative offsets
  // positive: +02:00 gives 22 and 60.
  EXPECT_EQ(v.Bytes()[11], 22);
  EXPECT_EQ(v.Bytes()[12], 60);
  EXPECT_EQ(Show(Local(v)), "2024-3-10 10:0:0.0");
  EXPECT_EQ(v.GetTimeZoneText(), "+02:00");

  for (const auto& c : test::kZoneValueCases) {
    SCOPED_TRACE(c.Text);
    // One value is reused for all rows, so Construct has to replace date, time and zone
    // completely. The 7 nanoseconds must come through the zone shift unchanged.
    v.Construct(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, 7, c.Zone);
    EXPECT_EQ(Show(Raw(v)), Show({c.UtcYear, c.UtcMonth, c.UtcDay, c.UtcHour, c.UtcMinute, c.UtcSecond, 7}));
    EXPECT_EQ(Show(Local(v)), Show({c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, 7}));
    EXPECT_EQ(v.GetTimeZoneText(), c.Zone);
    EXPECT_EQ(v.Check(), 0u);
  }
}

// Zone shifts across the start of the era step from 1 January 1 to 31
// December 1 BC and back; the leap days of 1 BC and 5 BC exist, that of
// 4 BC does not.
TEST(OraDateTimeZone, ShiftsAcrossTheStartOfTheEra) {
  // Local time minus the offset is UTC. In the second row 05:00 minus 5:45 is 23:15 of the day
  // before, which is in year -1 and not in year 0.
  const struct {
    TOCIDateTimeParts Local;
    const char* Zone;
    TOCIDateTimeParts Utc;
  } rows[] = {
      {{1, 1, 1, 0, 30, 0, 0}, "+01:00", {-1, 12, 31, 23, 30, 0, 0}},
      {{1, 1, 1, 5, 0, 0, 0}, "+05:45", {-1, 12, 31, 23, 15, 0, 0}},
      {{-1, 12, 31, 23, 30, 0, 0}, "-01:00", {1, 1, 1, 0, 30, 0, 0}},
      {{-1, 12, 31, 20, 0, 0, 0}, "-12:00", {1, 1, 1, 8, 0, 0, 0}},
      {{-1, 3, 1, 0, 10, 0, 0}, "+00:20", {-1, 2, 29, 23, 50, 0, 0}},
      {{-5, 3, 1, 0, 10, 0, 0}, "+00:20", {-5, 2, 29, 23, 50, 0, 0}},
      {{-4, 3, 1, 0, 10, 0, 0}, "+00:20", {-4, 2, 28, 23, 50, 0, 0}},
      {{-2, 1, 1, 0, 0, 0, 0}, "+14:00", {-3, 12, 31, 10, 0, 0, 0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(Show(r.Local) + " " + r.Zone);
    TOCIDateTime v(OCI_DTYPE_TIMESTAMP_TZ);
    v.Construct(r.Local.Year, r.Local.Month, r.Local.Day, r.Local.Hour, r.Local.Minute, 0, 0, r.Zone);
    EXPECT_EQ(Show(Raw(v)), Show(r.Utc));
    EXPECT_EQ(Show(Local(v)), Show(r.Local));
    EXPECT_EQ(v.Check(), 0u);
  }
  // Year 0 is refused as a starting point for any of these shifts, forward, backward or by a whole
  // day.
  for (int minutes : {1, -1, 1440}) {
    int y = 0, m = 1, d = 1, h = 0, mi = 0;
    EXPECT_TRUE(RaisesConvertError([&] { ShiftDateTime(y, m, d, h, mi, minutes, true); })) << minutes;
  }
  TOCIDateTime v(OCI_DTYPE_TIMESTAMP_TZ);
  EXPECT_TRUE(RaisesConvertError([&] { v.Construct(-4, 2, 29, 12, 0, 0, 0, "+01:00"); }));
}

TEST(OraDateTimeZone, ZoneTextForms) {
  // An empty message means the text is accepted; for refused texts Hour and Minute are not looked
  // at. The minutes may carry their own sign after the colon, as in "-3:-30". A missing colon, a
  // minute of 60 and an hour beyond the limits each raise a different message.
  const struct {
    const char* Text;
    int Hour, Minute;
    const char* Message;
  } rows[] = {
      {"-03:30", -3, -30, ""},
      {"+5:30", 5, 30, ""},
      {"+5:+30", 5, 30, ""},
      {"-3:-30", -3, -30, ""},
      {"-8:00", -8, 0, ""},
      {"13:00", 13, 0, ""},
      {"-00:30", 0, -30, ""},  // the sign holds for the minutes too
      {"+0:45", 0, 45, ""},
      {"+14:00", 14, 0, ""},  // Pacific/Kiritimati
      {"+14:45", 14, 45, ""},
      {"-12:00", -12, 0, ""},
      {"+15:00", 0, 0, SOra01874},
      {"-13:00", 0, 0, SOra01874},
      {"+05-30", 0, 0, SOra01821},
      {"+05", 0, 0, SOra01821},
      {"+05:60", 0, 0, SOra01875},
      {"+05:", 0, 0, SOra01858},
      {"UTC", 0, 0, SOra01858},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Text);
    TOCIDateTime v(OCI_DTYPE_TIMESTAMP_TZ);
    std::string message = MessageOf([&] { v.Construct(2024, 1, 1, 12, 0, 0, 0, r.Text); });
    EXPECT_EQ(message, r.Message);
    if (!message.empty()) continue;
    int hour, minute;
    v.GetTimeZoneOffset(hour, minute);
    EXPECT_EQ(std::make_tuple(hour, minute), std::make_tuple(r.Hour, r.Minute));
    EXPECT_EQ(Show(Local(v)), "2024-1-1 12:0:0.0");
  }
  TOCIDateTime v(OCI_DTYPE_TIMESTAMP_TZ);
  // With hour 0 the sign survives only in the minutes. If it were lost, UTC would come out as
  // 11:30 instead of 12:30.
  v.Construct(2024, 1, 1, 12, 0, 0, 0, "-00:30");
  EXPECT_EQ(v.GetTimeZoneText(), "-00:30");
  EXPECT_EQ(Show(Raw(v)), "2024-1-1 12:30:0.0");
}

TEST(OraDateTimeZone, WithoutZoneTextTheLocalOffsetOfThatTimeIsTaken) {
  TScopedTimeZone zone("America/St_Johns");
  TOCIDateTime v(OCI_DTYPE_TIMESTAMP_TZ);
  // The offset comes from the date being stored, not from the current one: -03:30 in January but
  // -02:30 in July, so 12:00 in July is 14:30 UTC.
  v.Construct(2024, 1, 15, 12, 0, 0, 0, "");
  EXPECT_EQ(v.GetTimeZoneText(), "-03:30");
  v.Construct(2024, 7, 15, 12, 0, 0, 0, "");
  EXPECT_EQ(v.GetTimeZoneText(), "-02:30");
  EXPECT_EQ(Show(Raw(v)), "2024-7-15 14:30:0.0");
}

TEST(OraDateTimeZone, CompareOrdersInstants) {
  TOCIDateTime a(OCI_DTYPE_TIMESTAMP_TZ), b(OCI_DTYPE_TIMESTAMP_TZ);
  // 12:00 at +02:00 and 05:00 at -05:00 are both 10:00 UTC, so they are equal despite different
  // bytes. One nanosecond then decides the order, while 12:00 at +05:45 is 06:15 UTC and therefore
  // earlier.
  a.Construct(2024, 1, 1, 12, 0, 0, 0, "+02:00");
  b.Construct(2024, 1, 1, 5, 0, 0, 0, "-05:00");
  EXPECT_EQ(a.Compare(b), 0);
  b.Construct(2024, 1, 1, 5, 0, 0, 1, "-05:00");
  EXPECT_EQ(a.Compare(b), -1);
  EXPECT_EQ(b.Compare(a), 1);
  b.Construct(2024, 1, 1, 12, 0, 0, 0, "+05:45");
  EXPECT_EQ(a.Compare(b), 1);

  TOCIDateTime ts(OCI_DTYPE_TIMESTAMP);
  ts.Construct(2024, 1, 1, 12, 0, 0, 0, "");
  // Values of different descriptor types do not compare, and neither does a filled value with an
  // empty one; both raise the same message.
  EXPECT_EQ(MessageOf([&] { ts.Compare(a); }), SOra01870);
  EXPECT_EQ(MessageOf([&] { ts.Compare(TOCIDateTime(OCI_DTYPE_TIMESTAMP)); }), SOra01870);
}

TEST(OraDateTimeZone, CompareOrdersTimestampsAsTheCalendarDoes) {
  std::vector<TOCIDateTime> values;
  // Tuples compare field by field from the year down, with signed years, which gives the calendar
  // order independently of the stored bytes.
  std::vector<std::tuple<int, int, int, int, int, int, uint32_t>> fields;
  for (const auto& c : test::kByteCases) {
    values.push_back(RawValue(OCI_DTYPE_TIMESTAMP, {c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, c.Nanoseconds}));
    fields.emplace_back(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, c.Nanoseconds);
  }
  for (size_t i = 0; i < values.size(); ++i)
    for (size_t j = 0; j < values.size(); ++j) {
      int expected = fields[i] < fields[j] ? -1 : fields[j] < fields[i] ? 1 : 0;
      // Every pair is compared in both directions, and each value with itself. ASSERT stops at the
      // first mismatch, as one fault could otherwise print a message for a great many pairs.
      ASSERT_EQ(values[i].Compare(values[j]), expected) << i << " " << j;
    }
}

TEST(OraDateTimeZone, SetDateAndSetTimeWorkInLocalTerms) {
  TOCIDateTime v(OCI_DTYPE_TIMESTAMP_TZ);
  v.Construct(2024, 1, 1, 23, 30, 15, 9, "+05:45");
  // SetDate replaces the local date and keeps the local time, fraction and zone. Setting the
  // stored UTC date instead would go wrong whenever the two dates differ.
  v.SetDate(2024, 2, 29);
  EXPECT_EQ(Show(Local(v)), "2024-2-29 23:30:15.9");
  v.SetTime(1, 2, 3, 4);
  EXPECT_EQ(Show(Local(v)), "2024-2-29 1:2:3.4");
  // 01:02:03 minus 5:45 is 19:17:03 of the previous day, so setting only the time also moves the
  // stored date back to 28 February.
  EXPECT_EQ(Show(Raw(v)), "2024-2-28 19:17:3.4");
  EXPECT_EQ(v.GetTimeZoneText(), "+05:45");
}

TEST(OraDateTimeZone, PlainTimestampHasNoZone) {
  TOCIDateTime v(OCI_DTYPE_TIMESTAMP);
  // A plain timestamp ignores the zone text: nothing is shifted or stored, and asking for its
  // offset raises.
  v.Construct(2024, 1, 1, 12, 0, 0, 0, "+05:00");
  EXPECT_EQ(Show(Raw(v)), "2024-1-1 12:0:0.0");
  int hour, minute;
  EXPECT_EQ(MessageOf([&] { v.GetTimeZoneOffset(hour, minute); }), SOra01878);
  TScopedTimeZone zone("America/St_Johns");
  // Unlike GetTimeZoneOffset, this answers from the process's zone at the value's own date, so
  // January and July differ. Hour and minute both carry the sign: -3 and -30.
  v.GetLocalTimeZone(hour, minute);
  EXPECT_EQ(std::make_tuple(hour, minute), std::make_tuple(-3, -30));
  v.Construct(2024, 7, 1, 12, 0, 0, 0, "");
  v.GetLocalTimeZone(hour, minute);
  EXPECT_EQ(std::make_tuple(hour, minute), std::make_tuple(-2, -30));
}

TEST(OraDateTimeZone, AssignCopiesBytesPrecisionAndType) {
  TOCIDateTime source(OCI_DTYPE_TIMESTAMP_TZ);
  source.Construct(2024, 1, 1, 12, 0, 0, 5, "-03:30");
  source.SetPrecision(3);
  TOCIDateTime target(OCI_DTYPE_TIMESTAMP);
  target.Assign(source);
  EXPECT_EQ(target.DescriptorType(), OCI_DTYPE_TIMESTAMP_TZ);
  EXPECT_EQ(target.Precision(), 3);
  EXPECT_EQ(test::ToHex(target.Bytes()), test::ToHex(source.Bytes()));
  // Assigning an empty value empties the target and takes over its precision, 9 for a new value,
  // so the earlier 3 must not linger.
  target.Assign(TOCIDateTime(OCI_DTYPE_TIMESTAMP));
  EXPECT_TRUE(target.IsEmpty());
  EXPECT_EQ(target.Precision(), 9);
}

TEST(OraDateTimeZone, ValuesThatCannotBeStoredOrReadRaise) {
  TOCIDateTime v(OCI_DTYPE_TIMESTAMP_TZ);
  // 23:00 at -05:00 is 04:00 UTC on 1 January 10000, a year the bytes cannot hold, although the
  // local date itself is fine.
  EXPECT_EQ(MessageOf([&] { v.Construct(9999, 12, 31, 23, 0, 0, 0, "-05:00"); }), SOra01841);
  EXPECT_TRUE(RaisesConvertError([&] { v.Construct(2023, 2, 29, 12, 0, 0, 0, "+01:00"); }));
  // A month of 13 from the wire.
  v.SetBytes(test::FromHex("787c0d01010101 00000000 163c"));
  int y, m, d;
  EXPECT_TRUE(RaisesConvertError([&] { v.GetDate(y, m, d); }));
}

// ---- the local zone ----

TEST(OraLocalZone, OffsetsAtUtcTimesAgreeWithZoneinfo) {
  std::string current;
  std::optional<TScopedTimeZone> zone;
  for (const auto& c : test::kLocalUtcCases) {
    if (current != c.Zone) {
      // The old scope ends before the next begins, so scopes never overlap. The zone is switched
      // only when the name changes from one row to the next.
      zone.reset();
      zone.emplace(c.Zone);
      current = c.Zone;
    }
    TOCIDateTimeParts p{c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, 0};
    // The fields are UTC here, so each instant has exactly one offset.
    EXPECT_EQ(LocalOffsetAtUtc(InstantOf(p)), c.OffsetMinutes) << c.Zone << " " << Show(p);
  }
}

TEST(OraLocalZone, OffsetsForWallClockTimesAgreeWithZoneinfo) {
  std::string current;
  std::optional<TScopedTimeZone> zone;
  for (const auto& c : test::kLocalWallCases) {
    if (current != c.Zone) {
      zone.reset();
      zone.emplace(c.Zone);
      current = c.Zone;
    }
    TOCIDateTimeParts p{c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, 0};
    // InstantOf counts the wall-clock fields as if they were UTC, and LocalOffsetAtLocal expects
    // exactly that count of local seconds, not a true instant.
    EXPECT_EQ(LocalOffsetAtLocal(InstantOf(p)), c.OffsetMinutes) << c.Zone << " " << Show(p);
  }
}

// Wall-clock times a second apart at both edges of every change, in zones
// whose early offsets are not whole minutes.
TEST(OraLocalZone, OffsetsAtEveryChangeAgreeWithZoneinfo) {
  for (size_t zoneIndex = 0; zoneIndex < std::size(test::kChangeZones); ++zoneIndex) {
    const char* name = test::kChangeZones[zoneIndex].Name;
    TScopedTimeZone zone(name);
    int checked = 0, wrong = 0;
    for (const auto& c : test::kWallOffsetCases) {
      // Each row names its zone by its index in kChangeZones, so the order of that table matters.
      if (c.Zone != static_cast<int>(zoneIndex)) continue;
      ++checked;
      int32_t offset = LocalOffsetAtLocal(c.LocalSeconds);
      // All mismatches are counted, but only the first five are printed; the count itself is
      // checked after the loop.
      if (offset != c.OffsetMinutes && ++wrong <= 5)
        ADD_FAILURE() << name << " " << Show(PartsOfInstant(c.LocalSeconds)) << ": " << offset
                      << " minutes, zoneinfo " << c.OffsetMinutes;
    }
    // Guards against a zone whose rows are missing from the table, which would otherwise pass
    // without checking anything.
    EXPECT_GT(checked, 10) << name;
    EXPECT_EQ(wrong, 0) << name;
  }
}

TEST(OraLocalZone, LocalTimeZoneValuesUseTheOffsetOfTheirInstant) {
  std::string current;
  std::optional<TScopedTimeZone> zone;
  for (const auto& c : test::kLocalValueCases) {
    if (current != c.Zone) {
      zone.reset();
      zone.emplace(c.Zone);
      current = c.Zone;
    }
    TOCIDateTimeParts wall{c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, 250};
    SCOPED_TRACE(std::string(c.Zone) + " " + Show(wall));
    TOCIDateTime ltz(OCI_DTYPE_TIMESTAMP_LTZ);
    ltz.Construct(wall.Year, wall.Month, wall.Day, wall.Hour, wall.Minute, wall.Second, 250, "");
    EXPECT_EQ(Show(Raw(ltz)), Show({c.UtcYear, c.UtcMonth, c.UtcDay, c.UtcHour, c.UtcMinute, c.UtcSecond, 250}));
    // A local-zone value keeps only the UTC time, so reading it back uses the offset at that
    // instant. Around a zone change the result can differ from the time put in, hence the separate
    // Back fields.
    EXPECT_EQ(Show(Local(ltz)),
              Show({c.BackYear, c.BackMonth, c.BackDay, c.BackHour, c.BackMinute, c.BackSecond, 250}));
    int hour, minute;
    ltz.GetTimeZoneOffset(hour, minute);
    // Adding works for negative offsets because both parts carry the sign: -3 and -30 give -210.
    EXPECT_EQ(hour * 60 + minute, c.OffsetMinutes);
    EXPECT_LT(std::abs(minute), 60);

    // A zone value without zone text keeps the offset the wall-clock time
    // was read at, so it shows that time again.
    TOCIDateTime tz(OCI_DTYPE_TIMESTAMP_TZ);
    tz.Construct(wall.Year, wall.Month, wall.Day, wall.Hour, wall.Minute, wall.Second, 250, "");
    EXPECT_EQ(Show(Raw(tz)), Show(Raw(ltz)));
    EXPECT_EQ(Show(Local(tz)), Show(wall));
    // Wall-clock time minus UTC is the offset used on reading, in seconds: 12:00 stored as 14:30
    // UTC gives -9000 / 60 = -150 minutes.
    int64_t readAt = (InstantOf(wall) - InstantOf(Raw(ltz))) / 60;
    tz.GetTimeZoneOffset(hour, minute);
    EXPECT_EQ(hour * 60 + minute, readAt);
  }
}

}  // namespace
}  // namespace kx
