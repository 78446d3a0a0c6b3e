// TBigInteger as a modulus: Barrett exponentiation, inverse, gcd, random
// values and primes, and polynomial arithmetic over GF(2).
#include <algorithm>
#include <array>
#include <atomic>

#include "core/BitUtils.h"
#include "core/KxExceptions.h"
#include "core/KxFork.h"
#include "crypto/KxBigInteger.h"
#include "crypto/KxBigIntegerWords.h"
#include "crypto/KxCryptoMessages.h"
#include "crypto/KxRNG.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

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


// ---- Montgomery arithmetic of the exponentiation modulo an odd M
//
// Values are held as x * R mod M (R = 2^(64K)).  The routines below have no
// branch and no memory index that depends on the values: their running
// time depends on K only.  Scratch arrays t hold 4K limbs.  Each is a
// template over the limb count and the row kernel: kFixed is K for the
// common sizes (the compiler then lays the loops out for it), 0 for any
// other (K from d); kAdx picks the BMI2/ADX kernels below over the portable
// rows: four rows at once where K is a multiple of 4 (every Diffie-Hellman
// size), one row at a time otherwise.

using bigword::TMontgomeryData;
using TWideLimb = unsigned __int128;

template <size_t kFixed>
constexpr size_t Limbs(const TMontgomeryData& d) {
  return kFixed ? kFixed : d.K;
}

// r[0..n) += a[0..n) * m; returns the carry limb.
inline uint64_t MulAddLimbs(uint64_t* r, const uint64_t* a, size_t n, uint64_t m) {
  uint64_t carry = 0;
#pragma GCC unroll 8
  for (size_t i = 0; i < n; ++i) {
    const TWideLimb t = TWideLimb(a[i]) * m + r[i] + carry;
    r[i] = static_cast<uint64_t>(t);
    carry = static_cast<uint64_t>(t >> 64);
  }
  return carry;
}

#if defined(__x86_64__)
#define KX_HAVE_ADX_ROWS 1

// CPUID leaf 7, sub-leaf 0, EBX: bit 8 BMI2 (MULX), bit 19 ADX (ADCX,
// ADOX).  Both work on general registers, so no system support is needed
// beyond the processor's.  Read directly: not every compiler knows "adx"
// as a name for __builtin_cpu_supports.
bool DetectWideMultiply() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  constexpr unsigned kBmi2 = 1u << 8, kAdx = 1u << 19;
  return (ebx & kBmi2) && (ebx & kAdx);
}

// r[0..n) += a[0..n) * m; returns the carry limb.  The portable row runs
// one carry chain through both additions of each limb (the high half of
// the previous product, then r[i]); here ADCX carries the first in CF and
// ADOX the second in OF, so the two chains overlap, and MULX leaves the
// flags alone.  The loop steps four limbs at a time with the count in RCX,
// counted up to zero by LEA and tested by JRCXZ (neither touches the
// flags); a row of n limbs enters the first step at limb kEntry = (4 - n %
// 4) % 4, labels 10 to 13.  Limbs at odd places take the previous high half
// from `high`, those at even places from `carry`: both start at zero.  Only
// processors with BMI2 and ADX may run it.
template <int kEntry>
inline uint64_t MulAddRowAdx(uint64_t* r, const uint64_t* a, size_t n, uint64_t m) {
  int64_t index = -static_cast<int64_t>(n) - kEntry;
  uint64_t low, high = 0, carry = 0;
  asm volatile(
      "xorl %k[low], %k[low]\n\t"  // CF = OF = 0
      "jmp 1%c[entry]f\n\t"
      "10:\n\t"
      "jrcxz 2f\n\t"
      "mulxq (%[a],%[i],8), %[low], %[high]\n\t"
      "adcxq %[carry], %[low]\n\t"
      "adoxq (%[r],%[i],8), %[low]\n\t"
      "movq %[low], (%[r],%[i],8)\n\t"
      "11:\n\t"
      "mulxq 8(%[a],%[i],8), %[low], %[carry]\n\t"
      "adcxq %[high], %[low]\n\t"
      "adoxq 8(%[r],%[i],8), %[low]\n\t"
      "movq %[low], 8(%[r],%[i],8)\n\t"
      "12:\n\t"
      "mulxq 16(%[a],%[i],8), %[low], %[high]\n\t"
      "adcxq %[carry], %[low]\n\t"
      "adoxq 16(%[r],%[i],8), %[low]\n\t"
      "movq %[low], 16(%[r],%[i],8)\n\t"
      "13:\n\t"
      "mulxq 24(%[a],%[i],8), %[low], %[carry]\n\t"
      "adcxq %[high], %[low]\n\t"
      "adoxq 24(%[r],%[i],8), %[low]\n\t"
      "movq %[low], 24(%[r],%[i],8)\n\t"
      "leaq 4(%[i]), %[i]\n\t"
      "jmp 10b\n\t"
      "2:\n\t"
      // The two pending carries go into the high half of the last product;
      // the row's true carry is below 2^64, so they cannot overflow it.
      "movl $0, %k[low]\n\t"
      "adcxq %[low], %[carry]\n\t"
      "adoxq %[low], %[carry]\n\t"
      : [low] "=&r"(low), [high] "+&r"(high), [carry] "+&r"(carry), [i] "+&c"(index)
      : [a] "r"(a + n), [r] "r"(r + n), "d"(m), [entry] "i"(kEntry)
      : "cc", "memory");
  return carry;
}

inline uint64_t MulAddLimbsAdx(uint64_t* r, const uint64_t* a, size_t n, uint64_t m) {
  switch (n % 4) {
    case 0: return MulAddRowAdx<0>(r, a, n, m);
    case 3: return MulAddRowAdx<1>(r, a, n, m);
    case 2: return MulAddRowAdx<2>(r, a, n, m);
    default: return MulAddRowAdx<3>(r, a, n, m);
  }
}

// One row; in the first step of a reduction its multiplier is made from
// the window's lowest limb.  Each row starts its flag chains afresh (XOR,
// after IMUL, which sets them) so that rows overlap.
#define KX_ROW(L, A, B, C, D, E)               \
  ".if \\first\n\t"                            \
  "movq %[" #A "], %%rdx\n\t"                  \
  "imulq %[n0], %%rdx\n\t"                     \
  "movq %%rdx, " #L "*8(%[x])\n\t"             \
  ".else\n\t"                                  \
  "movq " #L "*8(%[x]), %%rdx\n\t"             \
  ".endif\n\t"                                 \
  "xorl %k[lo], %k[lo]\n\t"                    \
  "mulxq 0(%[y]), %[lo], %[hi]\n\t"            \
  "adoxq %[lo], %[" #A "]\n\t"                 \
  "mulxq 8(%[y]), %[lo], %[hi2]\n\t"           \
  "adcxq %[hi], %[lo]\n\t"                     \
  "adoxq %[lo], %[" #B "]\n\t"                 \
  "mulxq 16(%[y]), %[lo], %[hi]\n\t"           \
  "adcxq %[hi2], %[lo]\n\t"                    \
  "adoxq %[lo], %[" #C "]\n\t"                 \
  "mulxq 24(%[y]), %[lo], %[" #E "]\n\t"       \
  "adcxq %[hi], %[lo]\n\t"                     \
  "adoxq %[lo], %[" #D "]\n\t"                 \
  "adcxq %[zero], %[" #E "]\n\t"               \
  "adoxq %[zero], %[" #E "]\n\t"               \
  "movq %[" #A "], " #L "*8(%[t])\n\t"
// The four rows of a step: each starts one column higher, so the window's
// registers rotate; afterwards columns 4..7 are in w4, w0, w1, w2.
#define KX_FOUR_ROWS                 \
  KX_ROW(0, w0, w1, w2, w3, w4)      \
  KX_ROW(1, w1, w2, w3, w4, w0)      \
  KX_ROW(2, w2, w3, w4, w0, w1)      \
  KX_ROW(3, w3, w4, w0, w1, w2)

// t[0..n+4) += x[0..4) * y[0..n) + carryIn * 2^(64n); returns the carry out
// of t[n+3] (0 or 1 where the caller's sum fits n + 4 limbs and one bit).
// n is a positive multiple of 4.  Four rows at once: the columns of y go in
// steps of four, and within a step each row x[l] runs one MULX/ADCX/ADOX
// chain over a window of four limbs held in registers, so t is read and
// written once per four products instead of once per product.  A row
// starts one column after the previous one: its lowest window limb is then
// complete and stored, and its carries (CF and OF, at most 2^64 - 1 with
// the high half, as the row's sum fits five limbs) start the next limb.  The
// limbs of t enter the window at the start of each step, with the step's
// carry bit kept in `pending` (0 or -1) between steps.
// With kReduce the rows are Montgomery reduction rows: x is written, not
// read; x[l] = (t[l] as the rows before it left it) * n0, so that the four
// rows make t[0..4) zero.  Only processors with BMI2 and ADX may run it.
template <bool kReduce>
inline uint64_t AddMulRows4Adx(uint64_t* t, const uint64_t* y, size_t n,
                               std::conditional_t<kReduce, uint64_t*, const uint64_t*> x, uint64_t carryIn,
                               uint64_t n0) {
  static const uint64_t kZero = 0;
  uint64_t w0 = 0, w1 = 0, w2 = 0, w3 = 0, w4, lo, hi, hi2, pending = 0;
  size_t steps = n / 4;
  // The window w0..w3 takes t[0..4) and the pending carry.
#define KX_TAKE_T                   \
  "negq %[pending]\n\t"             \
  "adcq 0(%[t]), %[w0]\n\t"         \
  "adcq 8(%[t]), %[w1]\n\t"         \
  "adcq 16(%[t]), %[w2]\n\t"        \
  "adcq 24(%[t]), %[w3]\n\t"        \
  "sbbq %[pending], %[pending]\n\t"
  asm volatile(
      // One step of four columns: the window (columns 0..3 of the step)
      // takes t's limbs and the previous step's carry, then the four rows;
      // columns 4..7 go back into w0..w3 for the next step.
      ".macro kx_rows4_step first\n\t"
      KX_TAKE_T
      KX_FOUR_ROWS
      "movq %[w2], %[w3]\n\t"
      "movq %[w1], %[w2]\n\t"
      "movq %[w0], %[w1]\n\t"
      "movq %[w4], %[w0]\n\t"
      "leaq 32(%[t]), %[t]\n\t"
      "leaq 32(%[y]), %[y]\n\t"
      ".endm\n\t"
      "kx_rows4_step %c[reduce]\n\t"
      "decq %[steps]\n\t"
      "jz 2f\n\t"
      "1:\n\t"
      "kx_rows4_step 0\n\t"
      "decq %[steps]\n\t"
      "jnz 1b\n\t"
      "2:\n\t"
      ".purgem kx_rows4_step\n\t"
      // The top four limbs: t's, the last step's carry and carryIn.
      KX_TAKE_T
      "addq %[in], %[w0]\n\t"
      "adcq $0, %[w1]\n\t"
      "adcq $0, %[w2]\n\t"
      "adcq $0, %[w3]\n\t"
      "sbbq %[lo], %[lo]\n\t"
      "movq %[w0], 0(%[t])\n\t"
      "movq %[w1], 8(%[t])\n\t"
      "movq %[w2], 16(%[t])\n\t"
      "movq %[w3], 24(%[t])\n\t"
      : [w0] "+&r"(w0), [w1] "+&r"(w1), [w2] "+&r"(w2), [w3] "+&r"(w3), [w4] "=&r"(w4), [lo] "=&r"(lo),
        [hi] "=&r"(hi), [hi2] "=&r"(hi2), [pending] "+&r"(pending), [t] "+&r"(t), [y] "+&r"(y), [steps] "+&r"(steps)
      : [x] "r"(x), [in] "rm"(carryIn), [n0] "rm"(n0), [zero] "m"(kZero), [reduce] "i"(kReduce ? 1 : 0)
      : "rdx", "cc", "memory");
#undef KX_TAKE_T
  return (0 - pending) + (0 - lo);
}

// g[8i..8i+8) = a[4i..4i+4)^2 for each group of four limbs, k a positive
// multiple of 4: the four rows of one step of AddMulRows4Adx, x = y = the
// group, from a zero window.
inline void GroupSquaresAdx(uint64_t* g, const uint64_t* a, size_t k) {
  static const uint64_t kZero = 0;
  uint64_t w0, w1, w2, w3, w4, lo, hi, hi2;
  const uint64_t* x = a;
  const uint64_t* y = a;
  uint64_t* t = g;
  size_t steps = k / 4;
  asm volatile(
      ".macro kx_group_square first\n\t"
      "xorl %k[w0], %k[w0]\n\t"
      "xorl %k[w1], %k[w1]\n\t"
      "xorl %k[w2], %k[w2]\n\t"
      "xorl %k[w3], %k[w3]\n\t"
      KX_FOUR_ROWS
      "movq %[w4], 32(%[t])\n\t"
      "movq %[w0], 40(%[t])\n\t"
      "movq %[w1], 48(%[t])\n\t"
      "movq %[w2], 56(%[t])\n\t"
      ".endm\n\t"
      "1:\n\t"
      "kx_group_square 0\n\t"
      "leaq 64(%[t]), %[t]\n\t"
      "leaq 32(%[x]), %[x]\n\t"
      "leaq 32(%[y]), %[y]\n\t"
      "decq %[steps]\n\t"
      "jnz 1b\n\t"
      ".purgem kx_group_square\n\t"
      : [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [w3] "=&r"(w3), [w4] "=&r"(w4), [lo] "=&r"(lo),
        [hi] "=&r"(hi), [hi2] "=&r"(hi2), [t] "+&r"(t), [x] "+&r"(x), [y] "+&r"(y), [steps] "+&r"(steps)
      : [zero] "m"(kZero), [n0] "i"(0)
      : "rdx", "cc", "memory");
}
#undef KX_FOUR_ROWS
#undef KX_ROW

#else
bool DetectWideMultiply() { return false; }
#endif

std::atomic<bool> gWideMultiplyDisabled{false};

template <bool kAdx>
inline uint64_t RowMulAdd(uint64_t* r, const uint64_t* a, size_t n, uint64_t m) {
#ifdef KX_HAVE_ADX_ROWS
  if constexpr (kAdx) return MulAddLimbsAdx(r, a, n, m);
#endif
  return MulAddLimbs(r, a, n, m);
}

// out = x + extra * R - M when that is not negative, else x; x + extra * R
// below 2M.  out must not overlap x.
template <size_t kFixed>
inline void SubtractModulusMasked(uint64_t* out, const uint64_t* x, uint64_t extra, const TMontgomeryData& d) {
  const size_t k = Limbs<kFixed>(d);
  const uint64_t* m = d.M.data();
  uint64_t borrow = 0;
  for (size_t i = 0; i < k; ++i) {
    const TWideLimb diff = TWideLimb(x[i]) - m[i] - borrow;
    out[i] = static_cast<uint64_t>(diff);
    borrow = static_cast<uint64_t>(diff >> 64) & 1;
  }
  const uint64_t keep = 0 - (borrow & (extra ^ 1));
  for (size_t i = 0; i < k; ++i) out[i] = (x[i] & keep) | (out[i] & ~keep);
}

#ifdef KX_HAVE_ADX_ROWS
// SubtractModulusMasked for K a multiple of 4: one SBB chain (DEC leaves CF
// alone), then the masked choice.
template <size_t kFixed>
inline void SubtractModulusMasked4(uint64_t* out, const uint64_t* x, uint64_t extra, const TMontgomeryData& d) {
  const size_t k = Limbs<kFixed>(d);
  const uint64_t* m = d.M.data();
  uint64_t* o = out;
  const uint64_t* xp = x;
  size_t steps = k / 4;
  uint64_t v, borrow;
  asm volatile(
      "xorl %k[v], %k[v]\n\t"
      "1:\n\t"
      "movq 0(%[x]), %[v]\n\t"
      "sbbq 0(%[m]), %[v]\n\t"
      "movq %[v], 0(%[o])\n\t"
      "movq 8(%[x]), %[v]\n\t"
      "sbbq 8(%[m]), %[v]\n\t"
      "movq %[v], 8(%[o])\n\t"
      "movq 16(%[x]), %[v]\n\t"
      "sbbq 16(%[m]), %[v]\n\t"
      "movq %[v], 16(%[o])\n\t"
      "movq 24(%[x]), %[v]\n\t"
      "sbbq 24(%[m]), %[v]\n\t"
      "movq %[v], 24(%[o])\n\t"
      "leaq 32(%[x]), %[x]\n\t"
      "leaq 32(%[m]), %[m]\n\t"
      "leaq 32(%[o]), %[o]\n\t"
      "decq %[steps]\n\t"
      "jnz 1b\n\t"
      "sbbq %[borrow], %[borrow]\n\t"
      : [v] "=&r"(v), [borrow] "=r"(borrow), [x] "+&r"(xp), [m] "+&r"(m), [o] "+&r"(o), [steps] "+&r"(steps)
      :
      : "cc", "memory");
  // Keep x where the subtraction borrowed and no extra bit stood above x:
  // out ^= (out ^ x) & keep, two limbs per SSE2 step.
  const __m128i keep = _mm_set1_epi64x(static_cast<long long>(borrow & (extra - 1)));
  for (size_t i = 0; i < k; i += 2) {
    auto* o2 = reinterpret_cast<__m128i*>(out + i);
    const __m128i diff = _mm_loadu_si128(o2);
    const __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    _mm_storeu_si128(o2, _mm_xor_si128(diff, _mm_and_si128(_mm_xor_si128(diff, kept), keep)));
  }
}

// t[0..n) = 0, n a positive multiple of 4.  Plain vector stores: the
// compiler makes a zeroing loop a string store, whose start-up costs more
// than the few hundred bytes of a product.
inline void ZeroLimbs4(uint64_t* t, size_t n) {
  size_t steps = n / 4;
  asm volatile(
      "xorps %%xmm0, %%xmm0\n\t"
      "1:\n\t"
      "movups %%xmm0, 0(%[t])\n\t"
      "movups %%xmm0, 16(%[t])\n\t"
      "leaq 32(%[t]), %[t]\n\t"
      "decq %[steps]\n\t"
      "jnz 1b\n\t"
      : [t] "+&r"(t), [steps] "+&r"(steps)
      :
      : "xmm0", "cc", "memory");
}

// MontgomeryReduce four rows at a time (K a multiple of 4).
template <size_t kFixed>
void MontgomeryReduceRows4(uint64_t* out, uint64_t* t, const TMontgomeryData& d) {
  const size_t k = Limbs<kFixed>(d);
  uint64_t extra = 0, m[4];
  for (size_t i = 0; i < k; i += 4) extra = AddMulRows4Adx<true>(t + i, d.M.data(), k, m, extra, d.N0);
  SubtractModulusMasked4<kFixed>(out, t + k, extra, d);
}
#endif

// out = t * R^-1 mod M for t < M * R in t[0..2K); t is overwritten.
template <size_t kFixed, bool kAdx>
void MontgomeryReduce(uint64_t* out, uint64_t* t, const TMontgomeryData& d) {
  const size_t k = Limbs<kFixed>(d);
  uint64_t extra = 0;
  for (size_t i = 0; i < k; ++i) {
    const uint64_t carry = RowMulAdd<kAdx>(t + i, d.M.data(), k, t[i] * d.N0);
    const TWideLimb sum = TWideLimb(t[i + k]) + carry + extra;
    t[i + k] = static_cast<uint64_t>(sum);
    extra = static_cast<uint64_t>(sum >> 64);
  }
  SubtractModulusMasked<kFixed>(out, t + k, extra, d);
}

// t[0..n) = 2 * t + g, n a positive multiple of 4; the sum fits n limbs.
// ADCX adds each limb to itself with the carry of the doubling, ADOX adds
// g's limb with its own carry; the loop counts in RCX with LEA and JRCXZ,
// which leave both flags alone.
inline void DoubleAndAddAdx(uint64_t* t, const uint64_t* g, size_t n) {
  size_t steps = n / 4;
  uint64_t v0, v1;
  asm volatile(
      "xorl %k[v0], %k[v0]\n\t"
      "1:\n\t"
      "movq 0(%[t]), %[v0]\n\t"
      "movq 8(%[t]), %[v1]\n\t"
      "adcxq %[v0], %[v0]\n\t"
      "adoxq 0(%[g]), %[v0]\n\t"
      "adcxq %[v1], %[v1]\n\t"
      "adoxq 8(%[g]), %[v1]\n\t"
      "movq %[v0], 0(%[t])\n\t"
      "movq %[v1], 8(%[t])\n\t"
      "movq 16(%[t]), %[v0]\n\t"
      "movq 24(%[t]), %[v1]\n\t"
      "adcxq %[v0], %[v0]\n\t"
      "adoxq 16(%[g]), %[v0]\n\t"
      "adcxq %[v1], %[v1]\n\t"
      "adoxq 24(%[g]), %[v1]\n\t"
      "movq %[v0], 16(%[t])\n\t"
      "movq %[v1], 24(%[t])\n\t"
      "leaq 32(%[t]), %[t]\n\t"
      "leaq 32(%[g]), %[g]\n\t"
      "leaq -1(%[steps]), %[steps]\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      : [v0] "=&r"(v0), [v1] "=&r"(v1), [t] "+&r"(t), [g] "+&r"(g), [steps] "+&c"(steps)
      :
      : "cc", "memory");
}

// out = a * b * R^-1 mod M for a, b < M; out may be a or b.
template <size_t kFixed, bool kAdx>
void MontgomeryMultiply(uint64_t* out, const uint64_t* a, const uint64_t* b, const TMontgomeryData& d,
                        uint64_t* t) {
  const size_t k = Limbs<kFixed>(d);
#ifdef KX_HAVE_ADX_ROWS
  if (kAdx && k % 4 == 0) {
    ZeroLimbs4(t, 2 * k);
    for (size_t i = 0; i < k; i += 4) AddMulRows4Adx<false>(t + i, b, k, a + i, 0, 0);
    MontgomeryReduceRows4<kFixed>(out, t, d);
    return;
  }
#endif
  std::fill(t, t + k, uint64_t(0));
  for (size_t i = 0; i < k; ++i) t[i + k] = RowMulAdd<kAdx>(t + i, b, k, a[i]);
  MontgomeryReduce<kFixed, kAdx>(out, t, d);
}

// out = a^2 * R^-1 mod M for a < M; out may be a.  The cross products
// a[i] * a[j] (i < j) once, doubled, then the squares: about half the
// products of a multiplication.
template <size_t kFixed, bool kAdx>
void MontgomerySquare(uint64_t* out, const uint64_t* a, const TMontgomeryData& d, uint64_t* t) {
  const size_t k = Limbs<kFixed>(d);
#ifdef KX_HAVE_ADX_ROWS
  if (kAdx && k == 8) {
    MontgomeryMultiply<kFixed, kAdx>(out, a, a, d, t);
    return;
  }
  if (kAdx && k % 4 == 0) {
    ZeroLimbs4(t, 2 * k);
    // The products between groups of four limbs (once), then their double
    // plus the square of each group, whose 8 limbs do not overlap.
    uint64_t* groups = t + 2 * k;
    for (size_t i = 0; i + 4 < k; i += 4)
      AddMulRows4Adx<false>(t + 2 * i + 4, a + i + 4, k - i - 4, a + i, 0, 0);
    GroupSquaresAdx(groups, a, k);
    DoubleAndAddAdx(t, groups, 2 * k);
    MontgomeryReduceRows4<kFixed>(out, t, d);
    return;
  }
#endif
  std::fill(t, t + 2 * k, uint64_t(0));
  for (size_t i = 0; i + 1 < k; ++i) t[i + k] = RowMulAdd<kAdx>(t + 2 * i + 1, a + i + 1, k - i - 1, a[i]);
  uint64_t top = 0, carry = 0;
  for (size_t i = 0; i < k; ++i) {
    const uint64_t low = t[2 * i], high = t[2 * i + 1];
    const TWideLimb square = TWideLimb(a[i]) * a[i];
    TWideLimb sum = TWideLimb(low << 1 | top) + static_cast<uint64_t>(square) + carry;
    t[2 * i] = static_cast<uint64_t>(sum);
    sum = TWideLimb(high << 1 | low >> 63) + static_cast<uint64_t>(square >> 64) + static_cast<uint64_t>(sum >> 64);
    t[2 * i + 1] = static_cast<uint64_t>(sum);
    carry = static_cast<uint64_t>(sum >> 64);
    top = high >> 63;
  }
  MontgomeryReduce<kFixed, kAdx>(out, t, d);
}

// out = table entry `index` of `entries` entries of K limbs, read by
// scanning every entry.  Eight limbs of out at a time stay in registers
// through the whole scan.
template <size_t kFixed>
void SelectEntry(uint64_t* __restrict out, const uint64_t* __restrict table, size_t entries, uint64_t index,
                 const TMontgomeryData& d) {
  constexpr size_t kChunk = 8;
  const size_t k = Limbs<kFixed>(d);
  auto mask = [index](size_t e) { return 0 - static_cast<uint64_t>(static_cast<uint64_t>(e) == index); };
  const size_t whole = k - k % kChunk;
  for (size_t j = 0; j < whole; j += kChunk) {
    uint64_t chunk[kChunk] = {};
    for (size_t e = 0; e < entries; ++e) {
      const uint64_t m = mask(e);
#pragma GCC unroll 8
      for (size_t i = 0; i < kChunk; ++i) chunk[i] |= table[e * k + j + i] & m;
    }
    std::copy(chunk, chunk + kChunk, out + j);
  }
  for (size_t r = 0; r < k % kChunk; ++r) {
    uint64_t limb = 0;
    for (size_t e = 0; e < entries; ++e) limb |= table[e * k + whole + r] & mask(e);
    out[whole + r] = limb;
  }
}

#ifdef KX_HAVE_ADX_ROWS
bool DetectAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// Limbs [j, j + 4 * kVectors) of table entry `index`, by scanning every
// entry; the entry's mask comes from a vector compare of a running count.
template <int kVectors>
__attribute__((target("avx2"))) inline void SelectChunkAvx2(uint64_t* out, const uint64_t* table, size_t entries,
                                                             size_t k, __m256i index) {
  __m256i acc[kVectors];
#pragma GCC unroll 8
  for (int v = 0; v < kVectors; ++v) acc[v] = _mm256_setzero_si256();
  __m256i count = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi64x(1);
  for (size_t e = 0; e < entries; ++e, table += k) {
    const __m256i mask = _mm256_cmpeq_epi64(count, index);
    count = _mm256_add_epi64(count, one);
#pragma GCC unroll 8
    for (int v = 0; v < kVectors; ++v)
      acc[v] = _mm256_or_si256(acc[v], _mm256_and_si256(mask, _mm256_loadu_si256(
                                                                   reinterpret_cast<const __m256i*>(table + 4 * v))));
  }
#pragma GCC unroll 8
  for (int v = 0; v < kVectors; ++v) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * v), acc[v]);
}

// SelectEntry for K a multiple of 4 on processors with AVX2: up to 32 limbs
// of out in eight vector registers through each scan.
template <size_t kFixed>
__attribute__((target("avx2"))) void SelectEntryAvx2(uint64_t* out, const uint64_t* table, size_t entries,
                                                     uint64_t index, const TMontgomeryData& d) {
  const size_t k = Limbs<kFixed>(d);
  const __m256i wanted = _mm256_set1_epi64x(static_cast<long long>(index));
  size_t j = 0;
  for (; j + 32 <= k; j += 32) SelectChunkAvx2<8>(out + j, table + j, entries, k, wanted);
  out += j;
  table += j;
  switch ((k - j) / 4) {
    case 7: SelectChunkAvx2<7>(out, table, entries, k, wanted); break;
    case 6: SelectChunkAvx2<6>(out, table, entries, k, wanted); break;
    case 5: SelectChunkAvx2<5>(out, table, entries, k, wanted); break;
    case 4: SelectChunkAvx2<4>(out, table, entries, k, wanted); break;
    case 3: SelectChunkAvx2<3>(out, table, entries, k, wanted); break;
    case 2: SelectChunkAvx2<2>(out, table, entries, k, wanted); break;
    case 1: SelectChunkAvx2<1>(out, table, entries, k, wanted); break;
    default: break;
  }
}
#endif

// The table scan of the exponentiation: AVX2 with the processor's best
// rows where K is a multiple of 4, the portable scan otherwise.
template <size_t kFixed, bool kAdx>
void SelectTableEntry(uint64_t* out, const uint64_t* table, size_t entries, uint64_t index,
                      const TMontgomeryData& d) {
#ifdef KX_HAVE_ADX_ROWS
  static const bool avx2 = DetectAvx2();
  if (kAdx && Limbs<kFixed>(d) % 4 == 0 && avx2) {
    SelectEntryAvx2<kFixed>(out, table, entries, index, d);
    return;
  }
#endif
  SelectEntry<kFixed>(out, table, entries, index, d);
}

// Bits [pos, pos + count) of a magnitude of n 32-bit words (count < 32).
uint64_t WordBits(const uint32_t* words, size_t n, int64_t pos, int count) {
  const size_t index = static_cast<size_t>(pos / 32);
  uint64_t pair = index < n ? words[index] : 0;
  if (index + 1 < n) pair |= uint64_t(words[index + 1]) << 32;
  return (pair >> (pos % 32)) & ((uint64_t(1) << count) - 1);
}

// The window width for an exponent of `bits` bits: the table (2^w entries)
// against one multiplication per w bits.
int WindowBits(int64_t bits) {
  if (bits > 1536) return 6;
  if (bits > 768) return 5;
  if (bits > 160) return 4;
  if (bits > 32) return 3;
  return 1;
}

// base^exp mod M for base < M, base given in K limbs.
template <size_t kFixed, bool kAdx>
TLimbArray MontgomeryPow(const TLimbArray& base, const uint32_t* exp, size_t expWords, int64_t bits,
                         const TMontgomeryData& d) {
  const size_t k = Limbs<kFixed>(d);
  const int w = WindowBits(bits);
  const size_t entries = size_t(1) << w;
  TLimbArray table(entries * k, 0), t(4 * k, 0), acc(k, 0), entry(k, 0);
  // table[i] = base^i * R mod M: table[0] = R mod M, the Montgomery one.
  entry[0] = 1;
  MontgomeryMultiply<kFixed, kAdx>(table.data(), d.RR.data(), entry.data(), d, t.data());
  MontgomeryMultiply<kFixed, kAdx>(table.data() + k, base.data(), d.RR.data(), d, t.data());
  for (size_t i = 2; i < entries; ++i)
    MontgomeryMultiply<kFixed, kAdx>(table.data() + i * k, table.data() + (i - 1) * k, table.data() + k, d,
                                     t.data());

  // Left to right, w bits per step, the top window first.
  const int64_t windows = (bits + w - 1) / w;
  std::copy(table.begin(), table.begin() + static_cast<ptrdiff_t>(k), acc.begin());
  for (int64_t win = windows; win-- > 0;) {
    if (win + 1 < windows)
      for (int s = 0; s < w; ++s) MontgomerySquare<kFixed, kAdx>(acc.data(), acc.data(), d, t.data());
    SelectTableEntry<kFixed, kAdx>(entry.data(), table.data(), entries, WordBits(exp, expWords, win * w, w), d);
    MontgomeryMultiply<kFixed, kAdx>(acc.data(), acc.data(), entry.data(), d, t.data());
  }
  // Out of the Montgomery form: acc * 1 * R^-1.
  std::fill(entry.begin(), entry.end(), uint64_t(0));
  entry[0] = 1;
  MontgomeryMultiply<kFixed, kAdx>(acc.data(), acc.data(), entry.data(), d, t.data());
  return acc;
}

// MontgomeryPow laid out for the modulus sizes of the Diffie-Hellman groups
// (512 to 2048 bits in steps of 256: K = 8, 12, .., 32), generic otherwise.
template <bool kAdx>
TLimbArray MontgomeryPowAnySize(const TLimbArray& base, const uint32_t* exp, size_t expWords, int64_t bits,
                                const TMontgomeryData& d) {
  switch (d.K) {
    case 8: return MontgomeryPow<8, kAdx>(base, exp, expWords, bits, d);
    case 12: return MontgomeryPow<12, kAdx>(base, exp, expWords, bits, d);
    case 16: return MontgomeryPow<16, kAdx>(base, exp, expWords, bits, d);
    case 20: return MontgomeryPow<20, kAdx>(base, exp, expWords, bits, d);
    case 24: return MontgomeryPow<24, kAdx>(base, exp, expWords, bits, d);
    case 28: return MontgomeryPow<28, kAdx>(base, exp, expWords, bits, d);
    case 32: return MontgomeryPow<32, kAdx>(base, exp, expWords, bits, d);
    default: return MontgomeryPow<0, kAdx>(base, exp, expWords, bits, d);
  }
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
  FMontgomery.reset();
}

std::shared_ptr<const TMontgomeryData> TBigInteger::MontgomeryData() const {
  std::lock_guard<std::mutex> guard(FLock);
  if (FMontgomery) return FMontgomery;
  const size_t words = bigword::Trim(FWords.data(), static_cast<size_t>(FLength));
  auto data = std::make_shared<TMontgomeryData>();
  const size_t k = (words + 1) / 2;
  data->K = k;
  data->M = WordsToLimbs(FWords.data(), words, k);
  // Newton's iteration for M^-1 mod 2^64: an odd m0 is its own inverse
  // modulo 8, and each step doubles the correct low bits (3, 6, .., 96).
  const uint64_t m0 = data->M[0];
  uint64_t inverse = m0;
  for (int i = 0; i < 5; ++i) inverse *= 2 - m0 * inverse;
  data->N0 = 0 - inverse;
  // RR = 2^(128K) mod M: one long division per modulus.
  TCardinalArray dividend(4 * k + 1, 0u), rr;
  dividend[4 * k] = 1;
  bigword::DivMod(dividend.data(), dividend.size(), FWords.data(), words, nullptr, &rr);
  data->RR = WordsToLimbs(rr.data(), rr.size(), k);
  FMontgomery = std::move(data);
  return FMontgomery;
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

TBigInteger TBigInteger::ModPow(const TBigInteger& exp, const TBigInteger& mod, TExponent kind) const {
  if (exp.IsNegative() || IsNegative()) Raise(SNotPositiveExponent);
  // The even path below branches on the exponent's bits: public exponents only.
  if (kind == TExponent::Secret && !mod.IsOdd()) Raise(SInvalidInputArgs);
  TBigInteger negated;
  const TBigInteger* m = &mod;
  if (mod.IsNegative()) {
    negated = Negate(mod);
    m = &negated;
  }
  const int64_t bits = exp.BitCount();
  const TBigInteger base = Modulo(*this, *m);

  // An odd modulus (every Diffie-Hellman group's prime) takes the Montgomery
  // form, regular in the exponent; an even one Barrett's reduction.
  if (m->IsOdd()) {
    const std::shared_ptr<const TMontgomeryData> data = m->MontgomeryData();
    const TLimbArray baseLimbs = WordsToLimbs(base.FWords.data(), static_cast<size_t>(base.FLength), data->K);
    const uint32_t* expWords = exp.FWords.data();
    const size_t expCount = static_cast<size_t>(exp.FLength);
    const TLimbArray result = WideMultiplyEnabled()
                                  ? MontgomeryPowAnySize<true>(baseLimbs, expWords, expCount, bits, *data)
                                  : MontgomeryPowAnySize<false>(baseLimbs, expWords, expCount, bits, *data);
    return FromMagnitude(LimbsToWords(result.data(), data->K));
  }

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

bool TBigInteger::WideMultiplyAvailable() {
  static const bool available = DetectWideMultiply();
  return available;
}

bool TBigInteger::WideMultiplyEnabled() {
  return !gWideMultiplyDisabled.load(std::memory_order_relaxed) && WideMultiplyAvailable();
}

void TBigInteger::SetWideMultiplyEnabled(bool enabled) {
  gWideMultiplyDisabled.store(!enabled, std::memory_order_relaxed);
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

void TBigInteger::StartupRandom() {
  gUnitRandom = std::make_shared<TLqRandomLFSR>();
  // A forked child draws from a source of its own: the inherited one's lock
  // may be held by a thread of the parent, and its register is the parent's.
  AddForkFollowUp([] {
    // The inherited one is kept from ever being freed.
    (void)new std::shared_ptr<ILqRandom>(std::move(gUnitRandom));
    gUnitRandom = std::make_shared<TLqRandomLFSR>();
  });
}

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
