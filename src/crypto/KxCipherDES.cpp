// DES (FIPS 46-3) and triple DES EDE (SP 800-67).
//
// Bits are numbered as in the standard: bit 1 is the most significant bit of
// the first byte.  The initial and final permutations run as five exchanges
// of bit groups between the block's halves; S-boxes and the P permutation
// are merged into eight SP tables, computed at compile time from the
// standard's tables below.  The round keys are kept in the form the rounds
// use (MakeSchedule), so a block costs the rounds and two permutations only.
#include <bit>
#include <cstring>

#include "crypto/KxCipher.h"
#include "crypto/KxBase64.h"
#include "crypto/KxSecureWipe.h"

namespace kx {

namespace {

constexpr int kDesRounds = 16;
constexpr int kDesScheduleBytes = kDesRounds * 8;  // two 4-byte words a round: 128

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

// ---- The initial and final permutations -------------------------------------

// Exchanges the bits of b that mask selects with the bits of a `shift`
// places higher.
constexpr void SwapBits(uint32_t& a, uint32_t& b, int shift, uint32_t mask) {
  const uint32_t t = ((a >> shift) ^ b) & mask;
  b ^= t;
  a ^= t << shift;
}

// IP on the block's halves l (bits 1..32) and r (bits 33..64), each with its
// first bit on top.  IP moves bit (row, column) of the block seen as eight
// rows of eight bits to a position whose six index bits are a permutation
// of the source's, some inverted; each exchange below swaps one of them
// with the half the bit is in.  The static_assert after FinalPermutation
// checks the result against the standard's table.
constexpr void InitialPermutation(uint32_t& l, uint32_t& r) {
  SwapBits(l, r, 4, 0x0F0F0F0F);
  SwapBits(l, r, 16, 0x0000FFFF);
  SwapBits(r, l, 2, 0x33333333);
  SwapBits(r, l, 8, 0x00FF00FF);
  SwapBits(l, r, 1, 0x55555555);
}

// IP^-1: each exchange is its own inverse, so the same in reverse order.
constexpr void FinalPermutation(uint32_t& l, uint32_t& r) {
  SwapBits(l, r, 1, 0x55555555);
  SwapBits(r, l, 8, 0x00FF00FF);
  SwapBits(r, l, 2, 0x33333333);
  SwapBits(l, r, 16, 0x0000FFFF);
  SwapBits(l, r, 4, 0x0F0F0F0F);
}

// Each single input bit must land where the table of IP sends it (both are
// bit permutations, so that decides it), and FinalPermutation must undo it.
constexpr bool PermutationsMatchTable() {
  for (int in = 0; in < 64; ++in) {
    const uint64_t block = uint64_t(1) << (63 - in);
    uint32_t l = uint32_t(block >> 32), r = uint32_t(block);
    InitialPermutation(l, r);
    uint64_t want = 0;
    for (int j = 0; j < 64; ++j)
      if (kIP[j] - 1 == in) want |= uint64_t(1) << (63 - j);
    if (((uint64_t(l) << 32) | r) != want) return false;
    FinalPermutation(l, r);
    if (((uint64_t(l) << 32) | r) != block) return false;
  }
  return true;
}
static_assert(PermutationsMatchTable());

// ---- The rounds -------------------------------------------------------------

// E(R) takes eight groups of six bits from R: group g is bits 4g .. 4g+5
// (bit 0 meaning bit 32), i.e. the low six bits of R rotated right by
// 27 - 4g.  With X = R rotated right by 3, the even groups 0, 2, 4, 6 are
// the low six bits of X >> 24, 16, 8, 0, and the odd groups 7, 1, 3, 5 those
// of (X rotated right by 4) >> 24, 16, 8, 0.  So the rounds keep both halves
// rotated right by 3, the SP tables give their outputs rotated the same way,
// and each round key is two words holding its groups at those places:
//   word 0: groups 0, 2, 4, 6 at bits 24, 16, 8, 0
//   word 1: groups 7, 1, 3, 5 at bits 24, 16, 8, 0
constexpr int kHalfRotation = 3;
constexpr int kRoundKeyWords = 2;
static_assert(kDesScheduleBytes == kDesRounds * kRoundKeyWords * 4);

// SP[box][x]: the output of S-box box+1 for the 6-bit input x (first bit on
// top), through P, rotated right by kHalfRotation.
struct TDesTables {
  uint32_t SP[8][64]{};
};

constexpr TDesTables MakeDesTables() {
  TDesTables t{};
  for (int box = 0; box < 8; ++box)
    for (int x = 0; x < 64; ++x) {
      int row = ((x >> 4) & 2) | (x & 1), col = (x >> 1) & 15;
      uint32_t s = uint32_t(kDesS[box][row * 16 + col]) << (28 - 4 * box);
      uint32_t out = 0;
      for (int j = 0; j < 32; ++j)
        if (Bit(s, kP[j], 32)) out |= uint32_t(1) << (31 - j);
      t.SP[box][x] = std::rotr(out, kHalfRotation);
    }
  return t;
}

constexpr TDesTables kDes = MakeDesTables();

inline uint32_t LoadKeyWord(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// f(R, K) on R rotated (see above), with the round key at k.
inline uint32_t F(uint32_t x, const uint8_t* k) {
  const uint32_t u = x ^ LoadKeyWord(k);
  const uint32_t t = std::rotr(x, 4) ^ LoadKeyWord(k + 4);
  const auto& sp = kDes.SP;
  return sp[0][(u >> 24) & 0x3F] ^ sp[2][(u >> 16) & 0x3F] ^ sp[4][(u >> 8) & 0x3F] ^
         sp[6][u & 0x3F] ^ sp[7][(t >> 24) & 0x3F] ^ sp[1][(t >> 16) & 0x3F] ^
         sp[3][(t >> 8) & 0x3F] ^ sp[5][t & 0x3F];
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
  uint32_t subkeys[kDesRounds * kRoundKeyWords];
  for (int r = 0; r < kDesRounds; ++r) {
    // C and D rotate left as 28-bit values.
    c = ((c << kShifts[r]) | (c >> (28 - kShifts[r]))) & 0x0FFFFFFF;
    d = ((d << kShifts[r]) | (d >> (28 - kShifts[r]))) & 0x0FFFFFFF;
    const uint64_t cd = (uint64_t(c) << 28) | d;
    uint32_t group[8];
    for (int g = 0; g < 8; ++g) {
      group[g] = 0;
      for (int b = 0; b < 6; ++b) group[g] = (group[g] << 1) | uint32_t(Bit(cd, kPC2[6 * g + b], 56));
    }
    subkeys[2 * r] = group[0] << 24 | group[2] << 16 | group[4] << 8 | group[6];
    subkeys[2 * r + 1] = group[7] << 24 | group[1] << 16 | group[3] << 8 | group[5];
    SecureWipe(group, sizeof group);
  }
  if (encrypt) std::memcpy(encrypt, subkeys, kDesScheduleBytes);
  if (decrypt)
    for (int r = 0; r < kDesRounds; ++r)
      std::memcpy(decrypt + 8 * r, subkeys + kRoundKeyWords * (kDesRounds - 1 - r), 8);
  SecureWipe(subkeys, sizeof(subkeys));
  // Plain stores to locals about to die are dropped by the compiler.
  SecureWipe(&c, sizeof c);
  SecureWipe(&d, sizeof d);
}

void TCipher_1DES::Crypt(uint8_t* block, const uint8_t* schedules, int count) {
  uint32_t l = ReadUInt32BE(block, 0), r = ReadUInt32BE(block, 4);
  InitialPermutation(l, r);
  l = std::rotr(l, kHalfRotation);
  r = std::rotr(r, kHalfRotation);
  // Between two passes the final and initial permutations cancel: the
  // swapped halves go straight into the next pass.
  for (int s = 0; s < count; ++s) {
    const uint8_t* k = schedules + s * kDesScheduleBytes;
#pragma GCC unroll 8
    for (int i = 0; i < kDesRounds; i += 2) {
      l ^= F(r, k + 8 * i);
      r ^= F(l, k + 8 * i + 8);
    }
    std::swap(l, r);
  }
  l = std::rotl(l, kHalfRotation);
  r = std::rotl(r, kHalfRotation);
  FinalPermutation(l, r);
  WriteUInt32BE(l, block, 0);
  WriteUInt32BE(r, block, 4);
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
