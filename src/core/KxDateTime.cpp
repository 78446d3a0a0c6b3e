/*
 * Parses, builds and splits date-times held as one double: whole days plus a fraction for the time
 * of day, where adding DateDelta to the days gives a day number counted from 0001-01-01. Text goes
 * through a TScanner cursor to ScanDate and ScanTime, which hand the numbers to TryEncodeDate and
 * TryEncodeTime for range checks and conversion. The way back runs through DateTimeToTimeStamp,
 * whose rounded day number and milliseconds feed the Decode functions and DayOfWeek. The Try
 * functions report bad input by returning false, while EncodeDate, EncodeTime and StrToTime raise
 * EConvertError. Strict decimal integer parsing is here too.
 */
#include "core/KxDateTime.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/KxCollation.h"
#include "core/KxExceptions.h"

namespace kx {

namespace {

// Indexed by leap year (0 or 1), then by month 1 to 12; column 0 only pads the table so that
// months need no shift.
constexpr int kDaysBeforeMonth[2][13] = {
    {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

// Day number of 1970-01-01 (0001-01-01 being day 1).
constexpr int32_t kUnixEpochDay = 719163;

// A cursor over the text being parsed.  Separators may have blanks around
// them; numbers are runs of decimal digits.
class TScanner {
 public:
  explicit TScanner(std::string_view text) : FText(text) {}

  size_t Pos() const { return FPos; }
  void SetPos(size_t pos) { FPos = pos; }
  bool AtEnd() const { return FPos >= FText.size(); }

  void SkipBlanks() {
    while (FPos < FText.size() && FText[FPos] == ' ') ++FPos;
  }

  // A run of up to nine digits; its value and length.
  bool Number(int& value, int& length) {
    size_t start = FPos;
    value = 0;
    while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') {
      // Nine digits cannot overflow an int; a tenth fails the whole number instead of being left
      // for the next read.
      if (FPos - start == 9) return false;
      value = value * 10 + (FText[FPos] - '0');
      ++FPos;
    }
    length = static_cast<int>(FPos - start);
    return length > 0;
  }

  // The first up-to-three digits of a digit run as milliseconds (".5" is
  // 500); the rest of the run is passed over.
  bool Fraction(int& msec) {
    size_t start = FPos;
    msec = 0;
    int scale = 100;
    while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') {
      msec += (FText[FPos] - '0') * scale;
      // The scale runs 100, 10, 1, 0, so digits after the third add nothing: ".1239" gives 123,
      // cut off rather than rounded.
      scale /= 10;
      ++FPos;
    }
    return FPos > start;
  }

  // Skips blanks, then takes c if it comes next. On a mismatch the cursor returns to where it was,
  // blanks included. A zero c stands for no separator and matches nothing.
  bool Char(char c) {
    if (c == 0) return false;
    size_t save = FPos;
    SkipBlanks();
    if (FPos < FText.size() && FText[FPos] == c) {
      ++FPos;
      return true;
    }
    FPos = save;
    return false;
  }

  // A case-insensitive (ASCII) match of a non-empty word at the cursor.
  bool Word(std::string_view word) {
    // An empty word would match anywhere, so an empty TimeAMString would turn every time into a
    // morning one.
    if (word.empty() || !StartsWithTextAscii(FText.substr(FPos), word)) return false;
    FPos += word.size();
    return true;
  }

 private:
  std::string_view FText;
  size_t FPos = 0;
};

enum class TDateOrder { MDY, DMY, YMD };

// The first Y, D or M in the format, in either case, settles the order of all three fields:
// "dd/mm/yyyy" gives DMY.
TDateOrder DateOrder(const std::string& shortDateFormat) {
  for (char c : shortDateFormat) {
    switch (UpperAscii(c)) {
      case 'Y': return TDateOrder::YMD;
      case 'D': return TDateOrder::DMY;
      case 'M': return TDateOrder::MDY;
      default: break;
    }
  }
  return TDateOrder::MDY;
}

// Needs all three numbers, with the date separator between them. It may stop partway through the
// text on failure, so a caller that wants to try another reading must reset the cursor.
bool ScanDate(TScanner& sc, const TFormatSettings& settings, double& date) {
  int n[3], len[3];
  sc.SkipBlanks();
  if (!sc.Number(n[0], len[0])) return false;
  for (int i = 1; i < 3; ++i) {
    if (!sc.Char(settings.DateSeparator)) return false;
    sc.SkipBlanks();
    if (!sc.Number(n[i], len[i])) return false;
  }
  int year, month, day, yearLen;
  switch (DateOrder(settings.ShortDateFormat)) {
    case TDateOrder::YMD: year = n[0], yearLen = len[0], month = n[1], day = n[2]; break;
    case TDateOrder::DMY: day = n[0], month = n[1], year = n[2], yearLen = len[2]; break;
    default: month = n[0], day = n[1], year = n[2], yearLen = len[2]; break;
  }
  // The number of digits decides, not the value: "49" becomes 2049 and "50" becomes 1950, but
  // "0049" stays year 49.
  if (yearLen <= 2) year += year < 50 ? 2000 : 1900;
  return TryEncodeDate(year, month, day, date);
}

bool ScanTime(TScanner& sc, const TFormatSettings& settings, bool withFraction, double& time) {
  int hour, min = 0, sec = 0, msec = 0, len;
  bool haveMinute = false;
  sc.SkipBlanks();
  if (!sc.Number(hour, len)) return false;
  if (sc.Char(settings.TimeSeparator)) {
    sc.SkipBlanks();
    if (!sc.Number(min, len)) return false;
    haveMinute = true;
    if (sc.Char(settings.TimeSeparator)) {
      sc.SkipBlanks();
      if (!sc.Number(sec, len)) return false;
      if (sc.Char(settings.DecimalSeparator)) {
        if (!sc.Fraction(msec)) return false;
        // The digits are still consumed, so text with a fraction stays valid when the caller wants
        // whole seconds.
        if (!withFraction) msec = 0;
      }
    }
  }
  sc.SkipBlanks();
  int ampm = -1;
  if (sc.Word(settings.TimeAMString) || sc.Word("AM"))
    ampm = 0;
  else if (sc.Word(settings.TimePMString) || sc.Word("PM"))
    ampm = 1;
  // On the 12-hour clock, "12 AM" is hour 0, "12 PM" stays 12 and "7 PM" becomes 19. Without a
  // marker, minutes are required, so a bare "7" is not a time.
  if (ampm >= 0) {
    if (hour > 12) return false;
    if (ampm == 0 && hour == 12) hour = 0;
    if (ampm == 1 && hour < 12) hour += 12;
  } else if (!haveMinute) {
    return false;
  }
  return TryEncodeTime(hour, min, sec, msec, time);
}

// A time of day that ends the text (blanks allowed after it).
bool ScanTimeToEnd(TScanner& sc, const TFormatSettings& settings, bool withFraction, double& time) {
  if (!ScanTime(sc, settings, withFraction, time)) return false;
  sc.SkipBlanks();
  return sc.AtEnd();
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// month must be 1 to 12, as it indexes the table unchecked; TryEncodeDate tests it before calling.
int DaysInAMonth(int year, int month) {
  static constexpr int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month];
}

bool TryEncodeDate(int year, int month, int day, double& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInAMonth(year, month))
    return false;
  // Counts the days of the full years before this one, with their leap days. For 1970-01-01, y is
  // 1969: 718685 + 492 - 19 + 4 + 1 = 719163, the value of kUnixEpochDay before DateDelta is taken
  // off.
  int y = year - 1;
  int n = day + kDaysBeforeMonth[IsLeapYear(year) ? 1 : 0][month];
  date = static_cast<double>(y * 365 + y / 4 - y / 100 + y / 400 + n - DateDelta);
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, double& time) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 ||
      msec > 999)
    return false;
  time = (hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / MSecsPerDay;
  return true;
}

double EncodeDate(int year, int month, int day) {
  double date;
  if (!TryEncodeDate(year, month, day, date))
    throw EConvertError(Format(SInvalidDateSpec, {year, month, day}));
  return date;
}

double EncodeTime(int hour, int min, int sec, int msec) {
  double time;
  if (!TryEncodeTime(hour, min, sec, msec, time))
    throw EConvertError(Format(SInvalidTimeSpec, {hour, min, sec, msec}));
  return time;
}

// Before day zero the time is subtracted, so the fraction's size still gives the time of day: -2
// and 0.25 make -2.25, not -1.75. DateTimeToTimeStamp relies on this.
double ComposeDateTime(double date, double time) { return date >= 0 ? date + time : date - time; }

TTimeStamp DateTimeToTimeStamp(double dateTime) {
  // One day of slack on both sides keeps the product far inside int64.
  if (!std::isfinite(dateTime) || dateTime < -DateDelta - 1.0 ||
      dateTime > MaxDayNumber - DateDelta + 1.0)
    return {0, 0};
  // Rounding to whole milliseconds comes before the split, so a value just short of midnight moves
  // both date and time to the next day. Division truncates toward zero and the remainder uses the
  // absolute value, so -2.25 gives day -2 and a quarter day.
  int64_t ms = std::llround(dateTime * MSecsPerDay);
  int64_t days = ms / MSecsPerDay;
  return {static_cast<int32_t>(std::llabs(ms) % MSecsPerDay),
          static_cast<int32_t>(DateDelta + days)};
}

void DayNumberToDate(int32_t dayNumber, int& year, int& month, int& day) {
  if (dayNumber < 1 || dayNumber > MaxDayNumber) {
    year = month = day = 0;
    return;
  }
  // Civil-from-days on 400-year eras beginning on 0000-03-01.
  int64_t z = static_cast<int64_t>(dayNumber) - kUnixEpochDay + 719468;
  // z is at least 306 here, so plain division needs no correction for negatives. Years start in
  // March, which puts the leap day last. Day number 719163 gives z 719468, era 4, doe 135080, yoe
  // 369, doy 306 and mp 10, hence 1970-01-01.
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

void DecodeDate(double dateTime, int& year, int& month, int& day) {
  DayNumberToDate(DateTimeToTimeStamp(dateTime).Date, year, month, day);
}

void DecodeTime(double dateTime, int& hour, int& min, int& sec, int& msec) {
  int32_t t = DateTimeToTimeStamp(dateTime).Time;
  hour = t / 3600000;
  min = t / 60000 % 60;
  sec = t / 1000 % 60;
  msec = t % 1000;
}

void DecodeDateTime(double dateTime, int& year, int& month, int& day, int& hour, int& min,
                    int& sec, int& msec) {
  DecodeDate(dateTime, year, month, day);
  DecodeTime(dateTime, hour, min, sec, msec);
}

int DayOfWeek(double dateTime) {
  int32_t d = DateTimeToTimeStamp(dateTime).Date;
  // Sunday is 1 and Saturday 7, since day number 1 is a Monday; 719163 gives 5, a Thursday. A date
  // before day 1 or one that cannot be converted gives 0.
  return d < 1 ? 0 : d % 7 + 1;
}

bool TryStrToDateTime(std::string_view text, double& value, const TFormatSettings& settings,
                      bool withFraction) {
  TScanner sc(text);
  double date, time;
  if (ScanDate(sc, settings, date)) {
    sc.SkipBlanks();
    if (sc.AtEnd()) {
      value = date;
      return true;
    }
    // Once a valid date has been read, a bad remainder fails the whole text; it is not tried again
    // as a time alone.
    if (!ScanTimeToEnd(sc, settings, withFraction, time)) return false;
    value = ComposeDateTime(date, time);
    return true;
  }
  // ScanDate has already consumed digits from text such as "10:30", so the time must be read from
  // the start again.
  sc.SetPos(0);
  if (!ScanTimeToEnd(sc, settings, withFraction, time)) return false;
  value = time;
  return true;
}

bool TryStrToTime(std::string_view text, double& value, const TFormatSettings& settings) {
  TScanner sc(text);
  double time;
  if (!ScanTimeToEnd(sc, settings, true, time)) return false;
  value = time;
  return true;
}

double StrToTime(std::string_view text, const TFormatSettings& settings) {
  double value;
  if (!TryStrToTime(text, value, settings))
    throw EConvertError(Format("'%s' is not a valid time", {text}));
  return value;
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  uint64_t magnitude = 0;
  // The negative limit is one larger, which lets -9223372036854775808 through.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tests for overflow before multiplying: with magnitude 922337203685477580 and the positive
    // limit, a final 7 fits and an 8 is refused.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // Negation is done unsigned because a magnitude of 2^63 has no positive int64_t.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
  int64_t v;
  // value is written only after the range check, so a failed call leaves it unchanged.
  if (!TryStrToInt64(text, v) || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

}  // namespace kx
