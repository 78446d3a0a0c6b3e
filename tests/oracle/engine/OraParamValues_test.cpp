// The Oracle parameter's value interface: the data type a first value
// chooses, which variant kinds each data type takes, the text limits and
// line breaks, and exact numbers and time stamps.  Expected values come from
// outside the code: integers beyond 2^53 from Python (2**53 + 1), the
// rounding of halves as the server turns a number into a PL/SQL integer
// (Python's Decimal(2.5).to_integral_value(ROUND_HALF_UP) is 3), decimal
// text and currency rounding from
// Python's decimal (Decimal('1.23456').quantize(Decimal('0.0001'),
// ROUND_HALF_UP) is 1.2346), date-time doubles from Python's datetime as
// days since 1899-12-30, DATE bytes from Oracle's layout (century + 100,
// year of century + 100, month, day, hour + 1, minute + 1, second + 1), and
// the limits from the 16-bit length cell (65534 bytes, 32767 UTF-16 units).
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include "core/KxBcdVariant.h"
#include "core/KxTimeStamp.h"
#include "memdata/Blob.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraParamDesc.h"
#include "OraEngineTestServer.h"

namespace kx {
namespace {

// 2024-02-29 12:34:56.123456, from datetime(2024, 2, 29, 12, 34, 56, 123456)
// less datetime(1899, 12, 30) in days.
constexpr double kLeapDayWithMicros = 45351.52426068815;

std::string ErrorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// A parameter of data type 0 takes its type from the first value.
TEST(OraParamValues, DataTypeChosenFromFirstValue) {
  struct TRow {
    const char* Label;
    TVariant Value;
    uint16_t DataType;  // 0: refused with "Unknown data type"
    int32_t Size;
  };
  const TRow rows[] = {
      {"int32 5", TVariant(int32_t{5}), dtInt32, 0},
      {"int16", TVariant(int16_t{-7}), dtInt32, 0},
      {"int8", TVariant(int8_t{-7}), dtInt32, 0},
      {"uint8", TVariant(uint8_t{200}), dtInt32, 0},
      {"uint16", TVariant(uint16_t{60000}), dtInt32, 0},
      {"single", TVariant(1.5f), dtSingle, 0},
      {"double", TVariant(1.5), dtFloat, 0},
      {"currency", TVariant::FromCurrency(15000), dtFloat, 0},
      {"date", TVariant::FromDate(45351.0), dtDateTime, 0},
      {"uint32", TVariant(uint32_t{4000000000u}), dtInt64, 0},
      {"int64", TVariant(int64_t{9007199254740993}), dtInt64, 0},
      {"uint64", TVariant(uint64_t{5}), dtInt64, 0},
      {"8-bit text of 7", TVariant(AnsiString("abcdefg", CP_UTF8)), dtString, 7},
      {"UTF-16 text of 2", TVariant(u"\u65e5\u672c"), dtWideString, 2},
      {"boolean", TVariant(true), 0, 0},
      {"byte array", TVariant::FromBytes(TBytes{1, 2}), 0, 0},
      {"decimal", MakeBcdVariant(StrToBcd("1.5")), 0, 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Label);
    TOraParamDesc param;
    if (row.DataType == 0) {
      EXPECT_EQ(ErrorText([&] { param.SetItemValue(0, row.Value); }), "Unknown data type");
      EXPECT_EQ(param.GetDataType(), 0);
      continue;
    }
    param.SetItemValue(0, row.Value);
    EXPECT_EQ(param.GetDataType(), row.DataType);
    if (row.Size) {
      EXPECT_EQ(param.GetSize(), row.Size);
    }
    EXPECT_FALSE(param.GetItemNull(0));
    EXPECT_EQ(param.GetItemValue(0).AsString(), row.Value.AsString());
  }
  // Null and empty values choose nothing.
  TOraParamDesc untyped;
  untyped.SetItemValue(0, TVariant::Null());
  EXPECT_EQ(untyped.GetDataType(), 0);
  EXPECT_TRUE(untyped.GetItemValue(0).IsEmpty());
}

// Storing into some types settles them on the type the setter keeps.
TEST(OraParamValues, StoreSettlesDataType) {
  struct TRow {
    uint16_t Declared;
    TVariant Value;
    uint16_t Stored;
  };
  const TRow rows[] = {
      {dtUInt64, TVariant(int64_t{5}), dtInt64},
      {dtCurrency, TVariant(1.5), dtFloat},
      {dtDate, TVariant::FromDate(45351.0), dtDateTime},
      {dtTime, TVariant::FromDate(0.5), dtDateTime},
      {dtFixedChar, TVariant(u"ab"), dtFixedChar},
      {dtFixedWideChar, TVariant(u"ab"), dtFixedWideChar},
      {dtInt16, TVariant(int64_t{5}), dtInt16},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Declared);
    TOraParamDesc param;
    param.SetDataType(row.Declared);
    param.SetItemValue(0, row.Value);
    EXPECT_EQ(param.GetDataType(), row.Stored);
    EXPECT_EQ(param.GetItemValue(0).AsString(), row.Value.AsString());
  }
}

// Each data type takes the variant kinds its conversion has; any other kind
// is refused with "Cannot convert type", a number the item cannot hold with
// an out-of-range error, and the item keeps what it held.
TEST(OraParamValues, VariantKindsAcceptedOrRefused) {
  const std::string cannot = "Cannot convert type";
  struct TRow {
    uint16_t DataType;
    TVariant Value;
    const char* Expected;  // GetItemValue's text, or the error text
    bool Refused;
  };
  const TRow rows[] = {
      // Integers: numbers, booleans and integer text; halves away from zero.
      {dtInt32, TVariant(u"42"), "42", false},
      {dtInt32, TVariant(2.5), "3", false},
      {dtInt32, TVariant(3.5), "4", false},
      {dtInt32, TVariant(0.5), "1", false},
      {dtInt32, TVariant(-0.5), "-1", false},
      {dtInt32, TVariant(-2.5), "-3", false},
      {dtInt32, TVariant(0.49999999999999994), "0", false},
      {dtInt64, TVariant(-4503599627370495.5), "-4503599627370496", false},
      {dtInt32, TVariant(true), "1", false},
      {dtInt8, TVariant(int32_t{-128}), "-128", false},
      {dtUInt8, TVariant(int32_t{255}), "255", false},
      {dtUInt32, TVariant(int64_t{4294967295}), "4294967295", false},
      {dtInt8, TVariant(int32_t{300}), "Parameter 'P': value 300 is out of range for its data type", true},
      {dtUInt8, TVariant(int32_t{-1}), "Parameter 'P': value -1 is out of range for its data type", true},
      {dtInt32, TVariant(int64_t{2147483648}), "Parameter 'P': value 2147483648 is out of range for its data type",
       true},
      {dtUInt16, TVariant(int32_t{65536}), "Parameter 'P': value 65536 is out of range for its data type", true},
      {dtInt32, TVariant(u"4x"), "'4x' is not a valid integer value", true},
      {dtInt32, TVariant::FromDate(1.0), cannot.c_str(), true},
      {dtInt32, TVariant::FromBytes(TBytes{1}), cannot.c_str(), true},
      // 64-bit integers: exact beyond 2^53 (2**53 + 1), text too.
      {dtInt64, TVariant(int64_t{9007199254740993}), "9007199254740993", false},
      {dtInt64, TVariant(u"-9223372036854775808"), "-9223372036854775808", false},
      {dtInt64, TVariant(uint64_t{9223372036854775807u}), "9223372036854775807", false},
      {dtInt64, TVariant(uint64_t{9223372036854775808u}),
       "Parameter 'P': value 9223372036854775808 is out of range for its data type", true},
      {dtInt64, TVariant::FromDate(1.0), cannot.c_str(), true},
      // Floats.
      {dtFloat, TVariant(u"0.1"), "0.1", false},
      {dtFloat, TVariant(int64_t{3}), "3", false},
      {dtFloat, TVariant(u"abc"), "'abc' is not a valid floating point value", true},
      {dtFloat, TVariant::FromDate(1.0), cannot.c_str(), true},
      {dtSingle, TVariant(0.5), "0.5", false},
      {dtSingle, TVariant(1e300), "Parameter 'P': value 1E300 is out of range for its data type", true},
      // Booleans from numbers only.
      {dtBoolean, TVariant(int32_t{7}), "True", false},
      {dtBoolean, TVariant(0.0), "False", false},
      {dtBoolean, TVariant(u"true"), cannot.c_str(), true},
      // Dates from floats, dates and date text of the process's settings;
      // 2024-02-29 13:35:57 is day 45351.56663194444.
      {dtDateTime, TVariant(u"2024-02-29 13:35:57"), "45351.56663194444", false},
      {dtDateTime, TVariant(45351.56663194444), "45351.56663194444", false},
      {dtDateTime, TVariant(int32_t{1}), cannot.c_str(), true},
      {dtDateTime, TVariant(u"2024-02-30"), "'2024-02-30' is not a valid date and time", true},
      // Bytes from text (UTF-8) and byte arrays.
      {dtVarBytes, TVariant(int32_t{1}), cannot.c_str(), true},
      // Text takes any value's text.
      {dtString, TVariant(int32_t{5}), "5", false},
      {dtWideString, TVariant(2.5), "2.5", false},
      {dtString, TVariant::FromBytes(TBytes{1}), cannot.c_str(), true},
      // Object types take object references only.
      {dtIntervalDS, TVariant(int32_t{1}), cannot.c_str(), true},
      {dtNumber, TVariant(int32_t{1}), cannot.c_str(), true},
      {dtCursor, TVariant(int32_t{1}), cannot.c_str(), true},
      {dtTimeStamp, TVariant(int32_t{1}), cannot.c_str(), true},
      {dtBlob, TVariant(int32_t{1}), cannot.c_str(), true},
      {dtFMTBCD, TVariant(true), cannot.c_str(), true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "type " << row.DataType << " value " << row.Value.VarType() << " expected "
                                    << row.Expected);
    TOraParamDesc param;
    param.SetName("P");
    param.SetDataType(row.DataType);
    if (!row.Refused) {
      param.SetItemValue(0, row.Value);
      const TVariant back = param.GetItemValue(0);
      if (back.VarType() == varDate) {
        // Days since 1899-12-30 as Python's datetime gives them.
        double expected = 0;
        const std::string_view text = row.Expected;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        EXPECT_NEAR(back.AsDouble(), expected, 1e-9);
      } else {
        EXPECT_EQ(back.AsString(), row.Expected);
      }
      continue;
    }
    EXPECT_EQ(ErrorText([&] { param.SetItemValue(0, row.Value); }), row.Expected);
    EXPECT_EQ(param.GetDataType(), row.DataType);
    // A cursor is never null.
    EXPECT_EQ(param.GetItemNull(0), row.DataType != dtCursor);
  }

  // A refused value leaves the stored one.
  TOraParamDesc kept;
  kept.SetDataType(dtInt32);
  kept.SetItemValue(0, TVariant(int32_t{5}));
  EXPECT_THROW(kept.SetItemValue(0, TVariant(u"abc")), EConvertError);
  EXPECT_THROW(kept.SetItemValue(0, TVariant(int64_t{1} << 40)), EConvertError);
  EXPECT_EQ(kept.GetItemValue(0).AsInt64(), 5);
  // The index is checked before the value.
  TOraParamDesc untyped;
  untyped.SetArraySize(2);
  EXPECT_THROW(untyped.SetItemValue(2, TVariant(true)), ERangeError);
}

// Decimal values keep every digit: a 38-digit NUMBER, 64-bit integers and
// the shortest text of a double.
TEST(OraParamValues, DecimalsExact) {
  struct TRow {
    TVariant Value;
    const char* Text;
  };
  const TRow rows[] = {
      {TVariant(u"12345678901234567890123456789012345678"), "12345678901234567890123456789012345678"},
      {TVariant(u"-1234567890123456789.0123456789012345678"), "-1234567890123456789.0123456789012345678"},
      {TVariant(u"0.00000000000000000000000000000000000001"), "0.00000000000000000000000000000000000001"},
      {MakeBcdVariant(StrToBcd("99999999999999999999999999999999999999")), "99999999999999999999999999999999999999"},
      {TVariant(int64_t{9223372036854775807}), "9223372036854775807"},
      {TVariant(uint64_t{18446744073709551615u}), "18446744073709551615"},
      {TVariant(int32_t{-42}), "-42"},
      {TVariant(0.1), "0.1"},
      {TVariant::FromCurrency(-12345), "-1.2345"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Text);
    TOraParamDesc param;
    param.SetDataType(dtFMTBCD);
    param.SetItemValue(0, row.Value);
    EXPECT_EQ(BcdToStr(param.GetItemAsBCD(0)), row.Text);
    const TVariant back = param.GetItemValue(0);
    EXPECT_TRUE(IsBcdVariant(back));
    EXPECT_EQ(back.AsString(), row.Text);
  }

  // Currency in a NUMBER: the amount x 10000 exactly, text rounded half away
  // from zero at the fourth decimal.
  struct TCurrencyRow {
    TVariant Value;
    int64_t Scaled;
  };
  const TCurrencyRow currencies[] = {
      {TVariant(u"922337203685477.5807"), 9223372036854775807},
      {TVariant(u"-922337203685477.5808"), -9223372036854775807 - 1},
      {TVariant(u"1.23456"), 12346},
      {TVariant(u"-1.23455"), -12346},
      {TVariant(int32_t{7}), 70000},
      {TVariant::FromCurrency(15), 15},
  };
  for (const TCurrencyRow& row : currencies) {
    SCOPED_TRACE(row.Scaled);
    TOraParamDesc param;
    param.SetDataType(dtBCD);
    param.SetItemValue(0, row.Value);
    EXPECT_EQ(param.GetDataType(), dtBCD);
    EXPECT_EQ(param.GetItemAsCurrency(0), row.Scaled);
    const TVariant back = param.GetItemValue(0);
    EXPECT_EQ(back.VarType(), varCurrency);
    EXPECT_EQ(back.AsString(), TVariant::FromCurrency(row.Scaled).AsString());
  }

  // 64-bit integers through the typed pair, at both ends.
  TOraParamDesc large;
  large.SetArraySize(2);
  large.SetItemAsLargeInt(0, -9223372036854775807 - 1);
  large.SetItemAsLargeInt(1, 9007199254740993);
  EXPECT_EQ(large.GetDataType(), dtInt64);
  EXPECT_EQ(large.GetItemAsLargeInt(0), -9223372036854775807 - 1);
  EXPECT_EQ(large.GetItemAsLargeInt(1), 9007199254740993);
}

// Time stamps keep their microseconds through every way in and out.
TEST(OraParamValues, TimeStampsKeepMicroseconds) {
  const TSQLTimeStamp record{2024, 2, 29, 12, 34, 56, 123456};
  for (const uint16_t type : {dtSQLTimeStamp, dtTimeStamp, dtTimeStampLTZ}) {
    for (const int32_t arraySize : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "type " << type << " array " << arraySize);
      const int32_t last = arraySize - 1;
      struct TWay {
        const char* Label;
        TVariant Value;
      };
      const TWay ways[] = {
          {"record", MakeSQLTimeStampVariant(record)},
          {"text", TVariant(u"2024-02-29 12:34:56.123456")},
          {"date", TVariant::FromDate(kLeapDayWithMicros)},
      };
      for (const TWay& way : ways) {
        SCOPED_TRACE(way.Label);
        TOraParamDesc param;
        param.SetDataType(type);
        param.SetArraySize(arraySize);
        param.SetItemValue(last, way.Value);
        EXPECT_EQ(param.GetDataType(), type);
        const TSQLTimeStamp back = param.GetItemAsSQLTimeStamp(last);
        EXPECT_EQ(CompareSQLTimeStamps(back, record), 0)
            << back.Year << "-" << back.Month << "-" << back.Day << " " << back.Hour << ":" << back.Minute << ":"
            << back.Second << "." << back.Fractions;
        if (type == dtSQLTimeStamp) {
          const TVariant value = param.GetItemValue(last);
          ASSERT_TRUE(IsSQLTimeStampVariant(value));
          EXPECT_EQ(CompareSQLTimeStamps(VariantToSQLTimeStamp(value), record), 0);
        }
      }
    }
  }

  // With a zone: the offset record and offset text, into WITH TIME ZONE.
  const TSQLTimeStampOffset zoned{2024, 2, 29, 12, 34, 56, 123456, 5, 30};
  for (const TVariant& value :
       {MakeSQLTimeStampOffsetVariant(zoned), TVariant(u"2024-02-29 12:34:56.123456 +05:30")}) {
    TOraParamDesc param;
    param.SetDataType(dtTimeStampTZ);
    param.SetItemValue(0, value);
    const TSQLTimeStampOffset back = param.GetItemAsSQLTimeStampOffset(0);
    EXPECT_EQ(CompareSQLTimeStampOffsets(back, zoned), 0);
    EXPECT_EQ(back.Fractions, 123456u);
    EXPECT_EQ(back.TimeZoneHour, 5);
    EXPECT_EQ(back.TimeZoneMinute, 30);
  }
  // The offset setter on an untyped parameter gives it a zone-keeping type.
  TOraParamDesc untyped;
  untyped.SetItemAsSQLTimeStampOffset(0, zoned);
  EXPECT_EQ(untyped.GetDataType(), dtTimeStampTZ);
  EXPECT_EQ(CompareSQLTimeStampOffsets(untyped.GetItemAsSQLTimeStampOffset(0), zoned), 0);
  // The all-zero record stores null.
  TOraParamDesc blank;
  blank.SetItemAsSQLTimeStamp(0, NullSQLTimeStamp);
  EXPECT_EQ(blank.GetDataType(), dtSQLTimeStamp);
  EXPECT_TRUE(blank.GetItemNull(0));

  // A DATE keeps whole seconds: 2024-02-29 13:35:57 as Oracle's seven bytes.
  TOraParamDesc date;
  date.SetDataType(dtDateTime);
  date.SetItemValue(0, MakeSQLTimeStampVariant(TSQLTimeStamp{2024, 2, 29, 13, 35, 57, 0}));
  const uint8_t expected[] = {120, 124, 2, 29, 14, 36, 58};
  EXPECT_EQ(std::vector<uint8_t>(date.GetItemBuffer(0), date.GetItemBuffer(0) + 7),
            std::vector<uint8_t>(std::begin(expected), std::end(expected)));
  const TSQLTimeStamp read = date.GetItemAsSQLTimeStamp(0);
  EXPECT_EQ(CompareSQLTimeStamps(read, TSQLTimeStamp{2024, 2, 29, 13, 35, 57, 0}), 0);
}

// The limits hold whatever the declared size: a length must fit the 16-bit
// length cell.
TEST(OraParamValues, LimitsHoldAboveDeclaredSize) {
  const std::string tooLong = "Parameter 'P': value  is too long";
  struct TRow {
    uint16_t DataType;
    int32_t AtLimit;
  };
  const TRow rows[] = {{dtString, 65534}, {dtFixedChar, 65534}, {dtWideString, 32767}, {dtVarBytes, 65534}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.DataType);
    TOraParamDesc param;
    param.SetName("P");
    param.SetDataType(row.DataType);
    param.SetSize(100000);
    const auto store = [&](int32_t length) {
      switch (row.DataType) {
        case dtWideString:
          param.SetItemAsWideString(0, std::u16string(static_cast<size_t>(length), u'\u00e9'));
          break;
        case dtVarBytes:
          param.SetItemAsBytes(0, TBytes(static_cast<size_t>(length), 7));
          break;
        default:
          param.SetItemAsAnsiString(0, std::string(static_cast<size_t>(length), 'a'));
      }
    };
    const auto storedLength = [&] {
      switch (row.DataType) {
        case dtWideString:
          return param.GetItemAsWideString(0).size();
        case dtVarBytes:
          return param.GetItemAsBytes(0).size();
        default:
          return param.GetItemAsAnsiString(0).size();
      }
    };
    store(row.AtLimit);
    EXPECT_EQ(storedLength(), static_cast<size_t>(row.AtLimit));
    EXPECT_EQ(ErrorText([&] { store(row.AtLimit + 1); }), tooLong);
    EXPECT_EQ(storedLength(), static_cast<size_t>(row.AtLimit));
    EXPECT_EQ(ErrorText([&] { store(70000); }), tooLong);
    EXPECT_EQ(storedLength(), static_cast<size_t>(row.AtLimit));
  }
}

// Empty text stores a null item of length 0, through either way in.
TEST(OraParamValues, EmptyTextIsNull) {
  for (const uint16_t type : {dtString, dtWideString}) {
    SCOPED_TRACE(type);
    TOraParamDesc param;
    param.SetDataType(type);
    param.SetItemValue(0, TVariant(u"x"));
    param.SetItemValue(0, TVariant(u""));
    EXPECT_TRUE(param.GetItemNull(0));
    EXPECT_EQ(param.GetValueLens()[0], 0);
    EXPECT_TRUE(param.GetItemValue(0).IsNull());
  }
  TOraParamDesc untyped;
  untyped.SetItemValue(0, TVariant(u""));
  EXPECT_EQ(untyped.GetDataType(), dtWideString);
  EXPECT_TRUE(untyped.GetItemNull(0));
}

// With the line-break flag, CR LF is stored as LF and read back as CR LF.
TEST(OraParamValues, LineBreaksRoundTrip) {
  TOraParamDesc ansi;
  ansi.ConvertEOL = true;
  ansi.SetDataType(dtString);
  ansi.SetItemAsAnsiString(0, "a\r\nb");
  EXPECT_EQ(ansi.GetValueLens()[0], 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ansi.GetItemBuffer(0)), 4), std::string("a\nb\0", 4));
  EXPECT_EQ(ansi.GetItemAsAnsiString(0), "a\r\nb");
  EXPECT_EQ(ansi.GetItemValue(0).AsString(), "a\r\nb");
  // A lone CR stays; a lone LF is handed out as CR LF.
  ansi.SetItemValue(0, TVariant(u"x\ry\nz"));
  EXPECT_EQ(ansi.GetValueLens()[0], 5);
  EXPECT_EQ(ansi.GetItemAsAnsiString(0), "x\ry\r\nz");

  TOraParamDesc wide;
  wide.ConvertEOL = true;
  wide.SetDataType(dtWideString);
  wide.SetItemValue(0, TVariant(u"\u00e9\r\n\u00e8"));
  EXPECT_EQ(wide.GetValueLens()[0], 3);
  EXPECT_EQ(wide.GetItemAsWideString(0), u"\u00e9\r\n\u00e8");

  // Without the flag text is stored as given.
  TOraParamDesc plain;
  plain.SetDataType(dtString);
  plain.SetItemAsAnsiString(0, "a\r\nb");
  EXPECT_EQ(plain.GetValueLens()[0], 4);
  EXPECT_EQ(plain.GetItemAsAnsiString(0), "a\r\nb");
}

// Each getter serves both text kinds, converting; the other getters answer
// their zero value for a type they do not serve.
TEST(OraParamValues, GettersOfOtherTypes) {
  TOraParamDesc ansi;
  ansi.SetDataType(dtString);
  ansi.SetItemAsAnsiString(0, "\xc3\xa9t\xc3\xa9");  // "été" in UTF-8
  EXPECT_EQ(ansi.GetItemAsWideString(0), u"\u00e9t\u00e9");
  EXPECT_EQ(ansi.GetItemAsLargeInt(0), 0);
  EXPECT_EQ(ansi.GetItemAsFloat(0), 0);
  EXPECT_EQ(ansi.GetItemAsDateTime(0), 0);
  EXPECT_EQ(ansi.GetItemAsCurrency(0), 0);
  EXPECT_FALSE(ansi.GetItemAsBoolean(0));
  EXPECT_EQ(BcdToStr(ansi.GetItemAsBCD(0)), "0");
  EXPECT_TRUE(IsSQLTimeStampBlank(ansi.GetItemAsSQLTimeStamp(0)));
  EXPECT_TRUE(ansi.GetItemAsBytes(0).empty());

  TOraParamDesc wide;
  wide.SetDataType(dtWideString);
  wide.SetItemAsWideString(0, u"\u65e5");
  EXPECT_EQ(wide.GetItemAsAnsiString(0), "\xe6\x97\xa5");
  // The typed setter of the other text kind writes into the kind there is.
  wide.SetItemAsAnsiString(0, "\xc3\xa9");
  EXPECT_EQ(wide.GetDataType(), dtWideString);
  EXPECT_EQ(wide.GetItemAsWideString(0), u"\u00e9");

  TOraParamDesc number;
  number.SetItemAsFloat(0, 0.1);
  EXPECT_EQ(number.GetDataType(), dtFloat);
  EXPECT_EQ(number.GetItemAsAnsiString(0), "");
  EXPECT_EQ(number.GetItemAsLargeInt(0), 0);
  number.SetItemAsSingle(0, 0.5f);
  EXPECT_EQ(number.GetDataType(), dtSingle);
  EXPECT_EQ(number.GetItemAsSingle(0), 0.5f);
  number.SetItemAsBoolean(0, true);
  EXPECT_EQ(number.GetDataType(), dtBoolean);
  EXPECT_TRUE(number.GetItemAsBoolean(0));
  number.SetItemAsInteger(0, -2, dtInt16);
  EXPECT_EQ(number.GetDataType(), dtInt16);
  EXPECT_EQ(number.GetItemAsInteger(0), -2);
  EXPECT_THROW(number.SetItemAsInteger(0, 1, dtFloat), EConvertError);
}

// Variant arrays: a one-dimensional array sets one item per element up to
// its high bound; SetValueArray counts elements from the low bound; an
// array held by reference is read through; a byte array is one value.
TEST(OraParamValues, ValueArrays) {
  TVariant fromOne = TVariant::CreateArray({{1, 2}}, varVariant);
  fromOne.SetElement(1, TVariant(int32_t{10}));
  fromOne.SetElement(2, TVariant(int32_t{20}));
  TOraParamDesc byBound;
  byBound.SetDataType(dtInt32);
  byBound.SetArraySize(3);
  byBound.SetItemValue(0, TVariant(int32_t{99}));
  byBound.SetValue(fromOne);
  EXPECT_EQ(byBound.GetArraySize(), 3);
  EXPECT_TRUE(byBound.GetItemNull(0));
  EXPECT_EQ(byBound.GetItemValue(2).AsInt64(), 20);

  TOraParamDesc counted;
  counted.SetDataType(dtInt32);
  counted.SetValueArray(fromOne);
  EXPECT_EQ(counted.GetArraySize(), 2);
  EXPECT_EQ(counted.GetItemValue(0).AsInt64(), 10);
  EXPECT_EQ(counted.GetItemValue(1).AsInt64(), 20);

  TVariant zeroBased = TVariant::CreateArray({{0, 1}}, varVariant);
  zeroBased.SetElement(0, TVariant(u"a"));
  zeroBased.SetElement(1, TVariant(u"bcd"));
  TOraParamDesc byRef;
  byRef.SetDataType(dtString);
  byRef.SetValue(TVariant::FromByRef(&zeroBased, varArray | varVariant));
  EXPECT_EQ(byRef.GetArraySize(), 2);
  const TVariant back = byRef.GetValue();
  EXPECT_EQ(back.GetElement(0).AsString(), "a");
  EXPECT_EQ(back.GetElement(1).AsString(), "bcd");

  TOraParamDesc bytes;
  bytes.SetDataType(dtVarBytes);
  bytes.SetValue(TVariant::FromBytes(TBytes{1, 2, 3}));
  EXPECT_EQ(bytes.GetArraySize(), 1);
  EXPECT_EQ(bytes.GetItemAsBytes(0), (TBytes{1, 2, 3}));
  bytes.SetValue(TVariant(u"\u00e9"));
  EXPECT_EQ(bytes.GetItemAsBytes(0), (TBytes{0xC3, 0xA9}));

  // The caller's variants hold the items' objects.
  TSharedRef<TOraNumber> first = TOraNumber::CreateLocal();
  TSharedRef<TOraNumber> second = TOraNumber::CreateLocal();
  first->SetAsLargeInt(9007199254740993);
  second->SetAsLargeInt(-5);
  std::vector<TVariant> rows(2);
  SharedObjectToVariant(first.Get(), rows[0]);
  SharedObjectToVariant(second.Get(), rows[1]);
  TOraParamDesc referenced;
  referenced.SetDataType(dtInt64);
  referenced.SetValueArrayRef(rows);
  EXPECT_EQ(referenced.GetArraySize(), 2);
  EXPECT_EQ(referenced.GetItemValue(0).AsInt64(), 9007199254740993);
  EXPECT_EQ(referenced.GetItemValue(1).AsInt64(), -5);
}

// Blob items take text and byte arrays as their whole content.
TEST(OraParamValues, BlobContent) {
  TOraParamDesc bytes;
  bytes.SetDataType(dtBlob);
  bytes.SetItemValue(0, TVariant::FromBytes(TBytes{'a', 'b', 'c', 'd'}));
  bytes.SetItemValue(0, TVariant::FromBytes(TBytes{'x', 'y'}));
  EXPECT_EQ(bytes.GetItemValue(0).AsString(), "xy");

  TOraParamDesc wide;
  wide.SetDataType(dtWideMemo);
  wide.SetItemValue(0, TVariant(u"\u65e5\u672c"));
  const TVariant back = wide.GetItemValue(0);
  EXPECT_EQ(back.AsWideString(), u"\u65e5\u672c");

  TOraParamDesc cleared;
  cleared.SetDataType(dtMemo);
  cleared.SetItemValue(0, TVariant(AnsiString("abc", CP_UTF8)));
  EXPECT_EQ(cleared.GetItemValue(0).AsString(), "abc");
  cleared.SetItemValue(0, TVariant::Null());
  EXPECT_TRUE(cleared.GetItemValue(0).IsNull());
}

// With an encryption method the value goes through it first; fixed-width
// text is encrypted as plain text.
TEST(OraParamValues, EncryptionHookSeesPlainTextType) {
  std::vector<uint16_t> seen;
  TOraParamDesc param;
  param.SetDataType(dtFixedChar);
  param.SetEncryptor([&](const uint8_t* data, uint16_t dataType, uint32_t& length) {
    seen.push_back(dataType);
    std::string text(reinterpret_cast<const char*>(data), length);
    std::reverse(text.begin(), text.end());
    return TVariant(AnsiString(text, CP_UTF8));
  });
  param.SetValue(TVariant(u"abc"));
  EXPECT_EQ(seen, std::vector<uint16_t>{dtString});
  EXPECT_EQ(param.GetItemAsAnsiString(0), "cba");
}

// ---- UTF-16 byte order on a connection ----

class OraParamValuesServerTest : public oraenginetest::TOraEngineServerTest {};

INSTANTIATE_TEST_SUITE_P(Homes, OraParamValuesServerTest,
                         ::testing::Values(oraenginetest::THome::Direct, oraenginetest::THome::Client19,
                                           oraenginetest::THome::Client92),
                         oraenginetest::HomeName);

// Direct mode and clients from 12.2 take UTF-16 in host order with lengths
// in characters; older clients (the 9.2 stand-in) big-endian AL16UTF16 with
// lengths in bytes.  U+0102 'b' is 02 01 62 00 in host (little-endian)
// order and 01 02 00 62 big-endian.
TEST_P(OraParamValuesServerTest, Utf16ByteOrderFollowsTheClient) {
  auto connection = MakeConnection(ServerText());
  connection->Connect("");
  {
    TOCICommand command;
    command.SetConnection(connection.get());
    TOraParamDesc param;
    param.SetOwner(&command);
    param.ConvertEOL = true;
    param.SetDataType(dtWideString);
    const bool host = GetParam() != oraenginetest::THome::Client92;
    EXPECT_EQ(param.IsHostOrderUtf16(), host);
    param.SetItemValue(0, TVariant(u"\u0102b\r\n"));
    const std::vector<uint8_t> expected =
        host ? std::vector<uint8_t>{0x02, 0x01, 'b', 0, '\n', 0, 0, 0} : std::vector<uint8_t>{0x01, 0x02, 0, 'b', 0, '\n', 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(param.GetItemBuffer(0), param.GetItemBuffer(0) + 8), expected);
    EXPECT_EQ(param.GetValueLens()[0], host ? 3 : 6);
    EXPECT_EQ(param.GetItemAsWideString(0), u"\u0102b\r\n");
    EXPECT_EQ(param.GetItemAsAnsiString(0), "\xc4\x82" "b\r\n");
    // Trimming reads the blank in the same order.
    param.SetDataType(dtFixedWideChar);
    param.SetItemAsWideString(0, u"\u0102  ");
    param.TrimFixedWideChar();
    EXPECT_EQ(param.GetValueLens()[0], host ? 1 : 2);
    EXPECT_EQ(param.GetItemAsWideString(0), u"\u0102");
    param.SetOwner(nullptr);
  }
  connection->Disconnect();
}

}  // namespace
}  // namespace kx
