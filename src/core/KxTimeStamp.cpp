/*
 * Moves SQL date/time records, with or without a zone, between doubles, text and variants, and
 * checks and compares them. Text is parsed to a double first; the record is decoded from it, its
 * fraction is read again from the text where needed, and the fields are validated. Zoned records
 * are compared after a shift to UTC. A variant owns a heap holder whose constructors check the
 * record, and RegisterSQLTimeStampVariantTypes must run before such a variant can be made.
 * TFormatter writes text from a format, and a few routines convert between character and byte
 * positions in the default code page.
 */
#include "core/KxTimeStamp.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "core/KxCodePage.h"
#include "core/KxCollation.h"
#include "core/KxDateTime.h"
#include "core/KxExceptions.h"
#include "core/KxTime.h"

namespace kx {

namespace {

// Null before registration and again after unregistration, which the helpers below test for. There
// is no lock here, so neither step may run while other threads use these kinds.
std::unique_ptr<TSQLTimeStampVariantType> gTimeStampType;
std::unique_ptr<TSQLTimeStampOffsetVariantType> gTimeStampOffsetType;

[[noreturn]] void InvalidValues() { throw EConvertError("Invalid SQL date/time values"); }
[[noreturn]] void InvalidCast() { throw EVariantError("Invalid variant type cast"); }

// What the two variant kinds share: Data is the holder class, Kind the
// registered variant kind (null before start-up).
template <typename Data>
const Data& HolderOf(const TVariant& v) {
  // The cast is unchecked: the caller must know that v holds a Data, by comparing its kind first.
  return *static_cast<const Data*>(v.Pointer());
}

template <typename Data>
void CopyHolder(TVariant& dest, const TVariant& source, bool indirect, uint16_t varType) {
  // An indirect copy of a by-reference variant shares the source's pointer and type code; no
  // holder is made, so the source's record must outlive dest.
  if (indirect && source.IsByRef()) {
    dest.SetRaw(source.VarType(), source.Pointer());
    return;
  }
  // The holder's copy constructor checks the record and may raise. It runs before dest is touched,
  // so dest is then left as it was. After release the variant owns the holder.
  auto holder = std::make_unique<Data>(HolderOf<Data>(source));
  dest.SetRaw(varType, holder.release());
}

// -1, 0 or 1 by the sign of compare(left record, right record); both
// variants must be of the kind.
template <typename Data, typename Compare>
int CompareHolders(const TVariant& left, const TVariant& right, uint16_t varType, Compare compare) {
  if (left.VarType() != varType || right.VarType() != varType)
    RaiseInvalidVariantOperation();
  // 64 bits take either comparer's result without narrowing, which could otherwise flip the sign
  // of a large difference.
  const int64_t d = compare(HolderOf<Data>(left).DateTime(), HolderOf<Data>(right).DateTime());
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

template <typename Data, typename Kind, typename Record>
void SetHolderVariant(TVariant& v, const Kind* kind, const Record& ts) {
  // The old value goes first, so it is lost even when a check below raises. ts must not refer into
  // the holder of v, which this may free.
  v.Clear();
  if (!kind) throw EVariantError(SInvalidVariantType);
  auto holder = std::make_unique<Data>(ts);
  v.SetRaw(kind->VarType(), holder.release());
}

template <typename Kind>
uint16_t CodeOf(const Kind* kind) {
  // varEmpty stands for "not registered", so callers get a code in either state.
  return kind ? kind->VarType() : uint16_t{varEmpty};
}

template <typename Kind>
bool IsOfKind(const TVariant& v, const Kind* kind) {
  // The pointer is tested rather than comparing with CodeOf: before registration that gives
  // varEmpty, and each empty variant would seem to be of the kind.
  return kind && v.VarType() == kind->VarType();
}

// The decimal digits of n, zeros on the left up to `width`.
std::string Decimal(uint32_t n, size_t width = 0) {
  // The largest 32-bit value, 4294967295, has ten digits, so the conversion cannot run out of
  // room.
  char buf[10];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  std::string s(buf, r.ptr);
  // Pads but never cuts: 7 at width 2 is "07", while 1994 at width 2 stays "1994".
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

// 1-based position of key in s, 0 when absent.
size_t Pos(std::string_view key, std::string_view s) {
  size_t p = s.find(key);
  return p == std::string_view::npos ? 0 : p + 1;
}

// The text from 1-based position `from` to the end.
std::string_view CopyFrom(std::string_view s, size_t from) {
  // substr raises past the end, so the start is tested. A position of 0 wraps to a huge number and
  // gives empty text too.
  return from - 1 <= s.size() ? s.substr(from - 1) : std::string_view();
}

template <typename Record>
void DecodeInto(double dateTime, Record& r) {
  int year, month, day, hour, min, sec, msec;
  DecodeDateTime(dateTime, year, month, day, hour, min, sec, msec);
  r.Year = static_cast<uint16_t>(year);
  r.Month = static_cast<uint16_t>(month);
  r.Day = static_cast<uint16_t>(day);
  r.Hour = static_cast<uint16_t>(hour);
  r.Minute = static_cast<uint16_t>(min);
  r.Second = static_cast<uint16_t>(sec);
  // Fractions counts microseconds: 123 ms become 123000. A record decoded from a double thus has
  // zeros in its last three digits.
  r.Fractions = static_cast<uint32_t>(msec) * 1000;
}

template <typename Record>
double RecordAsDateTime(const Record& r) {
  double date = EncodeDate(r.Year, r.Month, r.Day);
  // The double route keeps whole milliseconds: 123456 microseconds are encoded as 123.
  double time = EncodeTime(r.Hour, r.Minute, r.Second, static_cast<int>(r.Fractions / 1000));
  return ComposeDateTime(date, time);
}

template <typename Record>
bool ValidFields(const Record& r) {
  // The month is tested before the day, so DaysInAMonth is not asked about a month above 12.
  return r.Month <= 12 && r.Day <= DaysInAMonth(r.Year, r.Month) && r.Hour <= 23 &&
         r.Minute <= 59 && r.Second <= 59 && r.Fractions <= SQLTimeStampMaxFractions;
}

// The date and fraction parts of the raising checks.
template <typename Record>
void CheckDate(const Record& r) {
  if (r.Fractions > SQLTimeStampMaxFractions) InvalidValues();
  // The fields are not negative, so a sum of 0 means all three are 0: a blank date, which is
  // accepted. A date with just some parts 0, such as 2024-00-05, raises below.
  if (r.Year + r.Month + r.Day == 0) return;
  if (r.Year == 0 || r.Month == 0 || r.Day == 0 || r.Month > 12 ||
      r.Day > DaysInAMonth(r.Year, r.Month))
    InvalidValues();
}

// Minutes of the offset to subtract from the wall clock to get UTC.  An hour
// of 0 counts as the negative side, as the sign lives in the hour.
int OffsetMinutes(const TSQLTimeStampOffset& ts) {
  // The minutes carry no sign and must point the same way as the hour: -5 and 30 give -300 - 30 =
  // -330, while 5 and 30 give 330.
  return ts.TimeZoneHour <= 0 ? ts.TimeZoneHour * 60 - ts.TimeZoneMinute
                              : ts.TimeZoneHour * 60 + ts.TimeZoneMinute;
}

// The record's wall clock shifted by `minutes` (one day at most either way).
TSQLTimeStamp ShiftMinutes(const TSQLTimeStampOffset& ts, int minutes) {
  TSQLTimeStamp r{ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fractions};
  // Returning here keeps a blank record blank, since its date of zeros never reaches EncodeDate.
  if (ts.TimeZoneHour == 0 && ts.TimeZoneMinute == 0) return r;
  double d = EncodeDate(ts.Year, ts.Month, ts.Day);
  // With valid fields and a zone of 14 hours at most, the sum lies between -840 and 2279, so one
  // day of carry is enough. 23:30 at -5:00 goes to UTC with +300: 1410 + 300 = 1710, which is the
  // next day at 270 minutes, 04:30.
  int m = ts.Hour * 60 + ts.Minute + minutes;
  if (m < 0) {
    d -= 1;
    m += 1440;
  } else if (m >= 1440) {
    d += 1;
    m -= 1440;
  }
  int year, month, day;
  // Going through the day number carries over the ends of months and years. Seconds and fractions
  // stay as copied, since zones are whole minutes.
  DecodeDate(d, year, month, day);
  r.Year = static_cast<uint16_t>(year);
  r.Month = static_cast<uint16_t>(month);
  r.Day = static_cast<uint16_t>(day);
  r.Hour = static_cast<uint16_t>(m / 60);
  r.Minute = static_cast<uint16_t>(m % 60);
  return r;
}

struct TCharWalk {
  int32_t Chars;
  int32_t Bytes;
};

// Whole characters of s in the default code page, walked from its start
// while fewer than maxChars have been passed and the next one starts within
// the first maxBytes bytes.
TCharWalk WalkChars(std::string_view s, int32_t maxChars, size_t maxBytes) {
  const TCodePageConverter& codePage = CodePageConverter(CP_ACP);
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  maxBytes = std::min(maxBytes, s.size());
  int32_t chars = 0;
  size_t pos = 0;
  while (chars < maxChars && pos < maxBytes) {
    // CharLength sees the whole rest of s, not just the part up to maxBytes, so a character that
    // starts before the limit is passed whole and pos may end beyond it. The loop relies on each
    // length being at least 1.
    pos += codePage.CharLength(bytes + pos, s.size() - pos);
    ++chars;
  }
  return {chars, static_cast<int32_t>(pos)};
}

template <typename A, typename B>
int64_t FirstDifference(const A& a, const B& b) {
  // Ordered from the most to the least significant field, so the first non-zero entry decides.
  // Widening before the subtraction keeps a smaller unsigned fraction from wrapping to a large
  // positive result.
  const int64_t diffs[] = {
      int64_t{a.Year} - b.Year,     int64_t{a.Month} - b.Month,   int64_t{a.Day} - b.Day,
      int64_t{a.Hour} - b.Hour,     int64_t{a.Minute} - b.Minute, int64_t{a.Second} - b.Second,
      int64_t{a.Fractions} - b.Fractions};
  for (int64_t d : diffs)
    if (d != 0) return d;
  return 0;
}

bool TryStrToSQLTimeStampWith(std::string_view text, TSQLTimeStamp& ts,
                              const TFormatSettings& settings) {
  double value;
  // The fraction of the second comes from the text, in microseconds.
  if (!TryStrToDateTime(text, value, settings, false)) {
    // Failure overwrites ts with the null record, so the caller's earlier value does not survive
    // it.
    ts = NullSQLTimeStamp;
    return false;
  }
  ts = SQLTimeStampFromDateTime(value);
  // The double is decoded to whole milliseconds, so later digits can come from nowhere but the
  // text: "12:00:01.123456" gives 123456.
  if (ts.Fractions == 0) ts.Fractions = ParseSQLTimeStampFractions(text, settings);
  if (!IsValidSQLTimeStamp(ts)) {
    ts = NullSQLTimeStamp;
    return false;
  }
  return true;
}

// Writes the formatted text: a fixed buffer of 256 characters that spills
// into a growing overflow string when full.
class TFormatter {
 public:
  // Keeps references, so the record and the settings must outlive the formatter.
  TFormatter(const TSQLTimeStamp& ts, const TFormatSettings& settings)
      : FTS(ts), FSettings(settings) {}

  std::string Run(std::string_view format) {
    // Good for one run per object: the result is moved out of FOverflow, and the buffer count is
    // not reset. An empty format means the general form C.
    AppendFormat(format.empty() ? std::string_view("C") : format);
    FOverflow.append(FBuffer, FCount);
    return std::move(FOverflow);
  }

 private:
  static constexpr size_t kBufferSize = 256;
  // Format texts nest (c, ddddd, t ...) two levels deep at most.
  static constexpr int kMaxLevel = 2;

  void Append(std::string_view text) {
    // The held text must move before the new text to keep the order. With 250 characters held, 10
    // more make 260, so both go to FOverflow and the buffer starts empty; exactly 256 still fit.
    // Texts longer than the buffer take the same way.
    if (FCount + text.size() > kBufferSize) {
      FOverflow.reserve(FOverflow.size() + FCount + text.size());
      FOverflow.append(FBuffer, FCount);
      FOverflow.append(text);
      FCount = 0;
      return;
    }
    std::memcpy(FBuffer + FCount, text.data(), text.size());
    FCount += text.size();
  }

  void AppendChar(char c) { Append(std::string_view(&c, 1)); }

  void AppendNumber(uint32_t n, size_t digits) { Append(Decimal(n, digits)); }

  // The length of the character that starts at fmt[p]: a multi-byte one of
  // the default code page, whose trail bytes may look like format letters,
  // is taken whole.  Lead bytes all lie above 0x7F, so ASCII formats never
  // ask for the code page.
  size_t CharLengthAt(std::string_view fmt, size_t p) {
    if (static_cast<uint8_t>(fmt[p]) < 0x80) return 1;
    if (!FCodePage) FCodePage = &CodePageConverter(CP_ACP);
    return FCodePage->CharLength(reinterpret_cast<const uint8_t*>(fmt.data()) + p, fmt.size() - p);
  }

  int WeekDay() const { return DayOfWeek(EncodeDate(FTS.Year, FTS.Month, FTS.Day)); }

  void AppendDayName(bool longName) {
    int d = WeekDay();
    // WeekDay counts from 1 for Sunday, the name arrays from 0.
    Append(longName ? FSettings.LongDayNames[d - 1] : FSettings.ShortDayNames[d - 1]);
  }

  void AppendMonthName(bool longName) {
    // A blank record has month 0, which would index before the array; such a month writes nothing.
    if (FTS.Month < 1 || FTS.Month > 12) return;
    Append(longName ? FSettings.LongMonthNames[FTS.Month - 1]
                    : FSettings.ShortMonthNames[FTS.Month - 1]);
  }

  // After an hour run: the 12-hour clock is on when the next A outside
  // quotes, before any further H, starts an AM/PM, A/P or AMPM token.
  bool HourFollowedByAmPm(std::string_view rest) {
    bool inQuotes = false;
    for (size_t i = 0; i < rest.size(); ++i) {
      size_t length = CharLengthAt(rest, i);
      if (length > 1) {
        i += length - 1;
        continue;
      }
      char c = rest[i];
      // The first unquoted A settles it either way: in "hh aaa am/pm" it belongs to the day name,
      // so that hour stays on the 24-hour clock.
      if ((c == 'A' || c == 'a') && !inQuotes) {
        std::string_view at = rest.substr(i);
        return StartsWithTextAscii(at, "AM/PM") || StartsWithTextAscii(at, "A/P") ||
               StartsWithTextAscii(at, "AMPM");
      }
      if (c == 'H' || c == 'h') return false;
      if (c == '\'' || c == '"') inQuotes = !inQuotes;
    }
    return false;
  }

  void AppendFormat(std::string_view fmt) {
    // Bounds the recursion. A ShortDateFormat that itself contains "ddddd" would otherwise expand
    // for ever; the format passed to Run is level one, a format from the settings level two, and
    // anything deeper writes nothing.
    if (FLevel >= kMaxLevel) return;
    ++FLevel;
    char lastToken = ' ';
    // Belongs to this format text, like lastToken: an AM/PM in the outer text does not change the
    // hours of a nested one.
    bool use12Hour = false;
    size_t p = 0;
    // Length of the run of `start` that began just before p; p moves past it.
    auto runOf = [&](char start) {
      // Starts at 1 for the character already consumed. The run is compared as written, so a
      // change of case ends it.
      size_t n = 1;
      while (p < fmt.size() && fmt[p] == start) ++p, ++n;
      return n;
    };
    while (p < fmt.size()) {
      if (size_t length = CharLengthAt(fmt, p); length > 1) {
        // Copied as literal text, so that its trail bytes are not read as tokens.
        Append(fmt.substr(p, length));
        p += length;
        continue;
      }
      char start = fmt[p];
      char token = UpperAscii(start);
      if (token >= 'A' && token <= 'Z') {
        // M right after an hour means minutes, so "hh:mm" works. Just letters update lastToken, so
        // the colon between does not break the link; as N is then stored, a further "mm" is the
        // month again.
        if (token == 'M' && lastToken == 'H') token = 'N';
        lastToken = token;
      }
      ++p;
      switch (token) {
        case 'Y':
          // One or two letters give two digits (1994 is "94"); three or more give four.
          if (runOf(start) <= 2)
            AppendNumber(FTS.Year % 100, 2);
          else
            AppendNumber(FTS.Year, 4);
          break;
        case 'M': {
          size_t n = runOf(start);
          if (n <= 2)
            AppendNumber(FTS.Month, n);
          else
            AppendMonthName(n > 3);
          break;
        }
        case 'D': {
          size_t n = runOf(start);
          // One or two letters give the number, three the short day name, four the long one, five
          // the short date format, and six or more the long date format.
          if (n <= 2)
            AppendNumber(FTS.Day, n);
          else if (n <= 4)
            AppendDayName(n == 4);
          else
            AppendFormat(n == 5 ? FSettings.ShortDateFormat : FSettings.LongDateFormat);
          break;
        }
        case 'H': {
          size_t n = runOf(start);
          if (HourFollowedByAmPm(fmt.substr(p))) use12Hour = true;
          uint32_t h = FTS.Hour;
          // Hour 0 shows as 12 and 13 as 1, while 12 stays. Once switched on, the 12-hour clock
          // holds for later hours in this text too.
          if (use12Hour) h = h == 0 ? 12 : (h > 12 ? h - 12 : h);
          AppendNumber(h, n > 2 ? 2 : n);
          break;
        }
        case 'N': {
          size_t n = runOf(start);
          AppendNumber(FTS.Minute, n > 2 ? 2 : n);
          break;
        }
        case 'S': {
          size_t n = runOf(start);
          AppendNumber(FTS.Second, n > 2 ? 2 : n);
          break;
        }
        case 'T':
          AppendFormat(runOf(start) == 1 ? FSettings.ShortTimeFormat : FSettings.LongTimeFormat);
          break;
        case 'Z': {
          // The first n digits of the six-digit microseconds (an invalid
          // record's longer value is read the same way), zeros after them.
          std::string s = Decimal(FTS.Fractions, SQLTimeStampFractionDigits);
          // 4500 microseconds read as "004500": "zzz" gives "004", and seven letters give
          // "0045000". Cutting from the left, without rounding, keeps the leading zeros
          // meaningful.
          s.resize(std::min<size_t>(runOf(start), 7), '0');
          Append(s);
          break;
        }
        case 'A': {
          // p is already past the A, so the token is matched from one back, and each branch moves
          // p by the token's length less one.
          std::string_view at = fmt.substr(p - 1);
          bool am = FTS.Hour < 12;
          if (StartsWithTextAscii(at, "AM/PM")) {
            use12Hour = true;
            // The letters come from the format, which keeps their case: "am/pm" writes "pm" and
            // "AM/PM" writes "PM". The form AMPM takes its texts from the settings instead.
            Append(am ? at.substr(0, 2) : at.substr(3, 2));
            p += 4;
          } else if (StartsWithTextAscii(at, "A/P")) {
            use12Hour = true;
            AppendChar(am ? at[0] : at[2]);
            p += 2;
          } else if (StartsWithTextAscii(at, "AMPM")) {
            use12Hour = true;
            Append(am ? FSettings.TimeAMString : FSettings.TimePMString);
            p += 3;
          } else if (StartsWithTextAscii(at, "AAAA")) {
            AppendDayName(true);
            p += 3;
          } else if (StartsWithTextAscii(at, "AAA")) {
            AppendDayName(false);
            p += 2;
          } else {
            AppendChar(start);
          }
          break;
        }
        case 'C':
          runOf(start);
          AppendFormat(FSettings.ShortDateFormat);
          // At exactly midnight the time is left out and the date stands alone.
          if (FTS.Hour != 0 || FTS.Minute != 0 || FTS.Second != 0 || FTS.Fractions != 0) {
            AppendChar(' ');
            AppendFormat(FSettings.LongTimeFormat);
          }
          break;
        case '/':
          // A separator of 0 means none is set and nothing is written.
          if (FSettings.DateSeparator != 0) AppendChar(FSettings.DateSeparator);
          break;
        case ':':
          if (FSettings.TimeSeparator != 0) AppendChar(FSettings.TimeSeparator);
          break;
        case '\'':
        case '"': {
          // The same quote character must close the text, so the other kind can stand inside it.
          // Without a closing quote the rest of the format is literal.
          size_t close = fmt.find(start, p);
          if (close == std::string_view::npos) close = fmt.size();
          Append(fmt.substr(p, close - p));
          p = close < fmt.size() ? close + 1 : close;
          break;
        }
        default:
          AppendChar(start);
          break;
      }
    }
    --FLevel;
  }

  const TSQLTimeStamp& FTS;
  const TFormatSettings& FSettings;
  // Not initialised; just the first FCount characters hold text.
  char FBuffer[kBufferSize];
  size_t FCount = 0;
  std::string FOverflow;
  int FLevel = 0;
  const TCodePageConverter* FCodePage = nullptr;  // the default one, once asked for
};

}  // namespace

// ---- tests and comparison ----

bool IsSQLTimeStampBlank(const TSQLTimeStamp& ts) {
  return ts.Year == 0 && ts.Month == 0 && ts.Day == 0 && ts.Hour == 0 && ts.Minute == 0 &&
         ts.Second == 0 && ts.Fractions == 0;
}

bool IsSQLTimeStampOffsetBlank(const TSQLTimeStampOffset& ts) {
  return ts.Year == 0 && ts.Month == 0 && ts.Day == 0 && ts.Hour == 0 && ts.Minute == 0 &&
         ts.Second == 0 && ts.Fractions == 0 && ts.TimeZoneHour == 0 && ts.TimeZoneMinute == 0;
}

int CompareSQLTimeStamps(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  int64_t d = FirstDifference(a, b);
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

int64_t CompareSQLTimeStampOffsets(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b) {
  // Equal moments written in different zones compare as 0: 12:00 at +2:00 and 10:00 at +0:00. The
  // result is the difference of the first field that differs, so its sign counts, not its size.
  return FirstDifference(SQLTimeStampOffsetToUTC(a), SQLTimeStampOffsetToUTC(b));
}

// ---- conversions ----

TSQLTimeStamp SQLTimeStampOffsetToUTC(const TSQLTimeStampOffset& ts) {
  // The wall clock is UTC plus the offset, so it is taken away: 12:00 at +2:00 is 10:00 UTC.
  return ShiftMinutes(ts, -OffsetMinutes(ts));
}

TSQLTimeStamp SQLTimeStampOffsetFromUTC(const TSQLTimeStampOffset& ts) {
  // Here the fields are read as UTC and the zone says where to move them, so the offset is added.
  return ShiftMinutes(ts, OffsetMinutes(ts));
}

TSQLTimeStamp SQLTimeStampFromDateTime(double dateTime) {
  TSQLTimeStamp r{};
  DecodeInto(dateTime, r);
  return r;
}

double SQLTimeStampAsDateTime(const TSQLTimeStamp& ts) {
  // A blank record has no calendar date to encode, so it maps to 0 directly.
  return IsSQLTimeStampBlank(ts) ? 0 : RecordAsDateTime(ts);
}

double SQLTimeStampOffsetAsDateTime(const TSQLTimeStampOffset& ts) {
  return IsSQLTimeStampOffsetBlank(ts) ? 0 : RecordAsDateTime(ts);
}

TSQLTimeStampOffset SQLTimeStampOffsetFromDateTime(double dateTime) {
  int32_t m = GetLocalUtcOffsetMinutes();
  // The sign goes into the hour alone: -210 minutes give -3 and 30. Without abs the minutes would
  // be -30 and OffsetMinutes would count them the wrong way. The date and time are stored
  // unshifted.
  return SQLTimeStampOffsetFromDateTimeAndZone(dateTime, static_cast<int16_t>(m / 60),
                                               static_cast<int16_t>(std::abs(m) % 60));
}

TSQLTimeStampOffset SQLTimeStampOffsetFromDateTimeAndZone(double dateTime, int16_t zoneHour,
                                                          int16_t zoneMinute) {
  TSQLTimeStampOffset r{};
  DecodeInto(dateTime, r);
  r.TimeZoneHour = zoneHour;
  r.TimeZoneMinute = zoneMinute;
  return r;
}

// ---- validity ----

bool IsValidSQLTimeStamp(const TSQLTimeStamp& ts) { return ValidFields(ts); }

bool IsValidSQLTimeStampOffset(const TSQLTimeStampOffset& ts) {
  // The range is -12:59 to +14:00; at 14 hours no minutes may follow.
  return ValidFields(ts) && ts.TimeZoneHour >= -12 && ts.TimeZoneHour <= 14 &&
         ts.TimeZoneMinute <= 59 && (ts.TimeZoneHour != 14 || ts.TimeZoneMinute <= 0);
}

void CheckSQLTimeStamp(const TSQLTimeStamp& ts) {
  // Raises where IsValidSQLTimeStamp returns false, and lets a blank date pass, so a record with
  // just a time of day is accepted.
  CheckDate(ts);
  if (ts.Hour + ts.Minute + ts.Second > 0 && (ts.Hour > 23 || ts.Minute > 59 || ts.Second > 59))
    InvalidValues();
}

void CheckSQLTimeStampOffset(const TSQLTimeStampOffset& ts) {
  CheckDate(ts);
  int zoneHour = std::abs(ts.TimeZoneHour), zoneMinute = std::abs(ts.TimeZoneMinute);
  if (ts.Hour + ts.Minute + ts.Second + zoneHour + zoneMinute == 0) return;
  if (ts.Hour > 23 || ts.Second > 59 || ts.Minute > 59 || zoneHour > 14 ||
      ts.TimeZoneMinute > 59 || (zoneHour == 14 && ts.TimeZoneMinute > 0))
    InvalidValues();
}

// ---- text ----

bool TryStrToSQLTimeStamp(std::string_view text, TSQLTimeStamp& ts) {
  // Unlike other failures, empty text leaves ts untouched.
  if (text.empty()) return false;
  return TryStrToSQLTimeStampWith(text, ts, FormatSettings());
}

bool TryStrToSQLTimeStampFmt(std::string_view text, TSQLTimeStamp& ts,
                             const TFormatSettings& settings) {
  return TryStrToSQLTimeStampWith(text, ts, settings);
}

TSQLTimeStamp ParseSQLTimeStamp(std::string_view text) {
  // Set beforehand, because the call below can return without writing ts.
  TSQLTimeStamp ts = NullSQLTimeStamp;
  if (!TryStrToSQLTimeStamp(text, ts))
    throw EConvertError("Could not parse SQL TimeStamp string");
  return ts;
}

uint32_t ParseSQLTimeStampFractions(std::string_view text, const TFormatSettings& settings,
                                    int digits) {
  double value;
  if (!TryStrToDateTime(text, value, FormatSettings(), false)) return 0;
  int h, n, s, ms;
  DecodeTime(value, h, n, s, ms);
  const std::string sep(1, settings.TimeSeparator);

  // Find the hour, then the minute, then the second as written, and read the
  // digits after the one character (the decimal mark) that follows.
  std::string key = Decimal(h) + sep;
  size_t p = Pos(key, text);
  // An afternoon hour may be written on the 12-hour clock: 13 is looked for as "13:" and then as
  // "1:".
  if (p == 0 && h > 12) {
    key = Decimal(h - 12) + sep;
    p = Pos(key, text);
  }
  if (p == 0) return 0;
  // The - 1 keeps the separator at the front of rest, since the key of the seconds starts with it.
  std::string_view rest = CopyFrom(text, p + key.size() - 1);

  key = Decimal(n) + sep;
  p = Pos(key, rest);
  if (p == 0) return 0;
  rest = CopyFrom(rest, p + key.size() - 1);

  key = sep + Decimal(s);
  p = Pos(key, rest);
  if (p == 0 && s < 10) {
    key = sep + "0" + Decimal(s);
    p = Pos(key, rest);
  } else if (p == 1 && s == 0 && rest.substr(0, sep.size() + 2) == sep + "00") {
    key = sep + "00";
  }
  if (p == 0) return 0;
  rest = CopyFrom(rest, p + key.size() + 1);

  size_t run = 0;
  while (run < rest.size() && rest[run] >= '0' && rest[run] <= '9') ++run;
  if (run == 0) return 0;
  std::string digitsText(rest.substr(0, run));
  // Scales to the wanted number of digits by cutting or adding zeros: with 6, "5" becomes "500000"
  // and "1234567" becomes "123456".
  digitsText.resize(static_cast<size_t>(std::max(digits, 0)), '0');
  uint32_t v = 0;
  const char* end = digitsText.data() + digitsText.size();
  // Ten or more digits can exceed 32 bits, which raises. With no digits wanted the text is empty,
  // the conversion fails differently and v stays 0.
  if (std::from_chars(digitsText.data(), end, v).ec == std::errc::result_out_of_range)
    throw EConvertError(Format(SInvalidIntegerValue, {digitsText}));
  return v;
}

bool TryStrToSQLTimeStampOffset(std::string_view text, TSQLTimeStampOffset& ts) {
  if (text.empty()) return false;
  const TFormatSettings& settings = FormatSettings();

  // The zone follows the first blank after the first time separator.
  std::string_view dateTimeText = text;
  std::string_view zoneText;
  char signChar = 0;
  bool haveZone = false;
  // Starting at the first time separator skips the blank between date and time. In "1994-11-06
  // 08:49:37 -05:30" the walk stops at the blank before the sign, giving '-' and "05:30".
  size_t i = text.find(settings.TimeSeparator);
  if (i != std::string_view::npos) {
    while (i + 1 < text.size() && text[i] != ' ') ++i;
    // The walk stops on the last character at the latest, so this index is valid; blanks at the
    // end with nothing after them give no zone.
    if (text[i] == ' ') {
      dateTimeText = text.substr(0, i);
      while (i < text.size() && text[i] == ' ') ++i;
      if (i < text.size()) {
        haveZone = true;
        signChar = text[i];
        zoneText = text.substr(i + 1);
      }
    }
  }

  double value;
  bool parsed = TryStrToDateTime(dateTimeText, value, settings, false);
  double zone = haveZone ? StrToTime(zoneText, settings) : 0;
  if (!parsed) {
    ts = NullSQLTimeStampOffset;
    return false;
  }
  // This fills in the local zone, but the assignments below replace it: text without a zone ends
  // up at +00:00.
  ts = SQLTimeStampOffsetFromDateTime(value);
  if (ts.Fractions == 0) ts.Fractions = ParseSQLTimeStampFractions(dateTimeText, settings);
  int zh, zn, zs, zms;
  DecodeTime(zone, zh, zn, zs, zms);
  // The hour takes the sign and the minutes stay positive, the form OffsetMinutes expects.
  ts.TimeZoneHour = static_cast<int16_t>(signChar == '-' ? -zh : zh);
  ts.TimeZoneMinute = static_cast<int16_t>(zn);
  if (!IsValidSQLTimeStampOffset(ts)) {
    ts = NullSQLTimeStampOffset;
    return false;
  }
  return true;
}

TSQLTimeStampOffset ParseSQLTimeStampOffset(std::string_view text) {
  TSQLTimeStampOffset ts = NullSQLTimeStampOffset;
  if (!TryStrToSQLTimeStampOffset(text, ts))
    throw EConvertError("Could not parse SQL TimeStamp Offset string");
  return ts;
}

std::string FormatSQLTimeStamp(std::string_view format, const TSQLTimeStamp& ts,
                               const TFormatSettings& settings) {
  return TFormatter(ts, settings).Run(format);
}

// ---- holders and variant kinds ----

TSQLTimeStampData::TSQLTimeStampData(const TSQLTimeStamp& value) : FDateTime(value) {
  // The copy constructor delegates here, so copies are checked as well and copying a variant can
  // raise.
  CheckSQLTimeStamp(value);
}

TSQLTimeStampData::TSQLTimeStampData(const TSQLTimeStampData& other)
    : TSQLTimeStampData(other.FDateTime) {}

TSQLTimeStampOffsetData::TSQLTimeStampOffsetData(std::string_view text)
    : FDateTime(ParseSQLTimeStampOffset(text)) {}

TSQLTimeStampOffsetData::TSQLTimeStampOffsetData(const TSQLTimeStampOffset& value)
    : FDateTime(value) {
  CheckSQLTimeStampOffset(value);
}

TSQLTimeStampOffsetData::TSQLTimeStampOffsetData(const TSQLTimeStampOffsetData& other)
    : TSQLTimeStampOffsetData(other.FDateTime) {}

void TSQLTimeStampVariantType::Clear(TVariant& v) const {
  // Frees the holder that SetHolderVariant or CopyHolder released into the variant. The type code
  // and pointer of v are not reset here.
  delete static_cast<TSQLTimeStampData*>(v.Pointer());
}

void TSQLTimeStampVariantType::Copy(TVariant& dest, const TVariant& source, bool indirect) const {
  CopyHolder<TSQLTimeStampData>(dest, source, indirect, VarType());
}

int TSQLTimeStampVariantType::Compare(const TVariant& left, const TVariant& right) const {
  return CompareHolders<TSQLTimeStampData>(left, right, VarType(), CompareSQLTimeStamps);
}

const TSQLTimeStampData& TSQLTimeStampVariantType::GetInstance(const TVariant& v) {
  // Does not test the kind, so the caller must, as VariantToSQLTimeStamp does. The reference lasts
  // no longer than the holder in v.
  return HolderOf<TSQLTimeStampData>(v);
}

void TSQLTimeStampOffsetVariantType::Clear(TVariant& v) const {
  delete static_cast<TSQLTimeStampOffsetData*>(v.Pointer());
}

void TSQLTimeStampOffsetVariantType::Copy(TVariant& dest, const TVariant& source,
                                          bool indirect) const {
  CopyHolder<TSQLTimeStampOffsetData>(dest, source, indirect, VarType());
}

int TSQLTimeStampOffsetVariantType::Compare(const TVariant& left, const TVariant& right) const {
  // Orders by moment and not by wall clock, since both sides are moved to UTC first.
  return CompareHolders<TSQLTimeStampOffsetData>(left, right, VarType(), CompareSQLTimeStampOffsets);
}

const TSQLTimeStampOffsetData& TSQLTimeStampOffsetVariantType::GetInstance(const TVariant& v) {
  return HolderOf<TSQLTimeStampOffsetData>(v);
}

void RegisterSQLTimeStampVariantTypes() {
  // The objects made here supply the type codes; until then making a variant of either kind raises
  // EVariantError.
  gTimeStampType = std::make_unique<TSQLTimeStampVariantType>();
  gTimeStampOffsetType = std::make_unique<TSQLTimeStampOffsetVariantType>();
}

void UnregisterSQLTimeStampVariantTypes() {
  gTimeStampType.reset();
  gTimeStampOffsetType.reset();
}

uint16_t SQLTimeStampVariantCode() { return CodeOf(gTimeStampType.get()); }

uint16_t SQLTimeStampOffsetVariantCode() { return CodeOf(gTimeStampOffsetType.get()); }

void SetSQLTimeStampVariant(TVariant& v, const TSQLTimeStamp& ts) {
  SetHolderVariant<TSQLTimeStampData>(v, gTimeStampType.get(), ts);
}

TVariant MakeSQLTimeStampVariant(const TSQLTimeStamp& ts) {
  TVariant v;
  SetSQLTimeStampVariant(v, ts);
  return v;
}

TVariant MakeNullSQLTimeStampVariant() { return MakeSQLTimeStampVariant(NullSQLTimeStamp); }

bool IsSQLTimeStampVariant(const TVariant& v) { return IsOfKind(v, gTimeStampType.get()); }

TSQLTimeStamp VariantToSQLTimeStamp(const TVariant& v) {
  switch (v.VarType()) {
    case varEmpty:
    case varNull:
      return NullSQLTimeStamp;
    case varDouble:
    case varDate:
      return SQLTimeStampFromDateTime(v.AsDouble());
    default:
      // The code of this kind is known at run time at the earliest, so it cannot be a case label.
      // Text is not converted here, unlike in VariantToSQLTimeStampOffset.
      if (IsSQLTimeStampVariant(v)) return TSQLTimeStampVariantType::GetInstance(v).DateTime();
      InvalidCast();
  }
}

void SetSQLTimeStampOffsetVariant(TVariant& v, const TSQLTimeStampOffset& ts) {
  SetHolderVariant<TSQLTimeStampOffsetData>(v, gTimeStampOffsetType.get(), ts);
}

TVariant MakeSQLTimeStampOffsetVariant(const TSQLTimeStampOffset& ts) {
  TVariant v;
  SetSQLTimeStampOffsetVariant(v, ts);
  return v;
}

TVariant MakeNullSQLTimeStampOffsetVariant() {
  return MakeSQLTimeStampOffsetVariant(NullSQLTimeStampOffset);
}

bool IsSQLTimeStampOffsetVariant(const TVariant& v) { return IsOfKind(v, gTimeStampOffsetType.get()); }

TSQLTimeStampOffset VariantToSQLTimeStampOffset(const TVariant& v) {
  switch (v.VarType()) {
    case varEmpty:
    case varNull:
      return NullSQLTimeStampOffset;
    case varString:
    case varOleStr:
    case varUString:
      // Text is parsed with the default format settings and raises EConvertError when it is no
      // zoned date-time.
      return TextVariantToSQLTimeStampOffset(v);
    case varDouble:
    case varDate:
      return SQLTimeStampOffsetFromDateTime(v.AsDouble());
    default:
      if (IsSQLTimeStampOffsetVariant(v))
        return TSQLTimeStampOffsetVariantType::GetInstance(v).DateTime();
      InvalidCast();
  }
}

TSQLTimeStampOffset TextVariantToSQLTimeStampOffset(const TVariant& v) {
  return ParseSQLTimeStampOffset(v.AsString());
}

// ---- multi-byte text indexes ----

void MbcsCountChars(std::string_view s, int32_t maxChars, int32_t& charCount,
                    int32_t& byteCount) {
  // The byte limit is the whole text, so maxChars alone, or the end of s, stops the walk.
  const TCharWalk walk = WalkChars(s, maxChars, s.size());
  charCount = walk.Chars;
  byteCount = walk.Bytes;
}

int32_t MbcsCharToByteIndex(std::string_view s, int32_t charIndex) {
  if (charIndex < 1) return 0;
  const TCharWalk before = WalkChars(s, charIndex - 1, s.size());
  // Passes the characters before the wanted one, and gives 0 when the text ends first. With a
  // two-byte character followed by "a", index 2 has 2 bytes before it and the result is 3.
  if (before.Chars < charIndex - 1 || static_cast<size_t>(before.Bytes) >= s.size()) return 0;
  return before.Bytes + 1;
}

int32_t MbcsByteToCharIndex(std::string_view s, int32_t byteIndex) {
  if (byteIndex < 1 || static_cast<size_t>(byteIndex) > s.size()) return 0;
  // Counts characters that start within the first byteIndex bytes, so any byte of a character
  // gives its index: bytes 1 and 2 of a two-byte character give 1, and byte 3 gives 2.
  return WalkChars(s, INT32_MAX, static_cast<size_t>(byteIndex)).Chars;
}

int32_t MbcsByteToCharLength(std::string_view s, int32_t maxBytes) {
  if (maxBytes <= 0) return 0;
  // A character cut by the limit still counts, as it starts before it. A limit beyond the end
  // means the whole text.
  return WalkChars(s, INT32_MAX, static_cast<size_t>(maxBytes)).Chars;
}

int32_t MbcsCharToByteLength(std::string_view s, int32_t maxChars) {
  if (maxChars <= 0) return 0;
  return WalkChars(s, maxChars, s.size()).Bytes;
}

}  // namespace kx
