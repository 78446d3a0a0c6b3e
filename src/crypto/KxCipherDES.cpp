// DES (FIPS 46-3) and triple DES EDE (SP 800-67).
//
// Bits are numbered as in the standard: bit 1 is the most significant bit of
// the first byte.  The initial and final permutations run through byte-wise
// lookup tables; S-boxes and the P permutation are merged into eight SP
// tables, all computed at compile time from the standard's tables below.
#include <array>
#include <cstring>

#include "crypto/KxCipher.h"
#include "crypto/KxBase64.h"
#include "crypto/KxSecureWipe.h"

namespace kx {

namespace {

constexpr int kDesRounds = 16;
constexpr int kDesScheduleBytes = kDesRounds * 8;  // eight 6-bit groups per round: 128

constexpr uint8_t kIP[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kShifts[kDesRounds] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S1..S8, each four rows of sixteen.
constexpr uint8_t kDesS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Bit `pos` (1-based from the top) of a `width`-bit value.
constexpr uint64_t Bit(uint64_t v, int pos, int width) { return (v >> (width - pos)) & 1; }

// Output bit j of a permutation takes input bit map[j-1]; tables give, per
// input byte position and value, the output bits it sets.
using TByteTables = std::array<std::array<uint64_t, 256>, 8>;

constexpr TByteTables MakeByteTables(const uint8_t (&map)[64]) {
  TByteTables t{};
  for (int j = 0; j < 64; ++j) {
    int in = map[j] - 1;  // 0-based input bit, from the top
    int byte = in / 8, bitInByte = in % 8;
    for (int v = 0; v < 256; ++v)
      if ((v >> (7 - bitInByte)) & 1) t[byte][v] |= uint64_t(1) << (63 - j);
  }
  return t;
}

constexpr std::array<uint8_t, 64> InverseOf(const uint8_t (&map)[64]) {
  std::array<uint8_t, 64> inv{};
  for (int j = 0; j < 64; ++j) inv[map[j] - 1] = uint8_t(j + 1);
  return inv;
}

struct TDesTables {
  TByteTables IP{};
  TByteTables FP{};
  uint32_t SP[8][64]{};
};

constexpr TDesTables MakeDesTables() {
  TDesTables t{};
  t.IP = MakeByteTables(kIP);
  uint8_t fp[64]{};
  auto inv = InverseOf(kIP);
  for (int j = 0; j < 64; ++j) fp[j] = inv[j];
  t.FP = MakeByteTables(fp);
  for (int box = 0; box < 8; ++box)
    for (int x = 0; x < 64; ++x) {
      int row = ((x >> 4) & 2) | (x & 1), col = (x >> 1) & 15;
      uint32_t s = uint32_t(kDesS[box][row * 16 + col]) << (28 - 4 * box);
      uint32_t out = 0;
      for (int j = 0; j < 32; ++j)
        if (Bit(s, kP[j], 32)) out |= uint32_t(1) << (31 - j);
      t.SP[box][x] = out;
    }
  return t;
}

constexpr TDesTables kDes = MakeDesTables();

inline uint64_t Permute(const TByteTables& t, uint64_t v) {
  uint64_t out = 0;
  for (int b = 0; b < 8; ++b) out |= t[b][(v >> (56 - 8 * b)) & 0xFF];
  return out;
}

// f(R, K): expansion, key mixing, S-boxes and P.  Group i of E(R) is bits
// 4i .. 4i+5 of R (bit 0 meaning bit 32).
inline uint32_t F(uint32_t r, const uint8_t* k) {
  uint32_t out = 0;
  for (int i = 0; i < 8; ++i)
    out ^= kDes.SP[i][((RotateLeft32(r, 4 * i + 31) >> 26) ^ k[i]) & 0x3F];
  return out;
}

}  // namespace

const TCipherSizes TCipher_1DES::kSizes{8, 2 * kDesScheduleBytes, {64, 64, 0}};

void TCipher_1DES::MakeSchedule(const uint8_t* key8, uint8_t* encrypt, uint8_t* decrypt) {
  const uint64_t key = ReadUInt64BE(key8, 0);
  // PC-1 drops the parity bits and gives the halves C and D, 28 bits each.
  uint32_t c = 0, d = 0;
  for (int j = 0; j < 28; ++j) {
    c = (c << 1) | uint32_t(Bit(key, kPC1[j], 64));
    d = (d << 1) | uint32_t(Bit(key, kPC1[28 + j], 64));
  }
  uint8_t subkeys[kDesScheduleBytes];
  for (int r = 0; r < kDesRounds; ++r) {
    // C and D rotate left as 28-bit values.
    c = ((c << kShifts[r]) | (c >> (28 - kShifts[r]))) & 0x0FFFFFFF;
    d = ((d << kShifts[r]) | (d >> (28 - kShifts[r]))) & 0x0FFFFFFF;
    const uint64_t cd = (uint64_t(c) << 28) | d;
    for (int g = 0; g < 8; ++g) {
      uint8_t v = 0;
      for (int b = 0; b < 6; ++b) v = uint8_t((v << 1) | Bit(cd, kPC2[6 * g + b], 56));
      subkeys[8 * r + g] = v;
    }
  }
  if (encrypt) std::memcpy(encrypt, subkeys, kDesScheduleBytes);
  if (decrypt)
    for (int r = 0; r < kDesRounds; ++r)
      std::memcpy(decrypt + 8 * r, subkeys + 8 * (kDesRounds - 1 - r), 8);
  SecureWipe(subkeys, sizeof(subkeys));
  // Plain stores to locals about to die are dropped by the compiler.
  SecureWipe(&c, sizeof c);
  SecureWipe(&d, sizeof d);
}

void TCipher_1DES::Crypt(uint8_t* block, const uint8_t* schedules, int count) {
  const uint64_t x = Permute(kDes.IP, ReadUInt64BE(block, 0));
  uint32_t l = uint32_t(x >> 32), r = uint32_t(x);
  // Between two passes the final and initial permutations cancel: the
  // swapped halves go straight into the next pass.
  for (int s = 0; s < count; ++s) {
    const uint8_t* k = schedules + s * kDesScheduleBytes;
    for (int i = 0; i < kDesRounds; i += 2) {
      l ^= F(r, k + 8 * i);
      r ^= F(l, k + 8 * i + 8);
    }
    std::swap(l, r);
  }
  WriteUInt64BE(Permute(kDes.FP, (uint64_t(l) << 32) | r), block, 0);
}

void TCipher_1DES::EncodeBlock(uint8_t* buffer, int32_t offset, int32_t) {
  Crypt(buffer + 4 * offset, KeySchedule(), 1);
}

void TCipher_1DES::DecodeBlock(uint8_t* buffer, int32_t offset, int32_t) {
  Crypt(buffer + 4 * offset, KeySchedule() + kDesScheduleBytes, 1);
}

void TCipher_1DES::InitKey(const TBytes& key, const uint8_t* iv) {
  CheckKeySize(static_cast<int32_t>(key.size()));
  MakeSchedule(key.data(), KeySchedule(), KeySchedule() + kDesScheduleBytes);
  InstallIV(iv);
}

const TCipherSizes TCipher_3DES::kSizes{8, 6 * kDesScheduleBytes, {192, 128, 64}};

void TCipher_3DES::EncodeBlock(uint8_t* buffer, int32_t offset, int32_t) {
  Crypt(buffer + 4 * offset, KeySchedule(), 3);
}

void TCipher_3DES::DecodeBlock(uint8_t* buffer, int32_t offset, int32_t) {
  Crypt(buffer + 4 * offset, KeySchedule() + 3 * kDesScheduleBytes, 3);
}

// Schedules in order: E(K1), D(K2), E(K3), D(K3), E(K2), D(K1).
void TCipher_3DES::InitKey(const TBytes& key, const uint8_t* iv) {
  CheckKeySize(static_cast<int32_t>(key.size()));
  const uint8_t* k1 = key.data();
  const uint8_t* k2 = key.data() + 8;
  const uint8_t* k3 = key.size() == 24 ? key.data() + 16 : k1;
  uint8_t* ks = KeySchedule();
  MakeSchedule(k1, ks, ks + 5 * kDesScheduleBytes);
  MakeSchedule(k2, ks + 4 * kDesScheduleBytes, ks + kDesScheduleBytes);
  MakeSchedule(k3, ks + 2 * kDesScheduleBytes, ks + 3 * kDesScheduleBytes);
  InstallIV(iv);
}

}  // namespace kx
