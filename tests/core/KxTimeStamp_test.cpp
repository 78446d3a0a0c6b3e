/*
 * Checks SQL time stamp records, with and without a zone offset, as they pass to and from
 * date-time doubles, text and variants. Expected values are mostly fixed tables, many computed
 * with Python, which loops run through the library while Same compares the records and Show prints
 * them. Fractions are microseconds, but a date-time double carries whole milliseconds here, so the
 * two routes have different expectations. Some tests change process-wide state, such as the time
 * zone, the default code page or the C locale, through scoped objects that must live as long as
 * the checks that depend on them.
 */
#include "core/KxTimeStamp.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "DateParts.h"
#include "LocalZone.h"
#include "ScopedEnvironment.h"
#include "core/KxCodePage.h"
#include "core/KxDateTime.h"
#include "core/KxExceptions.h"

namespace kx {
namespace {

// Compares each field exactly, so a difference of one microsecond counts.
bool Same(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour &&
         a.Minute == b.Minute && a.Second == b.Second && a.Fractions == b.Fractions;
}

// Numbers are not padded, and the last one is a count of microseconds: {2021, 3, 4, 5, 6, 7, 8000}
// prints as "2021-3-4 5:6:7.8000", which means 8 ms and not 0.8 s.
std::string Show(const TSQLTimeStamp& t) {
  return Format("%d-%d-%d %d:%d:%d.%d",
                {t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Fractions});
}

// Drops the zone and keeps the clock reading as it stands; no shift to UTC takes place.
TSQLTimeStamp Wall(const TSQLTimeStampOffset& t) {
  return {t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Fractions};
}

// The reverse of Wall: attaches a zone to an unchanged clock reading. At(10:00, 2, 0) is therefore
// the instant 08:00 UTC.
TSQLTimeStampOffset At(const TSQLTimeStamp& t, int16_t zoneHour, int16_t zoneMinute) {
  return {t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Fractions, zoneHour, zoneMinute};
}

// The process's default code page read from LC_ALL = `locale` (the
// environment only) for one scope; the environment is put back after.
class TDefaultCodePage {
 public:
  // The member is initialised before the body runs, so the code page is worked out from the new
  // LC_ALL.
  explicit TDefaultCodePage(const char* locale) : FLcAll("LC_ALL", locale) { InitDefaultSystemCodePage(); }
  // Members are destroyed after this body, so the variable is put back by hand first. Without that
  // call the code page would be read again from the test's locale and stay in force for later
  // tests.
  ~TDefaultCodePage() {
    FLcAll.Restore();
    InitDefaultSystemCodePage();
  }
  // A copy would restore the variable and reset the code page a second time, at a moment of its
  // own.
  TDefaultCodePage(const TDefaultCodePage&) = delete;
  TDefaultCodePage& operator=(const TDefaultCodePage&) = delete;

 private:
  TScopedEnv FLcAll;
};

// Records with their date-time value (days since 1899-12-30, the time of day
// subtracted before that day) and four formatted forms, all from Python's
// datetime and strftime (the first as isoformat(" ", "microseconds")).
struct TRecordRow {
  TSQLTimeStamp ts;
  // On negative days the fraction still counts forward from midnight: 1899-12-29 12:00 is -1 with
  // 0.5 subtracted, so -1.5 and not -0.5.
  double dateTime;
  const char* iso;        // yyyy-mm-dd hh:mm:ss.zzzzzz
  const char* longDate;   // dddd, mmmm d, yyyy
  const char* shortDate;  // ddd dd-mmm-yy
  const char* clock12;    // h:nn AM/PM
};
// The rows cover days before the base date, a leap day, the first and last year, and noon and
// midnight for the 12-hour clock. Their fractions are whole milliseconds, since the test expects
// each record back unchanged from its double.
const TRecordRow kRecords[] = {
    {{2021, 3, 4, 5, 6, 7, 8000}, 44259.212581111111, "2021-03-04 05:06:07.008000", "Thursday, March 4, 2021", "Thu 04-Mar-21", "5:06 AM"},
    {{1899, 12, 29, 12, 0, 0, 0}, -1.5, "1899-12-29 12:00:00.000000", "Friday, December 29, 1899", "Fri 29-Dec-99", "12:00 PM"},
    {{1994, 11, 6, 20, 49, 37, 123000}, 34644.867790775468, "1994-11-06 20:49:37.123000", "Sunday, November 6, 1994", "Sun 06-Nov-94", "8:49 PM"},
    {{2000, 2, 29, 0, 0, 0, 0}, 36585, "2000-02-29 00:00:00.000000", "Tuesday, February 29, 2000", "Tue 29-Feb-00", "12:00 AM"},
    {{1, 1, 1, 23, 59, 59, 999000}, -693593.99999998847, "0001-01-01 23:59:59.999000", "Monday, January 1, 0001", "Mon 01-Jan-01", "11:59 PM"},
    {{9999, 12, 31, 12, 30, 0, 500000}, 2958465.5208391207, "9999-12-31 12:30:00.500000", "Friday, December 31, 9999", "Fri 31-Dec-99", "12:30 PM"},
    {{1850, 6, 15, 0, 30, 15, 50000}, -18095.021007523148, "1850-06-15 00:30:15.050000", "Saturday, June 15, 1850", "Sat 15-Jun-50", "12:30 AM"},
    {{2024, 12, 25, 13, 0, 0, 0}, 45651.541666666664, "2024-12-25 13:00:00.000000", "Wednesday, December 25, 2024", "Wed 25-Dec-24", "1:00 PM"},
};

TEST(SQLTimeStamp, RecordsAgreeWithPython) {
  for (const TRecordRow& r : kRecords) {
    SCOPED_TRACE(r.iso);
    // A time of day is rarely exact as a binary fraction, so the double is compared with a
    // tolerance, while the record made from it must match exactly.
    EXPECT_NEAR(SQLTimeStampAsDateTime(r.ts), r.dateTime, kHalfMs);
    EXPECT_TRUE(Same(SQLTimeStampFromDateTime(r.dateTime), r.ts)) << Show(SQLTimeStampFromDateTime(r.dateTime));
    EXPECT_EQ(FormatSQLTimeStamp("yyyy-mm-dd hh:mm:ss.zzzzzz", r.ts), r.iso);
    EXPECT_EQ(FormatSQLTimeStamp("dddd, mmmm d, yyyy", r.ts), r.longDate);
    EXPECT_EQ(FormatSQLTimeStamp("ddd dd-mmm-yy", r.ts), r.shortDate);
    EXPECT_EQ(FormatSQLTimeStamp("h:nn AM/PM", r.ts), r.clock12);
    TSQLTimeStamp parsed{};
    ASSERT_TRUE(TryStrToSQLTimeStamp(r.iso, parsed));
    EXPECT_TRUE(Same(parsed, r.ts)) << Show(parsed);
    EXPECT_TRUE(IsValidSQLTimeStamp(r.ts));
    EXPECT_NO_THROW(CheckSQLTimeStamp(r.ts));
  }
  // The blank record and the base date both belong to 0, but the way back gives 1899-12-30, so a
  // blank record does not survive a round trip through a double.
  EXPECT_EQ(SQLTimeStampAsDateTime(NullSQLTimeStamp), 0);
  EXPECT_TRUE(Same(SQLTimeStampFromDateTime(0), {1899, 12, 30, 0, 0, 0, 0}));
}

TEST(SQLTimeStamp, AsDateTimeRaisesForImpossibleFields) {
  struct Row {
    TSQLTimeStamp ts;
    const char* message;
  };
  // A blank date is accepted by this conversion just when the whole record is blank: 0-0-0 with 5
  // hours raises. The date and the time are reported by separate messages. In the fraction rows
  // 1,000,000 us appears as 1000 ms and 4,000,000,000 us as 4000000 ms.
  const Row rows[] = {
      {{2021, 2, 30, 0, 0, 0, 0}, "2021-2-30 is not a valid date specification"},
      {{0, 0, 0, 5, 0, 0, 0}, "0-0-0 is not a valid date specification"},
      {{2021, 1, 1, 24, 0, 0, 0}, "24:0:0.0 is not a valid time specification"},
      // A second's worth of microseconds is no fraction; the date library
      // names it in milliseconds.
      {{2021, 1, 1, 0, 0, 0, 1000000}, "0:0:0.1000 is not a valid time specification"},
      {{2021, 1, 1, 0, 0, 0, 4000000000u}, "0:0:0.4000000 is not a valid time specification"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Show(r.ts));
    try {
      SQLTimeStampAsDateTime(r.ts);
      // Reached when the call returns normally; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << r.message;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
  }
}

// Fractions in microseconds against date-time values: a value's milliseconds
// become Fractions x 1000, and a record's Fractions count in whole
// milliseconds (999,999 us is 999 ms, never the next second).  The values
// are Python's: (datetime(2021, 3, 4, 5, 6, 7, us // 1000 * 1000) -
// datetime(1899, 12, 30)) / timedelta(days=1).
TEST(SQLTimeStamp, FractionsAreMicroseconds) {
  struct Row {
    uint32_t fractions;
    double dateTime;
    uint32_t decoded;  // SQLTimeStampFromDateTime(dateTime).Fractions
  };
  // 0x10000 + 500 is 66,036 us, so 66 ms and 66000 on the way back. Held in 16 bits it would
  // shrink to 500 us, which is 0 ms.
  const Row rows[] = {
      {999999, 44259.21259258102, 999000},
      {1500, 44259.21258103009, 1000},
      {999, 44259.21258101852, 0},
      {565536, 44259.21258755787, 565000},
      {0x10000 + 500, 44259.212581782405, 66000},  // all 32 bits count
      {8000, 44259.212581111111, 8000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fractions);
    const TSQLTimeStamp ts{2021, 3, 4, 5, 6, 7, r.fractions};
    EXPECT_NEAR(SQLTimeStampAsDateTime(ts), r.dateTime, kHalfMs);
    // A zone of +01:00 leaves the double unchanged: the conversion gives the wall clock, not UTC.
    EXPECT_NEAR(SQLTimeStampOffsetAsDateTime(At(ts, 1, 0)), r.dateTime, kHalfMs);
    const TSQLTimeStamp back = SQLTimeStampFromDateTime(r.dateTime);
    EXPECT_TRUE(Same(back, {2021, 3, 4, 5, 6, 7, r.decoded})) << Show(back);
    EXPECT_EQ(SQLTimeStampOffsetFromDateTimeAndZone(r.dateTime, 1, 0).Fractions, r.decoded);
  }
  // The last valid fraction is 999,999; one more would be a full second. Both record kinds share
  // this limit.
  EXPECT_TRUE(IsValidSQLTimeStamp({2021, 3, 4, 5, 6, 7, 999999}));
  EXPECT_FALSE(IsValidSQLTimeStamp({2021, 3, 4, 5, 6, 7, 1000000}));
  EXPECT_TRUE(IsValidSQLTimeStampOffset({2021, 3, 4, 5, 6, 7, 999999, 1, 0}));
  EXPECT_FALSE(IsValidSQLTimeStampOffset({2021, 3, 4, 5, 6, 7, 1000000, 1, 0}));
}

TEST(SQLTimeStamp, FormatTokens) {
  // Month, day, hour, minute and second all differ, so a token that picks up the wrong field shows
  // in the text.
  const TSQLTimeStamp ts{2021, 3, 4, 5, 6, 7, 0};
  const TSQLTimeStamp afternoon{2021, 3, 4, 13, 0, 9, 0};
  // Hour 0 is the special case of the 12-hour clock: "12" with a day-half marker in the format,
  // "0" without one.
  const TSQLTimeStamp justAfterMidnight{2021, 3, 4, 0, 59, 0, 0};
  struct Row {
    const char* format;
    TSQLTimeStamp ts;
    const char* text;
  };
  // An empty format gives the date, and the time when there is one; a fraction of 1 us already
  // counts as a time, though it prints as 00:00:00. The letter m means minutes after an hour token
  // and the month otherwise. A slash prints the date separator, hence "3-4-21". A run must keep
  // one letter case, so "Hh" is two tokens and gives "55". Markers written with a slash keep the
  // format's own case ("aM"), while ampm takes its text from the settings.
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
      // z runs read the six-digit microseconds from the left, as Python's
      // strftime("%f")[:n]; past six (seven at most) with zeros.
      {"zzz", {2021, 3, 4, 0, 0, 0, 5000}, "005"},
      {"z", {2021, 3, 4, 0, 0, 0, 123000}, "1"},
      {"zzzzzz", {2021, 3, 4, 0, 0, 0, 123456}, "123456"},
      {"zzzzzz", {2021, 3, 4, 0, 0, 0, 5}, "000005"},
      {"zz", {2021, 3, 4, 0, 0, 0, 5}, "00"},
      {"zzz", {2021, 3, 4, 0, 0, 0, 999999}, "999"},
      {"ss.zzzzzzz", {2021, 3, 4, 0, 0, 7, 123456}, "07.1234560"},
      {"zzzzzzzzz", {2021, 3, 4, 0, 0, 0, 123}, "0001230"},
      {"zz", {2021, 3, 4, 0, 0, 0, 4000000000u}, "40"},
      {"mmm mmmm", {2021, 13, 1, 0, 0, 0, 0}, " "},
      {"q!", ts, "q!"},
  };
  // The format is printed on failure, since many rows share the same record.
  for (const Row& r : rows) EXPECT_EQ(FormatSQLTimeStamp(r.format, r.ts), r.text) << r.format;

  // Day names need a real date.
  EXPECT_THROW(FormatSQLTimeStamp("ddd", {2021, 2, 30, 0, 0, 0, 0}), EConvertError);
}

TEST(SQLTimeStamp, FormatFollowsSettingsAndNestsTwoLevels) {
  // Works on a copy, so the settings the other tests read stay as they are.
  TFormatSettings s = FormatSettings();
  s.DateSeparator = '.';
  // A zero separator prints nothing, which is why "hh:nn:ss" gives "150607" below.
  s.TimeSeparator = 0;
  s.ShortDateFormat = "dd/mm/yyyy";
  s.LongTimeFormat = "hh:nn:ss";
  s.TimePMString = "nachm.";
  const TSQLTimeStamp ts{2021, 3, 4, 15, 6, 7, 0};
  // The empty format joins the short date and the long time with a blank. The slashes of the date
  // format come out as the dot set above.
  EXPECT_EQ(FormatSQLTimeStamp("", ts, s), "04.03.2021 150607");
  EXPECT_EQ(FormatSQLTimeStamp("h ampm", ts, s), "3 nachm.");

  // A format reached at the third level adds nothing (the blank between
  // date and time is no format).
  s.ShortDateFormat = "[c]";
  // The outer c runs "[c]" as the date. The inner c stands one level deeper, where its date and
  // time formats add nothing and just the blank between them remains, giving "[ ]". The outer
  // blank and time follow.
  EXPECT_EQ(FormatSQLTimeStamp("c", ts, s), "[ ] 150607");
  EXPECT_EQ(FormatSQLTimeStamp("<ddddd>", ts, s), "<[ ]>");
}

TEST(SQLTimeStamp, FormatSpillsPastItsBuffer) {
  std::string format, expected;
  // Each round adds seven characters of format and five of output, 1,500 characters of output in
  // the end. The dash is quoted, so it is copied as plain text.
  for (int i = 0; i < 300; ++i) {
    format += "yyyy\"-\"";
    expected += "2021-";
  }
  EXPECT_EQ(FormatSQLTimeStamp(format, {2021, 3, 4, 0, 0, 0, 0}), expected);
}

// A double would lose everything below a millisecond, so the microseconds have to come from the
// text. Extra digits are cut and not rounded: .1234567 gives 123456, and a long run of nines gives
// 999999 without carrying into the next second.
TEST(SQLTimeStamp, ParseTakesTheFractionFromTheText) {
  struct Row {
    const char* text;
    bool ok;
    TSQLTimeStamp ts;
  };
  // The fraction digits read as six, padded or cut: Python's
  // datetime.fromisoformat(text).microsecond.
  const Row rows[] = {
      {"2021-03-04 05:06:07.5", true, {2021, 3, 4, 5, 6, 7, 500000}},
      {"2021-03-04 05:06:07.05", true, {2021, 3, 4, 5, 6, 7, 50000}},
      {"2021-03-04 05:06:07.123", true, {2021, 3, 4, 5, 6, 7, 123000}},
      {"2021-03-04 05:06:07.1234", true, {2021, 3, 4, 5, 6, 7, 123400}},
      {"2021-03-04 05:06:07.123456", true, {2021, 3, 4, 5, 6, 7, 123456}},
      {"2021-03-04 05:06:07.1234567", true, {2021, 3, 4, 5, 6, 7, 123456}},
      {"2021-03-04 05:06:07.99999999999", true, {2021, 3, 4, 5, 6, 7, 999999}},
      {"2021-03-04 05:06:07.000001", true, {2021, 3, 4, 5, 6, 7, 1}},
      {"2021-03-04 05:06:07.0000009", true, {2021, 3, 4, 5, 6, 7, 0}},
      {"2021-03-04 05:06:07", true, {2021, 3, 4, 5, 6, 7, 0}},
      {"2021-03-04 00:00:00.25", true, {2021, 3, 4, 0, 0, 0, 250000}},
      {"2021-03-04 05:06:00.5", true, {2021, 3, 4, 5, 6, 0, 500000}},
      {"2021-03-04 15:16:17.5", true, {2021, 3, 4, 15, 16, 17, 500000}},
      {"2021-03-04 1:06:07.5 PM", true, {2021, 3, 4, 13, 6, 7, 500000}},
      {"2021-03-04", true, {2021, 3, 4, 0, 0, 0, 0}},
      {"2021-02-30 05:06:07", false, NullSQLTimeStamp},
      {"not a date", false, NullSQLTimeStamp},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // Starts with ones in each field, so a refused text must be seen to overwrite the record with
    // the blank one.
    TSQLTimeStamp ts{1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(TryStrToSQLTimeStamp(r.text, ts), r.ok);
    EXPECT_TRUE(Same(ts, r.ts)) << Show(ts);
  }
  // Empty text is treated differently by the two functions: this one leaves the record alone,
  // while the one with settings blanks it. Both return false, so the record after a false result
  // depends on which was called.
  TSQLTimeStamp untouched{1, 2, 3, 4, 5, 6, 7};
  EXPECT_FALSE(TryStrToSQLTimeStamp("", untouched));
  EXPECT_TRUE(Same(untouched, {1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(TryStrToSQLTimeStampFmt("", untouched, FormatSettings()));
  EXPECT_TRUE(Same(untouched, NullSQLTimeStamp));

  // The fraction reader at other digit counts: padded or cut likewise.
  struct FractionRow {
    const char* text;
    int digits;
    uint32_t fractions;
  };
  // The result is scaled to the digit count asked for, so ".5" is 500 at three digits and 500000
  // at six. Nine nines still fit in 32 bits, whose largest value is 4294967295.
  const FractionRow fractionRows[] = {
      {"2021-03-04 05:06:07.5", 3, 500},
      {"2021-03-04 05:06:07.1234", 3, 123},
      {"2021-03-04 05:06:07.5", 6, 500000},
      {"2021-03-04 05:06:07.999999999999", 9, 999999999},
      {"2021-03-04 05:06:07", 6, 0},
  };
  for (const FractionRow& r : fractionRows)
    EXPECT_EQ(ParseSQLTimeStampFractions(r.text, FormatSettings(), r.digits), r.fractions)
        << r.text << " " << r.digits;
  // Past nine digits a value can outgrow 32 bits: the integer conversion's error.
  try {
    // Eleven nines exceed 4294967295, and the conversion raises instead of wrapping round.
    ParseSQLTimeStampFractions("2021-03-04 05:06:07.99999999999", FormatSettings(), 11);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'99999999999' is not a valid integer value");
  }

  try {
    // The parsing function without Try raises for text that the Try form answers with false; month
    // 13 is such a case.
    ParseSQLTimeStamp("2021-13-01");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Could not parse SQL TimeStamp string");
  }
  EXPECT_TRUE(Same(ParseSQLTimeStamp("2021-03-04 05:06:07.5"), {2021, 3, 4, 5, 6, 7, 500000}));
}

TEST(SQLTimeStamp, ParseWithGivenSettings) {
  TFormatSettings s = FormatSettings();
  s.DateSeparator = '/';
  // The day comes first, so 04/03/2021 is the fourth of March. The dashed date is then refused,
  // since it matches neither the separator nor the order.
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
  // The sign is held by the hour alone: -05:30 is stored as -5 and 30. Text is accepted from
  // -12:00 to +14:00, so +14:30 fails although its hour is in range. Missing zone text, with or
  // without trailing blanks, means a zone of 0. Blanks before the zone may be several.
  const Row rows[] = {
      {"2021-03-04 05:06:07 -05:30", true, {2021, 3, 4, 5, 6, 7, 0, -5, 30}},
      {"2021-03-04 05:06:07 +05:45", true, {2021, 3, 4, 5, 6, 7, 0, 5, 45}},
      {"2021-03-04 05:06:07   +01:00", true, {2021, 3, 4, 5, 6, 7, 0, 1, 0}},
      {"2021-03-04 05:06:07.25 +01:00", true, {2021, 3, 4, 5, 6, 7, 250000, 1, 0}},
      {"2021-03-04 05:06:07.1234567 +01:00", true, {2021, 3, 4, 5, 6, 7, 123456, 1, 0}},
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
    // Ones in all nine fields, zone included, show that a refused text clears the zone too.
    TSQLTimeStampOffset ts{1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(TryStrToSQLTimeStampOffset(r.text, ts), r.ok);
    EXPECT_TRUE(Same(Wall(ts), Wall(r.ts))) << Show(Wall(ts));
    EXPECT_EQ(ts.TimeZoneHour, r.ts.TimeZoneHour);
    EXPECT_EQ(ts.TimeZoneMinute, r.ts.TimeZoneMinute);
  }
  // Empty text returns false without touching the record, as in the form without a zone.
  TSQLTimeStampOffset untouched{1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_FALSE(TryStrToSQLTimeStampOffset("", untouched));
  EXPECT_EQ(untouched.TimeZoneMinute, 9);

  // A zone that is no time of day raises the time parser's error.
  try {
    // The Try form can still raise: a zone without a colon reaches the time parser, whose
    // exception passes through. Callers have to be ready for both a false result and an
    // EConvertError.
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
    // The sign in a TZ string is reversed, as POSIX counts west of Greenwich as positive:
    // "XXX-05:30" is five and a half hours ahead of UTC.
    TLocalZone zone("XXX-05:30");
    TSQLTimeStampOffset t = SQLTimeStampOffsetFromDateTime(0.5);
    EXPECT_EQ(t.TimeZoneHour, 5);
    EXPECT_EQ(t.TimeZoneMinute, 30);
    TSQLTimeStampOffset parsed{};
    ASSERT_TRUE(TryStrToSQLTimeStampOffset("2021-03-04 05:06:07", parsed));
    EXPECT_EQ(parsed.TimeZoneHour, 0);  // no zone in the text: 0, not the local one
  }
  {
    // Behind UTC this time, so the zone is -3 and 30. Noon on the base date, the value 0.5, is
    // then 15:30 UTC.
    TLocalZone zone("XXX+03:30");
    TSQLTimeStampOffset t = SQLTimeStampOffsetFromDateTime(0.5);
    EXPECT_EQ(t.TimeZoneHour, -3);
    EXPECT_EQ(t.TimeZoneMinute, 30);
    EXPECT_TRUE(Same(SQLTimeStampOffsetToUTC(t), {1899, 12, 30, 15, 30, 0, 0}));
  }
  // 36526.25 is 2000-01-01 06:00. Seven hours behind UTC makes that 13:00 UTC, yet converting the
  // record back to a double returns the local 36526.25.
  TSQLTimeStampOffset z = SQLTimeStampOffsetFromDateTimeAndZone(36526.25, -7, 0);
  EXPECT_TRUE(Same(SQLTimeStampOffsetToUTC(z), {2000, 1, 1, 13, 0, 0, 0}));
  EXPECT_NEAR(SQLTimeStampOffsetAsDateTime(z), 36526.25, kHalfMs);
  EXPECT_EQ(SQLTimeStampOffsetAsDateTime(NullSQLTimeStampOffset), 0);
}

TEST(SQLTimeStamp, UtcConversionsAndComparison) {
  const TSQLTimeStamp ten{2021, 3, 4, 10, 0, 0, 0};
  const TSQLTimeStamp eight{2021, 3, 4, 8, 0, 0, 0};
  // Comparison is by instant and not by clock reading: 10:00 at +02:00 equals 08:00 UTC, at +03:00
  // it is 07:00 and earlier, and at -01:00 it is 11:00 and later than 10:00 UTC.
  EXPECT_EQ(CompareSQLTimeStampOffsets(At(ten, 2, 0), At(eight, 0, 0)), 0);
  EXPECT_LT(CompareSQLTimeStampOffsets(At(ten, 3, 0), At(eight, 0, 0)), 0);
  EXPECT_GT(CompareSQLTimeStampOffsets(At(ten, -1, 0), At(ten, 0, 0)), 0);

  struct Row {
    TSQLTimeStampOffset local;
    TSQLTimeStamp utc;
  };
  // The shift must carry across day, month and year: 00:30 on March 1 less 5:45 is 18:45 on
  // February 28, and 22:00 on December 31 at -05:00 is 03:00 in the new year. The minutes take
  // their sign from the hour, which is why an hour of 0 needs a rule of its own. Fractions pass
  // through unchanged.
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
  // The comparison of plain records returns exactly 1, -1 or 0, and the variant tests rely on the
  // same values.
  EXPECT_EQ(CompareSQLTimeStamps(ten, eight), 1);
  EXPECT_EQ(CompareSQLTimeStamps(eight, ten), -1);
  EXPECT_EQ(CompareSQLTimeStamps(ten, ten), 0);
  // Fractions are compared as unsigned numbers. As a signed 32-bit value 4000000000 would be
  // negative and sort before 1.
  EXPECT_EQ(CompareSQLTimeStamps({2021, 1, 1, 0, 0, 0, 1}, {2021, 1, 1, 0, 0, 0, 4000000000u}), -1);
}

TEST(SQLTimeStamp, ValidityRules) {
  EXPECT_TRUE(IsSQLTimeStampBlank(NullSQLTimeStamp));
  // One microsecond is enough to make a record non-blank, and so is a single zone minute in the
  // offset form below.
  EXPECT_FALSE(IsSQLTimeStampBlank({0, 0, 0, 0, 0, 0, 1}));
  EXPECT_TRUE(IsSQLTimeStampOffsetBlank(NullSQLTimeStampOffset));
  EXPECT_FALSE(IsSQLTimeStampOffsetBlank({0, 0, 0, 0, 0, 0, 0, 0, 1}));

  EXPECT_TRUE(IsValidSQLTimeStamp({2021, 3, 4, 0, 0, 0, 5000}));
  EXPECT_FALSE(IsValidSQLTimeStamp({2021, 2, 29, 0, 0, 0, 0}));
  EXPECT_TRUE(IsValidSQLTimeStamp({2024, 2, 29, 23, 59, 59, 0}));

  struct Row {
    const char* label;
    TSQLTimeStampOffset ts;
    bool passes;
  };
  // A zero date is accepted as a whole, for blank and time-only records, but a zero year or day
  // beside other date fields is not. In the last row year 1 and zone minute -1 add up to 0, so a
  // blank test that summed the fields would wrongly let it pass.
  const Row rows[] = {
      {"blank", NullSQLTimeStampOffset, true},
      {"time only", {0, 0, 0, 12, 30, 0, 0, 0, 0}, true},
      {"fractions only", {0, 0, 0, 0, 0, 0, 999999, 0, 0}, true},
      {"a second of fractions", {0, 0, 0, 0, 0, 0, 1000000, 0, 0}, false},
      {"a second of fractions with a date", {2021, 3, 4, 0, 0, 0, 1000000, 0, 0}, false},
      {"4,000 seconds of fractions", {2021, 3, 4, 5, 6, 7, 4000000000u, 0, 0}, false},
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
    // True just for a zone of exactly 0:00, which is narrower than the name says. Rows with
    // another zone may fail because of it, so they say nothing about the plain check, which sees
    // no zone.
    bool zoneInRange = r.ts.TimeZoneHour == 0 && r.ts.TimeZoneMinute == 0;
    if (r.passes) {
      // The checks return nothing, so passing means not raising.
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
  // The two kinds need codes of their own; ASSERT ends the test here, as the checks below depend
  // on telling them apart.
  ASSERT_NE(SQLTimeStampVariantCode(), varEmpty);
  ASSERT_NE(SQLTimeStampOffsetVariantCode(), varEmpty);
  ASSERT_NE(SQLTimeStampVariantCode(), SQLTimeStampOffsetVariantCode());

  const TSQLTimeStamp ts{2021, 3, 4, 5, 6, 7, 8};
  TVariant v = MakeSQLTimeStampVariant(ts);
  EXPECT_TRUE(IsSQLTimeStampVariant(v));
  EXPECT_FALSE(IsSQLTimeStampOffsetVariant(v));
  EXPECT_TRUE(Same(VariantToSQLTimeStamp(v), ts));
  // A copy owns a second record: the pointers differ while the contents are equal.
  TVariant copy = v;
  EXPECT_NE(copy.Pointer(), v.Pointer());
  EXPECT_TRUE(Same(VariantToSQLTimeStamp(copy), ts));
  EXPECT_EQ(v.Compare(copy), 0);
  TVariant later = MakeSQLTimeStampVariant({2021, 3, 4, 5, 6, 8, 0});
  // One second later decides the order, although the later record has the smaller fraction.
  EXPECT_EQ(v.Compare(later), -1);
  EXPECT_EQ(later.Compare(v), 1);
  // No conversion is attempted between a time stamp and a number, or to text; both raise
  // EVariantError.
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
  // The earlier value is gone after a failed set, so a caller that needs it must keep its own
  // copy.
  EXPECT_TRUE(target.IsEmpty());

  // Empty and Null variants read as the blank record. Doubles and dates go through the date-time
  // rules: 1.5 is noon on 1899-12-31, and -1.25 is 06:00 on 1899-12-29, as the quarter day counts
  // forward from midnight.
  EXPECT_TRUE(Same(VariantToSQLTimeStamp(TVariant()), NullSQLTimeStamp));
  EXPECT_TRUE(Same(VariantToSQLTimeStamp(TVariant::Null()), NullSQLTimeStamp));
  EXPECT_TRUE(Same(VariantToSQLTimeStamp(TVariant(1.5)), {1899, 12, 31, 12, 0, 0, 0}));
  EXPECT_TRUE(Same(VariantToSQLTimeStamp(TVariant::FromDate(-1.25)), {1899, 12, 29, 6, 0, 0, 0}));
  // Text, integers and the offset kind are refused here and not converted, even text that the
  // parser would accept.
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
  // 10:00 at +02:00 and 08:00 at zero are one instant, so the variants compare as equal although
  // their fields differ.
  TVariant a = MakeSQLTimeStampOffsetVariant({2021, 3, 4, 10, 0, 0, 0, 2, 0});
  TVariant b = MakeSQLTimeStampOffsetVariant({2021, 3, 4, 8, 0, 0, 0, 0, 0});
  EXPECT_TRUE(IsSQLTimeStampOffsetVariant(a));
  EXPECT_EQ(a.Compare(b), 0);  // the same instant
  // The two kinds do not compare with each other, even for the same clock reading.
  EXPECT_THROW(a.Compare(MakeSQLTimeStampVariant({2021, 3, 4, 8, 0, 0, 0})), EVariantError);
  TVariant c = a;
  EXPECT_EQ(VariantToSQLTimeStampOffset(c).TimeZoneHour, 2);

  // Unlike the plain kind, the offset kind accepts text, whether narrow, AnsiString or wide, and
  // reads fraction and zone from it.
  TSQLTimeStampOffset fromText = VariantToSQLTimeStampOffset(TVariant("2021-03-04 05:06:07.5 -05:30"));
  EXPECT_EQ(fromText.Fractions, 500000u);
  EXPECT_EQ(fromText.TimeZoneHour, -5);
  EXPECT_EQ(VariantToSQLTimeStampOffset(TVariant(AnsiString("2021-03-04 05:06:07 +01:00"))).TimeZoneHour, 1);
  EXPECT_EQ(VariantToSQLTimeStampOffset(TVariant::FromOleStr(u"2021-03-04")).Day, 4);
  // Unreadable text raises the conversion error, whereas a type that is not accepted, such as the
  // Boolean below, raises the variant error.
  EXPECT_THROW(VariantToSQLTimeStampOffset(TVariant("nonsense")), EConvertError);
  EXPECT_TRUE(IsSQLTimeStampOffsetBlank(VariantToSQLTimeStampOffset(TVariant::Null())));
  EXPECT_TRUE(IsSQLTimeStampOffsetBlank(VariantToSQLTimeStampOffset(MakeNullSQLTimeStampOffsetVariant())));
  // A quarter of a day is 6 hours.
  EXPECT_EQ(VariantToSQLTimeStampOffset(TVariant(0.25)).Hour, 6);
  EXPECT_THROW(VariantToSQLTimeStampOffset(TVariant(true)), EVariantError);

  TVariant target;
  // +15:00 is outside the zone range, so the set raises and the target stays empty.
  EXPECT_THROW(SetSQLTimeStampOffsetVariant(target, {2021, 3, 4, 0, 0, 0, 0, 15, 0}), EConvertError);
  EXPECT_TRUE(target.IsEmpty());

  // The holder can be built straight from text; a zone out of range raises from the constructor,
  // so no object comes into being.
  TSQLTimeStampOffsetData holder("2021-03-04 05:06:07 +05:45");
  EXPECT_EQ(holder.DateTime().TimeZoneMinute, 45);
  EXPECT_STREQ(holder.ClassName(), "TSQLTimeStampOffsetData");
  EXPECT_THROW(TSQLTimeStampOffsetData("2021-03-04 05:06:07 +15:00"), EConvertError);
}

// An indirect copy of a by-reference variant of either kind stays a
// reference to the same holder, as a built-in by-reference variant does when
// copied; a direct copy (or an indirect one of an owning variant) makes a
// holder of its own.  ASan reports a holder freed twice or lost.
TEST(SQLTimeStamp, VariantCopyOfAReference) {
  // Sets the pattern for the two custom kinds: copying a by-reference variant keeps both its type
  // code and its pointer.
  int32_t referent = 5;
  const TVariant builtIn = TVariant::FromByRef(&referent, varInteger);
  const TVariant builtInCopy = builtIn;
  EXPECT_EQ(builtInCopy.VarType(), builtIn.VarType());
  EXPECT_EQ(builtInCopy.Pointer(), builtIn.Pointer());

  struct Row {
    const char* label;
    // Owns the holder that the references below point to, so it has to outlive them.
    TVariant owner;
  };
  const Row rows[] = {
      {"time stamp", MakeSQLTimeStampVariant({2021, 3, 4, 5, 6, 7, 8})},
      {"time stamp offset", MakeSQLTimeStampOffsetVariant({2021, 3, 4, 5, 6, 7, 8, -5, 30})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const uint16_t code = r.owner.VarType();
    // Looked up by code so that Copy can be called directly with each value of its flag. The
    // pointer is used below, so a failed look-up must end the test.
    const TCustomVariantType* kind = TCustomVariantType::Find(code);
    ASSERT_NE(kind, nullptr);
    // Built from the owner's pointer and code; it borrows the holder and must not free it.
    const TVariant ref = TVariant::FromByRef(r.owner.Pointer(), code);

    TVariant indirect;
    // The last argument asks for an indirect copy, so the result shares the owner's pointer.
    kind->Copy(indirect, ref, true);
    EXPECT_EQ(indirect.VarType(), ref.VarType());
    EXPECT_EQ(indirect.Pointer(), r.owner.Pointer());

    TVariant direct;
    // A direct copy follows the reference: it has the plain code, a new pointer and equal
    // contents, and owns what it holds.
    kind->Copy(direct, ref, false);
    EXPECT_EQ(direct.VarType(), code);
    EXPECT_NE(direct.Pointer(), r.owner.Pointer());
    EXPECT_EQ(direct.Compare(r.owner), 0);

    TVariant owned;
    // The indirect flag matters just for a reference; an owning source still gets a separate
    // holder, as two owners of one pointer would both free it.
    kind->Copy(owned, r.owner, true);
    EXPECT_EQ(owned.VarType(), code);
    EXPECT_NE(owned.Pointer(), r.owner.Pointer());
    EXPECT_EQ(owned.Compare(r.owner), 0);
  }
}

// Byte strings and the 1-based first byte of each character, from Python:
// [len(c.encode(codec)) for c in text] summed up, with one character per
// U+FFFD of bytes.decode(codec, "replace") where the bytes are invalid.
struct TMbcsRow {
  const char* locale;  // LC_ALL, naming the default code page
  uint32_t codePage;
  std::string_view text;
  // Has one entry per character, so its size is also the character count, and an empty text has
  // none.
  std::vector<int32_t> starts;
};

// Several trail bytes have the values of ASCII letters or the backslash, so a byte can be judged
// only by scanning from the start. In the first row the byte pairs begin at 2, 5 and 7, which
// gives the starts 1, 2, 4, 5, 7, 9. A lead byte with no valid trail counts as one character, and
// the byte after it is read afresh.
const TMbcsRow kMbcsRows[] = {
    // "aアbズ表c": trail bytes "A", "Y" and "\".
    {"ja_JP.SJIS", 932, "\x61\x83\x41\x62\x83\x59\x95\x5C\x63", {1, 2, 4, 5, 7, 9}},
    {"ja_JP.SJIS", 932, "\x61\x83", {1, 2}},          // a lead byte cut by the end
    {"ja_JP.SJIS", 932, "\x83\x20\x62", {1, 2, 3}},   // a lead byte before an invalid trail
    {"ja_JP.SJIS", 932, "", {}},
    {"zh_CN.GBK", 936, "\x78\xD6\xD0\x81\x5C\x41", {1, 2, 4, 6}},  // "x中乗A"
    {"ko_KR.CP949", 949, "\xC7\xD1\x61\x81\x41", {1, 3, 4}},      // "한a갂"
    {"zh_TW.BIG5", 950, "\xA4\xA4\xA5\x5C\x7A", {1, 3, 5}},       // "中功z"
    // "Aßü😀中": four-byte characters for U+00DF and U+1F600.
    {"zh_CN.GB18030", 54936, "\x41\x81\x30\x89\x38\xA8\xB9\x94\x39\xFC\x36\xD6\xD0", {1, 2, 6, 8, 12}},
    {"C.UTF-8", 65001, "\x61\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {1, 2, 4, 7}},  // "aé€😀"
    {"en_US.ISO-8859-1", 28591, "\x61\x83\x41", {1, 2, 3}},  // single-byte: no lead bytes
};

TEST(SQLTimeStamp, MultiByteIndexesFollowTheDefaultCodePage) {
  for (const TMbcsRow& r : kMbcsRows) {
    SCOPED_TRACE(std::string(r.locale) + " row of " + std::to_string(r.text.size()) + " bytes");
    // Made anew for each row, so the former code page is back before the next row sets its own.
    TDefaultCodePage codePage(r.locale);
    // With the wrong code page the index checks would mean nothing, so the test stops here.
    ASSERT_EQ(DefaultSystemCodePage(), r.codePage);
    const auto length = static_cast<int32_t>(r.text.size());
    const auto chars = static_cast<int32_t>(r.starts.size());
    // The characters that start at or before byte b.
    auto charsTo = [&](int32_t b) {
      int32_t n = 0;
      for (int32_t start : r.starts) n += start <= b;
      return n;
    };
    // The bytes of the first k characters.
    auto bytesOf = [&](int32_t k) { return k < chars ? r.starts[k] - 1 : length; };

    // Runs from -1 to one past the end, to cover both sides of the valid range.
    for (int32_t k = -1; k <= chars + 1; ++k) {
      // -7 can be no right answer, so it shows whether both results are written even for counts of
      // zero or less.
      int32_t charCount = -7, byteCount = -7;
      MbcsCountChars(r.text, k, charCount, byteCount);
      EXPECT_EQ(charCount, std::max(0, std::min(k, chars))) << "count " << k;
      EXPECT_EQ(byteCount, k <= 0 ? 0 : bytesOf(k)) << "count " << k;
      EXPECT_EQ(MbcsCharToByteLength(r.text, k), k <= 0 ? 0 : bytesOf(k)) << "char length " << k;
      // An index and a length treat the range differently. In the first row character 2 starts at
      // byte 2, and two characters take 3 bytes. For 7, past the six characters, the index is 0
      // but the length is the whole text, 9.
      EXPECT_EQ(MbcsCharToByteIndex(r.text, k), k >= 1 && k <= chars ? r.starts[k - 1] : 0)
          << "char index " << k;
    }
    for (int32_t b = -1; b <= length + 1; ++b) {
      // A trail byte belongs to the character before it: bytes 2 and 3 of the first row both give
      // 2. Past the end, byte 10 has index 0, while the length stops at 6 characters.
      EXPECT_EQ(MbcsByteToCharIndex(r.text, b), b >= 1 && b <= length ? charsTo(b) : 0)
          << "byte index " << b;
      EXPECT_EQ(MbcsByteToCharLength(r.text, b), b <= 0 ? 0 : charsTo(std::min(b, length)))
          << "byte length " << b;
    }
  }
}

// A trail byte that reads as a format letter belongs to its character.
TEST(SQLTimeStamp, FormatCopiesMultiByteCharactersWhole) {
  // Has to be in place before the formatter runs, as that takes its lead bytes from the default
  // code page.
  TDefaultCodePage sjis("ja_JP.SJIS");
  ASSERT_EQ(DefaultSystemCodePage(), 932u);
  const TSQLTimeStamp ts{2021, 3, 4, 13, 5, 0, 0};
  struct Row {
    const char* format;
    const char* text;
  };
  // In the second row the byte "a" followed by "m/pm" would look like a day-half marker and turn
  // 13 into 1. Taken as part of its character, it leaves m as the minute 5, the slash as a dash, p
  // as a letter and the last m as the month 3. The expected text is split into two literals
  // because a hex escape would swallow the digits after it.
  const Row rows[] = {
      {"yyyy\x83\x59mm", "2021\x83\x59" "03"},     // "ズ" ends in "Y"
      {"h\x83\x61m/pm", "13\x83\x61" "5-p3"},      // "ヂ" ends in "a": no a/p after the hour
      {"'\x83\x59' yy", "\x83\x59 21"},
  };
  for (const Row& r : rows) EXPECT_EQ(FormatSQLTimeStamp(r.format, ts), r.text) << r.format;
}

// Number text in both directions with a comma locale in the C library.
TEST(SQLTimeStamp, TextIgnoresTheHostLocale) {
  // Holds the comma locale until the end of the test, so each conversion below runs under it.
  TScopedCLocale german(kCommaLocale);
  ASSERT_TRUE(german.Active()) << "locale " << kCommaLocale << " is not installed (scripts/setup generates it)";
  // Proves that the locale really changes number text; otherwise the test would pass without
  // testing anything.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");

  TSQLTimeStamp ts{};
  ASSERT_TRUE(TryStrToSQLTimeStamp("2021-03-04 05:06:07.123456", ts));
  EXPECT_TRUE(Same(ts, {2021, 3, 4, 5, 6, 7, 123456})) << Show(ts);
  EXPECT_EQ(FormatSQLTimeStamp("yyyy-mm-dd hh:nn:ss.zzzzzz", ts), "2021-03-04 05:06:07.123456");
  EXPECT_EQ(FormatSQLTimeStamp("zzz", ts), "123");
  // Seven digits are padded to nine, so 1234567 becomes 123456700. The point is recognised
  // although the C library now expects a comma.
  EXPECT_EQ(ParseSQLTimeStampFractions("2021-03-04 05:06:07.1234567", FormatSettings(), 9),
            123456700u);

  const TSQLTimeStampOffset tso = ParseSQLTimeStampOffset("2021-03-04 05:06:07.5 -05:30");
  EXPECT_EQ(tso.Fractions, 500000u);
  EXPECT_EQ(tso.TimeZoneHour, -5);
  EXPECT_EQ(tso.TimeZoneMinute, 30);
  // The record holds 123,456 us but the expected double stands for 05:06:07.123, as the conversion
  // counts whole milliseconds.
  EXPECT_NEAR(SQLTimeStampAsDateTime(ts), 44259.21258244213, kHalfMs);
}

}  // namespace
}  // namespace kx
