/*
 * Checks small routines for trimming, comparing, hex, byte arrays, wide strings, dates and
 * variants, with the 8-bit and the wide form of a routine often fed the same row. The routines
 * differ in what a length means: characters, pairs of digits, half the characters compared, or one
 * less than the characters copied. The tests therefore pick inputs where a wrong reading changes
 * the result. Where a call may fail, the output variable starts with a marker value that must
 * still be there afterwards.
 */
#include "core/CoreUtils.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string_view>

#include "core/KxExceptions.h"

namespace kx {
namespace {

TEST(CoreUtils, TrimRightBufferWritesZeroAfterLastKeptCharacter) {
  struct Row {
    // A std::string, because it can hold zeros: rows with embedded zeros give the length
    // explicitly, as building from the bare literal would stop at the first zero.
    std::string text;
    int32_t len;
    int32_t kept;
  };
  const Row rows[] = {
      {"ab  ", 4, 2},
      {"    ", 4, 0},
      {"abcd", 4, 4},
      {std::string("a\0b ", 4), 4, 3},  // zeros inside the kept text stay
      {std::string("a\0\0 ", 4), 4, 3},  // zero characters are text: only blanks go
      {std::string("\0   ", 4), 4, 1},
      {"ab  ", 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "\"" << r.text << "\" len " << r.len);
    EXPECT_EQ(TrimmedLength(r.text.data(), r.len), r.kept);
    // The extra '#' gives the terminator a place when nothing is trimmed. For "abcd" with length 4
    // the zero lands on index 4, so a caller's buffer needs room for len + 1 characters.
    std::string a = r.text + "#";
    EXPECT_EQ(TrimRightBufferA(a.data(), r.len), r.kept);
    // With length 0 this is index 0: the first character is overwritten although text stood there.
    EXPECT_EQ(a[static_cast<size_t>(r.kept)], '\0');
    EXPECT_EQ(a.substr(0, static_cast<size_t>(r.kept)), r.text.substr(0, static_cast<size_t>(r.kept)));

    WideString w(r.text.begin(), r.text.end());
    EXPECT_EQ(TrimmedLength(w.data(), r.len), r.kept);
    w += u'#';
    EXPECT_EQ(TrimRightBufferW(w.data(), r.len), r.kept);
    EXPECT_EQ(w[static_cast<size_t>(r.kept)], u'\0');
  }
}

TEST(CoreUtils, TrimRightToStringReplacesTheTarget) {
  std::string s = "old text";
  TrimRightToStringA(s, "    ", 4);
  EXPECT_EQ(s, "");
  // Length -1 means up to the terminating zero, so "zz" is never reached and the two blanks before
  // the zero are trimmed. A length of 4 in the next call cuts "abc d " to "abc " first and trims
  // after that.
  TrimRightToStringA(s, "abc  \0zz", -1);
  EXPECT_EQ(s, "abc");
  TrimRightToStringA(s, "abc d ", 4);
  EXPECT_EQ(s, "abc");

  WideString w = u"old";
  TrimRightToStringW(w, u"xy \0 ", 5);
  // The zero at index 3 is text and stops the trimming, so only the last of the five characters
  // goes. The length is given here because the literal alone would compare as "xy ".
  EXPECT_EQ(w, WideString(u"xy \0", 4));
  TrimRightToStringW(w, u"pq  ", -1);
  EXPECT_EQ(w, u"pq");
  TrimRightToStringW(w, u"pq", 0);
  EXPECT_EQ(w, u"");
}

TEST(CoreUtils, CompareBuffersLookAtTwiceLenCharacters) {
  EXPECT_EQ(CompareAnsiBuffers("abc", "xyz", 0), 0);
  // Length 1 compares two characters, "ab" with "ab", and finds them equal. Length 2 allows four,
  // which reaches 'c' against 'd'.
  EXPECT_EQ(CompareAnsiBuffers("abc", "abd", 1), 0);
  EXPECT_EQ(CompareAnsiBuffers("abc", "abd", 2), -1);
  EXPECT_EQ(CompareAnsiBuffers("abd", "abc", 2), 1);
  // The limit of ten characters lies beyond both texts; the comparison ends at the terminator, and
  // the shorter text sorts first.
  EXPECT_EQ(CompareAnsiBuffers("ab", "abc", 5), -1);
  EXPECT_EQ(CompareAnsiBuffersIgnoreCase("ABC", "abc", 5), 0);
  EXPECT_NE(CompareAnsiBuffers("ABC", "abc", 5), 0);

  // For wide strings only the sign is checked, while the 8-bit forms are held to exactly -1, 0 or
  // 1.
  EXPECT_LT(CompareWideStrings(u"abc", u"abd"), 0);
  EXPECT_GT(CompareWideStrings(u"b", u"abc"), 0);
  EXPECT_EQ(CompareWideStrings(u"\U0001F600", u"\U0001F600"), 0);
  EXPECT_EQ(CompareWideStringsIgnoreCase(u"Hello", u"hELLO"), 0);
  EXPECT_NE(CompareWideStrings(u"Hello", u"hELLO"), 0);

  EXPECT_EQ(CompareAnsiTextIgnoreCase("Key", "KEY"), 0);
  EXPECT_EQ(CompareAnsiStrings("a", "b"), -1);
  EXPECT_EQ(CompareAnsiStringsIgnoreCase("b", "A"), 1);
}

TEST(CoreUtils, HexDecoding) {
  // len counts pairs of digits, that is, bytes to produce, and the return value is the number
  // really produced. A character between '0' and 'f' that is no digit counts as 0 and decoding
  // goes on; one outside that range ends it, and an incomplete pair gives no byte.
  struct Row {
    const char* text;
    int32_t len;
    std::vector<uint8_t> bytes;
  };
  const Row rows[] = {
      {"0A1f", 2, {0x0A, 0x1F}},
      {"0AZZ", 2, {0x0A, 0x00}},  // Z lies in '0'..'f': counts as 0
      {"0A!!", 2, {0x0A}},        // '!' is outside: decoding stops
      {"ff00", 1, {0xFF}},        // only len pairs
      {"0", 4, {}},               // the terminator stops a pair
      {"", 4, {}},
      {"7e`a", 2, {0x7E, 0x0A}},  // '`' (96) is in range and counts as 0
      {"g0", 1, {}},              // 'g' (103) lies beyond 'f'
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    uint8_t out[8] = {};
    // An ASSERT, since the next line builds a vector from out using the expected count.
    ASSERT_EQ(HexToBytesA(r.text, out, r.len), static_cast<int32_t>(r.bytes.size()));
    EXPECT_EQ(std::vector<uint8_t>(out, out + r.bytes.size()), r.bytes);

    WideString w(r.text, r.text + std::strlen(r.text));
    uint8_t outW[8] = {};
    ASSERT_EQ(HexToBytesW(w.c_str(), outW, r.len), static_cast<int32_t>(r.bytes.size()));
    EXPECT_EQ(std::vector<uint8_t>(outW, outW + r.bytes.size()), r.bytes);
  }
  // In the tests' UTF-8 locale a character beyond ASCII has no single-byte
  // form: it becomes '?', which decodes as 0.
  uint8_t out[2] = {9, 9};
  // The pairs are "1?" and "?2" after narrowing, so the bytes are 0x10 and 0x02. Starting both at
  // 9 shows that they were really written.
  EXPECT_EQ(HexToBytesW(u"1\u00e9\u20ac2", out, 2), 2);
  EXPECT_EQ(out[0], 0x10);
  EXPECT_EQ(out[1], 0x02);
}

TEST(CoreUtils, HexEncodingIsUpperCaseAndRoundTrips) {
  const uint8_t src[] = {0x00, 0xFF, 0x7E};
  // Six digits plus the literal's own zero. That zero ends the string for the comparison whether
  // or not the routine writes one itself.
  char text[7] = "######";
  BytesToHexA(src, text, 3);
  EXPECT_STREQ(text, "00FF7E");
  WideChar wtext[7] = u"######";
  BytesToHexW(src, wtext, 3);
  EXPECT_EQ(WideString(wtext), u"00FF7E");

  uint8_t all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  char hex[513] = {};
  BytesToHexA(all, hex, 256);
  EXPECT_EQ(std::string(hex, 4), "0001");
  uint8_t back[256];
  // The length is 256 on both sides although the text has 512 characters: both routines count
  // bytes.
  EXPECT_EQ(HexToBytesA(hex, back, 256), 256);
  EXPECT_EQ(std::memcmp(all, back, 256), 0);
}

TEST(CoreUtils, HexDigits) {
  EXPECT_EQ(std::string_view(kHexDigits), "0123456789ABCDEF");
  // Every 8-bit character against the C library's own test.
  for (int c = 0; c < 256; ++c) {
    // The expected value is the position of the lower-cased character in the digit string, so 'F'
    // gives 15, and anything isxdigit rejects gives -1.
    const int want = std::isxdigit(c) ? static_cast<int>(std::string_view("0123456789abcdef").find(
                                            static_cast<char>(std::tolower(c))))
                                      : -1;
    EXPECT_EQ(HexDigitValue(static_cast<char32_t>(c)), want) << c;
  }
  EXPECT_EQ(HexDigitValue(U'\uFF10'), -1);  // a full-width digit is no hex digit
}

TEST(CoreUtils, IntToHexPadsToTheDigitsAsked) {
  // Expected texts: Python's '%0*X' % (digits, v).
  struct Row {
    uint64_t Value;
    int Digits;
    const char* Text;
  };
  const Row rows[] = {
      {0, 0, "0"},
      {0, 2, "00"},
      {0x1F, 1, "1F"},
      {0xFF, 2, "FF"},
      {0xABC, 8, "00000ABC"},
      {0x0123456789ABCDEF, 4, "123456789ABCDEF"},  // more digits than asked
      {0x1000000000000000, 0, "1000000000000000"},
      {0xFFFFFFFFFFFFFFFF, 0, "FFFFFFFFFFFFFFFF"},
      {0xFFFFFFFFFFFFFFFF, 16, "FFFFFFFFFFFFFFFF"},
      {5, 20, "00000000000000000005"},
  };
  for (const Row& r : rows) EXPECT_EQ(IntToHex(r.Value, r.Digits), r.Text) << r.Value << " " << r.Digits;
}

TEST(CoreUtils, ByteArrayRoutines) {
  TBytes a;
  // Length 0 leaves an empty array, for which GetBytesPtr gives null and not a pointer to nothing.
  // SetBytesZ below adds a zero after the copied bytes, so 3 characters make 4 bytes.
  SetBytesFrom(a, "xyz", 0);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(GetBytesPtr(a), nullptr);
  SetBytesFrom(a, "xyz", 2);
  EXPECT_EQ(a, (TBytes{'x', 'y'}));
  SetBytesZ(a, "xyz", 3);
  EXPECT_EQ(a, (TBytes{'x', 'y', 'z', 0}));
  EXPECT_EQ(GetBytesPtr(a), a.data());

  TBytes b = {1, 2, 3, 4, 5, 6};
  // Source bytes 0 to 3 and target bytes 2 to 5 share two places. A plain loop from the front
  // would read bytes it had already overwritten and give 1 2 1 2 1 2.
  CopyBytesRange(b, 0, b, 2, 4);  // overlapping, forwards
  EXPECT_EQ(b, (TBytes{1, 2, 1, 2, 3, 4}));
  TBytes c(3);
  CopyBytesRange(b, 3, c, 1, 2);
  EXPECT_EQ(c, (TBytes{0, 2, 3}));

  uint8_t buf[5] = {};
  // Only the low 8 bits of the value are used: 0x1AB fills with 0xAB. The fifth byte lies beyond
  // the count and stays 0.
  FillBuffer(buf, 4, 0x1AB);
  EXPECT_EQ(buf[0], 0xAB);
  EXPECT_EQ(buf[3], 0xAB);
  EXPECT_EQ(buf[4], 0);
  CopyBuffer(buf, buf + 1, 4);
  EXPECT_EQ(buf[4], 0xAB);
  CopyStringBytes("hello", buf, 2);
  EXPECT_EQ(buf[1], 'e');
  CopyArrayBytes(TBytes{9, 8}, buf, 1);
  EXPECT_EQ(buf[0], 9);

  AnsiBufferToBytes(a, "abcdef", 2);  // len + 1 characters
  EXPECT_EQ(a, (TBytes{'a', 'b', 'c'}));
  // A zero ends the copy before the length does, and the zero itself is not stored.
  AnsiBufferToBytes(a, "ab\0cd", 10);
  EXPECT_EQ(a, (TBytes{'a', 'b'}));

  uint8_t x[16] = {}, y[16] = {};
  EXPECT_TRUE(SameBytes16(x, y));
  // The difference sits in the last of the sixteen bytes, so a comparison that stops early would
  // miss it.
  y[15] = 1;
  EXPECT_FALSE(SameBytes16(x, y));
}

TEST(CoreUtils, WideStrings) {
  EXPECT_EQ(WideStrLength(nullptr), 0);
  EXPECT_EQ(WideStrLength(u"abc"), 3);
  WideChar buf[8];
  WideStrCopy(buf, u"hey");
  EXPECT_EQ(WideString(buf), u"hey");
  // The limit counts characters without the terminator: 2 writes three units. A limit above the
  // source length, as in the next call, ends at the source's own zero.
  WideStrLCopy(buf, u"abcdef", 2);
  EXPECT_EQ(WideString(buf), u"ab");
  WideStrLCopy(buf, u"x", 5);
  EXPECT_EQ(WideString(buf), u"x");
}

TEST(CoreUtils, TimeStampToDateTime) {
  // The fields are milliseconds, then days, where day 693594 is 1899-12-30, the zero of the
  // result. Before that day the time is subtracted: day -1 plus a quarter of a day is -1.25, not
  // -0.75.
  EXPECT_DOUBLE_EQ(TimeStampToDateTime({43200000, 693594}), 0.5);
  EXPECT_DOUBLE_EQ(TimeStampToDateTime({21600000, 693593}), -1.25);
  EXPECT_DOUBLE_EQ(TimeStampToDateTime({0, 1}), -693593.0);
  struct Row {
    // The message puts the day first and the milliseconds second, the reverse of the initialiser:
    // {-1, 5} reads '5.-1'. Days start at 1, and negative milliseconds are refused.
    TTimeStamp ts;
    const char* message;
  };
  const Row bad[] = {
      {{0, 0}, "'0.0' is not a valid timestamp"},
      {{-1, 5}, "'5.-1' is not a valid timestamp"},
      {{100, -3}, "'-3.100' is not a valid timestamp"},
  };
  for (const Row& r : bad) {
    try {
      TimeStampToDateTime(r.ts);
      ADD_FAILURE() << r.message;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
  }
}

TEST(CoreUtils, DateAndTimeEncodingLeavesOutputOnFailure) {
  // 7 is the marker: it must be replaced on success and survive each failed call. 1900 is no leap
  // year, unlike 2000, and years run from 1 to 9999.
  double d = 7;
  EXPECT_TRUE(TryEncodeDateYmd(2000, 2, 29, d));
  EXPECT_DOUBLE_EQ(d, 36585);  // Python: date(2000,2,29) - date(1899,12,30)
  d = 7;
  EXPECT_FALSE(TryEncodeDateYmd(1900, 2, 29, d));
  EXPECT_FALSE(TryEncodeDateYmd(0, 1, 1, d));
  EXPECT_FALSE(TryEncodeDateYmd(10000, 1, 1, d));
  EXPECT_EQ(d, 7);

  double t = 7;
  EXPECT_TRUE(TryEncodeTimeMs(23, 59, 59, 999, t));
  EXPECT_DOUBLE_EQ(t, 86399999.0 / 86400000.0);
  t = 7;
  EXPECT_FALSE(TryEncodeTimeMs(24, 0, 0, 0, t));
  EXPECT_FALSE(TryEncodeTimeMs(0, 0, 0, 1000, t));
  EXPECT_EQ(t, 7);

  double dt = 7;
  // One day before the zero date at 06:00 gives -1.25 by the same rule for negative dates. The
  // refused call after it has minute 60 and must leave that value in place.
  EXPECT_TRUE(TryEncodeDateTimeMs(1899, 12, 29, 6, 0, 0, 0, dt));
  EXPECT_DOUBLE_EQ(dt, -1.25);
  EXPECT_FALSE(TryEncodeDateTimeMs(2021, 1, 1, 0, 60, 0, 0, dt));
  EXPECT_DOUBLE_EQ(dt, -1.25);
  EXPECT_DOUBLE_EQ(EncodeDateTimeChecked(1899, 12, 30, 12, 0, 0, 0), 0.5);
  // The checked form reports a bad part by throwing, where the Try forms return false.
  try {
    EncodeDateTimeChecked(2021, 13, 1, 0, 0, 0, 0);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid argument to date encode");
  }
}

TEST(CoreUtils, VariantsEqual) {
  // Texts compare across 8-bit and wide forms, and numbers across integer and floating point, but
  // case counts. Null, unassigned and empty text are three different values, and bytes equal only
  // bytes of the same count and content.
  struct Row {
    const char* label;
    TVariant a, b;
    bool equal;
  };
  const Row rows[] = {
      {"wide vs 8-bit text", TVariant::FromOleStr(u"abc"), TVariant(AnsiString("abc")), true},
      {"wide vs wide, case", TVariant::FromOleStr(u"abc"), TVariant(u"ABC"), false},
      {"null vs null", TVariant::Null(), TVariant::Null(), true},
      {"null vs empty", TVariant::Null(), TVariant(), false},
      {"empty text vs empty text", TVariant(AnsiString("")), TVariant(AnsiString("")), true},
      {"empty text vs unassigned", TVariant(u""), TVariant(), false},
      {"unassigned vs empty text", TVariant(), TVariant(AnsiString("")), false},
      {"equal bytes", TVariant::FromBytes({1, 2}), TVariant::FromBytes({1, 2}), true},
      {"different bytes", TVariant::FromBytes({1, 2}), TVariant::FromBytes({1, 3}), false},
      {"different counts", TVariant::FromBytes({1}), TVariant::FromBytes({1, 0}), false},
      {"no bytes", TVariant::FromBytes({}), TVariant::FromBytes({}), true},
      {"bytes vs integer", TVariant::FromBytes({1}), TVariant(int32_t(1)), false},
      {"numbers", TVariant(int32_t(1)), TVariant(1.0), true},
      {"8-bit texts", TVariant(AnsiString("x")), TVariant(AnsiString("y")), false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(VariantsEqual(r.a, r.b), r.equal) << r.label;
  }
  TVariant v(int32_t(5));
  // The variant changes kind here, from integer to text, so assignment replaces the old value and
  // does not convert the new one to it.
  AssignVariant(v, TVariant("s"));
  EXPECT_EQ(v.AsString(), "s");
  SetVariantEmpty(v);
  EXPECT_TRUE(v.IsEmpty());
}

}  // namespace
}  // namespace kx
