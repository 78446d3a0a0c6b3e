/*
 * Finds a statement's tables by name or alias, and carries a field's type mapping and quoted name.
 * The table list owns its items and keeps two sorted vectors of copied strings with pointers to
 * the items. The item setters, Clear and SetCaseSensitive rebuild them, so a name written straight
 * into TableName or TableAlias leaves an index stale. Add rebuilds nothing, and while an update is
 * open the lookups walk the items instead.
 */
#include "engine/KxTableInfo.h"

#include <algorithm>

#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "engine/KxProps.h"
#include "engine/KxSQLInfo.h"
#include "typemap/ConverterDictionary.h"

namespace kx {

// --- TKxTableInfo ----------------------------------------------------------

void TKxTableInfo::SetTableName(const std::string& value) {
  TableName = value;
  if (FOwner) FOwner->RebuildNameIndex();
}

void TKxTableInfo::SetTableAlias(const std::string& value) {
  TableAlias = value;
  if (FOwner) FOwner->RebuildAliasIndex();
}

// --- TKxTablesInfo ---------------------------------------------------------

TKxTablesInfo::TKxTablesInfo(TTableInfoClass itemClass) : FItemClass(std::move(itemClass)) {}

TKxTablesInfo::~TKxTablesInfo() = default;

void TKxTablesInfo::EndUpdate() {
  // The count drops first because Rebuild does nothing while it is above zero; of nested updates
  // only the outermost EndUpdate sorts.
  --FUpdateCount;
  RebuildNameIndex();
  RebuildAliasIndex();
}

TKxTableInfo* TKxTablesInfo::Add() {
  std::unique_ptr<TKxTableInfo> item =
      FItemClass ? FItemClass(this) : std::make_unique<TKxTableInfo>(this);
  item->Index = Count();
  FItems.push_back(std::move(item));
  return FItems.back().get();
}

TKxTableInfo* TKxTablesInfo::GetItem(int32_t index) const {
  if (index < 0 || index >= Count()) throw EListError(Format(SListIndexOutOfBounds, {index}));
  return FItems[static_cast<size_t>(index)].get();
}

bool TKxTablesInfo::SameName(const std::string& a, const std::string& b) const {
  return FCaseSensitive ? a == b : CompareValueNames(a, b) == 0;
}

void TKxTablesInfo::Rebuild(TIndex& index, std::string TKxTableInfo::* key) {
  if (FUpdateCount > 0) return;
  index.clear();
  for (const auto& item : FItems) index.emplace_back((*item).*key, item.get());
  // Stable, so that among equal names the first added is found first.
  std::stable_sort(index.begin(), index.end(), [this](const auto& a, const auto& b) {
    return FCaseSensitive ? a.first < b.first : CompareValueNames(a.first, b.first) < 0;
  });
}

void TKxTablesInfo::RebuildNameIndex() { Rebuild(FNameIndex, &TKxTableInfo::TableName); }
void TKxTablesInfo::RebuildAliasIndex() { Rebuild(FAliasIndex, &TKxTableInfo::TableAlias); }

int32_t TKxTablesInfo::Lookup(const TIndex& index, std::string TKxTableInfo::* key,
                              const std::string& value) const {
  if (FUpdateCount > 0) {
    // The indexes may be stale here. Walking in order of addition returns the same item that the
    // stable sort puts first among equals.
    for (const auto& item : FItems)
      if (SameName((*item).*key, value)) return item->Index;
    return -1;
  }
  // The comparison must be the one Rebuild sorted with, or the search misses entries. The search
  // stops at the first entry not below the value: looking for B among A and C lands on C, and the
  // SameName test turns that into -1.
  auto it = std::lower_bound(index.begin(), index.end(), value, [this](const auto& entry, const std::string& v) {
    return FCaseSensitive ? entry.first < v : CompareValueNames(entry.first, v) < 0;
  });
  return it != index.end() && SameName(it->first, value) ? it->second->Index : -1;
}

int32_t TKxTablesInfo::IndexByName(const std::string& name) const {
  return Lookup(FNameIndex, &TKxTableInfo::TableName, name);
}

int32_t TKxTablesInfo::IndexByAlias(const std::string& alias) const {
  return Lookup(FAliasIndex, &TKxTableInfo::TableAlias, alias);
}

TKxTableInfo* TKxTablesInfo::FindByNameAndAlias(const std::string& name, const std::string& alias,
                                                bool strict) const {
  // The first acceptable item wins, not the closest: with EMP without an alias listed before EMP
  // alias E, a non-strict search for EMP and E returns the former.
  for (const auto& item : FItems) {
    if (!SameName(item->TableName, name)) continue;
    if (SameName(item->TableAlias, alias) || (!strict && item->TableAlias.empty())) return item.get();
  }
  return nullptr;
}

void TKxTablesInfo::Clear() {
  FItems.clear();
  RebuildNameIndex();
  RebuildAliasIndex();
}

void TKxTablesInfo::SetCaseSensitive(bool value) {
  FCaseSensitive = value;
  RebuildNameIndex();
  RebuildAliasIndex();
}

// --- TKxFieldDesc ----------------------------------------------------------

uint16_t TKxFieldDesc::GetLength() const {
  return MapConverter ? static_cast<uint16_t>(MapLength) : TFieldDesc::GetLength();
}

uint16_t TKxFieldDesc::GetDataType() const {
  return MapConverter ? MapConverter->DestDataType : TFieldDesc::GetDataType();
}

void TKxFieldDesc::Assign(const TFieldDesc& source) {
  TFieldDesc::Assign(source);
  const auto* src = dynamic_cast<const TKxFieldDesc*>(&source);
  if (!src) AccessAssertionFailure();
  DBType = src->DBType;
  DBLength = src->DBLength;
  DBScale = src->DBScale;
  DescribedRule = src->DescribedRule;
  RuleMapsType = src->RuleMapsType;
  // Takes the effective length: the source's MapLength cut to 16 bits when it has a converter, its
  // base length when it has none.
  MapLength = src->GetLength();
  MapScale = src->MapScale;
  MapHasLength = src->MapHasLength;
  MapConverter = src->MapConverter;
}

const std::string& TKxFieldDesc::GetActualNameQuoted(const TSQLInfo& sqlInfo, bool force) {
  const size_t slot = force ? 1 : 0;
  // The first call for each value of force fixes the text, so ActualName must be final by then; a
  // different sqlInfo passed later has no effect.
  if (!FActualNameQuotedSet[slot]) {
    FActualNameQuoted[slot] =
        force || sqlInfo.QuotesNeeded(ActualName) ? sqlInfo.QuoteDefault(ActualName) : ActualName;
    FActualNameQuotedSet[slot] = true;
  }
  return FActualNameQuoted[slot];
}

}  // namespace kx
