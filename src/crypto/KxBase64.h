// Base64 text and the byte routines of the crypto units.
//
// TBase64 converts bytes to and from Base64 text (standard alphabet, "="
// fill, no line breaks); the text is handled as bytes of ASCII codes.  All of
// its operations are class-level and stateless, so any thread may call them.
// Encoding writes 4 characters for every started group of 3 bytes; decoding
// never fails: characters outside the alphabet are skipped and the first "="
// ends the text.
//
// The byte routines below (rotation, byte swaps, block XOR, comparison,
// byte-order reads and writes, the generator's byte scrambler) serve the
// ciphers, modes, hashes and the random generator.  Rotation, swaps and byte
// order are those of core/BitUtils.h under the names the crypto units use;
// new code may call BitUtils directly.  They check no bounds: offsets and
// counts are preconditions the caller meets.  Offsets and counts are in
// bytes unless the name says words.  SecureWipe comes along from
// KxSecureWipe.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/BitUtils.h"
#include "core/KxTypes.h"
#include "crypto/KxSecureWipe.h"

namespace kx {

class TStream;  // core/KxStreams.h

class TBase64 {
 public:
  // Layout of the text: 3 bytes b0 b1 b2 become the 4 digits
  //   b0 >> 2,  (b0 & 3) << 4 | b1 >> 4,  (b1 & 15) << 2 | b2 >> 6,  b2 & 63
  // A last group of 2 bytes gives 3 digits and "=", of 1 byte 2 digits and
  // "==".  Alphabet: the 64 digit characters, then the fill character.
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  static constexpr uint8_t kFill = '=';

  // The text of all of data.
  static TBytes Encode(const TBytes& data);
  // The text of `count` bytes of data from offset: 4 * ceil(count / 3) bytes.
  // The range forms refuse a range that reaches outside data with Exception
  // "Invalid input arguments"; a count <= 0 is the empty range.
  static TBytes EncodeRange(const TBytes& data, int32_t offset, int32_t count);
  // Encodes `count` bytes at data + offset into output + outOffset, which
  // must have room for outCount := 4 * ceil(count / 3) characters.
  static void EncodeBlock(const uint8_t* data, int32_t offset, int32_t count, uint8_t* output,
                          int32_t outOffset, int32_t& outCount);

  // The bytes of all of the text data.
  static TBytes Decode(const TBytes& data);
  // The bytes of `count` characters of data from offset, up to the first "=".
  static TBytes DecodeRange(const TBytes& data, int32_t offset, int32_t count);
  // The decoding core, over `count` characters at data + offset; output +
  // outOffset must have room for count * 3 / 4 bytes.  Characters of code
  // 128 and up and characters outside the alphabet are skipped; "=" sets
  // endReached and stops.  outCount := the bytes of the groups of 4 digits
  // completed, or every byte produced when endReached is set on return (a
  // caller passes it in as true for the last piece of a text).  remaining :=
  // the characters after the one that completed the last group (count when
  // none was completed), for a caller that decodes a text in pieces.
  static void DecodeBlock(const uint8_t* data, int32_t offset, int32_t count, uint8_t* output,
                          int32_t outOffset, int32_t& outCount, int32_t& remaining,
                          bool& endReached);

  // Encode or decode source from its position to its end, writing at dest's
  // position, in chunks of 65535 bytes (a multiple of 3, so only the last
  // chunk of a text ends in "=").  DecodeStream stops at the first "=" and
  // sets dest's size to its position at the end.  A null stream, or the same
  // stream twice, raises Exception SInvalidInputArgs (KxCryptoMessages.h);
  // the streams' own errors propagate.
  static void EncodeStream(TStream* source, TStream* dest);
  static void DecodeStream(TStream* source, TStream* dest);
};

// ---- Byte routines ----------------------------------------------------------

// Constants of LcgScramble: the multiplier and addend of the 32-bit linear
// congruential step (those of the well-known "quick and dirty" generator).
inline constexpr uint32_t kLcgMultiplier = 1664525u;
inline constexpr uint32_t kLcgAddend = 1013904223u;

// value rotated left by shift mod 32 bits.
inline uint32_t RotateLeft32(uint32_t value, int32_t shift) {
  return RotateLeft(value, static_cast<uint32_t>(shift));
}
// The low 4 bits of value in reverse order (0..15).
uint32_t Reverse4Bits(uint32_t value);
inline uint32_t ByteSwap32(uint32_t value) { return Swap32(value); }
inline uint64_t ByteSwap64(uint64_t value) { return Swap64(value); }
// Byte-swaps `count` 32-bit (64-bit) words from source into dest; source may
// be dest.
void ByteSwap32Array(const void* source, void* dest, int32_t count);
void ByteSwap64Array(const void* source, void* dest, int32_t count);
// The bytes of buffer from 4 * wordOffset on ^= data[0 .. count - 1]: whole
// 32-bit words first, then the count mod 4 bytes left.  A null buffer does
// nothing.  Inline: the chaining modes call it once a block.
inline void XorBlock(void* buffer, int32_t wordOffset, const void* data, int32_t count);
// 0 when the `count` bytes of a and b are equal, else b[i] - a[i] (unsigned
// bytes) at the first difference.  Runs in time that depends on count only,
// so it may compare secrets (tags, verifiers).
int32_t CompareBytes(const void* a, const void* b, int32_t count);
// Reverses the order of `count` bytes of buffer from offset, in place.
void ReverseBytes(void* buffer, int32_t offset, int32_t count);

// The value at buffer + offset: ReadUInt32 little-endian, the BE forms
// big-endian.  The writes store value there in the same order.
inline uint32_t ReadUInt32(const void* buffer, int32_t offset);
inline void WriteUInt32(uint32_t value, void* buffer, int32_t offset);
inline uint32_t ReadUInt32BE(const void* buffer, int32_t offset);
inline void WriteUInt32BE(uint32_t value, void* buffer, int32_t offset);
inline uint64_t ReadUInt64BE(const void* buffer, int32_t offset);
inline void WriteUInt64BE(uint64_t value, void* buffer, int32_t offset);

// The random generator's byte scrambler: for each byte b of buffer in order,
// state := (state ^ b) * kLcgMultiplier + kLcgAddend (mod 2^32) and the byte
// becomes the top 8 bits of state.  Returns the final state; a null buffer
// returns state unchanged.
uint32_t LcgScramble(uint32_t state, void* buffer, int32_t count);

// ---- Inline definitions -----------------------------------------------------

namespace cryptobytes {
inline const uint8_t* At(const void* buffer, int32_t offset) {
  return static_cast<const uint8_t*>(buffer) + offset;
}
inline uint8_t* At(void* buffer, int32_t offset) { return static_cast<uint8_t*>(buffer) + offset; }
}  // namespace cryptobytes

inline uint32_t ReadUInt32(const void* buffer, int32_t offset) {
  return GetUInt32LE(cryptobytes::At(buffer, offset));
}
inline void WriteUInt32(uint32_t value, void* buffer, int32_t offset) {
  PutUInt32LE(cryptobytes::At(buffer, offset), value);
}
inline uint32_t ReadUInt32BE(const void* buffer, int32_t offset) {
  return GetUInt32BE(cryptobytes::At(buffer, offset));
}
inline void WriteUInt32BE(uint32_t value, void* buffer, int32_t offset) {
  PutUInt32BE(cryptobytes::At(buffer, offset), value);
}
inline uint64_t ReadUInt64BE(const void* buffer, int32_t offset) {
  return GetUInt64BE(cryptobytes::At(buffer, offset));
}
inline void WriteUInt64BE(uint64_t value, void* buffer, int32_t offset) {
  PutUInt64BE(cryptobytes::At(buffer, offset), value);
}

inline void XorBlock(void* buffer, int32_t wordOffset, const void* data, int32_t count) {
  if (!buffer) return;
  uint8_t* dst = static_cast<uint8_t*>(buffer) + 4 * wordOffset;
  const uint8_t* src = static_cast<const uint8_t*>(data);
  // Whole words in host order: XOR does not care about byte order.
  const int32_t words = count / 4;
  for (int32_t i = 0; i < words; ++i) {
    uint32_t x, y;
    std::memcpy(&x, dst + 4 * i, 4);
    std::memcpy(&y, src + 4 * i, 4);
    x ^= y;
    std::memcpy(dst + 4 * i, &x, 4);
  }
  for (int32_t i = 4 * words; i < count; ++i) dst[i] ^= src[i];
}

}  // namespace kx
