// RC2 (RFC 2268).
#include <bit>
#include <cstring>

#include "crypto/KxCipher.h"
#include "crypto/KxSecureWipe.h"

namespace kx {

namespace {

// Turns a variable-length key into 64 sixteen-bit words and uses them to encrypt or decrypt
// eight-byte blocks in place. InitKey expands the key in a 128-byte buffer and leaves the words in
// KeySchedule(), so it must run before either block method. Both block methods share that one
// schedule and go through RunRounds, encryption taking words from 0 up and decryption from 63
// down, with round steps that undo each other.
constexpr int kExpanded = 128;                // L[0..127]
constexpr int kRc2ScheduleBytes = kExpanded;     // K[0..63], 16 bits each

// PITABLE of RFC 2268, section 2: a permutation of 0..255 from the digits of pi.
const uint8_t kPiTable[256] = {
    0xd9, 0x78, 0xf9, 0xc4, 0x19, 0xdd, 0xb5, 0xed, 0x28, 0xe9, 0xfd, 0x79,
    0x4a, 0xa0, 0xd8, 0x9d, 0xc6, 0x7e, 0x37, 0x83, 0x2b, 0x76, 0x53, 0x8e,
    0x62, 0x4c, 0x64, 0x88, 0x44, 0x8b, 0xfb, 0xa2, 0x17, 0x9a, 0x59, 0xf5,
    0x87, 0xb3, 0x4f, 0x13, 0x61, 0x45, 0x6d, 0x8d, 0x09, 0x81, 0x7d, 0x32,
    0xbd, 0x8f, 0x40, 0xeb, 0x86, 0xb7, 0x7b, 0x0b, 0xf0, 0x95, 0x21, 0x22,
    0x5c, 0x6b, 0x4e, 0x82, 0x54, 0xd6, 0x65, 0x93, 0xce, 0x60, 0xb2, 0x1c,
    0x73, 0x56, 0xc0, 0x14, 0xa7, 0x8c, 0xf1, 0xdc, 0x12, 0x75, 0xca, 0x1f,
    0x3b, 0xbe, 0xe4, 0xd1, 0x42, 0x3d, 0xd4, 0x30, 0xa3, 0x3c, 0xb6, 0x26,
    0x6f, 0xbf, 0x0e, 0xda, 0x46, 0x69, 0x07, 0x57, 0x27, 0xf2, 0x1d, 0x9b,
    0xbc, 0x94, 0x43, 0x03, 0xf8, 0x11, 0xc7, 0xf6, 0x90, 0xef, 0x3e, 0xe7,
    0x06, 0xc3, 0xd5, 0x2f, 0xc8, 0x66, 0x1e, 0xd7, 0x08, 0xe8, 0xea, 0xde,
    0x80, 0x52, 0xee, 0xf7, 0x84, 0xaa, 0x72, 0xac, 0x35, 0x4d, 0x6a, 0x2a,
    0x96, 0x1a, 0xd2, 0x71, 0x5a, 0x15, 0x49, 0x74, 0x4b, 0x9f, 0xd0, 0x5e,
    0x04, 0x18, 0xa4, 0xec, 0xc2, 0xe0, 0x41, 0x6e, 0x0f, 0x51, 0xcb, 0xcc,
    0x24, 0x91, 0xaf, 0x50, 0xa1, 0xf4, 0x70, 0x39, 0x99, 0x7c, 0x3a, 0x85,
    0x23, 0xb8, 0xb4, 0x7a, 0xfc, 0x02, 0x36, 0x5b, 0x25, 0x55, 0x97, 0x31,
    0x2d, 0x5d, 0xfa, 0x98, 0xe3, 0x8a, 0x92, 0xae, 0x05, 0xdf, 0x29, 0x10,
    0x67, 0x6c, 0xba, 0xc9, 0xd3, 0x00, 0xe6, 0xcf, 0xe1, 0x9e, 0xa8, 0x2c,
    0x63, 0x16, 0x01, 0x3f, 0x58, 0xe2, 0x89, 0xa9, 0x0d, 0x38, 0x34, 0x1b,
    0xab, 0x33, 0xff, 0xb0, 0xbb, 0x48, 0x0c, 0x5f, 0xb9, 0xb1, 0xcd, 0x2e,
    0xc5, 0xf3, 0xdb, 0x47, 0xe5, 0xa5, 0x9c, 0x77, 0x0a, 0xa6, 0x20, 0x68,
    0xfe, 0x7f, 0xc1, 0xad,
};

// Rotation of word i in a mixing round.
constexpr int kMixShifts[4] = {1, 2, 3, 5};

// Count little-endian 16-bit words from bytes, and back.
inline void LoadWords(const uint8_t* bytes, uint16_t* words, int count) {
  for (int i = 0; i < count; ++i) words[i] = uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}
inline void StoreWords(const uint16_t* words, uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    bytes[2 * i] = uint8_t(words[i]);
    bytes[2 * i + 1] = uint8_t(words[i] >> 8);
  }
}

// RFC 2268's order of rounds, the same for encryption and for decryption
// with the inverse rounds: five mixing rounds, a mashing round, six mixing
// rounds, a mashing round, five mixing rounds.
template <class Mix, class Mash>
inline void RunRounds(Mix mix, Mash mash) {
  // The 5-6-5 pattern reads the same backwards, so the inverse steps can run through it unchanged.
  // Its sixteen mix calls take four key words each, 64 in all.
  for (int n = 0; n < 5; ++n) mix();
  mash();
  for (int n = 0; n < 6; ++n) mix();
  mash();
  for (int n = 0; n < 5; ++n) mix();
}

}  // namespace

const TCipherSizes TCipher_RC2::kSizes{8, kRc2ScheduleBytes, {1024, 8, 8}};

void TCipher_RC2::InitKey(const TBytes& key, const uint8_t* iv) {
  CheckKeySize(static_cast<int32_t>(key.size()));
  // The first key fixes the effective key length; later keys keep it.
  if (FEffectiveKeyBits == 0) FEffectiveKeyBits = static_cast<int32_t>(key.size()) * 8;

  const int len = static_cast<int>(key.size());
  uint8_t L[kExpanded];
  // The length must be 1 to 128 bytes here: L holds no more, and the fill below reads L[i - 1].
  std::memcpy(L, key.data(), len);
  for (int i = len; i < kExpanded; ++i) L[i] = kPiTable[uint8_t(L[i - 1] + L[i - len])];
  const int t1 = FEffectiveKeyBits;
  const int t8 = (t1 + 7) / 8;
  const uint8_t tm = uint8_t(0xFF >> (8 * t8 - t1));  // 255 mod 2^(8 + T1 - 8*T8)
  // Cuts this byte to the effective bits before the backward pass spreads it. For 63 bits, t8 is
  // 8, tm is 0xFF >> 1 = 0x7F and L[120] is replaced; for a multiple of 8, tm is 0xFF.
  L[kExpanded - t8] = kPiTable[L[kExpanded - t8] & tm];
  // Runs downwards because each byte is built from two higher ones that must already be final. The
  // whole result thus depends only on the last t8 bytes.
  for (int i = kExpanded - 1 - t8; i >= 0; --i) L[i] = kPiTable[L[i + 1] ^ L[i + t8]];

  LoadWords(L, reinterpret_cast<uint16_t*>(KeySchedule()), kExpanded / 2);
  SecureWipe(L, sizeof(L));
  InstallIV(iv);
}

void TCipher_RC2::EncodeBlock(uint8_t* buffer, int32_t offset, int32_t) {
  uint8_t* block = buffer + 4 * offset;
  const uint16_t* K = reinterpret_cast<const uint16_t*>(KeySchedule());
  uint16_t R[4];
  LoadWords(block, R, 4);
  int j = 0;
  RunRounds(
      [&] {
        for (int i = 0; i < 4; ++i) {
          // With indices mod 4, R[i - 1] selects bit by bit: R[i - 2] where it is 1, R[i - 3]
          // where it is 0. The cast reduces the sum mod 2^16.
          R[i] = uint16_t(R[i] + K[j++] + (R[(i + 3) & 3] & R[(i + 2) & 3]) +
                          (~R[(i + 3) & 3] & R[(i + 1) & 3]));
          R[i] = std::rotl(R[i], kMixShifts[i]);
        }
      },
      [&] {
        // The low six bits of the preceding word pick any of the 64 key words, so j does not move.
        for (int i = 0; i < 4; ++i) R[i] = uint16_t(R[i] + K[R[(i + 3) & 3] & 63]);
      });
  StoreWords(R, block, 4);
}

void TCipher_RC2::DecodeBlock(uint8_t* buffer, int32_t offset, int32_t) {
  uint8_t* block = buffer + 4 * offset;
  const uint16_t* K = reinterpret_cast<const uint16_t*>(KeySchedule());
  uint16_t R[4];
  LoadWords(block, R, 4);
  int j = 63;
  RunRounds(
      [&] {
        // Going from 3 down to 0 leaves the other three words as they were when encryption changed
        // this one. The rotation came last there, so it is undone first.
        for (int i = 3; i >= 0; --i) {
          R[i] = std::rotr(R[i], kMixShifts[i]);
          R[i] = uint16_t(R[i] - K[j--] - (R[(i + 3) & 3] & R[(i + 2) & 3]) -
                          (~R[(i + 3) & 3] & R[(i + 1) & 3]));
        }
      },
      [&] {
        for (int i = 3; i >= 0; --i) R[i] = uint16_t(R[i] - K[R[(i + 3) & 3] & 63]);
      });
  StoreWords(R, block, 4);
}

}  // namespace kx
