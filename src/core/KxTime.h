// Local time, elapsed time and HTTP dates.
//
// The local zone's offset from UTC is read once, by the start-up step
// InitLocalUtcOffset (daylight saving time in force at that moment
// included), and never again: later changes of the zone or of DST are not
// seen.  Before start-up the offset is 0.
//
// The tick clock is monotonic (it never jumps with the time of day) and
// counts milliseconds from an arbitrary start; GetTickInterval gives the
// elapsed time between two ticks kept in 32 bits across one wrap.
//
// The HTTP date routines write RFC 1123 dates and read the three forms of
// HTTP/1.1 (RFC 1123, RFC 850, asctime) and many looser ones, with month
// names in several languages (8-bit Latin-1 text) and 245 zone
// abbreviations.  Name comparisons ignore case.  The parsers never raise:
// failure gives false or 0.  All routines are reentrant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// ---- local time and dates ----

// Reads the local offset from the C library's zone (TZ); start-up step.
void InitLocalUtcOffset();
// Seconds to add to UTC to get local time (positive east of Greenwich).
int32_t GetLocalUtcOffsetSeconds();
// GetLocalUtcOffsetSeconds / 60, truncated toward zero.
int32_t GetLocalUtcOffsetMinutes();

// Sum of two date-times that keeps the rule for negative values (the time
// of day is the absolute fraction): -1.25 + 0.5 is -1.75.
double AddDateTimes(double a, double b);
// AddDateTimes, never below -693593.99999999 (the last moment of 0001-01-01).
double AddDateTimesClamped(double a, double b);
// x shifted by the local offset.
double UtcToLocalDateTime(double x);
// The week-th (1-4; 5 or more for the last) dayOfWeek (0 = Sunday .. 6) of
// the month, at the given time.
double NthWeekdayOfMonth(int year, int month, int dayOfWeek, int week, int hour, int minute,
                         int second, int millisecond);

// ---- ticks ----

// Milliseconds of the monotonic clock.
uint64_t GetTickCountMs();
// finish - start of two 32-bit ticks, across one wrap of the counter.
uint32_t GetTickInterval(uint32_t start, uint32_t finish);
// finish - start (modulo 2^64).
uint64_t GetTickInterval64(uint64_t start, uint64_t finish);

// ---- HTTP dates ----

// "Sun, 06 Nov 1994 08:49:37 GMT" for a date-time taken as UTC.  A value
// outside the calendar raises EAssertionFailed.
std::string FormatHttpDate(double dateTime);
// "Sun, 6 Nov 1994 08:49:37 +0100" for a date-time taken as local time; the
// zone is TimeZoneOffsetToText(GetLocalUtcOffsetMinutes(), useGMT).
std::string FormatLocalHttpDate(bool useGMT, double dateTime);
// The date and time as written (the zone ignored); 0 when parsing fails.
double ParseHttpDate(std::string_view text);
// The date and time moved from the written zone to local time; 0 on failure.
double ParseHttpDateToLocal(std::string_view text);
// Parses the date and time at the start of s; s keeps the rest (the zone
// part).  False (dateTime 0) when the text is no date.
bool ParseHttpDateRaw(std::string& s, double& dateTime);
// A zone ("+0530", "+05:30", "+05", "GMT", "EST" ...) as a date-time
// difference (hours / 24); 0 for an empty or malformed zone and for an
// abbreviation missing from the table.
double TimeZoneToOffset(std::string_view zone);
// The "+hhmm" offset of the first table entry with that abbreviation;
// "-0000" when there is none.
std::string TimeZoneOffsetText(std::string_view abbreviation);
// "GMT" for 0 with useGMT; otherwise the sign and hhmm of the offset.
std::string TimeZoneOffsetToText(int32_t offsetMinutes, bool useGMT);
// Two digits for 0-9 ("07"), the decimal text otherwise.
std::string TwoDigits(int n);
// 1 (Sun) .. 7 (Sat), or 0.
int DayNameIndex(std::string_view text);
// 1 .. 12 for a month name of the table, or 0.
int MonthNameIndex(std::string_view text);
// The text of s before the first delimiter; s loses it and the delimiter.
// Without a delimiter the result is all of s and s becomes empty.
std::string FetchToken(std::string& s, std::string_view delimiter);
// The text before the first delimiter, all of s when there is none.
std::string TextBefore(std::string_view s, std::string_view delimiter);
// Whether the text is a decimal 64-bit integer.
bool IsNumeric(std::string_view text);

}  // namespace kx
