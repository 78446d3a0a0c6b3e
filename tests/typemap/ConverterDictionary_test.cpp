#include "typemap/ConverterDictionary.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>

namespace kx {
namespace {

using TPair = std::pair<uint16_t, uint16_t>;

std::unique_ptr<TOnDemandConverter> Entry(uint16_t source, uint16_t dest) {
  auto c = std::make_unique<TOnDemandConverter>();
  c->SourceDataType = source;
  c->DestDataType = dest;
  return c;
}

uint32_t Home(const TOnDemandConverterDictionary& d, TPair p) {
  return static_cast<uint32_t>(ConverterHash(p.first, p.second)) & static_cast<uint32_t>(d.BucketCount() - 1);
}

// Every entry lies at the end of an unbroken run of occupied buckets from
// its home bucket, so a probe from its home finds it.
std::string CheckProbeInvariant(const TOnDemandConverterDictionary& d) {
  const uint32_t mask = static_cast<uint32_t>(d.BucketCount() - 1);
  int32_t occupied = 0;
  for (int32_t i = 0; i < d.BucketCount(); ++i) {
    const auto& bucket = d.Bucket(i);
    if (bucket.Key == 0) continue;
    ++occupied;
    if (bucket.Key != ConverterHash(bucket.Value->SourceDataType, bucket.Value->DestDataType))
      return "bucket " + std::to_string(i) + " holds a wrong key";
    for (uint32_t j = static_cast<uint32_t>(bucket.Key) & mask; j != static_cast<uint32_t>(i); j = (j + 1) & mask)
      if (d.Bucket(static_cast<int32_t>(j)).Key == 0)
        return "free bucket " + std::to_string(j) + " cuts off bucket " + std::to_string(i);
  }
  if (occupied != d.Count()) return "count " + std::to_string(d.Count()) + " but " + std::to_string(occupied);
  return "";
}

// Values computed outside the code under test (Python, from the formula).
TEST(ConverterDictionary, HashOfTwoCodes) {
  struct Row {
    uint16_t code1, code2;
    int32_t key;
  } rows[] = {{0, 0, 43},          {1, 0, 4162},        {0, 1, 522},
              {7, 11, 26517},      {39, 1, 162799},     {101, 16, 420278},
              {65535, 0, 264302656}, {65535, 65535, 238554681}};
  for (const Row& r : rows)
    EXPECT_EQ(ConverterHash(r.code1, r.code2), r.key) << r.code1 << ", " << r.code2;
}

TEST(ConverterDictionary, GrowsFromNothingAtHalfLoad) {
  TOnDemandConverterDictionary d;
  EXPECT_EQ(d.BucketCount(), 0);
  EXPECT_EQ(d.Find(0, 0), nullptr);
  EXPECT_EQ(d.IndexOf(1, 2), -1);
  struct Row {
    int32_t buckets, threshold;
  } afterAdd[] = {{4, 2}, {4, 2}, {8, 4}, {8, 4}, {16, 8}, {16, 8}, {16, 8}, {16, 8}, {32, 16}};
  for (size_t i = 0; i < std::size(afterAdd); ++i) {
    d.Add(Entry(0, static_cast<uint16_t>(i)));
    EXPECT_EQ(d.Count(), static_cast<int32_t>(i + 1));
    EXPECT_EQ(d.BucketCount(), afterAdd[i].buckets) << "after add " << i + 1;
    EXPECT_EQ(d.GrowThreshold(), afterAdd[i].threshold) << "after add " << i + 1;
    EXPECT_EQ(CheckProbeInvariant(d), "") << "after add " << i + 1;
  }
  // (0, 0) has key 43: bucket 43 & 31 = 11 of 32, nothing collides with it.
  EXPECT_EQ(d.Bucket(11).Key, 43);
  for (uint16_t i = 0; i < std::size(afterAdd); ++i) EXPECT_NE(d.Find(0, i), nullptr) << i;
  d.Clear();
  EXPECT_EQ(d.Count(), 0);
  EXPECT_EQ(d.BucketCount(), 0);
  EXPECT_EQ(d.GrowThreshold(), 0);
  d.Add(Entry(1, 1));
  EXPECT_EQ(d.BucketCount(), 4);
}

TEST(ConverterDictionary, ReserveRoundsToPowersOfTwoAtThreeQuarters) {
  struct Row {
    int32_t capacity, buckets;
  } rows[] = {{0, 0},  {1, 4},   {3, 4},   {4, 8},     {6, 8},      {7, 16},
              {12, 16}, {13, 32}, {256, 512}, {1024, 2048}, {1536, 2048}, {1537, 4096}};
  for (const Row& r : rows) {
    TOnDemandConverterDictionary d(r.capacity);
    EXPECT_EQ(d.BucketCount(), r.buckets) << "capacity " << r.capacity;
    EXPECT_EQ(d.GrowThreshold(), r.buckets / 2) << "capacity " << r.capacity;
  }
  // 256 entries fit 512 buckets; the 257th doubles them.
  TOnDemandConverterDictionary d(256);
  for (uint16_t i = 0; i < 256; ++i) d.Add(Entry(i, 1));
  EXPECT_EQ(d.BucketCount(), 512);
  d.Add(Entry(999, 1));
  EXPECT_EQ(d.BucketCount(), 1024);
  EXPECT_EQ(CheckProbeInvariant(d), "");
}

TEST(ConverterDictionary, CapacityErrors) {
  auto expectCapacityError = [](auto&& action, const char* label) {
    try {
      action();
      ADD_FAILURE() << label << ": no error";
    } catch (const EDataTypeMappingError& e) {
      EXPECT_EQ(e.Message(), "List capacity out of bounds") << label;
    }
  };
  expectCapacityError([] { TOnDemandConverterDictionary d(-1); }, "negative capacity");
  expectCapacityError([] { TOnDemandConverterDictionary d(1 << 30); }, "capacity past the bucket limit");
  TOnDemandConverterDictionary d;
  for (uint16_t i = 0; i < 5; ++i) d.Add(Entry(i, i));
  expectCapacityError([&] { d.Reserve(4); }, "below the count");
  expectCapacityError([&] { d.Reserve(0); }, "0 with entries");
  EXPECT_EQ(d.Count(), 5);
  d.Reserve(d.BucketCount());  // the same bucket count: nothing happens
  EXPECT_EQ(d.BucketCount(), 16);
  d.Reserve(100);
  EXPECT_EQ(d.BucketCount(), 256);
  for (uint16_t i = 0; i < 5; ++i) EXPECT_NE(d.Find(i, i), nullptr) << i;
  EXPECT_EQ(CheckProbeInvariant(d), "");
}

TEST(ConverterDictionary, DuplicatePairIsRefused) {
  TOnDemandConverterDictionary d;
  d.Add(Entry(7, 11));
  d.Add(Entry(11, 7));
  try {
    d.Add(Entry(7, 11));
    ADD_FAILURE() << "no error";
  } catch (const EDataTypeMappingError& e) {
    EXPECT_EQ(e.Message(), "List does not allow duplicates");
  }
  EXPECT_EQ(d.Count(), 2);
  // The refused add still grew the table, which keeps both entries.
  EXPECT_EQ(d.BucketCount(), 8);
  EXPECT_NE(d.Find(7, 11), nullptr);
  EXPECT_NE(d.Find(11, 7), nullptr);
}

// Four pairs whose keys share home bucket 7 of 8 (three of them) or 0 (one)
// make a cluster that wraps from the last bucket to the first; removing its
// head shifts the rest back one bucket each.
TEST(ConverterDictionary, RemovalShiftsAWrappingClusterBack) {
  std::vector<TPair> home7, home0;
  for (uint16_t s = 1; s < 200 && (home7.size() < 3 || home0.empty()); ++s) {
    const uint32_t home = static_cast<uint32_t>(ConverterHash(s, 1)) & 7;
    if (home == 7 && home7.size() < 3) home7.push_back({s, 1});
    if (home == 0 && home0.empty()) home0.push_back({s, 1});
  }
  ASSERT_EQ(home7.size(), 3u);
  ASSERT_EQ(home0.size(), 1u);
  const TPair a = home7[0], b = home7[1], c = home7[2], e = home0[0];

  TOnDemandConverterDictionary d(4);
  ASSERT_EQ(d.BucketCount(), 8);
  for (TPair p : {a, b, c, e}) d.Add(Entry(p.first, p.second));
  EXPECT_EQ(Home(d, a), 7u);
  EXPECT_EQ(d.IndexOf(a.first, a.second), 7);
  EXPECT_EQ(d.IndexOf(b.first, b.second), 0);
  EXPECT_EQ(d.IndexOf(c.first, c.second), 1);
  EXPECT_EQ(d.IndexOf(e.first, e.second), 2);

  EXPECT_TRUE(d.Remove(a.first, a.second));
  EXPECT_EQ(d.Count(), 3);
  EXPECT_EQ(d.Find(a.first, a.second), nullptr);
  EXPECT_EQ(d.IndexOf(b.first, b.second), 7);
  EXPECT_EQ(d.IndexOf(c.first, c.second), 0);
  EXPECT_EQ(d.IndexOf(e.first, e.second), 1);
  EXPECT_EQ(d.Bucket(2).Key, 0);
  EXPECT_EQ(CheckProbeInvariant(d), "");

  // Removing from the middle keeps an entry that sits at its home bucket.
  d.Add(Entry(a.first, a.second));  // back to bucket 2, the end of the run
  EXPECT_EQ(d.IndexOf(a.first, a.second), 2);
  EXPECT_TRUE(d.Remove(c.first, c.second));
  EXPECT_EQ(d.IndexOf(b.first, b.second), 7);
  EXPECT_EQ(d.IndexOf(e.first, e.second), 0);  // home 0: moves onto its home
  EXPECT_EQ(d.IndexOf(a.first, a.second), 1);
  EXPECT_EQ(CheckProbeInvariant(d), "");

  EXPECT_FALSE(d.Remove(c.first, c.second));
  EXPECT_FALSE(d.Remove(999, 999));
  EXPECT_EQ(d.Count(), 3);
  TOnDemandConverterDictionary empty;
  EXPECT_FALSE(empty.Remove(1, 1));
}

// Random adds and removals over a small code range (many collisions) against
// a plain map; after each step the table holds what the map holds.
TEST(ConverterDictionary, RandomAddRemoveAgainstAModel) {
  std::mt19937 random(1234);
  std::uniform_int_distribution<int> code(0, 11);
  TOnDemandConverterDictionary d;
  std::map<TPair, bool> model;
  for (int step = 0; step < 4000; ++step) {
    const TPair p{static_cast<uint16_t>(code(random)), static_cast<uint16_t>(code(random))};
    const bool present = model.count(p) > 0;
    if (random() % 3 == 0) {
      EXPECT_EQ(d.Remove(p.first, p.second), present) << "step " << step;
      model.erase(p);
    } else if (present) {
      EXPECT_THROW(d.Add(Entry(p.first, p.second)), EDataTypeMappingError) << "step " << step;
    } else {
      d.Add(Entry(p.first, p.second));
      model[p] = true;
    }
    ASSERT_EQ(d.Count(), static_cast<int32_t>(model.size())) << "step " << step;
    const std::string broken = CheckProbeInvariant(d);
    ASSERT_EQ(broken, "") << "step " << step;
    for (uint16_t s = 0; s < 12; ++s)
      for (uint16_t t = 0; t < 12; ++t) {
        const TOnDemandConverter* found = d.Find(s, t);
        ASSERT_EQ(found != nullptr, model.count({s, t}) > 0) << "step " << step << " pair " << s << "," << t;
        if (found) {
          ASSERT_TRUE(found->SourceDataType == s && found->DestDataType == t);
        }
      }
  }
}

std::unique_ptr<TFetchConverter> Fetch(uint16_t dbType, int32_t lenMin, int32_t lenMax, int32_t scaleMin,
                                       int32_t scaleMax, uint16_t dest, uint16_t map) {
  auto f = std::make_unique<TFetchConverter>();
  *f = TFetchConverter{dbType, lenMin, lenMax, scaleMin, scaleMax, dest, map};
  return f;
}

// Entries for one database and destination type share a key; a lookup
// takes the first in probe order whose bounds hold the column.
TEST(ConverterDictionary, FetchLookupMatchesBoundsInProbeOrder) {
  TFetchConverterDictionary d;
  d.Add(Fetch(105, 1, 4, 0, 0, 8, 8));
  d.Add(Fetch(105, 5, 9, 0, 0, 8, 9));
  d.Add(Fetch(105, 10, -1, 0, 0, 8, 10));
  d.Add(Fetch(105, -1, -1, -1, -1, 16, 16));
  struct Row {
    int32_t length, scale;
    uint16_t dest;
    int expectedMap;  // 0: none
  } rows[] = {{3, 0, 8, 8},    {4, 0, 8, 8},     {5, 0, 8, 9},   {9, 0, 8, 9}, {10, 0, 8, 10},
              {38, 0, 8, 10},  {-1, 0, 8, 8},    {-1, -1, 8, 8}, {3, 2, 8, 0}, {0, 0, 8, 0},
              {20, 9, 16, 16}, {-1, -1, 16, 16}, {3, 0, 9, 0}};
  for (const Row& r : rows) {
    const TFetchConverter* f = d.Find(105, r.length, r.scale, r.dest);
    EXPECT_EQ(f ? f->MapDataType : 0, r.expectedMap) << "length " << r.length << " scale " << r.scale << " dest "
                                                      << r.dest;
  }
  EXPECT_EQ(d.Find(106, 3, 0, 8), nullptr);
  EXPECT_EQ(d.IndexOf(105, 5, 9, 0, 0, 8) >= 0, true);
  EXPECT_EQ(d.IndexOf(105, 5, 9, 0, 1, 8), -1);
  // Insertion compares all bounds but not the fetched type.
  EXPECT_THROW(d.Add(Fetch(105, 5, 9, 0, 0, 8, 10)), EDataTypeMappingError);
  d.Add(Fetch(105, 5, 9, 0, 1, 8, 10));
  EXPECT_EQ(d.Count(), 5);
}

}  // namespace
}  // namespace kx
