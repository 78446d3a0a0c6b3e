// Block compression on x86 instruction set extensions: SHA-1 and SHA-256
// with the SHA instructions, or with AVX2 and BMI2 on processors without
// them; SHA-512 with AVX2 and BMI2, and with AVX-512VL as well where the
// processor has it.
//
// Only these functions are compiled for those instruction sets (the target
// attributes below); the rest of the library stays baseline, and the callers
// check HashCpuHasShaExtensions() or HashCpuHasVectorSha() at run time
// first.
#include "crypto/KxHash.h"
#include "crypto/KxHashCompress.h"
#include "crypto/KxSecureWipe.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>

#include <bit>
#include <utility>
#define KX_HAVE_SHA_EXT 1
#endif

namespace kx {

#ifdef KX_HAVE_SHA_EXT

namespace {

bool DetectShaExtensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool ssse3 = ecx & (1u << 9), sse41 = ecx & (1u << 19);
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const bool sha = ebx & (1u << 29);
  return ssse3 && sse41 && sha;
}

// Also checks that the system saves the AVX registers.
bool DetectVectorSha() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

// AVX-512F and VL on top of those (the check includes the system saving
// the AVX-512 registers).
bool DetectAvx512Sha512() {
  return DetectVectorSha() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}

#define KX_SHA_TARGET __attribute__((target("sha,sse4.1")))
// For the per-group lambdas, which must melt into their function so that the
// state and message words stay in registers.
#define KX_SHA_INLINE __attribute__((target("sha,sse4.1"), always_inline))

// Groups<N>(step): each step is a group of 4 rounds.
KX_DEFINE_UNROLLED(Groups, KX_SHA_INLINE)

#define KX_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2")))
#define KX_AVX2_INLINE __attribute__((target("avx2,bmi,bmi2"), always_inline))
KX_DEFINE_UNROLLED(UnrolledAvx2, KX_AVX2_INLINE)
#define KX_AVX512_TARGET __attribute__((target("avx2,bmi,bmi2,avx512f,avx512vl")))
#define KX_AVX512_INLINE __attribute__((target("avx2,bmi,bmi2,avx512f,avx512vl"), always_inline))
KX_DEFINE_UNROLLED(UnrolledAvx512, KX_AVX512_INLINE)

// x rotated right by N bits in each 64-bit lane (no such instruction below
// AVX-512).
template <int N>
KX_AVX2_INLINE inline __m128i Rotr64x2(__m128i x) {
  return _mm_or_si128(_mm_srli_epi64(x, N), _mm_slli_epi64(x, 64 - N));
}

// A small sigma of SHA-512 on two words.
template <int A, int B, int C>
KX_AVX2_INLINE inline __m128i SmallSigma64x2(__m128i x) {
  return _mm_xor_si128(_mm_xor_si128(Rotr64x2<A>(x), Rotr64x2<B>(x)), _mm_srli_epi64(x, C));
}

// The same with AVX-512VL's rotation and one three-way exclusive or (0x96:
// the truth table of a ^ b ^ c).
template <int A, int B, int C>
KX_AVX512_INLINE inline __m128i SmallSigma64x2Avx512(__m128i x) {
  return _mm_ternarylogic_epi64(_mm_ror_epi64(x, A), _mm_ror_epi64(x, B), _mm_srli_epi64(x, C), 0x96);
}

}  // namespace

bool HashCpuHasShaExtensions() {
  static const bool has = DetectShaExtensions();
  return has;
}

bool HashCpuHasVectorSha() {
  static const bool has = DetectVectorSha();
  return has;
}

namespace hashimpl {

// SHA-1: the state is kept as ABCD with a in the highest lane and e in the
// highest lane of a second register, as the instructions expect.  Message
// words are loaded byte-reversed over the whole 16 bytes, so the first
// big-endian word lands in the highest lane too.
KX_SHA_TARGET void Sha1CompressShaExt(uint32_t* state, const uint8_t* blocks, size_t count) {
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; count != 0; --count, blocks += 64) {
    const __m128i abcdSaved = abcd, eSaved = e0;
    __m128i w[4];
    __m128i abcdPrev = abcd;  // ABCD before the previous group, for sha1nexte
    Groups<20>([&]<size_t G>() KX_SHA_INLINE {
      if constexpr (G < 4) {
        w[G] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * G)),
                                reverse);
      } else {
        // W[t] = rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]) for 4 words.
        w[G % 4] = _mm_sha1msg2_epu32(
            _mm_xor_si128(_mm_sha1msg1_epu32(w[G % 4], w[(G + 1) % 4]), w[(G + 2) % 4]),
            w[(G + 3) % 4]);
      }
      __m128i e;
      if constexpr (G == 0)
        e = _mm_add_epi32(e0, w[0]);
      else
        e = _mm_sha1nexte_epu32(abcdPrev, w[G % 4]);
      abcdPrev = abcd;
      abcd = _mm_sha1rnds4_epu32(abcd, e, G / 5);
    });
    // e after 80 rounds is rotl30 of the a of four rounds before the end.
    e0 = _mm_sha1nexte_epu32(abcdPrev, eSaved);
    abcd = _mm_add_epi32(abcd, abcdSaved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// SHA-256: the instructions work on the halves ABEF and CDGH of the state.
KX_SHA_TARGET void Sha256CompressShaExt(uint32_t* state, const uint8_t* blocks, size_t count) {
  const __m128i swapWords = _mm_set_epi64x(0x0C0D0E0F08090A0BLL, 0x0405060700010203LL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; count != 0; --count, blocks += 64) {
    const __m128i abefSaved = abef, cdghSaved = cdgh;
    __m128i w[4];
    Groups<16>([&]<size_t G>() KX_SHA_INLINE {
      if constexpr (G < 4) {
        w[G] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * G)),
                                swapWords);
      } else {
        // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16] for 4 words;
        // W[t-7..t-4] straddles the two previous groups.
        w[G % 4] = _mm_sha256msg2_epu32(
            _mm_add_epi32(_mm_sha256msg1_epu32(w[G % 4], w[(G + 1) % 4]),
                          _mm_alignr_epi8(w[(G + 3) % 4], w[(G + 2) % 4], 4)),
            w[(G + 3) % 4]);
      }
      __m128i wk = _mm_add_epi32(w[G % 4],
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * G)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
    });
    abef = _mm_add_epi32(abef, abefSaved);
    cdgh = _mm_add_epi32(cdgh, cdghSaved);
  }
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool HashCpuHasAvx512Sha512() {
  static const bool has = DetectAvx512Sha512();
  return has;
}

// ---- SHA-1 and SHA-256 on AVX2 and BMI2 -------------------------------------

// For processors without the SHA instructions.  The rounds run on general
// registers (rorx for the rotations).  Blocks are hashed two at a time:
// while the rounds of one pair run, the vector unit expands the whole
// message schedule of the next pair, one block in each 128-bit lane, and
// stores W + K of every round of both.  A lone last block fills both lanes.

namespace {

// The round constants of SHA-1 (FIPS 180-4, 4.2.1), one per 20 rounds.
constexpr uint32_t kSha1K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};

// The working variables a..e of a SHA-1 block.  At round I the role "a" is
// in VarAt<(5 - I % 5) % 5>(s) and b..e follow.
struct TSha1Vars : TShaWorkVars<uint32_t> {};

KX_AVX2_INLINE inline void StartVars(TSha1Vars& s, const uint32_t* state) {
  UnrolledAvx2<5>([&]<size_t K>() KX_AVX2_INLINE { VarAt<K>(s) = state[K]; });
}
KX_AVX2_INLINE inline void AddVars(uint32_t* state, const TSha1Vars& s) {
  UnrolledAvx2<5>([&]<size_t K>() KX_AVX2_INLINE { state[K] += VarAt<K>(s); });
}
template <class W>
KX_AVX2_INLINE inline void StartVars(TSha2Vars<W>& s, const W* state) { Sha2Start(s, state); }
template <class W>
KX_AVX2_INLINE inline void AddVars(W* state, const TSha2Vars<W>& s) { Sha2Add(state, s); }

// The 16 bytes at offset `at` of block `first` in the low lane and of block
// `second` in the high lane.
KX_AVX2_INLINE inline __m256i LoadPair(const uint8_t* first, const uint8_t* second, size_t at) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + at))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + at)), 1);
}

// Compresses count blocks of BlockBytes into state, Rounds rounds each, two
// at a time.  schedule<G>(first, second, out) computes group G of a pair's
// schedule (in each block the 16 bytes of words from G * 16 / sizeof(Word)
// on; Groups of them per block) and stores its W + K at out + 32 * G bytes,
// the first block's half first.  round<I>(vars, wk) runs round I.  Each
// block of a pair computes half of the next pair's schedule beside its
// rounds, one group every 2 * Rounds / Groups rounds.
template <class Vars, size_t BlockBytes, size_t Rounds, size_t Groups, class Word, class Schedule,
          class Round>
KX_AVX2_INLINE inline void CompressInPairs(Word* state, const uint8_t* blocks, size_t count, Schedule&& schedule,
                                           Round&& round) {
  constexpr size_t kLane = 16 / sizeof(Word);  // words of a group in one lane
  constexpr size_t kEvery = 2 * Rounds / Groups;
  static_assert(Rounds == Groups * kLane && Rounds % kEvery == 0);
  if (count == 0) return;
  alignas(32) Word pairWk[2][2 * Rounds];  // the pair being hashed, the next
  const uint8_t* second = count > 1 ? blocks + BlockBytes : blocks;
  UnrolledAvx2<Groups>([&]<size_t G>() KX_AVX2_INLINE { schedule.template operator()<G>(blocks, second, pairWk[0]); });
  for (size_t cur = 0;; cur ^= 1) {
    const size_t here = count > 1 ? 2 : 1;
    count -= here;
    blocks += BlockBytes * here;
    const uint8_t* nextSecond = count > 1 ? blocks + BlockBytes : blocks;
    const Word* wk = pairWk[cur];
    Word* nextWk = pairWk[cur ^ 1];
    auto block = [&]<size_t L>() KX_AVX2_INLINE {
      Vars s;
      StartVars(s, state);
      UnrolledAvx2<Rounds>([&]<size_t I>() KX_AVX2_INLINE {
        round.template operator()<I>(s, wk[I / kLane * 2 * kLane + L * kLane + I % kLane]);
        if constexpr (I % kEvery == kEvery - 1) {
          if (count != 0) schedule.template operator()<L * Groups / 2 + I / kEvery>(blocks, nextSecond, nextWk);
        }
      });
      AddVars(state, s);
    };
    block.template operator()<0>();
    if (here == 2) block.template operator()<1>();
    if (count == 0) break;
  }
  SecureWipe(pairWk, sizeof pairWk);
}

template <int N>
KX_AVX2_INLINE inline __m256i Rotl32x8(__m256i x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
}

// SHA-256's small sigma 0 of eight words: rotr 7 ^ rotr 18 ^ shr 3.
KX_AVX2_INLINE inline __m256i Sha256Sigma0x8(__m256i x) {
  const __m256i right =
      _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi32(x, 7), _mm256_srli_epi32(x, 18)), _mm256_srli_epi32(x, 3));
  return _mm256_xor_si256(right, _mm256_xor_si256(_mm256_slli_epi32(x, 25), _mm256_slli_epi32(x, 14)));
}

// SHA-256's small sigma 1 (rotr 17 ^ rotr 19 ^ shr 10) of two words of each
// lane of x, picked by Pick (a _mm256_shuffle_epi32 order that doubles each
// word into a 64-bit lane, where a 64-bit shift right is the rotation); the
// results land where place (a byte shuffle, 0x80 for zero) puts the low
// halves.
template <int Pick>
KX_AVX2_INLINE inline __m256i Sha256Sigma1x4(__m256i x, __m256i place) {
  const __m256i d = _mm256_shuffle_epi32(x, Pick);
  const __m256i r =
      _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi64(d, 17), _mm256_srli_epi64(d, 19)), _mm256_srli_epi32(d, 10));
  return _mm256_shuffle_epi8(r, place);
}

}  // namespace

KX_AVX2_TARGET void Sha256CompressAvx2(uint32_t* state, const uint8_t* blocks, size_t count) {
  const __m256i swapWords = _mm256_set_epi64x(0x0C0D0E0F08090A0BLL, 0x0405060700010203LL, 0x0C0D0E0F08090A0BLL,
                                              0x0405060700010203LL);
  // Bytes 0-3 and 8-11 (the low halves of the 64-bit lanes) to words 0-1
  // or to words 2-3 of each lane, zeros elsewhere.
  const __m256i toLow = _mm256_set_epi64x(-1, 0x0B0A090803020100LL, -1, 0x0B0A090803020100LL);
  const __m256i toHigh = _mm256_set_epi64x(0x0B0A090803020100LL, -1, 0x0B0A090803020100LL, -1);
  __m256i x[4];  // x[g % 4]: the schedule words 4g .. 4g + 3 of both blocks
  auto schedule = [&]<size_t G>(const uint8_t* first, const uint8_t* second, uint32_t* out) KX_AVX2_INLINE {
    __m256i& w = x[G % 4];
    if constexpr (G < 4) {
      w = _mm256_shuffle_epi8(LoadPair(first, second, 16 * G), swapWords);
    } else {
      // W[t..t+3] for t = 4G, into the slot of W[t-16..t-13]:
      // s1(W[t-2..t+1]) + W[t-7..t-4] + s0(W[t-15..t-12]) + W[t-16..t-13];
      // s1 of W[t] and W[t+1] once those two are done.
      w = _mm256_add_epi32(w, Sha256Sigma0x8(_mm256_alignr_epi8(x[(G + 1) % 4], w, 4)));
      w = _mm256_add_epi32(w, _mm256_alignr_epi8(x[(G + 3) % 4], x[(G + 2) % 4], 4));
      w = _mm256_add_epi32(w, Sha256Sigma1x4<0xFA>(x[(G + 3) % 4], toLow));
      w = _mm256_add_epi32(w, Sha256Sigma1x4<0x50>(w, toHigh));
    }
    const __m256i k = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * G)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + 8 * G), _mm256_add_epi32(w, k));
  };
  auto round = [&]<size_t I>(TSha2Vars<uint32_t>& s, uint32_t wk) KX_AVX2_INLINE { Sha2Round<TSha256, I>(s, wk); };
  CompressInPairs<TSha2Vars<uint32_t>, 64, 64, 16>(state, blocks, count, schedule, round);
}

KX_AVX2_TARGET void Sha1CompressAvx2(uint32_t* state, const uint8_t* blocks, size_t count) {
  const __m256i swapWords = _mm256_set_epi64x(0x0C0D0E0F08090A0BLL, 0x0405060700010203LL, 0x0C0D0E0F08090A0BLL,
                                              0x0405060700010203LL);
  __m256i x[8];  // x[g % 8]: the schedule words 4g .. 4g + 3 of both blocks
  auto schedule = [&]<size_t G>(const uint8_t* first, const uint8_t* second, uint32_t* out) KX_AVX2_INLINE {
    __m256i& w = x[G % 8];
    if constexpr (G < 4) {
      w = _mm256_shuffle_epi8(LoadPair(first, second, 16 * G), swapWords);
    } else if constexpr (G < 8) {
      // rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]) for t = 4G, where
      // W[t+3] needs W[t] of the same four: it is left out and its rotl1
      // folded in after (rotl1 distributes over ^).
      const __m256i &w16 = x[(G + 4) % 8], &w12 = x[(G + 5) % 8], &w8 = x[(G + 6) % 8], &w4 = x[(G + 7) % 8];
      w = _mm256_xor_si256(_mm256_xor_si256(w16, _mm256_alignr_epi8(w12, w16, 8)),
                           _mm256_xor_si256(w8, _mm256_srli_si256(w4, 4)));
      w = Rotl32x8<1>(w);
      w = _mm256_xor_si256(w, Rotl32x8<1>(_mm256_slli_si256(w, 12)));
    } else {
      // From t = 32 on, W[t] = rotl2(W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32])
      // (the recurrence applied to itself), with no word depending on
      // another of the same four.
      const __m256i &w32 = x[G % 8], &w28 = x[(G + 1) % 8], &w16 = x[(G + 4) % 8], &w8 = x[(G + 6) % 8],
                    &w4 = x[(G + 7) % 8];
      w = _mm256_xor_si256(_mm256_xor_si256(w32, w28), _mm256_xor_si256(w16, _mm256_alignr_epi8(w4, w8, 8)));
      w = Rotl32x8<2>(w);
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + 8 * G),
                       _mm256_add_epi32(w, _mm256_set1_epi32(static_cast<int>(kSha1K[G / 5]))));
  };
  auto round = [&]<size_t I>(TSha1Vars& s, uint32_t wk) KX_AVX2_INLINE {
    using std::rotl;
    constexpr size_t r = (5 - I % 5) % 5;
    const uint32_t a = VarAt<r>(s), c = VarAt<(r + 2) % 5>(s), d = VarAt<(r + 3) % 5>(s);
    uint32_t& b = VarAt<(r + 1) % 5>(s);
    uint32_t& e = VarAt<(r + 4) % 5>(s);
    // f as a sum of terms with no carries between them, added one by one
    // so that only rotl(a, 5) waits for the previous round.
    e += wk;
    if constexpr (I < 20) {
      e += b & c;
      e += ~b & d;
    } else if constexpr (I < 40 || I >= 60) {
      e += b ^ c ^ d;
    } else {
      e += b & c;
      e += d & (b ^ c);
    }
    e += rotl(a, 5);
    b = rotl(b, 30);
  };
  CompressInPairs<TSha1Vars, 64, 80, 20>(state, blocks, count, schedule, round);
}

// SHA-512: the rounds run on general registers, with rorx for the
// rotations; the message schedule runs two words at a time in vector
// registers beside them, 16 words ahead, and hands W + K over through wk.
// Defined once per vector instruction set: the function's name, its target
// and inline attributes, its unrolling helper and its small sigma.
#define KX_DEFINE_SHA512_VECTOR(Name, Target, Inline, UnrolledName, SmallSigma)                                \
  Target void Name(uint64_t* state, const uint8_t* blocks, size_t count) {                                     \
    const __m128i swapWords = _mm_set_epi64x(0x08090A0B0C0D0E0FLL, 0x0001020304050607LL);                      \
    auto loadK = [](size_t i) Inline { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha512K + i)); }; \
    /* x[j] holds the schedule words 2j and 2j + 1 (mod 16), wk W + K of the */                               \
    /* same words; rounds read wk, so its slots are refilled right after use. */                               \
    alignas(16) uint64_t wk[16];                                                                               \
    __m128i x[8];                                                                                              \
    for (; count != 0; --count, blocks += 128) {                                                               \
      for (int j = 0; j < 8; ++j) {                                                                            \
        x[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * j)), swapWords); \
        _mm_store_si128(reinterpret_cast<__m128i*>(wk + 2 * j), _mm_add_epi64(x[j], loadK(2 * j)));            \
      }                                                                                                        \
      TSha2Vars<uint64_t> s;                                                                                   \
      Sha2Start(s, state);                                                                                     \
      /* Rounds 0-63 as a loop over 16 rounds (the variables come back to */                                   \
      /* their registers every 8): all 80 unrolled, three times the code, */                                   \
      /* ran about 12 % slower. */                                                                             \
      for (size_t base = 0; base < 64; base += 16) {                                                           \
        UnrolledName<16>([&]<size_t I>() Inline {                                                              \
          Sha2Round<TSha512, I>(s, wk[I]);                                                                     \
          if constexpr (I % 2 == 1) {                                                                          \
            /* W[t..t+1] for t = base + I + 15, into the slot of W[t-16..t-15]: */                             \
            /* s1(W[t-2..t-1]) + W[t-7..t-6] + s0(W[t-15..t-14]) + W[t-16..t-15]. */                           \
            constexpr size_t j = I / 2;                                                                        \
            __m128i& w = x[j];                                                                                 \
            w = _mm_add_epi64(w, SmallSigma<1, 8, 7>(_mm_alignr_epi8(x[(j + 1) % 8], w, 8)));                  \
            w = _mm_add_epi64(w, _mm_alignr_epi8(x[(j + 5) % 8], x[(j + 4) % 8], 8));                          \
            w = _mm_add_epi64(w, SmallSigma<19, 61, 6>(x[(j + 7) % 8]));                                       \
            _mm_store_si128(reinterpret_cast<__m128i*>(wk + 2 * j), _mm_add_epi64(w, loadK(base + I + 15)));   \
          }                                                                                                    \
        });                                                                                                    \
      }                                                                                                        \
      UnrolledName<16>([&]<size_t I>() Inline { Sha2Round<TSha512, I>(s, wk[I]); });                           \
      Sha2Add(state, s);                                                                                       \
    }                                                                                                          \
    SecureWipe(wk, sizeof wk);                                                                                 \
  }

KX_DEFINE_SHA512_VECTOR(Sha512CompressAvx2, KX_AVX2_TARGET, KX_AVX2_INLINE, UnrolledAvx2, SmallSigma64x2)
KX_DEFINE_SHA512_VECTOR(Sha512CompressAvx512, KX_AVX512_TARGET, KX_AVX512_INLINE, UnrolledAvx512,
                        SmallSigma64x2Avx512)

}  // namespace hashimpl

#else  // no SHA instructions on this architecture

bool HashCpuHasShaExtensions() { return false; }
bool HashCpuHasVectorSha() { return false; }

namespace hashimpl {
bool HashCpuHasAvx512Sha512() { return false; }
void Sha1CompressShaExt(uint32_t* State, const uint8_t* Blocks, size_t Count) {
  Sha1CompressPortable(State, Blocks, Count);
}
void Sha256CompressShaExt(uint32_t* State, const uint8_t* Blocks, size_t Count) {
  Sha256CompressPortable(State, Blocks, Count);
}
void Sha1CompressAvx2(uint32_t* state, const uint8_t* blocks, size_t count) {
  Sha1CompressPortable(state, blocks, count);
}
void Sha256CompressAvx2(uint32_t* state, const uint8_t* blocks, size_t count) {
  Sha256CompressPortable(state, blocks, count);
}
void Sha512CompressAvx2(uint64_t* state, const uint8_t* blocks, size_t count) {
  Sha512CompressPortable(state, blocks, count);
}
void Sha512CompressAvx512(uint64_t* state, const uint8_t* blocks, size_t count) {
  Sha512CompressPortable(state, blocks, count);
}
}  // namespace hashimpl

#endif

}  // namespace kx
