// The date, time and time-stamp helpers of TDataConverters.
#include <cstdlib>

#include "core/CoreUtils.h"
#include "core/KxTime.h"
#include "typemap/ConvertHelpers.h"
#include "typemap/ConverterSettings.h"

namespace kx {

namespace {

// 1899-12-30 00:00:00, the record of date-time 0.
constexpr TSQLTimeStamp kDateTimeZeroRecord{1899, 12, 30, 0, 0, 0, 0};

// The record is built by way of a date-time, and TimeStampToDateTime raises EConvertError for a
// day below 1 or a negative time, so callers check or repair the parts first.
TSQLTimeStamp RecordOfParts(TTimeStamp parts) { return SQLTimeStampFromDateTime(TimeStampToDateTime(parts)); }

// The validity rule on the six date and time fields and Fractions.
template <typename TRecord>
bool ValidRecord(const TRecord& r) {
  // This test comes first and stands alone: even a record whose date and time are all zero is
  // refused when its Fractions are too large.
  if (r.Fractions > SQLTimeStampMaxFractions) return false;
  // A date of three zeros passes, as in a record that holds a time alone; once one of the fields
  // is set, all three must name a real day, so 2023-02-29 fails. The month is tested before
  // DaysInAMonth is asked about it.
  if (r.Year != 0 || r.Month != 0 || r.Day != 0) {
    if (r.Year == 0 || r.Year > 9999 || r.Month == 0 || r.Month > 12 || r.Day == 0 ||
        r.Day > DaysInAMonth(r.Year, r.Month))
      return false;
  }
  if (r.Hour != 0 || r.Minute != 0 || r.Second != 0) {
    // Second 59 is the last one accepted, so a leap second written as 60 makes the record invalid.
    if (r.Hour > 23 || r.Minute > 59 || r.Second > 59) return false;
  }
  return true;
}

// Leaves the time-zone fields of an offset record as they were: a caller that fills a new record
// sets them itself, while CheckSQLTimeStampOffsetInPlace relies on their being kept.
template <typename TRecord>
void SetFields(TRecord& r, const TSQLTimeStamp& from) {
  r.Year = from.Year;
  r.Month = from.Month;
  r.Day = from.Day;
  r.Hour = from.Hour;
  r.Minute = from.Minute;
  r.Second = from.Second;
  r.Fractions = from.Fractions;
}

// The wall-clock reading with the offset dropped; nothing is moved to another zone here.
TSQLTimeStamp FieldsOf(const TSQLTimeStampOffset& r) {
  return {r.Year, r.Month, r.Day, r.Hour, r.Minute, r.Second, r.Fractions};
}

// Selects which of the two format settings a parse overwrites.
enum class TDateTextKind { Date, Time, DateTime };

// The formatted parse: the format goes into the converters' settings, then
// the trimmed text is read with them.
bool ParseDateTimeText(std::string_view text, std::string_view format, TDateTextKind kind, double& value) {
  text = TrimControls(text);
  // Without a format the general settings apply and the converters' own settings stay untouched.
  if (format.empty()) return TryStrToDateTime(text, value, FormatSettings());
  // A reference, not a copy: what is set here is still set after the call. A Date parse leaves
  // LongTimeFormat as it finds it, and a Time parse leaves ShortDateFormat.
  TFormatSettings& settings = ConverterFormatSettings();
  switch (kind) {
    case TDateTextKind::Date:
      settings.ShortDateFormat = format;
      break;
    case TDateTextKind::Time:
      settings.LongTimeFormat = format;
      break;
    case TDateTextKind::DateTime: {
      // The first blank divides the format: "yyyy-mm-dd hh:nn:ss" gives "yyyy-mm-dd" and
      // "hh:nn:ss". Without a blank the whole of it is the date format and the time format becomes
      // empty.
      const size_t blank = format.find(' ');
      settings.ShortDateFormat = format.substr(0, blank);
      settings.LongTimeFormat = blank == std::string_view::npos ? std::string_view() : format.substr(blank + 1);
      break;
    }
  }
  // One dash anywhere in the format makes the dash the separator; every other format gets a dot.
  settings.DateSeparator = format.find('-') != std::string_view::npos ? '-' : '.';
  settings.DecimalSeparator = '.';
  return TryStrToDateTime(text, value, settings);
}

}  // namespace

// ---- dates: text forms ----

TConvertStatus TDataConverters::DateToText(int32_t date, std::string& text, std::string_view format) {
  // Refused before RecordOfParts, which would raise for such a day instead of returning a status.
  if (date <= 0) {
    text.clear();
    return csInvalidDateTimeValue;
  }
  // Without a format, "ddddd" renders the short date format of the settings.
  text = FormatSQLTimeStamp(format.empty() ? "ddddd" : format, RecordOfParts({0, date}), FormatSettings());
  return csSuccess;
}

TConvertStatus TDataConverters::TimeToText(int32_t time, std::string& text, std::string_view format) {
  if (time < 0) {
    text.clear();
    return csInvalidDateTimeValue;
  }
  // The record needs some valid day, so the time is put on DateDelta, 1899-12-30; "tt" renders the
  // long time format.
  text = FormatSQLTimeStamp(format.empty() ? "tt" : format, RecordOfParts({time, DateDelta}), FormatSettings());
  return csSuccess;
}

TConvertStatus TDataConverters::DateTimeToText(double value, std::string& text, std::string_view format) {
  TTimeStamp parts;
  // CheckDateTime leaves usable parts even when it fails, but the text form does not show the
  // repaired value: it comes back empty with the status.
  if (const TConvertStatus status = CheckDateTime(value, parts); status != csSuccess) {
    text.clear();
    return status;
  }
  text = FormatSQLTimeStamp(format, RecordOfParts(parts), FormatSettings());
  return csSuccess;
}

void TDataConverters::SQLTimeStampToText(const TSQLTimeStamp& value, int32_t scale, std::string& text,
                                         std::string_view format, const TFormatSettings& settings) {
  text = FormatSQLTimeStamp(format, value, settings);
  // At exact midnight the long time is appended after a blank, whatever the format was; one unit
  // in Fractions is enough to prevent it.
  if (value.Hour == 0 && value.Minute == 0 && value.Second == 0 && value.Fractions == 0) {
    text += ' ';
    text += FormatSQLTimeStamp("tt", value, settings);
  }
  // Fractions is a whole number, so its leading zeros have to be put back before it is cut to
  // scale digits. With a width of six, 5000 becomes "005000", and scale 3 appends ".005". Digits
  // are cut, not rounded, and a scale beyond the width adds no further zeros.
  if (scale > 0) {
    TShortText digits;
    IntegerToText(value.Fractions, digits);
    char padded[16];
    const int32_t width = std::max<int32_t>(digits.Len, SQLTimeStampFractionDigits);
    std::fill_n(padded, width - digits.Len, '0');
    std::copy_n(digits.Chars, digits.Len, padded + (width - digits.Len));
    text += '.';
    text.append(padded, static_cast<size_t>(std::min(scale, width)));
  }
}

void TDataConverters::SQLTimeStampOffsetToText(const TSQLTimeStampOffset& value, int32_t scale, std::string& text,
                                               std::string_view format) {
  SQLTimeStampToText(FieldsOf(value), scale, text, format, FormatSettings());
  TShortText hour, minute;
  // The sign is written separately from the hour, so hour -5 with minute 30 gives "-05:30";
  // widening before abs keeps the lowest 16-bit value in range.
  IntegerToText(std::abs(static_cast<int32_t>(value.TimeZoneHour)), hour);
  IntegerToText(value.TimeZoneMinute, minute);
  text += ' ';
  text += value.TimeZoneHour >= 0 ? '+' : '-';
  if (hour.Len == 1) text += '0';
  text += hour.View();
  text += ':';
  if (minute.Len == 1) text += '0';
  text += minute.View();
}

// Shortens a format by its least important tail: an AM/PM marker if it ends in one, otherwise the
// milliseconds. The result can still be longer than len, since nothing else is cut.
std::string TDataConverters::TrimTimeFormat(std::string_view format, int32_t len) {
  if (static_cast<int64_t>(format.size()) <= len) return std::string(format);
  // The length tests below compare against the marker's own length, so a format that consists of
  // the marker alone is not emptied.
  const size_t c = format.size();
  bool marker = true;
  if (c > 5 && format.ends_with("AM/PM"))
    format.remove_suffix(5);
  else if (c > 4 && format.ends_with("AMPM"))
    format.remove_suffix(4);
  else if (c > 3 && format.ends_with("A/P"))
    format.remove_suffix(3);
  else
    marker = false;
  // With a marker removed, the milliseconds stay. Without one, "hh:nn:ss.zzz" for len 10 becomes
  // "hh:nn:ss.z", and for len 8 it loses all three z and then the dot.
  if (!marker) {
    while (static_cast<int64_t>(format.size()) > len && format.ends_with('z')) format.remove_suffix(1);
    // A dot left without digits behind it would end up in the rendered text.
    if (format.ends_with('.')) format.remove_suffix(1);
  }
  while (!format.empty() && format.front() == ' ') format.remove_prefix(1);
  while (!format.empty() && format.back() == ' ') format.remove_suffix(1);
  // The blanks went last because cutting the marker exposes one: "hh:nn:ss AM/PM" leaves "hh:nn:ss
  // " first.
  return std::string(format);
}

// ---- dates: parsers ----

bool TDataConverters::ParseDate(std::string_view text, std::string_view format, double& value) {
  // The kind affects the settings only; the text is still read as a full date-time. A time after
  // the date can therefore get through, and TextToDate reports it.
  return ParseDateTimeText(text, format, TDateTextKind::Date, value);
}

bool TDataConverters::ParseTime(std::string_view text, std::string_view format, double& value) {
  return ParseDateTimeText(text, format, TDateTextKind::Time, value);
}

bool TDataConverters::ParseDateTime(std::string_view text, std::string_view format, double& value) {
  return ParseDateTimeText(text, format, TDateTextKind::DateTime, value);
}

// On unreadable text dest is left alone unless ignore is set; then it gets the day of date-time 0,
// which is DateDelta, and the error is still returned.
TConvertStatus TDataConverters::TextToDate(std::string_view text, std::string_view format, int32_t& dest,
                                           bool ignore) {
  double value = 0;
  TConvertStatus status = csSuccess;
  if (!ParseDate(text, format, value)) {
    if (!ignore) return csInvalidDateTimeValue;
    value = 0;
    status = csInvalidDateTimeValue;
  }
  const TTimeStamp parts = DateTimeToTimeStamp(value);
  // The day is stored all the same; the status only tells that a time of day was lost.
  if (status == csSuccess && parts.Time != 0) status = csDataTruncated;
  dest = parts.Date;
  return status;
}

// Unlike TextToDate, this drops the other half silently: a date in the text does not change the
// status.
TConvertStatus TDataConverters::TextToTime(std::string_view text, std::string_view format, int32_t& dest,
                                           bool ignore) {
  double value = 0;
  if (!ParseTime(text, format, value)) {
    if (ignore) dest = 0;
    return csInvalidDateTimeValue;
  }
  dest = DateTimeToTimeStamp(value).Time;
  return csSuccess;
}

TConvertStatus TDataConverters::TextToDateTime(std::string_view text, std::string_view format, double& dest,
                                               bool ignore) {
  double value = 0;
  TConvertStatus status = csSuccess;
  if (!ParseDateTime(text, format, value)) {
    if (!ignore) return csInvalidDateTimeValue;
    value = 0;
    status = csInvalidDateTimeValue;
  }
  const TTimeStamp parts = DateTimeToTimeStamp(value);
  // The inverse of the split in CheckDateTime: day number times milliseconds per day, plus the
  // time. Date-time 1.5 gives (DateDelta + 1) * MSecsPerDay + 43200000. The cast to double comes
  // first so that the product is not formed in 32 bits.
  dest = static_cast<double>(parts.Date) * MSecsPerDay + parts.Time;
  return status;
}

bool TDataConverters::TextToSQLTimeStamp(std::string_view text, std::string_view format, TSQLTimeStamp& dest) {
  if (format.empty()) {
    // Set before the parse, so that dest does not depend on what the caller had in it.
    dest = NullSQLTimeStamp;
    return TryStrToSQLTimeStamp(TrimControls(text), dest);
  }
  TFormatSettings& settings = ConverterFormatSettings();
  const size_t blank = format.find(' ');
  settings.ShortDateFormat = format.substr(0, blank);
  settings.LongTimeFormat = blank == std::string_view::npos ? std::string_view() : format.substr(blank + 1);
  settings.DateSeparator = format.find('-') != std::string_view::npos ? '-' : '.';
  settings.DecimalSeparator = '.';
  // Blanks and controls around the value must not hide its fraction from
  // the split.
  const std::string_view trimmed = TrimControls(text);
  // The split takes the fraction off before the parser sees the text and puts it back into the
  // parsed record. A rest shorter than the trimmed text is the sign that a split took place.
  std::string rest;
  uint32_t fractions = 0;
  const bool readable = SplitSecondFractions(trimmed, settings, rest, fractions);
  // Cutting at the separator can leave a blank at the new end, hence the second trim.
  const bool parsed = readable && TryStrToSQLTimeStampFmt(TrimControls(rest), dest, settings);
  if (!parsed) dest = NullSQLTimeStamp;
  // Unsplit text (a time alone, say) keeps the fraction the parser read.
  if (rest.size() != trimmed.size()) dest.Fractions = fractions;
  return parsed;
}

TConvertStatus TDataConverters::TextToSQLTimeStampChecked(std::string_view text, std::string_view format,
                                                          TSQLTimeStamp& dest, bool ignore) {
  // TextToSQLTimeStamp writes dest even when it fails, so after an error without ignore dest holds
  // the null record, not its former value.
  if (TextToSQLTimeStamp(text, format, dest)) return csSuccess;
  if (ignore) dest = kDateTimeZeroRecord;
  return csInvalidDateTimeValue;
}

TConvertStatus TDataConverters::TextToSQLTimeStampOffset(std::string_view text, std::string_view format,
                                                         TSQLTimeStampOffset& dest, bool ignore) {
  // Parsed into a local, so dest stays unchanged when the text is refused.
  TSQLTimeStamp value;
  TConvertStatus status = csSuccess;
  if (!TextToSQLTimeStamp(text, format, value)) {
    if (!ignore) return csInvalidDateTimeValue;
    value = kDateTimeZeroRecord;
    status = csInvalidDateTimeValue;
  }
  SetFields(dest, value);
  // No zone is read from the text: the value gets offset +00:00, not the local one that
  // SQLTimeStampToOffset assigns.
  dest.TimeZoneHour = 0;
  dest.TimeZoneMinute = 0;
  return status;
}

// Searches backwards for the decimal separator. With six fraction digits, "2024-01-02 03:04:05.25"
// gives the rest "2024-01-02 03:04:05" and fractions 250000. Returning true with the text whole
// means there was no fraction to split; false means that something other than digits followed the
// separator.
bool TDataConverters::SplitSecondFractions(std::string_view text, const TFormatSettings& settings,
                                           std::string& rest, uint32_t& fractions) {
  rest.assign(text);
  fractions = 0;
  size_t i = text.size();
  while (i > 0) {
    const char c = text[i - 1];
    if (c == settings.DecimalSeparator) break;
    // A blank or time separator met first means that the last part has no fraction. A trailing
    // blank would stop the search at once, which is why the caller trims.
    if (c == ' ' || c == settings.TimeSeparator) return true;
    --i;
  }
  if (i == 0) return true;
  const size_t separator = i - 1;
  // Without a blank before it the separator may belong to a date: the last dot of "02.01.2024"
  // must not turn the year into a fraction.
  if (text.substr(0, separator).find(' ') == std::string_view::npos) return true;
  const std::string_view digits = text.substr(separator + 1);
  uint32_t value = 0;
  for (size_t k = 0; k < digits.size(); ++k) {
    if (digits[k] < '0' || digits[k] > '9') return false;
    // Surplus digits are checked but cut off, which also keeps value from growing beyond the fixed
    // number of digits.
    if (k < static_cast<size_t>(SQLTimeStampFractionDigits)) value = value * 10 + static_cast<uint32_t>(digits[k] - '0');
  }
  // Scales a short fraction up to the full unit: "5" means five tenths, not five of the smallest
  // unit.
  for (size_t k = digits.size(); k < static_cast<size_t>(SQLTimeStampFractionDigits); ++k) value *= 10;
  rest.assign(text.substr(0, separator));
  fractions = value;
  return true;
}

// ---- dates: moves between forms ----

TConvertStatus TDataConverters::CheckDateTime(double value, TTimeStamp& parts) {
  // The largest day number the split keeps is that of 32 bits; a value
  // without one (not-a-number included) counts as an invalid day.
  constexpr double kLimit = 2147483647.0 * MSecsPerDay;
  // The range is tested before the cast, which is undefined for a double that does not fit. The
  // negated form matters: every comparison with not-a-number is false, so it lands here too.
  if (!(value > -kLimit && value < kLimit)) {
    parts = {0, DateDelta};
    return csInvalidDateTimeValue;
  }
  // The cast drops any part of a millisecond without a status.
  const int64_t milliseconds = static_cast<int64_t>(value);
  int64_t day = milliseconds / MSecsPerDay, time = milliseconds % MSecsPerDay;
  TConvertStatus status = csSuccess;
  if (day < 0) {
    day = DateDelta;
    status = csInvalidDateTimeValue;
  }
  // The remainder takes the sign of the value: -1 gives day 0 and time -1, so the day test alone
  // would let it pass. Only the time is repaired then; the day stays 0.
  if (time < 0) {
    time = 0;
    status = csInvalidDateTimeValue;
  }
  parts = {static_cast<int32_t>(time), static_cast<int32_t>(day)};
  return status;
}

void TDataConverters::DateToSQLTimeStamp(TTimeStamp value, TSQLTimeStamp& dest) { dest = RecordOfParts(value); }

void TDataConverters::DateToSQLTimeStampOffset(TTimeStamp value, TSQLTimeStampOffset& dest) {
  SetFields(dest, RecordOfParts(value));
  // The parts carry no zone and are taken as local time.
  SetLocalOffset(dest);
}

void TDataConverters::SQLTimeStampToOffset(const TSQLTimeStamp& value, TSQLTimeStampOffset& dest) {
  SetFields(dest, value);
  SetLocalOffset(dest);
}

// Moves the wall clock by the difference of the offsets: 12:00 at +02:00 with a local offset of
// +05:30 shifts by 330 - 120 = 210 minutes to 15:30. The value is expected to be validated
// already.
void TDataConverters::SQLTimeStampOffsetToLocal(const TSQLTimeStampOffset& value, TSQLTimeStamp& dest) {
  const double wallClock = SQLTimeStampAsDateTime(FieldsOf(value));
  const int32_t shift = GetLocalUtcOffsetMinutes() - OffsetMinutes(value);
  dest = SQLTimeStampFromDateTime(AddDateTimes(wallClock, shift / 1440.0));
  // The way through a date-time keeps milliseconds at best; the shift is in whole minutes, so the
  // original fraction still holds.
  dest.Fractions = value.Fractions;
}

TConvertStatus TDataConverters::SQLTimeStampToTimeStamp(const TSQLTimeStamp& value, TTimeStamp& parts) {
  TSQLTimeStamp copy;
  if (const TConvertStatus status = ValidateSQLTimeStamp(value, copy); status != csSuccess) {
    // 1899-12-30 at midnight, a day that later conversions can take without raising.
    parts = {0, DateDelta};
    return status;
  }
  parts = DateTimeToTimeStamp(SQLTimeStampAsDateTime(copy));
  return csSuccess;
}

TConvertStatus TDataConverters::SQLTimeStampOffsetToTimeStamp(const TSQLTimeStampOffset& value, TTimeStamp& parts) {
  TSQLTimeStampOffset copy;
  if (const TConvertStatus status = ValidateSQLTimeStampOffset(value, copy); status != csSuccess) {
    // A bad offset minute alone also gives the zero moment here: the partly repaired copy is not
    // used.
    parts = {0, DateDelta};
    return status;
  }
  TSQLTimeStamp local;
  SQLTimeStampOffsetToLocal(copy, local);
  parts = DateTimeToTimeStamp(SQLTimeStampAsDateTime(local));
  return csSuccess;
}

TConvertStatus TDataConverters::SQLTimeStampToDate(const TSQLTimeStamp& value, int32_t& dest) {
  TTimeStamp parts;
  TConvertStatus status = SQLTimeStampToTimeStamp(value, parts);
  // A time below one millisecond leaves parts.Time at 0, so it is looked for in Fractions:
  // 00:00:00 with Fractions 500 still counts as truncated.
  if (status == csSuccess && (parts.Time != 0 || value.Fractions % 1000 != 0)) status = csDataTruncated;
  dest = parts.Date;
  return status;
}

TConvertStatus TDataConverters::SQLTimeStampToTime(const TSQLTimeStamp& value, int32_t& dest) {
  TTimeStamp parts;
  TConvertStatus status = SQLTimeStampToTimeStamp(value, parts);
  // A day of 0 or 1899-12-30 stands for no date, so dropping it loses nothing. A lost date takes
  // precedence over a lost fraction.
  if (status == csSuccess && parts.Date != 0 && parts.Date != DateDelta) status = csDataTruncated;
  if (status == csSuccess && value.Fractions % 1000 != 0) status = csFractionTruncated;
  dest = parts.Time;
  return status;
}

TConvertStatus TDataConverters::CheckSQLTimeStamp(TSQLTimeStamp& value) {
  if (ValidRecord(value)) return csSuccess;
  // The record is replaced as a whole; its valid fields are not kept.
  value = kDateTimeZeroRecord;
  return csInvalidSQLTimeStampValue;
}

// The fields and the offset minute are repaired independently: a bad date keeps its offset, and a
// bad minute becomes 0 while the date stays.
TConvertStatus TDataConverters::CheckSQLTimeStampOffsetInPlace(TSQLTimeStampOffset& value) {
  TConvertStatus status = csSuccess;
  if (!ValidRecord(value)) {
    SetFields(value, kDateTimeZeroRecord);
    status = csInvalidSQLTimeStampValue;
  }
  if (value.TimeZoneMinute < 0 || value.TimeZoneMinute > 59) {
    value.TimeZoneMinute = 0;
    status = csInvalidSQLTimeStampValue;
  }
  return status;
}

// The caller's value is untouched; copy is usable even when the status reports an error.
TConvertStatus TDataConverters::ValidateSQLTimeStamp(const TSQLTimeStamp& value, TSQLTimeStamp& copy) {
  copy = value;
  return CheckSQLTimeStamp(copy);
}

TConvertStatus TDataConverters::ValidateSQLTimeStampOffset(const TSQLTimeStampOffset& value,
                                                           TSQLTimeStampOffset& copy) {
  copy = value;
  return CheckSQLTimeStampOffsetInPlace(copy);
}

// The hour carries the sign for both fields, so the minute is subtracted below zero: -5 and 30
// give -330, where plain addition would give -270.
int32_t TDataConverters::OffsetMinutes(const TSQLTimeStampOffset& value) {
  return value.TimeZoneHour >= 0 ? value.TimeZoneHour * 60 + value.TimeZoneMinute
                                 : value.TimeZoneHour * 60 - value.TimeZoneMinute;
}

void TDataConverters::SetLocalOffset(TSQLTimeStampOffset& dest) {
  const int32_t minutes = GetLocalUtcOffsetMinutes();
  // Division truncates toward zero and the minute is taken from the absolute value, so -330 is
  // stored as -5 and 30, the form that OffsetMinutes reads.
  dest.TimeZoneHour = static_cast<int16_t>(minutes / 60);
  dest.TimeZoneMinute = static_cast<int16_t>(std::abs(minutes) % 60);
}

}  // namespace kx
