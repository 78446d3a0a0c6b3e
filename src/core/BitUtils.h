// Small bit routines on 32- and 64-bit words, and the library's byte swaps.
//
// Each routine is one template over the word type (any 32- or 64-bit
// integer, signed or not), so the 32-bit and 64-bit forms are the same code.
// Shifts and rotations take their count modulo the word's width and work on
// the unsigned pattern, so a shift right is always logical.  Everything here
// is a single expression, allocates nothing and holds no state: safe from any
// thread.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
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

// Logical shifts by Count mod width.
template <TBitWord T>
constexpr T ShiftRight(T x, unsigned count) {
  return static_cast<T>(static_cast<std::make_unsigned_t<T>>(x) >> (count % kBitWidth<T>));
}
template <TBitWord T>
constexpr T ShiftLeft(T x, unsigned count) {
  return static_cast<T>(static_cast<std::make_unsigned_t<T>>(x) << (count % kBitWidth<T>));
}

// Whether bit Count (mod width) of X is 1.
template <TBitWord T>
constexpr bool TestBit(T x, unsigned count) {
  return ((static_cast<std::make_unsigned_t<T>>(x) >> (count % kBitWidth<T>)) & 1u) != 0;
}
// Sets / clears bit Count (mod width) of X.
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

// Rotations by Count mod width; a count of 0 (or of the width) returns X.
template <TBitWord T>
constexpr T RotateLeft(T x, unsigned count) {
  return static_cast<T>(std::rotl(static_cast<std::make_unsigned_t<T>>(x), static_cast<int>(count % kBitWidth<T>)));
}
template <TBitWord T>
constexpr T RotateRight(T x, unsigned count) {
  return static_cast<T>(std::rotr(static_cast<std::make_unsigned_t<T>>(x), static_cast<int>(count % kBitWidth<T>)));
}

// The bytes of V in reverse order: the one byte swap of the library.
constexpr uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }
constexpr uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
constexpr uint64_t Swap64(uint64_t v) { return __builtin_bswap64(v); }

// The signed 16-bit value in the low half of X, widened to 32 bits.
constexpr int32_t SignExtend16(uint32_t x) { return static_cast<int16_t>(static_cast<uint16_t>(x)); }

// Bytes 1 to 4 of Buffer (the four after its first byte) as a big-endian
// unsigned 32-bit value.
constexpr uint32_t ReadUInt32BEFromByte1(const uint8_t* buffer) {
  return (uint32_t{buffer[1]} << 24) | (uint32_t{buffer[2]} << 16) | (uint32_t{buffer[3]} << 8) | buffer[4];
}

// Whether Obj is an instance of AClass or of one of its descendants, by class
// identity; false for a null Obj.
inline bool IsInstanceOf(const TKxObject* obj, const TClassInfo* aClass) {
  return obj != nullptr && obj->ClassType()->InheritsFrom(aClass);
}

}  // namespace kx
