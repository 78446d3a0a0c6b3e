// Row data and fetch of direct mode: cells read off scripted server bytes
// into define and out-bind buffers, the integer, text, ROWID and
// date-time conversions with their errors, truncation reporting, duplicate
// columns, the row cache and ROWID text.  NUMBER and DATE images are
// written here from their published layouts, not by the value formats
// under test.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "NetTtcStream.h"
#include "NetZoneRows.h"
#include "TestHex.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/call/OraInterval.h"
#include "oracle/call/OraTimeZone.h"
#include "oracle/direct/OraNetFetchInteger.h"
#include "oracle/direct/OraNetStatement.h"
#include "oracle/direct/OraNetStatementCalls.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

int32_t DirectOCIStmtFetch(void* statement, void* errorHandle, uint32_t rows, uint16_t, uint32_t);
int32_t DirectOCIRowidToChar(void* rowid, void* buffer, uint16_t* bufferLength, void*);

namespace {

using test::TNetContextWire;
using test::TTtcStream;

// NUMBER image of an integer: exponent byte 193 + e (base-100 digits after
// the first: e) and digits + 1 for a positive value; for a negative one the
// exponent byte 62 - e, digits 101 - d and a trailing 102.  The value is
// given as decimal text so that 2^64 - 1 and beyond can be written.
TBytes NumberImage(std::string text) {
  bool negative = false;
  if (text[0] == '-') {
    negative = true;
    text.erase(0, 1);
  }
  if (text == "0") return {0x80};
  if (text.size() % 2) text.insert(0, "0");
  std::vector<int> digits;
  for (size_t i = 0; i < text.size(); i += 2) digits.push_back((text[i] - '0') * 10 + (text[i + 1] - '0'));
  const int exponent = static_cast<int>(digits.size()) - 1;
  while (!digits.empty() && digits.back() == 0) digits.pop_back();
  TBytes image{static_cast<uint8_t>(negative ? 62 - exponent : 193 + exponent)};
  for (int d : digits) image.push_back(static_cast<uint8_t>(negative ? 101 - d : d + 1));
  if (negative) image.push_back(102);
  return image;
}

// DATE / TIMESTAMP image: century + 100, year of century + 100, month, day,
// hour + 1, minute + 1, second + 1.
TBytes DateImage(int year, int month, int day, int hour, int minute, int second) {
  return {static_cast<uint8_t>(year / 100 + 100), static_cast<uint8_t>(year % 100 + 100), static_cast<uint8_t>(month),
          static_cast<uint8_t>(day),  static_cast<uint8_t>(hour + 1),   static_cast<uint8_t>(minute + 1),
          static_cast<uint8_t>(second + 1)};
}

std::string AsText(const TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A statement on a scripted session, executed (State 2), with described
// columns and defines added one by one; CallMode 1 (all-in-one) unless a
// test changes it.
struct TFetchBench {
  TFetchBench() {
    Statement.ServiceContext = &Wire.Context;
    Statement.Marshaller = &Wire.Context.GetMarshaller();
    Statement.CallMode = 1;
    Statement.State = 2;
    Wire.Context.Charsets.SetSessionCharsetId(873);
  }

  TNetDefine& Add(uint16_t columnType, uint16_t defineType, void* value, int32_t valueSize) {
    auto column = std::make_unique<TNetColumnDescriptor>(&Statement);
    column->DataType = columnType;
    column->DataSize = 100;
    Statement.Columns.push_back(std::move(column));
    auto define = std::make_unique<TNetDefine>(&Statement);
    define->DataType = defineType;
    define->ValuePtr = value;
    define->ValueSize = valueSize;
    define->IndicatorPtr = &Indicators[Statement.Defines.size()][0];
    define->LengthPtr = &Lengths[Statement.Defines.size()][0];
    define->ReturnCodePtr = &ReturnCodes[Statement.Defines.size()][0];
    define->CharsetId = 873;
    Statement.Defines.push_back(std::move(define));
    return *Statement.Defines.back();
  }

  // Reads `rows` row messages from the payload into buffer rows 0, 1, ...
  void ReadRows(const TBytes& payload, uint32_t rows, const TBytes* bitVector = nullptr) {
    Wire.Vio.InputPos = 0;
    Wire.Serve(payload);
    Statement.RowsRequested = rows;
    Statement.DefineRow = 0;
    Statement.RowCache.Prepare(&Statement.Defines);
    for (uint32_t r = 0; r < rows; ++r) Statement.ReadRow(r == 0 ? nullptr : bitVector);
  }

  TNetContextWire Wire{10};
  TNetStatement Statement{&Wire.Environment};
  TNetErrorHandle Error{&Wire.Environment};
  int16_t Indicators[4][4] = {};
  uint16_t Lengths[4][4] = {};
  uint16_t ReturnCodes[4][4] = {};
};

// The ORA code a failure carries; 0 for none.
template <class F>
int32_t OraCodeOf(F&& action) {
  try {
    action();
  } catch (const EDBError& e) {
    return e.Code;
  }
  return 0;
}

// ---- Integers

TEST(OraNetFetch, IntegerDefinesTakeTheirWholeWidthAndRefuseWhatDoesNotFit) {
  struct Row {
    uint16_t Type;  // 3 signed, 68 unsigned
    int32_t Size;
    const char* Value;
    int32_t Code;       // 1455 expected, else 0
    uint64_t Expected;  // the buffer's bytes as an unsigned number of Size bytes
  };
  const Row rows[] = {
      {3, 8, "1099511627781", 0, 1099511627781ull},  // 2^40 + 5: the high bytes count
      {3, 8, "9223372036854775807", 0, 9223372036854775807ull},
      {3, 8, "-9223372036854775808", 0, 0x8000000000000000ull},
      {3, 8, "9223372036854775808", 1455, 0},
      {3, 8, "-9223372036854775809", 1455, 0},
      {3, 8, "100000000000000000000000000000", 1455, 0},
      {3, 4, "2147483647", 0, 2147483647u},
      {3, 4, "-2147483648", 0, 0x80000000u},
      {3, 4, "2147483648", 1455, 0},
      {3, 4, "-2147483649", 1455, 0},
      {3, 4, "4294967301", 1455, 0},  // 2^32 + 5 must not wrap to 5
      {3, 2, "32767", 0, 32767},
      {3, 2, "32768", 1455, 0},
      {3, 2, "-32769", 1455, 0},
      {3, 1, "127", 0, 127},
      {3, 1, "-128", 0, 0x80},
      {3, 1, "128", 1455, 0},
      {68, 8, "18446744073709551615", 0, 18446744073709551615ull},
      {68, 8, "18446744073709551616", 1455, 0},
      {68, 4, "4294967295", 0, 4294967295u},
      {68, 4, "4294967296", 1455, 0},
      {68, 2, "65536", 1455, 0},
      {68, 1, "255", 0, 255},
      {68, 1, "256", 1455, 0},
      {68, 1, "-1", 1455, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.Value) + " into " + std::to_string(row.Type) + "/" + std::to_string(row.Size));
    TFetchBench bench;
    std::array<uint8_t, 16> buffer{};
    buffer.fill(0xEE);
    bench.Add(kNetTypeNumber, row.Type, buffer.data(), row.Size);
    const TBytes image = NumberImage(row.Value);
    TTtcStream s;
    s.Clr(AsText(image));
    EXPECT_EQ(OraCodeOf([&] { bench.ReadRows(s.Bytes, 1); }), row.Code);
    if (row.Code != 0) continue;
    uint64_t got = 0;
    std::memcpy(&got, buffer.data(), static_cast<size_t>(row.Size));
    EXPECT_EQ(got, row.Expected);
    EXPECT_EQ(bench.Lengths[0][0], row.Size);
    EXPECT_EQ(buffer[static_cast<size_t>(row.Size)], 0xEE) << "written past the integer";
  }
}

// NUMBER images and their integer values, both from Python's decimal: the
// image by the published layout (exponent byte, base-100 digits, the
// terminator 102 of a negative value), the value as int() truncates it.
// Fast: a whole number below 2^64 in magnitude, the images the direct
// decoder is meant to take; every other one must be left to the exact path.
struct TNumberIntegerRow {
  const char* Text;
  const char* Image;  // hex
  bool Negative;
  uint64_t Magnitude;
  int32_t Code;  // 1455 expected, else 0
  bool Fast;
};

const TNumberIntegerRow kNumberIntegerRows[] = {
      {"0", "80", false, 0ull, 0, true},
      {"1", "C102", false, 1ull, 0, true},
      {"-1", "3E6466", true, 1ull, 0, true},
      {"7", "C108", false, 7ull, 0, true},
      {"99", "C164", false, 99ull, 0, true},
      {"100", "C202", false, 100ull, 0, true},
      {"-100", "3D6466", true, 100ull, 0, true},
      {"101", "C20202", false, 101ull, 0, true},
      {"12300", "C30218", false, 12300ull, 0, true},
      {"-12300", "3C644E66", true, 12300ull, 0, true},
      {"123456789", "C502182E445A", false, 123456789ull, 0, true},
      {"-987654321", "3A5C0E243A5066", true, 987654321ull, 0, true},
      {"1.5", "C10233", false, 1ull, 0, false},
      {"-1.5", "3E643366", true, 1ull, 0, false},
      {"0.5", "C033", false, 0ull, 0, false},
      {"-0.5", "3F3366", false, 0ull, 0, false},
      {"0.01", "C002", false, 0ull, 0, false},
      {"123.456", "C202182E3D", false, 123ull, 0, false},
      {"-99.99", "3E020266", true, 99ull, 0, false},
      {"999999999999999999", "C9646464646464646464", false, 999999999999999999ull, 0, true},
      {"-999999999999999999", "3602020202020202020266", true, 999999999999999999ull, 0, true},
      {"1000000000000000000", "CA02", false, 1000000000000000000ull, 0, true},
      {"-1000000000000000000", "356466", true, 1000000000000000000ull, 0, true},
      {"9223372036854775807", "CA0A1722490445374E3B08", false, 9223372036854775807ull, 0, true},
      {"-9223372036854775807", "355C4F441D62212F182B5E66", true, 9223372036854775807ull, 0, true},
      {"-9223372036854775808", "355C4F441D62212F182B5D66", true, 9223372036854775808ull, 0, true},
      {"9223372036854775808", "CA0A1722490445374E3B09", false, 9223372036854775808ull, 0, true},
      {"-9223372036854775809", "355C4F441D62212F182B5C66", true, 9223372036854775809ull, 0, true},
      {"18446744073709551615", "CA132D442D08260A381110", false, 18446744073709551615ull, 0, true},
      {"-18446744073709551615", "35533922395E405C2E555666", true, 18446744073709551615ull, 0, true},
      {"18446744073709551616", "CA132D442D08260A381111", false, 0ull, 1455, false},
      {"-18446744073709551616", "35533922395E405C2E555566", true, 0ull, 1455, false},
      {"18446744073709551615.5", "CA132D442D08260A38111033", false, 18446744073709551615ull, 0, false},
      {"10000000000000000000", "CA0B", false, 10000000000000000000ull, 0, true},
      {"99999999999999999999", "CA64646464646464646464", false, 0ull, 1455, false},
      {"100000000000000000000", "CB02", false, 0ull, 1455, false},
      {"-100000000000000000000", "346466", true, 0ull, 1455, false},
      {"1E+100", "F302", false, 0ull, 1455, false},
      {"-1E+100", "0C6466", true, 0ull, 1455, false},
      {"1E-130", "8002", false, 0ull, 0, false},
      {"-1E-130", "7F6466", false, 0ull, 0, false},
      {"12345678901234567890.123456789", "CA0D23394F5B0D23394F5B0D23394F5B", false, 12345678901234567890ull, 0, false},
      {"-1234567890123456789012345678901234567890", "2B59432D170B59432D170B59432D170B59432D170B", true, 0ull, 1455, false},
};

// Images the server does not write, read by the layout's rule (a digit byte
// outside 1..100 or 2..101, a negative without terminator, a bare exponent
// byte are malformed): Invalid rows raise on the exact path, neither path
// may give a value for them.
struct TOddNumberRow {
  const char* Image;
  bool Invalid;
  bool Negative;
  uint64_t Magnitude;
  int32_t Code;
  bool Fast;
};

const TOddNumberRow kOddNumberRows[] = {
    {"C10201", false, false, 1, 0, false},    // 1 with a zero digit after the units
    {"C20102", false, false, 1, 0, true},     // a leading zero digit: 0 x 100 + 1
    {"3E6566", false, false, 0, 0, true},     // a negative zero digit: no negative zero
    {"FF65", false, false, 0, 1455, false},   // positive infinity
    {"00", false, false, 0, 1455, false},     // negative infinity
    {"", true, false, 0, 0, false},
    {"C1", true, false, 0, 0, false},
    {"C100", true, false, 0, 0, false},      // digit byte 0
    {"C166", true, false, 0, 0, false},      // digit byte 102 in a positive value
    {"3E01", true, false, 0, 0, false},      // no terminator
    {"3D5C5B", true, false, 0, 0, false},    // -910 without its terminator, not -900
    {"3E0166", true, false, 0, 0, false},    // digit byte 1 in a negative value
    {"3E66", true, false, 0, 0, false},      // a terminator and no digit
    {"C1020202020202020202020202020202020202020202", true, false, 0, 0, false},  // 22 bytes
};

TEST(OraNetFetch, NumberImagesGiveTheSameIntegerOnTheFastAndTheExactPath) {
  for (const TNumberIntegerRow& row : kNumberIntegerRows) {
    SCOPED_TRACE(std::string(row.Text) + " = " + row.Image);
    const TBytes image = test::FromHex(row.Image);
    const TNetFetchInteger expected{row.Negative, row.Magnitude};
    TNetFetchInteger exact;
    EXPECT_EQ(OraCodeOf([&] { exact = NetNumberToIntegerExact(image); }), row.Code);
    TNetFetchInteger fast{true, 0xDEADBEEF};
    const TNetFetchInteger untouched = fast;
    EXPECT_EQ(NetNumberToIntegerFast(image, fast), row.Fast);
    if (row.Fast) {
      EXPECT_EQ(fast, expected);
    } else {
      EXPECT_EQ(fast, untouched);
    }
    // The inline decoder takes the whole numbers below 10^18, and no other.
    TNetFetchInteger small = untouched;
    const bool below = row.Fast && row.Magnitude < 1000000000000000000ull;
    EXPECT_EQ(NetNumberToSmallInteger(image.data(), image.size(), small), below);
    EXPECT_EQ(small, below ? expected : untouched);
    TNetFetchInteger either;
    EXPECT_EQ(OraCodeOf([&] { either = NetNumberToInteger(image); }), row.Code);
    if (row.Code != 0) continue;
    EXPECT_EQ(exact, expected);
    EXPECT_EQ(either, expected);
  }
}

TEST(OraNetFetch, OddNumberImagesAreLeftToTheExactPath) {
  for (const TOddNumberRow& row : kOddNumberRows) {
    SCOPED_TRACE(row.Image);
    const TBytes image = test::FromHex(row.Image);
    TNetFetchInteger fast;
    EXPECT_EQ(NetNumberToIntegerFast(image, fast), row.Fast);
    // Where the inline decoder gives a value, the fast path gives the same.
    TNetFetchInteger small{true, 0xDEADBEEF};
    if (NetNumberToSmallInteger(image.data(), image.size(), small)) {
      EXPECT_TRUE(row.Fast);
      EXPECT_EQ(small, fast);
    } else {
      EXPECT_EQ(small, (TNetFetchInteger{true, 0xDEADBEEF}));
    }
    if (row.Invalid) {
      EXPECT_ANY_THROW(NetNumberToIntegerExact(image));
      EXPECT_ANY_THROW(NetNumberToInteger(image));
      continue;
    }
    const TNetFetchInteger expected{row.Negative, row.Magnitude};
    TNetFetchInteger exact;
    EXPECT_EQ(OraCodeOf([&] { exact = NetNumberToIntegerExact(image); }), row.Code);
    if (row.Code != 0) continue;
    EXPECT_EQ(exact, expected);
    EXPECT_EQ(NetNumberToInteger(image), expected);
    if (row.Fast) {
      EXPECT_EQ(fast, expected);
    }
  }
}

// Through an integer define, each image ends in the caller's 8 bytes as the
// decimal value says, or as ORA-01455 with nothing written.
TEST(OraNetFetch, NumberImagesReachSignedAndUnsignedDefines) {
  for (const TNumberIntegerRow& row : kNumberIntegerRows) {
    for (const uint16_t type : {uint16_t{3}, uint16_t{68}}) {
      SCOPED_TRACE(std::string(row.Text) + " into " + std::to_string(type));
      const bool isSigned = type == 3;
      const uint64_t limit = isSigned ? (uint64_t{1} << 63) - (row.Negative ? 0 : 1) : ~uint64_t{0};
      const bool fits = row.Code == 0 && row.Magnitude <= limit && !(row.Negative && !isSigned);
      TFetchBench bench;
      std::array<uint8_t, 8> buffer{};
      buffer.fill(0xEE);
      bench.Add(kNetTypeNumber, type, buffer.data(), 8);
      TTtcStream s;
      s.Clr(AsText(test::FromHex(row.Image)));
      EXPECT_EQ(OraCodeOf([&] { bench.ReadRows(s.Bytes, 1); }), fits ? 0 : 1455);
      if (!fits) {
        EXPECT_EQ(buffer, (std::array<uint8_t, 8>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
        continue;
      }
      uint64_t got = 0;
      std::memcpy(&got, buffer.data(), sizeof(got));
      EXPECT_EQ(got, row.Negative ? 0 - row.Magnitude : row.Magnitude);
    }
  }
}

TEST(OraNetFetch, WireTypesWithoutAConversionRaise3115) {
  struct Row {
    uint16_t ColumnType;
    uint16_t DefineType;
  };
  // A text column into a double, a float and an integer; a DATE into an
  // integer; a ROWID into a timestamp descriptor slot.
  const Row rows[] = {{1, 4}, {1, 21}, {1, 3}, {12, 68}, {12, 22}, {11, 187}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.ColumnType) + " into " + std::to_string(row.DefineType));
    TFetchBench bench;
    std::array<uint8_t, 16> buffer{};
    bench.Add(row.ColumnType, row.DefineType, buffer.data(), 8);
    TTtcStream s;
    if (row.ColumnType == 11)
      s.UB1(1).Var(0x12071).Var(4).UB1(1).Var(0x97).Var(0);
    else
      s.Clr("1234567");
    EXPECT_EQ(OraCodeOf([&] { bench.ReadRows(s.Bytes, 1); }), 3115);
    EXPECT_EQ(buffer, (std::array<uint8_t, 16>{})) << "nothing is stored";
  }
}

TEST(OraNetFetch, NumbersAndFloatsIntoDoubles) {
  TFetchBench bench;
  double value = 0;
  float single = 0;
  double binary = 0;
  double cut = 7;
  bench.Add(kNetTypeNumber, 4, &value, 8);
  bench.Add(100, 4, &single, 4);
  bench.Add(101, 22, &binary, 8);
  // A BINARY_DOUBLE define too small for its value is refused.
  bench.Add(101, 22, &cut, 4);
  TTtcStream s;
  // -12.5: exponent 62 - 0, digits 101 - 12 and 101 - 50, then 102.
  s.Clr(AsText(NumberImage("-12")).substr(0, 2) + std::string{static_cast<char>(51), static_cast<char>(102)});
  // 1.5f is 3F C0 00 00; on the wire its sign bit is set: BF C0 00 00.
  s.Clr(std::string{static_cast<char>(0xBF), static_cast<char>(0xC0), 0, 0});
  // 2.5 is 40 04 00 00 00 00 00 00; on the wire C0 04 ...
  const std::string twoAndAHalf{static_cast<char>(0xC0), 4, 0, 0, 0, 0, 0, 0};
  s.Clr(twoAndAHalf).Clr(twoAndAHalf);
  EXPECT_EQ(OraCodeOf([&] { bench.ReadRows(s.Bytes, 1); }), 3115);
  EXPECT_EQ(value, -12.5);
  EXPECT_EQ(single, 1.5f);
  EXPECT_EQ(binary, 2.5);
  EXPECT_EQ(cut, 7.0);
}

// ---- Text, truncation

TEST(OraNetFetch, TextLongerThanItsBufferIsReportedNotLost) {
  struct Row {
    const char* Name;
    uint16_t ColumnType;
    uint16_t DefineType;
    std::string Value;
    int32_t Size;
    std::string Stored;
    int16_t Indicator;
  };
  const std::string big(40000, 'x');
  const Row rows[] = {
      {"fits", 1, 1, "ABCDE", 5, "ABCDE", 0},
      {"cut", 1, 1, "ABCDEFGH", 5, "ABCDE", 8},
      {"terminated", 1, 5, "ABCDEFGH", 4, std::string("ABC\0", 4), 8},
      // a, e-acute (C3 A9), euro sign (E2 82 AC): 6 bytes; 4 keep a and e.
      {"multi-byte", 1, 1, "a\xC3\xA9\xE2\x82\xAC", 4, "a\xC3\xA9", 6},
      // RAW 0A 1B 2C as text: six digits; five bytes of room keep four.
      {"raw as hex", 23, 1, "\x0A\x1B\x2C", 5, "0A1B", 6},
      {"past 16 bits", 1, 1, big, 10, std::string(10, 'x'), -2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TFetchBench bench;
    std::array<char, 64> buffer{};
    buffer.fill('#');
    bench.Add(row.ColumnType, row.DefineType, buffer.data(), row.Size);
    TTtcStream s;
    s.Clr(row.Value);
    bench.ReadRows(s.Bytes, 1);
    EXPECT_EQ(std::string(buffer.data(), row.Stored.size()), row.Stored);
    EXPECT_EQ(buffer[static_cast<size_t>(row.Size)], '#') << "written past the buffer";
    EXPECT_EQ(bench.Indicators[0][0], row.Indicator);
    const bool cut = row.Indicator != 0;
    EXPECT_EQ(bench.ReturnCodes[0][0], cut ? 1406 : 0);
  }
}

TEST(OraNetFetch, AFetchWithACutValueSucceedsWithInformation) {
  TFetchBench bench;
  std::array<char, 8> buffer{};
  bench.Add(kNetTypeVarchar2, kNetTypeVarchar2, buffer.data(), 4);
  TNetStatement& st = bench.Statement;
  // Two rows wait in the row cache; the fetch of one needs no round trip.
  st.RowCache.PrefetchRows = 5;
  st.RowCache.Prepare(&st.Defines);
  st.RowCache.PrefetchAllowed = true;
  TTtcStream s;
  s.Clr("TOOLONG").Clr("OK");
  bench.Wire.Serve(s.Bytes);
  st.RowsRequested = 0;
  st.ReadRow(nullptr);
  st.ReadRow(nullptr);
  ASSERT_EQ(st.RowCache.LastRow, 2);

  EXPECT_EQ(DirectOCIStmtFetch(st.AsHandle(), bench.Error.AsHandle(), 1, 0, 0), OCI_SUCCESS_WITH_INFO);
  EXPECT_EQ(bench.Error.Code, 1406);
  EXPECT_EQ(bench.Error.Message, "ORA-01406: fetched column value was truncated\n");
  EXPECT_EQ(std::string(buffer.data(), 4), "TOOL");
  EXPECT_EQ(bench.Indicators[0][0], 7);

  bench.Error.SetError(0, "");
  EXPECT_EQ(DirectOCIStmtFetch(st.AsHandle(), bench.Error.AsHandle(), 1, 0, 0), OCI_SUCCESS);
  EXPECT_EQ(std::string(buffer.data(), 2), "OK");
  EXPECT_EQ(bench.Indicators[0][0], 0);
  EXPECT_EQ(bench.ReturnCodes[0][0], 0);
}

// A copy of an execute reply that comes after the fetch request is read as
// the fetch's answer: its describe information (message 16) gives it away,
// and the connection is closed instead of the rows passing for none.
TEST(OraNetFetch, DescribeInformationInAFetchReplyIsAProtocolFault) {
  TFetchBench bench;
  std::array<char, 8> buffer{};
  bench.Add(kNetTypeVarchar2, kNetTypeVarchar2, buffer.data(), 4);
  TNetStatement& st = bench.Statement;
  st.CursorId = 5;
  st.RowCache.Prepare(&st.Defines);
  TTtcStream reply;
  reply.UB1(16).UB1(0).Var(100).Var(1);
  bench.Wire.Serve(reply.Bytes);
  EXPECT_EQ(DirectOCIStmtFetch(st.AsHandle(), bench.Error.AsHandle(), 1, 0, 0), OCI_ERROR);
  EXPECT_EQ(bench.Error.Code, kNetProtocolError) << bench.Error.Message;
  EXPECT_FALSE(bench.Wire.Context.GetMarshaller().IsConnected());
}

// A statement no execution gave a server cursor (a REF cursor the server
// handed back unopened: cursor 0, or never converted and so without a
// session) has nothing to fetch: the fetch fails without a call.
TEST(OraNetFetch, AStatementWithoutAServerCursorFailsItsFetchWithoutACall) {
  for (const bool withSession : {true, false}) {
    TFetchBench bench;
    std::array<char, 8> buffer{};
    bench.Add(kNetTypeVarchar2, kNetTypeVarchar2, buffer.data(), 4);
    TNetStatement& st = bench.Statement;
    st.State = 1;
    if (!withSession) st.ServiceContext = nullptr;
    EXPECT_EQ(DirectOCIStmtFetch(st.AsHandle(), bench.Error.AsHandle(), 1, 0, 0), OCI_ERROR) << withSession;
    EXPECT_EQ(bench.Error.Code, 24338) << withSession;
    EXPECT_EQ(bench.Error.Message, "ORA-24338: statement handle not executed\n") << withSession;
    EXPECT_TRUE(bench.Wire.Sent().empty()) << withSession;
  }
}

// Rows of an array of structures: a value and its indicator, length and
// return code side by side, and a guard after them.
struct TStrideRecord {
  char Text[4];
  int16_t Indicator;
  uint16_t Length;
  uint16_t ReturnCode;
  uint16_t Guard;
};

// Return codes poisoned, guards set.
void PoisonRecords(std::span<TStrideRecord> records) {
  for (TStrideRecord& record : records) {
    std::memset(record.Text, '#', sizeof record.Text);
    record.ReturnCode = 0xEEEE;
    record.Guard = 0xAAAA;
  }
}

TEST(OraNetFetch, ReturnCodesReachTheCallersArraysAtTheirStride) {
  // Three rows, the middle one too long for its 4 bytes: return codes 0,
  // 1406, 0 in the callers' records, nothing outside them.
  TTtcStream s;
  s.Clr("ab").Clr("TOOLONG").Clr("cd");
  const uint32_t skip = sizeof(TStrideRecord);
  {
    SCOPED_TRACE("define");
    TFetchBench bench;
    TNetStatement& st = bench.Statement;
    auto column = std::make_unique<TNetColumnDescriptor>(&st);
    column->DataType = kNetTypeVarchar2;
    column->DataSize = 100;
    st.Columns.push_back(std::move(column));
    TStrideRecord records[3];
    PoisonRecords(records);
    void* define = nullptr;
    ASSERT_EQ(DirectOCIDefineByPos(st.AsHandle(), &define, bench.Error.AsHandle(), 1, records[0].Text, 4,
                                   kNetTypeVarchar2, &records[0].Indicator, &records[0].Length,
                                   &records[0].ReturnCode, 0),
              OCI_SUCCESS);
    ASSERT_EQ(DirectOCIDefineArrayOfStruct(define, bench.Error.AsHandle(), skip, skip, skip, skip), OCI_SUCCESS);
    bench.ReadRows(s.Bytes, 3);
    const uint16_t codes[] = {0, 1406, 0};
    const int16_t indicators[] = {0, 7, 0};
    for (size_t r = 0; r < 3; ++r) {
      EXPECT_EQ(records[r].ReturnCode, codes[r]) << r;
      EXPECT_EQ(records[r].Indicator, indicators[r]) << r;
      EXPECT_EQ(records[r].Guard, 0xAAAA) << r;
    }
    EXPECT_EQ(std::string(records[1].Text, 4), "TOOL");
  }
  {
    SCOPED_TRACE("PL/SQL array out bind");
    TFetchBench bench;
    TNetStatement& st = bench.Statement;
    st.SqlText = "BEGIN KX_FILL(:V); END;";
    ASSERT_EQ(st.Prepare(&bench.Error), OCI_SUCCESS);
    TStrideRecord records[3];
    PoisonRecords(records);
    uint32_t elements = 0;
    void* bind = nullptr;
    ASSERT_EQ(DirectOCIBindByName(st.AsHandle(), &bind, bench.Error.AsHandle(), "V", 1, records[0].Text, 4,
                                  kNetTypeVarchar2, &records[0].Indicator, &records[0].Length,
                                  &records[0].ReturnCode, 3, &elements, 0),
              OCI_SUCCESS);
    ASSERT_EQ(DirectOCIBindArrayOfStruct(bind, bench.Error.AsHandle(), skip, skip, skip, skip), OCI_SUCCESS);
    st.Binds[0]->CharsetId = 873;
    st.BindDirections = {0x10};
    TNetBindRefs binds = st.BindRefs();
    TTtcStream reply;
    reply.Var(3).Clr("ab").Var(0).Clr("TOOLONG").Var(0).Clr("cd").Var(0);
    bench.Wire.Serve(reply.Bytes);
    st.DefineRow = 0;
    st.ReadOutBinds(binds);
    EXPECT_TRUE(bench.Wire.ReplyConsumed());
    const uint16_t codes[] = {0, 1406, 0};
    for (size_t r = 0; r < 3; ++r) {
      EXPECT_EQ(records[r].ReturnCode, codes[r]) << r;
      EXPECT_EQ(records[r].Guard, 0xAAAA) << r;
    }
    EXPECT_EQ(records[1].Indicator, 7);
  }
}

// ---- Duplicate columns and the row cache

TEST(OraNetFetch, ClearBitsOfTheBitVectorRepeatThePreviousRow) {
  TFetchBench bench;
  std::array<std::array<char, 4>, 2> a{}, b{}, c{};
  for (auto* column : {&a, &b, &c}) {
    TNetDefine& d = bench.Add(kNetTypeVarchar2, kNetTypeVarchar2, column->data(), 4);
    d.ValueSkip = 4;
  }
  TTtcStream s;
  s.Clr("a1").Clr("b1").Clr("c1");
  s.Clr("a2").Clr("c2");  // bits 0 and 2 of 0x05: column 2 is not sent
  const TBytes bits{0x05};
  bench.ReadRows(s.Bytes, 2, &bits);
  EXPECT_TRUE(bench.Wire.ReplyConsumed());
  EXPECT_EQ(std::string(a[1].data(), 2), "a2");
  EXPECT_EQ(std::string(b[1].data(), 2), "b1");
  EXPECT_EQ(std::string(c[1].data(), 2), "c2");
}

TEST(OraNetFetch, BufferedDuplicatesTakeTheValueOfTheRowBefore) {
  TFetchBench bench;
  std::array<std::array<char, 4>, 3> a{}, b{};
  for (auto* column : {&a, &b}) bench.Add(kNetTypeVarchar2, kNetTypeVarchar2, column->data(), 4).ValueSkip = 4;
  TNetStatement& st = bench.Statement;
  st.RowCache.PrefetchRows = 5;
  st.RowCache.Prepare(&st.Defines);
  st.RowCache.PrefetchAllowed = true;
  st.RowCache.LastStatus = 100;
  TTtcStream s;
  s.Clr("a1").Clr("b1").Clr("a2").Clr("a3");
  bench.Wire.Serve(s.Bytes);
  st.RowsRequested = 0;
  const TBytes firstColumnOnly{0x01};
  st.ReadRow(nullptr);
  st.ReadRow(&firstColumnOnly);
  st.ReadRow(&firstColumnOnly);
  // One row, then the two others: the second fetch reaches the end.
  EXPECT_EQ(st.Fetch(&bench.Error, 1), OCI_SUCCESS);
  EXPECT_EQ(st.Fetch(&bench.Error, 3), OCI_NO_DATA);
  EXPECT_EQ(std::string(a[0].data(), 2), "a2");
  EXPECT_EQ(std::string(b[0].data(), 2), "b1");
  EXPECT_EQ(std::string(a[1].data(), 2), "a3");
  EXPECT_EQ(std::string(b[1].data(), 2), "b1");
  EXPECT_EQ(st.State, 3);
}

// Rows of plain cells are read straight from the packet when a value lies
// wholly inside it: wherever the packets split the rows (even inside a
// length byte or a value), every value, indicator, length and return code
// must come out the same, duplicates included.
TEST(OraNetFetch, PlainRowsComeOutTheSameWhereverThePacketsSplitThem) {
  struct Expected {
    int64_t Number;
    std::string Text;
    TBytes Date;
    std::string Raw;  // as stored in 4 bytes
    int16_t TextIndicator, RawIndicator;
    uint16_t RawLength, RawCode;
  };
  const TBytes date0 = DateImage(2020, 1, 2, 3, 4, 5);
  const TBytes date1 = DateImage(1999, 12, 31, 23, 59, 59);
  const TBytes date2 = DateImage(2021, 6, 30, 0, 0, 0);
  // Row 1 leaves out its text (bits 0x0D: columns 0, 2, 3), row 2 its RAW
  // (bits 0x07), a value that was cut: it is cut again.
  const Expected expected[3] = {
      {42, "first", date0, std::string("\x0A\x0B\0\0", 4), 0, 0, 2, 0},
      {-7, "first", date1, "\x01\x02\x03\x04", 0, 5, 4, 1406},
      {1234567890123, "", date2, "\x01\x02\x03\x04", -1, 5, 4, 1406},
  };
  TTtcStream s;
  s.Clr(AsText(NumberImage("42"))).Clr("first").Clr(AsText(date0)).Clr("\x0A\x0B");
  s.Clr(AsText(NumberImage("-7"))).Clr(AsText(date1)).Clr("\x01\x02\x03\x04\x05");
  s.Clr(AsText(NumberImage("1234567890123"))).Clr("").Clr(AsText(date2));
  const TBytes textLeftOut{0x0D}, rawLeftOut{0x07};
  for (size_t chunk = 1; chunk <= s.Bytes.size(); ++chunk) {
    SCOPED_TRACE("packets of " + std::to_string(chunk) + " bytes");
    TFetchBench bench;
    std::array<int64_t, 3> numbers{};
    std::array<std::array<char, 8>, 3> texts{};
    std::array<std::array<uint8_t, 7>, 3> dates{};
    std::array<std::array<char, 4>, 3> raws{};
    bench.Add(kNetTypeNumber, 3, numbers.data(), 8).ValueSkip = 8;
    bench.Add(kNetTypeVarchar2, kNetTypeVarchar2, texts.data(), 8).ValueSkip = 8;
    bench.Add(12, 12, dates.data(), 7).ValueSkip = 7;
    bench.Add(23, 23, raws.data(), 4).ValueSkip = 4;
    TNetStatement& st = bench.Statement;
    bench.Wire.Serve(s.Bytes, chunk);
    st.RowsRequested = 3;
    st.RowCache.Prepare(&st.Defines);
    st.ReadRow(nullptr);
    st.ReadRow(&textLeftOut);
    st.ReadRow(&rawLeftOut);
    EXPECT_TRUE(bench.Wire.ReplyConsumed());
    for (size_t r = 0; r < 3; ++r) {
      SCOPED_TRACE("row " + std::to_string(r));
      const Expected& e = expected[r];
      EXPECT_EQ(numbers[r], e.Number);
      EXPECT_EQ(bench.Indicators[1][r], e.TextIndicator);
      if (e.TextIndicator == 0) {
        EXPECT_EQ(std::string(texts[r].data(), bench.Lengths[1][r]), e.Text);
      }
      EXPECT_EQ(TBytes(dates[r].begin(), dates[r].end()), e.Date);
      EXPECT_EQ(std::string(raws[r].data(), 4), e.Raw);
      EXPECT_EQ(bench.Indicators[3][r], e.RawIndicator);
      EXPECT_EQ(bench.Lengths[3][r], e.RawLength);
      EXPECT_EQ(bench.ReturnCodes[3][r], e.RawCode);
    }
  }
}

// A value that cannot be converted, while errors are not deferred, fails
// the row only once the row is read to its end (the stream stays in step);
// the cells after it are not stored.
TEST(OraNetFetch, AValueThatCannotBeConvertedFailsItsRowOnceTheRowIsRead) {
  TFetchBench bench;
  int8_t small = 0x11;
  std::array<char, 8> text{};
  text.fill('#');
  bench.Add(kNetTypeNumber, 3, &small, 1);
  bench.Add(kNetTypeVarchar2, kNetTypeVarchar2, text.data(), 8);
  constexpr int16_t kUnwritten = 0x7777;
  for (int c = 0; c < 2; ++c) bench.Indicators[c][0] = kUnwritten;
  TTtcStream s;
  s.Clr(AsText(NumberImage("300"))).Clr("after");  // 300 > 127: ORA-01455
  EXPECT_EQ(OraCodeOf([&] { bench.ReadRows(s.Bytes, 1); }), 1455);
  EXPECT_TRUE(bench.Wire.ReplyConsumed());
  EXPECT_EQ(small, 0x11);
  EXPECT_EQ(text[0], '#');
  EXPECT_EQ(bench.Indicators[0][0], kUnwritten);
  EXPECT_EQ(bench.Indicators[1][0], kUnwritten);
}

// A define given another type between two replies is read by its new type.
TEST(OraNetFetch, ADefineRetypedBetweenRepliesIsReadByItsNewType) {
  TFetchBench bench;
  std::array<uint8_t, 22> buffer{};
  TNetDefine& define = bench.Add(kNetTypeNumber, 6, buffer.data(), 22);
  TTtcStream first;
  first.Clr(AsText(NumberImage("1234")));
  bench.ReadRows(first.Bytes, 1);
  // Type 6: a length byte, then the image C2 0D 23 (12, 34).
  EXPECT_EQ(TBytes(buffer.begin(), buffer.begin() + 4), (TBytes{3, 0xC2, 0x0D, 0x23}));
  define.DataType = 3;
  define.ValueSize = 8;
  TTtcStream second;
  second.Clr(AsText(NumberImage("-5")));
  bench.ReadRows(second.Bytes, 1);
  int64_t value = 0;
  std::memcpy(&value, buffer.data(), sizeof value);
  EXPECT_EQ(value, -5);
  EXPECT_EQ(bench.Lengths[0][0], 8);
}

// The value buffers of the working row and of the cached rows, as the
// data pointers of their cells.
std::vector<const uint8_t*> CellBuffers(TNetCursorList& cache) {
  std::vector<const uint8_t*> buffers;
  for (int32_t r = 0; r < cache.RowCount(); ++r)
    for (const TNetCell& cell : cache.Row(r)) buffers.push_back(cell.Value.data());
  return buffers;
}

TEST(OraNetFetch, ASteadyFetchReadsCellsIntoTheBuffersItAlreadyHas) {
  // Each reply: one row for the caller (the working row), two for the
  // cache; values of one length throughout, so that no buffer needs to
  // grow.  Bits 0x01: the second column repeats the row before.
  TFetchBench bench;
  std::array<std::array<char, 4>, 2> a{}, b{};
  for (auto* column : {&a, &b}) bench.Add(kNetTypeVarchar2, kNetTypeVarchar2, column->data(), 4).ValueSkip = 4;
  TNetStatement& st = bench.Statement;
  st.RowCache.PrefetchRows = 2;
  st.RowCache.Prepare(&st.Defines);
  st.RowCache.PrefetchAllowed = true;
  const TBytes firstColumnOnly{0x01};
  auto readReply = [&](std::initializer_list<const char*> cells, int duplicateRow) {
    TTtcStream s;
    for (const char* cell : cells) s.Clr(cell);
    bench.Wire.Vio.InputPos = 0;
    bench.Wire.Serve(s.Bytes);
    st.RowsRequested = 1;
    st.DefineRow = 0;
    for (int r = 0; r < 3; ++r) st.ReadRow(r == duplicateRow ? &firstColumnOnly : nullptr);
    EXPECT_TRUE(bench.Wire.ReplyConsumed());
  };
  auto text = [](const std::array<char, 4>& buffer) { return std::string(buffer.data(), 2); };

  readReply({"r1", "s1", "r2", "s2", "r3"}, 2);
  EXPECT_EQ(text(a[0]) + text(b[0]), "r1s1");
  ASSERT_EQ(st.Fetch(&bench.Error, 2), OCI_SUCCESS);
  EXPECT_EQ(text(a[0]) + text(b[0]) + text(a[1]) + text(b[1]), "r2s2r3s2");

  const std::vector<const uint8_t*> before = CellBuffers(st.RowCache);
  readReply({"r4", "s4", "r5", "r6", "s6"}, 1);
  EXPECT_EQ(CellBuffers(st.RowCache), before) << "a cell of the second reply got a new buffer";
  EXPECT_EQ(text(a[0]) + text(b[0]), "r4s4");
  ASSERT_EQ(st.Fetch(&bench.Error, 2), OCI_SUCCESS);
  EXPECT_EQ(text(a[0]) + text(b[0]) + text(a[1]) + text(b[1]), "r5s4r6s6");
}

// ---- ROWID

// Data object 73841, file 4, block 151, row 0: AAASBx AAE AAAACX AAA in the
// alphabet A-Z a-z 0-9 + / (six bits a character).
const char* const kRowidText = "AAASBxAAEAAAACXAAA";

TEST(OraNetFetch, RowidTextNeverRunsPastItsBuffer) {
  struct Row {
    int32_t Size;
    std::string Stored;  // terminator included
    int16_t Indicator;
  };
  const Row rows[] = {{19, std::string(kRowidText) + '\0', 0}, {10, std::string(kRowidText, 9) + '\0', 18}, {1, std::string(1, '\0'), 18}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Size);
    TFetchBench bench;
    std::array<char, 32> buffer{};
    buffer.fill('#');
    bench.Add(kNetTypeRowid, kNetTypeVarchar2, buffer.data(), row.Size);
    TTtcStream s;
    // ROWID cell: a byte 1, then UB4 object, UB2 file, UB1 kind, UB4
    // block, UB2 row.
    s.UB1(1).Var(73841).Var(4).UB1(0).Var(151).Var(0);
    bench.ReadRows(s.Bytes, 1);
    EXPECT_EQ(std::string(buffer.data(), row.Stored.size()), row.Stored);
    EXPECT_EQ(buffer[static_cast<size_t>(row.Size)], '#');
    EXPECT_EQ(bench.Indicators[0][0], row.Indicator);
  }
}

TEST(OraNetFetch, RowidToCharCutsToTheBuffer) {
  TNetEnvironmentHandle environment(0);
  TNetRowidDescriptor rowid(&environment);
  rowid.PhysicalRowid = {0, 0, 1, 0x20, 0x71, 0, 4, 0, 0, 0, 0x97, 0, 0};
  std::array<char, 32> buffer{};
  buffer.fill('#');
  uint16_t length = 32;
  ASSERT_EQ(DirectOCIRowidToChar(rowid.AsHandle(), buffer.data(), &length, nullptr), OCI_SUCCESS);
  EXPECT_EQ(length, 18);
  EXPECT_EQ(std::string(buffer.data()), kRowidText);
  buffer.fill('#');
  length = 8;
  ASSERT_EQ(DirectOCIRowidToChar(rowid.AsHandle(), buffer.data(), &length, nullptr), OCI_SUCCESS);
  EXPECT_EQ(length, 7);
  EXPECT_EQ(std::string(buffer.data()), std::string(kRowidText, 7));
  EXPECT_EQ(buffer[8], '#');
}

// ---- Date-time values

// The database zone is +05:30, the session's differs, and neither is the
// process's: values are 2024-07-01 12:00:00 in the database zone, that is
// 06:30:00 UTC (Python: datetime(2024,7,1,12) - timedelta(minutes=330)).
// Every define shows the session's clock; the WITH LOCAL TIME ZONE
// descriptor through GetDate and GetTime, whatever the process's zone.
// Outside the all-in-one call the server sends each cell in its define's
// type, so the TIMESTAMP and DATE cells come on the session's clock there
// and stay as they are; the WITH LOCAL TIME ZONE cell is moved in every
// call mode.
TEST(OraNetFetch, LocalTimeZoneValuesShowTheSessionClock) {
  const TBytes wire = DateImage(2024, 7, 1, 12, 0, 0);
  // Session zone Africa/Algiers, +01:00 in 2024 (zoneinfo): 07:30.  The
  // offset half of the zone value is deliberately wrong: the region rules.
  const int32_t row = test::ZoneRowNamed("Africa/Algiers");
  ASSERT_GE(row, 0);
  const TBytes algiers = DateImage(2024, 7, 1, 7, 30, 0);
  for (const uint8_t callMode : {1, 0, 2}) {
    SCOPED_TRACE(static_cast<int>(callMode));
    TTtcStream s;
    // Outside the all-in-one calls each cell is followed by its indicator.
    for (int i = 0; i < 3; ++i) {
      s.Clr(AsText(i == 0 || callMode == 1 ? wire : algiers));
      if (callMode != 1) s.Var(0);
    }
    TFetchBench bench;
    bench.Statement.CallMode = callMode;
    bench.Wire.Context.DbTimeZoneMinutes = 330;
    TNetTimestampDescriptor ltz(&bench.Wire.Environment, 70);  // WITH LOCAL TIME ZONE
    TNetTimestampDescriptor plain(&bench.Wire.Environment, 68);  // TIMESTAMP
    std::array<uint8_t, 8> date{};
    void* ltzHandle = ltz.AsHandle();
    void* plainHandle = plain.AsHandle();
    bench.Add(232, 232, &ltzHandle, sizeof(void*));
    bench.Add(232, 187, &plainHandle, sizeof(void*));
    bench.Add(232, 12, date.data(), 7);
    bench.Statement.SessionTimeZone =
        static_cast<int64_t>(uint64_t{static_cast<uint32_t>(-300)} << 32 | static_cast<uint32_t>(row));
    bench.ReadRows(s.Bytes, 1);

    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint32_t nanoseconds = 1;
    ltz.Value.GetDate(year, month, day);
    ltz.Value.GetTime(hour, minute, second, nanoseconds);
    EXPECT_EQ(DateImage(year, month, day, hour, minute, second), algiers);
    EXPECT_EQ(nanoseconds, 0u);
    EXPECT_EQ(TBytes(plain.Value.Bytes().begin(), plain.Value.Bytes().begin() + 7), algiers);
    EXPECT_EQ(TBytes(date.begin(), date.begin() + 7), algiers);
  }
}

// A region's offset is the one in force at the value's UTC instant, not at
// the database clock's reading: America/New_York changed to daylight time
// at 2024-03-10 07:00 UTC.  With the database at +05:30, 12:00 on the
// database clock is 06:30 UTC, still standard time (-05:00): 01:30; 13:00
// is 07:30 UTC, daylight time (-04:00): 03:30 (Python's zoneinfo).
TEST(OraNetFetch, LocalTimeZoneValuesTakeTheRegionOffsetAtTheirInstant) {
  const int32_t row = test::ZoneRowNamed("America/New_York");
  ASSERT_GE(row, 0);
  TTtcStream s;
  s.Clr(AsText(DateImage(2024, 3, 10, 12, 0, 0))).Clr(AsText(DateImage(2024, 3, 10, 13, 0, 0)));
  TFetchBench bench;
  bench.Wire.Context.DbTimeZoneMinutes = 330;
  std::array<uint8_t, 8> before{}, after{};
  bench.Add(232, 12, before.data(), 7);
  bench.Add(232, 12, after.data(), 7);
  bench.Statement.SessionTimeZone = static_cast<int64_t>(uint64_t{0} << 32 | static_cast<uint32_t>(row));
  bench.ReadRows(s.Bytes, 1);
  EXPECT_EQ(TBytes(before.begin(), before.begin() + 7), DateImage(2024, 3, 10, 1, 30, 0));
  EXPECT_EQ(TBytes(after.begin(), after.begin() + 7), DateImage(2024, 3, 10, 3, 30, 0));
}

TEST(OraNetFetch, IntervalBytesReachTheirDescriptor) {
  TFetchBench bench;
  TNetIntervalDescriptor interval(&bench.Wire.Environment, OCI_DTYPE_INTERVAL_YM);
  void* handle = interval.AsHandle();
  bench.Add(189, 189, &handle, sizeof(void*));
  // -1 year -3 months: 0x80000000 - 1 big-endian, then 60 - 3.
  TTtcStream s;
  s.Clr(std::string{0x7F, static_cast<char>(0xFF), static_cast<char>(0xFF), static_cast<char>(0xFF), 57});
  bench.ReadRows(s.Bytes, 1);
  int32_t years = 0, months = 0;
  interval.Value->GetYearMonth(years, months);
  EXPECT_EQ(years, -1);
  EXPECT_EQ(months, -3);
  // A cell of another length is not an interval.
  TTtcStream bad;
  bad.Clr("abc");
  EXPECT_EQ(OraCodeOf([&] { bench.ReadRows(bad.Bytes, 1); }), 3115);
}

// ---- Out binds

// A cursor column's cell is one form in every call that fetches: a length
// byte, the cursor's describe information (with the byte before its first
// column, as the all-in-one calls send it) and its two-byte number; the
// legacy call's rows (CallModes 0 and 2) add the indicator each of their
// cells has.  The statement that takes the cell gets the number and the
// columns, and the column after it is read in step.
TEST(OraNetFetch, ACursorCellHasOneFormInEveryCallThatFetches) {
  constexpr uint16_t kCursorColumn = 102;
  constexpr uint16_t kResultSetDefine = 116;
  for (const uint8_t mode : {0, 1, 2}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TFetchBench bench;
    TNetStatement& st = bench.Statement;
    st.CallMode = mode;
    TNetStatement child(&bench.Wire.Environment);
    void* handle = child.AsHandle();
    std::array<char, 4> text{};
    bench.Add(kCursorColumn, kResultSetDefine, &handle, sizeof handle);
    bench.Add(kNetTypeVarchar2, kNetTypeVarchar2, text.data(), 4);
    TTtcStream s;
    s.UB1(1).Var(22).Var(1).UB1(0);                          // row size 22, one column
    s.UB1(2).UB1(0).UB1(0).Var(0).Var(22).Var(0).Var(0);     // NUMBER, 22 bytes
    s.UB1(1).UB1(0).LengthAndClr("M").Var(0).Var(0).Var(0);  // nullable, named M
    s.Var(0).Var(0).Var(0).Var(0).Var(0);                    // the trailing fields (TTC 10)
    s.Var(300);
    if (mode != 1) s.Var(0);
    s.Clr("zz");
    if (mode != 1) s.Var(0);
    bench.ReadRows(s.Bytes, 1);
    EXPECT_TRUE(bench.Wire.ReplyConsumed());
    EXPECT_EQ(child.CursorId, 300u);
    EXPECT_EQ(child.State, 2);
    ASSERT_EQ(child.Columns.size(), 1u);
    EXPECT_EQ(child.Columns[0]->Name, "M");
    EXPECT_EQ(child.Columns[0]->DataSize, 22u);
    EXPECT_EQ(std::string(text.data(), 2), "zz");
    EXPECT_EQ(bench.Indicators[1][0], 0);
    // Nothing to close on the scripted session.
    child.CursorId = 0;
  }
}

TEST(OraNetFetch, OutBindsSkipMissingElementsAndStayInsideTheirArrays) {
  TFetchBench bench;
  TNetStatement& st = bench.Statement;
  std::array<std::array<char, 4>, 2> values{};
  values[0].fill('#');
  values[1].fill('#');
  int16_t indicators[2] = {9, 9};
  uint16_t lengths[2] = {9, 9};
  uint32_t elements = 0;
  auto bind = std::make_unique<TNetBind>(&st);
  bind->DataType = kNetTypeVarchar2;
  bind->CharsetId = 873;
  bind->ValuePtr = values.data();
  bind->ValueSize = 4;
  bind->IndicatorPtr = indicators;
  bind->LengthPtr = lengths;
  bind->MaxArrayLength = 2;
  bind->CurrentElementsPtr = &elements;
  st.Binds.push_back(std::move(bind));
  st.BindDirections = {0x10};
  TNetBindRefs binds = st.BindRefs();
  TTtcStream s;
  // Four elements: one skipped (indicator 3105), three sent, two room.
  s.Var(4).Clr("x").Var(3105).Clr("ab").Var(0).Clr("cd").Var(0).Clr("ef").Var(0);
  bench.Wire.Serve(s.Bytes);
  st.DefineRow = 0;
  st.ReadOutBinds(binds);
  EXPECT_TRUE(bench.Wire.ReplyConsumed());
  EXPECT_EQ(elements, 4u);
  EXPECT_EQ(std::string(values[0].data(), 2), "ab");
  EXPECT_EQ(std::string(values[1].data(), 2), "cd");
  EXPECT_EQ(lengths[0], 2);
  EXPECT_EQ(indicators[1], 0);
  EXPECT_EQ(st.DefineRow, 1u);
}

}  // namespace
}  // namespace kx
