// The registry of database types: the server-side column types ("Varchar2",
// "Number") the providers of the process know, by 16-bit code, with a display
// name and whether a mapping rule may give a length and a scale for them.
//
// Codes come in blocks of 100 per provider (block = code / 100 * 100); the
// engine itself has none, the Oracle layer registers its types in block 100.
// The process-wide registry DBTypeInfos() exists from the subsystem's
// start-up step to its shut-down and owns its entries.  Providers fill it
// during their own start-up; afterwards it is only read, from any thread,
// without a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/KxLists.h"
#include "typemap/Convert.h"

namespace kx {

class TDBTypeInfo : public TKxObject {
  KX_DECLARE_CLASS(TDBTypeInfo, TKxObject)

 public:
  TDBTypeInfo(uint16_t dbType, std::string name, bool hasLength, bool hasScale)
      : DBType(dbType), Name(std::move(name)), HasLength(hasLength), HasScale(hasScale) {}

  const uint16_t DBType;
  const std::string Name;
  const bool HasLength;
  const bool HasScale;
};

class TDBTypeInfos {
 public:
  TDBTypeInfos() = default;
  TDBTypeInfos(const TDBTypeInfos&) = delete;
  TDBTypeInfos& operator=(const TDBTypeInfos&) = delete;

  int32_t Count() const { return FList.Count(); }
  // 0-based, in registration order; EListError out of range.
  TDBTypeInfo* Items(int32_t index) const { return FList.ItemAs<TDBTypeInfo>(index); }
  // Registers a type; a code that is present already keeps its first entry
  // and the call does nothing.
  void Add(uint16_t dbType, std::string_view name, bool hasLength, bool hasScale);
  void Delete(int32_t index) { FList.Delete(index); }
  void Clear() { FList.Clear(); }
  // The first entry with the code, or null.
  TDBTypeInfo* FindTypeInfo(uint16_t dbType) const;
  // The first entry whose upper-cased name equals the trimmed, upper-cased
  // `name`, only within the block `providerBase` unless that is 0; null
  // when none.
  TDBTypeInfo* FindTypeInfoByName(std::string_view name, uint16_t providerBase) const;
  // Validates the database-type part of a mapping rule (bounds are -1 when
  // not given): null when valid, otherwise the error to raise, which the
  // caller raises or drops.
  std::unique_ptr<EInvalidDBTypeMapping> CheckDBType(uint16_t dbType, int32_t dbLengthMin,
                                                     int32_t dbLengthMax, int32_t dbScaleMin,
                                                     int32_t dbScaleMax, bool required) const;

 private:
  TKxObjectList FList;
};

// The process-wide registry; null outside start-up and shut-down.
TDBTypeInfos* DBTypeInfos();

void DBTypeInfosStartup();
void DBTypeInfosShutdown();

}  // namespace kx
