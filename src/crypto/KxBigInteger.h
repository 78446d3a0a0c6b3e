// Arbitrary-precision signed integers.
//
// TBigInteger holds an integer of any size in 32-bit words, least significant
// first, in two's complement: `Length` words are significant and every word
// of the array above them is the sign word (0 for a non-negative value,
// 0xFFFFFFFF for a negative one), so the value is
//   sum(words[i] * 2^(32*i), i < Length) - (negative ? 2^(32*Length) : 0).
// Every value is kept in its shortest form (no redundant top word equal to
// the sign word), so equal values have equal words.  The array always holds
// at least one word above the significant ones.
//
// The direct-mode network encryption uses it for Diffie-Hellman:
// CreateFromBytes, ModPow and ToBytes.  The rest is the usual integer
// arithmetic, radix text, modular arithmetic, primes and polynomials over
// GF(2) (the last three in KxBigIntegerMod.cpp).
//
// Values are plain C++ values (copy, move, assign).  Operations that yield a
// number return a new value and leave their operands alone, except those
// marked "in place".  Words are secret material (private keys, shared
// secrets): every array is wiped before its memory is released, also when it
// grows.  ModPow modulo an odd value (every Diffie-Hellman prime) is regular
// in the exponent (the private key): Montgomery multiplication on 64-bit
// limbs with a fixed window, table entries read by scanning the whole
// table, and the final subtraction of each product masked, so its running
// time depends on the exponent's bit length, not its bits (the base is
// first reduced by a variable-time division: a public base).  Everything
// else, ModPow modulo an even value included, is variable-time: for public
// input only.
//
// Thread safety: a value may be read by several threads at once, but not
// while one of them changes it in place.  A value used as a modulus keeps
// reduction data (Barrett or Montgomery constants, field powers) built on
// first use; that data is guarded by the value's own lock, so one modulus
// may serve several threads (their Barrett reductions with it run one at a
// time; Montgomery constants are read-only once built and shared).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/KxPersistent.h"
#include "core/KxTypes.h"
#include "crypto/KxSecureWipe.h"

namespace kx {

class ILqRandom;
struct TBcd;
namespace bigword {
struct TBarrettData;
struct TMontgomeryData;
}

// An allocator that wipes every block before it goes back to the heap.
template <class T>
struct TWipingAllocator {
  using value_type = T;
  TWipingAllocator() = default;
  template <class U>
  TWipingAllocator(const TWipingAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    SecureWipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const TWipingAllocator<U>&) const noexcept { return true; }
};

using TCardinalArray = std::vector<uint32_t, TWipingAllocator<uint32_t>>;

class TBigInteger : public TPersistent {
  KX_DECLARE_CLASS(TBigInteger, TPersistent)

 public:
  // Zero.
  TBigInteger();
  // `value`; with `isUnsigned` a negative value counts as its unsigned 64-bit
  // pattern (so -1 gives 2^64 - 1).
  TBigInteger(int64_t value, bool isUnsigned = false);  // NOLINT: implicit on purpose
  TBigInteger(const TBigInteger& other);
  TBigInteger(TBigInteger&& other) noexcept;
  TBigInteger& operator=(const TBigInteger& other);
  TBigInteger& operator=(TBigInteger&& other) noexcept;
  // Wipes the words.
  ~TBigInteger() override;
  // Copies another TBigInteger; any other source is refused by the base.
  void Assign(const TPersistent* source) override;
  // The decimal text.
  std::string ToString() const { return ToStringRadix(10); }

  // Parses text in `radix`: blanks and control characters around it are
  // ignored, an optional leading "-", digits 0-9 then A-Z (either case).
  // Empty text gives 0.  Raises "Invalid input arguments" for a character
  // that is no digit of the radix, and "Value negative underflow" for "-"
  // without a non-zero value ("-", "-0").
  TBigInteger(std::string_view text, int32_t radix);
  // The unsigned big-endian number in bytes[offset .. offset + count - 1];
  // raises "Invalid input arguments" when the range lies outside `bytes`.
  TBigInteger(const TBytes& bytes, int32_t offset, int32_t count);
  static TBigInteger CreateFromBytes(const TBytes& bytes);
  // The unsigned number whose 32-bit words are given most significant first.
  static TBigInteger CreateFromWords(std::span<const uint32_t> wordsMsbFirst);
  // The integer of a BCD record's digits, read as one unsigned whole number
  // (sign and scale are not read); "Invalid input arguments" for a digit
  // count above 64.
  explicit TBigInteger(const TBcd& bcd);

  // Queries.
  bool IsNegative() const { return FWords[FLength] != 0; }
  bool IsNotPositive() const;
  // Number of bits of a non-negative value (0 for zero); raises "Value
  // negative underflow" for a negative one.  64-bit: a value may hold 2^31
  // bits and more.
  int64_t BitCount() const;
  bool IsOdd() const { return (FWords[0] & 1) != 0; }
  // Bit n of the significant words (0 beyond them, also for negatives).
  bool TestBit(int32_t n) const;
  // In place: sets bit n (n >= 0).
  void SetBit(int32_t n);
  int32_t ToInt32() const { return static_cast<int32_t>(FWords[0]); }
  // The low 64 bits, sign-extended from a one-word negative value.
  int64_t ToInt64() const;
  // The unsigned big-endian value, left-padded with zeros to `len` bytes
  // (len -1: as many as needed, one zero byte for 0).  Raises "Invalid input
  // arguments" for len 0, len below -1, or len too small for the value, and
  // "Value negative underflow" for a negative value.
  void ToBytes(TBytes& bytes, int32_t len = -1) const;
  TBytes ToBytes(int32_t len = -1) const;
  // The ceil(BitCount / 8) low bytes, least significant first (one zero
  // byte for 0).  The second form writes them into dest at offset and
  // returns their count; "Invalid input arguments" when they do not fit.
  TBytes ToBytesLE() const;
  int32_t ToBytesLE(TBytes& dest, int32_t offset) const;
  // A copy of the significant words, least significant first.
  std::vector<uint32_t> GetWords() const;
  // src[offset .. offset + count - 1] read as little-endian, written out
  // most significant first without high zero bytes (at least one byte
  // stays); "Invalid input arguments" when the range lies outside src.
  static TBytes BytesLEToBE(const TBytes& src, int32_t offset, int32_t count);
  static TBytes BytesLEToBE(const TBytes& src);
  // Text in radix 2..36 (upper-case digits, "-" for negatives); raises
  // "Radix must be in following range: [2..36]" otherwise.
  std::string ToStringRadix(int32_t radix) const;

  // Arithmetic.  Division and remainder by zero raise "Division by zero".
  static TBigInteger Add(const TBigInteger& a, const TBigInteger& b);
  static TBigInteger Add(const TBigInteger& a, int64_t b);
  static TBigInteger Subtract(const TBigInteger& a, const TBigInteger& b);
  static TBigInteger Subtract(const TBigInteger& a, int64_t b);
  static TBigInteger Negate(const TBigInteger& a);
  static TBigInteger Abs(const TBigInteger& a);
  static TBigInteger Multiply(const TBigInteger& a, const TBigInteger& b);
  static TBigInteger Multiply(const TBigInteger& a, int64_t b);
  // a div b, truncated toward zero.
  static TBigInteger Divide(const TBigInteger& a, const TBigInteger& b);
  // |a| mod |b|, then |b| - r for a negative a and r != 0: always in [0, |b|).
  static TBigInteger Modulo(const TBigInteger& a, const TBigInteger& b);
  static TBigInteger Modulo(const TBigInteger& a, int64_t b);
  // a * 2^n; a negative n shifts right.
  static TBigInteger ShiftLeft(const TBigInteger& a, int32_t n);
  // floor(a / 2^n); a negative n shifts left.
  static TBigInteger ShiftRight(const TBigInteger& a, int32_t n);
  // In place: floor(value / 2).
  void HalveInPlace();

  // Comparison.
  static bool Equals(const TBigInteger& a, const TBigInteger& b);
  static bool NotEquals(const TBigInteger& a, const TBigInteger& b) { return !Equals(a, b); }
  static bool GreaterThan(const TBigInteger& a, const TBigInteger& b) { return Compare(a, b) > 0; }
  static bool LessThan(const TBigInteger& a, const TBigInteger& b) { return Compare(a, b) < 0; }
  static bool GreaterOrEqual(const TBigInteger& a, const TBigInteger& b) { return Compare(a, b) >= 0; }
  static bool LessOrEqual(const TBigInteger& a, const TBigInteger& b) { return Compare(a, b) <= 0; }
  static TBigInteger Max(const TBigInteger& a, const TBigInteger& b);
  static TBigInteger Min(const TBigInteger& a, const TBigInteger& b);
  // -1, 0 or 1.
  static int Compare(const TBigInteger& a, const TBigInteger& b);

  // Bitwise operations on the infinite two's complement forms.
  static TBigInteger BitOr(const TBigInteger& a, const TBigInteger& b);
  static TBigInteger BitAnd(const TBigInteger& a, const TBigInteger& b);
  static TBigInteger BitXor(const TBigInteger& a, const TBigInteger& b);
  // In place: a := a xor b.
  static void XorInPlace(TBigInteger& a, const TBigInteger& b);
  // In place: value := 0.
  void SetZero();

  // ---- Modular arithmetic, primes, GF(2) polynomials (KxBigIntegerMod.cpp).

  // Whether ModPow's exponent is public or secret (a private key).
  enum class TExponent { Public, Secret };
  // this^exp mod |mod|.  Base and exponent must be non-negative, else
  // "Only positive exponent is allowed".  0^0 and x^0 give 1.  An odd
  // modulus keeps its Montgomery constants (built on first use, like the
  // Barrett constants of an even one).  An even modulus takes a path whose
  // steps follow the exponent's bits: a secret exponent needs an odd
  // modulus, else "Invalid input arguments" (nothing is computed).
  TBigInteger ModPow(const TBigInteger& exp, const TBigInteger& mod, TExponent kind = TExponent::Public) const;
  // Whether the Montgomery products of ModPow may use the processor's
  // two-carry-chain multiply instructions (x86-64 BMI2 and ADX): present,
  // and not switched off (process-wide; on by default when present).
  // Turning them off forces the portable code, e.g. to test it.
  static bool WideMultiplyAvailable();
  static bool WideMultiplyEnabled();
  static void SetWideMultiplyEnabled(bool enabled);
  // Builds the Barrett constants of this value as a modulus (once).
  // Precondition: the value is positive.
  void PrepareBarrett() const;
  // x mod m for a prepared m (Barrett's method for 0 <= x of at most twice
  // m's words, long division otherwise); raises "Invalid input arguments"
  // when m is not prepared.
  static TBigInteger BarrettReduce(const TBigInteger& x, const TBigInteger& m);
  // Drops the Barrett constants of this value.
  void ClearReductionCache() const;
  // a * b mod m for 0 <= a, b < m and a prepared m.
  static TBigInteger MultiplyMod(const TBigInteger& a, const TBigInteger& b, const TBigInteger& m);
  // The inverse of this value modulo m (m > 0) in [0, m); raises "The
  // BigInteger value has no inverse" when gcd(this, m) != 1.
  TBigInteger ModInverse(const TBigInteger& m) const;
  // gcd(|a|, |b|); gcd(a, 0) = |a|.
  static TBigInteger Gcd(const TBigInteger& a, const TBigInteger& b);
  // In place: a random value of exactly n bits (n >= 1; the top bit set; for
  // n a multiple of 32 the top two bits) drawn from `source`; raises
  // "Internal Error" without a source.
  void RandomBits(int32_t n, ILqRandom* source);
  // A random n-bit odd value that passes IsProbablyPrime(confidence); raises
  // "Invalid input arguments" for n < 2 (no odd prime has fewer bits).
  static TBigInteger GeneratePrime(int32_t n, int32_t confidence, ILqRandom* source);
  // Trial division by the primes below 2000, then MillerRabinTest.
  bool IsProbablyPrime(int32_t confidence) const;
  // `confidence` Miller-Rabin rounds with random bases from the unit's
  // random source ("Internal Error" when there is none); confidence <= 0
  // answers true for every odd value above 3.
  bool MillerRabinTest(int32_t confidence) const;

  // A polynomial over GF(2) is a non-negative value whose bit i is the
  // coefficient of x^i.  A field polynomial F has exactly 3 or 5 terms.
  // The exponents of F's terms, highest first; raises "Invalid input
  // arguments" unless there are 3 or 5.  Builds them once on F.
  std::vector<int32_t> GetFieldPowers() const;
  // a mod f; f's field powers must be prepared, else "Invalid input
  // arguments".
  static TBigInteger FieldReduce(const TBigInteger& a, const TBigInteger& f);
  // a * b mod f (a square when a and b are the same object).
  static TBigInteger FieldMultiply(const TBigInteger& a, const TBigInteger& b, const TBigInteger& f);
  // The inverse of a mod f; "Invalid input arguments" when there is none.
  static TBigInteger FieldInverse(const TBigInteger& a, const TBigInteger& f);
  // this * b^-1 mod f.
  TBigInteger FieldDivide(const TBigInteger& b, const TBigInteger& f) const;

  // Creates and releases the unit's random source (start-up steps).
  static void StartupRandom();
  static void ShutdownRandom();

 private:
  // Takes a two's complement word array (its top word's high bit is the
  // sign) and makes it the value.
  static TBigInteger FromTwosComplement(TCardinalArray words);
  // A non-negative value from magnitude words (least significant first).
  static TBigInteger FromMagnitude(TCardinalArray words);
  template <class Op>
  static TBigInteger Combine(const TBigInteger& a, const TBigInteger& b, Op op);
  uint32_t SignWord() const { return FWords[FLength]; }
  uint32_t WordAt(size_t i) const { return i < static_cast<size_t>(FLength) ? FWords[i] : SignWord(); }
  // Shortest form: drops top words equal to the sign word (keeps one).
  void Normalize();
  TCardinalArray Magnitude() const;
  void ReleaseCaches() noexcept;
  // Builds the Barrett constants unless present; the caller holds FLock.
  void BuildBarrettLocked() const;
  // The Montgomery constants of this odd positive value as a modulus, built
  // on first use.
  std::shared_ptr<const bigword::TMontgomeryData> MontgomeryData() const;

  TCardinalArray FWords;
  int32_t FLength = 1;

  // Reduction data of this value used as a modulus, built under FLock (the
  // Barrett constants are also only read under it).
  mutable std::mutex FLock;
  mutable std::unique_ptr<bigword::TBarrettData> FBarrett;
  // Built under FLock, immutable once built: an exponentiation keeps its
  // own reference and runs without the lock.
  mutable std::shared_ptr<const bigword::TMontgomeryData> FMontgomery;
  mutable std::atomic<bool> FFieldPrepared{false};
  mutable std::vector<int32_t> FFieldPowers;
};

}  // namespace kx
