// The direct-mode routines of NUMBER, date-time and interval values.
#include <charconv>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "oracle/call/OraDateTime.h"
#include "oracle/call/OraInterval.h"
#include "oracle/call/OraNumber.h"
#include "oracle/direct/OraNetCalls.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

// The value bytes of an OCINumber; a length byte outside 1..21 raises the
// NUMBER format's invalid-bytes error before anything is read.
std::span<const uint8_t> NumberValueBytes(const void* number) {
  const TOCINumberValue* value = static_cast<const TOCINumberValue*>(number);
  if (value->Length < 1 || value->Length > kOraNumberMaxBytes) throw Exception(SOraNumberInvalidBytes);
  // The span is a view into the caller's number, not a copy, so that number must stay in place and
  // unchanged until the caller of this helper is done with it.
  return value->Value();
}

// For numbers a routine is about to fill. The length byte is not tested here, since the old
// content of an output number may be anything; numbers that are read go through NumberValueBytes
// instead.
TOCINumberValue& NumberValue(void* number) { return *static_cast<TOCINumberValue*>(number); }

// A signed integer of `length` bytes at `source` (1, 2, 4 or 8).
template <class T>
int64_t ReadSigned(const void* source) {
  T value;
  // The copy goes through memcpy because a caller's pointer need not be aligned for T. Returning a
  // T as int64_t then extends the sign: the single byte 0xFF is read as -1, not 255.
  std::memcpy(&value, source, sizeof(T));
  return value;
}

// Returns false for an unsupported length and leaves `value` unset, so a caller must test the
// result before using it.
bool ReadInteger(const void* source, uint32_t length, int64_t& value) {
  switch (length) {
    case 1: value = ReadSigned<int8_t>(source); return true;
    case 2: value = ReadSigned<int16_t>(source); return true;
    case 4: value = ReadSigned<int32_t>(source); return true;
    case 8: value = ReadSigned<int64_t>(source); return true;
    default: return false;
  }
}

// Writes `value` as a T; a value T cannot hold raises the NUMBER overflow.
template <class T>
void WriteSigned(int64_t value, void* target) {
  // The range test comes before the copy, so a value that does not fit leaves the target
  // untouched. For example 200 with a one-byte target is above 127 and raises. For int64_t neither
  // comparison can be true.
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
    throw Exception(SOraNumberOverflow);
  const T narrow = static_cast<T>(value);
  std::memcpy(target, &narrow, sizeof(T));
}

// The length picks the type, and with it the range that WriteSigned enforces. False means an
// unsupported length with nothing written, while a value out of range leaves as an exception.
bool WriteInteger(int64_t value, uint32_t length, void* target) {
  switch (length) {
    case 1: WriteSigned<int8_t>(value, target); return true;
    case 2: WriteSigned<int16_t>(value, target); return true;
    case 4: WriteSigned<int32_t>(value, target); return true;
    case 8: WriteSigned<int64_t>(value, target); return true;
    default: return false;
  }
}

// Gives a writable reference even from a const descriptor, so that one helper serves both the
// reading and the writing routines. A routine that takes its descriptor as const must keep to
// reading it.
TOCIDateTime& DateTimeValue(const void* descriptor) {
  return TNetHandle::HandleAs<TNetTimestampDescriptor>(descriptor)->Value;
}

TOCIInterval& IntervalValue(const void* descriptor) {
  // The descriptor's Value is dereferenced here, unlike that of a timestamp descriptor, so it must
  // already hold an interval when any interval routine is called.
  return *TNetHandle::HandleAs<TNetIntervalDescriptor>(descriptor)->Value;
}

// Hands text back into a caller buffer of *length bytes; *length becomes the
// bytes written.
template <class TLength>
void ReturnValueText(const std::string& text, void* buffer, TLength* length, bool utf16) {
  // *length is read as the room before it is overwritten with the result. Without a length pointer
  // the room is taken as 0, so the size of the buffer is never guessed.
  const size_t written = CopyTextOut(text, buffer, length ? static_cast<size_t>(*length) : 0, utf16);
  if (length) *length = static_cast<TLength>(written);
}

// The text-minimum form of a NUMBER (the TM9 model): the plain decimal
// text while it has at most 64 characters, else scientific notation with
// every significant digit, "1E-130", "-9.99E+125": exact either way, where
// a plain text cut to 64 characters would be another value.
constexpr size_t kTextMinimumPlainMax = 64;

std::string TextMinimumNumber(std::span<const uint8_t> number) {
  // The plain text is made first because its length decides the form. The views taken below point
  // into this string, so it must not change until the digits have been copied out.
  std::string plain = TOCINumber::ToText(number);
  if (plain.size() <= kTextMinimumPlainMax) return plain;
  const char separator = FormatSettings().DecimalSeparator;
  // The sign is set aside so that positions in `body` count digits and the separator only.
  // Indexing the first character is valid because a text that reaches this line is longer than 64
  // characters.
  const bool negative = plain[0] == '-';
  const std::string_view body = std::string_view(plain).substr(negative ? 1 : 0);
  const size_t point = body.find(separator);
  // Without a separator `point` is npos, and substr then takes the whole body as the integer part.
  const std::string_view whole = body.substr(0, point);
  std::string digits(whole);
  // The digits are joined without the separator. `whole` keeps the length of the integer part,
  // which the exponent needs later.
  if (point != std::string_view::npos) digits.append(body.substr(point + 1));
  // ToText writes no leading zero before the separator and no trailing
  // fraction zeros; a whole number may end in zeros.
  const size_t first = digits.find_first_not_of('0');
  // Zeros after the last significant digit are dropped, as the exponent carries them: a 1 followed
  // by 70 zeros keeps the single digit 1 and becomes "1E+70".
  const size_t last = digits.find_last_not_of('0');
  // The exponent is the power of ten of the first significant digit. For 1E-130 the plain text has
  // an empty integer part and 129 zeros before the 1, giving 0 - 1 - 129 = -130. For -9.99E+125
  // the integer part has 126 digits and no leading zero, giving 126 - 1 - 0 = 125.
  const int exponent = static_cast<int>(whole.size()) - 1 - static_cast<int>(first);
  std::string text = negative ? "-" : "";
  text += digits[first];
  // A single significant digit gets no separator, hence "1E-130" and not "1.E-130".
  if (last > first) {
    text += separator;
    text.append(digits, first + 1, last - first);
  }
  // The sign is written here in both cases, so the number that follows is converted as a
  // magnitude.
  text += exponent < 0 ? "E-" : "E+";
  char buffer[8];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, exponent < 0 ? -exponent : exponent);
  // The exponent has at least two digits: 5 would be written as 05, while 70 and 130 stay as they
  // are.
  if (written.ptr - buffer < 2) text += '0';
  text.append(buffer, written.ptr);
  return text;
}

}  // namespace

// ---- NUMBER ----

int32_t DirectOCINumberAssign(void*, const void* from, void* to) {
  // memmove allows source and target to overlap or be the same number. The structure is copied as
  // it stands, without the length test that the reading routines make.
  std::memmove(to, from, sizeof(TOCINumberValue));
  return OCI_SUCCESS;
}

// Both numbers pass the length test before the comparison, so an invalid one raises and *result
// keeps its old value.
int32_t DirectOCINumberCmp(void*, const void* number1, const void* number2, int32_t* result) {
  *result = TOCINumber::Compare(NumberValueBytes(number1), NumberValueBytes(number2));
  return OCI_SUCCESS;
}

int32_t DirectOCINumberFromInt(void*, const void* integer, uint32_t integerLength, uint32_t, void* number) {
  int64_t value;
  // An unsupported length ends the call before the target number is touched.
  if (!ReadInteger(integer, integerLength, value)) return OCI_ERROR;
  TOCINumber::FromInt64(value, NumberValue(number));
  return OCI_SUCCESS;
}

int32_t DirectOCINumberFromReal(void*, const void* real, uint32_t realLength, void* number) {
  double value;
  if (realLength == sizeof(double)) {
    std::memcpy(&value, real, sizeof(double));
  } else if (realLength == sizeof(float)) {
    float single;
    std::memcpy(&single, real, sizeof(float));
    // Widening a float to double is exact, so the NUMBER is made from the value the float really
    // holds: 0.1f goes on as about 0.100000001490116, not as 0.1.
    value = single;
  } else {
    return OCI_ERROR;
  }
  TOCINumber::FromDouble(value, NumberValue(number));
  return OCI_SUCCESS;
}

// The format and NLS arguments are read but not used: the NUMBER text is
// always the plain decimal form with the process's decimal separator.
int32_t DirectOCINumberFromText(void* errorHandle, const void* text, uint32_t textLength, const void*, uint32_t,
                                const void*, uint32_t, void* number) {
  // The error handle decides whether the caller's text is UTF-16. The length counts bytes in
  // either case, so three UTF-16 digits are passed as 6.
  const std::string value = ReadCallerText(TNetHandle::Utf16Of(errorHandle), text, textLength);
  TOCINumber::FromText(value, NumberValue(number));
  return OCI_SUCCESS;
}

int32_t DirectOCINumberToInt(void*, const void* number, uint32_t resultLength, uint32_t, void* result) {
  // Checking the length first means WriteInteger cannot return false below, which is why its
  // result is not looked at. OCI_ERROR stands for a wrong length only; a value that does not fit,
  // such as 40000 in two bytes, raises.
  if (resultLength != 1 && resultLength != 2 && resultLength != 4 && resultLength != 8) return OCI_ERROR;
  WriteInteger(TOCINumber::ToInt64(NumberValueBytes(number)), resultLength, result);
  return OCI_SUCCESS;
}

int32_t DirectOCINumberToReal(void*, const void* number, uint32_t resultLength, void* result) {
  if (resultLength != sizeof(double) && resultLength != sizeof(float)) return OCI_ERROR;
  const double value = TOCINumber::ToDouble(NumberValueBytes(number));
  if (resultLength == sizeof(double)) {
    std::memcpy(result, &value, sizeof(double));
  } else {
    // The narrowing rounds to what a float can hold: 16777217 comes back as 16777216.
    const float single = static_cast<float>(value);
    std::memcpy(result, &single, sizeof(float));
  }
  return OCI_SUCCESS;
}

// The format is read but not used: the one model asked for is the
// text-minimum one (TM9).
int32_t DirectOCINumberToText(void* errorHandle, const void* number, const void*, uint32_t, const void*, uint32_t,
                              uint32_t* bufferSize, void* buffer) {
  // The text is complete before the caller's buffer is touched, so an invalid number raises with
  // the buffer and its size unchanged.
  const std::string text = TextMinimumNumber(NumberValueBytes(number));
  ReturnValueText(text, buffer, bufferSize, TNetHandle::Utf16Of(errorHandle));
  return OCI_SUCCESS;
}

// ---- date-time descriptors ----

namespace {

// DirectOCIDateTimeConstruct with zone text, apart: its text would cost the
// routine's common case (no zone, every bound value) a frame to hold it.
[[gnu::noinline]] void ConstructWithZoneText(TOCIDateTime& value, void* errorHandle, int16_t year, uint8_t month,
                                             uint8_t day, uint8_t hour, uint8_t minute, uint8_t second,
                                             uint32_t fraction, const void* timeZone, size_t timeZoneLength) {
  const std::string zone = ReadCallerText(TNetHandle::Utf16Of(errorHandle), timeZone, timeZoneLength);
  value.Construct(year, month, day, hour, minute, second, fraction, zone);
}

}  // namespace

int32_t DirectOCIDateTimeConstruct(void*, void* errorHandle, void* dateTime, int16_t year, uint8_t month,
                                   uint8_t day, uint8_t hour, uint8_t minute, uint8_t second, uint32_t fraction,
                                   const void* timeZone, size_t timeZoneLength) {
  TOCIDateTime& value = DateTimeValue(dateTime);
  // A null pointer and a zero length both mean no zone text; the value is then constructed with an
  // empty zone.
  if (timeZone && timeZoneLength)
    ConstructWithZoneText(value, errorHandle, year, month, day, hour, minute, second, fraction, timeZone,
                          timeZoneLength);
  else
    value.Construct(year, month, day, hour, minute, second, fraction, {});
  return OCI_SUCCESS;
}

// The status tells only that the check ran. The verdict on the value is in *valid, which the
// caller has to read even after OCI_SUCCESS.
int32_t DirectOCIDateTimeCheck(void*, void*, const void* dateTime, uint32_t* valid) {
  *valid = DateTimeValue(dateTime).Check();
  return OCI_SUCCESS;
}

int32_t DirectOCIDateTimeFromText(void*, void* errorHandle, const void* text, size_t textLength,
                                  const void* format, uint8_t formatLength, const void*, size_t, void* dateTime) {
  const bool utf16 = TNetHandle::Utf16Of(errorHandle);
  // Text and format are decoded by the same flag, so both must be in the environment's form. The
  // format's length is a single byte, which limits it to 255 bytes, or 127 UTF-16 units.
  DateTimeValue(dateTime).FromText(ReadCallerText(utf16, text, textLength),
                                   ReadCallerText(utf16, format, formatLength));
  return OCI_SUCCESS;
}

int32_t DirectOCIDateTimeToText(void*, void* errorHandle, const void* dateTime, const void* format,
                                uint8_t formatLength, uint8_t fractionPrecision, const void*, size_t,
                                uint32_t* bufferSize, void* buffer) {
  const bool utf16 = TNetHandle::Utf16Of(errorHandle);
  std::string text;
  try {
    text = DateTimeValue(dateTime).ToText(ReadCallerText(utf16, format, formatLength), fractionPrecision);
  } catch (const EConvertError&) {
    // The handle may be null here; the caller then learns of the failure from the status alone.
    if (errorHandle)
      TNetHandle::HandleAs<TNetErrorHandle>(errorHandle)->SetError(kNetStringTooLongCode, SNetStringTooLong);
    // Returning before ReturnValueText leaves the buffer and *bufferSize as the caller passed
    // them. Exceptions other than EConvertError are not turned into a status and pass through.
    return OCI_ERROR;
  }
  ReturnValueText(text, buffer, bufferSize, utf16);
  return OCI_SUCCESS;
}

int32_t DirectOCIDateTimeGetDate(void*, void*, const void* dateTime, int16_t* year, uint8_t* month,
                                 uint8_t* day) {
  // The value hands its fields out as int, so they are collected in locals and then narrowed to
  // the caller's types.
  int y, m, d;
  DateTimeValue(dateTime).GetDate(y, m, d);
  *year = static_cast<int16_t>(y);
  *month = static_cast<uint8_t>(m);
  *day = static_cast<uint8_t>(d);
  return OCI_SUCCESS;
}

int32_t DirectOCIDateTimeGetTime(void*, void*, void* dateTime, uint8_t* hour, uint8_t* minute, uint8_t* second,
                                 uint32_t* fraction) {
  int h, m, s;
  // The fraction is in nanoseconds, at most 999999999, which fits the caller's 32 bits without
  // narrowing.
  uint32_t nanoseconds;
  DateTimeValue(dateTime).GetTime(h, m, s, nanoseconds);
  *hour = static_cast<uint8_t>(h);
  *minute = static_cast<uint8_t>(m);
  *second = static_cast<uint8_t>(s);
  *fraction = nanoseconds;
  return OCI_SUCCESS;
}

int32_t DirectOCIDateTimeGetTimeZoneOffset(void*, void*, const void* dateTime, int8_t* hour, int8_t* minute) {
  // Both parts stay signed on the way to the caller, since a zone west of UTC has a negative
  // offset.
  int h, m;
  DateTimeValue(dateTime).GetTimeZoneOffset(h, m);
  *hour = static_cast<int8_t>(h);
  *minute = static_cast<int8_t>(m);
  return OCI_SUCCESS;
}

int32_t DirectOCIDateTimeGetTimeZoneName(void*, void* errorHandle, const void* dateTime, uint8_t* buffer,
                                         uint32_t* bufferLength) {
  // *bufferLength is the room in bytes on entry and the bytes written on return, so a caller that
  // reuses the variable must set it again before each call.
  ReturnValueText(DateTimeValue(dateTime).GetTimeZoneText(), buffer, bufferLength,
                  TNetHandle::Utf16Of(errorHandle));
  return OCI_SUCCESS;
}

int32_t DirectOCIDateTimeAssign(void*, void*, const void* from, void* to) {
  // The target must already be a timestamp descriptor: its value is assigned in place and no
  // descriptor is made here.
  DateTimeValue(to).Assign(DateTimeValue(from));
  return OCI_SUCCESS;
}

int32_t DirectOCIDateTimeCompare(void*, void*, const void* dateTime1, const void* dateTime2, int32_t* result) {
  *result = DateTimeValue(dateTime1).Compare(DateTimeValue(dateTime2));
  return OCI_SUCCESS;
}

// ---- interval descriptors ----

int32_t DirectOCIIntervalFromText(void*, void* errorHandle, const void* text, size_t textLength, void* interval) {
  IntervalValue(interval).FromText(ReadCallerText(TNetHandle::Utf16Of(errorHandle), text, textLength));
  return OCI_SUCCESS;
}

int32_t DirectOCIIntervalToText(void*, void* errorHandle, const void* interval, uint8_t leadingPrecision,
                                uint8_t fractionPrecision, void* buffer, size_t bufferLength,
                                size_t* resultLength) {
  const std::string text = IntervalValue(interval).ToText(leadingPrecision, fractionPrecision);
  // Room and result have arguments of their own here, so ReturnValueText, which uses one variable
  // for both, does not fit. `resultLength` may be null when the caller does not need the count.
  const size_t written = CopyTextOut(text, buffer, bufferLength, TNetHandle::Utf16Of(errorHandle));
  if (resultLength) *resultLength = written;
  return OCI_SUCCESS;
}

int32_t DirectOCIIntervalCheck(void*, void*, const void* interval, uint32_t* valid) {
  *valid = IntervalValue(interval).Check();
  return OCI_SUCCESS;
}

int32_t DirectOCIIntervalAssign(void*, void*, const void* from, void* to) {
  IntervalValue(to).Assign(IntervalValue(from));
  return OCI_SUCCESS;
}

int32_t DirectOCIIntervalCompare(void*, void*, void* interval1, void* interval2, int32_t* result) {
  *result = IntervalValue(interval1).Compare(IntervalValue(interval2));
  return OCI_SUCCESS;
}

// The year-month and day-second routines refuse an interval of the other
// kind as a descriptor the routine does not support.
int32_t DirectOCIIntervalSetYearMonth(void*, void*, int32_t years, int32_t months, void* interval) {
  TOCIInterval& value = IntervalValue(interval);
  // The kind is tested before anything is set, so a refused interval keeps its value.
  if (!value.IsYearMonth()) return OCI_INVALID_HANDLE;
  value.SetYearMonth(years, months);
  return OCI_SUCCESS;
}

int32_t DirectOCIIntervalGetYearMonth(void*, void*, int32_t* years, int32_t* months, const void* interval) {
  const TOCIInterval& value = IntervalValue(interval);
  // On refusal *years and *months are not written, and the caller must not read them unless the
  // status is OCI_SUCCESS.
  if (!value.IsYearMonth()) return OCI_INVALID_HANDLE;
  value.GetYearMonth(*years, *months);
  return OCI_SUCCESS;
}

int32_t DirectOCIIntervalSetDaySecond(void*, void*, int32_t days, int32_t hours, int32_t minutes,
                                      int32_t seconds, int32_t fraction, void* interval) {
  TOCIInterval& value = IntervalValue(interval);
  // The test is the reverse of the one in the year-month routines: any interval that is not
  // year-month is taken as day-second.
  if (value.IsYearMonth()) return OCI_INVALID_HANDLE;
  value.SetDaySecond(days, hours, minutes, seconds, fraction);
  return OCI_SUCCESS;
}

int32_t DirectOCIIntervalGetDaySecond(void*, void*, int32_t* days, int32_t* hours, int32_t* minutes,
                                      int32_t* seconds, int32_t* fraction, const void* interval) {
  const TOCIInterval& value = IntervalValue(interval);
  if (value.IsYearMonth()) return OCI_INVALID_HANDLE;
  // The pointers are dereferenced to pass references, so all five must be valid; none of the
  // fields can be left out by passing null.
  value.GetDaySecond(*days, *hours, *minutes, *seconds, *fraction);
  return OCI_SUCCESS;
}

int32_t DirectOCIIntervalFromNumber(void*, void*, void* interval, void* number) {
  // The number's length is tested while the arguments are made, so an invalid number raises before
  // IntervalSelf runs and the interval is unchanged.
  IntervalSelf(IntervalValue(interval), NumberValueBytes(number));
  return OCI_SUCCESS;
}

}  // namespace kx
