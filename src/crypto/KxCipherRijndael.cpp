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

void SoftEncrypt(const uint8_t* rk, int rounds, uint8_t* block) {
  const auto& T = kAes.Te;
  uint32_t s0 = ReadUInt32(block, 0) ^ ReadUInt32(rk, 0);
  uint32_t s1 = ReadUInt32(block, 4) ^ ReadUInt32(rk, 4);
  uint32_t s2 = ReadUInt32(block, 8) ^ ReadUInt32(rk, 8);
  uint32_t s3 = ReadUInt32(block, 12) ^ ReadUInt32(rk, 12);
  for (int r = 1; r < rounds; ++r) {
    rk += kBlock;
    uint32_t t0 = T[0][B(s0, 0)] ^ T[1][B(s1, 1)] ^ T[2][B(s2, 2)] ^ T[3][B(s3, 3)] ^ ReadUInt32(rk, 0);
    uint32_t t1 =
        T[0][B(s1, 0)] ^ T[1][B(s2, 1)] ^ T[2][B(s3, 2)] ^ T[3][B(s0, 3)] ^ ReadUInt32(rk, 4);
    uint32_t t2 =
        T[0][B(s2, 0)] ^ T[1][B(s3, 1)] ^ T[2][B(s0, 2)] ^ T[3][B(s1, 3)] ^ ReadUInt32(rk, 8);
    uint32_t t3 =
        T[0][B(s3, 0)] ^ T[1][B(s0, 1)] ^ T[2][B(s1, 2)] ^ T[3][B(s2, 3)] ^ ReadUInt32(rk, 12);
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += kBlock;
  const uint8_t* S = kAes.SBox;
  uint32_t s[4] = {s0, s1, s2, s3};
  for (int j = 0; j < 4; ++j) {
    uint32_t w = uint32_t(S[B(s[j], 0)]) | (uint32_t(S[B(s[(j + 1) & 3], 1)]) << 8) |
                 (uint32_t(S[B(s[(j + 2) & 3], 2)]) << 16) |
                 (uint32_t(S[B(s[(j + 3) & 3], 3)]) << 24);
    WriteUInt32(w ^ ReadUInt32(rk, 4 * j), block, 4 * j);
  }
}

// The equivalent inverse cipher; dk holds its round keys in FIPS index order.
void SoftDecrypt(const uint8_t* dk, int rounds, uint8_t* block) {
  const auto& T = kAes.Td;
  const uint8_t* rk = dk + rounds * kBlock;
  uint32_t s0 = ReadUInt32(block, 0) ^ ReadUInt32(rk, 0);
  uint32_t s1 = ReadUInt32(block, 4) ^ ReadUInt32(rk, 4);
  uint32_t s2 = ReadUInt32(block, 8) ^ ReadUInt32(rk, 8);
  uint32_t s3 = ReadUInt32(block, 12) ^ ReadUInt32(rk, 12);
  for (int r = rounds - 1; r >= 1; --r) {
    rk -= kBlock;
    uint32_t t0 = T[0][B(s0, 0)] ^ T[1][B(s3, 1)] ^ T[2][B(s2, 2)] ^ T[3][B(s1, 3)] ^ ReadUInt32(rk, 0);
    uint32_t t1 =
        T[0][B(s1, 0)] ^ T[1][B(s0, 1)] ^ T[2][B(s3, 2)] ^ T[3][B(s2, 3)] ^ ReadUInt32(rk, 4);
    uint32_t t2 =
        T[0][B(s2, 0)] ^ T[1][B(s1, 1)] ^ T[2][B(s0, 2)] ^ T[3][B(s3, 3)] ^ ReadUInt32(rk, 8);
    uint32_t t3 =
        T[0][B(s3, 0)] ^ T[1][B(s2, 1)] ^ T[2][B(s1, 2)] ^ T[3][B(s0, 3)] ^ ReadUInt32(rk, 12);
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk -= kBlock;
  const uint8_t* S = kAes.InvSBox;
  uint32_t s[4] = {s0, s1, s2, s3};
  for (int j = 0; j < 4; ++j) {
    uint32_t w = uint32_t(S[B(s[j], 0)]) | (uint32_t(S[B(s[(j + 3) & 3], 1)]) << 8) |
                 (uint32_t(S[B(s[(j + 2) & 3], 2)]) << 16) |
                 (uint32_t(S[B(s[(j + 1) & 3], 3)]) << 24);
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

KX_AESNI inline void LoadKeys(const uint8_t* rk, int rounds, __m128i* k) {
  for (int i = 0; i <= rounds; ++i)
    k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rk + i * kBlock));
}

KX_AESNI inline __m128i NiEncrypt(__m128i x, const __m128i* k, int rounds) {
  x = _mm_xor_si128(x, k[0]);
  for (int r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, k[r]);
  return _mm_aesenclast_si128(x, k[rounds]);
}

// k holds the inverse cipher's keys in FIPS order: dk[rounds] is used first.
KX_AESNI inline __m128i NiDecrypt(__m128i x, const __m128i* k, int rounds) {
  x = _mm_xor_si128(x, k[rounds]);
  for (int r = rounds - 1; r >= 1; --r) x = _mm_aesdec_si128(x, k[r]);
  return _mm_aesdeclast_si128(x, k[0]);
}

KX_AESNI void NiEncryptBlocks(const uint8_t* rk, int rounds, uint8_t* data, size_t blocks) {
  __m128i k[kMaxRounds + 1];
  LoadKeys(rk, rounds, k);
  auto* p = reinterpret_cast<__m128i*>(data);
  for (; blocks >= kLanes; blocks -= kLanes, p += kLanes) {
    __m128i x[kLanes];
    KX_UNROLL_LANES for (size_t i = 0; i < kLanes; ++i)
      x[i] = _mm_xor_si128(_mm_loadu_si128(p + i), k[0]);
    for (int r = 1; r < rounds; ++r)
      KX_UNROLL_LANES for (size_t i = 0; i < kLanes; ++i) x[i] = _mm_aesenc_si128(x[i], k[r]);
    KX_UNROLL_LANES for (size_t i = 0; i < kLanes; ++i)
      _mm_storeu_si128(p + i, _mm_aesenclast_si128(x[i], k[rounds]));
  }
  for (; blocks > 0; --blocks, ++p) _mm_storeu_si128(p, NiEncrypt(_mm_loadu_si128(p), k, rounds));
}

KX_AESNI void NiDecryptBlocks(const uint8_t* dk, int rounds, uint8_t* data, size_t blocks) {
  __m128i k[kMaxRounds + 1];
  LoadKeys(dk, rounds, k);
  auto* p = reinterpret_cast<__m128i*>(data);
  for (; blocks >= kLanes; blocks -= kLanes, p += kLanes) {
    __m128i x[kLanes];
    KX_UNROLL_LANES for (size_t i = 0; i < kLanes; ++i)
      x[i] = _mm_xor_si128(_mm_loadu_si128(p + i), k[rounds]);
    for (int r = rounds - 1; r >= 1; --r)
      KX_UNROLL_LANES for (size_t i = 0; i < kLanes; ++i) x[i] = _mm_aesdec_si128(x[i], k[r]);
    KX_UNROLL_LANES for (size_t i = 0; i < kLanes; ++i)
      _mm_storeu_si128(p + i, _mm_aesdeclast_si128(x[i], k[0]));
  }
  for (; blocks > 0; --blocks, ++p) _mm_storeu_si128(p, NiDecrypt(_mm_loadu_si128(p), k, rounds));
}

KX_AESNI void NiEncryptCBC(const uint8_t* rk, int rounds, uint8_t* data, size_t blocks,
                           uint8_t* chain) {
  __m128i k[kMaxRounds + 1];
  LoadKeys(rk, rounds, k);
  auto* p = reinterpret_cast<__m128i*>(data);
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  for (; blocks > 0; --blocks, ++p) {
    c = NiEncrypt(_mm_xor_si128(_mm_loadu_si128(p), c), k, rounds);
    _mm_storeu_si128(p, c);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), c);
}

KX_AESNI void NiDecryptCBC(const uint8_t* dk, int rounds, uint8_t* data, size_t blocks,
                           uint8_t* chain) {
  __m128i k[kMaxRounds + 1];
  LoadKeys(dk, rounds, k);
  auto* p = reinterpret_cast<__m128i*>(data);
  __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  for (; blocks >= kLanes; blocks -= kLanes, p += kLanes) {
    __m128i c[kLanes], x[kLanes];
    KX_UNROLL_LANES for (size_t i = 0; i < kLanes; ++i) {
      c[i] = _mm_loadu_si128(p + i);
      x[i] = _mm_xor_si128(c[i], k[rounds]);
    }
    for (int r = rounds - 1; r >= 1; --r)
      KX_UNROLL_LANES for (size_t i = 0; i < kLanes; ++i) x[i] = _mm_aesdec_si128(x[i], k[r]);
    KX_UNROLL_LANES for (size_t i = 0; i < kLanes; ++i) {
      x[i] = _mm_aesdeclast_si128(x[i], k[0]);
      _mm_storeu_si128(p + i, _mm_xor_si128(x[i], i == 0 ? prev : c[i - 1]));
    }
    prev = c[kLanes - 1];
  }
  for (; blocks > 0; --blocks, ++p) {
    __m128i c = _mm_loadu_si128(p);
    _mm_storeu_si128(p, _mm_xor_si128(NiDecrypt(c, k, rounds), prev));
    prev = c;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), prev);
}

#endif  // KX_HAVE_AESNI_CODE

// Off only by request; constant-initialised.
std::atomic<bool> gHardwareDisabled{false};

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

  // FIPS 197 key expansion, word i = bytes 4i..4i+3 of the schedule.
  uint8_t* w = KeySchedule();
  std::memcpy(w, key.data(), key.size());
  uint8_t rcon = 1;
  for (int i = nk; i < words; ++i) {
    uint8_t t[4];
    std::memcpy(t, w + 4 * (i - 1), 4);
    if (i % nk == 0) {
      uint8_t first = t[0];
      t[0] = uint8_t(kAes.SBox[t[1]] ^ rcon);
      t[1] = kAes.SBox[t[2]];
      t[2] = kAes.SBox[t[3]];
      t[3] = kAes.SBox[first];
      rcon = XTime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      for (auto& b : t) b = kAes.SBox[b];
    }
    for (int b = 0; b < 4; ++b) w[4 * i + b] = uint8_t(w[4 * (i - nk) + b] ^ t[b]);
  }

  // The equivalent inverse cipher's keys: InvMixColumns on rounds 1..Nr-1.
  uint8_t* dw = KeySchedule() + kScheduleHalf;
  std::memcpy(dw, w, static_cast<size_t>(words) * 4);
  for (int c = 4; c < 4 * FRounds; ++c) {
    uint8_t* col = dw + 4 * c;
    uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    col[0] = GMul(a0, 14) ^ GMul(a1, 11) ^ GMul(a2, 13) ^ GMul(a3, 9);
    col[1] = GMul(a0, 9) ^ GMul(a1, 14) ^ GMul(a2, 11) ^ GMul(a3, 13);
    col[2] = GMul(a0, 13) ^ GMul(a1, 9) ^ GMul(a2, 14) ^ GMul(a3, 11);
    col[3] = GMul(a0, 11) ^ GMul(a1, 13) ^ GMul(a2, 9) ^ GMul(a3, 14);
  }
  InstallIV(iv);
}

void TCipher_Rijndael::EncodeBlock(uint8_t* buffer, int32_t offset, int32_t) {
  uint8_t* block = buffer + 4 * offset;
#ifdef KX_HAVE_AESNI_CODE
  if (HardwareEnabled()) {
    NiEncryptBlocks(KeySchedule(), FRounds, block, 1);
    return;
  }
#endif
  SoftEncrypt(KeySchedule(), FRounds, block);
}

void TCipher_Rijndael::DecodeBlock(uint8_t* buffer, int32_t offset, int32_t) {
  uint8_t* block = buffer + 4 * offset;
#ifdef KX_HAVE_AESNI_CODE
  if (HardwareEnabled()) {
    NiDecryptBlocks(KeySchedule() + kScheduleHalf, FRounds, block, 1);
    return;
  }
#endif
  SoftDecrypt(KeySchedule() + kScheduleHalf, FRounds, block);
}

bool TCipher_Rijndael::EncodeBlocks(uint8_t* data, size_t blocks) {
#ifdef KX_HAVE_AESNI_CODE
  if (HardwareEnabled()) {
    NiEncryptBlocks(KeySchedule(), FRounds, data, blocks);
    return true;
  }
#endif
  for (size_t b = 0; b < blocks; ++b) SoftEncrypt(KeySchedule(), FRounds, data + b * kBlock);
  return true;
}

bool TCipher_Rijndael::DecodeBlocks(uint8_t* data, size_t blocks) {
#ifdef KX_HAVE_AESNI_CODE
  if (HardwareEnabled()) {
    NiDecryptBlocks(KeySchedule() + kScheduleHalf, FRounds, data, blocks);
    return true;
  }
#endif
  for (size_t b = 0; b < blocks; ++b)
    SoftDecrypt(KeySchedule() + kScheduleHalf, FRounds, data + b * kBlock);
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
    NiDecryptCBC(KeySchedule() + kScheduleHalf, FRounds, data, blocks, chain);
    return true;
  }
#endif
  (void)data, (void)blocks, (void)chain;
  return false;
}

}  // namespace kx
