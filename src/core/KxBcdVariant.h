// Decimal text of TBcd records, and the variant kind that carries one.
//
// Record buffers keep decimal numbers as the 34-byte TBcd (KxFunctions.h);
// reading such a value as a variant gives the decimal-number kind defined
// here, and storing a variant into one goes through the variant's text form.
// Text is read and written by our own code with the decimal separator of the
// given settings, never through the C library's locale.
//
// The kind registers during start-up (RegisterBcdVariantType) and is
// read-only afterwards; each variant of it owns one holder.  All routines
// are reentrant.
#pragma once

#include <string>
#include <string_view>

#include "core/KxFormat.h"
#include "core/KxFunctions.h"
#include "core/KxVariant.h"

namespace kx {

// ---- text ----

// Parses [blanks] [sign] digits [separator digits] [e [sign] digits]
// [blanks] (digits on at least one side of the separator).  The record holds
// the digits as written (leading zeros before the point dropped, at least one
// digit), the scale being the number of digits after the point; trailing
// zeros after the point are dropped only when the record could not hold them
// otherwise.  False, with bcd untouched, for other text and for numbers of
// more than 64 digits or 63 fraction digits.
bool TryStrToBcd(std::string_view text, TBcd& bcd,
                 const TFormatSettings& settings = FormatSettings());
// TryStrToBcd; failure raises EConvertError "'%s' is not a valid BCD value".
TBcd StrToBcd(std::string_view text, const TFormatSettings& settings = FormatSettings());
// "-12.5", "0.05", "7": no leading zeros before the point, none trailing
// after it, no separator without a fraction; zero is "0".
std::string BcdToStr(const TBcd& bcd, const TFormatSettings& settings = FormatSettings());
// The nearest double of the value.
double BcdToDouble(const TBcd& bcd);
// -1, 0 or 1 by value (1.50 equals 1.5, -0 equals 0).
int CompareBcd(const TBcd& a, const TBcd& b);

// ---- variants ----

// Clear frees the holder; Copy makes a new one; Compare orders the value
// against another decimal variant or against any variant VariantToBcd
// accepts (null sorts first); ToText is BcdToStr.
class TBcdVariantType final : public TCustomVariantType {
 public:
  void Clear(TVariant& v) const override;
  void Copy(TVariant& dest, const TVariant& source, bool indirect) const override;
  int Compare(const TVariant& left, const TVariant& right) const override;
  std::string ToText(const TVariant& v) const override;
};

// Start-up and shut-down steps.
void RegisterBcdVariantType();
void UnregisterBcdVariantType();
// The registered code (varEmpty before start-up).
uint16_t BcdVariantCode();

TVariant MakeBcdVariant(const TBcd& bcd);
bool IsBcdVariant(const TVariant& v);
// A decimal variant: its record.  Currency: its exact value.  Any other
// variant: its text form (TVariant::AsString) parsed by StrToBcd with the
// process's settings, so that a failed parse raises EConvertError and a
// variant without a text form raises EVariantError.
TBcd VariantToBcd(const TVariant& v);

// The variant's currency value (the amount x 10000): a currency variant's
// own; an integer's (booleans included) exactly; a float's or date's to the
// nearest; a decimal variant's or a text's (read as a decimal number with the
// process's settings) rounded half away from zero at the fourth decimal.  A
// value beyond the currency range raises EConvertError "BCD overflow", a text
// that is no number EConvertError "'%s' is not a valid floating point
// value"; other kinds raise EVariantError.
int64_t VariantToCurrency(const TVariant& v);

}  // namespace kx
