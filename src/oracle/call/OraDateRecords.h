// Conversions between the 7-byte Oracle DATE, the engine's date-time forms
// and the SQL time-stamp records, as record sets, parameters and objects
// use them.
//
// The date-time forms (floating date-time, the date/time stamp of
// KxDateTime.h and its millisecond count) cover years 1 to 9999 only, so a
// DATE before Christ, or a timestamp value of such a date, raises
// EConvertError instead of being read as the year of the same number after
// Christ.  The SQL records (KxTimeStamp.h) carry microseconds; the value
// objects' nanoseconds are cut to them.
//
// Everything here is stateless and reentrant.
#pragma once

#include <cstdint>
#include <span>

#include "core/KxDateTime.h"
#include "core/KxExceptions.h"
#include "core/KxTimeStamp.h"
#include "oracle/call/OraValues.h"

namespace kx {

inline constexpr const char* SDateEncodeError = "Invalid argument to date encode";
inline constexpr const char* STimeEncodeError = "Invalid argument to time encode";

// DATE bytes (OraDateSize, 7): century + 100, year of century + 100, month,
// day, hour + 1, minute + 1, second + 1.  Fewer bytes raise EConvertError.
// A year outside 1..9999 or a day the month lacks: SDateEncodeError; a time
// byte out of range: STimeEncodeError.
TTimeStamp OraDateToTimeStamp(std::span<const uint8_t> date);
double OraDateToDateTime(std::span<const uint8_t> date);
// Milliseconds from 0001-01-01 less one day (the stamp's day x 86400000
// plus its time).
double OraDateToMSecs(std::span<const uint8_t> date);
// Writes 7 bytes; the milliseconds are dropped.  A value outside the
// calendar raises SDateEncodeError.
void DateTimeToOraDate(std::span<uint8_t> date, double dateTime);
// The count truncated to whole milliseconds, then as DateTimeToOraDate.
void MSecsToOraDate(std::span<uint8_t> date, double msecs);

// Null values give the all-zero record.  A date before year 1 raises
// SDateEncodeError (the record's year is unsigned).
void OraTimeStampToSQLTimeStamp(TOraTimeStamp& value, TSQLTimeStamp& record);
// The zone is kept the record's way: the hour carries the sign, the minute
// is 0..59.  A positive zone below one hour (+00:30), which the record reads
// as negative, raises EConvertError.
void OraTimeStampToSQLTimeStampOffset(TOraTimeStamp& value, TSQLTimeStampOffset& record);
// Raises SDateEncodeError for fields a value cannot take (of a time stamp record,
// with or without an offset).
template <class TRecord>
void CheckRecordRange(const TRecord& record) {
  if (record.Year > 9999 || record.Month > 255 || record.Day > 255 || record.Hour > 255 || record.Minute > 255 ||
      record.Second > 255 || record.Fractions > SQLTimeStampMaxFractions)
    throw EConvertError(SDateEncodeError);
}
// The all-zero record (its zone aside) sets the value null; otherwise the
// value is constructed from the fields, microseconds to nanoseconds.
void SQLTimeStampToOraTimeStamp(TOraTimeStamp& value, const TSQLTimeStamp& record);
// The same for a value in an environment whose table `api` is (read once
// by a caller that sets many values); inline, as every item of a timestamp
// array comes here.
inline void SQLTimeStampToOraTimeStamp(TOraTimeStamp& value, const TSQLTimeStamp& record, TOCI8API& api) {
  if ((record.Year | record.Month | record.Day | record.Hour | record.Minute | record.Second | record.Fractions) == 0) {
    value.SetIsNull(true);
    return;
  }
  CheckRecordRange(record);
  value.Construct(api, static_cast<int16_t>(record.Year), static_cast<uint8_t>(record.Month),
                  static_cast<uint8_t>(record.Day), static_cast<uint8_t>(record.Hour),
                  static_cast<uint8_t>(record.Minute), static_cast<uint8_t>(record.Second), record.Fractions * 1000);
}
// The zone text is built from the record: "+5:30", "-8:00", "+0:00".
void SQLTimeStampOffsetToOraTimeStamp(TOraTimeStamp& value, const TSQLTimeStampOffset& record);

}  // namespace kx
