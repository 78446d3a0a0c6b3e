/*
 * Converts Oracle intervals between their stored bytes, separate signed fields, text and NUMBER
 * values. FromText and IntervalSelf work out the fields and pass them to SetYearMonth or
 * SetDaySecond, which write them biased into FData; Check and ToText read them back through the
 * matching getters. All non-zero fields of a valid interval share one sign. The setters do not
 * test ranges: the readers refuse bad input beforehand, and Check reports bad fields in data that
 * came in as bytes. An empty interval reads as zeros, gives empty text and passes Check, and the
 * setters first turn it into a zero interval.
 */
#include "oracle/call/OraInterval.h"

#include <charconv>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "oracle/call/OraNumber.h"

namespace kx {

namespace {

constexpr std::string_view kIntervalUnit = "OraInterval";
constexpr int64_t kIntervalNanosPerSecond = 1000000000;
// 8.64 x 10^13, which needs 64 bits; the int64_t operand makes the product a 64-bit one.
constexpr int64_t kIntervalNanosPerDay = 86400 * kIntervalNanosPerSecond;

[[noreturn]] void RaiseIntervalError(const char* message) { throw Exception(message); }

// A precision cut to 9, with 0 (or less) counting as 1.
int IntervalPrecision(int precision) { return precision > 9 ? 9 : precision < 1 ? 1 : precision; }

// 10^p - 1 for the precision rule above.
int64_t IntervalLimit(int precision) {
  // Precision 2 gives 99 and 9 gives 999999999, so an accepted leading field always fits int32_t.
  int64_t limit = 1;
  for (int i = IntervalPrecision(precision); i > 0; --i) limit *= 10;
  return limit - 1;
}

int IntervalSign(int64_t v) { return (v > 0) - (v < 0); }
// Taking int64_t lets the lowest int32_t be negated without overflow.
int64_t IntervalAbs(int64_t v) { return v < 0 ? -v : v; }

void PutIntervalWord(uint8_t* at, int32_t value) {
  // The bias is added in unsigned arithmetic, where wrapping is defined. The high byte goes first
  // so that the memcmp in Compare meets the most significant byte first.
  const uint32_t u = static_cast<uint32_t>(value) + kOraIntervalBias32;
  at[0] = static_cast<uint8_t>(u >> 24);
  at[1] = static_cast<uint8_t>(u >> 16);
  at[2] = static_cast<uint8_t>(u >> 8);
  at[3] = static_cast<uint8_t>(u);
}

int32_t GetIntervalWord(const uint8_t* at) {
  const uint32_t u = uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
  // Undoes PutIntervalWord: the unsigned subtraction wraps back, and the cast restores the sign.
  return static_cast<int32_t>(u - kOraIntervalBias32);
}

// The value plus the bias has to fit a byte, as the cast keeps the low eight bits only. FromText
// and IntervalSelf pass at most 59 either way.
uint8_t IntervalByte(int32_t value) { return static_cast<uint8_t>(value + kOraIntervalBias8); }
int32_t IntervalByteValue(uint8_t b) { return static_cast<int32_t>(b) - kOraIntervalBias8; }

// ---- reading text ----

bool IntervalIsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Skips blanks; consumes a sign; true for "-".
bool IntervalReadSign(std::string_view text, size_t& pos) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  // A "+" is consumed too but answers false; without a sign pos stays at the first digit.
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) return text[pos++] == '-';
  return false;
}

// One field: the text up to the delimiter (the rest of the text when the
// delimiter is 0), trimmed, all digits.  A value above limit raises message;
// a fraction is read as nanoseconds from its first nine digits and has no
// limit.
int64_t IntervalReadField(std::string_view text, size_t& pos, char delimiter, int64_t limit,
                          const char* message, bool fraction) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  std::string_view field;
  if (delimiter == 0) {
    field = text.substr(pos);
    pos = text.size();
  } else {
    // Blanks before the field are already skipped, so with a blank as delimiter the search finds
    // the one after the digits. A missing delimiter makes the whole text invalid.
    const size_t at = text.find(delimiter, pos);
    if (at == std::string_view::npos) RaiseIntervalError(SOraIntervalInvalid);
    field = text.substr(pos, at - pos);
    pos = at + 1;
  }
  while (!field.empty() && IntervalIsBlank(field.front())) field.remove_prefix(1);
  while (!field.empty() && IntervalIsBlank(field.back())) field.remove_suffix(1);
  if (field.empty()) RaiseIntervalError(SOraIntervalInvalid);
  // Signs count as non-digits, so only the one in front of the whole interval is accepted: 5--3
  // fails at its second field, "-3".
  for (char c : field)
    if (c < '0' || c > '9') RaiseIntervalError(SOraIntervalInvalid);
  int64_t value = 0;
  if (fraction) {
    // Missing digits count as 0 and those after the ninth are dropped without rounding: "5" gives
    // 500000000, "1234567891" gives 123456789.
    for (size_t i = 0; i < 9; ++i) value = value * 10 + (i < field.size() ? field[i] - '0' : 0);
    return value;
  }
  for (char c : field) {
    value = value * 10 + (c - '0');
    // Tested after every digit, so the value stays below 10^10 however long the field is, and
    // int64_t cannot overflow.
    if (value > limit) RaiseIntervalError(message);
  }
  return value;
}

// ---- writing text ----

// Appends fields that share one sign; the sign goes in front at the end.
// The longest text, DAY TO SECOND at precisions 9 and 9, is
// 1 + 10 + 3 + 3 + 3 + 9 = 29 characters, and the fields are written after
// one place kept for the sign.
class TIntervalTextWriter {
 public:
  void Field(int64_t value, int width, char delimiter, bool fraction = false) {
    const int sign = IntervalSign(value);
    // The first non-zero field sets the sign and zeros go with either. A later field of the
    // opposite sign raises, since the text has room for one sign only.
    if (FSign == 0)
      FSign = sign;
    else if (sign != 0 && sign != FSign)
      RaiseIntervalError(SOraIntervalInvalid);
    char digits[24];
    // Only the magnitude is written here; the sign is held back for Finish.
    const char* end = std::to_chars(digits, digits + sizeof digits, IntervalAbs(value)).ptr;
    const int length = static_cast<int>(end - digits);
    if (fraction) {
      // The digits zero-padded to nine, less their last 9 - width.
      const int zeros = 9 > length ? 9 - length : 0;
      // 5000000 nanoseconds at width 3: 7 digits, 2 zeros, count 2 + 7 - 6 = 3, which writes
      // "005". The digits beyond the width are cut, not rounded.
      const int count = zeros + length - (9 - width);
      for (int i = 0; i < count; ++i) Put(i < zeros ? '0' : digits[i - zeros]);
    } else {
      // The width is a minimum: 5 at width 2 gives "05", while 123 is written in full.
      for (int i = length; i < width; ++i) Put('0');
      for (int i = 0; i < length; ++i) Put(digits[i]);
    }
    if (delimiter) Put(delimiter);
  }

  std::string Finish() {
    // The sign is known only after the last field, so it goes into the place kept for it. An
    // interval of all zeros gets "+".
    FText[0] = FSign < 0 ? '-' : '+';
    return std::string(FText, FLength);
  }

 private:
  void Put(char c) {
    if (FLength < sizeof FText) FText[FLength++] = c;
  }

  char FText[48];
  size_t FLength = 1;
  int FSign = 0;
};

// ---- numbers ----

using TIntervalWide = unsigned __int128;

// |value| x factor x 10^shift of a NUMBER's decimal text, rounded half away
// from zero to a whole number; false when the result passes 10^30 (the
// nanoseconds of 10^9 days stay below 10^23).
bool IntervalScaleNumber(std::string_view text, int factor, int shift, bool& negative,
                         TIntervalWide& result) {
  // 10^30, built from two factors because no integer literal is that large. The test runs before
  // each further digit, so the result stays below 10^31 and fits 128 bits.
  constexpr TIntervalWide kLimit = TIntervalWide{1000000000000000} * 1000000000000000;
  // The text has to be written with this same separator, or the point would be taken for a digit.
  const char separator = FormatSettings().DecimalSeparator;
  negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  // Digits, most significant first, with one spare place for the carry of
  // each factor digit, and the count of digits before the point.
  std::vector<int> digits(4, 0);
  // The four leading zeros count as digits before the point, so the count starts at 4.
  int integerDigits = 4;
  for (char c : text) {
    if (c == separator)
      integerDigits = static_cast<int>(digits.size());
    else
      digits.push_back(c - '0');
  }
  if (text.find(separator) == std::string_view::npos) integerDigits = static_cast<int>(digits.size());
  int carry = 0;
  // Schoolbook multiplication from the last digit, exact where floating point would not be. "1.5"
  // x 12: the digits 000015 become 000180, and the five before the point read 18.
  for (size_t i = digits.size(); i-- > 0;) {
    const int v = digits[i] * factor + carry;
    digits[i] = v % 10;
    carry = v / 10;
  }
  // Multiplying by the power of ten only moves the point. "0.5" x 864 gives 432, and the shift of
  // 11 makes it 43200000000000, twelve hours in nanoseconds. The zeros added next make sure that
  // the digit used for rounding exists.
  integerDigits += shift;
  while (static_cast<int>(digits.size()) <= integerDigits) digits.push_back(0);
  result = 0;
  for (int i = 0; i < integerDigits; ++i) {
    if (result >= kLimit) return false;
    result = result * 10 + digits[static_cast<size_t>(i)];
  }
  // The first digit after the point rounds the magnitude, and callers apply the sign later: 0.04 x
  // 12 = 0.48 gives 0, 0.05 x 12 = 0.6 gives 1.
  if (integerDigits >= 0 && digits[static_cast<size_t>(integerDigits)] >= 5) ++result;
  return true;
}

}  // namespace

// ---- TOCIInterval ----

void TOCIInterval::SetData(std::span<const uint8_t> bytes) {
  const size_t size = IsYearMonth() ? kOraIntervalYMSize : kOraIntervalDSSize;
  // The length must be exactly that of this kind of interval. The field values are taken as they
  // are; Check is there to test them.
  if (bytes.size() != size) throw EConvertError(Format(SOraIntervalBytes, {static_cast<int32_t>(bytes.size())}));
  std::memcpy(FData.data(), bytes.data(), size);
  FSize = static_cast<uint8_t>(size);
}

void TOCIInterval::ResetData(uint8_t size) {
  // Zero bytes are not zero fields, because fields are stored with a bias. InitData therefore goes
  // on to set the fields to 0.
  FData.fill(0);
  FSize = size;
}

void TOCIInterval::Assign(const TOCIInterval& source) {
  // The two kinds have different layouts, so they cannot be copied into each other. Within a kind
  // the precisions are copied along with the data.
  if (source.IsYearMonth() != IsYearMonth()) RaiseIntervalError(SOraIntervalNotComparable);
  FData = source.FData;
  FSize = source.FSize;
  FLeadPrecision = source.FLeadPrecision;
  FFractionPrecision = source.FFractionPrecision;
}

int TOCIInterval::Compare(const TOCIInterval& other) const {
  if (other.IsYearMonth() != IsYearMonth() || IsEmpty() || other.IsEmpty())
    RaiseIntervalError(SOraIntervalNotComparable);
  // Fields are stored from the largest unit down, so comparing bytes compares the intervals. The
  // precisions play no part.
  const int c = std::memcmp(FData.data(), other.FData.data(), FSize);
  return (c > 0) - (c < 0);
}

void TOCIInterval::SetYearMonth(int32_t years, int32_t months) {
  if (!IsYearMonth()) AssertionFailure(kIntervalUnit);
  if (IsEmpty()) InitData();
  // Bytes 0 to 3 hold the years and byte 4 the months.
  PutIntervalWord(FData.data(), years);
  FData[4] = IntervalByte(months);
}

void TOCIInterval::GetYearMonth(int32_t& years, int32_t& months) const {
  if (!IsYearMonth()) AssertionFailure(kIntervalUnit);
  if (IsEmpty()) {
    years = months = 0;
    return;
  }
  years = GetIntervalWord(FData.data());
  months = IntervalByteValue(FData[4]);
}

void TOCIInterval::SetDaySecond(int32_t days, int32_t hours, int32_t minutes, int32_t seconds,
                                int32_t nanoseconds) {
  if (IsYearMonth()) AssertionFailure(kIntervalUnit);
  if (IsEmpty()) InitData();
  // Bytes 0 to 3 hold the days, 4 to 6 the hours, minutes and seconds, and 7 to 10 the
  // nanoseconds.
  PutIntervalWord(FData.data(), days);
  FData[4] = IntervalByte(hours);
  FData[5] = IntervalByte(minutes);
  FData[6] = IntervalByte(seconds);
  PutIntervalWord(FData.data() + 7, nanoseconds);
}

void TOCIInterval::GetDaySecond(int32_t& days, int32_t& hours, int32_t& minutes, int32_t& seconds,
                                int32_t& nanoseconds) const {
  if (IsYearMonth()) AssertionFailure(kIntervalUnit);
  if (IsEmpty()) {
    days = hours = minutes = seconds = nanoseconds = 0;
    return;
  }
  days = GetIntervalWord(FData.data());
  hours = IntervalByteValue(FData[4]);
  minutes = IntervalByteValue(FData[5]);
  seconds = IntervalByteValue(FData[6]);
  nanoseconds = GetIntervalWord(FData.data() + 7);
}

// ---- TOCIIntervalYM ----

void TOCIIntervalYM::InitData() {
  // Has to come before SetYearMonth, which calls InitData on an empty interval and would otherwise
  // recurse without end.
  ResetData(kOraIntervalYMSize);
  SetYearMonth(0, 0);
}

uint32_t TOCIIntervalYM::Check() const {
  if (IsEmpty()) return 0;
  int32_t years, months;
  GetYearMonth(years, months);
  const int64_t limit = IntervalLimit(FLeadPrecision);
  uint32_t bits = 0;
  // Zero years go with months of either sign; 1 year with -2 months is reported.
  if (IntervalAbs(months) > 11 || IntervalSign(months) * IntervalSign(years) < 0)
    bits |= kOraIntervalBadMonths;
  if (IntervalAbs(years) > limit) {
    bits |= kOraIntervalYearsTooLarge;
    // A value too far below zero sets both bits: at precision 2 the limit is 99, so -100 years is
    // too large in magnitude and also too small.
    if (years < -limit) bits |= kOraIntervalYearsTooSmall;
  }
  return bits;
}

void TOCIIntervalYM::FromText(std::string_view text) {
  if (IsEmpty()) InitData();
  size_t pos = 0;
  // The leading sign is taken off first, so the next "-" found can only be the delimiter.
  const bool negative = IntervalReadSign(text, pos);
  int64_t years = IntervalReadField(text, pos, '-', IntervalLimit(FLeadPrecision),
                                    SOraIntervalLeadingPrecision, false);
  int64_t months = IntervalReadField(text, pos, 0, 11, SOraIntervalMonth, false);
  // The sign holds for the whole interval: -1-6 becomes -1 year and -6 months.
  if (negative) {
    years = -years;
    months = -months;
  }
  // Stored only after both fields were read, so a text that is refused leaves an earlier value
  // unchanged.
  SetYearMonth(static_cast<int32_t>(years), static_cast<int32_t>(months));
}

std::string TOCIIntervalYM::ToText(int leadPrecision, int) const {
  if (IsEmpty()) return {};
  int32_t years, months;
  GetYearMonth(years, months);
  TIntervalTextWriter writer;
  // 1 year and 6 months at precision 2 gives "+01-06". The second parameter has no use here, as
  // there is no fraction.
  writer.Field(years, IntervalPrecision(leadPrecision), '-');
  writer.Field(months, 2, 0);
  return writer.Finish();
}

// ---- TOCIIntervalDS ----

void TOCIIntervalDS::InitData() {
  // As for years and months, the size must be set before SetDaySecond tests for an empty interval.
  ResetData(kOraIntervalDSSize);
  SetDaySecond(0, 0, 0, 0, 0);
}

uint32_t TOCIIntervalDS::Check() const {
  if (IsEmpty()) return 0;
  int32_t days, hours, minutes, seconds, nanoseconds;
  GetDaySecond(days, hours, minutes, seconds, nanoseconds);
  const int64_t limit = IntervalLimit(FLeadPrecision);
  uint32_t bits = 0;
  if (IntervalAbs(days) > limit) {
    bits |= kOraIntervalDaysTooLarge;
    if (days < -limit) bits |= kOraIntervalDaysTooSmall;
  }
  // The sign of the days, or while they are 0, of the first non-zero field
  // before the one tested.
  int sign = IntervalSign(days);
  const struct {
    int32_t Value;
    int64_t Limit;
    uint32_t Bit;
  } fields[] = {{hours, 23, kOraIntervalBadHours},
                {minutes, 59, kOraIntervalBadMinutes},
                {seconds, 59, kOraIntervalBadSeconds},
                {nanoseconds, kIntervalNanosPerSecond - 1, kOraIntervalBadFraction}};
  for (const auto& field : fields) {
    // The order of the table matters, as the sign comes from the first non-zero field. With 0
    // days, 5 hours and -3 minutes the hours set a positive sign and the minutes are reported.
    if (IntervalSign(field.Value) * sign < 0 || IntervalAbs(field.Value) > field.Limit) bits |= field.Bit;
    if (sign == 0) sign = IntervalSign(field.Value);
  }
  return bits;
}

void TOCIIntervalDS::FromText(std::string_view text) {
  if (IsEmpty()) InitData();
  size_t pos = 0;
  const bool negative = IntervalReadSign(text, pos);
  int64_t fields[5];
  fields[0] = IntervalReadField(text, pos, ' ', IntervalLimit(FLeadPrecision),
                                SOraIntervalLeadingPrecision, false);
  fields[1] = IntervalReadField(text, pos, ':', 23, SOraIntervalHour, false);
  fields[2] = IntervalReadField(text, pos, ':', 59, SOraIntervalMinutes, false);
  // The point is required even for whole seconds: "3 4:05:06.0" is read, "3 4:05:06" is refused.
  fields[3] = IntervalReadField(text, pos, '.', 59, SOraIntervalSeconds, false);
  // A fraction is not tested against a limit, so the message is never used and may be null.
  fields[4] = IntervalReadField(text, pos, 0, 0, nullptr, true);
  if (negative)
    for (int64_t& f : fields) f = -f;
  SetDaySecond(static_cast<int32_t>(fields[0]), static_cast<int32_t>(fields[1]),
               static_cast<int32_t>(fields[2]), static_cast<int32_t>(fields[3]),
               static_cast<int32_t>(fields[4]));
}

std::string TOCIIntervalDS::ToText(int leadPrecision, int fractionPrecision) const {
  if (IsEmpty()) return {};
  int32_t days, hours, minutes, seconds, nanoseconds;
  GetDaySecond(days, hours, minutes, seconds, nanoseconds);
  TIntervalTextWriter writer;
  // 3 days, 4:05:06 and 700000000 nanoseconds at precisions 2 and 6 gives "+03 04:05:06.700000".
  writer.Field(days, IntervalPrecision(leadPrecision), ' ');
  writer.Field(hours, 2, ':');
  writer.Field(minutes, 2, ':');
  writer.Field(seconds, 2, '.');
  writer.Field(nanoseconds, IntervalPrecision(fractionPrecision), 0, true);
  return writer.Finish();
}

// ---- numbers ----

void IntervalSelf(TOCIInterval& interval, std::span<const uint8_t> number) {
  TOraNumberText buffer;
  const std::string_view text = TOCINumber::ToText(number, buffer);
  const int64_t limit = IntervalLimit(interval.LeadPrecision());
  bool negative;
  TIntervalWide total;
  if (interval.IsYearMonth()) {
    // Rounding to whole months comes before the split, so it carries into the years: 0.99999 years
    // is 11.99988 months, rounds to 12 and becomes 1 year 0 months. It can also pass the limit:
    // 99.99 years gives 1200 months, 100 years, which precision 2 refuses.
    if (!IntervalScaleNumber(text, 12, 0, negative, total) || total / 12 > static_cast<uint64_t>(limit))
      RaiseIntervalError(SOraIntervalLeadingPrecision);
    const int32_t sign = negative ? -1 : 1;
    // Both parts get the sign, as the fields must agree. For 1.5 the 18 months split into 1 and 6.
    interval.SetYearMonth(sign * static_cast<int32_t>(total / 12), sign * static_cast<int32_t>(total % 12));
    return;
  }
  // Nanoseconds: days x 86400 x 10^9 = days x 864 x 10^11.
  if (!IntervalScaleNumber(text, 864, 11, negative, total) ||
      total / kIntervalNanosPerDay > static_cast<uint64_t>(limit))
    RaiseIntervalError(SOraIntervalLeadingPrecision);
  const int32_t sign = negative ? -1 : 1;
  const int64_t days = static_cast<int64_t>(total / kIntervalNanosPerDay);
  // 1.5 days leaves 43200 x 10^9 nanoseconds here, so 43200 seconds and 12 hours, with the smaller
  // fields 0.
  const int64_t nanosOfDay = static_cast<int64_t>(total % kIntervalNanosPerDay);
  const int64_t seconds = nanosOfDay / kIntervalNanosPerSecond;
  interval.SetDaySecond(sign * static_cast<int32_t>(days), sign * static_cast<int32_t>(seconds / 3600),
                        sign * static_cast<int32_t>(seconds / 60 % 60), sign * static_cast<int32_t>(seconds % 60),
                        sign * static_cast<int32_t>(nanosOfDay % kIntervalNanosPerSecond));
}

TOCIInterval* TOCIIntervalInPlace::Make(bool yearMonth) {
  // The previous value is destroyed first, so a pointer from an earlier Make is no longer valid.
  Drop();
  if (yearMonth)
    FValue = new (&FYearMonth) TOCIIntervalYM;
  else
    FValue = new (&FDaySecond) TOCIIntervalDS;
  return FValue;
}

void TOCIIntervalInPlace::Drop() noexcept {
  // FValue is null before the destructor runs, so a second Drop does nothing. The destructor is
  // called directly, without delete, because the value was built in place in this object's own
  // storage.
  if (FValue) std::exchange(FValue, nullptr)->~TOCIInterval();
}

}  // namespace kx
