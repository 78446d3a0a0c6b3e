// AES (FIPS 197): key expansion, the portable table-driven cipher and the
// AES-instruction paths.
#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#include "crypto/KxCipher.h"
#include "crypto/KxBase64.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KX_HAVE_AESNI_CODE 1
#define KX_AESNI __attribute__((target("aes,sse4.1")))
#define KX_AESNI_INLINE __attribute__((target("aes,sse4.1"), always_inline))
#endif

namespace kx {

namespace {

constexpr int kBlock = 16;
constexpr int kMaxRounds = 14;
// Encryption round keys, then the equivalent inverse cipher's.
constexpr int kScheduleHalf = (kMaxRounds + 1) * kBlock;  // 15 * 16 = 240

// ---- Tables, computed from the field GF(2^8) mod x^8 + x^4 + x^3 + x + 1.

constexpr uint8_t XTime(uint8_t a) { return uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }

constexpr uint8_t GMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    r ^= uint8_t(-(b & 1)) & a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

struct TAesTables {
  uint8_t SBox[256]{};
  uint8_t InvSBox[256]{};
  // Round tables for little-endian column words: Te[r][x] is the MixColumns
  // contribution of S(x) sitting in row r; Td likewise for the inverse.
  uint32_t Te[4][256]{};
  uint32_t Td[4][256]{};
};

constexpr TAesTables MakeAesTables() {
  TAesTables t{};
  // Powers and logarithms of the generator 3.
  uint8_t exp[256]{}, log[256]{};
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    exp[i] = x;
    log[x] = uint8_t(i);
    x = GMul(x, 3);
  }
  for (int v = 0; v < 256; ++v) {
    uint8_t inv = v == 0 ? 0 : exp[(255 - log[v]) % 255];
    uint8_t s = uint8_t(inv ^ std::rotl(inv, 1) ^ std::rotl(inv, 2) ^ std::rotl(inv, 3) ^
                        std::rotl(inv, 4) ^ 0x63);
    t.SBox[v] = s;
    t.InvSBox[s] = uint8_t(v);
  }
  for (int v = 0; v < 256; ++v) {
    uint8_t s = t.SBox[v];
    uint32_t e = uint32_t(GMul(s, 2)) | (uint32_t(s) << 8) | (uint32_t(s) << 16) |
                 (uint32_t(GMul(s, 3)) << 24);
    uint8_t si = t.InvSBox[v];
    uint32_t d = uint32_t(GMul(si, 14)) | (uint32_t(GMul(si, 9)) << 8) |
                 (uint32_t(GMul(si, 13)) << 16) | (uint32_t(GMul(si, 11)) << 24);
    for (int r = 0; r < 4; ++r) {
      t.Te[r][v] = std::rotl(e, 8 * r);
      t.Td[r][v] = std::rotl(d, 8 * r);
    }
  }
  return t;
}

constexpr TAesTables kAes = MakeAesTables();

inline uint32_t B(uint32_t w, int r) { return (w >> (8 * r)) & 0xFF; }

// ---- Portable cipher (variable-time: table lookups indexed by secret data).

#define KX_UNROLL_COLUMNS _Pragma("GCC unroll 4")

// One block through the cipher, or with kInverse through the equivalent
// inverse cipher, whose round keys (in FIPS index order) are used from the
// last.  Row r of output column j comes from column j + r (ShiftRows) or
// j - r (InvShiftRows), mod 4.
template <bool kInverse>
void SoftCrypt(const uint8_t* keys, int rounds, uint8_t* block) {
  const auto& T = kInverse ? kAes.Td : kAes.Te;
  const uint8_t* S = kInverse ? kAes.InvSBox : kAes.SBox;
  const int step = kInverse ? -kBlock : kBlock;
  auto col = [](int j, int row) { return (j + (kInverse ? 3 : 1) * row) & 3; };
  const uint8_t* rk = kInverse ? keys + rounds * kBlock : keys;
  uint32_t s[4], t[4];
  KX_UNROLL_COLUMNS for (int j = 0; j < 4; ++j)
    s[j] = ReadUInt32(block, 4 * j) ^ ReadUInt32(rk, 4 * j);
  for (int r = 1; r < rounds; ++r) {
    rk += step;
    KX_UNROLL_COLUMNS for (int j = 0; j < 4; ++j)
      t[j] = T[0][B(s[j], 0)] ^ T[1][B(s[col(j, 1)], 1)] ^ T[2][B(s[col(j, 2)], 2)] ^
             T[3][B(s[col(j, 3)], 3)] ^ ReadUInt32(rk, 4 * j);
    KX_UNROLL_COLUMNS for (int j = 0; j < 4; ++j) s[j] = t[j];
  }
  rk += step;
  KX_UNROLL_COLUMNS for (int j = 0; j < 4; ++j) {
    uint32_t w = uint32_t(S[B(s[j], 0)]) | (uint32_t(S[B(s[col(j, 1)], 1)]) << 8) |
                 (uint32_t(S[B(s[col(j, 2)], 2)]) << 16) | (uint32_t(S[B(s[col(j, 3)], 3)]) << 24);
    WriteUInt32(w ^ ReadUInt32(rk, 4 * j), block, 4 * j);
  }
}

// ---- AES instructions (constant-time).

#ifdef KX_HAVE_AESNI_CODE

bool DetectAesNi() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
}

// Eight blocks in flight hide the latency of the AES instructions.
constexpr size_t kLanes = 8;
#define KX_UNROLL_LANES _Pragma("GCC unroll 8")

// The round keys in the order they are used: the encryption keys as they
// stand, the inverse cipher's from the last (kInverse).
template <bool kInverse>
KX_AESNI inline void LoadKeys(const uint8_t* keys, int rounds, __m128i* k) {
  for (int i = 0; i <= rounds; ++i) {
    const uint8_t* key = keys + (kInverse ? rounds - i : i) * kBlock;
    k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  }
}

template <bool kInverse>
KX_AESNI inline __m128i NiRound(__m128i x, __m128i k) {
  return kInverse ? _mm_aesdec_si128(x, k) : _mm_aesenc_si128(x, k);
}

template <bool kInverse>
KX_AESNI inline __m128i NiLastRound(__m128i x, __m128i k) {
  return kInverse ? _mm_aesdeclast_si128(x, k) : _mm_aesenclast_si128(x, k);
}

// One block; k from LoadKeys<kInverse>.
template <bool kInverse>
KX_AESNI inline __m128i NiCrypt(__m128i x, const __m128i* k, int rounds) {
  x = _mm_xor_si128(x, k[0]);
  for (int r = 1; r < rounds; ++r) x = NiRound<kInverse>(x, k[r]);
  return NiLastRound<kInverse>(x, k[rounds]);
}

// kLanes blocks at once, round by round.
template <bool kInverse>
KX_AESNI_INLINE inline void NiCryptLanes(__m128i (&x)[kLanes], const __m128i* k, int rounds) {
  KX_UNROLL_LANES for (size_t i = 0; i < kLanes; ++i) x[i] = _mm_xor_si128(x[i], k[0]);
  for (int r = 1; r < rounds; ++r)
    KX_UNROLL_LANES for (size_t i = 0; i < kLanes; ++i) x[i] = NiRound<kInverse>(x[i], k[r]);
  KX_UNROLL_LANES for (size_t i = 0; i < kLanes; ++i) x[i] = NiLastRound<kInverse>(x[i], k[rounds]);
}

template <bool kInverse>
KX_AESNI void NiCryptBlocks(const uint8_t* keys, int rounds, uint8_t* data, size_t blocks) {
  __m128i k[kMaxRounds + 1];
  LoadKeys<kInverse>(keys, rounds, k);
  auto* p = reinterpret_cast<__m128i*>(data);
  for (; blocks >= kLanes; blocks -= kLanes, p += kLanes) {
    __m128i x[kLanes];
    KX_UNROLL_LANES for (size_t i = 0; i < kLanes; ++i) x[i] = _mm_loadu_si128(p + i);
    NiCryptLanes<kInverse>(x, k, rounds);
    KX_UNROLL_LANES for (size_t i = 0; i < kLanes; ++i) _mm_storeu_si128(p + i, x[i]);
  }
  for (; blocks > 0; --blocks, ++p)
    _mm_storeu_si128(p, NiCrypt<kInverse>(_mm_loadu_si128(p), k, rounds));
}

// CBC encryption is serial: each block waits for the one before.
KX_AESNI void NiEncryptCBC(const uint8_t* rk, int rounds, uint8_t* data, size_t blocks,
                           uint8_t* chain) {
  __m128i k[kMaxRounds + 1];
  LoadKeys<false>(rk, rounds, k);
  auto* p = reinterpret_cast<__m128i*>(data);
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  for (; blocks > 0; --blocks, ++p) {
    c = NiCrypt<false>(_mm_xor_si128(_mm_loadu_si128(p), c), k, rounds);
    _mm_storeu_si128(p, c);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), c);
}

// CBC decryption runs the lanes in parallel and chains afterwards.
KX_AESNI void NiDecryptCBC(const uint8_t* dk, int rounds, uint8_t* data, size_t blocks,
                           uint8_t* chain) {
  __m128i k[kMaxRounds + 1];
  LoadKeys<true>(dk, rounds, k);
  auto* p = reinterpret_cast<__m128i*>(data);
  __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  for (; blocks >= kLanes; blocks -= kLanes, p += kLanes) {
    __m128i c[kLanes], x[kLanes];
    KX_UNROLL_LANES for (size_t i = 0; i < kLanes; ++i) x[i] = c[i] = _mm_loadu_si128(p + i);
    NiCryptLanes<true>(x, k, rounds);
    KX_UNROLL_LANES for (size_t i = 0; i < kLanes; ++i)
      _mm_storeu_si128(p + i, _mm_xor_si128(x[i], i == 0 ? prev : c[i - 1]));
    prev = c[kLanes - 1];
  }
  for (; blocks > 0; --blocks, ++p) {
    __m128i c = _mm_loadu_si128(p);
    _mm_storeu_si128(p, _mm_xor_si128(NiCrypt<true>(c, k, rounds), prev));
    prev = c;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), prev);
}

#endif  // KX_HAVE_AESNI_CODE

// Off only by request; constant-initialised.
std::atomic<bool> gHardwareDisabled{false};

// Whole blocks in place, on the AES instructions when they are enabled.
template <bool kInverse>
void CryptBlocks(const uint8_t* keys, int rounds, uint8_t* data, size_t blocks) {
#ifdef KX_HAVE_AESNI_CODE
  if (TCipher_Rijndael::HardwareEnabled()) {
    NiCryptBlocks<kInverse>(keys, rounds, data, blocks);
    return;
  }
#endif
  for (size_t b = 0; b < blocks; ++b) SoftCrypt<kInverse>(keys, rounds, data + b * kBlock);
}

}  // namespace

const TCipherSizes TCipher_Rijndael::kSizes{kBlock, 2 * kScheduleHalf, {256, 128, 64}};

bool TCipher_Rijndael::HardwareAvailable() {
#ifdef KX_HAVE_AESNI_CODE
  static const bool available = DetectAesNi();
  return available;
#else
  return false;
#endif
}

bool TCipher_Rijndael::HardwareEnabled() {
  return !gHardwareDisabled.load(std::memory_order_relaxed) && HardwareAvailable();
}

void TCipher_Rijndael::SetHardwareEnabled(bool enabled) {
  gHardwareDisabled.store(!enabled, std::memory_order_relaxed);
}

void TCipher_Rijndael::InitKey(const TBytes& key, const uint8_t* iv) {
  CheckKeySize(static_cast<int32_t>(key.size()));
  const int nk = static_cast<int>(key.size()) / 4;
  FRounds = key.size() > 24 ? 14 : key.size() > 16 ? 12 : 10;
  const int words = 4 * (FRounds + 1);

  // FIPS 197 key expansion, word i = bytes 4i..4i+3 of the schedule, held
  // little-endian: RotWord is a right rotation by 8 and Rcon goes into the
  // low byte.
  uint8_t* w = KeySchedule();
  std::memcpy(w, key.data(), key.size());
  const auto subWord = [](uint32_t x) {
    return uint32_t(kAes.SBox[B(x, 0)]) | uint32_t(kAes.SBox[B(x, 1)]) << 8 | uint32_t(kAes.SBox[B(x, 2)]) << 16 |
           uint32_t(kAes.SBox[B(x, 3)]) << 24;
  };
  uint8_t rcon = 1;
  uint32_t previous = ReadUInt32(w, 4 * (nk - 1));
  for (int i = nk; i < words; ++i) {
    if (i % nk == 0) {
      previous = std::rotr(subWord(previous), 8) ^ rcon;
      rcon = XTime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      previous = subWord(previous);
    }
    previous ^= ReadUInt32(w, 4 * (i - nk));
    WriteUInt32(previous, w, 4 * i);
  }
  FInverseReady = false;
  InstallIV(iv);
}

const uint8_t* TCipher_Rijndael::InverseKeys() {
  uint8_t* dw = KeySchedule() + kScheduleHalf;
  if (FInverseReady) return dw;
  // The equivalent inverse cipher's keys: InvMixColumns on the round keys of
  // rounds 1..Nr-1, through the decryption tables: Td[r][S(x)] is the
  // InvMixColumns contribution of x sitting in row r.
  const uint8_t* w = KeySchedule();
  const size_t words = 4 * static_cast<size_t>(FRounds + 1);
  std::memcpy(dw, w, words * 4);
  for (size_t c = 4; c < words - 4; ++c) {
    const uint8_t* col = w + 4 * c;
    const uint32_t mixed = kAes.Td[0][kAes.SBox[col[0]]] ^ kAes.Td[1][kAes.SBox[col[1]]] ^
                           kAes.Td[2][kAes.SBox[col[2]]] ^ kAes.Td[3][kAes.SBox[col[3]]];
    WriteUInt32(mixed, dw, static_cast<int32_t>(4 * c));
  }
  FInverseReady = true;
  return dw;
}

void TCipher_Rijndael::EncodeBlock(uint8_t* buffer, int32_t offset, int32_t) {
  CryptBlocks<false>(KeySchedule(), FRounds, buffer + 4 * offset, 1);
}

void TCipher_Rijndael::DecodeBlock(uint8_t* buffer, int32_t offset, int32_t) {
  CryptBlocks<true>(InverseKeys(), FRounds, buffer + 4 * offset, 1);
}

bool TCipher_Rijndael::EncodeBlocks(uint8_t* data, size_t blocks) {
  CryptBlocks<false>(KeySchedule(), FRounds, data, blocks);
  return true;
}

bool TCipher_Rijndael::DecodeBlocks(uint8_t* data, size_t blocks) {
  CryptBlocks<true>(InverseKeys(), FRounds, data, blocks);
  return true;
}

bool TCipher_Rijndael::EncodeBlocksCBC(uint8_t* data, size_t blocks, uint8_t* chain) {
#ifdef KX_HAVE_AESNI_CODE
  if (HardwareEnabled()) {
    NiEncryptCBC(KeySchedule(), FRounds, data, blocks, chain);
    return true;
  }
#endif
  (void)data, (void)blocks, (void)chain;
  return false;
}

bool TCipher_Rijndael::DecodeBlocksCBC(uint8_t* data, size_t blocks, uint8_t* chain) {
#ifdef KX_HAVE_AESNI_CODE
  if (HardwareEnabled()) {
    NiDecryptCBC(InverseKeys(), FRounds, data, blocks, chain);
    return true;
  }
#endif
  (void)data, (void)blocks, (void)chain;
  return false;
}

}  // namespace kx
