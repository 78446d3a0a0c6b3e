#include "oracle/call/OraNumber.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/KxExceptions.h"
#include "core/KxFormat.h"

namespace kx {

namespace {

enum class TNumberKind { NegativeInfinity, Negative, Zero, Positive, PositiveInfinity };

// Decoded value bytes: Kind, and for finite non-zero values the exponent e
// and the base-100 digits d1..dm (0..99 each).
struct TNumberParts {
  TNumberKind Kind;
  int Exponent;
  int Count;
  uint8_t Digits[kOraNumberMaxDigits];
};

[[noreturn]] void RaiseNumberBytesInvalid() { throw Exception(SOraNumberInvalidBytes); }
[[noreturn]] void RaiseNumberOverflow() { throw Exception(SOraNumberOverflow); }
[[noreturn]] void RaiseNumberTextInvalid(std::string_view text) {
  throw Exception(Format(SOraNumberNotValid, {text}));
}

// Reads the bytes into parts; each mantissa digit d at index i (most
// significant first) goes to digit(i, d) instead of parts.Digits.
template <class TDigit>
void DecodeNumberDigits(std::span<const uint8_t> bytes, TNumberParts& parts, TDigit digit) {
  const size_t n = bytes.size();
  if (n == 0 || n > kOraNumberMaxBytes) RaiseNumberBytesInvalid();
  const uint8_t head = bytes[0];
  if (n == 1) {
    if (head == kOraNumberZero)
      parts.Kind = TNumberKind::Zero;
    else if (head == kOraNumberNegativeInfinity)
      parts.Kind = TNumberKind::NegativeInfinity;
    else
      RaiseNumberBytesInvalid();
    return;
  }
  if (n == 2 && head == kOraNumberPositiveInfinity[0] && bytes[1] == kOraNumberPositiveInfinity[1]) {
    parts.Kind = TNumberKind::PositiveInfinity;
    return;
  }
  if (head & 0x80) {
    parts.Kind = TNumberKind::Positive;
    parts.Exponent = (head & 0x7F) - 65;
    parts.Count = static_cast<int>(n) - 1;
    for (int i = 0; i < parts.Count; ++i) {
      const unsigned b = bytes[i + 1];
      if (b < 1 || b > 100) RaiseNumberBytesInvalid();
      digit(i, static_cast<uint8_t>(b - 1));
    }
    return;
  }
  parts.Kind = TNumberKind::Negative;
  parts.Exponent = (~head & 0x7F) - 65;
  // Twenty digits leave no room for the terminator; fewer are followed by it.
  if (n == kOraNumberMaxBytes && bytes[n - 1] != kOraNumberTerminator) {
    parts.Count = kOraNumberMaxDigits;
  } else {
    if (bytes[n - 1] != kOraNumberTerminator) RaiseNumberBytesInvalid();
    parts.Count = static_cast<int>(n) - 2;
    if (parts.Count == 0) RaiseNumberBytesInvalid();
  }
  for (int i = 0; i < parts.Count; ++i) {
    const unsigned b = bytes[i + 1];
    if (b < 2 || b > 101) RaiseNumberBytesInvalid();
    digit(i, static_cast<uint8_t>(101 - b));
  }
}

void DecodeNumber(std::span<const uint8_t> bytes, TNumberParts& parts) {
  DecodeNumberDigits(bytes, parts, [&parts](int i, uint8_t d) { parts.Digits[i] = d; });
}

// Drops zero digits at both ends (the server writes none, but the bytes
// can hold them), so that equal values have equal parts; no digit left is
// zero.
void TrimNumberParts(TNumberParts& parts) {
  if (parts.Kind != TNumberKind::Positive && parts.Kind != TNumberKind::Negative) return;
  while (parts.Count > 0 && parts.Digits[parts.Count - 1] == 0) --parts.Count;
  int first = 0;
  while (first < parts.Count && parts.Digits[first] == 0) ++first;
  if (first == parts.Count) {
    parts.Kind = TNumberKind::Zero;
    return;
  }
  std::memmove(parts.Digits, parts.Digits + first, static_cast<size_t>(parts.Count - first));
  parts.Count -= first;
  parts.Exponent -= first;
}

void SetNumberZero(TOCINumberValue& number) {
  number.Length = 1;
  number.Bytes[0] = kOraNumberZero;
}

void SetNumberInfinity(bool negative, TOCINumberValue& number) {
  if (negative) {
    number.Length = 1;
    number.Bytes[0] = kOraNumberNegativeInfinity;
  } else {
    number.Length = 2;
    number.Bytes[0] = kOraNumberPositiveInfinity[0];
    number.Bytes[1] = kOraNumberPositiveInfinity[1];
  }
}

// Writes the value of the decimal digits digit(0) .. digit(count - 1), the
// first (non-zero) standing for 10^power, the last non-zero.  False when
// they need more than 20 base-100 digits or the exponent is out of range.
template <class Digit>
bool EncodeNumberDigits(bool negative, int count, int power, TOCINumberValue& number, Digit digit) {
  // 10^power is the tens place of its pair when power is odd, the units
  // place when even (a zero then pairs with the first digit); e = floor(power / 2).
  const int exponent = power >= 0 ? power / 2 : -((1 - power) / 2);
  const int lead = power - 2 * exponent == 0 ? 1 : 0;
  const int pairs = (count + lead + 1) / 2;
  if (pairs > kOraNumberMaxDigits || exponent < kOraNumberMinExponent || exponent > kOraNumberMaxExponent)
    return false;
  // The stored byte of a pair: value + 1, or 101 - value for negatives.
  const int base = negative ? 101 : 1, sign = negative ? -1 : 1;
  for (int i = 0; i < pairs; ++i) {
    const int tens = 2 * i - lead;
    const int value = (tens >= 0 ? digit(tens) * 10 : 0) + (tens + 1 < count ? digit(tens + 1) : 0);
    number.Bytes[i + 1] = static_cast<uint8_t>(base + sign * value);
  }
  number.Bytes[0] = static_cast<uint8_t>(negative ? 0x3E - exponent : 0xC1 + exponent);
  number.Length = static_cast<uint8_t>(pairs + 1);
  if (negative && pairs < kOraNumberMaxDigits) number.Bytes[number.Length++] = kOraNumberTerminator;
  return true;
}

TBytes NumberBytes(const TOCINumberValue& number) {
  return TBytes(number.Bytes, number.Bytes + number.Length);
}

int NumberKindRank(TNumberKind kind) {
  switch (kind) {
    case TNumberKind::NegativeInfinity: return -2;
    case TNumberKind::Negative: return -1;
    case TNumberKind::Zero: return 0;
    case TNumberKind::Positive: return 1;
    case TNumberKind::PositiveInfinity: return 2;
  }
  return 0;
}

// 10^0 .. 10^22: every one is a double exactly, so a product or quotient of
// an integer below 2^53 and one of them is correctly rounded.
constexpr double kNumberExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kNumberMaxExactPower = 22;
constexpr uint64_t kNumberMaxExactMantissa = uint64_t{1} << 53;

// "00" .. "99".
constexpr char kNumberDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* WriteNumberDigitPairs(char* out, const TNumberParts& parts) {
  for (int i = 0; i < parts.Count; ++i) {
    std::memcpy(out, kNumberDigitPairs + 2 * parts.Digits[i], 2);
    out += 2;
  }
  return out;
}

// 10^0 .. 10^19.
constexpr uint64_t kNumberPowersOfTen[] = {
    1,           10,           100,           1000,           10000,           100000,           1000000,
    10000000,    100000000,    1000000000,    10000000000,    100000000000,    1000000000000,    10000000000000,
    100000000000000, 1000000000000000, 10000000000000000, 100000000000000000, 1000000000000000000,
    10000000000000000000u};

// Writes mantissa x 10^power, mantissa > 0 and below 10^18 when power is odd
// (it is then multiplied by 10, so that power names a base-100 place).
// False, with number untouched, when the exponent is out of range.
bool EncodeNumberMantissa(bool negative, uint64_t mantissa, int power, TOCINumberValue& number) {
  if (power & 1) {
    mantissa *= 10;
    --power;
  }
  while (mantissa % 100 == 0) {
    mantissa /= 100;
    power += 2;
  }
  // Decimal digits from the bit length, then base-100 digits.
  const int bits = 64 - std::countl_zero(mantissa);
  const int guess = (bits * 1233) >> 12;
  const int decimals = guess + (mantissa >= kNumberPowersOfTen[guess] ? 1 : 0);
  const int count = (decimals + 1) / 2;
  const int exponent = power / 2 + count - 1;
  if (exponent < kOraNumberMinExponent || exponent > kOraNumberMaxExponent) return false;
  // The ten base-100 digits of the mantissa, split in halves of halves so
  // that the divisions do not wait on each other; the last `count` count.
  uint8_t digits[10];
  const uint64_t top = mantissa / 10000000000000000, rest = mantissa % 10000000000000000;
  digits[0] = static_cast<uint8_t>(top / 100);
  digits[1] = static_cast<uint8_t>(top % 100);
  const uint32_t halves[2] = {static_cast<uint32_t>(rest / 100000000), static_cast<uint32_t>(rest % 100000000)};
  for (int h = 0; h < 2; ++h) {
    const uint32_t high = halves[h] / 10000, low = halves[h] % 10000;
    digits[2 + 4 * h] = static_cast<uint8_t>(high / 100);
    digits[3 + 4 * h] = static_cast<uint8_t>(high % 100);
    digits[4 + 4 * h] = static_cast<uint8_t>(low / 100);
    digits[5 + 4 * h] = static_cast<uint8_t>(low % 100);
  }
  const uint8_t* d = digits + 10 - count;
  if (negative) {
    number.Bytes[0] = static_cast<uint8_t>(0x3E - exponent);
    for (int i = 0; i < count; ++i) number.Bytes[i + 1] = static_cast<uint8_t>(101 - d[i]);
    number.Bytes[count + 1] = kOraNumberTerminator;
    number.Length = static_cast<uint8_t>(count + 2);
  } else {
    number.Bytes[0] = static_cast<uint8_t>(0xC1 + exponent);
    for (int i = 0; i < count; ++i) number.Bytes[i + 1] = static_cast<uint8_t>(d[i] + 1);
    number.Length = static_cast<uint8_t>(count + 1);
  }
  return true;
}

// The quick case of FromDouble: when a fifteen-digit decimal reads back as
// value (> 0), it is the only one that does, and the shortest one is it
// without its trailing zeros.  Candidates come from one scaling by an exact
// power of ten; each is checked by an exact reading back (an integer below
// 2^53 times or over an exact power of ten is correctly rounded).  False
// when no candidate reads back or the powers needed are not exact.
bool NumberFifteenDigits(double value, uint64_t& mantissa, int& power) {
  constexpr uint64_t kLow = 100000000000000, kHigh = 10 * kLow;  // 10^14, 10^15
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>(bits >> 52 & 0x7FF);
  if (biased == 0) return false;
  // floor(log2(value) x log10(2)): the decimal exponent, or one below it.
  int decimalPower = ((biased - 1023) * 78913) >> 18;
  for (int attempt = 0; attempt < 2; ++attempt, ++decimalPower) {
    const int shift = 14 - decimalPower;
    if (shift < -kNumberMaxExactPower || shift > kNumberMaxExactPower) return false;
    const double scaled = shift >= 0 ? value * kNumberExactPowers[shift] : value / kNumberExactPowers[-shift];
    if (scaled >= static_cast<double>(kHigh) - 0.5) continue;
    const uint64_t nearest = static_cast<uint64_t>(scaled + 0.5);
    for (const uint64_t candidate : {nearest, nearest - 1, nearest + 1}) {
      if (candidate < kLow || candidate >= kHigh) continue;
      const double m = static_cast<double>(candidate);
      if ((shift >= 0 ? m / kNumberExactPowers[shift] : m * kNumberExactPowers[-shift]) == value) {
        mantissa = candidate;
        power = -shift;
        return true;
      }
    }
    return false;
  }
  return false;
}

// The shortest decimal that reads back as value (> 0), from std::to_chars:
// at most 17 digits.
bool NumberShortestDigits(double value, uint64_t& mantissa, int& power) {
  char text[40];
  const char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  const char* p = text;
  mantissa = 0;
  int digits = 0;
  for (; p < end && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') {
      mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
      ++digits;
    }
  if (p == end || mantissa == 0) return false;
  ++p;
  if (p < end && *p == '+') ++p;
  if (std::from_chars(p, end, power).ec != std::errc()) return false;
  power -= digits - 1;
  return true;
}

}  // namespace

int TOCINumber::Compare(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  TNumberParts x, y;
  DecodeNumber(a, x);
  DecodeNumber(b, y);
  TrimNumberParts(x);
  TrimNumberParts(y);
  const int rankX = NumberKindRank(x.Kind), rankY = NumberKindRank(y.Kind);
  if (rankX != rankY) return rankX < rankY ? -1 : 1;
  if (rankX != 1 && rankX != -1) return 0;
  int magnitude = 0;
  if (x.Exponent != y.Exponent) {
    magnitude = x.Exponent < y.Exponent ? -1 : 1;
  } else {
    const int common = x.Count < y.Count ? x.Count : y.Count;
    for (int i = 0; i < common && magnitude == 0; ++i)
      if (x.Digits[i] != y.Digits[i]) magnitude = x.Digits[i] < y.Digits[i] ? -1 : 1;
    if (magnitude == 0 && x.Count != y.Count) magnitude = x.Count < y.Count ? -1 : 1;
  }
  return rankX == 1 ? magnitude : -magnitude;
}

bool TOCINumber::IsZero(std::span<const uint8_t> number) {
  return number.size() == 1 && number[0] == kOraNumberZero;
}

bool TOCINumber::IsInfinity(std::span<const uint8_t> number) {
  return (number.size() == 1 && number[0] == kOraNumberNegativeInfinity) ||
         (number.size() == 2 && number[0] == kOraNumberPositiveInfinity[0] &&
          number[1] == kOraNumberPositiveInfinity[1]);
}

bool TOCINumber::HasFraction(std::span<const uint8_t> number) {
  // Digit i stands at the base-100 place Exponent - i: past the units when
  // i > Exponent (every digit of a value below one).  A whole number of a
  // column of scale 0, nearly every value asked about, has no digit there:
  // told from its length and exponent byte alone.
  const size_t n = number.size();
  if (n >= 2 && n <= kOraNumberMaxBytes) {
    const uint8_t head = number[0];
    const bool negative = (head & 0x80) == 0;
    const int exponent = (negative ? ~head & 0x7F : head & 0x7F) - 65;
    const int count = static_cast<int>(n) - 1 - (negative && number[n - 1] == kOraNumberTerminator ? 1 : 0);
    if (exponent >= 0 && count <= exponent + 1) return false;
  }
  TNumberParts parts;
  bool fraction = false;
  DecodeNumberDigits(number, parts, [&](int i, uint8_t d) { fraction = fraction || (i > parts.Exponent && d != 0); });
  return fraction;
}

void TOCINumber::FromInt64(int64_t value, TOCINumberValue& number) {
  if (value == 0) {
    SetNumberZero(number);
    return;
  }
  // The magnitude in unsigned arithmetic, so that INT64_MIN works.
  const bool negative = value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Base-100 digits, least significant first: eight decimals at a time
  // while the value needs 64 bits, then 32-bit steps (2^64 < 100^10).
  uint8_t digits[10];
  int n = 0;
  while (magnitude >= 100000000) {
    const uint64_t quotient = magnitude / 100000000;
    const auto eight = static_cast<uint32_t>(magnitude - quotient * 100000000);
    const uint32_t high = eight / 10000, low = eight % 10000;
    digits[n] = static_cast<uint8_t>(low % 100);
    digits[n + 1] = static_cast<uint8_t>(low / 100);
    digits[n + 2] = static_cast<uint8_t>(high % 100);
    digits[n + 3] = static_cast<uint8_t>(high / 100);
    n += 4;
    magnitude = quotient;
  }
  auto rest = static_cast<uint32_t>(magnitude);
  for (; rest >= 100; rest /= 100) digits[n++] = static_cast<uint8_t>(rest % 100);
  digits[n++] = static_cast<uint8_t>(rest);
  // The top digit is not zero; zero digits below the last non-zero one are
  // not written.
  int low = 0;
  while (digits[low] == 0) ++low;
  const int count = n - low;
  const int exponent = n - 1;
  if (negative) {
    number.Bytes[0] = static_cast<uint8_t>(0x3E - exponent);
    for (int i = 0; i < count; ++i) number.Bytes[i + 1] = static_cast<uint8_t>(101 - digits[n - 1 - i]);
    number.Bytes[count + 1] = kOraNumberTerminator;
    number.Length = static_cast<uint8_t>(count + 2);
  } else {
    number.Bytes[0] = static_cast<uint8_t>(0xC1 + exponent);
    for (int i = 0; i < count; ++i) number.Bytes[i + 1] = static_cast<uint8_t>(digits[n - 1 - i] + 1);
    number.Length = static_cast<uint8_t>(count + 1);
  }
}

TBytes TOCINumber::FromInt64(int64_t value) {
  TOCINumberValue number;
  FromInt64(value, number);
  return NumberBytes(number);
}

bool TOCINumber::TryToInt64(std::span<const uint8_t> number, int64_t& value) {
  // The first nine base-100 places are gathered while the bytes are read:
  // they stay below 10^18 and cannot overflow; a tenth is checked.
  TNumberParts parts;
  uint64_t magnitude = 0;
  uint8_t tenth = 0;
  DecodeNumberDigits(number, parts, [&](int i, uint8_t d) {
    if (i < 9)
      magnitude = magnitude * 100 + d;
    else if (i == 9)
      tenth = d;
  });
  if (parts.Kind == TNumberKind::Zero) {
    value = 0;
    return true;
  }
  if (parts.Kind != TNumberKind::Positive && parts.Kind != TNumberKind::Negative) return false;
  if (parts.Exponent < 0) {
    value = 0;
    return true;
  }
  // 100^10 = 10^20 exceeds every 64-bit value.
  if (parts.Exponent >= 10) return false;
  // The digits read sit at places 0 .. min(Count, 9) - 1; the integer part
  // has Exponent + 1 places.
  const int places = parts.Exponent + 1;
  const int gathered = std::min(parts.Count, 9);
  if (gathered > places) {
    magnitude /= kNumberPowersOfTen[2 * (gathered - places)];
  } else {
    magnitude *= kNumberPowersOfTen[2 * (std::min(places, 9) - gathered)];
    if (places == 10 &&
        (__builtin_mul_overflow(magnitude, uint64_t{100}, &magnitude) ||
         __builtin_add_overflow(magnitude, uint64_t{parts.Count > 9 ? tenth : uint8_t{0}}, &magnitude)))
      return false;
  }
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (parts.Kind == TNumberKind::Negative) {
    if (magnitude > kMaxPositive + 1) return false;
    value = static_cast<int64_t>(0 - magnitude);
    return true;
  }
  if (magnitude > kMaxPositive) return false;
  value = static_cast<int64_t>(magnitude);
  return true;
}

int64_t TOCINumber::ToInt64(std::span<const uint8_t> number) {
  int64_t value;
  if (!TryToInt64(number, value)) RaiseNumberOverflow();
  return value;
}

void TOCINumber::FromDouble(double value, TOCINumberValue& number) {
  if (value == 0) {
    SetNumberZero(number);
    return;
  }
  if (std::isinf(value)) {
    SetNumberInfinity(value < 0, number);
    return;
  }
  uint64_t mantissa = 0;
  int power = 0;
  if (std::isnan(value) ||
      (!NumberFifteenDigits(std::fabs(value), mantissa, power) &&
       !NumberShortestDigits(std::fabs(value), mantissa, power)) ||
      !EncodeNumberMantissa(value < 0, mantissa, power, number))
    RaiseNumberTextInvalid(FloatToStr(value));
}

TBytes TOCINumber::FromDouble(double value) {
  TOCINumberValue number;
  FromDouble(value, number);
  return NumberBytes(number);
}

double TOCINumber::ToDouble(std::span<const uint8_t> number) {
  // At most nine digit pairs whose whole and power of 100 a double holds
  // exactly: one rounding, as below, without the parts.  A negative value
  // ends in its terminator here; digit bytes out of range (the positive
  // infinity's among them) take the general way and its checks.
  const size_t n = number.size();
  if (n >= 2 && n <= 10) {
    const uint8_t head = number[0];
    const bool negative = (head & 0x80) == 0;
    const size_t digits = negative ? n - 2 : n - 1;
    if (!negative || (digits > 0 && number[n - 1] == kOraNumberTerminator)) {
      uint64_t mantissa = 0;
      unsigned outside = 0;
      for (size_t i = 1; i <= digits; ++i) {
        const unsigned digit = negative ? 101u - number[i] : number[i] - 1u;
        outside |= digit > 99 ? 1u : 0u;
        mantissa = mantissa * 100 + digit;
      }
      const int exponent = negative ? (~head & 0x7F) - 65 : (head & 0x7F) - 65;
      const int power = 2 * (exponent - static_cast<int>(digits) + 1);
      if (outside == 0 && mantissa <= kNumberMaxExactMantissa && power >= -kNumberMaxExactPower &&
          power <= kNumberMaxExactPower) {
        const double m = static_cast<double>(mantissa);
        const double result = power >= 0 ? m * kNumberExactPowers[power] : m / kNumberExactPowers[-power];
        return negative ? -result : result;
      }
    }
  }
  TNumberParts parts;
  DecodeNumber(number, parts);
  switch (parts.Kind) {
    case TNumberKind::Zero: return 0.0;
    case TNumberKind::NegativeInfinity: return -std::numeric_limits<double>::infinity();
    case TNumberKind::PositiveInfinity: return std::numeric_limits<double>::infinity();
    default: break;
  }
  double result;
  const int power = 2 * (parts.Exponent - parts.Count + 1);
  uint64_t mantissa = 0;
  if (parts.Count <= 9)
    for (int i = 0; i < parts.Count; ++i) mantissa = mantissa * 100 + parts.Digits[i];
  if (parts.Count <= 9 && mantissa <= kNumberMaxExactMantissa && power >= -kNumberMaxExactPower &&
      power <= kNumberMaxExactPower) {
    const double m = static_cast<double>(mantissa);
    result = power >= 0 ? m * kNumberExactPowers[power] : m / kNumberExactPowers[-power];
  } else {
    // The digits with their exponent, read back correctly rounded.
    char text[2 * kOraNumberMaxDigits + 8];
    char* end = WriteNumberDigitPairs(text, parts);
    *end++ = 'e';
    end = std::to_chars(end, text + sizeof text, power).ptr;
    std::from_chars(text, end, result);
  }
  return parts.Kind == TNumberKind::Negative ? -result : result;
}

void TOCINumber::FromText(std::string_view text, TOCINumberValue& number) {
  const char separator = FormatSettings().DecimalSeparator;
  const char* p = text.data();
  const char* const end = p + text.size();
  auto isDigit = [](char c) { return static_cast<unsigned>(c - '0') < 10; };
  while (p < end && *p == ' ') ++p;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  const char* const intBegin = p;
  while (p < end && isDigit(*p)) ++p;
  const char* const intEnd = p;
  const char* fracBegin = p;
  if (p < end && *p == separator) fracBegin = ++p;
  while (p < end && isDigit(*p)) ++p;
  const char* const fracEnd = p;
  while (p < end && *p == ' ') ++p;
  if (p != end || (intEnd == intBegin && fracEnd == fracBegin)) RaiseNumberTextInvalid(text);

  // The significant digits: from the first non-zero one to the last, across
  // the separator.
  const char* first = intBegin;
  while (first < fracEnd && (*first == '0' || *first == separator)) ++first;
  if (first == fracEnd) {
    SetNumberZero(number);
    return;
  }
  const char* last = fracEnd;
  while (last[-1] == '0' || last[-1] == separator) --last;
  const int power = first < intEnd ? static_cast<int>(intEnd - first) - 1 : -static_cast<int>(first - fracBegin) - 1;
  // Digit i is first[i], or first[i + 1] past the separator.
  const bool split = first < intEnd && last > intEnd;
  const int integers = split ? static_cast<int>(intEnd - first) : static_cast<int>(last - first);
  const int count = static_cast<int>(last - first) - (split ? 1 : 0);
  if (count > 2 * kOraNumberMaxDigits ||
      !EncodeNumberDigits(negative, count, power, number,
                    [first, integers](int i) { return first[i + (i >= integers ? 1 : 0)] - '0'; }))
    RaiseNumberTextInvalid(text);
}

TBytes TOCINumber::FromText(std::string_view text) {
  TOCINumberValue number;
  FromText(text, number);
  return NumberBytes(number);
}

std::string_view TOCINumber::ToText(std::span<const uint8_t> number, TOraNumberText& buffer) {
  TNumberParts parts;
  DecodeNumber(number, parts);
  if (parts.Kind == TNumberKind::Zero) {
    buffer[0] = '0';
    return {buffer.data(), 1};
  }
  if (parts.Kind != TNumberKind::Positive && parts.Kind != TNumberKind::Negative) RaiseNumberOverflow();

  // Characters of the digits before the point: 2(e + 1), which may be
  // negative (zeros after the point) or beyond the digits (zeros before it).
  const int integerChars = 2 * (parts.Exponent + 1);
  const int digitChars = 2 * parts.Count;
  char* const start = buffer.data() + 1;
  char* out = start;
  bool point = false;
  if (integerChars <= 0) {
    *out++ = FormatSettings().DecimalSeparator;
    std::memset(out, '0', static_cast<size_t>(-integerChars));
    out = WriteNumberDigitPairs(out - integerChars, parts);
    point = true;
  } else if (integerChars >= digitChars) {
    out = WriteNumberDigitPairs(out, parts);
    std::memset(out, '0', static_cast<size_t>(integerChars - digitChars));
    out += integerChars - digitChars;
  } else {
    char digits[2 * kOraNumberMaxDigits];
    WriteNumberDigitPairs(digits, parts);
    std::memcpy(out, digits, static_cast<size_t>(integerChars));
    out += integerChars;
    *out++ = FormatSettings().DecimalSeparator;
    std::memcpy(out, digits + integerChars, static_cast<size_t>(digitChars - integerChars));
    out += digitChars - integerChars;
    point = true;
  }
  if (point) {
    while (out[-1] == '0') --out;
    if (out - 1 > start && out[-1] == FormatSettings().DecimalSeparator) --out;
  }
  char* first = start;
  while (first < out && *first == '0') ++first;
  if (first == out || (out - first == 1 && *first == FormatSettings().DecimalSeparator)) {
    buffer[0] = '0';
    return {buffer.data(), 1};
  }
  if (parts.Kind == TNumberKind::Negative) *--first = '-';
  return {first, static_cast<size_t>(out - first)};
}

std::string TOCINumber::ToText(std::span<const uint8_t> number) {
  TOraNumberText buffer;
  return std::string(ToText(number, buffer));
}

void TOCINumber::FromBCD(const TOCIBCDValue& bcd, TOCINumberValue& number) {
  const int precision = bcd.DigitCount;
  if (precision == 0 || precision > TBcd::kMaxDigits || (bcd.SignScale & TBcd::kSpecialBit)) {
    SetNumberZero(number);
    return;
  }
  int first = 0, last = precision - 1;
  while (first < precision && bcd.Digit(first) == 0) ++first;
  if (first == precision) {
    SetNumberZero(number);
    return;
  }
  while (bcd.Digit(last) == 0) --last;
  const int count = last - first + 1;
  const int power = precision - bcd.Scale() - first - 1;
  if (!EncodeNumberDigits(bcd.IsNegative(), count, power, number, [&bcd, first](int i) { return bcd.Digit(first + i); }))
    throw Exception(SOraNumberFromBcdFailed);
}

TBytes TOCINumber::FromBCD(const TOCIBCDValue& bcd) {
  TOCINumberValue number;
  FromBCD(bcd, number);
  return NumberBytes(number);
}

void TOCINumber::ToBCD(std::span<const uint8_t> number, TOCIBCDValue& bcd) {
  TNumberParts parts;
  DecodeNumber(number, parts);
  std::memset(&bcd, 0, sizeof bcd);
  if (parts.Kind == TNumberKind::Zero) {
    bcd.DigitCount = 1;
    return;
  }
  if (parts.Kind != TNumberKind::Positive && parts.Kind != TNumberKind::Negative)
    throw EConvertError(SBcdOverflow);

  // Decimal digits; dec[j] stands for 10^(2e + 1 - j).
  uint8_t dec[2 * kOraNumberMaxDigits];
  for (int i = 0; i < parts.Count; ++i) {
    dec[2 * i] = parts.Digits[i] / 10;
    dec[2 * i + 1] = parts.Digits[i] % 10;
  }
  int first = 0, last = 2 * parts.Count - 1;
  while (first <= last && dec[first] == 0) ++first;
  if (first > last) {
    bcd.DigitCount = 1;
    return;
  }
  while (dec[last] == 0) --last;
  const int count = last - first + 1;
  const int integerDigits = 2 * parts.Exponent + 2 - first;
  int leadingZeros = 0, precision, places;
  if (integerDigits <= 0) {
    leadingZeros = -integerDigits;
    precision = leadingZeros + count;
    places = precision;
  } else if (integerDigits >= count) {
    precision = integerDigits;
    places = 0;
  } else {
    precision = count;
    places = count - integerDigits;
  }
  if (precision > TBcd::kMaxDigits || places > TBcd::kScaleMask) throw Exception(SOraNumberToBcdFailed);
  bcd.DigitCount = static_cast<uint8_t>(precision);
  bcd.SignScale = static_cast<uint8_t>(places | (parts.Kind == TNumberKind::Negative ? TBcd::kSignBit : 0));
  for (int i = 0; i < count; ++i) bcd.SetDigit(leadingZeros + i, dec[first + i]);
}

}  // namespace kx
