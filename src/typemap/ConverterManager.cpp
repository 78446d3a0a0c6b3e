/*
 * Fills the registry of conversions and offers the ways to extend it. The constructor loads the
 * generic pairs, and later registrations and aliases build further entries through the same few
 * functions. Each on-demand registration ends in AddOnDemandConverter and each fetch registration
 * in the seven-argument AddFetchConverter, which hand ownership to the dictionaries. Duplicates
 * are detected there, so an exception from any registration here leaves the existing entry in
 * place.
 */
#include "typemap/ConverterManager.h"

#include <vector>

namespace kx {

TConverterManager::TConverterManager() {
  for (const TGenericPair& pair : GenericPairs()) {
    // One entry serves both directions: the reverse routine comes from the same lookup, under the
    // key that ReverseRoutineKey gives for the pair.
    const TRoutineKey reverse = ReverseRoutineKey(pair.Source, pair.Dest);
    AddOnDemandConverter(pair.Source, pair.Dest, GenericRoutine(pair.Source, pair.Dest),
                         GenericRoutine(reverse.From, reverse.To), SizeRoutine(pair.CalcLength),
                         SizeRoutine(pair.CalcScale));
  }
}

void TConverterManager::AddOnDemandConverter(uint16_t sourceDataType, uint16_t destDataType,
                                             TConvertProcedure converter, TConvertProcedure reverseConverter,
                                             TCalcSizeFunc calcLength, TCalcSizeFunc calcScale) {
  auto entry = std::make_unique<TOnDemandConverter>();
  entry->SourceDataType = sourceDataType;
  entry->DestDataType = destDataType;
  entry->CalcLength = calcLength;
  entry->CalcScale = calcScale;
  entry->Converter = converter;
  entry->ReverseConverter = reverseConverter;
  FOnDemandConverters.Add(std::move(entry));
}

// The routines and size functions are reused unchanged, so they must also suit values of the
// substituted type.
void TConverterManager::AddCopy(const TOnDemandConverter& converter, uint16_t sourceDataType,
                                uint16_t destDataType) {
  AddOnDemandConverter(sourceDataType, destDataType, converter.Converter, converter.ReverseConverter,
                       converter.CalcLength, converter.CalcScale);
}

void TConverterManager::AddTypeAlias(uint16_t dataType, uint16_t aliasType) {
  // Holds copies, because adding entries during the scan could rebuild the buckets and bring new
  // aliases into it.
  std::vector<TOnDemandConverter> matches;
  for (int32_t i = 0; i < FOnDemandConverters.BucketCount(); ++i) {
    const auto& bucket = FOnDemandConverters.Bucket(i);
    if (bucket.Key != 0 && (bucket.Value->SourceDataType == dataType || bucket.Value->DestDataType == dataType))
      matches.push_back(*bucket.Value);
  }
  for (const TOnDemandConverter& c : matches) {
    // A pair with dataType on both sides gets only its source replaced: (A, A) aliased to B adds
    // (B, A), not (A, B) or (B, B). If a copy already exists the exception ends the loop, and the
    // copies added before it remain.
    if (c.SourceDataType == dataType)
      AddCopy(c, aliasType, c.DestDataType);
    else
      AddCopy(c, c.SourceDataType, aliasType);
  }
}

// Affects this one pair, unlike AddTypeAlias. If (aliasSource, destDataType) is already
// registered, the dictionary raises instead of replacing it.
void TConverterManager::AddSourceAlias(uint16_t sourceDataType, uint16_t destDataType, uint16_t aliasSource) {
  if (const TOnDemandConverter* c = FindOnDemandConverter(sourceDataType, destDataType)) {
    const TOnDemandConverter copy = *c;
    AddCopy(copy, aliasSource, destDataType);
  }
}

void TConverterManager::AddDestAlias(uint16_t sourceDataType, uint16_t destDataType, uint16_t aliasDest) {
  if (const TOnDemandConverter* c = FindOnDemandConverter(sourceDataType, destDataType)) {
    const TOnDemandConverter copy = *c;
    AddCopy(copy, sourceDataType, aliasDest);
  }
}

void TConverterManager::AddFetchConverter(uint16_t dbType, uint16_t dataType) {
  AddFetchConverter(dbType, -1, -1, -1, -1, dataType, dataType);
}

void TConverterManager::AddFetchConverter(uint16_t dbType, uint16_t destDataType, uint16_t mapDataType) {
  AddFetchConverter(dbType, -1, -1, -1, -1, destDataType, mapDataType);
}

void TConverterManager::AddFetchConverter(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                                          int32_t dbScaleMin, int32_t dbScaleMax, uint16_t dataType) {
  AddFetchConverter(dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, dataType, dataType);
}

// Only identical bounds are rejected; overlapping ones are stored side by side. With 1 to 10 and 5
// to 20 registered, a length of 7 fits both, and the lookup returns the one it meets first in
// probe order.
void TConverterManager::AddFetchConverter(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                                          int32_t dbScaleMin, int32_t dbScaleMax, uint16_t destDataType,
                                          uint16_t mapDataType) {
  auto entry = std::make_unique<TFetchConverter>();
  entry->DBType = dbType;
  entry->DBLengthMin = dbLengthMin;
  entry->DBLengthMax = dbLengthMax;
  entry->DBScaleMin = dbScaleMin;
  entry->DBScaleMax = dbScaleMax;
  entry->DestDataType = destDataType;
  entry->MapDataType = mapDataType;
  FFetchConverters.Add(std::move(entry));
}

}  // namespace kx
