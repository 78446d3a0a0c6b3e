#include "oracle/call/OraTimeZone.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <limits>

#include "core/KxExceptions.h"
#include "core/KxFormat.h"

namespace kx {

namespace {

constexpr uint8_t kRegionBit = 0x80;
constexpr uint8_t kOffsetLocalMark = 0x40;
constexpr uint8_t kRegionLocalMarks = 0x03;
// The bit of the region form's flags that tells a local time.
constexpr uint8_t kRegionLocalBit = 0x02;

// The first 13 bytes of a value; an empty value stays empty.
std::span<const uint8_t> ZoneValueBytes(std::span<const uint8_t> value) {
  if (!value.empty() && value.size() < OraDateSize)
    throw EConvertError(Format(SNotDateTimeBytes, {static_cast<int64_t>(value.size())}));
  return value.first(std::min(value.size(), OraTimeStampTZSize));
}

int32_t OffsetFormMinutes(uint8_t b11, uint8_t b12) {
  return ((b11 & 0x3F) - 20) * 60 + (b12 - 60);
}

// Writes date and time fields into bytes 0..10 (0..6 of a DATE).
void PutParts(TOCIDateTimeBytes& out, const TOCIDateTimeParts& p) {
  SetDateBytes(out.Bytes(), p.Year, p.Month, p.Day);
  SetTimeBytes(out.Bytes(), p.Hour, p.Minute, p.Second, p.Nanoseconds);
}

TOCIDateTimeParts Shifted(TOCIDateTimeParts p, int64_t minutes) {
  ShiftDateTime(p.Year, p.Month, p.Day, p.Hour, p.Minute, minutes, true);
  return p;
}

// ShiftTimeStampBytes of a value whose date exists (years 1 to 9999, as
// the bytes spell them) and that moves less than a day either way, within
// those years: the common zone shifts, read and written on the bytes
// without the day numbers.  False, out untouched, for any other value.
bool ShiftByLessThanADay(TOCIDateTimeBytes& out, std::span<const uint8_t> bytes, int64_t minutes) {
  const size_t size = bytes.size();
  if ((size != OraDateSize && size < OraTimeStampSize) || minutes <= -1440 || minutes >= 1440) return false;
  const uint8_t* const b = bytes.data();
  int year = b[0] * 100 + b[1] - 10100;
  int month = b[2], day = b[3];
  const int hour = b[4] - 1, minute = b[5] - 1;
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59)
    return false;
  // Every month has 28 days: the month's length is needed past them only.
  if (day > 28 && day > DaysInMonth(year, month)) return false;
  int minuteOfDay = hour * 60 + minute + static_cast<int>(minutes);
  if (minuteOfDay >= 1440) {
    minuteOfDay -= 1440;
    if (day < 28 || day < DaysInMonth(year, month)) {
      ++day;
    } else if (month < 12) {
      ++month;
      day = 1;
    } else {
      if (year == 9999) return false;
      ++year;
      month = day = 1;
    }
  } else if (minuteOfDay < 0) {
    minuteOfDay += 1440;
    if (day > 1) {
      --day;
    } else if (month > 1) {
      --month;
      day = DaysInMonth(year, month);
    } else {
      if (year == 1) return false;
      --year;
      month = 12;
      day = 31;
    }
  }
  // The fraction stays; the zone bytes go, and a zero fraction with them.
  // Fixed-size copies and clears: a call to fill 13 bytes costs more than
  // the rest of the shift.
  uint8_t* const o = out.Data.data();
  std::memset(o + OraDateSize, 0, OraTimeStampTZSize - OraDateSize);
  std::memcpy(o, b, OraDateSize);
  out.Size = OraDateSize;
  if (size != OraDateSize && (size < OraTimeStampTZSize || (b[7] | b[8] | b[9] | b[10]) != 0)) {
    std::memcpy(o + OraDateSize, b + OraDateSize, OraTimeStampSize - OraDateSize);
    out.Size = OraTimeStampSize;
  }
  out.Data[0] = static_cast<uint8_t>(year / 100 + 100);
  out.Data[1] = static_cast<uint8_t>(year % 100 + 100);
  out.Data[2] = static_cast<uint8_t>(month);
  out.Data[3] = static_cast<uint8_t>(day);
  out.Data[4] = static_cast<uint8_t>(minuteOfDay / 60 + 1);
  out.Data[5] = static_cast<uint8_t>(minuteOfDay % 60 + 1);
  return true;
}

void PutZoneOffset(TOCIDateTimeBytes& out, int32_t minutes) {
  out.Data[11] = static_cast<uint8_t>(minutes / 60 + 20);
  out.Data[12] = static_cast<uint8_t>(minutes % 60 + 60);
}

}  // namespace

int RegionKeyIndex(uint16_t key) {
  auto keys = OCIRegionKeys();
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i].Key == key) return static_cast<int>(i);
  return -1;
}

int RegionIdOf(uint8_t b11, uint8_t b12) { return ((b11 & 0x7F) << 6) | ((b12 & 0xFC) >> 2); }

int ZoneRowOf(uint8_t b11, uint8_t b12) {
  int id = RegionIdOf(b11, b12);
  auto zones = OCITimeZones();
  for (size_t i = 0; i < zones.size(); ++i)
    if (zones[i].RegionId == id) return static_cast<int>(i);
  return -1;
}

int ZoneRowOrRaise(uint8_t b11, uint8_t b12) {
  int row = ZoneRowOf(b11, b12);
  if (row < 0) throw Exception(Format("%s (region %d)", {SOra01882, RegionIdOf(b11, b12)}));
  return row;
}

namespace {

// A span of UTC instants [From, To) over which a zone-table row keeps one
// offset.  Each thread keeps the last few it looked up: the values of a
// fetch or an array bind mostly share a zone and fall within months of each
// other, and the table is constant, so a span never goes stale (a session
// moved to another zone looks up that zone's rows).
struct TZoneSpan {
  int Row = -1;
  int64_t From = 0;
  int64_t To = 0;
  int32_t OffsetSeconds = 0;
};

constexpr size_t kKeptZoneSpans = 4;

struct TZoneSpans {
  std::array<TZoneSpan, kKeptZoneSpans> Spans;
  size_t Next = 0;
};

thread_local TZoneSpans tZoneSpans;

}  // namespace

int32_t ZoneOffsetSecondsAtUtc(int row, int64_t utcSeconds) {
  TZoneSpans& kept = tZoneSpans;
  for (const TZoneSpan& span : kept.Spans)
    if (span.Row == row && utcSeconds >= span.From && utcSeconds < span.To) return span.OffsetSeconds;
  const TOCITimeZone& zone = OCITimeZones()[static_cast<size_t>(row)];
  const TOCITimeZoneTransition* first = zone.Transitions + 1;
  const TOCITimeZoneTransition* last = zone.Transitions + zone.TransitionCount + 1;
  const TOCITimeZoneTransition* next =
      std::upper_bound(first, last, utcSeconds, [](int64_t t, const TOCITimeZoneTransition& e) {
        return t < e.UtcSeconds;
      });
  // Entry 0 holds for every instant before the first change, the last entry
  // for every instant after the last.
  TZoneSpan& span = kept.Spans[kept.Next];
  kept.Next = (kept.Next + 1) % kKeptZoneSpans;
  span.Row = row;
  span.From = next == first ? std::numeric_limits<int64_t>::min() : next[-1].UtcSeconds;
  span.To = next == last ? std::numeric_limits<int64_t>::max() : next->UtcSeconds;
  span.OffsetSeconds = next[-1].OffsetSeconds;
  return span.OffsetSeconds;
}

int32_t ZoneOffsetAtUtc(int row, int64_t utcSeconds) { return ZoneOffsetSecondsAtUtc(row, utcSeconds) / 60; }

int32_t ZoneOffsetAtLocal(int row, int64_t localSeconds) {
  auto offsetAtUtc = [row](int64_t utc) { return ZoneOffsetSecondsAtUtc(row, utc); };
  return ResolveLocalOffsetSeconds(localSeconds, offsetAtUtc) / 60;
}

void ZoneOffsetAt(std::span<const uint8_t> bytes, int row, int& hour, int& minute) {
  int32_t minutes = ZoneOffsetAtUtc(row, InstantOf(GetDateTimeBytes(bytes)));
  hour = minutes / 60;
  minute = minutes % 60;
}

TOCIZoneValue TimeZoneOffsetOf(std::span<const uint8_t> value) {
  if (value.size() >= 6) {
    if ((value[2] & kRegionBit) == 0) return {(value[4] - 60) * 60 + (value[5] - 60), -1};
    return {0, ZoneRowOrRaise(value[2], value[3])};
  }
  return {LocalOffsetAtUtc(std::time(nullptr)), -1};
}

void ShiftTimeStampBytes(TOCIDateTimeBytes& out, std::span<const uint8_t> bytes, int64_t minutes) {
  bytes = ZoneValueBytes(bytes);
  if (bytes.empty()) throw EConvertError("An empty value has no date and time");
  if (ShiftByLessThanADay(out, bytes, minutes)) return;
  TOCIDateTimeParts p = Shifted(GetDateTimeBytes(bytes), minutes);
  out.Data.fill(0);
  out.Size = static_cast<uint8_t>(bytes.size() > OraDateSize ? OraTimeStampSize : OraDateSize);
  PutParts(out, p);
  if (bytes.size() >= OraTimeStampTZSize)
    out.Resize(DateTimeDataSize(out.Bytes(), OCI_DTYPE_TIMESTAMP));
}

void ShiftTimeStampByZone(TOCIDateTimeBytes& out, std::span<const uint8_t> bytes,
                          TOCIZoneValue zone, int64_t extraMinutes) {
  int64_t minutes = extraMinutes;
  if (zone.Row < 0)
    minutes += zone.OffsetMinutes;
  else
    minutes += ZoneOffsetAtUtc(zone.Row, InstantOf(GetDateTimeBytes(ZoneValueBytes(bytes))));
  ShiftTimeStampBytes(out, bytes, minutes);
}

void LocalTimeZoneToSession(TOCIDateTimeBytes& out, std::span<const uint8_t> bytes, TOCIZoneValue session,
                            int32_t dbMinutes) {
  int64_t minutes = session.OffsetMinutes;
  if (session.Row >= 0) {
    TOCIDateTimeBytes utc;
    ShiftTimeStampBytes(utc, bytes, -static_cast<int64_t>(dbMinutes));
    minutes = ZoneOffsetAtUtc(session.Row, InstantOf(GetDateTimeBytes(utc.Bytes())));
  }
  ShiftTimeStampBytes(out, bytes, minutes - dbMinutes);
}

void SessionToLocalTimeZone(TOCIDateTimeBytes& out, std::span<const uint8_t> clock, TOCIZoneValue session,
                            int32_t dbMinutes) {
  int64_t minutes = session.OffsetMinutes;
  if (session.Row >= 0)
    minutes = ZoneOffsetAtLocal(session.Row, InstantOf(GetDateTimeBytes(ZoneValueBytes(clock))));
  ShiftTimeStampBytes(out, clock, dbMinutes - minutes);
}

void SetShownClock(TOCIDateTime& value, std::span<const uint8_t> clock) {
  value.SetBytes(clock);
  if (value.DescriptorType() != OCI_DTYPE_TIMESTAMP_LTZ || value.IsEmpty()) return;
  value.SetStoredParts(value.LocalToStored(GetDateTimeBytes(ZoneValueBytes(clock))));
}

void ShownClock(TOCIDateTimeBytes& out, const TOCIDateTime& value) {
  const std::span<const uint8_t> bytes = ZoneValueBytes(value.Bytes());
  out.Assign(bytes.first(std::min(bytes.size(), OraTimeStampSize)));
  if (value.DescriptorType() != OCI_DTYPE_TIMESTAMP_LTZ || out.Size == 0) return;
  PutParts(out, value.GetLocalParts());
}

void TimeStampTZToLocal(TOCIDateTimeBytes& out, std::span<const uint8_t> value) {
  value = ZoneValueBytes(value);
  if (value.size() < OraTimeStampTZSize) {
    out.Assign(value);
    return;
  }
  uint8_t b11 = value[11], b12 = value[12];
  bool region = (b11 & kRegionBit) != 0;
  if (region ? (b12 & kRegionLocalBit) != 0 : (b11 & kOffsetLocalMark) != 0) {
    out.Assign(value.first(OraTimeStampSize));
    return;
  }
  int32_t offset = region ? ZoneOffsetAtUtc(ZoneRowOrRaise(b11, b12), InstantOf(GetDateTimeBytes(value)))
                          : OffsetFormMinutes(b11, b12);
  if (!ShiftByLessThanADay(out, value, offset)) ShiftTimeStampBytes(out, value, offset);
}

void TimeStampTZToUTC(TOCIDateTimeBytes& out, std::span<const uint8_t> value, bool toLocal) {
  value = ZoneValueBytes(value);
  out.Assign(value);
  if (!toLocal || value.size() < OraTimeStampTZSize) return;
  uint8_t b11 = value[11], b12 = value[12];
  bool region = (b11 & kRegionBit) != 0;
  if (region ? (b12 & kRegionLocalBit) != 0 : (b11 & kOffsetLocalMark) != 0) return;
  TOCIDateTimeParts p = GetDateTimeBytes(value);
  int32_t offset;
  if (region) {
    offset = ZoneOffsetAtUtc(ZoneRowOrRaise(b11, b12), InstantOf(p));
    out.Data[12] = b12 | kRegionLocalMarks;
  } else {
    offset = OffsetFormMinutes(b11, b12);
    out.Data[11] = b11 | kOffsetLocalMark;
  }
  if (offset != 0) PutParts(out, Shifted(p, offset));
}

void TimeStampTZRegionToOffset(TOCIDateTimeBytes& out, std::span<const uint8_t> value) {
  value = ZoneValueBytes(value);
  out.Assign(value);
  if (value.size() < OraTimeStampTZSize) return;
  uint8_t b11 = value[11], b12 = value[12];
  TOCIDateTimeParts p = GetDateTimeBytes(value);
  if ((b11 & kRegionBit) != 0) {
    int row = ZoneRowOrRaise(b11, b12);
    int32_t offset;
    if ((b12 & kRegionLocalBit) != 0) {
      offset = ZoneOffsetAtLocal(row, InstantOf(p));
      if (offset != 0) PutParts(out, Shifted(p, -offset));
    } else {
      offset = ZoneOffsetAtUtc(row, InstantOf(p));
    }
    PutZoneOffset(out, offset);
  } else if ((b11 & kOffsetLocalMark) != 0) {
    out.Data[11] = b11 & 0x3F;
    int32_t offset = OffsetFormMinutes(b11, b12);
    if (offset != 0) PutParts(out, Shifted(p, -offset));
  }
}

}  // namespace kx
