#include "typemap/MapRules.h"

#include <algorithm>

#include "core/KxCollation.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "memdata/FieldDesc.h"
#include "typemap/ConverterManager.h"
#include "typemap/DBTypes.h"

namespace kx {

namespace {

template <class T>
const T* AsClass(const TPersistent* source) {
  return source && source->ClassType()->InheritsFrom(T::StaticClass()) ? static_cast<const T*>(source) : nullptr;
}

std::unique_ptr<TKxMapRule> NewKxMapRule() { return std::make_unique<TKxMapRule>(); }

}  // namespace

void TMapRule::Assign(const TPersistent* source) {
  const TMapRule* rule = AsClass<TMapRule>(source);
  if (!rule) {
    TPersistent::Assign(source);
    return;
  }
  FieldName = rule->FieldName;
  DBType = rule->DBType;
  DBLengthMin = rule->DBLengthMin;
  DBLengthMax = rule->DBLengthMax;
  DBScaleMin = rule->DBScaleMin;
  DBScaleMax = rule->DBScaleMax;
  FieldLength = rule->FieldLength;
  FieldScale = rule->FieldScale;
  Format = rule->Format;
  IgnoreErrors = rule->IgnoreErrors;
}

int32_t TMapRule::GetIndex() const {
  if (!FCollection) return -1;
  const auto& items = FCollection->FItems;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].get() == this) return static_cast<int32_t>(i);
  return -1;
}

void TMapRule::SetIndex(int32_t value) {
  const int32_t current = GetIndex();
  if (current < 0 || current == value) return;
  FCollection->CheckIndex(value);
  auto& items = FCollection->FItems;
  auto self = std::move(items[current]);
  items.erase(items.begin() + current);
  items.insert(items.begin() + value, std::move(self));
}

void TKxMapRule::Assign(const TPersistent* source) {
  TMapRule::Assign(source);
  if (const TKxMapRule* rule = AsClass<TKxMapRule>(source)) FieldType = rule->FieldType;
}

void TMapRules::CheckIndex(int32_t index) const {
  if (index < 0 || index >= Count()) throw EListError(kx::Format(SListIndexError, {index}));
}

TMapRule* TMapRules::Items(int32_t index) const {
  CheckIndex(index);
  return FItems[index].get();
}

void TMapRules::Delete(int32_t index) {
  CheckIndex(index);
  FItems.erase(FItems.begin() + index);
}

TMapRule* TMapRules::AddItem(std::unique_ptr<TMapRule> rule) {
  rule->FCollection = this;
  FItems.push_back(std::move(rule));
  return FItems.back().get();
}

bool TMapRules::RuleMatches(const TMapRule& rule, uint16_t dbType, int32_t dbLength, int32_t dbScale) {
  return rule.DBType == dbType && SizeInBounds(dbLength, rule.DBLengthMin, rule.DBLengthMax) &&
         SizeInBounds(dbScale, rule.DBScaleMin, rule.DBScaleMax);
}

TMapRule* TMapRules::FindFieldRule(std::string_view fieldName, uint16_t dbType, int32_t dbLength,
                                   int32_t dbScale) const {
  // The wanted name is upper-cased once there is a field rule to match.
  std::string wanted;
  bool upperCased = false;
  for (const auto& rule : FItems) {
    if (rule->FieldName.empty()) continue;
    if (!upperCased) {
      wanted = AnsiUpperCase(fieldName);
      upperCased = true;
    }
    if (AnsiUpperCase(rule->FieldName) != wanted) continue;
    if (rule->DBType == 0 || RuleMatches(*rule, dbType, dbLength, dbScale)) return rule.get();
  }
  return nullptr;
}

TMapRule* TMapRules::FindTypeRule(uint16_t dbType, int32_t dbLength, int32_t dbScale) const {
  for (const auto& rule : FItems)
    if (rule->DBType != 0 && RuleMatches(*rule, dbType, dbLength, dbScale)) return rule.get();
  return nullptr;
}

TMapRule* FindMapRule(const TMapRules& own, const TMapRules* connection, std::string_view fieldName,
                      uint16_t dbType, int32_t dbLength, int32_t dbScale) {
  if (TMapRule* rule = own.FindFieldRule(fieldName, dbType, dbLength, dbScale)) return rule;
  if (connection)
    if (TMapRule* rule = connection->FindFieldRule(fieldName, dbType, dbLength, dbScale)) return rule;
  if (TMapRule* rule = own.FindTypeRule(dbType, dbLength, dbScale)) return rule;
  return connection ? connection->FindTypeRule(dbType, dbLength, dbScale) : nullptr;
}

TMapRuleClass TKxMapRules::GetMapRuleClass() const { return &NewKxMapRule; }

TConverterManager* TKxMapRules::GetConverterManager() const { AssertionFailure(kDataTypeMapUnit); }

TKxMapRule* TKxMapRules::AddRule(std::string_view fieldName, uint16_t dbType, int32_t dbLengthMin,
                                 int32_t dbLengthMax, int32_t dbScaleMin, int32_t dbScaleMax, uint16_t fieldType,
                                 int32_t fieldLength, int32_t fieldScale, bool ignoreErrors,
                                 std::string_view format) {
  if (auto error = DBTypeInfos()->CheckDBType(dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax,
                                              fieldName.empty())) {
    if (IgnoreInvalidRules) return nullptr;
    error->Raise();
  }
  std::unique_ptr<TKxMapRule> rule = GetMapRuleClass()();
  rule->FieldName = fieldName;
  rule->DBType = dbType;
  rule->DBLengthMin = dbLengthMin;
  rule->DBLengthMax = dbLengthMax;
  rule->DBScaleMin = dbScaleMin;
  rule->DBScaleMax = dbScaleMax;
  rule->FieldType = fieldType;
  rule->FieldLength = fieldLength;
  rule->FieldScale = fieldScale;
  rule->IgnoreErrors = ignoreErrors;
  if (!format.empty()) {
    rule->Format = format;
  } else if (fieldType == dtDate) {
    rule->Format = GetConverterManager()->GetDateFormat();
  } else if (fieldType == dtTime) {
    rule->Format = GetConverterManager()->GetTimeFormat();
  } else if (fieldType == dtDateTime || fieldType == dtSQLTimeStamp || fieldType == dtSQLTimeStampOffset) {
    rule->Format = GetConverterManager()->GetDateTimeFormat();
  }
  return static_cast<TKxMapRule*>(AddItem(std::move(rule)));
}

}  // namespace kx
