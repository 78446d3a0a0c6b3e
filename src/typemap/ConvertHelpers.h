// The conversion helpers: the steps every converter family shares, as
// class-level routines of TDataConverters.
//
// Numbers: rendering integers, floating values, both decimal types and
// booleans as text with a status that says whether the text fits its
// destination; parsing text into them; narrowing integers; floating and
// decimal values into 64-bit integers; the scale and precision rules of the
// dtBCD and dtFMTBCD destinations.  Dates: text forms of dates, times,
// date-times and time stamps, their parsers, and the moves between the
// date and time forms.  Text and bytes: the copies into inline, string-heap
// and blob destinations that fix how offsets, lengths and truncation work
// for every family, blob reads, byte and GUID texts.
//
// Bad values come back as a TConvertStatus; a routine with an `ignore`
// argument writes nothing on a failure status unless it is true (the few
// that write all the same say so).  Exceptions leave only for broken
// preconditions (a missing blob or variant object, a blob of the wrong text
// kind: EAssertionFailed), for the date encoders named below, and for a
// failing platform (out of memory).
//
// Number text uses the decimal separator of the process's format settings
// and never the C library's locale.  The numeric helpers keep their text in
// a TShortText on the caller's stack and allocate nothing; date texts,
// blob reads and string-heap copies allocate.  Everything is reentrant
// except the formatted date parsers, which rewrite the converters' own
// format settings (ConverterSettings.h) and need the caller's
// serialisation.  Pointers, offsets and lengths are preconditions the
// callers meet: what lies at `source + sourceOffset` for `sourceLen` units
// is readable, and a destination holds its stated capacity (+1 unit for
// the zero after inline text).
#pragma once

#include <algorithm>
#include <bit>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/KxDateTime.h"
#include "core/KxFunctions.h"
#include "core/KxTimeStamp.h"
#include "typemap/Convert.h"

namespace kx {

class TStringHeap;
class TVariant;

// A text short enough for the stack: any number the converters render (a
// packed decimal of 64 digits with its sign, point and leading zero is 67
// characters).  Appends past the capacity are dropped.
struct TShortText {
  static constexpr int32_t kCapacity = 96;

  char Chars[kCapacity];
  int32_t Len = 0;

  std::string_view View() const { return {Chars, static_cast<size_t>(Len)}; }
  void Clear() { Len = 0; }
  void Append(char c) {
    if (Len < kCapacity) Chars[Len++] = c;
  }
  void Append(std::string_view s) {
    const int32_t n = std::min<int32_t>(static_cast<int32_t>(s.size()), kCapacity - Len);
    std::copy_n(s.data(), n, Chars + Len);
    Len += n;
  }
};

// The text without the characters 0 to 32 (controls and the blank) at its
// ends: the trim of every parser here.
inline std::string_view TrimControls(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// A decimal value scaled by 10000 on its way into a dtBCD destination, with
// the status of the steps that made it.  StoreAnyway: the value goes through
// the scale check even with errors not ignored (a packed decimal beyond the
// 64-bit range, clamped).
struct TScaledValue {
  int64_t Value = 0;
  TConvertStatus Status = csSuccess;
  bool StoreAnyway = false;
};

// Where the raw payload of a variant lies (VariantDataPtr): numbers are
// copied into Scratch first, because a variant does not lend its payload's
// address.
struct TVariantData {
  const void* Ptr = nullptr;
  int32_t Size = 0;
  uint64_t Scratch = 0;
};

struct TDataConverters {
  // ---- numbers: text against a capacity ----

  // csSuccess when the text fits destLen characters; otherwise
  // csFractionTruncated when only digits after the decimal separator are
  // lost (the separator at 1-based position p and destLen >= p - 1), else
  // csValueOverflow.
  static TConvertStatus CheckNumberText(std::string_view text, int32_t destLen);
  // The same against a precision and scale: a leading "-" and a "0" after
  // it are not counted as digits.
  static TConvertStatus CheckNumberTextPrec(std::string_view text, int32_t precision, int32_t scale);
  // Pads the fraction with "0" to at least `scale` digits (adding the
  // separator when there is none), then CheckNumberText.
  static TConvertStatus PadNumberText(std::string& text, int32_t scale, int32_t destLen);

  // ---- numbers: values to text ----

  // Decimal digits with a leading "-" for negative values (one template for
  // the eight integer types).
  template <std::integral T>
  static void IntegerToText(T value, TShortText& text);
  // The same characters written at `to`, which has room for
  // kIntegerTextRoom of them; their count.  Nothing past the text is
  // written.  (IntegerToText keeps std::to_chars: its text on the way
  // through the scratch into a UTF-16 destination measured slower with
  // this.)
  static constexpr int32_t kIntegerTextRoom = 20;
  template <std::integral T>
  static int32_t IntegerTextInto(T value, char* to);
  // The general form: 15 significant digits for dtFloat, dtCurrency and
  // dtExtended values, the shortest text that reads back as the same value
  // for dtSingle; an exponent ("1.5E-7", "1E20") below 1e-5 and from 1e15
  // on; "NAN", "INF", "-INF".  Status: CheckNumberText against destLen.
  static TConvertStatus SingleToText(float value, TShortText& text, int32_t destLen);
  static TConvertStatus DoubleToText(double value, TShortText& text, int32_t destLen);
  static TConvertStatus ExtendedToText(long double value, TShortText& text, int32_t destLen);
  static TConvertStatus SingleToTextPrec(float value, TShortText& text, int32_t precision, int32_t scale);
  static TConvertStatus DoubleToTextPrec(double value, TShortText& text, int32_t precision, int32_t scale);
  static TConvertStatus ExtendedToTextPrec(long double value, TShortText& text, int32_t precision,
                                           int32_t scale);
  // A dtBCD value: its whole digits, then the separator and the fraction
  // without trailing zeros when there is one (50000 "5", -2500 "-0.25").
  static void FormatBCD(int64_t value, TShortText& text);
  static TConvertStatus BCDToText(int64_t value, TShortText& text, int32_t destLen);
  static TConvertStatus BCDToTextPrec(int64_t value, TShortText& text, int32_t precision, int32_t scale);
  // A packed decimal digit for digit as the record holds it: "-" for a
  // non-zero negative value, "0" before the separator when every digit is a
  // fraction digit, held leading zeros and trailing fraction zeros kept.
  static void FormatFMTBCD(const TBcd& value, TShortText& text);
  static TConvertStatus FMTBCDToText(const TBcd& value, TShortText& text, int32_t destLen);
  static TConvertStatus FMTBCDToTextPrec(const TBcd& value, TShortText& text, int32_t precision,
                                         int32_t scale);
  // "True" for any value but 0, else "False".
  static void BooleanToText(int16_t value, TShortText& text);

  // ---- numbers: text to values ----

  // The integer text (blanks and tabs, sign, radix prefix "$", "x", "0x",
  // "&", "%", digits; a zero character ends it), else the trimmed text as a
  // floating number cut toward zero.  Dest is always written: 0 with
  // csInvalidIntegerValue or csValueOutOfRange (beyond the 64-bit range),
  // the whole part with csFractionTruncated, INT64_MIN's bit pattern for
  // "Nan" (csFractionTruncated).
  static TConvertStatus ParseInt64(std::string_view text, int64_t& dest);
  static TConvertStatus ParseUInt64(std::string_view text, uint64_t& dest);
  // ParseInt64 (ParseUInt64 for uint64_t), then the range of T; the status
  // is the greater of the two.  A parse failure without `ignore` writes
  // nothing; with it 0 goes through the narrowing.
  template <std::integral T>
  static TConvertStatus TextToInteger(std::string_view text, T& dest, bool ignore);
  // The trimmed text as a floating number ("Inf" and "Nan" in any case).
  // csInvalidNumericValue (0 written when ignored); dtSingle: beyond
  // +-3.4e38 csValueOutOfRange (the bound written when ignored).
  static TConvertStatus TextToSingle(std::string_view text, float& dest, bool ignore);
  static TConvertStatus TextToDouble(std::string_view text, double& dest, bool ignore);
  static TConvertStatus TextToExtended(std::string_view text, long double& dest, bool ignore);
  // The trimmed text as a packed decimal, then FMTBCDToBCD /
  // FMTBCDToFMTBCD; text that is no number, or longer than 255 characters,
  // gives csInvalidNumericValue, and with `ignore` zero goes through the
  // writer.
  static TConvertStatus TextToBCD(std::string_view text, int64_t& dest, int32_t destLen, int32_t destScale,
                                  bool ignore);
  static TConvertStatus TextToFMTBCD(std::string_view text, TBcd& dest, int32_t destLen, int32_t destScale,
                                     bool ignore);
  // A number (true when not zero), else "True" or "False" in any case;
  // -1 or 0.  csInvalidBooleanValue (0 written when ignored).
  static TConvertStatus TextToBoolean(std::string_view text, int16_t& dest, bool ignore);
  // Reads [blanks] [sign] digits [separator digits] [e [sign] digits]
  // [blanks] as a packed decimal: the digits as written (leading zeros
  // before the point dropped), trailing fraction zeros dropped only where
  // the record could not hold them.  False, dest untouched, for other text
  // and for values needing more than 64 digits or 63 fraction digits.
  static bool TryTextToBcd(std::string_view text, TBcd& dest);

  // ---- numbers: integer narrowing ----

  // A value inside TDest's range is stored (csSuccess); otherwise
  // csValueOutOfRange and, with `ignore`, the limit on the value's side.
  // One template for the twenty named narrowing routines.
  template <std::integral TDest, std::integral TSource>
  static TConvertStatus Narrow(TSource value, TDest& dest, bool ignore);

  // ---- numbers: floating and decimal to 64-bit integers ----

  // Dest is always written: 0 outside -2^63 .. 2^63 - 1 (unsigned: 0 ..
  // 2^64 - 1; infinities included) with csValueOutOfRange, else the value
  // cut toward zero, csFractionTruncated when it had a fraction.
  // Not-a-number gives INT64_MIN's bit pattern and csFractionTruncated.
  template <std::floating_point F>
  static TConvertStatus FloatToInt64(F value, int64_t& dest);
  template <std::floating_point F>
  static TConvertStatus FloatToUInt64(F value, uint64_t& dest);
  // v div 10000; csFractionTruncated when v rem 10000 is not 0.  Unsigned:
  // a negative whole part gives 0 and csValueOutOfRange, unless a fraction
  // was lost (csFractionTruncated, 0).
  static TConvertStatus BCDToInt64(int64_t value, int64_t& dest);
  static TConvertStatus BCDToUInt64(int64_t value, uint64_t& dest);
  // The whole part; csFractionTruncated when a fraction digit is not 0.  A
  // whole part beyond the destination's range (for the unsigned form any
  // negative value) gives csValueOutOfRange and the nearer limit, unless a
  // fraction was lost too, which reports csFractionTruncated with that limit.
  static TConvertStatus FMTBCDToInt64(const TBcd& value, int64_t& dest);
  static TConvertStatus FMTBCDToUInt64(const TBcd& value, uint64_t& dest);

  // ---- numbers: decimal destinations ----

  // The first steps of FloatToBCD and CurrencyToBCD: the range of
  // +-922337203685477 (csValueOutOfRange; the bound when going on), the
  // fraction to 8 places rounded half to even (csFractionTruncated beyond
  // the fourth; for currency only when the part beyond exceeds 0.09 of the
  // fourth), the value times 10000 cut toward zero.  Not-a-number gives 0
  // and csFractionTruncated.
  static TScaledValue FloatToScaled(long double value, bool currency);
  // The first steps of FMTBCDToBCD: csFractionTruncated beyond four
  // fraction digits (without `ignore` the end); the value times 10000 cut
  // toward zero; beyond the 64-bit range csValueOutOfRange, clamped,
  // StoreAnyway.
  static TScaledValue FMTBCDToScaled(const TBcd& value, bool ignore);
  // Stores a scaled value: a failed earlier step without `ignore` stores
  // nothing (unless StoreAnyway); then CheckBCDScale.  The earlier step's
  // status wins over the scale check's.
  static TConvertStatus StoreScaled(const TScaledValue& value, int64_t& dest, int32_t destLen,
                                    int32_t destScale, bool ignore);
  // FloatToScaled, then StoreScaled.
  static TConvertStatus FloatToBCD(long double value, int64_t& dest, int32_t destLen, int32_t destScale,
                                   bool ignore);
  static TConvertStatus CurrencyToBCD(double value, int64_t& dest, int32_t destLen, int32_t destScale,
                                      bool ignore);
  // When destLen or destScale is positive and destScale is 0 to 3, a value
  // with more fraction digits than destScale gives csInvalidValueScale and,
  // with `ignore`, the value cut toward zero to destScale digits.
  static TConvertStatus CheckBCDScale(int64_t value, int64_t& dest, int32_t destLen, int32_t destScale,
                                      bool ignore);
  // FMTBCDToScaled, then StoreScaled.
  static TConvertStatus FMTBCDToBCD(const TBcd& value, int64_t& dest, int32_t destLen, int32_t destScale,
                                    bool ignore);
  // The precision (destLen) and scale rule of a dtFMTBCD destination, only
  // when one of them is positive: more significant fraction digits than
  // destScale give csInvalidValueScale (cut when ignored); more significant
  // digits than destLen give csValueOutOfRange and, when ignored, the
  // largest value of that precision and scale with the value's sign (zero,
  // precision 8 and scale 2, for destLen 0).  The range status wins.
  static TConvertStatus FMTBCDToFMTBCD(TBcd& dest, int32_t destLen, int32_t destScale, bool ignore,
                                       const TBcd& value);
  // Precision 8, scale 2, all digits 0.
  static TBcd ZeroBcd();
  // Packed decimals of an integer (scale 0) and of a dtBCD value (scale 4,
  // at least four digits).
  template <std::integral T>
  static TBcd IntegerToBcd(T value);
  static TBcd ScaledToBcd(int64_t value);

  // ---- numbers: others ----

  static TConvertStatus MaxStatus(TConvertStatus a, TConvertStatus b) { return a > b ? a : b; }
  // The first "," or "." becomes the default decimal separator, or
  // `separator`.
  static void NormalizeDecimalSeparator(std::string& text);
  static void ReplaceDecimalSeparator(std::string& text, char separator);

  // ---- dates: text forms ----

  // An empty text and csInvalidDateTimeValue for a day number of 0 or
  // less; else the day formatted with `format` (empty: the short date
  // form).
  static TConvertStatus DateToText(int32_t date, std::string& text, std::string_view format);
  // An empty text and csInvalidDateTimeValue for negative milliseconds;
  // else the time on 1899-12-30 formatted (empty: the long time form).
  static TConvertStatus TimeToText(int32_t time, std::string& text, std::string_view format);
  // CheckDateTime's status and an empty text; else formatted (empty: the
  // short date, and the long time unless at midnight).  A day part of 0
  // raises EConvertError "'%d.%d' is not a valid timestamp".
  static TConvertStatus DateTimeToText(double value, std::string& text, std::string_view format);
  // The record formatted with `format` and `settings` (empty: the date and,
  // unless at midnight, the time); at midnight with no fraction a blank and
  // the long time of midnight follow; with scale > 0 a "." and the first
  // `scale` of the six digits of Fractions.  The offset form uses the
  // process's settings and appends a blank and "+hh:mm" / "-hh:mm".
  static void SQLTimeStampToText(const TSQLTimeStamp& value, int32_t scale, std::string& text,
                                 std::string_view format, const TFormatSettings& settings);
  static void SQLTimeStampOffsetToText(const TSQLTimeStampOffset& value, int32_t scale, std::string& text,
                                       std::string_view format);
  // A format longer than `len` loses a trailing "AM/PM", "AMPM" or "A/P",
  // or else its trailing "z" tokens (while still too long) and a "." before
  // them; then its outer blanks.  The result may still be longer.
  static std::string TrimTimeFormat(std::string_view format, int32_t len);

  // ---- dates: parsers ----

  // With a format, it becomes the converters' short date format (ParseDate),
  // long time format (ParseTime) or both, split at the first blank
  // (ParseDateTime), with date separator "-" when it holds one, else ".",
  // and decimal separator "."; then the trimmed text is read as a date, a
  // time or both.  Without one the process's settings are used.
  static bool ParseDate(std::string_view text, std::string_view format, double& value);
  static bool ParseTime(std::string_view text, std::string_view format, double& value);
  static bool ParseDateTime(std::string_view text, std::string_view format, double& value);
  // csInvalidDateTimeValue for text that does not parse (date-time 0 used
  // when ignored).  TextToDate: csDataTruncated, the date still written,
  // when the text had a time.  TextToTime drops a date without a status.
  // TextToDateTime writes whole milliseconds.
  static TConvertStatus TextToDate(std::string_view text, std::string_view format, int32_t& dest, bool ignore);
  static TConvertStatus TextToTime(std::string_view text, std::string_view format, int32_t& dest, bool ignore);
  static TConvertStatus TextToDateTime(std::string_view text, std::string_view format, double& dest,
                                       bool ignore);
  // With a format the fraction of the second is split off the trimmed text
  // first (up to six digits; more are cut) and the rest parsed with the
  // format; a text that does not split (a time alone) keeps the fraction the
  // parser reads.  Without a format the text is read with the process's
  // settings.  A failure leaves the blank record (with the split-off
  // fraction).
  static bool TextToSQLTimeStamp(std::string_view text, std::string_view format, TSQLTimeStamp& dest);
  // csInvalidDateTimeValue; with `ignore` the record of 1899-12-30 00:00:00.
  static TConvertStatus TextToSQLTimeStampChecked(std::string_view text, std::string_view format,
                                                  TSQLTimeStamp& dest, bool ignore);
  // As the checked form, with offset 0.
  static TConvertStatus TextToSQLTimeStampOffset(std::string_view text, std::string_view format,
                                                 TSQLTimeStampOffset& dest, bool ignore);
  // Scanning back from the end to the first blank or time separator: a
  // decimal separator met first, with a blank somewhere before it, splits
  // the text; the digits after it (the first six, padded with zeros) are the
  // fraction in microseconds.  Otherwise rest is the whole text and the
  // fraction 0.  False (rest the whole text, fraction 0) when the digits
  // after the separator are not all digits.
  static bool SplitSecondFractions(std::string_view text, const TFormatSettings& settings, std::string& rest,
                                   uint32_t& fractions);

  // ---- dates: moves between forms ----

  // A dtDateTime value split into day number and milliseconds of the day;
  // a negative day becomes 693594, a negative time 0, each with
  // csInvalidDateTimeValue (also for not-a-number and values whose day
  // number has no 32-bit form).
  static TConvertStatus CheckDateTime(double value, TTimeStamp& parts);
  // The record of a day and time (milliseconds go to Fractions as
  // microseconds); the offset forms add the local offset.  A day of 0 or
  // less or a negative time raises EConvertError.
  static void DateToSQLTimeStamp(TTimeStamp value, TSQLTimeStamp& dest);
  static void DateToSQLTimeStampOffset(TTimeStamp value, TSQLTimeStampOffset& dest);
  // The record with the local offset; the wall clock is not moved.
  static void SQLTimeStampToOffset(const TSQLTimeStamp& value, TSQLTimeStampOffset& dest);
  // The wall clock moved from the record's offset to the local one;
  // Fractions copied.  Impossible fields raise EConvertError.
  static void SQLTimeStampOffsetToLocal(const TSQLTimeStampOffset& value, TSQLTimeStamp& dest);
  // A validated copy's day and time (to the nearest millisecond); invalid:
  // 693594 and 0 with csInvalidSQLTimeStampValue.  A record with a time but
  // an all-zero date raises EConvertError.
  static TConvertStatus SQLTimeStampToTimeStamp(const TSQLTimeStamp& value, TTimeStamp& parts);
  // The same for the local record of a validated copy.
  static TConvertStatus SQLTimeStampOffsetToTimeStamp(const TSQLTimeStampOffset& value, TTimeStamp& parts);
  // The day (csDataTruncated when the time is not 0) or the time
  // (csDataTruncated when the day is neither 0 nor 693594) of the record;
  // dest is written whatever the status.
  static TConvertStatus SQLTimeStampToDate(const TSQLTimeStamp& value, int32_t& dest);
  static TConvertStatus SQLTimeStampToTime(const TSQLTimeStamp& value, int32_t& dest);
  // The validity rule: all six fields 0 is valid; a date that is not all 0
  // must exist; a time that is not all 0 must be a time of day; Fractions
  // at most 999999.  An invalid record becomes 1899-12-30 00:00:00 with
  // csInvalidSQLTimeStampValue.  The offset form also resets an offset
  // minute outside 0 to 59 to 0 (csInvalidSQLTimeStampValue).
  static TConvertStatus CheckSQLTimeStamp(TSQLTimeStamp& value);
  static TConvertStatus CheckSQLTimeStampOffsetInPlace(TSQLTimeStampOffset& value);
  // Copy, then the check on the copy.
  static TConvertStatus ValidateSQLTimeStamp(const TSQLTimeStamp& value, TSQLTimeStamp& copy);
  static TConvertStatus ValidateSQLTimeStampOffset(const TSQLTimeStampOffset& value, TSQLTimeStampOffset& copy);
  // The record's offset in minutes: hour * 60, plus the minute for an hour
  // of 0 or more, minus it for a negative hour.
  static int32_t OffsetMinutes(const TSQLTimeStampOffset& value);
  // The local offset: the hour cut toward zero, the minute 0 to 59.
  static void SetLocalOffset(TSQLTimeStampOffset& dest);

  // ---- text and bytes: copies (status csSuccess or the truncation) ----

  // A negative sourceLen is measured up to the zero; sourceLen loses
  // sourceOffset; the room is destLen - destOffset.  What does not fit gives
  // csStringTruncated and is copied, cut to the room, only with `ignore`.
  // The text is followed by a zero; destLen becomes destOffset + the units
  // copied (unchanged when nothing is written).  The heap forms put a new
  // buffer in the slot, keeping the old one's first destOffset units, and
  // release the old one.
  static TConvertStatus CopyAnsiText(const char* source, int32_t sourceOffset, int32_t& sourceLen, char* dest,
                                     int32_t destOffset, int32_t& destLen, bool ignore);
  static TConvertStatus CopyAnsiTextToHeap(TStringHeap* stringHeap, const char* source, int32_t sourceOffset,
                                           int32_t& sourceLen, void* slot, int32_t destOffset, int32_t& destLen,
                                           bool ignore);
  static TConvertStatus CopyWideText(const char16_t* source, int32_t sourceOffset, int32_t& sourceLen,
                                     char16_t* dest, int32_t destOffset, int32_t& destLen, bool ignore);
  static TConvertStatus CopyWideTextToHeap(TStringHeap* stringHeap, const char16_t* source, int32_t sourceOffset,
                                           int32_t& sourceLen, void* slot, int32_t destOffset, int32_t& destLen,
                                           bool ignore);
  // The same for bytes (csBinaryTruncated; no measuring, no zero).
  // dtVarBytes destinations get their 16-bit length (destOffset + n) first;
  // heap buffers hold destOffset + n + 1 bytes, or + 2 with the length.
  static TConvertStatus CopyBytes(const void* source, int32_t sourceOffset, int32_t& sourceLen, void* dest,
                                  int32_t destOffset, int32_t& destLen, bool ignore);
  static TConvertStatus CopyVarBytes(const void* source, int32_t sourceOffset, int32_t& sourceLen, void* dest,
                                     int32_t destOffset, int32_t& destLen, bool ignore);
  static TConvertStatus CopyBytesToHeap(TStringHeap* stringHeap, const void* source, int32_t sourceOffset,
                                        int32_t& sourceLen, void* slot, int32_t destOffset, int32_t& destLen,
                                        bool ignore);
  static TConvertStatus CopyVarBytesToHeap(TStringHeap* stringHeap, const void* source, int32_t sourceOffset,
                                           int32_t& sourceLen, void* slot, int32_t destOffset, int32_t& destLen,
                                           bool ignore);
  // Both offsets 0, lengths by value.
  static TConvertStatus PutBytes(const void* source, int32_t sourceLen, void* dest, int32_t destLen, bool ignore);
  static TConvertStatus PutVarBytes(const void* source, int32_t sourceLen, void* dest, int32_t destLen,
                                    bool ignore);
  static TConvertStatus PutBytesToHeap(TStringHeap* stringHeap, const void* source, int32_t sourceLen, void* slot,
                                       int32_t destLen, bool ignore);
  static TConvertStatus PutVarBytesToHeap(TStringHeap* stringHeap, const void* source, int32_t sourceLen,
                                          void* slot, int32_t destLen, bool ignore);
  // A fixed-size destination takes the source only when the lengths are
  // equal; otherwise csInvalidBinaryValue and, with `ignore`, the shorter
  // length copied.  The var form takes its length from the source's; a
  // negative one gives csInvalidBinaryValue and copies nothing.
  static TConvertStatus CopyExactBytes(const void* source, int32_t sourceLen, void* dest, int32_t destLen,
                                       bool ignore);
  static TConvertStatus CopyExactVarBytes(const void* source, void* dest, int32_t destLen, bool ignore);

  // ---- text and bytes: blob writes (the destination is the blob slot) ----

  // sourceLen loses sourceOffset; a positive destLen is a limit (less
  // destOffset): a longer value gives the truncation status and is written
  // cut to it only with `ignore`.  The blob goes to cached mode, is cleared
  // when destOffset is 0, and gets the data at destOffset; destLen becomes
  // destOffset + what was written.  The text forms mark an empty blob as
  // 8-bit (UTF-16 with markUnicode) text and require a non-empty one to be
  // of that kind.
  static TConvertStatus CopyBytesToBlob(const void* source, int32_t sourceOffset, int32_t& sourceLen, void* slot,
                                        int32_t destOffset, int32_t& destLen, bool ignore);
  static TConvertStatus PutBytesToBlob(const void* source, int32_t sourceLen, void* slot, int32_t destLen,
                                       bool ignore);
  static TConvertStatus CopyAnsiTextToBlob(std::string_view text, int32_t sourceOffset, int32_t& sourceLen,
                                           void* slot, int32_t destOffset, int32_t& destLen, bool ignore);
  static TConvertStatus CopyWideTextToBlob(std::u16string_view text, int32_t sourceOffset, int32_t& sourceLen,
                                           void* slot, int32_t destOffset, int32_t& destLen, bool ignore,
                                           bool markUnicode);

  // Between large values (blob, memo and a provider's LOB kinds): the
  // destination slot comes to hold the source's blob, content neither
  // copied nor converted.  Each slot holds its own reference: the blob
  // gains one, the one the slot held before loses one.
  static TConvertStatus CopyReference(TConvertInfo& info);

  // ---- text and bytes: blob reads (the source is the blob slot) ----

  // The whole blob into len bytes: an empty blob gives zeros; another size
  // csInvalidBlobValue (the shorter length read when ignored).
  static TConvertStatus ReadBlobExact(void* slot, void* dest, int32_t len, bool ignore);
  // From sourceOffset to the end (sourceLen becomes that length) into a
  // byte destination as the byte copies do (csBinaryTruncated).
  static TConvertStatus BlobToBytes(void* slot, int32_t sourceOffset, int32_t& sourceLen, void* dest,
                                    int32_t destOffset, int32_t& destLen, bool ignore);
  static TConvertStatus BlobToVarBytes(void* slot, int32_t sourceOffset, int32_t& sourceLen, void* dest,
                                       int32_t destOffset, int32_t& destLen, bool ignore);
  static TConvertStatus BlobToHeapBytes(TStringHeap* stringHeap, void* slot, int32_t sourceOffset,
                                        int32_t& sourceLen, void* destSlot, int32_t destOffset, int32_t& destLen,
                                        bool ignore);
  static TConvertStatus BlobToHeapVarBytes(TStringHeap* stringHeap, void* slot, int32_t sourceOffset,
                                           int32_t& sourceLen, void* destSlot, int32_t destOffset,
                                           int32_t& destLen, bool ignore);
  // The part of the blob that fits (all of it when destLen is destOffset -
  // 1 or the room holds it, else csStringTruncated and the room), read from
  // sourceOffset, which becomes 0; sourceLen becomes the blob's length less
  // sourceOffset.  The wide form counts UTF-16 units and checks the blob's
  // kind only with requireUnicode.  The cross forms read up to three bytes
  // per destination character, resp. read UTF-16, and convert in the
  // process's default code page; sourceLen becomes the converted length.
  static TConvertStatus BlobToAnsiText(void* slot, int32_t& sourceOffset, int32_t& sourceLen, int32_t destOffset,
                                       int32_t destLen, std::string& text);
  static TConvertStatus BlobToWideText(void* slot, int32_t& sourceOffset, int32_t& sourceLen, int32_t destOffset,
                                       int32_t destLen, std::u16string& text, bool requireUnicode);
  static TConvertStatus BlobToAnsiTextAsWide(void* slot, int32_t& sourceOffset, int32_t& sourceLen,
                                             int32_t destOffset, int32_t destLen, std::u16string& text);
  static TConvertStatus BlobToWideTextAsAnsi(void* slot, int32_t& sourceOffset, int32_t& sourceLen,
                                             int32_t destOffset, int32_t destLen, std::string& text,
                                             bool requireUnicode);

  // ---- text and bytes: values ----

  // len bytes as 8-bit text without trailing zero bytes (len becomes its
  // length).
  static void BytesToAnsiText(const void* source, int32_t& len, std::string& text);
  // len bytes as UTF-16: an odd length whose last byte is not 0 gives (len
  // + 1) / 2 units, the last with a zero high byte; otherwise trailing zero
  // units are dropped.  len becomes the number of units.
  static void BytesToWideText(const void* source, int32_t& len, std::u16string& text);
  // The bytes after a 16-bit length as they are (the wide form completes an
  // odd last unit but drops no zeros); len becomes the text's length.  False,
  // with an empty text, for a negative length (a corrupt value).
  static bool VarBytesToAnsiText(const void* source, std::string& text, int32_t& len);
  static bool VarBytesToWideText(const void* source, std::u16string& text, int32_t& len);
  // A text of len bytes / count units from a pointer or from the buffer a
  // slot holds (empty for a null buffer).
  static void SetAnsiText(std::string& text, const void* source, int32_t len);
  static void SetAnsiTextFromHeap(std::string& text, const void* slot, int32_t len);
  static void SetWideText(std::u16string& text, const void* source, int32_t count);
  static void SetWideTextFromHeap(std::u16string& text, const void* slot, int32_t count);

  // ---- GUIDs and variants ----

  // The trimmed text, braced when longer than one character, must be a
  // GUID text (csInvalidGUIDValue; with `ignore` the all-zero GUID text
  // instead); it is copied into a 38-character destination at offset 0.
  static TConvertStatus CopyGuidText(std::string_view text, int32_t& sourceLen, char* dest, int32_t& destLen,
                                     bool ignore);
  // 16 bytes in their order as upper-case hex digits in the GUID form, then
  // CopyGuidText; another length csInvalidGUIDValue (the zero GUID text
  // copied when ignored).
  static TConvertStatus GuidBytesToText(const void* source, int32_t& sourceLen, char* dest, int32_t& destLen,
                                        bool ignore);
  // The hex digit pairs of the GUID text (braces and hyphens dropped) as 16
  // bytes in text order, up to the first character that is no hex digit
  // (the rest 0).  A destination of fewer than 16 bytes gives
  // csBinaryTruncated (zeros written when ignored).
  static TConvertStatus GuidTextToBytes(const char* source, int32_t sourceLen, void* dest, int32_t destLen,
                                        bool ignore);
  // Where a variant's data lies and its size: numbers (copied to Scratch),
  // text with its terminating zero, a byte array's data with its element
  // count; empty and null none; anything else csInvalidDataMapping.
  static TConvertStatus VariantDataPtr(const TVariant& variant, TVariantData& data);
};

// Steps of the converter families beyond the named helpers.
// The packed decimal of a floating value's text form (SingleToText's
// digits, resp. DoubleToText's); false for not-a-number, infinities and
// values needing more than 64 digits.
template <std::floating_point F>
bool FloatToPackedDecimal(F value, TBcd& out);
extern template bool FloatToPackedDecimal<float>(float, TBcd&);
extern template bool FloatToPackedDecimal<double>(double, TBcd&);
extern template bool FloatToPackedDecimal<long double>(long double, TBcd&);
// A packed decimal's value correctly rounded to F; beyond F's range an
// infinity, below it zero (with the sign).
template <std::floating_point F>
F PackedDecimalToFloat(const TBcd& value);
extern template float PackedDecimalToFloat<float>(const TBcd&);
extern template double PackedDecimalToFloat<double>(const TBcd&);
extern template long double PackedDecimalToFloat<long double>(const TBcd&);

// The all-zero GUID text that stands in for invalid values.
inline constexpr std::string_view kZeroGuidText = "{00000000-0000-0000-0000-000000000000}";

// ---- inline templates ----

namespace integer_text {

// 10^t for t = 1 .. 19, and 0 for t = 0 (so that 0 has one digit too).
inline constexpr uint64_t kTenPowers[20] = {0,
                                            10,
                                            100,
                                            1'000,
                                            10'000,
                                            100'000,
                                            1'000'000,
                                            10'000'000,
                                            100'000'000,
                                            1'000'000'000,
                                            10'000'000'000,
                                            100'000'000'000,
                                            1'000'000'000'000,
                                            10'000'000'000'000,
                                            100'000'000'000'000,
                                            1'000'000'000'000'000,
                                            10'000'000'000'000'000,
                                            100'000'000'000'000'000,
                                            1'000'000'000'000'000'000,
                                            10'000'000'000'000'000'000u};

// The decimal digit count of u: the bit length times log10(2) from a
// multiply (1233 / 4096), one short of the count or exact, and one compare
// with the power of ten that decides which.
inline int32_t DigitCount(uint64_t u) {
  const int32_t t = static_cast<int32_t>(std::bit_width(u | 1)) * 1233 >> 12;
  return t + (u >= kTenPowers[t]);
}

// "00" .. "99".
inline constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The four digits of x (below 10^4) at `to`: x / 100 is x * 10486 >> 20
// there.
inline void PutFourDigits(char* to, uint32_t x) {
  const uint32_t high = x * 10486 >> 20;
  std::memcpy(to, kDigitPairs + 2 * high, 2);
  std::memcpy(to + 2, kDigitPairs + 2 * (x - high * 100), 2);
}

}  // namespace integer_text

// The digit count first (no loop), then the digits from the end straight
// into the destination, four a step; the sign goes in front without a
// branch.
template <std::integral T>
int32_t TDataConverters::IntegerTextInto(T value, char* to) {
  using namespace integer_text;
  const bool negative = std::cmp_less(value, 0);
  const uint64_t mask = 0 - uint64_t{negative};
  uint64_t u = (static_cast<uint64_t>(value) ^ mask) - mask;
  *to = '-';
  to += negative;
  const int32_t n = DigitCount(u);
  char* p = to + n;
  while (u >= 10000) {
    const uint64_t rest = u / 10000;
    p -= 4;
    PutFourDigits(p, static_cast<uint32_t>(u - rest * 10000));
    u = rest;
  }
  uint32_t x = static_cast<uint32_t>(u);
  if (x >= 100) {
    const uint32_t rest = x * 10486 >> 20;
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * (x - rest * 100), 2);
    x = rest;
  }
  if (x >= 10)
    std::memcpy(p - 2, kDigitPairs + 2 * x, 2);
  else
    p[-1] = static_cast<char>('0' + x);
  return n + negative;
}

template <std::integral T>
void TDataConverters::IntegerToText(T value, TShortText& text) {
  text.Len = static_cast<int32_t>(std::to_chars(text.Chars, text.Chars + TShortText::kCapacity, value).ptr - text.Chars);
}

template <std::integral TDest, std::integral TSource>
TConvertStatus TDataConverters::Narrow(TSource value, TDest& dest, bool ignore) {
  if (std::in_range<TDest>(value)) {
    dest = static_cast<TDest>(value);
    return csSuccess;
  }
  if (ignore) dest = std::cmp_less(value, 0) ? std::numeric_limits<TDest>::min() : std::numeric_limits<TDest>::max();
  return csValueOutOfRange;
}

template <std::floating_point F>
TConvertStatus TDataConverters::FloatToInt64(F value, int64_t& dest) {
  const long double v = value;
  if (v != v) {
    dest = std::numeric_limits<int64_t>::min();
    return csFractionTruncated;
  }
  // -2^63 and 2^63 are exact in every floating type.
  if (v < -9223372036854775808.0L || v >= 9223372036854775808.0L) {
    dest = 0;
    return csValueOutOfRange;
  }
  dest = static_cast<int64_t>(v);
  return static_cast<long double>(dest) != v ? csFractionTruncated : csSuccess;
}

template <std::floating_point F>
TConvertStatus TDataConverters::FloatToUInt64(F value, uint64_t& dest) {
  const long double v = value;
  if (v != v) {
    dest = uint64_t{1} << 63;
    return csFractionTruncated;
  }
  if (v < 0 || v >= 18446744073709551616.0L) {
    dest = 0;
    return csValueOutOfRange;
  }
  dest = static_cast<uint64_t>(v);
  return static_cast<long double>(dest) != v ? csFractionTruncated : csSuccess;
}

template <std::integral T>
TConvertStatus TDataConverters::TextToInteger(std::string_view text, T& dest, bool ignore) {
  using TWide = std::conditional_t<std::is_same_v<T, uint64_t>, uint64_t, int64_t>;
  TWide value = 0;
  TConvertStatus status;
  if constexpr (std::is_same_v<TWide, uint64_t>)
    status = ParseUInt64(text, value);
  else
    status = ParseInt64(text, value);
  if (status != csSuccess && !ignore) return status;
  if constexpr (sizeof(T) == 8) {
    dest = static_cast<T>(value);
    return status;
  } else {
    return MaxStatus(status, Narrow(value, dest, ignore));
  }
}

template <std::integral T>
TBcd TDataConverters::IntegerToBcd(T value) {
  using U = std::make_unsigned_t<T>;
  const bool negative = value < 0;
  U magnitude = negative ? static_cast<U>(U{0} - static_cast<U>(value)) : static_cast<U>(value);
  uint8_t digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<uint8_t>(magnitude % 10);
    magnitude = static_cast<U>(magnitude / 10);
  } while (magnitude != 0);
  TBcd bcd{};
  bcd.DigitCount = static_cast<uint8_t>(n);
  bcd.SignScale = negative ? TBcd::kSignBit : 0;
  for (int i = 0; i < n; ++i) bcd.SetDigit(i, digits[n - 1 - i]);
  return bcd;
}

}  // namespace kx
