/*
 * Checks that date-time values are printed by, and read from, Oracle format models, and that the
 * two directions agree. Most reads pass 2024 and 6 as the current year and month, so that fields
 * missing from the text get the same values on any day; the last test takes them from the clock
 * instead. Results are compared as stored fields or as the hex of the value's bytes. For the zone
 * types the stored fields are UTC, so 10:00 at -03:30 shows as 13:30. Tests that depend on the
 * local zone keep a TScopedTimeZone alive while they read and print.
 */
#include "oracle/call/OraDateFormat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DateTimeCases.h"
#include "DateTimeTestUtil.h"
#include "ScopedTimeZone.h"
#include "TestHex.h"
#include "TestRandomText.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"

namespace kx {
namespace {

using test::MessageOf;
using test::Raw;
using test::Show;
using test::TScopedTimeZone;

// Goes through RawValue instead of Construct, so that the tests can ask for fields such as 29
// February 1900 or year 0 and see what printing makes of them.
TOCIDateTime Stamp(const TOCIDateTimeParts& p) { return test::RawValue(OCI_DTYPE_TIMESTAMP, p); }

// The fields read from the text (a TIMESTAMP, current year 2024, month 6).
TOCIDateTimeParts Read(std::string_view text, std::string_view format, int32_t type = OCI_DTYPE_TIMESTAMP) {
  TOCIDateTime v(type);
  // The day has no current value to fall back on: it becomes 1. "12:30" read with "HH:MI" gives
  // 2024-6-1 12:30.
  DateTimeFromText(v, text, format, 2024, 6);
  return Raw(v);
}

// The message raised by reading (empty when reading succeeds); a failed
// read leaves the value as it was.
std::string ReadError(std::string_view text, std::string_view format, int32_t type = OCI_DTYPE_TIMESTAMP) {
  TOCIDateTime v(type);
  // Starts from a value in which every field is set, so that a read that fails halfway and has
  // already stored something shows up in the bytes.
  v.Construct(2001, 2, 3, 4, 5, 6, 7, type == OCI_DTYPE_TIMESTAMP_TZ ? "+01:00" : "");
  std::string before = test::ToHex(v.Bytes());
  try {
    DateTimeFromText(v, text, format, 2024, 6);
  } catch (const EConvertError& e) {
    EXPECT_EQ(test::ToHex(v.Bytes()), before) << text;
    // Handlers are tried in order, so this one has to stand before the general one. The class name
    // takes the place of the message, which the row for year 0 relies on.
    return "EConvertError";
  } catch (const Exception& e) {
    EXPECT_EQ(test::ToHex(v.Bytes()), before) << text;
    return e.Message();
  }
  // A row that expects an error fails on this empty string, so no separate check for a missing
  // exception is needed.
  return "";
}

TEST(OraDateFormat, PrintsAsPythonDoes) {
  for (const auto& c : test::kPrintCases) {
    TOCIDateTimeParts p{c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, c.Nanoseconds};
    // The second argument gives the digits for an FF element that names no count of its own.
    EXPECT_EQ(Stamp(p).ToText(c.Format, c.FractionDigits), c.Text) << Show(p) << " " << c.Format;
  }
}

TEST(OraDateFormat, ReadsWhatPythonPrinted) {
  for (const auto& c : test::kParseCases) {
    SCOPED_TRACE(std::string(c.Text) + " / " + c.Format);
    // Both sides go through Show, so a mismatch is reported as two readable dates.
    EXPECT_EQ(Show(Read(c.Text, c.Format)),
              Show({c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, c.Nanoseconds}));
  }
}

// One value, Friday 5 January 2024 at 13:07:09, covers most of the elements; other dates are used
// where weeks, Julian days and the era matter.
TEST(OraDateFormat, PrintExamples) {
  TOCIDateTime v = Stamp({2024, 1, 5, 13, 7, 9, 123456789});
  // The 3 in FF3 wins over the 6 passed as the number of fraction digits.
  EXPECT_EQ(v.ToText("YYYY-MM-DD HH24:MI:SS.FF3", 6), "2024-01-05 13:07:09.123");
  EXPECT_EQ(v.ToText("DD-MON-RR HH:MI AM", 6), "05-JAN-24 01:07 PM");
  // The fm prefix removes padding: the day loses its zero, and the names lose the blanks that
  // would fill them to the longest name.
  EXPECT_EQ(v.ToText("fmDay, Month DD", 6), "Friday, January 5");
  // Names are padded to nine characters, the length of "September", so January gets two blanks.
  EXPECT_EQ(v.ToText("Month", 6), "January  ");
  EXPECT_EQ(v.ToText("FMMonth", 6), "January");
  EXPECT_EQ(v.ToText("\"Quarter\" Q \"of\" YYYY", 6), "Quarter 1 of 2024");
  // With 0 fraction digits FF prints nothing, but the point before it is a separator of the model
  // and stays.
  EXPECT_EQ(v.ToText("HH24:MI:SS.FF", 0), "13:07:09.");
  // Case and dots are copied from the model, while the era and half of the day come from the
  // value, so both era marks print as AD here.
  EXPECT_EQ(v.ToText("a.d. A.D. p.m.", 0), "a.d. A.D. p.m.");
  EXPECT_EQ(v.ToText("", 6), "");
  // Weeks: Sunday 2023-01-01 ends ISO week 52 of 2022 and starts week 1.
  EXPECT_EQ(Stamp({2023, 1, 1, 0, 0, 0, 0}).ToText("IYYY-IW WW YYYY", 0), "2022-52 01 2023");
  // ISO weeks begin on Monday, so the day after that Sunday opens week 1 of 2023.
  EXPECT_EQ(Stamp({2023, 1, 2, 0, 0, 0, 0}).ToText("IYYY-IW", 0), "2023-01");
  // WW counts blocks of seven days from 1 January, and the eighth day is in block 2. This Sunday
  // still closes ISO week 1.
  EXPECT_EQ(Stamp({2023, 1, 8, 0, 0, 0, 0}).ToText("IW WW", 0), "01 02");
  // Julian days before 1899-12-30 too.
  EXPECT_EQ(Stamp({1899, 12, 29, 6, 0, 0, 0}).ToText("J", 0), "2415018");
  // Julian day 0 is 24 November 4714 BC; 38 days on is 1 January 4713 BC,
  // a leap year (astronomical -4712), and 366 days later 1 January 4712 BC.
  EXPECT_EQ(Stamp({-4712, 1, 1, 0, 0, 0, 0}).ToText("SYYYY BC J", 0), "-4712 BC 0000404");
  EXPECT_EQ(Stamp({-4713, 1, 1, 0, 0, 0, 0}).ToText("J", 0), "0000038");
  // Year -1 is a leap year, so its last day is 366. The next Julian day is already 1 January of
  // year 1, because there is no year 0 between them.
  EXPECT_EQ(Stamp({-1, 12, 31, 0, 0, 0, 0}).ToText("J DDD", 0), "1721425 366");
  EXPECT_EQ(Stamp({1, 1, 1, 0, 0, 0, 0}).ToText("J", 0), "1721426");
}

TEST(OraDateFormat, PrintFailures) {
  TOCIDateTime v = Stamp({2024, 1, 5, 13, 7, 9, 0});
  // Several of these begin like a known element and then go wrong: HH23 is neither HH12 nor HH24,
  // and MX starts like MM or MI. The second one fails after three good elements.
  const char* bad[] = {"T", "YYYY-MM-DD E", "HH23", "K", "FZ", "AB", "MX", "SX"};
  for (const char* format : bad) {
    try {
      v.ToText(format, 0);
      ADD_FAILURE() << format;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), SOra01821) << format;
    }
  }
  // Dates that do not exist (year 0 included) cannot be printed.
  EXPECT_THROW(Stamp({1900, 2, 29, 0, 0, 0, 0}).ToText("YYYY", 0), EConvertError);
  EXPECT_THROW(Stamp({0, 1, 1, 0, 0, 0, 0}).ToText("YYYY", 0), EConvertError);
  // A value that was never filled has no date to print either.
  EXPECT_THROW(TOCIDateTime(OCI_DTYPE_TIMESTAMP).ToText("YYYY", 0), EConvertError);
}

// A short year takes its missing digits from 2024: "7" with Y is 2027 and "999" with YYY is 2999.
// RR picks the century instead, so 49 is 2049 and 50 is 1950. DDD gives month and day together:
// day 032 of 2024 is 31 days of January plus one, 1 February.
TEST(OraDateFormat, ReadExamples) {
  const struct {
    const char* Text;
    const char* Format;
    // In the form Show gives: numbers without leading zeros, and the fraction either 0 or nine
    // digits, so half a second reads ".500000000".
    const char* Value;
  } rows[] = {
      {"05-jan-2024", "DD-MON-YYYY", "2024-1-5 0:0:0.0"},
      {"12:30 AM", "HH:MI AM", "2024-6-1 0:30:0.0"},
      {"12:30 PM", "HH:MI AM", "2024-6-1 12:30:0.0"},
      {"01:15 PM", "HH:MI AM", "2024-6-1 13:15:0.0"},
      {"12:30", "HH:MI", "2024-6-1 12:30:0.0"},
      {"2024 032", "YYYY DDD", "2024-2-1 0:0:0.0"},
      {"2023 365", "YYYY DDD", "2023-12-31 0:0:0.0"},
      {"49", "RR", "2049-6-1 0:0:0.0"},
      {"50", "RR", "1950-6-1 0:0:0.0"},
      {"1949", "RR", "1949-6-1 0:0:0.0"},
      {"07", "YY", "2007-6-1 0:0:0.0"},
      {"7", "Y", "2027-6-1 0:0:0.0"},
      {"999", "YYY", "2999-6-1 0:0:0.0"},
      {"15", "DD", "2024-6-15 0:0:0.0"},
      {"2024-02-29", "YYYY-MM-DD", "2024-2-29 0:0:0.0"},
      {"2024/01/05", "YYYY-MM-DD", "2024-1-5 0:0:0.0"},
      {"2024 - 01 ,, 05", "YYYY-MM-DD", "2024-1-5 0:0:0.0"},
      {"2024-01-05   ", "YYYY-MM-DD", "2024-1-5 0:0:0.0"},
      {"-4712-01-01", "SYYYY-MM-DD", "-4712-1-1 0:0:0.0"},
      {"4712-01-01 BC", "YYYY-MM-DD BC", "-4712-1-1 0:0:0.0"},
      {"4713-01-01 BC", "YYYY-MM-DD BC", "-4713-1-1 0:0:0.0"},
      {"1-1-1 b.c.", "YYYY-MM-DD A.D.", "-1-1-1 0:0:0.0"},
      // 1 BC and 5 BC are leap years.
      {"-0001-02-29", "SYYYY-MM-DD", "-1-2-29 0:0:0.0"},
      {"0005-02-29 BC", "YYYY-MM-DD BC", "-5-2-29 0:0:0.0"},
      {"-0001 366", "SYYYY DDD", "-1-12-31 0:0:0.0"},
      {"Friday 05 January 2024", "DAY DD MONTH YYYY", "2024-1-5 0:0:0.0"},
      {"FRI 5 JAN 2024", "DY DD MON YYYY", "2024-1-5 0:0:0.0"},
      {"6 05-01-2024", "D DD-MM-YYYY", "2024-1-5 0:0:0.0"},
      {"xii.31.2024", "RM.DD.YYYY", "2024-12-31 0:0:0.0"},
      {"at 10 o'clock", "\"AT\" HH24 \"o'clock\"", "2024-6-1 10:0:0.0"},
      {"10:00:00.5", "HH24:MI:SSXFF", "2024-6-1 10:0:0.500000000"},
      {"10:00:00", "HH24:MI:SSXFF", "2024-6-1 10:0:0.0"},
      {"10:00:00.123456789", "HH24:MI:SS.FF", "2024-6-1 10:0:0.123456789"},
      {"10:00:00.", "HH24:MI:SS.FF", "2024-6-1 10:0:0.0"},
      {"10:00:00.12", "HH24:MI:SS.FF3", "2024-6-1 10:0:0.120000000"},
      {"2024-01-05 Friday", "YYYY-MM-DD fmDay", "2024-1-5 0:0:0.0"},
      {"2024-01-05 13:07:09.5", "YYYY-MM-DD HH24:MI:SS.FF", "2024-1-5 13:7:9.500000000"},
      {"5-JAN-24 1:07:09 PM", "fmDDfm-MON-YY fmHH12fm:MI:SS AM", "2024-1-5 13:7:9.0"},
      {"", "", "2024-6-1 0:0:0.0"},
      {"2024", "CC YYYY", "2024-6-1 0:0:0.0"},
  };
  // In the last row CC consumes nothing from the text and leaves all four digits of "2024" to
  // YYYY.
  for (const auto& r : rows)
    EXPECT_EQ(Show(Read(r.Text, r.Format)), r.Value) << r.Text << " / " << r.Format;
}

// Elements that depend on each other are tried in both orders, such as BC with SYYYY and AM with
// HH24, because the conflict may appear at either one. Fields that repeat information have to
// agree: day 032 of 2024 is 1 February, so it contradicts March as well as 2 February.
TEST(OraDateFormat, ReadFailures) {
  const struct {
    const char* Text;
    const char* Format;
    // The numeric descriptor types: 68 is TIMESTAMP, 69 TIMESTAMP WITH TIME ZONE and 70 TIMESTAMP
    // WITH LOCAL TIME ZONE. TZH is refused for 68 and 70.
    int32_t Type;
    // Either the full message or "EConvertError", which ReadError returns for that class.
    std::string Message;
  } rows[] = {
      {"2024-01-05x", "YYYY-MM-DD", 68, SOra01830},
      {"2024-01-05 10", "YYYY-MM-DD", 68, SOra01830},
      {"x", "", 68, SOra01830},
      {"2024-13-01", "YYYY-MM-DD", 68, "ORA-01843 not a valid month"},
      {"2024-00-01", "YYYY-MM-DD", 68, "ORA-01843 not a valid month"},
      {"2024-01-32", "YYYY-MM-DD", 68, "ORA-01847 day of month must be between 1 and last day of month"},
      {"2023-02-29", "YYYY-MM-DD", 68, "ORA-01839 date not valid for month specified"},
      {"1900-02-29", "YYYY-MM-DD", 68, "ORA-01839 date not valid for month specified"},
      {"-0004-02-29", "SYYYY-MM-DD", 68, "ORA-01839 date not valid for month specified"},
      {"-0002 366", "SYYYY DDD", 68, "ORA-01848 day of year must be between 1 and 365 (366 for leap year)"},
      {"0000-01-01", "YYYY-MM-DD", 68, "EConvertError"},
      {"20x4-01-01", "YYYY-MM-DD", 68, SOra01858},
      {"2024-01-05", "YYYY-MM-DD HH24:MI", 68, SOra01858},
      {"x2024", "YYYY", 68, SOra01858},
      {"2024-01-", "YYYY-MM-DD", 68, SOra01858},
      {"2024 JAN", "YYYY \"FEB\"", 68, "ORA-01861 literal does not match format string"},
      {"10 A", "HH AM", 68, "ORA-01840 input value not long enough for date format"},
      {"2024 FR", "YYYY DY", 68, "ORA-01840 input value not long enough for date format"},
      {"2024-", "YYYY-MONTH", 68, "ORA-01840 input value not long enough for date format"},
      {"2024 FR-", "YYYY DY-", 68, "ORA-01846 not a valid day of the week"},
      {"10 XM", "HH AM", 68, "ORA-01855 AM/A.M. or PM/P.M. required"},
      {"2024 XX", "YYYY BC", 68, "ORA-01856 BC/B.C. or AD/A.D. required"},
      {"-2024 BC", "SYYYY BC", 68, "ORA-01819 signed year precludes use of BC/AD"},
      {"BC -2024", "BC SYYYY", 68, "ORA-01819 signed year precludes use of BC/AD"},
      {"-4714", "SYYYY", 68, SOra01841},
      // A year before the BC era takes the signed year's bound.
      {"4714 BC", "YYYY BC", 68, SOra01841},
      {"9999-12-31 B.C.", "YYYY-MM-DD B.C.", 69, SOra01841},
      {"BC 5000", "BC YYYY", 70, SOra01841},
      {"10 PM", "HH24 AM", 68, "ORA-01818 'HH24' precludes use of meridian indicator"},
      {"PM 10", "AM HH24", 68, "ORA-01818 'HH24' precludes use of meridian indicator"},
      {"13", "HH", 68, "ORA-01849 hour must be between 1 and 12"},
      {"24", "HH24", 68, "ORA-01850 hour must be between 0 and 23"},
      {"60", "MI", 68, "ORA-01851 minutes must be between 0 and 59"},
      {"60", "SS", 68, "ORA-01852 seconds must be between 0 and 59"},
      {"FUN 2024-01-05", "DY YYYY-MM-DD", 68, "ORA-01846 not a valid day of the week"},
      {"8", "D", 68, "ORA-01846 not a valid day of the week"},
      {"SAT 2024-01-05", "DY YYYY-MM-DD", 68, "ORA-01835 day of week conflicts with Julian date"},
      {"2024-03 032", "YYYY-MM DDD", 68, "ORA-01833 month conflicts with Julian date"},
      {"2024-02-02 032", "YYYY-MM-DD DDD", 68, "ORA-01834 day of month conflicts with Julian date"},
      {"2023 366", "YYYY DDD", 68, "ORA-01848 day of year must be between 1 and 365 (366 for leap year)"},
      {"XIII", "RM", 68, "ORA-01843 not a valid month"},
      {"JANUARX", "MONTH", 68, "ORA-01843 not a valid month"},
      {"T", "T", 68, SOra01821},
      {"1", "IW", 68, SOra01821},
      {"1", "WW", 68, SOra01821},
      {"2451545", "J", 68, SOra01821},
      {"1", "Q", 68, SOra01821},
      {"00000", "SSSSS", 68, SOra01821},
      {"10 +05", "HH24 TZH", 68, SOra01821},
      {"10 +05", "HH24 TZH", 70, SOra01821},
      {"10:00:00", "HH24:MI:SSXFF3", 68, SOra01821},
      {"10 +15:00", "HH24 TZH:TZM", 69, SOra01874},
      {"10 -13:00", "HH24 TZH:TZM", 69, SOra01874},
      {"10 +15:00", "HH24 TZR", 69, SOra01874},
      {"10 +05:60", "HH24 TZH:TZM", 69, SOra01875},
      {"10 +05-30", "HH24 TZR", 69, SOra01821},
  };
  // Length is checked before content: "FR" is too short for DY, while "FR-" has the three
  // characters and fails as an unknown day. Likewise 32 is no day of any month, but 29 February
  // 2023 gets the error for that particular month.
  for (const auto& r : rows)
    EXPECT_EQ(ReadError(r.Text, r.Format, r.Type), r.Message) << r.Text << " / " << r.Format;
}

TEST(OraDateFormat, ZoneValuesPrintAndReadTheirOffset) {
  const char* format = "YYYY-MM-DD HH24:MI:SS TZH:TZM";
  for (const auto& c : test::kZoneValueCases) {
    SCOPED_TRACE(c.Text);
    TOCIDateTime v(OCI_DTYPE_TIMESTAMP_TZ);
    // The fields given here are local to the zone, and ToText prints them back in the same zone.
    v.Construct(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, 0, c.Zone);
    EXPECT_EQ(v.ToText(format, 0), c.Text);
    TOCIDateTime read(OCI_DTYPE_TIMESTAMP_TZ);
    DateTimeFromText(read, c.Text, format, 2024, 6);
    EXPECT_EQ(test::ToHex(read.Bytes()), test::ToHex(v.Bytes()));
    // The date and time take 19 characters, so index 19 is the blank before the sign. Without it
    // TZR has to start right after the seconds and read hours and minutes in one element.
    DateTimeFromText(read, std::string(c.Text).replace(19, 1, ""), "YYYY-MM-DD HH24:MI:SSTZR", 2024, 6);
    EXPECT_EQ(test::ToHex(read.Bytes()), test::ToHex(v.Bytes()));
  }
  TOCIDateTime v(OCI_DTYPE_TIMESTAMP_TZ);
  v.Construct(2024, 1, 5, 13, 7, 9, 500000000, "-03:30");
  const char* withFraction = "YYYY-MM-DD HH24:MI:SS.FF TZH:TZM";
  EXPECT_EQ(v.ToText(withFraction, 6), "2024-01-05 13:07:09.500000 -03:30");
  TOCIDateTime read(OCI_DTYPE_TIMESTAMP_TZ);
  DateTimeFromText(read, "2024-01-05 13:07:09.500000 -03:30", withFraction, 2024, 6);
  EXPECT_EQ(test::ToHex(read.Bytes()), test::ToHex(v.Bytes()));

  v.Construct(2024, 1, 5, 10, 0, 0, 0, "-00:30");
  // TZR prints the offset because the value holds no region name, and TZD prints nothing, which
  // leaves the bar right after the blank.
  EXPECT_EQ(v.ToText("TZH:TZM TZR TZD\"|\"", 0), "-00:30 -00:30 |");
  DateTimeFromText(v, "2024-01-05 10:00 -00:30", "YYYY-MM-DD HH24:MI TZH:TZM", 2024, 6);
  // The minus sign has to be taken from the text: the hour "-00" is zero as a number and would
  // lose it, turning the offset into +00:30.
  EXPECT_EQ(v.GetTimeZoneText(), "-00:30");
  EXPECT_EQ(Show(Raw(v)), "2024-1-5 10:30:0.0");
}

// Zones run from -12:00 to +14:00 (Pacific/Kiritimati since 1995): a value
// at either end reads back from its own text.
TEST(OraDateFormat, ZonesAtTheEndsOfTheRangeReadBack) {
  const struct {
    // The Etc names count with the opposite sign: Etc/GMT+12 lies twelve hours behind UTC.
    const char* Zone;
    const char* Local;
    const char* Text;
    // Both ends change the date: 12:00 less 14 hours is 22:00 on the day before, and 12:00 plus 12
    // hours is midnight of the next day.
    const char* Utc;
  } rows[] = {
      {"Pacific/Kiritimati", "2024-01-01 12:00", "2024-01-01 12:00 +14:00", "2023-12-31 22:0:0.0"},
      {"Etc/GMT+12", "2024-01-01 12:00", "2024-01-01 12:00 -12:00", "2024-1-2 0:0:0.0"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Zone);
    // Has to be in force before the first read, since the text has no zone and takes the local
    // offset.
    TScopedTimeZone zone(r.Zone);
    TOCIDateTime v(OCI_DTYPE_TIMESTAMP_TZ);
    DateTimeFromText(v, r.Local, "YYYY-MM-DD HH24:MI", 2024, 6);
    EXPECT_EQ(Show(Raw(v)), r.Utc);
    for (const char* format : {"YYYY-MM-DD HH24:MI TZH:TZM", "YYYY-MM-DD HH24:MI TZR"}) {
      SCOPED_TRACE(format);
      std::string text = v.ToText(format, 0);
      EXPECT_EQ(text, r.Text);
      TOCIDateTime back(OCI_DTYPE_TIMESTAMP_TZ);
      // MessageOf turns an exception into text, so a refusal at one end of the range does not stop
      // the other rows.
      EXPECT_EQ(MessageOf([&] { DateTimeFromText(back, text, format, 2024, 6); }), "");
      EXPECT_EQ(test::ToHex(back.Bytes()), test::ToHex(v.Bytes()));
    }
  }
}

// A run of separators in the model skips the whole run in the text, and a
// "-" that ends it signs the SYYYY, TZH or TZR element right after it; a
// separator that skips nothing keeps the sign of the run before it.
TEST(OraDateFormat, SeparatorRunsBeforeSignedElements) {
  // In the first row the model's ", " skips ", -" in the text, and the "-" that ends the run makes
  // the year -44. In "15 - 0044" a blank ends the run, so the year stays 44. In the last row the
  // first colon skips ":-", and the second colon and the blank skip nothing, which keeps the minus
  // for TZH.
  const struct {
    const char* Text;
    const char* Format;
    const char* Value;  // stored fields (UTC for a zone value); zone after "@"
  } rows[] = {
      {"March 15, -0044", "Month DD, SYYYY", "-44-3-15 0:0:0.0"},
      {"March 15, 0044", "Month DD, SYYYY", "44-3-15 0:0:0.0"},
      {"March 15 -0044", "Month DD SYYYY", "-44-3-15 0:0:0.0"},
      {"15 ;- -0044", "DD ;-SYYYY", "-44-6-15 0:0:0.0"},
      {"15 - 0044", "DD - SYYYY", "44-6-15 0:0:0.0"},
      // The "-" before the day signs nothing further on.
      {"03-150044", "MM-DD SYYYY", "44-3-15 0:0:0.0"},
      {"2024-01-05 10:00, -03:30", "YYYY-MM-DD HH24:MI, TZH:TZM", "2024-1-5 13:30:0.0@-03:30"},
      {"2024-01-05 10:00 ,  -03:30", "YYYY-MM-DD HH24:MI , TZH:TZM", "2024-1-5 13:30:0.0@-03:30"},
      {"2024-01-05 10:00, -03:30", "YYYY-MM-DD HH24:MI, TZR", "2024-1-5 13:30:0.0@-03:30"},
      {"2024-01-05 10:00, +03:30", "YYYY-MM-DD HH24:MI, TZH:TZM", "2024-1-5 6:30:0.0@+03:30"},
      {"2024-01-05 10:00 -,03:30", "YYYY-MM-DD HH24:MI -, TZH:TZM", "2024-1-5 6:30:0.0@+03:30"},
      {"2024-01-05 10:00:-03:30", "YYYY-MM-DD HH24:MI:: TZH:TZM", "2024-1-5 13:30:0.0@-03:30"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.Text) + " / " + r.Format);
    std::string_view expected = r.Value;
    size_t at = expected.find('@');
    // The "@" in the expected text also selects the type: rows without a zone are read into a
    // plain TIMESTAMP.
    TOCIDateTime v(at == std::string_view::npos ? OCI_DTYPE_TIMESTAMP : OCI_DTYPE_TIMESTAMP_TZ);
    DateTimeFromText(v, r.Text, r.Format, 2024, 6);
    // Without an "@" the position is npos, and substr then returns the whole text.
    EXPECT_EQ(Show(Raw(v)), expected.substr(0, at));
    if (at != std::string_view::npos) {
      EXPECT_EQ(v.GetTimeZoneText(), expected.substr(at + 1));
    }
  }
}

// Whatever a model prints reads back with that model: random values with
// zones from -12:00 to +14:00, printed and read with models that give every
// field in random order between runs of separators.
TEST(OraDateFormat, PrintedTextReadsBackWithItsModel) {
  // The seed is fixed so that a failing model can be produced again.
  testing::TRandomText random(0x5EED0701);
  // The double quote is left out because it opens literal text in a model.
  constexpr std::string_view kSeparatorChars = " -+/,.;:'";
  auto separators = [&] {
    std::string run;
    for (size_t n = 1 + random.Below(3); n > 0; --n) run += kSeparatorChars[random.Below(kSeparatorChars.size())];
    return run;
  };
  // Stops after ten failures, so that one broken rule does not fill the log 3000 times.
  int wrong = 0;
  for (int n = 0; n < 3000 && wrong < 10; ++n) {
    // Each group gives one field; groups of several elements stay together
    // only as far as the model's order goes, not in the text.
    std::vector<std::vector<std::string_view>> groups;
    // The era has to survive the trip: either SYYYY carries the sign, or YYYY comes with an era
    // element. SYYYY and an era element together would be refused.
    switch (random.Below(3)) {
      case 0: groups.push_back({"SYYYY"}); break;
      case 1: groups.push_back({"YYYY"}), groups.push_back({random.Pick<std::string_view>({"BC", "A.D.", "ad"})}); break;
      default: groups.push_back({"YYYY"}), groups.push_back({"B.C."});
    }
    groups.push_back({random.Pick<std::string_view>({"MM", "MON", "Month", "MONTH", "RM", "mon"})});
    groups.push_back({"DD"});
    // These repeat what month and day already say. They cannot conflict, as they are printed from
    // the same value.
    if (random.OneIn(3)) groups.push_back({random.Pick<std::string_view>({"DY", "Day", "D", "DDD"})});
    // HH24 stands without a meridian element, which it does not allow. The twelve-hour forms need
    // one, or 1:00 and 13:00 would read alike.
    if (random.OneIn(2)) {
      groups.push_back({"HH24"});
    } else {
      groups.push_back({random.Pick<std::string_view>({"HH", "HH12"})});
      groups.push_back({random.Pick<std::string_view>({"AM", "P.M.", "pm"})});
    }
    groups.push_back({"MI"});
    groups.push_back({"SS"});
    // All nine digits are needed, because the value gets a random number of nanoseconds.
    groups.push_back({"FF9"});
    if (random.OneIn(2)) {
      groups.push_back({"TZR"});
    } else {
      groups.push_back({"TZH"});
      groups.push_back({"TZM"});
    }
    // Shuffles from the end, swapping each place with one at or before it. TZM can therefore come
    // before TZH, and the era before the year.
    for (size_t i = groups.size(); i > 1; --i) std::swap(groups[i - 1], groups[random.Below(i)]);
    std::string format = random.OneIn(4) ? "FM" : "";
    if (random.OneIn(3)) format += separators();
    for (size_t i = 0; i < groups.size(); ++i) {
      // At least one separator stands between two groups. Under FM the numbers have no fixed
      // width, and neighbours without a separator would run together.
      if (i > 0) format += separators();
      for (std::string_view e : groups[i]) format += e;
    }
    if (random.OneIn(3)) format += separators();

    // Draws from -4712 to 9998 and draws again on 0, which is no year. Staying off 9999 keeps the
    // shift to UTC from leaving the range of years.
    int year = 0;
    while (year == 0) year = static_cast<int>(random.Below(4712 + 9998 + 1)) - 4712;
    int month = 1 + static_cast<int>(random.Below(12));
    // A day up to 28 exists in every month, so no date has to be rejected.
    int day = 1 + static_cast<int>(random.Below(28));
    // Zones move some of these across the start of the era.
    if (random.OneIn(8)) {
      // Takes 1 January of year 1 or 31 December of year -1. For example, 05:00 on the first at
      // +14:00 is stored as 15:00 on the second, in the other era.
      year = random.Pick({1, -1});
      month = year == 1 ? 1 : 12;
      day = year == 1 ? 1 : 31;
    }
    // Minutes from -720 to 840, both ends included.
    int offset = static_cast<int>(random.Below(12 * 60 + 14 * 60 + 1)) - 12 * 60;
    // The sign comes from the whole offset and the parts are absolute: -30 gives "-00:30", which a
    // signed hour of 0 could not express.
    std::string zone = Format("%s%.2d:%.2d", {offset < 0 ? "-" : "+", std::abs(offset) / 60, std::abs(offset) % 60});
    TOCIDateTime value(OCI_DTYPE_TIMESTAMP_TZ);
    value.Construct(year, month, day, static_cast<int>(random.Below(24)), static_cast<int>(random.Below(60)),
                    static_cast<int>(random.Below(60)), static_cast<uint32_t>(random.Below(1000000000)), zone);

    std::string text = value.ToText(format, 9);
    TOCIDateTime back(OCI_DTYPE_TIMESTAMP_TZ);
    std::string message = MessageOf([&] { DateTimeFromText(back, text, format, 2024, 6); });
    // Comparing the bytes demands that the zone comes back too, not just the same moment.
    if (!message.empty() || test::ToHex(back.Bytes()) != test::ToHex(value.Bytes())) {
      ++wrong;
      ADD_FAILURE() << "model \"" << format << "\" text \"" << text << "\": " << message << " read "
                    << test::ToHex(back.Bytes()) << ", printed " << test::ToHex(value.Bytes());
    }
  }
}

TEST(OraDateFormat, ValuesWithoutZoneTextAreReadAtTheLocalOffsetOfThatTime) {
  // St. John's is at -03:30 in winter and -02:30 in summer, so using the offset of the present day
  // would fail for one of the two dates.
  TScopedTimeZone zone("America/St_Johns");
  for (int32_t type : {OCI_DTYPE_TIMESTAMP_TZ, OCI_DTYPE_TIMESTAMP_LTZ}) {
    TOCIDateTime v(type);
    DateTimeFromText(v, "2024-01-15 12:00", "YYYY-MM-DD HH24:MI", 2024, 6);
    // 12:00 plus 3:30 is 15:30; the July value below adds 2:30 and gives 14:30.
    EXPECT_EQ(Show(Raw(v)), "2024-1-15 15:30:0.0");
    EXPECT_EQ(v.ToText("YYYY-MM-DD HH24:MI TZH:TZM", 0), "2024-01-15 12:00 -03:30");
    DateTimeFromText(v, "2024-07-15 12:00", "YYYY-MM-DD HH24:MI", 2024, 6);
    EXPECT_EQ(Show(Raw(v)), "2024-7-15 14:30:0.0");
    EXPECT_EQ(v.ToText("YYYY-MM-DD HH24:MI TZH:TZM", 0), "2024-07-15 12:00 -02:30");
  }
  // A plain TIMESTAMP prints the local offset of its own time.
  EXPECT_EQ(Stamp({2024, 1, 15, 12, 0, 0, 0}).ToText("TZH:TZM", 0), "-03:30");
  EXPECT_EQ(Stamp({2024, 7, 15, 12, 0, 0, 0}).ToText("TZR", 0), "-02:30");
  // A blank where the zone hour stands leaves the local zone.
  TOCIDateTime v(OCI_DTYPE_TIMESTAMP_TZ);
  DateTimeFromText(v, "2024-07-15 12:00  ", "YYYY-MM-DD HH24:MI TZH", 2024, 6);
  EXPECT_EQ(v.GetTimeZoneText(), "-02:30");
}

TEST(OraDateFormat, LocalTimeZoneValuesInEveryZone) {
  const char* format = "YYYY-MM-DD HH24:MI:SS";
  std::string current;
  std::optional<TScopedTimeZone> zone;
  for (const auto& c : test::kLocalValueCases) {
    // Rows with the same zone share one object. When the name changes, the old zone ends before
    // the new one begins, so the two do not overlap.
    if (current != c.Zone) {
      zone.reset();
      zone.emplace(c.Zone);
      current = c.Zone;
    }
    std::string text = Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", {c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second});
    SCOPED_TRACE(std::string(c.Zone) + " " + text);
    TOCIDateTime v(OCI_DTYPE_TIMESTAMP_LTZ);
    DateTimeFromText(v, text, format, 2024, 6);
    EXPECT_EQ(Show(Raw(v)), Show({c.UtcYear, c.UtcMonth, c.UtcDay, c.UtcHour, c.UtcMinute, c.UtcSecond, 0}));
    // The printed time has fields of its own in the table, because a local time that a clock
    // change skips cannot come back as it was read.
    EXPECT_EQ(v.ToText(format, 0), Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d",
                                          {c.BackYear, c.BackMonth, c.BackDay, c.BackHour, c.BackMinute, c.BackSecond}));
  }
}

TEST(OraDateFormat, FromTextDefaultsToTheCurrentYearAndMonth) {
  // The clock is read before and after the call, and either month is accepted, so the test also
  // holds when the month turns in between. tm_year counts from 1900 and tm_mon from 0.
  std::time_t now = std::time(nullptr);
  std::tm before{};
  localtime_r(&now, &before);
  TOCIDateTime v(OCI_DTYPE_TIMESTAMP);
  v.FromText("10:30", "HH24:MI");
  now = std::time(nullptr);
  std::tm after{};
  localtime_r(&now, &after);
  TOCIDateTimeParts p = Raw(v);
  EXPECT_TRUE((p.Year == before.tm_year + 1900 && p.Month == before.tm_mon + 1) ||
              (p.Year == after.tm_year + 1900 && p.Month == after.tm_mon + 1));
  // The day does not follow the clock: it is 1 whatever the date is today.
  EXPECT_EQ(p.Day, 1);
  EXPECT_EQ(p.Hour, 10);
}

}  // namespace
}  // namespace kx
