// NUMBER images to 64-bit integers for integer defines and out binds.
#include "oracle/direct/OraNetFetchInteger.h"

#include <charconv>
#include <string_view>
#include <system_error>

#include "oracle/call/OraNumber.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

constexpr int32_t kNetIntegerOverflowCode = 1455;
constexpr const char* SNetIntegerOverflow = "ORA-01455: converting column overflows integer datatype\n";

// 100^10 = 10^20 is past 2^64 (about 1.8 x 10^19): a whole number below
// 2^64 has a base-100 exponent of at most 9.
constexpr int kNetIntegerMaxExponent = 9;

}  // namespace

[[noreturn]] void RaiseNetIntegerOverflow() { RaiseDBError(kNetIntegerOverflowCode, SNetIntegerOverflow); }

// The layout is the one documented in OraNumber.h: exponent byte, base-100
// digits (d + 1 positive, 101 - d negative), and for a negative value of
// fewer than twenty digits the terminator 102.
bool NetNumberToIntegerFast(std::span<const uint8_t> number, TNetFetchInteger& value) {
  const size_t size = number.size();
  if (size == 1 && number[0] == kOraNumberZero) {
    value = {};
    return true;
  }
  if (size < 2 || size > static_cast<size_t>(kOraNumberMaxBytes)) return false;
  const uint8_t head = number[0];
  const bool negative = (head & 0x80) == 0;
  if (negative && number[size - 1] != kOraNumberTerminator) return false;
  const size_t count = size - (negative ? 2 : 1);
  const int exponent = (negative ? ~head & 0x7F : head & 0x7F) - 65;
  // Fewer than one digit, a value below 1, one of 10^20 or more (this takes
  // in positive infinity, 0xFF 0x65) or digits past the units: exact path.
  if (count == 0 || exponent < 0 || exponent > kNetIntegerMaxExponent ||
      count > static_cast<size_t>(exponent) + 1)
    return false;
  // Below 100^9 = 10^18 no value reaches 2^64: only a tenth base-100
  // position needs its steps checked.
  const bool checked = exponent == kNetIntegerMaxExponent;
  uint64_t magnitude = 0;
  for (size_t i = 1; i <= count; ++i) {
    const unsigned byte = number[i];
    // Out-of-range bytes wrap to large unsigned digits and are refused.
    const unsigned digit = negative ? 101u - byte : byte - 1u;
    if (digit > 99) return false;
    if (!checked) {
      magnitude = magnitude * 100 + digit;
    } else if (__builtin_mul_overflow(magnitude, uint64_t{100}, &magnitude) ||
               __builtin_add_overflow(magnitude, uint64_t{digit}, &magnitude)) {
      return false;
    }
  }
  // Units below the last digit sent are zeros.
  for (size_t i = count; i <= static_cast<size_t>(exponent); ++i)
    if (__builtin_mul_overflow(magnitude, uint64_t{100}, &magnitude)) return false;
  value.Negative = negative && magnitude != 0;
  value.Magnitude = magnitude;
  return true;
}

TNetFetchInteger NetNumberToIntegerExact(std::span<const uint8_t> number) {
  TNetFetchInteger result;
  if (TOCINumber::IsInfinity(number)) RaiseNetIntegerOverflow();
  TOraNumberText buffer;
  std::string_view text = TOCINumber::ToText(number, buffer);
  if (!text.empty() && text.front() == '-') {
    result.Negative = true;
    text.remove_prefix(1);
  }
  // The whole part ends at the decimal separator, whichever the settings use.
  const std::string_view digits = text.substr(0, text.find_first_not_of("0123456789"));
  if (!digits.empty()) {
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result.Magnitude);
    if (error != std::errc() || end != digits.data() + digits.size()) RaiseNetIntegerOverflow();
  }
  if (result.Magnitude == 0) result.Negative = false;
  return result;
}

TNetFetchInteger NetNumberToInteger(std::span<const uint8_t> number) {
  TNetFetchInteger value;
  if (NetNumberToSmallInteger(number.data(), number.size(), value) || NetNumberToIntegerFast(number, value))
    return value;
  return NetNumberToIntegerExact(number);
}

}  // namespace kx
