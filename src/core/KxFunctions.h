// Number, packed-decimal (BCD), GUID and text routines of the function
// library.
//
// Powers of ten and the BCD routines serve the value converters and the
// NUMBER code; the GUID routines parse and print GUID text; the text routines
// work on 8-bit strings with 1-based positions.  Everything here is stateless
// and reentrant.  Positions, counts and bounds are preconditions the callers
// meet; the only failures reported are the ones each routine names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/KxTypes.h"
#include "core/KxVariant.h"

namespace kx {

// The packed-decimal record (a plain record: `TBcd b{}` is zero), 1 + 1 + 32 = 34 bytes (the converters and the
// record buffers hold it as is):
//   DigitCount  number of digits held, 0 to 64
//   SignScale   bit 7 sign (1 = negative), bit 6 special-value flag (never
//               set on the numbers handled here), bits 0-5 the scale: how
//               many of the digits follow the decimal point
//   Digits      64 digit positions, two per byte: digit i is the high half
//               of byte i / 2 when i is even, the low half when odd.  Digits
//               0 .. DigitCount - 1 are the number from the most significant
//               on; the point lies before digit DigitCount - Scale (which may
//               be negative: leading zeros after the point are then implied);
//               every other half-byte is 0.
struct TBcd {
  static constexpr int kMaxDigits = 64;
  static constexpr uint8_t kSignBit = 0x80;
  static constexpr uint8_t kSpecialBit = 0x40;
  static constexpr uint8_t kScaleMask = 0x3F;

  uint8_t DigitCount;
  uint8_t SignScale;
  uint8_t Digits[kMaxDigits / 2];

  int Scale() const { return SignScale & kScaleMask; }
  bool IsNegative() const { return (SignScale & kSignBit) != 0; }
  // Digit i (0 .. 63).
  int Digit(int i) const { return (i & 1) ? Digits[i >> 1] & 0x0F : Digits[i >> 1] >> 4; }
  void SetDigit(int i, int d) {
    uint8_t& b = Digits[i >> 1];
    b = (i & 1) ? static_cast<uint8_t>((b & 0xF0) | d) : static_cast<uint8_t>((b & 0x0F) | (d << 4));
  }
};
static_assert(sizeof(TBcd) == 1 + 1 + 32 && std::is_trivial_v<TBcd>);

// A GUID record: a 32-bit value, two 16-bit values and eight bytes (16 bytes).
struct TGUID {
  uint32_t D1;
  uint16_t D2;
  uint16_t D3;
  uint8_t D4[8];

  friend bool operator==(const TGUID&, const TGUID&) = default;
};
static_assert(sizeof(TGUID) == 16 && std::is_trivial_v<TGUID>);

// ---- Numbers ----

// 10^N.  10^0 .. 10^18 come exactly from a table; above that the result is
// 10^18 multiplied by 10^18 for every further 18 and finally by the table
// entry of the rest (10^40 = 10^18 * 10^18 * 10^4).
double PowerOfTen(uint32_t n);

// The number of digits from the first to the last non-zero digit, both
// included; 0 when every digit is 0.
int BcdSignificantDigits(const TBcd& bcd);
// The number of digits after the point up to and including the last non-zero
// one; 0 when they are all 0 and when Scale exceeds DigitCount.
int BcdSignificantScale(const TBcd& bcd);
// True when every digit after the point is 0 (also when Scale is 0).
bool BcdIsWhole(const TBcd& bcd);
// True when all 32 Digits bytes are 0; the sign is not looked at.
bool BcdIsZero(const TBcd& bcd);
// Out := In re-expressed with Precision digits of which Scale follow the
// point; digits are cut, never rounded; sign kept, special flag cleared,
// unused half-bytes zeroed.  False when a non-zero digit of In has no place in
// Out (Out is filled all the same).  A Precision outside 0..64 or a Scale
// outside 0..63 gives false and leaves Out untouched.
bool BcdNormalize(const TBcd& in, TBcd& out, int precision, int scale);

// Currency values are 64-bit integers holding the amount times 10000.
// Value as a BCD with 32 digits, 4 of them after the point.
void CurrencyToBcd(int64_t value, TBcd& bcd);
// The BCD's value as a currency value, rounded half away from zero at the
// fourth decimal.  A value beyond the currency range raises EConvertError.
int64_t BcdToCurrency(const TBcd& bcd);

// ---- GUIDs ----

// Parses the braced form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} (hexadecimal
// digits of either case).  Any other text gives false and leaves Guid
// unchanged.
bool TryStrToGuid(std::string_view text, TGUID& guid);
// Result := the GUID's text with upper-case digits: 38 characters with
// braces, or the same 36 without them.
void GuidToString(std::string& result, const TGUID& guid, bool withBraces);

// ---- Text (8-bit strings, 1-based positions) ----

// The first position at or after Offset (>= 1) where SubStr occurs in S,
// compared exactly; 0 when none or when SubStr is empty.
int PosFrom(std::string_view subStr, std::string_view s, int offset);
// Result := S without its quotes: a text wholly enclosed in Quote (or opened
// by Quote and never closed) loses them, doubled quotes inside becoming one;
// a text that does not start and end with Quote comes back unchanged; a text
// that starts and ends with Quote but has more after the first closing quote
// gives the first quoted part.
void UnquoteStr(std::string& result, std::string_view s, char quote);
// S without the characters at or below the blank (control characters
// included) at its start and end.
std::string TrimText(std::string_view s);
// The first / last Count characters of S (all of S when Count >= its length,
// nothing when Count <= 0).
std::string LeftChars(std::string_view s, int count);
std::string RightChars(std::string_view s, int count);
// The 0-based index of the first element equal to Text, -1 when none.
int IndexOfString(std::string_view text, std::span<const std::string> values);
// S / W := Count copies of Ch; empty for Count <= 0.
void MakeCharString(std::string& s, char ch, int count);
void MakeWideCharString(WideString& w, char16_t ch, int count);
// Parts := the pieces of S between the characters listed in Delimiters: one
// more piece than there are delimiter characters in S, empty pieces kept;
// none at all for an empty S.
void SplitByDelimiters(std::vector<std::string>& parts, std::string_view s, std::string_view delimiters);
// Whether Ch occurs in Chars.
bool CharInArray(char ch, std::span<const char> chars);
int StringLengthOf(std::string_view s);
// Resizes S to Len characters, keeping its first ones (new ones are zero).
void SetStringLength(std::string& s, int len);
// V := a new variant array of element type VarType whose dimensions are the
// (low, high) pairs of Bounds, elements zero.  The variant-array errors of
// TVariant::CreateArray pass through; an empty or odd Bounds is an invalid
// argument (ESafeArrayError).
void CreateVariantArray(TVariant& v, std::span<const int32_t> bounds, uint16_t varType);

// ---- Hashing ----

// The lookup3 hash ("hashlittle") of Len bytes with the initial value
// InitVal.
uint32_t HashBytes(const void* data, size_t len, uint32_t initVal);
uint32_t HashAnsiString(std::string_view s, uint32_t initVal);
// Over the 2 * length bytes of W in memory order.
uint32_t HashWideString(std::u16string_view w, uint32_t initVal);
// A factor of A below B, found greedily: starting from 1, multiply by 7, 5,
// 3 and 2 in turn, each as often as it still divides what is left of A and
// the product stays below B; a product equal to B gives B and stops.
int LargestFactorBelow(int a, int b);

}  // namespace kx
