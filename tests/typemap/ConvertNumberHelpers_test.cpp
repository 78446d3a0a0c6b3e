/*
 * Checks the number helpers of TDataConverters: integer and floating-point text in both
 * directions, the int64_t decimals scaled by 10000, the packed TBcd decimals, and the narrowing
 * between them. Small tables fix statuses, limits and what is left in the destination, while
 * larger generated sets compare text and doubles with std::to_chars and std::from_chars. BcdText
 * and Bcd turn packed values into text and back for the other tests, so an error in FormatFMTBCD
 * or TryTextToBcd shows up in many of them. Destinations often start with a marker value or carry
 * over from the previous call, which makes the order of the calls part of the expectation.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "typemap/ConvertHelpers.h"

namespace kx {
namespace {

using DC = TDataConverters;

// Shows the digits as the value holds them, trailing zeros included, so a comparison of texts also
// compares the number of places.
std::string BcdText(const TBcd& bcd) {
  TShortText text;
  DC::FormatFMTBCD(bcd, text);
  return std::string(text.View());
}

// A text that cannot be read fails the calling test here, but the test goes on with whatever the
// parser left in bcd.
TBcd Bcd(std::string_view text) {
  TBcd bcd{};
  EXPECT_TRUE(DC::TryTextToBcd(text, bcd)) << text;
  return bcd;
}

// Every power of ten and its neighbours, with both signs, 0 and the ends of
// the range: the text, its length and the bytes around it against
// std::to_chars, for the signed and unsigned 64-bit types and the narrow
// ends.
template <std::integral T>
void ExpectIntegerTextLikeToChars(T value) {
  // The longest texts, INT64_MIN and UINT64_MAX, have 20 characters, so 24 are enough.
  char want[24];
  const std::string_view expected(want, static_cast<size_t>(std::to_chars(want, want + sizeof want, value).ptr - want));
  // One guard byte on each side of the promised room. Together with the loop below this also
  // requires that the unused end of the room is not used as scratch space.
  char room[DC::kIntegerTextRoom + 2];
  std::memset(room, '#', sizeof room);
  const int32_t n = DC::IntegerTextInto(value, room + 1);
  EXPECT_EQ(std::string_view(room + 1, static_cast<size_t>(n)), expected);
  EXPECT_EQ(room[0], '#') << expected;
  for (size_t i = 1 + expected.size(); i < sizeof room; ++i) EXPECT_EQ(room[i], '#') << expected << " at " << i;
}

TEST(ConvertNumberHelpers, IntegerTextAtEveryDigitCount) {
  uint64_t power = 1;
  // 10^19 is the last power that fits in 64 unsigned bits. The multiplication after the last round
  // wraps around, but that result is not used.
  for (int k = 0; k <= 19; ++k, power *= 10) {
    for (const uint64_t u : {power - 1, power, power + 1}) {
      ExpectIntegerTextLikeToChars(u);
      // For the values near 10^19 the cast gives a negative number, since they lie beyond
      // INT64_MAX, which just adds two more lengths of negative text.
      ExpectIntegerTextLikeToChars(static_cast<int64_t>(u));
      ExpectIntegerTextLikeToChars(-static_cast<int64_t>(u));
    }
  }
  for (const int64_t v : {int64_t{0}, INT64_MIN, INT64_MIN + 1, INT64_MAX}) ExpectIntegerTextLikeToChars(v);
  ExpectIntegerTextLikeToChars(UINT64_MAX);
  ExpectIntegerTextLikeToChars(INT32_MIN);
  ExpectIntegerTextLikeToChars(UINT32_MAX);
  ExpectIntegerTextLikeToChars(int8_t{-128});
  ExpectIntegerTextLikeToChars(uint16_t{65535});
}

TEST(ConvertNumberHelpers, NumberTextAgainstCapacity) {
  // The integer part must fit, sign included, or the result is an overflow; if only the fraction
  // does not fit, it is a truncation. "123.45" thus changes from one to the other between 3 and 2
  // characters.
  struct Row {
    const char* text;
    int32_t destLen;
    TConvertStatus status;
  } rows[] = {
      {"123.45", 6, csSuccess},          {"123.45", 4, csFractionTruncated}, {"123.45", 3, csFractionTruncated},
      {"123.45", 2, csValueOverflow},    {"12345", 4, csValueOverflow},      {"", 0, csSuccess},
      {"-1.5E-7", 3, csFractionTruncated}, {"5", -1, csValueOverflow},
  };
  for (const Row& r : rows) EXPECT_EQ(DC::CheckNumberText(r.text, r.destLen), r.status) << r.text << " " << r.destLen;
}

TEST(ConvertNumberHelpers, NumberTextAgainstPrecision) {
  // Sign, point and a leading zero do not count as digits, so "0.125" fits precision 3 with scale
  // 3. The integer digits may number precision minus scale: "123.45" has three where 4 - 2 leaves
  // two, which is an overflow.
  struct Row {
    const char* text;
    int32_t precision, scale;
    TConvertStatus status;
  } rows[] = {
      {"-0.125", 3, 3, csSuccess},          {"0.125", 3, 3, csSuccess},       {"123.45", 5, 2, csSuccess},
      {"123.45", 4, 2, csValueOverflow},    {"123.456", 5, 2, csFractionTruncated}, {"12345", 4, 0, csValueOverflow},
      {"-12.5", 3, 1, csSuccess},           {"-12.55", 3, 1, csFractionTruncated},
  };
  for (const Row& r : rows)
    EXPECT_EQ(DC::CheckNumberTextPrec(r.text, r.precision, r.scale), r.status) << r.text << " " << r.precision;
}

TEST(ConvertNumberHelpers, PadNumberText) {
  std::string text = "12";
  // The arguments are the places wanted and the room. Padding adds zeros but never cuts, so
  // "1.2345" keeps its four places, and "1.500" is written in full although it exceeds the room of
  // 4 and the status says so.
  EXPECT_EQ(DC::PadNumberText(text, 2, 10), csSuccess);
  EXPECT_EQ(text, "12.00");
  text = "1.5";
  EXPECT_EQ(DC::PadNumberText(text, 3, 4), csFractionTruncated);
  EXPECT_EQ(text, "1.500");
  text = "1.2345";
  EXPECT_EQ(DC::PadNumberText(text, 2, 10), csSuccess);
  EXPECT_EQ(text, "1.2345");
}

TEST(ConvertNumberHelpers, FormatBCD) {
  // The value is scaled by 10000, so 12345 is 1.2345, and trailing zeros are dropped. INT64_MIN is
  // there because its magnitude has no int64_t counterpart: negating it in that type would
  // overflow.
  struct Row {
    int64_t value;
    const char* text;
  } rows[] = {{50000, "5"},      {12345, "1.2345"}, {-1, "-0.0001"},   {-2500, "-0.25"},  {123450000, "12345"},
              {0, "0"},          {10500, "1.05"},   {-5000, "-0.5"},   {INT64_MIN, "-922337203685477.5808"},
              {INT64_MAX, "922337203685477.5807"}};
  for (const Row& r : rows) {
    TShortText text;
    DC::FormatBCD(r.value, text);
    EXPECT_EQ(text.View(), r.text) << r.value;
  }
}

TEST(ConvertNumberHelpers, PackedDecimalTextKeepsHeldDigits) {
  TBcd bcd{};
  // 1.5 held with three places; 0.25 with precision 2; leading zeros held.
  bcd.DigitCount = 4;
  // SignScale holds the number of places, with the sign in a separate bit. The four digits 1, 5,
  // 0, 0 with three places read 1.500.
  bcd.SignScale = 3;
  bcd.SetDigit(0, 1);
  bcd.SetDigit(1, 5);
  EXPECT_EQ(BcdText(bcd), "1.500");
  bcd = TBcd{};
  bcd.DigitCount = 2;
  bcd.SignScale = 2;
  bcd.SetDigit(0, 2);
  bcd.SetDigit(1, 5);
  EXPECT_EQ(BcdText(bcd), "0.25");
  bcd.SignScale = 2 | TBcd::kSignBit;
  EXPECT_EQ(BcdText(bcd), "-0.25");
  bcd = TBcd{};
  // Fewer digits than places: zeros are put in between the point and the held digit.
  bcd.DigitCount = 1;
  bcd.SignScale = 3;
  bcd.SetDigit(0, 5);
  EXPECT_EQ(BcdText(bcd), "0.005");
  // The zero used as the result of failed conversions holds eight digits, two of them places. The
  // text shows them all, so other tests can tell it from a plain "0".
  EXPECT_EQ(BcdText(DC::ZeroBcd()), "000000.00");
  bcd = TBcd{};
  // A sign bit on digits that are all zero gives no minus.
  bcd.SignScale = TBcd::kSignBit;
  bcd.DigitCount = 3;
  EXPECT_EQ(BcdText(bcd), "000");
}

TEST(ConvertNumberHelpers, TextToPackedDecimal) {
  // The places written in the text are kept, so "1.50" does not become 1.5, and an exponent is
  // worked into the digits. The ends of the range are 64 digits and 63 places: one digit more, or
  // 1e-64, is refused. Only a point separates the fraction, whatever the locale.
  struct Row {
    const char* text;
    const char* held;  // nullptr: refused
  } rows[] = {
      {"1.50", "1.50"},        {" -0.05 ", "-0.05"},  {"00.05", "0.05"},  {"1e3", "1000"},   {"1.5E-3", "0.0015"},
      {"+7", "7"},             {"0", "0"},            {"0.00", "0.00"},   {"-0", "0"},       {"12.", "12"},
      {".5", "0.5"},           {"1e-63", "0.000000000000000000000000000000000000000000000000000000000000001"},
      {"1e-64", nullptr},      {"1,5", nullptr},      {"1.5.", nullptr},  {"e5", nullptr},   {"", nullptr},
      {"1e", nullptr},         {"- 1", nullptr},      {"12a", nullptr},
      {"1234567890123456789012345678901234567890123456789012345678901234", "1234567890123456789012345678901234567890123456789012345678901234"},
      {"12345678901234567890123456789012345678901234567890123456789012345", nullptr},
  };
  for (const Row& r : rows) {
    TBcd bcd{};
    const bool ok = DC::TryTextToBcd(r.text, bcd);
    EXPECT_EQ(ok, r.held != nullptr) << r.text;
    if (ok && r.held) {
      EXPECT_EQ(BcdText(bcd), r.held) << r.text;
    }
  }
}

TEST(ConvertNumberHelpers, ParseInt64) {
  // $, 0x and X introduce hexadecimal, % binary and & octal, so "&17" is 8 + 7 = 15. Sixteen hex
  // digits are taken as a bit pattern, which makes all F's -1, while a decimal number past
  // INT64_MAX is out of range and gives 0. Fractions are cut toward zero.
  struct Row {
    const char* text;
    int64_t value;
    TConvertStatus status;
  } rows[] = {
      {" \t42 ", 42, csSuccess},
      {"$FF", 255, csSuccess},
      {"0x10", 16, csSuccess},
      {"X1f", 31, csSuccess},
      {"%101", 5, csSuccess},
      {"&17", 15, csSuccess},
      {"-$FF", -255, csSuccess},
      {"$FFFFFFFFFFFFFFFF", -1, csSuccess},
      {"9223372036854775807", INT64_MAX, csSuccess},
      {"-9223372036854775808", INT64_MIN, csSuccess},
      {"9223372036854775808", 0, csValueOutOfRange},
      {"12.7", 12, csFractionTruncated},
      {"-12.7", -12, csFractionTruncated},
      {"1e3", 1000, csSuccess},
      {"1 000", 0, csInvalidIntegerValue},
      {"abc", 0, csInvalidIntegerValue},
      {"", 0, csInvalidIntegerValue},
      {"nan", INT64_MIN, csFractionTruncated},
      {"inf", 0, csValueOutOfRange},
      {"1e19", 0, csValueOutOfRange},
  };
  for (const Row& r : rows) {
    // The marker 77 is expected in no row, which shows that the value is written on failure too.
    int64_t value = 77;
    EXPECT_EQ(DC::ParseInt64(r.text, value), r.status) << r.text;
    EXPECT_EQ(value, r.value) << r.text;
  }
  // Texts past 255 characters are refused on every path, digits only too.
  const std::string longDigits = std::string(255, '0') + "7";
  // The first text has 256 characters and is refused; without its first zero it has 255 and reads
  // as 7.
  for (std::string_view text : {std::string_view(longDigits), std::string_view(longDigits).substr(1)}) {
    int64_t value = 77;
    EXPECT_EQ(DC::ParseInt64(text, value), text.size() > 255 ? csInvalidIntegerValue : csSuccess) << text.size();
    EXPECT_EQ(value, text.size() > 255 ? 0 : 7) << text.size();
  }
  uint64_t u = 0;
  EXPECT_EQ(DC::ParseUInt64("18446744073709551615", u), csSuccess);
  EXPECT_EQ(u, UINT64_MAX);
  // An exponent form must reach the upper half of the unsigned range too, which a detour through
  // int64_t could not.
  EXPECT_EQ(DC::ParseUInt64("1.5e19", u), csSuccess);
  EXPECT_EQ(u, 15000000000000000000u);
  EXPECT_EQ(DC::ParseUInt64("-1", u), csValueOutOfRange);
  EXPECT_EQ(u, 0u);
}

TEST(ConvertNumberHelpers, ParseStopsAtZeroCharacter) {
  int64_t value = 0;
  // The length is given explicitly because a plain literal would end at the zero, and the
  // characters behind it would not be part of the test.
  EXPECT_EQ(DC::ParseInt64(std::string_view("12\0ab", 5), value), csSuccess);
  EXPECT_EQ(value, 12);
}

TEST(ConvertNumberHelpers, TextToNarrowIntegers) {
  int8_t v8 = 5;
  // Without ignoring errors even a fraction keeps the destination unchanged, so v8 holds its
  // earlier value after each such call.
  EXPECT_EQ(DC::TextToInteger(" 12.7 ", v8, false), csFractionTruncated);
  EXPECT_EQ(v8, 5);
  EXPECT_EQ(DC::TextToInteger(" 12.7 ", v8, true), csFractionTruncated);
  EXPECT_EQ(v8, 12);
  EXPECT_EQ(DC::TextToInteger("300", v8, false), csValueOutOfRange);
  EXPECT_EQ(v8, 12);
  EXPECT_EQ(DC::TextToInteger("300", v8, true), csValueOutOfRange);
  // A value that fits in 64 bits but not in the target becomes the nearest end of the target's
  // range.
  EXPECT_EQ(v8, 127);
  EXPECT_EQ(DC::TextToInteger("-300", v8, true), csValueOutOfRange);
  EXPECT_EQ(v8, -128);
  // The text has two errors. The strict call stops at the fraction, while the other goes on with
  // 300 and then reports the range error, the value becoming 127.
  EXPECT_EQ(DC::TextToInteger("300.5", v8, false), csFractionTruncated);
  EXPECT_EQ(DC::TextToInteger("300.5", v8, true), csValueOutOfRange);
  EXPECT_EQ(v8, 127);
  EXPECT_EQ(DC::TextToInteger("no", v8, true), csInvalidIntegerValue);
  EXPECT_EQ(v8, 0);
  uint8_t u8 = 9;
  EXPECT_EQ(DC::TextToInteger("-1", u8, true), csValueOutOfRange);
  EXPECT_EQ(u8, 0);
  int64_t v64 = 3;
  EXPECT_EQ(DC::TextToInteger("9223372036854775808", v64, true), csValueOutOfRange);
  // Here the reading itself overflows, so the result is 0 and not the nearest end as for the
  // narrow types.
  EXPECT_EQ(v64, 0);
}

TEST(ConvertNumberHelpers, TextToFloats) {
  float single = 1;
  EXPECT_EQ(DC::TextToSingle("1e39", single, true), csValueOutOfRange);
  // The limit is 3.4e38, slightly below the largest float. "3.40282e38" is therefore refused
  // although a float could hold it.
  EXPECT_EQ(single, static_cast<float>(3.4e38));
  EXPECT_EQ(DC::TextToSingle("3.40282e38", single, false), csValueOutOfRange);
  EXPECT_EQ(DC::TextToSingle("-3.5e38", single, true), csValueOutOfRange);
  EXPECT_EQ(single, static_cast<float>(-3.4e38));
  EXPECT_EQ(DC::TextToSingle("0.1", single, false), csSuccess);
  EXPECT_EQ(single, 0.1f);
  double d = 1;
  EXPECT_EQ(DC::TextToDouble("abc", d, false), csInvalidNumericValue);
  EXPECT_EQ(d, 1);
  EXPECT_EQ(DC::TextToDouble("abc", d, true), csInvalidNumericValue);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(DC::TextToDouble(" -Inf ", d, false), csSuccess);
  EXPECT_EQ(d, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(DC::TextToDouble("NaN", d, false), csSuccess);
  EXPECT_TRUE(std::isnan(d));
  // For a double, too large a text is no error: it gives infinity, and too small a one gives zero
  // with the sign kept. Comparing with 0 cannot see that sign, hence signbit.
  EXPECT_EQ(DC::TextToDouble("1e400", d, false), csSuccess);
  EXPECT_EQ(d, std::numeric_limits<double>::infinity());
  EXPECT_EQ(DC::TextToDouble("-1e-400", d, false), csSuccess);
  EXPECT_EQ(d, 0);
  EXPECT_TRUE(std::signbit(d));
  EXPECT_EQ(DC::TextToDouble("1 000", d, false), csInvalidNumericValue);
  // "Inf" is accepted above but the long spelling is not, and neither is the hexadecimal form that
  // ParseInt64 takes.
  EXPECT_EQ(DC::TextToDouble("infinity", d, false), csInvalidNumericValue);
  EXPECT_EQ(DC::TextToDouble("0x10", d, false), csInvalidNumericValue);
  long double e = 0;
  EXPECT_EQ(DC::TextToExtended("0.1", e, false), csSuccess);
  EXPECT_EQ(e, 0.1L);
}

// The significant digits (no trailing zeros) and decimal exponent of a
// number text, plain ("-0.00123", "120") or with an exponent ("1.5E-7",
// "1.5e+07").
std::pair<std::string, int> DigitsOf(std::string_view text) {
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  int exponent = 0;
  if (const size_t e = text.find_first_of("Ee"); e != std::string_view::npos) {
    // std::from_chars accepts a minus but no plus, so the plus must be skipped or the exponent
    // would stay 0.
    const size_t from = text[e + 1] == '+' ? e + 2 : e + 1;
    std::from_chars(text.data() + from, text.data() + text.size(), exponent);
    text = text.substr(0, e);
  }
  // Without a point find gives npos, and the minimum puts the point at the end of the text.
  const size_t point = std::min(text.find('.'), text.size());
  std::string digits;
  int first = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') continue;
    // Counts positions among the digits only, not in the text, so that the point does not shift
    // the result.
    if (first < 0 && text[i] != '0') first = static_cast<int>(digits.size());
    digits += text[i];
  }
  if (first < 0) return {"0", 0};
  digits.erase(0, static_cast<size_t>(first));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The exponent of the first significant digit. For "0.00123" the point is at 1 and the first
  // nonzero digit at 3, so 1 - 3 - 1 gives -3; for "120" it is 3 - 0 - 1 = 2, with the digits
  // "12".
  return {digits, exponent + static_cast<int>(point) - first - 1};
}

// The digits and exponent of |v| rounded to 15 significant digits, as the
// standard library's fixed-precision scientific form gives them.
std::pair<std::string, int> Rounded15(double v) {
  char buf[64];
  // Fourteen places after the first digit make 15 significant digits. The sign is dropped here as
  // it is in DigitsOf, so comparisons of the two do not test it.
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 14);
  return DigitsOf(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

TEST(ConvertNumberHelpers, DoubleToTextLayout) {
  // The plain form is kept down to 0.00001 and up to 15 integer digits; beyond that the exponent
  // form is used. Rounding may carry through all the digits, as with 0.99999999999999989, which
  // becomes "1". Trailing zeros after rounding are dropped, which leaves the smallest normal value
  // with 14 digits. Negative zero loses its sign.
  struct Row {
    double value;
    const char* text;
  } rows[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {-0.001, "-0.001"},
      {1e-5, "0.00001"},
      {1.25e-6, "1.25E-6"},
      {1e20, "1E20"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346E15"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {9.9999999999999995e22, "1E23"},
      {0.99999999999999989, "1"},
      {std::numeric_limits<double>::max(), "1.79769313486232E308"},
      {std::numeric_limits<double>::min(), "2.2250738585072E-308"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  for (const Row& r : rows) {
    TShortText text;
    EXPECT_EQ(DC::DoubleToText(r.value, text, 40), csSuccess) << r.text;
    EXPECT_EQ(text.View(), r.text);
  }
}

// Every finite double rounds to the same 15 digits as the standard
// library's fixed-precision form gives: random bit patterns (subnormals
// among them) and values whose 16th and 17th digits lie near the halfway
// point of the 15-digit rounding.
TEST(ConvertNumberHelpers, DoubleToTextRoundsLikeFixedPrecision) {
  // A fixed seed, so a failure comes back on the next run.
  std::mt19937_64 gen(15);
  std::vector<double> values;
  for (int i = 0; i < 100000; ++i) {
    const double v = std::bit_cast<double>(gen());
    // Bit patterns with all exponent bits set are infinities and NaNs, which have no digits to
    // compare.
    if (std::isfinite(v)) values.push_back(v);
  }
  std::uniform_int_distribution<int> exponents(-300, 300);
  for (int i = 0; i < 100000; ++i) {
    // 15 random digits, then a tail around 50 (in units of the 17th digit).
    std::string text = std::to_string(100000000000000 + gen() % 900000000000000) +
                       std::to_string(35 + gen() % 31) + "e" + std::to_string(exponents(gen));
    // A text beyond the range of double, possible with exponents near 300, leaves v unchanged, so
    // it must start at 0. Zero is then tested as one more value.
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    values.push_back(v);
    // The neighbours lie one step to either side, so values close to the halfway point are tested
    // on both sides of it.
    values.push_back(std::nextafter(v, 0.0));
    values.push_back(std::nextafter(v, 1e308));
  }
  size_t failures = 0;
  for (const double v : values) {
    TShortText text;
    DC::DoubleToText(v, text, 40);
    // The counter rises only on a mismatch, and only the first ten are printed so that a general
    // error does not flood the log.
    if (DigitsOf(text.View()) != Rounded15(v) && ++failures <= 10)
      ADD_FAILURE() << std::hexfloat << v << std::defaultfloat << " gave " << text.View();
  }
}

// The edges of the digits' quick path: every binade's first and last
// values, the powers of ten and the integers next to 2^53 (each with its
// neighbours), and exact halfway values (16-digit integers ending in 5,
// and such integers halved again and again, which lie ever nearer to the
// halfway point without reaching it).
TEST(ConvertNumberHelpers, DoubleToTextEdgesRoundLikeFixedPrecision) {
  std::vector<double> values;
  auto withNeighbours = [&values](double v) {
    // Going toward 2 * v moves away from zero for either sign. The filter drops what falls off the
    // ends: zero below the smallest subnormal and infinity above the largest value.
    for (double w : {v, std::nextafter(v, 0.0), std::nextafter(v, 2 * v)})
      if (w != 0 && std::isfinite(w)) values.push_back(w);
  };
  // From the smallest subnormal, 2^-1074, to the largest power of two. The neighbour below each
  // power is the last value of the binade before it.
  for (int e = -1074; e <= 1023; ++e) withNeighbours(std::ldexp(1.0, e));
  for (int k = -323; k <= 308; ++k) {
    const std::string text = "1e" + std::to_string(k);
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    withNeighbours(v);
    // Fifteen digits 9 in front of the exponent, just short of the next power, where rounding up
    // would carry into a new digit.
    withNeighbours(v * 9.99999999999999);
  }
  // Above 2^53 only even integers can be held, so the cast rounds the odd ones.
  for (int64_t d = -20; d <= 20; ++d) withNeighbours(static_cast<double>((int64_t{1} << 53) + d));
  withNeighbours(std::numeric_limits<double>::max());
  std::mt19937_64 gen(53);
  for (int i = 0; i < 4000; ++i) {
    // The result has 16 digits and stays below 9 * 10^15, which is under 2^53, so the double holds
    // it exactly. Its final 5 is then a true tie, and ldexp halves it without losing a bit.
    const uint64_t tie = (1000000000000000 + gen() % 8000000000000000) / 10 * 10 + 5;
    for (int halvings = 0; halvings < 12; ++halvings) values.push_back(std::ldexp(static_cast<double>(tie), -halvings));
  }
  size_t failures = 0;
  for (const double v : values) {
    for (const double signed_ : {v, -v}) {
      TShortText text;
      DC::DoubleToText(signed_, text, 40);
      if (DigitsOf(text.View()) != Rounded15(signed_) && ++failures <= 10)
        ADD_FAILURE() << std::hexfloat << signed_ << std::defaultfloat << " gave " << text.View();
    }
  }
}

// Plain number texts read to the same double as std::from_chars reads
// them: lengths around the eight-character words the reading takes at a
// time, 15 to 21 significant digits, leading and trailing zeros, powers of
// ten at the ends of the exact range (10^22) and of the scaling table,
// results in the subnormal range and at the top of the range.
TEST(ConvertNumberHelpers, TextToDoubleReadsLikeFromChars) {
  std::vector<std::string> texts = {
      "0", "-0", "00000000000000000000", "0.0000000000", ".5", "5.", "-.5", "1", "12345678", "123456789",
      "1234567890123456", "12345678901234567", "9007199254740992", "9007199254740993", "9007199254740995",
      "18446744073709551615", "9999999999999999999", "99999999999999999999", "0.1", "0.30000000000000004",
      "1e22", "1e23", "123456789012345e-22", "123456789012345e-23", "4.9406564584124654e-324", "2.5e-324",
      "2.2250738585072011e-308", "2.2250738585072014e-308", "1.7976931348623157e308", "1.7976931348623158e+308",
      "1e-295", "1e-296", "1e339", "1e-339", "0.000000000000000000000000001", "1E0005", "1e-0022",
      "123.456e-2", "00001234.5678000", "1.00000000000000000001", "7.2057594037927933e16"};
  std::mt19937_64 gen(22);
  for (int i = 0; i < 40000; ++i) {
    const double v = std::bit_cast<double>(gen());
    if (!std::isfinite(v)) continue;
    // Room for the longest fixed form: a sign, 309 integer digits, the point and 20 places.
    char buf[400];
    const int precision = static_cast<int>(gen() % 21);
    const auto format = gen() % 2 ? std::chars_format::scientific : std::chars_format::fixed;
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, format, precision);
    // Fixed forms of very large numbers are left out here.
    if (r.ec == std::errc() && r.ptr - buf < 200) texts.emplace_back(buf, r.ptr);
    // Short texts: up to 21 random digits with a point somewhere and a small exponent.
    std::string t = gen() % 2 ? "-" : "";
    // point may equal digits, in which case no digit matches it and the text has no point.
    const int digits = 1 + static_cast<int>(gen() % 21), point = static_cast<int>(gen() % (digits + 1));
    for (int d = 0; d < digits; ++d) t += (d == point ? "." : "") + std::string(1, static_cast<char>('0' + gen() % 10));
    if (gen() % 2) t += "e" + std::to_string(static_cast<int>(gen() % 61) - 30);
    texts.push_back(t);
  }
  size_t failures = 0;
  for (const std::string& t : texts) {
    double expected = 0, read = 0;
    const std::from_chars_result r = std::from_chars(t.data(), t.data() + t.size(), expected);
    // Only texts that std::from_chars reads to the end can serve as a reference. "1e339" and
    // "1e-339" are out of range for it and are skipped.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) continue;
    const TConvertStatus status = DC::TextToDouble(t, read, false);
    // Comparing the bits allows no error in the last place and also tells -0 from 0, which ==
    // would not.
    if ((status != csSuccess || std::bit_cast<uint64_t>(read) != std::bit_cast<uint64_t>(expected)) && ++failures <= 10)
      ADD_FAILURE() << t << " gave " << std::hexfloat << read << " for " << expected;
  }
}

// Controls and blanks are trimmed at either end or both, on the plain
// reading (texts under and over eight characters) and the general one; a
// text of nothing else is no number, and its destination is left alone.
TEST(ConvertNumberHelpers, TextToDoubleTrimsEitherEnd) {
  const struct Row {
    // A std::string and not a char pointer, because some rows contain zero characters that would
    // otherwise end the text.
    std::string text;
    TConvertStatus status;
    double value;
  } rows[] = {
      {" 1.5", csSuccess, 1.5},
      {"1.5\t", csSuccess, 1.5},
      {std::string("\0-2.5\n", 6), csSuccess, -2.5},
      {"\r\n 123456.75  ", csSuccess, 123456.75},
      {"-1234567.125\x1f", csSuccess, -1234567.125},
      {"\x01 2e-3", csSuccess, 2e-3},
      {" -Inf\v", csSuccess, -std::numeric_limits<double>::infinity()},
      {"", csInvalidNumericValue, 7},
      {" \t ", csInvalidNumericValue, 7},
      {std::string(1, '\0'), csInvalidNumericValue, 7},
      {"- 1.5", csInvalidNumericValue, 7},
      {"1.5 x", csInvalidNumericValue, 7},
      {"!1.5", csInvalidNumericValue, 7},
  };
  for (const Row& r : rows) {
    // The rows that expect a refusal have 7 as their value, so they check that the destination was
    // left alone.
    double d = 7;
    EXPECT_EQ(DC::TextToDouble(r.text, d, false), r.status) << r.text;
    EXPECT_EQ(d, r.value) << r.text;
  }
}

// The digit runs are tested eight characters at a time: any byte that is
// no digit, ASCII or not, ends a run wherever it stands in the word, and a
// text holding one is no plain number.
TEST(ConvertNumberHelpers, TextToDoubleRefusesEveryOtherByteInADigitRun) {
  const std::string digits = "123456789012.25";
  size_t failures = 0;
  for (int c = 1; c < 256; ++c) {
    // These characters have a place in number texts. The loop also starts at 1 because strchr
    // would find the terminating zero.
    if ((c >= '0' && c <= '9') || std::strchr(".eE+-", c) != nullptr) continue;
    // The byte goes in between two other characters, never at an end, where blanks and controls
    // would be trimmed and the text accepted.
    for (size_t at = 1; at + 1 < digits.size(); ++at) {
      std::string t = digits;
      t.insert(at, 1, static_cast<char>(c));
      double d = 7;
      if (DC::TextToDouble(t, d, false) != csInvalidNumericValue && ++failures <= 10)
        ADD_FAILURE() << "byte " << c << " at " << at << " read as " << d;
    }
  }
}

TEST(ConvertNumberHelpers, TextToBoolean) {
  // True is -1, false is 0. The words are read in any case, and a number counts as true when it is
  // not zero, so "2.5" is true and "-0.0" false.
  struct Row {
    const char* text;
    int16_t value;
    TConvertStatus status;
  } rows[] = {{"true", -1, csSuccess}, {"TRUE", -1, csSuccess}, {" True ", -1, csSuccess}, {"false", 0, csSuccess},
              {"0", 0, csSuccess},     {"2.5", -1, csSuccess},  {"-0.0", 0, csSuccess},    {"yes", 0, csInvalidBooleanValue},
              {"", 0, csInvalidBooleanValue}};
  for (const Row& r : rows) {
    int16_t value = 7;
    EXPECT_EQ(DC::TextToBoolean(r.text, value, true), r.status) << r.text;
    EXPECT_EQ(value, r.value) << r.text;
  }
  int16_t untouched = 7;
  EXPECT_EQ(DC::TextToBoolean("yes", untouched, false), csInvalidBooleanValue);
  EXPECT_EQ(untouched, 7);
}

TEST(ConvertNumberHelpers, TextToDecimals) {
  int64_t bcd = 5;
  // The two numbers are the precision and scale to check against; with both 0 only the four places
  // of the type limit the value.
  EXPECT_EQ(DC::TextToBCD("no number", bcd, 0, 0, false), csInvalidNumericValue);
  EXPECT_EQ(bcd, 5);
  EXPECT_EQ(DC::TextToBCD("no number", bcd, 0, 0, true), csInvalidNumericValue);
  EXPECT_EQ(bcd, 0);
  EXPECT_EQ(DC::TextToBCD(" 1.2345 ", bcd, 0, 0, false), csSuccess);
  EXPECT_EQ(bcd, 12345);
  EXPECT_EQ(DC::TextToBCD("1.23456", bcd, 0, 0, true), csFractionTruncated);
  EXPECT_EQ(bcd, 12345);
  TBcd packed = Bcd("9");
  EXPECT_EQ(DC::TextToFMTBCD("x", packed, 4, 2, true), csInvalidNumericValue);
  EXPECT_EQ(BcdText(packed), "000000.00");
  // The surplus place is cut, not rounded, so 123.456 gives 123.45.
  EXPECT_EQ(DC::TextToFMTBCD("123.456", packed, 5, 2, true), csInvalidValueScale);
  EXPECT_EQ(BcdText(packed), "123.45");
}

// Decimal text past 255 characters (once trimmed) is no number: a cut would
// drop the exponent or the last digits and read another value.  Errors are
// ignored, so the value is written in every row.
TEST(ConvertNumberHelpers, LongDecimalTextIsRefused) {
  // After trimming, the first two texts have 256 characters and the last two 255. The value 5e-12
  // fits the packed form but not the four places of dtBCD, so there it becomes 0 and is reported
  // as truncated.
  const struct Row {
    std::string text;
    TConvertStatus status;  // both destinations
    const char* packed;     // dtFMTBCD
    int64_t scaled;         // dtBCD
    TConvertStatus scaledStatus;
  } rows[] = {
      // Cut to 255 characters these read 0.5 and 1.
      {std::string(251, '0') + "5e-12", csInvalidNumericValue, "000000.00", 0, csInvalidNumericValue},
      {"1." + std::string(253, '0') + "1", csInvalidNumericValue, "000000.00", 0, csInvalidNumericValue},
      {std::string(250, '0') + "5e-12", csSuccess, "0.000000000005", 0, csFractionTruncated},
      {"  " + std::string(254, '0') + "5 \t", csSuccess, "5", 50000, csSuccess},
  };
  for (const Row& r : rows) {
    TBcd packed = Bcd("9");
    EXPECT_EQ(DC::TextToFMTBCD(r.text, packed, 0, 0, true), r.status) << r.text;
    EXPECT_EQ(BcdText(packed), r.packed) << r.text;
    int64_t scaled = 7;
    EXPECT_EQ(DC::TextToBCD(r.text, scaled, 0, 0, true), r.scaledStatus) << r.text;
    EXPECT_EQ(scaled, r.scaled) << r.text;
  }
}

TEST(ConvertNumberHelpers, Narrowing) {
  int8_t i8 = 1;
  EXPECT_EQ(DC::Narrow(int32_t{-200}, i8, false), csValueOutOfRange);
  EXPECT_EQ(i8, 1);
  EXPECT_EQ(DC::Narrow(int32_t{-200}, i8, true), csValueOutOfRange);
  EXPECT_EQ(i8, -128);
  // Seen as signed this value would be negative; the comparison must respect the source's type, or
  // the result would be -128 instead of 127.
  EXPECT_EQ(DC::Narrow((uint64_t{1} << 63) + 5, i8, true), csValueOutOfRange);
  EXPECT_EQ(i8, 127);
  int64_t i64 = 0;
  EXPECT_EQ(DC::Narrow((uint64_t{1} << 63) + 5, i64, true), csValueOutOfRange);
  EXPECT_EQ(i64, INT64_MAX);
  uint64_t u64 = 9;
  // The opposite case: -1 must not turn into the largest unsigned value but into the nearest end,
  // 0.
  EXPECT_EQ(DC::Narrow(int64_t{-1}, u64, true), csValueOutOfRange);
  EXPECT_EQ(u64, 0u);
  int32_t i32 = 0;
  EXPECT_EQ(DC::Narrow(uint32_t{3000000000u}, i32, true), csValueOutOfRange);
  EXPECT_EQ(i32, INT32_MAX);
  EXPECT_EQ(DC::Narrow(int64_t{-5}, i32, false), csSuccess);
  EXPECT_EQ(i32, -5);
}

TEST(ConvertNumberHelpers, FloatsToInt64) {
  int64_t i = 7;
  uint64_t u = 7;
  EXPECT_EQ(DC::FloatToUInt64(1.5e19, u), csSuccess);
  EXPECT_EQ(u, 15000000000000000000u);
  EXPECT_EQ(DC::FloatToUInt64(-1.0, u), csValueOutOfRange);
  EXPECT_EQ(u, 0u);
  // 2^63 is the first value past the range and exact as a float, while -2^63 is INT64_MIN itself
  // and valid. Values out of range give 0 here, not the nearest end.
  EXPECT_EQ(DC::FloatToInt64(std::ldexp(1.0f, 63), i), csValueOutOfRange);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(DC::FloatToInt64(-std::ldexp(1.0, 63), i), csSuccess);
  EXPECT_EQ(i, INT64_MIN);
  EXPECT_EQ(DC::FloatToInt64(-3.5, i), csFractionTruncated);
  EXPECT_EQ(i, -3);
  EXPECT_EQ(DC::FloatToInt64(std::numeric_limits<double>::infinity(), i), csValueOutOfRange);
  EXPECT_EQ(DC::FloatToInt64(std::numeric_limits<double>::quiet_NaN(), i), csFractionTruncated);
  EXPECT_EQ(DC::FloatToUInt64(std::ldexp(1.0L, 64), u), csValueOutOfRange);
  // 2^64 - 1 needs a long double with at least 64 bits of precision; with 53 it would round back
  // to 2^64 and be out of range.
  EXPECT_EQ(DC::FloatToUInt64(std::ldexp(1.0L, 64) - 1, u), csSuccess);
  EXPECT_EQ(u, UINT64_MAX);
}

TEST(ConvertNumberHelpers, DecimalsToInt64) {
  int64_t i = 0;
  uint64_t u = 5;
  // -12345 stands for -1.2345 and is cut toward zero, to -1.
  EXPECT_EQ(DC::BCDToInt64(-12345, i), csFractionTruncated);
  EXPECT_EQ(i, -1);
  EXPECT_EQ(DC::BCDToUInt64(-10000, u), csValueOutOfRange);
  EXPECT_EQ(u, 0u);
  // -0.5 is cut to 0 before the sign matters, so it is a lost fraction and not a range error as -1
  // is.
  EXPECT_EQ(DC::BCDToUInt64(-5000, u), csFractionTruncated);
  EXPECT_EQ(u, 0u);
  EXPECT_EQ(DC::FMTBCDToInt64(Bcd("-9223372036854775808"), i), csSuccess);
  EXPECT_EQ(i, INT64_MIN);
  // Packed decimals out of range give the nearest end of the target, unlike floating-point values.
  EXPECT_EQ(DC::FMTBCDToInt64(Bcd("1e20"), i), csValueOutOfRange);
  EXPECT_EQ(i, INT64_MAX);
  EXPECT_EQ(DC::FMTBCDToInt64(Bcd("-1e20"), i), csValueOutOfRange);
  EXPECT_EQ(i, INT64_MIN);
  // Too large and with a fraction at once: the fraction is what gets reported.
  EXPECT_EQ(DC::FMTBCDToInt64(Bcd("100000000000000000000.5"), i), csFractionTruncated);
  EXPECT_EQ(DC::FMTBCDToUInt64(Bcd("-5"), u), csValueOutOfRange);
  EXPECT_EQ(u, 0u);
  EXPECT_EQ(DC::FMTBCDToUInt64(Bcd("-0.5"), u), csFractionTruncated);
  EXPECT_EQ(u, 0u);
  // A place that holds only a zero is no lost fraction.
  EXPECT_EQ(DC::FMTBCDToUInt64(Bcd("18446744073709551615.0"), u), csSuccess);
  EXPECT_EQ(u, UINT64_MAX);
  EXPECT_EQ(DC::FMTBCDToUInt64(Bcd("18446744073709551616"), u), csValueOutOfRange);
  EXPECT_EQ(u, UINT64_MAX);
}

TEST(ConvertNumberHelpers, BCDScaleCheck) {
  int64_t v = 1;
  EXPECT_EQ(DC::CheckBCDScale(12345, v, 0, 2, false), csInvalidValueScale);
  EXPECT_EQ(v, 1);
  // Scale 2 keeps two of the four places: 1.2345 becomes 1.23, held as 12300, with negative values
  // cut toward zero as well.
  EXPECT_EQ(DC::CheckBCDScale(12345, v, 0, 2, true), csInvalidValueScale);
  EXPECT_EQ(v, 12300);
  EXPECT_EQ(DC::CheckBCDScale(-12345, v, 0, 2, true), csInvalidValueScale);
  EXPECT_EQ(v, -12300);
  EXPECT_EQ(DC::CheckBCDScale(1234500, v, 0, 0, false), csSuccess);
  // With both numbers 0 there is no check, as the call above shows. Once a precision is given,
  // scale 0 means no places, so 123.4512 becomes 123.
  EXPECT_EQ(DC::CheckBCDScale(1234512, v, 10, 0, true), csInvalidValueScale);
  EXPECT_EQ(v, 1230000);
  EXPECT_EQ(DC::CheckBCDScale(12345, v, 10, 4, false), csSuccess);
  EXPECT_EQ(v, 12345);
}

TEST(ConvertNumberHelpers, FloatToBCD) {
  int64_t v = 3;
  EXPECT_EQ(DC::FloatToBCD(1.23456, v, 0, 0, false), csFractionTruncated);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(DC::FloatToBCD(1.23456, v, 10, 2, true), csFractionTruncated);
  EXPECT_EQ(v, 12300);
  EXPECT_EQ(DC::FloatToBCD(1e20, v, 0, 0, true), csValueOutOfRange);
  // The largest amount in whole units, without the .5807 that INT64_MAX would allow.
  EXPECT_EQ(v, 922337203685477 * 10000);
  EXPECT_EQ(DC::FloatToBCD(-1e18, v, 0, 0, true), csValueOutOfRange);
  EXPECT_EQ(v, -922337203685477 * 10000);
  EXPECT_EQ(DC::FloatToBCD(1.2345, v, 0, 0, false), csSuccess);
  EXPECT_EQ(v, 12345);
  EXPECT_EQ(DC::FloatToBCD(-0.0001, v, 0, 0, false), csSuccess);
  EXPECT_EQ(v, -1);
  // The sum is slightly more than 0.3. CurrencyToBCD accepts such a small excess, and even the
  // 0.000009 below, which FloatToBCD reports as truncated.
  EXPECT_EQ(DC::CurrencyToBCD(0.1 + 0.2, v, 0, 0, false), csSuccess);
  EXPECT_EQ(v, 3000);
  EXPECT_EQ(DC::CurrencyToBCD(1.000009, v, 0, 0, false), csSuccess);
  EXPECT_EQ(v, 10000);
  EXPECT_EQ(DC::FloatToBCD(1.000009, v, 0, 0, false), csFractionTruncated);
  EXPECT_EQ(DC::CurrencyToBCD(1.00005, v, 0, 0, false), csFractionTruncated);
  EXPECT_EQ(DC::FloatToBCD(std::numeric_limits<double>::quiet_NaN(), v, 0, 0, true), csFractionTruncated);
  EXPECT_EQ(v, 0);
}

TEST(ConvertNumberHelpers, PackedDecimalToBCD) {
  // Trailing zeros past the fourth place are no loss, so "1.5000000" succeeds. Without a scale, an
  // out-of-range value writes the nearest end even when errors are not ignored; with a scale it is
  // written only when they are, and then cut to that scale: INT64_MAX loses its last two digits.
  struct Row {
    const char* text;
    int32_t destLen, destScale;
    bool ignore;
    TConvertStatus status;
    int64_t value;  // the destination after the call (starts at -7)
  } rows[] = {
      {"5.0", 0, 0, false, csSuccess, 50000},
      {"1.250", 0, 0, false, csSuccess, 12500},
      {"1.5000000", 0, 0, false, csSuccess, 15000},
      {"1.23456", 0, 0, false, csFractionTruncated, -7},
      {"1.23456", 0, 0, true, csFractionTruncated, 12345},
      {"-1.23456", 0, 0, true, csFractionTruncated, -12345},
      {"1e20", 0, 0, false, csValueOutOfRange, INT64_MAX},
      {"-1e20", 0, 0, false, csValueOutOfRange, INT64_MIN},
      {"1e20", 0, 2, false, csValueOutOfRange, -7},
      {"1e20", 0, 2, true, csValueOutOfRange, INT64_MAX - INT64_MAX % 100},
      {"1.255", 0, 2, false, csInvalidValueScale, -7},
      {"1.255", 0, 2, true, csInvalidValueScale, 12500},
      {"922337203685477.5807", 0, 0, false, csSuccess, INT64_MAX},
      {"-922337203685477.5808", 0, 0, false, csSuccess, INT64_MIN},
      {"922337203685477.5808", 0, 0, false, csValueOutOfRange, INT64_MAX},
  };
  for (const Row& r : rows) {
    int64_t v = -7;
    EXPECT_EQ(DC::FMTBCDToBCD(Bcd(r.text), v, r.destLen, r.destScale, r.ignore), r.status) << r.text;
    EXPECT_EQ(v, r.value) << r.text << " " << r.destScale << " " << r.ignore;
  }
}

TEST(ConvertNumberHelpers, PackedDecimalPrecisionAndScale) {
  // Too many integer digits are replaced by the largest value of the given precision and scale,
  // 99.99 for 4 and 2, and this comes before the scale check. A scale larger than the precision
  // still fills every place, giving 0.99999 for 2 and 5. A negative scale acts like 0, and
  // precision 0 with a scale leaves no digits, so the result is zero.
  struct Row {
    const char* text;
    int32_t destLen, destScale;
    bool ignore;
    TConvertStatus status;
    const char* written;  // nullptr: untouched
  } rows[] = {
      {"123.456", 4, 2, true, csValueOutOfRange, "99.99"},
      {"123.456", 5, 2, false, csInvalidValueScale, nullptr},
      {"123.456", 5, 2, true, csInvalidValueScale, "123.45"},
      {"123.45", 4, 2, false, csValueOutOfRange, nullptr},
      {"-123.45", 4, 2, true, csValueOutOfRange, "-99.99"},
      {"100", 1, 0, false, csSuccess, "100"},
      {"5", 0, 2, true, csValueOutOfRange, "000000.00"},
      {"0", 0, 2, false, csSuccess, "0"},
      {"0.1234", 5, 2, true, csInvalidValueScale, "0.12"},
      {"0.0005", 5, 2, true, csInvalidValueScale, "0.00"},
      {"0.0005", 5, 0, true, csInvalidValueScale, "0"},
      {"12345", 3, 0, true, csValueOutOfRange, "999"},
      {"12345", 0, 0, false, csSuccess, "12345"},
      {"12345", 2, 5, true, csValueOutOfRange, "0.99999"},
      {"12345", 3, -2, true, csValueOutOfRange, "999"},
  };
  for (const Row& r : rows) {
    // 42 stands in the destination beforehand and must still be there after a refusal.
    TBcd dest = Bcd("42");
    EXPECT_EQ(DC::FMTBCDToFMTBCD(dest, r.destLen, r.destScale, r.ignore, Bcd(r.text)), r.status) << r.text;
    EXPECT_EQ(BcdText(dest), r.written ? r.written : "42") << r.text << " " << r.destLen << "," << r.destScale;
  }
  // A scale past what the record holds gives the largest value it can hold.
  TBcd dest{};
  // The scale of 70 is held down to 63, the most places a packed value can have.
  EXPECT_EQ(DC::FMTBCDToFMTBCD(dest, 2, 70, true, Bcd("12345")), csValueOutOfRange);
  EXPECT_EQ(BcdText(dest), "0." + std::string(63, '9'));
}

TEST(ConvertNumberHelpers, DecimalSeparators) {
  std::string text = "1,5,6";
  // Only the first comma is replaced, and the call below likewise changes just the point.
  DC::NormalizeDecimalSeparator(text);
  EXPECT_EQ(text, "1.5,6");
  DC::ReplaceDecimalSeparator(text, ',');
  EXPECT_EQ(text, "1,5,6");
  EXPECT_EQ(DC::MaxStatus(csFractionTruncated, csValueOutOfRange), csValueOutOfRange);
}

}  // namespace
}  // namespace kx
