// The converters of the text sources, against tables made by Python
// (TextConvertVectors.h) and against the copy rule of the conversion
// contract.  Every table row runs through the four text source forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "../core/ScopedEnvironment.h"
#include "ConvertTestSupport.h"
#include "TextConvertVectors.h"
#include "core/KxBcdVariant.h"
#include "core/KxCodePage.h"
#include "typemap/ConvertHelpers.h"

namespace kx {
namespace {

using namespace kx::testing;
using namespace kx::textvectors;

// The text is shown in hex because the rows can hold tabs, line ends and bytes outside ASCII that
// would garble a failure message.
std::string RowLabel(std::string_view text, uint16_t from, uint16_t to, bool ignore) {
  return "\"" + HexText(text) + "\" (hex) " + DataTypeName(from) + " -> " + DataTypeName(to) +
         (ignore ? " ignoring errors" : "");
}

// A fixed-size destination first filled with 0xAA bytes.
struct TFixedDest {
  // The alignment allows the buffer to be read through float and double pointers, as the float
  // test does. The size has to cover the largest record that a test copies out of it.
  alignas(16) uint8_t Bytes[48];
  TFixedDest() { std::memset(Bytes, 0xAA, sizeof Bytes); }
  // Looks at the first n bytes only, so callers pass the size of the destination type. A
  // conversion that happened to write 0xAA bytes would count as untouched.
  bool Untouched(size_t n) const {
    for (size_t i = 0; i < n; ++i)
      if (Bytes[i] != 0xAA) return false;
    return true;
  }
};

// Conversion arguments reading source and writing into dest.
TConvertInfo InfoInto(TTextValue& source, TFixedDest& dest) {
  // The info only points at the two objects, so both must outlive the conversion. Lengths, offsets
  // and flags not set here keep the defaults of TConvertInfo until the test sets them.
  TConvertInfo info;
  source.Fill(info);
  info.Dest = dest.Bytes;
  return info;
}

// Types not listed count as 8 bytes wide, so a new narrow type needs a case here, or the
// comparison would run on into the 0xAA fill.
size_t IntegerSize(uint16_t type) {
  switch (type) {
    case dtInt8: case dtUInt8: return 1;
    case dtInt16: case dtUInt16: return 2;
    case dtInt32: case dtUInt32: return 4;
    default: return 8;
  }
}

// Status and written are checked apart, because a conversion can report an error and still store a
// value when errors are ignored.
TEST(ConvertText, TextToIntegers) {
  for (const TextIntRow& r : kTextIntRows)
    for (uint16_t from : kTextTypes) {
      TTextValue source(from, r.text);
      TFixedDest dest;
      TConvertInfo info = InfoInto(source, dest);
      info.IgnoreConvertErrors = r.ignore;
      const std::string label = RowLabel(r.text, from, r.dest, r.ignore);
      EXPECT_EQ(Convert(from, r.dest, info), r.status) << label;
      const size_t n = IntegerSize(r.dest);
      if (r.written) {
        uint8_t expected[8];
        // The row keeps its value as 64 bits, and the low bytes come first in memory, so the first
        // n bytes are the value in the narrower type. For instance -2 starts with FE FF, which is
        // -2 as a 16-bit integer too.
        std::memcpy(expected, &r.bits, 8);
        EXPECT_EQ(HexText({reinterpret_cast<char*>(dest.Bytes), n}), HexText({reinterpret_cast<char*>(expected), n}))
            << label;
      } else {
        EXPECT_TRUE(dest.Untouched(n)) << label;
      }
    }
}

// A dtFloat row runs a second time with dtCurrency as the destination, which must give the same
// 8-byte image. For the other destinations both entries of the list are equal, so the same
// conversion simply runs twice.
TEST(ConvertText, TextToFloats) {
  for (const TextFloatRow& r : kTextFloatRows)
    for (uint16_t from : kTextTypes)
      for (uint16_t to : {r.dest, r.dest == dtFloat ? dtCurrency : r.dest}) {
        TTextValue source(from, r.text);
        TFixedDest dest;
        TConvertInfo info = InfoInto(source, dest);
        info.IgnoreConvertErrors = r.ignore;
        const std::string label = RowLabel(r.text, from, to, r.ignore);
        EXPECT_EQ(Convert(from, to, info), r.status) << label;
        // Ten bytes are the value part of the x87 extended format. A long double may occupy more,
        // but the rest is padding, so neither the comparison nor the copy for the NaN check goes
        // beyond ten.
        const size_t n = r.dest == dtSingle ? 4 : r.dest == dtFloat ? 8 : 10;
        if (!r.written) {
          EXPECT_TRUE(dest.Untouched(n)) << label;
        } else if (r.isNan) {
          // NaN has many bit patterns, so these rows only ask for some NaN instead of a fixed
          // image.
          long double value;
          if (r.dest == dtSingle) value = *reinterpret_cast<float*>(dest.Bytes);
          else if (r.dest == dtFloat) value = *reinterpret_cast<double*>(dest.Bytes);
          else std::memcpy(&value, dest.Bytes, 10);
          EXPECT_TRUE(std::isnan(value)) << label;
        } else {
          // Comparing images instead of values also catches a wrong last bit and tells -0 from 0,
          // which == would not.
          EXPECT_EQ(HexText({reinterpret_cast<char*>(dest.Bytes), n}), HexText(r.image)) << label;
        }
      }
}

TEST(ConvertText, TextToDecimals) {
  for (const TextDecimalRow& r : kTextDecimalRows)
    for (uint16_t from : kTextTypes) {
      TTextValue source(from, r.source);
      TFixedDest dest;
      TConvertInfo info = InfoInto(source, dest);
      // For decimals DestLen is the precision in digits and not a room in bytes, so it has to be
      // set along with the scale before the call.
      info.DestLen = r.destLen;
      info.DestScale = r.destScale;
      info.IgnoreConvertErrors = r.ignore;
      const std::string label = RowLabel(r.source, from, r.dest, r.ignore) + " precision " +
                                std::to_string(r.destLen) + " scale " + std::to_string(r.destScale);
      EXPECT_EQ(Convert(from, r.dest, info), r.status) << label;
      if (!r.written) {
        EXPECT_TRUE(dest.Untouched(r.dest == dtBCD ? 8 : sizeof(TBcd))) << label;
      } else if (r.dest == dtBCD) {
        // A dtBCD value is a plain 64-bit integer in the destination, compared as a number. The
        // other decimal form is a TBcd record, which is compared through its text, so the check
        // does not depend on how the record lays out its digits.
        int64_t value;
        std::memcpy(&value, dest.Bytes, 8);
        EXPECT_EQ(value, r.bcd) << label;
      } else {
        TBcd value;
        std::memcpy(&value, dest.Bytes, sizeof value);
        EXPECT_EQ(BcdToStr(value), r.text) << label;
      }
    }
}

// The destination is a 16-bit value and is compared as a number, so a row fixes the exact value
// stored for true and not merely that it is nonzero.
TEST(ConvertText, TextToBoolean) {
  for (const TextBoolRow& r : kTextBoolRows)
    for (uint16_t from : kTextTypes) {
      TTextValue source(from, r.text);
      TFixedDest dest;
      TConvertInfo info = InfoInto(source, dest);
      info.IgnoreConvertErrors = r.ignore;
      const std::string label = RowLabel(r.text, from, dtBoolean, r.ignore);
      EXPECT_EQ(Convert(from, dtBoolean, info), r.status) << label;
      if (r.written) {
        int16_t value;
        std::memcpy(&value, dest.Bytes, 2);
        EXPECT_EQ(value, r.value) << label;
      } else {
        EXPECT_TRUE(dest.Untouched(2)) << label;
      }
    }
}

// One guard spans the whole table, so settings rewritten while parsing one row are still in force
// for the next. They are put back when the test ends, also when it leaves early.
TEST(ConvertText, TextToDatesAndTimes) {
  const TConverterSettingsGuard settingsGuard;
  for (const TextDateRow& r : kTextDateRows)
    for (uint16_t from : kTextTypes) {
      TTextValue source(from, r.text);
      TFixedDest dest;
      TConvertInfo info = InfoInto(source, dest);
      info.Format = r.format;
      info.IgnoreConvertErrors = r.ignore;
      const std::string label = RowLabel(r.text, from, r.dest, r.ignore) + " format \"" + std::string(r.format) + "\"";
      EXPECT_EQ(Convert(from, r.dest, info), r.status) << label;
      if (!r.written) {
        EXPECT_TRUE(dest.Untouched(r.dest == dtDateTime ? 8 : 4)) << label;
      } else if (r.dest == dtDateTime) {
        // A dtDateTime destination holds a double, while the other date and time destinations here
        // hold a 32-bit integer. The expected value is an integer in both cases, and converting it
        // to double lets the comparison be exact.
        double value;
        std::memcpy(&value, dest.Bytes, 8);
        EXPECT_EQ(value, static_cast<double>(r.value)) << label;
      } else {
        int32_t value;
        std::memcpy(&value, dest.Bytes, 4);
        EXPECT_EQ(value, r.value) << label;
      }
    }
}

// The offset written in the text is kept (10:30 at +05:30 stays so); a
// text without one has offset 0:00.
TEST(ConvertText, TextToTimeStampWithOffset) {
  const TConverterSettingsGuard settingsGuard;
  for (const TextTimeStampRow& r : kTextTimeStampRows)
    for (uint16_t from : kTextTypes) {
      TTextValue source(from, r.text);
      TFixedDest dest;
      TConvertInfo info = InfoInto(source, dest);
      info.Format = r.format;
      info.IgnoreConvertErrors = r.ignore;
      const std::string label = RowLabel(r.text, from, dtSQLTimeStampOffset, r.ignore);
      EXPECT_EQ(Convert(from, dtSQLTimeStampOffset, info), r.status) << label;
      if (!r.written) {
        EXPECT_TRUE(dest.Untouched(sizeof(TSQLTimeStampOffset))) << label;
        continue;
      }
      TSQLTimeStampOffset value;
      std::memcpy(&value, dest.Bytes, sizeof value);
      // The initializer is positional, so it depends on the order of the fields in the record.
      const TSQLTimeStampOffset expected{r.year, r.month, r.day, r.hour, r.minute, r.second, r.fractions,
                                         r.zoneHour, r.zoneMinute};
      // The raw bytes are compared, so one check covers the whole record, and padding, if the
      // record had any, would count as well. The fields are printed one by one because the records
      // have no readable form of their own.
      EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0)
          << label << ": " << value.Year << "-" << value.Month << "-" << value.Day << " " << value.Hour << ":"
          << value.Minute << ":" << value.Second << "." << value.Fractions << " " << value.TimeZoneHour << ":"
          << value.TimeZoneMinute;
    }
}

// The record keeps the offset's sign in its hour, so an offset of minus
// less than an hour has no record: it is refused, not read as plus.
TEST(ConvertText, NegativeOffsetsBelowAnHour) {
  const struct Row {
    const char* text;
    TConvertStatus status;
    int16_t zoneHour, zoneMinute;
  } rows[] = {
      {"2024-01-01 10:00:00 -00:30", csInvalidDateTimeValue, 0, 0},
      {"2024-01-01 10:00:00 -0:01", csInvalidDateTimeValue, 0, 0},
      {"2024-01-01 10:00:00 +00:30", csSuccess, 0, 30},
      {"2024-01-01 10:00:00 -00:00", csSuccess, 0, 0},
      {"2024-01-01 10:00:00 -01:30", csSuccess, -1, 30},
  };
  // Only the hour carries a sign: -01:30 is stored as -1 and 30. An offset of -00:30 would become
  // 0 and 30, the same record as +00:30, and therefore must fail. -00:00 loses nothing and is
  // accepted.
  for (const Row& r : rows) {
    TTextValue source(dtString, std::string_view(r.text));
    TFixedDest dest;
    TConvertInfo info = InfoInto(source, dest);
    // With errors ignored a refused text still has to write a record. The zeros expected for its
    // zone would otherwise read as the 0xAA fill.
    info.IgnoreConvertErrors = true;
    EXPECT_EQ(Convert(dtString, dtSQLTimeStampOffset, info), r.status) << r.text;
    TSQLTimeStampOffset value;
    std::memcpy(&value, dest.Bytes, sizeof value);
    EXPECT_EQ(value.TimeZoneHour, r.zoneHour) << r.text;
    EXPECT_EQ(value.TimeZoneMinute, r.zoneMinute) << r.text;
  }
}

// The same texts into a time stamp without offset: those without a zone
// give the record; the UTF-16 and heap sources parse with Format.
TEST(ConvertText, TextToTimeStamp) {
  const TConverterSettingsGuard settingsGuard;
  for (const TextTimeStampRow& r : kTextTimeStampRows) {
    // Rows with a zone are left out, since this record has no place for it. The search for " +"
    // catches texts such as those ending in +00:00, whose zone fields are zero like those of a
    // text without a zone. Rows that fail stay in.
    if (r.written && (r.zoneHour != 0 || r.zoneMinute != 0 || r.text.find(" +") != std::string_view::npos))
      continue;
    // dtString is left out because it does not look at Format, which many rows could not do
    // without.
    for (uint16_t from : {dtExtString, dtWideString, dtExtWideString}) {
      TTextValue source(from, r.text);
      TFixedDest dest;
      TConvertInfo info = InfoInto(source, dest);
      info.Format = r.format;
      info.IgnoreConvertErrors = r.ignore;
      const std::string label = RowLabel(r.text, from, dtSQLTimeStamp, r.ignore);
      EXPECT_EQ(Convert(from, dtSQLTimeStamp, info), r.status) << label;
      TSQLTimeStamp value;
      std::memcpy(&value, dest.Bytes, sizeof value);
      if (r.written) {
        const TSQLTimeStamp expected{r.year, r.month, r.day, r.hour, r.minute, r.second, r.fractions};
        EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << label;
      } else {
        // The parser's failure record stays.
        EXPECT_EQ(value.Year, 0) << label;
      }
    }
  }
}

// A dtString source parses with the date and time formats of FormatSettings,
// whatever Format says.
TEST(ConvertText, AnsiTextToTimeStampUsesTheSettingsFormats) {
  const TConverterSettingsGuard settingsGuard;
  // A copy of the global settings with day-first dates. The info only keeps a pointer to it, so it
  // has to stay alive through the loop.
  TFormatSettings dayFirst = FormatSettings();
  dayFirst.ShortDateFormat = "dd.mm.yyyy";
  dayFirst.DateSeparator = '.';
  struct Row {
    uint16_t from;
    const TFormatSettings* settings;
    std::string_view format;
    std::string_view text;
    TConvertStatus status;
  } rows[] = {
      {dtString, &FormatSettings(), "dd.mm.yyyy hh:nn:ss", "2024-02-29 10:30:15", csSuccess},
      {dtString, &FormatSettings(), "dd.mm.yyyy hh:nn:ss", "29.02.2024 10:30:15", csInvalidDateTimeValue},
      {dtString, &dayFirst, "", "29.02.2024 10:30:15", csSuccess},
      {dtWideString, &FormatSettings(), "dd.mm.yyyy hh:nn:ss", "29.02.2024 10:30:15", csSuccess},
      {dtWideString, &FormatSettings(), "dd.mm.yyyy hh:nn:ss", "2024-02-29 10:30:15", csInvalidDateTimeValue},
  };
  // The rows pair up: with the same Format, dtString takes the ISO text and refuses the day-first
  // one, and dtWideString does the reverse. The dtString row with dayFirst and an empty Format
  // shows that the settings alone decide for that source.
  for (const Row& r : rows) {
    TTextValue source(r.from, r.text);
    TFixedDest dest;
    TConvertInfo info = InfoInto(source, dest);
    info.Format = r.format;
    info.FormatSettings = r.settings;
    const std::string label = RowLabel(r.text, r.from, dtSQLTimeStamp, false);
    EXPECT_EQ(Convert(r.from, dtSQLTimeStamp, info), r.status) << label;
    TSQLTimeStamp value;
    std::memcpy(&value, dest.Bytes, sizeof value);
    if (r.status == csSuccess) {
      // Packs the date into one decimal number, 2024 * 10000 + 2 * 100 + 29 = 20240229, so a
      // single comparison covers three fields. The time is packed likewise into 103015.
      EXPECT_EQ(value.Year * 10000 + value.Month * 100 + value.Day, 20240229) << label;
      EXPECT_EQ(value.Hour * 10000 + value.Minute * 100 + value.Second, 103015) << label;
    }
  }
}

// A parse with formats (dtString always, the other sources with a Format)
// keeps the fraction of the second whatever blanks surround the text and
// whether or not a date stands before the time.  The microseconds are those
// Python's datetime reads (strptime "%S.%f", time.fromisoformat); a seventh
// digit is cut.
TEST(ConvertText, FormattedTimeStampKeepsTheFraction) {
  const TConverterSettingsGuard settingsGuard;
  // Fractions are microseconds and digits count by their place: ".5" is 500000 and ".05" is 50000.
  // The flag zoned marks a text with an offset, which is only tried on the destination that can
  // store one.
  const struct Row {
    std::string_view text;
    bool zoned;
    int16_t year;
    uint16_t month, day, hour, minute, second;
    uint32_t fractions;
    int16_t zoneHour;
  } rows[] = {
      {"2024-01-02 10:11:12.5", false, 2024, 1, 2, 10, 11, 12, 500000, 0},
      {"2024-01-02 10:11:12.5 ", false, 2024, 1, 2, 10, 11, 12, 500000, 0},
      {"2024-01-02 10:11:12.5\t", false, 2024, 1, 2, 10, 11, 12, 500000, 0},
      {"\t 2024-01-02 10:11:12.05\r\n", false, 2024, 1, 2, 10, 11, 12, 50000, 0},
      {"2024-01-02 10:11:12.123456 ", false, 2024, 1, 2, 10, 11, 12, 123456, 0},
      {"2024-01-02 10:11:12.1234567", false, 2024, 1, 2, 10, 11, 12, 123456, 0},
      {"2024-01-02 10:11:12 ", false, 2024, 1, 2, 10, 11, 12, 0, 0},
      // A time alone falls on day 0 of the date-time scale.
      {"10:11:12.5", false, 1899, 12, 30, 10, 11, 12, 500000, 0},
      {"10:11:12.5 ", false, 1899, 12, 30, 10, 11, 12, 500000, 0},
      {"2024-01-02 10:11:12.5 +01:00", true, 2024, 1, 2, 10, 11, 12, 500000, 1},
  };
  for (const Row& r : rows)
    for (uint16_t from : kTextTypes) {
      for (uint16_t to : {dtSQLTimeStamp, dtSQLTimeStampOffset}) {
        if (r.zoned && to == dtSQLTimeStamp) continue;
        TTextValue source(from, r.text);
        TFixedDest dest;
        TConvertInfo info = InfoInto(source, dest);
        // The format ends at the seconds and names no fraction, yet the fraction must survive.
        // dtString sources do not use it and parse with the formats of the settings.
        info.Format = "yyyy-mm-dd hh:nn:ss";
        const std::string label = RowLabel(r.text, from, to, false);
        const TConvertStatus status = Convert(from, to, info);
        EXPECT_EQ(status, csSuccess) << label;
        if (status != csSuccess) continue;
        // Both records are read through the larger one, which works because its leading fields
        // match those of TSQLTimeStamp. Only the smaller size is copied for that type; the zone
        // fields then stay zero and are not compared.
        TSQLTimeStampOffset value{};
        std::memcpy(&value, dest.Bytes, to == dtSQLTimeStamp ? sizeof(TSQLTimeStamp) : sizeof value);
        EXPECT_EQ(value.Year * 10000 + value.Month * 100 + value.Day, r.year * 10000 + r.month * 100 + r.day)
            << label;
        EXPECT_EQ(value.Hour * 10000 + value.Minute * 100 + value.Second, r.hour * 10000 + r.minute * 100 + r.second)
            << label;
        EXPECT_EQ(value.Fractions, r.fractions) << label;
        if (to == dtSQLTimeStampOffset) {
          EXPECT_EQ(value.TimeZoneHour, r.zoneHour) << label;
        }
      }
    }
}

// A GUID destination is text: 38 characters and a terminating zero. DestLen is 38 because the room
// does not count the zero, so the buffer behind it needs at least 39 bytes.
TEST(ConvertText, TextToGuid) {
  for (const TextGuidRow& r : kTextGuidRows)
    for (uint16_t from : kTextTypes) {
      TTextValue source(from, r.text);
      char dest[40];
      std::memset(dest, 'x', sizeof dest);
      TConvertInfo info;
      source.Fill(info);
      info.Dest = dest;
      info.DestLen = 38;
      info.IgnoreConvertErrors = r.ignore;
      const std::string label = RowLabel(r.text, from, dtGuid, r.ignore);
      EXPECT_EQ(Convert(from, dtGuid, info), r.status) << label;
      if (r.written) {
        // The view of 39 characters takes in the terminating zero, so a missing terminator fails
        // here too.
        EXPECT_EQ(std::string_view(dest, 39), std::string(r.guid) + '\0') << label;
        EXPECT_EQ(info.DestLen, 38) << label;
      } else {
        EXPECT_EQ(std::string_view(dest, 40), std::string(40, 'x')) << label;
      }
    }
}

// A negative SourceLen gives the parsing conversions an empty text.
TEST(ConvertText, NegativeSourceLenIsEmptyText) {
  struct Row {
    uint16_t to;
    TConvertStatus status;
  } rows[] = {{dtInt32, csInvalidIntegerValue}, {dtFloat, csInvalidNumericValue}, {dtBCD, csInvalidNumericValue},
              {dtBoolean, csInvalidBooleanValue}, {dtDate, csInvalidDateTimeValue},
              {dtSQLTimeStampOffset, csInvalidDateTimeValue}, {dtGuid, csInvalidGUIDValue}};
  for (const Row& r : rows)
    for (uint16_t from : kTextTypes) {
      TTextValue source(from, std::string_view("12"));
      TFixedDest dest;
      TConvertInfo info;
      source.Fill(info);
      // Has to follow Fill, which sets the real length. The text "12" would convert to an integer,
      // so the error statuses show that it was not read.
      info.SourceLen = -1;
      info.Dest = dest.Bytes;
      EXPECT_EQ(Convert(from, r.to, info), r.status) << DataTypeName(from) << " -> " << DataTypeName(r.to);
    }
}

// ---- copies ----

std::string Units(std::u16string_view text, bool wide) {
  // Gives the bytes expected in a destination of either width: the units as they lie in memory, or
  // the text as UTF-8. The copy rows use ASCII letters, for which the 8-bit form does not depend
  // on the code page being UTF-8.
  return wide ? std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2) : Utf16ToUtf8(text);
}

// The copy rule between texts: offsets, measuring, truncation, the zero
// after the text and DestLen, for every pair of text forms.
TEST(ConvertText, TextToTextCopies) {
  struct Row {
    std::u16string_view source;
    int32_t sourceOffset, sourceLen, destOffset, destLen;
    bool ignore;
    TConvertStatus status;
    std::u16string_view written;  // from DestOffset on; nullptr: untouched
    int32_t destLenAfter;
  } rows[] = {
      {u"abcde", 2, 5, 0, 10, false, csSuccess, u"cde", 3},
      {u"abcde", 2, -1, 0, 10, false, csSuccess, u"cde", 3},
      {u"abcde", 0, 5, 4, 10, false, csSuccess, u"abcde", 9},
      {u"abcde", 0, 5, 0, 3, false, csStringTruncated, {}, 3},
      {u"abcde", 0, 5, 0, 3, true, csStringTruncated, u"abc", 3},
      {u"abcde", 1, 5, 1, 3, true, csStringTruncated, u"bc", 3},
      {u"", 0, 0, 0, 5, false, csSuccess, u"", 0},
  };
  // DestLen goes in as the end of the room and comes out as the end of the text, both counted from
  // the start of the buffer. Writing five units at offset 4 returns 9. With offset 1 and DestLen 3
  // there is room for two units, so "bcde" is cut to "bc" and DestLen stays 3.
  for (const Row& r : rows)
    for (uint16_t from : kTextTypes)
      for (uint16_t to : kTextTypes) {
        // A negative length is measured between texts of one width only.
        if (r.sourceLen < 0 && IsWideTextType(from) != IsWideTextType(to)) continue;
        TTextValue source(from, r.source);
        TTextDest dest(to, 16);
        TConvertInfo info;
        source.Fill(info);
        dest.Fill(info);
        info.SourceOffset = r.sourceOffset;
        info.SourceLen = r.sourceLen;
        info.DestOffset = r.destOffset;
        info.DestLen = r.destLen;
        info.IgnoreConvertErrors = r.ignore;
        const std::string label = DataTypeName(from) + " -> " + DataTypeName(to) + " \"" + Utf16ToUtf8(r.source) +
                                  "\" offsets " + std::to_string(r.sourceOffset) + "/" + std::to_string(r.destOffset);
        EXPECT_EQ(Convert(from, to, info), r.status) << label;
        // A default view has a null data pointer, while u"" is empty but not null. The test
        // depends on that difference: the last row expects an empty text to be written, not an
        // untouched destination.
        if (r.written.data() == nullptr) {
          EXPECT_TRUE(dest.Untouched()) << label;
          continue;
        }
        const bool wide = IsWideTextType(to);
        const int32_t n = r.destOffset + static_cast<int32_t>(r.written.size());
        // The units before DestOffset are skipped, because a heap slot that starts without a
        // buffer has no old text to keep there.
        EXPECT_EQ(dest.Bytes(n).substr(static_cast<size_t>(r.destOffset) * (wide ? 2 : 1)), Units(r.written, wide))
            << label;
        EXPECT_EQ(dest.UnitAfter(n), 0) << label;
        EXPECT_EQ(info.DestLen, r.destLenAfter) << label;
      }
}

// An empty heap slot is an empty text; a negative SourceLen between widths
// is an empty text too; a heap destination written from DestOffset keeps the
// old buffer's first units and lets the old buffer go.
TEST(ConvertText, EmptySourcesAndHeapPrefixes) {
  for (uint16_t to : {dtString, dtWideString}) {
    // Source points at the slot, and the slot is null: the address handed over is valid, only the
    // buffer is absent.
    void* noBuffer = nullptr;
    TTextDest dest(to, 8);
    TConvertInfo info;
    info.Source = &noBuffer;
    info.SourceLen = -1;
    dest.Fill(info);
    info.DestOffset = 2;
    info.DestLen = 8;
    const uint16_t from = IsWideTextType(to) ? dtExtWideString : dtExtString;
    ASSERT_EQ(Convert(from, to, info), csSuccess) << DataTypeName(from);
    // Nothing is added to offset 2, so the text ends there and the terminating zero goes to unit
    // 2.
    EXPECT_EQ(info.DestLen, 2) << DataTypeName(from);
    EXPECT_EQ(dest.UnitAfter(2), 0) << DataTypeName(from);
  }
  {
    TTextValue source(dtString, std::string_view("abc"));
    TTextDest dest(dtWideString, 8);
    TConvertInfo info;
    source.Fill(info);
    // Had the length been measured, "abc" at offset 1 would give DestLen 4. The expected 1 is the
    // offset alone.
    info.SourceLen = -1;
    dest.Fill(info);
    info.DestOffset = 1;
    info.DestLen = 8;
    ASSERT_EQ(Convert(dtString, dtWideString, info), csSuccess);
    EXPECT_EQ(info.DestLen, 1);
    EXPECT_EQ(dest.UnitAfter(1), 0);
  }
  // The source text lives in the heap inside TTextValue, the destination in this one. StringHeap
  // has to name the heap that made the old buffer, since the conversion releases that buffer and
  // allocates the new one there.
  TStringHeap heap;
  void* slot = heap.AllocStr("0123456", 7);
  void* const old = slot;
  TTextValue source(dtExtString, std::string_view("xy"));
  TConvertInfo info;
  source.Fill(info);
  info.StringHeap = &heap;
  info.Dest = &slot;
  info.DestOffset = 4;
  info.DestLen = 20;
  ASSERT_EQ(Convert(dtExtString, dtExtString, info), csSuccess);
  EXPECT_NE(slot, old);
  // Four old units and two new ones make six; the rest of the old text, "456", is not carried
  // over.
  EXPECT_STREQ(static_cast<const char*>(slot), "0123xy");
  EXPECT_EQ(info.DestLen, 6);
  heap.DisposeBuf(slot);
}

// A cut to the room never splits a UTF-8 sequence or a UTF-16 pair, in text
// and in the bytes of text; DestLen counts what was written (Python codecs).
TEST(ConvertText, CutsKeepWholeCharacters) {
  if (DefaultSystemCodePage() != CP_UTF8) GTEST_SKIP() << "the default code page is not UTF-8";
  for (const CutRow& r : kCutRows) {
    const uint16_t sources[2][2] = {{dtString, dtExtString}, {dtWideString, dtExtWideString}};
    // The row's wideSource and dest are used as indexes, so the order of these lists has to match
    // the values of those fields. The two types in a list differ in storage only and must cut
    // alike.
    const uint16_t dests[3][2] = {{dtString, dtExtString}, {dtWideString, dtExtWideString}, {dtBytes, dtExtVarBytes}};
    for (uint16_t from : sources[r.wideSource])
      for (uint16_t to : dests[r.dest]) {
        TTextValue source(from, r.text);
        TTextDest dest(to, 40);
        TConvertInfo info;
        source.Fill(info);
        dest.Fill(info);
        info.DestLen = r.room;
        info.IgnoreConvertErrors = r.ignore;
        const std::string label = DataTypeName(from) + " -> " + DataTypeName(to) + " \"" + Utf16ToUtf8(r.text) +
                                  "\" room " + std::to_string(r.room) + (r.ignore ? " ignoring errors" : "");
        EXPECT_EQ(Convert(from, to, info), r.status) << label;
        if (!r.written) {
          EXPECT_TRUE(dest.Untouched()) << label;
          continue;
        }
        // The row holds the expected output as bytes, while DestLen counts units, hence the
        // division for UTF-16. When a character does not fit whole, the count is below the room: a
        // room of 4 takes one three-byte character of two and reports 3.
        const int32_t units = static_cast<int32_t>(r.out.size()) / (IsWideTextType(to) ? 2 : 1);
        EXPECT_EQ(HexText(dest.Bytes(units)), HexText(r.out)) << label;
        EXPECT_EQ(info.DestLen, units) << label;
        // Only text is followed by a terminating zero; bytes end where their length says.
        if (r.dest != kBytes) {
          EXPECT_EQ(dest.UnitAfter(units), 0) << label;
        }
        if (to == dtExtVarBytes) {
          // The length word has to hold the count after the cut and not the room, or readers would
          // run past the value.
          EXPECT_EQ(dest.VarLength(), units) << label;
        }
      }
  }
}

// In a multi-byte code page other than UTF-8 a cut keeps its characters
// whole too (Python's shift_jis codec).
TEST(ConvertText, CutsKeepWholeCharactersOfTheDefaultCodePage) {
  TScopedEnv lcAll("LC_ALL", "ja_JP.SJIS");
  // The code page is worked out from the environment here, so the variable has to be set first.
  // Where the locale is unknown or the converter is unavailable, active is false and no row runs.
  InitDefaultSystemCodePage();
  const bool active = DefaultSystemCodePage() == 932 && CodePageConverter(CP_ACP).Supported();
  for (const SjisCutRow& r : kSjisCutRows) {
    // Leaves the loop but not the test, so that the environment below is still restored.
    if (!active) break;
    TTextValue source(dtString, r.text);
    TTextDest dest(dtString, 16);
    TConvertInfo info;
    source.Fill(info);
    dest.Fill(info);
    info.DestLen = r.room;
    info.IgnoreConvertErrors = true;
    const std::string label = HexText(r.text) + " room " + std::to_string(r.room);
    EXPECT_EQ(Convert(dtString, dtString, info), r.room >= static_cast<int32_t>(r.text.size()) ? csSuccess
                                                                                                : csStringTruncated)
        << label;
    // The written length is taken from DestLen, so a count that includes half a character shows as
    // a surplus byte. A two-byte character with room for its first byte only is dropped whole.
    EXPECT_EQ(HexText(dest.Bytes(info.DestLen)), HexText(r.out)) << label;
  }
  // The variable must be back before the code page is worked out again, or later tests would run
  // under code page 932. The skip comes last because it returns from the test.
  lcAll.Restore();
  InitDefaultSystemCodePage();
  if (!active) GTEST_SKIP() << "code page 932 is not available";
}

// The same cuts by the memo writers, whose positive DestLen is a limit.
TEST(ConvertText, MemoLimitsKeepWholeCharacters) {
  if (DefaultSystemCodePage() != CP_UTF8) GTEST_SKIP() << "the default code page is not UTF-8";
  for (const CutRow& r : kCutRows) {
    // Byte rows have no memo form, and a room of 0 cannot be tested because a DestLen of 0 means
    // no limit to the memo writers.
    if (r.dest == kBytes || r.room == 0) continue;
    const uint16_t from = r.wideSource ? dtWideString : dtString;
    const uint16_t to = r.dest == kWide ? dtWideMemo : dtMemo;
    TTextValue source(from, r.text);
    TBlobSlot blob(to == dtWideMemo);
    // The old content tells the outcomes apart: a refused write leaves "old" in place, and a
    // successful or shortened one at offset 0 replaces it.
    blob.Blob().Write(0, 3, "old");
    TConvertInfo info;
    source.Fill(info);
    info.Dest = blob.Slot();
    info.DestLen = r.room;
    info.IgnoreConvertErrors = r.ignore;
    const std::string label = DataTypeName(from) + " -> " + DataTypeName(to) + " \"" + Utf16ToUtf8(r.text) +
                              "\" limit " + std::to_string(r.room) + (r.ignore ? " ignoring errors" : "");
    EXPECT_EQ(Convert(from, to, info), r.status) << label;
    EXPECT_EQ(HexText(blob.Content()), HexText(r.written ? r.out : "old")) << label;
    if (r.written) {
      EXPECT_EQ(info.DestLen, static_cast<int32_t>(r.out.size()) / (to == dtWideMemo ? 2 : 1)) << label;
    }
  }
}

// Text into a memo: the kind and content of the blob, offsets and limits.
TEST(ConvertText, TextToMemos) {
  struct Row {
    uint16_t from, to;
    bool unicodeBlob;         // the blob's kind before
    std::string_view before;  // its content before (bytes)
    int32_t destOffset, destLen;
    std::string_view after;  // its content after (bytes)
    bool unicodeAfter;
  } rows[] = {
      {dtString, dtMemo, false, "0123456789", 0, 0, "hello", false},
      {dtString, dtMemo, false, "", 0, 0, "hello", false},
      {dtWideString, dtMemo, false, "", 0, 0, "hello", false},
      {dtString, dtMemo, false, "0123456789", 3, 0, "012hello89", false},
      {dtString, dtMemo, false, "01", 0, 3, "hel", false},
      {dtString, dtWideMemo, true, "", 0, 0, std::string_view("h\0e\0l\0l\0o\0", 10), true},
      {dtString, dtWideMemo, false, "", 0, 0, std::string_view("h\0e\0l\0l\0o\0", 10), true},
      {dtWideString, dtWideMemo, true, std::string_view("a\0b\0c\0d\0", 8), 3, 0,
       std::string_view("a\0b\0c\0h\0e\0l\0l\0o\0", 16), true},
      {dtWideString, dtBlob, false, "xyz", 0, 0, std::string_view("h\0e\0l\0l\0o\0", 10), false},
      {dtExtWideString, dtBlob, true, "", 0, 0, std::string_view("h\0e\0l\0l\0o\0", 10), true},
  };
  // At offset 0 the old content is replaced as a whole, so "0123456789" becomes "hello". At offset
  // 3 the text is written over the old content and the tail stays, giving "012hello89". For UTF-16
  // text the offset counts units: 3 units keep 6 bytes. An empty blob takes on the kind of a wide
  // memo, while dtBlob stores the raw units and leaves the kind alone.
  for (const Row& r : rows) {
    TTextValue source(r.from, std::string_view("hello"));
    TBlobSlot blob(r.unicodeBlob);
    if (!r.before.empty()) blob.Blob().Write(0, static_cast<uint32_t>(r.before.size()), r.before.data());
    TConvertInfo info;
    source.Fill(info);
    info.Dest = blob.Slot();
    info.DestOffset = r.destOffset;
    info.DestLen = r.destLen;
    info.IgnoreConvertErrors = true;
    const std::string label = DataTypeName(r.from) + " -> " + DataTypeName(r.to) + " offset " +
                              std::to_string(r.destOffset) + " limit " + std::to_string(r.destLen);
    // The row with limit 3 is the one where "hello" does not fit.
    EXPECT_EQ(Convert(r.from, r.to, info), r.destLen == 3 ? csStringTruncated : csSuccess) << label;
    EXPECT_EQ(HexText(blob.Content()), HexText(r.after)) << label;
    EXPECT_EQ(blob.Blob().IsUnicode(), r.unicodeAfter) << label;
    EXPECT_TRUE(blob.Blob().Cached()) << label;
  }
  // A memo holding text of the other kind is a broken precondition.
  TTextValue source(dtString, std::string_view("hello"));
  TBlobSlot wideBlob(true);
  // The content matters: an empty blob of the other kind may change its kind, as the rows above
  // show, but one with text in it may not. The check afterwards shows that the assertion comes
  // before anything is written.
  wideBlob.Blob().Write(0, 2, "a\0");
  TConvertInfo info;
  source.Fill(info);
  info.Dest = wideBlob.Slot();
  EXPECT_THROW(Convert(dtString, dtMemo, info), EAssertionFailed);
  EXPECT_EQ(wideBlob.Content(), std::string("a\0", 2));
}

// Offsets into the source count bytes here, even for UTF-16 text whose SourceLen counts units.
// "abc" is 3 units or 6 bytes, so an offset of 2 skips one unit and leaves the 4 bytes of "bc".
// Too little room is reported as csBinaryTruncated, not as truncated text.
TEST(ConvertText, TextToBytes) {
  struct Row {
    uint16_t from, to;
    int32_t sourceOffset, destOffset, destLen;
    bool ignore;
    TConvertStatus status;
    std::string_view bytes;  // from DestOffset on
    int32_t destLenAfter;
  } rows[] = {
      {dtString, dtBytes, 0, 0, 10, false, csSuccess, "abc", 3},
      {dtWideString, dtBytes, 0, 0, 4, true, csBinaryTruncated, std::string_view("a\0b\0", 4), 4},
      {dtWideString, dtBytes, 2, 0, 10, false, csSuccess, std::string_view("b\0c\0", 4), 4},
      {dtString, dtVarBytes, 0, 2, 10, false, csSuccess, "abc", 5},
      {dtString, dtExtBytes, 1, 0, 10, false, csSuccess, "bc", 2},
      {dtExtWideString, dtExtVarBytes, 0, 0, 10, false, csSuccess, std::string_view("a\0b\0c\0", 6), 6},
      {dtString, dtBytes, 0, 0, 2, false, csBinaryTruncated, {}, 2},
  };
  for (const Row& r : rows) {
    TTextValue source(r.from, std::string_view("abc"));
    TTextDest dest(r.to, 16);
    TConvertInfo info;
    source.Fill(info);
    dest.Fill(info);
    info.SourceOffset = r.sourceOffset;
    info.DestOffset = r.destOffset;
    info.DestLen = r.destLen;
    info.IgnoreConvertErrors = r.ignore;
    const std::string label = DataTypeName(r.from) + " -> " + DataTypeName(r.to);
    EXPECT_EQ(Convert(r.from, r.to, info), r.status) << label;
    if (r.bytes.data() == nullptr) {
      EXPECT_TRUE(dest.Untouched()) << label;
      continue;
    }
    // Bytes already steps over the length word of the var forms, so the offset here counts data
    // bytes only. For dtVarBytes at offset 2 the word and DestLen are both 2 + 3 = 5, and the two
    // bytes before the text are not checked.
    EXPECT_EQ(HexText(dest.Bytes(r.destLenAfter).substr(static_cast<size_t>(r.destOffset))), HexText(r.bytes)) << label;
    EXPECT_EQ(info.DestLen, r.destLenAfter) << label;
    if (r.to == dtVarBytes || r.to == dtExtVarBytes) {
      EXPECT_EQ(dest.VarLength(), r.destLenAfter) << label;
    }
  }
}

TEST(ConvertText, TextToVariantKeepsTheWidth) {
  for (uint16_t from : kTextTypes) {
    // The wide forms take each byte as one unit, so C3 A9 arrives as two units and must stay two.
    // A conversion that went through UTF-8 would join them into one.
    TTextValue source(from, std::string_view("caf\xC3\xA9"));
    TVariantSlot variant;
    // An old value of another type shows that the type is replaced together with the content.
    variant.Value() = TVariant(int32_t{7});
    TConvertInfo info;
    source.Fill(info);
    // The offset has no effect for variants: the whole text is expected below.
    info.SourceOffset = 2;
    info.Dest = variant.Slot();
    EXPECT_EQ(Convert(from, dtVariant, info), csSuccess) << DataTypeName(from);
    if (IsWideTextType(from)) {
      EXPECT_EQ(variant.Value().VarType(), varUString) << DataTypeName(from);
      EXPECT_EQ(variant.Value().WideRef(), std::u16string(u"caf\u00C3\u00A9")) << DataTypeName(from);
    } else {
      EXPECT_EQ(variant.Value().VarType(), varString) << DataTypeName(from);
      EXPECT_EQ(variant.Value().StrRef(), "caf\xC3\xA9") << DataTypeName(from);
    }
  }
}

// Between the widths, text goes through the default code page.
TEST(ConvertText, WidthsMeetInTheDefaultCodePage) {
  if (DefaultSystemCodePage() != CP_UTF8) GTEST_SKIP() << "the default code page is not UTF-8";
  // The literal is split because a hex escape takes in every hex digit that follows, so "\xAC5"
  // would be read as one escape. The text is 4 bytes in UTF-8 and 2 units in UTF-16, which are the
  // DestLen values expected in the two directions.
  TTextValue ansi(dtString, std::string_view("\xE2\x82\xAC" "5"));
  TTextDest wide(dtWideString, 8);
  TConvertInfo info;
  ansi.Fill(info);
  wide.Fill(info);
  info.DestLen = 8;
  ASSERT_EQ(Convert(dtString, dtWideString, info), csSuccess);
  EXPECT_EQ(info.DestLen, 2);
  EXPECT_EQ(wide.Bytes(2), Units(u"\u20AC5", true));

  TTextValue units(dtWideString, std::u16string_view(u"\u20AC5"));
  TTextDest narrow(dtString, 8);
  // A fresh info is needed, since the first conversion changed the lengths in the other one and
  // that one still points at the first buffers.
  TConvertInfo back;
  units.Fill(back);
  narrow.Fill(back);
  back.DestLen = 8;
  ASSERT_EQ(Convert(dtWideString, dtString, back), csSuccess);
  EXPECT_EQ(back.DestLen, 4);
  EXPECT_EQ(narrow.Bytes(4), "\xE2\x82\xAC" "5");
}

}  // namespace
}  // namespace kx
