// Number text under a host locale whose decimal separator is a comma: the
// library's texts stay those of the "C" locale whatever the process has set,
// as a Python program does with locale.setlocale(locale.LC_ALL, "").
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ScopedEnvironment.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "core/KxParser.h"
#include "core/KxVariant.h"

namespace kx {
namespace {

// LC_ALL and LC_NUMERIC set to the comma locale for each test and put back
// after.
class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    FLocale.emplace(kCommaLocale);
    // A missing locale fails: skipped, the tests would pass having checked nothing.
    ASSERT_TRUE(FLocale->Active()) << "locale " << kCommaLocale << " is not installed (scripts/setup generates it)";
    // Proof that the C library now writes and reads a comma.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  }
  void TearDown() override { FLocale.reset(); }

 private:
  std::optional<TScopedCLocale> FLocale;
};

TEST_F(CommaLocale, FormatWritesDecimalPoints) {
  struct Row {
    std::string got, want;
  } rows[] = {
      {Format("%g", {2.5}), "2.5"},
      {Format("%g", {-1234.5678}), "-1234.5678"},
      {Format("%g", {1.5e20}), "1.5E20"},
      {Format("%g", {1.25e-7}), "1.25E-7"},
      {Format("%.3g", {1234.5}), "1.23E3"},
      {Format("%f", {0.5}), "0.50"},
      {Format("%.2f", {3.14159}), "3.14"},
      {Format("%.*f", {3, 2.5}), "2.500"},
      {Format("%10.1f|", {-2.25}), "      -2.2|"},  // 2.25 is exact: the tie goes to even
      {Format("%e", {1234.5}), "1.23450000000000E+003"},
      {Format("%.3e", {-0.00125}), "-1.25E-003"},
      {Format("%n", {1234567.891}), "1 234 567.89"},
      {Format("%.0n", {-1234567.0}), "-1 234 567"},
      {Format("%m", {-1234.5}), "-1 234.50"},
      {Format("%d|%u", {1234567, 4000000000u}), "1234567|4000000000"},
      {FloatToStr(0.1), "0.1"},
      {FloatToStr(-1e-10), "-1E-10"},
      {IntToStr(INT64_MIN), "-9223372036854775808"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(rows[i].got, rows[i].want) << "row " << i;
}

TEST_F(CommaLocale, VariantTextToNumber) {
  struct Row {
    TVariant text;
    double want;
  } rows[] = {
      {TVariant("2.5"), 2.5},
      {TVariant(u" -1.5e3 "), -1500},
      {TVariant("+.25"), 0.25},
      {TVariant(AnsiString("3.75")), 3.75},
      {TVariant("1E-3"), 0.001},
      {TVariant("12345678901234567890"), 12345678901234567890.0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(rows[i].text.AsDouble(), rows[i].want) << "row " << i;
    EXPECT_TRUE(rows[i].text == TVariant(rows[i].want)) << "row " << i;
  }
  EXPECT_EQ(TVariant("-42").AsInt64(), -42);
  EXPECT_EQ(TVariant("+7").AsInt32(), 7);
  EXPECT_EQ(TVariant("2.5").AsInt64(), 2);
  EXPECT_EQ(TVariant("3.5").AsInt64(), 4);
  EXPECT_TRUE(TVariant("2.5").AsBoolean());
  EXPECT_GT(TVariant("10.5").Compare(TVariant(9.5)), 0);
  // The comma is never a decimal point, whatever the host's locale says.
  EXPECT_THROW(TVariant("2,5").AsDouble(), EVariantError);
  EXPECT_THROW(TVariant("1.234,5").AsInt64(), EVariantError);
}

TEST_F(CommaLocale, VariantNumberToText) {
  struct Row {
    TVariant value;
    const char* want;
  } rows[] = {
      {TVariant(2.5), "2.5"},
      {TVariant(0.25f), "0.25"},
      {TVariant(-1234567.125), "-1234567.125"},
      {TVariant(1e100), "1E100"},
      {TVariant::FromCurrency(-12345), "-1.2345"},
      {TVariant::FromDate(45000.5), "45000.5"},
      {TVariant(uint64_t{18446744073709551615u}), "18446744073709551615"},
      {TVariant(int64_t{-1234567}), "-1234567"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(rows[i].value.AsString(), rows[i].want) << "row " << i;
  // Text and back gives the number again (15 significant digits).
  for (double v : {0.1, -2.5e-8, 123456.789, 9.87654321e15}) {
    const TVariant back(TVariant(v).AsString().c_str());
    EXPECT_DOUBLE_EQ(back.AsDouble(), v) << v;
  }
}

TEST_F(CommaLocale, LexerNumbers) {
  struct Row {
    const char* text;
    std::vector<std::string> numbers;  // the lkNumber lexemes, in order
  } rows[] = {
      {"2.5", {"2.5"}},
      {"1,5", {"1", "5"}},
      {"x = 10.25 + 3.", {"10.25", "3"}},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    TParser p(rows[i].text);
    EXPECT_EQ(p.DecimalChar, '.') << "row " << i;
    std::vector<std::string> numbers;
    std::string text;
    for (int32_t code; (code = p.GetNext(text)) != lkEnd;)
      if (code == lkNumber) numbers.push_back(text);
    EXPECT_EQ(numbers, rows[i].numbers) << "row " << i;
  }
}

}  // namespace
}  // namespace kx
