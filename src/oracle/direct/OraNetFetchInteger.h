// Fetched NUMBER values as 64-bit integers: the conversion behind the
// integer defines and out binds (external types 3 and 68) of direct mode.
//
// A value comes back as sign and magnitude, so that both the signed and the
// unsigned 64-bit ranges can be checked without wrapping; a fraction is
// truncated toward zero and a zero is never negative.
// NetNumberToInteger is the one the row reader calls: whole numbers whose
// magnitude fits 64 bits (nearly every cell of an integer define) are
// decoded straight from their base-100 digits; every other image takes the
// exact path through the value's decimal text, which settles truncation,
// ORA-01455 and malformed bytes.  Both paths are public so that they can be
// held against each other.  Stateless and reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "oracle/call/OraNumber.h"

namespace kx {

struct TNetFetchInteger {
  bool Negative = false;
  uint64_t Magnitude = 0;

  bool operator==(const TNetFetchInteger&) const = default;
};

// Decodes a well-formed image of a whole number of magnitude below 2^64
// into value.  Returns false, value untouched, for every other image:
// fractions, larger magnitudes, infinities, malformed bytes, and digit
// layouts the server does not write (explicit zero digits past the units,
// twenty-digit negatives without terminator).
bool NetNumberToIntegerFast(std::span<const uint8_t> number, TNetFetchInteger& value);

// The commonest images, inline for the row reader: a well-formed whole
// number of magnitude below 10^18 (at most nine base-100 digits, none past
// the units) into value.  Returns false, value untouched, for every other
// image, which NetNumberToIntegerFast or the exact path then take; where it
// returns true it agrees with them.
inline bool NetNumberToSmallInteger(const uint8_t* number, size_t size, TNetFetchInteger& value) {
  // The units that follow the last digit sent are zeros: the digits are
  // scaled by 100 to the power of their count.
  static constexpr uint64_t kPowersOf100[] = {
      1,           100,           10000,           1000000,           100000000,
      10000000000, 1000000000000, 100000000000000, 10000000000000000,
  };
  if (size < 2) {
    if (size != 1 || number[0] != kOraNumberZero) return false;
    value = {};
    return true;
  }
  const unsigned head = number[0];
  const bool negative = (head & 0x80) == 0;
  // Negative: digits 101 - d, a terminator 102 behind them (there is room
  // for it: at most nine digits).
  if (negative && number[size - 1] != kOraNumberTerminator) return false;
  const size_t count = size - (negative ? 2 : 1);
  // Below 65 the value is a fraction: the subtraction wraps past 8.
  const unsigned exponent = (negative ? ~head & 0x7F : head & 0x7F) - 65u;
  if (count == 0 || exponent > 8 || count > exponent + 1) return false;
  // One loop for both signs: a digit is 101 - byte (negative) or byte - 1,
  // that is the byte, negated or not, plus 101 or -1.  Out-of-range bytes
  // wrap to large unsigned digits and are refused.
  const unsigned flip = negative ? ~0u : 0u;
  const unsigned offset = negative ? 101u : ~0u;
  uint64_t magnitude = 0;
  for (const uint8_t *digits = number + 1, *end = digits + count; digits != end; ++digits) {
    const unsigned digit = ((*digits ^ flip) - flip) + offset;
    if (digit > 99) return false;
    magnitude = magnitude * 100 + digit;
  }
  magnitude *= kPowersOf100[exponent + 1 - count];
  value.Negative = negative && magnitude != 0;
  value.Magnitude = magnitude;
  return true;
}

// Any image: the value truncated toward zero.  An infinity or a magnitude
// of 2^64 or more raises ORA-01455 (EDBError 1455); malformed bytes raise
// as TOCINumber's decoding does.
TNetFetchInteger NetNumberToIntegerExact(std::span<const uint8_t> number);

// The fast path where it applies, else the exact one.
TNetFetchInteger NetNumberToInteger(std::span<const uint8_t> number);

// ORA-01455: a fetched value outside the range of its integer define.
[[noreturn]] void RaiseNetIntegerOverflow();

}  // namespace kx
