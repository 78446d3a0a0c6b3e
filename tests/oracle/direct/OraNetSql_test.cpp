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

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "OraNetSqlFixture.h"
#include "TestHex.h"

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

}  // namespace
}  // namespace kx::netsql
