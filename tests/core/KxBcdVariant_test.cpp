/*
 * Checks decimal records and the variants that carry them, mostly through tables of texts and
 * expected results. Values usually enter through StrToBcd or TryStrToBcd and are read back with
 * BcdToStr, so a change in parsing or formatting shows up in several tests at once. The first
 * tests cover the record alone: digits, scale, sign, separators, order and conversion to double.
 * The later ones wrap it in a TVariant and convert other variants to decimals and to currency
 * amounts. Refused input is checked for the exception type as well as the whole message.
 */
#include "core/KxBcdVariant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/KxExceptions.h"
#include "core/KxTimeStamp.h"

namespace kx {
namespace {

// Runs f and checks that it raises E with exactly `message`.
template <typename E>
void ExpectBcdFailure(const std::function<void()>& f, const std::string& message,
                      const std::string& label) {
  // The handler for E has to stand before the one for std::exception, since handlers are tried in
  // order and the general one would take E too. A class derived from E also passes, because the
  // match is by reference.
  try {
    f();
    ADD_FAILURE() << label << ": no error";
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), message) << label;
  } catch (const std::exception& e) {
    ADD_FAILURE() << label << ": other error " << e.what();
  }
}

// Texts with the digit count and scale of the value as written, its sign
// and its canonical text: from Python's decimal (as_tuple, and normalize()
// formatted with 'f'; Python's "-0" is our "0").  The last row does not fit
// as written (71 digits, 70 after the point): its trailing zeros go.
TEST(BcdText, TextsParseIntoTheDigitsAsWritten) {
  // Leading zeros of the whole part are dropped, but trailing zeros after the point count.
  // "-00012.500" keeps the digits 12500, so 5 digits with scale 3, and only the canonical text
  // shortens it to -12.5. Zeros between the point and the first other digit count as well: 1.5E-5
  // is 0.000015, 6 digits with scale 6.
  struct Row {
    const char* text;
    int digitCount, scale;
    bool negative;
    const char* canonical;
  } rows[] = {
      {"0", 1, 0, false, "0"},
      {"7", 1, 0, false, "7"},
      {"-7", 1, 0, true, "-7"},
      {"+7", 1, 0, false, "7"},
      {"1.50", 3, 2, false, "1.5"},
      {"-00012.500", 5, 3, true, "-12.5"},
      {"0.05", 2, 2, false, "0.05"},
      {".5", 1, 1, false, "0.5"},
      {"5.", 1, 0, false, "5"},
      {"1.5E-5", 6, 6, false, "0.000015"},
      {"12E3", 5, 0, false, "12000"},
      {"-1.25e+2", 3, 0, true, "-125"},
      {"  42  ", 2, 0, false, "42"},
      {"0.000", 3, 3, false, "0"},
      {"-0", 1, 0, false, "0"},
      {"-0.0", 1, 1, false, "0"},
      {"123456789012345678901234567890.123456789", 39, 9, false,
       "123456789012345678901234567890.123456789"},
      {"9999999999999999999999999999999999999999999999999999999999999999", 64, 0, false,
       "9999999999999999999999999999999999999999999999999999999999999999"},
      {"0.000000000000000000000000000000000000000000000000000000000000001", 63, 63, false,
       "0.000000000000000000000000000000000000000000000000000000000000001"},
      {"10000000000000000000000000000000000000000000000000000000000000000000000E-70", 64, 63,
       false, "1"},
  };
  for (const Row& r : rows) {
    TBcd bcd{};
    // A refused text ends the whole test here, because the checks below would only describe the
    // empty record.
    ASSERT_TRUE(TryStrToBcd(r.text, bcd)) << r.text;
    EXPECT_EQ(bcd.DigitCount, r.digitCount) << r.text;
    EXPECT_EQ(bcd.Scale(), r.scale) << r.text;
    EXPECT_EQ(bcd.IsNegative(), r.negative) << r.text;
    EXPECT_EQ(bcd.SignScale & TBcd::kSpecialBit, 0) << r.text;
    // Half-bytes past the digits stay zero.
    for (int i = bcd.DigitCount; i < TBcd::kMaxDigits; ++i) EXPECT_EQ(bcd.Digit(i), 0) << r.text;
    EXPECT_EQ(BcdToStr(bcd), r.canonical) << r.text;
    // The canonical text reads back as the same value.
    EXPECT_EQ(CompareBcd(StrToBcd(r.canonical), bcd), 0) << r.text;
  }
}

TEST(BcdText, OtherTextsAreRefusedAndLeaveTheRecord) {
  // One digit more than the longest accepted row, and with no trailing zeros that could be dropped
  // to make it fit.
  const std::string tooLong(65, '9');
  const char* rows[] = {"", "  ", "abc", "1.2.3", "--1", "+-1", "-+1", "1e", "1e+", "1,5", ".",
                        "e5", "1 2", "0x10", "INF", "NAN", "1E-64", "1e100000000",
                        tooLong.c_str()};
  for (const char* text : rows) {
    // The record starts as 3 so that a parser that writes digits before it finds the error is
    // caught by the comparison below.
    TBcd bcd = StrToBcd("3");
    EXPECT_FALSE(TryStrToBcd(text, bcd)) << text;
    EXPECT_EQ(BcdToStr(bcd), "3") << text;
    // The message quotes the text untrimmed: two blanks give '  ' between the quotes.
    ExpectBcdFailure<EConvertError>([&] { StrToBcd(text); },
                                    std::string("'") + text + "' is not a valid BCD value", text);
  }
}

TEST(BcdText, TheSettingsSeparatorIsUsedBothWays) {
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  TBcd bcd{};
  ASSERT_TRUE(TryStrToBcd("-1,25", bcd, comma));
  EXPECT_EQ(BcdToStr(bcd, comma), "-1,25");
  // The separator belongs to the text and not to the record, so the same value prints with a point
  // once the comma settings are left out.
  EXPECT_EQ(BcdToStr(bcd), "-1.25");
  // With a comma as separator the point is refused outright; it is not skipped as a grouping
  // character.
  EXPECT_FALSE(TryStrToBcd("1.25", bcd, comma));
}

// Orders and doubles from Python's decimal.
TEST(BcdText, ValuesCompareAndConvertByValue) {
  struct Cmp {
    const char *a, *b;
    int result;
  } pairs[] = {
      {"1.5", "1.50", 0},
      {"-0", "0", 0},
      {"2", "10", -1},
      {"-2", "-10", 1},
      {"0.05", "0.5", -1},
      {"-1", "0.001", -1},
      {"123.456", "123.4559", 1},
      {"9999999999999999999999999999999999999999999999999999999999999999",
       "1000000000000000000000000000000000000000000000000000000000000000", 1},
      {"-0.000001", "0", -1},
  };
  // Each pair is compared both ways, so the result must change sign with the order and be exactly
  // -1, 0 or 1. Scales have to be aligned first: 123.456 against 123.4559 is 123.4560 against
  // 123.4559, which gives 1.
  for (const Cmp& c : pairs) {
    EXPECT_EQ(CompareBcd(StrToBcd(c.a), StrToBcd(c.b)), c.result) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareBcd(StrToBcd(c.b), StrToBcd(c.a)), -c.result) << c.b << " vs " << c.a;
  }
  struct Dbl {
    const char* text;
    double value;
  } doubles[] = {
      {"0.1", 0.1},
      {"-12.5", -12.5},
      {"123456789012345678901234567890.123456789", 1.2345678901234568e+29},
      {"0.000015", 1.5e-05},
  };
  // The comparison is exact, with no tolerance, so the conversion must give the same double as the
  // literal, even for the 39-digit value that a double cannot hold in full.
  for (const Dbl& d : doubles) EXPECT_EQ(BcdToDouble(StrToBcd(d.text)), d.value) << d.text;
}

TEST(BcdVariant, CarriesItsRecordThroughCopiesTextAndComparison) {
  ASSERT_NE(BcdVariantCode(), varEmpty);
  TVariant v = MakeBcdVariant(StrToBcd("-12.50"));
  EXPECT_TRUE(IsBcdVariant(v));
  EXPECT_TRUE(v.IsCustom());
  EXPECT_EQ(v.AsString(), "-12.5");
  EXPECT_EQ(BcdToStr(VariantToBcd(v)), "-12.5");

  TVariant copy = v;
  // Overwriting the source shows that the copy holds a record of its own.
  v = TVariant(int32_t(1));
  EXPECT_TRUE(IsBcdVariant(copy));
  // The scale is still 2 although the text reads -12.5: the variant keeps -12.50 as written, and
  // only formatting drops the zero.
  EXPECT_EQ(VariantToBcd(copy).Scale(), 2);

  // Against other decimals, numbers and texts by value; null first.
  EXPECT_EQ(copy.Compare(MakeBcdVariant(StrToBcd("-12.5"))), 0);
  EXPECT_EQ(copy.Compare(TVariant(-12.5)), 0);
  EXPECT_EQ(copy.Compare(TVariant(int32_t(-13))), 1);
  // Here the decimal is the right-hand operand. By value -12 is greater than -12.5, while a
  // comparison as texts would put the shorter "-12" first.
  EXPECT_EQ(TVariant(u"-12").Compare(copy), 1);
  EXPECT_EQ(copy.Compare(TVariant::Null()), 1);
  EXPECT_EQ(TVariant::Null().Compare(copy), -1);
  EXPECT_TRUE(copy == MakeBcdVariant(StrToBcd("-12.500")));
}

TEST(BcdVariant, OtherVariantsGiveTheirValueThroughTheirText) {
  struct Row {
    const char* label;
    TVariant in;
    const char* expected;
  } rows[] = {
      {"double", TVariant(0.1), "0.1"},
      {"large double", TVariant(1e20), "100000000000000000000"},
      {"integer", TVariant(int32_t(-42)), "-42"},
      {"64-bit unsigned", TVariant(uint64_t(18446744073709551615u)), "18446744073709551615"},
      {"currency, exactly", TVariant::FromCurrency(-922337203685477580), "-92233720368547.758"},
      {"text", TVariant(u" -3.50 "), "-3.5"},
  };
  // The double 0.1 must give its short text and not the long binary expansion. The currency row is
  // an amount x 10000, so -922337203685477580 stands for -92233720368547.7580, and the last zero
  // goes in the canonical text.
  for (const Row& r : rows) EXPECT_EQ(BcdToStr(VariantToBcd(r.in)), r.expected) << r.label;

  ExpectBcdFailure<EConvertError>([] { VariantToBcd(TVariant(u"x")); },
                                  "'x' is not a valid BCD value", "text");
  // A variant type that has no conversion raises EVariantError naming both types, whereas a text
  // with bad content raises EConvertError.
  ExpectBcdFailure<EVariantError>(
      [] { VariantToBcd(TVariant::FromBytes({1})); },
      "Could not convert variant of type (Array Byte) into type (FMTBcd)", "byte array");
}

// Currency values are the amount x 10000; roundings from Python's decimal
// (ROUND_HALF_UP at the fourth decimal for texts and decimals).
TEST(BcdVariant, VariantsGiveTheirCurrencyValue) {
  // Worked amounts: 12.34565 x 10000 is 123456.5 and goes to 123457; -0.00005 gives -0.5 and goes
  // to -1, away from zero. True counts as -1, hence -10000. The 64-bit limit row gives
  // 9223372036854770000, just below the largest int64_t; one unit more, in the table below, would
  // pass it.
  struct Row {
    const char* label;
    TVariant in;
    int64_t expected;
  } rows[] = {
      {"currency", TVariant::FromCurrency(-922337203685477580), -922337203685477580},
      {"integer", TVariant(int32_t(5)), 50000},
      {"64-bit at the limit", TVariant(int64_t(922337203685477)), 9223372036854770000},
      {"boolean", TVariant(true), -10000},
      {"double to the nearest", TVariant(1.23456), 12346},
      {"date", TVariant::FromDate(1.5), 15000},
      {"text, half away from zero", TVariant(u"12.34565"), 123457},
      {"negative text", TVariant(u"-0.00005"), -1},
      {"decimal", MakeBcdVariant(StrToBcd("1.5")), 15000},
  };
  for (const Row& r : rows) EXPECT_EQ(VariantToCurrency(r.in), r.expected) << r.label;

  struct Bad {
    const char* label;
    TVariant in;
    bool convertError;
    const char* message;
  } bad[] = {
      {"64-bit past the limit", TVariant(int64_t(922337203685478)), true, "BCD overflow"},
      {"unsigned past the signed range", TVariant(uint64_t(18446744073709551615u)), true,
       "BCD overflow"},
      {"double past the range", TVariant(1e300), true, "BCD overflow"},
      {"text past the range", TVariant(u"1e20"), true, "BCD overflow"},
      {"text", TVariant(u"abc"), true, "'abc' is not a valid floating point value"},
      {"null", TVariant::Null(), false, "Could not convert variant of type (Null) into type (Currency)"},
      {"byte array", TVariant::FromBytes({1}), false,
       "Could not convert variant of type (Array Byte) into type (Currency)"},
  };
  for (const Bad& b : bad) {
    // The exception type is a template argument and cannot be stored in a row, so the flag picks
    // between the two instantiations.
    if (b.convertError)
      ExpectBcdFailure<EConvertError>([&] { VariantToCurrency(b.in); }, b.message, b.label);
    else
      ExpectBcdFailure<EVariantError>([&] { VariantToCurrency(b.in); }, b.message, b.label);
  }
}

}  // namespace
}  // namespace kx
