/*
 * Fills message templates from typed arguments and writes numbers as text with separators from one
 * constant settings object. Format walks the template once; for a directive it reads the optional
 * index, width and precision, takes the argument, builds the text by type and then pads it.
 * Floating values go through FormatFloat, which gets digits from std::to_chars by way of
 * Scientific or Fixed and then edits that text. Those edits look for '.', so they must run before
 * ReplaceDecimalPoint puts in the configured separator.
 */
#include "core/KxFormat.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/CoreUtils.h"
#include "core/KxCollation.h"
#include "core/KxExceptions.h"
#include "core/KxUnicode.h"

namespace kx {

namespace {

const TFormatSettings kSettings{};

[[noreturn]] void InvalidFormat(std::string_view fmt) {
  throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

[[noreturn]] void NoArgument(std::string_view fmt) {
  throw EConvertError("No argument for format '" + std::string(fmt) + "'");
}

// Collects digits from the least significant on and reverses them at the end. The do loop runs at
// least once, so 0 gives "0"; the longest text needed here, a 64-bit value in base 10, has 20
// digits and fits the buffer.
std::string Digits(uint64_t v, unsigned base) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = kHexDigits[v % base];
    v /= base;
  } while (v);
  std::string s(buf, n);
  return std::string(s.rbegin(), s.rend());
}

// Expects digits without a sign: the caller puts the minus in front afterwards, so precision 3
// turns -5 into "-005".
std::string ZeroPad(std::string digits, int prec) {
  if (prec > 0 && static_cast<int>(digits.size()) < prec)
    digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
  return digits;
}

void ReplaceDecimalPoint(std::string& s) {
  for (char& c : s)
    if (c == '.') c = kSettings.DecimalSeparator;
}

// printf's "%.*E" text in the "C" locale: "-d.dddE+XX", the exponent with at
// least two digits, "INF" and "NAN" for the special values.
std::string Scientific(double v, int decimals) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, decimals);
  std::string s(buf, r.ptr);
  for (char& c : s) c = UpperAscii(c);
  return s;
}

// printf's "%.*f" text in the "C" locale; "inf" and "nan" for the special
// values.
std::string Fixed(double v, int decimals) {
  // 309 integer digits of the largest double, a sign, a point and at most 18
  // decimals.
  char buf[1 + 309 + 1 + 18 + 1];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

// The exponent of Scientific()'s text, which has one.
int ExponentOf(std::string_view s, size_t e) {
  size_t i = e + 1;
  const bool negative = s[i] == '-';
  // std::from_chars takes no plus sign, so the sign is skipped by hand and applied at the end.
  if (s[i] == '-' || s[i] == '+') ++i;
  int exp = 0;
  std::from_chars(s.data() + i, s.data() + s.size(), exp);
  return negative ? -exp : exp;
}

void TrimFractionZeros(std::string& s) {
  // Without a point the zeros belong to the integer: "100" must stay as it is, while "1.500"
  // becomes "1.5" and "2.000" becomes "2".
  if (s.find('.') == std::string::npos) return;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
}

// Exponent written as a sign and at least `minDigits` digits.
std::string FixExponent(std::string s, int minDigits) {
  auto e = s.find('E');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e);
  std::string exp = s.substr(e + 1);
  char sign = '+';
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    sign = exp[0];
    exp.erase(0, 1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  while (static_cast<int>(exp.size()) < minDigits) exp.insert(0, 1, '0');
  return mant + "E" + (sign == '-' || minDigits > 0 ? std::string(1, sign) : std::string()) + exp;
}

std::string FormatGeneral(double v, int prec) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  if (prec <= 0 || prec > 18) prec = 15;
  // The exponent is read from the already rounded text, so a carry is counted: 9.9996 with 4
  // digits becomes "1.000E+01", exponent 1, which leaves 2 decimals and gives "10".
  std::string s = Scientific(v, prec - 1);
  const size_t e = s.find('E');
  const int exp = ExponentOf(s, e);
  // Exponents from -5 to prec - 1 are written plainly, others with a bare exponent: with 15 digits
  // 1e14 stays "100000000000000", 1e15 becomes "1E15" and 0.000001 becomes "1E-6".
  if (exp >= prec || exp < -5) {
    std::string mant = s.substr(0, e);
    TrimFractionZeros(mant);
    std::string out = mant + "E" + (exp < 0 ? "-" : "") + Digits(static_cast<uint64_t>(std::abs(exp)), 10);
    ReplaceDecimalPoint(out);
    return out;
  }
  int decimals = prec - 1 - exp;
  if (decimals < 0) decimals = 0;
  std::string f = Fixed(v, decimals);
  TrimFractionZeros(f);
  // Negative zero would otherwise keep its sign.
  if (f == "-0") f = "0";
  ReplaceDecimalPoint(f);
  return f;
}

// Expects Fixed()'s text with its '.' still in place. A separator goes before a digit, except the
// first, when the integer digits from it on are a multiple of 3: "1234567.89" becomes "1 234
// 567.89". "inf" is too short to be split.
std::string AddThousands(const std::string& fixed) {
  size_t start = (fixed[0] == '-') ? 1 : 0;
  size_t dot = fixed.find('.');
  size_t intEnd = dot == std::string::npos ? fixed.size() : dot;
  std::string out = fixed.substr(0, start);
  for (size_t i = start; i < intEnd; ++i) {
    if (i > start && (intEnd - i) % 3 == 0) out += kSettings.ThousandSeparator;
    out += fixed[i];
  }
  out += fixed.substr(intEnd);
  return out;
}

std::string FormatFloat(char type, int prec, double v) {
  switch (type) {
    case 'e': {
      if (prec < 0 || prec > 18) prec = 15;
      // For 'e' the precision counts significant digits, so one fewer follows the point and at
      // least one is needed: 1234.5 with precision 3 gives "1.23E+003".
      if (prec == 0) prec = 1;
      std::string s = FixExponent(Scientific(v, prec - 1), 3);
      ReplaceDecimalPoint(s);
      return s;
    }
    case 'f':
    case 'n':
    case 'm': {
      if (prec < 0 || prec > 18) prec = type == 'm' ? kSettings.CurrencyDecimals : 2;
      std::string s = Fixed(v, prec);
      if (type != 'f') s = AddThousands(s);
      ReplaceDecimalPoint(s);
      return type == 'm' ? s + kSettings.CurrencyString : s;
    }
    default:
      return FormatGeneral(v, prec);
  }
}

}  // namespace

TFormatArg::TFormatArg(const std::u16string& v) : FKind(Kind::Text), FText(Utf16ToUtf8(v)) {}

std::string Format(std::string_view fmt, std::span<const TFormatArg> args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  size_t next = 0;
  size_t i = 0;
  // Values and '*' numbers share next, so in "%*.*f" the arguments are the width, the precision
  // and the value, in that order.
  auto takeArg = [&]() -> const TFormatArg& {
    if (next >= args.size()) NoArgument(fmt);
    return args[next++];
  };
  auto readNumber = [&](int& value) -> bool {  // digits or '*'
    if (i < fmt.size() && fmt[i] == '*') {
      ++i;
      const TFormatArg& a = takeArg();
      if (a.GetKind() != TFormatArg::Kind::Int && a.GetKind() != TFormatArg::Kind::UInt)
        InvalidFormat(fmt);
      const bool fits = a.GetKind() == TFormatArg::Kind::UInt
                            ? a.AsUInt() <= INT32_MAX
                            : a.AsInt() >= INT32_MIN && a.AsInt() <= INT32_MAX;
      if (!fits) InvalidFormat(fmt);
      value = static_cast<int>(a.AsInt());
      return true;
    }
    if (i >= fmt.size() || fmt[i] < '0' || fmt[i] > '9') return false;
    value = 0;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
      // Stops before the multiplication can overflow; the largest number accepted is 2147483639.
      if (value > (INT32_MAX - 9) / 10) InvalidFormat(fmt);
      value = value * 10 + (fmt[i++] - '0');
    }
    return true;
  };

  while (i < fmt.size()) {
    char c = fmt[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i >= fmt.size()) InvalidFormat(fmt);
    if (fmt[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    int number = -1;
    bool left = false;
    int width = -1, prec = -1;
    // The first number is an index when ':' follows and a width otherwise, which is known only
    // after reading it. An index moves next, so later directives go on from there: after "%1:s" a
    // plain "%s" takes args[2].
    bool haveNumber = readNumber(number);
    if (haveNumber && i < fmt.size() && fmt[i] == ':') {
      ++i;
      next = static_cast<size_t>(number);
      haveNumber = false;
    }
    if (!haveNumber) {
      if (i < fmt.size() && fmt[i] == '-') {
        left = true;
        ++i;
      }
      if (readNumber(number)) width = number;
    } else {
      width = number;
    }
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      if (!readNumber(prec)) prec = 0;
    }
    if (i >= fmt.size()) InvalidFormat(fmt);
    char type = LowerAscii(fmt[i++]);
    const TFormatArg& a = takeArg();
    using K = TFormatArg::Kind;
    std::string text;
    switch (type) {
      case 'd':
      case 'u': {
        if (a.GetKind() != K::Int && a.GetKind() != K::UInt) InvalidFormat(fmt);
        bool neg = false;
        uint64_t mag;
        if (type == 'd' && a.GetKind() == K::Int && a.AsInt() < 0) {
          neg = true;
          // Negating in unsigned arithmetic also gives the right magnitude, 2^63, for the smallest
          // int64_t.
          mag = 0 - static_cast<uint64_t>(a.AsInt());
        } else if (type == 'u' && a.GetKind() == K::Int && a.AsInt() < 0) {
          mag = static_cast<uint32_t>(a.AsInt());  // 32-bit reinterpretation
        } else {
          mag = a.AsUInt();
        }
        text = ZeroPad(Digits(mag, 10), prec);
        if (neg) text.insert(0, 1, '-');
        break;
      }
      case 'x': {
        if (a.GetKind() != K::Int && a.GetKind() != K::UInt) InvalidFormat(fmt);
        uint64_t v = a.AsUInt();
        // Negative values in the 32-bit range print as 32-bit ones, -1 as "FFFFFFFF"; values below
        // it keep all 64 bits.
        if (a.GetKind() == K::Int && a.AsInt() < 0 && a.AsInt() >= INT32_MIN)
          v = static_cast<uint32_t>(a.AsInt());
        text = ZeroPad(Digits(v, 16), prec);
        break;
      }
      case 'p': {
        if (a.GetKind() != K::Pointer) InvalidFormat(fmt);
        text = ZeroPad(Digits(a.AsUInt(), 16), 16);
        break;
      }
      case 's': {
        if (a.GetKind() != K::Text && a.GetKind() != K::Char) InvalidFormat(fmt);
        text = a.AsText();
        if (prec >= 0 && static_cast<size_t>(prec) < text.size()) text.resize(static_cast<size_t>(prec));
        break;
      }
      case 'c': {
        if (a.GetKind() == K::Char || a.GetKind() == K::Text)
          text = a.AsText().substr(0, 1);
        else if (a.GetKind() == K::Int || a.GetKind() == K::UInt)
          text = std::string(1, static_cast<char>(a.AsUInt()));
        else
          InvalidFormat(fmt);
        break;
      }
      case 'e':
      case 'f':
      case 'g':
      case 'n':
      case 'm': {
        double v;
        if (a.GetKind() == K::Float)
          v = a.AsFloat();
        else
          InvalidFormat(fmt);
        text = FormatFloat(type, prec, v);
        break;
      }
      default:
        InvalidFormat(fmt);
    }
    // Width only adds blanks and never cuts; a width of 0 or below, as '*' can supply, pads
    // nothing.
    if (width > 0 && static_cast<int>(text.size()) < width) {
      std::string pad(static_cast<size_t>(width) - text.size(), ' ');
      text = left ? text + pad : pad + text;
    }
    out += text;
  }
  return out;
}

const TFormatSettings& FormatSettings() { return kSettings; }

std::string FloatToStr(double v) { return FormatGeneral(v, 15); }

std::string IntToStr(int64_t v) { return Format("%d", {v}); }

}  // namespace kx
