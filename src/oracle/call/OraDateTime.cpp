/*
 * Holds a date-time as Oracle's bytes and does the calendar and zone arithmetic on them. A type-69
 * or type-70 value is stored in UTC, while a plain timestamp is stored as given. Reading takes the
 * raw fields from the bytes and adds the zone offset; setting takes the local fields, replaces
 * some, subtracts the offset and writes the bytes back. Shifts that leave the day go through a day
 * number counted from 1970-01-01, which also serves the week and year functions. The data size
 * follows the content: it grows before a write and is trimmed after a time or zone is set.
 */
#include "oracle/call/OraDateTime.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "core/KxTime.h"
#include "oracle/call/OraTimeZone.h"

namespace kx {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Day number (from 1970-01-01) of 1899-12-30, day 0 of the floating date-time.
constexpr int64_t kFloatingEpochDay = -25569;

// Division rounded towards minus infinity, so that the remainder is never negative for a positive
// divisor. -1 minute over 1440 gives day -1 and minute 1439, where plain division would give day 0
// and minute -1.
constexpr int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Astronomical years count 1 BC as 0; Oracle's years have no 0.
int64_t AstronomicalYear(int year) { return year < 0 ? year + 1 : year; }
// Inverse of AstronomicalYear: 0 becomes -1 and -1 becomes -2, so 0 is never returned.
int OracleYear(int64_t astronomical) {
  return static_cast<int>(astronomical <= 0 ? astronomical - 1 : astronomical);
}

// The rule works on astronomical years, so 1 BC (year -1, counted as 0) is a leap year.
bool IsLeap(int year) {
  int64_t y = AstronomicalYear(year);
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// Day number and seconds of a floating date-time; the time of day is the
// absolute fraction, rounded to the nearest millisecond.
void SplitFloating(double dateTime, int64_t& dayNumber, int& secondOfDay) {
  double whole = std::trunc(dateTime);
  auto ms = static_cast<int64_t>(std::llround(std::fabs(dateTime - whole) * 86400000.0));
  // A fraction just below 1 can round up to 24:00:00; it is held at the last millisecond so that
  // the day does not change. The fraction is absolute, so -1.25 means 06:00 on 1899-12-29.
  if (ms >= 86400000) ms = 86399999;
  dayNumber = static_cast<int64_t>(whole) + kFloatingEpochDay;
  secondOfDay = static_cast<int>(ms / 1000);
}

// Seconds to add to UTC for local time at `t`.
int32_t LocalOffsetSecondsAtUtc(int64_t utcSeconds) {
  // The offset is asked for this very instant, so daylight saving time is included. If the time
  // cannot be broken down, the general local offset serves instead.
  auto t = static_cast<std::time_t>(utcSeconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return GetLocalUtcOffsetSeconds();
  return static_cast<int32_t>(local.tm_gmtoff);
}

// Splits signed minutes into hour and minute, both with the offset's sign.
void SplitOffset(int32_t minutes, int& hour, int& minute) {
  // Division and remainder both truncate towards zero, which gives the two parts the same sign:
  // -330 becomes -5 and -30.
  hour = minutes / 60;
  minute = minutes % 60;
}

// Parses the zone text of Construct: [sign] hour ":" [sign] minute.  The
// minute takes the sign written before the hour.
void ParseZoneText(std::string_view text, int& hour, int& minute) {
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
  // ReadNumber takes digits only and allows 0 to 14; the negative side ends at -12 and needs the
  // separate test below.
  int h = ReadNumber(text, pos, 2, 0, 14, SOra01874);
  if (negative) h = -h;
  if (h < -12) throw Exception(SOra01874);
  if (pos >= text.size() || text[pos] != ':') throw Exception(SOra01821);
  ++pos;
  // A sign before the minute is skipped without effect: "-8:30" and "-8:-30" both give -8 and -30.
  // Applying the hour's sign to the minute is also what keeps "-0:30" negative.
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
  int m = ReadNumber(text, pos, 2, -59, 59, SOra01875);
  hour = h;
  minute = negative ? -m : m;
}

}  // namespace

// ---- TOCIDateTimeBytes ----

void TOCIDateTimeBytes::Resize(size_t size) {
  // Keeps the bytes after Size at zero: shrinking clears what it drops, so a later growth shows
  // zeros and not an old fraction or zone.
  if (size > Data.size())
    throw EConvertError(Format(SNotDateTimeBytes, {static_cast<int64_t>(size)}));
  for (size_t i = size; i < Size; ++i) Data[i] = 0;
  Size = static_cast<uint8_t>(size);
}

// The size is checked before anything is written, so a refused input leaves the value as it was.
// The bytes must not overlap this value's own Data, since memcpy does not allow it.
void TOCIDateTimeBytes::Assign(std::span<const uint8_t> bytes) {
  const size_t size = bytes.size();
  if (size > Data.size()) throw EConvertError(Format(SNotDateTimeBytes, {static_cast<int64_t>(size)}));
  // The sizes a value has (DATE, TIMESTAMP, WITH TIME ZONE) by fixed-size
  // copies: every fetched value comes here, and calls to clear and copy
  // a dozen bytes cost more than the copy.
  uint8_t* const d = Data.data();
  const uint8_t* const s = bytes.data();
  switch (size) {
    case OraDateSize:
      std::memcpy(d, s, OraDateSize);
      std::memset(d + OraDateSize, 0, OraTimeStampTZSize - OraDateSize);
      break;
    case OraTimeStampSize:
      std::memcpy(d, s, OraTimeStampSize);
      std::memset(d + OraTimeStampSize, 0, OraTimeStampTZSize - OraTimeStampSize);
      break;
    case OraTimeStampTZSize:
      std::memcpy(d, s, OraTimeStampTZSize);
      break;
    default:
      // Other sizes clear everything first, so no tail of the former value remains. An empty span
      // may have a null pointer, which must not reach memcpy.
      Data.fill(0);
      if (size != 0) std::memcpy(d, s, size);
  }
  Size = static_cast<uint8_t>(size);
}

// ---- byte routines ----

void RaiseYearOutOfRange() { throw Exception(SOra01841); }

// Writes without checking ranges; the span needs at least seven bytes. The fraction is stored high
// byte first, which lets Compare go byte by byte: 500000000 is 1D CD 65 00. A span too short for a
// fraction loses it silently.
void SetTimeBytes(std::span<uint8_t> bytes, int hour, int minute, int second, uint32_t nanoseconds) {
  bytes[4] = static_cast<uint8_t>(hour + 1);
  bytes[5] = static_cast<uint8_t>(minute + 1);
  bytes[6] = static_cast<uint8_t>(second + 1);
  if (bytes.size() >= OraTimeStampSize) {
    bytes[7] = static_cast<uint8_t>(nanoseconds >> 24);
    bytes[8] = static_cast<uint8_t>(nanoseconds >> 16);
    bytes[9] = static_cast<uint8_t>(nanoseconds >> 8);
    bytes[10] = static_cast<uint8_t>(nanoseconds);
  }
}

TOCIDateTimeParts GetDateTimeBytes(std::span<const uint8_t> bytes) {
  TOCIDateTimeParts p;
  GetDateBytes(bytes, p.Year, p.Month, p.Day);
  GetTimeBytes(bytes, p.Hour, p.Minute, p.Second, p.Nanoseconds);
  return p;
}

// Finds the smallest size that loses nothing: a zero fraction needs no bytes. A type-69 value that
// has its zone bytes keeps them whatever they hold, because they are part of the value.
size_t DateTimeDataSize(std::span<const uint8_t> bytes, int32_t descriptorType) {
  if (bytes.size() >= OraTimeStampTZSize &&
      (bytes[11] != 0 || bytes[12] != 0 || descriptorType == OCI_DTYPE_TIMESTAMP_TZ))
    return OraTimeStampTZSize;
  if (bytes.size() >= OraTimeStampSize && (bytes[7] | bytes[8] | bytes[9] | bytes[10]) != 0)
    return OraTimeStampSize;
  return OraDateSize;
}

// Moves the fields by a zone offset: add goes from UTC to local, otherwise from local to UTC.
// Taking 330 minutes from 2024-03-01 01:30 gives minute -240, hence day -1 and minute 1200:
// 2024-02-29 20:00.
void ShiftDateTime(int& year, int& month, int& day, int& hour, int& minute, int64_t minutes,
                   bool add) {
  // Month 0 with day 0 stands for the day before January 1 of the year. It is checked as January
  // 1, since the check would refuse the zeros; year 0 is still refused.
  bool dayBeforeYear = month == 0 && day == 0;
  CheckDateTimeParts({year, dayBeforeYear ? 1 : month, dayBeforeYear ? 1 : day, hour, minute, 0, 0});
  int64_t minuteOfDay = hour * 60 + minute + (add ? minutes : -minutes);
  // Within the same day the date stays and no day number is needed. The day before the year may
  // not leave here, as its zeros still have to become a real date.
  if (!dayBeforeYear && minuteOfDay >= 0 && minuteOfDay < 1440) {
    hour = static_cast<int>(minuteOfDay / 60);
    minute = static_cast<int>(minuteOfDay % 60);
    return;
  }
  int64_t dayNumber = dayBeforeYear ? DayNumberOf(year, 1, 1) - 1 : DayNumberOf(year, month, day);
  int64_t days = FloorDiv(minuteOfDay, 1440);
  minuteOfDay -= days * 1440;
  DateOfDayNumber(dayNumber + days, year, month, day);
  hour = static_cast<int>(minuteOfDay / 60);
  minute = static_cast<int>(minuteOfDay % 60);
}

// ---- calendar ----

int DaysInYear(int year) { return IsLeap(year) ? 366 : 365; }

// The month must be 1 to 12, as it indexes the table; IsValidDate and Check test it first.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// The month is tested before DaysInMonth is called, which relies on it. For the year only 0 is
// refused; other limits are not tested here.
bool IsValidDate(int year, int month, int day) {
  return year != 0 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

// The civil-calendar conversions count astronomical years in 400-year eras
// of 146097 days from 0000-03-01, so that the leap day ends each era's year.
int64_t DayNumberOf(int year, int month, int day) {
  // January and February count as the last months of the year before, so a leap day falls at a
  // year's end. 2000-03-01 has era 5 and day 0 of the era: 5 * 146097 - 719468 = 11017.
  int64_t y = AstronomicalYear(year) - (month <= 2);
  int64_t era = FloorDiv(y, 400);
  auto yearOfEra = static_cast<int64_t>(y - era * 400);
  // (153 * m + 2) / 5 gives the days before month m counted from March: 0 for March, 31 for April,
  // 61 for May.
  int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// Inverse of DayNumberOf, over the same eras that begin on March 1; FloorDiv keeps the day of the
// era at 0 to 146096 for days before the epoch as well.
void DateOfDayNumber(int64_t dayNumber, int& year, int& month, int& day) {
  int64_t z = dayNumber + 719468;
  int64_t era = FloorDiv(z, 146097);
  int64_t dayOfEra = z - era * 146097;
  // The leap days are taken out before dividing by 365. Without the last term the era's final day,
  // 146096, would give year 400 instead of 399.
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the counting year before, so they get one year back before the
  // change to Oracle's years without 0.
  year = OracleYear(yearOfEra + era * 400 + (month <= 2));
}

int DayOfWeekOf(int64_t dayNumber) {
  // 1970-01-01 was a Thursday (5).
  int64_t r = (dayNumber + 4) % 7;
  // Gives Sunday 1 to Saturday 7. Days before 1970 can leave a negative remainder, which is lifted
  // by 7: day -5 gives -1, then 6, then 7, a Saturday.
  return static_cast<int>(r < 0 ? r + 7 : r) + 1;
}

// An ISO week belongs to the year that holds its Thursday, so isoYear can differ from the date's
// own year. For Friday 2021-01-01 the Thursday is 2020-12-31, 365 days into 2020: 365 / 7 + 1 is
// week 53 of 2020.
int IsoWeekOf(int64_t dayNumber, int& isoYear) {
  int mondayBased = (DayOfWeekOf(dayNumber) + 5) % 7;  // Monday 0 .. Sunday 6
  int64_t thursday = dayNumber - mondayBased + 3;
  int month, day;
  DateOfDayNumber(thursday, isoYear, month, day);
  return static_cast<int>((thursday - DayNumberOf(isoYear, 1, 1)) / 7 + 1);
}

// 2440588 is the Julian day of 1970-01-01, day number 0 here.
int64_t JulianDayOf(int64_t dayNumber) { return dayNumber + 2440588; }

// Whole seconds from 1970-01-01 in whatever zone the fields are in; no offset is applied, so the
// caller must know whether it holds UTC or local seconds. Nanoseconds are left out.
int64_t InstantOf(const TOCIDateTimeParts& parts) {
  return DayNumberOf(parts.Year, parts.Month, parts.Day) * kSecondsPerDay + parts.Hour * 3600 +
         parts.Minute * 60 + parts.Second;
}

// Inverse of InstantOf. Rounding the day down keeps the second of the day positive: -1 gives
// 1969-12-31 23:59:59.
TOCIDateTimeParts PartsOfInstant(int64_t seconds) {
  TOCIDateTimeParts p;
  int64_t dayNumber = FloorDiv(seconds, kSecondsPerDay);
  auto secondOfDay = static_cast<int>(seconds - dayNumber * kSecondsPerDay);
  DateOfDayNumber(dayNumber, p.Year, p.Month, p.Day);
  p.Hour = secondOfDay / 3600;
  p.Minute = secondOfDay / 60 % 60;
  p.Second = secondOfDay % 60;
  return p;
}

// The date is tested before the time, so an input wrong in both reports the date. Second 60 is
// refused, and nanoseconds are not tested.
void CheckDateTimeParts(const TOCIDateTimeParts& parts) {
  if (!IsValidDate(parts.Year, parts.Month, parts.Day))
    throw EConvertError(Format(SInvalidDateSpec, {parts.Year, parts.Month, parts.Day}));
  if (parts.Hour < 0 || parts.Hour > 23 || parts.Minute < 0 || parts.Minute > 59 ||
      parts.Second < 0 || parts.Second > 59)
    throw EConvertError(Format(SInvalidTimeSpec, {parts.Hour, parts.Minute, parts.Second, 0}));
}

double StartOfYear(double dateTime) {
  int64_t dayNumber;
  int second;
  SplitFloating(dateTime, dayNumber, second);
  int year, month, day;
  DateOfDayNumber(dayNumber, year, month, day);
  // Subtracting the epoch day returns to the floating count: 1900-01-01 is day -25567, which gives
  // 2.0. The time of day is dropped.
  return static_cast<double>(DayNumberOf(year, 1, 1) - kFloatingEpochDay);
}

int DayOfYear(double dateTime) {
  int64_t dayNumber;
  int second;
  SplitFloating(dateTime, dayNumber, second);
  int year, month, day;
  DateOfDayNumber(dayNumber, year, month, day);
  // Counts from 1, so December 31 gives 365 or 366.
  return static_cast<int>(dayNumber - DayNumberOf(year, 1, 1)) + 1;
}

int WeekOfYear(double dateTime) {
  int64_t dayNumber;
  int second;
  SplitFloating(dateTime, dayNumber, second);
  int isoYear;
  // The ISO year is dropped here, so a date early in January can give 52 or 53 and one late in
  // December can give 1.
  return IsoWeekOf(dayNumber, isoYear);
}

int SecondOfDay(double dateTime) {
  int64_t dayNumber;
  int second;
  SplitFloating(dateTime, dayNumber, second);
  // The time was rounded to a millisecond before being cut to seconds, and the result stays within
  // 0 to 86399.
  return second;
}

// Reads at least one and at most `digits` digits and leaves position after them: from "5:30" with
// two digits it takes 5 and stops at the colon. A maximum of 0 turns the range test off. The value
// is an int without an overflow test, so digits should not exceed 9. On a range error position has
// already moved.
int ReadNumber(std::string_view text, size_t& position, int digits, int minimum, int maximum,
               const char* message) {
  if (position >= text.size() || text[position] < '0' || text[position] > '9')
    throw Exception(SOra01858);
  int value = 0;
  for (int i = 0; i < digits && position < text.size() && text[position] >= '0' &&
                  text[position] <= '9';
       ++i)
    value = value * 10 + (text[position++] - '0');
  if (maximum > 0 && (value < minimum || value > maximum)) throw Exception(message);
  return value;
}

// ---- the process's local zone ----

int32_t LocalOffsetAtUtc(int64_t utcSeconds) { return LocalOffsetSecondsAtUtc(utcSeconds) / 60; }

// A local time alone does not fix its offset, so the resolver is given the UTC lookup to work
// with. The result is cut to whole minutes.
int32_t LocalOffsetAtLocal(int64_t localSeconds) {
  return ResolveLocalOffsetSeconds(localSeconds, LocalOffsetSecondsAtUtc) / 60;
}

// ---- TOCIDateTime ----

void TOCIDateTime::EnsureSize(bool hasFraction, bool hasZone) {
  // Grows only; bytes gained this way are zero through Resize. A zone calls for the full size,
  // including the fraction's bytes.
  size_t want = hasZone ? OraTimeStampTZSize : hasFraction ? OraTimeStampSize : OraDateSize;
  if (FValue.Size < want) SetDataSize(want);
}

void TOCIDateTime::SetDataSize(size_t size) { FValue.Resize(size); }

// Writes the stored fields as given, with no zone shift; callers convert local fields with
// LocalToStored first.
void TOCIDateTime::SetDateRaw(int year, int month, int day) {
  EnsureSize(false, false);
  SetDateBytes(FValue.Bytes(), year, month, day);
}

void TOCIDateTime::GetDateRaw(int& year, int& month, int& day) const {
  if (IsEmpty()) {
    year = month = day = 0;
    return;
  }
  GetDateBytes(FValue.Bytes(), year, month, day);
}

void TOCIDateTime::SetTimeRaw(int hour, int minute, int second, uint32_t nanoseconds) {
  // Space for a fraction must exist before the write, because SetTimeBytes skips it in a short
  // value. The size is then trimmed, so setting a zero fraction takes a plain timestamp back to
  // the DATE size.
  EnsureSize(nanoseconds != 0, false);
  SetTimeBytes(FValue.Bytes(), hour, minute, second, nanoseconds);
  SetDataSize(DateTimeDataSize(FValue.Bytes(), FDescriptorType));
}

void TOCIDateTime::GetTimeRaw(int& hour, int& minute, int& second, uint32_t& nanoseconds) const {
  if (IsEmpty()) {
    hour = minute = second = 0;
    nanoseconds = 0;
    return;
  }
  GetTimeBytes(FValue.Bytes(), hour, minute, second, nanoseconds);
}

// Changes only the zone bytes, not the stored UTC fields, so the value keeps its instant and shows
// another local time. -5 and -30 are stored as 15 and 30. Other descriptor types ignore the call.
void TOCIDateTime::SetTimeZone(int hour, int minute) {
  if (FDescriptorType != OCI_DTYPE_TIMESTAMP_TZ) return;
  EnsureSize(false, true);
  FValue.Data[11] = static_cast<uint8_t>(hour + 20);
  FValue.Data[12] = static_cast<uint8_t>(minute + 60);
  SetDataSize(DateTimeDataSize(FValue.Bytes(), FDescriptorType));
}

void TOCIDateTime::Assign(const TOCIDateTime& source) {
  FValue = source.FValue;
  FPrecision = source.FPrecision;
  FDescriptorType = source.FDescriptorType;
}

int TOCIDateTime::Compare(const TOCIDateTime& other) const {
  if (FDescriptorType != other.FDescriptorType || IsEmpty() || other.IsEmpty())
    throw Exception(SOra01870);
  // Bytes 0..10 order chronologically; the zone bytes of a type-69 value
  // name how the instant is shown, not the instant.
  size_t count = std::max(FValue.Size, other.FValue.Size);
  if (FDescriptorType == OCI_DTYPE_TIMESTAMP_TZ) count = std::min(count, OraTimeStampSize);
  for (size_t i = 0; i < count; ++i) {
    uint8_t a = i < FValue.Size ? FValue.Data[i] : 0;
    uint8_t b = i < other.FValue.Size ? other.FValue.Data[i] : 0;
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

// Tests the stored fields, not the local ones, and collects flags instead of raising. An empty
// value reads as zeros and so reports day, month and year.
uint32_t TOCIDateTime::Check() const {
  TOCIDateTimeParts p = RawParts();
  uint32_t result = 0;
  bool monthValid = p.Month >= 1 && p.Month <= 12;
  if (p.Day == 0)
    result |= dtcInvalidDay | dtcDayBelowValid;
  else if (p.Day > (monthValid ? DaysInMonth(p.Year, p.Month) : 31))
    result |= dtcInvalidDay;
  if (!monthValid) result |= dtcInvalidMonth | (p.Month == 0 ? dtcMonthBelowValid : 0);
  if (p.Year < -4712) result |= dtcInvalidYear | dtcYearBelowValid;
  if (p.Year > 9999) result |= dtcInvalidYear;
  if (p.Year == 0) result |= dtcYearZero;
  if (p.Hour < 0 || p.Hour > 23) result |= dtcInvalidHour;
  if (p.Minute < 0 || p.Minute > 59) result |= dtcInvalidMinute;
  if (p.Second < 0 || p.Second > 59) result |= dtcInvalidSecond;
  if (FDescriptorType == OCI_DTYPE_TIMESTAMP_TZ && FValue.Size >= OraTimeStampTZSize) {
    int hour, minute;
    // A region zone's offset has to be looked up, and that can raise; the exception becomes a flag
    // so that Check still returns its other findings. Hour and minute of opposite signs are
    // invalid as well.
    try {
      GetTimeZoneOffset(hour, minute);
      if (hour < -12 || hour > 14 || minute < -59 || minute > 59 || (hour < 0 && minute > 0) ||
          (hour > 0 && minute < 0))
        result |= dtcInvalidTimeZone;
    } catch (const Exception&) {
      result |= dtcInvalidTimeZone;
    }
  }
  return result;
}

// Takes local fields and stores them the descriptor type's way. For type 69 with "+5:30",
// 2024-03-01 01:30 is stored as 2024-02-29 20:00 with zone bytes 25 and 90. An empty zone text
// takes the process's offset at that local time; types other than 69 do not use the text.
void TOCIDateTime::ConstructShifted(int year, int month, int day, int hour, int minute, int second,
                                    uint32_t nanoseconds, std::string_view zoneText) {
  TOCIDateTimeParts local{year, month, day, hour, minute, second, nanoseconds};
  TOCIDateTimeParts stored = local;
  if (FDescriptorType == OCI_DTYPE_TIMESTAMP_TZ) {
    int zoneHour, zoneMinute;
    if (zoneText.empty())
      SplitOffset(LocalOffsetAtLocal(InstantOf(local)), zoneHour, zoneMinute);
    else
      ParseZoneText(zoneText, zoneHour, zoneMinute);
    SetTimeZone(zoneHour, zoneMinute);
    if (zoneHour != 0 || zoneMinute != 0)
      ShiftDateTime(stored.Year, stored.Month, stored.Day, stored.Hour, stored.Minute,
                    zoneHour * 60 + zoneMinute, false);
  } else if (FDescriptorType == OCI_DTYPE_TIMESTAMP_LTZ) {
    stored = LocalToStored(local);
  }
  SetDateRaw(stored.Year, stored.Month, stored.Day);
  SetTimeRaw(stored.Hour, stored.Minute, stored.Second, stored.Nanoseconds);
}

TOCIDateTimeParts TOCIDateTime::RawParts() const {
  TOCIDateTimeParts p;
  GetDateRaw(p.Year, p.Month, p.Day);
  GetTimeRaw(p.Hour, p.Minute, p.Second, p.Nanoseconds);
  return p;
}

int32_t TOCIDateTime::ZoneOffsetMinutes(const TOCIDateTimeParts& parts, bool fromLocal) const {
  if (FValue.Size < OraTimeStampTZSize) return 0;
  uint8_t b11 = FValue.Data[11], b12 = FValue.Data[12];
  // A clear high bit means a fixed offset: bytes 25 and 90 give 5 * 60 + 30 = 330. A set one means
  // a region, whose offset depends on the date; fromLocal tells whether the parts are local or
  // UTC.
  if ((b11 & 0x80) == 0) return (b11 - 20) * 60 + (b12 - 60);
  int row = ZoneRowOrRaise(b11, b12);
  return fromLocal ? ZoneOffsetAtLocal(row, InstantOf(parts)) : ZoneOffsetAtUtc(row, InstantOf(parts));
}

// Adds the offset in force at the stored UTC time. A plain timestamp has offset 0 and comes back
// unchanged; with offset 0 the date check in ShiftDateTime is not run either.
TOCIDateTimeParts TOCIDateTime::StoredToLocal(const TOCIDateTimeParts& stored) const {
  int32_t offset = 0;
  if (FDescriptorType == OCI_DTYPE_TIMESTAMP_TZ)
    offset = ZoneOffsetMinutes(stored, false);
  else if (FDescriptorType == OCI_DTYPE_TIMESTAMP_LTZ)
    offset = LocalOffsetAtUtc(InstantOf(stored));
  TOCIDateTimeParts local = stored;
  if (offset != 0)
    ShiftDateTime(local.Year, local.Month, local.Day, local.Hour, local.Minute, offset, true);
  return local;
}

// Inverse of StoredToLocal: the offset is found from the local time and subtracted. For type 69
// the value's own zone bytes decide, so they must be set before this is called.
TOCIDateTimeParts TOCIDateTime::LocalToStored(const TOCIDateTimeParts& local) const {
  int32_t offset = 0;
  if (FDescriptorType == OCI_DTYPE_TIMESTAMP_TZ)
    offset = ZoneOffsetMinutes(local, true);
  else if (FDescriptorType == OCI_DTYPE_TIMESTAMP_LTZ)
    offset = LocalOffsetAtLocal(InstantOf(local));
  TOCIDateTimeParts stored = local;
  if (offset != 0)
    ShiftDateTime(stored.Year, stored.Month, stored.Day, stored.Hour, stored.Minute, offset, false);
  return stored;
}

void TOCIDateTime::SetStoredParts(const TOCIDateTimeParts& stored) {
  SetDateRaw(stored.Year, stored.Month, stored.Day);
  SetTimeRaw(stored.Hour, stored.Minute, stored.Second, stored.Nanoseconds);
}

TOCIDateTimeParts TOCIDateTime::GetLocalParts() const {
  TOCIDateTimeParts raw = RawParts();
  // An empty value must return before any shift: its year 0 would make ShiftDateTime raise.
  if (FDescriptorType == OCI_DTYPE_TIMESTAMP || IsEmpty()) return raw;
  return StoredToLocal(raw);
}

// Where the stored fields already are the local ones, the bytes are read directly and the shift is
// skipped.
void TOCIDateTime::GetShiftedDate(int& year, int& month, int& day) const {
  if (StoredIsLocal()) {
    GetDateRaw(year, month, day);
    return;
  }
  TOCIDateTimeParts p = GetLocalParts();
  year = p.Year;
  month = p.Month;
  day = p.Day;
}

void TOCIDateTime::GetShiftedTime(int& hour, int& minute, int& second, uint32_t& nanoseconds) const {
  if (StoredIsLocal()) {
    GetTimeRaw(hour, minute, second, nanoseconds);
    return;
  }
  TOCIDateTimeParts p = GetLocalParts();
  hour = p.Hour;
  minute = p.Minute;
  second = p.Second;
  nanoseconds = p.Nanoseconds;
}

// Goes through local fields so that the local time of day survives. The offset is found anew for
// the new date: a type-70 value at 09:00 moved from winter to summer stays at 09:00 local, though
// its stored hour may change.
void TOCIDateTime::SetDate(int year, int month, int day) {
  TOCIDateTimeParts local = GetLocalParts();
  local.Year = year;
  local.Month = month;
  local.Day = day;
  SetStoredParts(LocalToStored(local));
}

// Keeps the local date. On an empty value set the date first: the date here is then 0/0/0, which
// ShiftDateTime refuses whenever the offset is not 0.
void TOCIDateTime::SetTime(int hour, int minute, int second, uint32_t nanoseconds) {
  TOCIDateTimeParts local = GetLocalParts();
  local.Hour = hour;
  local.Minute = minute;
  local.Second = second;
  local.Nanoseconds = nanoseconds;
  SetStoredParts(LocalToStored(local));
}

// Hour and minute both carry the sign, so -5:30 gives -5 and -30. A type-69 value without zone
// bytes counts as UTC; a plain timestamp has no zone and raises.
void TOCIDateTime::GetTimeZoneOffset(int& hour, int& minute) const {
  switch (FDescriptorType) {
    case OCI_DTYPE_TIMESTAMP_TZ:
      if (FValue.Size < OraTimeStampTZSize) {
        hour = minute = 0;
      } else if ((FValue.Data[11] & 0x80) == 0) {
        hour = FValue.Data[11] - 20;
        minute = FValue.Data[12] - 60;
      } else {
        SplitOffset(ZoneOffsetMinutes(RawParts(), false), hour, minute);
      }
      return;
    case OCI_DTYPE_TIMESTAMP_LTZ:
      GetLocalTimeZone(hour, minute);
      return;
    default:
      throw Exception(SOra01878);
  }
}

std::string TOCIDateTime::GetTimeZoneText() const {
  int hour, minute;
  GetTimeZoneOffset(hour, minute);
  std::string text(6, '0');
  // With hour 0 the sign can only come from the minute: 0 and -30 print as "-00:30".
  text[0] = hour < 0 || (hour == 0 && minute < 0) ? '-' : '+';
  int h = std::abs(hour), m = std::abs(minute);
  text[1] = static_cast<char>('0' + h / 10 % 10);
  text[2] = static_cast<char>('0' + h % 10);
  text[3] = ':';
  text[4] = static_cast<char>('0' + m / 10 % 10);
  text[5] = static_cast<char>('0' + m % 10);
  return text;
}

// A plain timestamp's fields are local time and the other types' are UTC, so each needs its own
// lookup. An empty value has no time of its own and takes the offset in force now.
void TOCIDateTime::GetLocalTimeZone(int& hour, int& minute) const {
  int32_t offset;
  if (IsEmpty())
    offset = LocalOffsetAtUtc(std::time(nullptr));
  else if (FDescriptorType == OCI_DTYPE_TIMESTAMP)
    offset = LocalOffsetAtLocal(InstantOf(RawParts()));
  else
    offset = LocalOffsetAtUtc(InstantOf(RawParts()));
  SplitOffset(offset, hour, minute);
}

int32_t TOCIDateTime::GetTimeZoneOrLocalMinutes() const {
  int hour, minute;
  // GetTimeZoneOffset raises for a plain timestamp, so that type takes the process's zone instead.
  // The sum is right for negative offsets because both parts carry the sign: -5 * 60 - 30 = -330.
  if (FDescriptorType == OCI_DTYPE_TIMESTAMP)
    GetLocalTimeZone(hour, minute);
  else
    GetTimeZoneOffset(hour, minute);
  return hour * 60 + minute;
}

}  // namespace kx
