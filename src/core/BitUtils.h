// Small bit routines on 32- and 64-bit words, the library's byte swaps, and
// its one home for reading and writing integers in a fixed byte order.
//
// Each bit routine is one template over the word type (any 32- or 64-bit
// integer, signed or not), so the 32-bit and 64-bit forms are the same code.
// Shifts and rotations take their count modulo the word's width and work on
// the unsigned pattern, so a shift right is always logical.
//
// Byte order: GetUInt16BE .. PutUInt64LE read and write unsigned 16-, 32-
// and 64-bit values at a byte pointer, most significant byte first (BE:
// big-endian, network order) or least significant byte first (LE:
// little-endian), whatever the host's own order.  The pointer needs no
// alignment; the bytes must exist (unchecked).  Code that reads or writes a
// wire format, a hash block or a cipher block goes through them instead of
// shifting bytes by hand or copying host-order words.
//
// Everything here is a single expression or a fixed short loop, allocates
// nothing and holds no state: safe from any thread.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/KxObject.h"

namespace kx {

template <typename T>
concept TBitWord = std::integral<T> && !std::same_as<T, bool> && (sizeof(T) == 4 || sizeof(T) == 8);

template <TBitWord T>
inline constexpr unsigned kBitWidth = sizeof(T) * 8;

template <TBitWord T>
constexpr T BitAnd(T a, T b) { return a & b; }
template <TBitWord T>
constexpr T BitOr(T a, T b) { return a | b; }
template <TBitWord T>
constexpr T BitXor(T a, T b) { return a ^ b; }
template <TBitWord T>
constexpr T BitNot(T a) { return static_cast<T>(~a); }

// Logical shifts by count mod width.
template <TBitWord T>
constexpr T ShiftRight(T x, unsigned count) {
  return static_cast<T>(static_cast<std::make_unsigned_t<T>>(x) >> (count % kBitWidth<T>));
}
template <TBitWord T>
constexpr T ShiftLeft(T x, unsigned count) {
  return static_cast<T>(static_cast<std::make_unsigned_t<T>>(x) << (count % kBitWidth<T>));
}

// Whether bit count (mod width) of x is 1.
template <TBitWord T>
constexpr bool TestBit(T x, unsigned count) {
  return ((static_cast<std::make_unsigned_t<T>>(x) >> (count % kBitWidth<T>)) & 1u) != 0;
}
// Sets / clears bit count (mod width) of x.
template <TBitWord T>
constexpr void SetBit(T& x, unsigned count) {
  using U = std::make_unsigned_t<T>;
  x = static_cast<T>(static_cast<U>(x) | (U{1} << (count % kBitWidth<T>)));
}
template <TBitWord T>
constexpr void ClearBit(T& x, unsigned count) {
  using U = std::make_unsigned_t<T>;
  x = static_cast<T>(static_cast<U>(x) & ~(U{1} << (count % kBitWidth<T>)));
}

// Rotations by count mod width; a count of 0 (or of the width) returns x.
template <TBitWord T>
constexpr T RotateLeft(T x, unsigned count) {
  return static_cast<T>(std::rotl(static_cast<std::make_unsigned_t<T>>(x), static_cast<int>(count % kBitWidth<T>)));
}
template <TBitWord T>
constexpr T RotateRight(T x, unsigned count) {
  return static_cast<T>(std::rotr(static_cast<std::make_unsigned_t<T>>(x), static_cast<int>(count % kBitWidth<T>)));
}

// The bytes of v in reverse order: the one byte swap of the library.
constexpr uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }
constexpr uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
constexpr uint64_t Swap64(uint64_t v) { return __builtin_bswap64(v); }

// The signed 16-bit value in the low half of x, widened to 32 bits.
constexpr int32_t SignExtend16(uint32_t x) { return static_cast<int16_t>(static_cast<uint16_t>(x)); }

// ---- Byte order ------------------------------------------------------------

// The unsigned integers that the byte-order routines read and write.
template <typename T>
concept TByteOrderWord = std::unsigned_integral<T> && (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

// The value of sizeof(T) bytes at p, most significant first (GetBigEndian)
// or least significant first (GetLittleEndian).
template <TByteOrderWord T>
constexpr T GetBigEndian(const uint8_t* p);
template <TByteOrderWord T>
constexpr T GetLittleEndian(const uint8_t* p);
// Stores value's sizeof(T) bytes at p in that order.
template <TByteOrderWord T>
constexpr void PutBigEndian(uint8_t* p, T value);
template <TByteOrderWord T>
constexpr void PutLittleEndian(uint8_t* p, T value);

// The same by width, for call sites that name the field they read.
constexpr uint16_t GetUInt16BE(const uint8_t* p) { return GetBigEndian<uint16_t>(p); }
constexpr uint32_t GetUInt32BE(const uint8_t* p) { return GetBigEndian<uint32_t>(p); }
constexpr uint64_t GetUInt64BE(const uint8_t* p) { return GetBigEndian<uint64_t>(p); }
constexpr uint16_t GetUInt16LE(const uint8_t* p) { return GetLittleEndian<uint16_t>(p); }
constexpr uint32_t GetUInt32LE(const uint8_t* p) { return GetLittleEndian<uint32_t>(p); }
constexpr uint64_t GetUInt64LE(const uint8_t* p) { return GetLittleEndian<uint64_t>(p); }
constexpr void PutUInt16BE(uint8_t* p, uint16_t value) { PutBigEndian(p, value); }
constexpr void PutUInt32BE(uint8_t* p, uint32_t value) { PutBigEndian(p, value); }
constexpr void PutUInt64BE(uint8_t* p, uint64_t value) { PutBigEndian(p, value); }
constexpr void PutUInt16LE(uint8_t* p, uint16_t value) { PutLittleEndian(p, value); }
constexpr void PutUInt32LE(uint8_t* p, uint32_t value) { PutLittleEndian(p, value); }
constexpr void PutUInt64LE(uint8_t* p, uint64_t value) { PutLittleEndian(p, value); }

// Bytes 1 to 4 of buffer (the four after its first byte) as a big-endian
// unsigned 32-bit value.
constexpr uint32_t ReadUInt32BEFromByte1(const uint8_t* buffer) { return GetUInt32BE(buffer + 1); }

// Whether obj is an instance of aClass or of one of its descendants, by class
// identity; false for a null obj.
inline bool IsInstanceOf(const TKxObject* obj, const TClassInfo* aClass) {
  return obj != nullptr && obj->ClassType()->InheritsFrom(aClass);
}

// ---- Inline definitions ----------------------------------------------------

namespace byteorder {

template <TByteOrderWord T>
constexpr T Swapped(T v) {
  if constexpr (sizeof(T) == 2) return Swap16(v);
  else if constexpr (sizeof(T) == 4) return Swap32(v);
  else return Swap64(v);
}

// v in the given byte order <-> the host's, both ways.
template <std::endian Order, TByteOrderWord T>
constexpr T Convert(T v) {
  static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
  if constexpr (Order == std::endian::native) return v;
  else return Swapped(v);
}

// One memcpy at run time (the compiler makes it a single load or store);
// byte by byte in constant evaluation, where memcpy is not allowed.
template <std::endian Order, TByteOrderWord T>
constexpr T Get(const uint8_t* p) {
  if (std::is_constant_evaluated()) {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
      v = static_cast<T>(v | T{p[Order == std::endian::big ? sizeof(T) - 1 - i : i]} << (8 * i));
    return v;
  }
  T v;
  std::memcpy(&v, p, sizeof v);
  return Convert<Order>(v);
}

template <std::endian Order, TByteOrderWord T>
constexpr void Put(uint8_t* p, T value) {
  if (std::is_constant_evaluated()) {
    for (size_t i = 0; i < sizeof(T); ++i)
      p[Order == std::endian::big ? sizeof(T) - 1 - i : i] = static_cast<uint8_t>(value >> (8 * i));
    return;
  }
  const T v = Convert<Order>(value);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace byteorder

template <TByteOrderWord T>
constexpr T GetBigEndian(const uint8_t* p) { return byteorder::Get<std::endian::big, T>(p); }
template <TByteOrderWord T>
constexpr T GetLittleEndian(const uint8_t* p) { return byteorder::Get<std::endian::little, T>(p); }
template <TByteOrderWord T>
constexpr void PutBigEndian(uint8_t* p, T value) { byteorder::Put<std::endian::big>(p, value); }
template <TByteOrderWord T>
constexpr void PutLittleEndian(uint8_t* p, T value) { byteorder::Put<std::endian::little>(p, value); }

// Copies n bytes, for the many copies of a few bytes on the fetch paths:
// up to 32 bytes with two fixed-size moves that may overlap (a call to
// memcpy costs more than such a copy), longer runs with memcpy.
[[gnu::always_inline]] inline void CopyShortBytes(void* to, const void* from, size_t n) {
  auto* d = static_cast<uint8_t*>(to);
  const auto* s = static_cast<const uint8_t*>(from);
  if (n > 32) {
    std::memcpy(d, s, n);
  } else if (n >= 16) {
    std::memcpy(d, s, 16);
    std::memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else if (n > 0) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

}  // namespace kx
