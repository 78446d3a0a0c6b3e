// Bind and define descriptions and bind values as the statement writes them.
// Expected bytes are written by hand from the published value formats:
// NUMBER (a base-100 exponent byte, then base-100 digits + 1, negatives
// complemented with a trailing 102), DATE and TIMESTAMP (excess-100 century
// and year, fields + 1, nanoseconds big-endian), intervals (fields biased by
// 2^31 and 60), BINARY_FLOAT/DOUBLE (IEEE bits with the sign bit set, or all
// bits inverted for negatives), UTF-8 and UTF-16 from Python's codecs, and
// the description fields from the parameter-description table.
#include "oracle/direct/OraNetStatement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "NetStatementWire.h"
#include "NetTtcStream.h"
#include "NetZoneRows.h"
#include "TestHex.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {
namespace {

using test::FromHex;
using test::TNetStatementWire;
using test::ToHex;

// An INSERT statement over a memory transport with an AL32UTF8 session,
// AL16UTF16 national character set and a server of release 12.1.
struct TBindWire : TNetStatementWire {
  explicit TBindWire(uint8_t ttcVersion = 13) : TNetStatementWire(ttcVersion) {
    Statement.StatementKind = skInsert;
  }

  TNetBind& AddBind(uint16_t type, void* value, int32_t size, const char* name = "V") {
    auto bind = std::make_unique<TNetBind>(&Statement);
    bind->Name = name;
    bind->DataType = type;
    bind->ValuePtr = value;
    bind->ValueSize = size;
    Statement.Binds.push_back(std::move(bind));
    return *Statement.Binds.back();
  }

  // The bytes written since the last call.
  std::string Taken() {
    const TBytes all = Wire.Sent();
    const std::string hex = ToHex(std::span<const uint8_t>(all).subspan(FTaken));
    FTaken = all.size();
    return hex;
  }
  // The descriptions of every bind, then one bind row.
  std::string DescribeAndWriteRow() {
    for (auto& bind : Statement.Binds) Statement.WriteParamMetadata(*bind);
    (void)Taken();
    TNetBindRefs refs = Statement.BindRefs();
    Statement.WriteBindRow(refs);
    return Taken();
  }

 private:
  size_t FTaken = 0;
};

std::string Hex(std::string_view spaced) { return ToHex(FromHex(spaced)); }

// ---- descriptions

// Row message 7, then the value as a CLR (length byte, bytes).
std::string RowOf(std::string_view clr) { return Hex("07") + Hex(clr); }


struct TDescriptionCase {
  const char* Label;
  uint16_t DataType;
  int32_t ValueSize;
  uint16_t CharsetId;
  uint8_t CharsetForm;
  uint32_t MaxArrayLength;
  bool Plsql;
  // UB1 type, UB1 flags, precision, scale, UB4 length, UB4 array length,
  // UB4 flags2, UB1 0 + UB4 0 (no object type), UB4 charset id + UB1 form,
  // UB4 CharSize.  Variable-length UB4s: a count byte, then the bytes.  The
  // charset id names the set of the bytes sent: text goes as UTF-8 (873),
  // national text as UTF-16 (2000); other values name none.
  const char* Expected;
  uint32_t DataSize;
};

TEST(OraNetBindWire, DescriptionsFollowTheParameterTable) {
  const TDescriptionCase cases[] = {
      {"VARCHAR2 of size 0 asks for 1", 1, 0, 0, 1, 0, false, "01 01 00 00 01 01 00 00 00 00 02 03 69 01 00", 1},
      {"UTF-16 VARCHAR2 of size 0 asks for 2 (then 4 bytes a character)", 1, 0, 1000, 1, 0, false,
       "01 01 00 00 01 04 00 00 00 00 02 03 69 01 00", 4},
      {"zero-terminated string loses its terminator", 5, 10, 0, 1, 0, false,
       "01 01 00 00 01 09 00 00 00 00 02 03 69 01 00", 9},
      {"CHAR is wire type 96", 96, 20, 0, 1, 0, false, "60 01 00 00 01 14 00 00 00 00 02 03 69 01 00", 20},
      {"ROWID is wire type 1", 11, 18, 0, 1, 0, false, "01 01 00 00 01 12 00 00 00 00 02 03 69 01 00", 18},
      {"ROWID descriptor is wire type 1", 104, 8, 0, 1, 0, false, "01 01 00 00 01 08 00 00 00 00 02 03 69 01 00", 8},
      {"VARCHAR2 is cut to MaxVarchar outside PL/SQL", 1, 5000, 0, 1, 0, false,
       "01 01 00 00 02 0F A0 00 00 00 00 02 03 69 01 00", 4000},
      {"VARCHAR2 in PL/SQL up to 0xFFFE", 1, 70000, 0, 1, 0, true, "01 01 00 00 02 FF FE 00 00 00 00 02 03 69 01 00",
       0xFFFE},
      {"NCHAR: national id 2000 and form 2, two bytes a unit", 1, 10, 0, 2, 0, false,
       "01 01 00 00 01 14 00 00 00 00 02 07 D0 02 00", 20},
      {"INTEGER is NUMBER of 22", 3, 8, 0, 0, 0, false, "02 01 00 00 01 16 00 00 00 00 00 01 00", 22},
      {"FLOAT is NUMBER of 22", 4, 8, 0, 0, 0, false, "02 01 00 00 01 16 00 00 00 00 00 01 00", 22},
      {"BINARY_FLOAT", 21, 4, 0, 0, 0, false, "64 01 00 00 01 04 00 00 00 00 00 01 00", 4},
      {"BINARY_DOUBLE", 22, 8, 0, 0, 0, false, "65 01 00 00 01 08 00 00 00 00 00 01 00", 8},
      {"RAW of size 0 asks for 1, flags 3", 23, 0, 0, 0, 0, false, "17 03 00 00 01 01 00 00 00 00 00 01 00", 1},
      {"REF CURSOR", 116, 8, 0, 0, 0, false, "66 01 00 00 01 01 00 00 00 00 00 01 00", 1},
      {"TIMESTAMP", 187, 8, 0, 0, 0, false, "B4 01 00 00 01 0B 00 00 00 00 00 01 00", 11},
      {"TIMESTAMP WITH TIME ZONE", 188, 8, 0, 0, 0, false, "B5 01 00 00 01 0D 00 00 00 00 00 01 00", 13},
      {"INTERVAL YEAR TO MONTH", 189, 8, 0, 0, 0, false, "B6 01 00 00 01 05 00 00 00 00 00 01 00", 5},
      {"INTERVAL DAY TO SECOND", 190, 8, 0, 0, 0, false, "B7 01 00 00 01 0B 00 00 00 00 00 01 00", 11},
      {"TIMESTAMP WITH LOCAL TIME ZONE", 232, 8, 0, 0, 0, false, "E7 01 00 00 01 0B 00 00 00 00 00 01 00", 11},
      {"DATE keeps its type and size", 12, 7, 0, 0, 0, false, "0C 01 00 00 01 07 00 00 00 00 00 01 00", 7},
      {"PL/SQL array of 3 adds flag 0x40", 3, 4, 0, 0, 3, true, "02 41 00 00 01 16 01 03 00 00 00 00 01 00", 22},
      {"LONG in a UTF-8 session: three bytes a byte", 8, 100, 0, 0, 0, false,
       "08 01 00 00 02 01 2C 00 00 00 00 02 03 69 01 00", 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    TBindWire w;
    w.Statement.StatementKind = c.Plsql ? skBegin : skInsert;
    TNetBind& bind = w.AddBind(c.DataType, nullptr, c.ValueSize);
    bind.CharsetId = c.CharsetId;
    bind.CharsetForm = c.CharsetForm;
    bind.MaxArrayLength = c.MaxArrayLength;
    w.Statement.WriteParamMetadata(bind);
    EXPECT_EQ(w.Taken(), Hex(c.Expected));
    EXPECT_EQ(bind.DataSize, c.DataSize);
  }
}

// The label a server reads a bind's bytes by, under an 8-bit session
// (WE8ISO8859P1 on such a database): the module's text goes as UTF-8 and
// says so, national text names the national encoding it goes in at each
// TTC version, a LONG the caller gave in a set of its own names that set,
// as does a VARCHAR, and a value that is no text names none.  The
// description ends with the label, the form and CharSize 0; the row shows
// the bytes behind it.
TEST(OraNetBindWire, EachBindNamesTheSetOfItsBytes) {
  struct TCase {
    const char* Label;
    uint8_t TtcVersion;
    uint16_t NationalId;
    uint16_t DataType;
    uint16_t CharsetId;
    uint8_t CharsetForm;
    const char* Value;
    const char* Tail;
    const char* Row;
  };
  const TCase cases[] = {
      {"VARCHAR2 of the program's text", 13, 2000, 1, 0, 1, "h\xC3\xA9", "02 03 69 01 00", "03 68 C3 A9"},
      {"VARCHAR2 labelled with the session's own id", 13, 2000, 1, 31, 1, "h\xC3\xA9", "02 03 69 01 00",
       "03 68 C3 A9"},
      {"CHAR", 13, 2000, 96, 0, 1, "h", "02 03 69 01 00", "01 68"},
      {"LONG of the program's text", 13, 2000, 8, 0, 1, "h\xC3\xA9", "02 03 69 01 00", "03 68 C3 A9"},
      {"LONG in WE8MSWIN1252 goes as it is", 13, 2000, 8, 178, 1, "h\xE9", "01 B2 01 00", "02 68 E9"},
      {"VARCHAR in WE8MSWIN1252 goes as it is", 13, 2000, 9, 178, 1, "h\xE9", "01 B2 01 00", "02 68 E9"},
      {"NCHAR at TTC 13: UTF-16", 13, 871, 1, 0, 2, "h", "02 07 D0 02 00", "02 00 68"},
      {"NCHAR at TTC 8: the national set's", 8, 871, 1, 0, 2, "h\xC3\xA9", "02 03 67 02 00", "03 68 C3 A9"},
      {"RAW names no set", 13, 2000, 23, 0, 1, "h", "00 01 00", "01 68"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    TBindWire w(c.TtcVersion);
    TNetSessionCharsets& charsets = w.Wire.Context.Charsets;
    charsets.SetSessionCharsetId(31);
    charsets.SetServerCharsetId(31);
    charsets.SetServerNcharCharsetId(c.NationalId);
    std::string buffer = c.Value;
    uint16_t length = static_cast<uint16_t>(buffer.size());
    TNetBind& bind = w.AddBind(c.DataType, buffer.data(), static_cast<int32_t>(buffer.size()));
    bind.CharsetId = c.CharsetId;
    bind.CharsetForm = c.CharsetForm;
    bind.LengthPtr = &length;
    w.Statement.WriteParamMetadata(bind);
    const std::string description = w.Taken();
    const std::string tail = Hex(c.Tail);
    ASSERT_GE(description.size(), tail.size());
    EXPECT_EQ(description.substr(description.size() - tail.size()), tail) << description;
    TNetBindRefs refs = w.Statement.BindRefs();
    w.Statement.WriteBindRow(refs);
    EXPECT_EQ(w.Taken(), RowOf(c.Row));
  }
}

TEST(OraNetBindWire, DefineDescriptionKeepsItsSizeAndDataSize) {
  TBindWire w;
  TNetDefine define(&w.Statement);
  define.DataType = 1;
  define.ValueSize = 7;
  w.Statement.WriteParamMetadata(define);
  EXPECT_EQ(w.Taken(), Hex("01 01 00 00 01 07 00 00 00 00 00 01 00"));
  EXPECT_EQ(define.DataSize, 0u);
}

// ---- values

TEST(OraNetBindWire, IntegersAndFloatsBecomeNumberBytes) {
  struct TCase {
    const char* Label;
    uint16_t Type;
    int32_t Size;
    uint64_t Bits;  // the buffer's bytes, little-endian
    const char* Expected;
  };
  const auto bitsOf = [](double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
  };
  const auto bitsOfFloat = [](float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return uint64_t{b};
  };
  const TCase cases[] = {
      // 1|23|45|67|89|01|23: exponent 6 -> C7, digits + 1.
      {"int64 1234567890123", 3, 8, 1234567890123ull, "08 C7 02 18 2E 44 5A 02 18"},
      // -5: 62 - 0 = 3E, 101 - 5 = 60, terminator 66.
      {"int16 -5", 3, 2, 0xFFFB, "03 3E 60 66"},
      {"int8 0", 3, 1, 0, "01 80"},
      // 9|22|33|72|03|68|54|77|58|08: 62 - 9 = 35, 101 - each pair.
      {"int64 minimum", 3, 8, 0x8000000000000000ull, "0C 35 5C 4F 44 1D 62 21 2F 18 2B 5D 66"},
      // 18|44|67|44|07|37|09|55|16|15: C1 + 9 = CA.
      {"uint64 maximum", 68, 8, 0xFFFFFFFFFFFFFFFFull, "0B CA 13 2D 44 2D 08 26 0A 38 11 10"},
      {"uint16 65535", 68, 2, 0xFFFF, "04 C3 07 38 24"},
      // .5 = 50 x 100^-1: C0, 51.
      {"float 0.5", 4, 4, bitsOfFloat(0.5f), "02 C0 33"},
      // 1|25: 3E, 101 - 1, 101 - 25, 66.
      {"double -1.25", 4, 8, bitsOf(-1.25), "04 3E 64 4C 66"},
      // 10 x 100^62: C1 + 62 = FF, 10 + 1.
      {"double 1e125", 4, 8, bitsOf(1e125), "02 FF 0B"},
      // 1 x 100^-65: C1 - 65 = 80; negated 62 + 65 = 7F, 101 - 1, 66.
      {"double 1e-130", 4, 8, bitsOf(1e-130), "02 80 02"},
      {"double -1e-130", 4, 8, bitsOf(-1e-130), "03 7F 64 66"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    TBindWire w;
    uint64_t buffer = c.Bits;
    w.AddBind(c.Type, &buffer, c.Size);
    EXPECT_EQ(w.DescribeAndWriteRow(), RowOf(c.Expected));
  }
}

TEST(OraNetBindWire, AFloatInfinityOrNaNHasNoNumberToBecome) {
  // A NUMBER column would store an infinity in its legacy form, but a
  // float bound for a NUMBER is refused as python-oracledb refuses it;
  // BINARY_DOUBLE and BINARY_FLOAT binds carry the specials.
  struct TCase {
    const char* Label;
    double Value;
    int32_t Size;
    const char* Text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const TCase cases[] = {
      {"+inf double", inf, 8, "'INF'"},
      {"-inf double", -inf, 8, "'-INF'"},
      {"NaN double", std::numeric_limits<double>::quiet_NaN(), 8, "'NAN'"},
      {"+inf float", inf, 4, "'INF'"},
      {"-inf float", -inf, 4, "'-INF'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    TBindWire w;
    double d = c.Value;
    float f = static_cast<float>(c.Value);
    TNetBind& bind = w.AddBind(4, c.Size == 8 ? static_cast<void*>(&d) : static_cast<void*>(&f), c.Size);
    w.Statement.WriteParamMetadata(bind);
    TNetBindRefs refs = w.Statement.BindRefs();
    try {
      w.Statement.WriteBindRow(refs);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(std::string(c.Text) + " is not a valid Oracle Number value"), std::string::npos)
          << e.Message();
    }
  }
}

TEST(OraNetBindWire, BinaryFloatingValuesSortAsBytes) {
  float f1 = 1.0f, fm1 = -1.0f;
  double d1 = 1.0, dm = -2.5;
  float fInf = std::numeric_limits<float>::infinity(), fMinusInf = -fInf,
        fNan = std::numeric_limits<float>::quiet_NaN();
  double dInf = std::numeric_limits<double>::infinity(), dMinusInf = -dInf,
         dNan = std::numeric_limits<double>::quiet_NaN();
  struct TCase {
    const char* Label;
    uint16_t Type;
    void* Value;
    int32_t Size;
    const char* Expected;
  };
  const TCase cases[] = {
      {"1.0f: 3F800000 with the sign bit", 21, &f1, 4, "04 BF 80 00 00"},
      {"-1.0f: BF800000 inverted", 21, &fm1, 4, "04 40 7F FF FF"},
      {"native BINARY_FLOAT type", 100, &fm1, 4, "04 40 7F FF FF"},
      {"1.0: 3FF0... with the sign bit", 22, &d1, 8, "08 BF F0 00 00 00 00 00 00"},
      {"-2.5: C004... inverted", 22, &dm, 8, "08 3F FB FF FF FF FF FF FF"},
      {"native BINARY_DOUBLE type", 101, &dm, 8, "08 3F FB FF FF FF FF FF FF"},
      // The specials keep their bits: infinity 7F800000 / 7FF0..., a
      // quiet NaN 7FC00000 / 7FF8...
      {"+inf float", 21, &fInf, 4, "04 FF 80 00 00"},
      {"-inf float: FF800000 inverted", 21, &fMinusInf, 4, "04 00 7F FF FF"},
      {"NaN float", 21, &fNan, 4, "04 FF C0 00 00"},
      {"+inf double", 22, &dInf, 8, "08 FF F0 00 00 00 00 00 00"},
      {"-inf double: FFF0... inverted", 22, &dMinusInf, 8, "08 00 0F FF FF FF FF FF FF"},
      {"NaN double", 101, &dNan, 8, "08 FF F8 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    TBindWire w;
    w.AddBind(c.Type, c.Value, c.Size);
    EXPECT_EQ(w.DescribeAndWriteRow(), RowOf(c.Expected));
  }
}

TEST(OraNetBindWire, DatesTimestampsAndIntervals) {
  // DATE is the caller's 7 bytes: 2024-02-29 13:45:30 -> 120 124 2 29 14 46 31;
  // 4712 BC -> century -47 + 100, year -12 + 100.
  uint8_t date[7] = {0x78, 0x7C, 0x02, 0x1D, 0x0E, 0x2E, 0x1F};
  uint8_t bcDate[7] = {53, 88, 1, 1, 1, 1, 1};
  TNetTimestampDescriptor plain(nullptr, OCI_DTYPE_TIMESTAMP);
  plain.Value.SetDateRaw(2024, 2, 29);
  plain.Value.SetTimeRaw(13, 45, 30, 123456789);
  TNetTimestampDescriptor last(nullptr, OCI_DTYPE_TIMESTAMP);
  last.Value.SetDateRaw(9999, 12, 31);
  last.Value.SetTimeRaw(23, 59, 59, 999999000);
  TNetTimestampDescriptor first(nullptr, OCI_DTYPE_TIMESTAMP);
  first.Value.SetDateRaw(-4712, 1, 1);
  first.Value.SetTimeRaw(0, 0, 0, 1);
  TNetTimestampDescriptor zoned(nullptr, OCI_DTYPE_TIMESTAMP_TZ);
  zoned.Value.Construct(2024, 2, 29, 13, 45, 30, 0, "+05:30");
  TNetIntervalDescriptor daySecond(nullptr, 63);
  daySecond.Value->SetDaySecond(-1, -2, -3, -4, -500000000);
  TNetIntervalDescriptor yearMonth(nullptr, 62);
  yearMonth.Value->SetYearMonth(-2, -5);
  void* plainHandle = plain.AsHandle();
  void* zonedHandle = zoned.AsHandle();
  void* lastHandle = last.AsHandle();
  void* firstHandle = first.AsHandle();
  void* daySecondHandle = daySecond.AsHandle();
  void* yearMonthHandle = yearMonth.AsHandle();
  struct TCase {
    const char* Label;
    uint16_t Type;
    void* Value;
    int32_t Size;
    const char* Expected;
  };
  const TCase cases[] = {
      {"DATE", 12, date, 7, "07 78 7C 02 1D 0E 2E 1F"},
      {"DATE 4712 BC", 12, bcDate, 7, "07 35 58 01 01 01 01 01"},
      // 123456789 ns = 075BCD15.
      {"TIMESTAMP with nanoseconds", 187, &plainHandle, 8, "0B 78 7C 02 1D 0E 2E 1F 07 5B CD 15"},
      // 99 + 100 twice; 999999000 ns = 3B9AC618.
      {"TIMESTAMP 9999-12-31 23:59:59.999999", 187, &lastHandle, 8, "0B C7 C7 0C 1F 18 3C 3C 3B 9A C6 18"},
      {"TIMESTAMP 4712 BC and one nanosecond", 187, &firstHandle, 8, "0B 35 58 01 01 01 01 01 00 00 00 01"},
      // 13:45:30 at +05:30 is 08:15:30 UTC; zone bytes 5 + 20, 30 + 60.
      {"TIMESTAMP WITH TIME ZONE in UTC with its offset", 188, &zonedHandle, 8,
       "0D 78 7C 02 1D 09 10 1F 00 00 00 00 19 5A"},
      // Days -1 + 2^31, hours -2 + 60, minutes -3 + 60, seconds -4 + 60,
      // -500000000 + 2^31 = 62329B00.
      {"negative INTERVAL DAY TO SECOND", 190, &daySecondHandle, 8, "0B 7F FF FF FF 3A 39 38 62 32 9B 00"},
      {"negative INTERVAL YEAR TO MONTH", 189, &yearMonthHandle, 8, "05 7F FF FF FE 37"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    TBindWire w;
    w.AddBind(c.Type, c.Value, c.Size);
    EXPECT_EQ(w.DescribeAndWriteRow(), RowOf(c.Expected));
  }
}

// A WITH LOCAL TIME ZONE value is a reading of the session's clock; the
// server reads it in the database's zone, whatever the process's zone is.
// The value shows 2024-01-01 00:30:00.5 (Python's datetime and zoneinfo
// give the rows' instants).
TEST(OraNetBindWire, LocalTimeZoneValueMovesFromTheSessionToTheDatabaseZone) {
  const int32_t newYork = test::ZoneRowNamed("America/New_York");
  ASSERT_GE(newYork, 0);
  struct TCase {
    int32_t SessionMinutes;
    int32_t SessionRow;
    int32_t DbMinutes;
    const char* Expected;
  };
  const TCase cases[] = {
      // Session UTC, database -05:00: 2023-12-31 19:30:00.5.
      {0, -1, -300, "0B 78 7B 0C 1F 14 1F 01 1D CD 65 00"},
      // Session UTC, database +05:45: 2024-01-01 06:15:00.5.
      {0, -1, 345, "0B 78 7C 01 01 07 10 01 1D CD 65 00"},
      {0, -1, 0, "0B 78 7C 01 01 01 1F 01 1D CD 65 00"},
      // Session +05:00, database UTC: 2023-12-31 19:30:00.5.
      {300, -1, 0, "0B 78 7B 0C 1F 14 1F 01 1D CD 65 00"},
      // Session America/New_York (-05:00 in January; the offset half is
      // not read for a region), database +05:45: 05:30:00.5 UTC is
      // 11:15:00.5 there.
      {999, newYork, 345, "0B 78 7C 01 01 0C 10 01 1D CD 65 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.SessionMinutes) + " " + std::to_string(c.DbMinutes));
    TBindWire w;
    w.Wire.Context.DbTimeZoneMinutes = c.DbMinutes;
    w.Statement.SessionTimeZone = static_cast<int64_t>(uint64_t{static_cast<uint32_t>(c.SessionMinutes)} << 32 |
                                                       static_cast<uint32_t>(c.SessionRow));
    TNetTimestampDescriptor value(nullptr, OCI_DTYPE_TIMESTAMP_LTZ);
    value.Value.Construct(2024, 1, 1, 0, 30, 0, 500000000, {});
    void* handle = value.AsHandle();
    w.AddBind(232, &handle, 8);
    EXPECT_EQ(w.DescribeAndWriteRow(), RowOf(c.Expected));
  }
}

TEST(OraNetBindWire, TextInTheSessionAndNationalEncodings) {
  const std::string utf8 = "h\xC3\xA9llo";  // "héllo", 6 bytes
  const std::u16string units = u"\u20AC\U0001F600";
  {
    SCOPED_TRACE("UTF-8 bytes to a UTF-8 session, length from the length array");
    TBindWire w;
    std::string buffer = utf8 + "xyz";
    uint16_t length = 6;
    w.AddBind(1, buffer.data(), 9).LengthPtr = &length;
    EXPECT_EQ(w.DescribeAndWriteRow(), RowOf("06 68 C3 A9 6C 6C 6F"));
  }
  {
    SCOPED_TRACE("zero-terminated text stops at its 0");
    TBindWire w;
    char buffer[10] = "ab";
    w.AddBind(5, buffer, 10);
    EXPECT_EQ(w.DescribeAndWriteRow(), RowOf("02 61 62"));
  }
  {
    SCOPED_TRACE("UTF-16 source to UTF-8: U+20AC E2 82 AC, U+1F600 F0 9F 98 80");
    TBindWire w;
    std::u16string buffer = units;
    uint16_t length = 3;
    TNetBind& bind = w.AddBind(1, buffer.data(), 6);
    bind.CharsetId = 1000;
    bind.LengthPtr = &length;
    EXPECT_EQ(w.DescribeAndWriteRow(), RowOf("07 E2 82 AC F0 9F 98 80"));
  }
  {
    SCOPED_TRACE("NCHAR from UTF-8 goes as UTF-16 big-endian");
    TBindWire w;
    std::string buffer = "h\xC3\xA9";
    uint16_t length = 3;
    TNetBind& bind = w.AddBind(1, buffer.data(), 3);
    bind.CharsetForm = 2;
    bind.LengthPtr = &length;
    EXPECT_EQ(w.DescribeAndWriteRow(), RowOf("04 00 68 00 E9"));
  }
  {
    SCOPED_TRACE("empty text and a null indicator are empty values");
    TBindWire w;
    char empty[4] = {};
    char value[4] = "abc";
    int16_t null = -1;
    w.AddBind(1, empty, 4);
    w.AddBind(1, value, 4).IndicatorPtr = &null;
    EXPECT_EQ(w.DescribeAndWriteRow(), Hex("07 00 00"));
  }
}

// A UTF8 session's text bind goes in the set its label names: UTF8 (871)
// to a server of release 8, whose form writes U+1F600 as its surrogates
// D83D DE00 of 3 bytes each; AL32UTF8 (873) where the server has it.
TEST(OraNetBindWire, AUtf8SessionsTextGoesInItsLabelsForm) {
  struct TCase {
    uint16_t Version;
    const char* Tail;
    const char* Row;
  };
  const TCase cases[] = {
      {8170, "02 03 67 01 00", "08 61 ED A0 BD ED B8 80 62"},
      {12100, "02 03 69 01 00", "06 61 F0 9F 98 80 62"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Version);
    TBindWire w;
    w.Wire.Context.VersionNumber = c.Version;
    w.Wire.Context.Charsets.SetSessionCharsetId(871);
    std::string buffer = "a\xF0\x9F\x98\x80" "b";
    uint16_t length = static_cast<uint16_t>(buffer.size());
    TNetBind& bind = w.AddBind(1, buffer.data(), static_cast<int32_t>(buffer.size()));
    bind.CharsetId = 871;
    bind.LengthPtr = &length;
    w.Statement.WriteParamMetadata(bind);
    const std::string description = w.Taken();
    const std::string tail = Hex(c.Tail);
    ASSERT_GE(description.size(), tail.size());
    EXPECT_EQ(description.substr(description.size() - tail.size()), tail) << description;
    TNetBindRefs refs = w.Statement.BindRefs();
    w.Statement.WriteBindRow(refs);
    EXPECT_EQ(w.Taken(), RowOf(c.Row));
  }
}

// A value longer than the caller or the description declared is refused
// with an error; it is never sent cut.
TEST(OraNetBindWire, ValueLongerThanItsMaximumIsAnError) {
  struct TCase {
    const char* Label;
    uint16_t Type;
    int32_t Size;
    uint16_t Length;  // 0: no length array
    uint16_t CharsetId;
    uint32_t MaxVarchar;
    int32_t Code;
  };
  const TCase cases[] = {
      {"length 7 in a VARCHAR2 buffer of 5", 1, 5, 7, 0, 4000, 3146},
      {"length 4 characters in a UTF-16 buffer of 3", 1, 6, 4, 1000, 4000, 3146},
      {"length 9 in a RAW buffer of 8", 23, 8, 9, 0, 4000, 3146},
      {"zero-terminated text without its 0", 5, 8, 0, 0, 4000, 1480},
      {"UTF-16 zero-terminated text without its 0", 5, 8, 0, 1000, 4000, 1480},
      {"6 bytes described as at most 4", 1, 8, 6, 0, 4, 3146},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    TBindWire w;
    w.Wire.Context.MaxVarchar = c.MaxVarchar;
    char buffer[16];
    std::memset(buffer, 'a', sizeof buffer);
    uint16_t length = c.Length;
    TNetBind& bind = w.AddBind(c.Type, buffer, c.Size);
    bind.CharsetId = c.CharsetId;
    if (c.Length) bind.LengthPtr = &length;
    w.Statement.WriteParamMetadata(bind);
    TNetBindRefs refs = w.Statement.BindRefs();
    try {
      w.Statement.WriteBindRow(refs);
      ADD_FAILURE() << "no error";
    } catch (const EDBError& e) {
      EXPECT_EQ(e.Code, c.Code);
      EXPECT_NE(std::string(e.what()).find(c.Code == 1480 ? "ORA-01480" : "ORA-03146"), std::string::npos)
          << e.what();
    }
  }
}

// ---- rows

TEST(OraNetBindWire, RowsStepThroughTheCallersArrays) {
  TBindWire w;
  int32_t values[2] = {7, 8};
  int16_t indicators[2] = {0, -1};
  w.AddBind(3, values, 4).IndicatorPtr = indicators;
  EXPECT_EQ(w.DescribeAndWriteRow(), RowOf("02 C1 08"));
  TNetBindRefs refs = w.Statement.BindRefs();
  w.Statement.WriteBindRow(refs);
  EXPECT_EQ(w.Taken(), RowOf("00"));
  EXPECT_EQ(w.Statement.BindRow, 2u);
}

TEST(OraNetBindWire, ArrayOfStructuresUsesTheSkips) {
  struct TRecord {
    int16_t Indicator;
    int64_t Value;
  };
  TRecord records[2] = {{0, 100}, {0, -100}};
  TBindWire w;
  TNetBind& bind = w.AddBind(3, &records[0].Value, 8);
  bind.IndicatorPtr = &records[0].Indicator;
  bind.SetArrayOfStruct(sizeof(TRecord), sizeof(TRecord), 0, 0);
  w.Statement.BindRow = 1;
  // -100: 62 - 1 = 3D, 101 - 1 = 64, terminator 66.
  EXPECT_EQ(w.DescribeAndWriteRow(), RowOf("03 3D 64 66"));
}

// Rows of DATE, plain TIMESTAMP, RAW and NUMBER values (nulls, a null
// descriptor, 7- and 11-byte timestamps, RAW lengths on both sides of the
// CLR's long form) written by WriteBindRows and by WriteBindRow row by row
// make the same packets, wherever a packet ends inside a row.
TEST(OraNetBindWire, RowsOfManyAreTheRowsWrittenOneByOne) {
  constexpr uint32_t kRows = 6;
  uint8_t dates[kRows][7];
  int16_t dateIndicators[kRows] = {0, 0, -1, 0, 0, 0};
  std::vector<std::unique_ptr<TNetTimestampDescriptor>> stamps;
  void* stampHandles[kRows];
  uint8_t raws[kRows][300];
  uint16_t rawLengths[kRows] = {3, 0, 252, 253, 300, 1};
  // 1, -1 and 100 as NUMBER bytes, then nulls by indicator.
  uint8_t numbers[kRows][3] = {{0xC1, 0x02, 0}, {0x3E, 0x64, 0x66}, {0xC2, 0x02, 0}};
  uint16_t numberLengths[kRows] = {2, 3, 2, 0, 0, 0};
  int16_t numberIndicators[kRows] = {0, 0, 0, -1, -1, -1};
  for (uint32_t r = 0; r < kRows; ++r) {
    const uint8_t date[7] = {120, 124, 1, static_cast<uint8_t>(r + 1), 1, 1, static_cast<uint8_t>(r + 1)};
    std::memcpy(dates[r], date, sizeof date);
    std::memset(raws[r], static_cast<int>(0xA0 + r), sizeof raws[r]);
    auto stamp = std::make_unique<TNetTimestampDescriptor>(nullptr, OCI_DTYPE_TIMESTAMP);
    stamp->Value.Construct(2024, 1, static_cast<int>(r + 1), 23, 59, 58, r % 2 ? 0 : 123456789, {});
    stampHandles[r] = r == 4 ? nullptr : stamp->AsHandle();
    stamps.push_back(std::move(stamp));
  }
  auto packets = [&](bool many, int32_t payload) {
    TBindWire w;
    TNetMarshaller& m = *w.Statement.Marshaller;
    m.WriteLimit = static_cast<int32_t>(kNetDataHeaderSize) + payload;
    w.AddBind(12, dates, 7).IndicatorPtr = dateIndicators;
    w.AddBind(187, stampHandles, sizeof(void*));
    w.AddBind(23, raws, 300).LengthPtr = rawLengths;
    TNetBind& number = w.AddBind(2, numbers, 3);
    number.LengthPtr = numberLengths;
    number.IndicatorPtr = numberIndicators;
    for (auto& bind : w.Statement.Binds) w.Statement.WriteParamMetadata(*bind);
    TNetBindRefs refs = w.Statement.BindRefs();
    if (many) {
      w.Statement.WriteBindRows(refs, kRows);
    } else {
      for (uint32_t r = 0; r < kRows; ++r) w.Statement.WriteBindRow(refs);
    }
    EXPECT_EQ(w.Statement.BindRow, kRows);
    (void)w.Wire.Sent();
    return w.Wire.Vio.Output;
  };
  for (int32_t payload = 24; payload <= 600; payload += payload < 80 ? 1 : 37) {
    SCOPED_TRACE(payload);
    EXPECT_EQ(ToHex(packets(true, payload)), ToHex(packets(false, payload)));
  }
}

// A value WriteBindRows cannot send as it is goes to the general writer,
// which refuses it as it refuses it alone.
TEST(OraNetBindWire, RowsOfManyRefuseWhatARowAloneRefuses) {
  TNetIntervalDescriptor interval(nullptr, 63);
  void* intervalHandle = interval.AsHandle();
  uint8_t raw[8] = {};
  uint16_t rawLength = 9;
  struct TCase {
    const char* Label;
    uint16_t Type;
    void* Value;
    int32_t Size;
    uint16_t* Length;
    int32_t Code;
  };
  const TCase cases[] = {
      {"an interval in a TIMESTAMP bind", 187, &intervalHandle, 8, nullptr, 1460},
      {"length 9 in a RAW buffer of 8", 23, raw, 8, &rawLength, 3146},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    TBindWire w;
    w.AddBind(c.Type, c.Value, c.Size).LengthPtr = c.Length;
    for (auto& bind : w.Statement.Binds) w.Statement.WriteParamMetadata(*bind);
    TNetBindRefs refs = w.Statement.BindRefs();
    try {
      w.Statement.WriteBindRows(refs, 2);
      ADD_FAILURE() << "no error";
    } catch (const EDBError& e) {
      EXPECT_EQ(e.Code, c.Code);
    }
    EXPECT_EQ(w.Statement.BindRow, 0u);
  }
}

TEST(OraNetBindWire, PlsqlArraySendsItsElementCount) {
  TBindWire w;
  w.Statement.StatementKind = skBegin;
  int32_t values[3] = {1, 2, 3};
  TNetBind& bind = w.AddBind(3, values, 4);
  bind.MaxArrayLength = 3;
  EXPECT_EQ(w.DescribeAndWriteRow(), Hex("07 01 03 02 C1 02 02 C1 03 02 C1 04"));
  uint32_t current = 2;
  bind.CurrentElementsPtr = &current;
  w.Statement.BindRow = 0;
  EXPECT_EQ(w.DescribeAndWriteRow(), Hex("07 01 02 02 C1 02 02 C1 03"));
}

TEST(OraNetBindWire, RefCursorSendsTheCursorIdOfItsStatement) {
  TBindWire w;
  TNetStatement cursor(&w.Wire.Environment);
  cursor.CursorId = 300;
  void* handle = cursor.AsHandle();
  w.Statement.CursorId = 5;
  w.AddBind(116, &handle, 8);
  // 300 = 01 2C behind its count 2.
  EXPECT_EQ(w.DescribeAndWriteRow(), RowOf("03 02 01 2C"));
  EXPECT_EQ(w.Statement.CursorId, 5u);
}

TEST(OraNetBindWire, OnlyInputBindsAreWritten) {
  TBindWire w;
  int32_t a = 1, b = 2;
  w.AddBind(3, &a, 4);
  w.AddBind(3, &b, 4);
  w.Statement.BindDirections = {0x10, 0x20};
  EXPECT_EQ(w.DescribeAndWriteRow(), RowOf("02 C1 03"));
  w.Statement.BindDirections = {0x10, 0x10};
  EXPECT_EQ(w.DescribeAndWriteRow(), "");
}

TEST(OraNetBindWire, LongValueGoesAfterEveryOtherBind) {
  TBindWire w;
  std::string text(5000, 'x');
  uint16_t length = 3;
  int32_t number = 1;
  TNetBind& lng = w.AddBind(8, text.data(), 5000);
  lng.LengthPtr = &length;
  w.AddBind(3, &number, 4);
  const std::string row = w.DescribeAndWriteRow();
  EXPECT_TRUE(w.Statement.IsDeferredBind(lng));
  EXPECT_EQ(row, Hex("07 02 C1 02 03 78 78 78"));
}

TEST(OraNetBindWire, DynamicBindGathersItsPieces) {
  struct TPieces {
    std::vector<std::string> Texts;
    size_t Next = 0;
  };
  TPieces pieces{{"ab", "", "cd"}};
  const TOCICallbackInBind callback = [](void* context, void*, uint32_t, uint32_t, void** buffer, uint32_t* length,
                                         uint8_t* piece, void** indicator) -> int32_t {
    auto* p = static_cast<TPieces*>(context);
    std::string& text = p->Texts[p->Next];
    *buffer = text.data();
    *length = static_cast<uint32_t>(text.size());
    *indicator = nullptr;
    *piece = ++p->Next == p->Texts.size() ? 3 : 2;
    return -24200;
  };
  TBindWire w;
  TNetBind& bind = w.AddBind(24, nullptr, 100);
  bind.SetDynamic(&pieces, reinterpret_cast<void*>(callback), nullptr, nullptr);
  EXPECT_EQ(w.DescribeAndWriteRow(), RowOf("04 61 62 63 64"));
  EXPECT_EQ(pieces.Next, 3u);
}

TEST(OraNetBindWire, DynamicBindWithoutLastPieceStops) {
  const TOCICallbackInBind endless = [](void*, void*, uint32_t, uint32_t, void** buffer, uint32_t* length,
                                        uint8_t* piece, void**) -> int32_t {
    *buffer = nullptr;
    *length = 0;
    *piece = 2;
    return -24200;
  };
  TBindWire w;
  TNetBind& bind = w.AddBind(24, nullptr, 100);
  bind.SetDynamic(nullptr, reinterpret_cast<void*>(endless), nullptr, nullptr);
  w.Statement.WriteParamMetadata(bind);
  TNetBindRefs refs = w.Statement.BindRefs();
  EXPECT_THROW(w.Statement.WriteBindRow(refs), EDBError);
}

}  // namespace
}  // namespace kx
