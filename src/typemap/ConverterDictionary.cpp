/*
 * Sizes, rebuilds and compacts the open-addressing tables, and gives the two converter kinds their
 * own tests for equal entries. Add hashes two type codes and hands the key and a match function to
 * Insert, which rebuilds the table through SetCapacity when it is at its threshold. Lookups repeat
 * the same hash and probe, so an entry can be found only while no free bucket lies between its
 * home bucket and its place. SetCapacity and RemoveAt both restore that state before they return.
 */
#include "typemap/ConverterDictionary.h"

namespace kx {

namespace {

// Entries at most this many: Reserve's doubling of a power of two stays
// within the bucket limit.
constexpr int32_t kMaxReserve = 1 << 29;

[[noreturn]] void RaiseCapacityOutOfBounds() {
  throw EDataTypeMappingError(std::string(SListCapacityOutOfBounds));
}

}  // namespace

template <class TConverter>
void TConverterDictionary<TConverter>::Reserve(int32_t capacity) {
  if (capacity == BucketCount()) return;
  if (capacity < FCount) RaiseCapacityOutOfBounds();
  if (capacity == 0) {
    Clear();
    return;
  }
  if (capacity > kMaxReserve) RaiseCapacityOutOfBounds();
  int32_t buckets = 4;
  while (buckets < capacity) buckets *= 2;
  // Keeps at least a quarter of the buckets free, so the count stays above FCount and probes can
  // end: capacity 6 gets 8 buckets, 7 gets 16 and 256 gets 512.
  if (buckets / 4 * 3 < capacity) buckets *= 2;
  SetCapacity(buckets);
}

template <class TConverter>
int32_t TConverterDictionary<TConverter>::GrowBucketCount() const {
  if (BucketCount() >= kMaxBucketCount) RaiseCapacityOutOfBounds();
  return BucketCount() * 2;
}

template <class TConverter>
void TConverterDictionary<TConverter>::SetCapacity(int32_t bucketCount) {
  // Allocated before any member changes, so a failed allocation leaves the table as it was.
  std::vector<TConverterDictionaryItem> old(static_cast<size_t>(bucketCount));
  old.swap(FItems);
  FGrowThreshold = bucketCount / 2;
  const uint32_t mask = static_cast<uint32_t>(bucketCount) - 1;
  for (TConverterDictionaryItem& item : old) {
    if (item.Key == 0) continue;
    // With 8 buckets the mask is 7, and key 13 starts at bucket 5. The entries are already
    // distinct, so the first free bucket will do without a match test.
    uint32_t i = static_cast<uint32_t>(item.Key) & mask;
    while (FItems[i].Key != 0) i = (i + 1) & mask;
    FItems[i] = std::move(item);
  }
}

template <class TConverter>
void TConverterDictionary<TConverter>::RemoveAt(int32_t index) {
  const uint32_t mask = static_cast<uint32_t>(FItems.size()) - 1;
  uint32_t hole = static_cast<uint32_t>(index);
  FItems[hole] = TConverterDictionaryItem();
  --FCount;
  // An entry may fill the hole when the hole lies on its probe path, that
  // is between its home bucket and its bucket, cyclically.
  for (uint32_t i = (hole + 1) & mask; FItems[i].Key != 0; i = (i + 1) & mask) {
    const uint32_t home = static_cast<uint32_t>(FItems[i].Key) & mask;
    // With 8 buckets, hole 7 and i 1, an entry with home 6 gives 3 >= 2 and moves; one with home 0
    // gives 1 >= 2 and stays, but the scan goes on, as later entries may still need the hole.
    if (((i - home) & mask) >= ((i - hole) & mask)) {
      FItems[hole] = std::move(FItems[i]);
      // Moving empties only the pointer; the key must be zeroed too, or the bucket would still
      // count as occupied.
      FItems[i] = TConverterDictionaryItem();
      hole = i;
    }
  }
}

template class TConverterDictionary<TOnDemandConverter>;
template class TConverterDictionary<TFetchConverter>;

void TOnDemandConverterDictionary::Add(std::unique_ptr<TOnDemandConverter> converter) {
  const uint16_t source = converter->SourceDataType, dest = converter->DestDataType;
  Insert(Hash(source, dest), std::move(converter), [=](const TOnDemandConverter& c) {
    return c.SourceDataType == source && c.DestDataType == dest;
  });
}

bool TOnDemandConverterDictionary::Remove(uint16_t sourceDataType, uint16_t destDataType) {
  const int32_t i = IndexOf(sourceDataType, destDataType);
  if (i < 0) return false;
  RemoveAt(i);
  return true;
}

void TFetchConverterDictionary::Add(std::unique_ptr<TFetchConverter> converter) {
  const TFetchConverter& n = *converter;
  const int32_t key = Hash(n.DBType, n.DestDataType);
  // Captures a copy of the entry, not a reference. MapDataType is not compared, so entries that
  // differ only there are duplicates.
  const auto same = [n](const TFetchConverter& c) {
    return c.DBType == n.DBType && c.DestDataType == n.DestDataType && c.DBLengthMin == n.DBLengthMin &&
           c.DBLengthMax == n.DBLengthMax && c.DBScaleMin == n.DBScaleMin && c.DBScaleMax == n.DBScaleMax;
  };
  Insert(key, std::move(converter), same);
}

int32_t TFetchConverterDictionary::IndexOf(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                                           int32_t dbScaleMin, int32_t dbScaleMax,
                                           uint16_t destDataType) const {
  return Probe(Hash(dbType, destDataType), [=](const TFetchConverter& c) {
    return c.DBType == dbType && c.DestDataType == destDataType && c.DBLengthMin == dbLengthMin &&
           c.DBLengthMax == dbLengthMax && c.DBScaleMin == dbScaleMin && c.DBScaleMax == dbScaleMax;
  });
}

TFetchConverter* TFetchConverterDictionary::Find(uint16_t dbType, int32_t dbLength, int32_t dbScale,
                                                 uint16_t destDataType) const {
  // The key leaves out the bounds, so all ranges for one type pair share a probe path.
  const int32_t i = Probe(Hash(dbType, destDataType), [=](const TFetchConverter& c) {
    return c.DBType == dbType && c.DestDataType == destDataType &&
           SizeInBounds(dbLength, c.DBLengthMin, c.DBLengthMax) &&
           SizeInBounds(dbScale, c.DBScaleMin, c.DBScaleMax);
  });
  return i < 0 ? nullptr : Bucket(i).Value.get();
}

}  // namespace kx
