#include "core/KxFormat.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>

#include "core/KxExceptions.h"

namespace kx {
namespace {

TEST(Format, Table) {
  struct Row {
    std::string got, want;
  } rows[] = {
      {Format("%d($%X)", {10054, 10054}), "10054($2746)"},
      {Format("%x", {255}), "FF"},
      {Format("%.8x", {0x1234}), "00001234"},
      {Format("%.8x", {static_cast<uint32_t>(0x8002000B)}), "8002000B"},
      {Format("%x", {-1}), "FFFFFFFF"},
      {Format("%5d|%-5d|", {42, 42}), "   42|42   |"},
      {Format("%.3d", {7}), "007"},
      {Format("%d", {-12}), "-12"},
      {Format("%u", {4000000000u}), "4000000000"},
      {Format("%s and %s", {"a", std::string("b")}), "a and b"},
      {Format("%.2s", {"abcdef"}), "ab"},
      {Format("%*d", {4, 1}), "   1"},
      {Format("%1:s %0:s", {"x", "y"}), "y x"},
      {Format("100%%", {}), "100%"},
      {Format("%.2f", {3.14159}), "3.14"},
      {Format("%n", {1234567.891}), "1 234 567.89"},
      {Format("%g", {0.5}), "0.5"},
      {Format("%e", {1234.5}), "1.23450000000000E+003"},
      {Format("'%d.%d' is not a valid timestamp", {0, 0}), "'0.0' is not a valid timestamp"},
      {Format("%s", {std::u16string(u"\u00e9")}), "\xC3\xA9"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(rows[i].got, rows[i].want) << "row " << i;
}

// Floating texts at the rounding edges.  The digits are Python's
// "%.*E" / "%.*f" texts of the same values (correctly rounded, ties to even
// on the exact binary value), put into Format's forms: %e with a three-digit
// exponent, %g without trailing zeros and with a bare exponent.
TEST(Format, FloatRoundingEdges) {
  struct Row {
    std::string got, want;
  } rows[] = {
      {Format("%g", {0.1 + 0.2}), "0.3"},
      {Format("%g", {999999999999999.5}), "1E15"},
      {Format("%g", {123456789012345.6}), "123456789012346"},
      {Format("%g", {0.00001}), "0.00001"},
      {Format("%g", {0.000001}), "1E-6"},
      {Format("%g", {-0.0}), "0"},
      {Format("%g", {5e-324}), "4.94065645841247E-324"},
      {Format("%.1g", {2.5}), "2"},
      {Format("%.2g", {0.125}), "0.12"},
      {Format("%.18g", {0.1}), "0.100000000000000006"},
      {Format("%.20g", {2.0 / 3}), "0.666666666666667"},  // beyond 18: 15 digits
      {Format("%.1e", {2.5}), "2E+000"},
      {Format("%e", {0.0}), "0.00000000000000E+000"},
      {Format("%e", {-1234.5678e-10}), "-1.23456780000000E-007"},
      {Format("%e", {1e-300}), "1.00000000000000E-300"},
      {Format("%.0f", {0.5}), "0"},
      {Format("%.0f", {1.5}), "2"},
      {Format("%.2f", {1.005}), "1.00"},
      {Format("%.3f", {1e20}), "100000000000000000000.000"},
      {Format("%n", {999.995}), "1 000.00"},
      {Format("%g|%e|%f", {NAN, INFINITY, -INFINITY}), "NAN|INF|-inf"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(rows[i].got, rows[i].want) << "row " << i;
}

// %f and %e against the C library's printf in the "C" locale (the process's
// locale while no test has set another), over doubles of every magnitude.
TEST(Format, FixedAndScientificMatchPrintf) {
  ASSERT_STREQ(std::localeconv()->decimal_point, ".");
  std::mt19937_64 rng(20240601);
  for (int i = 0; i < 4000; ++i) {
    double v;
    if (i % 2) {
      const uint64_t bits = rng();
      std::memcpy(&v, &bits, sizeof v);
      if (!std::isfinite(v)) continue;
    } else {
      v = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 200) - 150);
    }
    for (int prec = 0; prec <= 18; ++prec) {
      char want[400];
      std::snprintf(want, sizeof want, "%.*f", prec, v);
      ASSERT_EQ(Format("%.*f", {prec, v}), want) << prec << " " << want;
      if (prec == 0) continue;
      // printf's exponent has at least two digits, Format's three: compare
      // the mantissas and the exponents' values.
      std::snprintf(want, sizeof want, "%.*E", prec - 1, v);
      const std::string got = Format("%.*e", {prec, v});
      const char* wantE = std::strchr(want, 'E');
      const size_t gotE = got.find('E');
      ASSERT_NE(gotE, std::string::npos) << got;
      ASSERT_EQ(got.substr(0, gotE), std::string(want, static_cast<size_t>(wantE - want))) << prec << " " << want;
      ASSERT_EQ(std::atoi(got.c_str() + gotE + 1), std::atoi(wantE + 1)) << prec << " " << want;
    }
  }
}

TEST(Format, Errors) {
  EXPECT_THROW(Format("%d", {"text"}), EConvertError);
  EXPECT_THROW(Format("%s %s", {"one"}), EConvertError);
  EXPECT_THROW(Format("%", {}), EConvertError);
  // Widths and precisions that int does not hold are refused, not wrapped.
  EXPECT_THROW(Format("%99999999999d", {1}), EConvertError);
  EXPECT_THROW(Format("%.99999999999d", {1}), EConvertError);
  EXPECT_THROW(Format("%*d", {int64_t{1} << 32, 1}), EConvertError);
  EXPECT_THROW(Format("%.*s", {~uint64_t{0}, "abc"}), EConvertError);
  EXPECT_EQ(Format("%*d|%.*s", {3, 1, 2, "abc"}), "  1|ab");
  try {
    Format("%d", {1.5});
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Format '%d' invalid or incompatible with argument");
  }
}

TEST(Format, FloatToStr) {
  EXPECT_EQ(FloatToStr(1.5), "1.5");
  EXPECT_EQ(FloatToStr(-0.001), "-0.001");
  EXPECT_EQ(FloatToStr(1e20), "1E20");
  EXPECT_EQ(FloatToStr(123456789012345.0), "123456789012345");
  EXPECT_EQ(FloatToStr(0.1 + 0.2), "0.3");
  EXPECT_EQ(FloatToStr(0), "0");
}

TEST(Format, SettingsAreFixedAtLoad) {
  const TFormatSettings& s = FormatSettings();
  EXPECT_EQ(s.ThousandSeparator, ' ');
  EXPECT_EQ(s.DecimalSeparator, '.');
  EXPECT_EQ(s.DateSeparator, '-');
  EXPECT_EQ(s.TimeSeparator, ':');
  EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
}

}  // namespace
}  // namespace kx
