// The numeric conversion helpers of TDataConverters.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/BitUtils.h"
#include "core/CoreUtils.h"
#include "core/KxCollation.h"
#include "typemap/ConvertHelpers.h"

namespace kx {

namespace {

char NumberSeparator() { return FormatSettings().DecimalSeparator; }

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// 1-based position of c in s, 0 when absent.
int32_t PositionOf(std::string_view s, char c) {
  const size_t p = s.find(c);
  return p == std::string_view::npos ? 0 : static_cast<int32_t>(p) + 1;
}

// ---- scaling by powers of ten, decided without the library ----
//
// A double's 15 significant digits and a short decimal text's double are
// both a product by a power of ten, rounded once.  A 64-bit approximation
// of the power puts the product off by far less than the distance from the
// halfway point of nearly every rounding; only the values lying right at it
// (exact ties among them) need the exact conversions of std::to_chars (the
// fixed-precision form, exact but slow) and std::from_chars.

// 10^p = Mantissa x 2^(floor(p log2 10) - 63) for p in [kMinPow10,
// kMaxPow10], the mantissa (top bit set) within one unit of the exact value.
// The range covers 10^(14-k) for every power 10^k that a finite double
// reaches, plus one on either side for the estimate of k; a text's power
// beyond it takes the exact reading.
using TUInt128 = unsigned __int128;

constexpr int kMinPow10 = 14 - 309, kMaxPow10 = 14 + 325;

// floor(p log2 10) for |p| far beyond the table's range.
constexpr int FloorLog2Pow10(int p) { return (p * 1741647) >> 19; }

struct TPow10Table {
  uint64_t Mantissa[kMaxPow10 - kMinPow10 + 1];
};

// Built from 10^0 upwards by multiplying by 10 and downwards by dividing,
// on 128-bit mantissas cut after each step: the cuts add up to far less
// than a unit of the 64-bit mantissa before it is rounded.
consteval TPow10Table MakePow10Table() {
  TPow10Table table{};
  // value = m x 2^exponent, m with bit 127 set.
  auto keep = [&table](int p, TUInt128 m, int exponent) {
    const uint64_t high = static_cast<uint64_t>(m >> 64);
    const bool up = (static_cast<uint64_t>(m) >> 63) != 0 && high != UINT64_MAX;
    table.Mantissa[p - kMinPow10] = high + (up ? 1 : 0);
    if (exponent + 64 != FloorLog2Pow10(p) - 63) throw "the exponent formula does not hold";
  };
  TUInt128 m = TUInt128{1} << 127;
  int exponent = -127;
  keep(0, m, exponent);
  for (int p = 1; p <= kMaxPow10; ++p) {
    const TUInt128 low = static_cast<uint64_t>(m) * TUInt128{10};
    const TUInt128 high = (m >> 64) * 10 + (low >> 64);  // below 2^68
    const int extra = 64 - std::countl_zero(static_cast<uint64_t>(high >> 64));  // 1 .. 4
    m = (high << (64 - extra)) | (static_cast<uint64_t>(low) >> extra);
    exponent += extra;
    keep(p, m, exponent);
  }
  m = TUInt128{1} << 127;
  exponent = -127;
  for (int p = -1; p >= kMinPow10; --p) {
    const TUInt128 q = m / 10, r = m % 10;
    const int shift = std::countl_zero(static_cast<uint64_t>(q >> 64));  // 3 or 4
    m = (q << shift) | ((r << shift) / 10);
    exponent -= shift;
    keep(p, m, exponent);
  }
  return table;
}

constexpr TPow10Table kPow10 = MakePow10Table();

// m x 10^p as product x 2^exponent: m (top bit set) times the table's
// mantissa.  The mantissa's error of one unit moves the product by less
// than m, below 2^64.
struct TScaled {
  TUInt128 Product;
  int Exponent;
};
TScaled ScaleByPow10(uint64_t m, int p) {
  return {static_cast<TUInt128>(m) * kPow10.Mantissa[p - kMinPow10], FloorLog2Pow10(p) - 63};
}

// The product's bits above `shift` (64 < shift < 128) rounded to the
// nearest; false where the bits below lie too near the halfway point for
// the product's error to leave the rounding decided.  Only the high word
// is looked at: 3 units of it away from the halfway point, the low word
// and the error (each below one unit) cannot change the rounding.
bool RoundScaled(TUInt128 product, int shift, uint64_t& rounded) {
  const uint64_t high = static_cast<uint64_t>(product >> 64);
  const int s = shift - 64;
  const uint64_t fraction = high & ((uint64_t{1} << s) - 1), half = uint64_t{1} << (s - 1);
  if ((fraction > half ? fraction - half : half - fraction) < 3) return false;
  rounded = (high >> s) + (fraction > half ? 1 : 0);
  return true;
}

// The 15 significant digits of v (finite, > 0) as an integer in
// [10^14, 10^15) and the decimal exponent of the first; false where v lies
// too near the halfway point between two such integers to decide.
bool FastDigits15(double v, uint64_t& digits, int& exponent) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  const int biased = static_cast<int>(bits >> 52);
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  int e2 = biased - 1075;
  if (biased != 0)
    m |= uint64_t{1} << 52;
  else
    e2 = -1074;
  // v = m x 2^e2 with m in [2^63, 2^64).
  const int zeros = std::countl_zero(m);
  m <<= zeros;
  e2 -= zeros;
  // 10^k <= v for k = floor((e2 + 63) log10 2); the first digit's power is
  // k or k + 1.  x = v x 10^(14 - k) lies in [10^14, 10^16): below 10^15
  // once rounded, it holds the digits; otherwise k + 1 gives them (x up to
  // 10^15 - 1/2 rounds to 10^15, as x / 10 rounds to 10^14).
  constexpr uint64_t kHigh = 1000000000000000;
  for (int k = ((e2 + 63) * 78913) >> 18;; ++k) {
    const TScaled x = ScaleByPow10(m, 14 - k);
    if (!RoundScaled(x.Product, -(e2 + x.Exponent), digits)) return false;
    if (digits < kHigh) {
      exponent = k;
      return true;
    }
  }
}

// ---- floating values as digits ----

// value = Digits[0].Digits[1..Count-1] x 10^Exponent; no trailing zeros
// (zero is the one digit 0).
struct TFloatDigits {
  char Digits[48];
  int Count = 0;
  int Exponent = 0;
  bool Negative = false;
};

// `significant` digits, or the shortest that read back (0).
template <std::floating_point F>
void FloatDigits(F value, int significant, TFloatDigits& out) {
  char buf[80];
  // fabs, not a comparison: the magnitude of -0.0 must print without a sign.
  const F magnitude = std::fabs(value);
  out.Negative = value < 0;
  if constexpr (std::is_same_v<F, double>) {
    uint64_t digits;
    if (significant == 15 && magnitude != 0 && FastDigits15(magnitude, digits, out.Exponent)) {
      std::to_chars(out.Digits, out.Digits + 15, digits);
      out.Count = 15;
      while (out.Digits[out.Count - 1] == '0') --out.Count;
      return;
    }
  }
  const std::to_chars_result r =
      significant > 0 ? std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, significant - 1)
                      : std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  const char* p = buf;
  if (significant > 1) {
    // The fixed-precision form has its digits in known places:
    // "d.ddd" (1 + 1 + significant - 1 characters), then the exponent.
    out.Digits[0] = buf[0];
    std::memcpy(out.Digits + 1, buf + 2, static_cast<size_t>(significant - 1));
    out.Count = significant;
    p = buf + significant + 1;
  } else {
    out.Count = 0;
    for (; p < r.ptr && *p != 'e'; ++p)
      if (IsDecimalDigit(*p)) out.Digits[out.Count++] = *p;
  }
  int exponent = 0;
  bool negativeExponent = false;
  if (p < r.ptr) ++p;  // 'e'
  if (p < r.ptr && (*p == '-' || *p == '+')) negativeExponent = *p++ == '-';
  for (; p < r.ptr; ++p) exponent = exponent * 10 + (*p - '0');
  out.Exponent = negativeExponent ? -exponent : exponent;
  while (out.Count > 1 && out.Digits[out.Count - 1] == '0') --out.Count;
}

// The general layout: the exponent form from 1e15 on and below 1e-5, the
// plain form otherwise.  The longest text, a sign, 17 digits, the point and
// an exponent of "E-324", or "-0.0000" and 17 digits, fits the short text.
void LayoutGeneral(const TFloatDigits& d, TShortText& text) {
  constexpr int kPrecision = 15;
  static_assert(TShortText::kCapacity >= 1 + 17 + 1 + 5 && TShortText::kCapacity >= 7 + 17);
  const char separator = NumberSeparator();
  char* out = text.Chars;
  auto put = [&out](const char* from, int count) {
    std::memcpy(out, from, static_cast<size_t>(count));
    out += count;
  };
  const bool zero = d.Count == 1 && d.Digits[0] == '0';
  if (d.Negative && !zero) *out++ = '-';
  if (d.Exponent >= kPrecision || d.Exponent < -5) {
    *out++ = d.Digits[0];
    if (d.Count > 1) {
      *out++ = separator;
      put(d.Digits + 1, d.Count - 1);
    }
    *out++ = 'E';
    if (d.Exponent < 0) *out++ = '-';
    out = std::to_chars(out, text.Chars + TShortText::kCapacity, d.Exponent < 0 ? -d.Exponent : d.Exponent).ptr;
  } else if (d.Exponent >= 0) {
    const int whole = d.Exponent + 1;
    if (d.Count >= whole) {
      put(d.Digits, whole);
      if (d.Count > whole) {
        *out++ = separator;
        put(d.Digits + whole, d.Count - whole);
      }
    } else {
      put(d.Digits, d.Count);
      std::memset(out, '0', static_cast<size_t>(whole - d.Count));
      out += whole - d.Count;
    }
  } else {
    *out++ = '0';
    *out++ = separator;
    std::memset(out, '0', static_cast<size_t>(-d.Exponent - 1));
    out += -d.Exponent - 1;
    put(d.Digits, d.Count);
  }
  text.Len = static_cast<int32_t>(out - text.Chars);
}

template <std::floating_point F>
void RenderFloat(F value, int significant, TShortText& text) {
  text.Clear();
  if (value != value) {
    text.Append("NAN");
    return;
  }
  if (value == std::numeric_limits<F>::infinity() || value == -std::numeric_limits<F>::infinity()) {
    text.Append(value < 0 ? "-INF" : "INF");
    return;
  }
  TFloatDigits digits;
  FloatDigits(value, significant, digits);
  LayoutGeneral(digits, text);
}

constexpr int kDoubleDigits = 15;

// ---- packed decimals ----

int HeldDigits(const TBcd& bcd) { return std::min<int>(bcd.DigitCount, TBcd::kMaxDigits); }

bool BcdHasNonZeroDigit(const TBcd& bcd) {
  for (int i = 0, n = HeldDigits(bcd); i < n; ++i)
    if (bcd.Digit(i) != 0) return true;
  return false;
}

// Packs digits (characters '0'-'9') with the point after `point` of them
// (negative: zeros implied between the point and them): leading zeros
// before the point dropped, one digit kept at least; trailing fraction zeros
// dropped only where the record could not hold them.  False for more than
// 64 digits or 63 fraction digits.
bool PackDigits(const char* digits, int64_t count, int64_t point, bool negative, TBcd& out) {
  int64_t first = 0;
  while (point > 0 && count - first > 1 && digits[first] == '0') ++first, --point;
  const int64_t implied = point < 0 ? -point : 0;
  if (point < 0) point = 0;
  int64_t last = count;
  const int64_t trailing = std::max<int64_t>(point - (last - first), 0);
  auto held = [&] { return implied + (last - first) + trailing; };
  auto scale = [&] { return held() - point; };
  while ((held() > TBcd::kMaxDigits || scale() > TBcd::kScaleMask) && scale() > 0 && last - first > 1 &&
         digits[last - 1] == '0')
    --last;
  if (held() > TBcd::kMaxDigits || scale() > TBcd::kScaleMask) return false;
  TBcd result{};
  int k = static_cast<int>(implied);
  bool nonZero = false;
  for (int64_t i = first; i < last; ++i) {
    const int d = digits[i] - '0';
    nonZero = nonZero || d != 0;
    result.SetDigit(k++, d);
  }
  result.DigitCount = static_cast<uint8_t>(held());
  result.SignScale = static_cast<uint8_t>((negative && nonZero ? TBcd::kSignBit : 0) | scale());
  out = result;
  return true;
}

// The packed decimal of a floating value's text form (its rendered digits);
// false for not-a-number, infinities and values needing too many digits.
template <std::floating_point F>
bool FloatToPacked(F value, int significant, TBcd& out) {
  if (value != value || value == std::numeric_limits<F>::infinity() ||
      value == -std::numeric_limits<F>::infinity())
    return false;
  TFloatDigits d;
  FloatDigits(value, significant, d);
  return PackDigits(d.Digits, d.Count, int64_t{d.Exponent} + 1, d.Negative, out);
}

// The whole part of a packed decimal as a magnitude; false when it needs
// more than 64 bits.
bool BcdWholeMagnitude(const TBcd& bcd, uint64_t& magnitude) {
  const int n = HeldDigits(bcd), intCount = n - bcd.Scale();
  magnitude = 0;
  for (int i = 0; i < intCount; ++i) {
    const unsigned d = static_cast<unsigned>(bcd.Digit(i));
    if (magnitude > (UINT64_MAX - d) / 10) return false;
    magnitude = magnitude * 10 + d;
  }
  return true;
}

// The largest value of a precision and scale, with a sign: nines before the
// point (one 0 when the scale reaches the precision) and after it.  The
// scale is kept to what the record holds (0 to 63).
TBcd LargestBcd(int32_t precision, int32_t scale, bool negative) {
  scale = std::clamp(scale, 0, static_cast<int32_t>(TBcd::kScaleMask));
  const int32_t count = scale >= precision ? scale : std::min<int32_t>(precision, TBcd::kMaxDigits);
  TBcd bcd{};
  for (int i = 0; i < count; ++i) bcd.SetDigit(i, 9);
  bcd.DigitCount = static_cast<uint8_t>(count);
  bcd.SignScale = static_cast<uint8_t>((negative && count > 0 ? TBcd::kSignBit : 0) | scale);
  return bcd;
}

// ---- integer text (the platform's integer syntax) ----

constexpr size_t kMaxNumberText = 255;

// Blanks and tabs, sign, radix prefix, digits; a zero character ends the
// digits.  Decimal values must fit the form's range; other radixes fill at
// most 64 bits, whose pattern is taken.  Bits is the two's complement
// result.
bool ParseIntegerText(std::string_view text, bool unsignedForm, uint64_t& bits) {
  if (text.size() > kMaxNumberText) return false;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (negative && unsignedForm) return false;
  unsigned radix = 10;
  if (i < text.size()) {
    const char c = text[i];
    if (c == '$' || c == 'x' || c == 'X') {
      radix = 16;
      ++i;
    } else if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      radix = 16;
      i += 2;
    } else if (c == '&') {
      radix = 8;
      ++i;
    } else if (c == '%') {
      radix = 2;
      ++i;
    }
  }
  const uint64_t limit = radix != 10 || unsignedForm ? UINT64_MAX
                         : negative                  ? uint64_t{1} << 63
                                                     : (uint64_t{1} << 63) - 1;
  const size_t first = i;
  while (i < text.size()) {
    const int d = HexDigitValue(static_cast<unsigned char>(text[i]));
    if (d < 0 || static_cast<unsigned>(d) >= radix) break;
    ++i;
  }
  if (i < text.size() && text[i] != '\0') return false;
  if (i == first) return false;
  uint64_t value = 0;
  const std::from_chars_result r = std::from_chars(text.data() + first, text.data() + i, value, static_cast<int>(radix));
  if (r.ec != std::errc() || value > limit) return false;
  bits = negative ? uint64_t{0} - value : value;
  return true;
}

// ---- floating text (the platform's floating-point syntax) ----

// A floating text made ready for std::from_chars: the magnitude's mantissa
// and exponent, or a word.
struct TFloatText {
  enum TKind { kNumber, kInfinity, kNaN };
  // The text with its decimal separator made a point, where the settings
  // have another one.
  char Chars[kMaxNumberText + 1];
  // The unsigned number in from_chars' syntax.
  std::string_view Body;
  TKind Kind = kNumber;
  bool Negative = false;
  // The decimal order of the first significant digit (> 0: at least 1),
  // which tells an overflow from an underflow.
  int64_t Order = 0;
};

bool EqualsIgnoreCase(std::string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (UpperAscii(s[i]) != UpperAscii(word[i])) return false;
  return true;
}

bool ReadFloatText(std::string_view text, TFloatText& out) {
  // One pass: the text ends at a zero character; the thousand separator
  // (when it is not the decimal one) may not appear anywhere.
  const TFormatSettings& settings = FormatSettings();
  const char separator = settings.DecimalSeparator, thousands = settings.ThousandSeparator;
  const bool refuseThousands = thousands != separator && thousands != 0;
  bool point = false;
  size_t n = 0;
  for (; n < text.size() && text[n] != '\0'; ++n) {
    if (refuseThousands && text[n] == thousands) return false;
    point = point || text[n] == '.';
  }
  text = text.substr(0, n);
  if (text.size() > kMaxNumberText) return false;
  if (separator != '.') {
    if (point) return false;
    if (!text.empty()) std::memcpy(out.Chars, text.data(), text.size());
    if (void* p = std::memchr(out.Chars, separator, text.size())) *static_cast<char*>(p) = '.';
    text = std::string_view(out.Chars, text.size());
  }
  std::string_view s = TrimControls(text);
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  out.Negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) out.Negative = s[i++] == '-';
  const std::string_view body = s.substr(i);
  if (EqualsIgnoreCase(body, "INF")) {
    out.Kind = TFloatText::kInfinity;
    return true;
  }
  if (EqualsIgnoreCase(body, "NAN")) {
    out.Kind = TFloatText::kNaN;
    return true;
  }
  out.Kind = TFloatText::kNumber;
  size_t j = 0;
  int64_t intDigits = 0, firstNonZero = -1, fractionPos = 0;
  for (; j < body.size() && IsDecimalDigit(body[j]); ++j, ++intDigits)
    if (firstNonZero < 0 && body[j] != '0') firstNonZero = intDigits;
  int64_t order = firstNonZero >= 0 ? intDigits - firstNonZero : 0;
  size_t digits = static_cast<size_t>(intDigits);
  if (j < body.size() && body[j] == '.') {
    for (++j; j < body.size() && IsDecimalDigit(body[j]); ++j, ++digits) {
      ++fractionPos;
      if (firstNonZero < 0 && body[j] != '0') {
        firstNonZero = 0;
        order = 1 - fractionPos;
      }
    }
  }
  if (digits == 0) return false;
  if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
    size_t k = j + 1;
    bool negativeExponent = false;
    if (k < body.size() && (body[k] == '+' || body[k] == '-')) negativeExponent = body[k++] == '-';
    if (k == body.size()) return false;
    int64_t exponent = 0;
    for (; k < body.size() && IsDecimalDigit(body[k]); ++k)
      if (exponent < 1000000) exponent = exponent * 10 + (body[k] - '0');
    if (k != body.size()) return false;
    order += negativeExponent ? -exponent : exponent;
    j = k;
  }
  if (j != body.size()) return false;
  out.Body = body;
  out.Order = firstNonZero < 0 ? INT64_MIN : order;
  return true;
}

template <std::floating_point F>
F FloatTextValue(const TFloatText& t) {
  F value = 0;
  switch (t.Kind) {
    case TFloatText::kInfinity:
      value = std::numeric_limits<F>::infinity();
      break;
    case TFloatText::kNaN:
      return std::numeric_limits<F>::quiet_NaN();
    case TFloatText::kNumber: {
      const std::from_chars_result r =
          std::from_chars(t.Body.data(), t.Body.data() + t.Body.size(), value, std::chars_format::general);
      if (r.ec == std::errc::result_out_of_range) value = t.Order > 0 ? std::numeric_limits<F>::infinity() : F{0};
      break;
    }
  }
  return t.Negative ? -value : value;
}

// Powers of ten that are exact doubles.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// m x 10^power as the nearest double; false where neither way below
// decides it or the result is not a normal number.  With m up to 2^53 and
// the power within 10^22 both are exact doubles, and one multiplication or
// division rounds once; otherwise the table decides.
[[gnu::always_inline]] inline bool ScaleDecimal(uint64_t m, ptrdiff_t power, double& value) {
  if (m <= uint64_t{1} << 53 && power >= -22 && power <= 22) {
    value = power < 0 ? static_cast<double>(m) / kExactPow10[-power] : static_cast<double>(m) * kExactPow10[power];
    return true;
  }
  if (m == 0) {
    value = 0;
    return true;
  }
  if (power < kMinPow10 || power > kMaxPow10) return false;
  const int zeros = std::countl_zero(m);
  const TScaled x = ScaleByPow10(m << zeros, static_cast<int>(power));
  // 53 bits kept of a product of 127 or 128.
  const int shift = 74 + static_cast<int>(x.Product >> 127);
  uint64_t mantissa;
  if (!RoundScaled(x.Product, shift, mantissa)) return false;
  // value = mantissa x 2^(exponent - 52), mantissa in [2^52, 2^53].
  int exponent = x.Exponent - zeros + shift + 52;
  if (mantissa >> 53 != 0) {
    mantissa >>= 1;
    ++exponent;
  }
  const int biased = exponent + 1023;
  if (biased < 1 || biased > 2046) return false;
  value = std::bit_cast<double>(static_cast<uint64_t>(biased) << 52 | (mantissa & ((uint64_t{1} << 52) - 1)));
  return true;
}

// A plain number, [+-]digits[.digits][(e|E)[+-]digits], with at most 19
// digits less the leading zeros, read as ScaleDecimal decides it.  False
// for every other text, which then takes the general reading.
// Text read eight characters at a time, as one little-endian word (the
// first character in the low byte) with '0' taken off every byte: a digit
// byte holds 0 .. 9.

constexpr uint64_t kDigitZeros = 0x3030303030303030;
constexpr uint64_t kPow10Small[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// How many bytes at the word's front are digits: a byte above 9 has its
// top bit set, by itself or once 0x76 is added to it.  A digit byte carries
// nothing into the next one, so the first byte above 9 is told right; what
// its carry does to the bytes after it does not matter.
int LeadingDigitBytes(uint64_t x) {
  constexpr uint64_t kCarry = 0x7676767676767676, kTop = 0x8080808080808080;
  const uint64_t above9 = ((x + kCarry) | x) & kTop;
  return above9 == 0 ? 8 : std::countr_zero(above9) / 8;
}

// The value of a word of eight digits: pairs of digits in every other byte
// (10 d0 + d1), then two multiplications put the four pairs in place in
// the word's upper half.
uint64_t EightDigitsValue(uint64_t x) {
  x = x * 10 + (x >> 8);
  constexpr uint64_t kPairs = 0x000000FF000000FF;
  return ((x & kPairs) * (100 + (uint64_t{1000000} << 32)) + ((x >> 16) & kPairs) * (1 + (uint64_t{10000} << 32))) >>
         32;
}

// Appends the run of decimal digits at p to m (modulo 2^64); the run's
// end.  Where fewer than eight characters are left, the last eight of the
// text (from begin on) are read and those before p shifted out.
[[gnu::always_inline]] inline const char* ReadDigitRun(const char* begin, const char* p, const char* end,
                                                       uint64_t& m) {
  if (end - begin < 8) {
    for (; p != end && IsDecimalDigit(*p); ++p) m = m * 10 + static_cast<unsigned>(*p - '0');
    return p;
  }
  for (;;) {
    const ptrdiff_t left = end - p;
    if (left == 0) return p;
    const uint64_t x = (left >= 8 ? GetUInt64LE(reinterpret_cast<const uint8_t*>(p))
                                  : GetUInt64LE(reinterpret_cast<const uint8_t*>(end - 8)) >> (8 * (8 - left))) ^
                       kDigitZeros;
    const int n = LeadingDigitBytes(x);
    if (n == 0) return p;
    // The n digits moved to the top of the word, zeros before them.
    m = m * kPow10Small[n] + EightDigitsValue(x << (8 * (8 - n)));
    p += n;
    if (n < 8) return p;
  }
}

[[gnu::always_inline]] inline bool ReadPlainDouble(std::string_view text, double& value) {
  const char* p = text.data();
  const char* const end = p + text.size();
  bool negative = false;
  if (p != end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  const char* const first = p;
  while (p != end && *p == '0') ++p;
  uint64_t mantissa = 0;
  const char* significant = p;
  p = ReadDigitRun(text.data(), p, end, mantissa);
  ptrdiff_t count = p - significant, power = 0;
  bool anyDigit = p != first;
  if (p != end && *p == '.') {
    const char* const fraction = ++p;
    if (count == 0)
      while (p != end && *p == '0') ++p;
    significant = p;
    p = ReadDigitRun(text.data(), p, end, mantissa);
    count += p - significant;
    power = fraction - p;
    anyDigit = anyDigit || p != fraction;
  }
  // Up to 19 digits cannot wrap the 64 bits.
  if (!anyDigit || count > 19) return false;
  if (p != end && (*p == 'e' || *p == 'E')) {
    bool negativePower = false;
    if (++p != end && (*p == '+' || *p == '-')) negativePower = *p++ == '-';
    const char* const digits = p;
    int exponent = 0;
    for (; p != end && p - digits < 4 && IsDecimalDigit(*p); ++p) exponent = exponent * 10 + (*p - '0');
    if (p == digits) return false;
    power += negativePower ? -exponent : exponent;
  }
  double v;
  if (p != end || !ScaleDecimal(mantissa, power, v)) return false;
  value = negative ? -v : v;
  return true;
}

// The trimmed text as a floating number of type F.  A plain number with
// the point as separator is std::from_chars' own syntax once its sign is
// off; everything else (words, zero characters, values beyond the range,
// another separator) takes the full reading.
template <std::floating_point F>
[[gnu::noinline]] bool ParseFloatText(std::string_view text, F& value) {
  if (FormatSettings().DecimalSeparator == '.' && text.size() <= kMaxNumberText) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i < text.size() && (IsDecimalDigit(text[i]) || text[i] == '.')) {
      F v;
      const std::from_chars_result r = std::from_chars(text.data() + i, text.data() + text.size(), v);
      if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
        value = negative ? -v : v;
        return true;
      }
    }
  }
  TFloatText t;
  if (!ReadFloatText(text, t)) return false;
  value = FloatTextValue<F>(t);
  return true;
}

// The text, once trimmed, as a plain double (the point as separator).
// Most texts have nothing to trim: their ends are looked at once.  The
// process's decimal separator is read on every call where the settings
// keep it, without calling for the settings (a local static: set on the
// first call, whenever that comes in the process's start-up).
[[gnu::always_inline]] inline bool ReadTrimmedPlainDouble(std::string_view text, double& value) {
  static const char* const separator = &FormatSettings().DecimalSeparator;
  if (text.empty() || static_cast<unsigned char>(text.front()) <= ' ' || static_cast<unsigned char>(text.back()) <= ' ')
    text = TrimControls(text);
  return *separator == '.' && text.size() <= kMaxNumberText && ReadPlainDouble(text, value);
}

// The text as a floating number of type F: a plain double read here,
// everything else by ParseFloatText.
template <std::floating_point F>
[[gnu::always_inline]] inline bool ParseFloat(std::string_view text, F& value) {
  if constexpr (std::is_same_v<F, double>)
    if (ReadTrimmedPlainDouble(text, value)) return true;
  return ParseFloatText(TrimControls(text), value);
}

// Status of a floating number read as a whole number of the form's range.
template <typename T>
TConvertStatus FloatTextToWhole(long double e, T& dest) {
  if constexpr (std::is_signed_v<T>)
    return TDataConverters::FloatToInt64(e, dest);
  else
    return TDataConverters::FloatToUInt64(e, dest);
}

template <typename T>
TConvertStatus ParseWhole(std::string_view text, T& dest) {
  text = TrimControls(text);
  // Plain decimal digits with at most a minus: std::from_chars' syntax and
  // range.  Texts longer than the other paths read are no number either.
  if (text.size() <= kMaxNumberText) {
    if (const std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), dest);
        r.ec == std::errc() && r.ptr == text.data() + text.size())
      return csSuccess;
  }
  uint64_t bits;
  if (ParseIntegerText(text, std::is_unsigned_v<T>, bits)) {
    dest = static_cast<T>(bits);
    return csSuccess;
  }
  long double e;
  if (!ParseFloat(text, e)) {
    dest = 0;
    return csInvalidIntegerValue;
  }
  return FloatTextToWhole(e, dest);
}

constexpr int64_t kBCDScaleDivisors[4] = {10000, 1000, 100, 10};

// The trimmed text as the decimal parse reads it; empty (no number) past
// 255 characters, where a cut would drop digits or the exponent and give
// another value.
std::string_view DecimalText(std::string_view text) {
  const std::string_view trimmed = TrimControls(text);
  return trimmed.size() > kMaxNumberText ? std::string_view() : trimmed;
}

// The nearest integer, halves to the even one; |x| stays far below 2^63.
// (The libm rounding saves and restores the floating-point environment and
// costs more than the whole conversion.)
int64_t RoundHalfEven(long double x) {
  int64_t i = static_cast<int64_t>(x);
  const long double rest = x - static_cast<long double>(i);
  const int64_t step = x < 0 ? -1 : 1;
  const long double half = rest < 0 ? -rest : rest;
  if (half > 0.5L || (half == 0.5L && i % 2 != 0)) i += step;
  return i;
}
constexpr long double kMaxBCDWhole = 922337203685477.0L;

}  // namespace

// ---- numbers: text against a capacity ----

TConvertStatus TDataConverters::CheckNumberText(std::string_view text, int32_t destLen) {
  if (static_cast<int64_t>(destLen) >= static_cast<int64_t>(text.size())) return csSuccess;
  const int32_t p = PositionOf(text, NumberSeparator());
  return p == 0 || destLen < p - 1 ? csValueOverflow : csFractionTruncated;
}

TConvertStatus TDataConverters::CheckNumberTextPrec(std::string_view text, int32_t precision, int32_t scale) {
  const int32_t length = static_cast<int32_t>(text.size());
  if (precision >= length) return csSuccess;
  int32_t n = 0;
  if (n < length && text[n] == '-') ++n;
  if (n < length && text[n] == '0') ++n;
  if (precision >= length - n) return csSuccess;
  const int32_t p = PositionOf(text, NumberSeparator());
  if (p == 0 || static_cast<int64_t>(precision) - scale < p - n - 1) return csValueOverflow;
  return scale < length - p ? csFractionTruncated : csSuccess;
}

TConvertStatus TDataConverters::PadNumberText(std::string& text, int32_t scale, int32_t destLen) {
  if (scale > 0) {
    const char separator = NumberSeparator();
    size_t p = text.find(separator);
    if (p == std::string::npos) {
      text += separator;
      p = text.size() - 1;
    }
    const size_t fraction = text.size() - p - 1;
    if (fraction < static_cast<size_t>(scale)) text.append(static_cast<size_t>(scale) - fraction, '0');
  }
  return CheckNumberText(text, destLen);
}

// ---- numbers: values to text ----

TConvertStatus TDataConverters::SingleToText(float value, TShortText& text, int32_t destLen) {
  RenderFloat(value, 0, text);
  return CheckNumberText(text.View(), destLen);
}

TConvertStatus TDataConverters::DoubleToText(double value, TShortText& text, int32_t destLen) {
  RenderFloat(value, kDoubleDigits, text);
  return CheckNumberText(text.View(), destLen);
}

TConvertStatus TDataConverters::ExtendedToText(long double value, TShortText& text, int32_t destLen) {
  RenderFloat(value, kDoubleDigits, text);
  return CheckNumberText(text.View(), destLen);
}

TConvertStatus TDataConverters::SingleToTextPrec(float value, TShortText& text, int32_t precision, int32_t scale) {
  RenderFloat(value, 0, text);
  return CheckNumberTextPrec(text.View(), precision, scale);
}

TConvertStatus TDataConverters::DoubleToTextPrec(double value, TShortText& text, int32_t precision,
                                                 int32_t scale) {
  RenderFloat(value, kDoubleDigits, text);
  return CheckNumberTextPrec(text.View(), precision, scale);
}

TConvertStatus TDataConverters::ExtendedToTextPrec(long double value, TShortText& text, int32_t precision,
                                                   int32_t scale) {
  RenderFloat(value, kDoubleDigits, text);
  return CheckNumberTextPrec(text.View(), precision, scale);
}

void TDataConverters::FormatBCD(int64_t value, TShortText& text) {
  const uint64_t magnitude = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  TShortText whole;
  IntegerToText(magnitude / 10000, whole);
  text.Clear();
  if (value < 0) text.Append('-');
  text.Append(whole.View());
  unsigned fraction = static_cast<unsigned>(magnitude % 10000);
  if (fraction == 0) return;
  text.Append(NumberSeparator());
  char digits[4];
  for (int i = 3; i >= 0; --i, fraction /= 10) digits[i] = static_cast<char>('0' + fraction % 10);
  int n = 4;
  while (digits[n - 1] == '0') --n;
  text.Append(std::string_view(digits, static_cast<size_t>(n)));
}

TConvertStatus TDataConverters::BCDToText(int64_t value, TShortText& text, int32_t destLen) {
  FormatBCD(value, text);
  return CheckNumberText(text.View(), destLen);
}

TConvertStatus TDataConverters::BCDToTextPrec(int64_t value, TShortText& text, int32_t precision, int32_t scale) {
  FormatBCD(value, text);
  return CheckNumberTextPrec(text.View(), precision, scale);
}

void TDataConverters::FormatFMTBCD(const TBcd& value, TShortText& text) {
  const int n = HeldDigits(value), scale = value.Scale(), intCount = n - scale;
  text.Clear();
  if (value.IsNegative() && BcdHasNonZeroDigit(value)) text.Append('-');
  if (intCount <= 0) text.Append('0');
  for (int i = 0; i < intCount; ++i) text.Append(static_cast<char>('0' + value.Digit(i)));
  if (scale > 0) {
    text.Append(NumberSeparator());
    for (int i = intCount; i < 0; ++i) text.Append('0');
    for (int i = std::max(intCount, 0); i < n; ++i) text.Append(static_cast<char>('0' + value.Digit(i)));
  }
}

TConvertStatus TDataConverters::FMTBCDToText(const TBcd& value, TShortText& text, int32_t destLen) {
  FormatFMTBCD(value, text);
  return CheckNumberText(text.View(), destLen);
}

TConvertStatus TDataConverters::FMTBCDToTextPrec(const TBcd& value, TShortText& text, int32_t precision,
                                                 int32_t scale) {
  FormatFMTBCD(value, text);
  return CheckNumberTextPrec(text.View(), precision, scale);
}

void TDataConverters::BooleanToText(int16_t value, TShortText& text) {
  text.Clear();
  text.Append(value != 0 ? "True" : "False");
}

// ---- numbers: text to values ----

TConvertStatus TDataConverters::ParseInt64(std::string_view text, int64_t& dest) { return ParseWhole(text, dest); }

TConvertStatus TDataConverters::ParseUInt64(std::string_view text, uint64_t& dest) { return ParseWhole(text, dest); }

TConvertStatus TDataConverters::TextToSingle(std::string_view text, float& dest, bool ignore) {
  double wide;
  if (!ParseFloat(text, wide)) {
    if (ignore) dest = 0;
    return csInvalidNumericValue;
  }
  // The bounds are 3.4e38 itself, not the largest single.
  constexpr double kBound = 3.4e38;
  if (wide < -kBound || wide > kBound) {
    if (ignore) dest = static_cast<float>(wide < 0 ? -kBound : kBound);
    return csValueOutOfRange;
  }
  // Read again as a single: the double's rounding would round twice.
  ParseFloat(text, dest);
  return csSuccess;
}

namespace {

// The texts the plain reading leaves: taken as a whole again, out of the
// plain texts' way.
[[gnu::cold, gnu::noinline]] TConvertStatus GeneralTextToDouble(std::string_view text, double& dest, bool ignore) {
  if (!ParseFloatText(TrimControls(text), dest)) {
    if (ignore) dest = 0;
    return csInvalidNumericValue;
  }
  return csSuccess;
}

}  // namespace

TConvertStatus TDataConverters::TextToDouble(std::string_view text, double& dest, bool ignore) {
  if (ReadTrimmedPlainDouble(text, dest)) return csSuccess;
  return GeneralTextToDouble(text, dest, ignore);
}

TConvertStatus TDataConverters::TextToExtended(std::string_view text, long double& dest, bool ignore) {
  if (!ParseFloat(text, dest)) {
    if (ignore) dest = 0;
    return csInvalidNumericValue;
  }
  return csSuccess;
}

TConvertStatus TDataConverters::TextToBCD(std::string_view text, int64_t& dest, int32_t destLen, int32_t destScale,
                                          bool ignore) {
  TBcd value = ZeroBcd();
  const bool parsed = TryTextToBcd(DecimalText(text), value);
  if (!parsed && !ignore) return csInvalidNumericValue;
  const TConvertStatus status = FMTBCDToBCD(value, dest, destLen, destScale, ignore);
  return parsed ? status : MaxStatus(csInvalidNumericValue, status);
}

TConvertStatus TDataConverters::TextToFMTBCD(std::string_view text, TBcd& dest, int32_t destLen, int32_t destScale,
                                             bool ignore) {
  TBcd value = ZeroBcd();
  const bool parsed = TryTextToBcd(DecimalText(text), value);
  if (!parsed && !ignore) return csInvalidNumericValue;
  const TConvertStatus status = FMTBCDToFMTBCD(dest, destLen, destScale, ignore, value);
  return parsed ? status : MaxStatus(csInvalidNumericValue, status);
}

TConvertStatus TDataConverters::TextToBoolean(std::string_view text, int16_t& dest, bool ignore) {
  const std::string_view t = TrimControls(text);
  long double number;
  if (ParseFloat(t, number)) {
    dest = number != 0 ? -1 : 0;
    return csSuccess;
  }
  if (EqualsIgnoreCase(t, "True") || EqualsIgnoreCase(t, "False")) {
    dest = EqualsIgnoreCase(t, "True") ? -1 : 0;
    return csSuccess;
  }
  if (ignore) dest = 0;
  return csInvalidBooleanValue;
}

bool TDataConverters::TryTextToBcd(std::string_view text, TBcd& dest) {
  const std::string_view s = TrimControls(text);
  // Every digit of the text, less the leading zeros of the whole part: a
  // text with more cannot be packed in 64 digits unless its tail is zeros,
  // which PackDigits drops; the limit only keeps the buffer finite.
  constexpr size_t kMaxDigits = 1024;
  char digits[kMaxDigits];
  int64_t count = 0, point = 0;
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  size_t seen = 0;
  for (; i < s.size() && IsDecimalDigit(s[i]); ++i, ++seen) {
    if (count == 0 && s[i] == '0') continue;
    if (count == static_cast<int64_t>(kMaxDigits)) return false;
    digits[count++] = s[i];
  }
  point = count;
  if (i < s.size() && s[i] == NumberSeparator()) {
    for (++i; i < s.size() && IsDecimalDigit(s[i]); ++i, ++seen) {
      if (count == static_cast<int64_t>(kMaxDigits)) return false;
      digits[count++] = s[i];
    }
  }
  if (seen == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negativeExponent = s[i++] == '-';
    if (i == s.size() || !IsDecimalDigit(s[i])) return false;
    int64_t exponent = 0;
    for (; i < s.size() && IsDecimalDigit(s[i]); ++i) {
      if (exponent > 100000) return false;
      exponent = exponent * 10 + (s[i] - '0');
    }
    point += negativeExponent ? -exponent : exponent;
  }
  if (i != s.size()) return false;
  if (count == 0) {
    digits[count++] = '0';
    point = 1;
  }
  return PackDigits(digits, count, point, negative, dest);
}

// ---- numbers: floating and decimal to 64-bit integers ----

TConvertStatus TDataConverters::BCDToInt64(int64_t value, int64_t& dest) {
  dest = value / 10000;
  return value % 10000 != 0 ? csFractionTruncated : csSuccess;
}

TConvertStatus TDataConverters::BCDToUInt64(int64_t value, uint64_t& dest) {
  const int64_t whole = value / 10000;
  const bool fraction = value % 10000 != 0;
  if (whole < 0) {
    dest = 0;
    return fraction ? csFractionTruncated : csValueOutOfRange;
  }
  dest = static_cast<uint64_t>(whole);
  return fraction ? csFractionTruncated : csSuccess;
}

TConvertStatus TDataConverters::FMTBCDToInt64(const TBcd& value, int64_t& dest) {
  const TConvertStatus fraction = BcdIsWhole(value) ? csSuccess : csFractionTruncated;
  uint64_t magnitude;
  const bool fits64 = BcdWholeMagnitude(value, magnitude);
  const bool negative = value.IsNegative() && magnitude != 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (!fits64 || magnitude > limit) {
    dest = negative ? INT64_MIN : INT64_MAX;
    return fraction != csSuccess ? fraction : csValueOutOfRange;
  }
  dest = negative ? static_cast<int64_t>(uint64_t{0} - magnitude) : static_cast<int64_t>(magnitude);
  return fraction;
}

TConvertStatus TDataConverters::FMTBCDToUInt64(const TBcd& value, uint64_t& dest) {
  const TConvertStatus fraction = BcdIsWhole(value) ? csSuccess : csFractionTruncated;
  uint64_t magnitude;
  const bool fits64 = BcdWholeMagnitude(value, magnitude);
  if (value.IsNegative() && (magnitude != 0 || !fits64)) {
    dest = 0;
    return fraction != csSuccess ? fraction : csValueOutOfRange;
  }
  if (!fits64) {
    dest = UINT64_MAX;
    return fraction != csSuccess ? fraction : csValueOutOfRange;
  }
  dest = magnitude;
  return fraction;
}

// ---- numbers: decimal destinations ----

TScaledValue TDataConverters::FloatToScaled(long double value, bool currency) {
  TScaledValue result;
  if (value != value) {
    result.Status = csFractionTruncated;
    return result;
  }
  if (value < -kMaxBCDWhole || value > kMaxBCDWhole) {
    result.Status = csValueOutOfRange;
    value = value < 0 ? -kMaxBCDWhole : kMaxBCDWhole;
  }
  const long double whole = std::trunc(value);
  const int64_t eighths = RoundHalfEven((value - whole) * 10000.0L * 10000.0L);
  const int64_t beyond = eighths % 10000;
  const bool lost = currency ? (beyond > 900 || beyond < -900) : beyond != 0;
  if (lost && result.Status == csSuccess) result.Status = csFractionTruncated;
  result.Value = static_cast<int64_t>(whole) * 10000 + eighths / 10000;
  return result;
}

TScaledValue TDataConverters::FMTBCDToScaled(const TBcd& value, bool ignore) {
  TScaledValue result;
  const bool lost = BcdSignificantScale(value) > 4;
  if (lost) {
    result.Status = csFractionTruncated;
    if (!ignore) return result;
  }
  const int n = HeldDigits(value), intCount = n - value.Scale();
  uint64_t magnitude = 0;
  bool overflow = false;
  for (int i = 0; i < intCount + 4 && !overflow; ++i) {
    const unsigned d = i < n ? static_cast<unsigned>(value.Digit(i)) : 0;
    if (magnitude > (UINT64_MAX - d) / 10)
      overflow = true;
    else
      magnitude = magnitude * 10 + d;
  }
  const bool negative = value.IsNegative() && BcdHasNonZeroDigit(value);
  if (overflow || magnitude > (negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1)) {
    result.Status = csValueOutOfRange;
    result.Value = negative ? INT64_MIN : INT64_MAX;
    result.StoreAnyway = true;
    return result;
  }
  result.Value = negative ? static_cast<int64_t>(uint64_t{0} - magnitude) : static_cast<int64_t>(magnitude);
  return result;
}

TConvertStatus TDataConverters::StoreScaled(const TScaledValue& value, int64_t& dest, int32_t destLen,
                                            int32_t destScale, bool ignore) {
  if (value.Status != csSuccess && !ignore && !value.StoreAnyway) return value.Status;
  const TConvertStatus scale = CheckBCDScale(value.Value, dest, destLen, destScale, ignore);
  return value.Status != csSuccess ? value.Status : scale;
}

TConvertStatus TDataConverters::FloatToBCD(long double value, int64_t& dest, int32_t destLen, int32_t destScale,
                                           bool ignore) {
  return StoreScaled(FloatToScaled(value, false), dest, destLen, destScale, ignore);
}

TConvertStatus TDataConverters::CurrencyToBCD(double value, int64_t& dest, int32_t destLen, int32_t destScale,
                                              bool ignore) {
  return StoreScaled(FloatToScaled(value, true), dest, destLen, destScale, ignore);
}

TConvertStatus TDataConverters::CheckBCDScale(int64_t value, int64_t& dest, int32_t destLen, int32_t destScale,
                                              bool ignore) {
  if ((destLen > 0 || destScale > 0) && destScale >= 0 && destScale <= 3) {
    const int64_t divisor = kBCDScaleDivisors[destScale];
    if (value % divisor != 0) {
      if (ignore) dest = value - value % divisor;
      return csInvalidValueScale;
    }
  }
  dest = value;
  return csSuccess;
}

TConvertStatus TDataConverters::FMTBCDToBCD(const TBcd& value, int64_t& dest, int32_t destLen, int32_t destScale,
                                            bool ignore) {
  return StoreScaled(FMTBCDToScaled(value, ignore), dest, destLen, destScale, ignore);
}

TConvertStatus TDataConverters::FMTBCDToFMTBCD(TBcd& dest, int32_t destLen, int32_t destScale, bool ignore,
                                               const TBcd& value) {
  if (destLen <= 0 && destScale <= 0) {
    dest = value;
    return csSuccess;
  }
  TBcd result = value;
  TConvertStatus status = csSuccess;
  int digits = BcdSignificantDigits(result);
  const int fraction = BcdSignificantScale(result);
  if (destScale >= 0 && destScale < fraction) {
    status = csInvalidValueScale;
    if (!ignore) return status;
    const int precision = digits - fraction + destScale;
    if (precision > 0) {
      BcdNormalize(result, result, precision, destScale);
    } else {
      // Every significant digit lies past the scale: zero with destScale
      // places.
      result = TBcd{};
      result.DigitCount = static_cast<uint8_t>(std::max(destScale, 1));
      result.SignScale = static_cast<uint8_t>(destScale);
    }
    digits = BcdSignificantDigits(result);
  }
  if (destLen >= 0 && destLen < digits) {
    status = csValueOutOfRange;
    if (!ignore) return status;
    result = destLen > 0 ? LargestBcd(destLen, destScale, value.IsNegative()) : ZeroBcd();
  }
  dest = result;
  return status;
}

TBcd TDataConverters::ZeroBcd() {
  TBcd bcd{};
  bcd.DigitCount = 8;
  bcd.SignScale = 2;
  return bcd;
}

TBcd TDataConverters::ScaledToBcd(int64_t value) {
  TBcd bcd = IntegerToBcd(value);
  if (bcd.DigitCount < 4) {
    const int shift = 4 - bcd.DigitCount;
    TBcd padded{};
    for (int i = 0; i < bcd.DigitCount; ++i) padded.SetDigit(i + shift, bcd.Digit(i));
    padded.DigitCount = 4;
    padded.SignScale = bcd.SignScale;
    bcd = padded;
  }
  bcd.SignScale = static_cast<uint8_t>((bcd.SignScale & TBcd::kSignBit) | 4);
  return bcd;
}

// ---- numbers: others ----

void TDataConverters::NormalizeDecimalSeparator(std::string& text) { ReplaceDecimalSeparator(text, NumberSeparator()); }

void TDataConverters::ReplaceDecimalSeparator(std::string& text, char separator) {
  const size_t p = text.find_first_of(",.");
  if (p != std::string::npos) text[p] = separator;
}

template <std::floating_point F>
bool FloatToPackedDecimal(F value, TBcd& out) {
  return FloatToPacked(value, std::is_same_v<F, float> ? 0 : kDoubleDigits, out);
}

template bool FloatToPackedDecimal<float>(float, TBcd&);
template bool FloatToPackedDecimal<double>(double, TBcd&);
template bool FloatToPackedDecimal<long double>(long double, TBcd&);

// The value of a packed decimal as a floating number, correctly rounded
// from its digits (beyond the type's range: an infinity; below it: zero).
template <std::floating_point F>
F PackedDecimalToFloat(const TBcd& value) {
  TShortText text;
  const int n = HeldDigits(value), intCount = n - value.Scale();
  for (int i = 0; i < intCount; ++i) text.Append(static_cast<char>('0' + value.Digit(i)));
  if (intCount <= 0) text.Append('0');
  text.Append('.');
  for (int i = intCount; i < 0; ++i) text.Append('0');
  for (int i = std::max(intCount, 0); i < n; ++i) text.Append(static_cast<char>('0' + value.Digit(i)));
  text.Append('0');
  F result = 0;
  const std::from_chars_result r = std::from_chars(text.Chars, text.Chars + text.Len, result, std::chars_format::fixed);
  if (r.ec == std::errc::result_out_of_range) {
    uint64_t whole;
    const bool big = !BcdWholeMagnitude(value, whole) || whole != 0;
    result = big ? std::numeric_limits<F>::infinity() : F{0};
  }
  return value.IsNegative() ? -result : result;
}

template float PackedDecimalToFloat<float>(const TBcd&);
template double PackedDecimalToFloat<double>(const TBcd&);
template long double PackedDecimalToFloat<long double>(const TBcd&);

}  // namespace kx
