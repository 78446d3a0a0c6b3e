/*
 * Turns the seven DATE bytes into the engine's date-time forms and back, and moves timestamp
 * values to and from SQL records. Reading a DATE starts in OraDateToTimeStamp, which checks the
 * bytes; the floating and millisecond forms are derived from its stamp. In the other direction a
 * millisecond count becomes a stamp, then a floating date-time, and DateTimeToOraDate writes the
 * bytes. The record conversions treat null apart, then share ReadFields in one direction and
 * ConstructFromRecord in the other, so that both record types follow the same range rules.
 */
#include "oracle/call/OraDateRecords.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/CoreUtils.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "oracle/call/OraDateTime.h"
#include "oracle/call/OraValues.h"

namespace kx {
namespace {

// Days before each month in a common year; OraDateToTimeStamp adds the leap day itself for months
// after February.
constexpr int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Only a lower bound: a longer span passes, and the bytes after the seventh are not read.
void RequireDateBytes(std::span<const uint8_t> date) {
  if (date.size() < OraDateSize) throw EConvertError(SDateEncodeError);
}

// Pads one digit to two, 5 to "05"; longer numbers stay whole. Twelve characters hold any 32-bit
// int with its sign.
std::string TwoDigitText(int value) {
  char text[12];
  auto [end, ec] = std::to_chars(text, text + sizeof(text), value);
  (void)ec;
  std::string s(text, end);
  if (s.size() < 2) s.insert(0, 1, '0');
  return s;
}

// The record's fields; false for the all-zero record (its zone not
// counted).
bool HasFields(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second,
               uint32_t fractions) {
  return year != 0 || month != 0 || day != 0 || hour != 0 || minute != 0 || second != 0 || fractions != 0;
}

// Fills the fields that both record types share and leaves a zone to the caller. The year is
// checked before the cast, as -1 would become 65535 in the unsigned field. Nanoseconds are cut,
// not rounded: 123456789 gives 123456.
template <class TRecord>
void ReadFields(TOraTimeStamp& value, TRecord& record) {
  int16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t nanoseconds = 0;
  value.GetDateAndTime(year, month, day, hour, minute, second, nanoseconds);
  if (year < 1) throw EConvertError(SDateEncodeError);
  record.Year = static_cast<uint16_t>(year);
  record.Month = month;
  record.Day = day;
  record.Hour = hour;
  record.Minute = minute;
  record.Second = second;
  record.Fractions = nanoseconds / 1000;
}

// The range check must come before the casts: a month of 257 would otherwise narrow to 1 and pass
// as January.
template <class TRecord>
void ConstructFromRecord(TOraTimeStamp& value, const TRecord& record, const std::string& zone) {
  CheckRecordRange(record);
  value.Construct(static_cast<int16_t>(record.Year), static_cast<uint8_t>(record.Month),
                  static_cast<uint8_t>(record.Day), static_cast<uint8_t>(record.Hour),
                  static_cast<uint8_t>(record.Minute), static_cast<uint8_t>(record.Second), record.Fractions * 1000,
                  zone);
}

}  // namespace

TTimeStamp OraDateToTimeStamp(std::span<const uint8_t> date) {
  RequireDateBytes(date);
  // Both year bytes carry an excess of 100, together 100 * 100 + 100 = 10100. Bytes 120 and 124
  // give 12000 + 124 - 10100 = 2024.
  const int year = date[0] * 100 + date[1] - 10100;
  const int month = date[2], day = date[3];
  // Years before Christ have no day number here; they are refused rather
  // than read as the same year after Christ.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month))
    throw EConvertError(SDateEncodeError);
  // Time bytes are stored plus one, so 0 is invalid and midnight is 1, 1, 1.
  if (date[4] < 1 || date[4] > 24 || date[5] < 1 || date[5] > 60 || date[6] < 1 || date[6] > 60)
    throw EConvertError(STimeEncodeError);
  // Counts the days of the full years before this one, then those within it. For 2024-03-01: 2023
  // * 365 + 505 - 20 + 5 = 738885, plus 59 and 1, plus the leap day, is 738946.
  const int y = year - 1;
  int dayNumber = y * 365 + y / 4 - y / 100 + y / 400 + kDaysBeforeMonth[month - 1] + day;
  if (month > 2 && IsLeapYear(year)) ++dayNumber;
  TTimeStamp ts;
  ts.Date = dayNumber;
  ts.Time = (date[4] - 1) * 3600000 + (date[5] - 1) * 60000 + (date[6] - 1) * 1000;
  return ts;
}

double OraDateToDateTime(std::span<const uint8_t> date) { return TimeStampToDateTime(OraDateToTimeStamp(date)); }

double OraDateToMSecs(std::span<const uint8_t> date) {
  const TTimeStamp ts = OraDateToTimeStamp(date);
  // The cast comes before the product because the count for a present-day date far exceeds 32
  // bits; a double still holds it exactly.
  return static_cast<double>(ts.Date) * MSecsPerDay + ts.Time;
}

void DateTimeToOraDate(std::span<uint8_t> date, double dateTime) {
  if (date.size() < OraDateSize) throw EConvertError(SDateEncodeError);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(dateTime, year, month, day, hour, minute, second, msec);
  // The year bytes below are right only for positive years: 2024 gives 120 and 124.
  if (year < 1) throw EConvertError(SDateEncodeError);
  date[0] = static_cast<uint8_t>(year / 100 + 100);
  date[1] = static_cast<uint8_t>(year % 100 + 100);
  date[2] = static_cast<uint8_t>(month);
  date[3] = static_cast<uint8_t>(day);
  date[4] = static_cast<uint8_t>(hour + 1);
  date[5] = static_cast<uint8_t>(minute + 1);
  date[6] = static_cast<uint8_t>(second + 1);
}

void MSecsToOraDate(std::span<uint8_t> date, double msecs) {
  // The lower bound is tested in negated form so that NaN, for which every comparison is false, is
  // refused too. Once both bounds hold, the casts to integer below cannot overflow.
  const double whole = std::trunc(msecs);
  // Day 1 is 0001-01-01 and 9999-12-31 is MaxDayNumber: nothing else fits.
  if (!(whole >= static_cast<double>(MSecsPerDay)) ||
      whole >= (static_cast<double>(MaxDayNumber) + 1) * MSecsPerDay)
    throw EConvertError(SDateEncodeError);
  const int64_t count = static_cast<int64_t>(whole);
  TTimeStamp ts;
  ts.Date = static_cast<int32_t>(count / MSecsPerDay);
  ts.Time = static_cast<int32_t>(count % MSecsPerDay);
  DateTimeToOraDate(date, TimeStampToDateTime(ts));
}

void OraTimeStampToSQLTimeStamp(TOraTimeStamp& value, TSQLTimeStamp& record) {
  // The result is built in a local and copied last, so when ReadFields raises the caller is left
  // with the null record, not a half-filled one.
  record = NullSQLTimeStamp;
  if (value.GetIsNull()) return;
  TSQLTimeStamp r{};
  ReadFields(value, r);
  record = r;
}

void OraTimeStampToSQLTimeStampOffset(TOraTimeStamp& value, TSQLTimeStampOffset& record) {
  record = NullSQLTimeStampOffset;
  if (value.GetIsNull()) return;
  TSQLTimeStampOffset r{};
  ReadFields(value, r);
  int8_t hour = 0, minute = 0;
  value.GetTimeZoneOffset(hour, minute);
  // Hour and minute arrive with the same sign. -5:30 comes as -5 and -30 and is kept as -5 and 30;
  // -0:30 becomes 0 and 30, which the record reads as negative, so +0:30 has no form of its own.
  if (hour == 0 && minute > 0) throw EConvertError("Time zone offset +00:" + TwoDigitText(minute) + " cannot be held");
  r.TimeZoneHour = hour;
  r.TimeZoneMinute = static_cast<int16_t>(std::abs(minute));
  record = r;
}

void SQLTimeStampToOraTimeStamp(TOraTimeStamp& value, const TSQLTimeStamp& record) {
  if (!HasFields(record.Year, record.Month, record.Day, record.Hour, record.Minute, record.Second,
                 record.Fractions)) {
    // The zone is not looked at here: a record with only zone fields set still makes the value
    // null.
    value.SetIsNull(true);
    return;
  }
  ConstructFromRecord(value, record, std::string());
}

void SQLTimeStampOffsetToOraTimeStamp(TOraTimeStamp& value, const TSQLTimeStampOffset& record) {
  if (!HasFields(record.Year, record.Month, record.Day, record.Hour, record.Minute, record.Second,
                 record.Fractions)) {
    value.SetIsNull(true);
    return;
  }
  // The record's hour carries the sign of the whole offset, and an hour of
  // 0 with minutes reads as negative (KxTimeStamp.h).
  const bool negative = record.TimeZoneHour < 0 || (record.TimeZoneHour == 0 && record.TimeZoneMinute != 0);
  // The sign is written apart from the hour because an hour of 0 cannot carry it: hour 0 with
  // minute 30 gives "-0:30".
  const std::string zone = std::string(negative ? "-" : "+") + IntToStr(std::abs(record.TimeZoneHour)) + ":" +
                           TwoDigitText(std::abs(record.TimeZoneMinute));
  ConstructFromRecord(value, record, zone);
}

}  // namespace kx
