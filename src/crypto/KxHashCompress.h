// Compression functions of SHA-1 and SHA-2, private to the hash units.
//
// Each compresses `count` consecutive blocks (64 bytes, 128 for SHA-512)
// into state (SHA-1: 5 words a..e, SHA-256 and SHA-512: 8 words a..h, host
// order).  The ShaExt forms use the processor's SHA instructions and may run
// only when ShaExtensionsUsable() is true; the Avx2 forms need
// ShaVectorUsable(), the Avx512 form of SHA-512 Sha512Avx512Usable().  The
// portable forms run anywhere.  Nothing here
// allocates; the message words are secret and wiped where they are stored.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/BitUtils.h"

namespace kx::hashimpl {

bool ShaExtensionsUsable();
// AVX2 and BMI2 present, and the vector code not switched off.
bool ShaVectorUsable();
// AVX-512F and VL present as well (checked once), and extensions not
// switched off.
bool HashCpuHasAvx512Sha512();
bool Sha512Avx512Usable();

void Sha1CompressPortable(uint32_t* state, const uint8_t* blocks, size_t count);
void Sha256CompressPortable(uint32_t* state, const uint8_t* blocks, size_t count);
void Sha512CompressPortable(uint64_t* state, const uint8_t* blocks, size_t count);
void Sha1CompressShaExt(uint32_t* state, const uint8_t* blocks, size_t count);
void Sha256CompressShaExt(uint32_t* state, const uint8_t* blocks, size_t count);
void Sha1CompressAvx2(uint32_t* state, const uint8_t* blocks, size_t count);
void Sha256CompressAvx2(uint32_t* state, const uint8_t* blocks, size_t count);
void Sha512CompressAvx2(uint64_t* state, const uint8_t* blocks, size_t count);
void Sha512CompressAvx512(uint64_t* state, const uint8_t* blocks, size_t count);

// The round constants of SHA-256 and SHA-512 (FIPS 180-4, 4.2.2 and 4.2.3).
extern const uint32_t kSha256K[64];
extern const uint64_t kSha512K[80];

// Defines Name<N>(f), which runs f.template operator()<I>() for I = 0 ..
// N-1, unrolled at compile time so that round numbers, message indexes and
// rotations are constants.  The steps are forced inline so that the working
// variables stay in registers; code compiled for an instruction set
// extension defines its own with that target among the attributes.
#define KX_DEFINE_UNROLLED(Name, attributes)                                                 \
  template <size_t N, class F>                                                               \
  attributes inline void Name(F&& f) {                                                       \
    [&]<size_t... I>(std::index_sequence<I...>) attributes { (f.template operator()<I>(), ...); }( \
        std::make_index_sequence<N>{});                                                      \
  }
#define KX_ALWAYS_INLINE __attribute__((always_inline))
KX_DEFINE_UNROLLED(Unrolled, KX_ALWAYS_INLINE)

// ---- The SHA-2 compression (FIPS 180-4, 6.2.2 and 6.4.2) -------------------

// SHA-256 and SHA-512 run the same compression over 32-bit and 64-bit words;
// they differ only in the numbers below.

// Rotation amounts of one of the functions of FIPS 180-4, 4.1.2 and 4.1.3: a
// big sigma rotates three ways, a small sigma two ways and shifts by the third.
struct TShaSigma {
  int A, B, C;
};
template <class W>
constexpr W BigSigma(W x, TShaSigma n) {
  return std::rotr(x, n.A) ^ std::rotr(x, n.B) ^ std::rotr(x, n.C);
}
template <class W>
constexpr W SmallSigma(W x, TShaSigma n) {
  return std::rotr(x, n.A) ^ std::rotr(x, n.B) ^ (x >> n.C);
}

struct TSha256 {
  using Word = uint32_t;
  static constexpr size_t kRounds = 64;
  static constexpr TShaSigma kBig0{2, 13, 22}, kBig1{6, 11, 25};
  static constexpr TShaSigma kSmall0{7, 18, 3}, kSmall1{17, 19, 10};
  static constexpr const Word (&K)[kRounds] = kSha256K;
};

struct TSha512 {
  using Word = uint64_t;
  static constexpr size_t kRounds = 80;
  static constexpr TShaSigma kBig0{28, 34, 39}, kBig1{14, 18, 41};
  static constexpr TShaSigma kSmall0{1, 8, 7}, kSmall1{19, 61, 6};
  static constexpr const Word (&K)[kRounds] = kSha512K;
};

// Up to eight working variables of a block, as named members indexed with
// constants (VarAt<K>(s)): GCC's code for the unrolled rounds runs faster
// so than with an array (SHA-1 on AVX2 by about a fifth).
template <class W>
struct TShaWorkVars {
  W V0, V1, V2, V3, V4, V5, V6, V7;
};

// Member K (0-7) of working variables s, const when s is.
template <size_t K, class Vars>
KX_ALWAYS_INLINE inline auto& VarAt(Vars& s) {
  static_assert(K < 8);
  if constexpr (K == 0)
    return s.V0;
  else if constexpr (K == 1)
    return s.V1;
  else if constexpr (K == 2)
    return s.V2;
  else if constexpr (K == 3)
    return s.V3;
  else if constexpr (K == 4)
    return s.V4;
  else if constexpr (K == 5)
    return s.V5;
  else if constexpr (K == 6)
    return s.V6;
  else
    return s.V7;
}

// The working variables a..h of a SHA-2 block.  At round I the role "a" is
// in VarAt<(8 - I % 8) % 8>(s), "b" in the next one and so on, so that no
// values move between rounds.  BC carries b ^ c, which is the next round's
// a ^ b.
template <class W>
struct TSha2Vars : TShaWorkVars<W> {
  W BC;
};

template <class W>
KX_ALWAYS_INLINE inline void Sha2Start(TSha2Vars<W>& s, const W* state) {
  Unrolled<8>([&]<size_t K>() KX_ALWAYS_INLINE { VarAt<K>(s) = state[K]; });
  s.BC = state[1] ^ state[2];
}

// Round I with wk = W[I] + K[I].
template <class Sha, size_t I>
KX_ALWAYS_INLINE inline void Sha2Round(TSha2Vars<typename Sha::Word>& s, typename Sha::Word wk) {
  using W = typename Sha::Word;
  constexpr size_t r = (8 - I % 8) % 8;
  const W a = VarAt<r>(s), b = VarAt<(r + 1) % 8>(s);
  W& d = VarAt<(r + 3) % 8>(s);
  const W e = VarAt<(r + 4) % 8>(s), f = VarAt<(r + 5) % 8>(s), g = VarAt<(r + 6) % 8>(s);
  W& h = VarAt<(r + 7) % 8>(s);
  // Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)).
  const W ab = a ^ b;
  const W maj = b ^ (ab & s.BC);
  s.BC = ab;
  const W t1 = h + wk + (g ^ (e & (f ^ g))) + BigSigma(e, Sha::kBig1);
  d += t1;
  h = t1 + BigSigma(a, Sha::kBig0) + maj;
}

template <class W>
KX_ALWAYS_INLINE inline void Sha2Add(W* state, const TSha2Vars<W>& s) {
  Unrolled<8>([&]<size_t K>() KX_ALWAYS_INLINE { state[K] += VarAt<K>(s); });
}

// The compression with the message schedule in w, a ring of 16 words that
// the caller wipes.
template <class Sha>
KX_ALWAYS_INLINE inline void Sha2CompressRing(typename Sha::Word* state, const uint8_t* blocks,
                                               size_t count, typename Sha::Word* w) {
  using W = typename Sha::Word;
  for (; count != 0; --count, blocks += 16 * sizeof(W)) {
    TSha2Vars<W> s;
    Sha2Start(s, state);
    Unrolled<Sha::kRounds>([&]<size_t I>() KX_ALWAYS_INLINE {
      if constexpr (I < 16) {
        w[I] = GetBigEndian<W>(blocks + sizeof(W) * I);
      } else {
        w[I % 16] += SmallSigma(w[(I - 15) % 16], Sha::kSmall0) + w[(I - 7) % 16] +
                     SmallSigma(w[(I - 2) % 16], Sha::kSmall1);
      }
      Sha2Round<Sha, I>(s, w[I % 16] + Sha::K[I]);
    });
    Sha2Add(state, s);
  }
}

}  // namespace kx::hashimpl
