// The generated zone and static region tables as a whole, against what
// Python's zoneinfo says of every region of tools/zone_regions.txt
// (make_zone_offsets.py writes it at build time into KX_ZONE_OFFSETS_FILE).
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oracle/call/OraTimeZone.h"

namespace kx {
namespace {

// One region as zoneinfo has it.
struct TZoneinfoRegion {
  bool Known = false;  // false: zoneinfo has no zone by that name
  int Id = 0;
  uint16_t Key = 0;
  std::string Name;
  int StandardMinutes = 0;
  int32_t FirstOffset = 0;
  std::vector<std::pair<int64_t, int32_t>> Changes;  // (UTC seconds, offset seconds)
};

// Names the tz database no longer has.  Two were links to zones it keeps,
// whose transitions their rows carry; two are left out of the table.
const std::map<std::string, std::string> kLinkedRegions = {
    {"Canada/East-Saskatchewan", "America/Regina"},
    {"US/Pacific-New", "America/Los_Angeles"},
};
const char* const kLeftOutRegions[] = {"CST", "PST"};

template <typename T>
T Number(std::string_view text, int base = 10) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size())
    throw std::runtime_error("zone offsets file: bad number " + std::string(text));
  return value;
}

std::vector<TZoneinfoRegion> ReadZoneinfoRegions() {
  std::ifstream in(KX_ZONE_OFFSETS_FILE);
  if (!in) throw std::runtime_error("cannot read " KX_ZONE_OFFSETS_FILE);
  std::vector<TZoneinfoRegion> regions;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, id, key, standard, first, count;
    TZoneinfoRegion r;
    words >> kind >> id >> key >> r.Name;
    r.Id = Number<int>(id);
    r.Key = Number<uint16_t>(key, 16);
    if (kind == "zone") {
      words >> standard >> first >> count;
      r.Known = true;
      r.StandardMinutes = Number<int>(standard);
      r.FirstOffset = Number<int32_t>(first);
      for (int n = Number<int>(count); n > 0; --n) {
        std::string at, offset;
        std::getline(in, line);
        std::istringstream change(line);
        change >> at >> offset;
        r.Changes.emplace_back(Number<int64_t>(at), Number<int32_t>(offset));
      }
    } else if (kind != "absent") {
      throw std::runtime_error("zone offsets file: bad line " + line);
    }
    regions.push_back(std::move(r));
  }
  return regions;
}

const std::vector<TZoneinfoRegion>& ZoneinfoRegions() {
  static const std::vector<TZoneinfoRegion> regions = ReadZoneinfoRegions();
  return regions;
}

// The zoneinfo zone a region's row follows: itself, or the zone it was a
// link to.  Null for a region left out.
const TZoneinfoRegion* ZoneinfoZoneOf(const TZoneinfoRegion& region) {
  std::string name = region.Name;
  if (auto link = kLinkedRegions.find(name); link != kLinkedRegions.end()) name = link->second;
  for (const TZoneinfoRegion& r : ZoneinfoRegions())
    if (r.Known && r.Name == name) return &r;
  return nullptr;
}

bool LeftOut(const std::string& name) {
  for (const char* n : kLeftOutRegions)
    if (name == n) return true;
  return false;
}

TEST(OraZoneTableAll, EveryRegionOfTheListHasItsRow) {
  const auto& regions = ZoneinfoRegions();
  ASSERT_EQ(regions.size(), 595u);
  EXPECT_EQ(OCITimeZones().size(), 593u);
  for (const TZoneinfoRegion& r : regions) {
    SCOPED_TRACE(r.Name);
    int row = ZoneRowOf(static_cast<uint8_t>(r.Key & 0xFF), static_cast<uint8_t>(r.Key >> 8));
    if (LeftOut(r.Name)) {
      EXPECT_FALSE(r.Known);
      EXPECT_EQ(row, -1);
      continue;
    }
    EXPECT_TRUE(r.Known || kLinkedRegions.count(r.Name) == 1);
    ASSERT_GE(row, 0);
    const TOCITimeZone& zone = OCITimeZones()[static_cast<size_t>(row)];
    EXPECT_EQ(zone.RegionId, r.Id);
    EXPECT_EQ(zone.Name, r.Name);
  }
}

// Every change of offset the table holds from 1800 to 2100, and none other,
// at the second zoneinfo gives; both sides of each change read through the
// lookup; after 2100 the last entry holds.
TEST(OraZoneTableAll, EveryRowChangesOffsetWhenZoneinfoDoes) {
  const int64_t after2100 = InstantOf({2101, 6, 1, 0, 0, 0, 0});
  int checked = 0;
  for (const TZoneinfoRegion& r : ZoneinfoRegions()) {
    if (LeftOut(r.Name)) continue;
    SCOPED_TRACE(r.Name);
    const TZoneinfoRegion* expected = ZoneinfoZoneOf(r);
    ASSERT_NE(expected, nullptr);
    int row = ZoneRowOf(static_cast<uint8_t>(r.Key & 0xFF), static_cast<uint8_t>(r.Key >> 8));
    ASSERT_GE(row, 0);
    const TOCITimeZone& zone = OCITimeZones()[static_cast<size_t>(row)];
    EXPECT_EQ(zone.Transitions[0].OffsetSeconds, expected->FirstOffset);
    std::vector<std::pair<int64_t, int32_t>> changes;
    for (int i = 1; i <= zone.TransitionCount; ++i)
      if (zone.Transitions[i].OffsetSeconds != zone.Transitions[i - 1].OffsetSeconds)
        changes.emplace_back(zone.Transitions[i].UtcSeconds, zone.Transitions[i].OffsetSeconds);
    EXPECT_EQ(changes.size(), expected->Changes.size());
    int32_t before = expected->FirstOffset;
    int wrong = 0;
    for (size_t i = 0; i < expected->Changes.size(); ++i) {
      auto [at, offset] = expected->Changes[i];
      std::pair<int64_t, int32_t> ours = i < changes.size() ? changes[i] : std::make_pair(int64_t{0}, 0);
      if ((ours != expected->Changes[i] || ZoneOffsetSecondsAtUtc(row, at - 1) != before ||
           ZoneOffsetSecondsAtUtc(row, at) != offset) &&
          ++wrong <= 3)
        ADD_FAILURE() << "change " << i << ": table " << ours.first << " " << ours.second << ", zoneinfo " << at
                      << " " << offset;
      before = offset;
    }
    EXPECT_EQ(wrong, 0);
    int hour, minute;
    TOCIDateTimeBytes bytes;
    bytes.Resize(OraTimeStampTZSize);
    SetDateBytes(bytes.Bytes(), 2101, 6, 1);
    SetTimeBytes(bytes.Bytes(), 0, 0, 0, 0);
    ZoneOffsetAt(bytes.Bytes(), row, hour, minute);
    EXPECT_EQ(hour * 60 + minute, before / 60);
    EXPECT_EQ(ZoneOffsetSecondsAtUtc(row, after2100), before);
    ++checked;
  }
  EXPECT_EQ(checked, 593);
}

TEST(OraZoneTableAll, StaticTableHoldsEveryZoneWithItsStandardOffset) {
  EXPECT_EQ(OCIRegionKeys().size(), OCITimeZones().size());
  for (const TZoneinfoRegion& r : ZoneinfoRegions()) {
    SCOPED_TRACE(r.Name);
    int index = RegionKeyIndex(r.Key);
    if (LeftOut(r.Name)) {
      EXPECT_EQ(index, -1);
      continue;
    }
    ASSERT_GE(index, 0);
    const TOCIRegionKey& key = OCIRegionKeys()[static_cast<size_t>(index)];
    int minutes = key.Hour * 60 + (key.Hour < 0 ? -key.Minute : key.Minute);
    EXPECT_EQ(minutes, ZoneinfoZoneOf(r)->StandardMinutes);
    EXPECT_LT(key.Minute, 60);
  }
}

}  // namespace
}  // namespace kx
