// The converter entries of a converter manager and the hash tables that hold
// them.
//
// TOnDemandConverter ties a pair of internal data types to the routines
// that convert a value each way and, optionally, derive a mapped field's
// length and scale.  TFetchConverter tells a provider's record set which
// internal type to fetch a database column as when a mapping rule asks for
// a given field type.
//
// Both tables are open-addressing hash tables with linear probing, keyed by
// ConverterHash of two 16-bit codes (on-demand: source and destination
// type; fetch: database type and destination type):
//   h   = 42 when both codes are 0, else
//         c1 ^ c2 ^ (c2 << 3) ^ (c1 << 6) ^ (c2 << 9) ^ (c1 << 12)   (32 bits)
//   key = ((h & 0x7FFFFFFF) + 1) & 0x7FFFFFFF      never 0: 0 marks a free bucket
// A probe starts at bucket key & (buckets - 1) and walks forward, wrapping,
// to the first free bucket; the stored key is compared before the entry.
// The bucket count is 0 or a power of two of at least 4, and the table
// doubles before an insertion that would take it past half full, so every
// probe ends at a free bucket.  Removal shifts the following entries of the
// cluster back (no tombstones), keeping every entry reachable from its home
// bucket and entries that share a key in their order.
//
// A table owns its entries, which keep their address while the table grows
// or other entries are removed.  It is filled during start-up; afterwards
// lookups only read it and may run on any thread at once.  Lookups never
// allocate.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "typemap/Convert.h"

namespace kx {

class TOnDemandConverter {
 public:
  uint16_t SourceDataType = 0;
  uint16_t DestDataType = 0;
  TCalcSizeFunc CalcLength = nullptr;  // optional
  TCalcSizeFunc CalcScale = nullptr;   // optional
  // Source type to destination type: reading a mapped field.
  TConvertProcedure Converter = nullptr;
  // Destination type back to source type: writing a mapped field.
  TConvertProcedure ReverseConverter = nullptr;
};

// Bounds are inclusive; -1 leaves a side open.
class TFetchConverter {
 public:
  uint16_t DBType = 0;
  int32_t DBLengthMin = -1;
  int32_t DBLengthMax = -1;
  int32_t DBScaleMin = -1;
  int32_t DBScaleMax = -1;
  uint16_t DestDataType = 0;  // what the mapping rule asks for
  uint16_t MapDataType = 0;   // what the record set fetches the column as
};

constexpr int32_t ConverterHash(uint16_t code1, uint16_t code2) {
  const uint32_t c1 = code1, c2 = code2;
  const uint32_t h = c1 == 0 && c2 == 0 ? 42u : c1 ^ c2 ^ (c2 << 3) ^ (c1 << 6) ^ (c2 << 9) ^ (c1 << 12);
  return static_cast<int32_t>(((h & 0x7FFFFFFFu) + 1) & 0x7FFFFFFFu);
}

// A described size inside the inclusive bounds of a rule or fetch entry:
// -1 for the size matches anything, -1 for a bound leaves that side open.
constexpr bool SizeInBounds(int32_t size, int32_t lowest, int32_t highest) {
  return size == -1 || ((lowest == -1 || size >= lowest) && (highest == -1 || size <= highest));
}

template <class TConverter>
class TConverterDictionary {
 public:
  struct TConverterDictionaryItem {
    int32_t Key = 0;  // 0: free bucket
    std::unique_ptr<TConverter> Value;
  };

  // Room for `capacity` entries (see Reserve).  A negative capacity raises
  // EDataTypeMappingError "List capacity out of bounds".
  explicit TConverterDictionary(int32_t capacity = 0) {
    if (capacity < 0) throw EDataTypeMappingError(std::string(SListCapacityOutOfBounds));
    Reserve(capacity);
  }
  TConverterDictionary(const TConverterDictionary&) = delete;
  TConverterDictionary& operator=(const TConverterDictionary&) = delete;

  int32_t Count() const { return FCount; }
  int32_t BucketCount() const { return static_cast<int32_t>(FItems.size()); }
  int32_t GrowThreshold() const { return FGrowThreshold; }
  // Bucket `index` (0 <= index < BucketCount()); Key 0 when free.
  const TConverterDictionaryItem& Bucket(int32_t index) const { return FItems[index]; }

  // Frees every entry and the buckets.
  void Clear() {
    FItems.clear();
    FItems.shrink_to_fit();
    FCount = 0;
    FGrowThreshold = 0;
  }
  // Nothing when the bucket count is `capacity` already.  Otherwise: below
  // Count() raises "List capacity out of bounds"; 0 clears; else the
  // smallest power of two c >= max(4, capacity), doubled when 3/4 c is
  // below capacity, becomes the bucket count.
  void Reserve(int32_t capacity);

  static int32_t Hash(uint16_t code1, uint16_t code2) { return ConverterHash(code1, code2); }

 protected:
  // The bucket of the first entry with `key` that `match` accepts, or -1;
  // `freeBucket` gets the free bucket that ended the probe (-1 without
  // buckets).
  template <class TMatch>
  int32_t Probe(int32_t key, const TMatch& match, int32_t* freeBucket = nullptr) const {
    if (freeBucket) *freeBucket = -1;
    if (FItems.empty()) return -1;
    const uint32_t mask = static_cast<uint32_t>(FItems.size()) - 1;
    for (uint32_t i = static_cast<uint32_t>(key) & mask;; i = (i + 1) & mask) {
      const TConverterDictionaryItem& item = FItems[i];
      if (item.Key == 0) {
        if (freeBucket) *freeBucket = static_cast<int32_t>(i);
        return -1;
      }
      if (item.Key == key && match(*item.Value)) return static_cast<int32_t>(i);
    }
  }
  // Grows when Count() has reached the threshold, then stores `value`
  // unless an entry that `same` accepts has `key` already: that raises
  // "List does not allow duplicates" and `value` is freed.
  template <class TMatch>
  void Insert(int32_t key, std::unique_ptr<TConverter> value, const TMatch& same) {
    if (FCount >= FGrowThreshold) SetCapacity(FItems.empty() ? 4 : GrowBucketCount());
    int32_t freeBucket;
    if (Probe(key, same, &freeBucket) >= 0)
      throw EDataTypeMappingError(std::string(SListDoesNotAllowDuplicates));
    FItems[freeBucket].Key = key;
    FItems[freeBucket].Value = std::move(value);
    ++FCount;
  }
  // Frees the entry in bucket `index` (occupied) and shifts back the rest of
  // its cluster.
  void RemoveAt(int32_t index);
  // A zeroed array of `bucketCount` buckets (a power of two above
  // Count()), threshold half of it; the entries go back in old bucket
  // order, each to the end of its probe.
  void SetCapacity(int32_t bucketCount);

 private:
  // Bucket counts stop at 2^30 so that doubling stays in 32 bits.
  static constexpr int32_t kMaxBucketCount = 1 << 30;

  int32_t GrowBucketCount() const;

  std::vector<TConverterDictionaryItem> FItems;
  int32_t FCount = 0;
  int32_t FGrowThreshold = 0;
};

class TOnDemandConverterDictionary : public TConverterDictionary<TOnDemandConverter> {
 public:
  using TConverterDictionary::TConverterDictionary;

  // Raises "List does not allow duplicates" when the pair is present.
  void Add(std::unique_ptr<TOnDemandConverter> converter);
  // The bucket of the pair, or -1.
  int32_t IndexOf(uint16_t sourceDataType, uint16_t destDataType) const {
    return Probe(Hash(sourceDataType, destDataType), [=](const TOnDemandConverter& c) {
      return c.SourceDataType == sourceDataType && c.DestDataType == destDataType;
    });
  }
  TOnDemandConverter* Find(uint16_t sourceDataType, uint16_t destDataType) const {
    const int32_t i = IndexOf(sourceDataType, destDataType);
    return i < 0 ? nullptr : Bucket(i).Value.get();
  }
  // Removes and frees the pair's entry; false when there is none.
  bool Remove(uint16_t sourceDataType, uint16_t destDataType);
};

class TFetchConverterDictionary : public TConverterDictionary<TFetchConverter> {
 public:
  using TConverterDictionary::TConverterDictionary;

  // Raises "List does not allow duplicates" when an entry with the same
  // database type, destination type and four bounds is present.
  void Add(std::unique_ptr<TFetchConverter> converter);
  // The bucket of the entry with exactly these six fields, or -1.
  int32_t IndexOf(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax, int32_t dbScaleMin,
                  int32_t dbScaleMax, uint16_t destDataType) const;
  // The first entry in probe order for the database and destination type
  // whose bounds hold the column's length and scale, or null.
  TFetchConverter* Find(uint16_t dbType, int32_t dbLength, int32_t dbScale, uint16_t destDataType) const;
};

}  // namespace kx
