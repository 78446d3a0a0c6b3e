// The Oracle data-type map: the ora* registry entries, the SQLT translation
// (codes from Oracle's published call interface), the fetch map's choice of
// the fetched type, and the NUMBER converters' range, scale and text rules.
// Expected values are worked out by hand from those rules: a destination's
// range is its integer width's, dtBCD holds value * 10000, and a text of
// n characters fits a destination of at least n.
#include "oracle/engine/OraDataTypeMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/KxBcdVariant.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraValues.h"
#include "typemap/DBTypes.h"

namespace kx {
namespace {

TEST(OraDataTypeMap, RegistryEntries) {
  struct TRow {
    // The code is the key for both lookups below: by number, and by name, where the same entry has
    // to come back.
    uint16_t Code;
    const char* Name;
    bool HasLength, HasScale;
  };
  const TRow rows[] = {
      {101, "Char", true, false},       {102, "Varchar2", true, false},
      {104, "NVarchar2", true, false},  {105, "Number", true, true},
      {106, "Integer", false, false},   {111, "Date", false, false},
      {113, "Time Stamp With Time Zone", false, false},
      {114, "Time Stamp With Local Time Zone", false, false},
      {115, "IntervalYM", false, false}, {123, "Raw", true, false},
      {125, "RowID", false, false},     {130, "XML", false, false},
      {131, "AnyData", false, false},   {153, "Decimal", false, false},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Code);
    const TDBTypeInfo* info = DBTypeInfos()->FindTypeInfo(r.Code);
    // This assertion ends the test on a missing entry because the lines after it dereference the
    // pointer.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Name, r.Name);
    EXPECT_EQ(info->HasLength, r.HasLength);
    EXPECT_EQ(info->HasScale, r.HasScale);
    // The second argument is the Oracle type base, the 100 that GetDBTypeBase returns below.
    // Comparing pointers rather than fields requires both lookups to reach one shared entry.
    EXPECT_EQ(DBTypeInfos()->FindTypeInfoByName(r.Name, 100), info);
  }
  // 110 lies inside the span of Oracle codes but has no entry, so an unknown code is answered with
  // null instead of a neighbouring type. It is also absent from the expected codes of the SQLT
  // table further down.
  EXPECT_EQ(DBTypeInfos()->FindTypeInfo(110), nullptr);
  EXPECT_EQ(OraConverterManager()->GetDBTypeBase(), 100);
}

TEST(OraDataTypeMap, MapRulesValidateAgainstTheOracleTypes) {
  TOraMapRules rules;
  EXPECT_EQ(rules.GetConverterManager(), OraConverterManager());
  // The numbers after the type are a length range of 1 to 3 and a scale range of 0 to 0, and -1
  // leaves a bound unset. NUMBER has both attributes, so the rule is accepted; the date rule below
  // gives the same length range and is refused for it.
  EXPECT_NE(rules.AddRule("", oraNumber, 1, 3, 0, 0, dtInt32, -1, -1, false, ""), nullptr);
  // A DATE takes no length.
  EXPECT_THROW(rules.AddRule("", oraDate, 1, 3, -1, -1, dtDateTime, -1, -1, false, ""), EInvalidDBTypeMapping);
}

TEST(OraDataTypeMap, ExternalTypeCodes) {
  struct TRow {
    uint16_t Sqlt;
    uint16_t ObjectType;
    // The national flag changes the answer for character codes only: 1 gives 102 or 104, 96 gives
    // 101 or 103, and 112 gives 118 or 119. A number (code 2) stays 105 with the flag set.
    bool National;
    uint16_t Expected;
  };
  // Code 108 covers several named types, so the object type decides: dtXML gives 130, dtAnyData
  // 131 and dtObject 128. Codes 102 and 116 both end at 127. A code without a translation gives 0,
  // with or without the national flag.
  const TRow rows[] = {
      {1, 0, false, 102},   {1, 0, true, 104},    {97, 0, true, 104},   {96, 0, false, 101},
      {96, 0, true, 103},   {112, 0, false, 118}, {112, 0, true, 119},  {2, 0, true, 105},
      {3, 0, false, 106},   {4, 0, false, 107},   {7, 0, false, 153},   {8, 0, false, 122},
      {11, 0, false, 125},  {12, 0, false, 111},  {23, 0, false, 123},  {24, 0, false, 124},
      {25, 0, false, 133},  {100, 0, false, 108}, {101, 0, false, 109}, {102, 0, false, 127},
      {116, 0, false, 127}, {104, 0, false, 126}, {106, 0, false, 132}, {108, dtXML, false, 130},
      {108, dtAnyData, false, 131}, {108, dtObject, false, 128}, {110, 0, false, 129},
      {113, 0, false, 117}, {114, 0, false, 120}, {115, 0, false, 121}, {187, 0, false, 112},
      {188, 0, false, 113}, {189, 0, false, 115}, {190, 0, false, 116}, {232, 0, false, 114},
      {5, 0, false, 0},     {0, 0, false, 0},     {255, 0, true, 0},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Sqlt);
    EXPECT_EQ(TOraConverterManager::OCITypeToDBType(r.Sqlt, r.ObjectType, r.National), r.Expected);
  }
}

TEST(OraDataTypeMap, FetchedTypeForARule) {
  struct TRow {
    uint16_t DBType;
    // Length is the precision for NUMBER, and -1 stands for an attribute the column does not have.
    int32_t Length, Scale;
    uint16_t Dest;
    uint16_t Fetched;  // 0: no entry
  };
  // The integer steps follow from the largest value of a precision. Four digits reach 9999 and fit
  // 16 bits; five reach 99999, past 32767, and need 32. Nine digits reach 999999999 and still fit
  // 32 bits; ten do not and need 64. A scale above 0, as in NUMBER(3,2), gives no entry for an
  // integer rule. For dtBCD the limit is 14 digits with scale 4; one more digit or a fifth decimal
  // moves the fetch to dtFMTBCD.
  const TRow rows[] = {
      // NUMBER(3) holds at most 999: 16 bits are enough for a 32-bit rule.
      {oraNumber, 3, 0, dtInt32, dtInt16},
      {oraNumber, 4, 0, dtBoolean, dtInt16},
      {oraNumber, 5, 0, dtInt16, dtInt32},
      {oraNumber, 9, 0, dtInt64, dtInt32},
      {oraNumber, 10, 0, dtInt32, dtInt64},
      {oraNumber, 38, 0, dtUInt8, dtInt64},
      {oraNumber, 3, 2, dtInt32, 0},
      {oraNumber, 10, 2, dtCurrency, dtFloat},
      {oraNumber, 14, 4, dtBCD, dtBCD},
      {oraNumber, 15, 4, dtBCD, dtFMTBCD},
      {oraNumber, 10, 5, dtBCD, dtFMTBCD},
      {oraNumber, 20, 3, dtNumber, dtNumber},
      {oraBinaryFloat, -1, -1, dtSingle, dtSingle},
      {oraBinaryDouble, -1, -1, dtFloat, 0},
      {oraChar, 10, -1, dtFixedWideChar, dtWideString},
      {oraVarchar2, 10, -1, dtFixedChar, 0},
      {oraNChar, 10, -1, dtFixedNChar, dtString},
      {oraTimeStamp, -1, -1, dtDate, dtDateTime},
      {oraTimeStamp, -1, -1, dtExtVarBytes, dtSQLTimeStamp},
      {oraTimeStampTZ, -1, -1, dtTimeStampLTZ, dtTimeStampTZ},
      {oraTimeStampLTZ, -1, -1, dtTimeStamp, dtTimeStampLTZ},
      {oraIntervalDS, -1, -1, dtExtWideString, dtExtWideString},
      {oraBlob, -1, -1, dtBlob, dtOraBlob},
      {oraNClob, -1, -1, dtWideMemo, dtWideOraClob},
      {oraLong, -1, -1, dtWideMemo, dtWideMemo},
      {oraDate, -1, -1, dtDateTime, 0},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(testing::Message() << r.DBType << " (" << r.Length << "," << r.Scale << ") -> " << r.Dest);
    const TFetchConverter* entry = OraConverterManager()->FindFetchConverter(r.DBType, r.Length, r.Scale, r.Dest);
    // Null is an expected answer here, so it is checked apart; the other branch asserts first
    // because it reads the entry.
    if (r.Fetched == 0) {
      EXPECT_EQ(entry, nullptr);
    } else {
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->MapDataType, r.Fetched);
    }
  }
}

// A converter call on one number held in a record-buffer slot.
struct TNumberCell {
  TNumberCell() : Number(TOraNumber::CreateLocal()), Slot(Number.Get()) {}
  // Delegating to the default constructor creates the number and sets the slot before the text is
  // parsed into it.
  explicit TNumberCell(const std::string& text) : TNumberCell() { Number->SetAsString(text); }

  // Number must stay declared before Slot: members are initialised in declaration order, and Slot
  // copies the pointer that Number holds. Converters receive the address of Slot, a pointer to a
  // pointer, so the cell has to outlive the call.
  TSharedRef<TOraNumber> Number;
  TOraNumber* Slot;
};

// One registered pair serves both directions. The forward call reads the source type and writes
// the destination type; with forward false the reverse function runs, so text to number is
// requested as (dtNumber, dtString, info, false). A missing pair is reported with ADD_FAILURE as
// well as a status, because the empty-slot test expects that very status and would otherwise pass
// without a converter.
TConvertStatus RunConverter(uint16_t source, uint16_t dest, TConvertInfo& info, bool forward = true) {
  const TOnDemandConverter* converter = OraConverterManager()->FindOnDemandConverter(source, dest);
  if (!converter) {
    ADD_FAILURE() << "no converter " << source << " -> " << dest;
    return csInvalidDataMapping;
  }
  return forward ? converter->Converter(info) : converter->ReverseConverter(info);
}

TEST(OraDataTypeMap, NumberToSmallIntegers) {
  struct TRow {
    const char* Value;
    uint16_t Dest;
    // Ignoring errors does not turn the status into success. It only decides whether the nearest
    // bound is stored: 300 into dtInt8 reports csValueOutOfRange either way, but leaves the
    // destination alone without the flag and stores 127 with it.
    bool Ignore;
    TConvertStatus Status;
    int64_t Stored;  // read back at the destination's width; -999: untouched
  };
  const TRow rows[] = {
      {"300", dtInt8, false, csValueOutOfRange, -999},
      {"300", dtInt8, true, csValueOutOfRange, 127},
      {"-300", dtInt8, true, csValueOutOfRange, -128},
      {"-128", dtInt8, false, csSuccess, -128},
      {"255", dtUInt8, false, csSuccess, 255},
      {"256", dtUInt8, true, csValueOutOfRange, 255},
      {"-32769", dtInt16, true, csValueOutOfRange, -32768},
      {"70000", dtUInt16, true, csValueOutOfRange, 65535},
      {"-5", dtUInt16, true, csValueOutOfRange, 0},
      {"4294967295", dtUInt32, false, csSuccess, 4294967295LL},
      {"4294967296", dtUInt32, true, csValueOutOfRange, 4294967295LL},
      {"-1", dtUInt32, true, csValueOutOfRange, 0},
      // Beyond 32 bits the small widths still answer with their range.
      {"5000000000", dtInt8, true, csValueOutOfRange, 127},
      {"-2147483648", dtInt32, false, csSuccess, INT32_MIN},
      {"-9223372036854775808", dtInt64, false, csSuccess, INT64_MIN},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(testing::Message() << r.Value << " -> " << r.Dest << (r.Ignore ? " ignored" : ""));
    TNumberCell cell(r.Value);
    unsigned char dest[8];
    // The fill pattern makes an untouched destination recognisable, and it would expose a
    // converter that writes fewer bytes than its type needs.
    std::memset(dest, 0xA5, sizeof dest);
    TConvertInfo info;
    info.Source = &cell.Slot;
    info.Dest = dest;
    info.IgnoreConvertErrors = r.Ignore;
    EXPECT_EQ(RunConverter(dtNumber, r.Dest, info), r.Status);
    int64_t stored = 0;
    // Only the destination's own bytes are written and the rest keep the fill pattern, so the
    // value must be read at its exact width and signedness. The default case is dtInt64.
    switch (r.Dest) {
      case dtInt8: stored = static_cast<int8_t>(dest[0]); break;
      case dtUInt8: stored = dest[0]; break;
      case dtInt16: { int16_t v; std::memcpy(&v, dest, 2); stored = v; break; }
      case dtUInt16: { uint16_t v; std::memcpy(&v, dest, 2); stored = v; break; }
      case dtInt32: { int32_t v; std::memcpy(&v, dest, 4); stored = v; break; }
      case dtUInt32: { uint32_t v; std::memcpy(&v, dest, 4); stored = v; break; }
      default: std::memcpy(&stored, dest, 8); break;
    }
    // One byte is enough for this check, since the untouched row has a one-byte destination.
    if (r.Stored == -999)
      EXPECT_EQ(dest[0], 0xA5);
    else
      EXPECT_EQ(stored, r.Stored);
  }
}

TEST(OraDataTypeMap, NumberToBCD) {
  struct TRow {
    const char* Value;
    // A length of 0 means that no declared precision or scale applies: 1.5 passes with 0, 0 but
    // breaks scale 0 once the length is 10.
    int32_t DestLen, DestScale;
    bool Ignore;
    TConvertStatus Status;
    int64_t Stored;  // -999: untouched
  };
  // Digits are cut toward zero, not rounded: -1.5 at scale 0 becomes -10000, and 1.23 at scale 1
  // becomes 12000. When both faults occur, the lost fifth decimal decides the status: 1.23456 at
  // scale 1 reports csFractionTruncated, yet the stored 12000 is still cut to that scale.
  const TRow rows[] = {
      // 0.00005 * 10000 = 0.5: a fraction of the fourth decimal is lost.
      {"0.00005", 0, 0, false, csFractionTruncated, -999},
      {"0.00005", 0, 0, true, csFractionTruncated, 0},
      {"1.5", 0, 0, false, csSuccess, 15000},
      {"1.5", 10, 0, false, csInvalidValueScale, -999},
      {"1.5", 10, 0, true, csInvalidValueScale, 10000},
      {"1.5", 10, 1, false, csSuccess, 15000},
      {"-1.5", 10, 0, true, csInvalidValueScale, -10000},
      {"1.23", 10, 1, true, csInvalidValueScale, 12000},
      {"1.23456", 10, 1, true, csFractionTruncated, 12000},
      // 1e15 * 10000 is past 2^63.
      {"1e15", 0, 0, true, csValueOutOfRange, INT64_MAX},
      {"-1e15", 0, 0, false, csValueOutOfRange, -999},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(testing::Message() << r.Value << " len " << r.DestLen << " scale " << r.DestScale
                                    << (r.Ignore ? " ignored" : ""));
    TNumberCell cell(r.Value);
    // Starting from the marker value lets a single comparison serve both the written and the
    // untouched rows.
    int64_t dest = -999;
    TConvertInfo info;
    info.Source = &cell.Slot;
    info.Dest = &dest;
    info.DestLen = r.DestLen;
    info.DestScale = r.DestScale;
    info.IgnoreConvertErrors = r.Ignore;
    EXPECT_EQ(RunConverter(dtNumber, dtBCD, info), r.Status);
    EXPECT_EQ(dest, r.Stored);
  }
}

// Every four-decimal fraction k / 10000 (k = 1 .. 9999), of both signs and
// behind whole parts, scales to exactly k: 1,149 of them go wrong when the
// value is multiplied as a double (0.0003 * 10000 = 2.9999999999999996).
// The text is built from k alone, so the expected value needs no rule.
TEST(OraDataTypeMap, NumberToBCDScalesEveryFourDecimalFractionExactly) {
  // The third whole part scales to 9223372036850000, which is above 2^53. Doubles are two apart
  // there, so odd results could not survive a detour through a double.
  struct TWhole {
    const char* Text;
    int64_t Scaled;
  } const wholes[] = {{"0", 0}, {"1", 10000}, {"922337203685", 9223372036850000}};
  // The count is shared by the three whole parts, so a broken converter stops the loops after
  // about ten reports instead of flooding the log with thousands.
  int failures = 0;
  for (const TWhole& whole : wholes)
    for (int k = 1; k <= 9999 && failures < 10; ++k) {
      std::string digits = std::to_string(k);
      // Zero padding keeps k in the fourth decimal place: 3 becomes "0003", and with whole part 1
      // the text is "1.0003". The count cannot go negative because k has at most four digits.
      digits.insert(0, 4 - digits.size(), '0');
      for (const bool negative : {false, true}) {
        const std::string text = (negative ? "-" : "") + std::string(whole.Text) + "." + digits;
        TNumberCell cell(text);
        int64_t dest = -999;
        TConvertInfo info;
        info.Source = &cell.Slot;
        info.Dest = &dest;
        const TConvertStatus status = RunConverter(dtNumber, dtBCD, info);
        // The sign applies to the sum, not to the whole part alone: "-1.0003" must give -(10000 +
        // 3) = -10003, and "-0.0003" must give -3 although its whole part is zero.
        const int64_t expected = (negative ? -1 : 1) * (whole.Scaled + k);
        if (status != csSuccess || dest != expected) {
          ADD_FAILURE() << text << ": status " << status << ", stored " << dest;
          ++failures;
        }
      }
    }
  // A fifth decimal is still a lost fraction, and the 63-bit bound holds
  // on the digits: 922337203685477.5807 scales to 2^63 - 1 exactly.
  struct TRow {
    // One unit past the bound, 922337203685477.5808 would scale to 2^63, so it is clamped. The
    // last two rows come from the far ends of Oracle's NUMBER range, where the exponent alone
    // decides the outcome.
    const char* Value;
    TConvertStatus Status;
    int64_t Stored;
  } const rows[] = {
      {"0.00031", csFractionTruncated, 3},
      {"-1.00299", csFractionTruncated, -10029},
      {"922337203685477.5807", csSuccess, INT64_MAX},
      {"-922337203685477.5807", csSuccess, -INT64_MAX},
      {"922337203685477.5808", csValueOutOfRange, INT64_MAX},
      {"1E-130", csFractionTruncated, 0},
      {"9.99E+125", csValueOutOfRange, INT64_MAX},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Value);
    TNumberCell cell(r.Value);
    int64_t dest = -999;
    TConvertInfo info;
    info.Source = &cell.Slot;
    info.Dest = &dest;
    // With errors ignored the failing rows also store a value, so the cut or clamped result can be
    // checked next to its status: 0.00031 scales to 3.1 and leaves 3.
    info.IgnoreConvertErrors = true;
    EXPECT_EQ(RunConverter(dtNumber, dtBCD, info), r.Status);
    EXPECT_EQ(dest, r.Stored);
  }
}

TEST(OraDataTypeMap, NumberToText) {
  struct TRow {
    const char* Value;
    uint16_t Dest;
    // Counted in characters for both text types. The whole part decides the kind of failure:
    // 12345.678 loses only decimals at length 5, but at length 4 its integer digits no longer fit,
    // which is an overflow.
    int32_t DestLen;
    TConvertStatus Status;
  };
  const TRow rows[] = {
      {"12345.678", dtString, 9, csSuccess},
      {"12345.678", dtString, 5, csFractionTruncated},
      {"12345.678", dtString, 4, csValueOverflow},
      {"12345", dtString, 4, csValueOverflow},
      {"12345.678", dtWideString, 6, csFractionTruncated},
      {"-0.5", dtWideString, 4, csSuccess},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(testing::Message() << r.Value << " -> " << r.Dest << " of " << r.DestLen);
    TNumberCell cell(r.Value);
    // One buffer serves both encodings: char16_t gives the alignment wide text needs, and dtString
    // uses the same memory as bytes. The zero fill ends the text whether or not the converter
    // writes a terminator.
    char16_t dest[32] = {};
    TConvertInfo info;
    info.Source = &cell.Slot;
    info.Dest = dest;
    info.DestLen = r.DestLen;
    EXPECT_EQ(RunConverter(dtNumber, r.Dest, info), r.Status);
    // For the failing rows only the status is fixed; what they leave in the buffer is not checked.
    if (r.Status == csSuccess) {
      const std::string expected = r.Value;
      if (r.Dest == dtString)
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(dest)), expected);
      else
        EXPECT_EQ(std::u16string(dest), std::u16string(expected.begin(), expected.end()));
    }
  }
}

TEST(OraDataTypeMap, TextToNumber) {
  struct TRow {
    const char* Text;
    bool Ignore;
    TConvertStatus Status;
    const char* Number;  // the number's text afterwards
  };
  const TRow rows[] = {
      {"12.5", false, csSuccess, "12.5"},
      {"-1.5E+3", false, csSuccess, "-1500"},
      {"abc", false, csInvalidNumericValue, "7"},
      {"abc", true, csInvalidNumericValue, "0"},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Text);
    for (uint16_t source : {dtString, dtWideString}) {
      // The cell starts at 7 so that the two outcomes for bad text differ: without the flag the
      // old 7 remains, with it the number becomes 0.
      TNumberCell cell("7");
      const std::string text = r.Text;
      const std::u16string wide(text.begin(), text.end());
      TConvertInfo info;
      info.Source = source == dtString ? static_cast<const void*>(text.data()) : wide.data();
      // The length is a count of characters, not bytes, so the same figure holds for the wide
      // copy, which has one unit per character.
      info.SourceLen = static_cast<int32_t>(text.size());
      info.Dest = &cell.Slot;
      info.IgnoreConvertErrors = r.Ignore;
      EXPECT_EQ(RunConverter(dtNumber, source, info, false), r.Status);
      EXPECT_EQ(cell.Number->GetAsString(), r.Number);
    }
  }
}

TEST(OraDataTypeMap, ValuesIntoNumbers) {
  // The cell and the call info are reused, and only Source changes between the steps. Each
  // conversion must therefore replace the previous number completely.
  TNumberCell cell;
  TConvertInfo info;
  info.Dest = &cell.Slot;

  // A negative value shows that the sign is kept: the same 16 bits read as unsigned would give
  // 64302.
  const int16_t small = -1234;
  info.Source = &small;
  EXPECT_EQ(RunConverter(dtNumber, dtInt16, info, false), csSuccess);
  EXPECT_EQ(cell.Number->GetAsString(), "-1234");

  // The largest unsigned value would come out as -1 if it were read as a signed 32-bit integer.
  const uint32_t wide = 4294967295u;
  info.Source = &wide;
  EXPECT_EQ(RunConverter(dtNumber, dtUInt32, info, false), csSuccess);
  EXPECT_EQ(cell.Number->GetAsString(), "4294967295");

  const int64_t bcd = 15000;  // 1.5 scaled by 10000
  info.Source = &bcd;
  EXPECT_EQ(RunConverter(dtNumber, dtBCD, info, false), csSuccess);
  EXPECT_EQ(cell.Number->GetAsString(), "1.5");

  // 0.25 is exact in binary, so the expected text does not depend on how a float is rounded.
  const float single = 0.25f;
  info.Source = &single;
  EXPECT_EQ(RunConverter(dtNumber, dtSingle, info, false), csSuccess);
  EXPECT_EQ(cell.Number->GetAsString(), "0.25");
}

TEST(OraDataTypeMap, NumberToPackedDecimal) {
  struct TRow {
    const char* Value;
    // As with dtBCD, 0 for both means no declared limit, which is why -0.5 passes with scale 0.
    int32_t Precision, Scale;
    bool Ignore;
    TConvertStatus Status;
    const char* Stored;  // null: untouched
  };
  const TRow rows[] = {
      {"123.45", 5, 2, false, csSuccess, "123.45"},
      // Three fraction digits into scale 2: the last one is cut.
      {"123.456", 5, 2, false, csInvalidValueScale, nullptr},
      {"123.456", 5, 2, true, csInvalidValueScale, "123.45"},
      // Six integer digits do not fit NUMBER(5,2): its largest value.
      {"123456", 5, 2, true, csValueOutOfRange, "999.99"},
      {"-123456", 5, 2, true, csValueOutOfRange, "-999.99"},
      {"-0.5", 0, 0, false, csSuccess, "-0.5"},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(testing::Message() << r.Value << " (" << r.Precision << "," << r.Scale << ")");
    TNumberCell cell(r.Value);
    // The marker differs from the stored results in the table, so reading back 42 proves that a
    // refused conversion left the destination alone.
    const TBcd marker = StrToBcd("42");
    TBcd dest = marker;
    TConvertInfo info;
    info.Source = &cell.Slot;
    info.Dest = &dest;
    info.DestLen = r.Precision;
    info.DestScale = r.Scale;
    info.IgnoreConvertErrors = r.Ignore;
    EXPECT_EQ(RunConverter(dtNumber, dtFMTBCD, info), r.Status);
    EXPECT_EQ(BcdToStr(dest), r.Stored ? r.Stored : "42");
  }
}

TEST(OraDataTypeMap, IntervalText) {
  struct TRow {
    uint16_t Type;
    const char* Text;
  };
  // Oracle's interval literal forms: [+-]YY-MM and [+-]DD HH:MI:SS.FF.
  const TRow rows[] = {
      {dtIntervalYM, "+10-11"},
      {dtIntervalYM, "-01-03"},
      {dtIntervalDS, "-01 02:03:04.500000"},
      {dtIntervalDS, "+00 00:00:00.000000"},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Text);
    for (uint16_t textType : {dtString, dtWideString}) {
      auto interval = TOraInterval::CreateLocal(r.Type);
      // The converters take the address of this raw pointer, as with the number slots, while the
      // reference above it keeps the interval alive.
      TOraInterval* slot = interval.Get();
      const std::string text = r.Text;
      const std::u16string wide(text.begin(), text.end());
      TConvertInfo in;
      in.Source = textType == dtString ? static_cast<const void*>(text.data()) : wide.data();
      in.SourceLen = static_cast<int32_t>(text.size());
      in.Dest = &slot;
      EXPECT_EQ(RunConverter(r.Type, textType, in, false), csSuccess);

      char16_t out[40] = {};
      TConvertInfo back;
      back.Source = &slot;
      back.Dest = out;
      // One unit less than the buffer holds, so its last zero still ends the text.
      back.DestLen = 39;
      EXPECT_EQ(RunConverter(r.Type, textType, back), csSuccess);
      if (textType == dtString)
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out)), text);
      else
        EXPECT_EQ(std::u16string(out), wide);
    }
  }
  auto interval = TOraInterval::CreateLocal(dtIntervalDS);
  TOraInterval* slot = interval.Get();
  // Hour 25 is past the literal's limit of 23. Bad interval text surfaces as an exception, whereas
  // bad number text is answered with a status.
  const std::string bad = "1 25:00:00.0";
  TConvertInfo in;
  in.Source = bad.data();
  in.SourceLen = static_cast<int32_t>(bad.size());
  in.Dest = &slot;
  EXPECT_ANY_THROW(RunConverter(dtIntervalDS, dtString, in, false));
}

TEST(OraDataTypeMap, EmptyValueSlotIsAMappingError) {
  // The slot itself exists and its address is valid; only the pointer stored in it is null. A
  // converter must test that inner pointer before it reads the number.
  TOraNumber* noNumber = nullptr;
  int64_t dest = 7;
  TConvertInfo info;
  info.Source = &noNumber;
  info.Dest = &dest;
  for (uint16_t to : {dtInt8, dtInt32, dtInt64, dtFloat, dtBCD, dtFMTBCD, dtString}) {
    SCOPED_TRACE(to);
    EXPECT_EQ(RunConverter(dtNumber, to, info), csInvalidDataMapping);
  }
  const std::string text = "1";
  info.Source = text.data();
  info.SourceLen = 1;
  // In the reverse direction the empty slot is the target: the converter reports the mapping error
  // instead of creating a number for it.
  info.Dest = &noNumber;
  EXPECT_EQ(RunConverter(dtNumber, dtString, info, false), csInvalidDataMapping);
  // One check after the loop is enough, because the forward calls share this destination and a
  // write by one of them would have replaced the 7.
  EXPECT_EQ(dest, 7);
}

}  // namespace
}  // namespace kx
