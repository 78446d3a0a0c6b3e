// Direct-mode statements end to end against the TNS test server's SQL
// engine: every wire type fetched and bound through the direct routines,
// NULL and empty text, text cut at the end of its buffer, NUMBER into
// integers of each width, and describe.
//
// Expected values come from outside the client: NUMBER bytes computed with
// Python's decimal by the published base-100 rule (the values are in the
// comments), dates and intervals with Python's datetime, the Oracle
// published type codes and sizes, and the server's documented data
// (tests/server/README.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "OraNetSqlFixture.h"
#include "TestHex.h"
#include "oracle/direct/OraNetMarshal.h"

namespace kx::netsql {
namespace {

using test::FromHex;
using test::ToHex;

class NetSqlTypesTest : public TSqlServerTest {
 protected:
  static void SetUpTestSuite() { StartServer(); }
  static void TearDownTestSuite() { StopServer(); }
};

// ---- NUMBER

TEST_F(NetSqlTypesTest, NumbersFetchAsTheirBytes) {
  // Bytes from Python's decimal by the base-100 rule: exponent byte 193 +
  // e (positive) or 62 - e (negative), digits + 1 or 101 - digit, 102
  // closing a negative value of fewer than 20 digits.
  struct Row {
    const char* Expression;
    const char* Bytes;
  };
  const Row rows[] = {
      {"0", "80"},
      {"-1", "3E 64 66"},
      {"123.456", "C2 02 18 2E 3D"},
      {"-0.5", "3F 33 66"},
      {"18446744073709551616", "CA 13 2D 44 2D 08 26 0A 38 11 11"},  // 2^64
      {"-9223372036854775809", "35 5C 4F 44 1D 62 21 2F 18 2B 5C 66"},
      // The largest and smallest magnitudes: 38 nines E88 and 1E-130.
      {"9.9999999999999999999999999999999999999E125", "FF 64 64 64 64 64 64 64 64 64 64 64 64 64 64 64 64 64 64 64"},
      {"1E-130", "80 02"},
      {"-1E-130", "7F 64 66"},
  };
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Expression);
    TSqlStatement st(session, std::string("SELECT ") + row.Expression + " FROM DUAL");
    std::array<uint8_t, 22> varnum{};
    int16_t indicator = -5;
    st.Define(1, varnum.data(), static_cast<int32_t>(varnum.size()), kSqltVnu, &indicator);
    ASSERT_EQ(st.Execute(0), OCI_SUCCESS) << st.LastError();
    ASSERT_EQ(st.Fetch(), OCI_SUCCESS) << st.LastError();
    EXPECT_EQ(indicator, 0);
    EXPECT_EQ(ToHex(std::span(varnum).subspan(1, varnum[0])), ToHex(FromHex(row.Bytes)));
    EXPECT_EQ(st.Fetch(), OCI_NO_DATA);
  }
}

TEST_F(NetSqlTypesTest, NumbersIntoIntegersOfEachWidthOrOra01455) {
  // Each width's range edges: a value one past fails with ORA-01455
  // instead of wrapping.
  struct Row {
    const char* Expression;
    int32_t Width;
    bool Unsigned;
    int64_t Expected;  // when it fits
    bool Fits;
  };
  const Row rows[] = {
      {"127", 1, false, 127, true},
      {"128", 1, false, 0, false},
      {"-128", 1, false, -128, true},
      {"-129", 1, false, 0, false},
      {"32767", 2, false, 32767, true},
      {"32768", 2, false, 0, false},
      {"2147483647", 4, false, 2147483647, true},
      {"2147483648", 4, false, 0, false},
      {"-2147483648", 4, false, -2147483647 - 1, true},
      {"9223372036854775807", 8, false, 9223372036854775807, true},
      {"9223372036854775808", 8, false, 0, false},
      {"-9223372036854775808", 8, false, INT64_MIN, true},
      {"-9223372036854775809", 8, false, 0, false},
      {"18446744073709551615", 8, true, -1, true},  // all 64 bits set
      {"18446744073709551616", 8, true, 0, false},
      {"-1", 4, true, 0, false},
      {"12.75", 4, false, 12, true},  // the fraction is cut
      {"-12.75", 4, false, -12, true},
  };
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.Expression) + " width " + std::to_string(row.Width));
    TSqlStatement st(session, std::string("SELECT ") + row.Expression + " FROM DUAL");
    std::array<uint8_t, 8> buffer{};
    buffer.fill(0xAA);
    st.Define(1, buffer.data(), row.Width, row.Unsigned ? kSqltUin : kSqltInt);
    ASSERT_EQ(st.Execute(0), OCI_SUCCESS) << st.LastError();
    const int32_t status = st.Fetch();
    if (!row.Fits) {
      EXPECT_EQ(status, OCI_ERROR);
      EXPECT_EQ(st.LastCode(), 1455) << st.LastError();
      continue;
    }
    ASSERT_EQ(status, OCI_SUCCESS) << st.LastError();
    int64_t value = 0;
    switch (row.Width) {
      case 1: value = static_cast<int8_t>(buffer[0]); break;
      case 2: { int16_t v; std::memcpy(&v, buffer.data(), 2); value = v; break; }
      case 4: { int32_t v; std::memcpy(&v, buffer.data(), 4); value = v; break; }
      default: std::memcpy(&value, buffer.data(), 8);
    }
    EXPECT_EQ(value, row.Expected);
    // Nothing past the define's width is written.
    for (size_t i = static_cast<size_t>(row.Width); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xAA) << i;
  }
}


// ---- Text, RAW, LONG

// One value of a one-row query into a text define of `size` bytes.
struct TTextFetch {
  int32_t Status = 0;
  std::string Error;
  std::string Text;  // the bytes written, up to the length
  int16_t Indicator = 0;
  uint16_t Length = 0;
  uint16_t ReturnCode = 0;
  bool GuardIntact = true;
};

TTextFetch FetchText(TSqlSession& session, const std::string& sql, int32_t size, uint16_t type = kSqltChr,
                     uint8_t charsetForm = 0) {
  TSqlStatement st(session, sql);
  std::vector<uint8_t> buffer(static_cast<size_t>(size) + 8, 0xEE);
  TTextFetch out;
  void* define = st.Define(1, buffer.data(), size, type, &out.Indicator, &out.Length, &out.ReturnCode);
  if (charsetForm != 0)
    DirectOCIAttrSet(define, OCI_HTYPE_DEFINE, &charsetForm, sizeof charsetForm, kAttrCharsetForm, nullptr);
  out.Status = st.Execute(0);
  if (out.Status == OCI_SUCCESS) out.Status = st.Fetch();
  out.Error = st.LastError();
  out.Text.assign(reinterpret_cast<const char*>(buffer.data()), std::min<size_t>(out.Length, static_cast<size_t>(size)));
  for (size_t i = static_cast<size_t>(size); i < buffer.size(); ++i) out.GuardIntact = out.GuardIntact && buffer[i] == 0xEE;
  return out;
}

TEST_F(NetSqlTypesTest, TextFetchedWholeOrCutAtACharacterWithOra01406) {
  // "\u20ac\u00e9a" is E2 82 AC, C3 A9, 61 in UTF-8 (6 bytes).  A cut value
  // keeps whole characters only, its indicator holds the full length, and
  // the fetch reports ORA-01406 with success-with-information.
  struct Row {
    const char* Name;
    const char* Sql;
    int32_t Size;
    uint16_t Type;
    uint8_t Form;
    const char* Hex;
    int16_t Indicator;
    bool Cut;
  };
  const Row rows[] = {
      {"whole", "SELECT '\xE2\x82\xAC\xC3\xA9" "a' FROM DUAL", 16, kSqltChr, 0, "E282ACC3A961", 0, false},
      {"exact", "SELECT '\xE2\x82\xAC\xC3\xA9" "a' FROM DUAL", 6, kSqltChr, 0, "E282ACC3A961", 0, false},
      {"cut inside the second character", "SELECT '\xE2\x82\xAC\xC3\xA9" "a' FROM DUAL", 4, kSqltChr, 0, "E282AC", 6,
       true},
      {"cut inside the first", "SELECT '\xE2\x82\xAC\xC3\xA9" "a' FROM DUAL", 2, kSqltChr, 0, "", 6, true},
      {"terminated: one byte less", "SELECT '\xE2\x82\xAC\xC3\xA9" "a' FROM DUAL", 6, kSqltStr, 0, "E282ACC3A9", 6,
       true},
      {"CHAR pads", "SELECT CAST('ab' AS CHAR(5)) FROM DUAL", 16, kSqltChr, 0, "6162202020", 0, false},
      {"NVARCHAR2 in the national form", "SELECT UNISTR('\\00E9\\D83D\\DE00') FROM DUAL", 16, kSqltChr, 2,
       "C3A9F09F9880", 0, false},
      {"NVARCHAR2 cut before the pair", "SELECT UNISTR('\\00E9\\D83D\\DE00') FROM DUAL", 5, kSqltChr, 2, "C3A9", 6,
       true},
      {"NCHAR literal", "SELECT N'\xC3\xA9t\xC3\xA9' FROM DUAL", 16, kSqltChr, 2, "C3A974C3A9", 0, false},
      {"RAW as hex text", "SELECT HEXTORAW('00FF10') FROM DUAL", 16, kSqltChr, 0, "303046463130", 0, false},
      {"RAW as bytes", "SELECT HEXTORAW('00FF10') FROM DUAL", 16, kSqltBin, 0, "00FF10", 0, false},
      {"RAW bytes cut", "SELECT HEXTORAW('00FF10') FROM DUAL", 2, kSqltBin, 0, "00FF", 3, true},
  };
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const TTextFetch f = FetchText(session, row.Sql, row.Size, row.Type, row.Form);
    EXPECT_EQ(f.Status, row.Cut ? OCI_SUCCESS_WITH_INFO : OCI_SUCCESS) << f.Error;
    if (row.Cut) {
      EXPECT_EQ(f.Error, "1406 ORA-01406: fetched column value was truncated");
    }
    EXPECT_EQ(ToHex(f.Text, test::THexCase::Upper), row.Hex);
    EXPECT_EQ(f.Indicator, row.Indicator);
    EXPECT_TRUE(f.GuardIntact);
  }
}

TEST_F(NetSqlTypesTest, NullAndEmptyTextAreNull) {
  // Oracle stores '' as NULL: both come back with indicator -1.
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  for (const char* sql : {"SELECT NULL FROM DUAL", "SELECT '' FROM DUAL", "SELECT CAST(NULL AS NUMBER) FROM DUAL",
                          "SELECT CAST(NULL AS DATE) FROM DUAL"}) {
    SCOPED_TRACE(sql);
    const TTextFetch f = FetchText(session, sql, 8);
    EXPECT_EQ(f.Status, OCI_SUCCESS) << f.Error;
    EXPECT_EQ(f.Indicator, -1);
  }
}

TEST_F(NetSqlTypesTest, TextTypesRoundTripThroughBinds) {
  // Each value bound into its column type, then fetched back as text in
  // the session character set (UTF-8).
  struct Row {
    const char* Column;
    std::string Bound;
    std::string Fetched;
  };
  const Row rows[] = {
      {"VARCHAR2(20 CHAR)", "\xE2\x82\xAC\xC3\xA9\xF0\x9F\x98\x80", "\xE2\x82\xAC\xC3\xA9\xF0\x9F\x98\x80"},
      {"NVARCHAR2(10)", "\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"CHAR(5)", "ab", "ab   "},
      {"NCHAR(3)", "\xC3\xA9", "\xC3\xA9  "},
      {"VARCHAR2(4000)", std::string(3000, 'x'), std::string(3000, 'x')},
      {"LONG", std::string(70000, 'L'), std::string(70000, 'L')},
  };
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  int table = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Column);
    const std::string name = "E2E_TEXT_" + std::to_string(++table);
    ASSERT_EQ(RunSql(session, "CREATE TABLE " + name + " (ID NUMBER, V " + row.Column + ")"), OCI_SUCCESS)
        << session.LastError();
    {
      TSqlStatement insert(session, "INSERT INTO " + name + " VALUES (1, :v)");
      std::string value = row.Bound;
      const bool isLong = std::string(row.Column) == "LONG";
      void* bind = insert.BindByName("v", value.data(), static_cast<int32_t>(value.size()),
                                     isLong ? kSqltLng : kSqltChr);
      if (std::string(row.Column).starts_with("N")) {
        uint8_t form = 2;
        DirectOCIAttrSet(bind, OCI_HTYPE_BIND, &form, sizeof form, kAttrCharsetForm, session.Error);
      }
      ASSERT_EQ(insert.Execute(), OCI_SUCCESS) << insert.LastError();
      EXPECT_EQ(insert.AttrU32(kAttrRowCount), 1u);
    }
    const bool national = std::string(row.Column).starts_with("N");
    const bool isLong = std::string(row.Column) == "LONG";
    const TTextFetch f = FetchText(session, "SELECT V FROM " + name, 80000, isLong ? kSqltLng : kSqltChr,
                                   national ? 2 : 0);
    EXPECT_EQ(f.Status, OCI_SUCCESS) << f.Error;
    EXPECT_EQ(f.Text.size(), std::min<size_t>(row.Fetched.size(), 0xFFFF));
    EXPECT_TRUE(f.Text == row.Fetched.substr(0, f.Text.size()));
    EXPECT_EQ(RunSql(session, "DROP TABLE " + name), OCI_SUCCESS);
  }
}

TEST_F(NetSqlTypesTest, RawAndLongRawRoundTrip) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  ASSERT_EQ(RunSql(session, "CREATE TABLE E2E_RAW (ID NUMBER, R RAW(300), L LONG RAW)"), OCI_SUCCESS)
      << session.LastError();
  TBytes raw(256);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i);
  TBytes longRaw(40000);
  for (size_t i = 0; i < longRaw.size(); ++i) longRaw[i] = static_cast<uint8_t>(i * 7);
  {
    TSqlStatement insert(session, "INSERT INTO E2E_RAW VALUES (1, :r, :l)");
    insert.BindByName("r", raw.data(), static_cast<int32_t>(raw.size()), kSqltBin);
    insert.BindByName("l", longRaw.data(), static_cast<int32_t>(longRaw.size()), kSqltLbi);
    ASSERT_EQ(insert.Execute(), OCI_SUCCESS) << insert.LastError();
  }
  TSqlStatement select(session, "SELECT R, L FROM E2E_RAW");
  TBytes r(300), l(50000);
  uint16_t rLength = 0, lLength = 0;
  int16_t rIndicator = -5, lIndicator = -5;
  select.Define(1, r.data(), static_cast<int32_t>(r.size()), kSqltBin, &rIndicator, &rLength);
  select.Define(2, l.data(), static_cast<int32_t>(l.size()), kSqltLbi, &lIndicator, &lLength);
  ASSERT_EQ(select.Execute(0), OCI_SUCCESS) << select.LastError();
  ASSERT_EQ(select.Fetch(), OCI_SUCCESS) << select.LastError();
  EXPECT_EQ(rIndicator, 0);
  EXPECT_EQ(lIndicator, 0);
  ASSERT_EQ(rLength, raw.size());
  ASSERT_EQ(lLength, longRaw.size());
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), r.begin()));
  EXPECT_TRUE(std::equal(longRaw.begin(), longRaw.end(), l.begin()));
  EXPECT_EQ(RunSql(session, "DROP TABLE E2E_RAW"), OCI_SUCCESS);
}

// ---- BINARY_FLOAT and BINARY_DOUBLE

TEST_F(NetSqlTypesTest, BinaryFloatAndDoubleBothWays) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  struct Row {
    const char* Sql;
    double Expected;
  };
  const Row rows[] = {
      {"SELECT CAST(0.25 AS BINARY_FLOAT) FROM DUAL", 0.25},
      {"SELECT CAST(-2.5 AS BINARY_FLOAT) FROM DUAL", -2.5},
      {"SELECT CAST(1.5 AS BINARY_DOUBLE) FROM DUAL", 1.5},
      {"SELECT CAST(-0.1 AS BINARY_DOUBLE) FROM DUAL", -0.1},
      {"SELECT CAST(1E125 AS BINARY_DOUBLE) FROM DUAL", 1e125},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Sql);
    TSqlStatement st(session, row.Sql);
    double value = 0;
    st.Define(1, &value, sizeof value, kSqltBdouble);
    ASSERT_EQ(st.Execute(0), OCI_SUCCESS) << st.LastError();
    ASSERT_EQ(st.Fetch(), OCI_SUCCESS) << st.LastError();
    EXPECT_EQ(value, row.Expected);
  }
  // Bound and echoed: a float keeps its 24-bit value, a double all 53.
  TSqlStatement echo(session, "SELECT :f, :d FROM DUAL");
  float f = 0.1f;
  double d = 0.1;
  echo.BindByName("f", &f, sizeof f, kSqltBfloat);
  echo.BindByName("d", &d, sizeof d, kSqltBdouble);
  float fOut = 0;
  double dOut = 0;
  echo.Define(1, &fOut, sizeof fOut, kSqltBfloat);
  echo.Define(2, &dOut, sizeof dOut, kSqltBdouble);
  ASSERT_EQ(echo.Execute(0), OCI_SUCCESS) << echo.LastError();
  ASSERT_EQ(echo.Fetch(), OCI_SUCCESS) << echo.LastError();
  EXPECT_EQ(fOut, 0.1f);
  EXPECT_EQ(dOut, 0.1);
}

// ---- DATE, TIMESTAMP, intervals

TEST_F(NetSqlTypesTest, DatesAsTheirSevenBytes) {
  // Century + 100, year of century + 100, month, day, hour + 1, minute + 1,
  // second + 1 (the published DATE layout).
  struct Row {
    const char* Sql;
    const char* Bytes;
  };
  const Row rows[] = {
      {"SELECT DATE '2024-02-29' FROM DUAL", "78 7C 02 1D 01 01 01"},
      {"SELECT TO_DATE('9999-12-31 23:59:59', 'YYYY-MM-DD HH24:MI:SS') FROM DUAL", "C7 C7 0C 1F 18 3C 3C"},
      {"SELECT DATE '0001-01-01' FROM DUAL", "64 65 01 01 01 01 01"},
  };
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Sql);
    TSqlStatement st(session, row.Sql);
    std::array<uint8_t, 7> date{};
    st.Define(1, date.data(), 7, kSqltDat);
    ASSERT_EQ(st.Execute(0), OCI_SUCCESS) << st.LastError();
    ASSERT_EQ(st.Fetch(), OCI_SUCCESS) << st.LastError();
    EXPECT_EQ(ToHex(date), ToHex(FromHex(row.Bytes)));
    // And back: the bytes bound come out as the same date.
    TSqlStatement echo(session, "SELECT :d FROM DUAL");
    echo.BindByName("d", date.data(), 7, kSqltDat);
    std::array<uint8_t, 7> back{};
    echo.Define(1, back.data(), 7, kSqltDat);
    ASSERT_EQ(echo.Execute(0), OCI_SUCCESS) << echo.LastError();
    ASSERT_EQ(echo.Fetch(), OCI_SUCCESS) << echo.LastError();
    EXPECT_EQ(ToHex(back), ToHex(date));
  }
}

TEST_F(NetSqlTypesTest, BcDateBoundGetsAClearError) {
  // The server keeps years 1 to 9999 (README): a date of 1 BC (century
  // byte 99, year byte 99) is refused with an error, and the session goes on.
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  std::array<uint8_t, 7> bc = {99, 99, 1, 1, 1, 1, 1};
  TSqlStatement echo(session, "SELECT :d FROM DUAL");
  echo.BindByName("d", bc.data(), 7, kSqltDat);
  std::array<uint8_t, 7> back{};
  echo.Define(1, back.data(), 7, kSqltDat);
  int32_t status = echo.Execute(0);
  if (status == OCI_SUCCESS) status = echo.Fetch();
  EXPECT_EQ(status, OCI_ERROR);
  EXPECT_NE(echo.LastCode(), 0);
  const TTextFetch after = FetchText(session, "SELECT 'still here' FROM DUAL", 20);
  EXPECT_EQ(after.Text, "still here") << after.Error;
}

struct TDateTimeParts {
  int16_t Year = 0;
  uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  uint32_t Fraction = 0;
  int8_t OffsetHour = 0, OffsetMinute = 0;
  std::string Text() const {
    return std::to_string(Year) + "-" + std::to_string(Month) + "-" + std::to_string(Day) + " " +
           std::to_string(Hour) + ":" + std::to_string(Minute) + ":" + std::to_string(Second) + "." +
           std::to_string(Fraction) + " " + std::to_string(OffsetHour) + ":" + std::to_string(OffsetMinute);
  }
};

TDateTimeParts PartsOf(TSqlSession& session, void* dateTime, bool withZone) {
  TDateTimeParts p;
  DirectOCIDateTimeGetDate(session.Environment, session.Error, dateTime, &p.Year, &p.Month, &p.Day);
  DirectOCIDateTimeGetTime(session.Environment, session.Error, dateTime, &p.Hour, &p.Minute, &p.Second, &p.Fraction);
  if (withZone)
    DirectOCIDateTimeGetTimeZoneOffset(session.Environment, session.Error, dateTime, &p.OffsetHour, &p.OffsetMinute);
  return p;
}

TEST_F(NetSqlTypesTest, TimestampsWithNanosecondsAndOffsets) {
  // Expected parts as Python's datetime reads the literals; nanoseconds
  // kept whole; a WITH TIME ZONE value keeps its own local time and offset.
  struct Row {
    const char* Sql;
    uint16_t Type;
    uint32_t Descriptor;
    const char* Expected;
  };
  const Row rows[] = {
      {"SELECT TIMESTAMP '2024-02-29 13:45:06.123456789' FROM DUAL", kSqltTimestamp, OCI_DTYPE_TIMESTAMP,
       "2024-2-29 13:45:6.123456789 0:0"},
      {"SELECT TIMESTAMP '9999-12-31 23:59:59.999999999' FROM DUAL", kSqltTimestamp, OCI_DTYPE_TIMESTAMP,
       "9999-12-31 23:59:59.999999999 0:0"},
      {"SELECT TIMESTAMP '2024-02-29 13:45:06.5 +05:30' FROM DUAL", kSqltTimestampTz, OCI_DTYPE_TIMESTAMP_TZ,
       "2024-2-29 13:45:6.500000000 5:30"},
      {"SELECT TIMESTAMP '2024-02-29 13:45:06 -03:30' FROM DUAL", kSqltTimestampTz, OCI_DTYPE_TIMESTAMP_TZ,
       "2024-2-29 13:45:6.0 -3:-30"},
      {"SELECT TIMESTAMP '2024-01-01 00:30:00 +14:00' FROM DUAL", kSqltTimestampTz, OCI_DTYPE_TIMESTAMP_TZ,
       "2024-1-1 0:30:0.0 14:0"},
  };
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Sql);
    TSqlStatement st(session, row.Sql);
    void* value = st.Descriptor(row.Descriptor);
    st.Define(1, &value, sizeof value, row.Type);
    ASSERT_EQ(st.Execute(0), OCI_SUCCESS) << st.LastError();
    ASSERT_EQ(st.Fetch(), OCI_SUCCESS) << st.LastError();
    const TDateTimeParts parts = PartsOf(session, value, row.Type == kSqltTimestampTz);
    std::string expected = row.Expected;
    // The fraction as printed by the helper: an integer of nanoseconds.
    EXPECT_EQ(parts.Text(), [&] {
      std::string text = expected;
      const size_t dot = text.find('.');
      const size_t blank = text.find(' ', dot);
      const std::string digits = text.substr(dot + 1, blank - dot - 1);
      return text.substr(0, dot + 1) + std::to_string(std::stoul(digits)) + text.substr(blank);
    }());
    // Bound back as the same type, the value comes out unchanged.
    TSqlStatement echo(session, "SELECT :t FROM DUAL");
    echo.BindByName("t", &value, sizeof value, row.Type);
    void* back = echo.Descriptor(row.Descriptor);
    echo.Define(1, &back, sizeof back, row.Type);
    ASSERT_EQ(echo.Execute(0), OCI_SUCCESS) << echo.LastError();
    ASSERT_EQ(echo.Fetch(), OCI_SUCCESS) << echo.LastError();
    EXPECT_EQ(PartsOf(session, back, row.Type == kSqltTimestampTz).Text(), parts.Text());
  }
}

TEST_F(NetSqlTypesTest, LocalTimeZoneValuesRoundTrip) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  ASSERT_EQ(RunSql(session, "CREATE TABLE E2E_LTZ (ID NUMBER, T TIMESTAMP(9) WITH LOCAL TIME ZONE)"), OCI_SUCCESS)
      << session.LastError();
  {
    TSqlStatement insert(session,
                         "INSERT INTO E2E_LTZ VALUES (1, TIMESTAMP '2024-07-01 12:00:00.000000001 +02:00')");
    ASSERT_EQ(insert.Execute(), OCI_SUCCESS) << insert.LastError();
  }
  // The same instant as UTC, compared by the server: one row.
  TSqlStatement check(session,
                      "SELECT COUNT(*) FROM E2E_LTZ WHERE T = TIMESTAMP '2024-07-01 10:00:00.000000001 +00:00'");
  int32_t count = -1;
  check.Define(1, &count, sizeof count, kSqltInt);
  ASSERT_EQ(check.Execute(0), OCI_SUCCESS) << check.LastError();
  ASSERT_EQ(check.Fetch(), OCI_SUCCESS) << check.LastError();
  EXPECT_EQ(count, 1);
  // Fetched and bound back into a comparison: still the same instant.
  TSqlStatement select(session, "SELECT T FROM E2E_LTZ");
  void* value = select.Descriptor(OCI_DTYPE_TIMESTAMP_LTZ);
  select.Define(1, &value, sizeof value, kSqltTimestampLtz);
  ASSERT_EQ(select.Execute(0), OCI_SUCCESS) << select.LastError();
  ASSERT_EQ(select.Fetch(), OCI_SUCCESS) << select.LastError();
  TSqlStatement again(session, "SELECT COUNT(*) FROM E2E_LTZ WHERE T = :t");
  again.BindByName("t", &value, sizeof value, kSqltTimestampLtz);
  count = -1;
  again.Define(1, &count, sizeof count, kSqltInt);
  ASSERT_EQ(again.Execute(0), OCI_SUCCESS) << again.LastError();
  ASSERT_EQ(again.Fetch(), OCI_SUCCESS) << again.LastError();
  EXPECT_EQ(count, 1);
  // Under another session zone the instant shows that zone's clock (10:00
  // UTC is 02:00 at -08:00), fetched and returned alike.
  ASSERT_EQ(RunSql(session, "ALTER SESSION SET TIME_ZONE = '-08:00'"), OCI_SUCCESS) << session.LastError();
  TSqlStatement later(session, "SELECT T FROM E2E_LTZ");
  void* shown = later.Descriptor(OCI_DTYPE_TIMESTAMP_LTZ);
  later.Define(1, &shown, sizeof shown, kSqltTimestampLtz);
  ASSERT_EQ(later.Execute(0), OCI_SUCCESS) << later.LastError();
  ASSERT_EQ(later.Fetch(), OCI_SUCCESS) << later.LastError();
  EXPECT_EQ(PartsOf(session, shown, false).Text(), "2024-7-1 2:0:0.1 0:0");
  TSqlStatement update(session, "UPDATE E2E_LTZ SET ID = 2 RETURNING T INTO :r");
  void* returned = update.Descriptor(OCI_DTYPE_TIMESTAMP_LTZ);
  update.BindByName("r", &returned, sizeof returned, kSqltTimestampLtz);
  ASSERT_EQ(update.Execute(), OCI_SUCCESS) << update.LastError();
  EXPECT_EQ(PartsOf(session, returned, false).Text(), "2024-7-1 2:0:0.1 0:0");
  EXPECT_EQ(RunSql(session, "DROP TABLE E2E_LTZ"), OCI_SUCCESS);
}

TEST_F(NetSqlTypesTest, NegativeIntervalsBothWays) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  {
    // -(1 day 2:03:04.5): every field negative (Python: timedelta(days=-2,
    // seconds=79015, microseconds=500000) normalised the other way).
    TSqlStatement st(session, "SELECT INTERVAL '-1 02:03:04.5' DAY TO SECOND FROM DUAL");
    void* value = st.Descriptor(OCI_DTYPE_INTERVAL_DS);
    st.Define(1, &value, sizeof value, kSqltIntervalDs);
    ASSERT_EQ(st.Execute(0), OCI_SUCCESS) << st.LastError();
    ASSERT_EQ(st.Fetch(), OCI_SUCCESS) << st.LastError();
    int32_t d = 0, h = 0, m = 0, s = 0, f = 0;
    DirectOCIIntervalGetDaySecond(session.Environment, session.Error, &d, &h, &m, &s, &f, value);
    EXPECT_EQ(std::vector<int32_t>({d, h, m, s, f}), std::vector<int32_t>({-1, -2, -3, -4, -500000000}));
    TSqlStatement echo(session, "SELECT :i FROM DUAL");
    echo.BindByName("i", &value, sizeof value, kSqltIntervalDs);
    void* back = echo.Descriptor(OCI_DTYPE_INTERVAL_DS);
    echo.Define(1, &back, sizeof back, kSqltIntervalDs);
    ASSERT_EQ(echo.Execute(0), OCI_SUCCESS) << echo.LastError();
    ASSERT_EQ(echo.Fetch(), OCI_SUCCESS) << echo.LastError();
    d = h = m = s = f = 0;
    DirectOCIIntervalGetDaySecond(session.Environment, session.Error, &d, &h, &m, &s, &f, back);
    EXPECT_EQ(std::vector<int32_t>({d, h, m, s, f}), std::vector<int32_t>({-1, -2, -3, -4, -500000000}));
  }
  {
    TSqlStatement st(session, "SELECT INTERVAL '-2-3' YEAR TO MONTH FROM DUAL");
    void* value = st.Descriptor(OCI_DTYPE_INTERVAL_YM);
    st.Define(1, &value, sizeof value, kSqltIntervalYm);
    ASSERT_EQ(st.Execute(0), OCI_SUCCESS) << st.LastError();
    ASSERT_EQ(st.Fetch(), OCI_SUCCESS) << st.LastError();
    int32_t y = 0, m = 0;
    DirectOCIIntervalGetYearMonth(session.Environment, session.Error, &y, &m, value);
    EXPECT_EQ(y, -2);
    EXPECT_EQ(m, -3);
    TSqlStatement echo(session, "SELECT :i FROM DUAL");
    echo.BindByName("i", &value, sizeof value, kSqltIntervalYm);
    void* back = echo.Descriptor(OCI_DTYPE_INTERVAL_YM);
    echo.Define(1, &back, sizeof back, kSqltIntervalYm);
    ASSERT_EQ(echo.Execute(0), OCI_SUCCESS) << echo.LastError();
    ASSERT_EQ(echo.Fetch(), OCI_SUCCESS) << echo.LastError();
    y = m = 0;
    DirectOCIIntervalGetYearMonth(session.Environment, session.Error, &y, &m, back);
    EXPECT_EQ(y, -2);
    EXPECT_EQ(m, -3);
  }
}

// ---- ROWID and UROWID

bool IsRowidText(const std::string& text) {
  if (text.size() != 18) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
}

TEST_F(NetSqlTypesTest, RowidsAsTextFindTheirRowAndNeverOverrunTheBuffer) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  ASSERT_EQ(RunSql(session, "CREATE TABLE E2E_ROWID (ID NUMBER, U UROWID)"), OCI_SUCCESS) << session.LastError();
  ASSERT_EQ(RunSql(session, "INSERT INTO E2E_ROWID (ID) VALUES (1)"), OCI_SUCCESS);
  ASSERT_EQ(RunSql(session, "INSERT INTO E2E_ROWID (ID) VALUES (2)"), OCI_SUCCESS);
  ASSERT_EQ(RunSql(session, "UPDATE E2E_ROWID SET U = ROWID"), OCI_SUCCESS);
  for (int id : {1, 2}) {
    SCOPED_TRACE(id);
    const std::string where = " FROM E2E_ROWID WHERE ID = " + std::to_string(id);
    const TTextFetch rowid = FetchText(session, "SELECT ROWID" + where, 32, kSqltStr);
    ASSERT_EQ(rowid.Status, OCI_SUCCESS) << rowid.Error;
    EXPECT_TRUE(IsRowidText(rowid.Text)) << rowid.Text;
    // The UROWID column holds the same row's address.
    const TTextFetch urowid = FetchText(session, "SELECT U" + where, 32, kSqltStr);
    ASSERT_EQ(urowid.Status, OCI_SUCCESS) << urowid.Error;
    EXPECT_FALSE(urowid.Text.empty());
    // Bound back, the text finds its row.
    TSqlStatement find(session, "SELECT ID FROM E2E_ROWID WHERE ROWID = :r");
    std::string text = rowid.Text;
    find.BindByName("r", text.data(), static_cast<int32_t>(text.size()), kSqltChr);
    int32_t found = 0;
    find.Define(1, &found, sizeof found, kSqltInt);
    ASSERT_EQ(find.Execute(0), OCI_SUCCESS) << find.LastError();
    ASSERT_EQ(find.Fetch(), OCI_SUCCESS) << find.LastError();
    EXPECT_EQ(found, id);
    // A buffer of 10 bytes: 9 characters and the terminator, ORA-01406, no
    // byte written past it.
    const TTextFetch cut = FetchText(session, "SELECT ROWID" + where, 10, kSqltStr);
    EXPECT_EQ(cut.Status, OCI_SUCCESS_WITH_INFO) << cut.Error;
    EXPECT_EQ(cut.Text, rowid.Text.substr(0, 9));
    EXPECT_TRUE(cut.GuardIntact);
  }
  EXPECT_EQ(RunSql(session, "DROP TABLE E2E_ROWID"), OCI_SUCCESS);
}

// ---- Describe

TEST_F(NetSqlTypesTest, DescribeGivesTypeSizePrecisionScaleAndName) {
  // Published type codes and sizes: NUMBER 2 (22 bytes), VARCHAR2 1,
  // DATE 12 (7), TIMESTAMP 187 (11), WITH TIME ZONE 188 (13), RAW 23,
  // BINARY_DOUBLE 101 (8), NVARCHAR2 1 in the national form (2 bytes a
  // character in AL16UTF16), INTERVAL DAY TO SECOND 190 (11).
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  ASSERT_EQ(RunSql(session,
                   "CREATE TABLE E2E_DESCRIBE (N NUMBER(10,2), V VARCHAR2(20), D DATE, T TIMESTAMP(9), "
                   "Z TIMESTAMP(3) WITH TIME ZONE, R RAW(16), B BINARY_DOUBLE, NV NVARCHAR2(5), "
                   "I INTERVAL DAY(2) TO SECOND(6), F NUMBER)"),
            OCI_SUCCESS)
      << session.LastError();
  struct Row {
    const char* Name;
    uint16_t Type;
    uint32_t Size;
    int Precision;
    int Scale;
    uint8_t Form;
  };
  const Row rows[] = {
      {"N", 2, 22, 10, 2, 0},      {"V", 1, 20, 0, 0, 1},       {"D", 12, 7, 0, 0, 0},
      {"T", 187, 11, 0, -1, 0},    {"Z", 188, 13, 0, -1, 0},    {"R", 23, 16, 0, 0, 0},
      {"B", 101, 8, 0, 0, 0},      {"NV", 1, 10, 0, 0, 2},      {"I", 190, 11, 2, 6, 0},
      {"F", 2, 22, 0, -127, 0},
  };
  for (uint32_t mode : {kModeDescribeOnly, 0u}) {
    SCOPED_TRACE(mode == 0 ? "after execute" : "describe only");
    TSqlStatement st(session, "SELECT N, V, D, T, Z, R, B, NV, I, F FROM E2E_DESCRIBE");
    ASSERT_EQ(st.Execute(mode == 0 ? 0 : 1, 0, mode), OCI_SUCCESS) << st.LastError();
    EXPECT_EQ(st.AttrU32(kAttrParamCount), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
      const Row& row = rows[i];
      SCOPED_TRACE(row.Name);
      void* column = nullptr;
      ASSERT_EQ(DirectOCIParamGet(st.Handle, OCI_HTYPE_STMT, session.Error, &column, static_cast<uint32_t>(i + 1)),
                OCI_SUCCESS);
      uint16_t type = 0;
      uint32_t size = 0;
      uint8_t form = 0;
      int16_t precision = 0;
      int8_t scale = 0;
      char* name = nullptr;
      uint32_t nameLength = 0;
      DirectOCIAttrGet(column, OCI_DTYPE_PARAM, &type, nullptr, kAttrDataType, session.Error);
      DirectOCIAttrGet(column, OCI_DTYPE_PARAM, &size, nullptr, kAttrDataSize, session.Error);
      DirectOCIAttrGet(column, OCI_DTYPE_PARAM, &form, nullptr, kAttrCharsetForm, session.Error);
      DirectOCIAttrGet(column, OCI_DTYPE_PARAM, &name, &nameLength, kAttrName, session.Error);
      EXPECT_EQ(std::string(name ? name : "", nameLength), row.Name);
      EXPECT_EQ(type, row.Type);
      EXPECT_EQ(size & 0xFFFF, row.Size);
      if (row.Type == 2 || row.Type == 190) {
        DirectOCIAttrGet(column, OCI_DTYPE_PARAM, &precision, nullptr, kAttrPrecision, session.Error);
        DirectOCIAttrGet(column, OCI_DTYPE_PARAM, &scale, nullptr, kAttrScale, session.Error);
        EXPECT_EQ(precision, row.Precision);
        EXPECT_EQ(scale, row.Scale);
      }
      if (row.Form != 0) {
        EXPECT_EQ(form, row.Form);
      }
    }
    void* none = nullptr;
    EXPECT_EQ(DirectOCIParamGet(st.Handle, OCI_HTYPE_STMT, session.Error, &none, std::size(rows) + 1), OCI_NO_DATA);
  }
  EXPECT_EQ(RunSql(session, "DROP TABLE E2E_DESCRIBE"), OCI_SUCCESS);
}

TEST_F(NetSqlTypesTest, AHandleThatRanAStatementDescribesAnotherAfterItsPrepare) {
  // A statement handle prepared again after it ran DDL, DML or a query
  // describes its new query without running it, then runs it: the reply to
  // the describe has one shape whatever the handle's cursor ran before.
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  ASSERT_EQ(RunSql(session, "CREATE TABLE E2E_REPREPARE (N NUMBER, S VARCHAR2(5))"), OCI_SUCCESS)
      << session.LastError();
  ASSERT_EQ(RunSql(session, "INSERT INTO E2E_REPREPARE VALUES (7, 'seven')"), OCI_SUCCESS) << session.LastError();
  const char* const before[] = {"CREATE TABLE E2E_REPREPARE_2 (X NUMBER)", "INSERT INTO E2E_REPREPARE_2 VALUES (1)",
                                "SELECT N FROM E2E_REPREPARE", "DROP TABLE E2E_REPREPARE_2"};
  for (const char* first : before) {
    SCOPED_TRACE(first);
    TSqlStatement st(session, first);
    ASSERT_EQ(st.Execute(), OCI_SUCCESS) << st.LastError();
    ASSERT_EQ(st.Prepare("SELECT N, S FROM E2E_REPREPARE"), OCI_SUCCESS) << st.LastError();
    ASSERT_EQ(st.Execute(1, 0, kModeDescribeOnly), OCI_SUCCESS) << st.LastError();
    EXPECT_EQ(st.AttrU32(kAttrParamCount), 2u);
    int32_t n = 0;
    char text[8] = {};
    st.Define(1, &n, sizeof n, kSqltInt);
    st.Define(2, text, sizeof text, kSqltStr);
    ASSERT_EQ(st.Execute(0), OCI_SUCCESS) << st.LastError();
    ASSERT_EQ(st.Fetch(), OCI_SUCCESS) << st.LastError();
    EXPECT_EQ(n, 7);
    EXPECT_STREQ(text, "seven");
  }
  EXPECT_EQ(RunSql(session, "DROP TABLE E2E_REPREPARE"), OCI_SUCCESS);
}

TEST_F(NetSqlTypesTest, AValueLongerThanTheClientTakesFailsItsCallAndTheSessionGoesOn) {
  // A value past the readers' limit fails the call with ORA-01062's code
  // (never code 1, which is ORA-00001) once the reply is read to its end:
  // the stream stays in step and the next call on the session runs.
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  struct Restore {
    ~Restore() { SetNetDefaultValueLimit(0); }
  } restore;
  SetNetDefaultValueLimit(16);
  for (const char* sql : {"SELECT RPAD('x', 40, 'y') FROM DUAL", "SELECT 'short' FROM DUAL"}) {
    SCOPED_TRACE(sql);
    const bool tooLong = std::string(sql).find("RPAD") != std::string::npos;
    TSqlStatement st(session, sql);
    char text[64] = {};
    st.Define(1, text, sizeof text, kSqltStr);
    int32_t status = st.Execute(0);
    if (status == OCI_SUCCESS) status = st.Fetch();
    if (tooLong) {
      EXPECT_EQ(status, OCI_ERROR);
      EXPECT_EQ(st.LastCode(), 1062) << st.LastError();
      EXPECT_NE(st.LastError().find("longer than 16 bytes"), std::string::npos) << st.LastError();
    } else {
      EXPECT_EQ(status, OCI_SUCCESS) << st.LastError();
      EXPECT_STREQ(text, "short");
    }
  }
}

TEST_F(NetSqlTypesTest, AQueryWithBindsFetchingSeveralRowsAtItsExecuteSendsOneBindRow) {
  // The iterations of a query's execute are rows to fetch, not rows of
  // bind values: the one bound value goes out once, however many rows the
  // execute asks for, and is never read past its own buffer.
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  ASSERT_EQ(RunSql(session, "CREATE TABLE E2E_QUERY_ROWS (N NUMBER)"), OCI_SUCCESS) << session.LastError();
  for (int n = 1; n <= 5; ++n)
    ASSERT_EQ(RunSql(session, "INSERT INTO E2E_QUERY_ROWS VALUES (" + std::to_string(n) + ")"), OCI_SUCCESS);
  TSqlStatement query(session, "SELECT N FROM E2E_QUERY_ROWS WHERE N >= :low ORDER BY N");
  int32_t low = 2;
  query.BindByName("low", &low, sizeof low, kSqltInt);
  int32_t values[10] = {};
  void* define = query.Define(1, values, sizeof values[0], kSqltInt);
  ASSERT_NE(define, nullptr);
  // Direct mode's first execute of a text parses it without the defines,
  // so the rows may come with the first fetch instead.
  const int32_t executed = query.Execute(10);
  ASSERT_TRUE(executed == OCI_SUCCESS || executed == OCI_NO_DATA) << query.LastError();
  if (query.AttrU32(kAttrRowCount) == 0) {
    EXPECT_EQ(query.Fetch(10), OCI_NO_DATA) << query.LastError();
  }
  EXPECT_EQ(query.AttrU32(kAttrRowCount), 4u);
  EXPECT_EQ((std::vector<int32_t>(values, values + 4)), (std::vector<int32_t>{2, 3, 4, 5}));
  EXPECT_EQ(RunSql(session, "DROP TABLE E2E_QUERY_ROWS"), OCI_SUCCESS);
}

TEST_F(NetSqlTypesTest, ColumnsLeftUndefinedAreSkipped) {
  // Only the first of two columns has a define: its values arrive, the
  // other column's are read past, and the session goes on.
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  ASSERT_EQ(RunSql(session, "CREATE TABLE E2E_HALF_DEFINED (N NUMBER, S VARCHAR2(10))"), OCI_SUCCESS);
  ASSERT_EQ(RunSql(session, "INSERT INTO E2E_HALF_DEFINED VALUES (1, 'one')"), OCI_SUCCESS);
  ASSERT_EQ(RunSql(session, "INSERT INTO E2E_HALF_DEFINED VALUES (2, 'two')"), OCI_SUCCESS);
  {
    TSqlStatement query(session, "SELECT N, S FROM E2E_HALF_DEFINED ORDER BY N");
    int32_t values[2] = {};
    ASSERT_NE(query.Define(1, values, sizeof values[0], kSqltInt), nullptr);
    const int32_t executed = query.Execute(2);
    ASSERT_TRUE(executed == OCI_SUCCESS || executed == OCI_NO_DATA) << query.LastError();
    if (query.AttrU32(kAttrRowCount) == 0) {
      EXPECT_EQ(query.Fetch(2), OCI_SUCCESS) << query.LastError();
    }
    EXPECT_EQ(query.AttrU32(kAttrRowCount), 2u);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
  }
  {
    // A hole before the one define, and a DATE and a ROWID after it.
    TSqlStatement query(session, "SELECT S, N, SYSDATE, ROWID FROM E2E_HALF_DEFINED ORDER BY N");
    int32_t values[2] = {};
    ASSERT_NE(query.Define(2, values, sizeof values[0], kSqltInt), nullptr);
    const int32_t executed = query.Execute(2);
    ASSERT_TRUE(executed == OCI_SUCCESS || executed == OCI_NO_DATA) << query.LastError();
    if (query.AttrU32(kAttrRowCount) == 0) {
      EXPECT_EQ(query.Fetch(2), OCI_SUCCESS) << query.LastError();
    }
    EXPECT_EQ(query.AttrU32(kAttrRowCount), 2u);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
  }
  EXPECT_EQ(RunSql(session, "DROP TABLE E2E_HALF_DEFINED"), OCI_SUCCESS) << session.LastError();
}

TEST_F(NetSqlTypesTest, DefinesOfAnotherTypeThanTheColumnAreConvertedByTheServer) {
  // A number or date buffer over a VARCHAR2 column, a text buffer over a
  // DATE column: converted as TO_NUMBER and the session's NLS_DATE_FORMAT
  // (DD-MON-RR, Oracle's documented default for AMERICAN) do; text that is
  // no number fails with ORA-01722.  Expected bytes: DATE layout (century +
  // 100, year + 100, month, day, hour + 1, minute + 1, second + 1), IEEE
  // doubles of the decimal values.
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  ASSERT_EQ(RunSql(session, "CREATE TABLE defconv (id NUMBER, s VARCHAR2(20), d DATE)"), OCI_SUCCESS);
  ASSERT_EQ(RunSql(session, "INSERT INTO defconv VALUES (1, '123', DATE '2024-02-29')"), OCI_SUCCESS);
  ASSERT_EQ(RunSql(session, "INSERT INTO defconv VALUES (2, ' -4.5 ', DATE '1999-12-31')"), OCI_SUCCESS);
  ASSERT_EQ(RunSql(session, "INSERT INTO defconv VALUES (3, '15-JAN-24', NULL)"), OCI_SUCCESS);
  ASSERT_EQ(RunSql(session, "INSERT INTO defconv VALUES (4, 'abc', NULL)"), OCI_SUCCESS);
  struct Case {
    const char* Sql;
    uint16_t Type;
    int32_t Size;
    const char* Bytes;  // expected buffer, or "" for ORA-01722
  };
  const Case cases[] = {
      {"SELECT s FROM defconv WHERE id = 1", kSqltInt, 4, "7B 00 00 00"},               // 123
      {"SELECT s FROM defconv WHERE id = 1", kSqltUin, 2, "7B 00"},                     // 123
      {"SELECT s FROM defconv WHERE id = 2", kSqltFlt, 8, "00 00 00 00 00 00 12 C0"},   // -4.5
      {"SELECT s FROM defconv WHERE id = 2", kSqltBdouble, 8, "00 00 00 00 00 00 12 C0"},
      {"SELECT s FROM defconv WHERE id = 1", kSqltVnu, 22, "03 C2 02 18"},              // 123: c2 02 18
      {"SELECT s FROM defconv WHERE id = 3", kSqltDat, 7, "78 7C 01 0F 01 01 01"},      // 2024-01-15
      {"SELECT d FROM defconv WHERE id = 1", kSqltStr, 10, "32 39 2D 46 45 42 2D 32 34 00"},  // 29-FEB-24
      {"SELECT d FROM defconv WHERE id = 2", kSqltChr, 9, "33 31 2D 44 45 43 2D 39 39"},      // 31-DEC-99
      {"SELECT s FROM defconv WHERE id = 4", kSqltInt, 4, ""},
      {"SELECT s FROM defconv WHERE id = 4", kSqltBdouble, 8, ""},
      {"SELECT s FROM defconv WHERE id = 1", kSqltDat, 7, "-"},  // not a date: any ORA- error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Sql) + " as type " + std::to_string(c.Type));
    TSqlStatement st(session, c.Sql);
    std::array<uint8_t, 22> buffer{};
    int16_t indicator = -5;
    st.Define(1, buffer.data(), c.Size, c.Type, &indicator);
    int32_t status = st.Execute(0);
    if (status == OCI_SUCCESS) status = st.Fetch();
    const std::string expected = c.Bytes;
    if (expected.empty() || expected == "-") {
      EXPECT_EQ(status, OCI_ERROR);
      if (expected.empty()) {
        EXPECT_EQ(st.LastCode(), 1722) << st.LastError();
      }
      continue;
    }
    EXPECT_EQ(status, OCI_SUCCESS) << st.LastError();
    if (status != OCI_SUCCESS) continue;
    EXPECT_EQ(indicator, 0);
    const auto bytes = FromHex(c.Bytes);
    EXPECT_EQ(ToHex(std::span(buffer).first(bytes.size())), ToHex(bytes));
  }
  // The session goes on.
  EXPECT_EQ(RunSql(session, "DROP TABLE defconv"), OCI_SUCCESS);
}

}  // namespace
}  // namespace kx::netsql
