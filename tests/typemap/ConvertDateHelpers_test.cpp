/*
 * Checks the date and time helpers of TDataConverters by calling them directly and comparing
 * status and result. A date is a day number (738886 is 2024-01-01), a time is the milliseconds
 * since midnight, and a combined value is one double, day * 86400000 + milliseconds. Failed
 * conversions that still write a date mostly give day 693594, which is 1899-12-30. Several tests
 * pass one variable through successive calls, so an expected value may be what an earlier call
 * left there and the calls must keep their order. The parsers work on shared settings and the
 * offset helpers on the local time zone, so those tests hold a guard object for their whole body.
 */
#include <gtest/gtest.h>

#include <string>

#include "../core/LocalZone.h"
#include "typemap/ConvertHelpers.h"
#include "typemap/ConverterSettings.h"

namespace kx {
namespace {

using DC = TDataConverters;

// The formatted parsers rewrite the converters' settings; a test puts them
// back.
class TSavedConverterSettings {
 public:
  TSavedConverterSettings() : FSaved(ConverterFormatSettings()) {}
  // Assigns through the returned reference, so the shared settings object itself gets its old
  // content back, also when a test leaves early.
  ~TSavedConverterSettings() { ConverterFormatSettings() = FSaved; }

 private:
  TFormatSettings FSaved;
};

TEST(ConvertDateHelpers, TrimTimeFormat) {
  // len is the shortest length to cut down to, not the length of the result. Fraction marks,
  // blanks and uppercase AM/PM marks are taken off the end while the text is longer: at 21 the cut
  // stops inside "zzz", and with 4 "hh:nn" still keeps five characters because n is no such mark.
  // The lowercase "am/pm" stops the cut at once.
  struct Row {
    const char* format;
    int32_t len;
    const char* trimmed;
  } rows[] = {
      {"hh:nn:ss.zzz", 8, "hh:nn:ss"},
      {"hh:nn:ss AM/PM", 8, "hh:nn:ss"},
      {"hh:nn:ss AMPM", 8, "hh:nn:ss"},
      {"hh:nn A/P", 4, "hh:nn"},
      {"hh:nn:ss", 8, "hh:nn:ss"},
      {" yyyy ", 3, "yyyy"},
      {"yyyy-mm-dd hh:nn:ss.zzz", 19, "yyyy-mm-dd hh:nn:ss"},
      {"yyyy-mm-dd hh:nn:ss.zzz", 21, "yyyy-mm-dd hh:nn:ss.z"},
      {"hh:nn:ss.zzz am/pm", 8, "hh:nn:ss.zzz am/pm"},
  };
  for (const Row& r : rows) EXPECT_EQ(DC::TrimTimeFormat(r.format, r.len), r.trimmed) << r.format << " " << r.len;
}

TEST(ConvertDateHelpers, TimeStampText) {
  // Fractions are microseconds, and scale is the number of places shown. Places are cut, not
  // rounded (123456 at scale 3 gives .123), and a scale of 9 still shows six. The date-only format
  // row shows that the time is written even so.
  struct Row {
    TSQLTimeStamp value;
    int32_t scale;
    const char* format;
    const char* text;
  } rows[] = {
      {{2020, 1, 2, 0, 0, 0, 0}, 0, "", "2020-01-02 00:00:00"},
      {{2020, 1, 2, 0, 0, 0, 5000}, 3, "", "2020-01-02 00:00:00.005"},
      {{2024, 1, 2, 3, 4, 5, 123456}, 3, "", "2024-01-02 03:04:05.123"},
      {{2024, 1, 2, 3, 4, 5, 5}, 6, "", "2024-01-02 03:04:05.000005"},
      {{2024, 1, 2, 3, 4, 5, 5}, 9, "", "2024-01-02 03:04:05.000005"},
      {{2024, 1, 2, 0, 0, 0, 0}, 0, "yyyy-mm-dd", "2024-01-02 00:00:00"},
      {{2024, 1, 2, 13, 4, 5, 0}, 0, "dd.mm.yy hh:nn", "02.01.24 13:04"},
  };
  for (const Row& r : rows) {
    std::string text;
    DC::SQLTimeStampToText(r.value, r.scale, text, r.format, FormatSettings());
    EXPECT_EQ(text, r.text) << r.text;
  }
  struct OffsetRow {
    // The hour carries the sign and the minute stays positive, so -5 and 30 mean -05:30.
    int16_t hour, minute;
    const char* text;
  } offsets[] = {{-5, 30, "2024-01-02 03:04:05 -05:30"}, {0, 0, "2024-01-02 03:04:05 +00:00"},
                 {10, 0, "2024-01-02 03:04:05 +10:00"}, {0, 30, "2024-01-02 03:04:05 +00:30"}};
  for (const OffsetRow& r : offsets) {
    std::string text;
    DC::SQLTimeStampOffsetToText({2024, 1, 2, 3, 4, 5, 0, r.hour, r.minute}, 0, text, "");
    EXPECT_EQ(text, r.text);
  }
}

TEST(ConvertDateHelpers, DateAndTimeText) {
  std::string text = "old";
  // Day 0 is no date, and the refusal also clears the old text.
  EXPECT_EQ(DC::DateToText(0, text, ""), csInvalidDateTimeValue);
  EXPECT_EQ(text, "");
  EXPECT_EQ(DC::DateToText(738886, text, ""), csSuccess);
  EXPECT_EQ(text, "2024-01-01");
  EXPECT_EQ(DC::TimeToText(-1, text, ""), csInvalidDateTimeValue);
  // 3723004 is 1 * 3600000 + 2 * 60000 + 3 * 1000 + 4. With the default format, DateTimeToText
  // below leaves the time out when it is midnight.
  EXPECT_EQ(DC::TimeToText(3723004, text, "hh:nn:ss.zzz"), csSuccess);
  EXPECT_EQ(text, "01:02:03.004");
  EXPECT_EQ(DC::DateTimeToText(738886.0 * 86400000, text, ""), csSuccess);
  EXPECT_EQ(text, "2024-01-01");
  EXPECT_EQ(DC::DateTimeToText(738886.0 * 86400000 + 43200000, text, ""), csSuccess);
  EXPECT_EQ(text, "2024-01-01 12:00:00");
  EXPECT_EQ(DC::DateTimeToText(-172800000.0, text, ""), csInvalidDateTimeValue);
  EXPECT_EQ(text, "");
  // One second into day 0 is not reported by status but by an exception, unlike the negative value
  // above.
  EXPECT_THROW(DC::DateTimeToText(1000.0, text, ""), EConvertError);
}

TEST(ConvertDateHelpers, SplitSecondFractions) {
  // Fractions come back as microseconds: "5" is filled up to 500000 and a seventh digit is
  // dropped. A time without a date is not split at all. On failure rest is the whole text and
  // fractions is 0, not the 99 set before the call.
  struct Row {
    const char* text;
    bool ok;
    const char* rest;
    uint32_t fractions;
  } rows[] = {
      {"2020-01-02 10:11:12.5", true, "2020-01-02 10:11:12", 500000},
      {"10:11:12.5", true, "10:11:12.5", 0},
      {"2020-01-02 10:11:12.1234567", true, "2020-01-02 10:11:12", 123456},
      {"2020-01-02 10:11:12.", true, "2020-01-02 10:11:12", 0},
      {"2020-01-02 10:11:12", true, "2020-01-02 10:11:12", 0},
      {"2020-01-02 10:11:12.5x", false, "2020-01-02 10:11:12.5x", 0},
  };
  for (const Row& r : rows) {
    std::string rest;
    uint32_t fractions = 99;
    EXPECT_EQ(DC::SplitSecondFractions(r.text, FormatSettings(), rest, fractions), r.ok) << r.text;
    EXPECT_EQ(rest, r.rest) << r.text;
    EXPECT_EQ(fractions, r.fractions) << r.text;
  }
}

TEST(ConvertDateHelpers, TextToDatesAndTimes) {
  const TSavedConverterSettings saved;
  int32_t date = 5;
  // Losing the time of day is reported, yet the date is written even without ignoring errors; text
  // that is no date leaves the variable alone in that mode.
  EXPECT_EQ(DC::TextToDate("2024-01-01 12:00:00", "", date, false), csDataTruncated);
  EXPECT_EQ(date, 738886);
  EXPECT_EQ(DC::TextToDate("02.01.2024", "dd.mm.yyyy", date, false), csSuccess);
  EXPECT_EQ(date, 738887);
  EXPECT_EQ(DC::TextToDate("nonsense", "", date, false), csInvalidDateTimeValue);
  EXPECT_EQ(date, 738887);
  EXPECT_EQ(DC::TextToDate("nonsense", "", date, true), csInvalidDateTimeValue);
  EXPECT_EQ(date, 693594);
  int32_t time = 5;
  EXPECT_EQ(DC::TextToTime("2024-01-01 01:02:03.004", "", time, false), csSuccess);
  EXPECT_EQ(time, 3723004);
  double dateTime = 0;
  EXPECT_EQ(DC::TextToDateTime("2024-01-01 12:00:00", "", dateTime, false), csSuccess);
  EXPECT_EQ(dateTime, 738886.0 * 86400000 + 43200000);
  TSQLTimeStamp ts{};
  EXPECT_EQ(DC::TextToSQLTimeStampChecked("2024-01-02 03:04:05.123456", "", ts, false), csSuccess);
  EXPECT_EQ(ts.Day, 2);
  EXPECT_EQ(ts.Fractions, 123456u);
  // The format has no place for fractions; they are split off the text first and still arrive.
  EXPECT_EQ(DC::TextToSQLTimeStampChecked("02.01.2024 03:04:05.5", "dd.mm.yyyy hh:nn:ss", ts, false), csSuccess);
  EXPECT_EQ(ts.Year, 2024);
  EXPECT_EQ(ts.Second, 5);
  EXPECT_EQ(ts.Fractions, 500000u);
  EXPECT_EQ(DC::TextToSQLTimeStampChecked("bad", "", ts, true), csInvalidDateTimeValue);
  EXPECT_EQ(ts.Year, 1899);
  EXPECT_EQ(ts.Day, 30);
  TSQLTimeStampOffset tso{};
  // Set beforehand to show that text without an offset stores a zero offset instead of leaving the
  // old one.
  tso.TimeZoneHour = 3;
  EXPECT_EQ(DC::TextToSQLTimeStampOffset("2024-01-02 03:04:05", "", tso, false), csSuccess);
  EXPECT_EQ(tso.Hour, 3);
  EXPECT_EQ(tso.TimeZoneHour, 0);
}

TEST(ConvertDateHelpers, TimeStampValidity) {
  // Year, month and day all zero stand for a time without a date and pass if the time is valid; a
  // zero month with a year does not. 1000000 microseconds would be a full second and is refused.
  struct Row {
    TSQLTimeStamp value;
    bool valid;
  } rows[] = {
      {{2021, 2, 29, 0, 0, 0, 0}, false}, {{2020, 2, 29, 0, 0, 0, 0}, true},  {{0, 0, 0, 25, 0, 0, 0}, false},
      {{0, 0, 0, 0, 0, 0, 0}, true},      {{0, 0, 0, 10, 0, 0, 0}, true},   {{2020, 0, 1, 0, 0, 0, 0}, false},
      {{2020, 13, 1, 0, 0, 0, 0}, false}, {{2020, 1, 1, 23, 59, 59, 999999}, true},
      {{2020, 1, 1, 0, 0, 0, 1000000}, false}, {{2020, 1, 1, 0, 60, 0, 0}, false}, {{10000, 1, 1, 0, 0, 0, 0}, false},
  };
  for (const Row& r : rows) {
    TSQLTimeStamp copy;
    EXPECT_EQ(DC::ValidateSQLTimeStamp(r.value, copy), r.valid ? csSuccess : csInvalidSQLTimeStampValue)
        << r.value.Year << "-" << r.value.Month << "-" << r.value.Day << " " << r.value.Hour;
    if (!r.valid) {
      EXPECT_EQ(CompareSQLTimeStamps(copy, {1899, 12, 30, 0, 0, 0, 0}), 0);
    }
  }
  // An offset of 75 minutes is invalid, but only the offset is reset; the date stays.
  TSQLTimeStampOffset tso{2020, 1, 1, 0, 0, 0, 0, 1, 75};
  EXPECT_EQ(DC::CheckSQLTimeStampOffsetInPlace(tso), csInvalidSQLTimeStampValue);
  EXPECT_EQ(tso.TimeZoneMinute, 0);
  EXPECT_EQ(tso.Year, 2020);
}

TEST(ConvertDateHelpers, DateTimeSplit) {
  // A value that cannot be split gives day 693594, except -1000, less than a day below zero, which
  // gives day 0. Part of a millisecond is dropped without a report: 1000.5 gives 1000.
  struct Row {
    double value;
    int32_t day, time;
    TConvertStatus status;
  } rows[] = {
      {738886.0 * 86400000 + 43200000, 738886, 43200000, csSuccess},
      {-172800000.0, 693594, 0, csInvalidDateTimeValue},
      {-1000.0, 0, 0, csInvalidDateTimeValue},
      {1000.5, 0, 1000, csSuccess},
      {std::numeric_limits<double>::quiet_NaN(), 693594, 0, csInvalidDateTimeValue},
      {1e300, 693594, 0, csInvalidDateTimeValue},
  };
  for (const Row& r : rows) {
    TTimeStamp parts;
    EXPECT_EQ(DC::CheckDateTime(r.value, parts), r.status) << r.value;
    EXPECT_EQ(parts.Date, r.day) << r.value;
    EXPECT_EQ(parts.Time, r.time) << r.value;
  }
}

TEST(ConvertDateHelpers, TimeStampsToDayAndTime) {
  int32_t v = 0;
  EXPECT_EQ(DC::SQLTimeStampToDate({2024, 1, 1, 0, 0, 0, 0}, v), csSuccess);
  EXPECT_EQ(v, 738886);
  EXPECT_EQ(DC::SQLTimeStampToDate({2024, 1, 1, 12, 0, 0, 0}, v), csDataTruncated);
  EXPECT_EQ(v, 738886);
  EXPECT_EQ(DC::SQLTimeStampToDate({2024, 1, 1, 0, 0, 0, 7}, v), csDataTruncated);
  EXPECT_EQ(DC::SQLTimeStampToDate({2023, 2, 30, 0, 0, 0, 0}, v), csInvalidSQLTimeStampValue);
  EXPECT_EQ(v, 693594);
  // Only the base date 1899-12-30 can be dropped without loss; with another date the time is still
  // delivered but reported as truncated. 1500 microseconds become one whole millisecond, 36000001,
  // and the rest is reported.
  EXPECT_EQ(DC::SQLTimeStampToTime({1899, 12, 30, 10, 0, 0, 0}, v), csSuccess);
  EXPECT_EQ(v, 36000000);
  EXPECT_EQ(DC::SQLTimeStampToTime({2024, 1, 1, 10, 0, 0, 0}, v), csDataTruncated);
  EXPECT_EQ(DC::SQLTimeStampToTime({1899, 12, 30, 10, 0, 0, 1500}, v), csFractionTruncated);
  EXPECT_EQ(v, 36000001);
}

TEST(ConvertDateHelpers, LocalOffsets) {
  // Zone strings of this form count hours west of UTC as positive, hence the opposite sign. The
  // object must stay in scope for all the conversions below.
  const TLocalZone zone("XXX+05:30");  // UTC-05:30
  TSQLTimeStampOffset tso{};
  DC::SQLTimeStampToOffset({2024, 1, 2, 3, 4, 5, 6}, tso);
  EXPECT_EQ(tso.TimeZoneHour, -5);
  EXPECT_EQ(tso.TimeZoneMinute, 30);
  EXPECT_EQ(tso.Fractions, 6u);
  // 12:00 at +02:00 is 04:30 at -05:30.
  TSQLTimeStamp local{};
  DC::SQLTimeStampOffsetToLocal({2024, 1, 2, 12, 0, 0, 250, 2, 0}, local);
  EXPECT_EQ(CompareSQLTimeStamps(local, {2024, 1, 2, 4, 30, 0, 250}), 0);
  TTimeStamp parts;
  // 03:00 UTC is 21:30 of the day before in this zone, so the day number is that of January 1.
  EXPECT_EQ(DC::SQLTimeStampOffsetToTimeStamp({2024, 1, 2, 3, 0, 0, 0, 0, 0}, parts), csSuccess);
  EXPECT_EQ(parts.Date, 738886);
  EXPECT_EQ(parts.Time, (21 * 60 + 30) * 60000);
}

}  // namespace
}  // namespace kx
