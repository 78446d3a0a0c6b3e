// BINARY_FLOAT and BINARY_DOUBLE values as they travel on the wire.
//
// The server keeps these values so that their bytes sort like the numbers:
// the IEEE 754 bits most significant byte first, with the sign bit set for
// a value whose sign bit is clear (positive numbers and +0), and every bit
// inverted for a value whose sign bit is set (negative numbers and -0).  So
//
//   1.0f  3F 80 00 00  ->  BF 80 00 00
//  -1.0f  BF 80 00 00  ->  40 7F FF FF
//
// NaN payloads and infinities pass through unchanged apart from that.
// Stateless and header-only; the fixed-size spans make the byte count a
// compile-time contract.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "core/BitUtils.h"

namespace kx {

template <class T>
class TNetBinaryFloating {
  using TBits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
  static_assert(sizeof(T) == sizeof(TBits));

 public:
  static constexpr size_t Size = sizeof(T);
  using TWire = std::array<uint8_t, Size>;

  static T FromBytes(std::span<const uint8_t, Size> bytes) {
    // One load and a byte swap: a value of every fetched row comes here.
    TBits bits;
    std::memcpy(&bits, bytes.data(), Size);
    if constexpr (std::endian::native == std::endian::little) {
      if constexpr (Size == 4)
        bits = Swap32(bits);
      else
        bits = Swap64(bits);
    }
    bits = (bits & kSignBit) ? bits & ~kSignBit : ~bits;
    return std::bit_cast<T>(bits);
  }

  static TWire ToBytes(T value) {
    TBits bits = std::bit_cast<TBits>(value);
    bits = (bits & kSignBit) ? ~bits : bits | kSignBit;
    TWire out;
    for (size_t i = 0; i < Size; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * (Size - 1 - i)));
    return out;
  }

 private:
  static constexpr TBits kSignBit = TBits{1} << (8 * Size - 1);
};

using TNetBinaryFloat = TNetBinaryFloating<float>;
using TNetBinaryDouble = TNetBinaryFloating<double>;

}  // namespace kx
