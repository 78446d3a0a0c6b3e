// The Oracle record set: its type traits and date forms on their own, and
// against the test server in each home the describe of every column type
// the server serves, the values of the scalar types read back through the
// records, block fetches and fetch-all, re-execution, errors at open,
// implicit results, and closing with rows pending.
//
// Expected values come from the documented byte formats and rules, worked
// by hand or with Python's datetime and decimal (noted beside them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OraSessionTestSupport.h"
#include "engine/KxProps.h"
#include "memdata/Blob.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraValues.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/engine/OraDataTypeMap.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraProps.h"
#include "oracle/engine/OraRecordSet.h"

namespace kx {
namespace {

using oraenginetest::THome;
using oraenginetest::TOraRecordSetServerTest;

std::string RsMessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

// ---- without a server ----

TEST(OraRecordSetTraits, TypeTraitsAndBufferSizes) {
  // The Oracle record set keeps a value object in the slot of the LOB,
  // cursor, timestamp, interval and number types; dtVariant is not complex
  // here; a DATE takes the 7 bytes of Oracle's DATE.
  const TOCIRecordSetTraits& t = *TOCIRecordSetTraits::Instance();
  const struct {
    uint16_t Type;
    bool Blob, Object, Complex;
  } cases[] = {
      {dtString, false, false, false},     {dtExtString, false, false, true}, {dtExtVarBytes, false, false, true},
      {dtMemo, true, false, true},         {dtOraClob, true, false, true},    {dtBFile, true, false, true},
      {dtNClob, true, false, true},        {dtObject, false, true, true},     {dtAnyData, false, true, true},
      {dtCursor, false, false, true},      {dtTimeStamp, false, false, true}, {dtIntervalDS, false, false, true},
      {dtNumber, false, false, true},      {dtVariant, false, false, false},  {dtInt64, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t.IsBlobDataType(c.Type), c.Blob) << c.Type;
    EXPECT_EQ(t.IsObjectDataType(c.Type), c.Object) << c.Type;
    EXPECT_EQ(t.IsComplexDataType(c.Type), c.Complex) << c.Type;
  }
  EXPECT_EQ(t.GetBufferSize(dtDateTime, 0), 7);
  EXPECT_EQ(t.GetBufferSize(dtUndefined, 12), 12);
  EXPECT_EQ(t.GetBufferSize(dtString, 10), 13);
  for (uint16_t type : {dtInt64, dtUInt64, dtBCD, dtFMTBCD, dtSQLTimeStamp})
    EXPECT_TRUE(TOCIRecordSetTraits::NeedsFetchConversion(type)) << type;
  EXPECT_FALSE(TOCIRecordSetTraits::NeedsFetchConversion(dtInt32));
}

TEST(OraRecordSetDates, StoredDateInEveryForm) {
  // 2024-02-29 13:45:07 as Oracle DATE: 100 + 20, 100 + 24, 2, 29, 13 + 1,
  // 45 + 1, 7 + 1.  Day number 738945 is Python's date(2024, 2, 29)
  // .toordinal(); the date-time 45351.57299768519 is (that datetime -
  // 1899-12-30) in days.  Bytes that are no date give the substitutes.
  TOCIRecordSet set;
  const uint8_t good[7] = {120, 124, 2, 29, 14, 46, 8};
  const uint8_t bad[7] = {0, 0, 0, 0, 0, 0, 0};
  int32_t day = 0, msecs = 0;
  double dateTime = 1;
  set.DateTimeToBuffer(good, &day, false, dfDate);
  EXPECT_EQ(day, 738945);
  set.DateTimeToBuffer(good, &msecs, false, dfTime);
  EXPECT_EQ(msecs, (13 * 3600 + 45 * 60 + 7) * 1000);
  set.DateTimeToBuffer(good, &dateTime, false, dfDateTime);
  EXPECT_NEAR(dateTime, 45351.57299768519, 1e-9);
  double total = 0;
  set.DateTimeToBuffer(bad, &total, false, dfMSecs);
  EXPECT_EQ(total, 86400000.0);
  set.DateTimeToBuffer(bad, &dateTime, false, dfDateTime);
  EXPECT_EQ(dateTime, 0.0);
  set.DateTimeToBuffer(bad, &day, false, dfDate);
  EXPECT_EQ(day, 693594);
  set.DateTimeToBuffer(bad, &msecs, false, dfTime);
  EXPECT_EQ(msecs, 0);

  // 43200000 ms of day 693594 is 1899-12-30 12:00:00.
  uint8_t stored[7] = {};
  msecs = 43200000;
  set.BufferToDateTime(stored, &msecs, false, dfTime);
  const std::vector<uint8_t> noon{118, 199, 12, 30, 13, 1, 1};
  EXPECT_EQ(std::vector<uint8_t>(stored, stored + 7), noon);
  day = 738945;
  set.BufferToDateTime(stored, &day, false, dfDate);
  const std::vector<uint8_t> leapDay{120, 124, 2, 29, 1, 1, 1};
  EXPECT_EQ(std::vector<uint8_t>(stored, stored + 7), leapDay);
}

// ---- against the server ----

class OraRecordSetTest : public TOraRecordSetServerTest {
 protected:
  bool Client92() const { return GetParam() == THome::Client92; }
  // The integers of column 1 of every record.
  static std::vector<int32_t> Integers(TOCIRecordSet& set) {
    std::vector<int32_t> values;
    for (uint8_t* record : Records(set)) values.push_back(Value(set, record, set.Fields->Items(0)->Name).AsInt32());
    return values;
  }
  static std::vector<int32_t> Range(int32_t from, int32_t to) {
    std::vector<int32_t> values;
    for (int32_t i = from; i <= to; ++i) values.push_back(i);
    return values;
  }
};

INSTANTIATE_TEST_SUITE_P(Homes, OraRecordSetTest,
                         ::testing::Values(THome::Direct, THome::Client19, THome::Client92, THome::Client73,
                                           THome::UseOCI7, THome::Server73),
                         oraenginetest::HomeName);

TEST_P(OraRecordSetTest, DescribesEveryColumnType) {
  KX_SKIP_IN_OCI7_STYLE("its describe has a table of its own (OraOci7_test)");
  // The describe's rules: NUMBER without precision is held as 39 digits
  // (sub type dtNumberFloating); FLOAT(126) is ceil(126 x 0.30103) = 38
  // digits; NUMBER(5, -2) holds whole numbers of 7 digits; NUMBER(9) is
  // an integer under the default integer precision 9; FLOAT's scale -127
  // is taken as 127; text columns described with a character size are
  // held in the session's longest character (CharLength bytes each); RAW
  // is fetched as
  // its hex text (twice its size); national text is dtNString or
  // dtFixedNChar; ROWID is reported NOT NULL but is never required.
  const std::string t = Table("rs_desc");
  Recreate(t,
           "c_vc varchar2(10) not null, c_ch char(5), c_nvc nvarchar2(7), c_nch nchar(3), c_num number, "
           "c_n52 number(5,2), c_n9 number(9), c_nneg number(5,-2), c_flt float(126), c_bf binary_float, "
           "c_bd binary_double, c_dt date, c_ts timestamp(4), c_tstz timestamp(3) with time zone, "
           "c_tsltz timestamp with local time zone, c_iym interval year(3) to month, "
           "c_ids interval day(2) to second(6), c_raw raw(16), c_urow urowid, c_long long");
  TOCIRecordSet& set = NewSet("select t.*, rowid from " + t + " t");
  set.Open();
  const struct {
    const char* Name;
    uint16_t DBType;
    int32_t DBLength, DBScale;
    uint16_t DataType, SubType, Length, Scale;
    bool Required, Fixed;
  } cases[] = {
      {"C_VC", oraVarchar2, 10, 0, dtString, dtString, 10, 0, true, false},
      {"C_CH", oraChar, 5, 0, dtString, dtFixedChar, 5, 0, false, true},
      {"C_NVC", oraNVarchar2, 7, 0, dtString, dtNString, 7, 0, false, false},
      {"C_NCH", oraNChar, 3, 0, dtString, dtFixedNChar, 3, 0, false, true},
      {"C_NUM", oraNumber, 39, 39, dtFloat, dtNumberFloating, 39, 39, false, false},
      {"C_N52", oraNumber, 5, 2, dtFloat, dtNumber, 5, 2, false, false},
      {"C_N9", oraNumber, 9, 0, dtInt32, dtNumber, 9, 0, false, false},
      {"C_NNEG", oraNumber, 7, 0, dtInt32, dtNumber, 7, 0, false, false},
      {"C_FLT", oraFloat, 38, 127, dtFloat, dtFloat, 38, 127, false, false},
      {"C_BF", oraBinaryFloat, 4, 0, dtFloat, dtBinaryFloat, 38, 127, false, false},
      {"C_BD", oraBinaryDouble, 8, 0, dtFloat, dtBinaryDouble, 38, 127, false, false},
      {"C_DT", oraDate, 7, 0, dtDateTime, dtDateTime, 0, 0, false, false},
      {"C_TS", oraTimeStamp, 11, 4, dtTimeStamp, dtTimeStamp, 11, 4, false, false},
      {"C_TSTZ", oraTimeStampTZ, 13, 3, dtTimeStampTZ, dtTimeStampTZ, 13, 3, false, false},
      {"C_TSLTZ", oraTimeStampLTZ, 11, 6, dtTimeStampLTZ, dtTimeStampLTZ, 11, 6, false, false},
      {"C_IYM", oraIntervalYM, 3, 0, dtIntervalYM, dtIntervalYM, 3, 0, false, false},
      {"C_IDS", oraIntervalDS, 2, 6, dtIntervalDS, dtIntervalDS, 2, 6, false, false},
      {"C_RAW", oraRaw, 16, 0, dtString, dtVarBytes, 32, 0, false, false},
      // ceil(4000 x 1.34) characters of UROWID text.
      {"C_UROW", oraURowID, 4000, 0, dtString, dtURowId, 5360, 0, false, false},
      {"C_LONG", oraLong, 0, 0, dtMemo, dtMemo, 0, 0, false, false},
      {"ROWID", oraRowID, 0, 0, dtString, dtRowId, 18, 0, false, false},
  };
  ASSERT_EQ(set.Fields->Count(), static_cast<int32_t>(std::size(cases)));
  // AL32UTF8, the server's character set, takes up to 4 bytes a character.
  const int32_t charLength = Connection->CharLength();
  EXPECT_EQ(charLength, 4);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto* f = static_cast<TOCIFieldDesc*>(set.Fields->Items(static_cast<int32_t>(i)));
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(f->Name, c.Name);
    EXPECT_EQ(f->ActualFieldNo, static_cast<int32_t>(i) + 1);
    EXPECT_EQ(f->FieldNo, i + 1);
    EXPECT_EQ(f->DBType, c.DBType);
    if (c.DBType != oraDate && c.DBType != oraRowID && c.DBType != oraLong && c.DBType != oraTimeStamp &&
        c.DBType != oraTimeStampTZ && c.DBType != oraTimeStampLTZ && c.DBType != oraBinaryFloat &&
        c.DBType != oraBinaryDouble) {
      EXPECT_EQ(f->DBLength, c.DBLength);
    }
    EXPECT_EQ(f->DBScale, c.DBScale);
    EXPECT_EQ(f->DataType, c.DataType);
    EXPECT_EQ(f->SubDataType, c.SubType);
    const bool text =
        c.DataType == dtString && c.SubType != dtVarBytes && c.SubType != dtRowId && c.SubType != dtURowId;
    // Text has room for the most bytes a value of its described size takes
    // in UTF-8: a column of the AL32UTF8 database its described bytes, a
    // national one 3 for each 2-byte AL16UTF16 character.
    const bool national = c.DBType == oraNVarchar2 || c.DBType == oraNChar;
    if (c.DataType != dtTimeStamp && c.DataType != dtTimeStampTZ && c.DataType != dtTimeStampLTZ) {
      EXPECT_EQ(f->Length, text && national ? c.Length * 3 : c.Length);
    }
    EXPECT_EQ(f->Scale, c.Scale);
    EXPECT_EQ(f->Required, c.Required);
    EXPECT_EQ(f->Fixed, c.Fixed);
    EXPECT_EQ(f->Size, set.GetBufferSize(f->DataType, f->Length));
  }
  // The national columns are marked; a LONG column stops the prefetch.
  EXPECT_TRUE(static_cast<TOCIFieldDesc*>(set.FieldByName("C_NVC"))->IsNational);
  EXPECT_FALSE(static_cast<TOCIFieldDesc*>(set.FieldByName("C_VC"))->IsNational);
  set.Close();
  Run("drop table " + t);
}

TEST_P(OraRecordSetTest, DescribeFollowsTheSettings) {
  KX_SKIP_IN_OCI7_STYLE("its describe has a table of its own (OraOci7_test)");
  // The same columns under other settings: UTF-16 text, integers of 64
  // bits, packed decimals, text for every column, and FlatBuffers off
  // (text of 32 bytes or more goes to the string heap).
  const std::string sql =
      "select cast('a' as varchar2(40)) vc, cast(1 as number(18)) n18, cast(1 as number(30,5)) n30, "
      "cast(1.5 as number(6,2)) n6, to_date('2024-01-01', 'YYYY-MM-DD') d, hextoraw('AB') r from dual";
  const struct {
    const char* Label;
    std::function<void(TOCIRecordSet&)> Setup;
    uint16_t Vc, N18, N30, N6, D, R;
  } cases[] = {
      {"defaults", [](TOCIRecordSet&) {}, dtString, dtFloat, dtFloat, dtFloat, dtDateTime, dtString},
      {"UTF-16", [&](TOCIRecordSet&) { Connection->SetProp(prpUseUnicode, TVariant(true)); }, dtWideString, dtFloat,
       dtFloat, dtFloat, dtDateTime, dtWideString},
      {"integers of 18 digits",
       [](TOCIRecordSet& s) { s.GetCommand()->SetProp(prpLargeIntPrecision, TVariant(int32_t{18})); }, dtString,
       dtInt64, dtFloat, dtFloat, dtDateTime, dtString},
      // BCD up to 14 digits with 4 decimals, doubles up to 15 digits, then
      // packed decimals.
      {"BCD and FMTBCD",
       [](TOCIRecordSet& s) {
         s.GetCommand()->SetProp(prpEnableBCD, TVariant(true));
         s.GetCommand()->SetProp(prpEnableFMTBCD, TVariant(true));
       },
       dtString, dtFMTBCD, dtFMTBCD, dtBCD, dtDateTime, dtString},
      {"fields as text", [](TOCIRecordSet& s) { s.SetProp(prpFieldsAsString, TVariant(true)); }, dtString, dtString,
       dtString, dtString, dtString, dtString},
      {"raw as bytes", [](TOCIRecordSet& s) { s.GetCommand()->SetProp(prpRawAsString, TVariant(false)); }, dtString,
       dtFloat, dtFloat, dtFloat, dtDateTime, dtVarBytes},
      {"FlatBuffers off", [](TOCIRecordSet& s) { s.SetProp(prpFlatBuffers, TVariant(false)); }, dtExtString,
       dtFloat, dtFloat, dtFloat, dtDateTime, dtString},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    Connection->SetProp(prpUseUnicode, TVariant(false));
    TOCIRecordSet& set = NewSet(sql);
    c.Setup(set);
    set.Open();
    const uint16_t got[] = {set.FieldByName("VC")->DataType, set.FieldByName("N18")->DataType,
                            set.FieldByName("N30")->DataType, set.FieldByName("N6")->DataType,
                            set.FieldByName("D")->DataType, set.FieldByName("R")->DataType};
    const uint16_t expected[] = {c.Vc, c.N18, c.N30, c.N6, c.D, c.R};
    for (size_t i = 0; i < std::size(got); ++i) EXPECT_EQ(got[i], expected[i]) << i;
    ASSERT_EQ(Records(set).size(), 1u);
    set.Close();
  }
  Connection->SetProp(prpUseUnicode, TVariant(false));
}

// A server that describes every NUMBER column as NUMBER(18), whatever it
// holds (scenario narrownumber-18).
class OraRecordSetNarrowTest : public TOraRecordSetServerTest {
 protected:
  std::string Scenario() const override { return "narrownumber-18"; }
};

INSTANTIATE_TEST_SUITE_P(Homes, OraRecordSetNarrowTest,
                         ::testing::Values(THome::Direct, THome::Client19, THome::Client92, THome::Client73,
                                           THome::UseOCI7, THome::Server73),
                         oraenginetest::HomeName);

TEST_P(OraRecordSetNarrowTest, WholeNumbersBeyond64BitsAreKeptOrRefusedNamingTheField) {
  KX_SKIP_IN_OCI7_STYLE("it reads NUMBER(18) as a double");
  // 2^63, -2^63 (the mark's own value, held in the slot), -10^30 and NULL
  // in a column described as NUMBER(18), read as 64-bit integers.
  const std::string t = Table("rs_narrow");
  Recreate(t, "k number(2), v number");
  Run("insert into " + t + " values (1, 9223372036854775808)");
  Run("insert into " + t + " values (2, -9223372036854775808)");
  Run("insert into " + t + " values (3, -1000000000000000000000000000000)");
  Run("insert into " + t + " values (4, null)");
  Run("commit");
  const std::string sql = "select k, v from " + t + " order by k";
  {
    TOCIRecordSet& set = NewSet(sql);
    set.GetCommand()->SetProp(prpLargeIntPrecision, TVariant(int32_t{18}));
    EXPECT_EQ(RsMessageOf([&] { set.Open(); }), "Field: V\r\nValue is out of range: 9223372036854775808");
  }
  TOCIRecordSet& set = NewSet(sql);
  set.GetCommand()->SetProp(prpLargeIntPrecision, TVariant(int32_t{18}));
  set.KeepWideIntegers = true;
  set.Open();
  TFieldDesc* v = set.FieldByName("V");
  ASSERT_EQ(v->DataType, dtInt64);
  const int32_t offset = v->DataOffset;
  const auto records = Records(set);
  ASSERT_EQ(records.size(), 4u);
  const struct {
    bool Kept;
    const char* Text;
  } rows[] = {{true, "9223372036854775808"}, {false, ""}, {true, "-1000000000000000000000000000000"}, {false, ""}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const uint8_t* slot = records[i] + offset;
    const std::string* kept = set.WideInteger(slot);
    ASSERT_EQ(kept != nullptr, rows[i].Kept);
    if (kept) {
      EXPECT_EQ(*kept, rows[i].Text);
    }
  }
  EXPECT_EQ(Value(set, records[1], "V").AsInt64(), INT64_MIN);
  EXPECT_TRUE(set.GetNull(v, records[3]));
  // Another run forgets the values of the last.
  set.Close();
  set.Open();
  EXPECT_NE(set.WideInteger(Records(set)[0] + offset), nullptr);
  set.Close();
  EXPECT_EQ(set.WideInteger(records[0] + offset), nullptr);
  Run("drop table " + t);
}

TEST_P(OraRecordSetTest, NegativeScaleIsDescribedAsTheWholeNumbersItHolds) {
  KX_SKIP_IN_OCI7_STYLE("its describe has a table of its own (OraOci7_test)");
  // NUMBER(p, -k) holds whole numbers of up to p + k digits.
  const std::string t = Table("rs_negscale");
  Recreate(t, "a number(18, -5), b number(1, -3), c number(38, -84), d number(10, 2)");
  TOCIRecordSet& set = NewSet("select * from " + t);
  set.GetCommand()->SetProp(prpLargeIntPrecision, TVariant(int32_t{18}));
  set.Open();
  const struct {
    const char* Name;
    int32_t DBLength, DBScale;
    uint16_t DataType;
  } cases[] = {{"A", 23, 0, dtFloat}, {"B", 4, 0, dtInt32}, {"C", 122, 0, dtFloat}, {"D", 10, 2, dtFloat}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* f = static_cast<TOCIFieldDesc*>(set.FieldByName(c.Name));
    EXPECT_EQ(f->DBLength, c.DBLength);
    EXPECT_EQ(f->DBScale, c.DBScale);
    EXPECT_EQ(f->DataType, c.DataType);
  }
  set.Close();
  Run("drop table " + t);
}

TEST_P(OraRecordSetTest, ScalarValuesReadBack) {
  KX_SKIP_IN_OCI7_STYLE("types it does not exchange (timestamps, intervals)");
  // One row of every scalar type and one of NULLs.  Expected values: the
  // integers are 2^63 - 1 and -2^63; NUMBERs beyond a double's 15 digits
  // come back whole as packed decimals and as text; 12.34567 as BCD is 12.3457 (Python's
  // Decimal.quantize, half away from zero) times 10000.
  const std::string t = Table("rs_vals");
  Recreate(t,
           "id number(9), i64 number(19), big number(38), fl number, bd binary_double, vc varchar2(20), "
           "nvc nvarchar2(20), ch char(4), rw raw(8), d date, ts timestamp(6), "
           "tstz timestamp(6) with time zone, iym interval year(3) to month, ids interval day(3) to second(6), "
           "bcd number(10,5), bf binary_float, tsltz timestamp(6) with local time zone");
  Run("insert into " + t +
      " values (1, 9223372036854775807, 12345678901234567890123456789012345678, 123456789012345678901234567890, "
      "-2.5, 'Gr\xC3\xBC\xC3\x9F" "e \xE6\x9D\xB1\xE4\xBA\xAC', n'\xCE\xB1\xCE\xB2', 'ab', hextoraw('DEADBEEF'), "
      "timestamp '2024-02-29 13:45:07', timestamp '2024-02-29 13:45:07.123456', "
      "timestamp '2024-02-29 13:45:07.5 +05:30', interval '123-7' year(3) to month, "
      "interval '4 05:06:07.891234' day(3) to second(6), 12.34567, 0.5, timestamp '2024-02-29 13:45:07.25')");
  Run("insert into " + t + " (id, i64) values (2, -9223372036854775808)");
  Run("insert into " + t + " (id) values (3)");
  Run("commit");
  TOCIRecordSet& set = NewSet("select * from " + t + " order by id");
  set.GetCommand()->SetProp(prpLargeIntPrecision, TVariant(int32_t{19}));
  set.GetCommand()->SetProp(prpEnableBCD, TVariant(true));
  set.GetCommand()->SetProp(prpEnableFMTBCD, TVariant(true));
  // BCD columns up to 10 digits with 5 decimals: NUMBER(10,5) becomes BCD,
  // held with 4 decimals.
  set.GetCommand()->SetProp(prpBCDPrecision, TVariant::FromUtf8("10,5"));
  set.SetTrimFixedChar(true);
  set.Open();
  auto records = Records(set);
  ASSERT_EQ(records.size(), 3u);
  uint8_t* r = records[0];
  EXPECT_EQ(set.FieldByName("I64")->DataType, dtInt64);
  EXPECT_EQ(Value(set, r, "I64").AsInt64(), INT64_MAX);
  EXPECT_EQ(Value(set, records[1], "I64").AsInt64(), INT64_MIN);
  EXPECT_EQ(set.FieldByName("BIG")->DataType, dtFMTBCD);
  EXPECT_EQ(Value(set, r, "BIG").AsString(), "12345678901234567890123456789012345678");
  EXPECT_EQ(Value(set, r, "FL").AsString(), "123456789012345678901234567890");
  EXPECT_EQ(Value(set, r, "BD").AsDouble(), -2.5);
  EXPECT_EQ(Value(set, r, "VC").AsString(), "Gr\xC3\xBC\xC3\x9F" "e \xE6\x9D\xB1\xE4\xBA\xAC");
  EXPECT_EQ(Value(set, r, "NVC").AsString(), "\xCE\xB1\xCE\xB2");
  // CHAR(4) with TrimFixedChar: the blanks the server pads with go.
  EXPECT_EQ(Value(set, r, "CH").AsString(), "ab");
  EXPECT_EQ(Value(set, r, "RW").AsString(), "DEADBEEF");
  // The record holds the DATE bytes: 100 + 20, 100 + 24, 2, 29, 13 + 1,
  // 45 + 1, 7 + 1; read as a date-time: 45351.57299768519 (Python).
  TFieldDesc* d = set.FieldByName("D");
  const std::vector<uint8_t> date{120, 124, 2, 29, 14, 46, 8};
  EXPECT_EQ(std::vector<uint8_t>(r + d->DataOffset, r + d->DataOffset + 7), date);
  EXPECT_NEAR(Value(set, r, "D").AsDouble(), 45351.57299768519, 1e-8);
  {
    auto* ts = static_cast<TOraTimeStamp*>(set.GetFieldObject(set.FieldByName("TS"), r));
    int16_t year;
    uint8_t month, day, hour, minute, second;
    uint32_t ns;
    ts->GetDate(year, month, day);
    ts->GetTime(hour, minute, second, ns);
    EXPECT_EQ(std::vector<int>({year, month, day, hour, minute, second}), std::vector<int>({2024, 2, 29, 13, 45, 7}));
    EXPECT_EQ(ns, 123456000u);
    auto* tz = static_cast<TOraTimeStamp*>(set.GetFieldObject(set.FieldByName("TSTZ"), r));
    int8_t zoneHour, zoneMinute;
    tz->GetTimeZoneOffset(zoneHour, zoneMinute);
    EXPECT_EQ(zoneHour, 5);
    EXPECT_EQ(zoneMinute, 30);
    tz->GetTime(hour, minute, second, ns);
    EXPECT_EQ(std::vector<int>({hour, minute, second}), std::vector<int>({13, 45, 7}));
    EXPECT_EQ(ns, 500000000u);
    auto* ym = static_cast<TOraInterval*>(set.GetFieldObject(set.FieldByName("IYM"), r));
    int32_t years, months;
    ym->GetYearMonth(years, months);
    EXPECT_EQ(years, 123);
    EXPECT_EQ(months, 7);
    auto* ds = static_cast<TOraInterval*>(set.GetFieldObject(set.FieldByName("IDS"), r));
    int32_t days, hours, minutes, seconds, nanos;
    ds->GetDaySecond(days, hours, minutes, seconds, nanos);
    EXPECT_EQ(std::vector<int>({days, hours, minutes, seconds, nanos}),
              std::vector<int>({4, 5, 6, 7, 891234000}));
  }
  {
    // A time with local time zone reads back in the session's zone, the
    // one it was written in.
    auto* ltz = static_cast<TOraTimeStamp*>(set.GetFieldObject(set.FieldByName("TSLTZ"), r));
    uint8_t hour, minute, second;
    uint32_t ns;
    ltz->GetTime(hour, minute, second, ns);
    EXPECT_EQ(std::vector<int>({hour, minute, second}), std::vector<int>({13, 45, 7}));
    EXPECT_EQ(ns, 250000000u);
  }
  EXPECT_EQ(Value(set, r, "BF").AsDouble(), 0.5);
  EXPECT_EQ(set.FieldByName("BCD")->DataType, dtBCD);
  EXPECT_EQ(Value(set, r, "BCD").AsString(), "12.3457");
  // The third row: every column but the key is NULL.
  for (int32_t i = 1; i < set.Fields->Count(); ++i)
    EXPECT_TRUE(set.GetNull(set.Fields->Items(i), records[2])) << set.Fields->Items(i)->Name;
  EXPECT_FALSE(set.GetNull(set.Fields->Items(0), records[2]));
  set.Close();

  // RAW as bytes: the length word and the bytes in the record.
  TOCIRecordSet& raw = NewSet("select rw from " + t + " where id = 1");
  raw.GetCommand()->SetProp(prpRawAsString, TVariant(false));
  raw.Open();
  TFieldDesc* rw = raw.FieldByName("RW");
  ASSERT_EQ(rw->DataType, dtVarBytes);
  uint8_t* rawRecord = Records(raw).at(0);
  uint16_t rawLength = 0;
  std::memcpy(&rawLength, rawRecord + rw->Offset, 2);
  ASSERT_EQ(rawLength, 4);
  const std::vector<uint8_t> deadbeef{0xDE, 0xAD, 0xBE, 0xEF};
  EXPECT_EQ(std::vector<uint8_t>(rawRecord + rw->DataOffset, rawRecord + rw->DataOffset + 4), deadbeef);
  raw.Close();

  // The same text as UTF-16, and the 38 digits as text.
  Connection->SetProp(prpUseUnicode, TVariant(true));
  TOCIRecordSet& wide = NewSet("select vc, nvc, big from " + t + " where id = 1");
  wide.GetCommand()->SetProp(prpNumberAsString, TVariant(true));
  wide.Open();
  ASSERT_EQ(wide.FieldByName("VC")->DataType, dtWideString);
  auto wideRecords = Records(wide);
  ASSERT_EQ(wideRecords.size(), 1u);
  EXPECT_EQ(Value(wide, wideRecords[0], "VC").AsString(), "Gr\xC3\xBC\xC3\x9F" "e \xE6\x9D\xB1\xE4\xBA\xAC");
  EXPECT_EQ(Value(wide, wideRecords[0], "NVC").AsString(), "\xCE\xB1\xCE\xB2");
  EXPECT_EQ(Value(wide, wideRecords[0], "BIG").AsString(), "12345678901234567890123456789012345678");
  wide.Close();
  Connection->SetProp(prpUseUnicode, TVariant(false));
  Run("drop table " + t);
}

TEST_P(OraRecordSetTest, TimeStampsMappedToSQLTimeStamps) {
  KX_SKIP_IN_OCI7_STYLE("no timestamps");
  // A type rule makes TIMESTAMP a dtSQLTimeStamp: fetched through a value
  // object per fetch-buffer row and converted into the 16-byte record
  // (microseconds), 30 rows to cross a block and 1000 for every size of
  // fetch-all's growing fetches (25 to 800 rows, a fetch buffer and its
  // values for each), each opened twice.  NULL gives the zero record.
  for (const int rows : {30, 1000}) {
    SCOPED_TRACE(rows);
    TOCIRecordSet& set = NewSet("select case when level = " + std::to_string(rows) +
                                " then null else timestamp '2024-02-29 13:45:07.123456' + "
                                "numtodsinterval(level, 'SECOND') end ts from dual connect by level <= " +
                                std::to_string(rows));
    set.GetMapRules()->AddRule("", oraTimeStamp, -1, -1, -1, -1, dtSQLTimeStamp, -1, -1, false, "");
    for (int open = 0; open < 2; ++open) {
      set.Open();
      TFieldDesc* ts = set.FieldByName("TS");
      ASSERT_EQ(ts->DataType, dtSQLTimeStamp);
      auto records = Records(set);
      ASSERT_EQ(records.size(), static_cast<size_t>(rows));
      for (size_t i = 0; i < records.size(); ++i) {
        TSQLTimeStamp stamp;
        std::memcpy(&stamp, records[i] + ts->DataOffset, sizeof stamp);
        if (i + 1 == records.size()) {
          EXPECT_TRUE(set.GetNull(ts, records[i]));
          continue;
        }
        // 13:45:07 plus i + 1 seconds.
        const int seconds = (13 * 60 + 45) * 60 + 7 + static_cast<int>(i) + 1;
        EXPECT_EQ(std::vector<int>({stamp.Year, stamp.Month, stamp.Day, stamp.Hour, stamp.Minute, stamp.Second}),
                  std::vector<int>({2024, 2, 29, seconds / 3600, seconds / 60 % 60, seconds % 60}))
            << i;
        EXPECT_EQ(stamp.Fractions, 123456u) << i;
      }
      EXPECT_EQ(set.FetchRows, 25);
      set.Close();
    }
  }
}

TEST_P(OraRecordSetTest, IntervalsReadOutOfTheFetchBuffersDescriptors) {
  KX_SKIP_IN_OCI7_STYLE("no intervals");
  // Both interval kinds are fetched into descriptors of the fetch buffer
  // (one per row slot, reused by each fetch into it) and read from there
  // into client-side record values: 30 rows cross a block, 1000 pass every
  // size of fetch-all's growing fetches (a fetch buffer for each); the
  // query runs twice on one set, with a statement between that describes
  // its column DS as YEAR TO MONTH.  Row n, v = n - 500: DAY TO SECOND of
  // v * 1000.000001 seconds (NULL every 7th row), YEAR TO MONTH of v
  // months (NULL every 5th); every field carries the sign.  In direct mode
  // the descriptors all go with the closed set (handle count as before).
  const int64_t handles = TNetHandle::InstanceCount();
  for (const int rows : {30, 1000}) {
    SCOPED_TRACE(rows);
    const std::string query =
        "select level n, case when mod(level, 7) = 0 then null else numtodsinterval((level - 500) * 1000.000001, "
        "'SECOND') end ds, case when mod(level, 5) = 0 then null else numtoyminterval(level - 500, 'MONTH') end ym "
        "from dual connect by level <= " + std::to_string(rows);
    TOCIRecordSet& set = NewSet(query);
    for (int open = 0; open < 3; ++open) {
      set.SetSQL(open == 1 ? "select ym ds from (" + query + ")" : query);
      set.Open();
      auto records = Records(set);
      ASSERT_EQ(records.size(), static_cast<size_t>(rows));
      for (int n = 1; n <= rows; ++n) {
        uint8_t* r = records[static_cast<size_t>(n - 1)];
        const int v = n - 500;
        auto* ds = static_cast<TOraInterval*>(set.GetFieldObject(set.FieldByName("DS"), r));
        ASSERT_EQ(ds->Environment(), nullptr);
        if (open == 1) {
          ASSERT_EQ(ds->GetIsNull(), n % 5 == 0) << n;
          if (n % 5 == 0) continue;
          int32_t years = 0, months = 0;
          ds->GetYearMonth(years, months);
          ASSERT_EQ(std::vector<int>({years, months}), std::vector<int>({v / 12, v % 12})) << n;
          continue;
        }
        ASSERT_EQ(ds->GetIsNull(), n % 7 == 0) << n;
        if (n % 7 != 0) {
          int32_t days = 0, hours = 0, minutes = 0, seconds = 0, nanos = 0;
          ds->GetDaySecond(days, hours, minutes, seconds, nanos);
          const int sign = v < 0 ? -1 : 1, whole = sign * v * 1000;
          ASSERT_EQ(std::vector<int>({days, hours, minutes, seconds, nanos}),
                    std::vector<int>({sign * (whole / 86400), sign * (whole / 3600 % 24), sign * (whole / 60 % 60),
                                      sign * (whole % 60), v * 1000}))
              << n;
        }
        auto* ym = static_cast<TOraInterval*>(set.GetFieldObject(set.FieldByName("YM"), r));
        ASSERT_EQ(ym->GetIsNull(), n % 5 == 0) << n;
        if (n % 5 == 0) continue;
        // The text of the column's leading precision 9.
        const auto padded = [](int value, size_t width) {
          const std::string digits = std::to_string(value);
          return std::string(width - std::min(width, digits.size()), '0') + digits;
        };
        const std::string text = (v < 0 ? "-" : "+") + padded(std::abs(v) / 12, 9) + "-" + padded(std::abs(v) % 12, 2);
        ASSERT_EQ(ym->GetAsString(), text) << n;
      }
      set.Close();
    }
  }
  if (IsDirectHome()) {
    EXPECT_EQ(TNetHandle::InstanceCount(), handles);
  }
}

TEST_P(OraRecordSetTest, HeapTextBesideValueObjectsOverManyBlocks) {
  KX_SKIP_IN_OCI7_STYLE("no value objects");
  // FlatBuffers off: VARCHAR2(40) and CHAR(40) are held in the string heap
  // (the CHAR without the blanks the server pads with), the TIMESTAMP in a
  // value object, over the growing blocks of fetch-all (25, 50, ... 800
  // rows) and many 16 KiB heap blocks.  Row n: the text 'v' and n mod 40
  // x's; null CHAR on every fifth row, else 'c' and n mod 7 y's; null
  // TIMESTAMP on every third, else 2024-02-29 13:45:07.25.
  const int32_t rows = 1200;
  TOCIRecordSet& set = NewSet(
      "select level id, rpad('v', mod(level, 40) + 1, 'x') vc, "
      "cast(case when mod(level, 5) = 0 then null else rpad('c', mod(level, 7) + 1, 'y') end as char(40)) ch, "
      "case when mod(level, 3) = 0 then null else timestamp '2024-02-29 13:45:07.25' end ts "
      "from dual connect by level <= " + std::to_string(rows));
  set.SetProp(prpFlatBuffers, TVariant(false));
  set.SetTrimFixedChar(true);
  set.Open();
  TFieldDesc* ch = set.FieldByName("CH");
  TFieldDesc* ts = set.FieldByName("TS");
  ASSERT_EQ(set.FieldByName("VC")->DataType, dtExtString);
  ASSERT_EQ(ch->DataType, dtExtString);
  ASSERT_EQ(ts->DataType, dtTimeStamp);
  auto records = Records(set);
  ASSERT_EQ(records.size(), static_cast<size_t>(rows));
  for (int32_t n = 1; n <= rows; ++n) {
    uint8_t* r = records[static_cast<size_t>(n - 1)];
    ASSERT_EQ(Value(set, r, "ID").AsInt32(), n);
    ASSERT_EQ(Value(set, r, "VC").AsString(), "v" + std::string(static_cast<size_t>(n % 40), 'x')) << n;
    if (n % 5 == 0)
      ASSERT_TRUE(set.GetNull(ch, r)) << n;
    else
      ASSERT_EQ(Value(set, r, "CH").AsString(), "c" + std::string(static_cast<size_t>(n % 7), 'y')) << n;
    auto* stamp = static_cast<TOraTimeStamp*>(set.GetFieldObject(ts, r));
    ASSERT_NE(stamp, nullptr) << n;
    ASSERT_EQ(stamp->GetIsNull(), n % 3 == 0) << n;
    if (n % 3 == 0) continue;
    int16_t year;
    uint8_t month, day, hour, minute, second;
    uint32_t ns;
    stamp->GetDate(year, month, day);
    stamp->GetTime(hour, minute, second, ns);
    ASSERT_EQ(std::vector<int>({year, month, day, hour, minute, second, static_cast<int>(ns)}),
              std::vector<int>({2024, 2, 29, 13, 45, 7, 250000000}))
        << n;
  }
  set.Close();
}

TEST_P(OraRecordSetTest, NumberValueObjects) {
  KX_SKIP_IN_OCI7_STYLE("no NUMBER value objects");
  // With Oracle numbers on, a NUMBER beyond a double's digits is a
  // TOraNumber per record holding every digit; a copy of the record gets a
  // value of its own, and releasing a record whose value is still held
  // elsewhere leaves that holder's value alone.
  Connection->SetProp(prpEnableOraNumber, TVariant(true));
  TOCIRecordSet& set =
      NewSet("select cast(123456789012345678901234567890.5 as number) n, cast(null as number) z from dual");
  set.Open();
  TFieldDesc* n = set.FieldByName("N");
  ASSERT_EQ(n->DataType, dtNumber);
  uint8_t* record = Records(set).at(0);
  auto* number = static_cast<TOraNumber*>(set.GetFieldObject(n, record));
  EXPECT_EQ(number->GetAsString(), "123456789012345678901234567890.5");
  EXPECT_TRUE(set.GetNull(set.FieldByName("Z"), record));
  EXPECT_FALSE(set.GetNull(n, record));

  std::vector<uint8_t> copy(static_cast<size_t>(set.RecordSize));
  std::memcpy(copy.data(), record, copy.size());
  set.CopyComplexField(record, copy.data(), n);
  auto* copied = static_cast<TOraNumber*>(set.GetFieldObject(n, copy.data()));
  ASSERT_NE(copied, number);
  EXPECT_EQ(copied->GetAsString(), "123456789012345678901234567890.5");
  // Written through a variant: integers and text; anything else is refused.
  set.PutDataAsVariant(copy.data() + n->DataOffset, nullptr, dtNumber, 0, 0, false, TVariant(int32_t{-42}), false);
  EXPECT_EQ(copied->GetAsString(), "-42");
  set.PutDataAsVariant(copy.data() + n->DataOffset, nullptr, dtNumber, 0, 0, false, TVariant::FromUtf8("0.25"),
                       false);
  EXPECT_EQ(copied->GetAsString(), "0.25");
  EXPECT_EQ(RsMessageOf([&] {
              set.PutDataAsVariant(copy.data() + n->DataOffset, nullptr, dtNumber, 0, 0, false, TVariant(true),
                                   false);
            }),
            "Cannot convert type");
  EXPECT_EQ(number->GetAsString(), "123456789012345678901234567890.5");
  copied->AddRef();
  set.FreeComplexField(copy.data(), n);
  EXPECT_EQ(set.GetFieldObject(n, copy.data()), copied);
  set.FreeComplexField(copy.data(), n);
  EXPECT_EQ(set.GetFieldObject(n, copy.data()), nullptr);
  set.Close();
  Connection->SetProp(prpEnableOraNumber, TVariant(false));
}

TEST_P(OraRecordSetTest, RowIdReadsAsItsText) {
  // The ROWID text is 18 characters of the base-64 alphabet A-Z a-z 0-9 + /.
  const std::string t = Table("rs_rowid");
  Recreate(t, "n number(9)");
  Run("insert into " + t + " values (7)");
  TOCIRecordSet& set = NewSet("select rowid, n from " + t);
  set.Open();
  auto records = Records(set);
  ASSERT_EQ(records.size(), 1u);
  const std::string text = Value(set, records[0], "ROWID").AsString();
  EXPECT_EQ(text.size(), 18u);
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
            std::string::npos)
      << text;
  set.Close();
  Run("drop table " + t);
}

TEST_P(OraRecordSetTest, BlockFetchesBringEveryRowOnce) {
  // Blocks of FetchRows (25) rows while FetchAll is off: the row counts
  // around the block size and a large result, each row once and in order.
  for (int32_t rows : {0, 1, 24, 25, 26, 10000}) {
    SCOPED_TRACE(rows);
    // CONNECT BY yields one row even for a bound below 1.
    TOCIRecordSet& set = NewSet(rows == 0 ? "select 1 n from dual where 1 = 0"
                                          : "select level from dual connect by level <= " + std::to_string(rows),
                                false);
    set.Open();
    int32_t calls = 0;
    while (set.Fetch(false)) ++calls;
    EXPECT_EQ(calls, rows / 25 + (rows % 25 ? 1 : 0));
    EXPECT_EQ(set.GetRecordCount(), rows);
    EXPECT_EQ(Integers(set), Range(1, rows));
    for (PBlockHeader block = set.BlockManager->FirstBlock; block; block = block->Next)
      EXPECT_EQ(block->ItemCount, 25);
    if (rows == 0) {
      EXPECT_EQ(set.BlockManager->FirstBlock, nullptr);
    }
    EXPECT_EQ(set.GetCommand()->GetCursorState(), csFetched);
    set.Close();
  }
}

TEST_P(OraRecordSetTest, FetchAllDoublesItsBlocks) {
  // 1000 rows with FetchRows 25: calls for 25, 50, 100, 200, 400 and 800
  // rows, the last bringing 225; FetchRows is 25 again afterwards.
  TOCIRecordSet& set = NewSet("select level from dual connect by level <= 1000");
  set.Open();
  std::vector<int32_t> blocks;
  int32_t used = 0;
  for (PBlockHeader block = set.BlockManager->FirstBlock; block; block = block->Next) {
    blocks.push_back(block->ItemCount);
    used += block->UsedItems;
  }
  std::sort(blocks.begin(), blocks.end());
  EXPECT_EQ(blocks, std::vector<int32_t>({25, 50, 100, 200, 400, 800}));
  EXPECT_EQ(used, 1000);
  EXPECT_EQ(set.FetchRows, 25);
  EXPECT_EQ(Integers(set), Range(1, 1000));
  set.Close();
  // 10,000 rows in one open: their sum is 10000 x 10001 / 2.
  TOCIRecordSet& large = NewSet("select level from dual connect by level <= 10000");
  large.Open();
  int64_t sum = 0;
  for (int32_t v : Integers(large)) sum += v;
  EXPECT_EQ(large.GetRecordCount(), 10000);
  EXPECT_EQ(sum, 50005000);
  large.Close();
}

TEST_P(OraRecordSetTest, PreparedQueryFirstBlockFollowsItsLastRun) {
  // Opened again, a prepared query's first block holds one row more than
  // its last run read, when that is under FetchRows (25); a block that
  // comes back full is followed by FetchRows, then the doubling.  Every
  // open reads its rows, and FetchRows is 25 again afterwards.
  TOCIRecordSet& set =
      NewSet("select n, 'v' || n from (select level n from dual connect by level <= 100) where n <= :n order by n");
  set.GetCommand()->Params().GetItem(0)->SetValue(TVariant(int32_t{1}));
  set.Prepare();
  const struct {
    int32_t Rows;
    std::vector<int32_t> Blocks;
  } runs[] = {
      {1, {25}},         // nothing known: FetchRows
      {1, {2}},          // 1 + 1, one row short: the end
      {3, {2, 25}},      // full, then FetchRows
      {40, {4, 25, 50}}, // full, full, doubled
      {0, {}},           // 40 is past FetchRows: a block of 25, freed empty
      {2, {1, 25}},      // 0 + 1
      {2, {3}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.Rows);
    set.GetCommand()->Params().GetItem(0)->SetValue(TVariant(run.Rows));
    set.Open();
    std::vector<int32_t> blocks;
    for (PBlockHeader block = set.BlockManager->FirstBlock; block; block = block->Next)
      blocks.push_back(block->ItemCount);
    std::sort(blocks.begin(), blocks.end());
    EXPECT_EQ(blocks, run.Blocks);
    EXPECT_EQ(Integers(set), Range(1, run.Rows));
    std::vector<std::string> texts;
    for (uint8_t* record : Records(set)) texts.push_back(Value(set, record, set.Fields->Items(1)->Name).AsString());
    std::vector<std::string> expected;
    for (int32_t i = 1; i <= run.Rows; ++i) expected.push_back("v" + std::to_string(i));
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(set.FetchRows, 25);
    set.Close();
  }
}

TEST_P(OraRecordSetTest, ReexecutesWithNewParameters) {
  TOCIRecordSet& set = NewSet("select level from dual connect by level <= :n");
  for (int32_t n : {3, 5, 1, 2}) {
    SCOPED_TRACE(n);
    set.GetCommand()->Params().GetItem(0)->SetValue(TVariant(n));
    set.Open();
    EXPECT_EQ(Integers(set), Range(1, n));
    set.Close();
  }
}

TEST_P(OraRecordSetTest, ErrorsAtOpen) {
  // The server's ORA code passes through; a statement without rows is
  // refused; the set stays closed and opens again afterwards.
  TOCIRecordSet& missing = NewSet("select * from no_such_table_rs");
  try {
    missing.Open();
    ADD_FAILURE() << "opened";
  } catch (const EOraError& e) {
    EXPECT_EQ(e.ErrorCode, 942);
  }
  EXPECT_FALSE(missing.Active);
  const std::string t = Table("rs_norows");
  Recreate(t, "n number(9)");
  TOCIRecordSet& update = NewSet("update " + t + " set n = 1");
  EXPECT_EQ(RsMessageOf([&] { update.Open(); }), "SQL statement doesn't return rows");
  EXPECT_FALSE(update.Active);
  missing.SetSQL("select 1 n from dual");
  missing.Open();
  EXPECT_EQ(Integers(missing), std::vector<int32_t>({1}));
  missing.Close();
  Run("drop table " + t);
}

TEST_P(OraRecordSetTest, CloseWithRowsPendingThenReopen) {
  TOCIRecordSet& set = NewSet("select level from dual connect by level <= 100", false);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    set.Open();
    ASSERT_TRUE(set.Fetch(false));
    EXPECT_EQ(Integers(set), Range(1, 25));
    EXPECT_EQ(set.GetCommand()->GetCursorState(), csFetching);
    set.Close();
    EXPECT_FALSE(set.Active);
    EXPECT_LE(set.GetCommand()->GetCursorState(), csPrepared);
  }
  set.Open();
  set.FetchAll();
  EXPECT_EQ(Integers(set), Range(1, 100));
  set.Close();
}

TEST_P(OraRecordSetTest, ImplicitResultOpensAsTheRows) {
  KX_SKIP_IN_OCI7_STYLE("no implicit results");
  // The first implicit result of a block supplies the rows; a 9.2 client
  // knows no implicit results and the block has none to read.
  TOCIRecordSet& set = NewSet(
      "declare c1 sys_refcursor; c2 sys_refcursor; begin "
      "open c1 for select level n from dual connect by level <= 4; dbms_sql.return_result(c1); "
      "open c2 for select 'x' s from dual; dbms_sql.return_result(c2); end;");
  if (Client92()) {
    EXPECT_EQ(RsMessageOf([&] { set.Open(); }), "SQL statement doesn't return rows");
    return;
  }
  set.Open();
  ASSERT_EQ(set.Fields->Count(), 1);
  EXPECT_EQ(set.Fields->Items(0)->Name, "N");
  EXPECT_EQ(Integers(set), Range(1, 4));
  set.Close();
  // Open again: the block runs again.
  set.Open();
  EXPECT_EQ(Integers(set), Range(1, 4));
  set.Close();
}

TEST_P(OraRecordSetTest, LongColumnArrivesInPieces) {
  // A LONG column is read through the dynamic define into the field's
  // blob, one piece per call; an empty or NULL value leaves no piece.
  const std::string t = Table("rs_long");
  Recreate(t, "id number(9), l long");
  const std::string text(3000, 'q');
  Run("insert into " + t + " values (1, '" + text + "')");
  Run("insert into " + t + " values (2, 'short')");
  Run("insert into " + t + " values (3, null)");
  TOCIRecordSet& set = NewSet("select l from " + t + " order by id");
  set.Open();
  auto records = Records(set);
  ASSERT_EQ(records.size(), 3u);
  TFieldDesc* l = set.FieldByName("L");
  const std::string expected[] = {text, "short", ""};
  for (size_t i = 0; i < 3; ++i) {
    TBlob* blob = set.GetBlob(l, records[i]);
    std::string got(blob->GetSize(), '\0');
    if (!got.empty()) blob->Read(0, static_cast<uint32_t>(got.size()), got.data());
    EXPECT_EQ(got, expected[i]) << i;
    for (PPieceHeader piece = blob->FirstPiece(); piece; piece = piece->Next) EXPECT_EQ(piece->Used, piece->Size);
  }
  EXPECT_TRUE(set.GetNull(l, records[2]));
  EXPECT_FALSE(set.GetNull(l, records[1]));
  set.Close();
  Run("drop table " + t);
}

TEST_P(OraRecordSetTest, LongValuesLargerThanAPiece) {
  // 70000 bytes of LONG in two rows arrive in pieces of the blob's piece
  // size 65502: 65502 + 4498 bytes each, the last piece shrunk.
  const std::string t = Table("rs_biglong");
  Recreate(t, "id number(9), l long");
  std::string big(70000, ' ');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  for (int id : {1, 2}) {
    TOCICommand command;
    command.SetConnection(Connection.get());
    command.SetSQL("insert into " + t + " (id, l) values (" + std::to_string(id) + ", :l)");
    auto& l = static_cast<TOraParamDesc&>(*command.Params().GetItem(0));
    l.SetDataType(dtMemo);
    l.SetParamType(pdInput);
    l.AllocBuffer();
    l.GetAsBlob()->SetAsString(big);
    command.Execute();
  }
  TOCIRecordSet& set = NewSet("select id, l from " + t + " order by id");
  set.Open();
  auto records = Records(set);
  ASSERT_EQ(records.size(), 2u);
  for (uint8_t* record : records) {
    TBlob* blob = set.GetBlob(set.FieldByName("L"), record);
    EXPECT_EQ(blob->GetAsString(), big);
    std::vector<int32_t> sizes;
    for (PPieceHeader piece = blob->FirstPiece(); piece; piece = piece->Next) sizes.push_back(piece->Size);
    EXPECT_EQ(sizes, std::vector<int32_t>({65502, 4498}));
  }
  set.Close();
  Run("drop table " + t);
}

TEST_P(OraRecordSetTest, PreparedSetKeepsItsFields) {
  // Prepared once: the fields are described before the first open and
  // stay through opens with new parameters; unprepare forgets them.
  TOCIRecordSet& set = NewSet("select level n, 'x' s from dual connect by level <= :n");
  set.GetCommand()->Params().GetItem(0)->SetValue(TVariant(int32_t{2}));
  set.Prepare();
  ASSERT_TRUE(set.Prepared);
  ASSERT_EQ(set.Fields->Count(), 2);
  TFieldDesc* first = set.Fields->Items(0);
  for (int32_t n : {2, 4, 1}) {
    SCOPED_TRACE(n);
    set.GetCommand()->Params().GetItem(0)->SetValue(TVariant(n));
    set.Open();
    EXPECT_EQ(set.Fields->Items(0), first);
    EXPECT_EQ(Integers(set), Range(1, n));
    set.Close();
    EXPECT_EQ(set.GetCommand()->GetCursorState(), csPrepared);
  }
  set.UnPrepare();
  EXPECT_FALSE(set.Prepared);
  EXPECT_EQ(set.GetCommand()->GetCursorState(), csInactive);
}

TEST_P(OraRecordSetTest, ExecCommandAndAutoClose) {
  // A statement run through ExecCommand on an unprepared set leaves the
  // command unprepared; with AutoClose a fetched-out query lets its
  // statement go.
  const std::string t = Table("rs_exec");
  Recreate(t, "n number(9)");
  Run("insert into " + t + " values (1)");
  TOCIRecordSet& update = NewSet("update " + t + " set n = n + 1");
  update.ExecCommand();
  EXPECT_FALSE(update.GetCommand()->GetPrepared());
  TVariant rows;
  update.GetCommand()->GetProp(prpRowsProcessedOra, rows);
  EXPECT_EQ(rows.AsInt32(), 1);
  TOCIRecordSet& query = NewSet("select n from " + t);
  query.SetProp(prpAutoClose, TVariant(true));
  query.Open();
  EXPECT_EQ(Integers(query), std::vector<int32_t>({2}));
  EXPECT_EQ(query.GetCommand()->GetCursorState(), csInactive);
  query.Close();
  Run("drop table " + t);
}

// A server that keeps values longer than their column's declared length and
// still describes the columns with it (scenario looselengths).
class OraRecordSetLooseTest : public TOraRecordSetServerTest {
 protected:
  std::string Scenario() const override { return "looselengths"; }
};

INSTANTIATE_TEST_SUITE_P(Homes, OraRecordSetLooseTest,
                         ::testing::Values(THome::Direct, THome::Client19, THome::Client92, THome::Client73,
                                           THome::UseOCI7, THome::Server73),
                         oraenginetest::HomeName);

TEST_P(OraRecordSetLooseTest, ValuesLongerThanDescribedAreWholeOrRefused) {
  // Each value comes whole, or the open fails with ORA-01406 naming the
  // column: never a value cut to the described size.  RAW(2) holding three
  // bytes has no room to spare in any home.
  const std::string t = Table("rs_loose");
  Recreate(t, "v varchar2(5), r raw(2)");
  Run("insert into " + t + " values ('abcdefghij', hextoraw('010203'))");
  Run("commit");
  const struct {
    const char* Column;
    std::string Whole;
    bool Refused;
  } rows[] = {{"V", "abcdefghij", false}, {"R", "010203", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Column);
    TOCIRecordSet& set = NewSet(std::string("select ") + row.Column + " from " + t);
    try {
      set.Open();
      auto records = Records(set);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_FALSE(row.Refused);
      EXPECT_EQ(Value(set, records[0], row.Column).AsString(), row.Whole);
      set.Close();
    } catch (const EOraError& e) {
      EXPECT_EQ(e.ErrorCode, 1406);
      EXPECT_NE(e.Message().find(std::string("column ") + row.Column), std::string::npos) << e.Message();
    }
  }
  Run("drop table " + t);
}


// The same server describing text by its byte size alone (nocharcount), so
// that every home's room is the described size.  A value one character past
// the room fits the define's buffer (its terminator's room): it is refused
// as a cut one, not handed out short of that character (nor cut inside it).
class OraRecordSetNarrowRoomTest : public TOraRecordSetServerTest {
 protected:
  std::string Scenario() const override { return "looselengths.nocharcount"; }
};

INSTANTIATE_TEST_SUITE_P(Homes, OraRecordSetNarrowRoomTest,
                         ::testing::Values(THome::Direct, THome::Client19, THome::Client92, THome::Client73,
                                           THome::UseOCI7, THome::Server73),
                         oraenginetest::HomeName);

TEST_P(OraRecordSetNarrowRoomTest, ValuesPastTheDescribedSizeAreWholeOrRefused) {
  const std::string t = Table("rs_narrow");
  Recreate(t, "v varchar2(5), c char(3), mb varchar2(4000), r raw(2), ok varchar2(5)");
  Run("insert into " + t + " values ('abcdef', 'abcd', rpad('x', 3999, 'x') || unistr('\\00e9'), "
      "hextoraw('010203'), 'abcde')");
  Run("commit");
  const struct {
    const char* Column;
    std::string Whole;
  } rows[] = {{"V", "abcdef"}, {"C", "abcd"}, {"MB", std::string(3999, 'x') + "\xC3\xA9"}, {"R", "010203"},
              {"OK", "abcde"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Column);
    TOCIRecordSet& set = NewSet(std::string("select ") + row.Column + " from " + t);
    try {
      set.Open();
      auto records = Records(set);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(Value(set, records[0], row.Column).AsString(), row.Whole);
      set.Close();
    } catch (const EOraError& e) {
      EXPECT_NE(std::string(row.Column), "OK") << e.Message();
      EXPECT_EQ(e.ErrorCode, 1406);
      EXPECT_NE(e.Message().find(std::string("column ") + row.Column), std::string::npos) << e.Message();
    }
  }
  Run("drop table " + t);
}

}  // namespace
}  // namespace kx
