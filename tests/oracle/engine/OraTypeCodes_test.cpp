#include "oracle/engine/OraTypeCodes.h"

#include <gtest/gtest.h>

#include <string>

#include "memdata/FieldDesc.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraDataTypeMap.h"

namespace kx {
namespace {

// External codes as Oracle publishes them, written out rather than taken
// from the header under test.
constexpr uint16_t kChr = 1, kInt = 3, kFlt = 4, kStr = 5, kVnu = 6, kLng = 8, kRid = 11, kDat = 12, kBFloat = 21,
                   kBDouble = 22, kBin = 23, kLbi = 24, kUin = 68, kAfc = 96, kCur = 102, kRdd = 104, kNty = 108,
                   kRef = 110, kClob = 112, kBlob = 113, kRset = 116, kTs = 187, kTsTz = 188, kIym = 189, kIds = 190;
constexpr uint16_t kNotSupported = 0xFFFF;

constexpr TOraTypeVersions kClient122Server19{12200, 19000, false};
constexpr TOraTypeVersions kDirectServer19{9200, 19000, true};
constexpr TOraTypeVersions kClient122Server92{12200, 9200, false};
constexpr TOraTypeVersions kClient81{8100, 19000, false};
constexpr TOraTypeVersions kClient90{9000, 19000, false};

template <typename F>
uint16_t OrNotSupported(F f) {
  try {
    return f();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SDataTypeNotSupported);
    return kNotSupported;
  }
}

TEST(OraTypeCodes, OCI8TypeOfEachDataType) {
  struct Case {
    uint16_t DataType;
    uint16_t SubType;
    bool ForDefine;
    TOraTypeVersions Versions;
    uint16_t Expected;
  };
  const Case cases[] = {
      {dtString, 0, false, kClient122Server19, kChr},
      {dtString, dtFixedChar, true, kClient122Server19, kAfc},  // a CHAR column read as text
      {dtExtString, dtFixedNChar, true, kClient122Server19, kAfc},
      {dtWideString, dtFixedWideNChar, true, kClient122Server19, kAfc},
      {dtWideString, dtFixedChar, true, kClient122Server19, kChr},
      {dtFixedWideChar, 0, false, kClient122Server19, kAfc},
      {dtInt8, 0, false, kClient122Server19, kInt},
      {dtBoolean, 0, false, kClient122Server19, kInt},
      {dtUInt32, 0, false, kClient122Server19, kUin},
      {dtInt64, 0, false, kClient122Server19, kVnu},
      {dtBCD, 0, false, kClient122Server19, kVnu},
      {dtNumber, 0, false, kClient122Server19, kVnu},
      {dtSingle, 0, false, kClient122Server19, kBFloat},
      {dtSingle, 0, false, kDirectServer19, kBFloat},
      {dtSingle, 0, false, kClient122Server92, kFlt},
      // BINARY_DOUBLE read as dtFloat: 22 against a 19c server, 4 against 9.2.
      {dtFloat, dtBinaryDouble, true, kClient122Server19, kBDouble},
      {dtFloat, dtBinaryDouble, true, kClient122Server92, kFlt},
      // NUMBER read as dtFloat: 22 defined by a client library, 4 in direct
      // mode and in a bind.
      {dtFloat, dtNumber, true, kClient122Server19, kBDouble},
      {dtFloat, dtNumber, true, kDirectServer19, kFlt},
      {dtFloat, dtNumberFloating, false, kClient122Server19, kFlt},
      {dtCurrency, 0, true, kClient122Server19, kFlt},
      {dtDate, 0, false, kClient122Server19, kDat},
      {dtDateTime, 0, false, kClient122Server19, kDat},
      {dtSQLTimeStamp, 0, false, kClient122Server19, kTs},
      {dtTimeStampLTZ, 0, false, kClient122Server19, kTs},
      {dtTimeStampTZ, 0, false, kClient122Server19, kTsTz},
      {dtIntervalYM, 0, false, kClient122Server19, kIym},
      {dtIntervalDS, 0, false, kClient122Server19, kIds},
      {dtTimeStamp, 0, false, kClient81, kNotSupported},
      {dtIntervalDS, 0, false, kClient81, kNotSupported},
      {dtBytes, 0, false, kClient122Server19, kBin},
      {dtBlob, 0, false, kClient122Server19, kLbi},
      {dtMemo, dtString, false, kClient122Server19, kChr},
      {dtWideMemo, dtNWideString, false, kClient122Server19, kChr},
      {dtMemo, dtFixedChar, false, kClient122Server19, kAfc},
      {dtMemo, 0, false, kClient122Server19, kLng},
      {dtObject, 0, false, kClient122Server19, kNty},
      {dtXML, 0, false, kClient122Server19, kNty},
      {dtXML, 0, false, kClient90, kNotSupported},
      {dtAnyData, 0, false, kClient90, kNotSupported},
      {dtReference, 0, false, kClient122Server19, kRef},
      {dtCursor, 0, false, kClient122Server19, kRset},
      {dtUndefined, 0, false, kClient122Server19, kChr},
      {dtRowId, 0, false, kClient122Server19, kRdd},
      {dtOraBlob, 0, false, kClient122Server19, kBlob},
      {dtWideOraClob, 0, false, kClient122Server19, kClob},
      {dtBFile, 0, false, kClient122Server19, 114},
      {dtCFile, 0, false, kClient122Server19, 115},
      {dtLabel, 0, false, kClient122Server19, 106},
      {dtVariant, 0, false, kClient122Server19, kNotSupported},
      {dtGuid, 0, false, kClient122Server19, kNotSupported},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OrNotSupported([&] { return OraOCI8Type(c.DataType, c.SubType, c.ForDefine, c.Versions); }),
              c.Expected)
        << "data type " << c.DataType << " sub " << c.SubType;
}

TEST(OraTypeCodes, OCI7TypeOfEachDataType) {
  const struct {
    uint16_t DataType, SubType, Expected;
  } cases[] = {
      {dtString, 0, kStr},       {dtWideString, dtFixedWideChar, kAfc}, {dtFixedChar, 0, kAfc},
      {dtInt32, 0, kInt},        {dtBoolean, 0, kInt},                  {dtFloat, 0, kFlt},
      {dtDateTime, 0, kDat},     {dtVarBytes, 0, kBin},                 {dtBlob, 0, kLbi},
      {dtMemo, dtString, kStr},  {dtWideMemo, dtFixedChar, kAfc},       {dtMemo, 0, kLng},
      {dtCursor, 0, kCur},       {dtRowId, 0, kRid},                    {dtLabel, 0, 106},
      // NUMBER values of every kind bind as VARNUM.
      {dtNumber, 0, kVnu},       {dtInt64, 0, kVnu},                    {dtUInt64, 0, kVnu},
      {dtBCD, 0, kVnu},          {dtFMTBCD, 0, kVnu},
      {dtInt16, 0, kNotSupported}, {dtDate, 0, kNotSupported},          {dtTimeStamp, 0, kNotSupported},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OrNotSupported([&] { return OraOCI7Type(c.DataType, c.SubType); }), c.Expected)
        << "data type " << c.DataType;
}

TEST(OraTypeCodes, SubDataTypeOfOraCodes) {
  const struct {
    uint16_t OraType, Expected;
  } cases[] = {
      {oraChar, dtFixedChar},    {oraNVarchar2, dtNString},     {oraNumber, dtNumber},
      {oraInteger, dtInt32},     {oraBinaryFloat, dtBinaryFloat}, {oraDate, dtDateTime},
      {oraTimeStampLTZ, dtTimeStampLTZ}, {oraNClob, dtNClob},   {oraLong, dtMemo},
      {oraRaw, dtVarBytes},      {oraURowID, dtURowId},         {oraAnyData, dtAnyData},
      {oraUndefined, dtUndefined}, {110, 0},                    {oraDecimal, 0},
      {0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(OraSubDataTypeOfOraType(c.OraType), c.Expected) << c.OraType;
}

TEST(OraTypeCodes, FieldDataTypeUnderTheMappingSettings) {
  // The rules of the worked example: integers on, small-integer 0,
  // integer 9, large-integer 0, float 15, no BCD, no Oracle numbers.
  TOraFieldTypeRules base;
  base.ClientVersion = 19300;
  base.SmallIntPrecision = 0;
  base.IntegerPrecision = 9;
  base.LargeIntPrecision = 0;
  base.FloatPrecision = 15;
  auto with = [&](auto change) {
    TOraFieldTypeRules r = base;
    change(r);
    return r;
  };
  const TOraFieldTypeRules largeInt = with([](auto& r) { r.LargeIntPrecision = 18; });
  const TOraFieldTypeRules noRaw = with([](auto& r) { r.RawAsString = false; });
  const TOraFieldTypeRules unicode = with([](auto& r) { r.UseUnicode = true; });
  const TOraFieldTypeRules bcd = with([](auto& r) { r.EnableBCD = true; });
  const TOraFieldTypeRules fmtbcd = with([](auto& r) { r.EnableFMTBCD = true; });
  const TOraFieldTypeRules oraNumbers = with([](auto& r) { r.EnableOraNumber = true; });
  const TOraFieldTypeRules integersOnly = with([](auto& r) {
    r.IntegersOnly = true;
    r.EnableIntegers = false;
    r.EnableOraNumber = true;
  });
  const TOraFieldTypeRules asString = with([](auto& r) { r.FieldsAsString = true; });
  const TOraFieldTypeRules client90 = with([](auto& r) { r.ClientVersion = 9000; });
  const TOraFieldTypeRules client81 = with([](auto& r) { r.ClientVersion = 8100; });
  struct Case {
    const char* Label;
    uint16_t OraType;
    int32_t Precision, Scale;
    uint16_t ObjectType;
    bool LongStrings;
    const TOraFieldTypeRules& Rules;
    uint16_t Expected;
  };
  const Case cases[] = {
      {"NUMBER(3)", oraNumber, 3, 0, 0, false, base, dtInt32},
      {"NUMBER(9)", oraNumber, 9, 0, 0, false, base, dtInt32},
      {"NUMBER(12)", oraNumber, 12, 0, 0, false, base, dtFloat},
      {"NUMBER(38)", oraNumber, 38, 0, 0, false, base, dtFloat},
      {"NUMBER(5,2)", oraNumber, 5, 2, 0, false, base, dtFloat},
      {"NUMBER(12) large ints", oraNumber, 12, 0, 0, false, largeInt, dtInt64},
      {"NUMBER(12,2) BCD", oraNumber, 12, 2, 0, false, bcd, dtBCD},
      {"NUMBER(12,5) BCD scale too big", oraNumber, 12, 5, 0, false, bcd, dtFloat},
      {"NUMBER(30,2) FMTBCD", oraNumber, 30, 2, 0, false, fmtbcd, dtFMTBCD},
      {"NUMBER(30) Oracle numbers", oraNumber, 30, 0, 0, false, oraNumbers, dtNumber},
      {"NUMBER(5) integers only", oraNumber, 5, 0, 0, false, integersOnly, dtInt32},
      {"NUMBER(30) integers only", oraNumber, 30, 0, 0, false, integersOnly, dtFloat},
      {"NUMBER as string", oraNumber, 5, 0, 0, false, asString, dtString},
      {"VARCHAR2(4000)", oraVarchar2, 4000, 0, 0, false, base, dtMemo},
      {"VARCHAR2(4000) long strings", oraVarchar2, 4000, 0, 0, true, base, dtString},
      {"NVARCHAR2(4000) unicode", oraNVarchar2, 4000, 0, 0, false, unicode, dtWideMemo},
      {"CHAR(10) unicode", oraChar, 10, 0, 0, false, unicode, dtWideString},
      {"BINARY_DOUBLE", oraBinaryDouble, 0, 0, 0, false, base, dtFloat},
      {"DATE", oraDate, 0, 0, 0, false, base, dtDateTime},
      {"DATE as string", oraDate, 0, 0, 0, false, asString, dtString},
      {"TIMESTAMP WITH LOCAL TIME ZONE", oraTimeStampLTZ, 0, 0, 0, false, base, dtTimeStampLTZ},
      {"INTERVAL on 8.1", oraIntervalDS, 0, 0, 0, false, client81, kNotSupported},
      {"CLOB unicode", oraClob, 0, 0, 0, false, unicode, dtWideOraClob},
      {"NCLOB", oraNClob, 0, 0, 0, false, base, dtOraClob},
      {"LONG unicode", oraLong, 0, 0, 0, false, unicode, dtWideMemo},
      {"RAW(16)", oraRaw, 16, 0, 0, false, base, dtString},
      {"RAW(16) RawAsString off", oraRaw, 16, 0, 0, false, noRaw, dtVarBytes},
      {"LONG RAW", oraLongRaw, 0, 0, 0, false, base, dtBlob},
      {"ROWID", oraRowID, 0, 0, 0, false, base, dtString},
      {"object", oraObject, 0, 0, dtArray, false, base, dtArray},
      {"XMLType on 9.0", oraXML, 0, 0, 0, false, client90, kNotSupported},
      {"REF to an XMLType on 9.0", oraReference, 0, 0, dtXML, false, client90, kNotSupported},
      {"Integer code", oraInteger, 0, 0, 0, false, base, kNotSupported},
      {"NUMBER code 153", oraDecimal, 0, 0, 0, false, base, kNotSupported},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OrNotSupported([&] {
                return OraFieldDataType(c.OraType, c.Precision, c.Scale, c.ObjectType, c.LongStrings, c.Rules);
              }),
              c.Expected)
        << c.Label;
}

TEST(OraTypeCodes, SupportedDataTypes) {
  const struct {
    uint16_t DataType;
    bool Supported;
  } cases[] = {{dtUnknown, true},    {dtWideMemo, true},  {dtVariant, false}, {dtCursor, false},
               {dtUndefined, false}, {dtRowId, false},    {dtOraBlob, true},  {dtWideOraClob, true},
               {dtBFile, false},     {dtLabel, false},    {dtTimeStamp, true}, {dtNClob, true},
               {dtAnyData, false}};
  for (const auto& c : cases) EXPECT_EQ(OraIsSupportedDataType(c.DataType), c.Supported) << c.DataType;
}

TEST(OraTypeCodes, CommandPrecisionsFallBackToTheConnection) {
  TOCIConnection connection;
  connection.SetProp(prpIntegerPrecision, TVariant(int32_t{4}));
  connection.SetProp(prpEnableLargeInt, TVariant(true));
  connection.SetProp(prpBCDPrecision, TVariant::FromUtf8("10,3"));
  TOCICommand command;
  command.SetConnection(&connection);
  EXPECT_EQ(command.GetIntegerPrecision(), 4);
  // Large integers on turn a large-integer precision of 0 into 18.
  EXPECT_EQ(command.GetLargeIntPrecision(), 18);
  int32_t precision = 0, scale = 0;
  command.GetBCDPrecision(precision, scale);
  EXPECT_EQ(precision, 10);
  EXPECT_EQ(scale, 3);
  command.SetProp(prpIntegerPrecision, TVariant(int32_t{2}));
  command.SetProp(prpBCDPrecision, TVariant::FromUtf8("8,1"));
  EXPECT_EQ(command.GetIntegerPrecision(), 2);
  command.GetBCDPrecision(precision, scale);
  EXPECT_EQ(precision, 8);
  EXPECT_EQ(scale, 1);
  // NUMBER(3) under the command's 2-digit integer rule is no longer Int32:
  // the connection's large integers (to 18 digits) take it.
  EXPECT_EQ(command.GetFieldDataType(oraNumber, 3, 0, 0, false), dtInt64);
  EXPECT_EQ(command.GetFieldDataType(oraNumber, 19, 0, 0, false), dtFloat);
  EXPECT_EQ(command.GetFieldDataType(oraNumber, 2, 0, 0, false), dtInt32);
  // No call style before a prepare.
  try {
    command.GetOCIType(dtString, 0, false);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SOCINotInited);
  }
  command.SetConnection(nullptr);
}

}  // namespace
}  // namespace kx
