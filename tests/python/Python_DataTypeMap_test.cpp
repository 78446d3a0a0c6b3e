// The module's time-of-day converters, against values worked out by hand
// from the documented rules (format "hh:mm:ss", fraction digits cut, the
// time part of a record's text form), and their registration in the Oracle
// converter manager.
#include "python/Python_DataTypeMap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "memdata/FieldDesc.h"
#include "oracle/engine/OraDataTypeMap.h"

namespace kx::python {
namespace {

// The returned info points into the caller's string instead of holding a copy, so the string must
// outlive the conversion. That is why the tests below keep their text in a named variable and
// never pass a temporary.
TConvertInfo TextInfo(const std::string& text, void* dest, bool ignore = false) {
  TConvertInfo info;
  info.Source = text.data();
  info.SourceLen = static_cast<int32_t>(text.size());
  info.Dest = dest;
  info.IgnoreConvertErrors = ignore;
  return info;
}

// Leading and trailing blanks are skipped and a date in front of the time is dropped: "2020-02-03
// 13:45:10" gives 13, 45, 10. Rows that fail expect 7 in each checked field, the value set
// beforehand, which proves that a failed conversion leaves the destination alone.
TEST(PythonDataConverters, TextToSQLTime) {
  struct TCase {
    const char* Text;
    TConvertStatus Status;
    uint16_t Hour, Minute, Second;
    uint32_t Fraction;
  } const cases[] = {
      {"13:45:10", csSuccess, 13, 45, 10, 0},
      {"  13:45:10\t", csSuccess, 13, 45, 10, 0},
      {"2020-02-03 13:45:10", csSuccess, 13, 45, 10, 0},
      {"25:00:00", csInvalidDateTimeValue, 7, 7, 7, 7},
      {"noon", csInvalidDateTimeValue, 7, 7, 7, 7},
  };
  for (const TCase& c : cases) {
    TPySQLTime time{7, 7, 7, 0, 7};
    const std::string text = c.Text;
    TConvertInfo info = TextInfo(text, &time);
    EXPECT_EQ(TPythonDataConverters::TextToSQLTime(info), c.Status) << c.Text;
    EXPECT_EQ(time.Hour, c.Hour) << c.Text;
    EXPECT_EQ(time.Minute, c.Minute) << c.Text;
    EXPECT_EQ(time.Second, c.Second) << c.Text;
    EXPECT_EQ(time.Fraction, c.Fraction) << c.Text;
  }
  TPySQLTime time{7, 7, 7, 0, 7};
  const std::string bad = "25:00:00";
  // With IgnoreConvertErrors the status still reports the failure, but the destination is written:
  // the 7s must give way to zeros.
  TConvertInfo info = TextInfo(bad, &time, true);
  EXPECT_EQ(TPythonDataConverters::TextToSQLTime(info), csInvalidDateTimeValue);
  EXPECT_EQ(time.Hour + time.Minute + time.Second + time.Fraction, 0u);
}

// Fraction counts microseconds and Scale says how many digits to show, cut and not rounded: 1234
// is .001234, so scale 3 shows .001, and 999999 at scale 2 stays .99. Hour 24 is refused.
TEST(PythonDataConverters, SQLTimeToText) {
  struct TCase {
    TPySQLTime Time;
    int32_t Scale;
    int32_t Capacity;
    TConvertStatus Status;
    const char* Text;
  } const cases[] = {
      {{13, 45, 10, 0, 1234}, 3, 32, csSuccess, "13:45:10.001"},
      {{13, 45, 10, 0, 1234}, 6, 32, csSuccess, "13:45:10.001234"},
      {{13, 45, 10, 0, 1234}, 0, 32, csSuccess, "13:45:10"},
      {{1, 2, 3, 0, 999999}, 2, 32, csSuccess, "01:02:03.99"},
      {{13, 45, 10, 0, 0}, 0, 4, csValueOverflow, ""},
      {{24, 0, 0, 0, 0}, 0, 32, csInvalidDateTimeValue, ""},
  };
  for (const TCase& c : cases) {
    // Zeroed so that the failing rows, which expect "", also notice any text left at the start of
    // the buffer.
    char dest[32] = {};
    TConvertInfo info;
    info.Source = &c.Time;
    info.SourceScale = c.Scale;
    info.Dest = dest;
    // DestLen goes in as the room: "13:45:10" needs 8 characters, so a room of 4 must give
    // csValueOverflow and not a cut text.
    info.DestLen = c.Capacity;
    EXPECT_EQ(TPythonDataConverters::SQLTimeToText(info), c.Status) << c.Text;
    EXPECT_STREQ(dest, c.Text);
  }
}

TEST(PythonDataConverters, TimeStampTimeTextBothWays) {
  // Midnight with a format that shows the time must not come out twice.
  struct TCase {
    TSQLTimeStamp Value;
    int32_t Scale;
    const char* Format;
    const char* Text;
  } const cases[] = {
      {{2020, 2, 3, 0, 0, 0, 0}, 0, "", "00:00:00"},
      {{2020, 2, 3, 0, 0, 0, 0}, 0, "yyyy-mm-dd hh:nn:ss", "00:00:00"},
      {{2020, 2, 3, 13, 45, 10, 0}, 0, "", "13:45:10"},
      {{2020, 2, 3, 13, 45, 10, 0}, 0, "yyyy-mm-dd hh:nn:ss", "13:45:10"},
      {{2020, 2, 3, 13, 45, 10, 250000}, 3, "yyyy-mm-dd hh:nn:ss", "13:45:10.250"},
  };
  for (const TCase& c : cases) {
    char dest[64] = {};
    TConvertInfo info;
    info.Source = &c.Value;
    info.SourceScale = c.Scale;
    info.Dest = dest;
    info.DestLen = sizeof dest;
    info.Format = c.Format;
    EXPECT_EQ(TPythonDataConverters::TimeStampTimeToText(info), csSuccess) << c.Text;
    EXPECT_STREQ(dest, c.Text);

    char16_t wide[64] = {};
    info.Dest = wide;
    // For the wide converter the room counts char16_t units, so sizeof, which is 128 here, would
    // promise twice the real space.
    info.DestLen = 64;
    EXPECT_EQ(TPythonDataConverters::TimeStampTimeToWideText(info), csSuccess) << c.Text;
    EXPECT_EQ(std::u16string(wide), std::u16string(c.Text, c.Text + std::strlen(c.Text)));
  }
  TSQLTimeStamp parsed{};
  const std::u16string text = u"2020-02-03 13:45:10";
  TConvertInfo info;
  info.Source = text.data();
  // The source length is in units too: 19 for this text, not its 38 bytes.
  info.SourceLen = static_cast<int32_t>(text.size());
  info.Dest = &parsed;
  EXPECT_EQ(TPythonDataConverters::WideTextToTimeStampTime(info), csSuccess);
  EXPECT_EQ(parsed.Hour * 10000 + parsed.Minute * 100 + parsed.Second, 134510);
  const std::string bad = "99:99";
  info = TextInfo(bad, &parsed, true);
  EXPECT_EQ(TPythonDataConverters::TextToTimeStampTime(info), csInvalidDateTimeValue);
  // The ignored failure still writes the value, and its date part becomes 1899-12-30, the day zero
  // of OLE Automation dates.
  EXPECT_EQ(parsed.Year * 10000 + parsed.Month * 100 + parsed.Day, 18991230);
}

TEST(PythonConverterManager, RegistersTheSixPairsOnce) {
  TOraConverterManager manager;
  TPythonConverterManager::RegisterConverters(manager);
  const uint16_t pairs[][2] = {{dtSQLTime, dtString},          {dtString, dtSQLTime},
                               {dtSQLTimeStampTime, dtString}, {dtString, dtSQLTimeStampTime},
                               {dtSQLTimeStampTime, dtWideString}, {dtWideString, dtSQLTimeStampTime}};
  for (const auto& pair : pairs) EXPECT_NE(manager.FindOnDemandConverter(pair[0], pair[1]), nullptr);
  // Wide text is registered for dtSQLTimeStampTime only; a pair without a converter is answered
  // with null.
  EXPECT_EQ(manager.FindOnDemandConverter(dtSQLTime, dtWideString), nullptr);
  // Registering twice in one manager throws, so a manager must be given these converters a single
  // time.
  EXPECT_ANY_THROW(TPythonConverterManager::RegisterConverters(manager));
}

}  // namespace
}  // namespace kx::python
