// Time-zone regions of TIMESTAMP WITH TIME ZONE values, and the moves of
// timestamp bytes between UTC and wall-clock time that the wire layer makes.
//
// Bytes 11 and 12 of a 13-byte timestamp (OraDateTime.h) hold its zone:
//   offset form  bit 7 of byte 11 clear: byte 11 = hour + 20, byte 12 =
//                minute + 60; bit 6 of byte 11 set marks bytes 0..10 as
//                local wall-clock time instead of UTC
//   region form  bit 7 of byte 11 set: region id = (byte 11 AND 0x7F) shl 6
//                OR (byte 12 AND 0xFC) shr 2, a 13-bit number; the two low
//                bits of byte 12 both set mark bytes 0..10 as local time
//
// The zone table maps region ids to tz database zones and their UTC offsets
// over time.  Its rows (zone bytes and zone name) come from the list of
// regions in tools/zone_regions.txt; tools/make_zone_table.py generates
// them at build time with their transitions from the build machine's tz
// database (no zone file is read at run time).  A region id that is not in
// the table raises SOra01882 with its number: a value is never read in a
// guessed zone.  The static region table holds every zone of the zone table
// by its zone-byte key with its standard offset: the lower offset of the
// zone's present rule (its winter time, also where that is the rule's
// daylight time, as Europe/Dublin's).
//
// Both tables are constant data; every routine is reentrant.  Each thread
// keeps the spans of time over which the rows it last read keep one offset,
// so that values of the same zone and day do not search the table again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "oracle/call/OraDateTime.h"

namespace kx {

// One change of a zone's offset: from UtcSeconds (seconds from 1970-01-01
// UTC) on, local time is UTC + OffsetSeconds.  Seconds, not minutes: the
// local mean times zones kept before standard time (Algiers +0:12:12) decide
// which side of a change a wall-clock time falls on.
struct TOCITimeZoneTransition {
  int64_t UtcSeconds;
  int32_t OffsetSeconds;
};

// A row of the zone table: Transitions holds TransitionCount + 1 entries;
// entry 0 (at 1800-01-01) carries the zone's earliest offset.  Changes run to
// the end of 2100; later instants take the last entry.
struct TOCITimeZone {
  int16_t RegionId;
  const char* Name;
  int32_t TransitionCount;
  const TOCITimeZoneTransition* Transitions;
};

// A row of the static region table: Key = byte 11 | byte 12 shl 8 (flag
// bits clear); the standard offset as an hour and a minute magnitude that
// takes the hour's sign.
struct TOCIRegionKey {
  uint16_t Key;
  int8_t Hour;
  uint8_t Minute;
};

// The zone from a zone value (TimeZoneOffsetOf): Row < 0 for a plain
// offset, else the zone-table row whose offset depends on the instant.
struct TOCIZoneValue {
  int32_t OffsetMinutes;
  int32_t Row;
};

// The generated zone table.
std::span<const TOCITimeZone> OCITimeZones();
std::span<const TOCIRegionKey> OCIRegionKeys();

// The static-table index of a key, -1 when absent.
int RegionKeyIndex(uint16_t key);
// The region id of zone bytes (region form assumed).
int RegionIdOf(uint8_t b11, uint8_t b12);
// The zone-table row of the region in zone bytes, -1 when absent.
int ZoneRowOf(uint8_t b11, uint8_t b12);
// ZoneRowOf, raising SOra01882 with the region number when absent.
int ZoneRowOrRaise(uint8_t b11, uint8_t b12);
// The offset of a zone-table row at a UTC instant, in seconds and in
// minutes truncated toward zero; and in minutes for a local wall-clock time
// (ResolveLocalOffsetSeconds).
int32_t ZoneOffsetSecondsAtUtc(int row, int64_t utcSeconds);
int32_t ZoneOffsetAtUtc(int row, int64_t utcSeconds);
int32_t ZoneOffsetAtLocal(int row, int64_t localSeconds);
// The zone hour and minute (both with the offset's sign) of a row at the
// date and time of the bytes (read as UTC).
void ZoneOffsetAt(std::span<const uint8_t> bytes, int row, int& hour, int& minute);

// A zone value of at least 6 bytes: byte 2 with bit 7 clear gives the offset
// (byte 4 - 60) x 60 + (byte 5 - 60); with bit 7 set, the region in bytes 2
// and 3 (an unknown one raises SOra01882).  A shorter value gives the
// process's local offset now.
TOCIZoneValue TimeZoneOffsetOf(std::span<const uint8_t> value);
// out = the bytes moved by `minutes`, without zone bytes: 11 bytes when the
// input is longer than 7, else 7; an input of 13 bytes or more gives 7 when
// its fraction is 0.
void ShiftTimeStampBytes(TOCIDateTimeBytes& out, std::span<const uint8_t> bytes, int64_t minutes);
// out = the bytes moved by the zone's offset (at the bytes' instant for a
// region) plus `extraMinutes`.
void ShiftTimeStampByZone(TOCIDateTimeBytes& out, std::span<const uint8_t> bytes,
                          TOCIZoneValue zone, int64_t extraMinutes);
// WITH LOCAL TIME ZONE values travel in the database's zone (`dbMinutes`)
// and are shown on the session's clock (`session`, as TimeZoneOffsetOf
// gives it).  A region's offset is the one in force at the value's UTC
// instant.
// out = the session's clock reading of a value in the database's zone.
void LocalTimeZoneToSession(TOCIDateTimeBytes& out, std::span<const uint8_t> bytes, TOCIZoneValue session,
                            int32_t dbMinutes);
// out = the value in the database's zone of a session's clock reading; in
// a region's repeated hour the earlier instant, in its skipped hour the
// offset in force before the change.
void SessionToLocalTimeZone(TOCIDateTimeBytes& out, std::span<const uint8_t> clock, TOCIZoneValue session,
                            int32_t dbMinutes);
// A WITH LOCAL TIME ZONE descriptor (type 70) shows its stored value moved
// by the process's local offset: these give it a clock reading to show, and
// read the one it shows.  Other types take and give their bytes as they are.
void SetShownClock(TOCIDateTime& value, std::span<const uint8_t> clock);
void ShownClock(TOCIDateTimeBytes& out, const TOCIDateTime& value);
// out = the local wall-clock TIMESTAMP of a 13-byte value (no zone bytes);
// a shorter value is copied.
void TimeStampTZToLocal(TOCIDateTimeBytes& out, std::span<const uint8_t> value);
// With `toLocal` on and 13 bytes: out = the value with bytes 0..10 moved to
// its local wall-clock time and the local mark set; otherwise (or when the
// value is already marked) a copy.
void TimeStampTZToUTC(TOCIDateTimeBytes& out, std::span<const uint8_t> value, bool toLocal);
// out = the value in the offset form with bytes 0..10 in UTC: a region
// replaced by its offset at the instant, a marked local time moved back to
// UTC; anything else copied.
void TimeStampTZRegionToOffset(TOCIDateTimeBytes& out, std::span<const uint8_t> value);

}  // namespace kx
