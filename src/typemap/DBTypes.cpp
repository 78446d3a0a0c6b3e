#include "typemap/DBTypes.h"

#include "core/KxCollation.h"
#include "core/KxFunctions.h"

namespace kx {

namespace {

std::unique_ptr<TDBTypeInfos> gDBTypeInfos;

}  // namespace

void TDBTypeInfos::Add(uint16_t dbType, std::string_view name, bool hasLength, bool hasScale) {
  if (FindTypeInfo(dbType)) return;
  FList.Add(std::make_unique<TDBTypeInfo>(dbType, std::string(name), hasLength, hasScale));
}

TDBTypeInfo* TDBTypeInfos::FindTypeInfo(uint16_t dbType) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (TDBTypeInfo* info = Items(i); info->DBType == dbType) return info;
  return nullptr;
}

TDBTypeInfo* TDBTypeInfos::FindTypeInfoByName(std::string_view name, uint16_t providerBase) const {
  const std::string wanted = AnsiUpperCase(TrimText(name));
  for (int32_t i = 0; i < Count(); ++i) {
    TDBTypeInfo* info = Items(i);
    if (providerBase != 0 && info->DBType / 100 * 100 != providerBase) continue;
    if (AnsiUpperCase(info->Name) == wanted) return info;
  }
  return nullptr;
}

std::unique_ptr<EInvalidDBTypeMapping> TDBTypeInfos::CheckDBType(uint16_t dbType, int32_t dbLengthMin,
                                                                 int32_t dbLengthMax, int32_t dbScaleMin,
                                                                 int32_t dbScaleMax, bool required) const {
  if (dbType == 0) {
    if (required) return std::make_unique<EInvalidDBTypeMapping>(std::string(SNotDefinedDBType));
    return nullptr;
  }
  const TDBTypeInfo* info = FindTypeInfo(dbType);
  if (!info) return std::make_unique<EInvalidDBTypeMapping>(Format(SUnsupportedDBType, {IntToStr(dbType)}));
  if (!info->HasLength && (dbLengthMin != -1 || dbLengthMax != -1))
    return std::make_unique<EInvalidDBTypeMapping>(Format(SInvalidDBLength, {info->Name}));
  if (!info->HasScale && (dbScaleMin != -1 || dbScaleMax != -1))
    return std::make_unique<EInvalidDBTypeMapping>(Format(SInvalidDBScale, {info->Name}));
  return nullptr;
}

TDBTypeInfos* DBTypeInfos() { return gDBTypeInfos.get(); }

void DBTypeInfosStartup() { gDBTypeInfos = std::make_unique<TDBTypeInfos>(); }

void DBTypeInfosShutdown() { gDBTypeInfos.reset(); }

}  // namespace kx
