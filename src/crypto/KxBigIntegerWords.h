// Word-level routines under TBigInteger (internal to the crypto library).
//
// All of them work on unsigned magnitudes held as arrays of 32-bit words,
// least significant first, with explicit word counts; products and carries
// go through 64-bit intermediates.  Output arrays are the caller's and must
// not overlap the inputs unless a routine says so.  They are variable-time
// (their running time depends on the values); stateless and thread-safe.
// The header also holds the failure both big-integer sources raise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/KxExceptions.h"
#include "crypto/KxBigInteger.h"

namespace kx {

inline constexpr char kInvalidInputArgs[] = "Invalid input arguments";

[[noreturn]] inline void Raise(const char* message) { throw Exception(message); }

}  // namespace kx

namespace kx::bigword {

// The count without leading (most significant) zero words.
inline size_t Trim(const uint32_t* a, size_t n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

// Magnitude comparison: -1, 0 or 1 (leading zero words do not count).
int Compare(const uint32_t* a, size_t na, const uint32_t* b, size_t nb);

// r[0..na) = a + b (na >= nb); returns the carry out.  r may be a.
uint32_t Add(uint32_t* r, const uint32_t* a, size_t na, const uint32_t* b, size_t nb);
// r[0..na) = a - b (na >= nb); returns the borrow out.  r may be a.
uint32_t Sub(uint32_t* r, const uint32_t* a, size_t na, const uint32_t* b, size_t nb);

// r[0..na+nb) = a * b (r is overwritten; zero words of a are skipped).
void Mul(uint32_t* r, const uint32_t* a, size_t na, const uint32_t* b, size_t nb);
// r[0..2n) = a * a.
void Square(uint32_t* r, const uint32_t* a, size_t n);
// r[0..n) += a[0..n) * m; returns the carry word.
uint32_t MulAddWord(uint32_t* r, const uint32_t* a, size_t n, uint32_t m);
// a[0..n) = a * m + add in place; returns the word carried out.
uint32_t MulWordInPlace(uint32_t* a, size_t n, uint32_t m, uint32_t add);

// q[0..n) = a / d (q may be a or null), returns a mod d.  d != 0.
uint32_t DivWord(uint32_t* q, const uint32_t* a, size_t n, uint32_t d);

// Long division a = q * b + r for a trimmed non-zero divisor (nb >= 1 and
// b[nb - 1] != 0).  q gets max(na - nb + 1, 1) words, r gets nb words; either
// may be null.  One-word divisors take the single-word path, longer ones
// Knuth's algorithm D.
void DivMod(const uint32_t* a, size_t na, const uint32_t* b, size_t nb, TCardinalArray* q,
            TCardinalArray* r);

// The bit length of a non-zero word.
inline int BitLength(uint32_t w) { return 32 - __builtin_clz(w); }

}  // namespace kx::bigword

namespace kx::bigword {

// Limbs of 64 bits, least significant first: the modular exponentiation
// packs pairs of words into them (word 2i low, word 2i+1 high).
using TLimbArray = std::vector<uint64_t, TWipingAllocator<uint64_t>>;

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

}  // namespace kx::bigword
