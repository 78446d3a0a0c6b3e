// Oracle DATE and TIMESTAMP values in Oracle's internal byte form, and the
// calendar they are computed on.
//
// TOCIDateTime holds one DATE, TIMESTAMP, TIMESTAMP WITH TIME ZONE or
// TIMESTAMP WITH LOCAL TIME ZONE value as the 7, 11 or 13 bytes that the
// server and the client library exchange, without the client library.  The
// direct-mode descriptors own one each; a timestamp value object makes one
// when it has no Oracle environment.  The bytes live inside the object (no
// heap), so reading and writing a value never allocates.
//
// Calendar: Oracle's years, proleptic Gregorian.  There is no year 0: -1 is
// 1 BC, the year before 1, and -2 is 2 BC.  Before Christ the Gregorian leap
// rule applies to the astronomical year (year + 1), so 1 BC, 5 BC and 401 BC
// are leap years.  A stored value may be out of range (bytes come from the
// wire, year 0 among them); Check reports such values and the conversions
// that need a real date raise EConvertError for them.
//
// Zones: a TIMESTAMP WITH TIME ZONE stores UTC in bytes 0..10 and its zone in
// bytes 11..12 (an hour and minute offset, or a region id resolved through
// the zone table of OraTimeZone.h); a TIMESTAMP WITH LOCAL TIME ZONE stores
// UTC and is read in the process's local zone.  The local offset used for a
// value is always the one in force at that value's instant (read from the C
// library's zone, TZ), never the offset of the moment the code runs.
//
// Failures raise kx::Exception with Oracle's message texts (below), or
// EConvertError for dates that do not exist.  Objects are plain values: one
// thread at a time per object; the free routines are reentrant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/BitUtils.h"

namespace kx {

// Descriptor types of the call interface.
inline constexpr int32_t OCI_DTYPE_TIMESTAMP = 68;
inline constexpr int32_t OCI_DTYPE_TIMESTAMP_TZ = 69;
inline constexpr int32_t OCI_DTYPE_TIMESTAMP_LTZ = 70;

// Value bytes, fixed by the server's format:
//   0      century, excess 100: (year div 100) mod 100 + 100, truncating, so
//          negative years give values below 100
//   1      year of the century, excess 100: year mod 100 + 100 (the
//          remainder takes the year's sign); year = b0 x 100 + b1 - 10100
//   2, 3   month 1..12, day 1..31
//   4..6   hour + 1, minute + 1, second + 1
//   7..10  nanoseconds, unsigned 32-bit big-endian (11- and 13-byte forms)
//   11     zone hour + 20; bit 7 set: region form (OraTimeZone.h)
//   12     zone minute + 60; region form: low six bits of the id in bits
//          2..7 and two flag bits
// DATE = 7 bytes (0..6), TIMESTAMP = 7 + 4 = 11, WITH TIME ZONE = 11 + 2 = 13.
inline constexpr size_t OraDateSize = 7;
inline constexpr size_t OraTimeStampSize = 11;
inline constexpr size_t OraTimeStampTZSize = 13;

// Check() bits (the call interface's date-time check values).
inline constexpr uint32_t dtcInvalidDay = 0x0001;
inline constexpr uint32_t dtcDayBelowValid = 0x0002;
inline constexpr uint32_t dtcInvalidMonth = 0x0004;
inline constexpr uint32_t dtcMonthBelowValid = 0x0008;
inline constexpr uint32_t dtcInvalidYear = 0x0010;
inline constexpr uint32_t dtcYearBelowValid = 0x0020;
inline constexpr uint32_t dtcInvalidHour = 0x0040;
inline constexpr uint32_t dtcInvalidMinute = 0x0100;
inline constexpr uint32_t dtcInvalidSecond = 0x0400;
inline constexpr uint32_t dtcYearZero = 0x2000;
inline constexpr uint32_t dtcInvalidTimeZone = 0x4000;

// Oracle message texts raised by this unit, the format models and the
// intervals.
inline constexpr const char* SOra01821 = "ORA-01821 date format not recognized";
inline constexpr const char* SOra01841 =
    "ORA-01841 (full) year must be between -4713 and +9999, and not be 0";
inline constexpr const char* SOra01850 = "ORA-01850 hour must be between 0 and 23";
inline constexpr const char* SOra01851 = "ORA-01851 minutes must be between 0 and 59";
inline constexpr const char* SOra01852 = "ORA-01852 seconds must be between 0 and 59";
inline constexpr const char* SOra01858 =
    "ORA-01858 a non-numeric character was found where a numeric was expected";
inline constexpr const char* SOra01870 =
    "ORA-01870 the intervals or datetimes are not mutually comparable";
// Zones reach +14:00 (Pacific/Kiritimati); servers read hours -12 to +14.
inline constexpr const char* SOra01874 = "ORA-01874 time zone hour must be between -12 and 14";
inline constexpr const char* SOra01875 = "ORA-01875 time zone minute must be between -59 and 59";
inline constexpr const char* SOra01878 =
    "ORA-01878 specified field not found in datetime or interval";
inline constexpr const char* SOra01882 = "ORA-01882 timezone region not found";

// A value of a byte count (%d) that no date-time type has.
inline constexpr const char* SNotDateTimeBytes = "%d bytes are no date-time value";

// The bytes of one value: none (an empty value), 7, 11 or 13.
struct TOCIDateTimeBytes {
  std::array<uint8_t, OraTimeStampTZSize> Data{};
  uint8_t Size = 0;

  std::span<const uint8_t> Bytes() const { return {Data.data(), Size}; }
  std::span<uint8_t> Bytes() { return {Data.data(), Size}; }
  // New bytes are zero; bytes cut off are cleared.  More than 13 raises
  // EConvertError.
  void Resize(size_t size);
  // Copies up to 13 bytes; a longer source raises EConvertError.
  void Assign(std::span<const uint8_t> bytes);
};

// A date and time split into its fields (Oracle's year: -1 is 1 BC).
struct TOCIDateTimeParts {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  uint32_t Nanoseconds = 0;
};

// ---- byte routines ----
// The span must hold at least 4 bytes (date) or 7 bytes (time).

// Raises SOra01841.
[[noreturn]] void RaiseYearOutOfRange();
// Writes bytes 0..3.  A year outside -9999..9999 cannot be stored and
// raises SOra01841.  Inline: every bound value writes them.
inline void SetDateBytes(std::span<uint8_t> bytes, int year, int month, int day) {
  if (year < -9999 || year > 9999) RaiseYearOutOfRange();
  // (year div 100) mod 100 is year div 100 within that range.
  const int century = year / 100;
  bytes[0] = static_cast<uint8_t>(century + 100);
  bytes[1] = static_cast<uint8_t>(year - century * 100 + 100);
  bytes[2] = static_cast<uint8_t>(month);
  bytes[3] = static_cast<uint8_t>(day);
}
inline void GetDateBytes(std::span<const uint8_t> bytes, int& year, int& month, int& day) {
  year = bytes[0] * 100 + bytes[1] - 10100;
  month = bytes[2];
  day = bytes[3];
}
// Writes bytes 4..6, and 7..10 when there are at least 11 bytes.
void SetTimeBytes(std::span<uint8_t> bytes, int hour, int minute, int second, uint32_t nanoseconds);
// Nanoseconds from bytes 7..10 when there are at least 11 bytes, else 0.
inline void GetTimeBytes(std::span<const uint8_t> bytes, int& hour, int& minute, int& second,
                         uint32_t& nanoseconds) {
  hour = bytes[4] - 1;
  minute = bytes[5] - 1;
  second = bytes[6] - 1;
  nanoseconds = bytes.size() >= OraTimeStampSize
                    ? (uint32_t{bytes[7]} << 24) | (uint32_t{bytes[8]} << 16) | (uint32_t{bytes[9]} << 8) | bytes[10]
                    : 0;
}
// All of bytes 0..10 (nanoseconds 0 for a DATE).  At least 7 bytes.
TOCIDateTimeParts GetDateTimeBytes(std::span<const uint8_t> bytes);
// 13 when there are at least 13 bytes and byte 11 or 12 is not zero or the
// type is 69; else 11 when there are at least 11 bytes and a fraction byte
// is not zero; else 7.
size_t DateTimeDataSize(std::span<const uint8_t> bytes, int32_t descriptorType);

// Moves year .. minute by `minutes` (added when `add`, else subtracted); the
// seconds are not part of it.  Month and day both 0 count as January 1 less
// one day.  A date or time that does not exist raises EConvertError.
void ShiftDateTime(int& year, int& month, int& day, int& hour, int& minute, int64_t minutes,
                   bool add);

// ---- calendar ----

int DaysInYear(int year);
// month 1..12.
int DaysInMonth(int year, int month);
// Whether month and day exist in that year (never in year 0).
bool IsValidDate(int year, int month, int day);
// Days from 1970-01-01 (day 0) to the date, and back; any year but 0.
int64_t DayNumberOf(int year, int month, int day);
void DateOfDayNumber(int64_t dayNumber, int& year, int& month, int& day);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeekOf(int64_t dayNumber);
// ISO 8601 week (weeks from Monday; week 1 holds the year's first
// Thursday) and the year it belongs to.
int IsoWeekOf(int64_t dayNumber, int& isoYear);
// The Julian day number (2451545 for 2000-01-01).
int64_t JulianDayOf(int64_t dayNumber);
// Seconds from 1970-01-01 00:00 of the date and time (nanoseconds dropped).
int64_t InstantOf(const TOCIDateTimeParts& parts);
// The fields of an instant, nanoseconds 0.
TOCIDateTimeParts PartsOfInstant(int64_t seconds);
// EConvertError "%d-%d-%d is not a valid date specification" or
// "%d:%d:%d.%d is not a valid time specification" unless the date exists
// and the time is a time of day.
void CheckDateTimeParts(const TOCIDateTimeParts& parts);

// The same on a floating date-time (days since 1899-12-30, the time of day
// as fraction, subtracted before that day).
double StartOfYear(double dateTime);
int DayOfYear(double dateTime);
int WeekOfYear(double dateTime);
int SecondOfDay(double dateTime);

// Reads up to `digits` digits at `position` (0-based) and moves past them.
// No digit there (or the text ended): SOra01858.  When maximum > 0 and the
// value is outside minimum..maximum: `message`.
int ReadNumber(std::string_view text, size_t& position, int digits, int minimum, int maximum,
               const char* message);

// ---- the process's local zone ----

// Minutes to add to UTC for local time at that UTC instant (seconds from
// 1970), truncated toward zero.
int32_t LocalOffsetAtUtc(int64_t utcSeconds);
// The offset for a local wall-clock time (seconds from 1970 read as local):
// the one in force before a change where the time is ambiguous or skipped;
// minutes truncated toward zero.
int32_t LocalOffsetAtLocal(int64_t localSeconds);

// The offset of a zone for a local wall-clock time, given the zone's
// offset at any UTC instant (`offsetAtUtc`, seconds): the offset of the one
// UTC instant that shows that time; where two do (the clock was set back),
// the earlier; where none does (the clock was set forward), the offset in
// force before the change.  In seconds: candidates are tested with their
// exact value, as an offset of local mean time (-3:30:52) cut to minutes
// would pick the wrong side of a change in the minute after it.  Assumes
// no two changes within two days.
template <class TOffsetAtUtc>
int32_t ResolveLocalOffsetSeconds(int64_t localSeconds, TOffsetAtUtc offsetAtUtc) {
  constexpr int64_t kDay = 86400;
  const int32_t before = offsetAtUtc(localSeconds - kDay);
  if (offsetAtUtc(localSeconds - before) == before) return before;
  const int32_t after = offsetAtUtc(localSeconds + kDay);
  if (offsetAtUtc(localSeconds - after) == after) return after;
  return before;
}

// ---- the value ----

class TOCIDateTime {
 public:
  // An empty value of descriptor type 68, 69 or 70; precision 9.
  explicit TOCIDateTime(int32_t descriptorType) : FDescriptorType(descriptorType) {}
  virtual ~TOCIDateTime() = default;
  TOCIDateTime(const TOCIDateTime&) = default;
  TOCIDateTime& operator=(const TOCIDateTime&) = default;

  int32_t DescriptorType() const { return FDescriptorType; }
  uint8_t Precision() const { return FPrecision; }
  void SetPrecision(uint8_t precision) { FPrecision = precision; }
  // The value bytes as the wire carries them.
  std::span<const uint8_t> Bytes() const { return FValue.Bytes(); }
  // Takes the bytes as they are (at most 13, else EConvertError).
  void SetBytes(std::span<const uint8_t> bytes) { FValue.Assign(bytes); }
  void SetBytes(const TOCIDateTimeBytes& bytes) { FValue = bytes; }

  bool IsEmpty() const { return FValue.Size == 0; }
  // Grows to 13 (zone), 11 (fraction) or 7 bytes when shorter.
  void EnsureSize(bool hasFraction, bool hasZone);
  // Resizes the bytes; new ones are zero.
  virtual void SetDataSize(size_t size);

  // The stored fields, without any zone shift; zeros when empty.
  void SetDateRaw(int year, int month, int day);
  void GetDateRaw(int& year, int& month, int& day) const;
  // Shrinks to DateTimeDataSize afterwards (7 bytes for a TIMESTAMP whose
  // fraction is 0; a type-69 value keeps 13).
  void SetTimeRaw(int hour, int minute, int second, uint32_t nanoseconds);
  void GetTimeRaw(int& hour, int& minute, int& second, uint32_t& nanoseconds) const;
  // Type 69 only (others ignore it): the offset form of the zone.
  void SetTimeZone(int hour, int minute);

  // Exact copy of the bytes, precision and descriptor type.
  void Assign(const TOCIDateTime& source);
  // -1, 0, 1 by instant (type 69: UTC bytes, zones ignored; others: all
  // bytes).  Different types or an empty side: SOra01870.
  int Compare(const TOCIDateTime& other) const;
  // dtc* bits of the invalid fields; 0 for a valid value.
  uint32_t Check() const;

  // Sets the whole value from local fields.  Type 69 reads the zone text
  // ("+hh:mm", "-h:mm", "+5:+30"); empty text takes the local offset in
  // force at that time.  Type 70 stores the UTC instant of the local time.
  void Construct(int year, int month, int day, int hour, int minute, int second,
                 uint32_t nanoseconds, std::string_view zoneText) {
    if (FDescriptorType == OCI_DTYPE_TIMESTAMP && FValue.Size <= OraTimeStampSize) {
      // A plain TIMESTAMP's bytes are its fields, written at once (every
      // bound one comes here): 7 bytes, 11 with a fraction; the bytes past
      // the size stay zero.
      uint8_t* const d = FValue.Data.data();
      SetDateBytes(FValue.Data, year, month, day);
      d[4] = static_cast<uint8_t>(hour + 1);
      d[5] = static_cast<uint8_t>(minute + 1);
      d[6] = static_cast<uint8_t>(second + 1);
      PutUInt32BE(d + 7, nanoseconds);
      FValue.Size = static_cast<uint8_t>(nanoseconds != 0 ? OraTimeStampSize : OraDateSize);
      return;
    }
    ConstructShifted(year, month, day, hour, minute, second, nanoseconds, zoneText);
  }
  // Local date and time: type 69 at its zone, type 70 at the process's local
  // offset of its instant, type 68 as stored.  Inline where the stored
  // fields are the local ones: every fetched TIMESTAMP value reads them.
  void GetDate(int& year, int& month, int& day) const {
    if (!StoredIsLocal() || IsEmpty()) return GetShiftedDate(year, month, day);
    GetDateBytes(FValue.Bytes(), year, month, day);
  }
  void GetTime(int& hour, int& minute, int& second, uint32_t& nanoseconds) const {
    if (!StoredIsLocal() || IsEmpty()) return GetShiftedTime(hour, minute, second, nanoseconds);
    GetTimeBytes(FValue.Bytes(), hour, minute, second, nanoseconds);
  }
  TOCIDateTimeParts GetLocalParts() const;
  // Replace the local date, or the local time, keeping the other half.
  void SetDate(int year, int month, int day);
  void SetTime(int hour, int minute, int second, uint32_t nanoseconds);

  // Type 69: the zone (0, 0 when the value has no zone bytes; a region is
  // resolved at the stored instant, an unknown one raises SOra01882 with its
  // number); type 70: the local offset at the instant; type 68: SOra01878.
  void GetTimeZoneOffset(int& hour, int& minute) const;
  // "+hh:mm" / "-hh:mm" of GetTimeZoneOffset.
  std::string GetTimeZoneText() const;
  // The process's local offset at this value's instant (type 68: its fields
  // read as local time; an empty value: now), split into hour and minute.
  void GetLocalTimeZone(int& hour, int& minute) const;
  // The zone offset in minutes: type 68 the local one at the stored time,
  // others as GetTimeZoneOffset.
  int32_t GetTimeZoneOrLocalMinutes() const;

  // Date-time format models (OraDateFormat.cpp).
  std::string ToText(std::string_view format, int fractionDigits) const;
  void FromText(std::string_view text, std::string_view format);

  // Stored fields (UTC for types 69 and 70) to local fields and back.
  TOCIDateTimeParts StoredToLocal(const TOCIDateTimeParts& stored) const;
  TOCIDateTimeParts LocalToStored(const TOCIDateTimeParts& local) const;
  // Writes stored fields; the zone bytes stay.
  void SetStoredParts(const TOCIDateTimeParts& stored);

 private:
  // Construct of the values whose stored fields are not the local ones
  // (types 69 and 70), and of one grown past 11 bytes.
  void ConstructShifted(int year, int month, int day, int hour, int minute, int second, uint32_t nanoseconds,
                        std::string_view zoneText);
  TOCIDateTimeParts RawParts() const;
  // The local fields of a plain TIMESTAMP, and of a zone value without its
  // zone bytes (offset 0), are the stored ones.
  bool StoredIsLocal() const {
    return FDescriptorType == OCI_DTYPE_TIMESTAMP ||
           (FDescriptorType == OCI_DTYPE_TIMESTAMP_TZ && FValue.Size < OraTimeStampTZSize);
  }
  // GetDate and GetTime of the other values (and of an empty one).
  void GetShiftedDate(int& year, int& month, int& day) const;
  void GetShiftedTime(int& hour, int& minute, int& second, uint32_t& nanoseconds) const;
  // Offset in minutes of a type-69 value at stored (UTC) fields, or for
  // local fields (`fromLocal`).
  int32_t ZoneOffsetMinutes(const TOCIDateTimeParts& parts, bool fromLocal) const;

  TOCIDateTimeBytes FValue;
  uint8_t FPrecision = 9;
  int32_t FDescriptorType;
};

}  // namespace kx
