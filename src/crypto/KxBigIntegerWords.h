// The word-level kernel under TBigInteger (internal to the crypto library).
//
// Every routine is one template over the word type W, deduced from the
// input array: 32-bit words (the value's own storage, TCardinalArray) or
// 64-bit limbs (TLimbArray, which the modular exponentiation packs pairs of
// words into).  Products and carries go through the type of twice W's width
// (TWideOf<W>).  The routines work on unsigned magnitudes held as arrays of
// words, least significant first, with explicit word counts.  Output arrays
// are the caller's and must not overlap the inputs unless a routine says so.
//
// They are variable-time (their running time depends on the values): for
// public input only.  The secret-exponent path, the Montgomery
// exponentiation in KxBigIntegerMod.cpp, has its own regular loops.
// Stateless and thread-safe.
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/KxExceptions.h"
#include "crypto/KxBigInteger.h"

namespace kx::bigword {

template <class W>
concept TWord = std::same_as<W, uint32_t> || std::same_as<W, uint64_t>;

template <TWord W>
inline constexpr int kWordBits = 8 * sizeof(W);

// The double-width type of W: a product of two words plus two words fits it.
template <TWord W>
using TWideOf = std::conditional_t<std::same_as<W, uint32_t>, uint64_t, unsigned __int128>;

// A word array whose memory is wiped when released.
template <TWord W>
using TWordArray = std::vector<W, TWipingAllocator<W>>;
using TLimbArray = TWordArray<uint64_t>;
static_assert(std::same_as<TWordArray<uint32_t>, TCardinalArray>);

// The count without leading (most significant) zero words.
template <TWord W>
size_t Trim(const W* a, size_t n);

// Magnitude comparison: -1, 0 or 1 (leading zero words do not count).
template <TWord W>
int Compare(const W* a, size_t na, const W* b, size_t nb);

// r[0..na) = a + b (na >= nb); returns the carry out.  r may be a.
template <TWord W>
W Add(W* r, const W* a, size_t na, const W* b, size_t nb);
// r[0..na) = a - b (na >= nb), modulo 2^(na words); returns the borrow out.
// r may be a.
template <TWord W>
W Sub(W* r, const W* a, size_t na, const W* b, size_t nb);

// r[0..n) += a[0..n) * m; returns the carry word.
template <TWord W>
W MulAddWord(W* r, const W* a, size_t n, std::type_identity_t<W> m);
// a[0..n) = a * m + add in place; returns the word carried out.
template <TWord W>
W MulWordInPlace(W* a, size_t n, std::type_identity_t<W> m, std::type_identity_t<W> add);
// r[0..na+nb) = a * b (r is overwritten; zero words of a are skipped).
template <TWord W>
void Mul(W* r, const W* a, size_t na, const W* b, size_t nb);
// The words of a * b from position `from` up, without the products that land
// below it (their carries are lost: the high words may come out a little
// low).  r[0..na+nb) is overwritten.
template <TWord W>
void MulHigh(W* r, const W* a, size_t na, const W* b, size_t nb, size_t from);
// r[0..2n) = a * a.
template <TWord W>
void Square(W* r, const W* a, size_t n);

// q[0..n) = a / d (q may be a or null), returns a mod d.  d != 0.
template <TWord W>
W DivWord(std::type_identity_t<W>* q, const W* a, size_t n, std::type_identity_t<W> d);

// Long division a = q * b + r for a trimmed non-zero divisor (nb >= 1 and
// b[nb - 1] != 0).  q gets max(na - nb + 1, 1) words, r gets nb words; either
// may be null.  One-word divisors take the single-word path, longer ones
// Knuth's algorithm D.
template <TWord W>
void DivMod(const W* a, size_t na, const W* b, size_t nb, std::type_identity_t<TWordArray<W>>* q,
            std::type_identity_t<TWordArray<W>>* r);

// The bit length of a non-zero word.
template <TWord W>
int BitLength(W w) {
  return static_cast<int>(std::bit_width(w));
}

// Barrett constants of a modulus M of K limbs: mu = floor(2^(128K) / M),
// M itself in limbs, and the work arrays that every reduction modulo M
// reuses (under M's lock).
struct TBarrettData {
  size_t K = 0;
  TLimbArray M;
  TLimbArray Mu;
  TLimbArray Q2;     // q1 * mu
  TLimbArray Work1;  // r1, then r
  TLimbArray Work2;  // r2 = q3 * M, low K + 1 limbs
};

// Montgomery constants of an odd modulus M of K limbs (R = 2^(64K)):
// N0 = -M^-1 mod 2^64 and RR = R^2 mod M.  Built once per modulus and
// read-only afterwards, so exponentiations share them without a lock.
struct TMontgomeryData {
  size_t K = 0;
  TLimbArray M;
  uint64_t N0 = 0;
  TLimbArray RR;
};

// The failures of the big-integer units, raised as Exception.
[[noreturn]] inline void Raise(const char* message) { throw Exception(message); }

// ---- Inline definitions -----------------------------------------------------

template <TWord W>
size_t Trim(const W* a, size_t n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

template <TWord W>
int Compare(const W* a, size_t na, const W* b, size_t nb) {
  na = Trim(a, na);
  nb = Trim(b, nb);
  if (na != nb) return na < nb ? -1 : 1;
  for (size_t i = na; i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

template <TWord W>
W Add(W* r, const W* a, size_t na, const W* b, size_t nb) {
  using Wide = TWideOf<W>;
  W carry = 0;
  size_t i = 0;
  for (; i < nb; ++i) {
    const Wide t = Wide(a[i]) + b[i] + carry;
    r[i] = static_cast<W>(t);
    carry = static_cast<W>(t >> kWordBits<W>);
  }
  for (; i < na; ++i) {
    const Wide t = Wide(a[i]) + carry;
    r[i] = static_cast<W>(t);
    carry = static_cast<W>(t >> kWordBits<W>);
  }
  return carry;
}

template <TWord W>
W Sub(W* r, const W* a, size_t na, const W* b, size_t nb) {
  W borrow = 0;
  for (size_t i = 0; i < na; ++i) {
    const W bi = i < nb ? b[i] : 0;
    const W d = a[i] - bi;
    const W borrowOut = (a[i] < bi) | (d < borrow);
    r[i] = d - borrow;
    borrow = borrowOut;
  }
  return borrow;
}

template <TWord W>
W MulAddWord(W* r, const W* a, size_t n, std::type_identity_t<W> m) {
  using Wide = TWideOf<W>;
  W carry = 0;
  for (size_t i = 0; i < n; ++i) {
    const Wide t = Wide(a[i]) * m + r[i] + carry;
    r[i] = static_cast<W>(t);
    carry = static_cast<W>(t >> kWordBits<W>);
  }
  return carry;
}

template <TWord W>
W MulWordInPlace(W* a, size_t n, std::type_identity_t<W> m, std::type_identity_t<W> add) {
  using Wide = TWideOf<W>;
  W carry = add;
  for (size_t i = 0; i < n; ++i) {
    const Wide t = Wide(a[i]) * m + carry;
    a[i] = static_cast<W>(t);
    carry = static_cast<W>(t >> kWordBits<W>);
  }
  return carry;
}

template <TWord W>
void Mul(W* r, const W* a, size_t na, const W* b, size_t nb) {
  std::fill(r, r + na + nb, W{0});
  for (size_t i = 0; i < na; ++i)
    if (a[i]) r[i + nb] = MulAddWord(r + i, b, nb, a[i]);
}

template <TWord W>
void MulHigh(W* r, const W* a, size_t na, const W* b, size_t nb, size_t from) {
  std::fill(r, r + na + nb, W{0});
  for (size_t i = 0; i < na; ++i) {
    const size_t j0 = from > i ? std::min(from - i, nb) : 0;
    if (a[i]) r[i + nb] = MulAddWord(r + i + j0, b + j0, nb - j0, a[i]);
  }
}

template <TWord W>
void Square(W* r, const W* a, size_t n) {
  using Wide = TWideOf<W>;
  constexpr int kBits = kWordBits<W>;
  // The cross products a[i]*a[j] (i < j) once, doubled, then the squares.
  std::fill(r, r + 2 * n, W{0});
  for (size_t i = 0; i + 1 < n; ++i)
    if (a[i]) r[i + n] = MulAddWord(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
  W top = 0;
  for (size_t i = 0; i < 2 * n; ++i) {
    const W w = r[i];
    r[i] = static_cast<W>(w << 1) | top;
    top = w >> (kBits - 1);
  }
  W carry = 0;
  for (size_t i = 0; i < n; ++i) {
    const Wide sq = Wide(a[i]) * a[i];
    Wide t = Wide(r[2 * i]) + static_cast<W>(sq) + carry;
    r[2 * i] = static_cast<W>(t);
    t = Wide(r[2 * i + 1]) + static_cast<W>(sq >> kBits) + static_cast<W>(t >> kBits);
    r[2 * i + 1] = static_cast<W>(t);
    carry = static_cast<W>(t >> kBits);
  }
}

template <TWord W>
W DivWord(std::type_identity_t<W>* q, const W* a, size_t n, std::type_identity_t<W> d) {
  using Wide = TWideOf<W>;
  W rem = 0;
  for (size_t i = n; i-- > 0;) {
    const Wide cur = (Wide(rem) << kWordBits<W>) | a[i];
    if (q) q[i] = static_cast<W>(cur / d);
    rem = static_cast<W>(cur % d);
  }
  return rem;
}

template <TWord W>
void DivMod(const W* a, size_t na, const W* b, size_t nb, std::type_identity_t<TWordArray<W>>* q,
            std::type_identity_t<TWordArray<W>>* r) {
  using Wide = TWideOf<W>;
  constexpr int kBits = kWordBits<W>;
  na = Trim(a, na);
  if (Compare(a, na, b, nb) < 0) {
    if (q) q->assign(1, 0);
    if (r) {
      r->assign(nb, 0);
      std::copy(a, a + na, r->begin());
    }
    return;
  }
  if (nb == 1) {
    if (q) q->assign(na, 0);
    const W rem = DivWord(q ? q->data() : nullptr, a, na, b[0]);
    if (r) r->assign(1, rem);
    return;
  }
  // Algorithm D: scale so that the divisor's top bit is set, then find one
  // quotient word per step from the top two remainder words.
  const int shift = std::countl_zero(b[nb - 1]);
  auto shifted = [shift](W high, W low) -> W {
    return shift ? static_cast<W>(high << shift) | (low >> (kBits - shift)) : high;
  };
  TWordArray<W> v(nb), u(na + 1);
  for (size_t i = nb; i-- > 0;) v[i] = shifted(b[i], i > 0 ? b[i - 1] : 0);
  u[na] = shifted(0, a[na - 1]);
  for (size_t i = na; i-- > 0;) u[i] = shifted(a[i], i > 0 ? a[i - 1] : 0);

  const size_t m = na - nb;
  if (q) q->assign(m + 1, 0);
  const Wide vTop = v[nb - 1], vNext = v[nb - 2];
  constexpr Wide kBase = Wide(1) << kBits;
  for (size_t j = m + 1; j-- > 0;) {
    const Wide num = (Wide(u[j + nb]) << kBits) | u[j + nb - 1];
    Wide qhat = num / vTop;
    Wide rhat = num % vTop;
    while (qhat >= kBase || qhat * vNext > ((rhat << kBits) | u[j + nb - 2])) {
      --qhat;
      rhat += vTop;
      if (rhat >= kBase) break;
    }
    // u[j .. j+nb] -= qhat * v
    W borrow = 0, carry = 0;
    for (size_t i = 0; i < nb; ++i) {
      const Wide p = qhat * v[i] + carry;
      carry = static_cast<W>(p >> kBits);
      const W low = static_cast<W>(p);
      const W d = u[i + j] - low;
      const W borrowOut = (u[i + j] < low) | (d < borrow);
      u[i + j] = d - borrow;
      borrow = borrowOut;
    }
    const W top = u[j + nb];
    u[j + nb] = top - carry - borrow;
    if (Wide(top) < Wide(carry) + borrow) {
      // The estimate was one too large: add the divisor back.
      --qhat;
      u[j + nb] += Add(u.data() + j, u.data() + j, nb, v.data(), nb);
    }
    if (q) (*q)[j] = static_cast<W>(qhat);
  }
  if (r) {
    r->assign(nb, 0);
    for (size_t i = 0; i < nb; ++i)
      (*r)[i] = shift ? (u[i] >> shift) | static_cast<W>(u[i + 1] << (kBits - shift)) : u[i];
  }
}

}  // namespace kx::bigword
