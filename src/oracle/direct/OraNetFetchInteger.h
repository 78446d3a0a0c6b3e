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

#include <cstdint>
#include <span>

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

// Any image: the value truncated toward zero.  An infinity or a magnitude
// of 2^64 or more raises ORA-01455 (EDBError 1455); malformed bytes raise
// as TOCINumber's decoding does.
TNetFetchInteger NetNumberToIntegerExact(std::span<const uint8_t> number);

// The fast path where it applies, else the exact one.
TNetFetchInteger NetNumberToInteger(std::span<const uint8_t> number);

// ORA-01455: a fetched value outside the range of its integer define.
[[noreturn]] void RaiseNetIntegerOverflow();

}  // namespace kx
