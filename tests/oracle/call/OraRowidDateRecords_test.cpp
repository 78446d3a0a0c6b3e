// ROWID text forms from each old-client structure and through a ROWID
// descriptor, and the DATE and SQL time-stamp record conversions.
// Expected values: the base-64 digits computed in Python with RFC 4648's
// alphabet (and base64.b64encode for the plain form), day numbers from
// Python's date.toordinal(), date-time values from (datetime(...) -
// datetime(1899, 12, 30)) / timedelta(days=1), and Oracle's published DATE
// byte layout worked by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FakeValueRoutines.h"
#include "OraCallTestUtil.h"
#include "core/KxExceptions.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraDateRecords.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraRowid.h"
#include "oracle/call/OraValues.h"

namespace orarowid_test {

using namespace kx;
using oracall_test::ExpectMessage;
using oracall_values_fake::State;
using oracall_values_fake::TFakeEnvironment;

// Copies the value in host byte order. memcpy allows an offset that is not aligned for T; the
// caller must leave sizeof(T) bytes from at, as nothing checks it.
template <class T>
void PutHost(std::vector<uint8_t>& bytes, size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// Writes the highest byte first: 0x1A2B with width 4 becomes 00 00 1A 2B. The width must not
// exceed 4, since a shift of 32 on a uint32_t is undefined.
void PutBigEndian(std::vector<uint8_t>& bytes, size_t at, uint32_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}

// Python: ''.join(A[(v >> 6*i) & 63] for i in reversed(range(n))).
TEST(OraRowId, Base64DigitsOfNumbersAndBytes) {
  // Lead counts the leading bytes taken as one number and padded with zero bits on the left: two
  // bytes, 0x1234 = 4660, give the three digits 1, 8 and 52, or BI0. With Lead 0 the bits are
  // padded on the right instead, so a last byte of 0x10 gives EA.
  struct {
    std::vector<uint8_t> Bytes;
    int Lead;
    const char* Digits;
  } const rows[] = {
      {{0x00, 0x01, 0x20, 0x30}, 4, "AAASAw"},  // 73776
      {{0xFF, 0xFF, 0xFF, 0xFF}, 4, "D/////"},
      {{0x00, 0x00, 0x00, 0x01}, 4, "AAAAAB"},
      {{0xFF, 0xFF}, 2, "P//"},
      {{0x12, 0x34}, 2, "BI0"},
      {{0xC1, 0x02, 0xFF}, 0, "wQL/"},  // base64.b64encode(b'\xc1\x02\xff')
      {{0xC1, 0x02, 0xFF, 0x10}, 0, "wQL/EA"},  // b64encode less its "=="
      {{}, 0, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(EncodeRowIdBase64(r.Bytes.data(), r.Bytes.size(), r.Lead), r.Digits) << r.Digits;
}

// Object 73776, file 4, block 2170, row 0 is AAASAwAAEAAAAh6AAA from every
// source; object 0 gives the restricted hexadecimal form.  Blocks and rows
// whose lowest byte is 0 and blocks past 24 bits read as they are.
TEST(OraRowId, ExtendedAndRestrictedFormsFromEachSource) {
  // Extended text is six digits of object, three of file, six of block and three of row, so block
  // 256 is AAAAEA and row 256 is AEA. The restricted text changes the order to block, row, file.
  struct {
    uint32_t Object, File, Block, Row;
    const char* Text;
  } const rows[] = {
      {73776, 4, 2170, 0, "AAASAwAAEAAAAh6AAA"},
      {73776, 4, 256, 256, "AAASAwAAEAAAAEAAEA"},
      {73776, 4, 16777216, 1, "AAASAwAAEABAAAAAAB"},
      {73776, 4, 305419896, 600, "AAASAwAAEASNFZ4AJY"},
      {0, 7, 0x1A2B, 0x8001, "00001A2B.8001.0007"},
      {0, 7, 305419896, 1, "12345678.0001.0007"},
      {0, 0xFFFF, 0xFFFFFFFF, 0xFFFF, "FFFFFFFF.FFFF.FFFF"},
  };
  for (const auto& r : rows) {
    // The area as the client lays it out: the gap bytes (6, 7) and what
    // follows the row filled with another value.
    std::vector<uint8_t> area(kOra7RowIdAreaRead + 2, 0xEE);
    // The object takes bytes 0 to 3, the file 4 and 5, the block 8 to 11 and the row 12 and 13. A
    // block read from byte 6 would take in the 0xEE filler and change the text.
    PutHost<uint32_t>(area, 0, r.Object);
    PutHost<uint16_t>(area, 4, static_cast<uint16_t>(r.File));
    PutHost<uint32_t>(area, 8, r.Block);
    PutHost<uint16_t>(area, 12, static_cast<uint16_t>(r.Row));
    EXPECT_EQ(RowIdToText(area), r.Text) << "Oracle 7 area " << r.Text;

    // The offsets match the area above, but this vector ends exactly at the record size, with no
    // spare bytes behind it.
    std::vector<uint8_t> record(kOci80RowIdRecordSize, 0xEE);
    PutHost<uint32_t>(record, 0, r.Object);
    PutHost<uint16_t>(record, 4, static_cast<uint16_t>(r.File));
    PutHost<uint32_t>(record, 8, r.Block);
    PutHost<uint16_t>(record, 12, static_cast<uint16_t>(r.Row));
    EXPECT_EQ(RowIdRecToText(record), r.Text) << "OCI 8.0 record " << r.Text;

    // This form is packed and big-endian: after the leading 1 the fields follow without a gap and
    // end at byte 12, so the host-order offsets above do not apply.
    std::vector<uint8_t> universal(kOci81RowIdSize, 0);
    universal[0] = 1;
    PutBigEndian(universal, 1, r.Object, 4);
    PutBigEndian(universal, 5, r.File, 2);
    PutBigEndian(universal, 7, r.Block, 4);
    PutBigEndian(universal, 11, r.Row, 2);
    EXPECT_EQ(URowIdToText(universal), r.Text) << "OCI 8.1 bytes " << r.Text;
  }
  // The length of 4 covers the leading byte and three bytes of key. The 0x99 lies past it and must
  // not reach the text, which is an asterisk and the plain base-64 digits.
  const std::vector<uint8_t> logical = {kOci81LogicalRowId, 0xC1, 0x02, 0xFF, 0x99};
  EXPECT_EQ(LogicalRowIdToText(logical, 4), "*wQL/");
}

TEST(OraRowId, ShortStructuresAreRefused) {
  // Twelve bytes stop just before the row number of the two host-order layouts and cut off the low
  // byte of the row in the packed one.
  const std::vector<uint8_t> shortBytes(12, 0);
  EXPECT_THROW(RowIdToText(shortBytes), EConvertError);
  EXPECT_THROW(RowIdRecToText(std::span<const uint8_t>(shortBytes).first(13 - 1)), EConvertError);
  EXPECT_THROW(URowIdToText(shortBytes), EConvertError);
  // A length of 13 claims one byte more than the span holds, and 0 leaves not even the leading
  // byte.
  EXPECT_THROW(LogicalRowIdToText(shortBytes, 13), EConvertError);
  EXPECT_THROW(LogicalRowIdToText(shortBytes, 0), EConvertError);
}

// Each read allocates one ROWID descriptor and frees it again, whatever
// the outcome (the stand-in counts live descriptors).
TEST(OraRowId, StatementRowIdFreesItsDescriptorEveryTime) {
  TFakeEnvironment fake;
  TOCIEnvironment* env = fake.Get();
  int statement = 0;
  // The captures are by reference and the fake's state is looked up during the call, so each read
  // runs under whatever State() was set to just before it.
  auto read = [&] {
    return ReadStatementRowId(fake.API(), 9200, env->EnvHandle(), env->ErrorHandle(), &statement, false);
  };
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read(), "AAASAwAAEAAAAh6AAA");
    EXPECT_EQ(State().Live[OCI_DTYPE_ROWID], 0) << "read " << i;
  }
  // No data is an ordinary outcome, an empty text instead of an exception, but the descriptor is
  // already allocated by then and must still be freed.
  State().RowIdAttrStatus = OCI_NO_DATA;
  EXPECT_EQ(read(), "");
  EXPECT_EQ(State().Live[OCI_DTYPE_ROWID], 0) << "no row";
  State().RowIdAttrStatus = OCI_ERROR;
  ExpectMessage(read, "ORA-01002: fetch out of sequence", "attribute failure");
  EXPECT_EQ(State().Live[OCI_DTYPE_ROWID], 0) << "attribute failure";
  // The attribute status has to be reset first; otherwise the read would fail there and never
  // reach the text conversion this case is about.
  State().RowIdAttrStatus = OCI_SUCCESS;
  State().FailRowIdToChar = true;
  // The error code is wanted here, not the message. ADD_FAILURE does not leave the test, so the
  // descriptor count below is checked even when nothing is thrown.
  try {
    read();
    ADD_FAILURE() << "no exception";
  } catch (const EOraError& e) {
    EXPECT_EQ(e.ErrorCode, 1410);
  }
  EXPECT_EQ(State().Live[OCI_DTYPE_ROWID], 0) << "text failure";
  EXPECT_ANY_THROW(ReadStatementRowId(fake.API(), 8170, env->EnvHandle(), env->ErrorHandle(), &statement, false));
  EXPECT_EQ(State().Live[OCI_DTYPE_ROWID], 0) << "old client";
}

// Bytes holds century and year plus 100, month, day, then hour, minute and second plus 1. Day 1 is
// 0001-01-01. Day and Time are not read when Error is set.
struct DateRow {
  std::vector<uint8_t> Bytes;
  int32_t Day;   // date.toordinal()
  int32_t Time;  // milliseconds
  const char* Error;  // null: valid
};

// In the first row 120 and 124 give 20 * 100 + 24 = 2024, and 13, 31, 1 give 12:30:00, which is
// 45000000 ms. A bad date and a bad time raise different messages, so an hour byte of 25 must
// report the time.
TEST(OraDateRecords, DateBytesToTimeStamp) {
  const DateRow rows[] = {
      {{120, 124, 2, 29, 13, 31, 1}, 738945, 45000000, nullptr},
      {{100, 101, 1, 1, 1, 1, 1}, 1, 0, nullptr},
      {{199, 199, 12, 31, 24, 60, 60}, 3652059, 86399000, nullptr},
      {{119, 100, 3, 1, 1, 1, 1}, 693655, 0, nullptr},
      {{116, 100, 2, 29, 1, 1, 2}, 584082, 1000, nullptr},
      {{119, 199, 2, 29, 1, 1, 1}, 0, 0, SDateEncodeError},  // 1999-02-29
      // 44 BC, 1 BC and year 0: no day number, never the AD year.
      {{100, 56, 3, 15, 1, 1, 1}, 0, 0, SDateEncodeError},
      {{100, 99, 1, 1, 1, 1, 1}, 0, 0, SDateEncodeError},
      {{100, 100, 1, 1, 1, 1, 1}, 0, 0, SDateEncodeError},
      {{120, 124, 13, 1, 1, 1, 1}, 0, 0, SDateEncodeError},
      {{120, 124, 4, 31, 1, 1, 1}, 0, 0, SDateEncodeError},
      {{120, 124, 4, 0, 1, 1, 1}, 0, 0, SDateEncodeError},
      {{120, 124, 4, 1, 25, 1, 1}, 0, 0, STimeEncodeError},
      {{120, 124, 4, 1, 1, 0, 1}, 0, 0, STimeEncodeError},
      {{120, 124, 4, 1, 1, 1, 61}, 0, 0, STimeEncodeError},
      {{120, 124, 4, 1, 1, 1}, 0, 0, SDateEncodeError},
  };
  for (const DateRow& r : rows) {
    // The label uses the first four bytes, which even the six-byte row has.
    const std::string label = std::to_string(r.Bytes[0]) + "," + std::to_string(r.Bytes[1]) + "," +
                              std::to_string(r.Bytes[2]) + "," + std::to_string(r.Bytes[3]);
    if (r.Error) {
      ExpectMessage([&] { OraDateToTimeStamp(r.Bytes); }, r.Error, label);
      EXPECT_THROW(OraDateToDateTime(r.Bytes), EConvertError) << label;
      continue;
    }
    const TTimeStamp ts = OraDateToTimeStamp(r.Bytes);
    EXPECT_EQ(ts.Date, r.Day) << label;
    EXPECT_EQ(ts.Time, r.Time) << label;
    // Exact comparison works because these products stay far below 2^53: the largest day, 3652059,
    // gives about 3.2e14 milliseconds.
    EXPECT_EQ(OraDateToMSecs(r.Bytes), static_cast<double>(r.Day) * 86400000.0 + r.Time) << label;
  }
  // Day 0 of a date-time value is 1899-12-30, ordinal 693594, so 738945 becomes 45351, and
  // 45000000 of 86400000 ms adds .5208333.
  EXPECT_DOUBLE_EQ(OraDateToDateTime(rows[0].Bytes), 45351.520833333336);
}

TEST(OraDateRecords, DateTimeToDateBytes) {
  struct {
    double Value;
    std::vector<uint8_t> Bytes;
  } const rows[] = {
      {36526.0000115625, {120, 100, 1, 1, 1, 1, 1}},  // 2000-01-01 00:00:00.999, milliseconds dropped
      {45351.520833333336, {120, 124, 2, 29, 13, 31, 1}},
      {0.0, {118, 199, 12, 30, 1, 1, 1}},
      {-693593.0, {100, 101, 1, 1, 1, 1, 1}},
  };
  for (const auto& r : rows) {
    std::vector<uint8_t> out(7, 0);
    DateTimeToOraDate(out, r.Value);
    EXPECT_EQ(out, r.Bytes) << r.Value;
  }
  std::vector<uint8_t> out(7, 0);
  MSecsToOraDate(out, 738945.0 * 86400000.0 + 45000000.7);
  EXPECT_EQ(out, (std::vector<uint8_t>{120, 124, 2, 29, 13, 31, 1}));
  // Zero milliseconds is day 0, one before 0001-01-01; day 3652060 is one past 9999-12-31. Both
  // ends must raise instead of wrapping into the century byte.
  EXPECT_THROW(MSecsToOraDate(out, 0), EConvertError);
  EXPECT_THROW(MSecsToOraDate(out, 3652060.0 * 86400000.0), EConvertError);
  EXPECT_THROW(DateTimeToOraDate(out, 1e9), EConvertError);
  std::vector<uint8_t> shortOut(6, 0);
  EXPECT_THROW(DateTimeToOraDate(shortOut, 0), EConvertError);
}

// Runs the same checks with the fake environment and with a null one, so both kinds of time stamp
// must agree. FFake belongs to the fixture and therefore outlives the time stamps, which are
// locals of the test bodies.
class OraTimeStampRecords : public ::testing::TestWithParam<bool> {
 protected:
  TOCIEnvironment* Env() const { return GetParam() ? FFake.Get() : nullptr; }
  TFakeEnvironment FFake;
};

INSTANTIATE_TEST_SUITE_P(Forms, OraTimeStampRecords, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Environment" : "ClientSide"; });

TEST_P(OraTimeStampRecords, RecordsCarryMicroseconds) {
  auto ts = TOraTimeStamp::CreateWithEnvironment(Env(), dtTimeStamp);
  TSQLTimeStamp record{2024, 2, 29, 12, 30, 0, 123456};
  SQLTimeStampToOraTimeStamp(*ts, record);
  uint8_t h = 0, mi = 0, s = 0;
  uint32_t ns = 0;
  ts->GetTime(h, mi, s, ns);
  EXPECT_EQ(ns, 123456000u);
  TSQLTimeStamp back{};
  OraTimeStampToSQLTimeStamp(*ts, back);
  EXPECT_EQ(CompareSQLTimeStamps(back, record), 0);
  // The nanoseconds past the last whole microsecond are cut off, not rounded: 123456999 reads back
  // as 123456, not 123457.
  ts->Construct(2024, 2, 29, 12, 30, 0, 123456999, "");
  OraTimeStampToSQLTimeStamp(*ts, back);
  EXPECT_EQ(back.Fractions, 123456u);

  SQLTimeStampToOraTimeStamp(*ts, NullSQLTimeStamp);
  EXPECT_TRUE(ts->GetIsNull());
  // A nonzero year makes sure the record is not blank beforehand, so the conversion of a null time
  // stamp has to clear it.
  back.Year = 7;
  OraTimeStampToSQLTimeStamp(*ts, back);
  EXPECT_TRUE(IsSQLTimeStampBlank(back));

  // 44 BC does not fit the record; it must not arrive as 44 AD.
  ts->Construct(-44, 3, 15, 0, 0, 0, 0, "");
  EXPECT_THROW(OraTimeStampToSQLTimeStamp(*ts, back), EConvertError);
  TSQLTimeStamp tooLate{10000, 1, 1, 0, 0, 0, 0};
  EXPECT_THROW(SQLTimeStampToOraTimeStamp(*ts, tooLate), EConvertError);
}

// The record's zone: the hour carries the sign, the minute is 0..59, and
// hour 0 with minutes is negative (KxTimeStamp.h).
TEST_P(OraTimeStampRecords, OffsetRecordsAndZoneTexts) {
  // Oracle gives hour and minute the same sign, while the record keeps its minute positive. Thus
  // -3 and 30 become -3 and -30, meaning 210 minutes behind UTC, and must come back as -3 and 30.
  struct {
    int16_t Hour, Minute;
    int8_t OraHour, OraMinute;
    const char* Text;
  } const rows[] = {
      {-8, 0, -8, 0, "2020-01-01 10:00:00.000000 -08:00"},
      {5, 45, 5, 45, "2020-01-01 10:00:00.000000 +05:45"},
      {-3, 30, -3, -30, "2020-01-01 10:00:00.000000 -03:30"},
      {0, 30, 0, -30, "2020-01-01 10:00:00.000000 -00:30"},
      {0, 0, 0, 0, "2020-01-01 10:00:00.000000 +00:00"},
  };
  for (const auto& r : rows) {
    auto ts = TOraTimeStamp::CreateWithEnvironment(Env(), dtTimeStampTZ);
    const TSQLTimeStampOffset record{2020, 1, 1, 10, 0, 0, 0, r.Hour, r.Minute};
    SQLTimeStampOffsetToOraTimeStamp(*ts, record);
    int8_t h = 0, m = 0;
    ts->GetTimeZoneOffset(h, m);
    EXPECT_EQ(h, r.OraHour) << r.Text;
    EXPECT_EQ(m, r.OraMinute) << r.Text;
    EXPECT_EQ(ts->GetAsString(), r.Text);
    TSQLTimeStampOffset back{};
    OraTimeStampToSQLTimeStampOffset(*ts, back);
    EXPECT_EQ(back.TimeZoneHour, r.Hour) << r.Text;
    EXPECT_EQ(back.TimeZoneMinute, r.Minute) << r.Text;
    EXPECT_EQ(CompareSQLTimeStampOffsets(back, record), 0) << r.Text;
  }
  auto ts = TOraTimeStamp::CreateWithEnvironment(Env(), dtTimeStampTZ);
  // Half an hour ahead of UTC has no form in the record, where hour 0 with minute 30 already means
  // -00:30, so the conversion raises instead of turning the sign.
  ts->Construct(2020, 1, 1, 0, 0, 0, 0, "+00:30");
  TSQLTimeStampOffset back{};
  EXPECT_THROW(OraTimeStampToSQLTimeStampOffset(*ts, back), EConvertError);
  SQLTimeStampOffsetToOraTimeStamp(*ts, NullSQLTimeStampOffset);
  EXPECT_TRUE(ts->GetIsNull());
}

}  // namespace orarowid_test
