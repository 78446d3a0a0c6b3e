// Date-time arithmetic and parsing: the calendar underneath every date
// routine of the library.
//
// A date-time is a double counting days since 1899-12-30 with the time of day
// as the fraction.  Before that day the time part is subtracted from the
// negative day number, so -1.25 is 1899-12-29 06:00.  Dates run from
// 0001-01-01 to 9999-12-31 on the proleptic Gregorian calendar.  Splitting a
// value takes the nearest millisecond, halves away from zero.
//
// All routines are stateless and reentrant; the parsers read the settings
// they are given and nothing else (no C library locale, no clock).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/KxFormat.h"

namespace kx {

// A date-time split into day number and time of day.  Layout (fixed: callers
// pass it as one 64-bit value): Time in the low 32 bits, milliseconds since
// midnight; Date in the high 32 bits, days with 0001-01-01 as day 1.
struct TTimeStamp {
  int32_t Time;
  int32_t Date;
};

inline constexpr int32_t DateDelta = 693594;  // day number of 1899-12-30
inline constexpr int32_t MSecsPerDay = 86400000;
inline constexpr int32_t MaxDayNumber = 3652059;  // 9999-12-31

bool IsLeapYear(int year);
// Days of the month; month must be 1-12.
int DaysInAMonth(int year, int month);

// False (Date untouched) unless 1 <= year <= 9999, 1 <= month <= 12 and the
// day exists in that month.
bool TryEncodeDate(int year, int month, int day, double& date);
// False (Time untouched) unless hour <= 23, min <= 59, sec <= 59, msec <= 999.
bool TryEncodeTime(int hour, int min, int sec, int msec, double& time);
// As the Try forms; invalid parts raise EConvertError naming the rejected
// date (year-month-day) or time (hour:min:sec.msec).
double EncodeDate(int year, int month, int day);
double EncodeTime(int hour, int min, int sec, int msec);
// Date plus time, or date minus time when the date is negative.
double ComposeDateTime(double date, double time);

// The nearest-millisecond split.  A value outside the calendar (or not
// finite) gives Date 0, which the decoders below report as all zeros.
TTimeStamp DateTimeToTimeStamp(double dateTime);
// Year, month and day of a day number; all 0 outside 1 .. MaxDayNumber.
void DayNumberToDate(int32_t dayNumber, int& year, int& month, int& day);
void DecodeDate(double dateTime, int& year, int& month, int& day);
void DecodeTime(double dateTime, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(double dateTime, int& year, int& month, int& day, int& hour, int& min,
                    int& sec, int& msec);
// 1 = Sunday .. 7 = Saturday; 0 for a value outside the calendar.
int DayOfWeek(double dateTime);

// Parses "date", "time" or "date time" (blanks around).  The date is three
// numbers joined by the settings' date separator, in the order of the
// settings' short date format (year, month and day by the position of the
// first y, m and d); a year of one or two digits means 1950-2049.  The time is
// hour and minute, optionally seconds and a fraction after the decimal
// separator, then optionally the settings' AM/PM strings or AM/PM; an hour
// alone is allowed before AM/PM.  `withFraction` false accepts the fraction
// but keeps the value to the whole second.  False for anything else, and for
// dates and times that do not exist.
bool TryStrToDateTime(std::string_view text, double& value,
                      const TFormatSettings& settings = FormatSettings(), bool withFraction = true);
// A time alone, as above; the value is the time of day.
bool TryStrToTime(std::string_view text, double& value,
                  const TFormatSettings& settings = FormatSettings());
// TryStrToTime; failure raises EConvertError "'%s' is not a valid time".
double StrToTime(std::string_view text, const TFormatSettings& settings = FormatSettings());

// Decimal integer text: an optional sign and digits, nothing else, within
// the 64-bit (32-bit) range; false leaves value untouched.
bool TryStrToInt64(std::string_view text, int64_t& value);
bool TryStrToInt(std::string_view text, int32_t& value);

}  // namespace kx
