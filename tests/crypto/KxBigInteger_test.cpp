/*
 * Checks the big-integer class against three sources: tables precomputed with Python, literal edge
 * cases, and OpenSSL's BN computed while the test runs. Table tests parse hexadecimal operands
 * with H, call the static operations and compare the text from Hex, so parsing and printing are
 * exercised along with the arithmetic. Random tests build operands from big-endian bytes, hand the
 * same value to OpenSSL through ToBn and compare both results as text. The generators have fixed
 * seeds, so a failing iteration number can be reproduced. Refusals are checked by exact exception
 * message, which makes those texts part of the contract.
 */
#include "crypto/KxBigInteger.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BigIntegerTestUtil.h"
#include "KxBigIntegerVectors.h"
#include "core/KxExceptions.h"
#include "core/KxFunctions.h"

namespace kx {
namespace {

using namespace bigint_vectors;

using test::Bn;
using test::BnHex;
using test::H;
using test::Hex;
using test::MessageOf;
using test::ToBn;

// One operand pair drives every operation, so b must not be zero in a row: Divide and Modulo throw
// on it and would end the test early.
TEST(BigInteger, ArithmeticMatchesPython) {
  for (size_t i = 0; i < std::size(kArithRows); ++i) {
    const ArithRow& r = kArithRows[i];
    const TBigInteger a = H(r.a), b = H(r.b);
    EXPECT_EQ(Hex(TBigInteger::Add(a, b)), r.sum) << "row " << i;
    EXPECT_EQ(Hex(TBigInteger::Subtract(a, b)), r.diff) << "row " << i;
    EXPECT_EQ(Hex(TBigInteger::Multiply(a, b)), r.prod) << "row " << i;
    EXPECT_EQ(Hex(TBigInteger::Divide(a, b)), r.quot) << "row " << i;
    EXPECT_EQ(Hex(TBigInteger::Modulo(a, b)), r.mod) << "row " << i;
    // The result must equal the stored sign itself, so a Compare that returned some other positive
    // or negative number would fail.
    EXPECT_EQ(TBigInteger::Compare(a, b), r.cmp) << "row " << i;
    EXPECT_EQ(TBigInteger::Equals(a, b), r.cmp == 0) << "row " << i;
    // The relations are derived from the one stored sign. With cmp = -1, GreaterThan and Equals
    // must be false and LessOrEqual true.
    EXPECT_EQ(TBigInteger::GreaterThan(a, b), r.cmp > 0) << "row " << i;
    EXPECT_EQ(TBigInteger::LessOrEqual(a, b), r.cmp <= 0) << "row " << i;
    // On a tie both operands have the same text, so it does not matter which one Max returns.
    EXPECT_EQ(Hex(TBigInteger::Max(a, b)), r.cmp >= 0 ? r.a : r.b) << "row " << i;
    EXPECT_EQ(Hex(TBigInteger::Negate(TBigInteger::Negate(a))), r.a) << "row " << i;
    // Squaring takes its own path when both operands are one object.
    EXPECT_EQ(Hex(TBigInteger::Multiply(a, a)), Hex(TBigInteger::Multiply(a, TBigInteger(a))))
        << "row " << i;
  }
}

TEST(BigInteger, ShiftsMatchPython) {
  for (size_t i = 0; i < std::size(kShiftRows); ++i) {
    const ShiftRow& r = kShiftRows[i];
    const TBigInteger a = H(r.a);
    EXPECT_EQ(Hex(TBigInteger::ShiftLeft(a, r.n)), r.left) << "row " << i;
    EXPECT_EQ(Hex(TBigInteger::ShiftRight(a, r.n)), r.right) << "row " << i;
    // A negative count reverses the direction, so the left-shift column serves here too. A row's
    // count must not be INT32_MIN, whose negation does not fit int32_t.
    EXPECT_EQ(Hex(TBigInteger::ShiftRight(a, -r.n)), r.left) << "row " << i;
  }
  // Halving rounds down, not toward zero: -7 / 2 is -3.5, which becomes -4, where a truncating
  // division would give -3.
  TBigInteger v(-7);
  v.HalveInPlace();
  EXPECT_EQ(v.ToString(), "-4");
}

// Python treats a negative integer as two's complement with endless sign bits, so a negative
// operand has to be sign-extended to the longer one's width: -1 AND 5 is 5.
TEST(BigInteger, BitwiseMatchesPython) {
  for (size_t i = 0; i < std::size(kBitRows); ++i) {
    const BitRow& r = kBitRows[i];
    const TBigInteger a = H(r.a), b = H(r.b);
    EXPECT_EQ(Hex(TBigInteger::BitAnd(a, b)), r.andv) << "row " << i;
    EXPECT_EQ(Hex(TBigInteger::BitOr(a, b)), r.orv) << "row " << i;
    EXPECT_EQ(Hex(TBigInteger::BitXor(a, b)), r.xorv) << "row " << i;
    // XorInPlace overwrites its first operand, hence the copy. Its result has to agree with
    // BitXor.
    TBigInteger x = a;
    TBigInteger::XorInPlace(x, b);
    EXPECT_EQ(Hex(x), r.xorv) << "row " << i;
  }
}

// Text is checked in both directions. Since the output is compared literally, it must be in
// canonical form, without leading zeros and with one fixed letter case.
TEST(BigInteger, RadixTextMatchesPython) {
  for (size_t i = 0; i < std::size(kRadixRows); ++i) {
    const RadixRow& r = kRadixRows[i];
    const TBigInteger v = H(r.value);
    EXPECT_EQ(v.ToStringRadix(r.radix), r.text) << "row " << i;
    EXPECT_EQ(Hex(TBigInteger(r.text, r.radix)), r.value) << "row " << i;
  }
}

// Blanks around the number are dropped and text with nothing left is zero, but a blank between
// digits is an error. Letters count as digits in either case: "zz" in radix 36 is 35 * 36 + 35 =
// 1295. A plus sign is refused, and so is a minus sign whose magnitude is zero.
TEST(BigInteger, TextEdgeCases) {
  struct Row {
    const char* text;
    int32_t radix;
    const char* want;  // decimal, or the error message
  } rows[] = {
      {"  -00123\t", 10, "-123"},
      {"", 10, "0"},
      {" \r\n", 10, "0"},
      {"000", 10, "0"},
      {"ff", 16, "255"},
      {"zz", 36, "1295"},
      {"12A", 10, "Invalid input arguments"},
      {"1 2", 10, "Invalid input arguments"},
      {"+5", 10, "Invalid input arguments"},
      {"5-", 10, "Invalid input arguments"},
      {"-0", 10, "Value negative underflow"},
      {"-", 10, "Value negative underflow"},
      {"2", 2, "Invalid input arguments"},
      {"1", 0, "Invalid input arguments"},
      {"\xC3\xA9", 36, "Invalid input arguments"},
  };
  for (const Row& r : rows) {
    // The value or the error message lands in the same string, so a row that expects an error also
    // fails when parsing succeeds.
    std::string got;
    try {
      got = TBigInteger(r.text, r.radix).ToString();
    } catch (const Exception& e) {
      got = e.Message();
    }
    EXPECT_EQ(got, r.want) << "text '" << r.text << "' radix " << r.radix;
  }
  EXPECT_EQ(TBigInteger(255).ToStringRadix(16), "FF");
  // A negative value prints as a minus sign and its magnitude, not as its two's complement bits.
  EXPECT_EQ(TBigInteger(-10).ToStringRadix(2), "-1010");
  EXPECT_EQ(TBigInteger(0).ToStringRadix(36), "0");
  // Printing names the permitted radix range in its message, whereas parsing with a bad radix
  // reports the general argument error.
  EXPECT_EQ(MessageOf([] { TBigInteger(5).ToStringRadix(37); }),
            "Radix must be in following range: [2..36]");
  EXPECT_EQ(MessageOf([] { TBigInteger(5).ToStringRadix(1); }),
            "Radix must be in following range: [2..36]");
}

// A negative value of n words stands for the unsigned reading of those words minus 2^(32n):
// 0xFFFFFFFB - 2^32 = -5. The sign is kept apart from the words, so a set top bit alone does not
// make a value negative.
TEST(BigInteger, TwosComplementWords) {
  const TBigInteger m5(-5);
  EXPECT_EQ(m5.GetWords(), std::vector<uint32_t>{0xFFFFFFFBu});
  EXPECT_TRUE(m5.IsNegative());
  EXPECT_TRUE(m5.IsNotPositive());
  EXPECT_EQ(TBigInteger::Negate(m5).ToString(), "5");
  EXPECT_TRUE(TBigInteger(0).IsNotPositive());
  EXPECT_FALSE(TBigInteger(0).IsNegative());
  EXPECT_EQ(TBigInteger::Negate(TBigInteger(0)).ToString(), "0");
  // -2^32 needs no word beyond the sign: 0 - 2^32.
  const TBigInteger m2p32 = TBigInteger::Negate(H("100000000"));
  EXPECT_EQ(m2p32.GetWords(), std::vector<uint32_t>{0u});
  // The same number built from an int64_t must compare equal to the one reached by negation.
  EXPECT_TRUE(TBigInteger::Equals(m2p32, TBigInteger(-(int64_t(1) << 32))));
  // 0xFFFFFFFF is one word, and not negative.
  EXPECT_FALSE(TBigInteger(0xFFFFFFFFll).IsNegative());
  // The second argument makes the constructor read the 64 bits as unsigned, so -1 becomes 2^64 -
  // 1.
  EXPECT_EQ(TBigInteger(-1, true).ToStringRadix(16), "FFFFFFFFFFFFFFFF");
  // INT64_MIN has no positive counterpart in int64_t. Its magnitude, 2^63, must be formed without
  // a signed 64-bit negation.
  EXPECT_EQ(TBigInteger(INT64_MIN).ToString(), "-9223372036854775808");
  EXPECT_EQ(TBigInteger(INT64_MAX).ToString(), "9223372036854775807");
}

TEST(BigInteger, Comparisons) {
  EXPECT_TRUE(TBigInteger::GreaterThan(TBigInteger(-1), TBigInteger(-2)));
  // Here the operands differ in length: -2^40 against -1. Comparing magnitudes or word counts
  // without regard to the sign would turn the answer round.
  EXPECT_TRUE(TBigInteger::LessThan(TBigInteger::Negate(H("10000000000")), TBigInteger(-1)));
  EXPECT_TRUE(TBigInteger::LessThan(TBigInteger(-1), TBigInteger(0)));
  EXPECT_TRUE(TBigInteger::GreaterOrEqual(TBigInteger(7), TBigInteger(7)));
  EXPECT_FALSE(TBigInteger::GreaterThan(TBigInteger(7), TBigInteger(7)));
  EXPECT_TRUE(TBigInteger::NotEquals(TBigInteger(7), TBigInteger(-7)));
  EXPECT_EQ(TBigInteger::Min(TBigInteger(-3), TBigInteger(2)).ToString(), "-3");
}

// Divide truncates toward zero while Modulo is never negative, so the two do not form a matching
// pair when the dividend is negative: -7 / 3 gives -2 and -7 mod 3 gives 2, yet -2 * 3 + 2 is -4.
// The sign of the divisor has no effect on Modulo.
TEST(BigInteger, DivisionSigns) {
  struct Row {
    int64_t a, b;
    const char *quot, *mod;
  } rows[] = {
      {-7, 3, "-2", "2"}, {7, -3, "-2", "1"}, {-7, 2, "-3", "1"}, {-6, 3, "-2", "0"},
      {7, 3, "2", "1"},   {2, 5, "0", "2"},   {-2, 5, "0", "3"},  {0, 5, "0", "0"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(TBigInteger::Divide(r.a, r.b).ToString(), r.quot) << r.a << " / " << r.b;
    EXPECT_EQ(TBigInteger::Modulo(TBigInteger(r.a), r.b).ToString(), r.mod) << r.a << " % " << r.b;
  }
  EXPECT_EQ(MessageOf([] { TBigInteger::Divide(5, 0); }), "Division by zero");
  // A dividend of 76 bits, longer than any int64_t, must meet the same zero check.
  EXPECT_EQ(MessageOf([] { TBigInteger::Modulo(H("123456789ABCDEF0123"), 0); }), "Division by zero");
}

TEST(BigInteger, Int64Operands) {
  // This is 2^80 - 1, so adding 1 has to carry through every word and into a new digit.
  const TBigInteger a = H("FFFFFFFFFFFFFFFFFFFF");
  EXPECT_EQ(Hex(TBigInteger::Add(a, 1)), "100000000000000000000");
  EXPECT_EQ(Hex(TBigInteger::Subtract(a, -1)), "100000000000000000000");
  EXPECT_EQ(Hex(TBigInteger::Multiply(a, -16)), "-FFFFFFFFFFFFFFFFFFFF0");
  EXPECT_EQ(TBigInteger(-1).ToInt64(), -1);
  // This value and -1 have the same low word, 0xFFFFFFFF. Only the sign decides whether the upper
  // half of the int64_t is filled with zeros or ones.
  EXPECT_EQ(TBigInteger(0xFFFFFFFFll).ToInt64(), 0xFFFFFFFFll);
  EXPECT_EQ(TBigInteger(-123456789012345ll).ToInt64(), -123456789012345ll);
  EXPECT_EQ(TBigInteger(-2).ToInt32(), -2);
}

TEST(BigInteger, BitQueries) {
  EXPECT_EQ(H("100000000").BitCount(), 33);
  EXPECT_EQ(TBigInteger(1).BitCount(), 1);
  EXPECT_EQ(TBigInteger(0).BitCount(), 0);
  EXPECT_EQ(MessageOf([] { TBigInteger(-1).BitCount(); }), "Value negative underflow");
  // Of the 17 hexadecimal digits the leading 8 sets bit 16 * 4 + 3 = 67. Bits beyond the stored
  // words read as zero, as bit 500 shows.
  const TBigInteger v = H("80000000000000001");
  EXPECT_TRUE(v.TestBit(0));
  EXPECT_TRUE(v.TestBit(67));
  EXPECT_FALSE(v.TestBit(66));
  EXPECT_FALSE(v.TestBit(500));
  EXPECT_TRUE(v.IsOdd());
  TBigInteger w(0);
  // Setting a bit past the end grows the value: bit 100 lies in word 100 / 32 = 3, so four words
  // exist afterwards.
  w.SetBit(100);
  w.SetBit(3);
  EXPECT_EQ(Hex(w), "10000000000000000000000008");
  EXPECT_EQ(w.GetWords().size(), 4u);
}

// A bit count of 2^31 does not fit 32 bits: values of 2^31 - 1 and 2^31
// bits (2^26 words, 256 MiB) count exactly.
TEST(BigInteger, BitCountBeyond32Bits) {
  TBigInteger v(0);
  // Bits are numbered from zero, so setting bit 2^31 - 2 yields a count of 2^31 - 1, the largest
  // int32_t. One bit more would turn negative in a 32-bit count.
  v.SetBit(INT32_MAX - 1);
  EXPECT_EQ(v.BitCount(), INT32_MAX);
  v.SetBit(INT32_MAX);
  EXPECT_EQ(v.BitCount(), int64_t{1} << 31);
}

TEST(BigInteger, Bytes) {
  // Input is big-endian, and leading zero bytes must not add words.
  const TBigInteger v256 = TBigInteger::CreateFromBytes({0, 0, 1, 0});
  EXPECT_EQ(v256.ToString(), "256");
  EXPECT_EQ(v256.GetWords().size(), 1u);
  EXPECT_EQ(TBigInteger::CreateFromBytes({}).ToString(), "0");
  EXPECT_EQ(Hex(TBigInteger::CreateFromBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF})), "FFFFFFFFFF");
  // Offset 1 and count 5 leave out the two 9s at the ends, which would show in the result if the
  // range were read wrongly.
  EXPECT_EQ(Hex(TBigInteger(TBytes{9, 1, 2, 3, 4, 5, 9}, 1, 5)), "102030405");
  EXPECT_EQ(MessageOf([] { TBigInteger(TBytes{1, 2}, 1, 2); }), "Invalid input arguments");
  EXPECT_EQ(MessageOf([] { TBigInteger(TBytes{1, 2}, -1, 1); }), "Invalid input arguments");

  // With a length, the output is padded on the left to exactly that size and a value that does not
  // fit is refused. Without one it is the shortest form, which for zero is still one byte. An
  // explicit length of 0 is an error, not a request for the shortest form.
  EXPECT_EQ(v256.ToBytes(4), (TBytes{0, 0, 1, 0}));
  EXPECT_EQ(v256.ToBytes(), (TBytes{1, 0}));
  EXPECT_EQ(TBigInteger(0).ToBytes(), (TBytes{0}));
  EXPECT_EQ(TBigInteger(0).ToBytes(3), (TBytes{0, 0, 0}));
  EXPECT_EQ(MessageOf([&] { v256.ToBytes(1); }), "Invalid input arguments");
  EXPECT_EQ(MessageOf([&] { v256.ToBytes(0); }), "Invalid input arguments");
  EXPECT_EQ(MessageOf([&] { v256.ToBytes(-2); }), "Invalid input arguments");
  EXPECT_EQ(MessageOf([] { TBigInteger(-3).ToBytes(); }), "Value negative underflow");

  EXPECT_EQ(H("10203").ToBytesLE(), (TBytes{3, 2, 1}));
  EXPECT_EQ(TBigInteger(0).ToBytesLE(), (TBytes{0}));
  TBytes dest(5, 0xEE);
  // The return value is the number of bytes written, and bytes before the offset stay as they
  // were. From offset 3 the three bytes would need a buffer of 6, so the call below is refused.
  EXPECT_EQ(H("10203").ToBytesLE(dest, 2), 3);
  EXPECT_EQ(dest, (TBytes{0xEE, 0xEE, 3, 2, 1}));
  EXPECT_EQ(MessageOf([&] { H("10203").ToBytesLE(dest, 3); }), "Invalid input arguments");

  // Zeros at the end of little-endian input are the high bytes and are dropped, though one byte
  // remains for zero.
  EXPECT_EQ(TBigInteger::BytesLEToBE({3, 2, 1, 0, 0}), (TBytes{1, 2, 3}));
  EXPECT_EQ(TBigInteger::BytesLEToBE({0, 0}), (TBytes{0}));
  EXPECT_EQ(TBigInteger::BytesLEToBE({7, 3, 2, 1, 0}, 1, 3), (TBytes{1, 2, 3}));
  EXPECT_EQ(MessageOf([] { TBigInteger::BytesLEToBE({1, 2}, 1, 2); }), "Invalid input arguments");

  // Round trip through bytes at every length up to a few words.
  std::mt19937 gen(7);
  for (int n = 1; n <= 40; ++n) {
    TBytes bytes(static_cast<size_t>(n));
    for (auto& b : bytes) b = static_cast<uint8_t>(gen());
    // A nonzero first byte makes the value need all n bytes, so no round trip succeeds merely
    // through padding.
    bytes[0] |= 1;
    EXPECT_EQ(TBigInteger::CreateFromBytes(bytes).ToBytes(n), bytes) << "length " << n;
  }
}

TEST(BigInteger, WordsAndBcd) {
  // CreateFromWords takes the most significant word first: 1, 2, 3 means 1 * 2^64 + 2 * 2^32 + 3.
  const uint32_t words[] = {0x1, 0x2, 0x3};
  EXPECT_EQ(Hex(TBigInteger::CreateFromWords(words)), "10000000200000003");
  EXPECT_EQ(TBigInteger::CreateFromWords({}).ToString(), "0");
  const uint32_t top[] = {0x80000000u};
  EXPECT_FALSE(TBigInteger::CreateFromWords(top).IsNegative());

  // Sign and scale are not read; 40 digits cross the nine-digit chunks.
  struct Row {
    const char* digits;
    uint8_t signScale;
    const char* want;
  } rows[] = {
      {"12345", 0, "12345"},
      {"12345", 0x80 | 2, "12345"},
      {"", 0, "0"},
      {"000000000000000000007", 0, "7"},
      {"1234567890123456789098765432109876543210", 0, "1234567890123456789098765432109876543210"},
      {"9999999999999999999999999999999999999999999999999999999999999999", 0,
       "9999999999999999999999999999999999999999999999999999999999999999"},
  };
  for (const Row& r : rows) {
    TBcd bcd{};
    bcd.DigitCount = static_cast<uint8_t>(std::strlen(r.digits));
    bcd.SignScale = r.signScale;
    for (int i = 0; r.digits[i]; ++i) bcd.SetDigit(i, r.digits[i] - '0');
    EXPECT_EQ(TBigInteger(bcd).ToString(), r.want) << r.digits;
  }
  TBcd tooLong{};
  // The digits are left at zero, so the count alone must cause the refusal.
  tooLong.DigitCount = 65;
  EXPECT_EQ(MessageOf([&] { TBigInteger{tooLong}; }), "Invalid input arguments");
}

TEST(BigInteger, CopyMoveAssign) {
  TBigInteger a = H("123456789ABCDEF0123456789");
  TBigInteger b = a;
  TBigInteger c = std::move(a);
  EXPECT_EQ(Hex(b), "123456789ABCDEF0123456789");
  EXPECT_EQ(Hex(c), "123456789ABCDEF0123456789");
  EXPECT_EQ(a.ToString(), "0");  // NOLINT: a moved-from value is zero
  TBigInteger d(5);
  // Assign takes any TPersistent by pointer but copies only from another big integer. A foreign
  // type raises EConvertError.
  d.Assign(&c);
  EXPECT_EQ(Hex(d), "123456789ABCDEF0123456789");
  TPersistent other;
  EXPECT_THROW(d.Assign(&other), EConvertError);
  d.SetZero();
  EXPECT_EQ(d.ToString(), "0");
}

// Random values of 64 to 4096 bits, both signs, against OpenSSL's BN.
TEST(BigInteger, RandomAgainstOpenSsl) {
  std::mt19937_64 gen(12345);
  BN_CTX* ctx = BN_CTX_new();
  auto randomValue = [&](int bits, bool allowNegative) {
    // The size is rounded up to whole bytes, so the value can be up to 7 bits longer than asked
    // for: 65 bits give 9 bytes.
    TBytes bytes(static_cast<size_t>((bits + 7) / 8));
    for (auto& b : bytes) b = static_cast<uint8_t>(gen());
    TBigInteger v = TBigInteger::CreateFromBytes(bytes);
    return allowNegative && (gen() & 1) ? TBigInteger::Negate(v) : v;
  };
  for (int i = 0; i < 60; ++i) {
    const int bitsA = 64 + static_cast<int>(gen() % 4033), bitsB = 64 + static_cast<int>(gen() % 4033);
    const TBigInteger a = randomValue(bitsA, true), b = randomValue(bitsB, true);
    const Bn ba = ToBn(a), bb = ToBn(b);
    // Stops the test if the conversion to BN is wrong, since every comparison below depends on it.
    ASSERT_EQ(BnHex(ba.get()), Hex(a));
    Bn r(BN_new()), rem(BN_new());
    BN_add(r.get(), ba.get(), bb.get());
    EXPECT_EQ(Hex(TBigInteger::Add(a, b)), BnHex(r.get())) << "add " << i;
    BN_sub(r.get(), ba.get(), bb.get());
    EXPECT_EQ(Hex(TBigInteger::Subtract(a, b)), BnHex(r.get())) << "sub " << i;
    BN_mul(r.get(), ba.get(), bb.get(), ctx);
    EXPECT_EQ(Hex(TBigInteger::Multiply(a, b)), BnHex(r.get())) << "mul " << i;
    // BN_div truncates toward zero like Divide.
    BN_div(r.get(), rem.get(), ba.get(), bb.get(), ctx);
    EXPECT_EQ(Hex(TBigInteger::Divide(a, b)), BnHex(r.get())) << "div " << i;
    // BN_nnmod, unlike the remainder from BN_div, is never negative, which is Modulo's rule.
    BN_nnmod(r.get(), ba.get(), bb.get(), ctx);
    EXPECT_EQ(Hex(TBigInteger::Modulo(a, b)), BnHex(r.get())) << "mod " << i;
    const int n = static_cast<int>(gen() % 300);
    BN_lshift(r.get(), ba.get(), n);
    EXPECT_EQ(Hex(TBigInteger::ShiftLeft(a, n)), BnHex(r.get())) << "shl " << i;
    // BN_rshift shifts the magnitude and so rounds negative values toward zero: -7 by one bit
    // gives -3. ShiftRight follows Python, which rounds down to -4, so negative values are left
    // out.
    if (!a.IsNegative()) {
      BN_rshift(r.get(), ba.get(), n);
      EXPECT_EQ(Hex(TBigInteger::ShiftRight(a, n)), BnHex(r.get())) << "shr " << i;
    }
    char* dec = BN_bn2dec(ba.get());
    EXPECT_EQ(a.ToString(), dec) << "decimal " << i;
    EXPECT_EQ(Hex(TBigInteger(dec, 10)), Hex(a)) << "parse " << i;
    OPENSSL_free(dec);
  }
  for (int bits : {64, 512, 1024, 2048, 4096}) {
    for (int i = 0; i < (bits > 1024 ? 2 : 6); ++i) {
      TBigInteger m = randomValue(bits, false);
      // The top bit keeps the modulus from being zero or short. The lowest bit stays as drawn, so
      // an even modulus is possible here.
      m.SetBit(bits - 1);
      // The base is 8 bits wider than the modulus, so it usually has to be reduced first.
      const TBigInteger base = randomValue(bits + 8, false), exp = randomValue(bits, false);
      Bn r(BN_new());
      // The temporaries from ToBn live until the end of the full expression, so the raw pointers
      // stay valid during the call.
      BN_mod_exp(r.get(), ToBn(base).get(), ToBn(exp).get(), ToBn(m).get(), ctx);
      EXPECT_EQ(Hex(base.ModPow(exp, m)), BnHex(r.get())) << "modpow " << bits << "/" << i;
    }
  }
  BN_CTX_free(ctx);
}

// Odd moduli take the Montgomery path: every limb count laid out for a
// fixed size (8 to 32 limbs) and others around them, an odd word count (a
// half-empty top limb), exponents whose windows are all zeros or all ones,
// and bases 0, 1, M - 1 and above M, against OpenSSL's BN_mod_exp.
TEST(BigInteger, ModPowOddModuliAgainstOpenSsl) {
  std::mt19937_64 gen(4242);
  BN_CTX* ctx = BN_CTX_new();
  auto randomValue = [&](int bits) {
    TBytes bytes(static_cast<size_t>((bits + 7) / 8));
    for (auto& b : bytes) b = static_cast<uint8_t>(gen());
    // Shifts off the surplus bits to leave at most the requested length. For 3 bits, one byte is
    // drawn and shifted right by 5.
    return TBigInteger::ShiftRight(TBigInteger::CreateFromBytes(bytes), static_cast<int32_t>(8 * bytes.size()) - bits);
  };
  // Counted in 64-bit limbs, 512 to 2048 bits are 8 to 32 limbs. 96, 160, 544 and 2080 bits end in
  // half a limb.
  for (int bits : {3, 64, 96, 160, 448, 512, 544, 768, 1024, 1280, 1536, 1792, 2048, 2080, 3072}) {
    TBigInteger m = randomValue(bits);
    m.SetBit(bits - 1);
    m.SetBit(0);
    const TBigInteger mMinus1 = TBigInteger::Subtract(m, 1);
    const TBigInteger ones = TBigInteger::Subtract(TBigInteger::ShiftLeft(1, bits), 1);
    // M - 1 is congruent to -1, so its powers alternate between 1 and M - 1, the extremes of a
    // reduced result.
    const TBigInteger bases[] = {0, 1, 2, mMinus1, randomValue(bits + 40), randomValue(bits)};
    // Exponent 0 must give 1 for every base, 0 included. 2^bits is a single one followed only by
    // zeros, while 2^bits - 1 has every bit set.
    const TBigInteger exps[] = {0, 1, 2, ones, TBigInteger::ShiftLeft(1, bits), mMinus1, randomValue(bits)};
    for (size_t b = 0; b < std::size(bases); ++b)
      for (size_t e = 0; e < std::size(exps); ++e) {
        Bn r(BN_new());
        BN_mod_exp(r.get(), ToBn(bases[b]).get(), ToBn(exps[e]).get(), ToBn(m).get(), ctx);
        EXPECT_EQ(Hex(bases[b].ModPow(exps[e], m)), BnHex(r.get())) << bits << " bits, base " << b << ", exp " << e;
      }
  }
  BN_CTX_free(ctx);
}

}  // namespace
}  // namespace kx
