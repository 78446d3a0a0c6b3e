#include "core/KxTimeStamp.h"

#include <gtest/gtest.h>

#include "DateParts.h"
#include "LocalZone.h"
#include "core/KxDateTime.h"
#include "core/KxExceptions.h"

namespace kx {
namespace {

bool Same(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour &&
         a.Minute == b.Minute && a.Second == b.Second && a.Fractions == b.Fractions;
}

std::string Show(const TSQLTimeStamp& t) {
  return Format("%d-%d-%d %d:%d:%d.%d",
                {t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Fractions});
}

TSQLTimeStamp Wall(const TSQLTimeStampOffset& t) {
  return {t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Fractions};
}

TSQLTimeStampOffset At(const TSQLTimeStamp& t, int16_t zoneHour, int16_t zoneMinute) {
  return {t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Fractions, zoneHour, zoneMinute};
}

// Records with their date-time value (days since 1899-12-30, the time of day
// subtracted before that day) and four formatted forms, all from Python's
// datetime and strftime.
struct TRecordRow {
  TSQLTimeStamp ts;
  double dateTime;
  const char* iso;        // yyyy-mm-dd hh:mm:ss.zzz
  const char* longDate;   // dddd, mmmm d, yyyy
  const char* shortDate;  // ddd dd-mmm-yy
  const char* clock12;    // h:nn AM/PM
};
const TRecordRow kRecords[] = {
    {{2021, 3, 4, 5, 6, 7, 8}, 44259.212581111111, "2021-03-04 05:06:07.008", "Thursday, March 4, 2021", "Thu 04-Mar-21", "5:06 AM"},
    {{1899, 12, 29, 12, 0, 0, 0}, -1.5, "1899-12-29 12:00:00.000", "Friday, December 29, 1899", "Fri 29-Dec-99", "12:00 PM"},
    {{1994, 11, 6, 20, 49, 37, 123}, 34644.867790775468, "1994-11-06 20:49:37.123", "Sunday, November 6, 1994", "Sun 06-Nov-94", "8:49 PM"},
    {{2000, 2, 29, 0, 0, 0, 0}, 36585, "2000-02-29 00:00:00.000", "Tuesday, February 29, 2000", "Tue 29-Feb-00", "12:00 AM"},
    {{1, 1, 1, 23, 59, 59, 999}, -693593.99999998847, "0001-01-01 23:59:59.999", "Monday, January 1, 0001", "Mon 01-Jan-01", "11:59 PM"},
    {{9999, 12, 31, 12, 30, 0, 500}, 2958465.5208391207, "9999-12-31 12:30:00.500", "Friday, December 31, 9999", "Fri 31-Dec-99", "12:30 PM"},
    {{1850, 6, 15, 0, 30, 15, 50}, -18095.021007523148, "1850-06-15 00:30:15.050", "Saturday, June 15, 1850", "Sat 15-Jun-50", "12:30 AM"},
    {{2024, 12, 25, 13, 0, 0, 0}, 45651.541666666664, "2024-12-25 13:00:00.000", "Wednesday, December 25, 2024", "Wed 25-Dec-24", "1:00 PM"},
};

TEST(SQLTimeStamp, RecordsAgreeWithPython) {
  for (const TRecordRow& r : kRecords) {
    SCOPED_TRACE(r.iso);
    EXPECT_NEAR(SQLTimeStampAsDateTime(r.ts), r.dateTime, kHalfMs);
    EXPECT_TRUE(Same(SQLTimeStampFromDateTime(r.dateTime), r.ts)) << Show(SQLTimeStampFromDateTime(r.dateTime));
    EXPECT_EQ(FormatSQLTimeStamp("yyyy-mm-dd hh:mm:ss.zzz", r.ts), r.iso);
    EXPECT_EQ(FormatSQLTimeStamp("dddd, mmmm d, yyyy", r.ts), r.longDate);
    EXPECT_EQ(FormatSQLTimeStamp("ddd dd-mmm-yy", r.ts), r.shortDate);
    EXPECT_EQ(FormatSQLTimeStamp("h:nn AM/PM", r.ts), r.clock12);
    TSQLTimeStamp parsed{};
    ASSERT_TRUE(TryStrToSQLTimeStamp(r.iso, parsed));
    EXPECT_TRUE(Same(parsed, r.ts)) << Show(parsed);
    EXPECT_TRUE(IsValidSQLTimeStamp(r.ts));
    EXPECT_NO_THROW(CheckSQLTimeStamp(r.ts));
  }
  EXPECT_EQ(SQLTimeStampAsDateTime(NullSQLTimeStamp), 0);
  EXPECT_TRUE(Same(SQLTimeStampFromDateTime(0), {1899, 12, 30, 0, 0, 0, 0}));
}

TEST(SQLTimeStamp, AsDateTimeRaisesForImpossibleFields) {
  struct Row {
    TSQLTimeStamp ts;
    const char* message;
  };
  const Row rows[] = {
      {{2021, 2, 30, 0, 0, 0, 0}, "2021-2-30 is not a valid date specification"},
      {{0, 0, 0, 5, 0, 0, 0}, "0-0-0 is not a valid date specification"},
      {{2021, 1, 1, 24, 0, 0, 0}, "24:0:0.0 is not a valid time specification"},
      {{2021, 1, 1, 0, 0, 0, 1000}, "0:0:0.1000 is not a valid time specification"},
  };
  for (const Row& r : rows) {
    try {
      SQLTimeStampAsDateTime(r.ts);
      ADD_FAILURE() << r.message;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
  }
  // Only the low 16 bits of Fractions count as milliseconds.
  EXPECT_NEAR(SQLTimeStampAsDateTime({1899, 12, 30, 0, 0, 0, 0x10000 + 500}), 500.0 / MSecsPerDay, 1e-12);
}

TEST(SQLTimeStamp, FormatTokens) {
  const TSQLTimeStamp ts{2021, 3, 4, 5, 6, 7, 0};
  const TSQLTimeStamp afternoon{2021, 3, 4, 13, 0, 9, 0};
  const TSQLTimeStamp justAfterMidnight{2021, 3, 4, 0, 59, 0, 0};
  struct Row {
    const char* format;
    TSQLTimeStamp ts;
    const char* text;
  };
  const Row rows[] = {
      {"", ts, "2021-03-04 05:06:07"},
      {"", {2021, 3, 4, 0, 0, 0, 0}, "2021-03-04"},
      {"c", {2021, 3, 4, 0, 0, 0, 1}, "2021-03-04 00:00:00"},
      {"hh:mm", ts, "05:06"},
      {"mm", ts, "03"},
      {"m/d/yy", ts, "3-4-21"},
      {"yyy", {21, 1, 1, 0, 0, 0, 0}, "0021"},
      {"Hh", ts, "55"},
      {"hhhh nnn sss", ts, "05 06 07"},
      {"h AM/PM", afternoon, "1 PM"},
      {"h am/pm", afternoon, "1 pm"},
      {"h aM/Pm", ts, "5 aM"},
      {"h", justAfterMidnight, "0"},
      {"h am/pm", justAfterMidnight, "12 am"},
      {"hh a/p", afternoon, "01 p"},
      {"hh A/P", ts, "05 A"},
      {"h ampm", afternoon, "1 PM"},
      {"h 'h' am/pm", afternoon, "13 h pm"},  // the look-ahead stops at any h
      // A quoted a is passed over; m after h is the minute, p a letter, m the month.
      {"h \"a\"m/pm x am/pm", afternoon, "1 a0-p3 x pm"},
      {"aaaa aaa", ts, "Thursday Thu"},
      {"a b", ts, "a b"},
      {"t|tt", ts, "05:06|05:06:07"},
      {"ddddd|dddddd|ddddddd", ts, "2021-03-04|2021-03-04|2021-03-04"},
      {"'yyyy' \"dd\" yyyy", ts, "yyyy dd 2021"},
      {"yyyy 'open", ts, "2021 open"},
      {"zzz", {2021, 3, 4, 0, 0, 0, 5}, "005"},
      {"z", {2021, 3, 4, 0, 0, 0, 123}, "1"},
      {"zzzzzzzzz", {2021, 3, 4, 0, 0, 0, 123}, "0000123"},
      {"zz", {2021, 3, 4, 0, 0, 0, 4000000000u}, "40"},
      {"mmm mmmm", {2021, 13, 1, 0, 0, 0, 0}, " "},
      {"q!", ts, "q!"},
  };
  for (const Row& r : rows) EXPECT_EQ(FormatSQLTimeStamp(r.format, r.ts), r.text) << r.format;

  // Day names need a real date.
  EXPECT_THROW(FormatSQLTimeStamp("ddd", {2021, 2, 30, 0, 0, 0, 0}), EConvertError);
}

TEST(SQLTimeStamp, FormatFollowsSettingsAndNestsTwoLevels) {
  TFormatSettings s = FormatSettings();
  s.DateSeparator = '.';
  s.TimeSeparator = 0;
  s.ShortDateFormat = "dd/mm/yyyy";
  s.LongTimeFormat = "hh:nn:ss";
  s.TimePMString = "nachm.";
  const TSQLTimeStamp ts{2021, 3, 4, 15, 6, 7, 0};
  EXPECT_EQ(FormatSQLTimeStamp("", ts, s), "04.03.2021 150607");
  EXPECT_EQ(FormatSQLTimeStamp("h ampm", ts, s), "3 nachm.");

  // A format reached at the third level adds nothing (the blank between
  // date and time is no format).
  s.ShortDateFormat = "[c]";
  EXPECT_EQ(FormatSQLTimeStamp("c", ts, s), "[ ] 150607");
  EXPECT_EQ(FormatSQLTimeStamp("<ddddd>", ts, s), "<[ ]>");
}

TEST(SQLTimeStamp, FormatSpillsPastItsBuffer) {
  std::string format, expected;
  for (int i = 0; i < 300; ++i) {
    format += "yyyy\"-\"";
    expected += "2021-";
  }
  EXPECT_EQ(FormatSQLTimeStamp(format, {2021, 3, 4, 0, 0, 0, 0}), expected);
}

TEST(SQLTimeStamp, ParseTakesTheFractionFromTheText) {
  struct Row {
    const char* text;
    bool ok;
    TSQLTimeStamp ts;
  };
  const Row rows[] = {
      {"2021-03-04 05:06:07.5", true, {2021, 3, 4, 5, 6, 7, 500}},
      {"2021-03-04 05:06:07.05", true, {2021, 3, 4, 5, 6, 7, 50}},
      {"2021-03-04 05:06:07.123", true, {2021, 3, 4, 5, 6, 7, 123}},
      {"2021-03-04 05:06:07.1234", true, {2021, 3, 4, 5, 6, 7, 1234}},
      {"2021-03-04 05:06:07", true, {2021, 3, 4, 5, 6, 7, 0}},
      {"2021-03-04 00:00:00.25", true, {2021, 3, 4, 0, 0, 0, 250}},
      {"2021-03-04 05:06:00.5", true, {2021, 3, 4, 5, 6, 0, 500}},
      {"2021-03-04 15:16:17.5", true, {2021, 3, 4, 15, 16, 17, 500}},
      {"2021-03-04 1:06:07.5 PM", true, {2021, 3, 4, 13, 6, 7, 500}},
      {"2021-03-04", true, {2021, 3, 4, 0, 0, 0, 0}},
      {"2021-02-30 05:06:07", false, NullSQLTimeStamp},
      {"not a date", false, NullSQLTimeStamp},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    TSQLTimeStamp ts{1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(TryStrToSQLTimeStamp(r.text, ts), r.ok);
    EXPECT_TRUE(Same(ts, r.ts)) << Show(ts);
  }
  TSQLTimeStamp untouched{1, 2, 3, 4, 5, 6, 7};
  EXPECT_FALSE(TryStrToSQLTimeStamp("", untouched));
  EXPECT_TRUE(Same(untouched, {1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(TryStrToSQLTimeStampFmt("", untouched, FormatSettings()));
  EXPECT_TRUE(Same(untouched, NullSQLTimeStamp));

  // Six fraction digits with 6 asked.
  TSQLTimeStamp ts{};
  ASSERT_TRUE(TryStrToSQLTimeStamp("2021-03-04 05:06:07.5", ts, 6));
  EXPECT_EQ(ts.Fractions, 500000u);

  EXPECT_THROW(TryStrToSQLTimeStamp("2021-03-04 05:06:07.99999999999", ts), EConvertError);
  try {
    ParseSQLTimeStamp("2021-13-01");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Could not parse SQL TimeStamp string");
  }
  EXPECT_TRUE(Same(ParseSQLTimeStamp("2021-03-04 05:06:07.5"), {2021, 3, 4, 5, 6, 7, 500}));
}

TEST(SQLTimeStamp, ParseWithGivenSettings) {
  TFormatSettings s = FormatSettings();
  s.DateSeparator = '/';
  s.ShortDateFormat = "dd/mm/yyyy";
  TSQLTimeStamp ts{};
  ASSERT_TRUE(TryStrToSQLTimeStampFmt("04/03/2021 05:06:07", ts, s));
  EXPECT_TRUE(Same(ts, {2021, 3, 4, 5, 6, 7, 0}));
  EXPECT_FALSE(TryStrToSQLTimeStampFmt("2021-03-04", ts, s));
}

TEST(SQLTimeStamp, ParseOffsets) {
  struct Row {
    const char* text;
    bool ok;
    TSQLTimeStampOffset ts;
  };
  const Row rows[] = {
      {"2021-03-04 05:06:07 -05:30", true, {2021, 3, 4, 5, 6, 7, 0, -5, 30}},
      {"2021-03-04 05:06:07 +05:45", true, {2021, 3, 4, 5, 6, 7, 0, 5, 45}},
      {"2021-03-04 05:06:07   +01:00", true, {2021, 3, 4, 5, 6, 7, 0, 1, 0}},
      {"2021-03-04 05:06:07.25 +01:00", true, {2021, 3, 4, 5, 6, 7, 250, 1, 0}},
      {"2021-03-04 05:06:07 +14:00", true, {2021, 3, 4, 5, 6, 7, 0, 14, 0}},
      {"2021-03-04 05:06:07 -12:00", true, {2021, 3, 4, 5, 6, 7, 0, -12, 0}},
      {"2021-03-04 05:06:07", true, {2021, 3, 4, 5, 6, 7, 0, 0, 0}},
      {"2021-03-04 05:06:07  ", true, {2021, 3, 4, 5, 6, 7, 0, 0, 0}},
      {"2021-03-04", true, {2021, 3, 4, 0, 0, 0, 0, 0, 0}},
      {"2021-03-04 05:06:07 +15:00", false, NullSQLTimeStampOffset},
      {"2021-03-04 05:06:07 -13:00", false, NullSQLTimeStampOffset},
      {"2021-03-04 05:06:07 +14:30", false, NullSQLTimeStampOffset},
      {"2021-02-30 05:06:07 +01:00", false, NullSQLTimeStampOffset},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    TSQLTimeStampOffset ts{1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(TryStrToSQLTimeStampOffset(r.text, ts), r.ok);
    EXPECT_TRUE(Same(Wall(ts), Wall(r.ts))) << Show(Wall(ts));
    EXPECT_EQ(ts.TimeZoneHour, r.ts.TimeZoneHour);
    EXPECT_EQ(ts.TimeZoneMinute, r.ts.TimeZoneMinute);
  }
  TSQLTimeStampOffset untouched{1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_FALSE(TryStrToSQLTimeStampOffset("", untouched));
  EXPECT_EQ(untouched.TimeZoneMinute, 9);

  // A zone that is no time of day raises the time parser's error.
  try {
    TryStrToSQLTimeStampOffset("2021-03-04 05:06:07 +0530", untouched);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'0530' is not a valid time");
  }
  try {
    ParseSQLTimeStampOffset("2021-03-04 05:06:07 +15:00");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Could not parse SQL TimeStamp Offset string");
  }
}

TEST(SQLTimeStamp, OffsetRecordsTakeTheLocalZone) {
  {
    TLocalZone zone("XXX-05:30");
    TSQLTimeStampOffset t = SQLTimeStampOffsetFromDateTime(0.5);
    EXPECT_EQ(t.TimeZoneHour, 5);
    EXPECT_EQ(t.TimeZoneMinute, 30);
    TSQLTimeStampOffset parsed{};
    ASSERT_TRUE(TryStrToSQLTimeStampOffset("2021-03-04 05:06:07", parsed));
    EXPECT_EQ(parsed.TimeZoneHour, 0);  // no zone in the text: 0, not the local one
  }
  {
    TLocalZone zone("XXX+03:30");
    TSQLTimeStampOffset t = SQLTimeStampOffsetFromDateTime(0.5);
    EXPECT_EQ(t.TimeZoneHour, -3);
    EXPECT_EQ(t.TimeZoneMinute, 30);
    EXPECT_TRUE(Same(SQLTimeStampOffsetToUTC(t), {1899, 12, 30, 15, 30, 0, 0}));
  }
  TSQLTimeStampOffset z = SQLTimeStampOffsetFromDateTimeAndZone(36526.25, -7, 0);
  EXPECT_TRUE(Same(SQLTimeStampOffsetToUTC(z), {2000, 1, 1, 13, 0, 0, 0}));
  EXPECT_NEAR(SQLTimeStampOffsetAsDateTime(z), 36526.25, kHalfMs);
  EXPECT_EQ(SQLTimeStampOffsetAsDateTime(NullSQLTimeStampOffset), 0);
}

TEST(SQLTimeStamp, UtcConversionsAndComparison) {
  const TSQLTimeStamp ten{2021, 3, 4, 10, 0, 0, 0};
  const TSQLTimeStamp eight{2021, 3, 4, 8, 0, 0, 0};
  EXPECT_EQ(CompareSQLTimeStampOffsets(At(ten, 2, 0), At(eight, 0, 0)), 0);
  EXPECT_LT(CompareSQLTimeStampOffsets(At(ten, 3, 0), At(eight, 0, 0)), 0);
  EXPECT_GT(CompareSQLTimeStampOffsets(At(ten, -1, 0), At(ten, 0, 0)), 0);

  struct Row {
    TSQLTimeStampOffset local;
    TSQLTimeStamp utc;
  };
  const Row rows[] = {
      {{2021, 3, 4, 0, 30, 5, 9, 1, 0}, {2021, 3, 3, 23, 30, 5, 9}},
      {{2021, 3, 1, 0, 30, 0, 0, 5, 45}, {2021, 2, 28, 18, 45, 0, 0}},
      {{2020, 12, 31, 22, 0, 0, 0, -5, 0}, {2021, 1, 1, 3, 0, 0, 0}},
      {{2021, 3, 4, 23, 50, 0, 0, -3, 30}, {2021, 3, 5, 3, 20, 0, 0}},
      {{2021, 3, 4, 12, 0, 0, 0, 0, 30}, {2021, 3, 4, 12, 30, 0, 0}},  // hour 0: read as -00:30
      {{2021, 3, 4, 12, 0, 0, 0, 0, 0}, {2021, 3, 4, 12, 0, 0, 0}},
      {{2000, 2, 29, 23, 0, 0, 0, -14, 0}, {2000, 3, 1, 13, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Show(r.utc));
    EXPECT_TRUE(Same(SQLTimeStampOffsetToUTC(r.local), r.utc)) << Show(SQLTimeStampOffsetToUTC(r.local));
    // Reading the UTC record at the same offset gives the wall clock back.
    TSQLTimeStampOffset back = At(r.utc, r.local.TimeZoneHour, r.local.TimeZoneMinute);
    EXPECT_TRUE(Same(SQLTimeStampOffsetFromUTC(back), Wall(r.local))) << Show(SQLTimeStampOffsetFromUTC(back));
  }
  EXPECT_EQ(CompareSQLTimeStamps(ten, eight), 1);
  EXPECT_EQ(CompareSQLTimeStamps(eight, ten), -1);
  EXPECT_EQ(CompareSQLTimeStamps(ten, ten), 0);
  EXPECT_EQ(CompareSQLTimeStamps({2021, 1, 1, 0, 0, 0, 1}, {2021, 1, 1, 0, 0, 0, 4000000000u}), -1);
}

TEST(SQLTimeStamp, ValidityRules) {
  EXPECT_TRUE(IsSQLTimeStampBlank(NullSQLTimeStamp));
  EXPECT_FALSE(IsSQLTimeStampBlank({0, 0, 0, 0, 0, 0, 1}));
  EXPECT_TRUE(IsSQLTimeStampOffsetBlank(NullSQLTimeStampOffset));
  EXPECT_FALSE(IsSQLTimeStampOffsetBlank({0, 0, 0, 0, 0, 0, 0, 0, 1}));

  EXPECT_TRUE(IsValidSQLTimeStamp({2021, 3, 4, 0, 0, 0, 5000}));  // Fractions not tested
  EXPECT_FALSE(IsValidSQLTimeStamp({2021, 2, 29, 0, 0, 0, 0}));
  EXPECT_TRUE(IsValidSQLTimeStamp({2024, 2, 29, 23, 59, 59, 0}));

  struct Row {
    const char* label;
    TSQLTimeStampOffset ts;
    bool passes;
  };
  const Row rows[] = {
      {"blank", NullSQLTimeStampOffset, true},
      {"time only", {0, 0, 0, 12, 30, 0, 0, 0, 0}, true},
      {"fractions only", {0, 0, 0, 0, 0, 0, 999999, 0, 0}, true},
      {"date only", {2021, 3, 4, 0, 0, 0, 0, 0, 0}, true},
      {"month 13", {2021, 13, 1, 0, 0, 0, 0, 0, 0}, false},
      {"day 0", {2021, 3, 0, 0, 0, 0, 0, 0, 0}, false},
      {"year 0", {0, 3, 4, 0, 0, 0, 0, 0, 0}, false},
      {"Feb 30", {2021, 2, 30, 0, 0, 0, 0, 0, 0}, false},
      {"hour 24", {2021, 3, 4, 24, 0, 0, 0, 0, 0}, false},
      {"second 60", {0, 0, 0, 0, 0, 60, 0, 0, 0}, false},
      {"zone -14:00", {2021, 3, 4, 0, 0, 0, 0, -14, 0}, true},
      {"zone +14:30", {2021, 3, 4, 0, 0, 0, 0, 14, 30}, false},
      {"zone +15", {2021, 3, 4, 0, 0, 0, 0, 15, 0}, false},
      {"zone minute 60", {2021, 3, 4, 0, 0, 0, 0, 1, 60}, false},
      {"negative zone minute hides no field", {1, 0, 0, 0, 0, 0, 0, 0, -1}, false},
  };
  for (const Row& r : rows) {
    TSQLTimeStamp plain = Wall(r.ts);
    bool zoneInRange = r.ts.TimeZoneHour == 0 && r.ts.TimeZoneMinute == 0;
    if (r.passes) {
      EXPECT_NO_THROW(CheckSQLTimeStampOffset(r.ts)) << r.label;
      if (zoneInRange) {
        EXPECT_NO_THROW(CheckSQLTimeStamp(plain)) << r.label;
      }
    } else {
      try {
        CheckSQLTimeStampOffset(r.ts);
        ADD_FAILURE() << r.label;
      } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Invalid SQL date/time values") << r.label;
      }
      if (zoneInRange) {
        EXPECT_THROW(CheckSQLTimeStamp(plain), EConvertError) << r.label;
      }
    }
  }
  // The Boolean test allows -12..14, the raising check -14..14.
  EXPECT_FALSE(IsValidSQLTimeStampOffset({2021, 3, 4, 0, 0, 0, 0, -13, 0}));
  EXPECT_NO_THROW(CheckSQLTimeStampOffset({2021, 3, 4, 0, 0, 0, 0, -13, 0}));
}

TEST(SQLTimeStamp, VariantsOwnAndCheckTheirRecords) {
  ASSERT_NE(SQLTimeStampVariantCode(), varEmpty);
  ASSERT_NE(SQLTimeStampOffsetVariantCode(), varEmpty);
  ASSERT_NE(SQLTimeStampVariantCode(), SQLTimeStampOffsetVariantCode());

  const TSQLTimeStamp ts{2021, 3, 4, 5, 6, 7, 8};
  TVariant v = MakeSQLTimeStampVariant(ts);
  EXPECT_TRUE(IsSQLTimeStampVariant(v));
  EXPECT_FALSE(IsSQLTimeStampOffsetVariant(v));
  EXPECT_TRUE(Same(VariantToSQLTimeStamp(v), ts));
  TVariant copy = v;
  EXPECT_NE(copy.Pointer(), v.Pointer());
  EXPECT_TRUE(Same(VariantToSQLTimeStamp(copy), ts));
  EXPECT_EQ(v.Compare(copy), 0);
  TVariant later = MakeSQLTimeStampVariant({2021, 3, 4, 5, 6, 8, 0});
  EXPECT_EQ(v.Compare(later), -1);
  EXPECT_EQ(later.Compare(v), 1);
  EXPECT_THROW(v.Compare(TVariant(int32_t(1))), EVariantError);
  EXPECT_THROW(v.AsString(), EVariantError);
  EXPECT_TRUE(Same(VariantToSQLTimeStamp(MakeNullSQLTimeStampVariant()), NullSQLTimeStamp));

  // An invalid record leaves the variant empty, even one that held a value.
  TVariant target = MakeSQLTimeStampVariant(ts);
  try {
    SetSQLTimeStampVariant(target, {2021, 2, 30, 0, 0, 0, 0});
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid SQL date/time values");
  }
  EXPECT_TRUE(target.IsEmpty());

  EXPECT_TRUE(Same(VariantToSQLTimeStamp(TVariant()), NullSQLTimeStamp));
  EXPECT_TRUE(Same(VariantToSQLTimeStamp(TVariant::Null()), NullSQLTimeStamp));
  EXPECT_TRUE(Same(VariantToSQLTimeStamp(TVariant(1.5)), {1899, 12, 31, 12, 0, 0, 0}));
  EXPECT_TRUE(Same(VariantToSQLTimeStamp(TVariant::FromDate(-1.25)), {1899, 12, 29, 6, 0, 0, 0}));
  for (const TVariant& bad : {TVariant("2021-03-04"), TVariant(int32_t(5)),
                              MakeSQLTimeStampOffsetVariant({2021, 3, 4, 0, 0, 0, 0, 1, 0})}) {
    try {
      VariantToSQLTimeStamp(bad);
      ADD_FAILURE();
    } catch (const EVariantError& e) {
      EXPECT_STREQ(e.what(), "Invalid variant type cast");
    }
  }
}

TEST(SQLTimeStamp, OffsetVariants) {
  TVariant a = MakeSQLTimeStampOffsetVariant({2021, 3, 4, 10, 0, 0, 0, 2, 0});
  TVariant b = MakeSQLTimeStampOffsetVariant({2021, 3, 4, 8, 0, 0, 0, 0, 0});
  EXPECT_TRUE(IsSQLTimeStampOffsetVariant(a));
  EXPECT_EQ(a.Compare(b), 0);  // the same instant
  EXPECT_THROW(a.Compare(MakeSQLTimeStampVariant({2021, 3, 4, 8, 0, 0, 0})), EVariantError);
  TVariant c = a;
  EXPECT_EQ(VariantToSQLTimeStampOffset(c).TimeZoneHour, 2);

  TSQLTimeStampOffset fromText = VariantToSQLTimeStampOffset(TVariant("2021-03-04 05:06:07.5 -05:30"));
  EXPECT_EQ(fromText.Fractions, 500u);
  EXPECT_EQ(fromText.TimeZoneHour, -5);
  EXPECT_EQ(VariantToSQLTimeStampOffset(TVariant(AnsiString("2021-03-04 05:06:07 +01:00"))).TimeZoneHour, 1);
  EXPECT_EQ(VariantToSQLTimeStampOffset(TVariant::FromOleStr(u"2021-03-04")).Day, 4);
  EXPECT_THROW(VariantToSQLTimeStampOffset(TVariant("nonsense")), EConvertError);
  EXPECT_TRUE(IsSQLTimeStampOffsetBlank(VariantToSQLTimeStampOffset(TVariant::Null())));
  EXPECT_TRUE(IsSQLTimeStampOffsetBlank(VariantToSQLTimeStampOffset(MakeNullSQLTimeStampOffsetVariant())));
  EXPECT_EQ(VariantToSQLTimeStampOffset(TVariant(0.25)).Hour, 6);
  EXPECT_THROW(VariantToSQLTimeStampOffset(TVariant(true)), EVariantError);

  TVariant target;
  EXPECT_THROW(SetSQLTimeStampOffsetVariant(target, {2021, 3, 4, 0, 0, 0, 0, 15, 0}), EConvertError);
  EXPECT_TRUE(target.IsEmpty());

  TSQLTimeStampOffsetData holder("2021-03-04 05:06:07 +05:45");
  EXPECT_EQ(holder.DateTime().TimeZoneMinute, 45);
  EXPECT_STREQ(holder.ClassName(), "TSQLTimeStampOffsetData");
  EXPECT_THROW(TSQLTimeStampOffsetData("2021-03-04 05:06:07 +15:00"), EConvertError);
}

}  // namespace
}  // namespace kx
