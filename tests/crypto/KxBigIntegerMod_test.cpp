/*
 * Checks the modular side of the big integer class: powers, Barrett reduction, inverses, primes
 * and arithmetic in binary fields. Expected values come from tables, from small cases that can be
 * worked out by hand, and from OpenSSL, which acts as an independent second implementation.
 * Results are mostly compared as hex text, so a failure prints both numbers. Two kinds of state
 * outlive a single call and shape the tests: values that a modulus object stores for later
 * reductions, and a switch that selects the multiplication code.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BigIntegerTestUtil.h"
#include "KxBigIntegerVectors.h"
#include "core/KxExceptions.h"
#include "crypto/KxBigInteger.h"
#include "crypto/KxRNG.h"

namespace kx {
namespace {

using namespace bigint_vectors;

using test::Bn;
using test::BnHex;
using test::H;
using test::Hex;
using test::MessageOf;
using test::ToBn;

// A source that repeats one byte: makes RandomBits' masking visible.
class TFixedRandom : public ILqRandom {
 public:
  explicit TFixedRandom(uint8_t fill) : FFill(fill) {}
  // Seeding is ignored, so the output depends on the fill byte alone.
  void Randomize(const TBytes&) override {}
  void Random(TBytes& buffer, int32_t offset, int32_t count) override {
    Random(buffer.data() + offset, count);
  }
  void Random(void* buffer, int32_t count) override {
    // The guard matters for a negative count, which would turn into a huge size in the cast.
    if (count > 0) std::memset(buffer, FFill, static_cast<size_t>(count));
  }

 private:
  uint8_t FFill;
};

TEST(BigIntegerMod, ModPowMatchesPython) {
  for (size_t i = 0; i < std::size(kModPowRows); ++i) {
    const ModPowRow& r = kModPowRows[i];
    const TBigInteger m = H(r.mod);
    EXPECT_EQ(Hex(H(r.base).ModPow(H(r.exp), m)), r.result) << "row " << i;
    // A negative modulus counts as its absolute value.
    EXPECT_EQ(Hex(H(r.base).ModPow(H(r.exp), TBigInteger::Negate(m))), r.result) << "row " << i;
  }
}

// Small cases that can be checked by hand: 3^5 = 243 = 34 * 7 + 5, also for the modulus -7. Modulo
// 1 the result is 0 even for exponent 0, so that exponent cannot simply return 1. A negative base
// is refused with the same message as a negative exponent.
TEST(BigIntegerMod, ModPowEdgeCases) {
  EXPECT_EQ(TBigInteger(4).ModPow(13, 497).ToString(), "445");
  EXPECT_EQ(TBigInteger(2).ModPow(0, 7).ToString(), "1");
  EXPECT_EQ(TBigInteger(3).ModPow(5, -7).ToString(), "5");
  EXPECT_EQ(TBigInteger(0).ModPow(5, 7).ToString(), "0");
  EXPECT_EQ(TBigInteger(5).ModPow(0, 1).ToString(), "0");
  EXPECT_EQ(TBigInteger(5).ModPow(3, 1).ToString(), "0");
  EXPECT_EQ(TBigInteger(6).ModPow(2, 3).ToString(), "0");
  EXPECT_EQ(MessageOf([] { TBigInteger(-2).ModPow(3, 7); }), "Only positive exponent is allowed");
  EXPECT_EQ(MessageOf([] { TBigInteger(2).ModPow(-3, 7); }), "Only positive exponent is allowed");
  EXPECT_EQ(MessageOf([] { TBigInteger(2).ModPow(3, 0); }), "Division by zero");
}

// The processor's flags as the kernel lists them, an account independent of
// the module's own CPUID reading.
TEST(BigIntegerMod, WideMultiplyDetectionAgreesWithTheKernel) {
#if !defined(__x86_64__)
  EXPECT_FALSE(TBigInteger::WideMultiplyAvailable());
#else
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  // Reads on until a line begins with "flags"; rfind with position 0 compares the start of the
  // line only. The loop also ends when the file is missing or runs out, which is why the line is
  // tested once more below.
  while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
  }
  if (line.rfind("flags", 0) != 0) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  std::istringstream words(line.substr(line.find(':') + 1));
  bool bmi2 = false, adx = false;
  // Whole words are compared, so a flag whose name merely contains one of these does not count.
  for (std::string word; words >> word;) {
    bmi2 |= word == "bmi2";
    adx |= word == "adx";
  }
  // Both instruction sets are required; one alone must report false.
  EXPECT_EQ(TBigInteger::WideMultiplyAvailable(), bmi2 && adx) << line;
#endif
}

// A secret exponent is taken modulo an odd value only (negative ones by
// their magnitude); an even modulus is refused before any work.
TEST(BigIntegerMod, SecretExponentNeedsAnOddModulus) {
  constexpr auto secret = TBigInteger::TExponent::Secret;
  EXPECT_EQ(TBigInteger(4).ModPow(13, 497, secret).ToString(), "445");
  EXPECT_EQ(TBigInteger(3).ModPow(5, -7, secret).ToString(), "5");
  // Without the secret flag an even modulus is accepted: 243 = 30 * 8 + 3.
  EXPECT_EQ(TBigInteger(3).ModPow(5, 8).ToString(), "3");
  // Zero is even too, so here it gives the argument error, where the ordinary call reports a
  // division by zero.
  for (const int64_t even : {8, -8, 0, 2, 1000000})
    EXPECT_EQ(MessageOf([&] { TBigInteger(3).ModPow(5, even, secret); }), "Invalid input arguments") << even;
}

// Param: true = the BMI2/ADX rows of the Montgomery products (skipped on a
// processor without them), false = the portable rows forced.
class ModPowPath : public ::testing::TestWithParam<bool> {
 protected:
  // The skip returns from SetUp before the switch is touched, and the test body does not run.
  void SetUp() override {
    if (GetParam() && !TBigInteger::WideMultiplyAvailable()) GTEST_SKIP() << "no BMI2/ADX instructions";
    TBigInteger::SetWideMultiplyEnabled(GetParam());
  }
  // The switch is set through a static call and not held by the test object, so it is turned back
  // on here; otherwise the portable run would leave its setting to the tests that follow.
  void TearDown() override { TBigInteger::SetWideMultiplyEnabled(true); }
};

INSTANTIATE_TEST_SUITE_P(Paths, ModPowPath, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Adx" : "Portable"; });

// Odd moduli of the Diffie-Hellman sizes and of sizes between them (whose
// rows start with limbs outside the four-limb steps), random and edge
// operands, against OpenSSL's BN_mod_exp.  Limb counts that are multiples
// of four take the four-row kernels: 256 bits is one step of them, 768 an
// odd number of steps.  Their table scan takes vectors of four limbs, at
// most eight at once: 1280 and 1792 bits leave five and seven, 2304 one
// past a whole pass of eight.
TEST_P(ModPowPath, MatchesOpenSsl) {
  std::mt19937_64 gen(49);
  // Draws whole bytes and shifts the surplus out: 130 bits take 17 bytes, and the 136 bits drawn
  // lose 6. The top bit may be zero, so the result is below 2^bits but can be shorter.
  auto randomValue = [&](int bits) {
    TBytes bytes(static_cast<size_t>((bits + 7) / 8));
    for (auto& b : bytes) b = static_cast<uint8_t>(gen());
    return TBigInteger::ShiftRight(TBigInteger::CreateFromBytes(bytes), static_cast<int32_t>(8 * bytes.size()) - bits);
  };
  BN_CTX* ctx = BN_CTX_new();
  for (const int bits : {512, 1024, 1536, 2048, 4096, 64, 130, 200, 256, 600, 768, 1100, 1280, 1792, 2304}) {
    TBigInteger random = randomValue(bits);
    // The top bit gives the modulus its full length, and the lowest bit makes it odd, as
    // Montgomery multiplication requires.
    random.SetBit(bits - 1);
    random.SetBit(0);
    // 2^bits - 1 is odd as well and has each of its bits set, which drives carries through the
    // limbs.
    const TBigInteger allOnes = TBigInteger::Subtract(TBigInteger::ShiftLeft(1, bits), 1);
    // The cast gives both pointers the same const type; without it the list would have two element
    // types and would not compile.
    for (const TBigInteger* modulus : {static_cast<const TBigInteger*>(&random), &allOnes}) {
      const TBigInteger& m = *modulus;
      const TBigInteger mMinusOne = TBigInteger::Subtract(m, 1);
      struct Case {
        const char* what;
        TBigInteger base, exp;
      };
      // The bases cover values below, equal to and far above the modulus, because a base has to be
      // brought into range before the products start. M - 1 is the largest reduced value, and M
      // itself must act as 0. The 160-bit exponent is short for the larger sizes only: at 64 and
      // 130 bits it is longer than the modulus.
      const Case cases[] = {
          {"random", randomValue(bits - 3), randomValue(bits)},
          {"random, short exponent", randomValue(bits), randomValue(160)},
          {"exponent 0", randomValue(bits - 1), TBigInteger(0)},
          {"exponent 1", randomValue(bits - 1), TBigInteger(1)},
          {"exponent all ones", randomValue(bits - 1), allOnes},
          {"exponent longer than the modulus", randomValue(bits - 1), randomValue(2 * bits + 7)},
          {"base M - 1", mMinusOne, randomValue(bits)},
          {"base M", m, randomValue(bits)},
          {"base above M", TBigInteger::Add(m, randomValue(bits)), randomValue(bits)},
          {"base twice M and more", randomValue(2 * bits + 5), randomValue(bits)},
          {"base 0", TBigInteger(0), randomValue(bits)},
          {"base 1", TBigInteger(1), randomValue(bits)},
      };
      for (const Case& c : cases) {
        const Bn expected(BN_new());
        // The temporaries made by ToBn live until the call has returned, so their raw pointers
        // stay valid for OpenSSL.
        ASSERT_EQ(BN_mod_exp(expected.get(), ToBn(c.base).get(), ToBn(c.exp).get(), ToBn(m).get(), ctx), 1);
        EXPECT_EQ(Hex(c.base.ModPow(c.exp, m)), BnHex(expected.get()))
            << bits << " bits, " << (modulus == &random ? "random" : "all-ones") << " modulus, " << c.what;
      }
    }
  }
  BN_CTX_free(ctx);
}

TEST(BigIntegerMod, DiffieHellmanAgreement) {
  // The 2^127 - 1 prime field, generator 3, two 120-bit secrets.
  const TBigInteger p = TBigInteger::Subtract(TBigInteger::ShiftLeft(1, 127), 1);
  const TBigInteger g(3);
  const TBigInteger x = H("9F3B2A11C0DE5EED0BADF00D1234567"), y = H("7E57AB1ECAFEBABE0123456789ABCDE");
  const TBigInteger gx = g.ModPow(x, p), gy = g.ModPow(y, p);
  // Each side raises the other's public value to its own secret, and both reach g^(xy) mod p.
  const TBigInteger k1 = gy.ModPow(x, p), k2 = gx.ModPow(y, p);
  EXPECT_TRUE(TBigInteger::Equals(k1, k2));
  EXPECT_TRUE(TBigInteger::LessThan(k1, p));
  // A value below 2^127 fits in 16 bytes, and the result has the requested length even if the
  // number itself is shorter.
  EXPECT_EQ(k1.ToBytes(16).size(), 16u);
}

// BarrettReduce does not prepare the modulus itself: it refuses one without stored values, both
// before PrepareBarrett and after ClearReductionCache. The modulus is const here, so preparing it
// does not count as changing its value.
TEST(BigIntegerMod, BarrettReduce) {
  const TBigInteger m = H("F123456789ABCDEF0123456789ABCDEF1");
  const TBigInteger a = H("E0000000000000000000000000000000F"), b = H("D00000000000000000000000000000077");
  EXPECT_EQ(MessageOf([&] { TBigInteger::BarrettReduce(a, m); }), "Invalid input arguments");
  m.PrepareBarrett();
  const TBigInteger product = TBigInteger::Multiply(a, b);
  EXPECT_EQ(Hex(TBigInteger::BarrettReduce(product, m)), Hex(TBigInteger::Modulo(product, m)));
  // MultiplyMod has to agree with multiplying first and taking the plain remainder.
  EXPECT_EQ(Hex(TBigInteger::MultiplyMod(a, b, m)), Hex(TBigInteger::Modulo(product, m)));
  // Beyond m^2 the reduction still gives the remainder.
  const TBigInteger big = TBigInteger::ShiftLeft(product, 200);
  EXPECT_EQ(Hex(TBigInteger::BarrettReduce(big, m)), Hex(TBigInteger::Modulo(big, m)));
  m.ClearReductionCache();
  EXPECT_EQ(MessageOf([&] { TBigInteger::BarrettReduce(a, m); }), "Invalid input arguments");
}

// Moduli of an even word count with values of twice their words: the
// quotient estimate takes one limb more than the modulus (Python's % gives
// the expected remainders).
TEST(BigIntegerMod, BarrettReduceUpToTwiceTheWords) {
  struct Row {
    const char* M;
    const char* X;
    const char* Expected;
  };
  // The first row can be followed by hand: M is 2^32 + 1, so 2^32 counts as -1 and 2^128 as 1. X
  // is 2^128 - 5, which leaves -4, that is M - 4 = FFFFFFFD. In the second row M is 2^96 + 1, so
  // 2^192 counts as 1 and 2^256 - 1 becomes 2^64 - 1.
  const Row rows[] = {
      {"100000001", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFB", "FFFFFFFD"},
      {"1000000000000000000000001", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
       "FFFFFFFFFFFFFFFF"},
      {"10000000000000010000000000000000000012345",
       "FFFFFFFFFFFFFFFFFFFFF00000000000000000000000000000000000000000000000000000000000000000000000"
       "0063",
       "12354FFFFD9631002820F09912344FE8C791ED43"},
      {"FFFFFFFF0000000000000000000000000000000001234567",
       "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
       "FFFF",
       "FDB97531FEDCBA98FEDCBA98FEDCBA98FEDE05FFDAFAAF70"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const TBigInteger m = H(rows[i].M);
    m.PrepareBarrett();
    EXPECT_EQ(Hex(TBigInteger::BarrettReduce(H(rows[i].X), m)), rows[i].Expected) << "row " << i;
  }
}

TEST(BigIntegerMod, OneModulusManyThreads) {
  // The modulus is the one number the threads share; base and exponent are parsed anew for each
  // call. Nothing uses m before the threads start, so their first calls on it may overlap.
  const TBigInteger m = H(kModPowRows[6].mod);
  std::vector<std::thread> threads;
  // Each thread writes to its own element, so the counters need no lock. They are read after the
  // joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The index t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const ModPowRow& r = kModPowRows[6];
        if (Hex(H(r.base).ModPow(H(r.exp), m)) != r.result) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(BigIntegerMod, InverseAndGcdMatchPython) {
  for (size_t i = 0; i < std::size(kInverseRows); ++i) {
    const InverseRow& r = kInverseRows[i];
    const TBigInteger a = H(r.a), m = H(r.m);
    EXPECT_EQ(Hex(TBigInteger::Gcd(a, m)), r.gcd) << "row " << i;
    // The sign of an operand must not reach the gcd.
    EXPECT_EQ(Hex(TBigInteger::Gcd(TBigInteger::Negate(a), m)), r.gcd) << "row " << i;
    // An empty string in the table marks a value without an inverse, for which the call has to
    // throw.
    if (*r.inverse) {
      EXPECT_EQ(Hex(a.ModInverse(m)), r.inverse) << "row " << i;
    } else {
      EXPECT_EQ(MessageOf([&] { a.ModInverse(m); }), "The BigInteger value has no inverse") << "row " << i;
    }
  }
}

// The inverses are easy to verify: 3 * 4 = 12 = 11 + 1. A negative value is first taken into the
// range of the modulus: -3 becomes 8, and 8 * 7 = 56 = 5 * 11 + 1.
TEST(BigIntegerMod, InverseEdgeCases) {
  EXPECT_EQ(TBigInteger(3).ModInverse(11).ToString(), "4");
  EXPECT_EQ(TBigInteger(1).ModInverse(11).ToString(), "1");
  EXPECT_EQ(TBigInteger(12).ModInverse(11).ToString(), "1");
  EXPECT_EQ(TBigInteger(-3).ModInverse(11).ToString(), "7");
  EXPECT_EQ(TBigInteger(-10).ModInverse(11).ToString(), "1");
  // The first two pairs share the factor 2; in the last two the value is 0 modulo 7. The lambda
  // copies a and m under the same names because C++ before C++20 does not allow structured
  // bindings to be captured directly.
  for (auto [a, m] : {std::pair<int64_t, int64_t>{2, 4}, {4, 6}, {0, 7}, {7, 7}})
    EXPECT_EQ(MessageOf([a = a, m = m] { TBigInteger(a).ModInverse(m); }),
              "The BigInteger value has no inverse")
        << a << " mod " << m;
  EXPECT_EQ(TBigInteger::Gcd(-12, 18).ToString(), "6");
  EXPECT_EQ(TBigInteger::Gcd(-12, 0).ToString(), "12");
  EXPECT_EQ(TBigInteger::Gcd(0, 0).ToString(), "0");
}

TEST(BigIntegerMod, RandomBitsMasksTheTopWord) {
  TFixedRandom ones(0xFF), zeros(0x00);
  // With a source of zeros, the bits that RandomBits sets itself become visible. For 1, 31 and 33
  // bits it is the top bit alone: 31 gives 40000000. For 32 and 64 bits, where the top word is
  // full, it is the top two: C0000000. With a source of ones the result shows the mask: 33 bits
  // keep a single bit of the second word.
  struct Row {
    int32_t n;
    TFixedRandom* source;
    const char* want;
  } rows[] = {
      {33, &ones, "1FFFFFFFF"},   {33, &zeros, "100000000"},
      {64, &zeros, "C000000000000000"}, {64, &ones, "FFFFFFFFFFFFFFFF"},
      {1, &zeros, "1"},           {1, &ones, "1"},
      {31, &zeros, "40000000"},   {32, &zeros, "C0000000"},
  };
  for (const Row& r : rows) {
    // The old value -5 makes a leftover sign or word show up in the result.
    TBigInteger v(-5);
    v.RandomBits(r.n, r.source);
    EXPECT_EQ(Hex(v), r.want) << r.n;
    EXPECT_FALSE(v.IsNegative()) << r.n;
  }
  TBigInteger v;
  EXPECT_EQ(MessageOf([&] { v.RandomBits(10, nullptr); }), "Internal Error");
  EXPECT_EQ(MessageOf([&] { v.RandomBits(0, &ones); }), "Invalid input arguments");
}

TEST(BigIntegerMod, Primality) {
  // Mersenne primes and exponents, Carmichael numbers, strong pseudoprimes to
  // base 2, and products of primes above 2000.
  struct Row {
    const char* decimal;
    bool prime;
  } rows[] = {
      {"2", true},          {"3", true},          {"5", true},
      {"1999", true},       {"2003", true},       {"0", false},
      {"1", false},         {"4", false},         {"561", false},  // 3 * 11 * 17
      {"41041", false},                                            // 7 * 11 * 13 * 41
      {"2047", false},                                             // 23 * 89
      {"3215031751", false},                                       // 151 * 751 * 28351
      {"4028033", false},                                          // 2003 * 2011
      {"340282366920938463463374607431768211456", false},          // 2^128
  };
  for (const Row& r : rows) {
    const TBigInteger v(r.decimal, 10);
    EXPECT_EQ(v.IsProbablyPrime(20), r.prime) << r.decimal;
    // The sign is ignored: a negative number is judged by its magnitude.
    EXPECT_EQ(TBigInteger::Negate(v).IsProbablyPrime(20), r.prime) << "-" << r.decimal;
  }
  // Mersenne numbers 2^n - 1: prime for these exponents, not for 67
  // (193707721 * 761838257287) nor for 2^11 - 1 = 23 * 89.
  for (auto [n, prime] : {std::pair<int32_t, bool>{31, true}, {61, true}, {89, true}, {127, true},
                          {521, true}, {67, false}, {11, false}}) {
    const TBigInteger v = TBigInteger::Subtract(TBigInteger::ShiftLeft(1, n), 1);
    EXPECT_EQ(v.IsProbablyPrime(8), prime) << "2^" << n << " - 1";
  }
  // (2^61 - 1)(2^89 - 1) has no factor below 2000.
  const TBigInteger semi = TBigInteger::Multiply(H("1FFFFFFFFFFFFFFF"), H("1FFFFFFFFFFFFFFFFFFFFFF"));
  EXPECT_FALSE(semi.IsProbablyPrime(8));
  // Without rounds only trial division by the primes below 2000 counts.
  EXPECT_TRUE(TBigInteger(2003 * 2011).IsProbablyPrime(0));
  EXPECT_FALSE(TBigInteger(1999 * 7).IsProbablyPrime(0));
}

TEST(BigIntegerMod, GeneratePrime) {
  std::shared_ptr<ILqRandom> random = std::make_shared<TLqRandomLFSR>();
  for (int32_t bits : {64, 160}) {
    const TBigInteger p = TBigInteger::GeneratePrime(bits, 10, random.get());
    // The length has to be exact, not just an upper limit, so the top bit of the result is set.
    EXPECT_EQ(p.BitCount(), bits);
    EXPECT_TRUE(p.IsOdd());
    BIGNUM* bn = nullptr;
    // BN_hex2bn allocates the number because the pointer is null, so it has to be freed below.
    BN_hex2bn(&bn, Hex(p).c_str());
    BN_CTX* ctx = BN_CTX_new();
    // OpenSSL returns 1 for a probable prime, 0 for a composite and -1 for an error, so comparing
    // with 1 also catches a failed call.
    EXPECT_EQ(BN_check_prime(bn, ctx, nullptr), 1) << Hex(p);
    BN_CTX_free(ctx);
    BN_free(bn);
  }
}

TEST(BigIntegerMod, GeneratePrimeRefusesTooFewBits) {
  // One bit allows only the value 1: the search would never end.
  std::shared_ptr<ILqRandom> random = std::make_shared<TLqRandomLFSR>();
  for (int32_t bits : {1, 0, -5})
    EXPECT_EQ(MessageOf([&] { TBigInteger::GeneratePrime(bits, 5, random.get()); }),
              "Invalid input arguments")
        << bits;
  // Two bits with the top one set leave 2 and 3, and 3 is the odd one.
  EXPECT_EQ(TBigInteger::GeneratePrime(2, 5, random.get()).ToInt32(), 3);
}

// The bits of a number stand for the coefficients of a polynomial over GF(2), and f is the
// polynomial to reduce by.
TEST(BigIntegerMod, FieldArithmeticMatchesDefinitions) {
  for (size_t i = 0; i < std::size(kFieldRows); ++i) {
    const FieldRow& r = kFieldRows[i];
    const TBigInteger f = H(r.f), a = H(r.a), b = H(r.b);
    // The returned list is dropped on purpose: the call also stores the powers in f, and
    // FieldReduce refuses a polynomial that does not have them.
    f.GetFieldPowers();
    EXPECT_EQ(Hex(TBigInteger::FieldReduce(a, f)), r.reduced) << "row " << i;
    EXPECT_EQ(Hex(TBigInteger::FieldMultiply(a, b, f)), r.product) << "row " << i;
    // The square is formed twice, once with the same object on both sides and once with an equal
    // copy, and both ways must agree.
    EXPECT_EQ(Hex(TBigInteger::FieldMultiply(a, a, f)), r.square) << "row " << i;
    EXPECT_EQ(Hex(TBigInteger::FieldMultiply(a, TBigInteger(a), f)), r.square) << "row " << i;
    EXPECT_EQ(Hex(TBigInteger::FieldInverse(a, f)), r.inverse) << "row " << i;
    // The dividend is reduced before the division, while b is passed as it stands in the table.
    EXPECT_EQ(Hex(TBigInteger::FieldReduce(a, f).FieldDivide(b, f)), r.quotient) << "row " << i;
  }
}

TEST(BigIntegerMod, FieldEdgeCases) {
  // F = x^163 + x^7 + x^6 + x^3 + 1
  TBigInteger f;
  for (int p : {163, 7, 6, 3, 0}) f.SetBit(p);
  EXPECT_EQ(f.GetFieldPowers(), (std::vector<int32_t>{163, 7, 6, 3, 0}));
  TBigInteger x162, x;
  x162.SetBit(162);
  x.SetBit(1);
  // x^162 * x = x^163, which F replaces by x^7 + x^6 + x^3 + 1: 128 + 64 + 8 + 1 = 201 = C9.
  EXPECT_EQ(Hex(TBigInteger::FieldMultiply(x162, x, f)), "C9");
  const TBigInteger big = H("ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789");
  // Multiplying by 1 must still reduce an operand that is longer than the field polynomial.
  EXPECT_EQ(Hex(TBigInteger::FieldMultiply(big, 1, f)), Hex(TBigInteger::FieldReduce(big, f)));

  // Hex 13 is binary 10011, that is x^4 + x + 1. Polynomials of three and five terms are accepted;
  // hex 11 with two terms and F with four are refused.
  EXPECT_EQ(H("13").GetFieldPowers(), (std::vector<int32_t>{4, 1, 0}));
  EXPECT_EQ(MessageOf([] { H("11").GetFieldPowers(); }), "Invalid input arguments");
  EXPECT_EQ(MessageOf([] { H("F").GetFieldPowers(); }), "Invalid input arguments");
  EXPECT_EQ(H("1F").GetFieldPowers(), (std::vector<int32_t>{4, 3, 2, 1, 0}));
  // This H("13") is a new object whose powers were not computed, so it is refused although 5 is
  // already of lower degree.
  EXPECT_EQ(MessageOf([] { TBigInteger::FieldReduce(5, H("13")); }), "Invalid input arguments");

  // x^4 + x^2 + 1 = (x^2 + x + 1)^2: x^2 + x + 1 has no inverse, nor has 0.
  const TBigInteger reducible = H("15");
  // Computing the powers does not test whether the polynomial can be factored: this one has three
  // terms and is taken. The missing inverse is noticed later, in FieldInverse.
  reducible.GetFieldPowers();
  EXPECT_EQ(MessageOf([&] { TBigInteger::FieldInverse(7, reducible); }), "Invalid input arguments");
  EXPECT_EQ(MessageOf([&] { TBigInteger::FieldInverse(0, reducible); }), "Invalid input arguments");
  // 1 is its own inverse even for a polynomial that has factors.
  EXPECT_EQ(Hex(TBigInteger::FieldInverse(1, reducible)), "1");
}

}  // namespace
}  // namespace kx
