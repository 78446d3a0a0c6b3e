// Message formatting and the process's format settings.
//
// Format() fills a template the way the engine's message texts expect:
//   "%" [index ":"] ["-"] [width] ["." precision] type
// with the types d (signed decimal; precision = minimum digits), u (unsigned
// decimal), x / X (hexadecimal, always upper-case; precision = minimum
// digits), s (text; precision = maximum characters), c (one character),
// e, f, g, n, m (floating point; n adds thousand separators) and p (pointer),
// and "%%" for a percent sign.  Width and precision may be "*", taken from the
// next argument.  Arguments are consumed in order unless an index is given.
// A bad template or argument raises EConvertError.  Floating texts carry
// the digits printf gives in the "C" locale, written with std::to_chars, so
// the process's locale never changes them.
//
// FormatSettings() are the process-wide settings fixed at load: they never
// follow the C library's locale, and nothing here calls setlocale.  Reads are
// thread-safe; the settings are written only by the start-up step.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/KxTypes.h"

namespace kx {

class TFormatArg {
 public:
  enum class Kind { Int, UInt, Float, Text, Char, Pointer };

  template <typename T>
    requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char>)
  TFormatArg(T v) : FKind(Kind::Int), FInt(v) {}
  template <typename T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  TFormatArg(T v) : FKind(Kind::UInt), FUInt(v) {}
  TFormatArg(bool v) : FKind(Kind::Int), FInt(v ? 1 : 0) {}
  TFormatArg(char v) : FKind(Kind::Char), FText(1, v) {}
  TFormatArg(double v) : FKind(Kind::Float), FFloat(v) {}
  TFormatArg(float v) : FKind(Kind::Float), FFloat(v) {}
  TFormatArg(long double v) : FKind(Kind::Float), FFloat(static_cast<double>(v)) {}
  TFormatArg(const char* v) : FKind(Kind::Text), FText(v ? v : "") {}
  TFormatArg(std::string_view v) : FKind(Kind::Text), FText(v) {}
  TFormatArg(const std::string& v) : FKind(Kind::Text), FText(v) {}
  TFormatArg(const AnsiString& v) : FKind(Kind::Text), FText(v.Data) {}
  TFormatArg(const std::u16string& v);
  TFormatArg(const void* v) : FKind(Kind::Pointer), FUInt(reinterpret_cast<uintptr_t>(v)) {}

  Kind GetKind() const { return FKind; }
  int64_t AsInt() const { return FKind == Kind::UInt ? static_cast<int64_t>(FUInt) : FInt; }
  uint64_t AsUInt() const { return FKind == Kind::Int ? static_cast<uint64_t>(FInt) : FUInt; }
  double AsFloat() const { return FFloat; }
  const std::string& AsText() const { return FText; }

 private:
  Kind FKind;
  int64_t FInt = 0;
  uint64_t FUInt = 0;
  double FFloat = 0;
  std::string FText;
};

std::string Format(std::string_view fmt, std::span<const TFormatArg> args);
inline std::string Format(std::string_view fmt, std::initializer_list<TFormatArg> args) {
  return Format(fmt, std::span<const TFormatArg>(args.begin(), args.size()));
}

struct TFormatSettings {
  char ThousandSeparator = ' ';
  char DecimalSeparator = '.';
  char DateSeparator = '-';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "yyyy-mm-dd";
  std::string LongDateFormat = "yyyy-mm-dd";
  std::string ShortTimeFormat = "hh:mm";
  std::string LongTimeFormat = "hh:mm:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string CurrencyString = "";
  uint8_t CurrencyDecimals = 2;
  // Names used by date formatting; index 0 is January / Sunday.
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",
                                             "May",     "June",     "July",      "August",
                                             "September", "October", "November", "December"};
  std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
};

// The process's settings (the load-time defaults above).
const TFormatSettings& FormatSettings();

// Decimal text of a double with up to 15 significant digits, as the default
// text form of floating values ("1.5", "1E20", "-0.001").
std::string FloatToStr(double v);
std::string IntToStr(int64_t v);

}  // namespace kx
