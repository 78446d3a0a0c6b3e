// Oracle NUMBER values as bytes: encoding and decoding without the client
// library.
//
// Direct mode reads and writes these bytes on the wire, and the NUMBER value
// object keeps them when it has no Oracle environment.  TOCINumber has class
// operations only and keeps no state: everything here is reentrant.  The
// operations read the value bytes alone (1 to 21 bytes, without the length
// byte of TOCINumberValue); the TOCINumberValue forms write into a caller's
// buffer and allocate nothing, the TBytes forms return new arrays.
//
// Value bytes come from the server, so decoding checks them: a length
// outside 1..21, a digit byte out of range or a negative value without its
// terminator raises SOraNumberInvalidBytes.  Text is read and written with
// the process's decimal separator (KxFormat), never through the C locale.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/KxFunctions.h"
#include "core/KxTypes.h"

namespace kx {

// Layout of the value bytes, fixed by the server and the client library:
//
//   byte 0       exponent: 0xC1 + e for a positive value (bit 7 set), its
//                complement 0x3E - e for a negative one (bit 7 clear)
//   bytes 1..m   base-100 digits d1..dm, most significant first, stored as
//                d + 1 (positive, 1..100) or 101 - d (negative, 2..101)
//   byte m + 1   negative values with m < 20 only: the terminator 102
//
// value = d1 x 100^e + d2 x 100^(e-1) + ... + dm x 100^(e-m+1), with
// e = -65 .. 62 and m = 1 .. 20, so magnitudes run from 10^-130 to just below
// 10^126 with at most 40 decimal digits.  Values written here have d1 != 0
// and dm != 0.  Special forms: zero 0x80; negative infinity 0x00; positive
// infinity 0xFF 0x65.  Byte order compares like the values except for the
// terminator, which is why Compare decodes.
inline constexpr int kOraNumberMaxDigits = 20;                           // base-100 digits
inline constexpr int kOraNumberMaxBytes = 1 + kOraNumberMaxDigits;       // 21
inline constexpr int kOraNumberMinExponent = -65;
inline constexpr int kOraNumberMaxExponent = 62;
inline constexpr uint8_t kOraNumberZero = 0x80;
inline constexpr uint8_t kOraNumberNegativeInfinity = 0x00;
inline constexpr uint8_t kOraNumberPositiveInfinity[2] = {0xFF, 0x65};
inline constexpr uint8_t kOraNumberTerminator = 102;

// The longest text ToText writes: sign, separator, the 128 zeros after the
// separator of a value below 10^-128, and 40 digits (1 + 1 + 128 + 40).
inline constexpr int kOraNumberMaxTextLength = 170;
using TOraNumberText = std::array<char, kOraNumberMaxTextLength>;

// The longest plain text, its sign not counted (the decimal point is), the
// server writes a NUMBER as when it converts one to text without a format
// (its default format TM9); a longer one it writes in scientific notation,
// which is never longer than that.
inline constexpr int kOraLongestPlainNumberText = 64;

// The call interface's NUMBER, 1 + 21 = 22 bytes (parameter and record
// buffers, object attributes and the wire hold it as is): Length is the
// number of value bytes (1..21), Bytes holds them, the rest is unused.
struct TOCINumberValue {
  uint8_t Length;
  uint8_t Bytes[kOraNumberMaxBytes];

  std::span<const uint8_t> Value() const { return {Bytes, Length}; }
};
static_assert(sizeof(TOCINumberValue) == 22);

// The packed-decimal record of dtFMTBCD (34 bytes): the core's TBcd.
using TOCIBCDValue = TBcd;

// Messages.
inline constexpr const char* SOraNumberNotValid = "'%s' is not a valid Oracle Number value";
inline constexpr const char* SOraNumberOverflow = "ORA-01426 numeric overflow";
inline constexpr const char* SOraNumberInvalidBytes = "Invalid Oracle Number value bytes";
inline constexpr const char* SOraNumberToBcdFailed = "Cannot convert to Number to BCD";
inline constexpr const char* SOraNumberFromBcdFailed = "Cannot convert BCD to Number";

class TOCINumber {
 public:
  TOCINumber() = delete;

  // -1, 0 or 1 by value (zero digits at either end of the bytes do not
  // count): negative infinity < every negative value < zero < every
  // positive value < positive infinity; the two infinities equal themselves.
  static int Compare(std::span<const uint8_t> a, std::span<const uint8_t> b);
  // True for the zero form only.
  static bool IsZero(std::span<const uint8_t> number);
  // True for either infinity form.
  static bool IsInfinity(std::span<const uint8_t> number);
  // True when a digit past the units is not zero.  Bytes whose length and
  // exponent leave no digit past the units answer false unread (ToInt64 and
  // the other readers check them); other malformed bytes raise
  // SOraNumberInvalidBytes.
  static bool HasFraction(std::span<const uint8_t> number);

  static void FromInt64(int64_t value, TOCINumberValue& number);
  static TBytes FromInt64(int64_t value);
  // The value truncated toward zero.  An infinity or a value outside the
  // signed 64-bit range raises SOraNumberOverflow.
  static int64_t ToInt64(std::span<const uint8_t> number);
  // The same without raising for the range: false, value untouched, for an
  // infinity or a value outside the signed 64-bit range.  Malformed bytes
  // raise as ToInt64.
  static bool TryToInt64(std::span<const uint8_t> number, int64_t& value);

  // The shortest decimal that reads back as the same double (the digits
  // std::to_chars and Python's repr give): 0.1 is .1, 1/3 has sixteen
  // digits.  Infinities give the infinity forms; NaN and magnitudes outside
  // 10^-130 .. 10^126 raise SOraNumberNotValid with the double's text.
  static void FromDouble(double value, TOCINumberValue& number);
  static TBytes FromDouble(double value);
  // The double nearest to the value; infinities give infinities.
  static double ToDouble(std::span<const uint8_t> number);

  // [blanks] [+ | -] digits [separator [digits]] [blanks], or the same with
  // the digits only after the separator; the separator is the process's
  // decimal separator.  No exponent.  Raises SOraNumberNotValid with the
  // whole text for any other text, for more significant digits than 20
  // base-100 digits hold (41, or 40 whose first is the units digit of its
  // pair), and for magnitudes outside 10^-130 .. 10^126.  A zero of any sign
  // gives the zero form.
  static void FromText(std::string_view text, TOCINumberValue& number);
  static TBytes FromText(std::string_view text);
  // Plain decimal text without exponent, leading zeros or trailing
  // fraction zeros: "0", ".5", "-12.5", "100".  An infinity raises
  // SOraNumberOverflow.  The first form writes into the buffer and returns
  // the text in it.
  static std::string_view ToText(std::span<const uint8_t> number, TOraNumberText& buffer);
  static std::string ToText(std::span<const uint8_t> number);

  // The record's value; precision 0 or above 64, or the special flag, give
  // zero.  More significant digits than 20 base-100 digits hold raise
  // SOraNumberFromBcdFailed.
  static void FromBCD(const TOCIBCDValue& bcd, TOCINumberValue& number);
  static TBytes FromBCD(const TOCIBCDValue& bcd);
  // The value with its significant digits and the zeros between them and the
  // point; zero is precision 1.  More than 64 digits or 63 places raise
  // SOraNumberToBcdFailed; an infinity raises EConvertError "BCD overflow".
  static void ToBCD(std::span<const uint8_t> number, TOCIBCDValue& bcd);
};

}  // namespace kx
