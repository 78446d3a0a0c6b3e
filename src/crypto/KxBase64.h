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
// endian reads and writes, the generator's byte scrambler; SecureWipe comes
// along from KxSecureWipe.h)
// serve the ciphers, modes, hashes and the random generator.  They check no
// bounds: offsets and counts are preconditions the caller meets.  Offsets
// and counts are in bytes unless the name says words.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/BitUtils.h"
#include "core/KxTypes.h"
#include "crypto/KxSecureWipe.h"

namespace kx {

class TStream;  // core/KxStreams.h

// Failure text of the crypto units for arguments they cannot work with.
inline constexpr const char* SInvalidInputArgs = "Invalid input arguments";

class TBase64 {
 public:
  // Layout of the text: 3 bytes b0 b1 b2 become the 4 digits
  //   b0 >> 2,  (b0 & 3) << 4 | b1 >> 4,  (b1 & 15) << 2 | b2 >> 6,  b2 & 63
  // A last group of 2 bytes gives 3 digits and "=", of 1 byte 2 digits and
  // "==".  Alphabet: the 64 digit characters, then the fill character.
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  static constexpr uint8_t kFill = '=';

  // The text of all of Data.
  static TBytes Encode(const TBytes& data);
  // The text of Count bytes of Data from Offset: 4 * ceil(Count / 3) bytes.
  static TBytes EncodeRange(const TBytes& data, int32_t offset, int32_t count);
  // Encodes Count bytes at Data + Offset into Output + OutOffset, which must
  // have room for OutCount := 4 * ceil(Count / 3) characters.
  static void EncodeBlock(const uint8_t* data, int32_t offset, int32_t count, uint8_t* output,
                          int32_t outOffset, int32_t& outCount);

  // The bytes of all of the text Data.
  static TBytes Decode(const TBytes& data);
  // The bytes of Count characters of Data from Offset, up to the first "=".
  static TBytes DecodeRange(const TBytes& data, int32_t offset, int32_t count);
  // The decoding core, over Count characters at Data + Offset; Output +
  // OutOffset must have room for Count * 3 / 4 bytes.  Characters of code 128
  // and up and characters outside the alphabet are skipped; "=" sets
  // EndReached and stops.  OutCount := the bytes of the groups of 4 digits
  // completed, or every byte produced when EndReached is set on return (a
  // caller passes it in as true for the last piece of a text).  Remaining :=
  // the characters after the one that completed the last group (Count when
  // none was completed), for a caller that decodes a text in pieces.
  static void DecodeBlock(const uint8_t* data, int32_t offset, int32_t count, uint8_t* output,
                          int32_t outOffset, int32_t& outCount, int32_t& remaining,
                          bool& endReached);

  // Encode or decode Source from its position to its end, writing at Dest's
  // position, in chunks of 65535 bytes (a multiple of 3, so only the last
  // chunk of a text ends in "=").  DecodeStream stops at the first "=" and
  // sets Dest's size to its position at the end.  A null stream, or the same
  // stream twice, raises Exception "Invalid input arguments"; the streams'
  // own errors propagate.
  static void EncodeStream(TStream* source, TStream* dest);
  static void DecodeStream(TStream* source, TStream* dest);
};

// ---- Byte routines ----------------------------------------------------------

// Constants of LcgScramble: the multiplier and addend of the 32-bit linear
// congruential step (those of the well-known "quick and dirty" generator).
inline constexpr uint32_t kLcgMultiplier = 1664525u;
inline constexpr uint32_t kLcgAddend = 1013904223u;

// Value rotated left by Shift mod 32 bits (the rotations of core/BitUtils.h
// under the name the crypto units use).
inline uint32_t RotateLeft32(uint32_t value, int32_t shift) {
  return RotateLeft(value, static_cast<uint32_t>(shift));
}
// The low 4 bits of Value in reverse order (0..15).
uint32_t Reverse4Bits(uint32_t value);
// The byte swaps of core/BitUtils.h under the crypto names.
inline uint32_t ByteSwap32(uint32_t value) { return Swap32(value); }
inline uint64_t ByteSwap64(uint64_t value) { return Swap64(value); }
// Byte-swaps Count 32-bit (64-bit) words from Source into Dest; Source may
// be Dest.
void ByteSwap32Array(const void* source, void* dest, int32_t count);
void ByteSwap64Array(const void* source, void* dest, int32_t count);
// The bytes of Buffer from 4 * WordOffset on ^= Data[0 .. Count - 1]: whole
// 32-bit words first, then the Count mod 4 bytes left.  A null Buffer does
// nothing.  Inline: the chaining modes call it once a block.
inline void XorBlock(void* buffer, int32_t wordOffset, const void* data, int32_t count);
// 0 when the Count bytes of A and B are equal, else B[i] - A[i] (unsigned
// bytes) at the first difference.  Runs in time that depends on Count only,
// so it may compare secrets (tags, verifiers).
int32_t CompareBytes(const void* a, const void* b, int32_t count);
// Reverses the order of Count bytes of Buffer from Offset, in place.
void ReverseBytes(void* buffer, int32_t offset, int32_t count);

inline uint32_t ReadUInt32(const void* buffer, int32_t offset);
inline void WriteUInt32(uint32_t value, void* buffer, int32_t offset);
inline uint32_t ReadUInt32BE(const void* buffer, int32_t offset);
inline void WriteUInt32BE(uint32_t value, void* buffer, int32_t offset);
inline uint64_t ReadUInt64BE(const void* buffer, int32_t offset);
inline void WriteUInt64BE(uint64_t value, void* buffer, int32_t offset);

// The random generator's byte scrambler: for each byte b of Buffer in order,
// State := (State ^ b) * kLcgMultiplier + kLcgAddend (mod 2^32) and the byte
// becomes the top 8 bits of State.  Returns the final State; a null Buffer
// returns State unchanged.
uint32_t LcgScramble(uint32_t state, void* buffer, int32_t count);

// Secrets are wiped with SecureWipe (crypto/KxSecureWipe.h, included here).

// ---- Inline definitions -----------------------------------------------------

namespace detail {
template <class T>
inline T LoadRaw(const void* buffer, int32_t offset) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(buffer) + offset, sizeof v);
  return v;
}
template <class T>
inline void StoreRaw(T value, void* buffer, int32_t offset) {
  std::memcpy(static_cast<uint8_t*>(buffer) + offset, &value, sizeof value);
}
template <class T>
inline T Swapped(T v) {
  if constexpr (sizeof(T) == 4) return Swap32(v);
  else return Swap64(v);
}
template <class T>
inline T ToLittle(T v) {
  if constexpr (std::endian::native == std::endian::little) return v;
  else return Swapped(v);
}
template <class T>
inline T ToBig(T v) {
  if constexpr (std::endian::native == std::endian::big) return v;
  else return Swapped(v);
}
}  // namespace detail

inline uint32_t ReadUInt32(const void* buffer, int32_t offset) {
  return detail::ToLittle(detail::LoadRaw<uint32_t>(buffer, offset));
}
inline void WriteUInt32(uint32_t value, void* buffer, int32_t offset) {
  detail::StoreRaw(detail::ToLittle(value), buffer, offset);
}
inline uint32_t ReadUInt32BE(const void* buffer, int32_t offset) {
  return detail::ToBig(detail::LoadRaw<uint32_t>(buffer, offset));
}
inline void WriteUInt32BE(uint32_t value, void* buffer, int32_t offset) {
  detail::StoreRaw(detail::ToBig(value), buffer, offset);
}
inline uint64_t ReadUInt64BE(const void* buffer, int32_t offset) {
  return detail::ToBig(detail::LoadRaw<uint64_t>(buffer, offset));
}
inline void WriteUInt64BE(uint64_t value, void* buffer, int32_t offset) {
  detail::StoreRaw(detail::ToBig(value), buffer, offset);
}

inline void XorBlock(void* buffer, int32_t wordOffset, const void* data, int32_t count) {
  if (!buffer) return;
  uint8_t* dst = static_cast<uint8_t*>(buffer) + 4 * wordOffset;
  const uint8_t* src = static_cast<const uint8_t*>(data);
  int32_t words = count / 4;
  for (int32_t i = 0; i < words; ++i)
    detail::StoreRaw(detail::LoadRaw<uint32_t>(dst, 4 * i) ^ detail::LoadRaw<uint32_t>(src, 4 * i),
                     dst, 4 * i);
  for (int32_t i = 4 * words; i < count; ++i) dst[i] ^= src[i];
}

}  // namespace kx
