// NUMBER value bytes against cases computed with Python's decimal module
// (OraNumberCases.inc, from gen_number_cases.py), plus the fixed examples of
// the format and the failures of each conversion.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "OraNumberCases.h"
#include "TestHex.h"
#include "core/KxExceptions.h"
#include "oracle/call/OraNumber.h"

namespace kx {
namespace {

using test::FromHex;
using test::THexCase;
using test::ToHex;

using test::NumberBcdRow;
using test::NumberDoubleRow;
using test::NumberIntRow;
using test::NumberTextRow;
using test::kNumberBcdRows;
using test::kNumberDoubleRows;
using test::kNumberIntRows;
using test::kNumberOrderRows;
using test::kNumberTextRows;

std::string NumberHex(std::span<const uint8_t> bytes) { return ToHex(bytes, THexCase::Upper); }
std::string NumberHex(const TOCINumberValue& number) { return NumberHex(number.Value()); }

// The message of the exception f raises ("" when it raises none).
template <class F>
std::string NumberError(F f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

std::string NotValid(const std::string& text) { return "'" + text + "' is not a valid Oracle Number value"; }

TEST(OraNumber, Int64RowsAgainstDecimal) {
  for (const NumberIntRow& row : kNumberIntRows) {
    SCOPED_TRACE(row.Value);
    TOCINumberValue number;
    TOCINumber::FromInt64(row.Value, number);
    EXPECT_EQ(NumberHex(number), row.Bytes);
    EXPECT_EQ(NumberHex(TOCINumber::FromInt64(row.Value)), row.Bytes);
    const TBytes bytes = FromHex(row.Bytes);
    EXPECT_EQ(TOCINumber::ToInt64(bytes), row.Value);
    EXPECT_EQ(TOCINumber::ToText(bytes), row.Text);
    EXPECT_EQ(TOCINumber::ToDouble(bytes), static_cast<double>(row.Value));
    EXPECT_EQ(NumberHex(TOCINumber::FromText(row.Text)), row.Bytes);
  }
}

// Every digit count with zero base-100 digits at the low end, in the
// middle and nowhere, both signs and random values: the bytes equal those
// the text path makes of std::to_chars' text (checked against Python's
// decimal above), and ToInt64 gives the value back.
TEST(OraNumber, Int64MatchesTheTextPath) {
  std::vector<int64_t> values;
  for (int64_t power = 1;; power *= 10) {
    values.insert(values.end(), {power, power + 1, power + power / 100 * 7, power / 2 * 3});
    if (power > INT64_MAX / 10) break;
    values.push_back(power * 10 - 1);
  }
  std::mt19937_64 random(49);
  for (int i = 0; i < 2000; ++i) values.push_back(static_cast<int64_t>(random()) >> (random() % 64));
  values.insert(values.end(), {INT64_MAX, INT64_MIN + 1, 1200000000, 5000000300000000, 100000000, 99999999});
  for (const int64_t magnitude : values)
    for (const int64_t value : {magnitude, magnitude == INT64_MIN ? magnitude : -magnitude}) {
      SCOPED_TRACE(value);
      char text[24];
      const std::string_view written(text, static_cast<size_t>(std::to_chars(text, text + sizeof text, value).ptr - text));
      TOCINumberValue number;
      TOCINumber::FromInt64(value, number);
      EXPECT_EQ(NumberHex(number), NumberHex(TOCINumber::FromText(written)));
      EXPECT_EQ(TOCINumber::ToInt64(number.Value()), value);
    }
}

TEST(OraNumber, TextRowsAgainstDecimal) {
  for (const NumberTextRow& row : kNumberTextRows) {
    SCOPED_TRACE(std::string("text \"") + row.Input + "\"");
    if (*row.Bytes == 0) {
      EXPECT_EQ(NumberError([&] { TOCINumber::FromText(row.Input); }), NotValid(row.Input));
      continue;
    }
    TOCINumberValue number;
    TOCINumber::FromText(row.Input, number);
    ASSERT_EQ(NumberHex(number), row.Bytes);
    const TBytes bytes = FromHex(row.Bytes);
    EXPECT_EQ(TOCINumber::ToText(bytes), row.Text);
    EXPECT_EQ(NumberHex(TOCINumber::FromText(row.Text)), row.Bytes) << "text written back";
    EXPECT_EQ(TOCINumber::ToDouble(bytes), row.Double);
    int64_t tried = 42;
    EXPECT_EQ(TOCINumber::TryToInt64(bytes, tried), row.FitsInt64);
    if (row.FitsInt64) {
      EXPECT_EQ(TOCINumber::ToInt64(bytes), row.Int64);
      EXPECT_EQ(tried, row.Int64);
    } else {
      EXPECT_EQ(NumberError([&] { TOCINumber::ToInt64(bytes); }), SOraNumberOverflow);
      EXPECT_EQ(tried, 42) << "left untouched";
    }

    TOCIBCDValue bcd;
    if (row.BcdPrecision < 0) {
      EXPECT_EQ(NumberError([&] { TOCINumber::ToBCD(bytes, bcd); }), SOraNumberToBcdFailed);
      continue;
    }
    TOCINumber::ToBCD(bytes, bcd);
    EXPECT_EQ(bcd.DigitCount, row.BcdPrecision);
    EXPECT_EQ(bcd.Scale(), row.BcdPlaces);
    EXPECT_EQ(bcd.IsNegative(), row.Text[0] == '-');
    std::string digits;
    for (int i = 0; i < bcd.DigitCount; ++i) digits += static_cast<char>('0' + bcd.Digit(i));
    EXPECT_EQ(digits, row.BcdDigits);
    for (int i = bcd.DigitCount; i < TBcd::kMaxDigits; ++i) EXPECT_EQ(bcd.Digit(i), 0) << "digit " << i;
    EXPECT_EQ(NumberHex(TOCINumber::FromBCD(bcd)), row.Bytes) << "packed decimal read back";
  }
}

TEST(OraNumber, DoubleRowsAgainstShortestDecimal) {
  for (const NumberDoubleRow& row : kNumberDoubleRows) {
    SCOPED_TRACE(::testing::Message() << "double " << std::hexfloat << row.Value);
    if (*row.Bytes == 0) {
      EXPECT_NE(NumberError([&] { TOCINumber::FromDouble(row.Value); }), "");
      continue;
    }
    TOCINumberValue number;
    TOCINumber::FromDouble(row.Value, number);
    ASSERT_EQ(NumberHex(number), row.Bytes);
    EXPECT_EQ(TOCINumber::ToDouble(number.Value()), row.Value) << "round trip";
  }
}

TEST(OraNumber, BcdRowsAgainstDecimal) {
  for (const NumberBcdRow& row : kNumberBcdRows) {
    SCOPED_TRACE(::testing::Message() << "precision " << row.Precision << " places " << row.Places << " digits "
                                    << row.Digits);
    TOCIBCDValue bcd{};
    bcd.DigitCount = static_cast<uint8_t>(row.Precision);
    bcd.SignScale = static_cast<uint8_t>(row.Places | (row.Negative ? TBcd::kSignBit : 0));
    for (int i = 0; row.Digits[i] != 0; ++i) bcd.SetDigit(i, row.Digits[i] - '0');
    if (*row.Bytes == 0) {
      EXPECT_EQ(NumberError([&] { TOCINumber::FromBCD(bcd); }), SOraNumberFromBcdFailed);
      continue;
    }
    EXPECT_EQ(NumberHex(TOCINumber::FromBCD(bcd)), row.Bytes);
  }
}

TEST(OraNumber, CompareOrdersValuesAndInfinities) {
  constexpr size_t n = std::size(kNumberOrderRows);
  for (size_t i = 0; i < n; ++i) {
    const TBytes a = FromHex(kNumberOrderRows[i]);
    for (size_t j = 0; j < n; ++j) {
      const int expected = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(TOCINumber::Compare(a, FromHex(kNumberOrderRows[j])), expected)
          << kNumberOrderRows[i] << " against " << kNumberOrderRows[j];
    }
  }
}

// Bytes with zero digits at either end (which the server does not write,
// but the format can hold) compare by their value.
TEST(OraNumber, CompareReadsZeroDigitsAtTheEnds) {
  const struct {
    const char* A;
    const char* B;
    int Expected;
  } rows[] = {
      {"C10201", "C102", 0},      // 1 with a zero digit after it
      {"C10102", "C002", 0},      // .01 with a zero digit before it
      {"C101", "80", 0},          // a zero of the positive kind
      {"3E6566", "80", 0},        // a zero of the negative kind
      {"3E646566", "3E6466", 0},  // -1 with a zero digit after it
      {"C101", "C102", -1},
      {"3E6566", "3E6466", 1},
      {"C10201", "C10202", -1},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(TOCINumber::Compare(FromHex(r.A), FromHex(r.B)), r.Expected) << r.A << " against " << r.B;
    EXPECT_EQ(TOCINumber::Compare(FromHex(r.B), FromHex(r.A)), -r.Expected) << r.B << " against " << r.A;
  }
}

// The examples every reader of the format can check by hand.
TEST(OraNumber, FixedExamples) {
  const struct {
    const char* Label;
    TBytes Bytes;
    const char* Expected;
  } rows[] = {
      {"FromInt64(0)", TOCINumber::FromInt64(0), "80"},
      {"FromInt64(1)", TOCINumber::FromInt64(1), "C102"},
      {"FromInt64(-1)", TOCINumber::FromInt64(-1), "3E6466"},
      {"FromInt64(100)", TOCINumber::FromInt64(100), "C202"},
      {"FromInt64(-101)", TOCINumber::FromInt64(-101), "3D646466"},
      {"FromDouble(0.1)", TOCINumber::FromDouble(0.1), "C00B"},
      {"FromDouble(0.01)", TOCINumber::FromDouble(0.01), "C002"},
      {"FromDouble(1e28)", TOCINumber::FromDouble(1e28), "CF02"},
      {"FromDouble(123.456)", TOCINumber::FromDouble(123.456), "C202182E3D"},
      {"FromDouble(1/3)", TOCINumber::FromDouble(1.0 / 3), "C02222222222222222"},
      {"FromDouble(-0.0)", TOCINumber::FromDouble(-0.0), "80"},
      {"FromDouble(+inf)", TOCINumber::FromDouble(std::numeric_limits<double>::infinity()), "FF65"},
      {"FromDouble(-inf)", TOCINumber::FromDouble(-std::numeric_limits<double>::infinity()), "00"},
      {"FromText(\"  -123.45\")", TOCINumber::FromText("  -123.45"), "3D644E3866"},
  };
  for (const auto& row : rows) EXPECT_EQ(NumberHex(row.Bytes), row.Expected) << row.Label;

  EXPECT_EQ(TOCINumber::ToInt64(FromHex("C202182E3D")), 123);
  EXPECT_EQ(TOCINumber::ToText(FromHex("C033")), ".5");
  EXPECT_EQ(TOCINumber::ToText(FromHex("80")), "0");
  EXPECT_EQ(TOCINumber::ToDouble(FromHex("00")), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(TOCINumber::ToDouble(FromHex("FF65")), std::numeric_limits<double>::infinity());
  TOCIBCDValue bcd;
  TOCINumber::ToBCD(FromHex("C202"), bcd);
  EXPECT_EQ(bcd.DigitCount, 3);
  EXPECT_EQ(bcd.SignScale, 0);
  EXPECT_EQ(ToHex(bcd.Digits, 2, THexCase::Upper), "1000");
}

TEST(OraNumber, SpecialForms) {
  const TBytes zero = FromHex("80"), negInf = FromHex("00"), posInf = FromHex("FF65"), one = FromHex("C102");
  EXPECT_TRUE(TOCINumber::IsZero(zero));
  EXPECT_FALSE(TOCINumber::IsZero(negInf));
  EXPECT_FALSE(TOCINumber::IsZero(posInf));
  EXPECT_FALSE(TOCINumber::IsZero(one));
  EXPECT_TRUE(TOCINumber::IsInfinity(negInf));
  EXPECT_TRUE(TOCINumber::IsInfinity(posInf));
  EXPECT_FALSE(TOCINumber::IsInfinity(zero));
  EXPECT_EQ(TOCINumber::ToDouble(zero), 0.0);

  // Infinities have no integer, text or packed-decimal form.
  for (const TBytes& inf : {negInf, posInf}) {
    SCOPED_TRACE(NumberHex(inf));
    EXPECT_EQ(NumberError([&] { TOCINumber::ToInt64(inf); }), SOraNumberOverflow);
    int64_t tried = 42;
    EXPECT_FALSE(TOCINumber::TryToInt64(inf, tried));
    EXPECT_EQ(tried, 42);
    EXPECT_EQ(NumberError([&] { TOCINumber::ToText(inf); }), SOraNumberOverflow);
    TOCIBCDValue bcd;
    EXPECT_EQ(NumberError([&] { TOCINumber::ToBCD(inf, bcd); }), "BCD overflow");
  }
  EXPECT_EQ(NumberError([] { TOCINumber::FromDouble(std::nan("")); }), NotValid("NAN"));
  EXPECT_EQ(NumberError([] { TOCINumber::FromDouble(1e200); }), NotValid("1E200"));
  EXPECT_EQ(NumberError([] { TOCINumber::FromDouble(-1e-200); }), NotValid("-1E-200"));
}

// Whether a digit stands past the units, against Python's decimal text of
// each row (written with a point exactly when the value has a fraction),
// then the forms the rows leave out: zero digits written past the units,
// the special forms and a negative image of twenty digits.
TEST(OraNumber, HasFractionAgainstDecimal) {
  for (const NumberIntRow& row : kNumberIntRows)
    EXPECT_FALSE(TOCINumber::HasFraction(FromHex(row.Bytes))) << row.Text;
  for (const NumberTextRow& row : kNumberTextRows) {
    if (*row.Bytes == 0) continue;
    const bool written = std::string_view(row.Text).find('.') != std::string_view::npos;
    EXPECT_EQ(TOCINumber::HasFraction(FromHex(row.Bytes)), written) << row.Input;
  }
  const struct {
    const char* Bytes;
    bool Fraction;
  } cases[] = {
      {"C10201", false},    // 1 with a zero digit written after the units
      {"C1020101", false},  // and two
      {"C10202", true},     // 1.01
      {"3E6466", false},    // -1
      {"3E646566", false},  // -1 with a zero digit written after the units
      {"3E646466", true},   // -1.01
      {"C033", true},       // 0.5
      // Twenty digits, negative, without terminator: -(10^40 - 1) and
      // -(10^20 - 10^-20).
      {"2B0202020202020202020202020202020202020202", false},
      {"350202020202020202020202020202020202020202", true},
      {"80", false},
      {"00", false},
      {"FF65", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TOCINumber::HasFraction(FromHex(c.Bytes)), c.Fraction) << c.Bytes;
  EXPECT_EQ(NumberError([] { TOCINumber::HasFraction(FromHex("C102FF")); }), SOraNumberInvalidBytes);
}

// Doubles at the edges of the short form's exact reading (nine digit pairs
// or fewer, a whole of at most 2^53, a power of ten up to 22) and past
// them: the value std::from_chars reads from the exact decimal text (the
// bytes and texts written by the test server's NUMBER codec).
TEST(OraNumber, DoublesAtTheEdgesOfTheExactReading) {
  const struct {
    const char* Bytes;
    const char* Text;
  } rows[] = {
      {"C90D23394F5B0D23394F", "123456789012345678"},
      {"CA02182E445A02182E445A", "1234567890123456789"},
      {"3659432D170B59432D1766", "-123456789012345678"},
      {"36644E38220C644E382266", "-12345678901234567"},
      {"C85B08145D374B0A5D", "9007199254740992"},
      {"C85B08145D374B0A5E", "9007199254740993"},
      {"370B5E52092F1B5C0966", "-9007199254740992"},
      {"C75B08145D374B0A5E", "90071992547409.93"},
      {"CC02", "10000000000000000000000"},
      {"CD02", "1000000000000000000000000"},
      {"B602", "1E-22"},
      {"B510", "1.5E-23"},
      {"4A6466", "-1E-24"},
      {"C302182E0D23", "12345.1234"},
      {"3C644E38594366", "-12345.1234"},
      {"C7646464646464646464", "99999999999999.9999"},
      {"BF02", "0.0001"},
      {"406466", "-0.0001"},
      {"D402182E445A02182E445A02182E445A02182E445A", "123456789012345678901234567890123456789"},
      {"7A644E38220C644E38220C644E38220C644E382215", "-1.2345678901234567890123456789012345678E-120"},
      {"FF64646464646464646464646464646464646464", "999999999999999999999999999999999999990000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"},
      {"38020202020202020266", "-99999999999999.99"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Bytes);
    const std::string_view text(row.Text);
    double expected = 0;
    ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), expected).ec, std::errc());
    EXPECT_EQ(TOCINumber::ToDouble(FromHex(row.Bytes)), expected);
  }
  // Zero digit pairs keep the sign of the value.
  EXPECT_TRUE(std::signbit(TOCINumber::ToDouble(FromHex("3E6566"))));
  EXPECT_FALSE(std::signbit(TOCINumber::ToDouble(FromHex("C101"))));
}

// Bytes from the wire that no writer produces must raise, never be read past
// their end.
TEST(OraNumber, MalformedBytesRaise) {
  const char* rows[] = {
      "",                                               // nothing
      "C1",                                             // exponent without digits
      "81",                                             // one byte, neither zero nor infinity
      "C100",                                           // positive digit byte 0
      "C165",                                           // positive digit byte 101
      "3E01",                                           // negative digit byte 1
      "3E6466FF",                                       // negative without terminator
      "3E66",                                           // negative with terminator only
      "3E6465",                                         // negative, last byte not 102
      "C1020202020202020202020202020202020202020202",   // 22 bytes
  };
  for (const char* hex : rows) {
    SCOPED_TRACE(std::string("bytes ") + hex);
    const TBytes bytes = FromHex(hex);
    TOCIBCDValue bcd;
    EXPECT_EQ(NumberError([&] { TOCINumber::ToInt64(bytes); }), SOraNumberInvalidBytes);
    int64_t tried = 0;
    EXPECT_EQ(NumberError([&] { TOCINumber::TryToInt64(bytes, tried); }), SOraNumberInvalidBytes);
    EXPECT_EQ(NumberError([&] { TOCINumber::ToDouble(bytes); }), SOraNumberInvalidBytes);
    EXPECT_EQ(NumberError([&] { TOCINumber::ToText(bytes); }), SOraNumberInvalidBytes);
    EXPECT_EQ(NumberError([&] { TOCINumber::ToBCD(bytes, bcd); }), SOraNumberInvalidBytes);
    EXPECT_EQ(NumberError([&] { TOCINumber::Compare(bytes, FromHex("80")); }), SOraNumberInvalidBytes);
  }
}

// A negative value of twenty digits has no room for the terminator; one of
// nineteen has it as byte 21.
TEST(OraNumber, NegativeTwentyDigitsWithoutTerminator) {
  const std::string twenty = "-1234567890123456789012345678901234567891";
  const TBytes bytes = TOCINumber::FromText(twenty);
  ASSERT_EQ(bytes.size(), 21u);
  EXPECT_NE(bytes.back(), kOraNumberTerminator);
  EXPECT_EQ(TOCINumber::ToText(bytes), twenty);
  const TBytes nineteen = TOCINumber::FromText("-1234567890123456789012345678901234567800");
  ASSERT_EQ(nineteen.size(), 21u);
  EXPECT_EQ(nineteen.back(), kOraNumberTerminator);
  EXPECT_EQ(TOCINumber::Compare(bytes, nineteen), -1);
  EXPECT_EQ(TOCINumber::Compare(nineteen, bytes), 1);
}

// Fifteen-digit decimals survive the trip through a double: every one reads
// back as the same NUMBER.
TEST(OraNumber, FifteenDigitsThroughDouble) {
  for (const NumberTextRow& row : kNumberTextRows) {
    if (*row.Bytes == 0 || row.Double == 0) continue;
    const TBytes bytes = FromHex(row.Bytes);
    if (bytes.size() > 9) continue;  // more than 16 digits
    const std::string_view text = row.Text;
    const size_t first = text.find_first_of("123456789");
    size_t significant = 0;
    for (char c : text.substr(first)) significant += c >= '0' && c <= '9';
    if (significant > 15) continue;
    SCOPED_TRACE(row.Text);
    EXPECT_EQ(NumberHex(TOCINumber::FromDouble(TOCINumber::ToDouble(bytes))), row.Bytes);
  }
}

TEST(OraNumber, TextUsesTheBufferGiven) {
  TOraNumberText buffer;
  const TBytes bytes = TOCINumber::FromText("-." + std::string(128, '0') + std::string(40, '7'));
  const std::string_view text = TOCINumber::ToText(bytes, buffer);
  EXPECT_EQ(text.size(), static_cast<size_t>(kOraNumberMaxTextLength));
  EXPECT_GE(text.data(), buffer.data());
  EXPECT_LE(text.data() + text.size(), buffer.data() + buffer.size());
}

}  // namespace
}  // namespace kx
