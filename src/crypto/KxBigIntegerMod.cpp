// TBigInteger as a modulus: Barrett exponentiation, inverse, gcd, random
// values and primes, and polynomial arithmetic over GF(2).
#include <algorithm>
#include <array>

#include "core/BitUtils.h"
#include "core/KxExceptions.h"
#include "crypto/KxBigInteger.h"
#include "crypto/KxBigIntegerWords.h"
#include "crypto/KxCryptoMessages.h"
#include "crypto/KxRNG.h"

namespace kx {

using bigword::Raise;

namespace {

// The primes below 2000, ascending, for trial division.
constexpr size_t kSmallPrimeCount = 303;
constexpr std::array<uint16_t, kSmallPrimeCount> MakeSmallPrimes() {
  std::array<uint16_t, kSmallPrimeCount> primes{};
  size_t count = 0;
  for (uint16_t n = 2; n < 2000; ++n) {
    bool prime = true;
    for (uint16_t d = 2; d * d <= n; ++d)
      if (n % d == 0) {
        prime = false;
        break;
      }
    if (prime) primes[count++] = n;
  }
  return primes;
}
constexpr std::array<uint16_t, kSmallPrimeCount> kSmallPrimes = MakeSmallPrimes();
static_assert(kSmallPrimes[kSmallPrimeCount - 1] == 1999);

// Bit i of a 4-bit value moved to bit 2i: squaring over GF(2).
constexpr uint8_t kSpread4[16] = {0, 1, 4, 5, 16, 17, 20, 21, 64, 65, 68, 69, 80, 81, 84, 85};

// The random source of primality tests, made by the start-up step.
std::shared_ptr<ILqRandom> gUnitRandom;

uint32_t Spread16(uint32_t half) {
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) r |= uint32_t(kSpread4[(half >> (4 * i)) & 0xF]) << (8 * i);
  return r;
}

// Carry-less 32 x 32 -> 64-bit product: the multiples of a's low 30 bits by
// 0..7 applied to b in 3-bit windows, then a's two top bits.
uint64_t ClMul32(uint32_t a, uint32_t b) {
  const uint64_t a30 = a & 0x3FFFFFFFu;
  uint64_t u[8];
  u[0] = 0;
  u[1] = a30;
  u[2] = a30 << 1;
  u[3] = u[2] ^ a30;
  u[4] = a30 << 2;
  u[5] = u[4] ^ a30;
  u[6] = u[4] ^ u[2];
  u[7] = u[6] ^ a30;
  uint64_t r = 0;
  for (int i = 0; i < 32; i += 3) r ^= u[(b >> i) & 7] << i;
  if (a & 0x40000000u) r ^= uint64_t(b) << 30;
  if (a & 0x80000000u) r ^= uint64_t(b) << 31;
  return r;
}

// Carry-less 64 x 64 -> 128-bit product (one Karatsuba step), XORed into
// out[0..4).
void ClMul64Xor(uint32_t a0, uint32_t a1, uint32_t b0, uint32_t b1, uint32_t* out) {
  const uint64_t low = ClMul32(a0, b0);
  const uint64_t high = ClMul32(a1, b1);
  const uint64_t mid = ClMul32(a0 ^ a1, b0 ^ b1) ^ low ^ high;
  out[0] ^= static_cast<uint32_t>(low);
  out[1] ^= static_cast<uint32_t>(low >> 32) ^ static_cast<uint32_t>(mid);
  out[2] ^= static_cast<uint32_t>(high) ^ static_cast<uint32_t>(mid >> 32);
  out[3] ^= static_cast<uint32_t>(high >> 32);
}

// words ^= w * x^bit (the array must reach one word past the target).
void XorShifted(uint32_t* words, uint32_t w, int32_t bit) {
  const size_t index = static_cast<size_t>(bit / 32);
  const int s = bit % 32;
  words[index] ^= w << s;
  if (s) words[index + 1] ^= w >> (32 - s);
}

// Bit length of a GF(2) word array (0 for zero), scanning down from `from`.
int32_t PolyBitLength(const TCardinalArray& w, size_t from) {
  for (size_t i = std::min(from + 1, w.size()); i-- > 0;)
    if (w[i]) return static_cast<int32_t>(32 * i) + bigword::BitLength(w[i]);
  return 0;
}

void ShiftRightOne(TCardinalArray& w) {
  for (size_t i = 0; i < w.size(); ++i) w[i] = (w[i] >> 1) | (i + 1 < w.size() ? w[i + 1] << 31 : 0);
}

// ---- 64-bit limbs of the exponentiation

using bigword::TBarrettData;
using bigword::TLimbArray;

TLimbArray WordsToLimbs(const uint32_t* w, size_t n, size_t limbs) {
  TLimbArray out(limbs, 0);
  for (size_t i = 0; i < n && i / 2 < limbs; ++i) out[i / 2] |= uint64_t(w[i]) << (32 * (i % 2));
  return out;
}

TCardinalArray LimbsToWords(const uint64_t* l, size_t n) {
  TCardinalArray out(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = static_cast<uint32_t>(l[i]);
    out[2 * i + 1] = static_cast<uint32_t>(l[i] >> 32);
  }
  return out;
}

// out[0..K) = x mod M for x of at most 2K limbs (x < b^(2K), b = 2^64).
// The caller holds M's lock: the work arrays are shared.
void BarrettReduceLimbs(const uint64_t* x, size_t nx, TBarrettData& d, uint64_t* out) {
  const size_t k = d.K;
  nx = bigword::Trim(x, nx);
  uint64_t* r = d.Work1.data();
  uint64_t* r2 = d.Work2.data();
  std::fill(r, r + k + 1, uint64_t(0));
  std::fill(r2, r2 + k + 1, uint64_t(0));
  // q3 = floor(floor(x / b^(k-1)) * mu / b^(k+1)), at most 2 below x div M;
  // the products below limb k - 1 of q1 * mu cannot change it by more than
  // one, so they are skipped and the last step subtracts M once more.  For
  // x up to b^(2k) (beyond M^2) q3 may take k + 1 limbs: all of them count,
  // or r would be off by a multiple of M * b^k.
  const uint64_t* q3 = nullptr;
  size_t nq3 = 0;
  if (nx > k - 1) {
    const size_t nq1 = nx - (k - 1);
    const size_t nq2 = nq1 + d.Mu.size();
    bigword::MulHigh(d.Q2.data(), d.Mu.data(), d.Mu.size(), x + (k - 1), nq1, k - 1);
    if (nq2 > k + 1) {
      q3 = d.Q2.data() + k + 1;
      nq3 = std::min(bigword::Trim(q3, nq2 - (k + 1)), k + 1);
    }
  }
  // r1 = x mod b^(k+1); r2 = q3 * M mod b^(k+1), only the limbs below k + 1.
  std::copy(x, x + std::min(nx, k + 1), r);
  for (size_t i = 0; i < nq3; ++i) {
    if (!q3[i]) continue;
    const size_t span = std::min(k, k + 1 - i);
    const uint64_t carry = bigword::MulAddWord(r2 + i, d.M.data(), span, q3[i]);
    if (i + span < k + 1) r2[i + span] += carry;
  }
  // r = r1 - r2 mod b^(k+1), then r - M while r >= M (at most three times).
  bigword::Sub(r, r, k + 1, r2, k + 1);
  while (bigword::Compare(r, k + 1, d.M.data(), k) >= 0) bigword::Sub(r, r, k + 1, d.M.data(), k);
  std::copy(r, r + k, out);
}

}  // namespace

// ---- Modular exponentiation

void TBigInteger::PrepareBarrett() const {
  std::lock_guard<std::mutex> guard(FLock);
  BuildBarrettLocked();
}

void TBigInteger::BuildBarrettLocked() const {
  if (FBarrett) return;
  const size_t words = bigword::Trim(FWords.data(), static_cast<size_t>(FLength));
  if (words == 0 || IsNegative()) Raise(SDivisionByZero);
  auto data = std::make_unique<TBarrettData>();
  const size_t k = (words + 1) / 2;
  data->K = k;
  data->M = WordsToLimbs(FWords.data(), words, k);
  // mu = floor(2^(128k) / M): one long division per modulus.
  TCardinalArray dividend(4 * k + 1, 0u), mu;
  dividend[4 * k] = 1;
  bigword::DivMod(dividend.data(), dividend.size(), FWords.data(), words, &mu, nullptr);
  const size_t muWords = std::max<size_t>(bigword::Trim(mu.data(), mu.size()), 1);
  data->Mu = WordsToLimbs(mu.data(), muWords, (muWords + 1) / 2);
  data->Q2.assign(k + 1 + data->Mu.size(), 0);
  data->Work1.assign(k + 1, 0);
  data->Work2.assign(k + 1, 0);
  FBarrett = std::move(data);
}

void TBigInteger::ClearReductionCache() const {
  std::lock_guard<std::mutex> guard(FLock);
  FBarrett.reset();
}

TBigInteger TBigInteger::BarrettReduce(const TBigInteger& x, const TBigInteger& m) {
  std::lock_guard<std::mutex> guard(m.FLock);
  if (!m.FBarrett) Raise(SInvalidInputArgs);
  TBarrettData& d = *m.FBarrett;
  // Values outside [0, M^2) do not fit the reduction's work arrays.
  const size_t nx = bigword::Trim(x.FWords.data(), static_cast<size_t>(x.FLength));
  if (x.IsNegative() || (nx + 1) / 2 > 2 * d.K) return Modulo(x, m);
  const TLimbArray xl = WordsToLimbs(x.FWords.data(), nx, 2 * d.K);
  TLimbArray out(d.K, 0);
  BarrettReduceLimbs(xl.data(), xl.size(), d, out.data());
  return FromMagnitude(LimbsToWords(out.data(), out.size()));
}

TBigInteger TBigInteger::MultiplyMod(const TBigInteger& a, const TBigInteger& b, const TBigInteger& m) {
  return BarrettReduce(Multiply(a, b), m);
}

TBigInteger TBigInteger::ModPow(const TBigInteger& exp, const TBigInteger& mod) const {
  if (exp.IsNegative() || IsNegative()) Raise(SNotPositiveExponent);
  TBigInteger negated;
  const TBigInteger* m = &mod;
  if (mod.IsNegative()) {
    negated = Negate(mod);
    m = &negated;
  }
  const int64_t bits = exp.BitCount();
  const TBigInteger base = Modulo(*this, *m);

  std::lock_guard<std::mutex> guard(m->FLock);
  m->BuildBarrettLocked();
  TBarrettData& d = *m->FBarrett;
  const size_t k = d.K;
  TLimbArray t = WordsToLimbs(base.FWords.data(), static_cast<size_t>(base.FLength), k);
  TLimbArray result(k, 0), product(2 * k, 0);
  // Modulo 1 everything is 0.
  result[0] = (k == 1 && d.M[0] == 1) ? 0 : 1;

  // into = into * t (or into^2) mod M; products shorter than M need no
  // reduction.
  auto mulMod = [&](TLimbArray& into, const TLimbArray* other) {
    if (other)
      bigword::Mul(product.data(), into.data(), k, other->data(), k);
    else
      bigword::Square(product.data(), into.data(), k);
    if (bigword::Trim(product.data(), 2 * k) < k)
      std::copy(product.begin(), product.begin() + static_cast<ptrdiff_t>(k), into.begin());
    else
      BarrettReduceLimbs(product.data(), 2 * k, d, into.data());
  };

  // Right to left: t runs through base^(2^i), the set bits multiply it into
  // the result; once t is 1 the result is final.
  int64_t counted = 0;
  for (size_t word = 0; counted < bits; ++word) {
    const uint32_t e = exp.FWords[word];
    for (int bit = 0; bit < 32; ++bit) {
      if ((e >> bit) & 1) mulMod(result, &t);
      if (++counted >= bits) break;
      mulMod(t, nullptr);
      if (t[0] == 1 && bigword::Trim(t.data(), k) == 1) {
        counted = bits;
        break;
      }
    }
  }
  SecureWipe(product.data(), product.size() * sizeof(uint64_t));
  return FromMagnitude(LimbsToWords(result.data(), k));
}

// ---- Inverse and gcd

TBigInteger TBigInteger::ModInverse(const TBigInteger& m) const {
  const TBigInteger one(1);
  // Extended Euclid over (m, this) keeping only the running coefficients
  // p0, p1 and the quotients of the last two steps.  A negative value is
  // first reduced to its residue.
  TBigInteger a = m;
  TBigInteger b = IsNegative() ? Modulo(*this, m) : *this;
  if (Equals(b, one)) return one;
  TBigInteger p0, p1(1), q0, q1, r0, r1;
  const TBigInteger startB = b;
  int32_t steps = 0;
  while (!(b.FLength == 1 && b.FWords[0] == 0)) {
    if (steps >= 2) {
      TBigInteger pNew = Modulo(Subtract(p0, Multiply(p1, q0)), m);
      p0 = std::move(p1);
      p1 = std::move(pNew);
    }
    TBigInteger quotient = Divide(a, b);
    TBigInteger remainder = Subtract(a, Multiply(quotient, b));
    q0 = std::move(q1);
    r0 = std::move(r1);
    q1 = std::move(quotient);
    r1 = remainder;
    a = std::move(b);
    b = std::move(remainder);
    ++steps;
  }
  const TBigInteger& gcd = steps >= 2 ? r0 : (steps == 1 ? startB : m);
  if (!Equals(Abs(gcd), one)) Raise(SNoInverse);
  return Modulo(Subtract(p0, Multiply(p1, q0)), m);
}

TBigInteger TBigInteger::Gcd(const TBigInteger& a, const TBigInteger& b) {
  TBigInteger x = Abs(a), y = Abs(b);
  while (!(y.FLength == 1 && y.FWords[0] == 0)) {
    TBigInteger r = Modulo(x, y);
    x = std::move(y);
    y = std::move(r);
  }
  return x;
}

// ---- Random values and primes

void TBigInteger::RandomBits(int32_t n, ILqRandom* source) {
  if (!source) Raise(SInternalError);
  if (n < 1) Raise(SInvalidInputArgs);
  ReleaseCaches();
  const size_t length = static_cast<size_t>(n / 32 + (n % 32 ? 1 : 0));
  TCardinalArray words(length + 1, 0u);
  source->Random(words.data(), static_cast<int32_t>(4 * length));
  uint32_t& top = words[length - 1];
  const int r = n % 32;
  if (r) {
    top &= (1u << r) - 1;
    top |= 1u << (r - 1);
  } else {
    top |= 0xC0000000u;
  }
  FWords = std::move(words);
  FLength = static_cast<int32_t>(length);
  Normalize();
}

TBigInteger TBigInteger::GeneratePrime(int32_t n, int32_t confidence, ILqRandom* source) {
  // The only odd 1-bit value is 1, which is no prime: the search would
  // never end.
  if (n < 2) Raise(SInvalidInputArgs);
  TBigInteger candidate;
  do {
    candidate.RandomBits(n, source);
    candidate.SetBit(0);
  } while (!candidate.IsProbablyPrime(confidence));
  return candidate;
}

bool TBigInteger::IsProbablyPrime(int32_t confidence) const {
  const TBigInteger t = Abs(*this);
  const size_t n = bigword::Trim(t.FWords.data(), static_cast<size_t>(t.FLength));
  for (uint16_t p : kSmallPrimes) {
    if (n <= 1 && p >= t.FWords[0]) return t.MillerRabinTest(confidence);
    if (bigword::DivWord(nullptr, t.FWords.data(), n, p) == 0) return false;
  }
  return t.MillerRabinTest(confidence);
}

bool TBigInteger::MillerRabinTest(int32_t confidence) const {
  ILqRandom* random = gUnitRandom.get();
  if (!random) Raise(SInternalError);
  const TBigInteger t = Abs(*this);
  if (t.FLength == 1 && t.FWords[0] <= 3) return t.FWords[0] >= 2;
  if (!t.IsOdd()) return false;
  const TBigInteger tMinusOne = Subtract(t, 1);
  int32_t s = 0;
  while (!tMinusOne.TestBit(s)) ++s;
  const TBigInteger d = ShiftRight(tMinusOne, s);
  // Bases are drawn with at most 2^31 - 1 bits, what RandomBits can give.
  const uint32_t baseBits = static_cast<uint32_t>(std::min<int64_t>(t.BitCount(), INT32_MAX));
  if (confidence <= 0) return true;

  const TBigInteger one(1);
  for (int32_t trial = 0; trial < confidence; ++trial) {
    // A random base of 2..baseBits bits.  Bases that are 0 or 1 modulo t (t
    // itself among them) prove nothing and are drawn again.
    TBigInteger a;
    for (;;) {
      int32_t m = 0;
      while (m < 2) {
        uint8_t raw[4];
        random->Random(raw, 4);
        const uint32_t v = GetUInt32LE(raw);
        m = static_cast<int32_t>((v & 0x7FFFFFFFu) % (baseBits + 1));
      }
      a.RandomBits(m, random);
      const TBigInteger reduced = Modulo(a, t);
      if (reduced.FLength > 1 || reduced.FWords[0] > 1) break;
    }
    const TBigInteger g = Gcd(a, t);
    if (g.FLength == 1 && g.FWords[0] != 1) return false;
    TBigInteger b = a.ModPow(d, t);
    bool passed = Equals(b, one);
    for (int32_t j = 0; j < s && !passed; ++j) {
      if (Equals(b, tMinusOne))
        passed = true;
      else
        b = Modulo(Multiply(b, b), t);
    }
    if (!passed) return false;
  }
  return true;
}

void TBigInteger::StartupRandom() { gUnitRandom = std::make_shared<TLqRandomLFSR>(); }

void TBigInteger::ShutdownRandom() { gUnitRandom.reset(); }

// ---- Polynomials over GF(2)

std::vector<int32_t> TBigInteger::GetFieldPowers() const {
  if (!FFieldPrepared.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(FLock);
    if (!FFieldPrepared.load(std::memory_order_relaxed)) {
      std::vector<int32_t> powers;
      for (int32_t i = 32 * FLength; i-- > 0;)
        if (TestBit(i)) powers.push_back(i);
      if (powers.size() != 3 && powers.size() != 5) Raise(SInvalidInputArgs);
      FFieldPowers = std::move(powers);
      FFieldPrepared.store(true, std::memory_order_release);
    }
  }
  return FFieldPowers;
}

TBigInteger TBigInteger::FieldReduce(const TBigInteger& a, const TBigInteger& f) {
  if (!f.FFieldPrepared.load(std::memory_order_acquire)) Raise(SInvalidInputArgs);
  const std::vector<int32_t>& powers = f.FFieldPowers;
  const int32_t m = powers[0];
  if (m == 0) return TBigInteger();
  const size_t top = static_cast<size_t>(m / 32);
  TCardinalArray w(std::max(static_cast<size_t>(a.FLength), top + 1) + 1, 0u);
  std::copy(a.FWords.begin(), a.FWords.begin() + a.FLength, w.begin());

  // Whole words above the top word: x^(32j) = x^(32j - m) * (F - x^m).
  for (size_t j = w.size() - 1; j > top; --j) {
    while (uint32_t word = w[j]) {
      w[j] = 0;
      for (size_t i = 1; i < powers.size(); ++i)
        XorShifted(w.data(), word, static_cast<int32_t>(32 * j) - (m - powers[i]));
    }
  }
  // The bits of the top word at and above x^m.
  const int sm = m % 32;
  for (;;) {
    const uint32_t word = sm ? w[top] >> sm : w[top];
    if (!word) break;
    w[top] = sm ? w[top] & ((1u << sm) - 1) : 0;
    for (size_t i = 1; i < powers.size(); ++i) XorShifted(w.data(), word, powers[i]);
  }
  return FromMagnitude(std::move(w));
}

TBigInteger TBigInteger::FieldMultiply(const TBigInteger& a, const TBigInteger& b, const TBigInteger& f) {
  const size_t na = static_cast<size_t>(a.FLength);
  if (&a == &b) {
    TCardinalArray sq(2 * na, 0u);
    for (size_t i = 0; i < na; ++i) {
      sq[2 * i] = Spread16(a.FWords[i] & 0xFFFF);
      sq[2 * i + 1] = Spread16(a.FWords[i] >> 16);
    }
    return FieldReduce(FromMagnitude(std::move(sq)), f);
  }
  const size_t nb = static_cast<size_t>(b.FLength);
  TCardinalArray product(na + nb + 4, 0u);
  auto word = [](const TBigInteger& v, size_t i) {
    return i < static_cast<size_t>(v.FLength) ? v.FWords[i] : 0u;
  };
  for (size_t j = 0; j < nb; j += 2)
    for (size_t i = 0; i < na; i += 2)
      ClMul64Xor(word(a, i), word(a, i + 1), word(b, j), word(b, j + 1), product.data() + i + j);
  return FieldReduce(FromMagnitude(std::move(product)), f);
}

TBigInteger TBigInteger::FieldInverse(const TBigInteger& a, const TBigInteger& f) {
  const TBigInteger reduced = FieldReduce(a, f);
  const size_t n = static_cast<size_t>(f.FLength);
  TCardinalArray u(n, 0u), v(f.FWords.begin(), f.FWords.begin() + f.FLength), g1(n, 0u), g2(n, 0u);
  std::copy(reduced.FWords.begin(), reduced.FWords.begin() + reduced.FLength, u.begin());
  g1[0] = 1;
  int32_t du = PolyBitLength(u, n - 1), dv = PolyBitLength(v, n - 1);
  for (;;) {
    if (du >= 1 && (u[0] & 1) == 0) {
      ShiftRightOne(u);
      if (g1[0] & 1)
        for (size_t i = 0; i < n; ++i) g1[i] ^= f.FWords[i];
      ShiftRightOne(g1);
      --du;
      continue;
    }
    if (du <= 32) {
      if (u[0] == 0) Raise(SInvalidInputArgs);
      if (u[0] == 1) break;
    }
    if (du < dv) {
      std::swap(u, v);
      std::swap(g1, g2);
      std::swap(du, dv);
    }
    for (size_t i = 0; i < n; ++i) {
      u[i] ^= v[i];
      g1[i] ^= g2[i];
    }
    if (du == dv) du = PolyBitLength(u, static_cast<size_t>(du - 1) / 32);
  }
  return FromMagnitude(std::move(g1));
}

TBigInteger TBigInteger::FieldDivide(const TBigInteger& b, const TBigInteger& f) const {
  return FieldMultiply(*this, FieldInverse(b, f), f);
}

}  // namespace kx
