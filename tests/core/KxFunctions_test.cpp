/*
 * Pins down the results of free helper functions for powers of ten, BCD numbers, GUID text,
 * strings, variant arrays and hashing. Most tests walk a table of inputs and expected results and
 * label each failure with its row. The BCD tests build records with MakeBcd, pass them to the
 * function and read them back with DigitsOf and TailIsClean, so they see unused digits as well as
 * the value. Several tests fill the output with old or junk data first, to show whether a call
 * replaces it or, when it refuses, leaves it alone.
 */
#include "core/KxFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/KxExceptions.h"

namespace kx {
namespace {

// A BCD holding Digits (its length is the precision) with Scale of them after
// the point.
TBcd MakeBcd(std::string_view digits, int scale, bool negative = false) {
  // Starts from all zeros, so the half-bytes past the text are 0 unless a test sets them. Nothing
  // is checked here: the text must fit in kMaxDigits digits, and the scale must stay clear of the
  // flag bits it shares SignScale with. The scale may exceed the digit count, so "5" with scale 5
  // is 0.00005.
  TBcd b{};
  b.DigitCount = static_cast<uint8_t>(digits.size());
  b.SignScale = static_cast<uint8_t>((negative ? TBcd::kSignBit : 0) | scale);
  for (size_t i = 0; i < digits.size(); ++i) b.SetDigit(static_cast<int>(i), digits[i] - '0');
  return b;
}

std::string DigitsOf(const TBcd& b) {
  std::string s;
  for (int i = 0; i < b.DigitCount; ++i) s += static_cast<char>('0' + b.Digit(i));
  return s;
}

// True when every half-byte from digit Count on is 0.
bool TailIsClean(const TBcd& b, int count) {
  // Runs to the capacity of the record, not to DigitCount, so it finds leftovers that DigitsOf
  // would not show.
  for (int i = count; i < TBcd::kMaxDigits; ++i)
    if (b.Digit(i) != 0) return false;
  return true;
}

TEST(PowerOfTen, TableAndProducts) {
  // 10^0 .. 10^22 are exact doubles; strtod gives them exactly.
  for (uint32_t n = 0; n <= 22; ++n)
    EXPECT_EQ(PowerOfTen(n), std::strtod(("1e" + std::to_string(n)).c_str(), nullptr)) << n;
  // Compared exactly, so the order of multiplication matters: above the table the result must
  // equal these products of 1e18 and a smaller power, rounding included. For 300 the roundings add
  // up, so only closeness is asked.
  EXPECT_EQ(PowerOfTen(19), 1e18 * 10);
  EXPECT_EQ(PowerOfTen(40), 1e18 * 1e18 * 1e4);
  EXPECT_EQ(PowerOfTen(36), 1e18 * 1e18);
  EXPECT_NEAR(PowerOfTen(300) / 1e300, 1.0, 1e-14);
  // 10^400 is beyond the range of double, and the result is infinity rather than an error.
  EXPECT_TRUE(std::isinf(PowerOfTen(400)));
}

TEST(Bcd, SignificantDigitsScaleAndWholeness) {
  struct Row {
    const char* digits;
    int scale;
    // What is left after leading and trailing zeros are cut. 0012300 with scale 4 is 1.23: the
    // digits 123 remain, and two of the four places held zeros, so the scale falls from 4 to 2.
    // With scale 0 the digit count is still 3 and the scale stays 0.
    int significantDigits, significantScale;
    // Follows the value and not the stored scale: 12.0 is whole although its scale is 1, while
    // 1.50 is not.
    bool whole;
  } rows[] = {
      {"0012300", 0, 3, 0, true},
      {"0012300", 4, 3, 2, false},  // 001.2300
      {"0000000", 3, 0, 0, true},
      {"", 0, 0, 0, true},
      {"15", 1, 2, 1, false},     // 1.5
      {"150", 2, 2, 1, false},    // 1.50
      {"120", 1, 2, 0, true},     // 12.0
      {"0005", 3, 1, 3, false},   // 0.005
      {"1200", 2, 2, 0, true},    // 12.00
      {"1201", 2, 4, 2, false},   // 12.01
      {"12", 5, 2, 0, false},     // 0.00012: scale beyond the digits
      {"7", 0, 1, 0, true},
  };
  for (const Row& r : rows) {
    const TBcd b = MakeBcd(r.digits, r.scale);
    EXPECT_EQ(BcdSignificantDigits(b), r.significantDigits) << r.digits << " scale " << r.scale;
    EXPECT_EQ(BcdSignificantScale(b), r.significantScale) << r.digits << " scale " << r.scale;
    EXPECT_EQ(BcdIsWhole(b), r.whole) << r.digits << " scale " << r.scale;
  }
}

TEST(Bcd, IsZeroLooksAtTheDigitBytesOnly) {
  // The sign bit and the scale do not count, so a negative zero is zero.
  EXPECT_TRUE(BcdIsZero(MakeBcd("000", 1, true)));
  EXPECT_FALSE(BcdIsZero(MakeBcd("001", 1)));
  TBcd junk = MakeBcd("0", 0);
  // A stray digit past DigitCount is enough to make the record nonzero, which is why BcdNormalize
  // has to leave the tail clean.
  junk.Digits[31] = 0x01;  // beyond DigitCount, still a digit byte
  EXPECT_FALSE(BcdIsZero(junk));
}

TEST(Bcd, NormalizeCutsDigitsAndReportsLoss) {
  // Expected values from Python's decimal module: the input truncated
  // (ROUND_DOWN) to `scale` places, its magnitude times 10^scale taken modulo
  // 10^precision; exact unless the truncation or the modulo changed it.
  struct Row {
    const char* in;
    int inScale;
    bool negative;
    int precision, scale;
    // Padded with leading zeros to the full precision. The number 5 at precision 10 and scale 3 is
    // 5000 thousandths, so 0000005000. A scale above the precision is allowed: 123.45 at precision
    // 2 and scale 5 is 12345000, of which the last two digits, 00, are kept.
    const char* out;
    // False once a nonzero digit is lost at either end. 123.45 at precision 4 and scale 1 gives
    // 1234 and loses the 5, while 123.40 gives the same digits and is exact. 99999 at precision 3
    // loses high digits, but 00999 loses only zeros.
    bool exact;
  } rows[] = {
      {"12345", 2, false, 4, 1, "1234", false},
      {"12340", 2, false, 4, 1, "1234", true},
      {"12345", 2, false, 3, 0, "123", false},
      {"5", 0, false, 10, 3, "0000005000", true},
      {"0012300", 2, false, 5, 2, "12300", true},
      {"99999", 0, false, 3, 0, "999", false},
      {"00999", 0, false, 3, 0, "999", true},
      {"12345", 3, true, 6, 4, "123450", true},
      {"5", 5, false, 3, 2, "000", false},
      {"12", 5, false, 6, 6, "000120", true},
      {"12345", 2, false, 2, 5, "00", false},
      {"", 0, false, 3, 1, "000", true},
      {"1000000000000000000000000000000000000000000000000000000000000007", 10, false, 64, 12,
       "0000000000000000000000000000000000000000000000000000000000000700", false},
      {"0111111111111111111111111111111111111111111111111111111111111117", 10, false, 64, 11,
       "1111111111111111111111111111111111111111111111111111111111111170", true},
      {"12345", 2, false, 5, 2, "12345", true},
      {"9", 0, true, 0, 0, "", false},
      {"0", 0, true, 2, 1, "00", true},
      {"123456789012345678901234567890", 30, false, 40, 35, "0000012345678901234567890123456789000000", true},
      {"120", 1, false, 2, 0, "12", true},
      {"000000001", 9, false, 1, 1, "0", false},
  };
  for (const Row& r : rows) {
    const std::string label = std::string(r.in) + "/" + std::to_string(r.inScale) + " -> " +
                              std::to_string(r.precision) + "," + std::to_string(r.scale);
    const TBcd in = MakeBcd(r.in, r.inScale, r.negative);
    TBcd out;  // every byte 0xFF: Out must be filled completely
    std::memset(static_cast<void*>(&out), 0xFF, sizeof out);
    EXPECT_EQ(BcdNormalize(in, out, r.precision, r.scale), r.exact) << label;
    EXPECT_EQ(out.DigitCount, r.precision) << label;
    EXPECT_EQ(DigitsOf(out), r.out) << label;
    EXPECT_EQ(out.Scale(), r.scale) << label;
    // The sign is kept even when the digits that remain are all zero.
    EXPECT_EQ(out.IsNegative(), r.negative) << label;
    EXPECT_EQ(out.SignScale & TBcd::kSpecialBit, 0) << label;
    EXPECT_TRUE(TailIsClean(out, r.precision)) << label;

    TBcd same = in;  // In and Out may be one record
    EXPECT_EQ(BcdNormalize(same, same, r.precision, r.scale), r.exact) << label;
    // Compares the whole records, so the unused digits and the flag bits must agree too, not just
    // the value.
    EXPECT_EQ(std::memcmp(&same, &out, sizeof out), 0) << label;
  }
}

TEST(Bcd, NormalizeToTheSamePrecisionCleansTheRecord) {
  // The shape asked for is the one the record already has, so no digit needs to move. The call
  // must still clear the junk digit and the special bit, and a plain copy would fail here.
  TBcd in = MakeBcd("12345", 2);
  in.SetDigit(5, 7);  // junk beyond the digits
  in.SignScale |= TBcd::kSpecialBit;
  TBcd out{};
  EXPECT_TRUE(BcdNormalize(in, out, 5, 2));
  EXPECT_EQ(DigitsOf(out), "12345");
  EXPECT_TRUE(TailIsClean(out, 5));
  EXPECT_EQ(out.SignScale, 2);
}

TEST(Bcd, NormalizeRefusesAnImpossibleShapeWithoutTouchingOut) {
  const TBcd in = MakeBcd("12345", 2);
  const TBcd sentinel = MakeBcd("999", 1, true);
  // Too many digits, a negative precision, a scale of 64 and a negative scale. The return value is
  // false, as it is for lost digits, so a caller can't tell the two apart by it alone; here Out
  // keeps its old contents.
  for (auto [precision, scale] : {std::pair{65, 2}, std::pair{-1, 0}, std::pair{64, 64}, std::pair{10, -1}}) {
    TBcd out = sentinel;
    EXPECT_FALSE(BcdNormalize(in, out, precision, scale)) << precision << "," << scale;
    EXPECT_EQ(std::memcmp(&out, &sentinel, sizeof out), 0) << precision << "," << scale;
  }
}

TEST(Bcd, CurrencyToBcd) {
  struct Row {
    // An integer count of ten-thousandths, so 15000 stands for 1.5.
    int64_t value;
    const char* digits;  // 32 digits, 4 after the point
  } rows[] = {
      {0, "00000000000000000000000000000000"},
      {15000, "00000000000000000000000000015000"},
      {-1, "00000000000000000000000000000001"},
      {INT64_MAX, "00000000000009223372036854775807"},
      {INT64_MIN, "00000000000009223372036854775808"},
  };
  for (const Row& r : rows) {
    TBcd b{};
    // The digits hold the magnitude and the sign goes into its own bit. INT64_MIN is the edge
    // case, since its magnitude is one more than int64_t can hold.
    CurrencyToBcd(r.value, b);
    EXPECT_EQ(DigitsOf(b), r.digits) << r.value;
    EXPECT_EQ(b.Scale(), 4) << r.value;
    EXPECT_EQ(b.IsNegative(), r.value < 0) << r.value;
    EXPECT_EQ(BcdToCurrency(b), r.value) << r.value;
  }
}

TEST(Bcd, BcdToCurrencyRoundsHalfAwayFromZero) {
  // Expected values: Python's decimal quantize to 4 places with ROUND_HALF_UP.
  struct Row {
    const char* digits;
    int scale;
    bool negative;
    // In ten-thousandths: 123.45 becomes 1234500. A half moves away from zero for either sign, so
    // 0.00015 gives 2 and -0.00015 gives -2. Rounding can carry through several digits, as when
    // 1.99995 becomes 20000.
    int64_t want;
  } rows[] = {
      {"12345", 2, false, 1234500},
      {"5", 5, true, -1},
      {"4", 5, false, 0},
      {"9223372036854775807", 4, false, INT64_MAX},
      {"9223372036854775808", 4, true, INT64_MIN},
      {"199995", 5, false, 20000},
      {"12", 0, false, 120000},
      {"1", 12, false, 0},
      {"00000000000000000000000000012345", 4, true, -12345},
      {"922337203685477580749", 6, false, INT64_MAX},
      {"15", 5, true, -2},
      {"25", 5, false, 3},
      {"", 0, false, 0},
  };
  for (const Row& r : rows)
    EXPECT_EQ(BcdToCurrency(MakeBcd(r.digits, r.scale, r.negative)), r.want) << r.digits << "/" << r.scale;

  // The limits differ by sign: a magnitude ending in 5808 fits only when negative. The third row
  // ends in 50 where an accepted row above ends in 49, so the range has to be checked after
  // rounding.
  struct Overflow {
    const char* digits;
    int scale;
    bool negative;
  } overflows[] = {
      {"9223372036854775808", 4, false},
      {"9223372036854775809", 4, true},
      {"922337203685477580750", 6, false},  // rounding carries it past the top
      {"1000000000000000", 0, false},
  };
  for (const Overflow& r : overflows)
    EXPECT_THROW(BcdToCurrency(MakeBcd(r.digits, r.scale, r.negative)), EConvertError) << r.digits;
}

TEST(Guid, TextFormsAreUpperCaseInBothLengths) {
  // Texts from Python's uuid module (fields, and bytes_le for the memory
  // layout), upper-cased.
  struct Row {
    TGUID guid;
    const char* text;
  } rows[] = {
      {{0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}},
       "{6B29FC40-CA47-1067-B31D-00DD010662DA}"},
      {{}, "{00000000-0000-0000-0000-000000000000}"},
      {{0xABCDEFAB, 0xCDEF, 0xABCD, {0xEF, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0xAB}},
       "{ABCDEFAB-CDEF-ABCD-EFAB-CDEFABCDEFAB}"},
  };
  for (const Row& r : rows) {
    std::string braced, bare;
    GuidToString(braced, r.guid, true);
    GuidToString(bare, r.guid, false);
    EXPECT_EQ(braced, r.text);
    // The bare form is the braced one without its first and last character, 36 characters in all.
    EXPECT_EQ(bare, std::string(r.text).substr(1, 36));

    TGUID parsed{};
    EXPECT_TRUE(TryStrToGuid(r.text, parsed)) << r.text;
    EXPECT_EQ(parsed, r.guid) << r.text;
  }

  TGUID fromMemory{};
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(0xF0 + i);
  // Fills the record byte by byte to fix its memory layout. The first three fields are
  // little-endian, so F0 F1 F2 F3 prints as F3F2F1F0, while the last eight bytes print in memory
  // order.
  std::memcpy(&fromMemory, bytes, 16);
  std::string text;
  GuidToString(text, fromMemory, false);
  EXPECT_EQ(text, "F3F2F1F0-F5F4-F7F6-F8F9-FAFBFCFDFEFF");
}

TEST(Guid, ParserAcceptsEitherCaseAndRejectsEverythingElse) {
  TGUID g{};
  EXPECT_TRUE(TryStrToGuid("{6b29fc40-ca47-1067-b31d-00dd010662da}", g));
  EXPECT_EQ(g.D1, 0x6B29FC40u);
  EXPECT_EQ(g.D4[7], 0xDA);

  // Every field is nonzero, so a parser that stored some fields before it found the error would be
  // caught.
  const TGUID sentinel{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  const char* bad[] = {
      "6B29FC40-CA47-1067-B31D-00DD010662DA",     // no braces
      "{6B29FC40-CA47-1067-B31D-00DD010662D}",    // one digit short
      "{6B29FC40-CA47-1067-B31D-00DD010662DAA}",  // one digit too many
      "{6B29FC40-CA47-1067-B31D-00DD010662DG}",   // not hexadecimal
      "{6B29FC40CA47-1067-B31D-00DD010662DA-}",   // hyphen misplaced
      "{6B29FC40-CA47-1067-B31D_00DD010662DA}",
      "(6B29FC40-CA47-1067-B31D-00DD010662DA)",
      " {6B29FC40-CA47-1067-B31D-00DD010662DA}",
      "{+B29FC40-CA47-1067-B31D-00DD010662DA}",
      "",
  };
  for (const char* text : bad) {
    TGUID out = sentinel;
    EXPECT_FALSE(TryStrToGuid(text, out)) << text;
    EXPECT_EQ(out, sentinel) << text;
  }
}

TEST(Text, PosFrom) {
  struct Row {
    const char* sub;
    const char* s;
    // Positions count from 1 and are measured from the start of the text, not from the offset; 0
    // means not found. The match must begin at or after the offset: "lo" starts at 4, so offset 4
    // finds it and offset 5 does not. An empty search text and an offset past the end also give 0.
    int offset, want;
  } rows[] = {
      {"lo", "hello world", 5, 0}, {"lo", "hello world", 4, 4}, {"lo", "hello world", 1, 4},
      {"", "hello", 1, 0},         {"o", "hello world", 6, 8},  {"d", "hello world", 11, 11},
      {"ld", "hello world", 11, 0}, {"x", "hello", 9, 0},       {"LO", "hello", 1, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(PosFrom(r.sub, r.s, r.offset), r.want) << r.sub << " in " << r.s << " @" << r.offset;
}

TEST(Text, UnquoteStr) {
  struct Row {
    const char* in;
    // A doubled quote becomes one, and a missing closing quote is tolerated, so 'abc gives abc.
    // Text that does not start with a quote comes back unchanged, as does 'a'b, where other text
    // follows the closing quote. In 'a'b' the result stops at the second quote.
    const char* want;
  } rows[] = {
      {"'abc'", "abc"}, {"'a''b'", "a'b"}, {"abc", "abc"}, {"'abc", "abc"}, {"'a'b", "'a'b"},
      {"'a'b'", "a"},   {"", ""},          {"''", ""},     {"'", ""},       {"a'", "a'"},
      {"''''", "'"},    {"'a' ", "'a' "},
  };
  for (const Row& r : rows) {
    std::string got = "previous";
    UnquoteStr(got, r.in, '\'');
    EXPECT_EQ(got, r.want) << r.in;
  }
  std::string inPlace = "\"x\"\"y\"";
  // Source and destination are the same string here, so the function must not destroy its input
  // before it has finished reading it.
  UnquoteStr(inPlace, inPlace, '"');
  EXPECT_EQ(inPlace, "x\"y");
}

TEST(Text, SplitByDelimitersKeepsEmptyParts) {
  struct Row {
    const char* s;
    const char* delimiters;
    // Text with n delimiters gives n + 1 parts, so a single comma gives two empty ones. Empty text
    // is the exception and gives no parts at all.
    std::vector<std::string> want;
  } rows[] = {
      {",a,,b", ",", {"", "a", "", "b"}},
      {"", ",", {}},
      {"abc", ",", {"abc"}},
      {"a;b,c", ",;", {"a", "b", "c"}},
      {",", ",", {"", ""}},
      {"a,", ",", {"a", ""}},
  };
  for (const Row& r : rows) {
    // The old entry must be gone afterwards: the result replaces the list instead of adding to it.
    std::vector<std::string> parts = {"stale"};
    SplitByDelimiters(parts, r.s, r.delimiters);
    EXPECT_EQ(parts, r.want) << r.s;
  }
}

// Python's str.strip() with every character from 0 to 32 as the set.
TEST(Text, TrimText) {
  struct Row {
    // A string_view with an explicit length, because a row with NUL characters would end early as
    // a C string.
    std::string_view in;
    const char* want;
  } rows[] = {
      {"  a b  ", "a b"},
      {"\t\r\nx\x01", "x"},
      {std::string_view("\0a\0", 3), "a"},
      {"   ", ""},
      {"", ""},
      {"\x7F\xA0", "\x7F\xA0"},  // DEL and bytes above 127 stay
  };
  for (const Row& r : rows) EXPECT_EQ(TrimText(r.in), r.want) << r.want;
}

TEST(Text, SmallRoutines) {
  EXPECT_EQ(LeftChars("hello", 2), "he");
  // A count beyond the length gives the whole text, and a count of zero or less gives an empty
  // one, without an error.
  EXPECT_EQ(LeftChars("hello", 9), "hello");
  EXPECT_EQ(LeftChars("hello", 0), "");
  EXPECT_EQ(RightChars("hello", 2), "lo");
  EXPECT_EQ(RightChars("hello", 5), "hello");
  EXPECT_EQ(RightChars("hello", 9), "hello");
  EXPECT_EQ(RightChars("hello", -1), "");

  const std::vector<std::string> values = {"a", "B", "b", "b"};
  // The comparison is case-sensitive and the first of equal entries wins, so "b" skips "B" and
  // gives index 2.
  EXPECT_EQ(IndexOfString("b", values), 2);
  EXPECT_EQ(IndexOfString("A", values), -1);
  EXPECT_EQ(IndexOfString("", {}), -1);

  std::string s = "old";
  MakeCharString(s, '*', 3);
  EXPECT_EQ(s, "***");
  MakeCharString(s, '*', -2);
  EXPECT_EQ(s, "");
  WideString w = u"old";
  MakeWideCharString(w, u'\u00e9', 2);
  EXPECT_EQ(w, u"\u00e9\u00e9");
  MakeWideCharString(w, u'x', 0);
  EXPECT_EQ(w, u"");

  const char chars[] = {':', '/'};
  EXPECT_TRUE(CharInArray('/', chars));
  EXPECT_FALSE(CharInArray('.', chars));

  EXPECT_EQ(StringLengthOf(""), 0);
  EXPECT_EQ(StringLengthOf(std::string("a\0b", 3)), 3);
  std::string t = "abcdef";
  SetStringLength(t, 3);
  EXPECT_EQ(t, "abc");
  SetStringLength(t, 5);
  // After growing, only the length and the old characters are checked; the contents of the two new
  // characters are left open.
  EXPECT_EQ(t.size(), 5u);
  EXPECT_EQ(t.substr(0, 3), "abc");
}

TEST(CreateVariantArray, MakesAnArrayOfTheGivenShape) {
  TVariant v = 5;
  // Bounds come in pairs of low and high, both inclusive, so 0 and 3 make four bytes. The integer
  // that v held is replaced.
  const int32_t bytes[] = {0, 3};
  CreateVariantArray(v, bytes, varByte);
  EXPECT_EQ(v.VarType(), varArray | varByte);
  ASSERT_EQ(v.DimCount(), 1);
  EXPECT_EQ(v.Bound(1).LowBound, 0);
  EXPECT_EQ(v.Bound(1).HighBound, 3);
  EXPECT_EQ(v.AsBytes(), TBytes(4, 0));

  // A high bound one below the low one is a valid empty dimension. The pair 5 and 1 further down
  // lies lower still and is refused.
  const int32_t empty[] = {0, -1};
  CreateVariantArray(v, empty, varByte);
  EXPECT_EQ(v.ByteCount(), 0u);

  const int32_t twoDims[] = {1, 2, -1, 3};
  CreateVariantArray(v, twoDims, varInteger);
  ASSERT_EQ(v.DimCount(), 2);
  EXPECT_EQ(v.Bound(2).LowBound, -1);
  EXPECT_EQ(v.Bound(2).HighBound, 3);
  // Indexes follow the order of the pairs and use their own low bounds: 2 lies in 1 to 2, and -1
  // in -1 to 3. New elements start as zero.
  EXPECT_EQ(v.GetElement({2, -1}).AsInt32(), 0);

  // Three values cannot form pairs, and an empty list has no dimension, so both are refused.
  const int32_t odd[] = {0, 1, 2};
  EXPECT_THROW(CreateVariantArray(v, odd, varByte), ESafeArrayError);
  EXPECT_THROW(CreateVariantArray(v, std::span<const int32_t>(), varByte), ESafeArrayError);
  const int32_t inverted[] = {5, 1};
  EXPECT_THROW(CreateVariantArray(v, inverted, varByte), ESafeArrayError);
}

TEST(Hash, Lookup3Vectors) {
  // The published hashlittle results from lookup3's own test driver.
  const std::string fourScore = "Four score and seven years ago";
  EXPECT_EQ(HashBytes("", 0, 0), 0xDEADBEEFu);
  EXPECT_EQ(HashBytes("", 0, 0xDEADBEEF), 0xBD5B7DDEu);
  EXPECT_EQ(HashAnsiString(fourScore, 0), 0x17770551u);
  EXPECT_EQ(HashAnsiString(fourScore, 1), 0xCD628161u);

  // Each tail length and the block boundary, from an independent Python
  // transcription of the byte-wise reference (checked against the vectors
  // above), with InitVal 0x12345678.
  struct Row {
    size_t len;
    uint32_t want;
  } rows[] = {{1, 0x2BBCABFAu},  {4, 0x70115A52u},  {11, 0xB8F4E4ADu}, {12, 0x0877FAD2u},
              {13, 0x3D97D980u}, {24, 0x0868E298u}, {25, 0xEE3F9DB5u}};
  for (const Row& r : rows) EXPECT_EQ(HashBytes(fourScore.data(), r.len, 0x12345678), r.want) << r.len;

  // The wide form hashes the characters as two-byte little-endian units, so three characters must
  // equal these six bytes. The 7 is the starting value, not a length.
  const uint8_t wideBytes[] = {'a', 0, 0xE9, 0, 'c', 0};
  EXPECT_EQ(HashWideString(u"a\u00e9c", 7), HashBytes(wideBytes, sizeof wideBytes, 7));
}

TEST(Hash, LargestFactorBelow) {
  struct Row {
    // The result grows by one prime factor of A at a time and stops before it would pass B.
    // Reaching B exactly is allowed, as 64 with limit 16 shows, and 1 is the answer when no factor
    // can be taken.
    int a, b, want;
  } rows[] = {
      {360, 100, 90},  // 5, 15, 45, 90; another 2 would pass 100
      {64, 16, 16},    // 2, 4, 8, then 16 equals B
      {49, 10, 7},     // 7, then 49 passes 10
      {11, 100, 1},    // no listed prime divides 11
      {1, 100, 1},
      {210, 1000, 210},
      {7, 7, 7},
  };
  for (const Row& r : rows) EXPECT_EQ(LargestFactorBelow(r.a, r.b), r.want) << r.a << "," << r.b;
}

}  // namespace
}  // namespace kx
