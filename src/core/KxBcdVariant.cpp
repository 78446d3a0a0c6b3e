/*
 * Converts TBcd records to and from decimal text, doubles and currency, and lets a variant carry
 * such a record. Parsing gathers digits and a point position, then fits them to the record's
 * limits. Printing and comparing both start from PartsOf, which makes records of equal value yield
 * equal parts whatever their scale. A decimal variant holds a pointer to its own heap holder,
 * recognised by the code of the object in gBcdType, so RegisterBcdVariantType has to run before
 * MakeBcdVariant.
 */
#include "core/KxBcdVariant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <system_error>

#include "core/KxExceptions.h"

namespace kx {

namespace {

// The heap block behind a decimal variant's pointer: MakeBcdVariant and Copy allocate it, Clear
// deletes it.
struct TBcdHolder {
  TBcd Value;
};

// Null until registration and again after shut-down; IsBcdVariant is then false and MakeBcdVariant
// raises.
std::unique_ptr<TBcdVariantType> gBcdType;

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// The held digits of a record, most significant first (a DigitCount past 64
// is read as 64).
std::string HeldDigits(const TBcd& bcd) {
  const int n = std::min<int>(bcd.DigitCount, TBcd::kMaxDigits);
  std::string digits(static_cast<size_t>(n), '0');
  for (int i = 0; i < n; ++i) digits[static_cast<size_t>(i)] = static_cast<char>('0' + bcd.Digit(i));
  return digits;
}

// A record's value as canonical parts: integer digits without leading
// zeros (empty for 0), fraction digits without trailing zeros, and the sign
// (false for zero).
struct TBcdParts {
  std::string Int, Frac;
  bool Negative;
};

TBcdParts PartsOf(const TBcd& bcd) {
  std::string digits = HeldDigits(bcd);
  // Zero or negative when the scale reaches past the held digits: the digit 5 with scale 2 gives
  // -1, so one zero goes in front and Frac becomes "05", for 0.05.
  const int intCount = static_cast<int>(digits.size()) - bcd.Scale();
  TBcdParts parts;
  if (intCount <= 0) {
    parts.Frac = std::string(static_cast<size_t>(-intCount), '0') + digits;
  } else {
    parts.Int = digits.substr(0, static_cast<size_t>(intCount));
    parts.Frac = digits.substr(static_cast<size_t>(intCount));
  }
  // With no digit but zeros the search gives npos, which min cuts to the size, so the whole part
  // is erased.
  parts.Int.erase(0, std::min(parts.Int.find_first_not_of('0'), parts.Int.size()));
  const size_t lastFrac = parts.Frac.find_last_not_of('0');
  parts.Frac.resize(lastFrac == std::string::npos ? 0 : lastFrac + 1);
  parts.Negative = bcd.IsNegative() && !(parts.Int.empty() && parts.Frac.empty());
  return parts;
}

// Magnitudes compared by their canonical parts.
int CompareMagnitudes(const TBcdParts& a, const TBcdParts& b) {
  if (a.Int.size() != b.Int.size()) return a.Int.size() < b.Int.size() ? -1 : 1;
  if (int c = a.Int.compare(b.Int)) return c < 0 ? -1 : 1;
  // Both fractions start at the point, so text order is numeric order, and a shorter prefix is
  // smaller: "5" sorts before "51".
  if (int c = a.Frac.compare(b.Frac)) return c < 0 ? -1 : 1;
  return 0;
}

// Valid only for a variant of the decimal kind; the reference lives no longer than that variant's
// holder.
const TBcd& HolderValue(const TVariant& v) { return static_cast<const TBcdHolder*>(v.Pointer())->Value; }

// TVariant keeps a currency's scaled integer in its payload word and offers
// no accessor for it: the word is read through the pointer view.
int64_t CurrencyRaw(const TVariant& v) {
  // A narrower pointer would cut the 64-bit amount, so such a build is refused.
  static_assert(sizeof(void*) == sizeof(int64_t));
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(v.Pointer()));
}

// The text BcdToCurrency raises for the same failure.
[[noreturn]] void RaiseCurrencyOverflow() { throw EConvertError(SBcdOverflow); }

[[noreturn]] void RaiseCast(const TVariant& v, const char* target) {
  throw EVariantError(Format(SCouldNotConvertVariant, {VarTypeName(v.VarType()), target}));
}

}  // namespace

// ---- text ----

bool TryStrToBcd(std::string_view text, TBcd& bcd, const TFormatSettings& settings) {
  // Control characters count as blanks too; the unsigned casts keep bytes from 128 up from
  // comparing as negative and being trimmed.
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  std::string_view s = text.substr(b, e - b);
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';

  std::string digits;
  size_t intCount = 0;
  while (i < s.size() && IsDigitChar(s[i])) digits += s[i++];
  // The digits of both sides run together and this count remembers the point: "12.50" gives "1250"
  // and 2.
  intCount = digits.size();
  if (i < s.size() && s[i] == settings.DecimalSeparator) {
    ++i;
    while (i < s.size() && IsDigitChar(s[i])) digits += s[i++];
  }
  if (digits.empty()) return false;

  // The exponent moves the point; it is bounded so that the arithmetic
  // below cannot overflow (any larger one gives too many digits anyway).
  int64_t point = static_cast<int64_t>(intCount);
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) expNegative = s[i++] == '-';
    if (i == s.size() || !IsDigitChar(s[i])) return false;
    int64_t exponent = 0;
    while (i < s.size() && IsDigitChar(s[i])) {
      if (exponent > 100000) return false;
      exponent = exponent * 10 + (s[i++] - '0');
    }
    point += expNegative ? -exponent : exponent;
  }
  if (i != s.size()) return false;

  // Digits and point made to meet: no leading zero before the point (but one
  // digit at least), the point inside or at the end of the digits.
  if (point < 0) {
    if (-point > TBcd::kMaxDigits) return false;
    // For "5e-3" the point is 1 - 3 = -2, so the digits become "005" with the point at 0 and the
    // scale ends as 3.
    digits.insert(0, static_cast<size_t>(-point), '0');
    point = 0;
  }
  if (point > static_cast<int64_t>(digits.size())) {
    if (point > TBcd::kMaxDigits) return false;
    // For "12e3" the point is 5, so the digits become "12000" with scale 0.
    digits.append(static_cast<size_t>(point) - digits.size(), '0');
  }
  // Each zero dropped moves the point along, so the value stays: "007.5" goes from "0075" with
  // point 3 to "75" with point 1.
  while (point > 0 && digits.size() > 1 && digits[0] == '0') {
    digits.erase(0, 1);
    --point;
  }
  int64_t scale = static_cast<int64_t>(digits.size()) - point;
  // Only zeros after the point may go, since dropping them leaves the value unchanged; a nonzero
  // last digit ends the loop and the limit test below then refuses the number.
  while ((digits.size() > TBcd::kMaxDigits || scale > TBcd::kScaleMask) && scale > 0 &&
         digits.back() == '0') {
    digits.pop_back();
    --scale;
  }
  if (digits.empty()) {
    digits.assign(1, '0');
    scale = 0;
  }
  if (digits.size() > TBcd::kMaxDigits || scale > TBcd::kScaleMask) return false;

  // Built apart from bcd, which is assigned only once nothing can fail any more.
  TBcd result{};
  result.DigitCount = static_cast<uint8_t>(digits.size());
  for (size_t k = 0; k < digits.size(); ++k) result.SetDigit(static_cast<int>(k), digits[k] - '0');
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  // Sign and scale share one byte. Zero never gets the sign bit, so "-0.00" is stored as a plain
  // zero with scale 2.
  result.SignScale = static_cast<uint8_t>((negative && !zero ? TBcd::kSignBit : 0) | scale);
  bcd = result;
  return true;
}

TBcd StrToBcd(std::string_view text, const TFormatSettings& settings) {
  TBcd bcd{};
  if (!TryStrToBcd(text, bcd, settings))
    throw EConvertError(Format("'%s' is not a valid BCD value", {text}));
  return bcd;
}

std::string BcdToStr(const TBcd& bcd, const TFormatSettings& settings) {
  const TBcdParts parts = PartsOf(bcd);
  std::string text = parts.Negative ? "-" : "";
  text += parts.Int.empty() ? "0" : parts.Int;
  if (!parts.Frac.empty()) text += settings.DecimalSeparator + parts.Frac;
  return text;
}

double BcdToDouble(const TBcd& bcd) {
  TFormatSettings settings;
  // from_chars accepts only a point, whatever separator the process's settings name.
  settings.DecimalSeparator = '.';
  const std::string text = BcdToStr(bcd, settings);
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

int CompareBcd(const TBcd& a, const TBcd& b) {
  const TBcdParts pa = PartsOf(a), pb = PartsOf(b);
  if (pa.Negative != pb.Negative) return pa.Negative ? -1 : 1;
  const int c = CompareMagnitudes(pa, pb);
  // Between two negative numbers the larger magnitude is the smaller value: -2 against -1.5
  // compares 1 by magnitude and returns -1.
  return pa.Negative ? -c : c;
}

// ---- variants ----

void TBcdVariantType::Clear(TVariant& v) const { delete static_cast<TBcdHolder*>(v.Pointer()); }

void TBcdVariantType::Copy(TVariant& dest, const TVariant& source, bool) const {
  // A new holder, not a shared pointer: Clear deletes the holder of each variant, so a shared one
  // would be freed twice.
  dest.SetRaw(VarType(), new TBcdHolder{HolderValue(source)});
}

// Either side may be of another kind and is converted first, so text that is no number raises out
// of the comparison.
int TBcdVariantType::Compare(const TVariant& left, const TVariant& right) const {
  if (left.IsNull() || right.IsNull()) return left.IsNull() == right.IsNull() ? 0 : (left.IsNull() ? -1 : 1);
  return CompareBcd(VariantToBcd(left), VariantToBcd(right));
}

std::string TBcdVariantType::ToText(const TVariant& v) const { return BcdToStr(HolderValue(v)); }

void RegisterBcdVariantType() { gBcdType = std::make_unique<TBcdVariantType>(); }

// From here on IsBcdVariant is false even for variants made earlier, so their use has to end
// before this step.
void UnregisterBcdVariantType() { gBcdType.reset(); }

uint16_t BcdVariantCode() { return gBcdType ? gBcdType->VarType() : uint16_t{varEmpty}; }

TVariant MakeBcdVariant(const TBcd& bcd) {
  if (!gBcdType) throw EVariantError(SInvalidVariantType);
  TVariant v;
  v.SetRaw(gBcdType->VarType(), new TBcdHolder{bcd});
  return v;
}

bool IsBcdVariant(const TVariant& v) { return gBcdType && v.VarType() == gBcdType->VarType(); }

TBcd VariantToBcd(const TVariant& v) {
  if (IsBcdVariant(v)) return HolderValue(v);
  if (v.VarType() == varCurrency) {
    TBcd bcd;
    // Works from the scaled integer itself, with no detour through text and its separator.
    CurrencyToBcd(CurrencyRaw(v), bcd);
    return bcd;
  }
  if (v.IsArray() || v.IsByRef()) RaiseCast(v, "FMTBcd");
  return StrToBcd(v.AsString());
}

int64_t VariantToCurrency(const TVariant& v) {
  constexpr int64_t kScale = 10000;
  switch (v.VarType()) {
    case varCurrency:
      return CurrencyRaw(v);
    case varSingle:
    case varDouble:
    case varDate: {
      // Ties follow the floating-point rounding mode, by default to even: the double 0.03125 gives
      // 312.5 and then 312, while the same number as text rounds to 313. The range test is written
      // negated so that a NaN, which fails every comparison, raises too.
      const double scaled = std::nearbyint(v.AsDouble() * kScale);
      // 2^63: the first double outside the 64-bit range.
      if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0))
        RaiseCurrencyOverflow();
      return static_cast<int64_t>(scaled);
    }
    case varOleStr:
    case varUString:
    case varString: {
      TBcd bcd;
      const std::string text = v.AsString();
      // TryStrToBcd rather than StrToBcd, so that a failure here carries the floating-point
      // message instead of the BCD one.
      if (!TryStrToBcd(text, bcd))
        throw EConvertError(Format(SInvalidFloatValue, {text}));
      return BcdToCurrency(bcd);
    }
    default:
      break;
  }
  // The kind's code is known only at run time, so it cannot be a case label above.
  if (IsBcdVariant(v)) return BcdToCurrency(HolderValue(v));
  if (!v.IsNumeric() && !v.IsEmpty()) RaiseCast(v, "Currency");
  const int64_t n = v.AsInt64();
  // A 64-bit unsigned value past the signed range reads as negative here.
  if (n > INT64_MAX / kScale || n < INT64_MIN / kScale ||
      (v.VarType() == varUInt64 && n < 0))
    RaiseCurrencyOverflow();
  // The limits were tested by division beforehand, so the product cannot overflow: the largest n
  // let through is 922337203685477.
  return n * kScale;
}

}  // namespace kx
