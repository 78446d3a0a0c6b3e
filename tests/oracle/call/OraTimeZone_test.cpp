#include "oracle/call/OraTimeZone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

#include "DateTimeCases.h"
#include "DateTimeTestUtil.h"
#include "ScopedTimeZone.h"
#include "TestHex.h"
#include "ZoneChangeCases.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"

namespace kx {
namespace {

using test::FromHex;
using test::MessageOf;
using test::Show;
using test::ToHex;

// 13 bytes: the fields (UTC unless marked) and the two zone bytes.
TOCIDateTimeBytes TzBytes(const TOCIDateTimeParts& p, uint8_t b11, uint8_t b12) {
  TOCIDateTimeBytes v;
  v.Resize(13);
  SetDateBytes(v.Bytes(), p.Year, p.Month, p.Day);
  SetTimeBytes(v.Bytes(), p.Hour, p.Minute, p.Second, p.Nanoseconds);
  v.Data[11] = b11;
  v.Data[12] = b12;
  return v;
}

// Zone bytes of a region id, flags clear.
uint8_t RegionByte11(int id) { return static_cast<uint8_t>(0x80 | (id >> 6)); }
uint8_t RegionByte12(int id) { return static_cast<uint8_t>((id & 0x3F) << 2); }

int RowOf(int id) { return ZoneRowOf(RegionByte11(id), RegionByte12(id)); }

// Regions whose zone bytes are well known (Abidjan, Algiers, UTC, Zulu,
// St. John's, Cairo, W-SU), and CST, which the tz database does not have
// (region 1637, left out of the table).
TEST(OraZoneTable, RowsAndKeys) {
  const struct {
    uint8_t B11, B12;
    int Id;
    const char* Name;
  } rows[] = {{0x80, 0xA8, 42, "Africa/Abidjan"}, {0x80, 0x78, 30, "Africa/Algiers"},
              {0xD0, 0x04, 5121, "UTC"},          {0xA0, 0x70, 2076, "Zulu"},
              {0x81, 0xD8, 118, "America/St_Johns"}, {0x80, 0xB0, 44, "Africa/Cairo"},
              {0x8E, 0x48, 914, "W-SU"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    EXPECT_EQ(RegionIdOf(r.B11, r.B12), r.Id);
    int row = ZoneRowOf(r.B11, r.B12);
    ASSERT_GE(row, 0);
    EXPECT_EQ(row, RowOf(r.Id));
    EXPECT_STREQ(OCITimeZones()[static_cast<size_t>(row)].Name, r.Name);
    // The two flag bits of byte 12 are no part of the id.
    EXPECT_EQ(ZoneRowOf(r.B11, r.B12 | 3), row);
  }
  // Rows in the order of their names.
  EXPECT_EQ(RowOf(42), 0);
  EXPECT_EQ(RowOf(30), 3);
  EXPECT_EQ(RowOf(1637), -1);
  EXPECT_EQ(MessageOf([] { ZoneRowOrRaise(0x99, 0x94); }), std::string(SOra01882) + " (region 1637)");

  const struct {
    uint16_t Key;
    int Hour, Minute;
  } keys[] = {{0x7880, 1, 0}, {0xB080, 2, 0}, {0xD881, -3, 30}, {0x04D0, 0, 0}, {0x488E, 3, 0}};
  for (const auto& k : keys) {
    int index = RegionKeyIndex(k.Key);
    ASSERT_GE(index, 0) << k.Key;
    EXPECT_EQ(OCIRegionKeys()[static_cast<size_t>(index)].Hour, k.Hour);
    EXPECT_EQ(OCIRegionKeys()[static_cast<size_t>(index)].Minute, k.Minute);
  }
  // Byte 11 is the low byte of a key; CST's key is absent.
  EXPECT_EQ(RegionKeyIndex(0x8078), -1);
  EXPECT_EQ(RegionKeyIndex(0x9499), -1);
}

// Known entries: the instants at which Abidjan left local mean time
// (1912-01-01 00:16:08 UTC) and Algiers took WET (1911-03-10 23:50:39 UTC),
// the earliest offsets in minutes, and the number of Algiers' transitions
// (34; its change of 1891 has moved by days between tz database releases,
// so its instant is not fixed here).
TEST(OraZoneTable, KnownTransitions) {
  const TOCITimeZone& abidjan = OCITimeZones()[static_cast<size_t>(RowOf(42))];
  ASSERT_EQ(abidjan.TransitionCount, 1);
  EXPECT_EQ(abidjan.Transitions[0].OffsetSeconds / 60, -16);
  EXPECT_EQ(abidjan.Transitions[1].UtcSeconds, InstantOf({1912, 1, 1, 0, 16, 8, 0}));
  EXPECT_EQ(abidjan.Transitions[1].OffsetSeconds, 0);
  const TOCITimeZone& algiers = OCITimeZones()[static_cast<size_t>(RowOf(30))];
  ASSERT_EQ(algiers.TransitionCount, 34);
  EXPECT_EQ(algiers.Transitions[0].OffsetSeconds / 60, 12);
  EXPECT_EQ(algiers.Transitions[1].OffsetSeconds / 60, 9);
  EXPECT_EQ(algiers.Transitions[2].UtcSeconds, InstantOf({1911, 3, 10, 23, 50, 39, 0}));
  EXPECT_EQ(algiers.Transitions[2].OffsetSeconds, 0);
  for (int id : {5121, 2076}) {
    const TOCITimeZone& utc = OCITimeZones()[static_cast<size_t>(RowOf(id))];
    EXPECT_EQ(utc.TransitionCount, 0);
    EXPECT_EQ(utc.Transitions[0].OffsetSeconds, 0);
  }
}

TEST(OraZoneTable, TransitionsStartIn1800AndRise) {
  for (const TOCITimeZone& zone : OCITimeZones()) {
    SCOPED_TRACE(zone.Name);
    EXPECT_EQ(zone.Transitions[0].UtcSeconds, InstantOf({1800, 1, 1, 0, 0, 0, 0}));
    for (int i = 1; i <= zone.TransitionCount; ++i)
      EXPECT_LT(zone.Transitions[i - 1].UtcSeconds, zone.Transitions[i].UtcSeconds);
  }
}

TEST(OraZoneTable, OffsetsAtUtcTimesAgreeWithZoneinfo) {
  for (const auto& c : test::kRegionUtcCases) {
    TOCIDateTimeParts p{c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, 0};
    SCOPED_TRACE(Format("%d %s", {c.RegionId, Show(p)}));
    int row = RowOf(c.RegionId);
    ASSERT_GE(row, 0);
    EXPECT_EQ(ZoneOffsetAtUtc(row, InstantOf(p)), c.OffsetMinutes);
    int hour, minute;
    ZoneOffsetAt(TzBytes(p, 0, 0).Bytes(), row, hour, minute);
    EXPECT_EQ(hour * 60 + minute, c.OffsetMinutes);
    EXPECT_EQ(hour, c.OffsetMinutes / 60);
  }
}

TEST(OraZoneTable, OffsetsForWallClockTimesAgreeWithZoneinfo) {
  for (const auto& c : test::kRegionLocalCases) {
    TOCIDateTimeParts p{c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, 0};
    EXPECT_EQ(ZoneOffsetAtLocal(RowOf(c.RegionId), InstantOf(p)), c.OffsetMinutes)
        << c.RegionId << " " << Show(p);
  }
}

// The table's zones whose early offsets are not whole minutes, a second at
// a time at both edges of every change.
TEST(OraZoneTable, OffsetsAtEveryChangeAgreeWithZoneinfo) {
  int tables = 0;
  for (size_t zoneIndex = 0; zoneIndex < std::size(test::kChangeZones); ++zoneIndex) {
    const test::TChangeZone& zone = test::kChangeZones[zoneIndex];
    if (zone.RegionId < 0) continue;
    ++tables;
    int row = RowOf(zone.RegionId);
    ASSERT_GE(row, 0) << zone.Name;
    int wrong = 0;
    for (const auto& c : test::kWallOffsetCases) {
      if (c.Zone != static_cast<int>(zoneIndex)) continue;
      int32_t offset = ZoneOffsetAtLocal(row, c.LocalSeconds);
      if (offset != c.OffsetMinutes && ++wrong <= 5)
        ADD_FAILURE() << zone.Name << " " << Show(PartsOfInstant(c.LocalSeconds)) << ": " << offset
                      << " minutes, zoneinfo " << c.OffsetMinutes;
    }
    EXPECT_EQ(wrong, 0) << zone.Name;
  }
  EXPECT_GT(tables, 0);
}

// The offset in force at an instant, read by a walk over the row's changes.
int32_t OffsetByWalk(const TOCITimeZone& zone, int64_t utcSeconds) {
  int32_t offset = zone.Transitions[0].OffsetSeconds;
  for (int i = 1; i <= zone.TransitionCount && zone.Transitions[i].UtcSeconds <= utcSeconds; ++i)
    offset = zone.Transitions[i].OffsetSeconds;
  return offset;
}

// The spans a thread keeps answer as the table does: at both edges of every
// change of every row, asked again after the change's other side and after
// a neighbouring row, and far outside the table's years.
TEST(OraZoneTable, KeptSpansAnswerAsTheTable) {
  const auto zones = OCITimeZones();
  for (size_t row = 0; row < zones.size(); ++row) {
    const TOCITimeZone& zone = zones[row];
    const size_t other = (row + 1) % zones.size();
    SCOPED_TRACE(zone.Name);
    int wrong = 0;
    const auto check = [&](size_t r, int64_t t) {
      if (ZoneOffsetSecondsAtUtc(static_cast<int>(r), t) != OffsetByWalk(zones[r], t) && ++wrong <= 5)
        ADD_FAILURE() << zones[r].Name << " at " << t;
    };
    for (int i = 0; i <= zone.TransitionCount; ++i) {
      const int64_t change = zone.Transitions[i].UtcSeconds;
      for (int64_t t : {change + 1, change - 1, change, change - 1, change + 86400, change - 86400}) {
        check(row, t);
        check(other, t);
      }
    }
    for (int64_t t : {std::numeric_limits<int64_t>::min() / 2, int64_t{0}, std::numeric_limits<int64_t>::max() / 2})
      check(row, t);
    EXPECT_EQ(wrong, 0);
  }
}

TEST(OraZoneTable, EarliestAndLatestEntries) {
  int hour, minute;
  int abidjan = RowOf(42);
  ZoneOffsetAt(TzBytes({1900, 6, 1, 0, 0, 0, 0}, 0, 0).Bytes(), abidjan, hour, minute);
  EXPECT_EQ(std::make_pair(hour, minute), std::make_pair(0, -16));
  ZoneOffsetAt(TzBytes({2000, 1, 1, 0, 0, 0, 0}, 0, 0).Bytes(), abidjan, hour, minute);
  EXPECT_EQ(std::make_pair(hour, minute), std::make_pair(0, 0));
  ZoneOffsetAt(TzBytes({1799, 12, 31, 0, 0, 0, 0}, 0, 0).Bytes(), abidjan, hour, minute);
  EXPECT_EQ(std::make_pair(hour, minute), std::make_pair(0, -16));
  ZoneOffsetAt(TzBytes({-4712, 1, 1, 0, 0, 0, 0}, 0, 0).Bytes(), abidjan, hour, minute);
  EXPECT_EQ(std::make_pair(hour, minute), std::make_pair(0, -16));
  ZoneOffsetAt(TzBytes({2101, 1, 1, 0, 0, 0, 0}, 0, 0).Bytes(), RowOf(30), hour, minute);
  EXPECT_EQ(std::make_pair(hour, minute), std::make_pair(1, 0));
}

TEST(OraZoneValues, RegionValuesReadThroughTheTable) {
  // Algiers kept summer time in 1978 (+02:00); the offset in force is the
  // one of the latest change before the instant.
  const int64_t instant = InstantOf({1978, 7, 1, 10, 0, 0, 0});
  TOCIDateTime v(OCI_DTYPE_TIMESTAMP_TZ);
  v.SetBytes(TzBytes({1978, 7, 1, 10, 0, 0, 0}, RegionByte11(30), RegionByte12(30)).Bytes());
  int hour, minute;
  v.GetTimeZoneOffset(hour, minute);
  int expected = 0;
  int64_t latest = INT64_MIN;
  for (const auto& c : test::kRegionUtcCases) {
    int64_t at = InstantOf({c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, 0});
    if (c.RegionId == 30 && at <= instant && at > latest) {
      latest = at;
      expected = c.OffsetMinutes;
    }
  }
  EXPECT_EQ(expected, 120);
  EXPECT_EQ(hour * 60 + minute, expected);
  int y, m, d, h, mi, s;
  uint32_t ns;
  v.GetDate(y, m, d);
  v.GetTime(h, mi, s, ns);
  EXPECT_EQ(Show({y, m, d, h, mi, s, ns}), Show(PartsOfInstant(instant + expected * 60)));

  // An unknown region is never read in a guessed zone.
  v.SetBytes(TzBytes({2024, 1, 1, 10, 0, 0, 0}, 0x99, 0x94).Bytes());
  std::string message = MessageOf([&] { v.GetTimeZoneOffset(hour, minute); });
  EXPECT_EQ(message, std::string(SOra01882) + " (region 1637)");
  EXPECT_EQ(MessageOf([&] { v.GetDate(y, m, d); }), message);
  EXPECT_EQ(MessageOf([&] { v.ToText("HH24:MI", 0); }), message);
}

TEST(OraZoneValues, TimeStampTZToLocal) {
  TOCIDateTimeBytes out;
  TimeStampTZToLocal(out, TzBytes({2024, 1, 1, 10, 0, 0, 0}, 22, 60).Bytes());
  EXPECT_EQ(ToHex(out.Bytes()), "787c01010d0101");
  TimeStampTZToLocal(out, TzBytes({2024, 1, 1, 10, 0, 0, 5}, 22, 60).Bytes());
  EXPECT_EQ(ToHex(out.Bytes()), "787c01010d010100000005");
  // Marked as local already: bytes 0..10 as they are.
  TimeStampTZToLocal(out, TzBytes({2024, 1, 1, 10, 0, 0, 0}, 22 | 0x40, 60).Bytes());
  EXPECT_EQ(ToHex(out.Bytes()), "787c01010b010100000000");
  // Region values resolve through the table: UTC (id 5121, which has
  // bit 6 of byte 11 set) and Abidjan in 1900 (-00:16).
  TimeStampTZToLocal(out, TzBytes({2024, 1, 1, 10, 0, 0, 0}, 0xD0, 0x04).Bytes());
  EXPECT_EQ(ToHex(out.Bytes()), "787c01010b0101");
  TimeStampTZToLocal(out, TzBytes({1900, 6, 1, 0, 10, 0, 0}, 0x80, 0xA8).Bytes());
  EXPECT_EQ(ToHex(out.Bytes()), "7764051f183701");
  EXPECT_EQ(MessageOf([&] { TimeStampTZToLocal(out, TzBytes({2024, 1, 1, 10, 0, 0, 0}, 0x99, 0x94).Bytes()); }),
            std::string(SOra01882) + " (region 1637)");
  TimeStampTZToLocal(out, FromHex("787c01010b0101"));
  EXPECT_EQ(ToHex(out.Bytes()), "787c01010b0101");
}

TEST(OraZoneValues, ToUtcMarksLocalTimeAndRegionToOffsetTurnsItBack) {
  TOCIDateTimeBytes local, back;
  TOCIDateTimeBytes value = TzBytes({2024, 1, 1, 10, 0, 0, 0}, 22, 60);
  TimeStampTZToUTC(local, value.Bytes(), true);
  EXPECT_EQ(ToHex(local.Bytes()), "787c01010d010100000000563c");
  TimeStampTZRegionToOffset(back, local.Bytes());
  EXPECT_EQ(ToHex(back.Bytes()), ToHex(value.Bytes()));
  // Switch off, short values and marked values are copied.
  TimeStampTZToUTC(back, value.Bytes(), false);
  EXPECT_EQ(ToHex(back.Bytes()), ToHex(value.Bytes()));
  TimeStampTZToUTC(back, local.Bytes(), true);
  EXPECT_EQ(ToHex(back.Bytes()), ToHex(local.Bytes()));
  TimeStampTZToUTC(back, FromHex("787c01010b0101"), true);
  EXPECT_EQ(ToHex(back.Bytes()), "787c01010b0101");

  // Regions: the local time at the instant, both flag bits set; back to UTC
  // in the offset form at that instant.
  TOCIDateTimeBytes region = TzBytes({1900, 6, 1, 0, 10, 0, 0}, 0x80, 0xA8);
  TimeStampTZToUTC(local, region.Bytes(), true);
  EXPECT_EQ(ToHex(local.Bytes()), "7764051f1837010000000080ab");
  TimeStampTZRegionToOffset(back, local.Bytes());
  EXPECT_EQ(ToHex(back.Bytes()), "77640601010b0100000000142c");
  TimeStampTZRegionToOffset(back, region.Bytes());
  EXPECT_EQ(ToHex(back.Bytes()), "77640601010b0100000000142c");
  // A region the table does not have: ORA-01882, not a standard offset.
  EXPECT_EQ(MessageOf([&] { TimeStampTZRegionToOffset(back, TzBytes({2024, 1, 1, 0, 0, 0, 0}, 0x99, 0x94).Bytes()); }),
            std::string(SOra01882) + " (region 1637)");
  // Plain offset values pass unchanged.
  TimeStampTZRegionToOffset(back, value.Bytes());
  EXPECT_EQ(ToHex(back.Bytes()), ToHex(value.Bytes()));
}

// St. John's keeps -3:30 in winter and -2:30 in summer: a region value
// takes the offset in force at its instant.
TEST(OraZoneValues, RegionToOffsetAtTheInstant) {
  TOCIDateTimeBytes out;
  TimeStampTZRegionToOffset(out, TzBytes({2024, 1, 1, 0, 0, 0, 0}, 0x81, 0xD8).Bytes());
  EXPECT_EQ(ToHex(out.Bytes()), "787c010101010100000000111e");
  TimeStampTZRegionToOffset(out, TzBytes({2024, 7, 1, 0, 0, 0, 0}, 0x81, 0xD8).Bytes());
  EXPECT_EQ(ToHex(out.Bytes()), "787c070101010100000000121e");
}

TEST(OraZoneValues, RegionRoundTripThroughLocalTimeInEveryRow) {
  for (const auto& c : test::kRegionUtcCases) {
    TOCIDateTimeParts p{c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, 0};
    if (p.Year < 1801 || p.Year > 2100) continue;
    TOCIDateTimeBytes value = TzBytes(p, RegionByte11(c.RegionId), RegionByte12(c.RegionId)), local, back;
    TimeStampTZToUTC(local, value.Bytes(), true);
    EXPECT_EQ(Show(GetDateTimeBytes(local.Bytes())), Show(PartsOfInstant(InstantOf(p) + c.OffsetMinutes * 60)));
    TimeStampTZRegionToOffset(back, value.Bytes());
    EXPECT_EQ(Show(GetDateTimeBytes(back.Bytes())), Show(p));
    EXPECT_EQ((back.Data[11] - 20) * 60 + (back.Data[12] - 60), c.OffsetMinutes) << c.RegionId << " " << Show(p);
  }
}

TEST(OraZoneValues, TimeZoneOffsetOfZoneValues) {
  TOCIZoneValue zone = TimeZoneOffsetOf(FromHex("0000 1400 3f4e"));
  EXPECT_EQ(zone.Row, -1);
  EXPECT_EQ(zone.OffsetMinutes, 3 * 60 + 18);
  zone = TimeZoneOffsetOf(FromHex("0000 d004 0000"));
  EXPECT_EQ(zone.Row, RowOf(5121));
  EXPECT_EQ(MessageOf([] { TimeZoneOffsetOf(FromHex("0000 9994 0000")); }),
            std::string(SOra01882) + " (region 1637)");
  test::TScopedTimeZone kathmandu("Asia/Kathmandu");
  zone = TimeZoneOffsetOf(FromHex("00"));
  EXPECT_EQ(zone.Row, -1);
  EXPECT_EQ(zone.OffsetMinutes, 345);
}

TEST(OraZoneValues, ShiftTimeStampBytes) {
  const struct {
    const char* In;
    int Minutes;
    const char* Out;
  } rows[] = {
      {"787c0105020304", 60, "787c0105030304"},
      {"787c0105020304", -180, "787c0104170304"},
      {"787c0105020304 00000000", 0, "787c0105020304 00000000"},
      {"787c0105020304 00000009", 1440, "787c0106020304 00000009"},
      {"787c0105020304 00000000 163c", 30, "787c0105022104"},
      {"787c0105020304 00000009 163c", 30, "787c0105022104 00000009"},
      {"787c0c1f183c3c", 1, "787d010101013c"},
      // The last minute of a day, either side of midnight, a leap day, and
      // twelve bytes (the zone's first byte only).
      {"787c0105183c01", 0, "787c0105183c01"},
      {"787c0105183c01", 1, "787c0106010101"},
      {"787c0105010101", -1, "787c0104183c01"},
      {"787c021d183c01", 1, "787c0301010101"},
      {"787c0105020304 00000009 16", 30, "787c0105022104 00000009"},
      {"64650101010101", 0, "64650101010101"},
      {"c7c70c1f183c3c", -1439, "c7c70c1f01013c"},
      // Across the end of a month, a year, a leap day, and the ends of the
      // years 1 to 9999 (which the day numbers take past).
      {"787c011f183c01", 120, "787c0201023c01"},
      {"787b0c1f170101 00000009 163c", 120, "787c0101010101 00000009"},
      {"787c0301010101", -1, "787c021d183c01"},
      {"787b0301010101", -1, "787b021c183c01"},
      {"787c0101020101", -120, "787b0c1f180101"},
      {"64650101010101", 1439, "64650101183c01"},
      {"c7c70c1f183c01", -1439, "c7c70c1f010101"},
      {"787b0c1f183c01", 1439, "787c0101183b01"},
      {"787c0101010101", -1439, "787b0c1f010201"},
      // The 28th and later days: a month's length decides the next day.
      {"787b021c183c01", 1, "787b0301010101"},
      {"787c021c183c01", 1, "787c021d010101"},
      {"787c011e183c01", 1, "787c011f010101"},
      {"787c041e183c01", 1, "787c0501010101"},
      {"787c0c1d183c01", 1, "787c0c1e010101"},
      // Eleven and twelve bytes keep a zero fraction; thirteen drop it.
      {"787c0105020304 00000000 16", 30, "787c0105022104 00000000"},
      {"787c0105020304 00000000", 30, "787c0105022104 00000000"},
  };
  TOCIDateTimeBytes out;
  for (const auto& r : rows) {
    ShiftTimeStampBytes(out, FromHex(r.In), r.Minutes);
    EXPECT_EQ(ToHex(out.Bytes()), ToHex(FromHex(r.Out))) << r.In << " " << r.Minutes;
  }
  ShiftTimeStampByZone(out, FromHex("77640601010b01"), {0, RowOf(42)}, 5);
  EXPECT_EQ(ToHex(out.Bytes()), "7764051f183c01");
  ShiftTimeStampByZone(out, FromHex("77640601010b01"), {-90, -1}, 5);
  EXPECT_EQ(ToHex(out.Bytes()), "7764051f172e01");
  EXPECT_THROW(ShiftTimeStampBytes(out, FromHex("7764"), 1), EConvertError);
  // Dates that do not exist and times that are no time of day, whether or
  // not the shift leaves the day.
  for (const char* in : {"787c021e020304", "787c0d01020304", "787c0100020304", "787c0101190104", "787c0101013d04",
                         "64640101010101", "787b021d020304", "787c041f020304", "787c0120020304"})
    for (const int minutes : {0, 1, -1, 1440}) {
      EXPECT_THROW(ShiftTimeStampBytes(out, FromHex(in), minutes), EConvertError) << in << " " << minutes;
    }
  EXPECT_THROW(ShiftTimeStampBytes(out, {}, 1), EConvertError);
}

}  // namespace
}  // namespace kx
