// Hex text of bytes and UTF-16 units: the one hex helper of the tests.
//
// Expected values are written as hex text (copied from a standard, from
// Python or from OpenSSL) and results are compared as hex text, so that a
// failure prints readable bytes.  FromHex reads pairs of digits of either
// case and skips blanks and line breaks between them; any other character,
// or a digit without its pair, fails the running test, so that a mistyped
// vector cannot pass.  Header-only and stateless.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/KxTypes.h"

namespace kx::test {

enum class THexCase { Lower, Upper };

// The bytes of hex text.
TBytes FromHex(std::string_view hex);
// The UTF-16 units of hex text, four digits per unit, most significant
// first (blanks between groups skipped, as in FromHex).
std::u16string UnitsFromHex(std::string_view hex);

// Two digits per byte, no separators.
std::string ToHex(const void* data, size_t size, THexCase letters = THexCase::Lower);
inline std::string ToHex(std::span<const uint8_t> bytes, THexCase letters = THexCase::Lower) {
  return ToHex(bytes.data(), bytes.size(), letters);
}
inline std::string ToHex(std::string_view bytes, THexCase letters = THexCase::Lower) {
  return ToHex(bytes.data(), bytes.size(), letters);
}
// Four digits per UTF-16 unit, most significant first, `separator` between
// units.
std::string UnitsToHex(std::u16string_view units, THexCase letters = THexCase::Upper,
                       std::string_view separator = "");

// ---- Inline definitions -----------------------------------------------------

namespace hex {

inline int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Calls put(value) for every group of `digits` hex digits of the text.
template <class Put>
void ReadGroups(std::string_view hex, int digits, Put put) {
  uint32_t value = 0;
  int held = 0;
  for (char c : hex) {
    if (IsBlank(c)) continue;
    const int d = DigitValue(c);
    if (d < 0) {
      ADD_FAILURE() << "not a hex digit: '" << c << "' in \"" << hex << "\"";
      return;
    }
    value = value << 4 | static_cast<uint32_t>(d);
    if (++held == digits) {
      put(value);
      value = 0;
      held = 0;
    }
  }
  if (held != 0) ADD_FAILURE() << "hex digits left over in \"" << hex << "\"";
}

inline void Append(std::string& out, uint32_t value, int digits, THexCase letters) {
  const char* alphabet = letters == THexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += alphabet[(value >> shift) & 15];
}

}  // namespace hex

inline TBytes FromHex(std::string_view hex) {
  TBytes out;
  hex::ReadGroups(hex, 2, [&](uint32_t v) { out.push_back(static_cast<uint8_t>(v)); });
  return out;
}

inline std::u16string UnitsFromHex(std::string_view hex) {
  std::u16string out;
  hex::ReadGroups(hex, 4, [&](uint32_t v) { out += static_cast<char16_t>(v); });
  return out;
}

inline std::string ToHex(const void* data, size_t size, THexCase letters) {
  std::string out;
  out.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) hex::Append(out, static_cast<const uint8_t*>(data)[i], 2, letters);
  return out;
}

inline std::string UnitsToHex(std::u16string_view units, THexCase letters, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    if (i > 0) out += separator;
    hex::Append(out, units[i], 4, letters);
  }
  return out;
}

}  // namespace kx::test
