// Oracle format models translated from date and time formats of the process
// settings.
#include <gtest/gtest.h>

#include <string>

#include "oracle/call/OraProcessFormatModels.h"

namespace kx {
namespace {

// No settings are passed here, so the expected models hold only while the default settings carry a
// year-month-day date and a 24-hour time.
TEST(OraProcessFormatModels, LoadTimeSettings) {
  EXPECT_EQ(OraFormatDateModel(), "YYYY-MM-DD");
  EXPECT_EQ(OraFormatTimeModel(false), "HH24:MI:SS");
  EXPECT_EQ(OraFormatTimeModel(true), "HH24:MI:SS.FF");
  EXPECT_EQ(OraFormatDateTime(false), "YYYY-MM-DD HH24:MI:SS");
  EXPECT_EQ(OraFormatDateTime(true), "YYYY-MM-DD HH24:MI:SS.FF");
  EXPECT_EQ(OraFormatAddTZ(), "YYYY-MM-DD HH24:MI:SS.FF TZH:TZM");
}

// The separator replaces a slash, while a dot or dash written in the format stays. A single d or m
// goes between two fm marks, because fm toggles Oracle's padding. Five d's read as dddd and then
// d, giving fmDAYfm followed by fmDDfm.
TEST(OraProcessFormatModels, DateFormats) {
  const struct {
    const char* Format;
    char Separator;
    const char* Model;
  } rows[] = {
      {"dd/mm/yyyy", '/', "DD/MM/YYYY"},
      {"dd/mm/yyyy", '.', "DD.MM.YYYY"},
      {"d-mmm-yy", '-', "fmDDfm-MON-YY"},
      {"ddd dddd mmmm m", '-', "DY fmDAYfm MONTH fmMMfm"},
      {"ddddd", '-', "fmDAYfmfmDDfm"},
      {"DD.MM.YYYY", '-', "DD.MM.YYYY"},
      {"gg yyyy", '-', "EE YYYY"},
      {"yyyy 'at' mm", '-', "YYYY \"at\" MM"},
      {"yyyy \"x'y\" dd", '-', "YYYY \"x'y\" DD"},
      {"yyyy 'abc", '-', "YYYY 'abc\""},
      {"'a'/'b'", '-', "\"a\"-\"b\""},
      {"", '-', ""},
  };
  for (const auto& row : rows) {
    TFormatSettings settings;
    settings.ShortDateFormat = row.Format;
    settings.DateSeparator = row.Separator;
    EXPECT_EQ(OraFormatDateModel(settings), row.Model) << row.Format;
  }
}

// An hour turns into HH12 when an am/pm mark follows it; a mark before it, or a lone T, leaves
// HH24. After an hour, mm means minutes. With Fraction set, .FF appears once, whether or not the
// format has zzz.
TEST(OraProcessFormatModels, TimeFormats) {
  const struct {
    const char* Format;
    bool Fraction;
    const char* Model;
  } rows[] = {
      {"h:nn:ss ampm", false, "fmHH12fm:MI:SS AM"},
      {"hh:nn:ss.zzz", true, "HH24:MI:SS.FF"},
      {"hh:nn:ss", true, "HH24:MI:SS.FF"},
      {"h:n:s", true, "fmHH24fm:fmMIfm:fmSSfm.FF"},
      {"hh:mm:ss AM/PM", false, "HH12:MI:SS AM"},
      {"hh:mm a/p", false, "HH12:MI AM"},
      {"hh:mm tt", false, "HH12:MI AM"},
      {"hh:mm T", false, "HH24:MI AM"},
      {"hh 'h' mm", false, "HH24 \"h\" MI"},
      {"hh:mm 'unclosed", false, "HH24:MI 'unclosed\""},
      {"am/pm hh:nn", false, "AM HH24:MI"},
      {"hh.nn", false, "HH24.MI"},
  };
  for (const auto& row : rows) {
    TFormatSettings settings;
    settings.LongTimeFormat = row.Format;
    EXPECT_EQ(OraFormatTimeModel(row.Fraction, settings), row.Model) << row.Format;
  }
}

TEST(OraProcessFormatModels, SeparatorsComeFromTheSettings) {
  TFormatSettings settings;
  settings.ShortDateFormat = "yyyy/mm/dd";
  settings.DateSeparator = '.';
  settings.LongTimeFormat = "hh:nn:ss";
  settings.TimeSeparator = '.';
  settings.DecimalSeparator = ',';
  // The time separator replaces the colons of the time, but the colon inside TZH:TZM is fixed, as
  // the next check shows.
  EXPECT_EQ(OraFormatDateTime(true, settings), "YYYY.MM.DD HH24.MI.SS,FF");
  EXPECT_EQ(OraFormatAddTZ(settings), "YYYY.MM.DD HH24.MI.SS,FF TZH:TZM");
}

}  // namespace
}  // namespace kx
