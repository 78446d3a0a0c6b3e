// The converter manager: the registry of value conversions of a provider.
//
// It holds the on-demand converters, one per (source, destination) pair of
// internal data types, and the fetch converters, which tell a record set
// which internal type to fetch a database column as for a mapping rule's
// field type.  A new manager holds the 756 generic pairs (ConverterTable.h)
// and no fetch converter; providers derive from it and register their own
// in their constructor, and the Python layer adds its pairs to the
// provider's manager before any connection exists.  The manager owns every
// converter; callers borrow the entries that the lookups return for the
// life of the manager.
//
// Registrations run during start-up on one thread; afterwards the manager
// is only read, and lookups may run on any thread at once.  Lookups never
// allocate and cost a hash and a short probe.
#pragma once

#include <cstdint>
#include <string>

#include "typemap/ConverterDictionary.h"
#include "typemap/ConverterTable.h"

namespace kx {

class TConverterManager {
 public:
  // Empty tables (room for 256 fetch and 1024 on-demand converters), then
  // the generic pairs.
  TConverterManager();
  virtual ~TConverterManager() = default;
  TConverterManager(const TConverterManager&) = delete;
  TConverterManager& operator=(const TConverterManager&) = delete;

  // Default formats for rules without one whose field type is dtDate,
  // dtTime, or dtDateTime / dtSQLTimeStamp / dtSQLTimeStampOffset; empty
  // here: the converters' default text forms.
  virtual std::string GetDateFormat() const { return {}; }
  virtual std::string GetTimeFormat() const { return {}; }
  virtual std::string GetDateTimeFormat() const { return {}; }
  // The first code of the provider's block of database types; 0 here.
  virtual uint16_t GetDBTypeBase() const { return 0; }

  // Registers a pair; a pair already present raises EDataTypeMappingError
  // "List does not allow duplicates".
  void AddOnDemandConverter(uint16_t sourceDataType, uint16_t destDataType, TConvertProcedure converter,
                            TConvertProcedure reverseConverter, TCalcSizeFunc calcLength = nullptr,
                            TCalcSizeFunc calcScale = nullptr);
  // Removes the pair's converter; false when the pair is not registered.
  // Entries returned by earlier lookups of that pair are freed.
  bool RemoveOnDemandConverter(uint16_t sourceDataType, uint16_t destDataType) {
    return FOnDemandConverters.Remove(sourceDataType, destDataType);
  }
  // The pair's converter, or null.
  const TOnDemandConverter* FindOnDemandConverter(uint16_t sourceDataType, uint16_t destDataType) const {
    return FOnDemandConverters.Find(sourceDataType, destDataType);
  }
  // Copies every converter with `dataType` as source (the source replaced)
  // or else as destination (the destination replaced) to `aliasType`.  The
  // converters are collected in bucket order before the copies are added,
  // so no copy is aliased again.
  void AddTypeAlias(uint16_t dataType, uint16_t aliasType);
  // A copy of one pair's converter with the source, or the destination,
  // replaced; nothing when the pair is not registered.
  void AddSourceAlias(uint16_t sourceDataType, uint16_t destDataType, uint16_t aliasSource);
  void AddDestAlias(uint16_t sourceDataType, uint16_t destDataType, uint16_t aliasDest);

  // Fetch converters; bounds of -1 are open, and the forms without a
  // separate fetched type fetch the column as `dataType` itself.  An entry
  // equal in database type, destination type and all four bounds raises
  // "List does not allow duplicates".
  void AddFetchConverter(uint16_t dbType, uint16_t dataType);
  void AddFetchConverter(uint16_t dbType, uint16_t destDataType, uint16_t mapDataType);
  void AddFetchConverter(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax, int32_t dbScaleMin,
                         int32_t dbScaleMax, uint16_t dataType);
  void AddFetchConverter(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax, int32_t dbScaleMin,
                         int32_t dbScaleMax, uint16_t destDataType, uint16_t mapDataType);
  // The fetch converter for a column (-1 for an unknown length or scale
  // matches any bound) and a requested field type, or null.
  const TFetchConverter* FindFetchConverter(uint16_t dbType, int32_t dbLength, int32_t dbScale,
                                            uint16_t destDataType) const {
    return FFetchConverters.Find(dbType, dbLength, dbScale, destDataType);
  }

  TFetchConverterDictionary& FetchConverters() { return FFetchConverters; }
  const TFetchConverterDictionary& FetchConverters() const { return FFetchConverters; }
  TOnDemandConverterDictionary& OnDemandConverters() { return FOnDemandConverters; }
  const TOnDemandConverterDictionary& OnDemandConverters() const { return FOnDemandConverters; }

 private:
  // Adds a copy of `converter` with the given types.
  void AddCopy(const TOnDemandConverter& converter, uint16_t sourceDataType, uint16_t destDataType);

  TFetchConverterDictionary FFetchConverters{256};
  TOnDemandConverterDictionary FOnDemandConverters{1024};
};

}  // namespace kx
