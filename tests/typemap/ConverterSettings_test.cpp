#include "typemap/ConverterSettings.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

// After start-up the converters' settings hold the process's date and time
// formats, separators and AM/PM texts, and nothing else.
TEST(ConverterSettings, CopiedFromTheProcessSettingsAtStartup) {
  const TFormatSettings& s = ConverterFormatSettings();
  EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(s.DateSeparator, '-');
  EXPECT_EQ(s.TimeSeparator, ':');
  EXPECT_EQ(s.DecimalSeparator, '.');
  EXPECT_EQ(s.TimeAMString, "AM");
  EXPECT_EQ(s.TimePMString, "PM");
  EXPECT_EQ(s.ThousandSeparator, '\0');
  EXPECT_EQ(s.LongDateFormat, "");
  EXPECT_EQ(s.ShortTimeFormat, "");
  EXPECT_EQ(s.CurrencyString, "");
  EXPECT_EQ(s.CurrencyDecimals, 0);
  for (const std::string& name : s.LongMonthNames) EXPECT_EQ(name, "");
  for (const std::string& name : s.ShortDayNames) EXPECT_EQ(name, "");
  // They are the converters' own: the process's settings stay as they were.
  EXPECT_NE(&s, &FormatSettings());
  EXPECT_EQ(FormatSettings().LongMonthNames[0], "January");
}

}  // namespace
}  // namespace kx
